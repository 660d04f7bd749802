// The access stores in SQL mode against the private MariaDB server: a first SQL start copies
// the files made at start-up, loads and saves go through the tables, and the server's own
// client reads back what was stored.
#include "tests/access/AccessTestSupport.h"
#include "tests/common/MariaDbPeer.h"
#include "tests/common/SqlTestDatabase.h"

#include "access/ui/AccessSubsystem.h"
#include "access/ui/CEditDoorName.h"
#include "access/ui/CGroupEdit.h"
#include "access/ui/CHolidayEdit.h"
#include "access/ui/CTimeZoneEdit.h"
#include "access/ui/DlgEditIOName.h"
#include "access/AreaDoorGroupRecord.h"
#include "access/DoorNameTable.h"
#include "access/HolidayTable.h"

#include "core/DatabaseSchema.h"
#include "core/CoreState.h"
#include "core/OdbcSession.h"

#include "platform/Clock.h"
#include "platform/StoreFile.h"
#include "platform/gui/Choosers.h"
#include "res/Resources.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>

using accesstest::Folder;
using testsupport::MariaDbPeer;

namespace {

// A folder whose stores were made in File System Mode, then switched to SQL mode on a fresh
// database with the schema created (the subsystem's fillers copy the files).
struct SqlSite : Folder {
    const MariaDbPeer& peer = MariaDbPeer::get();
    std::string db = MariaDbPeer::uniqueName("access");
    AccessSubsystem access;

    SqlSite() { access.attach(app, app.modes()); }

    // Before the switch: the files as a site would hold them.
    void seedFiles()
    {
        access.initStores(app);
        TimeZoneTable zones;
        TimeZoneRecord z;
        z.setLinkByte(0x80 | 40);
        z.setLevel(7);
        z.setOn(0, 480);
        z.setOff(6, 1439);
        zones.setZone(5, z);
        ASSERT_EQ(access.store().SaveTimeZones(zones), 1);
        AreaDoorGroupRecord g;
        g.bytes[0] = 0x83;
        g.bytes[1] = 200;
        g.setDoor(0, 0, true);
        g.setDoor(15, 255, true);
        ASSERT_EQ(access.store().SaveAreaDoorGroup(5, g), 1);
        UserDoorGroupSet s;
        s.setDoor(1, 2, true);
        s.setZone(1, 2, 200);
        s.setZone(1, 3, 12);
        s.setWFlag(0x8001);
        s.setWDat(77);
        ASSERT_EQ(access.store().SaveUserDoorGroupSet(7, s), 1);
        ASSERT_EQ(access.store().SaveDoorName(1, 1, QString::fromUtf8("O'Brien \\ 大門")), 1);
        HolidayTable h;
        h.set(0, 12, 25);
        ASSERT_EQ(access.store().SaveHolidays(h), 1);
    }

    void switchToSql()
    {
        ASSERT_NO_FATAL_FAILURE(testsupport::SqlTestDatabase::connect(app.odbc(), db));
        coreState(app).modes.SqlDatabaseMode = 1;
        SchemaFillers fillers;
        access.schema(app, fillers);
        ASSERT_EQ(CreateDatabaseSchema(app.odbc(), fillers), 1);
        access.loadData(app);
    }
    std::string q(const std::string& sql) { return peer.query(sql, db); }
};

}  // namespace

