/*
 * Builds three choosers from template texts and reads them back when OK is pressed. Each
 * constructor creates the controls, fills them and adds the OK button, whose click runs the
 * chooser's own accept(). That method checks the input first and sets the public result members
 * only after the checks pass, so refused input leaves them unchanged and the dialog open. The two
 * choosers with year lists keep the years in an array in the same order as the combo items, so a
 * combo index is also an array index.
 */
#include "attendance/reportui/ReportChoosers.h"

#include "core/contracts/UserServices.h"
#include "core/ui/DialogLayout.h"
#include "platform/Bytes.h"
#include "platform/Clock.h"
#include "platform/MessageService.h"
#include "res/Resources.h"
#include "widgets/COXBitmapButton.h"

#include <QComboBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QRegularExpression>

namespace {

using dlg::named;

// An integer edit read as the dialogs' range check does: a message and nullopt when the
// text is no integer or lies outside low..high.
std::optional<int> rangedInt(const QLineEdit* edit, int low, int high)
{
    // Empty text and numbers beyond 64 bits fail here. Reading 64 bits lets 3000000000 reach the
    // range check and get its message rather than the one for text that is no integer.
    bool ok = false;
    const qlonglong v = edit->text().trimmed().toLongLong(&ok);
    if (!ok) {
        platform::AfxMessageBox(QStringLiteral("Please enter an integer."), platform::MB_ICONWARNING);
        return std::nullopt;
    }
    if (v < low || v > high) {
        platform::AfxMessageBox(QStringLiteral("Please enter an integer between %1 and %2.").arg(low).arg(high),
                                platform::MB_ICONWARNING);
        return std::nullopt;
    }
    // Loses nothing, since low and high are ints and v lies between them.
    return int(v);
}

COXBitmapButton* okButton(QDialog* d, uint32_t templ, QFormLayout* form)
{
    auto* ok = named(new COXBitmapButton(res::controlText(templ, 1), d), 1);
    ok->setDefault(true);
    form->addRow(ok);
    // QDialog::accept is virtual, so the click runs the derived chooser's override with its
    // checks.
    QObject::connect(ok, &QPushButton::clicked, d, &QDialog::accept);
    return ok;
}

// The current year and the 29 before it.
std::array<int, CMonthSel::kYears> offeredYears()
{
    std::array<int, CMonthSel::kYears> years{};
    const int now = platform::Clock::current().now().year;
    // Newest first: with 2024 as the current year, index 0 is 2024, index 1 is 2023 and index 29
    // is 1995.
    for (int i = 0; i < CMonthSel::kYears; ++i)
        years[size_t(i)] = now - i;
    return years;
}

// Adds the years in array order without sorting; the accept() methods rely on this when they turn
// the combo index back into a year.
void fillYears(QComboBox* box, const std::array<int, CMonthSel::kYears>& years)
{
    for (int y : years)
        box->addItem(QString::asprintf("%04d", y));
}

void fillMonths(QComboBox* box)
{
    for (int m = 1; m <= 12; ++m)
        box->addItem(QString::asprintf("%2d", m));
    // Items count from 0 and months from 1, so May (5) selects index 4; the accept() methods add
    // the 1 back.
    box->setCurrentIndex(platform::Clock::current().now().month - 1);
}

}  // namespace

CDailySel::CDailySel(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(res::dialogCaption(kTemplate));
    auto* form = new QFormLayout(this);
    m_start = named(new QLineEdit(QStringLiteral("0"), this), 1621);
    m_end = named(new QLineEdit(QStringLiteral("0"), this), 1622);
    form->addRow(res::controlText(kTemplate, 1621), m_start);
    form->addRow(res::controlText(kTemplate, 1622), m_end);
    okButton(this, kTemplate, form);
}

void CDailySel::accept()
{
    // The fields are checked one after the other, so a bad start number gives one message and the
    // end number is not looked at until the next try.
    const std::optional<int> start = rangedInt(m_start, 0, 9999);
    if (!start)
        return;
    const std::optional<int> end = rangedInt(m_end, 0, 9999);
    if (!end)
        return;
    startNumber = *start;
    endNumber = *end;
    QDialog::accept();
}

