/*
 * Loads and saves the names, weekly times and month-by-month times of 50 duties, in files or in
 * three SQL tables as m_sql decides. File mode reads and replaces whole files and accepts them
 * just at their current size, so InitDutyTables has to convert older ones first. SQL mode turns
 * record bytes into Day columns with daySets and back with readDays, both driven by the same
 * offset functions. The row writers open no transaction themselves; callers wrap them where
 * several statements must hold together. The overloads taking a ReadMark run the plain loaders
 * again at save time to see whether the store changed, and a thread-local flag holds error boxes
 * back while a transaction runs.
 */
#include "attendance/DutyStore.h"

#include "attendance/RecordFields.h"

#include "core/CClientApp.h"
#include "core/DataFolder.h"
#include "core/OdbcSession.h"
#include "core/SettingsKeys.h"
#include "core/SqlGuard.h"
#include "core/ThreadSession.h"

#include "platform/MessageService.h"
#include "platform/StoreFile.h"

#include <QSet>
#include <QStringList>

using namespace attendance::fields;

namespace {

// The five times of a day in a record, by the SQL column suffixes' order.
const char* const kSuffix[5] = {"On", "Off", "Break", "Return", "Ovt_On"};

// Byte offsets within a 128-byte weekly record, listed in kSuffix order. On, Off, Break and Return
// of a day lie together, while the Ovt_On values of all seven days follow as a block from 56. Day
// index 6 gives 48, 50, 52, 54 and 68.
std::array<int, 5> weeklyDay(int d) { return {8 * d, 8 * d + 2, 8 * d + 4, 8 * d + 6, 56 + 2 * d}; }
// Also in kSuffix order, though the bytes of a monthly day run On, Break, Return, Off, Ovt_On;
// that is why Off, second in the list, is at +6. Day index 1 gives 10, 16, 12, 14 and 18.
// Reordering this list would swap columns in SQL and times in the defaults.
std::array<int, 5> monthlyDay(int k) { return {10 * k, 10 * k + 6, 10 * k + 2, 10 * k + 4, 10 * k + 8}; }
// Directly after the last weekly Ovt_On, which takes bytes 68 and 69.
constexpr int kWeeklyFlexible = 70;
// Directly after day 31, whose last value is at 308; with its two bytes the record ends at 312,
// which is kMonthlyRecord.
constexpr int kMonthlyFlexible = 310;

// Inside a transaction a failure's box waits for its end: a transaction that lost a conflict
// runs again unseen, and one that failed shows its failure once.
thread_local bool t_boxWaits = false;

// Returns false in every case, so a caller can end with "return fail(s)". The box is skipped while
// t_boxWaits is set; whoever set the flag then has to see that the failure is reported.
bool fail(OdbcSession& s)
{
    if (!t_boxWaits)
        platform::AfxMessageBox(s.GetLastError(), platform::MB_ICONERROR);
    return false;
}

// For statements without bound values; a false result has already gone through fail, so callers
// just pass it on.
bool run(OdbcSession& s, const QString& statement) { return s.Execute(statement) ? true : fail(s); }

// Statements that belong together: all are kept or none, run again whole when they lose a
// conflict with another writer.
template <class Body>
bool inTransaction(OdbcSession& s, Body body)
{
    // The flag is a plain bool, not a counter: a nested inTransaction would clear it on its way
    // out and let boxes appear inside the outer transaction. Bodies therefore call the row
    // writers, not the Save methods that open a transaction of their own.
    t_boxWaits = true;
    const bool done = s.RunTransaction(body);
    // Cleared before fail below, which would otherwise stay silent about the failed transaction.
    t_boxWaits = false;
    return done || fail(s);
}

// "`Day1_On`=480,..." for the days of one record.
QString daySets(const QByteArray& rec, int days, std::array<int, 5> (*layout)(int))
{
    // Columns count days from 1 and offsets from 0: d = 0 with f = 4 gives `Day1_Ovt_On` from
    // at[4]. The values are plain integers, so the text needs no quoting, and it holds no percent
    // sign that a later arg() of the caller could take for a marker.
    QStringList sets;
    for (int d = 0; d < days; ++d) {
        const auto at = layout(d);
        for (int f = 0; f < 5; ++f)
            sets << QStringLiteral("`Day%1_%2`=%3")
                        .arg(d + 1)
                        .arg(QLatin1String(kSuffix[f]))
                        .arg(le16(rec, at[size_t(f)]));
    }
    return sets.join(u',');
}

// Reads a row's day columns and Flexible into rec.
void readDays(const SqlStatement& st, QByteArray& rec, int days, std::array<int, 5> (*layout)(int), int flexibleAt)
{
    // A column that yields no value leaves its two bytes in rec as they were, so the caller
    // decides what stands there beforehand. Columns are found by name, so their order in the table
    // does not matter.
    for (int d = 0; d < days; ++d) {
        const auto at = layout(d);
        for (int f = 0; f < 5; ++f)
            if (auto v = st.integer(QStringLiteral("Day%1_%2").arg(d + 1).arg(QLatin1String(kSuffix[f]))))
                put16(rec, at[size_t(f)], uint16_t(*v));
    }
    if (auto v = st.integer(QStringLiteral("Flexible")))
        put16(rec, flexibleAt, uint16_t(*v));
}

}  // namespace

