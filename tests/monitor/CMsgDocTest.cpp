// The event and report document: its date and title, the daily attendance file (conversion
// and the day's computation), the similar-text marks, rounding and the month's salary.
#include "monitor/CMsgDoc.h"
#include "monitor/SalaryRows.h"

#include "tests/common/TestSupport.h"

#include "platform/Bytes.h"
#include "platform/Registry.h"
#include "res/Resources.h"

#include <QLocale>

#include <gtest/gtest.h>

#include <clocale>
#include <cstring>

using platform::Registry;

namespace {

struct Store {
    testsupport::TempDir dir;
    Store() { Registry::setInstancePath(dir / "registry.ini"); }
    ~Store() { Registry::setInstancePath(std::nullopt); }
};

std::string py(const std::string& code)
{
    const auto r = testsupport::run({testsupport::python(), "-c", code});
    EXPECT_EQ(0, r.exitCode) << r.err;
    return r.out;
}

// The English texts for titles and row labels, for the test's duration.
struct English {
    English()
    {
        EXPECT_TRUE(res::loadLanguageLibrary(
            QString::fromStdString((testsupport::binaryDir() / "bin/Language/English.so").string())));
    }
    ~English() { res::unloadLanguageLibrary(); }
};

CMsgDoc::Env env(const testsupport::TempDir& dir, MemoryUserDirectory* users, MemoryAttendanceTables* tables)
{
    CMsgDoc::Env e;
    e.dataFolder = QString::fromStdString(dir.path().string()) + "/";
    e.serverFolder = e.dataFolder;
    e.userCapacity = 6000;
    e.users = users;
    e.tables = tables;
    return e;
}

void putText(UserDirectory::Record& r, size_t off, const std::u16string& t)
{
    for (size_t i = 0; i < t.size(); ++i)
        rec::putLe16(r.data(), off + i * 2, t[i]);
}

// Monday (entry 1, Sunday is entry 0): 08:00-17:00, break 12:00-13:00, overtime 18:00,
// fifteen minutes' grace.
void mondayDuty(MemoryAttendanceTables& tables)
{
    AttendanceTables::WeeklyDuty week{};
    for (auto [off, v] : {std::pair{8, 480}, {10, 1020}, {12, 720}, {14, 780}, {58, 1080}, {70, 15}})
        rec::putLe16(week.data(), size_t(off), uint16_t(v));
    tables.weekly[0] = week;
}

}  // namespace

TEST(CMsgDoc, OpeningTakesTheDateFromTheFileName)
{
    Store store;
    English english;
    MemoryUserDirectory users;
    CMsgDoc doc(env(store.dir, &users, nullptr), 0);
    ASSERT_TRUE(doc.OnOpenDocument(QString::fromStdString((store.dir / "20240105.msg").string())));
    EXPECT_EQ(2024, doc.year);
    EXPECT_EQ(6, doc.weekday);  // a Friday
    Registry saved(store.dir / "registry.ini");
    EXPECT_EQ(2024u, saved.getInt("Settings", "YearStr").value_or(0));
    EXPECT_EQ(1u, saved.getInt("Settings", "MonthStr").value_or(0));
    EXPECT_EQ(5u, saved.getInt("Settings", "DayStr").value_or(0));
    EXPECT_EQ("TRANSACTION RECORDS2024/01/05", doc.title().toStdString());

    // A name without a date fails the open and writes nothing.
    Store other;
    CMsgDoc bad(env(other.dir, &users, nullptr), 0);
    EXPECT_FALSE(bad.OnOpenDocument(QString::fromStdString((other.dir / "2024x105.msg").string())));
    EXPECT_FALSE(Registry(other.dir / "registry.ini").contains("Settings", "YearStr"));
}

