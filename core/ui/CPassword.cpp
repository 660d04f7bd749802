/*
 * Edits a private copy of the operator table, one account at a time, so the caller's table stays
 * untouched and the result is read through table(). ShowOperator fills the fields from the entry
 * m_selected, and ApplyOperator checks them and writes them back to the same entry. Choosing
 * another operator or pressing OK goes through ApplyOperator first, and a refusal keeps the dialog
 * on the current account.
 */
#include "core/ui/CPassword.h"

#include "core/ui/DialogLayout.h"

#include "platform/MessageService.h"
#include "res/Resources.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>

CPassword::CPassword(const OperatorTable& ops, QWidget* parent) : QDialog(parent)
{
    setObjectName(QString::number(kTemplate));
    setWindowTitle(res::dialogCaption(kTemplate));
    m_copy.setBytes(ops.bytes());
    m_copy.setCurrent(ops.current());
    m_duplicateMessage = res::str(10297);

    auto* g = new QGridLayout(this);
    m_user = dlg::combo(this, 1172, 0, 99);
    m_level = dlg::combo(this, 1191, 0, 63);
    m_name = dlg::edit(this, 1384, OperatorTable::kMaxTyped);
    m_password = dlg::edit(this, 1383, OperatorTable::kMaxTyped);
    // Typed over, never shown: whoever stands behind the administrator sees no password.
    m_password->setEchoMode(QLineEdit::Password);
    dlg::row(g, 0, kTemplate, 1172, m_user);
    dlg::row(g, 1, kTemplate, 1191, m_level);
    dlg::row(g, 2, kTemplate, 1384, m_name);
    dlg::row(g, 3, kTemplate, 1383, m_password);
    for (int b = 0; b < 8; ++b) {
        // Box b stands for bit b of the operator's flags, two boxes to a grid row: box 5 has
        // control 1842 and lands in row 6, column 2.
        m_flags[b] = dlg::check(this, kTemplate, 1837 + b);
        g->addWidget(m_flags[b], 4 + b / 2, b % 2 * 2, 1, 2);
    }
    auto* buttons = new QHBoxLayout;
    QPushButton* ok = dlg::button(this, kTemplate, 1, 1060);
    QPushButton* cancel = dlg::button(this, kTemplate, 2, 1061);
    buttons->addStretch();
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    g->addLayout(buttons, 8, 0, 1, 4);
    connect(ok, &QPushButton::clicked, this, &CPassword::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);

    m_selected = ops.current();
    m_user->setCurrentIndex(m_selected);
    // Both conditions are needed. For anybody else the operator list stays disabled on their own
    // entry, which is what confines them to their own name and password.
    const bool admin = ops.currentLevel() >= 63 && (ops.currentFlags() & OperatorTable::LoginPassword);
    m_user->setEnabled(admin);
    m_level->setEnabled(admin);
    for (QCheckBox* c : m_flags)
        c->setEnabled(admin);
    ShowOperator();
    connect(m_user, &QComboBox::activated, this, &CPassword::OnSelectOperator);
}

void CPassword::ShowOperator()
{
    // The index is the level itself, so it must stay within 0 to 63: a stored 70 shows as 63, and
    // the next ApplyOperator writes 63.
    m_level->setCurrentIndex(std::clamp(m_copy.level(m_selected), 0, 63));
    m_name->setText(m_copy.name(m_selected));
    m_password->setText(m_copy.password(m_selected));
    const uint32_t f = m_copy.flags(m_selected);
    for (int b = 0; b < 8; ++b)
        m_flags[b]->setChecked((f >> b) & 1u);
}

int CPassword::ApplyOperator()
{
    // Only the low eight bits have boxes; the higher ones are carried over. Flags 0x105 with box 1
    // alone ticked become 0x102.
    uint32_t f = m_copy.flags(m_selected) & ~0xFFu;
    for (int b = 0; b < 8; ++b)
        if (m_flags[b]->isChecked())
            f |= 1u << b;
    m_copy.setFlags(m_selected, f);
    const QString typed = m_name->text().left(OperatorTable::kMaxTyped);
    // An operator logs in by name: one without a name is locked out for good. An unused entry
    // keeps both fields empty, which is also how another operator's account is retired.
    if (typed.isEmpty() && (m_selected == m_copy.current() || !m_password->text().isEmpty())) {
        const QString name = res::controlText(kTemplate, 1384), password = res::controlText(kTemplate, 1383);
        platform::AfxMessageBox(
            m_selected == m_copy.current()
                ? QStringLiteral("%1 can't be empty: you log in by it. Type a name of up to %2 characters.")
                      .arg(name)
                      .arg(OperatorTable::kMaxTyped)
                : QStringLiteral("%1 can't be empty while operator %2 has a %3: type a name of up to %4 characters, "
                                 "or empty the %3 too to retire the account.")
                      .arg(name, QString::asprintf("%02d", m_selected), password)
                      .arg(OperatorTable::kMaxTyped),
            platform::MB_ICONERROR);
        return 0;
    }
    for (int i = 0; i < OperatorTable::kOperators; ++i) {
        if (i == m_selected)
            continue;
        // Empty names are skipped because the comparison below, taken over zero characters, would
        // match whatever was typed.
        const QString other = m_copy.name(i);
        // Compared over the other name's length: "ab" already blocks "abc".
        if (!other.isEmpty() && typed.left(other.size()) == other) {
            platform::AfxMessageBox(m_duplicateMessage, platform::MB_ICONERROR);
            return 0;
        }
    }
    m_copy.setLevel(m_selected, m_level->currentIndex());
    m_copy.setName(m_selected, typed);
    m_copy.setPassword(m_selected, m_password->text().left(OperatorTable::kMaxTyped));
    return 1;
}

// The list has already moved to index while m_selected still names the old entry, so the fields
// are stored there before it changes. On a refusal the list is put back, to keep it and m_selected
// in step.
void CPassword::OnSelectOperator(int index)
{
    if (!ApplyOperator()) {
        QSignalBlocker block(m_user);
        m_user->setCurrentIndex(m_selected);
        ShowOperator();
        return;
    }
    m_selected = index;
    ShowOperator();
}

void CPassword::accept()
{
    // A refused entry leaves the dialog open with the typed text still in the fields.
    if (ApplyOperator())
        QDialog::accept();
}
