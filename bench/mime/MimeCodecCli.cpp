// A small command-line driver over the library's public text encoders, for whole-process
// comparisons with openssl base64, coreutils base64 and Python (bench/compare-codecs.sh).
//   mime_codec_cli encode|decode base64|quoted INPUT OUTPUT
// Encoding streams the file as a program encoding a large file would: fixed blocks read into
// one buffer, each encoded by one public call into one reused output buffer and written, the
// pieces joined by a line break (base64 blocks are whole lines, so the text is the one a
// single call gives; quoted-printable joins them with a soft break). Quoted-printable text is
// read in blocks of 1 MiB and decoded in pieces that end after a line break (an escape or a soft
// break never spans one), into one reused buffer; base64 text is read in blocks of 256 KiB, each
// decoded by one public call into one reused buffer (a group cut by a block goes on with the
// next one, Base64Blocks.h).
#include "TovrinMime.h"
#include "Base64Blocks.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

namespace {

int fail(const char* what)
{
    std::fprintf(stderr, "mime_codec_cli: %s\n", what);
    return 1;
}

// A base64 block is whole 72-character lines (54 bytes each), about 1 MiB.
constexpr size_t kBase64Block = 54 * 19418;
constexpr size_t kQuotedBlock = size_t(1) << 20;
// Smaller than the other blocks: the text and the bytes of 256 KiB stay in the cache.
constexpr size_t kBase64DecodeBlock = size_t(1) << 18;

bool writeAll(int fd, const char* p, size_t n)
{
    while (n) {
        ssize_t w = write(fd, p, n);
        if (w <= 0)
            return false;
        p += w;
        n -= size_t(w);
    }
    return true;
}

// Reads up to n bytes; fewer only at the end of the file.
ssize_t readBlock(int fd, char* p, size_t n)
{
    size_t got = 0;
    while (got < n) {
        ssize_t r = read(fd, p + got, n - got);
        if (r < 0)
            return -1;
        if (r == 0)
            break;
        got += size_t(r);
    }
    return ssize_t(got);
}

// Opens the input for one sequential read and creates the output; 0, or fail()'s result.
int openPair(const char* inPath, const char* outPath, int& in, int& out)
{
    in = open(inPath, O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return fail("cannot open the input");
    posix_fadvise(in, 0, 0, POSIX_FADV_SEQUENTIAL);
    out = open(outPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0)
        return fail("cannot create the output");
    return 0;
}

int encodeStream(int type, const char* inPath, const char* outPath)
{
    const bool base64 = type == MIME_ENCODING_BASE64;
    const size_t block = base64 ? kBase64Block : kQuotedBlock;
    int in = -1, out = -1;
    if (int r = openPair(inPath, outPath, in, out))
        return r;
    // Room for four characters a byte holds either encoding's lines and breaks.
    const size_t room = 4 * block + 64;
    auto* text = static_cast<char*>(std::malloc(block));
    auto* code = static_cast<char*>(std::malloc(room + 3));
    if (!text || !code)
        return fail("out of memory");
    const char* joint = base64 ? "\r\n" : "=\r\n";
    const size_t jointLen = base64 ? 2 : 3;
    bool first = true;
    for (;;) {
        ssize_t got = readBlock(in, text, block);
        if (got < 0)
            return fail("read failed");
        if (got == 0 && !first)
            break;
        // The joint goes in front of the block's text, so each block is one write.
        char* at = code + 3;
        int n = got ? MimeEncodeTextA(type, text, int(got), at, int(room)) : 0;
        if (n < 0)
            return fail("encoding failed");
        size_t len = size_t(n);
        if (!first && n > 0) {
            at -= jointLen;
            std::memcpy(at, joint, jointLen);
            len += jointLen;
        }
        if (!writeAll(out, at, len))
            return fail("write failed");
        first = false;
        if (size_t(got) < block)
            break;
    }
    std::free(text);
    std::free(code);
    close(in);
    if (close(out) != 0)
        return fail("write failed");
    return 0;
}

}  // namespace

int decodeQuotedStream(const char* inPath, const char* outPath)
{
    int in = -1, out = -1;
    if (int r = openPair(inPath, outPath, in, out))
        return r;
    // Each read adds a block to what the last piece left after its last line break; the piece
    // decoded ends after the last line break read so far, so no escape or soft break is cut.
    const size_t block = kQuotedBlock;
    std::vector<char> text(2 * block);
    std::vector<char> data(2 * block + 1);
    size_t held = 0;
    for (;;) {
        const ssize_t got = readBlock(in, text.data() + held, block);
        if (got < 0)
            return fail("read failed");
        const size_t len = held + size_t(got);
        const bool last = size_t(got) < block;
        size_t cut = len;
        if (!last) {
            const void* nl = memrchr(text.data(), '\n', len);
            if (!nl)
                return fail("a line longer than the block");
            cut = size_t(static_cast<const char*>(nl) - text.data()) + 1;
        }
        if (cut > 0) {
            const int n = MimeDecodeTextA(MIME_ENCODING_QUOTED, text.data(), int(cut), data.data(), int(data.size()));
            if (n < 0)
                return fail("decoding failed");
            if (!writeAll(out, data.data(), size_t(n)))
                return fail("write failed");
        }
        held = len - cut;
        std::memmove(text.data(), text.data() + cut, held);
        if (last)
            break;
    }
    close(in);
    if (close(out) != 0)
        return fail("write failed");
    return 0;
}

int decodeBase64Stream(const char* inPath, const char* outPath)
{
    int in = -1, out = -1;
    if (int r = openPair(inPath, outPath, in, out))
        return r;
    const bool ok = codec::decodeBase64Blocks([&](char* p, size_t n) { return readBlock(in, p, n); },
                                              [&](const char* p, size_t n) { return writeAll(out, p, n); },
                                              kBase64DecodeBlock);
    close(in);
    if (close(out) != 0 || !ok) {
        unlink(outPath);  // no partial output, as when the whole text was decoded first
        return fail(ok ? "write failed" : "decoding failed");
    }
    return 0;
}

int main(int argc, char** argv)
{
    if (argc != 5)
        return fail("usage: mime_codec_cli encode|decode base64|quoted INPUT OUTPUT");
    const std::string_view op = argv[1], kind = argv[2];
    const bool encode = op == "encode", base64 = kind == "base64";
    if ((!encode && op != "decode") || (!base64 && kind != "quoted"))
        return fail("unknown operation or encoding");
    const int type = base64 ? MIME_ENCODING_BASE64 : MIME_ENCODING_QUOTED;
    if (encode)
        return encodeStream(type, argv[3], argv[4]);
    if (!base64)
        return decodeQuotedStream(argv[3], argv[4]);
    return decodeBase64Stream(argv[3], argv[4]);
}
