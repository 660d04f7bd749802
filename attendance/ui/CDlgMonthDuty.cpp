/*
 * Edits one month of duty times in memory and moves it to and from the duty store. DrawCalendar
 * fills the fields from m_table for the current duty and page, and ShowDayData takes the fields
 * back into m_table. Most handlers therefore follow one order: check the times, take the fields,
 * change the duty, page or month, and draw again. Taking the fields after the position has changed
 * would put the times on the wrong days. The read marks and m_namesRead record what was loaded, so
 * that a save can notice another station's changes and skip unchanged names.
 */
#include "attendance/ui/CDlgMonthDuty.h"

#include "attendance/AttendanceStores.h"
#include "attendance/RecordFields.h"
#include "platform/StoreFile.h"

#include "core/CClientApp.h"
#include "core/CommandTable.h"
#include "core/DataFolder.h"
#include "core/RequiredLevels.h"
#include "core/SettingsKeys.h"
#include "core/ui/CMainFrame.h"
#include "core/ui/DialogLayout.h"

#include "platform/Clock.h"
#include "platform/MessageService.h"
#include "platform/gui/Choosers.h"
#include "res/Resources.h"

#include <QComboBox>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

using namespace attendance::duty;

namespace {
// The ids do not run in even steps (1773 is followed by 1795, and the fifth column's hours lie
// apart from the other four), so they are listed and not computed.
constexpr int kLabelIds[CDlgMonthDuty::kRows] = {1718, 1729, 1740, 1751, 1762, 1773, 1795, 1806, 1817, 1828};
// Hour control of each column per row; the minute control follows it.
constexpr int kHourIds[CDlgMonthDuty::kRows][kFields] = {
    {1719, 1721, 1723, 1725, 1837}, {1730, 1732, 1734, 1736, 1727}, {1741, 1743, 1745, 1747, 1738},
    {1752, 1754, 1756, 1758, 1749}, {1763, 1765, 1767, 1769, 1760}, {1774, 1776, 1778, 1780, 1771},
    {1796, 1798, 1800, 1802, 1782}, {1807, 1809, 1811, 1813, 1804}, {1818, 1820, 1822, 1824, 1815},
    {1829, 1831, 1833, 1835, 1826}};

// The validator limits only the characters: an empty field or 99 can still be typed. The range is
// checked by TimesOfDayOrTell before the values are used.
QLineEdit* timeEdit(QWidget* parent, int id)
{
    QLineEdit* e = dlg::edit(parent, uint32_t(id), kFieldChars);
    e->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,2}")), e));
    e->setMaximumWidth(36);
    e->setAlignment(Qt::AlignRight);
    return e;
}
}  // namespace

