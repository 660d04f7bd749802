// Door names (one file of 16 areas, or Tbl_AreaDoorName) and I/O point names (one file per
// controller, or Tbl_AreaIOName).
#include "access/AccessSql.h"
#include "access/AccessStore.h"
#include "access/DoorNameTable.h"

#include "core/OdbcSession.h"
#include "core/TextConvert.h"

#include "platform/Bytes.h"
#include "platform/StoreFile.h"
#include "platform/StoreFileGuard.h"

#include <algorithm>

using accesssql::Row;

namespace {

constexpr int64_t kOneAreaAnsi = 256 * 22;
constexpr int64_t kManyAreasAnsi = 256 * kOneAreaAnsi;
constexpr int64_t kManyAreasWide = 254 * doornames::kAreaBytes;
static_assert(kOneAreaAnsi == 5632 && kManyAreasAnsi == 1441792 && kManyAreasWide == 2861056);
// The file's field holds 21 characters and a terminator; the SQL column 20.
constexpr int kFileNameChars = doornames::kEntryUnits - 1;

void putUnits(uint8_t* p, const QString& text, int units)
{
    std::fill_n(p, 2 * units, uint8_t(0));
    for (int k = 0; k < std::min<int>(int(text.size()), units); ++k)
        rec::putLe16(p, size_t(2 * k), text.at(k).unicode());
}

QByteArray ansiArea(const char* p)
{
    QByteArray area(int(doornames::kAreaBytes), '\0');
    for (int d = 0; d < 256; ++d) {
        const char* s = p + d * 22;
        const QString n = ConvertAnsiToString(std::string_view(s, qstrnlen(s, 22)));
        putUnits(reinterpret_cast<uint8_t*>(area.data()) + d * 44, n.left(kFileNameChars), doornames::kEntryUnits);
    }
    return area;
}

// The current form of a file of one of the old lengths (one area or 256 areas of ANSI names,
// 254 areas of the current form); nullopt for any other length.
std::optional<QByteArray> fromOldForm(const QByteArray& old)
{
    const int64_t size = old.size();
    if (size == kManyAreasWide)
        return old.left(int(doornames::kFileSize));
    if (size != kOneAreaAnsi && size != kManyAreasAnsi)
        return std::nullopt;
    QByteArray file;
    for (int a = 0; a < doornames::kAreas; ++a)
        file += ansiArea(old.constData() + (size == kOneAreaAnsi ? 0 : a * kOneAreaAnsi));
    return file;
}

bool oldLength(int64_t size) { return size == kOneAreaAnsi || size == kManyAreasAnsi || size == kManyAreasWide; }

// A file of ANSI names is converted whole before a name is patched into it: at the current
// form's offset a name would land past the end of a one-area file (whose length the next start
// would then not know) or across two names of a many-area one. (A file of 254 areas holds the
// current form: a name lands in place, and the next start cuts the file.)
bool convertAnsiForm(const QString& path)
{
    const int64_t size = platform::storefile::size(path).value_or(-1);
    if (size != kOneAreaAnsi && size != kManyAreasAnsi)
        return true;
    const std::optional<QByteArray> old = platform::storefile::readAll(path);
    const std::optional<QByteArray> file = old ? fromOldForm(*old) : std::nullopt;
    return file && platform::storefile::replace(path, *file);
}

QString doorRows(int area, int first, int last, const std::function<QString(int)>& name)
{
    QStringList rows;
    for (int d = first; d <= last; ++d)
        rows << QString::asprintf("(%d,%d,", area, d) + sql::text(name(d), doornames::kNameChars) + QLatin1Char(')');
    return QStringLiteral("INSERT INTO `Tbl_AreaDoorName` (`Area_id`,`Door_id`,`Name`) VALUES ") + rows.join(u',') +
           QLatin1Char(';');
}

}  // namespace

