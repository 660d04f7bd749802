// This host's network adapters: getifaddrs, with the link-layer (AF_PACKET) entries for the
// physical addresses and /sys/class/net/<name>/type to leave out loopback and tunnels.
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <netpacket/packet.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "Errors.h"
#include "Handles.h"
#include "Library.h"
#include "Names.h"
#include "Text.h"
#include "TovrinNet.h"

namespace {

// Serves address queries from one cached list of the host's adapters. The exported calls come down
// to loadAdapters, which fills g_adapters when the cache is empty or old, and they read the list
// under the library lock. InetEnumNetworkAddresses walks the whole list, while the text getters go
// through adapterText, which picks one adapter and formats one address. An adapter number in these
// calls is a position in the sorted list, not the system's interface index, so a reload can shift
// it.
constexpr uint32_t kCacheMs = 300000;

struct Adapter {
    std::string name;
    unsigned index = 0;  // the system's interface index: the adapters' order
    std::vector<INTERNET_ADDRESS> v4, v6;
    // Link-layer bytes from the AF_PACKET entry; empty when the adapter had none.
    std::vector<uint8_t> physical;
};

// Under the library lock.
std::vector<Adapter> g_adapters;
// Kept apart from the list and the tick, since an empty list and a tick of 0 are both valid
// results of a load.
bool g_loaded = false;
uint32_t g_loadedTick = 0;

// Loopback and tunnel devices do not count as adapters.
bool countedType(const std::string& name)
{
    std::ifstream in("/sys/class/net/" + name + "/type");
    int type = -1;
    if (!(in >> type))
        return true;  // no sysfs entry: the flags alone decide
    switch (type) {
    case ARPHRD_LOOPBACK:
    case ARPHRD_TUNNEL:
    case ARPHRD_TUNNEL6:
    case ARPHRD_SIT:
    case ARPHRD_IPGRE:
    case 823:          // IPv6 GRE
    case ARPHRD_NONE:  // tun, WireGuard
    case ARPHRD_VOID: return false;
    default: return true;
    }
}

// The adapter list, read again after five minutes. False with the last error set.
bool loadAdapters()
{
    // Compares elapsed time rather than an expiry time: with 32-bit ticks the unsigned difference
    // stays right across a wrap, as 0x100 - 0xFFFFFF00 = 0x200, or 512 ms.
    if (g_loaded && tv::TickCount() - g_loadedTick < kCacheMs)
        return true;
    ifaddrs* list = nullptr;
    // A failure leaves the cached list and its tick as they were, so the next call tries again.
    if (::getifaddrs(&list) != 0) {
        tv::SetLastError(errno == ENOMEM ? TV_ERROR_OUT_OF_MEMORY : TV_ERROR_INTERNAL_FAILURE);
        return false;
    }
    std::vector<Adapter> adapters;
    // getifaddrs gives one entry per address, so entries are merged by interface name. The
    // reference holds only until the next call, whose push_back may move the vector.
    auto adapterOf = [&](const char* name) -> Adapter& {
        for (auto& a : adapters)
            if (a.name == name)
                return a;
        adapters.push_back(Adapter{name, ::if_nametoindex(name), {}, {}, {}});
        return adapters.back();
    };
    for (ifaddrs* i = list; i; i = i->ifa_next) {
        if (!i->ifa_addr || !i->ifa_name)
            continue;
        // Up with its link running, as an adapter whose operational state is up.
        if (!(i->ifa_flags & IFF_UP) || !(i->ifa_flags & IFF_RUNNING) || (i->ifa_flags & IFF_LOOPBACK))
            continue;
        int family = i->ifa_addr->sa_family;
        if (family == AF_PACKET) {
            auto* ll = reinterpret_cast<const sockaddr_ll*>(i->ifa_addr);
            Adapter& a = adapterOf(i->ifa_name);
            // sll_addr is declared with 8 bytes but sll_halen can say more (20 for InfiniBand), so
            // the copy is cut to the array.
            a.physical.assign(ll->sll_addr, ll->sll_addr + std::min<size_t>(ll->sll_halen, sizeof ll->sll_addr));
        } else if (family == AF_INET || family == AF_INET6) {
            INTERNET_ADDRESS address{};
            int port;
            net::ReadSocketAddress(i->ifa_addr, address, port);
            Adapter& a = adapterOf(i->ifa_name);
            (family == AF_INET ? a.v4 : a.v6).push_back(address);
        }
    }
    ::freeifaddrs(list);
    // Filtering after the merge reads the type file once per adapter, not once per address. An
    // adapter with only a link-layer entry stays and takes up a position.
    adapters.erase(
        std::remove_if(adapters.begin(), adapters.end(), [](const Adapter& a) { return !countedType(a.name); }),
        adapters.end());
    // if_nametoindex gives 0 for an interface that has just vanished; such entries sort first and,
    // the sort being stable, keep their order.
    std::stable_sort(adapters.begin(), adapters.end(),
                     [](const Adapter& a, const Adapter& b) { return a.index < b.index; });
    g_adapters = std::move(adapters);
    g_loaded = true;
    g_loadedTick = tv::TickCount();
    return true;
}

// The address text of an adapter; false with the last error set. An adapter without such an
// address gives an empty text.
bool adapterText(int index, int type, std::string& text)
{
    // The range check lets the code below treat whatever is neither MAC nor IPV4 as IPv6.
    if (type < INET_ADAPTER_IPV4 || type > INET_ADAPTER_MAC) {
        tv::SetLastError(TV_ERROR_INVALID_PARAMETER);
        return false;
    }
    // Held until return, because the adapter is used by reference and a reload would replace the
    // list.
    tv::LibraryLock lock;
    if (!loadAdapters())
        return false;
    if (index < 0 || size_t(index) >= g_adapters.size()) {
        tv::SetLastError(TV_ERROR_DEVICE_NOT_FOUND);
        return false;
    }
    const Adapter& a = g_adapters[size_t(index)];
    text.clear();
    if (type == INET_ADAPTER_MAC) {
        // Other lengths succeed with an empty text. An empty address leaves here too, so pop_back
        // below has a colon to remove.
        if (a.physical.size() != 6 && a.physical.size() != 8)
            return true;
        // Two hex digits, the colon and the terminator.
        char pair[4];
        for (uint8_t b : a.physical) {
            std::snprintf(pair, sizeof pair, "%02X:", b);
            text += pair;
        }
        text.pop_back();
        return true;
    }
    const auto& addresses = type == INET_ADAPTER_IPV4 ? a.v4 : a.v6;
    if (addresses.empty())
        return true;
    char buffer[INET6_ADDRSTRLEN];
    int af = type == INET_ADAPTER_IPV4 ? AF_INET : AF_INET6;
    // Just the first address of the family is reported, in the order getifaddrs gave them.
    if (!::inet_ntop(af, addresses.front().ipNumber, buffer, sizeof buffer)) {
        tv::SetLastError(TV_ERROR_INTERNAL_FAILURE);
        return false;
    }
    text = buffer;
    if (size_t percent = text.find('%'); percent != std::string::npos)
        text.erase(percent);
    return true;
}

}  // namespace

