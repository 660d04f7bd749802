#pragma once
// What the user editor uses of other subsystems, offered through the application's service
// table by the subsystem that owns it. The editor works without them: plain names, no
// door-group set window, duty names as numbers.
#include "core/contracts/DepartmentNames.h"

#include "core/contracts/UserDoorGroupSet.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <vector>

class QWidget;

// Both department lists as the program last loaded or saved them.
struct DepartmentLists {
    DepartmentNames first;
    DepartmentNames second;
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

// The 50 duty names (attendance).
class DutyNameStore {
public:
    virtual ~DutyNameStore() = default;
    virtual QStringList loadDutyNames() = 0;
    virtual void saveDutyNames(const QStringList& names) = 0;
};

// The open salary window (attendance) as the editor's companion: it shows the salary record
// of the user the editor shows, and its record is stored when the editor saves that user.
class SalaryCompanion {
public:
    virtual ~SalaryCompanion() = default;
    // The open window shows the user's salary record; nothing happens without one.
    virtual void showUser(int user) = 0;
    // The open window stores its record from its controls; false when it refused a field.
    virtual bool storeShown() = 0;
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

// The alarm mail sender (event monitor), for the QR code picture mailed to a user.
class QrMailSender {
public:
    virtual ~QrMailSender() = default;
    // True when the message went out.
    virtual bool SendMailMessage(const QString& to, const QString& subject, const QString& body,
                                 const QString& attachmentPath) = 0;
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
