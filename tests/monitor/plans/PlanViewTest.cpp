// The floor-plan view, its editor and the pop-up table dialog offscreen, on Python-built plans
// and PIL-made pictures, with the stand-in server behind the symbols. Screenshots go to the
// artifacts folder.
#include "tests/common/ClientTestSupport.h"
#include "tests/monitor/plans/PlanFixtures.h"
#include "tests/common/Standin.h"
#include "tests/common/WaitUntil.h"
#include "tests/monitor/ScriptedPrint.h"

#include "monitor/plan/ui/CClientView.h"
#include "monitor/plan/ui/CDlgEditPic.h"
#include "monitor/plan/ui/CDlgPopTbl.h"

#include "core/AreaNodeTable.h"
#include "core/CommandTable.h"
#include "core/CJsonClient.h"
#include "core/OpenServer.h"
#include "core/ServerInfo.h"
#include "core/SettingsKeys.h"

#include "platform/Clock.h"
#include "platform/Log.h"
#include "platform/MessageService.h"
#include "platform/Registry.h"
#include "platform/Sound.h"

#include "TovrinNet.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>

using namespace plan;

namespace {

const char* kSite = R"({"areas": [{"area": 0, "nodes": [
  {"node": 5, "model": 3, "io": {"1": 36}}, {"node": 6, "model": 5, "io": {"33": 2304}},
  {"node": 9, "model": 22, "io": {"40": 2}}]}],
 "frame_replies": [{"cmd": 35, "model": 3, "code": 3, "data": "000041"}]})";

QString q(const std::filesystem::path& p) { return QString::fromStdString(p.string()); }

struct Net {
    Net() { InetInitializeW(); }
    ~Net() { InetUninitialize(); }
};

// A plan folder of fixtures and a settings store of its own.
struct Folder {
    testsupport::TempDir dir;
    Folder()
    {
        clienttest::app();
        platform::Registry::setInstancePath(dir / "registry.ini");
        plantest::makeFixtures("view", dir.path());
    }
    ~Folder() { platform::Registry::setInstancePath(std::nullopt); }
    QString data() const { return q(dir.path()) + "/"; }
    QString popGra() const { return data() + "PopGra/"; }
};

struct Live {
    Net net;
    Standin standin;
    QString ip = "127.0.0.1", port = standin.portText();
    CJsonClient link{ip, port};
    AreaNodeTable table;
    ServerInfo info;
    explicit Live(const std::string& site = kSite) : standin("model", site)
    {
        link.attach(&table, &info);
        EXPECT_EQ(link.Init(), 1);
        table.setNetFamily(0, 5, 3);
        table.setNetFamily(0, 6, 5);
        table.setNetFamily(0, 9, 22);
    }
    SymbolContext context(const Folder& f)
    {
        SymbolContext c;
        c.link = &link;
        c.table = &table;
        c.serverFolder = f.data();
        c.login = ServerLogin();
        c.pause = [](uint32_t) {};
        return c;
    }
    int requests(int cmd) const
    {
        int n = 0;
        for (const Json::Value& r : standin.requests())
            for (const Json::Value& c : r["cmd_array"])
                n += c["c_cmd"].asInt() == cmd;
        return n;
    }
    std::vector<std::string> frames() const
    {
        std::vector<std::string> out;
        for (const Json::Value& e : standin.log())
            if (e["kind"].asString() == "frame")
                out.push_back(e["raw"].asString());
        return out;
    }
};

std::unique_ptr<CClientView> openView(const Folder& f, SymbolContext ctx, const char* plan = "view.pic")
{
    auto doc = std::make_unique<CClientDoc>(f.data());
    EXPECT_TRUE(doc->OnOpenDocument(QString::fromLatin1(plan)));
    auto v = std::make_unique<CClientView>(std::move(doc), std::move(ctx), f.popGra());
    v->OnInitialUpdate();
    return v;
}

void shot(QWidget& w, const char* name)
{
    w.grab().save(QString::fromStdString((testsupport::artifactsDir() / name).string()));
}

}  // namespace

