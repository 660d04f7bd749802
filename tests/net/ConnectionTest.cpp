// Client connections and socket I/O against Python peers on loopback.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "NetPeer.h"
#include "TovrinNet.h"

namespace {

// Drives the library's connection calls against small peers, each started in the mode its test
// names: echo, send, hold, reset, readline or backlog. The fixture initializes the library before
// each test and releases it afterwards, while connect and readExactly cover the usual TCP set-up
// and the collecting of replies. A call reports failure through its return value and the reason
// through InetGetLastError, which has to be read before another call replaces it. The cancel and
// abort tests share a handle between two threads and so open it with INET_OPTION_FREETHREAD.
class NetConnection : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(InetInitializeW()); }
    void TearDown() override { InetUninitialize(); }

    // Opens a TCP connection (protocol 6) to a loopback port. Callers that need to use the handle
    // from a second thread pass their own options, which replace the no-delay default.
    static int connect(int port, uint32_t timeout = 5, uint32_t options = INET_OPTION_NODELAY)
    {
        return InetConnectExW(u"127.0.0.1", port, 6, timeout, options, nullptr, 0, nullptr);
    }
    // Gathers n bytes over as many reads as it takes, since TCP does not keep the boundaries of
    // writes. On end of stream or an error it returns what it has, so a comparison with the
    // expected data fails.
    static std::string readExactly(int h, size_t n)
    {
        std::string out;
        char buf[4096];
        while (out.size() < n) {
            // Asks for no more than is still missing, so bytes of a later reply stay in the
            // connection.
            int r = InetRead(h, buf, int(std::min(sizeof buf, n - out.size())));
            if (r <= 0)
                break;
            out.append(buf, size_t(r));
        }
        return out;
    }
};

}  // namespace

TEST_F(NetConnection, EchoRoundTrips)
{
    NetPeer peer({"echo"});
    int h = connect(peer.port());
    ASSERT_NE(h, INVALID_SOCKET) << std::hex << InetGetLastError();
    EXPECT_TRUE(InetIsConnected(h));
    EXPECT_EQ(InetGetStatus(h), INET_STATUS_IDLE);
    // The sizes run from a single byte to far more than the 4096-byte buffer of readExactly, so
    // the larger replies take many reads.
    for (int size : {1, 100, 5000, 300000}) {
        std::string data(size_t(size), '\0');
        // Each byte depends on its position and on the size, so lost or shifted data shows: for
        // size 100 the bytes start 100, 107, 114.
        for (int i = 0; i < size; ++i)
            data[size_t(i)] = char(i * 7 + size);
        ASSERT_EQ(InetWrite(h, data.data(), size), size);
        EXPECT_EQ(readExactly(h, size_t(size)), data) << size;
    }
    INTERNET_ADDRESS a;
    int port = 0;
    EXPECT_EQ(InetGetPeerAddress(h, &a, &port), 0);
    EXPECT_EQ(port, peer.port());
    char text[64];
    EXPECT_GT(InetFormatAddressA(&a, text, sizeof text), 0);
    EXPECT_STREQ(text, "127.0.0.1");
    // Success returns the address family here, whereas InetGetPeerAddress above returns 0.
    EXPECT_EQ(InetGetLocalAddress(h, 0, &a, &port), INET_ADDRESS_IPV4);
    EXPECT_GT(port, 0);
    // Starts false, so a true value shows that the call filled it in. The option itself was set by
    // connect's default.
    TV_BOOL on = TV_FALSE;
    EXPECT_EQ(InetGetOption(h, INET_OPTION_NODELAY, &on), 0);
    EXPECT_TRUE(on);
    EXPECT_EQ(InetDisconnect(h), 0);
    // Disconnecting ends the handle, so a later write fails as an invalid handle and not as a
    // network error.
    EXPECT_EQ(InetWrite(h, "x", 1), INET_ERROR);
    EXPECT_EQ(InetGetLastError(), TV_ERROR_INVALID_HANDLE);
}

