// The server engine: a listening thread per server and a thread per client, with commands,
// limits, callbacks, monikers, broadcast and a message queue per server.
#include "Server.h"
#include "Secure.h"
#include "SecureChannel.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "Errors.h"
#include "Events.h"
#include "Io.h"
#include "Library.h"
#include "Listen.h"
#include "SocketLayer.h"
#include "Text.h"

namespace net {

namespace {

constexpr uint32_t kServerCallback = 0x1, kServerRejectNext = 0x2, kServerRejectSuspended = 0x4, kServerTimedStop = 0x8;
constexpr uint32_t kClientCallback = 0x1, kClientAborting = 0x2, kClientDisconnecting = 0x4, kClientFinished = 0x8;
constexpr int kCmdSuspend = 1, kCmdResume = 2, kCmdRestart = 3, kCmdPriority = 4, kCmdLimits = 5, kCmdStop = 255;
constexpr int kClientCmdPriority = 1;
constexpr uint32_t kDefaultStack = 256 * 1024;

// Wait on the socket and sleep per loop, by priority level.
struct PriorityRow {
    int nice;
    int waitMs;
    int sleepMs;
};
constexpr PriorityRow kPriority[5] = {{10, 500, 50}, {5, 250, 10}, {0, 100, 0}, {-5, 100, 0}, {-10, 100, 0}};
// The levels without a sleep per loop still give the processor up now and then: a socket that
// stays ready (a caller's data nobody reads, a caller nobody can accept) would keep the loop
// running without a single wait.
constexpr int kYieldEveryLoops = 51, kYieldMs = 10;
// After an accept failed for want of descriptors or memory, the next try waits this long.
constexpr int kResourceBackoffMs = 500;
// Threads that write one broadcast side by side, so that a client that reads slowly (or not at
// all) holds up only its own copy.
constexpr size_t kBroadcastWriters = 8;
// The longest a broadcast waits for one client without a time-out of its own to take its copy:
// a client that reads nothing would otherwise hold the call for ever.
constexpr int kBroadcastCopyBoundMs = 10 * 1000;

// A thread's command channel: an eventfd the thread polls beside its socket, and an answer.
struct Channel {
    int fd = -1;
    std::mutex mutex;
    std::condition_variable answered;
    std::deque<int> commands;
    uint64_t asked = 0, done = 0;
    int error = 0;  // errno of a channel that could not be made

    Channel()
    {
        fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (fd < 0)
            error = errno;
    }
    ~Channel()
    {
        if (fd >= 0)
            ::close(fd);
    }
    // Asks and waits up to 250 ms for the answer.
    void ask(int cmd)
    {
        std::unique_lock<std::mutex> lock(mutex);
        commands.push_back(cmd);
        uint64_t ticket = ++asked;
        uint64_t one = 1;
        [[maybe_unused]] ssize_t n = ::write(fd, &one, sizeof one);
        answered.wait_for(lock, std::chrono::milliseconds(250), [&] { return done >= ticket; });
    }
    // The thread's side: the commands asked since the last look, in order.
    std::deque<int> take()
    {
        uint64_t v;
        [[maybe_unused]] ssize_t n = ::read(fd, &v, sizeof v);
        std::lock_guard<std::mutex> lock(mutex);
        std::deque<int> out;
        out.swap(commands);
        return out;
    }
    void answer()
    {
        std::lock_guard<std::mutex> lock(mutex);
        done = asked;
        answered.notify_all();
    }
};

struct Server;

struct Client {
    std::shared_ptr<Server> server;
    int socket = -1;
    RecordPtr record;
    std::atomic<uint32_t> threadId{0};
    INTERNET_ADDRESS peer{};
    Channel channel;
    int id = 0;
    std::atomic<int> priority{2};
    std::atomic<int> timeout{20};
    uint32_t options = 0;
    std::atomic<uint32_t> flags{0};
    uint32_t stackSize = kDefaultStack;
    uint32_t startTick = 0;
    std::atomic<uint32_t> callbackTick{0};
    void* data = nullptr;
    std::string moniker;  // guarded by g_mutex
    std::mutex endMutex;
    std::condition_variable ended;
    bool threadEnded = false;
    // Set once the TLS handshake is over and the loop runs: a stop before that has to reach the
    // handshake's own waits.
    std::atomic<bool> settled{false};
};

struct QueueNode {
    uint32_t id;
    std::vector<char> data;
};

struct Server {
    std::atomic<int> listener{-1};
    RecordPtr listenRecord;  // guarded by g_mutex
    std::atomic<int> handing{-1};
    int id = 0;
    std::atomic<uint32_t> threadId{0};
    Channel channel;
    std::string addressText;
    int port = 0;
    int backlog = 0;
    std::atomic<int> maxClients{0};
    std::atomic<int> maxPerAddress{0};
    int lastClientId = 0;
    std::atomic<int> priority{2};
    std::atomic<int> timeout{20};
    std::atomic<int> status{INET_SERVER_INACTIVE};
    uint32_t options = 0;
    std::atomic<uint32_t> flags{0};
    std::atomic<uint32_t> rate{0};
    std::atomic<uint32_t> stackSize{kDefaultStack};
    uint64_t lastAccept = 0;
    std::atomic<uint32_t> startTick{0};
    std::atomic<uint32_t> stopTick{0};
    std::atomic<uint32_t> callbackTick{0};
    void* data = nullptr;
    TV_HWND notifyWnd = nullptr;  // guarded by g_mutex
    unsigned notifyMsg = 0;
    int notifyCount = 0;
    TV_HWND libraryWnd = nullptr;
    INETEVENTPROC proc = nullptr;  // guarded by g_mutex
    uintptr_t param = 0;
    // With INET_OPTION_SECURE: the certificate every accepted connection presents.
    std::unique_ptr<tv::CredentialsCopy> credentials;
    std::deque<QueueNode> queue;  // guarded by g_mutex
    uint32_t nextQueueId = 1;
    std::list<std::shared_ptr<Client>> clients;  // guarded by g_mutex, in order of arrival
    // TLS callers whose handshake runs on their own thread: not clients yet (never listed,
    // enumerated or written to), but counted against the limits and reached by a stop.
    std::list<std::shared_ptr<Client>> handshaking;  // guarded by g_mutex
    // ACCEPT with the caller's handle, which TLS callers report from their own threads: one at a
    // time.
    std::mutex acceptReport;
    std::atomic<int> clientThreads{0};
    // The server thread's end.
    std::mutex endMutex;
    std::condition_variable ended;
    bool threadEnded = false;
    bool running = false;
    // An accept failed for want of descriptors or memory and was reported; cleared by the next
    // accept that works.
    bool resourceFailing = false;
};

// The server table and every client list. Never held across a socket wait or a callback.
// Objects with a destructor are made once and never destroyed: the unload function stops the
// servers after exit() has destroyed the library's static objects.
std::mutex g_mutex;
std::vector<std::shared_ptr<Server>>& g_servers = *new std::vector<std::shared_ptr<Server>>;
std::atomic<int> g_serverIds{0};
std::atomic<int> g_clientIds{0};
std::atomic<int> g_stoppers{0};

// The server lock: a gate every other thread's library call waits at.
std::mutex g_gateMutex;
std::condition_variable& g_gateOpen = *new std::condition_variable;
std::atomic<int> g_lockedServer{0};  // server id, 0 = none
std::atomic<uint32_t> g_lockThread{0};
int g_lockCount = 0;

std::shared_ptr<Server> findServer(int handle)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    for (auto& s : g_servers)
        if (s && s->listener.load() == handle && handle >= 0)
            return s;
    return nullptr;
}

std::shared_ptr<Server> serverOrError(int handle)
{
    auto s = findServer(handle);
    if (!s)
        tv::SetLastError(TV_ERROR_INVALID_HANDLE);
    return s;
}

std::shared_ptr<Client> findClient(int handle)
{
    if (handle < 0)
        return nullptr;
    std::lock_guard<std::mutex> lock(g_mutex);
    for (auto& s : g_servers)
        if (s)
            for (auto& c : s->clients)
                if (c->socket == handle)
                    return c;
    return nullptr;
}

std::shared_ptr<Client> clientOrError(int handle)
{
    auto c = findClient(handle);
    if (!c)
        tv::SetLastError(TV_ERROR_INVALID_HANDLE);
    return c;
}

void setNice(uint32_t thread, int level)
{
    // A raise refused without the right to it is ignored: the thread keeps its level.
    if (thread)
        ::setpriority(PRIO_PROCESS, id_t(thread), kPriority[std::clamp(level, 0, 4)].nice);
}

void notify(Server& s, uintptr_t code, intptr_t value)
{
    TV_HWND wnd;
    unsigned msg;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        wnd = s.notifyWnd;
        msg = s.notifyMsg;
        if (wnd)
            ++s.notifyCount;
    }
    if (wnd)
        TvPostMessage(wnd, msg, code, value);
}

