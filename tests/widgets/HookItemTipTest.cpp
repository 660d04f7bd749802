/*
 * Tests two helpers that work on another widget's events: hooks that see a window's events before
 * the window does, and a tip that shows the full text of a cut-off list cell. The hook tests send
 * one marker event and read a shared log to learn who saw it and in which order. The tip tests
 * build a three-column tree in an active window, attach the tip, then either ask it for a result
 * record or send mouse moves and look at the tip window. Cell rectangles are in viewport
 * coordinates and tip rectangles in screen coordinates, so they are mapped before they are
 * compared.
 */
#include "widgets/COXHookWnd.h"
#include "widgets/COXItemTip.h"
#include "tests/widgets/WidgetTestSupport.h"

#include <QGuiApplication>
#include <QListWidget>
#include <QMouseEvent>
#include <QScreen>
#include <QTest>
#include <QTreeWidget>

#include <gtest/gtest.h>

namespace {
// Records which hooks saw a marker event, in order.
class RecordingHook : public COXHookWnd {
public:
    // The log is held by reference and has to outlive the hook.
    RecordingHook(std::vector<std::string>& log, std::string name, bool consume = false)
        : m_log(log), m_name(std::move(name)), m_consume(consume)
    {
    }
    bool WindowProc(QObject* target, QEvent* e) override
    {
        if (e->type() == QEvent::User + 77) {
            m_log.push_back(m_name);
            // Returning true ends the event's journey: neither the hooks behind this one nor the
            // window get it.
            if (m_consume)
                return true;
        }
        // The base class passes the event on along the chain, so leaving out this call would cut
        // off everything behind this hook.
        return COXHookWnd::WindowProc(target, e);
    }

private:
    std::vector<std::string>& m_log;
    std::string m_name;
    bool m_consume;
};

class MarkerWindow : public QWidget {
public:
    // Markers go unrecorded until a log is set.
    std::vector<std::string>* log = nullptr;

protected:
    bool event(QEvent* e) override
    {
        if (e->type() == QEvent::User + 77 && log)
            log->push_back("window");
        return QWidget::event(e);
    }
};

// Clears the log, sends one marker and returns a copy of what was logged. sendEvent() returns only
// after the event has been handled, so the log is complete and the event can live on the stack.
std::vector<std::string> sendMarker(QWidget* w, std::vector<std::string>& log)
{
    log.clear();
    QEvent e(QEvent::Type(QEvent::User + 77));
    QCoreApplication::sendEvent(w, &e);
    return log;
}
}  // namespace

