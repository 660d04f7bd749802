// The secure channel from the inside: its server side, over a plain accepted socket, against
// openssl s_client, with the certificate taken from PKCS#12 files and store folders.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "tests/common/ChildProcess.h"
#include "Errors.h"
#include "SecureChannel.h"
#include "TestCerts.h"
#include "tests/common/TestSupport.h"

namespace {

// A blocking descriptor with a 10 s wait per call.
class FdTransport : public tv::SecureTransport {
public:
    // The descriptor is borrowed: the test that accepted it closes it.
    explicit FdTransport(int fd) : m_fd(fd) {}
    bool SendAll(const void* data, size_t length) override
    {
        const char* p = static_cast<const char*>(data);
        while (length > 0) {
            // send may take only part of the data, so the loop moves on by what was taken.
            // MSG_NOSIGNAL makes a closed peer show up as an error return instead of a SIGPIPE
            // that would end the test program.
            ssize_t n = ::send(m_fd, p, length, MSG_NOSIGNAL);
            if (n <= 0) {
                tv::SetLastError(TV_ERROR_CONNECTION_RESET);
                return false;
            }
            p += n;
            length -= size_t(n);
        }
        return true;
    }
    // Returns the number of bytes, 0 when the peer has closed, or -1 with the last error set. With
    // wait false and nothing to read it returns kNothing and leaves the last error alone, so a
    // mere look is not taken for a failure.
    ptrdiff_t Receive(void* buffer, size_t length, bool wait) override
    {
        pollfd p{m_fd, POLLIN, 0};
        if (::poll(&p, 1, wait ? 10000 : 0) <= 0) {
            if (!wait)
                return kNothing;
            tv::SetLastError(TV_ERROR_OPERATION_TIMEOUT);
            return -1;
        }
        ssize_t n = ::recv(m_fd, buffer, length, 0);
        if (n < 0)
            tv::SetLastError(TV_ERROR_CONNECTION_RESET);
        return n;
    }

private:
    int m_fd;
};

// The zeroed port lets the system choose one, and getsockname then reads it back into port. On
// failure the result is -1 and port is left unchanged.
int listenLoopback(int& port)
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 4) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
        return -1;
    port = ntohs(a.sin_port);
    return fd;
}

// Each test gets a fresh certificate authority and a "server" certificate for localhost. The XDG
// variables point the store lookup at two temporary folders, user for the user's stores and
// machine for the machine-wide ones, so the developer's own stores do not decide the result.
class SecureServer : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(certs.ok());
        ASSERT_TRUE(certs.issue("server", "localhost"));
        setenv("XDG_CONFIG_HOME", (user.path()).c_str(), 1);
        setenv("XDG_CONFIG_DIRS", (machine.path().string() + ":/etc/xdg").c_str(), 1);
    }
    void TearDown() override { tv::UnloadSecurity(); }

    // Installs server.pem/.key as <name>.pem/.key in a store folder.
    void intoStore(const std::filesystem::path& base, const std::string& store, const std::string& name)
    {
        auto folder = base / "Orvenne/Tovrin/certs" / store;
        std::filesystem::create_directories(folder);
        // copy_file throws if the target exists, so a name can be installed only once in each
        // store.
        std::filesystem::copy_file(certs.path("server.pem"), folder / (name + ".pem"));
        std::filesystem::copy_file(certs.path("server.key"), folder / (name + ".key"));
    }

    TestCerts certs;
    testsupport::TempDir user, machine;
};