int AccessStore::InitDoorNameStore()
{
    const QString path = doorNamePath();
    {
        std::lock_guard lock(m_mutex);
        ++m_generation;
        m_namesLoaded.fill(false);
    }
    if (sql() && !platform::storefile::exists(path)) {
        QStringList st;
        for (int a = 0; a < doornames::kAreas; ++a)
            st << doorRows(a, 0, 255, [](int) { return QString(); });
        return accesssql::transaction(odbc(), st) ? 1 : 0;
    }
    const int64_t size = platform::storefile::size(path).value_or(-1);
    QByteArray file;
    if (size == doornames::kFileSize) {
        file = platform::storefile::readAll(path).value_or(QByteArray());
    } else if (oldLength(size)) {
        const QByteArray old = platform::storefile::readAll(path).value_or(QByteArray());
        if (old.size() != size)
            return 0;
        file = fromOldForm(old).value_or(QByteArray());
        if (!platform::storefile::replace(path, file))
            return 0;
    } else {
        file = QByteArray(int(doornames::kFileSize), '\0');
        if (!platform::storefile::reset(path, file))
            return 0;
    }
    if (!sql() || file.size() != doornames::kFileSize)
        return 1;
    QStringList st;
    for (int a = 0; a < doornames::kAreas; ++a)
        st << doorRows(a, 0, 255, [&](int d) {
            return ConvertUnitsToString(reinterpret_cast<const uint8_t*>(file.constData()) + (a * 256 + d) * 44,
                                        kFileNameChars);
        });
    return accesssql::transaction(odbc(), st) ? 1 : 0;
}

std::array<QString, 256> AccessStore::readDoorNameArea(int area) const
{
    std::array<QString, 256> names;
    if (area < 0 || area >= doornames::kAreas)
        return names;
    if (sql()) {
        const auto rows = accesssql::select(
            odbc(),
            QString::asprintf(
                "SELECT `Door_id`,`Name` FROM `Tbl_AreaDoorName` WHERE `Area_id` = %d ORDER BY `Door_id`;", area),
            {"Door_id", "Name"}, 4096);
        if (rows)
            for (const Row& r : *rows)
                if (!r[0].null && r[0].number >= 0 && r[0].number < 256)
                    names[size_t(r[0].number)] = r[1].text.left(kFileNameChars);
        return names;
    }
    const QByteArray b =
        platform::storefile::readAt(doorNamePath(), area * doornames::kAreaBytes, doornames::kAreaBytes);
    for (int d = 0; d < 256 && (d + 1) * 44 <= b.size(); ++d)
        names[size_t(d)] =
            ConvertUnitsToString(reinterpret_cast<const uint8_t*>(b.constData()) + d * 44, kFileNameChars);
    return names;
}

QString AccessStore::cachedDoorName(int area, int door)
{
    std::unique_lock lock(m_mutex);
    if (!m_namesLoaded[size_t(area)]) {
        const uint64_t generation = m_generation;
        lock.unlock();
        const std::array<QString, 256> names = readDoorNameArea(area);
        lock.lock();
        if (m_namesLoaded[size_t(area)])
            return m_names[size_t(area)][size_t(door)];
        if (generation != m_generation)
            return names[size_t(door)];
        m_names[size_t(area)] = names;
        m_namesLoaded[size_t(area)] = true;
    }
    return m_names[size_t(area)][size_t(door)];
}

QString AccessStore::LoadDoorName(int area, int door)
{
    if (door < 0 || door > 255)
        return {};
    return cachedDoorName(mapArea(area), door);
}

QString AccessStore::StoredDoorName(int area, int door)
{
    if (area < 0 || area >= doornames::kAreas || door < 0 || door > 255)
        return {};
    return cachedDoorName(area, door);
}

void AccessStore::LoadAllDoorNames()
{
    {
        std::lock_guard lock(m_mutex);
        ++m_generation;
        m_namesLoaded.fill(false);
    }
    for (int a = 0; a <= doornames::kAreas; ++a)
        cachedDoorName(a, 0);
}

int AccessStore::SaveDoorName(int area, int door, const QString& name)
{
    const int a = mapArea(area);
    // Area 16 is only the catch-all of out-of-range requests: it has no names to keep.
    if (a >= doornames::kAreas || door < 0 || door > 255)
        return 0;
    {
        std::lock_guard lock(m_mutex);
        ++m_generation;
    }
    QString kept;
    if (sql()) {
        kept = name.left(doornames::kNameChars);
        if (!accesssql::transaction(
                odbc(),
                {QString::asprintf("DELETE FROM `Tbl_AreaDoorName` WHERE `Area_id` = %d AND `Door_id` = %d;", a, door),
                 doorRows(a, door, door, [&](int) { return kept; })}))
            return 0;
    } else {
        kept = name.left(kFileNameChars);
        const QString path = doorNamePath();
        if (!convertAnsiForm(path))
            return 0;
        // A missing file starts as an empty table, made only while still missing (under the
        // file's lock: another station's names made meanwhile stay). One of another length keeps every byte: the
        // name is written in its place and the file is converted or kept aside by the next
        // start, never emptied by a save.
        if (!platform::storefile::exists(path) && !platform::storefile::otherKind(path) &&
            !platform::storefile::makeIfMissing(path, QByteArray(int(doornames::kFileSize), '\0')))
            return 0;
        QByteArray entry(doornames::kEntryBytes, '\0');
        putUnits(reinterpret_cast<uint8_t*>(entry.data()), kept, doornames::kEntryUnits - 1);
        if (!platform::storefile::writeAt(path, (int64_t(a) * 256 + door) * doornames::kEntryBytes, entry))
            return 0;
    }
    std::lock_guard lock(m_mutex);
    ++m_generation;
    if (m_namesLoaded[size_t(a)])
        m_names[size_t(a)][size_t(door)] = kept;
    return 1;
}

