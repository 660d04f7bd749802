#pragma once
// What the users subsystem offers the others, through app.services(): the user records and
// their duty groups, the department names (by number, and both lists whole), and the card
// range transfers. Until it does, a caller finds null; the event monitor then reads the
// empty in-memory directories below (no user, no name), so it always has one.
#include "core/contracts/DepartmentNames.h"

#include <QString>

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <utility>
#include <vector>

class QWidget;

// The user records (576 bytes each) by address.
class UserDirectory {
public:
    static constexpr size_t kRecordSize = 576;
    using Record = std::array<uint8_t, kRecordSize>;
    virtual ~UserDirectory() = default;
    // The stored record of an address; empty for an address without a user or out of range.
    virtual std::optional<Record> LoadUserRecord(int address) = 0;
    // The records of several addresses at once, each as LoadUserRecord gives it, in the order
    // asked; a store that reads them in one go (one query) overrides it.
    virtual std::vector<std::optional<Record>> LoadUserRecords(const std::vector<int>& addresses)
    {
        std::vector<std::optional<Record>> out;
        out.reserve(addresses.size());
        for (const int a : addresses)
            out.push_back(LoadUserRecord(a));
        return out;
    }
    // One pass over the stored users below count, in address order.
    virtual void forEachUser(int count, const std::function<void(int address, const Record&)>& visit) = 0;
    // The user's duty group (49 and above: none).
    virtual int dutyGroup(int address) = 0;
};

// Department names: level 1 (first-level) or 2 (second-level), numbers 0..499.
class DepartmentDirectory {
public:
    static constexpr int kCount = 500;
    virtual ~DepartmentDirectory() = default;
    virtual QString departmentName(int level, int number) = 0;
};

// Both department lists as the program last loaded or saved them.
struct DepartmentLists {
    DepartmentNames first;
    DepartmentNames second;
};

// The range transfers between the store and the readers or controllers, and the alias and
// begin-date download, offered by the subsystem part that builds them.
class CardRangeTransfers {
public:
    virtual ~CardRangeTransfers() = default;
    struct Choice {
        int area = 0, node = 1, reader = 1, type = 0, readerDoor = 0, controllerInfo = 0;
        int start = 0, end = 300;
        bool read = true;
    };
    // Read or write by reader type (types 4, 5 and 6 the editor's own controller transfers).
    virtual void transfer(QWidget* editor, const Choice& choice) = 0;
    virtual void downloadAliasBeginDate(QWidget* editor, int user) = 0;
};

// ---- In-memory ones that keep what they are given ----

class MemoryUserDirectory : public UserDirectory {
public:
    std::map<int, Record> users;
    std::map<int, int> groups;
    std::optional<Record> LoadUserRecord(int address) override
    {
        const auto it = users.find(address);
        return it == users.end() ? std::nullopt : std::optional<Record>(it->second);
    }
    void forEachUser(int count, const std::function<void(int, const Record&)>& visit) override
    {
        for (const auto& [a, r] : users)
            if (a >= 0 && a < count)
                visit(a, r);
    }
    int dutyGroup(int address) override
    {
        const auto it = groups.find(address);
        return it == groups.end() ? 0 : it->second;
    }
};

class MemoryDepartmentDirectory : public DepartmentDirectory {
public:
    std::map<std::pair<int, int>, QString> names;
    QString departmentName(int level, int number) override
    {
        const auto it = names.find({level, number});
        return it == names.end() ? QString() : it->second;
    }
};
