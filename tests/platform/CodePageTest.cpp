#include "platform/CodePage.h"

#include <gtest/gtest.h>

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
    bool lossy = true;
    ASSERT_TRUE(fromUtf16(1252, u"caf\u00e9", b, &lossy));
    EXPECT_EQ(b, "caf\xe9");
    EXPECT_FALSE(lossy);
    ASSERT_TRUE(fromUtf16(1252, u"中", b, &lossy));
    EXPECT_EQ(b, "?");
    EXPECT_TRUE(lossy);
    EXPECT_FALSE(toUtf16(CP_UTF8, "\xff\xfe", u));
    EXPECT_TRUE(toUtf16(CP_UTF8, "a\xff", u, true));
    EXPECT_EQ(u, u"a\uFFFD");
    EXPECT_EQ(utf16ToUtf8(u"中\U0001F600"), "\xe4\xb8\xad\xf0\x9f\x98\x80");
    EXPECT_EQ(utf8ToUtf16("\xe4\xb8\xad\xf0\x9f\x98\x80"), u"中\U0001F600");
}
