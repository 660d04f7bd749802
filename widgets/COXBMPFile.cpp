/*
 * Converts between BMP and JPEG with libjpeg, using the file behind COXGraphicFile as the BMP side
 * and a byte array as the JPEG side. CompressTo lets StartInput parse the headers, then feeds the
 * compressor one RGB row at a time from GetPixelRows. DecompressFrom runs the other way:
 * StartOutput sizes a buffer for the picture, PutPixelRows fills it, and FinishOutput writes
 * headers, colour table and rows. Both directions share m_row and m_rowPointer as the row handed
 * to or filled by the library. A failure in the codec or in these methods leaves through errorExit
 * and a long jump back to the running conversion, which returns the message code.
 */
#include "widgets/COXBMPFile.h"

#include "platform/Bytes.h"
#include "widgets/DibFormat.h"

#include <cstdlib>
#include <cstring>

namespace {

// The order is fixed: entry i is the text of code 1001 + i, because setUp copies the list by
// position.
const char* const kMessages[] = {
    "Unsupported BMP colormap format",             // 1001
    "Only 8- and 24-bit BMP files are supported",  // 1002
    "Invalid BMP file: bad header length",         // 1003
    "Invalid BMP file: biPlanes not equal to 1",   // 1004
    "BMP output must be grayscale or RGB",         // 1005
    "Sorry, compressed BMPs not yet supported",    // 1006
    "Not a BMP file - does not start with BM",     // 1007
    "%ux%u 24-bit BMP image",                      // 1008
    "%ux%u 8-bit colormapped BMP image",           // 1009
    "%ux%u 24-bit OS2 BMP image",                  // 1010
    "%ux%u 8-bit colormapped OS2 BMP image",       // 1011
};
constexpr int kFirstMessage = 1000;

// pub must stay the first member, since errorExit turns the library's pointer to it back into a
// pointer to the whole structure.
struct ErrorManager {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    int code = 0;
};

// libjpeg requires that this handler never returns, and its default one ends the process. Code 0
// is replaced by 1 because the conversions return 0 for success.
void errorExit(j_common_ptr cinfo)
{
    auto* e = reinterpret_cast<ErrorManager*>(cinfo->err);
    e->code = cinfo->err->msg_code ? cinfo->err->msg_code : 1;
    std::longjmp(e->jump, 1);
}

void silent(j_common_ptr, int) {}

// A trace notice through the codec's message hook; it does not end the operation.
void trace(j_common_ptr c, int code, int a, int b)
{
    c->err->msg_code = code;
    c->err->msg_parm.i[0] = a;
    c->err->msg_parm.i[1] = b;
    (*c->err->emit_message)(c, 1);
    // Cleared so that the notice does not linger as if it were an error code.
    c->err->msg_code = 0;
}

// jpeg_std_error fills in every handler, so the replacements must come after it. The table is
// built once and shared; it spans codes 1000 to 1039, with the BMP texts at 1001 to 1011, the
// colour table text at 1039 and empty strings between, so that a lookup in the range finds no null
// pointer.
jpeg_error_mgr* setUp(ErrorManager& e)
{
    jpeg_std_error(&e.pub);
    e.pub.error_exit = errorExit;
    e.pub.emit_message = silent;
    static const char* table[1040 - kFirstMessage] = {};
    static bool filled = [] {
        table[0] = "";
        for (int i = 0; i < 11; ++i)
            table[1 + i] = kMessages[i];
        for (int i = 12; i < 39; ++i)
            table[i] = "";
        table[39] = "BMP colormap has too many entries";
        return true;
    }();
    (void)filled;
    e.pub.addon_message_table = table;
    e.pub.first_addon_message = kFirstMessage;
    e.pub.last_addon_message = 1039;
    return &e.pub;
}

}  // namespace

COXBMPFile::COXBMPFile(const QString& path) : COXGraphicFile(path) {}
COXBMPFile::COXBMPFile(QIODevice* file) : COXGraphicFile(file) {}

COXBMPFile::~COXBMPFile() { std::free(m_jpegMemory); }

