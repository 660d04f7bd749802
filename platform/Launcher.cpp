/*
 * Builds a list of candidate commands for a target and starts them in turn until one takes it.
 * launch() puts the commands, the target and the callback in a shared Attempt; startFrom() walks
 * the list from an index, and startWatched() resumes that walk at the next index when xdg-open
 * ends badly. The walk can therefore go on from the event loop after launch() has returned true.
 * Callers go through Launcher::current(), which install() can redirect.
 */
#include "platform/Launcher.h"

#include "platform/Log.h"
#include "platform/MessageService.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>

#include <atomic>
#include <cstdlib>
#include <memory>

namespace platform {

namespace {
Launcher g_real;
std::atomic<Launcher*> g_launcher{nullptr};

// Held by shared_ptr because the finished handler still needs the commands and the callback after
// launch() has returned.
struct Attempt {
    std::vector<QStringList> commands;
    QString target;
    std::function<void()> failedLater;
};

bool startFrom(const std::shared_ptr<Attempt>& attempt, size_t first);

// xdg-open is watched (it exits 3 or 4 when it found nothing to open the file with) when there
// is an event loop on this thread to hear it end; editors are started detached.
bool startWatched(const std::shared_ptr<Attempt>& attempt, size_t i)
{
    QStringList cmd = attempt->commands[i];
    // Owned by the application object, so a process still being watched at shutdown is destroyed
    // with it.
    auto* process = new QProcess(QCoreApplication::instance());
    process->setProgram(cmd.takeFirst());
    process->setArguments(cmd);
    process->setStandardInputFile(QProcess::nullDevice());
    process->setProcessChannelMode(QProcess::ForwardedChannels);
    QObject::connect(process, &QProcess::finished, process,
                     [process, attempt, i](int code, QProcess::ExitStatus status) {
                         // Deleted later, not here, because this handler runs inside the process's
                         // own signal.
                         process->deleteLater();
                         if (status == QProcess::NormalExit && code == 0)
                             return;
                         logLine("launcher", QStringLiteral("%1 could not open %2 (exit code %3)")
                                                 .arg(process->program(), attempt->target)
                                                 .arg(code));
                         // Example: with xdg-open at 0 and an editor at 1, exit code 3 resumes at
                         // 1 and starts the editor. With xdg-open alone, index 1 is past the end,
                         // startFrom() returns false and failedLater runs.
                         if (!startFrom(attempt, i + 1) && attempt->failedLater)
                             attempt->failedLater();
                     });
    process->start();
    // A process that fails to start never emits finished, so the handler above stays silent and
    // the caller's loop moves on to the next command.
    if (process->waitForStarted())
        return true;
    logLine("launcher", QStringLiteral("could not start %1 for %2").arg(process->program(), attempt->target));
    delete process;
    return false;
}

bool startFrom(const std::shared_ptr<Attempt>& attempt, size_t first)
{
    for (size_t i = first; i < attempt->commands.size(); ++i) {
        QStringList cmd = attempt->commands[i];
        // The file name is compared because commandsFor() stores the full path that
        // findExecutable() returned.
        const bool watch = QFileInfo(cmd.front()).fileName() == QLatin1String("xdg-open") &&
                           QCoreApplication::instance() &&
                           QThread::currentThread() == QCoreApplication::instance()->thread();
        if (watch) {
            if (startWatched(attempt, i))
                return true;
            continue;
        }
        const QString program = cmd.takeFirst();
        if (QProcess::startDetached(program, cmd))
            return true;
        logLine("launcher", QStringLiteral("could not start %1 for %2").arg(program, attempt->target));
    }
    // Logged only for a walk from the start; a resumed walk has already logged the exit code of
    // the command that failed.
    if (first == 0)
        logLine("launcher", QStringLiteral("no program to open %1").arg(attempt->target));
    return false;
}
}  // namespace

std::vector<QStringList> Launcher::commandsFor(Action action, const QString& target)
{
    std::vector<QStringList> out;
    const QString opener = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    if (!opener.isEmpty())
        out.push_back({opener, target});
    // The other actions get xdg-open alone. For EditText with VISUAL unset and EDITOR="vim -n",
    // the second entry is the full path of vim, then -n, then the target.
    if (action == Action::EditText) {
        for (const char* var : {"VISUAL", "EDITOR"}) {
            const char* v = std::getenv(var);
            QStringList cmd = v ? QProcess::splitCommand(QString::fromLocal8Bit(v)) : QStringList();
            // An unset or blank variable gives an empty list, on which front() below would be
            // invalid.
            if (cmd.isEmpty())
                continue;
            const QString program = QStandardPaths::findExecutable(cmd.front());
            if (program.isEmpty())
                continue;
            cmd.front() = program;
            cmd << target;
            out.push_back(cmd);
        }
    }
    return out;
}

bool Launcher::launch(Action action, const QString& target, std::function<void()> failedLater)
{
    auto attempt = std::make_shared<Attempt>(Attempt{commandsFor(action, target), target, std::move(failedLater)});
    return startFrom(attempt, 0);
}

Launcher& Launcher::current()
{
    Launcher* l = g_launcher.load();
    return l ? *l : g_real;
}

void Launcher::install(Launcher* launcher) { g_launcher.store(launcher); }

// The previous launcher is read before this one is installed, so nested recorders must be
// destroyed in reverse order to restore it correctly.
RecordingLauncher::RecordingLauncher() : m_previous(g_launcher.load()) { Launcher::install(this); }

RecordingLauncher::~RecordingLauncher() { Launcher::install(m_previous); }

// Drops failedLater and reports success, so callers never take their failure path while this is
// installed.
bool RecordingLauncher::launch(Action action, const QString& target, std::function<void()>)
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

QString writtenButNotOpenedText(const QString& path)
{
    return QStringLiteral(
               "%1 was written, but no program could open it.\n"
               "Install xdg-utils, or set VISUAL or EDITOR to a text editor.")
        .arg(path);
}

void openInTextEditor(const QString& path)
{
    // Used for both outcomes: called here when nothing started, or later by the launcher. It
    // copies the path because it may run after this function has returned.
    const auto tell = [path] { AfxMessageBox(writtenButNotOpenedText(path), MB_ICONWARNING); };
    if (!Launcher::current().launch(Launcher::Action::EditText, path, tell))
        tell();
}

bool openUrl(const QString& url) { return Launcher::current().launch(Launcher::Action::Url, url); }

}  // namespace platform
