// The grid list and its cell editing, offscreen.
#include "widgets/COXGridList.h"

#include "tests/widgets/WidgetTestSupport.h"
#include "platform/Clock.h"
#include "platform/Sound.h"

#include <QContextMenuEvent>
#include <QMenu>
#include <QScrollBar>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

// Runs the event loop until done() holds, for at most 3 seconds; a check that expects false costs
// that whole time.
bool waitFor(const std::function<bool()>& done) { return QTest::qWaitFor(done, 3000); }

// A shown list of four 100 pixel columns and four rows whose item data is the row number. "Alice"
// and "alice" tie when case is ignored, which is what the sort test needs. appFirst stands before
// grid because members are built in order and a widget needs the application to exist; SetUp would
// be too late.
struct GridFixture : ::testing::Test {
    widgettest::AppFirst appFirst;
    COXGridList grid;
    void SetUp() override
    {
        widgettest::app();
        grid.resize(420, 200);
        const char* headings[] = {"Name", "Card", "Door", "Note"};
        for (int c = 0; c < 4; ++c)
            grid.InsertColumn(c, headings[c], c == 1 ? ReportListModel::FormatRight : ReportListModel::FormatLeft, 100);
        const char* names[] = {"carol", "Alice", "bob", "alice"};
        for (int r = 0; r < 4; ++r)
            grid.InsertItem(r, QStringList{names[r], QString::number(4000 - r), QString("Door %1").arg(r % 2),
                                           QString("note %1").arg(r)}, quintptr(r));
        grid.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&grid));
    }
    QStringList column(int c) const
    {
        QStringList out;
        for (int r = 0; r < grid.GetItemCount(); ++r)
            out << grid.GetItemText(r, c);
        return out;
    }
    // A viewport point dx pixels into the cell. The default of 20 lies beyond the 13 pixel check
    // box of column 0; a dx of 6 hits it.
    QPoint cellPoint(int item, int column, int dx = 20) const
    {
        const QRect r = grid.cellRect(item, column);
        return QPoint(r.left() + dx, r.center().y());
    }
    void clickHeader(int c)
    {
        // The click goes to the header's viewport, 10 pixels into the section, clear of the border
        // where a drag would resize the column.
        COXGridHeader* h = grid.GetGridHeader();
        QTest::mouseClick(h->viewport(), Qt::LeftButton, {},
                          QPoint(h->sectionViewportPosition(c) + 10, h->height() / 2));
    }
};

TEST_F(GridFixture, HeaderClicksSortUpThenDownWithTheMark)
{
    grid.SetSortable(true);
    std::vector<Qt::CursorShape> cursors;
    // This signal comes before the rows move, so it shows whether the wait cursor was already up
    // when the sort began.
    QObject::connect(grid.listModel(), &QAbstractItemModel::layoutAboutToBeChanged, [&] {
        cursors.push_back(QApplication::overrideCursor() ? QApplication::overrideCursor()->shape() : Qt::ArrowCursor);
    });
    COXGridHeader* h = grid.GetGridHeader();
    const QColor light = h->palette().color(QPalette::Light), dark = h->palette().color(QPalette::Dark);
    auto markRows = [&](int c) {  // top and bottom rows of the mark: how many pixels are light / dark
        const QImage img = h->grab().toImage();
        const QRect m = h->sortMarkRect(c);
        int topDark = 0, bottomLight = 0;
        for (int x = m.left(); x <= m.right(); ++x) {
            topDark += img.pixel(x, m.top()) == dark.rgb();
            bottomLight += img.pixel(x, m.bottom()) == light.rgb();
        }
        return std::pair{topDark, bottomLight};
    };

    clickHeader(0);
    EXPECT_EQ(column(0), (QStringList{"Alice", "alice", "bob", "carol"}));  // equal texts keep their order
    EXPECT_EQ(h->GetSortColumn(), 0);
    EXPECT_EQ(h->GetSortOrder(), 1);
    EXPECT_EQ(markRows(0), std::pair(1, 9));  // up: the apex alone on top, a light base
    widgettest::grabAs(grid, "grid_sorted_up");

    clickHeader(0);
    // Not the reverse of the first sort: "Alice" stays before "alice", so ties keep their order
    // downwards too.
    EXPECT_EQ(column(0), (QStringList{"carol", "bob", "Alice", "alice"}));
    EXPECT_EQ(h->GetSortOrder(), -1);
    EXPECT_EQ(markRows(0).first, 9);  // down: a dark top edge

    clickHeader(2);
    EXPECT_EQ(grid.GetSortedColumn(), 2);
    EXPECT_TRUE(grid.GetSortAscending());
    EXPECT_EQ(column(2), (QStringList{"Door 0", "Door 0", "Door 1", "Door 1"}));
    EXPECT_EQ(h->GetSortColumn(), 2);
    EXPECT_EQ(h->GetSortOrder(), 1);
    // One entry for each of the three clicks that sorted; the cursor is restored afterwards.
    EXPECT_EQ(cursors, std::vector<Qt::CursorShape>(3, Qt::WaitCursor));
    EXPECT_FALSE(QApplication::overrideCursor());

    // Not sortable: a click changes nothing, and the mark is gone.
    grid.SetSortable(false);
    EXPECT_EQ(h->GetSortOrder(), 0);
    const QStringList before = column(1);
    clickHeader(1);
    EXPECT_EQ(column(1), before);
}