TEST(PlanDraw, StatePicturesByKind)
{
    Folder f;
    SymbolContext none;
    none.serverFolder = f.data();
    struct Case {
        uint8_t kind, watch;
        uint32_t state;
        int first, second;
    };
    const Case cases[] = {
        {Mailbox, 0, 9, 4, 5},      // bit 3: pictures 4 and 5 alternate
        {Mailbox, 0, 0, 2, 3},      // bit 0 clear: 2 and 3
        {Mailbox, 0, 3, 1, 1},
        {Mailbox, 0, 1, 0, 0},
        {Reader, 0, 0x24, 1, 2},    // open: the animation from picture 1
        {Reader, 0, 0, 0, 0},
        {Reader, 1, 0x80, 2, 3},
        {Reader, 1, 0x08, 1, 1},
        {Interphone, 1, 0x200, 2, 3},  // sub-kind 1 shows bit 9
        {Interphone, 0, 0x400, 2, 3},
        {DigitalIo, 0, 1, 1, 2},
        {Elevator, 0, 0, 0, 0},
    };
    QImage canvas(60, 60, QImage::Format_RGB32);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.kind) << "/" << int(c.watch) << "/" << c.state);
        CPopIORec s;
        s.rec.kind = c.kind;
        s.rec.watch = c.watch;
        s.rec.pictureBase = u"Box\\Box_A_M";
        ASSERT_EQ(s.LoadPictures(f.popGra(), none), 6);
        s.rt.state = c.state;
        s.Layout(0, 1.0f, 1.0f, 4, 8);
        canvas.fill(Qt::white);
        QPainter p(&canvas);
        s.Draw(p);
        EXPECT_EQ(s.lastPicture(), c.first);
        s.Draw(p);
        EXPECT_EQ(s.lastPicture(), c.second);
        p.end();
        // The picture's colour inside, the background through its black corner.
        EXPECT_EQ(QColor(canvas.pixel(25, 25)).blue() > 100 || QColor(canvas.pixel(25, 25)).red() > 100 ||
                      QColor(canvas.pixel(25, 25)).green() > 100,
                  true);
        EXPECT_EQ(canvas.pixel(11, 11), qRgb(255, 255, 255));
    }
    // A symbol whose folder has no "0.bmp" gets no pictures and is not drawn.
    CPopIORec bare;
    bare.rec.pictureBase = u"Nothing/Here_";
    EXPECT_EQ(bare.LoadPictures(f.popGra(), none), 0);
}

TEST(PlanView, DragTakesTheLaterSymbolAndScalesTheDrop)
{
    Folder f;
    Live live;
    auto v = openView(f, live.context(f));
    v->resize(400, 200);  // twice the 200 x 100 picture
    v->render();
    EXPECT_FLOAT_EQ(v->scaleX(), 2.0f);
    EXPECT_FLOAT_EQ(v->scaleY(), 2.0f);
    auto& syms = v->document().symbols();
    QTest::mousePress(v.get(), Qt::LeftButton, {}, QPoint(45, 45));
    EXPECT_EQ(v->document().dragged, syms[1].get());
    QTest::mouseMove(v.get(), QPoint(85, 65));
    QTest::mouseRelease(v.get(), Qt::LeftButton, {}, QPoint(85, 65));
    EXPECT_EQ(syms[0]->rec.x, 10);
    EXPECT_EQ(syms[1]->rec.x, 35);
    EXPECT_EQ(syms[1]->rec.y, 25);
    EXPECT_EQ(syms[1]->rec.labelY, 47);
    EXPECT_TRUE(v->document().modified);
    EXPECT_EQ(v->document().dragged, nullptr);
    // Dropped past the plan's edge: clamped, not wrapped.
    v->render();
    QTest::mousePress(v.get(), Qt::LeftButton, {}, QPoint(75, 55));
    QTest::mouseRelease(v.get(), Qt::LeftButton, {}, QPoint(1, 1));
    EXPECT_EQ(syms[1]->rec.x, 0);
    EXPECT_EQ(syms[1]->rec.y, 0);
}

TEST(PlanView, ScansOnlyWithFocusAndSendsOnlyChosenCommands)
{
    Folder f;
    Live live;
    auto v = openView(f, live.context(f));
    v->resize(200, 100);
    // Without the focus a pass asks nothing and the timer stays armed.
    const int before = live.requests(1002);
    v->scanPass();
    EXPECT_EQ(live.requests(1002), before);
    EXPECT_TRUE(v->timerArmed());
    EXPECT_FALSE(v->operating());

    v->show();
    v->activateWindow();
    v->setFocus();
    ASSERT_TRUE(QTest::qWaitForWindowActive(v.get()));
    pollCounter() = 4;  // this pass's first poll is the fifth
    v->scanPass();
    EXPECT_TRUE(v->operating());
    EXPECT_GT(live.requests(1002), before);
    v->render();

    // A dismissed menu sends nothing; a chosen command its frame.
    const size_t sent = live.frames().size();
    v->chooseDoorCommand = [](const QPoint&) { return 0u; };
    QTest::mouseClick(v.get(), Qt::RightButton, {}, QPoint(12, 12));
    EXPECT_EQ(live.frames().size(), sent);
    v->chooseDoorCommand = [](const QPoint&) { return command::LatchOn; };
    QTest::mouseClick(v.get(), Qt::RightButton, {}, QPoint(12, 12));
    ASSERT_EQ(live.frames().size(), sent + 1);
    EXPECT_EQ(live.frames().back(), "A006052303022182");
    // A double-click on the reader I/O pulses it.
    QTest::mouseDClick(v.get(), Qt::LeftButton, {}, QPoint(65, 15));
    EXPECT_EQ(live.frames().back(), "A0040621900B");
    shot(*v, "plan-view.png");
}

