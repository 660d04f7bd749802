/*
 * Edits the times, leave kinds, leave hours and lock of one attendance record. The constructor
 * unpacks the record into a Form and fills the controls from it; form() gathers them back in the
 * same layout. OK and AUTO both apply that form to a scratch copy and let the outcome decide
 * whether it replaces m_record and whether the dialog closes. After it closes as accepted, the
 * caller takes the result from record() and learns from autoFlag() which of the two buttons was
 * used.
 */
#include "attendance/ui/CEditOnduty.h"

#include "attendance/AttendanceStores.h"

#include "core/CClientApp.h"
#include "core/RequiredLevels.h"
#include "core/ui/DialogLayout.h"

#include "platform/MessageService.h"
#include "res/Resources.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

using namespace attendance::dutyrecord;

namespace {
// Hour and minute combo of each time, in the editor's order.
constexpr int kHourIds[kTimes] = {1168, 1183, 1170, 1192, 1173, 1198, 1187, 1189, 1185};
// Paired with kHourIds by position: the first time has hour combo 1168 and minute combo 1180. The
// order must match the Time values that index m_hour and m_minute.
constexpr int kMinuteIds[kTimes] = {1180, 1184, 1182, 1194, 1196, 1200, 1188, 1190, 1186};
}  // namespace

CEditOnduty::CEditOnduty(CClientApp& app, AttendanceStores& stores, int recordIndex, const Record& record,
                         QWidget* parent)
    : QDialog(parent), m_app(app), m_record(record)
{
    setObjectName(QString::number(kTemplate));
    setWindowTitle(res::dialogCaption(kTemplate));
    auto* v = new QVBoxLayout(this);
    auto* g = new QGridLayout;
    v->addLayout(g);
    auto* user = new QLineEdit(QString::asprintf("%04d", recordIndex), this);
    user->setObjectName(QStringLiteral("1258"));
    user->setReadOnly(true);
    dlg::row(g, 0, kTemplate, 1258, user);
    for (int t = 0; t < kTimes; ++t) {
        // Both lists start at 0, so the selected index serves as the hour or minute itself.
        m_hour[t] = dlg::combo(this, uint32_t(kHourIds[t]), 0, kHours - 1);
        m_minute[t] = dlg::combo(this, uint32_t(kMinuteIds[t]), 0, 59);
        // The first six times fill rows 1 to 6 on the left, the rest start again at row 1 from
        // column 4: t = 7 lands in row 2, column 4. The leave kinds and the lock take rows 4 to 6
        // below them.
        const int row = 1 + t % 6, col = t < 6 ? 0 : 4;
        g->addWidget(new QLabel(res::controlText(kTemplate, uint32_t(kHourIds[t])), this), row, col);
        g->addWidget(m_hour[t], row, col + 1);
        g->addWidget(m_minute[t], row, col + 2);
    }
    // Leave kinds: the first 28 names of the leave settings.
    const LeaveSettings leave = stores.payroll().loadLeaveView();
    m_kind1 = new QComboBox(this);
    m_kind1->setObjectName(QStringLiteral("1171"));
    m_kind2 = new QComboBox(this);
    m_kind2->setObjectName(QStringLiteral("1172"));
    // Both combos list the names in the same order, because the index is what the form carries as
    // the leave kind.
    for (QComboBox* c : {m_kind1, m_kind2})
        for (const QString& n : leave.names)
            c->addItem(n);
    m_hours1 = dlg::edit(this, 1620, 0);
    m_hours2 = dlg::edit(this, 1621, 0);
    g->addWidget(new QLabel(res::controlText(kTemplate, 1171), this), 4, 4);
    g->addWidget(m_kind1, 4, 5);
    g->addWidget(m_hours1, 4, 6);
    g->addWidget(new QLabel(res::controlText(kTemplate, 1172), this), 5, 4);
    g->addWidget(m_kind2, 5, 5);
    g->addWidget(m_hours2, 5, 6);
    m_lock = dlg::check(this, kTemplate, 2055);
    g->addWidget(m_lock, 6, 4, 1, 3);

    auto* buttons = new QHBoxLayout;
    QPushButton* ok = dlg::button(this, kTemplate, 1, 1032);
    QPushButton* autoButton = dlg::button(this, kTemplate, 1084, 1075);
    QPushButton* exit = dlg::button(this, kTemplate, 2, 1050);
    ok->setToolTip(res::str(10312));
    autoButton->setToolTip(res::str(10311));
    // AUTO and Exit give up autoDefault, so that Enter in a field does not press them.
    autoButton->setAutoDefault(false);
    exit->setAutoDefault(false);
    buttons->addStretch();
    for (QPushButton* b : {ok, autoButton, exit})
        buttons->addWidget(b);
    v->addLayout(buttons);

    const Form f = formOf(m_record);
    for (int t = 0; t < kTimes; ++t) {
        m_hour[t]->setCurrentIndex(f.times[size_t(t)].hour);
        m_minute[t]->setCurrentIndex(f.times[size_t(t)].minute);
    }
    m_kind1->setCurrentIndex(f.kind1);
    m_kind2->setCurrentIndex(f.kind2);
    m_hours1->setText(f.hours1);
    m_hours2->setText(f.hours2);
    m_lock->setChecked(f.locked);
    // The punches need the duty editors' level; late, early, overtime and leave do not.
    if (m_app.operators().currentLevel() < m_app.requiredLevels().cell(RequiredLevels::Attendance, 2))
        for (Time t : {On, Off, OvtOn, OvtOff, Break, Return}) {
            // A disabled combo still holds its value, so form() passes the record's own time on
            // unchanged.
            m_hour[t]->setEnabled(false);
            m_minute[t]->setEnabled(false);
        }
    // Weekly duty tables know no break or overtime punches.
    if (m_app.modes().dutyType == 0)
        for (Time t : {OvtOn, OvtOff, Break, Return}) {
            m_hour[t]->setEnabled(false);
            m_minute[t]->setEnabled(false);
        }

    connect(ok, &QPushButton::clicked, this, &CEditOnduty::OnOK);
    connect(autoButton, &QPushButton::clicked, this, &CEditOnduty::OnAutoButton);
    connect(exit, &QPushButton::clicked, this, &QDialog::reject);
}

