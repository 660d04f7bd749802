// The users subsystem in the start-up order against the private MariaDB server: the file pass
// first (always File System Mode), then the schema set-up, whose fillers carry the users file,
// its photos and the department files into the new tables; then the lists are loaded.
#include "users/UserStore.h"
#include "users/ui/UsersSubsystem.h"

#include "core/CClientApp.h"
#include "core/CoreState.h"
#include "core/DatabaseSchema.h"
#include "core/OdbcSession.h"

#include "platform/MessageService.h"
#include "platform/Registry.h"

#include "tests/common/MariaDbPeer.h"
#include "tests/common/SqlTestDatabase.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

using testsupport::MariaDbPeer;
using namespace testsupport;

TEST(UsersSchema, FilePassThenSchemaFillsTheTables)
{
    platform::ScriptedMessageService boxes;
    TempDir dir;
    platform::Registry::setInstancePath(dir / "registry.ini");
    const QString data = QString::fromStdString((dir / "data").string()) + "/";
    std::filesystem::create_directories(dir / "data/PopGra");
    platform::WriteProfileString("Files", "UserCards", data + "Default.usr");
    platform::WriteProfileString("Files", "PopGra", data + "PopGra/");

    auto owned = std::make_unique<UsersSubsystem>();
    UsersSubsystem* users = owned.get();
    SubsystemList list;
    list.push_back(std::move(owned));
    CClientApp app(nullptr, std::move(list));
    coreState(app).modes.userCapacity = 100;

    // Start-up's data-files step: the storage mode is not chosen yet.
    users->initStores(app);
    EXPECT_EQ(std::filesystem::file_size(dir / "data/Default.usr"), 28'800'000u);
    EXPECT_EQ(std::filesystem::file_size(dir / "data/Default.usrdep2"), 32'000u);
    UserRecord r = UserRecord::defaultRecord();
    r.setText(UserRecord::Name, UserRecord::NameChars, "Ann");
    r.setU8(UserRecord::Access, 0x40);
    r.setCard64((2u << 16) | 5);
    ASSERT_EQ(UserStore::forApp(app).SaveUserRecord(3, r), 1);
    writeFile(dir / "data/PopGra/User0003.jpg", "photo");

    const MariaDbPeer& peer = MariaDbPeer::get();
    const std::string db = MariaDbPeer::uniqueName("schema");
    ASSERT_NO_FATAL_FAILURE(testsupport::SqlTestDatabase::connect(app.odbc(), db));
    coreState(app).modes.SqlDatabaseMode = 1;
    ASSERT_EQ(CreateDatabaseSchema(app.odbc(), app.schemaFillers()), 1) << boxes.lastText().toStdString();

    EXPECT_EQ(peer.query("SELECT `ADDR_of_CTL`,`NAME_FIRST`,`ACC_MODE` FROM `Tbl_users_profile`", db), "3\tAnn\t1");
    EXPECT_EQ(peer.query("SELECT `TAG64` FROM `Tbl_Tags_UID`", db), std::to_string((2u << 16) | 5));
    EXPECT_EQ(peer.query("SELECT `fid`,`Type`,`Picture` FROM `Tbl_users_picture`", db), "3\t1\tphoto");
    // The file pass made the department files, so the tables take their names.
    EXPECT_EQ(peer.query("SELECT COUNT(*), MAX(CASE WHEN `fid`=7 THEN `Name` END) FROM `Tbl_Department`", db), "500\tDep_07");
    EXPECT_EQ(peer.query("SELECT `Name` FROM `Tbl_Department_2nd` WHERE `fid`=499", db), "Dep2nd_499");

    peer.query("UPDATE `Tbl_Department` SET `Name`='Lab' WHERE `fid`=7", db);
    users->loadData(app);
    EXPECT_EQ(users->departments().first.name(7), "Lab");
    EXPECT_EQ(users->departments().second.name(3), "Dep2nd_03");
    EXPECT_EQ(app.services().get<DepartmentLists>(), &users->departments());
    EXPECT_TRUE(boxes.boxes().empty()) << boxes.lastText().toStdString();
    platform::Registry::setInstancePath(std::nullopt);
}
