// The client as the README's run command starts it: the composition root's subsystems, the
// stand-in server in model mode, and the stand-in's event writer putting a few events into
// today's day file; the event list shows them as they arrive.
#include "core/CClientApp.h"
#include "core/ui/CMainFrame.h"
#include "core/ui/ClientRunner.h"
#include "tests/common/ClientTestSupport.h"
#include "tests/common/MenuActions.h"

#include "app/Subsystems.h"
#include "monitor/ui/CMsgView.h"

#include "core/CommandTable.h"
#include "core/SettingsKeys.h"
#include "core/contracts/SharedStores.h"
#include "tests/monitor/AttendanceTextLayout.h"
#include "tests/monitor/ScriptedPrint.h"
#include "access/ui/CEditDoorName.h"

#include "platform/Clock.h"
#include "platform/gui/Choosers.h"
#include "platform/MessageService.h"
#include "platform/Registry.h"

#include <QCheckBox>
#include <QComboBox>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QElapsedTimer>
#include <QFontMetrics>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QProcess>
#include <QTimer>

#include <algorithm>
#include <iostream>
#include <map>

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

    (void)clienttest::pumpUntil([&] { return view->list().rowCount() >= 3; }, 20000);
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

namespace {

// The whole client on 2 March 2026 with the demo's doors, today's list current.
struct DemoDay {
    platform::ManualClock clock;
    Site site;
    Standin standin;
    platform::ScriptedMessageService boxes;
    std::unique_ptr<ClientRunner> runner;
    CMsgView* today = nullptr;

    explicit DemoDay(const std::string& fixture = demoSite()) : standin("model", fixture)
    {
        clock.set({2026, 3, 2, 9, 0, 0, 0});
        site.configure(standin.port());
        std::filesystem::create_directories(site.data());
        const auto seeded = testsupport::run(
            {testsupport::python(), (testsupport::sourceDir() / "scripts/demo-access.py").string(), site.data().string()});
        EXPECT_EQ(seeded.exitCode, 0) << seeded.err;
    }
    ~DemoDay()
    {
        if (runner)
            runner->finish();
    }
    // Appends records (the stand-in event writer's JSON) to the server folder's day files.
    void write(const std::string& records) const
    {
        const auto r = testsupport::run({testsupport::python(),
                                         (testsupport::sourceDir() / "tests/peers/standin/events.py").string(),
                                         "--folder", site.server().string(), "--command",
                                         R"({"op": "append", "records": )" + records + "}"});
        ASSERT_EQ(0, r.exitCode) << r.err;
    }
    bool start()
    {
        runner = std::make_unique<ClientRunner>(app::subsystems());
        if (!runner->start({"tandreviel", "tandreviel"}))
            return false;
        QMdiArea* mdi = frame()->mdiArea();
        if (mdi->subWindowList().isEmpty())
            return false;
        mdi->setActiveSubWindow(mdi->subWindowList().front());
        today = mdi->subWindowList().front()->findChild<CMsgView*>();
        return today != nullptr;
    }
    CMainFrame* frame() const { return runner->frame(); }
    // The row's cells joined, as the operator reads the row.
    QString rowText(int row) const
    {
        QStringList cells;
        for (int c = 0; c < today->list().columnCount(); ++c)
            cells << today->list().cellText(row, c);
        return cells.join(" | ");
    }
};

void waitFor(const std::function<bool()>& done, int ms = 10000)
{
    (void)clienttest::pumpUntil(done, ms);
}

}  // namespace

TEST(MonitorSeam, SystemParameterFromTheMonitorMenuMakesAlarmsAskForConfirmation)
{
    DemoDay day;
    ASSERT_TRUE(day.start());
    ASSERT_EQ(settings::kAlarmConfirm.get(), 0);
    QString dialog;
    onNextModal([&](QWidget* dlg) {
        dialog = dlg->objectName();
        dlg->findChild<QCheckBox*>("1682")->setChecked(true);
        dlg->findChild<QPushButton*>("1")->click();
    });
    ASSERT_TRUE(testsupport::chooseMenu(day.frame(), {"Monitor", "System Parameter"}));
    EXPECT_EQ(dialog, "1676");
    EXPECT_EQ(settings::kAlarmConfirm.get(), 1);
    // Today's list stays (it is mode 0); an alarm arrives and is to be confirmed.
    ASSERT_EQ(day.frame()->mdiArea()->subWindowList().size(), 1);
    QString asked;
    onNextModal([&](QWidget* dlg) {
        asked = dlg->objectName();
        dlg->grab().save(QString::fromStdString((testsupport::artifactsDir() / "monitor_alarm_confirm.png").string()));
        QMetaObject::invokeMethod(dlg, "reject", Qt::QueuedConnection);
    }, 20000);
    day.write(R"([{"code": 17, "node": 1, "area": 0, "time": "2026-03-02 09:00:00", "data": {"10": 2, "13": 0, "14": 128}}])");
    waitFor([&] { return !asked.isEmpty(); }, 20000);
    EXPECT_EQ(asked, "1692");
}

