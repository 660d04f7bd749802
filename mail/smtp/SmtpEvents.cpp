// Events: callbacks and the event window's message; the notify window (hooked through the shared
// event notifier, net/common/EventNotifier.h) that hears socket notifications from the notifier
// thread and finishes asynchronous connects; freezing with re-posting of held notifications.
#include <sys/epoll.h>

#include <mutex>

#include "Errors.h"
#include "EventNotifier.h"
#include "Library.h"
#include "SmtpInternal.h"
#include "SocketLayer.h"

namespace smtp {

namespace {

// tv::EventsLock() guards the hooked windows, the notifier's list and each connection's notify
// window and armed set.
using Lock = std::lock_guard<std::mutex>;

intptr_t eventWndProc(TV_HWND hwnd, unsigned msg, uintptr_t wParam, intptr_t lParam);
void onReady(const std::shared_ptr<void>& watcher, uint32_t revents);

// Allocated on first use and not deleted, so no static destructor can take the hook table away
// while a window still runs through eventWndProc.
tv::WindowHooks& hooks()
{
    static auto* h = new tv::WindowHooks(&eventWndProc);
    return *h;
}

// Like hooks(), it outlives static destruction: the library's unload function reaches it through
// StopNotifier().
tv::SocketNotifier& notifier()
{
    static auto* n = new tv::SocketNotifier(&onReady);
    return *n;
}

// Needs the events lock. The descriptor travels in wParam, which is how eventWndProc finds the
// connection again; the note and its error are packed into lParam. Without a notify window the
// note is dropped.
void postLocked(Client& c, uint32_t note, uint32_t wsaError)
{
    if (c.notifyWnd)
        TvPostMessage(c.notifyWnd, c.notifyMsg, uintptr_t(c.fd.load()), tv::NoteParam(note, wsaError));
}

// While notesStopped is set, the bits stay in c.armed but the notifier is not told; a later
// Rearm() passes them on once the flag is clear.
void armLocked(Client& c)
{
    if (c.notifyWnd && !c.notesStopped)
        notifier().ArmLocked(c.fd.load(), c.armed);
}

// Notes are one-shot: a note that is posted leaves c.armed and does not come again until Rearm()
// or a new hook sets it. The window and descriptor are read under the lock, since the owner may
// have unhooked before this call got it.
void handleReady(Client& c, uint32_t revents)
{
    Lock lock(tv::EventsLock());
    const int fd = c.fd.load();
    if (!c.notifyWnd || fd < 0)
        return;
    uint32_t fired = 0;
    // A pending connect is settled alone, before the other notes are looked at. EPOLLERR and
    // EPOLLHUP count too, because a failed connect need not report EPOLLOUT.
    if ((c.armed & kNoteConnect) && (revents & (EPOLLOUT | EPOLLERR | EPOLLHUP))) {
        const uint32_t wsa = tv::ConnectResult(fd, revents);
        // Write goes together with connect, since a successful connect posts its own write note
        // below. Armed read, close and connect thus become read and close.
        c.armed &= ~(kNoteConnect | kNoteWrite);
        postLocked(c, kNoteConnect, wsa);
        if (!wsa)
            postLocked(c, kNoteWrite, 0);
        armLocked(c);
        return;
    }
    // EPOLLIN alone is not enough: when ReadReady() says no, the read note stays armed and nothing
    // is posted for it.
    if ((revents & EPOLLIN) && (c.armed & kNoteRead) && tv::ReadReady(fd, revents))
        fired |= kNoteRead;
    if ((revents & EPOLLOUT) && (c.armed & kNoteWrite))
        fired |= kNoteWrite;
    uint32_t closeError = 0;
    if ((revents & (EPOLLRDHUP | EPOLLHUP | EPOLLERR)) && (c.armed & kNoteClose)) {
        closeError = tv::CloseResult(fd, revents);
        fired |= kNoteClose;
    }
    // Cleared before armLocked() below, so the notifier is armed again just for the notes that did
    // not fire.
    c.armed &= ~fired;
    // Close is posted after these. With EPOLLIN and EPOLLRDHUP together, the window hears of the
    // remaining data first and of the disconnect second.
    for (uint32_t note : {kNoteRead, kNoteWrite})
        if (fired & note)
            postLocked(c, note, 0);
    if (fired & kNoteClose)
        postLocked(c, kNoteClose, closeError);
    armLocked(c);
}

// The watcher is the ClientPtr that HookNotifyWindow() gave to WatchLocked() with its type erased;
// the cast must name that same type.
void onReady(const std::shared_ptr<void>& watcher, uint32_t revents)
{
    handleReady(*std::static_pointer_cast<Client>(watcher), revents);
}

// Under the events lock: the connection stops using its notify window; the window's last user
// gives it its procedure back.
void unhookLocked(Client& c)
{
    if (!c.notifyWnd)
        return;
    hooks().UnhookLocked(c.notifyWnd);
    c.notifyWnd = nullptr;
}

void stopNotesLocked(Client& c)
{
    notifier().ForgetLocked(c.fd.load(), &c);
    c.armed = 0;
}

// Held notes go back through the window's queue instead of being handled here. Callers clear
// c.frozen first, otherwise eventWndProc could hold the same notes again.
void releaseFreeze(Client& c)
{
    Lock lock(tv::EventsLock());
    c.held.Release([&c](uint32_t note, uint32_t wsaError) { postLocked(c, note, wsaError); });
}

void handleNote(const ClientPtr& c, uint32_t note, uint32_t wsaError)
{
    // Socket error codes get the library's 0x8004 prefix: 10061 (0x274D) becomes 0x8004274D.
    // Values below 10001 count as no error.
    uint32_t error = wsaError >= 10001 ? (0x80040000u | wsaError) : 0;
    if (error)
        SetError(error);
    switch (note) {
    case kNoteRead: RaiseEvent(c, SMTP_EVENT_READ, error); break;
    case kNoteClose: RaiseEvent(c, SMTP_EVENT_DISCONNECT, error); break;
    case kNoteConnect:
        // A hook set on an unconnected socket arms the connect note too, so it is acted on only
        // while an asynchronous connect is waiting for it.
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
            // The event is raised on both outcomes: with the last error when opening fails, else
            // with the value FinishOpening() left in greeting, 0 if it set none.
            if (FinishOpening(c, &greeting) < 0)
                RaiseEvent(c, SMTP_EVENT_CONNECT, tv::GetLastError());
            else
                RaiseEvent(c, SMTP_EVENT_CONNECT, greeting);
        }
        break;
    default: break;
    }
}

// Stands in for the procedure of each hooked window and passes every message on to the saved one.
// That is fetched first because the destroy branch may unhook the window, after which it could no
// longer be looked up.
intptr_t eventWndProc(TV_HWND hwnd, unsigned msg, uintptr_t wParam, intptr_t lParam)
{
    const TV_WNDPROC saved = hooks().Saved(hwnd);
    if (!saved)
        return 0;
    if (msg >= 1024) {
        ClientPtr c = FindClientBySocket(int(wParam));
        // Other messages of the window may carry a number in wParam that happens to equal a
        // descriptor, so both window and message must match.
        if (c && c->notifyWnd == hwnd && msg == c->notifyMsg) {
            const uint32_t note = tv::NoteOf(lParam), wsaError = tv::NoteErrorOf(lParam);
            if (c->frozen)
                c->held.Hold(note, wsaError);
            else
                handleNote(c, note, wsaError);
        }
    } else if (msg == TV_WM_NCDESTROY) {
        for (auto& c : AllClients())
            if (c->notifyWnd == hwnd && c->owner.load() == tv::CurrentThreadId()) {
                // HookNotifyWindow() refuses to work inside a callback, but a window destroyed
                // from within one must still be let go.
                c->inCallback = false;
                HookNotifyWindow(c, 0, nullptr);
            }
    }
    return TvCallWindowProc(saved, hwnd, msg, wParam, lParam);
}

}  // namespace

