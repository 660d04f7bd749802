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
    void provideServices(ServiceTable& services) override;
    void registerTemplates(DocumentTemplates& t) override;
    void windows(std::vector<WindowEntry>& entries) override;
    void commandHooks(CommandHooks& hooks) override;
    void workerJobs(TransWorker::Hooks& hooks) override;

private:
    std::unique_ptr<ReportRows> m_rows;
    MonthReportLists m_monthLists;
};
