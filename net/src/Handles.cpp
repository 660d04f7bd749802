/*
 * Keeps the table that maps a socket descriptor to its reference-counted record, and creates,
 * finds, hands over and releases those records. Creating or adopting a socket stores a record; a
 * look-up returns a reference that outlives the library lock. ReleaseHandle and DetachHandle both
 * go through takeOut, which empties the slot once, and the record's destructor later closes the
 * descriptor or leaves it open. The table and the per-thread handle counts share the library lock,
 * which must be reentrant because functions holding it call others that take it again. The
 * remaining functions convert addresses and bind sockets.
 */
#include "Handles.h"

#include <netinet/in.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>

#include "Errors.h"
#include "Events.h"
#include "Io.h"
#include "Library.h"
#include "Secure.h"
#include "SecureChannel.h"
#include "Server.h"
#include "SocketLayer.h"

namespace net {

namespace {

std::atomic<int> g_useCount{0};
// Gives each record its own number, so two records that had the same descriptor can be told apart.
std::atomic<uint64_t> g_generation{0};

// The handle table: grows by 256 slots, lowest free slot reused. Under the library lock.
std::vector<RecordPtr>& table()
{
    static auto* t = new std::vector<RecordPtr>;  // never destroyed: the unload function uses it
    return *t;
}

// Number of table records each thread owns, by thread id. Used under the library lock.
std::map<uint32_t, int>& threads()
{
    static auto* t = new std::map<uint32_t, int>;
    return *t;
}

RecordPtr findLocked(int handle)
{
    if (handle < 0)
        return nullptr;
    for (const auto& r : table())
        if (r && r->fd == handle)
            return r;
    return nullptr;
}

// Call with the library lock held. An empty table grows to 256 slots and uses slot 0; a full one
// of 256 grows to 512 and uses slot 256. The iterator is rebuilt from the old size because resize
// invalidates it.
bool storeLocked(const RecordPtr& record)
{
    auto& t = table();
    auto it = std::find(t.begin(), t.end(), nullptr);
    if (it == t.end()) {
        size_t old = t.size();
        try {
            t.resize(old + 256);
        } catch (...) {
            tv::SetLastError(TV_ERROR_OUT_OF_MEMORY);
            return false;
        }
        it = t.begin() + ptrdiff_t(old);
    }
    *it = record;
    return true;
}

// A socket without a peer makes getpeername fail, which leaves peerKnown false; AdoptSocket takes
// its connected state from that. The length is reset in between because getsockname overwrites it.
void readNames(Record& r)
{
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    if (::getsockname(r.fd, reinterpret_cast<sockaddr*>(&ss), &len) == 0)
        ReadSocketAddress(reinterpret_cast<sockaddr*>(&ss), r.local, r.localPort);
    len = sizeof ss;
    if (::getpeername(r.fd, reinterpret_cast<sockaddr*>(&ss), &len) == 0) {
        ReadSocketAddress(reinterpret_cast<sockaddr*>(&ss), r.peer, r.peerPort);
        r.peerKnown = true;
    }
}

RecordPtr newRecord(int fd, int family, int type, int protocol)
{
    RecordPtr r;
    try {
        r = std::make_shared<Record>();
    } catch (...) {
        tv::SetLastError(TV_ERROR_OUT_OF_MEMORY);
        return nullptr;
    }
    // Non-blocking, so that Wake can never hang on the write.
    r->eventFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (r->eventFd < 0) {
        tv::FailFromErrno(errno);
        return nullptr;
    }
    // Set only once nothing more can fail: a record dropped earlier still has fd -1, so its
    // destructor leaves the caller's descriptor alone.
    r->fd = fd;
    r->generation = ++g_generation;
    r->family = family;
    r->type = type;
    r->protocol = protocol;
    r->owner = tv::CurrentThreadId();
    r->createdTick = tv::TickCount();
    r->lastReadTick = r->createdTick;
    r->lastWriteTick = r->createdTick;
    return r;
}

}  // namespace

Record::Record() = default;

// Runs when the last reference goes, which can be well after the handle left the table. A detached
// record keeps its socket open but still closes its own eventFd and any pending caller.
Record::~Record()
{
    if (fd >= 0 && !detached) {
        if (abortive) {
            // Linger on with a time of zero makes close drop unsent data and reset a TCP
            // connection.
            linger l{1, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
        }
        ::close(fd);
    }
    if (eventFd >= 0)
        ::close(eventFd);
    if (pendingFd >= 0)
        ::close(pendingFd);
}

bool IsInitialized()
{
    if (g_useCount.load() > 0)
        return true;
    tv::SetLastError(TV_ERROR_NETWORK_NOT_INITIALIZED);
    return false;
}

int UseCount() { return g_useCount.load(); }

void AddUse() { ++g_useCount; }

// After a successful exchange n still holds the old count, so 3 gives 2. At zero nothing is
// subtracted and the result is 0.
int DropUse()
{
    int n = g_useCount.load();
    while (n > 0 && !g_useCount.compare_exchange_weak(n, n - 1)) {}
    return n > 0 ? n - 1 : 0;
}

RecordPtr CreateSocketHandle(int family, int type, int protocol)
{
    if (!IsInitialized())
        return nullptr;
    int fd = tv::CreateSocket(family, type, protocol, true);
    if (fd < 0)
        return nullptr;
    RecordPtr r = newRecord(fd, family, type, protocol);
    if (!r) {
        ::close(fd);
        return nullptr;
    }
    tv::LibraryLock lock;
    if (!storeLocked(r)) {
        // The descriptor is closed by hand here; the flag keeps the record's destructor from
        // closing it a second time.
        r->detached = true;
        ::close(fd);
        return nullptr;
    }
    AddThreadRecord(r->owner);
    return r;
}

// On failure the descriptor stays open and belongs to the caller, which is why a record that could
// not be stored is marked detached.
RecordPtr AdoptSocket(int fd, int family, int type, int protocol)
{
    if (!IsInitialized())
        return nullptr;
    RecordPtr r = newRecord(fd, family, type, protocol);
    if (!r)
        return nullptr;
    r->listening = tv::sock::IsListening(fd);
    r->client = !r->listening;
    readNames(*r);
    r->connected = r->peerKnown;
    tv::LibraryLock lock;
    if (!storeLocked(r)) {
        r->detached = true;
        return nullptr;
    }
    AddThreadRecord(r->owner);
    return r;
}

RecordPtr LookupHandleAnyThread(int handle)
{
    // Passed before the lock is taken here, so a wait at the gate does not hold up the table
    // through this function.
    WaitAtServerGate();
    RecordPtr r;
    {
        tv::LibraryLock lock;
        r = findLocked(handle);
    }
    if (!r)
        tv::SetLastError(TV_ERROR_INVALID_HANDLE);
    return r;
}

RecordPtr LookupHandle(int handle)
{
    RecordPtr r = LookupHandleAnyThread(handle);
    if (!r)
        return nullptr;
    // A handle serves its owner thread alone unless the free-thread option is set.
    if ((r->options.load() & INET_OPTION_FREETHREAD) || r->owner.load() == tv::CurrentThreadId())
        return r;
    tv::SetLastError(TV_ERROR_NOT_HANDLE_OWNER);
    return nullptr;
}

bool StillValid(const Record& record)
{
    bool valid = false;
    if (!record.released.load()) {
        tv::LibraryLock lock;
        RecordPtr r = findLocked(record.fd);
        // The number alone is not enough: a record with descriptor 7 and generation 12 must not
        // pass for a later one with descriptor 7 and generation 15.
        valid = r && r->generation == record.generation;
    }
    if (!valid)
        tv::SetLastError(TV_ERROR_INVALID_HANDLE);
    return valid;
}

// Reaches both kinds of waiter: the eventfd wakes a call that polls it, and InterruptKernelWait
// one that sits inside recv. The write result can be ignored, since a full counter leaves the
// eventfd readable anyway.
void Wake(Record& record)
{
    uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(record.eventFd, &one, sizeof one);
    InterruptKernelWait(record);
}

namespace {

// Finds the record by pointer under the lock, so of several callers only one gets true and the
// clean-up after it runs once. Without force, the caller must own the handle or the handle must be
// free-threaded.
bool takeOut(const RecordPtr& record, bool force)
{
    if (!record)
        return false;
    if (!force && !(record->options.load() & INET_OPTION_FREETHREAD) && record->owner.load() != tv::CurrentThreadId())
        return false;
    tv::LibraryLock lock;
    auto& t = table();
    auto it = std::find(t.begin(), t.end(), record);
    if (it == t.end())
        return false;
    it->reset();
    RemoveThreadRecord(record->owner.load());
    record->released = true;
    return true;
}

}  // namespace

void ReleaseHandle(const RecordPtr& record, bool force)
{
    tv::PreserveLastError keep;
    if (!takeOut(record, force))
        return;
    record->status = INET_STATUS_DISCONNECT;
    LeaveEventMode(record, true);
    EndSecurity(record, !record->abortive && !record->listening);
    // What TLS still holds for the peer goes first, without holding the caller.
    if (!record->abortive && !record->listening && record->type == SOCK_STREAM && !SendHeldAfterRelease(record))
        ::shutdown(record->fd, SHUT_WR);
    // A call waiting on the socket wakes, finds the record released and drops its reference;
    // the descriptor closes with the last reference.
    Wake(*record);
}

void DetachHandle(const RecordPtr& record)
{
    tv::PreserveLastError keep;
    if (!takeOut(record, true))
        return;
    // Has to be set while the caller's reference still holds the record, because the destructor
    // reads it.
    record->detached = true;
    LeaveEventMode(record, true);
    // The library runs its sockets non-blocking; whoever takes the descriptor over gets it back in
    // blocking mode.
    tv::sock::SetNonBlocking(record->fd, false);
    Wake(*record);
}

void ReleaseAll()
{
    // References are copied first so that the releases run without this function holding the
    // library lock.
    std::vector<RecordPtr> all;
    {
        tv::LibraryLock lock;
        for (auto& r : table())
            if (r)
                all.push_back(r);
    }
    for (auto& r : all)
        ReleaseHandle(r, true);
    tv::LibraryLock lock;
    table().clear();
    table().shrink_to_fit();
    threads().clear();
}

int BlockingSocketOfThread(uint32_t thread)
{
    tv::LibraryLock lock;
    for (const auto& r : table())
        if (r && r->blocking.load() && r->blockingThread.load() == thread)
            return r->fd;
    return -1;
}

uint32_t SetOwner(Record& record, uint32_t thread)
{
    // The owner and both thread counts change under one lock, so takeOut always subtracts from the
    // thread that was counted.
    tv::LibraryLock lock;
    uint32_t old = record.owner.exchange(thread);
    if (old != thread) {
        RemoveThreadRecord(old);
        AddThreadRecord(thread);
    }
    return old;
}

void AddThreadRecord(uint32_t thread)
{
    tv::LibraryLock lock;
    ++threads()[thread ? thread : tv::CurrentThreadId()];
}

// A thread with no entry is ignored, and an entry goes when its last handle does. As in
// AddThreadRecord, 0 stands for the calling thread.
void RemoveThreadRecord(uint32_t thread)
{
    tv::LibraryLock lock;
    auto it = threads().find(thread ? thread : tv::CurrentThreadId());
    if (it != threads().end() && --it->second <= 0)
        threads().erase(it);
}

// Returns the address family, or 0 with the last error set. The port comes in host order; the
// address bytes are copied as they are, already in network order.
int BuildSocketAddress(const INTERNET_ADDRESS& address, int port, sockaddr_storage& out, socklen_t& length)
{
    std::memset(&out, 0, sizeof out);
    if (address.ipFamily == INET_ADDRESS_IPV4) {
        auto* sin = reinterpret_cast<sockaddr_in*>(&out);
        sin->sin_family = AF_INET;
        sin->sin_port = htons(uint16_t(port));
        std::memcpy(&sin->sin_addr, address.ipNumber, 4);
        length = sizeof(sockaddr_in);
        return INET_ADDRESS_IPV4;
    }
    if (address.ipFamily == INET_ADDRESS_IPV6) {
        auto* sin6 = reinterpret_cast<sockaddr_in6*>(&out);
        sin6->sin6_family = AF_INET6;
        sin6->sin6_port = htons(uint16_t(port));
        std::memcpy(&sin6->sin6_addr, address.ipNumber, 16);
        length = sizeof(sockaddr_in6);
        return INET_ADDRESS_IPV6;
    }
    tv::SetLastError(address.ipFamily == 0 ? TV_ERROR_INVALID_ADDRESS : TV_ERROR_PROTOCOL_FAMILY);
    return 0;
}

bool BindLocal(int fd, const INTERNET_ADDRESS& address, int port, bool reserved)
{
    sockaddr_storage ss;
    socklen_t len = 0;
    // A reserved request for port 80 binds 80 itself. One for 0 or 2000 ignores that number and
    // searches down from 1023.
    if (!reserved || (port != 0 && port < 1024))
        return BuildSocketAddress(address, port, ss, len) &&
               tv::sock::Bind(fd, reinterpret_cast<sockaddr*>(&ss), len) == 0;
    for (int p = 1023; p >= 513; --p) {
        if (!BuildSocketAddress(address, p, ss, len))
            return false;
        if (tv::sock::Bind(fd, reinterpret_cast<sockaddr*>(&ss), len) == 0)
            return true;
        // Taken or not bindable here: the next one down; anything else ends the search.
        int e = tv::SocketError();
        if (e != 10048 && e != 10049)
            return false;
    }
    return false;
}

bool ReadSocketAddress(const sockaddr* addr, INTERNET_ADDRESS& address, int& port)
{
    // Cleared first, so an unsupported family leaves an empty address and port 0 beside the false
    // result.
    std::memset(&address, 0, sizeof address);
    port = 0;
    if (addr->sa_family == AF_INET) {
        auto* sin = reinterpret_cast<const sockaddr_in*>(addr);
        address.ipFamily = INET_ADDRESS_IPV4;
        std::memcpy(address.ipNumber, &sin->sin_addr, 4);
        port = ntohs(sin->sin_port);
        return true;
    }
    if (addr->sa_family == AF_INET6) {
        auto* sin6 = reinterpret_cast<const sockaddr_in6*>(addr);
        address.ipFamily = INET_ADDRESS_IPV6;
        std::memcpy(address.ipNumber, &sin6->sin6_addr, 16);
        port = ntohs(sin6->sin6_port);
        return true;
    }
    return false;
}

}  // namespace net