// Does not return while errorExit is installed. Callers rely on this and go on without a return of
// their own, so a handler that came back would let them continue with rejected data.
void COXBMPFile::fail(j_common_ptr cinfo, int code)
{
    cinfo->err->msg_code = code;
    (*cinfo->err->error_exit)(cinfo);
}

void COXBMPFile::readExact(j_common_ptr cinfo, void* buffer, qint64 count)
{
    if (Read(buffer, count) != count)
        fail(cinfo, kInputEnded);
}

void COXBMPFile::writeExact(j_common_ptr cinfo, const void* buffer, qint64 count)
{
    if (!Write(buffer, count))
        fail(cinfo, kWriteFailed);
}

// Checks the headers, loads the colour table and leaves the file at the first pixel row. The
// picture's size, colour space and density go into cinfo, so this must run before
// jpeg_start_compress.
void COXBMPFile::StartInput(j_compress_ptr cinfo)
{
    j_common_ptr c = reinterpret_cast<j_common_ptr>(cinfo);
    uint8_t fh[14], hb[64];
    readExact(c, fh, 14);
    if (rec::le16(fh, 0) != dib::kBM)
        fail(c, kNotBmp);
    const uint32_t offBits = rec::le32(fh, 10);
    readExact(c, hb, 4);
    const uint32_t size = rec::le32(hb, 0);
    // The upper bound is the size of hb, which takes the rest of the header next; the lower one
    // keeps size - 4 from wrapping.
    if (size < 12 || size > 64)
        fail(c, kBadHeader);
    readExact(c, hb + 4, size - 4);
    int64_t width = 0, height = 0;
    int planes = 0, entrySize = 0;
    uint32_t colors = 0;
    // The 12-byte header has 16-bit sizes and 3-byte colour entries, and no colour count, so
    // colors stays 0 and becomes 256 below.
    if (size == 12) {
        width = rec::le16(hb, 4);
        height = rec::le16(hb, 6);
        planes = rec::le16(hb, 8);
        m_bits = rec::le16(hb, 10);
        if (m_bits == 8) {
            entrySize = 3;
            trace(c, kTraceOs2_8, int(width), int(height));
        } else if (m_bits == 24) {
            trace(c, kTraceOs2_24, int(width), int(height));
        } else {
            fail(c, kBadDepth);
        }
        if (planes != 1)
            fail(c, kBadPlanes);
    } else if (size == 40 || size == 64) {
        width = rec::les32(hb, 4);
        height = rec::les32(hb, 8);
        planes = rec::le16(hb, 12);
        m_bits = rec::le16(hb, 14);
        const uint32_t compression = rec::le32(hb, 16);
        const int32_t xppm = rec::les32(hb, 24), yppm = rec::les32(hb, 28);
        colors = rec::le32(hb, 32);
        if (m_bits == 8) {
            entrySize = 4;
            trace(c, kTrace8, int(width), int(height));
        } else if (m_bits == 24) {
            trace(c, kTrace24, int(width), int(height));
        } else {
            fail(c, kBadDepth);
        }
        if (planes != 1)
            fail(c, kBadPlanes);
        if (compression != 0)
            fail(c, kCompressed);
        // BMP gives pixels per metre and JFIF unit 2 means dots per centimetre, hence the
        // division: 2835 becomes 28. Unless both values are positive, the density is not taken
        // over.
        if (xppm > 0 && yppm > 0) {
            m_densityUnit = 2;
            m_xDensity = xppm / 100;
            m_yDensity = yppm / 100;
        }
    } else {
        fail(c, kBadHeader);
    }
    // Sizes are bounded before anything is computed from them.
    m_topDown = height < 0;
    // height is 64 bits wide here, so even the smallest 32-bit value can be negated without
    // overflow.
    if (m_topDown)
        height = -height;
    if (width < 1 || height < 1 || width > dib::kMaxDimension || height > dib::kMaxDimension)
        fail(c, kBadHeader);
    uint64_t mapBytes = 0;
    if (entrySize) {
        if (int32_t(colors) <= 0 || colors == 0)
            colors = 256;
        if (colors > 256)
            fail(c, kBadColormap);
        uint8_t entry[4];
        for (uint32_t i = 0; i < colors; ++i) {
            readExact(c, entry, entrySize);
            // Entries are stored blue, green, red, while m_map is indexed red, green, blue.
            m_map[0][i] = entry[2];
            m_map[1][i] = entry[1];
            m_map[2][i] = entry[0];
        }
        mapBytes = uint64_t(colors) * uint64_t(entrySize);
    }
    // With a 40-byte header and 256 four-byte entries this is 14 + 40 + 1024 = 1078. Pixels said
    // to start earlier would overlap the headers or the table, so that is refused.
    const uint64_t consumed = 14 + size + mapBytes;
    if (offBits < consumed)
        fail(c, kBadHeader);
    uint8_t skip[256];
    // The gap before the pixels is read and thrown away in pieces of at most 256 bytes; 600 bytes
    // go as 256, 256 and 88.
    for (uint64_t gap = offBits - consumed; gap;) {
        const qint64 n = qint64(std::min<uint64_t>(gap, sizeof skip));
        readExact(c, skip, n);
        gap -= uint64_t(n);
    }
    m_rowWidth = size_t(dib::rowBytes(width, m_bits));
    // m_row holds one converted row of three samples per pixel, while m_rowWidth is the length of
    // a row as stored.
    m_row.assign(size_t(width) * 3, 0);
    m_rowPointer[0] = m_row.data();
    m_nextRow = 0;
    m_loaded = false;
    cinfo->image_width = JDIMENSION(width);
    cinfo->image_height = JDIMENSION(height);
    cinfo->in_color_space = JCS_RGB;
    cinfo->input_components = 3;
    cinfo->data_precision = 8;
    if (m_densityUnit) {
        cinfo->density_unit = UINT8(m_densityUnit);
        cinfo->X_density = UINT16(m_xDensity);
        cinfo->Y_density = UINT16(m_yDensity);
    }
}

