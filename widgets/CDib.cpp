/*
 * Holds a Windows bitmap as a header block and its pixel bits, and reads, writes, draws and
 * recompresses it. m_header and m_bits are plain pointers that may lead into the object's own
 * vectors, a mapped file or a caller's memory, so Empty clears pointers and storage together.
 * Loading goes in a fixed order: Empty, set the header and its length, computeLayout for the
 * colour count and image size, then the bits and the palette. image() decodes on first use and
 * keeps the result in m_cache, which Draw and CreateDeviceBitmap share.
 */
#include "widgets/CDib.h"

#include "platform/Bytes.h"
#include "platform/MessageService.h"
#include "platform/StoreFile.h"
#include "widgets/DibFormat.h"

#include <QFile>
#include <QFileDevice>
#include <QPainter>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace {

void say(const QString& text) { platform::AfxMessageBox(text); }

// Reads exactly n bytes in pieces, so a length taken from the file cannot claim more memory
// than the file really holds.
bool readExact(QIODevice& file, std::vector<uint8_t>& out, uint64_t n)
{
    out.clear();
    while (out.size() < n) {
        // At most 1 MiB is added per round, so a file of a few kilobytes that claims gigabytes
        // fails after one small allocation. A short read is no error; the loop asks for the rest.
        const size_t want = size_t(std::min<uint64_t>(n - out.size(), 1 << 20));
        const size_t at = out.size();
        out.resize(at + want);
        const qint64 got = file.read(reinterpret_cast<char*>(out.data() + at), qint64(want));
        // End of data and a read error both end here, and out keeps the bytes that did arrive.
        if (got <= 0) {
            out.resize(at);
            return false;
        }
        out.resize(at + size_t(got));
    }
    return true;
}

// Bytes between the 40-byte header and the colour table: the three masks of BI_BITFIELDS.
size_t maskBytes(const uint8_t* header) { return rec::le32(header, 16) == dib::BI_BITFIELDS ? 12 : 0; }

struct FileHeaderAndInfo {
    dib::Header h;
    uint32_t offBits = 0;
    std::vector<uint8_t> block;  // header, masks, colour table and any gap up to the bits
};

// The part both stream readers share: file header, then bfOffBits − 14 bytes of header
// block, every value bounded before use. False for any fault.
bool readHeaderBlock(QIODevice& file, FileHeaderAndInfo& out)
{
    std::vector<uint8_t> fh;
    if (!readExact(file, fh, dib::kFileHeader) || rec::le16(fh.data(), 0) != dib::kBM)
        return false;
    out.offBits = rec::le32(fh.data(), 10);
    // The bits cannot start before the end of the two headers, at 14 + 40 = 54. This also keeps
    // the subtraction below from wrapping.
    if (out.offBits < dib::kFileHeader + dib::kInfoHeader)
        return false;
    // Only a random-access device knows its remaining size; for a sequential one readExact finds
    // the shortage.
    if (!file.isSequential() && out.offBits - dib::kFileHeader > uint64_t(file.size() - file.pos()))
        return false;
    if (!readExact(file, out.block, out.offBits - dib::kFileHeader))
        return false;
    // Only the 40-byte header form is accepted, because masks and colour table are looked for
    // right behind it.
    if (rec::le32(out.block.data(), 0) != dib::kInfoHeader)
        return false;
    out.h = dib::readHeader(out.block.data());
    if (!dib::headerSane(out.h))
        return false;
    // Summed in 64 bits so that it cannot wrap. With 256 colours and no masks the table ends at 40
    // + 1024 = 1064, so the block must hold at least that much.
    const uint64_t tableEnd = dib::kInfoHeader + maskBytes(out.block.data()) + 4ull * dib::colorEntries(out.h);
    return tableEnd <= out.block.size();
}

}  // namespace

CDib::CDib() = default;

