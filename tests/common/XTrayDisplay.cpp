/*
 * Runs the tray peer script as a child process and points Qt at the X display it opens. start()
 * forks the script, polls the file it writes until a display name appears there, then sets the
 * environment from that name. The child's output goes to a log in the same temporary folder, which
 * error() reads back.
 */
#include "tests/common/XTrayDisplay.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace testsupport {
namespace {
XTrayDisplay* g_current = nullptr;
}

XTrayDisplay* XTrayDisplay::current() { return g_current; }

bool XTrayDisplay::start()
{
    g_current = this;
    // The strings are built before the fork, since allocating memory in the child would not be
    // async-signal-safe.
    const std::string out = (m_dir / "display").string();
    const std::string log = (m_dir / "xtray.out").string();
    const std::string script = (sourceDir() / "tests/peers/xtray.py").string();
    const std::string py = python();
    m_pid = fork();
    if (m_pid == 0) {
        // Only async-signal-safe calls here.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd >= 0) {
            dup2(fd, 1);
            dup2(fd, 2);
            close(fd);
        }
        execl(py.c_str(), py.c_str(), script.c_str(), out.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    // The peer waits up to a minute for the tray host itself; this waits a little longer.
    for (int i = 0; i < 90 * 20 && m_name.empty(); ++i) {
        int status = 0;
        // A child that ended early is reaped here; -1 then keeps the destructor from signalling a
        // process id that may have been reused.
        if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_pid = -1;
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::string text = readFile(out);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
            text.pop_back();
        m_name = text;
    }
    if (m_name.empty())
        return false;
    setenv("DISPLAY", m_name.c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    return true;
}

std::string XTrayDisplay::error() const { return readFile(m_dir / "xtray.out"); }

XTrayDisplay::~XTrayDisplay()
{
    if (g_current == this)
        g_current = nullptr;
    if (m_pid > 0) {
        kill(m_pid, SIGTERM);
        waitpid(m_pid, nullptr, 0);
    }
}

}  // namespace testsupport
