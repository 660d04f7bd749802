#pragma once
// Starting and stopping the stand-in communication server (tests/peers/standin/standin.py), the
// one way the tests (tests/common/Standin) and the benchmarks (bench/common/StandinServer.h)
// run it: a child process that ends with its parent even when the parent crashes, its output in
// a file, its port read back from the port file it writes. Header-only and free of the test
// framework, so the benchmarks use it too.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace standin {

struct Start {
    std::string python;    // the interpreter
    std::string script;    // tests/peers/standin/standin.py
    std::string mode;      // "script" or "model"
    std::string fixture;   // the script or site file
    std::string portFile;  // written by the server once it listens
    std::string log;       // the decoded-frame log; empty for none
    std::string output;    // the server's standard output and error; empty to keep the parent's
    int port = 0;          // 0: a free one
    std::string memory = {};  // the controllers' memory kept across restarts; empty for none
};

// The server's process id, or -1.
inline pid_t start(const Start& s)
{
    std::vector<std::string> args = {s.python, s.script, s.mode, s.fixture, "--port-file", s.portFile};
    if (!s.log.empty()) {
        args.push_back("--log");
        args.push_back(s.log);
    }
    if (s.port > 0) {
        args.push_back("--port");
        args.push_back(std::to_string(s.port));
    }
    if (!s.memory.empty()) {
        args.push_back("--memory");
        args.push_back(s.memory);
    }
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        // Only async-signal-safe calls here: the parent may have other threads (Qt's, the link's).
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (!s.output.empty()) {
            const int out = open(s.output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (out >= 0) {
                dup2(out, 1);
                dup2(out, 2);
                close(out);
            }
        }
        execv(argv[0], argv.data());
        _exit(127);
    }
    return pid;
}

// The port the server wrote, waiting up to ten seconds; 0 when it did not come up.
inline int waitForPort(const std::string& portFile)
{
    for (int i = 0; i < 400; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
        std::ifstream f(portFile);
        int port = 0;
        if (f >> port && port > 0)
            return port;
    }
    return 0;
}

inline void stop(pid_t pid)
{
    if (pid <= 0)
        return;
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
}

}  // namespace standin
