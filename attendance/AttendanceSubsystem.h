#pragma once
// The attendance subsystem at the client's seam: the export options, read at the start-up
// settings step, and the duty, leave, salary and insurance stores.
#include "attendance/AttendanceExportOptions.h"
#include "attendance/AttendanceStores.h"
#include "core/Subsystem.h"

class AttendanceSubsystem : public Subsystem {
public:
    QString name() const override { return QStringLiteral("attendance"); }
    void provideServices(ServiceTable& services) override;
    void loadSettings(CClientApp&) override { m_options.load(); }
    void initStores(CClientApp& app) override;
    void schema(CClientApp& app, SchemaFillers& f) override;

    const AttendanceExportOptions& options() const { return m_options; }
    AttendanceStores& stores() { return m_stores; }

private:
    AttendanceExportOptions m_options;
    AttendanceStores m_stores;
};
