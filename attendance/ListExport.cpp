/*
 * Exports a list, given as titles and a cell callback, to a workbook or a text file. The mode
 * selects a ModeFormat, which fixes the column count and the line templates; write turns away a
 * mode without columns before it touches the path, and then the path's suffix decides between
 * writeBook and writeText. Both gather the complete output before it takes the place of the file
 * at the path. They set ok as their last step, so a Result from an early return reads as a failure
 * and carries the reason.
 */
#include "attendance/ListExport.h"

#include "attendance/ReportText.h"

#include "core/CStdioFileEx.h"

#include "platform/Log.h"
#include "platform/MessageService.h"
#include "platform/StoreFile.h"
#include "platform/WindowNotice.h"
#include "platform/XlsxWorkbook.h"

#include <QFileInfo>

#include <cerrno>
#include <cstring>

namespace report {

namespace {

// The column count must match the number of fields in both templates, because writeText collects
// exactly that many cells for a row. Change them together. The pointers refer to string literals,
// so copies of this struct can be passed around freely.
struct ModeFormat {
    int columns;
    const char* row;
    const char* title;
};

const char* const kMessages = "%-5s,%-8s,%-15s,%-6s,%-15s,%-10s,%-10s,%-26s,%-20s,%-12s";
const char* const kDutyRow =
    "%-6s,%-15s,%-6s,%-6s,%-6s,%-6s,%-6s,%-6s,%-6s,%-6s,%-6s,%-6s,%-6s,%-6s,%-6s,%-6s,%-6s,"
    "%-6s,%-6s";
// Differs from the row template only by the space before the last field.
const char* const kDutyTitle =
    "%-6s,%-15s,%-6s,%-6s,%-6s,%-6s,%-6s,%-6s,%-6s,%-6s,%-6s,%-6s,%-6s,%-6s,%-6s,%-6s,%-6s,"
    "%-6s, %-6s";
const char* const kSummary =
    "%-6s,%-16s,%-16s,%-16s,%-12s"
    ",%-6s,%-6s,%-6s,%-6s,%-6s,%-6s,%-6s,%-6s,%-6s,%-6s"
    ",%-6s,%-6s,%-6s,%-6s,%-6s,%-6s,%-6s,%-6s,%-6s,%-6s"
    ",%-6s,%-6s,%-6s,%-6s,%-6s,%-6s,%-6s,%-6s,%-6s,%-6s";
const char* const kSearch = "%-12s,%-10s,%-20s,%-10s,%-20s,%-35s,%-35s,%-20s";
const char* const kAccess = "%-6s,%-35s,%-6s,%-6s,%-6s,%-6s";
const char* const kInsurance = "%-6s,%06s,%-12s,%-16s,%-12s,%-10s,%-8s,%-8s,%-6s,%-8s,%-8s,%-8s,%-8s,%-8s";

// Modes 0 and 4 share one layout. A mode not listed, 2 among them, gets zero columns, which write
// takes as the sign to refuse; its templates are empty strings rather than null, so line can still
// hand them on.
ModeFormat formatOf(int mode)
{
    switch (mode) {
    case 0:
    case 4: return {10, kMessages, kMessages};
    case 1: return {19, kDutyRow, kDutyTitle};
    case 3: return {35, kSummary, kSummary};
    case 5: return {8, kSearch, kSearch};
    case 6: return {6, kAccess, kAccess};
    case 7: return {14, kInsurance, kInsurance};
    default: return {0, "", ""};
    }
}

// Zero padding makes the names sort by date: 2024, 3, 7 gives "20240307".
QString d8(int y, int m, int d) { return QString::asprintf("%04d%02d%02d", y, m, d); }

QString d6(int y, int m) { return QString::asprintf("%04d%02d", y, m); }

QString osError(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

// Writes the title line and then the rows, and stops at the first failure. Each failing step
// copies errno at once, since later calls, Close included, may change it.
ListExport::Result writeText(const QString& path, const ModeFormat& f, const QStringList& titles, int rows,
                             const ListExport::Cell& cell, int codePage)
{
    ListExport::Result result;
    // Written in memory, then replaced whole through the store layer: no file is opened again by
    // its name, and a link in its place is never followed.
    CStdioFileEx file;
    // The code page actually used goes into the result, so a caller that passed a negative number
    // can still name it to the user.
    result.codePage = codePage < 0 ? CStdioFileEx::GetCurrentLocaleCodePage() : codePage;
    file.SetCodePage(result.codePage);
    CStdioFileEx::FileException fe;
    if (!file.OpenInMemory(path, CStdioFileEx::modeCreate | CStdioFileEx::modeWrite | CStdioFileEx::typeText, &fe)) {
        result.error = fe.message();
        return result;
    }
    // The first failure's reason is the one to tell (a full disk: "No space left on device").
    int error = 0;
    bool ok = file.WriteString(formatFields(f.title, titles) + QStringLiteral("\r\n"));
    if (!ok)
        error = errno;
    QStringList cells;
    for (int r = 0; ok && r < rows; ++r) {
        cells.clear();
        for (int c = 0; c < f.columns; ++c)
            cells << cell(r, c);
        // Rows are counted, not characters: if the counter goes from 4 to 7 during one row, that
        // row adds 1. Losses in the title line are left out, because the counter is first read
        // after it.
        const int64_t lossyBefore = file.GetLossyWrites();
        ok = file.WriteString(formatFields(f.row, cells) + QStringLiteral("\r\n"));
        if (!ok)
            error = errno;
        result.rowsNotInCodePage += file.GetLossyWrites() > lossyBefore ? 1 : 0;
    }
    // The bytes are asked for only when every line went in. An empty answer counts as one more
    // write failure, with its own errno.
    std::optional<QByteArray> bytes = ok ? file.WrittenBytes() : std::nullopt;
    if (ok && !bytes) {
        ok = false;
        error = errno;
    }
    file.Close();
    if (!ok) {
        // An error of 0 means that the failing call gave no reason, so none is quoted.
        result.error = error ? QStringLiteral("the text could not be written: %1").arg(osError(error))
                             : QStringLiteral("the text could not be written");
        return result;
    }
    if (!platform::storefile::replace(path, *bytes, &error)) {
        result.error = platform::storefile::reasonText(error);
        return result;
    }
    result.ok = true;
    return result;
}

// The titles fill sheet row 0 and list row r goes to sheet row r + 1. If there are fewer titles
// than columns, the remaining title cells are written empty, while the data columns are still read
// in full.
ListExport::Result writeBook(const QString& path, const ModeFormat& f, const QString& sheetName,
                             const QStringList& titles, int rows, const ListExport::Cell& cell)
{
    ListExport::Result result;
    auto book = platform::XlsxWorkbook::create(path.toStdString());
    if (!book) {
        result.error = platform::XlsxWorkbook::lastCreateError();
        return result;
    }
    const int sheet = book->addSheet(sheetName);
    if (sheet < 0) {
        result.error = book->errorText();
        return result;
    }
    for (int c = 0; c < f.columns; ++c)
        book->writeString(sheet, 0, uint32_t(c), c < titles.size() ? titles[c] : QString());
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < f.columns; ++c)
            book->writeString(sheet, uint32_t(r) + 1, uint32_t(c), cell(r, c));
    // Read before the save, so the count is in the result even when saving fails.
    result.rowsLeftOut = book->rowsLeftOut();
    if (!book->save()) {
        result.error = book->errorText();
        return result;
    }
    result.ok = true;
    return result;
}

}  // namespace

// The file name is the sheet name with a three-letter prefix. Modes 3 and 4 use full days and
// modes 5 and 7 only months: mode 3 from 1 to 31 March 2024 gives the file "SUM20240301_20240331"
// and the sheet "20240301_20240331". An unlisted mode gives two empty names.
ListExport::Names ListExport::names(int mode, const QString& documentPath, const Dates& t)
{
    // Only the last extension is cut off: "a.b.dat" gives "a.b".
    const QString base = QFileInfo(documentPath).completeBaseName();
    switch (mode) {
    case 0: return {QStringLiteral("MSG") + base, base};
    case 1: return {QStringLiteral("DUT") + base, base};
    case 3: {
        const QString s = d8(t.fromYear, t.fromMonth, t.fromDay) + '_' + d8(t.toYear, t.toMonth, t.toDay);
        return {QStringLiteral("SUM") + s, s};
    }
    case 4: {
        const QString s = d8(t.fromYear, t.fromMonth, t.fromDay) + '_' + d8(t.toYear, t.toMonth, t.toDay);
        return {QStringLiteral("MSG") + s, s};
    }
    case 5: {
        const QString s = d6(t.fromYear, t.fromMonth) + '_' + d6(t.toYear, t.toMonth);
        return {QStringLiteral("SCH") + s, s};
    }
    case 6: return {QStringLiteral("REP") + base, base};
    case 7: {
        const QString s = d6(t.fromYear, t.fromMonth) + '_' + d6(t.toYear, t.toMonth);
        return {QStringLiteral("INS") + s, s};
    }
    default: return {};
    }
}

int ListExport::columns(int mode) { return formatOf(mode).columns; }

// Uses the same templates as the text export, so the result matches an exported line without its
// line end.
QString ListExport::line(int mode, const QStringList& cells, bool titleLine)
{
    const ModeFormat f = formatOf(mode);
    return formatFields(titleLine ? f.title : f.row, cells);
}

bool ListExport::isWorkbook(const QString& path)
{
    // Only the part after the last dot counts: "list.XLSX" is a workbook and "list.xlsx.txt" is
    // text.
    const QString suffix = QFileInfo(path).suffix();
    return suffix.compare(QLatin1String("xlsx"), Qt::CaseInsensitive) == 0 ||
           suffix.compare(QLatin1String("xls"), Qt::CaseInsensitive) == 0;
}

// The sheet name matters only for a workbook, and the code page only for text.
ListExport::Result ListExport::write(const QString& path, int mode, const QString& sheet, const QStringList& titles,
                                     int rows, const Cell& cell, int codePage)
{
    const ModeFormat f = formatOf(mode);
    if (f.columns == 0) {
        Result r;
        r.error = QStringLiteral("this list is not exported");
        return r;
    }
    if (isWorkbook(path))
        return writeBook(path, f, sheet, titles, rows, cell);
    return writeText(path, f, titles, rows, cell, codePage);
}

platform::NoticeResult ListExport::sendOutsideNotice()
{
    return platform::postWindowNotice(QStringLiteral("Taiwan VEZOV"), 0x800, 2, 0);
}

void tellRowsNotInCodePage(uint64_t rows, uint64_t of, int codePage, const QStringList& files, const QString& more)
{
    // The file names are filled in last and the extra text is appended afterwards, so a "%2"
    // inside either isn't taken for a placeholder.
    QString text = QStringLiteral(
                       "%1 of the %2 rows hold text that code page %3 cannot write: those characters "
                       "were written as \"?\" in %4.")
                       .arg(rows)
                       .arg(of)
                       .arg(codePage)
                       .arg(files.join(QStringLiteral(", ")));
    if (!more.isEmpty())
        text += QLatin1Char(' ') + more;
    platform::MessageBox(text, QString(), platform::MB_OK | platform::MB_ICONWARNING);
}

}  // namespace report
