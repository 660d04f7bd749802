// Attachments: encodings by content class and option (read back by Python and extracted
// byte-exact), restructuring, inline images, names with RFC 2231 pieces, enumeration, search,
// and extraction that stays inside the chosen folder.
#include "MimePeer.h"
#include "TovrinErrors.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <functional>

using namespace mimetest;

namespace {

// Runs step in a child process with a generous bound (SIGALRM ends a child that hangs); the
// child's exit code, or -1 when it ended by a signal (a crash or the bound).
int inChild(const std::function<int()>& step)
{
    const pid_t child = fork();
    if (child == 0) {
        // The child never returns into the test runner, whatever the step does.
        alarm(120);
        int code = 98;
        try {
            code = step();
        } catch (...) {
            code = 99;
        }
        _exit(code);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child)
        return -2;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class MimeAttach : public MimeTest {};

std::string allBytes()
{
    std::string s;
    for (int r = 0; r < 5; ++r)
        for (int i = 0; i < 256; ++i)
            s += char(i);
    return s;
}

std::string awkwardText()
{
    return "a=b c\r\ntrailing blank \r\ntab\there\n" + std::string(150, 'L') + "\nlast line without end =";
}

int composed() { return MimeComposeMessageA("a@example.com", "b@example.com", nullptr, "Files", "see attached\n", nullptr, 0, 0); }

std::string partHeader(int h, int part, const char* name)
{
    char value[512] = {};
    return MimeGetMessageHeaderExA(h, part, name, value, sizeof value, 0) > 0 ? value : "";
}

// Quoted-printable attachments are encoded (stored as read, their bytes would go out under a
// label that does not describe them).
TEST_F(MimeAttach, EncodingsRoundTrip_QuotedPrintableEncoded_NotStoredAsRead)
{
    struct Case {
        const char* file;
        std::string content;
        uint32_t option;
        const char* cte;
    } cases[] = {
        {"notes.txt", "line one\nline two\n", MIME_ATTACH_DEFAULT, "7bit"},
        {"notes.txt", "line one\nline two\n", MIME_ATTACH_BASE64, "base64"},
        {"notes.txt", awkwardText(), MIME_ATTACH_QUOTED, "quoted-printable"},
        {"notes.txt", awkwardText(), MIME_ATTACH_UUCODE, "x-uuencode"},
        {"latin.txt", "caf\xE9\n", MIME_ATTACH_DEFAULT, "base64"},  // not plain text: base64
        {"data.bin", allBytes(), MIME_ATTACH_DEFAULT, "base64"},
        {"data.bin", allBytes(), MIME_ATTACH_QUOTED, "base64"},
        {"data.bin", allBytes(), MIME_ATTACH_UUCODE, "x-uuencode"},
        {"data.bin", allBytes(), 7, "base64"},  // unknown encoding choices fall to the default
    };
    testsupport::TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " " + std::to_string(c.option));
        testsupport::writeFile(dir / c.file, c.content);
        const int h = composed();
        ASSERT_NE(h, INVALID_MESSAGE);
        ASSERT_EQ(MimeAttachFileA(h, (dir / c.file).c_str(), c.option), 1) << std::hex << MimeGetLastError();
        ASSERT_EQ(MimeGetMessagePartCount(h), 3);
        EXPECT_EQ(partHeader(h, 2, "Content-Transfer-Encoding"), c.cte);
        const std::string text = exportText(h);
        if (c.option == MIME_ATTACH_QUOTED && std::string(c.cte) == "quoted-printable") {
            EXPECT_NE(text.find("a=3Db c=0D=0A"), std::string::npos);  // really encoded
        }
        const Facts f = messageFacts(text);
        EXPECT_EQ(f.at("defects"), "");
        EXPECT_EQ(f.at("part.1.cte"), c.cte);
        EXPECT_EQ(f.at("part.1.filename"), c.file);
        EXPECT_EQ(f.at("part.1.sha256"), sha256Of(c.content));

        const auto out = dir / "extracted";
        MimeSetMessagePart(h, 0);
        ASSERT_EQ(MimeExtractFileExA(h, 2, nullptr, out.c_str(), 0), 1) << std::hex << MimeGetLastError();
        EXPECT_EQ(testsupport::readFile(out), c.content);
        EXPECT_EQ(MimeGetMessagePart(h), 0);  // restored
        MimeDeleteMessage(h);
    }
}