TEST_F(NetConnection, ConnectFailures)
{
    NetPeer peer({"echo"});
    int closedPort = 0;
    {
        // A port nobody listens on: bind one and let it go.
        NetPeer gone({"echo"});
        // The number is kept beyond the peer's lifetime, so the first case below meets a refused
        // connection.
        closedPort = gone.port();
    }
    // Each row has one thing wrong. Ports must lie in 1 to 65535, so 0, -1 and 70000 fail alike.
    // An empty, null, too short or unresolvable name gives the same host name error. Protocol 42
    // is tried on a live port, so nothing but the protocol can be the cause.
    struct Case {
        const char16_t* host;
        int port;
        int protocol;
        uint32_t code;
    } cases[] = {
        {u"127.0.0.1", closedPort, 6, TV_ERROR_CONNECTION_REFUSED},
        {u"127.0.0.1", 70000, 6, TV_ERROR_INVALID_SERVICE_PORT},
        {u"127.0.0.1", -1, 6, TV_ERROR_INVALID_SERVICE_PORT},
        {u"127.0.0.1", 0, 6, TV_ERROR_INVALID_SERVICE_PORT},
        {u"", 80, 6, TV_ERROR_INVALID_HOSTNAME},
        {u"ab", 80, 6, TV_ERROR_INVALID_HOSTNAME},
        {u"no-such-host.invalid", 80, 6, TV_ERROR_INVALID_HOSTNAME},
        {u"127.0.0.1", peer.port(), 42, TV_ERROR_PROTOCOL_NOT_SUPPORTED},
        {nullptr, 80, 6, TV_ERROR_INVALID_HOSTNAME},
    };
    for (auto c : cases) {
        EXPECT_EQ(InetConnectExW(c.host, c.port, c.protocol, 5, 0, nullptr, 0, nullptr), INVALID_SOCKET);
        // Read straight after the failed call, before the next row can change it.
        EXPECT_EQ(InetGetLastError(), c.code) << std::hex << c.code;
    }
    // TLS with a peer that does not speak it: no handshake, no handle, never the clear text.
    EXPECT_EQ(InetConnectA("127.0.0.1", peer.port(), 6, 5, INET_OPTION_SECURE, nullptr), INVALID_SOCKET);
    EXPECT_EQ(InetGetLastError(), TV_ERROR_SECURITY_CONTEXT);
    // An event window needs the window layer.
    int dummy = 0;
    // Any non-null window pointer will do, since the call is expected to turn it down.
    EXPECT_EQ(InetAsyncConnectA("127.0.0.1", peer.port(), 6, 5, 0, nullptr, &dummy, 2000), INVALID_SOCKET);
    EXPECT_EQ(InetGetLastError(), TV_ERROR_INVALID_PARAMETER);
}

TEST_F(NetConnection, ConnectTimesOutOnAFullQueueInSecondsAndMilliseconds)
{
    NetPeer peer({"backlog"});
    // Fill the listener's queue so further handshakes go unanswered.
    std::vector<int> fillers;
    // How many connections the queue takes depends on the system, so this stops at the first one
    // that fails. The one-second limit keeps that last attempt short.
    for (int i = 0; i < 4; ++i) {
        int h = connect(peer.port(), 1);
        if (h == INVALID_SOCKET)
            break;
        fillers.push_back(h);
    }
    // Small values count as seconds and large ones as milliseconds: 1 waits one second, 1500 waits
    // one and a half.
    for (uint32_t timeout : {1u, 1500u}) {
        auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(connect(peer.port(), timeout), INVALID_SOCKET);
        EXPECT_EQ(InetGetLastError(), TV_ERROR_OPERATION_TIMEOUT) << timeout;
        auto secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // The time taken is recorded and not asserted, so a loaded machine cannot fail the test.
        RecordProperty("connect_timeout_" + std::to_string(timeout), std::to_string(secs));
    }
    // The fillers have to stay open until both timed attempts are over, as they are what keeps the
    // queue full.
    for (int h : fillers)
        InetDisconnect(h);
}

