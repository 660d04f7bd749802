// The library frame through its interface: exported names, handles, the owner rule, start-up.
#include <gtest/gtest.h>

#include <thread>

#include "tests/common/TestSupport.h"
#include "TovrinMail.h"

// Checks the library from outside, first by listing the built file's dynamic symbols with nm, then
// by calling it before, during and after initialisation. The second test depends on its order,
// since the first calls must find the library uninitialised and each successful initialise needs
// its own uninitialise.
TEST(SmtpFrame, ExportsOnlyItsOwnNames)
{
    auto r = testsupport::run({"nm", "-D", "--defined-only", TOVRINMAIL_FILE});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::istringstream lines(r.out);
    std::string line;
    int count = 0;
    while (std::getline(lines, line)) {
        // Takes the text after the last space; without a space, npos + 1 wraps to 0 and the whole
        // line is used.
        std::string name = line.substr(line.rfind(' ') + 1);
        EXPECT_EQ(name.rfind("Smtp", 0), 0u) << name;
        ++count;
    }
    // An empty listing would otherwise pass unchecked.
    EXPECT_GT(count, 0);
}

TEST(SmtpFrame, UseCountAndErrorTexts)
{
    EXPECT_NE(SmtpUninitialize(), 0);  // unmatched: changes nothing
    EXPECT_EQ(SmtpConnectA("localhost", 25, 1, 0, nullptr, nullptr), INVALID_CLIENT);
    EXPECT_EQ(SmtpGetLastError(), TV_ERROR_NETWORK_NOT_INITIALIZED);
    ASSERT_TRUE(SmtpInitializeW(0));
    ASSERT_TRUE(SmtpInitializeA(0));
    SmtpSetLastError(0);
    // Filled beforehand, so the empty string below proves a write.
    char text[64] = "x";
    EXPECT_EQ(SmtpGetErrorStringA(0, text, sizeof text), 0);
    EXPECT_STREQ(text, "");
    EXPECT_GT(SmtpGetErrorStringA(TV_ERROR_NO_VALID_RECIPIENTS, text, sizeof text), 0);
    EXPECT_STREQ(text, "No valid recipients specified");
    // A null buffer still yields the length.
    EXPECT_GT(SmtpGetErrorStringA(TV_ERROR_INVALID_HANDLE, nullptr, 0), 0);
    // A two-character host name is refused before anything is looked up.
    EXPECT_EQ(SmtpConnectA("ab", 25, 1, 0, nullptr, nullptr), INVALID_CLIENT);
    EXPECT_EQ(SmtpGetLastError(), TV_ERROR_INVALID_HOSTNAME);
    EXPECT_EQ(SmtpCancel(-1), -1);
    EXPECT_EQ(SmtpGetLastError(), TV_ERROR_OPERATION_NOT_BLOCKING);
    EXPECT_EQ(SmtpAttachThread(0x0FFF, 0), -1);
    EXPECT_EQ(SmtpGetLastError(), TV_ERROR_INVALID_HANDLE);
    char date[64];
    EXPECT_EQ(SmtpGetCurrentDateA(date, 0), -1);
    EXPECT_EQ(SmtpGetLastError(), TV_ERROR_INVALID_PARAMETER);
    // Six bytes hold five characters and the terminator.
    EXPECT_EQ(SmtpGetCurrentDateA(date, 6), 5);  // cut to the buffer
    SmtpUninitialize();
    SmtpUninitialize();
}
