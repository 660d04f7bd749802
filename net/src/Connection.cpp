// Client connections and socket I/O.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "Errors.h"
#include "Events.h"
#include "Io.h"
#include "Library.h"
#include "Names.h"
#include "Secure.h"
#include "SecureChannel.h"
#include "Server.h"
#include "SocketLayer.h"
#include "Text.h"
#include "TovrinNet.h"
#include "Trace.h"

namespace net {

namespace {

uint32_t failCode(int wsa) { return tv::CodeFromWinsock(wsa); }

void drainEvent(Record& r)
{
    uint64_t v;
    while (::read(r.eventFd, &v, sizeof v) > 0) {}
}

// The end of a blocking call: idle again, and whether a cancel ended it (taken back). The wake-up
// event is drained when the call was cancelled or when the wait itself saw it.
bool endBlockingCall(Record& r, bool wakeUpSeen)
{
    std::lock_guard<std::mutex> guard(r.mutex);
    r.blocking = false;
    r.status = INET_STATUS_IDLE;
    const bool canceled = r.canceled.exchange(false);
    if (wakeUpSeen || canceled)
        drainEvent(r);
    return canceled;
}

// The signal that interrupts a read waiting inside recv. Its handler does nothing: installed
// without SA_RESTART (and with a receive time-out on the socket, which Linux never restarts), the
// signal makes recv fail with EINTR, and the read then looks at its flags.
int wakeSignal() { return SIGRTMIN + 6; }
void onWakeSignal(int) {}

class WakeSignal {
public:
    WakeSignal()
    {
        struct sigaction action {};
        action.sa_handler = onWakeSignal;
        sigemptyset(&action.sa_mask);
        if (::sigaction(wakeSignal(), &action, &m_previous) != 0)
            return;
        // Another part of the program uses the signal: leave it alone and wait with poll.
        if (m_previous.sa_handler != SIG_DFL || (m_previous.sa_flags & SA_SIGINFO)) {
            ::sigaction(wakeSignal(), &m_previous, nullptr);
            return;
        }
        m_installed = true;
    }
    // The handler lives in this library: the signal goes back as it was when the library goes.
    ~WakeSignal()
    {
        if (m_installed)
            ::sigaction(wakeSignal(), &m_previous, nullptr);
    }
    bool installed() const { return m_installed; }

private:
    struct sigaction m_previous {};
    bool m_installed = false;
};

// True when the calling thread's reads may wait inside recv: the signal is ours and the
// thread does not block it (then a cancel could not reach the call).
bool kernelWaitUsable()
{
    static const WakeSignal signal;
    if (!signal.installed())
        return false;
    thread_local int state = 0;  // 0 unknown, 1 usable, 2 the thread blocks the signal
    if (state == 0) {
        sigset_t mask;
        sigemptyset(&mask);
        pthread_sigmask(SIG_BLOCK, nullptr, &mask);
        state = sigismember(&mask, wakeSignal()) ? 2 : 1;
    }
    return state == 1;
}

// Sets the socket's receive time-out for a wait of ms milliseconds (above 0). The value stays on
// the socket, so a run of reads with the same time-out sets it once.
bool applyReceiveTimeout(Record& r, int ms)
{
    if (r.receiveTimeoutMs == ms)
        return true;
    const timeval limit{ms / 1000, (ms % 1000) * 1000};
    if (::setsockopt(r.fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit) != 0) {
        tv::FailFromErrno(errno);
        return false;
    }
    r.receiveTimeoutMs = ms;
    return true;
}

int succeededRead(Record& r, void* buffer, ptrdiff_t n)
{
    Rearm(r, kNoteRead);
    r.bytesRead += uint64_t(n);
    r.lastReadTick = tv::TickCount();
    if (tv::TraceEnabled())
        tv::TraceHexDump(buffer, size_t(n));
    return int(n);
}

int failedRead(Record& r, int err)
{
    int wsa = tv::FailFromErrno(err);
    if (r.type == SOCK_STREAM && (wsa == 10053 || wsa == 10054)) {
        r.closed = true;
        tv::TraceLine("connection on socket %d aborted and flagged as closed", r.fd);
    }
    return -1;
}

// A read of a blocking stream socket: one recv that waits in the kernel until data, the end of the
// connection or the time-out, as a plain socket read does; no poll, no failed recv first. The
// call is a blocking call meanwhile (status READ, the blocking flag), and cancel, abort and
// release end it as they end a poll.
int readWaitingInKernel(const RecordPtr& record, void* buffer, int length)
{
    Record& r = *record;
    // Without a limit the wait goes on in hours: a finite receive time-out is what makes Linux
    // end recv on a signal whatever other handlers ask for.
    constexpr int kUnlimitedSliceMs = 3600 * 1000;
    const int timeoutMs = IoTimeoutMs(r);
    const uint64_t deadline = timeoutMs < 0 ? 0 : tv::TickCount64() + uint64_t(timeoutMs);
    {
        std::lock_guard<std::mutex> guard(r.mutex);
        r.blockingThread = tv::CurrentThreadId();
        r.status = INET_STATUS_READ;
        r.blocking = true;
    }
    ptrdiff_t n = -1;
    int err = 0;
    bool timedOut = false;
    for (bool first = true;; first = false) {
        int wait = timeoutMs < 0 ? kUnlimitedSliceMs : timeoutMs;
        if (timeoutMs >= 0 && !first) {
            const uint64_t now = tv::TickCount64();
            if (now >= deadline) {
                timedOut = true;
                break;
            }
            wait = int(deadline - now);
        }
        if (!applyReceiveTimeout(r, wait)) {
            err = errno;
            break;
        }
        {
            std::lock_guard<std::mutex> guard(r.waiterMutex);
            r.waiter = pthread_self();
            r.kernelWaiting = true;
        }
        // A flag set before the waiting mark was seen is seen here; one set after it comes
        // with a signal that ends the call.
        const bool stop = r.canceled.load() || r.aborted.load() || r.released.load();
        n = stop ? -1 : ::recv(r.fd, buffer, size_t(length), 0);
        err = stop ? EINTR : errno;
        {
            std::lock_guard<std::mutex> guard(r.waiterMutex);
            r.kernelWaiting = false;
        }
        if (n >= 0)
            break;
        if (err == EINTR) {
            if (stop || r.canceled.load() || r.aborted.load() || r.released.load())
                break;
            continue;  // another signal: wait out the rest
        }
        if (err == EAGAIN || err == EWOULDBLOCK) {
            if (timeoutMs >= 0 && tv::TickCount64() + 1 >= deadline) {
                timedOut = true;
                break;
            }
            continue;  // a slice of a wait without limit, or a clock a hair behind
        }
        break;
    }
    const bool canceled = endBlockingCall(r, false);
    // A record leaves the table only by release, which sets the flag first.
    if (r.released.load() && !StillValid(r))
        return -1;
    if (r.aborted.load()) {
        AbortConnection(record);
        tv::SetLastError(TV_ERROR_CONNECTION_ABORTED);
        return -1;
    }
    // Bytes that arrived as a cancel came are delivered: they are off the socket already.
    if (n > 0)
        return succeededRead(r, buffer, n);
    if (canceled) {
        tv::SetLastError(TV_ERROR_OPERATION_CANCELED);
        return -1;
    }
    if (n == 0) {
        r.closed = true;
        return 0;
    }
    if (timedOut) {
        tv::SetLastError(TV_ERROR_OPERATION_TIMEOUT);
        RaiseTimeout(record);
        return -1;
    }
    return failedRead(r, err);
}

}  // namespace

void RaiseTimeout(const RecordPtr& record)
{
    if (tv::GetLastError() != TV_ERROR_OPERATION_TIMEOUT || !record->events)
        return;
    RaiseEvent(record, INET_EVENT_TIMEOUT, TV_ERROR_OPERATION_TIMEOUT);
    tv::SetLastError(TV_ERROR_OPERATION_TIMEOUT);
}

void InterruptKernelWait(Record& record)
{
    // Signals until the thread has left recv: one that lands just before the call is made is
    // handled and lost, the next one ends the call. Bounded, in case the thread masks the
    // signal after its first read.
    for (int round = 0; round < 2000; ++round) {
        {
            std::lock_guard<std::mutex> guard(record.waiterMutex);
            if (!record.kernelWaiting)
                return;
            pthread_kill(record.waiter, wakeSignal());
        }
        std::this_thread::sleep_for(std::chrono::microseconds(round < 8 ? 50 : 500));
    }
}

int IoTimeoutMs(const Record& record)
{
    int s = record.timeout.load();
    return s <= 0 ? -1 : s * 1000;
}

void AbortConnection(const RecordPtr& record)
{
    record->abortive = true;
    ReleaseHandle(record, true);
}

bool BlockingWait(const RecordPtr& record, short events, int timeoutMs, int status, short* revents)
{
    Record& r = *record;
    uint64_t deadline = timeoutMs < 0 ? 0 : tv::TickCount64() + uint64_t(timeoutMs);
    {
        std::lock_guard<std::mutex> guard(r.mutex);
        r.blockingThread = tv::CurrentThreadId();
        r.status = status;
        r.blocking = true;
    }
    int pr = 0;
    short got = 0;
    int waitErr = 0;
    bool woken = false;
    while (true) {
        int wait = -1;
        if (timeoutMs >= 0) {
            uint64_t now = tv::TickCount64();
            wait = now >= deadline ? 0 : int(deadline - now);
        }
        pollfd fds[2] = {{r.fd, events, 0}, {r.eventFd, POLLIN, 0}};
        pr = ::poll(fds, 2, wait);
        if (pr < 0 && errno == EINTR)
            continue;
        if (pr < 0) {
            waitErr = errno;
            break;
        }
        got = fds[0].revents;
        woken = fds[1].revents != 0;
        if (woken && !r.canceled.load() && !r.aborted.load() && !r.released.load() && got == 0) {
            drainEvent(r);  // a stale wake-up: nothing asked this wait to end
            continue;
        }
        break;
    }
    // Only a wake-up costs a read; one that lands after this point is stale and the next wait
    // drains it and goes on.
    const bool canceled = endBlockingCall(r, woken);
    if (revents)
        *revents = got;
    if (!StillValid(r))
        return false;
    if (r.aborted.load()) {
        AbortConnection(record);
        tv::SetLastError(TV_ERROR_CONNECTION_ABORTED);
        return false;
    }
    if (canceled) {
        tv::SetLastError(TV_ERROR_OPERATION_CANCELED);
        return false;
    }
    if (pr == 0) {
        tv::SetLastError(TV_ERROR_OPERATION_TIMEOUT);
        return false;
    }
    if (pr < 0) {
        tv::FailFromErrno(waitErr);
        return false;
    }
    return true;
}

int ReadSocket(const RecordPtr& record, void* buffer, int length)
{
    Record& r = *record;
    if (r.secure) {
        // Event mode never blocks the window's thread: a record that has not fully arrived is
        // finished when the next read notification comes.
        bool eventMode = r.eventMode.load();
        int n = SecureRead(record, buffer, length, !eventMode);
        if (eventMode && (n > 0 || (n < 0 && tv::GetLastError() == TV_ERROR_OPERATION_WOULD_BLOCK))) {
            tv::PreserveLastError keep;
            Rearm(r, kNoteRead);
            // Bytes the channel holds already make the socket no more readable: they get a
            // notification of their own.
            if (n > 0 && SecureHoldsReadable(r))
                PostNote(r, kNoteRead);
        }
        return n;
    }
    if (r.kernelWait.load() && !r.eventMode.load() && kernelWaitUsable())
        return readWaitingInKernel(record, buffer, length);
    while (true) {
        ptrdiff_t n;
        if (r.type == SOCK_STREAM) {
            n = ::recv(r.fd, buffer, size_t(length), MSG_DONTWAIT);
        } else {
            sockaddr_storage from{};
            socklen_t fromLen = sizeof from;
            n = ::recvfrom(r.fd, buffer, size_t(length), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &fromLen);
            if (n >= 0) {
                std::lock_guard<std::mutex> guard(r.mutex);
                ReadSocketAddress(reinterpret_cast<sockaddr*>(&from), r.peer, r.peerPort);
                r.peerKnown = true;
            }
        }
        if (n > 0)
            return succeededRead(r, buffer, n);
        if (n == 0) {
            if (r.type == SOCK_STREAM)
                r.closed = true;
            return 0;
        }
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            if (r.eventMode.load()) {
                // Event mode never blocks: the next read notification tells when to come back.
                Rearm(r, kNoteRead);
                tv::FailFromErrno(EWOULDBLOCK);
                return -1;
            }
            if (!BlockingWait(record, POLLIN, IoTimeoutMs(r), INET_STATUS_READ)) {
                RaiseTimeout(record);
                return -1;
            }
            continue;
        }
        return failedRead(r, errno);
    }
}

