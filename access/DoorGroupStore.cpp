// Door groups and their names in the access store.
#include "access/AccessSql.h"
#include "access/AccessStore.h"

#include "core/OdbcSession.h"
#include "core/SqlGuard.h"
#include "core/TextConvert.h"

#include "platform/StoreFile.h"

#include <algorithm>

using accesssql::Row;

namespace {

// The old forms carry no tag that the code reads: the length alone picks one, so these lengths
// must stay distinct from each other and from the current file's. A current record takes 514
// bytes: link, level, then 16 areas of 32 door bytes.
constexpr int64_t kLegacy16 = 16 * 514;        // 16 groups of the current form
constexpr int64_t kLegacy34 = 256 * 34;        // link, level, 32 door bytes
constexpr int64_t kLegacyBlocks = 256 * 8194;  // per area: head + 256 slices of 32
static_assert(kLegacy16 == 8224 && kLegacy34 == 8704 && kLegacyBlocks == 2097664);

// The link byte is split over two columns: 0x85 is written as link 5 and holiday 1.
// LoadAreaDoorGroup joins them again, so the two must change together. The update clause lets the
// same row serve a first import and a later save.
QString groupRow(int group, const AreaDoorGroupRecord& r)
{
    // The level column is signed: the byte goes in as its signed value and reads back whole.
    return QString::asprintf(
               "INSERT INTO `Tbl_AreaDoorGroup` (`group`,`link`,`level`,`holiday`,`DoorBits`) "
               "VALUES (%d,%d,%d,%d,",
               group, r.linkByte() & 0x7F, int(int8_t(r.level())), r.linkByte() >> 7) +
           accesssql::blob(r.doorBits(), AreaDoorGroupRecord::kDoorBytes) +
           QStringLiteral(
               ") ON DUPLICATE KEY UPDATE `link`=VALUES(`link`),`level`=VALUES(`level`),"
               "`holiday`=VALUES(`holiday`),`DoorBits`=VALUES(`DoorBits`);");
}

// The caller must pass exactly one of the three old lengths. Whatever is not one of the first two
// is read as the block form, with no bounds check.
QByteArray convertGroups(const QByteArray& old)
{
    // Bytes that an old form does not supply stay zero: a file of 16 groups leaves records 16 to
    // 255 with no door bit set.
    QByteArray out(int(AreaDoorGroupRecord::kFileSize), '\0');
    auto* o = reinterpret_cast<uint8_t*>(out.data());
    const auto* in = reinterpret_cast<const uint8_t*>(old.constData());
    if (old.size() == kLegacy16) {
        std::copy_n(in, kLegacy16, o);
    } else if (old.size() == kLegacy34) {
        for (int g = 0; g < 256; ++g) {
            const uint8_t* s = in + g * 34;
            uint8_t* r = o + g * 514;
            r[0] = s[0];
            r[1] = s[1];
            // This form has one door map per group, so it is repeated for all 16 areas and the
            // group keeps the same doors in each.
            for (int a = 0; a < 16; ++a)
                std::copy_n(s + 2, 32, r + 2 + a * 32);
        }
    } else {
        for (int g = 0; g < 256; ++g) {
            uint8_t* r = o + g * 514;
            // The block number is used in two ways: as the group for the two head bytes, as the
            // area for the door slices. For group 3 the head is at 3 * 8194 = 24582, and its doors
            // in area 2 are at 2 * 8194 + 2 + 96 = 16486. Blocks from 16 up give only their heads.
            r[0] = in[g * 8194];
            r[1] = in[g * 8194 + 1];
            for (int a = 0; a < 16; ++a)
                std::copy_n(in + a * 8194 + 2 + g * 32, 32, r + 2 + a * 32);
        }
    }
    return out;
}

}  // namespace