// The session is held as a plain pointer and not owned, so it must outlive the store. File mode
// does not use it; in SQL mode the load and save methods dereference it without a check. The code
// page matters just for converting a names file of the old ANSI layout.
DutyStore::DutyStore(bool sql, OdbcSession* session, const QString& weeklyFile, const QString& namesFile, int codePage)
    : m_sql(sql), m_session(session), m_weeklyFile(weeklyFile), m_namesFile(namesFile), m_codePage(codePage)
{}

DutyStore DutyStore::forApp(CClientApp& app)
{
    // An empty setting is filled with the default path and written back, so the next call finds
    // the same file. The setting keeps the path as dataPath gave it; normalizing is done on the
    // copy handed to the store.
    QString weekly = settings::kWrkFile.get();
    if (weekly.isEmpty()) {
        weekly = app.dataPath(DataFolder::defaultWeeklyDuty());
        settings::kWrkFile.set(weekly);
    }
    QString names = settings::kWrkNameFile.get();
    if (names.isEmpty()) {
        names = app.dataPath(DataFolder::defaultDutyNames());
        settings::kWrkNameFile.set(names);
    }
    // On a worker thread with a session of its own, that session.
    return DutyStore(app.modes().SqlDatabaseMode != 0, &ThreadSession::orApp(app.odbc()),
                     DataFolder::normalizeStoredPath(weekly), DataFolder::normalizeStoredPath(names));
}

// Month 3 adds "03" to the very end of the weekly path, behind any extension it has.
QString DutyStore::monthFile(int month) const { return m_weeklyFile + QString::asprintf("%02d", month); }

DutyStore::Names DutyStore::defaultFileNames()
{
    Names n;
    // Duties 0 to 48 become Duty_00 to Duty_48; the last, 49, is named apart below.
    for (int i = 0; i < kDuties - 1; ++i)
        n[size_t(i)] = QString::asprintf("Duty_%02d", i);
    n[kDuties - 1] = QStringLiteral("Free");
    return n;
}

QByteArray DutyStore::defaultWeekly()
{
    QByteArray b(kWeeklyBytes, '\0');
    for (int n = 0; n < kDuties; ++n) {
        const int base = n * kWeeklyRecord;
        for (int d = 0; d < 7; ++d) {
            const auto at = weeklyDay(d);
            // Minutes since midnight in kSuffix order: 08:00, 17:00, 12:00, 13:30 and 18:00.
            // weeklyDay puts each in its place, and bytes no offset reaches stay zero from the
            // fill above.
            const uint16_t v[5] = {480, 1020, 720, 810, 1080};
            for (int f = 0; f < 5; ++f)
                put16(b, base + at[size_t(f)], v[f]);
        }
        put16(b, base + kWeeklyFlexible, 15);
    }
    return b;
}

QByteArray DutyStore::defaultMonthly()
{
    QByteArray b(kMonthlyBytes, '\0');
    for (int n = 0; n < kDuties; ++n) {
        const int base = n * kMonthlyRecord;
        for (int k = 0; k < 31; ++k) {
            const auto at = monthlyDay(k);
            // The same times as the weekly defaults except Return, which is 780 (13:00) here and
            // 810 (13:30) there. The order is that of kSuffix, not that of the bytes in the
            // record.
            const uint16_t v[5] = {480, 1020, 720, 780, 1080};
            for (int f = 0; f < 5; ++f)
                put16(b, base + at[size_t(f)], v[f]);
        }
        put16(b, base + kMonthlyFlexible, 15);
    }
    return b;
}

