// The lift floor files against bytes built by Python (struct, codecs): the user floor file in
// every length, the lift selection, the per-target file, the names file and FloorAccess.
#include "tests/common/TestSupport.h"

#include "access/FloorFiles.h"

#include <QStringList>

#include <gtest/gtest.h>

#include <filesystem>

namespace {

using namespace floorfiles;
namespace fs = std::filesystem;

// Checks the floor file code against files that a Python script builds separately, so a mistake
// shared by load and save cannot hide. Each test has its own folder: fx() names the Python inputs
// in its fx subfolder, and out() names what the code under test writes or rewrites beside it.
// Tables are compared as raw bytes or, for one user, as the 64-bit value made by mask().
struct Files {
    testsupport::TempDir dir;
    Files()
    {
        const auto r = testsupport::run({testsupport::python(),
                                         (testsupport::sourceDir() / "tests/access/lift_fixtures.py").string(),
                                         (dir / "fx").string()});
        // EXPECT and not ASSERT, because ASSERT returns from the function and cannot be used in a
        // constructor.
        EXPECT_EQ(r.exitCode, 0) << r.err;
    }
    QString fx(const std::string& name) const { return QString::fromStdString((dir / "fx" / name).string()); }
    QString out(const std::string& name) const { return QString::fromStdString((dir / name).string()); }
    std::string bytes(const QString& p) const { return testsupport::readFile(fs::path(p.toStdString())); }
    // Counts the files named after this one with a further suffix, which is how a replaced file is
    // kept aside. The added dot leaves out the file itself, and the search does not enter fx.
    int besides(const std::string& name) const
    {
        int n = 0;
        for (const auto& e : fs::directory_iterator(dir.path()))
            n += e.path().filename().string().rfind(name + ".", 0) == 0;
        return n;
    }
};

uint64_t mask(const FloorMaskTable& t, int u)
{
    uint64_t m = 0;
    // Floor 1 is bit 0 and floor 64 is bit 63. The cast comes before the shift, since shifting an
    // int that far is undefined.
    for (int f = 1; f <= 64; ++f)
        m |= uint64_t(t.floor(u, f)) << (f - 1);
    return m;
}

}  // namespace

TEST(FloorFiles, SaveAndLoadGiveBackTheSameBytes)
{
    Files f;
    FloorMaskTable t;
    ASSERT_TRUE(loadFloorFile(f.fx("full.floor"), t));
    EXPECT_TRUE(t.floor(3, 4));
    EXPECT_TRUE(t.floor(3, 64));
    // User 4 is the neighbour of a user who has floor 64, so a bit placed one user too far shows
    // up here.
    EXPECT_FALSE(t.floor(4, 64));
    ASSERT_TRUE(saveFloorFile(f.out("copy.floor"), t));
    EXPECT_EQ(f.bytes(f.out("copy.floor")), f.bytes(f.fx("full.floor")));

    LiftSelection sel{};
    ASSERT_TRUE(loadSelection(selectionPath(f.fx("full.floor")), sel));
    EXPECT_EQ(sel[1], 7u);
    // The selection file sits beside the floor file, with only the extension changed.
    EXPECT_EQ(selectionPath(f.out("copy.floor")), f.out("copy.FlSel"));
    ASSERT_TRUE(saveSelection(selectionPath(f.out("copy.floor")), sel));
    EXPECT_EQ(f.bytes(f.out("copy.FlSel")), f.bytes(f.fx("full.FlSel")));
    // A missing selection file leaves the selection as it was.
    LiftSelection kept{};
    kept[0] = 9;
    EXPECT_FALSE(loadSelection(f.out("none.FlSel"), kept));
    EXPECT_EQ(kept[0], 9u);
}

TEST(FloorFiles, OlderLengthsFillTheirUsersAndOthersClear)
{
    Files f;
    FloorMaskTable t;
    // A leftover bit of the last user, which the next load has to clear although the older file
    // ends before that user.
    t.setFloor(19999, 1, true);
    ASSERT_TRUE(loadFloorFile(f.fx("older.floor"), t));
    EXPECT_EQ(mask(t, 0), ~uint64_t(0));
    EXPECT_EQ(mask(t, 16383), ~uint64_t(0));
    EXPECT_EQ(mask(t, 16384), 0u);
    EXPECT_EQ(mask(t, 19999), 0u);

    ASSERT_TRUE(loadFloorFile(f.fx("masks4.floor"), t));
    // This form carries only floors 1 to 32 for the first 5000 users, so the upper 32 bits stay 0.
    EXPECT_EQ(mask(t, 0), 0xFFFFFFFFu);
    EXPECT_EQ(mask(t, 4999), 0xFFFFFFFFu);
    EXPECT_EQ(mask(t, 5000), 0u);

    // A file of unknown length is no failure: the load returns true with an empty table. The full
    // size is 20000 users * 8 bytes = 160000.
    ASSERT_TRUE(loadFloorFile(f.fx("odd.floor"), t));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(t.data()), 160000), std::string(160000, '\0'));
    // A file that cannot be read still leaves the table cleared, as every load does first.
    t.setFloor(5, 5, true);
    EXPECT_FALSE(loadFloorFile(f.out("missing.floor"), t));
    EXPECT_EQ(mask(t, 5), 0u);
}

