#include "RequiredLevels.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

void RequiredLevels::setDefaults()
{
    for (int r = 0; r < kRows; ++r) {
        m_bytes[size_t(4 * r)] = 0;
        m_bytes[size_t(4 * r + 1)] = 10;
        m_bytes[size_t(4 * r + 2)] = 20;
        m_bytes[size_t(4 * r + 3)] = 63;
    }
}

RequiredLevels::LoadResult RequiredLevels::load(const QString& path, int* error)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        if (error)
            *error = errno;
        return LoadResult::OpenFailed;
    }
    struct stat st{};
    ::fstat(fd, &st);
    if (st.st_size == kSize) {
        std::array<uint8_t, kSize> b{};
        if (::pread(fd, b.data(), kSize, 0) == kSize) {
            m_bytes = b;
            ::close(fd);
            return LoadResult::Loaded;
        }
    }
    setDefaults();
    bool ok = ::pwrite(fd, m_bytes.data(), kSize, 0) == kSize && ::ftruncate(fd, kSize) == 0;
    if (!ok && error)
        *error = errno;
    ::close(fd);
    return LoadResult::Defaulted;
}

bool RequiredLevels::save(const QString& path, int* error) const
{
    // Written beside and renamed into place: a save that fails half-way (a full disk) must
    // not leave a short file, which the next start would replace by the default levels.
    const QByteArray target = QFile::encodeName(path);
    const QByteArray tmp = target + ".tmp";
    const int fd = ::open(tmp.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    bool ok = fd >= 0;
    size_t done = 0;
    while (ok && done < size_t(kSize)) {
        const ssize_t w = ::write(fd, m_bytes.data() + done, size_t(kSize) - done);
        if (w < 0 && errno == EINTR)
            continue;
        ok = w > 0;
        done += ok ? size_t(w) : 0;
    }
    ok = ok && ::fsync(fd) == 0;
    int err = ok ? 0 : (errno ? errno : EIO);
    if (fd >= 0)
        ::close(fd);
    if (ok && ::rename(tmp.constData(), target.constData()) != 0) {
        ok = false;
        err = errno;
    }
    if (!ok) {
        if (fd >= 0)
            ::unlink(tmp.constData());
        if (error)
            *error = err;
    }
    return ok;
}
