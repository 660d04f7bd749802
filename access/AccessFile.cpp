/*
 * Reads, replaces and patches files for the access stores. Whole-file work goes through the
 * platform helpers, with resetFile chaining keepAside and replaceFile; writeAt instead opens the
 * file itself and pushes the bytes out through writeAll. Failures come back as false, nullopt or
 * an empty value.
 */
#include "access/AccessFile.h"
#include "platform/AtomicFile.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>

#include <fcntl.h>
#include <unistd.h>



namespace accessfile {

namespace {

bool writeAll(int fd, const char* p, size_t n)
{
    // One write may take fewer bytes than asked: if 40 of 100 go out, p moves on 40 and 60 remain
    // for the next turn.
    while (n) {
        const ssize_t w = ::write(fd, p, n);
        if (w < 0)
            return false;
        p += w;
        n -= size_t(w);
    }
    return true;
}

}  // namespace

bool replaceFile(const QString& path, const QByteArray& bytes)
{
    return platform::replaceFile(QFile::encodeName(path).toStdString(),
                                 std::string_view(bytes.constData(), size_t(bytes.size())));
}

QString keepAside(const QString& path, const QString& tag)
{
    const auto kept = platform::keepAside(QFile::encodeName(path).toStdString(), tag.toStdString(), platform::KeepAside::Move);
    return kept.empty() ? QString() : QFile::decodeName(kept.string().c_str());
}

bool resetFile(const QString& path, const QByteArray& fresh)
{
    const auto size = fileSize(path);
    // The old content must be out of the way before the replacement; a missing or empty file has
    // nothing to keep and goes straight to replaceFile.
    if (size && *size > 0 && keepAside(path, QStringLiteral("unknown")).isEmpty())
        return false;
    return replaceFile(path, fresh);
}

std::optional<int64_t> fileSize(const QString& path)
{
    QFileInfo fi(path);
    if (!fi.exists() || !fi.isFile())
        return std::nullopt;
    return fi.size();
}

bool exists(const QString& path) { return QFileInfo(path).isFile(); }

std::optional<QByteArray> readAll(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return std::nullopt;
    return f.readAll();
}

QByteArray readAt(const QString& path, int64_t offset, int64_t length)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly) || !f.seek(offset))
        return {};
    return f.read(length);
}

bool writeAt(const QString& path, int64_t offset, const QByteArray& bytes, bool create)
{
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CLOEXEC | O_DSYNC | (create ? O_CREAT : 0), 0644);
    if (fd < 0)
        return false;
    // A false result can still leave some of the bytes written.
    const bool ok = ::lseek(fd, offset, SEEK_SET) == offset && writeAll(fd, bytes.constData(), size_t(bytes.size()));
    ::close(fd);
    return ok;
}

}  // namespace accessfile
