// The proxy of the environment: http_proxy as a whole, and a no_proxy list against a host (the
// input split at its first newline); the service setting host[:port].
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "net/src/AddressText.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string_view text(reinterpret_cast<const char*>(data), size);
    net::HostPort out;
    net::ParseProxySetting(text, out);
    net::ParseServiceHost(text, out);
    size_t nl = text.find('\n');
    if (nl != std::string_view::npos)
        net::ProxyBypassed(text.substr(0, nl), text.substr(nl + 1));
    return 0;
}
