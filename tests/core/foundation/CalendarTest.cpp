/*
 * Compares CCalendar with the standard chrono calendar day by day, then checks how it corrects
 * impossible dates and whether two threads can use it at once. The calendar methods take month,
 * day and year by reference and may change them, so the tests pass fresh copies and inspect these
 * after the call. Weekdays run from 1 for Sunday to 7 for Saturday.
 */
#include "core/CCalendar.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace std::chrono;

TEST(Calendar, AgreesWithChronoForEveryDay1901To2199)
{
    CCalendar cal;
    int mismatches = 0;
    for (sys_days d = sys_days(year{1901} / January / 1); d <= sys_days(year{2199} / December / 31); d += days{1}) {
        const year_month_day ymd(d);
        int m = int(unsigned(ymd.month())), day = int(unsigned(ymd.day())), y = int(ymd.year());
        const int last = int(unsigned(year_month_day_last(ymd.year(), month_day_last(ymd.month())).day()));
        // A copy, because GetDaysInMonth can correct the month it is given.
        int mm = m;
        if (cal.GetDaysInMonth(mm, y) != last || CCalendar::IsLeapYear(y) != ymd.year().is_leap())
            ++mismatches;
        // Chrono counts Sunday as 0, so one is added to match.
        const int wday = int(std::chrono::weekday(d).c_encoding()) + 1;  // Sunday = 1
        int nm = m, nd = day, ny = y;
        if (cal.NormalizeDate(nm, nd, ny) != wday || nm != m || nd != day || ny != y)
            ++mismatches;
        // Stepping forward and back lands on chrono's neighbours.
        const year_month_day next(d + days{1}), prev(d - days{1});
        int a = m, b = day, c = y;
        cal.NextDay(a, b, c);
        if (a != int(unsigned(next.month())) || b != int(unsigned(next.day())) || c != int(next.year()))
            ++mismatches;
        a = m, b = day, c = y;
        cal.PreviousDay(a, b, c);
        if (a != int(unsigned(prev.month())) || b != int(unsigned(prev.day())) || c != int(prev.year()))
            ++mismatches;
        // Checked within the loop so that the run stops at the first wrong date and prints it.
        ASSERT_EQ(mismatches, 0) << int(ymd.year()) << '-' << m << '-' << day;
    }
}

// A day that does not exist in its month becomes the 1st of that same month; it neither carries
// into the next month nor stops at the last day.
TEST(Calendar, ClampsOutOfRangeParts)
{
    CCalendar cal;
    struct Case {
        int month, day, year;
        int wantMonth, wantDay, weekday;
    } cases[] = {
        {12, 31, 2023, 12, 31, 1},  // Sunday
        {1, 1, 2024, 1, 1, 2},      // Monday
        {4, 31, 2024, 4, 1, 2},     // 31 April becomes 1 April (a Monday)
        {2, 30, 2024, 2, 1, 5},     // past February's 29 days
        {2, 29, 2023, 2, 1, 4},
        {0, 5, 2024, 1, 5, 6},      // month 0 is January
        {13, 0, 2024, 1, 1, 2},
        {6, 32, 2024, 6, 1, 7},
    };
    for (const auto& c : cases) {
        int m = c.month, d = c.day, y = c.year;
        EXPECT_EQ(cal.NormalizeDate(m, d, y), c.weekday) << c.month << '/' << c.day;
        EXPECT_EQ(m, c.wantMonth);
        EXPECT_EQ(d, c.wantDay);
    }
    int m = 0;
    EXPECT_EQ(cal.GetDaysInMonth(m, 2024), 31);
    // The corrected month is written back to the caller.
    EXPECT_EQ(m, 1);
    m = 13;
    EXPECT_EQ(cal.GetDaysInMonth(m, 2024), 31);
    for (auto [y, days] : {std::pair{2000, 29}, {2024, 29}, {1900, 28}, {2023, 28}}) {
        int feb = 2;
        EXPECT_EQ(cal.GetDaysInMonth(feb, y), days) << y;
    }
    // A weekday is never out of 1..7, even for years before the origin.
    int a = 3, b = 1, c = -5;
    const int w = cal.NormalizeDate(a, b, c);
    EXPECT_GE(w, 1);
    EXPECT_LE(w, 7);
}

TEST(Calendar, ThreadsWithDifferentYearsDoNotDisturbEachOther)
{
    // One thread asks about a leap year, the other about a common year, at the same time.
    auto run = [](int year, int want, bool& ok) {
        CCalendar cal;
        ok = true;
        for (int i = 0; i < 200000 && ok; ++i) {
            // The 29th tells the years apart: it stays 29 in 2024 and becomes 1 in 2023.
            int m = 2, d = 29, y = year;
            const int days = cal.GetDaysInMonth(m, y);
            cal.NormalizeDate(m, d, y);
            ok = days == want && d == (want == 29 ? 29 : 1);
        }
    };
    bool leapOk = false, commonOk = false;
    // Each thread has its own CCalendar, so only state shared between objects could disturb the
    // results. The flags are read after both joins.
    std::thread a(run, 2024, 29, std::ref(leapOk)), b(run, 2023, 28, std::ref(commonOk));
    a.join();
    b.join();
    EXPECT_TRUE(leapOk);
    EXPECT_TRUE(commonOk);
}
