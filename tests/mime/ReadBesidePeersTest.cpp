// Reading shapes of message text that readers take differently, with GMime and Python's email
// reading the same bytes beside ours: lines of any length, values full of word openers that never
// close, RFC 2231 names whose bytes are no text in their set, and the readings of quotes, line
// ends before delimiters, look-alike encoded words and parameter words that we keep on purpose.
#include "MimeReadPeer.h"
#include "Text.h"

#include <filesystem>

using namespace mimetest;

namespace {

class MimeReadBesidePeers : public MimeTest {};

// The decoded bytes of each leaf of our message, in order (line ends of text as LF).
std::vector<std::string> ourLeaves(int h)
{
    std::vector<std::string> leaves;
    mime::Message* m = mime::findMessage(h);
    for (int i = 0; i < m->partCount(); ++i) {
        mime::Part* p = m->parts[size_t(i)].get();
        if (p->contentClass == MIME_CONTENT_MULTIPART)
            continue;
        std::string bytes;
        if (p->contentClass == MIME_CONTENT_TEXT) {
            MimeSetMessagePart(h, i);
            bytes.assign(p->body.size() * 3 + 16, '\0');
            bytes.resize(size_t(std::max(MimeGetMessageTextA(h, 0, bytes.data(), int(bytes.size())), 0)));
            bytes.erase(std::remove(bytes.begin(), bytes.end(), '\r'), bytes.end());
        } else if (p->encoding == MIME_ENCODING_BASE64 && !p->bodyDecoded) {
            mime::base64Decode(p->body, bytes);
        } else {
            bytes = p->body;
        }
        leaves.push_back(bytes);
    }
    MimeSetMessagePart(h, 0);
    return leaves;
}

std::string withoutCr(std::string s)
{
    s.erase(std::remove(s.begin(), s.end(), '\r'), s.end());
    return s;
}

// The text read by each way in: from memory, from a file (blocks of 4,096 bytes) and fed to the
// parser in blocks of 1,000 bytes; every way must give the same message.
struct Read {
    std::string subject;
    std::vector<std::string> leaves;
};

Read readEveryWay(const std::string& text)
{
    Read first;
    testsupport::TempDir dir;
    testsupport::writeFile(dir / "m.eml", text);
    const std::string path = (dir / "m.eml").string();
    for (int way = 0; way < 3; ++way) {
        SCOPED_TRACE(way);
        const int h = MimeCreateMessage();
        if (way == 0)
            EXPECT_EQ(MimeImportMessageExA(h, MIME_IMPORT_MEMORY, 0, text.data(), uint32_t(text.size())), 1);
        else if (way == 1)
            EXPECT_EQ(MimeImportMessageA(h, path.c_str()), 1);
        else
            EXPECT_TRUE(parseInBlocks(h, text, [] { return size_t(1000); }));
        Read r;
        if (const char* s = MimeGetMessageHeaderA(h, "Subject"))
            r.subject = s;
        r.leaves = ourLeaves(h);
        MimeDeleteMessage(h);
        if (way == 0) {
            first = r;
        } else {
            EXPECT_TRUE(r.subject == first.subject);
            EXPECT_TRUE(r.leaves == first.leaves);
        }
    }
    return first;
}

std::string base64Lines(const std::string& bytes, size_t lineLength)
{
    const std::string all = mime::base64Encode(bytes, false);
    std::string out;
    for (size_t i = 0; i < all.size(); i += lineLength)
        out += all.substr(i, lineLength) + "\r\n";
    return out;
}

std::string someBytes(size_t n, unsigned seed)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) {
        seed = seed * 1103515245u + 12345u;
        s[i] = char(seed >> 16);
    }
    return s;
}

// Python's email (its current policy) on one header of each message: the value decoded.
std::vector<std::string> pythonHeader(const std::string& name, const std::vector<std::string>& messages)
{
    testsupport::TempDir dir;
    std::vector<std::string> argv = {testsupport::python(), "-c",
                                     "import sys\n"
                                     "from email import message_from_bytes, policy\n"
                                     "for i, path in enumerate(sys.argv[2:]):\n"
                                     "    m = message_from_bytes(open(path, 'rb').read(), policy=policy.default)\n"
                                     "    print(i, str(m[sys.argv[1]]).encode('utf-8').hex())\n",
                                     name};
    for (size_t i = 0; i < messages.size(); ++i) {
        const auto path = dir / ("m" + std::to_string(i) + ".eml");
        testsupport::writeFile(path, messages[i]);
        argv.push_back(path.string());
    }
    const Facts read = runPeerCommand(argv);
    std::vector<std::string> values;
    for (size_t i = 0; i < messages.size(); ++i)
        values.push_back(read.count(std::to_string(i)) ? read.at(std::to_string(i)) : "<none>");
    return values;
}

