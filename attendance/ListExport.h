#pragma once
// Writes the rows an event or report list shows, as an xlsx workbook of one sheet (titles in
// row 0) or as a text file of fixed-width, comma-separated fields (a title line, then a line
// per row), by the list's view mode. The list is read through its titles and a cell function,
// so the export knows nothing of the view.
//
// The output is written beside the chosen path and renamed over it only when complete: a
// failed export leaves an older file whole and says why.
#include "platform/WindowNotice.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>

namespace report {

class ListExport {
public:
    static constexpr int kMaxTitles = 40;
    static constexpr int kTitleChars = 49;

    struct Dates {
        int fromYear = 0, fromMonth = 0, fromDay = 0, toYear = 0, toMonth = 0, toDay = 0;
    };
    struct Names {
        QString file;   // the default file name, without extension
        QString sheet;  // the workbook's sheet name
    };
    // Modes 0, 1 and 6 name the output after the document's file (its base name).
    static Names names(int mode, const QString& documentPath, const Dates& dates);
    // Columns read from every row; 0 for a mode that is not exported (2).
    static int columns(int mode);
    static QString line(int mode, const QStringList& cells, bool titleLine);
    // ".xlsx" or ".xls", in any case, selects the workbook; anything else is text.
    static bool isWorkbook(const QString& path);

    using Cell = std::function<QString(int row, int column)>;
    struct Result {
        bool ok = false;
        QString error;             // why nothing was written
        uint64_t rowsLeftOut = 0;  // rows past the sheet's last
        // Text: rows holding a character the code page lacks, written as '?', and that code page.
        uint64_t rowsNotInCodePage = 0;
        int codePage = 0;
    };
    // codePage -1: the user's ANSI code page.
    static Result write(const QString& path, int mode, const QString& sheet, const QStringList& titles, int rows,
                        const Cell& cell, int codePage = -1);

    // The outside program's notice, sent after the name is confirmed and before writing:
    // message 0x800 (2, 0) to the first window titled "Taiwan VEZOV...".
    static platform::NoticeResult sendOutsideNotice();
};

// Every text export that wrote rows holding a character its code page lacks (as '?') says so in
// these words: how many of its rows, which code page, the files; then more, when given.
void tellRowsNotInCodePage(uint64_t rows, uint64_t of, int codePage, const QStringList& files,
                           const QString& more = {});

}  // namespace report
