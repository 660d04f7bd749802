/*
 * Runs the attendance export from a view's command. update gives the command's state; run shows
 * the parameters dialog, picks where the events come from, exports the range and reports the
 * result. The dialog and the export meet through the profile: accepting the dialog stores the
 * values, and the range is read from there afterwards. Both methods do nothing until attach has
 * supplied the application.
 */
#include "attendance/exportui/AttendanceExportSubsystem.h"

#include "attendance/AttendanceExportCommand.h"
#include "attendance/AttendanceExportService.h"
#include "attendance/DayFileEventSource.h"
#include "attendance/ListExport.h"
#include "attendance/exportui/CTimeAttPara.h"

#include "core/CClientApp.h"
#include "core/DataFolder.h"
#include "core/ui/CMainFrame.h"

std::vector<uint32_t> AttendanceExportViewCommand::commands() const { return {AttendanceExportCommand::kCommand}; }

std::optional<bool> AttendanceExportViewCommand::update(uint32_t command, int viewMode)
{
    CClientApp* app = m_app;
    if (command != AttendanceExportCommand::kCommand || !app)
        return std::nullopt;
    return AttendanceExportCommand::updateState(
        viewMode, app->operators().currentLevel(),
        app->requiredLevels().cell(AttendanceExportCommand::kLevelRow, AttendanceExportCommand::kLevelColumn));
}

void AttendanceExportViewCommand::run(uint32_t command, QWidget* view)
{
    CClientApp* app = m_app;
    if (command != AttendanceExportCommand::kCommand || !app)
        return;
    {
        // The enclosing block destroys the dialog before the export starts.
        CTimeAttPara dlg(CTimeAttPara::Services::fromApp(*app), view);
        if (dlg.exec() != QDialog::Accepted)
            return;
    }
    // The concrete service is needed for its options and lookups; without it the command ends with
    // no message.
    auto* service = dynamic_cast<AttendanceExportService*>(app->services().get<AttendanceExportFactory>());
    if (!service)
        return;
    // Day files are read whole, day by day; the database's rows through the worker's reader.
    TransWorker::Hooks hooks;
    // m_modes needs no test of its own, because attach sets it together with m_app.
    if (m_modes->SqlDatabaseMode) {
        // Each subsystem is offered the hooks to fill in; the one used below is makeSource.
        for (const auto& sub : app->subsystems())
            sub->workerJobs(*app, hooks);
    } else {
        hooks.makeSource = [] { return std::make_unique<DayFileEventSource>(DataFolder::serverFolder()); };
    }
    const AttendanceExportCommand::Range range = AttendanceExportCommand::rangeFromProfile();
    int written = 0;
    AttendanceExportCommand::NotInCodePage lost;
    if (AttendanceExportCommand::run(range, hooks.makeSource, service->optionsSource(), service->lookups(nullptr),
                                     &written, &lost) != AttendanceExportCommand::Result::Done)
        return;
    CMainFrame::showDone(QStringLiteral("Attendance export: %1 lines written for %2 to %3")
                             .arg(written)
                             .arg(QString::asprintf("%04d/%02d/%02d", range.y1, range.m1, range.d1))
                             .arg(QString::asprintf("%04d/%02d/%02d", range.y2, range.m2, range.d2)));
    // Comes after the summary, since the export itself did finish.
    if (lost.lines > 0)
        report::tellRowsNotInCodePage(lost.lines, uint64_t(written), lost.codePage, lost.files);
}
