// Storage mode choice, data-source creation and the schema, against the private MariaDB server.
#include "core/CClientApp.h"
#include "tests/core/client/FakeSubsystem.h"
#include "core/DatabaseSchema.h"
#include "tests/common/MariaDbPeer.h"
#include "tests/common/SqlTestDatabase.h"
#include "core/OdbcAccountFile.h"
#include "core/OdbcSession.h"
#include "core/StorageSetup.h"

#include "platform/MessageService.h"
#include "platform/Registry.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using testsupport::MariaDbPeer;

namespace {

// A private registry and data folder for one test.
struct Site {
    const MariaDbPeer& peer = MariaDbPeer::get();
    testsupport::TempDir dir;
    platform::ScriptedMessageService boxes;
    OdbcSession session;
    std::string database = MariaDbPeer::uniqueName("site");
    // The registry file lies in this site's own folder, so a setting stored by one test, such as
    // CANCEL, is not seen by the next.
    Site() { platform::Registry::setInstancePath(dir / "registry.ini"); }
    // The body runs before the members are destroyed, so the registry has let go of its path by
    // the time dir goes away.
    ~Site() { platform::Registry::setInstancePath(std::nullopt); }
    QString folder() const { return QString::fromStdString(dir.path().string()); }
    // Has to come before SetupOdbcDataSource, since it stores the source and database names under
    // the same ODBC section as CANCEL. The database name is unique to this Site.
    void useDataSource(const std::string& dsn)
    {
        platform::WriteProfileString("ODBC", "DSN", QString::fromStdString(dsn));
        platform::WriteProfileString("ODBC", "Database", QString::fromStdString(database));
    }
    // The ASSERT inside leaves this method only, not the calling test, so after a failed save the
    // test still runs on and fails later at its login.
    void writeAccount(const QString& user, const QString& password)
    {
        OdbcAccountFile f;
        f.Load(folder() + "/ODBC_Connection.dat");
        f.SetName(OdbcAccountFile::UserAccount, user);
        f.SetPassword(OdbcAccountFile::UserAccount, password);
        ASSERT_TRUE(f.Save());
    }
    // The %1 stays in the text as it is: nothing is put in its place here. The password is a
    // marker that the creation test looks for in the written ini file, where it must not appear.
    QString attributes() const
    {
        return QString::fromStdString("DSN=%1|UID=root|PWD=qelmo|SERVER=127.0.0.1|PORT=" + peer.port + "|");
    }
    // The texts of the boxes shown so far, in order. Tests add them to a failure message, or
    // compare the whole list to prove that no further box came up.
    QStringList texts() const
    {
        QStringList t;
        for (const auto& b : boxes.boxes())
            t << b.text;
        return t;
    }
};

}  // namespace

TEST(StorageSetup, DeclinedDataSourceMeansFileSystemModeWithoutOdbc)
{
    Site site;
    // 1 is the value that a "No" to the creation question leaves behind, as the next test checks.
    // The unknown source name set below would raise that question if CANCEL were not looked at
    // first.
    platform::WriteProfileInt("ODBC", "CANCEL", 1);
    site.useDataSource("NoSuchSource");
    // Point the driver manager nowhere: any ODBC call would fail loudly.
    setenv("ODBCSYSINI", "/nonexistent", 1);
    StorageSetup setup(site.session, site.folder());
    int prompts = 0;
    // The comma expression counts the call and then answers false, so an unexpected prompt shows
    // up in the count and is declined.
    setup.setAccountPrompt([&](OdbcAccountFile&) { return ++prompts, false; });
    EXPECT_EQ(0, setup.SetupOdbcDataSource());
    // The environment belongs to the whole process, so the real folder must be back before another
    // test uses ODBC. The check above is an EXPECT for this reason: an ASSERT would return and
    // skip this line.
    setenv("ODBCSYSINI", site.peer.odbcSysIni.c_str(), 1);
    EXPECT_TRUE(site.boxes.boxes().empty());
    EXPECT_EQ(0, prompts);
    EXPECT_FALSE(site.session.IsConnected());
    EXPECT_FALSE(std::filesystem::exists(site.dir / "ODBC_Connection.dat"));
}

