// A subsystem of the test's own plugged in through the seam: its steps run where start-up
// calls them, its document kind shows today's events, and the worker runs its job.
#include "core/CClientApp.h"
#include "core/ui/CMainFrame.h"
#include "core/ui/ClientRunner.h"
#include "tests/common/ClientTestSupport.h"
#include "tests/core/client/FakeSubsystem.h"

#include "platform/Clock.h"
#include "platform/MessageService.h"
#include "platform/Registry.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>

#include <atomic>

using namespace clienttest;

namespace {

struct Cards : WorkerCardJobs {
    // Atomic because the worker raises it while the test's own thread polls it.
    std::atomic<int> exports{0};
    bool importFile(const QString&, const QByteArray&) override { return false; }
    bool exportUsers(const QString&) override
    {
        ++exports;
        return true;
    }
};

}  // namespace

TEST(Seam, SubsystemStepsRunInStartUpOrderAndTheWorkerRunsItsJob)
{
    Site site;
    Standin standin("model", demoSite());
    site.configure(standin.port());
    platform::ScriptedMessageService boxes;
    platform::ManualClock clock;
    clock.set({2026, 3, 2, 10, 0, 0, 0});
    // The user-card export of 10:00 is the job the worker runs for the subsystem.
    platform::WriteProfileInt("Settings", "CARD_CHK_AUTOEXPORT", 1);
    // The time is in minutes after midnight: 600 / 60 = 10:00, the hour the manual clock shows, so
    // the export is due as soon as the worker looks.
    platform::WriteProfileInt("Settings", "CARD_TIME_AUTOEXPORT1", 600);

    auto cards = std::make_shared<Cards>();
    auto fake = std::make_unique<FakeSubsystem>();
    // The lambda and the hooks share ownership of cards, so the object outlives whichever side
    // lets go first and the test can still read the counter.
    fake->jobs = [cards](TransWorker::Hooks& h) { h.cards = cards; };
    QString shownPath;
    // shownPath is captured by reference; it is declared before the runner and so is still there
    // while the runner is torn down.
    fake->documents.eventList = [&shownPath](CClientApp&, const QString& path, int) {
        shownPath = path;
        return new QLabel(QStringLiteral("events"));
    };
    SubsystemList list;
    // The fake leaves the test's hands here, so its hooks have to be filled in before this line.
    list.push_back(std::move(fake));
    ClientRunner runner(std::move(list));
    ASSERT_TRUE(runner.start({"tandreviel", "tandreviel"}));

    std::vector<QString> steps;
    // Entries about releases, exit, language and the floor plan are dropped, which leaves the
    // start-up steps proper.
    for (const QString& t : runner.app().trace())
        if (!t.startsWith("release:") && !t.startsWith("exit") && !t.startsWith("language") && !t.startsWith("floor"))
            steps.push_back(t);
    // The whole list is compared, so a step that is missing, added or moved fails. The fake's own
    // steps show where the seam calls in: stores after the server information, data after the
    // storage files, popup after the window is shown.
    const std::vector<QString> want = {
        "locale",       "framework",   "network",       "single-copy",     "reader-library", "data-folder",
        "file-defaults", "wait:100", "current-folder", "app-settings", "area-table",    "server-address", "link",
        "server-info",  "fake:stores", "data-files",    "storage:files",   "fake:data",      "subsystem-data",
        "templates",    "main-frame",  "command-line",  "event-file",      "show",           "fake:popup",
        "popup-table",  "confirm-settings", "ready"};
    EXPECT_EQ(steps, want);

    // Today's events open in the subsystem's own document.
    EXPECT_EQ(shownPath, runner.app().todayEventFile());
    ASSERT_EQ(runner.frame()->mdiArea()->subWindowList().size(), 1);
    EXPECT_NE(runner.frame()->mdiArea()->subWindowList().front()->findChild<QLabel*>(), nullptr);

    (void)clienttest::pumpUntil([&] { return cards->exports.load() != 0; }, 10000);
    // The wait's result is ignored because this line judges it: a timeout leaves 0, and a job run
    // twice by now would give 2.
    EXPECT_EQ(cards->exports.load(), 1);
    runner.finish();
}
