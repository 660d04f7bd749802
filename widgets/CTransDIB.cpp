/*
 * Builds and paints a composite: one memory block holding a DIB header, an optional colour table
 * and the pixel rows. CaptureBitmap fills it from a QImage, while DrawTransparent fills it from
 * the object's own image, with black pixels replaced by what the target already shows.
 * DrawStretched then copies the composite to a painter and does nothing when there is none, so
 * DrawTransparent has to run before it. The header queries read the header they are given or, for
 * null, the composite's.
 */
#include "widgets/CTransDIB.h"

#include "platform/Bytes.h"
#include "widgets/DibFormat.h"

#include <QPainter>

#include <cstring>

namespace {

// These formats store a pixel as one 32-bit QRgb, so their scan lines can be read and written as
// QRgb arrays.
bool directFormat(QImage::Format f)
{
    return f == QImage::Format_RGB32 || f == QImage::Format_ARGB32 || f == QImage::Format_ARGB32_Premultiplied;
}

// The painter's target image when the painter draws straight into one (translation only).
QImage* targetImage(QPainter& dc, QPoint& offset)
{
    QPaintDevice* d = dc.device();
    if (!d || d->devType() != QInternal::Image)
        return nullptr;
    // Scaling or rotation would break the one-to-one match between painter and image pixels that
    // the callers count on, so they get null and take another route.
    const QTransform t = dc.deviceTransform();
    if (t.type() > QTransform::TxTranslate)
        return nullptr;
    offset = QPoint(int(t.dx()), int(t.dy()));
    return static_cast<QImage*>(d);
}

}  // namespace

CTransDIB::CTransDIB() = default;

// The qualified call states what happens in a destructor anyway: no override of a derived class is
// reached.
CTransDIB::~CTransDIB() { CTransDIB::Empty(); }

void CTransDIB::Empty()
{
    CDib::Empty();
    FreeComposite();
}

void CTransDIB::FreeComposite()
{
    // Swapping with an empty vector gives the memory back, where clear() would keep the capacity.
    std::vector<uint8_t>().swap(m_composite);
    m_compositePalette.clear();
    // With a recorded size of 0 × 0, the size test in DrawTransparent does not skip the next
    // non-empty rectangle.
    m_last = QRect(0, 0, 0, 0);
}

void CTransDIB::InitHeader(uint8_t* header, int width, int height, int bits)
{
    dib::initInfoHeader(header, width, height, bits);
}

QSize CTransDIB::GetCompositeSize(const uint8_t* header) const
{
    if (!header)
        header = m_composite.empty() ? nullptr : m_composite.data();
    if (!header)
        return {0, 0};
    // A core header holds 16-bit sizes at offsets 4 and 6, an info header signed 32-bit sizes at 4
    // and 8. The info height may therefore be negative, and callers take its magnitude where they
    // need a row count.
    if (rec::le32(header, 0) == dib::kCoreHeader)
        return {rec::le16(header, 4), rec::le16(header, 6)};
    return {rec::les32(header, 4), rec::les32(header, 8)};
}

uint32_t CTransDIB::CountColors(const uint8_t* header) const
{
    if (!header)
        header = m_composite.empty() ? nullptr : m_composite.data();
    if (!header)
        return 0;
    const bool core = rec::le32(header, 0) == dib::kCoreHeader;
    // An info header may state its own number of colours, which then wins over the one implied by
    // the bit depth. Zero means the full table for that depth, and above 8 bits no table at all.
    if (!core && rec::le32(header, 32))
        return rec::le32(header, 32);
    switch (rec::le16(header, core ? 10 : 14)) {
    case 1: return 2;
    case 4: return 16;
    case 8: return 256;
    default: return 0;
    }
}

uint32_t CTransDIB::PaletteBytes(const uint8_t* header) const
{
    if (!header)
        header = m_composite.empty() ? nullptr : m_composite.data();
    if (!header)
        return 0;
    // Table entries are three bytes after a core header and four after an info header: 256 colours
    // take 768 or 1024 bytes.
    return CountColors(header) * (rec::le32(header, 0) == dib::kCoreHeader ? 3 : 4);
}

const uint8_t* CTransDIB::FindBits(const uint8_t* header) const
{
    if (!header)
        header = m_composite.empty() ? nullptr : m_composite.data();
    if (!header)
        return nullptr;
    // The pixels follow the header and the table. An 8-bit image with a 40-byte header and 256
    // colours has them at 40 + 1024 = 1064.
    return header + rec::le32(header, 0) + PaletteBytes(header);
}

