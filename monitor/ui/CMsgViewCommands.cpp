// The list's commands while it is the current window, its double-clicks and the user frame the
// event decoder sends through it.
#include "monitor/ui/CMsgView.h"
#include "monitor/ui/PrintChooser.h"

#include "core/contracts/ListDialogs.h"
#include "monitor/ReportRows.h"
#include "monitor/ui/CDlgDoorMonitor.h"
#include "monitor/ui/CMsgViewSel.h"

#include "attendance/DayFileText.h"
#include "attendance/reportui/CTextConvert.h"
#include "attendance/reportui/ReportCommands.h"

#include "users/UserFrames.h"
#include "users/UserRecord.h"

#include "core/AreaNodeTable.h"
#include "core/CJsonClient.h"
#include "core/CommandTable.h"
#include "core/DataFolder.h"
#include "core/ServiceTable.h"
#include "core/SettingsKeys.h"
#include "core/SystemError.h"
#include "core/contracts/ViewCommandHooks.h"
#include "core/ui/CMainFrame.h"

#include "platform/CodePage.h"
#include "platform/MessageService.h"
#include "platform/StoreFile.h"
#include "platform/gui/Choosers.h"
#include "platform/gui/LogFont.h"
#include "res/Resources.h"

#include <QDate>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QMouseEvent>
#include <QPrinter>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTimer>

#include <cstring>

