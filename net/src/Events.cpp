// Event notification: sockets in event mode, the hooked windows, the notifier thread, raising
// events to callbacks and windows, freezing and registration.
#include "Events.h"

#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "Errors.h"
#include "Io.h"
#include "Library.h"
#include "Secure.h"
#include "SocketLayer.h"
#include "Server.h"
#include "TovrinNet.h"

namespace net {

namespace {

// The events lock guards every EventState, the hooked-window table and the notifier's list.
// Window procedures, callbacks and sends always run outside it.
std::mutex g_mutex;

struct Hook {
    TV_WNDPROC saved = nullptr;
    int sockets = 0;
};

std::map<TV_HWND, Hook>& hooks()
{
    static auto* h = new std::map<TV_HWND, Hook>;
    return *h;
}

// Sockets the notifier watches, by descriptor; the record's generation tells a reused number.
std::map<int, std::weak_ptr<Record>>& watched()
{
    static auto* w = new std::map<int, std::weak_ptr<Record>>;
    return *w;
}

int g_epoll = -1;
int g_wake = -1;
std::thread* g_notifier = nullptr;
int g_timerUsers = 0;

intptr_t noteParam(const Record& r, uint32_t note, uint32_t wsaError)
{
    return intptr_t((uint64_t(uint32_t(r.generation)) << 32) | (uint64_t(wsaError & 0xFFFF) << 16) | note);
}

uint32_t interestOf(const Record& r, uint32_t armed)
{
    uint32_t ev = 0;
    if (armed & (kNoteRead | kNoteAccept))
        ev |= EPOLLIN;
    if (armed & (kNoteWrite | kNoteConnect))
        ev |= EPOLLOUT;
    if (armed & kNoteClose)
        ev |= EPOLLRDHUP;
    if (armed & kNoteUrgent)
        ev |= EPOLLPRI;
    (void)r;
    return ev;
}

// Under the events lock: (re-)registers the socket for the armed notifications, once.
void armLocked(Record& r, EventState& es)
{
    if (g_epoll < 0 || !r.eventMode.load())
        return;
    uint32_t ev = interestOf(r, es.armed);
    if (!ev)
        return;
    epoll_event e{};
    e.events = ev | EPOLLONESHOT;
    e.data.fd = r.fd;
    if (::epoll_ctl(g_epoll, EPOLL_CTL_MOD, r.fd, &e) < 0)
        ::epoll_ctl(g_epoll, EPOLL_CTL_ADD, r.fd, &e);
}

void post(const Record& r, const EventState& es, uint32_t note, uint32_t wsaError)
{
    if (es.eventWnd)
        TvPostMessage(es.eventWnd, es.internalMsg, uintptr_t(r.fd), noteParam(r, note, wsaError));
}

// Every 5 s a readable socket of the shared timer gets its notification posted again, so data
// that came without one is not left waiting.
void timerTick()
{
    std::vector<RecordPtr> list;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        for (auto& [fd, weak] : watched())
            if (RecordPtr r = weak.lock())
                if (r->events && r->events->timer && r->events->eventWnd)
                    list.push_back(r);
    }
    for (auto& r : list) {
        pollfd p{r->fd, POLLIN, 0};
        if (::poll(&p, 1, 0) > 0 && (p.revents & POLLIN)) {
            std::lock_guard<std::mutex> lock(g_mutex);
            if (r->events)
                post(*r, *r->events, r->listening.load() ? kNoteAccept : kNoteRead, 0);
        }
    }
}

void handleReady(const RecordPtr& rec, uint32_t revents)
{
    Record& r = *rec;
    std::lock_guard<std::mutex> lock(g_mutex);
    EventState* es = r.events.get();
    if (!es || !r.eventMode.load())
        return;
    uint32_t fired = 0;
    uint32_t connectError = 0, closeError = 0;
    if (r.listening.load()) {
        if ((revents & EPOLLIN) && (es->armed & kNoteAccept))
            fired |= kNoteAccept;
    } else {
        bool failed = revents & (EPOLLERR | EPOLLHUP);
        if ((es->armed & kNoteConnect) && (revents & (EPOLLOUT | EPOLLERR | EPOLLHUP))) {
            int err = tv::sock::PendingError(r.fd);
            connectError = err > 0 ? uint32_t(err) : (failed && !(revents & EPOLLOUT) ? 10061u : 0u);
            fired |= kNoteConnect;
            if (!connectError)
                fired |= kNoteWrite;  // room to write, as after every connect
        }
        if (!(fired & kNoteConnect) || !connectError) {
            if ((revents & EPOLLIN) && (es->armed & kNoteRead)) {
                int avail = 0;
                if (tv::sock::BytesAvailable(r.fd, &avail) < 0 || avail > 0 || !(revents & EPOLLRDHUP))
                    fired |= kNoteRead;
            }
            if ((revents & EPOLLOUT) && (es->armed & kNoteWrite))
                fired |= kNoteWrite;
            if ((revents & EPOLLPRI) && (es->armed & kNoteUrgent))
                fired |= kNoteUrgent;
            if ((revents & (EPOLLRDHUP | EPOLLHUP | EPOLLERR)) && (es->armed & kNoteClose) &&
                !(es->armed & kNoteConnect)) {
                int err = tv::sock::PendingError(r.fd);
                closeError = err > 0 ? uint32_t(err) : ((revents & EPOLLERR) ? 10054u : 0u);
                fired |= kNoteClose;
                es->closeSeen = true;
            }
        }
    }
    es->armed &= ~fired;
    if (fired & kNoteConnect)
        es->armed &= ~kNoteConnect;
    if (es->closeSeen)
        es->armed &= ~(kNoteClose | kNoteWrite);
    if (fired & kNoteConnect)
        post(r, *es, kNoteConnect, connectError);
    for (uint32_t note : {kNoteAccept, kNoteRead, kNoteWrite, kNoteUrgent})
        if (fired & note)
            post(r, *es, note, 0);
    if (fired & kNoteClose)
        post(r, *es, kNoteClose, closeError);
    if (!(fired & kNoteConnect) || !connectError)
        armLocked(r, *es);
}

void notifierLoop()
{
    epoll_event events[64];
    uint64_t lastTick = tv::TickCount64();
    while (true) {
        int n = ::epoll_wait(g_epoll, events, 64, 5000);
        if (n < 0 && errno != EINTR)
            break;
        bool stop = false;
        for (int i = 0; i < n; ++i) {
            if (events[i].data.fd == g_wake) {
                stop = true;
                continue;
            }
            RecordPtr r;
            {
                std::lock_guard<std::mutex> lock(g_mutex);
                auto it = watched().find(events[i].data.fd);
                if (it != watched().end())
                    r = it->second.lock();
            }
            if (r && !r->released.load())
                handleReady(r, events[i].events);
        }
        if (stop)
            break;
        uint64_t now = tv::TickCount64();
        if (now - lastTick >= 5000) {
            lastTick = now;
            timerTick();
        }
    }
}

// Under the events lock.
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

// Under the events lock: the socket stops using its event window; the last socket of a window
// gives the window its procedure back.
void unhookLocked(EventState& es)
{
    if (!es.eventWnd)
        return;
    auto it = hooks().find(es.eventWnd);
    if (it != hooks().end() && --it->second.sockets <= 0) {
        if (TvGetWindowProc(es.eventWnd) == &eventWndProc)
            TvSetWindowProc(es.eventWnd, it->second.saved);
        hooks().erase(it);
    }
    es.eventWnd = nullptr;
    es.internalMsg = 0;
}

void hookLocked(EventState& es, TV_HWND wnd)
{
    auto it = hooks().find(wnd);
    if (it == hooks().end()) {
        Hook h;
        h.saved = TvSetWindowProc(wnd, &eventWndProc);
        it = hooks().emplace(wnd, h).first;
    }
    ++it->second.sockets;
    es.eventWnd = wnd;
}

EventState& stateLocked(Record& r)
{
    if (!r.events)
        r.events = std::make_shared<EventState>();
    return *r.events;
}

// Releases a socket's freeze: held notifications go to the event window again, in the order
// accept, connect, close, read, write, urgent data.
void unfreezeLocked(Record& r, EventState& es)
{
    static const uint32_t order[] = {kNoteAccept, kNoteConnect, kNoteClose, kNoteRead, kNoteWrite, kNoteUrgent};
    for (uint32_t note : order)
        if (es.held & note)
            post(r, es, note, es.heldError[__builtin_ctz(note)]);
    es.held = 0;
    es.frozen = false;
}

void applyConnected(const RecordPtr& r)
{
    r->connected = true;
    r->status = INET_STATUS_IDLE;
    {
        sockaddr_storage ss{};
        socklen_t len = sizeof ss;
        if (::getsockname(r->fd, reinterpret_cast<sockaddr*>(&ss), &len) == 0) {
            std::lock_guard<std::mutex> guard(r->mutex);
            ReadSocketAddress(reinterpret_cast<sockaddr*>(&ss), r->local, r->localPort);
        }
    }
    for (uint32_t o : {INET_OPTION_DONTROUTE, INET_OPTION_KEEPALIVE, INET_OPTION_NODELAY, INET_OPTION_INLINE})
        if (r->options.load() & o)
            ApplyOption(r, o, true);
}

// One network notification of a socket, on the event window's thread.
void handleNote(const RecordPtr& r, uint32_t note, uint32_t wsaError)
{
    uint32_t error = wsaError ? tv::CodeFromWinsock(int(wsaError)) : 0;
    if (error)
        tv::SetLastError(error);
    switch (note) {
    case kNoteRead:
        if (!error && r->type == SOCK_STREAM) {
            int avail = 0;
            bool pushed;
            {
                std::lock_guard<std::mutex> guard(r->mutex);
                pushed = r->pushBack && r->pushBack->count > 0;
            }
            pushed = pushed || SecurePending(*r) > 0;
            tv::sock::BytesAvailable(r->fd, &avail);
            if (!pushed && avail <= 0) {
                Rearm(*r, kNoteRead);
                return;
            }
        }
        RaiseEvent(r, INET_EVENT_READ, error);
        break;
    case kNoteWrite:
        RaiseEvent(r, INET_EVENT_WRITE, error);
        break;
    case kNoteAccept:
        if (r->listening.load())
            RaiseEvent(r, INET_EVENT_ACCEPT, error);
        break;
    case kNoteConnect:
        if (!r->connected.load()) {
            // A secure socket reports CONNECT only once its handshake is done and the server's
            // certificate has passed (or TRUSTEDSITE waived the check).
            if (!error && r->secure && ClientHandshake(r) != SecureResult::Ok)
                error = tv::GetLastError();
            if (!error)
                applyConnected(r);
            RaiseEvent(r, INET_EVENT_CONNECT, error);
            if (error)
                ReleaseHandle(r, true);
        }
        break;
    case kNoteClose:
        if (!r->listening.load()) {
            if (wsaError == 10054 || wsaError == 10053)
                r->closed = true;
            RaiseEvent(r, INET_EVENT_DISCONNECT, error);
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
        auto it = hooks().find(hwnd);
        saved = it == hooks().end() ? nullptr : it->second.saved;
    }
    if (msg < 1024) {
        if (msg == TV_WM_NCDESTROY) {
            // The window goes: every socket of this thread that uses it leaves event mode.
            std::vector<RecordPtr> users;
            {
                std::lock_guard<std::mutex> lock(g_mutex);
                for (auto& [fd, weak] : watched())
                    if (RecordPtr r = weak.lock())
                        if (r->events && r->events->eventWnd == hwnd && r->owner.load() == tv::CurrentThreadId())
                            users.push_back(r);
            }
            for (auto& r : users)
                LeaveEventMode(r, false);
            {
                std::lock_guard<std::mutex> lock(g_mutex);
                for (auto& [fd, weak] : watched())
                    if (RecordPtr r = weak.lock())
                        if (r->events && r->events->notifyWnd == hwnd)
                            r->events->notifyWnd = nullptr;
            }
        }
        return TvCallWindowProc(saved, hwnd, msg, wParam, lParam);
    }
    if (msg == kInternalMessage) {
        RecordPtr r = LookupHandleAnyThread(int(wParam));
        uint32_t note = uint32_t(lParam) & 0xFFFF;
        uint32_t wsaError = (uint32_t(lParam) >> 16) & 0xFFFF;
        uint32_t generation = uint32_t(uint64_t(lParam) >> 32);
        bool ours = false;
        if (r && uint32_t(r->generation) == generation && !r->aborted.load()) {
            std::lock_guard<std::mutex> lock(g_mutex);
            EventState* es = r->events.get();
            if (es && es->eventWnd == hwnd && es->internalMsg == msg) {
                ours = true;
                if (es->frozen) {
                    es->held |= note;
                    if (note)
                        es->heldError[__builtin_ctz(note)] = wsaError;
                    return 0;
                }
            }
        }
        // A notification of a released socket (or of an older socket with the same number) is
        // dropped.
        if (ours)
            handleNote(r, note, wsaError);
        else if (!r || uint32_t(r->generation) != generation)
            return 0;
    }
    return TvCallWindowProc(saved, hwnd, msg, wParam, lParam);
}

intptr_t notifyWndProc(TV_HWND hwnd, unsigned msg, uintptr_t wParam, intptr_t lParam)
{
    if (msg == kCallbackMessage && lParam) {
        auto* rec = reinterpret_cast<CallbackRecord*>(lParam);
        if (rec->proc)
            rec->proc(rec->handle, rec->eventId, rec->error, rec->param);
        return 0;
    }
    return TvDefWindowProc(hwnd, msg, wParam, lParam);
}

}  // namespace

TV_HWND CreateLibraryWindow()
{
    return TvCreateWindow(&notifyWndProc, nullptr);
}

int EnterEventMode(const RecordPtr& record, TV_HWND window, unsigned internalMsg)
{
    Record& r = *record;
    if (!TvIsWindow(window) || internalMsg < 1024) {
        tv::SetLastError(TV_ERROR_INVALID_PARAMETER);
        return -1;
    }
    if (r.serverOwned.load()) {
        tv::SetLastError(TV_ERROR_OPERATION_NOT_SUPPORTED);
        return -1;
    }
    if (TvGetWindowThreadId(window) != r.owner.load()) {
        tv::SetLastError(TV_ERROR_NOT_HANDLE_OWNER);
        return -1;
    }
    std::lock_guard<std::mutex> lock(g_mutex);
    EventState& es = stateLocked(r);
    unhookLocked(es);
    hookLocked(es, window);
    es.internalMsg = internalMsg;
    startNotifierLocked();
    if (!es.timer) {
        es.timer = true;
        ++g_timerUsers;
    }
    watched()[r.fd] = record;
    es.armed = r.listening.load() ? kNoteAccept
                                  : (kNoteRead | kNoteWrite | kNoteUrgent | kNoteClose |
                                     (r.connected.load() ? 0u : kNoteConnect));
    es.closeSeen = false;
    r.eventMode = true;
    armLocked(r, es);
    return 0;
}

void LeaveEventMode(const RecordPtr& record, bool clearAll)
{
    Record& r = *record;
    TV_HWND own = nullptr;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        EventState* es = r.events.get();
        if (!es)
            return;
        if (r.eventMode.exchange(false)) {
            auto it = watched().find(r.fd);
            if (it != watched().end() && it->second.lock().get() == &r) {
                watched().erase(it);
                if (g_epoll >= 0)
                    ::epoll_ctl(g_epoll, EPOLL_CTL_DEL, r.fd, nullptr);
            }
        }
        if (es->timer) {
            es->timer = false;
            --g_timerUsers;
        }
        unhookLocked(*es);
        es->armed = 0;
        es->held = 0;
        es->frozen = false;
        if (clearAll) {
            for (int i = 0; i < 8; ++i) {
                es->callbacks[i] = nullptr;
                es->params[i] = 0;
            }
            es->notifyWnd = nullptr;
            es->callerMsg = 0;
            es->mask = 0;
            es->raised = 0;
            own = es->ownWnd;
            es->ownWnd = nullptr;
        }
    }
    // The socket's own window goes with it when its thread lets it go; another thread cannot
    // destroy it, and it then ends with its thread.
    if (own)
        TvDestroyWindow(own);
}

