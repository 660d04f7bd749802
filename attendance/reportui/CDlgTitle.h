#pragma once
// "Report Title Define": the heading of printed reports (two title lines, each printed only
// when its box is checked, and the printing time) and the date, time and calendar formats the
// reports and the attendance export share. Cancel writes nothing.
#include <QDialog>

class QButtonGroup;
class QCheckBox;
class QLineEdit;

class CDlgTitle : public QDialog {
    Q_OBJECT
public:
    static constexpr uint32_t kTemplate = 1717;
    explicit CDlgTitle(QWidget* parent = nullptr);

    void accept() override;  // OnOK

private:
    QCheckBox* m_line1;
    QCheckBox* m_line2;
    QCheckBox* m_time;
    QLineEdit* m_title1;
    QLineEdit* m_title2;
    QButtonGroup* m_date;
    QButtonGroup* m_clock;
    QButtonGroup* m_calendar;
};
