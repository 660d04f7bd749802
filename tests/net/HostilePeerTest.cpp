// The listener and the server engine against callers that drip, stall, reset and read nothing,
// and with the descriptor table full; every test counts callbacks, and descriptors and threads
// before and after.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <fcntl.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "EventPump.h"
#include "ProcessCounts.h"
#include "TestCerts.h"
#include "TovrinNet.h"
#include "TovrinWindow.h"
#include "tests/common/ChildProcess.h"
#include "tests/common/WaitUntil.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// A thread's voluntary context switches: each is a wait it went into (a poll that blocked, a
// pause), so a loop that never waits does not add to it.
long voluntarySwitches(const std::string& statusFile)
{
    std::ifstream in(statusFile);
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
            return std::atol(line.c_str() + 24);
    return -1;
}
// The same of another thread, through a descriptor opened beforehand (the test reads it while
// the descriptor table is full).
class SwitchCounter {
public:
    explicit SwitchCounter(uint32_t thread)
        : m_fd(open(("/proc/self/task/" + std::to_string(thread) + "/status").c_str(), O_RDONLY | O_CLOEXEC))
    {}
    ~SwitchCounter()
    {
        if (m_fd >= 0)
            close(m_fd);
    }
    long get() const
    {
        char text[4096];
        const ssize_t n = m_fd < 0 ? -1 : pread(m_fd, text, sizeof text - 1, 0);
        if (n <= 0)
            return -1;
        text[n] = 0;
        const char* at = std::strstr(text, "\nvoluntary_ctxt_switches:");
        return at ? std::atol(at + 25) : -1;
    }

private:
    int m_fd;
};

// Callers of peer.py ("caller" mode) started side by side: each has connected (its first line is
// "LOCAL <port>") when this returns.
std::vector<std::unique_ptr<ChildProcess>> callers(int port, int count, std::vector<std::string> args = {})
{
    args.insert(args.begin(), {testsupport::python(), (testsupport::sourceDir() / "tests/net/peer.py").string(),
                               "caller", std::to_string(port)});
    std::vector<std::unique_ptr<ChildProcess>> started;
    for (int i = 0; i < count; ++i)
        started.push_back(std::make_unique<ChildProcess>(args));
    for (auto& p : started) {
        std::string first;
        EXPECT_TRUE(p->line(first) && first.rfind("LOCAL ", 0) == 0) << first;
    }
    return started;
}

std::unique_ptr<ChildProcess> caller(int port, std::vector<std::string> args = {})
{
    return std::move(callers(port, 1, std::move(args)).front());
}

std::string peerScript() { return (testsupport::sourceDir() / "tests/net/peer.py").string(); }

// The lowest descriptor number not in use: with the soft limit at it, the next descriptor fails
// with EMFILE; at it + 1 exactly one more can be made.
int lowestFreeDescriptor()
{
    int fd = 0;
    while (fcntl(fd, F_GETFD) != -1)
        ++fd;
    return fd;
}

class SoftDescriptorLimit {
public:
    explicit SoftDescriptorLimit(rlim_t limit)
    {
        getrlimit(RLIMIT_NOFILE, &m_saved);
        rlimit lowered = m_saved;
        lowered.rlim_cur = limit;
        m_ok = setrlimit(RLIMIT_NOFILE, &lowered) == 0;
    }
    ~SoftDescriptorLimit() { restore(); }
    void restore()
    {
        if (m_ok)
            setrlimit(RLIMIT_NOFILE, &m_saved);
        m_ok = false;
    }
    bool ok() const { return m_ok; }

private:
    rlimit m_saved{};
    bool m_ok = false;
};

// What a server's callback saw, and what it is told to do.
struct Seen {
    std::mutex mutex;
    std::vector<uint32_t> acceptErrors, connectErrors;
    std::vector<int> clients;
    std::atomic<int> connects{0}, reads{0}, disconnects{0}, accepted{0}, timeouts{0};
    // READ: switches of the client thread at the first READ and at the 511th.
    std::atomic<long> switchesAtFirstRead{-1}, switchesAtLastRead{-1};
    // READ: stay in the callback until released (a program's own wait, which no stop reaches).
    std::atomic<bool> holdInRead{false}, inRead{false};
    // CONNECT without error: write this much (blocking) to the caller.
    std::atomic<int> writeOnConnect{0};
    std::atomic<bool> writing{false};
    // Stop the server from the ACCEPT or the READ callback.
    std::atomic<unsigned> stopOn{0};
    std::atomic<int> server{-1};
    std::atomic<int> stopResult{-1};
};

