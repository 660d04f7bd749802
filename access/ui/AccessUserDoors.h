#pragma once
// What the user editor asks of the access rules: door-group names for its combo, and the
// per-user door and zone window beside it, opened, switched to another user, told to store
// its ticks and closed. The editor holds the window only through this object.
#include "core/contracts/AccessServices.h"

#include <QPointer>
#include <QString>

class AccessStore;
class CClientApp;
class CDlgUserDoorGroupSet;
class QWidget;

class AccessUserDoors : public UserDoorAccess {
public:
    AccessUserDoors(CClientApp& app, AccessStore& store) : m_app(app), m_store(store) {}
    ~AccessUserDoors() override;

    // The name of group 1..253 (empty outside).
    QString doorGroupName(int group) override;
    // open: the window beside the editor showing the user (made, or told the user); closed
    // otherwise.
    void showDoorGroupSet(QWidget* editor, int user, bool open) override;
    // The open window's ticks into the user's set (before the editor saves the user).
    void storeDoorGroupSet(int user) override;

    CDlgUserDoorGroupSet* window() const;

private:
    CClientApp& m_app;
    AccessStore& m_store;
    QPointer<CDlgUserDoorGroupSet> m_window;
};
