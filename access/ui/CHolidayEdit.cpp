/*
 * Edits holidays as a grid of 12 months by 31 days that carries no year, shown one month at a time
 * on 42 day buttons laid out by the weekdays of the chosen year. showMonth copies the grid to the
 * buttons and storeMonth copies them back, so a save calls storeMonth and then buildTable to get a
 * table from what is on screen. The same grid serves two stores: the access holidays, saved whole
 * under the mark of their last read, and the office days of a year, saved as differences from
 * m_officeRead, which belongs to m_officeYear.
 */
#include "access/ui/CHolidayEdit.h"

#include "access/AccessText.h"

#include "core/CCalendar.h"
#include "core/CClientApp.h"
#include "core/CommandTable.h"
#include "core/DataFolder.h"
#include "core/RequiredLevels.h"
#include "core/ui/CMainFrame.h"
#include "core/ui/DialogLayout.h"

#include "platform/Clock.h"
#include "platform/StoreFile.h"
#include "platform/gui/Choosers.h"
#include "res/Resources.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QPushButton>

CHolidayEdit::CHolidayEdit(CClientApp& app, AccessStore& store, QWidget* frame)
    : AccessWindow(app, store, kTemplate, cmd::Holidays, frame)
{
    setWindowTitle(res::str(10293));
    auto* g = new QGridLayout(this);
    m_year = new QComboBox(this);
    m_year->setObjectName(QStringLiteral("1334"));
    m_monthCombo = new QComboBox(this);
    m_monthCombo->setObjectName(QStringLiteral("1287"));
    const platform::LocalTime now = platform::Clock::current().now();
    for (int y = now.year - 7; y <= now.year + 2; ++y)
        m_year->addItem(QString::asprintf("%04d", y));
    // The list runs from seven years back to two ahead, so index 7 is the current year: 2017 to
    // 2026 when it is 2024.
    m_year->setCurrentIndex(7);
    for (int m = 1; m <= 12; ++m)
        m_monthCombo->addItem(QString::asprintf("%2d", m));
    m_month = now.month;
    m_monthCombo->setCurrentIndex(m_month - 1);
    dlg::row(g, 0, kTemplate, 1334, m_year);
    dlg::row(g, 0, kTemplate, 1287, m_monthCombo, 2);
    auto* days = new QGridLayout;
    const char* const names[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    for (int c = 0; c < 7; ++c)
        days->addWidget(new QPushButton(QLatin1String(names[c]), this), 0, c);
    // Six weeks of seven days. The longest case, 31 days starting on a Saturday, needs 6 + 31 = 37
    // cells.
    for (int i = 0; i < 42; ++i) {
        auto* b = new QPushButton(this);
        b->setObjectName(QString::number(1098 + i));
        b->setCheckable(true);
        b->setMinimumWidth(36);
        // Ticked days green, the others grey.
        b->setStyleSheet(
            QStringLiteral("QPushButton { background: rgb(125,125,125); }"
                           "QPushButton:checked { background: rgb(0,255,0); }"));
        // Row 0 holds the weekday heads, so button 9 goes to row 2, column 2.
        days->addWidget(b, 1 + i / 7, i % 7);
        m_days[size_t(i)] = b;
    }
    g->addLayout(days, 1, 0, 1, 4);
    auto* buttons = new QHBoxLayout;
    QPushButton* save = dlg::button(this, kTemplate, 1304);
    QPushButton* saveAs = dlg::button(this, kTemplate, 1306);
    QPushButton* text = dlg::button(this, kTemplate, 1302);
    QPushButton* office = dlg::button(this, kTemplate, 1305);
    QPushButton* readOffice = dlg::button(this, kTemplate, 1307);
    QPushButton* exit = dlg::button(this, kTemplate, 2);
    for (QPushButton* b : {save, saveAs, text, office, readOffice, exit})
        buttons->addWidget(b);
    g->addLayout(buttons, 2, 0, 1, 4);

    m_store.LoadHolidays(m_table, m_mark);
    // The grid must be filled before showMonth reads it; readOfficeBase leaves it alone.
    gridFromTable();
    readOfficeBase();
    if (!canWrite(RequiredLevels::Holiday))
        for (QPushButton* b : {save, saveAs, text})
            b->setEnabled(false);
    showMonth();

    // activated comes only from the operator's choice, not from setCurrentIndex, and also when the
    // same entry is chosen again.
    connect(m_year, &QComboBox::activated, this, &CHolidayEdit::OnSelectYear);
    connect(m_monthCombo, &QComboBox::activated, this, &CHolidayEdit::OnSelectMonth);
    connect(save, &QPushButton::clicked, this, &CHolidayEdit::OnSave);
    connect(saveAs, &QPushButton::clicked, this, &CHolidayEdit::OnSaveAs);
    connect(text, &QPushButton::clicked, this, &CHolidayEdit::OnSaveText);
    connect(office, &QPushButton::clicked, this, &CHolidayEdit::OnSaveOfficeDay);
    connect(readOffice, &QPushButton::clicked, this, &CHolidayEdit::OnReadOfficeDay);
    connect(exit, &QPushButton::clicked, this, &CHolidayEdit::reject);
}

int CHolidayEdit::year() const { return m_year->currentText().toInt(); }

// An entry for 25 December sets grid[11][24]. Repeated entries fall on the same cell, so a table
// rebuilt from the grid has no duplicates.
CHolidayEdit::Grid CHolidayEdit::gridOf(const HolidayTable& table)
{
    Grid grid{};
    for (int i = 0; i < HolidayTable::kEntries; ++i)
        // Entries the grid cannot hold are left out of it.
        if (!table.empty(i) && HolidayTable::onGrid(table.month(i), table.day(i)))
            grid[size_t(table.month(i) - 1)][size_t(table.day(i) - 1)] = true;
    return grid;
}

void CHolidayEdit::gridFromTable() { m_grid = gridOf(m_table); }

// Starts from an empty table and fills it in date order without gaps, which lets OnSaveOfficeDay
// stop at the first empty entry. Filling ends when the table is full.
void CHolidayEdit::buildTable()
{
    m_table = HolidayTable{};
    int k = 0;
    for (int m = 1; m <= 12 && k < HolidayTable::kEntries; ++m)
        for (int d = 1; d <= 31 && k < HolidayTable::kEntries; ++d)
            if (m_grid[size_t(m - 1)][size_t(d - 1)])
                m_table.set(k++, m, d);
}

// The grid column of the 1st, with 0 for Sunday: the call counts weekdays from 1. It is given
// copies, so m_month stays as it is whatever happens to the arguments.
int CHolidayEdit::firstColumn() const
{
    int m = m_month, d = 1, y = year();
    return CCalendar().NormalizeDate(m, d, y) - 1;
}

void CHolidayEdit::showMonth()
{
    int m = m_month;
    const int days = CCalendar().GetDaysInMonth(m, year());
    const int w = firstColumn();
    for (int i = 0; i < 42; ++i) {
        QPushButton* b = m_days[size_t(i)];
        // With the 1st on a Wednesday, w is 3: button 3 shows day 1 and button 0 works out as day
        // -2, which is hidden.
        const int day = i - w + 1;
        const bool in = day >= 1 && day <= days;
        b->setVisible(in);
        b->setEnabled(in);
        b->setText(in ? QString::asprintf("%2d", day) : QString());
        // The test of in comes first because a day outside the month would index outside the grid.
        b->setChecked(in && m_grid[size_t(m_month - 1)][size_t(day - 1)]);
    }
}

// The reverse of showMonth: day 1 is read from button w. It counts on the buttons still being laid
// out for m_month and the chosen year. Days past the month's end keep their grid value, so a
// ticked 29 February survives while a common year is shown.
void CHolidayEdit::storeMonth()
{
    int m = m_month;
    const int days = CCalendar().GetDaysInMonth(m, year());
    const int w = firstColumn();
    for (int day = 1; day <= days; ++day)
        m_grid[size_t(m_month - 1)][size_t(day - 1)] = m_days[size_t(day - 1 + w)]->isChecked();
}

// Takes the stored office days as the base for the next Save Office Day and notes their year. The
// grid and the table are not touched.
void CHolidayEdit::readOfficeBase()
{
    HolidayTable office;
    m_store.LoadDutyHolidays(office, year());
    m_officeYear = year();
    m_officeRead = gridOf(office);
}

void CHolidayEdit::OnSelectYear(int)
{
    showMonth();
    // Save Office Day of this year merges against its office days, whatever the grid came from.
    if (year() != m_officeYear)
        readOfficeBase();
}

void CHolidayEdit::OnSelectMonth(int index)
{
    // The combo already shows the new month, but the buttons still hold the old one, so they are
    // stored while m_month names it. The other way round, the old ticks would land in the new
    // month.
    storeMonth();
    m_month = std::clamp(index + 1, 1, 12);
    showMonth();
}

void CHolidayEdit::OnSave()
{
    storeMonth();
    buildTable();
    // On Reload the ticks of this window give way to the stored holidays, read again with a fresh
    // mark; any other outcome leaves the window as it is.
    if (m_store.SaveHolidays(m_table, m_mark) == AccessStore::SaveChoice::Reload) {
        m_store.LoadHolidays(m_table, m_mark);
        gridFromTable();
        showMonth();
    }
}

void CHolidayEdit::OnSaveAs()
{
    // Over the holidays in use it would put this window's copy in place of other stations' saves:
    // refused as the name is chosen, before the chooser asks whether to replace the file (in SQL
    // mode the store is the table, and the file a copy like any other).
    const auto path = platform::ChooserService::current().saveFileUnlessRefused(
        this, res::str(10293), dataFolder() + "*.hol", QStringLiteral("Holiday Database(*.hol)"),
        [this](const QString& p) {
            return !m_app.modes().SqlDatabaseMode &&
                   dlg::refuseStoreInUse(p, {m_store.holidayPath()}, QStringLiteral("holiday file"));
        });
    if (!path)
        return;
    // Done only after a file is chosen, so a cancelled chooser leaves grid and table unchanged.
    // The table's bytes are written as they stand.
    storeMonth();
    buildTable();
    platform::storefile::replace(
        *path, QByteArray(reinterpret_cast<const char*>(m_table.bytes.data()), int(HolidayTable::kSize)));
}

void CHolidayEdit::OnSaveText()
{
    const auto path = platform::ChooserService::current().saveFile(
        this, res::str(10293), DataFolder::join(dataFolder(), QStringLiteral("Holiday.txt")),
        QStringLiteral("Holiday TextFile(*.txt)"));
    if (path)
        accesstext::exportHolidays(*path, m_table);
}

void CHolidayEdit::OnSaveOfficeDay()
{
    const int y = year();
    storeMonth();
    buildTable();
    // Runs over the days just built, from the first entry to the first empty one.
    for (int i = 0; i < HolidayTable::kEntries && !m_table.empty(i); ++i)
        m_store.CreateOfficeDayFile(y, m_table.month(i), m_table.day(i));
    // The comparison below is only right against year y's own days.
    if (m_officeYear != y)
        readOfficeBase();
    // The grid as it differs from year y's office days as this window read them (whether the
    // grid shows those, the access holidays or another year's), put over the office days stored
    // now: the grid is what is stored, and days another station saved since that this window
    // left alone stay.
    AccessStore::DayChanges changed;
    // If 1 January and 25 December were read and the grid now has 25 and 26 December, changed
    // holds 1 January as false and 26 December as true; 25 December is not mentioned.
    for (int m = 0; m < 12; ++m)
        for (int d = 0; d < 31; ++d)
            if (m_grid[size_t(m)][size_t(d)] != m_officeRead[size_t(m)][size_t(d)])
                changed[{m + 1, d + 1}] = m_grid[size_t(m)][size_t(d)];
    HolidayTable stored;
    // The base moves on only after a successful save, so after a failure the same differences are
    // sent again next time.
    if (m_store.SaveDutyHolidayChanges(y, changed, stored))
        m_officeRead = m_grid;
}

// Replaces the whole grid, unsaved ticks included, with the office days of the chosen year. m_mark
// is not renewed, so a following Save stores these days as access holidays under the mark from the
// earlier holiday read.
void CHolidayEdit::OnReadOfficeDay()
{
    m_store.LoadDutyHolidays(m_table, year());
    gridFromTable();
    // Grid and base now agree, so Save Office Day finds no differences until a day is ticked or
    // cleared.
    m_officeRead = m_grid;
    m_officeYear = year();
    showMonth();
}
