/*
 * Edits one user's salary record in a form that SalaryForm builds, fills and reads back. A record
 * moves between the PayrollStore, m_record and the controls: picking a user loads and shows it,
 * while Yes and Copy read the controls and store it. m_user tells which record a save writes, so
 * it changes together with m_record. m_copy survives a change of user, and Paste writes it to the
 * user then current.
 */
#include "attendance/ui/CDlgSalary.h"

#include "attendance/AttendanceStores.h"
#include "attendance/ui/SalaryForm.h"
#include "attendance/ui/UserNameList.h"

#include "core/CClientApp.h"
#include "core/CommandTable.h"
#include "core/ui/CMainFrame.h"
#include "core/ui/DialogLayout.h"

#include "platform/MessageService.h"
#include "res/Resources.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

CDlgSalary::CDlgSalary(CClientApp& app, AttendanceStores& stores, QWidget* frame)
    : AttendanceWindow(app, kTemplate, cmd::SalaryEdit, frame), m_stores(stores)
{
    setWindowTitle(res::str(10299));
    auto* v = new QVBoxLayout(this);
    auto* top = new QHBoxLayout;
    m_users = new QComboBox(this);
    m_users->setObjectName(QStringLiteral("1593"));
    m_users->setMinimumWidth(220);
    top->addWidget(new QLabel(res::controlText(kTemplate, 1593), this));
    top->addWidget(m_users);
    top->addStretch();
    v->addLayout(top);
    auto* g = new QGridLayout;
    v->addLayout(g);

    PayrollStore payroll = m_stores.payroll();
    // The list stops at the salary file's 50,000 records.
    const int count = std::min(m_app.modes().userCapacity, PayrollStore::kSalaryUsers);
    // With a capacity of 60,000 count is 50,000; with 0 the list stays empty and no entry is
    // selected below.
    if (count > 0) {
        const QStringList names = attendance::userNames(m_app, count);
        for (int i = 0; i < count; ++i)
            m_users->addItem(names.value(i));
    }
    // The grades are read first because the form is built from them.
    payroll.LoadInsuranceRates(m_grades);
    SalaryForm::build(*this, *g, m_grades);

    auto* buttons = new QHBoxLayout;
    QPushButton* yes = dlg::button(this, kTemplate, 1, 1032);
    QPushButton* copy = dlg::button(this, kTemplate, 1786, 1701);
    QPushButton* paste = dlg::button(this, kTemplate, 1787, 1702);
    QPushButton* exit = dlg::button(this, kTemplate, 2, 1050);
    for (QPushButton* b : {yes, copy, paste, exit}) {
        b->setAutoDefault(false);
        buttons->addWidget(b);
    }
    yes->setDefault(true);
    v->addLayout(buttons);

    m_record = PayrollStore::defaultSalaryRecord();
    payroll.LoadSalaryRecord(0, m_record);
    m_copy = m_record;
    m_users->setCurrentIndex(count > 0 ? 0 : -1);
    ShowSalaryRecord();
    OnCopy();

    // QComboBox emits activated for a choice made by the user and not for setCurrentIndex, so
    // showUser can move the list without loading the record twice.
    connect(m_users, &QComboBox::activated, this, &CDlgSalary::OnSelectUser);
    connect(yes, &QPushButton::clicked, this, &CDlgSalary::OnOK);
    connect(copy, &QPushButton::clicked, this, &CDlgSalary::OnCopy);
    connect(paste, &QPushButton::clicked, this, &CDlgSalary::OnPaste);
    connect(exit, &QPushButton::clicked, this, &CDlgSalary::reject);
}

void CDlgSalary::ShowSalaryRecord() { SalaryForm::ShowSalaryRecord(*this, m_record); }

int CDlgSalary::SaveSalaryFromControls()
{
    if (!SalaryForm::ReadSalaryFromControls(*this, m_record))
        return 0;
    if (!m_stores.payroll().SaveSalaryRecord(m_user, m_record)) {
        platform::AfxMessageBox(m_stores.payroll().salaryFile() + QStringLiteral(" : Write Error !"),
                                platform::MB_ICONERROR);
        return -1;
    }
    return 1;
}

void CDlgSalary::OnOK()
{
    // After a refused field (0) the controls keep what was typed, so that it can be corrected.
    if (SaveSalaryFromControls() != 0)
        ShowSalaryRecord();
}

void CDlgSalary::OnSelectUser(int index)
{
    if (index < 0)
        return;
    m_user = index;
    // The default record replaces the previous user's bytes before the load, so none of them can
    // remain in m_record.
    m_record = PayrollStore::defaultSalaryRecord();
    m_stores.payroll().LoadSalaryRecord(m_user, m_record);
    ShowSalaryRecord();
}

void CDlgSalary::showUser(int user)
{
    if (user < 0 || user >= PayrollStore::kSalaryUsers)
        return;
    // A user past the end of the list still becomes the current one; the combo then keeps its old
    // entry.
    if (user < m_users->count())
        m_users->setCurrentIndex(user);
    m_user = user;
    m_record = PayrollStore::defaultSalaryRecord();
    m_stores.payroll().LoadSalaryRecord(m_user, m_record);
    ShowSalaryRecord();
}

void CDlgSalary::OnCopy()
{
    // The controls are read first, so that accepted edits reach the buffer and not just what was
    // last loaded.
    SaveSalaryFromControls();
    m_copy = m_record;
}

void CDlgSalary::OnPaste()
{
    // Unsaved edits of the current user are replaced, and the pasted record is written at once
    // without waiting for Yes.
    m_record = m_copy;
    ShowSalaryRecord();
    if (!m_stores.payroll().SaveSalaryRecord(m_user, m_record))
        platform::AfxMessageBox(m_stores.payroll().salaryFile() + QStringLiteral(" : Write Error !"),
                                platform::MB_ICONERROR);
}