CDlgMonthDuty::CDlgMonthDuty(CClientApp& app, AttendanceStores& stores, QWidget* frame, int year, int month)
    : AttendanceWindow(app, kTemplate, cmd::Attendance, frame), m_stores(stores)
{
    setWindowTitle(res::str(10292));
    auto* outer = new QVBoxLayout(this);
    auto* top = new QHBoxLayout;
    outer->addLayout(top);
    auto* g = new QGridLayout;
    outer->addLayout(g);
    m_yearCombo = new QComboBox(this);
    m_yearCombo->setObjectName(QStringLiteral("1165"));
    m_monthCombo = new QComboBox(this);
    m_monthCombo->setObjectName(QStringLiteral("1163"));
    m_flexCombo = new QComboBox(this);
    m_flexCombo->setObjectName(QStringLiteral("1199"));
    m_dutyCombo = new DutyNameCombo(m_names, this);
    m_dutyCombo->setObjectName(QStringLiteral("1176"));
    m_dutyCombo->setMinimumWidth(200);
    top->addWidget(new QLabel(res::controlText(kTemplate, 1165), this));
    top->addWidget(m_yearCombo);
    top->addWidget(new QLabel(res::controlText(kTemplate, 1163), this));
    top->addWidget(m_monthCombo);
    top->addWidget(new QLabel(res::controlText(kTemplate, 1176), this));
    top->addWidget(m_dutyCombo);
    top->addWidget(new QLabel(res::controlText(kTemplate, 1199), this));
    top->addWidget(m_flexCombo);
    top->addStretch();
    static const uint32_t kColumnLabels[kFields] = {1001, 1002, 1003, 1004, 1005};
    for (int f = 0; f < kFields; ++f)
        g->addWidget(new QLabel(res::controlText(kTemplate, kColumnLabels[f]), this), 1, 1 + 2 * f, 1, 2,
                     Qt::AlignCenter);
    QFont italic;
    for (int r = 0; r < kRows; ++r) {
        m_labels[r] = new QLabel(this);
        m_labels[r]->setObjectName(QString::number(kLabelIds[r]));
        if (r == 0) {
            italic = m_labels[r]->font();
            italic.setItalic(true);
        }
        m_labels[r]->setFont(italic);
        g->addWidget(m_labels[r], 2 + r, 0);
        for (int f = 0; f < kFields; ++f) {
            // Grid column 0 holds the day label, and field f takes columns 1 + 2f for hours and 2
            // + 2f for minutes, so the fifth field (f = 4) stands in columns 9 and 10. The
            // headings above span the same pairs.
            m_h[f][r] = timeEdit(this, kHourIds[r][f]);
            m_m[f][r] = timeEdit(this, kHourIds[r][f] + 1);
            g->addWidget(m_h[f][r], 2 + r, 1 + 2 * f);
            g->addWidget(m_m[f][r], 2 + r, 2 + 2 * f);
        }
    }
    auto* buttons = new QHBoxLayout;
    QPushButton* save = dlg::button(this, kTemplate, 1, 1032);
    QPushButton* saveAs = dlg::button(this, kTemplate, 1000, 1066);
    QPushButton* text = dlg::button(this, kTemplate, 1381, 1036);
    QPushButton* copy = dlg::button(this, kTemplate, 1786, 1701);
    QPushButton* paste = dlg::button(this, kTemplate, 1787, 1702);
    m_prev = dlg::button(this, kTemplate, 1785);
    m_next = dlg::button(this, kTemplate, 1784);
    QPushButton* exit = dlg::button(this, kTemplate, 2, 1050);
    copy->setToolTip(QStringLiteral("Copy to Buffer"));
    paste->setToolTip(QStringLiteral("Paste from Buffer"));
    for (QPushButton* b : {m_prev, m_next, copy, paste, save, saveAs, text, exit}) {
        b->setAutoDefault(false);
        buttons->addWidget(b);
    }
    // Save is the one default button, so Enter reaches OnOK and not whichever button had the focus
    // last.
    save->setDefault(true);
    g->addLayout(buttons, 2 + kRows, 0, 1, 1 + 2 * kFields);

    const platform::LocalTime now = platform::Clock::current().now();
    m_year = year ? year : now.year;
    m_month = month >= 1 && month <= 12 ? month : now.month;
    m_firstWeekday = firstWeekday(m_year, m_month);
    m_page.days = daysInMonth(m_year, m_month);
    // The list holds the year before, the opening year and the year after, which is why index 1 is
    // selected. It is not filled again when another year is chosen.
    for (int y = m_year - 1; y <= m_year + 1; ++y)
        m_yearCombo->addItem(QString::asprintf("%04d", y));
    m_yearCombo->setCurrentIndex(1);
    for (int m = 1; m <= 12; ++m)
        m_monthCombo->addItem(QString::asprintf("%2d", m));
    m_monthCombo->setCurrentIndex(m_month - 1);
    Load();
    // The entries follow the order of kFlexMinutes, since DrawCalendar and ShowDayData convert
    // between minutes and the combo's index. They must exist before the first DrawCalendar, as an
    // index cannot be selected in an empty combo.
    for (int m : kFlexMinutes)
        m_flexCombo->addItem(hhmm(m));
    if (!canWrite(RequiredLevels::Attendance)) {
        for (QPushButton* b : {save, saveAs, text})
            b->setEnabled(false);
        // A read-only name field also makes takeTyped ignore any text, so the names stay as
        // loaded.
        m_dutyCombo->lineEdit()->setReadOnly(true);
    }
    m_page.first = 0;
    DrawCalendar();
    // The copy buffer starts with the first duty of the opening month, so Paste has a record to
    // put in even before the first Copy.
    m_copy = m_table.record(0);

    connect(m_dutyCombo, &QComboBox::activated, this, &CDlgMonthDuty::OnSelectDuty);
    connect(m_dutyCombo, &DutyNameCombo::droppingDown, this, &CDlgMonthDuty::OnDropDownDuty);
    connect(m_yearCombo, &QComboBox::activated, this, &CDlgMonthDuty::OnSelectYear);
    connect(m_monthCombo, &QComboBox::activated, this, &CDlgMonthDuty::OnSelectMonth);
    connect(save, &QPushButton::clicked, this, &CDlgMonthDuty::OnOK);
    connect(saveAs, &QPushButton::clicked, this, &CDlgMonthDuty::SaveAsFiles);
    connect(text, &QPushButton::clicked, this, &CDlgMonthDuty::SaveText);
    connect(copy, &QPushButton::clicked, this, &CDlgMonthDuty::OnCopyDay);
    connect(paste, &QPushButton::clicked, this, &CDlgMonthDuty::OnPasteDay);
    connect(m_prev, &QPushButton::clicked, this, &CDlgMonthDuty::OnPrevMonth);
    connect(m_next, &QPushButton::clicked, this, &CDlgMonthDuty::OnNextMonth);
    connect(exit, &QPushButton::clicked, this, &CDlgMonthDuty::reject);
}