namespace {

// The operator at the address dialog, counted; Cancel.
struct CountingPrompt : ServerAddressPrompt {
    int asked = 0;
    bool ask(QString&, QString&) override
    {
        ++asked;
        return false;
    }
};

// The polls' back-off as at start, for one test and after it.
struct FreshBackoff {
    FreshBackoff() { pollBackoff() = {}; }
    ~FreshBackoff() { pollBackoff() = {}; }
};

// The demo site, whose first status request is taken and never answered.
std::string siteSilentOnce()
{
    std::string site = kSite;
    site.insert(site.rfind('}'), R"(, "faults": [{"cmd": 1002, "times": 1, "action": "silence"}])");
    return site;
}

// The plan shown and active, as one the operator looks at (a pass asks only then).
::testing::AssertionResult showActive(CClientView& v)
{
    v.resize(300, 150);
    v.show();
    v.activateWindow();
    v.setFocus();
    if (QTest::qWaitForWindowActive(&v))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the plan did not become active";
}

}  // namespace

// A server that takes a poll's request and never answers: the polls stop asking (one failed
// request, not one per symbol and pass), the plan says so on its face, and the polls ask again
// after the back-off and go on when the server answers. A server gone altogether does not
// bring up the address dialog from a poll. (As written, every pass asks and a failed connect
// shows the address dialog.)
TEST(PlanView, SilentServerHoldsThePollsOffAndIsShownUntilItAnswers_NotAsWritten)
{
    Folder f;
    platform::ManualClock clock;  // the back-off passes only when the test says so
    FreshBackoff fresh;
    pollCounter() = 0;
    Live live(siteSilentOnce());
    CountingPrompt prompt;
    live.link.setAddressPrompt(&prompt);
    auto v = openView(f, live.context(f));
    ASSERT_TRUE(showActive(*v));
    QLabel* note = nullptr;
    for (QLabel* l : v->findChildren<QLabel*>())
        if (l->text() == QStringLiteral("DorielServer does not answer !"))
            note = l;
    ASSERT_NE(note, nullptr);
    // A pass whose first poll is a fifth one, which asks the server whatever the word holds.
    const auto pass = [&] {
        pollCounter() = 4;
        v->scanPass();
    };

    for (int i = 0; i < 5 && !pollBackoff().silent(); ++i)
        pass();
    ASSERT_TRUE(pollBackoff().silent()) << "the silent request failed";
    EXPECT_TRUE(note->isVisible());
    shot(*v, "plan-server-silent.png");
    const int asked = live.requests(1002);
    for (int i = 0; i < 5; ++i)
        pass();
    EXPECT_EQ(live.requests(1002), asked) << "no poll asks during the back-off";
    EXPECT_TRUE(note->isVisible());

    clock.advanceMs(PollBackoff::kFirstMs);
    for (int i = 0; i < 5 && live.requests(1002) == asked; ++i)
        pass();
    EXPECT_EQ(live.requests(1002), asked + 1);
    EXPECT_FALSE(pollBackoff().silent()) << "the server answered";
    EXPECT_FALSE(note->isVisible());
    for (int i = 0; i < 5; ++i)
        pass();
    EXPECT_GT(live.requests(1002), asked + 1) << "the polls go on";

    // The server gone: the polls fail and wait, and no poll asks the operator for an address.
    live.standin.kill();
    clock.advanceMs(CJsonClient::kIdleReconnectMs);
    for (int i = 0; i < 5 && !pollBackoff().silent(); ++i)
        pass();
    EXPECT_TRUE(pollBackoff().silent());
    clock.advanceMs(PollBackoff::kLongestMs);
    for (int i = 0; i < 5; ++i)
        pass();
    EXPECT_EQ(prompt.asked, 0);
    EXPECT_TRUE(note->isVisible());
}