int ReadRecord(const RecordPtr& record, void* buffer, int length)
{
    Record& r = *record;
    // A socket no line or stream read has used holds nothing back: its reads skip the lock.
    if (r.pushBackMade.load(std::memory_order_acquire)) {
        std::lock_guard<std::mutex> guard(r.mutex);
        PushBack* pb = r.pushBack.get();
        if (pb && pb->count > 0) {
            int n = std::min(length, pb->count);
            std::memcpy(buffer, pb->data.data() + pb->position, size_t(n));
            pb->position += n;
            pb->count -= n;
            if (pb->count == 0)
                pb->position = 0;
            else if (r.eventMode.load())
                PostNote(r, kNoteRead);  // bytes held back have no notification of their own
            return n;
        }
    }
    return ReadSocket(record, buffer, length);
}

int WriteRecord(const RecordPtr& record, const void* buffer, int length, int timeoutMs)
{
    Record& r = *record;
    const char* p = static_cast<const char*>(buffer);
    if (r.secure)
        return SecureWrite(record, buffer, length, !r.eventMode.load(), timeoutMs);
    if (r.type != SOCK_STREAM) {
        // One datagram to the record's peer.
        sockaddr_storage to;
        socklen_t toLen = 0;
        {
            std::lock_guard<std::mutex> guard(r.mutex);
            if (!BuildSocketAddress(r.peer, r.peerPort, to, toLen))
                return -1;
        }
        while (true) {
            ptrdiff_t n =
                ::sendto(r.fd, p, size_t(length), MSG_NOSIGNAL | MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&to), toLen);
            if (n >= 0) {
                r.bytesWritten += uint64_t(n);
                r.lastWriteTick = tv::TickCount();
                return int(n);
            }
            if (errno == EINTR)
                continue;
            if (errno != EAGAIN) {
                tv::FailFromErrno(errno);
                return -1;
            }
            if (!BlockingWait(record, POLLOUT, IoTimeoutMs(r), INET_STATUS_WRITE))
                return -1;
        }
    }
    int sent = 0;
    if (timeoutMs == kRecordTimeoutMs)
        timeoutMs = IoTimeoutMs(r);
    uint64_t deadline = timeoutMs < 0 ? 0 : tv::TickCount64() + uint64_t(timeoutMs);
    while (sent < length) {
        ptrdiff_t n = ::send(r.fd, p + sent, size_t(length - sent), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            if (tv::TraceEnabled())
                tv::TraceHexDump(p + sent, size_t(n));
            sent += int(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            int wsa = tv::FailFromErrno(errno);
            if (r.shutdown.load() && errno == EPIPE)
                tv::SetLastError(failCode(wsa = 10058));
            if (wsa == 10053 || wsa == 10054)
                r.closed = true;
            break;
        }
        if (r.eventMode.load()) {
            Rearm(r, kNoteWrite);
            if (sent == 0)
                tv::FailFromErrno(EWOULDBLOCK);
            break;
        }
        int wait = -1;
        if (timeoutMs >= 0) {
            uint64_t now = tv::TickCount64();
            wait = now >= deadline ? 0 : int(deadline - now);
        }
        if (!BlockingWait(record, POLLOUT, wait, INET_STATUS_WRITE)) {
            RaiseTimeout(record);
            break;
        }
    }
    if (sent > 0) {
        r.bytesWritten += uint64_t(sent);
        r.lastWriteTick = tv::TickCount();
        return sent;
    }
    return -1;
}

}  // namespace net

