// Two DorielClient processes of one user: the second asks the first to come forward and ends.
#include "tests/common/ClientTestSupport.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>

#include <chrono>
#include <thread>

#include <csignal>
#include <sys/prctl.h>

using namespace clienttest;

namespace {

// Looks 20 times a second, so 60 seconds are 1,200 tries. The file may not exist yet, and
// rereading it whole finds a line that was half written at the last look.
bool waitForText(const std::filesystem::path& file, const std::string& text, int seconds)
{
    for (int i = 0; i < seconds * 20; ++i) {
        if (std::filesystem::exists(file) && testsupport::readFile(file).find(text) != std::string::npos)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

}  // namespace

TEST(SecondCopy, EndsAndRaisesTheFirst)
{
    Site site;
    Standin standin("model", demoSite());
    site.configure(standin.port());
    // A floor plan is there, so no box waits for a person during start-up.
    // The shipped empty plan over its picture: nothing waits for a person during start-up.
    std::filesystem::create_directories(site.data());
    for (const char* f : {"Default.pic", "Dorielclient.jpg"})
        std::filesystem::copy_file(testsupport::sourceDir() / "packaging/data" / f, site.data() / f);
    const QString program = QString::fromStdString((testsupport::binaryDir() / "bin/DorielClient").string());
    // Both processes get the same registry file, which makes them copies of one installation, but
    // separate logs, so a message can be traced to the process that wrote it.
    auto env = [&](const char* log) {
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        e.insert("DORIEL_REGISTRY", site.q(site.registryFile()));
        e.insert("DORIEL_LOG", site.q(site.dir() / log));
        e.insert("QT_QPA_PLATFORM", "offscreen");
        return e;
    };
    QProcess first;
    // Runs in the child before the program starts: if the test dies, the kernel sends the client
    // SIGTERM and none is left behind.
    first.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    first.setProcessEnvironment(env("first.log"));
    first.start(program, {"tandreviel", "tandreviel"});
    ASSERT_TRUE(first.waitForStarted());
    // The second copy starts after this, so there is no race over which of the two is the first.
    ASSERT_TRUE(waitForText(site.dir() / "first.log", "startup: ready", 60));

    QProcess second;
    second.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    second.setProcessEnvironment(env("second.log"));
    // No operator is given, since this copy should end before it would need one.
    second.start(program, {});
    ASSERT_TRUE(second.waitForFinished(60000));
    // An exit code means something only after a normal exit, so the status is checked too.
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0);
    const std::string log2 = testsupport::readFile(site.dir() / "second.log");
    EXPECT_NE(log2.find("failed:second-copy"), std::string::npos) << log2;
    // The data folder step comes after the single-copy check, so its absence shows that the second
    // copy stopped there and did not touch the shared data.
    EXPECT_EQ(log2.find("startup: data-folder"), std::string::npos);
    // The first copy logs this in its own time, perhaps after the second has ended, hence the
    // wait.
    EXPECT_TRUE(waitForText(site.dir() / "first.log", "raised by a second copy", 10));

    first.terminate();
    // A client that does not end on the polite request within 10 seconds is killed, and waited for
    // again so that it is gone before the site is.
    if (!first.waitForFinished(10000)) {
        first.kill();
        first.waitForFinished(10000);
    }
}
