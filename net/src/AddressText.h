#pragma once
// The texts the external-address query reads: an address service's answer, the proxy settings
// of the environment (http_proxy, no_proxy) and a service given as host[:port]. Pure functions, so
// they can be fed anything (tests/fuzz).
#include <cstdint>
#include <string>
#include <string_view>

namespace net {

// The dotted quad after the marker (found without regard to case) and the blanks, tabs and line
// ends after it; the address in network order. False when the marker or the address is missing.
bool ParseAddressAnswer(std::string_view answer, std::string_view marker, uint32_t& address);

struct HostPort {
    std::string host;
    int port = 0;
};

// A proxy setting: "[http://][user[:password]@]host[:port][/]". The port defaults to 80 and must
// lie in 1..65535; another scheme, an empty host or trailing text makes it unusable (false).
bool ParseProxySetting(std::string_view value, HostPort& proxy);

// True when the host is exempt from the proxy by a no_proxy list: entries separated by commas or
// blanks, "*" for every host, a name for itself and its subdomains (a leading dot allowed), an
// optional ":port" ignored; names compared without regard to case.
bool ProxyBypassed(std::string_view noProxy, std::string_view host);

// "host" or "host:port" ("[v6]:port" too); port 80 when absent. False when empty or bad.
bool ParseServiceHost(std::string_view value, HostPort& service);

}  // namespace net
