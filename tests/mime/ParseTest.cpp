// Reading messages back: Python-built messages and hand-made fixtures read from a file, memory,
// a movable block and the parser in 1-byte and random blocks must give what Python's email
// package finds in them; what we export again must read the same, with no new defects.
#include "MimeClipboard.h"
#include "MimeReadPeer.h"
#include "TovrinErrors.h"

#include <filesystem>
#include <functional>

using namespace mimetest;

namespace {

class MimeParse : public MimeTest {};

std::string header(int h, const char* name)
{
    const char* v = MimeGetMessageHeaderA(h, name);
    return v ? v : "<none>";
}

std::string bodyOf(int h, int part)
{
    MimeSetMessagePart(h, part);
    std::string text(1 << 16, '\0');
    const int n = MimeGetMessageTextA(h, 0, text.data(), int(text.size()));
    text.resize(size_t(std::max(n, 0)));
    return text;
}

const std::string kBoundaryA = "outer-b";
const std::string kBoundaryB = "inner-b";

// Hand-made messages, each showing one thing a reader must get right.
const std::vector<std::pair<std::string, std::string>> kFixtures = {
    {"nested with sibling containers",
     "From: a@example.com\r\nSubject: nested\r\nMIME-Version: 1.0\r\n"
     "Content-Type: multipart/mixed; boundary=\"outer-b\"\r\n\r\n"
     "preamble\r\n--outer-b\r\nContent-Type: multipart/alternative; boundary=\"alt-b\"\r\n\r\n"
     "--alt-b\r\nContent-Type: text/plain\r\n\r\nplain one\r\n--alt-b\r\nContent-Type: text/html\r\n\r\n<b>one</b>\r\n"
     "--alt-b--\r\n\r\n--outer-b\r\nContent-Type: multipart/related; boundary=\"rel-b\"\r\n\r\n"
     "--rel-b\r\nContent-Type: text/html\r\n\r\n<i>two</i>\r\n--rel-b\r\nContent-Type: image/png\r\n"
     "Content-Transfer-Encoding: base64\r\n\r\niVBORw0KGgo=\r\n--rel-b--\r\n"
     "--outer-b\r\nContent-Type: text/plain\r\n\r\nlast\r\n--outer-b--\r\n"},
    {"missing final close",
     "Subject: open\r\nContent-Type: multipart/mixed; boundary=outer-b\r\n\r\n--outer-b\r\n\r\none\r\n"
     "--outer-b\r\nContent-Type: text/plain\r\n\r\ntwo\r\n"},
    {"missing inner close",
     "Subject: inner\r\nContent-Type: multipart/mixed; boundary=outer-b\r\n\r\n--outer-b\r\n"
     "Content-Type: multipart/alternative; boundary=inner-b\r\n\r\n--inner-b\r\n\r\nin one\r\n--inner-b\r\n\r\nin "
     "two\r\n"
     "--outer-b\r\nContent-Type: text/plain\r\n\r\nouter after\r\n--outer-b--\r\n"},
    {"bare LF",
     "Subject: bare\nContent-Type: multipart/mixed; boundary=outer-b\n\n--outer-b\nContent-Type: text/plain\n\n"
     "line 1\nline 2\n--outer-b--\n"},
    {"8-bit UTF-8 header",
     "Subject: Gr\xc3\xbc\xc3\x9f"
     "e aus K\xc3\xb6ln\r\nFrom: J\xc3\xbcrgen <j@example.com>\r\n\r\nbody\r\n"},
    {"RFC 2231 continuations",
     "Subject: 2231\r\nContent-Type: multipart/mixed; boundary=outer-b\r\n\r\n--outer-b\r\n"
     "Content-Type: application/octet-stream;\r\n name*0=\"long\";\r\n name*1=\"name.bin\"\r\n"
     "Content-Disposition: attachment;\r\n filename*0*=utf-8''%E6%9D%B1;\r\n filename*1*=%E4%BA%AC.bin\r\n"
     "Content-Transfer-Encoding: base64\r\n\r\nAAECAwQF\r\n--outer-b--\r\n"},
    {"word split in UTF-8", "Subject: =?utf-8?B?5p0=?= =?utf-8?B?seS6rA==?= x\r\n\r\nb\r\n"},
    {"word split in Big5", "Subject: =?big5?Q?=A4?=\r\n =?big5?Q?=A4=A4?= =?BIG5?Q?=A4?=\r\n\r\nb\r\n"},
    {"preamble and epilogue",
     "Subject: pe\r\nContent-Type: multipart/mixed; boundary=outer-b\r\n\r\nthe preamble\r\n--outer-b\r\n\r\npart\r\n"
     "--outer-b--\r\nthe epilogue\r\n"},
    {"indented first body line", "Subject: x\r\n\r\n  indented\r\n\tand tabbed\r\n"},
    {"empty display name", "From: \"\" <a@b.example>\r\nTo: \"x \\\"y\\\"\" <c@d.example>\r\nSubject: q\r\n\r\nb\r\n"},
    {"three Received",
     "Received: from a by b; Sat, 1 Jan 2000 00:00:01 +0000\r\nReceived: from c\r\n by d\r\nReceived: from e\r\n"
     "Subject: r\r\n\r\nb\r\n"},
    {"quoted-printable and base64 text",
     "Subject: qp\r\nContent-Type: multipart/mixed; boundary=outer-b\r\n\r\n--outer-b\r\n"
     "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n"
     "soft=\r\n=\r\nbreak caf=C3=A9 =3D\r\nend  \r\n--outer-b\r\nContent-Type: text/plain; charset=iso-8859-1\r\n"
     "Content-Transfer-Encoding: base64\r\n\r\nY2Fm6Q0Kc2Vjb25k\r\nIGxpbmU=\r\n--outer-b--\r\n"},
    {"delimiter right after headers",
     "Subject: d\r\nContent-Type: multipart/mixed; boundary=outer-b\r\n\r\n--outer-b\r\nContent-Type: text/html\r\n"
     "--outer-b\r\nContent-Type: text/plain\r\n\r\nsecond\r\n--outer-b--\r\n"},
    {"Latin-1 text part", "Subject: l1\r\nContent-Type: text/plain; charset=iso-8859-1\r\n\r\ncaf\xe9 cr\xe8me\r\n"},
    // The input may end on a header line with no line end, folded or not.
    {"last header without its line end", "Subject: s\r\nFrom: a@example.com"},
    {"folded last header without its line end", "Subject: s\nFrom: a@example.com\n (desk)"},
    {"part header without its line end",
     "Subject: p\r\nContent-Type: multipart/mixed; boundary=outer-b\r\n\r\n--outer-b\r\n"
     "Content-Type: text/plain; charset=utf-8"},
};

TEST_F(MimeParse, FixturesReadAsPythonReadsThem)
{
    const int h = MimeCreateMessage();
    ASSERT_NE(h, INVALID_MESSAGE);
    testsupport::TempDir dir;
    std::mt19937 rng(2024);
    for (const auto& [name, text] : kFixtures) {
        SCOPED_TRACE(name);
        const Facts python = pythonFacts(text);
        // From a file, memory, a movable block and the parser in 1-byte and random blocks.
        testsupport::writeFile(dir / "m.eml", text);
        ASSERT_EQ(MimeImportMessageA(h, (dir / "m.eml").c_str()), 1) << std::hex << MimeGetLastError();
        expectSameFacts(python, ourFacts(h), "file");
        ASSERT_EQ(MimeImportMessageExA(h, MIME_IMPORT_MEMORY, 0, text.data(), uint32_t(text.size())), 1);
        expectSameFacts(python, ourFacts(h), "memory");
        TV_HGLOBAL block = TvGlobalAlloc(TV_GMEM_MOVEABLE, text.size());  // no terminating zero
        std::memcpy(TvGlobalLock(block), text.data(), text.size());
        TvGlobalUnlock(block);
        ASSERT_EQ(MimeImportMessageExA(h, MIME_IMPORT_HGLOBAL, 0, block, 0), 1);
        TvGlobalFree(block);
        expectSameFacts(python, ourFacts(h), "block");
        ASSERT_TRUE(parseInBlocks(h, text, [] { return size_t(1); }));
        expectSameFacts(python, ourFacts(h), "1-byte blocks");
        ASSERT_TRUE(parseInBlocks(h, text, [&] { return size_t(1 + rng() % 17); }));
        expectSameFacts(python, ourFacts(h), "random blocks");
        // Exported again, the message reads the same and Python finds no new defect in it.
        const std::string again = exportText(h, MIME_OPTION_ALLHEADERS);
        Facts reread = pythonFacts(again);
        for (const auto& [key, value] : python) {
            if (key.rfind("raw.", 0) != 0) {
                EXPECT_EQ(collapsed(reread[key]), collapsed(value)) << "re-export: " << key;
            }
        }
        const std::string before = messageFacts(text)["defects"], after = messageFacts(again)["defects"];
        for (const char* d : {"Boundary", "Header", "Missing", "Invalid", "Start"}) {
            if (before.find(d) == std::string::npos) {
                EXPECT_EQ(after.find(d), std::string::npos) << "new defect " << after << " in\n" << again;
            }
        }
    }
    MimeDeleteMessage(h);
}

TEST_F(MimeParse, PythonBuiltCorpusReadsAsPythonReadsIt)
{
    testsupport::TempDir dir;
    runPeer({"corpus", (dir / "c").string(), "24", "7"});
    const int h = MimeCreateMessage();
    std::mt19937 rng(99);
    for (const auto& entry : std::filesystem::directory_iterator(dir / "c")) {
        SCOPED_TRACE(entry.path().filename().string());
        const std::string text = testsupport::readFile(entry.path());
        const Facts python = runPeer({"read", entry.path().string()});
        ASSERT_EQ(MimeImportMessageA(h, entry.path().c_str()), 1);
        expectSameFacts(python, ourFacts(h), "file");
        ASSERT_TRUE(parseInBlocks(h, text, [&] { return size_t(1 + rng() % 700); }));
        expectSameFacts(python, ourFacts(h), "random blocks");
        const Facts reread = pythonFacts(exportText(h, MIME_OPTION_ALLHEADERS));
        for (const auto& [key, value] : python) {
            if (key.rfind("raw.", 0) != 0) {
                EXPECT_EQ(collapsed(reread.at(key)), collapsed(value)) << "re-export: " << key;
            }
        }
    }
    MimeDeleteMessage(h);
}

TEST_F(MimeParse, HeaderRules)
{
    struct Case {
        const char* text;
        const char* name;
        const char* expected;
    };
    const Case cases[] = {
        {"Subject: a\r\n b\r\n", "Subject", "a b"},
        {"\r\n\r\n----\r\n  \r\nSubject: first\r\n\r\nb\r\n", "Subject", "first"},
        {"To: one@example.com\r\nTo: two@example.com\r\n\r\n", "To", "two@example.com"},
        {"From: \"\" <a@b.example>\r\n\r\n", "From", "\"\" <a@b.example>"},
        {"From: \"x \\\"y\\\"\" <a@b.example>\r\n\r\n", "From", "\"x \\\"y\\\"\" <a@b.example>"},
        {"Subject: Gr\xfc\xdf" "e\r\n\r\n", "Subject", "Gr\xfc\xdf" "e"},  // Latin-1 bytes stay as they are
        {"Subject: =?big5?Q?=A4?= =?big5?Q?=A4?=\r\n\r\n", "Subject", "\xe4\xb8\xad"},
        {"From sender@example.com Sat Jan  1 12:00:00 2000\r\nSubject: mbox\r\n\r\n", "Subject", "mbox"},
        {"Subject: x\r\n\r\n body: not a header\r\n", "Subject", "x"},
    };
    const int h = MimeCreateMessage();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        ASSERT_EQ(MimeImportMessageExA(h, MIME_IMPORT_MEMORY, 0, c.text, 0), 1) << std::hex << MimeGetLastError();
        EXPECT_EQ(header(h, c.name), c.expected);
    }
    // An empty line ends the headers even before a body line that begins with a blank.
    EXPECT_EQ(bodyOf(h, 0), " body: not a header\r\n");
    // Split words decode as email.header.decode_header joins them.
    const Facts words = runPeer({"words"}, "=?utf-8?B?5p0=?= =?utf-8?B?seS6rA==?=\n=?big5?Q?=A4?= =?BIG5?Q?=A4?=\n");
    const char* splits[] = {"Subject: =?utf-8?B?5p0=?= =?utf-8?B?seS6rA==?=\r\n\r\n",
                            "Subject: =?big5?Q?=A4?= =?BIG5?Q?=A4?=\r\n\r\n"};
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(MimeImportMessageExA(h, MIME_IMPORT_MEMORY, 0, splits[i], 0), 1);
        EXPECT_EQ(header(h, "Subject"), words.at(std::to_string(i)));
    }
    // Three Received lines stay three entries, in order.
    ASSERT_EQ(MimeImportMessageExA(h, MIME_IMPORT_MEMORY, 0, "Received: 1\r\nReceived: 2\r\nReceived: 3\r\n\r\n", 0), 1);
    std::string received;
    for (const auto& e : mime::findMessage(h)->parts[0]->headers)
        if (e->name == "Received")
            received += e->value;
    EXPECT_EQ(received, "123");
    // Other headers that may stand several times keep every entry; export writes them all.
    ASSERT_EQ(MimeImportMessageExA(h, MIME_IMPORT_MEMORY, 0,
                                   "DKIM-Signature: a=1\r\nDKIM-Signature: a=2\r\nComments: c\r\n\r\nb\r\n", 0),
              1);
    const std::string exported = exportText(h, MIME_OPTION_ALLHEADERS);
    EXPECT_NE(exported.find("DKIM-Signature: a=1\r\nDKIM-Signature: a=2\r\n"), std::string::npos) << exported;
    // The W forms take UTF-16.
    ASSERT_EQ(MimeResetMessage(h), 1);
    const std::u16string wide = u"Subject: Gr\u00fc\u00dfe\r\n\r\nbody\r\n";
    EXPECT_EQ(MimeParseBufferW(h, wide.c_str(), int(wide.size())), 1);
    EXPECT_EQ(header(h, "Subject"), "Gr\xc3\xbc\xc3\x9f" "e");
    EXPECT_EQ(MimeParseHeaderW(h, u"X-Wide: w"), 1);
    EXPECT_EQ(header(h, "X-Wide"), "w");
    EXPECT_EQ(MimeParseHeaderA(h, "X-New: v"), 1);
    EXPECT_EQ(MimeParseHeaderA(h, "  more"), 1);
    EXPECT_EQ(header(h, "X-New"), "v more");
    MimeDeleteMessage(h);
}

