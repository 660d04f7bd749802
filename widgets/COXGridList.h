#pragma once
// A report list for tabular data: dotted grid lines, a check box per row (two- or
// three-state), an item image in a chosen column, sorting by a click on a column header
// (case-insensitive, a triangle in the header), per-column editability with in-place cell
// editing moved from cell to cell by Tab, Shift+Tab, Insert, Up and Down, and its own font.
//
// The parent is told about item changes through signals; the ones that may be answered
// (itemChanging, contextMenuNotify) carry an out flag and must be connected directly.
#include "widgets/COXGridEdit.h"
#include "widgets/COXGridHeader.h"
#include "widgets/ReportListView.h"

#include <QPixmap>
#include <QPointer>

#include <cstdint>
#include <vector>

#include <QMenu>

// What the parent is told about an item: its index, the column, what changed and the item data.
struct GridListNotify {
    int item = -1;
    int subItem = 0;
    uint32_t changed = 0;
    quintptr data = 0;
};
Q_DECLARE_METATYPE(GridListNotify)

class COXGridList : public ReportListView {
    Q_OBJECT
public:
    // What changed, in GridListNotify::changed.
    static constexpr uint32_t kChangedText = 0x1;
    static constexpr uint32_t kChangedData = 0x4;
    static constexpr uint32_t kChangedState = 0x8;
    // Item-data modes.
    enum ItemDataMode { PlainData = 1, Wrapping = 2, WrappedData = 3, Unwrapping = 4 };
    // Check styles; any other value is three-state, toggled by the user.
    enum CheckStyle { CheckByProgram = 2, CheckByUser = 3, ThreeStateByProgram = 5, ThreeStateByUser = 4 };
    static constexpr int kExtraEditWidth = 15;

    explicit COXGridList(QWidget* parent = nullptr);
    ~COXGridList() override;

    virtual void Initialize();
    virtual bool SortColumn(int column);
    virtual int GetColumnCount() const;
    virtual void FitColumnsToWidth();
    virtual void SetGridLines(bool on, const QColor& colour = QColor(128, 128, 128), bool redraw = true);
    virtual void GetGridLines(bool& on, QColor& colour) const;
    virtual void SetGridLineDirections(bool horizontal, bool vertical);
    // No font takes the list's default font back.
    virtual bool SetTextFont(const QFont* font = nullptr, bool redraw = true);
    virtual void SetShowSelAlways(bool on);
    virtual void SetMultipleSelection(bool on);
    // column -1 sets every column; another column outside the columns throws std::invalid_argument.
    virtual void SetEditable(bool editable = true, int column = -1);
    virtual void SetCheckable(bool on = true);
    virtual bool GetCheckable() const;
    virtual bool ToggleCheck(int item);
    // item -1 for every item; state -1 (no box) to 2 (indeterminate).
    virtual bool SetItemCheck(int item, int state);
    virtual void SetEditOnKey(bool on = true);
    virtual bool IsLastItemVisible() const;
    virtual void OnLastItemVisible();
    virtual COXGridEdit* GetGridEdit() const;
    virtual bool CreateCheckImages();
    virtual int GetItemDataMode() const;
    virtual void SetItemDataMode(int mode);

    // Columns (editable flags follow their columns).
    int InsertColumn(int column, const QString& heading, int format = ReportListModel::FormatLeft,
                     int width = 100) override;
    bool DeleteColumn(int column) override;
    bool SetColumn(int column, const QString& heading, int format);
    bool SetImageColumn(int column, bool redraw = true);
    int GetImageColumn() const { return m_imageColumn; }
    bool GetEditable(int column) const;
    void SetResizableColumns(bool on);
    bool GetResizableColumns() const;
    COXGridHeader* GetGridHeader() const { return m_header; }

    // Items.
    using ReportListView::InsertItem;
    int InsertItem(int item, const QStringList& texts, quintptr data = 0) override;
    bool DeleteItem(int item) override;
    bool DeleteAllItems() override;
    quintptr GetItemData(int item) const;
    bool SetItemData(int item, quintptr data);
    // Finds the first item after start whose data is data; -1 when none.
    int FindItemData(quintptr data, int start = -1) const;
    bool SetItemImage(int item, int image);
    void SetSmallImages(const std::vector<QPixmap>& images);

    // Selection and focus; item -1 selects or deselects every item.
    int GetFirstSelectedItem() const;
    int GetSelectedCount() const;
    bool IsSelectedItem(int item) const;
    bool SelectItem(int item, bool select = true);
    int GetFocusedItem() const;
    bool SetFocusedItem(int item);