// Brings the file to the current form first, then, with SQL on, writes its records over the table
// rows of the same numbers. File saves depend on this step, since they refuse a file of another
// length.
int AccessStore::InitAreaDoorGroupStore()
{
    const QString path = doorGroupPath();
    // With SQL on, a missing file means there is nothing to import. Without SQL it goes on to the
    // last branch, which creates the file.
    if (sql() && !platform::storefile::exists(path))
        return 1;
    const auto size = platform::storefile::size(path);
    QByteArray groups;
    if (size && *size == AreaDoorGroupRecord::kFileSize) {
        groups = platform::storefile::readAll(path).value_or(QByteArray());
    } else if (size && (*size == kLegacy16 || *size == kLegacy34 || *size == kLegacyBlocks)) {
        const auto old = platform::storefile::readAll(path);
        // convertGroups chooses the form by the length of the bytes it gets and indexes by it, so
        // a short read must stop here, before the file is replaced.
        if (!old || old->size() != *size)
            return 0;
        groups = convertGroups(*old);
        if (!platform::storefile::replace(path, groups))
            return 0;
    } else {
        // A missing file or one of unknown length starts again with zeros in every record.
        groups = QByteArray(int(AreaDoorGroupRecord::kFileSize), '\0');
        if (!platform::storefile::reset(path, groups))
            return 0;
    }
    // The file may just have been rewritten, so a buffered group can no longer be relied on.
    forgetAreaDoorGroup();
    if (!sql() || groups.size() != AreaDoorGroupRecord::kFileSize)
        return 1;
    QStringList st;
    for (int g = 0; g < AreaDoorGroupRecord::kGroups; ++g) {
        AreaDoorGroupRecord r;
        std::copy_n(groups.constData() + g * 514, 514, reinterpret_cast<char*>(r.bytes.data()));
        st << groupRow(g, r);
    }
    return accesssql::transaction(odbc(), st) ? 1 : 0;
}

// Answers from a buffer of one group when it can. An empty result means a bad group number or a
// failed read; a group that merely has no row still gives a record.
std::optional<AreaDoorGroupRecord> AccessStore::LoadAreaDoorGroup(int group)
{
    if (group < 0 || group >= AreaDoorGroupRecord::kGroups)
        return std::nullopt;
    std::unique_lock lock(m_mutex);
    if (m_groupIndex == group)
        return m_group;
    // The read runs without the lock. The generation noted here shows afterwards whether a save or
    // a forget came in between.
    const uint64_t generation = m_generation;
    lock.unlock();
    AreaDoorGroupRecord r;
    if (sql()) {
        const auto rows = accesssql::select(
            odbc(),
            QString::asprintf("SELECT `link`,`level`,`holiday`,`DoorBits` FROM `Tbl_AreaDoorGroup` WHERE `group` = %d;",
                              group),
            {"link", "level", "holiday", "DoorBits"}, 1);
        if (!rows)
            return std::nullopt;
        // A group without a row passes every door.
        std::fill(r.bytes.begin() + 2, r.bytes.end(), uint8_t(0xFF));
        if (!rows->empty()) {
            const Row& row = rows->front();
            // The reverse of groupRow: link 5 with a nonzero holiday gives 0x85, and a level of -1
            // becomes 0xFF again below.
            r.bytes[0] = uint8_t(row[0].number) | (row[2].number ? 0x80 : 0);
            r.bytes[1] = uint8_t(row[1].number);
            // A null column keeps the 0xFF fill, and a blob shorter than 512 bytes keeps it in its
            // tail. Bytes beyond 512 are dropped.
            if (!row[3].null)
                std::copy_n(row[3].bytes.constData(), std::min<qsizetype>(row[3].bytes.size(), 512),
                            reinterpret_cast<char*>(r.doorBits()));
        }
    } else {
        const QByteArray b = platform::storefile::readAt(doorGroupPath(), int64_t(group) * 514, 514);
        if (b.size() != 514)
            return std::nullopt;
        std::copy_n(b.constData(), 514, reinterpret_cast<char*>(r.bytes.data()));
    }
    lock.lock();
    // If the generation moved from, say, 7 to 8 during the read, the record may be older than the
    // store. It is still returned, but not buffered.
    if (generation == m_generation) {
        m_groupIndex = group;
        m_group = r;
    }
    return r;
}

// Called before the write, so that a load already under way cannot buffer what it read earlier.
void AccessStore::groupSaving(int group)
{
    std::lock_guard lock(m_mutex);
    ++m_generation;
    if (m_groupIndex == group)
        m_groupIndex = -1;
}

