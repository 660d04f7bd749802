#pragma once
// The access rules plugged into the client: their stores made ready at the data-files step
// (door names, door groups, door sets, holidays, group names, time zones), the SQL tables
// filled when the schema creates them, door names loaded once the storage mode is known, and
// the editors of the Setup menu.
#include "access/AccessDoorDirectory.h"
#include "access/AccessStore.h"
#include "access/ui/AccessUserDoors.h"

#include "core/Subsystem.h"
#include "core/contracts/UserFloorEditor.h"

#include "core/contracts/AccessServices.h"
#include "core/contracts/ListDialogs.h"

#include <QElapsedTimer>

class AccessSubsystem : public Subsystem {
public:
    QString name() const override { return QStringLiteral("access"); }
    void attach(CClientApp& app, const ClientModes& modes) override;
    void provideServices(CClientApp& app, ServiceTable& services) override;
    void initStores(CClientApp& app) override;
    void schema(CClientApp& app, SchemaFillers& fillers) override;
    void loadData(CClientApp& app) override;
    void windows(CClientApp& app, std::vector<WindowEntry>& entries) override;

    AccessStore& store() { return m_store; }
    // The user editor's door-group names and per-user door window.
    AccessUserDoors* userDoors() { return m_userDoors.get(); }

private:
    // The user floor dialog for the user editor's tool menu.
    struct UserFloor : UserFloorEditor {
        CClientApp* app = nullptr;
        void openUserFloor(QWidget* parent) override;
    };

    // Users' own door sets (card text file, door report, the editor's downloads) and the door
    // groups' records for the user frames' door lists.
    struct DoorSets : UserDoorSets, DoorGroupRecords {
        AccessStore* store = nullptr;
        bool loadDoorGroup(int group, std::vector<uint8_t>& record) override
        {
            const auto r = store->LoadAreaDoorGroup(group);
            if (!r)
                return false;
            record.assign(r->bytes.begin(), r->bytes.end());
            return true;
        }
        UserDoorGroupSet loadDoorSet(int user) override { return store->LoadUserDoorGroupSet(user); }
        bool saveDoorSet(int user, const UserDoorGroupSet& set) override
        {
            return store->SaveUserDoorGroupSet(user, set) > 0;
        }
    };
    // Door-group names for the event list's filter; one read serves a burst of look-ups.
    struct GroupNames : DoorGroupNameList {
        AccessStore* store = nullptr;
        DoorGroupNameTable table;
        QElapsedTimer loaded;
        QString doorGroupName(int group) override;
    };

    AccessStore m_store;
    UserFloor m_userFloor;
    DoorSets m_doorSets;
    GroupNames m_groupNames;
    AccessDoorDirectory m_doors{m_store};
    std::unique_ptr<AccessUserDoors> m_userDoors;
};
