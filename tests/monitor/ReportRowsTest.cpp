// The report rows of the duty, month, summary, search and insurance modes: their texts,
// filters and the month's totals.
#include "monitor/CMsgDoc.h"
#include "monitor/ReportRows.h"

#include "core/ServiceTable.h"

#include "tests/common/TestSupport.h"

#include "platform/Bytes.h"
#include "platform/Registry.h"
#include "res/Resources.h"

#include <gtest/gtest.h>

using platform::Registry;

namespace {

// Gives each test its own registry file, English texts and in-memory tables. The documents made by
// doc() hold pointers to the members here, so the fixture has to be declared before them and
// outlive them.
struct Fixture {
    testsupport::TempDir dir;
    MemoryUserDirectory users;
    MemoryDepartmentDirectory departments;
    MemoryAttendanceTables tables;
    Fixture()
    {
        Registry::setInstancePath(dir / "registry.ini");
        EXPECT_TRUE(res::loadLanguageLibrary(
            QString::fromStdString((testsupport::binaryDir() / "bin/Language/English.so").string())));
    }
    // The body runs before the members are destroyed, so the registry lets go of its path while
    // the temporary folder still exists. Both settings are process-wide, and without the reset the
    // next test would start with them.
    ~Fixture()
    {
        res::unloadLanguageLibrary();
        Registry::setInstancePath(std::nullopt);
    }
    // The tests pass mode 1 for duty, 2 for month, 3 for summary, 5 for search and 7 for insurance
    // rows. A dutyType of 1 switches the duty rows to the monthly layout of columns 13 to 18.
    CMsgDoc doc(int mode, int dutyType = 0)
    {
        CMsgDoc::Env e;
        e.dataFolder = QString::fromStdString(dir.path().string()) + "/";
        e.serverFolder = e.dataFolder;
        e.userCapacity = 1000;
        e.dutyType = dutyType;
        e.users = &users;
        e.departments = &departments;
        e.tables = &tables;
        return CMsgDoc(e, mode);
    }
    // Builds a raw user record: the name as little-endian UTF-16 from byte 56, closed by the zeros
    // already there. The length is not checked, and past 36 characters a name would run into the
    // department byte at 129.
    void user(int a, const std::u16string& name, int dep1 = 0)
    {
        UserDirectory::Record r{};
        for (size_t i = 0; i < name.size(); ++i)
            rec::putLe16(r.data(), 56 + i * 2, name[i]);
        // The department number has ten bits: the low eight go here and the upper two into the top
        // bits of byte 131. For example, 300 is 0x12C, so byte 129 gets 0x2C and byte 131 gets
        // 0x40.
        r[129] = uint8_t(dep1 & 0xFF);
        r[131] = uint8_t(((dep1 >> 8) & 3) << 6);
        r[5] = 0x40;  // access mode "card"
        users.users[a] = r;
    }
};

// Makes a duty record from pairs of byte offset and value, plus two entries of leave kind and
// hours. Offsets without a named constant are given as plain numbers, such as 30 or 40. Values are
// cut to 16 bits, so minutes have to stay within -32768 to 32767.
DutyRecord duty(std::initializer_list<std::pair<size_t, int>> words, uint8_t kind1 = 0, float h1 = 0,
                uint8_t kind2 = 0, float h2 = 0)
{
    DutyRecord r;
    for (auto [off, v] : words)
        r.setWord(off, int16_t(v));
    r.setStatus1(kind1);
    r.setHours1(h1);
    r.setStatus2(kind2);
    r.setHours2(h2);
    return r;
}

}  // namespace

