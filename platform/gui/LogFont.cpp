/*
 * Packs a LogFont into its fixed-size record and back, and translates between LogFont and QFont.
 * toRecord and fromRecord mirror each other offset by offset: five 32-bit values, eight single
 * bytes from offset 20, then the face name, which fills the record to its end (28 + 32 * 2 = 92).
 * A layout change in one needs the same change in the other. The QFont conversions carry less:
 * width, escapement, orientation and character set are not passed on.
 */
#include "platform/gui/LogFont.h"

#include "platform/Bytes.h"

#include <QFontMetrics>
#include <QGuiApplication>

#include <cmath>

namespace platform {

namespace {
constexpr size_t kFaceOffset = 28;
constexpr size_t kFaceChars = 32;
}  // namespace

QByteArray LogFont::toRecord() const
{
    QByteArray b(int(kRecordSize), '\0');
    auto* p = reinterpret_cast<uint8_t*>(b.data());
    rec::putLe32(p, 0, uint32_t(height));
    rec::putLe32(p, 4, uint32_t(width));
    rec::putLe32(p, 8, uint32_t(escapement));
    rec::putLe32(p, 12, uint32_t(orientation));
    rec::putLe32(p, 16, uint32_t(weight));
    p[20] = italic;
    p[21] = underline;
    p[22] = strikeOut;
    p[23] = charSet;
    p[24] = outPrecision;
    p[25] = clipPrecision;
    p[26] = quality;
    p[27] = pitchAndFamily;
    // The field keeps a terminating zero, so 31 characters fit.
    const std::u16string face = faceName.left(int(kFaceChars) - 1).toStdU16String();
    rec::putUtf16Field(p, kFaceOffset, kFaceChars, face);
    return b;
}

bool LogFont::fromRecord(const QByteArray& bytes, LogFont& out)
{
    if (size_t(bytes.size()) != kRecordSize)
        return false;
    const auto* p = reinterpret_cast<const uint8_t*>(bytes.constData());
    LogFont lf;
    lf.height = rec::les32(p, 0);
    lf.width = rec::les32(p, 4);
    lf.escapement = rec::les32(p, 8);
    lf.orientation = rec::les32(p, 12);
    lf.weight = rec::les32(p, 16);
    lf.italic = p[20];
    lf.underline = p[21];
    lf.strikeOut = p[22];
    lf.charSet = p[23];
    lf.outPrecision = p[24];
    lf.clipPrecision = p[25];
    lf.quality = p[26];
    lf.pitchAndFamily = p[27];
    lf.faceName = QString::fromStdU16String(rec::utf16Field(p, kFaceOffset, kFaceChars));
    out = lf;
    return true;
}

QFont toQFont(const LogFont& lf)
{
    QFont f = QGuiApplication::font();
    if (!lf.faceName.isEmpty())
        f.setFamilies({lf.faceName});
    // A height of -12 gives 12 pixels directly; 0 takes neither branch and keeps the application
    // font's size.
    if (lf.height < 0) {
        f.setPixelSize(-lf.height);
    } else if (lf.height > 0) {
        // A cell height: pick the pixel size whose line height comes closest without passing it.
        int px = lf.height;
        f.setPixelSize(px);
        while (px > 1 && QFontMetrics(f).height() > lf.height)
            f.setPixelSize(--px);
    }
    // 0 keeps the application font's weight; larger values are held to the range Qt accepts, so
    // 1200 becomes 1000.
    if (lf.weight > 0)
        f.setWeight(QFont::Weight(std::clamp(int(lf.weight), 1, 1000)));
    f.setItalic(lf.italic != 0);
    f.setUnderline(lf.underline != 0);
    f.setStrikeOut(lf.strikeOut != 0);
    if ((lf.pitchAndFamily & 0x3) == 1)  // FIXED_PITCH
        f.setFixedPitch(true);
    return f;
}

LogFont toLogFont(const QFont& font)
{
    LogFont lf;
    int px = font.pixelSize();
    // A font sized in points reports no pixel size; at 96 dots per inch, 9 points become 12 pixels
    // and a height of -12.
    if (px <= 0)
        px = int(std::lround(font.pointSizeF() * 96.0 / 72.0));
    lf.height = -px;
    lf.weight = font.weight();
    lf.italic = font.italic() ? 1 : 0;
    lf.underline = font.underline() ? 1 : 0;
    lf.strikeOut = font.strikeOut() ? 1 : 0;
    lf.faceName = font.families().value(0, font.family());
    if (font.fixedPitch())
        lf.pitchAndFamily = 1;
    return lf;
}

}  // namespace platform
