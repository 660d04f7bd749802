#pragma once
// "UserDoor.txt": which doors users may pass, by department or address range, who may pass one
// door, or how a range of users compares with a controller. Written in the locale's code page
// with CR LF; the caller opens it in the text editor.
#include "core/contracts/DepartmentNames.h"
#include "users/UserStore.h"

#include "core/contracts/UserDoorGroupSet.h"

#include <QString>
#include <QStringList>

#include <functional>

class DoorDirectory;
class UserDoorSets;

struct UserDoorReportRequest {
    enum Condition { Department = 0, AddressRange = 1, OnDoor = 2, OnArea = 3 };
    int condition = Department;
    int from = 0, to = 100;
    int department = 0;
    int doorFrom = 0, doorTo = 31;
    int area = 0, door = 0;  // the chosen door
    QString doorName;
};

class UserDoorReport {
public:
    struct Sources {
        const DepartmentNames* departments = nullptr;
        DoorDirectory* doors = nullptr;    // door groups; none: groups give no doors
        UserDoorSets* userSets = nullptr;  // users' own sets; none: empty
        // The comparison text of a user with the chosen door's controller (condition 3).
        std::function<QString(int area, int node, int address)> compare;
        std::function<void(int done, int total)> progress;
    };

    UserDoorReport(UserStore store, Sources sources) : m_store(std::move(store)), m_src(std::move(sources)) {}

    // Lines without their ends.
    QStringList lines(const UserDoorReportRequest& request);
    // false when the file could not be created (nothing written).
    bool write(const QString& path, const UserDoorReportRequest& request);

    // The doors of a user's door group in every area: group 255 its own set, 0 every door,
    // 1..254 the group's doors ORed along its links (while the link is neither 0 nor 255).
    UserDoorGroupSet doorSetOf(int address, const UserRecord& r);

private:
    QString userLine(int address, const UserRecord& r) const;

    UserStore m_store;
    Sources m_src;
};

// The entries of the next-user choice: from start moving by step (-1 or +1) while the address
// is 0 or more and below the capacity, up to 30, "%04d:%s" of address and name; users without
// access mode (onlyActive) or without name (onlyNamed) passed over.
QStringList nextUserEntries(UserStore& store, int start, int step, bool onlyActive, bool onlyNamed);
