// This host's external IPv4 address as an outside address service sees it, over HTTP/1.0, cached
// for an hour in the settings file.
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "AddressText.h"
#include "Errors.h"
#include "FileCommit.h"
#include "Handles.h"
#include "Library.h"
#include "Names.h"
#include "SocketLayer.h"
#include "TovrinNet.h"

namespace {

// An address found at time 1000 is still served at 4599 (age 3599) and asked for again from 4600.
constexpr int64_t kCacheSeconds = 3600;
// Bounds each single wait in waitFor, not the whole query: a service that sends a few bytes every
// 4 s is read for as long as it goes on.
constexpr int kWaitMs = 5000;
// Only this much of an answer is searched for the marker, so headers and marker must fit in it.
constexpr size_t kAnswerKept = 512;
// Used only to write a new header; readSettings and writeSettings compare with the literal
// "[Settings]", so the two must change together.
constexpr const char* kSection = "Settings";
// The first service answers "/" with "Current IP Address:"; the second "/xipv4" with
// "External Address:". Either can be set in the settings file as host[:port].
constexpr const char* kFirstServiceDefault = "checkip.dyndns.org";

struct Service {
    const char* key;
    const char* fallback;
    const char* path;
    const char* marker;
};
// Tried in this order; the first service that yields an address ends the search.
const Service kServices[] = {
    {"AddressService1", kFirstServiceDefault, "/", "Current IP Address:"},
    {"AddressService2", "", "/xipv4", "External Address:"},
};

// XDG_CONFIG_HOME counts only as an absolute path. Otherwise the base is .config under HOME, or
// /.config when HOME is not set.
std::filesystem::path settingsPath()
{
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    std::filesystem::path base;
    if (xdg && *xdg == '/')
        base = xdg;
    else
        base = std::filesystem::path(std::getenv("HOME") ? std::getenv("HOME") : "/") / ".config";
    return base / "Orvenne/Tovrin/Settings.ini";
}

// The [Settings] values of the file (keys without regard to case).
std::vector<std::pair<std::string, std::string>> readSettings(const std::filesystem::path& path)
{
    std::vector<std::pair<std::string, std::string>> values;
    std::ifstream in(path);
    std::string line;
    bool inSection = false;
    while (std::getline(in, line)) {
        // getline leaves the '\r' of a CRLF file; kept, it would spoil the section match and the
        // check that LastUpdated is all digits.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!line.empty() && line.front() == '[') {
            inSection = strcasecmp(line.c_str(), "[Settings]") == 0;
            continue;
        }
        // The split is at the first '=', so a value may hold more of them. Nothing is trimmed:
        // "Key = 1" gives the key "Key " with its blank, which valueOf does not match.
        size_t eq = line.find('=');
        if (inSection && eq != std::string::npos)
            values.emplace_back(line.substr(0, eq), line.substr(eq + 1));
    }
    return values;
}

// The first match wins when a key is there twice. found tells a key with an empty value from a
// missing one, as both return an empty string.
std::string valueOf(const std::vector<std::pair<std::string, std::string>>& values, const char* key,
                    bool* found = nullptr)
{
    for (const auto& [k, v] : values)
        if (strcasecmp(k.c_str(), key) == 0) {
            if (found)
                *found = true;
            return v;
        }
    if (found)
        *found = false;
    return {};
}