TEST(StorageSetup, MissingDataSourceAnsweredNoStoresCancel)
{
    Site site;
    site.useDataSource("Missing_No");
    // The answer is queued before the call, because the question comes up inside
    // SetupOdbcDataSource.
    site.boxes.answer(platform::IDNO);
    StorageSetup setup(site.session, site.folder());
    EXPECT_EQ(0, setup.SetupOdbcDataSource());
    ASSERT_EQ(1u, site.boxes.boxes().size());
    EXPECT_EQ(QString("Create ODBC Mode DSN ?  Press \"NO\" will Use \"File Base Mode\" !"), site.boxes.lastText());
    EXPECT_EQ(platform::MB_YESNO | platform::MB_ICONQUESTION, site.boxes.boxes()[0].type);
    // The default passed here is 0, so reading 1 proves that the value was stored.
    EXPECT_EQ(1, platform::GetProfileInt("ODBC", "CANCEL", 0));
    // A fresh session asks for the source by name, independent of the session under test: "No"
    // must not have created it.
    OdbcSession probe;
    EXPECT_EQ(0, probe.EnumDataSources("Missing_No"));
}

TEST(StorageSetup, MissingDataSourceAnsweredYesIsCreatedAndConnects)
{
    Site site;
    site.useDataSource("Created_Yes");
    // No account prompt is set in this test, so the login has to succeed with the account stored
    // here beforehand.
    site.writeAccount(QString::fromStdString(site.peer.user), QString::fromStdString(site.peer.password));
    site.boxes.answer(platform::IDYES);
    StorageSetup setup(site.session, site.folder());
    setup.setDataSourceAttributes(site.attributes());
    ASSERT_EQ(1, setup.SetupOdbcDataSource()) << site.texts().join("\n").toStdString();
    // The one box is the creation question itself; creating the source and connecting add none.
    EXPECT_EQ(1u, site.boxes.boxes().size());
    EXPECT_TRUE(site.session.IsConnected());
    // The name was made up for this Site, so finding the database on the server shows that the
    // setup created it.
    EXPECT_EQ(site.database, site.peer.query("SHOW DATABASES LIKE '" + site.database + "'"));
    // A user data source of the MariaDB driver; the password stays in the account file only.
    const std::string ini = testsupport::readFile(site.peer.odbcIni);
    EXPECT_NE(std::string::npos, ini.find("[Created_Yes]")) << ini;
    EXPECT_NE(std::string::npos, ini.find("MariaDB Unicode")) << ini;
    EXPECT_NE(std::string::npos, ini.find(site.peer.port)) << ini;
    EXPECT_EQ(std::string::npos, ini.find("qelmo")) << ini;
    EXPECT_EQ(0, platform::GetProfileInt("ODBC", "CANCEL", 0));
}

TEST(StorageSetup, FailedLoginAsksForTheAccountUntilItConnects)
{
    Site site;
    site.useDataSource(site.peer.dsn);
    // No account file: the default account (root) is refused over TCP.
    StorageSetup setup(site.session, site.folder());
    int prompts = 0;
    // The first call gives a wrong password and the second the right one. The whole path is:
    // default account refused, prompt 1, refused again, box answered with Retry, prompt 2,
    // connected. That makes two prompts but one box, as the first refusal leads straight to the
    // prompt.
    setup.setAccountPrompt([&](OdbcAccountFile& a) {
        ++prompts;
        a.SetName(a.Selected(), QString::fromStdString(site.peer.user));
        a.SetPassword(a.Selected(), prompts == 1 ? "wrong" : QString::fromStdString(site.peer.password));
        return true;
    });
    site.boxes.answer(platform::IDRETRY);
    ASSERT_EQ(1, setup.SetupOdbcDataSource()) << site.texts().join("\n").toStdString();
    EXPECT_EQ(2, prompts);
    ASSERT_EQ(1u, site.boxes.boxes().size());
    EXPECT_EQ(QString("Connect to database failed, Check User Name and Password, Please!"), site.boxes.lastText());
    EXPECT_EQ(platform::MB_RETRYCANCEL, site.boxes.boxes()[0].type);

    // The account that connected is stored, readable by its owner only.
    struct stat st {};
    ASSERT_EQ(0, ::stat((site.dir / "ODBC_Connection.dat").c_str(), &st));
    EXPECT_EQ(256, st.st_size);
    // The mask drops the file type bits that st_mode also carries, leaving the permissions to
    // compare.
    EXPECT_EQ(0600u, st.st_mode & 0777);
    // Loaded into a new object, so the values come from the disk and not from the object the
    // prompt filled in.
    OdbcAccountFile stored;
    stored.Load(site.folder() + "/ODBC_Connection.dat");
    EXPECT_EQ(QString::fromStdString(site.peer.user), stored.Name(OdbcAccountFile::UserAccount));
    EXPECT_EQ(QString::fromStdString(site.peer.password), stored.Password(OdbcAccountFile::UserAccount));
}

