/*
 * Draws a label with its own font, colours and background, and can shrink the control to its text.
 * Setters store a value and repaint on request, while a text change goes through textChanged,
 * which brings tooltip and size up to date. FitToText changes the geometry under the m_fitting
 * flag, so the resize and move handlers don't take its result for a size chosen by the user of the
 * control. That chosen rectangle is kept in m_rememberedRect and comes back when fitting is turned
 * off. Subclasses step in through makeFont, PrepareDC and the tooltip methods.
 */
#include "widgets/COXStatic.h"

#include "platform/gui/ColorRef.h"
#include "widgets/StaticShading.h"

#include <QApplication>
#include <QPainter>

COXStatic::COXStatic(QWidget* parent) : QLabel(parent)
{
    m_bkColor = platform::toColorRef(QApplication::palette().color(QPalette::Button));
    m_textColor = platform::toColorRef(QApplication::palette().color(QPalette::WindowText));
}

COXStatic::~COXStatic() = default;

bool COXStatic::Create(const QString& text, uint32_t style, const QRect& rect, QWidget* parent, int id)
{
    // Keeps showEvent from repeating the setup that AdjustToolTip does below.
    m_createdByCreate = true;
    setParent(parent);
    setObjectName(QString::number(id));
    m_style = style;
    setText(text);
    m_lastText = text;
    setGeometry(rect);
    // Comes after setText and setGeometry, because it records the rectangle and builds the tooltip
    // from the text.
    AdjustToolTip();
    return true;
}

void COXStatic::SetStaticStyle(uint32_t style)
{
    m_style = style;
    update();
}

bool COXStatic::isTextStatic() const
{
    // The mask strips the flags: style 0x201 is SS_CENTER with SS_CENTERIMAGE and leaves 1. A
    // pixmap or movie makes even a text style count as a picture.
    switch (m_style & SS_TYPEMASK) {
    case SS_LEFT:
    case SS_CENTER:
    case SS_RIGHT:
    case SS_SIMPLE:
    case SS_LEFTNOWORDWRAP: return pixmap().isNull() && !movie();
    default: return false;
    }
}

void COXStatic::SetTextColor(uint32_t color, bool redraw)
{
    m_textColor = color;
    if (redraw)
        update();
}

void COXStatic::SetBkColor(uint32_t color, bool redraw)
{
    m_bkColor = color;
    if (redraw)
        update();
}

void COXStatic::SetBkShading(int mode, bool redraw)
{
    m_bkMode = mode;
    if (redraw)
        update();
}

QFont COXStatic::makeFont(const platform::LogFont& lf) const { return platform::toQFont(lf); }

bool COXStatic::SetTextLogFont(const platform::LogFont* lf, bool redraw)
{
    // The old font is gone even if the height is refused below; the widget's font is then used.
    m_font.reset();
    if (lf) {
        if (lf->height < -100000 || lf->height > 100000)
            return false;  // no font can be made of that
        m_font = makeFont(*lf);
    }
    if (m_fitToText)
        FitToText();
    else if (redraw)
        update();
    return true;
}

bool COXStatic::SetTextFont(const QFont* font, bool redraw)
{
    if (!font)
        return SetTextLogFont(nullptr, redraw);
    // The detour through LogFont sends the font through makeFont, so a subclass can alter it.
    const platform::LogFont lf = platform::toLogFont(*font);
    return SetTextLogFont(&lf, redraw);
}

bool COXStatic::GetTextLogFont(platform::LogFont& out) const
{
    if (!m_font)
        return false;
    out = platform::toLogFont(*m_font);
    return true;
}

void COXStatic::SetFitToText(bool on)
{
    m_fitToText = on;
    // Also needed when switching off: FitToText then restores the remembered rectangle.
    FitToText();
}

void COXStatic::SetToolTipText(const QString& text)
{
    m_toolTipText = text;
    // An empty text does not clear this flag, so once an own text was set, setting an empty one
    // gives a blank tooltip and not the control's text.
    if (!text.isEmpty())
        m_ownToolTipText = true;
    UpdateToolTipText();
}

QString COXStatic::GetToolTipText(bool ownOnly) const
{
    if (ownOnly && !m_ownToolTipText)
        return {};
    return m_toolTipText;
}

void COXStatic::SetToolTip(bool on)
{
    m_toolTipOn = on;
    if (on)
        UpdateToolTipText();
    else
        setToolTip(QString());
}

void COXStatic::SetWindowText(const QString& text)
{
    setText(text);
    textChanged();
}

void COXStatic::textChanged()
{
    // Updated before anything else, so the next paint does not see the same change again.
    m_lastText = text();
    UpdateToolTipText();
    if (m_fitToText)
        FitToText();
    update();
}

bool COXStatic::RebuildFont()
{
    if (!isTextStatic())
        return false;
    const platform::LogFont lf = platform::toLogFont(font());
    m_font = makeFont(lf);
    if (m_fitToText)
        FitToText();
    return true;
}

