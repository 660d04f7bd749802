/*
 * Edits the required command levels and the alarm e-mail account in one dialog. The constructor
 * loads both and keeps an untouched copy of each, which the saves to the shared stores pass along
 * with the edited values. cells() ties the combos to the table: its order is the order of
 * m_combos, and both copy loops index the two side by side. Save and Save As check the port first,
 * then take the controls into the table, write it, make it the live one and store the account.
 */
#include "core/ui/CAccess.h"

#include "core/CClientApp.h"
#include "core/DataFolder.h"
#include "core/SystemError.h"
#include "core/ui/DialogLayout.h"

#include "core/SettingsKeys.h"
#include "platform/MessageService.h"
#include "platform/StoreFile.h"
#include "platform/gui/Choosers.h"
#include "res/Resources.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace {

// The account holds 59 characters per text and 29 for the password; the edits take no more.
constexpr int kTextMax = 59;
constexpr int kPasswordMax = 20;

}  // namespace

// Columns start at 1 because the same numbers place each combo in the grid, where column 0 holds
// the row's label. Rows run from 0 to 10, as the label loop does, so an entry on a further row
// would have no label.
const std::vector<CAccess::Cell>& CAccess::cells()
{
    static const std::vector<Cell> c = {
        {1212, 0, 1}, {1213, 0, 2}, {1214, 0, 3}, {1216, 1, 1}, {1217, 1, 2}, {1218, 2, 1},  {1219, 2, 2},
        {1220, 3, 1}, {1221, 3, 2}, {1222, 4, 1}, {1223, 4, 2}, {1224, 5, 1}, {1225, 5, 2},  {1226, 6, 1},
        {1227, 7, 1}, {1228, 8, 1}, {1229, 9, 1}, {1230, 9, 2}, {1231, 9, 3}, {1232, 10, 1},
    };
    return c;
}

CAccess::CAccess(CClientApp& app, QWidget* parent) : QDialog(parent), m_app(app)
{
    setObjectName(QString::number(kTemplate));
    setWindowTitle(res::dialogCaption(kTemplate));
    auto* top = new QHBoxLayout(this);
    auto* levels = new QGridLayout;
    // Row labels are the strings of the template's group boxes: controls 3000 + row.
    for (int r = 0; r <= 10; ++r) {
        // Created without a parent: the dialog becomes its parent when the grid is added to the
        // top layout.
        auto* l = new QLabel(res::controlText(kTemplate, 3000 + r));
        levels->addWidget(l, r, 0);
    }
    for (const Cell& c : cells()) {
        QComboBox* cb = dlg::combo(this, c.id, 0, 63);
        levels->addWidget(cb, c.row, c.column);
        m_combos.push_back(cb);
    }
    top->addLayout(levels);

    auto* mail = new QGridLayout;
    m_server = dlg::edit(this, 2211, kTextMax);
    m_user = dlg::edit(this, 2212, kTextMax);
    m_auth = dlg::check(this, kTemplate, 2213);
    m_password = dlg::edit(this, 1383, kPasswordMax);
    m_password->setEchoMode(QLineEdit::Password);
    m_from = dlg::edit(this, 2214, kTextMax);
    m_to = dlg::edit(this, 2215, kTextMax);
    m_cc = dlg::edit(this, 2216, kTextMax);
    m_port = dlg::edit(this, 2221, 4);
    // The validator alone still admits 0 to 19; validPort() refuses those when the dialog is
    // saved.
    m_port->setValidator(new QIntValidator(0, 9999, m_port));
    dlg::row(mail, 0, kTemplate, 2211, m_server);
    dlg::row(mail, 1, kTemplate, 2212, m_user);
    mail->addWidget(m_auth, 2, 1);
    dlg::row(mail, 3, kTemplate, 1383, m_password);
    dlg::row(mail, 4, kTemplate, 2214, m_from);
    dlg::row(mail, 5, kTemplate, 2215, m_to);
    dlg::row(mail, 6, kTemplate, 2216, m_cc);
    dlg::row(mail, 7, kTemplate, 2221, m_port);
    auto* buttons = new QHBoxLayout;
    QPushButton* save = dlg::button(this, kTemplate, 1, 1065);
    QPushButton* exit = dlg::button(this, kTemplate, 2, 1050);
    QPushButton* saveAs = dlg::button(this, kTemplate, 1306, 1066);
    buttons->addWidget(save);
    buttons->addWidget(saveAs);
    buttons->addWidget(exit);
    mail->addLayout(buttons, 8, 0, 1, 2);
    top->addLayout(mail);
    connect(save, &QPushButton::clicked, this, &CAccess::accept);
    connect(exit, &QPushButton::clicked, this, &QDialog::reject);
    connect(saveAs, &QPushButton::clicked, this, &CAccess::OnSaveAs);

    LoadEmailAccount();
    // Both copies start equal. Only m_table is edited afterwards; m_tableRead must stay as read,
    // or the save could not tell which cells were changed here.
    m_table = m_tableRead = m_app.requiredLevels();
    TableToControls();
}

