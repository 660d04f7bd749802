/*
 * Adds the editors and windows to the attendance subsystem and lets other code reach them through
 * service contracts. A single Services object implements all the contracts and takes the stores
 * from its owner. The insurance, duty record and parking calls open a modal dialog and wait for
 * it, while the guest and salary calls only look for a window that is already open. attach() has
 * to come before calls that need the application, and windows() supplies the entries from which
 * the windows are made.
 */
#include "attendance/ui/AttendanceUiSubsystem.h"

#include "attendance/ui/CDlgGuest.h"
#include "attendance/ui/CDlgInsuranceRate.h"
#include "attendance/ui/CDlgMonthDuty.h"
#include "attendance/ui/CDlgSalary.h"
#include "attendance/ui/CDlg_CarStay.h"
#include "attendance/ui/CEditOnduty.h"
#include "attendance/ui/CWorkTime.h"

#include "core/CClientApp.h"
#include "core/CommandTable.h"
#include "core/SettingsKeys.h"
#include "core/contracts/AttendanceServices.h"
#include "core/contracts/InsuranceRateEditor.h"
#include "core/ui/CMainFrame.h"

struct AttendanceUiSubsystem::Services : InsuranceRateEditor,
                                         DutyRecordEditor,
                                         GuestTracker,
                                         ParkingAlert,
                                         SalaryCompanion {
    AttendanceUiSubsystem& owner;
    CClientApp* app = nullptr;
    // The owner is still being constructed when this runs, so the constructor only keeps the
    // reference.
    explicit Services(AttendanceUiSubsystem& o) : owner(o) {}
    // Dereferences app without a check, so it may be called only after attach().
    CClientApp& theApp() { return *app; }
    AttendanceStores& stores() { return owner.stores(); }

    void OnInsuranceRate(QWidget* parent) override
    {
        CDlgInsuranceRate dlg(stores(), parent);
        dlg.exec();
    }

    // The live event list's guest entries and exits go to the open guest window, if any.
    CDlgGuest* guestWindow() { return theApp().windows().find<CDlgGuest>(cmd::windowRole(cmd::GuestStatus)); }
    void MarkGuestEnter(int guest) override
    {
        if (CDlgGuest* w = guestWindow())
            w->MarkGuestEnter(guest);
    }
    void MarkGuestExit(int guest) override
    {
        if (CDlgGuest* w = guestWindow())
            w->MarkGuestExit(guest);
    }

    // The open salary window follows the user editor.
    CDlgSalary* salaryWindow() { return theApp().windows().find<CDlgSalary>(cmd::windowRole(cmd::SalaryEdit)); }
    void showUser(int user) override
    {
        if (CDlgSalary* w = salaryWindow())
            w->showUser(user);
    }
    bool storeShown() override
    {
        CDlgSalary* w = salaryWindow();
        // With no salary window open there is nothing to store, and that counts as success. With
        // one open, a result of 0 from the save gives false.
        return !w || w->SaveSalaryFromControls() != 0;
    }

    // The over-stay event's alert: the window serves the event's area.
    bool showOverStay(QWidget* parent, const OverStayAlert& alert) override
    {
        CDlg_CarStay dlg(theApp(), parent);
        // The event's values are set between construction and exec(), so the dialog's constructor
        // cannot use them. The menu entry for the same dialog in windows() leaves these members
        // alone.
        dlg.alertMode = 1;
        dlg.entryGate = alert.entryGate;
        dlg.area = alert.area;
        dlg.node = alert.node;
        dlg.gate = alert.gate;
        dlg.stayMinutes = alert.minutes;
        return dlg.exec() == QDialog::Accepted;
    }

    // The daily report's double-click: OK or AUTO give the edited record; AUTO asks for it to
    // be recomputed from the duty tables.
    bool edit(QWidget* parent, int index, std::array<uint8_t, 48>& record, bool& recompute) override
    {
        CEditOnduty dlg(theApp(), stores(), index, record, parent);
        if (dlg.exec() != QDialog::Accepted)
            return false;
        // Reached only when the dialog was accepted; after a cancel the caller's record and
        // recompute flag are as they were.
        record = dlg.record();
        recompute = dlg.autoFlag() == 1;
        return true;
    }
};

