#pragma once
// System parameters: confirm dialogs, screen hiding, pop-up and card-number flags, duty table
// type and overtime rules, month report columns; on a second area the leave types (four
// pages of seven) and the insurance rates, shown as percentages.
#include "core/LeaveSettings.h"
#include "core/ProgramFlags.h"

#include <QDialog>
#include <QString>

#include <array>
#include <functional>

class CClientApp;
class QCheckBox;
class QLineEdit;
class QPushButton;
class QRadioButton;

class CSystemPara : public QDialog {
    Q_OBJECT
public:
    static constexpr uint32_t kTemplate = 1676;

    CSystemPara(CClientApp& app, QWidget* parent = nullptr);
    int page() const { return m_page; }
    int hidingCountdown() const;
    void nextPage();
    void prevPage();
    void accept() override;

private:
    void readRows();
    void showRows();
    void pageEnables();
    QLineEdit* numberEdit(uint32_t id, int value);
    bool readRange(QLineEdit* e, int lo, int hi, int& out);

    CClientApp& m_app;
    LeaveSettings m_leave;
    LeaveSettings m_leaveRead;  // as loaded: a save stores only what differs from it
    std::array<double, 9> m_shownRates{};
    int m_page = 0;
    QPushButton *m_prev, *m_next;
    std::array<QLineEdit*, 7> m_names{};
    std::array<std::array<QCheckBox*, 3>, 7> m_checks{};
    std::array<QLineEdit*, 10> m_rates{};
    std::array<QRadioButton*, 3> m_decimals{};
};
