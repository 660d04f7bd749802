// A TLS socket does what a plain one does: a read on one thread and a write on another do not wait
// for each other, an event-mode write never holds the window's thread and a short one is followed
// by WRITE, a client handshake ends by the connect's time-out, and records that carry no data
// raise no READ. Each case runs over plain TCP beside TLS, against Python ssl peers (peer.py) and
// openssl s_server, and the process has the same descriptors and threads afterwards.
#include <linux/sockios.h>
#include <openssl/sha.h>
#include <poll.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "EventPump.h"
#include "ProcessCounts.h"
#include "TestCerts.h"
#include "TlsPeers.h"
#include "TovrinNet.h"
#include "TovrinWindow.h"
#include "tests/common/WaitUntil.h"

namespace {

using std::chrono::seconds;

constexpr unsigned kSocketMsg = 0x401;


std::string sha256Hex(const std::string& data)
{
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest);
    std::string out;
    char two[3];
    for (unsigned char b : digest) {
        std::snprintf(two, sizeof two, "%02x", b);
        out += two;
    }
    return out;
}

// What an event-mode socket's handler saw, and the longest time one dispatch took.
struct Seen {
    TV_SOCKET socket = INVALID_SOCKET;
    // A plain socket whose byte is never read: the library's 5-second timer posts its READ again
    // at each of its looks, so its count tells that a look has passed.
    TV_SOCKET sentinel = INVALID_SOCKET;
    int sentinelReads = 0;
    int connects = 0, reads = 0, dataReads = 0, writes = 0, disconnects = 0, readsAfterDisconnect = 0;
    uint32_t connectError = 0;
    std::vector<uint32_t> readErrors;
    std::string text;
    // The write side: data to send, how far it went, writes that took less than asked.
    std::string data;
    size_t offset = 0;
    int shortWrites = 0;
    std::function<void()> onFirstShortWrite;
    double longestDispatchMs = 0;  // of any message the pump dispatched

    void writeOn()
    {
        while (offset < data.size()) {
            const int want = int(std::min<size_t>(data.size() - offset, 1 << 20));
            const int n = InetWrite(socket, data.data() + offset, want);
            if (n > 0)
                offset += size_t(n);
            if (n == want)
                continue;
            if (++shortWrites == 1 && onFirstShortWrite)
                onFirstShortWrite();
            break;  // the next WRITE says when to go on
        }
    }
};

intptr_t seenProc(TV_HWND hwnd, unsigned msg, uintptr_t w, intptr_t l)
{
    auto* s = static_cast<Seen*>(TvGetWindowData(hwnd));
    if (msg != kSocketMsg || !s)
        return 0;
    if (TV_SOCKET(w) == s->sentinel && s->sentinel != INVALID_SOCKET) {
        s->sentinelReads += (unsigned(l) & 0xFFFF) == INET_EVENT_READ;
        return 0;
    }
    if (TV_SOCKET(w) != s->socket)
        return 0;
    const unsigned event = unsigned(l) & 0xFFFF;
    switch (event) {
    case INET_EVENT_CONNECT:
        ++s->connects;
        s->connectError = InetGetLastError();
        if (!s->connectError && !s->data.empty())
            s->writeOn();
        break;
    case INET_EVENT_WRITE:
        ++s->writes;
        if (s->connects && !s->data.empty())
            s->writeOn();
        break;
    case INET_EVENT_DISCONNECT: ++s->disconnects; break;
    case INET_EVENT_READ: {
        ++s->reads;
        s->readsAfterDisconnect += s->disconnects > 0;
        char buffer[256];
        const int n = InetRead(s->socket, buffer, sizeof buffer);
        if (n > 0) {
            ++s->dataReads;
            s->text.append(buffer, size_t(n));
        } else {
            s->readErrors.push_back(n < 0 ? InetGetLastError() : 0);
        }
        break;
    }
    default: break;
    }
    return 0;
}

// A server's callback that, on READ, reads until a line end (a program that waits for the rest
// of its message in the callback).
struct LineServer {
    std::atomic<int> reads{0};
    std::atomic<TV_SOCKET> client{INVALID_SOCKET};
    std::atomic<bool> inRead{false}, lineDone{false};
    std::mutex mutex;
    std::string line;
};

void lineServerProc(TV_SOCKET h, unsigned event, TV_DWORD error, uintptr_t param)
{
    auto* s = reinterpret_cast<LineServer*>(param);
    if (event == INET_EVENT_CONNECT && !error)
        s->client = h;
    if (event != INET_EVENT_READ || error)
        return;
    ++s->reads;
    std::string got;
    s->inRead = true;
    while (got.find('\n') == std::string::npos) {
        char buffer[64];
        const int n = InetRead(h, buffer, sizeof buffer);
        if (n <= 0)
            break;
        got.append(buffer, size_t(n));
    }
    s->inRead = false;
    std::lock_guard<std::mutex> lock(s->mutex);
    s->line += got;
    s->lineDone = true;
}

struct Transport {
    const char* name;
    bool tls;
};

// A server that sends the lines it is given: openssl s_server offering TLS 1.3 alone (its session
// tickets follow the handshake), or peer.py's plain line server.
struct LineSender {
    LineSender(const TestCerts& certs, bool tls)
    {
        if (tls) {
            sserver = std::make_unique<SServer>(certs, "good", std::vector<std::string>{"-tls1_3"});
            port = sserver->port;
        } else {
            plain = std::make_unique<PyPeer>(std::vector<std::string>{"lines", "server", "plain"});
            port = plain->port;
        }
    }
    // The client of a TLS 1.3 server asks for that version.
    static SECURITYCREDENTIALS credentials()
    {
        SECURITYCREDENTIALS tls13{};
        tls13.dwSize = sizeof tls13;
        tls13.dwProtocol = SECURITY_PROTOCOL_TLS13;
        return tls13;
    }
    void send(const std::string& line)
    {
        if (sserver) {
            sserver->process->write(line + "\n");
            return;
        }
        if (!ready)
            ready = plain->process->waitFor("READY");
        plain->process->write(line + "\\n\n");
    }
    std::unique_ptr<SServer> sserver;
    std::unique_ptr<PyPeer> plain;
    int port = 0;
    bool ready = false;
};

constexpr Transport kTransports[] = {{"plain TCP", false}, {"TLS", true}};