TEST_F(MimeAttach, MemoryDataAndUuencodedSevenBit)
{
    const int h = MimeCreateMessage();
    ASSERT_NE(h, INVALID_MESSAGE);
    const std::string bin = allBytes();
    ASSERT_EQ(MimeAttachDataA(h, bin.data(), uint32_t(bin.size()), "dir/blob.dat", nullptr, 0), 1);
    EXPECT_EQ(partHeader(h, 2, "Content-Type"), "application/octet-stream; name=\"blob.dat\"");
    const std::string qp = awkwardText();
    ASSERT_EQ(MimeAttachDataA(h, qp.data(), uint32_t(qp.size()), nullptr, "text/plain", MIME_ATTACH_QUOTED), 1);
    EXPECT_EQ(partHeader(h, 3, "Content-Type"), "text/plain");
    EXPECT_EQ(partHeader(h, 3, "Content-Disposition"), "attachment");

    // A uuencoded text attached as plain 7bit text is still decoded as uuencode.
    const auto uu = testsupport::run({testsupport::python(), "-c",
                                      "import binascii,sys\n"
                                      "data = bytes(range(256)) * 2\n"
                                      "out = b'begin 644 old.bin\\r\\n'\n"
                                      "for i in range(0, len(data), 45): out += binascii.b2a_uu(data[i:i+45]).rstrip(b'\\n') + b'\\r\\n'\n"
                                      "sys.stdout.buffer.write(out + b'`\\r\\nend\\r\\n')\n"});
    ASSERT_EQ(uu.exitCode, 0) << uu.err;
    ASSERT_EQ(MimeAttachDataA(h, uu.out.data(), uint32_t(uu.out.size()), "old.uue", "text/plain", 0), 1);
    EXPECT_EQ(partHeader(h, 4, "Content-Transfer-Encoding"), "7bit");

    const Facts f = messageFacts(exportText(h));
    EXPECT_EQ(f.at("defects"), "");
    EXPECT_EQ(f.at("part.1.sha256"), sha256Of(bin));
    EXPECT_EQ(f.at("part.2.sha256"), sha256Of(qp));

    testsupport::TempDir dir;
    ASSERT_EQ(MimeExtractFileExA(h, 4, nullptr, (dir / "old.bin").c_str(), 0), 1);
    std::string expected;
    for (int r = 0; r < 2; ++r)
        for (int i = 0; i < 256; ++i)
            expected += char(i);
    EXPECT_EQ(testsupport::readFile(dir / "old.bin"), expected);
    ASSERT_EQ(MimeExtractFileExA(h, 3, nullptr, (dir / "qp.txt").c_str(), 0), 1);
    EXPECT_EQ(testsupport::readFile(dir / "qp.txt"), qp);

    EXPECT_EQ(MimeAttachDataA(h, nullptr, 4, nullptr, nullptr, 0), 0);
    EXPECT_EQ(MimeGetLastError(), TV_ERROR_INVALID_PARAMETER);
    EXPECT_EQ(MimeAttachDataA(h, "abc", 3, nullptr, "model/vrml", 0), 0);
    EXPECT_EQ(MimeGetLastError(), TV_ERROR_UNKNOWN_FILE_TYPE);
    MimeDeleteMessage(h);
}