TEST(GridListOrder, CaseInsensitiveAndStable)
{
    widgettest::app();
    COXGridList grid;
    grid.InsertColumn(0, "Text");
    grid.SetSortable(true);
    grid.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&grid));
    // Case pairs, a pair outside the basic plane that takes two UTF-16 units each, letters with
    // unusual case rules, an empty text and numbers. No order is written down: neighbours are held
    // against QString::compare, by which "10" comes before "9".
    const QString texts[] = {"b", "B", "a", "A", "\u00C4", "\u00E4", "z", "Z10", "z2", "", "\u00DF", "ss", "SS",
                             "\u03A3", "\u03C3", "\u03C2", QString::fromUcs4(U"\U00010400"),
                             QString::fromUcs4(U"\U00010428"), "\u0130", "i", "I", "\u0131", "a b", "a-b", "10", "9"};
    // The list keeps its sort column when the rows are deleted, so the second round's click on the
    // same header turns the order to descending.
    for (bool ascending : {true, false}) {
        // Rows in their first order again, so that ties can be checked against it.
        grid.DeleteAllItems();
        for (size_t i = 0; i < std::size(texts); ++i)
            grid.InsertItem(int(i), QStringList{texts[i]}, quintptr(i));
        COXGridHeader* h = grid.GetGridHeader();
        QTest::mouseClick(h->viewport(), Qt::LeftButton, {}, QPoint(10, h->height() / 2));
        ASSERT_EQ(grid.GetSortAscending(), ascending);
        for (int i = 1; i < grid.GetItemCount(); ++i) {
            const QString a = grid.GetItemText(i - 1, 0), b = grid.GetItemText(i, 0);
            const int cmp = QString::compare(a, b, Qt::CaseInsensitive);
            EXPECT_TRUE(ascending ? cmp <= 0 : cmp >= 0) << a.toStdString() << " / " << b.toStdString();
            if (cmp == 0) {
                // The data is the insertion number, so in a run of ties it must rise, in the
                // descending round as well.
                EXPECT_LT(grid.GetItemData(i - 1), grid.GetItemData(i)) << a.toStdString();
            }
        }
    }
}