class SecureLikePlain : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(certs.ok());
        ASSERT_TRUE(certs.issue("good", "localhost"));
        setenv("SSL_CERT_FILE", certs.caFile().c_str(), 1);
        setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
        p12 = certs.path("good.p12");
        ASSERT_TRUE(certs.pkcs12("good", p12, "Door Server", "pw"));
        ASSERT_TRUE(InetInitializeA());
        wnd = TvCreateWindow(&seenProc, &seen);
        // The library's notification thread, made on first use and kept, is there before any
        // count is taken.
        TV_SOCKET warm = InetAsyncListenA("127.0.0.1", 0, wnd, kSocketMsg);
        ASSERT_NE(warm, INVALID_SOCKET);
        InetDisconnect(warm);
    }
    void TearDown() override
    {
        TvDestroyWindow(wnd);
        InetUninitialize();
    }
    // A peer.py mode over plain TCP or TLS with the test certificate.
    std::unique_ptr<PyPeer> peer(const std::string& mode, bool tls, std::vector<std::string> more = {})
    {
        std::vector<std::string> args{mode, tls ? "tls" : "plain"};
        if (tls) {
            args.push_back(certs.path("good.pem"));
            args.push_back(certs.path("good.key"));
        }
        args.insert(args.end(), more.begin(), more.end());
        auto p = std::make_unique<PyPeer>(args);
        EXPECT_GT(p->port, 0) << p->first;
        return p;
    }
    static uint32_t options(bool tls) { return tls ? INET_OPTION_SECURE | INET_OPTION_TRUSTEDSITE : 0; }
    void countBefore()
    {
        descriptorsBefore = openDescriptors();
        threadsBefore = threads();
    }
    void expectCountsBack()
    {
        EXPECT_TRUE(testsupport::waitUntil([&] { return threads() == threadsBefore; }, seconds(20)))
            << threads() << " threads, " << threadsBefore << " before";
        EXPECT_TRUE(testsupport::waitUntil([&] { return openDescriptors() == descriptorsBefore; }, seconds(20)))
            << openDescriptors() << " descriptors, " << descriptorsBefore << " before";
    }
    bool pump(const std::function<bool()>& done, int limitMs = 30000)
    {
        return pumpUntil(wnd, done, limitMs, &seen.longestDispatchMs);
    }
    // Pumps until the socket (its handler writing on each WRITE) has no room and the bytes in its
    // send queue stay as they are over 25 looks: the peer's window is shut, no room will come
    // while it reads nothing.
    bool pumpUntilFull(TV_SOCKET h)
    {
        int stable = 0, last = -1;
        return pump(
            [&] {
                pollfd p{h, POLLOUT, 0};
                const bool writable = ::poll(&p, 1, 0) > 0 && (p.revents & POLLOUT);
                int queued = -1;
                ::ioctl(h, SIOCOUTQ, &queued);
                stable = !writable && queued == last ? stable + 1 : 0;
                last = queued;
                return stable >= 25;
            },
            60000);
    }

    SECURITYCREDENTIALS serverCredentials() const
    {
        SECURITYCREDENTIALS c{};
        c.dwSize = sizeof c;
        c.lpszCertStore = p12.c_str();
        c.lpszCertName = "Door Server";
        c.lpszPassword = "pw";
        return c;
    }

    TestCerts certs;
    testsupport::TempDir config;
    std::string p12;
    Seen seen;
    TV_HWND wnd = nullptr;
    int descriptorsBefore = 0, threadsBefore = 0;
};

}  // namespace

// A free-threaded socket: one thread waits in InetRead while another writes to an echo peer. The
// write goes at once and the read has the echo, with a time-out and without one (where a read
// that kept the socket to itself would wait for ever).
TEST_F(SecureLikePlain, ReadOnOneThreadAndWriteOnAnotherDoNotWaitForEachOther)
{
    for (const Transport& t : kTransports) {
        for (uint32_t timeout : {10u, 0u}) {
            SCOPED_TRACE(std::string(t.name) + ", time-out " + std::to_string(timeout));
            auto echo = peer("echo-tls", t.tls);
            countBefore();
            TV_SOCKET h =
                InetConnectA("127.0.0.1", echo->port, 6, 10, options(t.tls) | INET_OPTION_FREETHREAD, nullptr);
            ASSERT_NE(h, INVALID_SOCKET) << std::hex << InetGetLastError();
            ASSERT_EQ(InetSetTimeout(h, timeout), 0);
            std::atomic<int> readResult{-2}, writeResult{-2};
            std::string got;
            std::thread reader([&] {
                char buffer[64];
                const int n = InetRead(h, buffer, sizeof buffer);
                if (n > 0)
                    got.assign(buffer, size_t(n));
                readResult = n;
            });
            ASSERT_TRUE(testsupport::waitUntil([&] { return InetIsBlocking(h) != 0; }, seconds(10)));
            std::thread writer([&] { writeResult = InetWrite(h, "ping", 4); });
            const bool both = testsupport::waitUntil([&] { return readResult != -2 && writeResult != -2; }, seconds(5));
            EXPECT_TRUE(both) << "read " << readResult << ", write " << writeResult;
            if (!both)
                InetCancel(h);  // frees a read that holds the socket, so the threads end
            reader.join();
            writer.join();
            EXPECT_EQ(writeResult.load(), 4);
            EXPECT_EQ(readResult.load(), 4);
            EXPECT_EQ(got, "ping");
            EXPECT_EQ(InetDisconnect(h), 0);
            expectCountsBack();
        }
    }
}

// A server's client thread waits in its READ callback for the rest of a message the caller has
// sent half of; a broadcast meanwhile writes to that client at once instead of waiting for the
// read to end (a time-out of 10 s later).
TEST_F(SecureLikePlain, BroadcastDoesNotWaitForAReadInTheClientsCallback)
{
    for (const Transport& t : kTransports) {
        SCOPED_TRACE(t.name);
        LineServer served;
        SECURITYCREDENTIALS credentials = serverCredentials();
        countBefore();
        TV_SOCKET server =
            InetServerStartA("127.0.0.1", 0, 0, 0, 10, INET_PRIORITY_NORMAL, t.tls ? INET_OPTION_SECURE : 0,
                             &lineServerProc, reinterpret_cast<uintptr_t>(&served), t.tls ? &credentials : nullptr);
        ASSERT_NE(server, INVALID_SERVER) << std::hex << InetGetLastError();
        INTERNET_ADDRESS address{};
        int port = 0;
        InetGetLocalAddress(server, 0, &address, &port);
        ASSERT_GT(port, 0);
        {
            PyPeer caller({"lines", "client:" + std::to_string(port), t.tls ? "tls" : "plain"});
            ASSERT_EQ(caller.first, "READY");
            ASSERT_TRUE(testsupport::waitUntil([&] { return served.client.load() != INVALID_SOCKET; }, seconds(10)));
            // Two records, "abc" whole and the line's end half: the callback reads on for the rest.
            caller.process->write("HALF abc|defgh\\n\n");
            ASSERT_TRUE(caller.process->waitFor("SENT"));
            ASSERT_TRUE(testsupport::waitUntil(
                [&] { return served.inRead.load() && InetIsBlocking(served.client.load()) != 0; }, seconds(10)));
            std::atomic<int> copies{-2};
            std::thread caster([&] { copies = InetServerBroadcast(server, std::string(100, 'b').data(), 100); });
            EXPECT_TRUE(testsupport::waitUntil([&] { return copies.load() != -2; }, seconds(5)))
                << "the broadcast waited for the read";
            EXPECT_FALSE(served.lineDone.load());
            caster.join();
            EXPECT_EQ(copies.load(), 1);
            // The rest of the line ends the read.
            caller.process->write("ijk\n");
            ASSERT_TRUE(testsupport::waitUntil([&] { return served.lineDone.load(); }, seconds(10)));
            std::lock_guard<std::mutex> lock(served.mutex);
            EXPECT_EQ(served.line.rfind("abcdefgh\n", 0), 0u) << served.line;
        }
        EXPECT_TRUE(InetServerStop(server));
        EXPECT_GE(served.reads.load(), 1);
        expectCountsBack();
    }
}

