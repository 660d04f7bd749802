#include "monitor/ui/MonitorSubsystem.h"

#include "core/contracts/ListDialogs.h"
#include "monitor/ui/CMsgFrame.h"
#include "monitor/ui/CMsgView.h"
#include "monitor/ui/CMsgViewSel.h"

#include "monitor/MonitorEventSource.h"

#include "core/CClientApp.h"
#include "core/CommandTable.h"
#include "core/DataFolder.h"

#include "platform/Registry.h"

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
    // A list reads its query from the shared settings when it opens (a month report's card
    // holder among them): it opens again with the query it showed, and the settings are left
    // as they stand.
    t.eventListAgain = [](QWidget* view) -> DocumentTemplates::EventListMaker {
        auto* list = view ? view->findChild<CMsgView*>() : nullptr;
        if (!list)
            return {};
        const CMsgDoc& doc = list->document();
        return [query = doc.query, path = doc.path(), mode = doc.viewMode()](CClientApp& app) -> QWidget* {
            platform::Registry::Batch batch(platform::Registry::instance());
            QuerySettings now;
            now.load();
            query.save();
            QWidget* again = CMsgFrame::create(app, path, mode);
            now.save();
            return again;
        };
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
