// The whole client in SQL mode, connected to a database of the private MariaDB server: today's
// list, its live tail, the list's options and its previous and next day from the Monitor menu.
#include "app/Subsystems.h"
#include "monitor/ui/CMsgView.h"
#include "monitor/ui/DlgConfirm.h"

#include "core/CClientApp.h"
#include "core/OdbcSession.h"
#include "core/SettingsKeys.h"
#include "core/ui/CMainFrame.h"
#include "core/ui/ClientRunner.h"

#include "platform/Clock.h"
#include "platform/MessageService.h"

#include "tests/common/ClientTestSupport.h"
#include "tests/common/MariaDbPeer.h"
#include "tests/common/MenuActions.h"
#include "tests/common/SqlClient.h"
#include "tests/common/SqlTestDatabase.h"

#include <QDate>
#include <QDialog>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPointer>
#include <QStatusBar>
#include <QTimer>

#include <gtest/gtest.h>

using namespace clienttest;
using testsupport::MariaDbPeer;

namespace {

// `Eventlog` rows through the stand-in's event writer (each its own committed insert).
void insertEvents(const std::string& db, const std::string& records)
{
    const auto r = testsupport::run(
        {testsupport::python(), (testsupport::sourceDir() / "tests/peers/standin/events.py").string(), "--command",
         R"({"op": "insert", "records": )" + records + "}", "--socket", MariaDbPeer::get().socket, "--database", db});
    ASSERT_EQ(r.exitCode, 0) << r.err;
}

// How many of the list's rows show this time.
int rowsAt(CMsgView* v, const QString& time)
{
    int n = 0;
    for (int r = 0; r < v->list().rowCount(); ++r)
        n += v->list().cellText(r, EventDecoder::Time) == time;
    return n;
}

// A site on the stand-in's small site, with an empty database of its own on the private server
// (dropped at the end).
struct SeamSite {
    testsupport::OwnDatabaseName db;
    Site site;
    Standin standin{"model", demoSite()};
    explicit SeamSite(const std::string& prefix) : db(prefix)
    {
        MariaDbPeer::get().query("CREATE DATABASE `" + db.name + "`");
        site.configure(standin.port());
    }
};

}  // namespace