// 8 MB written from the handlers of an event-mode socket to a peer that reads nothing at first:
// the write takes what the socket takes and returns (it never waits on the window's thread), a
// WRITE follows each short write, and the peer has every byte in order.
TEST_F(SecureLikePlain, EventModeWriteNeverWaitsAndAShortOneIsFollowedByWrite_NotAsWritten)
{
    std::string data(8 << 20, '\0');
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = char((i * 7 + i / 4099) & 0xFF);
    for (const Transport& t : kTransports) {
        SCOPED_TRACE(t.name);
        auto sink = peer("slow-sink", t.tls);
        countBefore();
        seen = Seen{};
        seen.data = data;
        // The peer starts reading only once a write has come back short.
        seen.onFirstShortWrite = [&] { sink->process->write("go\n"); };
        seen.socket = InetAsyncConnectA("127.0.0.1", sink->port, 6, 5, options(t.tls), nullptr, wnd, kSocketMsg);
        ASSERT_NE(seen.socket, INVALID_SOCKET) << std::hex << InetGetLastError();
        EXPECT_TRUE(pump([&] { return seen.offset == data.size(); }, 60000)) << seen.offset << " bytes taken";
        EXPECT_GE(seen.shortWrites, 1);
        EXPECT_GE(seen.writes, seen.shortWrites) << "a short write without its WRITE";
        // The end of the data: what a TLS write left goes before the close notification.
        EXPECT_EQ(InetShutdown(seen.socket, 1), 0) << std::hex << InetGetLastError();
        std::string line;
        EXPECT_TRUE(sink->process->waitFor("SHA", &line));
        EXPECT_EQ(line, "SHA " + sha256Hex(data) + " " + std::to_string(data.size()));
        std::cout << "[ figure ] " << t.name << ": " << seen.shortWrites << " short writes, " << seen.writes
                  << " WRITE events, longest dispatch " << seen.longestDispatchMs << " ms" << std::endl;
        EXPECT_EQ(InetDisconnect(seen.socket), 0);
        expectCountsBack();
    }
}

// A server that takes the client hello and then drips its answer a byte every 50 ms (about a
// minute for the whole): the handshake ends by the connect's time-out of 2 s as a whole, on a
// blocking connect and in event mode alike; over plain TCP the same server is connected at once.
TEST_F(SecureLikePlain, ClientHandshakeEndsByTheConnectTimeOutAsAWhole_NotAsWritten)
{
    for (bool eventMode : {false, true}) {
        for (const Transport& t : kTransports) {
            SCOPED_TRACE(std::string(t.name) + (eventMode ? ", event mode" : ", blocking"));
            auto drip = peer("drip-answer", t.tls, {"0.05"});
            countBefore();
            uint32_t error = 0;
            TV_SOCKET h = INVALID_SOCKET;
            if (eventMode) {
                seen = Seen{};
                seen.socket =
                    InetAsyncConnectA("127.0.0.1", drip->port, 6, 2, options(t.tls), nullptr, wnd, kSocketMsg);
                ASSERT_NE(seen.socket, INVALID_SOCKET) << std::hex << InetGetLastError();
                EXPECT_TRUE(pump([&] { return seen.connects == 1; }, 20000));
                error = seen.connectError;
                h = error ? INVALID_SOCKET : seen.socket;
                std::cout << "[ figure ] " << t.name << " connect: longest dispatch " << seen.longestDispatchMs << " ms"
                          << std::endl;
            } else {
                std::atomic<bool> done{false};
                std::thread connector([&] {
                    h = InetConnectA("127.0.0.1", drip->port, 6, 2, options(t.tls) | INET_OPTION_FREETHREAD, nullptr);
                    error = h == INVALID_SOCKET ? InetGetLastError() : 0;
                    done = true;
                });
                EXPECT_TRUE(testsupport::waitUntil([&] { return done.load(); }, seconds(20)));
                connector.join();
            }
            if (t.tls) {
                EXPECT_EQ(h, INVALID_SOCKET);
                EXPECT_EQ(error, TV_ERROR_OPERATION_TIMEOUT) << std::hex << error;
                std::string line;
                ASSERT_TRUE(drip->process->waitFor("CLOSED", &line));
                int sent = 0, whole = 0;
                ASSERT_EQ(std::sscanf(line.c_str(), "CLOSED %d %d", &sent, &whole), 2);
                EXPECT_LT(sent, whole) << "the handshake waited for the whole answer";
            } else {
                EXPECT_NE(h, INVALID_SOCKET);
                EXPECT_EQ(error, 0u) << std::hex << error;
                EXPECT_EQ(InetDisconnect(h), 0);
            }
            expectCountsBack();
        }
    }
}