// The combo index is the level itself. The clamp keeps a stored value outside 0 to 63 from leaving
// a combo without a selection: 200 is shown as 63 and -1 as 0, and ControlsToTable() then takes
// that shown value back into the table.
void CAccess::TableToControls()
{
    for (size_t i = 0; i < cells().size(); ++i)
        m_combos[i]->setCurrentIndex(std::clamp(m_table.cell(cells()[i].row, cells()[i].column), 0, 63));
}

// Writes just the cells listed in cells(); the rest of the table keeps what was loaded, so it is
// carried along unchanged into a file written by Save As.
void CAccess::ControlsToTable()
{
    for (size_t i = 0; i < cells().size(); ++i)
        m_table.setCell(cells()[i].row, cells()[i].column, m_combos[i]->currentIndex());
}

void CAccess::LoadEmailAccount()
{
    const EmailAccountFields a = m_app.services().get<EmailAccountStore>()->load();
    m_emailRead = a;
    m_server->setText(a.server);
    m_user->setText(a.user);
    m_auth->setChecked(a.auth);
    m_password->setText(a.password);
    m_from->setText(a.from);
    m_to->setText(a.to);
    m_cc->setText(a.cc);
    m_port->setText(QString::number(a.port));
}

// Expects validPort() to have passed, as both callers ensure: toInt() gives 0 for text that is no
// number, and that 0 would be stored as the port.
void CAccess::StoreEmailAccount()
{
    EmailAccountFields a;
    a.auth = m_auth->isChecked();
    a.password = m_password->text().left(29);
    a.server = m_server->text().left(kTextMax);
    a.user = m_user->text().left(kTextMax);
    a.from = m_from->text().left(kTextMax);
    a.to = m_to->text().left(kTextMax);
    a.cc = m_cc->text().left(kTextMax);
    a.port = m_port->text().toInt();
    // What this dialog changed, over what another station may have saved since it opened.
    m_app.services().get<EmailAccountStore>()->saveChanges(m_emailRead, a);
}

// Empty or non-numeric text fails through ok, and a number must also be in range: "19" is refused,
// "20" passes. On refusal the operator gets the message and the focus returns to the port, so
// callers just return and leave the dialog open.
bool CAccess::validPort()
{
    bool ok = false;
    const int p = m_port->text().toInt(&ok);
    if (ok && p >= 20 && p <= 9999)
        return true;
    platform::AfxMessageBox(QStringLiteral("Please enter an integer between 20 and 9999."), platform::MB_ICONWARNING);
    m_port->setFocus();
    return false;
}

// The port check comes before everything else, so a refused port leaves the table, the files and
// the account untouched.
void CAccess::accept()
{
    if (!validPort())
        return;
    ControlsToTable();
    // The live table: the cells changed here over what another station may have saved.
    m_table.saveChanges(m_app.requiredLevelsPath(), m_tableRead);
    // requiredLevels() is assigned through, so the new levels apply in the running program without
    // a restart.
    m_app.requiredLevels() = m_table;
    StoreEmailAccount();
    QDialog::accept();
}

// Cancelling the file chooser returns before the controls are read, so the dialog stays open with
// its edits. Once a file is chosen, the levels also become the live ones and the e-mail account is
// stored, just as with Save.
void CAccess::OnSaveAs()
{
    if (!validPort())
        return;
    const QString folder = settings::kDataPath.get();
    const std::optional<QString> chosen = platform::ChooserService::current().saveFile(
        this, QString(), DataFolder::join(folder, QStringLiteral("*.acc")), QStringLiteral("Access Priority(*.acc)"));
    if (!chosen || chosen->isEmpty())
        return;
    QString path = *chosen;
    // "site" becomes "site.acc", while "site.ACC" and "site.bak" are kept as typed.
    if (!path.endsWith(QLatin1String(".acc"), Qt::CaseInsensitive) && !path.contains(QLatin1Char('.')))
        path += QStringLiteral(".acc");
    ControlsToTable();
    // Onto the live table, whatever the spelling, this is the OK's save: only the cells changed
    // here go over what another station saved since this window read them.
    int err = 0;
    if (platform::storefile::sameFile(path, m_app.requiredLevelsPath()))
        m_table.saveChanges(m_app.requiredLevelsPath(), m_tableRead);
    else if (!m_table.save(path, &err))
        ShowSystemError(err, path);
    m_app.requiredLevels() = m_table;
    StoreEmailAccount();
    // Calls the base class on purpose: CAccess::accept() would write the table to the live file as
    // well, even when another file was chosen.
    QDialog::accept();
}
