/*
 * Keeps one door-set window for the user editor and looks up door-group names. The window is held
 * by a QPointer, so one destroyed elsewhere reads as null and the next opening makes a new one.
 */
#include "access/ui/AccessUserDoors.h"
#include "access/ui/CDlgUserDoorGroupSet.h"

#include "access/AccessStore.h"

#include "core/ui/CMainFrame.h"

#include <QApplication>

namespace {

QWidget* mainFrame()
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (qobject_cast<CMainFrame*>(w))
            return w;
    return nullptr;
}

}  // namespace

// The window may already have gone with its parent; the pointer is then null and the delete does
// nothing.
AccessUserDoors::~AccessUserDoors() { delete m_window.data(); }

CDlgUserDoorGroupSet* AccessUserDoors::window() const { return m_window.data(); }

QString AccessUserDoors::doorGroupName(int group)
{
    if (group < 1 || group > 253)
        return {};
    DoorGroupNameTable names;
    m_store.LoadDoorGroupNames(names);
    return names.names[size_t(group)];
}

void AccessUserDoors::showDoorGroupSet(QWidget* editor, int user, bool open)
{
    if (!open) {
        if (m_window) {
            m_window->hide();
            m_window->deleteLater();
        }
        return;
    }
    if (m_window) {
        if (m_window->user() != user)
            m_window->SetUser(user);
        m_window->show();
        return;
    }
    m_window = new CDlgUserDoorGroupSet(m_app, m_store, user, editor, mainFrame());
    m_window->show();
}

void AccessUserDoors::storeDoorGroupSet(int user)
{
    // A window showing another user is left alone, so its ticks cannot land in this user's set.
    if (m_window && m_window->user() == user)
        m_window->StoreDoorChecks();
}
