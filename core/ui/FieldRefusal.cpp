/*
 * Tells the operator about refused dialog input: the integer check hands a failure to the general
 * refusal, whose constant false becomes its own result.
 */
#include "core/ui/FieldRefusal.h"

#include "platform/MessageService.h"

#include <QLineEdit>

bool dlg::refuseField(QWidget* focus, const QString& field, const QString& takes, const QString& lead)
{
    platform::AfxMessageBox(refusalText(field, takes, lead), platform::MB_ICONWARNING);
    if (focus)
        focus->setFocus();
    return false;
}

bool dlg::integerOrTell(QLineEdit* edit, const QString& field, int64_t low, int64_t high, int64_t& out)
{
    bool ok = false;
    // Written even on refusal: text that is no number leaves 0 here.
    out = edit->text().trimmed().toLongLong(&ok);
    if (ok && out >= low && out <= high)
        return true;
    return refuseField(edit, field, integerTakes(low, high));
}