TEST_F(GridFixture, WrappedModeTellsTheParentTheCallersData)
{
    // Logs each mode that SetSortable sets before the base class applies it.
    struct Modes : COXGridList {
        std::vector<int> seen;
        void SetItemDataMode(int mode) override
        {
            seen.push_back(mode);
            COXGridList::SetItemDataMode(mode);
        }
    } list;
    list.InsertColumn(0, "Name");
    list.SetSortable(true);
    list.SetSortable(false);
    list.SetSortable(true);
    // Switching on gives 2, 3, switching off 4, 1, and switching on again 2, 3, ending in the
    // wrapped mode.
    EXPECT_EQ(list.seen, (std::vector<int>{2, 3, 4, 1, 2, 3}));
    EXPECT_EQ(list.GetItemDataMode(), COXGridList::WrappedData);

    // Fills a 64-bit pointer, so a value cut to 32 bits on its way would not compare equal.
    const quintptr big = quintptr(0x1122334455667788ull);
    std::vector<GridListNotify> changed, inserted;
    QObject::connect(&list, &COXGridList::itemChanged, [&](const GridListNotify& n) { changed.push_back(n); });
    QObject::connect(&list, &COXGridList::itemInserted, [&](const GridListNotify& n) { inserted.push_back(n); });
    list.InsertItem(0, QStringList{"zed"}, 7);
    list.InsertItem(1, QStringList{"amy"}, big);
    // Selecting raises itemChanged; the data it carries must be the caller's value and not the
    // list's wrapper.
    list.SelectItem(1);
    ASSERT_EQ(inserted.size(), 2u);
    EXPECT_EQ(inserted[1].data, big);
    ASSERT_FALSE(changed.empty());
    EXPECT_EQ(changed.back().item, 1);
    EXPECT_EQ(changed.back().data, big);
    EXPECT_EQ(changed.back().changed, COXGridList::kChangedState);
    // Descending puts "zed" in row 0 and "amy" in row 1, so the rows stay put and each still has
    // its own data.
    list.SortColumn(0);  // no header click yet: the order flag starts descending
    EXPECT_EQ(list.GetItemData(1), big);
    EXPECT_EQ(list.FindItemData(big), 1);
    // The search starts after the given row, so the match in row 1 is passed over.
    EXPECT_EQ(list.FindItemData(big, 1), -1);
    EXPECT_EQ(list.FindItemData(7), 0);
}

TEST_F(GridFixture, CheckStylesAgainstTheUsersActions)
{
    grid.SetCheckable(true);
    ASSERT_EQ(grid.checkBoxWidth(), 13);
    enum Action { ClickBox, DoubleClick, Space, SetIndeterminate };
    // Each row starts unchecked. Styles 3 and 4 let the user change the box, 2 and 5 do not; only
    // 4 and 5 take state 2, the indeterminate one, from code.
    const struct {
        int style;
        Action action;
        int expected;
    } cases[] = {
        {2, ClickBox, 0}, {2, DoubleClick, 0}, {2, Space, 0}, {2, SetIndeterminate, 0},
        {3, ClickBox, 1}, {3, DoubleClick, 1}, {3, Space, 1}, {3, SetIndeterminate, 0},
        {4, ClickBox, 1}, {4, DoubleClick, 1}, {4, Space, 1}, {4, SetIndeterminate, 2},
        {5, ClickBox, 0}, {5, DoubleClick, 0}, {5, Space, 0}, {5, SetIndeterminate, 2},
    };
    for (const auto& c : cases) {
        grid.SetCheckStyle(3);
        // Row -1 means all rows. The reset runs under style 3, and the selection is cleared
        // because a toggle reaches each selected row; the style under test comes in after that.
        grid.SetItemCheck(-1, 0);
        grid.SelectItem(-1, false);
        grid.SetCheckStyle(c.style);
        const int row = 2;
        switch (c.action) {
        case ClickBox:
            QTest::mouseClick(grid.viewport(), Qt::LeftButton, {}, cellPoint(row, 0, 6));
            break;
        case DoubleClick:
            QTest::mouseDClick(grid.viewport(), Qt::LeftButton, {}, cellPoint(row, 2));
            break;
        case Space:
            grid.setCurrentIndex(grid.listModel()->index(row, 0));
            QTest::keyClick(&grid, Qt::Key_Space);
            break;
        case SetIndeterminate:
            grid.SetItemCheck(row, 2);
            break;
        }
        EXPECT_EQ(grid.GetItemCheck(row), c.expected) << "style " << c.style << " action " << c.action;
        EXPECT_EQ(grid.GetItemCheck(row + 1), 0) << "style " << c.style << " action " << c.action;
    }
    // Two-state toggles back; three-state goes through indeterminate.
    grid.SetCheckStyle(3);
    grid.SetItemCheck(0, -1);
    EXPECT_EQ(grid.GetItemCheck(0), -1);
    std::vector<int> seen;
    for (int i = 0; i < 3; ++i) {
        grid.ToggleCheck(0);
        seen.push_back(grid.GetItemCheck(0));
    }
    EXPECT_EQ(seen, (std::vector<int>{0, 1, 0}));  // a row without a box gets an unchecked one
    grid.SetCheckStyle(4);
    seen.clear();
    for (int i = 0; i < 3; ++i) {
        grid.ToggleCheck(0);
        seen.push_back(grid.GetItemCheck(0));
    }
    EXPECT_EQ(seen, (std::vector<int>{1, 2, 0}));
    // Out of range states and items change nothing.
    EXPECT_FALSE(grid.SetItemCheck(0, 3));
    EXPECT_FALSE(grid.SetItemCheck(99, 1));
    EXPECT_EQ(grid.GetItemCheck(99), -1);
    // New rows of a checkable list start unchecked; switching off removes every box.
    EXPECT_EQ(grid.GetItemCheck(grid.InsertItem(9, "new")), 0);
    grid.SetCheckable(false);
    // In a list without check boxes the state reads 0, unlike the -1 of a boxless row in a
    // checkable list.
    EXPECT_EQ(grid.listModel()->stateImage(0), 0);
    EXPECT_EQ(grid.GetItemCheck(0), 0);
    EXPECT_FALSE(grid.SetItemCheck(0, 1));
}

