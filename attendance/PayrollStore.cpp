/*
 * Loads and stores three kinds of payroll data: leave settings, one salary record per user, and
 * the insured-value grades. The first two are binary files with fixed offsets, handled as byte
 * arrays; files in an older layout are converted, texts widened from the code page to UTF-16. The
 * grades live in a file or in a database table, as m_sql decides. InitSalaryFile has to succeed
 * before single salary records are loaded or saved, since those calls compute positions in the
 * current layout. Edits to leave settings and grades can be merged into what is stored, so that
 * stations don't undo each other's changes.
 */
#include "attendance/PayrollStore.h"

#include "attendance/RecordFields.h"

#include "core/CClientApp.h"
#include "core/DataFolder.h"
#include "core/OdbcSession.h"
#include "core/SettingsKeys.h"
#include "core/ThreadSession.h"

#include "platform/MessageService.h"
#include "platform/StoreFile.h"
#include "platform/StoreFileGuard.h"
#include "res/Resources.h"

#include <QFile>
#include <QStringList>

#include <algorithm>

using namespace attendance::fields;

namespace {

// The flags are three blocks of 120 bytes, one 4-byte flag for each of 30 kinds, so they run from
// 600 to 959. The nine 4-byte rates start at 1592 and end where the decimals begin: 1592 + 36 =
// 1628.
constexpr int kFlagsAt = 600;
constexpr int kRatesAt = 1592;
constexpr int kDecimalsAt = 1628;
constexpr int kLimitAt = 1632;

// Shows the session's last error, so it must be called right after the failing statement. It
// returns false so that callers can pass the failure on in the same expression.
bool fail(OdbcSession& s)
{
    platform::AfxMessageBox(s.GetLastError(), platform::MB_ICONERROR);
    return false;
}

bool run(OdbcSession& s, const QString& statement) { return s.Execute(statement) ? true : fail(s); }

// A grade as the statements carry it: two decimals, a dot whatever the locale.
QString gradeText(double v) { return QString::asprintf("%8.2f", v).trimmed(); }

// Takes four bytes: a 16-bit year, then the month and the day. plausibleDate reads the same
// layout.
void putDate(QByteArray& b, int at, int year, int month, int day)
{
    put16(b, at, uint16_t(year));
    b[at + 2] = char(month);
    b[at + 3] = char(day);
}

}  // namespace

// The session is borrowed and must outlive the store. When neither a salary file nor a data folder
// is given, the salary path stays empty and InitSalaryFile returns false.
PayrollStore::PayrollStore(bool sql, OdbcSession* session, const QString& dataFolder, const QString& salaryFile,
                           int codePage)
    : m_sql(sql), m_session(session), m_dataFolder(dataFolder), m_salaryFile(salaryFile), m_codePage(codePage)
{
    // A site without a salary file named keeps its salaries in the data folder's default file.
    if (m_salaryFile.isEmpty() && !m_dataFolder.isEmpty())
        m_salaryFile = DataFolder::join(m_dataFolder, DataFolder::defaultSalary());
}

PayrollStore PayrollStore::forApp(CClientApp& app)
{
    PayrollStore s(app.modes().SqlDatabaseMode != 0, &ThreadSession::orApp(app.odbc()), app.dataFolder(),
                   DataFolder::normalizeStoredPath(settings::kSalaryFile.get()));
    // The default is written back, so the backup and the project file name the same file.
    if (settings::kSalaryFile.get().isEmpty() && !s.m_salaryFile.isEmpty())
        settings::kSalaryFile.set(s.m_salaryFile);
    return s;
}

QString PayrollStore::leaveFile() const { return DataFolder::join(m_dataFolder, DataFolder::leaveSettingsFile()); }
QString PayrollStore::insuranceFile() const { return DataFolder::join(m_dataFolder, DataFolder::insuranceRateFile()); }

// ---- Leave settings ----

