#pragma once
// What the access-rules subsystem offers the others, through app.services(): door names, I/O
// point names and door groups of an area, door-group names with the user's door and zone set
// window, the users' own door sets and the door groups' records. Until it does, a caller
// finds null; the event monitor then reads the empty in-memory directory below (no name, no
// group), so it always has one.
#include "core/contracts/UserDoorGroupSet.h"

#include <QString>

#include <cstdint>
#include <map>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

class QWidget;

// Door names, I/O point names and door groups of an area.
class DoorDirectory {
public:
    struct DoorGroup {
        uint8_t link = 0;               // the linked group (1..253), 0 none
        std::vector<uint8_t> doorBits;  // bit (door % 8) of byte (door / 8)
    };
    virtual ~DoorDirectory() = default;
    virtual QString doorName(int area, int door) = 0;
    // The stored name of an I/O point ("name:more" as kept), empty when none.
    virtual QString ioName(int area, int node, int point) = 0;
    virtual std::optional<DoorGroup> doorGroup(int area, int group) = 0;
};

// Door-group names and the per-user door and zone window (access rules).
class UserDoorAccess {
public:
    virtual ~UserDoorAccess() = default;
    virtual QString doorGroupName(int group) = 0;  // 1..253
    // Opens (open true) or closes the window of the user's door and zone set.
    virtual void showDoorGroupSet(QWidget* editor, int user, bool open) = 0;
    // Stores the open window's door checks into the user's set (before a save).
    virtual void storeDoorGroupSet(int user) = 0;
};

// The users' own door and zone sets (access rules), for the card text file's door-set lines.
class UserDoorSets {
public:
    virtual ~UserDoorSets() = default;
    // The user's set; empty when the user has none.
    virtual UserDoorGroupSet loadDoorSet(int user) = 0;
    virtual bool saveDoorSet(int user, const UserDoorGroupSet& set) = 0;
};

// The door groups' records (access rules), for the door lists the user frames carry.
class DoorGroupRecords {
public:
    virtual ~DoorGroupRecords() = default;
    // The group's 514-byte record (link byte, door bits, ...); false when it cannot be read.
    virtual bool loadDoorGroup(int group, std::vector<uint8_t>& record) = 0;
};

// ---- An in-memory one that keeps what it is given ----

class MemoryDoorDirectory : public DoorDirectory {
public:
    std::map<std::pair<int, int>, QString> doors;         // (area, door)
    std::map<std::tuple<int, int, int>, QString> points;  // (area, node, point)
    std::map<std::pair<int, int>, DoorGroup> groups;      // (area, group)
    QString doorName(int area, int door) override
    {
        const auto it = doors.find({area, door});
        return it == doors.end() ? QString() : it->second;
    }
    QString ioName(int area, int node, int point) override
    {
        const auto it = points.find({area, node, point});
        return it == points.end() ? QString() : it->second;
    }
    std::optional<DoorGroup> doorGroup(int area, int group) override
    {
        const auto it = groups.find({area, group});
        return it == groups.end() ? std::nullopt : std::optional<DoorGroup>(it->second);
    }
};
