/*
 * Reads a day's event file once and lists when each user of a range passed the watched doors, as
 * rows with an enter and an exit time. Records are filtered by event code, user and door and
 * gathered per user; each user's list is then sorted by time and paired. The door tables are built
 * before the read so that a record costs one look-up. User and department details are fetched only
 * for users who have at least one passage.
 */
#include "monitor/UserStatus.h"

#include "users/UserRecord.h"

#include "core/EventRecord.h"
#include "core/SettingsKeys.h"

#include "platform/StoreFile.h"

#include <QFile>

#include <algorithm>
#include <cerrno>

namespace {

// Applied while reading, before the sort, so a user over the limit keeps the passages that come
// first in the file.
constexpr size_t kPassagesPerUser = 2000;  // the passage table of one user

struct Passage {
    // reader is filled from the event's door(), the number the door tables are indexed by, and
    // detail from its reader().
    uint8_t hour, minute, reader, detail;
};

bool passageCode(uint8_t c) { return c == 10 || c == 11 || c == 18 || c == 19 || c == 23 || c == 28 || c == 39; }

}  // namespace

UserStatusDoors UserStatusDoors::fromSettings(bool huge)
{
    UserStatusDoors d;
    for (size_t i = 0; i < 20; ++i) {
        d.enter[i] = settings::kLeftDoorMonitor[i].get();
        d.exit[i] = settings::kRightDoorMonitor[i].get();
    }
    d.hugeDoorGroupMode = huge;
    return d;
}

