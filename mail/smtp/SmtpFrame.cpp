// The library frame: start-up and shut-down, the use count, the client table and its look-ups,
// the error facility and the trace switch under this library's names.
#include <sys/eventfd.h>
#include <unistd.h>

#include "Errors.h"
#include "Library.h"
#include "SmtpInternal.h"
#include "SocketLayer.h"
#include "Text.h"
#include "TovrinMime.h"
#include "Trace.h"

namespace smtp {

namespace {

constexpr size_t kTableStep = 256;

// Handles are handleBase plus the index into table, so an entry must keep its index as long as its
// connection is listed. Empty entries are null.
struct State {
    int handleBase = 0x1000;
    int useCount = 0;
    int mimeCount = 0;
    std::vector<ClientPtr> table;
};

State& state()
{
    static State* s = new State;  // outlives static destruction: the unload hook still uses it
    return *s;
}

std::atomic<TickSource> g_tick{nullptr};

// Tasks end first, as they may still be using connections that depend on the notifier and the
// security layer.
void tearDown()
{
    EndAllTasks();
    StopNotifier();
    tv::UnloadSecurity();
}

void attach()
{
    tv::AttachProcess();
    // The tick's low byte varies the base between 0x1000 and 0x10FF; a byte of 0x37 gives 0x1037.
    state().handleBase = 0x1000 | int(tv::TickCount() & 0xFF);
}

__attribute__((constructor)) void onLoad() { attach(); }
// The library's own tear-down runs here rather than as a detach hook: a hook list that is a
// static object may already be gone when a static build's destructors run.
__attribute__((destructor)) void onUnload()
{
    tearDown();
    if (tv::AttachCount() > 0)
        tv::DetachProcess();
}

}  // namespace

// Runs when the last ClientPtr goes, which can be well after ReleaseClient() took the connection
// out of the table. No lock is needed for retiredFds, since nobody else holds a reference any
// more.
Client::~Client()
{
    if (fd.load() >= 0)
        ::close(fd.load());
    for (int retired : retiredFds)
        ::close(retired);
    if (wakeFd >= 0)
        ::close(wakeFd);
}

void SetError(uint32_t code) { tv::SetLastError(code); }

uint32_t Tick()
{
    // Read once into a local, so that a SetTickSource(nullptr) from another thread cannot slip in
    // between the test and the call.
    TickSource source = g_tick.load();
    return source ? source() : tv::TickCount();
}

void SetTickSource(TickSource source) { g_tick = source; }

bool Initialized()
{
    tv::LibraryLock lock;
    return state().useCount > 0;
}

// Returns null with the last error set if the library is not initialized or the eventfd cannot be
// made. The library lock is held throughout, so two threads cannot pick the same slot.
ClientPtr CreateClient()
{
    tv::LibraryLock lock;
    State& s = state();
    if (s.useCount <= 0) {
        SetError(TV_ERROR_NETWORK_NOT_INITIALIZED);
        return nullptr;
    }
    // The lowest free slot is taken, so the handle value of a released connection can come back
    // for a new one.
    size_t slot = 0;
    while (slot < s.table.size() && s.table[slot])
        ++slot;
    if (slot == s.table.size())
        s.table.resize(s.table.size() + kTableStep);
    auto c = std::make_shared<Client>();
    c->wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (c->wakeFd < 0) {
        SetError(TV_ERROR_OUT_OF_MEMORY);
        return nullptr;
    }
    c->slot = int(slot);
    // With base 0x1037, slot 2 gives handle 0x1039; lookup() subtracts the base again.
    c->handle = s.handleBase + int(slot);
    c->owner = tv::CurrentThreadId();
    c->timeout = SMTP_TIMEOUT;
    // Listed before TaskAdoptClient() is told the handle, so the handle already resolves when the
    // task learns it.
    s.table[slot] = c;
    TaskAdoptClient(c->handle);
    if (TaskAborting())
        c->cancel = true;  // an abort that came before this connection existed still reaches it
    return c;
}

namespace {
ClientPtr lookup(int handle)
{
    tv::LibraryLock lock;
    State& s = state();
    // Handles below the base, such as -1, give a negative slot and are refused before any
    // conversion to size_t.
    long slot = long(handle) - s.handleBase;
    if (slot < 0 || size_t(slot) >= s.table.size() || !s.table[size_t(slot)]) {
        SetError(TV_ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return s.table[size_t(slot)];
}
}  // namespace

ClientPtr LookupClientAnyThread(int handle) { return lookup(handle); }

// Another thread's connection is refused unless it carries SMTP_OPTION_FREETHREAD. The returned
// reference keeps the record alive even if the connection is released meanwhile.
ClientPtr LookupClient(int handle)
{
    ClientPtr c = lookup(handle);
    if (c && !(c->options.load() & SMTP_OPTION_FREETHREAD) && c->owner.load() != tv::CurrentThreadId()) {
        SetError(TV_ERROR_NOT_HANDLE_OWNER);
        return nullptr;
    }
    return c;
}

ClientPtr FindClientBySocket(int fd)
{
    tv::LibraryLock lock;
    for (auto& c : state().table)
        if (c && c->fd.load() == fd &&
            ((c->options.load() & SMTP_OPTION_FREETHREAD) || c->owner.load() == tv::CurrentThreadId()))
            return c;
    return nullptr;
}

// A snapshot: callers can release or unhook connections while they walk it, without holding the
// library lock, and the copies keep the records alive.
std::vector<ClientPtr> AllClients()
{
    tv::LibraryLock lock;
    std::vector<ClientPtr> out;
    for (auto& c : state().table)
        if (c)
            out.push_back(c);
    return out;
}

// Leaves the caller's last error untouched. A call from a thread that does not own the connection
// does nothing, unless it is free-threaded.
void ReleaseClient(const ClientPtr& c)
{
    tv::PreserveLastError keep;
    if (!(c->options.load() & SMTP_OPTION_FREETHREAD) && c->owner.load() != tv::CurrentThreadId())
        return;
    {
        tv::LibraryLock lock;
        State& s = state();
        // The entry must still be this very connection. A second release finds null or a newer
        // connection in the slot and stops, so the steps below run once.
        if (c->slot < 0 || size_t(c->slot) >= s.table.size() || s.table[size_t(c->slot)] != c)
            return;
        s.table[size_t(c->slot)] = nullptr;
    }
    // Cleared so that HookNotifyWindow() does not refuse when the release comes from inside a
    // callback.
    c->inCallback = false;
    // Comes before CloseSocket(), because the notifier is told to forget the socket by its
    // descriptor.
    if (c->notifyWnd)
        HookNotifyWindow(c, 0, nullptr);
    CloseSocket(*c);
    // Others may still hold the record after this, so its password is overwritten with zero bytes
    // now.
    c->password.assign(c->password.size(), '\0');
    c->status = SMTP_STATUS_UNUSED;
}

}  // namespace smtp

using namespace smtp;

extern "C" {

// Returns 1 on success and 0 on failure. Calls are counted, and the real shut-down waits for the
// SmtpUninitialize() that brings the count to zero.
SMTPAPI int SmtpInitializeA(uintptr_t)
{
    // Attaches again if the process was detached since the library was loaded.
    if (tv::AttachCount() <= 0)
        attach();
    {
        tv::LibraryLock lock;
        int wsa = tv::LoadSocketLayer();
        if (wsa) {
            SetError(tv::CodeFromWinsock(wsa));
            return 0;
        }
        ++state().useCount;
    }
    SetError(0);
    if (!MimeInitializeA(0))
        return 0;
    tv::LibraryLock lock;
    // Counted apart from useCount, and only after MIME start-up succeeded, so that
    // SmtpUninitialize() calls MimeUninitialize() no more often than that.
    ++state().mimeCount;
    return 1;
}

SMTPAPI int SmtpInitializeW(uintptr_t dwReserved) { return SmtpInitializeA(dwReserved); }

// Returns 1 in every case; calls beyond the number of initializations leave both counts at zero.
SMTPAPI int SmtpUninitialize(void)
{
    bool last = false;
    {
        tv::LibraryLock lock;
        State& s = state();
        if (s.useCount > 0 && --s.useCount == 0)
            last = true;
    }
    if (last) {
        // Tasks end first (they own connections); no lock is held while they finish.
        EndAllTasks();
        UnhookAllWindows();
        for (auto& c : AllClients()) {
            // ReleaseClient() ignores connections of other threads, so the calling thread takes
            // ownership first.
            c->owner = tv::CurrentThreadId();
            ReleaseClient(c);
        }
        {
            tv::LibraryLock lock;
            state().table.clear();
            state().table.shrink_to_fit();
        }
        tv::DisableTrace();
        tv::UnloadSocketLayer();
    }
    bool endMime = false;
    {
        tv::LibraryLock lock;
        if (state().mimeCount > 0) {
            --state().mimeCount;
            // Only noted here, so that MimeUninitialize() runs after this lock is released.
            endMime = true;
        }
    }
    if (endMime)
        MimeUninitialize();
    return 1;
}

SMTPAPI uint32_t SmtpGetLastError(void) { return tv::GetLastError(); }
SMTPAPI void SmtpSetLastError(uint32_t dwError) { tv::SetLastError(dwError); }

SMTPAPI int SmtpGetErrorStringA(uint32_t dwError, char* lpszError, int nMaxLength)
{
    char scratch[512];
    // Without a buffer the text goes to a scratch array, and the caller still gets the return
    // value.
    if (!lpszError) {
        lpszError = scratch;
        nMaxLength = int(sizeof scratch);
    }
    return tv::GetErrorStringA(dwError, lpszError, nMaxLength);
}

SMTPAPI int SmtpGetErrorStringW(uint32_t dwError, char16_t* lpszError, int nMaxLength)
{
    char16_t scratch[512];
    if (!lpszError) {
        lpszError = scratch;
        // The length counts characters, not bytes, so sizeof would be twice too large here.
        nMaxLength = 512;
    }
    return tv::GetErrorStringW(dwError, lpszError, nMaxLength);
}

SMTPAPI int SmtpEnableTraceA(const char* lpszTraceFile, uint32_t dwTraceFlags)
{
    if (!tv::EnableTrace(lpszTraceFile, dwTraceFlags)) {
        SetError(TV_ERROR_FILE_NOT_FOUND);
        return 0;
    }
    return 1;
}

SMTPAPI int SmtpEnableTraceW(const char16_t* lpszTraceFile, uint32_t dwTraceFlags)
{
    tv::Utf8Arg file(lpszTraceFile);
    return SmtpEnableTraceA(file, dwTraceFlags);
}

SMTPAPI void SmtpDisableTrace(void) { tv::DisableTrace(); }

// Makes the given thread the owner, or the calling thread for id 0, and returns the previous
// owner. The look-up skips the owner test, since the new thread must be able to claim a connection
// it does not own yet.
SMTPAPI int SmtpAttachThread(int hClient, uint32_t dwThreadId)
{
    ClientPtr c = LookupClientAnyThread(hClient);
    if (!c)
        return -1;
    uint32_t previous = c->owner.exchange(dwThreadId ? dwThreadId : tv::CurrentThreadId());
    // The previous id is returned as an int, so a cleared last error helps tell a large id from
    // the -1 of a failure.
    SetError(0);
    return int(previous);
}

}  // extern "C"
