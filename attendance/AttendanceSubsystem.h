#pragma once
// The attendance subsystem at the client's seam. So far it keeps the attendance export's
// options, read at the start-up settings step.
#include "attendance/AttendanceExportOptions.h"
#include "core/Subsystem.h"

class AttendanceSubsystem : public Subsystem {
public:
    QString name() const override { return QStringLiteral("attendance"); }
    void loadSettings(CClientApp&) override { m_options.load(); }

    const AttendanceExportOptions& options() const { return m_options; }

private:
    AttendanceExportOptions m_options;
};