// The running client's plans poll from a worker: a pass against a server that takes the
// request and never answers returns at once, the failure shows on a later pass, and the
// polls go on once the server answers. (As written, polls ask on the window thread.)
TEST(PlanView, BackgroundPollsNeverHoldAPassOnASilentServer_NotAsWritten)
{
    Folder f;
    platform::ManualClock clock;
    FreshBackoff fresh;
    Live live(siteSilentOnce());
    SymbolContext ctx = live.context(f);
    ctx.background = true;
    auto v = openView(f, std::move(ctx));
    ASSERT_TRUE(showActive(*v));
    const auto pass = [&] {
        pollCounter() = 4;
        v->scanPass();
    };
    // The site's first poll is the silent one; the view's own timer may have sent it already.
    const int before = 0;
    pass();
    EXPECT_TRUE(testsupport::waitUntil([&] { return live.requests(1002) > before; }, std::chrono::seconds(60)))
        << "the worker asked";
    EXPECT_FALSE(pollBackoff().silent()) << "the pass did not wait for the request to fail";
    EXPECT_TRUE(testsupport::waitUntil(
        [&] {
            pass();
            return pollBackoff().silent();
        },
        std::chrono::seconds(60)));
    QLabel* note = nullptr;
    for (QLabel* l : v->findChildren<QLabel*>())
        if (l->text() == QStringLiteral("DorielServer does not answer !"))
            note = l;
    ASSERT_NE(note, nullptr);
    EXPECT_TRUE(note->isVisible());

    clock.advanceMs(PollBackoff::kFirstMs);
    EXPECT_TRUE(testsupport::waitUntil(
        [&] {
            pass();
            return !pollBackoff().silent();
        },
        std::chrono::seconds(60)))
        << "the server answers again";
    EXPECT_FALSE(note->isVisible());
}

// Closing a plan while its poll waits on a silent server breaks the request off instead of
// waiting out the link's time-out on the window thread, and the broken-off poll does not mark
// the server silent.
TEST(PlanView, ClosingAPlanBreaksOffAPollWaitingOnASilentServer_NotAsWritten)
{
    Folder f;
    platform::ManualClock clock;
    FreshBackoff fresh;
    std::vector<QString> linkLog;
    std::mutex logMutex;
    platform::setLogSink([&](const QString& category, const QString& text) {
        std::lock_guard l(logMutex);
        if (category == u"link")
            linkLog.push_back(text);
    });
    struct Unsink {
        ~Unsink() { platform::setLogSink(nullptr); }
    } unsink;
    Live live(siteSilentOnce());
    SymbolContext ctx = live.context(f);
    ctx.background = true;
    auto v = openView(f, std::move(ctx));
    ASSERT_TRUE(showActive(*v));
    // The site's first poll is the silent one; the view's own timer may have sent it already.
    const int before = 0;
    pollCounter() = 4;
    v->scanPass();
    ASSERT_TRUE(testsupport::waitUntil([&] { return live.requests(1002) > before; }, std::chrono::seconds(60)))
        << "the worker asked";
    v.reset();
    std::vector<QString> seen;
    {
        std::lock_guard l(logMutex);
        seen = linkLog;
    }
    const QString cancelled = QString::asprintf("read failed: 0x%08X", TV_ERROR_OPERATION_CANCELED);
    EXPECT_TRUE(std::any_of(seen.begin(), seen.end(), [&](const QString& t) { return t.startsWith(cancelled); }))
        << "the poll was waited out, not broken off: " << (seen.empty() ? "" : seen.back().toStdString());
    EXPECT_FALSE(pollBackoff().silent());
}

