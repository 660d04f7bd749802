/*
 * Shows which cars are parked and for how long, lets the allowed stay and the alert switch be
 * changed, and opens a gate in alert mode. The opener sets the public fields after construction,
 * so they are read when the window is first shown. The settings give the starting values, which a
 * successful read of the controller's table replaces. Leaving through the exit path checks the
 * edits and writes them to the settings and the controller; each exchange runs through a
 * CarParkLink made by link().
 */
#include "attendance/ui/CDlg_CarStay.h"

#include "users/UserRecord.h"
#include "users/UserStore.h"

#include "core/CClientApp.h"
#include "core/CJsonClient.h"
#include "core/SettingsKeys.h"
#include "core/ui/DialogLayout.h"

#include "platform/MessageService.h"
#include "res/Resources.h"

#include <QApplication>
#include <QButtonGroup>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

using namespace attendance::carpark;

// The stored allowance is clamped before it is narrowed to a byte: 300 becomes 255, where the bare
// cast would wrap it to 44.
CDlg_CarStay::CDlg_CarStay(CClientApp& app, QWidget* parent)
    : QDialog(parent),
      m_app(app),
      m_allowed(uint8_t(std::clamp(settings::kCarParkAllowTime.get(), 0, 255))),
      m_switch(settings::kCarParkAlertOff.get())
{
    setObjectName(QString::number(kTemplate));
    setWindowTitle(res::dialogCaption(kTemplate));
    auto* v = new QVBoxLayout(this);
    auto* g = new QGridLayout;
    v->addLayout(g);
    m_gateText = dlg::edit(this, 2199, 0);
    m_gateText->setReadOnly(true);
    m_stay = dlg::edit(this, 2200, 0);
    m_stay->setReadOnly(true);
    m_allowedEdit = dlg::edit(this, 2201, 3);
    dlg::row(g, 0, kTemplate, 2199, m_gateText);
    dlg::row(g, 1, kTemplate, 2200, m_stay);
    dlg::row(g, 2, kTemplate, 2201, m_allowedEdit);
    m_enable = dlg::radio(this, kTemplate, 2202);
    m_disable = dlg::radio(this, kTemplate, 2203);
    auto* radios = new QButtonGroup(this);
    radios->addButton(m_enable, 0);
    radios->addButton(m_disable, 1);
    g->addWidget(m_enable, 3, 0);
    g->addWidget(m_disable, 3, 1);
    m_list = new QTreeWidget(this);
    m_list->setObjectName(QStringLiteral("2204"));
    m_list->setRootIsDecorated(false);
    m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_list->setHeaderLabels({res::str(10241), res::str(10244), res::str(10240), res::str(10239)});
    m_list->headerItem()->setTextAlignment(0, Qt::AlignCenter);
    for (auto [c, w] : {std::pair{0, 70}, {1, 150}, {2, 60}, {3, 120}})
        m_list->setColumnWidth(c, w);
    m_list->setMinimumWidth(420);
    v->addWidget(m_list);
    auto* buttons = new QHBoxLayout;
    m_ok = dlg::button(this, kTemplate, 1);
    QPushButton* close = dlg::button(this, kTemplate, 2);
    m_ok->setAutoDefault(false);
    close->setAutoDefault(false);
    buttons->addStretch();
    buttons->addWidget(m_ok);
    buttons->addWidget(close);
    v->addLayout(buttons);
    connect(m_ok, &QPushButton::clicked, this, &CDlg_CarStay::OnOkButton);
    connect(close, &QPushButton::clicked, this, &CDlg_CarStay::OnExitButton);
}

void CDlg_CarStay::showEvent(QShowEvent* e)
{
    // Runs before the base class handler, so the controls are filled by the time the dialog
    // handles its show event.
    OnInitDialog();
    QDialog::showEvent(e);
}

CarParkLink CDlg_CarStay::link()
{
    CClientApp& app = m_app;
    // Sends one frame and returns the reply cut to the length received. No client service, or a
    // result other than 1, gives nullopt. The service is looked up at each exchange and not kept.
    auto exchange = [&app](uint8_t a, const QByteArray& frame) -> std::optional<QByteArray> {
        CJsonClient* c = app.services().get<CJsonClient>();
        if (!c)
            return std::nullopt;
        QByteArray reply(1600, '\0');
        size_t len = 0;
        const int rc =
            c->SendExtFrameWhole(a, uint16_t(frame.size()), reinterpret_cast<const uint8_t*>(frame.constData()),
                                 reinterpret_cast<uint8_t*>(reply.data()), size_t(reply.size()), 4, &len);
        if (rc != 1)
            return std::nullopt;
        reply.truncate(qsizetype(len));
        return reply;
    };
    // True means that the user chose Retry.
    auto ask = [] {
        return platform::AfxMessageBox(res::str(10018), platform::MB_RETRYCANCEL | platform::MB_ICONWARNING) ==
               platform::IDRETRY;
    };
    return CarParkLink(exchange, ask);
}

