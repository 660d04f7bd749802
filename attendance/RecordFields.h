#pragma once
// The bytes of the attendance stores' records and of the text listings the editors write. The
// files themselves are read and written through platform/StoreFile.
#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>

namespace attendance::fields {

// Little-endian fields of stored records.
inline uint16_t le16(const QByteArray& b, qsizetype at) { return uint16_t(uint8_t(b[at]) | (uint8_t(b[at + 1]) << 8)); }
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

// Lines in codePage (0: the system's ANSI code page), each followed by "\r\n".
QByteArray ansiLines(const QStringList& lines, int codePage = 0);
// A text listing written as a whole (platform::storefile::replace); false with a reason in
// *error.
bool writeTextFile(const QString& path, const QStringList& lines, QString* error = nullptr, int codePage = 0);

}  // namespace attendance::fields
