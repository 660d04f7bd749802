// A desk reader library for tests: the reading handle is one end of a SOCK_SEQPACKET pair
// whose other end the test holds (each packet one input report; closing it is a vanished
// device); the configuration handle records the feature report it is sent.
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <mutex>
#include <vector>

#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {
std::mutex g_mutex;
int g_peer = -1;
int g_failInterface = -1;
std::vector<unsigned char> g_feature;
int g_opened = 0, g_closed = 0;
}  // namespace

FAKE_EXPORT int OpenFirstHIDDevice(unsigned vid, unsigned pid, unsigned, unsigned, int iface)
{
    std::lock_guard l(g_mutex);
    if (vid != 0x04D9 || pid != 0xB564 || iface == g_failInterface)
        return -1;
    ++g_opened;
    if (iface == 0)
        return ::dup(STDERR_FILENO);
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv) != 0)
        return -1;
    g_peer = sv[1];
    return sv[0];
}

FAKE_EXPORT int OpenNextHIDDevice(unsigned, unsigned, unsigned, unsigned, int) { return -1; }

FAKE_EXPORT int CloseHIDDevice(int h)
{
    std::lock_guard l(g_mutex);
    ++g_closed;
    return ::close(h) == 0;
}

FAKE_EXPORT int SetFeature(int, unsigned char* report, int length)
{
    std::lock_guard l(g_mutex);
    g_feature.assign(report, report + length);
    return 1;
}

FAKE_EXPORT int GetFeature(int, unsigned char*, int) { return 0; }
FAKE_EXPORT int HIDDeviceExist(unsigned, unsigned) { return 1; }

// Test controls.
FAKE_EXPORT int FakeHidPeer()
{
    std::lock_guard l(g_mutex);
    return g_peer;
}
FAKE_EXPORT void FakeHidReset(int failInterface)
{
    std::lock_guard l(g_mutex);
    if (g_peer >= 0)
        ::close(g_peer);
    g_peer = -1;
    g_failInterface = failInterface;
    g_feature.clear();
    g_opened = g_closed = 0;
}
FAKE_EXPORT int FakeHidFeature(unsigned char* out, int size)
{
    std::lock_guard l(g_mutex);
    const int n = int(g_feature.size()) < size ? int(g_feature.size()) : size;
    std::memcpy(out, g_feature.data(), size_t(n));
    return n;
}
FAKE_EXPORT int FakeHidOpenCount()
{
    std::lock_guard l(g_mutex);
    return g_opened - g_closed;
}
