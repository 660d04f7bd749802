// Host names, services, addresses and the hosts file.
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Errors.h"
#include "Handles.h"
#include "Library.h"
#include "Listen.h"
#include "Names.h"
#include "SocketLayer.h"
#include "Text.h"
#include "TovrinNet.h"

using net::RecordPtr;

namespace {

// Moves the pointer past leading blanks, tabs and line ends without copying, so the result points
// into the caller's own string. A null pointer comes back as null, which is why callers test both
// the pointer and the first character.
const char* skipWhite(const char* s)
{
    while (s && (*s == ' ' || *s == '\t' || *s == '\r' || *s == '\n'))
        ++s;
    return s;
}

// Gives how many bytes of ipNumber count for a family: 4 for IPv4, 16 for IPv6. The 0 for every
// other value doubles as the "unsupported family" test in the callers.
int addressBytes(int family) { return family == INET_ADDRESS_IPV4 ? 4 : family == INET_ADDRESS_IPV6 ? 16 : 0; }

// Copies a UTF-8 result into the caller's buffer; -1 with TV_ERROR_BUFFER_TOO_SMALL when it does
// not fit with its terminator.
int copyOut(const std::string& text, char* buffer, int maxLength)
{
    // A null buffer is a caller error here, not a request for the needed size, so it gets its own
    // error code.
    if (!buffer) {
        tv::SetLastError(TV_ERROR_INVALID_PARAMETER);
        return INET_ERROR;
    }
    // The comparison is "less than or equal" because the terminator needs a place too:
    // "/etc/hosts" has 10 characters, so a buffer of 10 is refused and 11 is enough. A refused
    // buffer is left holding an empty string, never a cut-off one.
    if (maxLength < 1 || size_t(maxLength) <= text.size()) {
        if (maxLength > 0)
            buffer[0] = '\0';
        tv::SetLastError(TV_ERROR_BUFFER_TOO_SMALL);
        return INET_ERROR;
    }
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    // The length returned leaves out the terminator, so an empty text gives 0 and only a negative
    // value means failure.
    return int(text.size());
}

int copyOutW(const std::string& text, char16_t* buffer, int maxLength)
{
    if (!buffer) {
        tv::SetLastError(TV_ERROR_INVALID_PARAMETER);
        return INET_ERROR;
    }
    // The conversion comes before the size check because the limit and the returned length are
    // both in UTF-16 units, which can be fewer than the UTF-8 bytes.
    std::u16string wide = tv::Utf8ToUtf16(text);
    if (maxLength < 1 || size_t(maxLength) <= wide.size()) {
        if (maxLength > 0)
            buffer[0] = 0;
        tv::SetLastError(TV_ERROR_BUFFER_TOO_SMALL);
        return INET_ERROR;
    }
    std::memcpy(buffer, wide.c_str(), (wide.size() + 1) * sizeof(char16_t));
    return int(wide.size());
}

// Runs an A form that writes text into a buffer, then gives the result in UTF-16.
template <typename F>
int viaUtf8(char16_t* out, int maxLength, F&& callA)
{
    // The output is emptied before the A form runs, so every failing path leaves the caller with
    // an empty string.
    if (out && maxLength > 0)
        out[0] = 0;
    if (!out) {
        tv::SetLastError(TV_ERROR_INVALID_PARAMETER);
        return INET_ERROR;
    }
    // This fixed work area also caps the result: an A form whose text needs more than 1023 bytes
    // plus the terminator fails as too small, however large the caller's own buffer is.
    std::string buffer(1024, '\0');
    int n = callA(buffer.data(), int(buffer.size()));
    if (n < 0)
        return n;
    // The length is taken from the terminator and not from n, so a callback may return 0 for plain
    // success, as the one in InetGetServiceNameW does.
    buffer.resize(std::strlen(buffer.c_str()));
    return copyOutW(buffer, out, maxLength);
}

// Tells whether the whole of s fits the pattern p, with case significant. Only the last star needs
// remembering, since an earlier star can stay at its shortest match without losing a solution. For
// "*.net" against "a.b.net", the first dot matches but "n" against "b" does not, so the star grows
// until the second dot, where ".net" fits to the end.
bool wildcardMatch(const char* p, const char* s)
{
    // Iterative '*' / '?' matching with back-tracking to the last star.
    const char* star = nullptr;
    const char* resume = nullptr;
    while (*s) {
        if (*p == '?' || *p == *s) {
            ++p;
            ++s;
        } else if (*p == '*') {
            star = p++;
            resume = s;
        } else if (star) {
            // A mismatch after a star lets that star swallow one more character: the pattern goes
            // back to just behind the star and the text to one place beyond the previous try. As
            // resume only moves forward, the loop must end.
            p = star + 1;
            s = ++resume;
        } else {
            return false;
        }
    }
    // With the text used up, leftover stars can match nothing at all, so "a*" accepts "a". Other
    // leftover pattern characters mean no match.
    while (*p == '*')
        ++p;
    return *p == '\0';
}

// Tries the name against a list of patterns separated by semicolons and stops at the first hit.
// Only the mask is lowered, and only its ASCII letters; the name is compared as it stands, so
// callers pass the output of NormalizeName. Blanks around a semicolon are kept as part of the
// pattern.
bool matchPatterns(const std::string& name, const char* mask)
{
    std::string lower;
    for (const char* m = mask; *m; ++m)
        lower += (*m >= 'A' && *m <= 'Z') ? char(*m - 'A' + 'a') : *m;
    size_t start = 0;
    // The bound includes size() itself, which makes the last segment end the loop: end becomes
    // size() and start then passes it. An empty mask goes round once with an empty pattern and
    // matches nothing.
    while (start <= lower.size()) {
        size_t end = lower.find(';', start);
        if (end == std::string::npos)
            end = lower.size();
        std::string pattern = lower.substr(start, end - start);
        // Empty segments, as in "a;;b" or after a closing semicolon, are passed over.
        if (!pattern.empty() && wildcardMatch(pattern.c_str(), name.c_str()))
            return true;
        start = end + 1;
    }
    return false;
}

// The hosts table of InetSetHostFile: its path and its entries. Under the library lock.
struct HostsTable {
    // Empty while no hosts file is set, which is the state InetGetHostFileA and InetGetHostFileW
    // report as 0.
    std::string path;
    // One string for each line that still has text once comments and surplus white space are gone,
    // in file order and with duplicates kept.
    std::vector<std::string> entries;
};
// Gives the one table of the process, created on first use. The reference is unguarded, so a
// caller must hold tv::LibraryLock for as long as it touches the table.
HostsTable& hostsTable()
{
    static HostsTable t;
    return t;
}

std::vector<std::string> parseHosts(const std::string& text)
{
    std::vector<std::string> entries;
    std::string line;
    bool comment = false;
    // Closes the current line and resets the state for the next one. Runs of white space were
    // already collapsed to one blank, so removing a single blank at each end is a full trim.
    auto finish = [&]() {
        if (!line.empty() && line.back() == ' ')
            line.pop_back();
        if (!line.empty() && line.front() == ' ')
            line.erase(0, 1);
        if (!line.empty())
            entries.push_back(line);
        line.clear();
        comment = false;
    };
    // Reading the bytes as unsigned keeps UTF-8 text whole: as signed values, bytes from 0x80 up
    // would be negative and fall under the white-space test below.
    for (unsigned char c : text) {
        if (c == '\n') {
            finish();
            continue;
        }
        // The line end is tested before this point, so a comment skips everything up to the end of
        // its line but not the end itself.
        if (c == '\r' || comment)
            continue;
        if (c == '#') {
            comment = true;
            continue;
        }
        if (c < '!') {
            if (line.empty() || line.back() != ' ')
                line += ' ';
            continue;
        }
        line += char(c);
    }
    // The last line may lack a line end, so it is closed here. After a final line end this finds
    // an empty line and adds nothing.
    finish();
    return entries;
}

std::string localHostName()
{
    char name[256] = {};
    // The size passed is one less than the array, which starts zeroed, so the name is terminated
    // even when it fills all the space offered. A failure gives an empty string, which callers
    // take as "unknown".
    if (tv::sock::GetHostName(name, sizeof name - 1) < 0)
        return {};
    return name;
}

}  // namespace

