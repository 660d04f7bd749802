// Live reactions through the event list's tail: records the stand-in's writer appends (struct-
// built) are decoded live and react — the alarm mail reaches aiosmtpd, the pop-up table opens
// its plan, a guest leaving is cleared in the users file and sent to the on-line controllers,
// the acknowledgement dialogs come up once per record. The same records loaded from history
// make the same rows and nothing else.
#include "tests/common/WaitUntil.h"
#include "tests/monitor/MonitorTestSupport.h"
#include "tests/smtp/SmtpPeer.h"

#include "bench/common/PeakMemory.h"

#include "monitor/LiveNeighbours.h"
#include "monitor/plan/PopupTable.h"
#include "monitor/ui/AlertMailSender.h"
#include "monitor/ui/CDlgPictureFrame.h"
#include "monitor/ui/LiveReactions.h"

#include "users/UserStore.h"
#include "users/ui/CCardEdit.h"

#include "core/AreaNodeTable.h"
#include "core/CoreState.h"
#include "core/CClientApp.h"
#include "core/CommandTable.h"
#include "core/contracts/MailSender.h"
#include "core/SettingsKeys.h"

#include "platform/Clock.h"
#include "platform/MessageService.h"

#include <TovrinMail.h>
#include <TovrinMime.h>

#include <QCheckBox>
#include <QDialog>
#include <QKeyEvent>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

#include <opencv2/videoio.hpp>

#include <chrono>

using namespace monitortest;

namespace {

struct RecordingPlans : FloorPlanWindows {
    std::vector<std::string> opened;
    QStringList openPlans() override { return {}; }
    void open(const QString& p) override { opened.push_back(p.toStdString()); }
    void closeOldest() override {}
    void flag(const QString&, uint16_t, bool) override {}
};

struct RecordingGuests : GuestWindowMarks {
    std::vector<std::string> marks;
    bool windowOpen() override { return true; }
    void MarkGuestEnter(int a) override { marks.push_back("enter " + std::to_string(a)); }
    void MarkGuestExit(int a) override { marks.push_back("exit " + std::to_string(a)); }
};

struct RecordingController : ControllerUserSender {
    std::vector<std::tuple<int, int, int, uint8_t>> sent;  // area, node, address, byte 5
    int SendControllerCommand(int area, int node, int address, const uint8_t* user) override
    {
        sent.emplace_back(area, node, address, user[5]);
        return 1;
    }
};

// Answers every modal dialog that comes up (OK, or Escape), noting its template and keeping a
// picture of the first of each kind.
struct ModalAnswers {
    std::vector<std::string> seen;
    bool escape = false;
    QTimer timer;
    ModalAnswers()
    {
        timer.setInterval(20);
        QObject::connect(&timer, &QTimer::timeout, [this] {
            auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            if (!d || !d->isVisible())
                return;
            const std::string name = d->objectName().toStdString();
            if (std::find(seen.begin(), seen.end(), name) == seen.end())
                d->grab().save(QString::fromStdString(
                    (testsupport::artifactsDir() / ("LiveConfirm" + name + ".png")).string()));
            seen.push_back(name);
            if (escape) {
                QKeyEvent key(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
                QApplication::sendEvent(d, &key);
            } else if (auto* ok = d->findChild<QPushButton*>(QStringLiteral("1"))) {
                ok->click();
            }
        });
        timer.start();
    }
};

struct LiveSite {
    Site site;
    platform::ManualClock clock;
    platform::ScriptedMessageService boxes;
    CClientApp app;
    RecordingHost host;
    RecordingSound sound;
    MemoryUserDirectory users;
    MemoryDoorDirectory doors;
    RecordingPlans plans;
    RecordingGuests guests;
    RecordingController controller;
    AreaNodeTable nodes;
    plan::CPopGraRec table;
    LiveReactions reactions{app};
    AlertMailSender sender{&app.emailAccount};
    std::unique_ptr<SmtpPeer> smtp = SmtpPeer::Aiosmtpd("plain");

