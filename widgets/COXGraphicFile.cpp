/*
 * Holds a device that is either handed in by the caller or opened here from a path, and moves
 * bytes through it. Open turns the Qt mode into POSIX flags, takes a descriptor from the store
 * layer and wraps it in a QFile. Close deletes that QFile but merely lets go of a device it was
 * given.
 */
#include "widgets/COXGraphicFile.h"

#include "platform/StoreFile.h"

#include <QFile>

#include <fcntl.h>
#include <unistd.h>

COXGraphicFile::COXGraphicFile() = default;
COXGraphicFile::COXGraphicFile(const QString& path) : m_path(path) {}
COXGraphicFile::COXGraphicFile(QIODevice* file) : m_file(file) {}

COXGraphicFile::~COXGraphicFile() { Close(); }

bool COXGraphicFile::Open(QIODevice::OpenMode mode)
{
    if (m_file)
        return true;
    if (m_path.isEmpty())
        throw GraphicFileError("bad path");
    // Through the store layer's open: a link in the file's place is never followed (it could
    // lead to any file of the operator's), written or read.
    const QIODevice::OpenMode m = mode & ~QIODevice::Text;
    const bool writes = (m & QIODevice::WriteOnly) != 0;
    int flags = writes ? ((m & QIODevice::ReadOnly) ? O_RDWR : O_WRONLY) : O_RDONLY;
    if (writes && !(m & QIODevice::ExistingOnly))
        flags |= O_CREAT;
    if (m & QIODevice::NewOnly)
        flags |= O_CREAT | O_EXCL;
    // As QFile does: written alone, a file starts empty unless it is appended to.
    if ((m & QIODevice::Truncate) || (writes && !(m & (QIODevice::ReadOnly | QIODevice::Append))))
        flags |= O_TRUNC;
    if (m & QIODevice::Append)
        flags |= O_APPEND;
    const int fd = platform::storefile::openRegular(m_path, flags, 0666);
    if (fd < 0)
        return false;
    auto* f = new QFile(m_path);
    // Until this open succeeds the descriptor belongs to this function, so the failure path closes
    // it; afterwards AutoCloseHandle leaves that to the QFile.
    if (!f->open(fd, m, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        delete f;
        return false;
    }
    m_file = f;
    m_opened = true;
    return true;
}

void COXGraphicFile::Close()
{
    if (m_opened) {
        m_file->close();
        delete m_file;
        m_file = nullptr;
        m_opened = false;
    } else if (m_releaseOnClose) {
        m_file = nullptr;
    }
}

void COXGraphicFile::Abort() { Close(); }

qint64 COXGraphicFile::Read(void* buffer, qint64 count)
{
    if (!m_file || count <= 0)
        return 0;
    qint64 done = 0;
    // A device may hand over fewer bytes than asked for, so reading goes on until count is met,
    // the data ends or an error occurs; the bytes read so far are returned.
    while (done < count) {
        const qint64 n = m_file->read(static_cast<char*>(buffer) + done, count - done);
        if (n <= 0)
            break;
        done += n;
    }
    return done;
}

bool COXGraphicFile::Write(const void* buffer, qint64 count)
{
    return m_file && (count <= 0 || m_file->write(static_cast<const char*>(buffer), count) == count);
}