extern "C" {

// Parses numeric address text only and never asks the resolver. The return value is the family
// found, or INET_ERROR. A family of 0 accepts either kind, IPv4 first; a given family limits the
// parse to that kind, so IPv6 text with INET_ADDRESS_IPV4 fails.
TV_EXPORT int InetGetAddressA(const char* lpszAddress, int nAddressFamily, LPINTERNET_ADDRESS lpAddress)
{
    if (!lpAddress) {
        tv::SetLastError(TV_ERROR_INVALID_PARAMETER);
        return INET_ERROR;
    }
    std::memset(lpAddress, 0, sizeof *lpAddress);
    const char* text = skipWhite(lpszAddress);
    if (text && *text) {
        if ((nAddressFamily == 0 || nAddressFamily == INET_ADDRESS_IPV4) &&
            inet_pton(AF_INET, text, lpAddress->ipNumber) == 1) {
            lpAddress->ipFamily = INET_ADDRESS_IPV4;
            return INET_ADDRESS_IPV4;
        }
        if ((nAddressFamily == 0 || nAddressFamily == INET_ADDRESS_IPV6) &&
            inet_pton(AF_INET6, text, lpAddress->ipNumber) == 1) {
            lpAddress->ipFamily = INET_ADDRESS_IPV6;
            return INET_ADDRESS_IPV6;
        }
    }
    // Cleared again so that a failed call hands back an all-zero address with family 0, whatever
    // the parse attempts did to it.
    std::memset(lpAddress, 0, sizeof *lpAddress);
    tv::SetLastError(TV_ERROR_INVALID_HOSTADDRESS);
    return INET_ERROR;
}

TV_EXPORT int InetGetAddressW(const char16_t* lpszAddress, int nAddressFamily, LPINTERNET_ADDRESS lpAddress)
{
    tv::Utf8Arg text(lpszAddress);
    return InetGetAddressA(text, nAddressFamily, lpAddress);
}

// Finds the family of numeric address text by trying both parsers on a scratch array. The result 0
// means "not an address" and sets no error, so InetEnumHostAliasesA can use it as a plain test on
// host names.
TV_EXPORT int InetGetAddressFamilyA(const char* lpszAddress)
{
    const char* text = skipWhite(lpszAddress);
    if (!text)
        return 0;
    unsigned char bytes[16];
    if (inet_pton(AF_INET, text, bytes) == 1)
        return INET_ADDRESS_IPV4;
    if (inet_pton(AF_INET6, text, bytes) == 1)
        return INET_ADDRESS_IPV6;
    return 0;
}

TV_EXPORT int InetGetAddressFamilyW(const char16_t* lpszAddress)
{
    tv::Utf8Arg text(lpszAddress);
    return InetGetAddressFamilyA(text);
}

TV_EXPORT int InetFormatAddressA(const INTERNET_ADDRESS* lpAddress, char* lpszAddress, int nMaxLength)
{
    if (!lpszAddress) {
        tv::SetLastError(TV_ERROR_INVALID_PARAMETER);
        return INET_ERROR;
    }
    if (nMaxLength > 0)
        lpszAddress[0] = '\0';
    if (!lpAddress || lpAddress->ipFamily == 0) {
        tv::SetLastError(TV_ERROR_INVALID_ADDRESS);
        return INET_ERROR;
    }
    // INET6_ADDRSTRLEN covers the longest text of either family with its terminator, so the only
    // size that can fall short is the caller's, and copyOut checks that.
    char text[INET6_ADDRSTRLEN];
    if (!tv::AddressToText(lpAddress->ipFamily, lpAddress->ipNumber, text, sizeof text)) {
        // One particular socket error is told apart as a wrong family; every other failure is
        // reported as a bad address.
        tv::SetLastError(tv::SocketError() == 10047 ? TV_ERROR_PROTOCOL_FAMILY : TV_ERROR_INVALID_ADDRESS);
        return INET_ERROR;
    }
    return copyOut(text, lpszAddress, nMaxLength);
}

TV_EXPORT int InetFormatAddressW(const INTERNET_ADDRESS* lpAddress, char16_t* lpszAddress, int nMaxLength)
{
    return viaUtf8(lpszAddress, nMaxLength, [&](char* b, int n) { return InetFormatAddressA(lpAddress, b, n); });
}

TV_EXPORT TV_BOOL InetCompareAddress(const INTERNET_ADDRESS* lpAddress1, const INTERNET_ADDRESS* lpAddress2)
{
    if (!lpAddress1 || !lpAddress2) {
        tv::SetLastError(TV_ERROR_INVALID_ADDRESS);
        return TV_FALSE;
    }
    int bytes = addressBytes(lpAddress1->ipFamily);
    // Comparing the families first lets one byte count serve both addresses. An IPv4 address is
    // therefore never equal to an IPv6 one, and the mismatch sets an error.
    if (lpAddress1->ipFamily != lpAddress2->ipFamily || bytes == 0) {
        tv::SetLastError(TV_ERROR_PROTOCOL_FAMILY);
        return TV_FALSE;
    }
    // Only the bytes the family uses are compared, so leftovers beyond the first 4 of an IPv4
    // address do not matter. Two valid but different addresses return false without setting an
    // error.
    return std::memcmp(lpAddress1->ipNumber, lpAddress2->ipNumber, size_t(bytes)) == 0 ? TV_TRUE : TV_FALSE;
}

TV_EXPORT TV_BOOL InetIsAddressNull(const INTERNET_ADDRESS* lpAddress)
{
    // A missing address or one with no family counts as null and is not an error.
    if (!lpAddress || lpAddress->ipFamily == 0)
        return TV_TRUE;
    int bytes = addressBytes(lpAddress->ipFamily);
    if (bytes == 0) {
        tv::SetLastError(TV_ERROR_PROTOCOL_FAMILY);
        return TV_FALSE;
    }
    for (int i = 0; i < bytes; ++i)
        if (lpAddress->ipNumber[i])
            return TV_FALSE;
    return TV_TRUE;
}

// Answers from the address alone, without looking at routes or interfaces. A false result for a
// known family sets no error; only a null pointer or an unknown family does.
TV_EXPORT TV_BOOL InetIsAddressRoutable(const INTERNET_ADDRESS* lpAddress)
{
    if (!lpAddress) {
        tv::SetLastError(TV_ERROR_INVALID_ADDRESS);
        return TV_FALSE;
    }
    const uint8_t* b = lpAddress->ipNumber;
    if (lpAddress->ipFamily == INET_ADDRESS_IPV4) {
        uint32_t a = (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | b[3];
        if (a == 0 || a == 0xFFFFFFFFu)
            return TV_FALSE;
        if (b[0] == 10 || b[0] == 127)
            return TV_FALSE;
        if (b[0] == 172 && b[1] >= 16 && b[1] <= 31)
            return TV_FALSE;
        if (b[0] == 192 && b[1] == 168)
            return TV_FALSE;
        return TV_TRUE;
    }
    if (lpAddress->ipFamily == INET_ADDRESS_IPV6) {
        static const uint8_t zero[16] = {};
        static const uint8_t loop[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
        if (std::memcmp(b, zero, 16) == 0 || std::memcmp(b, loop, 16) == 0)
            return TV_FALSE;
        // Link-local IPv6 is fe80::/10, so just the top two bits of the second byte count. For
        // febf:: the test gives 0xBF & 0xC0 = 0x80 and matches; for fec0:: it gives 0xC0 and does
        // not.
        if (b[0] == 0xFE && (b[1] & 0xC0) == 0x80)
            return TV_FALSE;
        return TV_TRUE;
    }
    tv::SetLastError(TV_ERROR_PROTOCOL_FAMILY);
    return TV_FALSE;
}

// Turns a host name into its first resolved address and returns that address's family. The result
// can differ from the family asked for, because an IPv6 request falls back to IPv4, so callers
// should go by the return value or ipFamily.
TV_EXPORT int InetGetHostAddressA(const char* lpszHostName, int nAddressFamily, LPINTERNET_ADDRESS lpAddress)
{
    if (!lpAddress) {
        tv::SetLastError(TV_ERROR_INVALID_PARAMETER);
        return INET_ERROR;
    }
    std::memset(lpAddress, 0, sizeof *lpAddress);
    const char* name = skipWhite(lpszHostName);
    // No name means the all-zero address of the family, IPv4 by default, and the resolver is not
    // asked.
    if (!name || !*name) {
        int family = nAddressFamily == 0 ? INET_ADDRESS_IPV4 : nAddressFamily;
        if (family != INET_ADDRESS_IPV4 && family != INET_ADDRESS_IPV6) {
            tv::SetLastError(TV_ERROR_INVALID_HOSTNAME);
            return INET_ERROR;
        }
        lpAddress->ipFamily = family;
        return family;
    }
    std::string normalized;
    if (!tv::NormalizeName(name, normalized)) {
        tv::SetLastError(TV_ERROR_INVALID_HOSTNAME);
        return INET_ERROR;
    }
    addrinfo hints{};
    hints.ai_family = nAddressFamily == INET_ADDRESS_IPV6   ? AF_INET6
                      : nAddressFamily == INET_ADDRESS_IPV4 ? AF_INET
                                                            : AF_UNSPEC;
    // Naming one socket type keeps the resolver from listing the same address once for each type.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    int wsa = tv::ResolveAddressInfo(normalized.c_str(), &hints, &list);
    // A host without an IPv6 address gets a second lookup for IPv4. There is no fallback in the
    // other direction.
    if (wsa && hints.ai_family == AF_INET6) {
        hints.ai_family = AF_INET;
        wsa = tv::ResolveAddressInfo(normalized.c_str(), &hints, &list);
    }
    if (wsa || !list) {
        tv::SetLastError(TV_ERROR_INVALID_HOSTNAME);
        return INET_ERROR;
    }
    int port = 0;
    // The address is copied out of the list before the list is freed; only the first entry is
    // used.
    bool ok = net::ReadSocketAddress(list->ai_addr, *lpAddress, port);
    freeaddrinfo(list);
    if (!ok) {
        tv::SetLastError(TV_ERROR_INVALID_ADDRESS);
        return INET_ERROR;
    }
    return lpAddress->ipFamily;
}

TV_EXPORT int InetGetHostAddressW(const char16_t* lpszHostName, int nAddressFamily, LPINTERNET_ADDRESS lpAddress)
{
    tv::Utf8Arg name(lpszHostName);
    return InetGetHostAddressA(name, nAddressFamily, lpAddress);
}

TV_EXPORT int InetGetHostNameA(const INTERNET_ADDRESS* lpAddress, char* lpszHostName, int nMaxLength)
{
    if (!lpszHostName || nMaxLength < 1) {
        tv::SetLastError(TV_ERROR_INVALID_PARAMETER);
        return INET_ERROR;
    }
    lpszHostName[0] = '\0';
    if (!lpAddress || addressBytes(lpAddress->ipFamily) == 0) {
        tv::SetLastError(TV_ERROR_INVALID_ADDRESS);
        return INET_ERROR;
    }
    // The reverse lookup works on a socket address, so the address is wrapped in one with port 0.
    sockaddr_storage ss;
    socklen_t len;
    net::BuildSocketAddress(*lpAddress, 0, ss, len);
    char host[NI_MAXHOST] = {};
    // NI_NAMEREQD makes the lookup fail when the address has no name. Without it the numeric text
    // would come back as if it were a host name.
    if (tv::ResolveNameInfo(reinterpret_cast<sockaddr*>(&ss), len, host, sizeof host, NI_NAMEREQD) != 0) {
        tv::SetLastError(TV_ERROR_INVALID_ADDRESS);
        return INET_ERROR;
    }
    std::string name(host, strnlen(host, 256));
    return copyOut(name, lpszHostName, nMaxLength);
}

TV_EXPORT int InetGetHostNameW(const INTERNET_ADDRESS* lpAddress, char16_t* lpszHostName, int nMaxLength)
{
    return viaUtf8(lpszHostName, nMaxLength, [&](char* b, int n) { return InetGetHostNameA(lpAddress, b, n); });
}

TV_EXPORT int InetGetLocalNameA(char* lpszHostName, int cchHostName)
{
    if (!net::IsInitialized())
        return INET_ERROR;
    if (!lpszHostName || cchHostName < 1) {
        tv::SetLastError(TV_ERROR_INVALID_PARAMETER);
        return INET_ERROR;
    }
    lpszHostName[0] = '\0';
    std::string name = localHostName();
    if (name.empty()) {
        tv::SetLastError(TV_ERROR_UNKNOWN_LOCALHOST);
        return INET_ERROR;
    }
    if (name.find('.') == std::string::npos) {
        // The fully qualified name, where the resolver knows one.
        addrinfo hints{};
        hints.ai_flags = AI_CANONNAME;
        addrinfo* list = nullptr;
        if (getaddrinfo(name.c_str(), nullptr, &hints, &list) == 0 && list) {
            // The canonical name replaces the short one only if it has a dot. If the lookup fails
            // or brings nothing better, the short name is still a valid result.
            if (list->ai_canonname && std::strchr(list->ai_canonname, '.'))
                name = list->ai_canonname;
            freeaddrinfo(list);
        }
    }
    return copyOut(name, lpszHostName, cchHostName);
}

TV_EXPORT int InetGetLocalNameW(char16_t* lpszHostName, int cchHostName)
{
    return viaUtf8(lpszHostName, cchHostName, [&](char* b, int n) { return InetGetLocalNameA(b, n); });
}

// Has two modes. With INVALID_SOCKET it resolves the machine's own name and the port stays 0; with
// a real handle it reports the address and port the socket is bound to. Both outputs are cleared
// first, and lpnPort may be null.
TV_EXPORT int InetGetLocalAddress(TV_SOCKET hSocket, int nAddressFamily, LPINTERNET_ADDRESS lpAddress, int* lpnPort)
{
    if (lpAddress)
        std::memset(lpAddress, 0, sizeof *lpAddress);
    if (lpnPort)
        *lpnPort = 0;
    if (!lpAddress) {
        tv::SetLastError(TV_ERROR_INVALID_PARAMETER);
        return INET_ERROR;
    }
    if (hSocket == INVALID_SOCKET) {
        std::string name = localHostName();
        int family = nAddressFamily == 0 ? INET_ADDRESS_IPV4 : nAddressFamily;
        // The system's own name goes to the resolver as it is: it may be shorter than the
        // three characters asked of names callers give.
        addrinfo hints{};
        hints.ai_family = family == INET_ADDRESS_IPV6 ? AF_INET6 : AF_INET;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* list = nullptr;
        int port = 0;
        // The order of the tests matters: each step runs only if the one before it worked. The
        // last one can fail with a list already allocated, which is why the error path frees it.
        if (name.empty() || tv::ResolveAddressInfo(name.c_str(), &hints, &list) != 0 || !list ||
            !net::ReadSocketAddress(list->ai_addr, *lpAddress, port)) {
            if (list)
                freeaddrinfo(list);
            tv::SetLastError(TV_ERROR_UNKNOWN_LOCALHOST);
            return INET_ERROR;
        }
        freeaddrinfo(list);
        return lpAddress->ipFamily;
    }
    RecordPtr r = net::LookupHandle(hSocket);
    if (!r)
        return INET_ERROR;
    // The caller may ask for a certain family, but a socket has only the one it was made with, so
    // a mismatch is an error and not a conversion.
    if (nAddressFamily != 0 && nAddressFamily != r->family) {
        tv::SetLastError(TV_ERROR_PROTOCOL_FAMILY);
        return INET_ERROR;
    }
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    if (tv::sock::GetSockName(r->fd, reinterpret_cast<sockaddr*>(&ss), &len) < 0)
        return INET_ERROR;
    int port = 0;
    net::ReadSocketAddress(reinterpret_cast<sockaddr*>(&ss), *lpAddress, port);
    if (lpnPort)
        *lpnPort = port;
    return lpAddress->ipFamily;
}

// Returns 0 on success, unlike InetGetLocalAddress, which returns the family. A listening socket
// has no peer of its own, so it reports the caller waiting on it; other sockets report the far end
// of their connection.
TV_EXPORT int InetGetPeerAddress(TV_SOCKET hSocket, LPINTERNET_ADDRESS lpAddress, int* lpnPort)
{
    if (lpAddress)
        std::memset(lpAddress, 0, sizeof *lpAddress);
    if (lpnPort)
        *lpnPort = 0;
    if (!lpAddress) {
        tv::SetLastError(TV_ERROR_INVALID_PARAMETER);
        return INET_ERROR;
    }
    RecordPtr r = net::LookupHandle(hSocket);
    if (!r)
        return INET_ERROR;
    if (r->listening.load()) {
        // The caller waiting for a decision: accepted early into the listener's slot.
        int port = 0;
        if (!net::HoldPendingCaller(*r, lpAddress, &port))
            return INET_ERROR;
        if (lpnPort)
            *lpnPort = port;
        return 0;
    }
    // The lock covers the peer fields of the record, which this call may fill while another thread
    // reads them.
    std::lock_guard<std::mutex> guard(r->mutex);
    // The system is asked once. The answer is kept in the record, and later calls on the same
    // handle are served from there.
    if (!r->peerKnown) {
        sockaddr_storage ss{};
        socklen_t len = sizeof ss;
        if (tv::sock::GetPeerName(r->fd, reinterpret_cast<sockaddr*>(&ss), &len) < 0)
            return INET_ERROR;
        net::ReadSocketAddress(reinterpret_cast<sockaddr*>(&ss), r->peer, r->peerPort);
        r->peerKnown = true;
    }
    *lpAddress = r->peer;
    if (lpnPort)
        *lpnPort = r->peerPort;
    return 0;
}

// Collects the official name and the aliases of a host into one block: each name ends in a zero
// and one more zero closes the block. The return value counts all those zeros, so "a.net" and "b"
// give 6 + 2 + 1 = 9. With no buffer the same count is returned as the size needed.
TV_EXPORT int InetEnumHostAliasesA(const char* lpszHostName, int nAddressFamily, char* lpszBuffer, int cbMaxBuffer)
{
    if (!net::IsInitialized())
        return INET_ERROR;
    if (lpszBuffer && cbMaxBuffer > 0)
        lpszBuffer[0] = '\0';
    std::string name;
    if (!lpszHostName || !tv::NormalizeName(lpszHostName, name)) {
        tv::SetLastError(TV_ERROR_INVALID_HOSTNAME);
        return INET_ERROR;
    }
    // When no family is given, numeric text decides it; an ordinary host name is looked up as
    // IPv4.
    if (nAddressFamily == 0) {
        nAddressFamily = InetGetAddressFamilyA(name.c_str());
        if (nAddressFamily == 0)
            nAddressFamily = INET_ADDRESS_IPV4;
    }
    if (nAddressFamily != INET_ADDRESS_IPV4 && nAddressFamily != INET_ADDRESS_IPV6) {
        tv::SetLastError(TV_ERROR_PROTOCOL_FAMILY);
        return INET_ERROR;
    }
    std::vector<std::string> names;
    if (nAddressFamily == INET_ADDRESS_IPV6) {
        addrinfo hints{};
        hints.ai_family = AF_INET6;
        hints.ai_flags = AI_CANONNAME;
        addrinfo* list = nullptr;
        if (tv::ResolveAddressInfo(name.c_str(), &hints, &list) != 0) {
            tv::SetLastError(TV_ERROR_HOSTNAME_NOT_FOUND);
            return INET_ERROR;
        }
        for (addrinfo* a = list; a; a = a->ai_next)
            if (a->ai_canonname)
                names.emplace_back(a->ai_canonname);
        freeaddrinfo(list);
    } else {
        hostent entry{}, *found = nullptr;
        // The strings that found points to live in this work area, so it has to last until the
        // names have been copied.
        std::vector<char> work(16384);
        int herr = 0;
        in_addr v4{};
        // An address in numeric form needs a reverse lookup to reach its names; any other text
        // goes through the forward one.
        if (inet_pton(AF_INET, name.c_str(), &v4) == 1)
            gethostbyaddr_r(&v4, sizeof v4, AF_INET, &entry, work.data(), work.size(), &found, &herr);
        else
            gethostbyname_r(name.c_str(), &entry, work.data(), work.size(), &found, &herr);
        if (!found) {
            tv::SetLastError(TV_ERROR_HOSTNAME_NOT_FOUND);
            return INET_ERROR;
        }
        names.emplace_back(found->h_name);
        for (char** a = found->h_aliases; a && *a; ++a)
            names.emplace_back(*a);
    }
    std::string list;
    for (const auto& n : names) {
        list += n;
        list += '\0';
    }
    list += '\0';
    if (!lpszBuffer || cbMaxBuffer < 1)
        return int(list.size());
    // No extra byte is asked for here, since the count already includes the closing zero.
    if (size_t(cbMaxBuffer) < list.size()) {
        tv::SetLastError(TV_ERROR_BUFFER_TOO_SMALL);
        return INET_ERROR;
    }
    std::memcpy(lpszBuffer, list.data(), list.size());
    return int(list.size());
}

// Calls the A form twice, first for the size and then for the data. It can't go through viaUtf8,
// which stops at the first zero and would keep just the first name.
TV_EXPORT int InetEnumHostAliasesW(const char16_t* lpszHostName, int nAddressFamily, char16_t* lpszBuffer,
                                   int cbMaxBuffer)
{
    tv::Utf8Arg name(lpszHostName);
    int needed = InetEnumHostAliasesA(name, nAddressFamily, nullptr, 0);
    if (needed < 0)
        return needed;
    std::string list(size_t(needed), '\0');
    // The resolver is asked afresh, so the answer may have changed in between: a longer list fails
    // as too small, and a shorter one is handled by the resize below.
    int n = InetEnumHostAliasesA(name, nAddressFamily, list.data(), needed);
    if (n < 0)
        return n;
    list.resize(size_t(n));
    std::u16string wide = tv::Utf8ToUtf16(list);
    // cbMaxBuffer counts characters here, like the other W forms.
    if (!lpszBuffer || cbMaxBuffer < 1)
        return int(wide.size());
    if (size_t(cbMaxBuffer) < wide.size()) {
        lpszBuffer[0] = 0;
        tv::SetLastError(TV_ERROR_BUFFER_TOO_SMALL);
        return INET_ERROR;
    }
    std::memcpy(lpszBuffer, wide.data(), wide.size() * sizeof(char16_t));
    return int(wide.size());
}

// Accepts a port number as text or a service name and returns the port in host byte order. Leading
// white space is skipped; trailing white space is not, so "80 " is looked up as a name.
TV_EXPORT int InetGetServicePortA(const char* lpszServiceName)
{
    const char* name = skipWhite(lpszServiceName);
    if (!name || !*name) {
        tv::SetLastError(TV_ERROR_INVALID_SERVICE_NAME);
        return INET_ERROR;
    }
    bool digits = true;
    for (const char* p = name; *p; ++p)
        if (*p < '0' || *p > '9')
            digits = false;
    long port;
    if (digits) {
        // Seven digits or more are replaced by a value outside the port range, so strtol only ever
        // sees numbers that fit. "65536" is converted as usual and then refused by the range check
        // below.
        port = std::strlen(name) > 6 ? 70000 : std::strtol(name, nullptr, 10);
    } else {
        servent entry{}, *found = nullptr;
        char work[4096];
        // The null protocol lets an entry of any protocol match.
        if (getservbyname_r(name, nullptr, &entry, work, sizeof work, &found) != 0 || !found) {
            tv::SetLastError(TV_ERROR_INVALID_SERVICE_NAME);
            return INET_ERROR;
        }
        // The services entry holds the port in network byte order.
        port = ntohs(uint16_t(found->s_port));
    }
    if (port < 1 || port > 65535) {
        tv::SetLastError(TV_ERROR_INVALID_SERVICE_PORT);
        return INET_ERROR;
    }
    return int(port);
}

TV_EXPORT int InetGetServicePortW(const char16_t* lpszServiceName)
{
    tv::Utf8Arg name(lpszServiceName);
    return InetGetServicePortA(name);
}

TV_EXPORT TV_BOOL InetGetServiceNameA(int nServicePort, char* lpszServiceName, int cchServiceName)
{
    if (lpszServiceName && cchServiceName > 0)
        lpszServiceName[0] = '\0';
    if (nServicePort < 1 || nServicePort > 65535) {
        tv::SetLastError(TV_ERROR_INVALID_SERVICE_PORT);
        return TV_FALSE;
    }
    servent entry{}, *found = nullptr;
    char work[4096];
    // The lookup expects network byte order, the reverse of the ntohs in InetGetServicePortA.
    if (getservbyport_r(int(htons(uint16_t(nServicePort))), nullptr, &entry, work, sizeof work, &found) != 0 ||
        !found) {
        tv::SetLastError(TV_ERROR_INVALID_SERVICE_NAME);
        return TV_FALSE;
    }
    return copyOut(found->s_name, lpszServiceName, cchServiceName) < 0 ? TV_FALSE : TV_TRUE;
}

TV_EXPORT TV_BOOL InetGetServiceNameW(int nServicePort, char16_t* lpszServiceName, int cchServiceName)
{
    // InetGetServiceNameA returns a TV_BOOL, while viaUtf8 takes negative values as failure, so
    // the callback translates: 0 for success, -1 for failure.
    int n = viaUtf8(lpszServiceName, cchServiceName,
                    [&](char* b, int len) { return InetGetServiceNameA(nServicePort, b, len) ? 0 : -1; });
    return n < 0 ? TV_FALSE : TV_TRUE;
}

TV_EXPORT TV_BOOL InetMatchHostNameA(const char* lpszHostName, const char* lpszHostMask, TV_BOOL bResolve)
{
    std::string name;
    if (!lpszHostName || !tv::NormalizeName(lpszHostName, name))
        return TV_FALSE;
    if (!lpszHostMask) {
        tv::SetLastError(TV_ERROR_INVALID_PARAMETER);
        return TV_FALSE;
    }
    if (bResolve) {
        INTERNET_ADDRESS address{};
        std::string other;
        if (InetGetAddressA(name.c_str(), 0, &address) > 0) {
            char host[256];
            if (InetGetHostNameA(&address, host, sizeof host) > 0)
                other = host;
        } else if (InetGetHostAddressA(name.c_str(), 0, &address) > 0) {
            char text[INET6_ADDRSTRLEN];
            if (InetFormatAddressA(&address, text, sizeof text) > 0)
                other = text;
        }
        std::string normalizedOther;
        // The counterpart is normalized like the name itself, because matchPatterns lowers only
        // the mask. One that can't be normalized is ignored, and the name still gets its own test.
        if (!other.empty() && tv::NormalizeName(other.c_str(), normalizedOther) &&
            matchPatterns(normalizedOther, lpszHostMask))
            return TV_TRUE;
    }
    return matchPatterns(name, lpszHostMask) ? TV_TRUE : TV_FALSE;
}

TV_EXPORT TV_BOOL InetMatchHostNameW(const char16_t* lpszHostName, const char16_t* lpszHostMask, TV_BOOL bResolve)
{
    tv::Utf8Arg name(lpszHostName), mask(lpszHostMask);
    return InetMatchHostNameA(name, mask, bResolve);
}

TV_EXPORT int InetNormalizeHostNameA(const char* lpszHostName, char* lpszNormalized, int nMaxLength)
{
    if (!lpszNormalized) {
        tv::SetLastError(TV_ERROR_INVALID_PARAMETER);
        return INET_ERROR;
    }
    if (nMaxLength > 0)
        lpszNormalized[0] = '\0';
    std::string name;
    if (!lpszHostName || !tv::NormalizeName(lpszHostName, name)) {
        tv::SetLastError(TV_ERROR_INVALID_HOSTNAME);
        return INET_ERROR;
    }
    return copyOut(name, lpszNormalized, nMaxLength);
}

TV_EXPORT int InetNormalizeHostNameW(const char16_t* lpszHostName, char16_t* lpszNormalized, int nMaxLength)
{
    tv::Utf8Arg name(lpszHostName);
    return viaUtf8(lpszNormalized, nMaxLength, [&](char* b, int n) { return InetNormalizeHostNameA(name, b, n); });
}

TV_EXPORT int InetHostNameToUnicodeA(const char* lpszHostName, char* lpszUnicodeName, int nMaxLength)
{
    if (!lpszUnicodeName) {
        tv::SetLastError(TV_ERROR_INVALID_PARAMETER);
        return INET_ERROR;
    }
    if (nMaxLength > 0)
        lpszUnicodeName[0] = '\0';
    std::string ascii, unicode;
    // The name is normalized before it is turned into Unicode, so different spellings of a host
    // start from the same form. A failure in either step is reported as an invalid name.
    if (!lpszHostName || !tv::NormalizeName(lpszHostName, ascii) || !tv::IdnToUnicode(ascii.c_str(), unicode)) {
        tv::SetLastError(TV_ERROR_INVALID_HOSTNAME);
        return INET_ERROR;
    }
    return copyOut(unicode, lpszUnicodeName, nMaxLength);
}

TV_EXPORT int InetHostNameToUnicodeW(const char16_t* lpszHostName, char16_t* lpszUnicodeName, int nMaxLength)
{
    tv::Utf8Arg name(lpszHostName);
    return viaUtf8(lpszUnicodeName, nMaxLength, [&](char* b, int n) { return InetHostNameToUnicodeA(name, b, n); });
}

TV_EXPORT int InetGetDefaultHostFileA(char* lpszFileName, int cchMaxLength)
{
    return copyOut("/etc/hosts", lpszFileName, cchMaxLength);
}

TV_EXPORT int InetGetDefaultHostFileW(char16_t* lpszFileName, int cchMaxLength)
{
    return copyOutW("/etc/hosts", lpszFileName, cchMaxLength);
}

TV_EXPORT int InetGetHostFileA(char* lpszFileName, int cchMaxLength)
{
    std::string path;
    {
        // The lock is held just long enough to copy the path; the rest works on the copy.
        tv::LibraryLock lock;
        path = hostsTable().path;
    }
    if (lpszFileName && cchMaxLength > 0)
        lpszFileName[0] = '\0';
    // No hosts file is a normal state: the result is 0 with the last error cleared, even if the
    // caller gave no buffer.
    if (path.empty()) {
        tv::SetLastError(0);
        return 0;
    }
    return copyOut(path, lpszFileName, cchMaxLength);
}

// Reads the path itself and goes straight to copyOutW, so the 1024-byte work area of viaUtf8 does
// not limit long paths.
TV_EXPORT int InetGetHostFileW(char16_t* lpszFileName, int cchMaxLength)
{
    std::string path;
    {
        tv::LibraryLock lock;
        path = hostsTable().path;
    }
    if (lpszFileName && cchMaxLength > 0)
        lpszFileName[0] = 0;
    if (path.empty()) {
        tv::SetLastError(0);
        return 0;
    }
    return copyOutW(path, lpszFileName, cchMaxLength);
}

// Loads a hosts file and returns the number of lines kept, or INET_ERROR. A null or empty name
// only drops the current table and returns 0.
TV_EXPORT int InetSetHostFileA(const char* lpszFileName)
{
    {
        tv::LibraryLock lock;
        // The old table goes first, so any failure further down leaves no hosts file set, not the
        // previous one.
        hostsTable() = HostsTable{};
    }
    if (!lpszFileName || !*lpszFileName)
        return 0;
    // The name as given (absolute, or from the current folder), then the system's folder.
    std::string path = lpszFileName;
    // Only a bare file name is tried in the system's folder: "hosts" can become "/etc/hosts",
    // while "conf/hosts" is taken just as given.
    if (access(path.c_str(), F_OK) != 0 && path.find('/') == std::string::npos)
        path = std::string("/etc/") + lpszFileName;
    if (access(path.c_str(), F_OK) != 0) {
        tv::SetLastError(TV_ERROR_FILE_NOT_FOUND);
        return INET_ERROR;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        tv::SetLastError(TV_ERROR_FILE_NOT_FOUND);
        return INET_ERROR;
    }
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) {
        tv::SetLastError(TV_ERROR_ACCESS_DENIED);
        return INET_ERROR;
    }
    HostsTable table;
    table.entries = parseHosts(text.str());
    char resolved[4096];
    // Storing the resolved path keeps it meaningful after the current folder changes. If it can't
    // be resolved, the path that was opened is kept.
    table.path = realpath(path.c_str(), resolved) ? resolved : path;
    // Counted before the move below, which takes the entries out of the local table.
    int count = int(table.entries.size());
    // The file is read and parsed without the lock, so slow disk access holds up no other thread.
    // The finished table is then put in place as a whole, and path and entries always belong
    // together.
    tv::LibraryLock lock;
    hostsTable() = std::move(table);
    return count;
}

TV_EXPORT int InetSetHostFileW(const char16_t* lpszFileName)
{
    tv::Utf8Arg name(lpszFileName);
    return InetSetHostFileA(name);
}

}  // extern "C"