// Calls the callback first, then sends the window message, and returns the window's answer. Gives
// 0 when the connection is frozen, the event is not enabled or there is no event window.
intptr_t RaiseEvent(const ClientPtr& c, uint32_t event, uint32_t error)
{
    if (c->frozen || !(c->eventMask & event))
        return 0;
    if (error && error < 0x10000)
        error = 0x80040000u | (error & 0xFFFF);
    bool froze = false;
    // The connection is frozen while user code runs: socket notes that arrive through a nested
    // message loop are held, and nested events are suppressed. The notes are posted again at the
    // end.
    if (c->notifyWnd && c->fd.load() >= 0) {
        c->frozen = true;
        froze = true;
    }
    bool wasIn = c->inCallback;
    c->inCallback = true;
    if (error)
        SetError(error);
    // The slot is the index of the event's lowest set bit, so event 4 uses slot 2. Zero, for which
    // __builtin_ctz is undefined, has already returned at the mask test.
    int slot = __builtin_ctz(event);
    if (SMTPEVENTPROC proc = c->callbacks[slot])
        proc(c->handle, event, error, c->params[slot]);
    intptr_t result = 0;
    // The low word of lParam is the event and the next 16 bits the error's low word: error
    // 0x8004274C with event 1 gives 0x274C0001.
    if (c->eventWnd && TvIsWindow(c->eventWnd))
        result =
            TvSendMessage(c->eventWnd, c->eventMsg, uintptr_t(c->handle), intptr_t(((error & 0xFFFF) << 16) | event));
    c->inCallback = wasIn;
    if (froze) {
        c->frozen = false;
        releaseFreeze(*c);
    }
    return result;
}

