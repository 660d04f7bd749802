/*
 * Supplies wall time and millisecond ticks through one process-wide pointer that tests can
 * redirect. Callers go through Clock::current(), which falls back to a static system clock while
 * the pointer is null. A ManualClock remembers the clock it displaces and puts it back on
 * destruction, so nested ones must be destroyed in reverse order of creation. The calendar
 * conversions let it keep its wall time as a single millisecond count.
 */
#include "platform/Clock.h"

#include <atomic>
#include <chrono>
#include <ctime>

namespace platform {

namespace {
Clock g_system;
std::atomic<Clock*> g_clock{nullptr};
}  // namespace

// Counts years from March, so the leap day falls at the end and month lengths follow one linear
// formula. For 2026-01-01, y is 2025, era 5, yoe 25, doy 306 and doe 9437, giving day 20454.
int64_t daysFromCivil(int y, int m, int d)
{
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = unsigned(y - era * 400);
    const unsigned doy = unsigned((153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1);
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + int64_t(doe) - 719468;
}

void civilFromDays(int64_t z, int& year, int& month, int& day)
{
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = unsigned(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t y = int64_t(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    day = int(doy - (153 * mp + 2) / 5 + 1);
    month = int(mp < 10 ? mp + 3 : mp - 9);
    year = int(y + (month <= 2));
}

LocalTime Clock::now() const
{
    using namespace std::chrono;
    const auto tp = system_clock::now();
    const time_t t = system_clock::to_time_t(tp);
    tm lt{};
    localtime_r(&t, &lt);
    LocalTime r;
    r.year = lt.tm_year + 1900;
    r.month = lt.tm_mon + 1;
    r.day = lt.tm_mday;
    r.hour = lt.tm_hour;
    r.minute = lt.tm_min;
    r.second = lt.tm_sec;
    r.weekday = lt.tm_wday;
    r.millisecond = int(duration_cast<milliseconds>(tp.time_since_epoch()).count() % 1000);
    return r;
}

uint64_t Clock::tickMs() const
{
    using namespace std::chrono;
    return uint64_t(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

Clock& Clock::current()
{
    Clock* c = g_clock.load();
    return c ? *c : g_system;
}

void Clock::install(Clock* clock) { g_clock.store(clock); }

ManualClock::ManualClock() : m_epochMs(0), m_tick(1000000), m_previous(g_clock.load())
{
    set(LocalTime{2026, 1, 1, 8, 0, 0, 0, 0});
    Clock::install(this);
}

ManualClock::~ManualClock() { Clock::install(m_previous); }

void ManualClock::set(const LocalTime& t)
{
    m_epochMs = ((daysFromCivil(t.year, t.month, t.day) * 24 + t.hour) * 60 + t.minute) * 60000LL + t.second * 1000LL +
                t.millisecond;
}

void ManualClock::advanceMs(uint64_t ms)
{
    m_tick += ms;
    m_epochMs += int64_t(ms);
}

uint64_t ManualClock::tickMs() const { return m_tick; }

LocalTime ManualClock::now() const
{
    LocalTime r;
    int64_t ms = m_epochMs;
    // Rounds down for times before 1970, so rest stays within 0..86399999: -1 ms is day -1 with
    // rest 86399999.
    int64_t days = ms >= 0 ? ms / 86400000 : (ms - 86399999) / 86400000;
    int64_t rest = ms - days * 86400000;
    civilFromDays(days, r.year, r.month, r.day);
    r.hour = int(rest / 3600000);
    r.minute = int(rest / 60000 % 60);
    r.second = int(rest / 1000 % 60);
    r.millisecond = int(rest % 1000);
    // The remainder can be as low as -6 before 1970; adding 11 instead of 4 keeps the sum
    // positive.
    r.weekday = int(((days % 7) + 11) % 7);  // 1970-01-01 was a Thursday
    return r;
}

}  // namespace platform
