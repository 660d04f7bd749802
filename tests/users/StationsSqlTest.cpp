// Operator stations in SQL mode on a MariaDB server of the test's own, which the test may kill:
// a client's live list and user editor while the server is killed and started again on its port
// and data folder. Results are checked with the server's command-line client.
#include "access/AccessStore.h"
#include "app/Subsystems.h"
#include "monitor/CMsgDoc.h"
#include "monitor/ui/CMsgView.h"
#include "users/DepartmentStore.h"
#include "users/UserStore.h"
#include "users/ui/CCardEdit.h"

#include "core/CClientApp.h"
#include "core/CommandTable.h"
#include "core/OdbcSession.h"
#include "core/SettingsKeys.h"
#include "core/ThreadSession.h"
#include "core/contracts/AttendanceTables.h"
#include "core/ui/CMainFrame.h"
#include "core/ui/ClientRunner.h"

#include "platform/Clock.h"
#include "platform/Log.h"
#include "platform/MessageService.h"
#include "platform/gui/Choosers.h"

#include "tests/common/ChildProcess.h"
#include "tests/common/ClientTestSupport.h"
#include "tests/common/MariaDbPeer.h"
#include "tests/common/MenuActions.h"
#include "tests/common/SqlClient.h"
#include "tests/common/SqlTestDatabase.h"
#include "tests/common/WaitUntil.h"
#include "tests/users/NamedImport.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMdiArea>
#include <QPointer>
#include <QPushButton>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <set>
#include <sstream>
#include <thread>

using namespace clienttest;
using namespace testsupport;

namespace {

bool waitFor(const std::function<bool()>& done, int ms = 240000) { return clienttest::pumpUntil(done, ms); }

// Runs the event loop for a while (the list's ticks go on meanwhile).
void runFor(int ms)
{
    QElapsedTimer t;
    t.start();
    (void)clienttest::pumpUntil([&] { return t.elapsed() >= ms; }, ms + 1000);
}

// `Eventlog` rows through the stand-in's event writer, times of 2026-05-04.
void insertEvents(const MariaDbPeer& peer, const std::string& db, const std::vector<std::string>& times)
{
    std::string records;
    for (const std::string& t : times)
        records += std::string(records.empty() ? "" : ",") + R"({"code": 11, "node": 1, "time": "2026-05-04 )" + t + "\"}";
    const RunResult r = run({python(), (sourceDir() / "tests/peers/standin/events.py").string(), "--command",
                             R"({"op": "insert", "records": [)" + records + "]}", "--socket", peer.socket, "--database",
                             db});
    ASSERT_EQ(r.exitCode, 0) << r.err;
}

// The times the list shows, in its order.
std::vector<std::string> listedTimes(CMsgView* v)
{
    std::vector<std::string> out;
    for (int r = 0; r < v->list().rowCount(); ++r)
        out.push_back(v->list().cellText(r, EventDecoder::Time).toStdString());
    return out;
}

// Whether every row of the list is a different `Eventlog` row.
bool eachRowOnce(CMsgView* v)
{
    std::set<uint64_t> seen;
    for (int r = 0; r < v->list().rowCount(); ++r)
        if (!seen.insert(v->list().row(r).position).second)
            return false;
    return true;
}

// A station's site on the stand-in server at port, with the shipped floor plan (no box waits
// for a person at start).
void prepareSite(Site& site, int port)
{
    site.configure(port);
    std::filesystem::create_directories(site.data());
    for (const char* f : {"Default.pic", "Dorielclient.jpg"})
        std::filesystem::copy_file(sourceDir() / "packaging/data" / f, site.data() / f);
}

struct StationSite {
    Site site;
    Standin standin{"model", demoSite()};
    StationSite() { prepareSite(site, standin.port()); }
};

}  // namespace

// Killed under today's live list and the user editor, the server is started again: the list
// says why once (not once per tick) and goes on with the rows added since, each once; a save
// while the server is away is reported failed and leaves the stored user as it was; the save
// after the restart is stored once.
TEST(StationSql, ListAndUserSaveAcrossAServerRestart)
{
    PrivateMariaDb server;
    const MariaDbPeer& peer = server.peer();
    const std::string db = "station";
    StationSite s;
    platform::ScriptedMessageService boxes;
    platform::ManualClock clock;
    clock.set({2026, 5, 4, 7, 0, 0});
    SqlClient client(db, peer, server.dsn());
    FinishAtEnd finish{client};
    ASSERT_TRUE(client.start({"tandreviel", "tandreviel"})) << boxes.lastText().toStdString();
    finish.started = true;
    ASSERT_NE(client.app().modes().SqlDatabaseMode, 0);
    const QList<CMsgView*> views = client.frame()->mdiArea()->findChildren<CMsgView*>();
    ASSERT_EQ(views.size(), 1);
    CMsgView* list = views.front();

    // The operator's log-in record (07:00) comes first, then the rows in the order they were added.
    std::vector<std::string> rows = {"07:00:00", "06:00:00", "06:01:00", "06:02:00"};
    ASSERT_NO_FATAL_FAILURE(insertEvents(peer, db, {"06:00:00", "06:01:00", "06:02:00"}));
    ASSERT_TRUE(waitFor([&] { return listedTimes(list) == rows; }, 60000)) << ::testing::PrintToString(listedTimes(list));

    // The user editor, the operator's way; user 5 stored once as "Before".
    ASSERT_TRUE(chooseMenu(client.frame(), {"Setup", "User Card"}));
    auto* editor = qobject_cast<CCardEdit*>(client.frame()->editor(cmd::UserCard));
    ASSERT_NE(editor, nullptr);
    editor->SelectUser(5);
    editor->findChild<QComboBox*>("1954")->setCurrentIndex(1);
    editor->findChild<QLineEdit*>("1093")->setText("1");
    editor->findChild<QLineEdit*>("1095")->setText("4405");
    auto* name = editor->findChild<QLineEdit*>("1262");
    auto* save = editor->findChild<QPushButton*>("1304");
    name->setText("Before");
    ASSERT_TRUE(boxes.boxes().empty()) << boxes.lastText().toStdString();
    save->click();
    ASSERT_TRUE(boxes.boxes().empty()) << boxes.lastText().toStdString();
    const std::string user5 = "SELECT `NAME_FIRST`, COUNT(*) FROM `Tbl_users_profile` WHERE `ADDR_of_CTL` = 5 GROUP BY 1";
    EXPECT_EQ(peer.query(user5, db), "Before\t1");

    server.kill();
    // The list's next tick finds the server gone and says so; its further ticks do not.
    ASSERT_TRUE(waitFor([&] { return !boxes.boxes().empty(); }, 60000));
    runFor(3000);
    ASSERT_EQ(boxes.boxes().size(), 1u) << boxes.lastText().toStdString();
    EXPECT_TRUE(boxes.lastText().startsWith("\t\t08S01:")) << boxes.lastText().toStdString();

    // A save while the server is away: told as failed, with the driver's text.
    name->setText("During");
    save->click();
    ASSERT_EQ(boxes.boxes().size(), 2u);
    EXPECT_TRUE(boxes.lastText().startsWith("\t\t")) << boxes.lastText().toStdString();
    EXPECT_EQ(boxes.boxes().back().type & platform::MB_ICONMASK, platform::MB_ICONERROR);
    runFor(1000);
    EXPECT_EQ(boxes.boxes().size(), 2u) << boxes.lastText().toStdString();

    server.restart();
    EXPECT_EQ(peer.query(user5, db), "Before\t1");
    ASSERT_NO_FATAL_FAILURE(insertEvents(peer, db, {"06:03:00", "06:04:00"}));
    rows.insert(rows.end(), {"06:03:00", "06:04:00"});
    ASSERT_TRUE(waitFor([&] { return listedTimes(list).size() >= rows.size(); }, 60000))
        << ::testing::PrintToString(listedTimes(list));
    runFor(1000);
    EXPECT_EQ(listedTimes(list), rows);
    EXPECT_TRUE(eachRowOnce(list));

    name->setText("After");
    save->click();
    EXPECT_EQ(boxes.boxes().size(), 2u) << boxes.lastText().toStdString();
    EXPECT_EQ(peer.query(user5, db), "After\t1");
}