using net::RecordPtr;

namespace {

bool isWhite(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

int applyOption(const RecordPtr& r, uint32_t option, bool enable);

TV_SOCKET connectImpl(const char* remoteHost, int remotePort, int protocol, uint32_t timeoutValue, uint32_t options,
                      const char* localAddress, int localPort, const SECURITYCREDENTIALS* credentials, TV_HWND eventWnd,
                      unsigned eventMsg)
{
    if (!net::IsInitialized())
        return INVALID_SOCKET;
    // 1. the remote host name
    std::string host;
    if (!remoteHost || !tv::NormalizeName(remoteHost, host)) {
        tv::SetLastError(TV_ERROR_INVALID_HOSTNAME);
        return INVALID_SOCKET;
    }
    // 2. ports
    if (remotePort < 0 || remotePort >= 65536 || localPort < 0 || localPort >= 65536) {
        tv::SetLastError(TV_ERROR_INVALID_SERVICE_PORT);
        return INVALID_SOCKET;
    }
    // 3. the event window
    if ((eventWnd != nullptr || eventMsg != 0) && (!TvIsWindow(eventWnd) || eventMsg < 1024)) {
        tv::SetLastError(TV_ERROR_INVALID_PARAMETER);
        return INVALID_SOCKET;
    }
    // 4. the local address
    std::string local;
    if (localAddress) {
        while (*localAddress && isWhite(*localAddress))
            ++localAddress;
        local = localAddress;
    }
    // 5. IPv6 preference
    if ((options & INET_OPTION_PREFER_IPV6) && !tv::IsFamilySupported(SOCK_STREAM, IPPROTO_TCP, tv::WS_AF_INET6))
        options &= ~INET_OPTION_PREFER_IPV6;
    if (options & INET_OPTION_PREFER_IPV6)
        options &= ~INET_OPTION_BROADCAST;
    // 6. protocol
    int type, proto;
    if (protocol == 0 || protocol == INET_PROTOCOL_TCP) {
        type = SOCK_STREAM;
        proto = IPPROTO_TCP;
    } else if (protocol == INET_PROTOCOL_UDP) {
        type = SOCK_DGRAM;
        proto = IPPROTO_UDP;
    } else if (protocol == INET_PROTOCOL_RAW) {
        type = SOCK_RAW;
        proto = 0;
    } else {
        tv::SetLastError(TV_ERROR_PROTOCOL_NOT_SUPPORTED);
        return INVALID_SOCKET;
    }
    // 7. security and the options each protocol takes
    if (options & INET_OPTION_SECURE) {
        if (type != SOCK_STREAM) {
            tv::SetLastError(TV_ERROR_PROTOCOL_NOT_SUPPORTED);
            return INVALID_SOCKET;
        }
        if (tv::LoadSecurity() != 0)
            return INVALID_SOCKET;
    }
    if (type != SOCK_STREAM) {
        options &= ~uint32_t(0x1874);
    } else {
        options &= ~(INET_OPTION_BROADCAST | INET_OPTION_EXCLUSIVE);
        if (!(options & INET_OPTION_SECURE))
            options &= ~INET_OPTION_TRUSTEDSITE;
        if (remotePort == 0) {
            tv::SetLastError(TV_ERROR_INVALID_SERVICE_PORT);
            return INVALID_SOCKET;
        }
    }
    // 8. time-out
    int timeout = net::TimeoutSeconds(timeoutValue);
    if (timeout == 0)
        timeout = 20;
    // 9. resolve
    INTERNET_ADDRESS peer{};
    int family = InetGetHostAddressA(host.c_str(), (options & INET_OPTION_PREFER_IPV6) ? INET_ADDRESS_IPV6 : 0, &peer);
    if (family < 0) {
        tv::SetLastError(TV_ERROR_INVALID_HOSTNAME);
        return INVALID_SOCKET;
    }
    if (family != INET_ADDRESS_IPV6)
        options &= ~INET_OPTION_PREFER_IPV6;
    // 10. the handle
    RecordPtr r = net::CreateSocketHandle(family, type, proto);
    if (!r)
        return INVALID_SOCKET;
    {
        std::lock_guard<std::mutex> guard(r->mutex);
        r->peer = peer;
        r->peerPort = remotePort;
        r->peerKnown = true;
        r->hostName = host;
    }
    r->timeout = timeout;
    r->options = options;
    auto fail = [&]() {
        uint32_t code = tv::GetLastError();
        net::ReleaseHandle(r, true);
        tv::SetLastError(code);
        return INVALID_SOCKET;
    };
    // 11. address reuse
    if (localPort != 0 && (options & INET_OPTION_REUSEADDRESS))
        tv::sock::SetSockOpt(r->fd, SOL_SOCKET, SO_REUSEADDR, 1);
    // 12. client credentials (a protocol of 0 is TLS 1.2)
    if ((options & INET_OPTION_SECURE) && !net::AcquireClientSecurity(r, credentials))
        return fail();
    // 13. local bind
    if ((options & INET_OPTION_RESERVEDPORT) || !local.empty() || localPort != 0) {
        INTERNET_ADDRESS la{};
        if (InetGetHostAddressA(local.c_str(), family, &la) < 0)
            return fail();
        if (!net::BindLocal(r->fd, la, localPort, options & INET_OPTION_RESERVEDPORT))
            return fail();
    }
    // 15, 16. connect
    if (type == SOCK_STREAM) {
        r->client = true;
        sockaddr_storage ss;
        socklen_t len;
        net::BuildSocketAddress(peer, remotePort, ss, len);
        int rc = ::connect(r->fd, reinterpret_cast<sockaddr*>(&ss), len);
        if (rc < 0 && errno != EINPROGRESS && errno != EAGAIN) {
            tv::FailFromErrno(errno);
            return fail();
        }
        // 14. event mode, entered once the connect is under way: a socket not yet connecting
        // looks writable and hung up. The connection completes through a CONNECT event.
        if (eventWnd) {
            if (net::EnableEvents(r, eventWnd, eventMsg, 0xFFFFFFFFu) < 0)
                return fail();
            tv::SetLastError(0);
            return r->fd;
        }
        if (rc < 0) {
            short revents = 0;
            if (!net::BlockingWait(r, POLLOUT, timeout * 1000, INET_STATUS_CONNECT, &revents))
                return fail();
            int err = tv::sock::PendingError(r->fd);
            if (err < 0)
                return fail();
            if (err == 0 && (revents & (POLLERR | POLLHUP)))
                err = 10061;
            if (err != 0) {
                tv::SetSocketError(err);
                tv::SetLastError(tv::CodeFromWinsock(err));
                return fail();
            }
        }
        r->status = INET_STATUS_IDLE;
        // Without an event window the socket is a blocking one again: reads wait in recv.
        if (tv::sock::SetNonBlocking(r->fd, false) < 0)
            return fail();
        r->kernelWait = true;
    } else if (!tv::IsFamilySupported(type, proto, family)) {
        tv::SetLastError(tv::CodeFromWinsock(tv::SocketError()));
        return fail();
    } else if (eventWnd && net::EnableEvents(r, eventWnd, eventMsg, 0xFFFFFFFFu) < 0) {
        return fail();
    }
    // 17. connected; TLS on top. A certificate the check refuses fails the connect like any
    // other TLS failure (its information stays readable through handle -1).
    r->connected = true;
    if ((options & INET_OPTION_SECURE) && net::ClientHandshake(r) != net::SecureResult::Ok)
        return fail();
    // 18. local name
    {
        sockaddr_storage ss{};
        socklen_t len = sizeof ss;
        if (::getsockname(r->fd, reinterpret_cast<sockaddr*>(&ss), &len) == 0) {
            std::lock_guard<std::mutex> guard(r->mutex);
            net::ReadSocketAddress(reinterpret_cast<sockaddr*>(&ss), r->local, r->localPort);
        }
    }
    // 19. options
    static const uint32_t kTcp[] = {INET_OPTION_DONTROUTE, INET_OPTION_KEEPALIVE, INET_OPTION_NODELAY,
                                    INET_OPTION_INLINE};
    static const uint32_t kDatagram[] = {INET_OPTION_BROADCAST, INET_OPTION_DONTROUTE};
    if (type == SOCK_STREAM) {
        for (uint32_t o : kTcp)
            if ((options & o) && applyOption(r, o, true) < 0)
                return fail();
    } else {
        for (uint32_t o : kDatagram)
            if ((options & o) && applyOption(r, o, true) < 0)
                return fail();
    }
    tv::SetLastError(0);
    return r->fd;
}

// A status flag of any thread's handle, the last error cleared.
TV_BOOL flagOf(TV_SOCKET hSocket, std::atomic<bool> net::Record::*flag)
{
    RecordPtr r = net::LookupHandleAnyThread(hSocket);
    if (!r)
        return TV_FALSE;
    tv::SetLastError(0);
    return ((*r).*flag).load() ? TV_TRUE : TV_FALSE;
}

// Sets an option on the socket and its bit in the record; -1 with the last error set.
int applyOption(const RecordPtr& r, uint32_t option, bool enable)
{
    int fd = r->fd;
    int v = enable ? 1 : 0;
    int rc = 0;
    switch (option) {
    case 0: return 0;
    case INET_OPTION_BROADCAST:
        if (r->family == INET_ADDRESS_IPV6) {
            r->options &= ~INET_OPTION_BROADCAST;
            return 0;
        }
        rc = tv::sock::SetSockOpt(fd, SOL_SOCKET, SO_BROADCAST, v);
        break;
    case INET_OPTION_DONTROUTE: rc = tv::sock::SetSockOpt(fd, SOL_SOCKET, SO_DONTROUTE, v); break;
    case INET_OPTION_KEEPALIVE:
        if (r->connected.load())
            rc = tv::sock::KeepAlive(fd, enable, 5000, 1000);
        break;
    case INET_OPTION_REUSEADDRESS: rc = tv::sock::SetSockOpt(fd, SOL_SOCKET, SO_REUSEADDR, v); break;
    case INET_OPTION_NODELAY: rc = tv::sock::SetSockOpt(fd, IPPROTO_TCP, TCP_NODELAY, v); break;
    case INET_OPTION_INLINE: rc = tv::sock::SetSockOpt(fd, SOL_SOCKET, SO_OOBINLINE, v); break;
    case INET_OPTION_EXCLUSIVE:
        // Linux binds exclusively unless both sockets ask for sharing: only the bit changes.
        break;
    case INET_OPTION_SECURE:
        // Already so: nothing to do. Otherwise TLS starts (default credentials) or ends.
        if (bool(r->secure) == enable)
            return 0;
        return net::ApplySecureOption(r, enable);
    case INET_OPTION_PREFER_IPV6:
        if (r->family != INET_ADDRESS_IPV6) {
            tv::SetLastError(TV_ERROR_INVALID_OPTION);
            return -1;
        }
        rc = tv::sock::SetSockOpt(fd, IPPROTO_IPV6, IPV6_V6ONLY, v);
        break;
    default: tv::SetLastError(TV_ERROR_INVALID_OPTION); return -1;
    }
    if (rc < 0)
        return -1;
    if (enable)
        r->options |= option;
    else
        r->options &= ~option;
    return 0;
}

}  // namespace

int net::ApplyOption(const RecordPtr& record, uint32_t option, bool enable)
{
    return applyOption(record, option, enable);
}

namespace {

// A call that did all it was asked leaves no earlier call's error behind (a short write keeps
// its cause, which the caller looks up).
int succeeded(int result, bool whole)
{
    if (result >= 0 && whole)
        tv::SetLastError(0);
    return result;
}

}  // namespace

extern "C" {

TV_EXPORT TV_SOCKET InetAsyncConnectExA(const char* lpszRemoteHost, int nRemotePort, int nProtocol, TV_DWORD nTimeout,
                                        TV_DWORD dwOptions, const char* lpszLocalAddress, int nLocalPort,
                                        LPSECURITYCREDENTIALS lpCredentials, TV_HWND hEventWnd, unsigned uEventMsg)
{
    return connectImpl(lpszRemoteHost, nRemotePort, nProtocol, nTimeout, dwOptions, lpszLocalAddress, nLocalPort,
                       lpCredentials, hEventWnd, uEventMsg);
}

TV_EXPORT TV_SOCKET InetAsyncConnectExW(const char16_t* lpszRemoteHost, int nRemotePort, int nProtocol,
                                        TV_DWORD nTimeout, TV_DWORD dwOptions, const char16_t* lpszLocalAddress,
                                        int nLocalPort, LPSECURITYCREDENTIALSW lpCredentials, TV_HWND hEventWnd,
                                        unsigned uEventMsg)
{
    tv::Utf8Credentials credentials(lpCredentials);
    tv::Utf8Arg host(lpszRemoteHost), local(lpszLocalAddress);
    return connectImpl(host, nRemotePort, nProtocol, nTimeout, dwOptions, local, nLocalPort, credentials, hEventWnd,
                       uEventMsg);
}

TV_EXPORT TV_SOCKET InetAsyncConnectA(const char* lpszRemoteHost, int nRemotePort, int nProtocol, TV_DWORD nTimeout,
                                      TV_DWORD dwOptions, LPSECURITYCREDENTIALS lpCredentials, TV_HWND hEventWnd,
                                      unsigned uEventMsg)
{
    return connectImpl(lpszRemoteHost, nRemotePort, nProtocol, nTimeout, dwOptions, nullptr, 0, lpCredentials,
                       hEventWnd, uEventMsg);
}

TV_EXPORT TV_SOCKET InetAsyncConnectW(const char16_t* lpszRemoteHost, int nRemotePort, int nProtocol, TV_DWORD nTimeout,
                                      TV_DWORD dwOptions, LPSECURITYCREDENTIALSW lpCredentials, TV_HWND hEventWnd,
                                      unsigned uEventMsg)
{
    tv::Utf8Credentials credentials(lpCredentials);
    tv::Utf8Arg host(lpszRemoteHost);
    return connectImpl(host, nRemotePort, nProtocol, nTimeout, dwOptions, nullptr, 0, credentials, hEventWnd,
                       uEventMsg);
}

TV_EXPORT TV_SOCKET InetConnectExA(const char* lpszRemoteHost, int nRemotePort, int nProtocol, TV_DWORD nTimeout,
                                   TV_DWORD dwOptions, const char* lpszLocalAddress, int nLocalPort,
                                   LPSECURITYCREDENTIALS lpCredentials)
{
    return connectImpl(lpszRemoteHost, nRemotePort, nProtocol, nTimeout, dwOptions, lpszLocalAddress, nLocalPort,
                       lpCredentials, nullptr, 0);
}

TV_EXPORT TV_SOCKET InetConnectExW(const char16_t* lpszRemoteHost, int nRemotePort, int nProtocol, TV_DWORD nTimeout,
                                   TV_DWORD dwOptions, const char16_t* lpszLocalAddress, int nLocalPort,
                                   LPSECURITYCREDENTIALSW lpCredentials)
{
    tv::Utf8Credentials credentials(lpCredentials);
    tv::Utf8Arg host(lpszRemoteHost), local(lpszLocalAddress);
    return connectImpl(host, nRemotePort, nProtocol, nTimeout, dwOptions, local, nLocalPort, credentials, nullptr, 0);
}

TV_EXPORT TV_SOCKET InetConnectA(const char* lpszRemoteHost, int nRemotePort, int nProtocol, TV_DWORD nTimeout,
                                 TV_DWORD dwOptions, LPSECURITYCREDENTIALS lpCredentials)
{
    return connectImpl(lpszRemoteHost, nRemotePort, nProtocol, nTimeout, dwOptions, nullptr, 0, lpCredentials, nullptr,
                       0);
}

TV_EXPORT TV_SOCKET InetConnectW(const char16_t* lpszRemoteHost, int nRemotePort, int nProtocol, TV_DWORD nTimeout,
                                 TV_DWORD dwOptions, LPSECURITYCREDENTIALSW lpCredentials)
{
    tv::Utf8Credentials credentials(lpCredentials);
    tv::Utf8Arg host(lpszRemoteHost);
    return connectImpl(host, nRemotePort, nProtocol, nTimeout, dwOptions, nullptr, 0, credentials, nullptr, 0);
}

TV_EXPORT int InetRead(TV_SOCKET hSocket, void* lpBuffer, int cbBuffer)
{
    if (!lpBuffer || cbBuffer <= 0) {
        tv::SetLastError(TV_ERROR_INVALID_PARAMETER);
        return INET_ERROR;
    }
    RecordPtr r = net::LookupHandle(hSocket);
    if (!r)
        return INET_ERROR;
    return succeeded(net::ReadRecord(r, lpBuffer, cbBuffer), true);
}

TV_EXPORT int InetReadEx(TV_SOCKET hSocket, void* lpBuffer, int cbBuffer, TV_DWORD dwReserved,
                         LPINTERNET_ADDRESS lpRemoteAddress, int* lpnRemotePort)
{
    if (lpRemoteAddress)
        std::memset(lpRemoteAddress, 0, sizeof *lpRemoteAddress);
    if (lpnRemotePort)
        *lpnRemotePort = 0;
    if (!lpBuffer || cbBuffer < 0 || dwReserved != 0) {
        tv::SetLastError(TV_ERROR_INVALID_PARAMETER);
        return INET_ERROR;
    }
    RecordPtr r = net::LookupHandle(hSocket);
    if (!r)
        return INET_ERROR;
    // Bytes a line read left behind come first here too, or they would be skipped.
    int n = succeeded(cbBuffer == 0 ? 0 : net::ReadRecord(r, lpBuffer, cbBuffer), true);
    std::lock_guard<std::mutex> guard(r->mutex);
    if (lpRemoteAddress)
        *lpRemoteAddress = r->peer;
    if (lpnRemotePort)
        *lpnRemotePort = r->peerPort;
    return n;
}

TV_EXPORT int InetWrite(TV_SOCKET hSocket, const void* lpBuffer, int cbBuffer)
{
    if (!lpBuffer || cbBuffer <= 0) {
        tv::SetLastError(TV_ERROR_INVALID_PARAMETER);
        return INET_ERROR;
    }
    RecordPtr r = net::LookupHandle(hSocket);
    if (!r)
        return INET_ERROR;
    const int n = net::WriteRecord(r, lpBuffer, cbBuffer);
    return succeeded(n, n == cbBuffer);
}

TV_EXPORT int InetWriteEx(TV_SOCKET hSocket, const void* lpBuffer, int cbBuffer, TV_DWORD dwReserved,
                          const INTERNET_ADDRESS* lpRemoteAddress, int nRemotePort)
{
    if (dwReserved != 0 || !lpBuffer || cbBuffer < 0) {
        tv::SetLastError(TV_ERROR_INVALID_PARAMETER);
        return INET_ERROR;
    }
    if (nRemotePort < 0 || nRemotePort >= 65536) {
        tv::SetLastError(TV_ERROR_INVALID_SERVICE_PORT);
        return INET_ERROR;
    }
    RecordPtr r = net::LookupHandle(hSocket);
    if (!r)
        return INET_ERROR;
    INTERNET_ADDRESS address;
    int port;
    {
        std::lock_guard<std::mutex> guard(r->mutex);
        address = (lpRemoteAddress && lpRemoteAddress->ipFamily != 0) ? *lpRemoteAddress : r->peer;
        port = nRemotePort ? nRemotePort : r->peerPort;
        if (address.ipFamily != r->family) {
            tv::SetLastError(TV_ERROR_PROTOCOL_FAMILY);
            return INET_ERROR;
        }
        if (r->type == SOCK_STREAM) {
            if (std::memcmp(address.ipNumber, r->peer.ipNumber, 16) != 0) {
                tv::SetLastError(TV_ERROR_INVALID_HOSTADDRESS);
                return INET_ERROR;
            }
            if (port != r->peerPort) {
                tv::SetLastError(TV_ERROR_INVALID_SERVICE_PORT);
                return INET_ERROR;
            }
        }
    }
    if (cbBuffer == 0)
        return 0;
    if (r->type == SOCK_STREAM) {
        const int n = net::WriteRecord(r, lpBuffer, cbBuffer);
        return succeeded(n, n == cbBuffer);
    }
    sockaddr_storage to;
    socklen_t len;
    if (!net::BuildSocketAddress(address, port, to, len))
        return INET_ERROR;
    while (true) {
        ptrdiff_t n = ::sendto(r->fd, lpBuffer, size_t(cbBuffer), MSG_NOSIGNAL | MSG_DONTWAIT,
                               reinterpret_cast<sockaddr*>(&to), len);
        if (n >= 0) {
            std::lock_guard<std::mutex> guard(r->mutex);
            r->peer = address;
            r->peerPort = port;
            r->bytesWritten += uint64_t(n);
            r->lastWriteTick = tv::TickCount();
            return int(n);
        }
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN || !net::BlockingWait(r, POLLOUT, net::IoTimeoutMs(*r), INET_STATUS_WRITE)) {
            if (errno != EAGAIN)
                tv::FailFromErrno(errno);
            return INET_ERROR;
        }
    }
}

TV_EXPORT int InetPeek(TV_SOCKET hSocket, void* lpBuffer, int cbBuffer)
{
    RecordPtr r = net::LookupHandle(hSocket);
    if (!r)
        return INET_ERROR;
    if (r->type != SOCK_STREAM || r->secure) {
        tv::SetLastError(TV_ERROR_OPERATION_NOT_SUPPORTED);
        return INET_ERROR;
    }
    if (lpBuffer && cbBuffer < 1) {
        tv::SetLastError(TV_ERROR_BUFFER_TOO_SMALL);
        return INET_ERROR;
    }
    {
        std::lock_guard<std::mutex> guard(r->mutex);
        net::PushBack* pb = r->pushBack.get();
        if (pb && pb->count > 0) {
            if (!lpBuffer)
                return pb->count;
            int n = std::min(cbBuffer, pb->count);
            std::memcpy(lpBuffer, pb->data.data() + pb->position, size_t(n));
            return n;
        }
    }
    char scratch[8192];
    void* target = lpBuffer ? lpBuffer : scratch;
    size_t size = lpBuffer ? size_t(cbBuffer) : sizeof scratch;
    while (true) {
        ptrdiff_t n = ::recv(r->fd, target, size, MSG_PEEK | MSG_DONTWAIT);
        if (n >= 0)
            return int(n);
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN) {
            tv::FailFromErrno(errno);
            return INET_ERROR;
        }
        if (!net::BlockingWait(r, POLLIN, net::IoTimeoutMs(*r), INET_STATUS_READ))
            return tv::GetLastError() == TV_ERROR_OPERATION_TIMEOUT ? 0 : INET_ERROR;
    }
}

