// Department tables in SQL mode against the private MariaDB server.
#include "users/DepartmentStore.h"

#include "core/DatabaseSchema.h"
#include "core/OdbcSession.h"

#include "platform/MessageService.h"

#include "tests/common/MariaDbPeer.h"
#include "tests/common/SqlTestDatabase.h"

#include <gtest/gtest.h>

using testsupport::MariaDbPeer;
using namespace testsupport;

namespace {

// One database of its own name for each test, with the department tables made and no file in dir.
// store() hands out the address of s, so a Db has to outlive the stores taken from it.
struct Db {
    const MariaDbPeer& peer = MariaDbPeer::get();
    std::string name = MariaDbPeer::uniqueName("deps");
    OdbcSession s;
    TempDir dir;
    Db()
    {
        testsupport::SqlTestDatabase::connect(s, name);
        for (const QString& st : schema::createStatements("Tbl_Department")) {
            EXPECT_EQ(1, s.Execute(st)) << st.toStdString();
        }
    }
    // Goes through the peer and not through s, so a check sees what reached the server rather than
    // what the session holds.
    std::string q(const std::string& sql) { return peer.query(sql, name); }
    DepartmentStore store() { return DepartmentStore(true, &s, QString::fromStdString((dir / "Default.usr").string()), 1252); }
};

}  // namespace

TEST(DepartmentSql, NewTablesWithoutAFileGetTheDefaultRows)
{
    platform::ScriptedMessageService boxes;
    Db db;
    db.store().InitDepartments();
    // No department file exists in dir, so the built-in lists are written. Ordering by fid ties
    // each name to its number: the fifth, Customer Service, loads into slot 4, and slot 5 is
    // empty.
    EXPECT_EQ(db.q("SELECT GROUP_CONCAT(`Name` ORDER BY `fid`) FROM `Tbl_Department`"), "R&D,Sales,Finance,Manufacturing,Customer Service");
    EXPECT_EQ(db.q("SELECT GROUP_CONCAT(`Name` ORDER BY `fid`) FROM `Tbl_Department_2nd`"), "WorldWide,domestic,North,South,West,East");
    EXPECT_EQ(db.q("SELECT GROUP_CONCAT(`Name` ORDER BY `fid`) FROM `Tbl_Department_3rd`"), "Asia,Europe,American,Middle East,Africa,Australia");
    DepartmentNames names;
    ASSERT_EQ(db.store().LoadDepartments(1, names), 1);
    EXPECT_EQ(names.name(4), "Customer Service");
    EXPECT_EQ(names.name(5), "");
    EXPECT_TRUE(boxes.boxes().empty());
}

TEST(DepartmentSql, SlotsAreDepartmentNumbersNotRowPositionsAndSavesAddMissingRowsSoNoNameMovesOrIsLost)
{
    platform::ScriptedMessageService boxes;
    Db db;
    // The gaps matter: read by row position, Two would land in slot 1 and Seven in slot 2.
    db.q("INSERT INTO `Tbl_Department` (`fid`,`Name`) VALUES (0,'Zero'),(2,'Two'),(7,'Seven')");
    DepartmentStore store = db.store();
    DepartmentNames names;
    ASSERT_EQ(store.LoadDepartments(1, names), 1);
    EXPECT_EQ(names.name(0), "Zero");
    EXPECT_EQ(names.name(1), "");
    EXPECT_EQ(names.name(2), "Two");
    EXPECT_EQ(names.name(7), "Seven");

    names.setName(2, "");
    names.setName(9, "O'Neil & Co");
    // The save cuts this to 30 characters, where the file form keeps 31.
    names.setName(12, QString(40, u'x'));
    ASSERT_EQ(store.SaveDepartments(1, names), 1) << boxes.lastText().toStdString();
    // Row 2 is emptied but kept, 9 and 12 are added, and the empty slots that had no row still
    // have none.
    EXPECT_EQ(db.q("SELECT `fid`,`Name` FROM `Tbl_Department` ORDER BY `fid`"),
              "0\tZero\n2\t\n7\tSeven\n9\tO'Neil & Co\n12\t" + std::string(30, 'x'));
    DepartmentNames back;
    ASSERT_EQ(store.LoadDepartments(1, back), 1);
    EXPECT_EQ(back.name(9), "O'Neil & Co");
    EXPECT_EQ(back.name(12), QString(30, u'x'));
    EXPECT_TRUE(boxes.boxes().empty());
}