namespace {

// One station's users store on a connection of its own to the database.
struct StationUsers {
    OdbcSession session;
    TempDir dir;
    explicit StationUsers(const std::string& db) { SqlTestDatabase::connect(session, db); }
    UserStore store()
    {
        UserStoreConfig c;
        c.sql = true;
        c.session = &session;
        c.capacity = 1000;
        c.usersFile = QString::fromStdString((dir / "Default.usr").string());
        c.pictureFolder = QString::fromStdString((dir / "PopGra").string()) + "/";
        c.codePage = 1252;
        return UserStore(c);
    }
};

// A record whose every text field names the station, so a row mixed from two saves shows.
UserRecord stationRecord(const QString& station, int card)
{
    UserRecord r = UserRecord::defaultRecord();
    r.setText(UserRecord::Name, UserRecord::NameChars, "Name " + station);
    r.setText(UserRecord::Alias, UserRecord::AliasChars, "Alias " + station);
    r.setText(UserRecord::EmployeeNo, UserRecord::EmployeeNoChars, "Emp " + station);
    r.setText(UserRecord::Tel1, UserRecord::TelChars, "Tel " + station);
    r.setCard64(uint64_t(card));
    return r;
}

constexpr int kRaceRounds = 30;

// One station's side of a race with another (which 0 or 1): users of its own, one user both
// save again and again, new users and new cards both save at once. The saves that failed.
int raceSaves(UserStore& users, int which)
{
    int failed = 0;
    const QString me = which == 0 ? "A" : "B";
    for (int i = 0; i < kRaceRounds; ++i) {
        UserRecord mine = stationRecord(me + QString::number(i), 70000 + which * 1000 + i);
        failed += users.SaveUserRecord(100 + which * kRaceRounds + i, mine) != 1;
        UserRecord shared = stationRecord(me, 90000 + which);
        failed += users.SaveUserRecord(300, shared) != 1;
        UserRecord fresh = stationRecord(me, 95000 + which);
        failed += users.SaveUserRecord(400 + i, fresh) != 1;
        UserRecord sameCard = stationRecord(me, 96000 + i);  // a card new to both
        failed += users.SaveUserRecord(500 + i, sameCard) != 1;
    }
    return failed;
}

// What two stations saving at the same moment (raceSaves, each as station A or B) left in the
// database, read with the server's command-line client.
void expectRaceStored(const MariaDbPeer& peer, const std::string& name)
{
    // Different users: each once, as its station saved it.
    EXPECT_EQ(peer.query("SELECT COUNT(*), COUNT(DISTINCT `ADDR_of_CTL`) FROM `Tbl_users_profile` WHERE `ADDR_of_CTL` "
                         "BETWEEN 100 AND " + std::to_string(100 + 2 * kRaceRounds - 1), name),
              std::to_string(2 * kRaceRounds) + "\t" + std::to_string(2 * kRaceRounds));
    EXPECT_EQ(peer.query("SELECT COUNT(*) FROM `Tbl_users_profile` p JOIN `Tbl_Tags_UID` t ON t.`fid` = p.`TAG1_IDX` "
                         "WHERE p.`ADDR_of_CTL` BETWEEN 100 AND 159 AND p.`NAME_FIRST` = CONCAT('Name ', "
                         "IF(p.`ADDR_of_CTL` < 130, 'A', 'B'), (p.`ADDR_of_CTL` - 100) % 30) AND t.`TAG64` = 70000 + "
                         "IF(p.`ADDR_of_CTL` < 130, 0, 1000) + (p.`ADDR_of_CTL` - 100) % 30",
                         name),
              std::to_string(2 * kRaceRounds));
    // The same user: one row, every field from one station.
    const std::string whole =
        "SELECT CONCAT_WS('|', p.`NAME_FIRST`, p.`ALIAS`, p.`EMPLOY_ID`, p.`TEL_1`, t.`TAG64`) FROM `Tbl_users_profile` p "
        "JOIN `Tbl_Tags_UID` t ON t.`fid` = p.`TAG1_IDX` WHERE p.`ADDR_of_CTL` = ";
    const std::string shared = peer.query(whole + "300", name);
    EXPECT_TRUE(shared == "Name A|Alias A|Emp A|Tel A|90000" || shared == "Name B|Alias B|Emp B|Tel B|90001") << shared;
    for (int i = 0; i < kRaceRounds; ++i) {
        const std::string fresh = peer.query(whole + std::to_string(400 + i), name);
        EXPECT_TRUE(fresh == "Name A|Alias A|Emp A|Tel A|95000" || fresh == "Name B|Alias B|Emp B|Tel B|95001")
            << 400 + i << ": " << fresh;
    }
    for (int i = 0; i < kRaceRounds; ++i) {
        const std::string card = std::to_string(96000 + i);
        const std::string same = peer.query(whole + std::to_string(500 + i), name);
        EXPECT_TRUE(same == "Name A|Alias A|Emp A|Tel A|" + card || same == "Name B|Alias B|Emp B|Tel B|" + card)
            << 500 + i << ": " << same;
    }
    EXPECT_EQ(peer.query("SELECT COUNT(*) FROM `Tbl_users_profile` WHERE `ADDR_of_CTL` = 300 OR `ADDR_of_CTL` "
                         "BETWEEN 400 AND " + std::to_string(400 + kRaceRounds - 1) + " OR `ADDR_of_CTL` BETWEEN 500 AND " +
                         std::to_string(500 + kRaceRounds - 1), name),
              std::to_string(1 + 2 * kRaceRounds));
    // Each card once.
    EXPECT_EQ(peer.query("SELECT COUNT(*) - COUNT(DISTINCT `TAG64`) FROM `Tbl_Tags_UID`", name), "0");
}

}  // namespace