TV_EXPORT int InetFlush(TV_SOCKET hSocket)
{
    RecordPtr r = net::LookupHandle(hSocket);
    if (!r)
        return INET_ERROR;
    if (r->type != SOCK_STREAM) {
        tv::SetLastError(TV_ERROR_PROTOCOL_NOT_SUPPORTED);
        return INET_ERROR;
    }
    {
        std::lock_guard<std::mutex> guard(r->mutex);
        if (r->pushBack) {
            r->pushBack->count = 0;
            r->pushBack->position = 0;
        }
    }
    char scratch[1024];
    if (r->secure) {
        // Decrypted and dropped: a record cut in the middle would break the session.
        while (net::SecurePending(*r) > 0 || net::BlockingWait(r, POLLIN, 500, INET_STATUS_FLUSH)) {
            if (net::SecureRead(r, scratch, sizeof scratch) <= 0)
                break;
        }
        if (r->aborted.load())
            return INET_ERROR;
        tv::SetLastError(0);
        return 0;
    }
    while (true) {
        ptrdiff_t n = ::recv(r->fd, scratch, sizeof scratch, MSG_DONTWAIT);
        if (n > 0)
            continue;
        if (n == 0)
            break;
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN)
            break;
        if (!net::BlockingWait(r, POLLIN, 500, INET_STATUS_FLUSH)) {
            uint32_t e = tv::GetLastError();
            if (e == TV_ERROR_OPERATION_TIMEOUT)
                break;
            return INET_ERROR;
        }
    }
    tv::SetLastError(0);
    return 0;
}

