#pragma once
// The attendance subsystem at the client's seam: the export options, read at the start-up
// settings step, and the duty, leave, salary and insurance stores.
#include "attendance/AttendanceExportOptions.h"
#include "attendance/AttendanceExportService.h"
#include "attendance/AttendanceOptionsStore.h"
#include "attendance/AttendanceStores.h"
#include "core/Subsystem.h"

class AttendanceSubsystem : public Subsystem {
public:
    QString name() const override { return QStringLiteral("attendance"); }
    void attach(CClientApp& app, const ClientModes& modes) override;
    void provideServices(CClientApp& app, ServiceTable& services) override;
    void loadSettings(CClientApp&) override { m_options.load(); }
    void initStores(CClientApp& app) override;
    void schema(CClientApp& app, SchemaFillers& f) override;
    void workerJobs(CClientApp& app, TransWorker::Hooks& hooks) override;

    // A copy taken under the options' lock.
    AttendanceExportOptions options() const { return m_options.snapshot(); }
    AttendanceOptionsStore& optionsStore() { return m_options; }
    AttendanceStores& stores() { return m_stores; }
    AttendanceExportService& exporter() { return m_export; }

private:
    AttendanceOptionsStore m_options;
    AttendanceStores m_stores;
    AttendanceExportService m_export{m_options, m_stores};
};
