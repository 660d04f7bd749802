// The engines behind the interface against Python: uuencode (binascii), RFC 2047 header words
// (email.header) and every row of the charset table (Python's codecs).
#include <gtest/gtest.h>

#include "MimeInternal.h"
#include "MimeHexPeer.h"
#include "tests/common/TestSupport.h"

#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

using namespace mime;

namespace {

using mimetest::hex;

std::vector<std::string> python(const std::string& body, const std::vector<std::string>& inputs)
{
    return mimetest::pythonOverLines("import binascii, codecs\nimport email.header as eh", body, inputs);
}

std::vector<std::string> randomBuffers()
{
    std::mt19937 rng(7);
    std::vector<std::string> v;
    for (size_t size : {0, 1, 2, 3, 44, 45, 46, 90, 1000, 5000}) {
        std::string s(size, '\0');
        for (char& c : s)
            c = char(rng());
        v.push_back(s);
    }
    return v;
}

// Large texts compared without a line diff (too costly for megabytes): the first difference.
::testing::AssertionResult sameBytes(const std::string& got, const std::string& want)
{
    if (got == want)
        return ::testing::AssertionSuccess();
    size_t at = 0;
    while (at < got.size() && at < want.size() && got[at] == want[at])
        ++at;
    return ::testing::AssertionFailure() << "sizes " << got.size() << " and " << want.size()
                                         << ", first difference at " << at;
}

struct Library {
    Library() { EXPECT_EQ(MimeInitializeA(0), 1); }
    ~Library() { MimeUninitialize(); }
};

}  // namespace

TEST(MimeUuencode, MatchesBinasciiBothWays)
{
    auto buffers = randomBuffers();
    std::vector<std::string> ours;
    for (const auto& b : buffers) {
        ours.push_back(uuEncode(b, "file.bin"));
        EXPECT_EQ(ours.back().rfind("begin 644 file.bin\r\n", 0), 0u);
        EXPECT_EQ(ours.back().substr(ours.back().size() - 8), "`\r\nend\r\n");
    }
    auto decoded = python("    lines = data.split(b'\\r\\n')\n"
                          "    out = b''.join(binascii.a2b_uu(l) for l in lines[1:] if l and l != b'end')\n",
                          ours);
    ASSERT_EQ(decoded.size(), buffers.size());
    for (size_t i = 0; i < buffers.size(); ++i)
        EXPECT_EQ(decoded[i], buffers[i]) << i;

    for (bool backtick : {false, true}) {
        std::string flag = backtick ? "True" : "False";
        auto theirs = python("    out = b'begin 600 x\\n' + b''.join(binascii.b2a_uu(data[i:i+45], backtick=" + flag +
                                 ") for i in range(0, len(data), 45)) + b'`\\nend\\n'\n",
                             buffers);
        for (size_t i = 0; i < buffers.size(); ++i) {
            std::string out;
            ASSERT_TRUE(uuDecode(theirs[i], out)) << i;
            EXPECT_EQ(out, buffers[i]) << i;
        }
    }
    std::string out;
    EXPECT_FALSE(uuDecode("no begin line\r\n", out));
}

TEST(MimeUuencode, FilesRoundTrip)
{
    testsupport::TempDir dir;
    std::string data = randomBuffers().back();
    testsupport::writeFile(dir / "in.bin", data);
    for (int enc : {MIME_ENCODING_BASE64, MIME_ENCODING_UUCODE}) {
        ASSERT_TRUE(encodeFile(enc, (dir / "in.bin").string(), (dir / "enc").string()));
        ASSERT_TRUE(decodeFile(enc, (dir / "enc").string(), (dir / "out").string()));
        EXPECT_EQ(testsupport::readFile(dir / "out"), data) << enc;
    }
    EXPECT_FALSE(encodeFile(MIME_ENCODING_BASE64, (dir / "missing").string(), (dir / "enc").string()));
    std::string tmp = tempFileName();
    ASSERT_FALSE(tmp.empty());
    EXPECT_NE(tmp.find("/msg"), std::string::npos);
    std::remove(tmp.c_str());
}

// The file forms read in pieces; whatever straddles a piece's end (a base64 group, an escape,
// a soft break with padding, a uuencoded line) decodes as the whole text in memory does.
TEST(MimeFileForms, PiecesDecodeAsTheWholeText)
{
    testsupport::TempDir dir;
    struct Case {
        int encoding;
        std::string unit;  // placed across the end of the first piece
        std::string fill;  // one line of text before it, repeated
        std::string head, tail;
    } cases[] = {
        {MIME_ENCODING_BASE64, "QUJD\r\nREVG", "QUJDREVGR0hJSktM\r\n", "", "R0g="},
        {MIME_ENCODING_BASE64, "QU=junk", "QUJDREVGR0hJSktM\r\n", "", ""},
        {MIME_ENCODING_QUOTED, "=41=\r\n=42", "line=20of=3Dtext\r\n", "", "end"},
        {MIME_ENCODING_QUOTED, "x= \t \r\ny", "abc=\r\n", "", "end="},
        {MIME_ENCODING_QUOTED, "x=\ny=4", "abc=\r\n", "", "1"},
        {MIME_ENCODING_UUCODE, "#86)C\r\n", "M86)C9&5F9VAI:FML;6YO<'%R<W1U=G=X>7I!0D-$149'2$E*2TQ-3D]0\r\n",
         "begin 644 x\r\n", "`\r\nend\r\nafter"},
    };
    for (const Case& c : cases) {
        for (size_t shift = 0; shift < c.unit.size() + 1; ++shift) {
            std::string text = c.head;
            while (text.size() + c.fill.size() < kFilePiece - shift)
                text += c.fill;
            text.append(kFilePiece - shift - text.size(), c.encoding == MIME_ENCODING_UUCODE ? '\n' : '\r');
            text += c.unit;
            for (int k = 0; k < 3000; ++k)
                text += c.fill;
            text += c.tail;
            SCOPED_TRACE(c.unit + " shifted " + std::to_string(shift));
            std::string whole;
            bool ok = c.encoding == MIME_ENCODING_BASE64   ? base64Decode(text, whole)
                      : c.encoding == MIME_ENCODING_QUOTED ? qpDecode(text, whole)
                                                            : uuDecode(text, whole);
            testsupport::writeFile(dir / "in", text);
            std::filesystem::remove(dir / "out");
            ASSERT_EQ(decodeFile(c.encoding, (dir / "in").string(), (dir / "out").string()), ok);
            if (ok) {
                EXPECT_TRUE(sameBytes(testsupport::readFile(dir / "out"), whole));
            }
        }
    }
}