bool COXBMPFile::FinishInput(j_compress_ptr) { return true; }

// The first call reads the whole pixel block, because a bottom-up file keeps the top row last. Of
// three such rows, the first call serves stored row 2, then 1, then 0. Returns 1 for a row placed
// in m_row and 0 when none is left.
JDIMENSION COXBMPFile::GetPixelRows(j_compress_ptr cinfo)
{
    j_common_ptr c = reinterpret_cast<j_common_ptr>(cinfo);
    const size_t height = cinfo->image_height;
    if (!m_loaded) {
        m_image.resize(m_rowWidth * height);
        readExact(c, m_image.data(), qint64(m_image.size()));
        m_loaded = true;
    }
    if (m_nextRow >= height)
        return 0;
    // Served top of the picture first: the last stored row unless stored top-down.
    const size_t stored = m_topDown ? m_nextRow : height - 1 - m_nextRow;
    const uint8_t* in = m_image.data() + stored * m_rowWidth;
    JSAMPLE* out = m_row.data();
    const size_t w = cinfo->image_width;
    if (m_bits == 8) {
        for (size_t x = 0; x < w; ++x) {
            out[3 * x] = m_map[0][in[x]];
            out[3 * x + 1] = m_map[1][in[x]];
            out[3 * x + 2] = m_map[2][in[x]];
        }
    } else {
        for (size_t x = 0; x < w; ++x) {
            out[3 * x] = in[3 * x + 2];
            out[3 * x + 1] = in[3 * x + 1];
            out[3 * x + 2] = in[3 * x];
        }
    }
    ++m_nextRow;
    return 1;
}

// Needs jpeg_start_decompress to have run, since that sets the output width, height and components
// used here.
void COXBMPFile::StartOutput(j_decompress_ptr dinfo)
{
    j_common_ptr c = reinterpret_cast<j_common_ptr>(dinfo);
    if (dinfo->out_color_space != JCS_GRAYSCALE && dinfo->out_color_space != JCS_RGB)
        fail(c, kBadColorspace);
    const bool eight = dinfo->out_color_space == JCS_GRAYSCALE || dinfo->quantize_colors;
    m_outData = size_t(dinfo->output_width) * (eight ? 1 : 3);
    // BMP rows are padded to a multiple of four bytes: 5 RGB pixels take 15 bytes and a row of 16,
    // 5 grey ones take 5 and a row of 8. The zero fill below supplies the padding.
    m_outRowWidth = (m_outData + 3) & ~size_t(3);
    m_out.assign(m_outRowWidth * dinfo->output_height, 0);
    m_outRow = 0;
    m_row.assign(size_t(dinfo->output_width) * size_t(dinfo->output_components), 0);
    m_rowPointer[0] = m_row.data();
}