// TLS 1.3 servers send session tickets right after the handshake: records that carry no data
// raise no READ (none whose read then fails), not even at the timer's next look; the line the
// server sends next is one READ with data, as over plain TCP.
TEST_F(SecureLikePlain, RecordsWithoutDataRaiseNoRead_NotAsWritten)
{
    SECURITYCREDENTIALS tls13 = LineSender::credentials();
    PyPeer holder({"sendhold", "x"});
    ASSERT_GT(holder.port, 0);
    for (const Transport& t : kTransports) {
        SCOPED_TRACE(t.name);
        LineSender sender(certs, t.tls);
        const int port = sender.port;
        ASSERT_GT(port, 0);
        seen = Seen{};
        seen.sentinel = InetAsyncConnectA("127.0.0.1", holder.port, 6, 10, 0, nullptr, wnd, kSocketMsg);
        ASSERT_NE(seen.sentinel, INVALID_SOCKET);
        countBefore();
        seen.socket = InetAsyncConnectA(t.tls ? "localhost" : "127.0.0.1", port, 6, 10, t.tls ? INET_OPTION_SECURE : 0,
                                        t.tls ? &tls13 : nullptr, wnd, kSocketMsg);
        ASSERT_NE(seen.socket, INVALID_SOCKET) << std::hex << InetGetLastError();
        ASSERT_TRUE(pump([&] { return seen.connects == 1; }));
        ASSERT_EQ(seen.connectError, 0u) << std::hex << seen.connectError;
        // Two looks of the timer: whatever came after the handshake has had its notification.
        const int looks = seen.sentinelReads;
        ASSERT_TRUE(pump([&] { return seen.sentinelReads >= looks + 2; }, 20000));
        if (t.tls) {
            SECURITYINFO info{};
            ASSERT_TRUE(InetGetSecurityInformationA(seen.socket, &info));
            EXPECT_EQ(info.dwProtocol, SECURITY_PROTOCOL_TLS13);
        }
        sender.send("hello");
        EXPECT_TRUE(pump([&] { return seen.text == "hello\n"; }));
        EXPECT_EQ(seen.reads, seen.dataReads);
        EXPECT_TRUE(seen.readErrors.empty()) << std::hex << (seen.readErrors.empty() ? 0 : seen.readErrors.front());
        EXPECT_EQ(InetDisconnect(seen.socket), 0);
        expectCountsBack();
        InetDisconnect(seen.sentinel);
    }
}

namespace {

// Eight megabytes no socket takes at once, in a pattern that shows a byte lost or out of place.
std::string bulkData()
{
    std::string data(8 << 20, '\0');
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = char((i * 7 + i / 4099) & 0xFF);
    return data;
}

// The "SHA <hex> <count>" line of a sink: its count, -1 when the line is not one.
long long sinkCount(const std::string& line, std::string* hex = nullptr)
{
    char digest[65] = {};
    long long count = -1;
    if (std::sscanf(line.c_str(), "SHA %64s %lld", digest, &count) != 2)
        return -1;
    if (hex)
        *hex = digest;
    return count;
}

void countTimeout(TV_SOCKET, unsigned event, TV_DWORD, uintptr_t param)
{
    if (event == INET_EVENT_TIMEOUT)
        ++*reinterpret_cast<int*>(param);
}

}  // namespace

// A write the socket could not wholly take, and InetDisconnect at once while the peer still reads
// nothing: every byte the write counted as sent reaches the peer, in event mode (at the first
// short write) and blocking (a write that ran out of time) alike. The disconnect sends what the
// TLS layer holds of its last record before the close, as a plain socket's kernel sends its
// queue; the peer starts reading only once the disconnect is under way.
TEST_F(SecureLikePlain, DisconnectDeliversEveryByteAWriteCounted_NotAsWritten)
{
    const std::string data = bulkData();
    for (bool eventMode : {true, false}) {
        for (const Transport& t : kTransports) {
            SCOPED_TRACE(std::string(t.name) + (eventMode ? ", event mode" : ", blocking"));
            auto sink = peer("slow-sink", t.tls);
            countBefore();
            TV_SOCKET h = INVALID_SOCKET;
            size_t counted = 0;
            if (eventMode) {
                seen = Seen{};
                seen.data = data;
                seen.socket =
                    InetAsyncConnectA("127.0.0.1", sink->port, 6, 10, options(t.tls), nullptr, wnd, kSocketMsg);
                ASSERT_NE(seen.socket, INVALID_SOCKET) << std::hex << InetGetLastError();
                ASSERT_TRUE(pump([&] { return seen.shortWrites >= 1; }));
                h = seen.socket;
                counted = seen.offset;
            } else {
                h = InetConnectA("127.0.0.1", sink->port, 6, 10, options(t.tls), nullptr);
                ASSERT_NE(h, INVALID_SOCKET) << std::hex << InetGetLastError();
                ASSERT_EQ(InetSetTimeout(h, 1), 0);
                const int n = InetWrite(h, data.data(), int(data.size()));
                EXPECT_EQ(InetGetLastError(), TV_ERROR_OPERATION_TIMEOUT);
                ASSERT_GT(n, 0);
                counted = size_t(n);
                ASSERT_EQ(InetSetTimeout(h, 10), 0);
            }
            ASSERT_LT(counted, data.size());
            std::atomic<bool> disconnected{false};
            std::thread starter([&] {
                testsupport::waitUntil([&] { return disconnected.load() || InetIsBlocking(h) != 0; }, seconds(20));
                sink->process->write("go\n");
            });
            const int result = InetDisconnect(h);
            const uint32_t error = InetGetLastError();
            disconnected = true;
            starter.join();
            EXPECT_EQ(result, 0) << std::hex << error;
            std::string line, hex;
            ASSERT_TRUE(sink->process->waitFor("SHA", &line));
            const long long received = sinkCount(line, &hex);
            std::cout << "[ figure ] " << t.name << (eventMode ? ", event mode" : ", blocking") << ": counted "
                      << counted << ", the peer received " << received << std::endl;
            EXPECT_EQ(received, static_cast<long long>(counted));
            EXPECT_EQ(hex, sha256Hex(data.substr(0, counted)));
            expectCountsBack();
        }
    }
}

// A read from a peer that sends nothing and a 16 MB write to one that reads nothing, each with a
// time-out of 1 s: both fail with the time-out and each raises INET_EVENT_TIMEOUT, over TLS as
// over plain TCP.
TEST_F(SecureLikePlain, WaitThatRunsOutRaisesTimeoutOverTlsAsOverPlain)
{
    const std::string data = bulkData() + bulkData();
    for (const Transport& t : kTransports) {
        SCOPED_TRACE(t.name);
        auto sink = peer("slow-sink", t.tls);
        countBefore();
        TV_SOCKET h = InetConnectA("127.0.0.1", sink->port, 6, 10, options(t.tls), nullptr);
        ASSERT_NE(h, INVALID_SOCKET) << std::hex << InetGetLastError();
        int timeouts = 0;
        ASSERT_EQ(InetRegisterEvent(h, INET_EVENT_TIMEOUT, &countTimeout, reinterpret_cast<uintptr_t>(&timeouts)), 0);
        ASSERT_EQ(InetSetTimeout(h, 1), 0);
        char buffer[64];
        EXPECT_EQ(InetRead(h, buffer, sizeof buffer), INET_ERROR);
        EXPECT_EQ(InetGetLastError(), TV_ERROR_OPERATION_TIMEOUT);
        EXPECT_EQ(timeouts, 1) << "after the read";
        const int n = InetWrite(h, data.data(), int(data.size()));
        EXPECT_LT(n, int(data.size()));
        EXPECT_EQ(InetGetLastError(), TV_ERROR_OPERATION_TIMEOUT);
        EXPECT_EQ(timeouts, 2) << "after the write";
        sink->process->write("go\n");
        ASSERT_EQ(InetSetTimeout(h, 10), 0);
        EXPECT_EQ(InetDisconnect(h), 0) << std::hex << InetGetLastError();
        EXPECT_TRUE(sink->process->waitFor("SHA"));
        expectCountsBack();
    }
}

