#pragma once
// Windows of other subsystems the event list's commands open or talk to, looked up in
// app.services() when a command runs; a missing one leaves its command doing nothing.
#include <QString>

#include <array>
#include <cstdint>
#include <optional>

class QWidget;

// The next or previous user of the month report (users: the next-user dialog).
class NextUserPicker {
public:
    virtual ~NextUserPicker() = default;
    // direction -1 or +1; nullopt when the person cancels.
    virtual std::optional<int> pick(QWidget* parent, int current, bool skipInvalid, bool skipNameless,
                                    int direction) = 0;
};

// The card text import and export format dialog (users), modal.
class CardTextFormatDialog {
public:
    virtual ~CardTextFormatDialog() = default;
    virtual void run(QWidget* parent) = 0;
};

// The access report dialog (attendance), modal.
class AccessReportDialog {
public:
    virtual ~AccessReportDialog() = default;
    virtual void run(QWidget* parent) = 0;
};

// The daily duty record dialog (attendance), modal, over a copy of one record.
class DutyRecordEditor {
public:
    virtual ~DutyRecordEditor() = default;
    // true on OK: record holds the edited bytes; recompute asks for the duty settings' values.
    virtual bool edit(QWidget* parent, int index, std::array<uint8_t, 48>& record, bool& recompute) = 0;
};

// The open user editor (users): show one user in it.
class UserCardSelector {
public:
    virtual ~UserCardSelector() = default;
    // wasOpen: the editor was open before; it then follows only while its Lock box is off.
    virtual void select(QWidget* editor, int user, bool wasOpen) = 0;
};

// The open camera window (monitor's camera frame): the stored snapshot of a moment.
class EventSnapshotViewer {
public:
    virtual ~EventSnapshotViewer() = default;
    virtual void show(QWidget* window, int year, int month, int day, int hour, int minute, int second,
                      const QString& name, int camera) = 0;
};

// The door-group names (access rules), groups 1..254; empty when none.
class DoorGroupNameList {
public:
    virtual ~DoorGroupNameList() = default;
    virtual QString doorGroupName(int group) = 0;
};
