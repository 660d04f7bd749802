#pragma once
// What the event monitor reaches of the attendance windows, through app.services(): the guest
// window's entries and exits (the live decoder) and the car park's over-stay alert (event code
// 0x69). The daily report's record correction is the event list's DutyRecordEditor interface
// (core/contracts/ListDialogs.h), which the attendance subsystem provides too.
// Each works whether or not an attendance window is open; the attendance subsystem provides
// them when the client is composed with its windows.
#include <QString>

#include <cstdint>

class QWidget;

class GuestTracker {
public:
    static constexpr int kGuests = 200;
    virtual ~GuestTracker() = default;
    // A guest (user index) came in or went out; nothing is recorded while the guest window is
    // closed, nor for an index of 200 or more.
    virtual void MarkGuestEnter(int guest) = 0;
    virtual void MarkGuestExit(int guest) = 0;
};

struct OverStayAlert {
    int area = 0;  // the event's area (byte 92): frames go there
    uint8_t node = 1;
    uint8_t gate = 1;
    uint8_t minutes = 0;  // the stay so far
    QString entryGate;    // "%04d(%s):(%s)"
};

class ParkingAlert {
public:
    virtual ~ParkingAlert() = default;
    // Runs the over-stay dialog modally; true when the gate was opened.
    virtual bool showOverStay(QWidget* parent, const OverStayAlert& alert) = 0;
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
