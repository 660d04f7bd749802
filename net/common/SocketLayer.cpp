/*
 * Runs the POSIX socket calls behind a count of users and turns their failures into Winsock error
 * state. A wrapper first asks notLoaded, then makes the system call and hands the return value to
 * result, which records errno and writes the trace line. The user count is shared by the whole
 * process, but the socket error belongs to one thread, so it must be read on the thread whose call
 * failed. LoadSocketLayer has to come before the wrappers.
 */
#include "SocketLayer.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>

#include "Errors.h"
#include "Trace.h"

namespace tv {

namespace {

std::atomic<int> g_users{0};
thread_local int t_socketError = 0;

// When this returns true, the socket error and the last error already hold 10093, so the wrapper
// only has to return its failure value.
bool notLoaded()
{
    if (g_users.load(std::memory_order_relaxed) > 0)
        return false;
    SetSocketError(10093);
    SetLastError(10093);
    return true;
}

// Records the failure of a wrapped call and reports it to the trace library.
template <typename R>
R result(const char* name, int fd, R r)
{
    // errno is read before tracing, because the trace calls may change it. Success does not clear
    // an earlier socket error, so that value means something only after a failure.
    if (r < 0)
        FailFromErrno(errno);
    if (TraceEnabled())
        TraceLine("%s(%d) returned %ld%s", name, fd, long(r), r < 0 ? " (error)" : "");
    return r;
}

}  // namespace

int ToPosixFamily(int wsFamily) { return wsFamily == WS_AF_INET ? AF_INET : wsFamily == WS_AF_INET6 ? AF_INET6 : -1; }

int FromPosixFamily(int af) { return af == AF_INET ? WS_AF_INET : af == AF_INET6 ? WS_AF_INET6 : 0; }

int LoadSocketLayer()
{
    // The C library is always there; loading only counts users.
    ++g_users;
    return 0;
}

int UnloadSocketLayer()
{
    int n = g_users.load();
    // A failed exchange reloads n, so the loop retries with the current count and stops at zero
    // instead of going negative. After a successful one n keeps the old value: with one user, n
    // stays 1 while the count becomes 0, and the test below sees success.
    while (n > 0 && !g_users.compare_exchange_weak(n, n - 1)) {}
    if (n <= 0) {
        SetSocketError(10093);
        return 10093;
    }
    return 0;
}

bool SocketLayerLoaded() { return g_users.load() > 0; }

int SocketError() { return t_socketError; }

void SetSocketError(int wsa) { t_socketError = wsa; }

int SetSocketErrorAsLast()
{
    int e = t_socketError;
    if (e)
        SetLastError(CodeFromWinsock(e));
    return e;
}

int FailFromErrno(int err)
{
    int wsa = WinsockFromErrno(err);
    t_socketError = wsa;
    SetLastError(CodeFromWinsock(wsa));
    return wsa;
}

namespace sock {

int Socket(int family, int type, int protocol)
{
    if (notLoaded())
        return -1;
    int af = ToPosixFamily(family);
    if (af < 0) {
        SetSocketError(10047);
        SetLastError(10047);
        return -1;
    }
    // Close-on-exec is set in the creating call itself, so another thread cannot fork and exec in
    // between and leak the descriptor.
    return result("socket", -1, ::socket(af, type | SOCK_CLOEXEC, protocol));
}

int Close(int fd)
{
    if (notLoaded())
        return -1;
    // The shutdown result is ignored, since an unconnected socket fails here and must still be
    // closed. The errno that result records is the one from ::close.
    if (!IsListening(fd))
        ::shutdown(fd, SHUT_WR);
    return result("closesocket", fd, ::close(fd));
}

int CloseOnly(int fd)
{
    if (notLoaded())
        return -1;
    return result("closesocket", fd, ::close(fd));
}

int Connect(int fd, const sockaddr* addr, socklen_t len)
{
    if (notLoaded())
        return -1;
    // On a non-blocking socket a connection still being set up counts as a failure here: ::connect
    // gives -1 with EINPROGRESS, which is mapped like other errors.
    return result("connect", fd, ::connect(fd, addr, len));
}

int Bind(int fd, const sockaddr* addr, socklen_t len)
{
    if (notLoaded())
        return -1;
    return result("bind", fd, ::bind(fd, addr, len));
}

int Listen(int fd, int backlog)
{
    if (notLoaded())
        return -1;
    return result("listen", fd, ::listen(fd, backlog));
}

int Accept(int fd, sockaddr* addr, socklen_t* len)
{
    if (notLoaded())
        return -1;
    return result("accept", fd, ::accept4(fd, addr, len, SOCK_CLOEXEC));
}

ptrdiff_t Recv(int fd, void* buffer, size_t length, int flags)
{
    if (notLoaded())
        return -1;
    ptrdiff_t r = ::recv(fd, buffer, length, flags);
    // The dump runs only for r > 0, so after a failed recv errno reaches result unchanged. Zero is
    // not treated as an error.
    if (r > 0 && TraceEnabled())
        TraceHexDump(buffer, size_t(r));
    return result("recv", fd, r);
}

ptrdiff_t RecvFrom(int fd, void* buffer, size_t length, sockaddr* from, socklen_t* fromLen)
{
    if (notLoaded())
        return -1;
    return result("recvfrom", fd, ::recvfrom(fd, buffer, length, 0, from, fromLen));
}

ptrdiff_t Send(int fd, const void* buffer, size_t length)
{
    if (notLoaded())
        return -1;
    ptrdiff_t r = ::send(fd, buffer, length, MSG_NOSIGNAL);
    if (r > 0 && TraceEnabled())
        TraceHexDump(buffer, size_t(r));
    return result("send", fd, r);
}

ptrdiff_t SendTo(int fd, const void* buffer, size_t length, const sockaddr* to, socklen_t toLen)
{
    if (notLoaded())
        return -1;
    return result("sendto", fd, ::sendto(fd, buffer, length, MSG_NOSIGNAL, to, toLen));
}

int Shutdown(int fd, int how)
{
    if (notLoaded())
        return -1;
    return result("shutdown", fd, ::shutdown(fd, how));
}

int SetSockOpt(int fd, int level, int option, int value)
{
    if (notLoaded())
        return -1;
    return result("setsockopt", fd, ::setsockopt(fd, level, option, &value, sizeof value));
}

int GetSockOpt(int fd, int level, int option, int* value)
{
    if (notLoaded())
        return -1;
    socklen_t len = sizeof *value;
    *value = 0;
    return result("getsockopt", fd, ::getsockopt(fd, level, option, value, &len));
}

int GetSockName(int fd, sockaddr* addr, socklen_t* len)
{
    if (notLoaded())
        return -1;
    return result("getsockname", fd, ::getsockname(fd, addr, len));
}

int GetPeerName(int fd, sockaddr* addr, socklen_t* len)
{
    if (notLoaded())
        return -1;
    return result("getpeername", fd, ::getpeername(fd, addr, len));
}

int BytesAvailable(int fd, int* count)
{
    if (notLoaded())
        return -1;
    *count = 0;
    return result("ioctlsocket", fd, ::ioctl(fd, FIONREAD, count));
}

int AtMark(int fd, int* atMark)
{
    if (notLoaded())
        return -1;
    *atMark = 0;
    return result("ioctlsocket", fd, ::ioctl(fd, SIOCATMARK, atMark));
}

int SetNonBlocking(int fd, bool on)
{
    if (notLoaded())
        return -1;
    // Reading the flags first preserves the other status flags. If the mode already matches,
    // nothing is set or traced.
    int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0)
        return result("ioctlsocket", fd, -1);
    int wanted = on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
    if (wanted == flags)
        return 0;
    return result("ioctlsocket", fd, ::fcntl(fd, F_SETFL, wanted));
}

int PendingError(int fd)
{
    int err = 0;
    // Reading SO_ERROR also clears it in the kernel, so the caller must keep the answer. The
    // pending error is only returned and does not become the thread's socket error.
    if (GetSockOpt(fd, SOL_SOCKET, SO_ERROR, &err) < 0)
        return -1;
    return WinsockFromErrno(err);
}

int GetHostName(char* buffer, size_t length)
{
    if (notLoaded())
        return -1;
    return result("gethostname", -1, ::gethostname(buffer, length));
}

int KeepAlive(int fd, bool on, uint32_t timeMs, uint32_t intervalMs)
{
    if (SetSockOpt(fd, SOL_SOCKET, SO_KEEPALIVE, on ? 1 : 0) < 0)
        return -1;
    if (!on)
        return 0;
    // Whole seconds, at least one.
    int idle = int(timeMs < 1000 ? 1 : timeMs / 1000);
    // 7500 ms becomes 7 s, while 0 and 999 become 1, since Linux refuses zero for these options.
    int interval = int(intervalMs < 1000 ? 1 : intervalMs / 1000);
    if (SetSockOpt(fd, IPPROTO_TCP, TCP_KEEPIDLE, idle) < 0)
        return -1;
    return SetSockOpt(fd, IPPROTO_TCP, TCP_KEEPINTVL, interval);
}

// Asks the system directly, with no loaded check, trace line or socket error, so Close can call it
// without disturbing the error state. A failed query counts as not listening.
bool IsListening(int fd)
{
    int on = 0;
    socklen_t len = sizeof on;
    return ::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &on, &len) == 0 && on != 0;
}

}  // namespace sock

