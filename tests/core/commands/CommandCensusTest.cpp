// Every command of the client within the operator's reach: each id the command table, the
// subsystems' windows and hooks and the lists' command providers know stands in a menu of the
// menu bar, the tool bar, the tray menu or as an accelerator of the running client, and is
// enabled there in the situation it belongs to (an administrator logged in, the server link in
// SQL mode; today's list, a daily report or a floor plan current, the plan's scan waiting after
// its editor; nobody logged in for Exit).
// The places, command by command, are written to the artifacts folder. Then every main-menu
// command, triggered, in File System Mode and in SQL mode: what each showed.
#include "core/CClientApp.h"
#include "core/CommandTable.h"
#include "core/CoreState.h"
#include "core/OdbcSession.h"
#include "core/Subsystem.h"
#include "core/contracts/ViewCommandHooks.h"
#include "core/ui/CMainFrame.h"
#include "core/ui/ClientRunner.h"
#include "tests/common/ClientTestSupport.h"
#include "tests/common/MariaDbPeer.h"
#include "tests/common/MenuActions.h"
#include "tests/common/SqlClient.h"
#include "tests/common/SqlTestDatabase.h"

#include "app/Subsystems.h"
#include "monitor/plan/ui/CClientView.h"
#include "monitor/ui/CMsgView.h"
#include "users/UserRecord.h"
#include "users/UserStore.h"

#include "platform/Launcher.h"
#include "platform/MessageService.h"
#include "platform/gui/Choosers.h"
#include "tests/monitor/ScriptedPrint.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QDateTime>
#include <QDialog>
#include <QElapsedTimer>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QMenuBar>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>

#include <algorithm>
#include <fstream>
#include <functional>
#include <map>
#include <set>

using namespace clienttest;

