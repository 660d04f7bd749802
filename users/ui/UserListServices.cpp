#include "users/ui/UserListServices.h"

#include "users/ui/CCardEdit.h"
#include "users/ui/CNextUser.h"
#include "users/ui/DlgCardTextFormat.h"

#include "core/CClientApp.h"
#include "core/ui/CMainFrame.h"

std::optional<int> UserListServices::pick(QWidget* parent, int current, bool skipInvalid, bool skipNameless,
                                          int direction)
{
    if (!m_app)
        return std::nullopt;
    CNextUser dlg(*m_app, parent);
    dlg.start = current;
    dlg.step = direction < 0 ? -1 : 1;
    dlg.onlyActive = skipInvalid;
    dlg.onlyNamed = skipNameless;
    dlg.exec();
    // Cancelled, the choice stays the current user.
    return dlg.chosenAddress();
}

void UserListServices::run(QWidget* parent)
{
    auto* frame = parent ? qobject_cast<CMainFrame*>(parent->window()) : nullptr;
    DlgCardTextFormat dlg(parent, frame ? frame->worker() : nullptr);
    dlg.exec();
}

void UserListServices::select(QWidget* editor, int user, bool wasOpen)
{
    auto* edit = qobject_cast<CCardEdit*>(editor);
    // An editor that was already open follows the list only while its Lock box is off.
    if (!edit || (wasOpen && edit->locked()))
        return;
    edit->SelectUser(user);
}
