#pragma once
// The duty-record editor: one user's attendance record of one day from a daily report, as a
// modal dialog over a copy of the 48 bytes; OK stores every field, AUTO asks the caller to
// recompute the record from the duty tables.
#include "attendance/DutyRecordEdit.h"

#include <QDialog>

class CClientApp;
class AttendanceStores;
class QCheckBox;
class QComboBox;
class QLineEdit;

class CEditOnduty : public QDialog {
    Q_OBJECT
public:
    static constexpr uint32_t kTemplate = 1019;
    using Record = attendance::dutyrecord::Record;
    CEditOnduty(CClientApp& app, AttendanceStores& stores, int recordIndex, const Record& record,
                QWidget* parent = nullptr);

    void OnOK();
    void OnAutoButton();
    void accept() override { OnOK(); }

    const Record& record() const { return m_record; }
    int autoFlag() const { return m_auto; }
    QComboBox* hourCombo(attendance::dutyrecord::Time t) const { return m_hour[t]; }
    QComboBox* minuteCombo(attendance::dutyrecord::Time t) const { return m_minute[t]; }
    QComboBox* kindCombo(int which) const { return which == 1 ? m_kind1 : m_kind2; }
    QLineEdit* hoursEdit(int which) const { return which == 1 ? m_hours1 : m_hours2; }
    QCheckBox* lockCheck() const { return m_lock; }

private:
    attendance::dutyrecord::Form form() const;

    CClientApp& m_app;
    Record m_record;
    int m_auto = 0;
    QComboBox* m_hour[attendance::dutyrecord::kTimes];
    QComboBox* m_minute[attendance::dutyrecord::kTimes];
    QComboBox* m_kind1;
    QComboBox* m_kind2;
    QLineEdit* m_hours1;
    QLineEdit* m_hours2;
    QCheckBox* m_lock;
};
