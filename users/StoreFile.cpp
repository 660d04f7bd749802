/*
 * Replaces, copies aside, measures, reads and patches files for the users subsystem. Whole-file
 * replacement and the copy go through the platform layer, which works on filesystem paths, while
 * access at an offset uses POSIX calls. No descriptor outlives a call, so nothing is shared
 * between calls and each one opens the path anew.
 */
#include "users/StoreFile.h"

#include "platform/AtomicFile.h"
#include "platform/Log.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

namespace users::storefile {

namespace {

QByteArray native(const QString& path) { return QFile::encodeName(path); }

bool writeAll(int fd, const char* p, size_t n, int64_t offset)
{
    // pwrite may take only part of the data, so the rest is sent from where it stopped: 10 bytes
    // at offset 100 with 6 taken leave 4 for offset 106. A signal before any byte was written is
    // retried; a result of 0 counts as failure, which keeps the loop from spinning.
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
    int error = 0;
    if (platform::replaceFile(std::filesystem::path(QFile::encodeName(path).toStdString()),
                              std::string_view(bytes.constData(), size_t(bytes.size())), &error))
        return true;
    platform::logLine("users", QStringLiteral("could not replace %1 (%2)").arg(path).arg(error));
    return false;
}

QString keepAside(const QString& path)
{
    const std::filesystem::path aside =
        platform::keepAside(std::filesystem::path(QFile::encodeName(path).toStdString()), "unknown", platform::KeepAside::Copy);
    if (aside.empty())
        return {};
    const QString name = QFile::decodeName(QByteArray::fromStdString(aside.string()));
    platform::logLine("users", QStringLiteral("%1 of unexpected size kept as %2").arg(path, name));
    return name;
}

int64_t size(const QString& path)
{
    struct stat st {};
    // A directory or other non-regular file gives -1 too, so exists() is false for it.
    if (::stat(native(path).constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return -1;
    return int64_t(st.st_size);
}

bool exists(const QString& path) { return size(path) >= 0; }

bool readAt(const QString& path, int64_t offset, void* buffer, size_t n)
{
    return readUpTo(path, offset, buffer, n) == int64_t(n);
}

int64_t readUpTo(const QString& path, int64_t offset, void* buffer, size_t n)
{
    const int fd = ::open(native(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    size_t got = 0;
    bool failed = false;
    auto* p = static_cast<char*>(buffer);
    while (got < n) {
        const ssize_t r = ::pread(fd, p + got, n - got, offset + int64_t(got));
        if (r < 0 && errno == EINTR)
            continue;
        // Tells an error from the end of the file, as both leave the loop. With 100 bytes in the
        // file, offset 90 and n 20, the reads give 10 and then 0: the result is 10, and readAt,
        // which wants all 20, returns false. After an error the bytes already read are not
        // reported.
        failed = r < 0;
        if (r <= 0)
            break;
        got += size_t(r);
    }
    ::close(fd);
    return failed ? -1 : int64_t(got);
}

bool writeAt(const QString& path, int64_t offset, const void* buffer, size_t n)
{
    const int fd = ::open(native(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    const bool ok = writeAll(fd, static_cast<const char*>(buffer), n, offset);
    // close comes first in the condition so that the descriptor is released even after a failed
    // write; its own result counts because some write errors show only there.
    return ::close(fd) == 0 && ok;
}

size_t writePieces(const QString& path, const std::vector<Piece>& pieces)
{
    const int fd = ::open(native(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return 0;
    size_t done = 0;
    while (done < pieces.size() && writeAll(fd, static_cast<const char*>(pieces[done].data), pieces[done].size, pieces[done].offset))
        ++done;
    // A failed close may mean that any of the writes never reached the file.
    return ::close(fd) == 0 ? done : 0;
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
    // ok is what tells an empty file from one that failed while being read.
    if (ok)
        *ok = f.error() == QFile::NoError;
    return b;
}

}  // namespace users::storefile
