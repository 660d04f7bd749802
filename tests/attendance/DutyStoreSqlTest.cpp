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

#include <chrono>
#include <future>

using testsupport::MariaDbPeer;
using namespace testsupport;
using attendance::fields::le16;

namespace {

// Every test gets its own database under a unique name. The store works through the session s,
// while q() asks through the separate peer client, so checks see what has reached the server.
struct DutyDb {
    const MariaDbPeer& peer = MariaDbPeer::get();
    std::string name = MariaDbPeer::uniqueName("duty");
    OdbcSession s;
    TempDir dir;
    // Failures are recorded with EXPECT because gtest's ASSERT macros return from the function and
    // cannot be used in a constructor.
    DutyDb()
    {
        testsupport::SqlTestDatabase::connect(s, name);
        for (const QString& st : schema::createStatements("Tbl_DutyName"))
            EXPECT_EQ(1, s.Execute(st)) << st.toStdString();
    }
    std::string q(const std::string& sql) { return peer.query(sql, name); }
    QString path(const std::string& n) const { return QString::fromStdString((dir / n).string()); }
    // The file paths are given in SQL mode too, since InitDutyTables copies existing duty files
    // into the tables.
    DutyStore store() { return DutyStore(true, &s, path("Default.wrk"), path("Default.wrkName"), 1252); }
};

}  // namespace

// The table defaults differ from the file defaults: names are DutyName00 and Free Duty rather than
// Duty_00 and Free, and the weekly Return is 780 rather than 810. These differences show which
// source filled a table.
TEST(DutySql, ADatabaseWithoutFilesGetsDefaultRows)
{
    platform::ScriptedMessageService boxes;
    DutyDb db;
    db.store().InitDutyTables();
    // CASE yields NULL for other rows and MAX skips NULL, so each expression picks out the name of
    // one duty. The client separates columns with tabs.
    EXPECT_EQ(db.q("SELECT COUNT(*), MIN(`Name`), MAX(CASE WHEN `fid`=48 THEN `Name` END), "
                   "MAX(CASE WHEN `fid`=49 THEN `Name` END) FROM `Tbl_DutyName`"),
              "50\tDutyName00\tDutyName48\tFree Duty");
    EXPECT_EQ(db.q("SELECT COUNT(*), MIN(`Day1_Return`), MAX(`Day7_Return`) FROM `Tbl_DutyWeekly`"), "50\t780\t780");
    // 50 duties times 12 months gives 600 rows.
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
    // A store in file mode writes the files first; the SQL store on the same paths then finds
    // them.
    DutyStore files(false, nullptr, db.path("Default.wrk"), db.path("Default.wrkName"));
    files.InitDutyTables();
    QByteArray m = DutyStore::defaultMonthly();
    attendance::fields::put16(m, 7 * 312 + 10 * 30 + 6, 1111);  // duty 7, day 31, Off
    ASSERT_TRUE(files.SaveMonthlyDuty(m, 2));
    db.store().InitDutyTables();
    // Free is the file's name for duty 49; the table default would be Free Duty.
    EXPECT_EQ(db.q("SELECT `Name` FROM `Tbl_DutyName` WHERE `fid`=49"), "Free");
    EXPECT_EQ(db.q("SELECT `Day31_Off`,`Day31_Return`,`Name_id` FROM `Tbl_DutyMonthly` WHERE `fid`=7 AND `Month_id`=2"),
              "1111\t780\t7");
    EXPECT_EQ(db.q("SELECT COUNT(*) FROM `Tbl_DutyMonthly`"), "600");
    // 810 comes from the weekly file, where the table default is 780.
    EXPECT_EQ(db.q("SELECT `Day1_Return` FROM `Tbl_DutyWeekly` WHERE `fid`=3"), "810");
    EXPECT_TRUE(boxes.boxes().empty());
}