// Two stations save at the same moment, each on its own connection: different users are all
// stored once; the same user, saved by both again and again, ends as one station's save whole
// (every field of one record); a new user, or a new card, saved by both at once is stored once.
TEST(StationSql, TwoStationsSavingAtTheSameMoment)
{
    platform::ScriptedMessageService boxes;
    SqlTestDatabase db;
    ASSERT_NO_FATAL_FAILURE(db.open("stations"));
    const std::string name = db.name;
    std::atomic<int> ready{0};
    std::atomic<int> failed{0};
    auto station = [&](int which) {
        StationUsers s(name);
        UserStore users = s.store();
        ready.fetch_add(1);
        while (ready.load() < 2)
            std::this_thread::yield();
        failed.fetch_add(raceSaves(users, which));
        s.session.Disconnect();
    };
    std::thread a(station, 0), b(station, 1);
    a.join();
    b.join();
    EXPECT_EQ(failed.load(), 0) << boxes.lastText().toStdString();
    EXPECT_TRUE(boxes.boxes().empty()) << boxes.lastText().toStdString();

    expectRaceStored(db.peer, name);
}

// Two stations on one database and one stand-in server: the started client (station A) and a
// second station's list, users and access stores on a connection of its own (station B, in the
// same process; TwoClientProcessesOnOneDatabase runs two whole clients). Both live lists
// show the same rows in the same order; what one station saves is what the other loads.
TEST(StationSql, TwoStationsShareListUsersZonesAndGroups)
{
    const MariaDbPeer& peer = MariaDbPeer::get();
    const OwnDatabaseName own("stations");
    const std::string& db = own.name;
    StationSite s;
    platform::ScriptedMessageService boxes;
    platform::ManualClock clock;
    clock.set({2026, 5, 4, 7, 0, 0});
    SqlClient client(db, peer);
    FinishAtEnd finish{client};
    ASSERT_TRUE(client.start({"tandreviel", "tandreviel"})) << boxes.lastText().toStdString();
    finish.started = true;
    ASSERT_NE(client.app().modes().SqlDatabaseMode, 0);
    const QList<CMsgView*> views = client.frame()->mdiArea()->findChildren<CMsgView*>();
    ASSERT_EQ(views.size(), 1);
    CMsgView* listA = views.front();

    OdbcSession b;
    ASSERT_NO_FATAL_FAILURE(SqlTestDatabase::connect(b, db));
    auto doc = std::make_unique<CMsgDoc>(CMsgDoc::appEnv(client.app()), 0);
    ASSERT_TRUE(doc->OnOpenDocument(listA->document().path()));
    MonitorEnv env = MonitorEnv::fromApp(client.app(), nullptr);
    env.store.sql = &b;
    CMsgView listB(std::move(env), std::move(doc));
    listB.OnInitialUpdate();

    // Rows in two bursts, a late one with an earlier time among them.
    ASSERT_NO_FATAL_FAILURE(insertEvents(peer, db, {"06:00:00", "06:00:01", "06:30:00"}));
    ASSERT_NO_FATAL_FAILURE(insertEvents(peer, db, {"06:10:00", "06:31:00"}));
    auto both = [&](int n) {
        listB.EventTimerProc();
        return listA->list().rowCount() >= n && listB.list().rowCount() >= n;
    };
    ASSERT_TRUE(waitFor([&] { return both(6); }, 60000)) << listA->list().rowCount() << " " << listB.list().rowCount();
    runFor(500);
    listB.EventTimerProc();
    const std::vector<std::string> shown = listedTimes(listA);
    // The operator's log-in record (07:00) first, then the rows in the order they were added.
    EXPECT_EQ(shown, (std::vector<std::string>{"07:00:00", "06:00:00", "06:00:01", "06:30:00", "06:10:00", "06:31:00"}));
    EXPECT_EQ(listedTimes(&listB), shown);
    EXPECT_TRUE(eachRowOnce(listA));
    ASSERT_EQ(listB.list().rowCount(), listA->list().rowCount());
    for (int r = 0; r < listA->list().rowCount(); ++r)
        EXPECT_EQ(listA->list().row(r).position, listB.list().row(r).position) << r;

    // Users, both ways.
    UserStore usersA = UserStore::forApp(client.app());
    UserStoreConfig cb = UserStore::configFor(client.app());
    cb.session = &b;
    UserStore usersB(cb);
    UserRecord fromA = stationRecord("A", 81001), fromB = stationRecord("B", 81002), got;
    ASSERT_EQ(usersA.SaveUserRecord(7, fromA), 1);
    ASSERT_EQ(usersB.LoadUserRecord(7, got), 1);
    EXPECT_EQ(got.text(UserRecord::Name, UserRecord::NameChars), "Name A");
    EXPECT_EQ(got.card64(), 81001u);
    ASSERT_EQ(usersB.SaveUserRecord(8, fromB), 1);
    ASSERT_EQ(usersA.LoadUserRecord(8, got), 1);
    EXPECT_EQ(got.text(UserRecord::Name, UserRecord::NameChars), "Name B");
    EXPECT_EQ(got.alias(), "Alias B");
    EXPECT_EQ(got.card64(), 81002u);

    // Time zones and door groups, both ways: what one saved, the other loads byte for byte.
    AccessStore accessA(client.app());
    auto onB = [&](const std::function<void(AccessStore&)>& f) {
        ThreadSession use(b);
        AccessStore accessB(client.app());
        f(accessB);
    };
    TimeZoneTable zones, zonesA, zonesB;
    ASSERT_EQ(accessA.LoadTimeZones(zones), 1);
    TimeZoneRecord z;
    z.setLinkByte(0x80 | 12);
    z.setLevel(3);
    z.setOn(0, 480);
    z.setOff(0, 1020);
    z.setOn(6, 600);
    z.setOff(6, 660);
    zones.setZone(9, z);
    ASSERT_EQ(accessA.SaveTimeZones(zones), 1);
    onB([&](AccessStore& st) { ASSERT_EQ(st.LoadTimeZones(zonesB), 1); });
    ASSERT_EQ(accessA.LoadTimeZones(zonesA), 1);
    EXPECT_EQ(zonesB.bytes, zonesA.bytes);
    EXPECT_EQ(zonesB.zone(9).on(6), 600);
    z.setLevel(5);
    zones.setZone(10, z);
    onB([&](AccessStore& st) { ASSERT_EQ(st.SaveTimeZones(zones), 1); });
    ASSERT_EQ(accessA.LoadTimeZones(zonesA), 1);
    EXPECT_EQ(zonesA.zone(10).level(), 5);
    onB([&](AccessStore& st) { ASSERT_EQ(st.LoadTimeZones(zonesB), 1); });
    EXPECT_EQ(zonesB.bytes, zonesA.bytes);

    AreaDoorGroupRecord g;
    g.bytes[0] = 0x83;
    g.bytes[1] = 200;
    g.setDoor(0, 0, true);
    g.setDoor(15, 255, true);
    ASSERT_EQ(accessA.SaveAreaDoorGroup(5, g), 1);
    onB([&](AccessStore& st) {
        const auto loaded = st.LoadAreaDoorGroup(5);
        ASSERT_TRUE(loaded);
        EXPECT_EQ(loaded->bytes, g.bytes);
        g.setDoor(3, 7, true);
        ASSERT_EQ(st.SaveAreaDoorGroup(6, g), 1);
    });
    AccessStore freshA(client.app());  // a look-up that has not cached group 6
    const auto six = freshA.LoadAreaDoorGroup(6);
    ASSERT_TRUE(six);
    EXPECT_EQ(six->bytes, g.bytes);
    EXPECT_TRUE(boxes.boxes().empty()) << boxes.lastText().toStdString();
    b.Disconnect();
}