// A door command made while a background poll waits on a server that does not answer: the poll
// is broken off (saying nothing of the server) so the command never waits behind it for the
// link; the command goes out from a worker behind the wait window, whose Cancel ends it within
// its exchange, with no error tune; the window keeps moving meanwhile. The window thread's
// longest stop and the time from the Cancel to the end are recorded. (As written, the command
// waits on the window thread for the link the poll holds, then for its own reply.)
TEST(PlanView, DoorCommandNeverWaitsBehindAPollAndItsWaitWindowCancelsIt_NotAsWritten)
{
    Folder f;
    platform::ManualClock clock;
    FreshBackoff fresh;
    std::vector<QString> logged;
    std::mutex logMutex;
    platform::setLogSink([&](const QString& category, const QString& text) {
        std::lock_guard l(logMutex);
        logged.push_back(category + ": " + text);
    });
    struct Unsink {
        ~Unsink() { platform::setLogSink(nullptr); }
    } unsink;
    // The first poll and the first door command (0x23) are taken and never answered.
    std::string site = siteSilentOnce();
    site.insert(site.rfind('}'), R"(, "frame_faults": [{"cmd": 35, "action": "silence"}])");
    Live live(site);
    platform::RecordingSoundService sound{clock};
    SymbolContext ctx = live.context(f);
    ctx.background = true;
    ctx.beep = [](uint32_t freq, uint32_t ms) { platform::Beep(freq, ms); };
    auto v = openView(f, std::move(ctx));
    ASSERT_TRUE(showActive(*v));
    // The site's first poll is the silent one; the view's own timer may have sent it already.
    const int before = 0;
    pollCounter() = 4;
    v->scanPass();
    ASSERT_TRUE(testsupport::waitUntil([&] { return live.requests(1002) > before; }, std::chrono::seconds(60)))
        << "the poll went out";

    const size_t sent = live.frames().size();
    v->chooseDoorCommand = [](const QPoint&) { return command::LatchOn; };
    QElapsedTimer elapsed;
    elapsed.start();
    qint64 last = 0, longest = 0, cancelAt = -1;
    bool waitWindowShown = false;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        longest = std::max(longest, elapsed.elapsed() - last);
        last = elapsed.elapsed();
        if (cancelAt >= 0 || live.frames().size() <= sent)
            return;
        // The command reached the server while the poll's request was still unanswered.
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->inherits("SearchDlg") && w->isVisible())
                for (auto* b : w->findChildren<QPushButton*>())
                    if (b->text() == QStringLiteral("Cancel")) {
                        waitWindowShown = true;
                        cancelAt = elapsed.elapsed();
                        b->click();
                        return;
                    }
    });
    tick.start(5);
    QPoint door;
    for (auto& s : v->document().symbols())
        if (s->rec.kind == Reader && s->rec.node == 5)
            door = s->GetSymbolRect().center();
    QTest::mouseClick(v.get(), Qt::RightButton, {}, door);
    tick.stop();
    const qint64 end = elapsed.elapsed();
    longest = std::max(longest, end - last);
    ::testing::Test::RecordProperty("longest_window_stop_ms", int(longest));
    ::testing::Test::RecordProperty("cancel_to_end_ms", int(cancelAt >= 0 ? end - cancelAt : -1));
    std::printf("door command: longest window stop %lld ms, Cancel to end %lld ms\n", (long long)longest,
                (long long)(cancelAt >= 0 ? end - cancelAt : -1));

    EXPECT_TRUE(waitWindowShown) << "the command was not on its way behind a wait window with Cancel";
    ASSERT_EQ(live.frames().size(), sent + 1);
    EXPECT_EQ(live.frames().back(), "A006052303022182");
    EXPECT_FALSE(pollBackoff().silent()) << "the broken-off poll said nothing of the server";
    std::vector<QString> seen;
    {
        std::lock_guard l(logMutex);
        seen = logged;
    }
    const QString cancelled = QString::asprintf("link: read failed: 0x%08X", TV_ERROR_OPERATION_CANCELED);
    EXPECT_EQ(std::count_if(seen.begin(), seen.end(), [&](const QString& t) { return t.startsWith(cancelled); }), 2)
        << "the poll and the command are both broken off, not waited out";
    EXPECT_NE(std::find(seen.begin(), seen.end(), QStringLiteral("plans: the command to 00:005 was cancelled")),
              seen.end());
    EXPECT_TRUE(sound.played().empty()) << "a cancelled command plays no error tune";
}

TEST(PlanView, ScreenshotOfStates)
{
    Folder f;
    Live live;
    auto v = openView(f, live.context(f));
    v->resize(600, 300);
    auto& syms = v->document().symbols();
    syms[0]->rt.state = 0x24;
    syms[2]->rt.state = 9;
    syms[3]->rt.state = 1;
    syms[4]->rt.state = 0x200;
    v->render().save(QString::fromStdString((testsupport::artifactsDir() / "plan-states.png").string()));
    EXPECT_EQ(syms[0]->lastPicture(), 1);
    EXPECT_EQ(syms[2]->lastPicture(), 4);
    EXPECT_EQ(syms[3]->lastPicture(), 1);
    EXPECT_EQ(syms[4]->lastPicture(), 2);
}

