// The ways back to the main window through a real system tray: a private X server with the
// trayer tray host, the tray menu opened and clicked with real pointer events (xdotool), a
// real double-click on the icon, and a real second DorielClient process. After a log-out
// every way asks for the log-in before anything of the frame can be used, each way tried
// several times; the icon stays in the tray while the frame is minimised or hidden; the tray's
// "Exit" ends the program when nobody is logged in.
#include "core/CommandTable.h"
#include "core/OperatorTable.h"
#include "core/ui/CLogin.h"
#include "core/ui/CMainFrame.h"
#include "core/ui/CXTTrayIconEx.h"
#include "core/ui/ClientRunner.h"
#include "monitor/ui/MainFrameHost.h"
#include "tests/common/MenuActions.h"
#include "tests/common/XTrayDisplay.h"
#include "tests/common/ClientTestSupport.h"
#include "tests/core/client/FakeSubsystem.h"

#include "platform/MessageService.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest/QTest>
#include <QMdiArea>
#include <QMenu>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSystemTrayIcon>
#include <QTimer>

#include <csignal>
#include <sys/prctl.h>

USE_X_TRAY_DISPLAY()

using namespace clienttest;
using testsupport::XTrayDisplay;

namespace {

constexpr int kTries = 5;
constexpr int kWaitMs = 60000;  // a loaded two-core machine is slow to map windows

// What the X server says about a window: mapped and viewable, and its size.
struct XWindowState {
    bool viewable = false;
    int width = 0, height = 0;
};

XWindowState xwindow(WId id)
{
    const auto r = testsupport::run({"xwininfo", "-id", std::to_string(id)});
    XWindowState s;
    s.viewable = r.out.find("Map State: IsViewable") != std::string::npos;
    auto number = [&](const std::string& key) {
        const size_t at = r.out.find(key);
        return at == std::string::npos ? 0 : std::atoi(r.out.c_str() + at + key.size());
    };
    s.width = number("Width: ");
    s.height = number("Height: ");
    return s;
}

bool waitFor(const std::function<bool()>& done, int ms = kWaitMs) { return clienttest::pumpUntil(done, ms); }

void settle()
{
    for (int i = 0; i < 10; ++i)
        QApplication::processEvents(QEventLoop::AllEvents, 10);
}

struct TrayX : ::testing::Test {
    Site site;
    std::unique_ptr<Standin> standin;
    platform::ScriptedMessageService boxes;
    std::unique_ptr<ClientRunner> runner;
    // The log-in prompt: counts the questions, notes whether anything of the frame could be
    // used while it was up, and gives the scripted answer.
    int asked = 0;
    bool answer = false;
    QStringList usableAtPrompt;

    void SetUp() override
    {
        ASSERT_TRUE(testsupport::appDisplayStarted()) << XTrayDisplay::current()->error();
        ASSERT_TRUE(QSystemTrayIcon::isSystemTrayAvailable());
        standin = std::make_unique<Standin>("model", demoSite());
        site.configure(standin->port());
        testsupport::writeFile(site.data() / "Default.pic", "");
        // The real window commands' places, so that the frame offers the user editor's.
        SubsystemList list;
        list.push_back(std::make_unique<FakeSubsystem>());
        runner = std::make_unique<ClientRunner>(std::move(list));
        runner->setLoginPrompt(scriptedPrompt());
        answer = true;
        ASSERT_TRUE(runner->start({}));
        ASSERT_TRUE(waitFor([&] { return frame().isVisible() && xwindow(frame().winId()).viewable; }));
        ASSERT_EQ(runner->app().operators().current(), 1);
    }
    void TearDown() override
    {
        if (runner)
            runner->finish();
    }
    std::function<bool(CMainFrame&)> scriptedPrompt()
    {
        return [this](CMainFrame& f) {
            ++asked;
            if (f.isVisible() && !f.isMinimized() && (!f.locked() || f.mdiArea()->isVisible()))
                usableAtPrompt << QStringLiteral("question %1").arg(asked);
            return answer && runner->app().operators().LoginByName("tandreviel", "tandreviel");
        };
    }
    CMainFrame& frame() { return *runner->frame(); }
    QSystemTrayIcon* icon() { return frame().tray()->findChild<QSystemTrayIcon*>(); }
    // The tray icon's own window (the one the tray host embeds).
    QWidget* iconWindow()
    {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->inherits("QSystemTrayIconSys") || w->objectName() == QLatin1String("QSystemTrayIconSys"))
                return w;
        return nullptr;
    }
    bool iconShown()
    {
        QWidget* w = iconWindow();
        if (!w)
            return false;
        const XWindowState s = xwindow(w->winId());
        return s.viewable && s.width > 1 && s.height > 1;
    }
    // Nothing of the frame can be used: its child windows are not shown and its commands
    // (but those that lead out or back in) are off, wherever the frame stands.
    bool frameUnusable()
    {
        return frame().locked() && !frame().mdiArea()->isVisible() && !frame().action(cmd::UserCard)->isEnabled();
    }
    bool frameInUse()
    {
        return frame().isVisible() && !frame().isMinimized() && !frame().locked() && xwindow(frame().winId()).viewable &&
               runner->app().operators().loggedIn();
    }

