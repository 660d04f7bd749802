/*
 * Edits the weekly duty times: for one duty at a time, a grid of hour and minute fields for seven
 * weekdays, with a flexible time and a name. m_table holds the duties in memory, and the controls
 * show only the week of m_duty. Before another duty is shown or anything is written,
 * TimesOfDayOrTell must accept the fields and ReadWeekFromControls must bring them into m_table.
 * Save writes to the shared store after comparing marks with what Load read; Save As and the text
 * export write the table in memory to a chosen file.
 */
#include "attendance/ui/CWorkTime.h"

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

#include "platform/MessageService.h"
#include "platform/gui/Choosers.h"
#include "res/Resources.h"

#include <QComboBox>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

using namespace attendance::duty;

namespace {
// Control ids of the hour and minute edits of each column, weekday added.
constexpr int kHourIds[kFields] = {1631, 1851, 1866, 1645, 1659};
// The weekday is added to the id: column 1 on weekday 2 has hour edit 1853 and minute edit 1861.
constexpr int kMinuteIds[kFields] = {1638, 1859, 1873, 1652, 1666};

// The validator limits a field to two digits but lets 99 or an empty field through, so the range
// is checked later by TimesOfDayOrTell.
QLineEdit* timeEdit(QWidget* parent, int id)
{
    QLineEdit* e = dlg::edit(parent, uint32_t(id), kFieldChars);
    e->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,2}")), e));
    e->setMaximumWidth(36);
    e->setAlignment(Qt::AlignRight);
    return e;
}
}  // namespace

CWorkTime::CWorkTime(CClientApp& app, AttendanceStores& stores, QWidget* frame)
    : AttendanceWindow(app, kTemplate, cmd::Attendance, frame), m_stores(stores)
{
    setWindowTitle(res::str(10292));
    auto* outer = new QVBoxLayout(this);
    auto* top = new QHBoxLayout;
    outer->addLayout(top);
    auto* g = new QGridLayout;
    outer->addLayout(g);
    m_dutyCombo = new DutyNameCombo(m_names, this);
    m_dutyCombo->setObjectName(QStringLiteral("1176"));
    m_dutyCombo->setMinimumWidth(200);
    m_flexCombo = new QComboBox(this);
    m_flexCombo->setObjectName(QStringLiteral("1199"));
    top->addWidget(new QLabel(res::controlText(kTemplate, 1176), this));
    top->addWidget(m_dutyCombo);
    top->addWidget(new QLabel(res::controlText(kTemplate, 1199), this));
    top->addWidget(m_flexCombo);
    top->addStretch();
    static const uint32_t kColumnLabels[kFields] = {1001, 1002, 1003, 1004, 1005};
    for (int f = 0; f < kFields; ++f) {
        auto* l = new QLabel(res::controlText(kTemplate, kColumnLabels[f]), this);
        // Each label spans the hour and minute columns of its field: field 2 uses grid columns 5
        // and 6.
        g->addWidget(l, 1, 1 + 2 * f, 1, 2, Qt::AlignCenter);
    }
    for (int d = 0; d < 7; ++d) {
        g->addWidget(new QLabel(weekdayName(d), this), 2 + d, 0);
        for (int f = 0; f < kFields; ++f) {
            m_h[f][d] = timeEdit(this, kHourIds[f] + d);
            m_m[f][d] = timeEdit(this, kMinuteIds[f] + d);
            g->addWidget(m_h[f][d], 2 + d, 1 + 2 * f);
            g->addWidget(m_m[f][d], 2 + d, 2 + 2 * f);
        }
    }
    auto* buttons = new QHBoxLayout;
    QPushButton* save = dlg::button(this, kTemplate, 1304, 1065);
    QPushButton* saveAs = dlg::button(this, kTemplate, 1306, 1066);
    QPushButton* text = dlg::button(this, kTemplate, 1303, 1036);
    QPushButton* exit = dlg::button(this, kTemplate, 2, 1050);
    for (QPushButton* b : {save, saveAs, text, exit}) {
        b->setAutoDefault(false);
        buttons->addWidget(b);
    }
    // Row 9 is the first free one, since the weekdays fill rows 2 to 8.
    g->addLayout(buttons, 9, 0, 1, 1 + 2 * kFields);

    // The table and names must be loaded before ShowWeek puts the first week into the controls.
    Load();
    for (int m : kFlexMinutes)
        m_flexCombo->addItem(hhmm(m));
    // Without the write level the copy and text exports are disabled as well as Save, and names
    // cannot be typed.
    if (!canWrite(RequiredLevels::Attendance)) {
        for (QPushButton* b : {save, saveAs, text})
            b->setEnabled(false);
        m_dutyCombo->lineEdit()->setReadOnly(true);
    }
    ShowWeek();

    connect(m_dutyCombo, &QComboBox::activated, this, &CWorkTime::OnSelectDuty);
    connect(m_dutyCombo, &DutyNameCombo::droppingDown, this, &CWorkTime::OnDropDownDuty);
    connect(save, &QPushButton::clicked, this, &CWorkTime::OnSave);
    connect(saveAs, &QPushButton::clicked, this, &CWorkTime::SaveAs);
    connect(text, &QPushButton::clicked, this, &CWorkTime::SaveText);
    connect(exit, &QPushButton::clicked, this, &CWorkTime::reject);
}