QByteArray DutyStore::encodeNames(const Names& names)
{
    // 50 entries of 64 bytes, 32 UTF-16 units each, make the 3200 bytes; duty 2 starts at byte
    // 128. The guarded calls also use this form for SQL names, so that both modes compare plain
    // bytes.
    QByteArray b(kNamesBytes, '\0');
    for (int n = 0; n < kDuties; ++n)
        putUtf16Field(b, n * 64, 32, names[size_t(n)]);
    return b;
}

DutyStore::Names DutyStore::decodeNames(const QByteArray& bytes)
{
    // Fewer than kNamesBytes give 50 empty names rather than a partial list, so a caller that must
    // tell the two apart checks the size first.
    Names n;
    if (bytes.size() >= kNamesBytes)
        for (int i = 0; i < kDuties; ++i)
            n[size_t(i)] = utf16Field(bytes, i * 64, 32);
    return n;
}

void DutyStore::InitDutyTables()
{
    // The tables are emptied before anything is read, and the first failing TRUNCATE ends the
    // whole call. In MySQL a TRUNCATE commits by itself, so it cannot be part of the transaction
    // that refills the tables afterwards.
    if (m_sql && m_session) {
        for (const char* t : {"Tbl_DutyName", "Tbl_DutyWeekly", "Tbl_DutyMonthly"})
            if (!run(*m_session, QStringLiteral("TRUNCATE %1;").arg(sql::ident(QLatin1String(t)))))
                return;
        // Without a names file the tables get defaults and the call ends here, leaving the weekly
        // and month files untouched.
        if (!platform::storefile::exists(m_namesFile)) {
            seedDefaults();
            return;
        }
    }
    const int cp = m_codePage;
    const QByteArray names = platform::storefile::repair(
        m_namesFile, kNamesBytes,
        [cp](const QByteArray& old) -> std::optional<QByteArray> {
            // The old file held 50 ANSI names of 32 bytes, 1600 in all. A nullopt tells repair
            // that the layout is not known, so the defaults are used instead.
            if (old.size() != kOldNamesBytes)
                return std::nullopt;
            Names n;
            for (int i = 0; i < kDuties; ++i)
                n[size_t(i)] = ansiField(old, i * 32, 32, cp);
            return encodeNames(n);
        },
        [] { return encodeNames(defaultFileNames()); });
    const QByteArray weekly = platform::storefile::repair(
        m_weeklyFile, kWeeklyBytes,
        [](const QByteArray& old) -> std::optional<QByteArray> {
            // An old record had 44 bytes: On and Off of seven days (0 to 27), seven overtime
            // starts (28 to 41) and Flexible at 42. For duty 1 and day index 2, On is read at 44 +
            // 8 = 52 and overtime at 44 + 28 + 4 = 76.
            if (old.size() != kOldWeeklyBytes)
                return std::nullopt;
            QByteArray b(kWeeklyBytes, '\0');
            for (int n = 0; n < kDuties; ++n) {
                const int from = n * 44, to = n * kWeeklyRecord;
                for (int d = 0; d < 7; ++d) {
                    const auto at = weeklyDay(d);
                    put16(b, to + at[0], le16(old, from + 4 * d));
                    put16(b, to + at[1], le16(old, from + 4 * d + 2));
                    // The old layout had no Break and Return, so converted days take the values
                    // defaultWeekly uses.
                    put16(b, to + at[2], 720);
                    put16(b, to + at[3], 810);
                    put16(b, to + at[4], le16(old, from + 28 + 2 * d));
                }
                put16(b, to + kWeeklyFlexible, le16(old, from + 42));
            }
            return b;
        },
        &defaultWeekly);
    // Month files have no converter (nullptr), since there is no older layout to carry over;
    // repair has just the defaults to fall back on. Index 0 is January.
    std::array<QByteArray, 12> months;
    for (int m = 1; m <= 12; ++m)
        months[size_t(m - 1)] = platform::storefile::repair(monthFile(m), kMonthlyBytes, nullptr, &defaultMonthly);
    // In SQL mode the repaired bytes, not a second reading of the files, go into the tables
    // emptied above.
    if (m_sql && m_session)
        copyFilesToTables(decodeNames(names), weekly, months);
}