// Builds just a header and a zeroed colour table; MakeSection adds the pixel rows. Header mode 1
// stands for a header kept in m_headerOwned, 0 for one that lies elsewhere.
CDib::CDib(int width, int height, int bitCount)
{
    dib::Header h;
    h.width = width;
    h.height = height;
    h.bitCount = uint16_t(bitCount);
    const uint32_t entries = dib::colorEntries(h);
    h.clrUsed = h.clrImportant = entries;
    m_headerOwned.assign(dib::kInfoHeader + 4 * size_t(entries), 0);
    dib::writeHeader(m_headerOwned.data(), h);
    m_header = m_headerOwned.data();
    m_headerLength = m_headerOwned.size();
    m_headerMode = 1;
    m_entries = entries;
}

CDib::~CDib() { CDib::Empty(); }

// For a mapped bitmap, m_header and m_bits point into the view and are invalid after this, so
// Empty resets them straight away.
void CDib::CloseMapping()
{
    if (m_mapFile) {
        if (m_view)
            m_mapFile->unmap(m_view);
        delete m_mapFile;
    }
    m_mapFile = nullptr;
    m_view = nullptr;
    m_viewLength = 0;
}

void CDib::Empty()
{
    CloseMapping();
    m_header = nullptr;
    m_headerLength = 0;
    // Swapping with an empty vector gives the memory back, where clear() would keep the capacity.
    std::vector<uint8_t>().swap(m_headerOwned);
    m_headerMode = 0;
    m_bits = nullptr;
    std::vector<uint8_t>().swap(m_imageOwned);
    m_imageMode = 0;
    m_imageSize = 0;
    m_entries = 0;
    m_palette.clear();
    m_section = false;
    std::vector<uint8_t>().swap(m_sectionBits);
    invalidate();
}

QSize CDib::GetDimensions() const
{
    if (!m_header)
        return {0, 0};
    return {rec::les32(m_header, 4), rec::les32(m_header, 8)};
}

// Needs m_header and m_headerLength to be set, and derives m_entries and m_imageSize from them. It
// can fail after m_entries has changed, so the loaders call Empty when it returns false.
bool CDib::computeLayout()
{
    if (!m_header || m_headerLength < dib::kInfoHeader || rec::le32(m_header, 0) != dib::kInfoHeader)
        return false;
    const dib::Header h = dib::readHeader(m_header);
    if (!dib::headerSane(h))
        return false;
    m_entries = dib::colorEntries(h);
    if (dib::kInfoHeader + maskBytes(m_header) + 4ull * m_entries > m_headerLength)
        return false;
    // The size of run-length data cannot be worked out from the dimensions, so the header's figure
    // is taken, up to a limit.
    const bool rle = h.compression == dib::BI_RLE8 || h.compression == dib::BI_RLE4;
    // Uncompressed rows have a known size: a larger biSizeImage is not believed.
    m_imageSize = uint32_t(rle ? std::min<uint64_t>(h.sizeImage, dib::kMaxImageBytes) : dib::imageBytes(h));
    invalidate();
    return true;
}

// With owned the block is copied. Without it only the pointer is kept, so the caller's memory must
// stay valid until Empty or the next load.
bool CDib::AttachHeader(const uint8_t* header, size_t length, bool owned)
{
    Empty();
    if (!header || length < dib::kInfoHeader || rec::le32(header, 0) != dib::kInfoHeader) {
        say(QStringLiteral("AttachMemory error"));
        return false;
    }
    if (owned) {
        m_headerOwned.assign(header, header + length);
        m_header = m_headerOwned.data();
        m_headerMode = 1;
    } else {
        m_header = const_cast<uint8_t*>(header);
        m_headerMode = 0;
    }
    m_headerLength = length;
    if (!computeLayout()) {
        Empty();
        say(QStringLiteral("AttachMemory error"));
        return false;
    }
    // The bits follow the colour table when the block holds them; else none yet.
    const size_t bitsAt = dib::kInfoHeader + maskBytes(m_header) + 4 * size_t(m_entries);
    // With 256 colours the bits start at 1064; 8 image bytes then need a block of at least 1072. A
    // shorter block leaves m_bits null, and MakeSection can supply the rows.
    if (m_imageSize && bitsAt + m_imageSize <= length)
        m_bits = m_header + bitsAt;
    m_imageMode = 0;
    BuildPalette();
    return true;
}