// InetShutdown of an event-mode socket right after a short write, the peer (a 4 KB receive
// buffer) reading nothing yet: it returns at once over TLS as over plain TCP, whatever the
// time-out (none holds the window's thread). The close notification follows what the write left
// as the socket takes it, and the sending side is shut after it: the peer then has every byte
// written and the end.
TEST_F(SecureLikePlain, EventModeShutdownNeverHoldsTheWindowsThread_NotAsWritten)
{
    const std::string data = bulkData();
    for (const Transport& t : kTransports) {
        SCOPED_TRACE(t.name);
        auto sink = peer("slow-sink", t.tls, {"small"});
        countBefore();
        seen = Seen{};
        seen.data = data;
        seen.socket = InetAsyncConnectA("127.0.0.1", sink->port, 6, 5, options(t.tls), nullptr, wnd, kSocketMsg);
        ASSERT_NE(seen.socket, INVALID_SOCKET) << std::hex << InetGetLastError();
        ASSERT_TRUE(pump([&] { return seen.shortWrites >= 1; }));
        const size_t written = seen.offset;
        seen.data.clear();  // the handler writes no more
        const auto start = std::chrono::steady_clock::now();
        const int result = InetShutdown(seen.socket, INET_SHUTDOWN_WRITE);
        const uint32_t error = InetGetLastError();
        const auto took =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
        std::cout << "[ figure ] " << t.name << ": InetShutdown returned " << result << " in " << took
                  << " ms, last error 0x" << std::hex << error << std::dec << std::endl;
        EXPECT_EQ(result, 0) << std::hex << error;
        sink->process->write("go\n");
        // The window's thread sends the rest as the socket takes it.
        std::string line;
        bool ended = false;
        EXPECT_TRUE(pump([&] { return ended = ended || (sink->process->line(line, 5) && line.rfind("SHA", 0) == 0); }));
        std::string hex;
        EXPECT_EQ(sinkCount(line, &hex), static_cast<long long>(written)) << line;
        EXPECT_EQ(hex, sha256Hex(data.substr(0, written)));
        EXPECT_EQ(InetDisconnect(seen.socket), 0) << std::hex << InetGetLastError();
        expectCountsBack();
    }
}

// Right after a TLS 1.3 handshake only session tickets arrive: InetIsReadable answers FALSE with
// nothing available and the last error 0, as over plain TCP where nothing came; once a line
// comes it answers TRUE with the line's length, and the read has it.
TEST_F(SecureLikePlain, IsReadableAnswersForDataOnly_NotAsWritten)
{
    SECURITYCREDENTIALS tls13 = LineSender::credentials();
    for (const Transport& t : kTransports) {
        SCOPED_TRACE(t.name);
        LineSender sender(certs, t.tls);
        const int port = sender.port;
        ASSERT_GT(port, 0);
        countBefore();
        TV_SOCKET h = InetConnectA(t.tls ? "localhost" : "127.0.0.1", port, 6, 10, t.tls ? INET_OPTION_SECURE : 0,
                                   t.tls ? &tls13 : nullptr);
        ASSERT_NE(h, INVALID_SOCKET) << std::hex << InetGetLastError();
        TV_DWORD avail = 99;
        EXPECT_FALSE(InetIsReadable(h, 1000, &avail));
        EXPECT_EQ(avail, 0u);
        EXPECT_EQ(InetGetLastError(), 0u) << std::hex << InetGetLastError();
        sender.send("hello");
        EXPECT_TRUE(testsupport::waitUntil([&] { return InetIsReadable(h, 100, &avail) != 0; }, seconds(10)));
        EXPECT_EQ(avail, 6u);
        ASSERT_EQ(InetSetTimeout(h, 5), 0);
        char buffer[64];
        EXPECT_EQ(InetRead(h, buffer, sizeof buffer), 6);
        EXPECT_EQ(std::string(buffer, 6), "hello\n");
        EXPECT_EQ(InetDisconnect(h), 0);
        expectCountsBack();
    }
}

namespace {

// Timer ticks of a window of the test's thread: they go on only while the thread dispatches.
std::atomic<int> g_ticks{0};

intptr_t tickProc(TV_HWND, unsigned msg, uintptr_t, intptr_t)
{
    if (msg == TV_WM_TIMER)
        ++g_ticks;
    return 0;
}

// A window of the test's thread that is not the socket's: counts a message and acts on it.
struct OtherWindow {
    int handled = 0;
    int handledInStream = 0;
    bool inStream = false;
    std::function<void()> onHandled;
};

constexpr unsigned kOtherMsg = 0x500;

intptr_t otherProc(TV_HWND hwnd, unsigned msg, uintptr_t, intptr_t)
{
    auto* o = static_cast<OtherWindow*>(TvGetWindowData(hwnd));
    if (msg != kOtherMsg || !o)
        return 0;
    ++o->handled;
    o->handledInStream += o->inStream;
    if (o->onHandled)
        o->onHandled();
    return 0;
}

// "TLS <hex> <count> <end>" of the unwrap sink: count, -1 when the line is not one.
long long tlsCount(const std::string& line, std::string* hex, std::string* end)
{
    char digest[65] = {}, how[64] = {};
    long long count = -1;
    if (std::sscanf(line.c_str(), "TLS %64s %lld %63s", digest, &count, how) != 3)
        return -1;
    *hex = digest;
    *end = how;
    return count;
}

// "PLAIN <hex> <count>" of the unwrap sink.
long long plainCount(const std::string& line, std::string* hex)
{
    char digest[65] = {};
    long long count = -1;
    if (std::sscanf(line.c_str(), "PLAIN %64s %lld", digest, &count) != 2)
        return -1;
    *hex = digest;
    return count;
}

// peer.py's one-connection line server over plain TCP or TLS: each line written is sent as it
// stands (Python escapes), so a line without "\n" sends no line end.
std::unique_ptr<PyPeer> lineServer(const TestCerts& certs, bool tls)
{
    std::vector<std::string> args{"lines", "server", tls ? "tls" : "plain"};
    if (tls) {
        args.push_back(certs.path("good.pem"));
        args.push_back(certs.path("good.key"));
    }
    return std::make_unique<PyPeer>(args);
}

}  // namespace

