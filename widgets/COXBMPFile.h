#pragma once
// BMP files as the input of a JPEG compression and the output of a JPEG decompression.
// Problems are reported through the codec's error manager with the codes below: the error
// codes end the operation (the drivers return the code), trace codes only inform.
#include "widgets/COXGraphicFile.h"

#include <QByteArray>

#include <csetjmp>
#include <cstdint>
#include <vector>

class COXBMPFile : public COXGraphicFile {
public:
    // Codes of our part of the codec's message table (34 and 40 are the codec's own).
    enum Code {
        kWriteFailed = 34,    // a header could not be written
        kInputEnded = 40,     // the file ended early
        kBadColormap = 1001,  // more than 256 colours
        kBadDepth = 1002,     // only 8- and 24-bit images
        kBadHeader = 1003,    // header size or values out of bounds
        kBadPlanes = 1004,
        kBadColorspace = 1005,  // output neither grey nor RGB
        kCompressed = 1006,     // run-length or other compression
        kNotBmp = 1007,
        kTrace24 = 1008,
        kTrace8 = 1009,
        kTraceOs2_24 = 1010,
        kTraceOs2_8 = 1011,
        kTooManyColors = 1039,
    };

    explicit COXBMPFile(const QString& path);
    explicit COXBMPFile(QIODevice* file);
    ~COXBMPFile() override;

    void StartInput(j_compress_ptr cinfo) override;
    bool FinishInput(j_compress_ptr cinfo) override;
    JDIMENSION GetPixelRows(j_compress_ptr cinfo) override;
    void FinishOutput(j_decompress_ptr dinfo) override;
    bool PutPixelRows(j_decompress_ptr dinfo, JDIMENSION rows) override;
    void StartOutput(j_decompress_ptr dinfo) override;

    void SetWriteOs2Header(bool on) { m_os2 = on; }

    // Reads this BMP file and compresses it into JPEG bytes; 0 or the code that ended it.
    int CompressTo(QByteArray& jpeg, int quality = 90);
    // Decompresses JPEG bytes and writes them to this file as a BMP: grey when asked, or
    // quantised to `colors` colours (8-bit with a map) when colors is nonzero.
    int DecompressFrom(const QByteArray& jpeg, bool grayscale = false, int colors = 0);

    JSAMPARRAY buffer() { return m_rowPointer; }

private:
    void fail(j_common_ptr cinfo, int code);
    void readExact(j_common_ptr cinfo, void* buffer, qint64 count);
    void writeExact(j_common_ptr cinfo, const void* buffer, qint64 count);

    // Kept as members, not locals: the codec's errors leave by a long jump.
    std::vector<JSAMPLE> m_row;
    JSAMPROW m_rowPointer[1] = {nullptr};
    std::vector<uint8_t> m_image;  // the whole input image, rows as stored
    size_t m_rowWidth = 0;         // padded bytes of a stored row
    uint8_t m_map[3][256] = {};
    int m_bits = 0;
    bool m_topDown = false;
    JDIMENSION m_nextRow = 0;  // rows served so far
    bool m_loaded = false;
    int m_densityUnit = 0;
    int m_xDensity = 0, m_yDensity = 0;
    size_t m_outRowWidth = 0;
    size_t m_outData = 0;
    std::vector<uint8_t> m_out;  // output rows, top first
    JDIMENSION m_outRow = 0;
    bool m_os2 = false;
    unsigned char* m_jpegMemory = nullptr;
    unsigned long m_jpegSize = 0;
};
