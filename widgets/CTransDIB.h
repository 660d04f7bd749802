#pragma once
// A bitmap drawn with black as the transparent colour over what the target already shows.
// DrawTransparent reads the background back from the painter's image (the plan view's back
// buffer) and keeps the composite as a packed 24-bit DIB; DrawStretched paints it.
#include "widgets/CDib.h"

#include <QRect>

class CTransDIB : public CDib {
public:
    CTransDIB();
    ~CTransDIB() override;

    void Empty();
    void FreeComposite();
    void DrawTransparent(QPainter& dc, const QRect& rect);
    int DrawStretched(QPainter& dc, const QRect& rect);

    // Packed-DIB queries on the given header, or on the composite when none is given.
    QSize GetCompositeSize(const uint8_t* header = nullptr) const;
    uint32_t CountColors(const uint8_t* header = nullptr) const;
    uint32_t PaletteBytes(const uint8_t* header = nullptr) const;
    const uint8_t* FindBits(const uint8_t* header = nullptr) const;
    static void InitHeader(uint8_t* header, int width, int height, int bits);
    // A new composite from an image (the capture of a device bitmap); false when none.
    bool CaptureBitmap(const QImage& bitmap, const QVector<QRgb>* palette = nullptr);
    bool MapColorTable(const QVector<QRgb>* palette, bool usePaletteIndices);
    bool CreatePaletteObject(const uint8_t* header);
    static int CreateSystemPalette(QVector<QRgb>& palette);

    const std::vector<uint8_t>& composite() const { return m_composite; }
    const QVector<QRgb>& compositePalette() const { return m_compositePalette; }
    QRect lastRect() const { return m_last; }

private:
    QRect m_last;                      // (0, 0, 0, 0) when cleared
    std::vector<uint8_t> m_composite;  // packed DIB; empty when none
    QVector<QRgb> m_compositePalette;
};
