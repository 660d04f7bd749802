// The operator's commands over many controllers, through the menus of the whole client, against
// a server that takes each frame and never answers it, or answers it one byte a millisecond
// without end: Setup > Download (All Items and a single item, and the reload at its opening)
// and Reader Status (Open All Online, the single door's buttons, the free-door Run); and the
// user card's QR mail to a mail server that never greets. The window keeps moving while a
// command runs, the operator's Cancel (the dialog's own, the box of a failed exchange's, or
// closing the dialog) ends the whole command within the exchange under way, nothing goes out
// after it, and what was done and what failed is said. The window thread's longest stop and
// the time from the Cancel to the end are recorded as properties of each case.
#include "tests/common/ClientTestSupport.h"
#include "tests/common/MenuActions.h"
#include "tests/common/WaitUntil.h"

#include "tests/smtp/SmtpPeer.h"

#include "access/ui/CDownload.h"
#include "app/Subsystems.h"
#include "core/CJsonClient.h"
#include "core/CommandTable.h"
#include "core/CoreState.h"
#include "core/ui/CMainFrame.h"
#include "widgets/SearchDlg.h"

#include "platform/MessageService.h"
#include "platform/Registry.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QElapsedTimer>
#include <QPushButton>
#include <QTimer>
#include <QtTest/QTest>

#include <algorithm>
#include <memory>

using namespace clienttest;

