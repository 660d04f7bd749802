// The texts the external-address query reads: service answers, proxy settings, no_proxy lists.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include "AddressText.h"

namespace {

// Checks three kinds of text parsing with tables of input and expected result, and a fourth with
// single calls: the address after a marker in a service's answer, a proxy setting, a bypass list
// and a service host. A null expected string marks input the parser must reject. Each loop first
// compares success with that expectation and looks at the parsed value only when both agree, so
// one bad row is reported and the remaining ones still run.
TEST(AddressText, AnswerMarkerAndAddress)
{
    struct Case {
        const char* answer;
        const char* marker;
        const char* address;  // nullptr: no address
    } cases[] = {
        {"<body>Current IP Address: 203.0.113.7</body>", "Current IP Address:", "203.0.113.7"},
        {"current ip address:\r\n\t 1.2.3.4", "Current IP Address:", "1.2.3.4"},
        {"External Address: 198.51.100.9\n", "External Address:", "198.51.100.9"},
        {"External Address: 0x7f.1", "External Address:", "127.0.0.1"},
        {"External Address: 255.255.255.255", "External Address:", "255.255.255.255"},
        {"External Address: 256.1.1.1", "External Address:", nullptr},
        {"External Address: ", "External Address:", nullptr},
        {"External Address", "External Address:", nullptr},
        {"Address: 1.2.3.4", "Current IP Address:", nullptr},
        {"Current IP Address: 1.2.3.4.5", "Current IP Address:", nullptr},
    };
    for (const Case& c : cases) {
        uint32_t address = 0;
        bool ok = net::ParseAddressAnswer(c.answer, c.marker, address);
        EXPECT_EQ(ok, c.address != nullptr) << c.answer;
        // Both conditions are needed: a row that wrongly parses has no expected text to compare
        // with.
        if (ok && c.address) {
            char text[16];
            // inet_ntop reads the bytes in memory order, so the parser has to deliver the address
            // in network byte order.
            inet_ntop(AF_INET, &address, text, sizeof text);
            EXPECT_STREQ(text, c.address) << c.answer;
        }
    }
}

TEST(AddressText, ProxySetting)
{
    struct Case {
        const char* value;
        const char* host;  // nullptr: unusable
        int port;
    } cases[] = {
        {"http://proxy.example:3128/", "proxy.example", 3128},
        {"HTTP://proxy.example:8080", "proxy.example", 8080},
        {"proxy.example:3128", "proxy.example", 3128},
        {"proxy.example", "proxy.example", 80},
        {"http://user:pa:ss@proxy.example:81/", "proxy.example", 81},
        {"http://[::1]:3128/", "::1", 3128},
        {" 10.0.0.1:8080 ", "10.0.0.1", 8080},
        {"https://proxy.example:443/", nullptr, 0},
        {"socks5://proxy.example:1080", nullptr, 0},
        {"http://proxy.example:0/", nullptr, 0},
        {"http://proxy.example:65536/", nullptr, 0},
        {"http://proxy.example:/", nullptr, 0},
        {"http://proxy.example:80/path", nullptr, 0},
        {"http://", nullptr, 0},
        {"", nullptr, 0},
        {"http://[::1", nullptr, 0},
        {"pro xy:80", nullptr, 0},
    };
    for (const Case& c : cases) {
        net::HostPort proxy;
        bool ok = net::ParseProxySetting(c.value, proxy);
        EXPECT_EQ(ok, c.host != nullptr) << c.value;
        if (ok && c.host) {
            EXPECT_EQ(proxy.host, c.host) << c.value;
            EXPECT_EQ(proxy.port, c.port) << c.value;
        }
    }
}

TEST(AddressText, NoProxyList)
{
    // An entry covers the host itself and names below it, but only at a dot, so badexample.org
    // does not match example.org. Case, a port on the entry and a final dot on the host make no
    // difference. Commas and blanks both separate entries, and empty ones match nothing.
    struct Case {
        const char* list;
        const char* host;
        bool bypassed;
    } cases[] = {
        {"*", "any.where", true},
        {"example.org", "example.org", true},
        {"example.org", "www.EXAMPLE.org", true},
        {".example.org", "www.example.org", true},
        {"example.org", "badexample.org", false},
        {"example.org:8080", "example.org", true},
        {"a.test, b.test  c.test", "c.test", true},
        {"a.test,,", "b.test", false},
        {"", "example.org", false},
        {"[::1]", "::1", true},
        {"svc.test", "svc.test.", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(net::ProxyBypassed(c.list, c.host), c.bypassed) << c.list << " / " << c.host;
}

TEST(AddressText, ServiceHost)
{
    net::HostPort s;
    // Without a port the service is reached on 80.
    ASSERT_TRUE(net::ParseServiceHost("checkip.example", s));
    EXPECT_EQ(s.port, 80);
    ASSERT_TRUE(net::ParseServiceHost("127.0.0.1:8080", s));
    EXPECT_EQ(s.host, "127.0.0.1");
    EXPECT_EQ(s.port, 8080);
    EXPECT_FALSE(net::ParseServiceHost("", s));
    // 99999 is above 65535, the highest port number.
    EXPECT_FALSE(net::ParseServiceHost("host:99999", s));
}

}  // namespace
