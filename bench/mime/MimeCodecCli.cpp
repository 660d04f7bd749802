// A small command-line driver over the library's public text encoders, for whole-process
// comparisons with openssl base64, coreutils base64 and Python (bench/compare-codecs.sh).
//   mime_codec_cli encode|decode base64|quoted INPUT OUTPUT
// The input is mapped, the output buffer is sized as a caller of the interface would size it
// (the text's bound), and the result is written with one write loop.
#include "TovrinMime.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace {

int fail(const char* what)
{
    std::fprintf(stderr, "mime_codec_cli: %s\n", what);
    return 1;
}

// Room for the output: base64 lines of 72 characters and CR LF; quoted-printable at most three
// characters per byte plus soft breaks; decoded text is never longer than its input.
size_t outputRoom(bool encode, bool base64, size_t n)
{
    if (!encode)
        return n + 1;
    if (base64)
        return (n + 2) / 3 * 4 + ((n + 2) / 3 * 4 / 72 + 1) * 2 + 1;
    return 3 * (n + n / 72) + 8195;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 5)
        return fail("usage: mime_codec_cli encode|decode base64|quoted INPUT OUTPUT");
    const std::string_view op = argv[1], kind = argv[2];
    const bool encode = op == "encode", base64 = kind == "base64";
    if ((!encode && op != "decode") || (!base64 && kind != "quoted"))
        return fail("unknown operation or encoding");
    const int type = base64 ? MIME_ENCODING_BASE64 : MIME_ENCODING_QUOTED;

    int in = open(argv[3], O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (in < 0 || fstat(in, &st) != 0)
        return fail("cannot open the input");
    const size_t size = size_t(st.st_size);
    if (size > size_t(0x7FFFFFFF) / 4)
        return fail("input too large for one call");
    void* mapped = size ? mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, in, 0) : nullptr;
    if (size && mapped == MAP_FAILED)
        return fail("cannot map the input");
    close(in);

    const size_t room = outputRoom(encode, base64, size);
    // Untouched pages cost nothing; huge pages spare most faults of the first write.
    void* block = mmap(nullptr, room, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (block == MAP_FAILED)
        return fail("out of memory");
    madvise(block, room, MADV_HUGEPAGE);
    char* out = static_cast<char*>(block);

    const char* text = size ? static_cast<const char*>(mapped) : "";
    int n = encode ? MimeEncodeTextA(type, text, int(size), out, int(room))
                   : MimeDecodeTextA(type, text, int(size), out, int(room));
    if (n < 0)
        return fail(encode ? "encoding failed" : "decoding failed");

    int fd = open(argv[4], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return fail("cannot create the output");
    for (size_t done = 0; done < size_t(n);) {
        ssize_t w = write(fd, out + done, size_t(n) - done);
        if (w <= 0)
            return fail("write failed");
        done += size_t(w);
    }
    if (close(fd) != 0)
        return fail("write failed");
    return 0;
}
