/*
 * Runs the Python server as a child process and exchanges files with it in a temporary directory:
 * the fixture goes in, and the port, output and log come back. The constructor and restart() both
 * go through launch(), which returns normally only once the port is known. The methods share
 * m_pid: it is above 0 while a child is held, and kill() sets it to -1, which turns the signal
 * methods into no-ops.
 */
#include "tests/common/Standin.h"
#include "tests/common/StandinProcess.h"

#include <json/reader.h>

#include <QString>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <thread>

Standin::Standin(const std::string& mode, const std::string& fixture, bool keepMemory)
    : m_mode(mode), m_keepMemory(keepMemory)
{
    testsupport::writeFile(m_dir / "fixture.json", fixture);
    launch(0);
}

void Standin::launch(int port)
{
    const std::string portPath = (m_dir / "port").string();
    const std::string outPath = (m_dir / "standin.out").string();
    // A port file left by the previous run would be taken for the new server's before that one has
    // started.
    std::remove(portPath.c_str());
    const std::string script = (testsupport::sourceDir() / "tests/peers/standin/standin.py").string();
    standin::Start start;
    start.python = testsupport::python();
    start.script = script;
    start.mode = m_mode;
    start.fixture = (m_dir / "fixture.json").string();
    start.portFile = portPath;
    start.log = (m_dir / "log.jsonl").string();
    start.output = outPath;
    start.port = port;
    if (m_keepMemory)
        start.memory = (m_dir / "memory.pickle").string();
    // The server dies with the test and keeps no hold on the test's output pipes.
    m_pid = standin::start(start);
    m_port = m_pid > 0 ? standin::waitForPort(portPath) : 0;
    if (m_port == 0)
        throw std::runtime_error("stand-in did not start: " + testsupport::readFile(outPath));
}

Standin::~Standin()
{
    resume();  // a stopped server takes no SIGTERM
    standin::stop(m_pid);
}

void Standin::pause()
{
    // The guard matters: after kill() m_pid is -1, and ::kill() with -1 signals every process the
    // user may signal.
    if (m_pid > 0)
        ::kill(m_pid, SIGSTOP);
}

void Standin::resume()
{
    if (m_pid > 0)
        ::kill(m_pid, SIGCONT);
}

void Standin::kill()
{
    if (m_pid > 0) {
        ::kill(m_pid, SIGKILL);
        // Reaps the child, so that it is really gone before restart() launches the next one on its
        // port.
        waitpid(m_pid, nullptr, 0);
    }
    m_pid = -1;
}

void Standin::restart(const std::string& fixture)
{
    kill();
    if (!fixture.empty())
        testsupport::writeFile(m_dir / "fixture.json", fixture);
    // The old port is passed on, so clients find the new server at the same address.
    launch(m_port);
}

QString Standin::portText() const { return QString::number(m_port); }

std::string Standin::logText() const { return testsupport::readFile(m_dir / "log.jsonl"); }

std::vector<Json::Value> Standin::log() const
{
    std::vector<Json::Value> out;
    std::istringstream in(logText());
    std::string line;
    Json::CharReaderBuilder b;
    // A line that does not parse, such as one only half written so far, is left out.
    while (std::getline(in, line)) {
        Json::Value v;
        std::string errors;
        std::istringstream l(line);
        if (Json::parseFromStream(b, l, &v, &errors))
            out.push_back(v);
    }
    return out;
}

std::vector<Json::Value> Standin::requests() const
{
    std::vector<Json::Value> out;
    Json::CharReaderBuilder b;
    for (const Json::Value& e : log()) {
        if (e["kind"].asString() != "json")
            continue;
        Json::Value v;
        std::string errors;
        std::istringstream l(e["raw"].asString());
        if (Json::parseFromStream(b, l, &v, &errors))
            out.push_back(v);
    }
    return out;
}

int Standin::fixturePort()
{
    return std::atoi(testsupport::readFile(testsupport::binaryDir() / "peers/standin.port").c_str());
}

int Standin::closedPort()
{
    // Binding to port 0 lets the system pick a free port, and getsockname() reads which one. The
    // socket never listens and is closed, so the port stays unserved unless another process takes
    // it.
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    close(s);
    return ntohs(a.sin_port);
}

