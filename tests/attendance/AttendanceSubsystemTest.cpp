// The attendance subsystem reads its export options at the start-up settings step, through
// the seam, before anything that could use them.
#include "attendance/AttendanceSubsystem.h"

#include "core/CClientApp.h"
#include "core/ui/ClientRunner.h"
#include "tests/core/client/ClientTestSupport.h"

#include "platform/MessageService.h"
#include "platform/Registry.h"

#include <gtest/gtest.h>

using namespace clienttest;

namespace {

// Marks in the trace where the settings step reached the subsystem.
struct Traced : AttendanceSubsystem {
    void loadSettings(CClientApp& app) override
    {
        AttendanceSubsystem::loadSettings(app);
        app.addTrace(QStringLiteral("attendance:settings"));
    }
};

}  // namespace

TEST(AttendanceSubsystem, OptionsAreReadAtTheSettingsStep)
{
    Site site;
    Standin standin("model", demoSite());
    site.configure(standin.port());
    platform::ScriptedMessageService boxes;
    platform::WriteProfileString("Settings", "ATT_WEEKTBL", "1234567");
    platform::WriteProfileInt("Settings", "LUNCHSTART3", 1000);

    auto sub = std::make_unique<Traced>();
    const Traced* attendance = sub.get();
    SubsystemList list;
    list.push_back(std::move(sub));
    ClientRunner runner(std::move(list));
    ASSERT_TRUE(runner.start({"tandreviel", "tandreviel"}));

    const std::vector<QString>& trace = runner.app().trace();
    const auto at = std::find(trace.begin(), trace.end(), QStringLiteral("attendance:settings"));
    ASSERT_NE(at, trace.end());
    ASSERT_NE(at, trace.begin());
    EXPECT_EQ(*(at - 1), "current-folder");
    ASSERT_NE(at + 1, trace.end());
    EXPECT_EQ(*(at + 1), "app-settings");

    EXPECT_EQ(attendance->options().weekTable, "1234567");
    EXPECT_EQ(attendance->options().lunch[2].start, 1000);
    EXPECT_EQ(attendance->options().dutyTexts[AttendanceExportOptions::DutyOn], "1");  // default
    runner.finish();
}
