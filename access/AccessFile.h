#pragma once
// The one place the access stores touch their files: whole files are replaced beside and
// renamed into place, a file of unknown size or head is kept aside before it is reset, and
// single records are patched in place.
#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>

namespace accessfile {

// The new content of path, written to a temporary file in the same folder, flushed and
// renamed over the old one. False (the old file unchanged) when that failed.
bool replaceFile(const QString& path, const QByteArray& bytes);
// Moves the file to "<path>.<tag>-<yyyyMMdd-hhmmss>[-n]"; the new name, or empty when it
// could not be kept (the caller then leaves it alone).
QString keepAside(const QString& path, const QString& tag);
// A file of unknown size or head made afresh: kept aside first when it holds anything, and
// left alone (false) when it cannot be kept.
bool resetFile(const QString& path, const QByteArray& fresh);
// The size of the file, or nullopt when it does not exist.
std::optional<int64_t> fileSize(const QString& path);
bool exists(const QString& path);
// The whole file, or nullopt when it cannot be read.
std::optional<QByteArray> readAll(const QString& path);
// length bytes at offset; short (or empty) when the file ends before.
QByteArray readAt(const QString& path, int64_t offset, int64_t length);
// Writes bytes at offset of an existing file (created when create is set), reaching the disk
// before it returns, so records patched one after another land in that order.
bool writeAt(const QString& path, int64_t offset, const QByteArray& bytes, bool create = false);

}  // namespace accessfile
