// The message-window layer: windows owned by threads, one queue per thread.
#include "TovrinWindow.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Asked of the kernel once per thread, then cached. Window ownership is decided by comparing this
// number.
uint32_t threadId()
{
    thread_local uint32_t id = uint32_t(::syscall(SYS_gettid));
    return id;
}

// The low 32 bits of a millisecond count, so it wraps about every 49.7 days; compare two values by
// unsigned subtraction.
uint32_t tick()
{
    return uint32_t(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count());
}

// The id is the handle value given to callers. The thread is the one that created the window, and
// its queue receives the window's messages.
struct Window {
    uintptr_t id = 0;
    uint32_t thread = 0;
    TV_WNDPROC proc = nullptr;
    void* data = nullptr;
};

// A message sent to another thread, shared by the waiting sender and the target's queue. The flags
// change only under g_mutex: started means the sender can no longer take it back, done that the
// wait is over.
struct Sent {
    TV_HWND hwnd;
    unsigned msg;
    uintptr_t wParam;
    intptr_t lParam;
    intptr_t result = 0;
    bool started = false;
    bool done = false;
    // A plain pointer is enough, as the sender stays inside TvSendMessageTimeout until the message
    // is done or withdrawn.
    struct Queue* sender = nullptr;
};

struct Timer {
    TV_HWND hwnd;
    uintptr_t id;
    uint32_t interval;
    Clock::time_point due;
    TV_TIMERPROC proc;
};

// The one condition variable announces posted and sent messages, quit, new timers and answers to
// this thread's own sends, so a woken thread has to check again what happened.
struct Queue {
    uint32_t thread = 0;
    std::condition_variable cv;  // waits under g_mutex
    std::deque<TV_MSG> posted;
    std::deque<std::shared_ptr<Sent>> sent;
    std::vector<Timer> timers;
    bool quit = false;
    int quitCode = 0;
};

// One lock for the whole layer: windows, queues, timers. Procedures always run outside it.
std::mutex g_mutex;
// Counted up rather than reused, so the handle of a destroyed window does not come to mean a newer
// one.
uintptr_t g_nextWindow = 0x10000;
uintptr_t g_nextTimer = 0x7000;

// Allocated once and not freed, so thread-local destructors running at program exit still find a
// live map.
std::map<uintptr_t, Window>& windows()
{
    static auto* w = new std::map<uintptr_t, Window>;
    return *w;
}

std::map<uint32_t, std::shared_ptr<Queue>>& queues()
{
    static auto* q = new std::map<uint32_t, std::shared_ptr<Queue>>;
    return *q;
}

// The pointer holds only while g_mutex is held; afterwards the owning thread may erase the window.
Window* findLocked(TV_HWND hwnd)
{
    auto it = windows().find(reinterpret_cast<uintptr_t>(hwnd));
    return it == windows().end() ? nullptr : &it->second;
}

// The thread's queue goes with the thread, and so do its windows.
struct QueueHolder {
    std::shared_ptr<Queue> queue;
    ~QueueHolder()
    {
        if (!queue)
            return;
        // The windows are dropped without TV_WM_DESTROY, as no procedure is called from here.
        std::lock_guard<std::mutex> lock(g_mutex);
        for (auto it = windows().begin(); it != windows().end();)
            it = it->second.thread == queue->thread ? windows().erase(it) : std::next(it);
        queues().erase(queue->thread);
        // A sender still waiting on this thread is told the message will never run.
        for (auto& s : queue->sent) {
            s->done = true;
            if (s->sender)
                s->sender->cv.notify_all();
        }
    }
};
thread_local QueueHolder t_queue;

// Created on a thread's first use of the layer and entered in queues(), where other threads find
// it.
Queue& myQueueLocked()
{
    if (!t_queue.queue) {
        t_queue.queue = std::make_shared<Queue>();
        t_queue.queue->thread = threadId();
        queues()[t_queue.queue->thread] = t_queue.queue;
    }
    return *t_queue.queue;
}

// Hands out shared ownership, so a sender can keep using the queue after its thread has ended.
std::shared_ptr<Queue> queueOfLocked(uint32_t thread)
{
    auto it = queues().find(thread);
    return it == queues().end() ? nullptr : it->second;
}

