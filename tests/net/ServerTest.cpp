// The server engine against Python echo clients and C++ client threads on loopback.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "NetPeer.h"
#include "TovrinNet.h"
#include "TovrinWindow.h"

namespace {

// What an echo server's callback saw.
struct ServerState {
    // The counters are atomic because callbacks can run on other threads while the test thread
    // polls them through waitFor.
    std::atomic<int> connects{0}, writes{0}, disconnects{0}, accepted{0}, timeouts{0};
    // Stack size of the thread that ran the latest CONNECT callback. It is stored before connects
    // goes up, so a reader who has seen the new count reads a size at least as recent.
    std::atomic<size_t> lastStack{0};
    std::atomic<uint32_t> callbackThread{0};
    // Guards the two vectors below. Take it for every access, in echoProc and in the tests alike.
    std::mutex mutex;
    std::vector<uint32_t> acceptErrors;
    std::vector<int> clients;
};

// The kernel's thread id rather than the pthread_t, so that it can be compared with the owner id
// that InetGetLockedServer hands back.
uint32_t threadId()
{
    return uint32_t(gettid());
}

// The callback behind every server here. param carries the address of a ServerState, which start()
// passes in, so that object must live as long as the server can still call back.
void echoProc(TV_SOCKET h, unsigned ev, TV_DWORD error, uintptr_t param)
{
    auto* st = reinterpret_cast<ServerState*>(param);
    // Overwritten at each event, so it names the thread of the latest callback only.
    st->callbackThread = threadId();
    switch (ev) {
    case INET_EVENT_ACCEPT: {
        std::lock_guard<std::mutex> lock(st->mutex);
        // An ACCEPT with an error reports a caller that was turned away; the tests of the limits
        // expect TV_ERROR_MAXIMUM_CONNECTIONS here.
        if (error)
            st->acceptErrors.push_back(error);
        else
            ++st->accepted;
        break;
    }
    case INET_EVENT_CONNECT: {
        pthread_attr_t attr;
        size_t size = 0;
        // pthread_getattr_np describes the running thread, and the attributes it fills must be
        // destroyed. If it fails, size stays 0, which matches no size the stack test expects.
        if (pthread_getattr_np(pthread_self(), &attr) == 0) {
            pthread_attr_getstacksize(&attr, &size);
            pthread_attr_destroy(&attr);
        }
        st->lastStack = size;
        std::lock_guard<std::mutex> lock(st->mutex);
        // The handle is stored before connects is raised, so a test that has waited for connects
        // == 2 can take clients[0] and clients[1].
        st->clients.push_back(h);
        ++st->connects;
        break;
    }
    case INET_EVENT_WRITE:
        ++st->writes;
        break;
    case INET_EVENT_READ:
        if (!error) {
            char buf[4096];
            int n = InetRead(h, buf, sizeof buf);
            // Only what was read is sent back; an end or an error (n of 0 or less) is left for the
            // other events to report.
            if (n > 0)
                InetWrite(h, buf, n);
        }
        break;
    case INET_EVENT_DISCONNECT:
        ++st->disconnects;
        break;
    case INET_EVENT_TIMEOUT:
        ++st->timeouts;
        break;
    default:
        break;
    }
}

// Polls done every 10 ms, for ms / 10 rounds: the default 10000 gives 1000 rounds, about 10 s. The
// condition must stay true once reached, because it is evaluated again for the result; that last
// call also catches a change during the final sleep.
template <typename F>
bool waitFor(F done, int ms = 10000)
{
    for (int i = 0; i < ms / 10 && !done(); ++i)
        usleep(10000);
    return done();
}

// Starts the library for each test and shuts it down afterwards. state is a member, so it still
// exists while TearDown runs, which matters for the tests that return without stopping their
// server.
class NetServer : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(InetInitializeW()); }
    void TearDown() override { InetUninitialize(); }

    // Starts an echo server on loopback and leaves its port in the member port. Asking for port 0
    // lets the system pick a free one, so it has to be read back before a client can be told where
    // to connect.
    int start(int maxClients = 0, uint32_t options = 0, uint32_t timeout = 20)
    {
        int h = InetServerStartW(u"127.0.0.1", 0, 0, maxClients, timeout, INET_PRIORITY_NORMAL, options, &echoProc,
                                 reinterpret_cast<uintptr_t>(&state), nullptr);
        // EXPECT and not ASSERT, as a fatal assertion cannot be used in a function that returns a
        // value.
        EXPECT_NE(h, INVALID_SERVER) << std::hex << InetGetLastError();
        INTERNET_ADDRESS a;
        InetGetLocalAddress(h, 0, &a, &port);
        return h;
    }
    // Gathers the peer's lines up to DONE, which is not included. An empty line ends the list too,
    // so a peer with nothing more to say does not keep the loop going.
    std::vector<std::string> lines(NetPeer& peer)
    {
        std::vector<std::string> out;
        for (std::string l = peer.line(); !l.empty() && l != "DONE"; l = peer.line())
            out.push_back(l);
        return out;
    }

    ServerState state;
    int port = 0;
};

}  // namespace

