// Text encoders and decoders of the interface, checked against their examples and against
// Python's base64 and quopri on random data in both directions.
#include <gtest/gtest.h>

#include "MimeHexPeer.h"
#include "tests/common/TestSupport.h"
#include "TovrinErrors.h"
#include "TovrinMime.h"
#include "bench/mime/Base64Blocks.h"

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

std::string encode(int type, const std::string& in)
{
    std::string out(in.size() * 4 + 64, '\0');
    int n = MimeEncodeTextA(type, in.data(), int(in.size()), out.data(), int(out.size()));
    EXPECT_GE(n, 0) << "encode failed";
    out.resize(size_t(n < 0 ? 0 : n));
    return out;
}

int decode(int type, const std::string& in, std::string& out)
{
    out.assign(in.size() + 64, '\0');
    int n = MimeDecodeTextA(type, in.data(), int(in.size()), out.data(), int(out.size()));
    out.resize(size_t(n < 0 ? 0 : n));
    return n;
}

std::vector<std::string> randomBuffers()
{
    std::mt19937 rng(20261212);
    std::vector<std::string> v;
    for (size_t size : {0, 1, 2, 3, 53, 54, 55, 72, 73, 76, 200, 1000, 4096, 20000}) {
        std::string s(size, '\0');
        for (char& c : s)
            c = char(rng());
        v.push_back(s);
        // Text-like data with blanks and line ends, where quoted-printable has choices to make.
        std::string t(size, '\0');
        const char alphabet[] = "ab =\t\r\n.";
        for (char& c : t)
            c = alphabet[rng() % 8];
        v.push_back(t);
    }
    return v;
}

std::vector<std::string> python(const std::string& expression, const std::vector<std::string>& inputs)
{
    return mimetest::pythonOverLines("import base64, quopri, binascii", "    out = " + expression + "\n", inputs);
}

}  // namespace

TEST(MimeEncoding, ExamplesOfTheTextEncoders)
{
    char out[128];
    EXPECT_EQ(MimeEncodeTextA(MIME_ENCODING_BASE64, "abc", -1, out, 64), 4);
    EXPECT_STREQ(out, "YWJj");
    std::string b54 = encode(MIME_ENCODING_BASE64, std::string(54, 'x'));
    EXPECT_EQ(b54.size(), 72u);  // one full line; the break is trailing white space
    std::string b55 = encode(MIME_ENCODING_BASE64, std::string(55, 'x'));
    ASSERT_EQ(b55.size(), 78u);
    EXPECT_EQ(b55.substr(72, 2), "\r\n");
    EXPECT_EQ(b55.substr(74), "eA==");
    EXPECT_EQ(encode(MIME_ENCODING_QUOTED, "a=b c\r\n"), "a=3Db c=0D=0A");
    EXPECT_EQ(encode(MIME_ENCODING_QUOTED, "a \r\n"), "a=20=0D=0A");
    EXPECT_EQ(encode(MIME_ENCODING_QUOTED, "end "), "end=20");  // would be lost as trailing space
    EXPECT_EQ(encode(MIME_ENCODING_QUOTED, "x!_@"), "x=21=5F=40");
    for (int type : {0, MIME_ENCODING_7BIT, MIME_ENCODING_8BIT})
        EXPECT_EQ(encode(type, "abc"), "YWJj");
    EXPECT_EQ(MimeEncodeTextA(MIME_ENCODING_BASE64, "", -1, out, 64), 0);
}

TEST(MimeEncoding, ExamplesOfTheTextDecoders)
{
    std::string out;
    EXPECT_EQ(decode(MIME_ENCODING_BASE64, "YWJ!j", out), -1);
    EXPECT_EQ(MimeGetLastError(), TV_ERROR_DATA_NOT_DECODED);
    EXPECT_EQ(decode(MIME_ENCODING_BASE64, "YW\r\nJj", out), 3);
    EXPECT_EQ(out, "abc");
    EXPECT_EQ(decode(MIME_ENCODING_BASE64, "YWJj\r\n!!YQ==ignored", out), 4);
    EXPECT_EQ(out, "abca");
    EXPECT_EQ(decode(MIME_ENCODING_BASE64, "Y", out), -1);
    EXPECT_EQ(decode(MIME_ENCODING_QUOTED, "a=3Db=\r\nc=\nd= \r\ne=", out), 6);
    EXPECT_EQ(out, "a=bcde");
    EXPECT_EQ(decode(MIME_ENCODING_QUOTED, "a=3db", out), 3);
    EXPECT_EQ(decode(MIME_ENCODING_QUOTED, "a=G1", out), -1);
    EXPECT_EQ(decode(MIME_ENCODING_QUOTED, "a=4", out), -1);
}