QByteArray PayrollStore::defaultLeave()
{
    // The names come from the language library (strings 10259 to 10271); these stand in only
    // when it has none.
    static const char* const kNames[13] = {"Late", "Early", "OVTM", "DUTY", "CASU",  "SICK", "SPEC",
                                           "BZTP", "NEGL",  "MATE", "COMP", "Other", "Leave"};
    // Kind 0 and the kinds above 13 keep an empty name and cleared flags.
    QByteArray b(kLeaveBytes, '\0');
    for (int k = 1; k <= 13; ++k) {
        const QString text = res::str(uint32_t(10259 + k - 1));
        // Cut to 9 characters, which leaves the tenth unit of the field free for the terminating
        // zero.
        putUtf16Field(b, k * 20, 10, (text.isEmpty() ? QString::fromLatin1(kNames[k - 1]) : text).left(9));
    }
    // In the first two flag blocks only kind 9 is set, the one whose built-in name is "NEGL"; in
    // the third block kinds 1 to 13 are set. The offsets must agree with leaveView, which finds
    // block c of kind k at 600 + 120c + 4k.
    put32(b, kFlagsAt + 9 * 4, 1);
    put32(b, kFlagsAt + 120 + 9 * 4, 1);
    for (int k = 1; k <= 13; ++k)
        put32(b, kFlagsAt + 240 + k * 4, 1);
    put16(b, 1590, 30);
    const float rates[9] = {0.6f, 0.0491f, 0.3f, 0.7f, 0.095f, 0.2f, 1.0f, 0.0036f, 0.0f};
    for (int i = 0; i < 9; ++i)
        putF32(b, kRatesAt + 4 * i, rates[i]);
    put32(b, kDecimalsAt, 0);
    putF32(b, kLimitAt, 3.0f);
    return b;
}

QByteArray PayrollStore::LoadLeaveSettings()
{
    // Copied into a local so that the converter below carries the number itself and not a pointer
    // to the store.
    const int cp = m_codePage;
    return platform::storefile::repair(
        leaveFile(), kLeaveBytes,
        [cp](const QByteArray& old) -> std::optional<QByteArray> {
            // The converter takes the old layout's length and nothing else; for any other length
            // it reports that it can't convert.
            if (old.size() != kOldLeaveBytes)
                return std::nullopt;
            QByteArray b(kLeaveBytes, '\0');
            // Each name grows from 10 bytes in the code page to 20 bytes of UTF-16, so everything
            // after the names moves.
            for (int k = 0; k < kLeaveKinds; ++k)
                putUtf16Field(b, k * 20, 10, ansiField(old, k * 10, 10, cp));
            // The flags move from 300 to 600, and the 76-byte tail from 960 to 1560. The rates
            // read at 1592 therefore come from byte 992 of the old file. Each replace puts in as
            // many bytes as it takes out, which keeps the length.
            b.replace(kFlagsAt, 360, old.mid(300, 360));
            b.replace(1560, 76, old.mid(960, 76));
            return b;
        },
        &defaultLeave);
}

bool PayrollStore::SaveLeaveSettings(const QByteArray& bytes)
{
    // The length is checked first, so a buffer of another size never replaces the file.
    return bytes.size() == kLeaveBytes && platform::storefile::replace(leaveFile(), bytes);
}

// Reads by offset without checking the length, so the buffer must hold a full kLeaveBytes, as the
// result of LoadLeaveSettings is meant to.
LeaveSettings PayrollStore::leaveView(const QByteArray& b)
{
    LeaveSettings v;
    for (int k = 0; k < int(v.names.size()); ++k) {
        v.names[size_t(k)] = utf16Field(b, k * 20, 10);
        // For kind 2 and block 1 this reads byte 600 + 120 + 8 = 728. Any value but 0 counts as
        // set.
        for (int c = 0; c < 3; ++c)
            v.flags[size_t(k)][size_t(c)] = le32(b, kFlagsAt + 120 * c + 4 * k) != 0;
    }
    for (int i = 0; i < 9; ++i)
        v.rates[size_t(i)] = f32(b, kRatesAt + 4 * i);
    v.decimals = le32(b, kDecimalsAt);
    v.rateLimit = f32(b, kLimitAt);
    return v;
}

LeaveSettings PayrollStore::loadLeaveView() { return leaveView(LoadLeaveSettings()); }

namespace {

// The view's fields into the file's bytes: all of them, or (read given) those that differ
// from read.
void putLeaveView(QByteArray& b, const LeaveSettings& v, const LeaveSettings* read)
{
    for (size_t k = 0; k < v.names.size(); ++k) {
        // Without a read view every field is written. With one, a field that is equal in both
        // views is skipped and keeps the bytes already in the buffer, which may be newer than the
        // view.
        if (!read || read->names[k] != v.names[k])
            putUtf16Field(b, int(k) * 20, 10, v.names[k]);
        for (size_t c = 0; c < 3; ++c)
            if (!read || read->flags[k][c] != v.flags[k][c])
                put32(b, kFlagsAt + 120 * int(c) + 4 * int(k), v.flags[k][c] ? 1 : 0);
    }
    for (size_t i = 0; i < v.rates.size(); ++i)
        if (!read || read->rates[i] != v.rates[i])
            putF32(b, kRatesAt + 4 * int(i), float(v.rates[i]));
    if (!read || read->decimals != v.decimals)
        put32(b, kDecimalsAt, uint32_t(v.decimals));
    if (!read || read->rateLimit != v.rateLimit)
        putF32(b, kLimitAt, float(v.rateLimit));
}

}  // namespace

