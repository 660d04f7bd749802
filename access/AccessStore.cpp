// Paths, time zones and holidays of the access store.
#include "access/AccessStore.h"

#include "access/AccessSql.h"
#include "core/SqlGuard.h"

#include "core/CClientApp.h"
#include "core/DataFolder.h"
#include "core/OdbcSession.h"
#include "core/SettingsKeys.h"
#include "core/ThreadSession.h"

#include "platform/Clock.h"
#include "platform/StoreFile.h"
#include "platform/StoreFileGuard.h"

#include <algorithm>
#include <set>

using accesssql::Row;

// Chooses between database and files for the methods below; without an app it is file mode, so
// odbc, which uses m_app unchecked, must be called only after this returned true.
bool AccessStore::sql() const { return m_app && m_app->modes().SqlDatabaseMode; }
// A worker's own session when it put one in place, never the window thread's from there.
OdbcSession& AccessStore::odbc() const { return ThreadSession::orApp(m_app->odbc()); }
// Bounds the user count to 0 to 50000, so sizes computed from it stay small enough for an int.
int AccessStore::capacity() const { return m_app ? std::clamp(m_app->modes().userCapacity, 0, 50000) : 0; }
int AccessStore::currentYear() const { return platform::Clock::current().now().year; }

QString AccessStore::dataFolder() const { return DataFolder::fromStored(settings::kDataPath.get()); }

QString AccessStore::filePath(const settings::TextKey& key, const QString& fallback) const
{
    // An empty setting is filled with the default path and stored, so asking for a path can write
    // to the settings. Later calls then return that stored path, even if the data folder has
    // changed since.
    QString p = DataFolder::normalizeStoredPath(key.get());
    if (p.isEmpty()) {
        p = DataFolder::join(dataFolder(), fallback);
        key.set(p);
    }
    return p;
}

QString AccessStore::timeZonePath() const { return filePath(settings::kTimeZoneFile, DataFolder::defaultTimeZones()); }
QString AccessStore::doorGroupPath() const
{
    return filePath(settings::kDoorGroupFile, DataFolder::defaultDoorGroups());
}
QString AccessStore::doorGroupNamePath() const
{
    return DataFolder::join(dataFolder(), DataFolder::doorGroupNamesFile());
}
QString AccessStore::holidayPath() const { return filePath(settings::kHolidayFile, DataFolder::defaultHolidays()); }
QString AccessStore::specialHolidayPath() const
{
    return DataFolder::join(dataFolder(), DataFolder::specialHolidayFile());
}
QString AccessStore::dutyHolidayPath(int year) const
{
    // The year is part of the file name, so each year has its own duty list.
    return DataFolder::join(dataFolder(), DataFolder::dutyHolidayFile(year));
}
QString AccessStore::doorNamePath() const { return filePath(settings::kDoorNameFile, DataFolder::defaultDoorNames()); }
QString AccessStore::ioNamePath(int area, int controller) const
{
    return DataFolder::join(dataFolder(), DataFolder::ioNamesFile(area, controller));
}
QString AccessStore::doorMapPath() const
{
    QString users = DataFolder::normalizeStoredPath(settings::kUserCardsFile.get());
    if (users.isEmpty())
        users = DataFolder::join(dataFolder(), DataFolder::defaultUserCards());
    // The suffix is added to the complete user card path, extension included: cards.dat gives
    // cards.datDoorMap. The default path is not written back to the settings here, unlike in
    // filePath.
    return users + QStringLiteral("DoorMap");
}

// Maps an area to its door block: without huge mode each area shares 1, with it the area itself is
// used, held within 0 to 16. The mode comes from the app when there is one, otherwise from the
// stored setting.
int AccessStore::mapArea(int area) const
{
    const int huge = m_app ? m_app->modes().HugeDoorGroupMode : settings::kHugeDoorGroupMode.get();
    if (!huge)
        return 1;
    return std::clamp(area, 0, 16);
}

// ---- time zones --------------------------------------------------------------------------