// Sets the keys in the file's [Settings] section, keeping every other line, through a temporary
// file renamed over the old one: a crash leaves the old file or the new one, never half of one.
bool writeSettings(const std::filesystem::path& path, const std::vector<std::pair<std::string, std::string>>& set)
{
    std::vector<std::string> lines;
    {
        std::ifstream in(path);
        std::string line;
        while (std::getline(in, line)) {
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            lines.push_back(line);
        }
    }
    std::vector<bool> done(set.size(), false);
    // The index at which missing keys go in, npos while no [Settings] header has been met. For the
    // lines [Settings], A=1, [Other] it ends as 2, so a new key lands before [Other].
    size_t sectionEnd = std::string::npos;
    bool inSection = false;
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        if (!line.empty() && line.front() == '[') {
            if (inSection)
                sectionEnd = i;
            inSection = strcasecmp(line.c_str(), "[Settings]") == 0;
            if (inSection)
                sectionEnd = i + 1;
            continue;
        }
        if (!inSection)
            continue;
        sectionEnd = i + 1;
        size_t eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        for (size_t k = 0; k < set.size(); ++k)
            if (strcasecmp(line.substr(0, eq).c_str(), set[k].first.c_str()) == 0) {
                // The loop does not stop at the first hit: duplicates of a key all get the new
                // value, so no stale one is left for a reader to pick up.
                lines[i] = set[k].first + "=" + set[k].second;
                done[k] = true;
            }
    }
    std::vector<std::string> added;
    for (size_t k = 0; k < set.size(); ++k)
        if (!done[k])
            added.push_back(set[k].first + "=" + set[k].second);
    // With no section in the file, or no file at all, the header goes last and the keys follow it.
    if (sectionEnd == std::string::npos) {
        lines.push_back(std::string("[") + kSection + "]");
        sectionEnd = lines.size();
    }
    lines.insert(lines.begin() + ptrdiff_t(sectionEnd), added.begin(), added.end());

    std::error_code ec;
    // Taking ec keeps a failure from throwing; without the directory the temporary file cannot be
    // opened and the function returns false there.
    std::filesystem::create_directories(path.parent_path(), ec);
    // The temporary file lies beside the target because a rename cannot cross file systems.
    std::string temp = path.string() + ".XXXXXX";
    const int fd = tv::openTemp(temp);
    if (fd < 0)
        return false;
    std::string text;
    for (const auto& line : lines)
        text += line + "\n";
    // A short write counts as failed too, and commitTemp is told so.
    const bool written = ::write(fd, text.data(), text.size()) == ssize_t(text.size());
    return tv::commitTemp(fd, temp, path.string(), written);
}

// The last address found, for the times the settings file cannot be written; otherwise the file
// is the cache (other processes and a changed file count).
std::mutex g_memoryMutex;
// These three belong together and are read and written under g_memoryMutex.
uint32_t g_memoryAddress = 0;
int64_t g_memoryTime = 0;
bool g_memoryValid = false;

bool routable(uint32_t address)
{
    INTERNET_ADDRESS a{};
    a.ipFamily = INET_ADDRESS_IPV4;
    // The four bytes are copied as they lie in memory, without a byte swap, just as
    // InetGetExternalAddress hands them out.
    std::memcpy(a.ipNumber, &address, 4);
    return InetIsAddressRoutable(&a);
}

// A time ahead of the clock is refused as well; otherwise an address stored before the clock was
// set back could outlive its hour.
bool usable(uint32_t address, int64_t when, int64_t now)
{
    return routable(address) && when <= now && now - when < kCacheSeconds;
}

// The cached address when it is still good.
bool cachedAddress(const std::filesystem::path& path, uint32_t& address)
{
    // The file is asked first, and memory only when the file holds no complete, parsable and fresh
    // pair.
    int64_t now = std::time(nullptr);
    auto values = readSettings(path);
    bool hasAddress = false, hasTime = false;
    std::string text = valueOf(values, "ExternalAddress", &hasAddress);
    std::string time = valueOf(values, "LastUpdated", &hasTime);
    if (hasAddress && hasTime) {
        uint32_t stored = 0;
        char* end = nullptr;
        long long when = std::strtoll(time.c_str(), &end, 10);
        // The whole text must be a number, so "1700x" is refused. An empty one reads as 0 and
        // falls to the age check.
        if (tv::ParseDottedQuad(text.c_str(), &stored) && end && *end == '\0' && usable(stored, when, now)) {
            address = stored;
            return true;
        }
    }
    std::lock_guard<std::mutex> guard(g_memoryMutex);
    if (g_memoryValid && usable(g_memoryAddress, g_memoryTime, now)) {
        address = g_memoryAddress;
        return true;
    }
    return false;
}

