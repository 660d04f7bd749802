// The message-window layer: windows owned by threads, posted and sent messages, time-outs,
// destroy notices and quit.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

#include "TovrinWindow.h"

namespace {

// Every message that reaches logProc lands in a Log, and the tests compare that record with what
// they posted or sent. The Log's address travels as the window's data, given to TvCreateWindow and
// fetched back in the procedure. Owner puts the window on a second thread; its constructor returns
// once the window exists. An Owner's window needs quitOn99 as its procedure before the Owner is
// destroyed, because that turns the destructor's post into a quit.
struct Log {
    std::vector<unsigned> messages;
};

// Returns twice wp, so a sender can tell that its result came from here: 21 gives 42.
intptr_t logProc(TV_HWND w, unsigned msg, uintptr_t wp, intptr_t)
{
    static_cast<Log*>(TvGetWindowData(w))->messages.push_back(msg);
    return intptr_t(wp) * 2;
}

// A thread with one window that runs its message loop until quit.
class Owner {
public:
    // With pump false the thread owns a window but handles no messages until release().
    explicit Owner(bool pump = true)
    {
        m_thread = std::thread([this, pump] {
            m_wnd = TvCreateWindow(&logProc, &log);
            // Set after m_wnd, so the waiting constructor never returns with a null handle still
            // to be stored.
            m_ready = true;
            while (!pump && !m_release)
                usleep(1000);
            TV_MSG m;
            while (TvGetMessage(&m, nullptr, 0, 0) > 0)
                TvDispatchMessage(&m);
            TvDestroyWindow(m_wnd);
        });
        while (!m_ready)
            usleep(1000);
    }
    ~Owner()
    {
        // Must precede the join: a thread still held back would never reach its loop.
        m_release = true;
        TvPostMessage(m_wnd, TV_WM_USER + 99, 0, 0);
        m_thread.join();
    }
    void release() { m_release = true; }
    TV_HWND wnd() const { return m_wnd; }
    Log log;

private:
    std::thread m_thread;
    std::atomic<TV_HWND> m_wnd{nullptr};
    std::atomic<bool> m_ready{false}, m_release{false};
};

intptr_t quitOn99(TV_HWND w, unsigned msg, uintptr_t wp, intptr_t lp)
{
    if (msg == TV_WM_USER + 99)
        TvPostQuitMessage(0);
    return logProc(w, msg, wp, lp);
}

}  // namespace

TEST(Window, SendAcrossThreadsAndWithdrawAtTimeOut)
{
    Owner busy(false);
    TvSetWindowProc(busy.wnd(), &quitOn99);
    // The owner does not pump: the message is taken back and never runs.
    intptr_t result = -1;
    EXPECT_FALSE(TvSendMessageTimeout(busy.wnd(), TV_WM_USER + 1, 21, 0, 100, &result));
    busy.release();
    EXPECT_TRUE(TvSendMessageTimeout(busy.wnd(), TV_WM_USER + 2, 21, 0, 5000, &result));
    EXPECT_EQ(result, 42);
    EXPECT_EQ(TvSendMessage(busy.wnd(), TV_WM_USER + 3, 5, 0), 10);
    // TV_WM_USER + 1 is missing from the log, which proves the timed-out send was withdrawn.
    EXPECT_EQ(busy.log.messages, (std::vector<unsigned>{TV_WM_USER + 2, TV_WM_USER + 3}));
}

TEST(Window, DestroyNoticesQueuedMessagesAndQuit)
{
    Log log;
    TV_HWND w = TvCreateWindow(&logProc, &log);
    ASSERT_TRUE(TvIsWindow(w));
    EXPECT_TRUE(TvPostMessage(w, TV_WM_USER, 0, 0));
    EXPECT_NE(TvSetTimer(w, 5, 10, nullptr), 0u);
    // Another thread may not destroy it.
    std::thread([&] { EXPECT_FALSE(TvDestroyWindow(w)); }).join();
    EXPECT_TRUE(TvDestroyWindow(w));
    EXPECT_EQ(log.messages, (std::vector<unsigned>{TV_WM_DESTROY, TV_WM_NCDESTROY}));
    EXPECT_FALSE(TvIsWindow(w));
    EXPECT_FALSE(TvPostMessage(w, TV_WM_USER, 0, 0));
    // Its queued message and its timer went with it.
    TV_MSG m;
    // Three times the timer's 10 ms, so a surviving timer would have fired.
    usleep(30000);
    EXPECT_FALSE(TvPeekMessage(&m, nullptr, 0, 0, TV_TRUE));
    TvPostQuitMessage(3);
    // The pump reports the quit but leaves it for TvGetMessage to fetch.
    EXPECT_FALSE(TvPumpMessages(0));
    EXPECT_EQ(TvGetMessage(&m, nullptr, 0, 0), 0);
    EXPECT_EQ(m.message, TV_WM_QUIT);
    EXPECT_EQ(m.wParam, 3u);
}

TEST(Window, TimersAndProcedureSwap)
{
    Log log;
    TV_HWND w = TvCreateWindow(&logProc, &log);
    ASSERT_EQ(TvSetTimer(w, 9, 10, nullptr), 9u);
    TV_MSG m;
    ASSERT_EQ(TvGetMessage(&m, nullptr, 0, 0), 1);
    EXPECT_EQ(m.message, TV_WM_TIMER);
    EXPECT_EQ(m.wParam, 9u);
    EXPECT_TRUE(TvKillTimer(w, 9));
    EXPECT_FALSE(TvKillTimer(w, 9));
    EXPECT_EQ(TvSetWindowProc(w, &quitOn99), &logProc);
    EXPECT_EQ(TvGetWindowProc(w), &quitOn99);
    TvPostMessage(w, TV_WM_USER + 99, 0, 0);
    EXPECT_FALSE(TvPumpMessages(1000));
    TvDestroyWindow(w);
    ASSERT_EQ(TvGetMessage(&m, nullptr, 0, 0), 0);
}
