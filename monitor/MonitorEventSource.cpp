/*
 * Hands out the event records of one day, one per call, through a reader that is rebuilt for each
 * day. The constructor opens today's reader, so next() can be called at once. A time range or
 * position belongs to the current reader, so set it after setDay, not before.
 */
#include "monitor/MonitorEventSource.h"

#include "platform/Clock.h"

#include <cstring>

MonitorEventSource::MonitorEventSource(const QString& serverFolder, const OdbcSession* sql)
{
    m_store.serverFolder = serverFolder;
    if (sql) {
        m_session = std::make_unique<OdbcSession>();
        m_session->SetDataSourceName(sql->GetDataSourceName());
        m_session->SetDatabaseName(sql->GetDatabaseName());
        m_user = sql->GetUserName();
        m_password = sql->GetPassword();
        m_session->Connect(m_user, m_password);
        // The store must be complete before setDay below builds a reader from it.
        m_store.sql = m_session.get();
    }
    const platform::LocalTime t = platform::Clock::current().now();
    setDay(t.year, t.month, t.day);
}

void MonitorEventSource::setDay(int year, int month, int day)
{
    // Made while the database was away: connected at a later pass (then on its own).
    if (m_session && !m_session->IsConnected() && m_session->GetUserName().isEmpty())
        m_session->Connect(m_user, m_password);
    // The new reader covers 00:00 to 23:59 of the one day.
    m_reader = std::make_unique<EventLogReader>(m_store, year, month, day, 0, 0, year, month, day, 23, 59);
}

void MonitorEventSource::setTimeRange(int hour, int minute, int second)
{
    m_reader->SetTimeRange(hour, minute, second, 23, 59, 59);
}

void MonitorEventSource::setPosition(uint64_t position) { m_reader->SetPosition(position); }

bool MonitorEventSource::next(uint8_t record[EventRecord::kSize], uint64_t& position)
{
    // At the end of the records, record and position keep their old contents.
    const std::optional<EventRecord::Bytes> got = m_reader->Query();
    if (!got)
        return false;
    std::memcpy(record, got->data(), EventRecord::kSize);
    position = m_reader->GetPosition();
    return true;
}
