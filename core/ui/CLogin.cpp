#include "core/ui/CLogin.h"

#include "core/OperatorTable.h"
#include "core/ui/DialogLayout.h"

#include "res/Resources.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

CLogin::CLogin(OperatorTable& ops, QWidget* parent) : QDialog(parent), m_ops(ops)
{
    setObjectName(QString::number(kTemplate));
    setWindowTitle(res::dialogCaption(kTemplate));
    auto* g = new QGridLayout(this);
    m_name = dlg::edit(this, 1384, OperatorTable::kMaxTyped);
    m_password = dlg::edit(this, 1383, OperatorTable::kMaxTyped);
    m_password->setEchoMode(QLineEdit::Password);
    dlg::row(g, 0, kTemplate, 1384, m_name);
    dlg::row(g, 1, kTemplate, 1383, m_password);
    auto* buttons = new QHBoxLayout;
    QPushButton* ok = dlg::button(this, kTemplate, 1, 1056);
    QPushButton* cancel = dlg::button(this, kTemplate, 2, 1061);
    ok->setDefault(true);
    buttons->addStretch();
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    // A refused log-in is said in the box itself, which stays open for the next try.
    m_refused = new QLabel(this);
    m_refused->setObjectName(QStringLiteral("refused"));
    m_refused->setStyleSheet(QStringLiteral("color: #b00000"));
    m_refused->hide();
    g->addWidget(m_refused, 2, 0, 1, 2);
    g->addLayout(buttons, 3, 0, 1, 2);
    connect(ok, &QPushButton::clicked, this, [this] {
        if (CheckDialogLogin()) {
            accept();
            return;
        }
        m_refused->setText(QStringLiteral("Wrong login name or password: please try again."));
        m_refused->show();
        m_password->clear();
        m_password->setFocus();
    });
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    // The table is read afresh each time, so accounts changed elsewhere apply at once.
    m_ops.LoadLoginFile();
}

int CLogin::CheckDialogLogin()
{
    // The dialog reads at most 17 characters of each field.
    return m_ops.LoginByName(m_name->text().left(OperatorTable::kMaxTyped),
                             m_password->text().left(OperatorTable::kMaxTyped))
               ? 1
               : 0;
}