// The twenty connections stay up until closeInput, and all the counts and handles checked before
// it depend on that.
TEST_F(NetServer, TwentyEchoClientsEnumeratedNamedAndBroadcastTo)
{
    int h = start();
    EXPECT_EQ(InetGetServerStatus(h), INET_SERVER_LISTENING);
    EXPECT_TRUE(InetIsListening(h));
    NetPeer clients({"echo-client", std::to_string(port), "20"}, true);
    ASSERT_EQ(clients.firstLine(), "READY");
    auto got = lines(clients);
    ASSERT_EQ(got.size(), 20u);
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(got[size_t(i)], "OK " + std::to_string(i));
    // Only the WRITE events are waited for. connects is then read once, which relies on a client's
    // CONNECT being reported no later than its WRITE.
    ASSERT_TRUE(waitFor([&] { return state.writes.load() == 20; }));
    EXPECT_EQ(state.connects.load(), 20);
    EXPECT_EQ(InetGetClientThreads(h), 20);

    // Enumerations: the whole list, and a short array that is never written past.
    std::vector<int> all(20);
    EXPECT_EQ(InetEnumServerClients(h, all.data(), 20), 20);
    // A null array with room for none is a query for the count, while a real array that is too
    // short, as below, is an error.
    EXPECT_EQ(InetEnumServerClients(h, nullptr, 0), 20);
    // The array has six elements but only five are offered. The sixth is a sentinel and must still
    // hold -7 after the failed call.
    int few[6] = {-7, -7, -7, -7, -7, -7};
    EXPECT_EQ(InetEnumServerClients(h, few, 5), INET_ERROR);
    EXPECT_EQ(InetGetLastError(), TV_ERROR_BUFFER_TOO_SMALL);
    EXPECT_EQ(few[5], -7);
    INTERNET_ADDRESS loop;
    InetGetAddressA("127.0.0.1", 0, &loop);
    // All the clients connect over loopback, so the filter by address must find the same 20.
    EXPECT_EQ(InetEnumServerClientsByAddress(h, &loop, nullptr, 0), 20);

    // Clients: ids, monikers (case-blind), server and data.
    int first = all[0], second = all[1];
    EXPECT_EQ(InetGetClientServer(first), h);
    int id = InetGetClientId(first);
    EXPECT_GT(id, 0);
    EXPECT_EQ(InetGetClientHandle(h, id), first);
    // Monikers compare without regard to case but keep their spelling: ALPHA finds this client, a
    // second client is refused "alpha" as a duplicate, and reading the name back gives "Alpha".
    EXPECT_EQ(InetSetClientMonikerA(first, "Alpha"), 0);
    EXPECT_EQ(InetFindClientMonikerW(h, u"ALPHA"), first);
    EXPECT_EQ(InetSetClientMonikerA(second, "alpha"), INET_ERROR);
    EXPECT_EQ(InetGetLastError(), TV_ERROR_CLIENT_MONIKER_EXISTS);
    char text[8];
    // "Alpha" needs six characters with its terminator, so a capacity of 5 fails. With 8 it fits,
    // and the result is 5, the length without the terminator.
    EXPECT_EQ(InetGetClientMonikerA(first, text, 5), INET_ERROR);
    EXPECT_EQ(InetGetLastError(), TV_ERROR_BUFFER_TOO_SMALL);
    EXPECT_EQ(InetGetClientMonikerA(first, text, sizeof text), 5);
    EXPECT_STREQ(text, "Alpha");
    EXPECT_EQ(InetSetClientMonikerA(first, ""), 0);
    EXPECT_EQ(InetFindClientMonikerA(h, "Alpha"), INVALID_SOCKET);
    EXPECT_EQ(InetGetLastError(), TV_ERROR_INVALID_CLIENT_MONIKER);
    EXPECT_EQ(InetGetClientThreadId(first) != 0, true);

    // The result of a broadcast counts clients and not bytes: "news" gives 20 although it has four
    // characters. An error of 0 means that the last error is not looked at.
    struct Case {
        int socket;
        const char* data;
        int length, result;
        uint32_t error;
    } casts[] = {{h, "news", -1, 20, 0},
                 {h, nullptr, 4, -1, TV_ERROR_INVALID_PARAMETER},
                 {h, "x", 0, -1, TV_ERROR_BUFFER_TOO_SMALL}};
    for (auto c : casts) {
        EXPECT_EQ(InetServerBroadcast(c.socket, c.data, c.length), c.result) << c.length;
        if (c.error) {
            EXPECT_EQ(InetGetLastError(), c.error);
        }
    }
    // The client given is left out of its own broadcast: 20 connected less one is 19.
    EXPECT_EQ(InetClientBroadcast(first, "z", 1), 19);

    clients.closeInput();
    ASSERT_TRUE(waitFor([&] { return state.disconnects.load() == 20; }));
    // A DISCONNECT callback can be counted before its thread has ended, so the threads get a wait
    // of their own.
    ASSERT_TRUE(waitFor([&] { return InetGetClientThreads(h) == 0; }));
    EXPECT_TRUE(InetServerStop(h));
    // Once stopped, the handle no longer names a server, and the status call answers -1.
    EXPECT_EQ(InetGetServerStatus(h), -1);
}