TEST(DutySql, NamesStayAtTheirFidNotShiftedByRowPositionWhichWouldMoveNamesToOtherDuties)
{
    platform::ScriptedMessageService boxes;
    DutyDb db;
    // Only three rows exist, with gaps between them. Filling by row position would put Five at 1
    // and Last at 2.
    db.q("INSERT INTO `Tbl_DutyName` (`fid`,`Name`) VALUES (0,'Zero'),(5,'Five'),(49,'Last')");
    DutyStore st = db.store();
    DutyStore::Names n;
    ASSERT_TRUE(st.LoadDutyNames(n));
    EXPECT_EQ(n[0], "Zero");
    EXPECT_EQ(n[1], "");
    EXPECT_EQ(n[5], "Five");
    EXPECT_EQ(n[49], "Last");
    // Loading also adds the missing rows, taking the table from 3 to 50.
    EXPECT_EQ(db.q("SELECT COUNT(*) FROM `Tbl_DutyName`"), "50");

    n[1] = "O'Neil \\ shift";
    n[2] = QString::fromUtf8("早班");
    n[3] = QString(40, u'z');
    // With row 2 gone an UPDATE alone would lose its name, so the save has to insert it again.
    db.q("DELETE FROM `Tbl_DutyName` WHERE `fid`=2");
    ASSERT_TRUE(st.SaveDutyNames(n));
    // The client prints a stored backslash as two, so this is still the single one that back[1]
    // confirms below. The name of 40 characters is cut to 30 here, one fewer than the names file
    // keeps.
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
    // Duty 10 loses its weekly row and its row for month 5, so the saves below must recreate both.
    db.q("DELETE FROM `Tbl_DutyWeekly` WHERE `fid`=10");
    db.q("DELETE FROM `Tbl_DutyMonthly` WHERE `fid`=10 AND `Month_id`=5");
    DutyStore st = db.store();
    QByteArray w = DutyStore::defaultWeekly();
    QByteArray m = DutyStore::defaultMonthly();
    // Every duty gets a value of its own, so rows written under the wrong fid are noticed. For
    // duty 10 the weekly offset is 1280 + 48 + 2 = 1330 and holds 1010.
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
    // Comparing the whole buffers also covers the fields that the two queries do not look at.
    EXPECT_EQ(wb, w);
    EXPECT_EQ(mb, m);
    EXPECT_TRUE(boxes.boxes().empty());
}

