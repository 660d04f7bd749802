/*
 * Holds a bitmap as one packed device-independent block in m_block: a 40-byte header, three masks
 * when the compression is BI_BITFIELDS, the colour table, then the rows. Loading from an archive,
 * file or QImage converts the input to that layout. Resizing, rotating and halftoning build a new
 * block and swap it in, and painting decodes the block to a QImage. m_palette is a decoded copy of
 * the colour table, so code that changes the table has to run BuildPalette afterwards for the two
 * to agree. Methods that take a header pointer use the object's own block when given null.
 */
#include "widgets/COXDIB.h"

#include "platform/Bytes.h"
#include "platform/StoreFile.h"
#include "platform/gui/StorePicture.h"
#include "widgets/DibFormat.h"

#include <QBuffer>
#include <QFile>
#include <QPainter>

#include <algorithm>
#include <array>
#include <cstring>

namespace {

// Upper limit in bytes for one archive transfer, used by readPieces when loading and by
// WriteArchive when storing.
constexpr size_t kPiece = 16384;

uint8_t* data(QByteArray& b) { return reinterpret_cast<uint8_t*>(b.data()); }

// Tests the compression field at offset 16, which a 12-byte core header does not have. Run-length
// coded rows have no fixed length, so methods that find a pixel by row and column refuse such
// blocks.
bool compressed(const uint8_t* h)
{
    const uint32_t c = rec::le32(h, 16);
    return c == dib::BI_RLE8 || c == dib::BI_RLE4;
}

// Reads count bytes from the archive into out at its end, in pieces; false when short.
bool readPieces(platform::CArchive& ar, QByteArray& out, uint64_t count)
{
    // The buffer grows one piece at a time, so a count far larger than the stream really holds
    // fails at the first short read instead of reserving the whole claimed size up front.
    while (count) {
        const qint64 n = qint64(std::min<uint64_t>(count, kPiece));
        const qsizetype at = out.size();
        out.resize(at + n);
        if (ar.Read(out.data() + at, n) != n)
            return false;
        count -= uint64_t(n);
    }
    return true;
}

}  // namespace

// Dither thresholds from 0 to 50, the same range as the remainder of a channel divided by 51.
// HalftoneTo8Bit picks one by [x % 8][y % 8], so the pattern repeats every 8 pixels both ways.
const uint8_t COXDIB::kHalftoneMatrix[8][8] = {{0, 38, 9, 47, 2, 40, 11, 50},  {25, 12, 35, 22, 27, 15, 37, 24},
                                               {6, 44, 3, 41, 8, 47, 5, 43},   {31, 19, 28, 15, 34, 21, 31, 18},
                                               {1, 39, 11, 49, 0, 39, 10, 48}, {27, 14, 36, 23, 26, 13, 35, 23},
                                               {7, 46, 4, 43, 7, 45, 3, 42},   {33, 20, 30, 17, 32, 19, 29, 16}};

// Maps a 6x6x6 colour cube index, red + 6 * green + 36 * blue, to the position of that colour in
// the halftone palette. Index 43 is level 1 in each channel, so its colour is (51, 51, 51). The
// table is built once, on the first call, and the search compares whole QRgb values including
// alpha.
const uint8_t* COXDIB::halftoneTranslation()
{
    static const std::array<uint8_t, 216> table = [] {
        std::array<uint8_t, 216> t{};
        const QVector<QRgb>& pal = dib::halftonePalette();
        for (int i = 0; i < 216; ++i) {
            const QRgb c = qRgb(51 * (i % 6), 51 * ((i / 6) % 6), 51 * (i / 36));
            t[size_t(i)] = uint8_t(pal.indexOf(c));
        }
        return t;
    }();
    return table.data();
}

COXDIB::COXDIB() = default;

COXDIB::COXDIB(const QByteArray& block) : m_block(block)
{
    // Forces a private copy, so the block does not depend on a buffer that the caller's array
    // shares or merely wraps.
    m_block.detach();
    BuildPalette();
}

COXDIB::COXDIB(const COXDIB& other) : COXDIB(other.m_block) {}

COXDIB& COXDIB::operator=(const COXDIB& other)
{
    if (this != &other)
        *this = other.m_block;
    return *this;
}

