// Events: callbacks and the event window, the notify window and its notifications, asynchronous
// connects on a pumped window, and a cancel from another thread during a long send.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "SmtpPeer.h"
#include "TovrinMail.h"
#include "TovrinWindow.h"

namespace {

// Drives event delivery against a live peer and records what arrives by two routes. The record
// callback appends to the Seen whose address was given at registration, so that object must
// outlive the registration. The windowProc function unpacks window messages into g_window and
// g_notes, and the asynchronous tests pump messages to let them through. The fixture sets up the
// library and a window for each test; as the two vectors are shared, a test clears them before it
// counts fresh arrivals.
struct Seen {
    std::vector<std::pair<unsigned, uint32_t>> events;  // event, error
};

void record(int, unsigned nEventId, uint32_t dwError, uintptr_t dwParam)
{
    reinterpret_cast<Seen*>(dwParam)->events.push_back({nEventId, dwError});
}

std::vector<std::pair<unsigned, uint32_t>> g_window;  // messages the test window heard (event, error)
std::vector<unsigned> g_notes;                         // socket notifications passed on to it

// Both messages pack two values into lParam, the event in the low 16 bits and the error in the
// high 16. For example 0x27450020 is event 0x20 with error 0x2745.
intptr_t windowProc(TV_HWND, unsigned msg, uintptr_t, intptr_t lParam)
{
    if (msg == 0x500)
        g_window.push_back({unsigned(lParam & 0xFFFF), uint32_t(lParam) >> 16});
    if (msg == 0x23FF)
        g_notes.push_back(unsigned(lParam & 0xFFFF));
    return 0;
}

class SmtpEvents : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Only g_window starts empty here; a test that reads g_notes clears it itself.
        g_window.clear();
        ASSERT_TRUE(SmtpInitializeW(0));
        wnd = TvCreateWindow(&windowProc, nullptr);
        ASSERT_NE(wnd, nullptr);
    }
    void TearDown() override
    {
        // The library is released first, while the window it may still be using exists.
        SmtpUninitialize();
        TvDestroyWindow(wnd);
    }
    // Old entries count too: the whole of g_window is searched after each pump, so a caller
    // waiting for a second event of the same kind must clear the vector or count. Returns false
    // once the deadline has passed.
    bool pumpUntil(unsigned event, int ms = 20000)
    {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end) {
            TvPumpMessages(50);
            for (auto& e : g_window)
                if (e.first == event)
                    return true;
        }
        return false;
    }
    // The descriptor of the library's connection to the peer's port.
    static int socketTo(int port)
    {
        // Tries each descriptor above the standard streams; getpeername fails on those that are
        // not connected sockets. With several connections to one port the lowest descriptor wins.
        for (int fd = 3; fd < 4096; ++fd) {
            sockaddr_in a{};
            socklen_t len = sizeof a;
            if (getpeername(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0 && a.sin_family == AF_INET &&
                ntohs(a.sin_port) == port)
                return fd;
        }
        return -1;
    }
    // GoogleTest runs TearDown even when SetUp stopped at a failed assertion, so this can still be
    // null there.
    TV_HWND wnd = nullptr;
};

}  // namespace