bool CTransDIB::CaptureBitmap(const QImage& bitmap, const QVector<QRgb>* palette)
{
    FreeComposite();
    if (bitmap.isNull())
        return false;
    const bool mono = bitmap.depth() == 1;
    const bool indexed = bitmap.format() == QImage::Format_Indexed8;
    const int w = bitmap.width(), h = bitmap.height();
    uint8_t header[dib::kInfoHeader];
    // One-bit and Indexed8 images keep their depth; any other format is stored as 24 bits without
    // a palette.
    InitHeader(header, w, h, mono ? 1 : indexed ? 8 : 24);
    const uint32_t entries = CountColors(header);
    const size_t offBits = dib::kInfoHeader + 4 * size_t(entries);
    // Offset 20 of the header holds the byte size of the pixel data, so the block is sized for
    // header, table and rows in one allocation.
    m_composite.assign(offBits + rec::le32(header, 20), 0);
    std::memcpy(m_composite.data(), header, sizeof header);
    uint8_t* bits = m_composite.data() + offBits;
    dib::packImage(bitmap, m_composite.data() + dib::kInfoHeader, entries, bits);
    if (palette) {
        // The table is replaced before the palette is read back from it, so m_compositePalette
        // holds the mapped colours.
        MapColorTable(palette, false);
        CreatePaletteObject(m_composite.data());
    }
    return true;
}

bool CTransDIB::MapColorTable(const QVector<QRgb>* palette, bool usePaletteIndices)
{
    if (m_composite.empty())
        return false;
    uint8_t* h = m_composite.data();
    const uint32_t entries = CountColors(h);
    // There is nothing to map without a table, and with BI_BITFIELDS the three entries are channel
    // masks, not colours.
    if (entries < 1 || (rec::le32(h, 16) == dib::BI_BITFIELDS && entries == 3))
        return true;
    uint8_t* table = h + dib::kInfoHeader;
    if (usePaletteIndices) {
        // Here the table becomes a list of 16-bit palette indices, two bytes each, so index 3 sits
        // at bytes 6 and 7.
        for (uint32_t i = 0; i < entries; ++i)
            rec::putLe16(table, 2 * size_t(i), uint16_t(i));
        return true;
    }
    QVector<QRgb> stock;
    if (!palette) {
        for (uint32_t c : dib::kStandardColors)
            stock.append(0xFF000000u | c);
        palette = &stock;
    }
    // A palette shorter than the table leaves the remaining entries as they were.
    const uint32_t n = std::min<uint32_t>({entries, 256u, uint32_t(palette->size())});
    for (uint32_t i = 0; i < n; ++i) {
        const QRgb c = (*palette)[int(i)];
        // DIB tables store blue, green, red and a zero byte, the reverse of the order in which the
        // colours are usually named.
        table[4 * i] = uint8_t(qBlue(c));
        table[4 * i + 1] = uint8_t(qGreen(c));
        table[4 * i + 2] = uint8_t(qRed(c));
        table[4 * i + 3] = 0;
    }
    return true;
}

bool CTransDIB::CreatePaletteObject(const uint8_t* header)
{
    const uint32_t entries = CountColors(header);
    if (!entries)
        return true;
    const size_t size = rec::le32(header, 0) == dib::kCoreHeader ? 3 : 4;
    m_compositePalette = dib::readTable(header + rec::le32(header, 0), entries, size);
    return true;
}

int CTransDIB::CreateSystemPalette(QVector<QRgb>&)
{
    // Screens here are true-colour: there is no system palette to copy.
    return 0;
}