// A line of any length is kept whole, in a body of each kind and in a header: bytes past the
// 65,535th are data the import reports read, never dropped.
TEST_F(MimeReadBesidePeers, LinesPast64KbAreKeptWhole_NotDroppedAsWritten)
{
    const std::string attachment = someBytes(60000, 7);
    std::string words;
    while (words.size() < 100000)
        words += "word" + std::to_string(words.size()) + " ";
    const std::string line = words.substr(0, 100000);
    const std::string text = "caf\xC3\xA9 " + words.substr(0, 89000);
    std::string quoted;  // one quoted-printable line of 100,000 characters, no soft break
    for (char c : line.substr(0, 99990))
        quoted += c == ' ' ? std::string("=20") : std::string(1, c);
    quoted.resize(100000);
    if (quoted[quoted.size() - 1] == '=' || quoted[quoted.size() - 2] == '=')
        quoted.resize(quoted.find_last_of('='));
    std::string quotedText;
    for (size_t i = 0; i < quoted.size(); ++i)
        quotedText += quoted.compare(i, 3, "=20") == 0 ? (i += 2, ' ') : quoted[i];
    const std::string subject = words.substr(0, 70000);
    struct Case {
        const char* what;
        std::string text;
        std::string subject;
        std::vector<std::string> leaves;
    };
    const std::string multipart =
        "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=B\r\n\r\n--B\r\n"
        "Content-Type: text/plain\r\n\r\nsee attached\r\n--B\r\n";
    const Case cases[] = {
        {"base64 attachment of 60,000 bytes on one line",
         "Subject: one line\r\n" + multipart +
             "Content-Type: application/octet-stream\r\nContent-Transfer-Encoding: base64\r\n"
             "Content-Disposition: attachment; filename=a.bin\r\n\r\n" +
             base64Lines(attachment, 80000) + "--B--\r\n",
         "one line",
         {"see attached", attachment}},
        {"text line of 100,000 bytes", "Subject: text\r\n\r\n" + line + "\r\nnext\r\n", "text", {line + "\nnext\n"}},
        {"base64 text on one line",
         "Subject: b64\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
             base64Lines(text, 200000),
         "b64",
         {text}},
        {"quoted-printable line of 100,000 characters",
         "Subject: qp\r\n" + multipart +
             "Content-Type: text/plain\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n" + quoted +
             "\r\n--B--\r\n",
         "qp",
         {"see attached", quotedText}},
        {"subject of 70,000 bytes", "Subject: " + subject + "\r\n\r\nb\r\n", subject, {"b\n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Read ours = readEveryWay(c.text);
        EXPECT_EQ(ours.subject.size(), c.subject.size());
        EXPECT_TRUE(ours.subject == c.subject);
        ASSERT_EQ(ours.leaves.size(), c.leaves.size());
        for (size_t i = 0; i < c.leaves.size(); ++i) {
            EXPECT_EQ(ours.leaves[i].size(), c.leaves[i].size()) << i;
            EXPECT_TRUE(ours.leaves[i] == c.leaves[i]) << i;
        }
        // GMime and Python read every byte as well.
        const Facts gmime = gmimeFacts(c.text);
        const Facts python = pythonFacts(c.text);
        EXPECT_TRUE(gmime.at("subject") == c.subject);
        EXPECT_TRUE(python.at("subject") == c.subject);
        ASSERT_EQ(gmime.at("leaves"), std::to_string(c.leaves.size()));
        ASSERT_EQ(python.at("leaves"), std::to_string(c.leaves.size()));
        for (size_t i = 0; i < c.leaves.size(); ++i) {
            const std::string key = "leaf." + std::to_string(i);
            const std::string gm = gmime.at(key + ".bytes");
            EXPECT_TRUE((gmime.at(key + ".type").rfind("text/", 0) == 0 ? withoutCr(gm) : gm) == c.leaves[i]) << i;
            if (python.count(key + ".text"))
                EXPECT_TRUE(python.at(key + ".text") == c.leaves[i]) << i;
            else
                EXPECT_EQ(python.at(key + ".sha256"), sha256Of(c.leaves[i])) << i;
        }
    }
    // Extracted to a file, the attachment is whole.
    testsupport::TempDir dir;
    const int h = MimeCreateMessage();
    ASSERT_EQ(MimeImportMessageExA(h, MIME_IMPORT_MEMORY, 0, cases[0].text.data(), uint32_t(cases[0].text.size())), 1);
    const std::string out = (dir / "a.bin").string();
    ASSERT_EQ(MimeExtractFileExA(h, -1, "a.bin", out.c_str(), 0), 1) << std::hex << MimeGetLastError();
    EXPECT_TRUE(testsupport::readFile(out) == attachment);
    MimeDeleteMessage(h);
}

// A value of word openers that never close ("=?a?Q?x " over and over) is read in one pass: an
// opener looks for its end no further than the next opener, which a word's text never holds.
// The large values would take hours if every opener searched the rest of the value. Python's
// email reads each value as we do; GMime takes words across blanks and openers (the first opener
// of the second shape runs to the one "?=" at the end) and glued to the text before them.
TEST_F(MimeReadBesidePeers, UnclosedWordOpenersAreReadInOnePass_WordsEndBeforeTheNextOpener_DeviatesFromGMime)
{
    struct Shape {
        const char* header;
        std::string unit;   // repeated
        std::string last;   // then this
        std::string ended;  // which reads as this
        bool gmimeAgrees;
    };
    const Shape shapes[] = {
        {"Subject", "=?a?Q?x ", "", "", true},
        {"X-Note", "=?utf-8?Q?x ", "=?utf-8?Q?caf=C3=A9?=", "caf\xC3\xA9", false},
        {"Subject", "=?", "=?utf-8?Q?ok?=", "=?utf-8?Q?ok?=", false},
        {"Subject", "=?utf-8?B?", " =?utf-8?B?b2s=?=", " ok", false},
    };
    auto valueOf = [](const Shape& s, size_t size, bool decoded) {
        std::string v;
        while (v.size() < size)
            v += s.unit;
        v += decoded ? s.ended : s.last;
        while (!v.empty() && v.back() == ' ')
            v.pop_back();
        return v;
    };
    for (const Shape& s : shapes) {
        SCOPED_TRACE(s.unit);
        for (size_t size : {size_t(8) << 10, size_t(2) << 20}) {
            const std::string text = std::string(s.header) + ": " + valueOf(s, size, false) + "\r\n\r\nbody\r\n";
            const int h = MimeCreateMessage();
            ASSERT_EQ(MimeImportMessageExA(h, MIME_IMPORT_MEMORY, 0, text.data(), uint32_t(text.size())), 1);
            const char* read = MimeGetMessageHeaderA(h, s.header);
            ASSERT_NE(read, nullptr);
            EXPECT_TRUE(std::string(read) == valueOf(s, size, true)) << size;
            MimeDeleteMessage(h);
            if (size > (8 << 10))
                continue;
            EXPECT_EQ(pythonHeader(s.header, {text}).at(0), valueOf(s, size, true));
            const Facts gmime = gmimeFacts(text);
            std::string key = "header." + lower(s.header) + ".0";
            EXPECT_EQ(gmime.at(key) == valueOf(s, size, true), s.gmimeAgrees) << gmime.at(key).substr(0, 80);
        }
    }
}

// An RFC 2231 name whose bytes are no text in the set it names keeps those bytes as written
// ("%FF"), as an encoded word that is no text stays as written: the A form never holds invalid
// UTF-8 and the W form never a replacement character. Python replaces such bytes with U+FFFD;
// GMime hands the raw bytes on.
TEST_F(MimeReadBesidePeers, Rfc2231BytesThatAreNoTextStayAsWritten_DeviatesFromPeers)
{
    struct Case {
        const char* param;
        const char* ours;
        const char* python;
        const char* gmime;
    } cases[] = {
        {"filename*=utf-8''a%FFb.bin", "a%FFb.bin",
         "a\xEF\xBF\xBD"
         "b.bin",
         "a\xFF"
         "b.bin"},
        {"filename*=us-ascii''caf%E9.txt", "caf%E9.txt", "caf\xEF\xBF\xBD.txt", "caf\xE9.txt"},
        {"filename*0*=utf-8''caf%C3; filename*1*=%A9%FF.txt", "caf\xC3\xA9%FF.txt", "caf\xC3\xA9\xEF\xBF\xBD.txt",
         "caf\xC3\xA9\xFF.txt"},
        {"filename*=utf-8''%C0%80.txt", "%C0%80.txt", "\xEF\xBF\xBD\xEF\xBF\xBD.txt", "\xC0\x80.txt"},
        {"filename*=utf-8''n%C3%A4me.bin", "n\xC3\xA4me.bin", "n\xC3\xA4me.bin", "n\xC3\xA4me.bin"},
        {"filename*=iso-8859-1''caf%E9.txt", "caf\xC3\xA9.txt", "caf\xC3\xA9.txt", "caf\xC3\xA9.txt"},
    };
    std::string text = "Subject: names\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=B\r\n\r\n";
    for (const Case& c : cases)
        text += std::string("--B\r\nContent-Type: application/octet-stream\r\nContent-Disposition: attachment; ") +
                c.param + "\r\n\r\nx\r\n";
    text += "--B--\r\n";
    const Facts python = messageFacts(text);
    const Facts gmime = gmimeFacts(text);
    const int h = MimeCreateMessage();
    ASSERT_EQ(MimeImportMessageExA(h, MIME_IMPORT_MEMORY, 0, text.data(), uint32_t(text.size())), 1);
    const char* all[8] = {};
    ASSERT_EQ(MimeEnumAttachmentsA(h, all, 8), int(std::size(cases)));
    const char16_t* wide[8] = {};
    ASSERT_EQ(MimeEnumAttachmentsW(h, wide, 8), int(std::size(cases)));
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.param);
        char name[256] = {};
        char16_t wname[256] = {};
        MimeSetMessagePart(h, int(i) + 1);
        ASSERT_EQ(MimeGetAttachedFileNameA(h, name, sizeof name), 1);
        ASSERT_EQ(MimeGetAttachedFileNameW(h, wname, 256), 1);
        EXPECT_EQ(std::string(name), c.ours);
        EXPECT_TRUE(tv::IsValidUtf8(name));
        EXPECT_TRUE(std::u16string(wname) == tv::Utf8ToUtf16(c.ours));
        EXPECT_EQ(std::string(all[i]), c.ours);
        EXPECT_TRUE(std::u16string(wide[i]) == tv::Utf8ToUtf16(c.ours));
        EXPECT_EQ(MimeFindAttachmentA(h, c.ours), int(i) + 1);
        EXPECT_EQ(python.at("part." + std::to_string(i) + ".filename"), c.python);
        EXPECT_EQ(gmime.at("leaf." + std::to_string(i) + ".filename"), c.gmime);
    }
    MimeDeleteMessage(h);
}