TEST(ReportRows, TextForms)
{
    using namespace reportrows;
    // Zero gives an empty text, not "00:00". Negative minutes keep their sign in both parts,
    // because C++ division truncates toward zero: -75 is -1 hour and -15 minutes, and -30 is 0
    // hours and -30 minutes.
    const struct {
        int minutes;
        const char* text;
    } times[] = {{75, "01:15"}, {0, ""}, {-30, "00:-30"}, {-75, "-1:-15"}, {600, "10:00"}};
    for (const auto& c : times)
        EXPECT_EQ(c.text, minutesText(int16_t(c.minutes)).toStdString()) << c.minutes;

    // Summary totals in whole minutes: each case once went wrong through a float remainder.
    const struct {
        float total;
        int count;
        // The format takes hours, minutes and the count, in that order. A total of 612.5 drops to
        // 612, which is 10 and 12, and 59.9 stays at 0:59 instead of rounding up to an hour.
        const char* format;
        const char* text;
    } sums[] = {{612.5f, 12, "%4d:%02d*%03d", "  10:12*012"},
                {59.9f, 1, "%2d:%02d*%02d", " 0:59*01"},
                {61.0f, 3, "%2d:%02d*%02d", " 1:01*03"},
                {7.0f, 2, "%3d:%02d*%02d", "  0:07*02"},
                {1439.0f, 30, "%4d:%02d*%03d", "  23:59*030"}};
    for (const auto& c : sums)
        EXPECT_EQ(c.text, summaryText(c.format, c.total, c.count).toStdString()) << c.total;
    // Exhaustively: every whole and half total shows the minutes of its truncation.
    for (int t = 0; t < 3000; ++t)
        for (float f : {float(t), float(t) + 0.5f})
            ASSERT_EQ(QString::asprintf("%2d:%02d*%02d", t / 60, t % 60, 1), summaryText("%2d:%02d*%02d", f, 1));

    // 0x20 and 0x80 have an icon each and a third one when both are set. With 0x02 added to either
    // of them the result is 5, and 0x01 alone leaves the icon at 0.
    const struct {
        uint8_t flags;
        int icon;
    } icons[] = {{0x00, 0}, {0x20, 1}, {0x80, 3}, {0xA0, 4}, {0x82, 5}, {0x22, 5}, {0x01, 0}};
    for (const auto& c : icons)
        EXPECT_EQ(c.icon, dutyRowIcon(c.flags)) << int(c.flags);

    // Spans: half a second added, then whole minutes, whichever record came first.
    const struct {
        // Differences are in days, so minutes are divided by 1440. 90 minutes less 0.6 seconds is
        // 89:59.4, and the added half second makes 89:59.9, still 89 whole minutes. With 0.4
        // seconds less, the same step reaches 90:00.1 and so 001:30.
        double days;
        const char* text;
    } spans[] = {{90.0 / 1440, "001:30"},        {-90.0 / 1440, "001:30"},     {(90.0 - 0.6 / 60) / 1440, "001:29"},
                 {(90.0 - 0.4 / 60) / 1440, "001:30"}, {1.5, "036:00"}, {0.0, "000:00"}};
    for (const auto& c : spans)
        EXPECT_EQ(c.text, spanText(c.days).toStdString()) << c.days;
}