// The procedure is copied under the lock and called outside it, so it may call back into this
// layer without deadlocking on g_mutex. An unknown window or a null procedure answers 0.
intptr_t callProc(TV_HWND hwnd, unsigned msg, uintptr_t w, intptr_t l)
{
    TV_WNDPROC proc;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        Window* win = findLocked(hwnd);
        if (!win)
            return 0;
        proc = win->proc;
    }
    return proc ? proc(hwnd, msg, w, l) : 0;
}

// Answers every message sent to the calling thread. Called with the lock held; drops it around
// each procedure.
void answerSentLocked(std::unique_lock<std::mutex>& lock, Queue& q)
{
    // Each message leaves the queue before its procedure runs, so a procedure that itself pumps
    // messages does not run it twice. Setting started before unlocking stops a sender whose time
    // runs out from withdrawing it midway.
    while (!q.sent.empty()) {
        std::shared_ptr<Sent> s = q.sent.front();
        q.sent.pop_front();
        s->started = true;
        lock.unlock();
        intptr_t result = callProc(s->hwnd, s->msg, s->wParam, s->lParam);
        lock.lock();
        s->result = result;
        s->done = true;
        if (s->sender)
            s->sender->cv.notify_all();
    }
}

// A null hwnd accepts messages of every window, and 0 to 0 every number. Otherwise both ends
// count: 5 to 9 takes 5 and 9 but not 10.
bool matches(const TV_MSG& m, TV_HWND hwnd, unsigned lo, unsigned hi)
{
    if (hwnd && m.hwnd != hwnd)
        return false;
    if (lo == 0 && hi == 0)
        return true;
    return m.message >= lo && m.message <= hi;
}

// A due timer becomes a TV_WM_TIMER message.
bool takeTimerLocked(Queue& q, TV_MSG& out, TV_HWND hwnd, unsigned lo, unsigned hi)
{
    auto now = Clock::now();
    for (auto& t : q.timers) {
        if (t.due > now)
            continue;
        // The timer's procedure travels in lParam, where TvDispatchMessage picks it up.
        TV_MSG m{t.hwnd, TV_WM_TIMER, t.id, reinterpret_cast<intptr_t>(t.proc), tick()};
        if (!matches(m, hwnd, lo, hi))
            continue;
        // Counted from now, not from the missed time, so late ticks merge into one: with an
        // interval of 100, a timer due at 1000 but taken at 1350 is next due at 1450.
        t.due = now + std::chrono::milliseconds(t.interval);
        out = m;
        return true;
    }
    return false;
}

bool takePostedLocked(Queue& q, TV_MSG& out, TV_HWND hwnd, unsigned lo, unsigned hi, bool remove)
{
    // Oldest first; messages the filter rejects keep their place for a later call.
    for (auto it = q.posted.begin(); it != q.posted.end(); ++it) {
        if (!matches(*it, hwnd, lo, hi))
            continue;
        out = *it;
        if (remove)
            q.posted.erase(it);
        return true;
    }
    return false;
}

// The result may already lie in the past, in which case the caller's wait ends at once.
Clock::time_point nextDueLocked(const Queue& q, Clock::time_point limit)
{
    for (const auto& t : q.timers)
        limit = std::min(limit, t.due);
    return limit;
}

}  // namespace

extern "C" {

TV_EXPORT TV_HWND TvCreateWindow(TV_WNDPROC lpfnWndProc, void* lpData)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    // The queue must exist before the handle is given out, or a post from another thread would
    // fail until the owner first fetched messages.
    myQueueLocked();
    Window w;
    w.id = g_nextWindow++;
    w.thread = threadId();
    w.proc = lpfnWndProc;
    w.data = lpData;
    windows()[w.id] = w;
    return reinterpret_cast<TV_HWND>(w.id);
}

