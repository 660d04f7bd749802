// The live side at the client's seam: the account file made with the data stores, the alert
// sender and reaction runner offered to the others, the camera window opened by "Show
// Picture" and closed through the frame; and a day of events on a clock the test moves, through
// the live list, the worker's attendance passes and the midnight switch.
#include "core/CClientApp.h"
#include "core/CommandTable.h"
#include "core/SettingsKeys.h"
#include "core/TransWorker.h"
#include "core/contracts/MailSender.h"
#include "core/contracts/SharedStores.h"
#include "core/ui/CMainFrame.h"
#include "core/ui/ClientRunner.h"
#include "tests/common/ClientTestSupport.h"
#include "tests/common/MenuActions.h"
#include "tests/monitor/AttendanceTextLayout.h"
#include "tests/smtp/SmtpPeer.h"

#include "app/Subsystems.h"
#include "monitor/CMsgDoc.h"
#include "monitor/EmailAccount.h"
#include "monitor/LiveServices.h"
#include "monitor/ui/CDlgPictureFrame.h"
#include "monitor/ui/CMsgView.h"

#include "platform/Clock.h"
#include "platform/MessageService.h"

#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPointer>
#include <QPushButton>
#include <QThreadPool>

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

using namespace clienttest;

TEST(LiveSeam, AccountSenderRunnerAndTheCameraWindow)
{
    Site site;
    Standin standin("model", demoSite());
    site.configure(standin.port());
    platform::ScriptedMessageService boxes;
    ClientRunner runner(app::subsystems());
    ASSERT_TRUE(runner.start({"tandreviel", "tandreviel"}));
    CClientApp& app = runner.app();
    EXPECT_EQ(676u, std::filesystem::file_size(site.data() / "Default.email"));
    EXPECT_TRUE(settings::kEmailPara.get().endsWith("Default.email"));
    EXPECT_EQ("email_user", app.services().get<EmailAccountStore>()->load().user);
    EXPECT_NE(nullptr, app.services().get<MailSender>());
    EXPECT_NE(nullptr, app.services().get<EventReactionRunner>());

    ASSERT_TRUE(testsupport::chooseMenu(runner.frame(), {"Monitor", "Show Picture"}));
    auto* camera = qobject_cast<CDlgPictureFrame*>(runner.frame()->editor(cmd::ShowPicture));
    ASSERT_NE(nullptr, camera);
    EXPECT_EQ("Video Capture", camera->windowTitle());
    EXPECT_TRUE(camera->capture().running());
    camera->findChild<QPushButton*>("1623")->click();
    EXPECT_FALSE(camera->capture().running());
    EXPECT_EQ(nullptr, runner.frame()->editor(cmd::ShowPicture));
    runner.finish();
}

