/*
 * Reads and writes the lift floor data: the raw rights table, the lift selection, the names and
 * the text export. Binary files pass through one bounded reader and one writer that replaces the
 * whole file, and the layout of a rights image is told by its length alone. The names file and the
 * per-target floor file are also repaired on reading: missing or malformed content is replaced by
 * defaults or zeros, while a file the store layer refuses is left alone. Text lines are built and
 * parsed apart from the file access, so both directions work on plain string lists.
 */
#include "access/FloorFiles.h"

#include "core/CStdioFileEx.h"

#include "platform/Bytes.h"
#include "platform/StoreFile.h"
#include "platform/StoreFileGuard.h"

#include <QFile>
#include <QFileInfo>

#include <filesystem>

namespace floorfiles {

namespace {

// No names file is longer than this: 100 lines, each cut to 31 characters when it is read.
constexpr int64_t kNamesFileLimit = int64_t(1) << 20;

// The larger of the two figures applies, 160,000 bytes, so a full table still passes. `out` is set
// only on success.
bool readAll(const QString& path, QByteArray& out)
{
    // No form of a floor file is longer than 128 KiB: a longer one is refused, not read.
    std::optional<QByteArray> b = platform::storefile::readAll(path, std::max<int64_t>(131072, FloorMaskTable::kBytes));
    if (!b)
        return false;
    out = *b;
    return true;
}

bool writeAll(const QString& path, std::span<const uint8_t> bytes)
{
    return platform::storefile::replace(
        path, QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size())));
}

std::span<const uint8_t> asBytes(const QByteArray& b)
{
    return {reinterpret_cast<const uint8_t*>(b.constData()), size_t(b.size())};
}

}  // namespace

// Names count from 1 while the arrays count from 0: lifts[0] is "Lift01" and floors[63] is
// "Floor64".
LiftNames LiftNames::defaults()
{
    LiftNames n;
    for (int i = 0; i < kLiftNames; ++i)
        n.lifts[size_t(i)] = QString::asprintf("Lift%02d", i + 1);
    for (int i = 0; i < kFloorNames; ++i)
        n.floors[size_t(i)] = QString::asprintf("Floor%02d", i + 1);
    return n;
}

// At 8 bytes a user, 40,000 bytes cover users 0-4,999, 120,000 cover 15,000 users and 131,072
// cover 16,384; the rest stays zero from the clear. In the 80,000-byte form user 10's mask is read
// at offset 40 and stored at offset 80, leaving floors 33-64 off.
void loadFloorImage(std::span<const uint8_t> bytes, FloorMaskTable& table)
{
    table.clear();
    switch (bytes.size()) {
    case 40000:
    case 120000:
    case 131072:
    case size_t(FloorMaskTable::kBytes): std::memcpy(table.data(), bytes.data(), bytes.size()); break;
    case 80000:
        // Four-byte masks: floors 1-32 of the first 5,000 users.
        for (int u = 0; u < 5000; ++u)
            std::memcpy(table.record(u), bytes.data() + size_t(u) * 4, 4);
        break;
    default: break;
    }
}

// True means that the file was read, not that its length was known: an unknown length also gives
// true, with a clear table.
bool loadFloorFile(const QString& path, FloorMaskTable& table)
{
    table.clear();
    QByteArray b;
    if (!readAll(path, b))
        return false;
    loadFloorImage(asBytes(b), table);
    return true;
}

bool saveFloorFile(const QString& path, const FloorMaskTable& table)
{
    return writeAll(path, {table.data(), size_t(FloorMaskTable::kBytes)});
}

// Only the last extension is replaced: "data/A.B.Floor" gives "data/A.B.FlSel". A bare file name
// stays bare, without a "./" in front.
QString selectionPath(const QString& floorPath)
{
    const QFileInfo fi(floorPath);
    const QString dir = fi.path();
    const QString base = fi.completeBaseName();
    return (dir.isEmpty() || dir == QLatin1String(".") ? QString() : dir + QLatin1Char('/')) + base +
           QStringLiteral(".FlSel");
}

// The length is checked before `sel` is touched, so a short file cannot leave it half filled.
// Bytes past the first 144 are ignored.
bool loadSelection(const QString& path, LiftSelection& sel)
{
    QByteArray b;
    if (!readAll(path, b) || b.size() < kSelectionBytes)
        return false;
    for (int i = 0; i < kLiftSlots; ++i)
        sel[size_t(i)] = rec::le32(reinterpret_cast<const uint8_t*>(b.constData()), size_t(i) * 4);
    return true;
}

bool saveSelection(const QString& path, const LiftSelection& sel)
{
    std::array<uint8_t, kSelectionBytes> b{};
    for (int i = 0; i < kLiftSlots; ++i)
        rec::putLe32(b.data(), size_t(i) * 4, sel[size_t(i)]);
    return writeAll(path, b);
}