TEST_F(MimeParse, BodyRules)
{
    const int h = MimeCreateMessage();
    // The epilogue joins part 0's body after the preamble.
    const std::string pe = "Content-Type: multipart/mixed; boundary=b\r\n\r\npre\r\n--b\r\n\r\none\r\n--b--\r\nepi\r\n";
    ASSERT_EQ(MimeImportMessageExA(h, MIME_IMPORT_MEMORY, 0, pe.c_str(), 0), 1);
    EXPECT_EQ(MimeGetMessagePartCount(h), 2);
    EXPECT_EQ(bodyOf(h, 0), "pre\r\nepi\r\n");
    EXPECT_EQ(bodyOf(h, 1), "one");
    // A delimiter with trailing blanks delimits; one more character makes a body line.
    struct Case {
        const char* line;
        int parts;
    };
    for (const Case& c : {Case{"--b  \t", 3}, Case{"--b--  ", 2}, Case{"--bx", 2}, Case{"--b-", 2}}) {
        const std::string text = "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n\r\none\r\n" + std::string(c.line) +
                                 "\r\n\r\ntwo\r\n--b--\r\n";
        ASSERT_EQ(MimeImportMessageExA(h, MIME_IMPORT_MEMORY, 0, text.c_str(), 0), 1);
        EXPECT_EQ(MimeGetMessagePartCount(h), c.parts) << c.line;
    }
    // Base64 text is kept decoded and exported encoded again.
    const char* b64 = "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: base64\r\n\r\n"
                      "aGVsbG8g\r\nd29ybGQ=\r\n";
    ASSERT_EQ(MimeImportMessageExA(h, MIME_IMPORT_MEMORY, 0, b64, 0), 1);
    EXPECT_EQ(bodyOf(h, 0), "hello world");
    const std::string exported = exportText(h);
    EXPECT_NE(exported.find("aGVsbG8gd29ybGQ="), std::string::npos) << exported;
    // Past the last boundary level a multipart stays a leaf and the outer levels still work.
    std::string deep = "Content-Type: multipart/mixed; boundary=L0\r\n\r\n";
    for (int i = 1; i <= 40; ++i)
        deep += "--L" + std::to_string(i - 1) + "\r\nContent-Type: multipart/mixed; boundary=L" + std::to_string(i) + "\r\n\r\n";
    deep += "--L0\r\nContent-Type: text/plain\r\n\r\nafter\r\n--L0--\r\n";
    ASSERT_EQ(MimeImportMessageExA(h, MIME_IMPORT_MEMORY, 0, deep.c_str(), 0), 1);
    const int parts = MimeGetMessagePartCount(h);
    EXPECT_EQ(bodyOf(h, parts - 1), "after");
    EXPECT_EQ(*mime::findMessage(h)->boundaries[0], "L0");
    // LF and CR LF texts give the same message.
    ASSERT_EQ(MimeImportMessageExA(h, MIME_IMPORT_MEMORY, 0, "Subject: s\n\nline\n", 0), 1);
    const std::string lf = exportText(h);
    ASSERT_EQ(MimeImportMessageExA(h, MIME_IMPORT_MEMORY, 0, "Subject: s\r\n\r\nline\r\n", 0), 1);
    EXPECT_EQ(exportText(h), lf);
    MimeDeleteMessage(h);
}