TEST_F(SmtpEvents, RegistrationSlotsAndTheMask)
{
    auto peer = SmtpPeer::Aiosmtpd("plain");
    int h = SmtpConnectA("localhost", peer->port(), 20, SMTP_OPTION_EXTENDED, nullptr, nullptr);
    ASSERT_NE(h, -1);
    EXPECT_EQ(SmtpEnableEventsEx(h, wnd, 1023, SMTP_EVENT_PROGRESS), -1);
    EXPECT_EQ(SmtpGetLastError(), TV_ERROR_INVALID_PARAMETER);
    // The mask starts at 0, so the progress messages counted below reach the window only because
    // registering a callback also adds its events to the mask.
    ASSERT_EQ(SmtpEnableEventsEx(h, wnd, 0x500, 0), 0);
    Seen seen;
    ASSERT_EQ(SmtpRegisterEvent(h, 0x81, &record, reinterpret_cast<uintptr_t>(&seen)), 0);
    std::string body;
    while (body.size() < 20000)
        body += "a line of the message body\r\n";
    // 715 lines of 28 bytes make 20020, so the cut leaves 8 bytes of the last line and no line
    // end.
    body.resize(20000);
    ASSERT_EQ(SmtpSendMessageA(h, "a@b.c", "x@y.z", body.c_str(), 0, SMTP_MESSAGE_MEMORY), 0);
    size_t progress = 0;
    for (auto& e : seen.events)
        progress += e.first == SMTP_EVENT_PROGRESS;
    EXPECT_EQ(progress, 3u);
    EXPECT_EQ(g_window.size(), 3u);  // the window hears the mask's events too

    // A null callback removes the registration for the progress event but leaves the mask alone.
    ASSERT_EQ(SmtpRegisterEvent(h, 0x80, nullptr, 0), 0);
    seen.events.clear();
    g_window.clear();
    ASSERT_EQ(SmtpSendMessageA(h, "a@b.c", "x@y.z", body.c_str(), 0, SMTP_MESSAGE_MEMORY), 0);
    EXPECT_TRUE(seen.events.empty());
    EXPECT_EQ(g_window.size(), 3u);  // the mask kept the event
    SmtpDisconnect(h);
}

TEST_F(SmtpEvents, AsynchronousConnectOnAPumpedWindow)
{
    auto peer = SmtpPeer::Aiosmtpd("plain");
    TV_WNDPROC original = TvGetWindowProc(wnd);
    int h1 = SmtpAsyncConnectA("localhost", peer->port(), 20, SMTP_OPTION_EXTENDED, nullptr, nullptr, wnd, 0x500);
    ASSERT_NE(h1, -1);
    int h2 = SmtpAsyncConnectA("localhost", peer->port(), 20, SMTP_OPTION_EXTENDED, nullptr, nullptr, wnd, 0x500);
    ASSERT_NE(h2, -1);
    EXPECT_NE(TvGetWindowProc(wnd), original);
    ASSERT_TRUE(pumpUntil(SMTP_EVENT_CONNECT));
    // pumpUntil is satisfied by the first connect event, so the second connection needs a count.
    while (std::count_if(g_window.begin(), g_window.end(), [](auto& e) { return e.first == SMTP_EVENT_CONNECT; }) < 2)
        ASSERT_TRUE(TvPumpMessages(50));
    for (auto& e : g_window)
        if (e.first == SMTP_EVENT_CONNECT) {
            EXPECT_EQ(e.second, 0u);
        }
    uint32_t options = 0;
    EXPECT_EQ(SmtpGetExtendedOptions(h1, &options), 1);
    EXPECT_TRUE(options & SMTP_EXTOPT_AUTHLOGIN);
    EXPECT_EQ(SmtpCommandA(h1, "NOOP", nullptr), 250);

    // A notification's network error reaches the callback as a library code.
    Seen seen;
    // Only h2 gets a callback. Which descriptor belongs to which handle is not known, so the
    // notification is posted for both, and exactly one record must result.
    SmtpRegisterEvent(h2, SMTP_EVENT_DISCONNECT, &record, reinterpret_cast<uintptr_t>(&seen));
    int fd = socketTo(peer->port());
    ASSERT_GE(fd, 0);
    int fd2 = -1;
    for (int f = fd + 1; f < 4096 && fd2 < 0; ++f) {
        sockaddr_in a{};
        socklen_t len = sizeof a;
        if (getpeername(f, reinterpret_cast<sockaddr*>(&a), &len) == 0 && ntohs(a.sin_port) == peer->port())
            fd2 = f;
    }
    for (int f : {fd, fd2})
        if (f >= 0)
            TvPostMessage(wnd, 0x23FF, uintptr_t(f), intptr_t((10053u << 16) | 0x20));
    TvPumpMessages(100);
    ASSERT_EQ(seen.events.size(), 1u);
    // 10053 is 0x2745, carried in the low half under 0x80040000.
    EXPECT_EQ(seen.events[0].second, 0x80042745u);

    SmtpDisconnect(h1);
    EXPECT_NE(TvGetWindowProc(wnd), original);  // still used by the second connection
    SmtpDisconnect(h2);
    EXPECT_EQ(TvGetWindowProc(wnd), original);
}