namespace {

// Commands that stand in no menu, tool bar, tray menu or accelerator, with the way the
// operator reaches them instead.
const std::map<uint32_t, const char*> kReachedOtherwise = {};

// Commands offered but never enabled, with the reason.
const std::map<uint32_t, const char*> kNeverEnabled = {
    {cmd::ParkingHour, "offered greyed: no operator sets parking hours from the client"},
    {cmd::PopIOScan,
     "offered greyed: a plan's scan starts again by itself when its editor closes, so no stopped "
     "scan is left for it to start"},
    {cmd::ClearAllIOs,
     "offered greyed: the plan's view keeps it off, so that one answer never deletes every symbol of "
     "a plan; the editor deletes them one by one"},
};

void settle()
{
    for (int i = 0; i < 5; ++i) {
        QApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// The demo's floor plan in the site's data folder, as the demo writes it. A failure is fatal to the
// caller.
void writeDemoPlan(const Site& site)
{
    std::filesystem::create_directories(site.data());
    const auto plan = testsupport::run(
        {testsupport::python(), (testsupport::sourceDir() / "scripts/demo-plan.py").string(), site.data().string()});
    ASSERT_EQ(plan.exitCode, 0) << plan.err;
}

uint32_t commandOf(const QAction* a)
{
    bool ok = false;
    const uint32_t id = a->objectName().toUInt(&ok);
    return ok ? id : 0;
}

}  // namespace

TEST(CommandCensus, EveryCommandIsWithinTheOperatorsReach)
{
    Site site;
    Standin standin("model", demoSite());
    site.configure(standin.port());
    platform::ScriptedMessageService boxes;
    bool answerLogIn = false;
    ASSERT_NO_FATAL_FAILURE(writeDemoPlan(site));
    ClientRunner runner(app::subsystems());
    runner.setLoginPrompt(
        [&](CMainFrame&) { return answerLogIn && runner.app().operators().LoginByName("tandreviel", "tandreviel"); });
    ASSERT_TRUE(runner.start({"tandreviel", "tandreviel"}));
    CMainFrame& frame = *runner.frame();
    CClientApp& app = runner.app();
    settle();

    // The commands the client knows.
    std::set<uint32_t> known;
    for (const cmd::Command& c : cmd::table())
        known.insert(c.id);
    for (uint32_t id : cmd::childCommands())
        known.insert(id);
    std::vector<WindowEntry> entries;
    CommandHooks hooks;
    for (const auto& sub : app.subsystems()) {
        sub->windows(app, entries);
        sub->commandHooks(app, hooks);
    }
    for (const WindowEntry& e : entries)
        known.insert(e.command);
    for (const auto& [id, step] : hooks.steps)
        known.insert(id);
    for (ViewCommandProvider* p : app.services().all<ViewCommandProvider>())
        for (uint32_t id : p->commands())
            known.insert(id);

    // Where each is offered: menus and tool bar, the tray menu, the accelerators.
    std::map<uint32_t, QStringList> places;
    std::map<uint32_t, QList<QAction*>> actions;
    auto offer = [&](QAction* a, const QString& where) {
        if (const uint32_t id = commandOf(a)) {
            places[id] << where;
            actions[id] << a;
        }
    };
    std::set<QAction*> inMenus;
    for (const testsupport::OfferedEntry& e : testsupport::offeredEntries(&frame)) {
        offer(e.action, e.where);
        inMenus.insert(e.action);
    }
    ASSERT_NE(frame.trayMenu(), nullptr);
    for (QAction* a : frame.trayMenu()->actions())
        if (!a->isSeparator())
            offer(a, "tray menu > " + testsupport::shownText(a->text()));
    for (QAction* a : inMenus)
        for (const QKeySequence& k : a->shortcuts())
            offer(a, "accelerator " + k.toString());

    // The situations, each with what the operator does to get there.
    std::set<uint32_t> enabled;
    auto look = [&] {
        frame.updateCommands();
        for (const auto& [id, list] : actions)
            for (QAction* a : list)
                if (a->isEnabled())
                    enabled.insert(id);
    };
    auto activate = [&](auto isKind) {
        for (QMdiSubWindow* sub : frame.mdiArea()->subWindowList())
            if (isKind(sub)) {
                frame.mdiArea()->setActiveSubWindow(sub);
                settle();
                return true;
            }
        return false;
    };
    auto isList = [](QMdiSubWindow* sub) { return sub->findChild<CMsgView*>() != nullptr; };
    auto isPlan = [](QMdiSubWindow* sub) { return qobject_cast<CClientView*>(sub->widget()) != nullptr; };
    // An administrator with today's list current.
    ASSERT_TRUE(activate(isList));
    look();
    // The server link in SQL mode.
    coreState(app).modes.SqlDatabaseMode = 1;
    look();
    coreState(app).modes.SqlDatabaseMode = 0;
    // A daily report current.
    testsupport::writeFile(site.server() / "20260302.dut", std::string(48, '\0'));
    {
        platform::ScriptedChooserService chooser;
        chooser.answer(site.q(site.server() / "20260302.dut"));
        ASSERT_TRUE(testsupport::chooseMenu(&frame, {"Report", "Daily Report"}));
        settle();
    }
    look();
    // The demo plan current, scanning; then after its editor has closed (the scan waits).
    ASSERT_TRUE(activate(isPlan));
    look();
    // One symbol deleted and the editor left by OK: the plan has changed, so Save As is offered
    // (an editor left with nothing changed marks nothing).
    onNextModal([](QWidget* editor) {
        auto* list = editor->findChild<QListWidget*>("c2147");
        ASSERT_TRUE(list && list->count() > 0);
        list->setCurrentRow(0);
        editor->findChild<QPushButton*>("c1410")->click();
        editor->findChild<QPushButton*>("c1")->click();
    });
    ASSERT_TRUE(testsupport::chooseMenu(&frame, {"Monitor", "Graphic contents"}));
    settle();
    look();
    // Nobody logged in: a new log-in, cancelled.
    ASSERT_TRUE(testsupport::chooseMenu(&frame, {"File", "Login"}));
    settle();
    ASSERT_FALSE(app.operators().loggedIn());
    look();

    // The list for the closing note, and the checks.
    std::ofstream out(testsupport::artifactsDir() / "command-places.txt");
    for (uint32_t id : known) {
        const QStringList where = places[id];
        out << id << "\t" << (where.isEmpty() ? QString("-") : where.join("; ")).toStdString() << "\n";
        if (kReachedOtherwise.count(id))
            continue;
        EXPECT_FALSE(where.isEmpty()) << "command " << id << " is in no menu, tool bar, tray menu or accelerator";
        if (!where.isEmpty() && !kNeverEnabled.count(id)) {
            EXPECT_TRUE(enabled.count(id))
                << "command " << id << " (" << where.join("; ").toStdString() << ") is never enabled";
        }
    }
    for (const auto& [id, why] : kNeverEnabled) {
        EXPECT_FALSE(enabled.count(id)) << id << ": " << why;
    }
    runner.finish();
}

namespace {

// Every visible window of the client with its title: a window that comes, goes or is renamed
// is something the operator sees.
std::map<QWidget*, QString> shownWindows(CMainFrame& frame)
{
    std::map<QWidget*, QString> shown;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && !qobject_cast<QMenu*>(w))
            shown[w] = w->windowTitle();
    for (QMdiSubWindow* sub : frame.mdiArea()->subWindowList())
        shown[sub] = sub->windowTitle();
    return shown;
}

// Size and time of each file of the site's folders.
std::map<std::string, std::pair<uintmax_t, std::filesystem::file_time_type>> folderState(
    const std::vector<std::filesystem::path>& folders)
{
    std::map<std::string, std::pair<uintmax_t, std::filesystem::file_time_type>> state;
    for (const auto& folder : folders)
        for (const auto& e : std::filesystem::recursive_directory_iterator(folder))
            if (e.is_regular_file())
                state[e.path().string()] = {e.file_size(), e.last_write_time()};
    return state;
}

// As the menus and the tool bar stood when each window command came to describe itself.
const char* const kLayout = R"([&File]
  33004 &New Graphic <Ctrl+N>
  33014 &Open Graphic <Ctrl+O>
  57603 &Save
  57604 Save &As...
  --
  57607 &Print <Ctrl+P>
  57608 Print &Directly
  57609 Print pre&view
  --
  33008 Project File..
  33066 BackUp &Re..
  --
  33033 &Login
  33032 &Password
  33039 Access Level
  --
  57665 E&xit
[&Setup]
  33006 User Card
  33007 Time Zone
  33009 Holidays
  33010 Door Group
  33029 Door Name
  33011 Attendance
  33012 Anti-Pass Map
  33053 Salary Edit
  --
  33109 IO Name
  33091 Control Label
  --
  33013 Download
[&Monitor]
  33015 &Transactions... <Ctrl+T>
  33044 Multi-day &View <Ctrl+V>
  33065 &User Status <Ctrl+U>
  --
  33026 &Options
  33047 Pop Up Parameters
  33003 Graphic contents
  33104 POPIO Scan
  33046 Clear All Pps
  33055 Show Picture
  33093 &Guest Status
  33060 Reader Status
  --
  33016 &Font
  33027 &Previous
  33028 &Next
  33051 Reflash Daily Time and Attendance
  33059 System Parameter
  33061 Monitor Format
  33087 Import/Export Format of Card
  33096 Access Report
  33058 Time Attendance Export Format
  33030 Save To Text
  33034 Files to &Text
[&Report]
  33021 &Daily Report <Ctrl+D>
  33022 &Month Report <Ctrl+M>
  33023 &Sum Report <Ctrl+S>
  33090 &Insurance Report <Ctrl+I>
  33050 R&ecord Search <Ctrl+E>
  --
  33092 Report Title
  33097 Parking Hour
[S&erver]
  33105 Start Controller Polling
  33106 Pause Controller Polling
[&Help]
  57664 &About
[tool bar Standard] 33004 33014 | 33006 33007 33009 33010 33013 | 33015 33021 33022 | 33033 57664
)";

// The menu bar and the tool bar as the operator meets them: each menu's entries in their order
// with their ids, accelerators and separators, then the tool bar's buttons.
std::string frameLayout(CMainFrame& frame)
{
    std::string out;
    for (QAction* top : frame.menuBar()->actions()) {
        if (!top->menu())
            continue;
        out += "[" + top->text().toStdString() + "]\n";
        for (QAction* a : top->menu()->actions()) {
            if (a->isSeparator()) {
                out += "  --\n";
                continue;
            }
            out += "  " + a->objectName().toStdString() + " " + a->text().toStdString();
            for (const QKeySequence& k : a->shortcuts())
                out += " <" + k.toString().toStdString() + ">";
            out += "\n";
        }
    }
    for (QToolBar* bar : frame.findChildren<QToolBar*>(Qt::FindDirectChildrenOnly)) {
        out += "[tool bar " + bar->objectName().toStdString() + "]";
        for (QAction* a : bar->actions())
            out += " " + (a->isSeparator() ? std::string("|") : a->objectName().toStdString());
        out += "\n";
    }
    return out;
}

}  // namespace

