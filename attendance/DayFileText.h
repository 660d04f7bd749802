#pragma once
// Day files to text: the days of a range as the conversion walks them (every month taken as
// 31 days; the days the calendar lacks are tried and find no file), the text file named after
// a day, and the rows of a day's list as fixed-width lines, each followed by an empty line.
#include "attendance/ListExport.h"

#include <QString>

#include <cstdint>
#include <vector>

namespace report {

struct Day {
    int year, month, day;
    bool operator==(const Day&) const = default;
};

// From the first day (always tried) while the year is below the last year, or equals it and
// (month - 1) * 31 + day is not above the last day's.
std::vector<Day> dayWalk(const Day& from, const Day& to);

// "MSG%04d%02d%02d.TXT" (mode 0) or "DUT%04d%02d%02d.TXT" (mode 1), upper-cased; empty for
// the other modes, which have no such file.
QString dayTextName(int mode, const Day& day);

// The rows of the list in the mode's day-file format; empty text for a mode without one.
QString dayText(int mode, int rows, const ListExport::Cell& cell);

// Writes the text in the code page (-1: the user's ANSI code page) beside the path and renames
// it in; false with the reason. linesNotInCodePage, when given, receives the number of lines
// that held a character the code page lacks (written as '?').
bool writeTextFile(const QString& path, const QString& text, int codePage, QString* error,
                   uint64_t* linesNotInCodePage = nullptr);

}  // namespace report