// Writes all fields of the view, and so replaces what another station has saved in them meanwhile.
bool PayrollStore::saveLeaveView(const LeaveSettings& v) { return mergeLeaveView(v, nullptr); }

// The first argument must be the view the edit started from. If another station saved a rate
// meanwhile and only a name was edited here, both changes survive; if both changed the same field,
// the later save wins.
bool PayrollStore::saveLeaveChanges(const LeaveSettings& read, const LeaveSettings& edited)
{
    return mergeLeaveView(edited, &read);
}

bool PayrollStore::mergeLeaveView(const LeaveSettings& v, const LeaveSettings* read)
{
    // Put over the file as it is when replaced: kinds beyond the view, the reserved bytes and
    // (with read) the fields left as read stay as another station may have saved them.
    const QByteArray current = LoadLeaveSettings();  // an older layout converted first
    return platform::storefile::updateMerged(leaveFile(), [&](const std::optional<QByteArray>& held) {
        // The bytes handed in are the base when they have the right length; otherwise the copy
        // loaded above is used, so the offsets always fit the buffer.
        QByteArray b = held && held->size() == kLeaveBytes ? *held : current;
        putLeaveView(b, v, read);
        return b;
    });
}

// ---- Salary ----

QByteArray PayrollStore::defaultSalaryRecord()
{
    QByteArray b(kSalaryRecord, '\0');
    putF32(b, 4, 1.33f);
    putF32(b, 8, 1.66f);
    putF32(b, 12, 2.0f);
    putF32(b, 16, 1.66f);
    put32(b, 392, 120);
    put16(b, 396, 30);
    // These three dates at 400, 404 and 408 are the ones salaryLayoutOf checks. Their years lie
    // within 1900 to 2200, so default records count as evidence for the current layout; keep them
    // plausible when changing them.
    putDate(b, 400, 2001, 1, 1);
    putDate(b, 404, 2099, 1, 1);
    putDate(b, 408, 2001, 1, 1);
    put32(b, 452, 30);
    put32(b, 456, 15);
    put32(b, 460, 3);
    put32(b, 464, 660);
    put32(b, 468, 840);
    put32(b, 472, 1080);
    put32(b, 476, 1140);
    return b;
}

// Expects one whole old record. The first 104 bytes stay as they are, the twelve texts grow from
// 12 to 24 bytes each, and the rest moves up by the 144 bytes gained.
QByteArray PayrollStore::ConvertSalaryRecord(const QByteArray& old, int codePage)
{
    QByteArray b(kSalaryRecord, '\0');
    b.replace(0, 104, old.left(104));
    for (int i = 0; i < 12; ++i)
        putUtf16Field(b, 104 + 24 * i, 12, ansiField(old, 104 + 12 * i, 12, codePage));
    // The texts now end at 104 + 12 * 24 = 392 instead of 248. The dates at 256 in the old record
    // land at 400, and the last block ends at 492 instead of 348.
    b.replace(392, 20, old.mid(248, 20));
    b.replace(412, 80, old.mid(268, 80));
    return b;
}

namespace {

// A packed date a record of either layout holds (u16 year, u8 month, u8 day).
bool plausibleDate(const QByteArray& b, qsizetype at)
{
    const int year = le16(b, int(at));
    const int month = uint8_t(b[at + 2]);
    const int day = uint8_t(b[at + 3]);
    // Only the ranges are tested, so 31 February passes. That is enough to tell real dates from
    // bytes read at the wrong offset.
    return year >= 1900 && year <= 2200 && month >= 1 && month <= 12 && day >= 1 && day <= 31;
}

// Whole records of the given size whose three dates (take office, leave office, birthday, at
// datesAt) are dates.
qsizetype recordsWithDates(const QByteArray& b, qsizetype record, qsizetype datesAt)
{
    qsizetype n = 0;
    // Each record whose three dates all pass adds 1. An incomplete record at the end isn't looked
    // at, which keeps the reads inside the buffer.
    for (qsizetype at = 0; at + record <= b.size(); at += record)
        n += plausibleDate(b, at + datesAt) && plausibleDate(b, at + datesAt + 4) && plausibleDate(b, at + datesAt + 8);
    return n;
}

}  // namespace

