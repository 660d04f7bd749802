#pragma once
// Local time and tick counts through one replaceable clock, so timers, midnight switches and
// idle reconnects can be tested without waiting.
#include <cstdint>

namespace platform {

struct LocalTime {
    int year = 1970;
    int month = 1;  // 1..12
    int day = 1;    // 1..31
    int hour = 0;
    int minute = 0;
    int second = 0;
    int millisecond = 0;
    int weekday = 4;  // 0 = Sunday
};

class Clock {
public:
    virtual ~Clock() = default;
    virtual LocalTime now() const;    // local wall time
    virtual uint64_t tickMs() const;  // monotonic milliseconds

    static Clock& current();
    static void install(Clock* clock);  // not owned; nullptr restores the system clock
};

// For tests: time stands still until advanced.
class ManualClock : public Clock {
public:
    ManualClock();  // installs itself
    ~ManualClock() override;
    LocalTime now() const override;
    uint64_t tickMs() const override;
    void set(const LocalTime& t);  // weekday is computed
    void advanceMs(uint64_t ms);   // moves both the tick count and the wall time

private:
    int64_t m_epochMs;  // wall time as local-naive milliseconds since 1970
    uint64_t m_tick;
    Clock* m_previous;
};

// Days since 1970-01-01 of a Gregorian date, and back (proleptic, any year).
int64_t daysFromCivil(int year, int month, int day);
void civilFromDays(int64_t days, int& year, int& month, int& day);

}  // namespace platform