TEST(MimeFileForms, LargeFilesRoundTripWithPython)
{
    testsupport::TempDir dir;
    std::mt19937 rng(3);
    std::string data(2 * kFilePiece + 12345, '\0');
    for (char& c : data)
        c = char(rng());
    const auto in = (dir / "in.bin").string(), enc = (dir / "enc").string(), out = (dir / "out").string();
    testsupport::writeFile(in, data);
    ASSERT_TRUE(encodeFile(MIME_ENCODING_BASE64, in, enc));
    EXPECT_TRUE(sameBytes(testsupport::readFile(enc), base64Encode(data)));
    ASSERT_TRUE(encodeFile(MIME_ENCODING_UUCODE, in, enc));
    EXPECT_TRUE(sameBytes(testsupport::readFile(enc), uuEncode(data, "in.bin")));
    // Python's own encodings of the same bytes decode back to them.
    for (auto [encoding, code] : {std::pair{MIME_ENCODING_BASE64, "base64.encodebytes(d)"},
                                  std::pair{MIME_ENCODING_QUOTED, "binascii.b2a_qp(d, istext=False)"}}) {
        SCOPED_TRACE(code);
        std::string script = std::string("import base64, binascii, sys\nd = open(sys.argv[1], 'rb').read()\n") +
                             "open(sys.argv[2], 'wb').write(" + code + ")\n";
        ASSERT_EQ(testsupport::run({testsupport::python(), "-c", script, in, enc}).exitCode, 0);
        ASSERT_TRUE(decodeFile(encoding, enc, out));
        EXPECT_TRUE(sameBytes(testsupport::readFile(out), data));
    }
    // A bad character inside a group of the second piece: no partial destination is left behind.
    std::string text = base64Encode(data);
    text[(kFilePiece + 100) / 74 * 74 + 1] = '!';
    testsupport::writeFile(enc, text);
    std::filesystem::remove(out);
    EXPECT_FALSE(decodeFile(MIME_ENCODING_BASE64, enc, out));
    EXPECT_FALSE(std::filesystem::exists(out));
    // A file already there stays as it was, and no temporary file is left beside it.
    testsupport::writeFile(out, "kept");
    EXPECT_FALSE(decodeFile(MIME_ENCODING_BASE64, enc, out));
    EXPECT_EQ(testsupport::readFile(out), "kept");
    for (const auto& e : std::filesystem::directory_iterator(std::filesystem::path(out).parent_path()))
        EXPECT_EQ(e.path().filename().string().find(".~tv"), std::string::npos) << e.path();
}

// Tab, CR and LF are text: counted as binary, every text file with its line breaks would be
// sent as base64 and typed application/octet-stream.
TEST(MimeBinaryTest, TextWhiteSpaceIsText_DeviatesFromEveryControlByteBinary)
{
    EXPECT_FALSE(isBinary("lines\r\nwith\ttabs\n"));
    EXPECT_TRUE(isBinary(std::string("nul\0", 4)));
    EXPECT_TRUE(isBinary("\x1B[0m"));
    EXPECT_TRUE(isBinary("caf\xC3\xA9"));
    EXPECT_FALSE(isBinaryFile("/nonexistent/file"));
}

