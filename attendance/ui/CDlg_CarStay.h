#pragma once
// The car park's over-stay window: the cars a controller holds as parked, the allowed stay and
// the alert switch (kept in the settings and written to the controller when changed), and, when
// an over-stay event opens it, the entry gate with the stay so far and the gate opening.
#include "attendance/CarPark.h"

#include <QDialog>
#include <QString>

class CClientApp;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTreeWidget;

class CDlg_CarStay : public QDialog {
    Q_OBJECT
public:
    static constexpr uint32_t kTemplate = 1736;
    CDlg_CarStay(CClientApp& app, QWidget* parent = nullptr);

    // Set by an opener before the window shows.
    int alertMode = 0;
    QString entryGate;
    int area = 0;
    uint8_t node = 1;
    uint8_t gate = 1;
    uint8_t stayMinutes = 0;

    // Set-up: runs once, when the window first shows (or when called).
    void OnInitDialog();
    void FillStayList();
    void OnOkButton();
    void OnExitButton();
    void reject() override { OnExitButton(); }

    uint8_t allowedMinutes() const { return m_allowed; }
    int alertSwitch() const { return m_switch; }
    QTreeWidget* list() const { return m_list; }
    QLineEdit* allowedEdit() const { return m_allowedEdit; }
    QRadioButton* enableRadio() const { return m_enable; }
    QRadioButton* disableRadio() const { return m_disable; }
    QPushButton* okButton() const { return m_ok; }

protected:
    void showEvent(QShowEvent* e) override;

private:
    attendance::carpark::CarParkLink link();
    void toControls();

    CClientApp& m_app;
    uint8_t m_allowed;
    int m_switch;  // 0 enable, 1 disable
    bool m_initialised = false;
    QLineEdit* m_gateText;
    QLineEdit* m_stay;
    QLineEdit* m_allowedEdit;
    QRadioButton* m_enable;
    QRadioButton* m_disable;
    QTreeWidget* m_list;
    QPushButton* m_ok;
};
