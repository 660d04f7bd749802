/*
 * Watches sockets on an epoll thread and keeps the table of windows whose procedure has been
 * replaced. WatchLocked records a socket's watcher, ArmLocked asks epoll for one readiness, and
 * Loop passes that readiness to the ready function, after which the socket must be armed again.
 * Callers hold EventsLock() for the Locked methods, while Stop and Saved take it themselves.
 * Window hooks are counted per window, so that the first user replaces the procedure and the last
 * one restores it.
 */
#include "EventNotifier.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>

#include "Library.h"
#include "SocketLayer.h"

namespace tv {

std::mutex& EventsLock()
{
    // Never destroyed: the library's unload may still stop the notifier after static objects go.
    static auto* m = new std::mutex;
    return *m;
}

uint32_t ConnectResult(int fd, uint32_t epollEvents)
{
    // A failed connect can raise EPOLLOUT too, so the pending error is asked for first.
    const int err = sock::PendingError(fd);
    return err > 0 ? uint32_t(err) : ((epollEvents & EPOLLOUT) ? 0u : 10061u);
}

uint32_t CloseResult(int fd, uint32_t epollEvents)
{
    const int err = sock::PendingError(fd);
    return err > 0 ? uint32_t(err) : ((epollEvents & EPOLLERR) ? 10054u : 0u);
}

bool ReadReady(int fd, uint32_t epollEvents)
{
    int avail = 0;
    // A failed query counts as ready, so that the read reports the error. No bytes together with
    // EPOLLRDHUP gives false; 5 bytes with it still gives true.
    return sock::BytesAvailable(fd, &avail) < 0 || avail > 0 || !(epollEvents & EPOLLRDHUP);
}

SocketNotifier::SocketNotifier(Ready ready, Tick tick, int tickMs) : m_ready(ready), m_tick(tick), m_tickMs(tickMs) {}

void SocketNotifier::StartLocked()
{
    if (m_thread)
        return;
    m_epoll = ::epoll_create1(EPOLL_CLOEXEC);
    m_wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    epoll_event e{};
    e.events = EPOLLIN;
    e.data.fd = m_wake;
    ::epoll_ctl(m_epoll, EPOLL_CTL_ADD, m_wake, &e);
    m_thread = new std::thread([this] { Loop(); });
}

// Only the map changes here; epoll learns of the socket when it is first armed.
void SocketNotifier::WatchLocked(int fd, std::weak_ptr<void> watcher) { m_watched[fd] = std::move(watcher); }

void SocketNotifier::ForgetLocked(int fd, const void* watcher)
{
    auto it = m_watched.find(fd);
    // Descriptor numbers are reused, so a late call for an old socket must not drop the new one.
    // An expired watcher no longer matches, so call this while the record is still owned.
    if (it == m_watched.end() || it->second.lock().get() != watcher)
        return;
    m_watched.erase(it);
    if (m_epoll >= 0)
        ::epoll_ctl(m_epoll, EPOLL_CTL_DEL, fd, nullptr);
}

void SocketNotifier::ArmLocked(int fd, uint32_t notes)
{
    if (m_epoll < 0 || fd < 0)
        return;
    uint32_t ev = 0;
    // A waiting connection shows as readable and a finished connect as writable, so these notes
    // share epoll flags.
    if (notes & (kNoteRead | kNoteAccept))
        ev |= EPOLLIN;
    if (notes & (kNoteWrite | kNoteConnect))
        ev |= EPOLLOUT;
    if (notes & kNoteClose)
        ev |= EPOLLRDHUP;
    if (notes & kNoteUrgent)
        ev |= EPOLLPRI;
    if (!ev)
        return;
    // One readiness at a time: the library arms the socket again once it has used the last.
    epoll_event e{};
    e.events = ev | EPOLLONESHOT;
    e.data.fd = fd;
    // After a one-shot event the socket stays in the epoll set, disabled, and MOD is enough to arm
    // it again; ADD serves a socket that is not in the set yet.
    if (::epoll_ctl(m_epoll, EPOLL_CTL_MOD, fd, &e) < 0)
        ::epoll_ctl(m_epoll, EPOLL_CTL_ADD, fd, &e);
}

void SocketNotifier::Loop()
{
    epoll_event events[64];
    uint64_t lastTick = TickCount64();
    while (true) {
        const int n = ::epoll_wait(m_epoll, events, 64, m_tick ? m_tickMs : -1);
        // An interrupted wait leaves n at -1: the event loop below is skipped, but the tick is
        // still checked.
        if (n < 0 && errno != EINTR)
            break;
        for (int i = 0; i < n; ++i) {
            if (events[i].data.fd == m_wake)
                return;
            std::shared_ptr<void> watcher;
            {
                std::lock_guard<std::mutex> lock(EventsLock());
                auto it = m_watched.find(events[i].data.fd);
                if (it != m_watched.end())
                    watcher = it->second.lock();
            }
            // The shared pointer keeps the record alive during the call. The lock is released by
            // now, since the mutex is not recursive and the ready function may need it to arm the
            // socket again.
            if (watcher)
                m_ready(watcher, events[i].events);
        }
        // Socket events can end the wait early, so the elapsed time decides: with a tickMs of
        // 1000, a wake after 300 ms does not tick.
        if (m_tick && TickCount64() - lastTick >= uint64_t(m_tickMs)) {
            lastTick = TickCount64();
            m_tick();
        }
    }
}

void SocketNotifier::Stop()
{
    std::thread* t;
    {
        // Taking the pointer under the lock means a second Stop finds no thread to join.
        std::lock_guard<std::mutex> lock(EventsLock());
        t = m_thread;
        m_thread = nullptr;
        if (t) {
            uint64_t one = 1;
            [[maybe_unused]] ssize_t n = ::write(m_wake, &one, sizeof one);
        }
    }
    if (t) {
        // Joined without the lock, because Loop may be waiting for it. Stop must not be called on
        // the notifier thread, which cannot join itself.
        t->join();
        delete t;
    }
    std::lock_guard<std::mutex> lock(EventsLock());
    m_watched.clear();
    // Closed only after the join, because Loop uses these descriptors without the lock.
    if (m_epoll >= 0)
        ::close(m_epoll);
    if (m_wake >= 0)
        ::close(m_wake);
    m_epoll = m_wake = -1;
}

void WindowHooks::HookLocked(TV_HWND wnd)
{
    auto it = m_windows.find(wnd);
    // Replaced for the first user only; doing it again would save the library's own procedure as
    // the one to restore.
    if (it == m_windows.end())
        it = m_windows.emplace(wnd, Entry{TvSetWindowProc(wnd, m_proc), 0}).first;
    ++it->second.users;
}

void WindowHooks::UnhookLocked(TV_HWND wnd)
{
    auto it = m_windows.find(wnd);
    if (it == m_windows.end() || --it->second.users > 0)
        return;
    // Another hook may have been put over ours since: its procedure stays.
    if (TvGetWindowProc(wnd) == m_proc)
        TvSetWindowProc(wnd, it->second.saved);
    m_windows.erase(it);
}

TV_WNDPROC WindowHooks::Saved(TV_HWND wnd) const
{
    std::lock_guard<std::mutex> lock(EventsLock());
    auto it = m_windows.find(wnd);
    return it == m_windows.end() ? nullptr : it->second.saved;
}

void WindowHooks::RestoreAllLocked()
{
    // Windows already destroyed, or hooked by someone else since, are left as they are.
    for (auto& [wnd, entry] : m_windows)
        if (TvIsWindow(wnd) && TvGetWindowProc(wnd) == m_proc)
            TvSetWindowProc(wnd, entry.saved);
    m_windows.clear();
}

}  // namespace tv
