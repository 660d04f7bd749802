// Every command of the client within the operator's reach: each id the command table, the
// subsystems' windows and hooks and the lists' command providers know stands in a menu of the
// menu bar, the tool bar, the tray menu or as an accelerator of the running client, and is
// enabled there in the situation it belongs to (an administrator logged in, the server link in
// SQL mode; today's list, a daily report or a floor plan current, the plan's scan waiting after
// its editor; nobody logged in for Exit).
// The places, command by command, are written to the artifacts folder.
#include "core/CClientApp.h"
#include "core/CommandTable.h"
#include "core/Subsystem.h"
#include "core/contracts/ViewCommandHooks.h"
#include "core/ui/CMainFrame.h"
#include "core/ui/ClientRunner.h"
#include "tests/common/ClientTestSupport.h"
#include "tests/common/MenuActions.h"

#include "app/Subsystems.h"
#include "monitor/plan/ui/CClientView.h"
#include "monitor/ui/CMsgView.h"

#include "platform/MessageService.h"
#include "platform/gui/Choosers.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QToolBar>

#include <fstream>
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
    {cmd::PopIOScan, "offered greyed: a plan's scan starts again by itself when its editor closes, so no stopped "
                     "scan is left for it to start"},
};

void settle()
{
    for (int i = 0; i < 5; ++i) {
        QApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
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
    std::filesystem::create_directories(site.data());
    const auto plan = testsupport::run(
        {testsupport::python(), (testsupport::sourceDir() / "scripts/demo-plan.py").string(), site.data().string()});
    ASSERT_EQ(plan.exitCode, 0) << plan.err;
    ClientRunner runner(app::subsystems());
    runner.setLoginPrompt([&](CMainFrame&) {
        return answerLogIn && runner.app().operators().LoginByName("tandreviel", "tandreviel");
    });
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
    app.SqlDatabaseMode = 1;
    look();
    app.SqlDatabaseMode = 0;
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
    onNextModal([](QWidget* editor) { QMetaObject::invokeMethod(editor, "reject", Qt::QueuedConnection); });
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
            EXPECT_TRUE(enabled.count(id)) << "command " << id << " (" << where.join("; ").toStdString()
                                           << ") is never enabled";
        }
    }
    for (const auto& [id, why] : kNeverEnabled) {
        EXPECT_FALSE(enabled.count(id)) << id << ": " << why;
    }
    runner.finish();
}

namespace {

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
