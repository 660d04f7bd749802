/*
 * A report list whose cells can be edited in place, with check boxes, sorting by header click and
 * its own row painting. Rows live in the base class's model; the parent hears of changes through
 * signals, and some of these let it refuse. An edit starts from a point: the click timer or
 * EditLabel sets m_lastClick, edit() works out the cell and its geometry, and the delegate builds
 * the editor from that. The text returns through commitData to closeEditor, which stores it and,
 * after a Tab, Insert or arrow key, posts an edit of the next cell.
 */
#include "widgets/COXGridList.h"

#include "platform/Sound.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QMenu>
#include <QPainter>
#include <QScrollBar>
#include <QStyleOptionFocusRect>
#include <QStyledItemDelegate>

#include <stdexcept>

namespace {
constexpr int kCheckImageWidth = 13;
constexpr QRgb kTransparentKey = 0xFFFF00FF;  // magenta in the check bitmap
}  // namespace

// Makes the grid's cell editor with what the begin step set up, and ends the edit on the keys
// that move to another cell.
class GridEditDelegate : public QStyledItemDelegate {
public:
    explicit GridEditDelegate(COXGridList* list) : QStyledItemDelegate(list), m_list(list) {}

    // Runs inside the base edit() call, after COXGridList::edit has filled m_editPos, m_editHeight
    // and m_editExtraWidth; otherwise the box would take the previous cell's place. m_edit is set
    // here so that EditLabel can return the new editor.
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem&, const QModelIndex&) const override
    {
        auto* e = new COXGridEdit(parent);
        e->setFont(m_list->font());
        e->Reset();
        e->SetPos(m_list->m_editPos);
        e->SetHeight(m_list->m_editHeight);
        if (m_list->m_editExtraWidth)
            e->SetExtraWidth(COXGridList::kExtraEditWidth);
        e->SetRightLimit(m_list->viewport()->width());
        m_list->m_edit = e;
        return e;
    }
    void setEditorData(QWidget* editor, const QModelIndex& index) const override
    {
        static_cast<COXGridEdit*>(editor)->setText(index.data(Qt::EditRole).toString());
    }
    void setModelData(QWidget*, QAbstractItemModel*, const QModelIndex&) const override
    {
        // The list stores the text itself, so that the parent may refuse it.
    }
    // The offered rectangle is merely the starting point; the pinned position, height and right
    // limit override it whenever the view lays out its editors again.
    void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option, const QModelIndex&) const override
    {
        auto* e = static_cast<COXGridEdit*>(editor);
        e->setGeometry(e->placement(option.rect));
    }
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const override
    {
        return QSize(0, std::max(option.fontMetrics.height() + 4, kCheckImageWidth + 4));
    }

protected:
    // Catches the keys that end an edit and move to another cell. The order matters: the exit key
    // is stored first because closeEditor reads it, and commitData comes before closeEditor so
    // that the text is kept by then. Other keys, Enter and Escape among them, go to Qt's own
    // handling and leave the exit key at 0, so no move follows.
    bool eventFilter(QObject* object, QEvent* event) override
    {
        auto* e = qobject_cast<COXGridEdit*>(object);
        if (e && event->type() == QEvent::KeyPress) {
            auto* k = static_cast<QKeyEvent*>(event);
            const int key = k->key();
            if (key == Qt::Key_Tab || key == Qt::Key_Backtab || key == Qt::Key_Insert || key == Qt::Key_Up ||
                key == Qt::Key_Down) {
                // Shift+Tab reaches Qt as Key_Backtab; it is stored as Tab with shift set, so
                // closeEditor has one Tab case to handle.
                const bool shift = key == Qt::Key_Backtab || (k->modifiers() & Qt::ShiftModifier);
                e->SetExitKey(key == Qt::Key_Backtab ? int(Qt::Key_Tab) : key, shift,
                              k->modifiers() & Qt::ControlModifier);
                emit commitData(e);
                emit closeEditor(e, QAbstractItemDelegate::NoHint);
                return true;
            }
        }
        return QStyledItemDelegate::eventFilter(object, event);
    }

private:
    COXGridList* m_list;
};

COXGridList::COXGridList(QWidget* parent) : ReportListView(parent), m_header(new COXGridHeader(this))
{
    setHeader(m_header);
    m_header->setSectionsClickable(true);  // the view sets it from its own sorting, which stays off
    m_header->setStretchLastSection(false);
    m_header->setSectionsMovable(false);
    setItemDelegate(new GridEditDelegate(this));
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSelectionMode(QAbstractItemView::SingleSelection);
    connect(m_header, &QHeaderView::sectionClicked, this, &COXGridList::onColumnClick);
    Initialize();
}

COXGridList::~COXGridList()
{
    if (m_sortable)
        SetSortable(false);
}

