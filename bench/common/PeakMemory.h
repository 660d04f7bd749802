#pragma once
// The process's peak resident memory so far (VmHWM), and a peer command's as /usr/bin/time
// measures it, in kilobytes; 0 when it cannot be read.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include <unistd.h>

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

// Starts the peak afresh from the present resident memory (Linux 4.0 and later), so that peakKb()
// tells what one piece of work took at most.
inline void resetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// Seconds of CPU (user and system) this process has used.
inline double cpuSeconds()
{
    std::ifstream s("/proc/self/stat");
    std::string text((std::istreambuf_iterator<char>(s)), {});
    const auto close = text.rfind(')');
    if (close == std::string::npos)
        return 0;
    std::istringstream rest(text.substr(close + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i) {
        if (i == 14)
            utime = std::stoull(field);
        if (i == 15)
            stime = std::stoull(field);
    }
    return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

// Where the peaks of the peer called name are kept for this run.
inline std::string peerPeakPath(const std::string& name)
{
    std::string file = "/tmp/bench-peak-" + std::to_string(::getpid()) + "-";
    for (char c : name)
        file += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return file;
}

// A peer's shell command (as popen and system take it) wrapped so that /usr/bin/time records its
// peak resident memory under name, one line a run. getrusage(RUSAGE_CHILDREN) would not do: a
// child forked from this process counts this process's pages until it execs. The wrapper adds
// about a millisecond to a peer timed around its process.
inline std::string measuredPeer(const std::string& name, const std::string& cmd)
{
    std::string quoted = "'";
    for (char c : cmd)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return "/usr/bin/time -a -f %M -o " + peerPeakPath(name) + " sh -c " + quoted + "'";
}

// The largest peak recorded under name, in kilobytes; 0 when none was.
inline long peerPeakKb(const std::string& name)
{
    std::ifstream in(peerPeakPath(name));
    long peak = 0;
    for (std::string line; std::getline(in, line);)
        if (!line.empty() && line.find_first_not_of("0123456789") == std::string::npos)
            peak = std::max(peak, std::stol(line));
    return peak;
}

}  // namespace bench
