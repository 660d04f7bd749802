// Listening, accepting and rejecting, against Python callers on loopback.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>

#include "NetPeer.h"
#include "tests/common/TestSupport.h"
#include "TovrinNet.h"

namespace {

// A fatal failure in SetUp keeps the test body from running, so no test calls the library without
// a successful InetInitializeW. TearDown runs either way.
class NetListen : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(InetInitializeW()); }
    void TearDown() override { InetUninitialize(); }

    // The tests listen on port 0 and let the system choose, so the real number has to be read back
    // from the handle. If the lookup does not give an IPv4 address, the test is marked failed but
    // goes on.
    static int localPort(int h)
    {
        INTERNET_ADDRESS a;
        int port = 0;
        EXPECT_EQ(InetGetLocalAddress(h, 0, &a, &port), INET_ADDRESS_IPV4);
        return port;
    }
};

// The listen queue length the kernel reports for a listening port (ss's Send-Q column).
int queueLength(int port)
{
    // -H drops the heading, so the first three words are the state, Recv-Q and Send-Q of the first
    // matching socket.
    auto r = testsupport::run({"ss", "-ltnH", "sport = :" + std::to_string(port)});
    std::istringstream in(r.out);
    std::string state, recvQ, sendQ;
    in >> state >> recvQ >> sendQ;
    // With no matching socket nothing is parsed, and -1 is returned, which equals none of the
    // lengths expected below.
    return sendQ.empty() ? -1 : std::stoi(sendQ);
}

struct TimeoutSeen {
    int socket = -1;
    unsigned event = 0;
    uint32_t error = 0;
    uintptr_t param = 0;
};

void onTimeout(TV_SOCKET h, unsigned ev, TV_DWORD error, uintptr_t param)
{
    // The param given at registration is the address of the test's own TimeoutSeen, so that object
    // must live for as long as the callback can run.
    auto* seen = reinterpret_cast<TimeoutSeen*>(param);
    *seen = {h, ev, error, param};
}

}  // namespace

TEST_F(NetListen, EphemeralPortAndBacklogs)
{
    int h = InetListenA(nullptr, 0);
    ASSERT_NE(h, INVALID_SOCKET) << std::hex << InetGetLastError();
    int port = localPort(h);
    EXPECT_GT(port, 0);
    EXPECT_TRUE(InetIsListening(h));
    EXPECT_EQ(InetGetStatus(h), INET_STATUS_LISTEN);
    // The kernel cuts a larger backlog down to somaxconn, so this equality holds only if the
    // default call asks for at least that much.
    EXPECT_EQ(queueLength(port), std::stoi(testsupport::readFile("/proc/sys/net/core/somaxconn")));
    EXPECT_EQ(InetDisconnect(h), 0);

    // A requested backlog is capped at 200: 1000 and 201 both give 200, while 200 and 5 pass
    // unchanged. The first three rows need a somaxconn of at least 200, or the kernel's own cap
    // would show instead.
    struct Case {
        int backlog, expect;
    } cases[] = {{1000, 200}, {201, 200}, {200, 200}, {5, 5}};
    for (auto c : cases) {
        int l = InetListenExW(u"127.0.0.1", 0, c.backlog, 0);
        ASSERT_NE(l, INVALID_SOCKET);
        EXPECT_EQ(queueLength(localPort(l)), c.expect) << c.backlog;
        InetDisconnect(l);
    }
    // 65536 is one past the largest 16-bit port number.
    EXPECT_EQ(InetListenA(nullptr, 65536), INVALID_SOCKET);
    EXPECT_EQ(InetGetLastError(), TV_ERROR_INVALID_SERVICE_PORT);
}

TEST_F(NetListen, AcceptTimesOutAndTellsTheTimeoutCallback)
{
    int h = InetListenA("127.0.0.1", 0);
    ASSERT_NE(h, INVALID_SOCKET);
    TimeoutSeen seen;
    ASSERT_EQ(InetRegisterEvent(h, INET_EVENT_TIMEOUT, &onTimeout, reinterpret_cast<uintptr_t>(&seen)), 0);
    // Nobody calls this port, so the accept can only run out its time. The callback must have run
    // by the time it returns, because seen is checked straight afterwards.
    EXPECT_EQ(InetAccept(h, 5), INVALID_SOCKET);
    EXPECT_EQ(InetGetLastError(), TV_ERROR_OPERATION_TIMEOUT);
    EXPECT_EQ(seen.socket, h);
    EXPECT_EQ(seen.event, INET_EVENT_TIMEOUT);
    EXPECT_EQ(seen.error, TV_ERROR_OPERATION_TIMEOUT);
    // A timed-out accept must leave the listener usable.
    EXPECT_EQ(InetGetStatus(h), INET_STATUS_LISTEN);
}