// Each command of the menus, triggered as a click would in the situation it belongs to, shows the
// operator something: a dialog, a box, a chooser, a print, a window that comes, goes or changes,
// a word in the status bar, a tick on its entry, or a file (a table) written. Dialogs are closed
// as they come up (Escape's answer), boxes give their safe answer, choosers are cancelled. Exit is
// left out (it ends the program), and File > Login and Backup, which end the session's windows,
// come last.

namespace {

// The services that answer for the operator during the walk; made before the client starts.
struct WalkAnswers {
    platform::ScriptedMessageService boxes;
    platform::ScriptedChooserService chooser;
    platform::RecordingLauncher launcher;
    ScriptedPrint print;
};

// What the site holds, each file or table by name with what tells its content apart: a name that
// comes or changes is something the command wrote. With fresh false a reader may give what it
// read a moment ago.
using StoreState = std::map<std::string, std::string>;
using StoreReader = std::function<StoreState(bool fresh)>;

StoreState siteFiles(const Site& site)
{
    StoreState state;
    for (const auto& [path, sizeTime] : folderState({site.data(), site.server()}))
        state[path] = std::to_string(sizeTime.first) + "@" + std::to_string(sizeTime.second.time_since_epoch().count());
    return state;
}

// The walk of every main-menu command in the started client (today's list and the demo plan
// open); what each did goes to the artifacts file `effects`. With `shots`, each dialog is kept as
// a picture "<shots>-<command>.png" before it is closed, and the frame with its views as
// "<shots>-frame.png".
void walkEveryMenuCommand(ClientRunner& runner, WalkAnswers& answers, const Site& site, const StoreReader& stores,
                          const std::string& effects, const std::string& shots = {})
{
    platform::ScriptedMessageService& boxes = answers.boxes;
    platform::ScriptedChooserService& chooser = answers.chooser;
    platform::RecordingLauncher& launcher = answers.launcher;
    ScriptedPrint& print = answers.print;
    CMainFrame& frame = *runner.frame();
    CClientApp& app = runner.app();
    // A client in File System Mode meets the server link's commands by a turn in SQL mode; a client
    // in SQL mode is there all along.
    const bool sqlClient = app.modes().SqlDatabaseMode != 0;
    // Hands the queued events and deferred deletions their turn, then waits, bounded, for what the
    // next step needs.
    const auto pump = [] {
        QApplication::processEvents(QEventLoop::AllEvents);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    };
    const auto waitUntil = [&](const std::function<bool()>& ready) {
        pump();
        return ready() || clienttest::pumpUntil(ready, 10000);
    };
    const auto isToday = [](QMdiSubWindow* sub) {
        auto* v = sub->findChild<CMsgView*>();
        return v && v->document().viewMode() == 0;
    };
    const auto isReport = [](QMdiSubWindow* sub) {
        auto* v = sub->findChild<CMsgView*>();
        return v && v->document().viewMode() != 0;
    };
    const auto isPlan = [](QMdiSubWindow* sub) { return qobject_cast<CClientView*>(sub->widget()) != nullptr; };
    const auto shows = [&](auto isKind) {
        const auto subs = frame.mdiArea()->subWindowList();
        return std::any_of(subs.begin(), subs.end(), isKind);
    };
    // Today's list prints only once it holds rows (an empty one prints nothing), and on a loaded
    // machine they come in after its window.
    const auto isTodayWithRows = [&](QMdiSubWindow* sub) {
        return isToday(sub) && sub->findChild<CMsgView*>()->model()->rowCount() > 0;
    };
    ASSERT_TRUE(waitUntil([&] { return shows(isTodayWithRows) && shows(isPlan); }))
        << "today's list with its rows and the plan did not open within 10 s of the start";

    // A daily report open beside today's list and the demo plan.
    testsupport::writeFile(site.server() / "20260302.dut", std::string(48, '\0'));
    chooser.answer(site.q(site.server() / "20260302.dut"));
    ASSERT_TRUE(testsupport::chooseMenu(&frame, {"Report", "Daily Report"}));
    ASSERT_TRUE(waitUntil([&] { return shows(isReport); })) << "the daily report did not open within 10 s";
    const auto keep = [&](QWidget* w, const QString& name) {
        w->grab().save(QString::fromStdString((testsupport::artifactsDir() / (shots + "-")).string()) + name + ".png");
    };
    if (!shots.empty())
        keep(&frame, "frame");

    // Every dialog is closed as it comes up, its title kept.
    QStringList dialogs;
    uint32_t running = 0;
    bool planChanged = false;
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [&] {
        QWidget* w = QApplication::activeModalWidget();
        if (!w || !w->isVisible())
            return;
        dialogs << describeWindow(w).left(120);
        if (!shots.empty())
            keep(w, QString::number(running));
        // The plan's editor changes the plan once (a symbol deleted, then OK), as an operator
        // would before Save As: an editor left with nothing changed marks nothing.
        auto* symbols = w->findChild<QListWidget*>("c2147");
        auto* remove = w->findChild<QPushButton*>("c1410");
        if (symbols && remove && symbols->count() > 0 && !planChanged) {
            planChanged = true;
            symbols->setCurrentRow(0);
            remove->click();
            if (auto* ok = w->findChild<QPushButton*>("c1")) {
                ok->click();
                return;
            }
        }
        if (auto* d = qobject_cast<QDialog*>(w))
            d->reject();
        else
            w->close();
    });
    closer.start(20);