void COXGridList::Initialize()
{
    m_initialised = true;
    // One flag for each column, none editable at first. InsertColumn and DeleteColumn keep the
    // vector in step with the model, and checkColumn takes its size as the column range.
    m_editable.assign(size_t(m_model->columnCount()), 0);
    // Rows on the window colour, the list's empty area on the dialog colour.
    m_listBack = palette().color(QPalette::Active, QPalette::Window);
    m_textBack = palette().color(QPalette::Active, QPalette::Base);
    m_textColour = palette().color(QPalette::Active, QPalette::Text);
    viewport()->setBackgroundRole(QPalette::Window);
    SetTextFont(nullptr, true);
    m_selectionVisible = true;
    m_contextMenu = nullptr;
}

int COXGridList::GetColumnCount() const { return m_model->columnCount(); }

void COXGridList::checkColumn(int column) const
{
    if (column < 0 || column >= int(m_editable.size()))
        throw std::invalid_argument("grid list column out of range");
}

std::vector<int> COXGridList::editableColumns() const
{
    std::vector<int> out;
    for (size_t c = 0; c < m_editable.size(); ++c)
        if (m_editable[c])
            out.push_back(int(c));
    return out;
}

// Reads the row's data from the model, so it must be called while the row still exists.
GridListNotify COXGridList::notice(int item, int subItem, uint32_t changed) const
{
    return GridListNotify{item, subItem, changed, m_model->rowData(item)};
}

// ---- columns ----

int COXGridList::InsertColumn(int column, const QString& heading, int format, int width)
{
    const int at = ReportListView::InsertColumn(column, heading, format, width);
    if (at >= 0) {
        // Uses the position the base class returned, not the one asked for, so that the flag lands
        // on the new column.
        m_editable.insert(m_editable.begin() + at, 0);
        viewport()->update();
    }
    return at;
}

bool COXGridList::DeleteColumn(int column)
{
    if (!ReportListView::DeleteColumn(column))
        return false;
    m_editable.erase(m_editable.begin() + column);
    // The sort mark follows its column: with column 3 sorted, deleting column 1 makes it 2, and
    // deleting column 3 itself clears the mark. The rows are not sorted again.
    if (m_sortedColumn == column) {
        m_sortedColumn = -1;
        m_header->SetSortMark(-1, 0);
    } else if (m_sortedColumn > column) {
        --m_sortedColumn;
        m_header->SetSortMark(m_sortedColumn, m_sortAscending ? 1 : -1);
    }
    if (m_imageColumn >= m_model->columnCount())
        m_imageColumn = 0;
    viewport()->update();
    return true;
}

bool COXGridList::SetColumn(int column, const QString& heading, int format)
{
    if (!m_model->validColumn(column))
        return false;
    m_model->setHeading(column, heading);
    m_model->setFormat(column, format);
    if (column == m_sortedColumn)
        m_header->SetSortMark(column, m_sortAscending ? 1 : -1);
    return true;
}

void COXGridList::FitColumnsToWidth()
{
    const int n = m_model->columnCount();
    if (n == 0)
        return;
    const int width = viewport()->width();
    // The last column takes the remainder, so that no gap is left: 100 pixels over 3 columns give
    // 33, 33 and 34.
    for (int c = 0; c < n; ++c)
        m_header->resizeSection(c, width / n + (c == n - 1 ? width % n : 0));
}

bool COXGridList::SetImageColumn(int column, bool redraw)
{
    if (!m_model->validColumn(column))
        return false;
    m_imageColumn = column;
    if (redraw)
        viewport()->update();
    return true;
}

void COXGridList::SetEditable(bool editable, int column)
{
    if (column == -1) {
        std::fill(m_editable.begin(), m_editable.end(), uint16_t(editable ? 1 : 0));
        return;
    }
    checkColumn(column);
    m_editable[size_t(column)] = editable ? 1 : 0;
}

bool COXGridList::GetEditable(int column) const
{
    checkColumn(column);
    return m_editable[size_t(column)] != 0;
}

void COXGridList::SetResizableColumns(bool on) { m_header->SetResizable(on); }

bool COXGridList::GetResizableColumns() const { return m_header->IsResizable(); }

// ---- looks ----

bool COXGridList::SetTextFont(const QFont* font, bool redraw)
{
    setFont(font ? *font : QFont());
    if (redraw)
        viewport()->update();
    return true;
}

void COXGridList::SetGridLines(bool on, const QColor& colour, bool redraw)
{
    m_gridLines = on;
    if (on)
        m_gridColour = colour;
    if (redraw)
        viewport()->update();
}

void COXGridList::GetGridLines(bool& on, QColor& colour) const
{
    on = m_gridLines;
    colour = m_gridColour.isValid() ? m_gridColour : QColor(Qt::black);
}

void COXGridList::SetGridLineDirections(bool horizontal, bool vertical)
{
    const bool changed = horizontal != m_horizontalLines || vertical != m_verticalLines;
    m_horizontalLines = horizontal;
    m_verticalLines = vertical;
    if (m_gridLines && changed)
        viewport()->update();
}

void COXGridList::SetShowSelAlways(bool on)
{
    m_showSelAlways = on;
    viewport()->update();
}

