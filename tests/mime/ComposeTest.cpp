// Composition: the alert's exact call sequence, text with HTML, nested multipart shapes, and
// the argument rules; every message is read back by Python's email package.
#include "MimePeer.h"
#include "TovrinErrors.h"

using namespace mimetest;

namespace {

// The empty subclass only gives these tests a suite name of their own; fixture behaviour comes
// from MimeTest.
class MimeCompose : public MimeTest {};

// Draws a 160 by 120 picture with Pillow in a child Python process and returns the bytes of the
// saved file, so a test can later compare them with the decoded attachment. The path travels as
// sys.argv[1] and so needs no quoting inside the script. Pillow picks the format from the
// extension, so the path must end in one it knows, such as .png.
std::string makePicture(const std::filesystem::path& path)
{
    const auto r = testsupport::run({testsupport::python(), "-c",
                                     "import sys\nfrom PIL import Image, ImageDraw\n"
                                     "im = Image.new('RGB', (160, 120), (30, 60, 90))\n"
                                     "d = ImageDraw.Draw(im)\n"
                                     "for i in range(0, 160, 7): d.line((i, 0, 159 - i, 119), fill=(i, 255 - i, 80))\n"
                                     "im.save(sys.argv[1])\n",
                                     path.string()});
    // ASSERT_ macros return void and cannot be used in a function that returns a string, so a
    // failed script is recorded here and the read still runs.
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return testsupport::readFile(path);
}

// Encodes UTF-16 as UTF-8 by hand, so the expected subject does not depend on the library under
// test. For example 門, U+9580, takes the three-byte branch and gives E9 96 80.
std::string utf8(const std::u16string& s)
{
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        uint32_t c = s[i];
        // A high surrogate is joined with the unit after it, and ++i consumes that unit so the
        // loop does not encode it again. D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. The
        // bound check keeps the lookahead inside the string.
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < s.size())
            c = 0x10000 + ((c - 0xD800) << 10) + (s[++i] - 0xDC00);
        // The limits are the largest values that fit 7, 11 and 16 bits; whatever is left needs
        // four bytes.
        if (c < 0x80)
            out += char(c);
        else if (c < 0x800)
            out += char(0xC0 | (c >> 6)), out += char(0x80 | (c & 0x3F));
        else if (c < 0x10000)
            out += char(0xE0 | (c >> 12)), out += char(0x80 | ((c >> 6) & 0x3F)), out += char(0x80 | (c & 0x3F));
        else
            out += char(0xF0 | (c >> 18)), out += char(0x80 | ((c >> 12) & 0x3F)),
                out += char(0x80 | ((c >> 6) & 0x3F)), out += char(0x80 | (c & 0x3F));
    }
    return out;
}

