/*
 * Exports the event list in one pass: it proposes a file name, asks for the path, trims the
 * titles, sends the outside notice, writes the file and then reports any problem.
 */
#include "attendance/reportui/ReportCommands.h"

#include "core/DataFolder.h"

#include "platform/MessageService.h"
#include "platform/gui/Choosers.h"

namespace report {

bool saveListToFile(QWidget* parent, const ListSnapshot& list)
{
    const ListExport::Names names = ListExport::names(list.mode, list.documentPath, list.dates);
    // A bare name takes the extension of the filter chosen, so the Excel entry writes a workbook.
    const std::optional<QString> path = platform::ChooserService::current().saveFileWithSuffix(
        parent, QString(), DataFolder::join(list.dataFolder, names.file),
        QStringLiteral("Excel File(xlsx) (*.xlsx);;Output text file(*.txt) (*.txt)"));
    // Cancelling ends here, before the outside notice is sent or anything is written.
    if (!path || path->isEmpty())
        return false;
    QStringList titles;
    // Two limits apply: columns from kMaxTitles on get no title, and each title is cut to
    // kTitleChars characters.
    for (int i = 0; i < list.titles.size() && i < ListExport::kMaxTitles; ++i)
        titles << list.titles[i].left(ListExport::kTitleChars);
    ListExport::sendOutsideNotice();
    const ListExport::Result r = ListExport::write(*path, list.mode, names.sheet, titles, list.rows, list.cell);
    if (!r.ok) {
        platform::MessageBox(QStringLiteral("%1 was not written: %2").arg(*path, r.error), QString(),
                             platform::MB_OK | platform::MB_ICONERROR);
        return false;
    }
    // From here on the file exists. Rows left out or not fitting the code page only bring a
    // warning, and the result stays true.
    if (r.rowsLeftOut > 0)
        platform::MessageBox(
            QStringLiteral("%1 rows did not fit in the sheet and were left out of %2.").arg(r.rowsLeftOut).arg(*path),
            QString(), platform::MB_OK | platform::MB_ICONWARNING);
    if (r.rowsNotInCodePage > 0)
        tellRowsNotInCodePage(r.rowsNotInCodePage, uint64_t(list.rows), r.codePage, {*path},
                              QStringLiteral("An Excel file (xlsx) keeps every name."));
    return true;
}

}  // namespace report