TEST(StorageSetup, CancelledAccountDialogGivesFileSystemMode)
{
    Site site;
    site.useDataSource(site.peer.dsn);
    StorageSetup setup(site.session, site.folder());
    // Declining the first prompt ends the attempts: no retry question follows, just the one error
    // box, and the result is 0 as for file mode.
    setup.setAccountPrompt([](OdbcAccountFile&) { return false; });
    EXPECT_EQ(0, setup.SetupOdbcDataSource());
    EXPECT_EQ(QStringList{"Create Database Failed !"}, site.texts());
    EXPECT_EQ(platform::MB_ICONERROR, site.boxes.boxes()[0].type);
}

// ---------------------------------------------------------------------------------------------

namespace {

// A session on a database of its own, with fillers that note their names in filled instead of
// filling real stores. The fillers hold this object's address, so it must not be copied or moved.
// Checks go through peer, not through the session under test, and so see what the server really
// holds.
struct SchemaDb {
    const MariaDbPeer& peer = MariaDbPeer::get();
    platform::ScriptedMessageService boxes;
    std::string name = MariaDbPeer::uniqueName("schema");
    OdbcSession s;
    std::vector<std::string> filled;
    SchemaFillers fillers;
    SchemaDb()
    {
        testsupport::SqlTestDatabase::connect(s, name);
        auto rec = [this](const char* n) { return [this, n] { filled.push_back(n); }; };
        // These two fillers are handed a session, and it must be the very one given to
        // CreateDatabaseSchema, not another connection.
        auto recS = [this](const char* n) {
            return [this, n](OdbcSession& session) {
                EXPECT_EQ(&s, &session);
                filled.push_back(n);
            };
        };
        fillers.fill("Tbl_Holiday", rec("InitHolidayStore"));
        fillers.fill("Tbl_Department", rec("InitDepartments"));
        fillers.fill("Tbl_DutyName", rec("InitDutyTables"));
        fillers.fill("Tbl_InsuranceRate", rec("InitInsuranceRates"));
        fillers.fill("Email_Account", rec("InitEmailAccount"));
        fillers.fill("Tbl_users_picture", rec("SaveUserPicture"));
        fillers.fill("Tbl_users_profile", rec("ConvertUserFile"));
        // This filler just notes its name and makes no table, so Tbl_Salary is missing at every
        // run and its filler is called each time.
        fillers.fill("Tbl_Salary", rec("InitSalaryFile"));
        fillers.fill("Tbl_DoorGroupName", rec("InitDoorGroupNameStore"));
        fillers.fill("Tbl_TimeZone", rec("InitTimeZoneStore"));
        fillers.fill("Tbl_AreaDoorName", rec("InitDoorNameStore"));
        fillers.fill("Tbl_AreaDoorGroup", recS("InitAreaDoorGroupStore"));
        fillers.fill("Tbl_DoorGroupSet", recS("InitDoorGroupSetStore"));
    }
    std::string q(const std::string& sql) { return peer.query(sql, name); }
    // The table comment carries the version, such as 'v4'. DATABASE() limits the lookup to this
    // test's database.
    std::string comment(const std::string& table)
    {
        return q("SELECT TABLE_COMMENT FROM information_schema.TABLES WHERE TABLE_SCHEMA = DATABASE() AND TABLE_NAME = '" +
                 table + "'");
    }
    // Gives type, nullability and default, such as "smallint(5) unsigned|YES|NULL". CONCAT_WS
    // leaves out NULL arguments, so a column without a default is given the word none to keep its
    // third field.
    std::string column(const std::string& table, const std::string& col)
    {
        return q("SELECT CONCAT_WS('|', COLUMN_TYPE, IS_NULLABLE, IFNULL(COLUMN_DEFAULT, 'none')) FROM "
                 "information_schema.COLUMNS WHERE TABLE_SCHEMA = DATABASE() AND TABLE_NAME = '" +
                 table + "' AND COLUMN_NAME = '" + col + "'");
    }
    // Every table, column, type, default and comment, and the table comments and indexes.
    std::string describe()
    {
        // Every SELECT has its own order, so the text is the same from run to run and can be
        // compared as a whole. Index columns are listed by their place in the index, so an index
        // on (a, b) differs from one on (b, a).
        return q("SELECT CONCAT_WS('|', TABLE_NAME, COLUMN_NAME, COLUMN_TYPE, IS_NULLABLE, IFNULL(COLUMN_DEFAULT, '-'),"
                 " EXTRA, COLUMN_KEY, COLUMN_COMMENT) FROM information_schema.COLUMNS WHERE TABLE_SCHEMA = DATABASE()"
                 " ORDER BY TABLE_NAME, ORDINAL_POSITION;"
                 " SELECT CONCAT_WS('|', TABLE_NAME, 'comment', TABLE_COMMENT) FROM information_schema.TABLES"
                 " WHERE TABLE_SCHEMA = DATABASE() ORDER BY TABLE_NAME;"
                 " SELECT CONCAT_WS('|', TABLE_NAME, 'index', INDEX_NAME, NON_UNIQUE,"
                 " GROUP_CONCAT(COLUMN_NAME ORDER BY SEQ_IN_INDEX)) FROM information_schema.STATISTICS"
                 " WHERE TABLE_SCHEMA = DATABASE() GROUP BY TABLE_NAME, INDEX_NAME, NON_UNIQUE"
                 " ORDER BY TABLE_NAME, INDEX_NAME;") +
               "\n";
    }
};

}  // namespace

