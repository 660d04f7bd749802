/*
 * Fills the dialog from the settings keys, the live program flags and the leave store, and writes
 * it all back in accept once the checked fields pass. Controls carry their numeric id as object
 * name, and accept finds many of them again by that name. The leave types live in a working copy,
 * m_leave, of which seven rows are on screen at a time. readRows has to move the screen into that
 * copy before the page changes or the copy is saved, otherwise the edits on the visible page are
 * lost.
 */
#include "core/ui/CSystemPara.h"
#include "core/CoreState.h"

#include "core/CClientApp.h"
#include "core/CommandTable.h"
#include "core/SettingsKeys.h"
#include "core/contracts/InsuranceRateEditor.h"
#include "core/ui/DialogLayout.h"

#include "platform/MessageService.h"
#include "platform/Registry.h"
#include "res/Resources.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include <limits>

using namespace settings;

namespace {

// Ties a check box to the key that fills it and that accept writes. A key that is not 0 shows as
// checked and is saved as 1, so a stored 5 becomes 1 after OK.
struct Flag {
    uint32_t id;
    IntKey key;
};
// Check boxes stored as Settings values.
const Flag kChecks[] = {
    {1682, kAlarmConfirm},    {1681, kErrorConfirm},     {1683, kNodeDetail},          {1684, kAutoHiding},
    {1685, kMonRepShowDaily}, {1686, kMonRepShowSalary}, {1687, kMonRepShowInsurance}, {2052, kMdbRecord},
};
// Both bounds are allowed values. They are tested in accept and not when the field is filled, so a
// value outside them is shown as it stands and holds up OK until it is corrected.
struct Range {
    uint32_t id;
    IntKey key;
    int lo, hi;
};
// The order here is the order of the rows on screen and also the index into the values array of
// accept.
const Range kNumbers[] = {
    {1695, kWaitHiding, 5, 1000},      {1697, kOvertimeBase, 1, 120},  {2068, kOverTimeSec1, 0, 1440},
    {2069, kOverTimeSec1Sub, 0, 1440}, {2070, kOverTimeSec2, 0, 1440}, {2071, kOverTimeSec2Sub, 0, 1440},
};

// The rates are stored as single floats: shown with the digits a float holds, so 0.6 reads
// "60", not the float's binary tail "60.00000238".
QString percent(double v) { return QString::number(v, 'g', std::numeric_limits<float>::digits10); }

}  // namespace

// Reads the live setting, so an edit in the field has no effect on it before accept has reloaded
// the settings.
int CSystemPara::hidingCountdown() const { return m_app.settings.confirm.hidingCountdown; }

// The id becomes the object name by which accept looks the field up; six characters are enough for
// the largest bound, 1440.
QLineEdit* CSystemPara::numberEdit(uint32_t id, int value)
{
    QLineEdit* e = dlg::edit(this, id, 6);
    e->setText(QString::number(value));
    return e;
}