// Three callers meet a limit of two clients. The first is served at once, the second is held back
// by the connection rate until the rate is lifted, and the third finds both places taken and is
// closed.
TEST_F(NetServer, ClientLimitAndThrottle)
{
    int h = start(2);
    // A connection rate above the cap is held at one minute, the limits stay as they were.
    EXPECT_TRUE(InetServerThrottle(h, -1, -1, 90000));
    NetPeer clients({"echo-client", std::to_string(port), "3"}, true);
    ASSERT_EQ(clients.firstLine(), "READY");
    EXPECT_EQ(clients.line(), "OK 0");
    // The second caller waits out the rate, while commands are still answered.
    usleep(1000 * 1000);
    // One second is far short of the one-minute spacing, so a second client thread here would mean
    // that the rate was not applied.
    EXPECT_EQ(InetGetClientThreads(h), 1);
    // Setting a priority returns the one before it, so this call checks the old value and the next
    // one the new.
    EXPECT_EQ(InetSetServerPriority(h, INET_PRIORITY_HIGH), INET_PRIORITY_NORMAL);
    EXPECT_EQ(InetGetServerPriority(h), INET_PRIORITY_HIGH);
    // The new rate has to reach a caller that is already waiting, not just those that come later;
    // "OK 1" below depends on it.
    EXPECT_TRUE(InetServerThrottle(h, -1, -1, 0));
    EXPECT_EQ(clients.line(), "OK 1");
    EXPECT_EQ(clients.line(), "CLOSED 2");
    // The caller may see the close before the callback has heard of it.
    waitFor([&] {
        std::lock_guard<std::mutex> lock(state.mutex);
        return !state.acceptErrors.empty();
    });
    std::lock_guard<std::mutex> lock(state.mutex);
    EXPECT_EQ(state.acceptErrors, std::vector<uint32_t>{TV_ERROR_MAXIMUM_CONNECTIONS});
}

