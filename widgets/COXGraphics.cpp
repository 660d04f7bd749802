/*
 * Draws a lit, bevelled rounded rectangle into an image and picks palette entries for it.
 * DrawShadedRect lights one small square that holds the four corners and a centre pixel, stretches
 * it over the rectangle in a buffer, and then copies the buffer to the target. When a palette is
 * passed, BuildImagePalette extends it from the finished buffer before the pixels are written.
 */
#include "widgets/COXGraphics.h"

#include <algorithm>
#include <cmath>
#include <unordered_set>
#include <vector>

void COXGraphics::DrawShadedRect(QImage& dc, int x, int y, int width, int height, int cornerRadius, int innerRadius,
                                 QVector<QRgb>* palette, uint32_t surface, uint32_t light, float angleA, float angleB,
                                 float intensity, int exponent, float specular, float diffuse, float ambient,
                                 uint32_t background)
{
    if (width <= 0 || height <= 0 || dc.isNull())
        return;
    // The radius fits the rectangle and the flat part lies inside the bevel: no division by
    // zero, no root of a negative number.
    const int r = std::clamp(cornerRadius, 0, std::min(width, height) / 2);
    // Staying at or below r - 1 makes r - inner at least 1 for the division below; with r = 0 the
    // square is a single flat pixel.
    const int inner = r > 0 ? std::clamp(innerRadius, 0, r - 1) : 0;
    const float a = angleA * 3.14159f / 180.0f, b = angleB * 3.14159f / 180.0f;
    const float lx = std::cos(b) * std::sin(a), ly = std::sin(b) * std::sin(a), lz = -std::cos(a);
    const int side = 2 * r + 1;
    std::vector<QRgb> square(size_t(side) * size_t(side));
    std::vector<uint8_t> outside(square.size(), 0);
    // White as background means no fill: pixels outside the rounded corners keep what the target
    // already shows.
    const bool keepTarget = (background & 0xFFFFFF) == 0xFFFFFF;
    auto ch = [](uint32_t c, int shift) { return float((c >> shift) & 0xFF); };
    for (int py = -r; py <= r; ++py) {
        for (int px = -r; px <= r; ++px) {
            const size_t at = size_t(py + r) * size_t(side) + size_t(px + r);
            const float d = std::sqrt(float(px * px + py * py));
            float nx = 0, ny = 0, nz = 1;
            if (d > float(r)) {
                outside[at] = 1;
                square[at] = qRgb(background & 0xFF, (background >> 8) & 0xFF, (background >> 16) & 0xFF);
                continue;
            }
            if (d > float(inner)) {
                // The normal tilts outwards across the bevel: its horizontal length is (d - inner)
                // / (r - inner), 0 where the flat part ends and 1 at the rim. With inner 4 and r
                // 10, d = 7 gives 0.5.
                const float s = (1.0f - float(inner) / d) / float(r - inner);
                nx = float(px) * s;
                ny = float(py) * s;
                nz = std::sqrt(std::max(0.0f, 1.0f - nx * nx - ny * ny));
            }
            const float nl = nx * lx + ny * ly + nz * lz;
            const float dif = -nl > 0 ? intensity * diffuse * -nl + ambient : ambient;
            // The z component of the light's direction after reflection on the surface, so the
            // highlight is strongest where light is thrown straight along z.
            const float base = 2.0f * nz * -nl + lz;
            const float highlight = base > 0 ? intensity * specular * std::pow(base, float(2 * exponent - 1)) : 0.0f;
            int rgb[3];
            for (int k = 0; k < 3; ++k) {
                const float v = highlight * ch(light, 8 * k) + dif * ch(surface, 8 * k);
                rgb[k] = int(std::clamp(v, 0.0f, 255.0f));
            }
            square[at] = qRgb(rgb[0], rgb[1], rgb[2]);
        }
    }
    // Stretched to the rectangle: corners copied, edges repeat the middle row and column,
    // the centre takes the centre pixel.
    auto from = [r, side](int f, int total) { return f < r ? f : (f >= total - r ? f - (total - side) : r); };
    std::vector<QRgb> image(size_t(width) * size_t(height));
    for (int fy = 0; fy < height; ++fy)
        for (int fx = 0; fx < width; ++fx) {
            // With r = 10, side = 21 and a width of 100, columns 0 to 9 map to themselves, 10 to
            // 89 to 10, and 90 to 99 to 11 to 20.
            const size_t at = size_t(from(fy, height)) * size_t(side) + size_t(from(fx, width));
            QRgb p = square[at];
            const int tx = x + fx, ty = y + fy;
            if (outside[at] && keepTarget)
                p = dc.valid(tx, ty) ? dc.pixel(tx, ty) : p;
            image[size_t(fy) * size_t(width) + size_t(fx)] = p;
        }
    // The same vector goes in as current and as result; the new palette is assembled in a separate
    // vector, so this works.
    if (palette)
        BuildImagePalette(*palette, image.data(), width, height, *palette);
    for (int fy = 0; fy < height; ++fy)
        for (int fx = 0; fx < width; ++fx)
            if (dc.valid(x + fx, y + fy))
                dc.setPixel(x + fx, y + fy, image[size_t(fy) * size_t(width) + size_t(fx)]);
}

bool COXGraphics::BuildImagePalette(const QVector<QRgb>& current, const QRgb* pixels, int width, int height,
                                    QVector<QRgb>& palette)
{
    std::vector<QRgb> distinct;
    std::unordered_set<QRgb> seen;
    for (int i = 0; i < width * height; ++i)
        if (seen.insert(pixels[i] | 0xFF000000u).second)
            distinct.push_back(pixels[i] | 0xFF000000u);
    QVector<QRgb> out = current.mid(0, 256);
    const int free = 256 - int(out.size());
    if (free > 0 && !distinct.empty()) {
        // Spreads the picks over the colours in order of first appearance: with 236 free entries
        // and 1000 colours the step is 4, and the loop stops when the palette holds 256.
        const size_t step = std::max<size_t>(1, distinct.size() / size_t(free));
        for (size_t i = 0; i < distinct.size() && out.size() < 256; i += step)
            out.append(distinct[i]);
    }
    palette = out;
    return true;
}
