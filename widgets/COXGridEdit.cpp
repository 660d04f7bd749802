/*
 * A line edit that works out its geometry from pinned values instead of taking what it is offered.
 * The setters record values, placement applies them to a requested rectangle, and Reset clears
 * them for another edit. With an extra width set, a text change measures the box anew.
 */
#include "widgets/COXGridEdit.h"

COXGridEdit::COXGridEdit(QWidget* parent) : QLineEdit(parent)
{
    setFrame(false);
    connect(this, &QLineEdit::textChanged, this, [this] {
        if (m_extraWidthSet)
            setGeometry(placement(geometry()));
    });
}

COXGridEdit::~COXGridEdit() = default;

void COXGridEdit::Reset()
{
    m_text.clear();
    m_textPending = false;
    m_posSet = m_heightSet = m_extraWidthSet = false;
    m_pos = {};
    m_height = m_extraWidth = 0;
    m_exitKey = 0;
    m_shift = m_ctrl = false;
    m_rightLimit = -1;
}

void COXGridEdit::SetText(const QString& text)
{
    m_text = text;
    m_textPending = true;
}

void COXGridEdit::SetPos(QPoint pos)
{
    m_pos = pos;
    m_posSet = true;
}

void COXGridEdit::SetHeight(int height)
{
    m_height = height;
    m_heightSet = true;
}

void COXGridEdit::SetExtraWidth(int width)
{
    m_extraWidth = width;
    m_extraWidthSet = true;
}

void COXGridEdit::SetRightLimit(int right)
{
    // The first limit from 0 up given after Reset stays; later calls have no effect until the next
    // Reset.
    if (m_rightLimit < 0)
        m_rightLimit = right;
}

bool COXGridEdit::GetExitKey(int* key, bool* shift, bool* ctrl) const
{
    if (key)
        *key = m_exitKey;
    if (shift)
        *shift = m_shift;
    if (ctrl)
        *ctrl = m_ctrl;
    return m_exitKey != 0;
}

void COXGridEdit::SetExitKey(int key, bool shift, bool ctrl)
{
    m_exitKey = key;
    m_shift = shift;
    m_ctrl = ctrl;
}

QRect COXGridEdit::placement(const QRect& requested) const
{
    QRect r = requested;
    if (m_posSet)
        r.moveTopLeft(m_pos);
    if (m_heightSet)
        r.setHeight(m_height);
    if (m_extraWidthSet)
        r.setWidth(fontMetrics().horizontalAdvance(text()) + m_extraWidth);
    // Comes last because it depends on the final left edge: left 250 and width 110 with a limit of
    // 300 leave a width of 50.
    if (m_rightLimit >= 0 && r.left() + r.width() > m_rightLimit)
        r.setWidth(std::max(0, m_rightLimit - r.left()));
    return r;
}

void COXGridEdit::resizeEvent(QResizeEvent* e)
{
    QLineEdit::resizeEvent(e);
    if (m_textPending) {
        // Cleared before setText, which can resize the box and bring control back here.
        m_textPending = false;
        setText(m_text);
    }
}