bool DutyStore::seedDefaults()
{
    // Needs a session, and tables without rows: the two inserts below have no duplicate handling,
    // so an existing key would make the whole transaction fail.
    OdbcSession& s = *m_session;
    return inTransaction(s, [&] {
        Names n;
        // These names differ from the file defaults: DutyName00 to DutyName48 and "Free Duty",
        // against Duty_00 to Duty_48 and "Free".
        for (int i = 0; i < kDuties - 1; ++i)
            n[size_t(i)] = QString::asprintf("DutyName%02d", i);
        n[kDuties - 1] = QStringLiteral("Free Duty");
        if (!writeNameRows(n))
            return false;
        QStringList weekly, monthly;
        // The rows carry keys alone, so times and Flexible take the column defaults of the tables.
        // That makes 50 weekly and 50 * 12 = 600 monthly rows, each set sent as one statement.
        for (int fid = 0; fid < kDuties; ++fid) {
            weekly << QStringLiteral("(%1)").arg(fid);
            for (int m = 1; m <= 12; ++m)
                monthly << QStringLiteral("(%1,%2)").arg(fid).arg(m);
        }
        return run(s, QStringLiteral("INSERT INTO `Tbl_DutyWeekly` (`fid`) VALUES %1;").arg(weekly.join(u','))) &&
               run(s, QStringLiteral("INSERT INTO `Tbl_DutyMonthly` (`fid`,`Month_id`) VALUES %1;")
                          .arg(monthly.join(u',')));
    });
}

bool DutyStore::copyFilesToTables(const Names& names, const QByteArray& weekly,
                                  const std::array<QByteArray, 12>& months)
{
    // About 650 statements run as one unit, so a failure in a late month also takes back the names
    // and weekly rows written before it.
    return inTransaction(*m_session, [&] {
        if (!writeNameRows(names) || !writeWeeklyRows(weekly))
            return false;
        for (int m = 1; m <= 12; ++m)
            if (!writeMonthlyRows(months[size_t(m - 1)], m))
                return false;
        return true;
    });
}

bool DutyStore::writeNameRows(const Names& names)
{
    // The duty number is written into the text and the name is bound, since a name may hold
    // quotes. Markers and bound names must both run in duty order, or names would land on the
    // wrong duty.
    QStringList markers;
    for (int fid = 0; fid < kDuties; ++fid)
        markers << QStringLiteral("(%1,?)").arg(fid);
    // One statement covers new and existing rows, so it is atomic without a transaction and
    // SaveDutyNames can call it directly. The update part relies on fid being a unique key.
    SqlStatement st(*m_session, QStringLiteral("INSERT INTO `Tbl_DutyName` (`fid`,`Name`) VALUES %1 "
                                               "ON DUPLICATE KEY UPDATE `Name`=VALUES(`Name`);")
                                    .arg(markers.join(u',')));
    // A record entry can hold 31 characters but the column takes 30, so the last one of a
    // full-length name is dropped here.
    for (const QString& n : names)
        st.bindText(n.left(kColumnChars));
    return st.execute() ? true : fail(*m_session);
}

bool DutyStore::writeWeeklyRows(const QByteArray& records)
{
    OdbcSession& s = *m_session;
    // Rows are created first where missing, because an UPDATE that matches no row succeeds without
    // storing anything. IGNORE leaves existing rows alone.
    QStringList rows;
    for (int fid = 0; fid < kDuties; ++fid)
        rows << QStringLiteral("(%1)").arg(fid);
    if (!run(s, QStringLiteral("INSERT IGNORE INTO `Tbl_DutyWeekly` (`fid`) VALUES %1;").arg(rows.join(u','))))
        return false;
    // One UPDATE for each duty, so callers must run this inside a transaction to keep the table
    // from ending half written. records must have kWeeklyBytes; the record bytes behind Flexible
    // have no column and are not stored.
    for (int fid = 0; fid < kDuties; ++fid) {
        const QByteArray rec = records.mid(fid * kWeeklyRecord, kWeeklyRecord);
        // arg() replaces every %1 at once, so fid fills both Name_id and the WHERE clause.
        if (!run(s, QStringLiteral("UPDATE `Tbl_DutyWeekly` SET `Name_id`=%1,`Flexible`=%2,%3 WHERE `fid` = %1;")
                        .arg(fid)
                        .arg(le16(rec, kWeeklyFlexible))
                        .arg(daySets(rec, 7, weeklyDay))))
            return false;
    }
    return true;
}