TEST(AccessSql, AFirstSqlStartCopiesEveryFile)
{
    platform::ManualClock clock;
    clock.set({2026, 3, 2, 10, 0, 0, 0});
    SqlSite s;
    s.seedFiles();
    s.switchToSql();
    EXPECT_TRUE(s.boxes.boxes().empty()) << s.boxes.lastText().toStdString();

    EXPECT_EQ(s.q("SELECT CONCAT_WS(',',`Linkto`,`level`,`bHoli`+0,`Day1_On`,`Day7_Off`) FROM `Tbl_TimeZone` WHERE `fid`=5"),
              "40,7,1,480,1439");
    EXPECT_EQ(s.q("SELECT COUNT(*) FROM `Tbl_TimeZone`"), "64");
    EXPECT_EQ(s.q("SELECT `Name` FROM `Tbl_TimeZoneName` WHERE `fid`=9"), "TZone09");
    EXPECT_EQ(s.q("SELECT COUNT(*) FROM `Tbl_AreaDoorGroup`"), "256");
    EXPECT_EQ(s.q("SELECT CONCAT_WS(',',`link`,`holiday`,HEX(SUBSTR(`DoorBits`,1,1)),HEX(SUBSTR(`DoorBits`,512,1)),"
                  "LENGTH(`DoorBits`)) FROM `Tbl_AreaDoorGroup` WHERE `group`=5"),
              "3,1,01,80,512");
    EXPECT_EQ(s.q("SELECT CONCAT_WS(',',`wFlag`,`wDat`,`holiday`,HEX(SUBSTR(`Zone`,256+3,2)),LENGTH(`Zone`)) "
                  "FROM `Tbl_DoorGroupSet` WHERE `userAddr`=7"),
              "32769,77,1,C80C,4096");
    EXPECT_EQ(s.q("SELECT COUNT(*) FROM `Tbl_AreaDoorName`"), "4096");
    EXPECT_EQ(s.q("SELECT `Name` FROM `Tbl_AreaDoorName` WHERE `Area_id`=1 AND `Door_id`=1"), "O'Brien \\\\ 大門");
    EXPECT_EQ(s.q("SELECT CONCAT_WS(',',`Year`,`Month`,`Day`) FROM `Tbl_Holiday`"), "2026,12,25");
    EXPECT_EQ(s.q("SELECT COUNT(*) FROM `Tbl_DoorGroupName`"), "255");

    // Loads from the tables give what the files held (zone byte 200 reads as free).
    TimeZoneTable zones;
    ASSERT_EQ(s.access.store().LoadTimeZones(zones), 1);
    EXPECT_EQ(zones.zone(5).linkByte(), 0x80 | 40);
    EXPECT_EQ(zones.zone(5).off(6), 1439);
    s.access.store().forgetAreaDoorGroup();
    const auto g = s.access.store().LoadAreaDoorGroup(5);
    ASSERT_TRUE(g);
    EXPECT_EQ(g->linkByte(), 0x83);
    EXPECT_EQ(g->level(), 200);
    EXPECT_TRUE(g->door(15, 255));
    EXPECT_FALSE(g->door(15, 254));
    AccessStore fresh(s.app);
    const UserDoorGroupSet set = fresh.LoadUserDoorGroupSet(7);
    EXPECT_EQ(set.zone(1, 2), 0);
    EXPECT_EQ(set.zone(1, 3), 12);
    EXPECT_TRUE(set.door(1, 2));
    EXPECT_EQ(set.wFlag(), 0x8001);
    EXPECT_EQ(fresh.LoadDoorName(1, 1), QString::fromUtf8("O'Brien \\ 大門"));
    HolidayTable h;
    ASSERT_EQ(fresh.LoadHolidays(h), 1);
    EXPECT_EQ(h.month(0), 12);
    EXPECT_EQ(h.day(0), 25);
}

TEST(AccessSql, WithoutFilesTheTablesTakeTheirDefaults)
{
    platform::ManualClock clock;
    clock.set({2026, 3, 2, 10, 0, 0, 0});
    SqlSite s;
    s.switchToSql();
    EXPECT_EQ(s.q("SELECT CONCAT_WS(',',`Linkto`,`level`,`bHoli`+0,`Day2_On`,`Day2_Off`,`Day7_Off`) FROM `Tbl_TimeZone` "
                  "WHERE `fid`=3"),
              "64,0,0,480,1080,720");
    EXPECT_EQ(s.q("SELECT `Name` FROM `Tbl_DoorGroupName` WHERE `fid`=12"), "DoorGroup012");
    EXPECT_EQ(s.q("SELECT COUNT(*) FROM `Tbl_AreaDoorName` WHERE `Name`=''"), "4096");
    EXPECT_EQ(s.q("SELECT COUNT(*) FROM `Tbl_AreaDoorGroup`"), "0");
    // A group without a row passes every door.
    const auto g = s.access.store().LoadAreaDoorGroup(9);
    ASSERT_TRUE(g);
    EXPECT_EQ(g->linkByte(), 0);
    EXPECT_EQ(g->level(), 0);
    for (int a = 0; a < 16; ++a)
        for (int d = 0; d < 256; ++d)
            ASSERT_TRUE(g->door(a, d));
}