// Accepts only a block that starts with a 40-byte header, because BuildPalette, SetMonoColors and
// others add that fixed size to find the colour table. Anything else leaves the object as it was.
COXDIB& COXDIB::operator=(const QByteArray& block)
{
    if (block.size() < qsizetype(dib::kInfoHeader) ||
        rec::le32(reinterpret_cast<const uint8_t*>(block.constData()), 0) != dib::kInfoHeader)
        return *this;
    Empty();
    m_block = block;
    m_block.detach();
    BuildPalette();
    return *this;
}

COXDIB::~COXDIB() { Empty(); }

void COXDIB::Empty()
{
    m_block.clear();
    m_palette.clear();
    m_hasPalette = false;
}

QByteArray COXDIB::Detach()
{
    QByteArray b = m_block;
    m_block.clear();
    return b;
}

// Core headers store unsigned 16-bit sizes, the others signed 32-bit ones. A negative height marks
// a top-down image and is returned as it stands, so callers that need a row count take its
// absolute value.
QSize COXDIB::GetSize(const uint8_t* h) const
{
    if (!h)
        h = own();
    if (!h)
        return {0, 0};
    if (rec::le32(h, 0) == dib::kCoreHeader)
        return {rec::le16(h, 4), rec::le16(h, 6)};
    return {rec::les32(h, 4), rec::les32(h, 8)};
}

int COXDIB::GetBitCount(const uint8_t* h) const
{
    if (!h)
        h = own();
    if (!h)
        return 0;
    return rec::le16(h, rec::le32(h, 0) == dib::kCoreHeader ? 10 : 14);
}

// An explicit colour count in the header wins over the one implied by the depth. Depths above 8
// bits therefore report 0 unless the header names a count, and core headers, which lack that
// field, go by depth alone.
uint32_t COXDIB::GetNumColors(const uint8_t* h) const
{
    if (!h)
        h = own();
    if (!h)
        return 0;
    if (rec::le32(h, 0) != dib::kCoreHeader && rec::le32(h, 32))
        return rec::le32(h, 32);
    switch (GetBitCount(h)) {
    case 1: return 2;
    case 4: return 16;
    case 8: return 256;
    default: return 0;
    }
}

// Size of everything between header and pixels. Core entries take 3 bytes and the others 4, with
// 12 more for the BI_BITFIELDS masks: a full 8-bit table is 768 bytes after a core header and 1024
// after a 40-byte one.
uint32_t COXDIB::PaletteBytes(const uint8_t* h) const
{
    if (!h)
        h = own();
    if (!h)
        return 0;
    if (rec::le32(h, 0) == dib::kCoreHeader)
        return 3 * GetNumColors(h);
    return 4 * GetNumColors(h) + (rec::le32(h, 16) == dib::BI_BITFIELDS ? 12 : 0);
}

// Relies on the packed layout, where pixels follow the masks and table without a gap. ReadArchive
// drops any gap found in a file, so this stays true for loaded images.
const uint8_t* COXDIB::FindBits(const uint8_t* h) const
{
    if (!h)
        h = own();
    if (!h)
        return nullptr;
    return h + rec::le32(h, 0) + PaletteBytes(h);
}

// Bytes needed to fill a row up to a multiple of 32 bits. A 5-pixel row at 24 bits uses 120 bits;
// 120 % 32 is 24, so (32 - 24) / 8 gives 1 byte. Bits left over inside the last used byte are
// dropped by the division.
int COXDIB::RowPadding(int width, int bits)
{
    const int64_t usedBits = int64_t(width) * bits;
    if (usedBits % 32 == 0)
        return 0;
    return int((32 - usedBits % 32) / 8);
}

bool COXDIB::GetMonoColors(QRgb& first, QRgb& second) const
{
    const uint8_t* h = own();
    if (!h || GetBitCount(h) != 1)
        return false;
    const QVector<QRgb> t = dib::readTable(h + dib::kInfoHeader, 2, 4);
    first = t[0];
    second = t[1];
    return true;
}

bool COXDIB::SetMonoColors(QRgb first, QRgb second)
{
    if (IsEmpty() || GetBitCount() != 1)
        return false;
    uint8_t* t = data(m_block) + dib::kInfoHeader;
    // Written little-endian, a QRgb lands as blue, green, red, which is the byte order of a table
    // entry. The mask clears alpha because the fourth byte is reserved.
    rec::putLe32(t, 0, first & 0xFFFFFF);
    rec::putLe32(t, 4, second & 0xFFFFFF);
    BuildPalette();
    return true;
}

