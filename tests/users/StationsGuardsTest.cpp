// Two operator stations on one database or one shared data folder: a station's Restore, Save As
// and a save that meets another station's held row leave what the other station saved, or say
// why not each time. One station is this process's client, driven through its menus; the other
// is a station process of StationSql.DISABLED_StationProcess.
#include "app/Subsystems.h"
#include "monitor/ui/CMsgView.h"

#include "core/CClientApp.h"
#include "core/CommandTable.h"
#include "core/OdbcSession.h"
#include "core/SettingsKeys.h"
#include "core/ui/CMainFrame.h"
#include "core/ui/ClientRunner.h"

#include "platform/Clock.h"
#include "platform/MessageService.h"
#include "platform/Registry.h"
#include "platform/gui/Choosers.h"

#include "tests/common/ChildProcess.h"
#include "tests/common/ClientTestSupport.h"
#include "tests/common/MariaDbPeer.h"
#include "tests/common/MenuActions.h"
#include "tests/common/SqlClient.h"
#include "tests/common/WaitUntil.h"
#include "tests/users/NamedImport.h"

#include <gtest/gtest.h>

#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPushButton>

#include <algorithm>
#include <cstdio>
#include <filesystem>

using namespace clienttest;
using namespace testsupport;

namespace {

// This process's station on the stand-in server at port, with the shipped floor plan; its data
// folder is folder when given (shared with the other station).
void prepareStation(Site& site, int port, const std::filesystem::path& folder = {})
{
    site.configure(port);
    std::filesystem::create_directories(site.data());
    for (const char* f : {"Default.pic", "Dorielclient.jpg"})
        std::filesystem::copy_file(sourceDir() / "packaging/data" / f, site.data() / f);
    if (!folder.empty())
        platform::WriteProfileString("Files", "Path", QString::fromStdString(folder.string()));
}

// The other station, a process of its own: on database db of the server at sqlPort, or in
// File System Mode on folder.
std::unique_ptr<ChildProcess> otherStation(const Standin& standin, const std::string& db, const std::string& sqlPort,
                                           const std::filesystem::path& folder = {})
{
    std::vector<std::string> env = {"DORIEL_STATION=A", "DORIEL_STATION_PORT=" + std::to_string(standin.port())};
    if (folder.empty()) {
        env.push_back("DORIEL_STATION_DB=" + db);
        env.push_back("DORIEL_STATION_SQL_PORT=" + sqlPort);
    } else {
        env.push_back("DORIEL_STATION_FOLDER=" + folder.string());
    }
    auto s = startStation("StationSql.DISABLED_StationProcess", env);
    EXPECT_EQ(askStation(*s, ""), "ready") << s->rest(1000);
    return s;
}

// The statements that change data or tables, in the server's general log (logging to its table
// while the log is on).
constexpr const char* kWritesLogged =
    "SELECT `argument` FROM `mysql`.`general_log` WHERE `command_type` IN ('Query', 'Execute') AND `argument` "
    "REGEXP '^[[:space:](]*(INSERT|UPDATE|DELETE|REPLACE|TRUNCATE|CREATE|DROP|ALTER|LOAD)'";

}  // namespace