namespace {

// The bitmap file at path, read and written through its mapping; null when its name is no
// regular file of its own (a link is never followed: it could lead to any file of the operator's).
QFile* openForMapping(const QString& path)
{
    const int fd = platform::storefile::openRegular(path, O_RDWR);
    if (fd < 0)
        return nullptr;
    auto* file = new QFile;
    // With AutoCloseHandle the QFile closes the descriptor later; if open fails, it has to be
    // closed by hand.
    if (!file->open(fd, QIODevice::ReadWrite, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        delete file;
        return nullptr;
    }
    return file;
}

}  // namespace

bool CDib::OpenMapped(const QString& path, bool shareRead)
{
    (void)shareRead;  // files are not locked against other readers on this platform
    Empty();
    QFile* file = openForMapping(path);
    uchar* view = nullptr;
    // An empty file cannot be mapped. A file that did not open leaves view null as well, so both
    // cases end in the same message.
    if (file && file->size() > 0)
        view = file->map(0, file->size());
    if (!view) {
        delete file;
        say(QStringLiteral("Empty bitmap file"));
        return false;
    }
    // Stored before the checks, so that CloseMapping or Empty can release the mapping when one of
    // them fails.
    m_mapFile = file;
    m_view = view;
    m_viewLength = file->size();
    dib::BmpLayout l;
    if (dib::parseBmp(view, size_t(m_viewLength), l, dib::kInfo) != dib::BmpStatus::Ok) {
        // CloseMapping is enough here because m_header is not set yet; after the next step a
        // failure needs Empty.
        CloseMapping();
        say(QStringLiteral("Invalid bitmap file"));
        return false;
    }
    m_header = view + dib::kFileHeader;
    m_headerLength = l.offBits - dib::kFileHeader;
    m_headerMode = 0;
    if (!computeLayout()) {
        Empty();
        say(QStringLiteral("Invalid bitmap file"));
        return false;
    }
    // The bits start where the file says (a gap before them is kept) and stay inside it.
    m_bits = view + l.bitsOffset;
    // Replaces the size computeLayout took from the header with the length found inside the file.
    m_imageSize = uint32_t(l.bitsLength);
    m_imageMode = 0;
    BuildPalette();
    return true;
}

// Writes the bitmap as a new file and then switches this object over to a mapping of it. If the
// write fails the bitmap stays as it was; if the new file cannot be mapped, the object is left
// empty.
bool CDib::SaveMapped(const QString& path)
{
    if (!m_header)
        return false;
    const size_t tableBytes = maskBytes(m_header) + 4 * size_t(m_entries);
    // The bits follow the table directly, so a gap in the source is dropped: 256 colours without
    // masks give 54 + 1024 = 1078.
    const size_t offBits = dib::kFileHeader + dib::kInfoHeader + tableBytes;
    // The whole file is put together in memory first, since header and bits may lie in a mapping
    // of the very file being replaced. Zero filling gives blank rows when there are no bits.
    std::vector<uint8_t> bytes(offBits + m_imageSize, 0);
    rec::putLe16(bytes.data(), 0, dib::kBM);
    rec::putLe32(bytes.data(), 2, uint32_t(bytes.size()));
    rec::putLe32(bytes.data(), 10, uint32_t(offBits));
    std::memcpy(bytes.data() + dib::kFileHeader, m_header, dib::kInfoHeader + tableBytes);
    if (m_bits)
        std::memcpy(bytes.data() + offBits, m_bits, m_imageSize);
    // Written beside and renamed into place: a failed save leaves the old file whole.
    if (!platform::storefile::replace(
            path, QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size())))) {
        say(QStringLiteral("Write error on %1").arg(path));
        return false;
    }
    // The old mapping may only go now, after its contents were copied and written.
    Empty();
    QFile* file = openForMapping(path);
    uchar* view = nullptr;
    if (file)
        view = file->map(0, file->size());
    // A different size means that the file at this path is not the one just written.
    if (!view || file->size() != qint64(bytes.size())) {
        if (view)
            file->unmap(view);
        delete file;
        say(QStringLiteral("Write error on %1").arg(path));
        return false;
    }
    m_mapFile = file;
    m_view = view;
    m_viewLength = file->size();
    m_header = view + dib::kFileHeader;
    m_headerLength = offBits - dib::kFileHeader;
    computeLayout();
    m_bits = view + offBits;
    // Set after computeLayout, which puts its own figure for the size there.
    m_imageSize = uint32_t(bytes.size() - offBits);
    BuildPalette();
    return true;
}

