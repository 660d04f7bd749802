#include "attendance/GuestStatus.h"

#include "attendance/RecordFields.h"

#include "users/UserRecord.h"

#include "platform/StoreFile.h"

#include <QFileInfo>

#include <bit>
#include <cmath>
#include <limits>
#include <cstring>

namespace attendance::guests {

using namespace attendance::fields;

QByteArray GuestRecord::bytes() const
{
    QByteArray b(kRecordSize, '\0');
    const uint64_t u = std::bit_cast<uint64_t>(entry.value);
    for (int i = 0; i < 8; ++i)
        b[i] = char(u >> (8 * i));
    put32(b, 8, entry.valid ? 0 : 1);
    put32(b, 12, inside ? 1 : 0);
    std::memcpy(b.data() + 16, spare.data(), spare.size());
    return b;
}

GuestRecord GuestRecord::from(const QByteArray& b, qsizetype at)
{
    GuestRecord r;
    uint64_t u = 0;
    for (int i = 0; i < 8; ++i)
        u |= uint64_t(uint8_t(b[at + i])) << (8 * i);
    r.entry.value = std::bit_cast<double>(u);
    r.entry.valid = le32(b, at + 8) == 0;
    r.inside = le32(b, at + 12) == 1;
    std::memcpy(r.spare.data(), b.constData() + at + 16, r.spare.size());
    return r;
}

bool GuestStatusFile::open(const QString& path, const OleDate& now)
{
    m_file.setFileName(path);
    const qint64 size = QFileInfo::exists(path) ? QFileInfo(path).size() : 0;
    if (size != kFileSize && size > 0) {
        // Whatever it held is kept before the records are reset.
        m_keptAside = platform::storefile::keepAside(path, QStringLiteral("bad"));
    }
    if (!m_file.open(QIODevice::ReadWrite))
        return false;
    if (m_file.size() == kFileSize) {
        const QByteArray all = m_file.readAll();
        if (all.size() == kFileSize) {
            for (int i = 0; i < kRecords; ++i)
                m_records[size_t(i)] = GuestRecord::from(all, qsizetype(i) * kRecordSize);
            return true;
        }
    }
    for (int i = 0; i < kRecords; ++i) {
        m_records[size_t(i)] = GuestRecord{};
        if (i < kGuests)
            m_records[size_t(i)].entry = now;
    }
    QByteArray all;
    for (const GuestRecord& r : m_records)
        all += r.bytes();
    m_file.seek(0);
    const bool ok = m_file.write(all) == all.size() && m_file.resize(kFileSize) && m_file.flush();
    return ok;
}

bool GuestStatusFile::set(int i, const GuestRecord& r)
{
    if (i < 0 || i >= kRecords)
        return false;
    m_records[size_t(i)] = r;
    const QByteArray b = r.bytes();
    return m_file.isOpen() && m_file.seek(qint64(i) * kRecordSize) && m_file.write(b) == b.size() && m_file.flush();
}

QString reportHeader() { return QStringLiteral("Card   Name                 Enter              Exit               Hours"); }
QString detailHeader() { return QStringLiteral("Card   Name                 Enter              Hours"); }

QString dateTime(const OleDate& d)
{
    int y = -1, mo = -1, da = -1, h = -1, mi = -1, s = -1;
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
    const double minutes = std::trunc(std::round((to.value - from.value) * 86400.0) / 60.0);
    // Dates read from a damaged status file can lie apart by more than any stay: no span then.
    if (!std::isfinite(minutes) || std::fabs(minutes) > double(std::numeric_limits<int>::max()))
        return 0;
    return int(minutes);
}

namespace {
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

QString guestName(const QString& usersFile, int guest)
{
    QFile f(usersFile);
    if (guest < 0 || !f.open(QIODevice::ReadOnly))
        return {};
    if (!f.seek(qint64(guest) * qint64(UserRecord::kSize)))
        return {};
    // A record cut short after its name still names the guest.
    const QByteArray b = f.read(qint64(UserRecord::kSize));
    if (b.size() < qsizetype(UserRecord::Name + UserRecord::NameChars * 2))
        return {};
    std::array<uint8_t, UserRecord::kSize> bytes{};
    std::memcpy(bytes.data(), b.constData(), size_t(b.size()));
    return UserRecord(bytes).name();
}

}  // namespace attendance::guests
