#include "monitor/EventLogReader.h"

#include "core/CClientApp.h"
#include "core/DataFolder.h"
#include "core/OdbcSession.h"

#include "platform/Bytes.h"
#include "platform/Calendar.h"
#include "platform/Clock.h"
#include "platform/StoreFile.h"

#include <QFile>
#include <QStringList>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>

namespace {

QString stamp(int y, int mo, int d, int h, int mi, int s)
{
    return QString::asprintf("%04d-%02d-%02d %02d:%02d:%02d", y, mo, d, h, mi, s);
}

// Year, month, day, hour, minute and second of a date-time read as a number (YYYYMMDDhhmmss);
// false for NULL, the parts untouched.
bool dateTimeParts(const std::optional<uint64_t>& number, int* out)
{
    if (!number)
        return false;
    uint64_t v = *number;
    for (int part = 5; part > 0; --part) {
        out[part] = int(v % 100);
        v /= 100;
    }
    out[0] = int(std::min<uint64_t>(v, 999999));
    return true;
}

// The columns of a row, in the order takeRows() reads them. The one-byte columns and the
// record's data come packed in one binary value (a NULL as a zero byte, or as no data) and the
// times as numbers, so that a row reaches us as five bound values with no text to convert.
constexpr int kPackedBytes = 6;  // LOG_LEN, LOG_CODE, CTL_NODE, LOG_IMAGE, LOG_TYPE, CTL_TYPE
constexpr const char* kRowColumns =
    "`REC_INDEX`, CONCAT(IFNULL(`LOG_LEN`, X'00'), IFNULL(`LOG_CODE`, X'00'), IFNULL(`CTL_NODE`, X'00'), "
    "IFNULL(`LOG_IMAGE`, X'00'), IFNULL(`LOG_TYPE`, X'00'), IFNULL(`CTL_TYPE`, X'00'), IFNULL(`LOG_BUFFER`, X'')), "
    "CAST(`TM_EVENT` + 0 AS UNSIGNED), CAST(`TM_REC` + 0 AS UNSIGNED), `AREA_CODE`";
// The column after them that says whether a row fetched by its number lies in the range.
constexpr int kInRangeColumn = 5;

}  // namespace

EventLogReader::Store EventLogReader::appStore(CClientApp& app)
{
    Store s;
    s.serverFolder = DataFolder::serverFolder();
    s.sql = app.modes().SqlDatabaseMode ? &app.odbc() : nullptr;
    return s;
}

EventLogReader::EventLogReader(Store store) : m_store(std::move(store))
{
    const platform::LocalTime t = platform::Clock::current().now();
    SetDateRange(t.year, t.month, t.day, t.year, t.month, t.day);
}

EventLogReader::EventLogReader(Store store, int sy, int smo, int sd, int sh, int smi, int ey, int emo, int ed, int eh,
                               int emi)
    : m_store(std::move(store))
{
    SetDateRange(sy, smo, sd, ey, emo, ed);
    SetTimeRange(sh, smi, 0, eh, emi, 59);
}

EventLogReader::~EventLogReader() { closeDayFile(); }

void EventLogReader::SetDateRange(int sy, int smo, int sd, int ey, int emo, int ed)
{
    m_startYear = sy;
    m_startMonth = uint8_t(smo);
    m_startDay = uint8_t(sd);
    m_endYear = ey;
    m_endMonth = uint8_t(emo);
    m_endDay = uint8_t(ed);
    SetTimeRange(0, 0, 0, 23, 59, 59);
    m_position = 0;
    m_rows.clear();
    m_missing.clear();
    m_atHead = false;
    closeDayFile();  // another day, another file
}

void EventLogReader::SetTimeRange(int sh, int smi, int ss, int eh, int emi, int es)
{
    m_startHour = uint8_t(sh);
    m_startMinute = uint8_t(smi);
    m_startSecond = uint8_t(ss);
    m_endHour = uint8_t(eh);
    m_endMinute = uint8_t(emi);
    m_endSecond = uint8_t(es);
}

void EventLogReader::SetPosition(uint64_t position)
{
    if (position != m_position) {
        m_rows.clear();
        m_ahead.clear();
        m_missing.clear();
    }
    m_position = position;
}

QString EventLogReader::dayFilePath() const
{
    return DataFolder::join(m_store.serverFolder, DataFolder::dayFileName(m_startYear, m_startMonth, m_startDay));
}

std::optional<EventRecord::Bytes> EventLogReader::Query() { return m_store.sql ? querySql() : readFileRecord(); }