TEST(ReportRows, DutyRowsAndTheirFilters)
{
    Fixture f;
    f.user(7, u"Ann");
    f.tables.leaveNames[3] = QStringLiteral("Overtime");
    f.tables.leaveNames[5] = QStringLiteral("Sick");
    ReportRows rows;
    CMsgDoc doc = f.doc(1);
    std::vector<QStringList> out;

    doc.current = duty({{DutyRecord::kLate, 75}, {DutyRecord::kShort, 0}, {DutyRecord::kOvertime, -30},
                        {DutyRecord::kFirstPunch, 480}, {DutyRecord::kLastPunch, 1020}, {DutyRecord::kWorked, 465},
                        {30, 481}, {40, 1019}},
                       5, 1.5f, 31, 2.0f);
    rows.BuildDutyRow(doc, 7, out);
    ASSERT_EQ(1u, out.size());
    // Cells are compared by position: 3 to 5 are late, short and overtime, 6 to 9 the two leave
    // entries as name and hours, 10 to 12 first punch, last punch and time worked. The word at
    // offset 30 lands in column 13 and the one at 40 in column 18.
    const QStringList expected = {"0007", "Ann", "", "01:15", "", "00:-30", "Sick", "  1.50", "", "  2.00",
                                  "08:00", "17:00", "07:45", "08:01", "", "", "", "", "16:59"};
    EXPECT_EQ(expected, out[0]);  // kind 31 has no name

    // Without an off-duty time the off and duty cells stay empty.
    out.clear();
    // The time worked is set to 30 on purpose: column 12 would read 00:30 if its text depended on
    // that value alone. It is the absent last punch that empties both cells.
    doc.current = duty({{DutyRecord::kFirstPunch, 480}, {DutyRecord::kWorked, 30}});
    rows.BuildDutyRow(doc, 7, out);
    EXPECT_EQ("", out.at(0)[11].toStdString());
    EXPECT_EQ("", out.at(0)[12].toStdString());

    // Monthly duty type: overtime on and off in 13-14, break and return, the two punches.
    CMsgDoc monthly = f.doc(1, 1);
    // The columns do not follow the order of the offsets here: 44 and 46 fill 13 and 14, 38 and 40
    // fill 15 and 16, and 34 and 36 fill 17 and 18. In the other duty type offset 40 belonged to
    // column 18.
    monthly.current = duty({{44, 1080}, {46, 1200}, {38, 720}, {40, 780}, {34, 600}, {36, 900}});
    out.clear();
    rows.BuildDutyRow(monthly, 7, out);
    EXPECT_EQ((QStringList{"18:00", "20:00", "12:00", "13:00", "10:00", "15:00"}), out.at(0).mid(13));

    // The exception filters: a row only when one of the switched-on conditions holds.
    doc.query.DelayOnly = 1;
    doc.query.EarlyOnly = 1;
    // The two filters are joined by "or": 5 minutes early is enough with no lateness, and the
    // reverse. A leave kind, here 3 or 9, does not bring a row in by itself while these are the
    // filters switched on.
    const struct {
        int late, early;
        uint8_t kind;
        bool shown;
    } cases[] = {{0, 5, 0, true}, {0, 0, 3, false}, {3, 0, 0, true}, {0, 0, 9, false}};
    for (const auto& c : cases) {
        out.clear();
        doc.current = duty({{DutyRecord::kLate, c.late}, {DutyRecord::kShort, c.early}}, c.kind);
        rows.BuildDutyRow(doc, 7, out);
        EXPECT_EQ(c.shown, !out.empty()) << c.late << " " << c.early << " " << int(c.kind);
    }
    // Kind 9 was left out a moment ago with the same zero minutes; this added filter is what lets
    // it through.
    doc.query.NeglOnly = 1;
    out.clear();
    doc.current = duty({}, 9);
    rows.BuildDutyRow(doc, 7, out);
    EXPECT_EQ(1u, out.size());

    // User filters: an empty name, a department, the similar-text marks.
    CMsgDoc filtered = f.doc(1);
    // This document is new, so the late, early and neglect filters set above do not affect the
    // user filters tested here.
    filtered.current = duty({{DutyRecord::kLate, 1}});
    filtered.query.NullCard = 1;
    out.clear();
    rows.BuildDutyRow(filtered, 8, out);  // no such user: no name
    rows.BuildDutyRow(filtered, 7, out);
    EXPECT_EQ(1u, out.size());
    filtered.query.Department = 1;
    // User 7 has department 0 and drops out. 300 does not fit in one byte, so user 9 matches only
    // if the upper two bits of the number are read from the record as well.
    filtered.query.DepSel = 300;
    f.user(9, u"Bo", 300);
    out.clear();
    rows.BuildDutyRow(filtered, 7, out);
    rows.BuildDutyRow(filtered, 9, out);
    ASSERT_EQ(1u, out.size());
    EXPECT_EQ("0009", out[0][0].toStdString());
    filtered.query.SimilarCheck = 1;
    // User 9 has just passed the name and department filters, so the mark of 0 is what removes the
    // row now.
    filtered.marks[9] = 0;
    out.clear();
    rows.BuildDutyRow(filtered, 9, out);
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(1, filtered.query.SimilarCheck);  // the filter stays on for later users
}