// Rebuilds m_palette from the block. An image without a colour table counts as success but leaves
// m_hasPalette false; a table that would run past the end of the block is refused.
bool COXDIB::BuildPalette()
{
    m_palette.clear();
    m_hasPalette = false;
    const uint8_t* h = own();
    if (!h)
        return false;
    const uint32_t n = GetNumColors(h);
    if (!n)
        return true;
    const size_t at = dib::kInfoHeader + (rec::le32(h, 16) == dib::BI_BITFIELDS ? 12 : 0);
    if (at + 4 * size_t(n) > size_t(m_block.size()))
        return false;
    m_palette = dib::readTable(h + at, n, 4);
    m_hasPalette = true;
    return true;
}

// Empties the object first and sets m_block only once everything has been read, so a refused,
// short or throwing load leaves it empty rather than half filled. Whatever header the file has,
// the stored block gets a 40-byte one.
bool COXDIB::ReadArchive(platform::CArchive& ar)
{
    Empty();
    try {
        // The four extra bytes are the start of the info header, its own size, which decides how
        // much header is still to be read.
        uint8_t fh[dib::kFileHeader + 4];
        if (ar.Read(fh, sizeof fh) != qint64(sizeof fh) || rec::le16(fh, 0) != dib::kBM)
            return false;
        const uint32_t offBits = rec::le32(fh, 10);
        const uint32_t headerSize = rec::le32(fh, dib::kFileHeader);
        if (headerSize != dib::kCoreHeader && headerSize != dib::kInfoHeader && headerSize != 52 && headerSize != 56 &&
            headerSize != 64 && headerSize != 108 && headerSize != 124)
            return false;
        uint8_t hb[124] = {};
        rec::putLe32(hb, 0, headerSize);
        if (ar.Read(hb + 4, headerSize - 4) != qint64(headerSize - 4))
            return false;
        uint64_t pos = dib::kFileHeader + headerSize;
        const bool core = headerSize == dib::kCoreHeader;
        dib::Header h = core ? dib::readCoreHeader(hb) : dib::readHeader(hb);
        h.size = dib::kInfoHeader;
        if (!dib::headerSane(h))
            return false;
        // Masks of BI_BITFIELDS: inside the larger headers, else after the 40-byte one.
        uint8_t masks[12] = {};
        const bool bitfields = h.compression == dib::BI_BITFIELDS;
        if (bitfields) {
            // Headers of 52, 56, 108 and 124 bytes carry the masks at offset 40. The 64-byte
            // header has other fields there, so for it, as for the 40-byte one, the masks are read
            // from the stream and count towards pos.
            if (headerSize >= 52 && headerSize != 64) {
                std::memcpy(masks, hb + 40, 12);
            } else {
                if (ar.Read(masks, 12) != 12)
                    return false;
                pos += 12;
            }
        }
        // A zero count means a full table. Making it explicit, for example 256 at 8 bits, lets the
        // table size and the stored header agree.
        if (h.bitCount <= 8 && !h.clrUsed)
            h.clrUsed = 1u << h.bitCount;
        const uint32_t colors = h.clrUsed;
        // The length of run-length data cannot be computed from width and height, so here the
        // header's image size is needed and must lie within the limit.
        if (compressed(hb) && !core) {
            if (!h.sizeImage || h.sizeImage > dib::kMaxImageBytes)
                return false;
        } else {
            // Uncompressed rows have a known size; a different biSizeImage is not believed.
            h.sizeImage = uint32_t(dib::imageBytes(h));
        }
        const size_t tableBytes = (bitfields ? 12 : 0) + 4 * size_t(colors);
        QByteArray block(qsizetype(dib::kInfoHeader + tableBytes), '\0');
        dib::writeHeader(data(block), h);
        if (bitfields)
            std::memcpy(data(block) + dib::kInfoHeader, masks, 12);
        uint8_t* table = data(block) + dib::kInfoHeader + (bitfields ? 12 : 0);
        const size_t entrySize = core ? 3 : 4;
        std::vector<uint8_t> raw(entrySize * colors);
        if (ar.Read(raw.data(), qint64(raw.size())) != qint64(raw.size()))
            return false;
        pos += raw.size();
        // Core files have 3-byte entries, which are widened to 4 bytes with a zero last byte.
        // Every stored table then has the same entry size.
        for (uint32_t i = 0; i < colors; ++i) {
            std::memcpy(table + 4 * i, raw.data() + entrySize * i, 3);
            table[4 * i + 3] = core ? 0 : raw[entrySize * i + 3];
        }
        // The bits start at bfOffBits: skip a gap, refuse an offset inside what was read.
        if (offBits < pos)
            return false;
        QByteArray gap;
        if (!readPieces(ar, gap, offBits - pos))
            return false;
        gap.clear();
        if (!readPieces(ar, block, h.sizeImage))
            return false;
        m_block = block;
        BuildPalette();
        return true;
    } catch (const platform::ArchiveError&) {
        Empty();
        return false;
    }
}

