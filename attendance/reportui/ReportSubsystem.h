#pragma once
// The report dialogs at the client's seam: the frame's report title command, the month report
// and the access report the event list asks for through the services.
#include "core/Subsystem.h"

#include <memory>

class ReportSubsystem : public Subsystem {
public:
    ReportSubsystem();
    ~ReportSubsystem() override;
    QString name() const override { return QStringLiteral("reports"); }
    void attach(CClientApp& app, const ClientModes& modes) override;
    void provideServices(CClientApp& app, ServiceTable& services) override;
    void windows(CClientApp& app, std::vector<WindowEntry>& list) override;
    void commandHooks(CClientApp& app, CommandHooks& hooks) override;

private:
    struct Services;
    std::unique_ptr<Services> m_services;
};
