// Addresses, host names, services and the hosts file.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>

#include "tests/common/TestSupport.h"
#include "TovrinNet.h"

namespace {

// InetInitializeA and InetUninitialize frame each test, so no handle or last error set-up is
// shared through the fixture.
class NetNames : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(InetInitializeA()); }
    void TearDown() override { InetUninitialize(); }
    // The result of the parse is ignored, and a text that does not parse gives a cleared address,
    // so pass only texts known to be valid.
    static INTERNET_ADDRESS address(const char* text)
    {
        INTERNET_ADDRESS a{};
        InetGetAddressA(text, 0, &a);
        return a;
    }
};

}  // namespace

TEST_F(NetNames, ParseAndFormatAddresses)
{
    // Family 2 is IPv4 and 23 is IPv6, the Windows numbers, not Linux's 10 for IPv6. A family of
    // -1 marks a text that must be refused; its null formatted text is never reached because the
    // loop continues first.
    struct Case {
        const char* text;
        int family;
        const char* formatted;
    } cases[] = {
        {"10.1.2.3", 2, "10.1.2.3"},
        {"  127.0.0.1", 2, "127.0.0.1"},
        {"255.255.255.255", 2, "255.255.255.255"},
        {"fe80::1", 23, "fe80::1"},
        {"::1", 23, "::1"},
        {"2001:DB8:0:0:0:0:0:1", 23, "2001:db8::1"},
        {"1.2.3.256", -1, nullptr},
        {"1.2.3", -1, nullptr},
        {"host-a", -1, nullptr},
        {"", -1, nullptr},
    };
    for (auto c : cases) {
        INTERNET_ADDRESS a;
        // Filled with 0xAB so that a null address after a failure must have been cleared by the
        // call.
        std::memset(&a, 0xAB, sizeof a);
        EXPECT_EQ(InetGetAddressA(c.text, 0, &a), c.family) << c.text;
        if (c.family < 0) {
            EXPECT_EQ(InetGetLastError(), TV_ERROR_INVALID_HOSTADDRESS);
            EXPECT_TRUE(InetIsAddressNull(&a)) << "cleared on failure";
            // For a text that is no address this function answers 0, where InetGetAddressA answers
            // -1.
            EXPECT_EQ(InetGetAddressFamilyA(c.text), 0);
            continue;
        }
        EXPECT_EQ(InetGetAddressFamilyA(c.text), c.family);
        char text[64];
        EXPECT_EQ(InetFormatAddressA(&a, text, sizeof text), int(std::strlen(c.formatted)));
        EXPECT_STREQ(text, c.formatted);
        char16_t wide[64];
        // The W form counts units, not bytes, so its length equals that of the A form.
        EXPECT_EQ(InetFormatAddressW(&a, wide, 64), int(std::strlen(c.formatted)));
    }
    INTERNET_ADDRESS a = address("10.1.2.3");
    const uint8_t expect[4] = {10, 1, 2, 3};
    // The bytes are stored in the order they are written, the first number first.
    EXPECT_EQ(std::memcmp(a.ipNumber, expect, 4), 0);
    EXPECT_EQ(InetGetAddressA("10.1.2.3", 23, &a), -1) << "family asked is honoured";
    EXPECT_EQ(InetGetAddressA("1.2.3.4", 0, nullptr), -1);
    EXPECT_EQ(InetGetLastError(), TV_ERROR_INVALID_PARAMETER);
    char small[4];
    a = address("10.1.2.3");
    EXPECT_EQ(InetFormatAddressA(&a, small, sizeof small), -1);
    EXPECT_EQ(InetGetLastError(), TV_ERROR_BUFFER_TOO_SMALL);
    // A null address and a null buffer are told apart: the first gives TV_ERROR_INVALID_ADDRESS,
    // the second TV_ERROR_INVALID_PARAMETER.
    EXPECT_EQ(InetFormatAddressA(nullptr, small, sizeof small), -1);
    EXPECT_EQ(InetGetLastError(), TV_ERROR_INVALID_ADDRESS);
    EXPECT_EQ(InetFormatAddressA(&a, nullptr, 10), -1);
    EXPECT_EQ(InetGetLastError(), TV_ERROR_INVALID_PARAMETER);
}

