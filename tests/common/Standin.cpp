#include "tests/common/Standin.h"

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
#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <thread>

Standin::Standin(const std::string& mode, const std::string& fixture)
{
    const std::string fixturePath = (m_dir / "fixture.json").string();
    const std::string portPath = (m_dir / "port").string();
    const std::string logPath = (m_dir / "log.jsonl").string();
    const std::string outPath = (m_dir / "standin.out").string();
    testsupport::writeFile(fixturePath, fixture);
    const std::string script = (testsupport::sourceDir() / "tests/peers/standin/standin.py").string();
    const std::string py = testsupport::python();
    m_pid = fork();
    if (m_pid == 0) {
        // Only async-signal-safe calls here: the test may have other threads (Qt's, the link's).
        // The server dies with the test and keeps no hold on the test's output pipes.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out >= 0) {
            dup2(out, 1);
            dup2(out, 2);
            close(out);
        }
        execl(py.c_str(), py.c_str(), script.c_str(), mode.c_str(), fixturePath.c_str(), "--port-file", portPath.c_str(),
              "--log", logPath.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    for (int i = 0; i < 400 && m_port == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
        const std::string text = testsupport::readFile(portPath);
        if (!text.empty())
            m_port = std::atoi(text.c_str());
    }
    if (m_port == 0)
        throw std::runtime_error("stand-in did not start: " + testsupport::readFile(outPath));
}

Standin::~Standin()
{
    if (m_pid > 0) {
        kill(m_pid, SIGTERM);
        waitpid(m_pid, nullptr, 0);
    }
}

QString Standin::portText() const { return QString::number(m_port); }

std::string Standin::logText() const { return testsupport::readFile(m_dir / "log.jsonl"); }

std::vector<Json::Value> Standin::log() const
{
    std::vector<Json::Value> out;
    std::istringstream in(logText());
    std::string line;
    Json::CharReaderBuilder b;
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