TEST_F(NetConnection, ReadTimeoutsAndReadability)
{
    NetPeer peer({"echo"});
    int h = connect(peer.port());
    ASSERT_NE(h, INVALID_SOCKET);
    char buf[512];
    for (uint32_t t : {1u, 1500u}) {
        EXPECT_EQ(InetSetTimeout(h, t), 0);
        // The time-out reads back in whole seconds, so 1500 milliseconds are reported as 1, just
        // like 1 second.
        EXPECT_EQ(InetGetTimeout(h), 1);
        // Nothing has been sent yet, so the echo peer has nothing to return and the read must run
        // into its time-out.
        EXPECT_EQ(InetRead(h, buf, sizeof buf), INET_ERROR);
        EXPECT_EQ(InetGetLastError(), TV_ERROR_OPERATION_TIMEOUT);
    }
    // A value the call would not produce here, so the zero checked below must have been written by
    // it.
    TV_DWORD avail = 99;
    // Plants an error so that the check below can tell a cleared last error from one that was
    // never set.
    InetSetLastError(TV_ERROR_INVALID_HANDLE);
    EXPECT_FALSE(InetIsReadable(h, 10, &avail));
    EXPECT_EQ(avail, 0u);
    EXPECT_EQ(InetGetLastError(), 0u) << "a plain time-out clears the last error";

    std::string data(300, 'r');
    ASSERT_EQ(InetWrite(h, data.data(), 300), 300);
    // The echo arrives; readability reports every waiting byte.
    TV_DWORD total = 0;
    // The echo may come in pieces. Nothing is read in between, so each call reports the full
    // amount waiting and total takes the newest value instead of adding up. 200 tries of 50 ms
    // bound the wait to about ten seconds.
    for (int i = 0; i < 200 && total < 300; ++i)
        if (InetIsReadable(h, 50, &avail))
            total = avail;
    EXPECT_EQ(total, 300u);
    // Peeking leaves the bytes in place: the count after it is still 300, and readExactly then
    // gets all of them.
    EXPECT_EQ(InetPeek(h, buf, 10), 10);
    EXPECT_EQ(InetPeek(h, nullptr, 0), 300) << "with no buffer the count waiting";
    EXPECT_EQ(readExactly(h, 300), data);
    // Zero switches the time-out off, and a read may then wait without limit.
    EXPECT_EQ(InetSetTimeout(h, 0), 0);
    EXPECT_EQ(InetGetTimeout(h), 0);
    InetDisconnect(h);
}

TEST_F(NetConnection, PeerCloseReadsZero)
{
    NetPeer peer({"send", "bye"});
    int h = connect(peer.port());
    ASSERT_NE(h, INVALID_SOCKET);
    EXPECT_EQ(readExactly(h, 3), "bye");
    char buf[8];
    // Zero means the peer closed in an orderly way; a failure would be INET_ERROR.
    EXPECT_EQ(InetRead(h, buf, sizeof buf), 0);
    EXPECT_TRUE(InetIsClosed(h));
    TV_DWORD avail = 5;
    // Readable here means that a read will not block. With avail at 0 it is the end of the stream,
    // so a caller must not take true as a sign of data.
    EXPECT_TRUE(InetIsReadable(h, 10, &avail)) << "end of stream is readable";
    EXPECT_EQ(avail, 0u);
    InetDisconnect(h);
}

TEST_F(NetConnection, WriteToResetPeerFailsWithoutSignal)
{
    // SIGPIPE must never be raised: leave its default action in place so a raise would end the test.
    signal(SIGPIPE, SIG_DFL);
    NetPeer peer({"reset"});
    int h = connect(peer.port());
    ASSERT_NE(h, INVALID_SOCKET);
    char buf[8];
    // Reading first makes sure the reset has arrived before the writes start.
    EXPECT_EQ(InetRead(h, buf, sizeof buf), INET_ERROR);
    EXPECT_EQ(InetGetLastError(), TV_ERROR_CONNECTION_RESET);
    EXPECT_TRUE(InetIsClosed(h));
    std::string data(65536, 'w');
    int result = 0;
    // Stops at the first failing write and gives up after 20 of them, 1,310,720 bytes in all.
    for (int i = 0; i < 20 && result >= 0; ++i)
        result = InetWrite(h, data.data(), int(data.size()));
    EXPECT_EQ(result, INET_ERROR);
    EXPECT_EQ(InetGetLastError(), TV_ERROR_CONNECTION_RESET);
    InetDisconnect(h);
}

