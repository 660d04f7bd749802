// TLS connections of the sockets library against openssl s_server and Python TLS peers, with
// certificates made by the openssl command and trust given by SSL_CERT_FILE.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <vector>
#include <cstddef>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <tuple>

#include "EventPump.h"
#include "TestCerts.h"
#include "TlsPeers.h"
#include "TovrinNet.h"
#include "tests/common/ChildProcess.h"
#include "tests/common/TestSupport.h"
#include "tests/common/WaitUntil.h"

namespace {

class Tls : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(certs.ok());
        ASSERT_TRUE(certs.issue("good", "localhost"));
        setenv("SSL_CERT_FILE", certs.caFile().c_str(), 1);
        setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
        ASSERT_TRUE(InetInitializeA());
    }
    void TearDown() override { InetUninitialize(); }

    static SECURITYCREDENTIALS credentials(uint32_t protocol)
    {
        SECURITYCREDENTIALS c{};
        c.dwSize = sizeof c;
        c.dwProtocol = protocol;
        return c;
    }
    // A server's credentials: the "Door Server" certificate of a PKCS#12 file made for the test.
    SECURITYCREDENTIALS serverCredentials()
    {
        serverP12 = certs.path("good.p12");
        EXPECT_TRUE(certs.pkcs12("good", serverP12, "Door Server", "pw"));
        SECURITYCREDENTIALS c = credentials(0);
        c.lpszCertStore = serverP12.c_str();
        c.lpszCertName = "Door Server";
        c.lpszPassword = "pw";
        return c;
    }

    TestCerts certs;
    testsupport::TempDir config;
    std::string serverP12;
};

