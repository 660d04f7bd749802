// Event notification to windows and callbacks; the test thread pumps its messages with
// TvGetMessage and TvDispatchMessage, against Python peers on loopback.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/ioctl.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <string>
#include <vector>

#include "EventPump.h"
#include "NetPeer.h"
#include "TlsPeers.h"
#include "tests/common/WaitUntil.h"
#include "TovrinNet.h"
#include "TovrinWindow.h"

namespace {

constexpr unsigned kMsg = 0x400;

struct Note {
    int socket;
    unsigned event;
    unsigned error;  // the high word of lParam
};

// What the caller's window heard.
struct Recorder {
    std::vector<Note> notes;
    bool destroyed = false;
    std::function<void(const Note&)> onNote;
    int count(int socket, unsigned event) const
    {
        int n = 0;
        for (auto& x : notes)
            n += x.socket == socket && x.event == event;
        return n;
    }
};

intptr_t recordingProc(TV_HWND hwnd, unsigned msg, uintptr_t w, intptr_t l)
{
    auto* rec = static_cast<Recorder*>(TvGetWindowData(hwnd));
    if (msg == TV_WM_NCDESTROY && rec)
        rec->destroyed = true;
    if (msg == kMsg && rec) {
        Note n{int(w), unsigned(l) & 0xFFFF, (unsigned(l) >> 16) & 0xFFFF};
        rec->notes.push_back(n);
        if (rec->onNote)
            rec->onNote(n);
    }
    return 0;
}

class NetEvents : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(InetInitializeW());
        wnd = TvCreateWindow(&recordingProc, &rec);
    }
    void TearDown() override
    {
        if (TvIsWindow(wnd))
            TvDestroyWindow(wnd);
        InetUninitialize();
    }
    int asyncConnect(int port)
    {
        return InetAsyncConnectA("127.0.0.1", port, 6, 5, 0, nullptr, wnd, kMsg);
    }
    bool pump(const std::function<bool()>& done, int limitMs = 10000) { return pumpUntil(wnd, done, limitMs); }

    Recorder rec;
    TV_HWND wnd = nullptr;
};

int closedPort()
{
    NetPeer gone({"echo"});
    return gone.port();
}

}  // namespace

TEST_F(NetEvents, MessageNumbersAndWindowsChecked)
{
    NetPeer peer({"echo"});
    int h = InetConnectA("127.0.0.1", peer.port(), 6, 5, 0, nullptr);
    ASSERT_NE(h, INVALID_SOCKET);
    struct Case {
        TV_HWND window;
        unsigned msg;
        int result;
        uint32_t error;
    } cases[] = {{wnd, 0x3FF, -1, TV_ERROR_INVALID_PARAMETER},
                 {reinterpret_cast<TV_HWND>(0x1234), 0x400, -1, TV_ERROR_INVALID_PARAMETER},
                 {wnd, 0x400, 0, 0}};
    for (auto c : cases) {
        InetSetLastError(0);
        EXPECT_EQ(InetEnableEvents(h, c.window, c.msg), c.result) << std::hex << c.msg;
        EXPECT_EQ(InetGetLastError(), c.error) << std::hex << c.msg;
    }
    EXPECT_EQ(InetAsyncConnectA("127.0.0.1", peer.port(), 6, 5, 0, nullptr, wnd, 0x3FF), INVALID_SOCKET);
    EXPECT_EQ(InetGetLastError(), TV_ERROR_INVALID_PARAMETER);
    EXPECT_EQ(InetDisableEvents(h), 0);
    // A window of another thread cannot take the socket's events.
    std::atomic<TV_HWND> other{nullptr};
    std::atomic<bool> done{false};
    std::thread owner([&] {
        other = TvCreateWindow(nullptr, nullptr);
        while (!done)
            usleep(1000);
    });
    while (!other)
        usleep(1000);
    EXPECT_EQ(InetEnableEvents(h, other, kMsg), INET_ERROR);
    EXPECT_EQ(InetGetLastError(), TV_ERROR_NOT_HANDLE_OWNER);
    done = true;
    owner.join();
    EXPECT_FALSE(TvIsWindow(other));  // a thread's windows end with it
}

TEST_F(NetEvents, RefusedAsyncConnectReportsItsError)
{
    int h = asyncConnect(closedPort());
    ASSERT_NE(h, INVALID_SOCKET) << std::hex << InetGetLastError();
    ASSERT_TRUE(pump([&] { return rec.count(h, INET_EVENT_CONNECT) > 0; }));
    ASSERT_EQ(rec.notes.size(), 1u);
    EXPECT_EQ(rec.notes[0].event | (rec.notes[0].error << 16), 0x274D0002u);
    // The failed connection's handle is gone.
    EXPECT_EQ(InetGetStatus(h), INET_ERROR);
    EXPECT_EQ(InetGetLastError(), TV_ERROR_INVALID_HANDLE);
}