CMonthSel::CMonthSel(UserDirectory* users, int userCount, QWidget* parent) : QDialog(parent)
{
    setWindowTitle(res::dialogCaption(kTemplate));
    auto* form = new QFormLayout(this);
    m_user = named(new QComboBox(this), 1172);
    m_year = named(new QComboBox(this), 1165);
    m_month = named(new QComboBox(this), 1163);
    form->addRow(res::controlText(kTemplate, 1172), m_user);
    form->addRow(res::controlText(kTemplate, 1165), m_year);
    form->addRow(res::controlText(kTemplate, 1163), m_month);
    okButton(this, kTemplate, form);

    years = offeredYears();
    fillYears(m_year, years);
    m_year->setCurrentIndex(0);
    fillMonths(m_month);
    if (users) {
        users->forEachUser(userCount, [this](int address, const UserDirectory::Record& r) {
            constexpr size_t kName = 56;
            // Two leading zero UTF-16 units count as an empty name, and the user is not listed.
            if (r[kName] == 0 && r[kName + 1] == 0 && r[kName + 2] == 0 && r[kName + 3] == 0)
                return;
            const QString name = QString::fromStdU16String(rec::utf16Field(r.data(), kName, 32));
            // The number is part of the item text, as in "0042:" before the name, because skipped
            // users make the list position differ from the address. accept() reads the number back
            // from this text, so the two formats must match.
            m_user->addItem(QString::asprintf("%04d:", address) + name);
        });
    }
    // userNumber still has its initial 0 here, so the first listed user is selected, or none when
    // the list is empty.
    m_user->setCurrentIndex(userNumber < m_user->count() ? userNumber : -1);
}

void CMonthSel::accept()
{
    // No user to report on: the chooser stays open.
    if (m_user->currentIndex() < 0 || m_year->currentIndex() < 0)
        return;
    year = years[size_t(m_year->currentIndex())];
    month = m_month->currentIndex() + 1;
    // The whole number before ":" (a user above 9999 keeps its fifth digit).
    static const QRegularExpression lead(QStringLiteral("^\\s*(\\d+)"));
    // For "0042:" the capture is "0042", and toInt() reads it as decimal, giving 42.
    const QRegularExpressionMatch m = lead.match(m_user->currentText());
    userNumber = m.hasMatch() ? m.captured(1).toInt() : 0;
    QDialog::accept();
}

CSumRepSel::CSumRepSel(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(res::dialogCaption(kTemplate));
    auto* form = new QFormLayout(this);
    m_startYear = named(new QComboBox(this), 1174);
    m_startMonth = named(new QComboBox(this), 1166);
    m_stopYear = named(new QComboBox(this), 1179);
    m_stopMonth = named(new QComboBox(this), 1181);
    m_startNumber = named(new QLineEdit(QStringLiteral("0"), this), 1096);
    m_stopNumber = named(new QLineEdit(QStringLiteral("100"), this), 1097);
    form->addRow(res::controlText(kTemplate, 1174), m_startYear);
    form->addRow(res::controlText(kTemplate, 1166), m_startMonth);
    form->addRow(res::controlText(kTemplate, 1179), m_stopYear);
    form->addRow(res::controlText(kTemplate, 1181), m_stopMonth);
    form->addRow(res::controlText(kTemplate, 1096), m_startNumber);
    form->addRow(res::controlText(kTemplate, 1097), m_stopNumber);
    okButton(this, kTemplate, form);

    years = offeredYears();
    fillYears(m_startYear, years);
    fillYears(m_stopYear, years);
    // This must follow the filling: a combo box selects its first item by itself when items are
    // added to an empty list.
    m_startYear->setCurrentIndex(-1);
    m_stopYear->setCurrentIndex(-1);
    fillMonths(m_startMonth);
    fillMonths(m_stopMonth);
}

void CSumRepSel::accept()
{
    // Both years must be chosen: none is preselected.
    if (m_startYear->currentIndex() < 0 || m_stopYear->currentIndex() < 0)
        return;
    // The limits span all of int, so only text that is no integer or a value outside 32 bits is
    // refused.
    const std::optional<int> start = rangedInt(m_startNumber, INT32_MIN, INT32_MAX);
    if (!start)
        return;
    const std::optional<int> stop = rangedInt(m_stopNumber, INT32_MIN, INT32_MAX);
    if (!stop)
        return;
    startMonth = m_startMonth->currentIndex() + 1;
    stopMonth = m_stopMonth->currentIndex() + 1;
    startYear = years[size_t(m_startYear->currentIndex())];
    stopYear = years[size_t(m_stopYear->currentIndex())];
    startNumber = *start;
    stopNumber = *stop;
    QDialog::accept();
}
