// Insured-value grades in SQL mode against the private MariaDB server.
#include "attendance/PayrollStore.h"

#include "core/DatabaseSchema.h"
#include "core/OdbcSession.h"

#include "platform/MessageService.h"

#include "tests/common/MariaDbPeer.h"
#include "tests/common/SqlTestDatabase.h"
#include "tests/common/TestSupport.h"

#include <gtest/gtest.h>

using testsupport::MariaDbPeer;
using namespace testsupport;

namespace {

// Runs the grade methods of PayrollStore against a real table in a database made for each test.
// PayrollDb connects one session, creates the table, and hands that session to every store it
// makes; q looks at the rows through the peer instead, apart from the session under test. The
// tests cover the start without a file, the refill from a file, and writes that meet a conflict or
// a refusal halfway. Refill and save differ in one point that the row counts show: a refill
// empties the table first, a save leaves rows of other fids alone.
struct PayrollDb {
    const MariaDbPeer& peer = MariaDbPeer::get();
    std::string name = MariaDbPeer::uniqueName("insu");
    OdbcSession s;
    TempDir dir;
    PayrollDb()
    {
        // Both arguments are members declared above, so they are ready when the constructor body
        // runs.
        testsupport::SqlTestDatabase::connect(s, name);
        for (const QString& st : schema::createStatements("Tbl_InsuranceRate"))
            EXPECT_EQ(1, s.Execute(st)) << st.toStdString();
    }
    // The expected strings follow the peer's output: tabs between columns, a newline between rows.
    std::string q(const std::string& sql) { return peer.query(sql, name); }
    // The store gets a pointer to this object's session, so it must not be used after the
    // PayrollDb is gone.
    PayrollStore store()
    {
        return PayrollStore(true, &s, QString::fromStdString(dir.path().string()),
                            QString::fromStdString((dir / "Default.sal").string()));
    }
};

}  // namespace

TEST(InsuranceSql, WithoutAFileTheTableGetsFiftyOneRowsAndFiftyAreRead)
{
    platform::ScriptedMessageService boxes;
    PayrollDb db;
    db.store().InitInsuranceRates();
    // One row more than Grades holds: fid 50 is in the table but is not among the fifty values
    // loaded.
    EXPECT_EQ(db.q("SELECT COUNT(*), MAX(`InsurRate`) FROM `Tbl_InsuranceRate`"), "51\t150000");
    EXPECT_FALSE(std::filesystem::exists(db.dir / "InsuRate.dat"));
    PayrollStore::Grades g{};
    ASSERT_TRUE(db.store().LoadInsuranceRates(g));
    EXPECT_EQ(g, PayrollStore::defaultGrades());

    // Quarters are exact in a float, so the database prints them back without rounding.
    for (int i = 0; i < 50; ++i)
        g[size_t(i)] = float(1000 + i) + 0.25f;
    ASSERT_TRUE(db.store().SaveInsuranceRates(g));
    // Saving writes fids 0 to 49; the extra row 50 keeps its 150000.
    EXPECT_EQ(db.q("SELECT `fid`,`InsurRate` FROM `Tbl_InsuranceRate` WHERE `fid` IN (0,17,49,50) ORDER BY `fid`"),
              "0\t1000.25\n17\t1017.25\n49\t1049.25\n50\t150000");
    EXPECT_TRUE(boxes.boxes().empty());
}

TEST(InsuranceSql, AFileRefillsTheTable)
{
    platform::ScriptedMessageService boxes;
    PayrollDb db;
    const RunResult r = run({python(), "-c", "import struct,sys\nopen(sys.argv[1],'wb').write(struct.pack('<50f',*[100.5+i for i in range(50)]))",
                             (db.dir / "InsuRate.dat").string()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // One fid inside the grade range and one outside it, both with values below the file's lowest.
    db.q("INSERT INTO `Tbl_InsuranceRate` (`fid`,`InsurRate`) VALUES (3,1),(77,2)");
    db.store().InitInsuranceRates();
    // Exactly the file's 50 values, 100.5 to 100.5 + 49. Had row 77 survived, the count would be
    // 51 and the minimum 2.
    EXPECT_EQ(db.q("SELECT COUNT(*), MIN(`InsurRate`), MAX(`InsurRate`) FROM `Tbl_InsuranceRate`"), "50\t100.5\t149.5");
    EXPECT_TRUE(boxes.boxes().empty());
}

// The grade writes against a table whose insert of grade 30 loses a conflict twice (run again
// whole: every grade written, no box) or is refused (a box, and none of the transaction kept:
// the refill's emptying of the table is undone with it).
TEST(InsuranceSql, WritesRunAgainOnAConflictAndAreKeptWholeOrNotAtAll)
{
    struct Case {
        const char* name;
        // How often the insert loses a conflict before it succeeds; 0 stands for the insert that
        // is refused.
        int conflicts;
        bool refill;  // from the file, else a save
    };
    for (const Case& c : {Case{"refill, conflicts", 2, true}, Case{"refill, refused", 0, true},
                          Case{"save, conflicts", 2, false}, Case{"save, refused", 0, false}}) {
        SCOPED_TRACE(c.name);
        platform::ScriptedMessageService boxes;
        PayrollDb db;
        // Must come before failWrites, because this insert writes fid 30 itself and would be
        // caught by it.
        db.q("INSERT INTO `Tbl_InsuranceRate` (`fid`,`InsurRate`) VALUES (3,1),(30,1),(77,2)");
        ASSERT_NO_FATAL_FAILURE(testsupport::SqlTestDatabase::failWrites(db.s, "Tbl_InsuranceRate", "INSERT",
                                                                         "NEW.`fid` = 30", c.conflicts));
        if (c.refill) {
            const RunResult r =
                run({python(), "-c", "import struct,sys\nopen(sys.argv[1],'wb').write(struct.pack('<50f',*[100.5+i for i in range(50)]))",
                     (db.dir / "InsuRate.dat").string()});
            ASSERT_EQ(r.exitCode, 0) << r.err;
            // The refill's outcome is judged only by the rows and boxes below, while a save also
            // reports it by its result.
            db.store().InitInsuranceRates();
        } else {
            PayrollStore::Grades g{};
            for (int i = 0; i < 50; ++i)
                g[size_t(i)] = float(100.5 + i);
            EXPECT_EQ(c.conflicts > 0, db.store().SaveInsuranceRates(g));
        }
        const std::string rows = db.q("SELECT COUNT(*), MIN(`InsurRate`), MAX(`InsurRate`) FROM `Tbl_InsuranceRate`");
        if (c.conflicts > 0) {
            // The save overwrote fids 3 and 30 and left fid 77 with its 2, hence 50 + 1 rows and a
            // minimum of 2.
            EXPECT_EQ(rows, c.refill ? "50\t100.5\t149.5" : "51\t2\t149.5");
            EXPECT_TRUE(boxes.boxes().empty()) << boxes.lastText().toStdString();
        } else {
            // The three seeded rows, untouched: grades 0 to 29 must not remain although they come
            // before the refused one.
            EXPECT_EQ(rows, "3\t1\t2");
            ASSERT_FALSE(boxes.boxes().empty());
            EXPECT_NE(boxes.lastText().indexOf("refused"), -1) << boxes.lastText().toStdString();
        }
    }
}