// A pair of double quotes in a header is an empty quoted string and stays: dropping the second
// would leave a quote open ("filename=\"") and change a display name. GMime and Python keep it.
TEST_F(MimeReadBesidePeers, EmptyQuotedStringsInHeadersStay_NotDroppedAsWritten)
{
    const std::pair<const char*, const char*> headers[] = {
        {"Subject", "a\"\"b"},
        {"From", "\"\" <a@b.example>"},
        {"X-Note", "say \"\"\"hi\"\"\" twice \"\""},
        {"Content-Disposition", "inline; filename=\"\"; size=3"},
    };
    std::string text;
    for (const auto& [name, value] : headers)
        text += std::string(name) + ": " + value + "\r\n";
    text += "\r\nbody\r\n";
    const Facts gmime = gmimeFacts(text);
    const Facts python = pythonFacts(text);
    EXPECT_EQ(readEveryWay(text).subject, "a\"\"b");
    const int h = MimeCreateMessage();
    ASSERT_EQ(MimeImportMessageExA(h, MIME_IMPORT_MEMORY, 0, text.data(), uint32_t(text.size())), 1);
    for (const auto& [name, value] : headers) {
        SCOPED_TRACE(name);
        EXPECT_EQ(std::string(MimeGetMessageHeaderA(h, name)), value);
        const std::string key = "raw." + lower(name) + ".0";
        EXPECT_EQ(gmime.at(key), value);
        EXPECT_EQ(python.at(key), value);
    }
    MimeDeleteMessage(h);
}

