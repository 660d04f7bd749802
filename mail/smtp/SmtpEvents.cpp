// Events: callbacks and the event window's message; the notify window (subclassed by procedure
// swap) that hears socket notifications from the notifier thread and finishes asynchronous
// connects; freezing with re-posting of held notifications.
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <thread>

#include "Errors.h"
#include "Library.h"
#include "SmtpInternal.h"
#include "SocketLayer.h"

namespace smtp {

namespace {

// Guards the window table, the notifier's list and each connection's notify window and armed set.
std::mutex g_mutex;

struct WindowEntry {
    TV_WNDPROC saved = nullptr;
    int users = 0;
};

std::map<TV_HWND, WindowEntry>& windows()
{
    static auto* w = new std::map<TV_HWND, WindowEntry>;
    return *w;
}

std::map<int, std::weak_ptr<Client>>& watched()
{
    static auto* w = new std::map<int, std::weak_ptr<Client>>;
    return *w;
}

int g_epoll = -1;
int g_wake = -1;
std::thread* g_notifier = nullptr;

intptr_t noteParam(uint32_t note, uint32_t wsaError) { return intptr_t(((wsaError & 0xFFFF) << 16) | note); }

void postLocked(Client& c, uint32_t note, uint32_t wsaError)
{
    if (c.notifyWnd)
        TvPostMessage(c.notifyWnd, c.notifyMsg, uintptr_t(c.fd.load()), noteParam(note, wsaError));
}

void armLocked(Client& c)
{
    int fd = c.fd.load();
    if (g_epoll < 0 || fd < 0 || !c.notifyWnd || c.notesStopped)
        return;
    uint32_t ev = 0;
    if (c.armed & kNoteRead)
        ev |= EPOLLIN;
    if (c.armed & (kNoteConnect | kNoteWrite))
        ev |= EPOLLOUT;
    if (c.armed & kNoteClose)
        ev |= EPOLLRDHUP;
    if (!ev)
        return;
    epoll_event e{};
    e.events = ev | EPOLLONESHOT;
    e.data.fd = fd;
    if (::epoll_ctl(g_epoll, EPOLL_CTL_MOD, fd, &e) < 0)
        ::epoll_ctl(g_epoll, EPOLL_CTL_ADD, fd, &e);
}

void handleReady(Client& c, uint32_t revents)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!c.notifyWnd || c.fd.load() < 0)
        return;
    uint32_t fired = 0;
    if ((c.armed & kNoteConnect) && (revents & (EPOLLOUT | EPOLLERR | EPOLLHUP))) {
        int err = tv::sock::PendingError(c.fd.load());
        uint32_t wsa = err > 0 ? uint32_t(err) : ((revents & EPOLLOUT) ? 0u : 10061u);
        c.armed &= ~(kNoteConnect | kNoteWrite);
        postLocked(c, kNoteConnect, wsa);
        if (!wsa)
            postLocked(c, kNoteWrite, 0);
        armLocked(c);
        return;
    }
    if ((revents & EPOLLIN) && (c.armed & kNoteRead)) {
        int avail = 0;
        if (tv::sock::BytesAvailable(c.fd.load(), &avail) < 0 || avail > 0 || !(revents & EPOLLRDHUP))
            fired |= kNoteRead;
    }
    if ((revents & EPOLLOUT) && (c.armed & kNoteWrite))
        fired |= kNoteWrite;
    uint32_t closeError = 0;
    if ((revents & (EPOLLRDHUP | EPOLLHUP | EPOLLERR)) && (c.armed & kNoteClose)) {
        int err = tv::sock::PendingError(c.fd.load());
        closeError = err > 0 ? uint32_t(err) : ((revents & EPOLLERR) ? 10054u : 0u);
        fired |= kNoteClose;
    }
    c.armed &= ~fired;
    for (uint32_t note : {kNoteRead, kNoteWrite})
        if (fired & note)
            postLocked(c, note, 0);
    if (fired & kNoteClose)
        postLocked(c, kNoteClose, closeError);
    armLocked(c);
}

void notifierLoop()
{
    epoll_event events[64];
    while (true) {
        int n = ::epoll_wait(g_epoll, events, 64, -1);
        if (n < 0 && errno != EINTR)
            break;
        for (int i = 0; i < n; ++i) {
            if (events[i].data.fd == g_wake)
                return;
            ClientPtr c;
            {
                std::lock_guard<std::mutex> lock(g_mutex);
                auto it = watched().find(events[i].data.fd);
                if (it != watched().end())
                    c = it->second.lock();
            }
            if (c)
                handleReady(*c, events[i].events);
        }
    }
}

void startNotifierLocked()
{
    if (g_notifier)
        return;
    g_epoll = ::epoll_create1(EPOLL_CLOEXEC);
    g_wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    epoll_event e{};
    e.events = EPOLLIN;
    e.data.fd = g_wake;
    ::epoll_ctl(g_epoll, EPOLL_CTL_ADD, g_wake, &e);
    g_notifier = new std::thread(notifierLoop);
}

intptr_t eventWndProc(TV_HWND hwnd, unsigned msg, uintptr_t wParam, intptr_t lParam);