TEST_F(MimeAttach, SingleTextPartMovesIntoPartOne)
{
    testsupport::TempDir dir;
    testsupport::writeFile(dir / "a.pdf", "%PDF-1.4\x01");
    const int h = MimeComposeMessageA("a@example.com", "b@example.com", nullptr, "S", "Grüße\n", nullptr, 0, 0);
    ASSERT_NE(h, INVALID_MESSAGE);
    ASSERT_EQ(MimeAttachFileA(h, (dir / "a.pdf").c_str(), 0), 1);
    ASSERT_EQ(MimeGetMessagePartCount(h), 3);
    EXPECT_EQ(partHeader(h, 0, "Content-Type").rfind("multipart/mixed; boundary=\"", 0), 0u);
    EXPECT_EQ(partHeader(h, 0, "Content-Transfer-Encoding"), "7bit");
    EXPECT_EQ(partHeader(h, 1, "Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(partHeader(h, 1, "Content-Transfer-Encoding"), "8bit");
    EXPECT_EQ(partHeader(h, 2, "Content-Type"), "application/pdf; name=\"a.pdf\"");
    EXPECT_EQ(partHeader(h, 2, "Content-Disposition"), "attachment; filename=\"a.pdf\"");
    char body[64] = {};
    MimeSetMessagePart(h, 0);
    MimeGetMessageTextA(h, 0, body, sizeof body);
    EXPECT_STREQ(body, "This is a multipart message in MIME format.\r\n");
    MimeSetMessagePart(h, 1);
    MimeGetMessageTextA(h, 0, body, sizeof body);
    EXPECT_STREQ(body, "Grüße\r\n");

    // Alternatives only take text.
    EXPECT_EQ(MimeAttachFileA(h, (dir / "a.pdf").c_str(), MIME_ATTACH_ALTERNATIVE), 0);
    EXPECT_EQ(MimeGetLastError(), TV_ERROR_INVALID_FILE_TYPE);
    EXPECT_EQ(MimeAttachFileA(h, (dir / "missing.pdf").c_str(), 0), 0);
    EXPECT_EQ(MimeGetLastError(), TV_ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(MimeAttachFileA(h, "", 0), 0);
    EXPECT_EQ(MimeGetLastError(), TV_ERROR_INVALID_FILE_NAME);
    EXPECT_EQ(MimeGetMessagePartCount(h), 3);
    MimeDeleteMessage(h);

    // A text file as an alternative to the text.
    testsupport::writeFile(dir / "alt.txt", "the same, in other words\n");
    const int a = composed();
    ASSERT_EQ(MimeAttachFileA(a, (dir / "alt.txt").c_str(), MIME_ATTACH_ALTERNATIVE), 1);
    const Facts f = messageFacts(exportText(a));
    EXPECT_EQ(f.at("defects"), "");
    EXPECT_EQ(f.at("tree"), "multipart/alternative(text/plain,text/plain)");
    MimeDeleteMessage(a);
}

TEST_F(MimeAttach, InlineImages)
{
    testsupport::TempDir dir;
    testsupport::writeFile(dir / "logo.png", "\x89PNG\r\n\x1a\n not really");
    const int h = composed();
    ASSERT_EQ(MimeAttachImageA(h, (dir / "logo.png").c_str(), "logo"), 1);
    ASSERT_EQ(MimeAttachImageA(h, (dir / "logo.png").c_str(), "<kept@id>"), 1);
    ASSERT_EQ(MimeAttachImageA(h, (dir / "logo.png").c_str(), nullptr), 1);
    EXPECT_EQ(partHeader(h, 2, "Content-ID"), "<logo>");
    EXPECT_EQ(partHeader(h, 2, "Content-Disposition"), "inline");
    EXPECT_EQ(partHeader(h, 2, "Content-Type"), "image/png");
    EXPECT_EQ(partHeader(h, 3, "Content-ID"), "<kept@id>");
    const std::string made = partHeader(h, 4, "Content-ID");
    ASSERT_EQ(made.size(), 15u) << made;
    EXPECT_EQ(made.substr(0, 6), "<img04");
    EXPECT_EQ(made.find_first_not_of("0123456789abcdef", 6), 14u);
    EXPECT_EQ(MimeAttachImageA(h, (dir / "logo.png").c_str(), std::string(125, 'i').c_str()), 0);
    EXPECT_EQ(MimeGetLastError(), TV_ERROR_INVALID_PARAMETER);
    EXPECT_EQ(messageFacts(exportText(h)).at("defects"), "");
    MimeDeleteMessage(h);
}

TEST_F(MimeAttach, NamesEnumerationAndSearch)
{
    const int h = composed();
    ASSERT_NE(h, INVALID_MESSAGE);
    testsupport::TempDir dir;
    testsupport::writeFile(dir / "Report.PDF", "%PDF\x01");
    ASSERT_EQ(MimeAttachFileA(h, (dir / "Report.PDF").c_str(), 0), 1);  // part 2, named from a path
    EXPECT_EQ(partHeader(h, 2, "Content-Type"), "application/pdf; name=\"Report.PDF\"");

    const int pieces = MimeCreateMessagePart(h);  // part 3: RFC 2231 pieces
    ASSERT_EQ(MimeSetMessageHeaderA(h, "Content-Type", "text/plain"), 1);
    ASSERT_EQ(MimeSetMessageHeaderA(h, "Content-Disposition",
                                    "attachment; filename*0=\"long\"; filename*1=\"name.txt\""), 1);
    MimeSetMessageTextA(h, 0, "pieces\n");
    const int unnamed = MimeCreateMessagePart(h);  // part 4: attachment without a name
    ASSERT_EQ(MimeSetMessageHeaderA(h, "Content-Type", "application/pdf"), 1);
    ASSERT_EQ(MimeSetMessageHeaderA(h, "Content-Disposition", "attachment"), 1);
    MimeSetMessageTextA(h, 0, "x");
    const int byName = MimeCreateMessagePart(h);  // part 5: only a name parameter, in pieces
    ASSERT_EQ(MimeSetMessageHeaderA(h, "Content-Type", "text/plain; name*0=\"by\"; name*1=\"type.txt\""), 1);
    MimeSetMessageTextA(h, 0, "y");

    char name[64];
    MimeSetMessagePart(h, pieces);
    ASSERT_EQ(MimeGetAttachedFileNameA(h, name, sizeof name), 1);
    EXPECT_STREQ(name, "longname.txt");
    MimeSetMessagePart(h, unnamed);
    ASSERT_EQ(MimeGetAttachedFileNameA(h, name, sizeof name), 1);
    EXPECT_STREQ(name, "unknown_004.pdf");
    MimeSetMessagePart(h, byName);
    ASSERT_EQ(MimeGetAttachedFileNameA(h, name, sizeof name), 1);
    EXPECT_STREQ(name, "bytype.txt");
    ASSERT_EQ(MimeGetAttachedFileNameA(h, name, 5), 1);
    EXPECT_STREQ(name, "byty");
    EXPECT_EQ(MimeGetAttachedFileNameA(h, name, 0), 0);
    EXPECT_EQ(MimeGetLastError(), TV_ERROR_BUFFER_TOO_SMALL);
    MimeSetMessagePart(h, 1);
    ASSERT_EQ(MimeGetAttachedFileNameA(h, name, sizeof name), 1);  // a text part: no name, still a success
    EXPECT_STREQ(name, "");

    const Facts f = messageFacts(exportText(h));
    EXPECT_EQ(f.at("defects"), "");
    EXPECT_EQ(f.at("part.2.filename"), "longname.txt");  // Python joins the pieces the same way

    const char* names[8] = {};
    MimeSetMessagePart(h, 1);
    ASSERT_EQ(MimeEnumAttachmentsA(h, names, 8), 4);
    EXPECT_STREQ(names[0], "Report.PDF");
    EXPECT_STREQ(names[1], "longname.txt");
    EXPECT_STREQ(names[2], "unknown_004.pdf");
    EXPECT_STREQ(names[3], "bytype.txt");
    EXPECT_EQ(MimeGetMessagePart(h), 1);
    EXPECT_EQ(MimeEnumAttachmentsA(h, nullptr, 0), 4);
    const char16_t* wide[2] = {};
    ASSERT_EQ(MimeEnumAttachmentsW(h, wide, 2), 4);
    EXPECT_EQ(std::u16string(wide[1]), u"longname.txt");
    EXPECT_EQ(MimeEnumAttachmentsA(h, names, -1), -1);
    EXPECT_EQ(MimeGetLastError(), TV_ERROR_INVALID_PARAMETER);

    EXPECT_EQ(MimeFindAttachmentA(h, "  LONGNAME.TXT"), 3);
    EXPECT_EQ(MimeFindAttachmentW(h, u"report.pdf"), 2);
    EXPECT_EQ(MimeFindAttachmentA(h, "absent.txt"), -1);
    EXPECT_EQ(MimeGetLastError(), TV_ERROR_NO_FILE_ATTACHMENT);
    EXPECT_EQ(MimeFindAttachmentA(h, " "), -1);
    EXPECT_EQ(MimeGetLastError(), TV_ERROR_INVALID_PARAMETER);
    EXPECT_EQ(MimeFindAttachmentA(-1, "report.pdf"), -1);
    EXPECT_EQ(MimeGetLastError(), TV_ERROR_INVALID_HANDLE);
    MimeDeleteMessage(h);
}

TEST_F(MimeAttach, ExtractionStaysInTheChosenFolder_NameCutToItsBaseName_DeviatesFromTheNameAsWritten)
{
    testsupport::TempDir dir;
    const auto target = dir / "inbox";
    std::filesystem::create_directories(target);
    const int h = composed();
    testsupport::writeFile(dir / "good.bin", allBytes());
    ASSERT_EQ(MimeAttachFileA(h, (dir / "good.bin").c_str(), 0), 1);
    // Names from a message may carry paths; only their last component is used.
    for (const char* hostile : {"../../evil.txt", "..\\..\\evil2.txt", "/tmp/evil3.txt"}) {
        MimeCreateMessagePart(h);
        ASSERT_EQ(MimeSetMessageHeaderA(h, "Content-Disposition",
                                        (std::string("attachment; filename=\"") + hostile + "\"").c_str()), 1);
        MimeSetMessageTextA(h, 0, "payload\n");
    }
    MimeCreateMessagePart(h);
    ASSERT_EQ(MimeSetMessageHeaderA(h, "Content-Disposition", "attachment; filename=\"..\""), 1);
    MimeSetMessageTextA(h, 0, "not written\n");

    EXPECT_EQ(MimeExtractAllFilesA(h, target.c_str(), 0), 4);
    EXPECT_EQ(testsupport::readFile(target / "good.bin"), allBytes());
    for (const char* safe : {"evil.txt", "evil2.txt", "evil3.txt"})
        EXPECT_EQ(testsupport::readFile(target / safe), "payload\r\n") << safe;
    EXPECT_FALSE(std::filesystem::exists(dir / "evil.txt"));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(target), {}), 4);

    // The current folder by default, with the same rule for a single part.
    const auto cwd = std::filesystem::current_path();
    std::filesystem::create_directories(dir / "here/deeper");
    std::filesystem::current_path(dir / "here/deeper");
    MimeSetMessagePart(h, 3);
    EXPECT_EQ(MimeExtractFileA(h, nullptr), 1);
    EXPECT_EQ(MimeExtractFileExA(h, -1, "good.bin", nullptr, 0), 1);
    MimeSetMessagePart(h, 6);
    EXPECT_EQ(MimeExtractFileA(h, nullptr), 0);
    EXPECT_EQ(MimeGetLastError(), TV_ERROR_INVALID_FILE_NAME);
    std::filesystem::current_path(cwd);
    EXPECT_TRUE(std::filesystem::exists(dir / "here/deeper/evil.txt"));
    EXPECT_EQ(testsupport::readFile(dir / "here/deeper/good.bin"), allBytes());
    EXPECT_FALSE(std::filesystem::exists(dir / "evil.txt"));

    testsupport::writeFile(dir / "plain-file", "x");
    EXPECT_EQ(MimeExtractAllFilesA(h, (dir / "plain-file").c_str(), 0), -1);
    EXPECT_EQ(MimeGetLastError(), TV_ERROR_DIRECTORY_NOT_FOUND);
    EXPECT_EQ(MimeExtractFileExA(h, -1, nullptr, nullptr, 0), -1);
    EXPECT_EQ(MimeGetLastError(), TV_ERROR_INVALID_FILE_NAME);
    EXPECT_EQ(MimeExtractFileExA(h, 2, nullptr, (dir / "x").c_str(), 1), 0);
    EXPECT_EQ(MimeGetLastError(), TV_ERROR_INVALID_PARAMETER);
    MimeSetMessagePart(h, 0);
    MimeClearMessageText(h);
    EXPECT_EQ(MimeExtractFileA(h, (dir / "x").c_str()), 0);
    EXPECT_EQ(MimeGetLastError(), TV_ERROR_NO_FILE_ATTACHMENT);
    MimeDeleteMessage(h);
}

}  // namespace

