#pragma once
// The user floor dialog as the user editor's tool menu opens it: owned by the access rules,
// offered through the application's service table. Without it the menu entry does nothing.
class QWidget;

class UserFloorEditor {
public:
    virtual ~UserFloorEditor() = default;
    // Runs the modal "User Floor Edit" dialog over parent and returns when it is closed.
    virtual void openUserFloor(QWidget* parent) = 0;
};
