/*
 * Checks where a button's image and caption land, how large a button its content asks for and how
 * a very wide or tall caption is reshaped. The layout functions take the text measurer as an
 * argument, so a stub with fixed character sizes replaces real fonts and the expected rectangles
 * can be worked out by hand. One table drives the placement cases; the wrapping and size checks
 * call the functions directly.
 */
#include "widgets/ButtonLayout.h"

#include <gtest/gtest.h>

using namespace widgets;

namespace {
// 7 pixels a character, 13 a line; wrapped text fills whole lines of wrap/7 characters.
QSize measure(const QString& t, int wrap)
{
    // A negative wrap asks for the unwrapped size: one line, 13 high even for empty text.
    if (wrap < 0)
        return QSize(int(t.size()) * 7, 13);
    // At least one character a line, or a wrap below 7 would divide by zero.
    const int perLine = std::max(1, wrap / 7);
    const int n = int(t.size());
    // Rounds up: 20 characters at 9 a line give (20 + 8) / 9 = 3 lines.
    const int lines = (n + perLine - 1) / perLine;
    return QSize(std::min(n, perLine) * 7, lines * 13);
}

// One row of the placement table; image_ and text_ hold the expected rectangles, and an empty
// QRect stands for a part that gets no place.
struct Case {
    const char* name;
    QSize size;
    int dropDown;
    QSize image;
    const char* caption;
    uint32_t style;
    bool pressed, checked, hyperHover;
    QRect image_, text_;
};
}  // namespace

TEST(ButtonLayout, PlacesImageAndTextByAlignment)
{
    const QSize img(16, 16);
    // In the first row the image is centred at (40 - 16) / 2 = 12 and ends before x 21; the
    // caption starts 5 further on, at 26. The drop-down row has 114 - 14 = 100 left and so expects
    // the same places. In the too small row the caption keeps 20 - 6 - 6 = 8 pixels of height.
    const Case cases[] = {
        {"side by side, centred", {100, 40}, 0, img, "Save", 0, false, false, false, {5, 12, 16, 16}, {26, 13, 28, 13}},
        {"side by side, left: caption first", {100, 40}, 0, img, "Save", BS_LEFT, false, false, false,
         {40, 12, 16, 16}, {7, 13, 28, 13}},
        {"side by side, right", {100, 40}, 0, img, "Save", BS_RIGHT | BS_VCENTER, false, false, false,
         {5, 12, 16, 16}, {26, 13, 28, 13}},
        {"drop-down area taken off first", {114, 40}, 14, img, "Save", 0, false, false, false, {5, 12, 16, 16},
         {26, 13, 28, 13}},
        {"top, centred", {100, 60}, 0, img, "Save", BS_TOP | BS_CENTER, false, false, false, {42, 5, 16, 16},
         {36, 26, 28, 13}},
        {"bottom, right", {100, 60}, 0, img, "Save", BS_BOTTOM | BS_RIGHT, false, false, false, {79, 39, 16, 16},
         {65, 6, 28, 13}},
        {"top, left", {100, 60}, 0, img, "Save", BS_TOP | BS_LEFT, false, false, false, {5, 5, 16, 16},
         {7, 26, 28, 13}},
        {"text only, left", {100, 40}, 0, {}, "Save", BS_LEFT, false, false, false, {}, {7, 13, 28, 13}},
        {"text only, bottom", {100, 40}, 0, {}, "Save", BS_BOTTOM, false, false, false, {}, {36, 21, 28, 13}},
        {"text only, top", {100, 40}, 0, {}, "Save", BS_TOP, false, false, false, {}, {36, 6, 28, 13}},
        {"image only, centred", {100, 40}, 0, img, "", 0, false, false, false, {42, 12, 16, 16}, {}},
        {"image only, bottom", {100, 40}, 0, img, "", BS_BOTTOM, false, false, false, {42, 19, 16, 16}, {}},
        {"pressed shifts by 2", {100, 40}, 0, img, "Save", 0, true, false, false, {7, 14, 16, 16}, {28, 15, 28, 13}},
        {"pressed wins over checked", {100, 40}, 0, img, "Save", 0, true, true, true, {7, 14, 16, 16},
         {28, 15, 28, 13}},
        {"checked shifts by 1", {100, 40}, 0, img, "Save", 0, false, true, false, {6, 13, 16, 16}, {27, 14, 28, 13}},
        {"hyperlink hover shifts up-left", {100, 40}, 0, img, "Save", 0, false, false, true, {4, 11, 16, 16},
         {25, 12, 28, 13}},
        {"too small: image squeezed out, text cut", {40, 20}, 0, img, "Save", 0, false, false, false, {},
         {5, 6, 28, 8}},
        {"nothing", {100, 40}, 0, {}, "", 0, false, false, false, {}, {}},
    };
    for (const auto& c : cases) {
        ButtonLayoutInput in;
        in.size = c.size;
        in.dropDownWidth = c.dropDown;
        in.image = c.image;
        in.caption = QString::fromUtf8(c.caption);
        in.style = c.style;
        in.pressed = c.pressed;
        in.checked = c.checked;
        in.hyperHover = c.hyperHover;
        const ButtonLayout l = calcButtonLayout(in, measure);
        EXPECT_EQ(l.image, c.image_) << c.name;
        EXPECT_EQ(l.text, c.text_) << c.name;
        // The button rectangle still includes the drop-down area: 114 wide in that row, not 100.
        EXPECT_EQ(l.button, QRect(QPoint(0, 0), c.size)) << c.name;
    }
}

