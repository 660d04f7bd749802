// The main frame after a real start-up: commands by rights, log-out on minimise, modeless
// editors, "Start Controller Polling" against the stand-in, and a screenshot.
#include "core/CClientApp.h"
#include "core/CoreState.h"
#include "core/ui/CMainFrame.h"
#include "core/ui/CommandTarget.h"
#include "core/ui/ClientRunner.h"
#include "tests/common/ClientTestSupport.h"
#include "tests/core/client/FakeSubsystem.h"
#include "core/CJsonClient.h"
#include "core/CommandTable.h"
#include "core/ControllerPolling.h"
#include "core/DataFolder.h"
#include "core/OperatorTable.h"
#include "tests/common/MenuActions.h"
#include "widgets/SearchDlg.h"

#include "platform/Clock.h"
#include "platform/Log.h"
#include "platform/MessageService.h"
#include "platform/Registry.h"
#include "platform/gui/Choosers.h"

#include "TovrinNet.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QScreen>

#include <QAction>
#include <QCloseEvent>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QTimer>
#include <QMenuBar>
#include <QPushButton>
#include <QTest>
#include <QToolBar>

#include <map>
#include <mutex>
#include <thread>

using namespace clienttest;
using platform::GetProfileString;

namespace {

struct Running : ::testing::Test {
    Site site;
    std::unique_ptr<Standin> standin;
    platform::ScriptedMessageService boxes;
    std::unique_ptr<ClientRunner> runner;
    // What the test plugs in before start-up: the log-in answer and the windows of a
    // subsystem of its own.
    CMainFrame::LoginPrompt loginPrompt;
    std::vector<WindowEntry> windows;
    void start(const QStringList& args)
    {
        standin = std::make_unique<Standin>("model", demoSite());
        site.configure(standin->port());
        auto fake = std::make_unique<FakeSubsystem>();
        fake->entries = windows;
        SubsystemList list;
        list.push_back(std::move(fake));
        runner = std::make_unique<ClientRunner>(std::move(list));
        if (loginPrompt)
            runner->setLoginPrompt(loginPrompt);
        ASSERT_TRUE(runner->start(args));
    }
    void TearDown() override
    {
        if (runner)
            runner->finish();
    }
    CMainFrame& frame() { return *runner->frame(); }
    bool enabled(uint32_t id) { return frame().action(id)->isEnabled(); }
    // A menu entry chosen as the operator chooses it (the test fails when it is not offered).
    void choose(const QStringList& path) { testsupport::chooseMenu(&frame(), path); }
    std::string dayFile() { return testsupport::readFile(runner->app().todayEventFile().toStdString()); }
    void settle()
    {
        for (int i = 0; i < 5; ++i)
            QApplication::processEvents();
    }
};

// A document window of the event-list kind: it offers the list's System Parameter (leaving
// the dialog to the frame) and counts how often it is told its stores changed.
struct Report : QWidget, CommandTarget {
    int updates = 0;
    std::optional<bool> commandEnabled(uint32_t id) override
    {
        return id == cmd::SystemParameter ? std::optional<bool>(true) : std::nullopt;
    }
    bool handleCommand(uint32_t) override { return false; }
    void updateDocument() override { ++updates; }
};

std::vector<int> actions(const std::string& file)
{
    std::vector<int> r;
    for (size_t i = 0; i + 100 <= file.size(); i += 100)
        r.push_back(uint8_t(file[i + 10]));
    return r;
}

}  // namespace

TEST_F(Running, CommandsFollowTheOperatorAndMinimiseLogsOut)
{
    start({"plome", "plome"});  // operator 0: level 0, Door Access only
    EXPECT_TRUE(enabled(cmd::UserCard));
    EXPECT_TRUE(enabled(cmd::Transactions));
    EXPECT_FALSE(enabled(cmd::SalaryEdit));
    EXPECT_FALSE(enabled(cmd::DailyReport));   // Time Attendance missing
    EXPECT_FALSE(enabled(cmd::StartPolling));  // File System Mode
    EXPECT_FALSE(enabled(cmd::ParkingHour));
    EXPECT_FALSE(enabled(cmd::Exit));          // somebody is logged in
    EXPECT_TRUE(enabled(cmd::Options));
    EXPECT_EQ(actions(dayFile()), std::vector<int>{20});

    // Operator 0 logged in: minimising still logs out (one record), and Exit comes back.
    frame().showMinimized();
    settle();
    EXPECT_EQ(actions(dayFile()), (std::vector<int>{20, 21}));
    EXPECT_TRUE(frame().loggedOutByMinimise());
    EXPECT_TRUE(enabled(cmd::Exit));

    // Restoring asks for a log-in; an administrator logs in.
    frame().setLoginPrompt([this](CMainFrame&) {
        return runner->app().operators().LoginByName("tandreviel", "tandreviel");
    });
    frame().showNormal();
    settle();
    EXPECT_EQ(actions(dayFile()), (std::vector<int>{20, 21, 20}));
    EXPECT_EQ(runner->app().operators().current(), 1);
    EXPECT_TRUE(enabled(cmd::SalaryEdit));
    EXPECT_TRUE(enabled(cmd::DailyReport));
    EXPECT_FALSE(enabled(cmd::Exit));

    frame().showMinimized();
    settle();
    frame().showMinimized();  // already minimised: no second record
    settle();
    const std::string file = dayFile();
    EXPECT_EQ(actions(file), (std::vector<int>{20, 21, 20, 21}));
    const uint8_t* logout = reinterpret_cast<const uint8_t*>(file.data()) + 300;
    EXPECT_EQ(logout[11], 0xAA);
    EXPECT_EQ(logout[12], 't');
    EXPECT_EQ(logout[13], 0);
    EXPECT_EQ(logout[80], 0xAA);
    EXPECT_EQ(logout[81], 0x55);
    EXPECT_EQ(logout[96], 1);
    EXPECT_EQ(runner->app().operators().current(), 0);
}