namespace {

// Area 0 in use with two polled controllers on line: 1 and 5, of the given model.
std::string siteOf(int model)
{
    return R"({"server": {"ServerPath": "/srv/doriel/test"}, "areas": [{"area": 0, "name": "Main", "flag": 3, "nodes": [
      {"node": 1, "name": "Front door", "model": )" +
           std::to_string(model) + R"(, "online": true, "polled": true},
      {"node": 5, "name": "Back door", "model": )" +
           std::to_string(model) + R"(, "online": true, "polled": true}]}]})";
}

enum class Fault { Silent, Drip };
enum class CancelBy { Button, Box, Close };

// A server whose every connection takes a frame for area 0 (logged) and then says nothing, or
// drips a byte a millisecond. A frame for any other area is logged as not taken. With `first`
// "7B", what it takes is a request of the server's own ("{", the reload's).
std::string faultyScript(Fault fault, const char* first = "A0")
{
    const std::string expect = std::string(R"({"expect": ")") + first + R"(", "within_ms": 120000})";
    std::string s = R"({"connections": [)";
    for (int c = 0; c < 40; ++c) {
        s += c ? "," : "";
        s += fault == Fault::Drip ? "[" + expect + R"(, {"drip": "00", "every_ms": 1, "for_ms": 120000}])"
                                  : "[" + expect + "]";
    }
    return s + "]}";
}

QPushButton* buttonOf(QWidget* w, const QString& text)
{
    for (auto* b : w->findChildren<QPushButton*>())
        if (b->text().remove(QLatin1Char('&')) == text)
            return b;
    return nullptr;
}

// What one command did against the faulty server.
struct CommandRun {
    bool cancelled = false;      // the Cancel was given
    bool dialogGone = false;     // the dialog closed
    qint64 longestStopMs = 0;    // the window thread's longest stop while it ran
    qint64 cancelToEndMs = -1;   // from the Cancel to the end of the command
    int framesBefore = 0;        // frames the server took up to the end of the command
    int framesAfter = 0;         // the same once a marker sent after it has arrived
};

// The frames the script took ("A0" expected and seen), and whether the marker has come.
int framesTaken(const Standin& s, bool* marker = nullptr)
{
    int n = 0;
    for (const Json::Value& e : s.log()) {
        if (e.isMember("step") && e["step"].asInt() == 0 && e["ok"].asBool())
            ++n;
        if (marker && e.isMember("step") && e["got"].asString().rfind("A5", 0) == 0)
            *marker = true;
    }
    return n;
}

// The window thread's longest stop while a command runs, seen by a timer every 5 ms, which
// also runs `each` (the test's look at the command); `elapsed` counts from the start.
class WindowStops {
public:
    explicit WindowStops(std::function<void()> each = {}) : m_each(std::move(each))
    {
        m_clock.start();
        QObject::connect(&m_tick, &QTimer::timeout, [this] {
            m_longest = std::max(m_longest, m_clock.elapsed() - m_last);
            m_last = m_clock.elapsed();
            if (m_each)
                m_each();
        });
        m_tick.start(5);
    }
    qint64 elapsed() const { return m_clock.elapsed(); }
    // Ends the watch: the longest stop, the one up to now included.
    qint64 end()
    {
        m_tick.stop();
        return m_longest = std::max(m_longest, m_clock.elapsed() - m_last);
    }

private:
    std::function<void()> m_each;
    QElapsedTimer m_clock;
    QTimer m_tick;
    qint64 m_last = 0, m_longest = 0;
};

// Opens the dialog through the menu, turns the server silent or dripping, then presses the
// command's button and gives the Cancel once the first frame reached the server.
CommandRun runThroughTheMenu(ClientRunner& runner, Standin& faulty, const QStringList& menu, const QString& button,
                      CancelBy by, const std::function<void(QWidget*)>& choose)
{
    CommandRun r;
    CJsonClient* link = runner.app().services().get<CJsonClient>();
    onNextModal(
        [&](QWidget* w) {
            if (choose)
                choose(w);
            // From here on the server takes frames and does not answer.
            coreState(runner.app()).serverPort = faulty.portText();
            link->Disconnect();
            QPushButton* go = buttonOf(w, button);
            ASSERT_NE(go, nullptr) << button.toStdString();
            QPointer<QWidget> dialog(w);
            qint64 cancelAt = -1;
            WindowStops stops([&] {
                if (cancelAt >= 0 || by == CancelBy::Box || framesTaken(faulty) == 0)
                    return;
                cancelAt = stops.elapsed();
                r.cancelled = true;
                if (by == CancelBy::Close) {
                    dialog->close();
                } else if (QPushButton* cancel = buttonOf(dialog, QStringLiteral("Cancel"));
                           cancel && cancel->isEnabled()) {
                    cancel->click();
                } else {
                    r.cancelled = false;
                }
            });
            go->click();  // returns when the command has ended
            r.longestStopMs = stops.end();
            const qint64 end = stops.elapsed();
            if (cancelAt >= 0)
                r.cancelToEndMs = end - cancelAt;
            r.framesBefore = framesTaken(faulty);
            r.dialogGone = !dialog || !dialog->isVisible();
            if (dialog && dialog->isVisible())
                dialog->close();
        },
        30000);
    if (menu.size() == 2)
        testsupport::chooseMenu(runner.frame(), menu);
    else
        EXPECT_TRUE(testsupport::clickAction(menuAction(runner.frame(), menu.front()))) << menu.front().toStdString();
    // A marker after the command: whatever it sent arrived before it.
    if (link) {
        const uint8_t marker[] = {2, 1, 0x24};
        uint8_t reply[16];
        link->SendFrame(5, 2, marker, reply, sizeof reply);
        bool seen = false;
        EXPECT_TRUE(testsupport::waitUntil(
            [&] {
                seen = false;
                framesTaken(faulty, &seen);
                return seen;
            },
            std::chrono::seconds(30)))
            << "the marker did not arrive";
        r.framesAfter = framesTaken(faulty);
    }
    return r;
}

void record(const char* name, const CommandRun& r)
{
    ::testing::Test::RecordProperty(std::string(name) + "_longest_window_stop_ms", int(r.longestStopMs));
    ::testing::Test::RecordProperty(std::string(name) + "_cancel_to_end_ms", int(r.cancelToEndMs));
    std::printf("%s: longest window stop %lld ms, Cancel to end %lld ms\n", name, (long long)r.longestStopMs,
                (long long)r.cancelToEndMs);
}

// One client for the cases of a test, started on a clean model server.
struct Client {
    Site site;
    Standin clean;
    platform::ScriptedMessageService boxes;
    ClientRunner runner{app::subsystems()};
    FinishAtEnd finish{runner};
    explicit Client(int model) : Client(siteOf(model)) {}
    // `before` prepares the data folder before the client starts.
    explicit Client(const std::string& fixture, const std::function<void(Site&)>& before = {})
        : clean("model", fixture)
    {
        site.configure(clean.port());
        if (before)
            before(site);
        finish.started = runner.start({"tandreviel", "tandreviel"});
        boxes.clear();
    }
    // Back to the clean server for the next dialog's opening.
    void cleanServer()
    {
        coreState(runner.app()).serverPort = clean.portText();
        runner.app().services().get<CJsonClient>()->Disconnect();
        boxes.clear();
    }
    std::vector<QString> texts() const
    {
        std::vector<QString> out;
        for (const auto& b : boxes.boxes())
            out.push_back(b.text);
        return out;
    }
};

}  // namespace

// Setup > Download with controllers 1 and 5 chosen. As written, All Items runs on the window
// thread, Cancel in a failed exchange's box skips only that controller, and after every step
// failed the dialog says that All Items finished and closes.
TEST(CommandWalk, DownloadCancelEndsTheWholeWalkAndSaysWhatWasDoneAndWhatFailed_NotAsWritten)
{
    Client c(5);
    ASSERT_TRUE(c.finish.started);
    const auto chooseOneAndFive = [](QWidget* w) {
        buttonOf(w, QStringLiteral("Deselect All"))->click();
        for (auto* box : w->findChildren<QCheckBox*>())
            if (box->text() == QStringLiteral("001") || box->text() == QStringLiteral("005"))
                box->setChecked(true);
    };
    const struct {
        const char* name;
        const char* button;
        Fault fault;
        CancelBy by;
        const char* report;  // the end said, or none when the dialog was closed
    } cases[] = {
        {"all_items_silent_cancel", "All Items", Fault::Silent, CancelBy::Button,
         "All Items cancelled.\nDone: nothing.\nFailed: the clock of 00:001.\nNot sent: the clock of 00:005; the "
         "holidays; the time zones; the door groups; the user cards."},
        {"clock_drip_box_cancel", "Clock", Fault::Drip, CancelBy::Box,
         "Clock cancelled.\nDone: nothing.\nFailed: the clock of 00:001.\nNot sent: the clock of 00:005."},
        {"all_items_silent_close", "All Items", Fault::Silent, CancelBy::Close, nullptr},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        c.cleanServer();
        Standin faulty("script", faultyScript(k.fault));
        // A dripping reply ends at the link's bound of a whole reply: kept short here.
        c.runner.link()->setReplyBoundMs(k.fault == Fault::Drip ? 500 : 0);
        const CommandRun r =
            runThroughTheMenu(c.runner, faulty, {"Setup", "Download"}, QString::fromLatin1(k.button), k.by, chooseOneAndFive);
        c.runner.link()->setReplyBoundMs(0);
        record(k.name, r);
        EXPECT_EQ(r.framesBefore, 1) << "the walk went on after the Cancel";
        EXPECT_EQ(r.framesAfter, 1) << "a frame went out after the command ended";
        const std::vector<QString> said = c.texts();
        EXPECT_TRUE(k.by == CancelBy::Box || r.cancelled);
        if (k.report) {
            EXPECT_FALSE(r.dialogGone) << "the dialog stays for another try";
            ASSERT_FALSE(said.empty());
            EXPECT_EQ(said.back(), QString::fromLatin1(k.report));
        } else {
            EXPECT_TRUE(r.dialogGone) << "closing the dialog during the walk closes it";
            EXPECT_TRUE(
                std::none_of(said.begin(), said.end(), [](const QString& t) { return t.contains("finished"); }));
        }
    }
}

// Reader Status > Open All Online over two controllers that take the door command frame by frame
// (model 3: both Wiegand ports, then the readers). As written, the Cancels of the first two
// commands of a controller are dropped and the walk goes on to the next controller.
TEST(CommandWalk, OpenAllOnlineCancelEndsTheWholeOperation_NotAsWritten)
{
    Client c(3);
    ASSERT_TRUE(c.finish.started);
    const struct {
        const char* name;
        Fault fault;
        CancelBy by;
    } cases[] = {
        {"open_all_online_silent_cancel", Fault::Silent, CancelBy::Button},
        // The box of the first failed command, after the link's own time-out.
        {"open_all_online_silent_box_cancel", Fault::Silent, CancelBy::Box},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        c.cleanServer();
        Standin faulty("script", faultyScript(k.fault));
        c.runner.link()->setReplyBoundMs(k.fault == Fault::Drip ? 500 : 0);
        const CommandRun r = runThroughTheMenu(c.runner, faulty, {"Reader Status"}, QStringLiteral("Open All Online"), k.by,
                                        [&c](QWidget*) { c.boxes.clear(); });
        c.runner.link()->setReplyBoundMs(0);
        record(k.name, r);
        EXPECT_EQ(r.framesBefore, 1) << "the operation went on after the Cancel";
        EXPECT_EQ(r.framesAfter, 1) << "a frame went out after the operation ended";
        const std::vector<QString> said = c.texts();
        ASSERT_FALSE(said.empty());
        EXPECT_EQ(said.back(), QStringLiteral("Open All Online cancelled.\nDone: nothing.\nNot done: 00:001, 00:005."));
    }
}

// Reader Status's single-door buttons and the free-door Run against a server that takes the first
// frame and never answers: the window keeps moving, the dialog's Cancel ends the command within
// that exchange without a Retry/Cancel question, and nothing goes out after it. As written they
// ran on the window thread: no Cancel was reached until the link's time-out, and then the
// failed exchange's question was asked.
TEST(CommandWalk, SingleDoorButtonsAndRunGoOffTheWindowThreadAndCancelEndsThem_NotAsWritten)
{
    const struct {
        const char* name;
        int model;
        const char* button;
    } cases[] = {
        // Model 3: the proposed reader item is the WG-1 port, read and opened through 0x13 / 0x21.
        {"read_status_silent_cancel", 3, "Read Status"},
        {"open_silent_cancel", 3, "Open"},
        {"close_silent_cancel", 3, "Close"},
        // Model 10 takes the free-door window (0x20); the range is the first controller alone.
        {"run_silent_cancel", 10, "Run"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        Client c(k.model);
        ASSERT_TRUE(c.finish.started);
        Standin faulty("script", faultyScript(Fault::Silent));
        const CommandRun r = runThroughTheMenu(c.runner, faulty, {"Reader Status"}, QString::fromLatin1(k.button),
                                               CancelBy::Button, [&c](QWidget*) { c.boxes.clear(); });
        record(k.name, r);
        EXPECT_TRUE(r.cancelled) << "the dialog's Cancel was not reached while the command ran";
        EXPECT_EQ(r.framesBefore, 1) << "the command went on after the Cancel";
        EXPECT_EQ(r.framesAfter, 1) << "a frame went out after the command ended";
        const std::vector<QString> said = c.texts();
        EXPECT_TRUE(said.empty()) << "asked after the Cancel: " << said.front().toStdString();
    }
}

// Open All Online over controllers 1 and 2, whose model takes no door command (nothing is sent to
// them), and 5: the report of a Cancel says they were skipped, not done.
TEST(CommandWalk, OpenAllOnlineReportSaysSkippedForModelsWithoutDoorCommands_NotDoneAsWritten)
{
    const std::string site = R"({"server": {"ServerPath": "/srv/doriel/test"}, "areas": [{"area": 0, "name": "Main",
      "flag": 3, "nodes": [
      {"node": 1, "name": "Lift hall", "model": 5, "online": true, "polled": true},
      {"node": 2, "name": "Car park", "model": 6, "online": true, "polled": true},
      {"node": 5, "name": "Back door", "model": 3, "online": true, "polled": true}]}]})";
    Client c(site);
    ASSERT_TRUE(c.finish.started);
    Standin faulty("script", faultyScript(Fault::Silent));
    const CommandRun r = runThroughTheMenu(c.runner, faulty, {"Reader Status"}, QStringLiteral("Open All Online"),
                                           CancelBy::Button, [&c](QWidget*) { c.boxes.clear(); });
    record("open_all_online_skipped_models", r);
    EXPECT_EQ(r.framesBefore, 1);
    const std::vector<QString> said = c.texts();
    ASSERT_FALSE(said.empty());
    EXPECT_EQ(said.back(), QStringLiteral("Open All Online cancelled.\nDone: nothing.\nSkipped (their model takes no "
                                          "door command): 00:001, 00:002.\nNot done: 00:005."));
}

