/*
 * Keeps a table of guest records in memory, mirrors it in a file of fixed-size records, and builds
 * the text lines for finished and running visits. GuestStatusFile::open fills the table from the
 * file, or resets both; after that, set changes one record in memory and then at its place in the
 * file. The text functions share no state: the line builders combine the date, span and padding
 * helpers, and appendReportLine puts a finished line on disk. guestName stands apart and reads a
 * name out of the users file by position.
 */
#include "attendance/GuestStatus.h"

#include "attendance/RecordFields.h"

#include "users/UserRecord.h"

#include "platform/StoreFile.h"

#include <QFile>
#include <QFileInfo>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>

namespace attendance::guests {

using namespace attendance::fields;

QByteArray GuestRecord::bytes() const
{
    QByteArray b(kRecordSize, '\0');
    const uint64_t u = std::bit_cast<uint64_t>(entry.value);
    // Shifting puts the lowest byte first whatever the host's byte order: 1.0 has the bits
    // 0x3FF0000000000000, so byte 6 is 0xF0 and byte 7 is 0x3F.
    for (int i = 0; i < 8; ++i)
        b[i] = char(u >> (8 * i));
    put32(b, 8, entry.valid ? 0 : 1);
    put32(b, 12, inside ? 1 : 0);
    std::memcpy(b.data() + 16, spare.data(), spare.size());
    return b;
}

// There is no length check here: the caller must make sure that a whole record lies at the given
// offset, as open does by comparing the file's length first.
GuestRecord GuestRecord::from(const QByteArray& b, qsizetype at)
{
    GuestRecord r;
    uint64_t u = 0;
    for (int i = 0; i < 8; ++i)
        u |= uint64_t(uint8_t(b[at + i])) << (8 * i);
    r.entry.value = std::bit_cast<double>(u);
    // A status other than 0 reads as invalid, and an inside flag other than 1 reads as outside, so
    // writing the record back reduces odd values to 0 or 1.
    r.entry.valid = le32(b, at + 8) == 0;
    r.inside = le32(b, at + 12) == 1;
    std::memcpy(r.spare.data(), b.constData() + at + 16, r.spare.size());
    return r;
}

bool GuestStatusFile::open(const QString& path, const OleDate& now)
{
    m_path = path;
    m_open = false;
    const int64_t size = platform::storefile::size(path).value_or(0);
    if (size == kFileSize) {
        const std::optional<QByteArray> all = platform::storefile::readAll(path);
        // A file of the right length that can't be read is left alone: going on would overwrite
        // its records with reset ones.
        if (!all)
            return false;
        if (all->size() == kFileSize) {
            for (int i = 0; i < kRecords; ++i)
                m_records[size_t(i)] = GuestRecord::from(*all, qsizetype(i) * kRecordSize);
            m_open = true;
            return true;
        }
    } else if (size > 0) {
        // Whatever it held is kept before the records are reset.
        m_keptAside = platform::storefile::keepAside(path, QStringLiteral("bad"));
    }
    for (int i = 0; i < kRecords; ++i) {
        m_records[size_t(i)] = GuestRecord{};
        // The spare record keeps its default entry of 0.0; the guests' records get the current
        // time.
        if (i < kGuests)
            m_records[size_t(i)].entry = now;
    }
    QByteArray all;
    for (const GuestRecord& r : m_records)
        all += r.bytes();
    // A whole new file in place of the old: a stop midway leaves one or the other.
    m_open = platform::storefile::replace(path, all);
    return m_open;
}

bool GuestStatusFile::set(int i, const GuestRecord& r)
{
    if (i < 0 || i >= kRecords)
        return false;
    // Memory is updated even when the file isn't open or the write fails, so false means that only
    // the disk lacks the change. Record 3 goes to byte 72.
    m_records[size_t(i)] = r;
    // The record in place, on the disk on return (a record across a sector through the journal).
    return m_open && platform::storefile::writeAt(m_path, int64_t(i) * kRecordSize, r.bytes());
}

QString reportHeader()
{
    return QStringLiteral("Card   Name                 Enter              Exit               Hours");
}
QString detailHeader() { return QStringLiteral("Card   Name                 Enter              Hours"); }

QString dateTime(const OleDate& d)
{
    int y = -1, mo = -1, da = -1, h = -1, mi = -1, s = -1;
    // A failed conversion resets all the parts, so no half-filled date is printed.
    if (!d.toParts(y, mo, da, h, mi, s))
        y = mo = da = h = mi = s = -1;
    return QString::asprintf("%02d/%02d/%02d %02d:%02d:%02d", y < 0 ? -1 : y % 100, mo, da, h, mi, s);
}

QString clockTime(const OleDate& d)
{
    int y = -1, mo = -1, da = -1, h = -1, mi = -1, s = -1;
    if (!d.toParts(y, mo, da, h, mi, s))
        h = mi = s = -1;
    return QString::asprintf("%02d:%02d:%02d", h, mi, s);
}

int minutesBetween(const OleDate& from, const OleDate& to)
{
    // Days become seconds, are rounded, and only then cut to whole minutes. A stay that computes
    // as 59.9999 seconds rounds to 60 and counts as 1 minute instead of 0.
    const double minutes = std::trunc(std::round((to.value - from.value) * 86400.0) / 60.0);
    // Dates read from a damaged status file can lie apart by more than any stay: no span then.
    if (!std::isfinite(minutes) || std::fabs(minutes) > double(std::numeric_limits<int>::max()))
        return 0;
    return int(minutes);
}

namespace {
// Taking the absolute value keeps a second minus sign out of the minutes: 75 gives "01:15" and -75
// gives "-1:15".
QString span(int minutes) { return QString::asprintf("%02d:%02d", minutes / 60, std::abs(minutes % 60)); }
QString padded(const QString& name) { return name.leftJustified(20, QLatin1Char(' ')); }
}  // namespace

QString reportLine(int guest, const QString& name, const OleDate& entry, const OleDate& exit)
{
    return QString::asprintf("%05d  ", guest) + padded(name) + QLatin1Char(' ') + dateTime(entry) +
           QStringLiteral("  ") + dateTime(exit) + QStringLiteral("  ") + span(minutesBetween(entry, exit));
}

QString detailLine(int guest, const QString& name, const OleDate& entry, const OleDate& now)
{
    return QString::asprintf("%05d  ", guest) + padded(name) + QLatin1Char(' ') + dateTime(entry) +
           QStringLiteral("  ") + span(minutesBetween(entry, now));
}

bool appendReportLine(const QString& path, const QString& line)
{
    QStringList lines;
    if (platform::storefile::size(path).value_or(0) == 0)
        lines << reportHeader();
    lines << line;
    // One addition per exit, at the end of the file.
    return platform::storefile::append(path, ansiLines(lines));
}

QString guestName(const QString& usersFile, int guest)
{
    QFile f;
    if (guest < 0 || !platform::storefile::openForReading(f, usersFile))
        return {};
    if (!f.seek(qint64(guest) * qint64(UserRecord::kSize)))
        return {};
    // A record cut short after its name still names the guest.
    const QByteArray b = f.read(qint64(UserRecord::kSize));
    // The read may stop short of a full record, but the whole name field must be there.
    if (b.size() < qsizetype(UserRecord::Name + UserRecord::NameChars * 2))
        return {};
    // Zero-filled first, so whatever a short read didn't deliver is zero.
    std::array<uint8_t, UserRecord::kSize> bytes{};
    std::memcpy(bytes.data(), b.constData(), size_t(b.size()));
    return UserRecord(bytes).name();
}

}  // namespace attendance::guests