std::vector<QStringList> BuildUserStatusRows(const QString& dayFile, int first, int last, const UserStatusDoors& doors,
                                             const UserStatusSources& src, qint64* fileLength)
{
    std::vector<QStringList> rows;
    // Set to 0 first, so the early returns for an unreadable or oversized file report no length.
    if (fileLength)
        *fileLength = 0;
    QFile f;
    if (!platform::storefile::openForReading(f, dayFile)) {
        if (platform::storefile::refused(errno))
            platform::storefile::tellNotOpened(dayFile, errno);
        return rows;
    }
    // More whole records than a day may hold means the file is not read at all.
    if (f.size() / qint64(EventRecord::kSize) > EventRecord::kMaxDayRecords) {
        platform::storefile::tellNotOpened(dayFile, EOVERFLOW);
        return rows;
    }
    if (fileLength)
        *fileLength = f.size();
    // A negative start is clipped to user 0. An empty range returns here with the file length
    // already reported.
    first = std::max(first, 0);
    if (last < first)
        return rows;
    std::vector<std::vector<Passage>> byUser(size_t(last - first + 1));
    // Which readers count, by area (huge mode) or for every area: one look-up per record.
    std::vector<std::array<bool, 256>> watched(doors.hugeDoorGroupMode ? 256 : 1, std::array<bool, 256>{});
    // Decides the column of a passage by the low byte alone. A reader found in both lists counts
    // as enter, because exit is simply what is not in this table.
    std::array<bool, 256> enterReader{};
    for (const auto* list : {&doors.enter, &doors.exit})
        for (int v : *list) {
            // Negative slots are empty, while 0 is a real door. In huge mode 517 is 2 * 256 + 5,
            // reader 5 of area 2; otherwise the high byte is ignored and row 0 serves every area.
            if (v < 0)
                continue;
            // The stored value's high byte is the area the record names.
            watched[doors.hugeDoorGroupMode ? size_t((v >> 8) & 0xFF) : 0][size_t(v & 0xFF)] = true;
        }
    for (int v : doors.enter)
        if (v >= 0)
            enterReader[size_t(v & 0xFF)] = true;
    auto monitored = [&](const EventRecord& e) { return watched[doors.hugeDoorGroupMode ? e.area() : 0][e.door()]; };
    // The whole day in one pass: whole records only.
    constexpr qint64 kChunk = 10000;
    const qint64 count = f.size() / qint64(EventRecord::kSize);
    std::vector<uint8_t> buf(size_t(std::min(kChunk, count)) * EventRecord::kSize);
    // 25,000 records are read as 10,000, 10,000 and 5,000. A short read ends the loop and the rows
    // are built from the chunks read so far.
    for (qint64 n = 0; n < count;) {
        const qint64 want = std::min(kChunk, count - n);
        if (f.read(reinterpret_cast<char*>(buf.data()), want * qint64(EventRecord::kSize)) !=
            want * qint64(EventRecord::kSize))
            break;
        for (qint64 i = 0; i < want; ++i) {
            const EventRecord e(buf.data() + size_t(i) * EventRecord::kSize);
            if (!passageCode(e.code()))
                continue;
            const int user = e.userAddress();
            if (user < first || user > last)
                continue;
            std::vector<Passage>& list = byUser[size_t(user - first)];
            if (list.size() < kPassagesPerUser && monitored(e))
                list.push_back({e.hour(), e.minute(), e.door(), e.reader()});
        }
        n += want;
    }
    auto isEnter = [&](uint8_t reader) { return enterReader[reader]; };
    // The times of a day, each made once when first needed and shared by the rows.
    std::vector<QString> times(24 * 60);
    auto timeText = [&](const Passage& p) {
        const int m = p.hour * 60 + p.minute;
        // Odd times bypass the cache: hour 1 with minute 75 gives 135, the slot of 02:15, and
        // would show or store the wrong text.
        if (m < 0 || m >= 24 * 60 || p.minute >= 60)
            return QString::asprintf("%02d:%02d", p.hour, p.minute);
        QString& t = times[size_t(m)];
        if (t.isNull())
            t = QString::asprintf("%02d:%02d", p.hour, p.minute);
        return t;
    };
    for (size_t u = 0; u < byUser.size(); ++u) {
        std::vector<Passage>& list = byUser[u];
        if (list.empty())
            continue;
        // The pairing below needs time order. The stable sort keeps passages of the same minute in
        // file order, so an enter and exit within one minute are not swapped.
        std::stable_sort(list.begin(), list.end(), [](const Passage& a, const Passage& b) {
            return a.hour * 60 + a.minute < b.hour * 60 + b.minute;
        });
        const int user = first + int(u);
        UserRecord rec;
        if (src.users)
            if (auto r = src.users->LoadUserRecord(user))
                rec = UserRecord(*r);
        // The two halves make one number in the single-number form: 2 and 5 give 2 * 65536 + 5 =
        // 131077.
        const uint16_t high = rec.siteCode(), low = rec.cardCode();
        const int dep = rec.department1();
        QStringList head;
        head << (src.abaNum ? QString::asprintf("%05d (%10u)", user, unsigned(high) * 65536u + low)
                            : QString::asprintf("%05d (%05d:%05d)", user, high, low))
             << rec.name() << rec.employeeNo()
             << (src.departments && dep < DepartmentDirectory::kCount ? src.departments->departmentName(1, dep)
                                                                      : QString())
             << QString() << QString();
        QStringList row = head;
        // A row is closed after an exit, or after an enter followed by another enter. Enter 08:00,
        // exit 12:00, exit 13:00, enter 14:00, enter 15:00 give four rows: 08:00 with 12:00, 13:00
        // alone, 14:00 alone and 15:00 alone.
        for (size_t i = 0; i < list.size(); ++i) {
            const Passage& p = list[i];
            const bool enter = isEnter(p.reader);
            row[enter ? 4 : 5] = timeText(p);
            const bool more = i + 1 < list.size();
            if (more && (!enter || isEnter(list[i + 1].reader))) {
                rows.push_back(row);
                // The user is named once: following rows carry only their times.
                row = QStringList{QString(), QString(), QString(), QString(), QString(), QString()};
            }
        }
        // The loop never pushes the row of the last passage, so it is added here, whether complete
        // or half filled.
        rows.push_back(row);
    }
    return rows;
}
