/*
 * Gives tests their folders, file access, permission helpers and child processes. Both forms of
 * run() and shell() end in one function, which spawns the program, feeds its input and collects
 * both outputs in a single poll loop, then reaps it before returning. Temporary folders and the
 * umask are tied to objects whose destructors delete or restore them. The umask belongs to the
 * whole process, so files created by other threads are affected too while a ScopedUmask lives.
 */
#include "tests/common/TestSupport.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <vector>

extern char** environ;

namespace testsupport {

std::filesystem::path artifactsDir()
{
    const char* a = std::getenv("DORIEL_ARTIFACTS");
    std::filesystem::path p = a ? a : (binaryDir() / "artifacts");
    std::filesystem::create_directories(p);
    return p;
}

TempDir::TempDir()
{
    std::string templ = (std::filesystem::temp_directory_path() / "doriel-XXXXXX").string();
    // mkdtemp replaces the X's in place, so it needs a writable buffer, and the real name is known
    // after the call.
    if (!mkdtemp(templ.data()))
        throw std::runtime_error("mkdtemp failed");
    m_path = templ;
}

TempDir::~TempDir()
{
    // The error_code form does not throw on a failed removal, which in a destructor would end the
    // program.
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
}

RunResult run(const std::vector<std::string>& argv, const std::string& input)
{
    int inPipe[2], outPipe[2], errPipe[2];
    // Close-on-exec keeps the child from inheriting the parent's pipe ends; holding the write end
    // of its own input, it would never see end of file. The copies made on 0, 1 and 2 do not carry
    // the flag.
    if (pipe2(inPipe, O_CLOEXEC) || pipe2(outPipe, O_CLOEXEC) || pipe2(errPipe, O_CLOEXEC))
        throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, inPipe[0], 0);
    posix_spawn_file_actions_adddup2(&fa, outPipe[1], 1);
    posix_spawn_file_actions_adddup2(&fa, errPipe[1], 2);
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    // The parent drops the child's ends, otherwise its own open write ends would keep the reads
    // below from ever reaching end of file.
    close(inPipe[0]);
    close(outPipe[1]);
    close(errPipe[1]);
    RunResult r;
    if (rc != 0) {
        close(inPipe[1]);
        close(outPipe[0]);
        close(errPipe[0]);
        r.err = "spawn failed: " + argv[0];
        return r;
    }
    // Feed input and drain both outputs together so no pipe fills and blocks the child.
    size_t written = 0;
    int inFd = inPipe[1];
    if (input.empty()) {
        close(inFd);
        inFd = -1;
    } else {
        // A blocking write of a large input could stall here while the child waits for its output
        // to be drained.
        fcntl(inFd, F_SETFL, O_NONBLOCK);
    }
    int fds[2] = {outPipe[0], errPipe[0]};
    std::string* sinks[2] = {&r.out, &r.err};
    bool open[2] = {true, true};
    char buf[65536];
    while (open[0] || open[1] || inFd >= 0) {
        pollfd p[3];
        int n = 0;
        // Maps a poll slot to its stream: 0 output, 1 error, 2 input. With output closed, slot 0
        // holds stream 1.
        int map[3];
        for (int i = 0; i < 2; ++i)
            if (open[i]) {
                p[n] = {fds[i], POLLIN, 0};
                map[n++] = i;
            }
        if (inFd >= 0) {
            p[n] = {inFd, POLLOUT, 0};
            map[n++] = 2;
        }
        if (poll(p, n, -1) < 0)
            continue;
        for (int k = 0; k < n; ++k) {
            if (!p[k].revents)
                continue;
            int i = map[k];
            if (i == 2) {
                ssize_t w = write(inFd, input.data() + written, input.size() - written);
                if (w > 0)
                    written += size_t(w);
                if (w < 0 || written == input.size()) {
                    close(inFd);
                    inFd = -1;
                }
            } else {
                ssize_t got = read(fds[i], buf, sizeof buf);
                if (got > 0)
                    sinks[i]->append(buf, size_t(got));
                else {
                    open[i] = false;
                    close(fds[i]);
                }
            }
        }
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // A child ended by a signal reports 128 plus its number, as shells do: signal 9 gives 137.
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return r;
}

RunResult run(const std::initializer_list<std::string>& argv, const std::string& input)
{
    // The explicit vector selects the other overload; passing argv on unchanged would call this
    // one again.
    return run(std::vector<std::string>(argv), input);
}

RunResult shell(const std::string& command, const std::string& input)
{
    return run({"/bin/sh", "-c", command}, input);
}

std::string readFile(const std::filesystem::path& p)
{
    std::ifstream f(p, std::ios::binary);
    std::ostringstream s;
    // A missing file gives an empty string, not an error.
    s << f.rdbuf();
    return s.str();
}

void writeFile(const std::filesystem::path& p, const std::string& bytes)
{
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), std::streamsize(bytes.size()));
}

ScopedUmask::ScopedUmask(unsigned mask) : m_old(::umask(mode_t(mask))) {}
ScopedUmask::~ScopedUmask() { ::umask(mode_t(m_old)); }

unsigned fileMode(const std::filesystem::path& p)
{
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 ? unsigned(st.st_mode & 07777) : 0u;
}

bool asNobody(const std::function<bool()>& step)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        // The group goes first: once the user id is dropped, the process may no longer change its
        // group.
        if (::setresgid(kNobody, kNobody, kNobody) != 0 || ::setresuid(kNobody, kNobody, kNobody) != 0)
            ::_exit(2);
        ::_exit(step() ? 0 : 3);
    }
    int status = 0;
    // The pid check comes first because waitpid(-1) would wait for any child after a failed fork.
    return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace testsupport
