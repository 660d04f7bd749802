// The duty tables in SQL mode against the private MariaDB server.
#include "attendance/DutyStore.h"
#include "attendance/RecordFields.h"

#include "core/DatabaseSchema.h"
#include "core/OdbcSession.h"

#include "platform/MessageService.h"

#include "tests/common/MariaDbPeer.h"
#include "tests/common/SqlTestDatabase.h"
#include "tests/common/TestSupport.h"

#include <gtest/gtest.h>

using testsupport::MariaDbPeer;
using namespace testsupport;
using attendance::fields::le16;

namespace {

struct DutyDb {
    const MariaDbPeer& peer = MariaDbPeer::get();
    std::string name = MariaDbPeer::uniqueName("duty");
    OdbcSession s;
    TempDir dir;
    DutyDb()
    {
        testsupport::SqlTestDatabase::connect(s, name);
        for (const QString& st : schema::createStatements("Tbl_DutyName"))
            EXPECT_EQ(1, s.Execute(st)) << st.toStdString();
    }
    std::string q(const std::string& sql) { return peer.query(sql, name); }
    QString path(const std::string& n) const { return QString::fromStdString((dir / n).string()); }
    DutyStore store() { return DutyStore(true, &s, path("Default.wrk"), path("Default.wrkName"), 1252); }
};

}  // namespace

TEST(DutySql, ADatabaseWithoutFilesGetsDefaultRows)
{
    platform::ScriptedMessageService boxes;
    DutyDb db;
    db.store().InitDutyTables();
    EXPECT_EQ(db.q("SELECT COUNT(*), MIN(`Name`), MAX(CASE WHEN `fid`=48 THEN `Name` END), "
                   "MAX(CASE WHEN `fid`=49 THEN `Name` END) FROM `Tbl_DutyName`"),
              "50\tDutyName00\tDutyName48\tFree Duty");
    EXPECT_EQ(db.q("SELECT COUNT(*), MIN(`Day1_Return`), MAX(`Day7_Return`) FROM `Tbl_DutyWeekly`"), "50\t780\t780");
    EXPECT_EQ(db.q("SELECT COUNT(*), COUNT(DISTINCT `Month_id`) FROM `Tbl_DutyMonthly`"), "600\t12");
    // No file is made for a database that has none.
    EXPECT_FALSE(std::filesystem::exists(db.dir / "Default.wrkName"));
    QByteArray w;
    ASSERT_TRUE(db.store().LoadWeeklyDuty(w));
    EXPECT_EQ(le16(w, 49 * 128 + 6), 780);
    EXPECT_EQ(le16(w, 49 * 128 + 70), 15);
    EXPECT_TRUE(boxes.boxes().empty());
}

TEST(DutySql, FilesAreCopiedIntoTheTables)
{
    platform::ScriptedMessageService boxes;
    DutyDb db;
    DutyStore files(false, nullptr, db.path("Default.wrk"), db.path("Default.wrkName"));
    files.InitDutyTables();
    QByteArray m = DutyStore::defaultMonthly();
    attendance::fields::put16(m, 7 * 312 + 10 * 30 + 6, 1111);  // duty 7, day 31, Off
    ASSERT_TRUE(files.SaveMonthlyDuty(m, 2));
    db.store().InitDutyTables();
    EXPECT_EQ(db.q("SELECT `Name` FROM `Tbl_DutyName` WHERE `fid`=49"), "Free");
    EXPECT_EQ(db.q("SELECT `Day31_Off`,`Day31_Return`,`Name_id` FROM `Tbl_DutyMonthly` WHERE `fid`=7 AND `Month_id`=2"),
              "1111\t780\t7");
    EXPECT_EQ(db.q("SELECT COUNT(*) FROM `Tbl_DutyMonthly`"), "600");
    EXPECT_EQ(db.q("SELECT `Day1_Return` FROM `Tbl_DutyWeekly` WHERE `fid`=3"), "810");
    EXPECT_TRUE(boxes.boxes().empty());
}

TEST(DutySql, NamesStayAtTheirFidNotShiftedByRowPositionWhichWouldMoveNamesToOtherDuties)
{
    platform::ScriptedMessageService boxes;
    DutyDb db;
    db.q("INSERT INTO `Tbl_DutyName` (`fid`,`Name`) VALUES (0,'Zero'),(5,'Five'),(49,'Last')");
    DutyStore st = db.store();
    DutyStore::Names n;
    ASSERT_TRUE(st.LoadDutyNames(n));
    EXPECT_EQ(n[0], "Zero");
    EXPECT_EQ(n[1], "");
    EXPECT_EQ(n[5], "Five");
    EXPECT_EQ(n[49], "Last");
    EXPECT_EQ(db.q("SELECT COUNT(*) FROM `Tbl_DutyName`"), "50");

    n[1] = "O'Neil \\ shift";
    n[2] = QString::fromUtf8("早班");
    n[3] = QString(40, u'z');
    db.q("DELETE FROM `Tbl_DutyName` WHERE `fid`=2");
    ASSERT_TRUE(st.SaveDutyNames(n));
    EXPECT_EQ(db.q("SELECT `Name` FROM `Tbl_DutyName` WHERE `fid` IN (1,2,3) ORDER BY `fid`"),
              "O'Neil \\\\ shift\n早班\n" + std::string(30, 'z'));
    DutyStore::Names back;
    ASSERT_TRUE(st.LoadDutyNames(back));
    EXPECT_EQ(back[1], n[1]);
    EXPECT_EQ(back[2], n[2]);
    EXPECT_TRUE(boxes.boxes().empty());
}

TEST(DutySql, SavesWriteEveryDutyAndRestoreMissingRows)
{
    platform::ScriptedMessageService boxes;
    DutyDb db;
    db.store().InitDutyTables();
    db.q("DELETE FROM `Tbl_DutyWeekly` WHERE `fid`=10");
    db.q("DELETE FROM `Tbl_DutyMonthly` WHERE `fid`=10 AND `Month_id`=5");
    DutyStore st = db.store();
    QByteArray w = DutyStore::defaultWeekly();
    QByteArray m = DutyStore::defaultMonthly();
    for (int fid = 0; fid < 50; ++fid) {
        attendance::fields::put16(w, fid * 128 + 8 * 6 + 2, uint16_t(1000 + fid));   // Saturday Off
        attendance::fields::put16(m, fid * 312 + 10 * 4 + 8, uint16_t(1100 + fid));  // day 5 Ovt_On
    }
    ASSERT_TRUE(st.SaveWeeklyDuty(w));
    ASSERT_TRUE(st.SaveMonthlyDuty(m, 5));
    EXPECT_EQ(db.q("SELECT `Day7_Off` FROM `Tbl_DutyWeekly` WHERE `fid` IN (0,10,49) ORDER BY `fid`"), "1000\n1010\n1049");
    EXPECT_EQ(db.q("SELECT `Day5_Ovt_On` FROM `Tbl_DutyMonthly` WHERE `Month_id`=5 AND `fid` IN (0,10,49) ORDER BY `fid`"),
              "1100\n1110\n1149");
    QByteArray wb, mb;
    ASSERT_TRUE(st.LoadWeeklyDuty(wb));
    ASSERT_TRUE(st.LoadMonthlyDuty(mb, 5));
    EXPECT_EQ(wb, w);
    EXPECT_EQ(mb, m);
    EXPECT_TRUE(boxes.boxes().empty());
}
