#include "core/CJsonClient.h"

#include "core/AreaNodeTable.h"
#include "core/LinkJson.h"
#include "core/OpenServer.h"
#include "core/ServerInfo.h"
#include "core/TextConvert.h"

#include "platform/Clock.h"
#include "platform/Log.h"
#include "platform/MessageService.h"
#include "platform/NamedSemaphore.h"

#include <TovrinNet.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// The few TovrinNet calls the link makes.
int netConnect(const QString& host, int port, uint32_t options, int timeoutS = CJsonClient::kConnectTimeoutS)
{
    const std::u16string h = host.toStdU16String();
    return InetConnectExW(h.c_str(), port, INET_PROTOCOL_TCP, TV_DWORD(timeoutS), options, nullptr, 0, nullptr);
}

QString netErrorText()
{
    const uint32_t code = InetGetLastError();
    char16_t text[256] = {};
    InetGetErrorStringW(code, text, 255);
    return QString::asprintf("0x%08X ", code) + QString::fromUtf16(text);
}

void clearReply(uint8_t* reply, size_t capacity)
{
    if (reply && capacity)
        std::memset(reply, 0, capacity);
}

// Writes all of it: a stream socket may take fewer bytes than asked.
bool writeAll(int sock, const uint8_t* data, size_t size)
{
    size_t done = 0;
    while (done < size) {
        const int n = InetWrite(sock, data + done, int(size - done));
        if (n <= 0)
            return false;
        done += size_t(n);
    }
    return true;
}

thread_local bool t_noPrompt = false;
thread_local const CJsonClient::Errand* t_errand = nullptr;

}  // namespace

CJsonClient::NoPrompt::NoPrompt() : m_was(t_noPrompt) { t_noPrompt = true; }
CJsonClient::NoPrompt::~NoPrompt() { t_noPrompt = m_was; }

CJsonClient::Errand::Scope::Scope(CJsonClient& link, Errand& errand) : m_errand(errand), m_was(t_errand)
{
    errand.m_link = &link;
    t_errand = &errand;
}

CJsonClient::Errand::Scope::~Scope()
{
    t_errand = m_was;
    m_errand.m_link = nullptr;
}

void CJsonClient::Errand::cancel()
{
    m_cancelled = true;
    if (CJsonClient* link = m_link.load())
        link->breakOff(*this);
}

struct CJsonClient::Impl {
    QString& ip;
    QString& port;
    ServerAddressPrompt* prompt = nullptr;
    AreaNodeTable* table = nullptr;
    ServerInfo* info = nullptr;
    std::function<std::unique_ptr<OpenServerProgress>()> progressFactory;

    platform::Semaphore sem{1, 1};
    std::atomic<int> lockWaitMs{kLockWaitMs};
    std::atomic<bool> initialised{false};
    std::atomic<bool> dropPending{false};
    std::atomic<bool> prompting{false};
    // The errand whose request holds the semaphore (none: another caller's, or nobody's).
    std::mutex ownerMutex;
    const Errand* owner = nullptr;
    // Touched only while the semaphore is held.
    std::atomic<int> sock{-1};  // read unlocked only by connected() and socketHandle()
    uint64_t lastTraffic = 0;
    std::atomic<int> timeoutS{kConnectTimeoutS};  // the socket's time-out, which also bounds a whole reply
    std::atomic<int> replyBoundMs{0};             // for tests: a bound of its own (0: the time-out)
    std::vector<uint8_t> sendBuf = std::vector<uint8_t>(kFrameBufferSize);
    std::vector<uint8_t> frameReply = std::vector<uint8_t>(kFrameBufferSize);
    std::vector<uint8_t> jsonReply;

    struct PerThread {
        Json::Value request{Json::objectValue};
        Json::Value reply;
    };
    mutable std::mutex threadsMutex;
    std::map<std::thread::id, PerThread> threads;

    Impl(QString& i, QString& p) : ip(i), port(p) {}

    PerThread& mine()
    {
        std::lock_guard l(threadsMutex);
        return threads[std::this_thread::get_id()];
    }

    static uint64_t now() { return platform::Clock::current().tickMs(); }

    void closeLocked()
    {
        if (sock != -1) {
            InetDisconnect(sock);
            sock = -1;
        }
    }