// Decides by length where it can and by content where it can't. With records of 492 and 348 bytes,
// a file of 984 bytes is two current records and one of 696 bytes is two old ones. 14,268 bytes
// could be 29 current or 41 old records, so there the dates are counted under both readings.
PayrollStore::SalaryLayout PayrollStore::salaryLayoutOf(const QByteArray& b)
{
    const qsizetype n = b.size();
    // The whole current file followed by fewer bytes than one record: a copy that gained a
    // stray tail.
    if (n > kSalaryBytes && n < kSalaryBytes + kSalaryRecord)
        return SalaryLayout::Current;
    const bool current = n % kSalaryRecord == 0;
    const bool old = n % kOldSalaryRecord == 0;
    if (current != old)
        return current ? SalaryLayout::Current : SalaryLayout::Old;
    // A length both record sizes divide (every 14,268 bytes), or neither: the records' dates
    // say which layout they are in. Ties are read as old records.
    return recordsWithDates(b, kSalaryRecord, 400) > recordsWithDates(b, kOldSalaryRecord, 256) ? SalaryLayout::Current
                                                                                                : SalaryLayout::Old;
}

// Brings the salary file to its exact length in the current layout. A file that already has that
// length is left untouched, and a missing or empty one is filled with default records without a
// message. Anything else is kept aside, read in the layout salaryLayoutOf picks, padded with
// defaults and replaced as a whole.
bool PayrollStore::InitSalaryFile()
{
    if (m_salaryFile.isEmpty())
        return false;
    const std::optional<int64_t> found = platform::storefile::size(m_salaryFile);
    const int64_t size = found.value_or(0);
    if (found && size == kSalaryBytes)
        return true;
    QByteArray all;
    all.reserve(kSalaryBytes);
    QString told;
    if (size > 0) {
        const std::optional<QByteArray> read = platform::storefile::readAll(m_salaryFile);
        if (!read) {
            platform::AfxMessageBox(QStringLiteral("The salary file could not be read: %1").arg(m_salaryFile),
                                    platform::MB_ICONERROR);
            return false;
        }
        // Whatever the file holds is read in one layout and written in the current one: the
        // original is kept aside first, so that a wrong guess or a dropped tail loses nothing.
        const QString aside = platform::storefile::keepAside(m_salaryFile, QStringLiteral("old"));
        if (aside.isEmpty()) {
            platform::AfxMessageBox(
                QStringLiteral("The salary file %1 could not be kept aside; it was left as it is.").arg(m_salaryFile),
                platform::MB_ICONERROR);
            return false;
        }
        const SalaryLayout layout = salaryLayoutOf(*read);
        const qsizetype record = layout == SalaryLayout::Current ? kSalaryRecord : kOldSalaryRecord;
        // Capped at the number of users, so surplus records count as dropped bytes along with a
        // partial one.
        const qsizetype whole = std::min<qsizetype>(read->size() / record, kSalaryUsers);
        if (layout == SalaryLayout::Current)
            all = read->left(whole * record);
        else
            for (qsizetype n = 0; n < whole; ++n)
                all += ConvertSalaryRecord(read->mid(n * kOldSalaryRecord, kOldSalaryRecord), m_codePage);
        // If 1000 bytes are read as current records, that makes 2 whole ones, 984 bytes, and 16
        // bytes are dropped; users from 2 on get defaults.
        const qsizetype dropped = read->size() - whole * record;
        told = QStringLiteral("The salary file %1 (%2 bytes) was read as %3 whole records of %4 bytes (%5)")
                   .arg(m_salaryFile)
                   .arg(size)
                   .arg(whole)
                   .arg(record)
                   .arg(layout == SalaryLayout::Current ? QStringLiteral("the current layout, kept as they are")
                                                        : QStringLiteral("the older layout, converted"));
        if (dropped > 0)
            told += QStringLiteral("; the %1 bytes after them were dropped").arg(dropped);
        if (whole < kSalaryUsers)
            told += QStringLiteral("; users %1 to %2 got default records").arg(whole).arg(kSalaryUsers - 1);
        told += QStringLiteral(". The original file is kept as %1.").arg(aside);
    }
    const QByteArray def = defaultSalaryRecord();
    // Padding goes by whole records, so each user's record stays on its boundary.
    while (all.size() < kSalaryBytes)
        all += def;
    if (!platform::storefile::replace(m_salaryFile, all))
        return false;
    // Shown only after the replacement succeeded, so the message never reports a conversion that
    // didn't reach the file.
    if (!told.isEmpty())
        platform::AfxMessageBox(told, platform::MB_ICONWARNING);
    return true;
}