TEST_F(SecureServer, PresentsTheCertificateFromFilesAndStores)
{
    std::string modern = certs.path("modern.p12"), legacy = certs.path("legacy.p12");
    // The two files hold the same certificate under the same friendly name; the last argument of
    // the second call selects the legacy encryption.
    ASSERT_TRUE(certs.pkcs12("server", modern, "Door Server", "pw"));
    ASSERT_TRUE(certs.pkcs12("server", legacy, "Door Server", "pw", true));
    intoStore(user.path(), "WebHosting", "front");
    intoStore(machine.path(), "WebHosting", "machine");
    // The store field holds either the path of a PKCS#12 file or a store name, where HKLM: selects
    // the machine folder. Names are to match without regard to case: "door server" finds "Door
    // Server", "FRONT" finds front.pem and "webhosting" finds the WebHosting folder. A certificate
    // can also be found by its subject, as with CN=localhost.
    struct Case {
        const char* name;
        std::string store;
        const char* certName;
        const char* password;
    } cases[] = {
        {"PKCS#12", modern, "door server", "pw"},
        {"PKCS#12 with legacy encryption", legacy, "Door Server", "pw"},
        {"user store by friendly name", "WebHosting", "FRONT", nullptr},
        {"user store by subject", "webhosting", "CN=localhost", nullptr},
        {"machine store", "HKLM:WebHosting", "machine", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SECURITYCREDENTIALS record{};
        record.dwSize = sizeof record;
        record.lpszCertStore = c.store.c_str();
        record.lpszCertName = c.certName;
        record.lpszPassword = c.password;
        tv::Credentials credentials = tv::Credentials::From(&record);
        EXPECT_TRUE(tv::CheckServerCertificate(credentials));
        int port = 0;
        // The socket must be listening before the client starts; the connection then waits in the
        // queue until accept takes it.
        int listener = listenLoopback(port);
        ASSERT_GE(listener, 0);
        // The client trusts only what chains to the test authority and carries the name localhost,
        // and it breaks off on a verification error. Its "Verification: OK" therefore proves that
        // the right certificate was presented, not merely that some handshake succeeded.
        ChildProcess client({"openssl", "s_client", "-connect", "127.0.0.1:" + std::to_string(port), "-servername",
                             "localhost", "-verify_hostname", "localhost", "-verify_return_error", "-CAfile",
                             certs.caFile(), "-brief"});
        int fd = ::accept(listener, nullptr, nullptr);
        ::close(listener);
        ASSERT_GE(fd, 0);
        auto channel = tv::SecureChannel::Create(tv::SecureChannel::Role::Server, credentials, false);
        ASSERT_TRUE(channel) << std::hex << tv::GetLastError();
        FdTransport transport(fd);
        // The client is a separate process, so this call can block on one thread while the two
        // sides exchange their messages.
        ASSERT_TRUE(channel->Handshake(transport)) << std::hex << tv::GetLastError();
        EXPECT_TRUE(client.waitFor("Verification: OK"));
        client.write("hello\n");
        char buffer[64];
        ptrdiff_t n = channel->Read(transport, buffer, sizeof buffer);
        // Five letters and the line end make 6 bytes, expected from a single Read.
        ASSERT_EQ(n, 6);
        EXPECT_EQ(std::string(buffer, 6), "hello\n");
        ASSERT_EQ(channel->Write(transport, "world\n", 6), 6);
        EXPECT_TRUE(client.waitFor("world"));
        // The close notice has to go out before the descriptor is closed, so that the client sees
        // a proper end of the TLS session rather than a cut connection.
        EXPECT_TRUE(channel->SendCloseNotify(transport));
        ::close(fd);
    }
}

TEST_F(SecureServer, RefusesCredentialsWithoutAUsableCertificate)
{
    std::string modern = certs.path("modern.p12");
    ASSERT_TRUE(certs.pkcs12("server", modern, "Door Server", "pw"));
    std::string garbage = certs.path("garbage.p12");
    testsupport::writeFile(garbage, "not a PKCS#12 file");
    // Only the user's store gets "front", so the HKLM: row below fails unless a machine lookup
    // wrongly falls back to the user's folder.
    intoStore(user.path(), "WebHosting", "front");
    // Most failures share one general credentials error: a wrong password, a file in another
    // format, an unknown store or an unknown name. With CREDENTIAL_KEY_FILE, problems with the
    // file itself get their own codes, so a missing file is reported as not found.
    struct Case {
        const char* name;
        std::string store;
        const char* certName;
        const char* password;
        uint32_t options;
        uint32_t error;
    } cases[] = {
        {"wrong password", modern, "Door Server", "nope", 0, TV_ERROR_SECURITY_CREDENTIALS},
        {"not PKCS#12", garbage, "Door Server", nullptr, 0, TV_ERROR_SECURITY_CREDENTIALS},
        {"missing key file", certs.path("none.p12"), "x", nullptr, CREDENTIAL_KEY_FILE, TV_ERROR_FILE_NOT_FOUND},
        {"key file without a name", "", "x", nullptr, CREDENTIAL_KEY_FILE, TV_ERROR_INVALID_FILE_NAME},
        {"no such store", "Elsewhere", "front", nullptr, 0, TV_ERROR_SECURITY_CREDENTIALS},
        {"no such certificate", "WebHosting", "back", nullptr, 0, TV_ERROR_SECURITY_CREDENTIALS},
        {"machine store lacks it", "HKLM:WebHosting", "front", nullptr, 0, TV_ERROR_SECURITY_CREDENTIALS},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SECURITYCREDENTIALS record{};
        record.dwSize = sizeof record;
        record.dwOptions = c.options;
        record.lpszCertStore = c.store.c_str();
        record.lpszCertName = c.certName;
        record.lpszPassword = c.password;
        tv::Credentials credentials = tv::Credentials::From(&record);
        EXPECT_FALSE(tv::CheckServerCertificate(credentials));
        // Checked before Create is called, since that call may set a last error of its own.
        EXPECT_EQ(tv::GetLastError(), c.error);
        // Create must refuse the same credentials by itself, so a caller that skips the check
        // still gets no channel.
        EXPECT_FALSE(tv::SecureChannel::Create(tv::SecureChannel::Role::Server, credentials, false));
    }
}

// Several verify results share one status: 9 and 10 both give expired, 18 to 20 give untrusted,
// and 62 and 64 give a name mismatch. 0 is the only row that gives valid. The failing code is
// printed, because the loop runs all rows under one check.
TEST(SecureStatus, VerifyResultsMapToCertificateStatus)
{
    struct Case {
        long verify;
        int status;
    } cases[] = {
        {0, SECURITY_CERTIFICATE_VALID},       {10, SECURITY_CERTIFICATE_EXPIRED},
        {9, SECURITY_CERTIFICATE_EXPIRED},     {18, SECURITY_CERTIFICATE_UNTRUSTED},
        {19, SECURITY_CERTIFICATE_UNTRUSTED},  {20, SECURITY_CERTIFICATE_UNTRUSTED},
        {23, SECURITY_CERTIFICATE_REVOKED},    {62, SECURITY_CERTIFICATE_NOMATCH},
        {64, SECURITY_CERTIFICATE_NOMATCH},    {7, SECURITY_CERTIFICATE_INVALID},
    };
    for (const Case& c : cases)
        EXPECT_EQ(tv::CertificateStatusFromVerify(c.verify), c.status) << c.verify;
}

}  // namespace
