/*
 * Compares the two date fields of a dialog and either mends a backward range silently or refuses
 * it with a message.
 */
#include "core/ui/DateRange.h"

#include "platform/MessageService.h"

#include <QDateEdit>

void dlg::proposeForwardRange(QDateEdit* start, QDateEdit* end)
{
    if (start->date().isValid() && end->date().isValid() && end->date() < start->date())
        end->setDate(start->date());
}

bool dlg::forwardRangeOrTell(QDateEdit* start, QDateEdit* end)
{
    // Equal dates pass as a range of one day: 3 May to 3 May returns true, 3 May to 2 May does
    // not.
    const QDate s = start->date(), e = end->date();
    if (!s.isValid() || !e.isValid() || !(e < s))
        return true;
    platform::AfxMessageBox(
        QStringLiteral("The end date %1 lies before the start date %2: nothing was run. "
                       "Choose an end date on or after the start date.")
            .arg(e.toString(QStringLiteral("yyyy/MM/dd")), s.toString(QStringLiteral("yyyy/MM/dd"))),
        platform::MB_ICONWARNING);
    end->setFocus();
    return false;
}