// The line end before a delimiter belongs to the delimiter (RFC 2046 5.1.1) whatever comes before
// it, not only after an empty line: "hi\r\n--B" holds "hi", "hi\r\n\r\n--B" holds "hi\r\n".
// GMime and Python read each part the same, with CR LF and with LF line ends.
TEST_F(MimeReadBesidePeers, LineEndBeforeADelimiterIsAlwaysTheDelimiters_NotOnlyAfterAnEmptyLine)
{
    const std::vector<std::string> bodies = {"hi", "hi\r\n", "hi\r\n\r\n", "", "\r\n", "a\r\n\r\n\r\nb"};
    for (const char* eol : {"\r\n", "\n"}) {
        SCOPED_TRACE(eol[0] == '\r' ? "CR LF" : "LF");
        std::string text = "Subject: ends\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=B\r\n\r\n";
        for (const std::string& b : bodies)
            text += "--B\r\nContent-Type: text/plain\r\n\r\n" + b + "\r\n";
        text +=
            "--B\r\nContent-Type: application/octet-stream\r\nContent-Transfer-Encoding: base64\r\n\r\n"
            "aGk=\r\n--B--\r\n";
        if (eol[0] == '\n') {
            std::string lf;
            for (char c : text)
                if (c != '\r')
                    lf += c;
            text = lf;
        }
        std::vector<std::string> expected;
        for (const std::string& b : bodies)
            expected.push_back(withoutCr(b));
        expected.push_back("hi");
        EXPECT_EQ(readEveryWay(text).leaves, expected);
        const Facts gmime = gmimeFacts(text);
        const Facts python = pythonFacts(text);
        for (size_t i = 0; i < expected.size(); ++i) {
            const std::string key = "leaf." + std::to_string(i);
            EXPECT_EQ(withoutCr(gmime.at(key + ".bytes")), expected[i]) << i;
            if (i < bodies.size())
                EXPECT_EQ(python.at(key + ".text"), expected[i]) << i;
            else
                EXPECT_EQ(python.at(key + ".sha256"), sha256Of("hi"));
        }
    }
}