void seenProc(TV_SOCKET h, unsigned ev, TV_DWORD error, uintptr_t param)
{
    auto* s = reinterpret_cast<Seen*>(param);
    if (ev == s->stopOn.load() && s->stopResult.load() < 0) {
        s->stopResult = InetServerStop(s->server.load()) ? 1 : 0;
        return;
    }
    switch (ev) {
    case INET_EVENT_ACCEPT:
        if (error) {
            std::lock_guard<std::mutex> lock(s->mutex);
            s->acceptErrors.push_back(error);
        } else {
            ++s->accepted;
        }
        break;
    case INET_EVENT_CONNECT: {
        {
            std::lock_guard<std::mutex> lock(s->mutex);
            if (error)
                s->connectErrors.push_back(error);
            else
                s->clients.push_back(h);
        }
        if (error)
            break;
        ++s->connects;
        if (int n = s->writeOnConnect.load()) {
            std::vector<char> data(size_t(n), 'w');
            s->writing = true;
            InetWrite(h, data.data(), n);
        }
        break;
    }
    case INET_EVENT_READ: {
        s->inRead = true;
        if (s->holdInRead.load())
            testsupport::waitUntil([&] { return !s->holdInRead.load(); }, std::chrono::seconds(60));
        // The data is left unread.
        const int n = ++s->reads;
        if (n == 1)
            s->switchesAtFirstRead = voluntarySwitches("/proc/thread-self/status");
        else if (n == 1 + 10 * 51)
            s->switchesAtLastRead = voluntarySwitches("/proc/thread-self/status");
        break;
    }
    case INET_EVENT_DISCONNECT: ++s->disconnects; break;
    case INET_EVENT_TIMEOUT:
        if (h == s->server.load())
            ++s->timeouts;
        break;
    default: break;
    }
}

class HostileCallers : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(InetInitializeA());
        baseDescriptors = openDescriptors();
        baseThreads = threads();
    }
    void TearDown() override { InetUninitialize(); }

    int start(uint32_t timeout = 20, int priority = INET_PRIORITY_NORMAL, uint32_t options = 0,
              LPSECURITYCREDENTIALS credentials = nullptr, int maxClients = 0)
    {
        int h = InetServerStartA("127.0.0.1", 0, 0, maxClients, timeout, priority, options, &seenProc,
                                 reinterpret_cast<uintptr_t>(&seen), credentials);
        EXPECT_NE(h, INVALID_SERVER) << std::hex << InetGetLastError();
        INTERNET_ADDRESS a{};
        InetGetLocalAddress(h, 0, &a, &port);
        seen.server = h;
        return h;
    }
    // Every descriptor and thread the library made is gone again; peers still running hold two
    // pipe ends each.
    void expectNothingLeft(int peers = 0)
    {
        const int baseDescriptors = this->baseDescriptors + 2 * peers;
        EXPECT_TRUE(testsupport::waitUntil([&] { return threads() == baseThreads; }, seconds(20)))
            << threads() << " threads, " << baseThreads << " before";
        EXPECT_TRUE(testsupport::waitUntil([&] { return openDescriptors() == baseDescriptors; }, seconds(20)))
            << openDescriptors() << " descriptors, " << baseDescriptors << " before: " << descriptorList();
    }
    std::vector<uint32_t> acceptErrors()
    {
        std::lock_guard<std::mutex> lock(seen.mutex);
        return seen.acceptErrors;
    }
    std::vector<uint32_t> connectErrors()
    {
        std::lock_guard<std::mutex> lock(seen.mutex);
        return seen.connectErrors;
    }
    // A server's credentials: the test certificate for localhost in a PKCS#12 file (made on
    // first use: the tests without TLS make no certificates).
    SECURITYCREDENTIALS serverCredentials()
    {
        if (!certs) {
            certs = std::make_unique<TestCerts>();
            EXPECT_TRUE(certs->ok());
            EXPECT_TRUE(certs->issue("good", "localhost"));
            p12 = certs->path("good.p12");
            EXPECT_TRUE(certs->pkcs12("good", p12, "Door Server", "pw"));
        }
        SECURITYCREDENTIALS creds{};
        creds.dwSize = sizeof creds;
        creds.lpszCertStore = p12.c_str();
        creds.lpszCertName = "Door Server";
        creds.lpszPassword = "pw";
        return creds;
    }

    Seen seen;
    int port = 0;
    int baseDescriptors = 0, baseThreads = 0;
    std::unique_ptr<TestCerts> certs;
    std::string p12;
};

struct Transport {
    const char* name;
    bool tls;
};
constexpr Transport kTransports[] = {{"plain TCP", false}, {"TLS", true}};

}  // namespace

// With the descriptor table full, or too full for what a new client needs, callers stay pending:
// none is taken from the backlog only to be closed again, and none is told as accepted. The
// server reports the want of descriptors once and tries again after a pause, instead of polling
// the pending caller again at once; once descriptors are back, the waiting callers are served.
TEST_F(HostileCallers, FullDescriptorTableIsReportedOnceAndRetriedAfterAPause_NotAsWritten)
{
    const uint32_t kTooManyFiles = 0x80040000u + 10024u;
    struct Case {
        const char* name;
        int spare;  // descriptors left below what a client needs (three)
    } cases[] = {{"none", 0}, {"one", 1}, {"two", 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            std::lock_guard<std::mutex> lock(seen.mutex);
            seen.acceptErrors.clear();
        }
        seen.connects = 0;
        int h = start();
        // One caller served first, so the throttle of a first accept plays no part.
        caller(port).reset();
        ASSERT_TRUE(testsupport::waitUntil([&] { return seen.connects.load() == 1; }, seconds(20)));
        ASSERT_TRUE(InetServerSuspend(h));
        auto a = caller(port), b = caller(port);
        const SwitchCounter serverWaits(InetGetServerThreadId(h));
        const int acceptedBefore = seen.accepted.load();
        {
            SoftDescriptorLimit full(rlim_t(lowestFreeDescriptor() + c.spare));
            ASSERT_TRUE(full.ok());
            ASSERT_TRUE(InetServerResume(h));
            ASSERT_TRUE(testsupport::waitUntil([&] { return !acceptErrors().empty(); }, seconds(20)));
            // The server thread goes through several more waits while the table stays full.
            const long switches = serverWaits.get();
            EXPECT_TRUE(testsupport::waitUntil([&] { return serverWaits.get() >= switches + 3; }, seconds(10)));
            EXPECT_EQ(acceptErrors().size(), 1u);
            EXPECT_EQ(acceptErrors().front(), kTooManyFiles);
            EXPECT_EQ(seen.accepted.load(), acceptedBefore) << "a caller told as accepted, then dropped";
        }
        // Descriptors are back: the callers that waited are served, and a new one too.
        auto after = caller(port, {"send", "x"});
        EXPECT_TRUE(testsupport::waitUntil([&] { return seen.connects.load() >= 4; }, seconds(20)))
            << seen.connects.load() << " served";
        EXPECT_TRUE(InetServerStop(h));
        EXPECT_LE(acceptErrors().size(), 1u);
    }
    expectNothingLeft();
}

