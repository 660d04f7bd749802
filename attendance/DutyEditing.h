#pragma once
// What the weekly and monthly duty editors do with their copies of the duty tables, apart from
// their controls: the flexible-time choices, time fields, the weekly read-back order, the
// month's calendar and paging, and the files they write (a copy of the tables, a text listing).
#include "attendance/DutyStore.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>

namespace attendance::duty {

// The flexible-time combo's entries, in their order.
inline constexpr std::array<int, 16> kFlexMinutes{0, 15, 30, 45, 60, 75, 90, 120, 180, 5, 10, 20, 1, 2, 3, 4};
// The entry of a minute value; a value the list lacks shows entry 0.
int flexIndex(int minutes);
int flexMinutes(int index);
QString hhmm(int minutes);  // "%02d:%02d"
QString two(int value);     // "%02d"

// A time field holds at most two digits, so hours * 60 + minutes stays far below 65,536;
// an empty or non-numeric field counts 0.
inline constexpr int kFieldChars = 2;
int fieldValue(const QString& text);
uint16_t minutesOf(const QString& hours, const QString& minutes);

// A duty name fits its 31 characters; a longer one is cut.
QString cutName(const QString& typed);

// The five times of a day, in the editors' column order.
enum Field { On, Break, Return, Off, Ovt, kFields };
QString columnName(Field f);  // "On Duty" .. "Over Time"

// The editors take the times the duty records hold: hours 00-47 (a night shift's times after
// midnight are those of the next day, 24-47) and minutes 00-59. For a pair of fields that is
// no such time, the operator's message naming the column and the day; empty when it is one.
inline constexpr int kLastHour = 47;
QString notTimeOfDay(Field f, const QString& day, const QString& hours, const QString& minutes);

// The 50 weekly records (6,400 bytes) as the weekly editor holds them.
struct WeeklyTable {
    QByteArray bytes = DutyStore::defaultWeekly();
    uint16_t value(int duty, int day, Field f) const;
    void setValue(int duty, int day, Field f, uint16_t v);
    uint16_t flexible(int duty) const;
    void setFlexible(int duty, uint16_t v);
    // Forces On <= Break <= Return <= Off <= Ovt, each step on the value just stored.
    void order(int duty, int day);
};

// The 50 monthly records (15,600 bytes) of one month.
struct MonthlyTable {
    QByteArray bytes = DutyStore::defaultMonthly();
    uint16_t value(int duty, int day, Field f) const;  // day 0..30
    void setValue(int duty, int day, Field f, uint16_t v);
    uint16_t flexible(int duty) const;
    void setFlexible(int duty, uint16_t v);
    QByteArray record(int duty) const;  // 312 bytes
    void setRecord(int duty, const QByteArray& record);
};

// The calendar of the shown month and the page of ten days.
int daysInMonth(int year, int month);
int firstWeekday(int year, int month);   // 0 = Sunday
QString weekdayName(int weekday);        // "SUN" .. "SAT"
QString dayLabel(int day, int weekday);  // "%02d-%s", day counted from 1

struct MonthPage {
    static constexpr int kRows = 10;
    int first = 0;  // 0-based day of the first row
    int days = 31;
    bool atStart() const { return first == 0; }
    bool atEnd() const { return first >= days - kRows; }
    // Seven days on, at most to the last full page; false (nothing moved) on the last page.
    bool next();
    void prev();
};

// Text listings, one entry per line (the writer adds "\r\n").
QStringList weeklyText(const WeeklyTable& t);
QStringList monthlyText(const MonthlyTable& t, const DutyStore::Names& names);

// The copy of the tables: "<base>.wrk%02d" of the month beside "<base>.wrkName", from the path
// the operator chose (whatever extension was typed is replaced).
QString monthFileFor(const QString& chosen, int month);
QString namesFileFor(const QString& chosenBase);

}  // namespace attendance::duty
