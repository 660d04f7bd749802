#pragma once
// The access rules kept in the current storage mode: time zones, door groups and their names,
// the users' own door sets, holidays, door names and I/O point names. File System Mode keeps
// fixed-size files in the data folder; SQL mode the Tbl_ tables. The caches shared with the
// worker thread (the current door group, the current door set with the DoorMap slot table, the
// door names) sit behind one lock and are handed out as copies.
#include "access/AreaDoorGroupRecord.h"
#include "access/HolidayTable.h"
#include "access/TimeZoneTable.h"
#include "core/contracts/UserDoorGroupSet.h"

#include "platform/StoreFileGuard.h"

#include <QString>

#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

class CClientApp;
class OdbcSession;
namespace settings {
struct TextKey;
}

class AccessStore {
public:
    // DoorMap file: head, count of slots in use, one slot per user index, then the sets.
    static constexpr uint32_t kMapHead1 = 0x26918031;
    static constexpr uint32_t kMapHead2 = 0x87922351;
    static constexpr uint32_t kOldMapHead1 = 0x87922361;
    static constexpr int kMapSlots = 100000;
    static constexpr int64_t kMapSetsAt = 12 + 4LL * kMapSlots;
    static_assert(kMapSetsAt == 400012);
    static constexpr uint32_t kNoSlot = 0xFFFFFFFF;

    AccessStore() = default;
    explicit AccessStore(CClientApp& app) : m_app(&app) {}
    AccessStore(const AccessStore&) = delete;
    AccessStore& operator=(const AccessStore&) = delete;
    void bind(CClientApp& app) { m_app = &app; }

    // Paths (the Files values, set to their data-folder defaults when empty).
    QString dataFolder() const;
    QString timeZonePath() const;
    QString doorGroupPath() const;
    QString doorGroupNamePath() const;
    QString holidayPath() const;
    QString specialHolidayPath() const;
    QString dutyHolidayPath(int year) const;
    QString doorNamePath() const;
    QString ioNamePath(int area, int controller) const;
    QString doorMapPath() const;
    // The area a door-name request means: area 1 in the one-area mode; above 16 is 16.
    int mapArea(int area) const;

    // Time zones.
    int InitTimeZoneStore();
    int LoadTimeZones(TimeZoneTable& table);
    int SaveTimeZones(const TimeZoneTable& table);
    // An editor's copy of a whole table, read with the mark its save is checked against, so that
    // a file another station saved since is not overwritten unasked (File System Mode; in SQL
    // mode the mark stays untaken and the save is the plain one). Likewise for the group names
    // and the access holidays below.
    using ReadMark = platform::storefile::ReadMark;
    using SaveChoice = platform::storefile::SaveChoice;
    int LoadTimeZones(TimeZoneTable& table, ReadMark& mark);
    SaveChoice SaveTimeZones(const TimeZoneTable& table, ReadMark& mark);

    // Door groups: nullopt when the group could not be read (a failed statement or file).
    int InitAreaDoorGroupStore();
    std::optional<AreaDoorGroupRecord> LoadAreaDoorGroup(int group);
    int SaveAreaDoorGroup(int group, const AreaDoorGroupRecord& record);
    // An editor's copy of one group read with the mark of its record, and its save checked
    // against it: a group another station saved since is not overwritten unasked, while saves of
    // other groups ask nothing. A group saved as it was read is not written (nothing of the
    // window's own to keep; a later save of another station stays).
    std::optional<AreaDoorGroupRecord> LoadAreaDoorGroup(int group, ReadMark& mark);
    SaveChoice SaveAreaDoorGroup(int group, const AreaDoorGroupRecord& record, ReadMark& mark);
    void forgetAreaDoorGroup();
    int InitDoorGroupNameStore();
    int LoadDoorGroupNames(DoorGroupNameTable& names);
    int SaveDoorGroupNames(const DoorGroupNameTable& names);
    int LoadDoorGroupNames(DoorGroupNameTable& names, ReadMark& mark);
    SaveChoice SaveDoorGroupNames(const DoorGroupNameTable& names, ReadMark& mark);

