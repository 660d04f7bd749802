// Test entry point shared by every test executable: a headless Qt platform, a folder for
// artifacts (screenshots, exported files) that a person can look at after the run, and a home
// of each case's own.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include <csignal>
#include <cstring>
#include <optional>

#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Settings, choosers' histories and data folders go to HOME and the XDG folders; a test that
// wrote the user's own (~/.config/QtProject.conf: the file chooser's last folder, a temporary
// folder removed since) changed the next run. So each case gets an empty home: under CTest
// (DORIEL_TEST_HOMES) the case's own folder there, emptied as the case starts so a second run
// starts as the first and kept after it for a person to look at; run by hand a temporary one
// removed after the case. What runs before the first case (the QApplication) has a temporary
// home of the process's. The run-time folder is always temporary: sockets need a short path.
struct PrivateHome {
    fs::path home;
    fs::path runtime;
    bool removeHome = false;

    explicit PrivateHome(const fs::path& given)
    {
        std::error_code ec;
        if (!given.empty()) {
            home = given;
            fs::remove_all(home, ec);
        } else {
            home = temporary("doriel-home-XXXXXX");
            removeHome = true;
        }
        runtime = temporary("doriel-run-XXXXXX");
        for (const char* sub : {".config", ".local/share", ".cache", ".local/state"})
            fs::create_directories(home / sub, ec);
        use();
    }
    void use() const
    {
        const fs::path config = home / ".config", data = home / ".local/share",
                       cache = home / ".cache", state = home / ".local/state";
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
        fs::remove_all(runtime, ec);
        if (removeHome)
            fs::remove_all(home, ec);
    }
    PrivateHome(const PrivateHome&) = delete;
    PrivateHome& operator=(const PrivateHome&) = delete;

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

// A test program that a test started (a child process of the same suite) keeps its parent's
// home: emptying it would pull the files from under the parent.
bool startedByATest()
{
    const char* parent = std::getenv("DORIEL_TEST_HOME_IN_USE");
    const char* h = std::getenv("HOME");
    return parent && h && std::string(parent) == h;
}

// The folder the cases' homes go to under CTest; only one under the build's test homes is used:
// the variable never names a real home.
fs::path caseHomes()
{
    const char* given = std::getenv("DORIEL_TEST_HOMES");
    if (!given || !*given)
        return {};
    const fs::path homes = fs::path(DORIEL_BINARY_DIR) / "test-homes";
    const auto rel = fs::path(given).lexically_normal().lexically_relative(homes);
    if (rel.empty() || *rel.begin() == "..") {
        std::fprintf(stderr, "DORIEL_TEST_HOMES=%s is not under %s\n", given, homes.c_str());
        std::exit(2);
    }
    return given;
}

// A case's time: CTest runs the cases of a suite in one process, so the bound each case had
// from CTest is kept here. Past it the run ends with the case's name.
constexpr unsigned kCaseSeconds = 600;
char g_timedOut[512];

extern "C" void caseTimedOut(int)
{
    const ssize_t ignored = write(STDERR_FILENO, g_timedOut, std::strlen(g_timedOut));
    (void)ignored;
    _exit(1);
}

// What a case may leave behind in the process for the next case of its suite: its home in the
// environment and the working folder (the client makes its data folder current; a removed one
// makes every program started later fail). Both are put back as they were when the case started.
// Other variables stay: the peers' settings (the ODBC files) are set once for the process.
class EachCase : public ::testing::EmptyTestEventListener {
public:
    // processHome: HOME between cases (none: a program a test started keeps its parent's).
    explicit EachCase(const PrivateHome* processHome) : homes_(caseHomes()), processHome_(processHome) {}

    void OnTestStart(const ::testing::TestInfo& info) override
    {
        const std::string name = std::string(info.test_suite_name()) + "." + info.name();
        std::snprintf(g_timedOut, sizeof g_timedOut, "\n%s ran past its %u s; the run ends here.\n",
                      name.c_str(), kCaseSeconds);
        std::signal(SIGALRM, caseTimedOut);
        alarm(kCaseSeconds);
        std::error_code ec;
        folder_ = fs::current_path(ec);
        if (processHome_)
            home_.emplace(homes_.empty() ? fs::path() : homes_ / name);
    }
    void OnTestEnd(const ::testing::TestInfo&) override
    {
        alarm(0);
        home_.reset();
        if (processHome_)
            processHome_->use();
        std::error_code ec;
        if (!folder_.empty())
            fs::current_path(folder_, ec);
    }

private:
    fs::path homes_;
    const PrivateHome* processHome_;
    std::optional<PrivateHome> home_;
    fs::path folder_;
};

}  // namespace

int main(int argc, char** argv)
{
    std::optional<PrivateHome> processHome;
    if (!startedByATest())
        processHome.emplace(fs::path());
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    setenv("DORIEL_ARTIFACTS", DORIEL_BINARY_DIR "/artifacts", 0);
    std::error_code ec;
    std::filesystem::create_directories(std::getenv("DORIEL_ARTIFACTS"), ec);
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::UnitTest::GetInstance()->listeners().Append(
        new EachCase(processHome ? &*processHome : nullptr));
    return RUN_ALL_TESTS();
}
