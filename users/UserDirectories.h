#pragma once
// The users and departments as the event monitor reads them: records by address, one pass
// over the users, duty groups and department names.
#include "core/contracts/UserServices.h"

class CClientApp;

class StoreUserDirectory : public UserDirectory {
public:
    explicit StoreUserDirectory(CClientApp& app) : m_app(app) {}
    std::optional<Record> LoadUserRecord(int address) override;
    // SQL mode reads them in one query.
    std::vector<std::optional<Record>> LoadUserRecords(const std::vector<int>& addresses) override;
    // File mode reads the users in one read of the file; SQL mode asks user by user.
    void forEachUser(int count, const std::function<void(int address, const Record&)>& visit) override;
    int dutyGroup(int address) override;

private:
    CClientApp& m_app;
};

class ListsDepartmentDirectory : public DepartmentDirectory {
public:
    explicit ListsDepartmentDirectory(const DepartmentLists& lists) : m_lists(lists) {}
    QString departmentName(int level, int number) override;

private:
    const DepartmentLists& m_lists;
};
