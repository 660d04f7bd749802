#pragma once
// A report list whose cells of every column edit in place: an edit begun on a row opens over
// the cell under the mouse (column 0 when begun from the keyboard or with the mouse off the
// row), and the text goes back into that cell. Rows are drawn whole with a selection band,
// and texts that do not fit end in "...".
#include "widgets/CLVEdit.h"
#include "widgets/ReportListView.h"

#include <QPointer>

class QFontMetrics;

class CListEditCtrl : public ReportListView {
    Q_OBJECT
public:
    explicit CListEditCtrl(QWidget* parent = nullptr);
    ~CListEditCtrl() override;

    // Starts an edit of a cell of the item: the one under the mouse, or column 0.
    bool EditLabel(int item);
    CLVEdit* GetEditControl() const { return m_edit; }
    bool isEditing() const { return m_editing; }
    int editedItem() const { return m_editItem; }
    int editedColumn() const { return m_editColumn; }

    virtual void RepaintSelectedItems();
    // The text itself when it fits width, else the longest leading part that fits with "..."
    // (at least one character), followed by "...".
    virtual QString MakeShortString(const QFontMetrics& fm, const QString& text, int width) const;

signals:
    void beginLabelEdit(int item, int column);
    // accepted is false for a cancelled edit, which leaves the cell as it was.
    void endLabelEdit(int item, int column, const QString& text, bool accepted);

protected:
    void drawRow(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) override;
    void commitData(QWidget* editor) override;
    void closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) override;
    void focusInEvent(QFocusEvent* e) override;
    void focusOutEvent(QFocusEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;

private:
    friend class ListEditDelegate;
    int m_clientWidth = 0;
    bool m_editing = false;
    int m_editItem = -1;
    int m_editColumn = -1;
    bool m_committed = false;
    QString m_committedText;
    QPoint m_mouse{-1, -1};
    QPointer<CLVEdit> m_edit;
};
