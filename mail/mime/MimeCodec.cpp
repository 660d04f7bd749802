// Content encoding engines: base64, quoted-printable, uuencode, the binary test and the file
// forms. Hot loops work on whole groups and lines with lookup tables; messages carry
// attachments of many megabytes.
#include "MimeInternal.h"

#include "FileCommit.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>

namespace mime {
namespace {

constexpr char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kHex[] = "0123456789ABCDEF";
constexpr int kB64Line = 72;  // characters per line
constexpr int kB64LineBytes = kB64Line / 4 * 3;

struct Tables {
    uint16_t pair[4096];   // 12 bits -> two base64 characters
    uint8_t dec[256];      // base64 value, 0x80 not in the alphabet
    uint8_t hex[256];      // hex digit value, 0xFF none
    bool qpLiteral[256];   // written as it is by the quoted-printable encoder
    uint32_t qpCode[256];  // the byte's output ("a" or "=XX") in memory order
    uint8_t qpLen[256];    // 1 or 3
    Tables()
    {
        for (int i = 0; i < 4096; ++i) {
            unsigned char a = kB64[i >> 6], b = kB64[i & 63];
            pair[i] = uint16_t(a | (b << 8));  // little-endian store order
        }
        std::memset(dec, 0x80, sizeof dec);
        for (int i = 0; i < 64; ++i)
            dec[static_cast<unsigned char>(kB64[i])] = uint8_t(i);
        std::memset(hex, 0xFF, sizeof hex);
        for (int i = 0; i < 10; ++i)
            hex['0' + i] = uint8_t(i);
        for (int i = 0; i < 6; ++i) {
            hex['A' + i] = uint8_t(10 + i);
            hex['a' + i] = uint8_t(10 + i);
        }
        for (int c = 0; c < 256; ++c)
            qpLiteral[c] = c >= 0x20 && c <= 0x7E;
        for (const char* s = "!\"#$@[\\]^_`{|}="; *s; ++s)
            qpLiteral[static_cast<unsigned char>(*s)] = false;
        for (int c = 0; c < 256; ++c) {
            unsigned char b[4] = {uint8_t(c), 0, 0, 0};
            qpLen[c] = 1;
            if (!qpLiteral[c]) {
                b[0] = '=';
                b[1] = uint8_t(kHex[c >> 4]);
                b[2] = uint8_t(kHex[c & 15]);
                qpLen[c] = 3;
            }
            std::memcpy(&qpCode[c], b, 4);
        }
    }
};
const Tables& tables()
{
    static const Tables t;
    return t;
}

inline char* put3(char* o, const unsigned char* in, const Tables& t)
{
    uint32_t v = (uint32_t(in[0]) << 16) | (uint32_t(in[1]) << 8) | in[2];
    std::memcpy(o, &t.pair[v >> 12], 2);
    std::memcpy(o + 2, &t.pair[v & 0xFFF], 2);
    return o + 4;
}

}  // namespace

size_t base64EncodedSize(size_t n, bool lineBreaks, bool finalBreak)
{
    const size_t chars = (n + 2) / 3 * 4;
    if (!lineBreaks)
        return chars;
    const size_t breaks = chars == 0 ? 1 : (chars + kB64Line - 1) / kB64Line;
    return chars + breaks * 2 - (finalBreak ? 0 : 2);
}

char* base64EncodeTo(std::string_view in, char* o, bool lineBreaks, bool finalBreak)
{
    const Tables& t = tables();
    const size_t n = in.size();
    auto p = reinterpret_cast<const unsigned char*>(in.data());
    size_t left = n;
    if (lineBreaks) {
        while (left >= size_t(kB64LineBytes)) {
            for (int g = 0; g < kB64LineBytes / 3; ++g, p += 3)
                o = put3(o, p, t);
            left -= kB64LineBytes;
            if (left || finalBreak) {
                *o++ = '\r';
                *o++ = '\n';
            }
        }
    }
    for (; left >= 3; left -= 3, p += 3)
        o = put3(o, p, t);
    if (left) {
        unsigned char last[3] = {p[0], left > 1 ? p[1] : uint8_t(0), 0};
        put3(o, last, t);
        if (left == 1)
            o[2] = '=';
        o[3] = '=';
        o += 4;
    }
    if (lineBreaks && finalBreak && (n % kB64LineBytes != 0 || n == 0)) {
        *o++ = '\r';
        *o++ = '\n';
    }
    return o;
}

std::string base64Encode(std::string_view in, bool lineBreaks)
{
    std::string out;
    base64Encode(in, out, lineBreaks);
    return out;
}

void base64Encode(std::string_view in, std::string& out, bool lineBreaks)
{
    out.resize(base64EncodedSize(in.size(), lineBreaks));
    base64EncodeTo(in, out.data(), lineBreaks);
}

bool Base64Decoder::feed(std::string_view in, char* out, size_t& written)
{
    written = 0;
    if (m_ended)
        return true;
    const Tables& t = tables();
    auto* o = reinterpret_cast<unsigned char*>(out);
    auto p = reinterpret_cast<const unsigned char*>(in.data());
    const auto* end = p + in.size();
    uint32_t acc = m_acc;
    int q = m_q;  // characters of the current group
    while (p < end) {
        if (q == 0) {
            // Whole groups of four alphabet characters: the common case.
            while (end - p >= 4) {
                uint32_t a = t.dec[p[0]], b = t.dec[p[1]], c = t.dec[p[2]], d = t.dec[p[3]];
                if ((a | b | c | d) & 0x80)
                    break;
                uint32_t v = (a << 18) | (b << 12) | (c << 6) | d;
                o[0] = uint8_t(v >> 16);
                o[1] = uint8_t(v >> 8);
                o[2] = uint8_t(v);
                o += 3;
                p += 4;
            }
            if (p >= end)
                break;
        }
        unsigned char ch = *p++;
        uint8_t v = t.dec[ch];
        if (v != 0x80) {
            acc = (acc << 6) | v;
            if (++q == 4) {
                o[0] = uint8_t(acc >> 16);
                o[1] = uint8_t(acc >> 8);
                o[2] = uint8_t(acc);
                o += 3;
                q = 0;
                acc = 0;
            }
            continue;
        }
        if (ch == '=') {
            m_ended = true;  // padding ends the data
            break;
        }
        if (q == 0 || ch == '\r' || ch == '\n')
            continue;  // separators between groups, line breaks anywhere
        return false;
    }
    m_acc = acc;
    m_q = q;
    written = size_t(o - reinterpret_cast<unsigned char*>(out));
    return true;
}

bool Base64Decoder::finish(char* out, size_t& written)
{
    written = 0;
    if (m_q == 1)
        return false;  // six bits make no byte
    if (m_q == 2) {
        out[0] = char(uint8_t(m_acc >> 4));
        written = 1;
    } else if (m_q == 3) {
        out[0] = char(uint8_t(m_acc >> 10));
        out[1] = char(uint8_t(m_acc >> 2));
        written = 2;
    }
    m_q = 0;
    m_acc = 0;
    return true;
}

bool base64DecodeTo(std::string_view in, char* out, size_t& written)
{
    Base64Decoder d;
    size_t body = 0, tail = 0;
    bool ok = d.feed(in, out, body) && d.finish(out + body, tail);
    written = body + tail;
    return ok;
}

bool base64Decode(std::string_view in, std::string& out)
{
    out.resize(base64DecodedBound(in.size()));
    size_t n = 0;
    if (!base64DecodeTo(in, out.data(), n))
        return false;
    out.resize(n);
    return true;
}

std::string qpEncode(std::string_view in)
{
    std::string out;
    qpEncode(in, out);
    return out;
}

size_t qpEncodedBound(size_t n) { return n * 3 + (n * 3 / 72 + 1) * 3 + 16; }

// One loop for the encoder and for its measure (Write false: nothing is stored, the length is
// counted), so that both always agree.
template <bool Write>
static size_t qpEncodeImpl(std::string_view in, char* out, size_t room)
{
    const Tables& t = tables();
    const size_t n = in.size();
    size_t o = 0, lineStart = 0;
    auto p = reinterpret_cast<const unsigned char*>(in.data());
    for (size_t i = 0; i < n; ++i) {
        if (o - lineStart > 72) {
            if (Write) {
                if (room - o < 3)
                    return SIZE_MAX;
                std::memcpy(out + o, "=\r\n", 3);
            }
            o += 3;
            lineStart = o;
        }
        unsigned char c = p[i];
        // A blank before a line break, or at the very end, would be lost to trailing-space
        // stripping on the way; write it encoded.
        if (c == ' ' && (i + 1 == n || p[i + 1] == '\r')) {
            if (Write) {
                if (room - o < 3)
                    return SIZE_MAX;
                std::memcpy(out + o, "=20", 3);
            }
            o += 3;
            continue;
        }
        if (Write) {
            // Four bytes are stored at once while there is room for them; the length says how
            // many count. Near the end of the room only the counted bytes are.
            if (room - o >= 4)
                std::memcpy(out + o, &t.qpCode[c], 4);
            else if (room - o >= t.qpLen[c])
                std::memcpy(out + o, &t.qpCode[c], t.qpLen[c]);
            else
                return SIZE_MAX;
        }
        o += t.qpLen[c];
    }
    return o;
}

size_t qpEncodedSize(std::string_view in) { return qpEncodeImpl<false>(in, nullptr, 0); }

size_t qpEncodeTo(std::string_view in, char* out, size_t room) { return qpEncodeImpl<true>(in, out, room); }

void qpEncode(std::string_view in, std::string& out)
{
    out.resize(qpEncodedBound(in.size()));
    out.resize(qpEncodeTo(in, out.data(), out.size()));
}

bool qpDecodeTo(std::string_view in, char* out, size_t& written)
{
    const Tables& t = tables();
    const size_t n = in.size();
    auto* o = reinterpret_cast<unsigned char*>(out);
    auto* begin = o;
    auto p = reinterpret_cast<const unsigned char*>(in.data());
    size_t i = 0;
    while (i < n) {
        // Straight-line path: a literal byte or "=XX", chosen without a branch; anything else
        // ("=" before a line break or junk) leaves for the careful path below.
        while (i + 2 < n) {
            unsigned char c = p[i];
            uint8_t hi = t.hex[p[i + 1]], lo = t.hex[p[i + 2]];
            bool eq = c == '=';
            if (eq && (hi | lo) > 15)
                break;
            *o++ = eq ? uint8_t((hi << 4) | lo) : c;
            i += eq ? 3 : 1;
        }
        if (i >= n)
            break;
        unsigned char c = p[i];
        if (c != '=') {
            *o++ = c;
            ++i;
            continue;
        }
        if (i + 2 < n) {
            uint8_t hi = t.hex[p[i + 1]], lo = t.hex[p[i + 2]];
            if (hi != 0xFF && lo != 0xFF) {
                *o++ = uint8_t((hi << 4) | lo);
                i += 3;
                continue;
            }
        }
        // Soft line break: "=" with optional transport padding, then CR LF or LF.
        size_t j = i + 1;
        while (j < n && (p[j] == ' ' || p[j] == '\t'))
            ++j;
        if (j >= n) {
            i = n;  // "=" ends the text: a soft break at the end
            break;
        }
        if (p[j] == '\r' || p[j] == '\n') {
            i = j + ((p[j] == '\r' && j + 1 < n && p[j + 1] == '\n') ? 2 : 1);
            continue;
        }
        return false;
    }
    written = size_t(o - begin);
    return true;
}

bool qpDecode(std::string_view in, std::string& out)
{
    out.resize(in.size());
    size_t n = 0;
    if (!qpDecodeTo(in, out.data(), n))
        return false;
    out.resize(n);
    return true;
}

namespace {

constexpr size_t kUuLineBytes = 45;

// Whole uuencoded lines of the bytes (the last may be short), appended.
void uuEncodeLines(std::string_view in, std::string& out)
{
    auto ch = [](unsigned v) { return v ? char(v + 32) : '`'; };
    out.reserve(out.size() + in.size() / kUuLineBytes * 64 + 80);
    auto p = reinterpret_cast<const unsigned char*>(in.data());
    size_t left = in.size();
    while (left) {
        size_t len = left < kUuLineBytes ? left : kUuLineBytes;
        out.push_back(ch(unsigned(len)));
        for (size_t k = 0; k < len; k += 3) {
            unsigned b0 = p[k], b1 = k + 1 < len ? p[k + 1] : 0, b2 = k + 2 < len ? p[k + 2] : 0;
            out.push_back(ch(b0 >> 2));
            out.push_back(ch(((b0 << 4) | (b1 >> 4)) & 63));
            out.push_back(ch(((b1 << 2) | (b2 >> 6)) & 63));
            out.push_back(ch(b2 & 63));
        }
        out += "\r\n";
        p += len;
        left -= len;
    }
}

constexpr std::string_view kUuTrailer = "`\r\nend\r\n";

}  // namespace

std::string uuEncode(std::string_view in, std::string_view name)
{
    std::string out = "begin 644 ";
    out.append(name);
    out += "\r\n";
    uuEncodeLines(in, out);
    out += kUuTrailer;
    return out;
}

void UuDecoder::line(std::string_view line, std::string& out)
{
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    if (!m_begun) {
        m_begun = line.substr(0, 6) == "begin ";
        return;
    }
    if (line == "end") {
        m_ended = true;
        return;
    }
    if (line.empty())
        return;
    auto val = [&](size_t k) -> unsigned {
        return k < line.size() ? (unsigned(static_cast<unsigned char>(line[k])) - 32) & 63 : 0;
    };
    unsigned len = val(0);
    for (unsigned k = 0, c = 1; k < len; k += 3, c += 4) {
        unsigned v0 = val(c), v1 = val(c + 1), v2 = val(c + 2), v3 = val(c + 3);
        out.push_back(char((v0 << 2) | (v1 >> 4)));
        if (k + 1 < len)
            out.push_back(char((v1 << 4) | (v2 >> 2)));
        if (k + 2 < len)
            out.push_back(char((v2 << 6) | v3));
    }
}

size_t UuDecoder::feed(std::string_view in, std::string& out, bool last)
{
    size_t pos = 0;
    while (pos < in.size() && !m_ended) {
        size_t eol = in.find('\n', pos);
        if (eol == std::string_view::npos) {
            if (!last)
                break;  // a line the next piece completes
            eol = in.size();
        }
        line(in.substr(pos, eol - pos), out);
        pos = eol + 1;
    }
    // What follows "end" is not looked at.
    return m_ended || pos > in.size() ? in.size() : pos;
}

bool uuDecode(std::string_view in, std::string& out)
{
    out.clear();
    UuDecoder d;
    d.feed(in, out, true);
    return d.succeeded();  // an unfinished text keeps what was decoded
}

bool isBinary(std::string_view data)
{
    for (unsigned char c : data)
        if ((c < 0x20 && c != '\t' && c != '\r' && c != '\n') || c > 0x7E)
            return true;
    return false;
}

bool isBinaryFile(const std::string& path)
{
    // Opened without waiting: a pipe or device in the file's place is not read (not binary).
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st {};
    char buf[4096];
    ssize_t n = 0;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        do
            n = ::read(fd, buf, sizeof buf);
        while (n < 0 && errno == EINTR);
    }
    ::close(fd);
    return n > 0 && isBinary(std::string_view(buf, size_t(n)));
}