namespace {

bool until(const std::function<bool()>& done, int boundMs = 60000) { return clienttest::pumpUntil(done, boundMs); }

CMsgView* dailyList(CMainFrame* frame, const QString& name)
{
    for (QMdiSubWindow* w : frame->mdiArea()->subWindowList())
        if (auto* v = w->findChild<CMsgView*>(); v && v->document().path().endsWith(name))
            return v;
    return nullptr;
}

// The process's open descriptors but the event descriptors of Qt's thread pools' idle threads,
// which end after their idle time.
size_t openFiles()
{
    QThreadPool::globalInstance()->waitForDone();
    size_t n = 0;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd"))
        n += std::filesystem::read_symlink(e.path(), ec).string() != "anon_inode:[eventfd]";
    return n;
}

// The process's threads but the idle ones of Qt's thread pools, which end after their idle time.
size_t ownThreads()
{
    size_t n = 0;
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/task"))
        n += testsupport::readFile(e.path() / "comm") != "Thread (pooled)\n";
    return n;
}

// The names of the process's threads and the targets of its descriptors, for a failure's message.
std::string threadsAndFiles()
{
    std::string out;
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/task"))
        out += testsupport::readFile(e.path() / "comm");
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd"))
        out += std::filesystem::read_symlink(e.path(), ec).string() + "\n";
    return out;
}

// Records numbered first .. first+count-1 (the number plus one in bytes 31-33), from the time
// given on, `stepMs` apart, appended to the day file by the stand-in's writer: access on two
// readers, egress, a punch with the exception bit, power-on, a punch of another code.
void appendRecords(const clienttest::Site& site, int first, int count, int startSecond, int stepMs)
{
    static const char* kinds[] = {
        R"("code": 11, "node": 1, "data": {"11": 0, "12": 1, "13": 0, "15": 192, "17": 0, "18": 1, "19": 1})",
        R"("code": 11, "node": 2, "data": {"10": 1, "11": 0, "12": 2, "13": 32, "15": 128, "18": 2, "19": 2})",
        R"("code": 16, "node": 1, "data": {"19": 1})",
        R"("code": 4, "node": 1, "data": {"11": 0, "12": 3, "13": 64, "15": 129, "19": 1})",
        R"("code": 24, "node": 2)",
        R"("code": 9, "node": 2, "data": {"11": 0, "12": 4, "13": 224, "15": 64, "19": 2})",
    };
    std::string plan = R"({"op": "append", "records": [)";
    for (int i = 0; i < count; ++i) {
        const int n = first + i + 1;
        const int t = startSecond + int(int64_t(i) * stepMs / 1000);
        char head[96];
        std::snprintf(head, sizeof head, R"({"time": "2026-03-02 %02d:%02d:%02d", "bytes": {"31": %d, "32": %d, "33": %d}, )",
                      t / 3600, t / 60 % 60, t % 60, n & 0xFF, n >> 8 & 0xFF, n >> 16 & 0xFF);
        plan += (i ? ", " : "") + std::string(head) + kinds[(first + i) % 6] + "}";
    }
    plan += "]}";
    testsupport::writeFile(site.dir() / "plan.json", plan);
    const auto r = testsupport::run({testsupport::python(),
                                     (testsupport::sourceDir() / "tests/peers/standin/events.py").string(), "--folder",
                                     site.server().string(), "--plan", (site.dir() / "plan.json").string()});
    ASSERT_EQ(0, r.exitCode) << r.err;
}

// The day's attendance text against the lines Python recomputes from the day file.
std::string attendanceTextDiffers(const clienttest::Site& site)
{
    const auto r = testsupport::run({testsupport::python(),
                                     (testsupport::sourceDir() / "tests/monitor/attendance_text.py").string(),
                                     (site.server() / "20260302.msg").string(), (site.data() / "20260302.txt").string()});
    return r.exitCode == 0 ? std::string() : r.out + r.err;
}

}  // namespace