TV_EXPORT TV_BOOL InetIsReadable(TV_SOCKET hSocket, TV_DWORD dwTimeout, TV_DWORD* lpdwAvail)
{
    if (lpdwAvail)
        *lpdwAvail = 0;
    RecordPtr r = net::LookupHandle(hSocket);
    if (!r)
        return TV_FALSE;
    auto no = []() {
        usleep(1000);
        return TV_FALSE;
    };
    if (r->aborted.load()) {
        tv::SetLastError(TV_ERROR_CONNECTION_ABORTED);
        return no();
    }
    {
        std::lock_guard<std::mutex> guard(r->mutex);
        if (r->pushBack && r->pushBack->count > 0) {
            if (lpdwAvail)
                *lpdwAvail = TV_DWORD(r->pushBack->count);
            return TV_TRUE;
        }
    }
    if (r->blocking.load()) {
        tv::SetLastError(TV_ERROR_OPERATION_IN_PROGRESS);
        return no();
    }
    if (size_t pending = net::SecurePending(*r)) {
        if (lpdwAvail)
            *lpdwAvail = TV_DWORD(pending);
        return TV_TRUE;
    }
    tv::SetLastError(0);
    pollfd fd{r->fd, POLLIN | POLLPRI, 0};
    int timeout = dwTimeout == 0 ? 15 : int(std::min<TV_DWORD>(dwTimeout, 0x7fffffff));
    const uint64_t deadline = tv::TickCount64() + uint64_t(timeout);
    int pr;
    // A whole record that came in with earlier bytes is not seen by the poll.
    bool held = r->secure && net::SecureHoldsReadable(*r);
    while (true) {
        do {
            pr = held ? 1 : ::poll(&fd, 1, timeout);
            held = false;
        } while (pr < 0 && errno == EINTR);
        if (pr <= 0 || !r->secure || (fd.revents & POLLERR))
            break;
        // TLS: records that carry no data (session tickets, key updates) are taken in here and
        // make nothing readable; the wait goes on for the rest of its time.
        tv::PreserveLastError keep;
        if (net::SecureSettle(r)) {
            if (lpdwAvail)
                *lpdwAvail = TV_DWORD(net::SecurePending(*r));
            return TV_TRUE;
        }
        const uint64_t now = tv::TickCount64();
        if (now >= deadline) {
            pr = 0;
            break;
        }
        timeout = int(deadline - now);
    }
    if (pr < 0) {
        tv::FailFromErrno(errno);
        return no();
    }
    if (pr == 0)
        return no();
    if ((fd.revents & POLLERR) && !(fd.revents & POLLIN)) {
        int err = tv::sock::PendingError(r->fd);
        if (err <= 0)
            err = 10050;
        tv::SetLastError(tv::CodeFromWinsock(err));
        return no();
    }
    if (r->connected.load() && lpdwAvail) {
        int avail = 0;
        if (tv::sock::BytesAvailable(r->fd, &avail) == 0)
            *lpdwAvail = TV_DWORD(avail);
    }
    return TV_TRUE;
}