// Called after the write, whatever its result. The second step of the generation stops loads that
// began during the write and may have seen the old bytes.
void AccessStore::groupSaved(int group, const AreaDoorGroupRecord& record, bool saved)
{
    std::lock_guard lock(m_mutex);
    ++m_generation;
    if (saved) {
        m_groupIndex = group;
        m_group = record;
    } else if (m_groupIndex == group) {
        // After a failed save the buffer may hold what a load read meanwhile, so the next load
        // goes to the store.
        m_groupIndex = -1;
    }
}

int AccessStore::SaveAreaDoorGroup(int group, const AreaDoorGroupRecord& record)
{
    if (group < 0 || group >= AreaDoorGroupRecord::kGroups)
        return 0;
    groupSaving(group);
    bool ok;
    if (sql()) {
        ok = accesssql::transaction(odbc(), {groupRow(group, record)});
    } else {
        const QString path = doorGroupPath();
        // The offset of 514 bytes per group holds only for the current form; in an older file the
        // record would land across other data.
        ok = platform::storefile::size(path) == AreaDoorGroupRecord::kFileSize &&
             platform::storefile::writeAt(path, int64_t(group) * 514,
                                          QByteArray(reinterpret_cast<const char*>(record.bytes.data()), 514));
    }
    groupSaved(group, record, ok);
    return ok ? 1 : 0;
}

std::optional<AreaDoorGroupRecord> AccessStore::LoadAreaDoorGroup(int group, ReadMark& mark)
{
    // Cleared first, so that a call that fails early does not leave the caller with the mark of a
    // previous read.
    mark = ReadMark{};
    if (group < 0 || group >= AreaDoorGroupRecord::kGroups)
        return LoadAreaDoorGroup(group);
    if (sql()) {
        // From the table, not the buffer, as from the file below.
        forgetAreaDoorGroup();
        const auto r = LoadAreaDoorGroup(group);
        // The mark covers the record as rebuilt from the columns, so a group without a row is
        // marked as its all-doors default. The guarded save must compare the same 514-byte form.
        mark = sqlguard::markOf(r.has_value(),
                                r ? QByteArray(reinterpret_cast<const char*>(r->bytes.data()), 514) : QByteArray());
        return r;
    }
    // From the file, not the buffer: another station may have saved the group since it was read.
    const auto b = platform::storefile::readMarkedAt(doorGroupPath(), int64_t(group) * 514, 514, mark);
    if (!b || b->size() != 514)
        return std::nullopt;
    AreaDoorGroupRecord r;
    std::copy_n(b->constData(), 514, reinterpret_cast<char*>(r.bytes.data()));
    return r;
}

AccessStore::SaveChoice AccessStore::SaveAreaDoorGroup(int group, const AreaDoorGroupRecord& record, ReadMark& mark)
{
    // Without a mark there is nothing to compare, so the record is written unconditionally.
    if (!mark.taken())
        return SaveAreaDoorGroup(group, record) ? SaveChoice::Saved : SaveChoice::Failed;
    const QByteArray bytes(reinterpret_cast<const char*>(record.bytes.data()), 514);
    // The record is what the caller loaded: nothing is written, and a change saved by another
    // station since then stays.
    if (ReadMark::of(bytes) == mark)
        return SaveChoice::Saved;
    if (sql()) {
        if (group < 0 || group >= AreaDoorGroupRecord::kGroups)
            return SaveChoice::Failed;
        groupSaving(group);
        // The group's row compared (the other groups' rows are not looked at), the table locked.
        const SaveChoice choice = sqlguard::save(
            odbc(), QStringLiteral("Tbl_AreaDoorGroup"), bytes, mark,
            [this, group]() -> std::optional<QByteArray> {
                // Without this the buffer could answer in place of the table, and the comparison
                // would miss another station's save. The mutex must not be held around this call,
                // as both functions here lock it.
                forgetAreaDoorGroup();
                const auto now = LoadAreaDoorGroup(group);
                if (!now)
                    return std::nullopt;
                return QByteArray(reinterpret_cast<const char*>(now->bytes.data()), 514);
            },
            [&] { return odbc().Execute(groupRow(group, record)); });
        // The comparison above may have buffered the old record. This replaces it with the new
        // one, or drops it when nothing was saved.
        groupSaved(group, record, choice == SaveChoice::Saved);
        return choice;
    }
    const QString path = doorGroupPath();
    if (group < 0 || group >= AreaDoorGroupRecord::kGroups ||
        platform::storefile::size(path) != AreaDoorGroupRecord::kFileSize)
        return SaveChoice::Failed;
    groupSaving(group);
    const SaveChoice choice = platform::storefile::writeAtGuarded(path, int64_t(group) * 514, bytes, mark);
    groupSaved(group, record, choice == SaveChoice::Saved);
    return choice;
}