TEST_F(GridFixture, ToggleGivesEverySelectedRowTheSameState)
{
    grid.SetCheckable(true);
    grid.SetMultipleSelection(true);
    grid.SetItemCheck(1, 1);
    for (int r : {0, 1, 2})
        grid.SelectItem(r);
    ASSERT_EQ(grid.GetSelectedCount(), 3);
    // The toggle takes its new state from row 0, which goes from 0 to 1, and gives it to rows 1
    // and 2. Row 1 was checked beforehand and so stays at 1 instead of flipping.
    grid.ToggleCheck(0);
    EXPECT_EQ(grid.GetItemCheck(0), 1);
    EXPECT_EQ(grid.GetItemCheck(1), 1);
    EXPECT_EQ(grid.GetItemCheck(2), 1);
    EXPECT_EQ(grid.GetItemCheck(3), 0);
    // Back to single selection keeps the first selected row only.
    grid.SetMultipleSelection(false);
    EXPECT_EQ(grid.GetSelectedCount(), 1);
    EXPECT_EQ(grid.GetFirstSelectedItem(), 0);
}

TEST_F(GridFixture, EditableFlagsFollowTheirColumnsAndBadArgumentsChangeNothing)
{
    // Three columns are left, and their flags become true, false, true. Inserting at 1 then shifts
    // the last two to the right, and the new column starts as not editable.
    grid.DeleteColumn(3);
    grid.SetEditable(true, 0);
    grid.SetEditable(false, 1);
    grid.SetEditable(true, 2);
    ASSERT_EQ(grid.InsertColumn(1, "New"), 1);
    std::vector<bool> flags;
    for (int c = 0; c < grid.GetColumnCount(); ++c)
        flags.push_back(grid.GetEditable(c));
    EXPECT_EQ(flags, (std::vector<bool>{true, false, false, true}));
    // There are four columns, so 4 is one past the last. -1 stands for all columns, which makes -2
    // the first wrong value below.
    EXPECT_THROW(grid.SetEditable(true, 4), std::invalid_argument);
    EXPECT_THROW(grid.SetEditable(true, -2), std::invalid_argument);
    EXPECT_THROW((void)grid.GetEditable(9), std::invalid_argument);
    grid.SetEditable(true, -1);
    EXPECT_TRUE(grid.GetEditable(1));
    // Columns that may not be resized are fixed sections of the header.
    grid.SetResizableColumns(false);
    EXPECT_FALSE(grid.GetResizableColumns());
    EXPECT_EQ(grid.GetGridHeader()->sectionResizeMode(0), QHeaderView::Fixed);
    grid.SetResizableColumns(true);
    EXPECT_EQ(grid.GetGridHeader()->sectionResizeMode(0), QHeaderView::Interactive);

    EXPECT_FALSE(grid.SetImageColumn(4));
    EXPECT_EQ(grid.GetImageColumn(), 0);
    // These report a bad row or column by returning false, where SetEditable throws.
    EXPECT_FALSE(grid.SelectItem(99));
    EXPECT_FALSE(grid.SetFocusedItem(-3));
    EXPECT_FALSE(grid.SetItemTextNotify(99, 1, "x"));
    EXPECT_FALSE(grid.SetItemTextNotify(0, 9, "x"));
    EXPECT_FALSE(grid.SortColumn(9));
    EXPECT_FALSE(grid.SetItemData(99, 1));
    EXPECT_FALSE(grid.DeleteItem(99));
    EXPECT_FALSE(grid.SetColumnWidth(9, 10));
    EXPECT_EQ(grid.GetItemCount(), 4);
}