TEST(MimeHeaderWords, PythonDecodesOurWordsToTheInput)
{
    Library lib;
    const std::vector<std::string> values = {
        "Gr\xC3\xBC\xC3\x9F" "e",
        "Question? a=b c_d \xC3\xA9t\xC3\xA9",
        "caf\xC3\xA9, cr\xC3\xA8me (br\xC3\xBBl\xC3\xA9" "e) \"quoted  blanks\" kept?",
        std::string("\xE4\xB8\xAD\xE6\x96\x87") + std::string(60, 'x') + "\xE6\x96\x87",
        [] {
            std::string s;
            for (int i = 0; i < 120; ++i)
                s += "\xE4\xB8\xAD\xE6\x96\x87\xE6\xB8\xAC\xE8\xA9\xA6";  // long Chinese text
            return s;
        }(),
        "\xC3\xA9t\xC3\xA9 \xC3\xA0 la plage, \xC3\xA7" "a va =?not-a-word?= ok =?utf-8?Q?x?=",
        "Ol\xC3\xA1 \xF0\x9F\x98\x80 emoji",
    };
    struct Setting {
        int charset, encoding;
    } settings[] = {{MIME_CHARSET_UTF8, MIME_ENCODING_8BIT},
                    {MIME_CHARSET_UTF8, MIME_ENCODING_QUOTED},
                    {MIME_CHARSET_ISO8859_1, MIME_ENCODING_QUOTED},
                    {MIME_CHARSET_BIG5, MIME_ENCODING_BASE64},
                    {MIME_CHARSET_USASCII, MIME_ENCODING_7BIT}};
    for (const Setting& s : settings) {
        SCOPED_TRACE(s.charset * 100 + s.encoding);
        int h = MimeCreateMessage();
        Message* m = findMessage(h);
        m->defaultCharset = s.charset;
        m->defaultEncoding = s.encoding;
        std::vector<std::string> stored;
        for (const auto& v : values) {
            ASSERT_EQ(MimeSetMessageHeaderA(h, "Subject", v.c_str()), 1);
            HeaderEntry* e = findHeader(currentPart(m), "Subject");
            ASSERT_NE(e, nullptr);
            stored.push_back(e->value);
            EXPECT_EQ(std::string(MimeGetMessageHeaderA(h, "Subject")), v);  // our own reading
            for (unsigned char c : e->value)
                ASSERT_TRUE(c >= 0x20 && c < 0x7F) << e->value;
            // Every encoded word stays within 75 characters.
            for (size_t pos = e->value.find("=?"); pos != std::string::npos; pos = e->value.find("=?", pos + 2)) {
                size_t q1 = e->value.find('?', pos + 2);
                if (q1 + 2 >= e->value.size() || e->value[q1 + 2] != '?' || !std::strchr("BQ", e->value[q1 + 1]))
                    continue;  // not an encoded word
                size_t end = e->value.find("?=", q1 + 3);
                ASSERT_NE(end, std::string::npos) << e->value;
                EXPECT_LE(end + 2 - pos, 75u) << e->value;
                pos = end;
            }
        }
        auto decoded = python("    out = str(eh.make_header(eh.decode_header(data.decode('ascii')))).encode('utf-8')\n",
                              stored);
        ASSERT_EQ(decoded.size(), values.size());
        for (size_t i = 0; i < values.size(); ++i)
            EXPECT_EQ(decoded[i], values[i]) << stored[i];
        MimeDeleteMessage(h);
    }
}

