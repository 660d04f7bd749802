#pragma once
// The bytes of the attendance stores' records and of the text listings the editors write. The
// files themselves are read and written through platform/StoreFile.
#include "platform/Bytes.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>

namespace attendance::fields {

// Little-endian fields of stored records: platform/Bytes.h over the record's bytes.
inline const uint8_t* bytesOf(const QByteArray& b) { return reinterpret_cast<const uint8_t*>(b.constData()); }
inline uint8_t* bytesOf(QByteArray& b) { return reinterpret_cast<uint8_t*>(b.data()); }
inline uint16_t le16(const QByteArray& b, qsizetype at) { return rec::le16(bytesOf(b), size_t(at)); }
inline void put16(QByteArray& b, qsizetype at, uint16_t v) { rec::putLe16(bytesOf(b), size_t(at), v); }
inline int32_t le32(const QByteArray& b, qsizetype at) { return rec::les32(bytesOf(b), size_t(at)); }
inline void put32(QByteArray& b, qsizetype at, uint32_t v) { rec::putLe32(bytesOf(b), size_t(at), v); }
inline float f32(const QByteArray& b, qsizetype at) { return rec::leFloat(bytesOf(b), size_t(at)); }
inline void putF32(QByteArray& b, qsizetype at, float v) { rec::putLeFloat(bytesOf(b), size_t(at), v); }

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