TEST_F(GridFixture, FitColumnsGivesTheLastColumnTheRemainder)
{
    // Four widths in a row cover each remainder of a division by 4. A viewport of 422 gives 105,
    // 105, 105 and 107.
    for (int width : {420, 421, 422, 423}) {
        grid.resize(width, 200);
        QApplication::processEvents();
        const int w = grid.viewport()->width();
        grid.FitColumnsToWidth();
        for (int c = 0; c < 3; ++c)
            EXPECT_EQ(grid.GetColumnWidth(c), w / 4) << w;
        EXPECT_EQ(grid.GetColumnWidth(3), w / 4 + w % 4) << w;
    }
    COXGridList empty;
    empty.FitColumnsToWidth();  // nothing to fit
    EXPECT_EQ(empty.GetColumnCount(), 0);
}

TEST_F(GridFixture, GridDotsLineUpFromRowToRow)
{
    for (int r = 4; r < 7; ++r)
        grid.InsertItem(r, QStringList{"more", "1", "2", "3"});
    const QColor red(255, 0, 0);
    grid.SetGridLines(true, red);
    bool on = false;
    QColor colour;
    grid.GetGridLines(on, colour);
    EXPECT_TRUE(on);
    EXPECT_EQ(colour, red);
    // Check boxes and a selected row are drawn too, as the dots have to show in those rows as
    // well.
    grid.SetCheckable(true);
    grid.SetItemCheck(1, 1);
    grid.SelectItem(2);
    const QImage img = grid.viewport()->grab().toImage();
    widgettest::grabAs(grid, "grid_lines_checks");
    const int x = grid.cellRect(0, 0).right();  // a vertical line: the column's last pixel
    // The vertical line lies on an odd column, where the horizontal lines put no dot, so the two
    // patterns do not mix in the loop below.
    ASSERT_EQ(x % 2, 1);
    // Runs through seven rows in one go: a pattern that restarted in each row would break where a
    // row starts on an odd y.
    const int top = grid.cellRect(0, 0).top(), bottom = grid.cellRect(6, 0).bottom();
    for (int y = top; y <= bottom; ++y)
        EXPECT_EQ(QColor(img.pixel(x, y)) == red, y % 2 == 0) << "y " << y;
    // A horizontal line along each row's last pixel row, dots on even columns.
    const int y = grid.cellRect(1, 0).bottom();
    // Columns are 100 wide, so x 99, 199 and 299 belong to the vertical lines and are red when y
    // is even.
    for (int px = 0; px < grid.cellRect(0, 3).right(); ++px)
        EXPECT_EQ(QColor(img.pixel(px, y)) == red, px % 2 == 0 || (px % 100 == 99 && y % 2 == 0)) << "x " << px;

    grid.SetGridLineDirections(false, false);
    const QImage none = grid.viewport()->grab().toImage();
    // The first even y from top, where a dot was while the lines were on: 4 stays 4, 5 becomes 6.
    EXPECT_NE(QColor(none.pixel(x, top + (top % 2))), red);
}

TEST_F(GridFixture, ContextMenuShowsUnlessTheParentAnswers)
{
    QMenu menu;
    menu.addAction("Open");
    grid.SetContextMenu(&menu);
    int shown = 0;
    // aboutToShow comes before the menu is up, so the close is queued; without it the open menu
    // would wait for a choice.
    QObject::connect(&menu, &QMenu::aboutToShow, [&] {
        ++shown;
        QTimer::singleShot(0, &menu, &QMenu::close);
    });
    bool answer = false;
    std::vector<QMenu*> notified;
    // Setting handled to true tells the grid that the parent has dealt with the click. answer is
    // captured by reference, so the test can change it between clicks.
    QObject::connect(&grid, &COXGridList::contextMenuNotify, [&](QMenu* m, QPoint, bool* handled) {
        notified.push_back(m);
        *handled = answer;
    });
    auto rightClick = [&] {
        const QPoint p = cellPoint(0, 1);
        QContextMenuEvent ev(QContextMenuEvent::Mouse, p, grid.viewport()->mapToGlobal(p));
        QApplication::sendEvent(grid.viewport(), &ev);
    };
    rightClick();
    EXPECT_EQ(shown, 1);
    answer = true;
    rightClick();
    EXPECT_EQ(shown, 1);
    EXPECT_EQ(notified, (std::vector<QMenu*>{&menu, &menu}));
    answer = false;
    menu.clear();  // a menu without items is not shown
    rightClick();
    EXPECT_EQ(shown, 1);
}

