#include "Library.h"

#include <sys/syscall.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <type_traits>

namespace tv {

namespace {

std::atomic<int> g_attach{-1};
std::recursive_mutex g_lock;
OsVersion g_version;

// The tear-down hooks. A plain array and a mutex, which have no destructor: the unload function
// reads them after exit() has destroyed the library's static objects.
constexpr int kMaxHooks = 8;
std::mutex g_hooksMutex;
TearDownHook g_hooks[kMaxHooks] = {};
int g_hookCount = 0;
static_assert(std::is_trivially_destructible_v<std::mutex> && std::is_trivially_destructible_v<std::recursive_mutex>);

void readVersion()
{
    utsname u{};
    if (uname(&u) == 0) {
        g_version.major = std::atoi(u.release);
        const char* dot = u.release;
        while (*dot && *dot != '.')
            ++dot;
        g_version.minor = *dot ? std::atoi(dot + 1) : 0;
    }
    // Linux kernels are all "version 6 or later" as far as dual-stack sockets go.
    if (g_version.major < 6)
        g_version.major = 6;
}

}  // namespace

void AttachProcess()
{
    int expected = -1;
    if (!g_attach.compare_exchange_strong(expected, 0)) {
        ++g_attach;
        return;
    }
    readVersion();
    g_attach = 1;
}

int DetachProcess()
{
    int n = --g_attach;
    if (n > 0)
        return n;
    if (n < 0) {
        g_attach = -1;
        return -1;
    }
    TearDownHook h[kMaxHooks];
    int count = 0;
    {
        std::lock_guard<std::mutex> guard(g_hooksMutex);
        count = g_hookCount;
        std::copy(g_hooks, g_hooks + count, h);
    }
    while (count > 0)
        h[--count]();
    g_attach = -1;
    return 0;
}

int AttachCount() { return g_attach.load(); }

bool AddTearDownHook(TearDownHook hook)
{
    std::lock_guard<std::mutex> guard(g_hooksMutex);
    for (int i = 0; i < g_hookCount; ++i)
        if (g_hooks[i] == hook)
            return true;
    if (g_hookCount == kMaxHooks)
        return false;
    g_hooks[g_hookCount++] = hook;
    return true;
}

// How deep this thread holds the lock, so that an unlock matches a lock taken while attached
// even when the count falls in between (the final tear-down runs under the lock).
thread_local int t_depth = 0;

void LockLibrary()
{
    if (g_attach.load() > 0) {
        g_lock.lock();
        ++t_depth;
    }
}

void UnlockLibrary()
{
    if (t_depth > 0) {
        --t_depth;
        g_lock.unlock();
    }
}

bool TryLockLibrary()
{
    if (g_attach.load() <= 0 || !g_lock.try_lock())
        return false;
    ++t_depth;
    return true;
}

const OsVersion& Version()
{
    if (g_version.major == 0)
        readVersion();
    return g_version;
}

uint64_t TickCount64()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000u + uint64_t(ts.tv_nsec / 1000000);
}

uint32_t TickCount() { return uint32_t(TickCount64()); }

uint32_t CurrentThreadId()
{
    thread_local uint32_t id = uint32_t(::syscall(SYS_gettid));
    return id;
}

}  // namespace tv
