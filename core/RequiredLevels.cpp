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
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        if (error)
            *error = errno;
        return false;
    }
    const bool ok = ::write(fd, m_bytes.data(), kSize) == kSize;
    if (!ok && error)
        *error = errno;
    ::close(fd);
    return ok;
}
