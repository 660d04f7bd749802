/*
 * Writes time zones, door groups and holidays as lines of text, and reads door-group text back
 * into the store. In a door-group file a "#" line opens a group, a ";" line picks an area and the
 * other lines hold doors. The import keeps a running group, record and area, so a door line
 * belongs to the nearest head and area lines above it. A group reaches the store only when the
 * next head line or the end of reading flushes it.
 */
#include "access/AccessText.h"
#include "access/AccessStore.h"

#include "core/CStdioFileEx.h"

#include <optional>

namespace accesstext {

namespace {

bool openOut(CStdioFileEx& f, const QString& path)
{
    return f.Open(path, CStdioFileEx::modeCreate | CStdioFileEx::modeWrite | CStdioFileEx::typeText);
}

// The number at the start of text (after blanks); nullopt when there is none or it is out of range.
std::optional<int> number(QStringView text, int low, int high)
{
    // Only blanks are skipped, and reading stops at the first character that is no digit, so
    // "03:Lobby" gives 3. Nine digits at most are taken, which keeps v below 1,000,000,000 and so
    // inside an int.
    int i = 0;
    while (i < text.size() && text.at(i) == u' ')
        ++i;
    int v = 0, digits = 0;
    while (i < text.size() && text.at(i).isDigit() && digits < 9) {
        v = v * 10 + text.at(i).digitValue();
        ++i;
        ++digits;
    }
    if (!digits || v < low || v > high)
        return std::nullopt;
    return v;
}

// The number after the n-th comma (1-based).
std::optional<int> afterComma(QStringView line, int n, int low, int high)
{
    // Starting at -1 makes the first search begin at index 0. In
    // "#DoorGroup,005,Link,002,Level,010" the commas 1, 3 and 5 lead to 5, 2 and 10.
    qsizetype at = -1;
    for (int k = 0; k < n; ++k) {
        at = line.indexOf(u',', at + 1);
        if (at < 0)
            return std::nullopt;
    }
    return number(line.mid(at + 1), low, high);
}

}  // namespace

bool exportTimeZones(const QString& path, const TimeZoneTable& table)
{
    CStdioFileEx f;
    if (!openOut(f, path))
        return false;
    bool ok = true;
    // Zone 0 is not exported. The on and off times are minutes of the day, so 510 is written as
    // 08:30.
    for (int z = 1; z < TimeZoneTable::kZones; ++z) {
        const TimeZoneRecord r = table.zone(z);
        // The write stands before "&& ok" so that later lines are still written after a failed
        // one, while the failure stays in the result.
        ok =
            f.WriteString(QString::asprintf("TimeZone:%02d - Link:%02d  Level:%03d\r\n", z, r.linkByte(), r.level())) &&
            ok;
        for (int d = 0; d < 7; ++d)
            ok = f.WriteString(QString::asprintf("%02d:%02d - %02d:%02d\r\n", r.on(d) / 60, r.on(d) % 60, r.off(d) / 60,
                                                 r.off(d) % 60)) &&
                 ok;
    }
    // Close comes first in the condition, so the file is closed even when a write has failed, and
    // a failing close also makes the export fail.
    return f.Close() && ok;
}

bool exportDoorGroups(const QString& path, AccessStore& store, const std::function<QString(int)>& areaName)
{
    CStdioFileEx f;
    if (!openOut(f, path))
        return false;
    bool ok = true;
    for (int g = 0; g < AreaDoorGroupRecord::kGroups; ++g) {
        const AreaDoorGroupRecord r = store.LoadAreaDoorGroup(g).value_or(AreaDoorGroupRecord{});
        ok = f.WriteString(QString::asprintf("#DoorGroup,%03d,Link,%03d,Level,%03d\r\n", g, r.linkByte(), r.level())) &&
             ok;
        // A group without doors is its head line alone. The import starts each group from an empty
        // record, so such a line read back stores a group with all doors off.
        if (!r.anyDoor())
            continue;
        for (int a = 0; a < 16; ++a) {
            ok = f.WriteString(QString::asprintf(";Area,%02d:", a) + (areaName ? areaName(a) : QString()) +
                               QStringLiteral("\r\n")) &&
                 ok;
            for (int line = 0; line < 8; ++line) {
                QString text = QString::asprintf("%03d:", line * 32);
                for (int d = line * 32; d < line * 32 + 32; ++d)
                    text += r.door(a, d) ? QStringLiteral("Y,") : QStringLiteral("x,");
                ok = f.WriteString(text + QStringLiteral("\r\n")) && ok;
            }
        }
    }
    return f.Close() && ok;
}

bool exportHolidays(const QString& path, const HolidayTable& table)
{
    CStdioFileEx f;
    if (!openOut(f, path))
        return false;
    bool ok = true;
    for (int i = 0; i < HolidayTable::kEntries && !table.empty(i); ++i)
        ok = f.WriteString(QString::asprintf("%02d-%02d\r\n", table.month(i), table.day(i))) && ok;
    return f.Close() && ok;
}

ImportResult importDoorGroups(const QString& path, AccessStore& store)
{
    CStdioFileEx f;
    if (!f.Open(path, CStdioFileEx::modeRead | CStdioFileEx::typeText))
        return ImportResult::CannotOpen;
    std::optional<int> group;
    AreaDoorGroupRecord record;
    int area = 0;
    // Stores the group collected so far and forgets its number, so a second call without a new
    // head line stores nothing.
    auto flush = [&] {
        if (group)
            store.SaveAreaDoorGroup(*group, record);
        group.reset();
    };
    QString line;
    bool first = true;
    ImportResult result = ImportResult::Imported;
    while (f.ReadString(line)) {
        line.truncate(1023);
        if (line.isEmpty())
            break;
        // Only the first line decides the format. No group is open yet at this point, so a refused
        // file changes no group in the store.
        if (first && !line.startsWith(u'#')) {
            result = ImportResult::UnknownFormat;
            break;
        }
        first = false;
        if (line.startsWith(u'#')) {
            // The previous group must be stored before record is cleared for the new one. If the
            // new head line is then unreadable, no group is open and the last flush has nothing to
            // write.
            flush();
            const auto g = afterComma(line, 1, 0, 255);
            const auto link = afterComma(line, 3, 0, 255);
            const auto level = afterComma(line, 5, 0, 255);
            if (!g || !link || !level)
                break;
            record = AreaDoorGroupRecord{};
            record.bytes[0] = uint8_t(*link);
            record.bytes[1] = uint8_t(*level);
            area = 0;
            group = g;
        } else if (line.startsWith(u';')) {
            const qsizetype at = line.indexOf(u',');
            const auto a = at < 0 ? std::nullopt : number(QStringView(line).mid(at + 1), 0, 15);
            if (!a)
                break;
            area = *a;
        } else {
            const auto firstDoor = number(line, 0, 255);
            if (!firstDoor)
                break;
            int door = *firstDoor;
            // Index 4 is the first character after a prefix such as "032:". Y and x each move on
            // one door and other characters, such as the commas, are passed over, so "032:Y,x,Y,"
            // turns on doors 32 and 34. The bound on door keeps a long line inside the area's 256
            // bits.
            for (qsizetype i = 4; i < line.size() && door <= 255; ++i) {
                if (line.at(i) == u'Y') {
                    if (group)
                        record.setDoor(area, door, true);
                    ++door;
                } else if (line.at(i) == u'x') {
                    ++door;
                }
            }
        }
    }
    flush();
    f.Close();
    store.forgetAreaDoorGroup();
    return result;
}

}  // namespace accesstext
