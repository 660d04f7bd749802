/*
 * Pops up the full text of a table or tree cell when the mouse moves over one that is cut off. A
 * move reaches WindowProc through the hook chain; it builds a record, lets DisplayItemTip find the
 * cell and set a result, and offers the record to the owner. Only after that does it tell the tip
 * window to display or hide. The record carries everything between these steps, with its point in
 * viewport coordinates and its rectangle in screen coordinates.
 */
#include "widgets/COXItemTip.h"

#include "platform/gui/ColorRef.h"
#include "platform/gui/MessageEvent.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QHeaderView>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QStyleOptionViewItem>
#include <QTableView>
#include <QTimer>
#include <QTreeView>

namespace {
QAbstractItemView* reportView(QWidget* w)
{
    if (auto* t = qobject_cast<QTreeView*>(w))
        return t;
    if (auto* t = qobject_cast<QTableView*>(w))
        return t;
    return nullptr;
}

QRect workArea(QWidget* w)
{
    QScreen* s = w ? w->screen() : nullptr;
    if (!s)
        s = QGuiApplication::primaryScreen();
    // A topmost window may cover the whole screen; others stay within the work area.
    QWidget* top = w ? w->window() : nullptr;
    if (top && (top->windowFlags() & Qt::WindowStaysOnTopHint))
        return s->geometry();
    return s->availableGeometry();
}
}  // namespace

// ---- tip window --------------------------------------------------------------------------

COXItemTipWnd::COXItemTipWnd() : QWidget(nullptr, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowTransparentForInput)
{
    // Clicks go straight through to the list under the tip.
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    m_timer = new QTimer(this);
    m_timer->setInterval(100);
    // The tip lets mouse input through and so gets no leave event of its own; the cursor is polled
    // instead.
    connect(m_timer, &QTimer::timeout, this, [this] {
        if (!geometry().contains(QCursor::pos()))
            Hide();
    });
}

COXItemTipWnd::~COXItemTipWnd() = default;

void COXItemTipWnd::Display(QRect rect, const QString& text, int offset, int alignment, const QFont& font,
                            uint32_t textColor, uint32_t backColor)
{
    QWidget* active = QApplication::activeWindow();
    if (!active || !m_owner)
        return;
    const bool topmost = active->windowFlags() & Qt::WindowStaysOnTopHint;
    if (m_owner->window() != active && !topmost)
        return;  // only for the window the person is working in
    m_text = text;
    m_offset = offset;
    m_alignment = alignment;
    m_font = font;
    // 0xFFFFFFFF stands for "no colour chosen" and takes the tooltip colour of the palette.
    m_textColor = textColor == 0xFFFFFFFF ? palette().color(QPalette::ToolTipText) : platform::fromColorRef(textColor);
    m_backColor = backColor == 0xFFFFFFFF ? palette().color(QPalette::ToolTipBase) : platform::fromColorRef(backColor);
    const QFontMetrics fm(font);
    const QSize t = fm.size(Qt::TextSingleLine, text);
    // A rectangle 82 wide with text of 80 and an offset of 3 grows to 80 + 6 = 86; its left edge
    // stays put.
    rect.setWidth(std::max(rect.width(), t.width() + 2 * offset));
    rect.setHeight(std::max(rect.height(), t.height()));
    const QRect work = workArea(m_owner);
    // The left edge is fitted last, so it wins when the tip is wider than the area. With an area
    // from 0 to 1919 and a tip 2000 wide, the left edge goes to -80 and then back to 0.
    if (rect.right() > work.right())
        rect.moveRight(work.right());
    if (rect.left() < work.left())
        rect.moveLeft(work.left());
    // Changing a window flag hides a visible widget, so this has to come before show().
    setWindowFlag(Qt::WindowStaysOnTopHint, m_owner->window()->windowFlags() & Qt::WindowStaysOnTopHint);
    setGeometry(rect);
    show();
    // Needed when only the text or the colours changed: an unchanged geometry on a visible window
    // brings no repaint.
    update();
    m_timer->start();
}

void COXItemTipWnd::Hide()
{
    m_timer->stop();
    hide();
}

