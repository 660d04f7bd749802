// Conversations with aiosmtpd: service extensions, sign-in, the alert's sequence with a message
// from the message library, and message data through the filter.
#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "SmtpPeer.h"
#include "TovrinMail.h"
#include "TovrinMime.h"
#include "TovrinMimeCompose.h"
#include "tests/mime/MimePeer.h"

namespace {

// Each test starts its own aiosmtpd server through SmtpPeer, sends mail to it, and then reads back
// what the server recorded with peer->next, which takes a record's prefix; DATA records are hex
// and go through fromHex. The fixture starts the mail library before the message library and shuts
// them down in reverse. Tests of exported messages follow one path: build or import a message,
// export it to a global block, send that block, and compare the recorded data with the export.
// Python then parses the same data, as a check independent of both libraries.
class Aiosmtpd : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(SmtpInitializeW(0));
        ASSERT_TRUE(MimeInitializeW(0));
    }
    void TearDown() override
    {
        MimeUninitialize();
        SmtpUninitialize();
    }
};

// Filled by onProgress while a send runs; its address is the callback's parameter, so it must
// outlive the sending.
struct Progress {
    std::vector<uint32_t> copied;
    uint32_t total = 0;
};

// The handler asks the connection for its byte counts by handle, and records them only for
// progress events whose status query succeeds (returns 0).
void onProgress(int hClient, unsigned nEventId, uint32_t, uintptr_t dwParam)
{
    auto* p = reinterpret_cast<Progress*>(dwParam);
    SMTPTRANSFERSTATUS s{};
    if (nEventId == SMTP_EVENT_PROGRESS && SmtpGetTransferStatus(hClient, &s) == 0) {
        p->copied.push_back(s.dwBytesCopied);
        p->total = s.dwBytesTotal;
    }
}

}  // namespace

TEST_F(Aiosmtpd, ExtensionsAndAWrongPasswordThenASend)
{
    auto peer = SmtpPeer::Aiosmtpd("plain");
    ASSERT_NE(peer->port(), 0);
    int h = SmtpConnectA("localhost", peer->port(), 20, SMTP_OPTION_EXTENDED, nullptr, nullptr);
    ASSERT_NE(h, -1) << std::hex << SmtpGetLastError();
    uint32_t options = 0;
    ASSERT_EQ(SmtpGetExtendedOptions(h, &options), 1);
    const uint32_t expected = SMTP_EXTOPT_SIZE | SMTP_EXTOPT_8BITMIME | SMTP_EXTOPT_AUTHLOGIN | SMTP_EXTOPT_AUTHPLAIN;
    // The UTF8 bit is masked out, so the test passes whether or not the server offers that
    // extension; the other bits must match exactly.
    EXPECT_EQ(options & ~uint32_t(SMTP_EXTOPT_UTF8), expected);
    // A refused sign-in must leave the connection usable: the next attempt, on the same handle,
    // gets 235, the SMTP reply for a successful one.
    EXPECT_EQ(SmtpAuthenticateA(h, SMTP_AUTH_LOGIN, "alert", "wrong"), -1);
    EXPECT_EQ(SmtpGetLastError(), TV_ERROR_AUTHENTICATION_FAILED);
    EXPECT_EQ(SmtpAuthenticateA(h, SMTP_AUTH_PLAIN, "alert", "s3cret"), 235);
    const char body[] = "Subject: hi\r\n\r\nhello\r\n";
    // The length is given as 0, yet the whole body is expected at the server, so its end has to
    // come from the terminating null.
    EXPECT_EQ(SmtpSendMessageA(h, "a@b.c", "x@y.z", body, 0, SMTP_MESSAGE_MEMORY), 0);
    EXPECT_EQ(SmtpDisconnect(h), 0);
    EXPECT_EQ(peer->next("AUTH "), "alert");
    EXPECT_EQ(peer->next("MAIL "), "a@b.c");
    EXPECT_EQ(peer->next("RCPT "), "x@y.z");
    EXPECT_EQ(SmtpPeer::fromHex(peer->next("DATA ")), body);
}

