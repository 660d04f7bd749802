#pragma once
// The SMTP peers of tests/peers/smtp: aiosmtpd (plain, STARTTLS, implicit TLS) and the scripted
// server. Each starts on a free loopback port and reports what it received, line by line.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/common/ChildProcess.h"
#include "tests/common/TestSupport.h"

class SmtpPeer {
public:
    // aiosmtpd: mode "plain", "starttls" or "implicit" (the last two with a certificate); on
    // `port` when given (a stopped peer coming back), else on a free one.
    static std::unique_ptr<SmtpPeer> Aiosmtpd(const std::string& mode, const std::string& cert = {},
                                              const std::string& key = {}, int port = 0)
    {
        std::vector<std::string> argv{testsupport::python(), script("aiosmtpd_peer.py"), mode};
        if (!cert.empty()) {
            argv.push_back(cert);
            argv.push_back(key);
        }
        if (port > 0) {
            argv.push_back("--port");
            argv.push_back(std::to_string(port));
        }
        return std::unique_ptr<SmtpPeer>(new SmtpPeer(argv));
    }

    // The scripted server with a JSON script (see scripted.py).
    static std::unique_ptr<SmtpPeer> Scripted(const std::string& json)
    {
        auto dir = std::make_shared<testsupport::TempDir>();
        testsupport::writeFile(*dir / "script.json", json);
        auto peer = std::unique_ptr<SmtpPeer>(
            new SmtpPeer({testsupport::python(), script("scripted.py"), (*dir / "script.json").string()}));
        peer->m_dir = dir;
        return peer;
    }

    int port() const { return m_port; }
    ~SmtpPeer()
    {
        if (m_child->pid() > 0)
            kill(m_child->pid(), SIGKILL);  // ends the output, so the reader stops
        if (m_reader.joinable())
            m_reader.join();
        m_child.reset();
    }
    // The next line starting with prefix (the prefix removed); empty when none came in time.
    std::string next(const std::string& prefix, int timeoutMs = 20000)
    {
        std::string line;
        while (take(line, timeoutMs))
            if (line.rfind(prefix, 0) == 0)
                return line.substr(prefix.size());
        return {};
    }
    // Every command line ("C: ...") until the peer has been quiet for quietMs.
    std::vector<std::string> commands(int quietMs = 500)
    {
        std::vector<std::string> out;
        std::string line;
        while (take(line, quietMs))
            if (line.rfind("C: ", 0) == 0)
                out.push_back(line.substr(3));
        return out;
    }

    // Every line (of any kind) until the peer has been quiet for quietMs.
    std::vector<std::string> lines(int quietMs = 500)
    {
        std::vector<std::string> out;
        std::string line;
        while (take(line, quietMs))
            out.push_back(line);
        return out;
    }

    static std::string fromHex(const std::string& hex)
    {
        std::string out;
        for (size_t i = 0; i + 1 < hex.size(); i += 2)
            out += char(std::stoi(hex.substr(i, 2), nullptr, 16));
        return out;
    }

private:
    explicit SmtpPeer(const std::vector<std::string>& argv) : m_child(std::make_unique<ChildProcess>(argv))
    {
        std::string line;
        if (m_child->line(line, 20000) && line.rfind("PORT ", 0) == 0)
            m_port = std::stoi(line.substr(5));
        // A reader drains the peer's output at once: a peer blocked on a full pipe would stop
        // answering the library.
        ChildProcess* child = m_child.get();
        m_reader = std::thread([this, child] {
            std::string l;
            while (child->line(l, 600000)) {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_lines.push_back(l);
                m_cv.notify_all();
            }
        });
    }
    bool take(std::string& line, int timeoutMs)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (!m_cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return !m_lines.empty(); }))
            return false;
        line = std::move(m_lines.front());
        m_lines.pop_front();
        return true;
    }
    static std::string script(const std::string& name)
    {
        return (testsupport::sourceDir() / "tests/peers/smtp" / name).string();
    }

    std::shared_ptr<testsupport::TempDir> m_dir;
    std::unique_ptr<ChildProcess> m_child;
    int m_port = 0;
    std::thread m_reader;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<std::string> m_lines;
};