TEST(AccessSql, SavesWriteWholeRowsAndCutTextsToTheirColumns)
{
    platform::ManualClock clock;
    clock.set({2025, 6, 1, 10, 0, 0, 0});
    SqlSite s;
    s.switchToSql();
    AccessStore& st = s.access.store();
    // A zone whose row is gone is inserted again.
    s.q("DELETE FROM `Tbl_TimeZone` WHERE `fid`=63");
    TimeZoneTable zones;
    ASSERT_EQ(st.LoadTimeZones(zones), 1);
    TimeZoneRecord z = zones.zone(63);
    z.setLevel(33);
    zones.setZone(63, z);
    ASSERT_EQ(st.SaveTimeZones(zones), 1);
    EXPECT_EQ(s.q("SELECT `level` FROM `Tbl_TimeZone` WHERE `fid`=63"), "33");
    // Group: the row with its bits in one statement.
    AreaDoorGroupRecord g;
    g.bytes[0] = 4;
    g.setDoor(2, 9, true);
    ASSERT_EQ(st.SaveAreaDoorGroup(5, g), 1);
    EXPECT_EQ(s.q("SELECT HEX(SUBSTR(`DoorBits`,65,2)) FROM `Tbl_AreaDoorGroup` WHERE `group`=5"), "0002");
    // Names cut to the column: 20 for doors, 16 for I/O points.
    ASSERT_EQ(st.SaveDoorName(1, 4, QString(30, u'd')), 1);
    EXPECT_EQ(s.q("SELECT `Name` FROM `Tbl_AreaDoorName` WHERE `Area_id`=1 AND `Door_id`=4"), std::string(20, 'd'));
    EXPECT_EQ(s.q("SELECT COUNT(*) FROM `Tbl_AreaDoorName` WHERE `Area_id`=1 AND `Door_id`=4"), "1");
    ASSERT_EQ(st.SaveIoName(0, 1, 600, QString(30, u'i')), 1);
    QString io;
    ASSERT_EQ(st.LoadIoName(0, 1, 600, io), 1);
    EXPECT_EQ(io, QString(16, u'i'));
    // Group names by their number.
    DoorGroupNameTable names;
    ASSERT_EQ(st.LoadDoorGroupNames(names), 1);
    names.names[200] = "Lobby's";
    ASSERT_EQ(st.SaveDoorGroupNames(names), 1);
    s.q("DELETE FROM `Tbl_DoorGroupName` WHERE `fid`=3");
    ASSERT_EQ(st.LoadDoorGroupNames(names), 1);
    EXPECT_EQ(names.names[200], "Lobby's");
    EXPECT_EQ(names.names[4], "DoorGroup004");
    EXPECT_TRUE(names.names[3].isEmpty());
    EXPECT_TRUE(s.boxes.boxes().empty()) << s.boxes.lastText().toStdString();
}

TEST(AccessSql, HolidaySavesReplaceTheirYearAndEarlierOnesAndLoadsTakeTheNextYearToo)
{
    platform::ManualClock clock;
    clock.set({2025, 6, 1, 10, 0, 0, 0});
    SqlSite s;
    s.switchToSql();
    s.q("INSERT INTO `Tbl_Holiday` VALUES (2024,5,5),(2025,6,6),(2026,7,7)");
    s.q("INSERT INTO `Tbl_HolidayDuty` VALUES (2024,5,5),(2025,6,6),(2026,7,7)");
    HolidayTable t;
    t.set(0, 1, 2);
    ASSERT_EQ(s.access.store().SaveHolidays(t), 1);
    EXPECT_EQ(s.q("SELECT GROUP_CONCAT(CONCAT(`Year`,'-',`Month`) ORDER BY `Year`) FROM `Tbl_Holiday`"), "2025-1,2026-7");
    ASSERT_EQ(s.access.store().SaveDutyHolidays(t, 2025), 1);
    EXPECT_EQ(s.q("SELECT GROUP_CONCAT(CONCAT(`Year`,'-',`Month`) ORDER BY `Year`) FROM `Tbl_HolidayDuty`"),
              "2025-1,2026-7");
    // Loading takes the year asked for and the next one, by year, month, then day downwards.
    s.q("INSERT INTO `Tbl_HolidayDuty` VALUES (2025,1,9),(2027,8,8)");
    s.q("INSERT INTO `Tbl_Holiday` VALUES (2024,9,9)");
    HolidayTable duty;
    ASSERT_EQ(s.access.store().LoadDutyHolidays(duty, 2025), 1);
    const std::vector<std::pair<int, int>> want{{1, 9}, {1, 2}, {7, 7}};
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(duty.month(int(i)), want[i].first) << i;
        EXPECT_EQ(duty.day(int(i)), want[i].second) << i;
    }
    EXPECT_TRUE(duty.empty(int(want.size())));
    HolidayTable access;
    ASSERT_EQ(s.access.store().LoadHolidays(access), 1);
    EXPECT_EQ(access.month(0), 1);
    EXPECT_EQ(access.month(1), 7);
    EXPECT_TRUE(access.empty(2)) << "2024 is not read";
}

