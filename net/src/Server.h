#pragma once
// The server engine's hooks into the socket operations.
#include <cstdint>

#include "TovrinNet.h"

namespace net {

constexpr int kClientAbort = 254;
constexpr int kClientDisconnect = 255;

// InetRegisterEvent on a server's listener: the server's callback. 0 or -1.
int SetServerCallback(int listener, INETEVENTPROC proc, uintptr_t param);
// Tells a server client's thread to abort or disconnect it; false when the handle is no client.
bool SignalServerClient(int client, int command);
// InetSetTimeout on a server's listener or client.
void SetServerTimeout(int handle, int seconds);
// InetReject on a server's listener: the client waiting for a decision is rejected.
bool ServerRejectNext(int listener);
bool IsServerClient(int handle);
// While another thread holds a server lock, the calling thread waits here.
void WaitAtServerGate();
// Library tear-down: every server stops and its threads end.
void StopAllServers();

}  // namespace net
