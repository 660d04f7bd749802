/*
 * Picks addresses, hosts and ports out of loosely written text by narrowing string views over the
 * caller's buffer. ParseProxySetting and ParseServiceHost strip what surrounds the host and port,
 * then share splitHostPort, so both follow one grammar and leave the output untouched on failure.
 * ParseAddressAnswer finds its marker and passes the characters behind it to tv::ParseDottedQuad.
 * ProxyBypassed tests a host against a list, entry by entry. No state is kept between calls.
 */
#include "AddressText.h"

#include <algorithm>
#include <cctype>

#include "Names.h"

namespace net {

namespace {

// The cast matters: tolower is undefined for a negative char.
char lowerChar(char c) { return char(std::tolower(static_cast<unsigned char>(c))); }

bool equalNoCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lowerChar(x) == lowerChar(y); });
}

// 1..65535 from all of text.
bool parsePort(std::string_view text, int& port)
{
    // Five digits at most keep the sum at 99999 or less, so it cannot overflow. Leading zeros
    // count: "00080" is 80, "000080" is refused.
    if (text.empty() || text.size() > 5)
        return false;
    int value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + (c - '0');
    }
    if (value < 1 || value > 65535)
        return false;
    port = value;
    return true;
}

// Bytes from 0x80 up pass, so UTF-8 names get through.
bool validHostChar(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_' ||
           static_cast<unsigned char>(c) >= 0x80;
}

// "host", "host:port", "[v6]" or "[v6]:port" from all of text.
bool splitHostPort(std::string_view text, HostPort& out)
{
    std::string_view host, port;
    if (!text.empty() && text.front() == '[') {
        size_t close = text.find(']');
        // A closing bracket at 1 means "[]", an empty host.
        if (close == std::string_view::npos || close == 1)
            return false;
        // For "[::1]:3128" the bracket closes at 4: the host is "::1" and the rest ":3128".
        host = text.substr(1, close - 1);
        std::string_view rest = text.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':')
                return false;
            port = rest.substr(1);
            if (port.empty())
                return false;
        }
        // Checks characters, not the address form; a zone such as "%eth0" is refused.
        for (char c : host)
            if (!std::isxdigit(static_cast<unsigned char>(c)) && c != ':' && c != '.')
                return false;
    } else {
        // The first colon splits, so IPv6 needs brackets: "fe80::1" would leave ":1" as the port,
        // which parsePort refuses.
        size_t colon = text.find(':');
        host = text.substr(0, colon);
        if (colon != std::string_view::npos) {
            port = text.substr(colon + 1);
            if (port.empty())
                return false;
        }
        if (host.empty() || !std::all_of(host.begin(), host.end(), validHostChar))
            return false;
    }
    if (host.empty())
        return false;
    int number = 80;
    if (!port.empty() && !parsePort(port, number))
        return false;
    out.host.assign(host);
    out.port = number;
    return true;
}

std::string_view trim(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

}  // namespace

bool ParseAddressAnswer(std::string_view answer, std::string_view marker, uint32_t& address)
{
    if (marker.empty() || answer.size() < marker.size())
        return false;
    size_t at = std::string_view::npos;
    // Only the first marker counts; if no address follows it, later ones are not tried.
    for (size_t i = 0; i + marker.size() <= answer.size(); ++i)
        if (equalNoCase(answer.substr(i, marker.size()), marker)) {
            at = i;
            break;
        }
    if (at == std::string_view::npos)
        return false;
    std::string_view rest = answer.substr(at + marker.size());
    while (!rest.empty() &&
           (rest.front() == ' ' || rest.front() == '\t' || rest.front() == '\r' || rest.front() == '\n'))
        rest.remove_prefix(1);
    // The address ends where its characters do ("1.2.3.4</body>").
    size_t n = 0;
    // The run is wider than decimal quads, taking hex digits and x; ParseDottedQuad decides what
    // is valid. A run over 64 characters is cut there.
    while (n < rest.size() && n < 64 &&
           (std::isxdigit(static_cast<unsigned char>(rest[n])) || rest[n] == '.' || rest[n] == 'x' || rest[n] == 'X'))
        ++n;
    if (n == 0)
        return false;
    // Copied because a view has no terminator and ParseDottedQuad takes a C string.
    std::string text(rest.substr(0, n));
    return tv::ParseDottedQuad(text.c_str(), &address);
}

bool ParseProxySetting(std::string_view value, HostPort& proxy)
{
    value = trim(value);
    size_t scheme = value.find("://");
    if (scheme != std::string_view::npos) {
        if (!equalNoCase(value.substr(0, scheme), "http"))
            return false;
        value.remove_prefix(scheme + 3);
    }
    // The authority ends at the path; nothing but a bare "/" may follow.
    size_t slash = value.find('/');
    // Looked for before the user part is removed, so an unescaped slash in a password makes the
    // setting unusable.
    if (slash != std::string_view::npos) {
        if (slash + 1 != value.size())
            return false;
        value = value.substr(0, slash);
    }
    // The last "@" is taken, so a password may contain one.
    size_t at = value.rfind('@');
    if (at != std::string_view::npos)
        value.remove_prefix(at + 1);
    return splitHostPort(value, proxy);
}

bool ProxyBypassed(std::string_view noProxy, std::string_view host)
{
    while (!host.empty() && host.back() == '.')
        host.remove_suffix(1);
    if (host.empty())
        return false;
    size_t start = 0;
    // The last entry sets start to size + 1, which ends the loop.
    while (start <= noProxy.size()) {
        size_t end = noProxy.find_first_of(", \t", start);
        if (end == std::string_view::npos)
            end = noProxy.size();
        std::string_view entry = noProxy.substr(start, end - start);
        start = end + 1;
        if (entry.empty())
            continue;
        // Only a lone "*" is a wildcard; "*.example.com" is compared literally.
        if (entry == "*")
            return true;
        if (entry.front() != '[') {
            size_t colon = entry.find(':');
            // One colon means a port to cut off; two or more mean a bare IPv6 address, kept whole.
            if (colon != std::string_view::npos && entry.find(':', colon + 1) == std::string_view::npos)
                entry = entry.substr(0, colon);
        } else if (size_t close = entry.find(']'); close != std::string_view::npos) {
            entry = entry.substr(1, close - 1);
        }
        while (!entry.empty() && entry.front() == '.')
            entry.remove_prefix(1);
        if (entry.empty())
            continue;
        if (equalNoCase(host, entry))
            return true;
        if (host.size() > entry.size() && host[host.size() - entry.size() - 1] == '.' &&
            equalNoCase(host.substr(host.size() - entry.size()), entry))
            return true;
    }
    return false;
}

bool ParseServiceHost(std::string_view value, HostPort& service) { return splitHostPort(trim(value), service); }

}  // namespace net
