// TLS: implicit and by STARTTLS against aiosmtpd, the certificate report, protocol choice against
// openssl s_server, SNI, and a client certificate from a PKCS#12 file.
#include <gtest/gtest.h>

#include <cstring>

#include "../net/TestCerts.h"
#include "SmtpPeer.h"
#include "TovrinMail.h"

namespace {

class SmtpTls : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(certs.ok());
        ASSERT_TRUE(certs.issue("server", "localhost"));
        setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
        // The test CA stands for the system's store, so every TLS connect is checked.
        setenv("SSL_CERT_FILE", certs.caFile().c_str(), 1);
        ASSERT_TRUE(SmtpInitializeW(0));
    }
    void TearDown() override
    {
        SmtpUninitialize();
        unsetenv("SSL_CERT_FILE");
    }
    // openssl s_server with the server certificate; stdin carries the SMTP replies.
    std::unique_ptr<ChildProcess> sServer(std::vector<std::string> extra, int& port)
    {
        std::vector<std::string> argv{"stdbuf", "-oL", "openssl", "s_server", "-accept", "0", "-cert",
                                      certs.path("server.pem"), "-key", certs.path("server.key")};
        argv.insert(argv.end(), extra.begin(), extra.end());
        auto p = std::make_unique<ChildProcess>(argv);
        std::string line;
        port = p->waitFor("ACCEPT", &line) ? std::atoi(line.substr(line.rfind(':') + 1).c_str()) : 0;
        return p;
    }

    TestCerts certs;
    testsupport::TempDir config;
};

void expectDelivered(SmtpPeer& peer, int h)
{
    EXPECT_EQ(SmtpAuthenticateA(h, SMTP_AUTH_LOGIN, "alert", "s3cret"), 235);
    EXPECT_EQ(SmtpSendMessageA(h, "a@b.c", "x@y.z", "Subject: tls\r\n\r\nsecret\r\n", 0, SMTP_MESSAGE_MEMORY), 0)
        << std::hex << SmtpGetLastError();
    EXPECT_EQ(SmtpPeer::fromHex(peer.next("DATA ")), "Subject: tls\r\n\r\nsecret\r\n");
}

}  // namespace

// A server whose certificate the store does not vouch for gets no connection, so never the
// account's sign-in; handle -1 tells why. TRUSTEDSITE is the caller's explicit way past it.
TEST_F(SmtpTls, ImplicitTlsRefusesAnUntrustedServerUnlessTrustedSite_NotAsWritten)
{
    unsetenv("SSL_CERT_FILE");  // nobody trusts the test CA now
    auto peer = SmtpPeer::Aiosmtpd("implicit", certs.path("server.pem"), certs.path("server.key"));
    EXPECT_EQ(SmtpConnectA("localhost", peer->port(), 20, SMTP_OPTION_SECURE_IMPLICIT | SMTP_OPTION_EXTENDED,
                           nullptr, nullptr),
              -1);
    EXPECT_EQ(SmtpGetLastError(), TV_ERROR_SECURITY_CERTIFICATE);
    SECURITYINFO info{};
    info.dwSize = sizeof info;
    ASSERT_EQ(SmtpGetSecurityInformationA(INVALID_CLIENT, &info), 1);
    EXPECT_EQ(info.dwCertStatus, uint32_t(SECURITY_CERTIFICATE_UNTRUSTED));
    ASSERT_NE(info.lpszCertIssuer, nullptr);
    EXPECT_NE(std::strstr(info.lpszCertIssuer, "Doriel Test CA"), nullptr) << info.lpszCertIssuer;
    SECURITYINFOW wide{};
    wide.dwSize = sizeof wide;
    ASSERT_EQ(SmtpGetSecurityInformationW(INVALID_CLIENT, &wide), 1);
    EXPECT_EQ(wide.dwCertStatus, uint32_t(SECURITY_CERTIFICATE_UNTRUSTED));
    EXPECT_NE(std::u16string(wide.lpszCertSubject).find(u"localhost"), std::u16string::npos);

    // The one-call submission with an account: refused before any AUTH.
    SMTPSERVER server{"localhost", "alert", "s3cret", peer->port(), 20, SMTP_OPTION_SECURE_IMPLICIT, 0};
    SMTPMESSAGE message{"a@b.c", "x@y.z", nullptr, nullptr, "s", "secret", nullptr, nullptr, 0, 0, 0};
    EXPECT_EQ(SmtpSubmitMessageA(&server, &message, nullptr, 0), -1);
    EXPECT_EQ(SmtpGetLastError(), TV_ERROR_SECURITY_CERTIFICATE);

    int h = SmtpConnectA("localhost", peer->port(), 20,
                         SMTP_OPTION_SECURE_IMPLICIT | SMTP_OPTION_EXTENDED | SMTP_OPTION_TRUSTEDSITE, nullptr,
                         nullptr);
    ASSERT_NE(h, -1) << std::hex << SmtpGetLastError();
    expectDelivered(*peer, h);  // the first AUTH the server sees
    SmtpDisconnect(h);
}