// A callback: on the starting thread through its library window, else right here.
void report(Server& s, std::atomic<uint32_t>& flags, uint32_t runningBit, std::atomic<uint32_t>& tick, int handle,
            uint32_t eventId, uint32_t error, int timeoutSeconds)
{
    if (s.status.load() == INET_SERVER_SHUTDOWN)
        return;
    INETEVENTPROC proc;
    uintptr_t param;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        proc = s.proc;
        param = s.param;
    }
    if (!proc)
        return;
    flags |= runningBit;
    tick = tv::TickCount();
    if (s.libraryWnd) {
        CallbackRecord rec{proc, handle, eventId, error, param};
        intptr_t ignored;
        // Abandoned at the time-out: a callback that has not started is withdrawn and never runs.
        TvSendMessageTimeout(s.libraryWnd, kCallbackMessage, 0, reinterpret_cast<intptr_t>(&rec),
                             uint32_t(std::max(timeoutSeconds, 0)) * 1000u + 5000u, &ignored);
    } else {
        tv::SetLastError(error);
        proc(handle, eventId, error, param);
    }
    flags &= ~runningBit;
}

void reportServer(Server& s, uint32_t eventId, uint32_t error)
{
    report(s, s.flags, kServerCallback, s.callbackTick, s.listener.load(), eventId, error, s.timeout.load());
}

void reportClient(Client& c, uint32_t eventId, uint32_t error)
{
    Server& s = *c.server;
    if (eventId == INET_EVENT_CONNECT)
        notify(s, 5, c.id);
    else if (eventId == INET_EVENT_DISCONNECT)
        notify(s, 6, c.id);
    report(s, c.flags, kClientCallback, c.callbackTick, c.socket, eventId, error, c.timeout.load());
}

// Sleeps ms, or less when a command arrives; true when one did.
bool pause(Channel& ch, int ms)
{
    pollfd p{ch.fd, POLLIN, 0};
    return ::poll(&p, 1, ms) > 0;
}

// ACCEPT for a caller about to become a client, with its handle at hand for the callback
// (InetGetServerClient). False when the callback rejected it or stopped the server.
bool reportAccepted(Server& s, const RecordPtr& caller)
{
    std::lock_guard<std::mutex> lock(s.acceptReport);
    s.handing = caller->fd;
    reportServer(s, INET_EVENT_ACCEPT, 0);
    s.handing = -1;
    return !(s.flags.fetch_and(~kServerRejectNext) & kServerRejectNext) && s.status.load() != INET_SERVER_SHUTDOWN;
}

// The end of a client's thread: its connection closed (reset when aborting), the client gone
// from its server, the thread counted off.
void endClientThread(Server& s, const std::shared_ptr<Client>& c, bool abort)
{
    if (abort)
        AbortConnection(c->record);
    else
        ReleaseHandle(c->record, true);
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        s.clients.remove(c);
        s.handshaking.remove(c);
    }
    {
        std::lock_guard<std::mutex> lock(c->endMutex);
        c->threadEnded = true;
        c->ended.notify_all();
    }
    {
        std::lock_guard<std::mutex> lock(s.endMutex);
        --s.clientThreads;
        s.ended.notify_all();
    }
}

void* clientThread(void* arg)
{
    std::shared_ptr<Client> c(*static_cast<std::shared_ptr<Client>*>(arg));
    delete static_cast<std::shared_ptr<Client>*>(arg);
    Server& s = *c->server;
    c->threadId = tv::CurrentThreadId();
    setNice(c->threadId, c->priority.load());
    Record& r = *c->record;
    if (s.credentials) {
        // A TLS caller is accepted once its handshake is done: ACCEPT is reported then (or the
        // handshake's failure in its place), and only then is it a client that takes writes.
        SetOwner(r, c->threadId.load());
        bool admitted = StartServerSecurity(c->record, s.credentials->get());
        if (!admitted) {
            const uint32_t code = tv::GetLastError();
            // A handshake that ran out is a time-out of the server's, told as such too.
            if (code == TV_ERROR_OPERATION_TIMEOUT)
                reportServer(s, INET_EVENT_TIMEOUT, code);
            reportServer(s, INET_EVENT_ACCEPT, code);
        } else {
            r.options |= INET_OPTION_FREETHREAD;
            admitted = reportAccepted(s, c->record);
        }
        {
            std::lock_guard<std::mutex> lock(g_mutex);
            s.handshaking.remove(c);
            if (admitted)
                s.clients.push_back(c);
        }
        if (!admitted) {
            c->flags |= kClientFinished;
            endClientThread(s, c, true);
            return nullptr;
        }
    }
    reportClient(*c, INET_EVENT_CONNECT, 0);
    if (!(c->flags.load() & (kClientAborting | kClientDisconnecting)))
        reportClient(*c, INET_EVENT_WRITE, 0);
    c->settled = true;
    uint64_t idleSince = tv::TickCount64();
    for (unsigned loops = 1;; ++loops) {
        WaitAtServerGate();
        uint32_t f = c->flags.load();
        if ((f & (kClientAborting | kClientDisconnecting)) || r.closed.load() || r.released.load())
            break;
        const PriorityRow& row = kPriority[std::clamp(c->priority.load(), 0, 4)];
        // What a TLS write left unsent goes as the socket takes it.
        const bool unsent = r.secure && SecureHoldsUnsent(r);
        pollfd p[2] = {{r.fd, short(POLLIN | POLLPRI | POLLRDHUP | (unsent ? POLLOUT : 0)), 0},
                       {c->channel.fd, POLLIN, 0}};
        // Bytes the TLS layer already holds wait for no socket readiness.
        const bool held = SecureHoldsReadable(r);
        int n = ::poll(p, 2, held ? 0 : row.waitMs);
        if (unsent && n > 0 && (p[0].revents & POLLOUT))
            SecureSendHeld(c->record);
        if (n < 0 && errno != EINTR) {
            reportClient(*c, INET_EVENT_READ, tv::CodeFromWinsock(tv::WinsockFromErrno(errno)));
            break;
        }
        if (p[1].revents) {
            for (int cmd : c->channel.take()) {
                if (cmd == kClientCmdPriority)
                    setNice(c->threadId, c->priority.load());
                else if (cmd == kClientAbort)
                    c->flags |= kClientAborting;
                else if (cmd == kClientDisconnect)
                    c->flags |= kClientDisconnecting;
            }
            c->channel.answer();
        }
        if (p[0].revents || held) {
            int avail = 0;
            const bool arrived =
                (p[0].revents & (POLLIN | POLLPRI)) && tv::sock::BytesAvailable(r.fd, &avail) == 0 && avail > 0;
            bool readable = arrived || held;
            // Records that carry no data (a session ticket, a key update) are taken in here and
            // are no READ.
            if (arrived && !held && r.secure)
                readable = SecureSettle(c->record);
            if (readable) {
                reportClient(*c, INET_EVENT_READ, 0);
                idleSince = tv::TickCount64();
            } else if (arrived) {
                // taken in, nothing for the caller
            } else if (p[0].revents & (POLLERR | POLLHUP | POLLRDHUP | POLLIN)) {
                int err = tv::sock::PendingError(r.fd);
                if (err > 0) {
                    reportClient(*c, INET_EVENT_READ, tv::CodeFromWinsock(err));
                    if (err == 10053 || err == 10054)
                        break;
                }
                // The peer closed its side and nothing is left to read.
                r.closed = true;
                break;
            }
        }
        int t = c->timeout.load();
        if (t > 0 && tv::TickCount64() - idleSince > uint64_t(t) * 1000u) {
            reportClient(*c, INET_EVENT_TIMEOUT, TV_ERROR_OPERATION_TIMEOUT);
            idleSince = tv::TickCount64();
        }
        if (row.sleepMs)
            pause(c->channel, row.sleepMs);
        else if (loops % kYieldEveryLoops == 0)
            pause(c->channel, kYieldMs);
    }
    c->flags |= kClientFinished;
    reportClient(*c, INET_EVENT_DISCONNECT, 0);
    endClientThread(s, c, (c->flags.load() & kClientAborting) != 0);
    return nullptr;
}