    // The link semaphore, taken and given back within one request. An errand's request waits
    // for it no longer than what is left of the errand's bound, and not at all once the errand
    // is cancelled; while it holds it, the errand's cancel reaches its exchange.
    class Lock {
    public:
        explicit Lock(Impl& d)
            : m_d(d),
              m_errand(t_errand),
              m_boundMs(m_errand && m_errand->boundMs() > 0 ? m_errand->boundMs() : d.timeoutS * 1000),
              m_start(std::chrono::steady_clock::now())
        {}
        ~Lock() { release(); }
        bool take()
        {
            if (!m_errand) {
                m_held = m_d.sem.wait(m_d.lockWaitMs);
                return m_held;
            }
            const auto end = m_start + std::chrono::milliseconds(std::min(m_d.lockWaitMs.load(), m_boundMs));
            while (!m_held) {
                if (m_errand->cancelled())
                    return false;
                const auto left =
                    std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
                if (left.count() <= 0)
                    return false;
                m_held = m_d.sem.wait(int(std::min<int64_t>(left.count(), kErrandSliceMs)));
            }
            {
                std::lock_guard l(m_d.ownerMutex);
                m_d.owner = m_errand;
            }
            if (m_errand->cancelled()) {
                release();
                return false;
            }
            return true;
        }
        void release()
        {
            if (m_held) {
                if (m_errand) {
                    std::lock_guard l(m_d.ownerMutex);
                    m_d.owner = nullptr;
                }
                m_d.sem.release();
            }
            m_held = false;
        }
        const Errand* errand() const { return m_errand; }
        void restart() { m_start = std::chrono::steady_clock::now(); }
        // What is left of the errand's bound for this request (no errand: -1, no bound).
        int leftMs() const
        {
            if (!m_errand)
                return -1;
            const auto spent =
                std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - m_start);
            return std::max<int>(0, m_boundMs - int(spent.count()));
        }

