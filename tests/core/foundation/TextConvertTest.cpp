/*
 * Conversions between hexadecimal text and bytes, and between the system code pages, UTF-8 and
 * UTF-16, are checked against fixed values. The code page test sets both pages through environment
 * variables first, so its results do not depend on the machine.
 */
#include "core/TextConvert.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

// Sets the system code pages for one test and restores them after.
struct CodePages {
    CodePages(const char* acp, const char* oem)
    {
        setenv("DORIEL_ACP", acp, 1);
        setenv("DORIEL_OEMCP", oem, 1);
    }
    ~CodePages()
    {
        unsetenv("DORIEL_ACP");
        unsetenv("DORIEL_OEMCP");
    }
};

}  // namespace

TEST(TextConvert, HexToBytesAndBack)
{
    // Two characters make one byte, and a pair that is not two upper-case digits becomes 0xFF
    // without stopping the rest: "1G22" gives FF 22. The lone "C" of "ABC" counts as such a pair.
    struct Case {
        const char* text;
        QByteArray bytes;
    } cases[] = {
        {"00FF7A", QByteArray("\x00\xFF\x7A", 3)},
        {"01AB", QByteArray("\x01\xAB", 2)},
        {"0a1B", QByteArray("\xFF\x1B", 2)},  // lower case is no digit
        {"1G22", QByteArray("\xFF\x22", 2)},
        {"ABC", QByteArray("\xAB\xFF", 2)},   // odd last character
        {"", QByteArray()},
    };
    for (const auto& c : cases)
        EXPECT_EQ(HexToBytes(c.text), c.bytes) << c.text;
    EXPECT_EQ(BytesToHex(QByteArray("\x01\xAB", 2), true), "0x01AB");
    EXPECT_EQ(BytesToHex(QByteArray("\x00\xFF\x7A", 3), false), "00FF7A");
    EXPECT_EQ(BytesToHex(QByteArray(), true), "0x");
    // Every byte value goes there and back, so the writer must emit only digits the reader
    // accepts.
    QByteArray all;
    for (int i = 0; i < 256; ++i)
        all.append(char(i));
    EXPECT_EQ(HexToBytes(BytesToHex(all, false)), all);
}

TEST(TextConvert, CodePagesOfTheSystem)
{
    CodePages cp("950", "437");
    const std::string big5 = "\xA4\xA4\xA4\xE5";  // two Chinese characters
    EXPECT_EQ(ConvertAnsiToString(big5), QString::fromUtf8("中文"));
    EXPECT_EQ(ConvertAnsiToUtf8(big5), "中文");
    EXPECT_EQ(ConvertStringToUtf8(QString::fromUtf8("中文 ok")), "中文 ok");
    EXPECT_EQ(ConvertUtf8ToString("中文"), QString::fromUtf8("中文"));
    // Malformed input is replaced with U+FFFD and does not end the conversion.
    EXPECT_EQ(ConvertUtf8ToUtf16("a\xff"), u"a\uFFFD");
    EXPECT_EQ(ConvertUtf16ToUtf8(u"\xD800x"), "\xEF\xBF\xBDx");  // lone surrogate
    // OEM 437: e-acute is 0x82; what it lacks becomes '?'.
    EXPECT_EQ(ConvertStringToOem(QString::fromUtf8("café 中")), "caf\x82 ?");
    EXPECT_EQ(ConvertUtf16ToOem(u"abc"), "abc");
}