TEST(MonitorSeam, RenamingADoorShowsInTodaysOpenList)
{
    DemoDay day;
    day.write(R"([{"code": 11, "node": 1, "area": 0, "time": "2026-03-02 08:30:00", "data": {"19": 3}}])");
    ASSERT_TRUE(day.start());
    // The door's event, before the operator's log-in record.
    ASSERT_GE(day.today->list().rowCount(), 1);
    ASSERT_TRUE(day.rowText(0).contains("Server room")) << day.rowText(0).toStdString();

    ASSERT_TRUE(testsupport::chooseMenu(day.frame(), {"Setup", "Door Name"}));
    auto* editor = qobject_cast<CEditDoorName*>(day.frame()->editor(cmd::DoorName));
    ASSERT_NE(editor, nullptr);
    QListWidget* doors = editor->list();
    const QList<QListWidgetItem*> found = doors->findItems("003  Server room", Qt::MatchStartsWith);
    ASSERT_EQ(found.size(), 1);
    doors->setCurrentItem(found.front());
    onNextModal([](QWidget* dlg) {
        dlg->findChild<QLineEdit*>("2133")->setText("Data hall");
        static_cast<QDialog*>(dlg)->accept();
    });
    editor->findChild<QPushButton*>("2137")->click();
    editor->findChild<QPushButton*>("2")->click();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(day.rowText(0).contains("Data hall")) << day.rowText(0).toStdString();
    // The live tail goes on after the new reading.
    waitFor([&] { return false; }, 500);
    const int rows = day.today->list().rowCount();
    day.write(R"([{"code": 11, "node": 1, "area": 0, "time": "2026-03-02 09:00:00", "data": {"19": 3}}])");
    waitFor([&] { return day.today->list().rowCount() == rows + 1; });
    ASSERT_EQ(day.today->list().rowCount(), rows + 1);
    EXPECT_TRUE(day.rowText(rows).contains("Data hall")) << day.rowText(rows).toStdString();
}

namespace {

// Records numbered first+1 .. first+count (the number in bytes 31-33), one second apart from
// 09:00:00, appended to today's file by the stand-in's writer in one write: card accesses at the
// front door, and a forced-door alarm every `alarmEvery` records (0: none).
void appendBurst(const DemoDay& day, int first, int count, int alarmEvery)
{
    std::string plan = R"({"op": "append", "records": [)";
    for (int i = 0; i < count; ++i) {
        const int n = first + i + 1;
        const int t = 9 * 3600 + n % 3600;
        const bool alarm = alarmEvery && n % alarmEvery == 0;
        char rec[320];
        std::snprintf(rec, sizeof rec,
                      R"(%s{"time": "2026-03-02 %02d:%02d:%02d", "node": 1, "area": 0, "bytes": {"31": %d, "32": %d, "33": %d}, %s})",
                      i ? ", " : "", t / 3600, t / 60 % 60, t % 60, n & 0xFF, n >> 8 & 0xFF, n >> 16 & 0xFF,
                      alarm ? R"("code": 17, "data": {"10": 2, "13": 0, "14": 128, "19": 1})"
                            : R"("code": 11, "data": {"11": 0, "12": 5, "13": 0, "15": 192, "18": 7, "19": 1})");
        plan += rec;
    }
    plan += "]}";
    testsupport::writeFile(day.site.dir() / "plan.json", plan);
    const auto r = testsupport::run({testsupport::python(),
                                     (testsupport::sourceDir() / "tests/peers/standin/events.py").string(), "--folder",
                                     day.site.server().string(), "--plan", (day.site.dir() / "plan.json").string()});
    ASSERT_EQ(0, r.exitCode) << r.err;
}

}  // namespace

