#pragma once
// The worker's reader: the event-log reader over the day files, or over `Eventlog` through a
// session of the worker's own thread.
#include "monitor/EventLogReader.h"

#include "core/OdbcSession.h"
#include "core/TransWorker.h"

#include <memory>

class MonitorEventSource : public WorkerEventSource {
public:
    // sql: the account of the UI thread's session to connect with (null in File System Mode).
    MonitorEventSource(const QString& serverFolder, const OdbcSession* sql);

    void setDay(int year, int month, int day) override;
    void setTimeRange(int hour, int minute, int second) override;
    void setPosition(uint64_t position) override;
    bool next(uint8_t record[EventRecord::kSize], uint64_t& position) override;
    void freeStatement() override {}
    bool failed() const override { return m_reader && m_reader->failed(); }

private:
    std::unique_ptr<OdbcSession> m_session;
    // The account, kept for a session whose first connect failed (it only keeps an account
    // it connected with).
    QString m_user, m_password;
    EventLogReader::Store m_store;
    std::unique_ptr<EventLogReader> m_reader;
};
