#pragma once
// Fixed-width report lines: a printf-like format of string fields ("%-6s" left-aligned and
// padded with blanks, "%06s" right-aligned and filled with "0") applied to a row of cells.
// A text longer than its field is written whole, so the fields after it move right; a cell
// the row lacks is an empty text.
#include <QString>
#include <QStringList>

namespace report {

QString formatFields(const char* format, const QStringList& cells);

}  // namespace report
