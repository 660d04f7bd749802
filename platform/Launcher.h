#pragma once
// Hands files and addresses to the desktop: the text editor for reports and logs
// ($VISUAL, $EDITOR, else xdg-open), and the default handler for folders and URLs.
// Tests install a recording launcher; nothing is started then.
#include <QString>
#include <QStringList>

#include <mutex>
#include <vector>

namespace platform {

class Launcher {
public:
    enum class Action { EditText, Open, Explore, Url };
    virtual ~Launcher() = default;
    // Returns true when the request was handed over.
    virtual bool launch(Action action, const QString& target);

    static Launcher& current();
    static void install(Launcher* launcher);  // not owned; nullptr restores the real one

    // The command line the real launcher would run (empty when nothing can handle it).
    static QStringList commandFor(Action action, const QString& target);
};

class RecordingLauncher : public Launcher {
public:
    struct Request {
        Action action;
        QString target;
    };
    RecordingLauncher();
    ~RecordingLauncher() override;
    bool launch(Action action, const QString& target) override;
    std::vector<Request> requests() const;

private:
    mutable std::mutex m_mutex;
    std::vector<Request> m_requests;
    Launcher* m_previous;
};

// The system text editor on a file (reports, "DownloadLog.txt").
bool openInTextEditor(const QString& path);
bool openUrl(const QString& url);

}  // namespace platform
