#pragma once
// Common ground of the report lists: a tree view without root decoration over a
// ReportListModel, one row per item, uniform rows, whole rows selected, and the list's
// item and column operations by index. Rows are painted by the derived lists.
#include "widgets/ReportListModel.h"

#include <QTreeView>

class ReportListView : public QTreeView {
    Q_OBJECT
public:
    explicit ReportListView(QWidget* parent = nullptr);
    ~ReportListView() override;

    ReportListModel* listModel() const { return m_model; }

    virtual int InsertColumn(int column, const QString& heading, int format = ReportListModel::FormatLeft,
                             int width = 100);
    virtual bool DeleteColumn(int column);
    int GetColumnWidth(int column) const;
    bool SetColumnWidth(int column, int width);

    // Inserts a row (at is clamped to the rows) and returns its index, -1 on failure.
    virtual int InsertItem(int item, const QString& text);
    virtual int InsertItem(int item, const QStringList& texts, quintptr data = 0);
    virtual bool DeleteItem(int item);
    virtual bool DeleteAllItems();
    int GetItemCount() const { return m_model->rowCount(); }
    QString GetItemText(int item, int column) const { return m_model->text(item, column); }
    virtual bool SetItemText(int item, int column, const QString& text);

    // The cell's rectangle in the viewport's coordinates (empty for a bad cell).
    QRect cellRect(int item, int column) const;
    // The row's rectangle across the whole viewport.
    QRect rowRect(int item) const;
    int rowHeight() const;

protected:
    void selectionChanged(const QItemSelection& selected, const QItemSelection& deselected) override;
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
    void updateRow(int item);

    ReportListModel* m_model;
};