TEST_F(NetEvents, ConnectAndDisconnectOnceAndAReadPerArrival)
{
    NetPeer peer({"echo"});
    int h = asyncConnect(peer.port());
    ASSERT_NE(h, INVALID_SOCKET);
    std::string got;
    int sent = 0;
    auto sendNext = [&] {
        std::string m = "message " + std::to_string(sent++);
        EXPECT_EQ(InetWrite(h, m.data(), int(m.size())), int(m.size()));
    };
    rec.onNote = [&](const Note& n) {
        if (n.event == INET_EVENT_CONNECT)
            sendNext();
        if (n.event == INET_EVENT_READ) {
            char buf[256];
            int r = InetRead(h, buf, sizeof buf);
            if (r > 0)
                got.append(buf, size_t(r));
            if (sent < 3)
                sendNext();
            else
                InetShutdown(h, INET_SHUTDOWN_WRITE);
        }
    };
    ASSERT_TRUE(pump([&] { return rec.count(h, INET_EVENT_DISCONNECT) > 0; }));
    EXPECT_EQ(got, "message 0message 1message 2");
    EXPECT_EQ(rec.count(h, INET_EVENT_CONNECT), 1);
    EXPECT_EQ(rec.count(h, INET_EVENT_READ), 3);
    EXPECT_TRUE(InetIsConnected(h));
    // Nothing more comes for a closed connection.
    pump([] { return false; }, 300);
    EXPECT_EQ(rec.count(h, INET_EVENT_DISCONNECT), 1);
    EXPECT_EQ(rec.count(h, INET_EVENT_CONNECT), 1);
    EXPECT_EQ(InetDisconnect(h), 0);
}

TEST_F(NetEvents, FrozenReadIsDeliveredOnRelease)
{
    NetPeer peer({"echo"});
    int h = asyncConnect(peer.port());
    ASSERT_NE(h, INVALID_SOCKET);
    ASSERT_TRUE(pump([&] { return rec.count(h, INET_EVENT_CONNECT) > 0; }));
    EXPECT_EQ(InetFreezeEvents(h, TV_TRUE), 0);
    ASSERT_EQ(InetWrite(h, "abc", 3), 3);
    pump([] { return false; }, 500);
    EXPECT_EQ(rec.count(h, INET_EVENT_READ), 0);
    EXPECT_EQ(InetFreezeEvents(h, TV_FALSE), 0);
    ASSERT_TRUE(pump([&] { return rec.count(h, INET_EVENT_READ) > 0; }));
    char buf[8];
    EXPECT_EQ(InetRead(h, buf, sizeof buf), 3);
    // Event mode never blocks: with nothing waiting a read says so at once.
    EXPECT_EQ(InetRead(h, buf, sizeof buf), INET_ERROR);
    EXPECT_EQ(InetGetLastError(), TV_ERROR_OPERATION_WOULD_BLOCK);
    InetDisconnect(h);
}

TEST_F(NetEvents, SocketsShareOneHookUntilBothGo)
{
    NetPeer peer({"echo"});
    int a = InetConnectA("127.0.0.1", peer.port(), 6, 5, 0, nullptr);
    int b = InetConnectA("127.0.0.1", peer.port(), 6, 5, 0, nullptr);
    ASSERT_NE(a, INVALID_SOCKET);
    ASSERT_NE(b, INVALID_SOCKET);
    ASSERT_EQ(InetEnableEvents(a, wnd, kMsg), 0);
    TV_WNDPROC hooked = TvGetWindowProc(wnd);
    EXPECT_NE(hooked, &recordingProc);
    ASSERT_EQ(InetEnableEvents(b, wnd, kMsg), 0);
    EXPECT_EQ(TvGetWindowProc(wnd), hooked);
    EXPECT_EQ(InetDisconnect(a), 0);
    EXPECT_EQ(TvGetWindowProc(wnd), hooked);
    // The remaining socket still hears its data through the hook.
    ASSERT_EQ(InetWrite(b, "x", 1), 1);
    ASSERT_TRUE(pump([&] { return rec.count(b, INET_EVENT_READ) > 0; }));
    EXPECT_EQ(InetDisconnect(b), 0);
    EXPECT_EQ(TvGetWindowProc(wnd), &recordingProc);
}