    const auto activate = [&](auto isKind) {
        for (QMdiSubWindow* sub : frame.mdiArea()->subWindowList())
            if (isKind(sub)) {
                frame.mdiArea()->setActiveSubWindow(sub);
                return waitUntil([&] { return frame.mdiArea()->activeSubWindow() == sub; });
            }
        return false;
    };

    // The entries in menu order, one per command; Exit left out, the two that end the session's
    // windows moved to the end.
    QList<testsupport::OfferedEntry> entries, last;
    std::set<uint32_t> seen;
    for (const testsupport::OfferedEntry& e : testsupport::offeredEntries(&frame)) {
        const uint32_t id = commandOf(e.action);
        if (!id || !e.where.contains(" > ") || e.where.startsWith("tool bar") || !seen.insert(id).second)
            continue;
        if (id == cmd::Exit)
            continue;
        (id == cmd::Login || id == cmd::Backup ? last : entries) << e;
    }

    // The situations a command may belong to, tried in this order.
    std::vector<std::pair<QString, std::function<bool()>>> situations = {
        {"today's list", [&] { return activate(isToday); }},
        {"a report", [&] { return activate(isReport); }},
        {"the plan", [&] { return activate(isPlan); }},
    };
    if (!sqlClient)
        situations.push_back({"the server link in SQL mode", [&] {
                                  coreState(app).modes.SqlDatabaseMode = 1;
                                  return activate(isToday);
                              }});
    const auto leaveSqlTurn = [&] {
        if (!sqlClient)
            coreState(app).modes.SqlDatabaseMode = 0;
    };