bool emptyReader(std::string& text)
{
    text.clear();
    return true;
}

TEST_F(MimeParse, ImportErrors)
{
    testsupport::TempDir dir;
    const int h = MimeCreateMessage();
    struct Case {
        uint32_t mode;
        const void* what;
        uint32_t error;
    };
    const std::string folder = dir.path().string(), missing = (dir / "none.eml").string();
    for (const Case& c : {Case{MIME_IMPORT_FILE, folder.c_str(), TV_ERROR_INVALID_FILE_TYPE},
                          Case{MIME_IMPORT_FILE, missing.c_str(), TV_ERROR_FILE_NOT_FOUND},
                          Case{MIME_IMPORT_FILE, "", TV_ERROR_INVALID_FILE_NAME},
                          Case{MIME_IMPORT_DEFAULT, nullptr, TV_ERROR_CLIPBOARD_UNAVAILABLE},
                          Case{MIME_IMPORT_MEMORY, nullptr, TV_ERROR_INVALID_PARAMETER},
                          Case{MIME_IMPORT_HGLOBAL, nullptr, TV_ERROR_INVALID_PARAMETER},
                          Case{9, "x", TV_ERROR_INVALID_PARAMETER}}) {
        EXPECT_EQ(MimeImportMessageExA(h, c.mode, 0, c.what, 0), 0);
        EXPECT_EQ(MimeGetLastError(), c.error) << std::hex << c.mode;
    }
    mime::clipboard::setReader(emptyReader);
    EXPECT_EQ(MimeImportMessageExA(h, MIME_IMPORT_CLIPBOARD, 0, nullptr, 0), 0);
    EXPECT_EQ(MimeGetLastError(), TV_ERROR_CLIPBOARD_EMPTY);
    mime::clipboard::setReader(nullptr);
    EXPECT_EQ(MimeCreateMessageExA(MIME_IMPORT_FILE, 0, folder.c_str(), 0), INVALID_MESSAGE);
    EXPECT_EQ(MimeGetLastError(), TV_ERROR_INVALID_FILE_TYPE);
    const int created = MimeCreateMessageExW(MIME_IMPORT_MEMORY, 0, "Subject: w\r\n\r\nb", 0);
    ASSERT_NE(created, INVALID_MESSAGE);
    EXPECT_EQ(header(created, "Subject"), "w");
    EXPECT_EQ(bodyOf(created, 0), "b\r\n");  // "\r\n" ends the open last line
    MimeDeleteMessage(created);
    EXPECT_EQ(MimeParseBufferA(h, nullptr, 1), 0);
    EXPECT_EQ(MimeGetLastError(), TV_ERROR_INVALID_PARAMETER);
    EXPECT_EQ(MimeParseBufferW(h, u"x", -1), 0);
    MimeDeleteMessage(h);
}

}  // namespace