TEST_F(NetListen, CallerSeenBeforeTheDecisionThenRejectedOrAccepted)
{
    int h = InetListenA("127.0.0.1", 0);
    ASSERT_NE(h, INVALID_SOCKET);
    int port = localPort(h);
    // No caller has arrived yet, so there is nobody to refuse, and that is reported as
    // would-block.
    EXPECT_FALSE(InetReject(h));
    EXPECT_EQ(InetGetLastError(), TV_ERROR_OPERATION_WOULD_BLOCK);

    // Rejected: the caller's address is known first, and the caller then sees a reset.
    {
        NetPeer caller({"pending-caller", std::to_string(port)});
        std::string local = caller.firstLine();
        // NetPeer keeps a first line that is not a PORT line. From "LOCAL 40512", for example,
        // substr(6) leaves 40512, the caller's own port.
        ASSERT_EQ(local.rfind("LOCAL ", 0), 0u) << local;
        INTERNET_ADDRESS a;
        int callerPort = 0;
        int tries = 0;
        // The pending call may not be visible on the listener yet, so the lookup is repeated up to
        // 500 times with 10 ms between tries, about 5 seconds in all.
        while (InetGetPeerAddress(h, &a, &callerPort) != 0 && tries++ < 500)
            usleep(10000);
        EXPECT_EQ(callerPort, std::stoi(local.substr(6)));
        char text[64];
        InetFormatAddressA(&a, text, sizeof text);
        EXPECT_STREQ(text, "127.0.0.1");
        EXPECT_TRUE(InetReject(h)) << std::hex << InetGetLastError();
        EXPECT_EQ(caller.line(), "RESET");
    }
    // Accepted: the same slot is taken by accept.
    {
        NetPeer caller({"pending-caller", std::to_string(port)});
        int c = InetAccept(h, 10);
        ASSERT_NE(c, INVALID_SOCKET) << std::hex << InetGetLastError();
        EXPECT_TRUE(InetIsConnected(c));
        EXPECT_FALSE(InetIsListening(c));
        INTERNET_ADDRESS a;
        int callerPort = 0;
        EXPECT_EQ(InetGetPeerAddress(c, &a, &callerPort), 0);
        // The peer port seen on the accepted socket must be the one the caller printed as its
        // local port.
        EXPECT_EQ("LOCAL " + std::to_string(callerPort), caller.firstLine());
        ASSERT_EQ(InetWrite(c, "hello", 5), 5);
        EXPECT_EQ(caller.line(), "DATA hello");
        EXPECT_EQ(InetDisconnect(c), 0);
        // Disconnecting an accepted socket reaches the caller as an orderly end, unlike the RESET
        // after a reject.
        EXPECT_EQ(caller.line(), "EOF");
    }
}

// The reserved-port search runs in a network namespace of its own (unshare -rn): the test
// program runs itself there with the case named in the environment.
TEST_F(NetListen, ReservedPortsInAPrivateNamespace)
{
    // Unset in the outer run and set in the two child runs, which is what keeps a child from
    // starting children of its own.
    const char* inner = std::getenv("DORIEL_NETNS_CASE");
    if (!inner) {
        if (testsupport::run({"unshare", "-rn", "true"}).exitCode != 0)
            GTEST_SKIP() << "unshare -rn is not permitted here";
        // The link is resolved here because in the child command /proc/self would be another
        // process.
        std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
        std::string filter = "--gtest_filter=NetListen.ReservedPortsInAPrivateNamespace";
        auto free = testsupport::shell("DORIEL_NETNS_CASE=reserved unshare -rn '" + self + "' " + filter);
        // The child's exit code carries the verdict: gtest returns nonzero if a check failed
        // there, and the child's output is then shown.
        EXPECT_EQ(free.exitCode, 0) << free.out << free.err;
        // Without the right to bind low ports, the first refusal ends the search.
        auto denied = testsupport::shell(
            "DORIEL_NETNS_CASE=denied unshare -rn setpriv --bounding-set=-net_bind_service "
            "--inh-caps=-net_bind_service '" + self + "' " + filter);
        EXPECT_EQ(denied.exitCode, 0) << denied.out << denied.err;
        return;
    }
    if (std::string(inner) == "denied") {
        EXPECT_EQ(InetListenExA(nullptr, 0, 0, INET_OPTION_RESERVEDPORT), INVALID_SOCKET);
        EXPECT_EQ(InetGetLastError(), TV_ERROR_ACCESS_DENIED);
        return;
    }
    // A new network namespace has no sockets in it, so the search finds its first candidate, 1023,
    // free.
    int first = InetListenExA(nullptr, 0, 0, INET_OPTION_RESERVEDPORT);
    ASSERT_NE(first, INVALID_SOCKET) << std::hex << InetGetLastError();
    EXPECT_EQ(localPort(first), 1023);
    InetDisconnect(first);
    NetPeer holder({"hold-port", "1023"});
    ASSERT_EQ(holder.port(), 1023);
    // With 1023 held by the peer, the search must step down to 1022. The port 5000 passed here
    // does not become the result.
    int second = InetListenExA(nullptr, 5000, 0, INET_OPTION_RESERVEDPORT);
    ASSERT_NE(second, INVALID_SOCKET) << std::hex << InetGetLastError();
    EXPECT_EQ(localPort(second), 1022);
}