    LiveSite()
    {
        EXPECT_TRUE(MimeInitializeW(0));
        EXPECT_TRUE(SmtpInitializeW(0));
        clock.set({2026, 3, 2, 9, 0, 0});
        email::Account a;
        a.bAuth = 1;
        a.HostName = "127.0.0.1";
        a.nHostPort = smtp->port();
        a.UserName = "alert";
        a.Password = "s3cret";
        a.MailFrom = "alarm@site.test";
        a.Mailto = "ops@site.test";
        a.toRecord(app.emailAccount.data());
        app.services().provide<MailSender>(&sender);
        app.services().provide<GuestWindowMarks>(&guests);
        app.services().provide<ControllerUserSender>(&controller);
        app.services().provide<AreaNodeTable>(&nodes);
        app.services().provide<plan::CPopGraRec>(&table);
        coreState(app).modes.userCapacity = 1000;
        settings::kUserCardsFile.set(site.folder() + "UserCards.dat");
    }
    ~LiveSite()
    {
        sender.stop();  // an alarm mail in flight ends before the library goes down
        SmtpUninitialize();
        MimeUninitialize();
    }
    std::unique_ptr<CMsgView> view(int mode = 0)
    {
        MonitorEnv e;
        e.store.serverFolder = site.folder();
        e.decoder.userCapacity = 1000;
        e.decoder.users = &users;
        e.decoder.doors = &doors;
        e.decoder.dataFolder = site.folder();
        e.decoder.nodes = &nodes;
        e.host = &host;
        e.sound = &sound;
        e.soundFolder = site.folder() + "Sound/";
        e.reactions = &reactions;
        e.plans = &plans;
        CMsgDoc::Env de;
        de.dataFolder = de.serverFolder = site.folder();
        de.userCapacity = 1000;
        de.users = &users;
        auto doc = std::make_unique<CMsgDoc>(de, mode);
        EXPECT_TRUE(doc->OnOpenDocument(site.folder() + "20260302.msg"));
        auto v = std::make_unique<CMsgView>(e, std::move(doc));
        v->OnInitialUpdate();
        return v;
    }
    // The alarm mails handed to the sender have ended, and their boxes have come up.
    bool settled(int ms = 120000)
    {
        return testsupport::waitUntil(
            [&] {
                QCoreApplication::processEvents();
                return sender.drained();
            },
            std::chrono::milliseconds(ms));
    }
    // The messages aiosmtpd took: subject and body of each, until it is quiet.
    std::vector<std::pair<std::string, std::string>> mails(int quietMs = 1500)
    {
        EXPECT_TRUE(settled());
        std::vector<std::pair<std::string, std::string>> out;
        for (std::string hex; !(hex = smtp->next("DATA ", quietMs)).empty();) {
            const std::string data = SmtpPeer::fromHex(hex);
            const auto body = data.find("\r\n\r\n");
            const auto s = data.find("Subject: ");
            out.emplace_back(data.substr(s + 9, data.find("\r\n", s) - s - 9),
                             body == std::string::npos ? std::string() : data.substr(body + 4));
        }
        return out;
    }
};

const char* kAlarms = R"({"op": "append", "records": [
    {"code": 17, "node": 4, "area": 1, "time": "2026-03-02 09:00:00", "data": {"10": 2, "13": 0, "14": 0}},
    {"code": 17, "node": 4, "area": 1, "time": "2026-03-02 09:00:01", "data": {"10": 2, "13": 0, "14": 128}}]})";

}  // namespace

TEST(LiveReactions, AlarmMailsPlanSoundAndOneDialogPerRecord)
{
    LiveSite s;
    platform::Registry::instance().setInt("Settings", "AlarmConfirm", 1);
    plan::PopUpEntry row;
    row.area = 1, row.node = 4, row.point = 2, row.mask = 0x80;
    row.layout = u"Lobby.pic";
    ASSERT_TRUE(s.table.AddRow(0, row));
    auto v = s.view();
    ModalAnswers answers;
    s.site.write(kAlarms);
    v->EventTimerProc();
    v->EventTimerProc();
    ASSERT_EQ(2, v->list().rowCount());
    EXPECT_EQ((std::vector<std::string>{"1692", "1692"}), answers.seen);
    EXPECT_EQ((std::vector<std::string>{"Lobby.pic", "Lobby.pic"}), s.plans.opened);
    EXPECT_EQ(2u, s.sound.played.size());
    const auto mails = s.mails();
    ASSERT_EQ(2u, mails.size());
    EXPECT_EQ("Archives access control system alarm", mails[0].first);
    QStringList cells;
    for (int c : {1, 2, 4, 8, 9})
        cells << v->list().cellText(0, c);
    EXPECT_EQ("2026-03-02 " + cells.join(',').toStdString(), QString::fromStdString(mails[0].second).trimmed().toStdString());
    EXPECT_TRUE(s.boxes.boxes().empty());
}

