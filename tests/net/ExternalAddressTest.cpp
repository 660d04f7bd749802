// The external address against a Python HTTP peer: the request on the wire, the hour-long cache
// in the settings file, the second service, and the proxy of the environment.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>

#include "tests/common/ChildProcess.h"
#include "tests/common/TestSupport.h"
#include "TovrinNet.h"

namespace {

// Runs InetGetExternalAddress against a local child process that answers HTTP. Each test writes a
// settings file naming the child's port, or a closed one, as the address service, makes the call,
// and checks the address or error that comes back. Some also check the request text the child
// reports, or the rewritten file. The fixture sets up the environment before the library is
// initialized, so the calls work on a temporary folder.
class HttpPeer {
public:
    explicit HttpPeer(const std::string& answer)
        : process({testsupport::python(), (testsupport::sourceDir() / "tests/net/peer.py").string(), "http-answer",
                   answer})
    {
        // The child must first print its port, as in "PORT 8123"; the number starts at the sixth
        // character. With other output port stays 0.
        std::string line;
        if (process.line(line) && line.rfind("PORT ", 0) == 0)
            port = std::atoi(line.c_str() + 5);
    }
    // The next request the peer saw, as text.
    std::string request()
    {
        // Requests are handed out in the order they came, so a test that makes two must take the
        // first before it can look at the second. The text is empty when none arrives.
        std::string line;
        if (!process.waitFor("REQUEST ", &line))
            return {};
        // The hex digits keep the request's own line breaks out of the child's line protocol:
        // "474554" becomes "GET".
        std::string hex = line.substr(8), text;
        for (size_t i = 0; i + 1 < hex.size(); i += 2)
            text += char(std::stoi(hex.substr(i, 2), nullptr, 16));
        return text;
    }
    ChildProcess process;
    int port = 0;
};

int closedPort()
{
    // Binding to port 0 makes the kernel pick a free port, which getsockname reads back. The
    // socket never listens and is closed, so a connection to that port is refused.
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    close(fd);
    return ntohs(a.sin_port);
}

std::string answer(const std::string& body)
{
    // The doubled backslashes put backslash sequences, not real line breaks, into the child's
    // command-line argument.
    return "HTTP/1.0 200 OK\\r\\nContent-Type: text/html\\r\\n\\r\\n<html><body>" + body + "</body></html>\\r\\n";
}

class ExternalAddress : public ::testing::Test {
protected:
    void SetUp() override
    {
        setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
        // The environment belongs to the whole process, so this drops both a proxy from the
        // developer's shell and one left by an earlier test.
        for (const char* name : {"http_proxy", "HTTP_PROXY", "no_proxy", "NO_PROXY"})
            unsetenv(name);
        std::filesystem::create_directories(folder());
        ASSERT_TRUE(InetInitializeA());
    }
    void TearDown() override { InetUninitialize(); }

    std::filesystem::path folder() const { return config.path() / "Orvenne/Tovrin"; }
    std::filesystem::path settings() const { return folder() / "Settings.ini"; }
    void services(const std::string& first, const std::string& second, const std::string& more = {})
    {
        // Writes the whole file anew, so an address cached by an earlier call is gone unless the
        // caller passes it in more, which lands in [Settings].
        testsupport::writeFile(settings(), "[Other]\nKeep=me\n[Settings]\nAddressService1=" + first +
                                               "\nAddressService2=" + second + "\n" + more);
    }
    static std::string text(const INTERNET_ADDRESS& a)
    {
        char buffer[64] = {};
        InetFormatAddressA(&a, buffer, sizeof buffer);
        return buffer;
    }

    testsupport::TempDir config;
};

TEST_F(ExternalAddress, OneExactRequestServesAnHour)
{
    // The peer puts the number of the request in place of {n}: the first answer is .1, the next
    // .2. The address thus shows whether the peer was asked.
    HttpPeer peer(answer("Current IP Address: 203.0.113.{n}"));
    services("127.0.0.1:" + std::to_string(peer.port), "");
    INTERNET_ADDRESS a{};
    ASSERT_EQ(InetGetExternalAddress(0, &a), 0) << std::hex << InetGetLastError();
    EXPECT_EQ(a.ipFamily, INET_ADDRESS_IPV4);
    EXPECT_EQ(text(a), "203.0.113.1");
    EXPECT_EQ(peer.request(), "GET / HTTP/1.0\r\nHost: 127.0.0.1:" + std::to_string(peer.port) +
                                  "\r\nUser-Agent: Mozilla/5.0 (Windows; Windows NT 5.1) Tovrin/10.00.1274\r\n"
                                  "Pragma: no-cache\r\nCache-Control: no-cache\r\nAccept: text/*\r\n\r\n");
    // The second call within the hour asks nobody (the peer would answer .2).
    ASSERT_EQ(InetGetExternalAddress(2, &a), 0);
    EXPECT_EQ(text(a), "203.0.113.1");
    // The file was replaced whole: the other values stay, no temporary file is left.
    std::string saved = testsupport::readFile(settings());
    EXPECT_NE(saved.find("[Other]\nKeep=me\n"), std::string::npos) << saved;
    EXPECT_NE(saved.find("ExternalAddress=203.0.113.1\n"), std::string::npos) << saved;
    EXPECT_NE(saved.find("LastUpdated="), std::string::npos) << saved;
    EXPECT_NE(saved.find("AddressService1=127.0.0.1:"), std::string::npos) << saved;
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder()), {}), 1);
}

