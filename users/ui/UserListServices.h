#pragma once
// What the event list's commands ask of the users subsystem: the next-user dialog of the month
// report, the card text format dialog and showing a user in the open editor.
#include "core/contracts/ListDialogs.h"

class CClientApp;

class UserListServices : public NextUserPicker, public CardTextFormatDialog, public UserCardSelector {
public:
    void attach(CClientApp* app) { m_app = app; }

    std::optional<int> pick(QWidget* parent, int current, bool skipInvalid, bool skipNameless, int direction) override;
    void run(QWidget* parent) override;
    void select(QWidget* editor, int user, bool wasOpen) override;

private:
    CClientApp* m_app = nullptr;
};
