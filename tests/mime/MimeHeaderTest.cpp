// Parts, headers and body text through the exported interface.
#include <gtest/gtest.h>

#include "TovrinErrors.h"
#include "TovrinMime.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

class MimeMessage : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(MimeInitializeA(0), 1);
        h = MimeCreateMessage();
        ASSERT_NE(h, INVALID_MESSAGE);
    }
    void TearDown() override
    {
        MimeDeleteMessage(h);
        MimeUninitialize();
    }
    std::vector<std::string> headerNames()
    {
        std::vector<std::string> names;
        char name[128];
        for (int r = MimeGetFirstMessageHeaderA(h, name, sizeof name, nullptr, 0); r == 1;
             r = MimeGetNextMessageHeaderA(h, name, sizeof name, nullptr, 0))
            names.push_back(name);
        return names;
    }
    std::string body()
    {
        std::string text(size_t(MimeGetContentLength(h)) * 4 + 16, '\0');
        int n = MimeGetMessageTextA(h, 0, text.data(), int(text.size()));
        text.resize(size_t(n > 0 ? n : 0));
        return text;
    }
    int h = INVALID_MESSAGE;
};

}  // namespace

// The headers the library knows keep its own spelling, "Message-Id" however the caller writes it
// (the rule for other names would keep "Message-ID").
TEST_F(MimeMessage, HeaderNamesAreCanonicalOrRefused_KnownNamesInTheLibrarysSpelling_DeviatesFromMessageID)
{
    struct Case {
        const char* given;
        const char* stored;  // null: refused
    } cases[] = {
        {"content-TYPE", "Content-Type"},
        {"x-my-header:", "X-My-Header"},
        {"subject :", "Subject"},
        {"  reply-to", "Reply-To"},
        {"MIME-version", "MIME-Version"},
        {"message-ID", "Message-Id"},
        {"x-mY-header", "X-MY-Header"},
        {"x--odd", "X--Odd"},
        {"Bad Name", nullptr},
        {"Bad\x01", nullptr},
        {"Na\xC3\xAFve", nullptr},
        {"a:b", nullptr},
        {"", nullptr},
        {":", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.given);
        MimeClearMessageHeaders(h);
        int r = MimeSetMessageHeaderA(h, c.given, "v");
        if (!c.stored) {
            EXPECT_EQ(r, 0);
            EXPECT_EQ(MimeGetLastError(), TV_ERROR_INVALID_MESSAGE_HEADER);
            EXPECT_TRUE(headerNames().empty());
            continue;
        }
        ASSERT_EQ(r, 1);
        EXPECT_EQ(headerNames(), std::vector<std::string>{c.stored});
        EXPECT_STREQ(MimeGetMessageHeaderA(h, c.given), "v");  // looked up the same way
    }
}

TEST_F(MimeMessage, DeletedHeaderSlotIsReused)
{
    MimeClearMessageHeaders(h);
    MimeSetMessageHeaderA(h, "A", "1");
    MimeSetMessageHeaderA(h, "B", "2");
    MimeSetMessageHeaderA(h, "C", "3");
    ASSERT_EQ(MimeSetMessageHeaderA(h, "b", ""), 1);  // an empty value deletes
    EXPECT_EQ(MimeGetMessageHeaderA(h, "B"), nullptr);
    EXPECT_EQ(MimeGetLastError(), TV_ERROR_INVALID_MESSAGE_HEADER);
    EXPECT_EQ(headerNames(), (std::vector<std::string>{"A", "C"}));
    EXPECT_EQ(MimeEnumMessageHeadersA(h, nullptr, 0), 2);
    MimeSetMessageHeaderA(h, "D", "4");
    EXPECT_EQ(headerNames(), (std::vector<std::string>{"A", "D", "C"}));
    MimeSetMessageHeaderA(h, "a", "one");  // replaces in place, new spelling
    EXPECT_EQ(headerNames(), (std::vector<std::string>{"A", "D", "C"}));
    EXPECT_STREQ(MimeGetMessageHeaderA(h, "A"), "one");
    EXPECT_EQ(MimeDeleteMessageHeaderA(h, "D"), 1);
    EXPECT_EQ(MimeDeleteMessageHeaderA(h, "D"), 0);
    EXPECT_EQ(MimeGetLastError(), TV_ERROR_INVALID_MESSAGE_HEADER);
    const char* list[4] = {};
    EXPECT_EQ(MimeEnumMessageHeadersA(h, list, 1), 2);
    EXPECT_STREQ(list[0], "A");
    EXPECT_EQ(list[1], nullptr);
}