// Rows are collected top first, and the file is written later in FinishOutput. The height test
// drops rows beyond the buffer.
bool COXBMPFile::PutPixelRows(j_decompress_ptr dinfo, JDIMENSION rows)
{
    for (JDIMENSION r = 0; r < rows && m_outRow < dinfo->output_height; ++r, ++m_outRow) {
        uint8_t* out = m_out.data() + size_t(m_outRow) * m_outRowWidth;
        const JSAMPLE* in = m_rowPointer[r];
        // One byte per pixel means grey values or colour indexes, copied as they are; otherwise
        // red and blue change places.
        if (m_outData == dinfo->output_width) {
            std::memcpy(out, in, m_outData);
        } else {
            for (size_t x = 0; x < dinfo->output_width; ++x) {
                out[3 * x] = in[3 * x + 2];
                out[3 * x + 1] = in[3 * x + 1];
                out[3 * x + 2] = in[3 * x];
            }
        }
    }
    return true;
}

void COXBMPFile::FinishOutput(j_decompress_ptr dinfo)
{
    j_common_ptr c = reinterpret_cast<j_common_ptr>(dinfo);
    const bool eight = m_outData == dinfo->output_width && !(dinfo->output_width == 0);
    const bool rgb24 = !eight;
    // An 8-bit file gets a full table of 256 entries even when fewer colours are used; the rest
    // stay black.
    const uint32_t colors = rgb24 ? 0 : 256;
    const uint32_t entry = m_os2 ? 3 : 4;
    const uint32_t headers = m_os2 ? 14 + 12 : 14 + 40;
    // The pixels start at 1078 for 8-bit output with the 40-byte header, at 14 + 12 + 768 = 794
    // with the 12-byte one, and right after the headers for 24-bit output.
    const uint32_t offBits = headers + entry * colors;
    const uint64_t fileSize = uint64_t(m_outRowWidth) * dinfo->output_height + offBits;
    uint8_t fh[14] = {}, ih[40] = {};
    rec::putLe16(fh, 0, dib::kBM);
    rec::putLe32(fh, 2, uint32_t(fileSize));
    rec::putLe32(fh, 10, offBits);
    if (m_os2) {
        rec::putLe32(ih, 0, 12);
        rec::putLe16(ih, 4, uint16_t(dinfo->output_width));
        rec::putLe16(ih, 6, uint16_t(dinfo->output_height));
        rec::putLe16(ih, 8, 1);
        rec::putLe16(ih, 10, uint16_t(rgb24 ? 24 : 8));
    } else {
        rec::putLe32(ih, 0, 40);
        rec::putLe32(ih, 4, dinfo->output_width);
        rec::putLe32(ih, 8, dinfo->output_height);
        rec::putLe16(ih, 12, 1);
        rec::putLe16(ih, 14, uint16_t(rgb24 ? 24 : 8));
        // The reverse of the step in StartInput: 28 dots per centimetre become 2800 per metre.
        // With another unit the fields stay 0.
        if (dinfo->density_unit == 2) {
            rec::putLe32(ih, 24, uint32_t(dinfo->X_density) * 100);
            rec::putLe32(ih, 28, uint32_t(dinfo->Y_density) * 100);
        }
        rec::putLe32(ih, 32, colors);
    }
    writeExact(c, fh, 14);
    writeExact(c, ih, m_os2 ? 12 : 40);
    if (colors) {
        uint8_t map[256 * 4] = {};
        // Unquantized 8-bit output is greyscale, so entry i is simply the grey level i.
        if (!dinfo->quantize_colors) {
            for (uint32_t i = 0; i < 256; ++i)
                map[entry * i] = map[entry * i + 1] = map[entry * i + 2] = uint8_t(i);
        } else {
            const int n = dinfo->actual_number_of_colors;
            if (n > 256)
                fail(c, kTooManyColors);
            for (int i = 0; i < n; ++i) {
                uint8_t* e = map + entry * uint32_t(i);
                // A quantized greyscale picture has a colormap with one component, which then
                // serves for blue, green and red alike.
                if (dinfo->out_color_components == 3) {
                    e[0] = dinfo->colormap[2][i];
                    e[1] = dinfo->colormap[1][i];
                    e[2] = dinfo->colormap[0][i];
                } else {
                    e[0] = e[1] = e[2] = dinfo->colormap[0][i];
                }
            }
        }
        if (!Write(map, qint64(entry * colors)))
            fail(c, kWriteFailed);
    }
    // Rows go out bottom first, as a positive height demands. The count stops at 1 and uses r - 1
    // because JDIMENSION is unsigned and could not go below zero.
    for (JDIMENSION r = dinfo->output_height; r > 0; --r)
        if (!Write(m_out.data() + size_t(r - 1) * m_outRowWidth, qint64(m_outRowWidth)))
            fail(c, kWriteFailed);
}

