// The duty tables as files: creation, conversion of older layouts, repair, load and save.
#include "attendance/DutyStore.h"
#include "attendance/RecordFields.h"

#include "tests/common/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace testsupport;
using attendance::fields::le16;

namespace {

// Each call of store() builds a new DutyStore on the same paths, so values read through a second
// call come from the files and not from an object's memory.
struct Site {
    TempDir dir;
    QString path(const std::string& n) const { return QString::fromStdString((dir / n).string()); }
    DutyStore store(int codePage = 1252) const { return DutyStore(false, nullptr, path("Default.wrk"), path("Default.wrkName"), codePage); }
    // Files are written by Python, independently of the store under test. The script finds the
    // target path in p. The ASSERT leaves only this helper, and the calling test goes on.
    void python(const std::string& script, const std::string& file) const
    {
        const RunResult r = run({testsupport::python(), "-c", "import struct,sys\np=sys.argv[1]\n" + script, (dir / file).string()});
        ASSERT_EQ(r.exitCode, 0) << r.err;
    }
    // Files kept aside beside name.
    int keptAside(const std::string& name) const
    {
        int n = 0;
        // The dot after the name matters: "Default.wrk." matches neither Default.wrk itself nor
        // Default.wrk01 or Default.wrkName.
        for (const auto& e : std::filesystem::directory_iterator(dir.path()))
            n += e.path().filename().string().rfind(name + ".", 0) == 0;
        return n;
    }
};

QByteArray bytes(const Site& s, const std::string& n)
{
    // The length is passed explicitly, since the data holds zero bytes that would end a C string.
    const std::string b = readFile(s.dir / n);
    return QByteArray(b.data(), qsizetype(b.size()));
}

}  // namespace

// Each file holds 50 duties: 64 bytes a name, 128 a weekly record and 312 a monthly one, which
// gives 3200, 6400 and 15600.
TEST(DutyFiles, MissingFilesGetDefaults)
{
    Site s;
    s.store().InitDutyTables();
    const QByteArray names = bytes(s, "Default.wrkName");
    ASSERT_EQ(names.size(), 3200);
    DutyStore::Names n;
    ASSERT_TRUE(s.store().LoadDutyNames(n));
    EXPECT_EQ(n[0], "Duty_00");
    EXPECT_EQ(n[48], "Duty_48");
    EXPECT_EQ(n[49], "Free");
    const QByteArray w = bytes(s, "Default.wrk");
    ASSERT_EQ(w.size(), 6400);
    // Duty 49, Saturday: 08:00-17:00, lunch 12:00-13:30, overtime 18:00, 15 flexible minutes.
    const int r = 49 * 128;
    // A weekly day takes 8 bytes in the order On, Off, Break, Return, so Saturday, day 6, starts
    // at 48. The seven overtime starts follow from 56, two bytes each, and the flexible minutes
    // sit at 70.
    EXPECT_EQ(le16(w, r + 48), 480);
    EXPECT_EQ(le16(w, r + 50), 1020);
    EXPECT_EQ(le16(w, r + 52), 720);
    EXPECT_EQ(le16(w, r + 54), 810);
    EXPECT_EQ(le16(w, r + 56 + 12), 1080);
    EXPECT_EQ(le16(w, r + 70), 15);
    EXPECT_EQ(w.mid(r + 72, 56), QByteArray(56, '\0'));
    for (const char* m : {"Default.wrk01", "Default.wrk12"}) {
        const QByteArray mo = bytes(s, m);
        ASSERT_EQ(mo.size(), 15600) << m;
        // Day 31 of duty 49: On, Break, Return, Off, Ovt_On.
        const int d = 49 * 312 + 300;
        // A monthly day takes 10 bytes, so day 31 starts at 300 and the flexible minutes follow at
        // 310. Off comes after Break and Return here, unlike the weekly order, and the default
        // Return is 780 rather than 810.
        EXPECT_EQ(le16(mo, d), 480);
        EXPECT_EQ(le16(mo, d + 2), 720);
        EXPECT_EQ(le16(mo, d + 4), 780);
        EXPECT_EQ(le16(mo, d + 6), 1020);
        EXPECT_EQ(le16(mo, d + 8), 1080);
        EXPECT_EQ(le16(mo, 49 * 312 + 310), 15);
    }
}