TEST(PlanPrint, SymbolPicturesStatesAndLabelsOnPaperNotStateTextsAlone)
{
    Folder f;
    SymbolContext none;
    none.serverFolder = f.data();
    auto v = openView(f, none, "print.pic");
    v->resize(400, 200);
    auto& syms = v->document().symbols();
    syms[1]->rt.analog = 2048;  // 0.5 x 2048 + 1.25
    syms[2]->rt.analog = 100;   // 2 x 100 - 0.5
    v->render();
    for (uint32_t id : {cmd::Print, cmd::PrintDirect, cmd::PrintPreview})
        EXPECT_EQ(v->commandEnabled(id), std::optional<bool>(true)) << id;

    ScriptedPrint print;
    const QString pdf = f.data() + "plan.pdf";
    print.answers = {std::nullopt, pdf};
    EXPECT_TRUE(v->handleCommand(cmd::Print));  // cancelled: nothing printed
    EXPECT_FALSE(std::filesystem::exists(pdf.toStdString()));
    EXPECT_TRUE(v->handleCommand(cmd::Print));
    EXPECT_EQ(print.asked, 2);
    auto run = [](std::vector<std::string> args) {
        const auto r = testsupport::run(args);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        return r.out;
    };
    // The analog values as they show on screen, and the symbols' labels.
    const std::string text = run({"pdftotext", "-layout", pdf.toStdString(), "-"});
    EXPECT_NE(text.find("1025.2500"), std::string::npos) << text;
    EXPECT_NE(text.find("199.5000"), std::string::npos) << text;
    for (const char* label : {"Door A", "Tank", "Flow"})
        EXPECT_NE(text.find(label), std::string::npos) << label << "\n" << text;
    // The 200 x 100 background.
    const std::string images = run({"pdfimages", "-list", pdf.toStdString()});
    EXPECT_NE(images.find("   200   100 "), std::string::npos) << images;

    // Rendered at the screen's resolution, the picture covers the window's rectangle at the
    // page's top left, the border at twice the picture's scale.
    const std::string png = (testsupport::artifactsDir() / "plan-print").string();
    run({"pdftoppm", "-r", std::to_string(v->logicalDpiX()), "-png", "-singlefile", pdf.toStdString(), png});
    const QImage page(QString::fromStdString(png + ".png"));
    ASSERT_FALSE(page.isNull());
    EXPECT_EQ(QColor(page.pixel(200, 150)), QColor(250, 250, 240));
    EXPECT_LT(QColor(page.pixel(11, 100)).red(), 160);  // the grey border, stretched
    EXPECT_EQ(QColor(page.pixel(420, 100)), QColor(Qt::white));
    EXPECT_EQ(QColor(page.pixel(200, 230)), QColor(Qt::white));
    // The labels at their screen size, below their symbols (not across the page): the "Flow"
    // label's line ends within the window's width.
    const std::string boxes = run({"pdftotext", "-bbox", pdf.toStdString(), "-"});
    const auto flow = boxes.find(">Flow<");
    ASSERT_NE(std::string::npos, flow) << boxes;
    const auto xMax = boxes.rfind("xMax=\"", flow);
    EXPECT_LT(std::stod(boxes.substr(xMax + 6)), 400.0 * 72 / v->logicalDpiX());

    // The preview draws the same page.
    bool previewed = false;
    clienttest::onNextModal([&](QWidget* d) {
        d->resize(700, 600);
        QApplication::processEvents();
        d->grab().save(QString::fromStdString((testsupport::artifactsDir() / "plan-print-preview.png").string()));
        previewed = true;
        static_cast<QDialog*>(d)->reject();
    });
    EXPECT_TRUE(v->handleCommand(cmd::PrintPreview));
    EXPECT_TRUE(previewed);
}

TEST(PlanDocument, MissingPictureAsksUnlessSkipped)
{
    Folder f;
    struct Case {
        int skip, answer, boxes, skipAfter;
    };
    for (const Case& c : {Case{0, platform::IDYES, 1, 1}, Case{0, platform::IDNO, 1, 0}, Case{1, 0, 0, 1}}) {
        settings::kSkipJpgFile.set(c.skip);
        platform::ScriptedMessageService boxes;
        if (c.answer)
            boxes.answer(c.answer);
        CClientDoc doc(f.data());
        EXPECT_FALSE(doc.OnOpenDocument(QStringLiteral("nopicture.pic")));
        ASSERT_EQ(int(boxes.boxes().size()), c.boxes);
        if (c.boxes) {
            EXPECT_EQ(boxes.lastText(), "Cann't open File: " + f.data() + "Missing.jpg !, Skip this Next Time ?");
        }
        EXPECT_EQ(settings::kSkipJpgFile.get(), c.skipAfter);
    }
    // A plan that opens sets it back to 0.
    CClientDoc doc(f.data());
    EXPECT_TRUE(doc.OnOpenDocument(QStringLiteral("view.pic")));
    EXPECT_EQ(settings::kSkipJpgFile.get(), 0);
    // Saved and reopened: the same records.
    const auto before = doc.content();
    ASSERT_TRUE(doc.OnSaveDocument(QStringLiteral("copy.pic")));
    CClientDoc again(f.data());
    ASSERT_TRUE(again.OnOpenDocument(QStringLiteral("copy.pic")));
    EXPECT_EQ(again.content().symbols, before.symbols);
    EXPECT_EQ(again.background, "Floor.bmp");
    // Clear All I/Os: the document's command clears at once, the view's asks first.
    EXPECT_TRUE(again.canClearAllIOs());
    again.OnClearAllIOs();
    EXPECT_TRUE(again.symbols().empty());
    EXPECT_FALSE(again.canClearAllIOs());
    EXPECT_TRUE(again.modified);
    auto v = openView(f, SymbolContext{});
    for (int answer : {platform::IDNO, platform::IDYES}) {
        platform::ScriptedMessageService ask;
        ask.answer(answer);
        v->OnClearAllIOs();
        EXPECT_EQ(ask.boxes().size(), 1u);
        EXPECT_EQ(v->document().symbols().size(), answer == platform::IDYES ? 0u : 5u);
    }
}