// Under g_mutex: the connection stops using its notify window; the window's last user gives it
// its procedure back.
void unhookLocked(Client& c)
{
    if (!c.notifyWnd)
        return;
    auto it = windows().find(c.notifyWnd);
    if (it != windows().end() && --it->second.users <= 0) {
        if (TvGetWindowProc(c.notifyWnd) == &eventWndProc)
            TvSetWindowProc(c.notifyWnd, it->second.saved);
        windows().erase(it);
    }
    c.notifyWnd = nullptr;
}

void stopNotesLocked(Client& c)
{
    int fd = c.fd.load();
    if (fd >= 0 && g_epoll >= 0) {
        auto it = watched().find(fd);
        if (it != watched().end() && it->second.lock().get() == &c) {
            ::epoll_ctl(g_epoll, EPOLL_CTL_DEL, fd, nullptr);
            watched().erase(it);
        }
    }
    c.armed = 0;
}

void releaseFreeze(Client& c)
{
    static const uint32_t order[] = {kNoteAccept, kNoteConnect, kNoteClose, kNoteRead, kNoteWrite, kNoteOob};
    std::lock_guard<std::mutex> lock(g_mutex);
    for (uint32_t note : order)
        if (c.pending & note)
            postLocked(c, note, c.pendingError[__builtin_ctz(note)]);
    c.pending = 0;
}

void handleNote(const ClientPtr& c, uint32_t note, uint32_t wsaError)
{
    uint32_t error = wsaError >= 10001 ? (0x80040000u | wsaError) : 0;
    if (error)
        SetError(error);
    switch (note) {
    case kNoteRead:
        RaiseEvent(c, SMTP_EVENT_READ, error);
        break;
    case kNoteClose:
        RaiseEvent(c, SMTP_EVENT_DISCONNECT, error);
        break;
    case kNoteConnect:
        if (!c->asyncOpening)
            break;
        if (error) {
            c->asyncOpening = false;
            c->blocking = false;
            RaiseEvent(c, SMTP_EVENT_CONNECT, error);
            break;
        }
        {
            uint32_t greeting = 0;
            if (FinishOpening(c, &greeting) < 0)
                RaiseEvent(c, SMTP_EVENT_CONNECT, tv::GetLastError());
            else
                RaiseEvent(c, SMTP_EVENT_CONNECT, greeting);
        }
        break;
    default:
        break;
    }
}

intptr_t eventWndProc(TV_HWND hwnd, unsigned msg, uintptr_t wParam, intptr_t lParam)
{
    TV_WNDPROC saved;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        auto it = windows().find(hwnd);
        if (it == windows().end() || !it->second.saved)
            return 0;
        saved = it->second.saved;
    }
    if (msg >= 1024) {
        ClientPtr c = FindClientBySocket(int(wParam));
        if (c && c->notifyWnd == hwnd && msg == c->notifyMsg) {
            uint32_t note = uint32_t(lParam) & 0xFFFF;
            uint32_t wsaError = (uint32_t(lParam) >> 16) & 0xFFFF;
            if (c->frozen) {
                c->pending |= note;
                if (note && note <= kNoteClose)
                    c->pendingError[__builtin_ctz(note)] = wsaError;
            } else {
                handleNote(c, note, wsaError);
            }
        }
    } else if (msg == TV_WM_NCDESTROY) {
        for (auto& c : AllClients())
            if (c->notifyWnd == hwnd && c->owner.load() == tv::CurrentThreadId()) {
                c->inCallback = false;
                HookNotifyWindow(c, 0, nullptr);
            }
    }
    return TvCallWindowProc(saved, hwnd, msg, wParam, lParam);
}

}  // namespace

intptr_t RaiseEvent(const ClientPtr& c, uint32_t event, uint32_t error)
{
    if (c->frozen || !(c->eventMask & event))
        return 0;
    if (error && error < 0x10000)
        error = 0x80040000u | (error & 0xFFFF);
    bool froze = false;
    if (c->notifyWnd && c->fd.load() >= 0) {
        c->frozen = true;
        froze = true;
    }
    bool wasIn = c->inCallback;
    c->inCallback = true;
    if (error)
        SetError(error);
    int slot = __builtin_ctz(event);
    if (SMTPEVENTPROC proc = c->callbacks[slot])
        proc(c->handle, event, error, c->params[slot]);
    intptr_t result = 0;
    if (c->eventWnd && TvIsWindow(c->eventWnd))
        result = TvSendMessage(c->eventWnd, c->eventMsg, uintptr_t(c->handle),
                               intptr_t(((error & 0xFFFF) << 16) | event));
    c->inCallback = wasIn;
    if (froze) {
        c->frozen = false;
        releaseFreeze(*c);
    }
    return result;
}

void Rearm(Client& c, uint32_t notes)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    c.armed |= notes;
    armLocked(c);
}

void StopNotes(Client& c)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    stopNotesLocked(c);
}