TEST(AccessSql, AFailedStatementIsAFailedLoad)
{
    SqlSite s;
    s.switchToSql();
    s.q("DROP TABLE `Tbl_AreaDoorGroup`");
    s.access.store().forgetAreaDoorGroup();
    EXPECT_FALSE(s.access.store().LoadAreaDoorGroup(5));
    EXPECT_FALSE(s.boxes.boxes().empty());
}

TEST(AccessSql, AnIoNameTheStoreRefusedIsSavedAgainNextTime)
{
    SqlSite s;
    s.switchToSql();
    DlgEditIOName d(s.access.store());
    EXPECT_EQ(d.nameEdit(2)->text(), "00_01.DI0002");
    s.q("DROP TABLE `Tbl_AreaIOName`");
    d.nameEdit(2)->setText("Door");
    d.OnSave();
    EXPECT_FALSE(s.boxes.boxes().empty());
    for (const QString& st : schema::createStatements("Tbl_AreaIOName"))
        s.q(st.toStdString());
    d.OnSave();
    EXPECT_EQ(s.q("SELECT `Name` FROM `Tbl_AreaIOName` WHERE `Area_id`=0 AND `Ctl_id`=1 AND `Pp_addr`=2"), "Door");
}

// The stores' transactions against tables whose write of one row loses a conflict twice (run
// again whole: the whole save kept, no box) or is refused (a box, and none of it kept): the
// time zones' save (a statement a zone, zone 40's failing after zone 3's) and the copy of the
// users' door-group sets at start-up.
TEST(AccessSql, TransactionsRunAgainOnAConflictAndAreKeptWholeOrNotAtAll)
{
    struct Case {
        const char* name;
        const char* table;
        const char* when;
        // Changes the tables' rows, then saves them back; the rows' state after.
        int (*save)(SqlSite&);
        const char* check;
        const char* saved;
        const char* unsaved;
    };
    const Case cases[] = {
        {"time zones", "Tbl_TimeZone", "NEW.`fid` = 40",
         [](SqlSite& s) {
             TimeZoneTable t;
             s.access.store().LoadTimeZones(t);
             for (const int n : {3, 40}) {
                 TimeZoneRecord z = t.zone(n);
                 z.setLevel(9);
                 t.setZone(n, z);
             }
             return s.access.store().SaveTimeZones(t);
         },
         "SELECT GROUP_CONCAT(`level` ORDER BY `fid`) FROM `Tbl_TimeZone` WHERE `fid` IN (3,40)", "9,9", "0,0"},
        {"door-group sets", "Tbl_DoorGroupSet", "NEW.`userAddr` = 7",
         [](SqlSite& s) {
             s.q("UPDATE `Tbl_DoorGroupSet` SET `wDat` = 1");
             return s.access.store().InitDoorGroupSetStore();
         },
         "SELECT `wDat` FROM `Tbl_DoorGroupSet` WHERE `userAddr` = 7", "77", "1"},
    };
    for (const Case& c : cases) {
        for (const int conflicts : {2, 0}) {
            SCOPED_TRACE(std::string(c.name) + (conflicts ? ", conflicts" : ", refused"));
            SqlSite s;
            s.seedFiles();
            s.switchToSql();
            ASSERT_TRUE(s.boxes.boxes().empty()) << s.boxes.lastText().toStdString();
            ASSERT_NO_FATAL_FAILURE(testsupport::SqlTestDatabase::failWrites(s.app.odbc(), c.table, "INSERT", c.when,
                                                                             conflicts));
            EXPECT_EQ(conflicts > 0 ? 1 : 0, c.save(s));
            EXPECT_EQ(s.q(c.check), conflicts ? c.saved : c.unsaved);
            if (conflicts) {
                EXPECT_TRUE(s.boxes.boxes().empty()) << s.boxes.lastText().toStdString();
            } else {
                ASSERT_FALSE(s.boxes.boxes().empty());
                EXPECT_NE(s.boxes.lastText().indexOf("refused"), -1) << s.boxes.lastText().toStdString();
            }
        }
    }
}

