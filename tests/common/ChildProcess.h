#pragma once
// A peer program (openssl s_server/s_client, a Python peer) with its standard input and its merged
// output on pipes: lines are read with a time-out so a silent peer fails a test instead of
// hanging it. The process is killed when the object goes.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

class ChildProcess {
public:
    explicit ChildProcess(std::vector<std::string> argv, const std::vector<std::string>& env = {})
    {
        int out[2], in[2];
        if (pipe2(out, O_CLOEXEC) != 0 || pipe2(in, O_CLOEXEC) != 0)
            return;
        m_pid = fork();
        if (m_pid == 0) {
            dup2(out[1], 1);
            dup2(out[1], 2);
            dup2(in[0], 0);
            for (const auto& e : env)
                putenv(const_cast<char*>(e.c_str()));
            std::vector<char*> args;
            for (auto& a : argv)
                args.push_back(a.data());
            args.push_back(nullptr);
            execvp(args[0], args.data());
            _exit(127);
        }
        close(out[1]);
        close(in[0]);
        m_out = out[0];
        m_in = in[1];
    }
    ~ChildProcess()
    {
        closeInput();
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
        if (m_out >= 0)
            close(m_out);
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    void write(const std::string& text)
    {
        if (m_in >= 0)
            [[maybe_unused]] auto n = ::write(m_in, text.data(), text.size());
    }
    void closeInput()
    {
        if (m_in >= 0)
            close(m_in);
        m_in = -1;
    }
    // The next line without its end; false when the output ended or nothing came in time.
    bool line(std::string& text, int timeoutMs = 60000)
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (true) {
            size_t nl = m_buffer.find('\n');
            if (nl != std::string::npos) {
                text = m_buffer.substr(0, nl);
                if (!text.empty() && text.back() == '\r')
                    text.pop_back();
                m_buffer.erase(0, nl + 1);
                m_all += text + "\n";
                return true;
            }
            if (!fill(deadline))
                return false;
        }
    }
    // Reads lines until one contains the text; false when it never came.
    bool waitFor(const std::string& part, std::string* found = nullptr, int timeoutMs = 60000)
    {
        std::string l;
        while (line(l, timeoutMs))
            if (l.find(part) != std::string::npos) {
                if (found)
                    *found = l;
                return true;
            }
        return false;
    }
    // Everything until the process ends (or the time-out), including lines read before.
    std::string rest(int timeoutMs = 60000)
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (fill(deadline)) {
        }
        m_all += m_buffer;
        m_buffer.clear();
        return m_all;
    }
    int exitCode()
    {
        int status = 0;
        if (m_pid > 0 && waitpid(m_pid, &status, 0) == m_pid) {
            m_pid = -1;
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        return -1;
    }
    int pid() const { return m_pid; }

private:
    bool fill(std::chrono::steady_clock::time_point deadline)
    {
        if (m_out < 0)
            return false;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        pollfd p{m_out, POLLIN, 0};
        if (poll(&p, 1, int(left.count())) <= 0)
            return false;
        char chunk[4096];
        ssize_t n = ::read(m_out, chunk, sizeof chunk);
        if (n <= 0)
            return false;
        m_buffer.append(chunk, size_t(n));
        return true;
    }

    pid_t m_pid = -1;
    int m_out = -1;
    int m_in = -1;
    std::string m_buffer;
    std::string m_all;
};
