#pragma once
// The grid list's cell editor: laid over the cell at a pinned place and height, optionally
// as wide as its text plus an extra width, never past the list's right edge; it remembers the
// key that ended the edit (Tab, Insert, Up, Down) so the list can move to the next cell.
#include <QLineEdit>

class COXGridEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit COXGridEdit(QWidget* parent = nullptr);
    ~COXGridEdit() override;

    void Reset();
    // The text shown once the box has its size.
    void SetText(const QString& text);
    void SetPos(QPoint pos);
    void SetHeight(int height);
    void SetExtraWidth(int width);
    void SetRightLimit(int right);
    // True when a key ended the edit, with that key (Qt::Key_Tab, Key_Insert, Key_Up,
    // Key_Down) and whether Shift and Ctrl were held.
    bool GetExitKey(int* key, bool* shift, bool* ctrl) const;
    void SetExitKey(int key, bool shift, bool ctrl);

    // The geometry the box takes when asked for requested.
    QRect placement(const QRect& requested) const;

protected:
    void resizeEvent(QResizeEvent* e) override;

private:
    QString m_text;
    bool m_textPending = false;
    QPoint m_pos;
    bool m_posSet = false;
    int m_height = 0;
    bool m_heightSet = false;
    int m_extraWidth = 0;
    bool m_extraWidthSet = false;
    int m_exitKey = 0;
    bool m_shift = false;
    bool m_ctrl = false;
    int m_rightLimit = -1;
};
