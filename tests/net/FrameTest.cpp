// Library frame: exported symbols, the last error, error texts, initialise and tear-down.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "NetPeer.h"
#include "tests/common/TestSupport.h"
#include "TovrinNet.h"

namespace {

// The path goes to nm, which reads the symbols from the file on disk; nothing is loaded through
// it.
std::string libraryPath()
{
    return (testsupport::binaryDir() / "bin/libTovrinNet.so").string();
}

}  // namespace

// The check runs both ways: a symbol without the prefix fails the loop, and a listed function that
// is not exported fails the lookup in names afterwards. The list is a selection, so a new export
// with the right prefix passes without being added to it.
TEST(NetFrame, ExportsOnlyInetFunctions)
{
    // -D reads the dynamic symbol table, and --defined-only drops the symbols the library merely
    // imports, which would otherwise fail the prefix test.
    auto r = testsupport::run({"nm", "-D", "--defined-only", libraryPath()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::istringstream in(r.out);
    std::string line;
    std::set<std::string> names;
    while (std::getline(in, line)) {
        // nm prints address, type and name, so the name follows the last space: in
        // "0000000000001234 T InetRead" that space is at 18 and the name starts at 19. Without a
        // space, npos + 1 wraps to 0 and the whole line is taken.
        std::string name = line.substr(line.rfind(' ') + 1);
        // With start position 0, rfind can match only at the beginning, so this is a starts-with
        // test.
        EXPECT_EQ(name.rfind("Inet", 0), 0u) << "exported: " << name;
        names.insert(name);
    }
    for (const char* expected : {"InetConnectExW", "InetRead", "InetWrite", "InetIsReadable", "InetDisconnect",
                                 "InetGetLastError", "InetGetErrorStringW", "InetSetTimeout", "InetListenA",
                                 "InetAccept", "InetReject", "InetEnableEvents", "InetRegisterEvent",
                                 "InetServerStartW", "InetServerStop", "InetServerDequeue", "InetEnableSecurityA"})
        EXPECT_TRUE(names.count(expected)) << expected;
}

TEST(NetFrame, WindowLayerExportsOnlyTvFunctions)
{
    auto r = testsupport::run(
        {"nm", "-D", "--defined-only", (testsupport::binaryDir() / "bin/libTovrinWindow.so").string()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::istringstream in(r.out);
    std::string line;
    std::set<std::string> names;
    while (std::getline(in, line)) {
        std::string name = line.substr(line.rfind(' ') + 1);
        EXPECT_EQ(name.rfind("Tv", 0), 0u) << "exported: " << name;
        names.insert(name);
    }
    for (const char* expected : {"TvCreateWindow", "TvDestroyWindow", "TvPostMessage", "TvSendMessageTimeout",
                                 "TvGetMessage", "TvDispatchMessage", "TvSetTimer", "TvSetWindowProc"})
        EXPECT_TRUE(names.count(expected)) << expected;
}

TEST(NetFrame, LastErrorTakesWinsockNumbersAndIsPerThread)
{
    // Values from 1 to 0xFFFF gain 0x80040000, while 0 and anything larger are kept: 10061 is
    // 0x274D and becomes 0x8004274D. 0xFFFF and 0x10000 sit on either side of the border.
    struct Case {
        uint32_t set, expect;
    } cases[] = {{10061, 0x8004274D}, {0x8004274D, 0x8004274D}, {0, 0}, {0xFFFF, 0x8004FFFF}, {0x10000, 0x10000}};
    for (auto c : cases) {
        InetSetLastError(c.set);
        EXPECT_EQ(InetGetLastError(), c.expect) << std::hex << c.set;
    }
    // A value is set here before the thread starts, so the thread's 0 shows that it inherits
    // nothing, and the check after join shows that its own error did not reach this thread.
    InetSetLastError(TV_ERROR_INVALID_HANDLE);
    std::thread([] {
        EXPECT_EQ(InetGetLastError(), 0u);
        InetSetLastError(TV_ERROR_OUT_OF_MEMORY);
    }).join();
    EXPECT_EQ(InetGetLastError(), TV_ERROR_INVALID_HANDLE);
}

TEST(NetFrame, ErrorTexts)
{
    char buf[256];
    // Code 0 stands for the calling thread's last error, so that is cleared first to get the "no
    // text" result.
    InetSetLastError(0);
    EXPECT_EQ(InetGetErrorStringA(0, buf, sizeof buf), 0);

    struct Case {
        uint32_t code;
        const char* text;
    } cases[] = {
        {TV_ERROR_NOT_HANDLE_OWNER, "Handle not owned by the current thread"},
        {TV_ERROR_INVALID_PARAMETER, "Invalid argument passed to function"},
        {TV_ERROR_OPERATION_TIMEOUT, "The specified operation has timed out"},
        {TV_ERROR_CONNECTION_REFUSED, "The connection has been refused by the remote host"},
        {TV_ERROR_INVALID_SERVICE_PORT, "Invalid service port number specified"},
        {0x80042710, "No error"},
    };
    for (auto c : cases) {
        int n = InetGetErrorStringA(c.code, buf, sizeof buf);
        EXPECT_STREQ(buf, c.text);
        EXPECT_EQ(n, int(std::strlen(c.text)));
        // A null buffer of length 0 still gives the full length, without the terminator, so a
        // caller can size its buffer with length + 1.
        EXPECT_EQ(InetGetErrorStringA(c.code, nullptr, 0), n) << "length without a buffer";
    }
    // Every named code has a text of its own.
    const uint32_t everyRun[][2] = {{0x80042711, 0x80042728}, {0x80042733, 0x8004274D}, {0x80042AF9, 0x80042AFC},
                                    {0x80042EE3, 0x80042EE9}, {0x80042F45, 0x80042F4A}, {0x80042FA9, 0x80042FC6},
                                    {0x80042FDB, 0x80043074}, {0x80043077, 0x800430A8}};
    // Each pair holds the first and last code of a run, both included. Codes in the gaps between
    // runs are not tested.
    for (auto& run : everyRun)
        for (uint32_t code = run[0]; code <= run[1]; ++code)
            EXPECT_GT(InetGetErrorStringA(code, buf, sizeof buf), 0) << std::hex << code;
    // Unknown code: empty, 0.
    std::strcpy(buf, "junk");
    // The buffer holds "junk" beforehand, so the empty string must have been written by this call.
    EXPECT_EQ(InetGetErrorStringA(0x80049999, buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "");
    // The caller's length holds; the W form copies at most nMaxLength units with the terminator.
    EXPECT_EQ(InetGetErrorStringA(TV_ERROR_OUT_OF_MEMORY, buf, 4), 3);
    // Four bytes hold three characters and the terminator; the result is the length copied, not
    // the length of the whole text.
    EXPECT_STREQ(buf, "Out");
    char16_t wide[8];
    EXPECT_EQ(InetGetErrorStringW(TV_ERROR_OUT_OF_MEMORY, wide, 8), 7);
    EXPECT_EQ(std::u16string(wide), u"Out of ");
    char16_t full[64];
    InetSetLastError(10061);
    // Code 0 picks up the 10061 set just above, already stored as 0x8004274D, and finds the same
    // text as the A form did for the refused connection.
    EXPECT_EQ(InetGetErrorStringW(0, full, 64), 50);
    EXPECT_EQ(std::u16string(full), u"The connection has been refused by the remote host");
}

// Initialising is counted, and only the call that drops the last use releases the handles. This
// test uses no fixture because it must begin with the library not initialised, so tests run before
// it in the same process have to balance their calls.
TEST(NetFrame, UseCountAndTearDown)
{
    // Not initialised: no handle can be made.
    EXPECT_EQ(InetConnectA("127.0.0.1", 80, 6, 1, 0, nullptr), INVALID_SOCKET);
    EXPECT_EQ(InetGetLastError(), TV_ERROR_NETWORK_NOT_INITIALIZED);

    NetPeer peer({"echo"});
    ASSERT_TRUE(InetInitializeW());
    ASSERT_TRUE(InetInitializeW());
    int h = InetConnectA("127.0.0.1", peer.port(), 6, 5, 0, nullptr);
    ASSERT_NE(h, INVALID_SOCKET);
    EXPECT_EQ(InetUninitialize(), 1);  // one use left: the handle stays
    EXPECT_EQ(InetWrite(h, "x", 1), 1);
    EXPECT_NE(InetUninitialize(), 0);  // final: handles released, tables gone
    EXPECT_EQ(InetWrite(h, "x", 1), INET_ERROR);
    EXPECT_EQ(InetGetLastError(), TV_ERROR_INVALID_HANDLE);

    // After the final tear-down the library must be able to start again; a full round trip shows
    // that the new handle works, not merely that the call succeeded.
    ASSERT_TRUE(InetInitializeA());
    int h2 = InetConnectA("127.0.0.1", peer.port(), 6, 5, 0, nullptr);
    ASSERT_NE(h2, INVALID_SOCKET);
    char buf[4];
    EXPECT_EQ(InetWrite(h2, "abc", 3), 3);
    EXPECT_EQ(InetRead(h2, buf, 3), 3);
    EXPECT_EQ(std::string(buf, 3), "abc");
    EXPECT_NE(InetUninitialize(), 0);
    // A further uninitialise with the count at zero does nothing harmful.
    EXPECT_NE(InetUninitialize(), 0);
}

TEST(NetFrame, TraceFailsCleanlyWithoutTheTraceLibrary)
{
    ASSERT_TRUE(InetInitializeA());
    testsupport::TempDir dir;
    EXPECT_FALSE(InetEnableTraceA((dir / "trace.log").c_str(), TRACE_HEXDUMP));
    // Which error is set is left open; the test asks only that a failed enable leaves one.
    EXPECT_NE(InetGetLastError(), 0u);
    // Disabling is called with no trace running, since the enable failed, and must not upset the
    // tear-down that follows.
    InetDisableTrace();
    InetUninitialize();
}
