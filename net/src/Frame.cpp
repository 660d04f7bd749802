// The library frame: load and unload, initialise with its use count, errors and trace; and the
// hand-over of handles between threads and processes.
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include "Errors.h"
#include "Events.h"
#include "Handles.h"
#include "Library.h"
#include "Secure.h"
#include "SecureChannel.h"
#include "Server.h"
#include "SocketLayer.h"
#include "Text.h"
#include "TovrinNet.h"
#include "Trace.h"

namespace {

// Holds the successful trace enables not yet given back; it never drops below zero.
std::atomic<int> g_traceUsers{0};

// The order matters. Servers and events stop before ReleaseAll takes the handles away. A release
// may leave unsent TLS bytes to go out afterwards, so StopSendingAfterRelease has to follow it.
// UnloadSecurity comes last because releasing a handle still ends its TLS session.
void tearDown()
{
    net::StopAllServers();
    net::StopEvents();
    net::ReleaseAll();
    net::StopSendingAfterRelease(false);
    tv::UnloadSecurity();
}

__attribute__((constructor)) void onLoad()
{
    tv::AttachProcess();
    tv::AddTearDownHook(&tearDown);
}

__attribute__((destructor)) void onUnload()
{
    // InetUninitialize may already have detached the process down to zero, so only a remaining
    // attachment is given back.
    if (tv::AttachCount() > 0)
        tv::DetachProcess();
}

}  // namespace

