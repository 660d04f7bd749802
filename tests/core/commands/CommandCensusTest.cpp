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
