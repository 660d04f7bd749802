#pragma once
// The event list's export commands as the list hands them its state: the list export asks
// for a file name, tells the outside program and writes; a failure is told, the old file kept.
#include "attendance/ListExport.h"

class QWidget;

namespace report {

struct ListSnapshot {
    int mode = 0;
    QString documentPath;
    ListExport::Dates dates;
    QString dataFolder;
    QStringList titles;  // column 0 upward, as the list gives them
    int rows = 0;
    ListExport::Cell cell;
};

// Returns whether a file was written.
bool saveListToFile(QWidget* parent, const ListSnapshot& list);

}  // namespace report
