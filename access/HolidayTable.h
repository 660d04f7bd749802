#pragma once
// A holiday list: 120 entries of (month, day); an entry with month 0 or day 0 is empty.
#include <array>
#include <cstddef>
#include <cstdint>

struct HolidayTable {
    static constexpr int kEntries = 120;
    static constexpr size_t kSize = 240;
    std::array<uint8_t, kSize> bytes{};

    int month(int i) const { return bytes[size_t(2 * i)]; }
    int day(int i) const { return bytes[size_t(2 * i + 1)]; }
    bool empty(int i) const { return month(i) == 0 || day(i) == 0; }
    void set(int i, int m, int d)
    {
        bytes[size_t(2 * i)] = uint8_t(m);
        bytes[size_t(2 * i + 1)] = uint8_t(d);
    }
    // A day the 12 x 31 grid can hold.
    static bool onGrid(int m, int d) { return m >= 1 && m <= 12 && d >= 1 && d <= 31; }
};