// A name in RFC 2231's encoded form, whole or in pieces, plain and encoded pieces mixed, in the
// set it names: read as Python reads it. Python writes every non-ASCII name this way, and our
// own export writes long names in pieces; both read back through our reader.
TEST_F(MimeAttach, EncodedRfc2231NamesReadBack)
{
    const char* params[] = {
        "attachment; filename*=utf-8''caf%C3%A9.txt",
        "attachment; filename*0*=utf-8''caf%C3; filename*1*=%A9%20r%C3%A9sum%C3%A9.txt",
        "attachment; filename*0*=iso-8859-1'fr'caf%E9; filename*1=\".txt\"",
        "attachment; filename*=UTF-8'en'%E6%9D%B1%E4%BA%AC.bin",
        "attachment; filename*=windows-1252''%80%20sign.txt",
        "attachment; filename*0=\"plain \"; filename*1*=%C3%A9.txt",
    };
    std::string text = "Subject: names\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=B\r\n\r\n";
    for (const char* p : params)
        text +=
            std::string("--B\r\nContent-Type: application/octet-stream\r\nContent-Disposition: ") + p + "\r\n\r\nx\r\n";
    text += "--B\r\nContent-Type: application/octet-stream; name*=utf-8''n%C3%A4me.bin\r\n\r\ny\r\n--B--\r\n";
    const Facts python = messageFacts(text);
    const int h = MimeCreateMessage();
    ASSERT_EQ(MimeImportMessageExA(h, MIME_IMPORT_MEMORY, 0, text.data(), uint32_t(text.size())), 1);
    char name[256];
    for (int i = 0; i <= int(std::size(params)); ++i) {
        SCOPED_TRACE(i < int(std::size(params)) ? params[i] : "name*");
        const std::string key = "part." + std::to_string(i) + (i < int(std::size(params)) ? ".filename" : ".name");
        ASSERT_FALSE(python.at(key).empty());
        MimeSetMessagePart(h, i + 1);
        ASSERT_EQ(MimeGetAttachedFileNameA(h, name, sizeof name), 1);
        EXPECT_EQ(std::string(name), python.at(key));
    }
    EXPECT_EQ(MimeFindAttachmentA(h, "caf\xC3\xA9.txt"), 1);
    MimeDeleteMessage(h);

    // Python's own writing of non-ASCII names, and ours of long ones.
    testsupport::TempDir dir;
    const std::vector<std::string> names = {"caf\xC3\xA9 r\xC3\xA9sum\xC3\xA9.txt",
                                            "\xE6\x9D\xB1\xE4\xBA\xAC " + std::string(120, 'n') + ".pdf"};
    std::string script =
        "import sys\nfrom email.message import EmailMessage\nm = EmailMessage()\n"
        "m['Subject'] = 'n'\nm.set_content('body')\n";
    for (const std::string& n : names) {
        std::string hex;
        for (unsigned char c : n)
            hex += "0123456789abcdef"[c >> 4], hex += "0123456789abcdef"[c & 15];
        script += "m.add_attachment(b'data', maintype='application', subtype='octet-stream', filename=bytes.fromhex('" +
                  hex + "').decode('utf-8'))\n";
    }
    script += "sys.stdout.buffer.write(m.as_bytes())\n";
    const testsupport::RunResult r = testsupport::run({testsupport::python(), "-c", script});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    ASSERT_NE(r.out.find("filename*="), std::string::npos) << r.out;
    const int fromPython = MimeCreateMessage();
    ASSERT_EQ(MimeImportMessageExA(fromPython, MIME_IMPORT_MEMORY, 0, r.out.data(), uint32_t(r.out.size())), 1);
    const char* found[4] = {};
    ASSERT_EQ(MimeEnumAttachmentsA(fromPython, found, 4), 2);
    EXPECT_EQ(std::string(found[0]), names[0]);
    EXPECT_EQ(std::string(found[1]), names[1]);
    MimeDeleteMessage(fromPython);

    const int ours = composed();
    const std::vector<std::string> long_names = {std::string(1500, 'f') + ".txt",
                                                 "\xC3\xA9" + std::string(1200, 'g') + " \xC3\xA9.txt"};
    for (const std::string& n : long_names)
        ASSERT_EQ(MimeAttachDataA(ours, "d", 1, n.c_str(), "text/plain", 0), 1);
    const std::string exported = exportText(ours);
    MimeDeleteMessage(ours);
    const int back = MimeCreateMessage();
    ASSERT_EQ(MimeImportMessageExA(back, MIME_IMPORT_MEMORY, 0, exported.data(), uint32_t(exported.size())), 1);
    const Facts f = messageFacts(exported);
    for (int i = 0; i < 2; ++i) {
        std::string read(4096, '\0');
        MimeSetMessagePart(back, i + 2);
        ASSERT_EQ(MimeGetAttachedFileNameA(back, read.data(), int(read.size())), 1);
        EXPECT_EQ(std::string(read.c_str()), long_names[size_t(i)]);
        EXPECT_EQ(f.at("part." + std::to_string(i + 1) + ".filename"), long_names[size_t(i)]);
    }
    MimeDeleteMessage(back);
}