// Only the owning thread may destroy a window. Both farewell messages run while the handle is
// still known, so the procedure can still reach the window's data; then the window goes, along
// with its posted messages and timers. Messages sent by other threads and still waiting find no
// window and answer 0.
TV_EXPORT TV_BOOL TvDestroyWindow(TV_HWND hWnd)
{
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        Window* w = findLocked(hWnd);
        if (!w || w->thread != threadId())
            return TV_FALSE;
    }
    callProc(hWnd, TV_WM_DESTROY, 0, 0);
    callProc(hWnd, TV_WM_NCDESTROY, 0, 0);
    std::lock_guard<std::mutex> lock(g_mutex);
    windows().erase(reinterpret_cast<uintptr_t>(hWnd));
    Queue& q = myQueueLocked();
    std::erase_if(q.posted, [&](const TV_MSG& m) { return m.hwnd == hWnd; });
    std::erase_if(q.timers, [&](const Timer& t) { return t.hwnd == hWnd; });
    return TV_TRUE;
}

TV_EXPORT TV_BOOL TvIsWindow(TV_HWND hWnd)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return findLocked(hWnd) ? TV_TRUE : TV_FALSE;
}

TV_EXPORT uint32_t TvGetWindowThreadId(TV_HWND hWnd)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    Window* w = findLocked(hWnd);
    return w ? w->thread : 0;
}

TV_EXPORT void* TvGetWindowData(TV_HWND hWnd)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    Window* w = findLocked(hWnd);
    return w ? w->data : nullptr;
}

TV_EXPORT void* TvSetWindowData(TV_HWND hWnd, void* lpData)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    Window* w = findLocked(hWnd);
    if (!w)
        return nullptr;
    // After the swap the parameter holds the previous value, which is returned.
    std::swap(w->data, lpData);
    return lpData;
}

TV_EXPORT TV_WNDPROC TvSetWindowProc(TV_HWND hWnd, TV_WNDPROC lpfnWndProc)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    Window* w = findLocked(hWnd);
    if (!w)
        return nullptr;
    // Returns the previous procedure, so a replacement can pass messages on through
    // TvCallWindowProc. A call already under way finishes in the old one.
    std::swap(w->proc, lpfnWndProc);
    return lpfnWndProc;
}

TV_EXPORT TV_WNDPROC TvGetWindowProc(TV_HWND hWnd)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    Window* w = findLocked(hWnd);
    return w ? w->proc : nullptr;
}

// Runs the procedure directly on the calling thread, without looking up the window.
TV_EXPORT intptr_t TvCallWindowProc(TV_WNDPROC lpfnWndProc, TV_HWND hWnd, unsigned uMsg, uintptr_t wParam,
                                    intptr_t lParam)
{
    return lpfnWndProc ? lpfnWndProc(hWnd, uMsg, wParam, lParam) : TvDefWindowProc(hWnd, uMsg, wParam, lParam);
}

TV_EXPORT intptr_t TvDefWindowProc(TV_HWND, unsigned, uintptr_t, intptr_t) { return 0; }

// Queues the message for the window's thread and returns without waiting for it to be handled.
TV_EXPORT TV_BOOL TvPostMessage(TV_HWND hWnd, unsigned uMsg, uintptr_t wParam, intptr_t lParam)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    Window* w = findLocked(hWnd);
    if (!w)
        return TV_FALSE;
    std::shared_ptr<Queue> q = queueOfLocked(w->thread);
    if (!q)
        return TV_FALSE;
    q->posted.push_back(TV_MSG{hWnd, uMsg, wParam, lParam, tick()});
    q->cv.notify_all();
    return TV_TRUE;
}

TV_EXPORT void TvPostQuitMessage(int nExitCode)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    Queue& q = myQueueLocked();
    // Quit is a flag, not a queued message: TvGetMessage and TvPeekMessage report it only once no
    // matching posted message is left.
    q.quit = true;
    q.quitCode = nExitCode;
    q.cv.notify_all();
}

