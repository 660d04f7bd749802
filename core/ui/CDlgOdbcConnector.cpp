/*
 * Lets the operator edit the name and password of the selected database account, working on its
 * own copy of the accounts. Both constructors fill that copy and then call build(), which leaves
 * the edits empty; showEvent() fills them from the selected account. Accepting puts the text back
 * into the copy in memory, and nothing reaches the disk until Save() is called. prompt() wraps the
 * same steps for the storage set-up and hands the copy back on OK.
 */
#include "core/ui/CDlgOdbcConnector.h"

#include "platform/MessageService.h"
#include "res/Resources.h"
#include "widgets/COXBitmapButton.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

namespace {
QString id(int n) { return QString::number(n); }
}  // namespace

CDlgOdbcConnector::CDlgOdbcConnector(const QString& path, QWidget* parent) : QDialog(parent)
{
    m_accounts.Load(path);
    build();
}

CDlgOdbcConnector::CDlgOdbcConnector(const OdbcAccountFile& accounts, QWidget* parent)
    : QDialog(parent), m_accounts(accounts)
{
    build();
}

void CDlgOdbcConnector::build()
{
    setObjectName(id(IDD));
    setWindowTitle(res::dialogCaption(IDD));
    setModal(true);

    auto* nameLabel = new QLabel(res::controlText(IDD, IDC_NAME_LABEL), this);
    nameLabel->setObjectName(id(IDC_NAME_LABEL));
    auto* passwordLabel = new QLabel(res::controlText(IDD, IDC_PASSWORD_LABEL), this);
    passwordLabel->setObjectName(id(IDC_PASSWORD_LABEL));
    m_name = new QLineEdit(this);
    m_name->setObjectName(id(IDC_NAME));
    m_password = new QLineEdit(this);
    m_password->setObjectName(id(IDC_PASSWORD));
    m_password->setEchoMode(QLineEdit::Password);
    m_name->setMinimumWidth(220);
    nameLabel->setBuddy(m_name);
    passwordLabel->setBuddy(m_password);

    auto* grid = new QGridLayout;
    grid->addWidget(nameLabel, 0, 0);
    grid->addWidget(m_name, 0, 1);
    grid->addWidget(passwordLabel, 1, 0);
    grid->addWidget(m_password, 1, 1);

    auto* ok = new COXBitmapButton(res::controlText(IDD, IDC_OK), this);
    auto* cancel = new COXBitmapButton(res::controlText(IDD, IDC_CANCEL), this);
    ok->LoadIcon(kOkIcon);
    cancel->LoadIcon(kCancelIcon);
    ok->setObjectName(id(IDC_OK));
    cancel->setObjectName(id(IDC_CANCEL));
    ok->setDefault(true);
    // accept() is virtual, so naming QDialog's still runs the override below, which takes over the
    // edits.
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(ok);
    buttons->addWidget(cancel);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addSpacing(8);
    layout->addLayout(buttons);
}

// A hidden dialog needs no refresh, since showEvent() fills the edits when it opens. A visible one
// is refilled at once, which drops text typed for the previous account and not yet accepted.
void CDlgOdbcConnector::SetSelected(int account)
{
    m_accounts.SetSelected(account);
    if (isVisible())
        showEvent(nullptr);
}

// A null event means the call came from SetSelected() to refill the edits; the base class is then
// skipped, as it must get a real event.
void CDlgOdbcConnector::showEvent(QShowEvent* e)
{
    m_name->setText(m_accounts.SelectedName());
    m_password->setText(m_accounts.SelectedPassword());
    m_name->setFocus();
    m_name->selectAll();
    if (e)
        QDialog::showEvent(e);
}

// Changes the selected account alone, with each text cut to kMaxInputChars before it is stored.
void CDlgOdbcConnector::accept()
{
    m_accounts.SetName(m_accounts.Selected(), m_name->text().left(OdbcAccountFile::kMaxInputChars));
    m_accounts.SetPassword(m_accounts.Selected(), m_password->text().left(OdbcAccountFile::kMaxInputChars));
    QDialog::accept();
}

bool CDlgOdbcConnector::Save()
{
    if (m_accounts.Save())
        return true;
    platform::MessageBox(m_accounts.errorText(), QStringLiteral("Open ODBC User File"), platform::MB_ICONERROR);
    return false;
}

// The returned function keeps the bare parent pointer, so the parent must outlive it. On Cancel it
// returns false and the caller's accounts stay as they were, because the dialog edited a copy.
StorageSetup::AccountPrompt CDlgOdbcConnector::prompt(QWidget* parent)
{
    return [parent](OdbcAccountFile& accounts) {
        CDlgOdbcConnector dlg(accounts, parent);
        if (dlg.exec() != QDialog::Accepted)
            return false;
        accounts = dlg.Accounts();
        return true;
    };
}
