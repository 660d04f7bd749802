// Leave settings, salary records and insured-value grades as files.
#include "attendance/PayrollStore.h"
#include "attendance/RecordFields.h"

#include "tests/common/TestSupport.h"

#include "platform/MessageService.h"
#include "res/Resources.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace testsupport;
using namespace attendance::fields;

namespace {

// Checks the store's file mode at byte level: leave settings, salary records and insured-value
// grades are created with defaults when missing, brought to the current length when they have
// another one, and saved and read back. A Site is one test's own folder, and each call of its
// store method builds a new PayrollStore on it, so a later call works from what an earlier one
// left on disk. Python scripts write the old or damaged files and recheck some results, which
// keeps those checks independent of the C++ field helpers. Offsets are written out as numbers, so
// a change of layout must be followed here too.
struct Site {
    TempDir dir;
    QString path(const std::string& n) const { return QString::fromStdString((dir / n).string()); }
    // File mode: no SQL session is passed. The code page matters only to tests that feed 8-bit
    // texts of an old layout, which pass 950 to match their cp950 fixtures.
    PayrollStore store(int codePage = 1252) const
    {
        return PayrollStore(false, nullptr, QString::fromStdString(dir.path().string()), path("Default.sal"), codePage);
    }
    // Puts the imports and p, the full path of the file, in front of the script. A failed assert
    // in the script ends Python with a non-zero code, so scripts can check files as well as write
    // them. The ASSERT here needs a void function and leaves only this helper, not the calling
    // test.
    void python(const std::string& script, const std::string& file) const
    {
        const RunResult r = run({testsupport::python(), "-c", "import struct,sys\np=sys.argv[1]\n" + script, (dir / file).string()});
        ASSERT_EQ(r.exitCode, 0) << r.err;
    }
    QByteArray bytes(const std::string& n) const
    {
        const std::string b = readFile(dir / n);
        return QByteArray(b.data(), qsizetype(b.size()));
    }
    int keptAside(const std::string& name) const
    {
        int n = 0;
        // The trailing dot makes this a test for names that begin with "Default.sal." and so on:
        // "Default.sal.old-..." counts as 1, while the live "Default.sal" has no further dot and
        // counts as 0.
        for (const auto& e : std::filesystem::directory_iterator(dir.path()))
            n += e.path().filename().string().rfind(name + ".", 0) == 0;
        return n;
    }
};

}  // namespace

