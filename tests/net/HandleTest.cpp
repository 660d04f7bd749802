// Socket handles: owner threads, free-threaded handles, hand-over, detach and attach.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "NetPeer.h"
#include "TovrinNet.h"

namespace {

// Each test runs inside one use of the library. TearDown drops that use, which also releases
// handles a test left open when an assertion ended it early.
class NetHandles : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(InetInitializeA()); }
    void TearDown() override { InetUninitialize(); }
    // Within the fixture this name hides the POSIX connect from sys/socket.h. The 5 is the
    // time-out that InetGetTimeout reports for the new handle.
    static int connect(int port, uint32_t options = 0)
    {
        return InetConnectA("127.0.0.1", port, 6, 5, options, nullptr);
    }
    // The kernel's thread id is needed because InetAttachThread takes and returns owners in that
    // form; a std::thread::id could not be compared with it.
    static TV_DWORD threadId() { return TV_DWORD(syscall(SYS_gettid)); }
};

// Sends the text and collects the answer until as many bytes have come back, as TCP may deliver
// them in pieces. Failures come back as a text instead of an assertion, so the caller's EXPECT_EQ
// shows what went wrong. Surplus bytes stay in the result and make the comparison fail.
std::string echoOnce(int h, const std::string& text)
{
    if (InetWrite(h, text.data(), int(text.size())) != int(text.size()))
        return "write failed";
    std::string out;
    char buf[256];
    while (out.size() < text.size()) {
        int n = InetRead(h, buf, sizeof buf);
        // Zero means the peer closed and a negative value an error; without leaving here the loop
        // would never reach its length.
        if (n <= 0)
            return "read failed";
        out.append(buf, size_t(n));
    }
    return out;
}

}  // namespace

TEST_F(NetHandles, OwnerThreadRule)
{
    NetPeer peer({"echo"});
    // Both handles are made by the same thread and differ only in the option, so the different
    // results on the second thread come from INET_OPTION_FREETHREAD.
    int owned = connect(peer.port());
    int free = connect(peer.port(), INET_OPTION_FREETHREAD);
    ASSERT_NE(owned, INVALID_SOCKET);
    ASSERT_NE(free, INVALID_SOCKET);
    // Taken here because threadId() called inside the lambdas would give the other thread's id.
    TV_DWORD me = threadId();
    std::thread([&] {
        char buf[4];
        EXPECT_EQ(InetWrite(owned, "x", 1), INET_ERROR);
        EXPECT_EQ(InetGetLastError(), TV_ERROR_NOT_HANDLE_OWNER);
        EXPECT_EQ(InetDisconnect(owned), INET_ERROR);
        EXPECT_EQ(InetGetLastError(), TV_ERROR_NOT_HANDLE_OWNER);
        EXPECT_EQ(InetRead(owned, buf, 4), INET_ERROR);
        // Status tests work from any thread.
        EXPECT_TRUE(InetIsConnected(owned));
        EXPECT_EQ(echoOnce(free, "free"), "free");
    }).join();
    // The failed disconnect left the connection open.
    EXPECT_EQ(echoOnce(owned, "still"), "still");

    // Hand-over: the second thread takes the handle, and the first loses it.
    std::thread([&] {
        // Thread id 0 means the calling thread, and the result is the previous owner. The caller
        // need not own the handle to take it over.
        EXPECT_EQ(InetAttachThread(owned, 0), int(me));
        EXPECT_EQ(echoOnce(owned, "mine"), "mine");
    }).join();
    EXPECT_EQ(InetWrite(owned, "x", 1), INET_ERROR);
    EXPECT_EQ(InetGetLastError(), TV_ERROR_NOT_HANDLE_OWNER);
    // The second thread has ended but still counts as the owner, so the first one must claim the
    // handle back, this time by naming its own id.
    EXPECT_NE(InetAttachThread(owned, me), -1);
    EXPECT_EQ(echoOnce(owned, "back"), "back");
    EXPECT_EQ(InetAttachThread(-1, 0), -1);
    EXPECT_EQ(InetGetLastError(), TV_ERROR_INVALID_HANDLE);
    InetDisconnect(owned);
    InetDisconnect(free);
}

// All 257 connections are open at the same time, and each is tested again after the last one was
// made, so records made early must survive the table's growth.
TEST_F(NetHandles, TableGrowsAndSlotsAreReused)
{
    NetPeer peer({"hold"});
    std::vector<int> handles;
    for (int i = 0; i < 257; ++i) {
        int h = connect(peer.port());
        ASSERT_NE(h, INVALID_SOCKET) << i << " " << std::hex << InetGetLastError();
        handles.push_back(h);
    }
    for (int h : handles)
        EXPECT_TRUE(InetIsConnected(h));
    // The descriptor of a released handle comes back for the next one, as a fresh record.
    int old = handles[10];
    // 7 differs from the 5 given at connect, so a time-out carried over from the released record
    // would show.
    InetSetTimeout(old, 7);
    EXPECT_EQ(InetDisconnect(old), 0);
    int again = connect(peer.port());
    // The handle is the descriptor number itself, and the kernel hands out the lowest free one.
    // With the others still open, that is the number just closed.
    EXPECT_EQ(again, old);
    EXPECT_EQ(InetGetTimeout(again), 5) << "the connect time-out, not the released record's";
    handles[10] = again;
    for (int h : handles)
        EXPECT_EQ(InetDisconnect(h), 0);
}

