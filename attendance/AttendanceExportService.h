#pragma once
// The attendance exporter as the other writers reach it: the worker's export sink (made on the
// worker's thread, with a database session of its own in SQL mode) and the live list's
// hand-off (made on the user-interface thread, on the application's session). Both read the
// options through the one locked copy.
#include "attendance/AttendanceOptionsStore.h"
#include "attendance/CTimeAttExport.h"

#include "core/contracts/AttendanceTables.h"

#include <memory>

class CClientApp;
class OdbcSession;
class AttendanceStores;

// One writer's exporter behind the worker's sink interface.
class AttendanceExportSink : public WorkerExportSink {
public:
    AttendanceExportSink(std::function<AttendanceExportOptions()> options, AttendanceExportLookups lookups,
                         std::unique_ptr<OdbcSession> session = nullptr);
    ~AttendanceExportSink() override;

    // A new run: users are read again, the day's file is prepared (mode 0 starts it afresh).
    void prepare(int year, int month, int day, int mode) override;
    // The door alone: the area is checked with the whole record when it is exported.
    bool isReaderSelected(uint8_t node, uint8_t reader) override;
    bool isAttendancePunch(uint8_t code) override { return CTimeAttExport::IsAttendancePunch(code); }
    void setZoneLetter(char letter) override { m_export.setZoneLetter(QChar(letter)); }
    void exportEvent(const uint8_t record[EventRecord::kSize], const CMessageSorting::Entry* entry) override;

    CTimeAttExport& exporter() { return m_export; }

private:
    std::unique_ptr<OdbcSession> m_session;  // outlives the look-ups that use it
    std::array<uint8_t, EventRecord::kSize> m_record{};
    CTimeAttExport m_export;
};

class AttendanceExportService : public AttendanceExportFactory {
public:
    AttendanceExportService(AttendanceOptionsStore& options, AttendanceStores& stores)
        : m_options(options), m_stores(stores)
    {}
    void bind(CClientApp& app) { m_app = &app; }

    // Off the user-interface thread in SQL mode the sink connects its own session.
    std::unique_ptr<WorkerExportSink> makeSink() override;
    // The look-ups of the calling thread over the session given (null: files, or the app's).
    AttendanceExportLookups lookups(OdbcSession* session);
    std::function<AttendanceExportOptions()> optionsSource()
    {
        return [o = &m_options] { return o->snapshot(); };
    }

private:
    AttendanceOptionsStore& m_options;
    AttendanceStores& m_stores;
    CClientApp* m_app = nullptr;
};