// A store editor closed while a burst of events is still unread: the rows already in the list
// are shown with the new names, and every record of the burst still goes through the live tail
// once: its row, its alarm's confirmation, its punch in the attendance text (recomputed by
// Python from the day file). The same for the list's options accepted during a burst.
TEST(MonitorSeam, ClosingAnEditorLeavesTheUnreadBurstToTheLiveTail)
{
    DemoDay day;
    testsupport::useRecomputedAttendanceText(10);
    settings::kAttChkAutoText.set(0);  // the live tail's own export only
    settings::kAttChkImmText.set(1);
    settings::kAlarmConfirm.set(1);
    // An egress (no punch) at the server room before the start.
    day.write(R"([{"code": 16, "node": 1, "area": 0, "time": "2026-03-02 08:30:00", "data": {"19": 3}}])");
    ASSERT_TRUE(day.start());
    ASSERT_TRUE(day.rowText(0).contains("Server room")) << day.rowText(0).toStdString();

    constexpr int kBurst = 3000, kAlarmEvery = 100;
    // How many of the records numbered 1 .. upto the list holds exactly once.
    auto listedOnce = [&](int upto) {
        std::vector<int> seen(size_t(upto), 0);
        for (int r = 0; r < day.today->list().rowCount(); ++r) {
            const uint8_t* rec = day.today->list().record(r);
            const int n = rec ? rec[31] | rec[32] << 8 | rec[33] << 16 : 0;
            if (n > 0 && n <= upto)
                ++seen[size_t(n - 1)];
        }
        return int(std::count(seen.begin(), seen.end(), 1));
    };
    // Each alarm's confirmation, answered as it comes up.
    int alarmsAsked = 0;
    QPointer<QWidget> lastAsked;
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, [&] {
        QWidget* w = QApplication::activeModalWidget();
        if (!w || w->objectName() != "1692" || w == lastAsked)
            return;
        lastAsked = w;
        ++alarmsAsked;
        QMetaObject::invokeMethod(w, "reject", Qt::QueuedConnection);
    });
    answer.start(20);
    auto exported = [&] {
        const auto r = testsupport::run({testsupport::python(),
                                         (testsupport::sourceDir() / "tests/monitor/attendance_text.py").string(),
                                         (day.site.server() / "20260302.msg").string(),
                                         (day.site.data() / "20260302.txt").string()});
        return std::make_pair(r.exitCode, r.out + r.err);
    };

    ASSERT_TRUE(testsupport::chooseMenu(day.frame(), {"Setup", "Door Name"}));
    auto* editor = qobject_cast<CEditDoorName*>(day.frame()->editor(cmd::DoorName));
    ASSERT_NE(editor, nullptr);
    const QList<QListWidgetItem*> found = editor->list()->findItems("003  Server room", Qt::MatchStartsWith);
    ASSERT_EQ(found.size(), 1);
    editor->list()->setCurrentItem(found.front());
    onNextModal([](QWidget* dlg) {
        dlg->findChild<QLineEdit*>("2133")->setText("Data hall");
        static_cast<QDialog*>(dlg)->accept();
    });
    editor->findChild<QPushButton*>("2137")->click();
    // The burst is written and EXIT pressed before the list has had a tick to read any of it.
    appendBurst(day, 0, kBurst, kAlarmEvery);
    editor->findChild<QPushButton*>("2")->click();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(day.rowText(0).contains("Data hall")) << day.rowText(0).toStdString();
    EXPECT_TRUE(pumpUntil([&] { return listedOnce(kBurst) == kBurst && alarmsAsked == kBurst / kAlarmEvery; }, 120000))
        << listedOnce(kBurst) << " of " << kBurst << " records listed once, " << alarmsAsked << " alarms asked";
    const auto [code, text] = exported();
    EXPECT_EQ(0, code) << text;
    std::cout << "after the editor: " << text;

    // The list's options accepted while a second burst is read: what the tail had taken is
    // shown again, the rest is still taken live.
    appendBurst(day, kBurst, kBurst, 0);
    onNextModal([](QWidget* dlg) { static_cast<QDialog*>(dlg)->accept(); });
    ASSERT_TRUE(testsupport::chooseMenu(day.frame(), {"Monitor", "Options"}));
    EXPECT_TRUE(pumpUntil([&] { return listedOnce(2 * kBurst) == 2 * kBurst; }, 120000))
        << listedOnce(2 * kBurst) << " of " << 2 * kBurst << " records listed once";
    const auto [code2, text2] = exported();
    EXPECT_EQ(0, code2) << text2;
    std::cout << "after the options: " << text2;
    EXPECT_EQ(alarmsAsked, kBurst / kAlarmEvery);
    answer.stop();
}