TEST_F(Running, CancelledLogInLeavesAWayBack)
{
    loginPrompt = [](CMainFrame&) { return false; };
    start({});
    // No system tray here: the window stays in sight, locked, instead of disappearing.
    EXPECT_FALSE(frame().isMinimized());
    EXPECT_TRUE(frame().isVisible());
    EXPECT_TRUE(frame().locked());
    EXPECT_FALSE(runner->app().operators().loggedIn());
}

TEST_F(Running, ModelessEditorsOpenOnceCloseByTheirSenderAndGoWithTheFrame)
{
    int made = 0;
    windows.push_back({cmd::UserCard, WindowEntry::Editor, [&made](CClientApp&, QWidget*) {
                           ++made;
                           return new QWidget;
                       }});
    start({"tandreviel", "tandreviel"});
    choose({"Setup", "User Card"});
    choose({"Setup", "User Card"});
    EXPECT_EQ(made, 1);
    QPointer<QWidget> editor = frame().editor(cmd::UserCard);
    ASSERT_TRUE(editor);
    EXPECT_EQ(editor->windowTitle(), "User Card Edit");

    // A close message from a window that is not the stored one leaves the stored one alone.
    QPointer<QWidget> stale = new QWidget;
    frame().postFrameMessage(frame().closeMessage(cmd::UserCard), stale);
    settle();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(editor);
    EXPECT_EQ(frame().editor(cmd::UserCard), editor.data());
    EXPECT_FALSE(stale);

    frame().postFrameMessage(frame().closeMessage(cmd::UserCard), editor);
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(editor);
    EXPECT_EQ(frame().editor(cmd::UserCard), nullptr);
    choose({"Setup", "User Card"});
    EXPECT_EQ(made, 2);

    // An editor open when the client ends goes with the frame: it is a window of its own and
    // refers to the client, so it must not outlive it.
    QPointer<QWidget> open = frame().editor(cmd::UserCard);
    ASSERT_TRUE(open);
    runner->finish();
    runner.reset();
    EXPECT_FALSE(open);
}

TEST_F(Running, ScreenshotAfterLogIn)
{
    start({"tandreviel", "tandreviel"});
    frame().resize(1000, 640);
    settle();
    EXPECT_FALSE(frame().menuBar()->actions().isEmpty());
    EXPECT_NE(frame().findChild<QToolBar*>("Standard"), nullptr);
    EXPECT_EQ(frame().clockPane()->text().size(), 8);  // "%H:%M:%S"
    const QImage shot = frame().grab().toImage();
    const auto path = testsupport::artifactsDir() / "client_main_frame.png";
    ASSERT_TRUE(shot.save(QString::fromStdString(path.string())));
}