TEST(MimeEncoding, BadArgumentsAndTypes)
{
    char out[16];
    char16_t wout[16];
    for (int type : {MIME_ENCODING_BINARY, MIME_ENCODING_UUCODE, 7, -1}) {
        EXPECT_EQ(MimeEncodeTextA(type, "abc", -1, out, 16), -1);
        EXPECT_EQ(MimeGetLastError(), TV_ERROR_INVALID_ENCODING_TYPE);
        EXPECT_EQ(MimeDecodeTextA(type, "abc", -1, out, 16), -1);
    }
    EXPECT_EQ(MimeEncodeTextA(MIME_ENCODING_BASE64, nullptr, -1, out, 16), -1);
    EXPECT_EQ(MimeGetLastError(), TV_ERROR_INVALID_PARAMETER);
    EXPECT_EQ(MimeEncodeTextA(MIME_ENCODING_BASE64, "abc", -5, out, 16), -1);
    EXPECT_EQ(MimeDecodeTextW(MIME_ENCODING_BASE64, u"YWJj", -1, nullptr, 16), -1);
    EXPECT_EQ(MimeEncodeTextA(MIME_ENCODING_BASE64, "abc", -1, out, 0), -1);
    EXPECT_EQ(MimeGetLastError(), TV_ERROR_BUFFER_TOO_SMALL);
    // Output one byte short: refused, nothing written past the buffer.
    EXPECT_EQ(MimeEncodeTextA(MIME_ENCODING_BASE64, "abc", -1, out, 4), -1);
    EXPECT_EQ(MimeGetLastError(), TV_ERROR_BUFFER_TOO_SMALL);
    EXPECT_EQ(MimeDecodeTextA(MIME_ENCODING_BASE64, "YWJjZA==", -1, out, 4), -1);
    EXPECT_EQ(MimeEncodeTextExA(0, MIME_ENCODING_BASE64, 1, "abc", -1, out, 16), -1);
    EXPECT_EQ(MimeGetLastError(), TV_ERROR_INVALID_PARAMETER);
    EXPECT_EQ(MimeEncodeTextExA(999, MIME_ENCODING_BASE64, 0, "abc", -1, out, 16), -1);
    EXPECT_EQ(MimeGetLastError(), TV_ERROR_INVALID_CHARACTER_SET);
    EXPECT_EQ(MimeEncodeTextExA(MIME_CHARSET_UTF16, MIME_ENCODING_QUOTED, 0, "abc", -1, out, 16), -1);
    EXPECT_EQ(MimeGetLastError(), TV_ERROR_INVALID_CHARACTER_SET);
    EXPECT_EQ(MimeEncodeTextExW(MIME_CHARSET_UTF16, MIME_ENCODING_BASE64, 0, u"ab", -1, wout, 16), 8);
    EXPECT_EQ(std::u16string(wout), u"YQBiAA==");
}