// Twenty callers while a few descriptors are left beside those in use: a TLS server leaves them
// pending as a plain one does. None is taken only to fail its handshake for want of a descriptor
// (its certificate file unreadable, then reset), and the shortage is reported once; once
// descriptors are back, every caller is served.
TEST_F(HostileCallers, SecureServerShortOfDescriptorsLeavesCallersPendingLikePlain_NotAsWritten)
{
    const uint32_t kTooManyFiles = 0x80040000u + 10024u;
    constexpr int kCallers = 20, kSpare = 5;
    for (const Transport& t : kTransports) {
        SCOPED_TRACE(t.name);
        {
            std::lock_guard<std::mutex> lock(seen.mutex);
            seen.acceptErrors.clear();
            seen.connectErrors.clear();
        }
        seen.connects = 0;
        seen.accepted = 0;
        SECURITYCREDENTIALS creds{};
        if (t.tls)
            creds = serverCredentials();
        const std::vector<std::string> callerArgs =
            t.tls ? std::vector<std::string>{"tls"} : std::vector<std::string>{};
        int h = start(20, INET_PRIORITY_NORMAL, t.tls ? INET_OPTION_SECURE : 0, t.tls ? &creds : nullptr);
        // One caller served first, so the throttle of a first accept plays no part.
        {
            auto first = caller(port, callerArgs);
            ASSERT_TRUE(testsupport::waitUntil([&] { return seen.connects.load() == 1; }, seconds(20)));
        }
        ASSERT_TRUE(InetServerSuspend(h));
        auto waiting = callers(port, kCallers, callerArgs);
        const SwitchCounter serverWaits(InetGetServerThreadId(h));
        {
            SoftDescriptorLimit short_(rlim_t(lowestFreeDescriptor() + kSpare));
            ASSERT_TRUE(short_.ok());
            ASSERT_TRUE(InetServerResume(h));
            ASSERT_TRUE(testsupport::waitUntil([&] { return !acceptErrors().empty(); }, seconds(20)));
            // Several more tries of the server thread while the table stays short.
            const long switches = serverWaits.get();
            EXPECT_TRUE(testsupport::waitUntil([&] { return serverWaits.get() >= switches + 4; }, seconds(10)));
            std::cout << "[ figure ] " << t.name << ": " << seen.accepted.load() - 1 << " of " << kCallers
                      << " taken while short, shortage reported " << acceptErrors().size() << " times, "
                      << connectErrors().size() << " failed connections" << std::endl;
            EXPECT_EQ(acceptErrors(), std::vector<uint32_t>{kTooManyFiles});
            EXPECT_EQ(connectErrors(), std::vector<uint32_t>{}) << "a caller taken without the descriptors it needs";
        }
        // Descriptors are back: every caller that waited is served.
        EXPECT_TRUE(testsupport::waitUntil([&] { return seen.connects.load() == 1 + kCallers; }, seconds(30)))
            << seen.connects.load() << " served";
        EXPECT_TRUE(connectErrors().empty());
        EXPECT_TRUE(InetServerStop(h));
    }
    expectNothingLeft();
}

// A caller whose data nobody reads keeps the client's socket ready: at the priorities without a
// sleep per loop the client thread still waits 10 ms every 51 loops.
TEST_F(HostileCallers, UnreadDataDoesNotKeepTheClientThreadFromWaiting)
{
    for (int priority : {INET_PRIORITY_NORMAL, INET_PRIORITY_HIGH, INET_PRIORITY_CRITICAL}) {
        SCOPED_TRACE(priority);
        seen.reads = 0;
        seen.switchesAtFirstRead = seen.switchesAtLastRead = -1;
        int h = start(20, priority);
        auto unread = caller(port, {"send", "unread"});
        ASSERT_TRUE(testsupport::waitUntil([&] { return seen.switchesAtLastRead.load() >= 0; }, seconds(60)));
        // 510 loops: at least ten waits of their own.
        EXPECT_GE(seen.switchesAtLastRead.load() - seen.switchesAtFirstRead.load(), 10);
        EXPECT_TRUE(InetServerStop(h));
    }
    expectNothingLeft();
}

