// Listening, accepting and rejecting connections.
#include "Listen.h"
#include "Secure.h"
#include "SecureChannel.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "Errors.h"
#include "Events.h"
#include "Io.h"
#include "Library.h"
#include "Server.h"
#include "SocketLayer.h"
#include "Text.h"
#include "TovrinNet.h"

namespace net {

namespace {

// Takes one caller from the listener's queue. On failure peer and port stay untouched and errno
// still holds accept4's cause, which the callers read straight after.
int acceptNow(int listener, INTERNET_ADDRESS& peer, int& port)
{
    // sockaddr_storage has room for an IPv4 or an IPv6 peer, so one buffer serves both kinds of
    // listener.
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    int fd;
    do {
        // Linux does not pass the listener's non-blocking mode on to an accepted socket, so the
        // flags ask for it here. ECONNABORTED means that this caller gave up while queued; the
        // loop then tries the next one.
        fd = ::accept4(listener, reinterpret_cast<sockaddr*>(&ss), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
    } while (fd < 0 && (errno == EINTR || errno == ECONNABORTED));
    if (fd >= 0)
        ReadSocketAddress(reinterpret_cast<sockaddr*>(&ss), peer, port);
    return fd;
}

// Out of descriptors or memory: accepting again at once fails the same way.
bool resourceFailure(int err) { return err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM; }

}  // namespace

// The slot is looked at first: a caller held there has already left the kernel's queue, so poll
// would not report it.
bool PendingCaller(Record& listener)
{
    {
        std::lock_guard<std::mutex> guard(listener.mutex);
        if (listener.pendingFd >= 0)
            return true;
    }
    // A zero time-out makes this a look, not a wait. The lock is already released, so another
    // thread may take the caller before ours acts on the answer.
    pollfd p{listener.fd, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & POLLIN);
}

// Repeated calls report the same caller until TakeCaller empties the slot.
bool HoldPendingCaller(Record& listener, INTERNET_ADDRESS* peer, int* port)
{
    // The lock spans both the test and the accept. Two threads that each found the slot empty
    // would otherwise both fill it, and the first descriptor would be lost unclosed.
    std::lock_guard<std::mutex> guard(listener.mutex);
    if (listener.pendingFd < 0) {
        listener.pendingFd = acceptNow(listener.fd, listener.pendingPeer, listener.pendingPort);
        if (listener.pendingFd < 0) {
            // Saved at once, because Rearm may make system calls that change errno.
            int err = errno;
            // After a resource failure the shared timer's next look is the retry.
            if (!resourceFailure(err))
                Rearm(listener, kNoteAccept);
            tv::FailFromErrno(err == EAGAIN ? EWOULDBLOCK : err);
            return false;
        }
    }
    if (peer)
        *peer = listener.pendingPeer;
    if (port)
        *port = listener.pendingPort;
    return true;
}

// The descriptor returned belongs to the caller, who must adopt it or close it; the slot no longer
// knows it.
int TakeCaller(Record& listener, INTERNET_ADDRESS& peer, int& port)
{
    int fd;
    {
        std::lock_guard<std::mutex> guard(listener.mutex);
        fd = listener.pendingFd;
        // Emptied under the same lock as the read, so two threads cannot both leave with the held
        // descriptor.
        listener.pendingFd = -1;
        peer = listener.pendingPeer;
        port = listener.pendingPort;
    }
    // Stays 0 when the slot supplied the caller. That is no resource failure, so the listener is
    // re-armed after a success as well as after an empty queue.
    int err = 0;
    if (fd < 0) {
        // Needs no lock: the kernel hands each queued connection to one accept only. The address
        // copied from the slot is overwritten here on success.
        fd = acceptNow(listener.fd, peer, port);
        err = fd < 0 ? errno : 0;
    }
    // After a resource failure the shared timer's next look is the retry.
    if (!resourceFailure(err))
        Rearm(listener, kNoteAccept);
    if (fd < 0)
        tv::FailFromErrno(err == EAGAIN ? EWOULDBLOCK : err);
    return fd;
}

void ResetAndClose(int fd)
{
    // Linger switched on with zero seconds makes close drop unsent data and send a reset instead
    // of the normal end of the connection.
    linger l{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    ::close(fd);
}

// Builds a listening handle in numbered steps. Failures before the handle exists return nullptr
// directly; later ones go through fail, which releases it.
RecordPtr ListenOn(const char* address, int port, int backlog, uint32_t options, TV_HWND wnd, unsigned msg)
{
    if (!IsInitialized())
        return nullptr;
    // Giving either the window or the message asks for event mode, and then both must be valid: a
    // window with message 1023 is refused, and so is message 1024 without a window. Null and 0
    // together mean no events.
    if ((wnd || msg) && (!TvIsWindow(wnd) || msg < 1024)) {
        tv::SetLastError(TV_ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // 1, 2. the local address: empty means any address
    if ((options & INET_OPTION_PREFER_IPV6) && !tv::IsFamilySupported(SOCK_STREAM, IPPROTO_TCP, tv::WS_AF_INET6))
        options &= ~INET_OPTION_PREFER_IPV6;
    // Leading blanks are removed first, so a text of blanks alone counts as empty and means any
    // address.
    std::string text = address ? address : "";
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.erase(text.begin());
    INTERNET_ADDRESS local{};
    int family;
    if (text.empty()) {
        family = (options & INET_OPTION_PREFER_IPV6) ? INET_ADDRESS_IPV6 : INET_ADDRESS_IPV4;
        local.ipFamily = family;
    } else {
        // Without the IPv6 preference the hint is 0, and the family returned by the look-up
        // decides which kind of socket is made.
        family = InetGetHostAddressA(text.c_str(), (options & INET_OPTION_PREFER_IPV6) ? INET_ADDRESS_IPV6 : 0, &local);
        if (family < 0)
            return nullptr;
    }
    // The preference is dropped when the address turned out not to be IPv6, so step 5 does not
    // apply an IPv6 option to an IPv4 socket.
    if (family != INET_ADDRESS_IPV6)
        options &= ~INET_OPTION_PREFER_IPV6;
    // 3. the port
    if (port < 0 || port >= 65536) {
        tv::SetLastError(TV_ERROR_INVALID_SERVICE_PORT);
        return nullptr;
    }
    // 4. the handle
    RecordPtr r = CreateSocketHandle(family, SOCK_STREAM, IPPROTO_TCP);
    if (!r)
        return nullptr;
    // Releasing the handle may change the last error, so the code of the step that failed is saved
    // before and put back after.
    auto fail = [&]() -> RecordPtr {
        uint32_t code = tv::GetLastError();
        ReleaseHandle(r, true);
        tv::SetLastError(code);
        return nullptr;
    };
    // The record starts without the masked bits, while the local options keep them: the loop below
    // tests the full set, and ApplyOption enters the bit of each option it sets.
    r->options = options & ~uint32_t(0x35);
    r->listening = true;
    r->status = INET_STATUS_LISTEN;
    // 0 asks for the system's maximum and is exempt from the cap of 200: 5 stays 5, 500 becomes
    // 200, 0 becomes SOMAXCONN.
    r->backlog = backlog == 0 ? SOMAXCONN : std::min(backlog, 200);
    {
        std::lock_guard<std::mutex> guard(r->mutex);
        r->local = local;
        r->localPort = port;
    }
    // 5. options that act before the bind
    for (uint32_t o : {INET_OPTION_DONTROUTE, INET_OPTION_REUSEADDRESS, INET_OPTION_EXCLUSIVE, INET_OPTION_PREFER_IPV6})
        if ((options & o) && ApplyOption(r, o, true) < 0)
            return fail();
    // 6. bind: a reserved port is searched from 1023 down
    if (!BindLocal(r->fd, local, port, options & INET_OPTION_RESERVEDPORT))
        return fail();
    // 7. listen
    if (tv::sock::Listen(r->fd, r->backlog) < 0)
        return fail();
    {
        sockaddr_storage got{};
        socklen_t gotLen = sizeof got;
        // Reads back what the bind really chose, such as the port the system picked for port 0. If
        // this fails, the record keeps the values asked for.
        if (::getsockname(r->fd, reinterpret_cast<sockaddr*>(&got), &gotLen) == 0) {
            std::lock_guard<std::mutex> guard(r->mutex);
            ReadSocketAddress(reinterpret_cast<sockaddr*>(&got), r->local, r->localPort);
        }
    }
    // 8. event mode
    if (wnd && EnableEvents(r, wnd, msg, 0xFFFFFFFFu) < 0)
        return fail();
    tv::SetLastError(0);
    return r;
}

// Takes a caller, waiting if allowed, and turns it into a connected handle. Options, handshake and
// events follow in that order, and a failure in one of them releases the new handle but leaves the
// listener listening.
RecordPtr AcceptOn(const RecordPtr& listener, uint32_t timeoutValue, uint32_t options, TV_HWND wnd, unsigned msg,
                   bool keepOwner, const SECURITYCREDENTIALS* credentials)
{
    Record& l = *listener;
    if (!l.listening.load()) {
        tv::SetLastError(TV_ERROR_NOT_CONNECTED);
        return nullptr;
    }
    if ((options & INET_OPTION_PREFER_IPV6) && l.family != INET_ADDRESS_IPV6) {
        tv::SetLastError(TV_ERROR_INVALID_OPTION);
        return nullptr;
    }
    // Another call is already waiting on this listener; a second one is refused, not queued.
    if (l.blocking.load()) {
        tv::SetLastError(TV_ERROR_OPERATION_IN_PROGRESS);
        return nullptr;
    }
    if ((wnd || msg) && (!TvIsWindow(wnd) || msg < 1024)) {
        tv::SetLastError(TV_ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // These two are dropped silently, not refused, and so do not reach the new record's options.
    options &= ~(INET_OPTION_BROADCAST | INET_OPTION_EXCLUSIVE);
    // Up to 1000 the value is seconds, above that milliseconds rounded down: 30 gives 30 seconds,
    // 5000 gives 5, 1500 gives 1. 0 means no limit.
    int timeout = TimeoutSeconds(timeoutValue);
    INTERNET_ADDRESS peer{};
    int peerPort = 0;
    int fd;
    // A successful wait is no promise of a caller, since another thread may take it first or it
    // may give up, so the take is tried again after each wait.
    while (true) {
        fd = TakeCaller(l, peer, peerPort);
        if (fd >= 0)
            break;
        // Only the nobody-waiting error leads to a wait. In event mode that error goes back to the
        // program at once.
        if (tv::SocketError() != 10035 || l.eventMode.load())
            return nullptr;
        bool ready = BlockingWait(listener, POLLIN, timeout > 0 ? timeout * 1000 : -1, INET_STATUS_ACCEPT);
        // The wait ran under the accept status; the listener's own status is restored whether or
        // not a caller came.
        l.status = INET_STATUS_LISTEN;
        if (!ready) {
            if (tv::GetLastError() == TV_ERROR_OPERATION_TIMEOUT) {
                // Raising the event may run the program's handler, which can change the last
                // error, so it is set again afterwards.
                RaiseEvent(listener, INET_EVENT_TIMEOUT, TV_ERROR_OPERATION_TIMEOUT);
                tv::SetLastError(TV_ERROR_OPERATION_TIMEOUT);
            }
            return nullptr;
        }
    }
    // From here the record owns the descriptor. Only when no record could be made must it be
    // closed by hand.
    RecordPtr r = AdoptSocket(fd, l.family, SOCK_STREAM, IPPROTO_TCP);
    if (!r) {
        // The cause stays (out of descriptors for the record's wake-up event, most often).
        tv::PreserveLastError keep;
        ::close(fd);
        return nullptr;
    }
    (void)keepOwner;
    // Marks the accepting side: a later InetEnableSecurity on this handle reads it and runs the
    // server handshake, not the client's.
    r->client = false;
    r->connected = true;
    r->timeout = timeout;
    // Must be stored before the handshake, which reads the fallback option from the record; the
    // time-out above likewise bounds it.
    r->options = options;
    auto fail = [&]() -> RecordPtr {
        uint32_t code = tv::GetLastError();
        ReleaseHandle(r, true);
        tv::SetLastError(code);
        return nullptr;
    };
    for (uint32_t o : {INET_OPTION_DONTROUTE, INET_OPTION_KEEPALIVE, INET_OPTION_NODELAY, INET_OPTION_INLINE})
        if ((options & o) && ApplyOption(r, o, true) < 0)
            return fail();
    if ((options & INET_OPTION_SECURE) && !StartServerSecurity(r, credentials)) {
        // A handshake that ran out is the accept's time-out, told on the listener as the wait
        // for a caller is.
        if (tv::GetLastError() == TV_ERROR_OPERATION_TIMEOUT) {
            // The new handle is not yet known to the program, so the listener gets the event. The
            // error is set again because fail saves and returns it.
            RaiseEvent(listener, INET_EVENT_TIMEOUT, TV_ERROR_OPERATION_TIMEOUT);
            tv::SetLastError(TV_ERROR_OPERATION_TIMEOUT);
        }
        return fail();
    }
    // Events start only after the handshake, so the program hears of the connection once it can be
    // used.
    if (wnd) {
        if (EnableEvents(r, wnd, msg, 0xFFFFFFFFu) < 0)
            return fail();
        RaiseEvent(r, INET_EVENT_CONNECT, 0);
        // The handler of the CONNECT event may already have released the handle. There is nothing
        // left to release then, so fail is not used.
        if (r->released.load()) {
            tv::SetLastError(TV_ERROR_INVALID_HANDLE);
            return nullptr;
        }
        // Data that came with the end of the handshake is no more on the socket.
        if (r->secure && SecureHoldsReadable(*r))
            PostNote(*r, kNoteRead);
    }
    tv::SetLastError(0);
    return r;
}

}  // namespace net

using net::RecordPtr;

namespace {

// The descriptor number itself serves as the handle given to the program.
TV_SOCKET listenImpl(const char* address, int port, int backlog, uint32_t options, TV_HWND wnd, unsigned msg)
{
    RecordPtr r = net::ListenOn(address, port, backlog, options, wnd, msg);
    return r ? r->fd : INVALID_SOCKET;
}

// The listener is looked up without tying it to the calling thread, so a thread other than its
// owner may accept on it.
TV_SOCKET acceptImpl(TV_SOCKET h, uint32_t timeout, uint32_t options, TV_HWND wnd, unsigned msg,
                     const SECURITYCREDENTIALS* credentials = nullptr)
{
    RecordPtr l = net::LookupHandleAnyThread(h);
    if (!l)
        return INVALID_SOCKET;
    RecordPtr r = net::AcceptOn(l, timeout, options, wnd, msg, false, credentials);
    return r ? r->fd : INVALID_SOCKET;
}

}  // namespace

extern "C" {

TV_EXPORT TV_SOCKET InetAsyncListenExA(const char* lpszLocalAddress, int nLocalPort, int nBacklog, TV_DWORD dwOptions,
                                       TV_HWND hEventWnd, unsigned uEventMsg)
{
    return listenImpl(lpszLocalAddress, nLocalPort, nBacklog, dwOptions, hEventWnd, uEventMsg);
}

TV_EXPORT TV_SOCKET InetAsyncListenExW(const char16_t* lpszLocalAddress, int nLocalPort, int nBacklog,
                                       TV_DWORD dwOptions, TV_HWND hEventWnd, unsigned uEventMsg)
{
    // The converted text must outlive the call that uses it, hence a local and not a temporary
    // inside a helper.
    tv::Utf8Arg address(lpszLocalAddress);
    return listenImpl(address, nLocalPort, nBacklog, dwOptions, hEventWnd, uEventMsg);
}

TV_EXPORT TV_SOCKET InetAsyncListenA(const char* lpszAddress, int nLocalPort, TV_HWND hEventWnd, unsigned uEventMsg)
{
    // The short form takes the largest backlog (0) and reuses the address, so a restarted server
    // can bind while old connections on the port are still timing out.
    return listenImpl(lpszAddress, nLocalPort, 0, INET_OPTION_REUSEADDRESS, hEventWnd, uEventMsg);
}

TV_EXPORT TV_SOCKET InetAsyncListenW(const char16_t* lpszAddress, int nLocalPort, TV_HWND hEventWnd, unsigned uEventMsg)
{
    tv::Utf8Arg address(lpszAddress);
    return listenImpl(address, nLocalPort, 0, INET_OPTION_REUSEADDRESS, hEventWnd, uEventMsg);
}

TV_EXPORT TV_SOCKET InetListenExA(const char* lpszAddress, int nLocalPort, int nBacklog, TV_DWORD dwOptions)
{
    // With no window and no message the listener stays out of event mode, so accepts on it may
    // wait.
    return listenImpl(lpszAddress, nLocalPort, nBacklog, dwOptions, nullptr, 0);
}

TV_EXPORT TV_SOCKET InetListenExW(const char16_t* lpszAddress, int nLocalPort, int nBacklog, TV_DWORD dwOptions)
{
    tv::Utf8Arg address(lpszAddress);
    return listenImpl(address, nLocalPort, nBacklog, dwOptions, nullptr, 0);
}

TV_EXPORT TV_SOCKET InetListenA(const char* lpszAddress, int nLocalPort)
{
    return listenImpl(lpszAddress, nLocalPort, 0, INET_OPTION_REUSEADDRESS, nullptr, 0);
}

TV_EXPORT TV_SOCKET InetListenW(const char16_t* lpszAddress, int nLocalPort)
{
    tv::Utf8Arg address(lpszAddress);
    return listenImpl(address, nLocalPort, 0, INET_OPTION_REUSEADDRESS, nullptr, 0);
}

TV_EXPORT TV_SOCKET InetAsyncAcceptExA(TV_SOCKET hSocket, TV_DWORD nTimeout, TV_DWORD dwOptions,
                                       LPSECURITYCREDENTIALS lpCredentials, TV_HWND hEventWnd, unsigned uEventMsg)
{
    return acceptImpl(hSocket, nTimeout, dwOptions, hEventWnd, uEventMsg, lpCredentials);
}

TV_EXPORT TV_SOCKET InetAsyncAcceptExW(TV_SOCKET hSocket, TV_DWORD nTimeout, TV_DWORD dwOptions,
                                       LPSECURITYCREDENTIALSW lpCredentials, TV_HWND hEventWnd, unsigned uEventMsg)
{
    // The converted credentials live until the return, which covers the handshake that runs inside
    // the accept.
    tv::Utf8Credentials credentials(lpCredentials);
    return acceptImpl(hSocket, nTimeout, dwOptions, hEventWnd, uEventMsg, credentials);
}

TV_EXPORT TV_SOCKET InetAcceptExA(TV_SOCKET hSocket, TV_DWORD nTimeout, TV_DWORD dwOptions,
                                  LPSECURITYCREDENTIALS lpCredentials)
{
    return InetAsyncAcceptExA(hSocket, nTimeout, dwOptions, lpCredentials, nullptr, 0);
}

TV_EXPORT TV_SOCKET InetAcceptExW(TV_SOCKET hSocket, TV_DWORD nTimeout, TV_DWORD dwOptions,
                                  LPSECURITYCREDENTIALSW lpCredentials)
{
    return InetAsyncAcceptExW(hSocket, nTimeout, dwOptions, lpCredentials, nullptr, 0);
}

TV_EXPORT TV_SOCKET InetAsyncAccept(TV_SOCKET hSocket, TV_DWORD nTimeout, TV_HWND hEventWnd, unsigned uEventMsg)
{
    return acceptImpl(hSocket, nTimeout, 0, hEventWnd, uEventMsg);
}

TV_EXPORT TV_SOCKET InetAccept(TV_SOCKET hSocket, TV_DWORD nTimeout)
{
    return acceptImpl(hSocket, nTimeout, 0, nullptr, 0);
}

// On a listener this turns away the next caller; on a connected socket it aborts the connection
// itself.
TV_EXPORT TV_BOOL InetReject(TV_SOCKET hSocket)
{
    RecordPtr r = net::LookupHandleAnyThread(hSocket);
    if (!r)
        return TV_FALSE;
    if (r->blocking.load()) {
        tv::SetLastError(TV_ERROR_OPERATION_IN_PROGRESS);
        return TV_FALSE;
    }
    if (r->listening.load()) {
        // A listener owned by a server leaves the choice of caller to the server, not to the slot
        // here.
        if (r->serverOwned.load())
            return net::ServerRejectNext(hSocket) ? TV_TRUE : TV_FALSE;
        INTERNET_ADDRESS peer;
        int port;
        // Does not wait: with nobody in the slot or the queue the call fails with the last error
        // TakeCaller set.
        int fd = net::TakeCaller(*r, peer, port);
        if (fd < 0)
            return TV_FALSE;
        net::ResetAndClose(fd);
        return TV_TRUE;
    }
    // A connected socket: only its owner may reset it.
    r = net::LookupHandle(hSocket);
    if (!r)
        return TV_FALSE;
    // Done before the abort, so that InetAbort finds the mark cleared on a handle that is not
    // among the server's clients.
    if (r->serverOwned.load() && !net::IsServerClient(hSocket))
        r->serverOwned = false;
    return InetAbort(hSocket) == 0 ? TV_TRUE : TV_FALSE;
}

}  // extern "C"