const QImage& CDib::image() const
{
    if (m_cache.isNull() && m_header) {
        const dib::Header h = dib::readHeader(m_header);
        const QVector<QRgb> table = dib::readTable(m_header + dib::kInfoHeader + maskBytes(m_header), m_entries, 4);
        // The masks select the red, green and blue bits of a pixel. They come from the file for
        // BI_BITFIELDS; otherwise 16-bit pixels use five bits per colour and the rest use eight.
        uint32_t masks[3] = {0, 0, 0};
        if (h.compression == dib::BI_BITFIELDS)
            for (int i = 0; i < 3; ++i)
                masks[i] = rec::le32(m_header, dib::kInfoHeader + 4 * size_t(i));
        else if (h.bitCount == 16)
            masks[0] = 0x7C00, masks[1] = 0x3E0, masks[2] = 0x1F;
        else
            masks[0] = 0xFF0000, masks[1] = 0xFF00, masks[2] = 0xFF;
        m_cache = dib::decode(h, table, masks, m_bits, m_bits ? m_imageSize : 0);
    }
    return m_cache;
}

bool CDib::Draw(QPainter& dc, int x, int y, int width, int height)
{
    if (!m_header)
        return false;
    dc.save();
    // Smoothing is off, so a scaled picture keeps its hard pixel edges; save and restore protect
    // the caller's painter settings.
    dc.setRenderHint(QPainter::SmoothPixmapTransform, false);
    dc.drawImage(QRect(x, y, width, height), image());
    dc.restore();
    return true;
}

// Gives a bitmap without bits its own zeroed, uncompressed rows and returns them for writing.
// Existing bits are never replaced: null is returned instead. The pointer is good until Empty or
// the next load.
uint8_t* CDib::MakeSection()
{
    if (!m_header || m_bits)
        return nullptr;
    const dib::Header h = dib::readHeader(m_header);
    m_sectionBits.assign(size_t(dib::imageBytes(h)), 0);
    if (m_sectionBits.empty())
        return nullptr;
    m_bits = m_sectionBits.data();
    m_imageSize = uint32_t(m_sectionBits.size());
    m_imageMode = 0;
    m_section = true;
    invalidate();
    return m_bits;
}

bool CDib::UsePalette(QPainter&, bool) { return !m_palette.isEmpty(); }

bool CDib::BuildPalette()
{
    if (!m_header || m_entries == 0)
        return false;
    m_palette = dib::readTable(m_header + dib::kInfoHeader + maskBytes(m_header), m_entries, 4);
    return true;
}

// Applies just to bitmaps without a colour table; those with one get their palette from
// BuildPalette.
bool CDib::UseHalftonePalette()
{
    if (!m_header || m_entries)
        return false;
    m_palette = dib::halftonePalette();
    return true;
}

QImage CDib::CreateDeviceBitmap() const
{
    if (!m_imageSize || !m_header)
        return {};
    return image();
}