bool DutyStore::writeMonthlyRows(const QByteArray& records, int month)
{
    OdbcSession& s = *m_session;
    QSet<int> present;
    {
        // Looks up which duties already have a row for this month, so only the others are
        // inserted; unlike INSERT IGNORE this needs no unique key over fid and Month_id. The block
        // ends the SELECT before the session runs the next statements. A fid without a value
        // counts as -1, which matches no duty.
        SqlStatement st(s, QStringLiteral("SELECT `fid` FROM `Tbl_DutyMonthly` WHERE `Month_id`=%1;").arg(month));
        if (!st.execute())
            return fail(s);
        while (st.next())
            present.insert(int(st.integer(0).value_or(-1)));
    }
    QStringList missing;
    for (int fid = 0; fid < kDuties; ++fid)
        if (!present.contains(fid))
            missing << QStringLiteral("(%1,%2)").arg(fid).arg(month);
    if (!missing.isEmpty() &&
        !run(s, QStringLiteral("INSERT INTO `Tbl_DutyMonthly` (`fid`,`Month_id`) VALUES %1;").arg(missing.join(u','))))
        return false;
    // As with the weekly rows, a missing row would make its UPDATE do nothing, so the inserts have
    // to come first. The caller provides the transaction and a buffer of kMonthlyBytes.
    for (int fid = 0; fid < kDuties; ++fid) {
        const QByteArray rec = records.mid(fid * kMonthlyRecord, kMonthlyRecord);
        if (!run(s, QStringLiteral("UPDATE `Tbl_DutyMonthly` SET `Name_id`=%1,`Flexible`=%2,%3 "
                                   "WHERE `fid` = %1 AND `Month_id`=%4;")
                        .arg(fid)
                        .arg(le16(rec, kMonthlyFlexible))
                        .arg(daySets(rec, 31, monthlyDay))
                        .arg(month)))
            return false;
    }
    return true;
}

bool DutyStore::LoadDutyNames(Names& names)
{
    // In file mode a missing file or another size returns false without a message, and names is
    // not touched.
    if (!m_sql) {
        const std::optional<QByteArray> b = platform::storefile::readAll(m_namesFile);
        if (!b || b->size() != kNamesBytes)
            return false;
        names = decodeNames(*b);
        return true;
    }
    OdbcSession& s = *m_session;
    // Collected apart from the caller's array, which is assigned only after both statements have
    // succeeded.
    Names got;
    {
        SqlStatement st(s, QStringLiteral("SELECT `fid`,`Name` FROM `Tbl_DutyName` ORDER BY `fid` ASC;"));
        if (!st.execute())
            return fail(s);
        // Each name goes to its own duty: a missing row leaves its duty empty, not shifted.
        while (st.next()) {
            const int64_t fid = st.integer(0).value_or(-1);
            if (fid >= 0 && fid < kDuties)
                got[size_t(fid)] = st.text(1).value_or(QString()).left(kNameChars);
        }
    }
    // In SQL mode loading also writes: duties without a row get one with an empty name. Names are
    // bound for all 50, but IGNORE keeps the rows that exist, including one another station added
    // since the SELECT.
    QStringList rows;
    for (int fid = 0; fid < kDuties; ++fid)
        rows << QStringLiteral("(%1,?)").arg(fid);
    SqlStatement fill(
        s, QStringLiteral("INSERT IGNORE INTO `Tbl_DutyName` (`fid`,`Name`) VALUES %1;").arg(rows.join(u',')));
    for (const QString& n : got)
        fill.bindText(n.left(kColumnChars));
    if (!fill.execute())
        return fail(s);
    names = got;
    return true;
}

bool DutyStore::SaveDutyNames(const Names& names)
{
    // Both branches write all 50 names and compare nothing, so a name changed elsewhere since the
    // load is overwritten; SaveDutyNameChanges and the overload with a mark are there for that
    // case.
    if (!m_sql)
        return platform::storefile::replace(m_namesFile, encodeNames(names));
    return writeNameRows(names);
}

bool DutyStore::SaveDutyNameChanges(const std::map<int, QString>& renamed, Names& stored)
{
    // With nothing renamed no write is made, yet stored still gets the current names.
    if (renamed.empty())
        return LoadDutyNames(stored);
    if (m_sql) {
        QStringList markers;
        // The map iterates in key order both here and when binding below, which keeps each name
        // with its duty.
        for (const auto& r : renamed)
            markers << QStringLiteral("(%1,?)").arg(r.first);
        SqlStatement st(*m_session, QStringLiteral("INSERT INTO `Tbl_DutyName` (`fid`,`Name`) VALUES %1 "
                                                   "ON DUPLICATE KEY UPDATE `Name`=VALUES(`Name`);")
                                        .arg(markers.join(u',')));
        for (const auto& r : renamed)
            st.bindText(r.second.left(kColumnChars));
        if (!st.execute())
            return fail(*m_session);
        // Read back rather than built from renamed, so that stored also shows what other stations
        // have saved.
        return LoadDutyNames(stored);
    }
    return platform::storefile::updateMerged(m_namesFile, [&](const std::optional<QByteArray>& held) {
        // The names now in the file are the base. If it is missing or has another size, the
        // default names are, so the result is a full set of 50 either way. Keys outside 0 to 49
        // are skipped because they would index past the array.
        stored = held && held->size() == kNamesBytes ? decodeNames(*held) : defaultFileNames();
        for (const auto& [duty, name] : renamed)
            if (duty >= 0 && duty < kDuties)
                stored[size_t(duty)] = name.left(kNameChars);
        return encodeNames(stored);
    });
}