TEST(FloorFiles, PerTargetFileIsCreatedUpgradedOrKeptAsideAndReset)
{
    Files f;
    FloorMaskTable t;
    EXPECT_EQ(targetFloorFileName(false, 7, 3), "FloorDir007.Floor");
    // The second number appears only in the bypass form; the first form ignores the 3.
    EXPECT_EQ(targetFloorFileName(true, 7, 3), "FloorBypass007_003.Floor");
    EXPECT_EQ(namesFileName(true, 12, 5), "FloorBypass012_005.txt");
    EXPECT_EQ(namesFileName(false, 1, 5), "FloorDir001.txt");

    ASSERT_TRUE(loadTargetFloorFile(f.out("FloorDir001.Floor"), t));
    // The file did not exist, so loading created it at full size, all zero.
    EXPECT_EQ(f.bytes(f.out("FloorDir001.Floor")), std::string(160000, '\0'));

    fs::copy_file(f.fx("target15000.Floor").toStdString(), f.dir / "FloorDir002.Floor");
    ASSERT_TRUE(loadTargetFloorFile(f.out("FloorDir002.Floor"), t));
    // Every byte of the old file is 01, which gives each user floors 1, 9, 17 and so on up to 57.
    EXPECT_EQ(mask(t, 14999), 0x0101010101010101u);
    EXPECT_EQ(mask(t, 15000), 0u);
    const std::string upgraded = f.bytes(f.out("FloorDir002.Floor"));
    // The file on disk was lengthened as well: the 15000 * 8 = 120000 old bytes stay in front, and
    // 5000 empty users follow.
    EXPECT_EQ(upgraded, std::string(120000, '\x01') + std::string(40000, '\0'));

    fs::copy_file(f.fx("odd.floor").toStdString(), f.dir / "FloorDir003.Floor");
    ASSERT_TRUE(loadTargetFloorFile(f.out("FloorDir003.Floor"), t));
    EXPECT_EQ(f.bytes(f.out("FloorDir003.Floor")), std::string(160000, '\0'));
    EXPECT_EQ(f.besides("FloorDir003.Floor"), 1);   // the unknown file is kept aside
}

TEST(FloorFiles, NamesFileIsReadOrRewrittenWholeWithDefaults)
{
    Files f;
    const LiftNames read = readNamesFile(f.fx("names100.txt"));
    EXPECT_EQ(read.lifts[0], "Lift 01");
    EXPECT_EQ(read.floors[0], QString(31, QLatin1Char('A')));
    EXPECT_EQ(read.floors[63], QString::fromUtf8("Étage 64"));
    // The item number counts from 1, so 2 takes lifts[1].
    EXPECT_EQ(liftItem(2, read), "002:Lift 02");

    fs::copy_file(f.fx("names99.txt").toStdString(), f.dir / "FloorDir001.txt");
    const LiftNames d = readNamesFile(f.out("FloorDir001.txt"));
    // With 99 names in place of 100 the whole file is given up, not just filled in: the names are
    // the defaults, and the old file is kept aside.
    EXPECT_EQ(d.lifts[35], "Lift36");
    EXPECT_EQ(d.floors[63], "Floor64");
    EXPECT_EQ(f.bytes(f.out("FloorDir001.txt")), f.bytes(f.fx("defaults.txt")));
    EXPECT_EQ(f.besides("FloorDir001.txt"), 1);
    // A missing file is created with the defaults; nothing to keep aside.
    readNamesFile(f.out("FloorDir009.txt"));
    EXPECT_EQ(f.bytes(f.out("FloorDir009.txt")), f.bytes(f.fx("defaults.txt")));
    EXPECT_EQ(f.besides("FloorDir009.txt"), 0);
}

TEST(FloorFiles, FloorAccessExportAndImportInBothForms)
{
    Files f;
    FloorMaskTable t;
    // The first floor, the first of the second byte and the last: bits 0, 8 and 63 in the check
    // below.
    for (int floor : {1, 9, 64})
        t.setFloor(0, floor, true);
    t.setFloor(2, 5, true);
    t.setFloor(3, 1, true);   // beyond the rows exported
    for (const char* name : {"access.txt", "access.csv"}) {
        ASSERT_TRUE(exportFloorAccess(f.out(name), t, 3));
        EXPECT_EQ(f.bytes(f.out(name)), f.bytes(f.fx(name))) << name;
        FloorMaskTable back;
        // A leftover bit that the import must clear, as the file has no row for this user.
        back.setFloor(19999, 2, true);
        ASSERT_TRUE(importFloorAccess(f.fx(name), back));
        EXPECT_EQ(mask(back, 0), (1ull << 0) | (1ull << 8) | (1ull << 63)) << name;
        EXPECT_EQ(mask(back, 2), 1ull << 4);
        EXPECT_EQ(mask(back, 19999), 0u);
    }
    // Only the lower-case extension selects CSV.
    EXPECT_TRUE(isCsvName("x/FloorAccess.csv"));
    EXPECT_FALSE(isCsvName("x/FloorAccess.CSV"));
    // Rows stop at the table's end whatever capacity is asked.
    EXPECT_EQ(exportLines(t, 50000, false).size(), 20001);

    FloorMaskTable odd;
    ASSERT_TRUE(importFloorAccess(f.fx("import-odd.txt"), odd));
    // Bits 2 and 4 are floors 3 and 5; 0xFF on the next line is floors 1 to 8.
    EXPECT_EQ(mask(odd, 3), 1ull << 2 | 1ull << 4);
    EXPECT_EQ(mask(odd, 4), 0xFFull);
    EXPECT_EQ(mask(odd, 7), 0u);
    EXPECT_EQ(mask(odd, 5), 0u);   // after the first empty line
}