void CDlg_CarStay::OnInitDialog()
{
    // Showing the window again must not read the table anew and overwrite what was typed.
    if (m_initialised)
        return;
    m_initialised = true;
    m_ok->setEnabled(alertMode != 0);
    if (alertMode) {
        m_gateText->setText(entryGate);
        m_stay->setText(QString::number(stayMinutes));
    }
    // The table comes before toControls because it may replace m_allowed and m_switch, which
    // toControls then shows.
    FillStayList();
    toControls();
}

void CDlg_CarStay::toControls()
{
    m_allowedEdit->setText(QString::number(m_allowed));
    (m_switch == 0 ? m_enable : m_disable)->setChecked(true);
}

void CDlg_CarStay::FillStayList()
{
    m_list->clear();
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // The table is read from node 1 of the area the window serves.
    const std::optional<Table> t = link().ReadStayTimes(uint8_t(area), 1);
    QApplication::restoreOverrideCursor();
    // After a failed read the list stays empty, and the allowance and switch keep the values they
    // had.
    if (!t)
        return;
    m_allowed = t->allowed;
    m_switch = t->alertOn ? 0 : 1;
    UserStore users = UserStore::forApp(m_app);
    for (int k = 0; k < kEntries; ++k) {
        // Entries at kFree or above hold no car and get no row.
        if (t->minutes[size_t(k)] >= kFree)
            continue;
        QString name;
        UserRecord r;
        // A user whose record does not load still gets a row, with an empty name.
        if (users.LoadUserRecord(kFirstUser + k, r) == 1) {
            // The name is stored as 16-bit units, low byte first, and ends at a zero unit or after
            // NameChars units: the bytes 0x41 0x00 give the letter A.
            for (int i = 0; i < int(UserRecord::NameChars); ++i) {
                const char16_t u =
                    char16_t(r.data()[UserRecord::Name + 2 * i] | (r.data()[UserRecord::Name + 2 * i + 1] << 8));
                if (!u)
                    break;
                name.append(QChar(u));
            }
        }
        auto* item = new QTreeWidgetItem({QString::asprintf("%05d", kFirstUser + k), name,
                                          QString::asprintf("%03d", t->station[size_t(k)]),
                                          QString::number(t->minutes[size_t(k)])});
        item->setTextAlignment(0, Qt::AlignCenter);
        m_list->addTopLevelItem(item);
    }
}

void CDlg_CarStay::OnExitButton()
{
    // Kept for the comparison below, so that closing without a change writes neither the settings
    // nor the controller.
    const uint8_t allowedBefore = m_allowed;
    const int switchBefore = m_switch;
    bool ok = false;
    const int v = m_allowedEdit->text().trimmed().toInt(&ok);
    // The range is checked before the cast to a byte. A refused value keeps the window open, also
    // on Escape, since reject() leads here.
    if (!ok || v < kMinAllowed || v > kMaxAllowed) {
        platform::AfxMessageBox(
            QStringLiteral("Please enter an integer between %1 and %2.").arg(kMinAllowed).arg(kMaxAllowed),
            platform::MB_ICONWARNING);
        m_allowedEdit->setFocus();
        return;
    }
    m_allowed = uint8_t(v);
    m_switch = m_disable->isChecked() ? 1 : 0;
    if (m_allowed != allowedBefore || m_switch != switchBefore) {
        settings::kCarParkAllowTime.set(m_allowed);
        settings::kCarParkAlertOff.set(m_switch);
        link().WriteStayTimes(uint8_t(area), node, m_allowed, m_switch == 0);
    }
    // done() ends the dialog directly; reject() is overridden to call this method and would
    // recurse without end.
    done(QDialog::Rejected);
}

void CDlg_CarStay::OnOkButton()
{
    CarParkLink l = link();
    for (;;) {
        // Tries until the gate call succeeds or the user cancels, and Cancel leaves the window
        // open. Success closes it without passing through OnExitButton, so edits of the allowance
        // are not stored on this way out.
        if (l.tryOpenGate(uint8_t(area), node, gate)) {
            done(QDialog::Accepted);
            return;
        }
        if (platform::AfxMessageBox(res::str(10018), platform::MB_RETRYCANCEL | platform::MB_ICONWARNING) !=
            platform::IDRETRY)
            return;
    }
}