namespace {

// A short digest of a store's bytes, so two stations' loads compare in one line.
uint64_t digest(const uint8_t* p, size_t n)
{
    uint64_t h = 1469598103934665603ull;
    for (size_t i = 0; i < n; ++i)
        h = (h ^ p[i]) * 1099511628211ull;
    return h;
}

}  // namespace

// One operator station as a process of its own, run by the test below: the whole client on its
// own data folder, started in SQL mode on the database and stand-in server the parent names,
// answering the parent's commands on stdin with one "station> " line each.
TEST(StationSql, DISABLED_StationProcess)
{
    const char* station = std::getenv("DORIEL_STATION");
    const char* db = std::getenv("DORIEL_STATION_DB");
    const char* port = std::getenv("DORIEL_STATION_PORT");
    // File System Mode on the data folder named (shared with other stations), no database.
    const char* folder = std::getenv("DORIEL_STATION_FOLDER");
    ASSERT_TRUE(station && (db || folder) && port);
    const MariaDbPeer& peer = MariaDbPeer::get();
    // The database server by its loopback port (a proxy in front of a cluster), else the run's.
    const char* server = std::getenv("DORIEL_STATION_SQL_PORT");
    const std::string dsn = server ? MariaDbPeer::addDataSource("DorielStation", server) : peer.dsn;
    Site site;
    prepareSite(site, std::atoi(port));
    if (folder)
        platform::WriteProfileString("Files", "Path", QString::fromLocal8Bit(folder));
    platform::ScriptedMessageService boxes;
    platform::ManualClock clock;
    clock.set({2026, 5, 4, 7, 0, 0});
    SqlClient client(folder ? "" : db, peer, dsn);
    FinishAtEnd finish{client};
    ASSERT_TRUE(client.start({"tandreviel", "tandreviel"})) << boxes.lastText().toStdString();
    finish.started = true;
    const QList<CMsgView*> views = client.frame()->mdiArea()->findChildren<CMsgView*>();
    ASSERT_EQ(views.size(), 1);
    CMsgView* list = views.front();
    UserStore users = UserStore::forApp(client.app());
    // Conflicts with another writer that this station lost (and ran again), and those of them
    // a COMMIT lost.
    std::atomic<int> conflicts{0}, atCommit{0};
    platform::setLogSink([&](const QString&, const QString& text) {
        if (text.contains(QLatin1String("lost a conflict"))) {
            ++conflicts;
            atCommit += text.contains(QLatin1String("COMMIT"));
        }
    });
    platform::ScriptedChooserService chooser;
    QPointer<QWidget> zoneEditor;  // the Time Zone editor, once opened
    auto say = [](const std::string& text) {
        std::printf("station> %s\n", text.c_str());
        std::fflush(stdout);
    };
    ::fcntl(0, F_SETFL, ::fcntl(0, F_GETFL) | O_NONBLOCK);
    say("ready");
    std::string buffer, command;
    while (nextCommand(buffer, command)) {
        std::istringstream in(command);
        std::string verb;
        in >> verb;
        if (verb == "rows") {  // the list once it shows n rows: each row's event and time
            int n = 0;
            in >> n;
            waitFor([&] { return list->list().rowCount() >= n; });
            std::string rows;
            for (int r = 0; r < list->list().rowCount(); ++r)
                rows += " " + std::to_string(list->list().row(r).position) + "@" +
                        list->list().cellText(r, EventDecoder::Time).toStdString();
            say("rows" + rows);
        } else if (verb == "save") {  // a user saved as this station's: address, card
            int address = 0, card = 0;
            in >> address >> card;
            UserRecord r = stationRecord(QString::fromLatin1(station), card);
            say("saved " + std::to_string(users.SaveUserRecord(address, r)));
        } else if (verb == "load") {
            int address = 0;
            in >> address;
            UserRecord r;
            const int ok = users.LoadUserRecord(address, r);
            say("user " + std::to_string(ok) + " " + r.text(UserRecord::Name, UserRecord::NameChars).toStdString() + "|" +
                r.alias().toStdString() + "|" + std::to_string(r.card64()));
        } else if (verb == "race") {
            say("raced " + std::to_string(raceSaves(users, *station == 'A' ? 0 : 1)));
        } else if (verb == "zone") {  // zone i saved with level n
            int zone = 0, level = 0;
            in >> zone >> level;
            AccessStore access(client.app());
            TimeZoneTable zones;
            TimeZoneRecord z;
            z.setLinkByte(0x80 | 12);
            z.setLevel(level);
            z.setOn(0, 480);
            z.setOff(0, 1020);
            const bool loaded = access.LoadTimeZones(zones) == 1;
            zones.setZone(zone, z);
            say("zone " + std::to_string(loaded && access.SaveTimeZones(zones) == 1));
        } else if (verb == "zones") {
            AccessStore access(client.app());
            TimeZoneTable zones;
            const int ok = access.LoadTimeZones(zones);
            say("zones " + std::to_string(ok) + " " + std::to_string(digest(zones.bytes.data(), zones.bytes.size())));
        } else if (verb == "group") {  // group g saved with door d of area a
            int group = 0, area = 0, door = 0;
            in >> group >> area >> door;
            AreaDoorGroupRecord g;
            g.bytes[0] = 0x83;
            g.setDoor(area, door, true);
            say("group " + std::to_string(AccessStore(client.app()).SaveAreaDoorGroup(group, g)));
        } else if (verb == "groupof") {
            int group = 0;
            in >> group;
            const auto g = AccessStore(client.app()).LoadAreaDoorGroup(group);
            say("groupof " + (g ? std::to_string(digest(g->bytes.data(), g->bytes.size())) : std::string("none")));
        } else if (verb == "batch") {  // users 1..n saved at once, cards from card on
            int count = 0, card = 0;
            in >> count >> card;
            std::vector<UserStore::PendingUser> batch;
            for (int a = 1; a <= count; ++a)
                batch.push_back({a, stationRecord(QString::fromLatin1(station), card + a)});
            say("batched " + std::to_string(users.SaveUserRecords(batch)));
        } else if (verb == "tzopen") {  // Setup > Time Zone
            chooseMenu(client.frame(), {"Setup", "Time Zone"});
            zoneEditor = client.frame()->editor(cmd::TimeZone);
            say(zoneEditor ? "open" : "no editor");
        } else if (verb == "tzlevel" && zoneEditor) {  // zone z chosen, its level set to l
            int zone = 0, level = 0;
            in >> zone >> level;
            auto* zones = zoneEditor->findChild<QComboBox*>("1286");
            zones->setCurrentIndex(zone);
            emit zones->activated(zone);
            zoneEditor->findChild<QComboBox*>("1264")->setCurrentIndex(level);
            say("level");
        } else if (verb == "tzshows" && zoneEditor) {  // the level the editor shows for zone z
            int zone = 0;
            in >> zone;
            auto* zones = zoneEditor->findChild<QComboBox*>("1286");
            zones->setCurrentIndex(zone);
            emit zones->activated(zone);
            say("shows " + std::to_string(zoneEditor->findChild<QComboBox*>("1264")->currentIndex()));
        } else if (verb == "tzsave" && zoneEditor) {  // Save clicked, the box (if any) answered so
            std::string answer;
            in >> answer;
            const size_t shown = boxes.boxes().size();
            boxes.answer(answer == "overwrite" ? platform::IDYES
                         : answer == "reload"  ? platform::IDNO
                                               : platform::IDCANCEL);
            zoneEditor->findChild<QPushButton*>("1304")->click();
            const auto all = boxes.boxes();
            boxes.clear();
            say("boxes " + std::to_string(all.size() - shown) +
                (all.size() > shown ? " " + all.back().text.simplified().toStdString() : std::string()));
        } else if (verb == "editor") {  // Setup > User Card, which reads the name lists as they are now
            chooseMenu(client.frame(), {"Setup", "User Card"});
            say(client.frame()->editor(cmd::UserCard) ? "editor" : "no editor " + boxes.lastText().toStdString());
        } else if (verb == "anti") {  // in the open user editor: user n typed, Anti-Passback ticked
                                      // (1) or not (0), Save clicked
            int user = 0, on = 0;
            in >> user >> on;
            QWidget* editor = client.frame()->editor(cmd::UserCard);
            auto* number = editor ? editor->findChild<QLineEdit*>("1094") : nullptr;
            auto* tick = editor ? editor->findChild<QCheckBox*>("1082") : nullptr;
            auto* save = editor ? editor->findChild<QPushButton*>("1304") : nullptr;
            if (!number || !tick || !save) {
                say("no editor");
                continue;
            }
            const size_t shown = boxes.boxes().size();
            number->setText(QString::number(user));
            tick->setChecked(on != 0);
            save->click();
            say("anti boxes " + std::to_string(boxes.boxes().size() - shown));
        } else if (verb == "import") {  // a card text file through the editor's tools: its columns'
                                        // kinds (address, card, name when not given)
            std::string path, columns;
            in >> path >> columns;
            std::vector<int> kinds{0, 1, 2};
            if (!columns.empty()) {
                kinds.clear();
                std::istringstream list(columns);
                for (std::string kind; std::getline(list, kind, ',');)
                    kinds.push_back(std::stoi(kind));
            }
            settings::kCardImportStart.set(0);
            settings::kCardImportEnd.set(users.capacity() - 1);
            settings::kCardTextSpace.set(1);
            for (size_t i = 0; i < settings::kCardTextOrder.size(); ++i)
                settings::kCardTextOrder[i].set(i < kinds.size() ? kinds[i] : 12);
            if (!client.frame()->editor(cmd::UserCard))
                chooseMenu(client.frame(), {"Setup", "User Card"});
            QWidget* editor = client.frame()->editor(cmd::UserCard);
            auto* tools = editor ? editor->findChild<QPushButton*>("1083") : nullptr;
            const size_t shown = boxes.boxes().size();
            const int lost = conflicts.load(), lostAtCommit = atCommit.load();
            chooser.answer(QString::fromStdString(path));
            const bool chosen = tools && choosePopup([&] { tools->click(); }, "Import From Text File");
            say("imported " + std::to_string(chosen) + " boxes " + std::to_string(boxes.boxes().size() - shown) +
                " conflicts " + std::to_string(conflicts.load() - lost) + " at commit " +
                std::to_string(atCommit.load() - lostAtCommit));
        } else if (verb == "names") {  // of users first..end-1, how many show the names of
                                       // namedImport's lines of station s (dep1, dep2, duty)
            int first = 0, end = 0;
            std::string of;
            in >> first >> end >> of;
            DepartmentStore deps = DepartmentStore::forApp(client.app());
            DepartmentNames one, two;
            QStringList duty;
            if (auto* d = client.app().services().get<DutyNameStore>())
                duty = d->loadDutyNames();
            const bool loaded = deps.LoadDepartments(1, one) == 1 && deps.LoadDepartments(2, two) == 1;
            int own[3] = {0, 0, 0};
            for (int a = first; a < end; ++a) {
                UserRecord r;
                if (!loaded || users.LoadUserRecord(a, r) != 1)
                    continue;
                const NamedLine want = namedLine(QString::fromStdString(of), a);
                own[0] += one.name(r.department1()) == want.department1;
                own[1] += two.name(r.department2()) == want.department2;
                own[2] += duty.value(r.u8(UserRecord::DutyGroup)) == want.duty;
            }
            say("names " + std::to_string(own[0]) + " " + std::to_string(own[1]) + " " + std::to_string(own[2]));
        } else if (verb == "boxes") {  // the boxes shown so far: how many, and the first one's text
            const auto shown = boxes.boxes();
            say("boxes " + std::to_string(shown.size()) +
                (shown.empty() ? std::string() : " " + shown.front().text.simplified().toStdString()));
        } else if (verb == "quit") {
            break;
        }
    }
    platform::setLogSink({});
    // Behind a proxy the parent judges the boxes (a node killed may be told once).
    if (!server) {
        EXPECT_TRUE(boxes.boxes().empty()) << boxes.lastText().toStdString();
    }
}