TEST(MimeHeaderWords, EncodingChoicesAndDecoding)
{
    std::string out;
    ASSERT_TRUE(encodeHeaderWords("Gr\xC3\xBC\xC3\x9F" "e", MIME_CHARSET_UTF8, MIME_ENCODING_8BIT, out));
    EXPECT_EQ(out, "=?utf-8?B?R3LDvMOfZQ==?=");
    ASSERT_TRUE(encodeHeaderWords("a \xC3\xA9?=_", MIME_CHARSET_ISO8859_1, MIME_ENCODING_QUOTED, out));
    EXPECT_EQ(out, "a =?iso-8859-1?Q?=E9=3F=3D=5F?=");
    EXPECT_FALSE(encodeHeaderWords("x\xC3\xA9", MIME_CHARSET_UTF8, MIME_ENCODING_BINARY, out));
    // Parameters keep their form; the name inside the quotes is one word.
    ASSERT_TRUE(encodeHeaderWords("text/plain; name=\"r\xC3\xA9sum\xC3\xA9.txt\"", MIME_CHARSET_UTF8,
                                  MIME_ENCODING_8BIT, out, true));
    EXPECT_EQ(out, "text/plain; name=\"=?utf-8?B?csOpc3Vtw6kudHh0?=\"");

    struct Case {
        const char* stored;
        const char* decoded;
    } cases[] = {
        {"=?utf-8?B?R3LDvMOfZQ==?= =?utf-8?Q?_Welt?=", "Gr\xC3\xBC\xC3\x9F" "e Welt"},
        {"=?utf-8?Q?a?=   \r\n =?utf-8?Q?b?=", "ab"},
        {"x =?ISO-8859-1?q?caf=E9?= y", "x caf\xC3\xA9 y"},
        {"\"=?utf-8?B?w6k=?=\" <a@b>", "\"\xC3\xA9\" <a@b>"},
        {"=?utf-8*en?Q?hi?=", "hi"},
        {"=?utf-8?B?Y?= stays", "=?utf-8?B?Y?= stays"},
        {"=?utf-8?Q?bad=Z1?=", "=?utf-8?Q?bad=Z1?="},
        {"=?unknown-set?Q?x?=", "=?unknown-set?Q?x?="},
        {"=?koi8-r?B?8A==?=", "\xD0\x9F"},
        {"=?utf-8?X?x?= plain", "=?utf-8?X?x?= plain"},
        {"unterminated =?utf-8?Q?abc", "unterminated =?utf-8?Q?abc"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(decodeHeaderWords("Subject", c.stored), c.decoded) << c.stored;
    // A decoded value may be longer than the stored one.
    std::string longer = decodeHeaderWords("Subject", "=?gb2312?B?1tDOxA==?=");
    EXPECT_EQ(longer, "\xE4\xB8\xAD\xE6\x96\x87");
}

// A word that does not decode (no base64 group, a bad Q escape, a character set nobody knows)
// stays as written, and so do the blanks beside it: they are dropped only between two words that
// both decoded. Python's email drops "=?utf-8?B?!!!?=" as an empty text, and the blanks with it.
TEST(MimeHeaderWords, WordsThatDoNotDecodeStayWithTheirBlanks_DeviatesFromPythonEmail)
{
    struct Case {
        const char* stored;
        const char* decoded;
    } cases[] = {
        {"before =?utf-8?B?!!!?= after", "before =?utf-8?B?!!!?= after"},
        {"=?utf-8?B?YQ==?= =?utf-8?B?!!!?= =?utf-8?B?Yg==?=", "a =?utf-8?B?!!!?= b"},
        {"x =?utf-8?B?====?= y", "x =?utf-8?B?====?= y"},
        {"=?utf-8?Q?a?= =?utf-8?Q?bad=Z1?= =?utf-8?Q?c?=", "a =?utf-8?Q?bad=Z1?= c"},
        {"=?utf-8?Q?a?= =?x-unknown?Q?b?= =?utf-8?Q?c?=", "a =?x-unknown?Q?b?= c"},
        {"=?x-unknown?B?YQ==?=  =?utf-8?Q?c?=", "=?x-unknown?B?YQ==?=  c"},
        // Words that decode still join across blanks, whatever their character sets.
        {"=?utf-8?Q?a?= =?iso-8859-1?Q?=E9?=  =?utf-8?B?Yg==?=", "a\xC3\xA9" "b"},
        {"=?utf-8?B?IQ==?= plain", "! plain"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(decodeHeaderWords("Subject", c.stored), c.decoded) << c.stored;
    // Python's reading of the first case, where the word and its blanks' meaning are lost.
    EXPECT_EQ(python("    out = str(eh.make_header(eh.decode_header(data.decode('ascii')))).encode('utf-8')\n",
                     {cases[0].stored}),
              std::vector<std::string>{"before  after"});
}

// A word whose bytes are no text in its character set (8-bit in US-ASCII, broken UTF-8, a lone
// lead byte) stays as written, as a word with a bad escape does, and keeps its blanks; a
// character split across adjacent words of one set still joins. What we read is text: the W
// form carries no replacement character, and Python reads back our value when we send it.
TEST(MimeHeaderWords, WordsThatAreNoTextInTheirCharsetStayAsWritten)
{
    Library lib;
    struct Case {
        const char* stored;
        const char* decoded;
    } cases[] = {
        {"=?utf-8?Q?caf=C3=A9?= =?utf-8?Q?=FF?=", "caf\xC3\xA9 =?utf-8?Q?=FF?="},
        {"=?us-ascii?Q?caf=E9?=", "=?us-ascii?Q?caf=E9?="},
        {"=?US-ASCII?B?Y2Fm6Q==?= x", "=?US-ASCII?B?Y2Fm6Q==?= x"},
        {"=?utf-8?Q?caf=C3?= =?utf-8?Q?=A9?=", "caf\xC3\xA9"},
        {"=?utf-8?Q?=E4=B8?=  =?utf-8?Q?=AD?= =?utf-8?Q?=FF?= =?utf-8?Q?ok?=", "\xE4\xB8\xAD =?utf-8?Q?=FF?= ok"},
        {"=?utf-8?Q?=C3?= end", "=?utf-8?Q?=C3?= end"},
        {"=?utf-8?B?wMA=?=", "=?utf-8?B?wMA=?="},  // an overlong form
        {"=?shift_jis?Q?=82?= =?shift_jis?Q?=A0?=", "\xE3\x81\x82"},
        {"=?shift_jis?Q?=82?= =?utf-8?Q?a?=", "=?shift_jis?Q?=82?= a"},
        {"=?iso-8859-1?Q?=FF?= =?us-ascii?Q?=FF?=", "\xC3\xBF =?us-ascii?Q?=FF?="},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        EXPECT_EQ(decodeHeaderWords("Subject", c.stored), c.decoded);
        const std::string text = std::string("Subject: ") + c.stored + "\r\n\r\nbody\r\n";
        const int h = MimeCreateMessage();
        ASSERT_EQ(MimeImportMessageExA(h, MIME_IMPORT_MEMORY, 0, text.data(), uint32_t(text.size())), 1);
        EXPECT_EQ(std::string(MimeGetMessageHeaderA(h, "Subject")), c.decoded);
        const std::u16string wide = MimeGetMessageHeaderW(h, u"Subject");
        EXPECT_EQ(wide.find(u'\uFFFD'), std::u16string::npos);
        MimeDeleteMessage(h);
    }
    std::vector<std::string> ours;
    for (const Case& c : cases)
        ours.push_back(c.decoded);
    // Python's reading of each value set as a subject and written by our export.
    std::vector<std::string> exported;
    for (const std::string& v : ours) {
        const int h = MimeCreateMessage();
        EXPECT_EQ(MimeSetMessageHeaderA(h, "Subject", v.c_str()), 1);
        testsupport::TempDir dir;
        const std::string path = (dir / "m.eml").string();
        EXPECT_EQ(MimeExportMessageA(h, path.c_str()), 1);
        exported.push_back(testsupport::readFile(path));
        MimeDeleteMessage(h);
    }
    EXPECT_EQ(python("    from email import message_from_bytes, policy\n"
                     "    out = str(message_from_bytes(data, policy=policy.default)['Subject']).encode('utf-8')\n",
                     exported),
              ours);
}

// Where a word may stand is the header's to say (RFC 2047 5): in the structured headers (address
// lists, dates, identifiers, traces) next to their specials, in every other header only between
// blanks (or inside double quotes, where our parameters carry them, and next to a parameter's
// "=" or ";"). Address lists beyond the listed ones (Disposition-Notification-To, Errors-To, ...)
// are structured too: our writer puts words in their comments. Python's email decodes a word
// glued to text in a subject; we leave it as written.
TEST(MimeHeaderWords, TheHeaderDecidesWhereAWordMayStand_EveryAddressListStructured_DeviatesFromPythonEmail)
{
    Library lib;
    struct Case {
        const char* header;
        const char* stored;
        const char* decoded;
    } cases[] = {
        {"Subject", "x=?utf-8?Q?a?=y", "x=?utf-8?Q?a?=y"},
        {"Subject", "x =?utf-8?Q?a?=y", "x =?utf-8?Q?a?=y"},
        {"Subject", "(=?utf-8?Q?a?=)", "(=?utf-8?Q?a?=)"},
        {"Subject", "x =?utf-8?Q?a?=\t=?utf-8?Q?b?= y", "x ab y"},
        {"Subject", "\"=?utf-8?Q?caf=C3=A9?=\" <a@b.c>", "\"caf\xC3\xA9\" <a@b.c>"},
        {"X-Note", "a,=?utf-8?Q?b?=", "a,=?utf-8?Q?b?="},
        {"Comments", "(=?utf-8?Q?n?=)", "(=?utf-8?Q?n?=)"},
        {"From", "(=?utf-8?Q?n?=) <a@b.c>", "(n) <a@b.c>"},
        {"FROM", "a@b.c,=?utf-8?Q?J=C3=BC?=<j@b.c>", "a@b.c,J\xC3\xBC<j@b.c>"},
        {"From", "x=?utf-8?Q?a?=@b.c", "x=?utf-8?Q?a?=@b.c"},
        {"Disposition-Notification-To", "a@b.c (=?utf-8?Q?n?=)", "a@b.c (n)"},
        {"Resent-Message-ID", "<=?utf-8?Q?id?=@b.c>", "<id@b.c>"},
        {"Keywords", "a;=?utf-8?Q?b?=.", "a;b."},
        {"Content-Disposition", "attachment; filename==?utf-8?Q?caf=C3=A9?=", "attachment; filename=caf\xC3\xA9"},
        {"Content-Type", "text/plain; name=\"=?utf-8?Q?a?= =?utf-8?Q?b?=\"", "text/plain; name=\"ab\""},
        {"Content-Type", "text/plain; name=x=?utf-8?Q?a?=", "text/plain; name=x=?utf-8?Q?a?="},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.header) + ": " + c.stored);
        EXPECT_EQ(decodeHeaderWords(c.header, c.stored), c.decoded);
        // Through the message, as a reader meets it.
        const std::string text = std::string(c.header) + ": " + c.stored + "\r\n\r\nbody\r\n";
        const int h = MimeCreateMessage();
        ASSERT_EQ(MimeImportMessageExA(h, MIME_IMPORT_MEMORY, 0, text.data(), uint32_t(text.size())), 1);
        EXPECT_EQ(std::string(MimeGetMessageHeaderA(h, c.header)), c.decoded);
        MimeDeleteMessage(h);
    }
    // Our own writer puts words where our reader takes them: a subject with a word before an
    // angle bracket, and a file name in an unquoted parameter.
    const int h = MimeCreateMessage();
    const std::string subject = "caf\xC3\xA9<a@b.c> (cr\xC3\xA8me)";
    ASSERT_EQ(MimeSetMessageHeaderA(h, "Subject", subject.c_str()), 1);
    ASSERT_EQ(MimeSetMessageHeaderA(h, "X-Note", "x\xC3\xA9,y\xC3\xA9"), 1);
    ASSERT_EQ(MimeSetMessageHeaderA(h, "Disposition-Notification-To", "a@b.c (n\xC3\xA9)"), 1);
    testsupport::TempDir dir;
    const std::string path = (dir / "m.eml").string();
    ASSERT_EQ(MimeExportMessageA(h, path.c_str()), 1);
    MimeDeleteMessage(h);
    const int back = MimeCreateMessage();
    ASSERT_EQ(MimeImportMessageA(back, path.c_str()), 1);
    EXPECT_EQ(std::string(MimeGetMessageHeaderA(back, "Subject")), subject);
    EXPECT_EQ(std::string(MimeGetMessageHeaderA(back, "X-Note")), "x\xC3\xA9,y\xC3\xA9");
    EXPECT_EQ(std::string(MimeGetMessageHeaderA(back, "Disposition-Notification-To")), "a@b.c (n\xC3\xA9)");
    MimeDeleteMessage(back);
    // Python's email takes the glued word of the first case.
    EXPECT_EQ(python("    from email import message_from_bytes, policy\n"
                     "    out = str(message_from_bytes(b'Subject: ' + data + b'\\r\\n\\r\\n', "
                     "policy=policy.default)['Subject']).encode('utf-8')\n",
                     {cases[0].stored}),
              std::vector<std::string>{"xay"});
}

// One word's text is at most 2,047 bytes: a longer one is no word a writer makes, and it stays as
// written rather than being cut. A decoded value may be longer than its stored form (three bytes
// of UTF-8 for each byte of a Windows set): it is kept whole, never cut to the stored length.
TEST(MimeHeaderWords, WordOver2047BytesStaysAsWritten_LongerValueKeptWhole_DeviatesFromCutting)
{
    Library lib;
    const std::string fits = "=?utf-8?Q?" + std::string(2047, 'a') + "?=";
    const std::string over = "=?utf-8?Q?" + std::string(2048, 'a') + "?=";
    EXPECT_EQ(decodeHeaderWords("Subject", fits), std::string(2047, 'a'));
    EXPECT_EQ(decodeHeaderWords("Subject", "x " + over + " =?utf-8?Q?y?="), "x " + over + " y");
    const std::string euros = "=?windows-1252?B?" + base64Encode(std::string(600, '\x80'), false) + "?=";
    std::string expected;
    for (int i = 0; i < 600; ++i)
        expected += "\xE2\x82\xAC";
    EXPECT_EQ(decodeHeaderWords("Subject", euros), expected);
    EXPECT_GT(expected.size(), euros.size());
}

TEST(MimeHeaderWords, AddressListsKeepTheirFormAroundEncodedNames)
{
    struct Case {
        int encoding;
        const char* value;
        const char* stored;
    } cases[] = {
        {MIME_ENCODING_QUOTED, "\"\xE9\x99\xB3, \xE5\xA4\xA7\xE6\x96\x87\" <chan@example.com>",
         "=?utf-8?Q?=E9=99=B3=2C_=E5=A4=A7=E6=96=87?= <chan@example.com>"},
        {MIME_ENCODING_8BIT, "a@example.com; \"\xE9\x99\xB3\" <c@example.com>",
         "a@example.com; =?utf-8?B?6Zmz?= <c@example.com>"},
        {MIME_ENCODING_8BIT, "Plain \"Name\" <p@example.com>, (note) x@example.com",
         "Plain \"Name\" <p@example.com>, (note) x@example.com"},
        {MIME_ENCODING_QUOTED, "c@example.com (\xE9\x99\xB3 x), Z\xC3\xB6" "e (desk) <z@example.com> (night)",
         "c@example.com (=?utf-8?Q?=E9=99=B3_x?=), =?utf-8?Q?Z=C3=B6e?= (desk) <z@example.com> (night)"},
        // An unfinished quote leaves no phrase to rewrite: the words are encoded one by one.
        {MIME_ENCODING_QUOTED, "\"\xC3\xA9 <e@example.com>", "=?utf-8?Q?=22=C3=A9?= <e@example.com>"},
    };
    for (const Case& c : cases) {
        std::string out;
        ASSERT_TRUE(encodeAddressWords(c.value, MIME_CHARSET_UTF8, c.encoding, out));
        EXPECT_EQ(out, c.stored) << c.value;
    }
    std::string out;
    EXPECT_FALSE(encodeAddressWords("\xC3\xA9 <e@example.com>", MIME_CHARSET_UTF8, MIME_ENCODING_BINARY, out));
    EXPECT_TRUE(isAddressHeader("reply-to"));
    EXPECT_FALSE(isAddressHeader("Subject"));
}

// Unstructured values the way Python's email (its current policy) reads a Subject.
std::vector<std::string> pythonSubjects(const std::vector<std::string>& stored)
{
    return python("    from email import message_from_bytes, policy\n"
                  "    m = message_from_bytes(b'Subject: ' + data + b'\\r\\n\\r\\n', policy=policy.default)\n"
                  "    out = str(m['Subject']).encode('utf-8')\n",
                  stored);
}

// A value is split into words at blanks only: an encoded word stands between blanks, where a
// reader of an unstructured header looks for one (RFC 2047, 5). Split at "()<>[]@,.;: \"" as
// well, "a.=?...?=,c" would be read as written by our own reader of a Subject, which takes words
// between blanks only; Python's is lenient and takes both.
TEST(MimeHeaderWords, ValuesSplitAtBlanksOnly_DeviatesFromSplittingAtWordDelimiters)
{
    const std::string value = "a.\xC3\xBC" "b,c(\xC3\xA9) next";
    std::string out;
    ASSERT_TRUE(encodeHeaderWords(value, MIME_CHARSET_UTF8, MIME_ENCODING_8BIT, out));
    EXPECT_EQ(out, "=?utf-8?B?YS7DvGIsYyjDqSk=?= next");
    EXPECT_EQ(decodeHeaderWords("Subject", out), value);
    const std::string atDelimiters = "a.=?utf-8?B?w7xi?=,c(=?utf-8?B?w6k=?=) next";
    EXPECT_EQ(decodeHeaderWords("Subject", atDelimiters), atDelimiters);
    EXPECT_EQ(pythonSubjects({out}).at(0), value);
}

// Encoded words keep within RFC 2047's 75 characters; a piece of 511 bytes would make words of
// some 700 that strict readers refuse. Python reads the pieces back as one text.
TEST(MimeHeaderWords, EncodedWordsKeepWithin75Characters_DeviatesFrom511BytePieces)
{
    std::string value;
    for (int i = 0; i < 100; ++i)
        value += "\xC3\xA9";
    for (int encoding : {MIME_ENCODING_8BIT, MIME_ENCODING_QUOTED}) {
        std::string out;
        ASSERT_TRUE(encodeHeaderWords(value, MIME_CHARSET_UTF8, encoding, out));
        size_t words = 0;
        for (size_t pos = 0; pos < out.size(); ++words) {
            const size_t end = std::min(out.find(' ', pos), out.size());
            EXPECT_LE(end - pos, 75u) << out;
            pos = end + 1;
        }
        EXPECT_GT(words, 2u);
        EXPECT_EQ(decodeHeaderWords("Subject", out), value);
        EXPECT_EQ(pythonSubjects({out}).at(0), value);
    }
}

// A message whose pair is US-ASCII and 7bit labels the words of 8-bit text "utf-8": US-ASCII has
// no such bytes, and words labelled so ("=?us-ascii?Q?caf=C3=A9?=") read back as written.
TEST(MimeHeaderWords, UsAsciiPairLabelsEightBitTextUtf8_DeviatesFromTheUsAsciiLabel)
{
    Library lib;
    const int h = MimeCreateMessage();
    Message* m = findMessage(h);
    m->defaultCharset = MIME_CHARSET_USASCII;
    m->defaultEncoding = MIME_ENCODING_7BIT;
    const std::string value = "caf\xC3\xA9 ok";
    ASSERT_EQ(MimeSetMessageHeaderA(h, "Subject", value.c_str()), 1);
    const std::string stored = findHeader(currentPart(m), "Subject")->value;
    EXPECT_EQ(stored.rfind("=?utf-8?Q?", 0), 0u) << stored;
    EXPECT_EQ(std::string(MimeGetMessageHeaderA(h, "Subject")), value);
    MimeDeleteMessage(h);
    const std::string labelledAscii = "=?us-ascii?Q?caf=C3=A9?= ok";
    EXPECT_EQ(decodeHeaderWords("Subject", labelledAscii), labelledAscii);
    EXPECT_EQ(pythonSubjects({stored}).at(0), value);
}

TEST(MimeCharsets, EveryTableRowMatchesPythonsCodec)
{
    struct Row {
        const char* name;
        const char* python;  // null: no Python codec, round trip only
        const char* sample;
    } rows[] = {
        {"us-ascii", "ascii", "plain text"},
        {"iso-8859-1", "latin-1", "Gr\xC3\xBC\xC3\x9F" "e caf\xC3\xA9"},
        {"latin-1", "latin-1", "\xC3\xA9t\xC3\xA9"},
        {"iso-8859-2", "iso8859_2", "\xC5\x81\xC3\xB3" "d\xC5\xBA"},
        {"latin-2", "iso8859_2", "\xC5\xBC\xC3\xB3\xC5\x82\xC4\x87"},
        {"iso-8859-5", "iso8859_5", "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82"},
        {"iso-8859-6", "iso8859_6", "\xD9\x85\xD8\xB1\xD8\xAD\xD8\xA8\xD8\xA7"},
        {"iso-8859-7", "iso8859_7", "\xCE\x9A\xCE\xB1\xCE\xBB\xCE\xB7\xCE\xBC\xCE\xAD\xCF\x81\xCE\xB1"},
        {"iso-8859-8", "iso8859_8", "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D"},
        {"iso-8859-9", "iso8859_9", "\xC4\xB0stanbul \xC4\x9F\xC3\xBC\xC5\x9F"},
        {"latin-5", "iso8859_9", "\xC4\x9F"},
        {"utf-7", "utf-7", "Hi Mom \xE2\x98\xBA caf\xC3\xA9"},
        {"utf-8", "utf-8", "\xE4\xB8\xAD\xE6\x96\x87 \xC3\xA9"},
        {"utf-16le", "utf-16-le", "\xE4\xB8\xAD a"},
        {"utf-16", "utf-16-le", "\xF0\x9F\x98\x80 b"},
        {"iso-8859-3", "iso8859_3", "\xC4\xA6" "a\xC4\xA1" "ar"},
        {"latin-3", "iso8859_3", "\xC4\x8B"},
        {"iso-8859-4", "iso8859_4", "\xC4\x85\xC4\x8D\xC4\x99\xC4\x97\xC4\xAF\xC5\xA1\xC5\xB3\xC5\xAB\xC5\xBE"},
        {"latin-4", "iso8859_4", "\xC4\x81"},
        {"iso-8859-10", "iso8859_10", "\xC3\x9E\xC3\xB3rur \xC5\x8A\xC5\x8B"},
        {"latin-6", "iso8859_10", "\xC5\x8B"},
        {"iso-8859-13", "iso8859_13", "\xC4\x85\xC4\x8D\xC4\x99\xC4\x97"},
        {"latin-7", "iso8859_13", "\xC5\xBE"},
        {"iso-8859-14", "iso8859_14", "\xC5\xB4\xC5\xB7 \xE1\xB8\x82\xE1\xB8\x83"},
        {"latin-8", "iso8859_14", "\xC5\xB5"},
        {"iso-8859-15", "iso8859_15", "\xE2\x82\xAC \xC5\x92\xC5\x93 \xC5\xA0\xC5\xA1"},
        {"latin-9", "iso8859_15", "\xE2\x82\xAC"},
        {"iso-2022-jp", "iso2022_jp", "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x83\x86\xE3\x82\xAD\xE3\x82\xB9\xE3\x83\x88 ok"},
        {"iso-2022-kr", "iso2022_kr", "\xED\x95\x9C\xEA\xB5\xAD\xEC\x96\xB4"},
        {"x-cp50227", nullptr, "\xE4\xB8\xAD\xE6\x96\x87"},
        {"koi8-r", "koi8_r", "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82"},
        {"koi8-u", "koi8_u", "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD1\x96\xD1\x82 \xD2\x91"},
        {"x-cp20936", "gb2312", "\xE7\xAE\x80\xE4\xBD\x93"},
        {"gb2312", "gb2312", "\xE7\xAE\x80\xE4\xBD\x93\xE4\xB8\xAD\xE6\x96\x87"},
        {"gb-2312", "gb2312", "\xE4\xB8\xAD"},
        {"gb18030", "gb18030", "\xE7\xAE\x80\xE4\xBD\x93 \xE2\x82\xAC \xF0\x9F\x98\x80"},
        {"gb-18030", "gb18030", "\xE4\xB8\xAD"},
        {"big5", "cp950", "\xE7\xB9\x81\xE9\xAB\x94\xE4\xB8\xAD\xE6\x96\x87"},
        {"windows-1250", "cp1250", "\xC5\x81\xC3\xB3" "d\xC5\xBA"},
        {"windows-1251", "cp1251", "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82"},
        {"windows-1252", "cp1252", "\xE2\x82\xAC caf\xC3\xA9"},
        {"windows-1253", "cp1253", "\xCE\x9A\xCE\xB1\xCE\xBB\xCE\xB7"},
        {"windows-1254", "cp1254", "\xC4\xB0\xC4\x9F\xC3\xBC\xC5\x9F"},
        {"windows-1255", "cp1255", "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D"},
        {"windows-1256", "cp1256", "\xD9\x85\xD8\xB1\xD8\xAD\xD8\xA8\xD8\xA7"},
        {"windows-1257", "cp1257", "\xC4\x85\xC4\x8D\xC4\x99"},
        {"windows-1258", "cp1258", "\xC4\x90\xC6\xA1n gi\xC3\xA1"},
        {"hz-gb-2312", "hz", "\xE7\xAE\x80\xE4\xBD\x93 ok \xE4\xB8\xAD\xE6\x96\x87"},
        {"shift_jis", "cp932", "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E \xEF\xBD\xB6"},
        {"euc-jp", "euc_jp", "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E"},
        {"euc-cn", "gb2312", "\xE7\xAE\x80\xE4\xBD\x93"},
        {"euc-kr", "euc_kr", "\xED\x95\x9C\xEA\xB5\xAD\xEC\x96\xB4"},
    };
    std::vector<std::string> inputs;
    std::string script = "    name, text = data.split(b'\\0')\n"
                         "    out = text.decode('utf-8').encode(name.decode()) if name else b''\n";
    for (const Row& r : rows)
        inputs.push_back(std::string(r.python ? r.python : "") + '\0' + r.sample);
    auto expected = python(script, inputs);
    ASSERT_EQ(expected.size(), std::size(rows));
    for (size_t i = 0; i < std::size(rows); ++i) {
        const Row& r = rows[i];
        SCOPED_TRACE(r.name);
        int number = charsetNumber(r.name);
        ASSERT_NE(number, 0);
        std::string bytes, back;
        ASSERT_TRUE(fromUtf8(number, r.sample, bytes));
        ASSERT_TRUE(toUtf8(number, bytes, back));
        EXPECT_EQ(back, r.sample);
        if (r.python && std::string(r.python) == "utf-7") {
            // UTF-7 lets an encoder choose which characters to shift; compare the text.
            auto theirs = python("    out = data.decode('utf-7').encode('utf-8')\n", {bytes});
            EXPECT_EQ(theirs.at(0), r.sample);
        } else if (r.python) {
            EXPECT_EQ(hex(bytes), hex(expected[i]));
        } else {
            EXPECT_NE(bytes, r.sample);
        }
    }
    EXPECT_STREQ(charsetName(MIME_CHARSET_UTF8), "utf-8");
    EXPECT_STREQ(charsetName(MIME_CHARSET_USASCII), "us-ascii");
    EXPECT_STREQ(charsetName(MIME_CHARSET_ISO8859_1), "iso-8859-1");
    EXPECT_EQ(charsetName(26), nullptr);
    EXPECT_EQ(charsetCodePage(26), 65001);
    EXPECT_EQ(charsetNumber("LATIN-1"), MIME_CHARSET_ISO8859_1);
}

TEST(MimeBody, EncodedPartsAreEncodedOnExport)
{
    Library lib;
    int h = MimeCreateMessage();
    Message* m = findMessage(h);
    MimeCreateMessagePartExA(h, MIME_CHARSET_ISO8859_1, MIME_ENCODING_QUOTED, "caf\xC3\xA9 a=b\n");
    Part* p = currentPart(m);
    EXPECT_TRUE(p->bodyDecoded);
    EXPECT_EQ(p->body, "caf\xE9 a=b\r\n");  // kept in the part's character set
    EXPECT_EQ(encodeBodyForExport(*p), "caf=E9 a=3Db=0D=0A");
    MimeCreateMessagePartExA(h, 0, MIME_ENCODING_BASE64, "abc");
    EXPECT_EQ(encodeBodyForExport(*currentPart(m)), "YWJj\r\n");
    MimeCreateMessagePartExA(h, 0, MIME_ENCODING_8BIT, "plain=text");
    EXPECT_EQ(encodeBodyForExport(*currentPart(m)), "plain=text");
    MimeDeleteMessage(h);
}