TEST(CMsgDoc, OldDailyFileConvertedToTheCapacity)
{
    Store store;
    const auto path = store.dir / "20260302.dut";
    // 5,000 old records of 28 bytes; user 1 with known fields.
    py("import struct\n"
       "b = bytearray(140000)\n"
       "struct.pack_into('<hhhh5hBBh', b, 28, 11, 22, 33, 480, 500, 600, 700, 800, 1020, 3, 1, 420)\n"
       "open(r'" + path.string() + "', 'wb').write(b)\n");
    MemoryUserDirectory users;
    CMsgDoc doc(env(store.dir, &users, nullptr), 1);
    ASSERT_TRUE(doc.ConvertDailyFile(QString::fromStdString(path.string())));
    EXPECT_EQ("ok", py("import struct, os\n"
                       "b = open(r'" + path.string() + "', 'rb').read()\n"
                       "assert len(b) == 6000 * 48, len(b)\n"
                       "r = b[48:96]\n"
                       "assert r[0:12] == bytes(12) and struct.unpack_from('<HH', r, 12) == (0xFFFF, 0xFFFF)\n"
                       "assert struct.unpack_from('<hhhBBhh', r, 18) == (11, 22, 33, 3, 1, 420, 480)\n"
                       "assert struct.unpack_from('<5h', r, 34) == (500, 600, 700, 800, 1020)\n"
                       "assert b[5999*48+12:5999*48+16] == b'\\xff' * 4\n"
                       "print('ok', end='')\n"));
}

TEST(CMsgDoc, DayComputation)
{
    Store store;
    MemoryUserDirectory users;
    MemoryAttendanceTables tables;
    mondayDuty(tables);
    struct Case {
        int in, out, base;
        int worked, late, shortMin, overtime, status1;
    } cases[] = {
        {490, 1030, 30, 480, 0, 0, 0, 0},
        {510, 1020, 30, 450, 15, 15, 0, 1},
        {470, 1140, 30, 480, 0, 0, 60, 3},
        {470, 1140, 45, 480, 0, 0, 45, 3},
        {470, 1140, 0, 480, 0, 0, 60, 3},
    };
    for (const auto& c : cases) {
        Registry::instance().setInt("Settings", "OvertimeBase", uint32_t(c.base));
        CMsgDoc doc(env(store.dir, &users, &tables), 1);
        doc.year = 2026, doc.month = 3, doc.day = 2, doc.weekday = 2;
        doc.current = DutyRecord::fresh();
        doc.current.setWord(DutyRecord::kFirstPunch, int16_t(c.in));
        doc.current.setWord(DutyRecord::kLastPunch, int16_t(c.out));
        doc.ComputeDay(0, 0);
        const DutyRecord& r = doc.current;
        EXPECT_EQ(c.worked, r.word(DutyRecord::kWorked)) << c.in << "-" << c.out;
        EXPECT_EQ(c.late, r.word(DutyRecord::kLate)) << c.in << "-" << c.out;
        EXPECT_EQ(c.shortMin, r.word(DutyRecord::kShort)) << c.in << "-" << c.out;
        EXPECT_EQ(c.overtime, r.word(DutyRecord::kOvertime)) << c.in << "-" << c.out << " base " << c.base;
        EXPECT_EQ(c.status1, r.status1()) << c.in << "-" << c.out;
        EXPECT_TRUE(r.finished());
    }
}