// Text that reads as an encoded word is set as one, ASCII or not, so that readers get back what
// was set: copied as written, "=?utf-8?Q?a?=" would read back as "a".
TEST_F(MimeReadBesidePeers, AsciiThatLooksLikeAnEncodedWordIsEncodedWhenSet_NotCopiedAsWritten)
{
    const std::vector<std::string> values = {"=?utf-8?Q?a?=", "see =?iso-8859-1?B?YQ==?= here",
                                             "=?utf-8?Q?caf=C3=A9?= and =?utf-8?Q?b?=", "plain =? and ?= apart"};
    std::vector<std::string> exported;
    for (const std::string& v : values) {
        SCOPED_TRACE(v);
        const int h = MimeCreateMessage();
        ASSERT_EQ(MimeSetMessageHeaderA(h, "Subject", v.c_str()), 1);
        exported.push_back(exportText(h));
        MimeDeleteMessage(h);
        const int back = MimeCreateMessage();
        ASSERT_EQ(
            MimeImportMessageExA(back, MIME_IMPORT_MEMORY, 0, exported.back().data(), uint32_t(exported.back().size())),
            1);
        EXPECT_EQ(std::string(MimeGetMessageHeaderA(back, "Subject")), v);
        MimeDeleteMessage(back);
        EXPECT_EQ(gmimeFacts(exported.back()).at("subject"), v);
    }
    EXPECT_EQ(pythonHeader("Subject", exported), values);
}

// In Content-Type and Content-Disposition a word may also stand right after a parameter's "=" or
// ";", not only between blanks: our writer and GMime put and take names there. Python's email
// finds no file name in such a parameter.
TEST_F(MimeReadBesidePeers, ParameterWordsDecodeNextToEqualsAndSemicolon_NotOnlyBetweenBlanks)
{
    struct Case {
        const char* headers;
        const char* name;
        const char* gmime;
    } cases[] = {
        {"Content-Type: application/octet-stream\r\n"
         "Content-Disposition: attachment; filename==?utf-8?Q?caf=C3=A9?=\r\n",
         "caf\xC3\xA9", "caf\xC3\xA9"},
        {"Content-Type: application/octet-stream;name==?utf-8?B?w6kuYmlu?=\r\n", "\xC3\xA9.bin", "\xC3\xA9.bin"},
        {"Content-Type: application/octet-stream;\r\n name=\"=?utf-8?Q?a?= =?utf-8?Q?b?=\"\r\n", "ab", "ab"},
    };
    std::string text = "Subject: p\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=B\r\n\r\n";
    for (const Case& c : cases)
        text += std::string("--B\r\n") + c.headers + "\r\nx\r\n";
    text += "--B--\r\n";
    const Facts gmime = gmimeFacts(text);
    const Facts python = messageFacts(text);
    const int h = MimeCreateMessage();
    ASSERT_EQ(MimeImportMessageExA(h, MIME_IMPORT_MEMORY, 0, text.data(), uint32_t(text.size())), 1);
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].headers);
        char name[256] = {};
        MimeSetMessagePart(h, int(i) + 1);
        ASSERT_EQ(MimeGetAttachedFileNameA(h, name, sizeof name), 1);
        EXPECT_EQ(std::string(name), cases[i].name);
        const std::string leaf = "leaf." + std::to_string(i);
        EXPECT_EQ(gmime.at(leaf + (i == 0 ? ".filename" : ".name")), cases[i].gmime);
    }
    EXPECT_EQ(python.at("part.0.filename"), "");
    // The header values read the same: words after "=" and ";" decode.
    char value[256] = {};
    ASSERT_GT(MimeGetMessageHeaderExA(h, 2, "Content-Type", value, sizeof value, 0), 0);
    EXPECT_EQ(std::string(value), "application/octet-stream;name=\xC3\xA9.bin");
    MimeDeleteMessage(h);
    EXPECT_EQ(mime::decodeHeaderWords("Content-Disposition", "inline;=?utf-8?Q?caf=C3=A9?="), "inline;caf\xC3\xA9");
    EXPECT_EQ(mime::decodeHeaderWords("Subject", "inline;=?utf-8?Q?caf=C3=A9?="), "inline;=?utf-8?Q?caf=C3=A9?=");
    // Our writer's name for an attachment reads back through this rule, by us and by GMime.
    const int w = MimeCreateMessage();
    ASSERT_GT(MimeSetMessageTextA(w, 0, "body"), 0);
    ASSERT_EQ(MimeAttachDataA(w, "data", 4, "r\xC3\xA9sum\xC3\xA9 final.pdf", "application/pdf", 0), 1);
    const std::string exported = exportText(w);
    MimeDeleteMessage(w);
    const int back = MimeCreateMessage();
    ASSERT_EQ(MimeImportMessageExA(back, MIME_IMPORT_MEMORY, 0, exported.data(), uint32_t(exported.size())), 1);
    const char* found[2] = {};
    ASSERT_EQ(MimeEnumAttachmentsA(back, found, 2), 1);
    EXPECT_EQ(std::string(found[0]), "r\xC3\xA9sum\xC3\xA9 final.pdf");
    MimeDeleteMessage(back);
    EXPECT_EQ(gmimeFacts(exported).at("leaf.1.filename"), "r\xC3\xA9sum\xC3\xA9 final.pdf") << exported;
}