extern "C" {

TV_EXPORT TV_BOOL InetInitializeA(void)
{
    // A final InetUninitialize detaches the process completely, so initialising again has to
    // attach and register the hook anew.
    if (tv::AttachCount() <= 0) {
        tv::AttachProcess();
        tv::AddTearDownHook(&tearDown);
    }
    // A failure returns before AddUse, so a failed call leaves the use count as it was.
    int wsa = tv::LoadSocketLayer();
    if (wsa) {
        tv::SetLastError(tv::CodeFromWinsock(wsa));
        return TV_FALSE;
    }
    net::AddUse();
    tv::SetLastError(0);
    return TV_TRUE;
}

TV_EXPORT TV_BOOL InetInitializeW(void) { return InetInitializeA(); }

TV_EXPORT int InetUninitialize(void)
{
    // DropUse returns 0 both for the last use and for a call too many; the earlier count tells
    // them apart. With two uses, before is 2 and left is 1, so only the socket layer reference
    // goes. With one, 1 and 0 lead to the full shutdown. With none, 0 and 0 skip to the process
    // detach.
    int before = net::UseCount();
    int left = net::DropUse();
    if (before > 0)
        tv::UnloadSocketLayer();
    if (left > 0)
        return left;
    if (before > 0) {
        // Servers end before their sockets go, so no server thread outlives its records.
        net::StopAllServers();
        net::StopEvents();
        net::ReleaseAll();
        // What TLS still holds for released sockets goes out first, within each one's bound,
        // as a plain socket's kernel sends its queue after the close.
        net::StopSendingAfterRelease(true);
        // Clears all outstanding enables at once, so callers that never disabled tracing do not
        // keep it on.
        if (g_traceUsers.exchange(0) > 0)
            tv::DisableTrace();
    }
    // The process tear-down runs once; a later unload finds nothing to do.
    if (tv::AttachCount() > 0) {
        while (tv::DetachProcess() > 0) {}
    }
    return 1;
}

TV_EXPORT TV_DWORD InetGetLastError(void) { return tv::GetLastError(); }

TV_EXPORT void InetSetLastError(TV_DWORD dwError) { tv::SetLastError(dwError); }

TV_EXPORT int InetGetErrorStringA(TV_DWORD dwError, char* lpszError, int nMaxLength)
{
    return tv::GetErrorStringA(dwError, lpszError, nMaxLength);
}

TV_EXPORT int InetGetErrorStringW(TV_DWORD dwError, char16_t* lpszError, int nMaxLength)
{
    return tv::GetErrorStringW(dwError, lpszError, nMaxLength);
}

TV_EXPORT TV_BOOL InetEnableTraceA(const char* lpszTraceFile, TV_DWORD dwTraceFlags)
{
    if (!tv::SocketLayerLoaded()) {
        tv::SetLastError(TV_ERROR_NETWORK_NOT_INITIALIZED);
        return TV_FALSE;
    }
    if (!tv::EnableTrace(lpszTraceFile, dwTraceFlags)) {
        tv::SetLastError(TV_ERROR_FILE_NOT_FOUND);
        return TV_FALSE;
    }
    ++g_traceUsers;
    return TV_TRUE;
}

TV_EXPORT TV_BOOL InetEnableTraceW(const char16_t* lpszTraceFile, TV_DWORD dwTraceFlags)
{
    tv::Utf8Arg file(lpszTraceFile);
    return InetEnableTraceA(file, dwTraceFlags);
}

TV_EXPORT void InetDisableTrace(void)
{
    // A failed exchange reloads n, so the loop retries with the current count and stops at zero.
    int n = g_traceUsers.load();
    while (n > 0 && !g_traceUsers.compare_exchange_weak(n, n - 1)) {}
    tv::DisableTrace();
}

TV_EXPORT TV_SOCKET InetAttachSocket(TV_SOCKET hSocket, TV_DWORD dwProcessId)
{
    if (hSocket < 0) {
        tv::SetLastError(TV_ERROR_INVALID_HANDLE);
        return INVALID_SOCKET;
    }
    if (!net::IsInitialized())
        return INVALID_SOCKET;
    int fd = hSocket;
    // Within this process, a handle already in the table only changes owner. A descriptor the
    // table does not know falls through and is adopted under its own number.
    if (dwProcessId == 0 || dwProcessId == TV_DWORD(::getpid())) {
        if (net::RecordPtr r = net::LookupHandleAnyThread(hSocket)) {
            net::SetOwner(*r, tv::CurrentThreadId());
            return hSocket;
        }
    } else {
        // The other process's descriptor is copied into this one. Linux cannot close the
        // source descriptor in the other process: that copy stays open there.
        int pidfd = int(::syscall(SYS_pidfd_open, pid_t(dwProcessId), 0));
        if (pidfd < 0) {
            tv::SetLastError(TV_ERROR_INVALID_PARAMETER);
            return INVALID_SOCKET;
        }
        fd = int(::syscall(SYS_pidfd_getfd, pidfd, hSocket, 0));
        ::close(pidfd);
        if (fd < 0) {
            tv::SetLastError(TV_ERROR_INVALID_HANDLE);
            return INVALID_SOCKET;
        }
    }
    // When fd is the caller's own descriptor it stays open on failure, still the caller's to
    // close.
    auto fail = [&](uint32_t code) {
        if (fd != hSocket)
            ::close(fd);
        tv::SetLastError(code);
        return INVALID_SOCKET;
    };
    int domain = 0, type = 0, protocol = 0;
    socklen_t len = sizeof domain;
    // This is also the test that fd is a socket at all; a closed descriptor reports the same error
    // as one that is not a socket.
    if (::getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &len) < 0)
        return fail(tv::CodeFromWinsock(tv::WinsockFromErrno(errno == EBADF ? ENOTSOCK : errno)));
    len = sizeof type;
    ::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len);
    len = sizeof protocol;
    ::getsockopt(fd, SOL_SOCKET, SO_PROTOCOL, &protocol, &len);
    int family = tv::FromPosixFamily(domain);
    if (family == 0)
        return fail(TV_ERROR_PROTOCOL_FAMILY);
    // The kernel reports the specific IP protocol of a raw socket, while records keep one common
    // value for raw.
    if (type == SOCK_RAW)
        protocol = INET_PROTOCOL_RAW;
    if (tv::sock::SetNonBlocking(fd, true) < 0)
        return fail(tv::GetLastError());
    net::RecordPtr r = net::AdoptSocket(fd, family, type, protocol);
    if (!r) {
        uint32_t code = tv::GetLastError();
        return fail(code);
    }
    return fd;
}

TV_EXPORT TV_BOOL InetDetachSocket(TV_SOCKET hSocket, TV_DWORD dwThreadId)
{
    net::RecordPtr r = net::LookupHandleAnyThread(hSocket);
    if (!r)
        return TV_FALSE;
    uint32_t thread = dwThreadId ? dwThreadId : tv::CurrentThreadId();
    // The named thread must be the owner, even for a handle with INET_OPTION_FREETHREAD, which
    // LookupHandle would let through.
    if (r->owner.load() != thread) {
        tv::SetLastError(TV_ERROR_INVALID_HANDLE);
        return TV_FALSE;
    }
    net::DetachHandle(r);
    return TV_TRUE;
}

// Returns the previous owner's thread id, or -1 for an unknown handle. A thread id of 0 means the
// caller, who need not be the present owner.
TV_EXPORT int InetAttachThread(TV_SOCKET hSocket, TV_DWORD dwThreadId)
{
    net::RecordPtr r = net::LookupHandleAnyThread(hSocket);
    if (!r)
        return -1;
    return int(net::SetOwner(*r, dwThreadId ? dwThreadId : tv::CurrentThreadId()));
}

}  // extern "C"