void COXItemTipWnd::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), m_backColor);
    p.setPen(palette().color(QPalette::Shadow));
    p.drawRect(rect().adjusted(0, 0, -1, -1));
    p.setFont(m_font);
    p.setPen(m_textColor);
    int flags = Qt::TextSingleLine | Qt::AlignVCenter;
    flags |= m_alignment == 2 ? Qt::AlignRight : m_alignment == 1 ? Qt::AlignHCenter : Qt::AlignLeft;
    p.drawText(rect().adjusted(m_offset, 0, -m_offset, 0), flags, m_text);
}

// ---- item tip ----------------------------------------------------------------------------

COXItemTip::COXItemTip() { ResetDefaults(); }

// The tip window has no parent, so it has to be deleted here.
COXItemTip::~COXItemTip() { delete m_tip; }

void COXItemTip::ResetDefaults()
{
    m_font.reset();
    m_textColor = 0xFFFFFFFF;
    m_backColor = 0xFFFFFFFF;
    m_offset = 6;
}

// A window that is neither a tree nor a table still attaches; DisplayItemTip then answers
// NotReportList for it. The tip window is made once and kept over later calls, as Detach only
// hides it.
bool COXItemTip::Attach(QWidget* window, FillCallback fill)
{
    if (!HookWindow(window))
        return false;
    m_list = reportView(window) ? window : nullptr;
    // Without tracking, Qt sends moves only while a button is down, and WindowProc acts only on
    // moves with no button.
    if (auto* area = qobject_cast<QAbstractScrollArea*>(window))
        area->viewport()->setMouseTracking(true);
    window->setMouseTracking(true);
    m_fill = std::move(fill);
    if (!m_tip)
        m_tip = new COXItemTipWnd;
    m_tip->setOwner(window);
    return true;
}

void COXItemTip::Detach()
{
    if (m_tip)
        m_tip->Hide();
    Unhook();
    m_list = nullptr;
    m_fill = nullptr;
}

// Needs a hooked window. An unset text colour is settled here from the list's palette, while an
// unset background is left for Display.
ItemTipRecord COXItemTip::makeRecord(QPoint p) const
{
    ItemTipRecord r;
    r.point = p;
    r.offset = m_offset;
    r.font = m_font ? *m_font : hookedWindow()->font();
    r.textColor = m_textColor;
    if (r.textColor == 0xFFFFFFFF)
        r.textColor = platform::toColorRef(hookedWindow()->palette().color(QPalette::Text));
    r.backColor = m_backColor;
    return r;
}