TEST_F(NetNames, CompareNullAndRoutable)
{
    INTERNET_ADDRESS a = address("10.0.0.1"), b = address("10.0.0.1"), c = address("10.0.0.2"), six = address("::1");
    EXPECT_TRUE(InetCompareAddress(&a, &b));
    EXPECT_FALSE(InetCompareAddress(&a, &c));
    // FALSE alone does not tell unequal from not comparable; for addresses of different families
    // the last error does.
    EXPECT_FALSE(InetCompareAddress(&a, &six));
    EXPECT_EQ(InetGetLastError(), TV_ERROR_PROTOCOL_FAMILY);
    EXPECT_FALSE(InetCompareAddress(&a, nullptr));
    EXPECT_EQ(InetGetLastError(), TV_ERROR_INVALID_ADDRESS);

    INTERNET_ADDRESS zero{};
    EXPECT_TRUE(InetIsAddressNull(nullptr));
    EXPECT_TRUE(InetIsAddressNull(&zero));
    // An address counts as null by its number, so setting a valid family does not change the
    // answer.
    zero.ipFamily = 2;
    EXPECT_TRUE(InetIsAddressNull(&zero));
    EXPECT_FALSE(InetIsAddressNull(&a));
    INTERNET_ADDRESS odd = a;
    odd.ipFamily = 5;
    EXPECT_FALSE(InetIsAddressNull(&odd));
    EXPECT_EQ(InetGetLastError(), TV_ERROR_PROTOCOL_FAMILY);

    struct Case {
        const char* text;
        bool routable;
    } cases[] = {{"172.20.5.5", false}, {"192.168.1.1", false}, {"127.0.0.1", false}, {"0.0.0.0", false},
                 {"255.255.255.255", false}, {"10.200.0.1", false}, {"172.16.0.1", false}, {"172.31.255.255", false},
                 {"fe80::1", false}, {"::", false}, {"::1", false}, {"172.32.0.1", true}, {"172.15.0.1", true},
                 {"8.8.4.4", true}, {"192.169.0.1", true}, {"2001:db8::1", true}, {"fec0::1", true}};
    for (auto c : cases) {
        INTERNET_ADDRESS x = address(c.text);
        EXPECT_EQ(InetIsAddressRoutable(&x), c.routable ? TV_TRUE : TV_FALSE) << c.text;
    }
    EXPECT_FALSE(InetIsAddressRoutable(nullptr));
    EXPECT_EQ(InetGetLastError(), TV_ERROR_INVALID_ADDRESS);
    EXPECT_FALSE(InetIsAddressRoutable(&odd));
    EXPECT_EQ(InetGetLastError(), TV_ERROR_PROTOCOL_FAMILY);
}