namespace {

QStringList zoneNameRows()
{
    QStringList out;
    // Zone 3 gives the row (3,'TZone03'); the number serves as the key that zoneRow writes to
    // Name_id.
    for (int n = 0; n < TimeZoneTable::kZones; ++n)
        out << QString::asprintf("INSERT INTO `Tbl_TimeZoneName` (`fid`,`Name`) VALUES (%d,'TZone%02d');", n, n);
    return out;
}

// The whole row of one zone, inserted or replacing the one there.
QString zoneRow(int n, const TimeZoneRecord& r)
{
    // Three lists grow side by side: columns, values, and the assignments used when the row
    // already exists. A column added to one must be added to the others, at the same place in the
    // first two.
    QString cols = QStringLiteral("`fid`,`Name_id`,`Linkto`,`level`,`bHoli`");
    QString vals = QString::asprintf("%d,%d,%d,%d,%d", n, n, r.link(), r.level(), r.holiday() ? 1 : 0);
    QString upd = QStringLiteral(
        "`Name_id`=VALUES(`Name_id`),`Linkto`=VALUES(`Linkto`),`level`=VALUES(`level`),"
        "`bHoli`=VALUES(`bHoli`)");
    for (int d = 1; d <= 7; ++d) {
        cols += QString::asprintf(",`Day%d_On`,`Day%d_Off`", d, d);
        // Columns count days from 1 and the record from 0, so Day1_On holds on(0) and Day7_Off
        // holds off(6).
        vals += QString::asprintf(",%d,%d", r.on(d - 1), r.off(d - 1));
        upd += QString::asprintf(",`Day%d_On`=VALUES(`Day%d_On`),`Day%d_Off`=VALUES(`Day%d_Off`)", d, d, d, d);
    }
    return QStringLiteral("INSERT INTO `Tbl_TimeZone` (%1) VALUES (%2) ON DUPLICATE KEY UPDATE %3;")
        .arg(cols, vals, upd);
}

}  // namespace

// Prepares the store in one of three ways. A database with no time zone file gets names and bare
// zone rows; a database with a file gets the file's zones imported; file mode just makes sure a
// file of the right size is there.
int AccessStore::InitTimeZoneStore()
{
    const QString path = timeZonePath();
    if (sql() && !platform::storefile::exists(path)) {
        QStringList st = zoneNameRows();
        for (int n = 0; n < TimeZoneTable::kZones; ++n)
            st << QString::asprintf("INSERT INTO `Tbl_TimeZone` (`fid`,`Name_id`) VALUES (%d,%d);", n, n);
        return accesssql::transaction(odbc(), st) ? 1 : 0;
    }
    TimeZoneTable table;
    const auto size = platform::storefile::size(path);
    // Only a file of exactly kSize bytes is taken as a table. One that is missing or of another
    // size is made afresh with zero bytes, and failure to do so ends the call before the database
    // is touched.
    if (size && *size == int64_t(TimeZoneTable::kSize)) {
        const QByteArray b = platform::storefile::readAt(path, 0, TimeZoneTable::kSize);
        if (b.size() == int(TimeZoneTable::kSize))
            std::copy(b.begin(), b.end(), table.bytes.begin());
    } else if (!platform::storefile::reset(path, QByteArray(int(TimeZoneTable::kSize), '\0'))) {
        return 0;
    }
    if (!sql())
        return 1;
    // Names and zones go in together, so a failed import leaves neither behind.
    QStringList st = zoneNameRows();
    for (int n = 0; n < TimeZoneTable::kZones; ++n)
        st << zoneRow(n, table.zone(n));
    return accesssql::transaction(odbc(), st) ? 1 : 0;
}

