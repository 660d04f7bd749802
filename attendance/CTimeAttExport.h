#pragma once
// Turns attendance punches (event records) into the lines of the attendance text files: the
// filter, the user look-up, up to ten items formatted under the export options, and the append
// to the day's file. One exporter serves one run of one writer (the worker's pass, the live
// list's hand-off, the export command); the writers take the transaction semaphore around their
// runs, so the file is kept open for the run. Another station may export to the same file, so
// each block of lines is added at the file's end under its lock; the kept offset is where the
// last block ended.
#include "attendance/AttendanceExportOptions.h"

#include "users/UserRecord.h"

#include "core/CMessageSorting.h"
#include "core/EventRecord.h"

#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>

// What the exporter looks up besides the record: users, department, door and duty names,
// the data folder and the door-group mode; given by the caller so each thread brings its own.
struct AttendanceExportLookups {
    using UserBytes = std::array<uint8_t, 576>;
    // The user's record; empty when there is none or the look-up is refused.
    std::function<std::optional<UserBytes>(int address)> user;
    std::function<QString(int level, int number)> department;  // level 1 or 2, 0..499
    std::function<QString(int area, int door)> doorName;
    std::function<QString(int group)> dutyName;  // 0..49
    QString dataFolder;
    int hugeDoorGroupMode = 0;
};

class CTimeAttExport {
public:
    static constexpr int kSkip = 6;
    static constexpr int kZoneItem = 21;
    static constexpr int kItems = 29;
    static constexpr int kDepartments = 500;
    static constexpr int kDutyGroups = 50;

    // record: the caller's 100-byte buffer holding the event to export. options: read again
    // (whole, under its lock) at each preparation.
    CTimeAttExport(const uint8_t* record, std::function<AttendanceExportOptions()> options,
                   AttendanceExportLookups lookups);
    ~CTimeAttExport();
    CTimeAttExport(const CTimeAttExport&) = delete;
    CTimeAttExport& operator=(const CTimeAttExport&) = delete;

    // Takes the options, names the day's file and opens it: append true keeps what it holds
    // (the kept offset is its length), false starts it empty. Resets the row numbers.
    bool PrepareOutputFile(int year, int month, int day, bool append);
    // Whether the file name follows the date (a day file, a month file or a dated fixed name).
    bool nameDependsOnDate() const;
    // Closes the file and removes it when it is empty.
    void DeleteEmptyFile();
    // Writes what is pending and closes the file.
    void Close();
    // Lines are gathered and written in blocks until Close (a whole run under one hold of the
    // semaphore); off, each line is written at once.
    void setBuffered(bool on) { m_buffered = on; }

    void SetFileOffset(int64_t offset) { m_offset = offset; }
    int64_t GetFileOffset() const { return m_offset; }
    bool ready() const { return m_ready; }
    QString outputPath() const { return m_folder + m_fileName; }

    // One line (leading and ending strings and CR LF added) at the kept offset in the ANSI code
    // page; false when it was not written (then nothing is counted).
    bool AppendLine(const QString& line);

    static bool IsAttendancePunch(int code);
    static bool CarriesUser(int code);
    // The reader filter: door and, with the door-group mode, area. A pair of area 0 (none
    // chosen) admits nothing. area < 0: the door alone.
    bool IsReaderSelected(int area, int door) const;

    void ResetRowNumber() { m_row = 0; }
    QString FormatRowNumber();
    void SetSeparator();
    QChar separator() const { return m_separator; }
    void setZoneLetter(QChar c) { m_zone = c; }

    // The text of one item of the current record.
    QString FormatAttendanceField(bool nextIsSkip, int item, const CMessageSorting::Node* entry);
    // Filters the current record and writes its line: true when a line was written. An entry
    // whose punch an earlier line's time pair took writes nothing.
    bool ExportRecord(const CMessageSorting::Node* entry);

    // Users are read once a run: forget them (a new run).
    void ResetCaches();

    // Lines whose write failed in this exporter's life.
    int failedWrites() const { return m_failed; }
    // Lines in this exporter's life that held a character the code page lacks (written as
    // '?'), the code page, and the files they went to.
    uint64_t linesNotInCodePage() const { return m_notInCodePage; }
    int codePage() const { return m_codePage; }
    const QStringList& filesNotInCodePage() const { return m_filesNotInCodePage; }
    const AttendanceExportOptions& options() const { return m_o; }

    // The pieces of the line, for the tables.
    static QString formatDate(const AttendanceExportOptions& o, int year, int month, int day, int hour, int minute);
    static QString formatTime(int format, int h, int m, int s);
    static QString formatTimePair(int format, int h, int m, int s, int h2, int m2, int s2);
    static QString formatCard(int form, uint32_t number);
    static QChar separatorOf(int index);
    // The file name of a date (prefix excluded).
    static QString fileNameFor(const AttendanceExportOptions& o, int year, int month, int day);

private:
    bool openFile(bool append);
    bool flushPending();
    void loadUser(int address);

    const uint8_t* m_record;
    std::function<AttendanceExportOptions()> m_source;
    AttendanceExportLookups m_lookups;
    AttendanceExportOptions m_o;

    UserRecord m_user;
    bool m_hasUser = false;
    int m_address = 0;
    QChar m_separator;
    QString m_folder, m_fileName;
    int64_t m_offset = 0;
    int m_row = 0;
    QChar m_zone = QLatin1Char('x');
    bool m_ready = false;
    int m_fd = -1;
    bool m_buffered = false;
    std::string m_pending;
    int m_failed = 0;
    int m_codePage = 0;
    uint64_t m_notInCodePage = 0;
    QStringList m_filesNotInCodePage;
    std::unordered_map<int, std::optional<std::array<uint8_t, 576>>> m_users;
    std::unordered_set<const CMessageSorting::Node*> m_taken;
};
