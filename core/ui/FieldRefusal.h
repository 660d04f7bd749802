#pragma once
// A value a dialog refuses is told, never dropped without a word: the box names the field and
// what it takes ("Node: Please enter an integer between 0 and 255."), the field gets the focus,
// and nothing is done with the value.
#include <QString>

#include <cstdint>

class QLineEdit;
class QWidget;

namespace dlg {

// What a whole-number field takes, in the words the list options use.
inline QString integerTakes(int64_t low, int64_t high)
{
    return QStringLiteral("Please enter an integer between %1 and %2.").arg(low).arg(high);
}
// "<field>: <takes>", after the lead (a text of the system's own) on a line of its own.
inline QString refusalText(const QString& field, const QString& takes, const QString& lead = {})
{
    const QString said = field + QStringLiteral(": ") + takes;
    return lead.isEmpty() ? said : lead + QLatin1Char('\n') + said;
}

// Shows the refusal in a warning box and gives focus (when given) the focus. Always false, so
// a check ends with `return refuseField(...)`.
bool refuseField(QWidget* focus, const QString& field, const QString& takes, const QString& lead = {});
// The edit's whole number from low to high in out; otherwise refused as above.
bool integerOrTell(QLineEdit* edit, const QString& field, int64_t low, int64_t high, int64_t& out);

}  // namespace dlg