TEST(LiveReactions, WithoutConfirmOnlyTheSoundAndEscapeAcknowledges)
{
    LiveSite s;
    auto v = s.view();
    ModalAnswers answers;
    answers.escape = true;
    s.site.write(R"({"op": "append", "records": [
        {"code": 17, "node": 4, "area": 1, "time": "2026-03-02 09:00:00", "data": {"10": 2, "13": 0, "14": 0}}]})");
    v->EventTimerProc();
    EXPECT_TRUE(answers.seen.empty());
    EXPECT_EQ(1u, s.sound.played.size());
    platform::Registry::instance().setInt("Settings", "AlarmConfirm", 1);
    s.site.write(R"({"op": "append", "records": [
        {"code": 17, "node": 4, "area": 1, "time": "2026-03-02 09:00:01", "data": {"10": 2, "13": 0, "14": 128}}]})");
    v->EventTimerProc();
    EXPECT_EQ((std::vector<std::string>{"1692"}), answers.seen);
    EXPECT_EQ(2, v->list().rowCount());
}

TEST(LiveReactions, ReceiversFromTheAccountAndTheExtraCopies)
{
    struct Case {
        const char* to;
        int extra;  // CcExt number set, -1 none
        size_t mails;
    } cases[] = {{"ops@site.test", -1, 1}, {"", 7, 1}, {"ops@site.test", 7, 2}, {"", -1, 0}};
    for (const Case& c : cases) {
        LiveSite s;
        email::Account a = email::Account::fromRecord(s.app.emailAccount.data());
        a.Mailto = c.to;
        a.toRecord(s.app.emailAccount.data());
        if (c.extra >= 0)
            settings::kEmailCcExt[size_t(c.extra)].set("night@site.test");
        auto v = s.view();
        s.site.write(R"({"op": "append", "records": [{"code": 17, "time": "2026-03-02 09:00:00", "data": {"13": 255}}]})");
        v->EventTimerProc();
        EXPECT_EQ(1, v->list().rowCount());
        EXPECT_EQ(c.mails, s.mails(c.mails ? 1500 : 800).size()) << c.to << " " << c.extra;
    }
}

// A mail server that never ends its greeting (continuation lines without end): the alarm's mail
// fails when the reply's time is up, with its box, while the process stays small; the list goes
// on, and the next alarm's mail reaches the server's next session.
TEST(LiveReactions, EndlessMailServerFailsTheAlertAndTheListGoesOn)
{
    LiveSite s;
    s.smtp = SmtpPeer::Scripted(R"({"conns": [{"flood": "lines"}, {}]})");
    email::Account a = email::Account::fromRecord(s.app.emailAccount.data());
    a.nHostPort = s.smtp->port();
    a.bAuth = 0;
    a.toRecord(s.app.emailAccount.data());
    auto v = s.view();
    s.site.write(R"({"op": "append", "records": [
        {"code": 17, "node": 4, "area": 1, "time": "2026-03-02 09:00:00", "data": {"10": 2, "13": 0, "14": 0}}]})");
    const long before = bench::statusKb("VmRSS:");
    bench::resetPeak();
    v->EventTimerProc();
    EXPECT_EQ(1, v->list().rowCount());
    ASSERT_TRUE(s.settled());
    QCoreApplication::processEvents();  // the box, handed to this thread
    EXPECT_LT(bench::peakKb() - before, 64 * 1024);
    ASSERT_EQ(1u, s.boxes.boxes().size());
    EXPECT_EQ("The specified operation has timed out", s.boxes.boxes()[0].text.toStdString());
    EXPECT_GT(std::stoll("0" + s.smtp->next("FLOODED ")), 64LL << 20);  // more than the memory allowed came
    s.site.write(R"({"op": "append", "records": [
        {"code": 17, "node": 4, "area": 1, "time": "2026-03-02 09:00:01", "data": {"10": 2, "13": 0, "14": 128}}]})");
    v->EventTimerProc();
    EXPECT_EQ(2, v->list().rowCount());
    EXPECT_FALSE(s.smtp->next("DATA ").empty());
    ASSERT_TRUE(s.settled());
    EXPECT_EQ(1u, s.boxes.boxes().size());
}

