#pragma once
// The users subsystem in the client: the users file and departments at start-up, their SQL
// tables' fillers, both department lists kept loaded, and the user editor for "User Card".
#include "core/contracts/UserServices.h"
#include "users/UserDirectories.h"
#include "users/ui/RangeTransferService.h"
#include "users/ui/UserListServices.h"

#include "core/Subsystem.h"

#include <memory>

class UsersSubsystem : public Subsystem {
public:
    QString name() const override { return QStringLiteral("users"); }
    void attach(CClientApp& app, const ClientModes& modes) override;
    void provideServices(CClientApp& app, ServiceTable& services) override;
    void initStores(CClientApp& app) override;
    void schema(CClientApp& app, SchemaFillers& f) override;
    void loadData(CClientApp& app) override;
    void windows(CClientApp& app, std::vector<WindowEntry>& out) override;
    void workerJobs(CClientApp& app, TransWorker::Hooks& hooks) override;

    const DepartmentLists& departments() const { return m_departments; }

private:
    DepartmentLists m_departments;
    ListsDepartmentDirectory m_departmentNames{m_departments};
    std::unique_ptr<StoreUserDirectory> m_users;
    UserListServices m_listServices;
    RangeTransferService m_rangeTransfers;
};