    // Checks.
    void SetCheckStyle(int style) { m_checkStyle = style; }
    int GetCheckStyle() const { return m_checkStyle; }
    int GetItemCheck(int item) const;

    // Sorting.
    void SetSortable(bool on = true);
    bool GetSortable() const { return m_sortable; }
    int GetSortedColumn() const { return m_sortedColumn; }
    bool GetSortAscending() const { return m_sortAscending; }

    void SetContextMenu(QMenu* menu) { m_contextMenu = menu; }

    // Cell editing. column -1 edits the first editable column. Returns the editor, or none.
    COXGridEdit* EditLabel(int item, int column = -1);
    void PostEditLabel(int item, int column = -1);
    // Sets a cell's text; for a column above 0 the parent may refuse (itemChanging).
    bool SetItemTextNotify(int item, int column, const QString& text);
    bool HitTestCell(QPoint point, int& item, int& column, QRect& rect) const;
    QRect GetCellRect(int item, int column, bool withImages = false) const;
    bool EnsureCellVisible(int item, int column, bool partialOk = false);
    int editedColumn() const { return m_editedColumn; }
    bool isEditing() const { return m_editing; }
    // The width of the check box area at the start of the image column.
    int checkBoxWidth() const;

signals:
    void itemChanging(const GridListNotify& notify, bool* refuse);
    void itemChanged(const GridListNotify& notify);
    void itemInserted(const GridListNotify& notify);
    void itemDeleted(const GridListNotify& notify);
    void allItemsDeleted();
    void keyDown(int key);
    // Before the context menu shows; setting *handled keeps it from showing.
    void contextMenuNotify(QMenu* menu, QPoint globalPos, bool* handled);
    // Every accepted cell edit, column 0 included.
    void endLabelEdit(int item, int column, const QString& text);

protected:
    virtual void DrawGridLines(QPainter* painter, const QRect& row);
    virtual QRect DrawRow(QPainter* painter, int item, int top, int height, bool highlighted, const QColor& back,
                          const QColor& fore);
    virtual void DrawCellText(QPainter* painter, const QString& text, const QRect& cell, int format,
                              const QColor& back);

    void drawRow(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) override;
    void commitData(QWidget* editor) override;
    void closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) override;
    void selectionChanged(const QItemSelection& selected, const QItemSelection& deselected) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void keyReleaseEvent(QKeyEvent* e) override;
    void contextMenuEvent(QContextMenuEvent* e) override;
    void scrollContentsBy(int dx, int dy) override;
    void focusInEvent(QFocusEvent* e) override;
    void focusOutEvent(QFocusEvent* e) override;
    void timerEvent(QTimerEvent* e) override;

private:
    friend class GridEditDelegate;
    void onColumnClick(int column);
    bool notifyAllowed() const { return m_itemDataMode == PlainData || m_itemDataMode == WrappedData; }
    GridListNotify notice(int item, int subItem, uint32_t changed) const;
    void checkColumn(int column) const;
    std::vector<int> editableColumns() const;
    void checkLastItemVisible();
    bool inCheckBox(QPoint p, int* item) const;
    void setCheckState(int item, int state);

    bool m_lastItemVisible = false;
    bool m_initialised = false;
    bool m_sortable = false;
    bool m_checkable = false;
    int m_checkStyle = CheckByUser;
    bool m_editOnKey = false;
    bool m_selectionVisible = false;
    bool m_showSelAlways = false;
    int m_itemDataMode = PlainData;
    int m_imageColumn = 0;
    QColor m_gridColour;
    bool m_gridLines = false;
    bool m_horizontalLines = true;
    bool m_verticalLines = true;
    mutable QRect m_focusRect;
    QColor m_textColour, m_textBack, m_listBack;
    std::vector<QPixmap> m_checkImages;
    std::vector<QPixmap> m_smallImages;
    QPointer<COXGridEdit> m_edit;
    QPoint m_lastClick;
    int m_editedColumn = 0;
    std::vector<uint16_t> m_editable;
    COXGridHeader* m_header;
    bool m_sortAscending = false;
    int m_sortedColumn = -1;
    QPointer<QMenu> m_contextMenu;

    // The edit in progress, and what the begin step set up for the editor.
    bool m_editing = false;
    int m_editItem = -1;
    bool m_committed = false;
    QString m_committedText;
    QPoint m_editPos;
    int m_editHeight = 0;
    bool m_editExtraWidth = false;
    // A click on a cell of the focused, selected row edits it once no double click follows.
    int m_clickEditTimer = 0;
    QPoint m_clickEditPoint;
    int m_pressRow = -1;
    bool m_pressOnSelected = false;
};
