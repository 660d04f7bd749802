#pragma once
// Gregorian date arithmetic for the holiday editor and the reports: days in a month, the
// weekday of a date (1 = Sunday to 7 = Saturday) and stepping a date a day back or forward.
// Dates are (month, day, year) by reference; an operation may correct or step them.
class CCalendar {
public:
    CCalendar() = default;
    virtual ~CCalendar() = default;

    static bool IsLeapYear(int year);
    // A month outside 1 to 12 is set to 1 first.
    int GetDaysInMonth(int& month, int year) const;
    // Sets a month outside 1 to 12, a day outside 1 to 31 and a day past the month's end to 1;
    // returns the weekday, 1 for Sunday to 7 for Saturday.
    int NormalizeDate(int& month, int& day, int& year) const;
    void PreviousDay(int& month, int& day, int& year) const;
    void NextDay(int& month, int& day, int& year) const;
};
