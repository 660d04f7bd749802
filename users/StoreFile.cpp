#include "users/StoreFile.h"

#include "platform/Log.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

namespace users::storefile {

namespace {

QByteArray native(const QString& path) { return QFile::encodeName(path); }

bool writeAll(int fd, const char* p, size_t n, int64_t offset)
{
    while (n > 0) {
        const ssize_t w = ::pwrite(fd, p, n, offset);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return false;
        p += w;
        n -= size_t(w);
        offset += w;
    }
    return true;
}

}  // namespace

bool replace(const QString& path, const QByteArray& bytes)
{
    const QByteArray target = native(path);
    const QByteArray tmp = target + ".new-" + QByteArray::number(qint64(::getpid()));
    const int fd = ::open(tmp.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    bool ok = writeAll(fd, bytes.constData(), size_t(bytes.size()), 0) && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    if (ok && ::rename(tmp.constData(), target.constData()) != 0)
        ok = false;
    if (!ok) {
        ::unlink(tmp.constData());
        platform::logLine("users", QStringLiteral("could not replace %1").arg(path));
    }
    return ok;
}

QString keepAside(const QString& path)
{
    const QString aside = path + QStringLiteral(".unknown-%1").arg(qint64(::time(nullptr)));
    if (!QFile::copy(path, aside))
        return {};
    platform::logLine("users", QStringLiteral("%1 of unexpected size kept as %2").arg(path, aside));
    return aside;
}

int64_t size(const QString& path)
{
    struct stat st {};
    if (::stat(native(path).constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return -1;
    return int64_t(st.st_size);
}

bool exists(const QString& path) { return size(path) >= 0; }

bool readAt(const QString& path, int64_t offset, void* buffer, size_t n)
{
    const int fd = ::open(native(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    size_t got = 0;
    auto* p = static_cast<char*>(buffer);
    while (got < n) {
        const ssize_t r = ::pread(fd, p + got, n - got, offset + int64_t(got));
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            break;
        got += size_t(r);
    }
    ::close(fd);
    return got == n;
}

bool writeAt(const QString& path, int64_t offset, const void* buffer, size_t n)
{
    const int fd = ::open(native(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    const bool ok = writeAll(fd, static_cast<const char*>(buffer), n, offset);
    return ::close(fd) == 0 && ok;
}

QByteArray readAll(const QString& path, bool* ok)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        if (ok)
            *ok = false;
        return {};
    }
    QByteArray b = f.readAll();
    if (ok)
        *ok = f.error() == QFile::NoError;
    return b;
}

}  // namespace users::storefile