void EventLogReader::closeDayFile()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    m_ahead.clear();
}

bool EventLogReader::openDayFile()
{
    const QString path = dayFilePath();
    const QByteArray name = QFile::encodeName(path);
    struct stat now {};
    if (m_fd >= 0) {
        // The same file as the path names now; else the one that replaced it is read.
        if (path == m_openPath && ::stat(name.constData(), &now) == 0 && uint64_t(now.st_dev) == m_device &&
            uint64_t(now.st_ino) == m_inode)
            return true;
        closeDayFile();
    }
    int fd;
    // A link in the server's folder is never followed: it could lead to any file of the operator's.
    do
        fd = platform::storefile::openRegular(path, O_RDONLY);
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return false;
    if (::fstat(fd, &now) != 0) {
        ::close(fd);
        return false;
    }
    m_fd = fd;
    m_openPath = path;
    m_device = uint64_t(now.st_dev);
    m_inode = uint64_t(now.st_ino);
    return true;
}

std::optional<EventRecord::Bytes> EventLogReader::readFileRecord()
{
    constexpr uint64_t kSize = EventRecord::kSize;
    const uint64_t ahead = m_ahead.size() / kSize;
    if (m_position < m_aheadFirst || m_position >= m_aheadFirst + ahead) {
        m_ahead.clear();
        if (!openDayFile())
            return std::nullopt;
        struct stat st {};
        if (::fstat(m_fd, &st) != 0) {
            closeDayFile();
            return std::nullopt;
        }
        const uint64_t offset = m_position * kSize;
        const uint64_t size = uint64_t(st.st_size);
        // A record the server has not finished writing waits for the next pass. A file claiming
        // more records than any day holds (sparse, or damaged) gives none: the list that read it
        // refused it with its name.
        if (offset + kSize > size || size / kSize > uint64_t(EventRecord::kMaxDayRecords)) {
            if (offset > size)
                closeDayFile();  // shorter than what was read: opened afresh next time
            return std::nullopt;
        }
        const uint64_t want = std::min<uint64_t>((size - offset) / kSize, kFileBlockRecords) * kSize;
        m_ahead.resize(size_t(want));
        size_t got = 0;
        while (got < want) {
            const ssize_t n = ::pread(m_fd, m_ahead.data() + got, size_t(want - got), off_t(offset + got));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            got += size_t(n);
        }
        m_ahead.resize(got - got % kSize);
        m_aheadFirst = m_position;
        if (m_ahead.empty()) {
            closeDayFile();  // an error or the file cut short under us
            return std::nullopt;
        }
    }
    EventRecord::Bytes record;
    std::memcpy(record.data(), m_ahead.data() + (m_position - m_aheadFirst) * kSize, kSize);
    ++m_position;
    return record;
}

uint8_t EventLogReader::weekdayOf(int year, int month, int day)
{
    if (!platform::isValidDate(year, month, day))
        return 0xFF;
    const int64_t days = platform::daysFromCivil(year, month, day);  // 1970-01-01 was a Thursday
    return uint8_t(((days % 7 + 7 + 4) % 7) + 1);
}

void EventLogReader::rebuild(const Row& row, uint8_t* record)
{
    std::memset(record, 0, EventRecord::kSize);
    EventRecordWriter w(record);
    w.setLength(row.len);
    w.setSubNode(row.len == 22 ? 0 : 100);
    w.setCode(row.code);
    w.setNode(row.node);
    w.setRecordNode(row.node);
    const int* e = row.eventParts;
    w.setTime(e[0], e[1], e[2], e[3], e[4], e[5], weekdayOf(e[0], e[1], e[2]));
    std::memcpy(record + EventRecord::kData, row.buffer, EventRecord::kDataSize);
    w.copyData();
    if (row.hasStored) {
        const int* s = row.storedParts;
        w.setStoredTime(s[0], s[1], s[2], s[3], s[4], s[5], weekdayOf(s[0], s[1], s[2]));
    }
    w.setArea(uint8_t(row.area & 0xFF));
    w.setImage(row.image);
    w.setRebuiltMark();
    w.setType(row.type);
    w.setControllerType(row.ctlType);
    w.setRecIndex(row.recIndex);
}