TEST(ReportRows, MonthRowsCountTheirDays)
{
    Fixture f;
    f.user(4, u"Cy");
    f.tables.leaveNames[5] = QStringLiteral("Sick");
    f.tables.leaveNames[6] = QStringLiteral("Annual");
    AttendanceTables::SalaryRecord salary{};
    rec::putLe32(salary.data(), 392, 60);  // first overtime section: an hour
    f.tables.salaries[4] = salary;
    // Holidays are pairs of month and day without a year: March 6 is a duty holiday and March 7 a
    // special one.
    f.tables.days.duty = {{3, 6}};
    f.tables.days.special = {{3, 7}};
    ReportRows rows;
    CMsgDoc doc = f.doc(2);
    // BuildMonthlyUserRow is given a date but no user number; the user is the document's
    // CardStart, whose name and salary record were stored under 4 above.
    doc.query.CardStart = 4;
    // A set bit asks for a column for the leave kind of that number. Bits 5 and 6 add columns 15
    // and 16 after the fifteen fixed ones; bit 2 adds none, as the count of 17 cells below
    // confirms.
    doc.query.dwSumRep = (1u << 5) | (1u << 6) | (1u << 2);
    doc.holidays = f.tables.days;
    std::vector<QStringList> out;

    // 2024-03-04 is a Monday: 90 minutes' overtime split at the hour.
    doc.current = duty({{DutyRecord::kLate, 10}, {DutyRecord::kOvertime, 90}, {DutyRecord::kWorked, 480},
                        {DutyRecord::kFirstPunch, 490}, {DutyRecord::kLastPunch, 1110}},
                       6, 2.0f, 6, 1.5f);
    rows.BuildMonthlyUserRow(doc, 2024, 3, 4, out);
    ASSERT_EQ(1u, out.size());
    EXPECT_EQ("03/04 (MON)", out[0][0].toStdString());
    EXPECT_EQ((QStringList{"00:10", "", "01:30", "08:00", "Annual", "Annual", "08:10", "18:30"}), out[0].mid(1, 8));
    // Kinds 5 and 6 have columns 15 and 16; both entries of kind 6 show their sum.
    ASSERT_EQ(17, out[0].size());
    EXPECT_EQ("", out[0][15].toStdString());
    // 2.0 hours from the first entry and 1.5 from the second, both of kind 6, make 3.50 in one
    // cell.
    EXPECT_EQ("  3.50", out[0][16].toStdString());
    // The first section takes overtime up to the 60 minutes in the salary record and the second
    // takes the rest, so 90 becomes 60 and 30.
    EXPECT_EQ(60, doc.totals.overtimeMinutes[0]);
    EXPECT_EQ(30, doc.totals.overtimeMinutes[1]);
    EXPECT_FALSE(doc.totals.fullAttendance);

    // A duty holiday gets its mark; a special holiday and a Saturday count in their own totals.
    out.clear();
    // This one record of 45 minutes serves the next four days. The totals live in the document and
    // keep growing from call to call; clearing the rows does not reset them.
    doc.current = duty({{DutyRecord::kOvertime, 45}});
    rows.BuildMonthlyUserRow(doc, 2024, 3, 6, out);
    EXPECT_EQ("03/06 (WED *)", out.at(0)[0].toStdString());
    rows.BuildMonthlyUserRow(doc, 2024, 3, 7, out);
    rows.BuildMonthlyUserRow(doc, 2024, 3, 9, out);
    rows.BuildMonthlyUserRow(doc, 2024, 2, 31, out);  // invalid: clamped to the 29th, a Thursday
    EXPECT_EQ("02/31 (Address)", out.back()[0].toStdString());
    // Monday gave 60, and the duty holiday and the clamped day 45 each, so a duty holiday still
    // counts as a working day. 45 stays under the hour, which is why the second section remains at
    // 30.
    EXPECT_EQ(60 + 45 + 45, doc.totals.overtimeMinutes[0]);
    EXPECT_EQ(30, doc.totals.overtimeMinutes[1]);
    EXPECT_EQ(45, doc.totals.overtimeMinutes[2]);
    EXPECT_EQ(45, doc.totals.overtimeMinutes[3]);
    // Five days had overtime. Monday counts once although its minutes were split over two
    // sections.
    EXPECT_EQ(5, doc.totals.overtimeCount);

    // Leave kinds past the 30 add to nothing.
    const MonthTotals before = doc.totals;
    out.clear();
    // 255 is the largest kind a byte can hold. Eight hours on each entry would change the leave
    // totals if either kind were used as an index into them.
    doc.current = duty({}, 40, 8.0f, 255, 8.0f);
    rows.BuildMonthlyUserRow(doc, 2024, 3, 11, out);
    EXPECT_EQ(before.leaveHours, doc.totals.leaveHours);
    EXPECT_EQ("", out.at(0)[5].toStdString());
}