TEST_F(NetHandles, DetachedSocketStillTalksToThePeer)
{
    NetPeer peer({"echo"});
    int h = connect(peer.port());
    ASSERT_NE(h, INVALID_SOCKET);
    std::thread([&] {
        // Detaching from another thread reports an invalid handle, unlike reads and writes, which
        // report TV_ERROR_NOT_HANDLE_OWNER.
        EXPECT_FALSE(InetDetachSocket(h, 0)) << "only the owner may detach";
        EXPECT_EQ(InetGetLastError(), TV_ERROR_INVALID_HANDLE);
    }).join();
    EXPECT_TRUE(InetDetachSocket(h, 0));
    EXPECT_EQ(InetWrite(h, "x", 1), INET_ERROR);
    EXPECT_EQ(InetGetLastError(), TV_ERROR_INVALID_HANDLE);
    // Plain POSIX calls on the descriptor, now blocking again.
    ASSERT_EQ(send(h, "plain", 5, MSG_NOSIGNAL), 5);
    char buf[8];
    size_t got = 0;
    // recv may return fewer than five bytes, so each pass appends at got and asks only for the
    // rest, which also keeps it inside buf.
    while (got < 5) {
        ssize_t n = recv(h, buf + got, 5 - got, 0);
        ASSERT_GT(n, 0);
        got += size_t(n);
    }
    EXPECT_EQ(std::string(buf, 5), "plain");
    // And it can come back into the library.
    EXPECT_EQ(InetAttachSocket(h, 0), h);
    EXPECT_TRUE(InetIsConnected(h));
    EXPECT_EQ(echoOnce(h, "again"), "again");
    EXPECT_EQ(InetDisconnect(h), 0);
    EXPECT_EQ(InetAttachSocket(-1, 0), INVALID_SOCKET);
    EXPECT_EQ(InetGetLastError(), TV_ERROR_INVALID_HANDLE);
}

TEST_F(NetHandles, AttachesASocketHeldByAnotherProcess)
{
    NetPeer echo({"echo"});
    // The echo peer must be running first, because the child is given its port to connect to.
    NetPeer child({"child", std::to_string(echo.port())}, true);
    std::string line = child.firstLine();  // "FD <fd> PID <pid>"
    int fd = 0, pid = 0;
    ASSERT_EQ(sscanf(line.c_str(), "FD %d PID %d", &fd, &pid), 2) << line;
    int h = InetAttachSocket(fd, TV_DWORD(pid));
    ASSERT_NE(h, INVALID_SOCKET) << std::hex << InetGetLastError();
    EXPECT_TRUE(InetIsConnected(h));
    INTERNET_ADDRESS peer{};
    int port = 0;
    EXPECT_EQ(InetGetPeerAddress(h, &peer, &port), 0);
    // The echo peer's port shows that the handle refers to the connection the child made and not
    // to some other descriptor with the same number in this process.
    EXPECT_EQ(port, echo.port());
    EXPECT_EQ(echoOnce(h, "through the copy"), "through the copy");
    EXPECT_EQ(InetDisconnect(h), 0);
    // Linux process ids end at 4194304, so this one names no process; the error then blames the
    // parameter, not the handle.
    EXPECT_EQ(InetAttachSocket(fd, 999999999), INVALID_SOCKET);
    EXPECT_EQ(InetGetLastError(), TV_ERROR_INVALID_PARAMETER);
}

TEST_F(NetHandles, ConcurrentReleaseAndUseOfAFreeThreadedHandle)
{
    NetPeer peer({"echo"});
    // The outcome depends on where each user thread is when the release comes, so the race is run
    // twenty times.
    for (int round = 0; round < 20; ++round) {
        int h = connect(peer.port(), INET_OPTION_FREETHREAD);
        ASSERT_NE(h, INVALID_SOCKET);
        InetSetTimeout(h, 2);
        std::atomic<bool> stop{false};
        std::vector<std::thread> users;
        for (int t = 0; t < 3; ++t) {
            users.emplace_back([&, t] {
                char buf[64];
                TV_DWORD avail;
                while (!stop) {
                    int w = InetWrite(h, "ping", 4);
                    // A failing write is the normal way out. The error depends on the moment of
                    // the release: a call begun after it finds no handle, one already under way
                    // sees the connection shut down, reset or cancelled.
                    if (w < 0) {
                        uint32_t e = InetGetLastError();
                        EXPECT_TRUE(e == TV_ERROR_INVALID_HANDLE || e == TV_ERROR_CONNECTION_SHUTDOWN ||
                                    e == TV_ERROR_CONNECTION_RESET || e == TV_ERROR_OPERATION_CANCELED)
                            << std::hex << e;
                        break;
                    }
                    InetIsReadable(h, 1, &avail);
                    // Only thread 0 reads, so the others never compete for the echoed bytes; they
                    // write, test and ask for the status.
                    if (t == 0 && InetRead(h, buf, sizeof buf) < 0)
                        break;
                    InetGetStatus(h);
                }
            });
        }
        // Gives the user threads time to get into their calls before the release.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // Another thread releases while the users run; a call in progress may delay it.
        while (InetDisconnect(h) != 0) {
            // A release delayed by a call in progress is tried again; any other error is recorded
            // and ends the loop, which would otherwise spin for ever.
            if (InetGetLastError() != TV_ERROR_OPERATION_IN_PROGRESS) {
                ADD_FAILURE() << std::hex << InetGetLastError();
                break;
            }
        }
        // Needed when the release failed and the writes go on succeeding. The threads use h and
        // stop by reference, so they must be joined before the round ends.
        stop = true;
        for (auto& u : users)
            u.join();
        EXPECT_FALSE(InetIsConnected(h));
    }
}
