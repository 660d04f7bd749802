#include "platform/Bytes.h"

#include <gtest/gtest.h>

#include <array>

TEST(Bytes, EndianAccessorsRoundTrip)
{
    std::array<uint8_t, 16> b{};
    rec::putLe32(b.data(), 1, 0x11223344u);
    EXPECT_EQ(b[1], 0x44);
    EXPECT_EQ(b[4], 0x11);
    EXPECT_EQ(rec::le32(b.data(), 1), 0x11223344u);
    rec::putBe16(b.data(), 8, 0xA0B1);
    EXPECT_EQ(b[8], 0xA0);
    EXPECT_EQ(rec::be16(b.data(), 8), 0xA0B1);
    rec::putLe64(b.data(), 8, 0x0102030405060708ull);
    EXPECT_EQ(rec::le64(b.data(), 8), 0x0102030405060708ull);
    EXPECT_EQ(rec::les16(b.data(), 14), 0x0102);
}

TEST(Bytes, Utf16FieldCutsAndTerminates)
{
    std::array<uint8_t, 12> b;
    b.fill(0xEE);
    rec::putUtf16Field(b.data(), 2, 4, u"abcdef");
    EXPECT_EQ(rec::utf16Field(b.data(), 2, 4), u"abc");
    EXPECT_EQ(b[0], 0xEE);   // nothing written before the field
    EXPECT_EQ(b[10], 0xEE);  // nor after it
    // A surrogate pair is never split by the cut.
    rec::putUtf16Field(b.data(), 2, 3, u"a\U0001F600");
    EXPECT_EQ(rec::utf16Field(b.data(), 2, 3), u"a");
    // A full field without terminator reads to its end.
    for (int i = 0; i < 4; ++i)
        rec::putLe16(b.data(), 2 + 2 * i, u'x');
    EXPECT_EQ(rec::utf16Field(b.data(), 2, 4), u"xxxx");
}