TV_EXPORT TV_BOOL InetIsWritable(TV_SOCKET hSocket, TV_DWORD dwTimeout)
{
    RecordPtr r = net::LookupHandle(hSocket);
    if (!r)
        return TV_FALSE;
    if (r->aborted.load()) {
        tv::SetLastError(TV_ERROR_CONNECTION_ABORTED);
        usleep(1000);
        return TV_FALSE;
    }
    if (r->blocking.load()) {
        tv::SetLastError(TV_ERROR_OPERATION_IN_PROGRESS);
        usleep(1000);
        return TV_FALSE;
    }
    pollfd fd{r->fd, POLLOUT, 0};
    int pr;
    do {
        pr = ::poll(&fd, 1, int(std::min<TV_DWORD>(dwTimeout, 0x7fffffff)));
    } while (pr < 0 && errno == EINTR);
    if (pr > 0 && (fd.revents & POLLOUT))
        return TV_TRUE;
    if (pr < 0)
        tv::FailFromErrno(errno);
    usleep(1000);
    return TV_FALSE;
}

TV_EXPORT TV_BOOL InetIsUrgent(TV_SOCKET hSocket)
{
    RecordPtr r = net::LookupHandle(hSocket);
    if (!r)
        return TV_FALSE;
    // TRUE means urgent data is waiting: out of band it shows as POLLPRI, in line as the mark.
    pollfd fd{r->fd, POLLPRI, 0};
    if (::poll(&fd, 1, 0) > 0 && (fd.revents & POLLPRI))
        return TV_TRUE;
    int atMark = 0;
    if (tv::sock::AtMark(r->fd, &atMark) < 0)
        return TV_FALSE;
    return atMark ? TV_TRUE : TV_FALSE;
}