bool startThread(void* (*fn)(void*), void* arg, uint32_t stackSize)
{
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, stackSize);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t t;
    int rc = pthread_create(&t, &attr, fn, arg);
    pthread_attr_destroy(&attr);
    return rc == 0;
}

int liveClients(Server& s)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    auto live = [](const auto& c) { return !(c->flags.load() & kClientFinished); };
    return int(std::count_if(s.clients.begin(), s.clients.end(), live) +
               std::count_if(s.handshaking.begin(), s.handshaking.end(), live));
}

void flagAllClients(Server& s, uint32_t bit)
{
    std::vector<std::shared_ptr<Client>> list;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        list.assign(s.clients.begin(), s.clients.end());
        list.insert(list.end(), s.handshaking.begin(), s.handshaking.end());
    }
    for (auto& c : list) {
        c->flags |= bit;
        uint64_t one = 1;
        [[maybe_unused]] ssize_t n = ::write(c->channel.fd, &one, sizeof one);
    }
}

// A stop reaches every client: besides the flag its loop looks at, a client inside a blocking
// call (its TLS handshake, a write to a caller that reads nothing) is aborted and woken, as
// InetAbort does, so it ends now instead of at its time-out (or never, without one).
void stopAllClients(Server& s)
{
    flagAllClients(s, kClientDisconnecting);
    std::vector<std::shared_ptr<Client>> list;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        list.assign(s.clients.begin(), s.clients.end());
        list.insert(list.end(), s.handshaking.begin(), s.handshaking.end());
    }
    for (auto& c : list) {
        Record& r = *c->record;
        std::lock_guard<std::mutex> guard(r.mutex);
        if (r.blocking.load() || !c->settled.load()) {
            r.aborted = true;
            r.canceled = true;
            Wake(r);
        }
    }
}

bool isResourceFailure(uint32_t code)
{
    return code == tv::CodeFromWinsock(10024) || code == tv::CodeFromWinsock(10055) || code == TV_ERROR_OUT_OF_MEMORY;
}

// An accept that failed: reported, except that a run of failures for want of descriptors or
// memory is reported once and retried only after a pause (the caller stays pending, so trying
// again at once fails again at once).
void acceptFailed(Server& s, uint32_t code)
{
    if (!isResourceFailure(code)) {
        reportServer(s, INET_EVENT_ACCEPT, code);
        return;
    }
    if (!s.resourceFailing) {
        s.resourceFailing = true;
        reportServer(s, INET_EVENT_ACCEPT, code);
    }
    pause(s.channel, kResourceBackoffMs);
}

// Descriptors a new client takes beside its command channel: its socket and the record's wake-up
// event; a TLS client also reads its certificate files when its handshake starts, two at a time
// at most (a store folder and a file in it).
constexpr int kClientDescriptors = 2, kSecureDescriptors = 2;
// The most descriptors one look tries: TLS clients in their handshakes beyond it are not counted.
constexpr int kMostDescriptorsTried = 64;

// True when count more descriptors can be opened now (tried by duplicating fd, then closed).
bool descriptorsFree(int fd, int count)
{
    int taken[kMostDescriptorsTried];
    int n = 0;
    bool ok = true;
    for (; n < count && n < kMostDescriptorsTried; ++n) {
        taken[n] = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
        if (taken[n] < 0) {
            ok = false;
            break;
        }
    }
    for (int i = 0; i < n; ++i)
        ::close(taken[i]);
    return ok;
}

void acceptOne(Server& s)
{
    RecordPtr listener;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        listener = s.listenRecord;
    }
    if (!listener)
        return;
    int max = s.maxClients.load();
    if (max > 0 && liveClients(s) >= max) {
        INTERNET_ADDRESS peer;
        int port;
        int fd = TakeCaller(*listener, peer, port);
        if (fd >= 0) {
            ::close(fd);
            reportServer(s, INET_EVENT_ACCEPT, TV_ERROR_MAXIMUM_CONNECTIONS);
        }
        return;
    }
    // Throttle: the next accept waits out the connection rate, but never a command.
    uint32_t rate = s.rate.load();
    if (rate || s.lastAccept) {
        uint64_t due = s.lastAccept + rate;
        uint64_t now = tv::TickCount64();
        if (now < due && pause(s.channel, int(due - now)))
            return;
    } else {
        pause(s.channel, (liveClients(s) / 10) * 10 + 10);
    }
    // What a new client needs is made or looked for before its caller leaves the backlog: a
    // caller taken without it could only be closed again, and it stays pending instead.
    auto c = std::make_shared<Client>();
    if (c->channel.fd < 0) {
        acceptFailed(s, tv::CodeFromWinsock(tv::WinsockFromErrno(c->channel.error)));
        return;
    }
    // A TLS client needs its certificate reads beside, and so do those still in their handshakes
    // (each may still open its certificate files).
    int securing = 0;
    if (s.credentials) {
        std::lock_guard<std::mutex> lock(g_mutex);
        securing = 1 + int(s.handshaking.size());
    }
    if (!descriptorsFree(listener->fd, kClientDescriptors + securing * kSecureDescriptors)) {
        acceptFailed(s, tv::CodeFromWinsock(tv::WinsockFromErrno(EMFILE)));
        return;
    }
    // TLS is negotiated on the client's own thread, so a slow caller never holds up the next.
    // Until its handshake is done the caller's socket belongs to that thread alone: no other
    // thread can write to it in clear.
    const bool secure = s.credentials != nullptr;
    RecordPtr cr =
        AcceptOn(listener, uint32_t(s.timeout.load()),
                 (s.options & ~INET_OPTION_SECURE) | (secure ? 0 : INET_OPTION_FREETHREAD), nullptr, 0, true);
    if (!cr) {
        uint32_t code = tv::GetLastError();
        if (code != TV_ERROR_OPERATION_WOULD_BLOCK)
            acceptFailed(s, code);
        return;
    }
    s.resourceFailing = false;
    s.lastAccept = tv::TickCount64();
    cr->serverOwned = true;
    cr->timeout = s.timeout.load();
    INTERNET_ADDRESS peer;
    {
        std::lock_guard<std::mutex> guard(cr->mutex);
        peer = cr->peer;
    }
    int perAddress = s.maxPerAddress.load();
    if (perAddress > 0) {
        int same = 0;
        {
            std::lock_guard<std::mutex> lock(g_mutex);
            for (const auto* list : {&s.clients, &s.handshaking})
                for (auto& c : *list)
                    if (!(c->flags.load() & kClientFinished) && std::memcmp(&c->peer, &peer, sizeof peer) == 0)
                        ++same;
        }
        if (same >= perAddress) {
            ReleaseHandle(cr, true);
            reportServer(s, INET_EVENT_ACCEPT, TV_ERROR_MAXIMUM_CONNECTIONS);
            return;
        }
    }
    // A TLS caller is reported from its own thread once its handshake is done. Rejected by the
    // callback, or the server stopped from it: the caller goes.
    if (!secure && !reportAccepted(s, cr)) {
        AbortConnection(cr);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        for (auto& srv : g_servers)
            if (srv.get() == &s)
                c->server = srv;
        c->id = ++g_clientIds;
        s.lastClientId = c->id;
        c->socket = cr->fd;
        c->record = cr;
        c->peer = peer;
        c->priority = s.priority.load();
        c->timeout = s.timeout.load();
        c->options = s.options;
        c->stackSize = s.stackSize.load();
        c->startTick = tv::TickCount();
        if (c->server)
            (secure ? s.handshaking : s.clients).push_back(c);
    }
    if (!c->server) {
        ReleaseHandle(cr, true);
        return;
    }
    ++s.clientThreads;
    auto* arg = new std::shared_ptr<Client>(c);
    if (!startThread(&clientThread, arg, c->stackSize)) {
        delete arg;
        {
            std::lock_guard<std::mutex> lock(g_mutex);
            s.clients.remove(c);
            s.handshaking.remove(c);
        }
        --s.clientThreads;
        ReleaseHandle(cr, true);
        reportServer(s, INET_EVENT_ACCEPT, TV_ERROR_THREAD_CREATION_FAILED);
    }
}

void closeListener(Server& s)
{
    RecordPtr l;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        l.swap(s.listenRecord);
    }
    if (l)
        ReleaseHandle(l, true);
}

bool relisten(Server& s)
{
    closeListener(s);
    RecordPtr l = ListenOn(s.addressText.c_str(), s.port, s.backlog,
                           s.options | INET_OPTION_FREETHREAD | INET_OPTION_REUSEADDRESS, nullptr, 0);
    if (!l)
        return false;
    l->serverOwned = true;
    std::lock_guard<std::mutex> lock(g_mutex);
    s.listenRecord = l;
    s.listener = l->fd;
    return true;
}

