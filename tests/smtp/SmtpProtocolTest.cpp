// The protocol pieces behind the interface: reply reader, EHLO keywords, recipient lists, the data
// filter, base64, xtext, the message date and the transfer clock.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <cstring>
#include <random>

#include "Errors.h"
#include "SmtpInternal.h"

using namespace smtp;

namespace {

// Tests the protocol pieces by direct calls, with no connection. Reply bytes go one at a time into
// a ReplyParser, whose kept lines feed ParseEhloLines; message text goes through DataFilter in
// pieces and is compared with fixed wire forms and with a simple model built from normalise and
// unstuff. The remaining tests compare encoders, the date and transfer figures with worked values.
// The date and transfer tests change process-wide state, the time zone and the tick source, and
// put it back at their end.
struct ReplyCase {
    const char* bytes;
    ReplyParser::Step step;
    int code;
    const char* text;
};

// Stops at the first step other than More, or returns More when the bytes run out. The count in
// used includes the byte that decided the step, so it is the offset where the next reply starts.
ReplyParser::Step feedAll(ReplyParser& p, std::string_view bytes, size_t* used = nullptr)
{
    ReplyParser::Step s = ReplyParser::Step::More;
    size_t i = 0;
    while (i < bytes.size() && s == ReplyParser::Step::More)
        s = p.feed(bytes[i++]);
    if (used)
        *used = i;
    return s;
}

}  // namespace

TEST(SmtpReply, ParsesCodesAndFoldsText)
{
    using S = ReplyParser::Step;
    // Codes are stripped, and each run of blanks or line end folds to one space, which is why the
    // texts end in a space. Only the first line must start with a valid code: a later "xyz" is
    // kept as text, and 251 in the middle does not change the reported 250.
    const ReplyCase cases[] = {
        {"250-a\r\n250-b\r\n250 c\r\n", S::Done, 250, "a b c "},
        {"220 ok\r\n", S::Done, 220, "ok "},
        {"250-first\r\n250\r\n", S::Done, 250, "first "},  // a bare code ends the reply
        {"250-a\r\n251-b\r\n250 c\r\n", S::Done, 250, "a b c "},
        {"354 go  on\t\r\n", S::Done, 354, "go on "},
        {"250\r\n", S::Done, 250, ""},
        {"  \t\r\n", S::Invalid, 0, ""},
        {"abc\r\n", S::Invalid, 0, ""},
        {"25x ok\r\n", S::Invalid, 0, ""},
        {"250-a\r\nxyz\r\n250 b\r\n", S::Done, 250, "a xyz b "},
        {"250-a\r\n", S::More, 250, "a "},
    };
    for (const auto& c : cases) {
        ReplyParser p;
        ReplyParser::Step s = feedAll(p, c.bytes);
        EXPECT_EQ(s, c.step) << c.bytes;
        // After Invalid the code and text mean nothing, so the 0 and "" in those rows are not
        // compared.
        if (c.step != S::Invalid) {
            EXPECT_EQ(p.code(), c.code) << c.bytes;
            EXPECT_EQ(p.text(), c.text) << c.bytes;
        }
    }
}

TEST(SmtpReply, StopsAtTheEndOfOneReply)
{
    ReplyParser p;
    size_t used = 0;
    std::string bytes = "250 one\r\n354 two\r\n";
    EXPECT_EQ(feedAll(p, bytes, &used), ReplyParser::Step::Done);
    // The first reply is 9 bytes long, so used is 9 and the second reply is left untouched for the
    // next parser.
    EXPECT_EQ(bytes.substr(used), "354 two\r\n");
}

TEST(SmtpReply, TextIsCutAtItsRoom)
{
    ReplyParser p;
    std::string bytes = "250 " + std::string(10000, 'x') + "\r\n";
    // Bytes beyond the room are dropped, yet the line end after them must still be seen or the
    // reply would never finish.
    EXPECT_EQ(feedAll(p, bytes), ReplyParser::Step::Done);
    EXPECT_EQ(p.text().size(), ReplyParser::kMaxText);
}

