// Bitmap bytes: the same input as a BMP file, as a packed DIB, and as RLE-8 and RLE-4 streams
// whose size the first two bytes choose.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "widgets/DibFormat.h"

namespace {

// A picture's decoding is one pass over its pixels, bounded by the decoder's size cap (tested
// apart); past a few million pixels an instrumented run spends its time filling pixels, not
// reaching new code.
constexpr uint64_t kPixels = 1u << 22;

bool small(const uint8_t* header, size_t left)
{
    if (left < 12)
        return true;
    int32_t w = 0, h = 0;
    std::memcpy(&w, header + 4, 4);
    std::memcpy(&h, header + 8, 4);
    return uint64_t(std::llabs(w)) * uint64_t(std::llabs(h)) <= kPixels;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // A file: "BM", 12 more bytes of file header, then the information header.
    if (size < 14 || small(data + 14, size - 14))
        dib::decodeBmp(data, size);
    dib::PackedDib p;
    if (dib::parsePackedDib(data, size, p) && uint64_t(std::llabs(int64_t(p.h.width))) *
                                                       uint64_t(std::llabs(int64_t(p.h.height))) <= kPixels) {
        const QVector<QRgb> table = dib::readTable(data + p.tableOffset, p.entries, p.tableEntrySize);
        dib::decode(p.h, table, p.masks, data + p.bitsOffset, size - p.bitsOffset);
    }
    if (size >= 2) {
        const int width = 1 + data[0] % 64, height = 1 + data[1] % 64;
        dib::decodeRle(data + 2, size - 2, width, height, false);
        dib::decodeRle(data + 2, size - 2, width, height, true);
    }
    return 0;
}
