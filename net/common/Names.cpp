/*
 * Turns host names and numeric addresses into one canonical form and wraps the system resolver so
 * that its failures come back as Winsock numbers. NormalizeName drives the text side: it trims and
 * lower-cases, tries the numeric parsers, then runs CheckHostName and, for a non-ASCII name,
 * IdnToAscii. The two resolver wrappers refuse to run until the socket layer is loaded. The only
 * shared state is the atomic IDN switch, which the name check and both conversions read on each
 * call.
 */
#include "Names.h"

#include <arpa/inet.h>
#include <idn2.h>
#include <netinet/in.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "Errors.h"
#include "SocketLayer.h"

namespace tv {

namespace {

std::atomic<bool> g_idn{true};

// Reads one number and leaves p on the first character that is no digit of its base. It fails when
// no digit was read, so "0x" alone is refused; "010" gives 10.
bool parsePart(const char*& p, uint64_t& value)
{
    int base = 10;
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
        base = 16;
        p += 2;
    }
    const char* start = p;
    value = 0;
    while (true) {
        char c = *p;
        int d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        else
            break;
        value = value * uint64_t(base) + uint64_t(d);
        // Checked after each digit, so value is at most 0xFFFFFFFF before the next multiplication
        // and the 64-bit product cannot wrap.
        if (value > 0xFFFFFFFFull)
            return false;
        ++p;
    }
    return p != start;
}

}  // namespace

bool ParseDottedQuad(const char* text, uint32_t* address)
{
    if (!text || !address)
        return false;
    const char* p = text;
    uint64_t parts[4];
    int count = 0;
    while (true) {
        if (count == 4 || !parsePart(p, parts[count]))
            return false;
        ++count;
        if (*p == '.') {
            ++p;
            continue;
        }
        break;
    }
    if (!(*p == '\0' || *p == ' ' || *p == '\t' || *p == '\r' || *p == '\n'))
        return false;
    for (int i = 0; i < count - 1; ++i)
        if (parts[i] > 255)
            return false;
    // Indexed by count - 1, as the last part fills the bytes the earlier ones left: in "10.1" it
    // may reach 0xFFFFFF, and the result is 10.0.0.1.
    static const uint64_t kLastMax[] = {0xFFFFFFFFull, 0xFFFFFFull, 0xFFFFull, 0xFFull};
    uint64_t last = parts[count - 1];
    if (last > kLastMax[count - 1])
        return false;
    uint32_t host = 0;
    for (int i = 0; i < count - 1; ++i)
        host |= uint32_t(parts[i]) << (24 - 8 * i);
    host |= uint32_t(last);
    *address = htonl(host);
    return true;
}