TEST(ReportRows, SummaryAndInsuranceRows)
{
    Fixture f;
    f.user(2, u"Di", 12);
    f.user(3, u"Ed", 700);  // past the 500 names
    f.departments.names[{1, 12}] = QStringLiteral("Sales");
    ReportRows rows;
    CMsgDoc doc = f.doc(3);
    // Indexes 1 to 3 are shown although their bits are off, index 4 has its bit on, and bit 28
    // adds no cell, so the row ends at nine cells.
    doc.query.dwSumRep = (1u << 4) | (1u << 28) | 1u;
    std::array<float, 30> sums{};
    std::array<int, 30> counts{};
    // The first four sums are minutes and are shown as hours and minutes, while index 4 is shown
    // as hours with two decimals: 75 becomes 1:15, but 2.5 becomes 2.50. The number after the star
    // is the count.
    sums[0] = 612.5f, counts[0] = 12;
    sums[1] = 75.0f, counts[1] = 3;
    sums[3] = 30.0f, counts[3] = 1;
    sums[4] = 2.5f, counts[4] = 1;
    std::vector<QStringList> out;
    rows.BuildSummaryRow(doc, 2, sums, counts, out);
    rows.BuildSummaryRow(doc, 3, sums, counts, out);
    ASSERT_EQ(2u, out.size());
    EXPECT_EQ((QStringList{"0002", "Di", "", "Sales", "  10:12*012", " 1:15*03", " 0:00*00", "  0:30*01", "  2.50*01"}),
              out[0]);
    // A department number without a name leaves the cell empty but does not suppress the row.
    EXPECT_EQ("", out[1][3].toStdString());

    CMsgDoc ins = f.doc(7);
    out.clear();
    std::array<float, 16> month{};
    // Two cells of the month row are sums: 500 and 20 from indexes 8 and 10 give 520.00, and 1700
    // and 80 from 9 and 11 give 1780.00. The other amounts are shown as stored, so 25200 comes
    // from index 15 and is not added up here.
    month[13] = 24000, month[6] = 372, month[7] = 1200, month[15] = 25200, month[8] = 500, month[10] = 20,
    month[9] = 1700, month[11] = 80;
    // The third argument picks the kind of row: 0 names the person and needs no figures, 1 shows
    // the month's figures, and 2 gives a row that starts with "..." and leaves column 6 empty.
    EXPECT_TRUE(rows.BuildInsuranceRow(ins, 2, 0, 0, 2024, 1, {}, out));
    EXPECT_TRUE(rows.BuildInsuranceRow(ins, 2, 1, 1.0f, 2024, 1, month, out));
    EXPECT_TRUE(rows.BuildInsuranceRow(ins, 2, 2, 0, 2024, 1, month, out));
    ASSERT_EQ(3u, out.size());
    EXPECT_EQ("0002", out[0][0].toStdString());
    EXPECT_EQ("Di", out[0][3].toStdString());
    EXPECT_EQ("Sales", out[0][5].toStdString());
    EXPECT_EQ((QStringList{"", "2024/01", "", "", "", "", "24000.00", "372.00", " 1.0", "1200.00", "25200.00", "520.00",
                           "1780.00"}),
              out[1]);
    EXPECT_EQ("...", out[2][0].toStdString());
    EXPECT_EQ("372.00", out[2][7].toStdString());
    EXPECT_EQ("", out[2][6].toStdString());
    ins.query.NullCard = 1;
    // User 5 was not added and has no name, so the filter for empty names applies and the call
    // reports that with false.
    EXPECT_FALSE(rows.BuildInsuranceRow(ins, 5, 0, 0, 2024, 1, {}, out));
}

