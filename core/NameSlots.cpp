/*
 * Finds or reserves a slot for a name in a fixed-length list, kept either in a file of records or
 * in a database table. Both forms of claim read the whole list, return the slot of a name already
 * there, and otherwise let the caller's predicate pick the first free slot. The write is
 * conditional on what was read, and a lost race starts another round with a fresh read.
 */
#include "core/NameSlots.h"

#include "core/OdbcSession.h"

#include "platform/Log.h"
#include "platform/StoreFile.h"

#include <vector>

namespace nameslots {

namespace {

// The first free slot, or kNoFreeSlot.
int firstFree(const QStringList& names, const IsFree& free)
{
    for (int i = 0; i < names.size(); ++i)
        if (free(i, names.at(i)))
            return i;
    return kNoFreeSlot;
}

}  // namespace

std::optional<int> claim(const File& file, const QString& name, const IsFree& free, QStringList& stored)
{
    // Each slot that another station took between the read and the write is read again; each
    // such round is a name stored, so the rounds end.
    for (int round = 0; round <= file.count; ++round) {
        const std::optional<QByteArray> bytes = platform::storefile::readAll(file.path);
        // A file of any other length is refused, since slot offsets and the decoded list both rely
        // on exactly count records.
        if (!bytes || bytes->size() != qsizetype(file.count) * file.slotBytes) {
            platform::logLine("files",
                              QStringLiteral("%1: the names could not be read to add %2").arg(file.path, name));
            return std::nullopt;
        }
        stored = file.decode(*bytes);
        // An empty name matches the first empty entry, so its slot is returned with nothing
        // written.
        const qsizetype have = stored.indexOf(name);
        if (have >= 0)
            return int(have);
        const int slot = firstFree(stored, free);
        if (slot == kNoFreeSlot)
            return kNoFreeSlot;
        // The raw record is kept, not its decoded name, so the comparison covers every byte; with
        // 32-byte records, slot 3 is bytes 96 to 127.
        const QByteArray read = bytes->mid(qsizetype(slot) * file.slotBytes, file.slotBytes);
        bool declined = false;
        int error = 0;
        if (platform::storefile::writeAtIf(
                file.path, int64_t(slot) * file.slotBytes, file.encode(name),
                [&read](const QByteArray& held) { return held == read; }, &declined, &error)) {
            stored[slot] = name;
            return slot;
        }
        // Only a declined write is worth another round; any other failure is reported and ends the
        // claim.
        if (!declined) {
            platform::storefile::tellSaveFailure(file.path, error);
            return std::nullopt;
        }
    }
    return std::nullopt;
}

std::optional<int> claim(const Table& t, const QString& wanted, const IsFree& free, QStringList& stored)
{
    OdbcSession& s = *t.session;
    // Cut before the look-up, so that a 25-character name in a 20-character column matches the 20
    // characters stored earlier.
    const QString name = wanted.left(t.columnChars);
    const QString table = sql::ident(t.table);
    for (int round = 0; round <= t.count; ++round) {
        stored = QStringList();
        for (int i = 0; i < t.count; ++i)
            stored << QString();
        std::vector<std::optional<QString>> rows(size_t(t.count));  // as stored, nullopt: no row
        {
            SqlStatement q(s, QStringLiteral("SELECT `fid`,`Name` FROM %1 ORDER BY `fid` ASC;").arg(table));
            if (!q.execute())
                return std::nullopt;
            while (q.next()) {
                const int64_t fid = q.integer(0).value_or(-1);
                // Also drops a NULL fid, read as -1; an index outside the list would overrun rows
                // and stored.
                if (fid < 0 || fid >= t.count)
                    continue;
                // Kept uncut, because the UPDATE below compares it with the column's full text.
                rows[size_t(fid)] = q.text(1).value_or(QString());
                stored[int(fid)] = rows[size_t(fid)]->left(t.columnChars);
            }
        }
        const qsizetype have = stored.indexOf(name);
        if (have >= 0)
            return int(have);
        const int slot = firstFree(stored, free);
        if (slot == kNoFreeSlot)
            return kNoFreeSlot;
        // Written only while the slot holds what was read: a row another station changed (or
        // made) meanwhile is touched by neither statement.
        const bool hadRow = rows[size_t(slot)].has_value();
        SqlStatement w(
            s, hadRow ? QStringLiteral("UPDATE %1 SET `Name` = ? WHERE `fid` = %2 AND BINARY `Name` = ?;")
                            .arg(table)
                            .arg(slot)
                      : QStringLiteral("INSERT IGNORE INTO %1 (`fid`,`Name`) VALUES (%2, ?);").arg(table).arg(slot));
        w.bindText(name);
        if (hadRow)
            w.bindText(*rows[size_t(slot)]);
        if (!w.execute())
            return std::nullopt;
        // No affected row means the slot no longer held what was read, so the list is read again.
        if (w.rowsAffected() == 1) {
            stored[slot] = name;
            return slot;
        }
    }
    return std::nullopt;
}

}  // namespace nameslots
