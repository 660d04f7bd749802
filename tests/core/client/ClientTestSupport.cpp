#include "ClientTestSupport.h"

#include "platform/Registry.h"

#include <QTimer>

#include <chrono>
#include <cstdlib>
#include <thread>

#include <csignal>
#include <sys/prctl.h>

namespace clienttest {

QApplication& app()
{
    // QApplication keeps a reference to argc and uses argv for its whole life, so these are
    // static, not locals.
    static int argc = 1;
    static char name[] = "client_tests";
    static char* argv[] = {name, nullptr};
    static QApplication* a = new QApplication(argc, argv);
    return *a;
}

std::string demoSite()
{
    return R"({"server": {"ServerPath": "/srv/doriel/test"},
  "areas": [{"area": 0, "name": "Main", "flag": 3, "nodes": [
    {"node": 1, "name": "Front door", "model": 5, "ctl": 1, "online": true, "polled": true}]}]})";
}

StandIn::StandIn(const std::string& siteJson)
{
    testsupport::writeFile(m_dir / "site.json", siteJson);
    const QString portFile = QString::fromStdString((m_dir / "port").string());
    // The server ends with the test process, even when a test crashes.
    m_process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    m_process.start(QString::fromStdString(testsupport::python()),
                    {QString::fromStdString((testsupport::sourceDir() / "tests/peers/standin/standin.py").string()),
                     QStringLiteral("model"), QString::fromStdString((m_dir / "site.json").string()),
                     QStringLiteral("--port-file"), portFile, QStringLiteral("--log"),
                     QString::fromStdString((m_dir / "log.jsonl").string())});
    m_process.waitForStarted();
    // Polls for at most 200 × 25 ms = 5 s. A port file that exists but is still empty reads as 0,
    // so the loop goes on; without a port m_port stays 0.
    for (int i = 0; i < 200 && m_port == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
        if (std::filesystem::exists(m_dir / "port"))
            m_port = std::atoi(testsupport::readFile(m_dir / "port").c_str());
    }
}

StandIn::~StandIn()
{
    m_process.terminate();
    if (!m_process.waitForFinished(3000)) {
        m_process.kill();
        m_process.waitForFinished(3000);
    }
}

std::string StandIn::log() const
{
    return std::filesystem::exists(m_dir / "log.jsonl") ? testsupport::readFile(m_dir / "log.jsonl") : std::string();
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
    // LC_ALL and LC_MESSAGES both outrank LANG, so they are removed for this locale to count.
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

// The timer ticks inside the dialog's own event loop. If no modal widget appears in time, act is
// not called and nothing is reported.
void onNextModal(std::function<void(QWidget*)> act, int timeoutMs)
{
    auto* timer = new QTimer;
    // Counts 20 ms ticks: 1000 ms gives 50. The count sits behind a pointer because the lambda's
    // own captures are const.
    auto left = std::make_shared<int>(timeoutMs / 20);
    QObject::connect(timer, &QTimer::timeout, [timer, act, left] {
        if (QWidget* w = QApplication::activeModalWidget()) {
            // Stopped before act runs, since act may spin an event loop in which another tick
            // would call it again.
            timer->stop();
            timer->deleteLater();
            act(w);
        } else if (--*left <= 0) {
            timer->stop();
            timer->deleteLater();
        }
    });
    timer->start(20);
}

}  // namespace clienttest

// Font configuration keeps caches for the life of the process; they are not our leaks.
extern "C" const char* __lsan_default_suppressions();
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
