// Loses a block on purpose. Registered as a test that must fail: it proves that the leak
// checker is on in the test command and that its suppressions do not cover our own code.
#include <gtest/gtest.h>

#include <cstring>

namespace {

char* volatile g_block = nullptr;

}  // namespace

TEST(LeakCheck, ALostBlockFailsTheTest)
{
    g_block = new char[64];
    std::memset(g_block, 'x', 64);
    EXPECT_EQ(g_block[63], 'x');
    g_block = nullptr;  // the only pointer is gone: a leak
}