void dropGateOf(Server& s)
{
    std::lock_guard<std::mutex> lock(g_gateMutex);
    if (g_lockedServer.load() == s.id) {
        g_lockCount = 0;
        g_lockThread = 0;
        g_lockedServer = 0;
        g_gateOpen.notify_all();
    }
}

void* serverThread(void* arg)
{
    std::shared_ptr<Server> sp(*static_cast<std::shared_ptr<Server>*>(arg));
    delete static_cast<std::shared_ptr<Server>*>(arg);
    Server& s = *sp;
    s.threadId = tv::CurrentThreadId();
    setNice(s.threadId, s.priority.load());
    int expected = INET_SERVER_STARTED;
    s.status.compare_exchange_strong(expected, INET_SERVER_LISTENING);
    {
        std::lock_guard<std::mutex> lock(s.endMutex);
        s.running = true;
        s.ended.notify_all();
    }
    for (unsigned loops = 1; s.status.load() != INET_SERVER_SHUTDOWN; ++loops) {
        WaitAtServerGate();
        const PriorityRow& row = kPriority[std::clamp(s.priority.load(), 0, 4)];
        int listenFd = -1;
        {
            std::lock_guard<std::mutex> lock(g_mutex);
            if (s.listenRecord)
                listenFd = s.listenRecord->fd;
        }
        int st = s.status.load();
        bool watch = listenFd >= 0 && (st == INET_SERVER_LISTENING ||
                                       (st == INET_SERVER_SUSPENDED && (s.flags.load() & kServerRejectSuspended)));
        pollfd p[2] = {{s.channel.fd, POLLIN, 0}, {watch ? listenFd : -1, POLLIN, 0}};
        int n = ::poll(p, 2, st == INET_SERVER_SUSPENDED ? 10 : row.waitMs);
        if (n < 0 && errno != EINTR) {
            s.status = INET_SERVER_SUSPENDED;
            reportServer(s, INET_EVENT_ACCEPT, tv::CodeFromWinsock(tv::WinsockFromErrno(errno)));
        }
        if (p[1].revents & POLLERR) {
            int err = tv::sock::PendingError(listenFd);
            reportServer(s, INET_EVENT_ACCEPT, tv::CodeFromWinsock(err > 0 ? err : 10050));
        } else if (p[1].revents & POLLIN) {
            if (st == INET_SERVER_LISTENING) {
                acceptOne(s);
            } else {
                RecordPtr l;
                {
                    std::lock_guard<std::mutex> lock(g_mutex);
                    l = s.listenRecord;
                }
                INTERNET_ADDRESS peer;
                int port;
                int fd = l ? TakeCaller(*l, peer, port) : -1;
                if (fd >= 0)
                    ResetAndClose(fd);
            }
        }
        if (p[0].revents) {
            for (int cmd : s.channel.take())
                switch (cmd) {
                case kCmdSuspend:
                    s.status = INET_SERVER_SUSPENDED;
                    notify(s, 3, s.listener.load());
                    break;
                case kCmdResume:
                    s.flags &= ~kServerRejectSuspended;
                    s.status = INET_SERVER_LISTENING;
                    notify(s, 2, s.listener.load());
                    break;
                case kCmdRestart:
                    s.status = INET_SERVER_LISTENING;
                    s.startTick = tv::TickCount();
                    flagAllClients(s, kClientDisconnecting);
                    if (!relisten(s))
                        s.status = INET_SERVER_SHUTDOWN;
                    else
                        notify(s, 4, s.listener.load());
                    break;
                case kCmdPriority: setNice(s.threadId, s.priority.load()); break;
                case kCmdStop:
                    s.status = INET_SERVER_SHUTDOWN;
                    s.stopTick = tv::TickCount();
                    stopAllClients(s);
                    break;
                default: break;
                }
            s.channel.answer();
        }
        if (row.sleepMs)
            pause(s.channel, row.sleepMs);
        else if (loops % kYieldEveryLoops == 0)
            pause(s.channel, kYieldMs);
    }
    // A stop from a callback of this thread came between the loop's looks.
    stopAllClients(s);
    // The clients end first (15 s each at most), then the server goes.
    {
        std::unique_lock<std::mutex> lock(s.endMutex);
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        while (s.clientThreads.load() > 0 && s.ended.wait_until(lock, deadline) != std::cv_status::timeout) {}
    }
    notify(s, 7, s.listener.load());
    closeListener(s);
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        auto it = std::find(g_servers.begin(), g_servers.end(), sp);
        if (it != g_servers.end())
            it->reset();
        s.queue.clear();
    }
    dropGateOf(s);
    {
        std::lock_guard<std::mutex> lock(s.endMutex);
        s.threadEnded = true;
        s.ended.notify_all();
    }
    return nullptr;
}

// Waits for the server thread to end, answering the caller's messages every 50 ms.
bool waitServerEnd(Server& s, uint32_t ms)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (true) {
        {
            std::unique_lock<std::mutex> lock(s.endMutex);
            if (s.threadEnded)
                return true;
        }
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        tv::BlockingWait(0);
        TvPumpMessages(0);
        std::unique_lock<std::mutex> lock(s.endMutex);
        s.ended.wait_for(lock, std::chrono::milliseconds(50), [&] { return s.threadEnded; });
    }
}

bool anyServerLocked() { return g_lockedServer.load() != 0; }

TV_SOCKET startServer(const char* host, int port, int backlog, int maxClients, uint32_t timeout, int priority,
                      uint32_t options, INETEVENTPROC proc, uintptr_t param, LPSECURITYCREDENTIALS credentials)
{
    if (!IsInitialized())
        return INVALID_SOCKET;
    if (options & INET_OPTION_SECURE) {
        if (const uint32_t code = tv::LoadSecurity()) {
            tv::SetLastError(code);
            return INVALID_SOCKET;
        }
    }
    if (priority < 0 || priority > 4 || maxClients < 0) {
        tv::SetLastError(TV_ERROR_INVALID_PARAMETER);
        return INVALID_SOCKET;
    }
    auto s = std::make_shared<Server>();
    if (s->channel.fd < 0) {
        // Without its command channel the thread could never be told to stop.
        tv::FailFromErrno(s->channel.error);
        return INVALID_SOCKET;
    }
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        auto slot = std::find(g_servers.begin(), g_servers.end(), nullptr);
        if (slot == g_servers.end()) {
            if (g_servers.size() >= 1024) {
                tv::SetLastError(TV_ERROR_NO_HANDLES);
                return INVALID_SOCKET;
            }
            g_servers.push_back(nullptr);
            slot = g_servers.end() - 1;
        }
        *slot = s;
    }
    auto fail = [&]() {
        uint32_t code = tv::GetLastError();
        closeListener(*s);
        std::lock_guard<std::mutex> lock(g_mutex);
        std::replace(g_servers.begin(), g_servers.end(), s, std::shared_ptr<Server>());
        tv::SetLastError(code);
        return INVALID_SOCKET;
    };
    uint32_t listenOptions = (options & ~INET_OPTION_SYNCHRONIZE) | INET_OPTION_FREETHREAD;
    RecordPtr l = ListenOn(host, port, backlog, listenOptions, nullptr, 0);
    if (!l) {
        if (tv::GetLastError() == TV_ERROR_ADDRESS_IN_USE && (options & INET_OPTION_EXCLUSIVE))
            tv::SetLastError(TV_ERROR_SERVER_PORT_BOUND);
        return fail();
    }
    l->serverOwned = true;
    {
        // From here every failure closes the listener with the record.
        std::lock_guard<std::mutex> lock(g_mutex);
        s->listenRecord = l;
    }
    {
        std::lock_guard<std::mutex> guard(l->mutex);
        s->addressText = host && *host ? host : "";
        // A restart listens again on the port first bound.
        s->port = l->localPort;
    }
    s->id = ++g_serverIds;
    s->backlog = backlog;
    s->maxClients = maxClients;
    s->priority = priority;
    s->timeout = TimeoutSeconds(timeout);
    s->options = listenOptions;
    s->status = INET_SERVER_STARTED;
    s->startTick = tv::TickCount();
    s->proc = proc;
    s->param = param;
    if (options & INET_OPTION_SECURE) {
        // A certificate that cannot be used fails the start, not every caller later.
        if (!tv::CheckServerCertificate(tv::Credentials::From(credentials))) {
            if (tv::GetLastError() != TV_ERROR_SECURITY_NOT_INITIALIZED)
                tv::SetLastError(TV_ERROR_SECURITY_CREDENTIALS);
            return fail();
        }
        s->credentials = std::make_unique<tv::CredentialsCopy>(credentials);
    }
    if (options & INET_OPTION_SYNCHRONIZE)
        s->libraryWnd = CreateLibraryWindow();
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        s->listener = l->fd;
    }
    auto* arg = new std::shared_ptr<Server>(s);
    if (!startThread(&serverThread, arg, kDefaultStack)) {
        delete arg;
        tv::SetLastError(TV_ERROR_THREAD_CREATION_FAILED);
        if (s->libraryWnd)
            TvDestroyWindow(s->libraryWnd);
        return fail();
    }
    {
        // The server answers as listening once its thread runs.
        std::unique_lock<std::mutex> lock(s->endMutex);
        s->ended.wait_for(lock, std::chrono::seconds(5), [&] { return s->running; });
    }
    tv::SetLastError(0);
    return l->fd;
}