AttendanceUiSubsystem::AttendanceUiSubsystem() : m_services(std::make_unique<Services>(*this)) {}
AttendanceUiSubsystem::~AttendanceUiSubsystem() = default;

void AttendanceUiSubsystem::attach(CClientApp& app, const ClientModes& modes)
{
    // This override replaces the base version, so the base must be called explicitly or its own
    // attaching would be skipped. The same holds for provideServices().
    AttendanceSubsystem::attach(app, modes);
    m_services->app = &app;
}

void AttendanceUiSubsystem::provideServices(CClientApp& app, ServiceTable& services)
{
    AttendanceSubsystem::provideServices(app, services);
    // The same object is registered once per contract, because callers ask the table by contract
    // type. A contract added to Services needs its own line here.
    services.provide<InsuranceRateEditor>(m_services.get());
    services.provide<DutyRecordEditor>(m_services.get());
    services.provide<GuestTracker>(m_services.get());
    services.provide<ParkingAlert>(m_services.get());
    services.provide<SalaryCompanion>(m_services.get());
}

void AttendanceUiSubsystem::windows(CClientApp&, std::vector<WindowEntry>& entries)
{
    // The lambdas below outlive this call inside the entries, so they copy this pointer rather
    // than refer to the local variable. The stores must exist for as long as the entries are used.
    AttendanceStores* stores = &this->stores();
    // One command, two editors: the duty-table type chosen in the settings picks which.
    // It opens only for the weekly and the monthly duty table.
    entries.push_back({.command = cmd::Attendance,
                       .make = [stores](CClientApp& app, QWidget* frame) -> QWidget* {
                           // The setting is read when the window is made, not when the entry is
                           // registered, so a changed type applies at the next opening. Type 0
                           // gives CWorkTime, 1 gives CDlgMonthDuty, and another value such as 2
                           // gives no window.
                           switch (settings::kDutyType.get()) {
                           case 0: return new CWorkTime(app, *stores, frame);
                           case 1: return new CDlgMonthDuty(app, *stores, frame);
                           default: return nullptr;
                           }
                       },
                       .title = 10292,
                       .menu = MenuSlot::EditStores,
                       .menuRank = 60,
                       .available =
                           [] {
                               // Accepts the same values as the switch in make; a further editor
                               // type has to be added in both places.
                               const int dutyType = settings::kDutyType.get();
                               return dutyType == 0 || dutyType == 1;
                           },
                       .closeOrder = 4,
                       .refreshesDocumentsOnClose = true});
    entries.push_back(
        {.command = cmd::SalaryEdit,
         .make = [stores](CClientApp& app, QWidget* frame) -> QWidget* { return new CDlgSalary(app, *stores, frame); },
         .title = 10299,
         .menu = MenuSlot::EditStores,
         .menuRank = 80,
         .closeOrder = 7});
    // guestWindow() searches by the role of this same command, so the two must keep using one
    // command for guest events to reach the window.
    entries.push_back({.command = cmd::GuestStatus,
                       .make = [](CClientApp& app, QWidget* frame) -> QWidget* { return new CDlgGuest(app, frame); },
                       .title = 10363,
                       .menu = MenuSlot::MonitorWindows,
                       .menuRank = 20});
    entries.push_back({.command = cmd::ParkingHour,
                       .kind = WindowEntry::Dialog,
                       .make = [](CClientApp& app, QWidget* frame) -> QWidget* { return new CDlg_CarStay(app, frame); },
                       .menu = MenuSlot::ReportWindows,
                       .menuRank = 20});
}

// These accessors return the object that provideServices() registers, each as a different
// contract. The references are valid only while the subsystem exists.
DutyRecordEditor& AttendanceUiSubsystem::dutyRecordEditor() { return *m_services; }
GuestTracker& AttendanceUiSubsystem::guestTracker() { return *m_services; }
ParkingAlert& AttendanceUiSubsystem::parkingAlert() { return *m_services; }
