#include "monitor/ui/MonitorSubsystem.h"

#include "monitor/ui/CMsgFrame.h"

#include "monitor/MonitorEventSource.h"

#include "core/CClientApp.h"
#include "core/DataFolder.h"

void MonitorSubsystem::provideServices(ServiceTable& services)
{
    m_rows = std::make_unique<ReportRows>(&services);
    services.provide<ReportRowBuilders>(m_rows.get());
}

void MonitorSubsystem::registerTemplates(DocumentTemplates& t)
{
    t.eventList = [](CClientApp& app, const QString& path, int viewMode) -> QWidget* {
        return CMsgFrame::create(app, path, viewMode);
    };
}

void MonitorSubsystem::workerJobs(TransWorker::Hooks& hooks)
{
    // Made on the worker's thread: in SQL mode it connects a session of its own.
    hooks.makeSource = []() -> std::unique_ptr<WorkerEventSource> {
        CClientApp* app = CClientApp::instance();
        const OdbcSession* sql = app && app->SqlDatabaseMode ? &app->odbc() : nullptr;
        return std::make_unique<MonitorEventSource>(DataFolder::serverFolder(), sql);
    };
}
