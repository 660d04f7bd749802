// Test entry point shared by every test executable: a headless Qt platform, a folder for
// artifacts (screenshots, exported files) that a person can look at after the run, and a home
// of the test's own.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Settings, choosers' histories and data folders go to HOME and the XDG folders; a test that
// wrote the user's own (~/.config/QtProject.conf: the file chooser's last folder, a temporary
// folder removed since) changed the next run. So each test gets an empty home: under CTest the
// case's own folder (DORIEL_TEST_HOME, emptied here so a second run starts as the first), run by
// hand a temporary one removed at exit. The run-time folder is always temporary: sockets need a
// short path.
struct PrivateHome {
    fs::path home;
    fs::path runtime;
    bool removeHome = false;

    PrivateHome()
    {
        // A test program that a test started (a child process of the same suite) keeps its
        // parent's home: emptying it would pull the files from under the parent.
        if (const char* parent = std::getenv("DORIEL_TEST_HOME_IN_USE"), *h = std::getenv("HOME");
            parent && h && std::string(parent) == h)
            return;
        std::error_code ec;
        if (const char* given = std::getenv("DORIEL_TEST_HOME"); given && *given) {
            home = given;
            // Only a folder under the build's test homes is emptied: the variable never names
            // a real home.
            const fs::path homes = fs::path(DORIEL_BINARY_DIR) / "test-homes";
            const auto rel = home.lexically_normal().lexically_relative(homes);
            if (rel.empty() || *rel.begin() == "..") {
                std::fprintf(stderr, "DORIEL_TEST_HOME=%s is not under %s\n", given, homes.c_str());
                std::exit(2);
            }
            fs::remove_all(home, ec);
        } else {
            home = temporary("doriel-home-XXXXXX");
            removeHome = true;
        }
        runtime = temporary("doriel-run-XXXXXX");
        const fs::path config = home / ".config", data = home / ".local/share",
                       cache = home / ".cache", state = home / ".local/state";
        for (const fs::path& p : {config, data, cache, state})
            fs::create_directories(p, ec);
        setenv("HOME", home.c_str(), 1);
        setenv("XDG_CONFIG_HOME", config.c_str(), 1);
        setenv("XDG_DATA_HOME", data.c_str(), 1);
        setenv("XDG_CACHE_HOME", cache.c_str(), 1);
        setenv("XDG_STATE_HOME", state.c_str(), 1);
        setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        setenv("DORIEL_TEST_HOME_IN_USE", home.c_str(), 1);
    }
    ~PrivateHome()
    {
        std::error_code ec;
        if (!runtime.empty())
            fs::remove_all(runtime, ec);
        if (removeHome)
            fs::remove_all(home, ec);
    }

    static fs::path temporary(const char* pattern)
    {
        std::string templ = (fs::temp_directory_path() / pattern).string();
        if (!mkdtemp(templ.data())) {
            std::perror("mkdtemp");
            std::exit(2);
        }
        return templ;  // mkdtemp makes it 0700, as the run-time folder must be
    }
};

}  // namespace

int main(int argc, char** argv)
{
    const PrivateHome home;
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    setenv("DORIEL_ARTIFACTS", DORIEL_BINARY_DIR "/artifacts", 0);
    std::error_code ec;
    std::filesystem::create_directories(std::getenv("DORIEL_ARTIFACTS"), ec);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