TEST(DatabaseSchema, FreshDatabaseGetsEveryTableAsSpecified)
{
    SchemaDb db;
    ASSERT_EQ(1, CreateDatabaseSchema(db.s, db.fillers)) << db.s.GetLastError().toStdString();
    EXPECT_TRUE(db.boxes.boxes().empty()) << db.boxes.lastText().toStdString();
    const std::string golden =
        testsupport::readFile(testsupport::sourceDir() / "tests/core/odbc/schema.golden");
    const std::string actual = db.describe();
    // Written before the comparison, so that a mismatch leaves a file to compare with the golden
    // one.
    testsupport::writeFile(testsupport::artifactsDir() / "schema.actual", actual);
    EXPECT_EQ(golden, actual) << "compare " << (testsupport::artifactsDir() / "schema.actual").string();
    // No filler is registered for Tbl_Gender: its rows come from the schema's own statements.
    EXPECT_EQ("Male\nFemale\nBisexual", db.q("SELECT `Gender` FROM `Tbl_Gender` ORDER BY `fid`"));
    // Compared as a list, so the order of the fillers counts as well as their number.
    EXPECT_EQ((std::vector<std::string>{"InitHolidayStore", "InitDepartments", "InitDutyTables", "InitInsuranceRates",
                                        "InitEmailAccount", "SaveUserPicture", "ConvertUserFile", "InitSalaryFile",
                                        "InitDoorGroupNameStore", "InitTimeZoneStore", "InitDoorNameStore",
                                        "InitAreaDoorGroupStore", "InitDoorGroupSetStore"}),
              db.filled);

    // A second start finds everything: nothing is created, filled or migrated. (Tbl_Salary is
    // the salary store's own table, made by its filler, which this test leaves out.)
    db.filled.clear();
    ASSERT_EQ(1, CreateDatabaseSchema(db.s, db.fillers));
    EXPECT_EQ((std::vector<std::string>{"InitSalaryFile"}), db.filled);
    EXPECT_EQ(golden, db.describe());
    // Three rows as before: the statements that put them in were not run again.
    EXPECT_EQ("3", db.q("SELECT COUNT(*) FROM `Tbl_Gender`"));
}