TEST_F(NetNames, ResolveNormaliseAndMatch)
{
    INTERNET_ADDRESS a{};
    // IPv4 is asked for by family because localhost may also resolve to ::1, which would not
    // compare equal to 127.0.0.1.
    EXPECT_EQ(InetGetHostAddressA("localhost", 2, &a), 2);
    INTERNET_ADDRESS loop = address("127.0.0.1");
    EXPECT_TRUE(InetCompareAddress(&a, &loop));
    EXPECT_EQ(InetGetHostAddressA("", 0, &a), 2) << "no name is the wildcard address";
    EXPECT_TRUE(InetIsAddressNull(&a));
    EXPECT_EQ(InetGetHostAddressA(nullptr, 23, &a), 23);
    // The top-level name "invalid" is reserved and never resolves, so the result does not depend
    // on the network.
    EXPECT_EQ(InetGetHostAddressA("no-such-host.invalid", 0, &a), -1);
    EXPECT_EQ(InetGetLastError(), TV_ERROR_INVALID_HOSTNAME);

    char name[256];
    // Only a positive length is expected, as the name found for the loopback address depends on
    // the machine.
    EXPECT_GT(InetGetHostNameA(&loop, name, sizeof name), 0);
    EXPECT_EQ(InetGetHostNameA(&loop, name, 2), -1) << "the caller's length holds";
    EXPECT_EQ(InetGetLastError(), TV_ERROR_BUFFER_TOO_SMALL);
    EXPECT_GT(InetGetLocalNameA(name, sizeof name), 0);
    // Set to 1 beforehand so that the 0 must come from the call, which has no socket to take a
    // port from when given -1.
    int port = 1;
    EXPECT_GT(InetGetLocalAddress(-1, 0, &a, &port), 0);
    EXPECT_EQ(port, 0);

    // Normalising drops leading blanks and a trailing dot, lowers the case, stops at a tab,
    // shortens IPv6 and turns UTF-8 names into their xn-- form. Unlike InetGetAddressA, which
    // refuses "1.2.3", it accepts a short IPv4 form and fills it up: "10.1" becomes 10.0.0.1.
    struct Norm {
        const char* in;
        const char* out;
    } norms[] = {{"  HOST-A.", "host-a"}, {"::1", "::1"}, {"0:0::0:1", "::1"}, {"10.1", "10.0.0.1"},
                 {"Example.COM\tjunk", "example.com"},
                 {"b\xc3\xbc" "cher.example", "xn--bcher-kva.example"}};
    for (auto n : norms) {
        EXPECT_EQ(InetNormalizeHostNameA(n.in, name, sizeof name), int(std::strlen(n.out))) << n.in;
        EXPECT_STREQ(name, n.out);
    }
    // Refused are empty and blank names, a leading hyphen or dot, an underscore and the two-letter
    // "ab".
    for (const char* bad : {"ab", "", "-abc", ".abc", "a_b.com", "   "}) {
        EXPECT_EQ(InetNormalizeHostNameA(bad, name, sizeof name), -1) << bad;
        EXPECT_EQ(InetGetLastError(), TV_ERROR_INVALID_HOSTNAME);
    }
    // "host-a" has 6 characters and needs 7 bytes with the terminator.
    EXPECT_EQ(InetNormalizeHostNameA("host-a", name, 6), -1);
    EXPECT_EQ(InetGetLastError(), TV_ERROR_BUFFER_TOO_SMALL);
    // The name has 14 characters, but the u with its dots takes two bytes in UTF-8, so the A form
    // returns 15 and the W form below 14.
    EXPECT_EQ(InetHostNameToUnicodeA("xn--bcher-kva.example", name, sizeof name), 15);
    EXPECT_STREQ(name, "b\xc3\xbc" "cher.example");
    char16_t wide[64];
    EXPECT_EQ(InetHostNameToUnicodeW(u"XN--BCHER-KVA.example", wide, 64), 14);
    EXPECT_EQ(std::u16string(wide), u"b\u00fccher.example");

    // The patterns are a list parted by semicolons, and one match is enough: "*.home" fails here
    // and "srv-?.*" matches. A question mark stands for exactly one character, a star may span
    // dots, and empty patterns are skipped.
    EXPECT_TRUE(InetMatchHostNameA("srv-a.office", "*.home;srv-?.*", TV_FALSE));
    EXPECT_FALSE(InetMatchHostNameA("srv-a.office", "*.home", TV_FALSE));
    EXPECT_TRUE(InetMatchHostNameA("SRV-A.Office", "SRV-A.*", TV_FALSE));
    EXPECT_FALSE(InetMatchHostNameA("srv-ab.office", "srv-?.office", TV_FALSE));
    EXPECT_TRUE(InetMatchHostNameA("a.b.c.d", ";;*.c.*", TV_FALSE));
    // The last argument allows the name to be resolved, so a pattern for the address can match a
    // name and the other way round.
    EXPECT_TRUE(InetMatchHostNameW(u"localhost", u"127.0.0.*", TV_TRUE)) << "matched through its address";
    EXPECT_TRUE(InetMatchHostNameA("127.0.0.1", "localhost*", TV_TRUE)) << "matched through its name";
}

