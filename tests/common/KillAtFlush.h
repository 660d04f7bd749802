#pragma once
// A piece of work run in a child process that ends (status 9, as a kill would end it) at its
// n-th flush to the disk, before it: what was written up to there is in the files, what comes
// after is not. Tests end a save at each of its flushes in turn until one runs to its end.
#include "platform/FileSync.h"

#include <sys/wait.h>
#include <unistd.h>

#include <functional>

namespace testsupport {

class DieAtFlush : public platform::FileSync {
public:
    explicit DieAtFlush(int at) : m_at(at) {}
    int sync(int fd) override
    {
        if (++m_calls == m_at)
            ::_exit(9);
        return platform::FileSync::sync(fd);
    }

private:
    int m_at, m_calls = 0;
};

// The child's exit status: 9 when it was ended at flush `at`, else what work returned (0 to
// 8); -1 when no child could be started or it ended otherwise.
inline int runEndedAtFlush(int at, const std::function<int()>& work)
{
    const pid_t pid = ::fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        DieAtFlush die(at);
        platform::FileSync::install(&die);
        ::_exit(work());
    }
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

}  // namespace testsupport
