#pragma once
// The push button of the client's dialogs: an image (icon, bitmap or animation) with its
// caption, a tooltip kept after "\n" in the button text, track and hyperlink looks, a
// pseudo-disabled mode, two- and three-state toggling and a drop-down part. It stays a
// QPushButton, so default-button, mnemonic and focus handling are Qt's own.
#include "widgets/ButtonLayout.h"

#include <QPushButton>

#include <cstdint>
#include <memory>

class QPainter;

class COXBitmapButton : public QPushButton {
    Q_OBJECT
public:
    // Extended style bits.
    static constexpr uint32_t kStyleDropDown = 0x1;
    static constexpr uint32_t kStyleToggle = 0x2;
    static constexpr uint32_t kStyleAltArrow = 0x10000;    // right-pointing glyph
    static constexpr uint32_t kStyleNoArrow = 0x20000;     // drop-down without arrow
    static constexpr uint32_t kStyleThreeState = 0x40000;  // toggle with an indeterminate state
    // Toggle state bits.
    static constexpr uint32_t kStateChecked = 0x1;
    static constexpr uint32_t kStateIndeterminate = 0x2;
    static constexpr uint32_t kNoColor = 0xFFFFFFFF;
    static constexpr uint32_t kLinkCursor = 23460;
    static constexpr uint32_t kLinkDisabledCursor = 23461;

    explicit COXBitmapButton(QWidget* parent = nullptr);
    COXBitmapButton(const QString& windowText, QWidget* parent = nullptr);
    ~COXBitmapButton() override;

    // Images. cx/cy 0 take the system icon size. A missing resource returns false and leaves
    // the button without images; transparent is a 0x00BBGGRR colour or kNoColor.
    bool LoadIcon(uint32_t id, bool resize = false, int cx = 0, int cy = 0);
    bool LoadBitmap(uint32_t id, bool resize = false, uint32_t transparent = kNoColor);
    bool LoadImage(const QImage& image, bool resize = false, uint32_t transparent = kNoColor);
    bool SetInactiveIcon(uint32_t id, int cx = 0, int cy = 0);
    bool SetDisabledIcon(uint32_t id, int cx = 0, int cy = 0);
    bool SetInactiveBitmap(uint32_t id);
    bool SetDisabledBitmap(uint32_t id);
    // An animation in place of the image (plays once each time the mouse comes over).
    bool LoadAvi(uint32_t id, const QString& name = {}, bool resize = false);
    void RemoveImage(bool resize = false);
    QSize GetImageSize() const;
    int imageCount() const;
    QPixmap image(int index) const;  // 0 normal, 1 inactive, 2 disabled

    // The button text is "caption\ntooltip"; these read and replace one part.
    QString GetText() const;
    void SetText(const QString& caption);
    QString GetToolTipText() const;
    void SetToolTipText(const QString& tip);
    bool SetToolTip(bool on);
    bool GetToolTip() const;

    QFont GetTextFont() const;
    void SetTextFont(const QFont& font);
    uint32_t GetTextColor() const;
    void SetTextColor(uint32_t color);

    // BS_ alignment fields and BS_MULTILINE.
    uint32_t GetButtonStyle() const;
    void SetButtonStyle(uint32_t style);
    uint32_t GetHorizontalAlignment() const;
    void SetHorizontalAlignment(uint32_t align);
    uint32_t GetVerticalAlignment() const;
    void SetVerticalAlignment(uint32_t align);

    bool SetTrackLook(bool on);
    bool GetTrackLook() const;
    void SetHyperLook(bool on);
    bool GetHyperLook() const;
    void SetPseudoDisableMode(bool on);
    bool GetPseudoDisableMode() const;
    // Returns the previous state; in pseudo-disable mode the widget itself stays enabled.
    bool EnableButton(bool enable);
    bool IsButtonEnabled() const;

    void SetStyleEx(uint32_t style, bool redraw = true);
    uint32_t GetStyleEx() const;
    void SetState(uint32_t state, bool redraw = true);
    uint32_t GetState() const;

    void SetDefaultCursor(uint32_t id);   // 0 clears
    void SetDisabledCursor(uint32_t id);  // 0 clears
    uint32_t GetDefaultCursor() const;
    uint32_t GetDisabledCursor() const;

    bool mouseOver() const;
    const widgets::ButtonOffsets& offsets() const;

    static QString RemoveMnemonics(const QString& text);

    // What one paint pass needs to know.
    struct DrawState {
        bool enabled = true;
        bool pressed = false;
        bool focused = false;
        bool hovered = false;
    };
    DrawState drawState() const;

    virtual void SizeToContent();
    virtual QSize CalcContentSize() const;
    virtual QSize GetDropDownSize() const;
    virtual void CalcLayout(const DrawState& state, const QRect& rect, QRect& button, QRect& image, QRect& text) const;
    virtual void DrawButton(QPainter& p, const DrawState& state, const QRect& rect);
    virtual void DrawImage(QPainter& p, const DrawState& state, const QRect& rect);
    virtual void DrawText(QPainter& p, const DrawState& state, const QRect& rect);
    virtual void DrawFocusRectangle(QPainter& p, const DrawState& state, const QRect& item, const QRect& image);
    virtual QSize GetArrowSize() const;
    virtual void DrawArrow(QPainter& p, const DrawState& state, const QRect& rect);
    virtual void OnDropDown() {}
    virtual void OnToggle() {}
    virtual void NotifyParent();

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* e) override;
    bool event(QEvent* e) override;
    void enterEvent(QEnterEvent* e) override;
    void leaveEvent(QEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void changeEvent(QEvent* e) override;

private:
    void onClicked();
    void toggleStep();
    void setHover(bool over);
    void updateCursor();
    widgets::TextMeasure textMeasure() const;
    int imageIndexFor(const DrawState& s) const;

    struct Impl;
    std::unique_ptr<Impl> d;
};

// Exchanges the toggle state of a button with an integer: saving gives -1 for a button
// without the toggle style, 2 when indeterminate, else 1 or 0; loading takes 1 (checked),
// 2 (checked and indeterminate), and resets anything else to 0.
void DDX_ToggleState(bool saveAndValidate, COXBitmapButton& button, int& value);
// The same for the dialog's button with that control id; false when there is none.
bool DDX_ToggleState(bool saveAndValidate, QWidget* dialog, int controlId, int& value);