// The stored insurance rates are single floats: System Parameters, opened from the Monitor
// menu, shows them as the operator typed them, and OK without a change keeps them exactly.
TEST(MonitorSeam, SystemParameterShowsStoredRatesWithTheFieldsPrecision)
{
    DemoDay day;
    ASSERT_TRUE(day.start());
    auto* store = CClientApp::instance()->services().get<LeaveStore>();
    ASSERT_NE(store, nullptr);
    LeaveSettings typed = store->load();
    typed.rates[0] = 0.6;
    typed.rates[1] = 0.0491;
    typed.rates[2] = 0.125;
    typed.rateLimit = 0.36;
    store->save(typed);
    const LeaveSettings stored = store->load();
    std::map<int, QString> shown;
    onNextModal([&](QWidget* dlg) {
        for (int id : {1896, 1897, 1898, 1905})
            shown[id] = dlg->findChild<QLineEdit*>(QString::number(id))->text();
        dlg->grab().save(QString::fromStdString((testsupport::artifactsDir() / "monitor_system_parameters.png").string()));
        dlg->findChild<QPushButton*>("1")->click();
    });
    ASSERT_TRUE(testsupport::chooseMenu(day.frame(), {"Monitor", "System Parameter"}));
    EXPECT_EQ(shown[1896], "60");
    EXPECT_EQ(shown[1897], "4.91");
    EXPECT_EQ(shown[1898], "12.5");
    EXPECT_EQ(shown[1905], "0.36");
    const LeaveSettings after = store->load();
    EXPECT_EQ(after.rates, stored.rates);
    EXPECT_EQ(after.rateLimit, stored.rateLimit);
}

// Many areas: the list's options offer each node 1-254 with the named doors of its area; the
// door chosen there is stored as node x 256 + door, and the list then holds that node's events
// at that door only, whatever area a same-numbered node or door is in.
TEST(MonitorSeam, DoorFilterWithManyAreasChoosesANodesDoorAndListsItsEvents)
{
    // The test site with a second area holding node 20, and door 7 of that area named.
    QJsonObject siteJson = QJsonDocument::fromJson(QByteArray::fromStdString(demoSite())).object();
    QJsonArray areas = siteJson["areas"].toArray();
    ASSERT_EQ(areas.size(), 1);
    areas.append(QJsonObject{{"area", 1}, {"name", "Warehouse"}, {"flag", 3},
                             {"nodes", QJsonArray{QJsonObject{{"node", 20}, {"name", "Dock"}, {"model", 5},
                                                              {"online", true}, {"polled", true}}}}});
    siteJson["areas"] = areas;
    DemoDay day(QJsonDocument(siteJson).toJson(QJsonDocument::Compact).toStdString());
    settings::kHugeDoorGroupMode.set(1);
    {
        std::string dor = testsupport::readFile(day.site.data() / "Default.dor");
        const std::u16string name = u"Dock door";
        for (size_t i = 0; i < name.size(); ++i) {
            dor[(1 * 256 + 7) * 44 + i * 2] = char(name[i] & 0xFF);
            dor[(1 * 256 + 7) * 44 + i * 2 + 1] = char(name[i] >> 8);
        }
        testsupport::writeFile(day.site.data() / "Default.dor", dor);
    }
    // The dock door through node 20; door 7 behind node 1 of the head office and behind node 7;
    // another door of node 20.
    day.write(R"([{"code": 11, "node": 20, "area": 1, "time": "2026-03-02 08:00:00", "data": {"19": 7}},
                  {"code": 11, "node": 1, "area": 0, "time": "2026-03-02 08:00:01", "data": {"19": 7}},
                  {"code": 11, "node": 7, "area": 1, "time": "2026-03-02 08:00:02", "data": {"19": 7}},
                  {"code": 11, "node": 20, "area": 1, "time": "2026-03-02 08:00:03", "data": {"19": 6}}])");
    ASSERT_TRUE(day.start());
    ASSERT_GE(day.today->list().rowCount(), 4);

    QStringList offered;
    onNextModal([&](QWidget* dlg) {
        auto* doors = dlg->findChild<QComboBox*>("1215");
        for (int i = 0; i < doors->count(); ++i)
            offered << doors->itemText(i);
        doors->setCurrentIndex(int(offered.indexOf("020-007:Dock door")));
        dlg->findChild<QCheckBox*>("1152")->setChecked(true);  // "Specify Door"
        dlg->grab().save(QString::fromStdString((testsupport::artifactsDir() / "monitor_door_filter_nodes.png").string()));
        static_cast<QDialog*>(dlg)->accept();
    });
    ASSERT_TRUE(testsupport::chooseMenu(day.frame(), {"Monitor", "Options"}));
    EXPECT_TRUE(offered.contains("020-007:Dock door")) << offered.join(", ").toStdString();
    EXPECT_TRUE(offered.contains("001-003:Server room")) << offered.join(", ").toStdString();
    EXPECT_EQ(settings::kDoorSel[0].get(), 20 * 256 + 7);
    ASSERT_EQ(day.today->list().rowCount(), 1);
    const uint8_t* shown = day.today->list().record(0);
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(int(shown[96]), 20);
    EXPECT_EQ(int(shown[19]), 7);
    EXPECT_TRUE(day.rowText(0).contains("Dock door")) << day.rowText(0).toStdString();
}

