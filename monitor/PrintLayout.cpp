/*
 * Computes how many list rows fit a printed page, how many pages the rows need, and the date and
 * time text of the page frame.
 */
#include "monitor/PrintLayout.h"

#include <algorithm>
#include <cstdlib>

namespace printlayout {

int rowsPerPage(int pageHeight, int rowHeight)
{
    if (rowHeight <= 0)
        return 1;
    return std::max(1, std::abs(pageHeight) / rowHeight - 2);
}

int pageCount(int rows, int perPage)
{
    perPage = std::max(1, perPage);
    // Rounds up: 85 rows at 42 per page give 126 / 42 = 3 pages.
    return std::max(1, (rows + perPage - 1) / perPage);
}

QString dateTimeText(const platform::LocalTime& t, int yymmdd, int hhmm, bool gregorian)
{
    // 2024 becomes 113, which format 0 prints in full and the two-digit formats as 13.
    const int y = gregorian ? t.year - 1911 : t.year;
    QString date;
    switch (yymmdd) {
    case 0:
        date = gregorian ? QString::asprintf("%03d/%02d/%02d ", y, t.month, t.day)
                         : QString::asprintf("%02d/%02d/%02d ", y % 100, t.month, t.day);
        break;
    case 1: date = QString::asprintf("%02d/%02d/%02d ", t.month, t.day, y % 100); break;
    case 2: date = QString::asprintf("%02d/%02d/%02d ", t.day, t.month, y % 100); break;
    case 4: date = QString::asprintf("%02d/%02d/%04d ", t.month, t.day, y); break;
    case 5: date = QString::asprintf("%02d/%02d/%04d ", t.day, t.month, y); break;
    // This format and the default have no trailing space, so two spaces, not three, precede the
    // time.
    case 6: date = QString::asprintf("%02d/%02d/%02d", y % 100, t.month, t.day); break;
    default: date = QString::asprintf("%04d/%02d/%02d", y, t.month, t.day); break;
    }
    QString time;
    switch (hhmm) {
    case 1:
    case 3: time = QString::asprintf("%02d:%02d:%02d", t.hour, t.minute, t.second); break;
    case 4: time = QString::asprintf("%02d,%02d,%02d", t.hour, t.minute, t.second); break;
    default: time = QString::asprintf("%02d:%02d", t.hour, t.minute); break;
    }
    return date + QStringLiteral("  ") + time;
}

}  // namespace printlayout