// InetDisconnect from a message handler of the window's thread, with what the writes left
// unsent, the peer (a 4 KB receive buffer) reading nothing and its socket full, the time-out
// 600 s (also after an InetShutdown that queued the close notification): the window's thread goes
// on at once, its timer ticking while the peer still reads nothing; once the peer reads, it has
// every byte the writes counted and the end.
TEST_F(SecureLikePlain, EventModeDisconnectNeverHoldsTheWindowsThread_NotAsWritten)
{
    const std::string data = bulkData();
    for (bool shutdownFirst : {false, true}) {
        for (const Transport& t : kTransports) {
            SCOPED_TRACE(std::string(t.name) + (shutdownFirst ? ", after InetShutdown" : ""));
            auto sink = peer("slow-sink", t.tls, {"small"});
            countBefore();
            seen = Seen{};
            seen.data = data;
            seen.socket = InetAsyncConnectA("127.0.0.1", sink->port, 6, 10, options(t.tls), nullptr, wnd, kSocketMsg);
            ASSERT_NE(seen.socket, INVALID_SOCKET) << std::hex << InetGetLastError();
            ASSERT_TRUE(pump([&] { return seen.shortWrites >= 1; }));
            ASSERT_TRUE(pumpUntilFull(seen.socket));
            const size_t counted = seen.offset;
            seen.data.clear();  // the handler writes no more
            ASSERT_EQ(InetSetTimeout(seen.socket, 600), 0);
            if (shutdownFirst) {
                ASSERT_EQ(InetShutdown(seen.socket, INET_SHUTDOWN_WRITE), 0) << std::hex << InetGetLastError();
            }
            std::atomic<int> ticksAtCall{-1};
            std::atomic<bool> watched{false}, ticked{false};
            int result = -2;
            uint32_t error = 0;
            OtherWindow caller;
            caller.onHandled = [&] {
                ticksAtCall = g_ticks.load();
                result = InetDisconnect(seen.socket);
                error = InetGetLastError();
            };
            TV_HWND callerWnd = TvCreateWindow(&otherProc, &caller);
            // Watches the window's thread from outside: a few ticks after the call began, then the
            // peer reads (which also frees a thread held in the call).
            std::thread watcher([&] {
                testsupport::waitUntil([&] { return ticksAtCall.load() >= 0; }, seconds(60));
                const int at = ticksAtCall.load();
                ticked = at >= 0 && testsupport::waitUntil([&] { return g_ticks.load() >= at + 3; }, seconds(30));
                sink->process->write("go\n");
                watched = true;
            });
            TV_HWND ticker = TvCreateWindow(&tickProc, nullptr);
            TvSetTimer(ticker, 1, 20, nullptr);
            TvPostMessage(callerWnd, kOtherMsg, 0, 0);
            EXPECT_TRUE(pump([&] { return watched.load(); }, 120000));
            watcher.join();
            TvKillTimer(ticker, 1);
            TvDestroyWindow(ticker);
            TvDestroyWindow(callerWnd);
            EXPECT_TRUE(ticked.load()) << "the window's thread stood still in InetDisconnect";
            EXPECT_EQ(result, 0) << std::hex << error;
            std::string line, hex;
            ASSERT_TRUE(sink->process->waitFor("SHA", &line));
            const long long received = sinkCount(line, &hex);
            std::cout << "[ figure ] " << t.name << (shutdownFirst ? ", after InetShutdown" : "") << ": counted "
                      << counted << ", the peer received " << received << std::endl;
            EXPECT_EQ(received, static_cast<long long>(counted));
            EXPECT_EQ(hex, sha256Hex(data.substr(0, counted)));
            expectCountsBack();
        }
    }
}

// InetDisableSecurity on a free-threaded socket whose last TLS record is still partly unsent, the
// peer reading nothing yet: while the close notification waits for room, a write on another
// thread is refused (TV_ERROR_OPERATION_IN_PROGRESS) instead of going in clear into the TLS
// stream. The peer then has a whole TLS stream with every byte counted and its close
// notification, and after it in clear only what was written once the disable had returned.
TEST_F(SecureLikePlain, DisableSecurityLetsNoWriteOutInClear_NotAsWritten)
{
    const std::string data = bulkData();
    const std::string during(1000, 'P'), after(1000, 'Q');
    for (const Transport& t : kTransports) {
        SCOPED_TRACE(t.name);
        auto sink = peer("unwrap-sink", t.tls);
        countBefore();
        TV_SOCKET h = InetConnectA("127.0.0.1", sink->port, 6, 10, options(t.tls) | INET_OPTION_FREETHREAD, nullptr);
        ASSERT_NE(h, INVALID_SOCKET) << std::hex << InetGetLastError();
        ASSERT_EQ(InetSetTimeout(h, 1), 0);
        const int counted = InetWrite(h, data.data(), int(data.size()));
        ASSERT_GT(counted, 0);
        ASSERT_LT(counted, int(data.size()));
        ASSERT_EQ(InetSetTimeout(h, 60), 0);
        std::atomic<int> disabled{-2};
        std::atomic<uint32_t> disableError{0};
        std::thread disabler([&] {
            const int r = InetDisableSecurity(h, 0);
            disableError = InetGetLastError();
            disabled = r;
        });
        // Over TLS the disable waits for room for the close notification.
        ASSERT_TRUE(testsupport::waitUntil([&] { return disabled.load() != -2 || InetIsBlocking(h) != 0; }, seconds(20)));
        std::atomic<int> written{-2};
        std::atomic<uint32_t> writeError{0};
        std::thread writer([&] {
            const int n = InetWrite(h, during.data(), int(during.size()));
            writeError = InetGetLastError();
            written = n;
        });
        // A refused write comes back at once; one that waits for room is let go by the peer.
        testsupport::waitUntil([&] { return written.load() != -2; }, seconds(3));
        sink->process->write("go\n");
        writer.join();
        disabler.join();
        if (t.tls) {
            EXPECT_EQ(disabled.load(), 0) << std::hex << disableError.load();
        } else {  // a socket without TLS: nothing to end (or the TLS layer not loaded yet)
            EXPECT_TRUE(disabled.load() == 0 || disableError.load() == TV_ERROR_SECURITY_NOT_INITIALIZED);
        }
        std::cout << "[ figure ] " << t.name << ": counted " << counted << ", the write during the disable "
                  << written.load() << " (last error 0x" << std::hex << writeError.load() << std::dec << ")"
                  << std::endl;
        EXPECT_EQ(InetWrite(h, after.data(), int(after.size())), int(after.size())) << std::hex << InetGetLastError();
        EXPECT_EQ(InetDisconnect(h), 0);
        std::string inTls = data.substr(0, size_t(counted)), inClear = after;
        if (t.tls) {
            EXPECT_EQ(written.load(), INET_ERROR);
            EXPECT_EQ(writeError.load(), TV_ERROR_OPERATION_IN_PROGRESS) << std::hex << writeError.load();
            std::string line, hex, end;
            ASSERT_TRUE(sink->process->waitFor("TLS", &line));
            EXPECT_EQ(tlsCount(line, &hex, &end), counted) << line;
            EXPECT_EQ(hex, sha256Hex(inTls));
            EXPECT_EQ(end, "CLEAN") << "plain bytes inside the TLS stream";
        } else {
            EXPECT_EQ(written.load(), int(during.size())) << std::hex << writeError.load();
            inClear = inTls + during + after;
        }
        std::string line, hex;
        ASSERT_TRUE(sink->process->waitFor("PLAIN", &line));
        EXPECT_EQ(plainCount(line, &hex), static_cast<long long>(inClear.size())) << line;
        EXPECT_EQ(hex, sha256Hex(inClear));
        expectCountsBack();
    }
}

