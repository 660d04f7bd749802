#pragma once
// The salary record's controls on a page (the salary dialog, the user editor's salary page):
// built once with their control ids as object names, then the record shown and read back by
// those ids. A control the page lacks is skipped when shown and gives an empty text when read.
#include "attendance/PayrollStore.h"

#include <QByteArray>
#include <QString>

class QGridLayout;
class QWidget;

namespace SalaryForm {

// The controls of template 1406 on page, in a grid; the two insured-value lists get the grades.
void build(QWidget& page, QGridLayout& grid, const PayrollStore::Grades& grades);
// Record to controls. An invalid date is repaired in the record first.
void ShowSalaryRecord(QWidget& page, QByteArray& record);
// Controls to record. False (record unchanged) when a field is refused: its message is shown
// and the field gets the focus.
bool ReadSalaryFromControls(QWidget& page, QByteArray& record);

}  // namespace SalaryForm
