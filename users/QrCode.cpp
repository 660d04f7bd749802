/*
 * Turns a card number into payload text, a text into a QR symbol and the symbol into a JPEG.
 * writeQrImage calls qrImage, which calls encode, so a caller needs just the last step it wants.
 * Failure travels up the same path: encode gives a Symbol of size 0, qrImage turns that into
 * nullopt and writeQrImage into false.
 */
#include "users/QrCode.h"

#include "platform/StoreFile.h"
#include "platform/Vision.h"

#include <qrcodegen/qrcodegen.h>

#include <algorithm>

namespace qr {

namespace {

constexpr int kModulePixels = 8;
constexpr int kBorderModules = 2;

bool isAlphanumeric(char16_t c)
{
    static const char16_t kSet[] = u"0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ $%*+-./:";
    for (const char16_t* p = kSet; *p; ++p)
        if (*p == c)
            return true;
    return false;
}

}  // namespace

QString FormatQrPayload(uint32_t card, bool abaNum)
{
    // Card 0x00010002 splits into site 1 and code 2: the whole-number form prints 65538 as
    // "QRCo10A0000065538.", the other gives "QRCo55W0000100002.".
    const unsigned site = card >> 16, code = card & 0xFFFF;
    if (abaNum)
        return QString::asprintf("QRCo10A%010lu.", (unsigned long)(site * 65536ul + code));
    return QString::asprintf("QRCo55W%05u%05u.", site, code);
}

QString imagePath(const QString& folder, const QString& prefix, int address)
{
    return folder + prefix + QString::asprintf("%04d.jpg", address);
}

Symbol encode(const QString& text)
{
    const size_t n = size_t(text.size());
    // Empty text starts with both flags false and so goes to byte mode. One lower-case letter
    // clears both flags, while "A1" clears numeric alone.
    bool numeric = n > 0, alnum = n > 0;
    for (QChar c : text) {
        numeric = numeric && c.unicode() >= u'0' && c.unicode() <= u'9';
        alnum = alnum && isAlphanumeric(c.unicode());
    }
    const qrcodegen_Mode mode = numeric ? qrcodegen_Mode_NUMERIC
                                : alnum ? qrcodegen_Mode_ALPHANUMERIC
                                        : qrcodegen_Mode_BYTE;
    const size_t segBytes = qrcodegen_calcSegmentBufferSize(mode, n);
    // SIZE_MAX is the library's answer for a segment too long to hold; it must be caught before it
    // is used as a vector size.
    if (segBytes == SIZE_MAX)
        return {};
    std::vector<uint8_t> segBuf(std::max<size_t>(segBytes, 1));
    // The segment is built from the text with its length: a character whose low byte is 0
    // must not end it.
    std::vector<uint8_t> low(n);
    for (size_t i = 0; i < n; ++i)
        low[i] = uint8_t(text[qsizetype(i)].unicode() & 0xFF);
    qrcodegen_Segment seg;
    if (mode == qrcodegen_Mode_BYTE) {
        seg = qrcodegen_makeBytes(low.data(), n, segBuf.data());
    } else {
        std::string ascii(low.begin(), low.end());  // digits or the alphanumeric set: no 0 byte
        seg = mode == qrcodegen_Mode_NUMERIC ? qrcodegen_makeNumeric(ascii.c_str(), segBuf.data())
                                             : qrcodegen_makeAlphanumeric(ascii.c_str(), segBuf.data());
    }
    std::vector<uint8_t> temp(qrcodegen_BUFFER_LEN_MAX), code(qrcodegen_BUFFER_LEN_MAX);
    // The library picks the smallest version that holds the segment. A text too long even for the
    // largest makes it return false, which the empty Symbol reports.
    if (!qrcodegen_encodeSegmentsAdvanced(&seg, 1, qrcodegen_Ecc_HIGH, qrcodegen_VERSION_MIN, qrcodegen_VERSION_MAX,
                                          qrcodegen_Mask_AUTO, false, temp.data(), code.data()))
        return {};
    Symbol s;
    s.size = qrcodegen_getSize(code.data());
    s.dark.resize(size_t(s.size) * size_t(s.size));
    for (int y = 0; y < s.size; ++y)
        for (int x = 0; x < s.size; ++x)
            s.dark[size_t(y) * size_t(s.size) + size_t(x)] = qrcodegen_getModule(code.data(), x, y);
    return s;
}

std::optional<QByteArray> qrImage(const QString& text)
{
    const Symbol s = encode(text);
    if (s.size == 0)
        return std::nullopt;
    // The smallest symbol, 21 modules, gives (21 + 4) × 8 = 200 pixels a side.
    const int side = (s.size + 2 * kBorderModules) * kModulePixels;
    platform::vision::Picture img;
    img.width = img.height = side;
    img.step = size_t(side) * 3;
    img.bgr.assign(img.step * size_t(side), 255);
    for (int y = 0; y < s.size; ++y)
        for (int x = 0; x < s.size; ++x)
            if (s.module(x, y))
                for (int row = 0; row < kModulePixels; ++row) {
                    // Module (0, 0) starts at pixel row 16 and byte 48 of that row, three bytes a
                    // pixel.
                    unsigned char* at = img.bgr.data() + size_t((y + kBorderModules) * kModulePixels + row) * img.step +
                                        size_t((x + kBorderModules) * kModulePixels) * 3;
                    std::fill(at, at + kModulePixels * 3, 0);
                }
    return platform::vision::encodeImage(QStringLiteral(".jpg"), img);
}

bool writeQrImage(const QString& text, const QString& path, QByteArray* written)
{
    const std::optional<QByteArray> jpeg = qrImage(text);
    int error = 0;
    // A whole new file through the store layer: a link in the picture's place is never followed.
    if (!jpeg || !platform::storefile::replace(path, *jpeg, &error))
        return false;
    if (written)
        *written = *jpeg;
    return true;
}

}  // namespace qr
