/*
 * Turns a range of days into a list of dates, and the rows of one day's list into text that is
 * encoded and stored as a file. The mode selects both the file name and the line format, and a
 * mode without a format gives an empty string for each. writeTextFile encodes everything in memory
 * first, so an encoding failure leaves a file already at the path untouched.
 */
#include "attendance/DayFileText.h"

#include "attendance/ReportText.h"

#include "core/CStdioFileEx.h"

#include "platform/StoreFile.h"

#include <cstring>

namespace report {

std::vector<Day> dayWalk(const Day& from, const Day& to)
{
    std::vector<Day> days;
    Day d = from;
    // Months are weighted as 31 days to make dates comparable within a year. For an end of 1 March
    // the limit is 63: 30 February counts 61 and is listed, 1 March counts 63 and is the last, and
    // 2 March counts 64 and ends the walk.
    const int last = (to.month - 1) * 31 + to.day;
    do {
        days.push_back(d);
        if (++d.day > 31) {
            d.day = 1;
            if (++d.month > 12) {
                d.month = 1;
                ++d.year;
            }
        }
    } while (d.year < to.year || (d.year == to.year && (d.month - 1) * 31 + d.day <= last));
    return days;
}

QString dayTextName(int mode, const Day& d)
{
    const char* prefix = mode == 0 ? "MSG" : mode == 1 ? "DUT" : nullptr;
    if (!prefix)
        return {};
    return QString::asprintf("%s%04d%02d%02d.txt", prefix, d.year, d.month, d.day).toUpper();
}

QString dayText(int mode, int rows, const ListExport::Cell& cell)
{
    static const char* const kMessages = "%-5s,%-8s,%-15s,%-6s,%-15s,%-10s,%-10s,%-26s,%-20s,%-12s\r\n";
    static const char* const kDuty =
        ",%-6s ,%-15s ,%-6s ,%-6s ,%-6s ,%-6s ,%-6s,%-6s ,%-6s ,%-6s ,%-6s ,%-6s ,%-6s ,"
        "%-6s ,%-6s ,%-6s ,%-6s ,%-6s ,%-6s\r\n";
    const char* format = mode == 0 ? kMessages : mode == 1 ? kDuty : nullptr;
    // The number of cells gathered per row must match the number of fields in the chosen format:
    // 10 for messages, 19 for duty.
    const int columns = mode == 0 ? 10 : 19;
    QString text;
    if (!format)
        return text;
    QStringList cells;
    for (int r = 0; r < rows; ++r) {
        cells.clear();
        for (int c = 0; c < columns; ++c)
            cells << cell(r, c);
        text += formatFields(format, cells) + QStringLiteral("\r\n");
    }
    return text;
}

bool writeTextFile(const QString& path, const QString& text, int codePage, QString* error, uint64_t* linesNotInCodePage)
{
    // Written in memory, then replaced whole through the store layer: no file is opened again by
    // its name, and a link in its place is never followed.
    CStdioFileEx file;
    file.SetCodePage(codePage < 0 ? CStdioFileEx::GetCurrentLocaleCodePage() : codePage);
    CStdioFileEx::FileException fe;
    if (!file.OpenInMemory(path, CStdioFileEx::modeCreate | CStdioFileEx::modeWrite | CStdioFileEx::typeText, &fe)) {
        *error = fe.message();
        return false;
    }
    // Line by line, so that the lines the code page cannot hold are counted.
    bool written = true;
    for (qsizetype from = 0; written && from < text.size();) {
        const qsizetype end = text.indexOf(QLatin1Char('\n'), from);
        const qsizetype next = end < 0 ? text.size() : end + 1;
        // The line end goes along with its line; a last line without one is written as it is.
        written = file.WriteString(text.mid(from, next - from));
        from = next;
    }
    // The count is delivered even when a write failed or the replacement below fails.
    if (linesNotInCodePage)
        *linesNotInCodePage = uint64_t(file.GetLossyWrites());
    const std::optional<QByteArray> bytes = written ? file.WrittenBytes() : std::nullopt;
    file.Close();
    if (!bytes) {
        *error = QStringLiteral("the text could not be written");
        return false;
    }
    int err = 0;
    if (!platform::storefile::replace(path, *bytes, &err)) {
        *error = platform::storefile::reasonText(err);
        return false;
    }
    return true;
}

}  // namespace report