// Row numbers are handed out before commit. A row that commits after later rows the tail has
// taken, while the operator accepts the list's options, is the tail's: the reload does not show
// it, the tail takes it once, with its alarm question asked once.
TEST(MonitorSqlSeam, RowCommittedDuringTheOptionsReloadIsListedAndAskedOnce)
{
    const SeamSite seam("seam");
    const std::string& db = seam.db.name;
    platform::ScriptedMessageService boxes;
    platform::ManualClock clock;
    clock.set({2026, 3, 2, 9, 0, 0});
    settings::kAlarmConfirm.set(1);
    SqlClient client(db);
    FinishAtEnd finish{client};
    ASSERT_TRUE(client.start({"tandreviel", "tandreviel"})) << boxes.lastText().toStdString();
    finish.started = true;
    ASSERT_NE(client.app().modes().SqlDatabaseMode, 0);
    const QList<CMsgView*> views = client.frame()->mdiArea()->findChildren<CMsgView*>();
    ASSERT_EQ(views.size(), 1);
    CMsgView* list = views.front();

    // Each alarm's confirmation, answered as it comes up.
    int alarmsAsked = 0;
    QPointer<QWidget> lastAsked;
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, [&] {
        QWidget* w = QApplication::activeModalWidget();
        if (!w || w->objectName() != QString::number(DlgConfirmAlarm::kTemplate) || w == lastAsked)
            return;
        lastAsked = w;
        ++alarmsAsked;
        QMetaObject::invokeMethod(w, "reject", Qt::QueuedConnection);
    });
    answer.start(20);

    const std::string alarm = R"("code": 17, "node": 1, "data": {"10": 2, "13": 0, "14": 128, "19": 1})";
    ASSERT_NO_FATAL_FAILURE(insertEvents(db, R"([{"time": "2026-03-02 08:00:00", )" + alarm + "}]"));
    ASSERT_TRUE(pumpUntil([&] { return rowsAt(list, "08:00:00") == 1 && alarmsAsked == 1; }, 60000))
        << rowsAt(list, "08:00:00") << " rows, " << alarmsAsked << " alarms asked";

    // A writer holds its insert of the same alarm at another time open while
    // later rows commit; the list takes those.
    OdbcSession slow;
    ASSERT_NO_FATAL_FAILURE(testsupport::SqlTestDatabase::connect(slow, db));
    ASSERT_EQ(1, slow.Execute(QStringLiteral("START TRANSACTION;")));
    ASSERT_EQ(1, slow.Execute(QStringLiteral(
                     "INSERT INTO `Eventlog` (`TM_EVENT`, `LOG_LEN`, `LOG_CODE`, `CTL_NODE`, `SUB_NODE`, `LOG_BUFFER`, "
                     "`LOG_TYPE`, `LOG_IMAGE`, `AREA_CODE`, `CTL_TYPE`) VALUES ('2026-03-02 08:30:00', x'22', x'11', "
                     "x'01', x'64', x'020000008000000000010000000000000000000000000000', x'01', x'00', 1, x'00');")));
    ASSERT_NO_FATAL_FAILURE(insertEvents(db, R"([{"code": 16, "node": 1, "time": "2026-03-02 08:31:00"},
                                                 {"code": 16, "node": 1, "time": "2026-03-02 08:32:00"}])"));
    ASSERT_TRUE(pumpUntil([&] { return rowsAt(list, "08:32:00") == 1; }, 60000));
    EXPECT_EQ(rowsAt(list, "08:30:00"), 0);

    // The held row commits while the operator accepts the list's options, before the reload.
    onNextModal([&](QWidget* dlg) {
        EXPECT_EQ(1, slow.Execute(QStringLiteral("COMMIT;")));
        static_cast<QDialog*>(dlg)->accept();
    });
    ASSERT_TRUE(testsupport::chooseMenu(client.frame(), {"Monitor", "Options"}));
    // A row after it: once it is listed, the tail has looked for the late row again.
    ASSERT_NO_FATAL_FAILURE(insertEvents(db, R"([{"code": 16, "node": 1, "time": "2026-03-02 08:40:00"}])"));
    ASSERT_TRUE(pumpUntil([&] { return rowsAt(list, "08:40:00") == 1 && alarmsAsked == 2; }, 60000))
        << rowsAt(list, "08:40:00") << " rows at 08:40, " << alarmsAsked << " alarms asked";
    EXPECT_EQ(rowsAt(list, "08:30:00"), 1);
    EXPECT_EQ(rowsAt(list, "08:00:00"), 1);
    EXPECT_EQ(rowsAt(list, "08:31:00"), 1);
    EXPECT_EQ(alarmsAsked, 2);
    answer.stop();
}