// Setup > Download reloads the server's tables as it opens. Against a server that takes the
// first request and never answers, the wait window's Cancel ends the reload within that request,
// the operator is told it was cancelled, and the Download dialog does not open. As written the
// Cancel was looked at only between requests: the link's time-out ran out, "Can not connect to
// DorielServer !" was said, and the dialog opened all the same.
TEST(CommandWalk, DownloadReloadCancelEndsAtOnceSaysSoAndOpensNoDialog_NotAsWritten)
{
    Client c(5);
    ASSERT_TRUE(c.finish.started);
    Standin faulty("script", faultyScript(Fault::Silent, "7B"));
    CJsonClient* link = c.runner.app().services().get<CJsonClient>();
    ASSERT_NE(link, nullptr);
    coreState(c.runner.app()).serverPort = faulty.portText();
    link->Disconnect();
    c.boxes.clear();

    CommandRun r;
    bool downloadOpened = false;
    qint64 cancelAt = -1;
    WindowStops stops([&] {
        QWidget* modal = QApplication::activeModalWidget();
        if (auto* download = qobject_cast<CDownload*>(modal)) {
            downloadOpened = true;
            download->reject();
            return;
        }
        if (cancelAt >= 0 || framesTaken(faulty) == 0)
            return;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (qobject_cast<SearchDlg*>(w) && w->isVisible())
                if (QPushButton* cancel = buttonOf(w, QStringLiteral("Cancel")); cancel && cancel->isEnabled()) {
                    cancelAt = stops.elapsed();
                    r.cancelled = true;
                    cancel->click();
                    return;
                }
    });
    EXPECT_TRUE(testsupport::chooseMenu(c.runner.frame(), {"Setup", "Download"}));
    r.longestStopMs = stops.end();
    const qint64 end = stops.elapsed();
    if (cancelAt >= 0)
        r.cancelToEndMs = end - cancelAt;
    record("download_reload_silent_cancel", r);
    EXPECT_TRUE(r.cancelled) << "the wait window's Cancel was not reached";
    EXPECT_FALSE(downloadOpened) << "the Download dialog opened after the reload was cancelled";
    const std::vector<QString> said = c.texts();
    ASSERT_EQ(said.size(), 1u) << (said.empty() ? std::string("nothing said") : said.back().toStdString());
    EXPECT_EQ(said.back(), CJsonClient::kReloadCancelled);
    EXPECT_EQ(framesTaken(faulty), 1) << "the reload went on after the Cancel";
}

