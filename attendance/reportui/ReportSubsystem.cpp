/*
 * Registers the report features with the client: a service that opens the access report, a window
 * entry for the report title dialog and a command that runs the month report. The service object
 * is created with the subsystem, receives the application in attach() and is handed to the service
 * table as a plain pointer, so the subsystem must outlive its use there.
 */
#include "attendance/reportui/ReportSubsystem.h"

#include "attendance/reportui/CDlgTitle.h"
#include "attendance/reportui/DlgUserEvent.h"

#include "attendance/MonthReport.h"

#include "core/contracts/ListDialogs.h"

#include "core/CClientApp.h"
#include "core/CommandTable.h"
#include "core/DataFolder.h"
#include "core/ServiceTable.h"

#include "platform/Log.h"
#include "platform/MessageService.h"
#include "platform/gui/Choosers.h"

// app is null until attach() sets it; until then run() returns without opening anything.
struct ReportSubsystem::Services : AccessReportDialog {
    CClientApp* app = nullptr;
    void run(QWidget* parent) override
    {
        if (!app)
            return;
        DlgUserEvent dlg(DlgUserEvent::Sources::fromApp(*app), parent);
        dlg.exec();
    }
};

ReportSubsystem::ReportSubsystem() : m_services(std::make_unique<Services>()) {}
// Defined here because the unique_ptr can delete Services only where the type is complete.
ReportSubsystem::~ReportSubsystem() = default;

void ReportSubsystem::attach(CClientApp& app, const ClientModes&) { m_services->app = &app; }

void ReportSubsystem::provideServices(CClientApp&, ServiceTable& services)
{
    services.provide<AccessReportDialog>(m_services.get());
}

void ReportSubsystem::windows(CClientApp&, std::vector<WindowEntry>& list)
{
    list.push_back({.command = cmd::ReportTitle,
                    .kind = WindowEntry::Dialog,
                    .make = [](CClientApp&, QWidget* frame) -> QWidget* { return new CDlgTitle(frame); },
                    .menu = MenuSlot::ReportWindows,
                    .menuRank = 10});
}

void ReportSubsystem::commandHooks(CClientApp&, CommandHooks& hooks)
{
    hooks.add(cmd::MonthReport, [](CClientApp& app, QWidget* frame) {
        report::MonthReportRun run;
        // Both services are looked up each time the command runs. If either is absent, the run
        // ends with a log line and no message box.
        run.users = app.services().get<UserDirectory>();
        run.documents = app.services().get<report::MonthReportDocuments>();
        if (!run.users || !run.documents) {
            platform::logLine("report", QStringLiteral("month report: no users or no event lists to report with"));
            return;
        }
        run.frame = frame;
        // Whole paths: the process's current folder is left alone while the worker runs.
        run.serverFolder = DataFolder::serverFolder();
        run.dataFolder = app.dataFolder();
        run.askPath = [frame](const QString& defaultPath) {
            const std::optional<QString> path = platform::ChooserService::current().saveFile(
                frame, QString(), defaultPath, QStringLiteral("Monthly Report Excel File(*.xlsx) (*.xlsx)"));
            // A cancelled chooser becomes an empty path, so the run receives a plain string in
            // either case.
            return path.value_or(QString());
        };
        run.tell = [](const QString& text) {
            platform::MessageBox(text, QString(), platform::MB_OK | platform::MB_ICONERROR);
        };
        report::runMonthReport(run);
    });
}
