/*
 * Paints a horizontal header in which one column may carry a sort triangle. SetSortMark stores the
 * column and direction and asks for a repaint; paintSection leaves unmarked columns to Qt and
 * draws the marked one in steps: section background from the style, label, then triangle. The
 * mouse handlers keep the pressed column, so that the marked column's label can shift while the
 * button is down.
 */
#include "widgets/COXGridHeader.h"

#include <QMouseEvent>
#include <QPainter>
#include <QStyleOptionHeader>

namespace {
constexpr int kMarkWidth = 9;
constexpr int kMarkHeight = 5;
}  // namespace

COXGridHeader::COXGridHeader(QWidget* parent) : QHeaderView(Qt::Horizontal, parent)
{
    setSectionsClickable(true);
    setHighlightSections(false);
    setSortIndicatorShown(false);
}

COXGridHeader::~COXGridHeader() = default;

int COXGridHeader::margin() const { return 2 * fontMetrics().horizontalAdvance(QLatin1Char(' ')); }

void COXGridHeader::SetSortMark(int column, int order)
{
    const int previous = m_sortedColumn;
    m_sortedColumn = order != 0 ? column : -1;
    // Reduced to its sign, so painting and GetSortOrder deal with 1, -1 or 0.
    m_sortOrder = order != 0 ? (order > 0 ? 1 : -1) : 0;
    if (previous >= 0)
        updateSection(previous);
    if (m_sortedColumn >= 0)
        updateSection(m_sortedColumn);
    viewport()->update();
}

void COXGridHeader::SetResizable(bool resizable)
{
    m_resizable = resizable;
    // Fixed sections show no divider cursor and refuse dragging and double clicks on dividers.
    setSectionResizeMode(resizable ? QHeaderView::Interactive : QHeaderView::Fixed);
}

QRect COXGridHeader::sortMarkRect(int column) const
{
    const int left = sectionViewportPosition(column);
    const int right = left + sectionSize(column) - 1;
    // Two margins stay free to the right of the mark. A column at 0 that is 100 wide, with a
    // margin of 6, has right = 99 and x = 99 - 12 - 9 + 1 = 79, so the mark covers 79 to 87.
    const int x = right - 2 * margin() - kMarkWidth + 1;
    const int y = (height() - kMarkHeight) / 2;
    return QRect(x, y, kMarkWidth, kMarkHeight);
}

void COXGridHeader::paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const
{
    if (logicalIndex != m_sortedColumn || m_sortOrder == 0) {
        QHeaderView::paintSection(painter, rect, logicalIndex);
        return;
    }
    painter->save();
    QStyleOptionHeader opt;
    initStyleOptionForIndex(&opt, logicalIndex);
    opt.rect = rect;
    opt.text.clear();
    // The style paints the bare section; its own text and arrow are switched off because both are
    // drawn by hand below.
    opt.sortIndicator = QStyleOptionHeader::None;
    style()->drawControl(QStyle::CE_HeaderSection, &opt, painter, this);

    const int m = margin();
    QRect text = rect.adjusted(m, 0, -3 * m, 0);
    if (m_pressed == logicalIndex)
        text.translate(1, 2);
    const Qt::Alignment h =
        model() ? Qt::Alignment(model()->headerData(logicalIndex, Qt::Horizontal, Qt::TextAlignmentRole).toInt()) &
                      Qt::AlignHorizontal_Mask
                : Qt::AlignLeft;
    const QString label = model() ? model()->headerData(logicalIndex, Qt::Horizontal).toString() : QString();
    painter->setPen(palette().color(QPalette::ButtonText));
    painter->drawText(text, int((h ? h : Qt::AlignLeft) | Qt::AlignVCenter) | Qt::TextSingleLine,
                      fontMetrics().elidedText(label, Qt::ElideRight, std::max(0, text.width())));

    // The triangle with one-pixel edges: shadow on the left, light on the right; the base
    // light when pointing up, the top edge in shadow when pointing down.
    const QRect mark = sortMarkRect(logicalIndex).translated(rect.left() - sectionViewportPosition(logicalIndex), 0);
    const QColor light = palette().color(QPalette::Light);
    const QColor shadow = palette().color(QPalette::Dark);
    const int half = kMarkWidth / 2;
    // Row i has points i pixels either side of the middle, starting from the tip: i = 0 is a
    // single pixel, in the shadow colour as that is drawn last, and i = 4 reaches both corners.
    for (int i = 0; i < kMarkHeight; ++i) {
        const int y = m_sortOrder > 0 ? mark.top() + i : mark.bottom() - i;
        painter->setPen(light);
        painter->drawPoint(mark.left() + half + i, y);
        painter->setPen(shadow);
        painter->drawPoint(mark.left() + half - i, y);
    }
    painter->setPen(m_sortOrder > 0 ? light : shadow);
    const int edge = m_sortOrder > 0 ? mark.bottom() : mark.top();
    painter->drawLine(mark.left(), edge, mark.right(), edge);
    painter->restore();
}

void COXGridHeader::mousePressEvent(QMouseEvent* e)
{
    // logicalIndexAt gives -1 where there is no section, the same value as no press.
    m_pressed = logicalIndexAt(e->position().toPoint());
    QHeaderView::mousePressEvent(e);
}

void COXGridHeader::mouseReleaseEvent(QMouseEvent* e)
{
    m_pressed = -1;
    QHeaderView::mouseReleaseEvent(e);
}
