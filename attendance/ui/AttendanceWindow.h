#pragma once
// What the attendance windows share: the application, the operator's right to write (level
// against column 2 of a required-level row), and the way out of a modeless window: Exit and
// Escape tell the main frame, which destroys it (a window opened without a frame deletes
// itself).
#include <QDialog>
#include <QPointer>

#include <cstdint>

class CClientApp;

class AttendanceWindow : public QDialog {
    Q_OBJECT
public:
    AttendanceWindow(CClientApp& app, uint32_t templateId, int closeMessage, QWidget* frame);

    void reject() override;

protected:
    bool canWrite(int requiredLevelRow) const;
    CClientApp& m_app;
    const uint32_t m_template;

private:
    int m_closeMessage;
    QPointer<QWidget> m_frame;
};

// A combo box that says when its list is about to drop down (before it shows).
#include <QComboBox>

class DropDownCombo : public QComboBox {
    Q_OBJECT
public:
    using QComboBox::QComboBox;
    void showPopup() override
    {
        emit droppingDown();
        QComboBox::showPopup();
    }

signals:
    void droppingDown();
};
