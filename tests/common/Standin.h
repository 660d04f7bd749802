#pragma once
// The stand-in communication server (tests/peers/standin/standin.py) for one test, in script or
// model mode, on a free loopback port; it ends with the test process even when a test crashes.
#include "tests/common/TestSupport.h"

#include <json/value.h>

#include <QString>

#include <string>
#include <vector>

class Standin {
public:
    // mode "script" or "model"; fixture is the script or site fixture as JSON text. With
    // keepMemory (model mode) the controllers' memory survives kill() and restart().
    Standin(const std::string& mode, const std::string& fixture, bool keepMemory = false);
    ~Standin();
    Standin(const Standin&) = delete;
    Standin& operator=(const Standin&) = delete;

    // The server killed (SIGKILL) where it stands, and started again on the same port with
    // the same log and memory file; a fixture given replaces the old one (its faults, say).
    void kill();
    void restart(const std::string& fixture = {});
    bool running() const { return m_pid > 0; }
    // The server stopped where it stands (SIGSTOP): connections are still taken by the system,
    // and nothing is answered, until it is continued (SIGCONT).
    void pause();
    void resume();

    int port() const { return m_port; }
    QString portText() const;
    // The log lines so far, parsed, and as written.
    std::vector<Json::Value> log() const;
    std::string logText() const;
    // The JSON requests the server received (model mode), parsed.
    std::vector<Json::Value> requests() const;

    // The port of the run's shared model-mode instance (CTest fixture "standin").
    static int fixturePort();
    // A loopback port nobody listens on.
    static int closedPort();

private:
    void launch(int port);

    testsupport::TempDir m_dir;
    std::string m_mode;
    bool m_keepMemory = false;
    int m_pid = -1;
    int m_port = 0;
};
