#pragma once
// The weekly duty editor: the 50 weekly duties, one at a time (on, break out, break return,
// off and overtime start per weekday, the flexible minutes, the name), kept in the editor's
// own copies until Save; a copy of the tables to other files and a text listing.
#include "attendance/DutyEditing.h"
#include "attendance/ui/AttendanceWindow.h"

#include <optional>

class AttendanceStores;
class QComboBox;
class QLineEdit;
class QPushButton;

class CWorkTime : public AttendanceWindow {
    Q_OBJECT
public:
    static constexpr uint32_t kTemplate = 1015;
    CWorkTime(CClientApp& app, AttendanceStores& stores, QWidget* frame = nullptr);

    void accept() override {}  // Enter does nothing
    void ShowWeek();
    void ReadWeekFromControls(int duty);
    void OnSelectDuty(int index);
    void OnDropDownDuty();
    void OnSave();
    // The duties and names as stored now, with the marks their next save is compared with.
    void Load();
    // Every shown time is one the duty records hold (hours 00-47, a night shift's times after
    // midnight counted on from 24; minutes 00-59); otherwise the operator is told which one, its
    // field gets the focus, and false. Save, Save As and Text File write nothing else.
    bool TimesOfDayOrTell();
    void SaveAs();
    void SaveText();

    int currentDuty() const { return m_duty; }
    const attendance::duty::WeeklyTable& table() const { return m_table; }
    const DutyStore::Names& names() const { return m_names; }
    QComboBox* dutyCombo() const { return m_dutyCombo; }
    QComboBox* flexCombo() const { return m_flexCombo; }
    QLineEdit* hours(int day, attendance::duty::Field f) const { return m_h[f][day]; }
    QLineEdit* minutes(int day, attendance::duty::Field f) const { return m_m[f][day]; }

private:
    AttendanceStores& m_stores;
    attendance::duty::WeeklyTable m_table;
    DutyStore::Names m_names;
    DutyStore::Names m_namesRead;  // as loaded: names left as they were are not written
    DutyStore::ReadMark m_weeklyMark, m_namesMark;
    int m_duty = 0;
    // What the operator typed into the duty combo since the last read-back (the combo's text
    // already shows a chosen entry by the time its choice is reported).
    DutyNameCombo* m_dutyCombo;
    QComboBox* m_flexCombo;
    QLineEdit* m_h[attendance::duty::kFields][7];
    QLineEdit* m_m[attendance::duty::kFields][7];
};