TV_EXPORT TV_BOOL InetIsConnected(TV_SOCKET hSocket) { return flagOf(hSocket, &net::Record::connected); }

TV_EXPORT TV_BOOL InetIsClosed(TV_SOCKET hSocket) { return flagOf(hSocket, &net::Record::closed); }

TV_EXPORT TV_BOOL InetIsListening(TV_SOCKET hSocket) { return flagOf(hSocket, &net::Record::listening); }

TV_EXPORT TV_BOOL InetIsBlocking(TV_SOCKET hSocket) { return flagOf(hSocket, &net::Record::blocking); }

TV_EXPORT int InetGetStatus(TV_SOCKET hSocket)
{
    RecordPtr r = net::LookupHandleAnyThread(hSocket);
    if (!r)
        return INET_ERROR;
    std::lock_guard<std::mutex> guard(r->mutex);
    if (r->pushBack && (r->pushBack->flags & net::kStreamActive))
        return (r->pushBack->flags & net::kStreamWriting) ? INET_STATUS_WRITE : INET_STATUS_READ;
    return r->status.load();
}

TV_EXPORT TV_SOCKET InetGetBlockingSocket(void)
{
    int h = net::BlockingSocketOfThread(tv::CurrentThreadId());
    if (h < 0)
        tv::SetLastError(TV_ERROR_NOT_HANDLE_OWNER);
    return h;
}

TV_EXPORT int InetCancel(TV_SOCKET hSocket)
{
    if (hSocket < 0) {
        tv::SetLastError(TV_ERROR_OPERATION_NOT_BLOCKING);
        return INET_ERROR;
    }
    RecordPtr r = net::LookupHandleAnyThread(hSocket);
    if (!r)
        return INET_ERROR;
    std::lock_guard<std::mutex> guard(r->mutex);
    // Only a call that is waiting can be cancelled; a flag left for a later call would cancel it.
    if (!r->blocking.load()) {
        tv::SetLastError(TV_ERROR_OPERATION_NOT_BLOCKING);
        return INET_ERROR;
    }
    r->canceled = true;
    net::Wake(*r);
    return 0;
}

TV_EXPORT int InetAbort(TV_SOCKET hSocket)
{
    if (hSocket < 0) {
        hSocket = net::BlockingSocketOfThread(tv::CurrentThreadId());
        if (hSocket < 0) {
            tv::SetLastError(TV_ERROR_OPERATION_NOT_BLOCKING);
            return INET_ERROR;
        }
    }
    RecordPtr r = net::LookupHandle(hSocket);
    if (!r)
        return INET_ERROR;
    if (r->serverOwned.load()) {
        if (r->listening.load()) {
            tv::SetLastError(TV_ERROR_OPERATION_NOT_SUPPORTED);
            return INET_ERROR;
        }
        if (net::SignalServerClient(hSocket, net::kClientAbort))
            return 0;
    }
    {
        std::lock_guard<std::mutex> guard(r->mutex);
        if (r->blocking.load()) {
            r->aborted = true;
            r->canceled = true;
            net::Wake(*r);
            return 0;
        }
    }
    net::AbortConnection(r);
    return 0;
}