char* FormatDottedQuad(uint32_t address, char* buffer)
{
    // In network order the bytes already lie in memory in the order they are printed, whatever the
    // machine's byte order.
    const unsigned char* b = reinterpret_cast<const unsigned char*>(&address);
    std::snprintf(buffer, 16, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
    return buffer;
}

bool AddressToText(int family, const void* bytes, char* buffer, size_t length)
{
    if (!bytes || !buffer || length == 0) {
        SetSocketError(10022);
        return false;
    }
    int af = ToPosixFamily(family);
    if (af < 0) {
        SetSocketError(10047);
        return false;
    }
    if (!inet_ntop(af, bytes, buffer, socklen_t(length))) {
        // inet_ntop reports a buffer that is too short as ENOSPC; that case alone becomes 10014.
        SetSocketError(errno == ENOSPC ? 10014 : 10022);
        return false;
    }
    return true;
}

int TextToAddress(int family, const char* text, void* bytes)
{
    int af = ToPosixFamily(family);
    if (af < 0) {
        SetSocketError(10047);
        return -1;
    }
    if (!text || !bytes) {
        SetSocketError(10022);
        return -1;
    }
    return inet_pton(af, text, bytes) == 1 ? 1 : 0;
}

int ResolveAddressInfo(const char* name, const addrinfo* hints, addrinfo** result)
{
    if (!result) {
        SetSocketError(10022);
        return 10022;
    }
    *result = nullptr;
    if (!SocketLayerLoaded()) {
        SetSocketError(10093);
        return 10093;
    }
    int r;
    if (hints && hints->ai_family != AF_UNSPEC) {
        r = getaddrinfo(name, nullptr, hints, result);
    } else {
        addrinfo h{};
        if (hints)
            h = *hints;
        h.ai_family = AF_INET;
        r = getaddrinfo(name, nullptr, &h, result);
        // Only the answer 11001 starts the IPv6 attempt; another failure of the IPv4 lookup is
        // returned as it is. The caller's other hints apply to both attempts.
        if (r != 0 && WinsockFromEai(r) == 11001) {
            h.ai_family = AF_INET6;
            r = getaddrinfo(name, nullptr, &h, result);
        }
    }
    int wsa = WinsockFromEai(r);
    if (wsa) {
        *result = nullptr;
        SetSocketError(wsa);
    }
    return wsa;
}

int ResolveNameInfo(const sockaddr* addr, socklen_t length, char* host, size_t hostLength, int flags)
{
    if (!SocketLayerLoaded()) {
        SetSocketError(10093);
        return 10093;
    }
    int r = getnameinfo(addr, length, host, socklen_t(hostLength), nullptr, 0, flags);
    int wsa = WinsockFromEai(r);
    if (wsa)
        SetSocketError(wsa);
    return wsa;
}

bool IdnAvailable() { return g_idn.load(); }

void SetIdnAvailable(bool available) { g_idn = available; }

bool CheckHostName(const char* name)
{
    if (!name)
        return false;
    size_t len = std::strlen(name);
    if (len < 3 || len > 255 || name[0] == '-' || name[0] == '.')
        return false;
    bool idn = IdnAvailable();
    size_t label = 0;
    for (size_t i = 0; i < len;) {
        unsigned char c = static_cast<unsigned char>(name[i]);
        if (c == '.') {
            label = 0;
            ++i;
            continue;
        }
        // Counts characters, not bytes: a UTF-8 sequence adds one, because i then skips its
        // continuation bytes.
        if (++label > 63)
            return false;
        if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-') {
            ++i;
            continue;
        }
        if (!idn)
            return false;
        // The number of continuation bytes the lead byte announces: 0xC3 gives 1, 0xE2 gives 2,
        // 0xF0 gives 3. A continuation byte in lead position, such as 0x80, gives -1 and fails the
        // name.
        int extra = (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : -1;
        if (extra < 0 || i + size_t(extra) >= len)
            return false;
        for (int k = 1; k <= extra; ++k)
            if ((static_cast<unsigned char>(name[i + size_t(k)]) & 0xC0) != 0x80)
                return false;
        i += size_t(extra) + 1;
    }
    return true;
}

bool IdnToAscii(const char* name, std::string& ascii)
{
    ascii.clear();
    if (!name || !IdnAvailable())
        return false;
    char* out = nullptr;
    if (idn2_to_ascii_8z(name, &out, IDN2_NONTRANSITIONAL | IDN2_NFC_INPUT) != IDN2_OK) {
        // Names a strict IDNA2008 check refuses but the transitional rules accept.
        if (idn2_to_ascii_8z(name, &out, IDN2_TRANSITIONAL) != IDN2_OK)
            return false;
    }
    ascii = out;
    idn2_free(out);
    for (unsigned char c : ascii)
        if (c >= 0x80)
            return false;
    return !ascii.empty() && ascii.size() <= 255;
}

bool IdnToUnicode(const char* ascii, std::string& utf8)
{
    utf8.clear();
    if (!ascii || !IdnAvailable())
        return false;
    for (const char* p = ascii; *p; ++p)
        if (static_cast<unsigned char>(*p) >= 0x80)
            return false;
    char* out = nullptr;
    if (idn2_to_unicode_8z8z(ascii, &out, 0) != IDN2_OK)
        return false;
    utf8 = out;
    idn2_free(out);
    return !utf8.empty() && utf8.size() <= 255;
}

bool NormalizeName(const char* text, std::string& normalized)
{
    normalized.clear();
    if (!text)
        return false;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    while (*p && *p < '!')
        ++p;
    std::string name;
    while (*p >= '!') {
        // A 256th character fails the whole name; it is not cut to length.
        if (name.size() == 255)
            return false;
        unsigned char c = *p++;
        name += (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : char(c);
    }
    if (!name.empty() && name.back() == '.')
        name.pop_back();
    if (name.size() < 3)
        return false;
    bool addressLike = true;
    for (char c : name)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || c == '.' || c == ':'))
            addressLike = false;
    if (addressLike) {
        uint32_t v4;
        unsigned char v6[16];
        char buf[INET6_ADDRSTRLEN];
        if (ParseDottedQuad(name.c_str(), &v4)) {
            normalized = FormatDottedQuad(v4, buf);
            return true;
        }
        if (inet_pton(AF_INET6, name.c_str(), v6) == 1 && inet_ntop(AF_INET6, v6, buf, sizeof buf)) {
            normalized = buf;
            return true;
        }
    }
    if (!CheckHostName(name.c_str()))
        return false;
    bool ascii = true;
    for (unsigned char c : name)
        if (c >= 0x80)
            ascii = false;
    // ASCII names are their own ASCII form; only non-ASCII labels go through IDN.
    if (!ascii) {
        if (!IdnToAscii(name.c_str(), normalized))
            return false;
    } else {
        normalized = name;
    }
    // Tested again because the ASCII form of an IDN name can be longer than the name that passed
    // CheckHostName.
    return normalized.size() >= 3 && normalized.size() <= 255;
}

}  // namespace tv
