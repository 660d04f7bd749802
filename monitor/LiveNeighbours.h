#pragma once
// What the live reactions ask of windows and commands other parts of the client own: the
// guest window's marks, the parking-time dialog and the user record sent to a controller.
// Each is looked up in app.services(); a missing one is skipped like a closed window.
#include <QString>

#include <cstdint>

// The "Inside Area Guest" window while it is open.
class GuestWindowMarks {
public:
    virtual ~GuestWindowMarks() = default;
    virtual bool windowOpen() = 0;
    virtual void MarkGuestEnter(int address) = 0;
    virtual void MarkGuestExit(int address) = 0;
};

// The parking-time dialog of a car-park event, shown modally.
struct CarStay {
    QString route;  // "%03d-->%03d": from and to
    QString user;   // "%04d(%s):(%s)": address, name, the route again
    int node = 0;
    int reader = 0;
    int door = 0;
    int minutes = 0;  // the event's byte 59
    int address = 0;
};
class CarStayDialogs {
public:
    virtual ~CarStayDialogs() = default;
    virtual void ShowCarStay(const CarStay& stay) = 0;
};

// Sends one user's 576-byte record to one controller through the server link.
class ControllerUserSender {
public:
    virtual ~ControllerUserSender() = default;
    virtual int SendControllerCommand(int area, int node, int address, const uint8_t* userRecord) = 0;
};