// A mail server that holds an alarm mail (the reply to MAIL never comes in time): the alarm is
// listed and the live list goes on listing each new event at once while the mail is still in
// flight. The view closed and the client ending meanwhile end the mail at once, without its
// box (nobody is left to read it).
TEST(LiveReactions, StalledMailServerNeverHoldsTheList_DeviatesFromBlockingSend)
{
    LiveSite s;
    s.smtp = SmtpPeer::Scripted(R"({"conns": [{"late": {"MAIL": 600}}]})");
    email::Account a = email::Account::fromRecord(s.app.emailAccount.data());
    a.nHostPort = s.smtp->port();
    a.bAuth = 0;
    a.toRecord(s.app.emailAccount.data());
    auto v = s.view();
    s.site.write(R"({"op": "append", "records": [
        {"code": 17, "node": 4, "area": 1, "time": "2026-03-02 09:00:00", "data": {"10": 2, "13": 0, "14": 0}}]})");
    v->EventTimerProc();
    EXPECT_EQ(1, v->list().rowCount());
    ASSERT_FALSE(s.smtp->next("C: MAIL").empty());  // the mail is at the server, waiting
    for (int i = 1; i <= 10; ++i) {
        s.site.write(QString::asprintf(R"({"op": "append", "records": [{"code": 17, "node": 4, "area": 1,
            "time": "2026-03-02 09:00:%02d", "data": {"10": 2, "13": 0, "14": 0}}]})",
                                       i)
                         .toStdString());
        v->EventTimerProc();
        EXPECT_EQ(1 + i, v->list().rowCount());
    }
    EXPECT_FALSE(s.sender.drained());
    EXPECT_TRUE(s.smtp->next("LEFT ", 100).empty());  // still held by the server
    v.reset();
    s.sender.stop();
    EXPECT_EQ(s.smtp->next("LEFT "), "MAIL");
    QCoreApplication::processEvents();
    EXPECT_TRUE(s.boxes.boxes().empty());
}

// A server that answers every reply in time but never finishes (each reply late, as one that is
// overloaded): the alarm mail ends when its time is up, with the time-out's box, and the message
// never went. The next alarm's mail goes after it, in order.
TEST(LiveReactions, SlowMailServerEndsTheAlertWithinItsTime_DeviatesFromPerReplyTimeOutOnly)
{
    LiveSite s;
    s.smtp = SmtpPeer::Scripted(R"({"conns": [{"late": {"MAIL": 3, "RCPT": 3, "DATA": 3, ".": 3}}, {}]})");
    email::Account a = email::Account::fromRecord(s.app.emailAccount.data());
    a.nHostPort = s.smtp->port();
    a.bAuth = 0;
    a.toRecord(s.app.emailAccount.data());
    AlertMailSender quick(&s.app.emailAccount, 8);  // the reply to DATA would come at 9 s
    s.app.services().provide<MailSender>(&quick);
    auto v = s.view();
    // The second alarm comes once the first one's mail is at the server: alarms that wait
    // together would go as one mail.
    s.site.write(R"({"op": "append", "records": [
        {"code": 17, "node": 4, "area": 1, "time": "2026-03-02 09:00:00", "data": {"10": 2, "13": 0, "14": 0}}]})");
    v->EventTimerProc();
    ASSERT_FALSE(s.smtp->next("C: MAIL").empty());
    s.site.write(R"({"op": "append", "records": [
        {"code": 17, "node": 4, "area": 1, "time": "2026-03-02 09:00:01", "data": {"10": 2, "13": 0, "14": 128}}]})");
    v->EventTimerProc();
    EXPECT_EQ(2, v->list().rowCount());
    ASSERT_TRUE(testsupport::waitUntil(
        [&] {
            QCoreApplication::processEvents();
            return quick.drained();
        },
        std::chrono::seconds(120)));
    QCoreApplication::processEvents();
    ASSERT_EQ(1u, s.boxes.boxes().size());
    EXPECT_EQ("The specified operation has timed out", s.boxes.boxes()[0].text.toStdString());
    const auto data = SmtpPeer::fromHex(s.smtp->next("DATA "));
    EXPECT_NE(std::string::npos, data.find("Subject: Archives access control system alarm")) << data;
    EXPECT_TRUE(s.smtp->next("DATA ", 500).empty());  // the first alarm's message never went
    quick.stop();
}

