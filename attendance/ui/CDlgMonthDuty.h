#pragma once
// The monthly duty editor: the duties of one month, ten days of one duty at a time, paged by
// seven days; the shown month is saved when the month changes; a copy buffer carries one
// duty's month to another duty or month.
#include "attendance/DutyEditing.h"
#include "attendance/ui/AttendanceWindow.h"

#include <optional>

class AttendanceStores;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

class CDlgMonthDuty : public AttendanceWindow {
    Q_OBJECT
public:
    static constexpr uint32_t kTemplate = 1699;
    static constexpr int kRows = attendance::duty::MonthPage::kRows;
    // year, month: the month shown first (today's when 0).
    CDlgMonthDuty(CClientApp& app, AttendanceStores& stores, QWidget* frame = nullptr, int year = 0, int month = 0);

    void accept() override { OnOK(); }  // Save (and Enter) keep the dialog open
    void OnOK();
    // The shown month's duties and the names as stored now, with the marks their next save is
    // compared with.
    void Load();
    void DrawCalendar();
    void ShowDayData(int duty);
    // Every shown time is one the duty records hold (hours 00-47, a night shift's times after
    // midnight counted on from 24; minutes 00-59); otherwise the operator is told which day and
    // column, its field gets the focus, and false. Checked before the shown page is taken into
    // the table (another page, duty or month, the copy, the saves).
    bool TimesOfDayOrTell();
    void OnSelectDuty(int index);
    void OnDropDownDuty();
    void OnNextMonth();
    void OnPrevMonth();
    void OnSelectYear(int index);
    void OnSelectMonth(int index);
    void OnCopyDay();
    void OnPasteDay();
    void SaveAsFiles();
    void SaveText();

    int currentDuty() const { return m_duty; }
    int shownMonth() const { return m_month; }
    int shownYear() const { return m_year; }
    int firstDay() const { return m_page.first; }
    const attendance::duty::MonthlyTable& table() const { return m_table; }
    const DutyStore::Names& names() const { return m_names; }
    QComboBox* dutyCombo() const { return m_dutyCombo; }
    QComboBox* flexCombo() const { return m_flexCombo; }
    QComboBox* yearCombo() const { return m_yearCombo; }
    QComboBox* monthCombo() const { return m_monthCombo; }
    QLabel* dayLabel(int row) const { return m_labels[row]; }
    QLineEdit* hours(int row, attendance::duty::Field f) const { return m_h[f][row]; }
    QLineEdit* minutes(int row, attendance::duty::Field f) const { return m_m[f][row]; }
    QPushButton* prevButton() const { return m_prev; }
    QPushButton* nextButton() const { return m_next; }

private:
    AttendanceStores& m_stores;
    attendance::duty::MonthlyTable m_table;
    DutyStore::Names m_names;
    DutyStore::Names m_namesRead;  // as loaded: names left as they were are not written
    DutyStore::ReadMark m_monthMark, m_namesMark;
    QByteArray m_copy;
    int m_year = 2000;
    int m_month = 1;
    int m_firstWeekday = 0;
    attendance::duty::MonthPage m_page;
    int m_duty = 0;
    DutyNameCombo* m_dutyCombo;
    QComboBox* m_flexCombo;
    QComboBox* m_yearCombo;
    QComboBox* m_monthCombo;
    QLabel* m_labels[kRows];
    QLineEdit* m_h[attendance::duty::kFields][kRows];
    QLineEdit* m_m[attendance::duty::kFields][kRows];
    QPushButton* m_prev;
    QPushButton* m_next;
};