TEST_F(NetNames, ServicesAgreeWithTheSystemDatabase)
{
    EXPECT_EQ(InetGetServicePortA("80"), 80);
    // 99999999999 does not fit in 32 bits and must be refused like the others, not wrapped into
    // some valid port.
    for (const char* bad : {"0", "70000", "99999999999"}) {
        EXPECT_EQ(InetGetServicePortA(bad), -1) << bad;
        EXPECT_EQ(InetGetLastError(), TV_ERROR_INVALID_SERVICE_PORT);
    }
    EXPECT_EQ(InetGetServicePortA("no-such-service-name"), -1);
    EXPECT_EQ(InetGetLastError(), TV_ERROR_INVALID_SERVICE_NAME);
    char name[64];
    EXPECT_FALSE(InetGetServiceNameA(0, name, sizeof name));
    EXPECT_EQ(InetGetLastError(), TV_ERROR_INVALID_SERVICE_PORT);
    for (const char* service : {"smtp", "http", "ssh", "domain", "ntp"}) {
        // getent supplies the expected values, so the test follows the machine's own service
        // database instead of fixed numbers; a service missing there is skipped.
        auto r = testsupport::run({"getent", "services", service});
        if (r.exitCode != 0)
            continue;
        std::istringstream in(r.out);
        std::string official, portProto;
        in >> official >> portProto;
        // The second field has the form "25/tcp", and the part before the slash is the port.
        int port = std::stoi(portProto.substr(0, portProto.find('/')));
        EXPECT_EQ(InetGetServicePortA(service), port) << service;
        // Widening byte by byte is enough because the service names in the list are ASCII.
        EXPECT_EQ(InetGetServicePortW(std::u16string(service, service + std::strlen(service)).c_str()), port);
        ASSERT_TRUE(InetGetServiceNameA(port, name, sizeof name)) << port;
        // Looking up the port must give the first name of the entry, not one of its aliases.
        EXPECT_EQ(name, official);
    }
}

TEST_F(NetNames, HostsFile)
{
    testsupport::TempDir dir;
    auto path = dir / "hosts";
    // The one address line has a tab, two names and a comment behind it; an empty line and an
    // indented comment with a CRLF ending follow. The 1 expected from InetSetHostFileA shows that
    // entries are counted, not names or lines.
    testsupport::writeFile(path, "10.0.0.5   srv-a\t  srv-a.office   # the server\n\n   # only a comment\r\n");
    char got[512];
    EXPECT_EQ(InetGetHostFileA(got, sizeof got), 0);
    EXPECT_EQ(InetSetHostFileA(path.c_str()), 1);
    EXPECT_EQ(InetGetHostFileA(got, sizeof got), int(path.string().size()));
    EXPECT_EQ(std::string(got), path.string());
    EXPECT_EQ(InetSetHostFileA((dir / "missing").c_str()), -1);
    EXPECT_EQ(InetGetLastError(), TV_ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(InetGetHostFileA(got, sizeof got), 0) << "a failed set leaves none";
    // A null path is no error: it means that no file is to be set, and gives 0.
    EXPECT_EQ(InetSetHostFileA(nullptr), 0);
    EXPECT_EQ(InetGetDefaultHostFileA(got, sizeof got), 10);
    EXPECT_STREQ(got, "/etc/hosts");
    // How many entries the system's file holds depends on the machine, so only a positive count is
    // expected.
    EXPECT_GT(InetSetHostFileA("hosts"), 0) << "found in the system's folder";
}

TEST_F(NetNames, HostAliases)
{
    char list[1024];
    int n = InetEnumHostAliasesA("localhost", 0, list, sizeof list);
    ASSERT_GT(n, 0);
    // The names are stored one after the other, each with its terminator, and one more zero ends
    // the list. The result counts them all: a single name "a" would give 3, with zeros at 1 and 2.
    EXPECT_EQ(list[n - 1], '\0');
    EXPECT_EQ(list[n - 2], '\0');
    // A null buffer of length 0 asks for the size, which includes both closing zeros, so a buffer
    // of exactly n is enough.
    EXPECT_EQ(InetEnumHostAliasesA("localhost", 0, nullptr, 0), n) << "length needed";
    EXPECT_EQ(InetEnumHostAliasesA("localhost", 0, list, 2), -1);
    EXPECT_EQ(InetGetLastError(), TV_ERROR_BUFFER_TOO_SMALL);
    EXPECT_EQ(InetEnumHostAliasesA("localhost", 5, list, sizeof list), -1);
    EXPECT_EQ(InetGetLastError(), TV_ERROR_PROTOCOL_FAMILY);
}