TEST_F(NetConnection, CancelFromAnotherThreadWakesAReadWithoutTimeout)
{
    NetPeer peer({"hold"});
    int h = connect(peer.port(), 5, INET_OPTION_FREETHREAD);
    ASSERT_NE(h, INVALID_SOCKET);
    // Without a time-out only the cancel can end the read, so the result cannot come from anywhere
    // else.
    InetSetTimeout(h, 0);
    // With no call waiting there is nothing to cancel, and that is an error rather than a silent
    // success.
    EXPECT_EQ(InetCancel(h), INET_ERROR);
    EXPECT_EQ(InetGetLastError(), TV_ERROR_OPERATION_NOT_BLOCKING);
    // Starts at 1, which is neither the error value nor end of stream, so the final check proves
    // that the read returned.
    std::atomic<int> result{1};
    std::atomic<uint32_t> error{0};
    std::thread reader([&] {
        char buf[16];
        result = InetRead(h, buf, sizeof buf);
        // Taken in the reader thread, directly after the call whose error it is.
        error = InetGetLastError();
    });
    // The cancel must not be sent before the read is waiting, or it would fail like the one above.
    while (!InetIsBlocking(h))
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(InetGetStatus(h), INET_STATUS_READ);
    EXPECT_EQ(InetCancel(h), 0);
    reader.join();
    EXPECT_EQ(result.load(), INET_ERROR);
    EXPECT_EQ(error.load(), TV_ERROR_OPERATION_CANCELED);
    // The connection survives a cancelled read.
    EXPECT_EQ(InetWrite(h, "still", 5), 5);
    EXPECT_EQ(InetDisconnect(h), 0);
}

// A cancel can land as the read is about to wait: just before the call that waits, inside it,
// or as it ends. Whatever the moment, the read ends cancelled, at once, and the next read works.
TEST_F(NetConnection, CancelEndsAReadAtAnyMomentOfItsWait)
{
    NetPeer peer({"echo"});
    int h = connect(peer.port(), 5, INET_OPTION_FREETHREAD);
    ASSERT_NE(h, INVALID_SOCKET);
    // With no time-out, a cancel that got lost would leave the reader waiting and the join below
    // would hang.
    InetSetTimeout(h, 0);
    // Thread start-up varies from round to round, so many rounds let the cancel meet the read at
    // different points of its wait.
    for (int round = 0; round < 200; ++round) {
        std::atomic<int> result{1};
        std::atomic<uint32_t> error{0};
        std::thread reader([&] {
            char buf[16];
            result = InetRead(h, buf, sizeof buf);
            error = InetGetLastError();
        });
        // No pause: InetCancel succeeds from the first moment the read counts as blocking.
        const auto start = std::chrono::steady_clock::now();
        // Fails until the reader has entered its read, so this spins. The first success is the one
        // cancel of the round.
        while (InetCancel(h) != 0)
            std::this_thread::yield();
        // Joined before the assertions: they return from the test on failure, and destroying a
        // thread that is still joinable ends the process.
        reader.join();
        const auto took = std::chrono::steady_clock::now() - start;
        ASSERT_EQ(result.load(), INET_ERROR) << round;
        ASSERT_EQ(error.load(), TV_ERROR_OPERATION_CANCELED) << round;
        // Proves that the cancel itself woke the read. The span also includes starting the thread,
        // hence the generous limit.
        ASSERT_LT(took, std::chrono::seconds(1)) << round;
    }
    // The connection carries on.
    ASSERT_EQ(InetWrite(h, "after", 5), 5);
    // A cancel left over from the last round would end this read early, and the text would come
    // back short.
    EXPECT_EQ(readExactly(h, 5), "after");
    EXPECT_EQ(InetDisconnect(h), 0);
}

