/*
 * Turns calendar parts into a day count with a fraction and back, where the fraction is a distance
 * from the whole day on both sides of day 0, so 1899-12-29 06:00 is -1.25 and not -0.75.
 */
#include "core/OleDate.h"

#include "platform/Calendar.h"
#include "platform/Clock.h"

#include <cmath>

namespace {
constexpr int64_t kEpochOffset = 25569;  // days from 1899-12-30 to 1970-01-01
}  // namespace

OleDate OleDate::fromParts(int year, int month, int day, int hour, int minute, int second)
{
    OleDate d;
    if (year < 100 || year > 9999 || month < 1 || month > 12 || day < 1 || day > platform::daysInMonth(year, month) ||
        hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59)
        return d;
    const int64_t days = platform::daysFromCivil(year, month, day) + kEpochOffset;
    const double frac = (hour * 3600 + minute * 60 + second) / 86400.0;
    // Before day 0 the fraction counts away from zero, as the framework's values do.
    d.value = days >= 0 ? double(days) + frac : double(days) - frac;
    d.valid = true;
    return d;
}

bool OleDate::toParts(int& year, int& month, int& day, int& hour, int& minute, int& second) const
{
    // The limit lies a little beyond 9999-12-31, which is 2958465; on false the output parts keep
    // their old values.
    if (!valid || !std::isfinite(value) || std::fabs(value) > 3e6)
        return false;
    double whole = std::trunc(value);
    double frac = std::fabs(value - whole);
    // Rounded because a second, 1/86400 of a day, has no exact binary fraction, and cutting could
    // lose it.
    int64_t secs = std::llround(frac * 86400.0);
    if (secs >= 86400) {
        secs -= 86400;
        whole += value >= 0 ? 1 : -1;
    }
    platform::civilFromDays(int64_t(whole) - kEpochOffset, year, month, day);
    hour = int(secs / 3600);
    minute = int(secs / 60 % 60);
    second = int(secs % 60);
    return true;
}
