// The plan file against bytes Python's struct wrote and read.
#include "tests/monitor/plans/PlanFixtures.h"

#include "monitor/plan/PlanFile.h"

#include <gtest/gtest.h>

using namespace plan;
using plantest::bytesOf;
using plantest::py;

TEST(PlanFile, EmptyPlanIsTheHeaderAlone)
{
    PlanContent p;
    p.background = u"Dorielclient.jpg";
    const auto b = encode(p);
    // Fatal on a mismatch, because the checks below index the first bytes directly.
    ASSERT_EQ(b.size(), kHeaderSize);
    // The header opens with the 16-bit word 0x2105, low byte first, then the 16-bit symbol count,
    // which is 0 here.
    EXPECT_EQ(b[0], 0x05);
    EXPECT_EQ(b[1], 0x21);
    EXPECT_EQ(b[2], 0x00);
    EXPECT_EQ(b[3], 0x00);
    const auto back = decode(b);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->background, u"Dorielclient.jpg");
    EXPECT_TRUE(back->symbols.empty());
}

TEST(PlanFile, RecordsCarryEveryFieldByteForByte)
{
    testsupport::TempDir dir;
    plantest::makeFixtures("plans", dir.path());
    const auto in = bytesOf(dir / "three.pic");
    const auto plan = decode(in);
    ASSERT_TRUE(plan);
    ASSERT_EQ(plan->symbols.size(), 3u);
    EXPECT_EQ(plan->background, u"Floor1.bmp");
    // The middle record starts at 128 + 348 = 476, so a wrong header or record size would show up
    // in its fields.
    const SymbolRecord& s = plan->symbols[1];
    EXPECT_EQ(s.area, 1);
    EXPECT_EQ(s.node, 11);
    EXPECT_EQ(s.kind, 3);
    EXPECT_EQ(s.point, 1001u);
    EXPECT_EQ(s.pictureBase, u"Door\\Door_A_M1");
    EXPECT_EQ(s.kept142, 0x44);
    EXPECT_EQ(s.watch, 1);
    EXPECT_EQ(s.red, 11);
    EXPECT_EQ(s.letterIndex, 5);
    EXPECT_EQ(s.x, 101);
    EXPECT_EQ(s.labelY, 211);
    EXPECT_EQ(s.thirdY, 221);
    EXPECT_EQ(s.flags, 1);
    EXPECT_FLOAT_EQ(s.scale, 2.5f);
    EXPECT_FLOAT_EQ(s.offset, -1.25f);
    EXPECT_EQ(s.label, u"Label 1");
    EXPECT_EQ(s.secondText, u"Second 1");
    // Written back, the file is the same bytes.
    EXPECT_EQ(encode(*plan), in);
}

TEST(PlanFile, StringsAreCutToTheirFieldsAndTheTypeHighByteIsZero)
{
    testsupport::TempDir dir;
    PlanContent p;
    // Exactly as long as its 62-unit field, which must still end in a zero, so 61 characters
    // survive. The 42-character label loses one in the same way and comes back as 41.
    p.background = std::u16string(62, u'p');
    SymbolRecord s;
    s.pictureBase = std::u16string(70, u'b');
    s.label = std::u16string(42, u'l');
    s.secondText = std::u16string(50, u't');
    s.kind = Elevator;
    s.watch = 7;
    s.kept142 = 0x99;
    // The second record is left at its defaults, so the script also shows what an untouched symbol
    // looks like on disk.
    p.symbols = {s, SymbolRecord{}};
    const auto b = encode(p);
    testsupport::writeFile(dir / "cut.pic", std::string(b.begin(), b.end()));
    // Python reads every record offset back.
    const std::string out = py(
        "import struct\n"
        "b=open('" + (dir / "cut.pic").string() + "','rb').read()\n"
        "def s(o,n):\n"
        "  t=b[o:o+2*n].decode('utf-16-le'); return len(t.split('\\0')[0])\n"
        "print(len(b), struct.unpack_from('<HH',b,0), s(4,62))\n"
        "for r in range(2):\n"
        "  o=128+348*r\n"
        "  print(b[o+2],b[o+3],b[o+142],b[o+143],s(o+16,62),s(o+180,42),s(o+264,42),struct.unpack_from('<HHHHHHH',b,o+154),struct.unpack_from('<ff',b,o+172),b[o+144:o+148].hex(),b[o+168:o+172].hex())\n");
    // The size is 128 + 2 * 348 = 824, and 8453 is 0x2105. Each record line starts with the type's
    // low and high bytes, then bytes 142 and 143: 0x99 prints as 153, and the watch value as 7.
    // Next come the three string lengths, where a 70-character base is cut to 61 and a
    // 50-character second text to 41. The default record has type 2 and an 8-character label.
    EXPECT_EQ(out,
              "824 (8453, 2) 61\n"
              "5 0 153 7 61 41 41 (10, 10, 10, 20, 10, 30, 0) (1.0, 0.0) c0c0c000 00000000\n"
              "2 0 0 0 0 8 0 (10, 10, 10, 20, 10, 30, 0) (1.0, 0.0) c0c0c000 00000000\n");
}

