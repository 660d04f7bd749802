// The shared helpers from the inside: dotted quads, host-name checks, error mapping, conversions.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netdb.h>

#include <cerrno>
#include <cstring>

#include "Errors.h"
#include "Names.h"
#include "Text.h"
#include "TovrinMemory.h"

// Calls the library's internal helpers directly, without opening a connection. Tables cover
// address parsing and the translation of errno values, and single checks cover host names, text
// conversion and movable memory blocks. Two tests change process-wide settings, the IDN switch and
// an environment variable, so the order of the steps inside them matters.
TEST(NetCommon, DottedQuadParsing)
{
    struct Case {
        const char* text;
        const char* expect;  // nullptr = invalid
    } cases[] = {
        {"10.1", "10.0.0.1"},        {"0x7f.1", "127.0.0.1"},     {"1.2.3.4", "1.2.3.4"},
        {"1.2.3.4 more", "1.2.3.4"}, {"1.2.3.4\tx", "1.2.3.4"},    {"010.1.1.1", "10.1.1.1"},
        {"16909060", "1.2.3.4"},     {"1.0x20304", "1.2.3.4"},    {"255.255.255.255", "255.255.255.255"},
        {"0X0A.0.0.0XFF", "10.0.0.255"},
        {"1.2.3.256", nullptr},      {"1.2.3.4.5", nullptr},      {"1.2.3.4x", nullptr},
        {"256.1", nullptr},          {"1.16777216", nullptr},     {"", nullptr},
        {"1..2", nullptr},           {"0x", nullptr},             {"4294967296", nullptr},
    };
    for (auto c : cases) {
        uint32_t a = 0;
        bool ok = tv::ParseDottedQuad(c.text, &a);
        EXPECT_EQ(ok, c.expect != nullptr) << c.text;
        if (ok && c.expect) {
            // 16 bytes hold the longest quad, 15 characters, and its terminator.
            char buf[16];
            EXPECT_STREQ(tv::FormatDottedQuad(a, buf), c.expect) << c.text;
        }
    }
}

TEST(NetCommon, HostNameCheckWithAndWithoutIdn)
{
    EXPECT_TRUE(tv::CheckHostName("host-a.example"));
    EXPECT_FALSE(tv::CheckHostName("ab"));
    EXPECT_FALSE(tv::CheckHostName("-ab"));
    // A label may have 63 characters at most; the next check shows that 63 still pass.
    EXPECT_FALSE(tv::CheckHostName(std::string(64, 'a').c_str()));
    EXPECT_TRUE(tv::CheckHostName((std::string(63, 'a') + ".b").c_str()));
    const char* utf8 = "b\xc3\xbc" "cher.example";
    std::string out;
    EXPECT_TRUE(tv::CheckHostName(utf8));
    EXPECT_FALSE(tv::CheckHostName("b\xc3" "cher.example")) << "a broken sequence";
    EXPECT_TRUE(tv::NormalizeName(utf8, out));
    EXPECT_EQ(out, "xn--bcher-kva.example");
    // With IDN off, names beyond ASCII fail while plain ones keep working. The switch outlives
    // this test, so it has to be turned on again at the end.
    tv::SetIdnAvailable(false);
    EXPECT_FALSE(tv::CheckHostName(utf8));
    EXPECT_FALSE(tv::NormalizeName(utf8, out));
    EXPECT_TRUE(tv::NormalizeName("plain.example", out));
    tv::SetIdnAvailable(true);
}

