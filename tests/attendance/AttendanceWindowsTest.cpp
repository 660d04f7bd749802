// The attendance windows in a whole client against the stand-in: the Attendance command picks
// the weekly or monthly editor by the duty-table type and brings an open one to the top, each
// modeless window closes through the frame's message, and the live list's guest calls reach
// the open guest window.
#include "core/contracts/AttendanceServices.h"
#include "attendance/ui/AttendanceUiSubsystem.h"
#include "attendance/ui/CDlgGuest.h"
#include "attendance/ui/CDlgMonthDuty.h"
#include "attendance/ui/CDlgSalary.h"
#include "attendance/ui/CWorkTime.h"

#include "core/CClientApp.h"
#include "core/CommandTable.h"
#include "core/ui/CMainFrame.h"
#include "core/ui/ClientRunner.h"
#include "tests/common/ClientTestSupport.h"

#include "platform/MessageService.h"
#include "platform/Registry.h"

#include <QTreeWidget>

#include <gtest/gtest.h>

using namespace clienttest;

namespace {

void settle()
{
    QApplication::processEvents();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

}  // namespace

TEST(AttendanceWindows, CommandsOpenAndCloseTheirWindows)
{
    Site site;
    Standin standin("model", demoSite());
    site.configure(standin.port());
    platform::ScriptedMessageService boxes;
    SubsystemList list;
    list.push_back(std::make_unique<AttendanceUiSubsystem>());
    ClientRunner runner(std::move(list));
    ASSERT_TRUE(runner.start({"tandreviel", "tandreviel"}));
    CMainFrame* frame = runner.frame();
    ASSERT_NE(frame, nullptr);

    platform::WriteProfileInt("Settings", "DutyType", 0);
    frame->runCommand(cmd::Attendance);
    auto* weekly = qobject_cast<CWorkTime*>(frame->editor(cmd::Attendance));
    ASSERT_NE(weekly, nullptr);
    EXPECT_EQ(weekly->windowTitle(), "Attendance Edit");
    frame->runCommand(cmd::Attendance);  // the open one comes to the top
    EXPECT_EQ(frame->editor(cmd::Attendance), weekly);
    weekly->reject();  // Exit: the frame is told and destroys it
    settle();
    EXPECT_EQ(frame->editor(cmd::Attendance), nullptr);

    platform::WriteProfileInt("Settings", "DutyType", 1);
    frame->runCommand(cmd::Attendance);
    auto* monthly = qobject_cast<CDlgMonthDuty*>(frame->editor(cmd::Attendance));
    ASSERT_NE(monthly, nullptr);
    monthly->reject();
    settle();
    EXPECT_EQ(frame->editor(cmd::Attendance), nullptr);
    platform::WriteProfileInt("Settings", "DutyType", 2);
    frame->runCommand(cmd::Attendance);
    EXPECT_EQ(frame->editor(cmd::Attendance), nullptr);

    frame->runCommand(cmd::SalaryEdit);
    auto* salary = qobject_cast<CDlgSalary*>(frame->editor(cmd::SalaryEdit));
    ASSERT_NE(salary, nullptr);
    EXPECT_EQ(salary->windowTitle(), "Salary Table");
    salary->reject();
    settle();
    EXPECT_EQ(frame->editor(cmd::SalaryEdit), nullptr);

    GuestTracker* tracker = runner.app().services().get<GuestTracker>();
    ASSERT_NE(tracker, nullptr);
    frame->runCommand(cmd::GuestStatus);
    auto* guests = qobject_cast<CDlgGuest*>(frame->editor(cmd::GuestStatus));
    ASSERT_NE(guests, nullptr);
    EXPECT_EQ(guests->windowTitle(), "Inside Area Guest");
    tracker->MarkGuestEnter(17);
    ASSERT_EQ(guests->list()->topLevelItemCount(), 1);
    EXPECT_EQ(guests->list()->topLevelItem(0)->text(0), "00017");
    guests->reject();
    settle();
    EXPECT_EQ(frame->editor(cmd::GuestStatus), nullptr);
    tracker->MarkGuestExit(17);  // no window: nothing happens
    runner.finish();
}