namespace {

// Looks up a service by its contract type. The result can be null, so callers test it and skip
// their action when the service is absent.
template <class T>
T* service(const MonitorEnv& env)
{
    return env.services ? env.services->get<T>() : nullptr;
}

bool inModes(int mode, std::initializer_list<int> modes)
{
    return std::find(modes.begin(), modes.end(), mode) != modes.end();
}

// Waits in a nested event loop instead of blocking, so windows keep being created and painted
// meanwhile. Other handlers can therefore run before this returns.
void waitMs(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// The provider another subsystem contributed for a command of the list, or null.
ViewCommandProvider* providerFor(const MonitorEnv& env, uint32_t id)
{
    if (!env.services)
        return nullptr;
    // The first provider that lists the id wins. Both commandEnabled and handleCommand come
    // through here, so a command's state and its action are answered by the same provider.
    for (ViewCommandProvider* p : env.services->all<ViewCommandProvider>()) {
        const std::vector<uint32_t> ids = p->commands();
        if (std::find(ids.begin(), ids.end(), id) != ids.end())
            return p;
    }
    return nullptr;
}

}  // namespace

// Gives three answers: true or false settles the command's state, while nullopt means the list has
// no say in it. A null host counts as having every right.
std::optional<bool> CMsgView::commandEnabled(uint32_t id)
{
    const int mode = m_doc->viewMode();
    MonitorHost* host = m_env.host;
    switch (id) {
    case cmd::PreviousDay:
    // These are the modes stepDay acts on: 0 and 1 step from day to day, 2 steps from user to
    // user.
    case cmd::NextDay: return inModes(mode, {0, 1, 2});
    case cmd::ReloadDaily: return mode == 1;
    case cmd::MonitorFormat:
        if (mode == 5)
            return std::nullopt;
        return mode == 0 && (!host || host->allowed(id));
    case cmd::ParkingHour:
        // A missing right gives false in every mode. With the right, the modes not listed, such as
        // 4 and 5, give no answer rather than true.
        if ((host && !host->allowed(id)) || inModes(mode, {0, 1, 2, 3, 6, 7}))
            return false;
        return std::nullopt;
    case cmd::ListFont:
    case cmd::CardTextFormat:
    case cmd::AccessReport:
    case cmd::SystemParameter: return true;
    case cmd::SaveToText: return mode != 2 && (!host || host->allowed(id));
    case cmd::FilesToText:
        // The right comes before the mode, so without it the answer is false even in modes 4 and
        // 5, which otherwise give none.
        if (host && !host->allowed(id))
            return false;
        if (mode == 4 || mode == 5)
            return std::nullopt;
        return mode == 0 || mode == 1;
    case cmd::Print:
    case cmd::PrintDirect:
    case cmd::PrintPreview: return true;
    default:
        if (ViewCommandProvider* p = providerFor(m_env, id))
            return p->update(id, mode);
        return std::nullopt;
    }
}

// Returns true when the command ends here. The two service dialogs count as handled even when
// their service is absent, so the command is not passed on in that case.
bool CMsgView::handleCommand(uint32_t id)
{
    switch (id) {
    case cmd::ListFont: OnFont(); return true;
    case cmd::Options: OnOptions(); return true;
    case cmd::PreviousDay: OnPreviousDay(); return true;
    case cmd::NextDay: OnNextDay(); return true;
    case cmd::ReloadDaily: OnReflashDaily(); return true;
    case cmd::MonitorFormat: OnMonitorFormat(); return true;
    case cmd::CardTextFormat:
        if (auto* d = service<CardTextFormatDialog>(m_env))
            d->run(this);
        return true;
    case cmd::AccessReport:
        if (auto* d = service<AccessReportDialog>(m_env))
            d->run(this);
        return true;
    case cmd::SystemParameter: {
        // The reports follow the parameters only when opened again: they close first; the
        // frame then runs the dialog.
        if (MonitorHost* host = m_env.host) {
            // Views in mode 0 stay open. This view is closed last, after the loop that still runs
            // in its own method, and no member is used after that.
            const bool self = m_doc->viewMode() != 0;
            for (CMsgView* v : host->listViews())
                if (v != this && v->document().viewMode() != 0)
                    host->closeView(v);
            if (self)
                host->closeView(this);
        }
        return false;
    }
    case cmd::SaveToText: SaveListToFile(); return true;
    case cmd::FilesToText: ConvertFilesToText(); return true;
    case cmd::Print: OnFilePrint(); return true;
    case cmd::PrintDirect: {
        // The standard print without its dialog, on the default printer.
        const bool was = m_printDirectly;
        // The flag makes OnPreparePrinting skip the chooser. It is put back afterwards, so a later
        // Print asks for the printer again.
        m_printDirectly = true;
        QPrinter printer(QPrinter::HighResolution);
        printer.setResolution(600);
        // No dialog tells of a missing printer here: the list says it.
        if (PrintChooser::current().direct(this, printer) && OnPreparePrinting(printer) && !PrintTo(printer))
            reportCannotPrint(printer);
        m_printDirectly = was;
        return true;
    }
    case cmd::PrintPreview: OnFilePrintPreview(); return true;
    default:
        if (ViewCommandProvider* p = providerFor(m_env, id)) {
            p->run(id, this);
            return true;
        }
        return false;
    }
}

void CMsgView::OnFont()
{
    const std::optional<QFont> chosen = platform::ChooserService::current().font(this, font());
    if (!chosen)
        return;
    const platform::LogFont lf = platform::toLogFont(*chosen);
    setSharedFont(lf);
    // The view takes the font converted back from the LogFont, not the chosen QFont, so what it
    // shows matches the record written below.
    setFont(platform::toQFont(lf));
    fitColumnWidths();
    if (m_model->rowCount() > 0)
        scrollTo(m_model->index(0, 0));
    // The 92 bytes replace the file whole: a failed write leaves the old font file.
    const QByteArray bytes = lf.toRecord();
    const QString path = DataFolder::join(m_env.decoder.dataFolder, DataFolder::userFontFile());
    int error = 0;
    // A failed write is only reported. The new font is already shared and shown by then, and it
    // stays so.
    if (!platform::storefile::replace(path, bytes, &error))
        ShowSystemError(error, path);
}

void CMsgView::OnOptions()
{
    // The query is saved before the dialog opens, so it is stored even when the operator cancels.
    // After an accepted dialog the lists that stay open read the settings back below.
    m_doc->SaveQuerySettings();
    CMsgViewSel dlg(CMsgViewSel::Sources::from(m_env, *m_doc), this);
    if (dlg.exec() != QDialog::Accepted)
        return;
    const int mode = m_doc->viewMode();
    if (inModes(mode, {2, 3, 7})) {
        // Reports open again from the menu with the new settings.
        if (MonitorHost* host = m_env.host) {
            for (CMsgView* v : host->listViews())
                if (v != this && inModes(v->document().viewMode(), {2, 3, 7}))
                    host->closeView(v);
            // This view goes last, and the method returns without using a member again.
            host->closeView(this);
        }
        return;
    }
    m_doc->LoadQuerySettings();
    // The path is rebuilt only after LoadQuerySettings, because it is made from the document's
    // year, month and day.
    if (mode == 0)
        m_doc->setPath(
            DataFolder::join(m_doc->env.serverFolder, DataFolder::dayFileName(m_doc->year, m_doc->month, m_doc->day)));
    else if (mode == 4 || mode == 5)
        m_doc->LoadTables();
    m_doc->MarkSimilarUsers();
    LoadDay();
}

// Moves one day back for -1 or ahead for +1. The wrap at a month's end sets the day to 31 or 1, so
// it holds only for steps of one.
void CMsgView::stepDay(int direction)
{
    const int mode = m_doc->viewMode();
    if (mode == 2) {
        stepUser(direction);
        return;
    }
    if (mode != 0 && mode != 1)
        return;
    const QFileInfo info(m_doc->path());
    int y, m, d;
    if (!dateFromFileName(info.fileName(), y, m, d))
        return;
    const QString folder = info.path();
    // What follows the eight date digits is kept, so the search stays with the same kind of file:
    // "20240315.dut" leaves ".dut".
    const QString suffix = info.fileName().mid(8);
    const QString from = QString::asprintf("%04d/%02d/%02d", y, m, d);
    // In SQL mode the event list's days are the event table's (no day file is written there): a
    // day is found when the table holds a row of it.
    const bool tableDays = mode == 0 && m_env.store.sql;
    // Captures y, m and d by reference, so it tests the date the loop has reached. With table days
    // the path is ignored.
    const auto found = [&](const QString& path) {
        if (!tableDays)
            return platform::storefile::exists(path);
        // The loop also produces dates such as 02/30, and the table is not asked about those.
        if (!QDate(y, m, d).isValid())
            return false;
        EventLogReader day(m_env.store);
        day.SetDateRange(y, m, d, y, m, d);
        // One row is enough, since only the presence of an event matters here.
        day.setBlockRows(1);
        return day.Query().has_value();
    };
    m_triedPaths.clear();
    // Every month is walked as if it had 31 days. Back from 2024/03/01 the tries are 02/31, 02/30
    // and then 02/29, so short months use up some of the 32 tries.
    for (int tries = 0; tries < 32; ++tries) {
        // Day by day; a day past a month's end is tried and simply not found.
        d += direction;
        if (d < 1) {
            // Wraps backwards over a month and, in January, over the year: 2024/01/01 becomes
            // 2023/12/31.
            d = 31;
            if (--m < 1) {
                m = 12;
                --y;
            }
        } else if (d > 31) {
            d = 1;
            if (++m > 12) {
                m = 1;
                ++y;
            }
        }
        const QString path = DataFolder::join(folder, QString::asprintf("%04d%02d%02d", y, m, d) + suffix);
        m_triedPaths.push_back(path);
        if (!found(path))
            continue;
        MonitorHost* host = m_env.host;
        if (!host)
            return;
        // A list of the same mode that already shows this file is brought forward instead of
        // opening a second one. Absolute paths are compared, so different spellings of a relative
        // folder still match. This view's query stays unchanged in that case.
        for (CMsgView* v : host->listViews())
            if (v->document().viewMode() == mode &&
                QFileInfo(v->document().path()).absoluteFilePath() == QFileInfo(path).absoluteFilePath()) {
                host->activateView(v);
                return;
            }
        // The source window keeps its own file; its query range becomes that day.
        QuerySettings& q = m_doc->query;
        q.YearStr = q.YearEnd = y;
        q.MonthStr = q.MonthEnd = m;
        q.DayStr = q.DayEnd = d;
        host->openList(path, mode);
        return;
    }
    // Nothing opens, as before; the operator is told why.
    if (tableDays) {
        CMainFrame::showDone(QStringLiteral("No %1 day with events in the 32 days %2 %3 in the event table: the list "
                                            "stays as it is.")
                                 .arg(direction < 0 ? QStringLiteral("earlier") : QStringLiteral("later"),
                                      direction < 0 ? QStringLiteral("before") : QStringLiteral("after"), from));
        return;
    }
    CMainFrame::showDone(QStringLiteral("No %1 day file (*%2) in the 32 days %3 %4 in %5: the list stays as it is.")
                             .arg(direction < 0 ? QStringLiteral("earlier") : QStringLiteral("later"), suffix,
                                  direction < 0 ? QStringLiteral("before") : QStringLiteral("after"), from,
                                  QDir::toNativeSeparators(folder)));
}

// Moves a mode 2 list to another user. The user shown is the query's CardStart, and both ends of
// the address range are refused with a message before the picker is asked.
void CMsgView::stepUser(int direction)
{
    QuerySettings& q = m_doc->query;
    const int current = q.CardStart;
    if (direction < 0 && current == 0) {
        CMainFrame::showDone(QStringLiteral("User 0 is the first user: there is no previous one."));
        return;
    }
    // Addresses start at 0, so with a capacity of 1000 the last user is 999.
    if (direction > 0 && current >= m_env.decoder.userCapacity - 1) {
        CMainFrame::showDone(
            QStringLiteral("User %1 is the last user of this site: there is no next one.").arg(current));
        return;
    }
    auto* picker = service<NextUserPicker>(m_env);
    if (!picker)
        return;
    // The picker may give no user, the same user or a negative number, and each of these leaves
    // everything as it was.
    const std::optional<int> chosen = picker->pick(this, current, q.InvalidCard != 0, q.NullCard != 0, direction);
    if (!chosen || *chosen == current || *chosen < 0)
        return;
    MonitorHost* host = m_env.host;
    if (!host)
        return;
    // Open lists are matched by their own CardStart, so a user who already has a list gets that
    // one activated and no setting changes.
    for (CMsgView* v : host->listViews())
        if (v->document().viewMode() == 2 && v->document().query.CardStart == *chosen) {
            host->activateView(v);
            return;
        }
    // The new start goes into the stored setting but not into this view's query, whose CardStart
    // must go on naming the user shown here for the search above.
    settings::kCardStart.set(*chosen);
    // Keeps the end of the range from falling below the new start: with CardEnd 12 and user 15
    // chosen, it becomes 15. Stepping back needs no such change.
    if (direction > 0 && q.CardEnd < *chosen) {
        q.CardEnd = *chosen;
        settings::kCardEnd.set(*chosen);
    }
    host->openList(m_doc->path(), 2);
}

void CMsgView::OnReflashDaily()
{
    if (inModes(m_doc->viewMode(), {2, 3, 4, 5, 7}))
        m_doc->LoadTables();
    // The rows the operator was reading stay in view: the day read again changes them in place
    // (the load's own move to the last row took the report away from its card holders).
    const int top = verticalScrollBar()->value(), left = horizontalScrollBar()->value();
    // The flag is up for this one LoadDay only, so that other loads are not taken for a reload in
    // place.
    m_reload = true;
    LoadDay();
    m_reload = false;
    executeDelayedItemsLayout();  // the scroll ranges of the rows read again
    verticalScrollBar()->setValue(top);
    horizontalScrollBar()->setValue(left);
    // The same rows are often read again: say that it was done.
    CMainFrame::showDone(
        QStringLiteral("%1 read again: %2 rows.").arg(QDir::toNativeSeparators(m_doc->path())).arg(list().rowCount()));
}

void CMsgView::updateDocument()
{
    // A day's event list is not read again: a reload would take the records the tail has not
    // yet reached as history, and they would never sound, ask, mail or reach the export.
    if (m_doc->viewMode() == 0) {
        refreshNames();
        return;
    }
    // The tables are loaded before the rows, as in OnReflashDaily, and for the same modes. Modes
    // such as 1 and 6 go straight to LoadDay.
    if (inModes(m_doc->viewMode(), {2, 3, 4, 5, 7}))
        m_doc->LoadTables();
    LoadDay();
}

void CMsgView::OnMonitorFormat()
{
    // A user-status list opened later is laid out by the new format.
    CDlgDoorMonitor dlg(m_env.decoder.doors, m_env.decoder.hugeDoorGroupMode, this);
    dlg.exec();
}

void CMsgView::mouseDoubleClickEvent(QMouseEvent* e)
{
    QTableView::mouseDoubleClickEvent(e);
    // A double-click below the last row gives row -1, which both handlers turn away.
    const int row = indexAt(e->position().toPoint()).row();
    if (e->button() == Qt::LeftButton)
        OnLButtonDblClk(row);
    else if (e->button() == Qt::RightButton)
        OnRButtonDblClk(row);
}

void CMsgView::OnLButtonDblClk(int row)
{
    if (row < 0 || row >= m_model->rowCount())
        return;
    // One right, that of the user card, covers both the event rows and the duty rows. Without a
    // host it is not asked for.
    if (m_env.host && !m_env.host->allowed(cmd::UserCard))
        return;
    const int mode = m_doc->viewMode();
    if (mode == 0 || mode == 4)
        eventRowToEditor(row);
    else if (mode == 1)
        editDutyRow(row);
}

// Opens or reuses the user card window for the user of an event row and, if the camera window is
// open, shows the snapshot of that event there.
void CMsgView::eventRowToEditor(int row)
{
    // The status text must begin with "(M" and two digits: "(M05" gives group 5. A row without
    // this prefix does nothing.
    static const QRegularExpression group(QStringLiteral("^\\(M(\\d\\d)"));
    const QRegularExpressionMatch m = group.match(m_model->cellText(row, EventDecoder::Status));
    if (!m.hasMatch())
        return;
    // Only for these groups is the Num column taken as a user address. Group 2, for one, is
    // absent, so a row starting "(M02" opens nothing.
    static const int users[] = {0, 1, 4, 5, 6, 7, 8, 9, 10, 11, 18, 19, 21, 22, 23, 28, 30, 33, 34, 39, 41};
    const int g = m.captured(1).toInt();
    if (std::find(std::begin(users), std::end(users), g) == std::end(users))
        return;
    bool ok = false;
    // Text that is no number, or an address outside the capacity, ends here before any window is
    // opened.
    const int user = m_model->cellText(row, EventDecoder::Num).trimmed().toInt(&ok);
    if (!ok || user < 0 || user >= m_env.decoder.userCapacity)
        return;
    MonitorHost* host = m_env.host;
    if (!host)
        return;
    QWidget* editor = host->findWindow(10290);
    const bool wasOpen = editor != nullptr;
    if (!editor) {
        host->runFrameCommand(cmd::UserCard);
        // The window may appear only once events have run, so it is looked for up to ten times
        // with 100 ms between, about a second in all. The first look comes before any wait, and if
        // it never appears the selection is skipped.
        for (int i = 0; i < 10 && !(editor = host->findWindow(10290)); ++i)
            waitMs(100);
    }
    // wasOpen tells the selector whether the window was there before the double-click or was
    // opened by it.
    if (editor)
        if (auto* s = service<UserCardSelector>(m_env))
            s->select(editor, user, wasOpen);
    // The camera window is used only when it is already open; unlike the card window, it is not
    // opened from here.
    if (QWidget* camera = host->findWindow(10300)) {
        int h = 0, mi = 0, s = 0, cam = 0;
        const QString time = m_model->cellText(row, EventDecoder::Time);
        // Parts that cannot be read keep their 0, so "08:15" gives 8, 15 and 0.
        std::sscanf(time.toLatin1().constData(), "%02d:%02d:%02d", &h, &mi, &s);
        static const QRegularExpression bracket(QStringLiteral("^\\[(\\d\\d)\\]"));
        // The camera number comes from the start of the detail text: "[03]" gives 3. Without such
        // a bracket it stays 0.
        const QRegularExpressionMatch c = bracket.match(m_model->cellText(row, EventDecoder::Detail));
        if (c.hasMatch())
            cam = c.captured(1).toInt();
        if (auto* viewer = service<EventSnapshotViewer>(m_env))
            viewer->show(camera, m_doc->year, m_doc->month, m_doc->day, h, mi, s,
                         m_model->cellText(row, EventDecoder::Name), cam);
    }
}

// A document that already stands on a .dut file names it directly. Otherwise the path is made from
// the document's date in the server folder.
QString CMsgView::dutyFilePath() const
{
    if (m_doc->path().endsWith(QLatin1String(".dut"), Qt::CaseInsensitive))
        return m_doc->path();
    return DataFolder::join(m_doc->env.serverFolder,
                            DataFolder::dayDutyFileName(m_doc->year, m_doc->month, m_doc->day));
}

// Edits one user's duty record of the day: reads it by position, lets the editor change a copy,
// recomputes it if asked, saves it, and only then updates the row.
void CMsgView::editDutyRow(int row)
{
    bool ok = false;
    const int n = m_model->cellText(row, 0).trimmed().toInt(&ok);
    // The index is a user address inside the capacity.
    if (!ok || n < 0 || n >= m_doc->env.userCapacity)
        return;
    const QString path = dutyFilePath();
    // Records lie in user order at a fixed size, so user 100 starts at byte 4800 and the file must
    // hold at least 4848 bytes.
    const qint64 at = qint64(n) * qint64(DutyRecord::kSize);
    // Read through the store-file layer: a patch cut off earlier is rolled back first.
    const std::optional<int64_t> size = platform::storefile::size(path);
    if (!size) {
        platform::AfxMessageBox(QStringLiteral("%1 : Open Error !").arg(path));
        return;
    }
    DutyRecord record;
    if (*size < at + qint64(DutyRecord::kSize) ||
        !platform::storefile::readAt(path, at, record.b.data(), DutyRecord::kSize))
        return;  // a file too short for the record: nothing to edit
    // The document holds the record as read while the editor runs. The editor works on a copy, so
    // cancelling leaves that record current.
    m_doc->current = record;
    auto* editor = service<DutyRecordEditor>(m_env);
    if (!editor)
        return;
    std::array<uint8_t, 48> edited = record.b;
    bool recompute = false;
    if (!editor->edit(this, n, edited, recompute))
        return;
    DutyRecord result;
    result.b = edited;
    if (recompute) {
        // ComputeDay works on the document's current record, so the edited one is lent to it and
        // fetched back. The record as read is then restored, and it is still current if the save
        // below fails.
        const DutyRecord kept = m_doc->current;
        m_doc->current = result;
        m_doc->ComputeDay(n, m_doc->env.overtimeMode);
        result = m_doc->current;
        m_doc->current = kept;
    }
    // 48 bytes in place, the rest of the file as it was, on the disk before the row shows them;
    // a failed write changes nothing.
    int error = 0;
    if (!CMsgDoc::SaveDutyRecord(path, n, result, &error)) {
        platform::AfxMessageBox(QStringLiteral("%1 : Open Error !").arg(path));
        return;
    }
    m_doc->current = result;
    ReportRowBuilders* b = m_env.rows;
    static ReportRows plain;
    // Plain builders stand in when the environment supplies none. An empty result leaves the row's
    // text as it was, while the icon is still set from the saved flags.
    const QStringList cells = (b ? b : &plain)->DutyCells(*m_doc, n);
    if (!cells.isEmpty())
        m_model->setCells(row, cells);
    m_model->setIcon(row, reportrows::dutyRowIcon(result.flags()));
}

// Takes a row out of the model when the query has both CardOnly and CardSort set. This method
// itself writes to no file or table, so nothing stored changes here.
void CMsgView::OnRButtonDblClk(int row)
{
    const int mode = m_doc->viewMode();
    if ((mode == 0 || mode == 4) && m_doc->query.CardOnly && m_doc->query.CardSort && row >= 0 &&
        row < m_model->rowCount())
        m_model->removeRow(row);
}

// Sends one user record to a controller and asks the operator to retry after each failure. Returns
// 1 when the write is done or not needed; any other value is a failure.
int CMsgView::SendControllerCommand(int area, int node, int address, UserDirectory::Record record)
{
    // Without a node table the model is 0. A controller of the two-door family gets no frame, and
    // that counts as success.
    const int model = m_env.nodes ? m_env.nodes->netFamily(size_t(area), size_t(node)) : 0;
    if (userframes::familyOf(model) == userframes::Family::TwoDoor)
        return 1;
    // Byte 7 takes the last two decimal digits of the word at offset 14: 1234 gives 34. The record
    // was passed by value, so the caller's copy is unchanged.
    record[7] = uint8_t(rec::le16(record.data(), 14) % 100);
    const UserRecord user(record.data());
    userframes::Frame f = userframes::write33(model, uint8_t(node), uint16_t(address), user);
    f.push_back(0);  // the byte after the anti-passback flag
    std::vector<uint8_t> frame;
    // The length byte goes in front and must be taken after the trailing zero was added, so that
    // it counts that byte too. It does not count itself.
    frame.push_back(uint8_t(f.size()));
    frame.insert(frame.end(), f.begin(), f.end());
    CJsonClient* link = m_env.link;
    for (;;) {
        // The buffer is cleared for each attempt, so the answer to an earlier try cannot pass for
        // this one's.
        uint8_t reply[64]{};
        const int result =
            link ? link->SendFrameWhole(uint8_t(area), frame[0], frame.data(), reply, sizeof reply, 3) : 0;
        // Both are needed: the link must report 1 and the controller's third reply byte must
        // confirm the write. Without a link the result is 0 and the question follows at once.
        if (result == 1 && reply[2] == userframes::kWriteDone)
            return result;
        const QString text = res::str(10018) + QLatin1Char('\n') + res::str(10029);
        if (platform::AfxMessageBox(text, platform::MB_RETRYCANCEL) != platform::IDRETRY)
            return result == 1 ? 0 : result;  // a refused reply is a failure too
    }
}

void CMsgView::SaveListToFile()
{
    report::ListSnapshot list;
    list.mode = m_doc->viewMode();
    list.documentPath = m_doc->path();
    const QuerySettings& q = m_doc->query;
    list.dates = {q.YearStr, q.MonthStr, q.DayStr, q.YearEnd, q.MonthEnd, q.DayEnd};
    list.dataFolder = m_env.decoder.dataFolder;
    for (int c = 0; c < m_model->columnCount(); ++c)
        list.titles << m_model->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString();
    list.rows = m_model->rowCount();
    // The cells are not copied but read from the model on demand, so the snapshot must not outlive
    // this view. A column past the last one gives an empty text.
    list.cell = [this](int r, int c) { return c < m_model->columnCount() ? m_model->cellText(r, c) : QString(); };
    report::saveListToFile(this, list);
}

// Writes one text file for each day of the chosen range that has a day file. Each day is loaded
// into this very list, and the text is built from the rows it then shows.
void CMsgView::ConvertFilesToText()
{
    CTextConvert dlg(this);
    if (dlg.exec() != QDialog::Accepted)
        return;
    // Whole paths throughout: the process's folder is not changed while the worker runs.
    const QFileInfo info(m_doc->path());
    const QString folder = info.path();
    const QString suffix = info.suffix().isEmpty() ? QString() : QLatin1Char('.') + info.suffix();
    // The days are read through this list's document: it shows its own day again afterwards,
    // however the walk ends (its window, reopened by BackUp, and Options go by that day).
    struct Back {
        CMsgView& view;
        const QString path;
        const int year, month, day;
        bool moved = false;
        ~Back()
        {
            // If no day was loaded, the list still shows its own day and needs no second load.
            if (!moved)
                return;
            view.m_doc->setPath(path);
            view.m_doc->year = year;
            view.m_doc->month = month;
            view.m_doc->day = day;
            view.LoadDay();
        }
    } back{*this, m_doc->path(), m_doc->year, m_doc->month, m_doc->day};
    // The first user comes from the query's CardStart. If that record cannot be loaded, the
    // document keeps the one it had.
    if (m_doc->env.users)
        if (const auto record = m_doc->env.users->LoadUserRecord(m_doc->query.CardStart))
            m_doc->firstUser = *record;
    const int mode = m_doc->viewMode();
    // Rows a name of which the code page lacks: said once the days are written.
    const int codePage = platform::ansiCodePage();
    uint64_t rows = 0, rowsNotInCodePage = 0;
    QStringList filesNotInCodePage;
    for (const report::Day& d :
         report::dayWalk({dlg.fromYear, dlg.fromMonth, dlg.fromDay}, {dlg.toYear, dlg.toMonth, dlg.toDay})) {
        const QString name = report::dayTextName(mode, d);
        if (name.isEmpty())
            continue;  // a list without a day file of its own
        const QString dayFile =
            DataFolder::join(folder, QString::asprintf("%04d%02d%02d", d.year, d.month, d.day) + suffix);
        if (!platform::storefile::exists(dayFile))
            continue;
        // Set before the document changes, so that the restore covers this day on every way out.
        back.moved = true;
        m_doc->setPath(dayFile);
        m_doc->year = d.year;
        m_doc->month = d.month;
        m_doc->day = d.day;
        LoadDay();
        const QString text =
            report::dayText(mode, m_model->rowCount(), [this](int r, int c) { return m_model->cellText(r, c); });
        const QString out = DataFolder::join(m_env.decoder.dataFolder, name);
        QString error;
        uint64_t lost = 0;
        // A failed write ends the walk. Files written for earlier days stay, and the closing note
        // about the code page is not shown.
        if (!report::writeTextFile(out, text, codePage, &error, &lost)) {
            platform::MessageBox(QStringLiteral("%1 was not written: %2").arg(out, error), QString(),
                                 platform::MB_OK | platform::MB_ICONERROR);
            return;
        }
        // Counts all rows written, so that the closing note can set the affected rows against the
        // total.
        rows += uint64_t(m_model->rowCount());
        rowsNotInCodePage += lost;
        if (lost > 0)
            filesNotInCodePage << out;
    }
    if (rowsNotInCodePage > 0)
        report::tellRowsNotInCodePage(rowsNotInCodePage, rows, codePage, filesNotInCodePage);
}