std::optional<int> DutyStore::ClaimDutyName(const QString& name, const nameslots::IsFree& free, QStringList& stored)
{
    // The name is cut to 31 characters in both modes; the table's own limit of 30 is passed along
    // with the slot count.
    if (m_sql)
        return nameslots::claim(nameslots::Table{m_session, QStringLiteral("Tbl_DutyName"), kDuties, kColumnChars},
                                name.left(kNameChars), free, stored);
    // The two functions translate for the claim: all entries of the file into names, and one name
    // into a single 64-byte entry.
    const nameslots::File file{m_namesFile, kDuties, 64,
                               [](const QByteArray& bytes) {
                                   const Names n = decodeNames(bytes);
                                   return QStringList(n.begin(), n.end());
                               },
                               [](const QString& n) {
                                   QByteArray one(64, '\0');
                                   putUtf16Field(one, 0, 32, n);
                                   return one;
                               }};
    return nameslots::claim(file, name.left(kNameChars), free, stored);
}

bool DutyStore::LoadWeeklyDuty(QByteArray& records)
{
    // A buffer of another size is replaced by zeros before any reading, so it is changed even when
    // the load then fails.
    if (records.size() != kWeeklyBytes)
        records = QByteArray(kWeeklyBytes, '\0');
    if (!m_sql) {
        const std::optional<QByteArray> b = platform::storefile::readAll(m_weeklyFile);
        if (!b || b->size() != kWeeklyBytes)
            return false;
        records = *b;
        return true;
    }
    OdbcSession& s = *m_session;
    SqlStatement st(s, QStringLiteral("SELECT * FROM `Tbl_DutyWeekly` ORDER BY `fid`;"));
    if (!st.execute())
        return fail(s);
    while (st.next()) {
        const int64_t fid = st.integer(QStringLiteral("fid")).value_or(-1);
        if (fid < 0 || fid >= kDuties)
            continue;
        // The row is laid over the caller's record, so duties without a row, columns without a
        // value and the bytes behind Flexible keep what the caller had. The range check above
        // keeps the offset inside the buffer.
        QByteArray rec = records.mid(fid * kWeeklyRecord, kWeeklyRecord);
        readDays(st, rec, 7, weeklyDay, kWeeklyFlexible);
        records.replace(fid * kWeeklyRecord, kWeeklyRecord, rec);
    }
    return true;
}

bool DutyStore::SaveWeeklyDuty(const QByteArray& records)
{
    // Checked before either mode, since a file of another size would be rejected by the next load
    // and the row writer cuts records at fixed offsets.
    if (records.size() != kWeeklyBytes)
        return false;
    if (!m_sql)
        return platform::storefile::replace(m_weeklyFile, records);
    // The row writer needs 51 statements, so the transaction keeps readers from finding new and
    // old duties mixed after a failure.
    return inTransaction(*m_session, [&] { return writeWeeklyRows(records); });
}

bool DutyStore::LoadMonthlyDuty(QByteArray& records, int month)
{
    // Comes first because the month becomes part of a file name or of the query; the buffer is
    // still untouched when this refuses.
    if (month < 1 || month > 12)
        return false;
    if (records.size() != kMonthlyBytes)
        records = QByteArray(kMonthlyBytes, '\0');
    if (!m_sql) {
        // Reading never creates the file: a missing month leaves the caller's records.
        const std::optional<QByteArray> b = platform::storefile::readAll(monthFile(month));
        if (!b || b->size() != kMonthlyBytes)
            return false;
        records = *b;
        return true;
    }
    OdbcSession& s = *m_session;
    SqlStatement st(s,
                    QStringLiteral("SELECT * FROM `Tbl_DutyMonthly` WHERE `Month_id`=%1 ORDER BY `fid`;").arg(month));
    if (!st.execute())
        return fail(s);
    while (st.next()) {
        const int64_t fid = st.integer(QStringLiteral("fid")).value_or(-1);
        if (fid < 0 || fid >= kDuties)
            continue;
        // Merged over the caller's bytes as in LoadWeeklyDuty, so a month with no rows at all
        // returns true and leaves the records unchanged.
        QByteArray rec = records.mid(fid * kMonthlyRecord, kMonthlyRecord);
        readDays(st, rec, 31, monthlyDay, kMonthlyFlexible);
        records.replace(fid * kMonthlyRecord, kMonthlyRecord, rec);
    }
    return true;
}