    // The tray's context menu opened by a real right click on the icon, and the entry that
    // reads text clicked with the real pointer.
    void trayMenu(const QString& text)
    {
        QWidget* w = iconWindow();
        ASSERT_NE(w, nullptr);
        QMenu* menu = icon()->contextMenu();
        ASSERT_NE(menu, nullptr);
        const auto right = testsupport::run({"xdotool", "mousemove", "--window", std::to_string(w->winId()), "4", "4",
                                             "click", "3"});
        ASSERT_EQ(right.exitCode, 0) << right.err;
        ASSERT_TRUE(waitFor([&] { return menu->isVisible(); })) << "the tray menu did not open";
        QAction* a = testsupport::menuAction(menu, text);
        ASSERT_NE(a, nullptr) << text.toStdString();
        ASSERT_TRUE(a->isEnabled()) << text.toStdString();
        const QPoint at = menu->mapToGlobal(menu->actionGeometry(a).center());
        const auto left = testsupport::run({"xdotool", "mousemove", std::to_string(at.x()), std::to_string(at.y()),
                                            "click", "1"});
        ASSERT_EQ(left.exitCode, 0) << left.err;
        ASSERT_TRUE(waitFor([&] { return !menu->isVisible(); })) << "the tray menu did not close";
    }
    void doubleClickIcon()
    {
        QWidget* w = iconWindow();
        ASSERT_NE(w, nullptr);
        const auto r = testsupport::run({"xdotool", "mousemove", "--window", std::to_string(w->winId()), "4", "4",
                                         "click", "--repeat", "2", "--delay", "60", "1"});
        ASSERT_EQ(r.exitCode, 0) << r.err;
    }
    void secondStart()
    {
        QProcess second;
        second.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        e.insert("DORIEL_REGISTRY", site.q(site.registryFile()));
        e.insert("DORIEL_LOG", site.q(site.dir() / "second.log"));
        second.setProcessEnvironment(e);
        second.start(QString::fromStdString((testsupport::binaryDir() / "bin/DorielClient").string()), {});
        ASSERT_TRUE(second.waitForStarted());
        // The first copy answers from this event loop.
        ASSERT_TRUE(waitFor([&] { return second.state() == QProcess::NotRunning; }));
        EXPECT_EQ(second.exitCode(), 0);
    }
    // One way back, taken while nobody is logged in: the log-in is asked, and cancelled it
    // leaves nothing usable.
    void wayBackAsks(const char* way, const std::function<void()>& take)
    {
        for (int i = 0; i < kTries; ++i) {
            SCOPED_TRACE(std::string(way) + ", try " + std::to_string(i + 1));
            answer = false;
            const int before = asked;
            take();
            ASSERT_TRUE(waitFor([&] { return asked > before; })) << "no log-in was asked";
            settle();
            EXPECT_TRUE(frameUnusable());
            EXPECT_FALSE(runner->app().operators().loggedIn());
            EXPECT_EQ(runner->app().operators().current(), 0);
            EXPECT_TRUE(iconShown());
        }
        EXPECT_TRUE(usableAtPrompt.isEmpty()) << usableAtPrompt.join(", ").toStdString();
    }
};

}  // namespace

TEST_F(TrayX, EveryWayBackAsksForTheLogInAndTheIconStays)
{
    EXPECT_TRUE(iconShown());
    // Minimising logs out; the icon stays (the tray host keeps its full size).
    frame().showMinimized();
    settle();
    EXPECT_FALSE(runner->app().operators().loggedIn());
    EXPECT_TRUE(frameUnusable());
    EXPECT_TRUE(iconShown());

    wayBackAsks("tray menu Run, minimised", [&] { trayMenu("Run"); });

    // The window's own restore asks too; cancelled, the frame goes to the tray.
    answer = false;
    const int before = asked;
    frame().showNormal();
    ASSERT_TRUE(waitFor([&] { return asked > before; }));
    ASSERT_TRUE(waitFor([&] { return !xwindow(frame().winId()).viewable; })) << "the frame stayed on the screen";
    EXPECT_TRUE(frameUnusable());
    EXPECT_TRUE(iconShown());

    wayBackAsks("tray menu Run, hidden", [&] { trayMenu("Run"); });
    wayBackAsks("double-click on the icon", [&] { doubleClickIcon(); });
    wayBackAsks("second start", [&] { secondStart(); });
    // The event list's pop-up on a new event (automatic pop-up on) takes the same way.
    MainFrameHost host(runner->app());
    wayBackAsks("pop-up on a new event", [&] { host.restore(); });
    EXPECT_EQ(xwindow(frame().winId()).viewable, false);

    // With the right operator the same ways bring the frame back, each time.
    for (int i = 0; i < kTries; ++i) {
        SCOPED_TRACE("log-in, try " + std::to_string(i + 1));
        answer = true;
        switch (i % 3) {
        case 0: trayMenu("Run"); break;
        case 1: doubleClickIcon(); break;
        default: secondStart(); break;
        }
        ASSERT_TRUE(waitFor([&] { return frameInUse(); })) << "the frame did not come back";
        EXPECT_EQ(runner->app().operators().current(), 1);
        EXPECT_TRUE(iconShown());
        frame().showMinimized();
        settle();
        ASSERT_FALSE(runner->app().operators().loggedIn());
    }
    EXPECT_TRUE(usableAtPrompt.isEmpty()) << usableAtPrompt.join(", ").toStdString();
}