struct CountingGrid : COXGridList {
    int lastVisible = 0;
    void OnLastItemVisible() override { ++lastVisible; }
};

TEST(GridListLastItem, ReportedOnceUntilAKeyHidesItAgain)
{
    widgettest::app();
    CountingGrid grid;
    grid.resize(300, 150);
    grid.InsertColumn(0, "Name");
    for (int r = 0; r < 100; ++r)
        grid.InsertItem(r, QString("user %1").arg(r));
    grid.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&grid));
    EXPECT_FALSE(grid.IsLastItemVisible());
    QScrollBar* bar = grid.verticalScrollBar();
    bar->setValue(bar->maximum());
    EXPECT_TRUE(grid.IsLastItemVisible());
    EXPECT_EQ(grid.lastVisible, 1);
    // Scrolling away and back with the bar gives no second report.
    bar->setValue(0);
    bar->setValue(bar->maximum());
    EXPECT_EQ(grid.lastVisible, 1);
    // Starting on the last row gives Home somewhere to go. That key hides the last row and arms
    // the report again, so End raises the count to 2.
    grid.setCurrentIndex(grid.listModel()->index(99, 0));
    QTest::keyClick(&grid, Qt::Key_Home);
    EXPECT_FALSE(grid.IsLastItemVisible());
    QTest::keyClick(&grid, Qt::Key_End);
    EXPECT_EQ(grid.lastVisible, 2);
}

// ---- cell editing ----

struct EditFixture : GridFixture {
    // sound is built from clock, so clock has to be declared first.
    platform::ManualClock clock;
    platform::RecordingSoundService sound{clock};  // keeps the beeps
    void SetUp() override
    {
        // The columns must exist before they can be made editable; 1 and 3 are, 0 and 2 stay as
        // they were.
        GridFixture::SetUp();
        grid.SetEditable(true, 1);
        grid.SetEditable(true, 3);
    }
    // Ends the open edit with a key and waits for the next one to open (or not).
    bool exitWith(int key, Qt::KeyboardModifiers mods = {})
    {
        COXGridEdit* e = grid.GetGridEdit();
        if (!e || !grid.isEditing())
            return false;
        QTest::keyClick(e, Qt::Key(key), mods);
        // The next edit may open later from the event loop, so its absence shows only when the
        // wait runs out.
        return waitFor([&] { return grid.isEditing(); });
    }
    std::pair<int, int> cell() const { return {grid.GetFocusedItem(), grid.editedColumn()}; }
};