bool PayrollStore::LoadSalaryRecord(int address, QByteArray& record)
{
    if (address < 0 || address >= kSalaryUsers)
        return false;
    const QByteArray b = platform::storefile::readAt(m_salaryFile, int64_t(address) * kSalaryRecord, kSalaryRecord);
    // A read past the end or cut short is refused, and the caller's record keeps its old content.
    if (b.size() != kSalaryRecord)
        return false;
    record = b;
    return true;
}

// The file must have exactly the current length, or nothing is written. In a file still in the old
// layout the offset would hit another user: record 10 starts at 4920 now but at 3480 there. A
// missing file has no size and is refused by the same comparison.
bool PayrollStore::SaveSalaryRecord(int address, const QByteArray& record)
{
    if (address < 0 || address >= kSalaryUsers || record.size() != kSalaryRecord ||
        platform::storefile::size(m_salaryFile) != kSalaryBytes)
        return false;
    return platform::storefile::writeAt(m_salaryFile, int64_t(address) * kSalaryRecord, record);
}

// ---- Insured-value grades ----

PayrollStore::Grades PayrollStore::defaultGrades()
{
    // The position in the list is the grade number, used as `fid` in the table and, times 4, as
    // the offset in the file. The amounts rise from first to last.
    return {15840, 16500,  17400,  18300,  19200,  20100,  21000,  21900,  22800,  24000,  25200, 26400, 27600,
            28800, 30300,  31800,  33300,  34800,  36300,  38200,  40100,  42000,  43900,  45800, 48200, 50600,
            53000, 55400,  57800,  60800,  63800,  66800,  69800,  72800,  76500,  80200,  83900, 87600, 92100,
            96600, 101100, 105600, 110100, 115500, 120900, 126300, 131700, 137100, 142500, 147900};
}

namespace {

QByteArray gradeBytes(const PayrollStore::Grades& g)
{
    QByteArray b(PayrollStore::kGrades * 4, '\0');
    // One 4-byte float per grade, so grade 3 is at byte 12.
    for (int i = 0; i < PayrollStore::kGrades; ++i)
        putF32(b, i * 4, g[size_t(i)]);
    return b;
}

}  // namespace

// Works in two ways. With a database and nothing at the file's path, the defaults go straight into
// the table and no file is made. Otherwise the file is brought into order first and, when a
// database is in use, the table is refilled from it.
void PayrollStore::InitInsuranceRates()
{
    const QString path = insuranceFile();
    if (m_sql && m_session && !platform::storefile::exists(path) && !platform::storefile::otherKind(path)) {
        const Grades g = defaultGrades();
        QStringList rows;
        for (int i = 0; i < kGrades; ++i)
            rows << QStringLiteral("(%1,%2)").arg(i).arg(gradeText(g[size_t(i)]));
        // This number follows the 50 default grades. LoadInsuranceRates takes only numbers below
        // kGrades into its result.
        rows << QStringLiteral("(50,150000)");
        run(*m_session, QStringLiteral("INSERT INTO `Tbl_InsuranceRate` (`fid`,`InsurRate`) VALUES %1 ;")
                            .arg(rows.join(QStringLiteral(", "))));
        return;
    }
    // The null argument stands where the leave settings pass a converter: there is no older layout
    // to convert, only defaults to fall back on.
    const QByteArray b =
        platform::storefile::repair(path, kGrades * 4, nullptr, [] { return gradeBytes(defaultGrades()); });
    if (!m_sql || !m_session)
        return;
    OdbcSession& s = *m_session;
    QStringList rows;
    for (int i = 0; i < kGrades; ++i)
        rows << QStringLiteral("(%1,%2)").arg(i).arg(gradeText(f32(b, i * 4)));
    // The table is emptied and refilled together, so a failure leaves the old grades; run again
    // whole when it loses a conflict with another writer.
    if (!s.RunTransaction([&] {
            // The insert runs only if the delete succeeded. The rows were put together before the
            // transaction, so running this function again sends the same statements.
            return s.Execute(QStringLiteral("DELETE FROM `Tbl_InsuranceRate`;")) &&
                   s.Execute(QStringLiteral("INSERT INTO `Tbl_InsuranceRate` (`fid`,`InsurRate`) VALUES %1;")
                                 .arg(rows.join(u',')));
        }))
        fail(s);
}