// Each table editor's save in SQL mode against rows another station changed since its window
// read them: asked, and Cancel writes nothing (the other's rows stay), Reload neither; read again,
// the same change is saved unasked. A door group's save is asked about its own row only. The
// other station is the server's own client.
TEST(AccessSql, AnEditorsSaveOverRowsAnotherStationChangedIsAsked_NotAsWritten)
{
    platform::ManualClock clock;
    clock.set({2025, 6, 1, 10, 0, 0, 0});
    SqlSite s;
    ASSERT_NO_FATAL_FAILURE(s.seedFiles());
    ASSERT_NO_FATAL_FAILURE(s.switchToSql());
    AccessStore& store = s.access.store();
    using Choice = AccessStore::SaveChoice;
    using Save = std::function<Choice()>;
    struct Case {
        const char* what;
        const char* other;           // the other station's change
        std::function<Save()> open;  // this window: read and changed; its save
        const char* stored;          // 1 per the other's change standing, 10 once this window's is stored
    };
    const Case cases[] = {
        {"time zones", "UPDATE `Tbl_TimeZone` SET `level` = 9 WHERE `fid` = 7",
         [&] {
             auto t = std::make_shared<TimeZoneTable>();
             auto mark = std::make_shared<AccessStore::ReadMark>();
             EXPECT_EQ(store.LoadTimeZones(*t, *mark), 1);
             TimeZoneRecord z = t->zone(6);
             z.setLevel(3);
             t->setZone(6, z);
             return Save([&store, t, mark] { return store.SaveTimeZones(*t, *mark); });
         },
         "SELECT SUM(`fid` = 7 AND `level` = 9) + SUM(`fid` = 6 AND `level` = 3) * 10 FROM `Tbl_TimeZone`"},
        {"holidays", "INSERT INTO `Tbl_Holiday` VALUES (2025,7,4)",
         [&] {
             auto t = std::make_shared<HolidayTable>();
             auto mark = std::make_shared<AccessStore::ReadMark>();
             EXPECT_EQ(store.LoadHolidays(*t, *mark), 1);
             t->set(5, 3, 3);
             return Save([&store, t, mark] { return store.SaveHolidays(*t, *mark); });
         },
         "SELECT SUM(`Month` = 7 AND `Day` = 4) + SUM(`Month` = 3 AND `Day` = 3) * 10 FROM `Tbl_Holiday`"},
        {"door-group names", "UPDATE `Tbl_DoorGroupName` SET `Name` = 'Theirs' WHERE `fid` = 3",
         [&] {
             auto t = std::make_shared<DoorGroupNameTable>();
             auto mark = std::make_shared<AccessStore::ReadMark>();
             EXPECT_EQ(store.LoadDoorGroupNames(*t, *mark), 1);
             t->names[4] = "Mine";
             return Save([&store, t, mark] { return store.SaveDoorGroupNames(*t, *mark); });
         },
         "SELECT SUM(`fid` = 3 AND `Name` = 'Theirs') + SUM(`fid` = 4 AND `Name` = 'Mine') * 10 FROM "
         "`Tbl_DoorGroupName`"},
        {"a door group", "UPDATE `Tbl_AreaDoorGroup` SET `level` = 99 WHERE `group` = 5",
         [&] {
             auto mark = std::make_shared<AccessStore::ReadMark>();
             auto g = std::make_shared<AreaDoorGroupRecord>(store.LoadAreaDoorGroup(5, *mark).value());
             g->bytes[0] = 0x84;
             return Save([&store, g, mark] { return store.SaveAreaDoorGroup(5, *g, *mark); });
         },
         "SELECT SUM(`level` = 99) + SUM(`link` = 4) * 10 FROM `Tbl_AreaDoorGroup` WHERE `group` = 5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        platform::ScriptedMessageService boxes;
        const Save cancelled = c.open();
        const Save reloaded = c.open();
        s.q(c.other);
        boxes.answer(platform::IDCANCEL);
        EXPECT_EQ(cancelled(), Choice::Cancelled);
        boxes.answer(platform::IDNO);
        EXPECT_EQ(reloaded(), Choice::Reload);
        EXPECT_EQ(s.q(c.stored), "1") << "the other's change stands, nothing of this window's";
        ASSERT_EQ(boxes.boxes().size(), 2u);
        EXPECT_TRUE(boxes.boxes().front().text.startsWith("The table Tbl_")) << boxes.lastText().toStdString();
        boxes.clear();
        EXPECT_EQ(c.open()(), Choice::Saved);
        EXPECT_TRUE(boxes.boxes().empty()) << boxes.lastText().toStdString();
        EXPECT_EQ(s.q(c.stored), "11") << "both stored";
    }
    // Another group's row changed since: a door group's save is not asked about it.
    platform::ScriptedMessageService boxes;
    AccessStore::ReadMark mark;
    AreaDoorGroupRecord g = store.LoadAreaDoorGroup(5, mark).value();
    s.q("UPDATE `Tbl_AreaDoorGroup` SET `level` = 77 WHERE `group` = 6");
    g.bytes[1] = 60;
    EXPECT_EQ(store.SaveAreaDoorGroup(5, g, mark), Choice::Saved);
    EXPECT_TRUE(boxes.boxes().empty()) << boxes.lastText().toStdString();
    EXPECT_EQ(s.q("SELECT `level` FROM `Tbl_AreaDoorGroup` WHERE `group` = 5"), "60");
}

// In SQL mode the access rules live in their tables: the files named by the profile are copies
// like any other, so the door-group, holiday and door-name editors write Save As onto them as
// the time-zone editor does. (Refused as the store in use, the operator could not write them.)
TEST(AccessSql, SaveAsOntoTheDefaultFilesIsACopyInSqlMode_DeviatesFromTheFileInUseRefusal)
{
    if (!res::languageLibraryLoaded())
        res::loadLanguageLibrary(QString::fromStdString((testsupport::binaryDir() / "bin/Language/English.so").string()));
    SqlSite s;
    ASSERT_NO_FATAL_FAILURE(s.seedFiles());
    ASSERT_NO_FATAL_FAILURE(s.switchToSql());
    AccessStore& store = s.access.store();
    s.app.operators().setLevel(s.app.operators().current(), 63);  // may write every table
    struct Case {
        const char* what;
        QString file;
        int64_t size;  // of the copy
        std::function<QWidget*()> open;
    };
    const Case cases[] = {
        {"time zones", store.timeZonePath(), 1920, [&] { return new CTimeZoneEdit(s.app, store); }},
        {"door groups", store.doorGroupPath(), AreaDoorGroupRecord::kFileSize,
         [&] { return new CGroupEdit(s.app, store); }},
        {"holidays", store.holidayPath(), int64_t(HolidayTable::kSize), [&] { return new CHolidayEdit(s.app, store); }},
        {"door names", store.doorNamePath(), int64_t(doornames::kFileSize),
         [&] { return new CEditDoorName(s.app, store); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<QWidget> editor(c.open());
        testsupport::writeFile(c.file.toStdString(), "x");
        s.boxes.clear();
        platform::ScriptedChooserService chooser;
        chooser.answer(c.file);
        QPushButton* saveAs = nullptr;
        for (QPushButton* b : editor->findChildren<QPushButton*>())
            if (b->text().remove(u'&') == "Save As")
                saveAs = b;
        ASSERT_NE(saveAs, nullptr);
        ASSERT_TRUE(saveAs->isEnabled());
        saveAs->click();
        QApplication::processEvents();
        EXPECT_EQ(chooser.requests().size(), 1u);
        for (const auto& b : s.boxes.boxes())
            EXPECT_EQ(b.text.indexOf("in use"), -1) << b.text.toStdString();
        EXPECT_EQ(platform::storefile::size(c.file), c.size);
    }
}