// A server that never ends its line, or its reply, fills the text's room and no more: the lines
// kept for the EHLO parser share that room, and the keywords of an honest reply are kept whole.
TEST(SmtpReply, EndlessLinesAndRepliesStayWithinTheRoom)
{
    std::string longLine = "220 " + std::string(1 << 20, 'x');
    std::string manyLines = "220-first\r\n";
    // Every line has the continuation dash, so the reply never ends. Every other line is empty: it
    // adds no text, so a limit on text alone would let the list of lines grow without end.
    for (int i = 0; i < 100000; ++i)
        manyLines += i % 2 ? "220-\r\n" : "220-SIZE 1000\r\n";
    const std::string* floods[] = {&longLine, &manyLines};
    for (const std::string* bytes : floods) {
        ReplyParser p;
        EXPECT_EQ(feedAll(p, *bytes), ReplyParser::Step::More);
        EXPECT_LE(p.text().size(), ReplyParser::kMaxText);
        // Starts at one per line, so empty lines cost room too: "SIZE 1000" and "" together count
        // 2 + 9 = 11.
        size_t kept = p.lines().size();
        for (const std::string& line : p.lines())
            kept += line.size();
        EXPECT_LE(kept, p.linesKept());
        EXPECT_LE(p.linesKept(), ReplyParser::kMaxText);
    }
    ReplyParser ehlo;
    // The 4000-byte line stands before the real keywords, which must still fit in the room after
    // it.
    std::string reply = "250-peer.test\r\n" + std::string("250-X-") + std::string(4000, 'y') +
                        "\r\n250-AUTH LOGIN PLAIN\r\n250 STARTTLS\r\n";
    ASSERT_EQ(feedAll(ehlo, reply), ReplyParser::Step::Done);
    EXPECT_EQ(ParseEhloLines(ehlo.lines()), uint32_t(0x40 | 0x1000 | 0x80));
}

TEST(SmtpEhlo, KeywordsFromEachLineAndMechanismsFromAuthLines)
{
    // Only the first word of a line is a keyword, so "HELP SIZE STARTTLS" adds nothing, and it
    // must match whole, so X-DSN is not DSN. On AUTH lines the further words name mechanisms, in
    // either case, and "AUTH=LOGIN" counts like "AUTH LOGIN".
    struct Case {
        std::vector<std::string> lines;
        uint32_t options;
    } cases[] = {
        {{"peer.test", "SIZE 1000", "8BITMIME", "STARTTLS", "AUTH LOGIN PLAIN"}, 0x8 | 0x20 | 0x80 | 0x40 | 0x1000},
        {{"dsn.example.com says hi", "SIZE"}, 0x8},
        {{"host", "X-DSN", "HELP SIZE STARTTLS", "SMTPUTF8"}, 0x100},
        {{"host", "AUTH=LOGIN", "auth cram-md5 xoauth2 oauthbearer"}, 0x40 | 0x2000 | 0x4000 | 0x8000},
        {{"host", "DSN", "EXPN", "VRFY", "ETRN"}, 0x4 | 0x1 | 0x2 | 0x10},
        {{"AUTH LOGIN"}, 0},  // the first line names the host, never a keyword
    };
    for (const auto& c : cases)
        EXPECT_EQ(ParseEhloLines(c.lines), c.options) << c.lines.back();
}

TEST(SmtpRecipients, SplitsOutsideQuotesAndDropsOverlongPieces)
{
    EXPECT_EQ(SplitRecipients("\"Doe, John\" <a@b.c>; x@y.z"),
              (std::vector<std::string>{"\"Doe, John\" <a@b.c>", "x@y.z"}));
    // Blanks are trimmed and empty pieces between separators vanish.
    EXPECT_EQ(SplitRecipients(" a@b.c ,, ;d@e.f"), (std::vector<std::string>{"a@b.c", "d@e.f"}));
    std::string longOne = std::string(120, 'a') + "@b.cc.dd";  // 128 bytes
    // A piece of 128 bytes is dropped whole, not shortened, since a shortened address would name
    // another mailbox; the pieces after it are kept.
    EXPECT_EQ(SplitRecipients(longOne + ",x@y.z"), (std::vector<std::string>{"x@y.z"}));
    std::string fits = std::string(119, 'a') + "@b.cc.dd";  // 127 bytes
    EXPECT_EQ(SplitRecipients(fits).size(), 1u);
}

