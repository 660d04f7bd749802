/*
 * Keeps the two department lists as one fixed-size file a level or as the rows of one table a
 * level, as m_sql says. InitDepartments comes first: it brings the files into the current form
 * through repairFile and seeds the tables, while the loads refuse a file of any other size. Loads
 * and saves exist in a plain form and in one with a ReadMark, which ties a save to the read before
 * it. ClaimDepartment adds one name without saving the whole list. SQL mode needs a session that
 * is not null.
 */
#include "users/DepartmentStore.h"

#include "users/LegacyText.h"
#include "users/UserStore.h"

#include "core/OdbcSession.h"
#include "core/SqlGuard.h"

#include "platform/MessageService.h"
#include "platform/StoreFile.h"

#include <QStringList>

#include <cstring>
#include <utility>
#include <vector>

namespace {

constexpr int64_t kOldSize = 16000;  // 500 slots of 32 bytes of 8-bit text
constexpr int kOldSlot = 32;

// With tell false a failure is only returned. The marked save uses that, since a message box would
// otherwise open while sqlguard::save is running its callback.
bool run(OdbcSession& s, const QString& statement, bool tell = true)
{
    if (s.Execute(statement))
        return true;
    if (tell)
        platform::AfxMessageBox(s.GetLastError(), platform::MB_ICONERROR);
    return false;
}

// One statement of (fid, name) rows, the names bound to markers and cut to their column.
bool runRows(OdbcSession& s, const QString& head, const std::vector<std::pair<int, QString>>& rows, const QString& tail,
             bool tell = true)
{
    // Without rows the statement would end in an empty VALUES list, which is not valid SQL, so
    // nothing to write counts as success.
    if (rows.empty())
        return true;
    QStringList markers;
    // Rows 0 and 3 give "(0,?),(3,?)". The name is bound rather than written into the text, so a
    // quote in it stays part of the name.
    for (const auto& row : rows)
        markers << QStringLiteral("(%1,?)").arg(row.first);
    SqlStatement st(s, head + markers.join(u',') + tail);
    // Must run in the order the markers were built, as position alone links a name to its fid.
    for (const auto& row : rows)
        st.bindText(row.second.left(DepartmentStore::kColumnChars));
    if (st.execute())
        return true;
    if (tell)
        platform::AfxMessageBox(s.GetLastError(), platform::MB_ICONERROR);
    return false;
}

}  // namespace

DepartmentStore::DepartmentStore(bool sql, OdbcSession* session, const QString& usersFile, int codePage)
    : m_sql(sql), m_session(session), m_usersFile(usersFile), m_codePage(codePage)
{}

// Takes its settings from the user store's configuration, so departments follow the users into the
// same storage mode and beside the same file.
DepartmentStore DepartmentStore::forApp(CClientApp& app)
{
    const UserStoreConfig c = UserStore::configFor(app);
    return DepartmentStore(c.sql, c.session, c.usersFile, c.codePage);
}

// Any level other than 1 means the second list, as in filePath.
QString DepartmentStore::tableName(int level)
{
    return level == 1 ? QStringLiteral("Tbl_Department") : QStringLiteral("Tbl_Department_2nd");
}

// Tells the form of the file by its length alone, reads what it can and writes the list back in
// the current form. A missing file has length -1 and gets the level's defaults without a message.
// The caller gets the list even when the file was not rewritten.
DepartmentNames DepartmentStore::repairFile(int level)
{
    const QString path = filePath(level);
    const int64_t len = platform::storefile::size(path).value_or(-1);
    const int64_t current = int64_t(DepartmentNames::kSize);
    // Either form, also followed by fewer bytes than one slot (a stray tail): its whole slots
    // are read. Whatever would be dropped is kept aside first and the operator told.
    const bool isCurrent = len >= current && len < current + int64_t(DepartmentNames::kSlotBytes);
    // With 32-byte slots, 16000 to 16031 bytes count as the old form; 16032 would hold one more
    // whole slot and does not.
    const bool isOld = len >= kOldSize && len < kOldSize + kOldSlot;
    DepartmentNames list;
    bool ok = false;
    QByteArray b;
    if (isCurrent || isOld) {
        const std::optional<QByteArray> read = platform::storefile::readAll(path);
        // The file may change between the size check and the read. Another length then counts as
        // unreadable, which keeps the copies below inside b.
        ok = read && read->size() == len;
        if (ok)
            b = *read;
    }
    // Already in the current form, so the file is not rewritten.
    if (ok && len == current) {
        std::memcpy(list.data(), b.constData(), DepartmentNames::kSize);
        return list;
    }
    // Copying kSize bytes leaves a stray tail out. An old file is instead converted slot by slot
    // through the code page, slot 2 from bytes 64 to 95.
    if (ok && isCurrent)
        std::memcpy(list.data(), b.constData(), DepartmentNames::kSize);
    else if (ok)
        for (int i = 0; i < DepartmentNames::kSlots; ++i)
            list.setName(
                i, legacyText(reinterpret_cast<const uint8_t*>(b.constData()) + i * kOldSlot, kOldSlot, m_codePage));
    else
        list = DepartmentNames::defaults(level);
    // True when the rewrite would lose bytes: a tail, an unknown length or a failed read. An old
    // file of 16000 bytes that was read loses nothing, one of 16010 loses its tail, and an empty
    // or missing file has nothing to lose.
    const bool drops = len > 0 && (!ok || len != (isCurrent ? current : kOldSize));
    if (drops) {
        // The file is replaced only after this succeeds; otherwise it stays on disk as it was and
        // the list lives in memory only.
        if (!platform::storefile::keepAsideAndTell(path, QStringLiteral("department file"), len,
                                                   ok ? DepartmentNames::kSlots : 0, QStringLiteral("names")))
            return list;
    }
    platform::storefile::replace(
        path, QByteArray(reinterpret_cast<const char*>(list.data()), qsizetype(DepartmentNames::kSize)));
    return list;
}