// The e-mail alert: compose in UTF-8 and 8bit, attach a picture as base64, export to a memory
// block, take the bare sender and the recipient list (size first, then a buffer).
TEST_F(MimeCompose, AlertCallSequence)
{
    testsupport::TempDir dir;
    const std::string picture = makePicture(dir / "snapshot.png");
    const std::u16string sender = u"Alarm Desk <desk@example.com>";
    // The semicolon sits inside a quoted display name, so it must not be taken for a separator
    // between recipients.
    const std::u16string to = u"ops@example.com, \"Lee; Night Guard\" <night@example.com>";
    const std::u16string cc = u"chief@example.com";
    const std::u16string subject = u"門禁警報 Archives access control system alarm";
    const std::u16string text = u"2026-12-12 10:00:00,Main Door,0001,陳大文,Forced open\nsecond line\n";

    const int h = MimeComposeMessageW(sender.c_str(), to.c_str(), cc.c_str(), subject.c_str(), text.c_str(), nullptr,
                                      MIME_CHARSET_UTF8, MIME_ENCODING_8BIT);
    ASSERT_NE(h, INVALID_MESSAGE) << std::hex << MimeGetLastError();
    const std::u16string file = u"" + std::u16string((dir / "snapshot.png").u16string());
    ASSERT_EQ(MimeAttachFileW(h, file.c_str(), MIME_ATTACH_BASE64), 1) << std::hex << MimeGetLastError();

    TV_HGLOBAL block = nullptr;
    uint32_t size = 0;
    ASSERT_EQ(MimeExportMessageExW(h, MIME_EXPORT_HGLOBAL, 0, &block, &size), 1) << std::hex << MimeGetLastError();
    ASSERT_NE(block, nullptr);
    // The block holds one byte more than the reported size, for the terminating null that is
    // checked below.
    ASSERT_EQ(TvGlobalSize(block), size_t(size) + 1);
    const char* data = static_cast<const char*>(TvGlobalLock(block));
    // The bytes are copied while the block is locked, because data must not be used after the
    // unlock and free. The explicit size keeps the terminator out of the string.
    const std::string message(data, size);
    EXPECT_EQ(data[size], '\0');
    TvGlobalUnlock(block);
    TvGlobalFree(block);

    char16_t bare[256] = {};
    MimeParseAddressW(sender.c_str(), nullptr, bare, 256);
    EXPECT_EQ(std::u16string(bare), u"desk@example.com");
    // With no buffer the call returns the length to allocate, which the second call then receives
    // as its limit.
    const int n = MimeGetAllRecipientsW(h, nullptr, nullptr, 0);
    ASSERT_GT(n, 0);
    std::u16string list(size_t(n), u'\0');
    EXPECT_GT(MimeGetAllRecipientsW(h, nullptr, list.data(), n), 0);
    // Going through c_str() cuts the string at the first null, since the buffer may be longer than
    // the list. Display names are gone, and the To addresses come before the Cc address.
    EXPECT_EQ(std::u16string(list.c_str()), u"ops@example.com,night@example.com,chief@example.com");
    EXPECT_EQ(MimeDeleteMessage(h), 1);

    // Part 0's headers in the export order, then the two parts behind one boundary.
    const std::string head = message.substr(0, message.find("\r\n\r\n"));
    size_t last = 0;
    for (const char* name : {"From:", "To:", "Date:", "Subject:", "Cc:", "MIME-Version:", "Content-Type: multipart/mixed",
                             "Content-Transfer-Encoding: 7bit"}) {
        // The leading line break makes a name match only at the start of a header line, not inside
        // another header's value.
        const size_t at = head.find(std::string("\r\n") + name);
        // The first header has no line break before it, so the search above cannot find it. rfind
        // with position 0 tests only the prefix and yields position 0 for that case.
        const size_t pos = head.rfind(name, 0) == 0 ? 0 : at;
        ASSERT_NE(pos, std::string::npos) << name << "\n" << head;
        EXPECT_GE(pos, last) << name;
        last = pos;
    }
    // This looks at the raw header because the parsed facts show the subject already decoded and
    // would hide which encoding was used.
    EXPECT_NE(head.find("Subject: =?utf-8?B?"), std::string::npos) << head;

    const Facts f = messageFacts(message);
    EXPECT_EQ(f.at("defects"), "");
    EXPECT_EQ(f.at("header.Subject"), utf8(subject));
    EXPECT_EQ(f.at("header.From"), "Alarm Desk <desk@example.com>");
    EXPECT_EQ(f.at("header.To"), "ops@example.com, \"Lee; Night Guard\" <night@example.com>");
    EXPECT_EQ(f.at("header.Cc"), "chief@example.com");
    EXPECT_EQ(f.at("header.MIME-Version"), "1.0");
    EXPECT_EQ(f.at("tree"), "multipart/mixed(text/plain,image/png)");
    // The text was given with bare line feeds; in the message each one has become CRLF.
    EXPECT_EQ(f.at("body.plain"), "2026-12-12 10:00:00,Main Door,0001,陳大文,Forced open\r\nsecond line\r\n");
    EXPECT_EQ(f.at("part.1.type"), "image/png");
    EXPECT_EQ(f.at("part.1.cte"), "base64");
    EXPECT_EQ(f.at("part.1.filename"), "snapshot.png");
    // Equal digests show that the picture came through base64 with every byte intact.
    EXPECT_EQ(f.at("part.1.sha256"), sha256Of(picture));
    testsupport::writeFile(testsupport::artifactsDir() / "alert-message.eml", message);
}

