#include "attendance/ui/AttendanceUiSubsystem.h"

#include "attendance/ui/CDlgMonthDuty.h"
#include "attendance/ui/CWorkTime.h"

#include "core/CClientApp.h"
#include "core/CommandTable.h"
#include "core/SettingsKeys.h"
#include "core/ui/CMainFrame.h"

struct AttendanceUiSubsystem::Services {
    CClientApp* app = nullptr;
    CClientApp& theApp() { return app ? *app : *CClientApp::instance(); }
};

AttendanceUiSubsystem::AttendanceUiSubsystem() : m_services(std::make_unique<Services>()) {}
AttendanceUiSubsystem::~AttendanceUiSubsystem() = default;

void AttendanceUiSubsystem::provideServices(ServiceTable& services)
{
    AttendanceSubsystem::provideServices(services);
}

void AttendanceUiSubsystem::loadData(CClientApp& app)
{
    AttendanceSubsystem::loadData(app);
    m_services->app = &app;
}

void AttendanceUiSubsystem::windows(std::vector<WindowEntry>& entries)
{
    AttendanceStores* stores = &this->stores();
    // One command, two editors: the duty-table type chosen in the settings picks which.
    entries.push_back({cmd::Attendance, WindowEntry::Editor, MsgDutyEditorClosed,
                       [stores](CClientApp& app, QWidget* frame) -> QWidget* {
                           stores->bind(app);
                           switch (settings::kDutyType.get()) {
                           case 0: return new CWorkTime(app, *stores, frame);
                           case 1: return new CDlgMonthDuty(app, *stores, frame);
                           default: return nullptr;
                           }
                       }});
}
