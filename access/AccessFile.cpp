#include "access/AccessFile.h"
#include "platform/AtomicFile.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>



namespace accessfile {

namespace {

bool writeAll(int fd, const char* p, size_t n)
{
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
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CLOEXEC | (create ? O_CREAT : 0), 0644);
    if (fd < 0)
        return false;
    bool ok = ::lseek(fd, offset, SEEK_SET) == offset && writeAll(fd, bytes.constData(), size_t(bytes.size()));
    ok = ::fsync(fd) == 0 && ok;
    ::close(fd);
    return ok;
}

Staged::Staged(const QString& path) : m_path(path), m_temp(QFile::encodeName(path) + ".tmp-XXXXXX")
{
    m_fd = ::mkstemp(m_temp.data());
    if (m_fd >= 0)
        ::fchmod(m_fd, 0644);
}

Staged::~Staged()
{
    if (m_fd >= 0) {
        ::close(m_fd);
        ::unlink(m_temp.constData());
    }
}

void Staged::append(const QByteArray& bytes)
{
    writeAt(m_end, bytes);
}

void Staged::writeAt(int64_t offset, const QByteArray& bytes)
{
    if (m_fd < 0 || !m_ok)
        return;
    m_ok = ::lseek(m_fd, offset, SEEK_SET) == offset && writeAll(m_fd, bytes.constData(), size_t(bytes.size()));
    m_end = std::max<int64_t>(m_end, offset + bytes.size());
}

bool Staged::commit()
{
    if (m_fd < 0)
        return false;
    bool ok = m_ok && ::fsync(m_fd) == 0;
    ::close(m_fd);
    m_fd = -1;
    ok = ok && ::rename(m_temp.constData(), QFile::encodeName(m_path).constData()) == 0;
    if (!ok)
        ::unlink(m_temp.constData());
    return ok;
}

}  // namespace accessfile
