// Bitmap bytes: the same input as a BMP file, as a packed DIB, and as RLE-8 and RLE-4 streams
// whose size the first two bytes choose.
#include <cstddef>
#include <cstdint>

#include "widgets/DibFormat.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    dib::decodeBmp(data, size);
    dib::PackedDib p;
    if (dib::parsePackedDib(data, size, p)) {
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
