#pragma once
// Pictures of the client's folders (plans, symbols, users' photos) read through the store layer:
// the bytes come by platform::storefile (no link followed, no pipe waited on, a bound on the
// size) and are decoded from memory, never by a reader that opens the name itself.
#include <QImage>
#include <QString>

class QMovie;
class QObject;

#include <cstdint>

namespace platform::storefile {

// No picture of the client is larger; a file past it is not read.
constexpr int64_t kPictureLimit = int64_t(64) << 20;

// The picture in the file at path; a null image otherwise, errno telling why: ENOENT none there,
// refused by the layer (storefile::refused), EINVAL bytes that are no picture.
QImage readPicture(const QString& path, int64_t limit = kPictureLimit);
// An animation (a GIF), read the same way and played from memory. Never null: an invalid movie
// when unreadable.
QMovie* readAnimation(const QString& path, QObject* parent = nullptr);

}  // namespace platform::storefile
