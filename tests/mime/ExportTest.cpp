// Export: header order and withheld headers, folding, the delivery modes and their errors,
// and multipart containers that never carry a body encoding.
#include "MimePeer.h"
#include "TovrinErrors.h"

#include <algorithm>
#include <filesystem>
#include <sstream>

using namespace mimetest;

namespace {

class MimeExport : public MimeTest {};

std::vector<std::string> headerLines(const std::string& text)
{
    std::vector<std::string> lines;
    size_t pos = 0;
    for (;;) {
        const size_t end = text.find("\r\n", pos);
        if (end == std::string::npos || end == pos)
            break;
        lines.push_back(text.substr(pos, end - pos));
        pos = end + 2;
    }
    return lines;
}

bool hasLine(const std::string& text, const std::string& start)
{
    for (const auto& l : headerLines(text))
        if (l.rfind(start, 0) == 0)
            return true;
    return false;
}

TEST_F(MimeExport, HeaderOrderAndWithheldHeaders)
{
    const int h = MimeCreateMessage();
    ASSERT_NE(h, INVALID_MESSAGE);
    for (auto [name, value] : {std::pair{"X-Custom", "1"}, {"Subject", "S"}, {"Bcc", "hidden@example.com"},
                               {"Received", "from relay"}, {"From", "a@example.com"}, {"To", "b@example.com"}})
        ASSERT_EQ(MimeSetMessageHeaderA(h, name, value), 1);
    MimeSetMessageTextA(h, 0, "body\n");

    auto names = [](const std::string& text) {
        std::string out;
        for (const auto& l : headerLines(text))
            out += l.substr(0, l.find(':')) + " ";
        return out;
    };
    EXPECT_EQ(names(exportText(h, 0)),
              "From To Subject MIME-Version Content-Type Content-Transfer-Encoding X-Custom ");
    EXPECT_EQ(names(exportText(h, MIME_OPTION_ALLHEADERS)),
              "Received From To Subject Bcc MIME-Version Content-Type Content-Transfer-Encoding X-Custom ");
    EXPECT_EQ(names(exportText(h, MIME_OPTION_KEEPORDER)),
              "MIME-Version Content-Type Content-Transfer-Encoding X-Custom Subject From To ");
    EXPECT_EQ(names(exportText(h, MIME_OPTION_KEEPORDER | MIME_OPTION_ALLHEADERS)),
              "MIME-Version Content-Type Content-Transfer-Encoding X-Custom Subject Bcc Received From To ");
    const std::string bare = exportText(h, MIME_OPTION_NOHEADERS);
    EXPECT_EQ(bare, "body\r\n");
    EXPECT_EQ(exportText(h, 8), "\r\nbody\r\n");  // unknown option bits alone: no header lines

    // The message's own options serve the plain export, and survive a reset.
    testsupport::TempDir dir;
    ASSERT_EQ(MimeSetExportOptions(h, MIME_OPTION_ALLHEADERS), 1);
    ASSERT_EQ(MimeExportMessageA(h, (dir / "all.eml").c_str()), 1);
    EXPECT_TRUE(hasLine(testsupport::readFile(dir / "all.eml"), "Bcc: hidden@example.com"));
    ASSERT_EQ(MimeResetMessage(h), 1);
    uint32_t options = 0;
    ASSERT_EQ(MimeGetExportOptions(h, &options), 1);
    EXPECT_EQ(options, uint32_t(MIME_OPTION_ALLHEADERS));
    MimeDeleteMessage(h);

    // A composed message keeps the order list even when asked to keep the stored order.
    const int c = MimeComposeMessageA("a@example.com", "b@example.com", nullptr, "S", "t", nullptr, 0, 0);
    ASSERT_NE(c, INVALID_MESSAGE);
    EXPECT_EQ(names(exportText(c, MIME_OPTION_KEEPORDER)).rfind("From To Date Subject MIME-Version ", 0), 0u);
    MimeDeleteMessage(c);
}

TEST_F(MimeExport, LongValuesFoldAtBlanks)
{
    const int h = MimeCreateMessage();
    ASSERT_NE(h, INVALID_MESSAGE);
    std::string words;
    while (words.size() < 80)
        words += "word" + std::to_string(words.size()) + " ";
    words.pop_back();
    const std::string unbroken(200, 'x');
    const std::string longer = words + " " + words + " " + words;
    ASSERT_EQ(MimeSetMessageHeaderA(h, "Subject", words.c_str()), 1);
    ASSERT_EQ(MimeSetMessageHeaderA(h, "X-Long", unbroken.c_str()), 1);
    ASSERT_EQ(MimeSetMessageHeaderA(h, "Keywords", longer.c_str()), 1);
    const std::string text = exportText(h);
    const auto lines = headerLines(text);
    auto at = [&](const std::string& start) {
        for (size_t i = 0; i < lines.size(); ++i)
            if (lines[i].rfind(start, 0) == 0)
                return i;
        return lines.size();
    };
    const size_t s = at("Subject: ");
    ASSERT_LT(s + 1, lines.size());
    EXPECT_EQ(lines[s + 1][0], ' ');
    EXPECT_NE(lines[s + 2][0], ' ');
    EXPECT_EQ(lines[at("X-Long: ")], "X-Long: " + unbroken);
    for (const auto& l : lines) {
        if (l.rfind("X-Long", 0) != 0) {
            EXPECT_LE(l.size(), 90u) << l;
        }
    }
    const Facts f = messageFacts(text);
    EXPECT_EQ(f.at("defects"), "");
    EXPECT_EQ(f.at("header.Subject"), words);
    MimeDeleteMessage(h);
}

TEST_F(MimeExport, DeliveryModes)
{
    const int h = MimeComposeMessageA("a@example.com", "b@example.com", nullptr, "Modes", "text\n", nullptr, 0, 0);
    ASSERT_NE(h, INVALID_MESSAGE);
    const std::string text = exportText(h);
    const uint32_t n = uint32_t(text.size());

    uint32_t size = 0;
    ASSERT_EQ(MimeGetMessageSize(h, 0, &size), 1);
    EXPECT_EQ(size, n);

    // Caller's buffer: zero-filled first; one byte short fails but still reports the size.
    std::string buffer(n + 10, 'x');
    size = uint32_t(buffer.size());
    ASSERT_EQ(MimeExportMessageExA(h, MIME_EXPORT_MEMORY, 0, buffer.data(), &size), 1);
    EXPECT_EQ(size, n);
    EXPECT_EQ(buffer.substr(0, n), text);
    EXPECT_EQ(buffer.substr(n), std::string(10, '\0'));
    size = n - 1;
    EXPECT_EQ(MimeExportMessageExA(h, MIME_EXPORT_MEMORY, 0, buffer.data(), &size), 0);
    EXPECT_EQ(MimeGetLastError(), TV_ERROR_BUFFER_TOO_SMALL);
    EXPECT_EQ(size, n);
    size = 0;
    EXPECT_EQ(MimeExportMessageExA(h, MIME_EXPORT_MEMORY, 0, buffer.data(), &size), 0);
    EXPECT_EQ(MimeGetLastError(), TV_ERROR_BUFFER_TOO_SMALL);

    // Files: created or replaced; the W form takes a UTF-16 name.
    testsupport::TempDir dir;
    testsupport::writeFile(dir / "out.eml", std::string(5000, 'z'));
    size = 0;
    ASSERT_EQ(MimeExportMessageExA(h, MIME_EXPORT_FILE, 0, (void*)(dir / "out.eml").c_str(), &size), 1);
    EXPECT_EQ(testsupport::readFile(dir / "out.eml"), text);
    const std::u16string wide = (dir / "wide name.eml").u16string();
    ASSERT_EQ(MimeExportMessageExW(h, MIME_EXPORT_DEFAULT, 0, (void*)wide.c_str(), &size), 1);
    EXPECT_EQ(testsupport::readFile(dir / "wide name.eml"), text);
    EXPECT_EQ(MimeExportMessageExA(h, MIME_EXPORT_FILE, 0, (void*)(dir / "no/such/dir.eml").c_str(), &size), 0);
    EXPECT_EQ(MimeGetLastError(), TV_ERROR_FILE_NOT_CREATED);
    EXPECT_EQ(size, 0u);

    // No clipboard in this process: reported as unavailable, also for the default mode without a name.
    EXPECT_EQ(MimeExportMessageExA(h, MIME_EXPORT_CLIPBOARD, 0, nullptr, &size), 0);
    EXPECT_EQ(MimeGetLastError(), TV_ERROR_CLIPBOARD_UNAVAILABLE);
    EXPECT_EQ(MimeExportMessageA(h, ""), 0);
    EXPECT_EQ(MimeGetLastError(), TV_ERROR_CLIPBOARD_UNAVAILABLE);

    // Argument errors leave the caller's variables cleared.
    TV_HGLOBAL block = reinterpret_cast<TV_HGLOBAL>(0x1);
    EXPECT_EQ(MimeExportMessageExA(h, 9, 0, &block, &size), 0);
    EXPECT_EQ(MimeGetLastError(), TV_ERROR_INVALID_PARAMETER);
    EXPECT_EQ(MimeExportMessageExA(h, MIME_EXPORT_HGLOBAL, 0, nullptr, &size), 0);
    EXPECT_EQ(MimeGetLastError(), TV_ERROR_INVALID_PARAMETER);
    EXPECT_EQ(MimeExportMessageExA(h, MIME_EXPORT_FILE, 0, nullptr, &size), 0);
    EXPECT_EQ(MimeGetLastError(), TV_ERROR_INVALID_PARAMETER);
    EXPECT_EQ(MimeGetMessageSize(-1, 0, &size), -1);
    EXPECT_EQ(MimeGetLastError(), TV_ERROR_INVALID_HANDLE);
    EXPECT_EQ(MimeGetMessageSize(h, 0, nullptr), -1);
    EXPECT_EQ(MimeGetLastError(), TV_ERROR_INVALID_PARAMETER);
    MimeDeleteMessage(h);
    EXPECT_EQ(MimeExportMessageExA(h, MIME_EXPORT_HGLOBAL, 0, &block, &size), 0);
    EXPECT_EQ(MimeGetLastError(), TV_ERROR_INVALID_HANDLE);
}

// A message composed in quoted-printable or base64 that becomes multipart does not pass the
// encoding on to the container.
TEST_F(MimeExport, MultipartContainersAreExported7bit_NotInTheComposedEncoding)
{
    for (int encoding : {MIME_ENCODING_QUOTED, MIME_ENCODING_BASE64}) {
        const int h = MimeComposeMessageA("a@example.com", "b@example.com", nullptr, "S", "first = part\n", nullptr,
                                          0, encoding);
        ASSERT_NE(h, INVALID_MESSAGE);
        ASSERT_GE(MimeCreateMessagePartExA(h, 0, 0, "second part\n"), 1);
        const std::string text = exportText(h);
        const std::string head = text.substr(0, text.find("\r\n\r\n"));
        EXPECT_NE(head.find("Content-Transfer-Encoding: 7bit"), std::string::npos) << head;
        const Facts f = messageFacts(text);
        EXPECT_EQ(f.at("defects"), "") << text;
        EXPECT_EQ(f.at("tree"), "multipart/mixed(text/plain)");
        EXPECT_EQ(f.at("body.plain"), "second part\r\n");
        MimeDeleteMessage(h);
    }
}

// No line of an exported message passes 998 octets. A header value with a longer unbroken run
// goes out as encoded words on folded lines (a run is otherwise never broken); a body written
// as it is with longer lines goes out quoted-printable. Python reads back the same texts.
TEST_F(MimeExport, NoLinePassesTheLineLimit_LongLinesReencoded_NotWrittenAsTheyAre)
{
    const std::string run(5000, 'x');
    std::string wide;  // one body line of 2,000 octets, with 8-bit letters and a blank at its end
    while (wide.size() < 1990)
        wide += "caf\xC3\xA9 = ol\xC3\xA9_";
    wide += " ";
    const std::string text = wide + "\nshort line\n" + std::string(2000, 'y') + "\n";
    std::string stored;  // the body as the message keeps it: CR LF line ends
    for (char c : text)
        stored += c == '\n' ? std::string("\r\n") : std::string(1, c);
    const std::string notes = std::string(1500, 'n') + "\r\nend\r\n";
    struct Case {
        const char* name;
        int encoding;
        std::string subject;
    } cases[] = {
        {"one unbroken run", MIME_ENCODING_8BIT, run},
        {"run between encoded words", MIME_ENCODING_8BIT, "R\xC3\xA9sum\xC3\xA9 " + run + " \xE4\xB8\xAD\xE6\x96\x87"},
        {"quoted words, run with a letter inside", MIME_ENCODING_QUOTED,
         "a " + run.substr(0, 2500) + "\xE6\x96\x87" + run.substr(0, 2500) + " b " + run},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int h = MimeComposeMessageA("a@example.com", "b@example.com", nullptr, c.subject.c_str(), text.c_str(),
                                          nullptr, MIME_CHARSET_UTF8, c.encoding);
        ASSERT_NE(h, INVALID_MESSAGE);
        ASSERT_EQ(MimeSetMessageHeaderA(h, "X-Trace", run.c_str()), 1);
        // The message keeps what it was given; only the written form changes.
        EXPECT_EQ(std::string(MimeGetMessageHeaderA(h, "Subject")), c.subject);
        ASSERT_EQ(MimeAttachDataA(h, notes.data(), int(notes.size()), "notes.txt", nullptr, 0), 1);
        const std::string exported = exportText(h);
        EXPECT_LE(longestLine(exported), 998u);
        const Facts f = messageFacts(exported);
        EXPECT_EQ(f.at("defects"), "");
        EXPECT_EQ(f.at("header.Subject"), c.subject);
        EXPECT_EQ(f.at("body.plain"), stored);
        EXPECT_EQ(f.at("part.0.cte"), "quoted-printable");
        EXPECT_EQ(f.at("part.1.cte"), "quoted-printable");
        EXPECT_EQ(f.at("part.1.sha256"), sha256Of(notes));
        // The custom header, unfolded and decoded by Python.
        testsupport::TempDir dir;
        testsupport::writeFile(dir / "m.eml", exported);
        const Facts raw = runPeer({"read", (dir / "m.eml").string()});
        EXPECT_EQ(runPeer({"words"}, raw.at("raw.x-trace.0") + "\n").at("0"), run);
        MimeDeleteMessage(h);
    }
}

// The addresses of a "display name, tab, address" list, comma-separated.
std::string addressesOf(const std::string& list)
{
    std::string out;
    for (size_t pos = 0; pos < list.size();) {
        const size_t tab = list.find('\t', pos), end = std::min(list.find('\n', pos), list.size());
        out += (out.empty() ? "" : ",") + list.substr(tab + 1, end - tab - 1);
        pos = end + 1;
    }
    return out;
}

// A structured header past the line limit cannot take encoded words everywhere: an address
// list folds after its separators, a display name with a run too long for a line goes out as
// encoded words, and a long attachment name as RFC 2231 pieces (a non-ASCII name as the short
// encoded words it always had). Python and our own reader find the same addresses and names.
TEST_F(MimeExport, StructuredHeadersFoldWithinTheLineLimit)
{
    std::string many, manyRead;  // 300 addresses with no blank between them
    for (int i = 0; i < 300; ++i) {
        many += (i ? "," : "") + std::string("u") + std::to_string(i) + "@example.com";
        manyRead += (i ? "\n\t" : "\t") + std::string("u") + std::to_string(i) + "@example.com";
    }
    const std::string name(1500, 'A');
    const std::string accented = "Zo\xC3\xAB" + std::string(1200, 'x');
    // Names are compared as RFC 2047 reads them (this Python's address parser keeps a blank
    // between adjacent encoded words); comments, which name nothing, as the address parser.
    constexpr const char* rfc2047 = "addresses2047.";
    constexpr const char* parser = "addresses.";
    struct AddressCase {
        const char* what;
        const char* header;
        std::string value;
        std::string expected;  // display name, tab, address; one line each
        uint32_t options = 0;
        const char* reading = rfc2047;
    } addressCases[] = {
        {"300 addresses without blanks", "To", many, manyRead},
        {"a quoted name of 1,500 letters", "From", "\"" + name + "\" <from@example.com>", name + "\tfrom@example.com"},
        {"an unquoted long name among others", "Cc",
         "a@example.com," + name + " <cc@example.com>,\"Doe, Jane\" <jane@example.com>",
         "\ta@example.com\n" + name + "\tcc@example.com\nDoe, Jane\tjane@example.com"},
        {"a name stored as encoded words", "Reply-To", accented + " <zoe@example.com>", accented + "\tzoe@example.com"},
        {"a group in Bcc, written with every header", "Bcc", "Desk:" + many + ";", manyRead, MIME_OPTION_ALLHEADERS},
        {"comments of 1,200 letters", "To",
         "r@example.com (" + std::string(1200, 'c') + "), Desk <d@example.com> (" + std::string(1200, 'd') + ")",
         "\tr@example.com\nDesk\td@example.com", 0, parser},
    };
    for (const AddressCase& c : addressCases) {
        SCOPED_TRACE(c.what);
        const int h = MimeComposeMessageA("desk@example.com", nullptr, nullptr, "S", "t\n", nullptr, 0, 0);
        ASSERT_NE(h, INVALID_MESSAGE);
        ASSERT_EQ(MimeSetMessageHeaderA(h, c.header, c.value.c_str()), 1);
        EXPECT_EQ(std::string(MimeGetMessageHeaderA(h, c.header)), c.value);  // kept as given
        const std::string text = exportText(h, c.options);
        std::vector<char> given(c.value.size() + 64);
        MimeGetAllRecipientsA(h, nullptr, given.data(), int(given.size()));
        MimeDeleteMessage(h);
        EXPECT_LE(longestLine(text), 998u);
        const Facts f = messageFacts(text);
        EXPECT_EQ(f.at("defects"), "");
        EXPECT_EQ(f.at(std::string(c.reading) + c.header), c.expected);
        EXPECT_EQ(addressesOf(f.at(std::string("addresses.") + c.header)), addressesOf(c.expected));
        // Our reader finds the same recipients in what it wrote as in what it was given.
        const int back = MimeCreateMessage();
        ASSERT_EQ(MimeImportMessageExA(back, MIME_IMPORT_MEMORY, 0, text.data(), uint32_t(text.size())), 1);
        std::vector<char> read(given.size());
        MimeGetAllRecipientsA(back, nullptr, read.data(), int(read.size()));
        EXPECT_EQ(std::string(read.data()), std::string(given.data()));
        MimeDeleteMessage(back);
    }

    const std::string data = "attachment bytes\r\n";
    struct NameCase {
        const char* what;
        std::string name;
    } nameCases[] = {
        {"1,500 letters", std::string(1500, 'f') + ".txt"},
        {"blanks and a long run", "site report " + std::string(1200, 'r') + ".txt"},
        {"a name the reader joins from 32 pieces", std::string(2040, 'p') + ".log"},
        {"300 letters outside ASCII", [] {
             std::string s;
             for (int i = 0; i < 150; ++i)
                 s += "\xC3\xA9\xE6\x96\x87";
             return s + ".txt";
         }()},
    };
    for (const NameCase& c : nameCases) {
        SCOPED_TRACE(c.what);
        const int h = MimeComposeMessageA("desk@example.com", "b@example.com", nullptr, "S", "t\n", nullptr, 0, 0);
        ASSERT_NE(h, INVALID_MESSAGE);
        ASSERT_EQ(MimeAttachDataA(h, data.data(), int(data.size()), c.name.c_str(), "text/plain", 0), 1);
        const std::string text = exportText(h);
        MimeDeleteMessage(h);
        EXPECT_LE(longestLine(text), 998u);
        const Facts f = messageFacts(text);
        EXPECT_EQ(f.at("defects"), "");
        EXPECT_EQ(f.at("part.1.filename"), c.name);
        EXPECT_EQ(f.at("part.1.name"), c.name);
        EXPECT_EQ(f.at("part.1.sha256"), sha256Of(data));
        // Read back by our parser, the part is still an attachment of that name, extracted
        // without a name given under its own (cut to 255 bytes).
        const int back = MimeCreateMessage();
        ASSERT_EQ(MimeImportMessageExA(back, MIME_IMPORT_MEMORY, 0, text.data(), uint32_t(text.size())), 1);
        ASSERT_GE(MimeSetMessagePart(back, 2), 0);
        std::vector<char> read(4096);
        ASSERT_EQ(MimeGetAttachedFileNameA(back, read.data(), int(read.size())), 1);
        EXPECT_EQ(std::string(read.data()), c.name);
        testsupport::TempDir dir;
        const auto cwd = std::filesystem::current_path();
        std::filesystem::current_path(dir.path());
        EXPECT_EQ(MimeExtractFileA(back, nullptr), 1) << std::hex << MimeGetLastError();
        std::filesystem::current_path(cwd);
        EXPECT_EQ(testsupport::readFile(dir / c.name.substr(0, 255)), data);
        MimeDeleteMessage(back);
    }
}

// A quoted-printable attachment read from message text is kept as it came; where its lines are
// longer than quoted-printable allows (76), export breaks them with soft line breaks, never
// inside an escape, so Python and our extraction decode the same bytes as from the original.
TEST_F(MimeExport, StoredQuotedPrintableGoesOutInShortLines)
{
    std::string wide;  // 3,000 characters with escapes and tabs all along
    while (wide.size() < 3000)
        wide += "Caf=C3=A9\t=3D ol=C3=A9 ";
    wide += "end";
    const std::string kept = "a line of exactly seventy-six characters, written as it came: " + std::string(14, '.');
    ASSERT_EQ(kept.size(), 76u);
    struct Case {
        const char* what;
        std::string body;  // the part's lines as they stand in the message text
        bool valid = true;  // our decoder refuses "=" before anything but two hexadecimal digits
    } cases[] = {
        {"a line of 3,000", wide + "\r\n" + kept + "\r\n"},
        {"an escape across the 76th column", std::string(74, 'a') + "=3D" + std::string(10, 'b') + "\r\n" + kept},
        {"a soft break as the 77th character", std::string(76, 'c') + "=\r\n" + kept + "\r\n"},
        {"escapes that are not hexadecimal",
         std::string(73, 'e') + "=x=4=3D" + std::string(9, 'e') + "\r\n" + std::string(81, '=') + "\r\n" + kept,
         false},
        {"a long last line with no line end", kept + "\r\n" + std::string(100, 'g')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string original =
            "From: a@example.com\r\nTo: b@example.com\r\nSubject: qp\r\nMIME-Version: 1.0\r\n"
            "Content-Type: multipart/mixed; boundary=\"B\"\r\n\r\npreamble\r\n--B\r\n"
            "Content-Type: text/plain\r\n\r\nhello\r\n--B\r\nContent-Type: application/octet-stream\r\n"
            "Content-Transfer-Encoding: quoted-printable\r\nContent-Disposition: attachment; filename=\"n.bin\"\r\n\r\n" +
            c.body + "\r\n--B--\r\n";
        const std::string expected = messageFacts(original).at("part.1.sha256");
        // Our extraction of the attachment part of a message text: its bytes, or why it failed.
        testsupport::TempDir dir;
        auto extracted = [&](const std::string& message) {
            const int h = MimeCreateMessage();
            EXPECT_EQ(MimeImportMessageExA(h, MIME_IMPORT_MEMORY, 0, message.data(), uint32_t(message.size())), 1);
            std::filesystem::remove(dir / "n.bin");
            const bool done = MimeExtractFileExA(h, 2, nullptr, (dir / "n.bin").c_str(), 0) == 1;
            std::ostringstream error;
            error << std::hex << MimeGetLastError();
            MimeDeleteMessage(h);
            return done ? sha256Of(testsupport::readFile(dir / "n.bin")) : "error " + error.str();
        };
        const int h = MimeCreateMessage();
        ASSERT_EQ(MimeImportMessageExA(h, MIME_IMPORT_MEMORY, 0, original.data(), uint32_t(original.size())), 1);
        const std::string text = exportText(h);
        MimeDeleteMessage(h);
        EXPECT_LE(longestLine(text), 76u);
        EXPECT_NE(text.find("\n" + kept + "\r\n"), std::string::npos) << text;
        const Facts f = messageFacts(text);
        EXPECT_EQ(f.at("defects"), "");
        EXPECT_EQ(f.at("part.1.cte"), "quoted-printable");
        EXPECT_EQ(f.at("part.1.sha256"), expected);
        const std::string ours = extracted(original);
        if (c.valid) {
            EXPECT_EQ(ours, expected);
        }
        EXPECT_EQ(extracted(text), ours);
    }
}

// A base64 attachment read from message text is kept as it came; where its lines are longer
// than base64 allows (76), export breaks them after every 76th character (decoders skip line
// breaks), so Python and our extraction decode the same bytes as from the original.
TEST_F(MimeExport, StoredBase64GoesOutInShortLines)
{
    std::string bytes;
    for (int i = 0; i < 3750; ++i)
        bytes += char(i * 7 + i / 256);
    std::string one(8192, '\0');  // the whole attachment on one line of 5,000 characters
    one.resize(size_t(std::max(
        0, MimeEncodeTextA(MIME_ENCODING_BASE64, bytes.data(), int(bytes.size()), one.data(), int(one.size())))));
    one.erase(std::remove_if(one.begin(), one.end(), [](char c) { return c == '\r' || c == '\n'; }), one.end());
    ASSERT_EQ(one.size(), 5000u);
    const std::string kept = one.substr(0, 76);
    struct Case {
        const char* what;
        std::string body;
    } cases[] = {
        {"one line of 5,000", one + "\r\n"},
        {"a long line between short ones", kept + "\r\n" + one.substr(76, 4000) + "\r\n" + one.substr(4076) + "\r\n"},
        {"77 characters and no line end", one.substr(0, 77) + "\r\n" + one.substr(77, 4923)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string original =
            "From: a@example.com\r\nTo: b@example.com\r\nSubject: b64\r\nMIME-Version: 1.0\r\n"
            "Content-Type: multipart/mixed; boundary=\"B\"\r\n\r\npreamble\r\n--B\r\n"
            "Content-Type: text/plain\r\n\r\nhello\r\n--B\r\nContent-Type: application/octet-stream\r\n"
            "Content-Transfer-Encoding: base64\r\nContent-Disposition: attachment; filename=\"n.bin\"\r\n\r\n" +
            c.body + "\r\n--B--\r\n";
        ASSERT_EQ(messageFacts(original).at("part.1.sha256"), sha256Of(bytes));
        const int h = MimeCreateMessage();
        ASSERT_EQ(MimeImportMessageExA(h, MIME_IMPORT_MEMORY, 0, original.data(), uint32_t(original.size())), 1);
        const std::string text = exportText(h);
        testsupport::TempDir dir;
        ASSERT_EQ(MimeExtractFileExA(h, 2, nullptr, (dir / "n.bin").c_str(), 0), 1);
        EXPECT_EQ(testsupport::readFile(dir / "n.bin"), bytes);
        MimeDeleteMessage(h);
        EXPECT_LE(longestLine(text), 76u);
        const Facts f = messageFacts(text);
        EXPECT_EQ(f.at("defects"), "");
        EXPECT_EQ(f.at("part.1.cte"), "base64");
        EXPECT_EQ(f.at("part.1.sha256"), sha256Of(bytes));
        const int again = MimeCreateMessage();
        ASSERT_EQ(MimeImportMessageExA(again, MIME_IMPORT_MEMORY, 0, text.data(), uint32_t(text.size())), 1);
        ASSERT_EQ(MimeExtractFileExA(again, 2, nullptr, (dir / "again.bin").c_str(), 0), 1);
        EXPECT_EQ(testsupport::readFile(dir / "again.bin"), bytes);
        MimeDeleteMessage(again);
    }
}

// A multipart message whose parts were all deleted still ends with its closing delimiter.
TEST_F(MimeExport, EmptiedMultipartIsStillClosed)
{
    const int h = MimeComposeMessageA("a@example.com", "b@example.com", nullptr, "S", "text\n", nullptr, 0, 0);
    ASSERT_NE(h, INVALID_MESSAGE);
    ASSERT_EQ(MimeAttachDataA(h, "xyz", 3, "f.bin", nullptr, MIME_ATTACH_BASE64), 1);
    const std::string boundary = MimeGetMessageBoundaryA(h);
    ASSERT_EQ(MimeDeleteMessagePart(h, 2), 1);
    ASSERT_EQ(MimeDeleteMessagePart(h, 1), 1);
    ASSERT_EQ(MimeGetMessagePartCount(h), 1);
    EXPECT_EQ(exportText(h, MIME_OPTION_NOHEADERS),
              "This is a multipart message in MIME format.\r\n\r\n--" + boundary + "--\r\n");
    MimeDeleteMessage(h);
}

}  // namespace

// Non-ASCII display names go out as encoded words standing for the whole phrase, never inside
// quotes; Python reads every name and address back as given, and so do we.
TEST_F(MimeExport, AddressHeadersEncodeWholeDisplayNames)
{
    const std::string longName = [] {
        std::string s;
        for (int i = 0; i < 20; ++i)
            s += "\xE9\x99\xB3\xE5\xA4\xA7\xE6\x96\x87";  // long enough for several words and a fold
        return s;
    }();
    struct Case {
        std::string value;
        std::string expected;  // display name, tab, address; one line per address
    } cases[] = {
        {"plain@example.com, Alarm Desk <desk@example.com>", "\tplain@example.com\nAlarm Desk\tdesk@example.com"},
        {"\"\xE9\x99\xB3, \xE5\xA4\xA7\xE6\x96\x87\" <chan@example.com>",
         "\xE9\x99\xB3, \xE5\xA4\xA7\xE6\x96\x87\tchan@example.com"},
        {"\xE9\x99\xB3\xE5\xA4\xA7\xE6\x96\x87 <chan@example.com>", "\xE9\x99\xB3\xE5\xA4\xA7\xE6\x96\x87\tchan@example.com"},
        {"\"Zo\xC3\xAB \\\"Z\\\" Ng\" <zoe@example.com>", "Zo\xC3\xAB \"Z\" Ng\tzoe@example.com"},
        {"a@example.com, \"Doe, Jane\" <jane@example.com>, J\xC3\xBCrgen M\xC3\xBCller <jm@example.com>, "
         "\"Dept. <Ops> \xE9\x99\xB3\" <ops@example.com>",
         "\ta@example.com\nDoe, Jane\tjane@example.com\nJ\xC3\xBCrgen M\xC3\xBCller\tjm@example.com\n"
         "Dept. <Ops> \xE9\x99\xB3\tops@example.com"},
        {"=?not-a-word?= <x@example.com>", "=?not-a-word?=\tx@example.com"},
        {longName + " <long@example.com>", longName + "\tlong@example.com"},
    };
    struct Setting {
        int charset, encoding;
    } settings[] = {{MIME_CHARSET_UTF8, MIME_ENCODING_8BIT},
                    {MIME_CHARSET_UTF8, MIME_ENCODING_QUOTED},
                    {MIME_CHARSET_BIG5, MIME_ENCODING_BASE64}};
    for (const Setting& s : settings) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::to_string(s.charset) + "/" + std::to_string(s.encoding) + " " + c.value);
            const int h = MimeComposeMessageA("desk@example.com", c.value.c_str(), c.value.c_str(), "S", "t", nullptr,
                                              s.charset, s.encoding);
            ASSERT_NE(h, INVALID_MESSAGE);
            EXPECT_EQ(std::string(MimeGetMessageHeaderA(h, "To")), c.value);
            const std::string text = exportText(h);
            for (const auto& l : headerLines(text))
                for (unsigned char ch : l)
                    ASSERT_TRUE(ch >= 0x20 && ch < 0x7F) << l;
            const Facts f = messageFacts(text);
            EXPECT_EQ(f.at("defects"), "");
            // A name too long for one encoded word is split into several; Python keeps a blank
            // between adjacent words of a phrase where RFC 2047 readers drop it.
            auto read = [&](std::string v) {
                if (c.value == longName + " <long@example.com>")
                    v.erase(std::remove(v.begin(), v.end(), ' '), v.end());
                return v;
            };
            EXPECT_EQ(read(f.at("addresses.To")), c.expected);
            EXPECT_EQ(read(f.at("addresses.Cc")), c.expected);
            // Our own recipient list: each address once per header, whatever the names hold.
            std::string addresses;
            for (size_t pos = 0; pos < c.expected.size();) {
                const size_t tab = c.expected.find('\t', pos), end = std::min(c.expected.find('\n', pos), c.expected.size());
                addresses += (addresses.empty() ? "" : ",") + c.expected.substr(tab + 1, end - tab - 1);
                pos = end + 1;
            }
            char list[1024];
            ASSERT_GT(MimeGetAllRecipientsA(h, nullptr, list, sizeof list), 0);
            EXPECT_EQ(std::string(list), addresses + "," + addresses);
            MimeDeleteMessage(h);
        }
    }
}

