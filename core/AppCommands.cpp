/*
 * Turns command ids into document windows: floor plans, and event lists told apart by a mode
 * number from 0 to 7. run() picks a handler, which settles a path from the stored day, the file
 * chooser or a folder, and in most cases brings forward a window that already fits before asking
 * m_docs for a new one. The event list handlers also leave their mode in the shared core state
 * before they touch that window. m_steps holds callbacks by command id for the parts done
 * elsewhere, such as the filter dialog.
 */
#include "core/AppCommands.h"
#include "core/CoreState.h"

#include "core/CClientApp.h"
#include "core/CommandTable.h"
#include "core/DataFolder.h"
#include "core/SettingsKeys.h"

#include "platform/Log.h"

#include <QDir>
#include <QFileInfo>

AppCommands::AppCommands(CClientApp& app, DocumentWindows& docs, AskFile askFile)
    : m_app(app), m_docs(docs), m_ask(std::move(askFile))
{}

// Answers without running anything. The list has to stay in step with the switch in run(), so a
// new command goes into both.
bool AppCommands::handles(uint32_t id)
{
    switch (id) {
    case cmd::NewGraphic:
    case cmd::OpenGraphic:
    case cmd::Transactions:
    case cmd::DailyReport:
    case cmd::MonthReport:
    case cmd::SumReport:
    case cmd::MultiDayView:
    case cmd::RecordSearch:
    case cmd::UserStatus:
    case cmd::InsuranceReport: return true;
    default: return false;
    }
}

// True means the id was recognised, not that a window opened: a command whose dialog was cancelled
// returns true as well.
bool AppCommands::run(uint32_t id)
{
    switch (id) {
    case cmd::NewGraphic: OnNewGraphic(); return true;
    case cmd::OpenGraphic: OnOpenGraphic(); return true;
    case cmd::Transactions: OnTransactions(); return true;
    case cmd::DailyReport: OnDailyReport(); return true;
    case cmd::MonthReport: OnMonthReport(); return true;
    case cmd::SumReport: OnSumReport(); return true;
    case cmd::MultiDayView: OnMultiDayView(); return true;
    case cmd::RecordSearch: OnRecordSearch(); return true;
    case cmd::UserStatus: OnUserStatus(); return true;
    case cmd::InsuranceReport: OnInsuranceReport(); return true;
    default: return false;
    }
}

// Turns a "description|pattern|...||" filter into the ";;" form of Qt's file dialogs:
// "Logs|*.a;*.b||" becomes "Logs (*.a *.b)". Whatever follows the first "||" is dropped. ask()
// passes its filter on in the unconverted form.
QString AppCommands::chooserFilter(const QString& filter)
{
    QString text = filter;
    if (const int end = text.indexOf(QStringLiteral("||")); end >= 0)
        text = text.left(end);
    const QStringList parts = text.split(QLatin1Char('|'));
    QStringList entries;
    for (int i = 0; i < parts.size(); i += 2) {
        const QString desc = parts[i].trimmed();
        const QString pattern = i + 1 < parts.size() ? parts[i + 1].trimmed() : QString();
        if (desc.isEmpty())
            continue;
        // A description that already has a parenthesis is taken to name its pattern, so "Message
        // Records(*.msg)||" comes out as "Message Records(*.msg)".
        if (desc.contains(QLatin1Char('(')) || pattern.isEmpty())
            entries << desc;
        else
            entries << QStringLiteral("%1 (%2)").arg(desc,
                                                     QString(pattern).replace(QLatin1Char(';'), QLatin1Char(' ')));
    }
    return entries.join(QStringLiteral(";;"));
}

// Canonical paths see through links but are empty for a file that does not exist; then the cleaned
// absolute paths are compared as text, so "/a/../b.msg" still equals "/b.msg".
bool AppCommands::sameDocument(const QString& a, const QString& b)
{
    const QString ca = QFileInfo(a).canonicalFilePath();
    const QString cb = QFileInfo(b).canonicalFilePath();
    if (!ca.isEmpty() && !cb.isEmpty())
        return ca == cb;
    return QDir::cleanPath(QFileInfo(a).absoluteFilePath()) == QDir::cleanPath(QFileInfo(b).absoluteFilePath());
}

QString AppCommands::storedDayFile()
{
    return DataFolder::eventFile(settings::kYearStr.getOr(settings::kCommandYearDefault), settings::kMonthStr.get(),
                                 settings::kDayStr.get());
}

// Gives no value when there is no chooser, when it is cancelled or when the name is empty, so
// callers have one case to test. With ext "msg", "day1" comes back as "day1.msg", while "day1.txt"
// and an existing folder stay as they are.
std::optional<QString> AppCommands::ask(const QString& ext, const QString& filter, const QString& folder)
{
    if (!m_ask)
        return std::nullopt;
    auto chosen = m_ask({ext, QStringLiteral("*.") + ext, filter, folder});
    if (!chosen || chosen->isEmpty())
        return std::nullopt;
    // A name typed without an extension gets the command's own.
    if (QFileInfo(*chosen).suffix().isEmpty() && !QFileInfo(*chosen).isDir())
        *chosen += QLatin1Char('.') + ext;
    return chosen;
}