TEST(DatabaseSchema, OlderTablesAreMigratedAndNewerOnesLeftAlone)
{
    SchemaDb db;
    // The whole schema is made first, so that the three tables replaced below are the only ones
    // out of date.
    ASSERT_EQ(1, CreateDatabaseSchema(db.s, db.fillers));
    // Put back older versions of the three versioned tables.
    db.q("DROP TABLE `Tbl_users_profile`, `Tbl_AreaIOName`, `Tbl_DoorGroupSet`;"
         "CREATE TABLE `Tbl_users_profile` (`ALIAS` CHAR(30), `TIME_ZONE` TINYINT DEFAULT 0,"
         " `DOOR_GRP` TINYINT DEFAULT 0) COMMENT 'v3';"
         "CREATE TABLE `Tbl_AreaIOName` (`Area_id` TINYINT UNSIGNED NOT NULL, `Pp_addr` TINYINT UNSIGNED NOT NULL);"
         "CREATE TABLE `Tbl_DoorGroupSet` (`userAddr` INTEGER UNSIGNED UNIQUE, `DoorBits` BLOB, `wX` INT)"
         " COMMENT 'x2';");
    // A second database on the same server whose tables are current must not hide ours.
    const std::string other = MariaDbPeer::uniqueName("other");
    // These tables carry the current versions v4, v2 and v2. A version lookup that forgot to
    // filter by database could read them and take the old tables for current.
    db.peer.query("CREATE DATABASE `" + other + "`; USE `" + other + "`;"
                  "CREATE TABLE `Tbl_users_profile` (`TIME_ZONE` TINYINT) COMMENT 'v4';"
                  "CREATE TABLE `Tbl_AreaIOName` (`Pp_addr` TINYINT) COMMENT 'v2';"
                  "CREATE TABLE `Tbl_DoorGroupSet` (`DoorBits` BLOB, `Zone` BLOB) COMMENT 'v2';");
    db.filled.clear();
    ASSERT_EQ(1, CreateDatabaseSchema(db.s, db.fillers));
    // Migration is not creation: the fillers of Tbl_users_profile and Tbl_DoorGroupSet do not run
    // again for tables that were there.
    EXPECT_EQ((std::vector<std::string>{"InitSalaryFile"}), db.filled);
    EXPECT_EQ("v4", db.comment("Tbl_users_profile"));
    EXPECT_EQ("smallint(5) unsigned|YES|NULL", db.column("Tbl_users_profile", "TIME_ZONE"));
    EXPECT_EQ("smallint(5) unsigned|YES|NULL", db.column("Tbl_users_profile", "DOOR_GRP"));
    // This table was put back without any comment, so it counts as older than v2. Its address
    // column is widened and also loses NOT NULL.
    EXPECT_EQ("v2", db.comment("Tbl_AreaIOName"));
    EXPECT_EQ("smallint(5) unsigned|YES|NULL", db.column("Tbl_AreaIOName", "Pp_addr"));
    // The old comment was 'x2'. It ends in the current number but lacks the v, and so does not
    // pass for version 2.
    EXPECT_EQ("v2", db.comment("Tbl_DoorGroupSet"));
    // The new Zone column goes right after DoorBits, not at the end, and wX, a column the schema
    // does not know, is kept.
    EXPECT_EQ("userAddr,DoorBits,Zone,wX",
              db.q("SELECT GROUP_CONCAT(COLUMN_NAME ORDER BY ORDINAL_POSITION) FROM information_schema.COLUMNS"
                   " WHERE TABLE_SCHEMA = DATABASE() AND TABLE_NAME = 'Tbl_DoorGroupSet'"));
    // The other database is untouched.
    EXPECT_EQ("tinyint(4)", db.peer.query("SELECT COLUMN_TYPE FROM information_schema.COLUMNS WHERE TABLE_SCHEMA = '" +
                                          other + "' AND TABLE_NAME = 'Tbl_AreaIOName'"));

    // Newer versions are left alone, and so is an old table when another database holds the
    // old version only.
    db.q("ALTER TABLE `Tbl_users_profile` COMMENT 'v5', MODIFY `TIME_ZONE` TINYINT;"
         "ALTER TABLE `Tbl_AreaIOName` COMMENT 'v12', MODIFY `Pp_addr` TINYINT UNSIGNED NOT NULL;");
    // Now the other way round: the other database looks old while ours is newer than current,
    // which must not set off a migration of ours.
    db.peer.query("ALTER TABLE `" + other + "`.`Tbl_users_profile` COMMENT 'v1'");
    ASSERT_EQ(1, CreateDatabaseSchema(db.s, db.fillers));
    EXPECT_EQ("v5", db.comment("Tbl_users_profile"));
    EXPECT_EQ("tinyint(4)|YES|NULL", db.column("Tbl_users_profile", "TIME_ZONE"));
    // Versions compare as numbers: 12 is above 2. Compared as text, "v12" would sort before "v2"
    // and the table would be migrated.
    EXPECT_EQ("v12", db.comment("Tbl_AreaIOName"));
    // Still TINYINT and NOT NULL, which shows that the table itself was left alone and not just
    // its comment.
    EXPECT_EQ("tinyint(3) unsigned|NO|none", db.column("Tbl_AreaIOName", "Pp_addr"));
    EXPECT_EQ("v1", db.peer.query("SELECT TABLE_COMMENT FROM information_schema.TABLES WHERE TABLE_SCHEMA = '" + other +
                                  "' AND TABLE_NAME = 'Tbl_users_profile'"));

    // An empty comment counts as the oldest version.
    db.q("ALTER TABLE `Tbl_users_profile` COMMENT ''");
    ASSERT_EQ(1, CreateDatabaseSchema(db.s, db.fillers));
    EXPECT_EQ("v4", db.comment("Tbl_users_profile"));
    EXPECT_TRUE(db.boxes.boxes().empty()) << db.boxes.lastText().toStdString();
}

