/*
 * Derives a button's grey and embossed images from its normal one, pixel by pixel. Both functions
 * work on an ARGB copy and leave the source image untouched.
 */
#include "widgets/ButtonImages.h"

#include "platform/gui/ColorRef.h"

namespace widgets {

int greyLevel(int r, int g, int b)
{
    // The weights add up to 255, so the result stays within 0 to 255: pure red gives 77 and so the
    // level 128.
    const int v = (77 * r + 153 * g + 25 * b) / 255;
    if (v < 64)
        return 0;
    if (v < 160)
        return 128;
    if (v < 224)
        return 192;
    return 255;
}

QImage makeInactiveImage(const QImage& normal, uint32_t transparent)
{
    QImage img = normal.convertToFormat(QImage::Format_ARGB32);
    const QColor key = platform::fromColorRef(transparent);
    const QRgb keyRgb = key.isValid() ? key.rgb() : 0;
    for (int y = 0; y < img.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(img.scanLine(y));
        for (int x = 0; x < img.width(); ++x) {
            const QRgb p = line[x];
            // QColor::rgb() has full alpha, so the pixel's alpha is forced to 255 for the
            // comparison. Only fully opaque pixels count as the key colour.
            if (key.isValid() && (p | 0xFF000000u) == keyRgb && qAlpha(p) == 255)
                continue;
            const int g = greyLevel(qRed(p), qGreen(p), qBlue(p));
            line[x] = qRgba(g, g, g, qAlpha(p));
        }
    }
    return img;
}

QImage makeDisabledImage(const QImage& normal, const QColor& shadow, const QColor& highlight, uint32_t transparent)
{
    const QImage src = normal.convertToFormat(QImage::Format_ARGB32);
    const QColor key = platform::fromColorRef(transparent);
    // The shape: opaque pixels that are not light (light parts vanish, as in an embossed mark).
    auto inShape = [&](int x, int y) {
        const QRgb p = src.pixel(x, y);
        if (qAlpha(p) < 128)
            return false;
        if (key.isValid() && (p | 0xFF000000u) == key.rgb())
            return false;
        return qGray(p) < 200;
    };
    QImage out(src.size(), QImage::Format_ARGB32);
    out.fill(Qt::transparent);
    for (int y = 0; y < src.height(); ++y)
        for (int x = 0; x < src.width(); ++x) {
            // The shadow wins where both apply. A lone shape pixel at (0, 0) gives shadow there
            // and highlight at (1, 1); highlight beyond the right or bottom edge is lost.
            if (inShape(x, y))
                out.setPixel(x, y, shadow.rgb());
            else if (x > 0 && y > 0 && inShape(x - 1, y - 1))
                out.setPixel(x, y, highlight.rgb());
        }
    return out;
}

}  // namespace widgets