TEST(LeaveFile, DefaultsAndTheDialogsView)
{
    // The names are the language library's strings 10259 to 10271.
    QString error;
    ASSERT_TRUE(res::loadLanguageLibrary(
        QString::fromStdString((testsupport::binaryDir() / "bin/Language/English.so").string()), &error))
        << error.toStdString();
    // Declared only after the load succeeded, so the library is unloaded on every way out of the
    // test, including an ASSERT that returns early.
    struct Unload {
        ~Unload() { res::unloadLanguageLibrary(); }
    } unload;
    Site s;
    const QByteArray b = s.store().LoadLeaveSettings();
    // The layout the offsets below rely on: 30 names of 10 UTF-16 units (600 bytes), three blocks
    // of 30 four-byte flags at 600, 720 and 840, 600 reserved bytes from 960, then the remaining
    // settings from 1560, with the rates counted from 1592, the decimals at 1628 and the rate
    // limit at 1632.
    ASSERT_EQ(b.size(), 1636);
    // There was no file before, so loading must also have written the defaults it returned.
    EXPECT_EQ(s.bytes("Leave.set"), b);
    const LeaveSettings v = PayrollStore::leaveView(b);
    EXPECT_EQ(v.names[0], "");
    const char* const english[13] = {"Late", "Early", "OVTM", "DUTY", "CASU", "SICK", "SPEC",
                                     "BZTP", "NEGL", "MATE", "COMP", "Other", "Leave"};
    for (int k = 1; k <= 13; ++k) {
        EXPECT_EQ(res::str(uint32_t(10258 + k)), english[k - 1]) << k;
        EXPECT_EQ(v.names[size_t(k)], english[k - 1]) << k;
    }
    EXPECT_EQ(v.names[14], "");
    EXPECT_TRUE(v.flags[9][0] && v.flags[9][1] && v.flags[9][2]);
    EXPECT_TRUE(!v.flags[1][0] && !v.flags[1][1] && v.flags[1][2]);
    EXPECT_FLOAT_EQ(float(v.rates[1]), 0.0491f);
    EXPECT_FLOAT_EQ(float(v.rates[6]), 1.0f);
    EXPECT_FLOAT_EQ(float(v.rateLimit), 3.0f);
    EXPECT_EQ(le16(b, 1590), 30);

    // Saving the view keeps kinds 28 and 29 and the reserved bytes.
    QByteArray withTail = b;
    // Kind 29 starts at byte 580 and byte 1000 lies in the reserved block; the dialog's view
    // carries neither.
    putUtf16Field(withTail, 29 * 20, 10, "Kind29");
    withTail[1000] = 5;
    ASSERT_TRUE(s.store().SaveLeaveSettings(withTail));
    // The view was taken before the tail was written, so it knows nothing of it. The tail survives
    // only if saveLeaveView lays the view over the bytes now stored instead of building a new
    // file.
    LeaveSettings edit = v;
    edit.names[27] = "Trip";
    edit.flags[27] = {true, false, true};
    edit.rates[8] = 0.25;
    edit.decimals = 2;
    edit.rateLimit = 4;
    ASSERT_TRUE(s.store().saveLeaveView(edit));
    const QByteArray after = s.bytes("Leave.set");
    EXPECT_EQ(utf16Field(after, 29 * 20, 10), "Kind29");
    EXPECT_EQ(after[1000], 5);
    EXPECT_EQ(utf16Field(after, 27 * 20, 10), "Trip");
    // Flags are grouped by flag and not by kind: the three flags of kind 27 are 120 bytes apart,
    // at 708, 828 and 948.
    EXPECT_EQ(le32(after, 600 + 27 * 4), 1);
    EXPECT_EQ(le32(after, 720 + 27 * 4), 0);
    EXPECT_EQ(le32(after, 840 + 27 * 4), 1);
    // Rate 8 sits at 1592 + 8 * 4 = 1624, right before the decimals.
    EXPECT_FLOAT_EQ(f32(after, 1624), 0.25f);
    EXPECT_EQ(le32(after, 1628), 2);
    EXPECT_FLOAT_EQ(f32(after, 1632), 4.0f);
}

TEST(LeaveFile, OldLayoutIsConvertedAndUnknownLengthsKeptAside)
{
    Site s;
    // The old layout has 10-byte names in the code page and half the reserved space: 300 + 360 +
    // 300 + 44 + 8 + 24 = 1036 bytes. Flags numbered 0 to 89 show up any shift between the three
    // blocks.
    s.python("b=b''.join(('假%d'%k).encode('cp950').ljust(10,b'\\0') for k in range(30))\n"
             "b+=b''.join(struct.pack('<i',k) for k in range(90))\n"
             "b+=b'\\x55'*300\n"
             "b+=b'\\x01'*44+struct.pack('<ff',0.125,0.5)+b'\\x02'*24\n"
             "open(p,'wb').write(b)", "Leave.set");
    const QByteArray b = s.store(950).LoadLeaveSettings();
    ASSERT_EQ(b.size(), 1636);
    EXPECT_EQ(utf16Field(b, 0, 10), QString::fromUtf8("假0"));
    EXPECT_EQ(utf16Field(b, 29 * 20, 10), QString::fromUtf8("假29"));
    EXPECT_EQ(le32(b, 600), 0);
    EXPECT_EQ(le32(b, 600 + 89 * 4), 89);
    // The old reserved bytes (0x55) are not carried over; the wider block starts as zeros. What
    // followed them moves by 600, so the float at 1004 is now at 1604.
    EXPECT_EQ(b.mid(960, 600), QByteArray(600, '\0'));
    EXPECT_FLOAT_EQ(f32(b, 1604), 0.125f);
    EXPECT_FLOAT_EQ(f32(b, 1608), 0.5f);
    // A known old length is converted in place of the file, without a copy being kept.
    EXPECT_EQ(s.keptAside("Leave.set"), 0);

    // One byte less than the old length and one more than the current one: only exact lengths are
    // recognised, and anything else yields the defaults.
    for (int length : {1035, 1637}) {
        Site odd;
        odd.python("open(p,'wb').write(b'\\x09'*" + std::to_string(length) + ")", "Leave.set");
        EXPECT_EQ(odd.store().LoadLeaveSettings(), PayrollStore::defaultLeave()) << length;
        EXPECT_EQ(odd.keptAside("Leave.set"), 1) << length;
    }
}

