/*
 * Ties the attendance stores, options and exporter to the client's start-up hooks. attach binds
 * the app first, since the stores work on its settings; the later hooks hand out pointers to this
 * object's members, so it must outlive the services, the worker's hook and the schema fillers.
 */
#include "attendance/AttendanceSubsystem.h"

#include "core/CClientApp.h"
#include "core/DatabaseSchema.h"
#include "core/ServiceTable.h"

void AttendanceSubsystem::attach(CClientApp& app, const ClientModes&)
{
    m_stores.bind(app);
    m_export.bind(app);
}

void AttendanceSubsystem::provideServices(CClientApp&, ServiceTable& services)
{
    services.provide<DutyNameStore>(&m_stores);
    services.provide<LeaveStore>(&m_stores);
    services.provide<AttendanceTables>(&m_stores);
    services.provide<AttendanceOptionsStore>(&m_options);
    services.provide<AttendanceExportFactory>(&m_export);
}

void AttendanceSubsystem::workerJobs(CClientApp&, TransWorker::Hooks& hooks)
{
    // Called on the worker's thread: the sink connects a session of its own in SQL mode.
    AttendanceExportService* e = &m_export;
    hooks.makeSink = [e] { return e->makeSink(); };
}

void AttendanceSubsystem::initStores(CClientApp& app)
{
    m_stores.initStores();
    app.addTrace(QStringLiteral("attendance:stores"));
}

void AttendanceSubsystem::schema(CClientApp&, SchemaFillers& f)
{
    AttendanceStores* s = &m_stores;
    // duty() and payroll() run inside the fillers, so each store is made when its table is filled,
    // not when the filler is registered.
    f.fill(QStringLiteral("Tbl_DutyName"), [s] { s->duty().InitDutyTables(); });
    f.fill(QStringLiteral("Tbl_InsuranceRate"), [s] { s->payroll().InitInsuranceRates(); });
    f.fill(QStringLiteral("Tbl_Salary"), [s] { s->payroll().InitSalaryFile(); });
}