    std::ofstream out(testsupport::artifactsDir() / effects);
    QStringList silent;
    // Runs the entry where it is enabled; false when it is enabled nowhere (yet).
    const auto run = [&](const testsupport::OfferedEntry& e, bool lastTry) {
        const uint32_t id = commandOf(e.action);
        QString situation;
        for (const auto& [name, enter] : situations) {
            const bool entered = enter();
            frame.updateCommands();
            if (entered && e.action->isEnabled()) {
                situation = name;
                break;
            }
            leaveSqlTurn();
        }
        if (situation.isEmpty()) {
            if (lastTry) {
                out << id << "\t" << e.where.toStdString() << "\tgreyed\n";
                if (!kNeverEnabled.count(id))
                    ADD_FAILURE() << e.where.toStdString() << " is enabled in none of the situations";
            }
            return false;
        }
        running = id;
        frame.statusBar()->clearMessage();
        const auto windowsBefore = shownWindows(frame);
        const StoreState storesBefore = stores(true);
        const size_t boxesBefore = boxes.boxes().size(), chosenBefore = chooser.requests().size(),
                     launchedBefore = launcher.requests().size();
        const int printsBefore = print.asked + print.directs;
        const qsizetype dialogsBefore = dialogs.size();
        const bool checkedBefore = e.action->isChecked();

        e.action->trigger();
        // What the operator has seen so far; the walk waits until the command has shown something,
        // bounded, so that a loaded machine does not turn a slow command into a silent one.
        const auto seen = [&] {
            QStringList did;
            for (qsizetype i = dialogsBefore; i < dialogs.size(); ++i)
                did << "dialog " + dialogs[i];
            const auto boxesNow = boxes.boxes();
            for (size_t i = boxesBefore; i < boxesNow.size(); ++i)
                did << "box \"" + boxesNow[i].text.left(160) + "\"";
            if (chooser.requests().size() > chosenBefore)
                did << "chooser \"" + chooser.requests().back().caption + "\"";
            if (launcher.requests().size() > launchedBefore)
                did << "opened " + launcher.requests().back().target;
            if (print.asked + print.directs > printsBefore)
                did << "print";
            if (!frame.statusBar()->currentMessage().isEmpty())
                did << "status bar \"" + frame.statusBar()->currentMessage() + "\"";
            if (e.action->isChecked() != checkedBefore)
                did << QString(e.action->isChecked() ? "ticked" : "unticked");
            const auto windowsNow = shownWindows(frame);
            for (const auto& [w, title] : windowsNow)
                if (!windowsBefore.count(w))
                    did << "window \"" + title + "\" shown";
                else if (windowsBefore.at(w) != title)
                    did << "window \"" + windowsBefore.at(w) + "\" now \"" + title + "\"";
            for (const auto& [w, title] : windowsBefore)
                if (!windowsNow.count(w))
                    did << "window \"" + title + "\" closed";
            for (const auto& [name, state] : stores(false))
                if (!storesBefore.count(name) || storesBefore.at(name) != state)
                    did << "wrote " + QString::fromStdString(std::filesystem::path(name).filename().string());
            return did;
        };
        QStringList did;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        (void)clienttest::pumpUntil(
            [&] {
                QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
                did = seen();
                return !did.isEmpty();
            },
            10000);
        leaveSqlTurn();

        out << id << "\t" << e.where.toStdString() << "\t" << situation.toStdString() << "\t"
            << (did.isEmpty() ? QString("NOTHING") : did.join("; ")).toStdString() << "\n";
        out.flush();
        if (did.isEmpty())
            silent << e.where;

        if (!shots.empty()) {
            int n = 0;
            for (const auto& [w, title] : shownWindows(frame))
                if (!windowsBefore.count(w))
                    keep(w, QStringLiteral("%1-window%2").arg(id).arg(++n));
        }
        // Windows the command opened beside the frame are closed again.
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w != &frame && w->isVisible() && !windowsBefore.count(w) && !qobject_cast<QMenu*>(w))
                w->close();
        pump();
        return true;
    };
    // A command enabled only after another has run (Save As once the plan has changed) is
    // tried again after the others.
    QList<testsupport::OfferedEntry> later;
    for (const testsupport::OfferedEntry& e : entries)
        if (!run(e, false))
            later << e;
    for (const testsupport::OfferedEntry& e : later + last)
        run(e, true);
    closer.stop();
    EXPECT_TRUE(silent.isEmpty()) << "commands that show nothing: " << silent.join(", ").toStdString();
}

}  // namespace

