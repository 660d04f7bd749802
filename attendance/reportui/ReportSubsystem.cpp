#include "attendance/reportui/ReportSubsystem.h"

#include "attendance/reportui/CDlgTitle.h"
#include "attendance/reportui/DlgUserEvent.h"

#include "monitor/ui/ListDialogs.h"

#include "core/CClientApp.h"
#include "core/CommandTable.h"
#include "core/ServiceTable.h"

struct ReportSubsystem::Services : AccessReportDialog {
    void run(QWidget* parent) override
    {
        DlgUserEvent dlg(DlgUserEvent::Sources::fromApp(*CClientApp::instance()), parent);
        dlg.exec();
    }
};

ReportSubsystem::ReportSubsystem() : m_services(std::make_unique<Services>()) {}
ReportSubsystem::~ReportSubsystem() = default;

void ReportSubsystem::provideServices(ServiceTable& services)
{
    services.provide<AccessReportDialog>(m_services.get());
}

void ReportSubsystem::windows(std::vector<WindowEntry>& list)
{
    list.push_back({cmd::ReportTitle, WindowEntry::Dialog, 0,
                    [](CClientApp&, QWidget* frame) -> QWidget* { return new CDlgTitle(frame); }});
}