// Overlays the caller's table: zones with no usable row, or bytes past the end of a short file,
// keep what the table held before. Pass a fresh table where that matters, as the guarded load and
// save do.
int AccessStore::LoadTimeZones(TimeZoneTable& table)
{
    if (!sql()) {
        const QByteArray b = platform::storefile::readAt(timeZonePath(), 0, TimeZoneTable::kSize);
        if (b.isEmpty())
            return 0;
        std::copy(b.begin(), b.end(), table.bytes.begin());
        return 1;
    }
    QStringList cols = {"fid", "Linkto", "level", "bHoli"};
    QString sel = QStringLiteral("SELECT `fid`,`Linkto`,`level`,`bHoli`");
    for (int d = 1; d <= 7; ++d) {
        cols << QString::asprintf("Day%d_On", d) << QString::asprintf("Day%d_Off", d);
        sel += QString::asprintf(",`Day%d_On`,`Day%d_Off`", d, d);
    }
    const auto rows =
        accesssql::select(odbc(), sel + QStringLiteral(" FROM `Tbl_TimeZone` ORDER BY `fid`;"), cols, 1000);
    if (!rows)
        return 0;
    for (const Row& r : *rows) {
        const int n = int(r[0].number);
        // Rows without a number or with one outside the table are skipped, because n is used as
        // the zone's position.
        if (r[0].null || n < 0 || n >= TimeZoneTable::kZones)
            continue;
        TimeZoneRecord z;
        // Link and holiday flag share one byte: the link in the low 7 bits, the flag in the top
        // bit. Linkto 5 with bHoli 1 gives 0x85.
        z.setLinkByte(uint8_t((r[1].number & 0x7F) | (r[3].number ? 0x80 : 0)));
        z.setLevel(int(r[2].number));
        for (int d = 0; d < 7; ++d) {
            // The day columns follow the four fixed ones in pairs: day 0 reads positions 4 and 5,
            // day 6 reads 16 and 17. Changing the column list above shifts these positions.
            z.setOn(d, int(r[size_t(4 + 2 * d)].number));
            z.setOff(d, int(r[size_t(5 + 2 * d)].number));
        }
        table.setZone(n, z);
    }
    return 1;
}

int AccessStore::SaveTimeZones(const TimeZoneTable& table)
{
    if (!sql())
        return platform::storefile::replace(
                   timeZonePath(),
                   QByteArray(reinterpret_cast<const char*>(table.bytes.data()), int(TimeZoneTable::kSize)))
                   ? 1
                   : 0;
    // Writes each zone, changed or not, in a single transaction, so readers of committed rows do
    // not meet a half-saved table.
    QStringList st;
    for (int n = 0; n < TimeZoneTable::kZones; ++n)
        st << zoneRow(n, table.zone(n));
    return accesssql::transaction(odbc(), st) ? 1 : 0;
}

namespace {
// Copies the table into the byte form that is both stored in the file and compared through a
// ReadMark, so database and file mode share one layout.
QByteArray zoneBytes(const TimeZoneTable& t)
{
    return QByteArray(reinterpret_cast<const char*>(t.bytes.data()), int(TimeZoneTable::kSize));
}
}  // namespace

int AccessStore::LoadTimeZones(TimeZoneTable& table, ReadMark& mark)
{
    // Cleared first, so a mark from an earlier load cannot survive a failed one.
    mark = ReadMark{};
    if (sql()) {
        // The rows alone make the table the mark is taken of, as the save's own load sees them.
        TimeZoneTable read;
        const int ok = LoadTimeZones(read);
        // The caller's table changes only when the rows were read; on failure it keeps its
        // content.
        if (ok == 1)
            table = read;
        mark = sqlguard::markOf(ok == 1, zoneBytes(read));
        return ok;
    }
    const auto b = platform::storefile::readMarked(timeZonePath(), mark);
    if (!b || b->isEmpty())
        return 0;
    // At most kSize bytes are copied, so a longer file cannot run past the table; after a shorter
    // one the rest of the table stays as it was.
    std::copy_n(b->begin(), std::min<qsizetype>(b->size(), qsizetype(TimeZoneTable::kSize)), table.bytes.begin());
    return 1;
}

// Saves against the mark taken by the guarded load. In database mode sqlguard::save gets the new
// bytes, the mark, a function that reads the present rows and one that writes the new ones; in
// file mode replaceGuarded does the work with the same bytes.
AccessStore::SaveChoice AccessStore::SaveTimeZones(const TimeZoneTable& table, ReadMark& mark)
{
    if (sql())
        return sqlguard::save(
            odbc(), QStringLiteral("Tbl_TimeZone"), zoneBytes(table), mark,
            [this]() -> std::optional<QByteArray> {
                // Starts from a fresh table, just as the guarded load does. Otherwise zones
                // without a row could differ in bytes though nothing in the database had changed.
                TimeZoneTable now;
                if (LoadTimeZones(now) != 1)
                    return std::nullopt;
                return zoneBytes(now);
            },
            [&] {
                // Uses Execute directly and returns false at the first failure, leaving the
                // outcome to sqlguard::save; accesssql::transaction would start a transaction of
                // its own.
                for (int n = 0; n < TimeZoneTable::kZones; ++n)
                    if (!odbc().Execute(zoneRow(n, table.zone(n))))
                        return false;
                return true;
            });
    return platform::storefile::replaceGuarded(timeZonePath(), zoneBytes(table), mark);
}

