#pragma once
// How the users subsystem touches its files: whole files replaced by writing beside and
// renaming (a crash leaves the old or the new file, never half of one), a file of unexpected
// size copied aside before it is reset, and records read and written at their offsets.
#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace users::storefile {

// Written to a temporary file in the same folder, flushed to disk, renamed over path (the
// platform's atomic replace).
bool replace(const QString& path, const QByteArray& bytes);
// A copy beside the file ("<path>.unknown-<date>-<time>"); returns its path, empty on failure.
QString keepAside(const QString& path);
// -1 when the file cannot be opened.
int64_t size(const QString& path);
bool exists(const QString& path);
// Exactly n bytes at offset, or false.
bool readAt(const QString& path, int64_t offset, void* buffer, size_t n);
// Up to n bytes at offset, fewer where the file ends; the count read, -1 when the file cannot
// be opened or read.
int64_t readUpTo(const QString& path, int64_t offset, void* buffer, size_t n);
// Writes at offset into an existing file (created empty when missing).
bool writeAt(const QString& path, int64_t offset, const void* buffer, size_t n);
// Pieces written at their offsets in order through one open of the file (created empty when
// missing); the number of pieces written whole, all of them on success (0 when the file could not
// be closed cleanly).
struct Piece {
    int64_t offset;
    const void* data;
    size_t size;
};
size_t writePieces(const QString& path, const std::vector<Piece>& pieces);
// The whole file, or an empty array with *ok false.
QByteArray readAll(const QString& path, bool* ok = nullptr);

}  // namespace users::storefile