TEST_F(Running, StartControllerPollingReconnectsThroughTheDialog)
{
    start({"tandreviel", "tandreviel"});
    coreState(runner->app()).modes.SqlDatabaseMode = 1;
    frame().updateCommands();
    ASSERT_TRUE(enabled(cmd::StartPolling));
    const size_t before = standin->logText().size();
    // The dialog opens on the stored address; the operator confirms it.
    QString shownPort;
    onNextModal([&](QWidget* dlg) {
        shownPort = dlg->findChild<QLineEdit*>("1858")->text();
        dlg->findChild<QPushButton*>("1")->click();
    });
    // The areas load under the wait window, and the client keeps running meanwhile: a timer
    // of the event loop sees the window and what it says.
    QStringList shown;
    bool grabbed = false;
    QTimer watch;
    watch.setInterval(0);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* dlg = qobject_cast<SearchDlg*>(w);
            auto* text = dlg ? dlg->findChild<QLabel*>("1583") : nullptr;
            if (!text || !dlg->isVisible())
                continue;
            if (shown.isEmpty() || shown.last() != text->text())
                shown << text->text();
            if (!grabbed && text->text().startsWith("Connecting... ")) {
                grabbed = dlg->grab().save(
                    QString::fromStdString((testsupport::artifactsDir() / "start-polling-wait.png").string()));
            }
        }
    });
    // How the link's connection was made: the start-up link waits 6 s and sends small writes at
    // once (its time-out stays the connect's); the command's connect is free-threaded alone,
    // given 5 s, and then keeps the dialog's 22 s.
    auto made = [&] {
        const int h = runner->link()->socketHandle();
        TV_BOOL noDelay = TV_FALSE;
        InetGetOption(h, INET_OPTION_NODELAY, &noDelay);
        int elsewhere = -1;  // the time-out as another thread reads it: -1 unless free-threaded
        std::thread([&] { elsewhere = InetGetTimeout(h); }).join();
        return QStringLiteral("free %1 nodelay %2 timeout %3")
            .arg(int(elsewhere != -1))
            .arg(int(noDelay))
            .arg(InetGetTimeout(h));
    };
    EXPECT_EQ(made(), "free 1 nodelay 1 timeout 6");
    watch.start();
    choose({"Server", "Start Controller Polling"});
    watch.stop();
    EXPECT_EQ(made(), "free 1 nodelay 0 timeout 22");
    EXPECT_EQ(shownPort, QString::number(standin->port()));
    EXPECT_EQ(GetProfileString("DorielServer", "Port"), QString::number(standin->port()));
    const std::string after = standin->logText().substr(before);
    EXPECT_NE(after.find("1000"), std::string::npos) << after;
    EXPECT_NE(after.find("1001"), std::string::npos) << after;
    EXPECT_EQ(coreState(runner->app()).serverFolder, "/srv/doriel/test");
    ASSERT_FALSE(shown.isEmpty());
    EXPECT_EQ(shown.first(), QStringLiteral("Connect to 127.0.0.1:%1").arg(standin->port()));
    EXPECT_TRUE(shown.contains("Connecting... 06%")) << shown.join(", ").toStdString();
    EXPECT_TRUE(grabbed);
    // The window goes with the load.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    for (QWidget* w : QApplication::topLevelWidgets())
        EXPECT_FALSE(qobject_cast<SearchDlg*>(w) && w->isVisible());
}

TEST(ControllerPolling, PortIsClampedAndStoredAfterTheConnection)
{
    Site site;
    CClientApp app;
    std::vector<int> tried;
    std::vector<QString> answers = {"80", "65536", "4000"};
    PollingLinkOps ops;
    bool dropped = false, reloaded = false;
    ops.disconnect = [&] { dropped = true; };
    ops.askAddress = [&](QString& ip, QString& port) {
        if (answers.empty())
            return false;
        ip = "127.0.0.1";
        port = answers.front();
        answers.erase(answers.begin());
        return true;
    };
    ops.connect = [&](const QString&, int port) {
        tried.push_back(port);
        return port == 4000;
    };
    ops.openServer = [&] { return reloaded = true; };
    EXPECT_TRUE(StartControllerPolling(app, ops));
    EXPECT_TRUE(dropped);
    EXPECT_TRUE(reloaded);
    EXPECT_EQ(tried, (std::vector<int>{1631, 1631, 4000}));
    EXPECT_EQ(GetProfileString("DorielServer", "Port"), "4000");
    EXPECT_EQ(GetProfileString("DorielServer", "IP"), "127.0.0.1");

    // Cancelled: nothing stored, the link stays down.
    platform::WriteProfileString("DorielServer", "Port", "1631");
    answers = {"5000"};
    tried.clear();
    EXPECT_FALSE(StartControllerPolling(app, ops));
    EXPECT_EQ(tried, std::vector<int>{5000});
    EXPECT_EQ(GetProfileString("DorielServer", "Port"), "1631");
    struct Case {
        const char* text;
        int port;
    } cases[] = {{"1023", 1023}, {"1022", 1631}, {"65535", 65535}, {"", 1631}, {"abc", 1631}, {" 2000 ", 2000}};
    for (const Case& c : cases)
        EXPECT_EQ(clampServerPort(c.text), c.port) << c.text;
}

TEST_F(Running, PlacementIsSavedAtCloseAndUsedAtTheNextStart)
{
    start({"tandreviel", "tandreviel"});
    frame().showNormal();
    frame().setGeometry(120, 80, 800, 500);
    settle();
    frame().close();
    const QString saved = GetProfileString("Settings", "WindowPos");
    uint32_t p[10];
    ASSERT_TRUE(CMainFrame::parseWindowPlacement(saved, p)) << saved.toStdString();
    EXPECT_EQ(p[1], 1u);  // shown normally
    EXPECT_EQ(int(p[8] - p[6]), frame().normalGeometry().width());
    runner->finish();
    runner.reset();

    runner = std::make_unique<ClientRunner>();
    ASSERT_TRUE(runner->start({"tandreviel", "tandreviel"}));
    EXPECT_EQ(frame().geometry().size(), QSize(int(p[8] - p[6]), int(p[9] - p[7])));

    for (const char* bad : {"", "1,2,3", "0,1,-1,-1,-1,-1,10,10,x,20", "0,1,-1,-1,-1,-1,10,10,20,20,5"})
        EXPECT_FALSE(CMainFrame::parseWindowPlacement(bad, p)) << bad;
}

