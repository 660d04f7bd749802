#pragma once
// Conversions between UTF-16 (in memory), UTF-8, the system's ANSI and OEM code pages, and
// between bytes and the hexadecimal text the server link carries.
#include <QByteArray>
#include <QString>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

// Bytes in the ANSI code page to UTF-8 (through UTF-16).
std::string ConvertAnsiToUtf8(std::string_view ansi);
std::string ConvertUtf16ToUtf8(std::u16string_view text);
std::string ConvertStringToUtf8(const QString& text);
QString ConvertUtf8ToString(std::string_view utf8);
std::u16string ConvertUtf8ToUtf16(std::string_view utf8);
QString ConvertAnsiToString(std::string_view ansi);
// A character the OEM code page lacks becomes '?'.
std::string ConvertUtf16ToOem(std::u16string_view text);
std::string ConvertStringToOem(const QString& text);
// A stored field of `units` little-endian UTF-16 units, up to its first zero unit.
QString ConvertUnitsToString(const uint8_t* p, int units);

// Each pair of characters gives one byte; only 0-9 and A-F are digits, and a pair holding any
// other character (lower-case letters too), or a last character without a partner, gives
// 0xFF. The caller passes the text after its "0x" prefix.
QByteArray HexToBytes(std::string_view hex);
// Two upper-case digits per byte, after "0x" when withPrefix.
std::string BytesToHex(std::span<const uint8_t> bytes, bool withPrefix);
std::string BytesToHex(const QByteArray& bytes, bool withPrefix);