// The names of parts 1 onwards, the same through the A, W, enumeration and search forms.
void expectNamesEveryWay(int h, const std::vector<std::string>& names)
{
    std::vector<const char*> all(names.size() + 1);
    std::vector<const char16_t*> wide(names.size() + 1);
    ASSERT_EQ(MimeEnumAttachmentsA(h, all.data(), int(all.size())), int(names.size()));
    ASSERT_EQ(MimeEnumAttachmentsW(h, wide.data(), int(wide.size())), int(names.size()));
    for (size_t i = 0; i < names.size(); ++i) {
        SCOPED_TRACE(i);
        std::string name(names[i].size() + 16, '\0');
        std::u16string wname(names[i].size() + 16, u'\0');
        MimeSetMessagePart(h, int(i) + 1);
        ASSERT_EQ(MimeGetAttachedFileNameA(h, name.data(), int(name.size())), 1);
        ASSERT_EQ(MimeGetAttachedFileNameW(h, wname.data(), int(wname.size())), 1);
        EXPECT_EQ(std::string(name.c_str()), names[i]);
        EXPECT_TRUE(std::u16string(wname.c_str()) == tv::Utf8ToUtf16(names[i]));
        EXPECT_EQ(std::string(all[i]), names[i]);
        EXPECT_TRUE(std::u16string(wide[i]) == tv::Utf8ToUtf16(names[i]));
        const auto first = std::find(names.begin(), names.end(), names[i]) - names.begin();
        EXPECT_EQ(MimeFindAttachmentA(h, names[i].c_str()), int(first) + 1);
    }
    MimeSetMessagePart(h, 0);
}

std::string attachmentsMessage(const std::string& subject, const std::vector<std::string>& dispositions)
{
    std::string text =
        "Subject: " + subject + "\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=B\r\n\r\n";
    for (const std::string& d : dispositions)
        text +=
            "--B\r\nContent-Type: application/octet-stream\r\nContent-Disposition: attachment; " + d + "\r\n\r\nx\r\n";
    return text + "--B--\r\n";
}

// UTF-16 values follow the rule of every other set: a byte-order mark says the order under
// "utf-16" (a character under "utf-16le", as both peers read it), and bytes that are no UTF-16
// text, such as a surrogate without its pair, stay as written rather than becoming U+FFFD.
TEST_F(MimeReadBesidePeers, Utf16ValuesHonourTheByteOrderMarkAndKeepBadBytesAsWritten)
{
    const std::vector<std::string> marked = {"filename*=utf-16''%FE%FF%00a", "filename*=utf-16''%FF%FEa%00",
                                             "filename*=utf-16''a%00", "filename*=utf-16le''%FF%FEa%00"};
    const std::vector<std::string> markedNames = {"a", "a", "a",
                                                  "\xEF\xBB\xBF"
                                                  "a"};
    const std::string text = attachmentsMessage("=?utf-16?B?/v8AYQ==?=", marked);
    const Facts python = messageFacts(text);
    const Facts gmime = gmimeFacts(text);
    const int h = MimeCreateMessage();
    ASSERT_EQ(MimeImportMessageExA(h, MIME_IMPORT_MEMORY, 0, text.data(), uint32_t(text.size())), 1);
    EXPECT_STREQ(MimeGetMessageHeaderA(h, "Subject"), "a");
    EXPECT_EQ(python.at("header.Subject"), "a");
    EXPECT_EQ(gmime.at("subject"), "a");
    expectNamesEveryWay(h, markedNames);
    for (size_t i = 0; i < marked.size(); ++i) {
        EXPECT_EQ(python.at("part." + std::to_string(i) + ".filename"), markedNames[i]) << marked[i];
        EXPECT_EQ(gmime.at("leaf." + std::to_string(i) + ".filename"), markedNames[i]) << marked[i];
    }
    MimeDeleteMessage(h);

    // A lone surrogate: Python keeps the Subject's word as written (its file name it cannot read),
    // GMime gives an empty Subject; ours keeps both as written.
    const std::string lone = attachmentsMessage(
        "=?utf-16?B?Pdg=?= and =?utf-16le?B?Pdg=?=",
        {"filename*=utf-16''%3D%D8.bin", "filename*=utf-16le''%3D%D8.bin", "filename*=utf-16''%00%D8%00%DC.bin"});
    const int b = MimeCreateMessage();
    ASSERT_EQ(MimeImportMessageExA(b, MIME_IMPORT_MEMORY, 0, lone.data(), uint32_t(lone.size())), 1);
    EXPECT_STREQ(MimeGetMessageHeaderA(b, "Subject"), "=?utf-16?B?Pdg=?= and =?utf-16le?B?Pdg=?=");
    EXPECT_EQ(pythonHeader("Subject", {lone}).at(0), "=?utf-16?B?Pdg=?= and =?utf-16le?B?Pdg=?=");
    expectNamesEveryWay(b, {"=%D8.bin", "=%D8.bin",
                            "\xF0\x90\x80\x80"
                            "\xE6\x88\xAE\xE6\xB9\xA9"});
    MimeDeleteMessage(b);
}