    private:
        static constexpr int kErrandSliceMs = 20;
        Impl& m_d;
        const Errand* m_errand;
        int m_boundMs;
        std::chrono::steady_clock::time_point m_start;
        bool m_held = false;
    };

    // An errand's request waits for its reply only as long as its bound has left: the socket's
    // time-out is cut to it meanwhile (TovrinNet reads values above 1,000 as milliseconds, so
    // a shorter rest is rounded up to 1,001 ms) and put back afterwards.
    class ErrandTimeout {
    public:
        ErrandTimeout(Impl& d, const Lock& lock) : m_d(d), m_left(lock.leftMs())
        {
            if (m_left >= 0 && m_d.sock != -1)
                InetSetTimeout(m_d.sock, TV_DWORD(std::max(m_left, 1001)));
        }
        ~ErrandTimeout()
        {
            if (m_left >= 0 && m_d.sock != -1)
                InetSetTimeout(m_d.sock, TV_DWORD(m_d.timeoutS));
        }
        int leftMs() const { return m_left; }

    private:
        Impl& m_d;
        int m_left;
    };

    // Takes the semaphore and makes sure the link is open and fresh. The address dialog is
    // shown without the semaphore, so other requests (and the UI thread's own timers while
    // the dialog runs) fail at once instead of waiting on it; only one dialog at a time.
    // 1 usable (semaphore held), 0 no connection, -1 the link stayed busy.
    int open(Lock& lock)
    {
        if (!lock.take())
            return -1;
        if (dropPending.exchange(false))
            closeLocked();
        if (sock != -1) {
            if (now() - lastTraffic < kIdleReconnectMs)
                return 1;
            closeLocked();
        }
        int s = netConnect(ip, clampPort(port), INET_OPTION_FREETHREAD | INET_OPTION_NODELAY);
        if (s != -1) {
            sock = s;
            timeoutS = kConnectTimeoutS;
            lastTraffic = now();
            return 1;
        }
        platform::logLine("link", QStringLiteral("cannot connect to %1:%2: %3").arg(ip, port, netErrorText()));
        if (!prompt || t_noPrompt || prompting.exchange(true))
            return 0;
        QString newIp = ip, newPort = port;
        lock.release();
        for (;;) {
            if (!prompt->ask(newIp, newPort)) {
                prompting = false;
                return 0;
            }
            s = netConnect(newIp, clampPort(newPort), INET_OPTION_FREETHREAD);
            if (s != -1)
                break;
            platform::logLine("link",
                              QStringLiteral("cannot connect to %1:%2: %3").arg(newIp, newPort, netErrorText()));
        }
        prompting = false;
        // The operator's time at the dialog is not the link's.
        lock.restart();
        if (!lock.take()) {
            InetDisconnect(s);
            return -1;
        }
        closeLocked();
        sock = s;
        InetSetTimeout(sock, kDialogTimeoutS);
        timeoutS = kDialogTimeoutS;
        ip = newIp;
        port = newPort;
        settings::kServerIp.set(newIp);
        settings::kServerPort.set(newPort);
        lastTraffic = now();
        return 1;
    }

    // One read, then more while data turns up within the gather wait, all of it within the
    // socket's time-out from the first read: a peer that never pauses 10 ms cannot hold the
    // link (and the thread that asked) longer than a silent one. Returns the first read's
    // result (-1 or 0), kLate when the reply was still coming at the deadline, or the total
    // gathered; a total equal to `cap` means the reply did not fit.
    static constexpr int kLate = -2;
    int gather(uint8_t* buf, size_t cap, const Lock& lock)
    {
        const ErrandTimeout bounded(*this, lock);
        const int bound = bounded.leftMs() >= 0 ? std::min(boundMs(), std::max(bounded.leftMs(), 1001)) : boundMs();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(bound);
        int n = InetRead(sock, buf, int(cap));
        if (n <= 0)
            return n;
        size_t got = size_t(n);
        while (got < cap) {
            // A dripping reply is broken off by its errand's cancel as a silent one is.
            if (std::chrono::steady_clock::now() >= deadline || (lock.errand() && lock.errand()->cancelled()))
                return kLate;
            TV_DWORD avail = 0;
            if (!InetIsReadable(sock, kGatherWaitMs - kReadableSleepMs, &avail))
                break;
            const int more = InetRead(sock, buf + got, int(cap - got));
            if (more <= 0)
                break;
            got += size_t(more);
        }
        return int(got);
    }

    int boundMs() const { return replyBoundMs ? replyBoundMs.load() : timeoutS * 1000; }

    void logLate() const
    {
        platform::logLine("link", QStringLiteral("reply not finished within %1 s").arg(boundMs() / 1000.0));
    }

    // A frame exchange; the semaphore is held. `skip` header bytes are dropped from the reply,
    // and a reply shorter than `minimum` bytes is a failed exchange. With `need`, the reply
    // must also hold what its length field announces (or the link is closed: the rest may
    // still come) and at least `need` bytes once the header is dropped.
    int exchange(const Lock& lock, size_t sendSize, size_t skip, size_t minimum, uint8_t* reply, size_t cap,
                 size_t* replyLength, size_t need = 0)
    {
        std::memset(frameReply.data(), 0, frameReply.size());
        if (!writeAll(sock, sendBuf.data(), sendSize)) {
            platform::logLine("link", QStringLiteral("write failed: ") + netErrorText());
            closeLocked();
            return 0;
        }
        const int n = gather(frameReply.data(), frameReply.size(), lock);
        if (n >= 0 || n == kLate)
            lastTraffic = now();
        if (n == kLate)
            logLate();
        else if (n < 0)
            platform::logLine("link", QStringLiteral("read failed: ") + netErrorText());
        else if (size_t(n) >= frameReply.size())
            // What did not fit is still in the socket and would pass for the next reply.
            platform::logLine("link", QStringLiteral("frame reply too large"));
        if (n <= 0 || size_t(n) < minimum || size_t(n) >= frameReply.size()) {
            closeLocked();
            return 0;
        }
        if (need) {
            const size_t got = size_t(n) - skip;
            const uint8_t* h = frameReply.data() + skip;
            const size_t announced =
                skip == 1 ? 1 + size_t(h[0]) : (got >= 2 ? 2 + (size_t(h[0] & 0x0F) << 8 | h[1]) : 2);
            if (got < announced) {
                platform::logLine("link",
                                  QStringLiteral("frame reply cut short: %1 of %2 bytes").arg(got).arg(announced));
                closeLocked();
                return 0;
            }
            if (got < need) {
                platform::logLine("link",
                                  QStringLiteral("frame reply too short: %1 bytes, %2 read").arg(got).arg(need));
                return 0;
            }
        }
        const size_t len = std::min(size_t(n) > skip ? size_t(n) - skip : 0, cap);
        if (reply && len)
            std::memcpy(reply, frameReply.data() + skip, len);
        if (replyLength)
            *replyLength = len;
        return 1;
    }
};

