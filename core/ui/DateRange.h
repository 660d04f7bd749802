#pragma once
// The date ranges of the list and report dialogs: a stored range that runs backwards is
// proposed forwards, and one the operator sets backwards is refused with a message.
class QDateEdit;

namespace dlg {

// An end stored before the start (the lists move the shared start on while the end keeps its
// old default) is proposed as the start's own day.
void proposeForwardRange(QDateEdit* start, QDateEdit* end);
// A range set to run backwards is refused with a message naming both dates, and the end gets
// the focus; true when the range runs forwards (or a date is not valid).
bool forwardRangeOrTell(QDateEdit* start, QDateEdit* end);

}  // namespace dlg