TEST(ButtonLayout, MultilineCaptionWrapsBesideTheImage)
{
    ButtonLayoutInput in;
    in.size = {100, 60};
    in.image = {16, 16};
    in.caption = QString(20, QLatin1Char('x'));
    in.style = BS_MULTILINE;
    // Room: 100 - 14 - (16 + 3) = 67 -> 9 characters a line, 3 lines.
    const ButtonLayout l = calcButtonLayout(in, measure);
    EXPECT_EQ(l.text.size(), QSize(63, 39));
}

TEST(ButtonLayout, ContentSize)
{
    const QSize img(16, 16);
    // The caption alone is 28x13 and asks for 42x25, so 14x12 goes round it; the image beside it
    // adds 16 + 3 to the width: 61. Stacked, the width stays at the caption's 42.
    EXPECT_EQ(calcButtonContentSize(img, "Save", 0, 0, 100, measure), QSize(61, 26));
    EXPECT_EQ(calcButtonContentSize(img, "Save", BS_TOP, 0, 100, measure), QSize(42, 45));
    EXPECT_EQ(calcButtonContentSize(img, "Save", BS_BOTTOM | BS_LEFT, 0, 100, measure), QSize(42, 45));
    EXPECT_EQ(calcButtonContentSize({}, "Save", 0, 0, 100, measure), QSize(42, 25));
    EXPECT_EQ(calcButtonContentSize(img, "", BS_TOP, 0, 100, measure), QSize(26, 26));
    EXPECT_EQ(calcButtonContentSize({}, "", 0, 0, 100, measure), QSize(14, 12));
    // The drop-down width is added on top: 61 + 14 = 75.
    EXPECT_EQ(calcButtonContentSize(img, "Save", 0, 14, 100, measure), QSize(75, 26));
}

TEST(ButtonLayout, WideMultilineCaptionIsReshaped)
{
    // 420x13 -> narrowed by thirds: 280x26, 182x39, 119x52 (ratio below 2.6: done).
    const QString text(60, QLatin1Char('x'));
    // Two thirds of 280 is 186, room for 26 characters: 182 wide, 3 lines. Two thirds of 182 is
    // 121, room for 17: 119 wide, 4 lines, ratio 119 / 52 = 2.3.
    EXPECT_EQ(measureReshaped(text, 1000, measure), QSize(119, 52));
    // A single tall column is widened by quarters until it is no longer taller than wide.
    // 28x39 -> 35x39 -> 42x26.
    EXPECT_EQ(measureReshaped(QString(12, QLatin1Char('x')), 28, measure), QSize(42, 26));
}