// A line whose first part comes before a read time-out and its end after it: the line read fails
// with the time-out and keeps the part, and the next call returns the whole line, whatever the
// part's length, also beyond the push-back buffer's 8,192 bytes (where it was returned as a line
// of its own).
TEST_F(SecureLikePlain, PartLineKeptAfterATimeOutWhateverItsLength_NotAsWritten)
{
    constexpr int kCapacity = 30000;
    for (const Transport& t : kTransports) {
        for (size_t part : {size_t(5000), size_t(9000), size_t(20000)}) {
            SCOPED_TRACE(std::string(t.name) + ", " + std::to_string(part) + " characters");
            auto sender = lineServer(certs, t.tls);
            ASSERT_GT(sender->port, 0);
            TV_SOCKET h = InetConnectA("127.0.0.1", sender->port, 6, 10, options(t.tls), nullptr);
            ASSERT_NE(h, INVALID_SOCKET) << std::hex << InetGetLastError();
            ASSERT_TRUE(sender->process->waitFor("READY"));
            ASSERT_EQ(InetSetTimeout(h, 1), 0);
            sender->process->write(std::string(part, 'a') + "\n");
            ASSERT_TRUE(sender->process->waitFor("SENT"));
            std::vector<char> line(kCapacity);
            int length = kCapacity;
            EXPECT_FALSE(InetReadLineA(h, line.data(), &length)) << length << " characters returned as a line";
            EXPECT_EQ(InetGetLastError(), TV_ERROR_OPERATION_TIMEOUT) << std::hex << InetGetLastError();
            sender->process->write("tail\\n\n");
            length = kCapacity;
            ASSERT_TRUE(InetReadLineA(h, line.data(), &length)) << std::hex << InetGetLastError();
            const std::string got(line.data(), size_t(std::max(length, 0)));
            EXPECT_EQ(got.size(), part + 4) << "the line's start was lost: \"" << got.substr(0, 40) << "\"";
            EXPECT_TRUE(got == std::string(part, 'a') + "tail");
            EXPECT_EQ(InetDisconnect(h), 0);
        }
    }
}

// InetReadStream pumps the calling thread's messages between its reads: a message posted to
// another window before the call is handled during it (its handler sends the rest the stream
// waits for). The socket's own notifications are not pumped: its READ, posted to its handler
// beside it, comes after the stream (its handler would read from under the stream).
TEST_F(SecureLikePlain, ReadStreamPumpsTheCallersMessagesButNotTheSocketsOwn_DeviatesFromPumpingAll)
{
    for (const Transport& t : kTransports) {
        SCOPED_TRACE(t.name);
        auto sender = lineServer(certs, t.tls);
        ASSERT_GT(sender->port, 0);
        seen = Seen{};
        seen.socket = InetAsyncConnectA("127.0.0.1", sender->port, 6, 10, options(t.tls), nullptr, wnd, kSocketMsg);
        ASSERT_NE(seen.socket, INVALID_SOCKET) << std::hex << InetGetLastError();
        ASSERT_TRUE(pump([&] { return seen.connects == 1; }));
        ASSERT_TRUE(sender->process->waitFor("READY"));
        ASSERT_EQ(InetSetTimeout(seen.socket, 3), 0);  // bounds the stream when nothing is pumped
        OtherWindow other;
        other.onHandled = [&] { sender->process->write("def\\n\n"); };
        TV_HWND otherWnd = TvCreateWindow(&otherProc, &other);
        sender->process->write("abc\\n\n");
        ASSERT_TRUE(sender->process->waitFor("SENT"));
        TvPostMessage(otherWnd, kOtherMsg, 0, 0);
        TvPostMessage(wnd, kSocketMsg, uintptr_t(seen.socket), INET_EVENT_READ);
        const int readsBefore = seen.reads;
        char buffer[8] = {};
        TV_DWORD length = sizeof buffer;
        other.inStream = true;
        const TV_BOOL ok = InetReadStream(seen.socket, buffer, &length, 1, nullptr, 0, 0);
        const uint32_t error = InetGetLastError();
        other.inStream = false;
        const int readsInStream = seen.reads - readsBefore;
        EXPECT_EQ(other.handledInStream, 1);
        EXPECT_TRUE(ok) << std::hex << error;
        EXPECT_EQ(std::string(buffer, length), "abc\ndef\n");
        EXPECT_EQ(readsInStream, 0) << "the socket's own READ ran inside the stream";
        EXPECT_TRUE(pump([&] { return seen.reads > readsBefore; })) << "the socket's READ was lost";
        TvDestroyWindow(otherWnd);
        EXPECT_EQ(InetDisconnect(seen.socket), 0);
    }
}

