#pragma once
// The Gregorian calendar's leap rule and month lengths, in one place for every date check of
// the client (header only, so the mail library can use it without linking the platform layer).
#include <cstdint>

namespace platform {

constexpr bool isLeapYear(int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// Days of month 1..12 of year; 0 for a month the calendar does not have.
constexpr int daysInMonth(int64_t year, int month)
{
    constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12)
        return 0;
    return month == 2 && isLeapYear(year) ? 29 : kDays[month - 1];
}

// A day that exists: month 1..12, day 1..its month's length.
constexpr bool isValidDate(int64_t year, int month, int day) { return day >= 1 && day <= daysInMonth(year, month); }

}  // namespace platform
