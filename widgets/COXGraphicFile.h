#pragma once
// A file holder for image codecs: byte reads and writes that turn file errors into results,
// and the codec's input-source and output-destination operations, which a file format
// implements (COXBMPFile). The codec is libjpeg.
#include <QIODevice>
#include <QString>

#include <cstdio>
#include <stdexcept>

#include <jpeglib.h>

struct GraphicFileError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class COXGraphicFile {
public:
    COXGraphicFile();
    explicit COXGraphicFile(const QString& path);
    explicit COXGraphicFile(QIODevice* file);  // kept open, not owned
    virtual ~COXGraphicFile();
    COXGraphicFile(const COXGraphicFile&) = delete;
    COXGraphicFile& operator=(const COXGraphicFile&) = delete;

    QString GetPath() const { return m_path; }
    void SetReleaseOnClose(bool on) { m_releaseOnClose = on; }
    QIODevice* file() const { return m_file; }

    // Opens the path when no file is held; an empty path throws GraphicFileError.
    virtual bool Open(QIODevice::OpenMode mode);
    virtual void Abort();
    virtual void Close();

    qint64 Read(void* buffer, qint64 count);
    bool Write(const void* buffer, qint64 count);

    // Codec input source (compression) and output destination (decompression).
    virtual void StartInput(j_compress_ptr cinfo) = 0;
    virtual bool FinishInput(j_compress_ptr cinfo) = 0;
    virtual JDIMENSION GetPixelRows(j_compress_ptr cinfo) = 0;
    virtual bool Unused1(void*) { return true; }
    virtual void FinishOutput(j_decompress_ptr dinfo) = 0;
    virtual bool PutPixelRows(j_decompress_ptr dinfo, JDIMENSION rows) = 0;
    virtual bool Unused2(uint32_t) { return true; }
    virtual void StartOutput(j_decompress_ptr dinfo) = 0;

protected:
    QIODevice* m_file = nullptr;
    QString m_path;
    bool m_opened = false;  // opened from the path here (and deleted on close)
    bool m_releaseOnClose = true;
};