void CWorkTime::ShowWeek()
{
    // The combo was filled in the order of kFlexMinutes, so stored minutes are turned into a
    // position here and back again in ReadWeekFromControls.
    m_flexCombo->setCurrentIndex(flexIndex(m_table.flexible(m_duty)));
    for (int d = 0; d < 7; ++d)
        for (int f = 0; f < kFields; ++f) {
            // A time is kept as minutes of the day: 510 is shown as hour 8 and minute 30.
            const int v = m_table.value(m_duty, d, Field(f));
            m_h[f][d]->setText(two(v / 60));
            m_m[f][d]->setText(two(v % 60));
        }
}

// Takes the shown week into the table under the given duty. It refuses nothing itself, so callers
// that store or switch duties check the times first.
void CWorkTime::ReadWeekFromControls(int duty)
{
    m_table.setFlexible(duty, uint16_t(flexMinutes(m_flexCombo->currentIndex())));
    for (int d = 0; d < 7; ++d) {
        for (int f = 0; f < kFields; ++f)
            m_table.setValue(duty, d, Field(f), minutesOf(m_h[f][d]->text(), m_m[f][d]->text()));
        // Called once all fields of the day are in the table, not after each one.
        m_table.order(duty, d);
    }
    m_dutyCombo->takeTyped(duty);
}

void CWorkTime::OnSelectDuty(int index)
{
    // A time that is no time of day is said before the duty is left (Save would not see it).
    if (index < 0 || index >= DutyStore::kDuties || (index != m_duty && !TimesOfDayOrTell())) {
        // The user's choice has already moved the combo, so it is put back to the duty whose week
        // is still shown.
        m_dutyCombo->setCurrentIndex(m_duty);
        return;
    }
    // Must come before m_duty changes; otherwise the typed week would be filed under the newly
    // chosen duty.
    ReadWeekFromControls(m_duty);
    m_duty = index;
    m_dutyCombo->setCurrentIndex(index);
    // The edit line is set from m_names, so it shows the current name even where the list entry
    // has an older text.
    m_dutyCombo->setEditText(m_names[size_t(index)]);
    ShowWeek();
}

void CWorkTime::OnDropDownDuty()
{
    // A name being typed is taken before the list opens, because choosing an entry replaces the
    // text in the edit line.
    m_dutyCombo->takeTyped(m_duty);
    m_dutyCombo->setCurrentIndex(m_duty);
}

bool CWorkTime::TimesOfDayOrTell()
{
    // Stops at the first bad time, going day by day, so the user gets one message at a time.
    for (int d = 0; d < 7; ++d)
        for (int f = 0; f < kFields; ++f) {
            const QString problem = notTimeOfDay(Field(f), weekdayName(d), m_h[f][d]->text(), m_m[f][d]->text());
            if (problem.isEmpty())
                continue;
            // After the message the focus goes to the hour if that is above kLastHour, otherwise
            // to the minute: a minute of 75 with an hour in range selects the minute edit.
            platform::AfxMessageBox(problem, platform::MB_ICONWARNING);
            (fieldValue(m_h[f][d]->text()) > kLastHour ? m_h[f][d] : m_m[f][d])->setFocus();
            return false;
        }
    return true;
}