// The overtime deduction tiers: the second tier when the overtime reaches its threshold, else
// the first; a threshold of 0 deducts from any overtime, as written. Not as written: a tier left
// unset (threshold and deduction 0, the defaults) is no tier, so an unset second tier does not
// stop the first from deducting; and a deduction takes at most the overtime there is (read
// literally, the first would leave 60 minutes, the second store negative overtime).
TEST(CMsgDoc, DayComputationOvertimeTiersDeductFromZeroMinutes_UnsetTierAndNegativeOvertimeNotAsWritten)
{
    Store store;
    MemoryUserDirectory users;
    MemoryAttendanceTables tables;
    mondayDuty(tables);
    Registry::instance().setInt("Settings", "OvertimeBase", 30);
    struct Case {
        int from1, sub1, from2, sub2;
        int overtime;  // of 60 minutes (18:00 to 19:00)
    } cases[] = {
        {0, 0, 0, 0, 60},      // no tier
        {0, 10, 120, 20, 50},  // the first tier from 0 minutes
        {30, 10, 0, 0, 50},    // the first tier alone
        {0, 10, 0, 0, 50},     // from 0, the second tier unset
        {0, 10, 60, 25, 35},   // the second tier at its threshold
        {0, 10, 0, 5, 55},     // the second tier from 0 minutes
        {0, 90, 0, 0, 0},      // more than the overtime
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.from1) + "/" + std::to_string(c.sub1) + " " + std::to_string(c.from2) + "/" +
                     std::to_string(c.sub2));
        Registry::instance().setInt("Settings", "OverTimeSec1", uint32_t(c.from1));
        Registry::instance().setInt("Settings", "OverTimeSec1Sub", uint32_t(c.sub1));
        Registry::instance().setInt("Settings", "OverTimeSec2", uint32_t(c.from2));
        Registry::instance().setInt("Settings", "OverTimeSec2Sub", uint32_t(c.sub2));
        CMsgDoc doc(env(store.dir, &users, &tables), 1);
        doc.year = 2026, doc.month = 3, doc.day = 2, doc.weekday = 2;
        doc.current = DutyRecord::fresh();
        doc.current.setWord(DutyRecord::kFirstPunch, 470);
        doc.current.setWord(DutyRecord::kLastPunch, 1140);
        doc.ComputeDay(0, 0);
        EXPECT_EQ(c.overtime, doc.current.word(DutyRecord::kOvertime));
        EXPECT_EQ(3, doc.current.status1());
    }
}

// Statuses entered by hand on a day without punches stay as entered (only a day with a punch
// turns "absent" into kind 12), and a day off has no late arrival, whatever was stored before.
TEST(CMsgDoc, DayComputationOfEnteredStatusesAndDaysOff)
{
    Store store;
    MemoryUserDirectory users;
    MemoryAttendanceTables tables;
    mondayDuty(tables);
    struct Case {
        const char* what;
        bool holiday;
        int in, out, storedLate;
        uint8_t flags, status1, status2;
        float hours1, hours2;
        // Expected:
        int late;
        uint8_t wantStatus1, wantStatus2, wantFlags;
    } cases[] = {
        {"absent and leave 5 entered, no punch", false, 0, 0, 0, 0xA1, 9, 5, 4.0f, 4.0f, 0, 9, 5, 0xA1},
        {"leave 5 and absent entered, no punch", false, 0, 0, 0, 0x80, 5, 9, 4.0f, 4.0f, 0, 5, 9, 0x80},
        {"absent and leave 5 entered, punched", false, 490, 1030, 0, 0x80, 9, 5, 4.0f, 4.0f, 0, 12, 5, 0x81},
        {"absent and leave 5 entered, one punch", false, 490, 0, 0, 0x80, 9, 5, 4.0f, 4.0f, 0, 12, 5, 0x80},
        {"late first punch on a duty holiday", true, 510, 1020, 15, 0x00, 0, 0, 0.0f, 0.0f, 0, 3, 0, 0x01},
        {"late first punch on a working day", false, 510, 1020, 0, 0x00, 0, 0, 0.0f, 0.0f, 15, 1, 2, 0x01},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CMsgDoc doc(env(store.dir, &users, &tables), 1);
        doc.year = 2026, doc.month = 3, doc.day = 2, doc.weekday = 2;
        doc.dutyHoliday = c.holiday;
        DutyRecord r = DutyRecord::fresh();
        r.setFlags(c.flags);
        r.setStatus1(c.status1);
        r.setStatus2(c.status2);
        r.setHours1(c.hours1);
        r.setHours2(c.hours2);
        r.setWord(DutyRecord::kFirstPunch, int16_t(c.in));
        r.setWord(DutyRecord::kLastPunch, int16_t(c.out));
        r.setWord(DutyRecord::kLate, int16_t(c.storedLate));
        doc.current = r;
        doc.ComputeDay(0, 0);
        EXPECT_EQ(c.late, doc.current.word(DutyRecord::kLate));
        EXPECT_EQ(c.wantStatus1, doc.current.status1());
        EXPECT_EQ(c.wantStatus2, doc.current.status2());
        EXPECT_EQ(c.wantFlags, doc.current.flags());
    }
}

