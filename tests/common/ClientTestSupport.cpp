#include "tests/common/ClientTestSupport.h"

#include "platform/Registry.h"

#include <QElapsedTimer>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QTimer>

#include <cstdlib>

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
    while (!done()) {
        if (t.elapsed() > ms)
            return false;
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

void onNextModal(std::function<void(QWidget*)> act, int timeoutMs)
{
    auto* timer = new QTimer;
    auto left = std::make_shared<int>(timeoutMs / 20);
    QObject::connect(timer, &QTimer::timeout, [timer, act, left] {
        if (QWidget* w = QApplication::activeModalWidget()) {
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

