/*
 * Paints report rows whole and runs in-place edits of single cells. The edit override picks the
 * column, records row and column as the edit in progress and lets the base view open the box,
 * which ListEditDelegate creates, fills and pins over the cell. Accepted text passes through
 * commitData, which keeps a copy, into the model; closeEditor then clears the edit state, selects
 * the row again and emits endLabelEdit. While an edit is in progress, drawRow uses the same state
 * to leave out the highlight and the edited cell's text.
 */
#include "widgets/CListEditCtrl.h"

#include <QApplication>
#include <QHeaderView>
#include <QMouseEvent>
#include <QPainter>
#include <QStyleOptionFocusRect>
#include <QStyledItemDelegate>

// Makes the list's edit box and pins it at the edited cell.
class ListEditDelegate : public QStyledItemDelegate {
public:
    explicit ListEditDelegate(CListEditCtrl* list) : QStyledItemDelegate(list), m_list(list) {}

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem&, const QModelIndex&) const override
    {
        auto* e = new CLVEdit(parent);
        // The box measures its width and height with its own font, so it needs the list's font to
        // match the drawn cell text.
        e->setFont(m_list->font());
        m_list->m_edit = e;
        return e;
    }
    void setEditorData(QWidget* editor, const QModelIndex& index) const override
    {
        static_cast<CLVEdit*>(editor)->setText(index.data(Qt::EditRole).toString());
    }
    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override
    {
        model->setData(index, static_cast<CLVEdit*>(editor)->text(), Qt::EditRole);
    }
    void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem&, const QModelIndex& index) const override
    {
        auto* e = static_cast<CLVEdit*>(editor);
        const QRect cell = m_list->cellRect(index.row(), index.column());
        // The corner must be set before applyPinnedGeometry, which computes the rectangle from it.
        e->SetPos(QPoint(cell.left(), cell.top() - 1));
        e->applyPinnedGeometry();
    }
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const override
    {
        return QSize(0, option.fontMetrics.height() + 4);
    }

private:
    CListEditCtrl* m_list;
};

CListEditCtrl::CListEditCtrl(QWidget* parent) : ReportListView(parent)
{
    setItemDelegate(new ListEditDelegate(this));
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::SelectedClicked | QAbstractItemView::EditKeyPressed);
    // Moves now arrive without a pressed button too, which keeps m_mouse current for an EditLabel
    // call.
    setMouseTracking(true);
}

CListEditCtrl::~CListEditCtrl() = default;

// Adds characters while the leading part still fits beside the dots. With 10-pixel characters and
// width 60, "abcdefgh" (80) is too wide, the dots take 30 and leave room for 30, so the result is
// "abc...". The first character stays even when the room is zero or negative.
QString CListEditCtrl::MakeShortString(const QFontMetrics& fm, const QString& text, int width) const
{
    if (text.isEmpty() || fm.horizontalAdvance(text) <= width)
        return text;
    static const QString dots = QStringLiteral("...");
    const int room = width - fm.horizontalAdvance(dots);
    qsizetype n = 1;
    // A surrogate pair is kept or dropped as a whole, here and in the loop, since half a pair is
    // no character.
    if (text[0].isHighSurrogate() && text.size() > 1)
        n = 2;
    while (n < text.size()) {
        qsizetype next = n + 1;
        if (text[n].isHighSurrogate() && next < text.size())
            ++next;
        if (fm.horizontalAdvance(text.left(next)) > room)
            break;
        n = next;
    }
    return text.left(n) + dots;
}

void CListEditCtrl::drawRow(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const int row = index.row();
    const int top = option.rect.top(), height = option.rect.height();
    const QHeaderView* h = header();
    const int columns = m_model->columnCount();
    if (columns == 0)
        return;
    const int labelLeft = h->sectionViewportPosition(0);
    const int boundsRight = h->sectionViewportPosition(columns - 1) + h->sectionSize(columns - 1);
    const int clientWidth = viewport()->width();
    // Columns that end inside the viewport get a band running on to 2 pixels before its right
    // edge: columns ending at 200 in a viewport of 300 give 298. Otherwise the band ends with the
    // last column.
    const int bandRight = boundsRight < clientWidth ? clientWidth - 2 : boundsRight;
    const QRect band(labelLeft, top, bandRight - labelLeft, height);

    const bool highlighted = !m_editing && selectionModel()->isRowSelected(row, QModelIndex());
    const QPalette& pal = palette();
    // The Active colour group is named outright, so the band keeps its colours when the list loses
    // focus.
    const QColor back = pal.color(QPalette::Active, highlighted ? QPalette::Highlight : QPalette::Base);
    const QColor fore = pal.color(QPalette::Active, highlighted ? QPalette::HighlightedText : QPalette::Text);

    painter->save();
    painter->fillRect(band, back);
    painter->setPen(fore);
    painter->setFont(font());
    const QFontMetrics fm(font());
    for (int c = 0; c < columns; ++c) {
        if (m_editing && row == m_editItem && c == m_editColumn)
            continue;  // the edit box lies over this cell
        const int left = h->sectionViewportPosition(c);
        const int width = h->sectionSize(c);
        const int inset = c == 0 ? 2 : 6;
        const QRect r(left + inset, top, width - 2 * inset, height);
        if (r.width() <= 0 || r.right() < 0 || r.left() > clientWidth)
            continue;
        const int f = m_model->format(c);
        // Column 0 is left-aligned whatever its format says; the model's format counts from column
        // 1 on.
        const Qt::Alignment align = Qt::AlignVCenter | (c == 0                               ? Qt::AlignLeft
                                                        : f == ReportListModel::FormatRight  ? Qt::AlignRight
                                                        : f == ReportListModel::FormatCenter ? Qt::AlignHCenter
                                                                                             : Qt::AlignLeft);
        painter->drawText(r, int(align) | Qt::TextSingleLine, MakeShortString(fm, m_model->text(row, c), r.width()));
    }
    if (hasFocus() && currentIndex().isValid() && currentIndex().row() == row) {
        QStyleOptionFocusRect fo;
        fo.initFrom(this);
        fo.rect = band;
        fo.backgroundColor = back;
        style()->drawPrimitive(QStyle::PE_FrameFocusRect, &fo, painter, this);
    }
    painter->restore();
}