TEST_F(NetServer, ClientStacksFollowTheServersStackSize)
{
#ifdef __SANITIZE_THREAD__
    GTEST_SKIP() << "ThreadSanitizer gives threads stacks of its own choosing";
#endif
    // The C library hands a new thread a freed stack of its cache when one is big enough (up to
    // four times the size asked for), and the stack reports the cached size: the cases run in a
    // fresh copy of this program, whose cache holds no stack of the tests that ran before.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Runs in the child process only. The parent sees nothing but the exit code and the error
    // output, so problems are collected in wrong instead of being raised as test expectations.
    auto run = [this] {
        int h = start();
        struct Case {
            // The size asked for is held within bounds: 65536 is raised to 131072, 8 MB is cut to
            // 4194304, and 0 selects the default of 262144.
            uint32_t set, expect;
        } cases[] = {{65536, 131072}, {0, 262144}, {8 * 1024 * 1024, 4194304}};
        // Ascending sizes, so no client thread of one case leaves a stack the next may take.
        std::string wrong;
        // state is shared by all the cases, so connects keeps growing and is compared with the
        // number of cases run so far.
        int n = 0;
        for (auto c : cases) {
            if (!InetSetServerStackSize(h, c.set) || InetGetServerStackSize(h) != c.expect)
                wrong += " set " + std::to_string(c.set) + ": not kept;";
            NetPeer client({"echo-client", std::to_string(port), "1"}, true);
            if (client.line() != "OK 0")
                wrong += " set " + std::to_string(c.set) + ": no echo;";
            ++n;
            // Wait for the count before reading lastStack, or the size could still be that of the
            // case before.
            if (!waitFor([&] { return state.connects.load() == n; }))
                wrong += " set " + std::to_string(c.set) + ": no connect;";
            else if (state.lastStack.load() != c.expect)
                wrong += " set " + std::to_string(c.set) + ": stack " + std::to_string(state.lastStack.load()) + ";";
        }
        std::fprintf(stderr, "stacks:%s\n", wrong.empty() ? " as set" : wrong.c_str());
        std::fflush(stderr);
        // Ends the child at once, without exit handlers or destructors, while its server is still
        // running. That is why the error output is flushed first.
        std::_Exit(wrong.empty() ? 0 : 1);
    };
    EXPECT_EXIT(run(), ::testing::ExitedWithCode(0), "stacks: as set");
}

// The size argument works both ways: the buffer's capacity goes in and the message's length comes
// out, so it is set anew before each dequeue.
TEST_F(NetServer, QueueKeepsAMessageThatDoesNotFit)
{
    int h = start();
    const char twenty[] = "0123456789abcdefghij";
    EXPECT_FALSE(InetServerEnqueue(h, nullptr, 4));
    EXPECT_EQ(InetGetLastError(), TV_ERROR_INVALID_PARAMETER);
    ASSERT_TRUE(InetServerEnqueue(h, twenty, 20));
    ASSERT_TRUE(InetServerEnqueue(h, "next", 4));
    char buf[32];
    TV_DWORD size = 10;
    // Removal is asked for, but 10 bytes cannot hold the 20-byte message. The call fails, reports
    // the 20 bytes needed and leaves both messages queued.
    EXPECT_FALSE(InetServerDequeue(h, TV_TRUE, buf, &size));
    EXPECT_EQ(InetGetLastError(), TV_ERROR_BUFFER_TOO_SMALL);
    EXPECT_EQ(size, 20u);
    EXPECT_EQ(InetGetServerQueueCount(h), 2);
    size = 0;
    // Without a buffer and without removal, the call succeeds and gives just the length of the
    // message at the head.
    EXPECT_TRUE(InetServerDequeue(h, TV_FALSE, nullptr, &size));
    EXPECT_EQ(size, 20u);
    size = sizeof buf;
    // TV_FALSE copies the message and leaves it in place, so the count is still 2 and the next
    // call reads the same one again.
    EXPECT_TRUE(InetServerDequeue(h, TV_FALSE, buf, &size));
    EXPECT_EQ(InetGetServerQueueCount(h), 2);
    size = sizeof buf;
    EXPECT_TRUE(InetServerDequeue(h, TV_TRUE, buf, &size));
    // The string is built from the returned size, because only 20 characters were queued, without
    // their terminator.
    EXPECT_EQ(std::string(buf, size), twenty);
    size = sizeof buf;
    EXPECT_TRUE(InetServerDequeue(h, TV_TRUE, buf, &size));
    EXPECT_EQ(std::string(buf, size), "next");
    size = sizeof buf;
    EXPECT_FALSE(InetServerDequeue(h, TV_TRUE, buf, &size));
    // An empty queue is a failure that also sets the size to 0, so the capacity passed in is not
    // mistaken for a length.
    EXPECT_EQ(size, 0u);
    ASSERT_TRUE(InetServerEnqueue(h, "x", 1));
    EXPECT_TRUE(InetClearServerQueue(h));
    EXPECT_EQ(InetGetServerQueueCount(h), 0);
}

