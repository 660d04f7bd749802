#pragma once
// The attendance export's windows at the client's seam: the event view's "Time Attendance
// Export Format" command (33058), offered to the view as a ViewCommandProvider service.
#include "core/Subsystem.h"
#include "core/contracts/ViewCommandHooks.h"

class AttendanceExportViewCommand : public ViewCommandProvider {
public:
    void attach(CClientApp& app, const ClientModes& modes)
    {
        m_app = &app;
        m_modes = &modes;
    }
    std::vector<uint32_t> commands() const override;
    std::optional<bool> update(uint32_t command, int viewMode) override;
    // The parameters dialog; after "Transfer Now" the range is exported under the semaphore.
    void run(uint32_t command, QWidget* view) override;

private:
    CClientApp* m_app = nullptr;
    const ClientModes* m_modes = nullptr;
};

class AttendanceExportSubsystem : public Subsystem {
public:
    QString name() const override { return QStringLiteral("attendance-export"); }
    void attach(CClientApp& app, const ClientModes& modes) override { m_command.attach(app, modes); }
    void provideServices(CClientApp&, ServiceTable& services) override
    {
        services.contribute<ViewCommandProvider>(&m_command);
    }

private:
    AttendanceExportViewCommand m_command;
};
