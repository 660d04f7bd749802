#include "app/Subsystems.h"

#include "access/ui/AccessSubsystem.h"
#include "attendance/exportui/AttendanceExportSubsystem.h"
#include "attendance/reportui/ReportSubsystem.h"
#include "attendance/ui/AttendanceUiSubsystem.h"
#include "monitor/plan/ui/PlansSubsystem.h"
#include "monitor/ui/LiveSubsystem.h"
#include "monitor/ui/MonitorSubsystem.h"
#include "users/ui/UsersSubsystem.h"

namespace app {

// Each subsystem joins here, once, in the order of the start-up steps: users (the users
// file comes first), access rules, event monitor, attendance. Its own folder holds the rest.
SubsystemList subsystems()
{
    SubsystemList list;
    list.push_back(std::make_unique<UsersSubsystem>());
    list.push_back(std::make_unique<AccessSubsystem>());
    list.push_back(std::make_unique<MonitorSubsystem>());
    list.push_back(std::make_unique<LiveSubsystem>());
    list.push_back(std::make_unique<PlansSubsystem>());
    list.push_back(std::make_unique<AttendanceUiSubsystem>());
    list.push_back(std::make_unique<AttendanceExportSubsystem>());
    list.push_back(std::make_unique<ReportSubsystem>());
    return list;
}

}  // namespace app