CJsonClient::CJsonClient(QString& serverIp, QString& serverPort) : d(std::make_unique<Impl>(serverIp, serverPort)) {}

CJsonClient::~CJsonClient() { d->closeLocked(); }

void CJsonClient::setAddressPrompt(ServerAddressPrompt* prompt) { d->prompt = prompt; }

void CJsonClient::attach(AreaNodeTable* table, ServerInfo* info)
{
    d->table = table;
    d->info = info;
}

AreaNodeTable* CJsonClient::table() const { return d->table; }
ServerInfo* CJsonClient::serverInfo() const { return d->info; }

void CJsonClient::setProgressFactory(std::function<std::unique_ptr<OpenServerProgress>()> factory)
{
    d->progressFactory = std::move(factory);
}

std::unique_ptr<OpenServerProgress> CJsonClient::makeProgress() const
{
    return d->progressFactory ? d->progressFactory() : nullptr;
}

void CJsonClient::setLockWaitMs(int ms) { d->lockWaitMs = ms; }

void CJsonClient::setReplyBoundMs(int ms) { d->replyBoundMs = ms; }

int CJsonClient::socketHandle() const { return d->sock; }

void CJsonClient::breakOff(const Errand& errand)
{
    std::lock_guard l(d->ownerMutex);
    if (d->owner == &errand)
        cancelExchange();
}

void CJsonClient::cancelExchange()
{
    // The handle carries its generation, so one closed meanwhile is refused, never another's.
    if (const int s = d->sock; s != -1)
        InetCancel(s);
}

int CJsonClient::Init()
{
    if (d->initialised.exchange(true))
        return 1;
    return Connect();
}

int CJsonClient::Connect()
{
    Impl::Lock lock(*d);
    return d->open(lock) == 1 ? 1 : 0;
}

int CJsonClient::ConnectTo(const QString& ip, int port)
{
    Impl::Lock lock(*d);
    if (!lock.take())
        return 0;
    d->dropPending = false;
    d->closeLocked();
    const int s = netConnect(ip, port, INET_OPTION_FREETHREAD, kPollingConnectTimeoutS);
    if (s == -1) {
        platform::logLine("link", QStringLiteral("cannot connect to %1:%2: %3").arg(ip).arg(port).arg(netErrorText()));
        return 0;
    }
    d->sock = s;
    InetSetTimeout(s, kDialogTimeoutS);
    d->timeoutS = kDialogTimeoutS;
    d->lastTraffic = Impl::now();
    return 1;
}

void CJsonClient::Disconnect()
{
    platform::SemaphoreHold hold(d->sem, d->lockWaitMs);
    if (hold)
        d->closeLocked();
    else
        d->dropPending = true;  // the exchange under way keeps its socket; the next one reconnects
}

bool CJsonClient::connected() const { return d->sock != -1; }

int CJsonClient::SendFrame(uint8_t area, uint8_t n, const uint8_t* frame, uint8_t* reply, size_t replyCapacity,
                           size_t* replyLength)
{
    return sendFrame(area, n, frame, reply, replyCapacity, replyLength, 0);
}

int CJsonClient::SendFrameWhole(uint8_t area, uint8_t n, const uint8_t* frame, uint8_t* reply, size_t replyCapacity,
                                size_t need, size_t* replyLength)
{
    return sendFrame(area, n, frame, reply, replyCapacity, replyLength, std::max<size_t>(need, 1));
}

int CJsonClient::sendFrame(uint8_t area, uint8_t n, const uint8_t* frame, uint8_t* reply, size_t replyCapacity,
                           size_t* replyLength, size_t need)
{
    if (replyLength)
        *replyLength = 0;
    Impl::Lock lock(*d);
    if (d->open(lock) != 1) {
        clearReply(reply, replyCapacity);
        return -1;
    }
    d->sendBuf[0] = uint8_t(area | 0xA0);
    d->sendBuf[1] = n;
    if (n)
        std::memcpy(d->sendBuf.data() + 2, frame + 1, n);
    // Only now: callers may build the frame in the buffer that takes the reply.
    clearReply(reply, replyCapacity);
    return d->exchange(lock, size_t(n) + 2, 1, 1, reply, replyCapacity, replyLength, need);
}