// Twenty thousand header lines, some names standing several times, read as Python reads them:
// every entry in its order, a lookup gives the first of its name, and deleting and setting
// afterwards keep the rules of the list (a deleted entry's place taken by the next new header).
TEST_F(MimeParse, ManyHeadersKeepTheirOrderDuplicatesAndLookups)
{
    std::string text;
    std::vector<std::pair<std::string, std::string>> written;
    for (int i = 0; i < 20000; ++i) {
        std::string name = "X-H" + std::to_string(i);
        if (i % 1000 == 7)
            name = "Received";
        else if (i % 1000 == 9)
            name = "Comments";
        else if (i % 5000 == 11)
            name = "x-h" + std::to_string(i - 11);  // a repeat of an earlier name in other case
        written.emplace_back(name, "v" + std::to_string(i));
        text += name + ": v" + std::to_string(i) + "\r\n";
    }
    text += "\r\nbody\r\n";
    const int h = MimeCreateMessage();
    ASSERT_EQ(MimeImportMessageExA(h, MIME_IMPORT_MEMORY, 0, text.data(), uint32_t(text.size())), 1);
    expectSameFacts(pythonFacts(text), ourFacts(h), "memory");
    auto enumerated = [&] {
        std::vector<std::pair<std::string, std::string>> list;
        char name[64], value[64];
        for (int more = MimeGetFirstMessageHeaderA(h, name, sizeof name, value, sizeof value); more == 1;
             more = MimeGetNextMessageHeaderA(h, name, sizeof name, value, sizeof value))
            list.emplace_back(name, value);
        return list;
    };
    std::vector<std::pair<std::string, std::string>> stored = enumerated();
    // The text headers a new message starts with come first.
    const size_t first = 3;
    ASSERT_EQ(stored.size(), first + written.size());
    EXPECT_EQ(stored[0].first, "MIME-Version");
    for (size_t i = 0; i < written.size(); ++i)
        EXPECT_EQ(stored[first + i].second, written[i].second) << i;
    EXPECT_STREQ(MimeGetMessageHeaderA(h, "received"), "v7");
    EXPECT_STREQ(MimeGetMessageHeaderA(h, "Comments"), "v9");
    EXPECT_STREQ(MimeGetMessageHeaderA(h, "X-H5000"), "v5000");
    EXPECT_STREQ(MimeGetMessageHeaderA(h, "X-H19999"), "v19999");
    // Deleting the first Received and X-H3 frees their places; the next new headers take them in
    // list order, and a lookup then gives the second Received.
    EXPECT_EQ(MimeDeleteMessageHeaderA(h, "Received"), 1);
    EXPECT_EQ(MimeDeleteMessageHeaderA(h, "x-h3"), 1);
    EXPECT_STREQ(MimeGetMessageHeaderA(h, "Received"), "v1007");
    EXPECT_EQ(MimeGetMessageHeaderA(h, "X-H3"), nullptr);
    EXPECT_EQ(MimeSetMessageHeaderA(h, "X-New", "n1"), 1);
    EXPECT_EQ(MimeSetMessageHeaderA(h, "X-Newer", "n2"), 1);
    EXPECT_EQ(MimeSetMessageHeaderA(h, "X-Last", "n3"), 1);
    EXPECT_EQ(MimeSetMessageHeaderA(h, "x-h5000", "replaced"), 1);
    stored = enumerated();
    ASSERT_EQ(stored.size(), first + written.size() + 1);
    EXPECT_EQ(stored[first + 3], std::make_pair(std::string("X-New"), std::string("n1")));
    EXPECT_EQ(stored[first + 7], std::make_pair(std::string("X-Newer"), std::string("n2")));
    EXPECT_EQ(stored.back(), std::make_pair(std::string("X-Last"), std::string("n3")));
    EXPECT_EQ(stored[first + 5000], std::make_pair(std::string("X-H5000"), std::string("replaced")));
    EXPECT_STREQ(MimeGetMessageHeaderA(h, "x-h5000"), "replaced");
    MimeDeleteMessage(h);
}