// ---- holidays ----------------------------------------------------------------------------

namespace {

QString holidayInsert(const char* table, int year, int month, int day)
{
    return QString::asprintf("INSERT INTO `%s` (`Year`,`Month`,`Day`) VALUES (%d,%d,%d) ;", table, year, month, day);
}

bool readHolidayFile(const QString& path, HolidayTable& out)
{
    const auto b = platform::storefile::readAll(path);
    if (!b)
        return false;
    // Cleared only after a successful read: a failure leaves out untouched, while a short file
    // gives its entries followed by empty ones.
    out = HolidayTable{};
    std::copy_n(b->begin(), std::min<qsizetype>(b->size(), qsizetype(HolidayTable::kSize)), out.bytes.begin());
    return true;
}

QByteArray holidayBytes(const HolidayTable& t)
{
    return QByteArray(reinterpret_cast<const char*>(t.bytes.data()), int(HolidayTable::kSize));
}

}  // namespace

int AccessStore::InitHolidayStore()
{
    const QString path = holidayPath();
    // With no file to import, both lists start with one row, 1 January 2020.
    if (sql() && !platform::storefile::exists(path))
        return accesssql::transaction(
                   odbc(), {holidayInsert("Tbl_Holiday", 2020, 1, 1), holidayInsert("Tbl_HolidayDuty", 2020, 1, 1)})
                   ? 1
                   : 0;
    HolidayTable t;
    readHolidayFile(path, t);
    if (!sql())
        return 1;
    const int year = currentYear();
    // The file replaces what the three tables held. Deletes and inserts share one transaction, so
    // a failed insert brings the old rows back.
    QStringList st = {QStringLiteral("DELETE FROM `Tbl_Holiday`;"), QStringLiteral("DELETE FROM `Tbl_HolidayDuty`;"),
                      QStringLiteral("DELETE FROM `Tbl_HolidaySpecial`;")};
    for (int i = 0; i < HolidayTable::kEntries; ++i) {
        if (t.empty(i))
            continue;
        // The file holds months and days without a year, so its entries are filed under the
        // current one, in the general and the duty list alike.
        st << holidayInsert("Tbl_Holiday", year, t.month(i), t.day(i));
        st << holidayInsert("Tbl_HolidayDuty", year, t.month(i), t.day(i));
    }
    return accesssql::transaction(odbc(), st) ? 1 : 0;
}

// Reads one of the holiday tables into out, which keeps months and days but not the year they came
// from. On failure out is left as it was, and callers decide what to use instead; a query that
// finds no rows is a success and gives an empty list.
int AccessStore::loadHolidayTable(const char* table, HolidayTable& out, int year, bool)
{
    const auto rows = accesssql::select(
        odbc(),
        // The given year and the next one together: a list saved ahead for next year is seen.
        QString::asprintf("SELECT `Month`,`Day` FROM `%s` WHERE `Year` IN (%d,%d) ORDER BY `Year`,`Month`,`Day` DESC;",
                          table, year, year + 1),
        {"Month", "Day"}, HolidayTable::kEntries);
    if (!rows)
        return 0;
    out = HolidayTable{};
    int k = 0;
    // The row limit given to select equals kEntries, so k cannot pass the end of the table.
    for (const Row& r : *rows)
        out.set(k++, int(r[0].number), int(r[1].number));
    return 1;
}

namespace {
// A list replaces its year and the years before; the rows of later years stay.
QStringList holidayRows(const char* table, const HolidayTable& in, int year)
{
    // The delete comes first, or it would remove the rows just inserted. Saving 2024 clears 2024
    // and earlier, and leaves 2025 alone.
    QStringList st = {QString::asprintf("DELETE FROM `%s` WHERE `Year` <= %d;", table, year)};
    // An entry needs both a month and a day; one with either at 0 is treated as free and gets no
    // row.
    for (int i = 0; i < HolidayTable::kEntries; ++i)
        if (in.month(i) && in.day(i))
            st << holidayInsert(table, year, in.month(i), in.day(i));
    return st;
}
}  // namespace

