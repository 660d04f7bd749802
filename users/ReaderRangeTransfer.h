#pragma once
// Moving a range of users between the store and a reader on a controller's reader bus (the
// H-series reader memory, or the reader's own user records) or the controller itself, frame by
// frame through the server link. No widgets: the editor follows through RangeTransferView (the
// progress bar, each user stored, the end of the range), and every failed frame is one question through
// DownloadQuestions (Retry sends the frame again; Cancel ends the transfer). With questions that only log, every
// failure is one log line and the transfer ends.
//
// Reader types (the Card Data dialog's): 0-3 H-series readers (0 and 2 with the door check),
// 7 and 8 readers under a controller (7 with the door check, packed into consecutive slots),
// 9 the controller itself. Other types move nothing.
#include "users/ControllerRangeTransfer.h"
#include "users/ReaderFrames.h"
#include "users/UserDownload.h"
#include "users/UserRecord.h"

#include <QString>

#include <functional>
#include <vector>

class AreaNodeTable;
class CJsonClient;
class UserStore;

class ReaderRangeTransfer {
public:
    using LogLine = UserDownload::LogLine;
    // sources: the door groups and HugeDoorGroupMode for the door check, and the user capacity
    // for the status sub-types that keep as many users as the system. log: users passed over
    // (none: the program log).
    ReaderRangeTransfer(CJsonClient& link, const AreaNodeTable& table, UserStore& store, DownloadQuestions& ask,
                        RangeTransferView& view, UserDownload::Sources sources, LogLine log = {});

    // Reads users start..end (each cut below the reader's or controller's limit) into the
    // store. The number of records stored, or -1 when the read ended early (Cancel,
    // "Controller Type Error"); records stored before then stay stored, and the view hears of
    // each and of the end either way. readerDoor is not used by a read.
    int ReadUsersFromController(int area, int node, int reader, int type, int readerDoor, int start, int end);
    // Writes the stored users start..end (each cut below the limit) to the reader or
    // controller; door1 and door2 are the reader's door numbers for the door check. A site
    // code new to an H-series reader takes the table's last free entry, and the table is
    // written back after the users. The number of users written, or -1 when the write ended
    // early (users written before then stay written; the table is then not written back).
    int WriteUsersToController(int area, int node, int reader, int type, int door1, int door2, int start, int end);

private:
    using Accept = std::function<bool(const std::vector<uint8_t>&)>;
    struct Target {
        int area = 0, node = 0, reader = 0, type = 0;
        bool bus = false;  // the multi-door controller's bus form
        int limit = readerframes::kHSeriesUsers, subType = 0;
    };
    // Sends until accepted; false after Cancel.
    bool exchange(const Target& t, const userframes::Frame& f, const Accept& accept, const QString& question,
                  std::vector<uint8_t>* reply = nullptr);
    // The site table (types 0-3) or the status reads (types 7-9) and the limit; false when the
    // transfer ends.
    bool prepare(Target& t, const QString& question, readerframes::SiteTable& table);
    bool readSiteTable(const Target& t, const QString& question, readerframes::SiteTable& table);
    bool doorCheck(const UserRecord& rec, int area, const std::vector<int>& doors, std::vector<bool>& pass);
    void logLine(int area, int node, const QString& text);

    CJsonClient& m_link;
    const AreaNodeTable& m_table;
    UserStore& m_store;
    DownloadQuestions& m_ask;
    RangeTransferView& m_view;
    UserDownload::Sources m_src;
    LogLine m_log;
};