TEST_F(NetEvents, DestroyingTheWindowUnhooksEverySocket)
{
    NetPeer peer({"echo"});
    int a = InetConnectA("127.0.0.1", peer.port(), 6, 5, 0, nullptr);
    int b = InetConnectA("127.0.0.1", peer.port(), 6, 5, 0, nullptr);
    ASSERT_EQ(InetEnableEvents(a, wnd, kMsg), 0);
    ASSERT_EQ(InetEnableEvents(b, wnd, kMsg), 0);
    ASSERT_TRUE(TvDestroyWindow(wnd));
    EXPECT_TRUE(rec.destroyed);
    // Both sockets are free for another window, and blocking calls work again.
    Recorder rec2;
    TV_HWND wnd2 = TvCreateWindow(&recordingProc, &rec2);
    for (int h : {a, b}) {
        ASSERT_EQ(InetEnableEvents(h, wnd2, kMsg), 0);
        ASSERT_EQ(InetWrite(h, "y", 1), 1);
    }
    ASSERT_TRUE(pumpUntil(wnd2, [&] { return rec2.count(a, INET_EVENT_READ) && rec2.count(b, INET_EVENT_READ); }));
    EXPECT_EQ(rec.notes.size(), 0u);
    EXPECT_EQ(InetDisableEvents(a), 0);
    char c;
    EXPECT_EQ(InetRead(a, &c, 1), 1);
    TvDestroyWindow(wnd2);
    InetDisconnect(a);
    InetDisconnect(b);
}

TEST_F(NetEvents, ListenerHearsCallersAndAcceptsWithoutBlocking)
{
    int l = InetAsyncListenA("127.0.0.1", 0, wnd, kMsg);
    ASSERT_NE(l, INVALID_SOCKET) << std::hex << InetGetLastError();
    INTERNET_ADDRESS a;
    int port = 0;
    InetGetLocalAddress(l, 0, &a, &port);
    EXPECT_EQ(InetAccept(l, 0), INVALID_SOCKET);
    EXPECT_EQ(InetGetLastError(), TV_ERROR_OPERATION_WOULD_BLOCK);
    NetPeer caller({"pending-caller", std::to_string(port)});
    ASSERT_TRUE(pump([&] { return rec.count(l, INET_EVENT_ACCEPT) > 0; }));
    int c = InetAccept(l, 0);
    ASSERT_NE(c, INVALID_SOCKET) << std::hex << InetGetLastError();
    ASSERT_EQ(InetWrite(c, "hi", 2), 2);
    EXPECT_EQ(caller.line(), "DATA hi");
    InetDisconnect(c);
    InetDisconnect(l);
}

// Data left unread after its READ gets no new notification from the network; the shared 5 s timer
// posts one again.
TEST_F(NetEvents, UnreadDataIsNotifiedAgainByTheTimer)
{
    NetPeer peer({"echo"});
    int h = InetConnectA("127.0.0.1", peer.port(), 6, 5, 0, nullptr);
    ASSERT_NE(h, INVALID_SOCKET);
    ASSERT_EQ(InetEnableEvents(h, wnd, kMsg), 0);
    ASSERT_EQ(InetWrite(h, "left", 4), 4);
    ASSERT_TRUE(pump([&] { return rec.count(h, INET_EVENT_READ) == 1; }));
    EXPECT_TRUE(pump([&] { return rec.count(h, INET_EVENT_READ) == 2; }, 8000));
    char buf[8];
    EXPECT_EQ(InetRead(h, buf, sizeof buf), 4);
    InetDisconnect(h);
}

// Linux gives a new socket the number of one just closed: a notification still queued for the
// old socket must not reach the new one.
TEST_F(NetEvents, QueuedNotificationOfAReleasedSocketIsDropped)
{
    NetPeer closer({"send", "bye"});
    NetPeer echo({"echo"});
    int a = InetConnectA("127.0.0.1", closer.port(), 6, 5, 0, nullptr);
    ASSERT_NE(a, INVALID_SOCKET);
    ASSERT_EQ(InetEnableEvents(a, wnd, kMsg), 0);
    // Wait, without dispatching, until the peer's close is queued for the window.
    TV_MSG m;
    bool queued = false;
    for (int i = 0; i < 1000 && !queued; ++i) {
        queued = TvPeekMessage(&m, wnd, 0x1E01, 0x1E01, TV_FALSE) && (m.lParam & 0xFFFF) == 0x20;
        if (!queued) {
            // Let read notifications go by; keep the rest queued.
            if (TvPeekMessage(&m, wnd, 0x1E01, 0x1E01, TV_FALSE) && (m.lParam & 0xFFFF) != 0x20) {
                TvPeekMessage(&m, wnd, 0x1E01, 0x1E01, TV_TRUE);
                TvDispatchMessage(&m);
            }
            usleep(5000);
        }
    }
    ASSERT_TRUE(queued);
    EXPECT_EQ(InetDisconnect(a), 0);
    int b = InetConnectA("127.0.0.1", echo.port(), 6, 5, 0, nullptr);
    ASSERT_EQ(b, a) << "the descriptor number was not reused";
    ASSERT_EQ(InetEnableEvents(b, wnd, kMsg), 0);
    pump([] { return false; }, 300);
    EXPECT_EQ(rec.count(b, INET_EVENT_DISCONNECT), 0);
    EXPECT_TRUE(InetIsConnected(b));
    ASSERT_EQ(InetWrite(b, "z", 1), 1);
    ASSERT_TRUE(pump([&] { return rec.count(b, INET_EVENT_READ) > 0; }));
    InetDisconnect(b);
}