// Deviation: a trusted site waives the check but not the report. The status reads what the
// check found (untrusted, no match, expired), as the sockets library reports it, instead of
// VALID for a certificate nobody vouched for but the caller.
TEST_F(SmtpTls, DeviationTrustedSiteReportsTheCertificateAsItIsNotAsValid)
{
    ASSERT_TRUE(certs.selfSigned("self", "localhost"));
    ASSERT_TRUE(certs.issue("expired", "localhost", "20200101000000Z", "20210101000000Z"));
    struct Case {
        const char* name;
        const char* cert;
        const char* expectedHost;
        uint32_t status;
    } cases[] = {
        {"self-signed", "self", nullptr, SECURITY_CERTIFICATE_UNTRUSTED},
        {"other name expected", "server", "mail.other.test", SECURITY_CERTIFICATE_NOMATCH},
        {"expired", "expired", nullptr, SECURITY_CERTIFICATE_EXPIRED},
        {"chained to the trusted CA", "server", nullptr, SECURITY_CERTIFICATE_VALID},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto peer = SmtpPeer::Aiosmtpd("implicit", certs.path(std::string(c.cert) + ".pem"),
                                       certs.path(std::string(c.cert) + ".key"));
        SECURITYCREDENTIALS creds{};
        creds.dwSize = sizeof creds;
        creds.lpszHostName = c.expectedHost;
        int h =
            SmtpConnectA("localhost", peer->port(), 20,
                         SMTP_OPTION_SECURE_IMPLICIT | SMTP_OPTION_EXTENDED | SMTP_OPTION_TRUSTEDSITE, nullptr, &creds);
        ASSERT_NE(h, -1) << std::hex << SmtpGetLastError();
        SECURITYINFO info{};
        info.dwSize = sizeof info;
        ASSERT_EQ(SmtpGetSecurityInformationA(h, &info), 1);
        EXPECT_EQ(info.dwCertStatus, c.status);
        EXPECT_EQ(SmtpCommandA(h, "NOOP", nullptr), 250);
        SmtpDisconnect(h);
    }
}

// The fallback adds TLS 1.0 below what was asked; a server at today's defaults (which speaks
// no 1.0) still gets the newest version asked for.
TEST_F(SmtpTls, FallbackKeepsTheNewestVersionAgainstTodaysServer)
{
    int port = 0;
    auto server = sServer({}, port);
    ASSERT_NE(port, 0);
    server->write("220 s_server\r\n250 ok\r\n");
    int h =
        SmtpConnectA("localhost", port, 5, SMTP_OPTION_SECURE_IMPLICIT | SMTP_OPTION_SECURE_FALLBACK, nullptr, nullptr);
    ASSERT_NE(h, -1) << std::hex << SmtpGetLastError();
    SECURITYINFO info{};
    info.dwSize = sizeof info;
    ASSERT_EQ(SmtpGetSecurityInformationA(h, &info), 1);
    EXPECT_EQ(info.dwProtocol, SECURITY_PROTOCOL_TLS12);
    EXPECT_EQ(info.dwCertStatus, uint32_t(SECURITY_CERTIFICATE_VALID));
    SmtpCancel(h);  // no QUIT to a server that will not answer it
    SmtpDisconnect(h);
}