TEST(LiveReactions, HistoryMakesTheSameRowsWithoutReactions)
{
    LiveSite s;
    platform::Registry::instance().setInt("Settings", "AlarmConfirm", 1);
    plan::PopUpEntry row;
    row.area = 1, row.node = 4, row.point = 2, row.mask = 0x80;
    row.layout = u"Lobby.pic";
    s.table.AddRow(0, row);
    auto live = s.view();
    ModalAnswers answers;
    s.site.write(kAlarms);
    live->EventTimerProc();
    live->EventTimerProc();
    s.mails();
    const size_t sounds = s.sound.played.size();
    answers.seen.clear();
    s.plans.opened.clear();
    for (int mode : {0, 4}) {
        s.clock.set({2026, 3, 3, 9, 0, 0});  // another day: the file is history
        auto past = s.view(mode);
        const int first = mode == 4 ? 1 : 0;  // mode 4 starts with the day's separator
        ASSERT_EQ(live->list().rowCount() + first, past->list().rowCount());
        for (int r = 0; r < live->list().rowCount(); ++r)
            for (int c = 1; c < 10; ++c)
                EXPECT_EQ(live->list().cellText(r, c), past->list().cellText(r + first, c));
        past->EventTimerProc();
    }
    EXPECT_TRUE(answers.seen.empty());
    EXPECT_TRUE(s.plans.opened.empty());
    EXPECT_EQ(sounds, s.sound.played.size());
    EXPECT_TRUE(s.mails(800).empty());
}

TEST(LiveReactions, GuestLeavingIsClearedAndSentToOnlineControllers)
{
    LiveSite s;
    s.doors.doors[{1, 3}] = "#Car park exit";
    s.doors.doors[{1, 4}] = "@Car park entry";
    // Users file: guest 12 and user 300 with both bits of byte 5 set.
    const auto r = testsupport::run({testsupport::python(), "-c",
                                     "import sys\n"
                                     "f = open(sys.argv[1], 'wb'); f.truncate(50000 * 576)\n"
                                     "for a in (12, 300):\n"
                                     "    f.seek(a * 576 + 5); f.write(bytes([0xC5]))\n",
                                     (s.site.dir / "UserCards.dat").string()});
    ASSERT_EQ(0, r.exitCode) << r.err;
    auto node = [&](int area, int n, uint8_t online, uint8_t model) {
        s.nodes.setPollNode(size_t(area), size_t(n), 1);
        s.nodes.setOnline(size_t(area), size_t(n), online);
        s.nodes.setNetFamily(size_t(area), size_t(n), model);
    };
    node(0, 1, 0, 1);
    node(0, 2, 0, 9);
    node(3, 5, 0x83, 1);
    node(15, 254, 0, 2);
    for (uint8_t m : {10, 11, 16, 20, 21})
        node(7, m, 0, m);
    auto v = s.view();
    s.site.write(R"({"op": "append", "records": [
        {"code": 11, "time": "2026-03-02 09:00:00", "data": {"11": 0, "12": 12, "19": 4}},
        {"code": 11, "time": "2026-03-02 09:00:01", "data": {"11": 0, "12": 12, "19": 3}},
        {"code": 11, "time": "2026-03-02 09:00:02", "data": {"11": 1, "12": 44, "19": 3}}]})");
    for (int i = 0; i < 3; ++i)
        v->EventTimerProc();
    EXPECT_EQ((std::vector<std::string>{"enter 12", "exit 12", "exit 300"}), s.guests.marks);
    UserRecord guest, other;
    UserStore store = UserStore::forApp(s.app);
    ASSERT_EQ(1, store.LoadUserRecord(12, guest));
    ASSERT_EQ(1, store.LoadUserRecord(300, other));
    EXPECT_EQ(0x05, guest.data()[5]);
    EXPECT_EQ(0xC5, other.data()[5]);  // 200 and above is no guest
    using Sent = std::tuple<int, int, int, uint8_t>;
    EXPECT_EQ((std::vector<Sent>{{0, 1, 12, 0x05}, {15, 254, 12, 0x05}}), s.controller.sent);
}

