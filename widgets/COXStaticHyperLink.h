/*
 * Declares a static control that carries one COXHyperLinkAction together with the state of a link:
 * an unvisited colour, a visited colour and a flag that says whether it was followed. Font,
 * tooltip and painting hooks of COXStatic are overridden, and LoadLinkCursor and FollowLink are
 * virtual, so a subclass can replace either.
 */
#pragma once
// An underlined link text that runs its action when clicked and turns to its visited colour
// once the action succeeded.
#include "widgets/COXHyperLinkAction.h"
#include "widgets/COXStatic.h"

#include <QCursor>

class COXStaticHyperLink : public COXStatic {
    Q_OBJECT
public:
    static constexpr uint32_t kLinkCursor = 23460;

    explicit COXStaticHyperLink(QWidget* parent = nullptr);
    ~COXStaticHyperLink() override;

    // Only the kind is required; the remaining arguments default to empty strings, a normal show
    // command, message 0 and no target.
    void SetAction(int kind, const QString& file = {}, const QString& parameters = {}, const QString& directory = {},
                   int showCommand = COXHyperLinkAction::kShowNormal, uint32_t userMessage = 0,
                   QObject* target = nullptr);
    void SetAction(const COXHyperLinkAction& action);
    const COXHyperLinkAction& GetAction() const { return m_action; }
    // Gives write access to the stored action itself, so changes made through it bypass both
    // SetAction overloads.
    COXHyperLinkAction& action() { return m_action; }

    void SetUnvisitedColor(uint32_t color, bool redraw = false);
    uint32_t GetUnvisitedColor() const { return m_unvisited; }
    void SetVisitedColor(uint32_t color, bool redraw = false);
    uint32_t GetVisitedColor() const { return m_visitedColor; }
    void SetVisited(bool visited, bool redraw = false);
    bool GetVisited() const { return m_visited; }
    void SetUseWindowText(bool on);
    bool GetUseWindowText() const { return m_useWindowText; }
    // Only stores the flag; nothing is redrawn.
    void SetShowError(bool on) { m_showError = on; }
    bool GetShowError() const { return m_showError; }

    bool RebuildFont() override;
    void AdjustToolTip() override;
    void UpdateToolTipText() override;
    void PrepareDC(QPainter& p) override;
    virtual bool LoadLinkCursor();
    virtual bool FollowLink();

protected:
    QFont makeFont(const platform::LogFont& lf) const override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;

private:
    uint32_t m_unvisited = 0xFF0000;
    // Red and blue are equal here, so this purple reads the same in either channel order.
    uint32_t m_visitedColor = 0x800080;
    bool m_visited = false;
    COXHyperLinkAction m_action;
    bool m_hasCursor = false;
    bool m_useWindowText = true;
    bool m_showError = true;
};