int AccessStore::saveHolidayTable(const char* table, const HolidayTable& in, int year)
{
    // One transaction for the delete and the inserts: if an insert fails, the old list is still
    // there.
    return accesssql::transaction(odbc(), holidayRows(table, in, year)) ? 1 : 0;
}

// The table is emptied when nothing could be read, so no old days remain in it. A failed query
// returns 0, but a file that cannot be read counts as an empty list and returns 1.
int AccessStore::LoadHolidays(HolidayTable& table)
{
    if (sql()) {
        if (!loadHolidayTable("Tbl_Holiday", table, currentYear(), false)) {
            table = HolidayTable{};
            return 0;
        }
        return 1;
    }
    if (!readHolidayFile(holidayPath(), table))
        table = HolidayTable{};
    return 1;
}

int AccessStore::SaveHolidays(const HolidayTable& table)
{
    if (sql())
        return saveHolidayTable("Tbl_Holiday", table, currentYear());
    return platform::storefile::replace(holidayPath(), holidayBytes(table)) ? 1 : 0;
}

int AccessStore::LoadHolidays(HolidayTable& table, ReadMark& mark)
{
    mark = ReadMark{};
    if (sql()) {
        const int ok = LoadHolidays(table);
        // The mark is taken of the table as the caller now sees it; the first argument tells
        // whether those bytes came from a successful read.
        mark = sqlguard::markOf(ok == 1, holidayBytes(table));
        return ok;
    }
    const auto b = platform::storefile::readMarked(holidayPath(), mark);
    table = HolidayTable{};
    if (b)
        std::copy_n(b->begin(), std::min<qsizetype>(b->size(), qsizetype(HolidayTable::kSize)), table.bytes.begin());
    return 1;
}

AccessStore::SaveChoice AccessStore::SaveHolidays(const HolidayTable& table, ReadMark& mark)
{
    if (sql()) {
        // Read once and shared by the read and the write below, so a save running over New Year
        // does not compare one year's list and write another's.
        const int year = currentYear();
        return sqlguard::save(
            odbc(), QStringLiteral("Tbl_Holiday"), holidayBytes(table), mark,
            [this, year]() -> std::optional<QByteArray> {
                HolidayTable now;
                // Must read as LoadHolidays does, since these bytes are set against a mark made
                // from its result.
                if (!loadHolidayTable("Tbl_Holiday", now, year, false))
                    return std::nullopt;
                return holidayBytes(now);
            },
            [&] {
                for (const QString& st : holidayRows("Tbl_Holiday", table, year))
                    if (!odbc().Execute(st))
                        return false;
                return true;
            });
    }
    return platform::storefile::replaceGuarded(holidayPath(), holidayBytes(table), mark);
}

int AccessStore::LoadSpecialHolidays(HolidayTable& table)
{
    if (sql()) {
        // Falls back to the general holidays only when the query fails; a special list without
        // rows stays empty.
        if (!loadHolidayTable("Tbl_HolidaySpecial", table, currentYear(), false))
            return LoadHolidays(table);
        return 1;
    }
    readHolidayFile(specialHolidayPath(), table);
    return 1;
}

// Loads the duty list of a year, with the general holidays in its place when it cannot be read. In
// file mode a year without its own file therefore shows the general list, while in the database a
// year without rows is an empty list.
int AccessStore::LoadDutyHolidays(HolidayTable& table, int year)
{
    if (sql()) {
        if (!loadHolidayTable("Tbl_HolidayDuty", table, year, false))
            return LoadHolidays(table);
        return 1;
    }
    if (!readHolidayFile(dutyHolidayPath(year), table))
        return LoadHolidays(table);
    return 1;
}

int AccessStore::SaveDutyHolidays(const HolidayTable& table, int year)
{
    if (sql())
        return saveHolidayTable("Tbl_HolidayDuty", table, year);
    return platform::storefile::replace(dutyHolidayPath(year), holidayBytes(table)) ? 1 : 0;
}

namespace {

// Applies ticked and unticked days to a list and rebuilds it. With 1 May and 25 December in base,
// unticking 25 December and ticking 1 January gives 1 January, 1 May. The set drops duplicates,
// and unticking a day that is not there does nothing.
HolidayTable withChanges(const HolidayTable& base, const AccessStore::DayChanges& changed)
{
    std::set<std::pair<int, int>> days;  // in month and day order, as a table is built
    for (int i = 0; i < HolidayTable::kEntries; ++i)
        if (!base.empty(i))
            days.insert({base.month(i), base.day(i)});
    for (const auto& [day, ticked] : changed)
        if (ticked)
            days.insert(day);
        else
            days.erase(day);
    HolidayTable t;
    int k = 0;
    for (const auto& [month, day] : days)
        if (k < HolidayTable::kEntries)
            t.set(k++, month, day);
    return t;
}

}  // namespace