// Two operator stations as two client processes on one database and one stand-in server, each
// with its own data folder and connection: both live lists show the same rows in the same order
// (each station's log-in among them); what one saves (users, time zones, door groups) the other
// loads; saving at the same moment loses nothing and leaves the same user whole as one of them.
TEST(StationSql, TwoClientProcessesOnOneDatabase)
{
    const MariaDbPeer& peer = MariaDbPeer::get();
    const OwnDatabaseName own("stations");
    const std::string& db = own.name;
    Standin standin{"model", demoSite()};
    auto start = [&](const std::string& name) {
        return startStation("StationSql.DISABLED_StationProcess",
                            {"DORIEL_STATION=" + name, "DORIEL_STATION_DB=" + db,
                             "DORIEL_STATION_PORT=" + std::to_string(standin.port())});
    };
    auto ask = [](ChildProcess& s, const std::string& command) { return askStation(s, command); };
    // Both started at the same moment on a new database: each makes the tables it misses.
    auto a = start("A");
    auto b = start("B");
    ASSERT_EQ(ask(*a, ""), "ready") << a->rest(1000);
    ASSERT_EQ(ask(*b, ""), "ready") << b->rest(1000);

    ASSERT_NO_FATAL_FAILURE(insertEvents(peer, db, {"06:00:00", "06:00:01", "06:30:00"}));
    ASSERT_NO_FATAL_FAILURE(insertEvents(peer, db, {"06:10:00", "06:31:00"}));
    const std::string rowsA = ask(*a, "rows 7"), rowsB = ask(*b, "rows 7");
    EXPECT_EQ(rowsA, rowsB);
    // Both log-ins, then the rows in the order they were added.
    std::vector<std::string> times;
    std::set<std::string> events;
    std::istringstream in(rowsA.substr(std::min<size_t>(rowsA.size(), 4)));
    for (std::string row; in >> row;) {
        events.insert(row.substr(0, row.find('@')));
        times.push_back(row.substr(row.find('@') + 1));
    }
    EXPECT_EQ(times, (std::vector<std::string>{"07:00:00", "07:00:00", "06:00:00", "06:00:01", "06:30:00", "06:10:00",
                                               "06:31:00"}))
        << rowsA;
    EXPECT_EQ(events.size(), times.size()) << "a row shown twice: " << rowsA;

    // Users, zones and groups saved on one station are what the other loads.
    EXPECT_EQ(ask(*a, "save 7 81001"), "saved 1");
    EXPECT_EQ(ask(*b, "load 7"), "user 1 Name A|Alias A|81001");
    EXPECT_EQ(ask(*b, "save 8 81002"), "saved 1");
    EXPECT_EQ(ask(*a, "load 8"), "user 1 Name B|Alias B|81002");
    EXPECT_EQ(ask(*a, "zone 9 3"), "zone 1");
    const std::string zonesA = ask(*a, "zones");
    EXPECT_EQ(ask(*b, "zones"), zonesA);
    EXPECT_EQ(ask(*b, "zone 10 5"), "zone 1");
    EXPECT_NE(ask(*a, "zones"), zonesA) << "station A did not see B's zone";
    EXPECT_EQ(ask(*a, "zones"), ask(*b, "zones"));
    EXPECT_EQ(ask(*a, "group 5 15 255"), "group 1");
    EXPECT_EQ(ask(*b, "groupof 5"), ask(*a, "groupof 5"));
    EXPECT_EQ(ask(*b, "group 6 3 7"), "group 1");
    EXPECT_EQ(ask(*a, "groupof 6"), ask(*b, "groupof 6"));
    EXPECT_NE(ask(*a, "groupof 6"), "groupof none");

    // Both at the same moment.
    a->write("race\n");
    b->write("race\n");
    EXPECT_EQ(ask(*a, ""), "raced 0");
    EXPECT_EQ(ask(*b, ""), "raced 0");
    expectRaceStored(peer, db);

    endStation(*a);
    endStation(*b);
}

