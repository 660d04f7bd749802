/*
 * Fetches a file's bytes through readAll and hands them to Qt for decoding, at once for a still
 * picture and during playback for an animation.
 */
#include "platform/gui/StorePicture.h"

#include "platform/StoreFile.h"

#include <QBuffer>
#include <QMovie>

#include <cerrno>

namespace platform::storefile {

QImage readPicture(const QString& path, int64_t limit)
{
    const std::optional<QByteArray> bytes = readAll(path, limit);
    if (!bytes)
        return {};
    QImage picture;
    // Only a decoding failure sets errno here; after a failed read it is left alone.
    if (!picture.loadFromData(*bytes))
        errno = EINVAL;
    return picture;
}

QMovie* readAnimation(const QString& path, QObject* parent)
{
    auto* movie = new QMovie(parent);
    // The bytes live as long as the movie that plays them.
    auto* bytes = new QBuffer(movie);
    bytes->setData(readAll(path, kPictureLimit).value_or(QByteArray()));
    bytes->open(QIODevice::ReadOnly);
    movie->setDevice(bytes);
    return movie;
}

}  // namespace platform::storefile