// On failure the caller's grades stay unchanged. With m_sql set, the session must not be null
// here.
bool PayrollStore::LoadInsuranceRates(Grades& grades)
{
    if (!m_sql) {
        const std::optional<QByteArray> b = platform::storefile::readAll(insuranceFile());
        if (!b || b->size() != kGrades * 4)
            return false;
        for (int i = 0; i < kGrades; ++i)
            grades[size_t(i)] = f32(*b, i * 4);
        return true;
    }
    OdbcSession& s = *m_session;
    SqlStatement st(s, QStringLiteral("SELECT `fid`,`InsurRate` FROM `Tbl_InsuranceRate` ORDER BY `fid` ASC;"));
    if (!st.execute())
        return fail(s);
    // Starts at zero, so a grade without a row, or with a null value, reads as 0. Rows without a
    // number, or with one out of range, are skipped.
    Grades got{};
    while (st.next()) {
        const int64_t fid = st.integer(0).value_or(-1);
        if (fid >= 0 && fid < kGrades)
            got[size_t(fid)] = float(st.real(1).value_or(0));
    }
    // Handed over only after all rows are read, so the caller never sees a half-filled set.
    grades = got;
    return true;
}

// Stores the whole set. In the table existing rows are updated and absent ones added, while rows
// with other numbers are left alone. When only some grades were edited, saveInsuranceChanges is
// the one that spares the others.
bool PayrollStore::SaveInsuranceRates(const Grades& grades)
{
    if (!m_sql)
        return platform::storefile::replace(insuranceFile(), gradeBytes(grades));
    OdbcSession& s = *m_session;
    QStringList rows;
    for (int i = 0; i < kGrades; ++i)
        rows << QStringLiteral("(%1,%2)").arg(i).arg(gradeText(grades[size_t(i)]));
    return s.RunTransaction([&] {
        return s.Execute(QStringLiteral("INSERT INTO `Tbl_InsuranceRate` (`fid`,`InsurRate`) VALUES %1 "
                                        "ON DUPLICATE KEY UPDATE `InsurRate`=VALUES(`InsurRate`);")
                             .arg(rows.join(u',')));
    }) || fail(s);
}

// Writes only the given grades, keyed by grade number. Numbers out of range are ignored: {-1: 7,
// 3: 18500} yields the single row "(3,18500.00)". If nothing valid is left, the database branch
// reports success without sending a statement.
bool PayrollStore::saveInsuranceChanges(const std::map<int, float>& changed)
{
    if (changed.empty())
        return true;
    if (!m_sql)
        return platform::storefile::updateMerged(insuranceFile(), [&](const std::optional<QByteArray>& held) {
            // A file of another length holds no grades to keep: the defaults stand under the changes.
            QByteArray b = held && held->size() == kGrades * 4 ? *held : gradeBytes(defaultGrades());
            // The changes go over the bytes the file holds at the time of the update, so grades
            // not listed keep their stored values.
            for (const auto& [grade, value] : changed)
                if (grade >= 0 && grade < kGrades)
                    putF32(b, grade * 4, value);
            return b;
        });
    OdbcSession& s = *m_session;
    QStringList rows;
    for (const auto& [grade, value] : changed)
        if (grade >= 0 && grade < kGrades)
            rows << QStringLiteral("(%1,%2)").arg(grade).arg(gradeText(value));
    // Only the rows changed here: another station's grades saved meanwhile are not touched.
    return rows.isEmpty() || s.RunTransaction([&] {
        // Relies on a unique key on `fid`: a row that is already there is updated instead of being
        // added a second time.
        return s.Execute(QStringLiteral("INSERT INTO `Tbl_InsuranceRate` (`fid`,`InsurRate`) VALUES %1 "
                                        "ON DUPLICATE KEY UPDATE `InsurRate`=VALUES(`InsurRate`);")
                             .arg(rows.join(u',')));
    }) || fail(s);
}
