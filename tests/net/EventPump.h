#pragma once
// Runs the test thread's message loop for event-mode tests of the sockets library.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>

#include "TovrinWindow.h"

// Pumps the thread's messages (TvGetMessage, woken by a timer) until done() or 10 s. With
// longestMs, the longest single dispatch (in ms) is kept there.
inline bool pumpUntil(TV_HWND timerWnd, const std::function<bool()>& done, int limitMs = 10000,
                      double* longestMs = nullptr)
{
    TvSetTimer(timerWnd, 77, 20, nullptr);
    uint64_t ticks = 0;
    TV_MSG m;
    while (!done() && ticks * 20 < uint64_t(limitMs)) {
        if (TvGetMessage(&m, nullptr, 0, 0) <= 0)
            break;
        if (m.message == TV_WM_TIMER && m.wParam == 77)
            ++ticks;
        const auto start = std::chrono::steady_clock::now();
        TvDispatchMessage(&m);
        if (longestMs)
            *longestMs =
                std::max(*longestMs,
                         std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    TvKillTimer(timerWnd, 77);
    return done();
}