TEST(DutyFiles, OlderLayoutsAreConverted)
{
    Site s;
    // 50 names of 32 bytes in code page 950; 50 weekly records of 44 bytes.
    s.python("b=b''.join(('班%02d'%i).encode('cp950').ljust(32,b'\\0') for i in range(50))\n"
             "open(p,'wb').write(b)", "Default.wrkName");
    // The older record is 7 On/Off pairs (28 bytes), 7 overtime starts (14) and the flexible
    // minutes (2). On depends on the duty and Off on the day, so a value copied to the wrong place
    // shows up.
    s.python("b=b''\nfor n in range(50):\n"
             " b+=b''.join(struct.pack('<HH',400+n,900+d) for d in range(7))\n"
             " b+=b''.join(struct.pack('<H',1000+d) for d in range(7))+struct.pack('<H',n)\n"
             "open(p,'wb').write(b)", "Default.wrk");
    // Code page 950 is needed for this conversion only. The names are then loaded through a store
    // set to 1252 and still read correctly.
    s.store(950).InitDutyTables();
    DutyStore::Names n;
    ASSERT_TRUE(s.store().LoadDutyNames(n));
    EXPECT_EQ(n[0], QString::fromUtf8("班00"));
    EXPECT_EQ(n[49], QString::fromUtf8("班49"));
    QByteArray w;
    ASSERT_TRUE(s.store().LoadWeeklyDuty(w));
    for (int duty : {0, 7, 49})
        for (int d : {0, 6}) {
            const int r = duty * 128;
            EXPECT_EQ(le16(w, r + 8 * d), 400 + duty);
            EXPECT_EQ(le16(w, r + 8 * d + 2), 900 + d);
            // The older record has no lunch times, so conversion fills in 12:00 and 13:30.
            EXPECT_EQ(le16(w, r + 8 * d + 4), 720);
            EXPECT_EQ(le16(w, r + 8 * d + 6), 810);
            EXPECT_EQ(le16(w, r + 56 + 2 * d), 1000 + d);
            EXPECT_EQ(le16(w, r + 70), duty);
        }
    // A converted file counts as understood, so no copy is left beside it.
    EXPECT_EQ(s.keptAside("Default.wrk"), 0);
}

// 3199 is one byte short of a names file and 2201 one byte more than the older weekly file of 50 *
// 44. An empty file is replaced without a copy. 6400 bytes would fit a weekly file but not a
// month, so the length is judged per kind of file.
TEST(DutyFiles, FilesOfUnknownLengthAreKeptAsideBeforeDefaults)
{
    const struct {
        std::string file;
        int length;
        int size;
        int keptAside;
    } cases[] = {
        {"Default.wrkName", 3199, 3200, 1},
        {"Default.wrk", 2201, 6400, 1},
        {"Default.wrk", 0, 6400, 0},
        {"Default.wrk03", 6400, 15600, 1},
    };
    for (const auto& c : cases) {
        Site s;
        s.python("open(p,'wb').write(b'\\x07'*" + std::to_string(c.length) + ")", c.file);
        s.store().InitDutyTables();
        EXPECT_EQ(bytes(s, c.file).size(), c.size) << c.file << " " << c.length;
        EXPECT_EQ(s.keptAside(c.file), c.keptAside) << c.file << " " << c.length;
    }
}

TEST(DutyFiles, SavesRoundTripAndLoadsCreateNothing)
{
    Site s;
    DutyStore st = s.store();
    QByteArray month(15600, '\0');
    // A marker byte: the failed load below must leave the caller's buffer as it was.
    month[5] = 9;
    EXPECT_FALSE(st.LoadMonthlyDuty(month, 4));
    EXPECT_EQ(month[5], 9);
    EXPECT_FALSE(std::filesystem::exists(s.dir / "Default.wrk04"));

    ASSERT_TRUE(st.SaveMonthlyDuty(month, 4));
    QByteArray back;
    ASSERT_TRUE(st.LoadMonthlyDuty(back, 4));
    EXPECT_EQ(back, month);

    DutyStore::Names n = DutyStore::defaultFileNames();
    n[3] = QString::fromUtf8("夜班 'x'");
    n[4] = QString(40, u'y');
    // A name slot is 64 bytes, and of these 40 characters 31 come back.
    ASSERT_TRUE(st.SaveDutyNames(n));
    DutyStore::Names got;
    ASSERT_TRUE(st.LoadDutyNames(got));
    EXPECT_EQ(got[3], n[3]);
    EXPECT_EQ(got[4], QString(31, u'y'));

    QByteArray w = DutyStore::defaultWeekly();
    // Changes one byte of duty 2, so that defaults returned in place of the saved data would fail
    // the comparison.
    w[128 * 2] = 1;
    ASSERT_TRUE(st.SaveWeeklyDuty(w));
    QByteArray wb;
    ASSERT_TRUE(st.LoadWeeklyDuty(wb));
    EXPECT_EQ(wb, w);
}