// Column 0 is only the starting index: AllEditTriggers makes edit look at m_mouse and move to the
// cell under it when that lies on this row.
bool CListEditCtrl::EditLabel(int item)
{
    if (!m_model->validRow(item) || m_model->columnCount() == 0)
        return false;
    return edit(m_model->index(item, 0), QAbstractItemView::AllEditTriggers, nullptr);
}

bool CListEditCtrl::edit(const QModelIndex& index, EditTrigger trigger, QEvent* event)
{
    if (m_editing || !index.isValid() || (trigger != AllEditTriggers && !(editTriggers() & trigger)))
        return QTreeView::edit(index, trigger, event);
    const int row = index.row();
    int column = 0;
    // The cell under the mouse, when it lies on this row; from the keyboard, the row's first.
    const bool byMouse = trigger == SelectedClicked || trigger == DoubleClicked;
    if (byMouse || trigger == AllEditTriggers) {
        QPoint at = m_mouse;
        // The types from MouseButtonPress to MouseMove are press, release, double click and move,
        // all QMouseEvent, so the cast holds. The event's own position is then preferred to the
        // stored one.
        if (byMouse && event && event->type() >= QEvent::MouseButtonPress && event->type() <= QEvent::MouseMove)
            at = static_cast<QMouseEvent*>(event)->position().toPoint();
        const QModelIndex hit = indexAt(at);
        if (hit.isValid() && hit.row() == row)
            column = hit.column();
    }
    // The state is set before the base call, because the base may create the box and repaint
    // during it. If the base refuses, the state is rolled back below.
    m_editing = true;
    m_editItem = row;
    m_editColumn = column;
    m_committed = false;
    m_committedText.clear();
    emit beginLabelEdit(row, column);
    if (!QTreeView::edit(m_model->index(row, column), trigger, event)) {
        m_editing = false;
        m_editItem = m_editColumn = -1;
        return false;
    }
    updateRow(row);
    return true;
}

void CListEditCtrl::commitData(QWidget* editor)
{
    if (auto* e = qobject_cast<CLVEdit*>(editor)) {
        // The text is copied while the box still exists; closeEditor needs it for endLabelEdit,
        // and m_committed tells acceptance from a cancelled edit.
        m_committed = true;
        m_committedText = e->text();
    }
    QTreeView::commitData(editor);
}

void CListEditCtrl::closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint)
{
    const bool wasEditing = m_editing;
    const int row = m_editItem, column = m_editColumn;
    // Row and column live on in locals, so the members can be cleared first and anything run by
    // the base call sees the edit as over.
    m_editing = false;
    m_editItem = m_editColumn = -1;
    // The hint is dropped, so Tab in the box does not carry the edit on to a neighbouring cell.
    QTreeView::closeEditor(editor, QAbstractItemDelegate::NoHint);
    if (!wasEditing)
        return;
    // The row may have been removed during the edit, so it is checked before it is selected again.
    if (m_model->validRow(row))
        selectionModel()->setCurrentIndex(m_model->index(row, 0),
                                          QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    updateRow(row);
    emit endLabelEdit(row, column, m_committed ? m_committedText : QString(), m_committed);
}

void CListEditCtrl::RepaintSelectedItems()
{
    const QModelIndex current = currentIndex();
    if (current.isValid())
        updateRow(current.row());
    viewport()->update();
}

void CListEditCtrl::focusInEvent(QFocusEvent* e)
{
    ReportListView::focusInEvent(e);
    RepaintSelectedItems();
}

void CListEditCtrl::focusOutEvent(QFocusEvent* e)
{
    ReportListView::focusOutEvent(e);
    // Focus moving into the edit box is part of editing and needs no repaint.
    if (QApplication::focusWidget() != m_edit.data())
        RepaintSelectedItems();
}

void CListEditCtrl::mouseMoveEvent(QMouseEvent* e)
{
    m_mouse = e->position().toPoint();
    ReportListView::mouseMoveEvent(e);
}

void CListEditCtrl::mousePressEvent(QMouseEvent* e)
{
    // Stored before the base handles the press, so an edit begun from there finds the new
    // position.
    m_mouse = e->position().toPoint();
    ReportListView::mousePressEvent(e);
}

void CListEditCtrl::resizeEvent(QResizeEvent* e)
{
    ReportListView::resizeEvent(e);
    m_clientWidth = viewport()->width();
}
