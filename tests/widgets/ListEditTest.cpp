// The report list whose every cell edits in place, offscreen.
#include "widgets/CListEditCtrl.h"

#include "tests/widgets/WidgetTestSupport.h"

#include <QHeaderView>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace {

struct ListFixture : ::testing::Test {
    // Has to stay ahead of the list: members are built in order of declaration, before SetUp()
    // runs, and a QWidget needs an application object to exist.
    widgettest::AppFirst appFirst;
    CListEditCtrl list;
    void SetUp() override
    {
        widgettest::app();
        list.resize(400, 200);
        const char* headings[] = {"Name", "Card", "Door", "Note"};
        // Four columns of 60 pixels take 240 of the list's 400, which leaves bare space on the
        // right for the highlight test.
        for (int c = 0; c < 4; ++c)
            list.InsertColumn(c, headings[c], c == 1 ? ReportListModel::FormatRight : ReportListModel::FormatLeft, 60);
        for (int r = 0; r < 3; ++r)
            list.InsertItem(r, QStringList{QString("row%1").arg(r), QString::number(1000 + r), "Main door",
                                           QString("note %1").arg(r)});
        list.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
    }
    // In viewport coordinates, as the simulated mouse calls on the viewport expect.
    QPoint cellCentre(int item, int column) { return list.cellRect(item, column).center(); }
};

TEST(ListEditShortString, KeepsWhatFitsAndEndsInThreeDots)
{
    widgettest::app();
    CListEditCtrl list;
    const QFontMetrics fm(list.font());
    const QString text = QStringLiteral("Employee entrance, north wing");
    const int full = fm.horizontalAdvance(text);
    // The widths cover an exact fit, room to spare, one pixel short, half, too narrow even for the
    // dots, and negative. The last two cases are a single character that cannot fit and an empty
    // text, which fits in width 0.
    const struct {
        QString text;
        int width;
    } cases[] = {{text, full}, {text, full + 50}, {text, full - 1}, {text, full / 2}, {text, 1}, {text, -5},
                 {QStringLiteral("W"), 1}, {QString(), 0}};
    for (const auto& c : cases) {
        const QString s = list.MakeShortString(fm, c.text, c.width);
        // A text that fits comes back unchanged, without dots.
        if (fm.horizontalAdvance(c.text) <= c.width) {
            EXPECT_EQ(s, c.text) << c.width;
            continue;
        }
        ASSERT_TRUE(s.endsWith("...")) << c.width;
        // The ending is three full stops, not the single ellipsis character that Qt's own eliding
        // uses.
        ASSERT_FALSE(s.endsWith(QChar(0x2026)));
        const QString kept = s.chopped(3);
        // One character stays however narrow the width is, so "W" at width 1 becomes "W..."
        // although that is too wide.
        ASSERT_GE(kept.size(), 1) << c.width;
        EXPECT_TRUE(c.text.startsWith(kept));
        if (kept.size() > 1) {  // more than the one character always kept: it fits
            EXPECT_LE(fm.horizontalAdvance(s), c.width);
        }
        // Proves that the kept part is the longest possible: one more character plus the dots
        // would be too wide. A text kept whole, such as "W", has no next character to try.
        if (kept.size() < c.text.size()) {  // one more would not
            EXPECT_GT(fm.horizontalAdvance(c.text.left(kept.size() + 1) + "..."), c.width) << c.width;
        }
    }
}

TEST_F(ListFixture, EditOpensOnTheCellUnderTheMouseAndTheTextLandsThere)
{
    QSignalSpy ends(&list, &CListEditCtrl::endLabelEdit);
    // EditLabel() is given only the row and takes the column from the mouse position, so the mouse
    // has to be over the cell first.
    QTest::mouseMove(list.viewport(), cellCentre(2, 3));
    ASSERT_TRUE(list.EditLabel(2));
    CLVEdit* edit = list.GetEditControl();
    ASSERT_TRUE(edit);
    EXPECT_EQ(list.editedItem(), 2);
    EXPECT_EQ(list.editedColumn(), 3);
    EXPECT_EQ(edit->text(), "note 2");
    widgettest::grabAs(list, "list_edit_open");
    // Pinned at the cell's left, one pixel above its top, as wide as its text and one average
    // character of its own font.
    edit->setFont(QFont(list.font().family(), list.font().pointSize() + 6));
    edit->setText("a longer note");
    const QRect cell = list.cellRect(2, 3);
    const QFontMetrics fm(edit->font());
    EXPECT_EQ(edit->geometry(), QRect(cell.left(), cell.top() - 1,
                                      fm.horizontalAdvance("a longer note") + fm.averageCharWidth(), fm.height()));
    QTest::keyClick(edit, Qt::Key_Return);
    // Return may finish through the event loop, so the end is waited for; the Escape tests check
    // at once.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !list.isEditing(); }));
    EXPECT_EQ(list.GetItemText(2, 3), "a longer note");
    // The new text must not also land in column 0, the column used when the mouse gives none.
    EXPECT_EQ(list.GetItemText(2, 0), "row2");
    EXPECT_TRUE(list.selectionModel()->isRowSelected(2, {}));
    EXPECT_EQ(list.currentIndex().row(), 2);
    ASSERT_EQ(ends.size(), 1);
    // Argument 1 of the signal is the column and argument 3 tells whether the text was accepted;
    // Escape gives false there.
    EXPECT_EQ(ends[0][1].toInt(), 3);
    EXPECT_TRUE(ends[0][3].toBool());
}

