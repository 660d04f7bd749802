#pragma once
// The process's peak resident memory so far (VmHWM), in kilobytes; 0 when it cannot be read.
#include <fstream>
#include <string>

namespace bench {

inline long peakKb()
{
    std::ifstream s("/proc/self/status");
    std::string line;
    while (std::getline(s, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stol(line.substr(6));
    return 0;
}

}  // namespace bench
