#pragma once
// A static control with its own text colour, background (solid or shaded), font, fitting to
// its text and a tooltip. Text statics (left, centred, right, simple, no-wrap) show their
// text; other statics (pictures, frames) only get background and tooltip.
#include "platform/gui/LogFont.h"

#include <QLabel>

#include <cstdint>
#include <optional>

class COXStatic : public QLabel {
    Q_OBJECT
public:
    // Static style: the type in the low byte plus flags.
    static constexpr uint32_t SS_LEFT = 0;
    static constexpr uint32_t SS_CENTER = 1;
    static constexpr uint32_t SS_RIGHT = 2;
    static constexpr uint32_t SS_ICON = 3;
    static constexpr uint32_t SS_BLACKFRAME = 7;
    static constexpr uint32_t SS_SIMPLE = 11;
    static constexpr uint32_t SS_LEFTNOWORDWRAP = 12;
    static constexpr uint32_t SS_TYPEMASK = 0x1F;
    static constexpr uint32_t SS_NOTIFY = 0x100;
    static constexpr uint32_t SS_CENTERIMAGE = 0x200;
    static constexpr uint32_t kNoColor = 0xFFFFFFFF;

    explicit COXStatic(QWidget* parent = nullptr);
    ~COXStatic() override;

    // Makes the control in code: text, style, geometry, parent and control id.
    bool Create(const QString& text, uint32_t style, const QRect& rect, QWidget* parent, int id);

    uint32_t GetStaticStyle() const { return m_style; }
    void SetStaticStyle(uint32_t style);
    bool isTextStatic() const;

    void SetTextColor(uint32_t color, bool redraw = false);
    uint32_t GetTextColor() const { return m_textColor; }
    void SetBkColor(uint32_t color, bool redraw = false);
    uint32_t GetBkColor() const { return m_bkColor; }
    void SetBkShading(int mode, bool redraw = false);
    int GetBkShading() const { return m_bkMode; }

    // nullptr leaves no own font (the widget's font is used).
    bool SetTextLogFont(const platform::LogFont* lf, bool redraw = false);
    bool SetTextFont(const QFont* font, bool redraw = false);
    bool GetTextLogFont(platform::LogFont& out) const;
    std::optional<QFont> GetTextFont() const { return m_font; }

    void SetFitToText(bool on);
    bool GetFitToText() const { return m_fitToText; }

    void SetToolTipText(const QString& text);
    QString GetToolTipText(bool ownOnly = false) const;
    void SetToolTip(bool on);
    bool GetToolTip() const { return m_toolTipOn; }

    // Replaces the text and refreshes tooltip and size (setText alone is noticed at the next paint).
    void SetWindowText(const QString& text);

    virtual bool RebuildFont();
    virtual void AdjustToolTip();
    virtual void UpdateToolTipText();
    // Chooses font and colour for the text.
    virtual void PrepareDC(QPainter& p);

    void FitToText();

protected:
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void moveEvent(QMoveEvent* e) override;
    void showEvent(QShowEvent* e) override;
    void textChanged();
    virtual QFont makeFont(const platform::LogFont& lf) const;

    bool m_initialised = false;
    bool m_createdByCreate = false;

private:
    uint32_t m_style = SS_LEFT;
    uint32_t m_bkColor;
    int m_bkMode = 0;
    uint32_t m_textColor;
    std::optional<QFont> m_font;
    bool m_toolTipOn = false;
    QString m_toolTipText;
    bool m_fitToText = false;
    QRect m_rememberedRect;
    bool m_ownToolTipText = false;
    QString m_lastText;
    bool m_fitting = false;
};