TEST_F(EditFixture, KeysMoveTheEditFromCellToCellWithWrapAround)
{
    ASSERT_TRUE(grid.EditLabel(1, 3));
    widgettest::grabAs(grid, "grid_edit_open");
    // The first Tab of the table stores this text; it is checked after the loop.
    grid.GetGridEdit()->setText("changed");
    // Each step goes on from the cell the one before reached, so their order matters. Columns 1
    // and 3 of rows 0 to 3 are editable: Down from row 3 leads to (0, 1), and Up from there back
    // to (3, 1).
    const struct {
        int key;
        Qt::KeyboardModifiers mods;
        std::pair<int, int> to;
    } steps[] = {
        {Qt::Key_Tab, {}, {1, 1}},                  // past the last editable column: the row's first
        {Qt::Key_Tab, {}, {1, 3}},
        {Qt::Key_Backtab, Qt::ShiftModifier, {1, 1}},
        {Qt::Key_Backtab, Qt::ShiftModifier, {1, 3}},  // before the first: the row's last
        {Qt::Key_Insert, {}, {1, 1}},
        {Qt::Key_Down, {}, {2, 1}},
        {Qt::Key_Down, {}, {3, 1}},
        {Qt::Key_Down, {}, {0, 1}},                 // past the last row: the first
        {Qt::Key_Up, {}, {3, 1}},                   // above the first row: the last
    };
    for (const auto& s : steps) {
        ASSERT_TRUE(exitWith(s.key, s.mods)) << s.key;
        EXPECT_EQ(cell(), s.to) << s.key;
        EXPECT_EQ(grid.GetSelectedCount(), 1);
    }
    EXPECT_EQ(grid.GetItemText(1, 3), "changed");
    // The editor lies over its cell.
    const QRect r = grid.GetCellRect(3, 1);
    // The width is left out, as it follows the text and not the cell.
    EXPECT_EQ(grid.GetGridEdit()->geometry().topLeft(), r.topLeft());
    EXPECT_EQ(grid.GetGridEdit()->height(), r.height());
    EXPECT_EQ(grid.GetGridEdit()->text(), grid.GetItemText(3, 1));
    QTest::keyClick(grid.GetGridEdit(), Qt::Key_Escape);
    EXPECT_FALSE(grid.isEditing());
}

TEST_F(EditFixture, ParentMayRefuseASubItemChange)
{
    std::vector<GridListNotify> asked, changed;
    std::vector<std::pair<int, QString>> ended;
    bool refuse = true;
    QObject::connect(&grid, &COXGridList::itemChanging, [&](const GridListNotify& n, bool* no) {
        asked.push_back(n);
        *no = refuse;
    });
    QObject::connect(&grid, &COXGridList::itemChanged, [&](const GridListNotify& n) {
        // Selecting a row raises itemChanged as well, so only text changes are logged.
        if (n.changed == COXGridList::kChangedText)
            changed.push_back(n);
    });
    QObject::connect(&grid, &COXGridList::endLabelEdit,
                     [&](int, int column, const QString& text) { ended.emplace_back(column, text); });
    ASSERT_TRUE(grid.EditLabel(0, 3));
    grid.GetGridEdit()->setText("refused");
    // A refused text closes the edit and Tab opens no other cell, which takes the full wait to
    // find out.
    EXPECT_FALSE(exitWith(Qt::Key_Tab));
    EXPECT_FALSE(grid.isEditing());
    EXPECT_EQ(grid.GetItemText(0, 3), "note 0");
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].item, 0);
    EXPECT_EQ(asked[0].subItem, 3);
    EXPECT_EQ(asked[0].changed, COXGridList::kChangedText);
    EXPECT_EQ(asked[0].data, quintptr(0));
    EXPECT_TRUE(changed.empty());
    EXPECT_TRUE(ended.empty());

    refuse = false;
    ASSERT_TRUE(grid.EditLabel(0, 3));
    grid.GetGridEdit()->setText("kept");
    QTest::keyClick(grid.GetGridEdit(), Qt::Key_Return);
    ASSERT_TRUE(waitFor([&] { return !grid.isEditing(); }));
    EXPECT_EQ(grid.GetItemText(0, 3), "kept");
    EXPECT_EQ(changed.size(), 1u);

    // Column 0 changes without asking, and the parent still hears of the edit.
    grid.SetEditable(true, 0);
    asked.clear();
    ASSERT_TRUE(grid.EditLabel(2, 0));
    grid.GetGridEdit()->setText("Bobby");
    QTest::keyClick(grid.GetGridEdit(), Qt::Key_Return);
    ASSERT_TRUE(waitFor([&] { return !grid.isEditing(); }));
    EXPECT_EQ(grid.GetItemText(2, 0), "Bobby");
    EXPECT_TRUE(asked.empty());
    EXPECT_EQ(ended, (std::vector<std::pair<int, QString>>{{3, "kept"}, {0, "Bobby"}}));
}