bool isClientThreadOf(Server& s, uint32_t thread)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    auto ofThread = [&](const auto& c) { return c->threadId.load() == thread; };
    return std::any_of(s.clients.begin(), s.clients.end(), ofThread) ||
           std::any_of(s.handshaking.begin(), s.handshaking.end(), ofThread);
}

bool stopServer(const std::shared_ptr<Server>& s)
{
    if (s->flags.load() & kServerTimedStop) {
        s->status = INET_SERVER_SHUTDOWN;
        return true;
    }
    const uint32_t me = tv::CurrentThreadId();
    if (s->threadId.load() == me) {
        // From the accept callback: the thread ends once the callback has returned.
        s->status = INET_SERVER_SHUTDOWN;
        s->stopTick = tv::TickCount();
        stopAllClients(*s);
        return true;
    }
    if (isClientThreadOf(*s, me)) {
        // From a client's callback: the server waits for this thread too, which can end only
        // when the callback has returned.
        s->channel.ask(kCmdStop);
        return true;
    }
    s->channel.ask(kCmdStop);
    // Done only when the server's threads are gone: the server thread gives up on a client
    // thread after 15 s and ends without it.
    bool ended = waitServerEnd(*s, 15000) && s->clientThreads.load() == 0;
    if (s->libraryWnd && TvGetWindowThreadId(s->libraryWnd) == tv::CurrentThreadId()) {
        // Callbacks still on their way to the window are answered before it goes.
        TvPumpMessages(0);
        if (ended) {
            TvDestroyWindow(s->libraryWnd);
            s->libraryWnd = nullptr;
        }
    }
    if (!ended)
        tv::SetLastError(TV_ERROR_OPERATION_TIMEOUT);
    return ended;
}

bool waitClientsGone(Server& s, uint32_t ms)
{
    auto deadline = tv::TickCount64() + ms;
    while (s.clientThreads.load() > 0) {
        if (tv::TickCount64() >= deadline)
            return false;
        std::unique_lock<std::mutex> lock(s.endMutex);
        s.ended.wait_for(lock, std::chrono::milliseconds(250));
    }
    return true;
}

}  // namespace

void WaitAtServerGate()
{
    if (g_lockedServer.load() == 0)
        return;
    uint32_t me = tv::CurrentThreadId();
    std::unique_lock<std::mutex> lock(g_gateMutex);
    g_gateOpen.wait(lock, [&] { return g_lockedServer.load() == 0 || g_lockThread.load() == me; });
}

int SetServerCallback(int listener, INETEVENTPROC proc, uintptr_t param)
{
    if (!proc) {
        tv::SetLastError(TV_ERROR_INVALID_PARAMETER);
        return -1;
    }
    auto s = serverOrError(listener);
    if (!s)
        return -1;
    std::lock_guard<std::mutex> lock(g_mutex);
    s->proc = proc;
    s->param = param;
    return 0;
}

bool SignalServerClient(int client, int command)
{
    auto c = findClient(client);
    if (!c)
        return false;
    if (c->flags.load() & kClientFinished)
        return true;
    c->flags |= command == kClientAbort ? kClientAborting : kClientDisconnecting;
    if (c->threadId.load() != tv::CurrentThreadId()) {
        c->channel.ask(command);
        std::unique_lock<std::mutex> lock(c->endMutex);
        c->ended.wait_for(lock, std::chrono::milliseconds(250), [&] { return c->threadEnded; });
    }
    return true;
}

void SetServerTimeout(int handle, int seconds)
{
    if (auto s = findServer(handle))
        s->timeout = seconds;
    else if (auto c = findClient(handle))
        c->timeout = seconds;
}

bool ServerRejectNext(int listener)
{
    auto s = serverOrError(listener);
    if (!s)
        return false;
    if (s->handing.load() < 0) {
        tv::SetLastError(TV_ERROR_OPERATION_WOULD_BLOCK);
        return false;
    }
    s->flags |= kServerRejectNext;
    return true;
}

bool IsServerClient(int handle) { return findClient(handle) != nullptr; }

void StopAllServers()
{
    std::vector<std::shared_ptr<Server>> list;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        for (auto& s : g_servers)
            if (s)
                list.push_back(s);
    }
    {
        std::lock_guard<std::mutex> lock(g_gateMutex);
        g_lockCount = 0;
        g_lockThread = 0;
        g_lockedServer = 0;
        g_gateOpen.notify_all();
    }
    for (auto& s : list) {
        s->flags &= ~kServerTimedStop;
        stopServer(s);
    }
    while (g_stoppers.load() > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::lock_guard<std::mutex> lock(g_mutex);
    g_servers.clear();
}

}  // namespace net

using namespace net;

namespace {

template <typename T>
T valueOf(int handle, T failure, T (*get)(Server&))
{
    auto s = serverOrError(handle);
    return s ? get(*s) : failure;
}

bool monikerEquals(const std::string& a, const std::string& b)
{
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return std::tolower(x) == std::tolower(y); });
}

int enumClients(TV_SOCKET hServer, const INTERNET_ADDRESS* address, TV_SOCKET* out, int max)
{
    auto s = serverOrError(hServer);
    if (!s)
        return INET_ERROR;
    if (max < 0 || (out && max == 0)) {
        tv::SetLastError(TV_ERROR_INVALID_PARAMETER);
        return INET_ERROR;
    }
    int count = 0;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        for (auto& c : s->clients) {
            if (c->flags.load() & kClientFinished)
                continue;
            if (address && std::memcmp(&c->peer, address, sizeof *address) != 0)
                continue;
            // Never past the caller's array.
            if (out && count < max)
                out[count] = c->socket;
            ++count;
        }
    }
    if (out && count > max) {
        tv::SetLastError(TV_ERROR_BUFFER_TOO_SMALL);
        return INET_ERROR;
    }
    return count;
}

int broadcast(const std::shared_ptr<Server>& s, int skip, const void* buffer, int length)
{
    if (!buffer) {
        tv::SetLastError(TV_ERROR_INVALID_PARAMETER);
        return INET_ERROR;
    }
    if (length == -1)
        length = int(std::strlen(static_cast<const char*>(buffer)));
    if (length <= 0) {
        tv::SetLastError(TV_ERROR_BUFFER_TOO_SMALL);
        return INET_ERROR;
    }
    std::vector<RecordPtr> targets;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        for (auto& c : s->clients)
            if (!(c->flags.load() & kClientFinished) && c->socket != skip)
                targets.push_back(c->record);
    }
    // Written outside every lock, side by side: a slow client must not hold up the library or
    // the other clients. Only a whole copy counts as written; the first failure in list order is
    // the call's.
    std::vector<uint32_t> errors(targets.size(), 0);
    std::vector<char> delivered(targets.size(), 0);
    std::atomic<size_t> next{0};
    auto work = [&] {
        for (size_t i; (i = next++) < targets.size();) {
            RecordPtr& r = targets[i];
            if (r->released.load())
                continue;
            tv::SetLastError(0);
            const int own = IoTimeoutMs(*r);
            const int n = WriteRecord(r, buffer, length, own < 0 ? kBroadcastCopyBoundMs : own);
            // A TLS copy taken whole goes whole: the rest of its last record goes ahead of
            // anything written later, as the socket takes it (the client's thread sends it, and
            // a release), as a plain socket's kernel sends what it took. A copy reported as not
            // delivered is never sent later.
            if (n == length)
                delivered[i] = 1;
            else
                errors[i] = tv::GetLastError() ? tv::GetLastError() : TV_ERROR_OPERATION_TIMEOUT;
        }
    };
    std::vector<std::thread> helpers;
    for (size_t i = 1; i < std::min(targets.size(), kBroadcastWriters); ++i) {
        try {
            helpers.emplace_back(work);
        } catch (const std::system_error&) {
            break;  // fewer writers
        }
    }
    work();
    for (auto& t : helpers)
        t.join();
    // The count of whole copies delivered, also when some failed: the last error then tells the
    // first failure in list order (0 when every copy went).
    tv::SetLastError(0);
    for (uint32_t e : errors) {
        if (e) {
            tv::SetLastError(e);
            break;
        }
    }
    return int(std::count(delivered.begin(), delivered.end(), 1));
}