void CTransDIB::DrawTransparent(QPainter& dc, const QRect& rect)
{
    if (rect.width() == m_last.width() && rect.height() == m_last.height())
        return;
    m_last = rect;
    if (!m_header)
        return;
    QPoint offset;
    // The background can only be read back from a QImage, so for other devices no composite is
    // built.
    QImage* target = targetImage(dc, offset);
    const QImage& src = image();
    const int w = rect.width(), h = rect.height();
    if (!target || src.isNull() || w <= 0 || h <= 0)
        return;
    // The composite: a 24-bit bottom-up DIB of the target size. A pure black pixel of the
    // image (scaled by nearest pixel) shows the background read back from the target.
    uint8_t header[dib::kInfoHeader];
    InitHeader(header, w, h, 32);
    const size_t rb = size_t(dib::rowBytes(w, 24));
    std::vector<uint8_t> composite(dib::kInfoHeader + rb * size_t(h));
    std::memcpy(composite.data(), header, sizeof header);
    uint8_t* bits = composite.data() + dib::kInfoHeader;
    const int sw = src.width(), sh = src.height();
    std::vector<int> sx(static_cast<size_t>(w));
    // The source column for each target column is worked out once for all rows. With a source 100
    // wide and a target 50 wide, column 10 takes source column 20; the 64-bit product cannot
    // overflow.
    for (int x = 0; x < w; ++x)
        sx[size_t(x)] = int(int64_t(x) * sw / w);
    const QRect dev = rect.translated(offset);
    const bool direct = directFormat(target->format());
    const int tw = target->width(), th = target->height();
    for (int y = 0; y < h; ++y) {
        const QRgb* in = reinterpret_cast<const QRgb*>(src.constScanLine(int(int64_t(y) * sh / h)));
        // Rows are stored bottom-up, so the top row, y = 0, goes to the last row of the block.
        uint8_t* out = bits + size_t(h - 1 - y) * rb;
        const int ty = dev.top() + y;
        const bool rowInside = ty >= 0 && ty < th;
        const QRgb* bg = rowInside && direct ? reinterpret_cast<const QRgb*>(target->constScanLine(ty)) : nullptr;
        for (int x = 0; x < w; ++x) {
            QRgb p = in[sx[size_t(x)]];
            // The mask leaves alpha out, so a black pixel counts as transparent whatever its
            // alpha.
            if (!(p & 0xFFFFFF)) {
                const int tx = dev.left() + x;
                p = 0;
                // Where the rectangle reaches beyond the target there is no background to read,
                // and the pixel stays black.
                if (rowInside && tx >= 0 && tx < tw)
                    p = bg ? bg[tx] : target->pixel(tx, ty);
            }
            out[3 * x] = uint8_t(p);
            out[3 * x + 1] = uint8_t(p >> 8);
            out[3 * x + 2] = uint8_t(p >> 16);
        }
    }
    // The capture releases the previous composite, and with it the recorded rectangle.
    FreeComposite();
    m_composite = std::move(composite);
}

// Copies the composite pixel for pixel from its top left corner, without scaling: a rectangle of
// 80 × 60 over a 100 × 50 composite paints 80 × 50.
int CTransDIB::DrawStretched(QPainter& dc, const QRect& rect)
{
    if (!m_header || m_composite.empty())
        return 0;
    const QSize cs = GetCompositeSize();
    const int w = std::min(rect.width(), cs.width()), h = std::min(rect.height(), std::abs(cs.height()));
    if (w <= 0 || h <= 0)
        return 0;
    // The step between rows comes from the composite's full width, even when a narrower part is
    // painted.
    const size_t rb = size_t(dib::rowBytes(cs.width(), 24));
    const uint8_t* bits = m_composite.data() + dib::kInfoHeader;
    const int ch = cs.height();
    QPoint offset;
    QImage* target = targetImage(dc, offset);
    // Writing straight into the image bypasses the painter, so it is done only where the painter
    // would change nothing: no clipping, full opacity and a mode in which opaque pixels simply
    // replace the target.
    if (target && directFormat(target->format()) && !dc.hasClipping() && dc.opacity() >= 1.0 &&
        (dc.compositionMode() == QPainter::CompositionMode_SourceOver ||
         dc.compositionMode() == QPainter::CompositionMode_Source)) {
        const QRect dev = QRect(rect.topLeft() + offset, QSize(w, h)).intersected(target->rect());
        for (int ty = dev.top(); ty <= dev.bottom(); ++ty) {
            // Undoes the translation, so a rectangle cut off at the target's top or left edge
            // starts at the matching composite row and column.
            const int y = ty - rect.top() - offset.y();
            const uint8_t* in = bits + size_t(ch - 1 - y) * rb;
            QRgb* out = reinterpret_cast<QRgb*>(target->scanLine(ty));
            for (int tx = dev.left(); tx <= dev.right(); ++tx) {
                const int x = tx - rect.left() - offset.x();
                out[tx] = 0xFF000000u | (uint32_t(in[3 * x + 2]) << 16) | (uint32_t(in[3 * x + 1]) << 8) | in[3 * x];
            }
        }
        // The height is returned before cutting to the target's bounds, the same value as on the
        // other route.
        return h;
    }
    // Otherwise the pixels go through an image, and the painter applies its own clipping, opacity
    // and transform.
    QImage img(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y) {
        const uint8_t* in = bits + size_t(ch - 1 - y) * rb;
        QRgb* out = reinterpret_cast<QRgb*>(img.scanLine(y));
        for (int x = 0; x < w; ++x)
            out[x] = qRgb(in[3 * x + 2], in[3 * x + 1], in[3 * x]);
    }
    dc.drawImage(rect.topLeft(), img);
    return h;
}