TEST(LiveReactions, MaskBeyondThirtyOneBitsPopsUpNothing)
{
    LiveSite s;
    plan::PopUpEntry row;
    row.area = 0, row.node = 1, row.point = 7, row.mask = 0xFFFFFFFF;
    row.layout = u"Any.pic";
    s.table.AddRow(0, row);
    auto v = s.view();
    // Code 251, sub-code 40: no event class.
    s.site.write(R"({"op": "append", "records": [{"code": 251, "node": 1, "area": 0, "time": "2026-03-02 09:00:00",
                                                  "data": {"10": 40, "18": 0, "21": 0, "22": 7}}]})");
    v->EventTimerProc();
    EXPECT_EQ(1, v->list().rowCount());
    EXPECT_TRUE(s.plans.opened.empty());
}

TEST(LiveReactions, WindowClosedWhileItsTickShowsADialogGoesAfterTheTick)
{
    LiveSite s;
    platform::Registry::instance().setInt("Settings", "AlarmConfirm", 1);
    QMdiArea area;
    auto* sub = area.addSubWindow(s.view().release());
    sub->setAttribute(Qt::WA_DeleteOnClose);
    area.show();
    QPointer<CMsgView> view = qobject_cast<CMsgView*>(sub->widget());
    ASSERT_TRUE(view);
    // The day switch closes the window while the alarm waits for its acknowledgement.
    int closedInside = 0;
    QTimer poll;
    poll.setInterval(20);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!d || !d->isVisible())
            return;
        // First tick: the window closes; later ticks of the dialog's loop would delete it.
        if (closedInside++ == 0) {
            sub->close();
            return;
        }
        if (closedInside < 5)
            return;
        EXPECT_TRUE(view);  // not yet: its tick still runs
        d->accept();
    });
    poll.start();
    s.site.write(kAlarms);
    view->EventTimerProc();
    EXPECT_EQ(5, closedInside);
    EXPECT_TRUE(view);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);  // as the frame's loop would
    EXPECT_FALSE(view);
    s.mails();
}

