#pragma once
// The holiday editor: a year calendar shown month by month over a 12 x 31 grid of ticked
// days; the access holidays saved, written to ".hol" files and exported as text, and the
// office days of a year saved (making their daily duty files) or read.
#include "access/ui/AccessWindow.h"

#include <array>

class QComboBox;
class QPushButton;

class CHolidayEdit : public AccessWindow {
    Q_OBJECT
public:
    static constexpr uint32_t kTemplate = 1013;
    CHolidayEdit(CClientApp& app, AccessStore& store, QWidget* frame = nullptr);

    QPushButton* dayButton(int i) const { return m_days[size_t(i)]; }
    int year() const;
    const HolidayTable& table() const { return m_table; }

    void OnSelectYear(int index);
    void OnSelectMonth(int index);
    void OnSave();
    void OnSaveAs();
    void OnSaveText();
    void OnSaveOfficeDay();
    void OnReadOfficeDay();

private:
    using Grid = std::array<std::array<bool, 31>, 12>;
    static Grid gridOf(const HolidayTable& table);
    // Year's office days as stored now, the base Save Office Day of that year merges against.
    void readOfficeBase();
    void gridFromTable();
    void buildTable();
    void showMonth();
    void storeMonth();
    int firstColumn() const;

    Grid m_grid{};
    // Office days of m_officeYear as this window read (or last saved) them: Save Office Day of
    // that year writes how the grid differs from them.
    Grid m_officeRead{};
    int m_officeYear = 0;
    HolidayTable m_table;
    AccessStore::ReadMark m_mark;  // of the access holidays as this window read them
    int m_month = 1;
    QComboBox* m_year;
    QComboBox* m_monthCombo;
    std::array<QPushButton*, 42> m_days{};
};