// Activates the first event list of this mode. A null path accepts any document of the mode;
// otherwise the path must match too.
bool AppCommands::activateEvent(int mode, const QString* path)
{
    const auto docs = m_docs.documents();
    for (size_t i = 0; i < docs.size(); ++i) {
        const auto& d = docs[i];
        if (d.kind != DocumentWindows::Kind::EventList || d.mode != mode)
            continue;
        if (path && !sameDocument(d.path, *path))
            continue;
        m_docs.activate(i);
        return true;
    }
    return false;
}

void AppCommands::openOrActivate(int mode, const QString& path)
{
    if (!activateEvent(mode, &path))
        m_docs.openEvent(path, mode);
}

void AppCommands::OnNewGraphic() { m_docs.openPlan(QString()); }

void AppCommands::OnOpenGraphic()
{
    const auto path = ask(QStringLiteral("pic"), QStringLiteral("Floor plane layout(*.pic)||)"), m_app.dataFolder());
    if (!path)
        return;
    const auto docs = m_docs.documents();
    for (size_t i = 0; i < docs.size(); ++i)
        if (docs[i].kind == DocumentWindows::Kind::FloorPlan && sameDocument(docs[i].path, *path)) {
            m_docs.activate(i);
            return;
        }
    m_docs.openPlan(*path);
}

// With the SQL database the path comes from the stored day and no file is asked for; without it
// the user chooses a .msg file, and cancelling ends the command with the requested mode already
// changed.
void AppCommands::dayFileCommand(int mode, bool filterDialog)
{
    coreState(m_app).requestedViewMode = mode;
    QString path;
    if (m_app.modes().SqlDatabaseMode) {
        // The filter dialog stores the day it was left on; a cancelled dialog leaves the
        // stored day, which is opened all the same.
        if (filterDialog)
            if (const auto step = m_steps.find(cmd::Transactions); step != m_steps.end())
                step->second();
        // Read only after the filter step, which may have changed the stored day.
        path = storedDayFile();
    } else {
        const auto chosen =
            ask(QStringLiteral("msg"), QStringLiteral("Message Records(*.msg)||"), DataFolder::serverFolder());
        if (!chosen)
            return;
        path = *chosen;
    }
    openOrActivate(mode, path);
}

void AppCommands::OnTransactions() { dayFileCommand(0, true); }
void AppCommands::OnUserStatus() { dayFileCommand(6, false); }

void AppCommands::OnDailyReport()
{
    coreState(m_app).requestedViewMode = 1;
    // The monthly, summary and insurance reports close first, whatever the dialog's answer.
    const auto docs = m_docs.documents();
    // Runs from the last index down because close() takes positions: closing 1 before 2 could
    // shift the old 2 to 1. Testing before the decrement also ends the unsigned count at 0 and
    // skips an empty list.
    for (size_t i = docs.size(); i-- > 0;)
        if (docs[i].kind == DocumentWindows::Kind::EventList &&
            (docs[i].mode == 2 || docs[i].mode == 3 || docs[i].mode == 7))
            m_docs.close(i);
    const auto path = ask(QStringLiteral("dut"), QStringLiteral("OnDuty Records(*.dut)||"), DataFolder::serverFolder());
    if (!path)
        return;
    openOrActivate(1, *path);
}

void AppCommands::OnMonthReport()
{
    coreState(m_app).requestedViewMode = 2;
    if (const auto step = m_steps.find(cmd::MonthReport); step != m_steps.end())
        step->second();
    else
        platform::logLine("commands", QStringLiteral("the month report is not part of this build yet"));
}

// Looks for an open window by mode alone, so one opened on another folder is brought forward as it
// is; the folder counts only when a new window opens.
void AppCommands::folderReport(int mode, const QString& folder, bool changeDirectory)
{
    // Changes the directory of the whole process, even when a window is only activated, so
    // relative paths resolve differently afterwards.
    if (changeDirectory)
        QDir::setCurrent(folder);
    coreState(m_app).requestedViewMode = mode;
    if (!activateEvent(mode, nullptr))
        m_docs.openEvent(folder, mode);
}

void AppCommands::OnSumReport() { folderReport(3, DataFolder::fromStored(DataFolder::serverFolder()), true); }
void AppCommands::OnMultiDayView() { folderReport(4, DataFolder::fromStored(DataFolder::serverFolder()), false); }
void AppCommands::OnRecordSearch() { folderReport(5, DataFolder::fromStored(DataFolder::serverFolder()), true); }
void AppCommands::OnInsuranceReport() { folderReport(7, m_app.dataFolder(), true); }
