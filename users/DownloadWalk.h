#pragma once
// The editor's walk over its download targets and the log of controllers it skipped.
#include "users/DownloadTargets.h"
#include "users/UserDownload.h"

#include <QDateTime>

#include <array>
#include <functional>

class AreaNodeTable;
class UserStore;

// "DownloadLog.txt": one line per failed or skipped controller; a controller with a line is
// skipped by every later walk until clear().
class DownloadLog {
public:
    explicit DownloadLog(QString path) : m_path(std::move(path)) {}
    // Appends "(aa:nnn) yyyy-mm-dd hh:mm:ss text" and CR LF (ANSI); marks the controller. The
    // time is the application's clock's unless given.
    void WriteDownloadLog(int area, int node, const QString& text);
    void WriteDownloadLog(int area, int node, const QString& text, const QDateTime& now);
    bool skipped(int area, int node) const;
    void clear()
    {
        m_skipped.fill(0);
        m_refused = false;
    }

private:
    QString m_path;
    // The log's name was refused (a link or no regular file) and told once: a download over
    // many controllers asks no more of it until the next walk.
    bool m_refused = false;
    std::array<uint8_t, DownloadTargets::kSize> m_skipped{};
};

// The questions as boxes of the installed message service.
class MessageQuestions : public DownloadQuestions {
public:
    bool retry(const QString& text) override;
    void notice(const QString& text) override;
};

struct DownloadWalk {
    DownloadTargets& targets;
    DownloadLog& log;
    const AreaNodeTable& table;
    UserDownload& download;
    DownloadQuestions& ask;
    std::function<void(int hz, int ms)> beep;
    // Where nobody answers (the worker): a controller whose download failed gets this line in
    // the log, which also leaves it out of the rest of the pass. Unset: the questions alone.
    std::function<QString(int addr)> failureLine;

    // 0 when there is no target (after the message), else 1.
    int DownloadToTargets(int addr, UserRecord& rec, bool silent);
    // The record stored (in either storage mode), then its alias and begin day sent to every
    // target that takes names, on-line or not, skipped or not. 1 stored, 0 not.
    int DownloadAliasBeginDate(UserStore& store, int addr, UserRecord& rec);
};
