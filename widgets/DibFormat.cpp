/*
 * Turns BMP files and packed DIBs held in memory into QImages, and packs pixels back into the
 * stored forms. Decoding runs in steps: parseBmp or parsePackedDib checks the header and records
 * offsets into the caller's buffer, readTable copies the colours, and decode expands the bits,
 * through decodeRle when they are run-length coded. The way back is initInfoHeader and packImage,
 * or encodeRle8 and encodeRle4 for coded rows. The field readers and readTable take no length, so
 * their callers must have checked the buffer first.
 */
#include "widgets/DibFormat.h"

#include "platform/Bytes.h"

#include <algorithm>
#include <cstring>

namespace dib {

// The order matters: halftonePalette puts the first eight at its start and the last eight at its
// end. The top byte is zero, so alpha has to be added before a value serves as an opaque QRgb.
const uint32_t kStandardColors[16] = {0x000000, 0x800000, 0x008000, 0x808000, 0x000080, 0x800080, 0x008080, 0xC0C0C0,
                                      0x808080, 0xFF0000, 0x00FF00, 0xFFFF00, 0x0000FF, 0xFF00FF, 0x00FFFF, 0xFFFFFF};

// The caller guarantees 40 readable bytes at p. Height is read as signed because its sign tells
// the row order.
Header readHeader(const uint8_t* p)
{
    Header h;
    h.size = rec::le32(p, 0);
    h.width = rec::les32(p, 4);
    h.height = rec::les32(p, 8);
    h.planes = rec::le16(p, 12);
    h.bitCount = rec::le16(p, 14);
    h.compression = rec::le32(p, 16);
    h.sizeImage = rec::le32(p, 20);
    h.xPelsPerMeter = rec::les32(p, 24);
    h.yPelsPerMeter = rec::les32(p, 28);
    h.clrUsed = rec::le32(p, 32);
    h.clrImportant = rec::le32(p, 36);
    return h;
}

// Width and height are unsigned 16-bit here, so such an image is always bottom-up. Compression and
// clrUsed keep their defaults, which makes colorEntries assume the full table for the bit depth.
Header readCoreHeader(const uint8_t* p)
{
    Header h;
    h.size = kInfoHeader;
    h.width = rec::le16(p, 4);
    h.height = rec::le16(p, 6);
    h.planes = rec::le16(p, 8);
    h.bitCount = rec::le16(p, 10);
    return h;
}

void writeHeader(uint8_t* p, const Header& h)
{
    rec::putLe32(p, 0, h.size);
    rec::putLe32(p, 4, uint32_t(h.width));
    rec::putLe32(p, 8, uint32_t(h.height));
    rec::putLe16(p, 12, h.planes);
    rec::putLe16(p, 14, h.bitCount);
    rec::putLe32(p, 16, h.compression);
    rec::putLe32(p, 20, h.sizeImage);
    rec::putLe32(p, 24, uint32_t(h.xPelsPerMeter));
    rec::putLe32(p, 28, uint32_t(h.yPelsPerMeter));
    rec::putLe32(p, 32, h.clrUsed);
    rec::putLe32(p, 36, h.clrImportant);
}

// Rows are padded to whole 32-bit words. Five pixels of 24 bits are 120 bits; (120 + 31) / 32 = 4
// words, so 16 bytes.
uint64_t rowBytes(int64_t width, int bitCount)
{
    if (width <= 0 || bitCount <= 0 || bitCount > 32)
        return 0;
    return ((uint64_t(width) * uint64_t(bitCount) + 31) / 32) * 4;
}

// INT32_MIN has no positive counterpart in 32 bits, so it gives 0 instead of overflowing on
// negation.
int32_t absHeight(const Header& h)
{
    if (h.height == INT32_MIN)
        return 0;
    return h.height < 0 ? -h.height : h.height;
}

// The uncompressed size, whatever h.compression says. The largest sane header gives 32768 rows of
// 131072 bytes, which needs the 64-bit result.
uint64_t imageBytes(const Header& h) { return rowBytes(h.width, h.bitCount) * uint64_t(absHeight(h)); }

// A nonzero clrUsed counts at every depth: a 24-bit image with clrUsed 16 still has 16 entries
// lying between its header and its bits. Check the header with headerSane before sizing anything
// from this.
uint32_t colorEntries(const Header& h)
{
    if (h.clrUsed)
        return h.clrUsed;
    switch (h.bitCount) {
    case 1: return 2;
    case 4: return 16;
    case 8: return 256;
    default: return 0;
    }
}

bool headerSane(const Header& h)
{
    if (h.width < 1 || h.width > kMaxDimension || h.height == 0 || h.height == INT32_MIN ||
        absHeight(h) > kMaxDimension)
        return false;
    switch (h.bitCount) {
    case 1:
    case 4:
    case 8:
    case 16:
    case 24:
    case 32: break;
    default: return false;
    }
    // The shift is evaluated only for depths up to 8. A 4-bit image may thus declare 16 colours
    // but not 17, and deeper images at most 256.
    if (h.bitCount <= 8 ? h.clrUsed > (1u << h.bitCount) : h.clrUsed > 256)
        return false;
    switch (h.compression) {
    case BI_RGB: break;
    case BI_RLE8:
        // Coded rows are stored bottom-up only, and decode relies on that when it flips them, so a
        // top-down height is refused.
        if (h.bitCount != 8 || h.height < 0)
            return false;
        break;
    case BI_RLE4:
        if (h.bitCount != 4 || h.height < 0)
            return false;
        break;
    case BI_BITFIELDS:
        if (h.bitCount != 16 && h.bitCount != 32)
            return false;
        break;
    default: return false;
    }
    // Width and height within bounds can still multiply to too much: 32768 x 32768 is 128 MiB at 1
    // bit and passes, but 1 GiB at 8 bits and fails. Coded images are held to their uncompressed
    // size too.
    return imageBytes(h) <= kMaxImageBytes;
}

namespace {

// Accepting only listed sizes also keeps the later offset sums small, since the size comes
// straight from the data.
bool knownHeaderSize(uint32_t size, unsigned allowed)
{
    if (size == kCoreHeader)
        return allowed & kCore;
    if (size == kInfoHeader)
        return allowed & kInfo;
    if (size == 52 || size == 56 || size == 64 || size == 108 || size == 124)
        return allowed & kV2toV5;
    return false;
}

// Masks live inside headers of 52 bytes and more (except the 64-byte OS/2 form), after a
// 40- or 64-byte one.
bool masksInHeader(uint32_t size) { return size >= 52 && size != 64; }

// Red, green and blue in that order: 5 bits each for 16-bit pixels, 8 bits each otherwise. Meant
// for 16- and 32-bit images that carry no masks of their own.
void defaultMasks(const Header& h, uint32_t m[3])
{
    if (h.bitCount == 16) {
        m[0] = 0x7C00;
        m[1] = 0x03E0;
        m[2] = 0x001F;
    } else {
        m[0] = 0xFF0000;
        m[1] = 0xFF00;
        m[2] = 0xFF;
    }
}

}  // namespace

// Each length check comes before the read that depends on it, so the order of the steps must stay.
// On any status but Ok, out holds only what was filled in before the failure.
BmpStatus parseBmp(const uint8_t* data, size_t len, BmpLayout& out, unsigned headersAllowed)
{
    out = BmpLayout{};
    if (len == 0)
        return BmpStatus::Empty;
    if (len < kFileHeader || rec::le16(data, 0) != kBM)
        return BmpStatus::NotBmp;
    out.fileSizeField = rec::le32(data, 2);
    out.offBits = rec::le32(data, 10);
    if (len < kFileHeader + 4)
        return BmpStatus::Truncated;
    out.headerSize = rec::le32(data, kFileHeader);
    if (!knownHeaderSize(out.headerSize, headersAllowed))
        return BmpStatus::BadHeader;
    // Subtracting from len, already known to be at least 18, avoids adding to a size taken from
    // the file.
    if (len - kFileHeader < out.headerSize)
        return BmpStatus::Truncated;
    const uint8_t* hp = data + kFileHeader;
    out.h = out.headerSize == kCoreHeader ? readCoreHeader(hp) : readHeader(hp);
    // From here on h describes the 40-byte form; the stored size remains in out.headerSize, which
    // the offsets below need.
    out.h.size = kInfoHeader;
    if (!headerSane(out.h))
        return BmpStatus::BadHeader;
    size_t pos = kFileHeader + out.headerSize;
    if (out.h.compression == BI_BITFIELDS) {
        // Masks start 40 bytes into a long header, otherwise right after the header. With a
        // 40-byte header they take bytes 54 to 65 and the table starts at 66; with a 108-byte one
        // they also start at 54, but the table starts at 122.
        const size_t at = masksInHeader(out.headerSize) ? kFileHeader + 40 : pos;
        if (!masksInHeader(out.headerSize))
            pos += 12;
        if (pos > len)
            return BmpStatus::Truncated;
        for (int i = 0; i < 3; ++i)
            out.masks[i] = rec::le32(data, at + 4 * i);
    } else if (out.h.bitCount == 16 || out.h.bitCount == 32) {
        defaultMasks(out.h, out.masks);
    }
    out.tableOffset = pos;
    out.tableEntrySize = out.headerSize == kCoreHeader ? 3 : 4;
    out.entries = colorEntries(out.h);
    // headerSane has limited the entries to 256, so this sum stays small. A 40-byte header with
    // 256 colours ends its table at 14 + 40 + 1024 = 1078.
    const size_t tableEnd = pos + size_t(out.entries) * out.tableEntrySize;
    // The bits may not begin inside the headers or the table. A table that itself runs past the
    // file counts as truncation, the other cases as a bad header. A gap between table and bits is
    // accepted.
    if (out.offBits < tableEnd)
        return out.offBits < pos ? BmpStatus::BadHeader
                                 : (tableEnd > len ? BmpStatus::Truncated : BmpStatus::BadHeader);
    if (tableEnd > len || out.offBits > len)
        return BmpStatus::Truncated;
    out.bitsOffset = out.offBits;
    const size_t available = len - out.bitsOffset;
    uint64_t need = imageBytes(out.h);
    // The length of coded bits can't be worked out from the dimensions, so the stored size is
    // used, or the rest of the file when that is 0. For uncompressed bits sizeImage is ignored.
    if (out.h.compression == BI_RLE8 || out.h.compression == BI_RLE4)
        need = out.h.sizeImage ? out.h.sizeImage : available;
    // A need of 0 arises when a coded image has no stored size and nothing follows the table.
    if (need > available || need == 0)
        return BmpStatus::Truncated;
    out.bitsLength = size_t(need);
    return BmpStatus::Ok;
}

// Has no file header to give an offset, so the bits are taken to follow the table directly.
// Success means that header, masks and table fit; the bits are not measured here, and bitsOffset
// may equal len. Decode with the remaining length to keep rows in bounds.
bool parsePackedDib(const uint8_t* data, size_t len, PackedDib& out)
{
    out = PackedDib{};
    if (len < 4)
        return false;
    out.headerSize = rec::le32(data, 0);
    if (!knownHeaderSize(out.headerSize, kAnyHeader) || len < out.headerSize)
        return false;
    out.h = out.headerSize == kCoreHeader ? readCoreHeader(data) : readHeader(data);
    out.h.size = kInfoHeader;
    if (!headerSane(out.h))
        return false;
    size_t pos = out.headerSize;
    if (out.h.compression == BI_BITFIELDS) {
        const size_t at = masksInHeader(out.headerSize) ? 40 : pos;
        if (!masksInHeader(out.headerSize))
            pos += 12;
        if (pos > len)
            return false;
        for (int i = 0; i < 3; ++i)
            out.masks[i] = rec::le32(data, at + 4 * i);
    } else if (out.h.bitCount == 16 || out.h.bitCount == 32) {
        defaultMasks(out.h, out.masks);
    }
    out.tableOffset = pos;
    out.tableEntrySize = out.headerSize == kCoreHeader ? 3 : 4;
    out.entries = colorEntries(out.h);
    out.bitsOffset = pos + size_t(out.entries) * out.tableEntrySize;
    return out.bitsOffset <= len;
}

// Entries are stored blue, green, red; the fourth byte of a 4-byte entry is skipped. The caller
// has checked that entries * entrySize bytes are there.
QVector<QRgb> readTable(const uint8_t* table, uint32_t entries, size_t entrySize)
{
    QVector<QRgb> t;
    t.reserve(int(entries));
    for (uint32_t i = 0; i < entries; ++i) {
        const uint8_t* e = table + i * entrySize;
        t.append(qRgb(e[2], e[1], e[0]));
    }
    return t;
}

namespace {

// One colour channel of a masked pixel, scaled to 0..255 whatever its width.
struct MaskChannel {
    uint32_t mask = 0;
    int shift = 0;
    uint32_t max = 0;
    uint8_t get(uint32_t v) const
    {
        if (!max)
            return 0;
        // Adding max / 2 rounds to nearest: a 5-bit 16 gives (16 * 255 + 15) / 31 = 132. The
        // product is taken in 64 bits because a wide mask would overflow 32.
        return uint8_t((uint64_t((v & mask) >> shift) * 255 + max / 2) / max);
    }
};

MaskChannel channel(uint32_t mask)
{
    MaskChannel c;
    c.mask = mask;
    // An empty mask must leave before the loop below, which ends only on finding a set bit. Its
    // max of 0 makes get return 0.
    if (!mask)
        return c;
    while (!((mask >> c.shift) & 1))
        ++c.shift;
    // For 0x7C00 the shift is 10 and max is 31.
    c.max = mask >> c.shift;
    return c;
}

}  // namespace

QImage decode(const Header& h, const QVector<QRgb>& table, const uint32_t masks[3], const uint8_t* bits, size_t bitsLen)
{
    if (!headerSane(h))
        return {};
    const int w = h.width;
    const int hh = absHeight(h);
    // Tested before the image is allocated. 8192 x 8192 pixels reach the limit exactly and are
    // still accepted.
    if (uint64_t(w) * uint64_t(hh) * 4 > kMaxDecodedBytes)
        return {};
    QImage img(w, hh, QImage::Format_RGB32);
    if (img.isNull())
        return {};
    img.fill(0xFF000000u);
    // An index past the end of a short table gives black rather than reading outside it.
    auto lookup = [&](uint32_t i) -> QRgb { return i < uint32_t(table.size()) ? table[int(i)] : 0xFF000000u; };
    if (h.compression == BI_RLE8 || h.compression == BI_RLE4) {
        const std::vector<uint8_t> idx = decodeRle(bits, bitsLen, w, hh, h.compression == BI_RLE4);
        for (int r = 0; r < hh; ++r) {
            // decodeRle returns w * hh indices whatever the input held, so each row read here
            // exists. Its row 0 is the bottom one.
            QRgb* out = reinterpret_cast<QRgb*>(img.scanLine(hh - 1 - r));
            const uint8_t* in = idx.data() + size_t(r) * size_t(w);
            for (int x = 0; x < w; ++x)
                out[x] = lookup(in[x]);
        }
        return img;
    }
    const size_t rb = size_t(rowBytes(w, h.bitCount));
    const MaskChannel cr = channel(masks[0]), cg = channel(masks[1]), cb = channel(masks[2]);
    for (int r = 0; r < hh; ++r) {
        const size_t stored = h.height > 0 ? size_t(hh - 1 - r) : size_t(r);
        // Skips instead of stopping: in a bottom-up image the top rows are stored last, so when
        // bits are cut short the first rows tried are missing while later ones are present.
        if ((stored + 1) * rb > bitsLen)
            continue;
        const uint8_t* in = bits + stored * rb;
        QRgb* out = reinterpret_cast<QRgb*>(img.scanLine(r));
        switch (h.bitCount) {
        case 1:
            // The leftmost pixel is the highest bit: x = 10 reads byte 1, shifted right by 5.
            for (int x = 0; x < w; ++x)
                out[x] = lookup((in[x >> 3] >> (7 - (x & 7))) & 1);
            break;
        case 4:
            // Even pixels sit in the high half of the byte, odd ones in the low half.
            for (int x = 0; x < w; ++x)
                out[x] = lookup((x & 1) ? (in[x >> 1] & 0x0F) : (in[x >> 1] >> 4));
            break;
        case 8:
            for (int x = 0; x < w; ++x)
                out[x] = lookup(in[x]);
            break;
        case 16:
            for (int x = 0; x < w; ++x) {
                const uint32_t v = rec::le16(in, size_t(x) * 2);
                out[x] = qRgb(cr.get(v), cg.get(v), cb.get(v));
            }
            break;
        case 24:
            for (int x = 0; x < w; ++x)
                out[x] = qRgb(in[3 * x + 2], in[3 * x + 1], in[3 * x]);
            break;
        case 32:
            for (int x = 0; x < w; ++x) {
                const uint32_t v = rec::le32(in, size_t(x) * 4);
                out[x] = qRgb(cr.get(v), cg.get(v), cb.get(v));
            }
            break;
        }
    }
    return img;
}

QImage decodeBmp(const uint8_t* data, size_t len)
{
    BmpLayout l;
    if (parseBmp(data, len, l) != BmpStatus::Ok)
        return {};
    const QVector<QRgb> table = readTable(data + l.tableOffset, l.entries, l.tableEntrySize);
    return decode(l.h, table, l.masks, data + l.bitsOffset, l.bitsLength);
}

// Codes are byte pairs: a nonzero count repeats a value, a zero count introduces an escape. Pixels
// that no code reaches stay at index 0, and input that ends early gives the picture decoded so
// far.
std::vector<uint8_t> decodeRle(const uint8_t* data, size_t len, int width, int height, bool rle4)
{
    std::vector<uint8_t> out(size_t(std::max(width, 0)) * size_t(std::max(height, 0)), 0);
    int x = 0, y = 0;
    size_t i = 0;
    // x advances even when the pixel is outside, so a run that is too long is clipped at the row's
    // end and doesn't spill into the next row.
    auto put = [&](uint8_t v) {
        if (x >= 0 && x < width && y >= 0 && y < height)
            out[size_t(y) * size_t(width) + size_t(x)] = v;
        ++x;
    };
    while (i + 1 < len && y < height) {
        const uint8_t count = data[i], value = data[i + 1];
        i += 2;
        if (count) {
            // A 4-bit run alternates the two halves of its value: count 5 with 0x12 gives 1, 2, 1,
            // 2, 1.
            for (int k = 0; k < count; ++k)
                put(rle4 ? ((k & 1) ? (value & 0x0F) : (value >> 4)) : value);
            continue;
        }
        if (value == 0) {  // end of line
            x = 0;
            ++y;
        } else if (value == 1) {  // end of bitmap
            break;
        } else if (value == 2) {  // delta
            if (i + 1 >= len)
                break;
            // Both offsets are unsigned, so a delta moves only right and towards later rows, which
            // are higher in the picture.
            x += data[i];
            y += data[i + 1];
            i += 2;
        } else {  // absolute run of `value` pixels, padded to a word
            const size_t bytes = rle4 ? (size_t(value) + 1) / 2 : value;
            if (i + bytes > len)
                break;
            for (int k = 0; k < value; ++k)
                put(rle4 ? ((k & 1) ? (data[i + k / 2] & 0x0F) : (data[i + k / 2] >> 4)) : data[i + k]);
            // Five 4-bit pixels take 3 bytes and advance by 4. The step may pass len by one, which
            // the loop condition handles.
            i += (bytes + 1) & ~size_t(1);
        }
    }
    return out;
}

namespace {

// Codes one row of pixel values (one per byte) in the shared run/absolute form; rle4 packs
// two pixels a byte.
void encodeRow(std::vector<uint8_t>& out, const std::vector<uint8_t>& p, bool rle4)
{
    const int w = int(p.size());
    int x = 0;
    while (x < w) {
        int run = 1;
        // The count is a single byte, so longer runs are split at 255.
        while (x + run < w && run < 255 && p[size_t(x + run)] == p[size_t(x)])
            ++run;
        if (run >= 2) {
            out.push_back(uint8_t(run));
            out.push_back(rle4 ? uint8_t((p[size_t(x)] << 4) | p[size_t(x)]) : p[size_t(x)]);
            x += run;
            continue;
        }
        int end = x;
        // Stops just before two equal pixels so that they start a run of their own. At least one
        // pixel is taken, because a pair at x was handled above. The row 5 5 5 7 8 9 at 8 bits
        // becomes 03 05, then 00 03 07 08 09 and a padding 00.
        while (end < w && end - x < 255 && !(end + 1 < w && p[size_t(end + 1)] == p[size_t(end)]))
            ++end;
        const int n = end - x;
        // After a zero byte, 1 and 2 mean end of bitmap and delta, so one or two literal pixels
        // have to be written as runs of length 1.
        if (n < 3) {
            for (int k = 0; k < n; ++k) {
                out.push_back(1);
                out.push_back(rle4 ? uint8_t(p[size_t(x + k)] << 4) : p[size_t(x + k)]);
            }
        } else {
            out.push_back(0);
            out.push_back(uint8_t(n));
            size_t bytes = 0;
            if (rle4) {
                for (int k = 0; k < n; k += 2, ++bytes)
                    out.push_back(uint8_t((p[size_t(x + k)] << 4) | (k + 1 < n ? p[size_t(x + k + 1)] : 0)));
            } else {
                for (int k = 0; k < n; ++k, ++bytes)
                    out.push_back(p[size_t(x + k)]);
            }
            if (bytes & 1)
                out.push_back(0);
        }
        x = end;
    }
}

// Unpacks each padded row to one byte per pixel so that encodeRow can compare pixels alike at both
// depths. rows must hold height * rb bytes.
std::vector<uint8_t> encodeRle(const uint8_t* rows, int width, int height, bool rle4)
{
    std::vector<uint8_t> out;
    const size_t rb = size_t(rowBytes(width, rle4 ? 4 : 8));
    std::vector<uint8_t> px(size_t(std::max(width, 0)));
    for (int y = 0; y < height; ++y) {
        const uint8_t* in = rows + size_t(y) * rb;
        for (int x = 0; x < width; ++x)
            px[size_t(x)] = rle4 ? ((x & 1) ? (in[x >> 1] & 0x0F) : (in[x >> 1] >> 4)) : in[x];
        encodeRow(out, px, rle4);
        out.push_back(0);
        out.push_back(y + 1 < height ? 0 : 1);  // end of line, end of bitmap after the last
    }
    // With no rows the loop writes no end marker, so it is added here.
    if (height <= 0) {
        out.push_back(0);
        out.push_back(1);
    }
    return out;
}

}  // namespace

std::vector<uint8_t> encodeRle8(const uint8_t* rows, int width, int height)
{
    return encodeRle(rows, width, height, false);
}
std::vector<uint8_t> encodeRle4(const uint8_t* rows, int width, int height)
{
    return encodeRle(rows, width, height, true);
}

// Built on first use and shared afterwards, so the reference stays valid. Entries 0-7 and 248-255
// are standard colours, 224-247 greys, and the cube starts at 8: levels r, g, b are at 8 + 36r +
// 6g + b, which puts (51, 0, 0) at 44.
const QVector<QRgb>& halftonePalette()
{
    static const QVector<QRgb> palette = [] {
        QVector<QRgb> p;
        p.reserve(256);
        for (int i = 0; i < 8; ++i)
            p.append(0xFF000000u | kStandardColors[i]);
        // The cube, red varying slowest: its order differs from the dither's index order,
        // which is why the reduction translates through a table derived from these colours.
        for (int r = 0; r < 6; ++r)
            for (int g = 0; g < 6; ++g)
                for (int b = 0; b < 6; ++b)
                    p.append(qRgb(51 * r, 51 * g, 51 * b));
        // Greys 10, 20, ... 240: none of them is a cube level (a multiple of 51).
        for (int i = 0; i < 24; ++i)
            p.append(qRgb(10 + 10 * i, 10 + 10 * i, 10 + 10 * i));
        for (int i = 8; i < 16; ++i)
            p.append(0xFF000000u | kStandardColors[i]);
        return p;
    }();
    return palette;
}

// Clearing first leaves compression at BI_RGB and the resolution at 0. A 1-bit header keeps
// clrUsed 0, which colorEntries reads as 2 colours.
void initInfoHeader(uint8_t* header, int width, int height, int bits)
{
    std::memset(header, 0, kInfoHeader);
    int bitCount = 24;
    uint32_t clrUsed = 0;
    if (bits < 2)
        bitCount = 1;
    else if (bits < 5)
        bitCount = 4, clrUsed = 16;
    else if (bits < 9)
        bitCount = 8, clrUsed = 256;
    rec::putLe32(header, 0, kInfoHeader);
    rec::putLe32(header, 4, uint32_t(width));
    rec::putLe32(header, 8, uint32_t(height));
    rec::putLe16(header, 12, 1);
    rec::putLe16(header, 14, uint16_t(bitCount));
    // The height is negated in 64 bits, so even the lowest int works. 101 x 50 at 24 bits gives
    // 304 * 50 = 15200.
    rec::putLe32(header, 20, uint32_t(rowBytes(width, bitCount) * uint64_t(height < 0 ? -int64_t(height) : height)));
    rec::putLe32(header, 32, clrUsed);
}

// The depth is chosen from the image, not from a header, so the caller's header and buffers must
// match it. The bits must start zeroed: mono pixels are OR-ed in, and row padding is not written.
void packImage(const QImage& image, uint8_t* table, uint32_t entries, uint8_t* bits)
{
    const bool mono = image.depth() == 1;
    const bool indexed = image.format() == QImage::Format_Indexed8;
    const int w = image.width(), h = image.height();
    const size_t rb = size_t(rowBytes(w, mono ? 1 : indexed ? 8 : 24));
    if (mono || indexed) {
        const QVector<QRgb> colors = image.colorTable();
        // Written little-endian, a colour without alpha becomes blue, green, red, 0, the layout
        // readTable expects. Colours beyond entries are dropped.
        for (int i = 0; i < colors.size() && uint32_t(i) < entries; ++i)
            rec::putLe32(table, 4 * size_t(i), colors[i] & 0xFFFFFF);
        for (int y = 0; y < h; ++y) {
            // The image's top row goes last, as bottom-up storage requires.
            uint8_t* row = bits + size_t(h - 1 - y) * rb;
            for (int x = 0; x < w; ++x) {
                const int v = image.pixelIndex(x, y);
                if (mono)
                    row[x >> 3] |= uint8_t((v & 1) << (7 - (x & 7)));
                else
                    row[x] = uint8_t(v);
            }
        }
        return;
    }
    // A known 32-bit format lets each line be read as QRgb. Alpha is not stored.
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < h; ++y) {
        const QRgb* in = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
        uint8_t* row = bits + size_t(h - 1 - y) * rb;
        for (int x = 0; x < w; ++x) {
            row[3 * x] = uint8_t(qBlue(in[x]));
            row[3 * x + 1] = uint8_t(qGreen(in[x]));
            row[3 * x + 2] = uint8_t(qRed(in[x]));
        }
    }
}

}  // namespace dib