// Showing the frame stores its placement back, with the show command it is shown with: the
// placement's own for a normal show, the one given otherwise; the rectangle as stored.
TEST_F(Running, ShowMainFrameStoresBackThePlacementItShows)
{
    platform::WriteProfileString("Settings", "WindowPos", " 0, 1, -1, -1, -1, -1, 100, 60, 900, 560");
    start({"tandreviel", "tandreviel"});
    EXPECT_EQ(GetProfileString("Settings", "WindowPos"), "0,1,-1,-1,-1,-1,100,60,900,560");
    const struct {
        Qt::WindowState state;
        bool normal;
        const char* stored;
    } shows[] = {
        {Qt::WindowMaximized, false, "0,3,-1,-1,-1,-1,100,60,900,560"},
        {Qt::WindowNoState, true, "0,3,-1,-1,-1,-1,100,60,900,560"},
        {Qt::WindowNoState, false, "0,1,-1,-1,-1,-1,100,60,900,560"},
    };
    for (const auto& show : shows) {
        frame().ShowMainFrame(show.state, show.normal);
        EXPECT_EQ(GetProfileString("Settings", "WindowPos"), show.stored);
    }
}

// Creating the frame stores the screen's bits per pixel in the application.
TEST_F(Running, TheFrameKeepsTheScreensColourDepth)
{
    start({"tandreviel", "tandreviel"});
    const QScreen* screen = frame().screen() ? frame().screen() : QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    EXPECT_GT(screen->depth(), 0);
    EXPECT_EQ(runner->app().colorDepth(), screen->depth());
}

TEST_F(Running, AttendanceOpensOnlyForTheTwoDutyTableTypes)
{
    windows.push_back(
        {cmd::Attendance, WindowEntry::Editor, [](CClientApp&, QWidget*) { return new QWidget; }});
    start({"tandreviel", "tandreviel"});
    for (int dutyType : {-1, 2}) {
        platform::WriteProfileInt("Settings", "DutyType", dutyType);
        choose({"Setup", "Attendance"});
        EXPECT_EQ(frame().editor(cmd::Attendance), nullptr) << dutyType;
    }
    platform::WriteProfileInt("Settings", "DutyType", 1);
    choose({"Setup", "Attendance"});
    EXPECT_NE(frame().editor(cmd::Attendance), nullptr);
}

TEST_F(Running, SystemParametersCloseTheAttendanceEditor)
{
    windows.push_back(
        {cmd::Attendance, WindowEntry::Editor, [](CClientApp&, QWidget*) { return new QWidget; }});
    start({"tandreviel", "tandreviel"});
    choose({"Setup", "Attendance"});
    QPointer<QWidget> editor = frame().editor(cmd::Attendance);
    ASSERT_TRUE(editor);
    EXPECT_EQ(editor->windowTitle(), "Attendance Edit");
    // The command belongs to the current event list: none, no command.
    for (QMdiSubWindow* sub : frame().mdiArea()->subWindowList())
        sub->close();
    settle();
    frame().updateCommands();
    EXPECT_FALSE(enabled(cmd::SystemParameter));
    frame().mdiArea()->addSubWindow(new Report)->show();
    settle();
    onNextModal([](QWidget* dlg) { dlg->findChild<QPushButton*>("2")->click(); });
    choose({"Monitor", "System Parameter"});
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(editor);
    EXPECT_EQ(frame().editor(cmd::Attendance), nullptr);
}

TEST_F(Running, ClosingADutyEditorUpdatesTheOpenDocuments)
{
    windows.push_back({cmd::Attendance, WindowEntry::Editor,
                       [](CClientApp&, QWidget*) { return new QWidget; }});
    windows.back().refreshesDocumentsOnClose = true;
    start({"tandreviel", "tandreviel"});
    auto* report = new Report;
    QPointer<QWidget> holder = new QWidget;
    report->setParent(holder);
    frame().mdiArea()->addSubWindow(holder);
    platform::WriteProfileInt("Settings", "DutyType", 0);
    choose({"Setup", "Attendance"});
    QWidget* editor = frame().editor(cmd::Attendance);
    ASSERT_TRUE(editor);
    frame().postFrameMessage(frame().closeMessage(cmd::Attendance), editor);
    EXPECT_EQ(report->updates, 1);
    EXPECT_EQ(frame().editor(cmd::Attendance), nullptr);
}