TEST_F(MimeMessage, BlanksAreNormalisedOutsideQuotes)
{
    struct Case {
        const char* given;
        const char* stored;
    } cases[] = {
        {"  a   b\t\tc  ", "a b c"},
        {"line\r\n\tfolded", "line folded"},
        {"say \"a   b\"  'c \t d'  end", "say \"a   b\" 'c   d' end"},
        {"\"open   quote", "\"open   quote"},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(MimeSetMessageHeaderA(h, "X-Test", c.given), 1);
        EXPECT_STREQ(MimeGetMessageHeaderA(h, "X-Test"), c.stored) << c.given;
    }
    EXPECT_EQ(MimeSetMessageHeaderA(h, "X-Test", "   "), 1);  // only blanks: deleted
    EXPECT_EQ(MimeGetMessageHeaderA(h, "X-Test"), nullptr);
}

TEST_F(MimeMessage, NonAsciiValuesReadBackExactly)
{
    const std::vector<std::string> values = {
        "Gr\xC3\xBC\xC3\x9F"
        "e",
        "caf\xC3\xA9 = 50% _off_ ? yes",
        "\xE4\xB8\xAD\xE6\x96\x87\xE6\xB8\xAC\xE8\xA9\xA6 mixed \xE6\x96\x87\xE5\xAD\x97",
        "J\xC3\xBCrgen M\xC3\xBCller <jm@example.com>", "plain =?utf-8?Q?looks_encoded?= text"};
    for (const auto& v : values) {
        ASSERT_EQ(MimeSetMessageHeaderA(h, "Subject", v.c_str()), 1);
        EXPECT_EQ(std::string(MimeGetMessageHeaderA(h, "Subject")), v);
        char buf[512];
        EXPECT_EQ(MimeGetMessageHeaderExA(h, -1, "subject", buf, sizeof buf, 0), int(v.size()));
        EXPECT_EQ(std::string(buf), v);
        EXPECT_EQ(MimeGetMessageHeaderExA(h, -1, "subject", nullptr, 0, 0), int(v.size()));
    }
    ASSERT_EQ(MimeSetMessageHeaderW(h, u"Subject", u"\u4E2D\u6587 \u00E9t\u00E9"), 1);
    EXPECT_EQ(std::u16string(MimeGetMessageHeaderW(h, u"Subject")), u"\u4E2D\u6587 \u00E9t\u00E9");
}

TEST_F(MimeMessage, AllHeadersReportsTheSizeAndWholeLines)
{
    MimeClearMessageHeaders(h);
    MimeSetMessageHeaderA(h, "From", "a@b.c");  // 13 + 4
    MimeSetMessageHeaderA(h, "Subject", "Hi");  // 9 + 4
    const std::string all = "From: a@b.c\r\nSubject: Hi\r\n";
    int need = MimeGetAllHeadersA(h, nullptr, 0);
    EXPECT_EQ(need, int(all.size()) + 1);
    std::string buf(size_t(need), 'x');
    EXPECT_EQ(MimeGetAllHeadersA(h, buf.data(), need), int(all.size()));
    EXPECT_EQ(std::string(buf.c_str()), all);
    EXPECT_EQ(MimeGetAllHeadersA(h, buf.data(), need - 1), 13);
    EXPECT_EQ(MimeGetLastError(), TV_ERROR_BUFFER_TOO_SMALL);
    EXPECT_EQ(std::string(buf.c_str()), "From: a@b.c\r\n");
    std::u16string w(size_t(need), u'x');
    EXPECT_EQ(MimeGetAllHeadersW(h, w.data(), need), int(all.size()));
}