// Adjacent UTF-16 or UTF-32 words that each open with a byte-order mark (as Python's codec writes
// every word) are each read in their own order, the marks no text, as Python reads them; the
// same for RFC 2231 pieces of a name. A word without a mark still joins the one before it.
TEST_F(MimeReadBesidePeers, MarkedUnicodeWordsAndPiecesAreEachReadInTheirOwnOrder)
{
    const std::string subject = "=?utf-16?B?//5hAA==?= =?utf-16?B?/v8AYg==?= x =?utf-16?B?//5hAA==?= "
                                "=?utf-16?B?//5iAA==?= y =?utf-32?B?//4AAGEAAAA=?= =?utf-32?B?AAD+/wAAAGI=?=";
    // The last name's second piece has no mark: it goes on in the first piece's order (Python,
    // reading each piece alone, takes it as little-endian).
    const std::vector<std::string> pieces = {"filename*0*=utf-16''%FF%FEa%00; filename*1*=%FE%FF%00b",
                                             "filename*0*=utf-16''%FF%FEc%00; filename*1*=%FF%FEd%00",
                                             "filename*0*=utf-16''%FE%FF%00e; filename*1*=%00f"};
    const std::string text = attachmentsMessage(subject, pieces);
    const Facts python = messageFacts(text);
    EXPECT_EQ(python.at("header.Subject"), "ab x ab y ab");
    const int h = MimeCreateMessage();
    ASSERT_EQ(MimeImportMessageExA(h, MIME_IMPORT_MEMORY, 0, text.data(), uint32_t(text.size())), 1);
    EXPECT_STREQ(MimeGetMessageHeaderA(h, "Subject"), "ab x ab y ab");
    EXPECT_EQ(python.at("part.0.filename"), "ab");
    EXPECT_EQ(python.at("part.1.filename"), "cd");
    expectNamesEveryWay(h, {"ab", "cd", "ef"});
    // Words likewise.
    const std::string joined = "X-Joined: =?utf-16?B?/v8AYQ==?= =?utf-16?B?AGI=?=\r\n\r\nx\r\n";
    ASSERT_EQ(MimeImportMessageExA(h, MIME_IMPORT_MEMORY, 0, joined.data(), uint32_t(joined.size())), 1);
    EXPECT_STREQ(MimeGetMessageHeaderA(h, "X-Joined"), "ab");
    MimeDeleteMessage(h);
}

// Text bodies in Unicode forms the charset table has no number for ("utf-16be", "utf-32",
// "utf-32le", "utf-32be") read as text by their label, as header words in them already do and
// as Python reads them; the table alone would hand out their raw bytes.
TEST_F(MimeReadBesidePeers, BodiesInSetsTheTableLacksReadByTheirLabel_DeviatesFromRawBytes)
{
    const std::u32string text = U"Gr\u00FC\u00DFe \u6771\n";
    auto encode = [&](size_t unit, bool big, bool mark) {
        std::u32string all = mark ? U"\uFEFF" + text : text;
        std::string bytes;
        for (char32_t c : all)
            for (size_t i = 0; i < unit; ++i)
                bytes += char((c >> (8 * (big ? unit - 1 - i : i))) & 0xFF);
        return bytes;
    };
    const struct {
        const char* label;
        std::string bytes;
    } sets[] = {{"utf-16be", encode(2, true, false)},
                {"utf-32", encode(4, false, true)},
                {"utf-32le", encode(4, false, false)},
                {"UTF-32BE", encode(4, true, false)}};
    std::string message = "Subject: sets\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=B\r\n\r\n";
    for (const auto& set : sets)
        message += std::string("--B\r\nContent-Type: text/plain; charset=") + set.label +
                   "\r\nContent-Transfer-Encoding: base64\r\n\r\n" + base64Lines(set.bytes, 76);
    message += "--B--\r\n";
    const Facts python = pythonFacts(message);
    const Read ours = readEveryWay(message);
    ASSERT_EQ(ours.leaves.size(), std::size(sets));
    for (size_t i = 0; i < std::size(sets); ++i) {
        SCOPED_TRACE(sets[i].label);
        EXPECT_EQ(python.at("leaf." + std::to_string(i) + ".text"), "Gr\xC3\xBC\xC3\x9F" "e \xE6\x9D\xB1\n");
        EXPECT_EQ(ours.leaves[i], python.at("leaf." + std::to_string(i) + ".text"));
    }
}