// Only a regular file is attached: a folder or a pipe in the file's place is refused with
// TV_ERROR_INVALID_FILE_TYPE, and a pipe is never waited on (also while its type is sniffed).
TEST_F(MimeAttach, NotRegularFilesAreRefusedWithoutWaiting_DeviatesFromOpeningAnyFile)
{
    testsupport::TempDir dir;
    std::filesystem::create_directories(dir / "folder.bin");
    ASSERT_EQ(mkfifo((dir / "pipe.bin").c_str(), 0600), 0);
    ASSERT_EQ(mkfifo((dir / "pipe").c_str(), 0600), 0);
    const int h = composed();
    for (const char* name : {"folder.bin", "pipe.bin", "pipe"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(MimeAttachFileA(h, (dir / name).c_str(), 0), 0);
        EXPECT_EQ(MimeGetLastError(), TV_ERROR_INVALID_FILE_TYPE);
    }
    EXPECT_EQ(MimeGetMessagePartCount(h), 1);
    MimeDeleteMessage(h);
}

// A message whose part 0 is already multipart gains the attachment as one more part, its
// preamble staying where it is; moved into a new part under the multipart type, as for a text
// body, it would make a container without a body of parts.
TEST_F(MimeAttach, AlreadyMultipartMessageGainsAPart_NotRestructured)
{
    const int h = MimeCreateMessage();
    ASSERT_EQ(MimeSetMessageHeaderA(h, "Content-Type", "multipart/mixed; boundary=\"given-b\""), 1);
    ASSERT_GT(MimeSetMessageTextA(h, 0, "preamble\r\n"), 0);
    ASSERT_EQ(MimeAttachDataA(h, "xyz", 3, "f.bin", "application/octet-stream", MIME_ATTACH_BASE64), 1);
    EXPECT_EQ(MimeGetMessagePartCount(h), 2);
    EXPECT_EQ(partHeader(h, 0, "Content-Type"), "multipart/mixed; boundary=\"given-b\"");
    const std::string text = exportText(h);
    const Facts f = messageFacts(text);
    EXPECT_EQ(f.at("tree"), "multipart/mixed(application/octet-stream)") << text;
    EXPECT_EQ(f.at("part.0.sha256"), sha256Of("xyz"));
    EXPECT_NE(text.find("preamble\r\n\r\n--given-b\r\n"), std::string::npos) << text;
    MimeDeleteMessage(h);
}

namespace {

std::string numbered(int i) { return "file" + std::to_string(i) + ".bin"; }

}  // namespace

// The enumeration hands out a pointer for every name it counts: a caller who asks the count,
// sizes its array by it and reads every entry reads all 200 names, in both forms. Read in a
// child, so that a pointer left as the caller's memory held it fails this test, not the suite.
TEST_F(MimeAttach, EnumerationHandsOutEveryNameItCounts_DeviatesFromATableOf128)
{
    const int h = composed();
    for (int i = 0; i < 200; ++i)
        ASSERT_EQ(MimeAttachDataA(h, "x", 1, numbered(i).c_str(), "application/octet-stream", 0), 1);
    ASSERT_EQ(MimeEnumAttachmentsA(h, nullptr, 0), 200);
    ASSERT_EQ(MimeEnumAttachmentsW(h, nullptr, 0), 200);
    // What the caller's memory held before the call: an address no name lies at.
    const auto stale = [](auto* unused) { return reinterpret_cast<decltype(unused)>(uintptr_t(0x10)); };
    EXPECT_EQ(inChild([&] {
                  std::vector<const char*> names(200, stale(static_cast<const char*>(nullptr)));
                  if (MimeEnumAttachmentsA(h, names.data(), int(names.size())) != 200)
                      return 2;
                  for (int i = 0; i < 200; ++i)
                      if (std::string(names[size_t(i)]) != numbered(i))
                          return 3;
                  return 0;
              }),
              0);
    EXPECT_EQ(inChild([&] {
                  std::vector<const char16_t*> names(200, stale(static_cast<const char16_t*>(nullptr)));
                  if (MimeEnumAttachmentsW(h, names.data(), int(names.size())) != 200)
                      return 2;
                  for (int i = 0; i < 200; ++i) {
                      const std::string name = numbered(i);
                      if (std::u16string(names[size_t(i)]) != std::u16string(name.begin(), name.end()))
                          return 3;
                  }
                  return 0;
              }),
              0);
    // A shorter array takes as many pointers as it has room for; the count stays the whole.
    const char* first[3] = {};
    ASSERT_EQ(MimeEnumAttachmentsA(h, first, 3), 200);
    EXPECT_STREQ(first[2], "file2.bin");
    MimeDeleteMessage(h);
}

// Extraction writes only a regular file at a name: a pipe there is refused at once (with or
// without a reader: never waited on, never fed), a symbolic link or a second name of a file
// elsewhere (a hard link) is refused and what it points to left as it was (or not made), a file
// already there is replaced. An export to a file keeps the
// same rule.
TEST_F(MimeAttach, ExtractionNeverWaitsOnAPipeNorWritesThroughALink_DeviatesFromCreatingOrReplacingAnyName)
{
    testsupport::TempDir dir;
    const auto inbox = dir / "inbox";
    std::filesystem::create_directories(inbox);
    testsupport::writeFile(dir / "outside.txt", "keep");
    std::filesystem::create_symlink(dir / "outside.txt", inbox / "link.bin");
    std::filesystem::create_symlink(dir / "made.txt", inbox / "dangling.bin");
    testsupport::writeFile(dir / "shared.txt", "keep too");
    std::filesystem::create_hard_link(dir / "shared.txt", inbox / "hard.bin");
    ASSERT_EQ(mkfifo((inbox / "pipe.bin").c_str(), 0600), 0);
    ASSERT_EQ(mkfifo((inbox / "read.bin").c_str(), 0600), 0);
    testsupport::writeFile(inbox / "plain.bin", "old and longer");
    const int h = composed();
    for (const char* name : {"pipe.bin", "read.bin", "link.bin", "dangling.bin", "hard.bin", "plain.bin"})
        ASSERT_EQ(MimeAttachDataA(h, "new\x01", 4, name, "application/octet-stream", 0), 1);

    // A reader holds one pipe open: a write would go into it.
    const int reader = ::open((inbox / "read.bin").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    EXPECT_EQ(inChild([&] { return MimeExtractAllFilesA(h, inbox.c_str(), 0); }), 1);
    char fed[8];
    EXPECT_LE(::read(reader, fed, sizeof fed), 0);
    ::close(reader);
    EXPECT_EQ(testsupport::readFile(dir / "outside.txt"), "keep");
    EXPECT_FALSE(std::filesystem::exists(dir / "made.txt"));
    EXPECT_EQ(testsupport::readFile(inbox / "plain.bin"), "new\x01");
    EXPECT_TRUE(std::filesystem::is_fifo(inbox / "pipe.bin"));
    EXPECT_TRUE(std::filesystem::is_symlink(inbox / "link.bin"));
    EXPECT_EQ(testsupport::readFile(dir / "shared.txt"), "keep too");

    // One part to a name the caller gives.
    for (const char* name : {"link.bin", "pipe.bin", "dangling.bin", "hard.bin"}) {
        SCOPED_TRACE(name);
        const std::string target = (inbox / name).string();
        EXPECT_EQ(inChild([&] {
                      return MimeExtractFileExA(h, 2, nullptr, target.c_str(), 0) == 0 &&
                                     MimeGetLastError() == TV_ERROR_FILE_NOT_CREATED
                                 ? 0
                                 : 1;
                  }),
                  0);
        EXPECT_EQ(inChild([&] { return MimeExportMessageA(h, target.c_str()) == 0 ? 0 : 1; }), 0);
    }
    EXPECT_EQ(testsupport::readFile(dir / "outside.txt"), "keep");
    EXPECT_EQ(testsupport::readFile(dir / "shared.txt"), "keep too");
    EXPECT_FALSE(std::filesystem::exists(dir / "made.txt"));
    ASSERT_EQ(MimeExportMessageA(h, (inbox / "plain.bin").c_str()), 1);
    EXPECT_NE(testsupport::readFile(inbox / "plain.bin").find("dangling.bin"), std::string::npos);
    MimeDeleteMessage(h);
}


// A name of any length the writer puts out in RFC 2231 pieces reads back whole: 3,000 characters
// go out as 47 pieces, which Python joins, and our reader joins them too (bounded by the
// name's length, not by a count of pieces the writer itself passes).
TEST_F(MimeAttach, LongNamesWrittenInPiecesReadBackWhole_DeviatesFrom32Pieces)
{
    const std::vector<std::string> names = {std::string(2996, 'n') + ".bin", std::string(9000, 'q') + ".txt"};
    const int h = composed();
    for (const std::string& name : names)
        ASSERT_EQ(MimeAttachDataA(h, "d", 1, name.c_str(), "application/octet-stream", 0), 1);
    const std::string text = exportText(h);
    MimeDeleteMessage(h);
    ASSERT_NE(text.find("filename*40="), std::string::npos);
    const Facts python = messageFacts(text);
    const int back = MimeCreateMessage();
    ASSERT_EQ(MimeImportMessageExA(back, MIME_IMPORT_MEMORY, 0, text.data(), uint32_t(text.size())), 1);
    const char* found[4] = {};
    ASSERT_EQ(MimeEnumAttachmentsA(back, found, 4), 2) << std::hex << MimeGetLastError();
    for (size_t i = 0; i < names.size(); ++i) {
        EXPECT_EQ(python.at("part." + std::to_string(i + 1) + ".filename"), names[i]);
        EXPECT_EQ(std::string(found[i]), names[i]);
        EXPECT_EQ(MimeFindAttachmentA(back, names[i].c_str()), int(i) + 2);
    }
    MimeDeleteMessage(back);
}

// A name cut to a short buffer is still a success, as callers rely on, but never ends in part of
// a character, and says it was cut: TV_ERROR_BUFFER_TOO_SMALL stands as the last error (0 when
// the whole name fitted).
TEST_F(MimeAttach, NameCutToAShortBufferEndsOnAWholeCharacterAndSaysSo_DeviatesFromASilentCut)
{
    const int h = composed();
    ASSERT_EQ(MimeAttachDataA(h, "x", 1, "caf\xC3\xA9\xE2\x82\xAC.txt", "application/octet-stream", 0), 1);
    MimeSetMessagePart(h, 2);
    // 12 bytes in UTF-8, 9 characters in UTF-16.
    const struct {
        int size;
        const char* a;  // the A form's text
    } cases[] = {
        {64, "caf\xC3\xA9\xE2\x82\xAC.txt"}, {12, "caf\xC3\xA9\xE2\x82\xAC.tx"}, {10, "caf\xC3\xA9\xE2\x82\xAC."},
        {9, "caf\xC3\xA9\xE2\x82\xAC"},      {8, "caf\xC3\xA9"},                  {6, "caf\xC3\xA9"},
        {5, "caf"},                          {1, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        char name[64];
        ASSERT_EQ(MimeGetAttachedFileNameA(h, name, c.size), 1);
        EXPECT_STREQ(name, c.a);
        EXPECT_EQ(MimeGetLastError(), c.size <= 12 ? TV_ERROR_BUFFER_TOO_SMALL : 0u);
        char16_t wide[64];
        ASSERT_EQ(MimeGetAttachedFileNameW(h, wide, c.size), 1);
        EXPECT_EQ(std::u16string(wide).size(), std::min<size_t>(size_t(c.size) - 1, 9));
        EXPECT_EQ(MimeGetLastError(), c.size <= 9 ? TV_ERROR_BUFFER_TOO_SMALL : 0u);
    }
    MimeDeleteMessage(h);
}

// Only -1 stands for "the part found by name, or the current part": another negative part
// number is refused (TV_ERROR_INVALID_MESSAGE_PART), never taken as a place before the first
// part. Found by the sequence fuzzer.
TEST_F(MimeAttach, NegativePartNumbersOtherThanMinusOneAreRefused)
{
    testsupport::TempDir dir;
    const int h = composed();
    ASSERT_EQ(MimeAttachDataA(h, "data", 4, "d.bin", "application/octet-stream", 0), 1);
    const int current = MimeGetMessagePart(h);
    for (int part : {-2, -3, -1000}) {
        SCOPED_TRACE(part);
        EXPECT_EQ(MimeExtractFileExA(h, part, nullptr, (dir / "x.bin").c_str(), 0), 0);
        EXPECT_EQ(MimeGetLastError(), TV_ERROR_INVALID_MESSAGE_PART);
        EXPECT_EQ(MimeGetMessagePart(h), current);
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "x.bin"));
    MimeSetMessagePart(h, 2);
    EXPECT_EQ(MimeExtractFileExA(h, -1, nullptr, (dir / "x.bin").c_str(), 0), 1);
    EXPECT_EQ(testsupport::readFile(dir / "x.bin"), "data");
    MimeDeleteMessage(h);
}

// A name with a double quote, or a semicolon after one, is written with the mark escaped inside
// its quotes: the library and Python read back the very name attached, short or in pieces.
TEST_F(MimeAttach, NamesWithQuotesReadBackWhole)
{
    const std::vector<std::string> names = {"a\"b.txt", "a\";b.bin", "\"\".txt",
                                            std::string(1500, 'n') + "\"; q\"" + std::string(1500, 'm') + ".bin"};
    const int h = composed();
    for (const std::string& name : names)
        ASSERT_EQ(MimeAttachDataA(h, "d", 1, name.c_str(), "application/octet-stream", 0), 1) << name;
    const char* own[8] = {};
    ASSERT_EQ(MimeEnumAttachmentsA(h, own, 8), int(names.size()));
    for (size_t i = 0; i < names.size(); ++i)
        EXPECT_EQ(std::string(own[i]), names[i]) << "before the export";
    const std::string text = exportText(h);
    MimeDeleteMessage(h);
    const Facts python = messageFacts(text);
    const int back = MimeCreateMessage();
    ASSERT_EQ(MimeImportMessageExA(back, MIME_IMPORT_MEMORY, 0, text.data(), uint32_t(text.size())), 1);
    const char* found[8] = {};
    ASSERT_EQ(MimeEnumAttachmentsA(back, found, 8), int(names.size())) << std::hex << MimeGetLastError();
    for (size_t i = 0; i < names.size(); ++i) {
        SCOPED_TRACE(names[i].substr(0, 40));
        EXPECT_EQ(python.at("part." + std::to_string(i + 1) + ".filename"), names[i]);
        EXPECT_EQ(std::string(found[i]), names[i]);
    }
    MimeDeleteMessage(back);
}