TEST_F(Running, NoLoginOperatorIsNeverAsked)
{
    OperatorTable ops;
    ops.SetDataFolder(site.q(site.data()));
    ops.setDefaults();
    ops.setName(0, "NoLogin-site");
    ops.setFlags(0, 0xFF);
    ops.SaveLoginFile();
    int asked = 0;
    loginPrompt = [&asked](CMainFrame&) {
        ++asked;
        return false;
    };
    start({});
    frame().showMinimized();
    settle();
    frame().showNormal();
    settle();
    EXPECT_EQ(asked, 0);
    EXPECT_FALSE(frame().isMinimized());
    EXPECT_TRUE(enabled(cmd::Backup));  // operator 0's own rights apply
}

TEST_F(Running, LogInByTheCommandIsClosedByMinimising)
{
    // Start-up asks nobody (operator 0 is "NoLogin"); the "Login" command then brings an
    // operator in, and minimising must close that log-in with a record of its own.
    OperatorTable ops;
    ops.SetDataFolder(site.q(site.data()));
    ops.setDefaults();
    ops.setName(0, "NoLogin");
    ops.SaveLoginFile();
    loginPrompt = [this](CMainFrame&) {
        return runner->app().operators().LoginByName("tandreviel", "tandreviel");
    };
    start({});
    EXPECT_TRUE(actions(dayFile()).empty());
    choose({"File", "Login"});
    EXPECT_EQ(runner->app().operators().current(), 1);
    frame().showMinimized();
    settle();
    const std::string file = dayFile();
    ASSERT_EQ(actions(file), (std::vector<int>{20, 21}));
    EXPECT_EQ(uint8_t(file[196]), 1);  // the log-out names the operator who came in
    EXPECT_EQ(runner->app().operators().current(), 0);
}

// A link planted in the place of the day's event file, leading to a file elsewhere: no log-in
// or log-out record goes through it, and each refusal names the file and why.
TEST_F(Running, OperatorRecordsAreNotWrittenThroughALinkInTheDaysPlace)
{
    const platform::LocalTime t = platform::Clock::current().now();
    const std::filesystem::path day = site.server() / DataFolder::dayFileName(t.year, t.month, t.day).toStdString();
    const std::filesystem::path outside = site.dir() / "elsewhere.bin";
    const std::string kept(300, 'k');
    testsupport::writeFile(outside, kept);
    std::filesystem::create_directories(site.server());
    std::filesystem::create_symlink(outside, day);
    std::mutex logMutex;
    QStringList refusals;
    platform::setLogSink([&](const QString& category, const QString& text) {
        const std::lock_guard lock(logMutex);
        if (category == QLatin1String("operators"))
            refusals << text;
    });

    start({"tandreviel", "tandreviel"});
    // File > Login: the operator out and in again through the log-in box.
    onNextModal([](QWidget* w) {
        w->findChild<QLineEdit*>("1384")->setText("tandreviel");
        w->findChild<QLineEdit*>("1383")->setText("tandreviel");
        w->findChild<QPushButton*>("1")->click();
    });
    choose({"File", "Login"});
    EXPECT_EQ(runner->app().operators().current(), 1);
    frame().showMinimized();
    settle();
    platform::setLogSink({});

    EXPECT_EQ(testsupport::readFile(outside), kept) << "a record was written through the link";
    EXPECT_TRUE(std::filesystem::is_symlink(day));
    const std::lock_guard lock(logMutex);
    ASSERT_EQ(refusals.size(), 4) << refusals.join(" | ").toStdString();  // in, out, in, out
    for (const QString& line : refusals)
        EXPECT_EQ(line, QStringLiteral("cannot append to %1: it is a symbolic link, which is never followed")
                            .arg(site.q(day)));
    // The operator is told too, or the log-in record is lost without a word.
    const QString told =
        QStringLiteral("The file %1 was not opened: it is a symbolic link, which is never followed.").arg(site.q(day));
    int boxesTold = 0;
    for (const auto& b : boxes.boxes())
        boxesTold += b.text == told;
    EXPECT_EQ(boxesTold, 5);  // the start-up's look at the day's file, then in, out, in, out
}

// Start-up makes today's event file when it is missing; a dangling link in its place would make
// that file wherever the link points, and the list would read through it.
TEST_F(Running, StartUpNeitherMakesNorOpensTodaysFileThroughALink)
{
    const platform::LocalTime t = platform::Clock::current().now();
    const std::filesystem::path day = site.server() / DataFolder::dayFileName(t.year, t.month, t.day).toStdString();
    const std::filesystem::path outside = site.dir() / "elsewhere" / "made.msg";
    std::filesystem::create_directories(outside.parent_path());
    std::filesystem::create_directories(site.server());
    std::filesystem::create_symlink(outside, day);
    std::mutex logMutex;
    QStringList said;
    platform::setLogSink([&](const QString& category, const QString& text) {
        const std::lock_guard lock(logMutex);
        if (category == QLatin1String("startup") && text.startsWith(QLatin1String("cannot open")))
            said << text;
    });

    start({"tandreviel", "tandreviel"});
    settle();
    platform::setLogSink({});

    EXPECT_FALSE(std::filesystem::exists(outside)) << "start-up made a file through the link";
    EXPECT_TRUE(std::filesystem::is_symlink(day));
    const std::lock_guard lock(logMutex);
    EXPECT_EQ(said, QStringList{QStringLiteral("cannot open %1: it is a symbolic link, which is never followed")
                                    .arg(site.q(day))});
    // Told in a box: the list would be empty without a word.
    bool told = false;
    for (const auto& b : boxes.boxes())
        told = told ||
               b.text == QStringLiteral("The file %1 was not opened: it is a symbolic link, which is never followed.")
                             .arg(site.q(day));
    EXPECT_TRUE(told);
}

