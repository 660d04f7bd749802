#include "platform/Launcher.h"

#include "platform/Log.h"

#include <QProcess>
#include <QStandardPaths>

#include <atomic>
#include <cstdlib>

namespace platform {

namespace {
Launcher g_real;
std::atomic<Launcher*> g_launcher{nullptr};
}  // namespace

QStringList Launcher::commandFor(Action action, const QString& target)
{
    if (action == Action::EditText) {
        for (const char* var : {"VISUAL", "EDITOR"}) {
            const char* v = std::getenv(var);
            if (v && *v) {
                QStringList cmd = QProcess::splitCommand(QString::fromLocal8Bit(v));
                if (!cmd.isEmpty()) {
                    cmd << target;
                    return cmd;
                }
            }
        }
    }
    const QString opener = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    if (opener.isEmpty())
        return {};
    return {opener, target};
}

bool Launcher::launch(Action action, const QString& target)
{
    QStringList cmd = commandFor(action, target);
    if (cmd.isEmpty()) {
        logLine("launcher", QStringLiteral("no program to open %1").arg(target));
        return false;
    }
    const QString program = cmd.takeFirst();
    if (!QProcess::startDetached(program, cmd)) {
        logLine("launcher", QStringLiteral("could not start %1 for %2").arg(program, target));
        return false;
    }
    return true;
}

Launcher& Launcher::current()
{
    Launcher* l = g_launcher.load();
    return l ? *l : g_real;
}

void Launcher::install(Launcher* launcher) { g_launcher.store(launcher); }

RecordingLauncher::RecordingLauncher() : m_previous(g_launcher.load()) { Launcher::install(this); }

RecordingLauncher::~RecordingLauncher() { Launcher::install(m_previous); }

bool RecordingLauncher::launch(Action action, const QString& target)
{
    std::lock_guard lock(m_mutex);
    m_requests.push_back({action, target});
    return true;
}

std::vector<RecordingLauncher::Request> RecordingLauncher::requests() const
{
    std::lock_guard lock(m_mutex);
    return m_requests;
}

bool openInTextEditor(const QString& path) { return Launcher::current().launch(Launcher::Action::EditText, path); }

bool openUrl(const QString& url) { return Launcher::current().launch(Launcher::Action::Url, url); }

}  // namespace platform