// In SQL mode the days of the event list are the event table's, and no day file exists: Previous
// and Next step to the nearest day that holds rows, bring an open window of that day forward, and
// say so when no day within 32 holds any. (Written for day files alone, the step would never
// leave today in SQL mode.)
TEST(MonitorSqlSeam, PreviousAndNextStepThroughTheDaysTheEventTableHolds_NotAsWritten)
{
    const SeamSite seam("days");
    const std::string& db = seam.db.name;
    platform::ScriptedMessageService boxes;
    SqlClient client(db);
    FinishAtEnd finish{client};
    ASSERT_TRUE(client.start({"tandreviel", "tandreviel"})) << boxes.lastText().toStdString();
    finish.started = true;
    ASSERT_NE(client.app().modes().SqlDatabaseMode, 0);
    // (The site has no floor plan: its box at the start is not this test's.)
    const size_t boxesAtStart = boxes.boxes().size();
    CMainFrame& frame = *client.frame();
    // Today's rows and those of three days before; none between.
    const QDate today = QDate::currentDate(), before = today.addDays(-3);
    const std::string day = before.toString("yyyy-MM-dd").toStdString();
    ASSERT_NO_FATAL_FAILURE(insertEvents(db, R"([{"code": 16, "node": 1, "time": ")" + day + R"( 08:00:00"},
                                                 {"code": 16, "node": 1, "time": ")" +
                                                 day + R"( 17:30:00"},
                                                 {"code": 16, "node": 1, "time": ")" +
                                                 today.toString("yyyy-MM-dd").toStdString() + R"( 00:00:01"}])"));
    // The event list of a day, by its document's day.
    const auto list = [&](const QString& day) -> CMsgView* {
        for (QMdiSubWindow* sub : frame.mdiArea()->subWindowList())
            if (auto* v = sub->findChild<CMsgView*>();
                v && v->document().viewMode() == 0 && v->document().path().endsWith(day + ".msg"))
                return v;
        return nullptr;
    };
    const auto active = [&]() -> CMsgView* {
        QMdiSubWindow* sub = frame.mdiArea()->currentSubWindow();
        return sub ? sub->findChild<CMsgView*>() : nullptr;
    };
    CMsgView* todays = list(today.toString("yyyyMMdd"));
    ASSERT_NE(todays, nullptr);
    ASSERT_TRUE(pumpUntil([&] { return rowsAt(todays, "00:00:01") == 1; }, 60000));
    // Today's list made current, as the operator picks it among the windows.
    ASSERT_TRUE(testsupport::chooseMenu(&frame, {"Report", "Sum Report"}));
    ASSERT_TRUE(pumpUntil([&] { return frame.mdiArea()->subWindowList().size() == 2; }, 10000));
    for (QMdiSubWindow* sub : frame.mdiArea()->subWindowList())
        if (sub->findChild<CMsgView*>() == todays)
            frame.mdiArea()->setActiveSubWindow(sub);
    ASSERT_TRUE(pumpUntil([&] { return active() == todays; }, 10000));

    ASSERT_TRUE(testsupport::chooseMenu(&frame, {"Monitor", "Previous"}));
    CMsgView* earlier = nullptr;
    ASSERT_TRUE(pumpUntil([&] { return (earlier = list(before.toString("yyyyMMdd"))) != nullptr; }, 60000))
        << frame.statusBar()->currentMessage().toStdString();
    EXPECT_EQ(active(), earlier);
    ASSERT_TRUE(pumpUntil([&] { return earlier->list().rowCount() == 2; }, 60000));
    EXPECT_EQ(rowsAt(earlier, "17:30:00"), 1);
    EXPECT_EQ(rowsAt(earlier, "00:00:01"), 0);

    // Nothing earlier within 32 days: the list stays, and the operator is told.
    const qsizetype windows = frame.mdiArea()->subWindowList().size();
    frame.statusBar()->clearMessage();
    ASSERT_TRUE(testsupport::chooseMenu(&frame, {"Monitor", "Previous"}));
    EXPECT_EQ(frame.mdiArea()->subWindowList().size(), windows);
    EXPECT_TRUE(frame.statusBar()->currentMessage().contains("No earlier day with events"))
        << frame.statusBar()->currentMessage().toStdString();

    // Next goes back to today's open window.
    ASSERT_TRUE(testsupport::chooseMenu(&frame, {"Monitor", "Next"}));
    ASSERT_TRUE(pumpUntil([&] { return active() == todays; }, 60000));
    EXPECT_EQ(frame.mdiArea()->subWindowList().size(), windows);
    const auto shown = boxes.boxes();
    for (size_t i = boxesAtStart; i < shown.size(); ++i)
        ADD_FAILURE() << "box " << shown[i].caption.toStdString() << ": " << shown[i].text.toStdString();
}
