#pragma once
// Listening sockets: Linux has no conditional accept, so a caller is accepted early into the
// listener's pending slot, where accept, reject and the peer address find it.
#include "Handles.h"
#include "TovrinWindow.h"

namespace net {

// Accepts a waiting caller into the slot (when it is empty) and reports its address; false with
// TV_ERROR_OPERATION_WOULD_BLOCK when nobody waits.
bool HoldPendingCaller(Record& listener, INTERNET_ADDRESS* peer, int* port);
// The caller in the slot, or the next one accepted now without waiting; -1 with the last error.
int TakeCaller(Record& listener, INTERNET_ADDRESS& peer, int& port);
// True when a caller waits: in the slot, or in the listener's queue.
bool PendingCaller(Record& listener);
// Closes a connection with a reset.
void ResetAndClose(int fd);

RecordPtr ListenOn(const char* address, int port, int backlog, uint32_t options, TV_HWND wnd, unsigned msg);
// With INET_OPTION_SECURE the server handshake runs on the accepted connection with the
// credentials' certificate; a failed handshake releases it.
RecordPtr AcceptOn(const RecordPtr& listener, uint32_t timeout, uint32_t options, TV_HWND wnd, unsigned msg,
                   bool keepOwner, const SECURITYCREDENTIALS* credentials = nullptr);

}  // namespace net
