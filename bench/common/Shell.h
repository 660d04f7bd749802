#pragma once
// A shell command's standard output, for the benchmarks' peers and fixtures; a command that
// fails throws with its text.
#include <cstdio>
#include <stdexcept>
#include <string>

namespace bench {

inline std::string sh(const std::string& cmd)
{
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p)
        return out;
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    if (pclose(p) != 0)
        throw std::runtime_error("failed: " + cmd);
    return out;
}

}  // namespace bench