// Every slot of the user capacity is computed, whether a user holds it or not: a slot without
// a user is a day without punches on duty group 0 (the reports skip unnamed users when asked).
TEST(CMsgDoc, OpeningTheDayComputesEveryUserSlot)
{
    Store store;
    MemoryUserDirectory users;
    MemoryAttendanceTables tables;
    AttendanceTables::WeeklyDuty week{};
    for (int d = 0; d < 7; ++d) {  // 08:00-17:00 every day
        rec::putLe16(week.data(), size_t(d * 8), 480);
        rec::putLe16(week.data(), size_t(d * 8 + 2), 1020);
    }
    tables.weekly[0] = week;
    UserDirectory::Record named{}, carded{}, blank{};
    putText(named, 56, u"Bram");
    rec::putLe16(carded.data(), 2, 1234);
    rec::putLe16(carded.data(), 12, 0xFFFF);
    rec::putLe16(blank.data(), 2, 0xFFFF);
    rec::putLe16(blank.data(), 12, 0xFFFF);
    users.users[1] = named;
    users.users[2] = carded;
    users.users[3] = blank;  // user 4 has no record at all
    // The day file as a fresh one is stored: every slot marked "absent" (kind 9) and not final.
    const std::string path = (store.dir / "20260302.dut").string();
    py("import struct\nb = bytearray(6000 * 48)\nfor i in range(6000):\n"
       "    struct.pack_into('<HH', b, i * 48 + 12, 0xFFFF, 0xFFFF)\n    b[i * 48 + 24] = 9; b[i * 48 + 25] = 0x80\n"
       "open(r'" + path + "', 'wb').write(b)\n");
    for (bool recompute : {false, true}) {
        CMsgDoc doc(env(store.dir, &users, &tables), 1);
        ASSERT_TRUE(doc.OpenDailyFile(QString::fromStdString(path), recompute));
        // Status, flags and the status hours of slots 0 to 5, and of the last slot.
        const std::string bytes = py("import struct, sys\nb = open(r'" + path + "', 'rb').read()\n"
                                     "sys.stdout.write(' '.join('%d/%02x/%g' % (b[i * 48 + 24], b[i * 48 + 25], "
                                     "struct.unpack_from('<f', b, i * 48)[0]) for i in list(range(6)) + [5999]))");
        EXPECT_EQ("9/01/9 9/01/9 9/01/9 9/01/9 9/01/9 9/01/9 9/01/9", bytes) << "recompute " << recompute;
    }
}

TEST(CMsgDoc, SimilarMarksOnlyNumbersCompareWithNumbers)
{
    Store store;
    MemoryUserDirectory users;
    UserDirectory::Record a{}, b{}, c{};
    putText(a, 56, u"Big John");
    rec::putLe16(b.data(), 2, 12);
    putText(c, 16, u"E12");
    users.users = {{1, a}, {2, b}, {3, c}, {4, UserDirectory::Record{}}};
    struct Case {
        const char* text;
        std::array<uint16_t, 5> marks;
    } cases[] = {
        {"john", {0, 0x0002, 0, 0, 0}},
        {"12", {0, 0, 0x0001, 0x0008, 0}},
        {"", {0, 0, 0, 0, 0}},
    };
    for (const auto& k : cases) {
        Registry::instance().setInt("Settings", "SimilarCheck", 1);
        Registry::instance().setString("Settings", "SimilarString", k.text);
        CMsgDoc doc(env(store.dir, &users, nullptr), 3);
        doc.LoadQuerySettings();
        doc.LoadTables();
        for (size_t i = 0; i < k.marks.size(); ++i)
            EXPECT_EQ(k.marks[i], doc.marks[i]) << k.text << " user " << i;
    }
}

