#pragma once
// The midnight switch of the 1 s timer: in the first and last seconds of 00:00 the daily
// event list moves to the new day's file (created in File System Mode) and yesterday's
// list closes. Runs at most once per day-file name.
#include <QString>

#include <functional>
#include <vector>

class MainTimer {
public:
    struct OpenDocument {
        QString path;
        int viewMode;
    };
    struct Ops {
        std::function<std::vector<OpenDocument>()> documents;
        std::function<void(int index)> close;
        std::function<void(const QString& path)> open;
        bool sqlMode = false;
    };

    // One tick; true when it switched to a new day file.
    bool tick(const Ops& ops);
    QString lastDayFile() const { return m_lastDayFile; }

private:
    QString m_lastDayFile;
};