uint32_t writeTargetFile(const std::string& path, std::string_view data)
{
    // Not through a link, not waiting for a reader of a pipe: the name must hold a regular file
    // or nothing, whatever stands there now. A file with a second name (a hard link) is a link
    // too: written, it would change a file elsewhere that the folder only points to.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
    if (fd < 0)
        return TV_ERROR_FILE_NOT_CREATED;
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink > 1 || ::ftruncate(fd, 0) != 0) {
        ::close(fd);
        return TV_ERROR_FILE_NOT_CREATED;
    }
    size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
    }
    if (::close(fd) != 0 || done != data.size())
        return TV_ERROR_FILE_WRITE_FAILED;
    return 0;
}

std::string tempFileName()
{
    const char* dir = std::getenv("TMPDIR");
    if (!dir || !*dir)
        dir = "/tmp";
    if (access(dir, W_OK) != 0)
        dir = ".";
    char path[4096];
    std::snprintf(path, sizeof path, "%s/msgXXXXXX", dir);
    int fd = mkstemp(path);
    if (fd < 0)
        return {};
    close(fd);
    return path;
}

namespace {

// A file form's destination, written as the pieces come into a temporary file beside it and
// renamed over it only when the whole run succeeded: a failed run leaves no partial file and
// never touches a file that was already there.
class FileSink {
public:
    explicit FileSink(const std::string& path) : m_path(path), m_temp(path + ".~tvXXXXXX")
    {
        const int fd = tv::openTemp(m_temp);
        if (fd < 0)
            return;
        m_file = ::fdopen(fd, "wb");
        if (!m_file) {
            ::close(fd);
            std::remove(m_temp.c_str());
        }
    }
    ~FileSink()
    {
        if (m_file) {
            std::fclose(m_file);
            std::remove(m_temp.c_str());
        }
    }
    FileSink(const FileSink&) = delete;
    FileSink& operator=(const FileSink&) = delete;
    bool isOpen() const { return m_file != nullptr; }
    void write(const char* p, size_t n)
    {
        if (m_ok && n && std::fwrite(p, 1, n, m_file) != n)
            m_ok = false;
    }
    void write(std::string_view s) { write(s.data(), s.size()); }
    bool finish(bool ok)
    {
        std::FILE* file = std::exchange(m_file, nullptr);
        return tv::commitTemp(file, m_temp, m_path, ok && m_ok);
    }

private:
    std::string m_path;
    std::string m_temp;
    FILE* m_file = nullptr;
    bool m_ok = true;
};

// The part of a quoted-printable piece that decodes the same whatever follows it: all but a last
// "=" whose meaning the next bytes decide (fewer than two bytes after it, or only blanks and CR).
size_t qpSafePrefix(std::string_view s)
{
    size_t eq = s.rfind('=');
    if (eq == std::string_view::npos)
        return s.size();
    std::string_view after = s.substr(eq + 1);
    if (after.size() < 2 || after.find_first_not_of(" \t\r") == std::string_view::npos)
        return eq;
    return s.size();
}

}  // namespace