// File > Login with the real LOGIN box: a wrong password is told in the box (where the log-in
// rules would show nothing), and its Exit leaves nobody logged in: the log-out is recorded and
// the frame goes to the tray, from where the way back asks for the log-in again.
TEST_F(TrayX, LoginCommandCancelledHidesTheFrameAndWrongPasswordIsToldUnlikeTheLoginRules)
{
    const auto actions = [&] {
        const std::string file = testsupport::readFile(runner->app().todayEventFile().toStdString());
        std::vector<int> r;
        for (size_t i = 0; i + 100 <= file.size(); i += 100)
            r.push_back(uint8_t(file[i + 10]));
        return r;
    };
    ASSERT_EQ(actions(), std::vector<int>{20});
    frame().setLoginPrompt({});  // the real box
    QString refused;
    bool sawBox = false;
    onNextModal([&](QWidget* w) {
        sawBox = qobject_cast<CLogin*>(w) != nullptr;
        auto* name = w->findChild<QLineEdit*>(QStringLiteral("1384"));
        auto* password = w->findChild<QLineEdit*>(QStringLiteral("1383"));
        auto* login = w->findChild<QPushButton*>(QStringLiteral("1"));
        auto* exit = w->findChild<QPushButton*>(QStringLiteral("2"));
        if (!name || !password || !login || !exit)
            return;
        QTest::keyClicks(name, QStringLiteral("tandreviel"));
        QTest::keyClicks(password, QStringLiteral("wrong"));
        QTest::mouseClick(login, Qt::LeftButton);
        if (auto* label = w->findChild<QLabel*>(QStringLiteral("refused")); label && label->isVisible())
            refused = label->text();
        w->grab().save(QString::fromStdString((testsupport::artifactsDir() / "client_login_refused.png").string()));
        QTest::mouseClick(exit, Qt::LeftButton);
    });
    ASSERT_TRUE(testsupport::chooseMenu(&frame(), {"File", "Login"}));
    EXPECT_TRUE(sawBox);
    EXPECT_EQ(refused, QStringLiteral("Wrong login name or password: please try again."));
    // Out, recorded, and nothing of the frame on the screen or usable.
    EXPECT_EQ(actions(), (std::vector<int>{20, 21}));
    EXPECT_FALSE(runner->app().operators().loggedIn());
    EXPECT_EQ(runner->app().operators().current(), 0);
    ASSERT_TRUE(waitFor([&] { return !xwindow(frame().winId()).viewable; })) << "the frame stayed on the screen";
    EXPECT_TRUE(frameUnusable());
    EXPECT_TRUE(iconShown());
    testsupport::run({"import", "-display", XTrayDisplay::current()->name(), "-window", "root",
                      (testsupport::artifactsDir() / "client_login_cancelled_screen.png").string()});

    // Back through the tray: the log-in is asked, and only a log-in brings the frame back.
    frame().setLoginPrompt(scriptedPrompt());
    wayBackAsks("tray menu Run after File > Login > Exit", [&] { trayMenu("Run"); });
    answer = true;
    trayMenu("Run");
    ASSERT_TRUE(waitFor([&] { return frameInUse(); })) << "the frame did not come back";
    EXPECT_EQ(actions(), (std::vector<int>{20, 21, 20}));
}

TEST_F(TrayX, ExitFromTheTrayEndsTheProgramAfterALogOut)
{
    // Logged in, "Exit" is not offered; after the log-out it is, and the program ends even
    // with an alert pop-up standing.
    QMenu* menu = icon()->contextMenu();
    EXPECT_FALSE(testsupport::menuAction(menu, "Exit")->isEnabled());
    frame().showMinimized();
    settle();
    // Standing clear of the tray (the operator moved an earlier one there).
    frame().tray()->rememberPosition(QPoint(700, 400));
    frame().SetInfoStrings("Alarm", "Door forced open", {});
    frame().postFrameMessage(MsgAlertPopup, nullptr);
    bool ended = false;
    QTimer::singleShot(0, [&] {
        trayMenu("Exit");
    });
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [&] { QApplication::exit(1); });
    guard.start(kWaitMs);
    ended = QApplication::exec() == 0;
    EXPECT_TRUE(ended) << "Exit did not end the program";
    EXPECT_FALSE(frame().isVisible());
}