TEST(CMsgDoc, RoundHoursIgnoresTheLocale)
{
    Store store;
    std::setlocale(LC_ALL, "de_DE.UTF-8");
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    CMsgDoc doc(env(store.dir, nullptr, nullptr), 2);
    struct Case {
        int decimals;
        float in, out;
    } cases[] = {{0, 7.6f, 8.0f}, {1, 7.64f, 7.6f}, {2, 7.646f, 7.65f}, {3, 7.646f, 7.646f}};
    for (const auto& c : cases) {
        doc.env.leave.decimals = c.decimals;
        EXPECT_FLOAT_EQ(c.out, doc.RoundHours(c.in)) << c.decimals;
    }
    QLocale::setDefault(QLocale::c());
    std::setlocale(LC_ALL, "C");
}

TEST(CMsgDoc, MonthSalaryStoredForTheInsuranceReport)
{
    Store store;
    English english;
    MemoryAttendanceTables tables;
    tables.parameters = {0.6f, 0.0491f, 0.3f, 0.7f, 0.095f, 0.2f, 1.0f, 0.0036f, 0.0f, 0.0f, 3.0f};
    tables.grades[0] = 15840.0f;
    AttendanceTables::SalaryRecord s{};
    const float one = 1.0f;
    uint32_t u;
    std::memcpy(&u, &one, 4);
    rec::putLe32(s.data(), 100, u);  // one insured family member
    tables.salaries[7] = s;
    CMsgDoc doc(env(store.dir, nullptr, &tables), 2);
    std::vector<QStringList> rows;
    const SalaryResult r = BuildSalaryRows(doc, 7, 2026, 3, 20, rows);
    EXPECT_TRUE(r.stored);
    const auto file = store.dir / "202603.salary";
    EXPECT_EQ("3200000 466 793 301 1053 0 57 0 0",
              py("import struct\n"
                 "b = open(r'" + file.string() + "', 'rb').read()\n"
                 "v = struct.unpack_from('<16f', b, 7 * 64)\n"
                 "print(len(b), *[round(x) for x in v[6:12]], round(v[2]), sum(b[:7*64]), end='')\n"));
    ASSERT_GE(rows.size(), 2u);
    EXPECT_EQ("Hours", rows[0][0].toStdString());
    EXPECT_EQ("Times", rows[1][0].toStdString());
    EXPECT_EQ("Salary", rows.back()[0].toStdString());
    EXPECT_EQ("-767.00", rows.back()[4].trimmed().toStdString());

    // Over the late count but within the minutes allowed: the minutes under the allowance
    // give a deduction below 0.
    rec::putLe16(tables.salaries[7].data(), 396, 30);
    std::memcpy(&u, &one, 4);
    rec::putLe32(tables.salaries[7].data(), 20, u);
    doc.totals.lateMinutes = 10;
    doc.totals.lateCount = 5;
    rows.clear();
    EXPECT_EQ(-20.0f, BuildSalaryRows(doc, 7, 2026, 3, 20, rows).record[2]);
    doc.totals.lateMinutes = 40;
    EXPECT_EQ(10.0f, BuildSalaryRows(doc, 7, 2026, 3, 20, rows).record[2]);

    // A grade beyond the fifty has no insured value.
    tables.grades[60] = 99999.0f;
    tables.salaries[7][398] = 60;
    EXPECT_EQ(0.0f, BuildSalaryRows(doc, 7, 2026, 3, 20, rows).record[13]);

    // A file of another length is kept aside before it is reset.
    testsupport::writeFile(store.dir / "202604.salary", std::string(100, 'x'));
    EXPECT_TRUE(BuildSalaryRows(doc, 7, 2026, 4, 20, rows).stored);
    int aside = 0;
    for (const auto& e : std::filesystem::directory_iterator(store.dir.path()))
        if (e.path().filename().string().rfind("202604.salary.", 0) == 0 && std::filesystem::file_size(e.path()) == 100)
            ++aside;
    EXPECT_EQ(1, aside);
    EXPECT_EQ(3200000u, std::filesystem::file_size(store.dir / "202604.salary"));
}