void Rearm(Client& c, uint32_t notes)
{
    Lock lock(tv::EventsLock());
    c.armed |= notes;
    armLocked(c);
}

void StopNotes(Client& c)
{
    Lock lock(tv::EventsLock());
    stopNotesLocked(c);
}

// A null window only removes the present hook. The tests all come before the first change, so a
// refused call leaves the old hook working.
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
    Lock lock(tv::EventsLock());
    if (c->notifyWnd) {
        // The notifier must forget the socket before the window is given up, and both happen under
        // one lock so that handleReady() sees no state in between.
        stopNotesLocked(*c);
        unhookLocked(*c);
    }
    if (!window)
        return 0;
    hooks().HookLocked(window);
    c->notifyWnd = window;
    c->notifyMsg = message;
    notifier().StartLocked();
    if (c->fd.load() >= 0) {
        notifier().WatchLocked(c->fd.load(), c);
        // Connect is awaited only on a socket that is not connected yet. Write is not armed here;
        // it has to be asked for through Rearm().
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
    // An existing notify window is kept, even if it differs from the event window. The hook comes
    // before the fields below, so a failure leaves the earlier event settings as they were.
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
        Lock lock(tv::EventsLock());
        stopNotesLocked(*c);
        // The pointer is just dropped here, because RestoreAllLocked() below gives the windows
        // their procedures back in one go.
        c->notifyWnd = nullptr;
    }
    Lock lock(tv::EventsLock());
    hooks().RestoreAllLocked();
}

void StopNotifier() { notifier().Stop(); }

}  // namespace smtp

using namespace smtp;

extern "C" {

SMTPAPI int SmtpRegisterEvent(int hClient, unsigned nEventId, SMTPEVENTPROC lpEventProc, uintptr_t dwParam)
{
    ClientPtr c = LookupClient(hClient);
    if (!c)
        return -1;
    // nEventId is a bit mask, so one call can fill several slots: 5 sets slots 0 and 2. A null
    // procedure empties the slots but leaves the event mask alone, so an event window still gets
    // those events.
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
    // During a callback the frozen flag belongs to RaiseEvent(), which clears it on return.
    // Without a notify window or socket there is nothing to hold back; these cases return 0 with
    // no change.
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