int EnableEvents(const RecordPtr& record, TV_HWND window, unsigned message, uint32_t mask)
{
    if (!window) {
        LeaveEventMode(record, true);
        return 0;
    }
    if (record->serverOwned.load()) {
        tv::SetLastError(TV_ERROR_OPERATION_NOT_SUPPORTED);
        return -1;
    }
    if (!TvIsWindow(window) || message < 1024) {
        tv::SetLastError(TV_ERROR_INVALID_PARAMETER);
        return -1;
    }
    constexpr uint32_t network =
        INET_EVENT_ACCEPT | INET_EVENT_CONNECT | INET_EVENT_DISCONNECT | INET_EVENT_READ | INET_EVENT_WRITE;
    if (!record->eventMode.load() && (mask & network))
        if (EnterEventMode(record, window, kInternalMessage) < 0)
            return -1;
    std::lock_guard<std::mutex> lock(g_mutex);
    EventState& es = stateLocked(*record);
    es.notifyWnd = window;
    es.callerMsg = message;
    es.mask = mask;
    return 0;
}

intptr_t RaiseEvent(const RecordPtr& record, uint32_t eventId, uint32_t error)
{
    Record& r = *record;
    int index = eventId ? __builtin_ctz(eventId) : 8;
    if (index >= 8)
        return 0;
    INETEVENTPROC proc;
    uintptr_t param;
    TV_HWND notify;
    unsigned message;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        EventState* es = r.events.get();
        // A connection is made and lost once; a listener hears every caller.
        constexpr uint32_t once = INET_EVENT_CONNECT | INET_EVENT_DISCONNECT;
        if (!es || es->frozen || (eventId & once & es->raised) || !(es->mask & eventId))
            return 0;
        es->frozen = true;
        es->inHandler = true;
        es->raised |= eventId & once;
        proc = es->callbacks[index];
        param = es->params[index];
        notify = es->notifyWnd;
        message = es->callerMsg;
    }
    tv::SetLastError(error);
    if (proc)
        proc(r.fd, eventId, error, param);
    intptr_t answer = 0;
    if (notify && message)
        answer = TvSendMessage(notify, message, uintptr_t(r.fd), intptr_t(eventId | ((error & 0xFFFF) << 16)));
    tv::PreserveLastError keep;
    if (!r.released.load()) {
        std::lock_guard<std::mutex> lock(g_mutex);
        if (EventState* es = r.events.get()) {
            es->inHandler = false;
            unfreezeLocked(r, *es);
        }
    }
    return answer;
}