TEST(HookWnd, ChainOrderUnhookAndDestruction)
{
    widgettest::app();
    std::vector<std::string> log;
    auto* w = new MarkerWindow;
    w->log = &log;
    RecordingHook first(log, "first"), second(log, "second");
    ASSERT_TRUE(first.HookWindow(w));
    ASSERT_TRUE(second.HookWindow(w));
    // The newest hook is the head of the chain and sees events first.
    EXPECT_EQ(COXHookWnd::firstHook(w), &second);
    using V = std::vector<std::string>;
    EXPECT_EQ(sendMarker(w, log), (V{"second", "first", "window"}));

    first.Unhook();  // the later hook keeps working
    EXPECT_EQ(sendMarker(w, log), (V{"second", "window"}));
    second.Unhook();
    EXPECT_EQ(COXHookWnd::firstHook(w), nullptr);
    EXPECT_EQ(sendMarker(w, log), (V{"window"}));

    // A consuming hook stops the event before the window.
    RecordingHook eater(log, "eater", true);
    eater.HookWindow(w);
    // Hooked after the eater, so it now comes before it: "first" logs and passes on, "eater" logs
    // and stops the marker.
    first.HookWindow(w);
    EXPECT_EQ(sendMarker(w, log), (V{"first", "eater"}));

    // Destroying the window unhooks its whole chain.
    delete w;
    EXPECT_FALSE(first.IsHooked());
    EXPECT_FALSE(eater.IsHooked());
    EXPECT_EQ(COXHookWnd::firstHook(w), nullptr);
    // Runs deleteLater() deletions still pending, since no event loop runs here to do it.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

TEST(HookWnd, HookedObjectGoingAwayLeavesTheChain)
{
    widgettest::app();
    std::vector<std::string> log;
    MarkerWindow w;
    w.log = &log;
    RecordingHook keep(log, "keep");
    keep.HookWindow(&w);
    {
        // Goes out of scope while still hooked. Its destructor has to take it out of the chain, or
        // the next marker would reach a dead object.
        RecordingHook temp(log, "temp");
        temp.HookWindow(&w);
    }
    EXPECT_EQ(sendMarker(&w, log), (std::vector<std::string>{"keep", "window"}));
}

namespace {
class ItemTipTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        widgettest::app();
        host = std::make_unique<QWidget>();
        host->setGeometry(40, 40, 400, 200);
        tree = new QTreeWidget(host.get());
        tree->setGeometry(0, 0, 400, 200);
        tree->setColumnCount(3);
        // With no branch indent the icon lies at the left of the first cell, where the probe 6
        // pixels in expects it.
        tree->setRootIsDecorated(false);
        tree->setHeaderLabels({"Name", "Card", "Door"});
        tree->setColumnWidth(0, 120);
        tree->setColumnWidth(1, 80);
        tree->setColumnWidth(2, 120);
        QPixmap pm(16, 16);
        pm.fill(Qt::red);
        auto* a = new QTreeWidgetItem(tree, {"Ann", "00012", "Main entrance of the north building"});
        a->setIcon(0, QIcon(pm));
        // Supplies two edge cases: an empty first column, and a text longer than the tip record
        // can hold.
        new QTreeWidgetItem(tree, {"", QString(400, QLatin1Char('7')), "Lab"});
        auto* c = new QTreeWidgetItem(tree, {"Cy", "9", "Right aligned door text far too long"});
        c->setTextAlignment(2, Qt::AlignRight | Qt::AlignVCenter);
        host->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(host.get()));
        host->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(host.get()));
        ASSERT_TRUE(tip.Attach(tree));
    }
    // Gives a point at half the cell's height, in viewport coordinates: the centre by default, or
    // dx pixels from the left edge when dx is not negative.
    QPoint cellPoint(int row, int col, int dx = -1)
    {
        const QRect r = tree->visualRect(tree->model()->index(row, col));
        return QPoint(dx < 0 ? r.center().x() : r.left() + dx, r.center().y());
    }
    // Asks the tip directly, with no mouse event. The caller fills in the point and font, and
    // DisplayItemTip() adds the result and, for a cut text, the text and rectangle.
    ItemTipRecord probe(QPoint p)
    {
        ItemTipRecord rec;
        rec.point = p;
        rec.font = tree->font();
        tip.DisplayItemTip(rec);
        return rec;
    }
    // Sends a move straight to the viewport, where item views receive their mouse events. The held
    // buttons travel in the event, so a drag can be imitated without a press.
    void move(QPoint p, Qt::MouseButtons buttons = Qt::NoButton)
    {
        QMouseEvent e(QEvent::MouseMove, p, tree->viewport()->mapToGlobal(p), Qt::NoButton, buttons, Qt::NoModifier);
        QCoreApplication::sendEvent(tree->viewport(), &e);
    }
    // The host owns the tree. Members are destroyed in reverse order, so the tip goes first, while
    // the tree it is attached to still exists.
    std::unique_ptr<QWidget> host;
    QTreeWidget* tree = nullptr;
    COXItemTip tip;
};
}  // namespace