// Shows m_table at the current duty and page, overwriting whatever the fields hold. Edits not yet
// taken by ShowDayData are lost here.
void CDlgMonthDuty::DrawCalendar()
{
    m_prev->setEnabled(!m_page.atStart());
    m_next->setEnabled(!m_page.atEnd());
    m_flexCombo->setCurrentIndex(flexIndex(m_table.flexible(m_duty)));
    for (int r = 0; r < kRows; ++r) {
        const int k = m_page.first + r;
        for (int f = 0; f < kFields; ++f) {
            // Times are minutes counted from midnight and may pass 24 hours: 1530 is shown as 25
            // and 30, which is 01:30 of the following day.
            const int v = m_table.value(m_duty, k, Field(f));
            m_h[f][r]->setText(two(v / 60));
            m_m[f][r]->setText(two(v % 60));
        }
        // k counts days from 0, so it is added directly to the weekday of the 1st. If that is 3,
        // day 11 has k = 10 and (3 + 10) % 7 = 6, which is drawn green.
        const int w = (m_firstWeekday + k) % 7;
        const QColor c = w == 0 ? QColor(200, 0, 0) : w == 6 ? QColor(0, 200, 0) : QColor(Qt::black);
        QPalette p = m_labels[r]->palette();
        p.setColor(QPalette::WindowText, c);
        m_labels[r]->setPalette(p);
        m_labels[r]->setText(attendance::duty::dayLabel(k + 1, w));
    }
}

// Despite its name this reads the window: flexible time, the shown days and a typed name go into
// the table and names under the given duty. The rows are placed from m_page.first, so it must run
// before the page moves, and after TimesOfDayOrTell has accepted the fields.
void CDlgMonthDuty::ShowDayData(int duty)
{
    m_table.setFlexible(duty, uint16_t(flexMinutes(m_flexCombo->currentIndex())));
    for (int r = 0; r < kRows; ++r)
        for (int f = 0; f < kFields; ++f)
            m_table.setValue(duty, m_page.first + r, Field(f), minutesOf(m_h[f][r]->text(), m_m[f][r]->text()));
    m_dutyCombo->takeTyped(duty);
}

bool CDlgMonthDuty::TimesOfDayOrTell()
{
    for (int r = 0; r < kRows; ++r)
        for (int f = 0; f < kFields; ++f) {
            const QString problem = notTimeOfDay(Field(f), m_labels[r]->text(), m_h[f][r]->text(), m_m[f][r]->text());
            if (problem.isEmpty())
                continue;
            // Only the first problem is told, going row by row. The focus goes to the hours if
            // they are too large and otherwise to the minutes: 50:10 leads to the hour field,
            // 23:75 to the minute field.
            platform::AfxMessageBox(problem, platform::MB_ICONWARNING);
            (fieldValue(m_h[f][r]->text()) > kLastHour ? m_h[f][r] : m_m[f][r])->setFocus();
            return false;
        }
    return true;
}