int CreateSocket(int family, int type, int protocol, bool nonBlocking)
{
    int fd = sock::Socket(family, type | (nonBlocking ? SOCK_NONBLOCK : 0), protocol);
    if (fd < 0)
        return -1;
    if (family == WS_AF_INET6) {
        int off = 0;  // dual stack, so the socket serves IPv4 peers too
        ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
    }
    // The type is compared as passed in, so a caller asks for non-blocking through the parameter,
    // not by adding SOCK_NONBLOCK to type. The sizes are set before connect or listen because TCP
    // fixes its window scale in the handshake.
    if (type == SOCK_STREAM) {
        int snd = 0x20000, rcv = 0x40000;
        ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &snd, sizeof snd);
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcv, sizeof rcv);
    }
    return fd;
}

bool IsFamilySupported(int type, int protocol, int family)
{
    if (notLoaded())
        return false;
    // Probe once per combination: the system's transports do not change while we run.
    // Index: family (IPv4, IPv6) x type (stream, datagram, raw); 0 unknown, 1 yes, 2 no.
    static std::atomic<int> cache[2][3];
    if (family == 0)
        family = WS_AF_INET;
    int fi = family == WS_AF_INET ? 0 : family == WS_AF_INET6 ? 1 : -1;
    int ti = type == SOCK_STREAM ? 0 : type == SOCK_DGRAM ? 1 : type == SOCK_RAW ? 2 : -1;
    bool protocolFits =
        protocol == 0 || ti == 2 || (ti == 0 && protocol == IPPROTO_TCP) || (ti == 1 && protocol == IPPROTO_UDP);
    // This must come before the cache lookup, because -1 is no valid index. A stream with
    // IPPROTO_UDP ends here too.
    if (fi < 0 || ti < 0 || !protocolFits) {
        SetSocketError(10043);
        return false;
    }
    int known = cache[fi][ti].load();
    // IPv6 with datagram, for example, uses cache[1][1]. Two threads may both find 0 and probe at
    // once.
    if (known == 0) {
        // Raw probes name IPPROTO_RAW because Linux does not accept protocol 0 for raw sockets.
        int fd = ::socket(ToPosixFamily(family), type | SOCK_CLOEXEC, ti == 2 ? IPPROTO_RAW : 0);
        bool ok = fd >= 0 || errno == EPERM || errno == EACCES;  // raw sockets need privileges, but exist
        if (fd >= 0)
            ::close(fd);
        known = ok ? 1 : 2;
        cache[fi][ti].store(known);
    }
    if (known == 2) {
        SetSocketError(10043);
        return false;
    }
    return true;
}

}  // namespace tv

// The message-window layer, when the library links it: a blocking wait answers the thread's
// window messages instead of only sleeping.
extern "C" int32_t TvPumpMessages(uint32_t dwMilliseconds) __attribute__((weak));

namespace tv {

bool BlockingWait(uint32_t milliseconds)
{
    // A weak symbol that nothing defines has a null address, so this test must precede the call.
    // The plain sleep below cannot see a quit and reports true.
    if (&TvPumpMessages)
        return TvPumpMessages(milliseconds) != 0;
    if (milliseconds)
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    else
        std::this_thread::yield();
    return true;
}

}  // namespace tv
