#pragma once
// The process's peak resident memory so far (VmHWM) and that of its ended child processes, in
// kilobytes; 0 when it cannot be read.
#include <fstream>
#include <string>

#include <sys/resource.h>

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

// The peak resident memory of the largest child process that has ended and been waited for
// (popen/pclose, system), in kilobytes: a peer run as a child process. A server still running
// is not counted; a fixture maker that ran as a child is.
inline long childPeakKb()
{
    rusage u{};
    return ::getrusage(RUSAGE_CHILDREN, &u) == 0 ? u.ru_maxrss : 0;
}

}  // namespace bench