// User Card > QR Code with the mail on, to a mail server that accepts and never greets: the mail
// goes from the alarm mails' thread, so the window keeps moving and the button returns at once
// (as written the send held the window through the connect's waits, some 20 s, and then showed
// the time-out's box before the button returned). The mail under way is left when the client ends.
TEST(CommandWalk, QrCodeMailToAServerThatNeverGreetsLeavesTheWindowFree_NotAsWritten)
{
    auto mail = SmtpPeer::Scripted(R"({"conns": [{"late": {"greeting": 60}}]})");
    const auto prepare = [&mail](Site& site) {
        const auto users = testsupport::run({testsupport::python(),
                                             (testsupport::sourceDir() / "scripts/seed-demo-users.py").string(),
                                             site.data().string()});
        ASSERT_EQ(users.exitCode, 0) << users.err;
        const auto account = testsupport::run(
            {testsupport::python(), (testsupport::sourceDir() / "tests/monitor/email_account.py").string(), "encode",
             (site.data() / "Default.email").string(),
             R"({"bAuth": 0, "HostName": "127.0.0.1", "nHostPort": )" + std::to_string(mail->port()) +
                 R"(, "MailFrom": "Door Alarm <alarm@site.test>"})"});
        ASSERT_EQ(account.exitCode, 0) << account.err;
    };
    Client c(siteOf(5), prepare);
    ASSERT_TRUE(c.finish.started);
    platform::WriteProfileInt("Settings", "SEND_QRCODE_EMAIL", 1);
    ASSERT_TRUE(testsupport::chooseMenu(c.runner.frame(), {"Setup", "User Card"}));
    QWidget* editor = c.runner.frame()->editor(cmd::UserCard);
    ASSERT_NE(editor, nullptr);
    auto* qr = editor->findChild<QAbstractButton*>(QStringLiteral("1902"));
    ASSERT_NE(qr, nullptr);
    c.boxes.clear();

    WindowStops stops;
    qr->click();
    const qint64 clicked = stops.elapsed();
    // Nothing was said when the button returned: the mail is under way, not failed.
    EXPECT_TRUE(c.boxes.boxes().empty()) << c.boxes.boxes().back().text.toStdString();
    // The window goes on meanwhile: the connection is waited for with its events running.
    EXPECT_TRUE(pumpUntil([&] { return mail->next("ACCEPT ", 1) == "1"; }, 20000)) << "the mail server was not reached";
    clienttest::pumpFor(50);
    const qint64 longest = std::max(stops.end(), clicked);
    ::testing::Test::RecordProperty("qr_mail_longest_window_stop_ms", int(longest));
    std::printf("qr_mail_silent_server: longest window stop %lld ms, button returned after %lld ms\n",
                (long long)longest, (long long)clicked);
    EXPECT_TRUE(c.boxes.boxes().empty());
}

