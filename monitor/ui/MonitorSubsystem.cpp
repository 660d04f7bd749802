#include "monitor/ui/MonitorSubsystem.h"

#include "core/contracts/ListDialogs.h"
#include "monitor/ui/CMsgFrame.h"
#include "monitor/ui/CMsgViewSel.h"

#include "monitor/MonitorEventSource.h"

#include "core/CClientApp.h"
#include "core/CommandTable.h"
#include "core/DataFolder.h"

void MonitorSubsystem::provideServices(CClientApp&, ServiceTable& services)
{
    m_rows = std::make_unique<ReportRows>(&services);
    services.provide<ReportRowBuilders>(m_rows.get());
    services.provide<report::MonthReportDocuments>(&m_monthLists);
}

void MonitorSubsystem::registerTemplates(CClientApp&, DocumentTemplates& t)
{
    t.eventList = [](CClientApp& app, const QString& path, int viewMode) -> QWidget* {
        return CMsgFrame::create(app, path, viewMode);
    };
}

void MonitorSubsystem::workerJobs(CClientApp& app, TransWorker::Hooks& hooks)
{
    // Made on the worker's thread: in SQL mode it connects a session of its own.
    hooks.makeSource = [&app, modes = m_modes]() -> std::unique_ptr<WorkerEventSource> {
        const OdbcSession* sql = modes->SqlDatabaseMode ? &app.odbc() : nullptr;
        return std::make_unique<MonitorEventSource>(DataFolder::serverFolder(), sql);
    };
}

namespace {

CMsgViewSel::Sources filterSources(CClientApp& app, const ClientModes& modes)
{
    CMsgViewSel::Sources src;
    src.departments = app.services().get<DepartmentDirectory>();
    src.doors = app.services().get<DoorDirectory>();
    src.tables = app.services().get<AttendanceTables>();
    src.groups = app.services().get<DoorGroupNameList>();
    src.hugeDoorGroupMode = modes.HugeDoorGroupMode != 0;
    return src;
}

}  // namespace

void MonitorSubsystem::windows(CClientApp&, std::vector<WindowEntry>& entries)
{
    // The list options from the menu when no list is the current window (a list answers
    // the command itself).
    entries.push_back({.command = cmd::Options,
                       .kind = WindowEntry::Dialog,
                       .make = [modes = m_modes](CClientApp& app, QWidget* frame) -> QWidget* {
                           return new CMsgViewSel(filterSources(app, *modes), frame);
                       },
                       .menu = MenuSlot::MonitorOptions,
                       .menuRank = 10});
}

void MonitorSubsystem::commandHooks(CClientApp&, CommandHooks& hooks)
{
    // The filter the application's Transactions command asks first.
    hooks.add(cmd::Transactions, [modes = m_modes](CClientApp& app, QWidget* frame) {
        CMsgViewSel dlg(filterSources(app, *modes), frame);
        dlg.exec();
    });
}
