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

struct PayrollDb {
    const MariaDbPeer& peer = MariaDbPeer::get();
    std::string name = MariaDbPeer::uniqueName("insu");
    OdbcSession s;
    TempDir dir;
    PayrollDb()
    {
        testsupport::SqlTestDatabase::connect(s, name);
        for (const QString& st : schema::createStatements("Tbl_InsuranceRate"))
            EXPECT_EQ(1, s.Execute(st)) << st.toStdString();
    }
    std::string q(const std::string& sql) { return peer.query(sql, name); }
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
    EXPECT_EQ(db.q("SELECT COUNT(*), MAX(`InsurRate`) FROM `Tbl_InsuranceRate`"), "51\t150000");
    EXPECT_FALSE(std::filesystem::exists(db.dir / "InsuRate.dat"));
    PayrollStore::Grades g{};
    ASSERT_TRUE(db.store().LoadInsuranceRates(g));
    EXPECT_EQ(g, PayrollStore::defaultGrades());

    for (int i = 0; i < 50; ++i)
        g[size_t(i)] = float(1000 + i) + 0.25f;
    ASSERT_TRUE(db.store().SaveInsuranceRates(g));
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
    db.q("INSERT INTO `Tbl_InsuranceRate` (`fid`,`InsurRate`) VALUES (3,1),(77,2)");
    db.store().InitInsuranceRates();
    EXPECT_EQ(db.q("SELECT COUNT(*), MIN(`InsurRate`), MAX(`InsurRate`) FROM `Tbl_InsuranceRate`"), "50\t100.5\t149.5");
    EXPECT_TRUE(boxes.boxes().empty());
}