TEST_F(EditFixture, ClicksEditOnlyEditableCellsOfTheFocusedRow)
{
    // Longer than the double-click time, so that two clicks stay single ones and a delayed edit
    // would have had time to open.
    const int pause = QApplication::doubleClickInterval() + 100;
    // Column 2 is not editable.
    QTest::mouseClick(grid.viewport(), Qt::LeftButton, {}, cellPoint(1, 2));
    QTest::qWait(pause);
    QTest::mouseClick(grid.viewport(), Qt::LeftButton, {}, cellPoint(1, 2));
    QTest::qWait(pause);
    EXPECT_FALSE(grid.isEditing());
    EXPECT_EQ(nullptr, grid.EditLabel(1, 2));
    // Column 3 is; the first click only selects.
    QTest::mouseClick(grid.viewport(), Qt::LeftButton, {}, cellPoint(1, 3));
    // Row 1 has the focus from the clicks before, so this one click opens the edit.
    EXPECT_TRUE(waitFor([&] { return grid.isEditing(); }));
    EXPECT_EQ(cell(), std::pair(1, 3));
}

TEST_F(EditFixture, TypingOpensTheEditWithTheLetterOrBeeps)
{
    grid.SetEditOnKey(true);
    // The current cell is in column 0, which is not editable; the edit opens in column 1, the
    // first that is.
    grid.setCurrentIndex(grid.listModel()->index(2, 0));
    QTest::keyClick(&grid, Qt::Key_K, {}, 10);
    ASSERT_TRUE(grid.isEditing());
    EXPECT_EQ(cell(), std::pair(2, 1));
    // The typed letter replaces "3998" and is not added to it; Escape then brings the old text
    // back.
    EXPECT_EQ(grid.GetGridEdit()->text(), "k");
    EXPECT_EQ(grid.GetGridEdit()->cursorPosition(), 1);
    QTest::keyClick(grid.GetGridEdit(), Qt::Key_Escape);
    EXPECT_EQ(grid.GetItemText(2, 1), "3998");
    EXPECT_TRUE(sound.played().empty());

    // -1 takes the flag off all columns, so the key has no cell to open.
    grid.SetEditable(false, -1);
    QTest::keyClick(&grid, Qt::Key_K);
    EXPECT_FALSE(grid.isEditing());
    ASSERT_EQ(sound.played().size(), 1u);  // the simple beep's tone
    const auto tone = platform::SoundService::messageTone(platform::MB_SIMPLEBEEP);
    EXPECT_EQ(sound.played()[0].samples, platform::SoundService::tone(tone.freq, tone.ms));
}

TEST_F(EditFixture, EditorOfAScrolledRowIsAsWideAsItsTextAndStopsAtTheEdge)
{
    // Narrower than the 400 pixels of columns, so the list can be scrolled sideways.
    grid.resize(250, 200);
    QApplication::processEvents();
    grid.horizontalScrollBar()->setValue(40);
    ASSERT_LT(grid.GetCellRect(0, 0, true).left(), 0);
    COXGridEdit* e = grid.EditLabel(0, 1);
    ASSERT_TRUE(e);
    const QRect cell = grid.GetCellRect(0, 1);
    const QFontMetrics fm(e->font());
    EXPECT_EQ(e->geometry(), QRect(std::max(0, cell.left()), cell.top(),
                                   fm.horizontalAdvance(e->text()) + COXGridList::kExtraEditWidth, cell.height()));
    e->setText(QString(200, 'W'));
    // right() names the last pixel inside, hence width - 1; 200 letters are far wider than the
    // view, so the editor stops at its edge.
    EXPECT_EQ(e->geometry().right(), grid.viewport()->width() - 1);
    QTest::keyClick(e, Qt::Key_Escape);
    // A cell right of the view is scrolled into it whole.
    ASSERT_TRUE(grid.EnsureCellVisible(2, 3));
    EXPECT_GE(grid.cellRect(2, 3).left(), 0);
    EXPECT_LT(grid.cellRect(2, 3).right(), grid.viewport()->width());
    // Check boxes take the start of the image column's cell.
    grid.SetCheckable(true);
    EXPECT_EQ(grid.GetCellRect(0, 0).left(), grid.GetCellRect(0, 0, true).left() + 13);
    int item = -1, column = -1;
    QRect r;
    EXPECT_TRUE(grid.HitTestCell(cellPoint(2, 2, 3), item, column, r));
    EXPECT_EQ(std::pair(item, column), std::pair(2, 2));
    // Two pixels above the bottom edge there is no row, and the hit test reports that as false.
    EXPECT_FALSE(grid.HitTestCell(QPoint(5, grid.viewport()->height() - 2), item, column, r));
}

}  // namespace