namespace {

struct CallbackSeen {
    std::vector<std::pair<int, unsigned>> calls;
};

void onEvent(TV_SOCKET h, unsigned ev, TV_DWORD, uintptr_t param)
{
    auto* seen = reinterpret_cast<CallbackSeen*>(param);
    seen->calls.emplace_back(h, ev);
    if (ev == INET_EVENT_READ) {
        char buf[64];
        InetRead(h, buf, sizeof buf);
    }
}

}  // namespace

TEST_F(NetEvents, RegisteredCallbacksRunFromTheCallersLoop)
{
    NetPeer peer({"echo"});
    int h = InetConnectA("127.0.0.1", peer.port(), 6, 5, 0, nullptr);
    ASSERT_NE(h, INVALID_SOCKET);
    CallbackSeen seen;
    // A time-out needs no window: the blocking read tells the callback itself.
    CallbackSeen timeouts;
    ASSERT_EQ(InetRegisterEvent(h, INET_EVENT_TIMEOUT, &onEvent, reinterpret_cast<uintptr_t>(&timeouts)), 0);
    InetSetTimeout(h, 1);
    char buf[8];
    EXPECT_EQ(InetRead(h, buf, sizeof buf), INET_ERROR);
    EXPECT_EQ(InetGetLastError(), TV_ERROR_OPERATION_TIMEOUT);
    EXPECT_EQ(timeouts.calls, (std::vector<std::pair<int, unsigned>>{{h, INET_EVENT_TIMEOUT}}));
    ASSERT_EQ(InetRegisterEvent(h, INET_EVENT_READ | INET_EVENT_DISCONNECT, &onEvent,
                                reinterpret_cast<uintptr_t>(&seen)),
              0);
    ASSERT_EQ(InetWrite(h, "one", 3), 3);
    ASSERT_TRUE(pump([&] { return !seen.calls.empty(); }));
    InetShutdown(h, INET_SHUTDOWN_WRITE);
    ASSERT_TRUE(pump([&] { return seen.calls.back().second == INET_EVENT_DISCONNECT; }));
    EXPECT_EQ(seen.calls.front(), std::make_pair(h, unsigned(INET_EVENT_READ)));
    EXPECT_EQ(InetDisconnect(h), 0);
}