// A name is read whole however long it is (Python and GMime give all 3,004 characters), never
// replaced by a made-up "unknown_001.bin" or cut to a table's width, in however many pieces it
// comes; one past the bound of 65,535 bytes is refused with TV_ERROR_INVALID_FILE_NAME instead
// of being reported as read.
TEST_F(MimeReadBesidePeers, LongNamesAreReadWholeOrRefused_NeverMadeUpOrCut)
{
    const std::string long3000 = std::string(3000, 'n') + ".bin";
    std::string pieces;
    for (int i = 0; i < 20; ++i)
        pieces += (i ? "; " : "") + ("filename*" + std::to_string(i) + "=\"" + std::string(200, char('a' + i)) + "\"");
    std::string joined;
    for (int i = 0; i < 20; ++i)
        joined += std::string(200, char('a' + i));
    std::string pieces300, joined300;
    for (int i = 0; i < 300; ++i) {
        pieces300 += (i ? "; " : "") + ("filename*" + std::to_string(i) + "=p" + std::to_string(i));
        joined300 += "p" + std::to_string(i);
    }
    const std::string text = attachmentsMessage("long", {"filename=\"" + long3000 + "\"", pieces, pieces300});
    const Facts python = messageFacts(text);
    const Facts gmime = gmimeFacts(text);
    EXPECT_EQ(python.at("part.0.filename"), long3000);
    EXPECT_EQ(gmime.at("leaf.0.filename"), long3000);
    EXPECT_EQ(python.at("part.1.filename"), joined);
    EXPECT_EQ(python.at("part.2.filename"), joined300);
    const int h = MimeCreateMessage();
    ASSERT_EQ(MimeImportMessageExA(h, MIME_IMPORT_MEMORY, 0, text.data(), uint32_t(text.size())), 1);
    expectNamesEveryWay(h, {long3000, joined, joined300});
    MimeDeleteMessage(h);

    std::string piecesOver;
    for (int i = 0; i < 70; ++i)
        piecesOver += (i ? "; " : "") + ("filename*" + std::to_string(i) + "=" + std::string(1000, 'o'));
    for (const std::string& refused :
         {"filename=\"" + std::string(70000, 'x') + "\"", "filename*=utf-8''" + std::string(70000, 'x'), piecesOver}) {
        const std::string over = attachmentsMessage("over", {refused});
        const int o = MimeCreateMessage();
        ASSERT_EQ(MimeImportMessageExA(o, MIME_IMPORT_MEMORY, 0, over.data(), uint32_t(over.size())), 1);
        MimeSetMessagePart(o, 1);
        std::vector<char> name(80000);
        EXPECT_EQ(MimeGetAttachedFileNameA(o, name.data(), int(name.size())), 0);
        EXPECT_EQ(MimeGetLastError(), TV_ERROR_INVALID_FILE_NAME);
        EXPECT_EQ(MimeEnumAttachmentsA(o, nullptr, 0), -1);
        EXPECT_EQ(MimeGetLastError(), TV_ERROR_INVALID_FILE_NAME);
        MimeDeleteMessage(o);
    }
}

// Once a byte of a name stays as written ("%FF"), every "%" of the name is written "%25" too, so
// that the kept form reads back to the bytes of the message; a name of text alone keeps its
// percent signs, as both peers give it.
TEST_F(MimeReadBesidePeers, PercentSignsBesideKeptBytesAreWrittenAsTheyStood_DeviatesFromPeers)
{
    const std::string text = attachmentsMessage(
        "pct", {"filename*=utf-8''100%25.bin", "filename*=utf-8''100%25%FF.bin", "filename*=us-ascii''5%25%E9"});
    const Facts python = messageFacts(text);
    const Facts gmime = gmimeFacts(text);
    EXPECT_EQ(python.at("part.0.filename"), "100%.bin");
    EXPECT_EQ(gmime.at("leaf.0.filename"), "100%.bin");
    EXPECT_EQ(python.at("part.1.filename"), "100%\xEF\xBF\xBD.bin");
    EXPECT_EQ(gmime.at("leaf.1.filename"), "100%\xFF.bin");
    const int h = MimeCreateMessage();
    ASSERT_EQ(MimeImportMessageExA(h, MIME_IMPORT_MEMORY, 0, text.data(), uint32_t(text.size())), 1);
    expectNamesEveryWay(h, {"100%.bin", "100%25%FF.bin", "5%25%E9"});
    MimeDeleteMessage(h);
}

}  // namespace