    // Users' own door sets. Load gives an empty set for a user without one or outside the
    // capacity; save returns 1, 0 after a failure, -1 for a user outside the capacity.
    int InitDoorGroupSetStore();
    UserDoorGroupSet LoadUserDoorGroupSet(int user);
    int SaveUserDoorGroupSet(int user, const UserDoorGroupSet& set);
    // The DoorMap slot of a user (kNoSlot when none) and the count in use.
    uint32_t doorMapSlot(int user) const;
    uint32_t doorMapCount() const;

    // Holidays of the current year (access, special) and of a given year (duty).
    int InitHolidayStore();
    int LoadHolidays(HolidayTable& table);
    int SaveHolidays(const HolidayTable& table);
    int LoadHolidays(HolidayTable& table, ReadMark& mark);
    SaveChoice SaveHolidays(const HolidayTable& table, ReadMark& mark);
    int LoadSpecialHolidays(HolidayTable& table);
    int LoadDutyHolidays(HolidayTable& table, int year);
    int SaveDutyHolidays(const HolidayTable& table, int year);
    // The office days a window changed ((month, day): ticked or cleared) put over the office
    // days of year as stored now (the access holidays where the year has none yet), so days
    // another station saved since stay; *stored gets what was stored. 0 when not stored.
    using DayChanges = std::map<std::pair<int, int>, bool>;
    int SaveDutyHolidayChanges(int year, const DayChanges& changed, HolidayTable& stored);
    // The daily duty file of an office day, made when missing: one 48-byte record per user.
    QString dutyDayPath(int year, int month, int day) const;
    int CreateOfficeDayFile(int year, int month, int day);

    // Door names (copies; an empty text for a door without a name or outside the areas).
    int InitDoorNameStore();
    QString LoadDoorName(int area, int door);
    int SaveDoorName(int area, int door, const QString& name);
    // The name kept for that very area (0 to 15), whatever the area mode.
    QString StoredDoorName(int area, int door);
    // Reads every area into the cache (start-up).
    void LoadAllDoorNames();
    // I/O point names: 1, or 0 after a failed statement or a point outside 0..1023.
    int LoadIoName(int area, int controller, int point, QString& name);
    int SaveIoName(int area, int controller, int point, const QString& name);

private:
    bool sql() const;
    OdbcSession& odbc() const;
    int capacity() const;
    int currentYear() const;
    QString filePath(const settings::TextKey& key, const QString& fallback) const;
    // The current-group buffer around a save of group: dropped before, and holding record after
    // a save that landed (saved) or dropped again.
    void groupSaving(int group);
    void groupSaved(int group, const AreaDoorGroupRecord& record, bool saved);

    bool loadDoorMap();
    bool convertOldDoorMap(const QString& path);
    bool convertHeadlessDoorMap(const QString& path, int64_t setSize, int64_t users, bool areaOne);
    bool writeEmptyDoorMap(const QString& path);
    bool copyDoorMapToSql();
    int loadHolidayTable(const char* table, HolidayTable& out, int year, bool twoYears);
    int saveHolidayTable(const char* table, const HolidayTable& in, int year);
    QString cachedDoorName(int area, int door);
    std::array<QString, 256> readDoorNameArea(int area) const;

    CClientApp* m_app = nullptr;
    // The lock is never held across a statement (which may show a box): readers note the
    // generation before the statement and keep what they read only when no save came between.
    mutable std::mutex m_mutex;
    // Guarded by m_mutex.
    uint64_t m_generation = 0;
    int m_groupIndex = -1;
    AreaDoorGroupRecord m_group;
    int m_setUser = -1;
    UserDoorGroupSet m_set;
    std::vector<uint32_t> m_slots = std::vector<uint32_t>(kMapSlots, kNoSlot);
    uint32_t m_slotCount = 0;
    std::array<bool, 17> m_namesLoaded{};
    std::array<std::array<QString, 256>, 17> m_names;
};