void COXStatic::AdjustToolTip()
{
    m_rememberedRect = geometry();
    UpdateToolTipText();
    // The font is built once. For a picture RebuildFont returns false, so the flag stays clear and
    // a later call tries again.
    if (!m_initialised && RebuildFont())
        m_initialised = true;
}

void COXStatic::UpdateToolTipText()
{
    if (!m_toolTipOn)
        return;
    if (!m_ownToolTipText)
        m_toolTipText = isTextStatic() ? text() : QString();
    setToolTip(m_toolTipText);
}

void COXStatic::FitToText()
{
    if (!isTextStatic() || !parentWidget())
        return;
    // A visible widget gets its resize and move events inside setGeometry; without the flag
    // resizeEvent would call back into this method.
    m_fitting = true;
    QRect r = m_rememberedRect.isValid() ? m_rememberedRect : geometry();
    if (m_fitToText) {
        const QFontMetrics fm(m_font ? *m_font : font());
        QSize ext = fm.size(Qt::TextSingleLine | Qt::TextShowMnemonic, text());
        const QSize room = parentWidget()->contentsRect().size();
        // The text may not outgrow the parent's contents area.
        ext = ext.boundedTo(room);
        const QRect old = geometry();
        QRect n = old;
        // setTop and setLeft move one edge and leave the opposite one, so the final height and
        // width must be set after them.
        if (m_style & SS_CENTERIMAGE)
            n.setTop(old.center().y() - ext.height() / 2);
        n.setHeight(ext.height());
        switch (m_style & SS_TYPEMASK) {
        case SS_CENTER: n.setLeft(old.center().x() - ext.width() / 2); break;
        // Keeps the right edge: a control at x 10, 100 wide, has right() 109, so a 40 wide text
        // starts at 70 and still ends at 109.
        case SS_RIGHT: n.setLeft(old.right() + 1 - ext.width()); break;
        default: break;
        }
        n.setWidth(ext.width());
        r = n;
    }
    setGeometry(r);
    m_fitting = false;
}

void COXStatic::resizeEvent(QResizeEvent* e)
{
    QLabel::resizeEvent(e);
    if (!m_fitting) {
        // With fitting on, a size set from outside is replaced by the text's size and is not
        // remembered.
        if (m_fitToText)
            FitToText();
        else
            m_rememberedRect = geometry();
    }
    // The bands are computed from the width, so the whole background has to be drawn again.
    if (m_bkMode != 0)
        update();
}

void COXStatic::moveEvent(QMoveEvent* e)
{
    QLabel::moveEvent(e);
    if (!m_fitting && !m_fitToText)
        m_rememberedRect = geometry();
}

void COXStatic::showEvent(QShowEvent* e)
{
    // A control not made by Create is set up at its first show.
    if (!m_initialised && !m_createdByCreate)
        AdjustToolTip();
    QLabel::showEvent(e);
}

void COXStatic::PrepareDC(QPainter& p)
{
    if (!isTextStatic())
        return;
    p.setFont(m_font ? *m_font : font());
    p.setPen(platform::fromColorRef(m_textColor));
}

void COXStatic::paintEvent(QPaintEvent* e)
{
    // QLabel::setText is not virtual, so a direct call is found only by this comparison.
    if (text() != m_lastText) {
        textChanged();  // setText() was called directly
        if (m_fitToText)
            return;  // the new size brings a new paint
    }
    QPainter p(this);
    const QRect r = rect();
    if (m_bkColor != kNoColor) {
        if (m_bkMode == 0) {
            p.fillRect(r, platform::fromColorRef(m_bkColor));
        } else {
            for (const auto& b : widgets::shadeBands(r.width(), m_bkColor, m_bkMode))
                p.fillRect(QRect(b.x, 0, b.width, r.height()), platform::fromColorRef(b.color));
        }
    }
    if (!isTextStatic()) {
        // QLabel opens its own painter on this widget, and only one may be active at a time.
        p.end();
        QLabel::paintEvent(e);
        return;
    }
    PrepareDC(p);
    int flags = Qt::TextShowMnemonic;
    switch (m_style & SS_TYPEMASK) {
    case SS_CENTER: flags |= Qt::AlignHCenter | Qt::TextWordWrap; break;
    case SS_RIGHT: flags |= Qt::AlignRight | Qt::TextWordWrap; break;
    case SS_LEFT: flags |= Qt::AlignLeft | Qt::TextWordWrap; break;
    // Simple and no-wrap statics stay on one line.
    default: flags |= Qt::AlignLeft | Qt::TextSingleLine; break;
    }
    flags |= (m_style & SS_CENTERIMAGE) ? Qt::AlignVCenter : Qt::AlignTop;
    p.drawText(r, flags, text());
}