// A CR alone ends a line, as CR LF and LF do and as Python's email reads it, also when the block
// ends between a CR and its LF: a text with CR line ends keeps its headers and its lines, where
// dropping every CR would run them into one header line.
TEST_F(MimeParse, LoneCrEndsALine_DeviatesFromDroppingCr)
{
    struct Case {
        const char* what;
        std::string text;
        std::string body;  // part 0's body as stored
    } cases[] = {
        {"CR line ends", "Subject: s\rFrom: a@example.com\rX-Fold: one\r two\r\rline 1\rline 2\r",
         "line 1\r\nline 2\r\n"},
        {"mixed line ends", "Subject: m\r\nX-A: 1\rX-B: 2\n\r\nbody\r\rend", "body\r\n\r\nend\r\n"},
        {"last header after a CR", "Subject: s\rFrom: a@example.com\r", ""},
    };
    const int h = MimeCreateMessage();
    std::mt19937 rng(5);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Facts python = pythonFacts(c.text);
        ASSERT_EQ(MimeImportMessageExA(h, MIME_IMPORT_MEMORY, 0, c.text.data(), uint32_t(c.text.size())), 1);
        const Facts ours = ourFacts(h);
        for (const auto& [key, value] : python)
            if (key.rfind("raw.", 0) == 0) {
                EXPECT_EQ(ours.count(key) ? ours.at(key) : "<none>", collapsed(value)) << key;
            }
        EXPECT_EQ(bodyOf(h, 0), c.body);
        for (int sizes = 0; sizes < 2; ++sizes) {
            ASSERT_TRUE(parseInBlocks(h, c.text, [&] { return sizes ? size_t(1 + rng() % 5) : size_t(1); }));
            EXPECT_EQ(ourFacts(h), ours);
            EXPECT_EQ(bodyOf(h, 0), c.body);
        }
    }
    MimeDeleteMessage(h);
}