// Sets the rectangle only when the result is Show. In a tree, item is the row under its parent,
// not a count of lines from the top.
void COXItemTip::DisplayItemTip(ItemTipRecord& rec)
{
    QAbstractItemView* view = reportView(hookedWindow());
    if (!view) {
        rec.result = ItemTipRecord::NotReportList;
        return;
    }
    const QModelIndex idx = view->indexAt(rec.point);
    if (!idx.isValid()) {
        rec.result = ItemTipRecord::NoCell;
        return;
    }
    rec.item = idx.row();
    rec.subItem = idx.column();
    QRect cell = view->visualRect(idx);
    int margin = rec.offset;
    const QString full = idx.data(Qt::DisplayRole).toString();
    if (idx.column() == 0) {
        // The first column's cell is its label: the icon part does not count.
        QStyleOptionViewItem opt;
        opt.initFrom(view);
        opt.rect = cell;
        opt.text = full;
        opt.font = view->font();
        opt.features = QStyleOptionViewItem::HasDisplay;
        const QVariant deco = idx.data(Qt::DecorationRole);
        if (deco.isValid()) {
            opt.features |= QStyleOptionViewItem::HasDecoration;
            opt.decorationSize = view->iconSize().isValid()
                                     ? view->iconSize()
                                     : QSize(view->style()->pixelMetric(QStyle::PM_SmallIconSize, nullptr, view),
                                             view->style()->pixelMetric(QStyle::PM_SmallIconSize, nullptr, view));
            opt.decorationPosition = QStyleOptionViewItem::Left;
        }
        // The label is the rest of the column after the icon.
        QRect label = cell;
        if (deco.isValid())
            label.setLeft(view->style()->subElementRect(QStyle::SE_ItemViewItemDecoration, &opt, view).right() + 1);
        label.adjust(-1, 0, 1, 0);
        if (!label.contains(rec.point)) {
            rec.result = ItemTipRecord::OnIcon;
            return;
        }
        cell = label;
        margin = rec.offset / 2;
    }
    // With an offset of 6 the first column uses a margin of 3: a label from x 20 to 99 was widened
    // to 19 to 100 and now shrinks to 22 to 97, which leaves 76 pixels for the text.
    cell.adjust(margin, 0, -margin, 0);
    rec.text = full.left(ItemTipRecord::kTextCapacity - 1);
    if (rec.text.isEmpty()) {
        rec.result = ItemTipRecord::NothingToShow;
        return;
    }
    const QFontMetrics fm(rec.font ? *rec.font : view->font());
    const int tw = fm.size(Qt::TextSingleLine, rec.text).width();
    const int align = idx.data(Qt::TextAlignmentRole).toInt();
    QRect textRect(cell.left(), cell.top(), tw, cell.height());
    // The text rectangle is moved to where the alignment puts the text, so that the visibility
    // test below looks at the right pixels.
    if (align & Qt::AlignRight) {
        rec.alignment = 2;
        textRect.moveRight(cell.right());
    } else if (align & Qt::AlignHCenter) {
        rec.alignment = 1;
        textRect.moveLeft(cell.left() + (cell.width() - tw) / 2);
    }
    QWidget* vp = view->viewport();
    const QRect cellG(vp->mapToGlobal(cell.topLeft()), cell.size());
    const QRect textG(vp->mapToGlobal(textRect.topLeft()), textRect.size());
    const QRect client(vp->mapToGlobal(QPoint(0, 0)), vp->size());
    // A tip is due when the text is too wide, when part of it lies outside the viewport, or when
    // the cell reaches past the screen area.
    const bool needed = tw > cell.width() || !client.contains(textG) || !workArea(view).contains(cellG);
    if (!needed) {
        rec.result = ItemTipRecord::NothingToShow;
        return;
    }
    rec.result = ItemTipRecord::Show;
    // In the example above, text of 80 gives a left edge of 19, plus the viewport's screen origin,
    // and a width of 76 + 6 = 82. The same margin goes into the offset, so the tip's text starts
    // where the cell's does.
    rec.rect = QRect(cellG.left() - margin, cellG.top(), std::min(tw, cellG.width()) + 2 * margin, cellG.height());
    rec.offset = margin;
}

bool COXItemTip::WindowProc(QObject* target, QEvent* e)
{
    switch (e->type()) {
    case QEvent::MouseMove: {
        auto* me = static_cast<QMouseEvent*>(e);
        if (me->buttons() == Qt::NoButton && me->modifiers() == Qt::NoModifier) {
            // Positions are taken in the list's viewport, where the cells are.
            QPoint p = me->position().toPoint();
            QWidget* w = hookedWindow();
            if (auto* area = qobject_cast<QAbstractScrollArea*>(w); area && target != area->viewport())
                p = area->viewport()->mapFrom(w, p);
            ItemTipRecord rec = makeRecord(p);
            DisplayItemTip(rec);
            // Called whatever the result, so the owner can change the text or turn a refusal into
            // Show, and must then supply the rectangle too. The record lives on the stack, so its
            // address must not be kept.
            if (m_fill)
                m_fill(this, rec);
            else
                platform::sendMessage(w, platform::kMsgItemTipFill, 0, reinterpret_cast<intptr_t>(&rec));
            if (rec.result == ItemTipRecord::Show && m_tip)
                m_tip->Display(rec.rect, rec.text, rec.offset, rec.alignment, rec.font ? *rec.font : w->font(),
                               rec.textColor, rec.backColor);
            else if (m_tip)
                m_tip->Hide();
        }
        break;
    }
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::KeyPress:
    case QEvent::Wheel:
    case QEvent::Leave:
        // A leave does not hide the tip here; the tip's own timer does that once the cursor is
        // outside it.
        if (m_tip && m_tip->isVisible() && e->type() != QEvent::Leave)
            m_tip->Hide();
        break;
    default: break;
    }
    // Nothing is consumed here: the base needs the move for its enter check and hands the event to
    // the next hook.
    return COXHookWnd::WindowProc(target, e);
}
