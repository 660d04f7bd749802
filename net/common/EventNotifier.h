#pragma once
// The event notifier of the libraries with event windows (TovrinNet, TovrinMail): a thread that
// waits (epoll) for the sockets a library watches and hands each readiness to the library, which
// posts it as a notification message to the socket's window; the table of windows whose
// procedure the library replaced to hear those messages; and the notifications a frozen socket
// holds back. Each library compiles in its own copy (hidden visibility), so each has its own
// lock, thread and tables.
#include "TovrinWindow.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace tv {

// Socket notifications: the low word of a notification message's lParam.
constexpr uint32_t kNoteRead = 0x01;
constexpr uint32_t kNoteWrite = 0x02;
constexpr uint32_t kNoteUrgent = 0x04;
constexpr uint32_t kNoteAccept = 0x08;
constexpr uint32_t kNoteConnect = 0x10;
constexpr uint32_t kNoteClose = 0x20;

// A notification's lParam: the note in the low word, the socket error in the high word and, where
// lParam is wide enough, tag above them. NoteOf and NoteErrorOf read it back.
inline intptr_t NoteParam(uint32_t note, uint32_t wsaError, uint32_t tag = 0)
{
    return intptr_t((uint64_t(tag) << 32) | (uint64_t(wsaError & 0xFFFF) << 16) | note);
}
inline uint32_t NoteOf(intptr_t lParam) { return uint32_t(lParam) & 0xFFFF; }
inline uint32_t NoteErrorOf(intptr_t lParam) { return (uint32_t(lParam) >> 16) & 0xFFFF; }

// The events lock: guards the notifier's list, the hooked windows and what the library keeps per
// socket about them. Window procedures, callbacks and sends run outside it.
std::mutex& EventsLock();

// What a readiness means for an armed connect: 0 when it succeeded, else the Winsock error
// (10061 when the socket failed without one).
uint32_t ConnectResult(int fd, uint32_t epollEvents);
// The Winsock error of a socket's close (0 for an orderly one).
uint32_t CloseResult(int fd, uint32_t epollEvents);
// Whether an input readiness brings something to read (data, or an error to report) rather than
// only the peer's end of its sending.
bool ReadReady(int fd, uint32_t epollEvents);

// The sockets the notifier thread watches, one watcher (the library's record of the socket)
// each. A readiness is handed to the library's ready function on that thread, outside the lock.
class SocketNotifier {
public:
    using Ready = void (*)(const std::shared_ptr<void>& watcher, uint32_t epollEvents);
    using Tick = void (*)();
    // tick, when given, runs on the thread about every tickMs.
    explicit SocketNotifier(Ready ready, Tick tick = nullptr, int tickMs = 0);

    // These run under EventsLock().
    void StartLocked();  // the thread, once
    bool RunningLocked() const { return m_epoll >= 0; }
    void WatchLocked(int fd, std::weak_ptr<void> watcher);
    // Stops watching fd when watcher is the one watched there.
    void ForgetLocked(int fd, const void* watcher);
    // Waits once for the notes (kNote*) of a watched socket.
    void ArmLocked(int fd, uint32_t notes);
    template <class T>
    std::vector<std::shared_ptr<T>> WatchersLocked() const
    {
        std::vector<std::shared_ptr<T>> out;
        for (const auto& [fd, weak] : m_watched)
            if (std::shared_ptr<void> w = weak.lock())
                out.push_back(std::static_pointer_cast<T>(w));
        return out;
    }

    // Ends the thread and forgets every socket (the library's tear-down); takes the lock itself.
    void Stop();

private:
    void Loop();

    Ready m_ready;
    Tick m_tick;
    int m_tickMs;
    int m_epoll = -1;
    int m_wake = -1;
    std::thread* m_thread = nullptr;
    std::map<int, std::weak_ptr<void>> m_watched;
};

// Windows whose procedure the library replaced with its own to hear notifications, with how many
// sockets use each. The *Locked members run under EventsLock().
class WindowHooks {
public:
    explicit WindowHooks(TV_WNDPROC proc) : m_proc(proc) {}
    // The window's procedure becomes the library's with its first user.
    void HookLocked(TV_HWND wnd);
    // One user fewer; the last one gives the window its procedure back.
    void UnhookLocked(TV_HWND wnd);
    // The procedure the hook replaced, nullptr when the window is not hooked; for the library's
    // window procedure, which holds no lock (it takes it).
    TV_WNDPROC Saved(TV_HWND wnd) const;
    // Every window that still has the library's procedure gets its own back (tear-down).
    void RestoreAllLocked();

private:
    struct Entry {
        TV_WNDPROC saved = nullptr;
        int users = 0;
    };
    TV_WNDPROC m_proc;
    std::map<TV_HWND, Entry> m_windows;
};

// Notifications that came while a socket's events were frozen, posted again on release in the
// order accept, connect, close, read, write, urgent data.
struct HeldNotes {
    uint32_t notes = 0;
    uint32_t error[6] = {};

    void Hold(uint32_t note, uint32_t wsaError)
    {
        notes |= note;
        if (note && note <= kNoteClose)
            error[__builtin_ctz(note)] = wsaError;
    }
    template <class Post>
    void Release(Post post)
    {
        static constexpr uint32_t order[] = {kNoteAccept, kNoteConnect, kNoteClose, kNoteRead, kNoteWrite, kNoteUrgent};
        for (uint32_t note : order)
            if (notes & note)
                post(note, error[__builtin_ctz(note)]);
        notes = 0;
    }
};

}  // namespace tv