TEST_F(ListFixture, EscapeKeepsTheCellText)
{
    QSignalSpy ends(&list, &CListEditCtrl::endLabelEdit);
    QTest::mouseMove(list.viewport(), cellCentre(1, 2));
    ASSERT_TRUE(list.EditLabel(1));
    // While the edit is open the cell keeps its text (nothing is cleared on begin).
    EXPECT_EQ(list.GetItemText(1, 2), "Main door");
    list.GetEditControl()->setText("typed");
    QTest::keyClick(list.GetEditControl(), Qt::Key_Escape);
    EXPECT_FALSE(list.isEditing());
    EXPECT_EQ(list.GetItemText(1, 2), "Main door");
    ASSERT_EQ(ends.size(), 1);
    EXPECT_FALSE(ends[0][3].toBool());
}

TEST_F(ListFixture, KeyboardOrMouseOffTheRowEditsColumnZero)
{
    // The mouse over another row's cell.
    QTest::mouseMove(list.viewport(), cellCentre(0, 2));
    // The mouse is over row 0 but the edit is for row 2, so its column 2 does not count and column
    // 0 is used.
    ASSERT_TRUE(list.EditLabel(2));
    EXPECT_EQ(list.editedItem(), 2);
    EXPECT_EQ(list.editedColumn(), 0);
    QTest::keyClick(list.GetEditControl(), Qt::Key_Escape);

    // F2 on the current row, with the mouse over one of its other cells.
    list.setCurrentIndex(list.listModel()->index(1, 0));
    QTest::mouseMove(list.viewport(), cellCentre(1, 3));
    // The mouse is over column 3 of this very row, yet F2 opens column 0: the key route must not
    // look at the mouse as EditLabel() does.
    QTest::keyClick(&list, Qt::Key_F2);
    ASSERT_TRUE(list.isEditing());
    EXPECT_EQ(list.editedItem(), 1);
    EXPECT_EQ(list.editedColumn(), 0);
    QTest::keyClick(list.GetEditControl(), Qt::Key_Escape);

    // A second click on a cell of the selected row edits that cell.
    QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, cellCentre(0, 1));
    // The first click only selects. Waiting out the double-click time makes the next one a
    // separate click and not the second half of a double click.
    QTest::qWait(QApplication::doubleClickInterval() + 50);
    QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, cellCentre(0, 1));
    // The edit may open some time after the click, so it is waited for.
    ASSERT_TRUE(QTest::qWaitFor([&] { return list.isEditing(); }));
    EXPECT_EQ(list.editedItem(), 0);
    EXPECT_EQ(list.editedColumn(), 1);
    QTest::keyClick(list.GetEditControl(), Qt::Key_Escape);
}

TEST_F(ListFixture, ShortRowIsHighlightedToTwoPixelsFromTheEdge)
{
    list.selectionModel()->select(list.listModel()->index(1, 0),
                                  QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    list.listModel()->setText(1, 3, "a note far too long for its column");
    const QImage img = widgettest::grabAs(list, "list_edit_band");
    // The grabbed picture covers the whole list, including frame and header, so viewport positions
    // are shifted by this origin.
    const QPoint origin = list.viewport()->mapTo(&list, QPoint(0, 0));
    const int w = list.viewport()->width();
    const QRect row = list.rowRect(1);
    const int y = origin.y() + row.center().y();
    const QColor highlight = list.palette().color(QPalette::Active, QPalette::Highlight);
    const QColor base = list.palette().color(QPalette::Active, QPalette::Base);
    // The columns end at 240. Without bare space after them the samples below would fall inside a
    // cell.
    ASSERT_LT(4 * 60, w - 2);
    // Ten pixels past the last column: the band goes on there, and the overlong note must not
    // spill into it.
    EXPECT_EQ(QColor(img.pixel(origin.x() + 4 * 60 + 10, y)), highlight);
    EXPECT_EQ(QColor(img.pixel(origin.x() + w - 3, y)), highlight);
    // With a viewport 396 pixels wide, x = 393 is the last highlighted pixel and 394 and 395 keep
    // the base colour.
    EXPECT_EQ(QColor(img.pixel(origin.x() + w - 2, y)), base);
    EXPECT_EQ(QColor(img.pixel(origin.x() + w - 1, y)), base);
    // A row that is not selected keeps the window colour.
    EXPECT_EQ(QColor(img.pixel(origin.x() + w - 3, origin.y() + list.rowRect(0).center().y())), base);
}

}  // namespace
