#pragma once
// Another process holding a file's lock (flock, as another station's patch or a planter holds
// it): a Python child, of the account given (uid 65534 for "nobody", or the test's own), that
// takes the lock, says so, and lets it go when told, when it ends, or after a bound of its own
// (so that a client that waits on it for ever ends the test instead of hanging it).
#include "tests/common/ChildProcess.h"
#include "tests/common/TestSupport.h"

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <string>

class HeldLock {
public:
    HeldLock(const std::filesystem::path& file, uid_t uid, double boundSeconds = 60)
    {
        static const char* const script = R"(import fcntl, os, select, sys
uid = int(sys.argv[2])
if uid != os.geteuid():
    os.setresgid(uid, uid, uid)
    os.setresuid(uid, uid, uid)
f = open(sys.argv[1], "rb")
fcntl.flock(f, fcntl.LOCK_EX)
print("held", flush=True)
select.select([sys.stdin], [], [], float(sys.argv[3]))
print("let go", flush=True)
)";
        m_child = std::make_unique<ChildProcess>(std::vector<std::string>{
            testsupport::python(), "-c", script, file.string(), std::to_string(uid), std::to_string(boundSeconds)});
        std::string line;
        m_held = m_child->line(line) && line == "held";
    }
    // The lock was taken.
    bool held() const { return m_held; }
    // Still held now: the child has not let it go (told, or its bound passed).
    bool stillHeld()
    {
        std::string line;
        if (m_held && m_child->line(line, 1) && line == "let go")
            m_held = false;
        return m_held;
    }
    // Let go now; returns once it is.
    void release()
    {
        m_child->closeInput();
        m_child->rest();
        m_held = false;
    }

private:
    std::unique_ptr<ChildProcess> m_child;
    bool m_held = false;
};
