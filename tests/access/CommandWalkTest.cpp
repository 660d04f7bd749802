// The operator's commands over many controllers, through the menus of the whole client, against
// a server that takes each frame and never answers it, or answers it one byte a millisecond
// without end: Setup > Download (All Items and a single item) and Reader Status (Open All
// Online). The window keeps moving while a command runs, the operator's Cancel (the dialog's
// own, the box of a failed exchange's, or closing the dialog) ends the whole command within the
// exchange under way, nothing goes out after it, and what was done and what failed is said.
// The window thread's longest stop and the time from the Cancel to the end are recorded as
// properties of each case.
#include "tests/common/ClientTestSupport.h"
#include "tests/common/MenuActions.h"
#include "tests/common/WaitUntil.h"

#include "app/Subsystems.h"
#include "core/CJsonClient.h"
#include "core/CoreState.h"
#include "core/ui/CMainFrame.h"

#include "platform/MessageService.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QPushButton>
#include <QTimer>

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
// drips a byte a millisecond. A frame for any other area is logged as not taken.
std::string faultyScript(Fault fault)
{
    std::string s = R"({"connections": [)";
    for (int c = 0; c < 40; ++c) {
        s += c ? "," : "";
        s += fault == Fault::Drip
                 ? R"([{"expect": "A0", "within_ms": 120000}, {"drip": "00", "every_ms": 1, "for_ms": 120000}])"
                 : R"([{"expect": "A0", "within_ms": 120000}])";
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
            QElapsedTimer clock;
            clock.start();
            qint64 last = 0, cancelAt = -1;
            QTimer tick;
            QObject::connect(&tick, &QTimer::timeout, [&] {
                r.longestStopMs = std::max(r.longestStopMs, clock.elapsed() - last);
                last = clock.elapsed();
                if (cancelAt >= 0 || by == CancelBy::Box || framesTaken(faulty) == 0)
                    return;
                cancelAt = clock.elapsed();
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
            tick.start(5);
            go->click();  // returns when the command has ended
            tick.stop();
            const qint64 end = clock.elapsed();
            r.longestStopMs = std::max(r.longestStopMs, end - last);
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
    explicit Client(int model) : clean("model", siteOf(model))
    {
        site.configure(clean.port());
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
