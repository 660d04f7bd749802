// Content encoding engines: base64, quoted-printable, uuencode, the binary test and the file
// forms. Hot loops work on whole groups and lines with lookup tables; messages carry
// attachments of many megabytes.
#include "MimeInternal.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <unistd.h>

namespace mime {
namespace {

constexpr char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kHex[] = "0123456789ABCDEF";
constexpr int kB64Line = 72;             // characters per line
constexpr int kB64LineBytes = kB64Line / 4 * 3;

struct Tables {
    uint16_t pair[4096];     // 12 bits -> two base64 characters
    uint8_t dec[256];        // base64 value, 0x80 not in the alphabet
    uint8_t hex[256];        // hex digit value, 0xFF none
    bool qpLiteral[256];     // written as it is by the quoted-printable encoder
    uint32_t qpCode[256];    // the byte's output ("a" or "=XX") in memory order
    uint8_t qpLen[256];      // 1 or 3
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

bool readWhole(const std::string& path, std::string& out)
{
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return false;
    out.clear();
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        out.append(buf, n);
    bool ok = !std::ferror(f);
    std::fclose(f);
    return ok;
}

bool writeWhole(const std::string& path, std::string_view data)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    bool ok = std::fwrite(data.data(), 1, data.size(), f) == data.size();
    ok = (std::fclose(f) == 0) && ok;
    return ok;
}

}  // namespace

std::string base64Encode(std::string_view in, bool lineBreaks)
{
    std::string out;
    base64Encode(in, out, lineBreaks);
    return out;
}

void base64Encode(std::string_view in, std::string& out, bool lineBreaks)
{
    const Tables& t = tables();
    const size_t n = in.size();
    const size_t chars = (n + 2) / 3 * 4;
    const size_t breaks = lineBreaks ? (chars + kB64Line - 1) / kB64Line + (chars == 0 ? 1 : 0) : 0;
    out.resize(chars + breaks * 2);
    char* o = out.data();
    auto p = reinterpret_cast<const unsigned char*>(in.data());
    size_t left = n;
    if (lineBreaks) {
        while (left >= size_t(kB64LineBytes)) {
            for (int g = 0; g < kB64LineBytes / 3; ++g, p += 3)
                o = put3(o, p, t);
            left -= kB64LineBytes;
            *o++ = '\r';
            *o++ = '\n';
        }
    } else {
        for (; left >= 3; left -= 3, p += 3)
            o = put3(o, p, t);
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
    if (lineBreaks && (n % kB64LineBytes != 0 || n == 0)) {
        *o++ = '\r';
        *o++ = '\n';
    }
    out.resize(size_t(o - out.data()));
}

bool base64Decode(std::string_view in, std::string& out)
{
    const Tables& t = tables();
    out.resize(in.size() / 4 * 3 + 3);
    auto* o = reinterpret_cast<unsigned char*>(out.data());
    auto p = reinterpret_cast<const unsigned char*>(in.data());
    const auto* end = p + in.size();
    uint32_t acc = 0;
    int q = 0;  // characters of the current group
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
        if (ch == '=')
            break;  // padding ends the data
        if (q == 0 || ch == '\r' || ch == '\n')
            continue;  // separators between groups, line breaks anywhere
        return false;
    }
    if (q == 1)
        return false;  // six bits make no byte
    if (q == 2)
        *o++ = uint8_t(acc >> 4);
    else if (q == 3) {
        *o++ = uint8_t(acc >> 10);
        *o++ = uint8_t(acc >> 2);
    }
    out.resize(size_t(o - reinterpret_cast<unsigned char*>(out.data())));
    return true;
}

std::string qpEncode(std::string_view in)
{
    std::string out;
    qpEncode(in, out);
    return out;
}

void qpEncode(std::string_view in, std::string& out)
{
    const Tables& t = tables();
    const size_t n = in.size();
    out.resize(n * 3 + (n * 3 / 72 + 1) * 3 + 16);
    char* o = out.data();
    char* lineStart = o;
    auto p = reinterpret_cast<const unsigned char*>(in.data());
    for (size_t i = 0; i < n; ++i) {
        if (o - lineStart > 72) {
            std::memcpy(o, "=\r\n", 3);
            o += 3;
            lineStart = o;
        }
        unsigned char c = p[i];
        // A blank before a line break, or at the very end, would be lost to trailing-space
        // stripping on the way; write it encoded.
        if (c == ' ' && (i + 1 == n || p[i + 1] == '\r')) {
            std::memcpy(o, "=20", 3);
            o += 3;
            continue;
        }
        // Four bytes are always stored (the buffer has the slack); the length says how many count.
        std::memcpy(o, &t.qpCode[c], 4);
        o += t.qpLen[c];
    }
    out.resize(size_t(o - out.data()));
}

bool qpDecode(std::string_view in, std::string& out)
{
    const Tables& t = tables();
    const size_t n = in.size();
    out.resize(n);
    auto* o = reinterpret_cast<unsigned char*>(out.data());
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
    out.resize(size_t(o - begin));
    return true;
}

std::string uuEncode(std::string_view in, std::string_view name)
{
    auto ch = [](unsigned v) { return v ? char(v + 32) : '`'; };
    std::string out = "begin 644 ";
    out.append(name);
    out += "\r\n";
    out.reserve(out.size() + in.size() / 45 * 64 + 80);
    auto p = reinterpret_cast<const unsigned char*>(in.data());
    size_t left = in.size();
    while (left) {
        size_t len = left < 45 ? left : 45;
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
    out += "`\r\nend\r\n";
    return out;
}

bool uuDecode(std::string_view in, std::string& out)
{
    out.clear();
    size_t pos = 0;
    bool begun = false;
    while (pos < in.size()) {
        size_t eol = in.find('\n', pos);
        if (eol == std::string_view::npos)
            eol = in.size();
        std::string_view line = in.substr(pos, eol - pos);
        pos = eol + 1;
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (!begun) {
            begun = line.substr(0, 6) == "begin ";
            continue;
        }
        if (line == "end")
            return true;
        if (line.empty())
            continue;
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
    return begun;  // an unfinished text keeps what was decoded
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
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return false;
    char buf[4096];
    size_t n = std::fread(buf, 1, sizeof buf, f);
    std::fclose(f);
    return isBinary(std::string_view(buf, n));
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

bool encodeFile(int encoding, const std::string& src, const std::string& dst)
{
    std::string data;
    if (!readWhole(src, data))
        return false;
    std::string text;
    if (encoding == MIME_ENCODING_BASE64) {
        text = base64Encode(data);
    } else if (encoding == MIME_ENCODING_UUCODE) {
        size_t slash = src.find_last_of("/\\");
        text = uuEncode(data, slash == std::string::npos ? src : src.substr(slash + 1));
    } else {
        return false;
    }
    return writeWhole(dst, text);
}

bool decodeFile(int encoding, const std::string& src, const std::string& dst)
{
    std::string text, data;
    if (!readWhole(src, text))
        return false;
    bool ok = false;
    switch (encoding) {
    case MIME_ENCODING_BASE64: ok = base64Decode(text, data); break;
    case MIME_ENCODING_QUOTED: ok = qpDecode(text, data); break;
    case MIME_ENCODING_UUCODE: ok = uuDecode(text, data); break;
    default: break;
    }
    return ok && writeWhole(dst, data);
}

}  // namespace mime