TEST_F(NetConnection, AbortResetsThePeer)
{
    NetPeer listener({"readline"});
    int h = connect(listener.port());
    ASSERT_NE(h, INVALID_SOCKET);
    // Sent without a newline, so the peer is still waiting for the rest of its line when the abort
    // comes.
    ASSERT_EQ(InetWrite(h, "ab", 2), 2);
    EXPECT_EQ(InetAbort(h), 0);
    // The handle is gone after an abort, as it is after a disconnect.
    EXPECT_EQ(InetWrite(h, "x", 1), INET_ERROR);
    // The peer's read ends with a reset (Python reports ConnectionResetError and no HEX line).
    EXPECT_EQ(listener.line(), "");

    // Abort from another thread while a free-threaded read waits: the reader sees the abort.
    NetPeer hold({"hold"});
    int h2 = connect(hold.port(), 5, INET_OPTION_FREETHREAD);
    ASSERT_NE(h2, INVALID_SOCKET);
    InetSetTimeout(h2, 0);
    std::atomic<uint32_t> error{0};
    std::thread reader([&] {
        char buf[16];
        // Stored only on failure, so error stays 0 if the read should return normally.
        if (InetRead(h2, buf, sizeof buf) < 0)
            error = InetGetLastError();
    });
    while (!InetIsBlocking(h2))
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(InetAbort(h2), 0);
    reader.join();
    // The waiting reader gets its own code for an abort, different from the one for a cancel,
    // after which the connection would still be usable.
    EXPECT_EQ(error.load(), TV_ERROR_CONNECTION_ABORTED);
    // The handle no longer exists, so the answer is false and the last error says why.
    EXPECT_EQ(InetIsConnected(h2), TV_FALSE);
    EXPECT_EQ(InetGetLastError(), TV_ERROR_INVALID_HANDLE);
}

TEST_F(NetConnection, BadInputGivesDocumentedErrors)
{
    NetPeer peer({"echo"});
    int h = connect(peer.port());
    ASSERT_NE(h, INVALID_SOCKET);
    char buf[4];
    // The calls run in order while the table is being built, so by the time of the loop the last
    // error belongs to the final row. The loop therefore compares results only, and the error
    // codes are checked one call at a time further down.
    struct Case {
        int result;
        int expected;
        uint32_t code;
    } cases[] = {
        {InetWrite(h, "x", 0), INET_ERROR, TV_ERROR_INVALID_PARAMETER},
        {InetWrite(h, nullptr, 5), INET_ERROR, TV_ERROR_INVALID_PARAMETER},
        {InetWrite(h, "x", -5), INET_ERROR, TV_ERROR_INVALID_PARAMETER},
        {InetRead(h, nullptr, 4), INET_ERROR, TV_ERROR_INVALID_PARAMETER},
        {InetRead(h, buf, 0), INET_ERROR, TV_ERROR_INVALID_PARAMETER},
        {InetRead(-1, buf, 4), INET_ERROR, TV_ERROR_INVALID_HANDLE},
        {InetRead(12345, buf, 4), INET_ERROR, TV_ERROR_INVALID_HANDLE},
        {InetReadEx(h, buf, 4, 1, nullptr, nullptr), INET_ERROR, TV_ERROR_INVALID_PARAMETER},
        {InetPeek(h, buf, 0), INET_ERROR, TV_ERROR_BUFFER_TOO_SMALL},
        {InetShutdown(h, 7), INET_ERROR, TV_ERROR_INVALID_PARAMETER},
        {InetSetOption(h, 0x100, TV_TRUE), INET_ERROR, TV_ERROR_INVALID_OPTION},
        {InetSetOption(h, INET_OPTION_PREFER_IPV6, TV_TRUE), INET_ERROR, TV_ERROR_INVALID_OPTION},
        {InetGetOption(h, INET_OPTION_NODELAY, nullptr), INET_ERROR, TV_ERROR_INVALID_PARAMETER},
        {InetCancel(-1), INET_ERROR, TV_ERROR_OPERATION_NOT_BLOCKING},
        {InetIsProtocolAvailable(2, 42), TV_FALSE, TV_ERROR_INVALID_PROTOCOL},
        {InetSelectEvent(&h, 1, 1, 0, 0), INET_ERROR, TV_ERROR_OUT_OF_MEMORY},
        {InetSelectEvent(nullptr, 1, 1, 0, 0), INET_ERROR, TV_ERROR_INVALID_PARAMETER},
        {InetSelectEvent(&h, 65, 1, 0, 0), INET_ERROR, TV_ERROR_INVALID_PARAMETER},
        {InetGetBlockingSocket(), INVALID_SOCKET, TV_ERROR_NOT_HANDLE_OWNER},
    };
    int i = 0;
    for (auto c : cases) {
        // The index names the failing row, as the table holds results and not the calls behind
        // them.
        EXPECT_EQ(c.result, c.expected) << "case " << i;
        ++i;
    }
    // Each call's own error, checked right after it.
    EXPECT_EQ(InetWrite(h, "x", 0), INET_ERROR);
    EXPECT_EQ(InetGetLastError(), TV_ERROR_INVALID_PARAMETER);
    EXPECT_EQ(InetRead(12345, buf, 4), INET_ERROR);
    EXPECT_EQ(InetGetLastError(), TV_ERROR_INVALID_HANDLE);
    EXPECT_EQ(InetPeek(h, buf, 0), INET_ERROR);
    EXPECT_EQ(InetGetLastError(), TV_ERROR_BUFFER_TOO_SMALL);
    EXPECT_EQ(InetSetOption(h, 0x100, TV_TRUE), INET_ERROR);
    EXPECT_EQ(InetGetLastError(), TV_ERROR_INVALID_OPTION);
    EXPECT_EQ(InetSelectEvent(&h, 1, 1, 0, 0), INET_ERROR);
    EXPECT_EQ(InetGetLastError(), TV_ERROR_OUT_OF_MEMORY);
    // Family 2 with protocols 6 and 17, TCP and UDP, is available, in contrast to protocol 42 in
    // the table.
    EXPECT_TRUE(InetIsProtocolAvailable(2, 6));
    EXPECT_TRUE(InetIsProtocolAvailable(2, 17));
    // Options round trip through the socket.
    for (uint32_t o : {INET_OPTION_KEEPALIVE, INET_OPTION_REUSEADDRESS, INET_OPTION_INLINE, INET_OPTION_DONTROUTE}) {
        // Starts false for the first pass. Setting the option both on and off shows that the value
        // read follows the socket and is not a constant.
        TV_BOOL on = TV_FALSE;
        EXPECT_EQ(InetSetOption(h, o, TV_TRUE), 0);
        EXPECT_EQ(InetGetOption(h, o, &on), 0);
        EXPECT_TRUE(on) << o;
        EXPECT_EQ(InetSetOption(h, o, TV_FALSE), 0);
        EXPECT_EQ(InetGetOption(h, o, &on), 0);
        EXPECT_FALSE(on) << o;
    }
    EXPECT_FALSE(InetIsUrgent(h));
    EXPECT_TRUE(InetIsWritable(h, 0));
    // Closes the sending direction only. The handle stays valid, so the write after it fails with
    // the shutdown error and not with an invalid handle.
    EXPECT_EQ(InetShutdown(h, INET_SHUTDOWN_WRITE), 0);
    EXPECT_EQ(InetWrite(h, "x", 1), INET_ERROR);
    EXPECT_EQ(InetGetLastError(), TV_ERROR_CONNECTION_SHUTDOWN);
    InetDisconnect(h);
}