bool DutyStore::SaveMonthlyDuty(const QByteArray& records, int month)
{
    // Month 0, which askBeforeSet takes for the weekly duties, is refused here.
    if (month < 1 || month > 12 || records.size() != kMonthlyBytes)
        return false;
    if (!m_sql)
        return platform::storefile::replace(monthFile(month), records);
    return inTransaction(*m_session, [&] { return writeMonthlyRows(records, month); });
}

// ---- the editors' guarded load and save ----------------------------------------------------

bool DutyStore::loadMarked(const QString& file, qsizetype size, QByteArray& bytes, ReadMark& mark,
                           const std::function<bool(QByteArray&)>& load)
{
    // The old mark is dropped first, so a failed load cannot leave the caller with a mark from an
    // earlier one.
    mark = {};
    if (m_sql) {
        // Read as the save's comparison reads it: from nothing, so both see the same bytes.
        QByteArray fresh;
        // The loaders fill gaps from the buffer they are given. Loading into the caller's buffer
        // would let its old bytes into the mark, and an unchanged table could then look changed at
        // save time.
        const bool ok = load(fresh);
        if (ok)
            bytes = fresh;
        mark = sqlguard::markOf(ok, fresh);
        return ok;
    }
    const std::optional<QByteArray> b = platform::storefile::readMarked(file, mark);
    if (!b)
        return false;  // a first save makes the file only while it still is missing
    if (b->size() != size) {
        // A file of another size is not what the editor shows: its save replaces it unasked.
        mark = {};
        return false;
    }
    bytes = *b;
    return true;
}

DutyStore::SaveChoice DutyStore::saveMarked(const QString& file, const QString& table, const QByteArray& bytes,
                                            ReadMark& mark, const std::function<bool(QByteArray&)>& load,
                                            const std::function<bool()>& write)
{
    // The file branch compares and writes in one guarded call; load and write serve the SQL branch
    // alone.
    if (!m_sql)
        return platform::storefile::replaceGuarded(file, bytes, mark);
    // The session shows a failed statement; the transaction's own box waits for its end.
    t_boxWaits = true;
    // sqlguard::save runs its own transaction, so inTransaction is not used and the flag is set
    // and cleared by hand around it. For the same reason write must be a bare row writer.
    const SaveChoice choice = sqlguard::save(
        *m_session, table, bytes, mark,
        [&]() -> std::optional<QByteArray> {
            // Starts from an empty buffer like loadMarked. A failed load gives nullopt, which
            // keeps a failure apart from a table that is merely empty.
            QByteArray now;
            if (!load(now))
                return std::nullopt;
            return now;
        },
        write);
    t_boxWaits = false;
    return choice;
}