TEST_F(Aiosmtpd, StarttlsOfferedIsReportedOnAPlainConnection)
{
    testsupport::TempDir dir;
    // A throwaway self-signed certificate for the server; -nodes leaves the key without a
    // passphrase, so nothing has to be typed to load it.
    auto r = testsupport::run({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                               "-nodes", "-keyout", (dir / "k.pem").string(), "-out", (dir / "c.pem").string(), "-subj",
                               "/CN=localhost", "-days", "2"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    auto peer = SmtpPeer::Aiosmtpd("starttls", (dir / "c.pem").string(), (dir / "k.pem").string());
    int h = SmtpConnectA("localhost", peer->port(), 20, SMTP_OPTION_EXTENDED, nullptr, nullptr);
    ASSERT_NE(h, -1);
    uint32_t options = 0;
    ASSERT_EQ(SmtpGetExtendedOptions(h, &options), 1);
    // The connection itself asks for no encryption; STARTTLS has to show up purely as one more
    // reported bit.
    EXPECT_EQ(options & ~uint32_t(SMTP_EXTOPT_UTF8), SMTP_EXTOPT_SIZE | SMTP_EXTOPT_8BITMIME | SMTP_EXTOPT_STARTTLS |
                                                         SMTP_EXTOPT_AUTHLOGIN | SMTP_EXTOPT_AUTHPLAIN);
    SmtpDisconnect(h);
}

TEST_F(Aiosmtpd, TheAlertSequenceDeliversTheExportedMessage)
{
    auto peer = SmtpPeer::Aiosmtpd("plain");
    testsupport::TempDir dir;
    std::string attachment;
    // Makes 76,890 bytes, over 100,000 once in base64, so the send needs many pieces and the
    // progress callback has something to count.
    for (int i = 0; i < 3000; ++i)
        attachment += "line " + std::to_string(i) + " of the snapshot\n";
    testsupport::writeFile(dir / "snapshot.txt", attachment);

    int hMessage = MimeComposeMessageW(u"Doriel <alert@site.test>", u"Guard <guard@site.test>, boss@site.test", u"",
                                       u"Door 3 forced", u"Door 3 forced open at 12:00.\nCheck it.\n", nullptr,
                                       MIME_CHARSET_UTF8, MIME_ENCODING_8BIT);
    ASSERT_NE(hMessage, -1);
    std::u16string file = u"";
    for (char ch : (dir / "snapshot.txt").string())
        file += char16_t(ch);
    ASSERT_EQ(MimeAttachFileW(hMessage, file.c_str(), MIME_ATTACH_BASE64), 1);
    TV_HGLOBAL block = nullptr;
    uint32_t size = 0;
    ASSERT_GE(MimeExportMessageExW(hMessage, MIME_EXPORT_HGLOBAL, 0, &block, &size), 0);
    // Copied by size while the block is locked: the block is freed before the comparison with what
    // the server received.
    std::string exported(static_cast<const char*>(TvGlobalLock(block)), size);
    TvGlobalUnlock(block);
    char16_t sender[128];
    ASSERT_GT(MimeParseAddressW(u"Doriel <alert@site.test>", nullptr, sender, 128), 0);
    // The first call has no buffer and returns the room needed; the second fills a string of that
    // size.
    int room = MimeGetAllRecipientsW(hMessage, nullptr, nullptr, 0);
    ASSERT_GT(room, 0);
    std::u16string recipients(size_t(room), u'\0');
    MimeGetAllRecipientsW(hMessage, nullptr, recipients.data(), room);

    std::u16string host = u"localhost";
    int h = SmtpConnectW(host.c_str(), peer->port(), 20, SMTP_OPTION_EXTENDED, nullptr, nullptr);
    ASSERT_NE(h, -1);
    uint32_t options = 0;
    ASSERT_EQ(SmtpGetExtendedOptions(h, &options), 1);
    ASSERT_TRUE(options & SMTP_EXTOPT_AUTHLOGIN);
    EXPECT_EQ(SmtpAuthenticateW(h, SMTP_AUTH_LOGIN, u"alert", u"s3cret"), 235);
    Progress progress;
    // Registered before the send, so that the first piece is reported too.
    EXPECT_EQ(SmtpRegisterEvent(h, SMTP_EVENT_PROGRESS, &onProgress, reinterpret_cast<uintptr_t>(&progress)), 0);
    EXPECT_EQ(SmtpSendMessageW(h, sender, recipients.c_str(), block, size, SMTP_MESSAGE_HGLOBAL), 0)
        << std::hex << SmtpGetLastError();
    EXPECT_EQ(SmtpDisconnect(h), 0);
    // The block stays the caller's after the send, and is released here along with the message.
    TvGlobalFree(block);
    MimeDeleteMessage(hMessage);

    // The callback saw each piece already counted, and the whole message at the end.
    ASSERT_GE(progress.copied.size(), 2u);
    // Pieces are 8,192 bytes, and the event follows the counting: the first report is 8192 rather
    // than 0, and the last equals the message size.
    EXPECT_EQ(progress.copied.front(), 8192u);
    EXPECT_EQ(progress.copied.back(), size);
    EXPECT_EQ(progress.total, size);

    EXPECT_EQ(peer->next("MAIL "), "alert@site.test");
    // The one recipient string becomes a RCPT for each address, in list order.
    EXPECT_EQ(peer->next("RCPT "), "guard@site.test");
    EXPECT_EQ(peer->next("RCPT "), "boss@site.test");
    std::string content = SmtpPeer::fromHex(peer->next("DATA "));
    EXPECT_EQ(content, exported);
    // Python prints the defects over all parts, the subject, the number of parts that are not
    // containers (text and attachment, so 2) and the attachment's decoded length, which must equal
    // the original's.
    auto parsed = testsupport::run(
        {testsupport::python(), "-c",
         "import sys, email\n"
         "m = email.message_from_bytes(sys.stdin.buffer.read())\n"
         "d = sum(len(p.defects) for p in m.walk())\n"
         "parts = [p for p in m.walk() if not p.is_multipart()]\n"
         "print(d, m['Subject'], len(parts), len(parts[1].get_payload(decode=True)))\n"},
        content);
    EXPECT_EQ(parsed.out, "0 Door 3 forced 2 " + std::to_string(attachment.size()) + "\n") << parsed.err;
}

TEST_F(Aiosmtpd, DataLineEndsAndDotsArriveAsSingleLineEnds)
{
    auto peer = SmtpPeer::Aiosmtpd("plain");
    int h = SmtpConnectA("localhost", peer->port(), 20, SMTP_OPTION_EXTENDED, nullptr, nullptr);
    ASSERT_NE(h, -1);
    // The message is built by hand here, in the order SMTP demands: sender, recipients, data, then
    // the close that ends the data.
    ASSERT_EQ(SmtpCreateMessageA(h, "a@b.c", 0, 0), 250);
    ASSERT_EQ(SmtpAddRecipientA(h, "x@y.z"), 250);
    // The cuts test what the filter remembers between writes. "bare cr\r" followed by "\nsplit\r"
    // holds one CRLF split over two writes and must not become two line ends. The lone "." in the
    // fourth piece starts a line only because of the "\r" that ended the third, and it must arrive
    // as text instead of ending the message.
    const char* pieces[] = {".first\n", "bare lf\nbare cr\r", "\nsplit\r", "\n.\r\n", "last\r\n"};
    for (const char* p : pieces)
        EXPECT_GT(SmtpWrite(h, p, int(strlen(p))), 0) << p;
    // The server's verdict on the whole message arrives only here; 250 means it was accepted.
    EXPECT_EQ(SmtpCloseMessage(h), 250);
    SmtpDisconnect(h);
    EXPECT_EQ(SmtpPeer::fromHex(peer->next("DATA ")), ".first\r\nbare lf\r\nbare cr\r\nsplit\r\n.\r\nlast\r\n");
}

// The one-call submission sends no line over 998 octets (aiosmtpd refuses such a line): an
// unbroken 5,000-character subject arrives as folded encoded words, 2,000-octet body lines as
// quoted-printable, and Python reads back the same subject and text.
TEST_F(Aiosmtpd, SubmissionKeepsEveryLineWithinTheLimit)
{
    auto peer = SmtpPeer::Aiosmtpd("plain");
    const std::string subject(5000, 's');
    // Two of the three lines, of 2,000 and 1,200 characters, are over the limit, and the short one
    // between them shows that ordinary lines survive as well.
    const std::string text = std::string(2000, 'b') + "\nshort\n" + std::string(1200, 'c') + "\n";
    SMTPSERVER server{"localhost", nullptr, nullptr, peer->port(), 20, SMTP_OPTION_EXTENDED, 0};
    SMTPMESSAGE message{"a@b.c", "x@y.z", nullptr, nullptr, subject.c_str(), text.c_str(), nullptr, nullptr, 0, 0, 0};
    ASSERT_EQ(SmtpSubmitMessageA(&server, &message, nullptr, 0), 0) << std::hex << SmtpGetLastError();
    const std::string content = SmtpPeer::fromHex(peer->next("DATA "));
    EXPECT_LE(mimetest::longestLine(content), 998u);
    const mimetest::Facts f = mimetest::messageFacts(content);
    EXPECT_EQ(f.at("defects"), "");
    EXPECT_EQ(f.at("header.Subject"), subject);
    // The text was given with bare "\n" ends; they come back as CRLF, and the soft breaks added by
    // the encoding are gone.
    EXPECT_EQ(f.at("body.plain"), std::string(2000, 'b') + "\r\nshort\r\n" + std::string(1200, 'c') + "\r\n");
}

// Address lists arrive folded within the limit too, though a list written without blanks
// gives the folding nowhere to break: 300 recipients in To, 100 quoted names in Cc. Python
// finds every name and address, and every recipient gets its RCPT.
TEST_F(Aiosmtpd, SubmissionFoldsLongAddressLists)
{
    auto peer = SmtpPeer::Aiosmtpd("plain");
    std::string to, toRead, cc, ccRead;
    std::vector<std::string> recipients;
    // The To value comes to 4,989 characters without one blank. toRead is the expected listing, a
    // line per address as name, tab, address; with no name, each line starts with the tab.
    for (int i = 0; i < 300; ++i) {
        recipients.push_back("u" + std::to_string(i) + "@example.com");
        to += (i ? "," : "") + recipients.back();
        toRead += (i ? "\n\t" : "\t") + recipients.back();
    }
    for (int i = 0; i < 100; ++i) {
        recipients.push_back("c" + std::to_string(i) + "@example.com");
        const std::string name = "Desk-" + std::to_string(i);
        cc += (i ? ",\"" : "\"") + name + "\"<" + recipients.back() + ">";
        ccRead += (i ? "\n" : "") + name + "\t" + recipients.back();
    }
    SMTPSERVER server{"localhost", nullptr, nullptr, peer->port(), 20, SMTP_OPTION_EXTENDED, 0};
    SMTPMESSAGE message{"Alarm Desk <from@example.com>", to.c_str(), cc.c_str(), nullptr, "S", "t\n", nullptr,
                        nullptr, 0, 0, 0};
    ASSERT_EQ(SmtpSubmitMessageA(&server, &message, nullptr, 0), 0) << std::hex << SmtpGetLastError();
    EXPECT_EQ(peer->next("MAIL "), "from@example.com");
    // recipients was filled with the To addresses first and then the Cc ones, and the RCPT records
    // must come in that same order.
    for (const std::string& r : recipients)
        EXPECT_EQ(peer->next("RCPT "), r);
    const std::string content = SmtpPeer::fromHex(peer->next("DATA "));
    EXPECT_LE(mimetest::longestLine(content), 998u);
    const mimetest::Facts f = mimetest::messageFacts(content);
    EXPECT_EQ(f.at("defects"), "");
    EXPECT_EQ(f.at("addresses.To"), toRead);
    EXPECT_EQ(f.at("addresses.Cc"), ccRead);
}

// The alert's way out: an exported message sent as it is. A quoted-printable attachment read
// from message text with a line of 3,000 characters goes out in lines of at most 76, and an
// attachment name of 1,500 letters as RFC 2231 pieces; Python decodes the same bytes and name.
TEST_F(Aiosmtpd, SentExportKeepsLongNamesAndStoredQuotedPrintableShort)
{
    auto peer = SmtpPeer::Aiosmtpd("plain");
    std::string wide;
    // The unit is 23 characters, so 131 repeats give 3,013. It mixes "=XX" triples, a tab and
    // blanks because a new line break must not cut a triple or lose white space.
    while (wide.size() < 3000)
        wide += "Caf=C3=A9\t=3D ol=C3=A9 ";
    const std::string original =
        "From: a@example.com\r\nTo: b@example.com\r\nSubject: qp\r\nMIME-Version: 1.0\r\n"
        "Content-Type: multipart/mixed; boundary=\"B\"\r\n\r\npreamble\r\n--B\r\n"
        "Content-Type: text/plain\r\n\r\nhello\r\n--B\r\nContent-Type: application/octet-stream\r\n"
        "Content-Transfer-Encoding: quoted-printable\r\nContent-Disposition: attachment; filename=\"n.bin\"\r\n\r\n" +
        wide + "end\r\n--B--\r\n";
    // Python's hash of the attachment is taken from the untouched input, so the library's own
    // decoding plays no part in the expected value. Part 0 is the "hello" text and part 1 the
    // attachment.
    const std::string decoded = mimetest::messageFacts(original).at("part.1.sha256");
    const std::string name = std::string(1500, 'f') + ".txt";
    const std::string data = "attachment bytes\r\n";

    const int hMessage = MimeCreateMessage();
    ASSERT_EQ(MimeImportMessageExA(hMessage, MIME_IMPORT_MEMORY, 0, original.data(), uint32_t(original.size())), 1);
    // Added after the two imported parts, so this attachment is part 2 in the facts below.
    ASSERT_EQ(MimeAttachDataA(hMessage, data.data(), int(data.size()), name.c_str(), "text/plain", 0), 1);
    TV_HGLOBAL block = nullptr;
    uint32_t size = 0;
    ASSERT_EQ(MimeExportMessageExA(hMessage, MIME_EXPORT_HGLOBAL, 0, &block, &size), 1);
    const std::string exported(static_cast<const char*>(TvGlobalLock(block)), size);
    TvGlobalUnlock(block);
    MimeDeleteMessage(hMessage);
    const int h = SmtpConnectA("localhost", peer->port(), 20, SMTP_OPTION_EXTENDED, nullptr, nullptr);
    ASSERT_NE(h, -1);
    EXPECT_EQ(SmtpSendMessageA(h, "a@example.com", "b@example.com", block, size, SMTP_MESSAGE_HGLOBAL), 0)
        << std::hex << SmtpGetLastError();
    SmtpDisconnect(h);
    TvGlobalFree(block);

    const std::string content = SmtpPeer::fromHex(peer->next("DATA "));
    EXPECT_EQ(content, exported);
    EXPECT_LE(mimetest::longestLine(content), 998u);
    // The blank line in the search text ties the match to the end of the part's headers, so
    // Content-Disposition must stay the last of them in the export.
    const size_t start = content.find("filename=\"n.bin\"\r\n\r\n");
    ASSERT_NE(start, std::string::npos);
    // Measured from there to the next boundary line, because the limit of 76 is asserted for this
    // part's body, while the message as a whole is held to 998.
    EXPECT_LE(mimetest::longestLine(content.substr(start, content.find("\r\n--", start) - start)), 76u);
    const mimetest::Facts f = mimetest::messageFacts(content);
    EXPECT_EQ(f.at("defects"), "");
    EXPECT_EQ(f.at("part.1.cte"), "quoted-printable");
    // Equal hashes show that re-breaking the lines changed none of the decoded bytes.
    EXPECT_EQ(f.at("part.1.sha256"), decoded);
    EXPECT_EQ(f.at("part.2.filename"), name);
    EXPECT_EQ(f.at("part.2.sha256"), mimetest::sha256Of(data));
}

namespace {

// Sends an exported message as it is; the send's result (0, or -1 with the error in `error`) and
// the text sent.
int sendExported(SmtpPeer& peer, int hMessage, std::string& exported, uint32_t& error)
{
    TV_HGLOBAL block = nullptr;
    uint32_t size = 0;
    // EXPECT rather than ASSERT, since a fatal assertion can only be used in a function returning
    // void. The message handle stays with the caller, who deletes it.
    EXPECT_EQ(MimeExportMessageExA(hMessage, MIME_EXPORT_HGLOBAL, 0, &block, &size), 1);
    exported.assign(static_cast<const char*>(TvGlobalLock(block)), size);
    TvGlobalUnlock(block);
    const int h = SmtpConnectA("localhost", peer.port(), 20, SMTP_OPTION_EXTENDED, nullptr, nullptr);
    EXPECT_NE(h, -1);
    const int sent = SmtpSendMessageA(h, "a@example.com", "b@example.com", block, size, SMTP_MESSAGE_HGLOBAL);
    // Read straight after the send, before the disconnect can replace the last error.
    error = SmtpGetLastError();
    SmtpDisconnect(h);
    TvGlobalFree(block);
    return sent;
}

}  // namespace

// A base64 attachment read from message text with all of it on one line of 5,000 characters
// (the server refuses a line over 998, and with it the message) goes out re-wrapped to 76:
// the server takes it, and Python decodes the same bytes.
TEST_F(Aiosmtpd, SentExportRewrapsStoredBase64)
{
    auto peer = SmtpPeer::Aiosmtpd("plain");
    std::string bytes;
    // 3,750 is a multiple of three, so base64 gives exactly 5,000 characters without padding. Each
    // run of 256 steps covers all byte values, and i / 256 shifts the next run by one: i = 0 gives
    // 0, i = 256 gives 1. A lost or swapped stretch therefore changes the hash.
    for (int i = 0; i < 3750; ++i)
        bytes += char(i * 13 + i / 256);
    const std::string python =
        "import base64, sys\nsys.stdout.write(base64.b64encode(bytes.fromhex(sys.stdin.read())).decode())\n";
    std::string hex;
    // The bytes go to Python as hex text, high digit first, so zero bytes and line ends among them
    // cannot be altered on the way.
    for (unsigned char c : bytes)
        hex += "0123456789abcdef"[c >> 4], hex += "0123456789abcdef"[c & 15];
    const testsupport::RunResult line = testsupport::run({testsupport::python(), "-c", python}, hex);
    // Also catches a script that failed, as its output would have another length.
    ASSERT_EQ(line.out.size(), 5000u) << line.err;
    const std::string original =
        "From: a@example.com\r\nTo: b@example.com\r\nSubject: b64\r\nMIME-Version: 1.0\r\n"
        "Content-Type: multipart/mixed; boundary=\"B\"\r\n\r\npreamble\r\n--B\r\n"
        "Content-Type: text/plain\r\n\r\nhello\r\n--B\r\nContent-Type: application/octet-stream\r\n"
        "Content-Transfer-Encoding: base64\r\nContent-Disposition: attachment; filename=\"n.bin\"\r\n\r\n" +
        line.out + "\r\n--B--\r\n";
    const int hMessage = MimeCreateMessage();
    ASSERT_EQ(MimeImportMessageExA(hMessage, MIME_IMPORT_MEMORY, 0, original.data(), uint32_t(original.size())), 1);
    std::string exported;
    uint32_t error = 0;
    EXPECT_EQ(sendExported(*peer, hMessage, exported, error), 0) << std::hex << error;
    MimeDeleteMessage(hMessage);
    const std::string content = SmtpPeer::fromHex(peer->next("DATA "));
    EXPECT_EQ(content, exported);
    // Holds for the whole message, headers and boundary lines included, not just for the
    // attachment.
    EXPECT_LE(mimetest::longestLine(content), 76u);
    const mimetest::Facts f = mimetest::messageFacts(content);
    EXPECT_EQ(f.at("defects"), "");
    EXPECT_EQ(f.at("part.1.cte"), "base64");
    EXPECT_EQ(f.at("part.1.sha256"), mimetest::sha256Of(bytes));
}

// A message identifier or a single address over 998 octets has no place where a fold is legal
// (no blank inside, and encoded words may not stand there): the header line goes out as written,
// longer than the limit, and the server refuses the message, which the send reports.
TEST_F(Aiosmtpd, OverlongMessageIdOrAddressGoesOutUnfolded_NoLegalFold_ServerRefuses)
{
    auto peer = SmtpPeer::Aiosmtpd("plain");
    const std::string local(1200, 'x');
    struct Case {
        const char* header;
        std::string value;
    } cases[] = {
        {"Message-Id", "<" + local + "@example.com>"},
        {"To", local + "@example.com"},
        {"Cc", "Desk <" + local + "@example.com>"},
    };
    // One server handles all three cases, as sendExported opens a new connection for each. It also
    // uses fixed envelope addresses, so the overlong value is only ever in the header and the
    // refusal cannot come from MAIL or RCPT.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.header);
        const int hMessage = MimeCreateMessage();
        ASSERT_EQ(MimeSetMessageHeaderA(hMessage, "From", "a@example.com"), 1);
        ASSERT_EQ(MimeSetMessageHeaderA(hMessage, "Subject", "long"), 1);
        ASSERT_EQ(MimeSetMessageHeaderA(hMessage, c.header, c.value.c_str()), 1);
        // The result is the length of the text stored: "text" and its CRLF make 6.
        ASSERT_EQ(MimeSetMessageTextA(hMessage, 0, "text\r\n"), 6);
        std::string exported;
        uint32_t error = 0;
        // The export itself succeeds; the failure must come from the send, with an error code left
        // behind.
        EXPECT_EQ(sendExported(*peer, hMessage, exported, error), -1);
        EXPECT_NE(error, 0u);
        MimeDeleteMessage(hMessage);
        // Written whole on one line, and nowhere else shortened.
        EXPECT_NE(exported.find(std::string(c.header) + ": " + c.value + "\r\n"), std::string::npos) << exported;
        // Confirms that the exported text really did go over the limit, so the case tests what it
        // claims to.
        EXPECT_GT(mimetest::longestLine(exported), 998u);
    }
}