// A stop reaches a client inside its TLS handshake (a caller that never sends its hello) and a
// client blocked writing to a caller that reads nothing, with no time-out to end either: both are
// aborted (their callers see a reset) where idle clients are disconnected.
TEST_F(HostileCallers, StopResetsClientsInsideTheHandshakeOrAWrite_NotAsWritten)
{
    SECURITYCREDENTIALS creds = serverCredentials();
    seen.writeOnConnect = 16 << 20;
    int h = start(0, INET_PRIORITY_NORMAL, INET_OPTION_SECURE, &creds);
    auto silent = caller(port);
    ChildProcess reader({testsupport::python(), peerScript(), "lines", "client:" + std::to_string(port), "tls"});
    ASSERT_TRUE(reader.waitFor("READY"));
    ASSERT_TRUE(
        testsupport::waitUntil([&] { return seen.writing.load() && InetGetClientThreads(h) == 2; }, seconds(20)));
    EXPECT_TRUE(InetServerStop(h)) << std::hex << InetGetLastError();
    EXPECT_EQ(InetGetServerStatus(h), -1);
    std::string end;
    EXPECT_TRUE(silent->line(end, 10000));
    EXPECT_EQ(end, "RESET");
    expectNothingLeft(2);
}

// A stop from the server's own callbacks does not wait for the thread it is called on.
TEST_F(HostileCallers, StopFromTheServersOwnCallbacksDoesNotWaitForItself_NotAsWritten)
{
    for (unsigned event : {INET_EVENT_ACCEPT, INET_EVENT_READ}) {
        SCOPED_TRACE(event);
        seen.stopResult = -1;
        seen.stopOn = event;
        start();
        auto sender = caller(port, {"send", "x"});
        // Well within the 15 s a stop waits for a thread.
        ASSERT_TRUE(testsupport::waitUntil([&] { return seen.stopResult.load() >= 0; }, seconds(10)));
        EXPECT_EQ(seen.stopResult.load(), 1);
        EXPECT_TRUE(testsupport::waitUntil([&] { return InetGetServerStatus(seen.server.load()) == -1; }, seconds(10)));
    }
    expectNothingLeft();
}

// A client thread that stays in its callback outlives the stop's wait: the stop fails with a
// time-out instead of reporting a server whose threads still run as stopped.
TEST_F(HostileCallers, StopFailsWhileAClientThreadOutlivesIt_NotAsWritten)
{
    seen.holdInRead = true;
    int h = start();
    auto sender = caller(port, {"send", "x"});
    ASSERT_TRUE(testsupport::waitUntil([&] { return seen.inRead.load(); }, seconds(20)));
    EXPECT_FALSE(InetServerStop(h));
    EXPECT_EQ(InetGetLastError(), TV_ERROR_OPERATION_TIMEOUT);
    seen.holdInRead = false;
    expectNothingLeft(1);
}

// Callers that drip their TLS hello a byte a second, each byte well within the time-out of 3 s:
// the handshake as a whole gets the time-out, and they are dropped at it (an ACCEPT error: they
// never became clients).
TEST_F(HostileCallers, DrippedTlsHelloIsCutAtTheTimeOut_NotAsWritten)
{
    SECURITYCREDENTIALS creds = serverCredentials();
    int h = start(3, INET_PRIORITY_NORMAL, INET_OPTION_SECURE, &creds, 3);
    std::vector<std::unique_ptr<ChildProcess>> drips;
    for (int i = 0; i < 3; ++i)
        drips.push_back(std::make_unique<ChildProcess>(
            std::vector<std::string>{testsupport::python(), peerScript(), "drip-hello", std::to_string(port), "1"}));
    for (auto& d : drips) {
        std::string line;
        // Cut after about 3 of its few hundred bytes; the whole hello would take minutes.
        ASSERT_TRUE(d->waitFor("CLOSED", &line, 30000));
        EXPECT_LT(std::atoi(line.c_str() + 7), 20) << line;
    }
    ASSERT_TRUE(testsupport::waitUntil(
        [&] {
            std::lock_guard<std::mutex> lock(seen.mutex);
            return seen.acceptErrors.size() == 3;
        },
        seconds(10)));
    {
        std::lock_guard<std::mutex> lock(seen.mutex);
        EXPECT_EQ(seen.acceptErrors, std::vector<uint32_t>(3, TV_ERROR_OPERATION_TIMEOUT));
        EXPECT_TRUE(seen.connectErrors.empty());
    }
    // Their places are free again: a good caller is served.
    ChildProcess good(
        {"openssl", "s_client", "-connect", "127.0.0.1:" + std::to_string(port), "-CAfile", certs->caFile(), "-brief"});
    EXPECT_TRUE(good.waitFor("CONNECTION ESTABLISHED"));
    EXPECT_TRUE(testsupport::waitUntil([&] { return seen.connects.load() == 1; }, seconds(20)));
    EXPECT_TRUE(InetServerStop(h));
    expectNothingLeft(4);
}