bool encodeFile(int encoding, const std::string& src, const std::string& dst)
{
    if (encoding != MIME_ENCODING_BASE64 && encoding != MIME_ENCODING_UUCODE)
        return false;
    FILE* in = std::fopen(src.c_str(), "rb");
    if (!in)
        return false;
    FileSink out(dst);
    if (!out.isOpen()) {
        std::fclose(in);
        return false;
    }
    const bool b64 = encoding == MIME_ENCODING_BASE64;
    std::unique_ptr<char[]> piece(new char[kFilePiece]);
    std::unique_ptr<char[]> text(new char[b64 ? base64EncodedSize(kFilePiece) : 1]);
    std::string lines;
    if (!b64) {
        size_t slash = src.find_last_of("/\\");
        out.write("begin 644 ");
        out.write(slash == std::string::npos ? std::string_view(src) : std::string_view(src).substr(slash + 1));
        out.write("\r\n");
    }
    size_t total = 0, n;
    while ((n = std::fread(piece.get(), 1, kFilePiece, in)) > 0) {
        total += n;
        if (b64) {
            char* end = base64EncodeTo(std::string_view(piece.get(), n), text.get());
            out.write(text.get(), size_t(end - text.get()));
        } else {
            lines.clear();
            uuEncodeLines(std::string_view(piece.get(), n), lines);
            out.write(lines);
        }
    }
    const bool readOk = !std::ferror(in);
    std::fclose(in);
    if (b64 && total == 0)
        out.write("\r\n");  // the base64 text of nothing is one empty line
    if (!b64)
        out.write(kUuTrailer);
    return out.finish(readOk);
}