// Merges a station's changed days into the list as it stands at the moment of saving, not as it
// was when loaded. The merged list is handed back in stored, which counts only when the result is
// 1, since it is filled before the write has succeeded.
int AccessStore::SaveDutyHolidayChanges(int year, const DayChanges& changed, HolidayTable& stored)
{
    if (sql()) {
        // Read, changed and written in one transaction whose read locks the rows (and gaps) it
        // reads: another station's save of the same moment waits for this one's COMMIT and then
        // reads what it stored, rather than both merging over the same old rows.
        OdbcSession& s = odbc();
        return accesssql::transaction(
                   s,
                   [&] {
                       // Declared inside the body, as a repeated run must start from an empty list
                       // and read the rows anew.
                       HolidayTable base;
                       {
                           // The inner block ends this statement's life before the delete and
                           // inserts run on the same session.
                           SqlStatement st(s, QString::asprintf("SELECT `Month`,`Day` FROM `Tbl_HolidayDuty` "
                                                                "WHERE `Year` IN (%d,%d) "
                                                                "ORDER BY `Year`,`Month`,`Day` DESC FOR UPDATE;",
                                                                year, year + 1));
                           if (!st.execute())
                               return false;
                           for (int k = 0; k < HolidayTable::kEntries && st.next(); ++k)
                               base.set(k, int(st.integer(0).value_or(0)), int(st.integer(1).value_or(0)));
                       }
                       // Built from the base and the changes alone, so a repeated run replaces the
                       // earlier result rather than adding to it.
                       stored = withChanges(base, changed);
                       for (const QString& q : holidayRows("Tbl_HolidayDuty", stored, year))
                           if (!s.Execute(q))
                               return false;
                       return true;
                   })
                   ? 1
                   : 0;
    }
    return platform::storefile::updateMerged(dutyHolidayPath(year),
                                             [&](const std::optional<QByteArray>& held) {
                                                 HolidayTable base;
                                                 // Without a held list of the exact size the general
                                                 // holidays are the base, as in LoadDutyHolidays. The
                                                 // first change to a year thus keeps the days the
                                                 // user saw there.
                                                 if (held && held->size() == qsizetype(HolidayTable::kSize))
                                                     std::copy_n(held->begin(), HolidayTable::kSize,
                                                                 base.bytes.begin());
                                                 else
                                                     LoadHolidays(base);
                                                 stored = withChanges(base, changed);
                                                 return holidayBytes(stored);
                                             })
               ? 1
               : 0;
}

QString AccessStore::dutyDayPath(int year, int month, int day) const
{
    // Day files lie in the server folder, unlike the yearly lists in the data folder.
    return DataFolder::join(DataFolder::serverFolder(), DataFolder::dayDutyFileName(year, month, day));
}

// Makes a day's file with one 48-byte record per user, and returns 1 if it is already there.
int AccessStore::CreateOfficeDayFile(int year, int month, int day)
{
    const QString path = dutyDayPath(year, month, day);
    // Saves building the records for a file that exists; makeIfMissing below still decides, since
    // the file may appear in between.
    if (platform::storefile::exists(path))
        return 1;
    const int users = capacity();
    // At the limit of 50000 users this is 2,400,000 bytes, built in memory and handed over in one
    // piece.
    QByteArray bytes(users * 48, '\0');
    for (int u = 0; u < users; ++u) {
        // Records lie in user order, so user 3 starts at byte 144. Fields not set below stay zero.
        auto* r = reinterpret_cast<uint8_t*>(bytes.data()) + size_t(u) * 48;
        rec::putLe16(r, 12, 0xFFFF);
        rec::putLe16(r, 14, 0xFFFF);
        rec::putLe16(r, 24, 0x8009);
    }
    // Made only while still missing, under the file's lock: a day file another station made
    // meanwhile keeps the records written to it since.
    return platform::storefile::makeIfMissing(path, bytes) ? 1 : 0;
}