int CJsonClient::SendExtFrame(uint8_t area, uint16_t length, const uint8_t* data, uint8_t* reply, size_t replyCapacity,
                              size_t* replyLength)
{
    return sendExtFrame(area, length, data, reply, replyCapacity, replyLength, 0);
}

int CJsonClient::SendExtFrameWhole(uint8_t area, uint16_t length, const uint8_t* data, uint8_t* reply,
                                   size_t replyCapacity, size_t need, size_t* replyLength)
{
    return sendExtFrame(area, length, data, reply, replyCapacity, replyLength, std::max<size_t>(need, 2));
}

int CJsonClient::sendExtFrame(uint8_t area, uint16_t length, const uint8_t* data, uint8_t* reply, size_t replyCapacity,
                              size_t* replyLength, size_t need)
{
    if (replyLength)
        *replyLength = 0;
    if (length > kMaxExtData) {
        platform::logLine("link", QStringLiteral("extended frame of %1 bytes does not fit").arg(length));
        clearReply(reply, replyCapacity);
        return 0;
    }
    Impl::Lock lock(*d);
    if (d->open(lock) != 1) {
        clearReply(reply, replyCapacity);
        return -1;
    }
    uint8_t* b = d->sendBuf.data();
    b[0] = 0xFF;
    b[1] = 0x00;
    b[2] = 0x5A;
    b[3] = 0xA5;
    b[4] = uint8_t(((area & 0x0F) << 4) | ((length >> 8) & 0x0F));
    b[5] = uint8_t(length & 0xFF);
    if (length)
        std::memcpy(b + kExtHeaderSize, data, length);
    clearReply(reply, replyCapacity);
    return d->exchange(lock, size_t(length) + kExtHeaderSize, 4, 5, reply, replyCapacity, replyLength, need);
}

Json::Value& CJsonClient::request() { return d->mine().request; }

Json::Value CJsonClient::reply() const
{
    std::lock_guard l(d->threadsMutex);
    auto it = d->threads.find(std::this_thread::get_id());
    return it == d->threads.end() ? Json::Value() : it->second.reply;
}

int CJsonClient::Transact(const QString& login)
{
    Impl::PerThread& me = d->mine();
    me.request["l_user"] = ConvertStringToUtf8(login);
    const std::string text = linkjson::WriteJsonRequest(me.request);

    Impl::Lock lock(*d);
    if (d->open(lock) != 1)
        return -1;
    if (d->jsonReply.size() != kJsonBufferSize)
        d->jsonReply.assign(kJsonBufferSize, 0);
    else
        d->jsonReply[0] = 0;
    if (!writeAll(d->sock, reinterpret_cast<const uint8_t*>(text.data()), text.size()))
        platform::logLine("link", QStringLiteral("write failed: ") + netErrorText());
    // The whole buffer is offered: a reply that fills it has no room for its end and is refused.
    const int n = d->gather(d->jsonReply.data(), kJsonBufferSize, lock);
    d->lastTraffic = Impl::now();
    int result;
    if (n == Impl::kLate) {
        d->logLate();
        result = -1;
    } else if (n < 0) {
        platform::logLine("link", QStringLiteral("read failed: ") + netErrorText());
        result = -3;
    } else if (n == 0) {
        result = 0;
    } else if (size_t(n) >= kJsonBufferSize) {
        platform::logLine("link", QStringLiteral("JSON reply too large"));
        result = -1;
    } else {
        d->jsonReply[size_t(n)] = 0;
        Json::Value parsed;
        const std::string_view text(reinterpret_cast<const char*>(d->jsonReply.data()), size_t(n));
        const int parse = linkjson::ParseJsonReply(text, parsed);
        result = parse == 1 ? 1 : -1;
        if (parse == -6)
            platform::logLine("link", QStringLiteral("JSON reply without \"resp_array\""));
        else if (parse != 1)
            platform::logLine("link", linkjson::IsCutShort(text) ? QStringLiteral("JSON reply cut short")
                                                                 : QStringLiteral("JSON reply does not parse"));
        if (result == 1) {
            std::lock_guard l(d->threadsMutex);
            me.reply.swap(parsed);
        }
    }
    if (result != 1)
        d->closeLocked();
    return result;
}

namespace {
template <typename F>
bool run(CJsonClient& c, const QString& login, F build)
{
    Json::Value& req = c.request();
    req = Json::Value(Json::objectValue);
    build(req);
    return c.Transact(login) > 0;
}
}  // namespace