TEST_F(NetServer, LockIsAGateAndStopIsRefusedUnderIt)
{
    int h = start();
    // Hand-over between the two threads: 1 means that the locker holds the lock, 2 that this
    // thread has finished its checks and the lock may go.
    std::atomic<int> phase{0};
    // Needs no atomic of its own: it is written before phase becomes 1 and read only after this
    // thread has seen that 1.
    uint32_t lockerId = 0;
    std::thread locker([&] {
        lockerId = threadId();
        EXPECT_TRUE(InetServerLock(h));
        EXPECT_TRUE(InetServerLock(h));  // counted
        phase = 1;
        while (phase.load() != 2)
            usleep(1000);
        EXPECT_TRUE(InetServerUnlock(h));
        EXPECT_TRUE(InetServerUnlock(h));
        // Two locks take two unlocks; a third has nothing left to release and must fail.
        EXPECT_FALSE(InetServerUnlock(h));
        EXPECT_EQ(InetGetLastError(), TV_ERROR_INVALID_HANDLE);
    });
    while (phase.load() != 1)
        usleep(1000);
    // Stop and lock must be refused here rather than wait. The locker lets go only after phase
    // becomes 2, and this thread is the one that sets it, so a blocking call would never return.
    EXPECT_FALSE(InetServerStop(h));
    EXPECT_EQ(InetGetLastError(), TV_ERROR_THREAD_DEADLOCK);
    EXPECT_FALSE(InetServerLock(h));
    EXPECT_EQ(InetGetLastError(), TV_ERROR_THREAD_DEADLOCK);
    TV_DWORD owner = 0;
    EXPECT_EQ(InetGetLockedServer(&owner), h);
    EXPECT_EQ(owner, lockerId);
    phase = 2;
    locker.join();
    // Checked after the join, when both unlocks are certain to have run. The owner argument may be
    // null.
    EXPECT_EQ(InetGetLockedServer(nullptr), INVALID_SOCKET);
    EXPECT_TRUE(InetServerStop(h));
}

