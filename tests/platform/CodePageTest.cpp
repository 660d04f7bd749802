/*
 * Checks the choice of code pages by locale and the conversions between code page bytes and
 * UTF-16, strict and replacing. Fixed examples come first; then random input goes both through the
 * platform functions and through a plain iconv loop, and the results must be equal. Each loop
 * restarts iconv after every error and writes one replacement, U+FFFD towards UTF-16 and '?' from
 * it, so it defines how many replacements a bad stretch yields. The seeds are constant, so a
 * failing round number can be reproduced.
 */
#include "platform/CodePage.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <cstring>
#include <random>

using namespace platform;

TEST(CodePage, LocaleChoosesWindowsCodePages)
{
    struct Case {
        const char* locale;
        int ansi;
        int oem;
    } cases[] = {
        {"en_US.UTF-8", 1252, 437}, {"en_GB.UTF-8", 1252, 850}, {"zh_TW.UTF-8", 950, 950},
        {"zh_CN.UTF-8", 936, 936},  {"ru_RU.UTF-8", 1251, 866}, {"C", 1252, 437},
        {"pl_PL", 1250, 852},       {"ja_JP.UTF-8", 932, 932},
    };
    // The territory counts, not just the language: en_US and en_GB share 1252 but differ in the
    // OEM page, 437 against 850. A locale without an encoding suffix, such as pl_PL, must work
    // too.
    for (const auto& c : cases) {
        EXPECT_EQ(ansiCodePageForLocale(c.locale), c.ansi) << c.locale;
        EXPECT_EQ(oemCodePageForLocale(c.locale), c.oem) << c.locale;
    }
}

TEST(CodePage, ConvertsBothWaysAndReportsLoss)
{
    std::u16string u;
    ASSERT_TRUE(toUtf16(950, "\xA4\xA4\xA4\xE5", u));  // "中文" in Big5
    EXPECT_EQ(u, u"中文");
    std::string b;
    // Starts out true, so the check below passes only if the call itself clears it.
    bool lossy = true;
    ASSERT_TRUE(fromUtf16(1252, u"caf\u00e9", b, &lossy));
    EXPECT_EQ(b, "caf\xe9");
    EXPECT_FALSE(lossy);
    ASSERT_TRUE(fromUtf16(1252, u"中", b, &lossy));
    EXPECT_EQ(b, "?");
    EXPECT_TRUE(lossy);
    // Without the fourth argument bad input makes the call fail; with true it succeeds and puts
    // U+FFFD in place of the bad byte.
    EXPECT_FALSE(toUtf16(CP_UTF8, "\xff\xfe", u));
    EXPECT_TRUE(toUtf16(CP_UTF8, "a\xff", u, true));
    EXPECT_EQ(u, u"a\uFFFD");
    // The Korean converter reports this bad pair with the whole input taken: one replacement,
    // and nothing read past the end.
    EXPECT_TRUE(toUtf16(949, "\xA2\xE8", u, true));
    EXPECT_EQ(u, u"\uFFFD");
    EXPECT_EQ(utf16ToUtf8(u"中\U0001F600"), "\xe4\xb8\xad\xf0\x9f\x98\x80");
    EXPECT_EQ(utf8ToUtf16("\xe4\xb8\xad\xf0\x9f\x98\x80"), u"中\U0001F600");
}

namespace {

// iconv itself, one bad byte at a time replaced by U+FFFD: what the quick tables must match.
std::u16string iconvReference(const char* name, const std::string& bytes, bool& clean)
{
    // Naming the byte order keeps a byte order mark out of the output, which would otherwise count
    // as an extra unit.
    iconv_t cd = iconv_open("UTF-16LE", name);
    std::u16string out(bytes.size() + 8, u'\0');
    char* in = const_cast<char*>(bytes.data());
    size_t left = bytes.size();
    size_t produced = 0;
    clean = true;
    while (left > 0) {
        char* op = reinterpret_cast<char*>(out.data() + produced);
        size_t room = (out.size() - produced) * 2;
        const size_t r = iconv(cd, &in, &left, &op, &room);
        produced = out.size() - room / 2;
        // Success means that all input was taken. An error, including a lead byte cut off at the
        // end, falls through to the replacement below.
        if (r != size_t(-1))
            break;
        clean = false;
        op = reinterpret_cast<char*>(out.data() + produced);
        iconv(cd, nullptr, nullptr, &op, &room);  // what was held back comes before the bad byte
        produced = out.size() - room / 2;
        out[produced++] = u'\uFFFD';
        if (left > 0) {  // some converters take the bad bytes themselves
            ++in;
            --left;
        }
    }
    // A character held back for a combining mark comes out at the end.
    char* op = reinterpret_cast<char*>(out.data() + produced);
    size_t room = (out.size() - produced) * 2;
    iconv(cd, nullptr, nullptr, &op, &room);
    produced = out.size() - room / 2;
    iconv_close(cd);
    out.resize(produced);
    return out;
}

}  // namespace