// Puts a file header in front of the block and writes both. For uncompressed images the image size
// is first recomputed and stored in the block itself, which is why the method is not const. The
// length check then keeps the writing loop inside m_block.
bool COXDIB::WriteArchive(platform::CArchive& ar)
{
    if (IsEmpty() || rec::le32(own(), 0) != dib::kInfoHeader)
        return false;
    uint8_t* h = data(m_block);
    const dib::Header hd = dib::readHeader(h);
    uint32_t imageSize = hd.sizeImage;
    if (!compressed(h)) {
        imageSize = uint32_t(dib::imageBytes(hd));
        rec::putLe32(h, 20, imageSize);
    }
    const uint32_t pal = PaletteBytes(h);
    if (dib::kInfoHeader + pal + uint64_t(imageSize) > uint64_t(m_block.size()))
        return false;
    uint8_t fh[dib::kFileHeader] = {};
    rec::putLe16(fh, 0, dib::kBM);
    rec::putLe32(fh, 2, uint32_t(dib::kInfoHeader + pal + imageSize + dib::kFileHeader));
    rec::putLe32(fh, 10, uint32_t(dib::kInfoHeader + pal + dib::kFileHeader));
    try {
        ar.Write(fh, sizeof fh);
        const size_t total = dib::kInfoHeader + pal + imageSize;
        for (size_t at = 0; at < total; at += kPiece)
            ar.Write(h + at, qint64(std::min(kPiece, total - at)));
    } catch (const platform::ArchiveError&) {
        return false;
    }
    return true;
}

bool COXDIB::Read(const QString& path)
{
    QFile f;
    if (!platform::storefile::openForReading(f, path))
        return false;
    platform::CArchive ar(&f, platform::CArchive::load);
    return ReadArchive(ar);
}

bool COXDIB::Write(const QString& path)
{
    // Made whole in memory, then written beside and renamed into place: a failure leaves the old
    // file.
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    {
        // The inner scope ends the archive's life before the buffer is closed and its bytes are
        // passed on.
        platform::CArchive ar(&buffer, platform::CArchive::store);
        if (!WriteArchive(ar))
            return false;
    }
    buffer.close();
    return platform::storefile::replace(path, bytes);
}

// Results of the two calls are not passed on; after a failed load the object is simply empty.
void COXDIB::Serialize(platform::CArchive& ar)
{
    if (ar.IsLoading())
        ReadArchive(ar);
    else
        WriteArchive(ar);
}

// Treats the name as a file to read. The current image is replaced only after decoding has
// succeeded, whereas Read has already emptied the object by the time it finds a bad header.
bool COXDIB::LoadResource(const QString& name)
{
    const QByteArray bytes =
        platform::storefile::readAll(name, platform::storefile::kPictureLimit).value_or(QByteArray());
    const QImage img = dib::decodeBmp(reinterpret_cast<const uint8_t*>(bytes.constData()), size_t(bytes.size()));
    if (img.isNull())
        return false;
    FromBitmap(img);
    return !IsEmpty();
}

// Decodes the block into a separate QImage, using the offsets found by parsePackedDib, which also
// gets the block's size. A null image means there is no block or it could not be parsed or
// decoded.
QImage COXDIB::MakeDeviceBitmap() const
{
    const uint8_t* h = own();
    if (!h)
        return {};
    dib::PackedDib p;
    if (!dib::parsePackedDib(h, size_t(m_block.size()), p))
        return {};
    const QVector<QRgb> table = dib::readTable(h + p.tableOffset, p.entries, p.tableEntrySize);
    return dib::decode(p.h, table, p.masks, h + p.bitsOffset, size_t(m_block.size()) - p.bitsOffset);
}

