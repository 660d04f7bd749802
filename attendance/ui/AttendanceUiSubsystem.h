#pragma once
// The attendance subsystem as the client composes it: its stores and export options (the
// logic subsystem), plus the windows of its menu commands and the services through which the
// event monitor reaches the duty-record editor, the guest window and the over-stay alert.
#include "attendance/AttendanceSubsystem.h"
#include "core/contracts/AttendanceServices.h"

#include "core/contracts/ListDialogs.h"

#include <memory>

class AttendanceUiSubsystem : public AttendanceSubsystem {
public:
    AttendanceUiSubsystem();
    ~AttendanceUiSubsystem() override;
    void attach(CClientApp& app, const ClientModes& modes) override;
    void provideServices(CClientApp& app, ServiceTable& services) override;
    void windows(CClientApp& app, std::vector<WindowEntry>& entries) override;

    DutyRecordEditor& dutyRecordEditor();
    GuestTracker& guestTracker();
    ParkingAlert& parkingAlert();

private:
    struct Services;
    std::unique_ptr<Services> m_services;
};