TEST(NetCommon, ErrnoAndResolverResultsBecomeWinsockNumbers)
{
    // Several errno values may share one number, as ECONNRESET and EPIPE do, and 0 stays 0. EXDEV,
    // which is no socket error, becomes 10082.
    struct Case {
        int err, wsa;
    } errnos[] = {{ECONNREFUSED, 10061}, {ETIMEDOUT, 10060}, {ECONNRESET, 10054}, {EPIPE, 10054},
                  {ECONNABORTED, 10053}, {EADDRINUSE, 10048}, {EADDRNOTAVAIL, 10049}, {EWOULDBLOCK, 10035},
                  {EINPROGRESS, 10036}, {ENOTCONN, 10057}, {EHOSTUNREACH, 10065}, {ENETUNREACH, 10051},
                  {EINVAL, 10022}, {EMFILE, 10024}, {0, 0}, {EXDEV, 10082}};
    for (auto c : errnos)
        EXPECT_EQ(tv::WinsockFromErrno(c.err), c.wsa) << c.err;
    EXPECT_EQ(tv::WinsockFromEai(EAI_NONAME), 11001);
    EXPECT_EQ(tv::WinsockFromEai(EAI_AGAIN), 11002);
    EXPECT_EQ(tv::WinsockFromEai(EAI_FAIL), 11003);
    EXPECT_EQ(tv::WinsockFromEai(EAI_FAMILY), 10047);
    // Every mapped number has a text, so no raw errno reaches a caller.
    for (int e = 1; e < 134; ++e)
        EXPECT_NE(tv::ErrorText(tv::CodeFromWinsock(tv::WinsockFromErrno(e))), nullptr) << e;
}

TEST(NetCommon, TextConversions)
{
    // The sample holds characters of one, two, three and four UTF-8 bytes; the last needs a
    // surrogate pair in UTF-16.
    EXPECT_EQ(tv::Utf16ToUtf8(u"a\u00e9\u4e2d\U0001F600"), "a\xc3\xa9\xe4\xb8\xad\xf0\x9f\x98\x80");
    EXPECT_EQ(tv::Utf8ToUtf16("a\xc3\xa9\xe4\xb8\xad\xf0\x9f\x98\x80"), u"a\u00e9\u4e2d\U0001F600");
    // A byte that cannot start a sequence becomes U+FFFD, and decoding goes on with the next one.
    EXPECT_EQ(tv::Utf8ToUtf16("\xff" "a"), u"\ufffd" "a");
    char out[32];
    const char16_t lone[] = {u'a', 0xD800, 0};
    // This overload refuses an unpaired surrogate and returns null instead of putting in a
    // replacement.
    EXPECT_EQ(tv::Utf16ToUtf8(3, out, lone), nullptr);
    EXPECT_NE(tv::Utf16ToUtf8(3, out, u"ab"), nullptr);
    EXPECT_STREQ(out, "ab");
    char16_t wide[4];
    EXPECT_EQ(tv::CopyToUtf16("\xf0\x9f\x98\x80", wide, 2), 0) << "a surrogate pair is never split";
    char16_t ansi[8];
    // Selects the code page before the conversion below; in 1252 the byte E9 is U+00E9.
    setenv("DORIEL_ACP", "1252", 1);
    ASSERT_NE(tv::AnsiToUtf16(ansi, "\xe9t\xe9", 4), nullptr);
    EXPECT_EQ(std::u16string(ansi, 3), u"\u00e9t\u00e9");
}

TEST(NetCommon, MovableBlocks)
{
    TV_HGLOBAL b = TvGlobalAlloc(TV_GMEM_MOVEABLE | TV_GMEM_ZEROINIT, 10);
    ASSERT_TRUE(TvGlobalIsValid(b));
    EXPECT_EQ(TvGlobalSize(b), 10u);
    char* p = static_cast<char*>(TvGlobalLock(b));
    EXPECT_EQ(p[9], 0);
    TvGlobalUnlock(b);
    // Growing keeps the handle but may move the memory, so the pointer is fetched again with a new
    // lock. The last new byte must be zero.
    ASSERT_EQ(TvGlobalReAlloc(b, 20000, TV_GMEM_ZEROINIT), b);
    EXPECT_EQ(static_cast<char*>(TvGlobalLock(b))[19999], 0);
    // Aligned so that the first check sees a well-aligned pointer that is no block; plain + 1 then
    // tries a misaligned one.
    alignas(16) char plain[16] = "not a block";
    EXPECT_FALSE(TvGlobalIsValid(plain));
    EXPECT_FALSE(TvGlobalIsValid(plain + 1));
    EXPECT_EQ(TvGlobalFree(b), nullptr);
}