// Without a time-out a TLS caller that never finishes its hello is still dropped, after a minute.
TEST_F(HostileCallers, SilentTlsCallerIsDroppedAfterAMinuteWithoutATimeOut_NotAsWritten)
{
    SECURITYCREDENTIALS creds = serverCredentials();
    int h = start(0, INET_PRIORITY_NORMAL, INET_OPTION_SECURE, &creds);
    {
        auto silent = caller(port);
        std::string end;
        EXPECT_TRUE(silent->line(end, 90000));
        EXPECT_EQ(end, "RESET");  // a failed handshake aborts the connection
    }
    ASSERT_TRUE(testsupport::waitUntil(
        [&] {
            std::lock_guard<std::mutex> lock(seen.mutex);
            return !seen.acceptErrors.empty();
        },
        seconds(10)));
    {
        std::lock_guard<std::mutex> lock(seen.mutex);
        EXPECT_EQ(seen.acceptErrors, std::vector<uint32_t>{TV_ERROR_OPERATION_TIMEOUT});
        EXPECT_TRUE(seen.connectErrors.empty());
    }
    EXPECT_TRUE(InetServerStop(h));
    expectNothingLeft();
}

// A secure server whose certificate cannot be had fails to start, and leaves no listener.
TEST_F(HostileCallers, SecureServerWithoutItsCertificateDoesNotStart)
{
    TestCerts certs;
    ASSERT_TRUE(certs.ok());
    ASSERT_TRUE(certs.issue("good", "localhost"));
    const std::string p12 = certs.path("good.p12");
    ASSERT_TRUE(certs.pkcs12("good", p12, "Door Server", "pw"));
    const std::string missing = certs.path("missing.p12");
    struct Case {
        const char* name;
        const char* store;
        const char* password;
    } cases[] = {{"missing file", missing.c_str(), "pw"}, {"wrong password", p12.c_str(), "wrong"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SECURITYCREDENTIALS creds{};
        creds.dwSize = sizeof creds;
        creds.lpszCertStore = c.store;
        creds.lpszCertName = "Door Server";
        creds.lpszPassword = c.password;
        EXPECT_EQ(InetServerStartA("127.0.0.1", 0, 0, 0, 5, INET_PRIORITY_NORMAL, INET_OPTION_SECURE, &seenProc,
                                   reinterpret_cast<uintptr_t>(&seen), &creds),
                  INVALID_SERVER);
        EXPECT_EQ(InetGetLastError(), TV_ERROR_SECURITY_CREDENTIALS);
        EXPECT_EQ(openDescriptors(), baseDescriptors);
    }
    expectNothingLeft();
}

// A broadcast goes to every client beside one that reads nothing, and counts only whole copies:
// the others are served while that one waits, by its time-out or, without one, by the copy's own
// bound of 10 s. The result is the number of copies delivered (not -1 when one failed), and the
// last error tells the first failure.
TEST_F(HostileCallers, BroadcastIsNotHeldUpByAClientThatReadsNothingAndCountsItsCopies_NotAsWritten)
{
    const int size = 4 << 20;
    struct Case {
        const char* name;
        uint32_t timeout;
        bool readsAtLast;
        int result;  // copies delivered, also when one failed
        uint32_t error;
    } cases[] = {{"no time-out, the slow one reads at last", 0, true, 3, 0},
                 {"time-out, the slow one reads too late", 2, false, 2, TV_ERROR_OPERATION_TIMEOUT},
                 {"no time-out, the slow one never reads: the copy's bound", 0, false, 2, TV_ERROR_OPERATION_TIMEOUT}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        seen.connects = 0;
        int h = start(c.timeout);
        // In list order: a reader, the one that reads nothing, a reader.
        std::vector<std::unique_ptr<ChildProcess>> callers;
        for (bool hold : {false, true, false}) {
            std::vector<std::string> args{"expect", std::to_string(size)};
            if (hold)
                args.push_back("hold");
            callers.push_back(caller(port, args));
            const int n = int(callers.size());
            ASSERT_TRUE(testsupport::waitUntil([&] { return seen.connects.load() == n; }, seconds(20)));
        }
        std::vector<char> data(size_t(size), 'b');
        std::atomic<int> result{-2};
        std::atomic<uint32_t> error{0};
        std::thread caster([&] {
            result = InetServerBroadcast(h, data.data(), size);
            error = InetGetLastError();
        });
        // The readers have theirs while the slow one still waits (for ever, without a time-out).
        for (size_t i : {size_t(0), size_t(2)}) {
            std::string got;
            EXPECT_TRUE(callers[i]->line(got, 20000));
            EXPECT_EQ(got, "GOT " + std::to_string(size)) << i;
        }
        // Without a time-out the slow one's copy waits until it reads at last; with one, it has
        // failed before.
        if (c.readsAtLast)
            callers[1]->closeInput();
        caster.join();
        callers[1]->closeInput();
        EXPECT_EQ(result.load(), c.result);
        EXPECT_EQ(error.load(), c.error) << std::hex << error.load();
        EXPECT_TRUE(InetServerStop(h));
    }
    expectNothingLeft();
}

// Broadcasts of one TLS record each to three clients, one of which reads nothing through a small
// receive buffer, until its socket is full: a copy counts only once the socket has taken all of
// it. The
// bytes the call counted for that client are the bytes it then receives, over TLS (where the
// last record may be left partly sent) as over plain TCP, and the broadcast that could not
// deliver all three tells the time-out.
TEST_F(HostileCallers, BroadcastCountsACopyOnlyWhenItWasWhollySent_NotAsWritten)
{
    constexpr int kSize = 4000, kMostBroadcasts = 10000;
    const std::string data(size_t(kSize), 'c');
    for (const Transport& t : kTransports) {
        SCOPED_TRACE(t.name);
        seen.connects = 0;
        SECURITYCREDENTIALS creds{};
        if (t.tls)
            creds = serverCredentials();
        // A time-out of 1 s ends the wait for the full client's copy.
        int h = start(1, INET_PRIORITY_NORMAL, t.tls ? INET_OPTION_SECURE : 0, t.tls ? &creds : nullptr);
        std::vector<std::unique_ptr<ChildProcess>> callers;
        for (bool full : {false, false, true}) {
            std::vector<std::string> args;
            if (t.tls)
                args.push_back("tls");
            if (full)
                args.insert(args.end(), {"hold", "small"});
            callers.push_back(caller(port, args));
            const int n = int(callers.size());
            ASSERT_TRUE(testsupport::waitUntil([&] { return seen.connects.load() == n; }, seconds(20)));
        }
        int counted = 0, last = 3;
        uint32_t error = 0;
        int broadcasts = 0;
        while (last == 3 && broadcasts < kMostBroadcasts) {
            last = InetServerBroadcast(h, data.data(), kSize);
            error = InetGetLastError();
            ++broadcasts;
            if (last == 3)
                ++counted;
        }
        std::cout << "[ figure ] " << t.name << ": " << broadcasts << " broadcasts, the last " << last
                  << " copies with last error 0x" << std::hex << error << std::dec << std::endl;
        EXPECT_EQ(last, 2);
        EXPECT_EQ(error, TV_ERROR_OPERATION_TIMEOUT) << std::hex << error;
        // The full client reads now: every copy counted for it arrives while the server still
        // runs (over plain TCP also the part of the last copy the socket took).
        ASSERT_GT(counted, 0);
        const int expected = counted * kSize;
        callers[2]->write(std::to_string(expected) + "\n");
        std::string got;
        EXPECT_TRUE(callers[2]->line(got, 10000)) << "counted " << counted << " copies, never received";
        const int received = got.rfind("GOT ", 0) == 0 ? std::atoi(got.c_str() + 4) : -1;
        std::cout << "[ figure ] " << t.name << ": " << expected << " bytes counted for the full client, "
                  << received << " received" << std::endl;
        EXPECT_GE(received, expected) << got;
        EXPECT_LT(received, expected + kSize) << got;
        EXPECT_TRUE(InetServerStop(h));
    }
    expectNothingLeft();
}

namespace {

constexpr unsigned kListenMsg = 0x402;
constexpr unsigned kNetworkNote = 0x1E01;  // the library's own message for a socket's notification

struct Listening {
    TV_SOCKET listener = INVALID_SOCKET;
    TV_HWND wnd = nullptr;
    TV_HWND sentinelWnd = nullptr;  // its only socket has data nobody reads: the timer re-posts it
    int sentinelReads = 0;
    int acceptEvents = 0;
    std::vector<TV_SOCKET> accepted;
    std::vector<uint32_t> failures;
    bool busyFirst = true;  // the first handler waits for two of the timer's looks
    bool timerLooksSeen = false;
};

bool takeSentinelNote(Listening& ls)
{
    TV_MSG m;
    return TvPeekMessage(&m, ls.sentinelWnd, kNetworkNote, kNetworkNote, TV_TRUE);
}

// Takes one caller for each ACCEPT. The first handler keeps the thread busy across two of the
// shared timer's looks (seen as the sentinel's notifications, taken off the queue) before it
// accepts, as a busy program would: the timer has then posted two notifications of its own for
// the listener, whose callers were all still pending.
intptr_t listeningProc(TV_HWND hwnd, unsigned msg, uintptr_t w, intptr_t l)
{
    auto* ls = static_cast<Listening*>(TvGetWindowData(hwnd));
    if (msg != kListenMsg || !ls || TV_SOCKET(w) != ls->listener || (unsigned(l) & 0xFFFF) != INET_EVENT_ACCEPT)
        return 0;
    if (++ls->acceptEvents == 1 && ls->busyFirst) {
        while (takeSentinelNote(*ls)) {}
        ls->timerLooksSeen = testsupport::waitUntil([&] { return takeSentinelNote(*ls); }, seconds(15)) &&
                             testsupport::waitUntil([&] { return takeSentinelNote(*ls); }, seconds(15));
    }
    TV_SOCKET h = InetAccept(ls->listener, 5);
    if (h == INVALID_SOCKET)
        ls->failures.push_back(InetGetLastError());
    else
        ls->accepted.push_back(h);
    return 0;
}

intptr_t sentinelProc(TV_HWND hwnd, unsigned msg, uintptr_t, intptr_t l)
{
    auto* ls = static_cast<Listening*>(TvGetWindowData(hwnd));
    if (msg == kListenMsg && ls && (unsigned(l) & 0xFFFF) == INET_EVENT_READ)
        ++ls->sentinelReads;
    return 0;
}

}  // namespace

// Two callers, one ACCEPT each: a notification that outlived its caller (the timer posted one for
// a caller that an earlier ACCEPT took) raises nothing.
TEST_F(HostileCallers, ListenerRaisesAcceptForEveryPendingCaller_DeviatesFromOnceOnlyAccept)
{
    Listening ls;
    ls.wnd = TvCreateWindow(&listeningProc, &ls);
    ls.sentinelWnd = TvCreateWindow(&sentinelProc, &ls);
    // The thread's message queue stays with the thread; the library's notifier goes with it.
    baseDescriptors = openDescriptors();
    baseThreads = threads();
    {
        ChildProcess holder({testsupport::python(), peerScript(), "sendhold", "x"});
        std::string first;
        ASSERT_TRUE(holder.line(first));
        TV_SOCKET sentinel =
            InetAsyncConnectA("127.0.0.1", std::atoi(first.c_str() + 5), 6, 5, 0, nullptr, ls.sentinelWnd, kListenMsg);
        ASSERT_NE(sentinel, INVALID_SOCKET);
        ASSERT_TRUE(pumpUntil(ls.sentinelWnd, [&] { return ls.sentinelReads == 1; }));
        ls.listener = InetAsyncListenA("127.0.0.1", 0, ls.wnd, kListenMsg);
        ASSERT_NE(ls.listener, INVALID_SOCKET);
        INTERNET_ADDRESS a{};
        InetGetLocalAddress(ls.listener, 0, &a, &port);
        ChildProcess callers({testsupport::python(), peerScript(), "connect-many", std::to_string(port), "2"});
        ASSERT_TRUE(callers.waitFor("CONNECTED 2"));
        ASSERT_TRUE(pumpUntil(
            ls.wnd, [&] { return ls.accepted.size() == 2; }, 40000));
        EXPECT_TRUE(ls.timerLooksSeen);
        // Whatever notifications of the listener are still queued go through.
        pumpUntil(ls.wnd, [&] {
            TV_MSG m;
            return !TvPeekMessage(&m, ls.wnd, kNetworkNote, kNetworkNote, TV_FALSE);
        });
        EXPECT_EQ(ls.acceptEvents, 2);
        EXPECT_TRUE(ls.failures.empty()) << std::hex << ls.failures.front();
        for (TV_SOCKET h : ls.accepted)
            InetDisconnect(h);
        InetDisconnect(ls.listener);
        InetDisconnect(sentinel);
        callers.closeInput();
    }
    InetUninitialize();
    expectNothingLeft();
    TvDestroyWindow(ls.wnd);
    TvDestroyWindow(ls.sentinelWnd);
    ASSERT_TRUE(InetInitializeA());
}

// With the descriptor table full an ACCEPT's accept fails, and the caller stays pending: the
// listener is looked at again by the shared timer, not at once, so the program hears of the
// failure once per look instead of in a stream.
TEST_F(HostileCallers, ListenerWithTheDescriptorTableFullIsRetriedAtTheTimersLooks)
{
    Listening ls;
    ls.busyFirst = false;
    ls.wnd = TvCreateWindow(&listeningProc, &ls);
    ls.sentinelWnd = TvCreateWindow(&sentinelProc, &ls);
    baseDescriptors = openDescriptors();
    baseThreads = threads();
    {
        ChildProcess holder({testsupport::python(), peerScript(), "sendhold", "x"});
        std::string first;
        ASSERT_TRUE(holder.line(first));
        TV_SOCKET sentinel =
            InetAsyncConnectA("127.0.0.1", std::atoi(first.c_str() + 5), 6, 5, 0, nullptr, ls.sentinelWnd, kListenMsg);
        ASSERT_NE(sentinel, INVALID_SOCKET);
        ASSERT_TRUE(pumpUntil(ls.sentinelWnd, [&] { return ls.sentinelReads == 1; }));
        ls.listener = InetAsyncListenA("127.0.0.1", 0, ls.wnd, kListenMsg);
        ASSERT_NE(ls.listener, INVALID_SOCKET);
        INTERNET_ADDRESS a{};
        InetGetLocalAddress(ls.listener, 0, &a, &port);
        ChildProcess callers({testsupport::python(), peerScript(), "connect-many", std::to_string(port), "1"});
        ASSERT_TRUE(callers.waitFor("CONNECTED 1"));
        {
            SoftDescriptorLimit full{rlim_t(lowestFreeDescriptor())};
            ASSERT_TRUE(full.ok());
            // Two of the timer's looks.
            const int looks = ls.sentinelReads;
            ASSERT_TRUE(pumpUntil(
                ls.wnd, [&] { return ls.sentinelReads >= looks + 2; }, 20000));
            EXPECT_GE(ls.failures.size(), 1u);
            EXPECT_LE(ls.failures.size(), 3u);
            for (uint32_t code : ls.failures)
                EXPECT_EQ(code, 0x80040000u + 10024u);
        }
        // Descriptors are back: the next look finds the caller.
        EXPECT_TRUE(pumpUntil(
            ls.wnd, [&] { return ls.accepted.size() == 1; }, 20000));
        for (TV_SOCKET h : ls.accepted)
            InetDisconnect(h);
        InetDisconnect(ls.listener);
        InetDisconnect(sentinel);
        callers.closeInput();
    }
    InetUninitialize();
    expectNothingLeft();
    TvDestroyWindow(ls.wnd);
    TvDestroyWindow(ls.sentinelWnd);
    ASSERT_TRUE(InetInitializeA());
}

// A broadcast copy reported as not delivered never arrives later. A client that reads nothing
// takes copies until it has no room; the copy that does not go is not counted, and neither is
// it resent. Once the client reads to its end (the server stopped), it has over TLS exactly the
// copies counted for it (each copy one record: taken whole or not at all), and over plain TCP
// those and at most the part of the next copy its socket took.
TEST_F(HostileCallers, BroadcastCopyNotCountedNeverArrivesLater_NotAsWritten)
{
    constexpr int kSize = 4000, kMostBroadcasts = 10000;
    const std::string data(size_t(kSize), 'c');
    for (const Transport& t : kTransports) {
        SCOPED_TRACE(t.name);
        seen.connects = 0;
        SECURITYCREDENTIALS creds{};
        if (t.tls)
            creds = serverCredentials();
        // A time-out of 1 s ends the wait for the client's copy.
        int h = start(1, INET_PRIORITY_NORMAL, t.tls ? INET_OPTION_SECURE : 0, t.tls ? &creds : nullptr);
        std::vector<std::string> args{"hold", "small"};
        if (t.tls)
            args.push_back("tls");
        auto full = caller(port, args);
        ASSERT_TRUE(testsupport::waitUntil([&] { return seen.connects.load() == 1; }, seconds(20)));
        int counted = 0, last = 1, broadcasts = 0;
        while (last == 1 && broadcasts < kMostBroadcasts) {
            last = InetServerBroadcast(h, data.data(), kSize);
            ++broadcasts;
            counted += last == 1;
        }
        EXPECT_EQ(last, 0);
        // The caller sends the copy again, as one told it was not delivered would.
        EXPECT_EQ(InetServerBroadcast(h, data.data(), kSize), 0);
        full->write("read\n");
        EXPECT_TRUE(InetServerStop(h));
        std::string line;
        ASSERT_TRUE(full->waitFor("TOTAL", &line, 30000));
        const long long total = std::atoll(line.c_str() + 6), expected = 1LL * counted * kSize;
        std::cout << "[ figure ] " << t.name << ": " << counted << " copies counted (" << expected
                  << " bytes), the client received " << total << std::endl;
        if (t.tls) {
            EXPECT_EQ(total, expected);
        } else {
            EXPECT_GE(total, expected);
            EXPECT_LT(total, expected + kSize);
        }
    }
    expectNothingLeft();
}

namespace {

void countTimeouts(TV_SOCKET, unsigned event, TV_DWORD, uintptr_t param)
{
    if (event == INET_EVENT_TIMEOUT)
        ++*reinterpret_cast<int*>(param);
}

}  // namespace

// A TLS caller that never finishes its hello: the server's handshake ends by the time-out with
// TV_ERROR_OPERATION_TIMEOUT and an INET_EVENT_TIMEOUT, in the server engine (to the server's
// callback, beside the ACCEPT with the error) and on InetAcceptEx (on the listener, as when no
// caller comes at all, the plain case beside it).
TEST_F(HostileCallers, ServerHandshakeThatRunsOutRaisesTimeout)
{
    SECURITYCREDENTIALS creds = serverCredentials();
    {
        seen.timeouts = 0;
        int h = start(1, INET_PRIORITY_NORMAL, INET_OPTION_SECURE, &creds);
        ChildProcess dripping({testsupport::python(), peerScript(), "drip-hello", std::to_string(port), "0.5"});
        ASSERT_TRUE(testsupport::waitUntil([&] { return !acceptErrors().empty(); }, seconds(20)));
        EXPECT_EQ(acceptErrors().front(), TV_ERROR_OPERATION_TIMEOUT) << std::hex << acceptErrors().front();
        EXPECT_EQ(seen.timeouts.load(), 1);
        EXPECT_TRUE(InetServerStop(h));
    }
    for (bool tls : {false, true}) {
        SCOPED_TRACE(tls ? "InetAcceptEx, TLS" : "InetAcceptEx, plain TCP, no caller");
        TV_SOCKET listener = InetListenA("127.0.0.1", 0);
        ASSERT_NE(listener, INVALID_SOCKET) << std::hex << InetGetLastError();
        INTERNET_ADDRESS a{};
        int listenPort = 0;
        InetGetLocalAddress(listener, 0, &a, &listenPort);
        int timeouts = 0;
        ASSERT_EQ(InetRegisterEvent(listener, INET_EVENT_TIMEOUT, &countTimeouts, reinterpret_cast<uintptr_t>(&timeouts)), 0);
        std::unique_ptr<ChildProcess> dripping;
        if (tls)
            dripping = std::make_unique<ChildProcess>(
                std::vector<std::string>{testsupport::python(), peerScript(), "drip-hello", std::to_string(listenPort), "0.5"});
        EXPECT_EQ(InetAcceptExA(listener, 1, tls ? INET_OPTION_SECURE : 0, tls ? &creds : nullptr), INVALID_SOCKET);
        EXPECT_EQ(InetGetLastError(), TV_ERROR_OPERATION_TIMEOUT) << std::hex << InetGetLastError();
        EXPECT_EQ(timeouts, 1);
        EXPECT_EQ(InetDisconnect(listener), 0);
    }
    expectNothingLeft();
}
