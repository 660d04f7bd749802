// The users' own door sets: the DoorMap file (head, slot table, sets by slot) or
// Tbl_DoorGroupSet.
#include "access/AccessSql.h"
#include "access/AccessStore.h"

#include "core/OdbcSession.h"

#include "platform/MessageService.h"
#include "platform/StoreFile.h"
#include "platform/StoreFileGuard.h"

#include <QFile>

#include <algorithm>
#include <array>

using accesssql::Row;

namespace {

constexpr int64_t kSetSize = int64_t(UserDoorGroupSet::kSize);
constexpr int64_t kOldSetSize = 73732;  // previous form, by slot or by user
constexpr int64_t kSmallSetSize = 292;  // one area, by user
constexpr int64_t kSmallFileSize = 20000 * kSmallSetSize;
constexpr int64_t kOldHeadlessSize = 25000 * kOldSetSize;
constexpr uint32_t kMaxCount = 100000;
static_assert(kSmallFileSize == 5840000 && kOldHeadlessSize == 1843300000LL);

QByteArray setBytes(const UserDoorGroupSet& s)
{
    return QByteArray(reinterpret_cast<const char*>(s.bytes.data()), int(kSetSize));
}

// Reads exactly n bytes at offset; false on a short read.
bool readExact(QFile& f, int64_t offset, char* out, int64_t n) { return f.seek(offset) && f.read(out, n) == n; }

// One set of the previous 73,732-byte form; false on a short read.
bool readOldSet(QFile& f, int64_t at, UserDoorGroupSet& s)
{
    s = UserDoorGroupSet{};
    char* p = reinterpret_cast<char*>(s.bytes.data());
    for (int a = 0; a < 16; ++a)
        if (!readExact(f, at + a * 32, p + a * 32, 32) || !readExact(f, at + 8192 + a * 256, p + 512 + a * 256, 256))
            return false;
    return readExact(f, at + 73728, p + UserDoorGroupSet::kFlagAt, 4);
}

bool anyDoorOrZone(const UserDoorGroupSet& s)
{
    return std::any_of(s.bytes.begin(), s.bytes.begin() + UserDoorGroupSet::kFlagAt, [](uint8_t b) { return b != 0; });
}

QString setRow(int user, const UserDoorGroupSet& s)
{
    QString row = QString::asprintf("(%d,%u,%u,%u,", user, s.wFlag(), s.wDat(), s.wFlag() >> 15);
    row.reserve(row.size() + 2 * int(UserDoorGroupSet::kFlagAt) + 8);
    accesssql::appendBlob(row, s.bytes.data(), 512);
    row += QLatin1Char(',');
    accesssql::appendBlob(row, s.bytes.data() + UserDoorGroupSet::kZoneAt, 4096);
    row += QLatin1Char(')');
    return row;
}

QString setInsert(const QStringList& rows)
{
    QString st = QStringLiteral(
        "INSERT INTO `Tbl_DoorGroupSet` (`userAddr`,`wFlag`,`wDat`,`holiday`,`DoorBits`,`Zone`) VALUES ");
    qsizetype size = st.size() + 200;
    for (const QString& r : rows)
        size += r.size() + 1;
    st.reserve(size);
    for (qsizetype i = 0; i < rows.size(); ++i) {
        if (i)
            st += QLatin1Char(',');
        st += rows[i];
    }
    st += QStringLiteral(
        " ON DUPLICATE KEY UPDATE `wFlag`=VALUES(`wFlag`),`wDat`=VALUES(`wDat`),"
        "`holiday`=VALUES(`holiday`),`DoorBits`=VALUES(`DoorBits`),`Zone`=VALUES(`Zone`);");
    return st;
}

QByteArray mapHead(uint32_t count, const std::vector<uint32_t>& slotTable)
{
    QByteArray head(int(AccessStore::kMapSetsAt), '\0');
    auto* p = reinterpret_cast<uint8_t*>(head.data());
    rec::putLe32(p, 0, AccessStore::kMapHead1);
    rec::putLe32(p, 4, AccessStore::kMapHead2);
    rec::putLe32(p, 8, count);
    for (size_t u = 0; u < slotTable.size(); ++u)
        rec::putLe32(p, 12 + 4 * u, slotTable[u]);
    return head;
}

}  // namespace