void CDlgMonthDuty::OnSelectDuty(int index)
{
    if (!TimesOfDayOrTell()) {
        // The combo already shows the new choice when this runs, so a refusal has to put back both
        // the index and the text of the duty still being edited.
        m_dutyCombo->setCurrentIndex(m_duty);
        m_dutyCombo->setEditText(m_names[size_t(m_duty)]);
        return;
    }
    // m_duty is still the duty being left here, so the fields and the typed name go to that one
    // and not to the one just chosen.
    ShowDayData(m_duty);
    if (index >= 0 && index < DutyStore::kDuties)
        m_duty = index;
    m_dutyCombo->setCurrentIndex(m_duty);
    m_dutyCombo->setEditText(m_names[size_t(m_duty)]);
    DrawCalendar();
}

// Runs before the list opens, so a name just typed already appears in it. Selecting the index
// again ties the combo to the current duty, since free text may have left it with no entry chosen.
void CDlgMonthDuty::OnDropDownDuty()
{
    m_dutyCombo->takeTyped(m_duty);
    m_dutyCombo->setCurrentIndex(m_duty);
}

void CDlgMonthDuty::OnNextMonth()
{
    if (m_page.atEnd() || !TimesOfDayOrTell())
        return;
    ShowDayData(m_duty);
    m_page.next();
    DrawCalendar();
}

void CDlgMonthDuty::OnPrevMonth()
{
    if (!TimesOfDayOrTell())
        return;
    ShowDayData(m_duty);
    m_page.prev();
    DrawCalendar();
}

// The store is given only the month when loading and saving, so another year keeps the same table
// and neither saves nor loads. It changes the weekdays and the number of days, hence the return to
// the first page.
void CDlgMonthDuty::OnSelectYear(int index)
{
    if (!TimesOfDayOrTell()) {
        m_yearCombo->setCurrentText(QString::asprintf("%04d", m_year));
        return;
    }
    ShowDayData(m_duty);
    bool ok = false;
    const int y = m_yearCombo->itemText(index).toInt(&ok);
    if (ok)
        m_year = y;
    m_firstWeekday = firstWeekday(m_year, m_month);
    m_page.days = daysInMonth(m_year, m_month);
    m_page.first = 0;
    DrawCalendar();
}

// Choosing the month already shown also comes through here, as Qt sends activated even for an
// unchanged choice. That month is then saved and read again.
void CDlgMonthDuty::OnSelectMonth(int index)
{
    if (!TimesOfDayOrTell()) {
        m_monthCombo->setCurrentIndex(m_month - 1);
        return;
    }
    // The fields must be in the table before the save below, which writes m_table and not the
    // window.
    ShowDayData(m_duty);
    if (index < 0 || index > 11)
        return;
    // The month left is saved first; when that fails it stays shown with its edits. Another
    // station's save of it since it was read is asked about: Reload stays on it, shown as
    // stored now; Cancel moves on with nothing written.
    switch (m_stores.duty().SaveMonthlyDuty(m_table.bytes, m_month, m_monthMark)) {
    case DutyStore::SaveChoice::Saved:
    case DutyStore::SaveChoice::Cancelled: break;
    case DutyStore::SaveChoice::Reload:
        // Reading again also renews m_monthMark, so the next save is compared with what is shown
        // now. The fall through then puts the month combo back and draws the reloaded times.
        m_stores.duty().LoadMonthlyDuty(m_table.bytes, m_month, m_monthMark);
        [[fallthrough]];
    case DutyStore::SaveChoice::Failed:
        m_monthCombo->setCurrentIndex(m_month - 1);
        DrawCalendar();
        return;
    }
    // The month moves on only now, because the save and the reload above still need the old one.
    m_month = index + 1;
    m_firstWeekday = firstWeekday(m_year, m_month);
    m_page.days = daysInMonth(m_year, m_month);
    m_stores.duty().LoadMonthlyDuty(m_table.bytes, m_month, m_monthMark);
    // Months differ in length, so the page starts again from the first day.
    m_page.first = 0;
    DrawCalendar();
}

void CDlgMonthDuty::OnCopyDay()
{
    if (!TimesOfDayOrTell())
        return;
    // Taking the fields first lets the copy include edits on the shown page that were not yet in
    // the table.
    ShowDayData(m_duty);
    m_copy = m_table.record(m_duty);
}

void CDlgMonthDuty::OnPasteDay()
{
    // The whole record of the duty is replaced, not just the days shown. The fields are neither
    // checked nor taken first, because the redraw overwrites them. A name being typed is left
    // alone, and nothing is stored until a save.
    m_table.setRecord(m_duty, m_copy);
    DrawCalendar();
}