TEST(DatabaseSchema, ObsoleteTablesAreDroppedAndNamesCompareWithoutCase)
{
    SchemaDb db;
    db.q("CREATE TABLE `Tbl_Tag_UID` (`a` INT); CREATE TABLE `user_profile` (`a` INT);"
         " CREATE TABLE `Tbl_user_profile` (`a` INT); CREATE TABLE `tbl_gender` (`x` INT);");
    ASSERT_EQ(1, CreateDatabaseSchema(db.s, db.fillers)) << db.s.GetLastError().toStdString();
    const std::string tables = db.q("SHOW TABLES");
    EXPECT_EQ(std::string::npos, tables.find("Tbl_Tag_UID\n"));
    // This text is also the end of Tbl_user_profile, so the check fails if either table is left.
    // The current Tbl_users_profile does not match, because of its s.
    EXPECT_EQ(std::string::npos, tables.find("user_profile\n"));
    EXPECT_EQ(std::string::npos, tables.find("Tbl_user_profile\n"));
    // tbl_gender counts as Tbl_Gender: no second table, no rows put in.
    EXPECT_EQ(std::string::npos, tables.find("Tbl_Gender"));
    // The search is case-sensitive, so the table must still have the lower-case name it was made
    // with. It has no Gender column, so an attempt to put the rows in would have failed.
    EXPECT_NE(std::string::npos, tables.find("tbl_gender"));
    EXPECT_NE(std::string::npos, tables.find("Tbl_Tags_UID"));
}