uint32_t AccessStore::doorMapSlot(int user) const
{
    std::lock_guard lock(m_mutex);
    if (user < 0 || user >= kMapSlots)
        return kNoSlot;
    const uint32_t s = m_slots[size_t(user)];
    return s < m_slotCount ? s : kNoSlot;
}

uint32_t AccessStore::doorMapCount() const
{
    std::lock_guard lock(m_mutex);
    return m_slotCount;
}

bool AccessStore::writeEmptyDoorMap(const QString& path)
{
    return platform::storefile::reset(path, mapHead(0, std::vector<uint32_t>(kMapSlots, kNoSlot)));
}

bool AccessStore::loadDoorMap()
{
    const QString path = doorMapPath();
    const QByteArray head = platform::storefile::readAt(path, 0, kMapSetsAt);
    const auto size = platform::storefile::size(path).value_or(0);
    if (head.size() != kMapSetsAt)
        return false;
    const auto* p = reinterpret_cast<const uint8_t*>(head.constData());
    if (rec::le32(p, 0) != kMapHead1 || rec::le32(p, 4) != kMapHead2)
        return false;
    // A count past the sets the file holds, or above the slot table, means no set beyond them.
    const int64_t setsInFile = (size - kMapSetsAt) / kSetSize;
    const uint32_t count = std::min<uint32_t>(rec::le32(p, 8), uint32_t(std::clamp<int64_t>(setsInFile, 0, kMaxCount)));
    std::lock_guard lock(m_mutex);
    ++m_generation;
    m_slotCount = count;
    for (int u = 0; u < kMapSlots; ++u)
        m_slots[size_t(u)] = rec::le32(p, 12 + 4 * size_t(u));
    m_setUser = -1;
    return true;
}

bool AccessStore::convertOldDoorMap(const QString& path)
{
    QFile old;
    if (!platform::storefile::openForReading(old, path))
        return false;
    QByteArray head(int(kMapSetsAt), '\0');
    if (!readExact(old, 0, head.data(), kMapSetsAt))
        return false;
    const auto* p = reinterpret_cast<const uint8_t*>(head.constData());
    uint32_t count = std::min<uint32_t>(rec::le32(p, 8), kMaxCount);
    std::vector<uint32_t> slotTable(kMapSlots);
    for (int u = 0; u < kMapSlots; ++u)
        slotTable[size_t(u)] = rec::le32(p, 12 + 4 * size_t(u));
    // The new map is built whole in memory and replaces the old file in one step.
    QByteArray out;
    out.reserve(qsizetype(kMapSetsAt + int64_t(count) * kSetSize));
    out.resize(qsizetype(kMapSetsAt));
    bool shortRead = false;
    uint32_t converted = 0;
    for (; converted < count; ++converted) {
        UserDoorGroupSet s;
        if (!readOldSet(old, kMapSetsAt + int64_t(converted) * kOldSetSize, s)) {
            shortRead = true;
            break;
        }
        out += setBytes(s);
    }
    // Slots past a short read hold no set.
    for (uint32_t& s : slotTable)
        if (s != kNoSlot && s >= converted)
            s = kNoSlot;
    const QByteArray fresh = mapHead(converted, slotTable);
    std::copy(fresh.begin(), fresh.end(), out.begin());
    old.close();
    // The old file is kept whole beside the converted one; one that cannot be kept stays.
    if (shortRead && platform::storefile::keepAside(path, QStringLiteral("short")).isEmpty())
        return false;
    return platform::storefile::replace(path, out);
}

bool AccessStore::convertHeadlessDoorMap(const QString& path, int64_t setSize, int64_t users, bool areaOne)
{
    QFile old;
    if (!platform::storefile::openForReading(old, path))
        return false;
    std::vector<uint32_t> slotTable(kMapSlots, kNoSlot);
    QByteArray out(qsizetype(kMapSetsAt), '\0');
    uint32_t count = 0;
    for (int64_t u = 0; u < users; ++u) {
        UserDoorGroupSet s;
        const int64_t at = u * setSize;
        if (areaOne) {
            char* b = reinterpret_cast<char*>(s.bytes.data());
            if (!readExact(old, at, b + 32, 32) || !readExact(old, at + 32, b + 512 + 256, 256) ||
                !readExact(old, at + 288, b + UserDoorGroupSet::kFlagAt, 4))
                break;
        } else if (!readOldSet(old, at, s)) {
            break;
        }
        if (!anyDoorOrZone(s))
            continue;
        out += setBytes(s);
        slotTable[size_t(u)] = count++;
    }
    const QByteArray head = mapHead(count, slotTable);
    std::copy(head.begin(), head.end(), out.begin());
    old.close();
    return platform::storefile::replace(path, out);
}