void remember(const std::filesystem::path& path, uint32_t address)
{
    int64_t now = std::time(nullptr);
    bool stored = false;
    if (address != 0 && address != 0xFFFFFFFFu) {
        // Room for the longest form, 15 characters, and the terminating zero.
        char text[16];
        tv::FormatDottedQuad(address, text);
        stored = writeSettings(path, {{"ExternalAddress", text}, {"LastUpdated", std::to_string(now)}});
    }
    std::lock_guard<std::mutex> guard(g_memoryMutex);
    g_memoryAddress = address;
    g_memoryTime = now;
    // A successful write switches the memory copy off, so that it cannot answer in place of a file
    // that was changed or deleted later; a failed write switches it on.
    g_memoryValid = !stored;
}

// Waits for the descriptor; false with the last error set (time-out or socket error).
bool waitFor(int fd, short events)
{
    pollfd p{fd, events, 0};
    int rc;
    do {
        // A signal starts the full wait again. A positive result can also mean an error or hang-up
        // on the descriptor; the caller's next socket call brings that out.
        rc = ::poll(&p, 1, kWaitMs);
    } while (rc < 0 && errno == EINTR);
    if (rc == 0) {
        tv::SetLastError(TV_ERROR_OPERATION_TIMEOUT);
        return false;
    }
    if (rc < 0) {
        tv::FailFromErrno(errno);
        return false;
    }
    return true;
}

// One query of one service; false with the last error set.
bool queryService(const net::HostPort& service, const Service& kind, uint32_t& address)
{
    // The proxy of the environment, unless no_proxy exempts the service.
    const char* proxyText = std::getenv("http_proxy");
    // An empty variable counts as unset; the lower-case name goes first, here and for no_proxy.
    if (!proxyText || !*proxyText)
        proxyText = std::getenv("HTTP_PROXY");
    const char* noProxy = std::getenv("no_proxy");
    if (!noProxy || !*noProxy)
        noProxy = std::getenv("NO_PROXY");
    net::HostPort proxy;
    bool viaProxy = proxyText && net::ParseProxySetting(proxyText, proxy) &&
                    !(noProxy && net::ProxyBypassed(noProxy, service.host));
    // Only the connection goes to the proxy; the Host header and the path still name the service.
    const net::HostPort& target = viaProxy ? proxy : service;
    std::string hostHeader = service.port == 80 ? service.host : service.host + ":" + std::to_string(service.port);
    // A proxy needs the absolute URL, here with the port even when it is 80; the service itself
    // gets the bare path.
    std::string path = viaProxy ? "http://" + service.host + ":" + std::to_string(service.port) + kind.path : kind.path;

    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    if (int wsa = tv::ResolveAddressInfo(target.host.c_str(), &hints, &list)) {
        tv::SetLastError(tv::CodeFromWinsock(wsa));
        return false;
    }
    sockaddr_in peer{};
    // The IPv4 hint above makes the first result a sockaddr_in, so the copy has the right size.
    // The port is filled in afterwards because the look-up was given none.
    std::memcpy(&peer, list->ai_addr, sizeof peer);
    ::freeaddrinfo(list);
    peer.sin_port = htons(uint16_t(target.port));

    int fd = tv::CreateSocket(tv::WS_AF_INET, SOCK_STREAM, IPPROTO_TCP, true);
    if (fd < 0) {
        tv::SetLastError(tv::CodeFromWinsock(tv::SocketError()));
        return false;
    }
    // Closes the socket on every return from here on.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    if (::connect(fd, reinterpret_cast<sockaddr*>(&peer), sizeof peer) < 0) {
        if (errno != EINPROGRESS) {
            tv::FailFromErrno(errno);
            return false;
        }
        // Writable only means that the connect has ended, well or badly; the pending error tells
        // which. Below zero, reading that error failed itself.
        if (!waitFor(fd, POLLOUT))
            return false;
        int err = tv::sock::PendingError(fd);
        if (err != 0) {
            tv::SetLastError(tv::CodeFromWinsock(err < 0 ? tv::SocketError() : err));
            return false;
        }
    }
    char agent[64];
    // Gives "Tovrin/10.00.1274" at the end, 55 characters in all, within the 64 of the buffer.
    std::snprintf(agent, sizeof agent, "Mozilla/5.0 (Windows; Windows NT 5.1) Tovrin/%d.%02d.%04d", 10, 0, 1274);
    std::string request = "GET " + path + " HTTP/1.0\r\nHost: " + hostHeader + "\r\nUser-Agent: " + agent +
                          "\r\nPragma: no-cache\r\nCache-Control: no-cache\r\nAccept: text/*\r\n\r\n";
    size_t sent = 0;
    while (sent < request.size()) {
        // MSG_NOSIGNAL turns a connection closed by the peer into EPIPE instead of a SIGPIPE that
        // would end the host process.
        ptrdiff_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += size_t(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN) {
            if (!waitFor(fd, POLLOUT))
                return false;
            continue;
        }
        tv::FailFromErrno(n < 0 ? errno : EPIPE);
        return false;
    }
    std::string answer;
    char piece[500];
    // HTTP/1.0 without keep-alive: the server's close marks the end of the answer, so no length is
    // parsed.
    while (true) {
        if (!waitFor(fd, POLLIN))
            return false;
        ptrdiff_t n = ::recv(fd, piece, sizeof piece, 0);
        if (n == 0)
            break;
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN)
                continue;
            tv::FailFromErrno(errno);
            return false;
        }
        // With 500 bytes kept, a second piece of 500 adds 12. Reading still goes on to the close,
        // and the rest is dropped.
        if (answer.size() < kAnswerKept)
            answer.append(piece, std::min(size_t(n), kAnswerKept - answer.size()));
    }
    if (!net::ParseAddressAnswer(answer, kind.marker, address)) {
        tv::SetLastError(TV_ERROR_INVALID_ADDRESS);
        return false;
    }
    return true;
}

}  // namespace