// An import ends by showing the editor's current user again and saving it. Another station's save
// of that user, still open when the import ends, is not written over by the record the editor
// read before it: once that save commits, it is what the database holds, and the editor shows it
// (not as written: the Part saves the current user whatever happened meanwhile).
TEST(StationSql, AnImportDoesNotWriteTheEditorsUserBackOverAnotherStationsSave_NotAsWritten)
{
    const MariaDbPeer& peer = MariaDbPeer::get();
    const OwnDatabaseName own("writeback");
    const std::string& db = own.name;
    Standin standin{"model", demoSite()};
    auto b = startStation(
        "StationSql.DISABLED_StationProcess",
        {"DORIEL_STATION=B", "DORIEL_STATION_DB=" + db, "DORIEL_STATION_PORT=" + std::to_string(standin.port())});
    ASSERT_EQ(askStation(*b, ""), "ready") << b->rest(1000);
    // The editor opens at user 0.
    ASSERT_EQ(askStation(*b, "save 0 81000"), "saved 1");
    TempDir dir;
    const std::filesystem::path file = dir / "users.txt";
    writeFile(file, "Serial #,Card #,Name\r\n00001,00101:00001,Imported\r\n00002,00101:00002,Imported\r\n");

    // The other station: user 0 renamed, its transaction open while the import runs and ends.
    OdbcSession other;
    other.SetDataSourceName(QString::fromStdString(peer.dsn));
    other.SetDatabaseName(QString::fromStdString(db));
    ASSERT_EQ(other.Connect(QString::fromStdString(peer.user), QString::fromStdString(peer.password)), 1)
        << other.GetLastError().toStdString();
    ASSERT_TRUE(other.Execute(QStringLiteral("START TRANSACTION;")));
    ASSERT_TRUE(other.Execute(QStringLiteral(
        "UPDATE `Tbl_users_profile` SET `NAME_FIRST` = 'Other', `NAME_LAST` = '' WHERE `ADDR_of_CTL` = 0;")));
    b->write("import " + file.string() + "\n");
    // Until the station waits for user 0's row (or has answered without touching it). The wait
    // must be seen within the server's lock wait, which is told and not waited for again.
    EXPECT_TRUE(peer.waitForLockWait(db, std::chrono::seconds(40)));
    ASSERT_TRUE(other.Execute(QStringLiteral("COMMIT;")));
    const std::string done = askStation(*b, "");
    EXPECT_EQ(done.rfind("imported 1 boxes 0 ", 0), 0u) << done;
    EXPECT_EQ(peer.query("SELECT `NAME_FIRST` FROM `Tbl_users_profile` WHERE `ADDR_of_CTL` = 0", db), "Other");
    EXPECT_EQ(peer.query("SELECT COUNT(*) FROM `Tbl_users_profile` WHERE `NAME_FIRST` = 'Imported'", db), "2");
    other.Disconnect();
    endStation(*b);
}

