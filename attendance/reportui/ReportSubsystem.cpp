#include "attendance/reportui/ReportSubsystem.h"

#include "attendance/reportui/CDlgTitle.h"

#include "core/CommandTable.h"
#include "core/ServiceTable.h"

struct ReportSubsystem::Services {};

ReportSubsystem::ReportSubsystem() : m_services(std::make_unique<Services>()) {}
ReportSubsystem::~ReportSubsystem() = default;

void ReportSubsystem::provideServices(ServiceTable&) {}

void ReportSubsystem::windows(std::vector<WindowEntry>& list)
{
    list.push_back({cmd::ReportTitle, WindowEntry::Dialog, 0,
                    [](CClientApp&, QWidget* frame) -> QWidget* { return new CDlgTitle(frame); }});
}