TV_EXPORT int InetDisconnect(TV_SOCKET hSocket)
{
    RecordPtr r = net::LookupHandle(hSocket);
    if (!r)
        return INET_ERROR;
    if (r->blocking.load()) {
        tv::SetLastError(TV_ERROR_OPERATION_IN_PROGRESS);
        return INET_ERROR;
    }
    if (r->serverOwned.load()) {
        if (r->listening.load())
            return InetServerStop(hSocket) ? 0 : INET_ERROR;
        if (net::SignalServerClient(hSocket, net::kClientDisconnect))
            return 0;
    }
    // What a TLS write counted as sent and the socket has not yet taken goes first, as a plain
    // socket's kernel sends its queue after the close. In event mode the window's thread never
    // waits for it: the release sends it as the socket takes it. A blocking caller waits within
    // the time-out and is told when it could not go (and then nothing more is sent).
    int result = 0;
    if (!r->eventMode.load() && !net::SecureSendQueued(r)) {
        result = INET_ERROR;
        r->sendHeldAfterRelease = false;
    }
    net::ReleaseHandle(r);
    return succeeded(result, true);
}

TV_EXPORT int InetShutdown(TV_SOCKET hSocket, TV_DWORD dwOptions)
{
    RecordPtr r = net::LookupHandle(hSocket);
    if (!r)
        return INET_ERROR;
    int how;
    switch (dwOptions) {
    case INET_SHUTDOWN_READ: how = SHUT_RD; break;
    case INET_SHUTDOWN_WRITE: how = SHUT_WR; break;
    case INET_SHUTDOWN_BOTH: how = SHUT_RDWR; break;
    default: tv::SetLastError(TV_ERROR_INVALID_PARAMETER); return INET_ERROR;
    }
    if (how != SHUT_RD && r->secure && r->eventMode.load()) {
        // The window's thread never waits here: the close notification goes behind what is
        // left unsent as the socket takes it, and the sending side is shut after it.
        const int sent = net::SecureShutdownEventMode(r, SHUT_WR);
        if (sent < 0)
            return INET_ERROR;
        r->shutdown = true;
        if (sent == 0)
            return how == SHUT_RDWR && tv::sock::Shutdown(r->fd, SHUT_RD) < 0 ? INET_ERROR : succeeded(0, true);
    } else if (how != SHUT_RD) {
        if (r->secure && !net::SecureCloseNotify(r))
            return INET_ERROR;
        r->shutdown = true;
    }
    if (tv::sock::Shutdown(r->fd, how) < 0)
        return INET_ERROR;
    return succeeded(0, true);
}

TV_EXPORT int InetSetTimeout(TV_SOCKET hSocket, TV_DWORD nTimeout)
{
    RecordPtr r = net::LookupHandle(hSocket);
    if (!r)
        return INET_ERROR;
    r->timeout = net::TimeoutSeconds(nTimeout);
    if (r->serverOwned.load())
        net::SetServerTimeout(hSocket, r->timeout.load());
    return 0;
}

TV_EXPORT int InetGetTimeout(TV_SOCKET hSocket)
{
    RecordPtr r = net::LookupHandle(hSocket);
    if (!r)
        return INET_ERROR;
    return r->timeout.load();
}

TV_EXPORT int InetGetOption(TV_SOCKET hSocket, TV_DWORD dwOption, TV_BOOL* lpbEnabled)
{
    if (!lpbEnabled) {
        tv::SetLastError(TV_ERROR_INVALID_PARAMETER);
        return INET_ERROR;
    }
    *lpbEnabled = TV_FALSE;
    RecordPtr r = net::LookupHandle(hSocket);
    if (!r)
        return INET_ERROR;
    int level = SOL_SOCKET, name = 0;
    switch (dwOption) {
    case 0: return 0;
    case INET_OPTION_BROADCAST: name = SO_BROADCAST; break;
    case INET_OPTION_DONTROUTE: name = SO_DONTROUTE; break;
    case INET_OPTION_KEEPALIVE: name = SO_KEEPALIVE; break;
    case INET_OPTION_REUSEADDRESS: name = SO_REUSEADDR; break;
    case INET_OPTION_NODELAY:
        level = IPPROTO_TCP;
        name = TCP_NODELAY;
        break;
    case INET_OPTION_INLINE: name = SO_OOBINLINE; break;
    case INET_OPTION_EXCLUSIVE:
        *lpbEnabled = (r->options.load() & INET_OPTION_EXCLUSIVE) ? TV_TRUE : TV_FALSE;
        return 0;
    default: tv::SetLastError(TV_ERROR_INVALID_OPTION); return INET_ERROR;
    }
    int value = 0;
    if (tv::sock::GetSockOpt(r->fd, level, name, &value) < 0)
        return INET_ERROR;
    *lpbEnabled = value ? TV_TRUE : TV_FALSE;
    return 0;
}

TV_EXPORT int InetSetOption(TV_SOCKET hSocket, TV_DWORD dwOption, TV_BOOL bEnable)
{
    RecordPtr r = net::LookupHandle(hSocket);
    if (!r)
        return INET_ERROR;
    return applyOption(r, dwOption, bEnable != 0);
}

TV_EXPORT TV_BOOL InetIsProtocolAvailable(int nAddressFamily, int nProtocol)
{
    int type;
    switch (nProtocol) {
    case INET_PROTOCOL_TCP: type = SOCK_STREAM; break;
    case INET_PROTOCOL_UDP: type = SOCK_DGRAM; break;
    case INET_PROTOCOL_RAW: type = SOCK_RAW; break;
    default: tv::SetLastError(TV_ERROR_INVALID_PROTOCOL); return TV_FALSE;
    }
    if (!tv::IsFamilySupported(type, nProtocol == INET_PROTOCOL_RAW ? 0 : nProtocol, nAddressFamily)) {
        tv::SetLastError(tv::CodeFromWinsock(tv::SocketError() ? tv::SocketError() : 10043));
        return TV_FALSE;
    }
    return TV_TRUE;
}

TV_EXPORT int InetSelectEvent(TV_SOCKET* lpSockets, int nSockets, int nEventId, TV_DWORD dwTimeout, TV_DWORD dwReserved)
{
    (void)dwTimeout;
    (void)dwReserved;
    bool argsOk = lpSockets && nSockets >= 1 && nSockets <= 64 &&
                  (nEventId == 1 || nEventId == 2 || nEventId == 4 || nEventId == 8 || nEventId == 16);
    tv::SetLastError(argsOk ? TV_ERROR_OUT_OF_MEMORY : TV_ERROR_INVALID_PARAMETER);
    return INET_ERROR;
}

}  // extern "C"