// Replaces the table and names in memory and takes fresh marks, so unsaved edits are lost. OnSave
// later compares against these marks.
void CWorkTime::Load()
{
    m_stores.duty().LoadWeeklyDuty(m_table.bytes, m_weeklyMark);
    DutyStore::Names names = m_stores.dutyNamesCopy();
    m_stores.loadDutyNames(names, m_namesMark);
    // The names as read are kept apart from the edited ones, so that OnSave can tell whether any
    // name was changed.
    m_namesRead = names;
    m_dutyCombo->load(QStringList(names.begin(), names.end()));
}

void CWorkTime::OnSave()
{
    if (!TimesOfDayOrTell())
        return;
    ReadWeekFromControls(m_duty);
    using Choice = DutyStore::SaveChoice;
    // Another station's save since this window read the duties (or the names) is not written
    // over unasked, and asked about before any of them is written; Reload shows what is stored
    // now, Cancel saves nothing.
    Choice choice = m_stores.duty().askBeforeSet(0, m_weeklyMark, m_names != m_namesRead, m_namesMark);
    // Nothing is written unless the first question came back as Saved. The weekly table is then
    // stored first, and its result is passed to the step that saves the names, which may itself
    // end in Reload.
    if (choice == Choice::Saved)
        choice = m_stores.saveChangedDutyNames(m_stores.duty().SaveWeeklyDuty(m_table.bytes, m_weeklyMark), m_names,
                                               m_namesRead, m_namesMark);
    if (choice == Choice::Reload) {
        // Load fills the combo anew, so the duty that was open is selected again and its stored
        // week shown.
        const int duty = m_duty;
        Load();
        m_dutyCombo->setCurrentIndex(duty);
        m_dutyCombo->setEditText(m_names[size_t(duty)]);
        ShowWeek();
    }
}

void CWorkTime::SaveAs()
{
    // A copy takes only the times that Save would store.
    if (!TimesOfDayOrTell())
        return;
    ReadWeekFromControls(m_duty);
    const QString folder = settings::kDataPath.get();
    // Over the duties in use it would put this window's copy in place of other stations' saves:
    // refused as the name is chosen, before the chooser asks whether to replace the file; a name
    // without an extension is asked after it gets its ".wrk".
    const DutyStore& store = m_stores.duty();
    const QString weekly = store.weeklyFile(), names = store.namesFile();
    // A copy consists of two files, so both names are tested: for week.wrk also week.wrkName.
    // Either one matching a file in use refuses the choice.
    const auto inUse = [&](const QString& path) {
        return dlg::refuseStoreInUse(path, {weekly, names}, QStringLiteral("duty file")) ||
               dlg::refuseStoreInUse(path + QStringLiteral("Name"), {weekly, names}, QStringLiteral("duty file"));
    };
    const auto chosen = platform::ChooserService::current().saveFileUnlessRefused(
        this, res::str(10292), DataFolder::join(folder, QStringLiteral("*.wrk")),
        QStringLiteral("Working Time Database(*.wrk)"), inUse);
    if (!chosen)
        return;
    QString path = *chosen;
    if (QFileInfo(path).suffix().isEmpty())
        path += QStringLiteral(".wrk");
    // Adding the extension makes a different path from the one the chooser tested, so the test is
    // repeated for it.
    if (path != *chosen && inUse(path))
        return;
    QString error;
    // The table and the names go into one call, as they belong together as one copy. Both come
    // from memory and include edits not yet saved.
    if (!platform::storefile::replaceAll(
            {{path, m_table.bytes}, {path + QStringLiteral("Name"), DutyStore::encodeNames(m_names)}}, &error))
        platform::AfxMessageBox(error, platform::MB_ICONERROR);
}

void CWorkTime::SaveText()
{
    if (!TimesOfDayOrTell())
        return;
    // The export is made from the table in memory, so the shown week is taken in first and unsaved
    // edits appear in the text.
    ReadWeekFromControls(m_duty);
    const QString folder = settings::kDataPath.get();
    const auto chosen = platform::ChooserService::current().saveFile(
        this, res::str(10292), DataFolder::join(folder, QStringLiteral("DutyTime")),
        QStringLiteral("DutyTime Text File(*.txt);;Excel File(*.csv)"));
    if (!chosen)
        return;
    QString path = *chosen;
    // Only a name without an extension gets .txt; one ending in .csv is kept as it is.
    if (QFileInfo(path).suffix().isEmpty())
        path += QStringLiteral(".txt");
    QString error;
    if (!attendance::fields::writeTextFile(path, weeklyText(m_table), &error))
        platform::AfxMessageBox(error, platform::MB_ICONERROR);
}