// "Monitor Format" belongs to the day's event list: a user-status list opened from the Monitor
// menu leaves it off while it is the current window.
TEST(MonitorSeam, MonitorFormatIsOffInTheUserStatusList)
{
    DemoDay day;
    day.write(R"([{"code": 11, "node": 1, "area": 0, "time": "2026-03-02 08:30:00", "data": {"19": 3}}])");
    ASSERT_TRUE(day.start());
    CMainFrame* frame = day.frame();
    frame->updateCommands();
    EXPECT_TRUE(frame->action(cmd::MonitorFormat)->isEnabled());
    platform::ScriptedChooserService chooser;
    chooser.answer(day.site.q(day.site.server() / "20260302.msg"));
    ASSERT_TRUE(testsupport::chooseMenu(frame, {"Monitor", "User Status"}));
    QMdiSubWindow* current = frame->mdiArea()->activeSubWindow();
    ASSERT_NE(current, nullptr);
    auto* status = current->findChild<CMsgView*>();
    ASSERT_NE(status, nullptr);
    ASSERT_EQ(status->document().viewMode(), 6);
    frame->updateCommands();
    EXPECT_FALSE(frame->action(cmd::MonitorFormat)->isEnabled());
}

// File -> Print Directly prints today's list without the print dialog, on the printer the print
// service gives (here a PDF file), and the printout holds the list's rows.
TEST(MonitorSeam, PrintDirectlyPrintsTodaysListWithoutADialog)
{
    DemoDay day;
    day.write(R"([{"code": 11, "node": 1, "area": 0, "time": "2026-03-02 08:30:00", "data": {"19": 3}},
                  {"code": 17, "node": 2, "area": 0, "time": "2026-03-02 08:31:00", "data": {"10": 2, "13": 0, "14": 0}}])");
    ASSERT_TRUE(day.start());
    ASSERT_GE(day.today->list().rowCount(), 2);
    ScriptedPrint print;
    const QString pdf = day.site.q(day.site.dir() / "direct.pdf");
    print.answers.push_back(pdf);
    ASSERT_TRUE(testsupport::chooseMenu(day.frame(), {"File", "Print Directly"}));
    EXPECT_EQ(print.asked, 0);
    EXPECT_EQ(print.directs, 1);
    const auto text = testsupport::run({"pdftotext", "-layout", pdf.toStdString(), "-"});
    ASSERT_EQ(text.exitCode, 0) << text.err;
    EXPECT_NE(text.out.find("Server room"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("(M11)Normal Access"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("(M17)**Alarming**"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("Door Open Timeout"), std::string::npos) << text.out;
}

// Monitor -> Font at 20 points: the rows already listed and the ones that arrive afterwards take
// the font's height, so no row's text is cut at its top or bottom.
TEST(MonitorSeam, ListRowsGrowWithTheFont)
{
    DemoDay day;
    day.write(R"([{"code": 11, "node": 1, "area": 0, "time": "2026-03-02 08:30:00", "data": {"19": 3}},
                  {"code": 17, "node": 2, "area": 0, "time": "2026-03-02 08:31:00", "data": {"10": 2, "13": 0, "14": 0}}])");
    ASSERT_TRUE(day.start());
    const int rows = day.today->list().rowCount();
    ASSERT_GE(rows, 2);
    platform::ScriptedChooserService chooser;
    QFont big = day.today->font();
    big.setPointSize(20);
    chooser.answer(big);
    ASSERT_TRUE(testsupport::chooseMenu(day.frame(), {"Monitor", "Font"}));
    const int text = QFontMetrics(day.today->font()).height();
    ASSERT_GT(text, QFontMetrics(QApplication::font()).height());
    day.write(R"([{"code": 11, "node": 1, "area": 0, "time": "2026-03-02 09:00:00", "data": {"19": 3}}])");
    const auto arrived = [&] {
        for (int r = rows; r < day.today->list().rowCount(); ++r)
            if (day.rowText(r).contains("09:00:00"))
                return true;
        return false;
    };
    waitFor(arrived);
    ASSERT_TRUE(arrived());
    for (int r = 0; r < day.today->list().rowCount(); ++r)
        EXPECT_GE(day.today->rowHeight(r), text) << "row " << r << ": " << day.rowText(r).toStdString();
    day.frame()->grab().save(QString::fromStdString((testsupport::artifactsDir() / "monitor_list_20pt.png").string()));
}

// File -> Print Directly on today's list with no printer to print on: the operator is told, as
// the floor plan tells it. (Without a printer set up, the default printer is none.)
TEST(MonitorSeam, PrintDirectlyWithNoPrinterSaysSo)
{
    DemoDay day;
    day.write(R"([{"code": 11, "node": 1, "area": 0, "time": "2026-03-02 08:30:00", "data": {"19": 3}}])");
    ASSERT_TRUE(day.start());
    ASSERT_GE(day.today->list().rowCount(), 1);
    ASSERT_TRUE(QPrinter().printerName().isEmpty()) << "this machine has a default printer";
    day.boxes.clear();
    ASSERT_TRUE(testsupport::chooseMenu(day.frame(), {"File", "Print Directly"}));
    ASSERT_EQ(day.boxes.boxes().size(), 1u);
    EXPECT_EQ(day.boxes.lastText(), "No printer found!");
}

// Setup -> IO Name: a point renamed and saved shows by its new name in the rows already listed,
// as in the rows that arrive afterwards; one list never shows both names.
TEST(MonitorSeam, RenamedIoPointShowsItsNewNameInEveryRow)
{
    DemoDay day;
    const char* point = R"([{"code": 54, "node": 1, "area": 0, "time": "2026-03-02 %s", "data": {"11": 0, "12": 5, "13": 1}}])";
    day.write(QString::asprintf(point, "08:30:00").toStdString());
    ASSERT_TRUE(day.start());
    ASSERT_GE(day.today->list().rowCount(), 1);
    const QString before = day.rowText(0);  // decoded and kept as shown
    ASSERT_TRUE(before.contains("(M54)")) << before.toStdString();
    ASSERT_FALSE(before.contains("Pump room")) << before.toStdString();

    onNextModal([](QWidget* dlg) {
        dlg->findChild<QLineEdit*>("2148")->setText("1");
        dlg->findChild<QLineEdit*>("2250")->setText("Pump room");  // DI:005 of the first page
        dlg->findChild<QPushButton*>("1")->click();
        dlg->grab().save(QString::fromStdString((testsupport::artifactsDir() / "monitor_io_name_saved.png").string()));
        dlg->findChild<QPushButton*>("2")->click();
    });
    ASSERT_TRUE(testsupport::chooseMenu(day.frame(), {"Setup", "IO Name"}));
    day.write(QString::asprintf(point, "08:45:00").toStdString());
    const auto arrived = [&] {
        for (int r = day.today->list().rowCount() - 1; r >= 0; --r)
            if (day.rowText(r).contains("08:45:00"))
                return r;
        return -1;
    };
    waitFor([&] { return arrived() >= 0; });
    ASSERT_GE(arrived(), 0);
    EXPECT_TRUE(day.rowText(arrived()).contains("Pump room")) << day.rowText(arrived()).toStdString();
    EXPECT_TRUE(day.rowText(0).contains("Pump room")) << day.rowText(0).toStdString();
    day.frame()->grab().save(QString::fromStdString((testsupport::artifactsDir() / "monitor_io_name_rows.png").string()));
}
