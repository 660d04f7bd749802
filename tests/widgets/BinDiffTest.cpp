// Difference files against an independent reader and writer (bindiff_peer.py): it rebuilds
// from our differences, and we rebuild from its, which use every item kind.
#include "widgets/COXBinDiffCalculator.h"

#include "tests/common/TestSupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <filesystem>
#include <random>

namespace fs = std::filesystem;
using testsupport::readFile;
using testsupport::writeFile;

namespace {

std::string peer() { return (testsupport::sourceDir() / "tests/widgets/bindiff_peer.py").string(); }

// The same seed gives the same bytes on every run, because the standard fixes the sequence of
// mt19937, so a failing case can be repeated exactly.
std::string randomBytes(size_t n, unsigned seed)
{
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (auto& c : s)
        c = char(gen() & 0xFF);
    return s;
}

// Keeps what would have gone to the console, so failures can be checked by their texts.
struct RecordingProgress : COXDiffProgress {
    // Not owned: the list belongs to the fixture, while the calculator owns this object, so the
    // list must outlive the calculator.
    std::vector<std::string>* aborts;
    explicit RecordingProgress(std::vector<std::string>* a) : aborts(a) {}
    void Init(int64_t, int64_t, const std::string&) override {}
    bool Adjust(int64_t) override { return true; }
    void Abort(const std::string& message) override { aborts->push_back(message); }
    void Close() override {}
};

// One item as the peer reports it. The tag byte is nibble << 4 | kind. Kinds 0 to 2 are inserts in
// short, medium and long form; 3 to 11 are copies, the same three forms for each offset width of
// two, three and four bytes. So 0x40 is a short insert of 5 bytes, as the short form stores the
// length less one.
struct Item {
    int kind, nibble;
    qint64 length, offset;
};

// The header array holds the old length, the old byte sum, the updated length and the updated byte
// sum, in that order.
struct Dump {
    QJsonArray header;
    std::vector<Item> items;
    bool ended = false;
};

Dump dump(const fs::path& diff)
{
    // A failing peer is only recorded here, not fatal: its unreadable output then parses to an
    // empty object, which gives no items and ended == false. Callers therefore assert on the item
    // count before they index.
    const auto r = testsupport::run({testsupport::python(), peer(), "dump", diff.string()});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const QJsonObject o = QJsonDocument::fromJson(QByteArray::fromStdString(r.out)).object();
    Dump d;
    d.header = o["header"].toArray();
    d.ended = o["ended"].toBool();
    for (const auto& v : o["items"].toArray()) {
        // JSON numbers arrive as doubles, which are exact for lengths and offsets of this size. An
        // item without an offset, such as an insert, gets -1.
        const QJsonObject it = v.toObject();
        d.items.push_back({it["kind"].toInt(), it["nibble"].toInt(), qint64(it["length"].toDouble()),
                           qint64(it["offset"].toDouble(-1))});
    }
    return d;
}

std::string describe(const std::vector<Item>& items)
{
    std::string s;
    for (const auto& it : items)
        s += "[kind " + std::to_string(it.kind) + " len " + std::to_string(it.length) + " at " +
             std::to_string(it.offset) + "] ";
    return s;
}

class BinDiff : public ::testing::Test {
protected:
    testsupport::TempDir dir;
    std::vector<std::string> aborts;
    // Declared after aborts, so it is destroyed first and its progress object never points to a
    // dead list.
    COXBinDiffCalculator calc;
    void SetUp() override { calc.SetProgress(std::make_unique<RecordingProgress>(&aborts)); }