// A save that loses a real lock deadlock to another writer is run again whole: it succeeds and
// the operator sees no box. The other writer holds the last duty's row with much work done; the
// save waits for that row holding the others; the other writer then asks for the first duty's
// row, and the server rolls the lighter transaction, the save, back.
TEST(DutySql, SaveThatLosesADeadlockIsRunAgainWhole)
{
    platform::ScriptedMessageService boxes;
    DutyDb db;
    db.store().InitDutyTables();
    // Rows inserted here make the other writer's transaction the heavier one, which decides whom
    // the server rolls back.
    db.q("CREATE TABLE `work` (`n` INT PRIMARY KEY)");
    // The answer is the variable's name, a tab and the number; the name has 16 characters, so the
    // number starts at 17. The counter covers the whole server, so only its growth is checked.
    auto deadlocks = [&] { return std::stol(db.peer.query("SHOW GLOBAL STATUS LIKE 'Innodb_deadlocks'").substr(17)); };
    const long deadlocksBefore = deadlocks();
    std::promise<void> holding;
    // The other writer needs its own session, because a transaction and its row locks belong to
    // one connection.
    auto other = std::async(std::launch::async, [&]() -> std::string {
        OdbcSession o;
        testsupport::SqlTestDatabase::connect(o, db.name);
        if (!o.Execute("START TRANSACTION;") || !o.Execute("INSERT INTO `work` SELECT `seq` FROM `seq_1_to_5000`") ||
            !o.Execute("UPDATE `Tbl_DutyWeekly` SET `Flexible` = 1 WHERE `fid` = 49")) {
            // The promise is fulfilled on failure too; otherwise the main thread would wait for it
            // forever.
            holding.set_value();
            return "the other writer failed: " + o.GetLastError().toStdString();
        }
        holding.set_value();
        // Asking for duty 0 before the save is waiting would not close the circle, so the writer
        // first watches for the lock wait.
        const ::testing::AssertionResult waiting = db.peer.waitForLockWait(db.name, std::chrono::seconds(30));
        const bool asked = waiting && o.Execute("UPDATE `Tbl_DutyWeekly` SET `Flexible` = 1 WHERE `fid` = 0");
        // Commits whatever the outcome, since the repeated save needs the rows that this
        // transaction has locked.
        o.Execute("COMMIT;");
        if (!waiting)
            return std::string("the save never waited for the row: ") + waiting.message();
        return asked ? "" : "the other writer lost the deadlock";
    });
    // The save may start only once row 49 is held; an earlier start could let it finish without
    // meeting the other writer.
    holding.get_future().wait();
    QByteArray w = DutyStore::defaultWeekly();
    for (int fid = 0; fid < 50; ++fid)
        attendance::fields::put16(w, fid * 128 + 8 * 6 + 2, uint16_t(1000 + fid));  // Saturday Off
    EXPECT_TRUE(db.store().SaveWeeklyDuty(w));
    ASSERT_EQ(std::future_status::ready, other.wait_for(std::chrono::seconds(120))) << "the other writer did not end";
    EXPECT_EQ("", other.get());
    EXPECT_TRUE(boxes.boxes().empty()) << boxes.lastText().toStdString();
    EXPECT_LT(deadlocksBefore, deadlocks()) << "no deadlock was made";
    // The whole save, over the other writer's rows.
    EXPECT_EQ(db.q("SELECT COUNT(*), MIN(`Day7_Off`), MAX(`Day7_Off`), MIN(`Flexible`) FROM `Tbl_DutyWeekly`"),
              "50\t1000\t1049\t15");
}

// A month's save against a table whose update of duty 30 loses a conflict twice (run again
// whole: every duty written, no box) or is refused (a box, and the duties before it keep their
// old times).
TEST(DutySql, MonthSaveRunsAgainOnAConflictAndIsKeptWholeOrNotAtAll)
{
    // A count of 2 makes the update fail twice with a conflict before it goes through; 0 makes it
    // refused. Boxes and database are created anew for each case.
    for (const int conflicts : {2, 0}) {
        SCOPED_TRACE(conflicts ? "conflicts" : "refused");
        platform::ScriptedMessageService boxes;
        DutyDb db;
        db.store().InitDutyTables();
        // A fatal failure inside the helper would only leave the helper, so this wrapper stops the
        // test as well.
        ASSERT_NO_FATAL_FAILURE(
            testsupport::SqlTestDatabase::failWrites(db.s, "Tbl_DutyMonthly", "UPDATE", "NEW.`fid` = 30", conflicts));
        QByteArray m = DutyStore::defaultMonthly();
        for (int fid = 0; fid < 50; ++fid)
            attendance::fields::put16(m, fid * 312 + 10 * 4 + 8, uint16_t(1100 + fid));  // day 5 Ovt_On
        EXPECT_EQ(conflicts > 0, db.store().SaveMonthlyDuty(m, 5));
        // Counts the duties that hold their own new time. The default overtime start is 1080,
        // which matches none of 1100 to 1149, so 0 means that the duties written before 30 were
        // rolled back too.
        const std::string saved =
            db.q("SELECT COUNT(*) FROM `Tbl_DutyMonthly` WHERE `Month_id`=5 AND `Day5_Ovt_On` = 1100 + `fid`");
        if (conflicts) {
            EXPECT_EQ(saved, "50");
            EXPECT_TRUE(boxes.boxes().empty()) << boxes.lastText().toStdString();
        } else {
            EXPECT_EQ(saved, "0");
            ASSERT_FALSE(boxes.boxes().empty());
            EXPECT_NE(boxes.lastText().indexOf("refused"), -1) << boxes.lastText().toStdString();
        }
    }
}