bool EventLogReader::fill()
{
    m_failed = false;
    if (!platform::isValidDate(m_startYear, m_startMonth, m_startDay) ||
        !platform::isValidDate(m_endYear, m_endMonth, m_endDay))
        return false;
    SqlStatement st(*m_store.sql,
                    QStringLiteral("SELECT %1 FROM `Eventlog` WHERE `TM_EVENT` >= ? AND `TM_EVENT` <= ? AND "
                                   "`REC_INDEX` > ? ORDER BY `REC_INDEX` LIMIT %2")
                        .arg(QLatin1String(kRowColumns))
                        .arg(m_blockRows));
    st.bindText(stamp(m_startYear, m_startMonth, m_startDay, m_startHour, m_startMinute, m_startSecond))
        .bindText(stamp(m_endYear, m_endMonth, m_endDay, m_endHour, m_endMinute, m_endSecond))
        .bindInt(int64_t(std::min<uint64_t>(m_position, uint64_t(INT64_MAX))));
    if (!st.execute()) {
        m_failed = true;
        return false;
    }
    const size_t before = m_rows.size();
    takeRows(st);
    m_atHead = m_rows.size() - before < size_t(m_blockRows);
    m_failed = !st.error().isEmpty();  // the rows read before the break still count
    return !m_rows.empty();
}

bool EventLogReader::fillLate()
{
    if (m_missing.empty() || !platform::isValidDate(m_startYear, m_startMonth, m_startDay) ||
        !platform::isValidDate(m_endYear, m_endMonth, m_endDay))
        return true;
    const uint64_t now = platform::Clock::current().tickMs();
    // A number nobody committed in time is given up, the oldest first.
    while (!m_missing.empty() && now - m_missing.begin()->second.since >= kLateMs)
        m_missing.erase(m_missing.begin());
    // The numbers due, the youngest first, as runs of consecutive numbers; the rest wait for a
    // later fetch. A run is one condition however long it is: the block of numbers a bulk insert
    // or a rolled-back transaction leaves costs one range of the key, not a number each.
    std::vector<std::pair<uint64_t, uint64_t>> runs;  // first, last; the youngest run first
    for (auto it = m_missing.rbegin(); it != m_missing.rend(); ++it) {
        if (it->second.due > now)
            continue;
        if (!runs.empty() && runs.back().first == it->first + 1)
            runs.back().first = it->first;
        else if (runs.size() == kLateBatch)
            break;
        else
            runs.emplace_back(it->first, it->first);
        // Looked for again after half its age: a row that commits late is found soon after
        // relative to how late it is.
        it->second.due = now + std::min<uint64_t>((now - it->second.since) / 2, kLateRecheckMs);
    }
    if (runs.empty())
        return true;
    std::reverse(runs.begin(), runs.end());
    const QString from = stamp(m_startYear, m_startMonth, m_startDay, m_startHour, m_startMinute, m_startSecond);
    const QString to = stamp(m_endYear, m_endMonth, m_endDay, m_endHour, m_endMinute, m_endSecond);
    const size_t before = m_rows.size();
    bool ok = true;
    for (size_t first = 0; first < runs.size() && ok; first += size_t(kBlockRows)) {
        QStringList numbers, ranges;
        const size_t last = std::min(runs.size(), first + size_t(kBlockRows));
        for (size_t i = first; i < last; ++i) {
            const auto [low, high] = runs[i];
            if (low == high)
                numbers << QString::number(low);
            else
                ranges << QStringLiteral("`REC_INDEX` BETWEEN %1 AND %2").arg(low).arg(high);
        }
        if (!numbers.isEmpty())
            ranges.prepend(QStringLiteral("`REC_INDEX` IN (%1)").arg(numbers.join(u',')));
        // Whether each row lies in the range is asked, not filtered on: a row outside it (another
        // day's, say) is committed and owed no more.
        SqlStatement st(*m_store.sql,
                        QStringLiteral("SELECT %1, (`TM_EVENT` >= ? AND `TM_EVENT` <= ?) FROM `Eventlog` WHERE "
                                       "%2 ORDER BY `REC_INDEX`")
                            .arg(QLatin1String(kRowColumns), ranges.join(QStringLiteral(" OR "))));
        st.bindText(from).bindText(to);
        ok = st.execute();
        if (ok) {
            takeRows(st, kInRangeColumn);
            ok = st.error().isEmpty();  // the rows read before the break still count
        }
    }
    std::sort(m_rows.begin() + std::ptrdiff_t(before), m_rows.end(),
              [](const Row& a, const Row& b) { return a.recIndex < b.recIndex; });
    return ok;
}