// The alert's other shapes: the default sender text has no address (the alert sends with an
// empty sender), an alarm with only copy recipients takes them all from Cc, and an attachment
// that does not exist stops the alert with a readable error text.
TEST_F(MimeCompose, AlertWithoutToOrSenderAddress)
{
    const int h = MimeComposeMessageW(u"my_email", u"", u"guard@example.com; chief@example.com", u"QR Code 0007",
                                      u"0007:Lee  (Night)", nullptr, MIME_CHARSET_UTF8, MIME_ENCODING_8BIT);
    ASSERT_NE(h, INVALID_MESSAGE) << std::hex << MimeGetLastError();

    char16_t bare[256];
    // The buffer starts out full of x, so the null found afterwards proves that the failed call
    // wrote an empty string and did not just leave the buffer alone.
    std::fill(std::begin(bare), std::end(bare), u'x');
    EXPECT_EQ(MimeParseAddressW(u"my_email", nullptr, bare, 256), -1);
    EXPECT_EQ(bare[0], u'\0');

    const int n = MimeGetAllRecipientsW(h, nullptr, nullptr, 0);
    ASSERT_EQ(n, 64);  // 36 bytes of list round up to the next multiple of 32
    std::u16string list(size_t(n), u'\0');
    // Two addresses of 17 characters and one comma make 35. The return value leaves out the
    // terminator, while the size query above counts it.
    EXPECT_EQ(MimeGetAllRecipientsW(h, nullptr, list.data(), n), 35);
    EXPECT_EQ(std::u16string(list.c_str()), u"guard@example.com,chief@example.com");

    EXPECT_EQ(MimeAttachFileW(h, u"/nonexistent/qr_0007.png", MIME_ATTACH_BASE64), 0);
    EXPECT_EQ(MimeGetLastError(), TV_ERROR_FILE_NOT_FOUND);
    char16_t reason[1024] = {};
    EXPECT_GT(MimeGetErrorStringW(MimeGetLastError(), reason, 1024), 0);
    EXPECT_EQ(MimeGetMessagePartCount(h), 1);  // the message is left as composed

    const std::string text = exportText(h);
    EXPECT_EQ(text.find("\r\nTo:"), std::string::npos) << text;
    // The header keeps the semicolon as the caller wrote it; only the recipient list is rebuilt
    // with commas.
    EXPECT_NE(text.find("\r\nCc: guard@example.com; chief@example.com\r\n"), std::string::npos) << text;
    const Facts f = messageFacts(text);
    EXPECT_EQ(f.at("defects"), "");
    EXPECT_EQ(f.at("body.plain"), "0007:Lee  (Night)");
    EXPECT_EQ(MimeDeleteMessage(h), 1);
}

// The HTML goes in the given character set with its charset parameter: in ISO-8859-1 with no
// parameter, as the bare steps have it, any other letter would be lost.
TEST_F(MimeCompose, TextAndHtmlAreAlternatives_HtmlInTheGivenSetWithItsCharset_NotLatin1)
{
    // The literal =20 would turn into a blank if a quoted-printable writer left the equals sign
    // unescaped.
    const std::string plain = "Plain text with = and =20 in it.\r\nLine two.\r\n";
    // At 120 characters the run exceeds the 76 allowed on a quoted-printable line, so the encoder
    // has to insert soft breaks that vanish again on decoding.
    const std::string long_ = std::string(120, 'w');
    // The first text has no final line break and must not gain one. The second has multi-byte
    // letters and a blank before CRLF, which must be encoded to survive. Its literal is split
    // before the e because e is a hex digit and would otherwise join the \x9F escape.
    for (const std::string& html : {std::string("<html><body><a href=\"x\">link</a> costs =20 &amp; 100%</body></html>"),
                                   "<p>Gr\xC3\xBC\xC3\x9F" "e, \xE9\x96\x80 trailing blank \r\n" + long_ + "</p>\r\n"}) {
        const int h = MimeComposeMessageA("a@example.com", "b@example.com", nullptr, "Both", plain.c_str(),
                                          html.c_str(), 0, 0);
        ASSERT_NE(h, INVALID_MESSAGE);
        // Part 0 is the multipart container, part 1 the text and part 2 the HTML.
        EXPECT_EQ(MimeGetMessagePartCount(h), 3);
        EXPECT_EQ(MimeGetMessagePart(h), 0);
        const std::string text = exportText(h);
        const Facts f = messageFacts(text);
        EXPECT_EQ(f.at("defects"), "");
        EXPECT_EQ(f.at("tree"), "multipart/alternative(text/plain,text/html)");
        EXPECT_EQ(f.at("body.html"), html);
        EXPECT_EQ(f.at("body.plain"), plain);
        // The facts number only the leaf parts from 0, so part.1 is the HTML that the library
        // addresses as part 2 below.
        EXPECT_EQ(f.at("part.1.cte"), "quoted-printable");
        char type[128] = {};
        ASSERT_GT(MimeGetMessageHeaderExA(h, 2, "Content-Type", type, sizeof type, 0), 0);
        EXPECT_STREQ(type, "text/html; charset=utf-8");
        // Parsers skip the text before the first boundary, so it can only be checked in the raw
        // export.
        EXPECT_NE(text.find("This is a multipart message in MIME format.\r\n"), std::string::npos);
        MimeDeleteMessage(h);
    }
    // HTML alone: one quoted-printable text/html part.
    const std::string html = "<b>only =3D html</b>";
    const int h = MimeComposeMessageA("a@example.com", "b@example.com", nullptr, "Html", nullptr, html.c_str(), 0, 0);
    ASSERT_NE(h, INVALID_MESSAGE);
    EXPECT_EQ(MimeGetMessagePartCount(h), 1);
    const Facts f = messageFacts(exportText(h));
    EXPECT_EQ(f.at("defects"), "");
    EXPECT_EQ(f.at("tree"), "text/html");
    EXPECT_EQ(f.at("body.html"), html);
    EXPECT_EQ(f.at("part.0.cte"), "quoted-printable");
    MimeDeleteMessage(h);
}

