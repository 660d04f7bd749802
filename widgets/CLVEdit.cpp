/*
 * Keeps a frameless line edit fitted to its text: each textChanged signal recomputes the geometry
 * from the pinned corner, which SetPos stores without moving the box.
 */
#include "widgets/CLVEdit.h"

CLVEdit::CLVEdit(QWidget* parent) : QLineEdit(parent)
{
    setFrame(false);
    setTextMargins(0, 0, 0, 0);
    connect(this, &QLineEdit::textChanged, this, &CLVEdit::applyPinnedGeometry);
}

CLVEdit::~CLVEdit() = default;

void CLVEdit::SetPos(QPoint pos) { m_pos = pos; }

QRect CLVEdit::pinnedGeometry() const
{
    const QFontMetrics fm = fontMetrics();
    return QRect(m_pos, QSize(fm.horizontalAdvance(text()) + fm.averageCharWidth(), fm.height()));
}

void CLVEdit::applyPinnedGeometry() { setGeometry(pinnedGeometry()); }