// The socket operations on a server's handles: time-out, abort and disconnect of a client, and
// the listener, which stops the server.
TEST_F(NetServer, SocketOperationsOnServerHandles)
{
    int h = start();
    NetPeer first({"pending-caller", std::to_string(port)});
    NetPeer second({"pending-caller", std::to_string(port)});
    ASSERT_TRUE(waitFor([&] { return state.connects.load() == 2; }));
    // The handles are in the order of the CONNECT callbacks, which need not be the order in which
    // the two peers were started.
    int a, b;
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        a = state.clients[0];
        b = state.clients[1];
    }
    INTERNET_ADDRESS addr;
    int portA = 0;
    // The peer port seen by the server is the caller's own local port, which the caller prints
    // after LOCAL. Comparing the two ties a to first and b to second, so that RESET and EOF are
    // looked for at the right peer.
    InetGetPeerAddress(a, &addr, &portA);
    if ("LOCAL " + std::to_string(portA) != first.firstLine())
        std::swap(a, b);
    // Priorities are nice levels of the client's thread.
    EXPECT_EQ(InetSetClientPriority(a, INET_PRIORITY_LOW), INET_PRIORITY_NORMAL);
    EXPECT_EQ(InetGetClientPriority(a), INET_PRIORITY_LOW);
    // On Linux each thread has its own nice level, and getpriority accepts a thread id for
    // PRIO_PROCESS.
    EXPECT_EQ(getpriority(PRIO_PROCESS, id_t(InetGetClientThreadId(a))), 5);
    // This 5 is passed as a priority, not as the nice level above, and is not an accepted value.
    EXPECT_EQ(InetSetClientPriority(a, 5), INET_ERROR);
    EXPECT_EQ(InetGetLastError(), TV_ERROR_INVALID_PARAMETER);
    EXPECT_EQ(InetSetTimeout(a, 1), 0);
    // The time-out is reported as an event and leaves the client's handle usable, as the abort
    // below still needs it.
    ASSERT_TRUE(waitFor([&] { return state.timeouts.load() > 0; }));
    // The listener cannot be aborted, though it can be disconnected, which at the end of the test
    // stops the server.
    EXPECT_EQ(InetAbort(h), INET_ERROR);
    EXPECT_EQ(InetGetLastError(), TV_ERROR_OPERATION_NOT_SUPPORTED);
    // The two ways of ending a client look different to the peer: an abort arrives as a reset, a
    // disconnect as an orderly end of the stream.
    EXPECT_EQ(InetAbort(a), 0);
    EXPECT_EQ(first.line(), "RESET");
    EXPECT_EQ(InetDisconnect(b), 0);
    EXPECT_EQ(second.line(), "EOF");
    ASSERT_TRUE(waitFor([&] { return InetGetClientThreads(h) == 0; }));
    EXPECT_EQ(InetDisconnect(h), 0);
    EXPECT_EQ(InetGetServerStatus(h), -1);
}

TEST_F(NetServer, PerAddressLimitAndTimedStop)
{
    int h = start();
    ASSERT_TRUE(InetServerThrottle(h, -1, 1, 0xFFFFFFFFu));
    NetPeer first({"pending-caller", std::to_string(port)});
    ASSERT_TRUE(waitFor([&] { return state.connects.load() == 1; }));
    NetPeer second({"pending-caller", std::to_string(port)});
    EXPECT_EQ(second.line(), "EOF");
    waitFor([&] {
        std::lock_guard<std::mutex> lock(state.mutex);
        return !state.acceptErrors.empty();
    });
    {
        // The lock is released at the end of this block, before the stop, so that a callback which
        // needs it cannot be held up by this thread.
        std::lock_guard<std::mutex> lock(state.mutex);
        EXPECT_EQ(state.acceptErrors, std::vector<uint32_t>{TV_ERROR_MAXIMUM_CONNECTIONS});
    }
    // The timed stop lets the clients go first, then the server.
    EXPECT_TRUE(InetServerStopEx(h, 5000));
    EXPECT_EQ(first.line(), "EOF");
    EXPECT_EQ(InetGetServerStatus(h), -1);
    // The first stop has used up the handle, so a second one fails instead of quietly succeeding.
    EXPECT_FALSE(InetServerStopEx(h, 5000));
    EXPECT_EQ(InetGetLastError(), TV_ERROR_INVALID_HANDLE);
}

TEST_F(NetServer, PortsHeldElsewhere)
{
    NetPeer other({"echo"});
    // The same occupied port gives a different error depending on whether exclusive use was asked
    // for.
    struct Case {
        uint32_t options, error;
    } cases[] = {{INET_OPTION_EXCLUSIVE, TV_ERROR_SERVER_PORT_BOUND}, {0, TV_ERROR_ADDRESS_IN_USE}};
    for (auto c : cases) {
        // A null parameter will do for echoProc only because the start is expected to fail; the
        // callback uses it as a ServerState from its first statement on.
        EXPECT_EQ(InetServerStartA("127.0.0.1", other.port(), 0, 0, 20, 2, c.options, &echoProc, 0, nullptr),
                  INVALID_SERVER);
        EXPECT_EQ(InetGetLastError(), c.error) << c.options;
    }
}