TEST_F(SmtpTls, ImplicitTlsReportsTheSessionAndItsCertificate)
{
    auto peer = SmtpPeer::Aiosmtpd("implicit", certs.path("server.pem"), certs.path("server.key"));
    int h = SmtpConnectA("localhost", peer->port(), 20, SMTP_OPTION_SECURE_IMPLICIT | SMTP_OPTION_EXTENDED, nullptr,
                         nullptr);
    ASSERT_NE(h, -1) << std::hex << SmtpGetLastError();
    EXPECT_EQ(peer->next("SNI "), "localhost");
    SECURITYINFO info{};
    info.dwSize = 72;
    EXPECT_EQ(SmtpGetSecurityInformationA(h, &info), 0);
    EXPECT_EQ(SmtpGetLastError(), TV_ERROR_INVALID_PARAMETER);
    info.dwSize = sizeof info;
    ASSERT_EQ(SmtpGetSecurityInformationA(h, &info), 1);
    EXPECT_EQ(info.dwProtocol, SECURITY_PROTOCOL_TLS12);
    EXPECT_EQ(info.dwCipher, SECURITY_CIPHER_AES);
    EXPECT_EQ(info.dwCertStatus, uint32_t(SECURITY_CERTIFICATE_VALID));
    ASSERT_NE(info.lpszCertIssuer, nullptr);
    EXPECT_NE(std::strstr(info.lpszCertIssuer, "Doriel Test CA"), nullptr) << info.lpszCertIssuer;
    EXPECT_NE(std::strstr(info.lpszCertSubject, "localhost"), nullptr) << info.lpszCertSubject;
    EXPECT_EQ(info.lpszFingerprint, nullptr);
    SECURITYINFOW wide{};
    wide.dwSize = sizeof wide;
    ASSERT_EQ(SmtpGetSecurityInformationW(h, &wide), 1);
    EXPECT_EQ(wide.dwProtocol, SECURITY_PROTOCOL_TLS12);
    expectDelivered(*peer, h);
    SmtpDisconnect(h);
}

TEST_F(SmtpTls, StarttlsThenSignInAndSendAndARefusedCertificateEndsIt_NotAsWritten)
{
    auto peer = SmtpPeer::Aiosmtpd("starttls", certs.path("server.pem"), certs.path("server.key"));
    int h = SmtpConnectA("localhost", peer->port(), 20, SMTP_OPTION_SECURE, nullptr, nullptr);
    ASSERT_NE(h, -1) << std::hex << SmtpGetLastError();
    uint32_t options = 0;
    ASSERT_EQ(SmtpGetExtendedOptions(h, &options), 1);
    EXPECT_FALSE(options & SMTP_EXTOPT_STARTTLS);  // the second hello, over TLS
    SECURITYINFO info{};
    info.dwSize = sizeof info;
    ASSERT_EQ(SmtpGetSecurityInformationA(h, &info), 1);
    EXPECT_EQ(info.dwProtocol, SECURITY_PROTOCOL_TLS12);
    EXPECT_EQ(info.dwCertStatus, uint32_t(SECURITY_CERTIFICATE_VALID));
    expectDelivered(*peer, h);
    SmtpDisconnect(h);

    // The same server asked for by another name: refused after STARTTLS, before any AUTH.
    SECURITYCREDENTIALS other{};
    other.dwSize = sizeof other;
    other.lpszHostName = "mail.other.test";
    EXPECT_EQ(SmtpConnectA("localhost", peer->port(), 20, SMTP_OPTION_SECURE, nullptr, &other), -1);
    EXPECT_EQ(SmtpGetLastError(), TV_ERROR_SECURITY_CERTIFICATE);
    ASSERT_EQ(SmtpGetSecurityInformationA(INVALID_CLIENT, &info), 1);
    EXPECT_EQ(info.dwCertStatus, uint32_t(SECURITY_CERTIFICATE_NOMATCH));
    EXPECT_EQ(peer->next("SNI "), "mail.other.test");
    h = SmtpConnectA("localhost", peer->port(), 20, SMTP_OPTION_SECURE | SMTP_OPTION_TRUSTEDSITE, nullptr, &other);
    ASSERT_NE(h, -1) << std::hex << SmtpGetLastError();
    EXPECT_EQ(SmtpCommandA(h, "NOOP", nullptr), 250);
    SmtpDisconnect(h);
    other.dwSize = 40;
    EXPECT_EQ(SmtpConnectA("localhost", peer->port(), 20, SMTP_OPTION_SECURE, nullptr, &other), -1);
    EXPECT_EQ(SmtpGetLastError(), TV_ERROR_INVALID_PARAMETER);
}

TEST_F(SmtpTls, PlainConnectionHasZeroInformation)
{
    auto peer = SmtpPeer::Aiosmtpd("plain");
    int h = SmtpConnectA("localhost", peer->port(), 20, SMTP_OPTION_EXTENDED, nullptr, nullptr);
    ASSERT_NE(h, -1);
    SECURITYINFO info;
    std::memset(&info, 0xAB, sizeof info);
    info.dwSize = sizeof info;
    ASSERT_EQ(SmtpGetSecurityInformationA(h, &info), 1);
    EXPECT_EQ(info.dwProtocol, 0u);
    EXPECT_EQ(info.dwCertStatus, 0u);
    EXPECT_EQ(info.lpszCertIssuer, nullptr);
    SmtpDisconnect(h);
}