bool suspendServer(const std::shared_ptr<Server>& s, uint32_t options)
{
    if (s->flags.load() & kServerTimedStop) {
        tv::SetLastError(TV_ERROR_SERVER_SUSPENDED);
        return false;
    }
    if (s->status.load() != INET_SERVER_LISTENING) {
        tv::SetLastError(TV_ERROR_SERVER_SUSPENDED);
        return false;
    }
    if (options & INET_SUSPEND_REJECT)
        s->flags |= kServerRejectSuspended;
    s->channel.ask(kCmdSuspend);
    if (options & INET_SUSPEND_DISCONNECT) {
        flagAllClients(*s, kClientDisconnecting);
        if (options & INET_SUSPEND_WAIT)
            waitClientsGone(*s, 15000);
    }
    return true;
}

}  // namespace

extern "C" {

TV_EXPORT TV_SOCKET InetServerStartA(const char* lpszLocalHost, int nLocalPort, int nBacklog, int nMaxClients,
                                     TV_DWORD nTimeout, int nPriority, TV_DWORD dwOptions, INETEVENTPROC lpEventProc,
                                     uintptr_t dwEventParam, LPSECURITYCREDENTIALS lpCredentials)
{
    return startServer(lpszLocalHost, nLocalPort, nBacklog, nMaxClients, nTimeout, nPriority, dwOptions, lpEventProc,
                       dwEventParam, lpCredentials);
}

TV_EXPORT TV_SOCKET InetServerStartW(const char16_t* lpszLocalHost, int nLocalPort, int nBacklog, int nMaxClients,
                                     TV_DWORD nTimeout, int nPriority, TV_DWORD dwOptions, INETEVENTPROC lpEventProc,
                                     uintptr_t dwEventParam, LPSECURITYCREDENTIALSW lpCredentials)
{
    tv::Utf8Arg host(lpszLocalHost);
    tv::Utf8Credentials credentials(lpCredentials);
    return startServer(host, nLocalPort, nBacklog, nMaxClients, nTimeout, nPriority, dwOptions, lpEventProc,
                       dwEventParam, const_cast<LPSECURITYCREDENTIALS>(credentials.get()));
}

TV_EXPORT TV_BOOL InetServerStop(TV_SOCKET hServer)
{
    if (anyServerLocked()) {
        tv::SetLastError(TV_ERROR_THREAD_DEADLOCK);
        return TV_FALSE;
    }
    auto s = serverOrError(hServer);
    if (!s)
        return TV_FALSE;
    return stopServer(s) ? TV_TRUE : TV_FALSE;
}

TV_EXPORT TV_BOOL InetServerStopEx(TV_SOCKET hServer, TV_DWORD dwMilliseconds)
{
    if (anyServerLocked()) {
        tv::SetLastError(TV_ERROR_THREAD_DEADLOCK);
        return TV_FALSE;
    }
    auto s = serverOrError(hServer);
    if (!s)
        return TV_FALSE;
    if (s->flags.fetch_or(kServerTimedStop) & kServerTimedStop) {
        tv::SetLastError(TV_ERROR_SERVER_SUSPENDED);
        return TV_FALSE;
    }
    struct Outcome {
        std::mutex m;
        std::condition_variable cv;
        bool done = false;
        uint32_t error = 0;
    };
    auto out = std::make_shared<Outcome>();
    ++g_stoppers;
    std::thread([s, out, dwMilliseconds] {
        if (s->status.load() == INET_SERVER_LISTENING)
            s->channel.ask(kCmdSuspend);
        flagAllClients(*s, kClientDisconnecting);
        waitClientsGone(*s, dwMilliseconds);
        s->channel.ask(kCmdStop);
        bool ended = waitServerEnd(*s, 15000);
        {
            std::lock_guard<std::mutex> lock(out->m);
            out->done = true;
            out->error = ended ? 0 : TV_ERROR_OPERATION_TIMEOUT;
            out->cv.notify_all();
        }
        --g_stoppers;
    }).detach();
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(dwMilliseconds);
    while (std::chrono::steady_clock::now() < deadline) {
        TvPumpMessages(0);
        std::unique_lock<std::mutex> lock(out->m);
        if (out->cv.wait_for(lock, std::chrono::milliseconds(50), [&] { return out->done; })) {
            if (out->error) {
                tv::SetLastError(out->error);
                return TV_FALSE;
            }
            return TV_TRUE;
        }
    }
    return TV_TRUE;
}

TV_EXPORT TV_BOOL InetServerSuspend(TV_SOCKET hServer) { return InetServerSuspendEx(hServer, INET_SUSPEND_DEFAULT); }

TV_EXPORT TV_BOOL InetServerSuspendEx(TV_SOCKET hServer, TV_DWORD dwOptions)
{
    auto s = serverOrError(hServer);
    return s && suspendServer(s, dwOptions) ? TV_TRUE : TV_FALSE;
}

TV_EXPORT TV_BOOL InetServerResume(TV_SOCKET hServer)
{
    auto s = serverOrError(hServer);
    if (!s)
        return TV_FALSE;
    if (s->flags.load() & kServerTimedStop) {
        tv::SetLastError(TV_ERROR_SERVER_SUSPENDED);
        return TV_FALSE;
    }
    if (s->status.load() == INET_SERVER_LISTENING)
        return TV_TRUE;
    s->channel.ask(kCmdResume);
    return TV_TRUE;
}

TV_EXPORT TV_SOCKET InetServerRestart(TV_SOCKET hServer)
{
    auto s = serverOrError(hServer);
    if (!s)
        return INVALID_SOCKET;
    if (s->flags.load() & kServerTimedStop) {
        tv::SetLastError(TV_ERROR_SERVER_SUSPENDED);
        return INVALID_SOCKET;
    }
    s->channel.ask(kCmdRestart);
    if (s->status.load() == INET_SERVER_SHUTDOWN) {
        tv::SetLastError(TV_ERROR_SERVER_INACTIVE);
        return INVALID_SOCKET;
    }
    return s->listener.load();
}

TV_EXPORT TV_BOOL InetServerThrottle(TV_SOCKET hServer, int nMaxClients, int nMaxClientsPerAddress,
                                     TV_DWORD dwConnectionRate)
{
    auto s = serverOrError(hServer);
    if (!s)
        return TV_FALSE;
    if (nMaxClients != -1)
        s->maxClients = std::max(nMaxClients, 0);
    if (nMaxClientsPerAddress != -1)
        s->maxPerAddress = std::max(nMaxClientsPerAddress, 0);
    if (dwConnectionRate != 0xFFFFFFFFu)
        s->rate = std::min<TV_DWORD>(dwConnectionRate, 60000);
    s->channel.ask(kCmdLimits);
    return TV_TRUE;
}

TV_EXPORT TV_BOOL InetServerLock(TV_SOCKET hServer)
{
    uint32_t me = tv::CurrentThreadId();
    auto s = findServer(hServer);
    std::lock_guard<std::mutex> lock(g_gateMutex);
    int locked = g_lockedServer.load();
    if (locked != 0 && (g_lockThread.load() != me || !s || locked != s->id)) {
        tv::SetLastError(TV_ERROR_THREAD_DEADLOCK);
        return TV_FALSE;
    }
    if (!s || s->status.load() == INET_SERVER_SHUTDOWN) {
        tv::SetLastError(TV_ERROR_INVALID_HANDLE);
        return TV_FALSE;
    }
    if (s->flags.load() & kServerTimedStop) {
        tv::SetLastError(TV_ERROR_SERVER_SUSPENDED);
        return TV_FALSE;
    }
    ++g_lockCount;
    g_lockThread = me;
    g_lockedServer = s->id;
    return TV_TRUE;
}

TV_EXPORT TV_BOOL InetServerUnlock(TV_SOCKET hServer)
{
    auto s = findServer(hServer);
    std::lock_guard<std::mutex> lock(g_gateMutex);
    if (!s || g_lockedServer.load() != s->id) {
        tv::SetLastError(TV_ERROR_INVALID_HANDLE);
        return TV_FALSE;
    }
    if (--g_lockCount <= 0) {
        g_lockCount = 0;
        g_lockThread = 0;
        g_lockedServer = 0;
        g_gateOpen.notify_all();
    }
    return TV_TRUE;
}

TV_EXPORT TV_SOCKET InetGetLockedServer(TV_DWORD* lpdwThreadId)
{
    if (lpdwThreadId)
        *lpdwThreadId = 0;
    int id = g_lockedServer.load();
    if (id == 0) {
        tv::SetLastError(TV_ERROR_INVALID_HANDLE);
        return INVALID_SOCKET;
    }
    std::lock_guard<std::mutex> lock(g_mutex);
    for (auto& s : g_servers) {
        if (s && s->id == id) {
            if (lpdwThreadId)
                *lpdwThreadId = g_lockThread.load();
            return s->listener.load();
        }
    }
    return INVALID_SOCKET;
}

TV_EXPORT int InetGetServerStatus(TV_SOCKET hServer)
{
    return valueOf<int>(hServer, -1, [](Server& s) { return s.status.load(); });
}

TV_EXPORT int InetGetServerPriority(TV_SOCKET hServer)
{
    return valueOf<int>(hServer, -1, [](Server& s) { return s.priority.load(); });
}

TV_EXPORT TV_DWORD InetGetServerThreadId(TV_SOCKET hServer)
{
    return valueOf<TV_DWORD>(hServer, 0, [](Server& s) { return TV_DWORD(s.threadId.load()); });
}

TV_EXPORT TV_DWORD InetGetServerStackSize(TV_SOCKET hServer)
{
    return valueOf<TV_DWORD>(hServer, 0, [](Server& s) { return TV_DWORD(s.stackSize.load()); });
}

TV_EXPORT int InetGetServerClient(TV_SOCKET hServer)
{
    return valueOf<int>(hServer, -1, [](Server& s) { return s.handing.load(); });
}

TV_EXPORT int InetGetClientThreads(TV_SOCKET hServer)
{
    return valueOf<int>(hServer, -1, [](Server& s) { return s.clientThreads.load(); });
}

TV_EXPORT int InetGetServerQueueCount(TV_SOCKET hServer)
{
    return valueOf<int>(hServer, -1, [](Server& s) {
        std::lock_guard<std::mutex> lock(g_mutex);
        return int(s.queue.size());
    });
}

TV_EXPORT int InetSetServerPriority(TV_SOCKET hServer, int nPriority)
{
    if (nPriority < 0 || nPriority > 4) {
        tv::SetLastError(TV_ERROR_INVALID_PARAMETER);
        return INET_ERROR;
    }
    auto s = serverOrError(hServer);
    if (!s)
        return INET_ERROR;
    int old = s->priority.exchange(nPriority);
    setNice(s->threadId.load(), nPriority);
    s->channel.ask(kCmdPriority);
    return old;
}

TV_EXPORT int InetSetClientPriority(TV_SOCKET hClient, int nPriority)
{
    if (nPriority < 0 || nPriority > 4) {
        tv::SetLastError(TV_ERROR_INVALID_PARAMETER);
        return INET_ERROR;
    }
    auto c = clientOrError(hClient);
    if (!c)
        return INET_ERROR;
    int old = c->priority.exchange(nPriority);
    setNice(c->threadId.load(), nPriority);
    if (c->threadId.load() != tv::CurrentThreadId())
        c->channel.ask(kClientCmdPriority);
    return old;
}

TV_EXPORT TV_BOOL InetSetServerStackSize(TV_SOCKET hServer, TV_DWORD dwStackSize)
{
    auto s = serverOrError(hServer);
    if (!s)
        return TV_FALSE;
    s->stackSize = dwStackSize == 0 ? kDefaultStack : std::clamp<TV_DWORD>(dwStackSize, 128 * 1024, 4 * 1024 * 1024);
    return TV_TRUE;
}

TV_EXPORT TV_BOOL InetGetServerData(TV_SOCKET hServer, void** lppvData)
{
    if (!lppvData) {
        tv::SetLastError(TV_ERROR_INVALID_PARAMETER);
        return TV_FALSE;
    }
    auto s = serverOrError(hServer);
    if (!s)
        return TV_FALSE;
    std::lock_guard<std::mutex> lock(g_mutex);
    *lppvData = s->data;
    return TV_TRUE;
}

TV_EXPORT TV_BOOL InetSetServerData(TV_SOCKET hServer, void* lpvData)
{
    auto s = serverOrError(hServer);
    if (!s)
        return TV_FALSE;
    std::lock_guard<std::mutex> lock(g_mutex);
    s->data = lpvData;
    return TV_TRUE;
}

TV_EXPORT TV_BOOL InetGetClientData(TV_SOCKET hClient, void** lppvData)
{
    if (!lppvData) {
        tv::SetLastError(TV_ERROR_INVALID_PARAMETER);
        return TV_FALSE;
    }
    auto c = clientOrError(hClient);
    if (!c)
        return TV_FALSE;
    std::lock_guard<std::mutex> lock(g_mutex);
    *lppvData = c->data;
    return TV_TRUE;
}

TV_EXPORT TV_BOOL InetSetClientData(TV_SOCKET hClient, void* lpvData)
{
    auto c = clientOrError(hClient);
    if (!c)
        return TV_FALSE;
    std::lock_guard<std::mutex> lock(g_mutex);
    c->data = lpvData;
    return TV_TRUE;
}

TV_EXPORT TV_BOOL InetServerAsyncNotify(TV_SOCKET hServer, TV_HWND hWnd, unsigned nMsg)
{
    auto s = serverOrError(hServer);
    if (!s)
        return TV_FALSE;
    if (!hWnd) {
        std::lock_guard<std::mutex> lock(g_mutex);
        s->notifyWnd = nullptr;
        s->notifyMsg = 0;
        return TV_TRUE;
    }
    if (reinterpret_cast<uintptr_t>(hWnd) == 0xFFFF || !TvIsWindow(hWnd)) {
        tv::SetLastError(TV_ERROR_INVALID_HANDLE);
        return TV_FALSE;
    }
    if (nMsg < 1024 || nMsg > 0xBFFF) {
        tv::SetLastError(TV_ERROR_INVALID_PARAMETER);
        return TV_FALSE;
    }
    bool first;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        s->notifyWnd = hWnd;
        s->notifyMsg = nMsg;
        first = s->notifyCount == 0 && tv::TickCount() - s->startTick < 1000;
    }
    if (first)
        notify(*s, 1, s->listener.load());
    int st = s->status.load();
    if (st == INET_SERVER_LISTENING || st == INET_SERVER_STARTED)
        notify(*s, 2, s->listener.load());
    else if (st == INET_SERVER_SUSPENDED)
        notify(*s, 3, s->listener.load());
    return TV_TRUE;
}

