#pragma once
// File steps shared by the attendance stores: whole reads, writes that replace a file only
// once the new bytes are safely down, and the repair of a file of the wrong size.
#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>

namespace attendance::files {

// The whole file; empty optional when it cannot be read (missing included).
std::optional<QByteArray> read(const QString& path);
// Replaces the file with bytes (temporary file, flush, rename).
bool replace(const QString& path, const QByteArray& bytes);

// The file's bytes in their current layout. A file of size bytes is returned as it is. A file
// that convert accepts (it returns the new bytes) is rewritten converted. Any other file is
// kept aside under a new name and replaced by the defaults, as is a missing file.
using Converter = std::function<std::optional<QByteArray>(const QByteArray&)>;
QByteArray repair(const QString& path, qsizetype size, const Converter& convert,
                  const std::function<QByteArray()>& defaults);

// Little-endian fields of stored records.
inline uint16_t le16(const QByteArray& b, qsizetype at)
{
    return uint16_t(uint8_t(b[at]) | (uint8_t(b[at + 1]) << 8));
}
inline void put16(QByteArray& b, qsizetype at, uint16_t v)
{
    b[at] = char(v & 0xff);
    b[at + 1] = char(v >> 8);
}
float f32(const QByteArray& b, qsizetype at);
void putF32(QByteArray& b, qsizetype at, float v);
int32_t le32(const QByteArray& b, qsizetype at);
void put32(QByteArray& b, qsizetype at, uint32_t v);

// A NUL-terminated UTF-16 text of a fixed field of units (at most units - 1 kept).
QString utf16Field(const QByteArray& b, qsizetype at, int units);
void putUtf16Field(QByteArray& b, qsizetype at, int units, const QString& text);
// A NUL-terminated 8-bit text of a field, in codePage.
QString ansiField(const QByteArray& b, qsizetype at, int bytes, int codePage);

}  // namespace attendance::files