// The reverse of the filling in the constructor. The hours are handed on as typed text; whether
// they are numbers is judged when the form is applied.
Form CEditOnduty::form() const
{
    Form f;
    for (int t = 0; t < kTimes; ++t)
        f.times[size_t(t)] = {m_hour[t]->currentIndex(), m_minute[t]->currentIndex()};
    f.kind1 = m_kind1->currentIndex();
    f.kind2 = m_kind2->currentIndex();
    f.hours1 = m_hours1->text();
    f.hours2 = m_hours2->text();
    f.locked = m_lock->isChecked();
    return f;
}

namespace {
// The outcome does not say which hours field was refused, so the first is parsed again. With 8 and
// abc the first parses and the focus goes to the second; with abc in the first, it goes there.
void badHours(QLineEdit* e1, QLineEdit* e2)
{
    platform::AfxMessageBox(QStringLiteral("Please enter a number."), platform::MB_ICONWARNING);
    bool ok = false;
    e1->text().trimmed().toFloat(&ok);
    (ok ? e2 : e1)->setFocus();
}
}  // namespace

void CEditOnduty::OnOK()
{
    // Working on a copy leaves m_record untouched when the hours are refused.
    Record r = m_record;
    if (applyOk(r, form(), m_app.modes().dutyType) == Outcome::BadHours) {
        badHours(m_hours1, m_hours2);
        return;
    }
    m_record = r;
    m_auto = 0;
    // accept() is overridden to call OnOK, so the dialog is closed with done() to avoid endless
    // recursion.
    done(QDialog::Accepted);
}

void CEditOnduty::OnAutoButton()
{
    Record r = m_record;
    switch (applyAuto(r, form(), m_app.modes().dutyType)) {
    case Outcome::BadHours: badHours(m_hours1, m_hours2); return;
    case Outcome::Locked:
        // The applied form is kept although the dialog stays open, and the auto flag is not set.
        // The next press of either button starts from this record.
        m_record = r;
        platform::AfxMessageBox(QStringLiteral("Data Record Locked !"));
        return;
    case Outcome::Stored:
        m_record = r;
        // Together with the accepted result this is the caller's sign to recompute the record.
        m_auto = 1;
        done(QDialog::Accepted);
        return;
    }
}