TV_EXPORT int InetServerBroadcast(TV_SOCKET hServer, const void* lpBuffer, int cbBuffer)
{
    auto s = serverOrError(hServer);
    return s ? broadcast(s, -1, lpBuffer, cbBuffer) : INET_ERROR;
}

TV_EXPORT int InetClientBroadcast(TV_SOCKET hClient, const void* lpBuffer, int cbBuffer)
{
    auto c = clientOrError(hClient);
    return c ? broadcast(c->server, hClient, lpBuffer, cbBuffer) : INET_ERROR;
}

TV_EXPORT int InetEnumServerClients(TV_SOCKET hServer, TV_SOCKET* lpClients, int nMaxClients)
{
    return enumClients(hServer, nullptr, lpClients, nMaxClients);
}

TV_EXPORT int InetEnumServerClientsByAddress(TV_SOCKET hServer, const INTERNET_ADDRESS* lpAddress, TV_SOCKET* lpClients,
                                             int nMaxClients)
{
    if (!lpAddress) {
        tv::SetLastError(TV_ERROR_INVALID_PARAMETER);
        return INET_ERROR;
    }
    return enumClients(hServer, lpAddress, lpClients, nMaxClients);
}

TV_EXPORT TV_SOCKET InetFindClientMonikerA(TV_SOCKET hServer, const char* lpszMoniker)
{
    auto s = serverOrError(hServer);
    if (!s)
        return INVALID_SOCKET;
    if (lpszMoniker && *lpszMoniker) {
        std::lock_guard<std::mutex> lock(g_mutex);
        for (auto& c : s->clients)
            if (!(c->flags.load() & kClientFinished) && monikerEquals(c->moniker, lpszMoniker))
                return c->socket;
    }
    tv::SetLastError(TV_ERROR_INVALID_CLIENT_MONIKER);
    return INVALID_SOCKET;
}