// Returns 0 with the result in jpeg, or an error code with jpeg left as it was.
int COXBMPFile::CompressTo(QByteArray& jpeg, int quality)
{
    if (!Open(QIODevice::ReadOnly))
        return kInputEnded;
    jpeg_compress_struct cinfo;
    ErrorManager err;
    cinfo.err = setUp(err);
    std::free(m_jpegMemory);
    m_jpegMemory = nullptr;
    m_jpegSize = 0;
    // Errors raised in the steps below arrive here, with the code already stored by errorExit.
    if (setjmp(err.jump)) {
        jpeg_destroy_compress(&cinfo);
        return err.code;
    }
    jpeg_create_compress(&cinfo);
    cinfo.in_color_space = JCS_RGB;
    cinfo.input_components = 3;
    jpeg_set_defaults(&cinfo);
    // Must follow jpeg_set_defaults, which would reset the density fields that StartInput fills
    // in.
    StartInput(&cinfo);
    jpeg_default_colorspace(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);
    jpeg_mem_dest(&cinfo, &m_jpegMemory, &m_jpegSize);
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        const JDIMENSION n = GetPixelRows(&cinfo);
        if (!n)
            break;
        jpeg_write_scanlines(&cinfo, m_rowPointer, n);
    }
    FinishInput(&cinfo);
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    // The bytes are copied before the buffer goes. It came from jpeg_mem_dest, which allocates
    // with malloc, so it is released with free.
    jpeg = QByteArray(reinterpret_cast<const char*>(m_jpegMemory), qsizetype(m_jpegSize));
    std::free(m_jpegMemory);
    m_jpegMemory = nullptr;
    return 0;
}

// The result is 8-bit when grayscale is set or colors is above 0, which asks for a palette of at
// most that many entries; otherwise it is 24-bit.
int COXBMPFile::DecompressFrom(const QByteArray& jpeg, bool grayscale, int colors)
{
    if (!Open(QIODevice::WriteOnly))
        return kWriteFailed;
    jpeg_decompress_struct dinfo;
    ErrorManager err;
    dinfo.err = setUp(err);
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&dinfo);
        return err.code;
    }
    jpeg_create_decompress(&dinfo);
    jpeg_mem_src(&dinfo, reinterpret_cast<const unsigned char*>(jpeg.constData()), (unsigned long)jpeg.size());
    jpeg_read_header(&dinfo, TRUE);
    // Output choices belong between jpeg_read_header, which sets the defaults, and
    // jpeg_start_decompress, which acts on them.
    if (grayscale)
        dinfo.out_color_space = JCS_GRAYSCALE;
    if (colors > 0) {
        dinfo.quantize_colors = TRUE;
        dinfo.desired_number_of_colors = colors;
    }
    jpeg_start_decompress(&dinfo);
    StartOutput(&dinfo);
    while (dinfo.output_scanline < dinfo.output_height) {
        const JDIMENSION n = jpeg_read_scanlines(&dinfo, m_rowPointer, 1);
        PutPixelRows(&dinfo, n);
    }
    // Must come before jpeg_finish_decompress, which releases the colormap that FinishOutput
    // reads.
    FinishOutput(&dinfo);
    jpeg_finish_decompress(&dinfo);
    jpeg_destroy_decompress(&dinfo);
    return 0;
}