TEST(ReportRows, SearchPairsARefusalWithTheNextAccess)
{
    Fixture f;
    f.user(5, u"Flo");
    MemoryDoorDirectory doors;
    doors.doors[{1, 4}] = QStringLiteral("Gate");
    doors.doors[{1, 3}] = QStringLiteral("Node three");  // the node's number names no door
    ServiceTable services;
    // The table is given the address of doors, and rows the address of services, so both are
    // declared before rows and are destroyed after it.
    services.provide<DoorDirectory>(&doors);
    ReportRows rows(&services);
    CMsgDoc doc = f.doc(5);
    doc.query.SearchGroupErr = 1;
    // Builds a 100-byte event record with the time at bytes 3 to 5, seconds first, and the user
    // number high byte first at 11 and 12. It carries no date here; BuildSearchRow gets the date
    // as arguments.
    auto record = [](uint8_t code, int user, int h, int m, int s) {
        std::array<uint8_t, 100> r{};
        r[1] = code;
        r[3] = uint8_t(s), r[4] = uint8_t(m), r[5] = uint8_t(h);
        r[11] = uint8_t(user >> 8), r[12] = uint8_t(user);
        r[92] = 1, r[2] = r[96] = 3, r[19] = 4;
        return r;
    };
    // Carries a refusal from one call to the next, so the same vector goes into every call. The
    // records passed below are temporaries that end with their call, so a later call cannot go
    // back to their bytes.
    std::vector<uint8_t> state;
    std::vector<QStringList> out;
    rows.BuildSearchRow(doc, 5, 2024, 3, 4, record(11, 5, 8, 0, 0).data(), state, out);  // no refusal before
    rows.BuildSearchRow(doc, 5, 2024, 3, 4, record(4, 5, 8, 0, 0).data(), state, out);   // zone errors are off
    rows.BuildSearchRow(doc, 5, 2024, 3, 4, record(5, 6, 8, 0, 0).data(), state, out);   // another user
    EXPECT_TRUE(out.empty());
    rows.BuildSearchRow(doc, 5, 2024, 3, 4, record(5, 5, 8, 10, 0).data(), state, out);
    // From 08:10:00 on the 4th to 09:40:31 on the 5th is 25 hours, 30 minutes and 31 seconds. The
    // seconds are cut off, giving 025:30 in the row of the access, while the row of the refusal
    // has no span.
    rows.BuildSearchRow(doc, 5, 2024, 3, 5, record(11, 5, 9, 40, 31).data(), state, out);
    ASSERT_EQ(2u, out.size());
    EXPECT_EQ("2024/03/05", out[1][0].toStdString());
    EXPECT_EQ("09:40:31", out[1][1].toStdString());
    EXPECT_EQ("   003-Gate", out[1][2].toStdString());
    EXPECT_EQ("0005", out[1][3].toStdString());
    EXPECT_EQ("Flo", out[1][4].toStdString());
    EXPECT_EQ("025:30", out[1][7].toStdString());
    EXPECT_EQ("", out[0][7].toStdString());

    // A refusal of one user is never paired with another user's access, whatever the state.
    out.clear();
    rows.BuildSearchRow(doc, 5, 2024, 3, 6, record(5, 5, 8, 0, 0).data(), state, out);
    // The refusal gets its row at once, without waiting for an access to follow.
    ASSERT_EQ(1u, out.size());
    rows.BuildSearchRow(doc, 6, 2024, 3, 6, record(11, 6, 9, 0, 0).data(), state, out);
    EXPECT_EQ(1u, out.size());
    // The reader number joins the place when there is one.
    auto atReader = record(11, 5, 9, 30, 0);
    // User 6's access in between has not used up the refusal of 08:00, so this access at 09:30
    // still pairs with it and shows 001:30.
    atReader[10] = 2;
    rows.BuildSearchRow(doc, 5, 2024, 3, 6, atReader.data(), state, out);
    ASSERT_EQ(2u, out.size());
    EXPECT_EQ("   003-02:Gate", out[1][2].toStdString());
    EXPECT_EQ("001:30", out[1][7].toStdString());
}