// Via node 5 with slot 1 node 12 gives "FloorBypass005_012.txt"; direct mode gives
// "FloorDir005.txt" and ignores slot1Node.
QString namesFileName(bool via, int viaNode, int slot1Node)
{
    return via ? QString::asprintf("FloorBypass%03d_%03d.txt", viaNode, slot1Node)
               : QString::asprintf("FloorDir%03d.txt", viaNode);
}

// Keeps the same stems as namesFileName, so a target's two files differ only in extension.
QString targetFloorFileName(bool via, int viaNode, int slot1Node)
{
    return via ? QString::asprintf("FloorBypass%03d_%03d.Floor", viaNode, slot1Node)
               : QString::asprintf("FloorDir%03d.Floor", viaNode);
}

LiftNames readNamesFile(const QString& path)
{
    LiftNames names;
    bool whole = false;
    const std::optional<QByteArray> read = platform::storefile::readAll(path, kNamesFileLimit);
    // errno is copied at once, before a later call can overwrite it. Other read errors, such as a
    // missing file, go on to the rewrite below.
    if (const int error = errno; !read && platform::storefile::refused(error)) {
        // A pipe, a link or a file longer than any names file, where others may write: said with
        // its name and left as it is (kept aside, a sparse one would be copied dense), and the
        // defaults serve.
        platform::storefile::tellNotOpened(path, error);
        return LiftNames::defaults();
    }
    if (read) {
        CStdioFileEx f;
        if (f.OpenInMemory(path, *read, CStdioFileEx::modeRead | CStdioFileEx::typeText)) {
            whole = true;
            QString line;
            // The order in the file is fixed: 36 lifts, then 64 floors, so the 37th line names
            // floor 1. One empty or missing line discards all names read so far.
            for (int i = 0; i < kLiftNames + kFloorNames && whole; ++i) {
                if (!f.ReadString(line) || line.isEmpty()) {
                    whole = false;
                    break;
                }
                line = line.left(kNameChars);
                if (i < kLiftNames)
                    names.lifts[size_t(i)] = line;
                else
                    names.floors[size_t(i - kLiftNames)] = line;
            }
            f.Close();
        }
    }
    if (whole)
        return names;
    names = LiftNames::defaults();
    // The whole file is written anew (a longer old file would otherwise keep its tail); what
    // was there is kept aside first.
    QString text;
    for (const QString& n : names.lifts)
        text += n + QStringLiteral("\r\n");
    for (const QString& n : names.floors)
        text += n + QStringLiteral("\r\n");
    // FF FE marks little-endian UTF-16. The text units follow in the machine's own byte order, so
    // the two agree on a little-endian machine.
    QByteArray bytes("\xFF\xFE", 2);
    bytes.append(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
    if (platform::storefile::size(path).value_or(0) > 0)
        platform::storefile::keepAside(path, QStringLiteral("names"));
    writeAll(path, asBytes(bytes));
    return names;
}

// Node 3 with the default names gives "003:Lift03". A node outside 1-36 keeps its number and gets
// an empty name.
QString liftItem(int node, const LiftNames& names)
{
    const QString name = node >= 1 && node <= kLiftNames ? names.lifts[size_t(node - 1)] : QString();
    return QString::asprintf("%03d:", node) + name;
}

bool loadTargetFloorFile(const QString& path, FloorMaskTable& table)
{
    // The cleared table also serves as the content of a newly made file, so this must come before
    // makeIfMissing.
    table.clear();
    // A missing file is made empty, only while it still is: floors another station saved to it
    // meanwhile are read below rather than written over.
    if (!platform::storefile::exists(path) && !platform::storefile::otherKind(path) &&
        !platform::storefile::makeIfMissing(
            path, QByteArray(reinterpret_cast<const char*>(table.data()), qsizetype(FloorMaskTable::kBytes))))
        return false;
    QByteArray b;
    if (!readAll(path, b)) {
        // Refused as it stands (a pipe, a file past its bound, another's lock or journal): said
        // with its name, and left as it is.
        if (const int error = errno; platform::storefile::refused(error))
            platform::storefile::tellNotOpened(path, error);
        return false;
    }
    // The three shorter lengths are saved back at full size, so the next load takes the
    // 160,000-byte case. An 80,000-byte file is not among them and is kept aside, although
    // loadFloorImage can read that form.
    switch (b.size()) {
    case 40000:
    case 120000:
    case 131072: loadFloorImage(asBytes(b), table); return saveFloorFile(path, table);
    case FloorMaskTable::kBytes: loadFloorImage(asBytes(b), table); return true;
    default:
        if (!b.isEmpty())
            platform::storefile::keepAside(path, QStringLiteral("bad"));
        // Nothing was loaded on this path, so the table written is all zeros.
        return saveFloorFile(path, table);
    }
}

// The comparison is case-sensitive: "x.CSV" is exported in the text form.
bool isCsvName(const QString& path) { return QFileInfo(path).suffix() == QLatin1String("csv"); }

QStringList exportLines(const FloorMaskTable& table, int rows, bool csv)
{
    QStringList out;
    // The digits are the last digits of floors 1-64. "Num :" is as wide as "0012:", so the columns
    // line up for four-digit addresses; from user 10,000 on the rows shift by one.
    const QString groups =
        QStringLiteral("1234,5678,9012,3456,7890,1234,5678,9012,3456,7890,1234,5678,9012,3456,7890,1234");
    out << (csv ? QStringLiteral("Num ,") + groups
                : QStringLiteral("Num :") + QString(groups).replace(QLatin1Char(','), QLatin1Char(' ')));
    rows = std::min(rows, FloorMaskTable::kUsers);
    for (int u = 0; u < rows; ++u) {
        QString line = QString::asprintf("%04d", u) + (csv ? QLatin1Char(',') : QLatin1Char(':'));
        // User 12 with floors 1 and 6 starts "0012:Y... .Y.. ....". There is no separator after
        // the sixteenth group.
        for (int g = 0; g < 16; ++g) {
            for (int k = 0; k < 4; ++k)
                line += table.floor(u, 4 * g + k + 1) ? QLatin1Char('Y') : QLatin1Char('.');
            if (g < 15)
                line += csv ? QLatin1Char(',') : QLatin1Char(' ');
        }
        out << line;
    }
    return out;
}

bool exportFloorAccess(const QString& path, const FloorMaskTable& table, int rows)
{
    const QStringList lines = exportLines(table, rows, isCsvName(path));
    QByteArray bytes;
    bytes.reserve(lines.size() * 82);
    for (const QString& l : lines)
        bytes += l.toLatin1() + "\r\n";  // only ASCII: the same bytes in every ANSI code page
    return writeAll(path, asBytes(bytes));
}

// "0012,Y...,.Y.." gives user 12 and floors 0x21, that is bits 0 and 5 for floors 1 and 6. `user`
// is set only on success.
bool parseLine(const QString& line, int& user, uint64_t& floors)
{
    int i = 0;
    while (i < line.size() && (line[i] == QLatin1Char(' ') || line[i] == QLatin1Char('\t')))
        ++i;
    int digits = 0;
    long value = 0;
    // Five digits at most keep the value below 100,000, so it cannot overflow. isDigit also takes
    // digits of other scripts, for which subtracting '0' would be wrong, hence the limit to ASCII.
    while (i < line.size() && digits < 5 && line[i].isDigit() && line[i].unicode() < 128) {
        value = value * 10 + (line[i].unicode() - '0');
        ++i;
        ++digits;
    }
    if (digits == 0 || value >= FloorMaskTable::kUsers)
        return false;
    // Skips whatever stands between address and marks, so the colon and the comma form both parse.
    while (i < line.size() && line[i] != QLatin1Char('Y') && line[i] != QLatin1Char('.'))
        ++i;
    if (i >= line.size())
        return false;
    floors = 0;
    // A line that ends early leaves the remaining floors off. Separators are skipped by position,
    // whatever character stands there.
    for (int f = 0; f < FloorMaskTable::kFloors && i < line.size(); ++f) {
        if (line[i] == QLatin1Char('Y'))
            floors |= uint64_t(1) << f;
        ++i;
        if (f % 4 == 3)
            ++i;  // the separator after every fourth floor
    }
    user = int(value);
    return true;
}

// Lines that do not parse are passed over. Each parsed line replaces the user's whole record, so
// the later of two lines for one user wins, and users without a line end up with no floors.
void importLines(const QStringList& lines, FloorMaskTable& table)
{
    table.clear();
    for (int i = 1; i < lines.size(); ++i) {
        if (lines[i].isEmpty())
            break;
        int user = 0;
        uint64_t floors = 0;
        if (!parseLine(lines[i], user, floors))
            continue;
        // parseLine has already bounded the address, so the record exists. The low byte goes
        // first, which puts floors 1-8 in byte 0 as the table expects.
        uint8_t* r = table.record(user);
        for (int j = 0; j < FloorMaskTable::kRecordSize; ++j)
            r[j] = uint8_t(floors >> (8 * j));
    }
}

// The table is cleared only after the file has opened, so a failed open leaves the old rights in
// place.
bool importFloorAccess(const QString& path, FloorMaskTable& table)
{
    CStdioFileEx f;
    if (!f.Open(path, CStdioFileEx::modeRead | CStdioFileEx::typeText))
        return false;
    QStringList lines;
    QString line;
    while (f.ReadString(line))
        lines << line;
    f.Close();
    importLines(lines, table);
    return true;
}

}  // namespace floorfiles
