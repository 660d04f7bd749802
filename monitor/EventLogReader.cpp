#include "monitor/EventLogReader.h"

#include "core/CClientApp.h"
#include "core/DataFolder.h"
#include "core/OdbcSession.h"

#include "platform/Bytes.h"
#include "platform/Clock.h"

#include <QFile>

#include <cstring>

namespace {

bool validDate(int year, int month, int day)
{
    if (month < 1 || month > 12 || day < 1)
        return false;
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return day <= days[month - 1] + (month == 2 && leap ? 1 : 0);
}

QString stamp(int y, int mo, int d, int h, int mi, int s)
{
    return QString::asprintf("%04d-%02d-%02d %02d:%02d:%02d", y, mo, d, h, mi, s);
}

}  // namespace

EventLogReader::Store EventLogReader::appStore(CClientApp& app)
{
    Store s;
    s.serverFolder = DataFolder::serverFolder();
    s.sql = app.SqlDatabaseMode ? &app.odbc() : nullptr;
    return s;
}

EventLogReader::EventLogReader(uint8_t* record, Store store) : m_record(record), m_store(std::move(store))
{
    const platform::LocalTime t = platform::Clock::current().now();
    SetDateRange(t.year, t.month, t.day, t.year, t.month, t.day);
}

EventLogReader::EventLogReader(uint8_t* record, Store store, int sy, int smo, int sd, int sh, int smi, int ey,
                               int emo, int ed, int eh, int emi)
    : m_record(record), m_store(std::move(store))
{
    SetDateRange(sy, smo, sd, ey, emo, ed);
    SetTimeRange(sh, smi, 0, eh, emi, 59);
}

EventLogReader::~EventLogReader() = default;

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
    if (position != m_position)
        m_rows.clear();
    m_position = position;
}

QString EventLogReader::dayFilePath() const
{
    return DataFolder::join(m_store.serverFolder, DataFolder::dayFileName(m_startYear, m_startMonth, m_startDay));
}

int EventLogReader::Query()
{
    return m_store.sql ? querySql() : ReadFileRecord();
}

int EventLogReader::ReadFileRecord()
{
    QFile f(dayFilePath());
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    const uint64_t offset = m_position * EventRecord::kSize;
    // A record the server has not finished writing waits for the next pass.
    if (offset + EventRecord::kSize > uint64_t(f.size()))
        return 0;
    if (!f.seek(qint64(offset)) || f.read(reinterpret_cast<char*>(m_record), EventRecord::kSize) != qint64(EventRecord::kSize))
        return 0;
    ++m_position;
    return 1;
}

uint8_t EventLogReader::weekdayOf(int year, int month, int day)
{
    if (!validDate(year, month, day))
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
    std::memcpy(record + EventRecord::kCopiedData, record + 21, 10);
    if (row.hasStored) {
        const int* s = row.storedParts;
        uint8_t* t = record + EventRecord::kStoredTime;
        t[0] = uint8_t(s[5]);
        t[1] = uint8_t(s[4]);
        t[2] = uint8_t(s[3]);
        t[3] = weekdayOf(s[0], s[1], s[2]);
        t[4] = uint8_t(s[2]);
        t[5] = uint8_t(s[1]);
        t[6] = uint8_t(s[0] % 100);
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
    OdbcSession& s = *m_store.sql;
    const QString sql =
        QStringLiteral("SELECT `REC_INDEX`, `LOG_LEN`, `LOG_CODE`, `CTL_NODE`, `TM_EVENT`, `LOG_BUFFER`, `TM_REC`, "
                       "`AREA_CODE`, `LOG_IMAGE`, `LOG_TYPE`, `CTL_TYPE` FROM `Eventlog` WHERE `TM_EVENT` >= '%1' "
                       "AND `TM_EVENT` <= '%2' AND `REC_INDEX` > %3 ORDER BY `REC_INDEX` LIMIT %4")
            .arg(stamp(m_startYear, m_startMonth, m_startDay, m_startHour, m_startMinute, m_startSecond),
                 stamp(m_endYear, m_endMonth, m_endDay, m_endHour, m_endMinute, m_endSecond))
            .arg(qulonglong(m_position))
            .arg(kBlockRows);
    if (!validDate(m_startYear, m_startMonth, m_startDay) || !validDate(m_endYear, m_endMonth, m_endDay))
        return false;
    OdbcStatement st = nullptr;
    if (!s.Query(sql, st, kBlockRows)) {
        s.FreeStatement(st);
        return false;
    }
    auto byte = [&](int r, const char* col) {
        uint8_t v = 0;
        s.GetField(r, QString::fromLatin1(col), &v, 1);
        return v;
    };
    auto parts = [&](int r, const char* col, int* out) {
        uint8_t ts[16]{};
        if (s.GetField(r, QString::fromLatin1(col), ts, sizeof ts) <= 0)
            return false;
        out[0] = int16_t(rec::le16(ts, 0));
        for (int i = 1; i < 6; ++i)
            out[i] = rec::le16(ts, size_t(i) * 2);
        return true;
    };
    do {
        for (int r = 0; r < s.GetRowCount(); ++r) {
            Row row;
            uint8_t idx[8]{};
            s.GetField(r, QStringLiteral("REC_INDEX"), idx, sizeof idx);
            row.recIndex = rec::le64(idx, 0);
            row.len = byte(r, "LOG_LEN");
            row.code = byte(r, "LOG_CODE");
            row.node = byte(r, "CTL_NODE");
            parts(r, "TM_EVENT", row.eventParts);
            uint8_t buf[64]{};
            s.GetField(r, QStringLiteral("LOG_BUFFER"), buf, sizeof buf);
            std::memcpy(row.buffer, buf, sizeof row.buffer);
            row.hasStored = parts(r, "TM_REC", row.storedParts);
            uint8_t area[2]{};
            s.GetField(r, QStringLiteral("AREA_CODE"), area, sizeof area);
            row.area = rec::le16(area, 0);
            row.image = byte(r, "LOG_IMAGE");
            row.type = byte(r, "LOG_TYPE");
            row.ctlType = byte(r, "CTL_TYPE");
            m_rows.push_back(row);
        }
    } while (s.FetchNext(st));
    s.FreeStatement(st);
    return !m_rows.empty();
}

int EventLogReader::querySql()
{
    if (m_rows.empty() && !fill())
        return 0;
    const Row row = m_rows.front();
    m_rows.pop_front();
    rebuild(row, m_record);
    m_position = row.recIndex;
    return 1;
}
