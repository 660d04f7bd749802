#pragma once
// The rows and columns behind the report lists: per row the texts of every column, the
// caller's item data (a full quintptr), a state image (0 none, else 1-based: the check box) and
// an item image (-1 none); per column a heading and a format. Plain storage: the views decide
// how rows look and what may change.
#include <QAbstractTableModel>
#include <QList>
#include <QString>
#include <QStringList>

#include <vector>

class ReportListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Role { ItemDataRole = Qt::UserRole, StateImageRole, ImageRole };
    // Column formats, as report lists number them.
    enum Format { FormatLeft = 0, FormatRight = 1, FormatCenter = 2 };

    explicit ReportListModel(QObject* parent = nullptr);
    ~ReportListModel() override;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    // Stable, case-insensitive order of one column's texts (descending keeps equal rows in order).
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

    // Columns. False (no change) for a position or column outside the columns.
    bool insertReportColumn(int at, const QString& heading, int format = FormatLeft);
    bool removeReportColumn(int column);
    QString heading(int column) const;
    int format(int column) const;
    bool setHeading(int column, const QString& heading);
    bool setFormat(int column, int format);

    // Rows. insertRowAt returns the new row (at is clamped to the rows), -1 on failure.
    int insertRowAt(int at, const QStringList& texts, quintptr data = 0, int stateImage = 0, int image = -1);
    bool removeRowAt(int row);
    void removeAllRows();

    bool validRow(int row) const { return row >= 0 && row < int(m_rows.size()); }
    bool validColumn(int column) const { return column >= 0 && column < int(m_columns.size()); }

    QString text(int row, int column) const;
    bool setText(int row, int column, const QString& text);
    quintptr rowData(int row) const;
    bool setRowData(int row, quintptr data);
    int stateImage(int row) const;
    bool setStateImage(int row, int state);
    int image(int row) const;
    bool setImage(int row, int image);

private:
    struct Column {
        QString heading;
        int format = FormatLeft;
    };
    struct Row {
        QList<QString> texts;
        quintptr data = 0;
        int state = 0;
        int image = -1;
    };
    void changed(int row, int firstColumn, int lastColumn, const QList<int>& roles);

    std::vector<Column> m_columns;
    std::vector<Row> m_rows;
};