    // Our difference of old→updated, checked by the peer's rebuild and by ours.
    fs::path roundTrip(const std::string& name, const std::string& oldBytes, const std::string& updated)
    {
        // All file names start with the case name, so many round trips can share one directory and
        // a test can open "<name>.diff" again afterwards.
        const fs::path o = dir / (name + ".old"), n = dir / (name + ".new"), d = dir / (name + ".diff"),
                       theirs = dir / (name + ".peer"), ours = dir / (name + ".ours");
        writeFile(o, oldBytes);
        writeFile(n, updated);
        EXPECT_TRUE(calc.SubtractFiles(o, n, d)) << name;
        // The peer rebuilds before our own reader does: a mistake made alike in our writer and our
        // reader would cancel out in AddFiles, but not here.
        const auto r = testsupport::run({testsupport::python(), peer(), "apply", o.string(), d.string(), theirs.string()});
        EXPECT_EQ(r.exitCode, 0) << name << ": " << r.err;
        // Compared inside EXPECT_TRUE, since EXPECT_EQ would print both files, up to megabytes of
        // binary, on a mismatch.
        EXPECT_TRUE(readFile(theirs) == updated) << name;
        EXPECT_TRUE(calc.AddFiles(o, d, ours)) << name;
        EXPECT_TRUE(readFile(ours) == updated) << name;
        EXPECT_TRUE(aborts.empty()) << name << ": " << (aborts.empty() ? "" : aborts.front());
        return d;
    }
};

TEST_F(BinDiff, RoundTripsThroughThePeer)
{
    const std::string base = randomBytes(60000, 1);
    std::string text;
    // 10007 is prime and i stays below it, so the 3000 user numbers are all different while the
    // words around them repeat. For i = 2 the number is 15838 % 10007 = 5831.
    for (int i = 0; i < 3000; ++i)
        text += "user " + std::to_string(i * 7919 % 10007) + ", door " + std::to_string(i % 13) + "\n";
    std::string edited = text;
    // The edits run in order on the same string, so later positions count in the text already
    // changed: putting 7 letters for 50 bytes moves all that follows down by 43.
    edited.replace(1000, 50, "changed");
    edited.insert(20000, "a new line of text\n");
    edited.erase(40000, 3000);
    std::string zeros(200000, '\0');
    std::string zerosEdited = zeros;
    zerosEdited.replace(100000, 5, "hello");
    // The second half comes first, so the copies must go back in the old file as well as forward.
    std::string blocks = base.substr(30000) + base.substr(0, 30000);
    std::string sprinkled = base;
    // Inverting a byte always changes it, so each 997th byte is a sure difference with 996 equal
    // bytes up to the next.
    for (size_t i = 500; i < sprinkled.size(); i += 997)
        sprinkled[i] = char(~sprinkled[i]);

    const struct {
        const char* name;
        std::string oldBytes, updated;
    } cases[] = {
        {"identical", base, base},
        {"both_empty", "", ""},
        {"old_empty", "", base.substr(0, 5000)},
        {"insert_middle", base, base.substr(0, 30000) + randomBytes(333, 2) + base.substr(30000)},
        {"delete_middle", base, base.substr(0, 20000) + base.substr(25000)},
        {"appended_prepended", base, "head" + base + randomBytes(5000, 3)},
        {"swapped_halves", base, blocks},
        {"sprinkled", base, sprinkled},
        {"text", text, edited},
        {"zero_runs", zeros, zerosEdited},
        {"unrelated", base, randomBytes(7000, 4)},
        {"all_ff", std::string(70000, '\xFF'), std::string(90000, '\xFF')},
    };
    for (const auto& c : cases)
        roundTrip(c.name, c.oldBytes, c.updated);

    // An identical pair needs copies only.
    const Dump same = dump(dir / "identical.diff");
    // Without this the loop below would pass on an empty list.
    ASSERT_FALSE(same.items.empty());
    for (const auto& it : same.items)
        EXPECT_GE(it.kind, 3) << "kind " << it.kind;
    EXPECT_TRUE(same.ended);
    // The header as the peer reads it, sums modulo 2^32 (all_ff sums past 2^24 per 65,793 bytes).
    const Dump ff = dump(dir / "all_ff.diff");
    EXPECT_EQ(ff.header[0].toInteger(), 70000);
    // 70000 * 255 is 17,850,000, still below 2^32, so the remainder is the sum itself. It comes
    // out only if bytes are added as unsigned: as signed chars each 0xFF would count as -1. The LL
    // keeps the arithmetic and the shift by 32 in 64 bits.
    EXPECT_EQ(ff.header[1].toInteger(), 70000LL * 255 % (1LL << 32));
    EXPECT_EQ(ff.header[2].toInteger(), 90000);
    EXPECT_EQ(ff.header[3].toInteger(), 90000LL * 255 % (1LL << 32));
}

TEST_F(BinDiff, EmptyUpdatedFileIsTheHeaderAndTheEndByte)
{
    const fs::path d = roundTrip("empty_new", randomBytes(5000, 5), "");
    const std::string bytes = readFile(d);
    // 11 bytes of signature, four header numbers of 4 bytes each, which makes 27, and the end byte
    // at index 27.
    ASSERT_EQ(bytes.size(), 28u);
    EXPECT_EQ(bytes.substr(0, 11), "BinDiff0001");
    EXPECT_EQ(uint8_t(bytes[27]), 0x0F);
    const Dump dd = dump(d);
    EXPECT_EQ(dd.header[0].toInteger(), 5000);
    EXPECT_EQ(dd.header[2].toInteger(), 0);
    EXPECT_EQ(dd.header[3].toInteger(), 0);
}

TEST_F(BinDiff, InsertRunsUseTheShortMediumAndLongForms)
{
    // Each form starts where the shorter one stops, and the nibble holds the top bits of what is
    // left. Short: 1 to 16, nibble = length - 1. Medium: 17 to 4112, so 4112 - 17 = 4095 = 0xFFF
    // gives nibble 15 and one byte FF. Long: 4113 to 1052688, so 1052688 - 4113 = 0xFFFFF gives
    // nibble 15 and FF FF. The cases are the two ends of each range.
    const struct {
        size_t length;
        int kind, nibble;
        std::string extra;  // the length bytes after the tag
    } cases[] = {
        {1, 0, 0, ""},
        {16, 0, 15, ""},
        {17, 1, 0, std::string(1, '\0')},
        {4112, 1, 15, std::string(1, '\xFF')},
        {4113, 2, 0, std::string(2, '\0')},
        {1052688, 2, 15, std::string(2, '\xFF')},
    };
    for (const auto& c : cases) {
        const std::string name = "insert" + std::to_string(c.length);
        // With an empty old file there is nothing to copy from, so the whole content must become
        // inserts.
        const fs::path d = roundTrip(name, "", randomBytes(c.length, unsigned(c.length)));
        const std::string bytes = readFile(d);
        // Guards the indexing below; a valid file also holds the inserted bytes and the end byte
        // after the tag and its length bytes.
        ASSERT_GT(bytes.size(), 28u + c.extra.size());
        EXPECT_EQ(uint8_t(bytes[27]), uint8_t(c.nibble << 4 | c.kind)) << name;
        EXPECT_EQ(bytes.substr(28, c.extra.size()), c.extra) << name;
        const Dump dd = dump(d);
        ASSERT_EQ(dd.items.size(), 1u) << name;
        EXPECT_EQ(dd.items[0].length, qint64(c.length)) << name;
    }
    // A longer run takes several items.
    const Dump split = dump(roundTrip("insert_split", "", randomBytes(1052689, 9)));
    // One byte more than a long item can hold: the rest of 1 byte goes into a short insert.
    ASSERT_EQ(split.items.size(), 2u);
    EXPECT_EQ(split.items[0].kind, 2);
    EXPECT_EQ(split.items[1].kind, 0);
}

TEST_F(BinDiff, CopyOffsetsTakeTwoThreeOrFourBytes)
{
    // The 3000 bytes past 2^24 leave room for the last copy, which reads 2000 bytes from offset
    // 16777216.
    const std::string oldBytes = randomBytes(16777216 + 3000, 11);
    // The last offset that fits two bytes, the first that needs three, the last that fits three
    // and the first that needs four.
    const qint64 offsets[] = {65535, 65536, 16777215, 16777216};
    const int kinds[] = {4, 7, 7, 10};  // 2,000-byte copies: the medium form of each width
    std::string updated;
    // Each piece jumps to another place in the old data, so neighbouring copies cannot be joined
    // and four items are expected.
    for (qint64 o : offsets)
        updated += oldBytes.substr(size_t(o), 2000);
    const Dump dd = dump(roundTrip("offsets", oldBytes, updated));
    ASSERT_EQ(dd.items.size(), 4u) << describe(dd.items);
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(dd.items[i].offset, offsets[i]);
        EXPECT_EQ(dd.items[i].kind, kinds[i]);
        EXPECT_EQ(dd.items[i].length, 2000);
    }
}