TEST(DatabaseSchema, FirstFailingStatementStopsWithTheServerText)
{
    SchemaDb db;
    // This table stands in the way before the run begins, which is a failure. One that appears
    // during the run is accepted instead, as TablesMadeMeanwhileByAnotherStationCountAsMade shows.
    db.q("CREATE TABLE `Tbl_Department_2nd` (`fid` INT)");
    EXPECT_EQ(0, CreateDatabaseSchema(db.s, db.fillers));
    const auto boxes = db.boxes.boxes();
    // The same server text is shown twice, first without an icon and then as an error. The ASSERT
    // guards the two indexes used below.
    ASSERT_EQ(2u, boxes.size());
    EXPECT_TRUE(boxes[0].text.contains("Tbl_Department_2nd' already exists")) << boxes[0].text.toStdString();
    EXPECT_EQ(0u, boxes[0].type & platform::MB_ICONMASK);
    EXPECT_EQ(boxes[0].text, boxes[1].text);
    EXPECT_EQ(platform::MB_ICONERROR, boxes[1].type);
    // Created up to the failure, nothing after it.
    EXPECT_EQ((std::vector<std::string>{"InitHolidayStore"}), db.filled);
    const std::string tables = db.q("SHOW TABLES");
    EXPECT_NE(std::string::npos, tables.find("Tbl_Gender"));
    // The line end matters here: without it the search would also match Tbl_Department_2nd, which
    // the test made itself.
    EXPECT_NE(std::string::npos, tables.find("Tbl_Department\n"));
    EXPECT_EQ(std::string::npos, tables.find("Tbl_DutyName"));
}

TEST(DatabaseSchema, SubsystemsFillTheirTablesAndCreateTheirOwn)
{
    SchemaDb db;
    auto fake = std::make_unique<FakeSubsystem>();
    // An entry holds the table's name, the statements that create it and the filler that runs once
    // it is made.
    fake->tables.push_back({QStringLiteral("Tbl_FakeThing"),
                            {QStringLiteral("CREATE TABLE `Tbl_FakeThing` (`fid` SMALLINT UNSIGNED NOT NULL UNIQUE);")},
                            [](OdbcSession& s) { s.Execute(QStringLiteral("INSERT INTO `Tbl_FakeThing` VALUES (7);")); }});
    SubsystemList list;
    // The list takes over the subsystem and fake is empty from here on, so its table has to be
    // added before this line.
    list.push_back(std::move(fake));
    CClientApp app(nullptr, std::move(list));
    ASSERT_EQ(1, CreateDatabaseSchema(db.s, app.schemaFillers())) << db.s.GetLastError().toStdString();
    EXPECT_EQ("7", db.q("SELECT `fid` FROM `Tbl_FakeThing`"));
    // A reference, not a copy: the count after the second run below reads the same trace with
    // whatever was added meanwhile.
    const auto& t = app.trace();
    EXPECT_EQ(std::count(t.begin(), t.end(), QStringLiteral("fake:holidays-filled")), 1);

    // Found the second time: neither created nor filled again.
    ASSERT_EQ(1, CreateDatabaseSchema(db.s, app.schemaFillers()));
    // The column is UNIQUE, so a repeated filler could not add a second 7; the trace count below
    // also shows that the holiday filler was not repeated.
    EXPECT_EQ("7", db.q("SELECT `fid` FROM `Tbl_FakeThing`"));
    EXPECT_EQ(std::count(t.begin(), t.end(), QStringLiteral("fake:holidays-filled")), 1);
}