TEST(CodePage, QuickConversionMatchesIconvOnRandomBytes)
{
    struct Case {
        int cp;
        const char* name;
    } cases[] = {{950, "CP950"}, {936, "CP936"}, {932, "CP932"}, {949, "CP949"}, {1252, "CP1252"},
                 {1251, "CP1251"}, {437, "CP437"}, {1255, "CP1255"}, {1258, "CP1258"}, {CP_UTF8, "UTF-8"}};
    // One generator serves all code pages in turn, so adding or moving a case changes the bytes
    // that later ones get.
    std::mt19937 rng(42);
    for (const auto& c : cases) {
        for (int round = 0; round < 300; ++round) {
            // Mostly high bytes, with ASCII runs and line ends, so that leads meet every kind of trail.
            std::string bytes;
            const size_t len = rng() % 64;
            for (size_t i = 0; i < len; ++i) {
                const unsigned k = rng() % 10;
                bytes += char(k < 2 ? 'a' + rng() % 26 : k < 3 ? '\n' : 0x80 + rng() % 128);
            }
            bool clean = false;
            const std::u16string want = iconvReference(c.name, bytes, clean);
            std::u16string got;
            ASSERT_TRUE(toUtf16(c.cp, bytes, got, true)) << c.name;
            ASSERT_EQ(got, want) << c.name << " round " << round;
            // Strict conversion must fail exactly when the reference had to replace something.
            EXPECT_EQ(toUtf16(c.cp, bytes, got, false), clean) << c.name;
            // One unit per input byte and no spare: the caller of toUtf16Into need not reserve
            // more, since even a four-byte UTF-8 sequence gives only two units.
            std::u16string into(bytes.size(), u'\0');
            const auto n = toUtf16Into(c.cp, bytes, into.data(), true);
            if (n != -2) {  // -2: this code page is converted by iconv itself
                ASSERT_EQ(n, std::ptrdiff_t(want.size())) << c.name;
            }
        }
    }
    // A base character held back for a combining mark survives a bad byte after it.
    std::u16string held;
    // The literal is split because "\x81b" would be read as a single hex escape.
    ASSERT_TRUE(toUtf16(1258, "a\x81" "b", held, true));
    EXPECT_EQ(held, u"a\uFFFDb");
    // 0xEC is the combining acute accent here, so two bytes become the single unit U+00E1.
    ASSERT_TRUE(toUtf16(1258, "a\xEC", held, true));
    EXPECT_EQ(held, u"\u00E1");
    // Stateful code pages are left to iconv.
    std::u16string buf(8, u'\0');
    // Even plain ASCII is declined, so the answer depends on the code page and not on the bytes.
    EXPECT_EQ(toUtf16Into(50220, "abc", buf.data()), -2);
    std::u16string u;
    // The escape sequences switch to two-byte characters and back; only the pair between them
    // yields a unit.
    ASSERT_TRUE(toUtf16(50220, "\x1b$B$\"\x1b(B", u));
    EXPECT_EQ(u, u"\u3042");
}

TEST(CodePage, QuickWritingMatchesIconv)
{
    // iconv from UTF-16, each unit (or surrogate pair) it cannot take written as '?'.
    auto reference = [](const char* name, const std::u16string& text, bool& lossy) {
        iconv_t cd = iconv_open(name, "UTF-16LE");
        std::string out(text.size() * 4 + 16, '\0');
        char* in = reinterpret_cast<char*>(const_cast<char16_t*>(text.data()));
        size_t left = text.size() * 2, produced = 0;
        lossy = false;
        while (left > 0) {
            char* op = out.data() + produced;
            size_t room = out.size() - produced;
            const size_t r = iconv(cd, &in, &left, &op, &room);
            produced = out.size() - room;
            if (r != size_t(-1))
                break;
            lossy = true;
            out[produced++] = '?';
            char16_t c, next = 0;
            std::memcpy(&c, in, 2);
            // At the last unit next stays 0, so a high surrogate there counts as unpaired and
            // nothing is read past the end.
            if (left >= 4)
                std::memcpy(&next, in + 2, 2);
            // D83D DE00 is skipped whole and costs one '?', while a lone DC00 costs one of its
            // own.
            const size_t skip = c >= 0xD800 && c <= 0xDBFF && next >= 0xDC00 && next <= 0xDFFF ? 4 : 2;
            in += skip;
            left -= skip;
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
        }
        iconv_close(cd);
        out.resize(produced);
        return out;
    };
    struct Case {
        int cp;
        const char* name;
    } cases[] = {{950, "CP950"}, {936, "CP936"}, {932, "CP932"}, {1252, "CP1252"}, {1251, "CP1251"},
                 {437, "CP437"}, {CP_UTF8, "UTF-8"}};
    std::mt19937 rng(7);
    // The surrogate halves are separate entries, so random draws produce valid pairs as well as
    // stray halves.
    const char16_t pool[] = {u'a', u'\n', u'\r', 0xE9, 0x20AC, 0x4E2D, 0x6587, 0x9580, 0xFF21, 0x0416, 0x3042,
                             0xD83D, 0xDE00, 0xDC00, 0x00A0, 0x2126, 0xF8F8, 0xFFFD, 0x0000};
    for (const auto& c : cases) {
        for (int round = 0; round < 300; ++round) {
            std::u16string text;
            const size_t len = rng() % 40;
            // About two thirds of the units come from the pool; the rest may be any 16-bit value.
            for (size_t i = 0; i < len; ++i)
                text += rng() % 3 ? pool[rng() % std::size(pool)] : char16_t(rng() % 0x10000);
            bool wantLossy = false, gotLossy = false;
            const std::string want = reference(c.name, text, wantLossy);
            std::string got;
            ASSERT_TRUE(fromUtf16(c.cp, text, got, &gotLossy)) << c.name;
            ASSERT_EQ(got, want) << c.name << " round " << round;
            EXPECT_EQ(gotLossy, wantLossy) << c.name;
        }
    }
}
