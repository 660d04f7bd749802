#pragma once
// The event monitor at the client's seam: the event-list documents of the main frame and the
// worker's event reader.
#include "core/Subsystem.h"

#include "monitor/ReportRows.h"
#include "monitor/ui/MonthReportLists.h"

#include <memory>

class MonitorSubsystem : public Subsystem {
public:
    QString name() const override { return QStringLiteral("monitor"); }
    void attach(CClientApp& app, const ClientModes& modes) override
    {
        m_modes = &modes;
        m_monthLists.attach(app);
    }
    void provideServices(CClientApp& app, ServiceTable& services) override;
    void registerTemplates(CClientApp& app, DocumentTemplates& t) override;
    void windows(CClientApp& app, std::vector<WindowEntry>& entries) override;
    void commandHooks(CClientApp& app, CommandHooks& hooks) override;
    void workerJobs(CClientApp& app, TransWorker::Hooks& hooks) override;

private:
    const ClientModes* m_modes = nullptr;
    std::unique_ptr<ReportRows> m_rows;
    MonthReportLists m_monthLists;
};