namespace {

// Two stations, each with the user editor open since before either imported, import at the same
// moment files whose lines bring new department and duty names (one name in both files). Every
// user shows the names of its own line afterwards, on both stations: no station's names were
// written over the other's, and the name both brought was stored once and shared. files: both
// stations in File System Mode on one data folder; else both on one database.
void importNewNamesAtOnce(bool files)
{
    const OwnDatabaseName own("names");
    Standin standin{"model", demoSite()};
    TempDir dir;
    const std::filesystem::path shared = dir / "shared";
    std::filesystem::create_directories(shared / "Language");
    std::filesystem::copy_file(binaryDir() / "bin/Language/English.so", shared / "Language/English.so");
    for (const char* f : {"Default.pic", "Dorielclient.jpg"})
        std::filesystem::copy_file(sourceDir() / "packaging/data" / f, shared / f);
    auto start = [&](const std::string& name) {
        auto s = startStation("StationSql.DISABLED_StationProcess",
                              {"DORIEL_STATION=" + name, "DORIEL_STATION_PORT=" + std::to_string(standin.port()),
                               files ? "DORIEL_STATION_FOLDER=" + shared.string() : "DORIEL_STATION_DB=" + own.name});
        EXPECT_EQ(askStation(*s, ""), "ready") << s->rest(1000);
        return s;
    };
    auto a = start("A");  // one after the other: the first makes the folder's stores
    auto b = start("B");
    ASSERT_EQ(askStation(*a, "editor"), "editor");
    ASSERT_EQ(askStation(*b, "editor"), "editor");
    constexpr int kUsers = 400;
    writeNamedImport(dir / "a.txt", "A", 0, kUsers);
    writeNamedImport(dir / "b.txt", "B", kUsers, 2 * kUsers);
    a->write("import " + (dir / "a.txt").string() + " " + kNamedColumns + "\n");
    b->write("import " + (dir / "b.txt").string() + " " + kNamedColumns + "\n");
    const std::string doneA = askStation(*a, ""), doneB = askStation(*b, "");
    EXPECT_EQ(doneA.rfind("imported 1 boxes 0 ", 0), 0u) << doneA;
    EXPECT_EQ(doneB.rfind("imported 1 boxes 0 ", 0), 0u) << doneB;

    // Each station's users with their own names (department, second-level department, duty),
    // as each station reads them.
    const std::string all = std::to_string(kUsers);
    for (ChildProcess* s : {a.get(), b.get()}) {
        const std::string ownA = askStation(*s, "names 0 " + all + " A");
        const std::string ownB = askStation(*s, "names " + all + " " + std::to_string(2 * kUsers) + " B");
        std::printf("A's users: %s; B's users: %s (department, second level, duty)\n", ownA.c_str(), ownB.c_str());
        EXPECT_EQ(ownA, "names " + all + " " + all + " " + all);
        EXPECT_EQ(ownB, "names " + all + " " + all + " " + all);
    }
    if (!files) {
        EXPECT_EQ(MariaDbPeer::get().query("SELECT COUNT(*) FROM `Tbl_Department` WHERE `Name` = 'Both'", own.name),
                  "1");
    }
    endStation(*a);
    endStation(*b);
}

}  // namespace