// Text and HTML plus attachments: the alternatives nest inside multipart/mixed, and every open
// level is closed, also when the nested alternatives come last.
TEST_F(MimeCompose, NestedShapes_EveryOpenLevelClosed_DeviatesFromClosingTheLastOnly)
{
    testsupport::TempDir dir;
    testsupport::writeFile(dir / "report.pdf", "%PDF-1.4\n\x01\x02\x03 binary\n%%EOF\n");
    testsupport::writeFile(dir / "notes.txt", "line one\nline two\n");
    for (int encoding : {MIME_ENCODING_8BIT, MIME_ENCODING_BASE64, MIME_ENCODING_QUOTED}) {
        const int h = MimeComposeMessageA("a@example.com", "b@example.com", nullptr, "Nested", "plain\n", "<p>html</p>",
                                          0, encoding);
        ASSERT_NE(h, INVALID_MESSAGE);
        // The boundary is copied into a string before attaching, which rebuilds the part structure
        // around it.
        const std::string outer = MimeGetMessageBoundaryA(h);
        ASSERT_EQ(MimeAttachFileA(h, (dir / "report.pdf").c_str(), 0), 1) << std::hex << MimeGetLastError();
        // The mixed container, the alternative container, text, HTML and the PDF make five,
        // numbered 0 to 4.
        EXPECT_EQ(MimeGetMessagePartCount(h), 5);
        // Part 0 is selected first so that the boundary read next is the outermost one.
        MimeSetMessagePart(h, 0);
        EXPECT_EQ(MimeGetMessageBoundaryA(h), outer);  // part 0 keeps its boundary
        Facts f = messageFacts(exportText(h));
        EXPECT_EQ(f.at("defects"), "") << encoding;
        EXPECT_EQ(f.at("tree"), "multipart/mixed(multipart/alternative(text/plain,text/html),application/pdf)");
        EXPECT_EQ(f.at("body.plain"), "plain\r\n");
        EXPECT_EQ(f.at("body.html"), "<p>html</p>");

        ASSERT_EQ(MimeAttachFileA(h, (dir / "notes.txt").c_str(), 0), 1);
        f = messageFacts(exportText(h));
        EXPECT_EQ(f.at("defects"), "");
        EXPECT_EQ(f.at("tree"),
                  "multipart/mixed(multipart/alternative(text/plain,text/html),application/pdf,text/plain)");
        // Unlike the composed text, an attached text file keeps its bare line feeds, so the digest
        // is taken over the file's own bytes.
        EXPECT_EQ(f.at("part.3.sha256"), sha256Of("line one\nline two\n"));

        // Without the attachments the alternatives are the last parts: both levels still close.
        ASSERT_EQ(MimeDeleteMessagePart(h, 5), 1);
        // The higher number went first, so the PDF is still part 4 here.
        ASSERT_EQ(MimeDeleteMessagePart(h, 4), 1);
        const std::string text = exportText(h);
        f = messageFacts(text);
        EXPECT_EQ(f.at("defects"), "") << text;
        EXPECT_EQ(f.at("tree"), "multipart/mixed(multipart/alternative(text/plain,text/html))");
        // Two hyphens after the boundary mark its closing line, which must appear for the outer
        // level too, after the inner one has closed.
        EXPECT_NE(text.find("--" + outer + "--\r\n"), std::string::npos);
        MimeDeleteMessage(h);
    }
}