// Each encoder asks for its room before it starts: n + n / 3 bytes of output for n bytes of
// input, and 5 more for the end of base64; a smaller output is refused even where the text
// would fit ("YWJj" needs 5 with its zero, but "abc" asks for 9).
TEST(MimeEncoding, EncodersAskForTheirRoomFirst)
{
    char out[64];
    char16_t wout[64];
    struct Case {
        int type;
        const char* input;
        int refused, taken;  // the largest output refused, the smallest taken
        int result;
    } cases[] = {
        {MIME_ENCODING_BASE64, "abc", 8, 9, 4},
        {MIME_ENCODING_8BIT, "abcdef", 12, 13, 8},
        {MIME_ENCODING_QUOTED, "abc", 3, 4, 3},
        {MIME_ENCODING_QUOTED, "abcdefghi", 11, 12, 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        MimeSetLastError(0);
        EXPECT_EQ(MimeEncodeTextA(c.type, c.input, -1, out, c.refused), -1);
        EXPECT_EQ(MimeGetLastError(), TV_ERROR_BUFFER_TOO_SMALL);
        EXPECT_EQ(MimeEncodeTextA(c.type, c.input, -1, out, c.taken), c.result);
        const std::u16string wide(c.input, c.input + std::strlen(c.input));
        EXPECT_EQ(MimeEncodeTextW(c.type, wide.c_str(), -1, wout, c.refused), -1);
        EXPECT_EQ(MimeEncodeTextW(c.type, wide.c_str(), -1, wout, c.taken), c.result);
        EXPECT_EQ(MimeEncodeTextExA(MIME_CHARSET_ISO8859_1, c.type, 0, c.input, -1, out, c.refused), -1);
        EXPECT_EQ(MimeEncodeTextExA(MIME_CHARSET_ISO8859_1, c.type, 0, c.input, -1, out, c.taken), c.result);
    }
    // The room counts the bytes of the set: "é" is one byte in ISO-8859-1, two in UTF-8.
    EXPECT_EQ(MimeEncodeTextExA(MIME_CHARSET_ISO8859_1, MIME_ENCODING_BASE64, 0, "\xC3\xA9\xC3\xA9\xC3\xA9", -1, out, 9),
              4);
    EXPECT_EQ(MimeEncodeTextA(MIME_ENCODING_BASE64, "\xC3\xA9\xC3\xA9\xC3\xA9", -1, out, 9), -1);
}

// An output that passes the room rule and is still too small for the encoded text fails with
// TV_ERROR_BUFFER_TOO_SMALL, so the caller learns why; failing without a new error would leave
// whatever an earlier call set.
TEST(MimeEncoding, ShortOutputTellsBufferTooSmall_DeviatesFromNoNewError)
{
    std::vector<char> out(800);
    const std::string bytes(540, 'x');  // 720 characters and 9 line breaks, 738 in all
    MimeSetLastError(TV_ERROR_INVALID_HANDLE);
    EXPECT_EQ(MimeEncodeTextA(MIME_ENCODING_BASE64, bytes.data(), int(bytes.size()), out.data(), 725), -1);
    EXPECT_EQ(MimeGetLastError(), TV_ERROR_BUFFER_TOO_SMALL);
    EXPECT_EQ(MimeEncodeTextA(MIME_ENCODING_BASE64, bytes.data(), int(bytes.size()), out.data(), 739), 738);
    MimeSetLastError(TV_ERROR_INVALID_HANDLE);
    EXPECT_EQ(MimeEncodeTextA(MIME_ENCODING_QUOTED, "\x01\x02\x03", -1, out.data(), 8), -1);
    EXPECT_EQ(MimeGetLastError(), TV_ERROR_BUFFER_TOO_SMALL);
    EXPECT_EQ(MimeEncodeTextA(MIME_ENCODING_QUOTED, "\x01\x02\x03", -1, out.data(), 10), 9);
}

TEST(MimeEncoding, ExFormsConvertTheCharacterSet)
{
    char out[64];
    // "é" in ISO-8859-1 is the byte E9.
    EXPECT_EQ(MimeEncodeTextExA(MIME_CHARSET_ISO8859_1, MIME_ENCODING_QUOTED, 0, "\xC3\xA9t\xC3\xA9", -1, out, 64), 7);
    EXPECT_STREQ(out, "=E9t=E9");
    EXPECT_EQ(MimeDecodeTextExA(MIME_CHARSET_ISO8859_1, MIME_ENCODING_QUOTED, 0, "=E9t=E9", -1, out, 64), 5);
    EXPECT_STREQ(out, "\xC3\xA9t\xC3\xA9");
    char16_t w[64];
    EXPECT_EQ(MimeDecodeTextExW(MIME_CHARSET_ISO8859_1, MIME_ENCODING_BASE64, 0, u"6Q==", -1, w, 64), 1);
    EXPECT_EQ(std::u16string(w), u"\u00E9");
    EXPECT_EQ(MimeEncodeTextW(MIME_ENCODING_BASE64, u"\u4E2D", -1, w, 64), 4);
    EXPECT_EQ(std::u16string(w), u"5Lit");
    // Decoded bytes that are no UTF-8 text have no UTF-16 form.
    EXPECT_EQ(MimeDecodeTextW(MIME_ENCODING_BASE64, u"/w==", -1, w, 64), -1);
    EXPECT_EQ(MimeGetLastError(), TV_ERROR_DATA_NOT_DECODED);
}

TEST(MimeEncoding, OurEncodingsDecodeWithPython)
{
    auto buffers = randomBuffers();
    std::vector<std::string> b64, qp;
    for (const auto& s : buffers) {
        b64.push_back(encode(MIME_ENCODING_BASE64, s));
        qp.push_back(encode(MIME_ENCODING_QUOTED, s));
        for (size_t pos = 0; pos < qp.back().size();) {  // no line over 76 characters
            size_t eol = qp.back().find("\r\n", pos);
            size_t len = (eol == std::string::npos ? qp.back().size() : eol) - pos;
            ASSERT_LE(len, 76u);
            pos = eol == std::string::npos ? qp.back().size() : eol + 2;
        }
    }
    auto fromB64 = python("base64.b64decode(data, validate=False)", b64);
    auto fromQp = python("quopri.decodestring(data)", qp);
    ASSERT_EQ(fromB64.size(), buffers.size());
    ASSERT_EQ(fromQp.size(), buffers.size());
    for (size_t i = 0; i < buffers.size(); ++i) {
        EXPECT_EQ(fromB64[i], buffers[i]) << "base64 #" << i;
        EXPECT_EQ(fromQp[i], buffers[i]) << "quoted-printable #" << i;
    }
}

TEST(MimeEncoding, PythonEncodingsDecodeHere)
{
    auto buffers = randomBuffers();
    for (const char* code : {"base64.encodebytes(data)", "base64.b64encode(data)", "quopri.encodestring(data)",
                             "quopri.encodestring(data, quotetabs=True)", "binascii.b2a_qp(data, istext=False)"}) {
        SCOPED_TRACE(code);
        auto encoded = python(code, buffers);
        ASSERT_EQ(encoded.size(), buffers.size());
        bool b64 = std::string(code).find("base64") != std::string::npos;
        // Python's text-mode quoted-printable rewrites mixed line ends, so the reference for
        // those is what Python itself decodes from its text.
        auto expected = b64 ? buffers : python("binascii.a2b_qp(data)", encoded);
        for (size_t i = 0; i < buffers.size(); ++i) {
            std::string out;
            ASSERT_EQ(decode(b64 ? MIME_ENCODING_BASE64 : MIME_ENCODING_QUOTED, encoded[i], out),
                      int(expected[i].size())) << "#" << i;
            EXPECT_EQ(out, expected[i]) << "#" << i;
        }
    }
    // Binary-mode quoted-printable is exact.
    auto exact = python("binascii.b2a_qp(data, istext=False)", buffers);
    for (size_t i = 0; i < buffers.size(); ++i) {
        std::string out;
        decode(MIME_ENCODING_QUOTED, exact[i], out);
        EXPECT_EQ(out, buffers[i]) << "#" << i;
    }
}

// A long base64 text decoded in fixed blocks, each through one public call (as the codec driver
// decodes a file), gives what one call over the whole text gives, wherever the block edges fall:
// groups of four cut by an edge, line breaks and blanks at an edge, padding in the last block or
// followed by more text, bad characters in a later block.
TEST(MimeEncoding, Base64InBlocksGivesWhatOneCallGives)
{
    std::mt19937 rng(44);
    std::string bytes(200, '\0');
    for (char& c : bytes)
        c = char(rng());
    const std::string lines = encode(MIME_ENCODING_BASE64, bytes);  // 72 characters and CRLF
    std::string flat;
    for (char c : lines) {
        if (c != '\r' && c != '\n')
            flat += c;
    }
    const auto wrap = [&](size_t width, const char* brk) {
        std::string t;
        for (size_t i = 0; i < flat.size(); i += width)
            t += flat.substr(i, width) + brk;
        return t;
    };
    const auto at = [](std::string t, size_t pos, const std::string& what) { return t.insert(pos, what); };
    std::string lfOnly;
    for (char c : lines) {
        if (c != '\r')
            lfOnly += c;
    }
    std::string blanks;
    for (size_t i = 0; i < flat.size(); i += 4)
        blanks += flat.substr(i, 4) + (i % 8 ? " " : "\t");
    const std::string padded = encode(MIME_ENCODING_BASE64, bytes.substr(0, 199));  // ends "=="
    const struct {
        const char* what;
        std::string text;
    } cases[] = {
        {"lines of 72 with CRLF", lines},
        {"lines with LF", lfOnly},
        {"no line breaks", flat},
        {"lines of 73 (a group of one at some line ends)", wrap(73, "\n")},
        {"lines of 5 with CRLF", wrap(5, "\r\n")},
        {"lines of 1 with CRLF", wrap(1, "\r\n")},
        {"blanks and tabs between groups", blanks},
        {"two pads", padded},
        {"text and bad characters after the pad", padded + "QUJD!!\x01" + flat},
        {"a pad in the middle", at(flat, 120, "=")},
        {"a pad after a group of one", at(flat, 121, "=")},
        {"a bad character late", at(flat, 150, "!")},
        {"a blank inside a late group", at(flat, 150, " ")},
        {"a blank after a group of one", at(flat, 149, " ")},
        {"many line breaks inside a group", at(flat, 98, std::string(40, '\n'))},
        {"a group of one at the end", flat + "Q"},
        {"groups of two and three at the end", flat + "QU\r\n"},
        {"only line breaks", "\r\n\r\n"},
        {"empty", ""},
    };
    for (const auto& c : cases) {
        std::string whole;
        const int n = decode(MIME_ENCODING_BASE64, c.text, whole);
        for (size_t block = 8; block <= 80; ++block) {
            size_t pos = 0;
            std::string out;
            const bool ok = codec::decodeBase64Blocks(
                [&](char* p, size_t want) {
                    const size_t got = std::min(want, c.text.size() - pos);
                    std::memcpy(p, c.text.data() + pos, got);
                    pos += got;
                    return ssize_t(got);
                },
                [&](const char* p, size_t len) {
                    out.append(p, len);
                    return true;
                },
                block);
            SCOPED_TRACE(std::string(c.what) + ", blocks of " + std::to_string(block));
            ASSERT_EQ(ok, n >= 0);
            if (ok) {
                ASSERT_EQ(out, whole);
            }
        }
    }
}
