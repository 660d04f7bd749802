/*
 * Corrects and steps dates held in the caller's own variables, taking month lengths and the leap
 * rule from the platform calendar. No state is kept between calls.
 */
#include "core/CCalendar.h"

#include "platform/Calendar.h"

namespace {

int daysIn(int month, int year) { return platform::daysInMonth(year, month); }

}  // namespace

bool CCalendar::IsLeapYear(int year) { return platform::isLeapYear(year); }

int CCalendar::GetDaysInMonth(int& month, int year) const
{
    if (month < 1 || month > 12)
        month = 1;
    return daysIn(month, year);
}

int CCalendar::NormalizeDate(int& month, int& day, int& year) const
{
    // The month is corrected first because the day check needs its length.
    if (month < 1 || month > 12)
        month = 1;
    if (day < 1 || day > 31 || day > daysIn(month, year))
        day = 1;
    // Days counted from a fixed origin with the Gregorian leap rule; 64-bit so that no year
    // an int can hold overflows.
    const long long y = year;
    // For 1 January 2024 n is 12418, and (1 + 1 + 12418) % 7 = 2, a Monday.
    long long n = y * 365 + (y - 1) / 4 - (y - 1) / 100 + (y - 1) / 400 - 726832;
    for (int m = 1; m < month; ++m)
        n += daysIn(m, year);
    const int w = int((day + 1 + n) % 7);
    // Saturday leaves remainder 0; early years make the sum negative, so the remainder is moved up
    // by 7.
    if (w == 0)
        return 7;
    return w < 0 ? w + 7 : w;
}

void CCalendar::PreviousDay(int& month, int& day, int& year) const
{
    if (month < 1 || month > 12)
        month = 1;
    if (day > 1) {
        --day;
        return;
    }
    if (month == 1) {
        month = 12;
        --year;
    } else {
        --month;
    }
    // Taken after month and year have moved: 1 March 2024 becomes 29 February.
    day = daysIn(month, year);
}

void CCalendar::NextDay(int& month, int& day, int& year) const
{
    if (month < 1 || month > 12)
        month = 1;
    if (day < daysIn(month, year)) {
        ++day;
        return;
    }
    day = 1;
    if (month == 12) {
        month = 1;
        ++year;
    } else {
        ++month;
    }
}
