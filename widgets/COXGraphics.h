#pragma once
// A light-shaded rounded rectangle (a bevelled face lit by a directional light) drawn into an
// image, and a palette for such an image on palette devices. Colours are 0x00BBGGRR values.
#include <QImage>
#include <QVector>

#include <cstdint>

class COXGraphics {
public:
    virtual ~COXGraphics() = default;

    void DrawShadedRect(QImage& dc, int x, int y, int width, int height, int cornerRadius, int innerRadius,
                        QVector<QRgb>* palette, uint32_t surfaceColour, uint32_t lightColour, float angleA,
                        float angleB, float intensity, int exponent, float specular, float diffuse, float ambient,
                        uint32_t background);
    // current: the entries the device already has; they stay at the start.
    bool BuildImagePalette(const QVector<QRgb>& current, const QRgb* pixels, int width, int height,
                           QVector<QRgb>& palette);
};