TEST_F(Running, LogOutClosesDialogsAndHidesEditorsUntilTheNextLogIn)
{
    windows.push_back({cmd::UserCard, WindowEntry::Editor,
                       [](CClientApp&, QWidget*) { return new QWidget; }});
    start({"tandreviel", "tandreviel"});
    choose({"Setup", "User Card"});
    QPointer<QWidget> editor = frame().editor(cmd::UserCard);
    ASSERT_TRUE(editor && editor->isVisible());

    // The password dialog is open when the window is minimised: it goes, unsaved.
    QPointer<QWidget> passwords;
    onNextModal([&](QWidget* dlg) {
        passwords = dlg;
        frame().showMinimized();
        QApplication::processEvents();
    });
    const std::string before = testsupport::readFile(site.data() / "Login.dat");
    choose({"File", "Password"});
    EXPECT_TRUE(!passwords || !passwords->isVisible());
    EXPECT_FALSE(editor->isVisible());
    EXPECT_EQ(testsupport::readFile(site.data() / "Login.dat"), before);

    // Whoever restores the window sees the log-in prompt alone.
    QStringList openAtPrompt;
    frame().setLoginPrompt([&](CMainFrame&) {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w != &frame() && w->isVisible())
                openAtPrompt << w->metaObject()->className();
        return runner->app().operators().LoginByName("tandreviel", "tandreviel");
    });
    frame().showNormal();
    settle();
    EXPECT_TRUE(openAtPrompt.isEmpty()) << openAtPrompt.join(",").toStdString();
    EXPECT_TRUE(runner->app().operators().loggedIn());
    ASSERT_TRUE(editor);
    EXPECT_TRUE(editor->isVisible());  // back for the operator who may use it
}

namespace {

// Exit chosen from the File menu: true when it was offered and ended the program's loop
// (a guard ends it otherwise).
bool exitEndsTheProgram(CMainFrame& f)
{
    QAction* exit = testsupport::menuBarAction(f.menuBar(), {"File", "Exit"});
    if (!exit || !exit->isEnabled())
        return false;
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [] { QApplication::exit(1); });
    guard.start(30000);
    QTimer::singleShot(0, [exit] { testsupport::clickAction(exit); });
    return QApplication::exec() == 0 && !f.isVisible();
}

}  // namespace

TEST_F(Running, MenuBarLettersAreUnique)
{
    start({"tandreviel", "tandreviel"});
    std::map<QChar, QString> seen;
    for (QAction* a : frame().menuBar()->actions()) {
        const QChar letter = testsupport::mnemonic(a->text());
        EXPECT_FALSE(letter.isNull()) << a->text().toStdString();
        const auto [it, fresh] = seen.emplace(letter, a->text());
        EXPECT_TRUE(fresh) << a->text().toStdString() << " shares Alt+" << QString(letter).toStdString() << " with "
                           << it->second.toStdString();
    }
    EXPECT_EQ(seen.size(), 6u);
    EXPECT_TRUE(seen.count(QChar('R')) && seen.count(QChar('E'))) << "Report and Server";
}

TEST_F(Running, AcceleratorsAndToolButtonsReachTheirCommands)
{
    start({"tandreviel", "tandreviel"});
    frame().showNormal();
    settle();
    platform::ScriptedChooserService chooser;
    // Ctrl+T asks for the day file as "Transactions..." does; the tool button the same.
    chooser.cancel();
    EXPECT_TRUE(testsupport::pressAccelerator(&frame(), QKeySequence("Ctrl+T")));
    chooser.cancel();
    EXPECT_TRUE(testsupport::chooseToolButton(&frame(), "Transactions..."));
    ASSERT_EQ(chooser.requests().size(), 2u);
    EXPECT_EQ(chooser.requests()[0].filter, chooser.requests()[1].filter);
}