bool CJsonClient::GetServerInfo(const QString& login)
{
    return run(*this, login, [](Json::Value& r) { linkjson::AddServerInfo(r); });
}

bool CJsonClient::GetAreaTable(const QString& login, int firstArea, int lastArea, int startNode, int endNode)
{
    return run(*this, login,
               [&](Json::Value& r) { linkjson::AddAreaTable(r, firstArea, lastArea, startNode, endNode); });
}

bool CJsonClient::GetAreaTableShort(const QString& login, int firstArea, int lastArea, int startNode, int endNode)
{
    return run(*this, login,
               [&](Json::Value& r) { linkjson::AddAreaTableShort(r, firstArea, lastArea, startNode, endNode); });
}

bool CJsonClient::GetAreaNames(const QString& login, int firstArea, int lastArea, int startNode, int endNode)
{
    return run(*this, login,
               [&](Json::Value& r) { linkjson::AddAreaNames(r, firstArea, lastArea, startNode, endNode); });
}

bool CJsonClient::GetPointRange(const QString& login, int area, uint8_t node, uint16_t start, uint16_t end)
{
    return run(*this, login, [&](Json::Value& r) { linkjson::AddPointRange(r, area, node, start, end); });
}

bool CJsonClient::GetPointRanges(const QString& login, int area, int firstNode, int lastNode)
{
    return run(*this, login, [&](Json::Value& r) {
        for (int n = firstNode; n <= lastNode; ++n)
            linkjson::AddPointRange(r, area, n, 0, int(AreaNodeTable::kPoints) - 1);
    });
}

bool CJsonClient::GetIoStatus(const QString& login, int area, uint8_t node, uint16_t firstIndex, uint16_t lastIndex)
{
    if (!d->table)
        return false;
    return run(*this, login,
               [&](Json::Value& r) { linkjson::AddIoStatus(r, *d->table, area, node, firstIndex, lastIndex); });
}

bool CJsonClient::GetNetIdNames(const QString& login, int firstArea, int lastArea, uint8_t startNode, uint8_t endNode)
{
    if (!d->table)
        return false;
    return run(*this, login,
               [&](Json::Value& r) { linkjson::AddNetIdNames(r, *d->table, firstArea, lastArea, startNode, endNode); });
}

int CJsonClient::ParseTables()
{
    if (!d->table)
        return 0;
    return linkjson::ParseTablesInto(reply(), *d->table);
}

int CJsonClient::OpenServer(bool showProgress)
{
    if (!d->table || !d->info)
        return 0;
    std::unique_ptr<OpenServerProgress> progress = showProgress ? makeProgress() : nullptr;
    // The operator's Cancel breaks off the request under way, not only the next one.
    Errand errand;
    const auto exchange = [&] {
        const Errand::Scope scope(*this, errand);
        return RunOpenServer(*this, *d->table, *d->info, d->ip, d->port, progress.get());
    };
    OpenServerResult r = progress ? progress->run(exchange, [&errand] { errand.cancel(); }) : exchange();
    progress.reset();
    if (r.cancelled) {
        platform::logLine("link", QStringLiteral("the reload from the server was cancelled"));
        platform::AfxMessageBox(kReloadCancelled, platform::MB_ICONINFORMATION);
        return kOpenCancelled;
    }
    if (!r.ok) {
        platform::AfxMessageBox(r.message, platform::MB_ICONERROR);
        return 0;
    }
    return 1;
}

int CJsonClient::clampPort(const QString& text)
{
    const QByteArray t = text.trimmed().toLatin1();
    int v = 0;
    auto [p, ec] = std::from_chars(t.constData(), t.constData() + t.size(), v);
    if (ec != std::errc() || p != t.constData() + t.size() || t.isEmpty() || v < 1023 || v > 65535)
        return kDefaultPort;
    return v;
}

uint8_t CJsonClient::XorChecksum(const uint8_t* data, uint16_t length, uint8_t seed)
{
    for (uint16_t i = 0; i < length; ++i)
        seed ^= data[i];
    return seed;
}

uint8_t CJsonClient::SumChecksum(const uint8_t* data, uint16_t length, uint8_t seed)
{
    for (uint16_t i = 0; i < length; ++i)
        seed = uint8_t(seed + data[i]);
    return seed;
}
