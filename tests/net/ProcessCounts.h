#pragma once
// What a test counts of its own process before and after: open descriptors and threads.
#include <dirent.h>
#include <unistd.h>

#include <string>

inline int entries(const char* folder)
{
    int n = 0;
    if (DIR* d = opendir(folder)) {
        while (dirent* e = readdir(d))
            n += e->d_name[0] != '.';
        closedir(d);
    }
    return n - (std::string(folder) == "/proc/self/fd");  // the listing's own descriptor
}
inline int openDescriptors() { return entries("/proc/self/fd"); }
inline std::string descriptorList()
{
    std::string out;
    if (DIR* d = opendir("/proc/self/fd")) {
        while (dirent* e = readdir(d)) {
            char target[256] = {};
            if (e->d_name[0] != '.' &&
                readlink(("/proc/self/fd/" + std::string(e->d_name)).c_str(), target, sizeof target - 1) > 0)
                out += std::string(e->d_name) + "=" + target + " ";
        }
        closedir(d);
    }
    return out;
}
inline int threads() { return entries("/proc/self/task"); }
