// The attendance windows in SQL mode against the private MariaDB server: a renamed duty and
// its times reach the rows, the salary list takes the users' names in one query, and the
// insured-value grades are stored whole (all read back with the mariadb client).
#include "tests/attendance/EditorTestSupport.h"
#include "tests/common/MariaDbPeer.h"
#include "tests/common/SqlTestDatabase.h"

#include "attendance/ui/CDlgInsuranceRate.h"
#include "attendance/ui/CDlgSalary.h"
#include "attendance/ui/CWorkTime.h"

#include "core/DatabaseSchema.h"
#include "core/CoreState.h"
#include "core/OdbcSession.h"

#include <QComboBox>
#include <QLineEdit>
#include <QTest>

using attendancetest::Folder;
using testsupport::MariaDbPeer;
using namespace attendance::duty;

namespace {

// Folder is built with false so that the stores are not made ready in file mode. They are
// initialised at the end of the constructor, once the session is connected, the tables exist and
// SQL mode is switched on.
struct SqlSite : ::testing::Test {
    const MariaDbPeer& peer = MariaDbPeer::get();
    std::string db = MariaDbPeer::uniqueName("attwin");
    Folder f{false};
    SqlSite()
    {
        attendancetest::loadEnglish();
        OdbcSession& s = f.app.odbc();
        testsupport::SqlTestDatabase::connect(s, db);
        for (const char* t : {"Tbl_DutyName", "Tbl_InsuranceRate", "Tbl_users_profile"})
            for (const QString& st : schema::createStatements(QString::fromLatin1(t)))
                EXPECT_EQ(1, s.Execute(st)) << st.toStdString();
        coreState(f.app).modes.SqlDatabaseMode = 1;
        f.stores.initStores();
    }
    std::string q(const std::string& sql) const { return peer.query(sql, db); }
};

}  // namespace

TEST_F(SqlSite, ARenamedDutyAndItsTimesReachTheRows)
{
    CWorkTime w(f.app, f.stores);
    EXPECT_EQ(w.dutyCombo()->itemText(49), "Free Duty");
    // With the old name selected, the typed keys replace it instead of being added to it.
    w.dutyCombo()->lineEdit()->selectAll();
    QTest::keyClicks(w.dutyCombo()->lineEdit(), "Kitchen 'early'");
    // The list is opened and closed before saving, and the typed name must survive that.
    w.dutyCombo()->showPopup();
    w.dutyCombo()->hidePopup();
    // Day index 6 is stored in the Day7 columns, and 06:45 becomes 6 * 60 + 45 = 405. Break is not
    // touched and keeps its default of 720.
    w.hours(6, On)->setText("06");
    w.minutes(6, On)->setText("45");
    w.OnSave();
    EXPECT_TRUE(f.boxes.boxes().empty());
    EXPECT_EQ(q("SELECT `Name`, `Day7_On`, `Day7_Break` FROM `Tbl_DutyName` JOIN `Tbl_DutyWeekly` USING (`fid`) WHERE `fid`=0"),
              "Kitchen 'early'\t405\t720");
}

TEST_F(SqlSite, SalaryNamesAndGrades)
{
    // With a capacity of 3 the list covers users 0 to 2: user 1 has no row and shows blank, a NULL
    // last name adds nothing, and user 7 is left out.
    q("INSERT INTO `Tbl_users_profile` (`ADDR_of_CTL`,`NAME_FIRST`,`NAME_LAST`) VALUES (0,'Ann','Lee'),(2,'Cy',NULL),(7,'Out','Side')");
    coreState(f.app).modes.userCapacity = 3;
    {
        CDlgSalary s(f.app, f.stores);
        ASSERT_EQ(s.userCombo()->count(), 3);
        EXPECT_EQ(s.userCombo()->itemText(0), "AnnLee");
        EXPECT_EQ(s.userCombo()->itemText(1), "");
        EXPECT_EQ(s.userCombo()->itemText(2), "Cy");
    }
    q("UPDATE `Tbl_InsuranceRate` SET `InsurRate`=15840.75 WHERE `fid`=0");
    CDlgInsuranceRate d(f.stores);
    // The fraction is cut off, not rounded, as 15840.75 would otherwise show as 15841. Accepting
    // then stores the number shown, so the row loses its fraction although nothing was edited.
    EXPECT_EQ(d.grade(0)->text(), "15840");
    d.accept();
    EXPECT_EQ(q("SELECT `InsurRate` FROM `Tbl_InsuranceRate` WHERE `fid`=0"), "15840");
}