TEST_F(NetServer, SuspendRejectsAndRestartListensOnTheSamePort)
{
    int h = start();
    EXPECT_TRUE(InetServerSuspendEx(h, INET_SUSPEND_REJECT));
    EXPECT_EQ(InetGetServerStatus(h), INET_SERVER_SUSPENDED);
    // Suspending is not repeatable: a server that is already suspended reports so as an error.
    EXPECT_FALSE(InetServerSuspend(h));
    EXPECT_EQ(InetGetLastError(), TV_ERROR_SERVER_SUSPENDED);
    {
        NetPeer caller({"pending-caller", std::to_string(port)});
        EXPECT_EQ(caller.line(), "RESET");
    }
    EXPECT_TRUE(InetServerResume(h));
    EXPECT_EQ(InetGetServerStatus(h), INET_SERVER_LISTENING);
    int firstPort = port;
    // The restart returns a handle that takes the place of h, and everything after this uses h2.
    // The old port was saved because port is about to be overwritten.
    int h2 = InetServerRestart(h);
    ASSERT_NE(h2, INVALID_SOCKET) << std::hex << InetGetLastError();
    INTERNET_ADDRESS a;
    InetGetLocalAddress(h2, 0, &a, &port);
    EXPECT_EQ(port, firstPort);
    NetPeer client({"echo-client", std::to_string(port), "1"}, true);
    EXPECT_EQ(client.firstLine(), "READY");
    EXPECT_EQ(client.line(), "OK 0");
    EXPECT_TRUE(InetServerStop(h2));
}

// Callbacks on the starting thread (through its library window), the notifications to the
// caller's window, and a callback the starting thread never took up.
TEST_F(NetServer, SynchronousCallbacksAndNotifications)
{
    // Collects the two message parameters of each notification, in the order of arrival.
    struct Notes {
        std::vector<std::pair<uintptr_t, intptr_t>> got;
    } notes;
    TV_HWND wnd = TvCreateWindow(
        [](TV_HWND w, unsigned msg, uintptr_t wp, intptr_t lp) -> intptr_t {
            if (msg == 0x500)
                static_cast<Notes*>(TvGetWindowData(w))->got.emplace_back(wp, lp);
            return 0;
        },
        &notes);
    // Destroys the window on every way out, including a failed ASSERT. It is declared after notes
    // and so runs before notes goes away.
    struct Destroy {
        TV_HWND w;
        ~Destroy() { TvDestroyWindow(w); }
    } destroy{wnd};
    int h = start(0, INET_OPTION_SYNCHRONIZE);
    ASSERT_TRUE(InetServerAsyncNotify(h, wnd, 0x500));
    // First a handle that is no window, then a message number that is not accepted. Neither
    // refused call may disturb the registration made above, whose notifications are checked at the
    // end.
    EXPECT_FALSE(InetServerAsyncNotify(h, reinterpret_cast<TV_HWND>(0xFFFF), 0x500));
    EXPECT_EQ(InetGetLastError(), TV_ERROR_INVALID_HANDLE);
    EXPECT_FALSE(InetServerAsyncNotify(h, wnd, 0xC000));
    EXPECT_EQ(InetGetLastError(), TV_ERROR_INVALID_PARAMETER);
    NetPeer client({"echo-client", std::to_string(port), "1"}, true);
    ASSERT_EQ(client.firstLine(), "READY");
    // The echo needs this thread to run the callbacks.
    std::atomic<bool> echoed{false}, answered{false};
    // Reading the peer's line blocks until the echo comes, and the echo needs this thread to pump
    // messages, so the read has to happen on another thread.
    std::thread reader([&] {
        echoed = client.line() == "OK 0";
        answered = true;
    });
    for (int i = 0; i < 1000 && !answered; ++i)
        TvPumpMessages(10);
    reader.join();
    EXPECT_TRUE(echoed);
    EXPECT_EQ(state.callbackThread.load(), threadId());
    client.closeInput();
    // waitFor would not do here: it only sleeps, and the DISCONNECT callback runs only while this
    // thread pumps messages.
    for (int i = 0; i < 500 && state.disconnects.load() == 0; ++i)
        TvPumpMessages(10);
    EXPECT_EQ(state.disconnects.load(), 1);
    EXPECT_TRUE(InetServerStop(h));
    // Takes up the notifications still queued after the stop, the closing one among them.
    TvPumpMessages(0);
    ASSERT_GE(notes.got.size(), 5u);
    // The first value tells the kind of notification and the second whom it concerns: the server's
    // handle here, a client id in the third and fourth.
    EXPECT_EQ(notes.got[0], std::make_pair(uintptr_t(1), intptr_t(h)));
    EXPECT_EQ(notes.got[1].first, 2u);
    EXPECT_EQ(notes.got[2].first, 5u);
    EXPECT_EQ(notes.got[3].first, 6u);
    EXPECT_EQ(notes.got[2].second, notes.got[3].second);  // the same client id
    EXPECT_EQ(notes.got.back().first, 7u);
}

