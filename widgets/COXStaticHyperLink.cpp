/*
 * Turns the text label into a link that runs its action when clicked and then takes the visited
 * colour. It changes the base class through its virtual hooks: makeFont underlines, PrepareDC
 * picks the colour, AdjustToolTip loads the cursor and UpdateToolTipText shows the target. The
 * target is the action's file or, if that is empty and m_useWindowText is set, the label's text.
 */
#include "widgets/COXStaticHyperLink.h"

#include "platform/gui/ColorRef.h"
#include "platform/gui/GuiResources.h"

#include <QMouseEvent>
#include <QPainter>

COXStaticHyperLink::COXStaticHyperLink(QWidget* parent) : COXStatic(parent)
{
    SetToolTip(true);
    SetFitToText(true);
}

COXStaticHyperLink::~COXStaticHyperLink() = default;

void COXStaticHyperLink::SetAction(int kind, const QString& file, const QString& parameters, const QString& directory,
                                   int showCommand, uint32_t userMessage, QObject* target)
{
    m_action.Set(kind, file, parameters, directory, showCommand, userMessage, target);
    UpdateToolTipText();
}

void COXStaticHyperLink::SetAction(const COXHyperLinkAction& action)
{
    m_action = action;
    UpdateToolTipText();
}

void COXStaticHyperLink::SetUnvisitedColor(uint32_t color, bool redraw)
{
    m_unvisited = color;
    if (redraw)
        update();
}

void COXStaticHyperLink::SetVisitedColor(uint32_t color, bool redraw)
{
    m_visitedColor = color;
    if (redraw)
        update();
}

void COXStaticHyperLink::SetVisited(bool visited, bool redraw)
{
    m_visited = visited;
    if (redraw)
        update();
}

void COXStaticHyperLink::SetUseWindowText(bool on)
{
    m_useWindowText = on;
    UpdateToolTipText();
}

QFont COXStaticHyperLink::makeFont(const platform::LogFont& lf) const
{
    // Both SetTextLogFont and RebuildFont create their font here, so a font set later is
    // underlined too.
    platform::LogFont u = lf;
    u.underline = 1;
    return platform::toQFont(u);
}

bool COXStaticHyperLink::RebuildFont() { return COXStatic::RebuildFont(); }

bool COXStaticHyperLink::LoadLinkCursor()
{
    const auto c = platform::loadCursor(kLinkCursor);
    m_hasCursor = c.has_value();
    if (c)
        setCursor(*c);
    else
        unsetCursor();
    return m_hasCursor;
}

void COXStaticHyperLink::AdjustToolTip()
{
    // The base class calls this hook from Create or at the first show, which is when the cursor
    // gets loaded.
    LoadLinkCursor();
    COXStatic::AdjustToolTip();
}

void COXStaticHyperLink::UpdateToolTipText()
{
    if (!GetToolTip())
        return;
    // Replaces the base rule, so a text given to SetToolTipText is not shown.
    QString tip = m_action.file();
    if (tip.isEmpty() && m_useWindowText)
        tip = text();
    setToolTip(tip);
}

void COXStaticHyperLink::PrepareDC(QPainter& p)
{
    // Must run first, since it sets the pen to the plain text colour, which the link colour then
    // replaces.
    COXStatic::PrepareDC(p);
    if (isTextStatic())
        p.setPen(platform::fromColorRef(m_visited ? m_visitedColor : m_unvisited));
}

bool COXStaticHyperLink::FollowLink()
{
    const bool fromText = m_action.file().isEmpty() && m_useWindowText;
    // The text is lent to the action only for this call. Clearing it afterwards, on failure too,
    // lets the next click use the text of that moment.
    if (fromText)
        m_action.setFile(text());
    const bool ok = m_action.ExecuteIt(m_showError);
    if (ok) {
        m_visited = true;
        update();
    }
    if (fromText)
        m_action.setFile(QString());
    return ok;
}

// Accepting the press makes Qt send the matching release here and not to the parent.
void COXStaticHyperLink::mousePressEvent(QMouseEvent* e) { e->accept(); }

void COXStaticHyperLink::mouseReleaseEvent(QMouseEvent* e)
{
    // Releasing outside the label cancels the click.
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint())) {
        e->accept();
        FollowLink();
        return;
    }
    COXStatic::mouseReleaseEvent(e);
}
