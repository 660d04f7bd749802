#pragma once
// Event mode: a socket's network events become messages to a window of its owner thread (through
// the message-window layer), and those become the library's events for the caller's window or
// callbacks. The shared notifier thread (net/common/EventNotifier.h) watches the sockets and posts
// the internal message.
#include "EventNotifier.h"
#include "Handles.h"
#include "TovrinWindow.h"

namespace net {

// Network notifications (the internal message's low word).
using tv::kNoteAccept;
using tv::kNoteClose;
using tv::kNoteConnect;
using tv::kNoteRead;
using tv::kNoteUrgent;
using tv::kNoteWrite;

constexpr unsigned kInternalMessage = 0x1E01;  // network notifications to the event window
constexpr unsigned kRegisterMessage = 0x1E02;  // the caller's message on the socket's own window
constexpr unsigned kCallbackMessage = 0x1F01;  // run a callback record on the window's thread

struct EventState {
    TV_HWND eventWnd = nullptr;  // hooked window that hears the internal message
    unsigned internalMsg = 0;
    TV_HWND notifyWnd = nullptr;  // where the caller's message goes
    unsigned callerMsg = 0;
    TV_HWND ownWnd = nullptr;  // the socket's own library window
    uint32_t mask = 0;
    uint32_t raised = 0;  // once-only events already raised
    tv::HeldNotes held;   // notifications held while frozen
    uint32_t armed = 0;   // notifications the notifier waits for
    bool closeSeen = false;
    bool frozen = false;
    // Frozen while a TLS socket of the same thread handles a notification; held notifications
    // wait for both freezes to end.
    bool heldByThread = false;
    bool inHandler = false;
    bool timer = false;
    INETEVENTPROC callbacks[8] = {};
    uintptr_t params[8] = {};
};

// Enters event mode on a window of the owner thread with the internal message; -1 with the last
// error set.
int EnterEventMode(const RecordPtr& record, TV_HWND window, unsigned internalMsg);
// Leaves event mode; with clearAll also forgets callbacks, mask and the socket's own window.
void LeaveEventMode(const RecordPtr& record, bool clearAll);
// InetEnableEventsEx after the look-up.
int EnableEvents(const RecordPtr& record, TV_HWND window, unsigned message, uint32_t mask);
// Raises an event to the callback and the caller's window; the window's answer or 0.
intptr_t RaiseEvent(const RecordPtr& record, uint32_t eventId, uint32_t error);
// Waits again for a notification after the caller consumed the last one (read, accept, a write
// that would block).
void Rearm(Record& record, uint32_t note);
// Posts a notification to the socket's event window now.
void PostNote(Record& record, uint32_t note);
// A line or stream call waits as a blocking call does, in event mode too: PauseEvents takes the
// socket out of event mode for the call (its notifications wait) and is true when it was in it;
// ResumeEvents gives event mode back, with a READ for bytes the call left in the push-back buffer
// or the TLS layer, which no network notification would announce.
bool PauseEvents(Record& record);
void ResumeEvents(const RecordPtr& record);
// One step of a stream's message pump on the calling thread: the messages waiting for its
// windows are dispatched, all but the socket's own notifications (to its event window or the
// caller's), which are queued again for after the stream.
void PumpCallerMessages(const RecordPtr& record);
// Stops the notifier thread and forgets every hooked window (library tear-down).
void StopEvents();

// A callback record run on the thread that owns the library window (message 0x1F01).
struct CallbackRecord {
    INETEVENTPROC proc;
    int handle;
    uint32_t eventId;
    uint32_t error;
    uintptr_t param;
};
TV_HWND CreateLibraryWindow();

}  // namespace net
