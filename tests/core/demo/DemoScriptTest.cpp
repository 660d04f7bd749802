// scripts/demo.sh started while its demo client runs: the running client is brought to the
// front by a second copy, and its files, settings and server stay as they were.
#include "tests/common/TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

using testsupport::readFile;

bool waitForText(const std::filesystem::path& file, const std::string& text, int seconds)
{
    for (int i = 0; i < seconds * 20; ++i) {
        if (readFile(file).find(text) != std::string::npos)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// The first run of the demo in a process group of its own (script, stand-in server, client),
// ended as a whole.
class FirstRun {
public:
    FirstRun(const std::string& script, const std::string& build, const std::string& output)
    {
        m_pid = fork();
        if (m_pid == 0) {
            setpgid(0, 0);
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            const int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (out >= 0) {
                dup2(out, 1);
                dup2(out, 2);
                close(out);
            }
            execl("/bin/bash", "bash", script.c_str(), build.c_str(), "tandreviel", "tandreviel",
                  static_cast<char*>(nullptr));
            _exit(127);
        }
        setpgid(m_pid, m_pid);
    }
    ~FirstRun()
    {
        kill(-m_pid, SIGTERM);
        waitpid(m_pid, nullptr, 0);
    }
    bool running() const { return waitpid(m_pid, nullptr, WNOHANG) == 0; }

private:
    pid_t m_pid = -1;
};

ino_t inode(const std::filesystem::path& p)
{
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 ? st.st_ino : 0;
}

}  // namespace

TEST(DemoScript, ASecondRunRaisesTheRunningDemoAndChangesNothing)
{
    testsupport::TempDir dir;
    const auto demo = dir / "demo";
    std::filesystem::create_directories(demo / "data");
    // A floor plan is there (the shipped empty one over its picture), so no box waits for a
    // person during start-up.
    for (const char* f : {"Default.pic", "Dorielclient.jpg"})
        std::filesystem::copy_file(testsupport::sourceDir() / "packaging/data" / f, demo / "data" / f);
    setenv("DORIEL_DEMO_DIR", demo.c_str(), 1);
    setenv("DORIEL_INSTANCE", dir.path().filename().c_str(), 1);
    setenv("DORIEL_LOG", (dir / "first.log").c_str(), 1);
    const std::string script = (testsupport::sourceDir() / "scripts/demo.sh").string();
    const std::string build = testsupport::binaryDir().string();

    FirstRun first(script, build, (dir / "first.out").string());
    ASSERT_TRUE(waitForText(dir / "first.log", "startup: ready", 90)) << readFile(dir / "first.out");
    const std::string settings = readFile(demo / "registry.ini");
    ASSERT_NE(settings.find("Port=s:"), std::string::npos) << settings;
    const ino_t language = inode(demo / "data/Language/English.so");
    ASSERT_NE(language, 0u);

    setenv("DORIEL_LOG", (dir / "second.log").c_str(), 1);
    const auto second = testsupport::run({"/bin/bash", script, build});
    EXPECT_EQ(second.exitCode, 0) << second.out << second.err;
    EXPECT_NE(second.out.find("already runs"), std::string::npos) << second.out;
    EXPECT_NE(readFile(dir / "second.log").find("failed:second-copy"), std::string::npos) << readFile(dir / "second.log");

    EXPECT_TRUE(waitForText(dir / "first.log", "raised by a second copy", 10)) << readFile(dir / "first.log");
    EXPECT_TRUE(first.running()) << readFile(dir / "first.out");
    EXPECT_EQ(readFile(demo / "registry.ini"), settings);
    EXPECT_EQ(inode(demo / "data/Language/English.so"), language);
}