TEST_F(ExternalAddress, StaleOrFutureCacheAsksAgain)
{
    // One peer serves all the cases, so the expected numbers depend on their order: "fresh" asks
    // nobody, and the other three get .1, .2 and .3. A new case that asks shifts those after it.
    HttpPeer peer(answer("Current IP Address: 203.0.113.{n}"));
    long long now = std::time(nullptr);
    struct Case {
        const char* name;
        long long lastUpdated;
        const char* stored;
        const char* expected;
    } cases[] = {
        {"fresh", now - 60, "198.51.100.1", "198.51.100.1"},
        {"an hour old", now - 3600, "198.51.100.1", "203.0.113.1"},
        {"in the future", now + 86400, "198.51.100.1", "203.0.113.2"},
        {"not routable", now - 60, "10.0.0.1", "203.0.113.3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        services("127.0.0.1:" + std::to_string(peer.port), "",
                 "ExternalAddress=" + std::string(c.stored) + "\nLastUpdated=" + std::to_string(c.lastUpdated) + "\n");
        INTERNET_ADDRESS a{};
        ASSERT_EQ(InetGetExternalAddress(0, &a), 0) << std::hex << InetGetLastError();
        EXPECT_EQ(text(a), c.expected);
    }
}

TEST_F(ExternalAddress, SecondServiceWhenTheFirstIsDown)
{
    HttpPeer peer(answer("External Address: 198.51.100.9"));
    services("127.0.0.1:" + std::to_string(closedPort()), "127.0.0.1:" + std::to_string(peer.port));
    INTERNET_ADDRESS a{};
    ASSERT_EQ(InetGetExternalAddress(0, &a), 0) << std::hex << InetGetLastError();
    EXPECT_EQ(text(a), "198.51.100.9");
    // The settings give only host and port; the second service is asked for /xipv4, where the
    // first gets "/".
    EXPECT_EQ(peer.request().substr(0, 22), "GET /xipv4 HTTP/1.0\r\nH");
}

TEST_F(ExternalAddress, ProxyFromTheEnvironment)
{
    HttpPeer peer(answer("Current IP Address: 203.0.113.{n}"));
    std::string proxy = "http://127.0.0.1:" + std::to_string(peer.port) + "/";
    setenv("http_proxy", proxy.c_str(), 1);
    // Names under .test do not resolve in public DNS, so an answer shows that the request went
    // through the proxy.
    services("svc.test", "");
    INTERNET_ADDRESS a{};
    ASSERT_EQ(InetGetExternalAddress(0, &a), 0) << std::hex << InetGetLastError();
    std::string request = peer.request();
    // Without a blank line find returns npos, and npos + 4 wraps to 3, so the comparison fails on
    // a three-character text.
    EXPECT_EQ(request.substr(0, request.find("\r\n\r\n") + 4).substr(0, 46),
              "GET http://svc.test:80/ HTTP/1.0\r\nHost: svc.te");
    // Host leaves out the default port 80, though the request line spells it out.
    EXPECT_NE(request.find("\r\nHost: svc.test\r\n"), std::string::npos);
    // A host that no_proxy names goes direct, past a proxy that would refuse.
    std::filesystem::remove(settings());
    std::string dead = "127.0.0.1:" + std::to_string(closedPort());
    setenv("http_proxy", dead.c_str(), 1);
    // The service below is written as localhost, which matches the last entry.
    setenv("no_proxy", "example.org, .0.0.1,localhost", 1);
    services("localhost:" + std::to_string(peer.port), "");
    ASSERT_EQ(InetGetExternalAddress(0, &a), 0) << std::hex << InetGetLastError();
    EXPECT_EQ(text(a), "203.0.113.2");
    EXPECT_EQ(peer.request().substr(0, 16), "GET / HTTP/1.0\r\n");
}

TEST_F(ExternalAddress, Failures)
{
    INTERNET_ADDRESS a{};
    // Family 23 is turned down, while the tests above pass 0 and 2.
    EXPECT_EQ(InetGetExternalAddress(23, &a), INET_ERROR);
    EXPECT_EQ(InetGetLastError(), TV_ERROR_PROTOCOL_FAMILY);
    EXPECT_EQ(InetGetExternalAddress(0, nullptr), INET_ERROR);
    EXPECT_EQ(InetGetLastError(), TV_ERROR_INVALID_PARAMETER);
    HttpPeer peer(answer("nothing to see"));
    // The peer answers with 200 but its page holds no address, so the error concerns the address,
    // not the connection.
    services("127.0.0.1:" + std::to_string(peer.port), "");
    EXPECT_EQ(InetGetExternalAddress(0, &a), INET_ERROR);
    EXPECT_EQ(InetGetLastError(), TV_ERROR_INVALID_ADDRESS);
    services("127.0.0.1:" + std::to_string(closedPort()), "");
    EXPECT_EQ(InetGetExternalAddress(0, &a), INET_ERROR);
    EXPECT_EQ(InetGetLastError(), TV_ERROR_CONNECTION_REFUSED);
}

}  // namespace