TV_EXPORT TV_SOCKET InetFindClientMonikerW(TV_SOCKET hServer, const char16_t* lpszMoniker)
{
    tv::Utf8Arg moniker(lpszMoniker);
    return InetFindClientMonikerA(hServer, moniker);
}

TV_EXPORT int InetGetClientMonikerA(TV_SOCKET hClient, char* lpszMoniker, int nMaxLength)
{
    if (lpszMoniker && nMaxLength > 0)
        lpszMoniker[0] = '\0';
    auto c = clientOrError(hClient);
    if (!c)
        return INET_ERROR;
    std::lock_guard<std::mutex> lock(g_mutex);
    int length = int(c->moniker.size());
    if (length == 0)
        return 0;
    if (!lpszMoniker || nMaxLength <= length) {
        tv::SetLastError(TV_ERROR_BUFFER_TOO_SMALL);
        return INET_ERROR;
    }
    std::memcpy(lpszMoniker, c->moniker.c_str(), size_t(length) + 1);
    return length;
}

TV_EXPORT int InetGetClientMonikerW(TV_SOCKET hClient, char16_t* lpszMoniker, int nMaxLength)
{
    if (lpszMoniker && nMaxLength > 0)
        lpszMoniker[0] = u'\0';
    char buffer[512];
    int n = InetGetClientMonikerA(hClient, buffer, sizeof buffer);
    if (n <= 0)
        return n;
    std::u16string wide = tv::Utf8ToUtf16(buffer);
    if (!lpszMoniker || nMaxLength <= int(wide.size())) {
        tv::SetLastError(TV_ERROR_BUFFER_TOO_SMALL);
        return INET_ERROR;
    }
    std::memcpy(lpszMoniker, wide.c_str(), (wide.size() + 1) * sizeof(char16_t));
    return int(wide.size());
}

TV_EXPORT int InetSetClientMonikerA(TV_SOCKET hClient, const char* lpszMoniker)
{
    auto c = clientOrError(hClient);
    if (!c)
        return INET_ERROR;
    std::string text = lpszMoniker ? lpszMoniker : "";
    if (text.size() > 127) {
        tv::SetLastError(TV_ERROR_INVALID_CLIENT_MONIKER);
        return INET_ERROR;
    }
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!text.empty())
        for (auto& other : c->server->clients)
            if (other != c && !(other->flags.load() & kClientFinished) && monikerEquals(other->moniker, text)) {
                tv::SetLastError(TV_ERROR_CLIENT_MONIKER_EXISTS);
                return INET_ERROR;
            }
    c->moniker = text;
    return 0;
}

TV_EXPORT int InetSetClientMonikerW(TV_SOCKET hClient, const char16_t* lpszMoniker)
{
    tv::Utf8Arg moniker(lpszMoniker);
    return InetSetClientMonikerA(hClient, moniker);
}

TV_EXPORT int InetGetClientId(TV_SOCKET hClient)
{
    auto c = clientOrError(hClient);
    return c ? c->id : INET_ERROR;
}

TV_EXPORT TV_DWORD InetGetClientThreadId(TV_SOCKET hClient)
{
    auto c = clientOrError(hClient);
    return c ? c->threadId.load() : 0;
}

TV_EXPORT TV_SOCKET InetGetClientServer(TV_SOCKET hClient)
{
    auto c = clientOrError(hClient);
    return c ? c->server->listener.load() : INVALID_SOCKET;
}

TV_EXPORT int InetGetClientPriority(TV_SOCKET hClient)
{
    auto c = clientOrError(hClient);
    return c ? c->priority.load() : INET_ERROR;
}

TV_EXPORT TV_DWORD InetGetClientIdleTime(TV_SOCKET hClient)
{
    auto c = clientOrError(hClient);
    if (!c)
        return TV_DWORD(-1);
    uint32_t last = std::max(c->record->lastReadTick.load(), c->record->lastWriteTick.load());
    return tv::TickCount() - last;
}

TV_EXPORT TV_SOCKET InetGetClientHandle(TV_SOCKET hServer, int nClientId)
{
    auto s = serverOrError(hServer);
    if (!s)
        return INVALID_SOCKET;
    std::lock_guard<std::mutex> lock(g_mutex);
    for (auto& c : s->clients)
        if (c->id == nClientId)
            return c->socket;
    tv::SetLastError(TV_ERROR_INVALID_HANDLE);
    return INVALID_SOCKET;
}

TV_EXPORT TV_SOCKET InetGetClientServerById(int nClientId)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    for (auto& s : g_servers)
        if (s)
            for (auto& c : s->clients)
                if (c->id == nClientId)
                    return c->socket;
    tv::SetLastError(TV_ERROR_INVALID_HANDLE);
    return INVALID_SOCKET;
}

TV_EXPORT TV_SOCKET InetGetThreadClient(TV_DWORD dwThreadId)
{
    uint32_t thread = dwThreadId ? dwThreadId : tv::CurrentThreadId();
    std::lock_guard<std::mutex> lock(g_mutex);
    for (auto& s : g_servers)
        if (s)
            for (auto& c : s->clients)
                if (c->threadId.load() == thread)
                    return c->socket;
    tv::SetLastError(TV_ERROR_INVALID_HANDLE);
    return INVALID_SOCKET;
}

TV_EXPORT TV_BOOL InetServerEnqueue(TV_SOCKET hServer, const void* lpData, TV_DWORD cbData)
{
    if (!lpData || cbData == 0) {
        tv::SetLastError(TV_ERROR_INVALID_PARAMETER);
        return TV_FALSE;
    }
    auto s = serverOrError(hServer);
    if (!s)
        return TV_FALSE;
    try {
        const char* p = static_cast<const char*>(lpData);
        std::lock_guard<std::mutex> lock(g_mutex);
        s->queue.push_back(QueueNode{s->nextQueueId++, std::vector<char>(p, p + cbData)});
    } catch (...) {
        tv::SetLastError(TV_ERROR_OUT_OF_MEMORY);
        return TV_FALSE;
    }
    return TV_TRUE;
}

TV_EXPORT TV_BOOL InetServerDequeue(TV_SOCKET hServer, TV_BOOL bRemove, void* lpBuffer, TV_DWORD* lpdwSize)
{
    if (!lpdwSize) {
        tv::SetLastError(TV_ERROR_INVALID_PARAMETER);
        return TV_FALSE;
    }
    TV_DWORD capacity = *lpdwSize;
    *lpdwSize = 0;
    auto s = serverOrError(hServer);
    if (!s)
        return TV_FALSE;
    std::lock_guard<std::mutex> lock(g_mutex);
    if (s->queue.empty()) {
        tv::SetLastError(TV_ERROR_END_OF_DATA);
        return TV_FALSE;
    }
    QueueNode& first = s->queue.front();
    TV_DWORD size = TV_DWORD(first.data.size());
    if (!lpBuffer) {
        *lpdwSize = size;
        return TV_TRUE;
    }
    if (capacity < size) {
        *lpdwSize = size;
        tv::SetLastError(TV_ERROR_BUFFER_TOO_SMALL);
        return TV_FALSE;
    }
    std::memcpy(lpBuffer, first.data.data(), size);
    *lpdwSize = size;
    if (bRemove)
        s->queue.pop_front();
    return TV_TRUE;
}

TV_EXPORT TV_BOOL InetClearServerQueue(TV_SOCKET hServer)
{
    auto s = serverOrError(hServer);
    if (!s)
        return TV_FALSE;
    std::lock_guard<std::mutex> lock(g_mutex);
    s->queue.clear();
    return TV_TRUE;
}

TV_EXPORT TV_BOOL InetDisconnectServerClients(TV_SOCKET hServer, TV_DWORD dwTimeout)
{
    auto s = serverOrError(hServer);
    if (!s)
        return TV_FALSE;
    flagAllClients(*s, kClientDisconnecting);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (dwTimeout && !waitClientsGone(*s, dwTimeout)) {
        tv::SetLastError(TV_ERROR_OPERATION_TIMEOUT);
        return TV_FALSE;
    }
    return TV_TRUE;
}

}  // extern "C"