CSystemPara::CSystemPara(CClientApp& app, QWidget* parent) : QDialog(parent), m_app(app)
{
    setObjectName(QString::number(kTemplate));
    setWindowTitle(res::dialogCaption(kTemplate));
    auto* top = new QHBoxLayout(this);
    auto* left = new QGridLayout;
    // One row counter runs through the check boxes, the numbers and the radio pairs, so a control
    // added in between moves the later ones down.
    int r = 0;
    for (const Flag& f : kChecks) {
        QCheckBox* c = dlg::check(this, kTemplate, f.id);
        c->setChecked(f.key.get() != 0);
        left->addWidget(c, r++, 0, 1, 2);
    }
    const ProgramFlags& pf = ProgramFlags::instance();
    // These three come from the running program's flags instead of keys, which is why accept has
    // to update both the flag and its key.
    const std::pair<uint32_t, int> wide[] = {
        {1688, pf.autoPopup}, {1689, pf.abaNum}, {1690, m_app.modes().HugeDoorGroupMode}};
    for (auto [id, v] : wide) {
        QCheckBox* c = dlg::check(this, kTemplate, id);
        c->setChecked(v != 0);
        left->addWidget(c, r++, 0, 1, 2);
    }
    for (const Range& n : kNumbers)
        dlg::row(left, r++, kTemplate, n.id, numberEdit(n.id, n.key.get()));
    // Button a stands for 0 and b for 1; a stored value other than 1 selects a. accept relies on
    // this and asks only the second button of each pair.
    auto radios = [&](uint32_t a, uint32_t b, const IntKey& key) {
        // Radio buttons under one parent exclude each other unless grouped. Without a group of its
        // own, choosing the duty time would clear the duty type.
        auto* g = new QButtonGroup(this);
        QRadioButton* ra = dlg::radio(this, kTemplate, a);
        QRadioButton* rb = dlg::radio(this, kTemplate, b);
        g->addButton(ra, 0);
        g->addButton(rb, 1);
        (key.get() == 1 ? rb : ra)->setChecked(true);
        left->addWidget(ra, r, 0);
        left->addWidget(rb, r++, 1);
    };
    radios(1787, 1788, kDutyType);
    radios(2066, 2067, kDutyTime);
    top->addLayout(left);

    auto* right = new QVBoxLayout;
    auto* leaveRows = new QGridLayout;
    for (int i = 0; i < 7; ++i) {
        m_names[i] = dlg::edit(this, 1846 + i, 7);
        leaveRows->addWidget(m_names[i], i, 0);
        for (int k = 0; k < 3; ++k) {
            m_checks[i][k] = new QCheckBox(this);
            // The ids run down each column before the next one starts: row 2 of column 1 is 1853 +
            // 7 + 2 = 1862.
            m_checks[i][k]->setObjectName(QString::number(1853 + 7 * k + i));
            leaveRows->addWidget(m_checks[i][k], i, 1 + k);
        }
    }
    right->addLayout(leaveRows);
    auto* rates = new QGridLayout;
    for (int i = 0; i < 10; ++i) {
        m_rates[i] = dlg::edit(this, 1896 + i, 12);
        // Two blocks of five, each taking a label and a field column: rate 7 goes to row 2, label
        // in column 2, field in column 3.
        dlg::row(rates, i % 5, kTemplate, 1896 + i, m_rates[i], i / 5 * 2);
    }
    right->addLayout(rates);
    auto* dec = new QButtonGroup(this);
    auto* decRow = new QHBoxLayout;
    for (int i = 0; i < 3; ++i) {
        m_decimals[i] = dlg::radio(this, kTemplate, 1892 + i);
        dec->addButton(m_decimals[i], i);
        decRow->addWidget(m_decimals[i]);
    }
    right->addLayout(decRow);
    auto* buttons = new QHBoxLayout;
    m_prev = dlg::button(this, kTemplate, 1874, 1051);
    m_next = dlg::button(this, kTemplate, 1875, 1052);
    QPushButton* insurance = dlg::button(this, kTemplate, 1927);
    QPushButton* ok = dlg::button(this, kTemplate, 1);
    QPushButton* cancel = dlg::button(this, kTemplate, 2);
    for (QPushButton* b : {m_prev, m_next, insurance, ok, cancel})
        buttons->addWidget(b);
    right->addStretch();
    right->addLayout(buttons);
    top->addLayout(right);
    connect(m_prev, &QPushButton::clicked, this, &CSystemPara::prevPage);
    connect(m_next, &QPushButton::clicked, this, &CSystemPara::nextPage);
    connect(ok, &QPushButton::clicked, this, &CSystemPara::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    // The grades editor belongs to the attendance subsystem; without it the button stays off.
    if (auto* rates = m_app.services().get<InsuranceRateEditor>())
        connect(insurance, &QPushButton::clicked, this, [this, rates] { rates->OnInsuranceRate(this); });
    else
        insurance->setEnabled(false);

    // Both copies start equal. Only m_leave is edited; m_leaveRead stays as the base that
    // saveChanges compares with.
    m_leave = m_leaveRead = m_app.services().get<LeaveStore>()->load();
    for (int i = 0; i < 9; ++i) {
        // The unrounded percentage is kept so that accept can rebuild the text shown here and tell
        // whether the operator changed it.
        m_shownRates[i] = m_leave.rates[i] * 100;
        m_rates[i]->setText(percent(m_shownRates[i]));
    }
    // The limit is already in the unit shown, so it is not multiplied by 100 and has no entry in
    // m_shownRates.
    m_rates[9]->setText(percent(m_leave.rateLimit));
    // The stored number is used as an array index here; the clamp turns a 5 into 2 instead of
    // reading past the three buttons.
    m_decimals[std::clamp(m_leave.decimals, 0, 2)]->setChecked(true);
    // The duty table type may change here: an open attendance editor goes.
    if (auto* editor = m_app.windows().find<QWidget>(cmd::windowRole(cmd::Attendance))) {
        // Taken off the window list first so that a lookup no longer finds it, then hidden,
        // because deleteLater acts only when the event loop gets to it. This happens on opening,
        // even if the dialog is cancelled later.
        m_app.windows().remove(cmd::windowRole(cmd::Attendance), editor);
        editor->hide();
        editor->deleteLater();
    }
    showRows();
    pageEnables();
}

// Row i of the page is type 7 * m_page + i, so row 3 on page 2 is type 17. Disabled fields are
// read as well; they still hold what showRows put there.
void CSystemPara::readRows()
{
    for (int i = 0; i < 7; ++i) {
        const int k = 7 * m_page + i;
        m_leave.names[k] = m_names[i]->text().left(7);
        for (int c = 0; c < 3; ++c)
            m_leave.flags[k][c] = m_checks[i][c]->isChecked();
    }
}

// Overwrites the fields without looking at them, so edits must have gone through readRows before.
void CSystemPara::showRows()
{
    for (int i = 0; i < 7; ++i) {
        const int k = 7 * m_page + i;
        m_names[i]->setText(m_leave.names[k]);
        for (int c = 0; c < 3; ++c)
            m_checks[i][c]->setChecked(m_leave.flags[k][c]);
    }
}

// Depends on m_page alone and has to follow each change of it, since the same seven rows of
// controls serve all four pages.
void CSystemPara::pageEnables()
{
    // The fixed leave types: names 1846, 1847, 1849 and the third flags on page 0; name 1848
    // on pages 0 and 1.
    const bool p0 = m_page == 0;
    for (int i : {0, 1, 3})
        m_names[i]->setEnabled(!p0);
    m_names[2]->setEnabled(m_page >= 2);
    for (int i = 0; i < 4; ++i)
        m_checks[i][2]->setEnabled(!p0);
    m_prev->setEnabled(m_page > 0);
    m_next->setEnabled(m_page < 3);
}

void CSystemPara::nextPage()
{
    // Must run while m_page still names the page on screen; after the step the old rows would be
    // stored under the new page's types. On page 3 the page stays and is just shown again.
    readRows();
    m_page = std::min(m_page + 1, 3);
    showRows();
    pageEnables();
}

void CSystemPara::prevPage()
{
    readRows();
    m_page = std::max(m_page - 1, 0);
    showRows();
    pageEnables();
}

// out is written even when the result is false: "12a" leaves 0 in it. Callers may use it only
// after true.
bool CSystemPara::readRange(QLineEdit* e, int lo, int hi, int& out)
{
    bool ok = false;
    out = e->text().trimmed().toInt(&ok);
    if (ok && out >= lo && out <= hi)
        return true;
    platform::AfxMessageBox(QStringLiteral("Please enter an integer between %1 and %2.").arg(lo).arg(hi),
                            platform::MB_ICONWARNING);
    e->setFocus();
    e->selectAll();
    return false;
}

// Each early return leaves the dialog open with nothing stored, which is why the checks stand
// before the first write.
void CSystemPara::accept()
{
    int values[std::size(kNumbers)];
    for (size_t i = 0; i < std::size(kNumbers); ++i)
        if (!readRange(findChild<QLineEdit*>(QString::number(kNumbers[i].id)), kNumbers[i].lo, kNumbers[i].hi,
                       values[i]))
            return;
    bool ok = false;
    const double limit = m_rates[9]->text().toDouble(&ok);
    if (!ok || limit < 0 || limit > 100.5) {
        platform::AfxMessageBox(QStringLiteral("Please enter a number between 0 and 100.5."), platform::MB_ICONWARNING);
        return;
    }
    readRows();
    for (int i = 0; i < 9; ++i) {
        // With 60.00000238 remembered, the text "60" matches and the rate is left alone; "61"
        // differs and is stored as 0.61.
        const double shown = m_rates[i]->text().toDouble();
        // Only a changed percentage is divided back, so unchanged rates keep their exact value.
        if (m_rates[i]->text() != percent(m_shownRates[i]))
            m_leave.rates[i] = shown / 100;
    }
    m_leave.rateLimit = limit;
    for (int i = 0; i < 3; ++i)
        if (m_decimals[i]->isChecked())
            m_leave.decimals = i;

    // Stays alive to the end of the method, so the key writes, the leave store's save and the
    // reload below all happen within its lifetime.
    platform::Registry::Batch batch(platform::Registry::instance());
    for (const Flag& f : kChecks)
        f.key.set(findChild<QCheckBox*>(QString::number(f.id))->isChecked() ? 1 : 0);
    for (size_t i = 0; i < std::size(kNumbers); ++i)
        kNumbers[i].key.set(values[i]);
    kDutyType.set(findChild<QRadioButton*>(QStringLiteral("1788"))->isChecked());
    kDutyTime.set(findChild<QRadioButton*>(QStringLiteral("2067"))->isChecked());
    // The live flags are set first and the keys then take their values from them, so the running
    // program and the stored settings agree without a restart.
    ProgramFlags& pf = ProgramFlags::instance();
    pf.autoPopup = findChild<QCheckBox*>(QStringLiteral("1688"))->isChecked();
    pf.abaNum = findChild<QCheckBox*>(QStringLiteral("1689"))->isChecked();
    coreState(m_app).modes.HugeDoorGroupMode = findChild<QCheckBox*>(QStringLiteral("1690"))->isChecked();
    kAutoPopup.set(pf.autoPopup);
    kAbaNum.set(pf.abaNum);
    kHugeDoorGroupMode.set(m_app.modes().HugeDoorGroupMode);
    // What this dialog changed, over what another station may have saved since it opened.
    m_app.services().get<LeaveStore>()->saveChanges(m_leaveRead, m_leave);
    // The confirm and hiding values are read back as the rest of the client reads them; the
    // countdown restarts at WaitHiding x 5.
    m_app.settings.LoadConfirmSettings();
    QDialog::accept();
}
