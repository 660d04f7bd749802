#pragma once
// The insured-value grades: 50 edits of whole numbers (nine digits at most), saved on OK.
#include "attendance/PayrollStore.h"

#include <QDialog>

class AttendanceStores;
class QLineEdit;

class CDlgInsuranceRate : public QDialog {
    Q_OBJECT
public:
    static constexpr uint32_t kTemplate = 1713;
    static constexpr int kDigits = 9;
    CDlgInsuranceRate(AttendanceStores& stores, QWidget* parent = nullptr);

    void accept() override;
    QLineEdit* grade(int i) const { return m_edits[i]; }

private:
    AttendanceStores& m_stores;
    PayrollStore::Grades m_grades{};
    QLineEdit* m_edits[PayrollStore::kGrades];
    QString m_shown[PayrollStore::kGrades];  // each edit's text as the store filled it
};