TEST(PlanEditor, FieldsListAndAdd)
{
    Folder f;
    // 150 lines, one of them too short: the names of the first 101 lines, 100 of them.
    std::string names;
    for (int i = 0; i < 150; ++i)
        names += (i == 3 ? std::string("x") : "Name" + std::to_string(i)) + "\n";
    testsupport::writeFile(f.dir / "PopGra/DorielSymbols.txt", names);
    const QStringList read = CDlgEditPic::readSymbolNames(f.popGra());
    ASSERT_EQ(read.size(), 100);
    EXPECT_EQ(read.front(), "Name0");
    EXPECT_EQ(read.back(), "Name100");
    EXPECT_EQ(CDlgEditPic::readSymbolNames(f.data()).size(), 23);

    CClientDoc doc(f.data());
    ASSERT_TRUE(doc.OnOpenDocument(QStringLiteral("view.pic")));
    doc.symbols()[0]->rec.node = 0;
    doc.symbols()[4]->rec.watch = 22;  // an Interphone symbol past its list
    platform::ScriptedMessageService boxes;
    CDlgEditPic dlg(doc, f.popGra());
    auto* node = dlg.findChild<QLineEdit*>("c2148");
    auto* list = dlg.findChild<QListWidget*>("c2147");
    auto* type = dlg.findChild<QComboBox*>("c1397");
    auto* watch = dlg.findChild<QComboBox*>("c2155");
    EXPECT_EQ(node->text().trimmed(), "1");
    ASSERT_EQ(list->count(), 5);
    EXPECT_TRUE(list->item(4)->text().contains("Interphone.ALARM")) << list->item(4)->text().toStdString();
    EXPECT_EQ(doc.symbols()[4]->rec.watch, 0);
    EXPECT_EQ(list->item(0)->text().left(15), "00:000:0000002:");

    // Reader with watch item 1, then Mailbox: "Alarm" stays selected.
    type->setCurrentIndex(Reader);
    watch->setCurrentIndex(1);
    type->setCurrentIndex(Mailbox);
    EXPECT_EQ(watch->currentIndex(), 1);
    EXPECT_EQ(watch->currentText(), "Alarm");

    // Add with node 255: the range message, and the plan as it was.
    doc.modified = false;
    node->setText("255");
    QTest::mouseClick(dlg.findChild<QPushButton*>("c1407"), Qt::LeftButton);
    EXPECT_EQ(boxes.boxes().size(), 1u);
    EXPECT_EQ(doc.symbols().size(), 5u);
    EXPECT_EQ(list->count(), 5);
    EXPECT_FALSE(doc.modified);
    // A valid Add: the fields' symbol at the end, its picture base from set, letter and size.
    node->setText("12");
    dlg.findChild<QLineEdit*>("c1399")->setText("Gate");
    QTest::mouseClick(dlg.findChild<QPushButton*>("c1407"), Qt::LeftButton);
    ASSERT_EQ(doc.symbols().size(), 6u);
    const SymbolRecord& added = doc.symbols().back()->rec;
    EXPECT_EQ(added.node, 12);
    EXPECT_EQ(added.kind, Mailbox);
    EXPECT_EQ(added.watch, 1);
    EXPECT_EQ(added.label, u"Gate");
    EXPECT_EQ(added.pictureBase, u"Name0\\Name0_A_S");
    EXPECT_TRUE(doc.modified);
    dlg.resize(1100, 520);
    shot(dlg, "plan-editor.png");
}