TEST_F(MimeMessage, SecondPartMakesTheMessageMultipart)
{
    ASSERT_EQ(MimeGetMessagePartCount(h), 1);
    EXPECT_EQ(MimeGetMessageBoundaryA(h), nullptr);
    EXPECT_EQ(MimeGetLastError(), TV_ERROR_INVALID_MESSAGE_BOUNDARY);
    ASSERT_EQ(MimeCreateMessagePart(h), 1);
    EXPECT_EQ(MimeGetMessagePart(h), 1);
    EXPECT_STREQ(MimeGetMessageHeaderA(h, "Content-Type"), "text/plain; charset=utf-8");
    EXPECT_STREQ(MimeGetMessageHeaderA(h, "Content-Transfer-Encoding"), "8bit");
    const char* boundary = MimeGetMessageBoundaryA(h);
    ASSERT_NE(boundary, nullptr);
    EXPECT_EQ(std::string(boundary).rfind("----=_TV1274_0001_", 0), 0u) << boundary;
    EXPECT_EQ(MimeSetMessagePart(h, 0), 1);
    EXPECT_EQ(std::string(MimeGetMessageHeaderA(h, "Content-Type")),
              "multipart/mixed; boundary=\"" + std::string(boundary) + "\"");
    EXPECT_EQ(std::u16string(MimeGetMessageBoundaryW(h)).size(), std::string(boundary).size());
}

TEST_F(MimeMessage, DeletingAPartMovesLaterPartsDown)
{
    MimeCreateMessagePartExA(h, 0, 0, "one");
    MimeCreateMessagePartExA(h, 0, 0, "two");
    ASSERT_EQ(MimeGetMessagePartCount(h), 3);
    EXPECT_EQ(MimeDeleteMessagePart(h, 1), 1);
    EXPECT_EQ(MimeGetMessagePartCount(h), 2);
    MimeSetMessagePart(h, 1);
    EXPECT_EQ(body(), "two");
    EXPECT_EQ(MimeDeleteMessagePart(h, -1), 1);  // the current part
    EXPECT_EQ(MimeGetMessagePart(h), 0);
}

TEST_F(MimeMessage, HeaderExWorksOnAnotherPartAndRestoresTheCurrentOne)
{
    MimeCreateMessagePart(h);
    MimeSetMessagePart(h, 0);
    EXPECT_EQ(MimeSetMessageHeaderExA(h, 1, "X-Part", "one", 0), 1);
    EXPECT_EQ(MimeGetMessagePart(h), 0);
    EXPECT_EQ(MimeGetMessageHeaderA(h, "X-Part"), nullptr);
    char buf[16];
    EXPECT_EQ(MimeGetMessageHeaderExA(h, 1, "X-Part", buf, sizeof buf, 0), 3);
    EXPECT_STREQ(buf, "one");
    EXPECT_EQ(MimeGetMessageHeaderExA(h, 1, "X-None", buf, sizeof buf, 0), 0);
    EXPECT_EQ(MimeSetMessageHeaderExA(h, 7, "X-Part", "one", 0), -1);
    EXPECT_EQ(MimeGetMessagePart(h), 0);
}

TEST_F(MimeMessage, BodyLineEndsBecomeCrLf)
{
    EXPECT_EQ(MimeSetMessageTextA(h, 0, "a\nb\r\nc\n"), 7);
    EXPECT_EQ(body(), "a\r\nb\r\nc\r\n");
    EXPECT_EQ(MimeGetContentLength(h), 9);
    // A CR at the end of the body pairs with an LF appended later.
    MimeSetMessageTextA(h, 0, "x\r");
    MimeAppendMessageTextA(h, "\ny");
    EXPECT_EQ(body(), "x\r\ny");
    EXPECT_EQ(MimeSetMessageTextA(h, 0, ""), 0);
    EXPECT_EQ(body(), "x\r\ny");
    MimeSetMessageTextA(h, 2, "Z");  // inside: cut there first
    EXPECT_EQ(body(), "x\rZ");
    MimeSetMessageTextA(h, 99, "!");  // past the end: append
    EXPECT_EQ(body(), "x\rZ!");
    MimeSetMessageTextA(h, 2, "\nq");  // a cut that leaves a CR at the end pairs with the LF
    EXPECT_EQ(body(), "x\r\nq");
    EXPECT_EQ(MimeClearMessageText(h), 1);
    EXPECT_EQ(MimeGetContentLength(h), 0);
}

// At most the size less one byte is copied, then the zero: copying the whole size and then the
// zero would write one byte past the caller's buffer.
TEST_F(MimeMessage, BodyReadsAreBoundedAndTerminated_DeviatesFromTerminatingPastTheBuffer)
{
    MimeSetMessageTextA(h, 0, "0123456789");
    char buf[8];
    std::memset(buf, 'x', sizeof buf);
    EXPECT_EQ(MimeGetMessageTextA(h, 0, buf, 4), 3);
    EXPECT_STREQ(buf, "012");
    EXPECT_EQ(buf[4], 'x');  // nothing past the given size
    EXPECT_EQ(MimeGetMessageTextA(h, 8, buf, 8), 2);
    EXPECT_STREQ(buf, "89");
    EXPECT_EQ(MimeGetMessageTextA(h, 10, buf, 8), 0);
    EXPECT_EQ(MimeGetMessageTextA(h, -1, buf, 8), 0);
    EXPECT_EQ(MimeGetLastError(), TV_ERROR_INVALID_PARAMETER);
    char16_t w[4];
    EXPECT_EQ(MimeGetMessageTextW(h, 0, w, 4), 3);
    EXPECT_EQ(std::u16string(w), u"012");
}

