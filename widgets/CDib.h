#pragma once
// One device-independent bitmap (40-byte header, colour table, bits) read from a BMP file, an
// archive or a file mapped into memory; drawn stretched into a QPainter without smoothing,
// converted to run-length coding and written back as a BMP file. Failures are shown through
// the message service with fixed English texts and give false.
#include "platform/Archive.h"

#include <QImage>
#include <QString>
#include <QVector>

#include <cstdint>
#include <vector>

class QFile;
class QFileDevice;
class QIODevice;
class QPainter;

class CDib {
public:
    CDib();
    CDib(int width, int height, int bitCount);
    virtual ~CDib();
    CDib(const CDib&) = delete;
    CDib& operator=(const CDib&) = delete;

    virtual void Serialize(platform::CArchive& ar);

    void Empty();
    QSize GetDimensions() const;

    bool OpenMapped(const QString& path, bool shareRead);
    bool SaveMapped(const QString& path);
    // Takes a packed DIB of `length` bytes: copied (owned) or used in place (not owned; the
    // memory must outlive the object). The bits follow the colour table.
    bool AttachHeader(const uint8_t* header, size_t length, bool owned);

    bool Draw(QPainter& dc, int x, int y, int width, int height);
    uint8_t* MakeSection();
    bool UsePalette(QPainter& dc, bool background);
    bool BuildPalette();
    bool UseHalftonePalette();
    QImage CreateDeviceBitmap() const;
    bool CompressImage(bool compress);

    bool ReadToMemory(QIODevice& file);
    bool Read(QFileDevice& file);
    bool Write(QFileDevice& file);

    // Read access for owners and tests.
    const uint8_t* header() const { return m_header; }
    uint8_t* bits() const { return m_bits; }
    uint32_t imageSize() const { return m_imageSize; }
    uint32_t entries() const { return m_entries; }
    const QVector<QRgb>& palette() const { return m_palette; }
    bool hasSection() const { return m_section; }
    bool isMapped() const { return m_view != nullptr; }
    // The picture as an RGB32 image (cached until the bitmap changes).
    const QImage& image() const;

protected:
    void CloseMapping();
    bool computeLayout();  // image size and entries from the header; false when insane
    void invalidate() { m_cache = QImage(); }

    // Header (and colour table): owned copy, or memory not owned.
    uint8_t* m_header = nullptr;
    size_t m_headerLength = 0;
    std::vector<uint8_t> m_headerOwned;
    int m_headerMode = 0;  // 0 not owned, 1 owned
    uint8_t* m_bits = nullptr;
    std::vector<uint8_t> m_imageOwned;
    int m_imageMode = 0;  // 1 owned; 0 section, mapped file or the header's block
    uint32_t m_imageSize = 0;
    uint32_t m_entries = 0;
    QFile* m_mapFile = nullptr;
    uchar* m_view = nullptr;
    qint64 m_viewLength = 0;
    QVector<QRgb> m_palette;
    bool m_section = false;
    std::vector<uint8_t> m_sectionBits;
    mutable QImage m_cache;
};
