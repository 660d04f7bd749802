/*
 * Text conversions here use UTF-16 as the middle form: ANSI and UTF-8 input is widened to it
 * first, then narrowed again or wrapped as a QString. The platform layer does the encoding work,
 * while toQString (which copies) and view (which borrows) bridge to Qt. The hexadecimal functions
 * stand apart and turn bytes into digits and back.
 */
#include "core/TextConvert.h"

#include "platform/Bytes.h"
#include "platform/CodePage.h"

namespace {

QString toQString(const std::u16string& s)
{
    return QString(reinterpret_cast<const QChar*>(s.data()), qsizetype(s.size()));
}

// Borrows the QString's own storage, so the string must outlive the view and stay unchanged
// meanwhile; the callers below use it within one call.
std::u16string_view view(const QString& s) { return {reinterpret_cast<const char16_t*>(s.utf16()), size_t(s.size())}; }

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

}  // namespace

std::string ConvertAnsiToUtf8(std::string_view ansi)
{
    std::u16string u;
    platform::toUtf16(platform::CP_ACP, ansi, u, true);
    return platform::utf16ToUtf8(u);
}

std::string ConvertUtf16ToUtf8(std::u16string_view text) { return platform::utf16ToUtf8(text); }

std::string ConvertStringToUtf8(const QString& text) { return platform::utf16ToUtf8(view(text)); }

QString ConvertUtf8ToString(std::string_view utf8) { return toQString(platform::utf8ToUtf16(utf8)); }

std::u16string ConvertUtf8ToUtf16(std::string_view utf8) { return platform::utf8ToUtf16(utf8); }

QString ConvertAnsiToString(std::string_view ansi)
{
    std::u16string u;
    platform::toUtf16(platform::CP_ACP, ansi, u, true);
    return toQString(u);
}

std::string ConvertUtf16ToOem(std::u16string_view text)
{
    std::string out;
    platform::fromUtf16(platform::CP_OEMCP, text, out);
    return out;
}

std::string ConvertStringToOem(const QString& text) { return ConvertUtf16ToOem(view(text)); }

QByteArray HexToBytes(std::string_view hex)
{
    // Rounded up so that an unpaired last digit still gets a byte: "A3F" has 3 characters, (3 + 1)
    // / 2 = 2 bytes, 0xA3 and 0xFF.
    QByteArray out((qsizetype(hex.size()) + 1) / 2, Qt::Uninitialized);
    for (size_t i = 0, o = 0; i < hex.size(); i += 2, ++o) {
        const int hi = hexValue(hex[i]);
        const int lo = i + 1 < hex.size() ? hexValue(hex[i + 1]) : -1;
        out[qsizetype(o)] = char(hi < 0 || lo < 0 ? 0xFF : hi * 16 + lo);
    }
    return out;
}

std::string BytesToHex(std::span<const uint8_t> bytes, bool withPrefix)
{
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size() * 2 + 2);
    if (withPrefix)
        out += "0x";
    // Unsigned bytes keep both table indexes within 0..15; 0xA3 gives 10 and 3, so "A3".
    for (uint8_t b : bytes) {
        out += kDigits[b >> 4];
        out += kDigits[b & 15];
    }
    return out;
}

std::string BytesToHex(const QByteArray& bytes, bool withPrefix)
{
    return BytesToHex(std::span(reinterpret_cast<const uint8_t*>(bytes.constData()), size_t(bytes.size())), withPrefix);
}

// Reads two bytes per unit, so p must hold 2 * units bytes unless a zero unit comes earlier; units
// of 0 or less gives an empty string.
QString ConvertUnitsToString(const uint8_t* p, int units)
{
    QString s;
    for (int k = 0; k < units; ++k) {
        const char16_t c = rec::le16(p, size_t(2 * k));
        if (!c)
            break;
        s += QChar(c);
    }
    return s;
}
