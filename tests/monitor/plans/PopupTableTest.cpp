// The pop-up table against files Python's struct wrote and read.
#include "tests/monitor/plans/PlanFixtures.h"

#include "monitor/plan/PopupTable.h"

#include <gtest/gtest.h>

using namespace plan;
using plantest::py;

namespace {

// Python's view of a table file: length, count and the first rows' fields.
std::string pyRows(const std::filesystem::path& p, int rows)
{
    return py("import struct\n"
              "b=open('" + p.string() + "','rb').read()\n"
              "print(len(b), struct.unpack_from('<I',b,0)[0], b[4+140*" + std::to_string(rows) + ":].count(0)==len(b)-4-140*" +
              std::to_string(rows) + ")\n"
              "for i in range(" + std::to_string(rows) + "):\n"
              "  o=4+140*i\n"
              "  print(struct.unpack_from('<BBHHHII',b,o), b[o+16:o+140].decode('utf-16-le').split('\\0')[0])\n");
}

PopUpEntry row(uint8_t node, uint32_t point, uint32_t mask, const char16_t* name, uint16_t second = 0)
{
    PopUpEntry e;
    e.node = node;
    e.point = point;
    e.mask = mask;
    e.layout = name;
    e.second = second;
    return e;
}

}  // namespace

TEST(PopupTable, OlderFormsAreConverted)
{
    struct Case {
        const char* file;
        uint16_t kind;
        uint8_t node;
    };
    for (const Case& c : {Case{"250004.tbl", 3, 20}, Case{"240004.tbl", 3, 20}, Case{"48004.tbl", 3, 20},
                          Case{"92004.tbl", 0, 20}}) {
        SCOPED_TRACE(c.file);
        testsupport::TempDir dir;
        plantest::makeFixtures("tables", dir.path());
        std::filesystem::rename(dir / c.file, dir / "PopGraphics.tbl");
        CPopGraRec t;
        ASSERT_TRUE(t.Load(dir.path()));
        EXPECT_EQ(t.count(), 3u);
        EXPECT_FALSE(t.changed());
        const std::string k = std::to_string(c.kind);
        EXPECT_EQ(pyRows(dir / "PopGraphics.tbl", 3),
                  "350004 3 True\n"
                  "(0, 20, " + k + ", 0, 0, 300, 1) Old0.pic\n"
                  "(0, 21, " + k + ", 0, 0, 301, 2) Old1.pic\n"
                  "(0, 22, " + k + ", 0, 0, 302, 4) Old2.pic\n");
    }
}

TEST(PopupTable, EmptyUnknownAndOverfullFiles)
{
    testsupport::TempDir dir;
    plantest::makeFixtures("tables", dir.path());
    {
        // Missing, and an empty new file: 350,004 zeros.
        for (bool create : {false, true}) {
            testsupport::TempDir d;
            if (create)
                testsupport::writeFile(d / "PopGraphics.tbl", "");
            CPopGraRec t;
            ASSERT_TRUE(t.Load(d.path()));
            EXPECT_EQ(t.count(), 0u);
            const std::string b = testsupport::readFile(d / "PopGraphics.tbl");
            EXPECT_EQ(b, std::string(CPopGraRec::kFileSize, '\0'));
        }
    }
    {
        // A missing folder is made; a table that cannot be read is left alone.
        testsupport::TempDir d;
        CPopGraRec t;
        ASSERT_TRUE(t.Load(d / "PopGra"));
        EXPECT_EQ(std::filesystem::file_size(d / "PopGra/PopGraphics.tbl"), CPopGraRec::kFileSize);
        std::filesystem::create_directories(d / "Odd/PopGraphics.tbl");
        EXPECT_FALSE(t.Load(d / "Odd"));
        EXPECT_TRUE(std::filesystem::is_directory(d / "Odd/PopGraphics.tbl"));
    }
    // A file of unknown length is kept aside before the empty table replaces it.
    std::filesystem::rename(dir / "odd.tbl", dir / "PopGraphics.tbl");
    CPopGraRec t;
    ASSERT_TRUE(t.Load(dir.path()));
    EXPECT_EQ(t.count(), 0u);
    int kept = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
        if (e.path().filename().string().rfind("PopGraphics.tbl.unknown", 0) == 0) {
            EXPECT_EQ(testsupport::readFile(e.path()), std::string(1234, 'x'));
            ++kept;
        }
    EXPECT_EQ(kept, 1);
    EXPECT_EQ(std::filesystem::file_size(dir / "PopGraphics.tbl"), CPopGraRec::kFileSize);

    // A count past the table is cut to its 2,500 rows; the table then refuses another.
    std::filesystem::rename(dir / "big-count.tbl", dir / "PopGraphics.tbl");
    CPopGraRec full;
    ASSERT_TRUE(full.Load(dir.path()));
    EXPECT_EQ(full.count(), CPopGraRec::kRows);
    EXPECT_FALSE(full.AddRow(full.count(), row(1, 1, 1, u"X.pic")));
    EXPECT_EQ(full.GetRow(2499).layout, u"Cur.pic");
    EXPECT_EQ(full.GetRow(2500), PopUpEntry{});
    // Deleting in a full table clears the vacated last row.
    ASSERT_TRUE(full.DeleteRow(0));
    EXPECT_EQ(full.count(), 2499u);
    EXPECT_EQ(full.GetRow(2499), PopUpEntry{});
    EXPECT_FALSE(full.DeleteRow(2499));
}

TEST(PopupTable, RowsAndSearch)
{
    testsupport::TempDir dir;
    CPopGraRec t;
    ASSERT_TRUE(t.Load(dir.path()));
    EXPECT_FALSE(t.DeleteRow(0));
    EXPECT_FALSE(t.SetRow(0, row(1, 1, 1, u"A.pic")));
    ASSERT_TRUE(t.AddRow(0, row(5, 7, 0x20, u"A.pic", 11)));
    ASSERT_TRUE(t.AddRow(1, row(5, 7, 0x60, u"B.pic", 22)));
    ASSERT_TRUE(t.AddRow(2, row(6, 7, 0x20, u"C.pic", 33)));
    EXPECT_FALSE(t.AddRow(4, row(6, 7, 0x20, u"D.pic")));
    EXPECT_TRUE(t.changed());

    struct Case {
        uint8_t node;
        uint32_t point, bit;
        const char16_t* layout;
        uint16_t second;
    };
    for (const Case& c : {Case{5, 7, 0x20, u"A.pic", 11},   // two rows match: the lower index wins
                          Case{5, 7, 0x40, u"B.pic", 22},
                          Case{6, 7, 0x20, u"C.pic", 33},
                          Case{5, 7, 0x80, u"", 99},        // the bit matches no row of the point
                          Case{5, 8, 0x20, u"", 99}}) {
        uint16_t second = 99;
        EXPECT_EQ(t.FindLayout(0, c.node, c.point, c.bit, &second), c.layout) << int(c.node) << " " << c.bit;
        EXPECT_EQ(second, c.second);
    }

    // Deleting row 0 of three moves rows 1 and 2 up.
    ASSERT_TRUE(t.DeleteRow(0));
    ASSERT_TRUE(t.Save());
    EXPECT_FALSE(t.changed());
    EXPECT_EQ(pyRows(dir / "PopGraphics.tbl", 2),
              "350004 2 True\n"
              "(0, 5, 0, 22, 0, 7, 96) B.pic\n"
              "(0, 6, 0, 33, 0, 7, 32) C.pic\n");
}
