#include "attendance/ui/CDlgInsuranceRate.h"

#include "attendance/AttendanceStores.h"

#include "core/ui/DialogLayout.h"

#include "res/Resources.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

#include <cmath>

CDlgInsuranceRate::CDlgInsuranceRate(AttendanceStores& stores, QWidget* parent) : QDialog(parent), m_stores(stores)
{
    setObjectName(QString::number(kTemplate));
    setWindowTitle(res::dialogCaption(kTemplate));
    auto* v = new QVBoxLayout(this);
    auto* g = new QGridLayout;
    v->addLayout(g);
    m_stores.payroll().LoadInsuranceRates(m_grades);
    const auto* digits = new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,9}")), this);
    for (int i = 0; i < PayrollStore::kGrades; ++i) {
        QLineEdit* e = dlg::edit(this, uint32_t(1897 + i), kDigits);
        e->setValidator(digits);
        e->setMaximumWidth(90);
        // Shown as the whole number (the fraction cut toward zero).
        const double v = std::trunc(double(m_grades[size_t(i)]));
        e->setText(std::isfinite(v) ? QString::number(qlonglong(v)) : QStringLiteral("0"));
        m_edits[i] = e;
        m_shown[i] = e->text();
        const int col = i / 10, row = i % 10;
        g->addWidget(new QLabel(QString::asprintf("%02d", i + 1), this), row, 2 * col);
        g->addWidget(e, row, 2 * col + 1);
    }
    auto* buttons = new QHBoxLayout;
    QPushButton* ok = dlg::button(this, kTemplate, 1, 1032);
    QPushButton* cancel = dlg::button(this, kTemplate, 2, 1050);
    buttons->addStretch();
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    v->addLayout(buttons);
    connect(ok, &QPushButton::clicked, this, &CDlgInsuranceRate::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

void CDlgInsuranceRate::accept()
{
    // Only the grades this window changes are saved, over the grades stored now, so another
    // station's saved since stay: those typed over, and those read with a fraction, which the
    // window shows (and stores) as whole numbers.
    std::map<int, float> changed;
    for (int i = 0; i < PayrollStore::kGrades; ++i) {
        const float grade = float(m_edits[i]->text().left(kDigits).toLongLong());
        if (m_edits[i]->text() != m_shown[i] || grade != m_grades[size_t(i)])
            changed[i] = grade;
    }
    // A save that failed (told) leaves the dialog open with the operator's grades.
    if (!m_stores.payroll().saveInsuranceChanges(changed))
        return;
    QDialog::accept();
}
