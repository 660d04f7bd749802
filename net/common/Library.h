#pragma once
// The frame every network library shares: its attach count, its one recursive lock and the
// operating-system version record. Each library compiles its own copy and so has its own state.
#include <cstdint>

namespace tv {

// Process attach/detach. Call AttachProcess from the library's load constructor (and again from
// its initialise after a tear-down); DetachProcess from its unload destructor and final uninitialise.
// DetachProcess runs the registered tear-down hooks when the count reaches zero.
void AttachProcess();
int DetachProcess();
int AttachCount();
using TearDownHook = void (*)();
// Once per hook, at most eight (false when full); run in reverse order.
bool AddTearDownHook(TearDownHook hook);

// The library lock: recursive; does nothing while the attach count is not positive.
void LockLibrary();
void UnlockLibrary();
bool TryLockLibrary();

class LibraryLock {
public:
    LibraryLock() { LockLibrary(); }
    ~LibraryLock() { UnlockLibrary(); }
    LibraryLock(const LibraryLock&) = delete;
    LibraryLock& operator=(const LibraryLock&) = delete;
};

struct OsVersion {
    int major = 0;
    int minor = 0;
    int platform = 2;  // the NT family, as every caller expects
};
const OsVersion& Version();

// Milliseconds of a monotonic clock (the "tick count").
uint32_t TickCount();
uint64_t TickCount64();

// The calling thread's id, as the handle-owner rule compares it.
uint32_t CurrentThreadId();

}  // namespace tv
