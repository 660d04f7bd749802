#include "tests/common/ClientTestSupport.h"

#include "platform/Registry.h"

#include <QDialog>
#include <QElapsedTimer>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdlib>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

namespace clienttest {

QApplication& app() { return testsupport::guiApp(); }

std::string demoSite()
{
    return R"({"server": {"ServerPath": "/srv/doriel/test"},
  "areas": [{"area": 0, "name": "Main", "flag": 3, "nodes": [
    {"node": 1, "name": "Front door", "model": 5, "ctl": 1, "online": true, "polled": true}]}]})";
}

Site::Site()
{
    app();
    std::filesystem::create_directories(data() / "Language");
    std::filesystem::create_directories(server());
    std::filesystem::copy_file(testsupport::binaryDir() / "bin/Language/English.so", data() / "Language/English.so");
    platform::Registry::setInstancePath(registryFile());
    // Each site has its own single-copy socket, so tests may run side by side.
    setenv("DORIEL_INSTANCE", m_dir.path().filename().c_str(), 1);
    setenv("LANG", "en_US.UTF-8", 1);
    unsetenv("LC_ALL");
    unsetenv("LC_MESSAGES");
}

Site::~Site() { platform::Registry::setInstancePath(std::nullopt); }

void Site::configure(int serverPort)
{
    platform::WriteProfileString("Files", "Path", q(data()));
    platform::WriteProfileString("Files", "Server", q(server()) + "/");
    platform::WriteProfileString("DorielServer", "IP", "127.0.0.1");
    platform::WriteProfileString("DorielServer", "Port", QString::number(serverPort));
    platform::WriteProfileInt("ODBC", "CANCEL", 1);
}

QAction* menuAction(QWidget* window, const QString& text)
{
    auto* main = qobject_cast<QMainWindow*>(window);
    if (!main)
        return nullptr;
    std::function<QAction*(const QList<QAction*>&)> find = [&](const QList<QAction*>& actions) -> QAction* {
        for (QAction* a : actions) {
            if (QMenu* m = a->menu()) {
                if (QAction* found = find(m->actions()))
                    return found;
                continue;
            }
            QString t = a->text().section(QLatin1Char('\t'), 0, 0);
            t.remove(QLatin1Char('&'));
            if (t == text)
                return a;
        }
        return nullptr;
    };
    return find(main->menuBar()->actions());
}

bool pumpUntil(const std::function<bool()>& done, int ms)
{
    QElapsedTimer t;
    t.start();
    // Sleeps in the event loop between looks, woken by the next event or the tick at the latest:
    // done() may turn on by something outside the loop (a pipe, a file, another process), and
    // bare processEvents() calls return at once when nothing is pending, which kept a core busy
    // for the whole wait.
    QTimer tick;
    tick.start(5);
    while (!done()) {
        if (t.elapsed() > ms)
            return false;
        QApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

void pumpFor(int ms, bool deferredDeletes)
{
    QElapsedTimer t;
    t.start();
    (void)pumpUntil(
        [&] {
            if (deferredDeletes)
                QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return t.elapsed() >= ms;
        },
        ms + 1000);
}

bool leavingBackupDialog(const std::function<void()>& run, const std::function<void(QWidget*)>& up)
{
    bool came = false;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        QWidget* w = QApplication::activeModalWidget();
        if (!w || w->objectName() != QStringLiteral("1704"))
            return;
        came = true;
        if (up)
            up(w);
        w->findChild<QPushButton*>(QStringLiteral("2"))->click();
    });
    poll.start(20);
    run();
    poll.stop();
    return came;
}

std::unique_ptr<ChildProcess> startStation(const std::string& test, const std::vector<std::string>& env,
                                           const std::string& program)
{
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe");
    const std::string exe = program.empty() ? self.string() : (self.parent_path() / program).string();
    return std::make_unique<ChildProcess>(
        std::vector<std::string>{exe, "--gtest_also_run_disabled_tests", "--gtest_filter=" + test}, env);
}

std::string askStation(ChildProcess& station, const std::string& command, int ms)
{
    if (!command.empty())
        station.write(command + "\n");
    std::string line;
    if (!station.waitFor("station> ", &line, ms))
        return std::string();
    return line.substr(line.find("station> ") + 9);
}

void endStation(ChildProcess& station)
{
    station.write("quit\n");
    station.closeInput();
    const std::string out = station.rest(240000);
    EXPECT_EQ(station.exitCode(), 0) << out;
    EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << out;
}

void stationSays(const std::string& text)
{
    std::printf("station> %s\n", text.c_str());
    std::fflush(stdout);
}

