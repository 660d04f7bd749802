// The transfer worker's scheduled card import and export in a client started in SQL mode on
// the private MariaDB server, while today's live event list queries the window thread's
// connection every 200 ms: every store the job reaches (users, departments, duty names, door
// sets, door groups) goes through the worker's own connection. The sessions stop the test
// at once should any connection be used from a second thread.
#include "access/AccessStore.h"
#include "app/Subsystems.h"
#include "monitor/ui/CMsgView.h"
#include "core/contracts/AttendanceTables.h"
#include "users/UserStore.h"

#include "core/CClientApp.h"
#include "core/OdbcSession.h"
#include "core/SettingsKeys.h"
#include "core/ui/CMainFrame.h"
#include "core/ui/ClientRunner.h"

#include "platform/Clock.h"
#include "platform/MessageService.h"

#include "tests/common/MariaDbPeer.h"
#include "tests/common/SqlClient.h"
#include "tests/common/SqlTestDatabase.h"
#include "tests/common/ClientTestSupport.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QMdiArea>

#include <filesystem>

using namespace clienttest;
using namespace testsupport;

namespace {

bool waitForWorker(const std::function<bool()>& done, int ms = 240000) { return clienttest::pumpUntil(done, ms); }

}  // namespace

TEST(CardTextWorkerSql, ScheduledJobsUseTheWorkersOwnConnectionWhileTheListTicks)
{
    Site site;
    Standin standin("model", demoSite());
    site.configure(standin.port());
    testsupport::writeFile(site.data() / "Default.pic", "");
    platform::ScriptedMessageService boxes;
    platform::ManualClock clock;
    clock.set({2026, 5, 4, 7, 0, 0});
    const OwnDatabaseName own("cardjobs");
    const std::string& db = own.name;

    // The job's settings: import at 07:30, export at 07:31, columns address, name, door group
    // and duty group, comma separated, downloads on.
    const auto folder = site.dir() / "cards";
    std::filesystem::create_directories(folder);
    settings::kCardTextPath.set(site.q(folder) + "/");
    settings::kCardTextFile.set("UserCard.TXT");
    settings::kCardAutoImport.set(1);
    settings::kCardAutoImportTime.set(450);
    settings::kCardAutoExport.set(1);
    settings::kCardAutoExportTimes[0].set(451);
    settings::kCardTextSpace.set(1);
    settings::kCardImportStart.set(1);
    settings::kCardImportEnd.set(888);
    settings::kCardImportDownload.set(1);
    for (int i = 0; i < 17; ++i)
        settings::kCardTextOrder[size_t(i)].set(12);
    settings::kCardTextOrder[0].set(0), settings::kCardTextOrder[1].set(2), settings::kCardTextOrder[2].set(5),
        settings::kCardTextOrder[3].set(20);

    SqlClient client(db);
    FinishAtEnd finish{client};
    ASSERT_TRUE(client.start({"tandreviel", "tandreviel"})) << boxes.lastText().toStdString();
    finish.started = true;
    ASSERT_NE(client.app().modes().SqlDatabaseMode, 0);
    // Today's list is open and live.
    QList<CMsgView*> views = client.frame()->mdiArea()->findChildren<CMsgView*>();
    ASSERT_FALSE(views.empty());

    writeFile(folder / "UserCard.TXT", "A,C,F,U\r\n"
                                       "00020,Hana Ito,255,Night Shift\r\n"
                                       "#001,3=2,\r\n"
                                       "00021,Ken Sato,005,Night Shift\r\n");
    clock.set({2026, 5, 4, 7, 30, 0});
    // The frame's own worker takes the file within a few of its passes; the list keeps
    // ticking on this thread meanwhile.
    ASSERT_TRUE(waitForWorker([&] { return !std::filesystem::exists(folder / "UserCard.TXT"); })) << "not imported";
    UserRecord r;
    UserStore users = UserStore::forApp(client.app());
    ASSERT_TRUE(waitForWorker([&] {
        users.LoadUserRecord(21, r);
        return r.text(UserRecord::Name, UserRecord::NameChars) == "Ken Sato";
    }));
    users.LoadUserRecord(20, r);
    EXPECT_EQ(r.text(UserRecord::Name, UserRecord::NameChars), "Hana Ito");
    // The new duty name and the user's door set were stored through the worker's connection.
    const QStringList duty = client.app().services().get<DutyNameStore>()->loadDutyNames();
    ASSERT_GT(duty.size(), r.u8(UserRecord::DutyGroup));
    EXPECT_EQ(duty[r.u8(UserRecord::DutyGroup)], "Night Shift");
    const UserDoorGroupSet set = client.app().services().get<AccessStore>()->LoadUserDoorGroupSet(20);
    EXPECT_TRUE(set.door(1, 3));
    EXPECT_EQ(set.zone(1, 3), 2);

    clock.set({2026, 5, 4, 7, 31, 0});
    ASSERT_TRUE(waitForWorker([&] {
        const std::string out = readFile(folder / "UserExport.txt");
        return out.find("Ken Sato") != std::string::npos;
    })) << "not exported";
    const std::string out = readFile(folder / "UserExport.txt");
    EXPECT_NE(out.find("00020 ,Hana Ito"), std::string::npos) << out;
    EXPECT_NE(out.find("#001,3=2,"), std::string::npos) << out;
    EXPECT_NE(out.find("Night Shift"), std::string::npos) << out;
    // The list still reads its connection.
    views = client.frame()->mdiArea()->findChildren<CMsgView*>();
    EXPECT_FALSE(views.empty());
}
