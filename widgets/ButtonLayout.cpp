/*
 * Computes the size a bitmap button's content wants and, for a given button size, the rectangles
 * of image and caption. Vertical centring puts the two side by side, while top or bottom alignment
 * stacks them. calcButtonContentSize adds the margins to the measured parts; calcButtonLayout
 * starts from the same parts, cuts them to the room there is, places them and shifts them by the
 * button's state. The margins are stored as negative offsets and negated before use.
 */
#include "widgets/ButtonLayout.h"

#include <algorithm>

namespace widgets {

uint32_t horizontalAlignment(uint32_t style)
{
    const uint32_t h = style & BS_HMASK;
    return h ? h : BS_CENTER;
}

uint32_t verticalAlignment(uint32_t style)
{
    const uint32_t v = style & BS_VMASK;
    return v ? v : BS_VCENTER;
}

QSize measureReshaped(const QString& caption, int startWidth, const TextMeasure& measure)
{
    // At least 1, because a negative width would ask the measure for a single line.
    QSize s = measure(caption, std::max(startWidth, 1));
    // Each step either narrows a wide block or widens a tall one; stop once a step changes
    // nothing (the guard only protects against a measure that oscillates).
    for (int guard = 0; guard < 64; ++guard) {
        const int w = s.width(), h = s.height();
        if (w <= 0 || h <= 0)
            break;
        // The loop ends once the block is wider than high but less than 2.6 times as wide. What
        // goes on is clearly wide or tall: 300 x 20 is measured again at 200, 20 x 40 at 25.
        const double wh = double(w) / h, hw = double(h) / w;
        if (!(wh >= 2.6 || hw >= 1.0))
            break;
        const int nw = wh >= 2.0 ? w - w / 3 : w + w / 4;
        const QSize n = measure(caption, std::max(nw, 1));
        if (n == s)
            break;
        s = n;
    }
    return s;
}

QSize calcButtonContentSize(QSize image, const QString& caption, uint32_t style, int dropDownWidth, int wrapStartWidth,
                            const TextMeasure& measure, const ButtonOffsets& o)
{
    // The image margins are doubled here, the text margins are not: the defaults give imx 10 but
    // tmx 7.
    const int imx = -o[ButtonOffsets::ImageMarginX] * 2, imy = -o[ButtonOffsets::ImageMarginY] * 2;
    const int tmx = -o[ButtonOffsets::TextMarginX], tmy = -o[ButtonOffsets::TextMarginY];
    const bool hasImage = image.width() > 0 && image.height() > 0;
    QSize t;
    if (!caption.isEmpty())
        t = (style & BS_MULTILINE) ? measureReshaped(caption, wrapStartWidth, measure) : measure(caption, -1);
    const bool hasText = t.width() > 0 && t.height() > 0;
    const int iw = image.width(), ih = image.height(), tw = t.width(), th = t.height();
    QSize r;
    if (hasImage && hasText) {
        // Side by side, the text adds just one horizontal margin, as the image's own margin forms
        // the gap. With default offsets, a 16 x 16 image and 40 x 12 text need 73 x 26 here and 54
        // x 44 when stacked.
        if (verticalAlignment(style) == BS_VCENTER)
            r = QSize((iw + imx) + (tw + tmx), std::max(ih + imy, th + 2 * tmy));
        else
            r = QSize(std::max(iw + imx, tw + 2 * tmx), (ih + imy) + (th + tmy));
    } else if (hasText) {
        r = QSize(tw + 2 * tmx, th + 2 * tmy);
    } else if (hasImage) {
        r = QSize(iw + imx, ih + imy);
    } else {
        r = QSize(2 * tmx, 2 * tmy);
    }
    r.rwidth() += dropDownWidth;
    return r;
}

ButtonLayout calcButtonLayout(const ButtonLayoutInput& in, const TextMeasure& measure, const ButtonOffsets& o)
{
    ButtonLayout out;
    out.button = QRect(QPoint(0, 0), in.size);
    // The drop-down strip lies to the right of W, so image and caption are never placed in it.
    const int W = std::max(0, in.size.width() - in.dropDownWidth);
    const int H = std::max(0, in.size.height());
    const int mix = -o[ButtonOffsets::ImageMarginX], miy = -o[ButtonOffsets::ImageMarginY];
    const int mtx = -o[ButtonOffsets::TextMarginX], mty = -o[ButtonOffsets::TextMarginY];
    const uint32_t ha = horizontalAlignment(in.style), va = verticalAlignment(in.style);

    int iw = in.image.width(), ih = in.image.height();
    const bool hasImage = iw > 0 && ih > 0;
    if (!hasImage)
        iw = ih = 0;
    int tw = 0, th = 0;
    if (!in.caption.isEmpty()) {
        QSize t;
        if (in.style & BS_MULTILINE) {
            // Wrap within the room the caption may take beside or under the image.
            int wrap = W - 2 * mtx;
            // For W 100, default margins and an image 16 wide, the caption wraps at 100 - 14 - 19
            // = 67.
            if (hasImage && va == BS_VCENTER)
                wrap -= iw + 3;
            // Not below 0, since a negative width means a single line to the measure.
            t = measure(in.caption, std::max(wrap, 0));
        } else {
            t = measure(in.caption, -1);
        }
        tw = t.width();
        th = t.height();
    }
    const bool hasText = tw > 0 && th > 0;
    if (!hasText)
        tw = th = 0;
    const bool sideBySide = va == BS_VCENTER && hasImage && hasText;
    const bool stackedWithImage = va != BS_VCENTER && hasImage;

    // Areas are the parts plus their margins; an area cut to the room left shrinks its part.
    const int tAddX = sideBySide ? mtx : 2 * mtx;
    const int tAddY = stackedWithImage ? mty : 2 * mty;
    int iaw = hasImage ? iw + 2 * mix : 0, iah = hasImage ? ih + 2 * miy : 0;
    int taw = hasText ? tw + tAddX : 0, tah = hasText ? th + tAddY : 0;
    // Limits an area to the room and takes the loss from the part, not the margins: area 47 with
    // margin 7 in a room of 30 leaves a part of 23.
    auto cut = [](int& area, int& part, int room, int add) {
        room = std::max(room, 0);
        if (area > room) {
            area = room;
            part = std::max(0, area - add);
        }
    };
    // The caption takes its width first and the image gets what is left, possibly nothing.
    if (sideBySide) {
        cut(taw, tw, W, tAddX);
        cut(iaw, iw, W - taw, 2 * mix);
        cut(tah, th, H, tAddY);
        cut(iah, ih, H, 2 * miy);
    } else {
        // Here the image takes its height first, and the caption gets the rest.
        if (hasImage) {
            cut(iaw, iw, W, 2 * mix);
            cut(iah, ih, H, 2 * miy);
        }
        if (hasText) {
            cut(taw, tw, W, tAddX);
            cut(tah, th, H - iah, tAddY);
        }
    }

    int ix = 0, iy = 0, tx = 0, ty = 0;
    if (sideBySide) {
        // BS_LEFT puts the caption at the left with the image after it; the other alignments put
        // the image first. The pair starts at the left edge in both cases.
        if (ha == BS_LEFT) {
            tx = mtx;
            ix = taw + mix;
        } else {
            ix = mix;
            tx = iaw;
        }
        // The area is centred, then its margin is stepped over: for H 40 and an image 16 high the
        // area is 26, so iy is 7 + 5 = 12.
        iy = (H - iah) / 2 + miy;
        ty = (H - tah) / 2 + mty;
    } else {
        if (ha == BS_LEFT) {
            ix = mix;
            tx = mtx;
        } else if (ha == BS_RIGHT) {
            ix = W - iaw + mix;
            tx = W - taw + mtx;
        } else {
            ix = (W - iaw) / 2 + mix;
            tx = (W - taw) / 2 + mtx;
        }
        if (va == BS_TOP) {
            iy = miy;
            // iah already includes both image margins, so the caption starts right below it.
            ty = hasImage ? iah : mty;
        } else if (va == BS_BOTTOM) {
            // Bottom alignment puts the image at the bottom and the caption above it, at the top
            // margin.
            iy = H - miy - ih;
            ty = hasImage ? mty : H - mty - th;
        } else {
            // Only a lone image or a lone caption gets here, as a centred pair was handled above.
            iy = (H - iah) / 2 + miy;
            ty = (H - tah) / 2 + mty;
        }
    }
    // A part cut down to nothing becomes a null rectangle, which the shift below leaves alone.
    out.image = (iw > 0 && ih > 0) ? QRect(ix, iy, iw, ih) : QRect();
    out.text = (tw > 0 && th > 0) ? QRect(tx, ty, tw, th) : QRect();

    // One shift at most applies: pressed goes before checked, and checked before hover.
    QPoint shift;
    if (in.pressed)
        shift = {o[ButtonOffsets::PressedShiftX], o[ButtonOffsets::PressedShiftY]};
    else if (in.checked)
        shift = {o[ButtonOffsets::CheckedShiftX], o[ButtonOffsets::CheckedShiftY]};
    else if (in.hyperHover)
        shift = {o[ButtonOffsets::HyperHoverShiftX], o[ButtonOffsets::HyperHoverShiftY]};
    if (!out.image.isNull())
        out.image.translate(shift);
    if (!out.text.isNull())
        out.text.translate(shift);
    return out;
}

}  // namespace widgets