int HookNotifyWindow(const ClientPtr& c, unsigned message, TV_HWND window)
{
    if (c->inCallback) {
        SetError(TV_ERROR_OPERATION_IN_PROGRESS);
        return -1;
    }
    if (window && !TvIsWindow(window)) {
        SetError(TV_ERROR_INVALID_PARAMETER);
        return -1;
    }
    if (window && TvGetWindowThreadId(window) != c->owner.load()) {
        SetError(TV_ERROR_NOT_HANDLE_OWNER);
        return -1;
    }
    if (window && message < 1024) {
        SetError(TV_ERROR_INVALID_PARAMETER);
        return -1;
    }
    std::lock_guard<std::mutex> lock(g_mutex);
    if (c->notifyWnd) {
        stopNotesLocked(*c);
        unhookLocked(*c);
    }
    if (!window)
        return 0;
    auto it = windows().find(window);
    if (it == windows().end()) {
        WindowEntry entry;
        entry.saved = TvSetWindowProc(window, &eventWndProc);
        it = windows().emplace(window, entry).first;
    }
    ++it->second.users;
    c->notifyWnd = window;
    c->notifyMsg = message;
    startNotifierLocked();
    if (c->fd.load() >= 0) {
        watched()[c->fd.load()] = c;
        c->armed = kNoteRead | kNoteClose | (c->connected ? 0 : kNoteConnect);
        armLocked(*c);
    }
    return 0;
}

int EnableEvents(const ClientPtr& c, TV_HWND window, unsigned message, uint32_t mask)
{
    if (!window)
        return SmtpDisableEvents(c->handle);
    if (!TvIsWindow(window) || message < 1024) {
        SetError(TV_ERROR_INVALID_PARAMETER);
        return -1;
    }
    if (!c->notifyWnd && (mask & (SMTP_EVENT_CONNECT | SMTP_EVENT_DISCONNECT | SMTP_EVENT_READ | SMTP_EVENT_WRITE)) &&
        HookNotifyWindow(c, kNotifyMessage, window) < 0)
        return -1;
    c->eventMsg = message;
    c->eventWnd = window;
    c->eventMask = mask;
    return 0;
}

void UnhookAllWindows()
{
    for (auto& c : AllClients()) {
        std::lock_guard<std::mutex> lock(g_mutex);
        stopNotesLocked(*c);
        c->notifyWnd = nullptr;
    }
    std::lock_guard<std::mutex> lock(g_mutex);
    for (auto& [wnd, entry] : windows())
        if (TvIsWindow(wnd) && TvGetWindowProc(wnd) == &eventWndProc)
            TvSetWindowProc(wnd, entry.saved);
    windows().clear();
}

void StopNotifier()
{
    std::thread* t;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        t = g_notifier;
        g_notifier = nullptr;
        if (t) {
            uint64_t one = 1;
            [[maybe_unused]] ssize_t n = ::write(g_wake, &one, sizeof one);
        }
    }
    if (t) {
        t->join();
        delete t;
    }
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_epoll >= 0)
        ::close(g_epoll);
    if (g_wake >= 0)
        ::close(g_wake);
    g_epoll = g_wake = -1;
    watched().clear();
}

}  // namespace smtp

using namespace smtp;

extern "C" {

SMTPAPI int SmtpRegisterEvent(int hClient, unsigned nEventId, SMTPEVENTPROC lpEventProc, uintptr_t dwParam)
{
    ClientPtr c = LookupClient(hClient);
    if (!c)
        return -1;
    for (int i = 0; i < 8; ++i)
        if (nEventId & (1u << i)) {
            c->callbacks[i] = lpEventProc;
            c->params[i] = lpEventProc ? dwParam : 0;
        }
    if (lpEventProc)
        c->eventMask |= nEventId & 0xFF;
    return 0;
}

SMTPAPI int SmtpEnableEvents(int hClient, TV_HWND hEventWnd, unsigned uEventMsg)
{
    return SmtpEnableEventsEx(hClient, hEventWnd, uEventMsg, 0xFFFFFFFFu);
}

SMTPAPI int SmtpEnableEventsEx(int hClient, TV_HWND hEventWnd, unsigned uEventMsg, uint32_t uEventMask)
{
    ClientPtr c = LookupClient(hClient);
    return c ? EnableEvents(c, hEventWnd, uEventMsg, uEventMask) : -1;
}

SMTPAPI int SmtpDisableEvents(int hClient)
{
    ClientPtr c = LookupClient(hClient);
    if (!c)
        return -1;
    for (int i = 0; i < 8; ++i) {
        c->callbacks[i] = nullptr;
        c->params[i] = 0;
    }
    if (c->notifyWnd)
        HookNotifyWindow(c, 0, nullptr);
    c->eventWnd = nullptr;
    c->eventMsg = 0;
    c->eventMask = 0;
    return 0;
}

SMTPAPI int SmtpFreezeEvents(int hClient, int bFreeze)
{
    ClientPtr c = LookupClient(hClient);
    if (!c)
        return -1;
    if (!c->notifyWnd || c->fd.load() < 0 || c->inCallback)
        return 0;
    if (!bFreeze && c->frozen) {
        c->frozen = false;
        releaseFreeze(*c);
    }
    c->frozen = bFreeze != 0;
    return 0;
}

}  // extern "C"