// The generation moves as well as the index, or a load still running could put its older record
// back.
void AccessStore::forgetAreaDoorGroup()
{
    std::lock_guard lock(m_mutex);
    ++m_generation;
    m_groupIndex = -1;
}

// ---- group names -------------------------------------------------------------------------

namespace {

QByteArray encodeNames(const DoorGroupNameTable& t)
{
    QByteArray out(int(DoorGroupNameTable::kFileSize), '\0');
    for (int i = 0; i < DoorGroupNameTable::kNames; ++i) {
        // One unit is held back so that the zero fill ends each name. Slots are 256 bytes: name 3
        // starts at byte 768.
        const QString n = t.names[size_t(i)].left(DoorGroupNameTable::kUnits - 1);
        auto* p = reinterpret_cast<uint8_t*>(out.data()) + i * 256;
        for (int k = 0; k < n.size(); ++k)
            rec::putLe16(p, size_t(2 * k), n.at(k).unicode());
    }
    return out;
}

QStringList groupNameRows(const DoorGroupNameTable& t)
{
    QStringList st;
    for (int n = 0; n < DoorGroupNameTable::kNames; ++n)
        st << QString::asprintf("INSERT INTO `Tbl_DoorGroupName` (`fid`,`Name`) VALUES (%d,", n) +
                  sql::text(t.names[size_t(n)], 127) +
                  QStringLiteral(") ON DUPLICATE KEY UPDATE `Name`=VALUES(`Name`);");
    return st;
}

// The caller checks that the bytes have the full file length; nothing here does.
void decodeNames(const QByteArray& b, DoorGroupNameTable& t)
{
    for (int i = 0; i < DoorGroupNameTable::kNames; ++i)
        t.names[size_t(i)] = ConvertUnitsToString(reinterpret_cast<const uint8_t*>(b.constData()) + i * 256, 128);
}

}  // namespace

int AccessStore::InitDoorGroupNameStore()
{
    const QString path = doorGroupNamePath();
    if (sql() && !platform::storefile::exists(path)) {
        QStringList st;
        // A plain INSERT does not alter a row that is already there, so stored names are not
        // overwritten by these defaults.
        for (int n = 0; n < DoorGroupNameTable::kNames; ++n)
            st << QString::asprintf("INSERT INTO `Tbl_DoorGroupName` (`fid`,`Name`) VALUES (%d,'DoorGroup%03d');", n,
                                    n);
        return accesssql::transaction(odbc(), st) ? 1 : 0;
    }
    DoorGroupNameTable t;
    const auto size = platform::storefile::size(path);
    if (size && *size == DoorGroupNameTable::kFileSize) {
        const QByteArray b = platform::storefile::readAll(path).value_or(QByteArray());
        for (int i = 0; i < DoorGroupNameTable::kNames && b.size() == DoorGroupNameTable::kFileSize; ++i)
            t.names[size_t(i)] = ConvertUnitsToString(reinterpret_cast<const uint8_t*>(b.constData()) + i * 256, 128);
    } else {
        // Half the current length is the ANSI form, with 128 bytes per name instead of 256. Other
        // lengths leave this empty and lead to default names.
        const QByteArray old = size && *size == DoorGroupNameTable::kFileSize / 2
                                   ? platform::storefile::readAll(path).value_or(QByteArray())
                                   : QByteArray();
        for (int i = 0; i < DoorGroupNameTable::kNames; ++i) {
            if (old.size() == DoorGroupNameTable::kFileSize / 2) {
                const char* p = old.constData() + i * 128;
                // A name that fills its 128 bytes has no terminator, so the scan is bounded. The
                // cut to 127 leaves room for one in the new form.
                t.names[size_t(i)] = ConvertAnsiToString(std::string_view(p, qstrnlen(p, 128))).left(127);
            } else {
                t.names[size_t(i)] = QString::asprintf("Group_%03d", i);
            }
        }
        if (!(old.isEmpty() ? platform::storefile::reset(path, encodeNames(t))
                            : platform::storefile::replace(path, encodeNames(t))))
            return 0;
    }
    if (!sql())
        return 1;
    QStringList st;
    for (int n = 0; n < DoorGroupNameTable::kNames; ++n)
        st << QString::asprintf("INSERT INTO `Tbl_DoorGroupName` (`fid`,`Name`) VALUES (%d,", n) +
                  sql::text(t.names[size_t(n)], 128) +
                  QStringLiteral(") ON DUPLICATE KEY UPDATE `Name`=VALUES(`Name`);");
    return accesssql::transaction(odbc(), st) ? 1 : 0;
}

