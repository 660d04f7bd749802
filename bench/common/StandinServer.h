#pragma once
// The stand-in communication server in model mode for one benchmark run, started the tests' way
// (tests/common/StandinProcess.h): with a site file, its port read back from the port file it
// writes, stopped when the object goes or the benchmark dies. Needs DORIEL_SOURCE_DIR and
// DORIEL_PYTHON, which the benchmarks' targets define.
#include "tests/common/StandinProcess.h"

#include <string>

namespace bench {

class StandinServer {
public:
    // log: the file of decoded frames the server appends to; empty for none. mode "script"
    // plays a script file instead of a site.
    StandinServer(const std::string& site, const std::string& portFile, const std::string& log = {},
                  const std::string& mode = "model")
    {
        m_pid = standin::start({DORIEL_PYTHON,
                                std::string(DORIEL_SOURCE_DIR) + "/tests/peers/standin/standin.py",
                                mode,
                                site,
                                portFile,
                                log,
                                {}});
        m_port = m_pid > 0 ? standin::waitForPort(portFile) : 0;
    }
    ~StandinServer() { standin::stop(m_pid); }
    StandinServer(const StandinServer&) = delete;
    StandinServer& operator=(const StandinServer&) = delete;

    // 0 when the server did not come up.
    int port() const { return m_port; }

private:
    pid_t m_pid = -1;
    int m_port = 0;
};

}  // namespace bench
