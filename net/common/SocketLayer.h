#pragma once
// The socket layer: POSIX sockets behind one thin wrapper per call. A wrapper fails with 10093
// (not initialised) while the layer is not loaded, maps errno to a Winsock number, keeps it as the
// thread's socket error and as the last error, and reports the call to the trace library while
// tracing is on. Sends never raise SIGPIPE.
#include <sys/socket.h>

#include <cstddef>
#include <cstdint>

namespace tv {

// Winsock address-family numbers at the interface, and their POSIX counterparts.
constexpr int WS_AF_INET = 2;
constexpr int WS_AF_INET6 = 23;
int ToPosixFamily(int wsFamily);  // 2 -> AF_INET, 23 -> AF_INET6, else -1
int FromPosixFamily(int af);      // AF_INET -> 2, AF_INET6 -> 23, else 0

// 0, or a Winsock error number (also the thread's socket error). Counts users.
int LoadSocketLayer();
int UnloadSocketLayer();  // 0, or 10093 when there was no user
bool SocketLayerLoaded();

// The thread's socket error (the Winsock number of the last failing wrapper).
int SocketError();
void SetSocketError(int wsa);
// Takes the socket error as the last error; returns the raw Winsock number (0 when none).
int SetSocketErrorAsLast();
// Records errno as the socket error and last error; returns the Winsock number.
int FailFromErrno(int err);

namespace sock {

// family is the Winsock number (2/23).
int Socket(int family, int type, int protocol);
int Close(int fd);      // shuts down the sending side of a non-listening socket first
int CloseOnly(int fd);  // plain close
int Connect(int fd, const sockaddr* addr, socklen_t len);
int Bind(int fd, const sockaddr* addr, socklen_t len);
int Listen(int fd, int backlog);
int Accept(int fd, sockaddr* addr, socklen_t* len);
ptrdiff_t Recv(int fd, void* buffer, size_t length, int flags = 0);
ptrdiff_t RecvFrom(int fd, void* buffer, size_t length, sockaddr* from, socklen_t* fromLen);
ptrdiff_t Send(int fd, const void* buffer, size_t length);
ptrdiff_t SendTo(int fd, const void* buffer, size_t length, const sockaddr* to, socklen_t toLen);
int Shutdown(int fd, int how);
int SetSockOpt(int fd, int level, int option, int value);
int GetSockOpt(int fd, int level, int option, int* value);
int GetSockName(int fd, sockaddr* addr, socklen_t* len);
int GetPeerName(int fd, sockaddr* addr, socklen_t* len);
int BytesAvailable(int fd, int* count);  // FIONREAD
int AtMark(int fd, int* atMark);         // SIOCATMARK: 1 when the read position is at the urgent mark
int SetNonBlocking(int fd, bool on);
int PendingError(int fd);  // SO_ERROR as a Winsock number (0 = none); -1 on failure
int GetHostName(char* buffer, size_t length);
// Keep-alive on/off with idle time and interval in milliseconds (Linux counts whole seconds).
int KeepAlive(int fd, bool on, uint32_t timeMs, uint32_t intervalMs);
bool IsListening(int fd);

}  // namespace sock

// A socket with the library's settings: IPv6 dual-stack, TCP send buffer 128 KB and receive
// buffer 256 KB, close-on-exec, optionally non-blocking. -1 with the socket error set.
int CreateSocket(int family, int type, int protocol, bool nonBlocking);

// True when a transport of that family (Winsock number), type and protocol exists (0 = any).
bool IsFamilySupported(int type, int protocol, int family);

// One step of a blocking wait: pump the calling thread's window messages (none on Linux without
// the message-window layer) and sleep. False when a quit was seen.
bool BlockingWait(uint32_t milliseconds);

}  // namespace tv