int AccessStore::InitDoorGroupSetStore()
{
    const QString path = doorMapPath();
    if (sql() && !platform::storefile::exists(path))
        return 1;
    const int64_t size = platform::storefile::size(path).value_or(-1);
    const QByteArray head = platform::storefile::readAt(path, 0, 8);
    const uint32_t h1 = head.size() == 8 ? rec::le32(reinterpret_cast<const uint8_t*>(head.constData()), 0) : 0;
    const uint32_t h2 = head.size() == 8 ? rec::le32(reinterpret_cast<const uint8_t*>(head.constData()), 4) : 0;
    bool ok;
    if (h1 == kMapHead1 && h2 == kMapHead2 && size >= kMapSetsAt)
        ok = true;
    else if (h1 == kOldMapHead1 && h2 == kMapHead2 && size >= kMapSetsAt)
        ok = convertOldDoorMap(path);
    else if (size == kSmallFileSize)
        ok = convertHeadlessDoorMap(path, kSmallSetSize, 20000, true);
    else if (size == kOldHeadlessSize)
        ok = convertHeadlessDoorMap(path, kOldSetSize, 25000, false);
    else
        ok = writeEmptyDoorMap(path);
    if (!ok || !loadDoorMap()) {
        if (!writeEmptyDoorMap(path) || !loadDoorMap())
            return 0;
    }
    if (!sql())
        return 1;
    return copyDoorMapToSql() ? 1 : 0;
}

bool AccessStore::copyDoorMapToSql()
{
    std::vector<uint32_t> slotTable;
    uint32_t count;
    {
        std::lock_guard lock(m_mutex);
        slotTable = m_slots;
        count = m_slotCount;
    }
    // Slot to user, built once.
    std::vector<int> owner(count, -1);
    for (int u = 0; u < kMapSlots; ++u)
        if (slotTable[size_t(u)] < count)
            owner[slotTable[size_t(u)]] = u;
    QFile f;
    if (!platform::storefile::openForReading(f, doorMapPath()))
        return false;
    // One transaction, its statements made and sent a hundred sets at a time; run again whole
    // (the file read again) when it loses a conflict with another writer.
    OdbcSession& s = odbc();
    const bool done = s.RunTransaction([&] {
        QStringList rows;
        auto send = [&] {
            if (rows.isEmpty())
                return true;
            const bool ok = s.Execute(setInsert(rows)) != 0;
            rows.clear();
            return ok;
        };
        bool ok = true;
        for (uint32_t slot = 0; slot < count && ok; ++slot) {
            if (owner[slot] < 0)
                continue;
            UserDoorGroupSet set;
            if (!readExact(f, kMapSetsAt + int64_t(slot) * kSetSize, reinterpret_cast<char*>(set.bytes.data()),
                           kSetSize))
                break;
            rows << setRow(owner[slot], set);
            if (rows.size() == 100)
                ok = send();
        }
        return ok && send();
    });
    if (!done)
        platform::AfxMessageBox(s.GetLastError(), platform::MB_ICONERROR);
    return done;
}