TEST_F(NetServer, AbandonedSynchronousCallbackNeverRuns)
{
    // Time-out 1 s: a callback the starting thread does not take up within 6 s is withdrawn.
    int h = start(0, INET_OPTION_SYNCHRONIZE, 1);
    NetPeer caller({"pending-caller", std::to_string(port)});
    // The client's thread exists while its CONNECT callback waits for this thread. waitFor does
    // not pump messages, so the callback stays pending.
    ASSERT_TRUE(waitFor([&] { return InetGetClientThreads(h) == 1; }));
    // Seven seconds without pumping outlast the six. The pumping that follows would run the
    // callback now if it were still queued.
    usleep(7000 * 1000);
    for (int i = 0; i < 20; ++i)
        TvPumpMessages(10);
    EXPECT_EQ(state.connects.load(), 0);
    EXPECT_TRUE(InetServerStop(h));
}

// Stop while C++ clients keep echoing: every thread ends, nothing leaks or races.
TEST_F(NetServer, StopUnderLoad)
{
    int h = start();
    // Tells the clients to finish. They may also leave earlier, when the stop breaks their
    // connections.
    std::atomic<bool> run{true};
    std::atomic<long> trips{0};
    std::vector<std::thread> clients;
    for (int i = 0; i < 16; ++i) {
        clients.emplace_back([&] {
            int fd = socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in sa{};
            sa.sin_family = AF_INET;
            sa.sin_port = htons(uint16_t(port));
            sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0) {
                char buf[64] = "load";
                // The server goes away in the middle of this traffic. Without MSG_NOSIGNAL, a send
                // on a broken connection would raise SIGPIPE and end the whole test program.
                while (run && send(fd, buf, 64, MSG_NOSIGNAL) == 64) {
                    int got = 0;
                    // TCP keeps no message boundaries, so the 64 bytes may come back as, say, 40
                    // and then 24. A round trip counts only when all of them are in.
                    while (got < 64) {
                        ssize_t n = recv(fd, buf + got, size_t(64 - got), 0);
                        if (n <= 0)
                            break;
                        got += int(n);
                    }
                    if (got < 64)
                        break;
                    ++trips;
                }
            }
            close(fd);
        });
    }
    // Makes sure that all 16 clients are connected and traffic is flowing, so that the stop really
    // happens under load.
    ASSERT_TRUE(waitFor([&] { return state.connects.load() == 16 && trips.load() > 2000; }));
    EXPECT_TRUE(InetServerStop(h));
    EXPECT_EQ(InetGetServerStatus(h), -1);
    EXPECT_EQ(InetGetClientThreads(h), -1);
    // A stopped server calls nothing more.
    int reads = state.connects.load() + state.disconnects.load();
    run = false;
    for (auto& t : clients)
        t.join();
    EXPECT_EQ(state.connects.load() + state.disconnects.load(), reads);
    EXPECT_EQ(state.connects.load(), 16);
}