void DepartmentStore::InitDepartments()
{
    if (m_sql && !platform::storefile::exists(filePath(1))) {
        OdbcSession& s = *m_session;
        // The inserts are chained, so the first failure is told once and the remaining tables are
        // not tried.
        run(s,
            QStringLiteral("INSERT INTO `Tbl_Department` (`fid`,`Name`) VALUES (0,'R&D'), (1,'Sales'), (2,'Finance'),"
                           " (3,'Manufacturing'), (4,'Customer Service') ;")) &&
            run(s,
                QStringLiteral("INSERT INTO `Tbl_Department_2nd` (`fid`,`Name`) VALUES (0,'WorldWide'), (1,'domestic'),"
                               " (2,'North'), (3,'South'), (4,'West'), (5,'East') ;")) &&
            run(s, QStringLiteral("INSERT INTO `Tbl_Department_3rd` (`fid`,`Name`) VALUES (0,'Asia'), (1,'Europe'),"
                                  " (2,'American'), (3,'Middle East'), (4,'Africa'), (5,'Australia') ;"));
        return;
    }
    const DepartmentNames first = repairFile(1);
    const DepartmentNames second = repairFile(2);
    if (!m_sql)
        return;
    // Rows already there stay as they are.
    for (int level : {1, 2}) {
        const DepartmentNames& list = level == 1 ? first : second;
        std::vector<std::pair<int, QString>> rows;
        // Unnamed slots are sent too, with an empty name, so that each department number has a row
        // afterwards.
        for (int i = 0; i < DepartmentNames::kSlots; ++i)
            rows.emplace_back(i, list.name(i));
        // A failure at level 1 has already been told by runRows, and level 2 is then left alone.
        if (!runRows(*m_session, QStringLiteral("INSERT IGNORE INTO `%1` (`fid`,`Name`) VALUES ").arg(tableName(level)),
                     rows, QStringLiteral(";")))
            return;
    }
}

int DepartmentStore::LoadDepartments(int level, DepartmentNames& out)
{
    // Emptied before anything can fail, so the caller is not left with an earlier list.
    out.clear();
    if (!m_sql) {
        // Only the exact size is accepted; a file in the old form or with a tail fails here until
        // InitDepartments has converted it.
        if (platform::storefile::size(filePath(level)) != int64_t(DepartmentNames::kSize))
            return 0;
        // A failed read may have filled part of out, so it is cleared again before the comma
        // expression yields 0.
        return platform::storefile::readAt(filePath(level), 0, out.data(), DepartmentNames::kSize) ? 1
                                                                                                   : (out.clear(), 0);
    }
    SqlStatement q(*m_session,
                   QStringLiteral("SELECT `fid`,`Name` FROM `%1` ORDER BY `fid` ASC;").arg(tableName(level)));
    if (!q.execute())
        return 0;
    // The slot is the department number, so a load and a save keep each name in its place.
    while (q.next())
        out.setName(int(q.integer(0).value_or(-1)), q.text(1).value_or(QString()).left(DepartmentNames::kMaxChars));
    // A table without rows also returns 1, with the names empty.
    return 1;
}

namespace {
// In SQL mode marks are made and compared on these bytes, so equal names in equal slots have to
// give equal bytes.
QByteArray listBytes(const DepartmentNames& list)
{
    return QByteArray(reinterpret_cast<const char*>(list.data()), qsizetype(DepartmentNames::kSize));
}
}  // namespace

// The mark belongs to the very read that filled the list: one file read serves both, and in SQL
// mode it is made from the rows just loaded. A separate read for the mark could miss a save that
// fell between the two.
int DepartmentStore::LoadDepartments(int level, DepartmentNames& out, platform::storefile::ReadMark& mark)
{
    mark = {};
    if (m_sql) {
        const int ok = LoadDepartments(level, out);
        mark = sqlguard::markOf(ok == 1, listBytes(out));
        return ok;
    }
    out.clear();
    const auto b = platform::storefile::readMarked(filePath(level), mark);
    if (!b || b->size() != qsizetype(DepartmentNames::kSize))
        return 0;
    std::memcpy(out.data(), b->constData(), DepartmentNames::kSize);
    return 1;
}

