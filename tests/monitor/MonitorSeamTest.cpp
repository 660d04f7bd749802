// The client as the README's run command starts it: the composition root's subsystems, the
// stand-in server in model mode, and the stand-in's event writer putting a few events into
// today's day file; the event list shows them as they arrive.
#include "core/CClientApp.h"
#include "core/ui/CMainFrame.h"
#include "core/ui/ClientRunner.h"
#include "tests/common/ClientTestSupport.h"

#include "app/Subsystems.h"
#include "monitor/ui/CMsgView.h"

#include "core/CommandTable.h"

#include "platform/MessageService.h"
#include "platform/Registry.h"

#include <QElapsedTimer>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QProcess>

#include <gtest/gtest.h>

using namespace clienttest;

TEST(MonitorSeam, LiveEventsArriveInTodaysListAfterLogIn)
{
    Site site;
    Standin standin("model", demoSite());
    site.configure(standin.port());
    platform::ScriptedMessageService boxes;
    // An event already in today's file before the start, then the stand-in's demo events.
    QProcess writer;
    writer.start(QString::fromStdString(testsupport::python()),
                 {QString::fromStdString((testsupport::sourceDir() / "tests/peers/standin/events.py").string()),
                  "--folder", site.q(site.server()), "--demo-every", "0.3"});
    ASSERT_TRUE(writer.waitForStarted());

    ClientRunner runner(app::subsystems());
    ASSERT_TRUE(runner.start({"tandreviel", "tandreviel"}));
    ASSERT_EQ(1, runner.frame()->mdiArea()->subWindowList().size());
    auto* view = runner.frame()->mdiArea()->subWindowList().front()->findChild<CMsgView*>();
    ASSERT_NE(nullptr, view);
    EXPECT_EQ(10, view->list().columnCount());
    EXPECT_TRUE(view->timerActive());

    QElapsedTimer waited;
    waited.start();
    while (view->list().rowCount() < 3 && waited.elapsed() < 20000)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    writer.kill();
    writer.waitForFinished();
    EXPECT_GE(view->list().rowCount(), 3);
    EXPECT_FALSE(view->list().cellText(0, EventDecoder::Status).isEmpty());
    view->window()->grab().save(QString::fromStdString((testsupport::artifactsDir() / "monitor_demo.png").string()));
    runner.finish();
}

TEST(MonitorSeam, CurrentListAnswersTheFramesCommands)
{
    Site site;
    Standin standin("model", demoSite());
    site.configure(standin.port());
    platform::ScriptedMessageService boxes;
    ClientRunner runner(app::subsystems());
    ASSERT_TRUE(runner.start({"tandreviel", "tandreviel"}));
    CMainFrame* frame = runner.frame();
    ASSERT_EQ(1, frame->mdiArea()->subWindowList().size());
    frame->mdiArea()->setActiveSubWindow(frame->mdiArea()->subWindowList().front());
    EXPECT_NE(nullptr, CClientApp::instance()->services().get<ReportRowBuilders>());
    frame->updateCommands();
    // Today's event list: font, day stepping and printing on, the duty reload off.
    for (uint32_t id : {cmd::ListFont, cmd::PreviousDay, cmd::NextDay, cmd::Print, cmd::PrintPreview})
        EXPECT_TRUE(frame->action(id)->isEnabled()) << id;
    EXPECT_FALSE(frame->action(cmd::ReloadDaily)->isEnabled());
    EXPECT_FALSE(frame->commandEnabled(cmd::ParkingHour));
    // Without a list the list's commands are off.
    frame->mdiArea()->closeAllSubWindows();
    QApplication::processEvents();
    frame->updateCommands();
    for (uint32_t id : {cmd::ListFont, cmd::PreviousDay, cmd::Print})
        EXPECT_FALSE(frame->action(id)->isEnabled()) << id;
    runner.finish();
}
