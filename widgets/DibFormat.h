#pragma once
// The BMP file and packed-DIB format shared by the bitmap classes: bounded header parsing,
// pixel decoding into a QImage and our own run-length codec. Every reader of outside bytes
// goes through parseBmp/parsePackedDib, which check each header value before anything is
// computed from it, so a hostile file is refused instead of read past its end.
#include <QImage>
#include <QVector>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace dib {

constexpr uint16_t kBM = 0x4D42;
constexpr uint32_t BI_RGB = 0;
constexpr uint32_t BI_RLE8 = 1;
constexpr uint32_t BI_RLE4 = 2;
constexpr uint32_t BI_BITFIELDS = 3;
constexpr size_t kFileHeader = 14;
constexpr size_t kInfoHeader = 40;
constexpr size_t kCoreHeader = 12;
// Larger than any picture the client shows; keeps row and image sizes far from overflow.
constexpr int32_t kMaxDimension = 32768;
constexpr uint64_t kMaxImageBytes = uint64_t(512) << 20;
// The decoded picture (32 bits a pixel) is bounded too: a few bytes of run-length codes, or a
// header whose bits are missing, must not make the client allocate gigabytes.
constexpr uint64_t kMaxDecodedBytes = uint64_t(256) << 20;

// The fields of a BITMAPINFOHEADER (a core header is widened into one).
struct Header {
    uint32_t size = kInfoHeader;
    int32_t width = 0;
    int32_t height = 0;  // negative: rows stored top-down
    uint16_t planes = 1;
    uint16_t bitCount = 0;
    uint32_t compression = BI_RGB;
    uint32_t sizeImage = 0;
    int32_t xPelsPerMeter = 0;
    int32_t yPelsPerMeter = 0;
    uint32_t clrUsed = 0;
    uint32_t clrImportant = 0;
};

Header readHeader(const uint8_t* p);            // 40-byte layout at p
Header readCoreHeader(const uint8_t* p);        // 12-byte layout at p, widened
void writeHeader(uint8_t* p, const Header& h);  // 40-byte layout at p

// Padded bytes of one row; 0 for impossible values.
uint64_t rowBytes(int64_t width, int bitCount);
uint64_t imageBytes(const Header& h);  // rowBytes × |height|
// biClrUsed when nonzero, else 2/16/256 for 1/4/8 bits, 0 above.
uint32_t colorEntries(const Header& h);
int32_t absHeight(const Header& h);

// Bounds every header value: width, |height|, bit count and planes, colour count (at most
// 2^bits and 256), compression against bit count, image bytes. True when sane.
bool headerSane(const Header& h);

// A BMP file laid out in a byte buffer, every offset checked against its length.
struct BmpLayout {
    uint32_t fileSizeField = 0;
    uint32_t offBits = 0;
    uint32_t headerSize = 0;    // as stored: 12, 40, 52, 56, 64, 108 or 124
    Header h;                   // widened to 40-byte form
    size_t tableOffset = 0;     // first colour entry
    size_t tableEntrySize = 4;  // 3 after a core header
    uint32_t entries = 0;
    uint32_t masks[3] = {0, 0, 0};
    size_t bitsOffset = 0;  // = offBits
    size_t bitsLength = 0;  // bytes of image available from bitsOffset (bounded by the file)
};

enum class BmpStatus {
    Ok,
    Empty,      // no bytes
    NotBmp,     // no "BM" or shorter than a file header
    Truncated,  // a header, table or the image runs past the end
    BadHeader,  // a value out of bounds
};

// Parses a whole BMP file image. headersAllowed: which header sizes the caller accepts.
enum HeaderKinds : unsigned { kCore = 1, kInfo = 2, kV2toV5 = 4, kAnyHeader = 7 };
BmpStatus parseBmp(const uint8_t* data, size_t len, BmpLayout& out, unsigned headersAllowed = kAnyHeader);

// A packed DIB (header, colour table or masks, bits) in a buffer.
struct PackedDib {
    Header h;
    uint32_t headerSize = 0;
    size_t tableOffset = 0;
    size_t tableEntrySize = 4;
    uint32_t entries = 0;
    uint32_t masks[3] = {0, 0, 0};
    size_t bitsOffset = 0;
};
bool parsePackedDib(const uint8_t* data, size_t len, PackedDib& out);

// Colour table as QRgb values (opaque).
QVector<QRgb> readTable(const uint8_t* table, uint32_t entries, size_t entrySize);

// Decodes the image bits into an RGB32 image (rows top first). bits holds bitsLen bytes;
// rows beyond them are left black. Compressed (RLE) bits are decoded within their length. A null
// image when the decoded picture would exceed kMaxDecodedBytes.
QImage decode(const Header& h, const QVector<QRgb>& table, const uint32_t masks[3], const uint8_t* bits,
              size_t bitsLen);

// Decodes a whole BMP file image; a null image when refused.
QImage decodeBmp(const uint8_t* data, size_t len);

// Run-length coding of 4- and 8-bit images, rows bottom-up as stored. The encoder takes the
// uncompressed padded rows and gives the coded stream ending with end-of-bitmap.
std::vector<uint8_t> encodeRle8(const uint8_t* rows, int width, int height);
std::vector<uint8_t> encodeRle4(const uint8_t* rows, int width, int height);
// Decodes into one byte (colour index) per pixel, rows bottom-up; stays inside both buffers.
std::vector<uint8_t> decodeRle(const uint8_t* data, size_t len, int width, int height, bool rle4);

// 16 standard colours (0x00RRGGBB) that fill new colour tables.
extern const uint32_t kStandardColors[16];

// The platform's fixed 256-entry halftone palette: the 6×6×6 cube of levels 0, 51, ... 255
// (in the middle of the table), greys and the standard colours at both ends.
const QVector<QRgb>& halftonePalette();

// A 40-byte information header for an uncompressed image: bits below 2 give 1 bit, below 5
// 4 bits (16 colours), below 9 8 bits (256 colours), others 24 bits.
void initInfoHeader(uint8_t* header, int width, int height, int bits);
// An image's colour table (at most `entries` 4-byte entries) and its pixels as bottom-up rows of
// 1 bit (a mono image), 8 bits (an indexed one) or 24 bits, into zeroed buffers.
void packImage(const QImage& image, uint8_t* table, uint32_t entries, uint8_t* bits);

}  // namespace dib
