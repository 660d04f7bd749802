// The real launcher with real children: a fake xdg-open and a fake editor on a PATH of their
// own record what they were given; xdg-open that finds nothing (exit 3) hands on to the editor,
// and with no program left the box names the file and says that it was written.
#include "platform/Launcher.h"
#include "platform/MessageService.h"

#include "tests/common/TestSupport.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QProcess>
#include <QThread>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

using namespace testsupport;

namespace {

QCoreApplication& app()
{
    static int argc = 1;
    static char name[] = "platform_tests";
    static char* argv[] = {name, nullptr};
    [[maybe_unused]] static QCoreApplication* a = QCoreApplication::instance() ? nullptr : new QCoreApplication(argc, argv);
    return *QCoreApplication::instance();
}

// Runs the event loop until the condition holds (bounded generously for a loaded machine).
bool waitFor(const std::function<bool()>& done)
{
    QDeadlineTimer deadline(60'000);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QThread::msleep(5);
    }
    return true;
}

// Sets an environment variable for the test's lifetime (unset when value is empty).
class EnvVar {
public:
    EnvVar(const char* name, const std::string& value) : m_name(name)
    {
        if (const char* old = std::getenv(name))
            m_old = old;
        value.empty() ? unsetenv(name) : setenv(name, value.c_str(), 1);
    }
    ~EnvVar() { m_old ? setenv(m_name, m_old->c_str(), 1) : unsetenv(m_name); }

private:
    const char* m_name;
    std::optional<std::string> m_old;
};

// A program that writes its arguments, one a line, to <dir>/<name>.args, then exits with code.
void recorder(const TempDir& dir, const std::string& name, int code)
{
    const auto path = dir / "bin" / name;
    const std::string out = (dir / (name + ".args")).string();
    writeFile(path, "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + out + ".tmp'\n/bin/mv '" + out + ".tmp' '" + out + "'\nexit " +
                        std::to_string(code) + "\n");
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
}

}  // namespace

TEST(Launcher, TextFilesGoToXdgOpenThenTheEditorThenABox)
{
    app();
    struct Case {
        const char* name;
        int xdgOpen;         // its exit code; -1: not installed
        const char* visual;  // "" for unset
        const char* editor;
        const char* expected;  // the program whose .args holds the file ("": a box)
    };
    const Case cases[] = {
        {"xdg-open first", 0, "", "editor", "xdg-open"},
        {"xdg-open found nothing", 3, "", "editor", "editor"},
        {"visual before editor, with its own argument", 4, "visual -n", "editor", "visual"},
        {"no xdg-open", -1, "", "editor", "editor"},
        {"an editor that is not installed", -1, "", "missing-editor", ""},
        {"nothing at all", -1, "", "", ""},
        {"xdg-open found nothing and no editor", 3, "", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        std::filesystem::create_directories(dir / "bin");
        if (c.xdgOpen >= 0)
            recorder(dir, "xdg-open", c.xdgOpen);
        recorder(dir, "editor", 0);
        recorder(dir, "visual", 0);
        EnvVar path("PATH", (dir / "bin").string());
        EnvVar visual("VISUAL", c.visual);
        EnvVar editor("EDITOR", c.editor);
        platform::ScriptedMessageService boxes;
        const std::string file = (dir / "Guest report.txt").string();
        writeFile(file, "written\r\n");

        platform::openInTextEditor(QString::fromStdString(file));
        // Done when every watched xdg-open has ended and its hand-over ran.
        ASSERT_TRUE(waitFor([] { return app().findChildren<QProcess*>().isEmpty(); }));
        if (*c.expected) {
            const auto args = dir / (std::string(c.expected) + ".args");
            ASSERT_TRUE(waitFor([&] { return std::filesystem::exists(args); }));
            const std::string flag = std::string(c.expected) == "visual" ? "-n\n" : "";
            EXPECT_EQ(readFile(args), flag + file + "\n");
            EXPECT_TRUE(boxes.boxes().empty());
        } else {
            ASSERT_EQ(boxes.boxes().size(), 1u);
            EXPECT_EQ(boxes.boxes()[0].text.toStdString(),
                      file + " was written, but no program could open it.\n"
                             "Install xdg-utils, or set VISUAL or EDITOR to a text editor.");
            EXPECT_EQ(boxes.boxes()[0].type & platform::MB_ICONMASK, platform::MB_ICONWARNING);
        }
        // Only the programs up to the one that opened the file were started.
        for (const char* other : {"xdg-open", "visual", "editor"}) {
            const bool tried = std::string(other) == "xdg-open" && c.xdgOpen >= 0;
            if (!tried && other != std::string(c.expected)) {
                EXPECT_FALSE(std::filesystem::exists(dir / (std::string(other) + ".args"))) << other;
            }
        }
    }
}

// Addresses and folders go to xdg-open alone: the editors are for text files.
TEST(Launcher, AddressesGoToXdgOpenOnly)
{
    TempDir dir;
    std::filesystem::create_directories(dir / "bin");
    recorder(dir, "editor", 0);
    EnvVar path("PATH", (dir / "bin").string());
    EnvVar editor("EDITOR", "editor");
    EXPECT_TRUE(platform::Launcher::commandsFor(platform::Launcher::Action::Url, "https://example.org/").empty());
    EXPECT_FALSE(platform::openUrl("https://example.org/"));
    recorder(dir, "xdg-open", 0);
    const auto commands = platform::Launcher::commandsFor(platform::Launcher::Action::Open, "/tmp");
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0], (QStringList{QString::fromStdString((dir / "bin" / "xdg-open").string()), "/tmp"}));
}
