#pragma once
// The process's peak resident memory so far (VmHWM), in kilobytes; 0 when it cannot be read.
#include <fstream>
#include <string>

namespace bench {

// A memory figure of /proc/self/status ("VmHWM:", "VmRSS:"), in kilobytes; 0 when absent.
inline long statusKb(const std::string& key)
{
    std::ifstream s("/proc/self/status");
    std::string line;
    while (std::getline(s, line))
        if (line.rfind(key, 0) == 0)
            return std::stol(line.substr(key.size()));
    return 0;
}

inline long peakKb() { return statusKb("VmHWM:"); }

}  // namespace bench
