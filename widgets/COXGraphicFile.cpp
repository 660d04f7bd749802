#include "widgets/COXGraphicFile.h"

#include <QFile>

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
    auto* f = new QFile(m_path);
    if (!f->open(mode & ~QIODevice::Text)) {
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