// The combo works on m_names by reference, so its load fills the editor's names too. Right after
// this m_names equals m_namesRead, and only a rename makes them differ.
void CDlgMonthDuty::Load()
{
    m_stores.duty().LoadMonthlyDuty(m_table.bytes, m_month, m_monthMark);
    DutyStore::Names names = m_stores.dutyNamesCopy();
    m_stores.loadDutyNames(names, m_namesMark);
    m_namesRead = names;
    m_dutyCombo->load(QStringList(names.begin(), names.end()));
}

void CDlgMonthDuty::OnOK()
{
    if (!TimesOfDayOrTell())
        return;
    ShowDayData(m_duty);
    using Choice = DutyStore::SaveChoice;
    // As the weekly editor: another station's save since this window read the month (or the
    // names) is asked about before anything is written, and names left as they were read are
    // not written.
    Choice choice = m_stores.duty().askBeforeSet(m_month, m_monthMark, m_names != m_namesRead, m_namesMark);
    // Saved from the question means that writing may go on. The month is written first, as the
    // argument of the call, and its result is handed on to the step that saves the names. Either
    // step can change the choice, so Reload is tested after both.
    if (choice == Choice::Saved)
        choice = m_stores.saveChangedDutyNames(m_stores.duty().SaveMonthlyDuty(m_table.bytes, m_month, m_monthMark),
                                               m_names, m_namesRead, m_namesMark);
    if (choice == Choice::Reload) {
        const int duty = m_duty;
        // Load puts the combo on the first duty without changing m_duty, so the combo is set back
        // to the duty that DrawCalendar shows. The page stays where it was.
        Load();
        m_dutyCombo->setCurrentIndex(duty);
        m_dutyCombo->setEditText(m_names[size_t(duty)]);
        DrawCalendar();
    }
}

void CDlgMonthDuty::SaveAsFiles()
{
    if (!TimesOfDayOrTell())
        return;
    ShowDayData(m_duty);
    // The extension carries the month: March gives "wrk03".
    const QString ext = QString::asprintf("wrk%02d", m_month);
    // Over the duties in use it would put this window's copy in place of other stations' saves:
    // refused as the name is chosen, before the chooser asks whether to replace the file.
    const DutyStore& store = m_stores.duty();
    const QString month = store.monthFile(m_month), names = store.namesFile();
    // One chosen path stands for two files, the month's and the names', so both derived paths are
    // compared with both files in use.
    const auto inUse = [&](const QString& path) {
        return dlg::refuseStoreInUse(monthFileFor(path, m_month), {month, names}, QStringLiteral("duty file")) ||
               dlg::refuseStoreInUse(namesFileFor(path), {month, names}, QStringLiteral("duty file"));
    };
    const auto chosen = platform::ChooserService::current().saveFileUnlessRefused(
        this, res::str(10292), settings::kDataPath.get() + QStringLiteral("*.") + ext,
        QStringLiteral("Working Time Database(*.%1)").arg(ext), inUse);
    if (!chosen)
        return;
    QString error;
    // The month and the names are handed over in one call, both from memory with unsaved edits
    // included. The read marks and m_namesRead are not touched, so a later Save still compares
    // with what was loaded from the store.
    if (!platform::storefile::replaceAll(
            {{monthFileFor(*chosen, m_month), m_table.bytes}, {namesFileFor(*chosen), DutyStore::encodeNames(m_names)}},
            &error))
        platform::AfxMessageBox(error, platform::MB_ICONERROR);
}

void CDlgMonthDuty::SaveText()
{
    if (!TimesOfDayOrTell())
        return;
    ShowDayData(m_duty);
    const auto chosen = platform::ChooserService::current().saveFile(
        this, res::str(10292),
        DataFolder::join(settings::kDataPath.get(), QString::asprintf("MonthDuty%02d.txt", m_month)),
        QStringLiteral("Month Duty Text File(*.txt)"));
    if (!chosen)
        return;
    QString error;
    // The text is made from the table in memory, so it includes edits not yet saved to the store.
    if (!attendance::fields::writeTextFile(*chosen, monthlyText(m_table, m_names), &error))
        platform::AfxMessageBox(error, platform::MB_ICONERROR);
}