// With the server stopped (SIGSTOP: its connections are taken and nothing is answered): opening
// Reader Status, choosing another controller there, and opening User Card. The reads each makes
// run beside the window thread, under the link's cancel: the window keeps moving, a Cancel is
// offered while each read waits (the reload's wait window, the dialog's own), and given, ends
// it. As written, the reads of the readers and User Card's reload of the server's information
// ran on the window thread, which stopped for the link's time-out each time (and again at each
// Retry of the failed exchange's question).
TEST(CommandWalk, OpeningsBehindAStoppedServerLeaveTheWindowFreeAndCancel_NotAsWritten)
{
    Client c(5);
    ASSERT_TRUE(c.finish.started);
    c.clean.pause();
    const auto waitWindowCancel = []() -> QPushButton* {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (qobject_cast<SearchDlg*>(w) && w->isVisible())
                if (QPushButton* cancel = buttonOf(w, QStringLiteral("Cancel")); cancel && cancel->isEnabled())
                    return cancel;
        return nullptr;
    };
    // The address dialog of a failed connection: left with Cancel.
    const auto leaveAddressDialog = [] {
        if (QWidget* modal = QApplication::activeModalWidget(); modal && modal->objectName() == "1765")
            QMetaObject::invokeMethod(modal, "reject", Qt::QueuedConnection);
    };

    // Reader Status: the opening's reload and read of the readers, then another controller chosen.
    {
        enum { Opening, Choose, Choosing, Close } step = Opening;
        bool openingCancel = false, choosingCancel = false, chosen = false;
        QPointer<QWidget> dialog;
        WindowStops stops([&] {
            leaveAddressDialog();
            if (QPushButton* cancel = waitWindowCancel()) {
                // The reload's wait window runs out its time (its failure is told, and the dialog
                // goes on); the readers' as the dialog opens is cancelled.
                for (auto* text : cancel->window()->findChildren<QLabel*>())
                    if (text->text().startsWith(QLatin1String("Reading the readers"))) {
                        openingCancel = true;
                        cancel->click();
                    }
                return;
            }
            if (!dialog)
                for (QWidget* w : QApplication::topLevelWidgets())
                    if (w->objectName() == "1695" && w->isVisible())
                        dialog = w;
            if (!dialog)
                return;
            QPushButton* cancel = buttonOf(dialog, QStringLiteral("Cancel"));
            auto* controllers = dialog->findChild<QComboBox*>(QStringLiteral("1697"));
            const bool reading = cancel && cancel->isEnabled();
            if (step == Opening) {
                step = Choose;
            } else if (!reading && step == Choose && controllers && controllers->isEnabled()) {
                step = Choosing;
                // The operator's arrow key on the list, from the window's own loop (not this tick's).
                QTimer::singleShot(0, controllers, [&, controllers] {
                    controllers->setFocus();
                    QTest::keyClick(controllers, Qt::Key_Down);
                    chosen = true;
                });
            } else if (reading && step == Choosing) {
                choosingCancel = true;
                cancel->click();
                step = Close;
            } else if (step == Choosing && chosen) {
                step = Close;  // chosen and read, with no Cancel in sight meanwhile
            } else if (!reading && step == Close) {
                QMetaObject::invokeMethod(dialog, "reject", Qt::QueuedConnection);
            }
        });
        EXPECT_TRUE(testsupport::clickAction(menuAction(c.runner.frame(), QStringLiteral("Reader Status"))));
        const qint64 longest = stops.end();
        ::testing::Test::RecordProperty("reader_status_stopped_server_longest_window_stop_ms", int(longest));
        std::printf("reader_status_stopped_server: longest window stop %lld ms\n", (long long)longest);
        EXPECT_TRUE(openingCancel) << "no wait window with Cancel while the opening read the readers";
        EXPECT_TRUE(chosen) << "no controller was chosen";
        EXPECT_TRUE(choosingCancel) << "no Cancel while the chosen controller's readers were read";
        EXPECT_LT(longest, 5000) << "the window thread stopped for the link's time-out";
    }

    // User Card: the server's information asked again as it opens.
    {
        c.boxes.clear();
        bool cancelOffered = false, addressAfterCancel = false;
        // The window thread's longest stop up to the Cancel (while the opening asks the server)
        // and after it (the dialog built: its stores read, nothing asked of the server).
        qint64 last = 0, untilCancel = 0, afterCancel = 0;
        QElapsedTimer clock;
        clock.start();
        WindowStops stops([&] {
            if (QWidget* modal = QApplication::activeModalWidget(); modal && modal->objectName() == "1765")
                addressAfterCancel = addressAfterCancel || cancelOffered;
            leaveAddressDialog();
            qint64& longest = cancelOffered ? afterCancel : untilCancel;
            longest = std::max(longest, clock.elapsed() - last);
            last = clock.elapsed();
            if (QPushButton* cancel = waitWindowCancel(); cancel && !cancelOffered) {
                cancelOffered = true;
                cancel->click();
            }
        });
        EXPECT_TRUE(testsupport::chooseMenu(c.runner.frame(), {"Setup", "User Card"}));
        const qint64 longest = stops.end();
        afterCancel = std::max(afterCancel, clock.elapsed() - last);
        ::testing::Test::RecordProperty("user_card_stopped_server_longest_window_stop_ms", int(longest));
        ::testing::Test::RecordProperty("user_card_stopped_server_longest_stop_until_cancel_ms", int(untilCancel));
        ::testing::Test::RecordProperty("user_card_stopped_server_longest_stop_after_cancel_ms", int(afterCancel));
        std::printf("user_card_stopped_server: longest window stop %lld ms, %lld ms until the Cancel, %lld ms after "
                    "it\n",
                    (long long)longest, (long long)untilCancel, (long long)afterCancel);
        EXPECT_TRUE(cancelOffered) << "no Cancel while the opening asked the server";
        EXPECT_NE(c.runner.frame()->editor(cmd::UserCard), nullptr) << "the editor did not open";
        EXPECT_LT(untilCancel, 5000) << "the window thread stopped while the opening asked the server";
        // After the Cancel nothing more is asked of the server: an exchange with it would end in
        // the link's time-out, told by a box or the address dialog. (The stop after the Cancel is
        // the dialog's own building, the same with a server that answers: recorded, not bounded.)
        EXPECT_FALSE(addressAfterCancel) << "the server was asked again after the Cancel";
        ASSERT_EQ(c.boxes.boxes().size(), 1u) << c.boxes.lastText().toStdString();
        EXPECT_EQ(c.boxes.boxes().front().text, CJsonClient::kReloadCancelled);
        if (QWidget* editor = c.runner.frame()->editor(cmd::UserCard))
            editor->close();
    }
    c.clean.resume();
}
