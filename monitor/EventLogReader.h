#pragma once
// Hands out the 100-byte event records of a date-time range one at a time, from the daily
// event file of the server folder (File System Mode) or from the `Eventlog` table (SQL mode),
// so the list, its live tail and the worker read events alike. The caller keeps the position
// between passes and resumes exactly after the last record it has seen.
//
// The day file is read in whole records only: a record the server is still writing waits for
// the next pass. It stays open for the reader's life and is read a block of records at a time,
// so a reader kept between the live list's ticks costs one stat of the file when nothing is new;
// it is opened again when the reader moves to another day, when the path names another file (the
// day file was replaced or removed), when the file became shorter than the position, and after
// an error. The position alone says where the next record lies: nothing is skipped or read
// twice across a reopen. In SQL mode the records come in `REC_INDEX` order (the order the rows were
// appended), fetched in blocks of up to 1,000 rows (20,000 for a whole range read at once); the
// position is the highest `REC_INDEX` handed out, so a row added later with an earlier event time
// is still read once.
//
// Several writers insert at once (stations, servers, the nodes of a cluster), and a row's number
// is handed out before its transaction commits: a row may become visible after rows with higher
// numbers. So a reader kept between passes remembers the numbers below its position that it has
// not handed out (owed), for kLateMs after it skipped them, and looks for them again: a row
// committed late is handed out once, when it appears, after the rows handed out before it. A
// number whose row lies outside the range is no longer owed; a number nobody commits (a rolled
// back insert, the numbers a cluster's nodes leave out) is dropped when its time is up. A number
// is looked for at each fetch while young, then less often as it ages (after half its age, at
// most kLateRecheckMs), so that the many numbers a cluster never uses cost little. A position
// set from outside (SetPosition) counts every number up to it as handed out; ContinueFrom()
// takes another reader's position with what it still owes.
#include "core/EventRecord.h"

#include <QString>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <vector>

class CClientApp;
class OdbcSession;
class SqlStatement;

class EventLogReader {
public:
    static constexpr int kBlockRows = 1000;
    // How long a number skipped below the position is still looked for. Well above the longest
    // commit stall a working site sees: a lock wait (InnoDB gives up after 50 s), a cluster
    // evicting a killed node (15 s), the commits held while a node takes a state transfer
    // (seconds). A row that commits later than this is an outage's, not a busy site's.
    static constexpr uint64_t kLateMs = 10 * 60 * 1000;
    // The most numbers owed at once, a guard on memory only (the oldest go first): ten minutes
    // of a cluster's unused numbers at several hundred events a second fit.
    static constexpr size_t kLateLimit = 200000;
    // The longest pause between two looks for an owed number, and the most runs of consecutive
    // owed numbers looked for at one fetch (the youngest first).
    static constexpr uint64_t kLateRecheckMs = 30 * 1000;
    static constexpr size_t kLateBatch = 3 * size_t(kBlockRows);
    // The blocks of a reader that reads a whole range at once (a list's load): fewer statements.
    static constexpr int kBulkBlockRows = 20000;
    // Whole records read from the day file at once.
    static constexpr int kFileBlockRecords = 256;

    // Where the records lie: the server folder, and the database session in SQL mode.
    struct Store {
        QString serverFolder;
        OdbcSession* sql = nullptr;
    };
    // The application's store: its storage mode, the UI thread's session, Files/Server.
    static Store appStore(CClientApp& app);

    // Today, 00:00:00 to 23:59:59.
    explicit EventLogReader(Store store);
    EventLogReader(Store store, int startYear, int startMonth, int startDay, int startHour, int startMinute,
                   int endYear, int endMonth, int endDay, int endHour, int endMinute);
    ~EventLogReader();
    EventLogReader(const EventLogReader&) = delete;
    EventLogReader& operator=(const EventLogReader&) = delete;

