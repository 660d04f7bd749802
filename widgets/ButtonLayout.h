#pragma once
// Geometry of the bitmap button: where its image and caption go and how big its content is.
// Pure functions over an injected text measure, so the rules can be checked without a display.
#include <QRect>
#include <QSize>
#include <QString>

#include <array>
#include <cstdint>
#include <functional>

namespace widgets {

// Button style bits: horizontal and vertical alignment fields and word wrap.
constexpr uint32_t BS_LEFT = 0x100;
constexpr uint32_t BS_RIGHT = 0x200;
constexpr uint32_t BS_CENTER = 0x300;
constexpr uint32_t BS_HMASK = 0x300;
constexpr uint32_t BS_TOP = 0x400;
constexpr uint32_t BS_BOTTOM = 0x800;
constexpr uint32_t BS_VCENTER = 0xC00;
constexpr uint32_t BS_VMASK = 0xC00;
constexpr uint32_t BS_MULTILINE = 0x2000;

// The layout offsets in pixels (negative margins are insets).
struct ButtonOffsets {
    enum Index {
        ImageMarginX,
        ImageMarginY,
        TextMarginX,
        TextMarginY,
        DefaultFrameX,
        DefaultFrameY,
        FocusInsetX,
        FocusInsetY,
        FocusEllipseX,
        FocusEllipseY,
        PressedShiftX,
        PressedShiftY,
        CheckedShiftX,
        CheckedShiftY,
        HyperHoverShiftX,
        HyperHoverShiftY,
        DropDownMarginX,
        ArrowInsetY,
        Count
    };
    std::array<int, Count> v{-5, -5, -7, -6, 0, 0, -4, -4, 7, 6, 2, 2, 1, 1, -1, -1, -2, -5};
    int operator[](Index i) const { return v[i]; }
};

// Size of text as drawn: single line when wrapWidth < 0, else wrapped at wrapWidth.
using TextMeasure = std::function<QSize(const QString& text, int wrapWidth)>;

struct ButtonLayoutInput {
    QSize size;             // the whole button
    int dropDownWidth = 0;  // taken off the right first
    QSize image;            // 0 x 0 without an image
    QString caption;
    uint32_t style = 0;  // BS_ alignment fields and BS_MULTILINE
    bool pressed = false;
    bool checked = false;
    bool hyperHover = false;  // enabled, hyperlink look and hovered
};

struct ButtonLayout {
    QRect button;
    QRect image;
    QRect text;
};

uint32_t horizontalAlignment(uint32_t style);  // 0 reads as BS_CENTER
uint32_t verticalAlignment(uint32_t style);    // 0 reads as BS_VCENTER

ButtonLayout calcButtonLayout(const ButtonLayoutInput& in, const TextMeasure& measure, const ButtonOffsets& o = {});

// Wrapped caption reshaped towards a pleasant width/height ratio, starting at startWidth.
QSize measureReshaped(const QString& caption, int startWidth, const TextMeasure& measure);

// The size that shows image and caption with their margins, drop-down area included.
QSize calcButtonContentSize(QSize image, const QString& caption, uint32_t style, int dropDownWidth, int wrapStartWidth,
                            const TextMeasure& measure, const ButtonOffsets& o = {});

}  // namespace widgets