// ---- I/O point names ---------------------------------------------------------------------

namespace {

QByteArray ioDefaults(int area, int controller, bool readStyle)
{
    QByteArray out(int(ionames::kFileSize), '\0');
    for (int p = 0; p < ionames::kPoints; ++p) {
        const bool input = p < 512;
        const int n = input ? p : p - 512;
        const QString name = readStyle ? QString::asprintf("%02d_%02d.%s%04d", area, controller, input ? "DI" : "DO", n)
                                       : QString::asprintf("%s:%04d", input ? "Di" : "Do", n);
        putUnits(reinterpret_cast<uint8_t*>(out.data()) + p * 32, name, ionames::kEntryUnits);
    }
    return out;
}

// The controller's file, made with the defaults of the first user when its size is not right.
bool ensureIoFile(const QString& path, int area, int controller, bool readStyle)
{
    const int64_t size = platform::storefile::size(path).value_or(-1);
    if (size == ionames::kFileSize)
        return true;
    return platform::storefile::reset(path, ioDefaults(area, controller, readStyle));
}

QString ioInsert(int area, int controller, int point, const QString& name)
{
    return QString::asprintf("INSERT INTO `Tbl_AreaIOName` (`Area_id`,`Ctl_id`,`Pp_addr`,`Name`) VALUES (%d,%d,%d,",
                             area, controller, point) +
           sql::text(name, ionames::kEntryUnits) + QStringLiteral(");");
}

}  // namespace

int AccessStore::LoadIoName(int area, int controller, int point, QString& name)
{
    name.clear();
    if (point < 0 || point >= ionames::kPoints || area < 0 || area > 15 || controller < 0 || controller > 255)
        return 0;
    if (sql()) {
        const auto rows = accesssql::select(
            odbc(),
            QString::asprintf("SELECT `Name` FROM `Tbl_AreaIOName` WHERE `Area_id` = %d AND `Ctl_id` = %d AND "
                              "`Pp_addr` = %d;",
                              area, controller, point),
            {"Name"}, 1);
        if (!rows)
            return 0;
        if (!rows->empty()) {
            name = rows->front()[0].text.left(ionames::kEntryUnits);
            return 1;
        }
    }
    const QString path = ioNamePath(area, controller);
    if (!ensureIoFile(path, area, controller, true))
        return 0;
    const QByteArray b = platform::storefile::readAt(path, int64_t(point) * 32, 32);
    // A full 16-character name has no terminator: at most 16 units are read.
    if (b.size() == 32)
        name = ConvertUnitsToString(reinterpret_cast<const uint8_t*>(b.constData()), ionames::kEntryUnits);
    if (sql())
        return accesssql::exec(odbc(), ioInsert(area, controller, point, name)) ? 1 : 0;
    return 1;
}

int AccessStore::SaveIoName(int area, int controller, int point, const QString& name)
{
    if (point < 0 || point >= ionames::kPoints || area < 0 || area > 15 || controller < 0 || controller > 255)
        return 0;
    const QString kept = name.left(ionames::kEntryUnits);
    if (sql())
        return accesssql::transaction(odbc(),
                                      {QString::asprintf("DELETE FROM `Tbl_AreaIOName` WHERE `Area_id` = %d AND "
                                                         "`Ctl_id` = %d AND `Pp_addr` = %d;",
                                                         area, controller, point),
                                       ioInsert(area, controller, point, kept)})
                   ? 1
                   : 0;
    const QString path = ioNamePath(area, controller);
    if (!ensureIoFile(path, area, controller, false))
        return 0;
    QByteArray entry(32, '\0');
    putUnits(reinterpret_cast<uint8_t*>(entry.data()), kept, ionames::kEntryUnits);
    return platform::storefile::writeAt(path, int64_t(point) * 32, entry) ? 1 : 0;
}