// Line and stream calls in a READ handler, as an event-mode caller makes them: the line "hello"
// and the stream up to its marker "END" arrive in two pieces, the second sent only once the
// handler is reading. The call waits for it, and event mode is back afterwards (the next line
// raises its own READ).
TEST_F(NetEvents, LineAndStreamReadsInAReadHandlerWaitForTheRest)
{
    for (bool stream : {false, true}) {
        SCOPED_TRACE(stream ? "InetReadStream" : "InetReadLineA");
        rec = Recorder{};
        PyPeer peer({"lines", "server", "plain"});
        ASSERT_GT(peer.port, 0);
        int h = asyncConnect(peer.port);
        ASSERT_NE(h, INVALID_SOCKET);
        ASSERT_TRUE(peer.process->waitFor("READY"));
        std::vector<std::string> got;
        std::vector<unsigned> errors;
        rec.onNote = [&](const Note& n) {
            if (n.socket != h || n.event != INET_EVENT_READ)
                return;
            char buf[64] = {};
            if (stream && got.empty()) {
                TV_DWORD len = sizeof buf - 1;
                if (InetReadStream(h, buf, &len, INET_STREAM_MEMORY, "END", 3, 0))
                    got.emplace_back(buf, len);
                else
                    errors.push_back(InetGetLastError());
                return;
            }
            int len = sizeof buf;
            if (InetReadLineA(h, buf, &len))
                got.emplace_back(buf, size_t(len));
            else
                errors.push_back(InetGetLastError());
        };
        peer.process->write(stream ? "HALF abcEND\n" : "HALF hello\\n\n");
        ASSERT_TRUE(peer.process->waitFor("SENT"));
        // The second half goes once the handler has taken the first off the socket (the handle
        // is the socket).
        std::thread rest([&] {
            testsupport::waitUntil(
                [&] {
                    int waiting = 1;
                    return ioctl(h, FIONREAD, &waiting) != 0 || waiting == 0;
                },
                std::chrono::seconds(10), std::chrono::milliseconds(2));
            peer.process->write("\n");
        });
        const bool answered = pump([&] { return !got.empty() || !errors.empty(); });
        rest.join();
        ASSERT_TRUE(answered);
        ASSERT_TRUE(errors.empty()) << std::hex << errors.front();
        EXPECT_EQ(got.front(), stream ? "abcEND" : "hello");
        peer.process->write("more\\n\n");
        ASSERT_TRUE(pump([&] { return got.size() == 2 || !errors.empty(); }));
        EXPECT_TRUE(errors.empty());
        EXPECT_EQ(got.back(), "more");
        // Event mode again: with nothing waiting a read says so at once.
        char c;
        EXPECT_EQ(InetRead(h, &c, 1), INET_ERROR);
        EXPECT_EQ(InetGetLastError(), TV_ERROR_OPERATION_WOULD_BLOCK);
        InetDisconnect(h);
    }
}

// Three lines in one arrival, one line read per READ: the lines a read left in the push-back
// buffer raise READ again (the network has nothing more to announce, and the timer looks only at
// the socket).
TEST_F(NetEvents, LinesLeftInThePushBackBufferRaiseReadAgain)
{
    NetPeer peer({"sendhold", "first\\nsecond\\nthird\\n"});
    int h = asyncConnect(peer.port());
    ASSERT_NE(h, INVALID_SOCKET);
    std::vector<std::string> lines;
    rec.onNote = [&](const Note& n) {
        if (n.socket != h || n.event != INET_EVENT_READ)
            return;
        char buf[64];
        int len = sizeof buf;
        if (InetReadLineA(h, buf, &len))
            lines.emplace_back(buf, size_t(len));
    };
    // Well before the timer's next look.
    EXPECT_TRUE(pump([&] { return lines.size() == 3; }, 4000));
    EXPECT_EQ(lines, (std::vector<std::string>{"first", "second", "third"}));
    InetDisconnect(h);
}

// A stream of 8 MB written in event mode to a caller that starts reading only once the socket is
// full, and a line after it: both wait for room and send everything, and event mode is back.
TEST_F(NetEvents, StreamAndLineWritesInEventModeWaitForRoom)
{
    constexpr uint32_t kSize = 8u << 20;
    PyPeer sink({"slow-sink", "plain"});
    ASSERT_GT(sink.port, 0);
    int h = InetConnectA("127.0.0.1", sink.port, 6, 20, 0, nullptr);
    ASSERT_NE(h, INVALID_SOCKET);
    ASSERT_EQ(InetEnableEvents(h, wnd, kMsg), 0);
    std::atomic<bool> done{false};
    std::thread go([&] {
        // The handle is the socket: no room left means the stream has had to wait.
        testsupport::waitUntil(
            [&] {
                pollfd p{h, POLLOUT, 0};
                return done.load() || (::poll(&p, 1, 0) == 0);
            },
            std::chrono::seconds(20), std::chrono::milliseconds(5));
        sink.process->write("go\n");
    });
    std::string data(kSize, 's');
    TV_DWORD len = kSize;
    const TV_BOOL ok = InetWriteStream(h, data.data(), &len, INET_STREAM_MEMORY);
    const unsigned error = InetGetLastError();
    done = true;
    go.join();
    EXPECT_TRUE(ok) << std::hex << error;
    EXPECT_EQ(len, kSize);
    int sent = 0;
    EXPECT_TRUE(InetWriteLineA(h, "done", &sent)) << std::hex << InetGetLastError();
    EXPECT_EQ(sent, 6);
    char c;
    EXPECT_EQ(InetRead(h, &c, 1), INET_ERROR);
    EXPECT_EQ(InetGetLastError(), TV_ERROR_OPERATION_WOULD_BLOCK);
    InetDisconnect(h);
    std::string line;
    ASSERT_TRUE(sink.process->waitFor("SHA", &line));
    EXPECT_EQ(line.substr(line.rfind(' ') + 1), std::to_string(kSize + 6));
}
