// The duty editors' logic without widgets: flexible times, time fields, the weekly order, the
// month's calendar and pages, text listings and the files of a copy.
#include "attendance/DutyEditing.h"
#include "attendance/RecordFields.h"
#include "platform/StoreFile.h"

#include "tests/common/TestSupport.h"

#include <QFile>

#include <gtest/gtest.h>

#include <filesystem>

using namespace attendance::duty;
using namespace testsupport;

TEST(DutyEditing, FlexibleTimesAndFields)
{
    EXPECT_EQ(flexIndex(15), 1);
    EXPECT_EQ(flexIndex(1), 12);
    EXPECT_EQ(flexIndex(4), 15);
    EXPECT_EQ(flexIndex(7), 0);  // not a choice: entry 0, stored as 0 when read back
    EXPECT_EQ(flexMinutes(flexIndex(7)), 0);
    EXPECT_EQ(hhmm(180), "03:00");
    // Two characters at most: nothing typed can wrap the 16-bit minute count.
    EXPECT_EQ(minutesOf("09", "30"), 570);
    EXPECT_EQ(minutesOf("", "x"), 0);
    EXPECT_EQ(minutesOf("99", "99"), 99 * 60 + 99);
    EXPECT_EQ(minutesOf("1092", "5"), 10 * 60 + 5);
    EXPECT_EQ(cutName(QString(40, u'n')).size(), 31);
    EXPECT_EQ(cutName("Night"), "Night");
}

TEST(DutyEditing, WeeklyDayIsForcedIntoOrder)
{
    WeeklyTable t;
    t.setValue(3, 2, On, 540);
    t.setValue(3, 2, Break, 480);
    t.setValue(3, 2, Return, 0);
    t.setValue(3, 2, Off, 600);
    t.setValue(3, 2, Ovt, 10);
    t.order(3, 2);
    EXPECT_EQ(t.value(3, 2, Break), 540);
    EXPECT_EQ(t.value(3, 2, Return), 540);
    EXPECT_EQ(t.value(3, 2, Off), 600);
    EXPECT_EQ(t.value(3, 2, Ovt), 600);
    // The stored layout: On, Off, Break, Return per day; overtime at 56 + 2d.
    using attendance::fields::le16;
    EXPECT_EQ(le16(t.bytes, 3 * 128 + 16), 540);
    EXPECT_EQ(le16(t.bytes, 3 * 128 + 18), 600);
    EXPECT_EQ(le16(t.bytes, 3 * 128 + 56 + 4), 600);
}

TEST(DutyEditing, MonthPages)
{
    struct Case {
        int year, month;
        std::vector<int> firsts;
    } cases[] = {{2024, 2, {0, 7, 14, 19}}, {2023, 2, {0, 7, 14, 18}}, {2025, 3, {0, 7, 14, 21}},
                 {2025, 4, {0, 7, 14, 20}}, {2000, 2, {0, 7, 14, 19}}, {1900, 2, {0, 7, 14, 18}}};
    for (const Case& c : cases) {
        MonthPage p;
        p.days = daysInMonth(c.year, c.month);
        std::vector<int> seen{p.first};
        while (p.next())
            seen.push_back(p.first);
        EXPECT_EQ(seen, c.firsts) << c.year << "-" << c.month;
        EXPECT_TRUE(p.atEnd());
        p.prev();
        EXPECT_EQ(p.first, c.firsts.back() - 7);
    }
    EXPECT_EQ(firstWeekday(2026, 3), 0);  // 1 March 2026 is a Sunday
    EXPECT_EQ(firstWeekday(2024, 2), 4);
    EXPECT_EQ(dayLabel(1, 0), "01-SUN");
}

TEST(DutyEditing, TextListings)
{
    WeeklyTable w;
    for (int d = 0; d < 7; ++d) {
        w.setValue(0, d, On, 480);
        w.setValue(0, d, Break, 720);
        w.setValue(0, d, Return, 780);
        w.setValue(0, d, Off, 1020);
        w.setValue(0, d, Ovt, 1080);
    }
    const QStringList wl = weeklyText(w);
    ASSERT_EQ(wl.size(), 400);
    EXPECT_EQ(wl[0], "DutyTime:00  Flex Offset:00:15");
    EXPECT_EQ(wl[1], "08:00,12:00,13:00,17:00,18:00");
    EXPECT_EQ(wl[8], "DutyTime:01  Flex Offset:00:15");

    MonthlyTable m;
    DutyStore::Names names;
    names[0] = "Day shift";
    m.setValue(0, 30, Ovt, 1081);
    const QStringList ml = monthlyText(m, names);
    ASSERT_EQ(ml.size(), 1600);
    EXPECT_EQ(ml[0], "Number(00):Day shift  Offset:00:15");
    EXPECT_EQ(ml[1], "01 = 08:00 - 12:00 - 13:00 - 17:00 [18:00]");
    EXPECT_EQ(ml[31], "31 = 08:00 - 12:00 - 13:00 - 17:00 [18:01]");
    EXPECT_EQ(ml[32], "Number(01):  Offset:00:15");
}

TEST(DutyEditing, CopyFileNames)
{
    EXPECT_EQ(monthFileFor("/x/y/Plan.txt", 3), "/x/y/Plan.wrk03");
    EXPECT_EQ(namesFileFor("/x/y/Plan.txt"), "/x/y/Plan.wrkName");
    EXPECT_EQ(monthFileFor("/x/y/Plan", 11), "/x/y/Plan.wrk11");
}

TEST(SafeFiles, APairIsWrittenWholeOrNotAtAll)
{
    TempDir dir;
    const QString a = QString::fromStdString((dir / "A.wrk").string());
    const QString b = QString::fromStdString((dir / "A.wrkName").string());
    writeFile(dir / "A.wrk", "old");
    ASSERT_TRUE(platform::storefile::replaceAll({{a, QByteArray(6400, 'w')}, {b, QByteArray(3200, 'n')}}));
    EXPECT_EQ(readFile(dir / "A.wrk").size(), 6400u);
    EXPECT_EQ(readFile(dir / "A.wrkName").size(), 3200u);
    // The second file cannot be made (its folder is missing): the first keeps its old bytes.
    const QString bad = QString::fromStdString((dir / "missing" / "B.wrkName").string());
    QString error;
    EXPECT_FALSE(platform::storefile::replaceAll({{a, QByteArray(10, 'z')}, {bad, QByteArray(1, 'n')}}, &error));
    EXPECT_TRUE(error.contains("B.wrkName"));
    EXPECT_EQ(readFile(dir / "A.wrk"), std::string(6400, 'w'));
    // Text lines in a code page, each with CR LF.
    EXPECT_EQ(attendance::fields::ansiLines({QString::fromUtf8("caf\xc3\xa9"), "x"}, 1252),
              QByteArray("caf\xe9\r\nx\r\n"));
}