// A layout name of 2 characters is refused with a box naming the field, where the dialog's
// rules refuse it without a message.
TEST(PopupDialog, RowsAsTheTableStoresThem_ShortLayoutNameSaidNotAsWritten)
{
    Folder f;
    CPopGraRec table;
    ASSERT_TRUE(table.Load(f.dir.path()));
    platform::ScriptedMessageService boxes;
    CDlgPopTbl dlg(table, f.data());
    auto* layout = dlg.findChild<QLineEdit*>("c1422");
    auto* type = dlg.findChild<QComboBox*>("c2150");
    auto* list = dlg.findChild<QTreeWidget*>("c1416");
    auto* node = dlg.findChild<QLineEdit*>("c2148");
    auto add = [&] { QTest::mouseClick(dlg.findChild<QPushButton*>("c1407"), Qt::LeftButton); };

    // An empty table shows the default row.
    EXPECT_EQ(layout->text(), "Default.pic");
    EXPECT_EQ(node->text(), "1");
    // A layout name of 2 characters: refused by Add (Update has no row to change yet).
    layout->setText("ab");
    add();
    dlg.OnUpdate();
    EXPECT_EQ(dlg.table().count(), 0u);
    ASSERT_EQ(boxes.boxes().size(), 1u);
    EXPECT_EQ(boxes.lastText(), "Plane File: Please enter a name of 3 to 40 characters.");

    struct Case {
        int type;
        std::vector<int> bits;
        const char* name;
        uint32_t mask;
        const char16_t* stored;
    };
    const Case cases[] = {
        {3, {9, 16}, "Hall.pic", 0x10000, u"Hall.pic"},  // "Alarm" is offered but masked off
        {5, {0, 5, 20}, "Lift.pic", 0, u"Lift.pic"},
        {0, {0, 2, 3}, "ABCDEFGHIJKLMNOPQRSTUVWXYZ1234", 0x5, u"ABCDEFGHIJKLMNOPQRST"},
    };
    for (const Case& c : cases) {
        type->setCurrentIndex(c.type);
        for (int b = 0; b < 32; ++b)
            dlg.box(b)->setChecked(std::find(c.bits.begin(), c.bits.end(), b) != c.bits.end());
        layout->setText(c.name);
        add();
        ASSERT_GT(dlg.table().count(), 0u);
        const PopUpEntry e = dlg.table().GetRow(dlg.table().count() - 1);
        EXPECT_EQ(e.mask, c.mask) << c.name;
        EXPECT_EQ(e.layout, c.stored);
        EXPECT_EQ(e.kind, c.type);
    }
    EXPECT_EQ(list->topLevelItemCount(), 3);
    EXPECT_FALSE(dlg.box(0)->isEnabled() && type->currentIndex() == 5);
    // Update refuses it too, and the row stays.
    dlg.ShowRow(0);
    layout->setText("ab");
    boxes.clear();
    dlg.OnUpdate();
    EXPECT_EQ(dlg.table().GetRow(0).layout, u"Hall.pic");
    EXPECT_EQ(list->topLevelItem(0)->text(3), "Hall.pic");
    ASSERT_EQ(boxes.boxes().size(), 1u);
    EXPECT_EQ(boxes.lastText(), "Plane File: Please enter a name of 3 to 40 characters.");
    dlg.ShowRow(2);
    type->setCurrentIndex(4);
    EXPECT_EQ(dlg.box(3)->text(), "ALarm");
    type->setCurrentIndex(2);
    EXPECT_EQ(dlg.box(3)->text(), "ALarm");  // a relabelled box keeps its label
    EXPECT_TRUE(dlg.box(6)->isEnabled());
    EXPECT_FALSE(dlg.box(3)->isEnabled());
    dlg.resize(1000, 560);
    shot(dlg, "popup-table.png");

    // Removing down to none leaves the default row.
    for (int i = 0; i < 3; ++i) {
        dlg.ShowRow(0);
        dlg.OnRemove();
    }
    EXPECT_EQ(dlg.table().count(), 0u);
    EXPECT_EQ(list->topLevelItemCount(), 0);
    EXPECT_EQ(layout->text(), "Default.pic");

    // Exit writes the file.
    layout->setText("Exit.pic");
    add();
    std::filesystem::remove(f.dir / "PopGraphics.tbl");
    QTest::mouseClick(dlg.findChild<QPushButton*>("c2"), Qt::LeftButton);
    EXPECT_EQ(plantest::py("import struct\nb=open('" + (f.dir / "PopGraphics.tbl").string() +
                           "','rb').read()\nprint(len(b), struct.unpack_from('<IBBH',b,0), b[20:36].decode('utf-16-le'))"),
              "350004 (1, 0, 1, 0) Exit.pic\n");
}
