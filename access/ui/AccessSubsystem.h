#pragma once
// The access rules plugged into the client: their stores made ready at the data-files step
// (door names, door groups, door sets, holidays, group names, time zones), the SQL tables
// filled when the schema creates them, door names loaded once the storage mode is known, and
// the editors of the Setup menu.
#include "access/AccessDoorDirectory.h"
#include "access/AccessStore.h"
#include "access/ui/AccessUserDoors.h"

#include "core/Subsystem.h"
#include "core/UserFloorEditor.h"

class AccessSubsystem : public Subsystem {
public:
    QString name() const override { return QStringLiteral("access"); }
    void provideServices(ServiceTable& services) override;
    void initStores(CClientApp& app) override;
    void schema(CClientApp& app, SchemaFillers& fillers) override;
    void loadData(CClientApp& app) override;
    void windows(std::vector<WindowEntry>& entries) override;

    AccessStore& store() { return m_store; }
    // The user editor's door-group names and per-user door window (made at the data step).
    AccessUserDoors* userDoors() { return m_userDoors.get(); }

private:
    // The user floor dialog for the user editor's tool menu.
    struct UserFloor : UserFloorEditor {
        CClientApp* app = nullptr;
        void openUserFloor(QWidget* parent) override;
    };

    AccessStore m_store;
    UserFloor m_userFloor;
    AccessDoorDirectory m_doors{m_store};
    std::unique_ptr<AccessUserDoors> m_userDoors;
};