QImage COXDIB::SelectIntoDC(QSize& sizeOut) const
{
    sizeOut = QSize(0, 0);
    if (IsEmpty() || compressed(own()))
        return {};
    QImage img = MakeDeviceBitmap();
    if (!img.isNull())
        sizeOut = img.size();
    return img;
}

// The return value depends on the path taken: the full image height when source and destination
// sizes match and the painter at most translates, otherwise the height of the source rectangle. It
// is 0 when nothing was drawn. Smoothing is off so that scaled pixels keep their exact colours.
int COXDIB::Paint(QPainter& dc, const QRect& dest, const QRect& src)
{
    if (IsEmpty())
        return 0;
    const QImage img = MakeDeviceBitmap();
    if (img.isNull())
        return 0;
    dc.save();
    dc.setRenderHint(QPainter::SmoothPixmapTransform, false);
    int lines;
    if (dest.size() == src.size() && dc.worldTransform().type() <= QTransform::TxTranslate) {
        dc.drawImage(dest.topLeft(), img, src);
        lines = img.height();
    } else {
        dc.drawImage(dest, img, src);
        lines = src.height();
    }
    dc.restore();
    return lines;
}

void COXDIB::InitHeader(uint8_t* header, int width, int height, int bits)
{
    dib::initInfoHeader(header, width, height, bits);
}

// One-bit images stay at 1 bit and Indexed8 stays at 8; all other formats are stored as 24-bit. A
// given palette overwrites colour table entries only: pixel indices are not remapped, so it must
// be in the same order as the image's own table.
bool COXDIB::FromBitmap(const QImage& bitmap, const QVector<QRgb>* palette)
{
    Empty();
    if (bitmap.isNull())
        return false;
    const bool mono = bitmap.depth() == 1;
    const bool indexed = bitmap.format() == QImage::Format_Indexed8;
    const int bits = mono ? 1 : indexed ? 8 : 24;
    const int w = bitmap.width(), h = bitmap.height();
    uint8_t header[dib::kInfoHeader];
    InitHeader(header, w, h, bits);
    const uint32_t colors = GetNumColors(header);
    const size_t rb = size_t(dib::rowBytes(w, bits));
    QByteArray block(qsizetype(dib::kInfoHeader + 4 * size_t(colors) + rb * size_t(h)), '\0');
    std::memcpy(data(block), header, sizeof header);
    uint8_t* table = data(block) + dib::kInfoHeader;
    uint8_t* out = table + 4 * size_t(colors);
    dib::packImage(bitmap, table, colors, out);
    m_block = block;
    if (palette)
        MapColorTable(palette, false);
    BuildPalette();
    return true;
}

bool COXDIB::CreateEmpty(int bits, int width, int height)
{
    if (width < 1 || height < 1 || width > dib::kMaxDimension || height > dib::kMaxDimension)
        return false;
    // The 1064 extra bytes are the 40-byte header plus a full table of 256 four-byte entries,
    // reserved at every depth. The dimension check above keeps the product within bounds.
    const uint64_t rb = dib::rowBytes(width, bits < 2 ? 1 : bits < 5 ? 4 : bits < 9 ? 8 : 24);
    QByteArray block(qsizetype(rb * uint64_t(height) + 1064), '\0');
    uint8_t* h = data(block);
    InitHeader(h, width, height, bits);
    const uint32_t clrUsed = rec::le32(h, 32);
    // Repeats the 16 standard colours through the table: 256 entries take them 16 times over.
    for (uint32_t g = 0; g < clrUsed / 16; ++g)
        for (uint32_t i = 0; i < 16; ++i)
            rec::putLe32(h, dib::kInfoHeader + 4 * size_t(16 * g + i), dib::kStandardColors[i]);
    m_block = block;
    return true;
}