TEST(SalaryFile, BroughtToFiftyThousandRecords)
{
    platform::ScriptedMessageService boxes;
    const struct {
        const char* fixture;  // Python writing the old file; empty: no file
        int converted;
        int keptAside;
    } cases[] = {
        {"", 0, 0},
        {"b=b''\nfor n in range(10):\n"
         " b+=struct.pack('<f',10.5+n)+b'\\0'*100+('薪%d'%n).encode('cp950').ljust(12,b'\\0')*12\n"
         " b+=struct.pack('<iHBB',90+n,45,7,8)+struct.pack('<HBB',2010,2,3)*3+struct.pack('<I',77+n)*20\n"
         "open(p,'wb').write(b)",
         10, 1},
    };
    for (const auto& c : cases) {
        Site s;
        if (*c.fixture)
            s.python(c.fixture, "Default.sal");
        PayrollStore st = s.store(950);
        ASSERT_TRUE(st.InitSalaryFile());
        // 50000 records of 492 bytes. The old fixture is 10 * 348 = 3480 bytes, which 492 does not
        // divide, so its length alone tells the layout.
        EXPECT_EQ(std::filesystem::file_size(s.dir / "Default.sal"), 24600000u);
        EXPECT_EQ(s.keptAside("Default.sal"), c.keptAside);
        QByteArray r;
        for (int n = 0; n < c.converted; ++n) {
            ASSERT_TRUE(st.LoadSalaryRecord(n, r));
            EXPECT_FLOAT_EQ(f32(r, 0), 10.5f + float(n));
            // The last of the twelve texts. Each grew from 12 bytes to 12 UTF-16 units, which
            // moves everything behind them by 144 bytes: the number after the texts goes from 248
            // to 392.
            EXPECT_EQ(utf16Field(r, 104 + 24 * 11, 12), QString::fromUtf8("薪%1").arg(n));
            EXPECT_EQ(le32(r, 392), 90 + n);
            EXPECT_EQ(le16(r, 396), 45);
            EXPECT_EQ(uint8_t(r[399]), 8);
            EXPECT_EQ(le16(r, 408), 2010);
            EXPECT_EQ(le32(r, 412), 77 + n);
            // The last of the twenty closing values, 412 + 19 * 4; checking the first and the last
            // shows the whole run was moved.
            EXPECT_EQ(le32(r, 488), 77 + n);
        }
        // The first record after the converted ones and the very last must both be filled with
        // defaults.
        ASSERT_TRUE(st.LoadSalaryRecord(c.converted, r));
        EXPECT_EQ(r, PayrollStore::defaultSalaryRecord());
        ASSERT_TRUE(st.LoadSalaryRecord(49999, r));
        EXPECT_EQ(r, PayrollStore::defaultSalaryRecord());
    }
}