TEST_F(NetConnection, UdpDatagramsCarryTheSender)
{
    // Port 9 is only the nominal peer and is sent nothing. The local address is given with a
    // leading blank, which must be accepted, and local port 0 lets the system choose a free one.
    int h = InetConnectExA("127.0.0.1", 9, INET_PROTOCOL_UDP, 5, 0, " 127.0.0.1", 0, nullptr);
    ASSERT_NE(h, INVALID_SOCKET) << std::hex << InetGetLastError();
    INTERNET_ADDRESS self{};
    int selfPort = 0;
    // The chosen port is known only now, and the datagram needs it as its target.
    ASSERT_EQ(InetGetLocalAddress(h, 0, &self, &selfPort), INET_ADDRESS_IPV4);
    // Send to ourselves: the datagram comes back with our own address as its sender.
    EXPECT_EQ(InetWriteEx(h, "dgram", 5, 0, &self, selfPort), 5);
    char buf[16];
    INTERNET_ADDRESS from{};
    int fromPort = 0;
    // Returns the length of the datagram, 5, and not the 16 bytes asked for; the buffer gets no
    // terminator, so the text is compared by length.
    EXPECT_EQ(InetReadEx(h, buf, sizeof buf, 0, &from, &fromPort), 5);
    EXPECT_EQ(std::string(buf, 5), "dgram");
    EXPECT_EQ(fromPort, selfPort);
    EXPECT_TRUE(InetCompareAddress(&from, &self));
    // Peeking is for stream connections, so on a UDP handle it fails whatever may be waiting.
    EXPECT_EQ(InetPeek(h, buf, 4), INET_ERROR);
    EXPECT_EQ(InetGetLastError(), TV_ERROR_OPERATION_NOT_SUPPORTED);
    InetDisconnect(h);
}
