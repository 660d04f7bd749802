/*
 * Checks leap years, month lengths and date validity twice: in a sweep against std::chrono, then
 * with hand-picked parts that lie outside the calendar.
 */
#include "platform/Calendar.h"

#include <gtest/gtest.h>

#include <chrono>

using namespace std::chrono;

// Every month of four centuries on each side of year 0 (the rule's 400-year cycle twice),
// against the standard library's calendar.
TEST(PlatformCalendar, MonthLengthsAgreeWithChrono)
{
    for (int y = -400; y <= 2400; ++y) {
        ASSERT_EQ(platform::isLeapYear(y), year{y}.is_leap()) << y;
        for (int m = 1; m <= 12; ++m) {
            const int last = int(unsigned(year_month_day_last(year{y}, month_day_last(month{unsigned(m)})).day()));
            ASSERT_EQ(platform::daysInMonth(y, m), last) << y << '-' << m;
            ASSERT_TRUE(platform::isValidDate(y, m, last));
            // The day after the last must be refused: for February 2024, the 29th passes and the
            // 30th fails.
            ASSERT_FALSE(platform::isValidDate(y, m, last + 1));
        }
    }
}

TEST(PlatformCalendar, PartsOutsideTheCalendar)
{
    struct Case {
        int64_t y;
        int m, d;
    };
    for (const Case c : {Case{2024, 0, 1}, Case{2024, 13, 1}, Case{2024, -1, 1}, Case{2024, 1, 0}, Case{2024, 1, -1},
                         Case{2023, 2, 29}, Case{1900, 2, 29}, Case{2024, 4, 31}})
        EXPECT_FALSE(platform::isValidDate(c.y, c.m, c.d)) << c.y << '-' << c.m << '-' << c.d;
    // A month outside 1 to 12 has length 0.
    EXPECT_EQ(platform::daysInMonth(2024, 0), 0);
    EXPECT_EQ(platform::daysInMonth(2024, 13), 0);
    EXPECT_TRUE(platform::isValidDate(2000, 2, 29));
    // Evaluated while compiling, so daysInMonth has to stay constexpr. 2100 divides by 100 but not
    // by 400, hence 28 days.
    static_assert(platform::daysInMonth(2100, 2) == 28 && platform::daysInMonth(2000, 2) == 29);
}