// A station on another server of a cluster, out of reach of the named lock, makes tables at the
// same moment: here it makes Tbl_Gender with its rows, and a companion of Tbl_Department, while
// this station fills its first table (after its look). What appeared meanwhile counts as made,
// its rows are not put in twice, and nobody is told of a failure.
TEST(DatabaseSchema, TablesMadeMeanwhileByAnotherStationCountAsMade)
{
    SchemaDb db;
    // db.q goes through peer and not through db.s, so to the server these statements come from a
    // different connection, like those of another station.
    db.fillers.fill("Tbl_Holiday", [&db] {
        db.filled.push_back("InitHolidayStore");
        for (const QString& st : schema::createStatements("Tbl_Gender"))
            db.q(st.toStdString());
        // Just the second statement, the companion's. Tbl_Department itself is left for the run to
        // make, so the run meets a table that is half there.
        db.q(schema::createStatements("Tbl_Department").at(1).toStdString());
    });
    ASSERT_EQ(1, CreateDatabaseSchema(db.s, db.fillers)) << db.s.GetLastError().toStdString();
    EXPECT_TRUE(db.boxes.boxes().empty()) << db.boxes.lastText().toStdString();
    EXPECT_EQ(testsupport::readFile(testsupport::sourceDir() / "tests/core/odbc/schema.golden"), db.describe());
    // Three and not six: the rows came with the statements run in the filler above, and the run
    // did not add its own.
    EXPECT_EQ("3", db.q("SELECT COUNT(*) FROM `Tbl_Gender`"));
    // This station made Tbl_Department itself, so it fills it.
    EXPECT_NE(std::find(db.filled.begin(), db.filled.end(), "InitDepartments"), db.filled.end());
}

// A server that requires a primary key on every table (a cluster's wsrep_mode, here InnoDB's own
// switch on a server of the test's own): the tables without one get an invisible key column, and
// every reader sees the same columns as on any other server.
TEST(DatabaseSchema, ServerRequiringPrimaryKeysGetsInvisibleKeysAndTheSameColumns)
{
    SchemaDb reference;
    ASSERT_EQ(1, CreateDatabaseSchema(reference.s, reference.fillers));
    // The switch below is global to a server, so it is set on a private one; on the shared server
    // it would change the tables of the other tests.
    testsupport::PrivateMariaDb server;
    const MariaDbPeer& peer = server.peer();
    // Set before any table is created, because the server checks for a key when it creates a
    // table.
    peer.query("SET GLOBAL innodb_force_primary_key = ON");
    platform::ScriptedMessageService boxes;
    OdbcSession s;
    s.SetDataSourceName(QString::fromStdString(server.dsn()));
    s.SetDatabaseName("keys");
    ASSERT_EQ(1, s.Connect(QString::fromStdString(peer.user), QString::fromStdString(peer.password)))
        << s.GetLastError().toStdString();
    // No fillers are passed, since this test compares columns and keys, not contents.
    ASSERT_EQ(1, CreateDatabaseSchema(s, SchemaFillers())) << s.GetLastError().toStdString();
    EXPECT_TRUE(boxes.boxes().empty()) << boxes.lastText().toStdString();
    // Invisible columns are filtered out, so the added keys do not count as a difference between
    // the two servers.
    const std::string columns = "SELECT CONCAT_WS('|', TABLE_NAME, COLUMN_NAME, COLUMN_TYPE, IS_NULLABLE) FROM "
                                "information_schema.COLUMNS WHERE TABLE_SCHEMA = DATABASE() AND EXTRA NOT LIKE "
                                "'%INVISIBLE%' ORDER BY TABLE_NAME, ORDINAL_POSITION";
    EXPECT_EQ(reference.q(columns), peer.query(columns, "keys"));
    // Counts the tables that have no index named PRIMARY, so 0 means that each table has a primary
    // key.
    EXPECT_EQ("0", peer.query("SELECT COUNT(*) FROM information_schema.TABLES t WHERE t.TABLE_SCHEMA = 'keys' AND NOT "
                              "EXISTS (SELECT 1 FROM information_schema.STATISTICS k WHERE k.TABLE_SCHEMA = 'keys' AND "
                              "k.TABLE_NAME = t.TABLE_NAME AND k.INDEX_NAME = 'PRIMARY')"));
    // Another program's SELECT * and INSERT without a column list see the table's own columns.
    peer.query("INSERT INTO `Tbl_Holiday` VALUES (2026, 5, 1)", "keys");
    // Three values went in without a column list and three come back, separated by tabs: the key
    // column neither asks for a value nor shows up in SELECT *.
    EXPECT_EQ("2026\t5\t1", peer.query("SELECT * FROM `Tbl_Holiday`", "keys"));
}