// Station B restores from an empty backup folder while station A's saves are in the database:
// the server is sent no statement that writes, and what A saved stays (duty name, door-group
// name, insurance rate, holidays, A's time zone). The windows the dialog closed (the day's list,
// the Time Zone editor) are open again afterwards.
TEST(StationSql, RestoreInSqlModeWritesNothingToTheDatabase)
{
    PrivateMariaDb server;
    const MariaDbPeer& peer = server.peer();
    const std::string db = "restore";
    Standin standin{"model", demoSite()};
    auto a = otherStation(standin, db, peer.port);

    Site site;
    prepareStation(site, standin.port());
    platform::ScriptedMessageService boxes;
    platform::ManualClock clock;
    clock.set({2026, 5, 4, 7, 0, 0});
    SqlClient b(db, peer, server.dsn());
    FinishAtEnd finish{b};
    ASSERT_TRUE(b.start({"tandreviel", "tandreviel"})) << boxes.lastText().toStdString();
    finish.started = true;
    ASSERT_NE(b.app().modes().SqlDatabaseMode, 0);
    // A holiday file of B's own (New Year's Day), which the database does not hold.
    const RunResult hol = run({python(), "-c",
                               "import struct, sys\n"
                               "open(sys.argv[1], 'wb').write(struct.pack('<2B', 1, 1) + bytes(238))\n",
                               (site.data() / "Default.hol").string()});
    ASSERT_EQ(hol.exitCode, 0) << hol.err;

    // A's saves.
    EXPECT_EQ(askStation(*a, "zone 9 3"), "zone 1");
    EXPECT_EQ(askStation(*a, "save 7 81001"), "saved 1");
    peer.query(
        "UPDATE `Tbl_DutyName` SET `Name` = 'DutyByA' WHERE `fid` = 0; "
        "UPDATE `Tbl_DoorGroupName` SET `Name` = 'GroupByA' WHERE `fid` = 4; "
        "UPDATE `Tbl_InsuranceRate` SET `InsurRate` = 4242 WHERE `fid` = 4; "
        "INSERT INTO `Tbl_Holiday` (`Year`, `Month`, `Day`) VALUES (2026, 12, 24);",
        db);
    const std::string stored =
        "SELECT CONCAT_WS('|', (SELECT `Name` FROM `Tbl_DutyName` WHERE `fid` = 0), (SELECT `Name` FROM "
        "`Tbl_DoorGroupName` WHERE `fid` = 4), (SELECT `InsurRate` FROM `Tbl_InsuranceRate` WHERE `fid` = 4), (SELECT "
        "COUNT(*) FROM `Tbl_Holiday` WHERE `Month` = 12 AND `Day` = 24), (SELECT `level` FROM `Tbl_TimeZone` WHERE "
        "`fid` = 9), (SELECT COUNT(*) FROM "
        "`Tbl_DoorGroupName`))";
    const std::string before = peer.query(stored, db);
    ASSERT_EQ(before.substr(0, 19), "DutyByA|GroupByA|42") << before;

    ASSERT_TRUE(chooseMenu(b.frame(), {"Setup", "Time Zone"}));
    ASSERT_NE(b.frame()->editor(cmd::TimeZone), nullptr);
    ASSERT_EQ(b.frame()->mdiArea()->findChildren<CMsgView*>().size(), 1);

    const std::filesystem::path empty = site.dir() / "emptyBackup";
    std::filesystem::create_directories(empty);
    platform::ScriptedChooserService chooser;
    chooser.answer(site.q(empty));
    peer.query(
        "SET GLOBAL `log_output` = 'TABLE'; TRUNCATE TABLE `mysql`.`general_log`; SET GLOBAL `general_log` = 1;");
    bool finished = false;
    int openDuring = -1;
    onNextModal(
        [&](QWidget* w) {
            openDuring = b.frame()->editor(cmd::TimeZone) ? 1 : 0;
            for (const QMdiSubWindow* sub : b.frame()->mdiArea()->subWindowList())
                openDuring += sub->isVisible();
            w->findChild<QPushButton*>("1792")->click();
            boxes.clear();
            w->findChild<QPushButton*>("1794")->click();
            finished = pumpUntil(
                [&] {
                    for (const auto& box : boxes.boxes())
                        if (box.text.startsWith("Restore finished:"))
                            return true;
                    return false;
                },
                60000);
        },
        20000);
    ASSERT_TRUE(chooseMenu(b.frame(), {"File", "BackUp Re.."}));
    pumpFor(500, true);
    peer.query("SET GLOBAL `general_log` = 0;");
    ASSERT_TRUE(finished) << boxes.lastText().toStdString();
    ASSERT_FALSE(boxes.boxes().empty());
    EXPECT_TRUE(boxes.boxes().front().text.startsWith("Restore finished: 0 files copied"))
        << boxes.boxes().front().text.toStdString();
    EXPECT_TRUE(boxes.boxes().front().text.contains("The database was left as it is"))
        << boxes.boxes().front().text.toStdString();
    EXPECT_EQ(boxes.boxes().size(), 1u) << boxes.lastText().toStdString();

    const std::string writes = peer.query(kWritesLogged);
    std::printf("write statements during the restore: %zd\n%s\n",
                writes.empty() ? 0 : std::count(writes.begin(), writes.end(), '\n') + 1, writes.c_str());
    EXPECT_EQ(writes, "") << "the restore wrote to the database";
    EXPECT_EQ(peer.query(stored, db), before);
    EXPECT_EQ(askStation(*a, "load 7"), "user 1 Name A|Alias A|81001");

    // Every window it closed is open again.
    EXPECT_EQ(openDuring, 0);
    EXPECT_NE(b.frame()->editor(cmd::TimeZone), nullptr);
    EXPECT_EQ(b.frame()->mdiArea()->findChildren<CMsgView*>().size(), 1);
    endStation(*a);
}

