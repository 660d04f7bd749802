#pragma once
// Peers of the TLS tests: openssl s_server, and the modes of tests/net/peer.py, each a child
// process with its port.
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "TestCerts.h"
#include "tests/common/ChildProcess.h"
#include "tests/common/TestSupport.h"

// openssl s_server on a free port with the given certificate and extra arguments.
class SServer {
public:
    SServer(const TestCerts& certs, const std::string& cert, std::vector<std::string> extra = {})
    {
        // Line-buffered, so what it prints arrives as it happens.
        std::vector<std::string> argv{"stdbuf",  "-oL",
                                      "openssl", "s_server",
                                      "-accept", "0",
                                      "-cert",   certs.path(cert + ".pem"),
                                      "-key",    certs.path(cert + ".key")};
        argv.insert(argv.end(), extra.begin(), extra.end());
        process = std::make_unique<ChildProcess>(argv);
        std::string line;
        if (process->waitFor("ACCEPT", &line))
            port = std::atoi(line.substr(line.rfind(':') + 1).c_str());
    }
    std::unique_ptr<ChildProcess> process;
    int port = 0;
};

// A mode of tests/net/peer.py with its port (or, for a mode that prints no port, its first line).
class PyPeer {
public:
    explicit PyPeer(std::vector<std::string> args)
    {
        args.insert(args.begin(), (testsupport::sourceDir() / "tests/net/peer.py").string());
        args.insert(args.begin(), testsupport::python());
        process = std::make_unique<ChildProcess>(args);
        std::string line;
        if (process->line(line) && line.rfind("PORT ", 0) == 0)
            port = std::atoi(line.c_str() + 5);
        else
            first = line;
    }
    std::unique_ptr<ChildProcess> process;
    int port = 0;
    std::string first;
};