// The worker passes at 23:00 (full), 23:11 and 23:21 (from where the last one stopped) and the
// full pass of yesterday at 00:01 each leave the day's text equal to the recomputed one; the list
// shows each of 20,000 records once, moves to the new day at midnight, and nothing is left open.
TEST(LiveSeam, ADayOfEventsThroughTheListTheWorkerAndMidnight)
{
    platform::ManualClock clock;
    clock.set({2026, 3, 2, 23, 0, 0});
    Site site;
    Standin standin("model", demoSite());
    site.configure(standin.port());
    testsupport::useRecomputedAttendanceText(10);
    platform::ScriptedMessageService boxes;
    ClientRunner runner(app::subsystems());
    ASSERT_TRUE(runner.start({"tandreviel", "tandreviel"}));
    TransWorker* worker = runner.frame()->worker();
    ASSERT_NE(nullptr, worker);
    QPointer<CMsgView> today = dailyList(runner.frame(), "20260302.msg");
    ASSERT_TRUE(today);
    ASSERT_TRUE(until([&] { return worker->passes() >= 1; }));  // 23:00, a full pass of nothing yet

    constexpr int kRecords = 20000;
    std::vector<int> shown(kRecords, 0);
    QObject::connect(&today->list(), &QAbstractItemModel::rowsInserted, [&](const QModelIndex&, int first, int last) {
        for (int r = first; r <= last; ++r) {
            const uint8_t* rec = today->list().record(r);
            const int n = rec ? rec[31] | rec[32] << 8 | rec[33] << 16 : 0;
            if (n > 0 && n <= kRecords)
                ++shown[size_t(n - 1)];
        }
    });
    auto shownCount = [&] { return kRecords - int(std::count(shown.begin(), shown.end(), 0)); };

    appendRecords(site, 0, kRecords / 2, 0, 8000);  // 00:00:00 to 22:13
    ASSERT_TRUE(until([&] { return shownCount() == kRecords / 2; })) << shownCount();
    clock.set({2026, 3, 2, 23, 11, 0});
    ASSERT_TRUE(until([&] { return worker->passes() >= 2; }));
    // The list's reader, the worker's reader and its text writer each hold the day's file now.
    const size_t fds = openFiles(), threads = ownThreads();
    appendRecords(site, kRecords / 2, kRecords / 2, 23 * 3600 + 11 * 60, 50);  // 23:11:00 to 23:19:20
    ASSERT_TRUE(until([&] { return shownCount() == kRecords; })) << shownCount();
    clock.set({2026, 3, 2, 23, 21, 0});
    ASSERT_TRUE(until([&] { return worker->passes() >= 3; }));
    EXPECT_EQ("", attendanceTextDiffers(site));
    EXPECT_EQ(kRecords, int(std::count(shown.begin(), shown.end(), 1)));

    clock.set({2026, 3, 3, 0, 0, 1});
    ASSERT_TRUE(until([&] { return !today && dailyList(runner.frame(), "20260303.msg"); }));
    clock.set({2026, 3, 3, 0, 1, 0});
    ASSERT_TRUE(until([&] { return worker->passes() >= 4; }));
    EXPECT_EQ("", attendanceTextDiffers(site));
    // Helpers that end on their own (sound, pooled work) are given time to; a leak stays.
    EXPECT_TRUE(until([&] { return openFiles() <= fds && ownThreads() <= threads; }, 40000))
        << fds << " descriptors and " << threads << " threads before midnight, now:\n" << threadsAndFiles();
    runner.finish();
}

// The client ends while an alarm mail is held by its mail server (the reply to MAIL never comes):
// the mail is broken off at once, so the end does not wait for the server, and nothing of the
// sender is left behind.
TEST(LiveSeam, ClientEndsWithAnAlarmMailInFlight_DeviatesFromBlockingSend)
{
    platform::ManualClock clock;
    clock.set({2026, 3, 2, 9, 0, 0});
    Site site;
    Standin standin("model", demoSite());
    site.configure(standin.port());
    platform::ScriptedMessageService boxes;
    auto mail = SmtpPeer::Scripted(R"({"conns": [{"late": {"MAIL": 600}}]})");
    ClientRunner runner(app::subsystems());
    ASSERT_TRUE(runner.start({"tandreviel", "tandreviel"}));
    email::Account a = email::Account::fromRecord(runner.app().emailAccount.data());
    a.bAuth = 0;
    a.HostName = QStringLiteral("127.0.0.1");
    a.nHostPort = mail->port();
    a.MailFrom = QStringLiteral("alarm@site.test");
    a.Mailto = QStringLiteral("ops@site.test");
    a.toRecord(runner.app().emailAccount.data());
    QPointer<CMsgView> today = dailyList(runner.frame(), "20260302.msg");
    ASSERT_TRUE(today);
    const int rows = today->list().rowCount();
    testsupport::writeFile(site.dir() / "alarm.json", R"({"op": "append", "records": [{"code": 17, "node": 1,
        "time": "2026-03-02 09:00:00", "data": {"10": 2, "13": 0, "14": 0, "19": 1}}]})");
    const auto r =
        testsupport::run({testsupport::python(), (testsupport::sourceDir() / "tests/peers/standin/events.py").string(),
                          "--folder", site.server().string(), "--plan", (site.dir() / "alarm.json").string()});
    ASSERT_EQ(0, r.exitCode) << r.err;
    ASSERT_TRUE(until([&] { return today->list().rowCount() > rows; }));
    ASSERT_FALSE(mail->next("C: MAIL").empty());  // the mail is at the server, waiting
    runner.finish();
    EXPECT_EQ("MAIL", mail->next("LEFT "));
    for (const auto& box : boxes.boxes())
        EXPECT_NE("The specified operation has timed out", box.text.toStdString());
}
