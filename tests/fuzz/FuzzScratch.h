#pragma once
// A private folder per fuzzing process for the readers that take a file: the input is written
// to a file there, and everything the reader left beside it (kept-aside copies, rewrites) is
// removed before the next input, so a long run never fills the disk.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

namespace fuzzscratch {

inline const std::filesystem::path& folder()
{
    static const std::filesystem::path* f = [] {
        // Memory-backed when the machine has it: the readers write and rename files per input.
        const char* t = std::getenv("TMPDIR");
        std::error_code ec;
        const char* base = t && *t ? t : std::filesystem::is_directory("/dev/shm", ec) ? "/dev/shm" : "/tmp";
        auto* p = new std::filesystem::path(std::filesystem::path(base) /
                                            ("doriel_fuzz." + std::to_string(::getpid())));
        std::filesystem::create_directories(*p);
        // Logged notes of the readers would drown libFuzzer's own output.
        ::setenv("DORIEL_QUIET", "1", 1);
        return p;
    }();
    return *f;
}

// Empties the folder and writes the bytes as its file `name`; the file's path.
inline std::filesystem::path put(const char* name, const uint8_t* data, size_t size)
{
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(folder(), ec))
        std::filesystem::remove_all(e.path(), ec);
    const std::filesystem::path p = folder() / name;
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(data), std::streamsize(size));
    return p;
}

}  // namespace fuzzscratch