// Every file of another length is kept aside whole and read in the layout it is in: by its
// length where only one record size divides it, by the records' dates where both or neither
// do; the box says what was read and how.
TEST(SalaryFile, EachLengthIsReadInItsOwnLayoutAndTheOriginalKeptAside)
{
    // Current records: hourly pay 20.5 + n and the default dates; old records: hourly pay
    // 13.5 + n, an 8-bit text and dates at their own offsets.
    const std::string records =
        "def cur(n):\n"
        " return struct.pack('<f',20.5+n)+bytes(388)+struct.pack('<iHBB',120,30,0,0)"
        "+struct.pack('<HBB',2001,1,1)+struct.pack('<HBB',2099,1,1)+struct.pack('<HBB',1990,5,6)+bytes(80)\n"
        "def old(n):\n"
        " return struct.pack('<f',13.5+n)+bytes(100)+('pay%d'%n).encode().ljust(12,b'\\0')*12"
        "+struct.pack('<iHBB',90+n,45,7,8)+struct.pack('<HBB',2010,2,3)*3+struct.pack('<I',77+n)*20\n"
        "assert len(cur(0))==492 and len(old(0))==348\n";
    // 492 is 12 * 41 and 348 is 12 * 29, so both sizes divide 14268 bytes, which is 29 current or
    // 41 old records; there only the dates can decide. With a part record or stray tail, as in 7 *
    // 492 + 100 = 3544, neither size divides and the dates decide again.
    const struct {
        const char* what;
        const char* fixture;
        bool current;
        int records;
        const char* said;
    } cases[] = {
        {"a cut current file", "b=b''.join(cur(n) for n in range(10))", true, 10, "10 whole records of 492 bytes (the current layout"},
        {"a current file of a length both sizes divide", "b=b''.join(cur(n) for n in range(29))", true, 29,
         "29 whole records of 492 bytes (the current layout"},
        {"an old file of a length both sizes divide", "b=b''.join(old(n) for n in range(41))", false, 41,
         "41 whole records of 348 bytes (the older layout, converted)"},
        {"a cut current file with part of a record", "b=b''.join(cur(n) for n in range(7))+cur(7)[:100]", true, 7,
         "7 whole records of 492 bytes (the current layout, kept as they are); the 100 bytes after them were dropped"},
        {"old records with a stray tail", "b=b''.join(old(n) for n in range(3))+b'\\x07'*17", false, 3,
         "3 whole records of 348 bytes (the older layout, converted); the 17 bytes after them were dropped"},
        {"the whole current file with a stray tail", "b=b''.join(cur(n%3) for n in range(50000))+b'\\x07'*5", true,
         50000, "50000 whole records of 492 bytes (the current layout, kept as they are); the 5 bytes after them"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        platform::ScriptedMessageService boxes;
        Site s;
        s.python(records + c.fixture + "\nopen(p,'wb').write(b)", "Default.sal");
        // Taken before the store touches the file, as the reference for the kept copy and for
        // records that must stay unchanged.
        const std::string before = readFile(s.dir / "Default.sal");
        PayrollStore st = s.store();
        ASSERT_TRUE(st.InitSalaryFile());
        EXPECT_EQ(std::filesystem::file_size(s.dir / "Default.sal"), 24600000u);
        ASSERT_EQ(s.keptAside("Default.sal"), 1);
        // The copy's full name is not known here, so every entry other than the live file is
        // compared; a stray extra file would fail the test too.
        for (const auto& e : std::filesystem::directory_iterator(s.dir.path())) {
            if (e.path().filename() != "Default.sal") {
                EXPECT_EQ(readFile(e.path()), before) << "the original is kept whole";
            }
        }
        ASSERT_EQ(boxes.boxes().size(), 1u);
        EXPECT_NE(boxes.lastText().indexOf(QString::fromLatin1(c.said)), -1) << boxes.lastText().toStdString();
        EXPECT_NE(boxes.lastText().indexOf(QStringLiteral("Default.sal.old-")), -1) << boxes.lastText().toStdString();
        const std::string after = readFile(s.dir / "Default.sal");
        if (c.current) {
            // Current records must come through byte for byte, not just with equal fields.
            EXPECT_EQ(after.substr(0, size_t(c.records) * 492), before.substr(0, size_t(c.records) * 492));
        }
        QByteArray r;
        for (int n : {0, 1, 2, c.records - 1}) {
            ASSERT_TRUE(st.LoadSalaryRecord(n, r));
            // The full file repeats three records: record 49999 is a copy of cur(1), as 49999 % 3
            // is 1, and so has an hourly pay of 21.5.
            const int k = c.records == 50000 ? n % 3 : n;
            EXPECT_FLOAT_EQ(f32(r, 0), (c.current ? 20.5f : 13.5f) + float(k)) << n;
            // The year of the first date, which differs between the two fixtures and so shows
            // which layout was read.
            EXPECT_EQ(le16(r, 400), c.current ? 2001 : 2010) << n;
            if (!c.current) {
                EXPECT_EQ(utf16Field(r, 104 + 24 * 11, 12), QStringLiteral("pay%1").arg(n));
                EXPECT_EQ(le32(r, 392), 90 + n);
                EXPECT_EQ(le32(r, 488), 77 + n);
            }
        }
        // A full file has no default records left to check, and index 50000 would be out of range.
        if (c.records < 50000) {
            ASSERT_TRUE(st.LoadSalaryRecord(c.records, r));
            EXPECT_EQ(r, PayrollStore::defaultSalaryRecord());
        }
        // Brought to the current layout once: the next start finds nothing to do.
        boxes.clear();
        ASSERT_TRUE(st.InitSalaryFile());
        EXPECT_TRUE(boxes.boxes().empty());
        EXPECT_EQ(s.keptAside("Default.sal"), 1);
    }
}

TEST(SalaryFile, WithoutANamedFileTheDataFoldersDefaultIsUsed)
{
    Site s;
    // An empty file name makes the store fall back to a name of its own in the data folder; its
    // ending is .sly, not the .sal used by the other tests.
    PayrollStore st(false, nullptr, QString::fromStdString(s.dir.path().string()), QString(), 1252);
    EXPECT_EQ(st.salaryFile(), s.path("Default.sly"));
    ASSERT_TRUE(st.InitSalaryFile());
    EXPECT_EQ(std::filesystem::file_size(s.dir / "Default.sly"), 24600000u);
    QByteArray mine = PayrollStore::defaultSalaryRecord();
    putF32(mine, 0, 13.5f);
    ASSERT_TRUE(st.SaveSalaryRecord(7, mine));
    // Read by Python at byte 3444, so the record's place in the file is proved without the store's
    // own reader.
    s.python("f=open(p,'rb'); f.seek(7*492); assert struct.unpack('<f',f.read(4))[0]==13.5", "Default.sly");
}

TEST(SalaryFile, RecordsOutOfRangeOrWithoutAFileFail)
{
    Site s;
    PayrollStore st = s.store();
    QByteArray r = "keep";
    // Neither a load nor a save creates the file; that is left to InitSalaryFile.
    EXPECT_FALSE(st.LoadSalaryRecord(0, r));
    EXPECT_FALSE(st.SaveSalaryRecord(0, PayrollStore::defaultSalaryRecord()));
    EXPECT_FALSE(std::filesystem::exists(s.dir / "Default.sal"));
    ASSERT_TRUE(st.InitSalaryFile());
    for (int bad : {-1, 50000})
        EXPECT_FALSE(st.LoadSalaryRecord(bad, r)) << bad;
    // A failed load leaves the caller's buffer as it was, both without a file and with an index
    // out of range.
    EXPECT_EQ(r, "keep");
    EXPECT_FALSE(st.SaveSalaryRecord(50000, PayrollStore::defaultSalaryRecord()));
    QByteArray mine = PayrollStore::defaultSalaryRecord();
    putF32(mine, 0, 321.5f);
    ASSERT_TRUE(st.SaveSalaryRecord(49999, mine));
    ASSERT_TRUE(st.LoadSalaryRecord(49999, r));
    EXPECT_EQ(r, mine);
    // The last record was overwritten in place; the file did not grow.
    EXPECT_EQ(std::filesystem::file_size(s.dir / "Default.sal"), 24600000u);
}

TEST(InsuranceFile, DefaultsRepairAndRoundTrip)
{
    Site s;
    // One byte short of 50 floats, so the file cannot be read as grades and must be set aside and
    // replaced by defaults.
    s.python("open(p,'wb').write(b'\\x03'*199)", "InsuRate.dat");
    PayrollStore st = s.store();
    st.InitInsuranceRates();
    EXPECT_EQ(s.keptAside("InsuRate.dat"), 1);
    PayrollStore::Grades g{};
    ASSERT_TRUE(st.LoadInsuranceRates(g));
    EXPECT_EQ(g, PayrollStore::defaultGrades());
    // This value is exact in a 32-bit float, so Python can compare it with ==.
    g[49] = 150001.25f;
    ASSERT_TRUE(st.SaveInsuranceRates(g));
    s.python("v=struct.unpack('<50f',open(p,'rb').read())\nassert v[0]==15840 and v[49]==150001.25, v", "InsuRate.dat");
}
