/*
 * Runs a Python script as a child process with its standard input and output on pipes, so that a
 * test can follow it line by line. The constructor blocks until the child has printed a line or
 * ended, then sorts that line into port() or firstLine(). Later output is read with line(), in
 * order. The destructor kills the child and reaps it.
 */
#pragma once
// A Python peer process on loopback (peer.py): started with a mode, it reports its port and
// serves until the object goes.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tests/common/TestSupport.h"

class NetPeer {
public:
    explicit NetPeer(const std::vector<std::string>& args, bool keepStdin = false)
    {
        int out[2], in[2];
        if (pipe(out) != 0 || pipe(in) != 0)
            return;
        std::string script = (testsupport::sourceDir() / "tests/net/peer.py").string();
        m_pid = fork();
        if (m_pid == 0) {
            dup2(out[1], 1);
            dup2(in[0], 0);
            close(out[0]);
            close(out[1]);
            close(in[0]);
            // If the child kept this write end, its own standard input would never reach its end.
            close(in[1]);
            std::vector<std::string> argv{testsupport::python(), script};
            argv.insert(argv.end(), args.begin(), args.end());
            std::vector<char*> cargs;
            // The pointers lead into argv's strings, so argv must be complete before this loop and
            // live until execv.
            for (auto& a : argv)
                cargs.push_back(a.data());
            cargs.push_back(nullptr);
            execv(cargs[0], cargs.data());
            // _exit skips the exit handlers and stdio buffers copied from the test program. The
            // parent then reads an empty first line and port() stays 0.
            _exit(127);
        }
        // While the parent held this write end, reading would not end after the child exits.
        close(out[1]);
        close(in[0]);
        m_out = fdopen(out[0], "r");
        m_in = in[1];
        if (!keepStdin) {
            close(m_in);
            m_in = -1;
        }
        std::string first = line();
        // "PORT 40512" gives port() 40512 and an empty firstLine(); any other line is kept whole
        // and port() stays 0.
        if (first.rfind("PORT ", 0) == 0)
            m_port = std::stoi(first.substr(5));
        else
            m_first = first;
    }
    ~NetPeer()
    {
        if (m_in >= 0)
            close(m_in);
        // The check matters because kill with -1 would signal every process the user may signal.
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
        if (m_out)
            fclose(m_out);
    }
    NetPeer(const NetPeer&) = delete;
    NetPeer& operator=(const NetPeer&) = delete;

    int port() const { return m_port; }
    int pid() const { return m_pid; }
    const std::string& firstLine() const { return m_first; }
    // Next line of the peer's output, without its line end ("" at the end).
    std::string line()
    {
        // A line longer than the buffer comes back in pieces over several calls.
        char buf[1 << 16];
        if (!m_out || !fgets(buf, sizeof buf, m_out))
            return {};
        std::string s(buf);
        while (!s.empty() && (s.back() == '\n' || s.back() == '\r'))
            s.pop_back();
        return s;
    }
    void closeInput()
    {
        if (m_in >= 0)
            close(m_in);
        // Marks the descriptor as closed, so the destructor does not close a number that may have
        // been reused.
        m_in = -1;
    }

private:
    pid_t m_pid = -1;
    FILE* m_out = nullptr;
    int m_in = -1;
    int m_port = 0;
    std::string m_first;
};
