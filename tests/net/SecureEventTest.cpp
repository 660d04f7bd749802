// Event-mode reads over TLS beside the same reads over plain TCP: every piece of data gets its
// READ, whether it reaches the socket later, stays in the TLS layer after a short read, or came
// with the last bytes of the handshake. Peers: openssl s_server and Python ssl (memory BIOs, so a
// test chooses how records share a TCP write).
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "EventPump.h"
#include "TestCerts.h"
#include "TlsPeers.h"
#include "TovrinNet.h"
#include "TovrinWindow.h"

namespace {

constexpr unsigned kReadMsg = 0x401;
constexpr size_t kReadStep = 10;  // every READ handler reads at most this much

// The socket under test and a plain "sentinel" whose byte is never read: the shared 5-second
// timer re-posts the sentinel's READ at each of its looks, so a count of them tells whether the
// timer looked while something else happened.
struct Watch {
    TV_SOCKET watched = INVALID_SOCKET, sentinel = INVALID_SOCKET;
    std::string text;
    int dataReads = 0, sentinelReads = 0, connects = 0;
    std::vector<unsigned> readErrors;
};

intptr_t watchProc(TV_HWND hwnd, unsigned msg, uintptr_t w, intptr_t l)
{
    auto* ws = static_cast<Watch*>(TvGetWindowData(hwnd));
    if (msg != kReadMsg || !ws)
        return 0;
    const unsigned event = unsigned(l) & 0xFFFF;
    const TV_SOCKET h = TV_SOCKET(w);
    if (h == ws->sentinel) {
        ws->sentinelReads += event == INET_EVENT_READ;
        return 0;
    }
    if (h != ws->watched && ws->watched != INVALID_SOCKET)
        return 0;
    if (event == INET_EVENT_CONNECT)
        ++ws->connects;
    if (event != INET_EVENT_READ)
        return 0;
    char buffer[kReadStep];
    const int n = InetRead(h, buffer, sizeof buffer);
    if (n > 0) {
        ws->text.append(buffer, size_t(n));
        ++ws->dataReads;
    } else if (InetGetLastError() != TV_ERROR_OPERATION_WOULD_BLOCK) {
        // A TLS record that is not data (a session ticket) may leave a READ with nothing to read.
        ws->readErrors.push_back(InetGetLastError());
    }
    return 0;
}

// For peer.py's "lines": a line end as an escape, the line end of the command itself after it.
std::string linesCommand(const std::string& data)
{
    std::string out;
    for (char c : data)
        out += c == '\n' ? std::string("\\n") : std::string(1, c);
    return out + "\n";
}

class TlsEventReads : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(certs.ok());
        ASSERT_TRUE(certs.issue("good", "localhost"));
        p12 = certs.path("good.p12");
        ASSERT_TRUE(certs.pkcs12("good", p12, "Door Server", "pw"));
        setenv("SSL_CERT_FILE", certs.caFile().c_str(), 1);
        setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
        ASSERT_TRUE(InetInitializeA());
        wnd = TvCreateWindow(&watchProc, &watch);
    }
    void TearDown() override
    {
        TvDestroyWindow(wnd);
        InetUninitialize();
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
    bool pump(const std::function<bool()>& done, int limitMs = 15000) { return pumpUntil(wnd, done, limitMs); }
    bool received(const std::string& all)
    {
        return pump([&] { return watch.text == all; });
    }

    TestCerts certs;
    testsupport::TempDir config;
    std::string p12;
    Watch watch;
    TV_HWND wnd = nullptr;
};

// How a case's peer is reached and fed.
struct ReadCase {
    const char* name;
    bool accepted;  // the peer calls us (InetAsyncAcceptExA) instead of our connect
    bool tls;
    bool openssl;  // openssl s_server instead of Python
};

}  // namespace

