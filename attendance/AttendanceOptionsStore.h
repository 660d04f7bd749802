#pragma once
// The application's one copy of the attendance export options. The worker thread, the live
// list and the export command read it while the parameters dialog may replace it on the
// user-interface thread, so every read takes a whole copy under the lock and every change
// replaces the whole record under it: a writer never sees half of an old set and half of a
// new one.
#include "attendance/AttendanceExportOptions.h"

#include <mutex>

class AttendanceOptionsStore {
public:
    // Reads every value from section Settings (start-up).
    void load()
    {
        AttendanceExportOptions o;
        o.load();
        replace(o);
    }
    AttendanceExportOptions snapshot() const
    {
        std::lock_guard l(m_mutex);
        return m_options;
    }
    void replace(const AttendanceExportOptions& o)
    {
        std::lock_guard l(m_mutex);
        m_options = o;
    }

private:
    mutable std::mutex m_mutex;
    AttendanceExportOptions m_options;
};
