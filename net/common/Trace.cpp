/*
 * Sends trace lines and hex dumps to a library loaded at run time. EnableTrace loads it, opens the
 * output and sets the flag that TraceLine and TraceHexDump test; DisableTrace clears the flag and
 * closes the output. Calls into the library are made with the mutex held.
 */
#include "Trace.h"

#include <dlfcn.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>

namespace tv {

namespace {

// The trace library's entry points (C functions it exports):
//   int  TraceGetVersion(int* major, int* minor, int* build);
//   int  TraceOpen(const char* fileName, unsigned flags);     nonzero on success
//   void TraceWrite(const char* line);
//   void TraceDump(const void* data, size_t length);
//   void TraceClose(void);
struct TraceApi {
    int (*getVersion)(int*, int*, int*) = nullptr;
    int (*open)(const char*, unsigned) = nullptr;
    void (*write)(const char*) = nullptr;
    void (*dump)(const void*, size_t) = nullptr;
    void (*close)() = nullptr;
};

std::mutex g_mutex;
void* g_module = nullptr;
TraceApi g_api;
std::atomic<int> g_users{0};
std::atomic<bool> g_on{false};
uint32_t g_flags = 0;
std::string g_libraryName = "libTovrinTrace.so";

// The caller must hold g_mutex. An accepted module is never unloaded, so its function pointers
// stay valid after DisableTrace, and a library name set later has no effect.
bool loadLocked()
{
    if (g_module)
        return true;
    void* m = dlopen(g_libraryName.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!m)
        return false;
    TraceApi api;
    api.getVersion = reinterpret_cast<int (*)(int*, int*, int*)>(dlsym(m, "TraceGetVersion"));
    api.open = reinterpret_cast<int (*)(const char*, unsigned)>(dlsym(m, "TraceOpen"));
    api.write = reinterpret_cast<void (*)(const char*)>(dlsym(m, "TraceWrite"));
    api.dump = reinterpret_cast<void (*)(const void*, size_t)>(dlsym(m, "TraceDump"));
    api.close = reinterpret_cast<void (*)()>(dlsym(m, "TraceClose"));
    int major = 0, minor = 0, build = 0;
    // The null checks come first, so getVersion is called only if it was found. Major 10 needs
    // build 1274 or higher, 11 passes with any build, and minor is not looked at. A missing dump
    // is accepted, and TraceHexDump tests for it.
    bool ok = api.getVersion && api.open && api.write && api.close && api.getVersion(&major, &minor, &build) &&
              (major > 10 || (major == 10 && build >= 1274));
    if (!ok) {
        dlclose(m);
        return false;
    }
    g_module = m;
    g_api = api;
    return true;
}

}  // namespace

void SetTraceLibraryName(const char* name)
{
    std::lock_guard<std::mutex> guard(g_mutex);
    g_libraryName = name ? name : "";
}

bool EnableTrace(const char* fileName, uint32_t flags)
{
    std::lock_guard<std::mutex> guard(g_mutex);
    if (!loadLocked())
        return false;
    if (!g_api.open(fileName ? fileName : "", flags))
        return false;
    g_flags = flags;
    ++g_users;
    g_on = true;
    return true;
}

void DisableTrace()
{
    std::lock_guard<std::mutex> guard(g_mutex);
    if (g_users.load() > 0)
        --g_users;
    if (g_module && g_on.exchange(false))
        g_api.close();
}

bool TraceEnabled() { return g_on.load(std::memory_order_relaxed); }

void TraceLine(const char* format, ...)
{
    if (!TraceEnabled())
        return;
    char line[1024];
    va_list args;
    va_start(args, format);
    // Formatting is done before taking the lock, and longer text is cut to 1023 characters.
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    std::lock_guard<std::mutex> guard(g_mutex);
    // g_on is tested again because DisableTrace may have closed the output while this thread
    // waited for the lock.
    if (g_on && g_api.write)
        g_api.write(line);
}

void TraceHexDump(const void* data, size_t length)
{
    if (!TraceEnabled() || !(g_flags & TRACE_HEXDUMP))
        return;
    std::lock_guard<std::mutex> guard(g_mutex);
    if (g_on && g_api.dump)
        g_api.dump(data, length);
}

}  // namespace tv