// Station B, its Time Zone editor open, saves while station A's save holds the zones' rows
// (its transaction still open): the save fails after the server's lock wait and says so, and
// the same save again fails again and says so again; once A's transaction ends, B's save is
// stored with no box.
TEST(StationSql, ARepeatedLockWaitTimeOutIsToldEveryTime_NotAsWritten)
{
    PrivateMariaDb server;
    const MariaDbPeer& peer = server.peer();
    // A short wait for every connection made from now on (the server's default is 50 s).
    peer.query("SET GLOBAL `innodb_lock_wait_timeout` = 2;");
    const std::string db = "lockwait";
    Standin standin{"model", demoSite()};
    auto b = otherStation(standin, db, peer.port);
    ASSERT_EQ(askStation(*b, "tzopen"), "open");
    auto level = [&](int zone) {
        return peer.query("SELECT `level` FROM `Tbl_TimeZone` WHERE `fid` = " + std::to_string(zone), db);
    };

    OdbcSession a;
    a.SetDataSourceName(QString::fromStdString(server.dsn()));
    a.SetDatabaseName(QString::fromStdString(db));
    ASSERT_EQ(a.Connect(QString::fromStdString(peer.user), QString::fromStdString(peer.password)), 1)
        << a.GetLastError().toStdString();
    ASSERT_TRUE(a.Execute(QStringLiteral("START TRANSACTION;")));
    ASSERT_TRUE(a.Execute(QStringLiteral("SELECT * FROM `Tbl_TimeZone` FOR UPDATE;")));

    ASSERT_EQ(askStation(*b, "tzlevel 5 10"), "level");
    for (int attempt = 1; attempt <= 2; ++attempt) {
        const std::string told = askStation(*b, "tzsave cancel");
        EXPECT_EQ(told.rfind("boxes 1 ", 0), 0u) << "save " << attempt << ": " << told;
        EXPECT_NE(told.find("Lock wait timeout"), std::string::npos) << "save " << attempt << ": " << told;
    }
    ASSERT_TRUE(a.Execute(QStringLiteral("ROLLBACK;")));
    EXPECT_EQ(level(5), "0");
    EXPECT_EQ(askStation(*b, "tzsave cancel"), "boxes 0");
    EXPECT_EQ(level(5), "10");
    a.Disconnect();
    endStation(*b);
}

