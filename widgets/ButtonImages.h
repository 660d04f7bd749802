#pragma once
// The derived images of a bitmap button: the inactive (grey) image and the disabled
// (embossed) image, both built per pixel so that they work for any colour depth.
#include <QColor>
#include <QImage>

#include <cstdint>

namespace widgets {

// Grey of one colour: weighted sum quantised to the four levels 0, 128, 192, 255.
int greyLevel(int r, int g, int b);

// Every pixel turned to its grey level; pixels of the transparent colour (0x00BBGGRR,
// 0xFFFFFFFF for none) and alpha are kept.
QImage makeInactiveImage(const QImage& normal, uint32_t transparent = 0xFFFFFFFF);

// The embossed look of a disabled image: the image's shape in the highlight colour, one
// pixel down and right, under the same shape in the shadow colour; everything else clear.
QImage makeDisabledImage(const QImage& normal, const QColor& shadow, const QColor& highlight,
                         uint32_t transparent = 0xFFFFFFFF);

}  // namespace widgets
