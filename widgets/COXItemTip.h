#pragma once
// Shows the whole text of a list cell that does not fit (or is partly hidden) in a small
// pop-up laid exactly over the cell. Serves report-style lists (tree and table views with
// columns); plain lists and other windows are left alone.
#include "widgets/COXHookWnd.h"

#include <QFont>
#include <QRect>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class COXItemTip;

// What the tip shows, filled by the item tip and open to the owner's changes.
struct ItemTipRecord {
    enum Result { Show = 1, NotReportList = 2, NoCell = 3, OnIcon = 4, NothingToShow = 5 };
    static constexpr int kTextCapacity = 300;  // with the terminator: 299 characters of text

    QPoint point;  // in the list's (viewport's) coordinates
    int item = -1;
    int subItem = -1;
    QRect rect;  // in screen coordinates once found
    QString text;
    int offset = 6;
    std::optional<QFont> font;
    uint32_t textColor = 0xFFFFFFFF;
    uint32_t backColor = 0xFFFFFFFF;
    int alignment = 0;  // 0 left, 1 centre, 2 right
    int result = Show;
};

class COXItemTipWnd : public QWidget {
    Q_OBJECT
public:
    COXItemTipWnd();
    ~COXItemTipWnd() override;
    void setOwner(QWidget* owner) { m_owner = owner; }
    // Shows text over rect (screen coordinates), enlarged to the text and kept on screen.
    virtual void Display(QRect rect, const QString& text, int offset, int alignment, const QFont& font,
                         uint32_t textColor, uint32_t backColor);
    virtual void Hide();
    QString shownText() const { return m_text; }

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    QPointer<QWidget> m_owner;
    QString m_text;
    int m_offset = 0;
    int m_alignment = 0;
    QFont m_font;
    QColor m_textColor, m_backColor;
    class QTimer* m_timer;
};

class COXItemTip : public COXHookWnd {
    Q_OBJECT
public:
    using FillCallback = std::function<void(COXItemTip*, ItemTipRecord&)>;

    COXItemTip();
    ~COXItemTip() override;

    bool Attach(QWidget* window, FillCallback fill = {});
    void Detach();
    void ResetDefaults();

    void SetFont(const std::optional<QFont>& f) { m_font = f; }
    void SetTextColor(uint32_t c) { m_textColor = c; }
    void SetBackColor(uint32_t c) { m_backColor = c; }
    void SetOffset(int o) { m_offset = o; }
    int GetOffset() const { return m_offset; }

    // Finds the cell under record.point and decides whether a tip is needed.
    virtual void DisplayItemTip(ItemTipRecord& record);
    bool WindowProc(QObject* target, QEvent* e) override;

    COXItemTipWnd* tipWindow() const { return m_tip; }

private:
    ItemTipRecord makeRecord(QPoint p) const;
    QWidget* m_list = nullptr;
    COXItemTipWnd* m_tip = nullptr;
    FillCallback m_fill;
    std::optional<QFont> m_font;
    uint32_t m_textColor = 0xFFFFFFFF;
    uint32_t m_backColor = 0xFFFFFFFF;
    int m_offset = 6;
};