    // Whole days, rewound to the start.
    void SetDateRange(int startYear, int startMonth, int startDay, int endYear, int endMonth, int endDay);
    void SetTimeRange(int startHour, int startMinute, int startSecond, int endHour, int endMinute, int endSecond);
    uint64_t GetPosition() const { return m_position; }
    // The `REC_INDEX` of the row Query() handed out last (SQL mode); below the position for a
    // row that committed late.
    uint64_t GetRecIndex() const { return m_lastIndex; }
    // Also drops rows fetched after another position.
    void SetPosition(uint64_t position);
    // Rows one fetch from the table asks for (SQL mode; kBlockRows unless set).
    void setBlockRows(int rows) { m_blockRows = std::max(rows, 1); }
    // Whether the row of this number lies below the position but is still to be handed out
    // (its transaction committed after a later row's): a later Query() hands it out.
    bool owes(uint64_t recIndex) const { return m_missing.count(recIndex) != 0; }
    // Goes on from another reader of the same day (its range within this reader's): its
    // position, and the numbers below it that it still owes (rows not committed when it read)
    // are this reader's to hand out; those whose rows lie outside the other's range are not.
    void ContinueFrom(EventLogReader& other);

    // The next record of the range after the position; none when there is none yet (or on a
    // failure).
    std::optional<EventRecord::Bytes> Query();
    // Whether the last fetch from the database failed (Query() then gave 0 before the end).
    bool failed() const { return m_failed; }

    // The day file of the range's start date.
    QString dayFilePath() const;

    // Rebuilt-record fields of one `Eventlog` row (public for the worker's source and tests).
    struct Row {
        uint64_t recIndex = 0;
        uint8_t len = 0, code = 0, node = 0, image = 0, type = 0, ctlType = 0;
        int eventParts[6]{};  // year, month, day, hour, minute, second
        int storedParts[6]{};
        bool hasStored = false;
        uint8_t buffer[EventRecord::kDataSize]{};
        uint16_t area = 0;
    };
    static void rebuild(const Row& row, uint8_t* record);
    // 1 = Sunday .. 7 = Saturday; 0xFF for a date the calendar does not have.
    static uint8_t weekdayOf(int year, int month, int day);

private:
    std::optional<EventRecord::Bytes> querySql();
    std::optional<EventRecord::Bytes> readFileRecord();
    bool fill();
    // The rows of the numbers not handed out yet below the position, where they have appeared;
    // false when the fetch failed.
    bool fillLate();
    // Appends the fetched rows; with inRangeColumn, a row whose column says it lies outside
    // the range is not taken and no longer owed.
    void takeRows(SqlStatement& st, int inRangeColumn = -1);
    void handedOut(uint64_t recIndex);
    // Forgets the owed numbers whose rows lie outside the range (committed, never handed out);
    // false when the fetch failed.
    bool forgetOutOfRange();
    // The day file open and still the one its path names; false when there is none.
    bool openDayFile();
    void closeDayFile();

    Store m_store;
    uint64_t m_position = 0;
    bool m_failed = false;
    int m_startYear = 0, m_endYear = 0;
    uint8_t m_startMonth = 1, m_startDay = 1, m_startHour = 0, m_startMinute = 0, m_startSecond = 0;
    uint8_t m_endMonth = 1, m_endDay = 1, m_endHour = 23, m_endMinute = 59, m_endSecond = 59;
    std::deque<Row> m_rows;  // fetched, not yet handed out
    struct Owed {
        uint64_t since = 0;  // tick when it was skipped
        uint64_t due = 0;    // tick from which it is looked for again
    };
    std::map<uint64_t, Owed> m_missing;  // numbers below the position not handed out yet
    uint64_t m_lastIndex = 0;
    bool m_atHead = false;  // the last fetch found fewer rows than a block
    int m_blockRows = kBlockRows;
    // The open day file: its descriptor, path and identity, and the records read ahead (from
    // record number m_aheadFirst on).
    int m_fd = -1;
    QString m_openPath;
    uint64_t m_device = 0, m_inode = 0;
    std::vector<uint8_t> m_ahead;
    uint64_t m_aheadFirst = 0;
};