// Stored in the part's own set (not as the caller's UTF-8), so that export writes what it labels.
TEST_F(MimeMessage, TextIsStoredInThePartsSetAndRefusedWhenItCannotHoldIt_NotCopiedAsGiven)
{
    const std::string text = "caf\xC3\xA9 na\xC3\xAFve \xE2\x82\xAC\r\n";
    for (int cs : {MIME_CHARSET_UTF8, MIME_CHARSET_ISO8859_15, 1252, MIME_CHARSET_UTF16}) {
        SCOPED_TRACE(cs);
        int part = MimeCreateMessagePartExA(h, cs, MIME_ENCODING_8BIT, text.c_str());
        ASSERT_GT(part, 0);
        EXPECT_EQ(body(), text);
    }
    // A text the part's character set cannot hold is refused, not mangled.
    int part = MimeCreateMessagePartExA(h, MIME_CHARSET_ISO8859_1, 0, nullptr);
    ASSERT_GT(part, 0);
    EXPECT_EQ(MimeSetMessageTextA(h, 0, "\xE4\xB8\xAD"), 0);
    EXPECT_EQ(MimeGetLastError(), TV_ERROR_INVALID_CHARACTER_SET);
    EXPECT_EQ(MimeGetContentLength(h), 0);
}

TEST_F(MimeMessage, EncodedPartsKeepTheTextAsGiven_NotDecodedFirst)
{
    // Text set by a caller on a quoted-printable part is the text itself, even when it looks
    // like quoted-printable.
    ASSERT_GT(MimeCreateMessagePartExA(h, 0, MIME_ENCODING_QUOTED, "a=3Db"), 0);
    EXPECT_EQ(body(), "a=3Db");
    ASSERT_GT(MimeCreateMessagePartExA(h, 0, MIME_ENCODING_BASE64, "YWJj"), 0);
    EXPECT_EQ(body(), "YWJj");
}

TEST_F(MimeMessage, CompareText)
{
    MimeSetMessageTextA(h, 0, "Hello World");
    int off = 6;
    EXPECT_EQ(MimeCompareMessageTextA(h, &off, "world", 5, 0), 1);
    EXPECT_EQ(off, 11);
    off = 6;
    EXPECT_EQ(MimeCompareMessageTextA(h, &off, "world", 5, 1), 0);
    EXPECT_EQ(off, 6);
    off = 6;
    EXPECT_EQ(MimeCompareMessageTextA(h, &off, "World!", 6, 1), 0);
    EXPECT_EQ(off, 11);
    off = 0;
    EXPECT_EQ(MimeCompareMessageTextW(h, &off, u"Hello", 5, 1), 1);
}

// The body of a part of another set holds that set's bytes: the caller's text is compared in
// the same set, and the offset counts the body's bytes.
TEST_F(MimeMessage, CompareTextInThePartsCharacterSet)
{
    const std::string cafe = "caf\xC3\xA9 ok";
    struct Case {
        int charset;
        int offsetAfter;  // bytes of the body "café ok" in that set
        int offsetOfE;    // where "cafe" differs
    } cases[] = {{MIME_CHARSET_UTF8, 8, 3}, {MIME_CHARSET_ISO8859_1, 7, 3}, {1252, 7, 3}, {MIME_CHARSET_UTF16, 14, 6}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.charset);
        ASSERT_GT(MimeCreateMessagePartExA(h, c.charset, MIME_ENCODING_8BIT, cafe.c_str()), 0);
        int off = 0;
        EXPECT_EQ(MimeCompareMessageTextA(h, &off, cafe.c_str(), int(cafe.size()), 1), 1);
        EXPECT_EQ(off, c.offsetAfter);
        off = 0;
        EXPECT_EQ(MimeCompareMessageTextA(h, &off, "CAF\xC3\xA9 OK", int(cafe.size()), 0), 1);
        off = 0;
        EXPECT_EQ(MimeCompareMessageTextW(h, &off, u"caf\u00E9 ok", 7, 1), 1);
        EXPECT_EQ(off, c.offsetAfter);
        off = 0;
        EXPECT_EQ(MimeCompareMessageTextA(h, &off, "cafe ok", 7, 1), 0);
        EXPECT_EQ(off, c.offsetOfE);
    }
}