// When the read fails, file mode leaves the caller's table untouched, while SQL mode has already
// emptied it.
int AccessStore::LoadDoorGroupNames(DoorGroupNameTable& t)
{
    if (!sql()) {
        const QByteArray b = platform::storefile::readAt(doorGroupNamePath(), 0, DoorGroupNameTable::kFileSize);
        if (b.size() != DoorGroupNameTable::kFileSize)
            return 0;
        decodeNames(b, t);
        return 1;
    }
    t = DoorGroupNameTable{};
    const auto rows = accesssql::select(
        odbc(), QStringLiteral("SELECT `fid`,`Name` FROM `Tbl_DoorGroupName` ORDER BY `fid`;"), {"fid", "Name"}, 1000);
    if (!rows)
        return 0;
    // Each name goes to its own group number, whatever rows are missing.
    for (const Row& r : *rows)
        if (!r[0].null && r[0].number >= 0 && r[0].number < DoorGroupNameTable::kNames)
            t.names[size_t(r[0].number)] = r[1].text.left(127);
    return 1;
}

int AccessStore::LoadDoorGroupNames(DoorGroupNameTable& t, ReadMark& mark)
{
    mark = ReadMark{};
    if (sql()) {
        const int ok = LoadDoorGroupNames(t);
        // The names are marked in their file encoding, in SQL mode too, because the guarded save
        // encodes the table's names the same way to compare them.
        mark = sqlguard::markOf(ok == 1, encodeNames(t));
        return ok;
    }
    const auto b = platform::storefile::readMarked(doorGroupNamePath(), mark);
    if (!b || b->size() != DoorGroupNameTable::kFileSize)
        return 0;
    decodeNames(*b, t);
    return 1;
}

// The whole name table is compared as one, so another station's change to a single name counts as
// a change even if this caller edited a different one.
AccessStore::SaveChoice AccessStore::SaveDoorGroupNames(const DoorGroupNameTable& t, ReadMark& mark)
{
    if (sql())
        return sqlguard::save(
            odbc(), QStringLiteral("Tbl_DoorGroupName"), encodeNames(t), mark,
            [this]() -> std::optional<QByteArray> {
                DoorGroupNameTable now;
                if (LoadDoorGroupNames(now) != 1)
                    return std::nullopt;
                return encodeNames(now);
            },
            [&] {
                // Stops at the first row that fails and reports it, so that the guard does not
                // take a partly written table for a saved one.
                for (const QString& st : groupNameRows(t))
                    if (!odbc().Execute(st))
                        return false;
                return true;
            });
    return platform::storefile::replaceGuarded(doorGroupNamePath(), encodeNames(t), mark);
}

// Takes no mark: all names are written over whatever is stored, including changes made since the
// caller loaded them.
int AccessStore::SaveDoorGroupNames(const DoorGroupNameTable& t)
{
    if (!sql())
        return platform::storefile::replace(doorGroupNamePath(), encodeNames(t)) ? 1 : 0;
    return accesssql::transaction(odbc(), groupNameRows(t)) ? 1 : 0;
}