TV_EXPORT TV_BOOL TvSendMessageTimeout(TV_HWND hWnd, unsigned uMsg, uintptr_t wParam, intptr_t lParam,
                                       uint32_t dwTimeout, intptr_t* lpdwResult)
{
    std::unique_lock<std::mutex> lock(g_mutex);
    Window* w = findLocked(hWnd);
    if (!w)
        return TV_FALSE;
    // A window of the calling thread is called directly, since queueing would make the thread wait
    // for itself. The timeout plays no part here.
    if (w->thread == threadId()) {
        lock.unlock();
        intptr_t r = callProc(hWnd, uMsg, wParam, lParam);
        if (lpdwResult)
            *lpdwResult = r;
        return TV_TRUE;
    }
    std::shared_ptr<Queue> target = queueOfLocked(w->thread);
    if (!target)
        return TV_FALSE;
    Queue& mine = myQueueLocked();
    auto s = std::make_shared<Sent>();
    s->hwnd = hWnd;
    s->msg = uMsg;
    s->wParam = wParam;
    s->lParam = lParam;
    s->sender = &mine;
    target->sent.push_back(s);
    target->cv.notify_all();
    // The largest 32-bit value means no time limit; the deadline is then not used.
    bool forever = dwTimeout == 0xFFFFFFFFu;
    auto deadline = Clock::now() + std::chrono::milliseconds(forever ? 0 : dwTimeout);
    while (!s->done) {
        // Messages sent to this thread are answered while it waits, so two threads sending to each
        // other do not deadlock.
        answerSentLocked(lock, mine);
        if (s->done)
            break;
        // The limit covers only the wait for the target to start. With 500 ms, a procedure that
        // starts at 400 and runs for 1000 still delivers its answer, at about 1400.
        if (!forever && !s->started && Clock::now() >= deadline) {
            // Not started yet: take it back, so it never runs after the sender gave up.
            std::erase(target->sent, s);
            return TV_FALSE;
        }
        // Once the procedure has started the deadline no longer counts; waiting on one already
        // past would spin.
        if (forever || s->started)
            mine.cv.wait(lock);
        else
            mine.cv.wait_until(lock, deadline);
    }
    if (lpdwResult)
        *lpdwResult = s->result;
    return TV_TRUE;
}

// Waits without limit. A 0 may be the procedure's answer or mean that there was no such window.
TV_EXPORT intptr_t TvSendMessage(TV_HWND hWnd, unsigned uMsg, uintptr_t wParam, intptr_t lParam)
{
    intptr_t r = 0;
    TvSendMessageTimeout(hWnd, uMsg, wParam, lParam, 0xFFFFFFFFu, &r);
    return r;
}

// Does not wait for a message to arrive, though it first runs the procedures of those sent to this
// thread. Then posted messages come first, quit next and timers last.
TV_EXPORT TV_BOOL TvPeekMessage(TV_MSG* lpMsg, TV_HWND hWnd, unsigned uMsgFilterMin, unsigned uMsgFilterMax,
                                TV_BOOL bRemove)
{
    if (!lpMsg)
        return TV_FALSE;
    std::unique_lock<std::mutex> lock(g_mutex);
    Queue& q = myQueueLocked();
    answerSentLocked(lock, q);
    if (takePostedLocked(q, *lpMsg, hWnd, uMsgFilterMin, uMsgFilterMax, bRemove != 0))
        return TV_TRUE;
    if (q.quit) {
        *lpMsg = TV_MSG{nullptr, TV_WM_QUIT, uintptr_t(q.quitCode), 0, tick()};
        // Without removal the flag stays set, so the next call reports quit again.
        if (bRemove)
            q.quit = false;
        return TV_TRUE;
    }
    return takeTimerLocked(q, *lpMsg, hWnd, uMsgFilterMin, uMsgFilterMax) ? TV_TRUE : TV_FALSE;
}

// Waits until there is something to return: 1 for a message, 0 for quit, -1 for a null lpMsg or an
// unknown window. A loop that tests only for non-zero would keep running on -1.
TV_EXPORT int TvGetMessage(TV_MSG* lpMsg, TV_HWND hWnd, unsigned uMsgFilterMin, unsigned uMsgFilterMax)
{
    if (!lpMsg)
        return -1;
    std::unique_lock<std::mutex> lock(g_mutex);
    if (hWnd && !findLocked(hWnd))
        return -1;
    Queue& q = myQueueLocked();
    while (true) {
        answerSentLocked(lock, q);
        if (takePostedLocked(q, *lpMsg, hWnd, uMsgFilterMin, uMsgFilterMax, true))
            return 1;
        if (q.quit) {
            q.quit = false;
            *lpMsg = TV_MSG{nullptr, TV_WM_QUIT, uintptr_t(q.quitCode), 0, tick()};
            return 0;
        }
        if (takeTimerLocked(q, *lpMsg, hWnd, uMsgFilterMin, uMsgFilterMax))
            return 1;
        // The hour merely bounds the sleep when no timer is set; after any wake-up the loop checks
        // everything again.
        auto until = nextDueLocked(q, Clock::now() + std::chrono::hours(1));
        q.cv.wait_until(lock, until);
    }
}