// The end of an event-mode connection raises over TLS the events it raises over plain TCP. After
// InetShutdown behind a short write, a WRITE comes once what the write left has gone (over TLS
// with the close notification queued behind it). Once the peer has sent a line and closed,
// DISCONNECT comes and no READ after it, not even at the library timer's next two looks (over
// TLS the peer's end raised READ again and again).
TEST_F(SecureLikePlain, EndOfAConnectionRaisesTheEventsItRaisesOverPlain_NotAsWritten)
{
    const std::string data = bulkData();
    PyPeer holder({"sendhold", "x"});
    ASSERT_GT(holder.port, 0);
    for (const Transport& t : kTransports) {
        SCOPED_TRACE(t.name);
        {
            auto sink = peer("slow-sink", t.tls, {"small"});
            seen = Seen{};
            seen.data = data;
            seen.socket = InetAsyncConnectA("127.0.0.1", sink->port, 6, 5, options(t.tls), nullptr, wnd, kSocketMsg);
            ASSERT_NE(seen.socket, INVALID_SOCKET) << std::hex << InetGetLastError();
            ASSERT_TRUE(pump([&] { return seen.shortWrites >= 1; }));
            ASSERT_TRUE(pumpUntilFull(seen.socket));
            seen.data.clear();  // the handler writes no more
            EXPECT_EQ(InetShutdown(seen.socket, INET_SHUTDOWN_WRITE), 0) << std::hex << InetGetLastError();
            const int writesAtShutdown = seen.writes;
            sink->process->write("go\n");
            EXPECT_TRUE(pump([&] { return seen.writes > writesAtShutdown; })) << "no WRITE after the shutdown";
            EXPECT_TRUE(sink->process->waitFor("SHA"));
            EXPECT_EQ(InetDisconnect(seen.socket), 0);
        }
        auto sender = lineServer(certs, t.tls);
        ASSERT_GT(sender->port, 0);
        seen = Seen{};
        seen.sentinel = InetAsyncConnectA("127.0.0.1", holder.port, 6, 10, 0, nullptr, wnd, kSocketMsg);
        ASSERT_NE(seen.sentinel, INVALID_SOCKET);
        seen.socket = InetAsyncConnectA("127.0.0.1", sender->port, 6, 10, options(t.tls), nullptr, wnd, kSocketMsg);
        ASSERT_NE(seen.socket, INVALID_SOCKET) << std::hex << InetGetLastError();
        ASSERT_TRUE(pump([&] { return seen.connects == 1; }));
        ASSERT_TRUE(sender->process->waitFor("READY"));
        sender->process->write("bye\\n\n");
        ASSERT_TRUE(sender->process->waitFor("SENT"));
        sender->process->closeInput();  // the peer ends and its connection closes
        EXPECT_TRUE(pump([&] { return seen.disconnects == 1; }));
        const int looks = seen.sentinelReads;
        EXPECT_TRUE(pump([&] { return seen.sentinelReads >= looks + 2; }, 20000));
        EXPECT_EQ(seen.text, "bye\n");
        EXPECT_EQ(seen.readsAfterDisconnect, 0);
        EXPECT_EQ(InetDisconnect(seen.socket), 0);
        InetDisconnect(seen.sentinel);
    }
}

// A call that did all it was asked leaves no earlier call's error behind: a write, a read, a
// shutdown and a disconnect, each made with the last error set, end with the last error 0, over
// TLS as over plain TCP.
TEST_F(SecureLikePlain, CallsThatSucceedLeaveNoEarlierError_NotAsWritten)
{
    for (const Transport& t : kTransports) {
        SCOPED_TRACE(t.name);
        auto echo = peer("echo-tls", t.tls);
        TV_SOCKET h = InetConnectA("127.0.0.1", echo->port, 6, 10, options(t.tls), nullptr);
        ASSERT_NE(h, INVALID_SOCKET) << std::hex << InetGetLastError();
        char buffer[16];
        const struct {
            const char* name;
            std::function<bool()> call;
        } steps[] = {
            {"InetWrite", [&] { return InetWrite(h, "ping", 4) == 4; }},
            {"InetRead", [&] { return InetRead(h, buffer, sizeof buffer) > 0; }},
            {"InetShutdown", [&] { return InetShutdown(h, INET_SHUTDOWN_WRITE) == 0; }},
            {"InetDisconnect", [&] { return InetDisconnect(h) == 0; }},
        };
        for (const auto& step : steps) {
            InetSetLastError(TV_ERROR_OPERATION_TIMEOUT);
            EXPECT_TRUE(step.call()) << step.name << std::hex << " 0x" << InetGetLastError();
            EXPECT_EQ(InetGetLastError(), 0u) << step.name << std::hex << " 0x" << InetGetLastError();
        }
    }
}

// An event-mode InetDisconnect with what the writes left unsent, the peer (a 4 KB receive buffer)
// reading nothing, and InetUninitialize at once after it (a program that ends its work): the
// peer, reading once the uninitialize is under way, still has every byte the writes counted, as a
// plain socket's kernel sends its queue after the close.
TEST_F(SecureLikePlain, UninitializeAfterEventModeDisconnectKeepsCountedBytes)
{
    const std::string data = bulkData();
    for (const Transport& t : kTransports) {
        SCOPED_TRACE(t.name);
        auto sink = peer("slow-sink", t.tls, {"small"});
        seen = Seen{};
        seen.data = data;
        seen.socket = InetAsyncConnectA("127.0.0.1", sink->port, 6, 10, options(t.tls), nullptr, wnd, kSocketMsg);
        ASSERT_NE(seen.socket, INVALID_SOCKET) << std::hex << InetGetLastError();
        ASSERT_TRUE(pump([&] { return seen.shortWrites >= 1; }));
        ASSERT_TRUE(pumpUntilFull(seen.socket));
        const size_t counted = seen.offset;
        seen.data.clear();  // the handler writes no more
        ASSERT_EQ(InetSetTimeout(seen.socket, 30), 0);
        ASSERT_EQ(InetDisconnect(seen.socket), 0);
        // The peer reads once the uninitialize has stopped the library's notification thread,
        // that is, right before it lets the released sockets go.
        std::atomic<int> threadsAtCall{-1};
        std::thread go([&] {
            testsupport::waitUntil([&] { return threadsAtCall.load() >= 0; }, seconds(60));
            testsupport::waitUntil([&] { return threads() < threadsAtCall.load(); }, seconds(60));
            sink->process->write("go\n");
        });
        threadsAtCall = threads();
        InetUninitialize();
        go.join();
        ASSERT_TRUE(InetInitializeA());
        std::string line, hex;
        ASSERT_TRUE(sink->process->waitFor("SHA", &line));
        const long long received = sinkCount(line, &hex);
        std::cout << "[ figure ] " << t.name << ": counted " << counted << ", the peer received " << received
                  << std::endl;
        EXPECT_EQ(received, static_cast<long long>(counted));
        EXPECT_EQ(hex, sha256Hex(data.substr(0, counted)));
    }
}