// In a set with shift sequences the caller's fragment is written with a shift into its mode and
// back out: a fragment in the middle of a run of the body, or at its start, is still found (the
// shift in may already be in force there, the shift back may not follow). Compared as a whole,
// shifts included, no fragment but one that ends the run would ever match.
TEST_F(MimeMessage, CompareTextFindsFragmentsInShiftingSets_DeviatesFromComparingTheirShifts)
{
    struct Case {
        const char* charset;
        const char* body;  // the bytes of the message, as other writers write them
        const char* fragment;
        int offset;
        int matched;
        int offsetAfter;
    } cases[] = {
        // "abc 東京タワー def"
        {"iso-2022-jp", "abc \x1B$BEl5~%?%o!<\x1B(B def", "\xE6\x9D\xB1\xE4\xBA\xAC", 4, 1, 11},
        {nullptr, nullptr, "\xE4\xBA\xAC", 9, 1, 11},
        {nullptr, nullptr, "\xE3\x82\xBF\xE3\x83\xAF\xE3\x83\xBC def", 11, 1, 24},
        {nullptr, nullptr, "\xE4\xBA\xAC\xE3\x82\xBF", 4, 0, 7},
        {nullptr, nullptr, "abc \xE6\x9D\xB1", 0, 1, 9},
        // "abc 东京 def"
        {"hz-gb-2312", "abc ~{6+>)~} def", "\xE4\xB8\x9C", 4, 1, 8},
        {nullptr, nullptr, "\xE4\xBA\xAC def", 8, 1, 16},
        {nullptr, nullptr, "\xE4\xBA\xAC", 4, 0, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fragment);
        if (c.body) {
            const std::string text = std::string("Content-Type: text/plain; charset=") + c.charset + "\r\n\r\n" + c.body;
            ASSERT_EQ(MimeImportMessageExA(h, MIME_IMPORT_MEMORY, 0, text.data(), uint32_t(text.size())), 1);
        }
        int off = c.offset;
        EXPECT_EQ(MimeCompareMessageTextA(h, &off, c.fragment, int(strlen(c.fragment)), 1), c.matched);
        EXPECT_EQ(off, c.offsetAfter);
    }
    // Outside those sets "~}" is text like any other.
    ASSERT_GT(MimeCreateMessagePartExA(h, MIME_CHARSET_ISO8859_1, MIME_ENCODING_7BIT, "a~x"), 0);
    int off = 0;
    EXPECT_EQ(MimeCompareMessageTextA(h, &off, "a~}", 3, 1), 0);
}

TEST_F(MimeMessage, VersionDigestAndPartSelection)
{
    EXPECT_STREQ(MimeGetMessageVersionA(h), "1.0");  // part 0 is text from the start
    EXPECT_EQ(MimeSetMessageVersionA(h, "2.5"), 1);
    EXPECT_STREQ(MimeGetMessageVersionA(h), "2.5");
    EXPECT_EQ(MimeSetMessageVersionA(h, ""), 1);
    EXPECT_EQ(std::u16string(MimeGetMessageVersionW(h)), u"1.0");
    MimeDeleteMessageHeaderA(h, "MIME-Version");
    EXPECT_EQ(MimeGetMessageVersionA(h), nullptr);
    char digest[64];
    EXPECT_EQ(MimeGetContentDigestA(h, digest, sizeof digest), 0);
    MimeSetMessageHeaderA(h, "Content-MD5", "Q2hlY2sgSW50ZWdyaXR5IQ==");
    EXPECT_EQ(MimeGetContentDigestA(h, digest, sizeof digest), 24);
    EXPECT_STREQ(digest, "Q2hlY2sgSW50ZWdyaXR5IQ==");
    char16_t wd[8];
    EXPECT_EQ(MimeGetContentDigestW(h, wd, 8), 7);
    EXPECT_EQ(MimeGetContentDigestA(h, digest, 0), -1);
    EXPECT_EQ(MimeGetLastError(), TV_ERROR_INVALID_PARAMETER);
}