namespace {

// The tree and every leaf of a text as ours, Python's email and GMime read it; the leaves as
// text with LF line ends.
struct Reading {
    std::string tree;
    std::vector<std::string> leaves;
};

Reading ourReading(const std::string& text)
{
    const int h = MimeCreateMessage();
    EXPECT_EQ(MimeImportMessageExA(h, MIME_IMPORT_MEMORY, 0, text.data(), uint32_t(text.size())), 1);
    const Facts f = ourFacts(h);
    MimeDeleteMessage(h);
    Reading r{f.at("tree"), {}};
    for (int i = 0; i < std::stoi(f.at("leaves")); ++i)
        r.leaves.push_back(f.at("leaf." + std::to_string(i) + ".text"));
    return r;
}

Reading pythonReading(const std::string& text)
{
    const Facts f = pythonFacts(text);
    Reading r{f.at("tree"), {}};
    for (int i = 0; i < std::stoi(f.at("leaves")); ++i)
        r.leaves.push_back(f.at("leaf." + std::to_string(i) + ".text"));
    return r;
}

Reading gmimeReading(const std::string& text)
{
    const Facts f = gmimeFacts(text);
    Reading r{f.at("tree"), {}};
    for (int i = 0; i < std::stoi(f.at("leaves")); ++i) {
        std::string bytes = f.at("leaf." + std::to_string(i) + ".bytes");
        bytes.erase(std::remove(bytes.begin(), bytes.end(), '\r'), bytes.end());
        r.leaves.push_back(bytes);
    }
    return r;
}

void expectReading(const Reading& r, const std::string& tree, const std::vector<std::string>& leaves,
                   const char* who)
{
    EXPECT_EQ(r.tree, tree) << who;
    EXPECT_EQ(r.leaves, leaves) << who;
}

// Ours, Python's email and GMime all read the text as this tree with these leaves.
void expectEveryReader(const std::string& text, const std::string& tree, const std::vector<std::string>& leaves)
{
    expectReading(ourReading(text), tree, leaves, "ours");
    expectReading(pythonReading(text), tree, leaves, "Python");
    expectReading(gmimeReading(text), tree, leaves, "GMime");
}

// A header line complete at the end of a block is read at once: a caller who feeds the headers
// reads them back without feeding more. A fold that begins the next block still continues the
// line, into the same entry, so that every split of a text reads as the whole text does.
TEST_F(MimeParse, HeaderLineIsReadWhenItsBlockEnds_FoldsAcrossBlocksStillJoin)
{
    const int h = MimeCreateMessage();
    ASSERT_EQ(MimeParseBufferA(h, "From: a@example.com\r\nSubject: b\r\n", 34), 1);
    EXPECT_EQ(header(h, "From"), "a@example.com");
    EXPECT_EQ(header(h, "Subject"), "b");
    ASSERT_EQ(MimeParseBufferA(h, " c\r\n", 4), 1);
    EXPECT_EQ(header(h, "Subject"), "b c");
    ASSERT_EQ(MimeParseBufferA(h, "\tc2\r\nX-Next: n\r\n", 17), 1);
    EXPECT_EQ(header(h, "Subject"), "b c c2");
    EXPECT_EQ(header(h, "X-Next"), "n");
    ASSERT_EQ(MimeParseBufferA(h, "\r\nbody\r\n", 8), 1);
    ASSERT_TRUE(mime::finishParser(mime::findMessage(h)));
    const Facts fed = ourFacts(h);
    EXPECT_EQ(fed.at("raw.subject.0"), "b c c2");
    EXPECT_EQ(fed.count("raw.subject.1"), 0u);

    // Every split in two of a text with folds, repeated headers and a folded boundary reads the same.
    const std::string text = "Received: from a\r\n by b\r\nReceived: from c\r\nSubject: one\r\n two\r\n"
                             "X-Quoted: \"x\r\n   y\"\r\nContent-Type: multipart/mixed;\r\n boundary=\"B\"\r\n\r\n"
                             "--B\r\nContent-Type: text/plain;\r\n\tcharset=utf-8\r\n\r\nleaf\r\n--B--\r\n";
    ASSERT_EQ(MimeImportMessageExA(h, MIME_IMPORT_MEMORY, 0, text.data(), uint32_t(text.size())), 1);
    const Facts whole = ourFacts(h);
    EXPECT_EQ(whole.at("raw.received.0"), "from a by b");
    EXPECT_EQ(whole.at("raw.received.1"), "from c");
    EXPECT_EQ(whole.at("tree"), "multipart/mixed(text/plain)");
    for (size_t cut = 1; cut < text.size(); ++cut) {
        SCOPED_TRACE(cut);
        ASSERT_TRUE(parseInBlocks(h, text, [&, first = true]() mutable {
            const size_t n = first ? cut : text.size();
            first = false;
            return n;
        }));
        EXPECT_EQ(ourFacts(h), whole);
    }
    MimeDeleteMessage(h);
}

// "Name : value" (a blank before the colon, the obsolete form mail still carries) is a header, as
// GMime reads it. Taken as a continuation it would run into the header before it ("From"), and
// as the first line of a message it would fail the import. Python ends the headers there.
TEST_F(MimeParse, BlankBeforeTheColonStillMakesAHeader_DeviatesFromContinuation)
{
    const std::string text = "From: a@b.example\r\nSubject : spaced\r\n\r\nx\r\n";
    const int h = MimeCreateMessage();
    ASSERT_EQ(MimeImportMessageExA(h, MIME_IMPORT_MEMORY, 0, text.data(), uint32_t(text.size())), 1);
    EXPECT_EQ(header(h, "Subject"), "spaced");
    EXPECT_EQ(header(h, "From"), "a@b.example");
    const Facts gmime = gmimeFacts(text);
    EXPECT_EQ(gmime.at("subject"), "spaced");
    EXPECT_EQ(gmime.at("raw.from.0"), "a@b.example");
    ASSERT_EQ(MimeImportMessageExA(h, MIME_IMPORT_MEMORY, 0, "Subject : first\r\n\r\n", 0), 1);
    EXPECT_EQ(header(h, "Subject"), "first");
    MimeDeleteMessage(h);
}

// A header that may stand several times (anything but the single headers and the Content-
// headers) keeps every entry, and the first is read back, as Python and GMime read it;
// replacing the first by the second would drop a trace or signature line of the message.
TEST_F(MimeParse, RepeatedHeadersKeepEveryEntry_DeviatesFromReplacingTheFirst)
{
    const std::string text = "X-Foo: 1\r\nX-Foo: 2\r\nSubject: s\r\nComments: c1\r\nComments: c2\r\n\r\nx\r\n";
    const Facts python = pythonFacts(text);
    const Facts gmime = gmimeFacts(text);
    const int h = MimeCreateMessage();
    ASSERT_EQ(MimeImportMessageExA(h, MIME_IMPORT_MEMORY, 0, text.data(), uint32_t(text.size())), 1);
    const Facts ours = ourFacts(h);
    for (const char* key : {"raw.x-foo.0", "raw.x-foo.1", "raw.comments.0", "raw.comments.1"}) {
        EXPECT_EQ(ours.at(key), python.at(key)) << key;
        EXPECT_EQ(ours.at(key), gmime.at(key)) << key;
    }
    EXPECT_EQ(header(h, "X-Foo"), "1");
    const std::string exported = exportText(h);
    EXPECT_NE(exported.find("X-Foo: 1\r\nX-Foo: 2\r\n"), std::string::npos) << exported;
    MimeDeleteMessage(h);
}

// A delimiter of an enclosing level closes the levels inside it, whose closing delimiter is
// missing, as both peers read it; matching only the innermost boundary would make the rest of
// the message body text of the inner part.
TEST_F(MimeParse, EnclosingDelimiterClosesInnerLevels_DeviatesFromTheCurrentBoundaryOnly)
{
    const std::string text = "Content-Type: multipart/mixed; boundary=OUT\r\n\r\n--OUT\r\n"
                             "Content-Type: multipart/alternative; boundary=IN\r\n\r\n--IN\r\n"
                             "Content-Type: text/plain\r\n\r\none\r\n--OUT\r\nContent-Type: text/plain\r\n\r\ntwo\r\n"
                             "--OUT--\r\n";
    const std::string tree = "multipart/mixed(multipart/alternative(text/plain),text/plain)";
    expectEveryReader(text, tree, {"one", "two"});
}

// A delimiter among a part's header lines ends that part (its headers lack their empty line),
// as both peers read it; sent to the header-line parser it would join the last header or fail
// the import.
TEST_F(MimeParse, DelimiterAmongHeaderLinesEndsThePart_DeviatesFromAHeaderLine)
{
    const std::string text = "Content-Type: multipart/mixed; boundary=B\r\n\r\n--B\r\nContent-Type: text/plain\r\n"
                             "--B\r\nContent-Type: text/html\r\n\r\n<p>two</p>\r\n--B--\r\n";
    const std::string tree = "multipart/mixed(text/plain,text/html)";
    expectEveryReader(text, tree, {"", "<p>two</p>"});
}

// After the outermost closing delimiter everything is epilogue (RFC 2046), an opening delimiter
// too, as both peers read it: it opens no further part.
TEST_F(MimeParse, DelimiterAfterTheOutermostCloseIsEpilogue_DeviatesFromOpeningAPart)
{
    const std::string text = "Content-Type: multipart/mixed; boundary=B\r\n\r\n--B\r\nContent-Type: text/plain\r\n\r\n"
                             "one\r\n--B--\r\nepi\r\n--B\r\nContent-Type: text/plain\r\n\r\nthree\r\n--B--\r\n";
    expectEveryReader(text, "multipart/mixed(text/plain)", {"one"});
    const int h = MimeCreateMessage();
    ASSERT_EQ(MimeImportMessageExA(h, MIME_IMPORT_MEMORY, 0, text.data(), uint32_t(text.size())), 1);
    EXPECT_EQ(MimeGetMessagePartCount(h), 2);
    EXPECT_EQ(bodyOf(h, 0), "epi\r\n--B\r\nContent-Type: text/plain\r\n\r\nthree\r\n--B--\r\n");
    MimeDeleteMessage(h);
}

// The line end that ends the text is no data of a quoted-printable line left open ("ab=41" reads
// "abA", as both peers read it, in a text part and in an attachment), nor of a part cut off
// before its closing delimiter, where it would have belonged to the delimiter (Python reads
// "one"; GMime keeps the line end). Finishing the line as the text stands would add bytes to
// the attachment.
TEST_F(MimeParse, LastLineEndOfAnOpenQuotedLineOrACutPartIsNoData_DeviatesFromKeepingIt)
{
    const std::string qp = "Content-Type: text/plain\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\nab=41";
    expectEveryReader(qp, "text/plain", {"abA"});

    const std::string attachment = "Content-Type: multipart/mixed; boundary=B\r\n\r\n--B\r\n"
                                   "Content-Type: application/octet-stream\r\nContent-Transfer-Encoding: quoted-printable"
                                   "\r\n\r\nab=41";
    EXPECT_EQ(gmimeFacts(attachment).at("leaf.0.bytes"), "abA");
    EXPECT_EQ(pythonFacts(attachment).at("leaf.0.sha256"), sha256Of("abA"));
    const int h = MimeCreateMessage();
    ASSERT_EQ(MimeImportMessageExA(h, MIME_IMPORT_MEMORY, 0, attachment.data(), uint32_t(attachment.size())), 1);
    testsupport::TempDir dir;
    const std::string out = (dir / "a.bin").string();
    EXPECT_EQ(MimeExtractFileExA(h, 1, nullptr, out.c_str(), 0), 1);
    EXPECT_EQ(testsupport::readFile(out), "abA");
    MimeDeleteMessage(h);

    const std::string cut = "Content-Type: multipart/mixed; boundary=B\r\n\r\n--B\r\nContent-Type: text/plain\r\n\r\n"
                            "one\r\n";
    expectReading(ourReading(cut), "multipart/mixed(text/plain)", {"one"}, "ours");
    expectReading(pythonReading(cut), "multipart/mixed(text/plain)", {"one"}, "Python");
}

// A call between two blocks that frees headers or parts leaves the parser holding none of them:
// the header read when the first block ended may be gone when a fold begins the next block,
// which then completes the line as a header of its own, or reads nothing into a freed entry
// (under AddressSanitizer a use after free ends the suite here).
TEST_F(MimeParse, CallsBetweenBlocksThatFreeHeadersOrPartsLeaveTheParserNothingFreed)
{
    const std::string single = "Subject: a\r\n";
    const std::string multi = "Content-Type: multipart/mixed; boundary=B\r\n\r\n--B\r\nSubject: a\r\n";
    const std::string rest = " b\r\n\r\nbody\r\n";
    struct Case {
        const char* what;
        const std::string& first;
        std::function<void(int)> call;
        const char* subject;  // of the part read (null: not looked at)
        int part;
    } cases[] = {
        {"clear headers", single, [](int h) { EXPECT_EQ(MimeClearMessageHeaders(h), 1); }, "a b", 0},
        {"delete the header", single, [](int h) { EXPECT_EQ(MimeDeleteMessageHeaderA(h, "Subject"), 1); }, "a b", 0},
        {"set it empty", single, [](int h) { EXPECT_EQ(MimeSetMessageHeaderA(h, "Subject", ""), 1); }, "a b", 0},
        {"delete part 0", single, [](int h) { EXPECT_EQ(MimeDeleteMessagePart(h, 0), 1); }, nullptr, 0},
        {"reset", single, [](int h) { EXPECT_EQ(MimeResetMessage(h), 1); }, nullptr, 0},
        {"clear the part's headers", multi, [](int h) { EXPECT_EQ(MimeClearMessageHeaders(h), 1); }, "a b", 1},
        {"delete the part", multi, [](int h) { EXPECT_EQ(MimeDeleteMessagePart(h, 1), 1); }, nullptr, 0},
        {"delete it, add one", multi,
         [](int h) {
             EXPECT_EQ(MimeDeleteMessagePart(h, 1), 1);
             EXPECT_EQ(MimeCreateMessagePart(h), 1);
         },
         nullptr, 0},
        {"clear part 0 while part 1 reads", multi,
         [](int h) {
             MimeSetMessagePart(h, 0);
             EXPECT_EQ(MimeClearMessageHeaders(h), 1);
             MimeSetMessagePart(h, 1);
         },
         "a b", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int h = MimeCreateMessage();
        ASSERT_EQ(MimeParseBufferA(h, c.first.data(), int(c.first.size())), 1);
        c.call(h);
        MimeParseBufferA(h, rest.data(), int(rest.size()));
        MimeParseBufferA(h, " c\r\nX: y\r\n", 12);
        mime::finishParser(mime::findMessage(h));
        if (c.subject) {
            MimeSetMessagePart(h, c.part);
            EXPECT_EQ(header(h, "Subject"), c.subject);
        }
        TV_HGLOBAL block = nullptr;
        uint32_t size = 0;
        if (MimeExportMessageExA(h, MIME_EXPORT_HGLOBAL, 0, &block, &size) == 1)
            TvGlobalFree(block);
        MimeDeleteMessage(h);
    }

    // A continuation line goes on with a header of the current part only, never with the one
    // set last in another part.
    const int h = MimeCreateMessage();
    ASSERT_EQ(MimeSetMessageHeaderA(h, "Subject", "zero"), 1);
    ASSERT_EQ(MimeCreateMessagePart(h), 1);
    ASSERT_EQ(MimeSetMessageHeaderA(h, "Subject", "one"), 1);
    ASSERT_GE(MimeSetMessagePart(h, 0), 0);
    EXPECT_EQ(MimeParseHeaderA(h, " more"), 0);
    EXPECT_EQ(MimeGetLastError(), TV_ERROR_INVALID_MESSAGE_HEADER);
    EXPECT_EQ(header(h, "Subject"), "zero");
    MimeSetMessagePart(h, 1);
    EXPECT_EQ(header(h, "Subject"), "one");
    MimeDeleteMessage(h);
}

// A single-part message of any type in quoted-printable gains no bytes from the line end that
// closes its open last line, as a text part and a part of a multipart already do: "ab=41"
// extracts as "abA", as both peers read it; read whole or in blocks.
TEST_F(MimeParse, OpenQuotedLineOfASinglePartOfAnyTypeGainsNoLineEnd)
{
    const struct {
        const char* body;
        const char* bytes;
    } bodies[] = {{"ab=41", "abA"}, {"ab=\r\ncd=41", "abcdA"}, {"x=3D", "x="}};
    testsupport::TempDir dir;
    const std::string out = (dir / "out.bin").string();
    for (const char* type : {"application/octet-stream", "image/png"}) {
        for (const auto& b : bodies) {
            SCOPED_TRACE(std::string(type) + " " + b.body);
            const std::string text = std::string("Content-Type: ") + type +
                                     "\r\nContent-Transfer-Encoding: quoted-printable\r\n"
                                     "Content-Disposition: attachment; filename=\"f.bin\"\r\n\r\n" +
                                     b.body;
            EXPECT_EQ(pythonFacts(text).at("leaf.0.sha256"), sha256Of(b.bytes));
            EXPECT_EQ(gmimeFacts(text).at("leaf.0.bytes"), b.bytes);
            const int h = MimeCreateMessage();
            for (int way = 0; way < 2; ++way) {
                if (way == 0)
                    ASSERT_EQ(MimeImportMessageExA(h, MIME_IMPORT_MEMORY, 0, text.data(), uint32_t(text.size())), 1);
                else
                    ASSERT_TRUE(parseInBlocks(h, text, [] { return size_t(3); }));
                ASSERT_EQ(MimeExtractFileExA(h, 0, nullptr, out.c_str(), 0), 1);
                EXPECT_EQ(testsupport::readFile(out), b.bytes) << way;
            }
            MimeDeleteMessage(h);
        }
    }
}

}  // namespace