// Lines that arrive one by one, a record read in pieces, and two records in one TCP write: each
// piece is announced by its own READ at once (before the timer's next look), over TLS as over
// plain TCP, for sockets that connected out and sockets that were accepted.
TEST_F(TlsEventReads, EveryReadIsAnnouncedAsItComes)
{
    const ReadCase cases[] = {
        {"connect, openssl s_server", false, true, true}, {"connect, Python ssl", false, true, false},
        {"connect, plain TCP", false, false, false},      {"accepted, Python ssl", true, true, false},
        {"accepted, plain TCP", true, false, false},
    };
    PyPeer holder({"sendhold", "x"});
    ASSERT_GT(holder.port, 0);
    watch.sentinel = InetAsyncConnectA("127.0.0.1", holder.port, 6, 10, 0, nullptr, wnd, kReadMsg);
    ASSERT_NE(watch.sentinel, INVALID_SOCKET);
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.name);
        watch.text.clear();
        watch.dataReads = watch.connects = 0;
        watch.readErrors.clear();
        watch.watched = INVALID_SOCKET;
        std::unique_ptr<SServer> sserver;
        std::unique_ptr<PyPeer> server;
        std::unique_ptr<ChildProcess> client;
        TV_SOCKET listener = INVALID_SOCKET;
        const std::string peerPy = (testsupport::sourceDir() / "tests/net/peer.py").string();
        std::vector<std::string> kind{c.tls ? "tls" : "plain"};
        if (c.tls && !c.accepted) {
            kind.push_back(certs.path("good.pem"));
            kind.push_back(certs.path("good.key"));
        }
        if (c.accepted) {
            listener = InetListenA("127.0.0.1", 0);
            ASSERT_NE(listener, INVALID_SOCKET);
            INTERNET_ADDRESS a{};
            int port = 0;
            InetGetLocalAddress(listener, 0, &a, &port);
            std::vector<std::string> args{testsupport::python(), peerPy, "lines", "client:" + std::to_string(port)};
            args.insert(args.end(), kind.begin(), kind.end());
            client = std::make_unique<ChildProcess>(args);
            SECURITYCREDENTIALS creds = serverCredentials();
            watch.watched = InetAsyncAcceptExA(listener, 10, c.tls ? INET_OPTION_SECURE : 0, &creds, wnd, kReadMsg);
            ASSERT_NE(watch.watched, INVALID_SOCKET) << std::hex << InetGetLastError();
            ASSERT_TRUE(client->waitFor("READY"));
        } else {
            int port;
            if (c.openssl) {
                sserver = std::make_unique<SServer>(certs, "good");
                port = sserver->port;
            } else {
                std::vector<std::string> args{"lines", "server"};
                args.insert(args.end(), kind.begin(), kind.end());
                server = std::make_unique<PyPeer>(args);
                port = server->port;
            }
            ASSERT_GT(port, 0);
            // s_server answers on every address of localhost with the name's certificate; the
            // Python peer listens on 127.0.0.1, and its certificate is not what is tested here.
            const uint32_t options = !c.tls      ? 0
                                     : c.openssl ? INET_OPTION_SECURE
                                                 : INET_OPTION_SECURE | INET_OPTION_TRUSTEDSITE;
            watch.watched =
                InetAsyncConnectA(c.openssl ? "localhost" : "127.0.0.1", port, 6, 10, options, nullptr, wnd, kReadMsg);
            ASSERT_NE(watch.watched, INVALID_SOCKET) << std::hex << InetGetLastError();
            ASSERT_TRUE(pump([&] { return watch.connects == 1; }));
            if (server) {
                ASSERT_TRUE(server->process->waitFor("READY"));
            }
        }
        ChildProcess& peer = sserver ? *sserver->process : server ? *server->process : *client;
        auto send = [&](const std::string& data) { peer.write(sserver ? data : linesCommand(data)); };

        // Right after one of the timer's looks, so the next one is 5 s away.
        const int looks = watch.sentinelReads;
        ASSERT_TRUE(pump([&] { return watch.sentinelReads > looks; }));
        const int tick = watch.sentinelReads;
        std::string all;
        for (const char* line : {"one\n", "two\n", "three\n"}) {
            send(line);
            all += line;
            ASSERT_TRUE(received(all)) << watch.text;
        }
        EXPECT_EQ(watch.sentinelReads, tick) << "a line waited for the timer's next look";
        // One record, read 10 bytes a time: the rest waits in the TLS layer, not on the socket.
        const std::string hundred = std::string(90, 'r') + "123456789\n";
        send(hundred);
        all += hundred;
        ASSERT_TRUE(received(all)) << watch.text.size();
        if (!c.openssl) {
            // Two records in one write, the first exactly one read long.
            send("0123456789|abcdefghij");
            all += "0123456789abcdefghij";
            ASSERT_TRUE(received(all)) << watch.text.size();
        }
        EXPECT_EQ(watch.sentinelReads, tick) << "a read waited for the timer's next look";
        EXPECT_TRUE(watch.readErrors.empty()) << std::hex << watch.readErrors.front();
        InetDisconnect(watch.watched);
        if (listener != INVALID_SOCKET)
            InetDisconnect(listener);
    }
    InetDisconnect(watch.sentinel);
}

// Data that came with the last bytes of the caller's handshake is in the TLS layer when the
// accept returns: it is announced as data on the socket is.
TEST_F(TlsEventReads, AcceptedSocketAnnouncesDataThatCameWithTheHandshake)
{
    for (bool tls : {true, false}) {
        SCOPED_TRACE(tls ? "TLS" : "plain TCP");
        watch = Watch{};
        TV_SOCKET listener = InetListenA("127.0.0.1", 0);
        ASSERT_NE(listener, INVALID_SOCKET);
        INTERNET_ADDRESS a{};
        int port = 0;
        InetGetLocalAddress(listener, 0, &a, &port);
        ChildProcess client({testsupport::python(), (testsupport::sourceDir() / "tests/net/peer.py").string(), "lines",
                             "client:" + std::to_string(port), tls ? "tls" : "plain", "hello"});
        // With TLS 1.3 the caller's last handshake bytes and its first data go in one write.
        SECURITYCREDENTIALS creds = serverCredentials();
        creds.dwProtocol = SECURITY_PROTOCOL_TLS13;
        watch.watched = InetAsyncAcceptExA(listener, 10, tls ? INET_OPTION_SECURE : 0, &creds, wnd, kReadMsg);
        ASSERT_NE(watch.watched, INVALID_SOCKET) << std::hex << InetGetLastError();
        EXPECT_EQ(watch.connects, 1);
        EXPECT_TRUE(received("hello")) << watch.text;
        InetDisconnect(watch.watched);
        InetDisconnect(listener);
    }
}