// SQL mode gives sqlguard::save two callbacks: one reads the rows as they are now, for comparison
// with the mark, the other writes the list. The first returns nullopt for a failed read, which
// must not look like an empty list.
platform::storefile::SaveChoice DepartmentStore::SaveDepartments(int level, const DepartmentNames& list,
                                                                 platform::storefile::ReadMark& mark)
{
    if (m_sql)
        return sqlguard::save(
            *m_session, tableName(level), listBytes(list), mark,
            [this, level]() -> std::optional<QByteArray> {
                DepartmentNames now;
                if (LoadDepartments(level, now) != 1)
                    return std::nullopt;
                return listBytes(now);
            },
            [&] { return writeRows(level, list, false); });
    return platform::storefile::replaceGuarded(
        filePath(level), QByteArray(reinterpret_cast<const char*>(list.data()), qsizetype(DepartmentNames::kSize)),
        mark);
}

// Saves without a mark, so names another station stored since the list was read are overwritten.
int DepartmentStore::SaveDepartments(int level, const DepartmentNames& list)
{
    if (!m_sql)
        return platform::storefile::replace(filePath(level), QByteArray(reinterpret_cast<const char*>(list.data()),
                                                                        qsizetype(DepartmentNames::kSize)))
                   ? 1
                   : 0;
    return writeRows(level, list, true) ? 1 : 0;
}

bool DepartmentStore::writeRows(int level, const DepartmentNames& list, bool tell)
{
    // A named slot without a row gets one; an emptied slot empties its row.
    std::vector<std::pair<int, QString>> named;
    QStringList empty;
    for (int i = 0; i < DepartmentNames::kSlots; ++i) {
        const QString n = list.name(i);
        if (n.isEmpty())
            empty << QString::number(i);
        else
            named.emplace_back(i, n);
    }
    const QString table = tableName(level);
    // The update part works only while fid is a unique key of the table; without one each save
    // would add further rows.
    if (!runRows(*m_session, QStringLiteral("INSERT INTO `%1` (`fid`,`Name`) VALUES ").arg(table), named,
                 QStringLiteral(" ON DUPLICATE KEY UPDATE `Name`=VALUES(`Name`);"), tell))
        return false;
    // With no empty slot the second statement is left out, as an empty IN list is not valid SQL.
    // Empty slots 1 and 4 give IN (1,4), and a number without a row matches nothing and gets none.
    return empty.isEmpty() ||
           run(*m_session,
               QStringLiteral("UPDATE `%1` SET `Name` = '' WHERE `fid` IN (%2);").arg(table, empty.join(u',')), tell);
}

std::optional<int> DepartmentStore::ClaimDepartment(int level, const QString& name, const nameslots::IsFree& free,
                                                    DepartmentNames& stored)
{
    QStringList names;
    std::optional<int> slot;
    if (m_sql) {
        slot = nameslots::claim(nameslots::Table{m_session, tableName(level), DepartmentNames::kSlots, kColumnChars},
                                name.left(DepartmentNames::kMaxChars), free, names);
    } else {
        // Describes the file to claim: slot count, slot size, and two converters, one from the
        // whole file to names and one from a name to the bytes of its slot.
        const nameslots::File file{filePath(level), DepartmentNames::kSlots, int(DepartmentNames::kSlotBytes),
                                   [](const QByteArray& bytes) {
                                       DepartmentNames list;
                                       // Needs at least kSize bytes, as the length is not looked
                                       // at here.
                                       std::memcpy(list.data(), bytes.constData(), DepartmentNames::kSize);
                                       QStringList out;
                                       for (int i = 0; i < DepartmentNames::kSlots; ++i)
                                           out << list.name(i);
                                       return out;
                                   },
                                   [](const QString& n) {
                                       // Slot 0 of a scratch list serves to build the slot's
                                       // bytes, whichever slot they are then written to.
                                       DepartmentNames one;
                                       one.setName(0, n);
                                       return QByteArray(reinterpret_cast<const char*>(one.data()),
                                                         qsizetype(DepartmentNames::kSlotBytes));
                                   }};
        slot = nameslots::claim(file, name.left(DepartmentNames::kMaxChars), free, names);
    }
    // kNoFreeSlot is a value too, so stored is filled in that case as well, and the caller must
    // test for it before using the number as a slot.
    if (slot) {
        stored.clear();
        // names may be shorter than the list; the slots past its end stay empty from the clear
        // above.
        for (int i = 0; i < DepartmentNames::kSlots && i < names.size(); ++i)
            stored.setName(i, names.at(i));
    }
    return slot;
}