// In File System Mode, on the stand-in's small site and the demo plan; what each command did goes
// to command-effects.txt.
TEST(CommandCensus, EveryMenuCommandShowsWhatItDid)
{
    Site site;
    Standin standin("model", demoSite());
    site.configure(standin.port());
    WalkAnswers answers;
    ASSERT_NO_FATAL_FAILURE(writeDemoPlan(site));
    ClientRunner runner(app::subsystems());
    runner.setLoginPrompt([](CMainFrame&) { return false; });
    ASSERT_TRUE(runner.start({"tandreviel", "tandreviel"}));
    walkEveryMenuCommand(
        runner, answers, site, [&](bool) { return siteFiles(site); }, "command-effects.txt");
    runner.finish();
}

namespace {

// The tables of a database with their checksums, read through a session of the test's own (on
// the window thread, between the client's turns); read again at most every quarter second unless
// fresh.
class TableSums {
public:
    explicit TableSums(const std::string& db) { testsupport::SqlTestDatabase::connect(m_s, db); }
    StoreState read(bool fresh)
    {
        if (fresh || !m_since.isValid() || m_since.elapsed() >= 250) {
            m_last = sums();
            m_since.start();
        }
        return m_last;
    }

private:
    StoreState sums()
    {
        QStringList tables;
        SqlStatement list(m_s, QStringLiteral("SHOW TABLES"));
        if (list.quiet().execute())
            while (list.next())
                tables << list.text(0).value_or(QString());
        StoreState out;
        if (tables.isEmpty())
            return out;
        SqlStatement sum(m_s, "CHECKSUM TABLE `" + tables.join("`, `") + "`");
        if (sum.quiet().execute())
            while (sum.next())
                out["table `" + sum.text(0).value_or(QString()).section('.', -1).toStdString() + "`"] =
                    sum.text(1).value_or(QString()).toStdString();
        return out;
    }
    OdbcSession m_s;
    QElapsedTimer m_since;
    StoreState m_last;
};

}  // namespace

