#pragma once
// A calendar date-time value as a day count with fraction (day 0 is 1899-12-30, as the
// framework's date values count), with a valid/invalid status.
#include <cstdint>

struct OleDate {
    double value = 0;
    bool valid = false;

    // From components; invalid when any is out of its calendar range (31 April, hour 24).
    static OleDate fromParts(int year, int month, int day, int hour, int minute, int second);
    // Back to components; false for an invalid or out-of-range value.
    bool toParts(int& year, int& month, int& day, int& hour, int& minute, int& second) const;
};