UserDoorGroupSet AccessStore::LoadUserDoorGroupSet(int user)
{
    if (user < 0 || user >= capacity())
        return {};
    std::unique_lock lock(m_mutex);
    if (m_setUser == user)
        return m_set;
    const uint64_t generation = m_generation;
    UserDoorGroupSet s;
    if (sql()) {
        lock.unlock();
        const auto rows = accesssql::select(
            odbc(),
            QString::asprintf("SELECT `wFlag`,`wDat`,`holiday`,`DoorBits`,`Zone` FROM `Tbl_DoorGroupSet` "
                              "WHERE `userAddr` = %d;",
                              user),
            {"wFlag", "wDat", "holiday", "DoorBits", "Zone"}, 1);
        if (!rows)
            return {};
        if (!rows->empty()) {
            const Row& r = rows->front();
            s.setWFlag(uint16_t(r[0].number) | (r[2].number ? 0x8000 : 0));
            s.setWDat(uint16_t(r[1].number));
            std::copy_n(r[3].bytes.constData(), std::min<qsizetype>(r[3].bytes.size(), 512),
                        reinterpret_cast<char*>(s.bytes.data()));
            std::copy_n(r[4].bytes.constData(), std::min<qsizetype>(r[4].bytes.size(), 4096),
                        reinterpret_cast<char*>(s.bytes.data()) + UserDoorGroupSet::kZoneAt);
        }
        lock.lock();
    } else {
        const uint32_t slot = m_slots[size_t(user)];
        if (slot < m_slotCount) {
            const QByteArray b =
                platform::storefile::readAt(doorMapPath(), kMapSetsAt + int64_t(slot) * kSetSize, kSetSize);
            if (b.size() != kSetSize)
                return {};
            std::copy_n(b.constData(), kSetSize, reinterpret_cast<char*>(s.bytes.data()));
        }
    }
    s.clampZones();
    if (generation == m_generation) {
        m_setUser = user;
        m_set = s;
    }
    return s;
}

int AccessStore::SaveUserDoorGroupSet(int user, const UserDoorGroupSet& set)
{
    if (user < 0 || user >= capacity())
        return -1;
    std::unique_lock lock(m_mutex);
    m_setUser = -1;
    ++m_generation;
    if (sql()) {
        lock.unlock();
        if (!accesssql::transaction(odbc(), {setInsert({setRow(user, set)})}))
            return 0;
        lock.lock();
        ++m_generation;
    } else {
        const QString path = doorMapPath();
        if (!platform::storefile::exists(path)) {
            // Made only while still missing, under the file's lock; a map another station made
            // meanwhile keeps its sets, and its slots are read before one is handed out here.
            lock.unlock();
            if (!platform::storefile::makeIfMissing(path, mapHead(0, std::vector<uint32_t>(kMapSlots, kNoSlot))) ||
                !loadDoorMap())
                return 0;
            lock.lock();
        }
        uint32_t slot = m_slots[size_t(user)];
        const bool fresh = slot >= m_slotCount;
        if (fresh)
            slot = m_slotCount;
        // One patch of the set, the count and the user's slot (one journal): a stop anywhere in
        // it leaves the old map or the new one. Were they patched one by one, a stop between
        // the slot and the count would point the user past the count, and the next new user
        // would be handed the same slot. In that order besides, so that even a patch cut short
        // (a full disk) never points a user at a slot the count does not hold.
        const QByteArray bytes = setBytes(set);
        std::array<uint8_t, 4> count{}, slotWord{};
        rec::putLe32(count.data(), 0, slot + 1);
        rec::putLe32(slotWord.data(), 0, slot);
        std::vector<platform::storefile::Piece> pieces{
            {kMapSetsAt + int64_t(slot) * kSetSize, bytes.constData(), size_t(bytes.size())}};
        if (fresh)
            pieces.push_back({8, count.data(), count.size()});
        pieces.push_back({12 + 4 * int64_t(user), slotWord.data(), slotWord.size()});
        // A map saved one piece at a time by an earlier version, and stopped, can hold another
        // user pointing at the slot handed out now: he loses it in the same patch rather than
        // read (and be downloaded with) this user's doors.
        static const std::array<uint8_t, 4> none{0xFF, 0xFF, 0xFF, 0xFF};
        std::vector<size_t> strays;
        if (fresh)
            for (size_t u = 0; u < m_slots.size(); ++u)
                if (m_slots[u] == slot && u != size_t(user)) {
                    strays.push_back(u);
                    pieces.push_back({12 + 4 * int64_t(u), none.data(), none.size()});
                }
        if (platform::storefile::writePieces(path, pieces) != pieces.size())
            return 0;
        if (fresh)
            m_slotCount = slot + 1;
        m_slots[size_t(user)] = slot;
        for (size_t u : strays)
            m_slots[u] = kNoSlot;
    }
    m_setUser = user;
    m_set = set;
    m_set.clampZones();
    return 1;
}
