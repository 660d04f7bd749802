#include "core/RequiredLevels.h"

#include "platform/AtomicFile.h"
#include "platform/Log.h"
#include "platform/StoreFile.h"
#include "platform/StoreFileGuard.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>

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
    const QByteArray native = QFile::encodeName(path);
    // Made when missing; a link in its place (or on its way) is neither followed nor made.
    const int fd = platform::storefile::openRegular(path, O_RDWR | O_CREAT, 0644);
    if (fd < 0) {
        if (error)
            *error = errno;
        return LoadResult::OpenFailed;
    }
    struct stat st {};
    ::fstat(fd, &st);
    if (st.st_size == kSize) {
        std::array<uint8_t, kSize> b{};
        if (::pread(fd, b.data(), kSize, 0) == kSize) {
            m_bytes = b;
            ::close(fd);
            return LoadResult::Loaded;
        }
    }
    ::close(fd);
    setDefaults();
    if (st.st_size > 0) {
        // A table of another size is kept before the defaults replace it; when no copy can
        // be made the file stays as it is and the defaults serve from memory.
        const auto aside = platform::keepAside(native.toStdString(), "unknown", platform::KeepAside::Copy, error);
        platform::logLine("levels",
                          QStringLiteral("%1 has an unknown length (%2 bytes); %3")
                              .arg(path)
                              .arg(qint64(st.st_size))
                              .arg(aside.empty() ? QStringLiteral("it could not be kept aside and is left as it is")
                                                 : QStringLiteral("kept as ") + QFile::decodeName(aside.c_str())));
        if (aside.empty())
            return LoadResult::Defaulted;
    }
    save(path, error);
    return LoadResult::Defaulted;
}

bool RequiredLevels::save(const QString& path, int* error) const
{
    // A save that fails half-way (a full disk) must not leave a short file, which the next
    // start would replace by the default levels.
    int err = 0;
    const QByteArray b(reinterpret_cast<const char*>(m_bytes.data()), qsizetype(m_bytes.size()));
    const bool ok = error ? platform::storefile::replace(path, b, &err) : platform::storefile::replace(path, b);
    if (error)
        *error = err;
    return ok;
}

bool RequiredLevels::saveChanges(const QString& path, const RequiredLevels& read)
{
    std::array<uint8_t, kSize> stored = m_bytes;
    const bool saved = platform::storefile::updateMerged(path, [&](const std::optional<QByteArray>& held) {
        stored = m_bytes;
        if (held && held->size() == kSize)
            for (size_t i = 0; i < stored.size(); ++i)
                if (m_bytes[i] == read.m_bytes[i])
                    stored[i] = uint8_t((*held)[qsizetype(i)]);
        return QByteArray(reinterpret_cast<const char*>(stored.data()), qsizetype(stored.size()));
    });
    if (saved)
        m_bytes = stored;
    return saved;
}