void stationReady()
{
    ::fcntl(0, F_SETFL, ::fcntl(0, F_GETFL) | O_NONBLOCK);
    stationSays("ready");
}

bool nextCommand(std::string& buffer, std::string& command, int ms)
{
    const bool got = pumpUntil(
        [&] {
            char chunk[512];
            const ssize_t n = ::read(0, chunk, sizeof chunk);
            if (n == 0)
                return true;
            if (n > 0)
                buffer.append(chunk, size_t(n));
            return buffer.find('\n') != std::string::npos;
        },
        ms);
    const size_t nl = buffer.find('\n');
    if (!got || nl == std::string::npos)
        return false;
    command = buffer.substr(0, nl);
    buffer.erase(0, nl + 1);
    return true;
}

QString describeWindow(QWidget* w)
{
    if (!w)
        return QStringLiteral("no window");
    QString out = QStringLiteral("%1 '%2'").arg(QString::fromLatin1(w->metaObject()->className()), w->windowTitle());
    if (auto* box = qobject_cast<QMessageBox*>(w)) {
        out += QStringLiteral(" saying '%1'").arg(box->text());
    } else {
        QStringList texts;
        for (QLabel* label : w->findChildren<QLabel*>())
            if (!label->text().isEmpty() && texts.size() < 3)
                texts << label->text();
        if (!texts.isEmpty())
            out += QStringLiteral(" showing '%1'").arg(texts.join(QStringLiteral("', '")));
    }
    return out;
}

namespace {

// A modal window left up this long is one that nothing answers: the test would hang in its
// exec() until CTest's bound. Generous, since a progress box may stay up while a loaded
// machine works.
constexpr int kUnansweredMs = 120000;

// Watches the modal window that act answers: once one window (it, after act, or a box it opened
// inside act) stays the active modal window for kUnansweredMs, the test fails naming it, and
// the window is closed so that the test goes on to its end instead of hanging.
void guardAnswer(QWidget* answered, const std::shared_ptr<bool>& acting)
{
    struct Watch {
        QPointer<QWidget> answered;
        QPointer<QWidget> seen;
        QElapsedTimer since;
    };
    auto watch = std::make_shared<Watch>();
    watch->answered = answered;
    // Owned by the application, so a watch still running when the program ends is not leaked.
    auto* timer = new QTimer(qApp);
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    QObject::connect(timer, &QTimer::timeout, [timer, watch, acting, test] {
        if (!watch->answered || !watch->answered->isVisible()
            || ::testing::UnitTest::GetInstance()->current_test_info() != test) {
            timer->stop();
            timer->deleteLater();
            return;
        }
        QWidget* modal = QApplication::activeModalWidget();
        // The answered window itself may stay up while act works on it.
        if (!modal || (modal == watch->answered && *acting)) {
            watch->seen = nullptr;
            return;
        }
        if (modal != watch->seen) {
            watch->seen = modal;
            watch->since.start();
            return;
        }
        if (watch->since.elapsed() < kUnansweredMs)
            return;
        if (modal == watch->answered)
            ADD_FAILURE() << "the answer left " << describeWindow(modal).toStdString() << " open: nothing closed it in "
                          << kUnansweredMs << " ms";
        else
            ADD_FAILURE() << "answering " << describeWindow(watch->answered).toStdString() << ", "
                          << describeWindow(modal).toStdString() << " came up and nothing answered it in "
                          << kUnansweredMs << " ms";
        watch->seen = nullptr;
        if (auto* dialog = qobject_cast<QDialog*>(modal))
            dialog->reject();
        else
            modal->close();
    });
    timer->start(50);
}

}  // namespace

void onNextModal(std::function<void(QWidget*)> act, int timeoutMs)
{
    auto* timer = new QTimer;
    auto left = std::make_shared<int>(timeoutMs / 20);
    // A wait left over from a test that ended is dropped, not charged to the next test.
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    QObject::connect(timer, &QTimer::timeout, [timer, act, left, timeoutMs, test] {
        if (::testing::UnitTest::GetInstance()->current_test_info() != test) {
            timer->stop();
            timer->deleteLater();
        } else if (QWidget* w = QApplication::activeModalWidget(); w && !w->inherits("SearchDlg")) {
            timer->stop();
            timer->deleteLater();
            auto acting = std::make_shared<bool>(true);
            guardAnswer(w, acting);
            act(w);
            *acting = false;
        } else if (--*left <= 0) {
            timer->stop();
            timer->deleteLater();
            ADD_FAILURE() << "no modal window came up to answer in " << timeoutMs << " ms";
        }
    });
    timer->start(20);
}

}  // namespace clienttest

