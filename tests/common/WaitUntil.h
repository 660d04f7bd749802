#pragma once
// A bounded wait on a state outside the process (a server's, another process's) that nothing
// signals, so it is asked again every step.
#include <chrono>
#include <functional>
#include <thread>

namespace testsupport {

// True once ready() holds; false when it has not within bound.
inline bool waitUntil(const std::function<bool()>& ready, std::chrono::milliseconds bound,
                      std::chrono::milliseconds step = std::chrono::milliseconds(20))
{
    for (const auto end = std::chrono::steady_clock::now() + bound;; std::this_thread::sleep_for(step)) {
        if (ready())
            return true;
        if (std::chrono::steady_clock::now() >= end)
            return false;
    }
}

}  // namespace testsupport