TEST_F(SmtpEvents, CancelFromAnotherThreadDuringALongSend)
{
    // The first connection stalls in the data phase; the second entry serves the reconnect after
    // the cancel.
    auto peer = SmtpPeer::Scripted(R"({"conns": [{"stall_data": true}, {}]})");
    int h = SmtpConnectA("127.0.0.1", peer->port(), 20, SMTP_OPTION_EXTENDED | SMTP_OPTION_FREETHREAD, nullptr, nullptr);
    ASSERT_NE(h, -1);
    Seen seen;
    SmtpRegisterEvent(h, SMTP_EVENT_CANCEL, &record, reinterpret_cast<uintptr_t>(&seen));
    // 52,428,800 bytes, far more than the socket buffers take, so the send has to block.
    std::string big(50u << 20, 'm');
    std::thread canceller([&] {
        // The reader never reads: wait until the sender has filled what the buffers hold.
        SMTPTRANSFERSTATUS s{};
        // A value no first sample can match, so at least two samples are taken.
        uint32_t last = ~0u;
        while (true) {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            SmtpGetTransferStatus(h, &s);
            // An unchanged count alone could also mean that the data has not started, hence the
            // check for the write state too. Samples of 0, 900 and 900 would end the loop at the
            // third.
            if (s.dwBytesCopied == last && SmtpGetStatus(h) == SMTP_STATUS_WRITE)
                break;
            last = s.dwBytesCopied;
        }
        SmtpCancel(h);
    });
    // EXPECT and not ASSERT: returning before the join would destroy a running std::thread, which
    // terminates the process.
    EXPECT_EQ(SmtpSendMessageA(h, "a@b.c", "x@y.z", big.data(), uint32_t(big.size()), SMTP_MESSAGE_MEMORY), -1);
    EXPECT_EQ(SmtpGetLastError(), TV_ERROR_OPERATION_CANCELED);
    canceller.join();
    ASSERT_EQ(seen.events.size(), 1u);
    EXPECT_EQ(seen.events[0].first, SMTP_EVENT_CANCEL);
    // The reset reconnected: the handle goes on.
    EXPECT_EQ(SmtpCommandA(h, "NOOP", nullptr), 250);
    SmtpDisconnect(h);
}

TEST_F(SmtpEvents, HeldNotificationsArePostedAgainInOrder)
{
    auto peer = SmtpPeer::Aiosmtpd("plain");
    int h = SmtpAsyncConnectA("localhost", peer->port(), 20, SMTP_OPTION_EXTENDED, nullptr, nullptr, wnd, 0x500);
    ASSERT_NE(h, -1);
    ASSERT_TRUE(pumpUntil(SMTP_EVENT_CONNECT));
    // Drains what connecting left in the queue, so that it does not mix with the notes posted
    // below.
    TvPumpMessages(100);
    int fd = socketTo(peer->port());
    ASSERT_GE(fd, 0);
    ASSERT_EQ(SmtpFreezeEvents(h, 1), 0);
    for (unsigned note : {0x02u, 0x01u, 0x20u, 0x04u, 0x10u, 0x08u})
        TvPostMessage(wnd, 0x23FF, uintptr_t(fd), intptr_t(note));
    // Delivers the notes while events are frozen, so the library holds them.
    TvPumpMessages(100);
    g_notes.clear();
    g_window.clear();
    ASSERT_EQ(SmtpFreezeEvents(h, 0), 0);
    TvPumpMessages(100);
    // The order is fixed by the library and not by arrival: 0x02 was posted first and comes back
    // fifth.
    EXPECT_EQ(g_notes, (std::vector<unsigned>{0x08, 0x10, 0x20, 0x01, 0x02, 0x04}));
    SmtpDisconnect(h);
}