TEST(StationSql, TwoStationsImportingNewNamesAtOnceKeepEachOthersNames_NotAsWritten) { importNewNamesAtOnce(false); }

TEST(StationSql, TwoStationsOnOneFolderImportingNewNamesAtOnceKeepEachOthersNames_NotAsWritten)
{
    importNewNamesAtOnce(true);
}

// Two stations on one folder, each with the user editor open, tick Anti-Passback for users whose
// bits share bytes of the map, saving each in turn (A user 0, B user 1, A user 2, ...), then A
// clears user 8's: every station's ticks are kept, each user's bit as its last save left it.
TEST(StationSql, TwoStationsOnOneFolderTickAntiPassbackOneUserAtATime_NotAsWritten)
{
    Standin standin{"model", demoSite()};
    TempDir dir;
    const std::filesystem::path shared = dir / "shared";
    std::filesystem::create_directories(shared / "Language");
    std::filesystem::copy_file(binaryDir() / "bin/Language/English.so", shared / "Language/English.so");
    for (const char* f : {"Default.pic", "Dorielclient.jpg"})
        std::filesystem::copy_file(sourceDir() / "packaging/data" / f, shared / f);
    auto start = [&](const std::string& name) {
        auto s = startStation("StationSql.DISABLED_StationProcess",
                              {"DORIEL_STATION=" + name, "DORIEL_STATION_PORT=" + std::to_string(standin.port()),
                               "DORIEL_STATION_FOLDER=" + shared.string()});
        EXPECT_EQ(askStation(*s, ""), "ready") << s->rest(1000);
        return s;
    };
    auto a = start("A");
    auto b = start("B");
    ASSERT_EQ(askStation(*a, "editor"), "editor");
    ASSERT_EQ(askStation(*b, "editor"), "editor");
    for (int user : {8, 0, 1, 2, 3, 9, 4, 5, 15})
        EXPECT_EQ(askStation(user % 2 ? *b : *a, "anti " + std::to_string(user) + " 1"), "anti boxes 0") << user;
    EXPECT_EQ(askStation(*a, "anti 8 0"), "anti boxes 0");
    const std::string map = readFile(shared / "Default.usranti");
    ASSERT_EQ(map.size(), 6250u);
    int ticked = 0;
    for (int user = 0; user < 50000; ++user)
        ticked += (uint8_t(map[size_t(user / 8)]) >> (user % 8)) & 1;
    std::printf("ticked: %d (bytes 0 and 1: %02x %02x)\n", ticked, uint8_t(map[0]), uint8_t(map[1]));
    EXPECT_EQ(uint8_t(map[0]), 0x3F) << "users 0 to 5";
    EXPECT_EQ(uint8_t(map[1]), 0x82) << "users 9 and 15";
    EXPECT_EQ(ticked, 8);
    endStation(*a);
    endStation(*b);
}

// Two stations on one database with the Time Zone editor open on both, as on a shared folder:
// A saves zone 5, B (whose window was read before) then saves zone 7 and is asked, the table
// named. Reload writes nothing and shows A's zone; B's next save keeps both. A's save over B's is
// asked too: Cancel writes nothing, Overwrite puts A's window in place knowingly.
TEST(StationSql, TwoStationsSaveTimeZonesOnOneDatabase_NotAsWritten)
{
    const MariaDbPeer& peer = MariaDbPeer::get();
    const OwnDatabaseName own("zones");
    Standin standin{"model", demoSite()};
    auto start = [&](const std::string& name) {
        auto s = startStation("StationSql.DISABLED_StationProcess",
                              {"DORIEL_STATION=" + name, "DORIEL_STATION_DB=" + own.name,
                               "DORIEL_STATION_PORT=" + std::to_string(standin.port())});
        EXPECT_EQ(askStation(*s, ""), "ready") << s->rest(1000);
        return s;
    };
    auto a = start("A");
    auto b = start("B");
    auto level = [&](int zone) {
        return peer.query("SELECT `level` FROM `Tbl_TimeZone` WHERE `fid` = " + std::to_string(zone), own.name);
    };
    ASSERT_EQ(askStation(*a, "tzopen"), "open");
    ASSERT_EQ(askStation(*b, "tzopen"), "open");

    ASSERT_EQ(askStation(*a, "tzlevel 5 10"), "level");
    EXPECT_EQ(askStation(*a, "tzsave cancel"), "boxes 0");
    EXPECT_EQ(level(5), "10");

    ASSERT_EQ(askStation(*b, "tzlevel 7 20"), "level");
    const std::string asked = askStation(*b, "tzsave reload");
    EXPECT_EQ(asked.rfind("boxes 1 The table Tbl_TimeZone was changed by another station", 0), 0u) << asked;
    EXPECT_EQ(level(5), "10");
    EXPECT_EQ(level(7), "0");
    EXPECT_EQ(askStation(*b, "tzshows 5"), "shows 10");
    ASSERT_EQ(askStation(*b, "tzlevel 7 20"), "level");
    EXPECT_EQ(askStation(*b, "tzsave cancel"), "boxes 0");
    EXPECT_EQ(level(5), "10");
    EXPECT_EQ(level(7), "20");

    ASSERT_EQ(askStation(*a, "tzlevel 9 3"), "level");
    EXPECT_EQ(askStation(*a, "tzsave cancel").substr(0, 7), "boxes 1");
    EXPECT_EQ(level(7), "20");
    EXPECT_EQ(level(9), "0");
    EXPECT_EQ(askStation(*a, "tzsave overwrite").substr(0, 7), "boxes 1");
    EXPECT_EQ(level(9), "3");
    EXPECT_EQ(level(7), "0") << "Overwrite keeps the window's table whole";
    EXPECT_EQ(level(5), "10");
    EXPECT_EQ(askStation(*a, "tzsave cancel"), "boxes 0") << "the window's own save is no change";
    std::printf("stored levels of zones 5, 7, 9: %s %s %s\n", level(5).c_str(), level(7).c_str(), level(9).c_str());
    endStation(*a);
    endStation(*b);
}
