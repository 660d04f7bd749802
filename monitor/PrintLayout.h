#pragma once
// The arithmetic of printed list pages: rows per page and page count from the page and row
// heights (0.01 inch units), and the print date and time texts of the page frame.
#include "platform/Clock.h"

#include <QString>

namespace printlayout {

// Two lines of each page hold the header; every page has at least one row.
int rowsPerPage(int pageHeight, int rowHeight);
// Whole pages for the rows, at least one.
int pageCount(int rows, int rowsPerPage);
// The date as YYMMDD 0..6 (others as 3), the year less 1911 when gregorian is set, two spaces,
// and the time as HHMM 0..4.
QString dateTimeText(const platform::LocalTime& t, int yymmdd, int hhmm, bool gregorian);

}  // namespace printlayout