// Two stations on one folder. A ticks Anti-Passback for a user and imports users with new
// department and duty names after B's user editor has read them; B's Save As onto the users
// file in use is refused, naming it, and writes nothing; B's Save As to another name writes
// the copy and leaves A's names (not as written: the duty names of B's window are not written
// back over the store with the copy).
TEST(SharedFolderSaveAs, SaveAsKeepsTheOtherStationsMapAndNames_NotAsWritten)
{
    Standin standin{"model", demoSite()};
    TempDir dir;
    const std::filesystem::path shared = dir / "shared";
    std::filesystem::create_directories(shared / "Language");
    std::filesystem::copy_file(binaryDir() / "bin/Language/English.so", shared / "Language/English.so");
    for (const char* f : {"Default.pic", "Dorielclient.jpg"})
        std::filesystem::copy_file(sourceDir() / "packaging/data" / f, shared / f);
    auto a = otherStation(standin, {}, {}, shared);  // the first: it makes the folder's stores

    Site site;
    prepareStation(site, standin.port(), shared);
    platform::ScriptedMessageService boxes;
    platform::ManualClock clock;
    clock.set({2026, 5, 4, 7, 0, 0});
    SqlClient b("");
    FinishAtEnd finish{b};
    ASSERT_TRUE(b.start({"tandreviel", "tandreviel"})) << boxes.lastText().toStdString();
    finish.started = true;
    ASSERT_EQ(b.app().modes().SqlDatabaseMode, 0);
    ASSERT_TRUE(chooseMenu(b.frame(), {"Setup", "User Card"}));
    QWidget* editor = b.frame()->editor(cmd::UserCard);
    ASSERT_NE(editor, nullptr);
    auto* tools = editor->findChild<QPushButton*>("1083");
    ASSERT_NE(tools, nullptr);

    ASSERT_EQ(askStation(*a, "editor"), "editor");
    EXPECT_EQ(askStation(*a, "anti 3 1"), "anti boxes 0");
    constexpr int kUsers = 40;
    writeNamedImport(dir / "a.txt", "A", 100, 100 + kUsers);
    const std::string imported = askStation(*a, "import " + (dir / "a.txt").string() + " " + kNamedColumns);
    ASSERT_EQ(imported.rfind("imported 1 boxes 0 ", 0), 0u) << imported;
    const std::string names = "names 100 " + std::to_string(100 + kUsers) + " A";
    const std::string all = std::to_string(kUsers);
    ASSERT_EQ(askStation(*a, names), "names " + all + " " + all + " " + all);
    auto userThreeTicked = [&] { return (uint8_t(readFile(shared / "Default.usranti").at(0)) >> 3) & 1; };
    ASSERT_EQ(userThreeTicked(), 1);

    platform::ScriptedChooserService chooser;
    const std::filesystem::path copy = dir / "copy.usr";
    struct Case {
        std::filesystem::path target;
        bool refused;
    } cases[] = {{shared / "Default.usr", true}, {shared / "." / "Default", true}, {copy, false}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.target.string());
        boxes.clear();
        const auto depBefore = std::filesystem::last_write_time(shared / "Default.usrdep");
        chooser.answer(site.q(k.target));
        ASSERT_TRUE(choosePopup([&] { tools->click(); }, "Save As."));
        if (k.refused) {
            EXPECT_EQ(boxes.boxes().size(), 1u);
            EXPECT_NE(boxes.lastText().indexOf("is the users file in use"), -1) << boxes.lastText().toStdString();
            EXPECT_EQ(std::filesystem::last_write_time(shared / "Default.usrdep"), depBefore);
        } else {
            EXPECT_TRUE(boxes.boxes().empty()) << boxes.lastText().toStdString();
            EXPECT_EQ(std::filesystem::file_size(copy), 28'800'000u);
            EXPECT_EQ(std::filesystem::file_size(dir / "copy.usranti"), 6250u);
        }
        EXPECT_EQ(userThreeTicked(), 1);
        EXPECT_EQ(askStation(*a, names), "names " + all + " " + all + " " + all)
            << "A's department and duty names (department, second level, duty)";
    }
    endStation(*a);
}