TEST(LiveReactions, SnapshotOfTheOpenCameraWindowIsMarkedInTheRow)
{
    LiveSite s;
    testsupport::TempDir media;
    const std::string file = (media / "door.avi").string();
    {
        cv::VideoWriter w(file, cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), 10, cv::Size(320, 240));
        for (int i = 0; i < 300; ++i)
            w.write(cv::Mat(240, 320, CV_8UC3, cv::Scalar(0, 0, 200)));
    }
    settings::ipcamAccess(0).set(QString::fromStdString(file));
    settings::ipcamNode(0).set(4);
    settings::ipcamDoor(0).set(2);
    std::filesystem::create_directories(s.site.dir / "PopGra");
    auto* camera = new CDlgPictureFrame(nullptr, s.site.folder() + "PopGra/");
    s.app.windows().add(cmd::windowRole(cmd::ShowPicture), camera);
    auto v = s.view();
    // An invalid card at door 2 of node 4, then one while the live picture is paused.
    s.site.write(R"({"op": "append", "records": [{"code": 3, "node": 4, "time": "2026-03-02 09:00:00", "data": {"17": 1, "18": 2, "19": 2}}]})");
    v->EventTimerProc();
    EXPECT_TRUE(v->list().cellText(0, EventDecoder::Detail).startsWith("[01]")) << v->list().cellText(0, EventDecoder::Detail).toStdString();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (camera->capture().pending() && std::chrono::steady_clock::now() < deadline)
        QApplication::processEvents(QEventLoop::AllEvents, 50);
    EXPECT_TRUE(std::filesystem::exists(s.site.dir / "PopGra" / "20260302_090000(01).jpg"));
    // A card access at the same door is pictured and marked as well.
    s.site.write(R"({"op": "append", "records": [{"code": 11, "node": 4, "time": "2026-03-02 09:00:00", "data": {"12": 5, "19": 2}}]})");
    v->EventTimerProc();
    ASSERT_EQ(2, v->list().rowCount());
    EXPECT_TRUE(v->list().cellText(1, EventDecoder::Detail).startsWith("[02]")) << v->list().cellText(1, EventDecoder::Detail).toStdString();
    while (camera->capture().pending() && std::chrono::steady_clock::now() < deadline)
        QApplication::processEvents(QEventLoop::AllEvents, 50);
    camera->OnPause();
    s.site.write(R"({"op": "append", "records": [{"code": 3, "node": 4, "time": "2026-03-02 09:00:01", "data": {"19": 2}}]})");
    v->EventTimerProc();
    EXPECT_FALSE(v->list().cellText(2, EventDecoder::Detail).startsWith("["));
    delete camera;
}

TEST(LiveReactions, OpenUserEditorFollowsTheEventsUserUnlessLocked)
{
    LiveSite s;
    CardEditOptions options;
    options.askServer = false;
    auto* editor = new CCardEdit(s.app, nullptr, options);
    s.app.windows().add(cmd::windowRole(cmd::UserCard), editor);
    auto* lock = editor->findChild<QCheckBox*>("2041");
    ASSERT_NE(nullptr, lock);
    ASSERT_TRUE(editor->locked());  // the editor opens locked
    auto v = s.view();
    auto event = [&](int second, int user) {
        s.site.write(R"({"op": "append", "records": [{"code": 11, "time": "2026-03-02 09:00:)" +
                     std::string(second < 10 ? "0" : "") + std::to_string(second) + R"(", "data": {"11": 0, "12": )" +
                     std::to_string(user) + "}}]}");
        v->EventTimerProc();
    };
    event(0, 12);
    EXPECT_EQ(0, editor->currentAddress());
    lock->setChecked(false);
    event(1, 12);
    EXPECT_EQ(12, editor->currentAddress());
    event(2, 30);
    EXPECT_EQ(30, editor->currentAddress());
    delete editor;
}

TEST(LiveReactions, ParkingEventShowsTheStayDialog)
{
    LiveSite s;
    struct RecordingStays : CarStayDialogs {
        std::vector<CarStay> shown;
        void ShowCarStay(const CarStay& stay) override { shown.push_back(stay); }
    } stays;
    s.app.services().provide<CarStayDialogs>(&stays);
    auto v = s.view();
    s.site.write(R"({"op": "append", "records": [{"code": 105, "node": 6, "time": "2026-03-02 09:00:00",
        "data": {"10": 3, "11": 0, "12": 42, "14": 7, "19": 2}, "bytes": {"59": 95}},
        {"code": 11, "node": 6, "time": "2026-03-02 09:00:01", "data": {"12": 42}}]})");
    v->EventTimerProc();
    v->EventTimerProc();
    ASSERT_EQ(1u, stays.shown.size());
    const CarStay& c = stays.shown[0];
    EXPECT_EQ("003-->007", c.route.toStdString());
    EXPECT_EQ("0042():(003-->007)", c.user.toStdString());
    EXPECT_EQ(6, c.node);
    EXPECT_EQ(3, c.reader);
    EXPECT_EQ(2, c.door);
    EXPECT_EQ(95, c.minutes);
    EXPECT_EQ(42, c.address);
}

