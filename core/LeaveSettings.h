#pragma once
// The attendance leave settings as the system parameters edit them.
#include <QString>

#include <array>

struct LeaveSettings {
    std::array<QString, 28> names;
    std::array<std::array<bool, 3>, 28> flags{};
    std::array<double, 9> rates{};  // fractions (0.05 is 5 %)
    double rateLimit = 0;           // shown and stored as held
    int decimals = 0;               // 0 "0.", 1 "0.0", 2 "0.00"
};