void COXGridList::SetMultipleSelection(bool on)
{
    if (on) {
        setSelectionMode(QAbstractItemView::ExtendedSelection);
        return;
    }
    // Before going back to single selection, the topmost selected row is kept and the others are
    // dropped, so that the mode does not start with several rows selected.
    const int first = GetFirstSelectedItem();
    if (first >= 0)
        selectionModel()->select(m_model->index(first, 0),
                                 QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    setSelectionMode(QAbstractItemView::SingleSelection);
}

void COXGridList::SetSmallImages(const std::vector<QPixmap>& images)
{
    m_smallImages = images;
    viewport()->update();
}

// ---- items ----

int COXGridList::InsertItem(int item, const QStringList& texts, quintptr data)
{
    if (m_model->columnCount() == 0)
        return -1;
    // State image 1 is the unchecked box and 0 means no box, so a new row matches what
    // SetCheckable gives the existing ones.
    const int row = m_model->insertRowAt(item, texts, data, m_checkable ? 1 : 0);
    if (notifyAllowed())
        emit itemInserted(notice(row, 0, 0));
    return row;
}

bool COXGridList::DeleteItem(int item)
{
    if (!m_model->validRow(item))
        return false;
    // Taken before the removal because it holds the row's data; the signal itself goes out
    // afterwards.
    const GridListNotify n = notice(item, 0, 0);
    m_model->removeRowAt(item);
    if (notifyAllowed())
        emit itemDeleted(n);
    return true;
}

bool COXGridList::DeleteAllItems()
{
    // One signal for the whole list, sent before the rows go, so a receiver can still read them.
    if (notifyAllowed())
        emit allItemsDeleted();
    m_model->removeAllRows();
    return true;
}

quintptr COXGridList::GetItemData(int item) const { return m_model->rowData(item); }

bool COXGridList::SetItemData(int item, quintptr data)
{
    if (!m_model->validRow(item))
        return false;
    // A change the parent may refuse: ask with itemChanging, store, then report with itemChanged.
    // When signals are held back, nobody is asked and the value is stored. SetItemTextNotify works
    // alike for columns after the first.
    if (notifyAllowed()) {
        bool refuse = false;
        emit itemChanging(notice(item, 0, kChangedData), &refuse);
        if (refuse)
            return false;
    }
    m_model->setRowData(item, data);
    if (notifyAllowed())
        emit itemChanged(notice(item, 0, kChangedData));
    return true;
}

int COXGridList::FindItemData(quintptr data, int start) const
{
    // The search begins after start, so -1 covers the whole list, and passing the last hit finds
    // the next one: after a hit in row 4 it goes on with row 5.
    for (int i = std::max(0, start + 1); i < m_model->rowCount(); ++i)
        if (m_model->rowData(i) == data)
            return i;
    return -1;
}

bool COXGridList::SetItemImage(int item, int image) { return m_model->setImage(item, image); }

int COXGridList::GetItemDataMode() const { return m_itemDataMode; }

void COXGridList::SetItemDataMode(int mode) { m_itemDataMode = mode; }

void COXGridList::SetSortable(bool on)
{
    if (on == m_sortable)
        return;
    // Rows carry their data whole, so switching only passes through the modes during which
    // the parent hears nothing.
    if (on) {
        SetItemDataMode(Wrapping);
        SetItemDataMode(WrappedData);
    } else {
        SetItemDataMode(Unwrapping);
        SetItemDataMode(PlainData);
        // The rows stay in their last order; with the sorted column forgotten, the next sort by
        // click starts ascending.
        m_sortedColumn = -1;
        m_header->SetSortMark(-1, 0);
    }
    m_sortable = on;
}

// ---- selection ----

int COXGridList::GetFirstSelectedItem() const
{
    int first = -1;
    for (const QModelIndex& i : selectionModel()->selectedRows())
        if (first < 0 || i.row() < first)
            first = i.row();
    return first;
}

int COXGridList::GetSelectedCount() const { return int(selectionModel()->selectedRows().size()); }

bool COXGridList::IsSelectedItem(int item) const
{
    return m_model->validRow(item) && selectionModel()->isRowSelected(item, {});
}

bool COXGridList::SelectItem(int item, bool select)
{
    if (item == -1) {
        if (select)
            selectAll();
        else
            clearSelection();
        return true;
    }
    if (!m_model->validRow(item))
        return false;
    selectionModel()->select(
        m_model->index(item, 0),
        (select ? QItemSelectionModel::Select : QItemSelectionModel::Deselect) | QItemSelectionModel::Rows);
    return true;
}

int COXGridList::GetFocusedItem() const { return currentIndex().isValid() ? currentIndex().row() : -1; }

bool COXGridList::SetFocusedItem(int item)
{
    if (!m_model->validRow(item))
        return false;
    selectionModel()->setCurrentIndex(m_model->index(item, 0), QItemSelectionModel::NoUpdate);
    return true;
}

void COXGridList::selectionChanged(const QItemSelection& selected, const QItemSelection& deselected)
{
    ReportListView::selectionChanged(selected, deselected);
    if (!notifyAllowed())
        return;
    // Rows that gained and rows that lost the selection are reported alike, and check changes
    // carry the same flag, so a receiver has to query the row to learn what happened.
    for (const QItemSelection* s : {&selected, &deselected})
        for (const QItemSelectionRange& r : *s)
            for (int row = r.top(); row <= r.bottom(); ++row)
                emit itemChanged(notice(row, 0, kChangedState));
}

// ---- checks ----

bool COXGridList::CreateCheckImages()
{
    m_checkImages.clear();
    QImage strip(QStringLiteral(":/bitmaps/23280.png"));
    if (strip.isNull())
        return false;
    strip = strip.convertToFormat(QImage::Format_ARGB32);
    // Cuts the strip into 13-pixel images, in the order of the state images 1, 2 and so on: a
    // strip 39 wide gives three. A narrower rest at the end is ignored.
    for (int x = 0; x + kCheckImageWidth <= strip.width(); x += kCheckImageWidth) {
        QImage one = strip.copy(x, 0, kCheckImageWidth, strip.height());
        for (int y = 0; y < one.height(); ++y)
            for (int i = 0; i < one.width(); ++i)
                if (one.pixel(i, y) == kTransparentKey)
                    one.setPixel(i, y, 0);
        m_checkImages.push_back(QPixmap::fromImage(one));
    }
    return true;
}

int COXGridList::checkBoxWidth() const
{
    // Painting, hit testing and GetCellRect share this width. It is 0 when the images failed to
    // load, and then no box is drawn and no click counts as one on the box.
    return m_checkable && !m_checkImages.empty() ? m_checkImages.front().width() : 0;
}

void COXGridList::SetCheckable(bool on)
{
    if (on && m_checkImages.empty())
        CreateCheckImages();
    m_checkable = on;
    // Switching on, even a second time, unchecks every row; switching off takes the boxes away. A
    // signal goes out for each row that really changes.
    for (int r = 0; r < m_model->rowCount(); ++r)
        setCheckState(r, on ? 0 : -1);
    viewport()->update();
}

bool COXGridList::GetCheckable() const { return m_checkable; }

// The model's state image is the check state plus one: 0 no box, 1 unchecked, 2 checked, 3 the
// third state. So -1 here means a row without a box or no such row, while a list without check
// boxes answers 0.
int COXGridList::GetItemCheck(int item) const
{
    if (!m_checkable)
        return 0;
    if (!m_model->validRow(item))
        return -1;
    return m_model->stateImage(item) - 1;
}

void COXGridList::setCheckState(int item, int state)
{
    // Stops here when nothing changes, so that repeated calls raise no signals.
    if (m_model->stateImage(item) == state + 1)
        return;
    m_model->setStateImage(item, state + 1);
    if (notifyAllowed())
        emit itemChanged(notice(item, 0, kChangedState));
}

bool COXGridList::SetItemCheck(int item, int state)
{
    if (!m_checkable || state < -1 || state > 2)
        return false;
    if (state == 2 && (m_checkStyle == CheckByProgram || m_checkStyle == CheckByUser))
        return false;
    if (item == -1) {
        for (int r = 0; r < m_model->rowCount(); ++r)
            setCheckState(r, state);
        return true;
    }
    if (!m_model->validRow(item))
        return false;
    setCheckState(item, state);
    return true;
}

bool COXGridList::ToggleCheck(int item)
{
    if (!m_checkable || !m_model->validRow(item))
        return false;
    if (m_checkStyle == CheckByProgram || m_checkStyle == ThreeStateByProgram)
        return false;
    // Two states run 0, 1, 0 and three states 0, 1, 2, 0; a row without a box (-1) becomes 0.
    const int next = (GetItemCheck(item) + 1) % (m_checkStyle == CheckByUser ? 2 : 3);
    setCheckState(item, next);
    // The other selected rows take the state of the toggled one instead of stepping on their own:
    // rows at 0 and 1, with the first toggled, both end at 1.
    if (IsSelectedItem(item))
        for (const QModelIndex& i : selectionModel()->selectedRows())
            if (i.row() != item && GetItemCheck(i.row()) != next)
                setCheckState(i.row(), next);
    return true;
}

bool COXGridList::inCheckBox(QPoint p, int* item) const
{
    const QModelIndex hit = indexAt(p);
    const int width = checkBoxWidth();
    if (!hit.isValid() || width == 0)
        return false;
    const int left = m_header->sectionViewportPosition(m_imageColumn);
    if (p.x() < left || p.x() >= left + width)
        return false;
    *item = hit.row();
    return true;
}

// ---- sorting ----

bool COXGridList::SortColumn(int column)
{
    if (!m_model->validColumn(column))
        return false;
    // Sorts in the direction m_sortAscending holds, so that must be set first. This works without
    // SetSortable(true), which governs clicks on the header.
    m_model->sort(column, m_sortAscending ? Qt::AscendingOrder : Qt::DescendingOrder);
    m_sortedColumn = column;
    m_header->SetSortMark(column, m_sortAscending ? 1 : -1);
    return true;
}

void COXGridList::onColumnClick(int column)
{
    if (!m_sortable)
        return;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // Compared before SortColumn stores the new column: a second click on the same column reverses
    // the order, a click on another starts ascending.
    m_sortAscending = column == m_sortedColumn ? !m_sortAscending : true;
    SortColumn(column);
    QApplication::restoreOverrideCursor();
}

// ---- painting ----

void COXGridList::drawRow(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const int row = index.row();
    const QPalette& pal = palette();
    const bool enabled = isEnabled();
    // A selected row looks selected while the list has the focus, or without it when
    // m_showSelAlways is set; a disabled list shows no highlight.
    const bool highlighted =
        enabled && m_selectionVisible && (hasFocus() || m_showSelAlways) && selectionModel()->isRowSelected(row, {});
    const QColor fore = highlighted ? pal.color(QPalette::Active, QPalette::HighlightedText) : m_textColour;
    const QColor back = !enabled      ? pal.color(QPalette::Disabled, QPalette::Midlight)
                        : highlighted ? pal.color(QPalette::Active, QPalette::Highlight)
                                      : m_textBack;
    auto* self = const_cast<COXGridList*>(this);
    painter->save();
    const QRect drawn = self->DrawRow(painter, row, option.rect.top(), option.rect.height(), highlighted, back, fore);
    painter->restore();
    // The frame uses the rectangle DrawRow returned, so it spans the columns and not the empty
    // area to their right. The grid dots come after it and stay visible.
    if (hasFocus() && m_selectionVisible && GetFocusedItem() == row) {
        QStyleOptionFocusRect fo;
        fo.initFrom(this);
        fo.rect = drawn;
        fo.backgroundColor = back;
        style()->drawPrimitive(QStyle::PE_FrameFocusRect, &fo, painter, this);
        m_focusRect = drawn;
    }
    if (m_gridLines) {
        painter->save();
        self->DrawGridLines(painter, drawn);
        painter->restore();
    }
}

// Paints the row cell by cell and returns the union of the cells. Cells scrolled out of view are
// skipped in painting but still counted, since the focus frame and the grid lines need the row's
// full extent.
QRect COXGridList::DrawRow(QPainter* painter, int item, int top, int height, bool highlighted, const QColor& back,
                           const QColor& fore)
{
    const int columns = m_model->columnCount();
    const int clientWidth = viewport()->width();
    QRect drawn;
    painter->setFont(font());
    for (int c = 0; c < columns; ++c) {
        const QRect cell(m_header->sectionViewportPosition(c), top, m_header->sectionSize(c), height);
        drawn = c == 0 ? cell : drawn.united(cell);
        if (cell.right() < 0 || cell.left() >= clientWidth || cell.width() <= 0)
            continue;
        QRect text = cell;
        if (c == m_imageColumn) {
            painter->fillRect(cell, back);
            int x = cell.left();
            if (const int w = checkBoxWidth()) {
                const int state = m_model->stateImage(item);
                if (state > 0 && state <= int(m_checkImages.size())) {
                    const QPixmap& box = m_checkImages[size_t(state - 1)];
                    painter->drawPixmap(x, top + (height - box.height()) / 2, box);
                }
                x += w;
            }
            if (!m_smallImages.empty()) {
                const int image = m_model->image(item);
                const QPixmap& any = m_smallImages.front();
                if (image >= 0 && image < int(m_smallImages.size())) {
                    const QPixmap& pm = m_smallImages[size_t(image)];
                    painter->drawPixmap(x, top + (height - pm.height()) / 2, pm);
                    if (highlighted)  // the selected look: tinted with the highlight
                        painter->fillRect(QRect(x, top + (height - pm.height()) / 2, pm.width(), pm.height()),
                                          QColor(back.red(), back.green(), back.blue(), 96));
                }
                // The first image's width is added for rows without an image too, as the box width
                // is above, so that the texts line up. With the cell at 0, a 13-pixel box and a
                // 16-pixel image, the text area starts at 29.
                x += any.width();
            }
            text.setLeft(x);
        }
        painter->setPen(fore);
        DrawCellText(painter, m_model->text(item, c), text, m_model->format(c), back);
    }
    return drawn;
}

void COXGridList::DrawCellText(QPainter* painter, const QString& text, const QRect& cell, int format,
                               const QColor& back)
{
    // The image column may have no room left after box and image, which gives a width of 0 or
    // less.
    if (cell.width() <= 0)
        return;
    painter->fillRect(cell, back);
    const QRect r = cell.adjusted(2, 1, -2, 0);
    if (r.width() <= 0)
        return;
    const Qt::Alignment h = format == ReportListModel::FormatRight    ? Qt::AlignRight
                            : format == ReportListModel::FormatCenter ? Qt::AlignHCenter
                                                                      : Qt::AlignLeft;
    painter->drawText(r, int(h | Qt::AlignVCenter) | Qt::TextSingleLine,
                      painter->fontMetrics().elidedText(text, Qt::ElideRight, r.width()));
}

void COXGridList::DrawGridLines(QPainter* painter, const QRect& row)
{
    // Every other pixel, on even coordinates, so that the dots of one row continue the
    // dots of the next.
    QList<QPoint> dots;
    auto even = [](int v) { return v + (v & 1); };
    if (m_verticalLines) {
        for (int c = 0; c < m_model->columnCount(); ++c) {
            const int x = m_header->sectionViewportPosition(c) + m_header->sectionSize(c) - 1;
            for (int y = even(row.top()); y <= row.bottom(); y += 2)
                dots.append(QPoint(x, y));
        }
    }
    if (m_horizontalLines)
        for (int x = even(row.left()); x <= row.right(); x += 2)
            dots.append(QPoint(x, row.bottom()));
    painter->setRenderHint(QPainter::Antialiasing, false);
    painter->setPen(QPen(m_gridColour, 1));
    painter->drawPoints(dots.constData(), int(dots.size()));
}

void COXGridList::focusInEvent(QFocusEvent* e)
{
    ReportListView::focusInEvent(e);
    // The highlight depends on the focus, so gaining or losing it repaints the rows.
    viewport()->update();
}

void COXGridList::focusOutEvent(QFocusEvent* e)
{
    ReportListView::focusOutEvent(e);
    viewport()->update();
}

// ---- last item ----

bool COXGridList::IsLastItemVisible() const
{
    const int count = m_model->rowCount();
    const QModelIndex topIndex = indexAt(QPoint(1, 1));
    const int top = topIndex.isValid() ? topIndex.row() : 0;
    const int h = rowHeight();
    // Counts whole rows: a view 200 high with rows of 20 shows 10, so in a list of 20 the last row
    // is visible from top row 10 on. An empty list counts as visible. The reckoning takes one
    // height for all rows.
    const int perPage = h > 0 ? viewport()->height() / h : 0;
    return count <= top + perPage;
}

void COXGridList::OnLastItemVisible() {}

void COXGridList::checkLastItemVisible()
{
    // The flag keeps the call from repeating; keyPressEvent clears it when the last row is out of
    // view after a key.
    if (!m_lastItemVisible && IsLastItemVisible()) {
        m_lastItemVisible = true;
        OnLastItemVisible();
    }
}

void COXGridList::scrollContentsBy(int dx, int dy)
{
    ReportListView::scrollContentsBy(dx, dy);
    checkLastItemVisible();
}

void COXGridList::keyReleaseEvent(QKeyEvent* e)
{
    ReportListView::keyReleaseEvent(e);
    checkLastItemVisible();
}

// ---- mouse and keys ----

void COXGridList::mousePressEvent(QMouseEvent* e)
{
    const QPoint p = e->position().toPoint();
    m_lastClick = p;
    if (m_clickEditTimer) {
        killTimer(m_clickEditTimer);
        m_clickEditTimer = 0;
    }
    int item = -1;
    // A press on the box ends here, so it changes the check without moving the selection or the
    // focused row.
    if (e->button() == Qt::LeftButton && m_checkable && inCheckBox(p, &item)) {
        ToggleCheck(item);
        setFocus(Qt::MouseFocusReason);
        e->accept();
        return;
    }
    const QModelIndex hit = indexAt(p);
    m_pressRow = hit.isValid() ? hit.row() : -1;
    // Has to be read before the base class handles the press, which may itself select the row: an
    // edit should follow from a click on a row that was already focused and selected.
    m_pressOnSelected = hit.isValid() && GetFocusedItem() == hit.row() && IsSelectedItem(hit.row());
    ReportListView::mousePressEvent(e);
}

void COXGridList::mouseReleaseEvent(QMouseEvent* e)
{
    ReportListView::mouseReleaseEvent(e);
    const QPoint p = e->position().toPoint();
    int item = -1, column = -1;
    QRect cell;
    if (e->button() == Qt::LeftButton && m_pressOnSelected && HitTestCell(p, item, column, cell) &&
        item == m_pressRow && GetEditable(column)) {
        // Waits out a double click, which toggles the check instead.
        m_clickEditPoint = p;
        m_clickEditTimer = startTimer(QApplication::doubleClickInterval());
    }
    m_pressOnSelected = false;
}

void COXGridList::timerEvent(QTimerEvent* e)
{
    if (e->timerId() != m_clickEditTimer || m_clickEditTimer == 0) {
        ReportListView::timerEvent(e);
        return;
    }
    killTimer(m_clickEditTimer);
    m_clickEditTimer = 0;
    // The row is looked up again because the list may have scrolled or changed during the wait.
    // m_lastClick then tells edit() which column was meant.
    const QModelIndex hit = indexAt(m_clickEditPoint);
    if (!hit.isValid())
        return;
    m_lastClick = m_clickEditPoint;
    edit(hit, AllEditTriggers, nullptr);
}

void COXGridList::mouseDoubleClickEvent(QMouseEvent* e)
{
    // A second click calls off the waiting edit; the row's check is toggled instead, wherever in
    // the row the click fell.
    if (m_clickEditTimer) {
        killTimer(m_clickEditTimer);
        m_clickEditTimer = 0;
    }
    m_pressOnSelected = false;
    const QModelIndex hit = indexAt(e->position().toPoint());
    if (m_checkable && hit.isValid())
        ToggleCheck(hit.row());
    ReportListView::mouseDoubleClickEvent(e);
}

void COXGridList::keyPressEvent(QKeyEvent* e)
{
    if (notifyAllowed())
        emit keyDown(e->key());
    // Shift is not among these, so capital letters still start an edit by typing.
    const Qt::KeyboardModifiers mods = e->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    // Tested before typing, so in a list with check boxes Space toggles the focused row and does
    // not open an editor.
    if (e->key() == Qt::Key_Space && m_checkable && !mods) {
        if (GetFocusedItem() >= 0)
            ToggleCheck(GetFocusedItem());
        e->accept();
        return;
    }
    if (e->key() == Qt::Key_Insert && !mods) {
        EditLabel(GetFocusedItem(), -1);
        e->accept();
        return;
    }
    const QString typed = e->text();
    if (m_editOnKey && !mods && !typed.isEmpty() && typed[0].isPrint()) {
        COXGridEdit* editor = EditLabel(GetFocusedItem(), -1);
        if (!editor) {
            platform::MessageBeep(platform::MB_SIMPLEBEEP);
        } else {
            // The new editor already holds the cell's text; what was typed replaces it, and the
            // cursor goes behind it so that typing can go on.
            editor->setText(typed);
            editor->setCursorPosition(int(typed.size()));
        }
        e->accept();
        return;
    }
    ReportListView::keyPressEvent(e);
    if (!IsLastItemVisible())
        m_lastItemVisible = false;
}

void COXGridList::SetEditOnKey(bool on) { m_editOnKey = on; }

void COXGridList::contextMenuEvent(QContextMenuEvent* e)
{
    bool handled = false;
    emit contextMenuNotify(m_contextMenu, e->globalPos(), &handled);
    if (!handled && m_contextMenu && !m_contextMenu->isEmpty())
        m_contextMenu->exec(e->globalPos());
    e->accept();
}

// ---- cell editing ----

QRect COXGridList::GetCellRect(int item, int column, bool withImages) const
{
    QRect r = cellRect(item, column);
    if (r.isNull() || withImages || column != m_imageColumn)
        return r;
    int skip = checkBoxWidth();
    if (!m_smallImages.empty())
        skip += m_smallImages.front().width();
    // Limited to one past the right edge, so a column narrower than its images gives width 0 and
    // not a negative one: 20 pixels wide at 0 with a skip of 29 gives left 20.
    r.setLeft(std::min(r.left() + skip, r.right() + 1));
    return r;
}

bool COXGridList::HitTestCell(QPoint point, int& item, int& column, QRect& rect) const
{
    const QModelIndex hit = indexAt(point);
    if (!hit.isValid())
        return false;
    const int c = m_header->logicalIndexAt(point.x());
    if (c < 0)
        return false;
    item = hit.row();
    column = c;
    rect = GetCellRect(item, column, false);
    return true;
}

bool COXGridList::EnsureCellVisible(int item, int column, bool partialOk)
{
    if (!m_model->validRow(item) || !m_model->validColumn(column))
        return false;
    QScrollBar* h = horizontalScrollBar();
    const int offset = h->value();
    scrollTo(m_model->index(item, 0), QAbstractItemView::EnsureVisible);
    // scrollTo may also scroll sideways to column 0; the old offset is put back so that the
    // sideways step below depends on the wanted column alone.
    h->setValue(offset);
    const QRect r = cellRect(item, column);
    const int width = viewport()->width();
    const bool inside = r.left() >= 0 && r.right() < width;
    const bool touches = r.right() >= 0 && r.left() < width;
    if (partialOk ? !touches : !inside) {
        // A cell cut off on the left, or wider than the view, is aligned at its left edge;
        // otherwise its right edge is brought in. A cell from 280 to 379 in a view 300 wide moves
        // by 379 - 300 + 1 = 80.
        const int delta = (r.left() < 0 || r.width() > width) ? r.left() : r.right() - width + 1;
        h->setValue(offset + delta);
    }
    return true;
}

bool COXGridList::SetItemTextNotify(int item, int column, const QString& text)
{
    if (!m_model->validRow(item) || !m_model->validColumn(column))
        return false;
    // Column 0 is stored without itemChanging or itemChanged from here; after an edit, closeEditor
    // still sends endLabelEdit.
    if (column == 0)
        return m_model->setText(item, 0, text);
    if (notifyAllowed()) {
        bool refuse = false;
        emit itemChanging(notice(item, column, kChangedText), &refuse);
        if (refuse)
            return false;
    }
    m_model->setText(item, column, text);
    if (notifyAllowed())
        emit itemChanged(notice(item, column, kChangedText));
    return true;
}

COXGridEdit* COXGridList::GetGridEdit() const { return m_edit; }

COXGridEdit* COXGridList::EditLabel(int item, int column)
{
    const std::vector<int> editable = editableColumns();
    if (editable.empty())
        return nullptr;
    if (column == -1)
        column = editable.front();
    if (!m_model->validRow(item) || !m_model->validColumn(column))
        return nullptr;
    // edit() finds the column by hit testing m_lastClick, so the cell is scrolled into view first
    // and the click point is then placed on its corner.
    EnsureCellVisible(item, column, true);
    const QRect r = GetCellRect(item, column, false);
    if (!r.isEmpty())
        m_lastClick = r.topLeft();
    setFocus(Qt::OtherFocusReason);
    if (!edit(m_model->index(item, column), AllEditTriggers, nullptr))
        return nullptr;
    return m_edit;
}

void COXGridList::PostEditLabel(int item, int column)
{
    // Queued, so that the edit starts from the event loop once the current editor has finished
    // closing; a call still waiting is dropped if the list is destroyed.
    QMetaObject::invokeMethod(
        this, [this, item, column] { EditLabel(item, column); }, Qt::QueuedConnection);
}

bool COXGridList::edit(const QModelIndex& index, EditTrigger trigger, QEvent* event)
{
    // AllEditTriggers marks the list's own requests; other triggers, and calls during an edit, go
    // to the base class unchanged.
    if (trigger != AllEditTriggers || m_editing || !index.isValid())
        return ReportListView::edit(index, trigger, event);
    int item = -1, column = -1;
    QRect cell;
    if (!HitTestCell(m_lastClick, item, column, cell) || !GetEditable(column))
        return false;
    m_editedColumn = column;
    const int row = index.row();
    // The column comes from the click point but the row from index; when the rows differ, the cell
    // is measured again in the row asked for.
    if (row != item)
        cell = GetCellRect(row, column, false);
    m_editPos = QPoint(std::max(0, cell.left()), cell.top());
    m_editHeight = cell.height();
    // Set when the list is scrolled sideways, so that the first column begins left of the view;
    // the box is then sized by its text instead of the cell.
    m_editExtraWidth = GetCellRect(row, 0, true).left() < 0;
    // The edited row alone stays selected, and has the focus.
    selectionModel()->setCurrentIndex(m_model->index(row, 0),
                                      QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    m_editing = true;
    m_editItem = row;
    m_committed = false;
    m_committedText.clear();
    // The delegate creates the editor in this call. On failure the editing state is taken back, or
    // later edits would be passed to the base class as if one were running.
    if (!ReportListView::edit(m_model->index(row, column), AllEditTriggers, event)) {
        m_editing = false;
        m_editItem = -1;
        return false;
    }
    return true;
}

// Keeps the text and writes nothing to the model, as the base class is not called; closeEditor
// stores it later.
void COXGridList::commitData(QWidget* editor)
{
    if (auto* e = qobject_cast<COXGridEdit*>(editor)) {
        m_committed = true;
        m_committedText = e->text();
    }
}

// Ends an edit: stores the text unless it is refused, reports it, and moves on to the next cell if
// an exit key was recorded. Qt's hint is ignored, since the list finds the next cell itself.
void COXGridList::closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint)
{
    int key = 0;
    bool shift = false, ctrl = false;
    if (auto* e = qobject_cast<COXGridEdit*>(editor))
        e->GetExitKey(&key, &shift, &ctrl);
    const bool wasEditing = m_editing;
    // Copied, and the editing state cleared, before the signals below go out, because a receiver
    // may start another edit, which overwrites these members.
    const int item = m_editItem, column = m_editedColumn;
    const bool committed = m_committed;
    const QString text = m_committedText;
    m_editing = false;
    m_editItem = -1;
    m_committed = false;
    ReportListView::closeEditor(editor, QAbstractItemDelegate::NoHint);
    if (!wasEditing)
        return;
    updateRow(item);
    if (committed && m_model->validRow(item)) {
        // A refusal ends here: no endLabelEdit and no move to another cell.
        if (!SetItemTextNotify(item, column, text))
            return;
        emit endLabelEdit(item, column, text);
    }
    // The row is checked again because a receiver of the signals may have deleted it.
    if (key == 0 || !m_model->validRow(item))
        return;

    // The next cell: columns wrap over the editable ones, rows over all rows.
    int nextItem = item, nextColumn = column;
    const std::vector<int> editable = editableColumns();
    const int rows = m_model->rowCount();
    // Tab and Insert go forward and Shift+Tab back, within the row. With columns 1, 3 and 4
    // editable and 3 just edited, Tab leads to 4 and Shift+Tab to 1; from 4, Tab wraps to 1.
    if (key == Qt::Key_Tab || key == Qt::Key_Insert) {
        if (editable.empty())
            return;
        if (key == Qt::Key_Tab && shift) {
            auto it = std::find_if(editable.rbegin(), editable.rend(), [&](int c) { return c < column; });
            nextColumn = it != editable.rend() ? *it : editable.back();
        } else {
            auto it = std::find_if(editable.begin(), editable.end(), [&](int c) { return c > column; });
            nextColumn = it != editable.end() ? *it : editable.front();
        }
    } else if (key == Qt::Key_Up) {
        // Rows wrap too: in a list of 5, Up from row 0 leads to row 4, and Down from row 4 to row
        // 0.
        nextItem = item > 0 ? item - 1 : rows - 1;
    } else if (key == Qt::Key_Down) {
        nextItem = item + 1 < rows ? item + 1 : 0;
    }
    // With one editable column Tab comes back to the same cell; the edit then simply ends.
    if (nextItem == item && nextColumn == column)
        return;
    EnsureCellVisible(nextItem, nextColumn, false);
    updateRow(item);
    PostEditLabel(nextItem, nextColumn);
}