void Rearm(Record& record, uint32_t note)
{
    if (!record.eventMode.load())
        return;
    std::lock_guard<std::mutex> lock(g_mutex);
    EventState* es = record.events.get();
    if (!es || !record.eventMode.load())
        return;
    if (es->closeSeen && note == kNoteRead) {
        int avail = 0;
        if (tv::sock::BytesAvailable(record.fd, &avail) < 0 || avail <= 0)
            return;
    }
    es->armed |= note;
    armLocked(record, *es);
}

void PostNote(Record& record, uint32_t note)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    if (record.events && record.eventMode.load())
        post(record, *record.events, note, 0);
}

void StopEvents()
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
    for (auto& [wnd, hook] : hooks())
        if (TvGetWindowProc(wnd) == &eventWndProc)
            TvSetWindowProc(wnd, hook.saved);
    hooks().clear();
    watched().clear();
    g_timerUsers = 0;
    if (g_epoll >= 0)
        ::close(g_epoll);
    if (g_wake >= 0)
        ::close(g_wake);
    g_epoll = g_wake = -1;
}

}  // namespace net

using net::RecordPtr;

extern "C" {

TV_EXPORT int InetEnableEventsEx(TV_SOCKET hSocket, TV_HWND hEventWnd, unsigned uEventMsg, unsigned uEventMask)
{
    RecordPtr r = net::LookupHandle(hSocket);
    if (!r)
        return INET_ERROR;
    return net::EnableEvents(r, hEventWnd, uEventMsg, uEventMask);
}

TV_EXPORT int InetEnableEvents(TV_SOCKET hSocket, TV_HWND hEventWnd, unsigned uEventMsg)
{
    return InetEnableEventsEx(hSocket, hEventWnd, uEventMsg, 0xFFFFFFFFu);
}

TV_EXPORT int InetDisableEvents(TV_SOCKET hSocket)
{
    RecordPtr r = net::LookupHandle(hSocket);
    if (!r)
        return INET_ERROR;
    net::LeaveEventMode(r, true);
    return 0;
}

TV_EXPORT int InetRegisterEvent(TV_SOCKET hSocket, unsigned nEventId, INETEVENTPROC lpEventProc, uintptr_t dwParam)
{
    RecordPtr r = net::LookupHandle(hSocket);
    if (!r)
        return INET_ERROR;
    if (r->serverOwned.load()) {
        if (!r->listening.load()) {
            tv::SetLastError(TV_ERROR_OPERATION_NOT_SUPPORTED);
            return INET_ERROR;
        }
        return net::SetServerCallback(hSocket, lpEventProc, dwParam);
    }
    if (nEventId == 0 || nEventId > 0xFF) {
        tv::SetLastError(TV_ERROR_INVALID_EVENTID);
        return INET_ERROR;
    }
    constexpr uint32_t network =
        INET_EVENT_ACCEPT | INET_EVENT_CONNECT | INET_EVENT_DISCONNECT | INET_EVENT_READ | INET_EVENT_WRITE;
    bool needWindow;
    uint32_t mask;
    {
        std::lock_guard<std::mutex> lock(net::g_mutex);
        net::EventState& es = net::stateLocked(*r);
        needWindow = !es.notifyWnd && (nEventId & network);
        mask = es.mask;
    }
    if (needWindow) {
        TV_HWND own = net::CreateLibraryWindow();
        if (net::EnableEvents(r, own, net::kRegisterMessage, mask | nEventId) < 0) {
            TvDestroyWindow(own);
            return INET_ERROR;
        }
        std::lock_guard<std::mutex> lock(net::g_mutex);
        r->events->ownWnd = own;
    }
    std::lock_guard<std::mutex> lock(net::g_mutex);
    net::EventState& es = net::stateLocked(*r);
    for (int i = 0; i < 8; ++i) {
        if (nEventId & (1u << i)) {
            es.callbacks[i] = lpEventProc;
            es.params[i] = dwParam;
        }
    }
    es.mask |= nEventId;
    return 0;
}

TV_EXPORT int InetFreezeEvents(TV_SOCKET hSocket, TV_BOOL bFreeze)
{
    RecordPtr r = net::LookupHandleAnyThread(hSocket);
    if (!r)
        return INET_ERROR;
    std::lock_guard<std::mutex> lock(net::g_mutex);
    net::EventState* es = r->events.get();
    if (!es || !es->eventWnd || es->inHandler)
        return 0;
    if (es->frozen && !bFreeze)
        net::unfreezeLocked(*r, *es);
    es->frozen = bFreeze != 0;
    return 0;
}

}  // extern "C"