TEST_F(ItemTipTest, ResultsAndRectangles)
{
    using R = ItemTipRecord;
    // Text that fits and is fully visible: nothing to show.
    EXPECT_EQ(probe(cellPoint(0, 1)).result, R::NothingToShow);
    // The icon part of the first column.
    EXPECT_EQ(probe(cellPoint(0, 0, 6)).result, R::OnIcon);
    // Below the last row.
    EXPECT_EQ(probe(QPoint(50, 190)).result, R::NoCell);
    // An empty first-column text.
    EXPECT_EQ(probe(cellPoint(1, 0)).result, R::NothingToShow);

    // A cut text: the tip lies over the cell, margin included.
    const R cut = probe(cellPoint(0, 2));
    ASSERT_EQ(cut.result, R::Show);
    EXPECT_EQ(cut.item, 0);
    EXPECT_EQ(cut.subItem, 2);
    EXPECT_EQ(cut.text, "Main entrance of the north building");
    // The margin on one side of the text; the tip window's width further down counts it twice.
    EXPECT_EQ(cut.offset, 6);
    const QRect cell = tree->visualRect(tree->model()->index(0, 2));
    const QRect cellG(tree->viewport()->mapToGlobal(cell.topLeft()), cell.size());
    EXPECT_EQ(cut.rect.left(), cellG.left());
    EXPECT_EQ(cut.rect.top(), cellG.top());
    EXPECT_EQ(cut.rect.height(), cellG.height());
    EXPECT_EQ(cut.rect.width(), cell.width());  // cell width less the margins, plus them again

    // A right-aligned cut text.
    EXPECT_EQ(probe(cellPoint(2, 2)).alignment, 2);

    // A very long text is cut to the record's buffer.
    const R longText = probe(cellPoint(1, 1));
    ASSERT_EQ(longText.result, R::Show);
    // Of the 400 characters in the cell, 299 are kept.
    EXPECT_EQ(longText.text.size(), 299);

    // Plain lists are not served.
    QListWidget list;
    list.addItem("x");
    COXItemTip other;
    other.Attach(&list);
    ItemTipRecord rec;
    other.DisplayItemTip(rec);
    EXPECT_EQ(rec.result, R::NotReportList);
}

TEST_F(ItemTipTest, TipShowsOverTheCellOnlyForAPlainMove)
{
    move(cellPoint(0, 2), Qt::LeftButton);  // a held button: no tip
    EXPECT_FALSE(tip.tipWindow()->isVisible());
    move(cellPoint(0, 2));
    ASSERT_TRUE(tip.tipWindow()->isVisible());
    EXPECT_EQ(tip.tipWindow()->shownText(), "Main entrance of the north building");
    const QRect cell = tree->visualRect(tree->model()->index(0, 2));
    const QRect g = tip.tipWindow()->geometry();
    EXPECT_EQ(g.topLeft(), tree->viewport()->mapToGlobal(cell.topLeft()));
    // The record's rectangle is only as wide as the cell, but the window grows to the whole text
    // plus 6 pixels on both sides. The top-left corner stays on the cell.
    EXPECT_EQ(g.width(), QFontMetrics(tree->font()).size(Qt::TextSingleLine, "Main entrance of the north building").width() + 12);
    widgettest::grabAs(*tip.tipWindow(), "itemtip");
    // A click hides it.
    QTest::mousePress(tree->viewport(), Qt::LeftButton, {}, cellPoint(0, 1));
    EXPECT_FALSE(tip.tipWindow()->isVisible());
    QTest::mouseRelease(tree->viewport(), Qt::LeftButton, {}, cellPoint(0, 1));
    // This cell's text fits, so moving over it after the click does not bring the tip back.
    move(cellPoint(0, 1));
    EXPECT_FALSE(tip.tipWindow()->isVisible());
}

TEST_F(ItemTipTest, ScreenEdgeMovesTheTipInside)
{
    const QRect work = QGuiApplication::primaryScreen()->availableGeometry();
    // The third column starts 200 pixels into the tree and is 120 wide. It therefore begins about
    // 60 pixels before the edge and runs about 60 past it.
    host->move(work.right() - 260, 40);  // the third column reaches past the screen's edge
    QCoreApplication::processEvents();
    const ItemTipRecord rec = probe(cellPoint(0, 1));
    EXPECT_EQ(rec.result, ItemTipRecord::NothingToShow);  // fits and fully on screen
    // The point is 10 pixels into the cell because the cell's centre would lie right at the screen
    // edge.
    const QPoint p = cellPoint(2, 2, 10);
    const ItemTipRecord edge = probe(p);
    ASSERT_EQ(edge.result, ItemTipRecord::Show);
    move(p);
    ASSERT_TRUE(tip.tipWindow()->isVisible());
    // The full text is wider than the space left, so the tip has to move left from its cell.
    EXPECT_LE(tip.tipWindow()->geometry().right(), work.right());
}
