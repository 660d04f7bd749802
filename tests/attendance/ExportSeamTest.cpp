// The attendance export in the whole client: the event view's command through its service
// (dialog, then the range under the worker's semaphore), the worker's sink made off the
// user-interface thread, and the reports' holidays from the access rules.
#include "attendance/AttendanceExportCommand.h"

#include "tests/attendance/AttendanceExportFixture.h"
#include "tests/common/ClientTestSupport.h"

#include "app/Subsystems.h"

#include "core/CClientApp.h"
#include "core/contracts/AttendanceTables.h"
#include "core/SettingsKeys.h"
#include "core/contracts/ViewCommandHooks.h"
#include "core/ui/CMainFrame.h"
#include "core/ui/ClientRunner.h"

#include "platform/MessageService.h"

#include <QPushButton>

#include <gtest/gtest.h>

#include <thread>

using namespace clienttest;

TEST(AttendanceExportSeam, CommandWorkerSinkAndHolidays)
{
    Site site;
    Standin standin("model", demoSite());
    site.configure(standin.port());
    platform::ScriptedMessageService boxes;
    ClientRunner runner(app::subsystems());
    ASSERT_TRUE(runner.start({"tandreviel", "tandreviel"}));
    CClientApp& app = runner.app();

    // User 7's employee number, a day file of the range, the range itself; all by Python.
    atttest::Folder py;
    const std::string users = site.q(site.data() / "Default.usr").toStdString();
    const testsupport::RunResult patched = testsupport::run(
        {testsupport::python(), "-c",
         "import sys\nf=open(sys.argv[1],'r+b')\nf.seek(7*576+16)\nf.write('E042'.encode('utf-16-le')+b'\\0\\0')", users});
    ASSERT_EQ(patched.exitCode, 0) << patched.err;
    py.py({"events", (site.server() / "20240304.msg").string(),
           R"([{"date":[2024,3,4],"time":[8,1,0],"user":7,"door":3},{"date":[2024,3,4],"time":[17,2,0],"user":7,"door":3}])"});
    settings::kYearStr.set(2024);
    settings::kMonthStr.set(3);
    settings::kDayStr.set(4);
    settings::kYearEnd.set(2024);
    settings::kMonthEnd.set(3);
    settings::kDayEnd.set(5);

    const auto providers = app.services().all<ViewCommandProvider>();
    ASSERT_EQ(providers.size(), 1u);
    ViewCommandProvider* command = providers.front();
    EXPECT_EQ(command->update(AttendanceExportCommand::kCommand, 0), std::optional<bool>(true));
    EXPECT_EQ(command->update(AttendanceExportCommand::kCommand, 2), std::optional<bool>(false));
    onNextModal([](QWidget* dialog) {
        auto* transfer = dialog->findChild<QPushButton*>("1");
        ASSERT_NE(transfer, nullptr);
        transfer->click();
    });
    command->run(AttendanceExportCommand::kCommand, runner.frame());
    const QString out = app.dataPath("20240304.txt");
    EXPECT_EQ(testsupport::readFile(out.toStdString()),
              py.expected({R"("240304 0801 1 3 0000000000 E042")", R"("240304 1702 1 3 0000000000 E042")"}));
    EXPECT_FALSE(QFileInfo::exists(app.dataPath("20240305.txt")));

    // The worker's sink, made and used on another thread.
    std::thread worker([&] {
        std::unique_ptr<WorkerExportSink> sink = app.services().get<AttendanceExportFactory>()->makeSink();
        const auto recs = py.events(R"([{"date":[2024,3,6],"time":[9,15,0],"user":7,"door":4}])");
        sink->prepare(2024, 3, 6, 1);
        sink->exportEvent(recs[0].data(), nullptr);
    });
    worker.join();
    EXPECT_EQ(testsupport::readFile(app.dataPath("20240306.txt").toStdString()), py.expected({R"("240306 0915 1 4 0000000000 E042")"}));

    // Duty holidays of a year, as the access rules keep them.
    std::string holidays(240, '\0');
    holidays[0] = 3;
    holidays[1] = 8;
    testsupport::writeFile(site.data() / "2024Duty.wth", holidays);
    const AttendanceTables::Holidays h = app.services().get<AttendanceTables>()->holidays(2024);
    EXPECT_EQ(h.duty, (std::vector<std::pair<int, int>>{{3, 8}}));
    runner.finish();
}