namespace {
// One DataFilter takes all the pieces, so its state at a piece's end carries into the next. What
// finish returns is handed back separately and is not part of the result.
std::string filterPieces(const std::vector<std::string>& pieces, std::string* end = nullptr)
{
    DataFilter f;
    std::string out;
    for (const auto& p : pieces)
        f.filter(p.data(), p.size(), out);
    if (end)
        *end = std::string(f.finish());
    return out;
}

// The model for line ends: CR LF, a lone CR and a lone LF each become one CR LF. So "\r\r\n" gives
// two line ends, the first CR standing alone.
std::string normalise(const std::string& in)
{
    std::string out;
    for (size_t i = 0; i < in.size(); ++i) {
        if (in[i] == '\r') {
            out += "\r\n";
            if (i + 1 < in.size() && in[i + 1] == '\n')
                ++i;
        } else if (in[i] == '\n') {
            out += "\r\n";
        } else {
            out += in[i];
        }
    }
    return out;
}

// The receiver's side of dot stuffing: removes one dot at each line start.
std::string unstuff(const std::string& wire)
{
    std::string out;
    bool lineStart = true;
    for (size_t i = 0; i < wire.size(); ++i) {
        if (lineStart && wire[i] == '.') {
            // Cleared so that only the first dot goes: "..x" becomes ".x".
            lineStart = false;
            continue;
        }
        out += wire[i];
        lineStart = wire[i] == '\n';
    }
    return out;
}
}  // namespace

TEST(SmtpData, LineEndsAndDotsAcrossCalls)
{
    // The end depends on where the text stopped: in mid-line it needs a line end and the dot line,
    // after a full line just the dot line, and after a CR the missing LF first. A CR is written at
    // once and its LF follows with the next byte, so "a\r" then "\nb" gives one line end, not two.
    struct Case {
        std::vector<std::string> pieces;
        const char* wire;
        const char* end;
    } cases[] = {
        {{"a\nb"}, "a\r\nb", "\r\n.\r\n"},
        {{".x\r\n"}, "..x\r\n", ".\r\n"},
        {{"a\rb"}, "a\r\nb", "\r\n.\r\n"},
        {{"a\r", "\nb"}, "a\r\nb", "\r\n.\r\n"},
        {{"a\r"}, "a\r", "\n.\r\n"},
        {{"x\r\n", ".\r\n", "."}, "x\r\n..\r\n..", "\r\n.\r\n"},
        {{"\n\r\n\r"}, "\r\n\r\n\r", "\n.\r\n"},
    };
    for (const auto& c : cases) {
        std::string end;
        EXPECT_EQ(filterPieces(c.pieces, &end), c.wire) << c.pieces[0];
        EXPECT_EQ(end, c.end) << c.pieces[0];
    }
}

TEST(SmtpData, UnstuffedOutputIsTheNormalisedInput)
{
    // The fixed seed makes a failing round repeat on every run.
    std::mt19937 rng(7);
    // Three of the five characters are special, so pairs, lone CRs and leading dots come up often.
    const char alphabet[] = {'\r', '\n', '.', 'a', ' '};
    for (int round = 0; round < 500; ++round) {
        std::string in;
        size_t n = rng() % 64;
        for (size_t i = 0; i < n; ++i)
            in += alphabet[rng() % 5];
        std::vector<std::string> pieces;
        for (size_t i = 0; i < in.size();) {
            // Pieces of 1 to 5 bytes split CR LF pairs and put dots first in a call; substr
            // shortens the last piece.
            size_t k = 1 + rng() % 5;
            pieces.push_back(in.substr(i, k));
            i += k;
        }
        std::string end;
        std::string wire = filterPieces(pieces, &end) + end;
        // The wire always ends with the end line, and everything before it unstuffs to the input.
        ASSERT_GE(wire.size(), 3u);
        // Cuts only the final ".\r\n". A line end added before it stays in the body, so the
        // expected text gains one when it lacks it: "a." goes out as "a.\r\n.\r\n" and leaves
        // "a.\r\n".
        std::string body = wire.substr(0, wire.size() - 3);
        std::string expect = normalise(in);
        if (!expect.empty() && !expect.ends_with("\r\n"))
            expect += "\r\n";
        EXPECT_EQ(unstuff(body), expect);
    }
}