TEST(PlanFile, ShortForeignAndArchiveFiles)
{
    testsupport::TempDir dir;
    plantest::makeFixtures("plans", dir.path());
    // Whole records only: a count of 5 over two and a half records gives two.
    const auto shortPlan = decode(bytesOf(dir / "short.pic"));
    ASSERT_TRUE(shortPlan);
    EXPECT_EQ(shortPlan->symbols.size(), 2u);
    EXPECT_FALSE(decode(bytesOf(dir / "foreign.pic")));
    // One byte short of the 128-byte header.
    EXPECT_FALSE(decode(std::vector<uint8_t>(127, 0)));

    // The same decode call takes the archive form, so callers need not know which form a file has.
    const auto arc = decode(bytesOf(dir / "archive.pic"));
    ASSERT_TRUE(arc);
    EXPECT_EQ(arc->background, u"Old.jpg");
    ASSERT_EQ(arc->symbols.size(), 2u);
    const SymbolRecord& a = arc->symbols[1];
    EXPECT_EQ(a.pictureBase, u"Door\\Door_B_S1");
    EXPECT_EQ(a.label, u"Arc 1");
    EXPECT_EQ(a.secondText, u"Third");
    EXPECT_EQ(a.kind, 2);
    EXPECT_EQ(a.node, 6);
    EXPECT_EQ(a.kept140, 7);
    EXPECT_EQ(a.kept141, 8);
    EXPECT_EQ(a.watch, 1);
    EXPECT_EQ(a.kept142, 9);
    EXPECT_EQ(a.point, 41u);
    EXPECT_FLOAT_EQ(a.scale, 1.5f);
    EXPECT_EQ(a.x, 12);
    EXPECT_EQ(a.thirdY, 16);
    EXPECT_EQ(a.flags, 1);
    EXPECT_EQ(a.kept147, 4);
    EXPECT_EQ(a.kept6, 0x5151);
    // Saved, an archive plan is in the record form.
    const auto saved = encode(*arc);
    EXPECT_EQ(saved.size(), kHeaderSize + 2 * kRecordSize);
    // Compares the whole record, so the kept bytes must survive the change of form along with the
    // named fields.
    EXPECT_EQ(decodeRecords(saved)->symbols[1], a);

    // Truncated archives never read past their end.
    const auto whole = bytesOf(dir / "archive.pic");
    // The span ends at n but the full buffer lies behind it, so a read past the end would find the
    // real bytes and decode, failing this check. Calling decodeArchive directly keeps the record
    // form out of the result.
    for (size_t n : {size_t(3), size_t(20), whole.size() / 2, whole.size() - 1})
        EXPECT_FALSE(decodeArchive(std::span(whole.data(), n))) << n;
}
