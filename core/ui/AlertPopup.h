#pragma once
// One alert pop-up: a bold title, the text and a close button, 329 x 74, slightly
// transparent; the operator may drag it, and the tray remembers where it was left.
#include <QPoint>
#include <QWidget>

class QLabel;
class CXTTrayIconEx;

class AlertPopup : public QWidget {
    Q_OBJECT
public:
    AlertPopup(CXTTrayIconEx* owner, const QString& title, const QString& text);
    // The lower-right corner the pop-up stands on.
    QPoint corner() const;
    void setCorner(QPoint p);
    QString title() const;
    QString text() const;

protected:
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;

private:
    CXTTrayIconEx* m_owner;
    QLabel* m_title;
    QLabel* m_text;
    QPoint m_dragFrom;
    bool m_dragging = false;
};
