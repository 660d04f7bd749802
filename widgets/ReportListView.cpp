/*
 * Presents a list by row and column index on top of one ReportListModel. Texts and row data are
 * passed on to the model, while column widths live in the header and cell and row rectangles are
 * worked out from the current layout. Selection and current-row changes run through updateRow,
 * which repaints the strip given by rowRect.
 */
#include "widgets/ReportListView.h"

#include <QHeaderView>
#include <QScrollBar>

ReportListView::ReportListView(QWidget* parent) : QTreeView(parent), m_model(new ReportListModel(this))
{
    setModel(m_model);
    setRootIsDecorated(false);
    setItemsExpandable(false);
    setIndentation(0);
    setUniformRowHeights(true);
    setAllColumnsShowFocus(true);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    setSortingEnabled(false);
    header()->setStretchLastSection(false);
    header()->setSectionsMovable(false);
}

ReportListView::~ReportListView() = default;

int ReportListView::InsertColumn(int column, const QString& heading, int format, int width)
{
    // An out-of-range position moves to the nearest end: with three columns, 10 becomes 3 and -1
    // becomes 0. The caller gets back the position used.
    column = std::clamp(column, 0, m_model->columnCount());
    if (!m_model->insertReportColumn(column, heading, format))
        return -1;
    // The width has to wait until here, since the header has no section for the column before the
    // model has inserted it.
    header()->resizeSection(column, width);
    return column;
}

bool ReportListView::DeleteColumn(int column) { return m_model->removeReportColumn(column); }

int ReportListView::GetColumnWidth(int column) const
{
    return m_model->validColumn(column) ? header()->sectionSize(column) : 0;
}

bool ReportListView::SetColumnWidth(int column, int width)
{
    if (!m_model->validColumn(column) || width < 0)
        return false;
    header()->resizeSection(column, width);
    return true;
}

int ReportListView::InsertItem(int item, const QString& text) { return InsertItem(item, QStringList{text}); }

int ReportListView::InsertItem(int item, const QStringList& texts, quintptr data)
{
    if (m_model->columnCount() == 0)
        return -1;
    return m_model->insertRowAt(item, texts, data);
}

bool ReportListView::DeleteItem(int item) { return m_model->removeRowAt(item); }

bool ReportListView::DeleteAllItems()
{
    m_model->removeAllRows();
    return true;
}

bool ReportListView::SetItemText(int item, int column, const QString& text)
{
    return m_model->setText(item, column, text);
}

QRect ReportListView::cellRect(int item, int column) const
{
    if (!m_model->validRow(item) || !m_model->validColumn(column))
        return {};
    // Column 0 gives just the vertical extent; the header gives the left edge and width, so the
    // left edge turns negative when the column is scrolled off to the left.
    const QRect row = visualRect(m_model->index(item, 0));
    if (row.height() <= 0)
        return {};
    return QRect(header()->sectionViewportPosition(column), row.top(), header()->sectionSize(column), row.height());
}

QRect ReportListView::rowRect(int item) const
{
    if (!m_model->validRow(item))
        return {};
    const QRect row = visualRect(m_model->index(item, 0));
    return QRect(0, row.top(), viewport()->width(), row.height());
}

int ReportListView::rowHeight() const
{
    // Uniform heights let row 0 stand for the others. An empty list falls back on the font: a
    // height of 15 gives 18.
    if (m_model->rowCount() > 0)
        return QTreeView::rowHeight(m_model->index(0, 0));
    return fontMetrics().height() + 3;
}

void ReportListView::updateRow(int item)
{
    const QRect r = rowRect(item);
    // A bad index or a row without height gives an invalid rectangle, so callers need not check
    // the row first.
    if (r.isValid())
        viewport()->update(r);
}

void ReportListView::selectionChanged(const QItemSelection& selected, const QItemSelection& deselected)
{
    QTreeView::selectionChanged(selected, deselected);
    // Rows are painted beyond their last column too.
    for (const QItemSelection* s : {&selected, &deselected})
        for (const QItemSelectionRange& r : *s)
            for (int row = r.top(); row <= r.bottom(); ++row)
                updateRow(row);
}

void ReportListView::currentChanged(const QModelIndex& current, const QModelIndex& previous)
{
    QTreeView::currentChanged(current, previous);
    if (previous.isValid())
        updateRow(previous.row());
    if (current.isValid())
        updateRow(current.row());
}
