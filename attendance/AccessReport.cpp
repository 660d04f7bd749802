/*
 * Turns a day's fixed-size event records into a per-user table, then prints that table against the
 * user directory. addDayFile reads blocks and passes each whole record to add, which filters it
 * and overwrites the user's entry, so the last record in file order wins, not the one with the
 * latest time. accessReportText only reads the finished tally, so the day file has to be added
 * first. dateOfDayFileName stands apart and touches no tally.
 */
#include "attendance/AccessReport.h"

#include "core/EventRecord.h"

#include "platform/Bytes.h"
#include "platform/StoreFile.h"

#include <QDate>

#include <QFile>
#include <QFileInfo>
#include <algorithm>

namespace report {

namespace {

constexpr size_t kRecord = 100;

bool accessCode(uint8_t code)
{
    switch (code) {
    case 10:
    case 11:
    case 18:
    case 19:
    case 23:
    case 28:
    case 39: return true;
    default: return false;
    }
}

}  // namespace

AccessTally::AccessTally() : m_entries(size_t(kUsers)) {}

void AccessTally::add(const uint8_t* r, std::optional<int> limit)
{
    if (r[98] != 1)
        return;
    // Hour and minute become minutes of the day: 8 and 30 give 510. Two bytes reach at most 15555,
    // so a real time can never equal kNoEvent.
    const int time = r[5] * 60 + r[4];
    if (limit && time > *limit)
        return;
    if (!accessCode(r[1]))
        return;
    // The user number is stored high byte first: 1 and 44 give 300. Two bytes can reach 65535, so
    // the check below must come before the table is indexed.
    const int user = r[11] * 256 + r[12];
    if (user >= kUsers)
        return;
    Entry& e = m_entries[size_t(user)];
    ++e.count;
    e.time = uint16_t(time);
    e.area = r[92];
    e.door = r[19];
}

// Adds to whatever is already tallied, so a second file raises the same counts. Both false returns
// come before the first record is counted.
bool AccessTally::addDayFile(const QString& path, std::optional<int> limit)
{
    QFile file;
    if (!platform::storefile::openForReading(file, path))
        return false;
    // A file claiming more records than any day holds (sparse, or damaged) is not walked.
    if (file.size() / qint64(kRecord) > EventRecord::kMaxDayRecords)
        return false;
    // Whole records only, in blocks; a partial record at the end is left out.
    constexpr qint64 kBlock = qint64(kRecord) * 4096;
    QByteArray buffer;
    QByteArray carry;
    for (;;) {
        // A record split between two reads is joined here: 250 bytes in hand give two records, and
        // the last 50 wait in carry.
        buffer = carry + file.read(kBlock);
        if (buffer.size() < qsizetype(kRecord))
            break;
        const qsizetype whole = buffer.size() / qsizetype(kRecord) * qsizetype(kRecord);
        for (qsizetype off = 0; off < whole; off += qsizetype(kRecord))
            add(reinterpret_cast<const uint8_t*>(buffer.constData()) + off, limit);
        carry = buffer.mid(whole);
        if (file.atEnd())
            break;
    }
    return true;
}

QString accessReportText(const AccessTally& tally, const AccessReportOptions& o, UserDirectory& users,
                         DepartmentDirectory* departments, DoorDirectory* doors)
{
    QString out;
    for (int u = o.firstUser; u <= o.lastUser; ++u) {
        const std::optional<UserDirectory::Record> rec = users.LoadUserRecord(u);
        if (!rec)
            continue;
        const uint8_t* r = rec->data();
        if (((r[5] >> 6) & 3) == 0)
            continue;
        // Department numbers have ten bits, the upper two kept in byte 131: a low byte of 5 with
        // upper bits 1 gives 261.
        const int dep1 = r[129] | (((r[131] >> 6) & 3) << 8);
        const int dep2 = r[121] | (((r[131] >> 4) & 3) << 8);
        auto oneOf = [](int v, const std::array<int, 4>& a) { return std::find(a.begin(), a.end(), v) != a.end(); };
        if (o.departmentFilter && !oneOf(dep1, o.departments))
            continue;
        if (o.subDepartmentFilter && !oneOf(dep2, o.subDepartments))
            continue;
        // A number beyond the table gets a default entry, which counts as having no event.
        const AccessTally::Entry& e = u < AccessTally::kUsers ? tally.entry(u) : AccessTally::Entry{};
        const bool had = e.time != AccessTally::kNoEvent;
        if ((o.kind == 0 && had) || (o.kind == 1 && !had) || (o.kind != 0 && o.kind != 1))
            continue;
        const QString name = QString::fromStdU16String(rec::utf16Field(r, 56, 32));
        const QString number = QString::fromStdU16String(rec::utf16Field(r, 16, 20));
        const QString d1 = departments ? departments->departmentName(1, dep1) : QString();
        const QString d2 = departments ? departments->departmentName(2, dep2) : QString();
        // leftJustified pads but does not cut, so a name longer than 15 characters pushes the
        // later columns right.
        QString line = QString::asprintf("%05d:", u) + name.leftJustified(15) + ' ' + number.leftJustified(12) + ' ' +
                       d1.leftJustified(16) + ' ' + d2.leftJustified(16) + ' ';
        if (o.kind == 0) {
            line += QStringLiteral("Negl");
        } else {
            const QString door = doors ? doors->doorName(e.area, e.door) : QString();
            line += QString::asprintf("%02d:%02d:", e.time / 60, e.time % 60) + door.leftJustified(12) +
                    QString::asprintf(" %2u", e.count);
        }
        out += line + QStringLiteral("\r\n");
    }
    return out;
}

bool dateOfDayFileName(const QString& fileName, int& year, int& month, int& day)
{
    const QString base = QFileInfo(fileName).fileName().left(8);
    if (base.size() != 8)
        return false;
    // toInt would also accept a sign or leading spaces, so every character is checked first.
    for (QChar c : base)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    const int y = base.left(4).toInt(), m = base.mid(4, 2).toInt(), d = base.mid(6, 2).toInt();
    if (!QDate(y, m, d).isValid())
        return false;
    // The outputs are set only for a real date; 20230230 leaves them as they were.
    year = y;
    month = m;
    day = d;
    return true;
}

}  // namespace report