TV_EXPORT intptr_t TvDispatchMessage(const TV_MSG* lpMsg)
{
    if (!lpMsg)
        return 0;
    // A timer with its own procedure bypasses the window procedure, so it also works without a
    // window.
    if (lpMsg->message == TV_WM_TIMER && lpMsg->lParam) {
        reinterpret_cast<TV_TIMERPROC>(lpMsg->lParam)(lpMsg->hwnd, TV_WM_TIMER, lpMsg->wParam, tick());
        return 0;
    }
    if (!lpMsg->hwnd)
        return 0;
    return callProc(lpMsg->hwnd, lpMsg->message, lpMsg->wParam, lpMsg->lParam);
}

// Handles messages until the time is up, or returns TV_FALSE on quit. The flag is left set so that
// an outer loop sees it too. The deadline is looked at only when nothing is waiting, so 0 ms still
// works through what is there, and a busy queue can overrun the limit.
TV_EXPORT TV_BOOL TvPumpMessages(uint32_t dwMilliseconds)
{
    auto deadline = Clock::now() + std::chrono::milliseconds(dwMilliseconds);
    std::unique_lock<std::mutex> lock(g_mutex);
    Queue& q = myQueueLocked();
    while (true) {
        answerSentLocked(lock, q);
        if (q.quit)
            return TV_FALSE;
        TV_MSG m;
        if (takePostedLocked(q, m, nullptr, 0, 0, true) || takeTimerLocked(q, m, nullptr, 0, 0)) {
            // TvDispatchMessage takes the lock itself when it calls a window procedure.
            lock.unlock();
            TvDispatchMessage(&m);
            lock.lock();
            continue;
        }
        if (Clock::now() >= deadline)
            return TV_TRUE;
        q.cv.wait_until(lock, nextDueLocked(q, deadline));
    }
}

TV_EXPORT uintptr_t TvSetTimer(TV_HWND hWnd, uintptr_t nIDEvent, uint32_t uElapse, TV_TIMERPROC lpTimerFunc)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    if (hWnd) {
        Window* w = findLocked(hWnd);
        if (!w || w->thread != threadId())
            return 0;
    } else {
        // Without a window the caller's id is replaced, so each such call adds a new timer, and
        // the returned id is the one TvKillTimer needs.
        nIDEvent = g_nextTimer++;
    }
    Queue& q = myQueueLocked();
    // Shorter intervals, 0 included, are raised to 10 ms.
    uint32_t interval = std::max<uint32_t>(uElapse, 10);
    auto due = Clock::now() + std::chrono::milliseconds(interval);
    for (auto& t : q.timers) {
        // Setting the same window and id again restarts the existing timer instead of adding a
        // second one.
        if (t.hwnd == hWnd && t.id == nIDEvent) {
            t.interval = interval;
            t.due = due;
            t.proc = lpTimerFunc;
            // 0 means failure to the caller, so a timer with id 0 reports 1, though it is still
            // stored under 0.
            return nIDEvent ? nIDEvent : 1;
        }
    }
    q.timers.push_back(Timer{hWnd, nIDEvent, interval, due, lpTimerFunc});
    q.cv.notify_all();
    return nIDEvent ? nIDEvent : 1;
}

TV_EXPORT TV_BOOL TvKillTimer(TV_HWND hWnd, uintptr_t uIDEvent)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    // Only the calling thread's timers are searched; a timer set by another thread gives TV_FALSE.
    Queue& q = myQueueLocked();
    size_t before = q.timers.size();
    std::erase_if(q.timers, [&](const Timer& t) { return t.hwnd == hWnd && t.id == uIDEvent; });
    return q.timers.size() != before ? TV_TRUE : TV_FALSE;
}

}  // extern "C"