// Converts a 4-bit or 8-bit bitmap to run-length form or back. Both ways go through plain
// bottom-up rows, and the object is changed only after the new bits are complete, so a failure
// leaves the bitmap intact. Sections are refused, as their rows may be in use through the pointer
// MakeSection returned.
bool CDib::CompressImage(bool compress)
{
    if (!m_header || m_section)
        return false;
    const dib::Header h = dib::readHeader(m_header);
    if (h.bitCount != 4 && h.bitCount != 8)
        return false;
    if (!m_bits) {
        say(QStringLiteral("Unable to compress this DIB"));
        return false;
    }
    const int w = h.width, ht = dib::absHeight(h);
    const size_t rb = size_t(dib::rowBytes(w, h.bitCount));
    // Uncompressed rows, bottom-up, whatever the current form.
    std::vector<uint8_t> rows(rb * size_t(ht), 0);
    if (h.compression == dib::BI_RLE8 || h.compression == dib::BI_RLE4) {
        // The decoder's result is read as one byte per pixel, w to a row, so it is packed again
        // below.
        const std::vector<uint8_t> idx = dib::decodeRle(m_bits, m_imageSize, w, ht, h.compression == dib::BI_RLE4);
        for (int y = 0; y < ht; ++y)
            for (int x = 0; x < w; ++x) {
                const uint8_t v = idx[size_t(y) * size_t(w) + size_t(x)];
                uint8_t* row = rows.data() + size_t(y) * rb;
                // With 4 bits the even pixel goes into the high half of the byte: the pixels 3 and
                // 10 become 0x3A.
                if (h.bitCount == 8)
                    row[x] = v;
                else
                    row[x >> 1] |= (x & 1) ? (v & 0x0F) : uint8_t(v << 4);
            }
    } else {
        for (int y = 0; y < ht; ++y) {
            // A negative height means top-down rows, which are turned over here: with 3 rows, y 0
            // takes row 2.
            const int from = h.height > 0 ? y : ht - 1 - y;
            // A row that is not wholly inside the bits stays zero.
            if ((size_t(from) + 1) * rb <= m_imageSize)
                std::memcpy(rows.data() + size_t(y) * rb, m_bits + size_t(from) * rb, rb);
        }
    }
    std::vector<uint8_t> bits;
    dib::Header nh = h;
    // The rows are bottom-up now, so the height must be positive.
    nh.height = ht;
    if (compress) {
        bits = h.bitCount == 8 ? dib::encodeRle8(rows.data(), w, ht) : dib::encodeRle4(rows.data(), w, ht);
        nh.compression = h.bitCount == 8 ? dib::BI_RLE8 : dib::BI_RLE4;
        if (bits.empty()) {
            say(QStringLiteral("Driver can't do compression"));
            return false;
        }
    } else {
        bits = std::move(rows);
        nh.compression = dib::BI_RGB;
    }
    nh.sizeImage = uint32_t(bits.size());
    // Copied before Empty, which may free or unmap the memory m_header points to.
    std::vector<uint8_t> header(m_header, m_header + dib::kInfoHeader + 4 * size_t(m_entries));
    dib::writeHeader(header.data(), nh);
    Empty();
    m_headerOwned = std::move(header);
    m_header = m_headerOwned.data();
    m_headerLength = m_headerOwned.size();
    m_headerMode = 1;
    m_imageOwned = std::move(bits);
    m_bits = m_imageOwned.data();
    m_imageMode = 1;
    computeLayout();
    // The actual length of the new bits replaces the figure from computeLayout.
    m_imageSize = uint32_t(m_imageOwned.size());
    BuildPalette();
    return true;
}