void EventLogReader::takeRows(SqlStatement& st, int inRangeColumn)
{
    enum { RecIndex, Packed, EventTime, StoredTime, Area };
    uint8_t packed[kPackedBytes + EventRecord::kDataSize];
    while (st.next()) {
        Row row;
        row.recIndex = st.unsignedInteger(RecIndex).value_or(0);
        if (inRangeColumn >= 0 && st.integer(inRangeColumn).value_or(0) == 0) {
            m_missing.erase(row.recIndex);
            continue;
        }
        std::memset(packed, 0, sizeof packed);
        st.bytesInto(Packed, packed, sizeof packed);
        row.len = packed[0];
        row.code = packed[1];
        row.node = packed[2];
        row.image = packed[3];
        row.type = packed[4];
        row.ctlType = packed[5];
        std::memcpy(row.buffer, packed + kPackedBytes, sizeof row.buffer);
        dateTimeParts(st.unsignedInteger(EventTime), row.eventParts);
        row.hasStored = dateTimeParts(st.unsignedInteger(StoredTime), row.storedParts);
        row.area = uint16_t(st.integer(Area).value_or(0));
        m_rows.push_back(row);
    }
}

void EventLogReader::handedOut(uint64_t recIndex)
{
    m_lastIndex = recIndex;
    if (recIndex <= m_position) {
        m_missing.erase(recIndex);  // a row that committed late
        return;
    }
    // The numbers skipped may belong to rows not committed yet; after a jump only the highest
    // of them fit the guard.
    const uint64_t now = platform::Clock::current().tickMs();
    const uint64_t floor = recIndex > kLateLimit ? recIndex - kLateLimit : 0;
    for (uint64_t n = std::max(m_position, floor) + 1; n < recIndex; ++n)
        m_missing.emplace_hint(m_missing.end(), n, Owed{now, now});
    m_position = recIndex;
    while (m_missing.size() > kLateLimit)
        m_missing.erase(m_missing.begin());
}

bool EventLogReader::forgetOutOfRange()
{
    if (!m_store.sql || m_missing.empty() || !platform::isValidDate(m_startYear, m_startMonth, m_startDay) ||
        !platform::isValidDate(m_endYear, m_endMonth, m_endDay))
        return true;
    std::vector<uint64_t> owed;
    owed.reserve(m_missing.size());
    for (const auto& [n, o] : m_missing)
        owed.push_back(n);
    for (size_t first = 0; first < owed.size(); first += size_t(kBlockRows)) {
        QStringList numbers;
        for (size_t i = first; i < std::min(owed.size(), first + size_t(kBlockRows)); ++i)
            numbers << QString::number(owed[i]);
        SqlStatement st(*m_store.sql, QStringLiteral("SELECT `REC_INDEX` FROM `Eventlog` WHERE `REC_INDEX` IN (%1) AND "
                                                     "NOT (`TM_EVENT` >= ? AND `TM_EVENT` <= ?)")
                                          .arg(numbers.join(u',')));
        st.bindText(stamp(m_startYear, m_startMonth, m_startDay, m_startHour, m_startMinute, m_startSecond))
            .bindText(stamp(m_endYear, m_endMonth, m_endDay, m_endHour, m_endMinute, m_endSecond));
        if (!st.execute())
            return false;
        while (st.next())
            m_missing.erase(st.unsignedInteger(0).value_or(0));
        if (!st.error().isEmpty())
            return false;
    }
    return true;
}

void EventLogReader::ContinueFrom(EventLogReader& other)
{
    // A row of the other's range is one of this reader's too (it reads the same range or a
    // wider one), but a row outside the other's range was passed on purpose.
    other.forgetOutOfRange();
    m_rows.clear();
    m_ahead.clear();
    m_position = other.m_position;
    m_lastIndex = other.m_lastIndex;
    m_missing = other.m_missing;
    m_atHead = other.m_atHead;
}

std::optional<EventRecord::Bytes> EventLogReader::querySql()
{
    if (m_rows.empty()) {
        // Rows committed late first (they have the lower numbers), then the new ones; looked
        // for once the reader has caught up with the table, not between the blocks of a day.
        // The pass that finds nothing has always looked: what is still owed then was not
        // committed yet.
        const bool wasAtHead = m_atHead;
        bool lateRead = !wasAtHead || fillLate();
        fill();
        if (!wasAtHead && m_atHead && m_rows.empty())
            lateRead = fillLate();
        m_failed = m_failed || !lateRead;
        if (m_rows.empty())
            return std::nullopt;
    }
    const Row row = m_rows.front();
    m_rows.pop_front();
    EventRecord::Bytes record;
    rebuild(row, record.data());
    handedOut(row.recIndex);
    return record;
}