bool decodeFile(int encoding, const std::string& src, const std::string& dst)
{
    if (encoding != MIME_ENCODING_BASE64 && encoding != MIME_ENCODING_QUOTED && encoding != MIME_ENCODING_UUCODE)
        return false;
    FILE* in = std::fopen(src.c_str(), "rb");
    if (!in)
        return false;
    FileSink out(dst);
    if (!out.isOpen()) {
        std::fclose(in);
        return false;
    }
    bool ok = true;
    if (encoding == MIME_ENCODING_BASE64) {
        std::unique_ptr<char[]> piece(new char[kFilePiece]);
        std::unique_ptr<char[]> data(new char[base64DecodedBound(kFilePiece)]);
        Base64Decoder d;
        size_t n, got = 0;
        while (ok && (n = std::fread(piece.get(), 1, kFilePiece, in)) > 0) {
            ok = d.feed(std::string_view(piece.get(), n), data.get(), got);
            out.write(data.get(), got);
        }
        ok = ok && d.finish(data.get(), got);
        out.write(data.get(), got);
    } else {
        // Text kept from one piece to the next: an unfinished "=" sequence or line.
        std::string text, data;
        UuDecoder uu;
        bool last = false;
        while (ok && !last) {
            const size_t held = text.size();
            text.resize(held + kFilePiece);
            const size_t n = std::fread(text.data() + held, 1, kFilePiece, in);
            text.resize(held + n);
            last = n < kFilePiece;
            size_t used;
            data.clear();
            if (encoding == MIME_ENCODING_QUOTED) {
                used = last ? text.size() : qpSafePrefix(text);
                data.resize(used);
                size_t got = 0;
                ok = qpDecodeTo(std::string_view(text).substr(0, used), data.data(), got);
                data.resize(got);
            } else {
                used = uu.feed(text, data, last);
            }
            out.write(data);
            text.erase(0, used);
        }
        if (encoding == MIME_ENCODING_UUCODE)
            ok = ok && uu.succeeded();
    }
    const bool readOk = !std::ferror(in);
    std::fclose(in);
    return out.finish(ok && readOk);
}

}  // namespace mime