TEST(DepartmentSql, AnExistingFileIsImportedWithoutOverwritingRows)
{
    platform::ScriptedMessageService boxes;
    Db db;
    DepartmentStore files(false, nullptr, QString::fromStdString((db.dir / "Default.usr").string()), 1252);
    files.InitDepartments();  // the start-up pass: both files with their defaults
    db.q("INSERT INTO `Tbl_Department_2nd` (`fid`,`Name`) VALUES (3,'Kept')");
    db.store().InitDepartments();
    // The names compare as text, so Dep_99 is the greatest of the 500 though the last slot is 499:
    // at the first digit 9 is above 4.
    EXPECT_EQ(db.q("SELECT COUNT(*), MIN(`Name`), MAX(`Name`) FROM `Tbl_Department`"), "500\tDep_00\tDep_99");
    EXPECT_EQ(db.q("SELECT `Name` FROM `Tbl_Department_2nd` WHERE `fid` IN (3,499) ORDER BY `fid`"), "Kept\nDep2nd_499");
    // There is no file to import for the third table, and it stays empty here, unlike in the test
    // where no file exists at all.
    EXPECT_EQ(db.q("SELECT COUNT(*) FROM `Tbl_Department_3rd`"), "0");
    EXPECT_TRUE(boxes.boxes().empty());
}

// The user editor's save of a department list over rows another station changed since the editor
// read them: asked (the table named), Cancel writes nothing; read again, saved unasked. A card
// import's new name goes to the first free slot as stored (an empty row or none), only while it
// is free, and a name stored already is found.
TEST(DepartmentSql, AnEditorsSaveOverAnotherStationsRowsIsAskedAndAnImportClaimsFreeSlots_NotAsWritten)
{
    platform::ScriptedMessageService boxes;
    Db db;
    db.q("INSERT INTO `Tbl_Department` (`fid`,`Name`) VALUES (0,'Zero'),(1,''),(2,'Two')");
    DepartmentStore store = db.store();
    DepartmentNames list;
    platform::storefile::ReadMark mark;
    ASSERT_EQ(store.LoadDepartments(1, list, mark), 1);
    // Changes the row after mark was taken, so the coming save finds the table differing from what
    // the editor read.
    db.q("UPDATE `Tbl_Department` SET `Name` = 'Theirs' WHERE `fid` = 2");
    list.setName(0, "Mine");
    boxes.answer(platform::IDCANCEL);
    EXPECT_EQ(store.SaveDepartments(1, list, mark), platform::storefile::SaveChoice::Cancelled);
    ASSERT_EQ(boxes.boxes().size(), 1u);
    EXPECT_TRUE(boxes.lastText().startsWith("The table Tbl_Department was changed by another station"))
        << boxes.lastText().toStdString();
    EXPECT_EQ(db.q("SELECT GROUP_CONCAT(`Name` ORDER BY `fid`) FROM `Tbl_Department`"), "Zero,,Theirs");
    // The first save's box would otherwise still be counted in the check below.
    boxes.clear();
    // Loading again renews the mark and overwrites list, so the edit has to be made once more.
    ASSERT_EQ(store.LoadDepartments(1, list, mark), 1);
    list.setName(0, "Mine");
    EXPECT_EQ(store.SaveDepartments(1, list, mark), platform::storefile::SaveChoice::Saved);
    EXPECT_TRUE(boxes.boxes().empty()) << boxes.lastText().toStdString();
    EXPECT_EQ(db.q("SELECT GROUP_CONCAT(`Name` ORDER BY `fid`) FROM `Tbl_Department`"), "Mine,,Theirs");

    // Free means an empty name here; the slot number is ignored. The three claims build on each
    // other: Theirs is found in slot 2, New takes the empty row 1, and with 0 to 2 all named Next
    // goes to 3, for which a row is added.
    const nameslots::IsFree empty = [](int, const QString& held) { return held.isEmpty(); };
    DepartmentNames stored;
    EXPECT_EQ(store.ClaimDepartment(1, "Theirs", empty, stored), 2) << "a name stored already";
    EXPECT_EQ(store.ClaimDepartment(1, "New", empty, stored), 1) << "an empty row";
    EXPECT_EQ(store.ClaimDepartment(1, "Next", empty, stored), 3) << "no row yet";
    EXPECT_EQ(stored.name(3), "Next");
    EXPECT_EQ(db.q("SELECT GROUP_CONCAT(`Name` ORDER BY `fid`) FROM `Tbl_Department`"), "Mine,New,Theirs,Next");
    EXPECT_TRUE(boxes.boxes().empty()) << boxes.lastText().toStdString();
}
