#pragma once
// The grid list's header: paints the sorted column itself, with a triangle pointing up for an
// ascending and down for a descending order, and can keep its columns from being resized.
#include <QHeaderView>

class COXGridHeader : public QHeaderView {
    Q_OBJECT
public:
    explicit COXGridHeader(QWidget* parent = nullptr);
    ~COXGridHeader() override;

    // order: 1 ascending, -1 descending, 0 no mark. The previous column goes back to plain.
    void SetSortMark(int column, int order);
    int GetSortColumn() const { return m_sortedColumn; }
    int GetSortOrder() const { return m_sortOrder; }
    void SetResizable(bool resizable);
    bool IsResizable() const { return m_resizable; }
    // Where the mark of a column is drawn, in the header's coordinates.
    QRect sortMarkRect(int column) const;

protected:
    void paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;

private:
    int margin() const;
    bool m_resizable = true;
    int m_sortedColumn = -1;
    int m_sortOrder = 0;
    int m_pressed = -1;
};