TEST_F(SmtpTls, ProtocolChoiceAgainstATls13OnlyServer)
{
    int port = 0;
    auto server = sServer({"-tls1_3"}, port);
    ASSERT_NE(port, 0);
    EXPECT_EQ(SmtpConnectA("localhost", port, 5, SMTP_OPTION_SECURE_IMPLICIT, nullptr, nullptr), -1);
    EXPECT_EQ(SmtpGetLastError(), TV_ERROR_SECURITY_CONTEXT);

    server = sServer({"-tls1_3"}, port);
    server->write("220 s_server\r\n250 ok\r\n");
    SECURITYCREDENTIALS c{};
    c.dwSize = sizeof c;
    c.dwProtocol = SECURITY_PROTOCOL_TLS13;
    int h = SmtpConnectA("localhost", port, 5, SMTP_OPTION_SECURE_IMPLICIT, nullptr, &c);
    ASSERT_NE(h, -1) << std::hex << SmtpGetLastError();
    SECURITYINFO info{};
    info.dwSize = sizeof info;
    ASSERT_EQ(SmtpGetSecurityInformationA(h, &info), 1);
    EXPECT_EQ(info.dwProtocol, SECURITY_PROTOCOL_TLS13);
    SmtpCancel(h);  // no QUIT to a server that will not answer it
    SmtpDisconnect(h);
}

TEST_F(SmtpTls, ClientCertificateFromAPkcs12File)
{
    ASSERT_TRUE(certs.issue("client", "alert-client", {}, {}, "extendedKeyUsage=clientAuth"));
    std::string p12 = certs.path("client.p12");
    ASSERT_TRUE(certs.pkcs12("client", p12, "alert", "pfxpass"));
    int port = 0;
    auto server = sServer({"-Verify", "1", "-CAfile", certs.caFile()}, port);
    ASSERT_NE(port, 0);
    server->write("220 s_server\r\n250 ok\r\n");
    LPSECURITYCREDENTIALS c = nullptr;
    ASSERT_EQ(SmtpCreateSecurityCredentialsA(0, CREDENTIAL_KEY_FILE, nullptr, "pfxpass", p12.c_str(), "alert",
                                             nullptr, &c),
              1);
    int h = SmtpConnectA("localhost", port, 5, SMTP_OPTION_SECURE_IMPLICIT, nullptr, c);
    ASSERT_NE(h, -1) << std::hex << SmtpGetLastError();
    std::string line;
    EXPECT_TRUE(server->waitFor("alert-client", &line, 5000));
    SmtpCancel(h);
    SmtpDisconnect(h);
    SmtpDeleteSecurityCredentialsA(&c);
    EXPECT_EQ(c, nullptr);
}

// A link asked to be secure never carries the account in clear: against aiosmtpd without
// STARTTLS (as a man in the middle would leave it) the connect and the one-call submission fail
// and the server sees no AUTH and no message.
TEST_F(SmtpTls, SecureRequestAgainstAServerWithoutStarttlsSendsNothingInClear_NotAsWritten)
{
    auto peer = SmtpPeer::Aiosmtpd("plain");
    EXPECT_EQ(SmtpConnectA("localhost", peer->port(), 20, SMTP_OPTION_SECURE, nullptr, nullptr), -1);
    EXPECT_EQ(SmtpGetLastError(), TV_ERROR_OPTION_NOT_SUPPORTED);
    SMTPSERVER server{"localhost", "alert", "s3cret", peer->port(), 20, SMTP_OPTION_SECURE, 0};
    SMTPMESSAGE message{"a@b.c", "x@y.z", nullptr, nullptr, "s", "secret", nullptr, nullptr, 0, 0, 0};
    EXPECT_EQ(SmtpSubmitMessageA(&server, &message, nullptr, 0), -1);
    EXPECT_EQ(SmtpGetLastError(), TV_ERROR_OPTION_NOT_SUPPORTED);
    // The same submission without SECURE is what reaches the server: its records prove that
    // the peer would have logged an AUTH and a message.
    server.dwOptions = SMTP_OPTION_EXTENDED;
    EXPECT_EQ(SmtpSubmitMessageA(&server, &message, nullptr, 0), 0) << std::hex << SmtpGetLastError();
    std::string line;
    EXPECT_EQ(peer->next("AUTH "), "alert");
    EXPECT_EQ(peer->next("MAIL "), "a@b.c");
}