TEST(LiveReactions, Only199EMessagesRemovesAlarmRowsOnlyAfterTheySoundedAskedAndMailed)
{
    LiveSite s;
    auto& reg = platform::Registry::instance();
    reg.setInt("Settings", "AlarmConfirm", 1);
    reg.setInt("Settings", "ErrorConfirm", 1);
    reg.setInt("Settings", "Msg199Only", 1);
    s.nodes.setNetFamily(1, 9, 14);  // node 9 of area 1: an I/O module
    plan::PopUpEntry alarmPlan;
    alarmPlan.area = 1, alarmPlan.node = 4, alarmPlan.point = 2, alarmPlan.mask = 0x80;
    alarmPlan.layout = u"Lobby.pic";
    ASSERT_TRUE(s.table.AddRow(0, alarmPlan));
    auto v = s.view();
    ModalAnswers answers;
    // A door alarm, a duress, a controller off line, then an input of the I/O module.
    s.site.write(R"({"op": "append", "records": [
        {"code": 17, "node": 4, "area": 1, "time": "2026-03-02 09:00:00", "data": {"10": 2, "13": 0, "14": 128}},
        {"code": 21, "node": 4, "area": 1, "time": "2026-03-02 09:00:01", "data": {"12": 5}},
        {"code": 31, "node": 4, "area": 1, "time": "2026-03-02 09:00:02"},
        {"code": 54, "node": 9, "area": 1, "time": "2026-03-02 09:00:03", "data": {"12": 7, "13": 1}}]})");
    for (int i = 0; i < 4; ++i)
        v->EventTimerProc();
    // Only the module's row stays, numbered from 1.
    ASSERT_EQ(1, v->list().rowCount());
    EXPECT_EQ("0001", v->list().cellText(0, EventDecoder::Index).toStdString());
    EXPECT_EQ("(M54):Digital Input Close", v->list().cellText(0, EventDecoder::Status).toStdString());
    // The alarm asked once, the duress once (an error); all four sounded.
    EXPECT_EQ((std::vector<std::string>{"1692", "1693"}), answers.seen);
    EXPECT_EQ((std::vector<std::string>{"Lobby.pic"}), s.plans.opened);
    ASSERT_EQ(4u, s.sound.played.size());
    EXPECT_TRUE(s.sound.played[0].endsWith("Signal Alert.wav"));
    EXPECT_TRUE(s.sound.played[1].endsWith("MAlarm.wav"));
    EXPECT_TRUE(s.sound.played[2].endsWith("MEmergency.wav"));
    // The alarm and the off-line event mailed, with their rows as they stood.
    const auto mails = s.mails();
    ASSERT_EQ(2u, mails.size());
    EXPECT_NE(std::string::npos, mails[0].second.find("(M17)**Alarming**"));
    EXPECT_NE(std::string::npos, mails[1].second.find("(M31)162/167H Off Line"));
}

TEST(LiveReactions, MailboxEventPopsUpItsPlan)
{
    LiveSite s;
    plan::PopUpEntry row;
    row.area = 1, row.node = 4, row.point = 3, row.mask = 0x02;  // the mailbox's "New" condition
    row.layout = u"Mailroom.pic";
    ASSERT_TRUE(s.table.AddRow(0, row));
    auto v = s.view();
    s.site.write(R"({"op": "append", "records": [{"code": 90, "node": 4, "area": 1, "time": "2026-03-02 09:00:00",
                                                  "data": {"10": 3, "14": 1}}]})");
    v->EventTimerProc();
    ASSERT_EQ(1, v->list().rowCount());
    EXPECT_EQ("(M90)Mailbox", v->list().cellText(0, EventDecoder::Status).toStdString());
    EXPECT_EQ((std::vector<std::string>{"Mailroom.pic"}), s.plans.opened);

    // An egress keeps the time it was taken in the document.
    EXPECT_FALSE(v->document().egressTime);
    s.clock.set({2026, 3, 2, 9, 0, 5});
    s.site.write(R"({"op": "append", "records": [{"code": 16, "node": 4, "area": 1, "time": "2026-03-02 09:00:04"}]})");
    v->EventTimerProc();
    ASSERT_TRUE(v->document().egressTime);
    EXPECT_EQ(5, v->document().egressTime->second);
    EXPECT_EQ(2, v->document().egressTime->day);
}