// In SQL mode on a database of the private MariaDB server that holds the demo's card holders and
// events of today, with the demo's own site on the stand-in and the demo plan: every command the
// File System Mode walk meets, met again where the stores are tables. What each did goes to
// command-effects-sql.txt, each dialog's picture to sql-census-<command>.png.
TEST(CommandCensus, EveryMenuCommandShowsWhatItDidInSqlMode)
{
    const testsupport::MariaDbPeer& peer = testsupport::MariaDbPeer::get();
    const testsupport::OwnDatabaseName db("census");
    peer.query("CREATE DATABASE `" + db.name + "`");
    peer.query(testsupport::readFile(testsupport::sourceDir() / "core/Eventlog.sql"), db.name);
    // Today's events of the demo's doors, the last a moment ago.
    const QDateTime now = QDateTime::currentDateTime();
    const QDateTime from = std::max(now.addSecs(-600), QDateTime(now.date(), QTime(0, 0)));
    const char* const kinds[] = {
        R"("code": 11, "node": 1, "data": {"11": 0, "12": 1, "15": 192, "17": 0, "18": 1, "19": 1})",
        R"("code": 11, "node": 2, "data": {"10": 1, "11": 0, "12": 2, "15": 128, "17": 0, "18": 2, "19": 2})",
        R"("code": 3, "node": 1, "data": {"17": 18, "18": 52, "19": 1})",
        R"("code": 16, "node": 2, "data": {"19": 2})",
        R"("code": 24, "node": 4)",
    };
    // And one of the day before, for Previous.
    std::string records = "[{" + std::string(kinds[0]) + R"(, "time": ")" +
                          now.date().addDays(-1).toString("yyyy-MM-dd").toStdString() + " 12:00:00\"}";
    for (size_t i = 0; i < std::size(kinds); ++i)
        records += ", {" + std::string(kinds[i]) + R"(, "time": ")" +
                   std::min(now, from.addSecs(qint64(i) * 60)).toString("yyyy-MM-dd HH:mm:ss").toStdString() + "\"}";
    const auto events = testsupport::run(
        {testsupport::python(), (testsupport::sourceDir() / "tests/peers/standin/events.py").string(), "--command",
         R"({"op": "insert", "records": )" + records + "]}", "--socket", peer.socket, "--database", db.name});
    ASSERT_EQ(events.exitCode, 0) << events.err;

    Site site;
    Standin standin("model", testsupport::readFile(testsupport::sourceDir() / "tests/peers/standin/demo-site.json"));
    site.configure(standin.port());
    WalkAnswers answers;
    ASSERT_NO_FATAL_FAILURE(writeDemoPlan(site));
    // The demo's card holders, as its seeding script writes them to a users file.
    testsupport::TempDir seeded;
    const auto seed =
        testsupport::run({testsupport::python(), (testsupport::sourceDir() / "scripts/seed-demo-users.py").string(),
                          seeded.path().string()});
    ASSERT_EQ(seed.exitCode, 0) << seed.err;

    SqlClient runner(db.name);
    runner.setLoginPrompt([](CMainFrame&) { return false; });
    FinishAtEnd finish{runner};
    ASSERT_TRUE(runner.start({"tandreviel", "tandreviel"})) << answers.boxes.lastText().toStdString();
    finish.started = true;
    ASSERT_NE(runner.app().modes().SqlDatabaseMode, 0);
    ASSERT_TRUE(runner.app().operators().loggedIn());
    {
        const std::string users = testsupport::readFile(seeded / "Default.usr");
        UserStore store = UserStore::forApp(runner.app());
        for (int address = 0; address < 6; ++address) {
            UserRecord r(reinterpret_cast<const uint8_t*>(users.data()) + size_t(address) * UserRecord::kSize);
            ASSERT_TRUE(store.SaveUserRecord(address, r)) << address;
        }
    }
    ASSERT_EQ(peer.query("SELECT COUNT(*) FROM `Tbl_users_profile`", db.name), "6");

    TableSums tables(db.name);
    walkEveryMenuCommand(
        runner, answers, site,
        [&](bool fresh) {
            StoreState state = siteFiles(site);
            state.merge(tables.read(fresh));
            return state;
        },
        "command-effects-sql.txt", "sql-census");
}

TEST(CommandCensus, MenusAndToolBarKeepTheirLayout)
{
    Site site;
    Standin standin("model", demoSite());
    site.configure(standin.port());
    ClientRunner runner(app::subsystems());
    ASSERT_TRUE(runner.start({"tandreviel", "tandreviel"}));
    FinishAtEnd finish{runner, true};
    settle();
    const std::string layout = frameLayout(*runner.frame());
    std::ofstream(testsupport::artifactsDir() / "frame-layout.txt") << layout;
    EXPECT_EQ(layout, kLayout);
}
