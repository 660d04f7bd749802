#pragma once
// Small helpers for tests: paths, temporary folders, running real peer programs.
#include <filesystem>
#include <functional>
#include <string>
#include <vector>
#include <initializer_list>

namespace testsupport {

inline std::filesystem::path sourceDir() { return DORIEL_SOURCE_DIR; }
inline std::filesystem::path binaryDir() { return DORIEL_BINARY_DIR; }
inline std::string python() { return DORIEL_PYTHON; }

// Folder for artifacts a person should look at (screenshots, exports).
std::filesystem::path artifactsDir();

// A fresh temporary folder removed when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return m_path; }
    std::filesystem::path operator/(const std::string& name) const { return m_path / name; }

private:
    std::filesystem::path m_path;
};

struct RunResult {
    int exitCode = -1;
    std::string out;   // standard output
    std::string err;   // standard error
};

// Runs argv (no shell) with optional standard input, waits and captures both outputs.
RunResult run(const std::initializer_list<std::string>& argv, const std::string& input = {});
RunResult run(const std::vector<std::string>& argv, const std::string& input = {});

// Runs a shell command line (for pipelines in tests).
RunResult shell(const std::string& command, const std::string& input = {});

std::string readFile(const std::filesystem::path& p);
void writeFile(const std::filesystem::path& p, const std::string& bytes);

// The process's umask for the scope (the old one put back after); the permission bits of a file
// (0 when there is none).
class ScopedUmask {
public:
    explicit ScopedUmask(unsigned mask);
    ~ScopedUmask();
    ScopedUmask(const ScopedUmask&) = delete;
    ScopedUmask& operator=(const ScopedUmask&) = delete;

private:
    unsigned m_old;
};
unsigned fileMode(const std::filesystem::path& p);

// Another local account ("nobody"), for files planted in a folder operators share.
constexpr unsigned kNobody = 65534;
// Runs step in a process of its own that has dropped to the account "nobody"; false when it
// failed (the step returns false, with its reason on stderr).
bool asNobody(const std::function<bool()>& step);

}  // namespace testsupport