// A certificate that fails the chain or host-name check fails the connect: no handle comes
// back, and handle -1 tells why. TRUSTEDSITE is the caller's explicit way to accept it.
TEST_F(Tls, RefusedCertificateFailsTheConnectInsteadOfKeepingIt_NotAsWritten)
{
    ASSERT_TRUE(certs.selfSigned("self", "localhost"));
    ASSERT_TRUE(certs.issue("expired", "localhost", "20200101000000Z", "20210101000000Z"));
    struct Case {
        const char* name;
        const char* cert;
        const char* host;  // connected to
        uint32_t options;
        const char* expectedHost;
        uint32_t status;
        bool connects;
    } cases[] = {
        {"chained to the trusted CA", "good", "localhost", INET_OPTION_SECURE, nullptr, SECURITY_CERTIFICATE_VALID,
         true},
        {"self-signed", "self", "localhost", INET_OPTION_SECURE, nullptr, SECURITY_CERTIFICATE_UNTRUSTED, false},
        {"self-signed, trusted site", "self", "localhost", INET_OPTION_SECURE | INET_OPTION_TRUSTEDSITE, nullptr,
         SECURITY_CERTIFICATE_UNTRUSTED, true},
        {"other name expected", "good", "localhost", INET_OPTION_SECURE, "elsewhere.test",
         SECURITY_CERTIFICATE_NOMATCH, false},
        {"connected by address", "good", "127.0.0.1", INET_OPTION_SECURE, nullptr, SECURITY_CERTIFICATE_NOMATCH,
         false},
        {"expired", "expired", "localhost", INET_OPTION_SECURE, nullptr, SECURITY_CERTIFICATE_EXPIRED, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SServer server(certs, c.cert);
        ASSERT_GT(server.port, 0);
        SECURITYCREDENTIALS creds = credentials(0);
        creds.lpszHostName = c.expectedHost;
        TV_SOCKET h = InetConnectA(c.host, server.port, 6, 10, c.options, &creds);
        SECURITYINFO info{};
        if (!c.connects) {
            EXPECT_EQ(h, INVALID_SOCKET);
            EXPECT_EQ(InetGetLastError(), TV_ERROR_SECURITY_CERTIFICATE);
            ASSERT_TRUE(InetGetSecurityInformationA(INVALID_SOCKET, &info)) << std::hex << InetGetLastError();
            EXPECT_EQ(info.dwCertStatus, c.status);
            EXPECT_NE(std::string(info.lpszCertSubject).find("CN=localhost"), std::string::npos);
            SECURITYINFOW wide{};
            ASSERT_TRUE(InetGetSecurityInformationW(INVALID_SOCKET, &wide));
            EXPECT_EQ(wide.dwCertStatus, c.status);
            EXPECT_NE(std::u16string(wide.lpszCertSubject).find(u"CN=localhost"), std::u16string::npos);
            continue;
        }
        ASSERT_NE(h, INVALID_SOCKET) << std::hex << InetGetLastError();
        EXPECT_EQ(InetGetLastError(), 0u);
        // A connect that was not refused leaves nothing behind for handle -1.
        EXPECT_FALSE(InetGetSecurityInformationA(INVALID_SOCKET, &info));
        ASSERT_TRUE(InetGetSecurityInformationA(h, &info));
        EXPECT_EQ(info.dwSize, sizeof(SECURITYINFO));
        EXPECT_EQ(info.dwCertStatus, c.status);
        EXPECT_EQ(info.dwProtocol, SECURITY_PROTOCOL_TLS12);  // protocol 0 means TLS 1.2
        EXPECT_NE(std::string(info.lpszCertSubject).find("CN=localhost"), std::string::npos);
        EXPECT_EQ(std::strlen(info.lpszFingerprint), 40u);
        EXPECT_EQ(info.dwCipher, SECURITY_CIPHER_AES);
        ASSERT_EQ(InetWrite(h, "ping\n", 5), 5);
        EXPECT_TRUE(server.process->waitFor("ping"));
        EXPECT_EQ(InetDisconnect(h), 0);
    }
    // Expiry dates come from the certificate even when it is refused.
    SServer server(certs, "expired");
    EXPECT_EQ(InetConnectA("localhost", server.port, 6, 10, INET_OPTION_SECURE, nullptr), INVALID_SOCKET);
    SECURITYINFO info{};
    ASSERT_TRUE(InetGetSecurityInformationA(INVALID_SOCKET, &info));
    EXPECT_EQ(info.stCertExpires.wYear, 2021);
}

// Trust is the system's store: a private authority reached through SSL_CERT_DIR, as a site that
// installs its own authority would have it.
TEST_F(Tls, TrustComesFromTheSystemStoreDirectory)
{
    testsupport::TempDir store;
    std::filesystem::copy_file(certs.caFile(), store / "doriel-test-ca.pem");
    ASSERT_TRUE(TestCerts::openssl({"rehash", store.path().string()}));
    unsetenv("SSL_CERT_FILE");
    SServer server(certs, "good");
    ASSERT_GT(server.port, 0);
    setenv("SSL_CERT_DIR", (store.path().string() + "-missing").c_str(), 1);
    EXPECT_EQ(InetConnectA("localhost", server.port, 6, 10, INET_OPTION_SECURE, nullptr), INVALID_SOCKET);
    EXPECT_EQ(InetGetLastError(), TV_ERROR_SECURITY_CERTIFICATE);
    setenv("SSL_CERT_DIR", store.path().c_str(), 1);
    SServer again(certs, "good");
    TV_SOCKET h = InetConnectA("localhost", again.port, 6, 10, INET_OPTION_SECURE, nullptr);
    unsetenv("SSL_CERT_DIR");
    ASSERT_NE(h, INVALID_SOCKET) << std::hex << InetGetLastError();
    SECURITYINFO info{};
    ASSERT_TRUE(InetGetSecurityInformationA(h, &info));
    EXPECT_EQ(info.dwCertStatus, uint32_t(SECURITY_CERTIFICATE_VALID));
    InetDisconnect(h);
}

// TLS started on a plain connection to a server whose certificate is refused: the call fails
// and nothing more goes over the connection, in TLS or in clear.
TEST_F(Tls, SecurityStartedOnAPlainConnectionStopsAtARefusedCertificate_NotAsWritten)
{
    ASSERT_TRUE(certs.selfSigned("self", "localhost"));
    SServer server(certs, "self");
    TV_SOCKET h = InetConnectA("localhost", server.port, 6, 10, 0, nullptr);
    ASSERT_NE(h, INVALID_SOCKET);
    EXPECT_EQ(InetEnableSecurityA(h, 0, nullptr), INET_ERROR);
    EXPECT_EQ(InetGetLastError(), TV_ERROR_SECURITY_CERTIFICATE);
    SECURITYINFO info{};
    ASSERT_TRUE(InetGetSecurityInformationA(INVALID_SOCKET, &info));
    EXPECT_EQ(info.dwCertStatus, uint32_t(SECURITY_CERTIFICATE_UNTRUSTED));
    EXPECT_EQ(InetWrite(h, "secret\n", 7), INET_ERROR);
    EXPECT_TRUE(InetIsClosed(h));
    InetDisconnect(h);
    std::string seen = server.process->rest(1000);
    EXPECT_EQ(seen.find("secret"), std::string::npos) << seen;
}

namespace {

constexpr unsigned kTlsEventMsg = 0x400;

// What an event-mode secure socket told its window, and its certificate status as seen inside
// the CONNECT handler (the handle of a refused connect goes right after it).
struct TlsEvents {
    std::vector<std::pair<unsigned, unsigned>> notes;  // event, error (high word of lParam)
    uint32_t statusAtConnect = 0;
    bool infoAtConnect = false;
    std::string read;
    uint32_t readError = 0;
    int count(unsigned event) const
    {
        return int(std::count_if(notes.begin(), notes.end(), [&](auto& n) { return n.first == event; }));
    }
};

intptr_t tlsEventProc(TV_HWND hwnd, unsigned msg, uintptr_t w, intptr_t l)
{
    auto* ev = static_cast<TlsEvents*>(TvGetWindowData(hwnd));
    if (msg != kTlsEventMsg || !ev)
        return 0;
    unsigned event = unsigned(l) & 0xFFFF;
    ev->notes.emplace_back(event, (unsigned(l) >> 16) & 0xFFFF);
    if (event == INET_EVENT_CONNECT) {
        SECURITYINFO info{};
        ev->infoAtConnect = InetGetSecurityInformationA(TV_SOCKET(w), &info);
        ev->statusAtConnect = info.dwCertStatus;
    } else if (event == INET_EVENT_READ) {
        char buffer[256];
        int n = InetRead(TV_SOCKET(w), buffer, sizeof buffer);
        if (n > 0)
            ev->read.append(buffer, size_t(n));
        else
            ev->readError = InetGetLastError();
    }
    return 0;
}

}  // namespace

// An event-mode connect reports CONNECT only after the handshake and the certificate check,
// with the check's error when it fails; its reads never wait on the window's thread.
TEST_F(Tls, EventModeConnectHandshakesAndValidatesBeforeConnect)
{
    ASSERT_TRUE(certs.selfSigned("self", "localhost"));
    struct Case {
        const char* name;
        const char* cert;
        uint32_t options;
        const char* expectedHost;
        uint32_t error;
        uint32_t status;
    } cases[] = {
        {"chained", "good", INET_OPTION_SECURE, nullptr, 0, SECURITY_CERTIFICATE_VALID},
        {"self-signed", "self", INET_OPTION_SECURE, nullptr, TV_ERROR_SECURITY_CERTIFICATE,
         SECURITY_CERTIFICATE_UNTRUSTED},
        {"self-signed, trusted site", "self", INET_OPTION_SECURE | INET_OPTION_TRUSTEDSITE, nullptr, 0,
         SECURITY_CERTIFICATE_UNTRUSTED},
        {"other name expected", "good", INET_OPTION_SECURE, "elsewhere.test", TV_ERROR_SECURITY_CERTIFICATE,
         SECURITY_CERTIFICATE_NOMATCH},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The server name goes out as SNI: a server that knows only "localhost" ends any other.
        std::vector<std::string> sni{"-servername", "localhost", "-cert2", certs.path(std::string(c.cert) + ".pem"),
                                     "-key2", certs.path(std::string(c.cert) + ".key"), "-servername_fatal"};
        SServer server(certs, c.cert, c.expectedHost ? std::vector<std::string>{} : sni);
        ASSERT_GT(server.port, 0);
        TlsEvents ev;
        TV_HWND wnd = TvCreateWindow(&tlsEventProc, &ev);
        SECURITYCREDENTIALS creds = credentials(0);
        creds.lpszHostName = c.expectedHost;
        TV_SOCKET h = InetAsyncConnectA("localhost", server.port, 6, 10, c.options, &creds, wnd, kTlsEventMsg);
        ASSERT_NE(h, INVALID_SOCKET) << std::hex << InetGetLastError();
        ASSERT_TRUE(pumpUntil(wnd, [&] { return ev.count(INET_EVENT_CONNECT) > 0; }));
        auto connect = std::find_if(ev.notes.begin(), ev.notes.end(),
                                    [](auto& n) { return n.first == unsigned(INET_EVENT_CONNECT); });
        EXPECT_EQ(connect->second, c.error & 0xFFFF);
        EXPECT_TRUE(ev.infoAtConnect);
        EXPECT_EQ(ev.statusAtConnect, c.status);
        if (c.error) {
            EXPECT_FALSE(InetIsConnected(h));  // released after its CONNECT
            SECURITYINFO info{};
            ASSERT_TRUE(InetGetSecurityInformationA(INVALID_SOCKET, &info));
            EXPECT_EQ(info.dwCertStatus, c.status);
            TvDestroyWindow(wnd);
            continue;
        }
        // Nothing has come yet: the read says so at once instead of waiting for the peer.
        char buffer[16];
        EXPECT_EQ(InetRead(h, buffer, sizeof buffer), INET_ERROR);
        EXPECT_EQ(InetGetLastError(), TV_ERROR_OPERATION_WOULD_BLOCK);
        ASSERT_EQ(InetWrite(h, "ping\n", 5), 5);
        EXPECT_TRUE(server.process->waitFor("ping"));
        server.process->write("pong\n");
        EXPECT_TRUE(pumpUntil(wnd, [&] { return ev.read.find("pong\n") != std::string::npos; })) << ev.read;
        InetDisconnect(h);
        TvDestroyWindow(wnd);
    }
}

namespace {

// Two event-mode sockets of one thread on one window, one of them TLS. The TLS socket's READ
// handler makes the plain socket's peer answer and pumps messages until the plain socket's
// network notification (message 0x1E01) has been dispatched.
struct TwoSockets {
    static constexpr unsigned kNetworkNote = 0x1E01;
    TV_SOCKET tls = INVALID_SOCKET, plain = INVALID_SOCKET;
    std::vector<std::pair<TV_SOCKET, unsigned>> events;  // socket, event
    std::vector<unsigned> plainInTlsHandler;             // the plain socket's events raised meanwhile
    bool inTlsHandler = false, pumped = false, plainNoteDispatched = false;
    std::string tlsRead, plainRead;
    int count(TV_SOCKET h, unsigned event) const
    {
        return int(std::count(events.begin(), events.end(), std::pair{h, event}));
    }
};

intptr_t twoSocketsProc(TV_HWND hwnd, unsigned msg, uintptr_t w, intptr_t l)
{
    auto* s = static_cast<TwoSockets*>(TvGetWindowData(hwnd));
    if (msg != kTlsEventMsg || !s)
        return 0;
    const TV_SOCKET h = TV_SOCKET(w);
    const unsigned event = unsigned(l) & 0xFFFF;
    s->events.emplace_back(h, event);
    char buffer[256];
    if (h == s->plain) {
        if (s->inTlsHandler)
            s->plainInTlsHandler.push_back(event);
        if (event == INET_EVENT_READ)
            if (int n = InetRead(h, buffer, sizeof buffer); n > 0)
                s->plainRead.append(buffer, size_t(n));
        return 0;
    }
    if (event != INET_EVENT_READ)
        return 0;
    if (int n = InetRead(h, buffer, sizeof buffer); n > 0)
        s->tlsRead.append(buffer, size_t(n));
    if (s->pumped || s->tlsRead.find("go\n") == std::string::npos)
        return 0;
    s->pumped = true;
    s->inTlsHandler = true;
    EXPECT_EQ(InetWrite(s->plain, "x", 1), 1);  // the echo peer answers at once
    TvSetTimer(hwnd, 78, 20, nullptr);
    TV_MSG m;
    for (int ticks = 0; !s->plainNoteDispatched && ticks < 500 && TvGetMessage(&m, nullptr, 0, 0) > 0;) {
        if (m.message == TwoSockets::kNetworkNote && m.wParam == uintptr_t(s->plain))
            s->plainNoteDispatched = true;
        if (m.message == TV_WM_TIMER && m.wParam == 78)
            ++ticks;
        TvDispatchMessage(&m);
    }
    TvKillTimer(hwnd, 78);
    s->inTlsHandler = false;
    return 0;
}

}  // namespace

// While a TLS socket's notification is handled, the events of the thread's other sockets are
// frozen: the plain socket's data, whose notification came during the TLS handler, is raised
// once, after that handler returned.
TEST_F(Tls, OtherSocketsOfTheThreadWaitWhileATlsSocketIsHandled)
{
    SServer server(certs, "good");
    ASSERT_GT(server.port, 0);
    PyPeer echo({"echo"});
    ASSERT_GT(echo.port, 0);
    TwoSockets s;
    TV_HWND wnd = TvCreateWindow(&twoSocketsProc, &s);
    SECURITYCREDENTIALS creds = credentials(0);
    s.tls = InetAsyncConnectA("localhost", server.port, 6, 10, INET_OPTION_SECURE, &creds, wnd, kTlsEventMsg);
    ASSERT_NE(s.tls, INVALID_SOCKET) << std::hex << InetGetLastError();
    s.plain = InetAsyncConnectA("127.0.0.1", echo.port, 6, 10, 0, nullptr, wnd, kTlsEventMsg);
    ASSERT_NE(s.plain, INVALID_SOCKET) << std::hex << InetGetLastError();
    ASSERT_TRUE(pumpUntil(wnd, [&] {
        return s.count(s.tls, INET_EVENT_CONNECT) == 1 && s.count(s.plain, INET_EVENT_CONNECT) == 1;
    }));

    server.process->write("go\n");
    ASSERT_TRUE(pumpUntil(wnd, [&] { return s.plainRead == "x"; })) << s.tlsRead;
    EXPECT_TRUE(s.plainNoteDispatched);
    EXPECT_TRUE(s.plainInTlsHandler.empty()) << s.plainInTlsHandler.size();
    EXPECT_EQ(s.count(s.plain, INET_EVENT_READ), 1);

    InetDisconnect(s.plain);
    InetDisconnect(s.tls);
    TvDestroyWindow(wnd);
}

TEST_F(Tls, ProtocolVersionsFollowTheCredentials)
{
    const std::vector<std::string> tls13{"-tls1_3"};
    const std::vector<std::string> tls10{"-tls1", "-cipher", "DEFAULT:@SECLEVEL=0"};
    struct Case {
        const char* name;
        std::vector<std::string> server;
        uint32_t protocol;
        uint32_t options;
        uint32_t error;     // of the connect; 0 = it connects
        uint32_t protocolSeen;
    } cases[] = {
        {"default against 1.3 only", tls13, 0, 0, TV_ERROR_SECURITY_CONTEXT, 0},
        {"1.3 asked", tls13, SECURITY_PROTOCOL_TLS13, 0, 0, SECURITY_PROTOCOL_TLS13},
        {"fallback to 1.0", tls10, 0, INET_OPTION_SECURE_FALLBACK, 0, SECURITY_PROTOCOL_TLS10},
        {"no fallback against 1.0", tls10, 0, 0, TV_ERROR_SECURITY_CONTEXT, 0},
        // The fallback adds 1.0 below what was asked: a server of today's defaults still gets
        // the newest version asked for.
        {"fallback against today's defaults", {}, 0, INET_OPTION_SECURE_FALLBACK, 0, SECURITY_PROTOCOL_TLS12},
        {"fallback with 1.3 asked",
         {},
         SECURITY_PROTOCOL_TLS12 | SECURITY_PROTOCOL_TLS13,
         INET_OPTION_SECURE_FALLBACK,
         0,
         SECURITY_PROTOCOL_TLS13},
        {"1.1 asked",
         {"-tls1_1", "-cipher", "DEFAULT:@SECLEVEL=0"},
         SECURITY_PROTOCOL_TLS11,
         0,
         0,
         SECURITY_PROTOCOL_TLS11},
        // 1.1 was not asked for, but leaving it out would leave 1.0 alone in the offer.
        {"1.0 and 1.2 asked", {}, SECURITY_PROTOCOL_TLS10 | SECURITY_PROTOCOL_TLS12, 0, 0, SECURITY_PROTOCOL_TLS12},
        {"SSL 3 alone", {}, SECURITY_PROTOCOL_SSL3, 0, TV_ERROR_SECURITY_CREDENTIALS, 0},
        {"SSL 2 alone", {}, SECURITY_PROTOCOL_SSL2, 0, TV_ERROR_SECURITY_CREDENTIALS, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SServer server(certs, "good", c.server);
        ASSERT_GT(server.port, 0);
        SECURITYCREDENTIALS creds = credentials(c.protocol);
        TV_SOCKET h = InetConnectA("localhost", server.port, 6, 10, INET_OPTION_SECURE | c.options, &creds);
        if (c.error) {
            EXPECT_EQ(h, INVALID_SOCKET);
            EXPECT_EQ(InetGetLastError(), c.error);
            continue;
        }
        ASSERT_NE(h, INVALID_SOCKET) << std::hex << InetGetLastError();
        SECURITYINFO info{};
        ASSERT_TRUE(InetGetSecurityInformationA(h, &info));
        EXPECT_EQ(info.dwProtocol, c.protocolSeen);
        EXPECT_EQ(info.dwCertStatus, uint32_t(SECURITY_CERTIFICATE_VALID));
        InetDisconnect(h);
    }
}

// Asking for the old versions (or the fallback) lowers only what those versions need for their
// own handshake signatures: the server's chain is judged at the default strength whatever the
// protocol, so a weak key or digest under a trusted authority gets the verdict it gets with the
// default protocol (a 512-bit RSA key signed with MD5 is refused at any level).
TEST_F(Tls, OldProtocolVersionsDoNotWeakenTheCertificateCheck)
{
    ASSERT_TRUE(certs.issueRsa("rsa512md5", "localhost", 512, "md5"));
    ASSERT_TRUE(certs.issueRsa("rsa1024", "localhost", 1024, "sha256"));
    ASSERT_TRUE(certs.issueRsa("rsa2048sha1", "localhost", 2048, "sha1"));
    ASSERT_TRUE(certs.issueRsa("rsa2048", "localhost", 2048, "sha256"));
    setenv("SSL_CERT_FILE", certs.trustFile().c_str(), 1);
    struct Outcome {
        uint32_t error;
        uint32_t status;
        uint32_t protocol;
    };
    // The server takes any strength, so only the client's check decides.
    auto connect = [&](const char* cert, uint32_t protocol, uint32_t options,
                       std::vector<std::string> server = {"-tls1_2", "-cipher", "DEFAULT:@SECLEVEL=0"}) {
        SServer peer(certs, cert, server);
        EXPECT_GT(peer.port, 0);
        SECURITYCREDENTIALS creds = credentials(protocol);
        TV_SOCKET h = InetConnectA("localhost", peer.port, 6, 10, INET_OPTION_SECURE | options, &creds);
        Outcome out{h == INVALID_SOCKET ? InetGetLastError() : 0, 0, 0};
        SECURITYINFO info{};
        if (InetGetSecurityInformationA(h, &info)) {
            out.status = info.dwCertStatus;
            out.protocol = info.dwProtocol;
        }
        if (h != INVALID_SOCKET)
            InetDisconnect(h);
        return out;
    };
    const Outcome weakest = connect("rsa512md5", 0, 0);
    EXPECT_EQ(weakest.error, TV_ERROR_SECURITY_CERTIFICATE);
    EXPECT_EQ(weakest.status, uint32_t(SECURITY_CERTIFICATE_INVALID));
    const Outcome strong = connect("rsa2048", 0, 0);
    EXPECT_EQ(strong.error, 0u);
    EXPECT_EQ(strong.status, uint32_t(SECURITY_CERTIFICATE_VALID));
    struct Ask {
        const char* name;
        uint32_t protocol;
        uint32_t options;
    } asks[] = {
        {"TLS (1.0 to 1.2)", SECURITY_PROTOCOL_TLS, 0},
        {"1.0 and 1.2", SECURITY_PROTOCOL_TLS10 | SECURITY_PROTOCOL_TLS12, 0},
        {"1.1 and 1.2", SECURITY_PROTOCOL_TLS11 | SECURITY_PROTOCOL_TLS12, 0},
        {"fallback", 0, INET_OPTION_SECURE_FALLBACK},
    };
    for (const char* cert : {"rsa512md5", "rsa1024", "rsa2048sha1", "rsa2048"}) {
        const Outcome reference = connect(cert, 0, 0);
        for (const Ask& ask : asks) {
            SCOPED_TRACE(std::string(cert) + ", " + ask.name);
            const Outcome got = connect(cert, ask.protocol, ask.options);
            EXPECT_EQ(got.error, reference.error);
            EXPECT_EQ(got.status, reference.status);
            EXPECT_EQ(got.protocol, SECURITY_PROTOCOL_TLS12);
        }
    }
    // What the old versions do need still works: 1.0 and 1.1 sign their handshake with MD5+SHA-1.
    for (auto [flag, version, want] : {std::tuple{"-tls1", SECURITY_PROTOCOL_TLS10, SECURITY_PROTOCOL_TLS10},
                                       std::tuple{"-tls1_1", SECURITY_PROTOCOL_TLS11, SECURITY_PROTOCOL_TLS11}}) {
        SCOPED_TRACE(flag);
        const Outcome old = connect("rsa2048", version, 0, {flag, "-cipher", "DEFAULT:@SECLEVEL=0"});
        EXPECT_EQ(old.error, 0u);
        EXPECT_EQ(old.status, uint32_t(SECURITY_CERTIFICATE_VALID));
        EXPECT_EQ(old.protocol, uint32_t(want));
        EXPECT_EQ(connect("rsa512md5", version, 0, {flag, "-cipher", "DEFAULT:@SECLEVEL=0"}).error,
                  TV_ERROR_SECURITY_CERTIFICATE);
    }
}

// A named client certificate goes only to a server that passed the check: the server's
// certificate is checked inside the handshake, before the client's certificate and its
// signature are sent, so an impostor that asks for one learns nothing of it. A trusted site
// (the caller's own word) gets it, and its status is still reported as it is.
TEST_F(Tls, NamedClientCertificateGoesOnlyToAServerThatPassedTheCheck_NotAsWritten)
{
    ASSERT_TRUE(certs.issue("client", "operator.test", {}, {}, "extendedKeyUsage=clientAuth"));
    ASSERT_TRUE(certs.selfSigned("impostor", "localhost"));
    std::string p12 = certs.path("client.p12");
    ASSERT_TRUE(certs.pkcs12("client", p12, "Operator key", "s3cret"));
    SECURITYCREDENTIALS creds = credentials(0);
    creds.lpszCertStore = p12.c_str();
    creds.lpszCertName = "Operator key";
    creds.lpszPassword = "s3cret";
    for (const char* version : {"-tls1_2", "-tls1_3"}) {
        SCOPED_TRACE(version);
        creds.dwProtocol = std::string(version) == "-tls1_3" ? SECURITY_PROTOCOL_TLS13 : 0;
        // The server asks for a certificate and prints the subject of any it receives.
        const std::vector<std::string> asking{version, "-verify", "1", "-CAfile", certs.caFile()};
        {
            SServer impostor(certs, "impostor", asking);
            ASSERT_GT(impostor.port, 0);
            EXPECT_EQ(InetConnectA("localhost", impostor.port, 6, 10, INET_OPTION_SECURE, &creds), INVALID_SOCKET);
            EXPECT_EQ(InetGetLastError(), TV_ERROR_SECURITY_CERTIFICATE);
            SECURITYINFO info{};
            ASSERT_TRUE(InetGetSecurityInformationA(INVALID_SOCKET, &info));
            EXPECT_EQ(info.dwCertStatus, uint32_t(SECURITY_CERTIFICATE_UNTRUSTED));
            EXPECT_NE(std::string(info.lpszCertSubject).find("CN=localhost"), std::string::npos);
            ASSERT_TRUE(impostor.process->waitFor("CONNECTION CLOSED", nullptr, 20000));
            const std::string seen = impostor.process->rest(0);
            EXPECT_EQ(seen.find("operator.test"), std::string::npos) << seen;
        }
        {
            SServer trusted(certs, "impostor", asking);
            TV_SOCKET h =
                InetConnectA("localhost", trusted.port, 6, 10, INET_OPTION_SECURE | INET_OPTION_TRUSTEDSITE, &creds);
            ASSERT_NE(h, INVALID_SOCKET) << std::hex << InetGetLastError();
            SECURITYINFO info{};
            ASSERT_TRUE(InetGetSecurityInformationA(h, &info));
            EXPECT_EQ(info.dwCertStatus, uint32_t(SECURITY_CERTIFICATE_UNTRUSTED));
            ASSERT_EQ(InetWrite(h, "signed in\n", 10), 10);
            EXPECT_TRUE(trusted.process->waitFor("signed in", nullptr, 20000));
            EXPECT_NE(trusted.process->rest(0).find("operator.test"), std::string::npos);
            InetDisconnect(h);
        }
    }
}

TEST_F(Tls, SecurityStartsOnAPlainConnection)
{
    SServer server(certs, "good");
    TV_SOCKET h = InetConnectA("localhost", server.port, 6, 10, 0, nullptr);
    ASSERT_NE(h, INVALID_SOCKET);
    SECURITYINFO info{};
    EXPECT_FALSE(InetGetSecurityInformationA(h, &info));
    ASSERT_EQ(InetSetOption(h, INET_OPTION_SECURE, TV_TRUE), 0) << std::hex << InetGetLastError();
    ASSERT_TRUE(InetGetSecurityInformationA(h, &info));
    EXPECT_EQ(info.dwCertStatus, uint32_t(SECURITY_CERTIFICATE_VALID));
    SECURITYINFOW wide{};
    ASSERT_TRUE(InetGetSecurityInformationW(h, &wide));
    EXPECT_EQ(std::u16string(wide.lpszCertSubject).find(u"CN=localhost") != std::u16string::npos, true);
    ASSERT_EQ(InetWrite(h, "after\n", 6), 6);
    EXPECT_TRUE(server.process->waitFor("after"));
    EXPECT_EQ(InetPeek(h, nullptr, 0), INET_ERROR);  // no peeking under TLS
    EXPECT_EQ(InetGetLastError(), TV_ERROR_OPERATION_NOT_SUPPORTED);
    // Reads wait as the socket's own do: its time-out ends a silent peer's read.
    ASSERT_EQ(InetSetTimeout(h, 1), 0);
    char buffer[16];
    EXPECT_EQ(InetRead(h, buffer, sizeof buffer), INET_ERROR);
    EXPECT_EQ(InetGetLastError(), TV_ERROR_OPERATION_TIMEOUT);
    server.process->write("late\n");
    EXPECT_EQ(InetRead(h, buffer, sizeof buffer), 5);
    // A cancel from another thread ends a read waiting for the next record.
    ASSERT_EQ(InetSetTimeout(h, 0), 0);
    std::thread canceler([h] {
        while (!InetIsBlocking(h))
            usleep(1000);
        InetCancel(h);
    });
    EXPECT_EQ(InetRead(h, buffer, sizeof buffer), INET_ERROR);
    EXPECT_EQ(InetGetLastError(), TV_ERROR_OPERATION_CANCELED);
    canceler.join();
    ASSERT_EQ(InetSetOption(h, INET_OPTION_SECURE, TV_FALSE), 0);
    EXPECT_FALSE(InetGetSecurityInformationA(h, &info));
    EXPECT_EQ(InetGetLastError(), TV_ERROR_SECURITY_CONTEXT);
    InetDisconnect(h);
}

// A free-threaded TLS socket that another thread reads without pause: InetDisableSecurity is
// refused while a read is inside the session (which the reader uses with nothing locked while it
// waits) and never frees it under the reader; once the reader stops the disable goes through.
TEST_F(Tls, DisableSecurityWhileAnotherThreadReadsIsRefusedNotFreedUnderIt)
{
    PyPeer flood({"flood", "tls", certs.path("good.pem"), certs.path("good.key")});
    ASSERT_GT(flood.port, 0);
    TV_SOCKET h = InetConnectA("localhost", flood.port, 6, 10, INET_OPTION_SECURE | INET_OPTION_FREETHREAD, nullptr);
    ASSERT_NE(h, INVALID_SOCKET) << std::hex << InetGetLastError();
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> received{0};
    std::thread reader([&] {
        char buffer[4096];
        while (!stop.load()) {
            const int n = InetRead(h, buffer, sizeof buffer);
            if (n <= 0)
                break;
            received += uint64_t(n);
        }
    });
    EXPECT_TRUE(testsupport::waitUntil([&] { return received.load() > (256u << 10); }, std::chrono::seconds(20)));
    int refused = 0;
    std::vector<unsigned> otherErrors;
    int result = INET_ERROR;
    for (int i = 0; i < 500 && result != 0; ++i) {
        result = InetDisableSecurity(h, 0);
        if (result == 0)
            break;
        ++refused;
        if (InetGetLastError() != TV_ERROR_OPERATION_IN_PROGRESS)
            otherErrors.push_back(InetGetLastError());
    }
    stop = true;
    reader.join();
    std::printf("disable refused %d times while the other thread read\n", refused);
    EXPECT_TRUE(otherErrors.empty()) << std::hex << otherErrors.front();
    if (result != 0) {
        EXPECT_EQ(InetDisableSecurity(h, 0), 0) << std::hex << InetGetLastError();
    }
    SECURITYINFO info{};
    EXPECT_FALSE(InetGetSecurityInformationA(h, &info));
    InetDisconnect(h);
}

// The store's certificate is not offered to a server that asks unless the credentials name it
// (a key goes only where the caller chose to send it).
TEST_F(Tls, ClientCertificateOnlyWhenNamedNotOfferedFromTheStoreOnRequest_NotAsWritten)
{
    ASSERT_TRUE(certs.issue("client", "operator.test", {}, {}, "extendedKeyUsage=clientAuth"));
    std::string p12 = certs.path("client.p12");
    ASSERT_TRUE(certs.pkcs12("client", p12, "Operator key", "s3cret"));
    // The user's personal store: a PEM certificate whose key lies beside it.
    auto store = config.path() / "Orvenne/Tovrin/certs/MY";
    std::filesystem::create_directories(store);
    std::filesystem::copy_file(certs.path("client.pem"), store / "desk.pem");
    std::filesystem::copy_file(certs.path("client.key"), store / "desk.key");
    struct Case {
        const char* name;
        const char* certStore;
        const char* certName;
        bool connects;
    } cases[] = {
        {"PKCS#12 by friendly name", p12.c_str(), "operator key", true},
        {"PKCS#12 by subject", p12.c_str(), "operator.test", true},
        {"store not offered unasked", nullptr, nullptr, false},
        {"store by file name", "MY", "desk", true},
        {"name not in the store", "MY", "nobody", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SServer server(certs, "good", {"-Verify", "1", "-CAfile", certs.caFile(), "-verify_return_error"});
        SECURITYCREDENTIALS creds = credentials(0);
        creds.lpszCertStore = c.certStore;
        creds.lpszCertName = c.certName;
        creds.lpszPassword = "s3cret";
        TV_SOCKET h = InetConnectA("localhost", server.port, 6, 10, INET_OPTION_SECURE, &creds);
        if (!c.connects) {
            EXPECT_EQ(h, INVALID_SOCKET);
            // A name the store lacks stops before the handshake; no name at all sends none,
            // and this server insists on one.
            EXPECT_EQ(InetGetLastError(), c.certName ? TV_ERROR_SECURITY_CREDENTIALS : TV_ERROR_SECURITY_CONTEXT);
            continue;
        }
        ASSERT_NE(h, INVALID_SOCKET) << std::hex << InetGetLastError();
        ASSERT_EQ(InetWrite(h, "signed in\n", 10), 10);
        std::string line;
        EXPECT_TRUE(server.process->waitFor("signed in"));
        InetDisconnect(h);
    }
    // The W form takes the same credentials in UTF-16.
    {
        SServer server(certs, "good", {"-Verify", "1", "-CAfile", certs.caFile(), "-verify_return_error"});
        std::u16string store(p12.begin(), p12.end());
        SECURITYCREDENTIALSW creds{};
        creds.dwSize = sizeof creds;
        creds.lpszCertStore = store.c_str();
        creds.lpszCertName = u"Operator key";
        creds.lpszPassword = u"s3cret";
        TV_SOCKET h = InetConnectW(u"localhost", server.port, 6, 10, INET_OPTION_SECURE, &creds);
        ASSERT_NE(h, INVALID_SOCKET) << std::hex << InetGetLastError();
        ASSERT_EQ(InetWrite(h, "wide\n", 5), 5);
        EXPECT_TRUE(server.process->waitFor("wide"));
        InetDisconnect(h);
    }
}

TEST_F(Tls, RenegotiationInTheMiddleOfReading)
{
    SServer server(certs, "good", {"-tls1_2", "-msg"});
    TV_SOCKET h = InetConnectA("localhost", server.port, 6, 10, INET_OPTION_SECURE, nullptr);
    ASSERT_NE(h, INVALID_SOCKET);
    char buffer[64] = {};
    server.process->write("hello\n");
    ASSERT_EQ(InetRead(h, buffer, sizeof buffer), 6);
    EXPECT_EQ(std::string(buffer, 6), "hello\n");
    server.process->write("r\n");
    ASSERT_TRUE(server.process->waitFor("HelloRequest"));
    server.process->write("world\n");
    std::string got;
    while (got.size() < 6) {
        int n = InetRead(h, buffer, sizeof buffer);
        ASSERT_GT(n, 0) << std::hex << InetGetLastError();
        got.append(buffer, size_t(n));
    }
    EXPECT_EQ(got, "world\n");
    ASSERT_EQ(InetWrite(h, "done\n", 5), 5);
    ASSERT_TRUE(server.process->waitFor("done"));
    server.process->write("Q\n");
    std::string log = server.process->rest();
    // The second hello is the renegotiation, answered inside the read.
    size_t hellos = 0;
    for (size_t at = log.find("ClientHello"); at != std::string::npos; at = log.find("ClientHello", at + 1))
        ++hellos;
    EXPECT_EQ(hellos, 2u) << log;
    InetDisconnect(h);
}

TEST_F(Tls, LargeTransfersGoInRecordsOfAtMost8192Bytes)
{
    SServer server(certs, "good");
    PyPeer proxy({"tls-proxy", std::to_string(server.port)});
    TV_SOCKET h = InetConnectA("localhost", proxy.port, 6, 10, INET_OPTION_SECURE, nullptr);
    ASSERT_NE(h, INVALID_SOCKET) << std::hex << InetGetLastError();
    std::string out(20000, 'Z');
    ASSERT_EQ(InetWrite(h, out.data(), int(out.size())), 20000);
    // And 20,000 bytes the other way, read in one request each time.
    server.process->write(std::string(20000, 'Y') + "\n");
    std::string in;
    std::vector<char> buffer(20000);
    while (in.size() < 20001) {
        int n = InetRead(h, buffer.data(), int(buffer.size()));
        ASSERT_GT(n, 0) << std::hex << InetGetLastError();
        in.append(buffer.data(), size_t(n));
    }
    EXPECT_EQ(in, std::string(20000, 'Y') + "\n");
    InetDisconnect(h);
    std::string line;
    ASSERT_TRUE(proxy.process->waitFor("APPDATA", &line));
    // Three application records (8192 + 8192 + 3616 bytes of data, each with its overhead).
    EXPECT_EQ(line.substr(0, 10), "APPDATA 3 ") << line;
    // The server prints what it received before it reports the closed connection.
    ASSERT_TRUE(server.process->waitFor("CONNECTION CLOSED", nullptr, 120000));
    std::string received = server.process->rest(0);
    EXPECT_NE(received.find(std::string(20000, 'Z')), std::string::npos);
    EXPECT_EQ(received.find(std::string(20001, 'Z')), std::string::npos);
}

TEST_F(Tls, CloseNotificationBothWays)
{
    for (bool viaShutdown : {true, false}) {
        SCOPED_TRACE(viaShutdown ? "shutdown" : "disconnect");
        PyPeer tlsPeer({"tls-close", certs.path("good.pem"), certs.path("good.key")});
        ChildProcess& peer = *tlsPeer.process;
        int port = tlsPeer.port;
        ASSERT_GT(port, 0);
        TV_SOCKET h = InetConnectA("localhost", port, 6, 10, INET_OPTION_SECURE, nullptr);
        ASSERT_NE(h, INVALID_SOCKET) << std::hex << InetGetLastError();
        ASSERT_EQ(InetWrite(h, "x", 1), 1);
        if (!viaShutdown) {
            InetDisconnect(h);
            EXPECT_TRUE(peer.waitFor("CLEAN"));
            continue;
        }
        ASSERT_EQ(InetShutdown(h, INET_SHUTDOWN_WRITE), 0);
        EXPECT_TRUE(peer.waitFor("CLEAN"));
        char buffer[16];
        std::string got;
        int n;
        while ((n = InetRead(h, buffer, sizeof buffer)) > 0)
            got.append(buffer, size_t(n));
        EXPECT_EQ(n, 0) << std::hex << InetGetLastError();
        EXPECT_EQ(got, "bye");
        EXPECT_TRUE(InetIsClosed(h));
        InetDisconnect(h);
    }
}

TEST(TlsRecords, LayoutOfTheRecordsOn64Bit)
{
    EXPECT_EQ(sizeof(SECURITYCREDENTIALS), 64u);
    EXPECT_EQ(sizeof(SECURITYINFO), 88u);
    EXPECT_EQ(offsetof(SECURITYINFO, stCertIssued), 32u);
    EXPECT_EQ(offsetof(SECURITYINFO, lpszCertIssuer), 64u);
}

TEST(TlsRecords, CredentialsAreOneBlockWithTheirStrings)
{
    LPSECURITYCREDENTIALS creds = nullptr;
    EXPECT_FALSE(InetCreateSecurityCredentialsA(0, 0, "u", "p", "MY", nullptr, nullptr, nullptr));
    EXPECT_EQ(InetGetLastError(), TV_ERROR_INVALID_PARAMETER);
    ASSERT_TRUE(InetCreateSecurityCredentialsA(SECURITY_PROTOCOL_TLS13, CREDENTIAL_CURRENT_USER, "user", "pw", "MY",
                                               nullptr, nullptr, &creds));
    ASSERT_NE(creds, nullptr);
    EXPECT_EQ(creds->dwSize, 64u);
    EXPECT_EQ(creds->dwProtocol, SECURITY_PROTOCOL_TLS13);
    EXPECT_STREQ(creds->lpszUserName, "user");
    EXPECT_STREQ(creds->lpszPassword, "pw");
    EXPECT_STREQ(creds->lpszCertStore, "MY");
    EXPECT_EQ(creds->lpszCertName, nullptr);
    const char* block = reinterpret_cast<const char*>(creds);
    EXPECT_EQ(creds->lpszUserName, block + 64);
    // A certificate name that no store holds is refused when the record is made.
    EXPECT_FALSE(InetCreateSecurityCredentialsA(0, 0, nullptr, nullptr, "NoSuchStore", "nobody", nullptr, &creds));
    EXPECT_EQ(InetGetLastError(), TV_ERROR_SECURITY_CREDENTIALS);
    EXPECT_EQ(creds, nullptr);
    LPSECURITYCREDENTIALSW wide = nullptr;
    ASSERT_TRUE(InetCreateSecurityCredentialsW(0, 0, u"ü", nullptr, nullptr, nullptr, nullptr, &wide));
    EXPECT_EQ(std::u16string(wide->lpszUserName), u"ü");
    InetDeleteSecurityCredentialsW(&wide);
    EXPECT_EQ(wide, nullptr);
}

}  // namespace

// TLS as the accepting side: the certificate from a PKCS#12 file, presented on InetAcceptEx
// and by every connection the server engine accepts; a caller that does not speak TLS is
// refused without holding anyone else up.
namespace {

struct SecureServerState {
    std::mutex mutex;
    std::vector<TV_DWORD> acceptErrors, connectErrors;
    std::atomic<int> accepted{0}, echoed{0};
    // Written to each caller from the ACCEPT callback.
    std::string greeting;

    // Waits for a refused caller (10 s at most); then the ACCEPT errors, and that exactly one
    // caller became a client, with no CONNECT error: a refused caller never was one.
    std::vector<TV_DWORD> refusalsBesideOneClient()
    {
        testsupport::waitUntil(
            [&] {
                std::lock_guard<std::mutex> lock(mutex);
                return !acceptErrors.empty();
            },
            std::chrono::seconds(10));
        std::lock_guard<std::mutex> lock(mutex);
        EXPECT_EQ(connectErrors, std::vector<TV_DWORD>{0u});
        EXPECT_EQ(accepted.load(), 1);
        return acceptErrors;
    }
};

void secureEchoProc(TV_SOCKET h, unsigned ev, TV_DWORD error, uintptr_t param)
{
    auto* st = reinterpret_cast<SecureServerState*>(param);
    if (ev == INET_EVENT_ACCEPT) {
        if (error) {
            std::lock_guard<std::mutex> lock(st->mutex);
            st->acceptErrors.push_back(error);
            return;
        }
        ++st->accepted;
        const TV_SOCKET client = InetGetServerClient(h);
        if (!st->greeting.empty() && client != INVALID_SOCKET)
            InetWrite(client, st->greeting.data(), int(st->greeting.size()));
    } else if (ev == INET_EVENT_CONNECT) {
        std::lock_guard<std::mutex> lock(st->mutex);
        st->connectErrors.push_back(error);
    } else if (ev == INET_EVENT_READ && !error) {
        char buffer[256];
        int n = InetRead(h, buffer, sizeof buffer);
        if (n > 0 && InetWrite(h, buffer, n) == n)
            ++st->echoed;
    }
}

// The server engine with TLS and secureEchoProc on a free port of 127.0.0.1.
TV_SOCKET startSecureEcho(SECURITYCREDENTIALS& creds, int timeout, SecureServerState& state, int& port)
{
    TV_SOCKET server = InetServerStartA("127.0.0.1", 0, 0, 0, timeout, INET_PRIORITY_NORMAL, INET_OPTION_SECURE,
                                        &secureEchoProc, reinterpret_cast<uintptr_t>(&state), &creds);
    INTERNET_ADDRESS local{};
    if (server != INVALID_SOCKET)
        InetGetLocalAddress(server, 0, &local, &port);
    return server;
}

}  // namespace

TEST_F(Tls, AcceptedConnectionsPresentTheServerCertificate)
{
    SECURITYCREDENTIALS creds = serverCredentials();

    TV_SOCKET listener = InetListenA("127.0.0.1", 0);
    ASSERT_NE(listener, INVALID_SOCKET);
    INTERNET_ADDRESS local{};
    int port = 0;
    ASSERT_NE(InetGetLocalAddress(listener, 0, &local, &port), -1);
    ChildProcess client({"openssl", "s_client", "-connect", "127.0.0.1:" + std::to_string(port), "-servername",
                         "localhost", "-verify_hostname", "localhost", "-verify_return_error", "-CAfile",
                         certs.caFile(), "-brief"});
    TV_SOCKET h = InetAcceptExA(listener, 10, INET_OPTION_SECURE, &creds);
    ASSERT_NE(h, INVALID_SOCKET) << std::hex << InetGetLastError();
    EXPECT_TRUE(client.waitFor("Verification: OK"));
    client.write("hello\n");
    char buffer[64] = {};
    int n = InetRead(h, buffer, 6);
    ASSERT_EQ(n, 6);
    EXPECT_EQ(std::string(buffer, 6), "hello\n");
    ASSERT_EQ(InetWrite(h, "bye\n", 4), 4);
    EXPECT_TRUE(client.waitFor("bye"));
    InetDisconnect(h);
    InetDisconnect(listener);
}

TEST_F(Tls, ServerEngineSpeaksTlsOnEveryConnectionHandshakingOnTheCallersThread_NotAsWritten)
{
    SECURITYCREDENTIALS creds = serverCredentials();
    SecureServerState state;
    int port = 0;
    TV_SOCKET server = startSecureEcho(creds, 5, state, port);
    ASSERT_NE(server, INVALID_SOCKET) << std::hex << InetGetLastError();

    // A plain caller that says nothing fails its handshake on its own thread; a TLS caller
    // arriving meanwhile is served at once. The failure is the server's: an ACCEPT error, no
    // client and no CONNECT.
    int plain = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(plain, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ChildProcess client({"openssl", "s_client", "-connect", "127.0.0.1:" + std::to_string(port), "-servername",
                         "localhost", "-verify_return_error", "-CAfile", certs.caFile(), "-brief"});
    ASSERT_TRUE(client.waitFor("Verification: OK"));
    client.write("ping\n");
    EXPECT_TRUE(client.waitFor("ping"));
    for (int i = 0; i < 100 && state.echoed.load() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the echo is counted after it is sent
    EXPECT_EQ(state.echoed.load(), 1);
    ::close(plain);
    EXPECT_EQ(state.refusalsBesideOneClient().size(), 1u);
    // The TLS caller is still connected: its thread ends before the test does, so nothing of
    // it (the TLS library's per-thread state among it) outlives the test.
    EXPECT_TRUE(InetDisconnectServerClients(server, 5000));
    EXPECT_TRUE(InetServerStop(server));
}

// A TLS server writes nothing to a caller whose handshake is not done: a plain caller that never
// says hello gets neither the ACCEPT callback's greeting nor a broadcast in clear, the broadcast
// counts only the TLS client, and the caller's end at the time-out is an ACCEPT error of the
// server (no CONNECT, no client).
TEST_F(Tls, ServerWritesNothingBeforeTheCallersHandshakeIsDone)
{
    SECURITYCREDENTIALS creds = serverCredentials();
    SecureServerState state;
    state.greeting = "GREETING\n";
    int port = 0;
    // A time-out of 3 s bounds the silent caller's handshake.
    TV_SOCKET server = startSecureEcho(creds, 3, state, port);
    ASSERT_NE(server, INVALID_SOCKET) << std::hex << InetGetLastError();
    PyPeer silent({"pending-caller", std::to_string(port)});
    ASSERT_EQ(silent.first.rfind("LOCAL ", 0), 0u) << silent.first;
    ChildProcess client({"openssl", "s_client", "-connect", "127.0.0.1:" + std::to_string(port), "-servername",
                         "localhost", "-verify_return_error", "-CAfile", certs.caFile(), "-brief"});
    EXPECT_TRUE(client.waitFor("GREETING", nullptr, 20000));
    // The silent caller is inside its handshake (3 s) while the TLS client is served.
    EXPECT_EQ(InetServerBroadcast(server, "SECRET-BROADCAST\n", -1), 1);
    EXPECT_TRUE(client.waitFor("SECRET-BROADCAST", nullptr, 20000));
    TV_SOCKET clients[4];
    EXPECT_EQ(InetEnumServerClients(server, clients, 4), 1);
    std::string end;
    ASSERT_TRUE(silent.process->line(end, 20000));
    EXPECT_EQ(end, "RESET") << "the plain caller received bytes in clear";
    EXPECT_EQ(state.refusalsBesideOneClient(), std::vector<TV_DWORD>{TV_ERROR_OPERATION_TIMEOUT});
    EXPECT_TRUE(InetDisconnectServerClients(server, 5000));
    EXPECT_TRUE(InetServerStop(server));
}