// Reads header block and bits from the device's current position into owned memory. Run-length
// data is accepted as well, unlike in Read.
bool CDib::ReadToMemory(QIODevice& file)
{
    Empty();
    FileHeaderAndInfo f;
    if (!readHeaderBlock(file, f)) {
        say(QStringLiteral("Read error"));
        return false;
    }
    m_headerOwned = std::move(f.block);
    m_header = m_headerOwned.data();
    m_headerLength = m_headerOwned.size();
    m_headerMode = 1;
    // The order matters: computeLayout sets m_imageSize, which is the number of bytes then read. A
    // size of 0 counts as a read error.
    if (!computeLayout() || !readExact(file, m_imageOwned, m_imageSize) || (m_imageSize == 0)) {
        Empty();
        say(QStringLiteral("Read error"));
        return false;
    }
    m_bits = m_imageOwned.data();
    m_imageMode = 1;
    BuildPalette();
    return true;
}

// Reads an uncompressed bitmap into a section. Other compressions are turned down, because a
// section holds plain rows.
bool CDib::Read(QFileDevice& file)
{
    Empty();
    FileHeaderAndInfo f;
    bool ok = readHeaderBlock(file, f) && f.h.compression == dib::BI_RGB;
    if (ok) {
        m_headerOwned = std::move(f.block);
        m_header = m_headerOwned.data();
        m_headerLength = m_headerOwned.size();
        m_headerMode = 1;
        ok = computeLayout();
    }
    if (ok) {
        BuildPalette();
        // MakeSection insists on m_bits being null, which the Empty at the start ensures.
        if (!MakeSection()) {
            Empty();
            return false;
        }
        // The section holds exactly the rows of the header: no more is read into it.
        std::vector<uint8_t> bytes;
        // Read into a separate buffer first, so the section is filled only once all rows have
        // arrived.
        ok = readExact(file, bytes, m_sectionBits.size());
        if (ok)
            std::memcpy(m_sectionBits.data(), bytes.data(), bytes.size());
    }
    if (!ok) {
        Empty();
        say(QStringLiteral("ReadSection error on %1").arg(file.fileName()));
        return false;
    }
    // Called again because the pixels have changed since MakeSection did so.
    invalidate();
    return true;
}

// Writes from the file's current position. A bitmap without bits is stored as headers and colour
// table only, and that counts as success.
bool CDib::Write(QFileDevice& file)
{
    if (!m_header)
        return false;
    const size_t tableBytes = maskBytes(m_header) + 4 * size_t(m_entries);
    uint8_t fh[dib::kFileHeader] = {};
    rec::putLe16(fh, 0, dib::kBM);
    // The file size field stays 0; ReadToMemory and Read take only the signature and the offset of
    // the bits from this header.
    rec::putLe32(fh, 2, 0);
    rec::putLe32(fh, 10, uint32_t(dib::kFileHeader + dib::kInfoHeader + tableBytes));
    const qint64 headerBytes = qint64(dib::kInfoHeader + tableBytes);
    // The chain stops at the first short write, and the flush comes last so that errors held back
    // by buffering still show up here.
    const bool ok = file.write(reinterpret_cast<const char*>(fh), sizeof fh) == qint64(sizeof fh) &&
                    file.write(reinterpret_cast<const char*>(m_header), headerBytes) == headerBytes &&
                    (!m_imageSize || !m_bits ||
                     file.write(reinterpret_cast<const char*>(m_bits), m_imageSize) == qint64(m_imageSize)) &&
                    file.flush();
    if (!ok) {
        say(QStringLiteral("Write error on %1").arg(file.fileName()));
        return false;
    }
    return true;
}

void CDib::Serialize(platform::CArchive& ar)
{
    // The bitmap goes straight to the file, past the archive's buffer, so earlier data has to be
    // written out first to keep the order.
    ar.Flush();
    // Loading works with any device, but Write needs a QFileDevice; saving to another kind of
    // device does nothing.
    auto* file = qobject_cast<QFileDevice*>(ar.GetFile());
    if (ar.IsLoading())
        ReadToMemory(*ar.GetFile());
    else if (file)
        Write(*file);
}