// Every header of a name in the order list is written, in stored order, not only the first:
// a message read with three "Received" lines goes out with all three.
TEST_F(MimeExport, RepeatedHeadersOfTheOrderListAreAllWritten_NotOnlyTheFirst)
{
    const std::string text = "Received: from a\r\nReceived: from b\r\nReceived: from c\r\nSubject: s\r\n"
                             "Thread-Index: AQ1\r\nThread-Index: AQ2\r\n\r\nbody\r\n";
    const int h = MimeCreateMessage();
    ASSERT_EQ(MimeImportMessageExA(h, MIME_IMPORT_MEMORY, 0, text.data(), uint32_t(text.size())), 1);
    const std::string all = exportText(h, MIME_OPTION_ALLHEADERS);
    EXPECT_NE(all.find("Received: from a\r\nReceived: from b\r\nReceived: from c\r\n"), std::string::npos) << all;
    const std::string plain = exportText(h, 0);
    EXPECT_NE(plain.find("Thread-Index: AQ1\r\nThread-Index: AQ2\r\n"), std::string::npos) << plain;
    EXPECT_EQ(plain.find("Received:"), std::string::npos) << plain;  // still withheld
    MimeDeleteMessage(h);
}

// A container that sets its boundary again replaces its own: the message keeps one level and
// goes out under the new boundary, where a second level would leave the first one open.
TEST_F(MimeExport, ContainerSettingItsBoundaryAgainReplacesIt_DeviatesFromOpeningALevel)
{
    const int h = MimeCreateMessage();
    ASSERT_EQ(MimeSetMessageHeaderA(h, "Content-Type", "multipart/mixed; boundary=\"first-b\""), 1);
    ASSERT_GE(MimeCreateMessagePartExA(h, 0, 0, "one\n"), 1);
    ASSERT_EQ(MimeSetMessageHeaderExA(h, 0, "Content-Type", "multipart/mixed; boundary=\"second-b\"", 0), 1);
    MimeSetMessagePart(h, 0);
    EXPECT_STREQ(MimeGetMessageBoundaryA(h), "second-b");
    const std::string text = exportText(h);
    EXPECT_EQ(text.find("first-b"), std::string::npos) << text;
    const Facts f = messageFacts(text);
    EXPECT_EQ(f.at("defects"), "") << text;
    EXPECT_EQ(f.at("tree"), "multipart/mixed(text/plain)");
    EXPECT_EQ(f.at("body.plain"), "one\r\n");
    MimeDeleteMessage(h);
}