DutyStore::SaveChoice DutyStore::askBeforeSet(int month, ReadMark& timesMark, bool namesChanged, ReadMark& namesMark)
{
    // Nothing is written in this method. Both stores are read again for their marks before the
    // question, so one answer covers the whole set and no half of it is saved before the operator
    // cancels.
    const QString times = month ? monthFile(month) : m_weeklyFile;
    ReadMark timesNow, namesNow;
    QByteArray unused;
    // A store whose mark was not taken has nothing to compare with and is left out; names are also
    // left out when the editor did not change them.
    if (timesMark.taken())
        loadMarked(times, month ? kMonthlyBytes : kWeeklyBytes, unused, timesNow,
                   [&](QByteArray& out) { return month ? LoadMonthlyDuty(out, month) : LoadWeeklyDuty(out); });
    if (namesChanged && namesMark.taken())
        loadMarked(m_namesFile, kNamesBytes, unused, namesNow, [this](QByteArray& out) {
            Names n;
            if (!LoadDutyNames(n))
                return false;
            out = encodeNames(n);
            return true;
        });
    const bool timesChanged = timesMark.taken() && timesNow != timesMark;
    const bool namesStale = namesChanged && namesMark.taken() && namesNow != namesMark;
    if (!timesChanged && !namesStale)
        return SaveChoice::Saved;
    // Each store changed since is named: Yes overwrites the times whole, so the operator
    // is told of every store the answer concerns.
    const QString timesStore =
        m_sql ? QStringLiteral("the table %1")
                    .arg(month ? QStringLiteral("Tbl_DutyMonthly") : QStringLiteral("Tbl_DutyWeekly"))
              : QStringLiteral("the file %1").arg(times);
    const QString namesStore =
        m_sql ? QStringLiteral("the table Tbl_DutyName") : QStringLiteral("the file %1").arg(m_namesFile);
    QString what;
    if (timesChanged && namesStale)
        what = QStringLiteral("The duty set (%1 and %2)").arg(timesStore, namesStore);
    else
        what = timesChanged ? timesStore : namesStore;
    // Two of the three texts start with a lower-case "the" but open the question: "the table
    // Tbl_DutyWeekly" becomes "The table Tbl_DutyWeekly".
    what[0] = what[0].toUpper();
    const SaveChoice answer = platform::storefile::askOverwrite(what);
    // With the marks moved forward, the guarded saves that follow find their store unchanged and
    // do not ask again. On any other answer the marks stay, so a later attempt asks once more.
    if (answer == SaveChoice::Saved) {
        // Overwritten as the operator chose: what each store holds now, and nothing saved after it.
        if (timesChanged)
            timesMark = timesNow;
        if (namesStale)
            namesMark = namesNow;
    }
    return answer;
}

bool DutyStore::LoadDutyNames(Names& names, ReadMark& mark)
{
    QByteArray bytes;
    // The names travel as encoded bytes because marks are taken over bytes; the inner call is the
    // overload without a mark, and names changes only on success.
    const bool ok = loadMarked(m_namesFile, kNamesBytes, bytes, mark, [this](QByteArray& out) {
        Names n;
        if (!LoadDutyNames(n))
            return false;
        out = encodeNames(n);
        return true;
    });
    if (ok)
        names = decodeNames(bytes);
    return ok;
}

DutyStore::SaveChoice DutyStore::SaveDutyNames(const Names& names, ReadMark& mark)
{
    // write calls writeNameRows directly, as the guarded save already holds the transaction.
    return saveMarked(
        m_namesFile, QStringLiteral("Tbl_DutyName"), encodeNames(names), mark,
        [this](QByteArray& out) {
            Names n;
            if (!LoadDutyNames(n))
                return false;
            out = encodeNames(n);
            return true;
        },
        [&] { return writeNameRows(names); });
}

bool DutyStore::LoadWeeklyDuty(QByteArray& records, ReadMark& mark)
{
    // The lambda picks the overload without a mark by its single argument, so this does not call
    // itself.
    return loadMarked(m_weeklyFile, kWeeklyBytes, records, mark,
                      [this](QByteArray& out) { return LoadWeeklyDuty(out); });
}

DutyStore::SaveChoice DutyStore::SaveWeeklyDuty(const QByteArray& records, ReadMark& mark)
{
    // Refused before any comparison, so a wrong buffer never leads to a question to the operator.
    if (records.size() != kWeeklyBytes)
        return SaveChoice::Failed;
    return saveMarked(
        m_weeklyFile, QStringLiteral("Tbl_DutyWeekly"), records, mark,
        [this](QByteArray& out) { return LoadWeeklyDuty(out); }, [&] { return writeWeeklyRows(records); });
}

bool DutyStore::LoadMonthlyDuty(QByteArray& records, int month, ReadMark& mark)
{
    // The month is captured by value and selects both the file and the rows, so the mark stands
    // for this month alone.
    return loadMarked(monthFile(month), kMonthlyBytes, records, mark,
                      [this, month](QByteArray& out) { return LoadMonthlyDuty(out, month); });
}

DutyStore::SaveChoice DutyStore::SaveMonthlyDuty(const QByteArray& records, int month, ReadMark& mark)
{
    // monthFile and the row writer both take the month as given, so the range has to be settled
    // here.
    if (month < 1 || month > 12 || records.size() != kMonthlyBytes)
        return SaveChoice::Failed;
    // The month's rows alone are compared: another month saved meanwhile asks nothing.
    return saveMarked(
        monthFile(month), QStringLiteral("Tbl_DutyMonthly"), records, mark,
        [this, month](QByteArray& out) { return LoadMonthlyDuty(out, month); },
        [&] { return writeMonthlyRows(records, month); });
}
