/*
 * A small picker whose result code is the address of the chosen user. The caller sets the public
 * fields first, because exec() fills the list from them before the dialog is shown.
 */
#include "users/ui/CNextUser.h"

#include "users/UserDoorReport.h"
#include "users/UserStore.h"

#include <QComboBox>
#include <QHBoxLayout>
#include "widgets/COXBitmapButton.h"

#include <QPushButton>
#include <QVBoxLayout>

CNextUser::CNextUser(CClientApp& app, QWidget* parent) : QDialog(parent), m_app(app)
{
    setObjectName(QString::number(kTemplate));
    auto* top = new QVBoxLayout(this);
    m_list = new QComboBox(this);
    m_list->setObjectName(QStringLiteral("1178"));
    m_list->setMinimumWidth(260);
    top->addWidget(m_list);
    auto* buttons = new QHBoxLayout;
    auto* ok = new COXBitmapButton(QStringLiteral("OK"), this);
    ok->LoadIcon(1032);
    ok->setObjectName(QStringLiteral("1"));
    auto* cancel = new COXBitmapButton(QStringLiteral("Cancel"), this);
    cancel->LoadIcon(1050);
    cancel->setObjectName(QStringLiteral("2"));
    buttons->addStretch();
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    top->addLayout(buttons);
    connect(ok, &QPushButton::clicked, this, &CNextUser::OnOK);
    connect(cancel, &QPushButton::clicked, this, &CNextUser::reject);
    // activated fires for a choice by the user, not for setCurrentIndex(), so filling the list
    // does not close the dialog.
    connect(m_list, &QComboBox::activated, this, &CNextUser::OnOK);
}

void CNextUser::OnInitDialog()
{
    // Through the store: in SQL mode the users file is not where users are.
    UserStore store = UserStore::forApp(m_app);
    m_list->clear();
    m_list->addItems(nextUserEntries(store, start, step, onlyActive, onlyNamed));
    // The second entry is preselected when there is one; a single entry gives index 0 and an empty
    // list -1.
    m_list->setCurrentIndex(m_list->count() > 1 ? 1 : m_list->count() - 1);
    m_chosen = start;
}

void CNextUser::OnOK()
{
    // The address is the text before the first colon. With no selection or no number there, the
    // start address stands.
    m_chosen = start;
    if (m_list->currentIndex() >= 0) {
        bool ok = false;
        const int a = m_list->currentText().section(QLatin1Char(':'), 0, 0).toInt(&ok);
        if (ok)
            m_chosen = a;
    }
    // exec() thus returns the address rather than Accepted; Cancel returns 0 and leaves m_chosen
    // at start.
    done(m_chosen);
}

int CNextUser::exec()
{
    OnInitDialog();
    return QDialog::exec();
}