// Changes the table inside the block but not m_palette; FromBitmap and HalftoneTo8Bit call
// BuildPalette after it. With no palette given, the standard colours are used. Entries beyond the
// end of the palette keep their old values, and an image without a table is a success with nothing
// to do.
bool COXDIB::MapColorTable(const QVector<QRgb>* palette, bool usePaletteIndices)
{
    if (IsEmpty())
        return false;
    uint8_t* h = data(m_block);
    const uint32_t entries = GetNumColors(h);
    if (entries < 1 || (rec::le32(h, 16) == dib::BI_BITFIELDS && entries == 3))
        return true;
    uint8_t* table = h + dib::kInfoHeader;
    if (dib::kInfoHeader + 4 * size_t(entries) > size_t(m_block.size()))
        return false;
    // Stores consecutive 16-bit palette indices in place of colours, filling only the first half
    // of the table's space. The table must not be read as colours after that.
    if (usePaletteIndices) {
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
    const uint32_t n = std::min<uint32_t>({entries, 256u, uint32_t(palette->size())});
    for (uint32_t i = 0; i < n; ++i)
        rec::putLe32(table, 4 * size_t(i), (*palette)[int(i)] & 0xFFFFFF);
    return true;
}

namespace {

// Error-accumulating repeat counts that stretch `from` items to `to`.
std::vector<int> repeatCounts(int from, int to)
{
    std::vector<int> counts(static_cast<size_t>(from));
    const int64_t d = int64_t(to) - from;
    int64_t acc = 0;
    for (int i = 0; i < from; ++i) {
        acc += 2 * d;
        const int64_t q = (acc > 0 ? acc + from : acc - from) / (2 * int64_t(from));
        acc -= 2 * int64_t(from) * q;
        counts[size_t(i)] = int(q + 1);
    }
    return counts;
}

}  // namespace

// Scales by repeating or dropping whole pixels. No colours are mixed, so 8-bit palette indices
// stay valid. Depths below 8 are refused because pixels are copied as whole bytes.
bool COXDIB::ResizeImage(int width, int height)
{
    if (IsEmpty() || width < 1 || height < 1 || width > dib::kMaxDimension || height > dib::kMaxDimension)
        return false;
    const uint8_t* h = own();
    const int bits = GetBitCount(h);
    if (bits < 8 || compressed(h))
        return false;
    const QSize old = GetSize(h);
    const int oldH = std::abs(old.height());
    const size_t bpp = size_t(bits / 8);
    const size_t oldRow = size_t(dib::rowBytes(old.width(), bits));
    const size_t newRow = size_t(dib::rowBytes(width, bits));
    const size_t head = dib::kInfoHeader + PaletteBytes(h);
    QByteArray block(qsizetype(head + newRow * size_t(height)), '\0');
    std::memcpy(data(block), h, head);
    rec::putLe32(data(block), 4, uint32_t(width));
    // Keeps the sign of the old height, so the rows, copied in stored order, are still read from
    // the same end.
    rec::putLe32(data(block), 8, uint32_t(old.height() < 0 ? -height : height));
    rec::putLe32(data(block), 20, uint32_t(newRow * size_t(height)));
    const std::vector<int> cols = repeatCounts(old.width(), width);
    const std::vector<int> rows = repeatCounts(oldH, height);
    const uint8_t* src = FindBits(h);
    uint8_t* dst = data(block) + head;
    int outRow = 0;
    std::vector<uint8_t> line(newRow, 0);
    for (int y = 0; y < oldH && outRow < height; ++y) {
        if (rows[size_t(y)] == 0)
            continue;
        std::fill(line.begin(), line.end(), 0);
        const uint8_t* in = src + size_t(y) * oldRow;
        size_t at = 0;
        for (int x = 0; x < old.width(); ++x)
            for (int k = 0; k < cols[size_t(x)] && at + bpp <= size_t(width) * bpp; ++k, at += bpp)
                std::memcpy(line.data() + at, in + size_t(x) * bpp, bpp);
        for (int k = 0; k < rows[size_t(y)] && outRow < height; ++k, ++outRow)
            std::memcpy(dst + size_t(outRow) * newRow, line.data(), newRow);
    }
    // h and src point into the old block, so it may be replaced only after the last row has been
    // copied.
    m_block = block;
    BuildPalette();
    return true;
}

// Accepts multiples of 90, negative ones too: -90 becomes 270. Flips apply to the rotated image,
// along its new axes. Turning by nothing without a flip succeeds at once, even for a compressed
// block; otherwise compressed blocks are refused.
bool COXDIB::Rotate(int angle, bool flipVertical, bool flipHorizontal)
{
    if (angle % 90 != 0 || IsEmpty())
        return false;
    const int a = ((angle % 360) + 360) % 360;
    if (a == 0 && !flipVertical && !flipHorizontal)
        return true;
    const QByteArray oldBlock = m_block;
    const uint8_t* oh = reinterpret_cast<const uint8_t*>(oldBlock.constData());
    if (compressed(oh))
        return false;
    const int bits = GetBitCount(oh);
    const QSize os = GetSize(oh);
    const int W = os.width(), H = std::abs(os.height());
    const bool swap = a == 90 || a == 270;
    const int NW = swap ? H : W, NH = swap ? W : H;
    // The new image keeps the old header (bit count, masks, colour table), with the new size.
    const size_t head = dib::kInfoHeader + PaletteBytes(oh);
    const size_t oldRow = size_t(dib::rowBytes(W, bits)), newRow = size_t(dib::rowBytes(NW, bits));
    QByteArray block(qsizetype(head + newRow * size_t(NH)), '\0');
    uint8_t* nh = data(block);
    std::memcpy(nh, oh, head);
    rec::putLe32(nh, 4, uint32_t(NW));
    rec::putLe32(nh, 8, uint32_t(os.height() < 0 ? -NH : NH));
    rec::putLe32(nh, 20, uint32_t(newRow * size_t(NH)));
    const uint8_t* src = oh + head;
    uint8_t* dst = nh + head;
    for (int y = 0; y < H; ++y) {
        for (int x = 0; x < W; ++x) {
            int nx = 0, ny = 0;
            // x and y count stored columns and rows, and row 0 is the bottom one in a bottom-up
            // block. There, 90 turns clockwise: in a 3x2 image NW is 2 and NH is 3, so the bottom
            // left pixel (0, 0) goes to (0, 2), the top left.
            switch (a) {
            case 0:
                nx = flipHorizontal ? NW - 1 - x : x;
                ny = flipVertical ? NH - 1 - y : y;
                break;
            case 90:
                nx = flipHorizontal ? NW - 1 - y : y;
                ny = flipVertical ? x : NH - 1 - x;
                break;
            case 180:
                nx = flipHorizontal ? x : NW - 1 - x;
                ny = flipVertical ? y : NH - 1 - y;
                break;
            default:
                nx = flipHorizontal ? y : NW - 1 - y;
                ny = flipVertical ? NH - 1 - x : x;
                break;
            }
            const uint8_t* in = src + size_t(y) * oldRow;
            uint8_t* out = dst + size_t(ny) * newRow;
            if (bits >= 8) {
                const size_t bpp = size_t(bits / 8);
                std::memcpy(out + size_t(nx) * bpp, in + size_t(x) * bpp, bpp);
            } else if (bits == 4) {
                // Even pixels sit in the high half of a byte, odd ones in the low half. Values are
                // merged with OR, which works only because the new block starts zeroed; the 1-bit
                // case below does the same, with the leftmost pixel in the highest bit.
                const uint8_t v = (x & 1) ? (in[x >> 1] & 0x0F) : (in[x >> 1] >> 4);
                out[nx >> 1] |= (nx & 1) ? v : uint8_t(v << 4);
            } else {
                const uint8_t v = (in[x >> 3] >> (7 - (x & 7))) & 1;
                out[nx >> 3] |= uint8_t(v << (7 - (nx & 7)));
            }
        }
    }
    m_block = block;
    BuildPalette();
    return true;
}

// Reduces 24- or 32-bit pixels to the halftone palette with ordered dithering. Size and row order
// are kept.
bool COXDIB::HalftoneTo8Bit()
{
    if (IsEmpty())
        return false;
    // Shares the old bytes and keeps them alive, since oh and src are still read after CreateEmpty
    // has replaced m_block.
    const QByteArray oldBlock = m_block;
    const uint8_t* oh = reinterpret_cast<const uint8_t*>(oldBlock.constData());
    const int bits = GetBitCount(oh);
    if (bits < 24 || compressed(oh))
        return false;
    QVector<QRgb> halftone;
    if (!CreateHalftonePalette(halftone))
        return false;
    const QSize os = GetSize(oh);
    const int W = os.width(), H = std::abs(os.height());
    // 32-bit pixels are read through their masks (the standard ones without BI_BITFIELDS).
    uint32_t masks[3] = {0xFF0000, 0xFF00, 0xFF};
    if (rec::le32(oh, 16) == dib::BI_BITFIELDS)
        for (int i = 0; i < 3; ++i)
            masks[i] = rec::le32(oh, dib::kInfoHeader + 4 * size_t(i));
    // Extracts one masked channel and scales it to 0..255 with rounding. For a 10-bit mask, 512
    // becomes (512 * 255 + 511) / 1023 = 128. A zero mask returns early, as the search for its
    // lowest set bit would not end.
    auto channel = [](uint32_t v, uint32_t m) -> int {
        if (!m)
            return 0;
        int s = 0;
        while (!((m >> s) & 1))
            ++s;
        const uint32_t max = m >> s;
        return int((uint64_t((v & m) >> s) * 255 + max / 2) / max);
    };
    const uint8_t* src = FindBits(oh);
    const size_t oldRow = size_t(dib::rowBytes(W, bits));
    if (!CreateEmpty(8, W, H)) {
        m_block = oldBlock;
        return false;
    }
    // CreateEmpty was given the absolute height, so a top-down source needs its negative height
    // put back; the rows are copied in stored order.
    if (os.height() < 0)
        rec::putLe32(data(m_block), 8, uint32_t(os.height()));
    MapColorTable(&halftone, false);
    uint8_t* dst = data(m_block) + dib::kInfoHeader + 1024;
    const size_t newRow = size_t(dib::rowBytes(W, 8));
    // The second palette entry decides whether cube indices can be stored directly or have to go
    // through the translation table.
    const bool identity = halftone.size() > 1 && (halftone[1] & 0xFFFFFF) == 0x2C0000;
    const uint8_t* translate = halftoneTranslation();
    for (int y = 0; y < H; ++y) {
        const uint8_t* in = src + size_t(y) * oldRow;
        uint8_t* out = dst + size_t(y) * newRow;
        for (int x = 0; x < W; ++x) {
            int b, g, r;
            if (bits == 24) {
                b = in[3 * x];
                g = in[3 * x + 1];
                r = in[3 * x + 2];
            } else {
                const uint32_t v = rec::le32(in, size_t(x) * 4);
                r = channel(v, masks[0]);
                g = channel(v, masks[1]);
                b = channel(v, masks[2]);
            }
            const int t = kHalftoneMatrix[x % 8][y % 8];
            // Gives a level from 0 to 5. A value of 100 is 1 with remainder 49: a threshold of 38
            // raises it to 2, one of 50 leaves it at 1. 255 has remainder 0, so it stays at 5 and
            // the index never exceeds 215.
            auto level = [t](int v) { return v / 51 + (v % 51 > t ? 1 : 0); };
            const int index = 36 * level(b) + 6 * level(g) + level(r);
            out[x] = identity ? uint8_t(index) : translate[index];
        }
    }
    BuildPalette();
    return true;
}

// Adds no entries: the argument is left untouched and the count is 0.
int COXDIB::CreateSystemPalette(QVector<QRgb>&) { return 0; }

// Reads the table that follows a header owned by the caller. No length is passed, so the whole
// table must be present in memory behind the header. The empty probe only lends its GetNumColors,
// which works on the given header. Without a table, count is 0 and the result is empty.
QVector<QRgb> COXDIB::CreatePaletteFromHeader(const uint8_t* header, int& count)
{
    COXDIB probe;
    count = 0;
    if (!header)
        return {};
    const uint32_t n = probe.GetNumColors(header);
    if (!n)
        return {};
    const bool core = rec::le32(header, 0) == dib::kCoreHeader;
    const size_t at = rec::le32(header, 0) + (!core && rec::le32(header, 16) == dib::BI_BITFIELDS ? 12 : 0);
    count = int(n);
    return dib::readTable(header + at, n, core ? 3 : 4);
}

bool COXDIB::CreateHalftonePalette(QVector<QRgb>& palette)
{
    // The halftone palette is the platform's fixed table: always available.
    palette = dib::halftonePalette();
    return true;
}

// Does nothing and reports success.
bool COXDIB::ClearSystemPalette() { return true; }
