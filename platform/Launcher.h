#pragma once
// Hands files and addresses to the desktop: xdg-open first (the desktop's own program for the
// file); text files go on to $VISUAL and then $EDITOR when xdg-open is missing or finds nothing
// to open them with. Tests install a recording launcher; nothing is started then.
#include <QString>
#include <QStringList>

#include <functional>
#include <mutex>
#include <vector>

namespace platform {

class Launcher {
public:
    enum class Action { EditText, Open, Explore, Url };
    virtual ~Launcher() = default;
    // Returns true when a program was started. xdg-open tells only when it ends whether it
    // found a program; if it did not, the next candidate is started then, and failedLater runs
    // (on the caller's thread) when none is left.
    virtual bool launch(Action action, const QString& target, std::function<void()> failedLater = {});

    static Launcher& current();
    static void install(Launcher* launcher);  // not owned; nullptr restores the real one

    // The command lines the real launcher tries, in order (empty when nothing can handle it).
    static std::vector<QStringList> commandsFor(Action action, const QString& target);
};

class RecordingLauncher : public Launcher {
public:
    struct Request {
        Action action;
        QString target;
    };
    RecordingLauncher();
    ~RecordingLauncher() override;
    bool launch(Action action, const QString& target, std::function<void()> failedLater = {}) override;
    std::vector<Request> requests() const;

private:
    mutable std::mutex m_mutex;
    std::vector<Request> m_requests;
    Launcher* m_previous;
};

// Shows a text file the program has just written (reports, "Guest.txt") in the desktop's text
// editor; when no program can open it, a box names the file and says that it was written.
void openInTextEditor(const QString& path);
// The text of that box.
QString writtenButNotOpenedText(const QString& path);
bool openUrl(const QString& url);

}  // namespace platform
