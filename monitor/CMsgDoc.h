#pragma once
// The document of an event or report window: its mode and date, the query and report settings,
// the tables the reports consult (departments, holidays, leave settings, duty tables), the
// report's first user, a mark per user for the similar-text search, the daily attendance file
// of one day and the running totals the report rows fill. It holds no events: the view reads
// them through the event-log reader.
#include "monitor/QuerySettings.h"

#include "core/LeaveSettings.h"
#include "core/contracts/AttendanceTables.h"
#include "core/contracts/UserServices.h"
#include "platform/Clock.h"

#include <QString>

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

class CClientApp;

// One 48-byte record of a daily attendance file.
struct DutyRecord {
    static constexpr size_t kSize = 48;
    static constexpr size_t kOldSize = 28;
    static constexpr qint64 kOldFileSize = 140000;
    std::array<uint8_t, kSize> b{};

    static DutyRecord fresh();
    float hours1() const;
    void setHours1(float v);
    float hours2() const;
    void setHours2(float v);
    uint8_t status1() const { return b[24]; }
    uint8_t status2() const { return b[4]; }
    void setStatus1(uint8_t v) { b[24] = v; }
    void setStatus2(uint8_t v) { b[4] = v; }
    uint8_t flags() const { return b[25]; }
    void setFlags(uint8_t v) { b[25] = v; }
    int16_t word(size_t off) const;
    void setWord(size_t off, int16_t v);
    bool finished() const { return (flags() & 0x21) != 0; }
    // Named minute fields.
    static constexpr size_t kLate = 18, kShort = 20, kOvertime = 22, kWorked = 26, kFirstPunch = 28, kLastPunch = 42,
                            kOvertimePunch1 = 44, kOvertimePunch2 = 46;
};

// The month's totals of one user that the month report's day rows fill.
struct MonthTotals {
    int dutyMinutes = 0, lateMinutes = 0, earlyMinutes = 0;
    std::array<int, 4> overtimeMinutes{};  // OT1..OT4
    int dutyCount = 0, lateCount = 0, earlyCount = 0, overtimeCount = 0;
    std::array<float, 30> leaveHours{};  // by leave kind (status)
    std::array<int, 30> leaveCount{};
    int lunchCount = 0, overtimeLunchCount = 0;
    bool fullAttendance = true;
};

class CMsgDoc {
public:
    static constexpr int kMarkWords = 50000;

    // The application's storage and stores; tests build a document without one.
    struct Env {
        QString dataFolder;
        QString serverFolder;
        int userCapacity = 0;
        int dutyType = 0;
        int overtimeMode = 0;
        bool hugeDoorGroupMode = false;
        UserDirectory* users = nullptr;
        DepartmentDirectory* departments = nullptr;
        AttendanceTables* tables = nullptr;
        LeaveSettings leave;
    };
    static Env appEnv(CClientApp& app);

    CMsgDoc(Env env, int viewMode);

    // Opening: the date from the file name in modes 0 and 1 (written to the settings), the
    // settings and tables; false when the open is refused (a name without a date; an expired
    // user in mode 2).
    bool OnOpenDocument(const QString& path);
    QString title() const;
    QString path() const { return m_path; }
    void setPath(const QString& path) { m_path = path; }
    int viewMode() const { return m_mode; }

    void LoadQuerySettings() { query.load(); }
    void SaveQuerySettings() const { query.save(); }
    void LoadTables();
    void MarkSimilarUsers();
    bool MatchSimilar(int user, const UserDirectory::Record& record);
    bool IsDutyHoliday(int month, int day) const;
    bool IsSpecialHoliday(int month, int day) const;
    float RoundHours(float value) const;
    // Prepares the day's attendance file (created, converted, computed); false when it
    // cannot be opened or created.
    bool OpenDailyFile(const QString& path, bool recompute);
    // One user's record written in place in the day file at path, on the disk on return; false
    // when it could not be: told to the operator by the store-file layer, or (error given) left
    // to the caller to tell, *error the errno value.
    static bool SaveDutyRecord(const QString& path, int user, const DutyRecord& record, int* error = nullptr);
    // Converts a file of 28-byte records in place (through a temporary file).
    bool ConvertDailyFile(const QString& path);
    void ComputeDay(int user, int overtimeMode);
    void ResetList();

    // The date of the opened file.
    int year = 0, month = 0, day = 0, weekday = 0;  // weekday 1 = Sunday
    bool dutyHoliday = false;
    QuerySettings query;
    std::vector<uint16_t> marks;                    // similar-search marks, one per user
    std::optional<platform::LocalTime> egressTime;  // when the last egress event (code 16) was decoded
    std::vector<uint16_t> entryTimes;               // the abnormal-event search's last entry, per user
    UserDirectory::Record firstUser{};              // user CardStart
    DutyRecord current;                             // the current daily attendance record
    AttendanceTables::Holidays holidays;
    qint64 fileLength = 0;  // the day file's length the user-status list read
    MonthTotals totals;
    // The leave kinds shown as columns: kinds 4..27 whose bit (bit n = kind n) is set in dwSumRep.
    std::vector<int> leaveColumns() const;
    Env env;

private:
    QString m_path;
    int m_mode;
};

// The file name's date, read from its first eight characters as "%04d%02d%02d".
bool dateFromFileName(const QString& path, int& year, int& month, int& day);