TEST(SmtpBase64, NeedsFourPerThreeAndATerminator)
{
    // The last input contains NUL bytes, so its length of 8 is given explicitly; a plain literal
    // would stop at the first one.
    const std::pair<std::string_view, const char*> known[] = {
        {"", ""}, {"M", "TQ=="}, {"Ma", "TWE="}, {"Man", "TWFu"}, {std::string_view("\0user\0pw", 8), "AHVzZXIAcHc="}};
    for (auto [in, out] : known)
        EXPECT_EQ(Base64(in), out);
    char buffer[64];
    for (int n = 0; n <= 20; ++n) {
        std::string input(size_t(n), 'z');
        // Four characters for each started group of three, plus the terminator: 4 bytes make 2
        // groups, so 9.
        int need = 4 * ((n + 2) / 3) + 1;
        EXPECT_EQ(EncodeBase64(input.data(), n, buffer, need), need - 1) << n;
        // For empty input need is 1 and the successful result is 0 as well, so a smaller buffer
        // could not be told apart by its return value.
        if (need > 1) {
            EXPECT_EQ(EncodeBase64(input.data(), n, buffer, need - 1), 0) << n;
            EXPECT_EQ(tv::GetLastError(), TV_ERROR_BUFFER_TOO_SMALL) << n;
        }
    }
    EXPECT_EQ(EncodeBase64(nullptr, 1, buffer, 64), 0);
    EXPECT_EQ(tv::GetLastError(), TV_ERROR_INVALID_PARAMETER);
}

TEST(SmtpXtext, EncodesPlusEqualsAndControls)
{
    // Each escape is a plus sign and the byte in upper-case hex: "+" is 2B, "=" is 3D and a space
    // is 20.
    EXPECT_EQ(Xtext("a+b=c d@e.f"), "a+2Bb+3Dc+20d@e.f");
    // A NUL counts as a line break too; the explicit length keeps it inside the view.
    EXPECT_EQ(HasLineBreak(std::string_view("a\0b", 3)), true);
    EXPECT_EQ(HasLineBreak("a\rb"), true);
    EXPECT_EQ(HasLineBreak("ab"), false);
}

TEST(SmtpDate, LocalZoneWithItsSign)
{
    // Newfoundland changes between -0330 and -0230 with summer time, so only the common start is
    // compared.
    const std::pair<const char*, const char*> zones[] = {
        {"Asia/Kolkata", "+0530"}, {"UTC", "+0000"}, {"America/St_Johns", "-0"}};
    const char* old = std::getenv("TZ");
    // Copied, because setenv may invalidate the pointer getenv returned.
    std::string saved = old ? old : "";
    for (auto [zone, tail] : zones) {
        setenv("TZ", zone, 1);
        tzset();
        std::string date = CurrentDate();
        EXPECT_NE(date.find(std::string(" ") + tail), std::string::npos) << zone << ": " << date;
        // The length holds only if the day has two digits, as in "Mon, 01 Jan 2024 00:00:00
        // +0000".
        EXPECT_EQ(date.size(), 31u) << date;
    }
    // An unset TZ and an empty one differ, so the variable is removed if it was not there.
    if (old)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

namespace {
uint32_t g_now = 0;
uint32_t steppedTick() { return g_now; }
}  // namespace

TEST(SmtpTransfer, RateAndEstimateFromTheClock)
{
    SetTickSource(&steppedTick);
    Client c;
    SMTPTRANSFERSTATUS s;
    // A client whose start tick is still 0 must report no elapsed time.
    FillTransferStatus(c, s);
    EXPECT_EQ(s.dwTimeElapsed, 0u);
    c.startTick = 1000;
    c.bytesTotal = 20000;
    g_now = 1000;
    FillTransferStatus(c, s);
    EXPECT_EQ(s.dwTimeElapsed, 0u);
    // With no time elapsed the rate is 0 rather than a division by zero.
    EXPECT_EQ(s.dwBytesPerSecond, 0u);
    c.bytesCopied = 5000;
    g_now = 11000;
    FillTransferStatus(c, s);
    EXPECT_EQ(s.dwBytesTotal, 20000u);
    EXPECT_EQ(s.dwBytesCopied, 5000u);
    // 11000 - 1000 ticks are 10 seconds; 5000 bytes in that time give 500 per second, and the
    // 15000 left need 30 more.
    EXPECT_EQ(s.dwTimeElapsed, 10u);
    EXPECT_EQ(s.dwBytesPerSecond, 500u);
    EXPECT_EQ(s.dwTimeEstimated, 30u);
    c.bytesCopied = 0;
    FillTransferStatus(c, s);
    // With nothing copied there is no rate to divide by, so the estimate is a fixed 3600.
    EXPECT_EQ(s.dwTimeEstimated, 3600u);
    c.bytesCopied = 20000;
    c.endTick = 5000;  // the clock stops at the end of data
    FillTransferStatus(c, s);
    // 5000 - 1000 gives 4 seconds, although the clock still reads 11000.
    EXPECT_EQ(s.dwTimeElapsed, 4u);
    // Later tests must not keep running on the stepped clock.
    SetTickSource(nullptr);
}
