/*
 * Shows a frameless alert that stays on top, takes no focus when it appears and can be dragged by
 * its surface. A left press stores the pointer's offset inside the window, moves apply that
 * offset, and the release hands the lower-right corner to the owner, if there is one. The window
 * deletes itself on close, so it must be created with new, and a pointer to it must not be used
 * afterwards.
 */
#include "core/ui/AlertPopup.h"

#include "core/ui/CXTTrayIconEx.h"

#include <QLabel>
#include <QMouseEvent>
#include <QStyle>
#include <QToolButton>

AlertPopup::AlertPopup(CXTTrayIconEx* owner, const QString& title, const QString& text)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint), m_owner(owner)
{
    setAttribute(Qt::WA_DeleteOnClose);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFixedSize(329, 74);
    setWindowOpacity(200.0 / 255.0);
    setAutoFillBackground(true);
    m_title = new QLabel(title, this);
    QFont bold = m_title->font();
    bold.setBold(true);
    m_title->setFont(bold);
    // QRect counts both corner points as inside, so (46, 16) to (270, 41) is 225 x 26 pixels.
    m_title->setGeometry(QRect(QPoint(46, 16), QPoint(270, 41)));
    m_title->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_text = new QLabel(text, this);
    m_text->setWordWrap(true);
    m_text->setStyleSheet(QStringLiteral("color: rgb(0, 61, 178);"));
    m_text->setGeometry(QRect(QPoint(46, 29), QPoint(270, 54)));
    m_text->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    auto* close = new QToolButton(this);
    close->setObjectName(QStringLiteral("-1"));
    close->setIcon(style()->standardIcon(QStyle::SP_TitleBarCloseButton));
    close->setIconSize(QSize(16, 16));
    close->setAutoRaise(true);
    close->setGeometry(QRect(QPoint(308, 14), QPoint(324, 30)));
    connect(close, &QToolButton::clicked, this, &QWidget::close);
}

QPoint AlertPopup::corner() const { return QPoint(x() + width(), y() + height()); }
// Inverse of corner(): at the fixed size of 329 x 74, the corner (1000, 700) moves the window to
// (671, 626).
void AlertPopup::setCorner(QPoint p) { move(p.x() - width(), p.y() - height()); }
QString AlertPopup::title() const { return m_title->text(); }
QString AlertPopup::text() const { return m_text->text(); }

void AlertPopup::mousePressEvent(QMouseEvent* e)
{
    if (e->button() == Qt::LeftButton) {
        m_dragging = true;
        m_dragFrom = e->globalPosition().toPoint() - pos();
    }
}

void AlertPopup::mouseMoveEvent(QMouseEvent* e)
{
    if (m_dragging)
        move(e->globalPosition().toPoint() - m_dragFrom);
}

// A left click without a move also reports the corner.
void AlertPopup::mouseReleaseEvent(QMouseEvent*)
{
    if (m_dragging && m_owner)
        m_owner->rememberPosition(corner());
    m_dragging = false;
}