extern "C" {

// Family 0 is taken as IPv4. A good cached address is returned without any traffic; otherwise the
// services are queried and the result is remembered. On failure lpAddress is left untouched.
TV_EXPORT int InetGetExternalAddress(int nAddressFamily, LPINTERNET_ADDRESS lpAddress)
{
    if (nAddressFamily != 0 && nAddressFamily != INET_ADDRESS_IPV4) {
        tv::SetLastError(TV_ERROR_PROTOCOL_FAMILY);
        return INET_ERROR;
    }
    if (!lpAddress) {
        tv::SetLastError(TV_ERROR_INVALID_PARAMETER);
        return INET_ERROR;
    }
    if (!tv::SocketLayerLoaded()) {
        tv::SetLastError(TV_ERROR_NETWORK_NOT_INITIALIZED);
        return INET_ERROR;
    }
    std::filesystem::path path = settingsPath();
    uint32_t address = 0;
    bool found = cachedAddress(path, address);
    if (!found) {
        auto values = readSettings(path);
        // Stays the reported error when no service has a host that parses, so that none is
        // queried.
        uint32_t lastError = TV_ERROR_HOSTNAME_NOT_FOUND;
        for (const Service& kind : kServices) {
            bool configured = false;
            std::string text = valueOf(values, kind.key, &configured);
            net::HostPort service;
            // A key in the file replaces the fallback even if its value does not parse; that
            // service is then skipped.
            if (!net::ParseServiceHost(configured ? text : kind.fallback, service))
                continue;
            if (queryService(service, kind, address)) {
                found = true;
                break;
            }
            // Kept because later calls may change the thread's last error; the last service
            // queried decides what the caller sees.
            lastError = tv::GetLastError();
        }
        if (!found) {
            tv::SetLastError(lastError);
            return INET_ERROR;
        }
        remember(path, address);
    }
    std::memset(lpAddress, 0, sizeof *lpAddress);
    lpAddress->ipFamily = INET_ADDRESS_IPV4;
    std::memcpy(lpAddress->ipNumber, &address, 4);
    // Clears what a failed first service may have left behind before the second one answered.
    tv::SetLastError(0);
    return 0;
}

}  // extern "C"