// Runs pairs of character set and encoding through composing, then checks what zero values default
// to and how a Latin-1 message is written. The same 7-bit encoding is refused with UTF-8 but
// accepted with ISO-8859-1.
TEST_F(MimeCompose, ArgumentRulesAndDefaults)
{
    struct {
        int charset, encoding;
        uint32_t error;  // 0: accepted
    } cases[] = {
        {0, 0, 0},
        {MIME_CHARSET_UTF8, MIME_ENCODING_7BIT, TV_ERROR_INVALID_ENCODING_TYPE},
        {MIME_CHARSET_ISO8859_1, MIME_ENCODING_7BIT, 0},
        {MIME_CHARSET_UTF8, MIME_ENCODING_BINARY, TV_ERROR_INVALID_ENCODING_TYPE},
        {MIME_CHARSET_UTF8, MIME_ENCODING_UUCODE, TV_ERROR_INVALID_ENCODING_TYPE},
        {MIME_CHARSET_ISO8859_1, 9, TV_ERROR_INVALID_ENCODING_TYPE},
        {999, 0, TV_ERROR_INVALID_CHARACTER_SET},
        {MIME_CHARSET_ISO8859_1, MIME_ENCODING_QUOTED, 0},
        {MIME_CHARSET_BIG5, MIME_ENCODING_BASE64, 0},
    };
    for (const auto& c : cases) {
        // Clearing the code first ensures that the error read after a refusal was set by this call
        // and not by an earlier row.
        MimeSetLastError(0);
        const int h = MimeComposeMessageA(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, c.charset, c.encoding);
        if (c.error) {
            EXPECT_EQ(h, INVALID_MESSAGE) << c.charset << "/" << c.encoding;
            EXPECT_EQ(MimeGetLastError(), c.error);
            // A refused call returns no handle, so there is nothing to inspect or delete.
            continue;
        }
        ASSERT_NE(h, INVALID_MESSAGE) << c.charset << "/" << c.encoding;
        // All texts null: the text headers and the date only.
        const char* names[8] = {};
        // The array has room for eight names, so a header beyond the expected four would show up
        // in the count.
        ASSERT_EQ(MimeEnumMessageHeadersA(h, names, 8), 4);
        EXPECT_STREQ(names[0], "MIME-Version");
        EXPECT_STREQ(names[1], "Content-Type");
        EXPECT_STREQ(names[2], "Content-Transfer-Encoding");
        EXPECT_STREQ(names[3], "Date");
        MimeDeleteMessage(h);
    }
    // Empty strings stand in for null here, and the two zeros resolve to UTF-8 and 8bit, as the
    // headers below show.
    const int h = MimeComposeMessageA("", "", "", "", "", "", 0, 0);
    ASSERT_NE(h, INVALID_MESSAGE);
    EXPECT_STREQ(MimeGetMessageHeaderA(h, "Content-Type"), "text/plain; charset=utf-8");
    EXPECT_STREQ(MimeGetMessageHeaderA(h, "Content-Transfer-Encoding"), "8bit");
    EXPECT_EQ(MimeGetContentLength(h), 0);
    MimeDeleteMessage(h);

    // A Latin-1 message carries its subject and text in that character set.
    const int l = MimeComposeMessageA("a@example.com", "b@example.com", nullptr, "Caf\xC3\xA9", "cr\xC3\xA8me\n",
                                      nullptr, MIME_CHARSET_ISO8859_1, MIME_ENCODING_QUOTED);
    ASSERT_NE(l, INVALID_MESSAGE);
    const std::string text = exportText(l);
    // The label is checked in the raw text because the facts come back as UTF-8 whatever the
    // message used. The é enters as C3 A9, is the single byte E9 in ISO-8859-1, and reads back as
    // C3 A9.
    EXPECT_NE(text.find("Subject: =?iso-8859-1?"), std::string::npos) << text;
    const Facts f = messageFacts(text);
    EXPECT_EQ(f.at("defects"), "");
    EXPECT_EQ(f.at("header.Subject"), "Caf\xC3\xA9");
    EXPECT_EQ(f.at("body.plain"), "cr\xC3\xA8me\r\n");
    MimeDeleteMessage(l);
}

}  // namespace
