// Event notification: sockets in event mode, the hooked windows, the notifier thread, raising
// events to callbacks and windows, freezing and registration.
#include "Events.h"

#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>
#include <vector>

#include "Errors.h"
#include "Io.h"
#include "Library.h"
#include "Listen.h"
#include "Secure.h"
#include "Server.h"
#include "SocketLayer.h"
#include "TovrinNet.h"

namespace net {

namespace {

// tv::EventsLock() guards every EventState, the hooked-window table and the notifier's list.
// Window procedures, callbacks and sends always run outside it.
using Lock = std::lock_guard<std::mutex>;

intptr_t eventWndProc(TV_HWND hwnd, unsigned msg, uintptr_t wParam, intptr_t lParam);
void onReady(const std::shared_ptr<void>& watcher, uint32_t revents);
void timerTick();

tv::WindowHooks& hooks()
{
    static auto* h = new tv::WindowHooks(&eventWndProc);
    return *h;
}

// Every 5 s the sockets of the shared timer are looked at again (timerTick).
tv::SocketNotifier& notifier()
{
    static auto* n = new tv::SocketNotifier(&onReady, &timerTick, 5000);
    return *n;
}

int g_timerUsers = 0;

// Under the events lock: (re-)registers the socket for the armed notifications, once.
void armLocked(Record& r, EventState& es)
{
    if (r.eventMode.load())
        notifier().ArmLocked(r.fd, es.armed);
}

void post(const Record& r, const EventState& es, uint32_t note, uint32_t wsaError)
{
    if (es.eventWnd)
        TvPostMessage(es.eventWnd, es.internalMsg, uintptr_t(r.fd),
                      tv::NoteParam(note, wsaError, uint32_t(r.generation)));
}

// A readable socket of the shared timer gets its notification posted again, so data that came
// without one is not left waiting.
void timerTick()
{
    std::vector<RecordPtr> list;
    {
        Lock lock(tv::EventsLock());
        for (RecordPtr& r : notifier().WatchersLocked<Record>())
            if (r->events && r->events->timer && r->events->eventWnd)
                list.push_back(std::move(r));
    }
    for (auto& r : list) {
        pollfd p{r->fd, POLLIN, 0};
        if ((::poll(&p, 1, 0) > 0 && (p.revents & POLLIN)) || (!r->listening.load() && SecureHoldsReadable(*r))) {
            Lock lock(tv::EventsLock());
            if (r->events)
                post(*r, *r->events, r->listening.load() ? kNoteAccept : kNoteRead, 0);
        }
    }
}

void handleReady(const RecordPtr& rec, uint32_t revents)
{
    Record& r = *rec;
    Lock lock(tv::EventsLock());
    EventState* es = r.events.get();
    if (!es || !r.eventMode.load())
        return;
    uint32_t fired = 0;
    uint32_t connectError = 0, closeError = 0;
    if (r.listening.load()) {
        if ((revents & EPOLLIN) && (es->armed & kNoteAccept))
            fired |= kNoteAccept;
    } else {
        if ((es->armed & kNoteConnect) && (revents & (EPOLLOUT | EPOLLERR | EPOLLHUP))) {
            connectError = tv::ConnectResult(r.fd, revents);
            fired |= kNoteConnect;
            if (!connectError)
                fired |= kNoteWrite;  // room to write, as after every connect
        }
        if (!(fired & kNoteConnect) || !connectError) {
            if ((revents & EPOLLIN) && (es->armed & kNoteRead) && tv::ReadReady(r.fd, revents))
                fired |= kNoteRead;
            if ((revents & EPOLLOUT) && (es->armed & kNoteWrite))
                fired |= kNoteWrite;
            if ((revents & EPOLLPRI) && (es->armed & kNoteUrgent))
                fired |= kNoteUrgent;
            if ((revents & (EPOLLRDHUP | EPOLLHUP | EPOLLERR)) && (es->armed & kNoteClose) &&
                !(es->armed & kNoteConnect)) {
                closeError = tv::CloseResult(r.fd, revents);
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

void onReady(const std::shared_ptr<void>& watcher, uint32_t revents)
{
    RecordPtr r = std::static_pointer_cast<Record>(watcher);
    if (!r->released.load())
        handleReady(r, revents);
}

// Under the events lock: the socket stops using its event window; the last socket of a window
// gives the window its procedure back.
void unhookLocked(EventState& es)
{
    if (!es.eventWnd)
        return;
    hooks().UnhookLocked(es.eventWnd);
    es.eventWnd = nullptr;
    es.internalMsg = 0;
}

void hookLocked(EventState& es, TV_HWND wnd)
{
    hooks().HookLocked(wnd);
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
    if (!es.heldByThread)
        es.held.Release([&](uint32_t note, uint32_t wsaError) { post(r, es, note, wsaError); });
    es.frozen = false;
}

// While a TLS socket handles a notification (its handshake or its handler may pump messages),
// the events of the thread's other sockets wait. Returns the sockets this call froze.
std::vector<RecordPtr> holdThreadEvents(const RecordPtr& spared)
{
    std::vector<RecordPtr> held;
    const uint32_t thread = tv::CurrentThreadId();
    Lock lock(tv::EventsLock());
    for (RecordPtr& r : notifier().WatchersLocked<Record>()) {
        EventState* es = r->events.get();
        if (r == spared || !es || !es->eventWnd || es->heldByThread || r->owner.load() != thread || r->released.load())
            continue;
        es->heldByThread = true;
        held.push_back(std::move(r));
    }
    return held;
}

// Ends the hold of holdThreadEvents: what came meanwhile is posted again, unless the socket is
// still frozen on its own.
void releaseThreadEvents(const std::vector<RecordPtr>& held)
{
    if (held.empty())
        return;
    Lock lock(tv::EventsLock());
    for (const RecordPtr& r : held) {
        EventState* es = r->events.get();
        if (!es || !es->heldByThread)
            continue;
        es->heldByThread = false;
        if (!es->frozen)
            unfreezeLocked(*r, *es);
    }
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
            if (r->secure) {
                // Records that carry no data (a session ticket, a key update) are taken in here
                // and raise nothing: only bytes a read delivers (or a fault it reports) are a
                // READ. The peer's end is told by DISCONNECT, as on a plain socket.
                if (!pushed && !SecureSettleData(r)) {
                    Rearm(*r, kNoteRead);
                    return;
                }
            } else {
                tv::sock::BytesAvailable(r->fd, &avail);
                if (!pushed && avail <= 0) {
                    Rearm(*r, kNoteRead);
                    return;
                }
            }
        }
        RaiseEvent(r, INET_EVENT_READ, error);
        break;
    case kNoteWrite:
        // A TLS write leaves the rest of its last record to go when there is room: WRITE comes
        // once all of it has gone.
        if (!error && r->secure) {
            const int held = SecureSendHeld(r);
            if (held == 0) {
                Rearm(*r, kNoteWrite);
                return;
            }
            // held 2: the rest of a shutdown went and the sending side is closed now; the WRITE
            // that the write left owing still comes, as on a plain socket.
            if (held < 0)
                error = tv::GetLastError();
        }
        RaiseEvent(r, INET_EVENT_WRITE, error);
        break;
    case kNoteAccept:
        if (!r->listening.load())
            break;
        // A notification can outlive its caller (taken by an earlier accept, or posted again by
        // the timer meanwhile): ACCEPT only while a connection is still pending.
        if (!error && !PendingCaller(*r)) {
            Rearm(*r, kNoteAccept);
            return;
        }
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
            else if (r->secure && !r->released.load() && SecureHoldsReadable(*r))
                PostNote(*r, kNoteRead);  // data that came with the end of the handshake
        }
        break;
    case kNoteClose:
        if (!r->listening.load()) {
            if (wsaError == 10054 || wsaError == 10053)
                r->closed = true;
            RaiseEvent(r, INET_EVENT_DISCONNECT, error);
        }
        break;
    default: break;
    }
}

intptr_t eventWndProc(TV_HWND hwnd, unsigned msg, uintptr_t wParam, intptr_t lParam)
{
    const TV_WNDPROC saved = hooks().Saved(hwnd);
    if (msg < 1024) {
        if (msg == TV_WM_NCDESTROY) {
            // The window goes: every socket of this thread that uses it leaves event mode.
            std::vector<RecordPtr> users;
            {
                Lock lock(tv::EventsLock());
                for (RecordPtr& r : notifier().WatchersLocked<Record>())
                    if (r->events && r->events->eventWnd == hwnd && r->owner.load() == tv::CurrentThreadId())
                        users.push_back(std::move(r));
            }
            for (auto& r : users)
                LeaveEventMode(r, false);
            {
                Lock lock(tv::EventsLock());
                for (const RecordPtr& r : notifier().WatchersLocked<Record>())
                    if (r->events && r->events->notifyWnd == hwnd)
                        r->events->notifyWnd = nullptr;
            }
        }
        return TvCallWindowProc(saved, hwnd, msg, wParam, lParam);
    }
    if (msg == kInternalMessage) {
        RecordPtr r = LookupHandleAnyThread(int(wParam));
        const uint32_t note = tv::NoteOf(lParam), wsaError = tv::NoteErrorOf(lParam);
        uint32_t generation = uint32_t(uint64_t(lParam) >> 32);
        bool ours = false;
        if (r && uint32_t(r->generation) == generation && !r->aborted.load()) {
            Lock lock(tv::EventsLock());
            EventState* es = r->events.get();
            if (es && es->eventWnd == hwnd && es->internalMsg == msg) {
                ours = true;
                if (es->frozen || es->heldByThread) {
                    es->held.Hold(note, wsaError);
                    return 0;
                }
            }
        }
        // A notification of a released socket (or of an older socket with the same number) is
        // dropped.
        if (ours) {
            const std::vector<RecordPtr> others = r->secure ? holdThreadEvents(r) : std::vector<RecordPtr>{};
            handleNote(r, note, wsaError);
            releaseThreadEvents(others);
        } else if (!r || uint32_t(r->generation) != generation) {
            return 0;
        }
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

TV_HWND CreateLibraryWindow() { return TvCreateWindow(&notifyWndProc, nullptr); }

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
    Lock lock(tv::EventsLock());
    EventState& es = stateLocked(r);
    unhookLocked(es);
    hookLocked(es, window);
    es.internalMsg = internalMsg;
    notifier().StartLocked();
    if (!es.timer) {
        es.timer = true;
        ++g_timerUsers;
    }
    notifier().WatchLocked(r.fd, record);
    es.armed = r.listening.load()
                   ? kNoteAccept
                   : (kNoteRead | kNoteWrite | kNoteUrgent | kNoteClose | (r.connected.load() ? 0u : kNoteConnect));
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
        Lock lock(tv::EventsLock());
        EventState* es = r.events.get();
        if (!es)
            return;
        if (r.eventMode.exchange(false))
            notifier().ForgetLocked(r.fd, &r);
        if (es->timer) {
            es->timer = false;
            --g_timerUsers;
        }
        unhookLocked(*es);
        es->armed = 0;
        es->held = {};
        es->frozen = false;
        es->heldByThread = false;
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
    Lock lock(tv::EventsLock());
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
        Lock lock(tv::EventsLock());
        EventState* es = r.events.get();
        // A connection is made and lost once; a listener hears every caller.
        constexpr uint32_t once = INET_EVENT_CONNECT | INET_EVENT_DISCONNECT;
        if (!es || es->frozen || es->heldByThread || (eventId & once & es->raised) || !(es->mask & eventId))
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
        Lock lock(tv::EventsLock());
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
    Lock lock(tv::EventsLock());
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
    Lock lock(tv::EventsLock());
    if (record.events && record.eventMode.load())
        post(record, *record.events, note, 0);
}

bool PauseEvents(Record& record)
{
    Lock lock(tv::EventsLock());
    // The notifier keeps the socket: a readiness that comes meanwhile is dropped (and disarmed),
    // and ResumeEvents arms the socket again.
    return record.events && record.eventMode.exchange(false);
}

void ResumeEvents(const RecordPtr& record)
{
    Record& r = *record;
    {
        Lock lock(tv::EventsLock());
        EventState* es = r.events.get();
        if (!es || r.released.load())
            return;
        if (!es->eventWnd) {
            // The event window went during the call: the socket stays out of event mode.
            notifier().ForgetLocked(r.fd, &r);
            return;
        }
        r.eventMode = true;
        if (!es->closeSeen)
            es->armed |= kNoteRead;
        armLocked(r, *es);
    }
    bool buffered;
    {
        std::lock_guard<std::mutex> guard(r.mutex);
        buffered = r.pushBack && r.pushBack->count > 0;
    }
    if (buffered || SecureHoldsReadable(r))
        PostNote(r, kNoteRead);
}

void PumpCallerMessages(const RecordPtr& record)
{
    // A bound on one step: a handler that posts to itself each time must not hold the stream.
    constexpr int kMostMessages = 64;
    tv::PreserveLastError keep;
    Record& r = *record;
    TV_HWND eventWnd = nullptr, notifyWnd = nullptr;
    unsigned internalMsg = 0, callerMsg = 0;
    {
        Lock lock(tv::EventsLock());
        if (const EventState* es = r.events.get()) {
            eventWnd = es->eventWnd;
            internalMsg = es->internalMsg;
            notifyWnd = es->notifyWnd;
            callerMsg = es->callerMsg;
        }
    }
    std::vector<TV_MSG> own;
    TV_MSG m;
    for (int i = 0; i < kMostMessages && TvPeekMessage(&m, nullptr, 0, 0, TV_TRUE); ++i) {
        if (m.message == TV_WM_QUIT) {
            TvPostQuitMessage(int(m.wParam));  // the caller's loop ends on it, not the stream
            break;
        }
        const bool ofThisSocket =
            m.wParam == uintptr_t(r.fd) && ((eventWnd && m.hwnd == eventWnd && m.message == internalMsg) ||
                                            (notifyWnd && m.hwnd == notifyWnd && m.message == callerMsg));
        if (ofThisSocket)
            own.push_back(m);
        else
            TvDispatchMessage(&m);
    }
    for (const TV_MSG& o : own)
        TvPostMessage(o.hwnd, o.message, o.wParam, o.lParam);
}

void StopEvents()
{
    notifier().Stop();
    Lock lock(tv::EventsLock());
    hooks().RestoreAllLocked();
    g_timerUsers = 0;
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
        net::Lock lock(tv::EventsLock());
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
        net::Lock lock(tv::EventsLock());
        r->events->ownWnd = own;
    }
    net::Lock lock(tv::EventsLock());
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
    net::Lock lock(tv::EventsLock());
    net::EventState* es = r->events.get();
    if (!es || !es->eventWnd || es->inHandler)
        return 0;
    if (es->frozen && !bFreeze)
        net::unfreezeLocked(*r, *es);
    es->frozen = bFreeze != 0;
    return 0;
}

}  // extern "C"