TEST_F(BinDiff, AppliesPeerDifferencesWithEveryKind)
{
    // Mostly 0xFF so that both sums pass 2^32.
    std::string oldBytes(17000000, '\xFF');
    // The replaced 80,000 bytes lower the sum by about 10 million, from 4,335,000,000, which
    // leaves it above 2^32 = 4,294,967,296. The last block also crosses offset 2^24, so copies
    // with four-byte offsets read varied data.
    for (size_t at : {0ul, 60000ul, 1000000ul, 16777000ul})
        oldBytes.replace(at, 20000, randomBytes(20000, unsigned(at)));
    const fs::path o = dir / "old", script = dir / "script.json", d = dir / "peer.diff", expected = dir / "expected",
                   ours = dir / "ours";
    writeFile(o, oldBytes);
    // A copy names its offset and then its length; an insert names its length first. Offsets near
    // 100, 70000 and 16777300 with lengths 10, 1000 and 5000 give the nine copy kinds, and inserts
    // of 5, 300 and 5000 the other three. The copy at 16999990 ends exactly at the end of the old
    // file, and the last inserts sit on the borders between the length forms.
    writeFile(script, R"([["insert", 5, 1], ["copy", 100, 10], ["insert", 300, 2], ["copy", 200, 1000],
        ["insert", 5000, 3], ["copy", 300, 5000], ["copy", 70000, 10], ["copy", 80000, 1000],
        ["copy", 90000, 5000], ["copy", 16777300, 10], ["copy", 16777400, 1000], ["copy", 16780000, 5000],
        ["copy", 0, 1100000], ["insert", 1100000, 4], ["copy", 16999990, 10], ["insert", 16, 5],
        ["insert", 17, 6], ["insert", 4112, 7], ["insert", 4113, 8]])");
    const auto r = testsupport::run({testsupport::python(), peer(), "build", o.string(), script.string(), d.string(),
                                     expected.string()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // Three insert and nine copy kinds. This fails if a change to the script loses one, which the
    // comparison below would not notice.
    EXPECT_EQ(QJsonDocument::fromJson(QByteArray::fromStdString(r.out)).object()["kinds"].toArray().size(), 12)
        << r.out;
    ASSERT_TRUE(calc.AddFiles(o, d, ours)) << (aborts.empty() ? "" : aborts.front());
    EXPECT_TRUE(readFile(ours) == readFile(expected));
}

TEST_F(BinDiff, BadDifferencesFailWithTheirMessageAndLeaveNoResult)
{
    const std::string oldBytes = randomBytes(3000, 21);
    const fs::path o = dir / "old", other = dir / "other", script = dir / "script.json", good = dir / "good.diff",
                   expected = dir / "expected";
    writeFile(o, oldBytes);
    // The same length as the old file, so only the byte sum can tell the two apart.
    writeFile(other, randomBytes(3000, 22));
    // Tag at 27: a 5-byte insert (0x40), then at 33 a copy of 16 bytes from offset 100 (0xF3 00 64).
    writeFile(script, R"([["insert", 5, 1], ["copy", 100, 16]])");
    const auto r = testsupport::run({testsupport::python(), peer(), "build", o.string(), script.string(),
                                     good.string(), expected.string()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::string g = readFile(good);
    // Header, tag with 5 inserted bytes, tag with 2 offset bytes, end byte: 37 in all. The cases
    // below patch and cut at fixed positions and depend on this layout.
    ASSERT_EQ(g.size(), 27u + 6 + 3 + 1);
    ASSERT_EQ(uint8_t(g[27]), 0x40);
    ASSERT_EQ(uint8_t(g[33]), 0xF3);

    const std::string corrupt = "CRC failure : New derived file is corrupt.\nPatch file could be invalid";
    // Works on a fresh copy of the good difference, so each patched case differs from it in one
    // byte only.
    auto patched = [&](size_t at, char c) {
        std::string s = g;
        s[at] = c;
        return s;
    };
    // Offsets are stored high byte first, so 0x70 at 34 turns 100 into 0x7064 = 28772, far past
    // the 3000 old bytes. The cut at 30 leaves 2 of the 5 inserted bytes, the cut at 35 one of two
    // offset bytes. Byte 26 ends the updated file's sum, so flipping its lowest bit is sure to
    // break the check.
    const struct {
        const char* name;
        std::string diff;
        fs::path old;
        std::string message;
    } cases[] = {
        {"tag13", patched(27, '\x0D'), o, "Unknown tag in diff file - possibly created by a more recent BinDiff"},
        {"tag12", patched(33, '\x0C'), o, "Unknown tag in diff file - possibly created by a more recent BinDiff"},
        {"other_old", g, other, "Original file is not the file the diff was created with."},
        {"signature", patched(0, 'b'), o, "Incorrect difference header"},
        {"header_cut", g.substr(0, 20), o, "Incorrect difference header"},
        {"copy_beyond_old", patched(34, '\x70'), o, corrupt},
        {"cut_in_insert", g.substr(0, 30), o, corrupt},
        {"cut_in_offset", g.substr(0, 35), o, corrupt},
        {"no_end_byte", g.substr(0, g.size() - 1), o, corrupt},
        {"wrong_sum", patched(26, char(g[26] ^ 1)), o, corrupt},
    };
    for (const auto& c : cases) {
        // Emptied for each case, so the count of one below means one message for this failure and
        // none left from the case before.
        aborts.clear();
        const fs::path d = dir / (std::string(c.name) + ".diff"), out = dir / (std::string(c.name) + ".out");
        writeFile(d, c.diff);
        EXPECT_FALSE(calc.AddFiles(c.old, d, out)) << c.name;
        ASSERT_EQ(aborts.size(), 1u) << c.name;
        EXPECT_EQ(aborts[0], c.message) << c.name;
        // In cases such as "tag12" and "wrong_sum" valid items come before the failure, so a
        // partly written result has to be gone as well.
        EXPECT_FALSE(fs::exists(out)) << c.name;
    }
    // The file made with the good difference is complete.
    EXPECT_TRUE(calc.AddFiles(o, good, dir / "good.out"));
    // The same calculator has just failed ten times; none of that may carry over into a good run.
    EXPECT_TRUE(readFile(dir / "good.out") == readFile(expected));
}

TEST_F(BinDiff, DefaultProgressPrintsMarksAndReportsFailuresOnStandardError)
{
    COXDiffProgress p;
    testing::internal::CaptureStdout();
    p.Init(10, 10, "Title:");  // an empty range counts as one step
    p.Adjust(10);
    // Past the end of the range: the line stays at 40 marks.
    p.Adjust(11);
    p.Close();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Title:\n" + std::string(40, '_') + "\r" + std::string(40, '#') + "\n");

    testing::internal::CaptureStdout();
    p.Init(0, 80, "Half:");
    // 40 of 80 is half, so 20 of the 40 marks. Without Close there is no line end.
    p.Adjust(40);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Half:\n" + std::string(40, '_') + "\r" + std::string(20, '#'));

    // No progress object is set, so the default one reports.
    COXBinDiffCalculator plain;
    const fs::path o = dir / "o", d = dir / "d";
    writeFile(o, "abc");
    // The zeroed header gives an old length of 0 against the 3 bytes of "abc". The unknown tag
    // 0x0D behind it is not reported, which shows that the old file is checked before any item is
    // read.
    writeFile(d, "BinDiff0001" + std::string(16, '\0') + "\x0D");
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_FALSE(plain.AddFiles(o, d, dir / "r"));
    // Ends the capture begun above; the progress text itself does not matter here.
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Original file is not the file the diff was created with.\n");
}

TEST_F(BinDiff, MissingAndOversizedInputsAreRefused)
{
    const fs::path small = dir / "small", missing = dir / "missing", huge = dir / "huge";
    writeFile(small, "small");
    EXPECT_FALSE(calc.SubtractFiles(missing, small, dir / "d1"));
    // Comparing the whole list also proves that there was just one message.
    EXPECT_EQ(aborts, std::vector<std::string>{"Cannot open file " + missing.string()});
    EXPECT_FALSE(fs::exists(dir / "d1"));

    // A sparse file of 4 GiB: the header could not hold its length.
    writeFile(huge, "");
    // 2^32 bytes, one more than the largest length a 4-byte field can hold.
    fs::resize_file(huge, 0x100000000ull);
    aborts.clear();
    EXPECT_FALSE(calc.SubtractFiles(huge, small, dir / "d2"));
    ASSERT_EQ(aborts.size(), 1u);
    EXPECT_NE(aborts[0].find(huge.string()), std::string::npos);
    EXPECT_FALSE(fs::exists(dir / "d2"));
}

}  // namespace