TEST_F(Running, ExitIsOfferedExactlyWhileNobodyIsLoggedIn)
{
    bool answer = false;
    loginPrompt = [&](CMainFrame&) { return answer && runner->app().operators().LoginByName("tandreviel", "tandreviel"); };
    answer = true;
    start({});
    QAction* exit = testsupport::menuBarAction(frame().menuBar(), {"File", "Exit"});
    QAction* login = testsupport::menuBarAction(frame().menuBar(), {"File", "Login"});
    ASSERT_TRUE(exit && login);
    EXPECT_FALSE(exit->isEnabled());
    // A new log-in, cancelled: the operator is out, so Exit is offered.
    answer = false;
    EXPECT_TRUE(testsupport::clickAction(login));
    EXPECT_FALSE(runner->app().operators().loggedIn());
    EXPECT_TRUE(exit->isEnabled());
    EXPECT_EQ(actions(dayFile()), (std::vector<int>{20, 21}));
    // And accepted: somebody is in again.
    answer = true;
    EXPECT_TRUE(testsupport::clickAction(login));
    EXPECT_TRUE(runner->app().operators().loggedIn());
    EXPECT_FALSE(exit->isEnabled());
    EXPECT_EQ(actions(dayFile()), (std::vector<int>{20, 21, 20}));
    frame().showMinimized();
    settle();
    EXPECT_TRUE(exit->isEnabled());
}

TEST_F(Running, ExitEndsTheProgramAfterALogOut)
{
    start({"tandreviel", "tandreviel"});
    frame().showMinimized();
    settle();
    // An alert pop-up standing does not keep the program.
    frame().SetInfoStrings("Alarm", "Door forced open", {});
    frame().postFrameMessage(MsgAlertPopup, nullptr);
    EXPECT_TRUE(exitEndsTheProgram(frame()));
}

TEST_F(Running, ExitEndsTheProgramAfterACancelledLogIn)
{
    loginPrompt = [](CMainFrame&) { return false; };
    start({});
    EXPECT_TRUE(exitEndsTheProgram(frame()));
}

TEST_F(Running, ExitEndsTheProgramAfterACancelledReLogIn)
{
    // In at the start; File > Login, cancelled: nobody is in, and Exit works.
    loginPrompt = [](CMainFrame&) { return false; };
    start({"tandreviel", "tandreviel"});
    EXPECT_FALSE(frame().action(cmd::Exit)->isEnabled());
    choose({"File", "Login"});
    EXPECT_FALSE(runner->app().operators().loggedIn());
    EXPECT_TRUE(exitEndsTheProgram(frame()));
}

// The window's close button (the window system's close of the frame) ends a station no sooner
// than File -> Exit would: while somebody is logged in it is refused and nothing is written (as
// written the close is always taken); logged out, it closes the frame as ever.
namespace {

// The frame's close button: the window system's close, delivered to the frame's window as the
// platform delivers it (not the program's own QWidget::close). True when the close was taken.
bool closeButton(CMainFrame& f)
{
    QCloseEvent e;
    QCoreApplication::sendEvent(f.windowHandle(), &e);
    return e.isAccepted();
}

}  // namespace

TEST_F(Running, CloseButtonEndsTheProgramOnlyWhileNobodyIsLoggedIn_NotAsWritten)
{
    loginPrompt = [](CMainFrame&) { return false; };
    start({"tandreviel", "tandreviel"});
    frame().showNormal();
    settle();
    ASSERT_TRUE(frame().windowHandle());
    EXPECT_FALSE(closeButton(frame()));
    settle();
    EXPECT_TRUE(frame().isVisible());
    EXPECT_TRUE(runner->app().operators().loggedIn());
    EXPECT_EQ(actions(dayFile()), (std::vector<int>{20}));
    // File > Login, cancelled: nobody is in, and the close button closes the frame.
    choose({"File", "Login"});
    ASSERT_FALSE(runner->app().operators().loggedIn());
    EXPECT_TRUE(closeButton(frame()));
    settle();
    EXPECT_FALSE(frame().isVisible());
}

// Without a tray host, a log-in cancelled on restoring the window leaves the frame in sight and
// locked, so that File -> Exit, offered while nobody is in, can be reached (as written it is
// minimised again: every restore shows the LOGIN box alone). Every way back to a usable frame
// still asks for the log-in first.
TEST_F(Running, WithoutATrayACancelledLogInLeavesTheFrameLockedInSightWithExit_NotMinimisedAsWritten)
{
    int asked = 0;
    loginPrompt = [&](CMainFrame&) {
        ++asked;
        return false;
    };
    start({});
    settle();
    ASSERT_EQ(asked, 1);
    // Minimised (as the operator leaves it) and restored: asked again, and cancelled again.
    frame().showMinimized();
    settle();
    frame().showNormal();
    settle();
    EXPECT_EQ(asked, 2);
    const int atStart = asked - 1;
    EXPECT_TRUE(frame().isVisible());
    EXPECT_FALSE(frame().isMinimized());
    EXPECT_TRUE(frame().locked());
    EXPECT_FALSE(frame().mdiArea()->isVisible());
    for (uint32_t id : {cmd::UserCard, cmd::Options, cmd::Transactions})
        EXPECT_FALSE(enabled(id)) << id;
    frame().grab().save(
        QString::fromStdString((testsupport::artifactsDir() / "client_logged_out_no_tray.png").string()));
    // File -> Login asks again and, cancelled, leaves it so; so does a minimise and restore.
    choose({"File", "Login"});
    EXPECT_EQ(asked, atStart + 2);
    EXPECT_FALSE(frame().isMinimized());
    frame().showMinimized();
    settle();
    frame().showNormal();
    settle();
    EXPECT_EQ(asked, atStart + 3);
    EXPECT_TRUE(frame().locked());
    EXPECT_TRUE(exitEndsTheProgram(frame()));
}

