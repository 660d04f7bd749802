#pragma once
// One device-independent bitmap kept as a packed DIB (40-byte header, colour table or masks,
// bits) in one block, with the palette made from its colour table. Reads and writes BMP
// files and archives, paints into a QPainter, rotates and mirrors, resizes and reduces
// true-colour images to 8 bits with the platform's halftone palette. No message is shown:
// failures are results.
#include "platform/Archive.h"

#include <QByteArray>
#include <QImage>
#include <QRect>
#include <QString>
#include <QVector>

#include <cstdint>

class QPainter;

class COXDIB {
public:
    COXDIB();
    explicit COXDIB(const QByteArray& block);
    COXDIB(const COXDIB& other);
    COXDIB& operator=(const COXDIB& other);
    COXDIB& operator=(const QByteArray& block);
    virtual ~COXDIB();

    virtual void Serialize(platform::CArchive& ar);

    void Empty();
    bool IsEmpty() const { return m_block.isEmpty(); }
    QByteArray Detach();
    const QVector<QRgb>* GetPalette() const { return m_hasPalette ? &m_palette : nullptr; }
    const QByteArray& block() const { return m_block; }

    // Queries on the given packed DIB header, or on the object's own block.
    QSize GetSize(const uint8_t* header = nullptr) const;
    uint32_t GetNumColors(const uint8_t* header = nullptr) const;
    int GetBitCount(const uint8_t* header = nullptr) const;
    uint32_t PaletteBytes(const uint8_t* header = nullptr) const;
    const uint8_t* FindBits(const uint8_t* header = nullptr) const;
    static int RowPadding(int width, int bits);
    bool GetMonoColors(QRgb& first, QRgb& second) const;
    bool SetMonoColors(QRgb first, QRgb second);

    bool Read(const QString& path);
    bool Write(const QString& path);
    bool ReadArchive(platform::CArchive& ar);
    bool WriteArchive(platform::CArchive& ar);
    // A bitmap from the program's resources (a resource path such as ":/res/x.bmp").
    bool LoadResource(const QString& name);

    int Paint(QPainter& dc, const QRect& dest, const QRect& src);
    QImage MakeDeviceBitmap() const;
    // The picture ready to draw from, with its size; only for an uncompressed image, else a
    // null image and (0, 0).
    QImage SelectIntoDC(QSize& sizeOut) const;
    bool FromBitmap(const QImage& bitmap, const QVector<QRgb>* palette = nullptr);
    bool CreateEmpty(int bits, int width, int height);
    bool MapColorTable(const QVector<QRgb>* palette, bool usePaletteIndices);
    bool ResizeImage(int width, int height);
    bool Rotate(int angle, bool flipVertical, bool flipHorizontal);
    bool HalftoneTo8Bit();

    static int CreateSystemPalette(QVector<QRgb>& palette);
    static QVector<QRgb> CreatePaletteFromHeader(const uint8_t* header, int& count);
    static bool CreateHalftonePalette(QVector<QRgb>& palette);
    static bool ClearSystemPalette();
    static void InitHeader(uint8_t* header, int width, int height, int bits);
    // Dither cell thresholds, [x mod 8][y mod 8].
    static const uint8_t kHalftoneMatrix[8][8];
    // Cube index (36 × blue + 6 × green + red level) to halftone palette entry.
    static const uint8_t* halftoneTranslation();

private:
    const uint8_t* own() const
    {
        return m_block.isEmpty() ? nullptr : reinterpret_cast<const uint8_t*>(m_block.constData());
    }
    bool BuildPalette();

    QByteArray m_block;
    QVector<QRgb> m_palette;
    bool m_hasPalette = false;
};