extern "C" {

// A null list only counts, and nMaxAddresses is then ignored, so a caller can size its array
// first. With an array, a full one is no error: for three matching addresses and room for two the
// result is 2, against 3 for a null list. Family 0 takes each adapter's IPv4 addresses, then its
// IPv6 ones.
TV_EXPORT int InetEnumNetworkAddresses(int nAddressFamily, LPINTERNET_ADDRESS lpAddressList, int nMaxAddresses)
{
    if (!net::IsInitialized())
        return INET_ERROR;
    if (nAddressFamily != 0 && nAddressFamily != INET_ADDRESS_IPV4 && nAddressFamily != INET_ADDRESS_IPV6) {
        tv::SetLastError(TV_ERROR_PROTOCOL_FAMILY);
        return INET_ERROR;
    }
    if (lpAddressList && nMaxAddresses < 1) {
        tv::SetLastError(TV_ERROR_BUFFER_TOO_SMALL);
        return INET_ERROR;
    }
    tv::LibraryLock lock;
    if (!loadAdapters())
        return INET_ERROR;
    int taken = 0;
    auto take = [&](const std::vector<INTERNET_ADDRESS>& addresses) {
        for (const auto& address : addresses) {
            // Leaves only the lambda; the adapter loop runs on, but later calls stop here too.
            if (lpAddressList && taken >= nMaxAddresses)
                return;
            if (lpAddressList)
                lpAddressList[taken] = address;
            ++taken;
        }
    };
    for (const Adapter& a : g_adapters) {
        if (nAddressFamily == 0 || nAddressFamily == INET_ADDRESS_IPV4)
            take(a.v4);
        if (nAddressFamily == 0 || nAddressFamily == INET_ADDRESS_IPV6)
            take(a.v6);
    }
    tv::SetLastError(0);
    return taken;
}

// Returns the length without the terminator, 0 when the adapter has no such address. Once the
// arguments pass, the buffer holds an empty string on failure.
TV_EXPORT int InetGetAdapterAddressA(int nAdapterIndex, int nAddressType, char* lpszAddress, int nMaxLength)
{
    if (!lpszAddress || nMaxLength < 1) {
        tv::SetLastError(TV_ERROR_INVALID_PARAMETER);
        return INET_ERROR;
    }
    *lpszAddress = '\0';
    std::string text;
    if (!adapterText(nAdapterIndex, nAddressType, text))
        return INET_ERROR;
    // nMaxLength includes the terminator: a six-byte MAC gives 17 characters and needs 18, since
    // 17 >= 17 is refused.
    if (text.size() >= size_t(nMaxLength)) {
        tv::SetLastError(TV_ERROR_BUFFER_TOO_SMALL);
        return INET_ERROR;
    }
    std::memcpy(lpszAddress, text.c_str(), text.size() + 1);
    return int(text.size());
}

TV_EXPORT int InetGetAdapterAddressW(int nAdapterIndex, int nAddressType, char16_t* lpszAddress, int nMaxLength)
{
    if (!lpszAddress || nMaxLength < 1) {
        tv::SetLastError(TV_ERROR_INVALID_PARAMETER);
        return INET_ERROR;
    }
    *lpszAddress = 0;
    std::string text;
    if (!adapterText(nAdapterIndex, nAddressType, text))
        return INET_ERROR;
    // The text is plain ASCII (hex digits, colons, dots), so its byte count is also its count of
    // UTF-16 units.
    if (text.size() >= size_t(nMaxLength)) {
        tv::SetLastError(TV_ERROR_BUFFER_TOO_SMALL);
        return INET_ERROR;
    }
    tv::CopyToUtf16(text, lpszAddress, nMaxLength);
    return int(text.size());
}

// Asks the first adapter in the list only; if that one has no usable physical address the result
// is 0, with no search further on.
TV_EXPORT int InetGetPhysicalAddressA(char* lpszAddress, int cchAddress)
{
    return InetGetAdapterAddressA(0, INET_ADAPTER_MAC, lpszAddress, cchAddress);
}

TV_EXPORT int InetGetPhysicalAddressW(char16_t* lpszAddress, int cchAddress)
{
    return InetGetAdapterAddressW(0, INET_ADAPTER_MAC, lpszAddress, cchAddress);
}

}  // extern "C"