TEST_F(Running, LoggedOutFrameShowsNothingUntilTheLogIn)
{
    start({"tandreviel", "tandreviel"});
    EXPECT_FALSE(frame().locked());
    EXPECT_TRUE(frame().mdiArea()->isVisible());
    frame().showMinimized();
    settle();
    // Out: no child window shows and only the commands that lead out or in are offered.
    EXPECT_TRUE(frame().locked());
    EXPECT_FALSE(frame().mdiArea()->isVisible());
    for (uint32_t id : {cmd::UserCard, cmd::Options, cmd::Password, cmd::Transactions, cmd::AccessLevel})
        EXPECT_FALSE(enabled(id)) << id;
    EXPECT_TRUE(enabled(cmd::Exit));
    EXPECT_TRUE(enabled(cmd::Login));

    // Restored: while the log-in is asked the frame shows nothing usable; cancelled, it stays so.
    bool answer = false;
    QStringList seenAtPrompt;
    frame().setLoginPrompt([&](CMainFrame& f) {
        if (!f.locked() || f.mdiArea()->isVisible() || f.action(cmd::UserCard)->isEnabled())
            seenAtPrompt << "usable";
        return answer && runner->app().operators().LoginByName("tandreviel", "tandreviel");
    });
    for (bool a : {false, false, true}) {
        answer = a;
        frame().showMinimized();  // a cancelled log-in leaves the frame in sight here (no tray)
        settle();
        frame().showNormal();
        settle();
        EXPECT_EQ(frame().locked(), !a);
        EXPECT_EQ(frame().mdiArea()->isVisible(), a);
        EXPECT_EQ(enabled(cmd::UserCard), a);
        EXPECT_EQ(runner->app().operators().loggedIn(), a);
    }
    EXPECT_TRUE(seenAtPrompt.isEmpty());
}

// File -> Password: an empty Login Name is refused with a message that names the field, for the
// administrator logged in (who could never log in again) and for another operator who keeps a
// password; the dialog stays and the operator file is left as it was. Another operator's name
// and password emptied together retire that account.
TEST_F(Running, PasswordDialogRefusesAnEmptyLoginName)
{
    start({"tandreviel", "tandreviel"});
    const std::string before = testsupport::readFile(site.data() / "Login.dat");
    const auto edit = [](QWidget* dlg, int op, bool emptyPassword) {
        auto* user = dlg->findChild<QComboBox*>("1172");
        user->setCurrentIndex(op);
        emit user->activated(op);
        dlg->findChild<QLineEdit*>("1384")->clear();
        if (emptyPassword)
            dlg->findChild<QLineEdit*>("1383")->clear();
        QTest::mouseClick(dlg->findChild<QPushButton*>("1"), Qt::LeftButton);
    };
    const struct {
        int op;
        const char* said;
        const char* shot;
    } refused[] = {
        {1, "Login Name can't be empty: you log in by it. Type a name of up to 17 characters.",
         "client_password_empty_own_name.png"},
        {99,
         "Login Name can't be empty while operator 99 has a Password: type a name of up to 17 characters, or empty the "
         "Password too to retire the account.",
         "client_password_empty_name.png"},
    };
    for (const auto& k : refused) {
        SCOPED_TRACE(k.op);
        boxes.clear();
        bool stayed = false;
        onNextModal([&](QWidget* dlg) {
            edit(dlg, k.op, false);
            stayed = dlg->isVisible();
            dlg->grab().save(QString::fromStdString((testsupport::artifactsDir() / k.shot).string()));
            QTest::mouseClick(dlg->findChild<QPushButton*>("2"), Qt::LeftButton);
        });
        choose({"File", "Password"});
        EXPECT_TRUE(stayed);
        ASSERT_EQ(boxes.boxes().size(), 1u);
        EXPECT_EQ(boxes.lastText(), k.said);
        EXPECT_EQ(testsupport::readFile(site.data() / "Login.dat"), before);
    }
    EXPECT_EQ(runner->app().operators().name(1), "tandreviel");
    EXPECT_EQ(runner->app().operators().find("tandreviel", "tandreviel"), 1);

    // Name and password emptied: the account is retired and nobody logs in by it.
    boxes.clear();
    onNextModal([&](QWidget* dlg) { edit(dlg, 99, true); });
    choose({"File", "Password"});
    EXPECT_TRUE(boxes.boxes().empty()) << boxes.lastText().toStdString();
    EXPECT_NE(testsupport::readFile(site.data() / "Login.dat"), before);
    EXPECT_EQ(runner->app().operators().find("brenu", "brenu"), -1);
}
