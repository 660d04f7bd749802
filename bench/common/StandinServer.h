#pragma once
// The stand-in communication server in model mode for one benchmark run: started with a site
// file, its port read back from the port file it writes, stopped when the object goes. Needs
// DORIEL_SOURCE_DIR and DORIEL_PYTHON, which the benchmarks' targets define.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

namespace bench {

class StandinServer {
public:
    // log: the file of decoded frames the server appends to; empty for none.
    StandinServer(const std::string& site, const std::string& portFile, const std::string& log = {})
    {
        const std::string script = std::string(DORIEL_SOURCE_DIR) + "/tests/peers/standin/standin.py";
        m_pid = fork();
        if (m_pid == 0) {
            if (log.empty())
                execl(DORIEL_PYTHON, DORIEL_PYTHON, script.c_str(), "model", site.c_str(), "--port-file",
                      portFile.c_str(), static_cast<char*>(nullptr));
            else
                execl(DORIEL_PYTHON, DORIEL_PYTHON, script.c_str(), "model", site.c_str(), "--port-file",
                      portFile.c_str(), "--log", log.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        for (int i = 0; i < 400 && !m_port; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
            std::ifstream f(portFile);
            f >> m_port;
        }
    }
    ~StandinServer()
    {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
        }
    }
    StandinServer(const StandinServer&) = delete;
    StandinServer& operator=(const StandinServer&) = delete;

    // 0 when the server did not come up.
    int port() const { return m_port; }

private:
    pid_t m_pid = -1;
    int m_port = 0;
};

}  // namespace bench
