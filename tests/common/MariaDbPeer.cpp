#include "tests/common/MariaDbPeer.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <stdexcept>

namespace testsupport {

const MariaDbPeer& MariaDbPeer::get()
{
    static std::unique_ptr<MariaDbPeer> peer;
    static std::unique_ptr<TempDir> iniDir;
    if (peer)
        return *peer;
    const auto envPath = binaryDir() / "peers" / "mariadb.env";
    std::ifstream in(envPath);
    if (!in)
        throw std::runtime_error("the MariaDB peer is not running (no " + envPath.string() +
                                 "): run the test through ctest so the fixture starts it");
    std::map<std::string, std::string> kv;
    for (std::string line; std::getline(in, line);) {
        auto eq = line.find('=');
        if (eq != std::string::npos)
            kv[line.substr(0, eq)] = line.substr(eq + 1);
    }
    auto p = std::make_unique<MariaDbPeer>();
    p->dir = kv["DIR"];
    p->port = kv["PORT"];
    p->socket = kv["SOCKET"];
    p->dsn = kv["DSN"];
    p->user = kv["USER"];
    p->password = kv["PASSWORD"];
    p->odbcSysIni = kv["ODBCSYSINI"];
    iniDir = std::make_unique<TempDir>();
    p->odbcIni = (iniDir->path() / "odbc.ini").string();
    writeFile(p->odbcIni, readFile(kv["ODBCINI"]));
    setenv("ODBCSYSINI", p->odbcSysIni.c_str(), 1);
    setenv("ODBCINI", p->odbcIni.c_str(), 1);
    peer = std::move(p);
    return *peer;
}

RunResult MariaDbPeer::client(const std::string& sql, const std::string& database) const
{
    std::vector<std::string> argv = {"mariadb", "--no-defaults", "-S", socket, "-uroot", "-N", "-B",
                                     "--default-character-set=utf8mb4"};
    if (!database.empty())
        argv.push_back(database);
    return run(argv, sql);
}

std::string MariaDbPeer::query(const std::string& sql, const std::string& database) const
{
    RunResult r = client(sql, database);
    if (r.exitCode != 0)
        throw std::runtime_error("mariadb: " + r.err);
    if (!r.out.empty() && r.out.back() == '\n')
        r.out.pop_back();
    return r.out;
}

std::string MariaDbPeer::uniqueName(const std::string& prefix)
{
    static std::atomic<int> counter{0};
    return prefix + "_" + std::to_string(getpid()) + "_" + std::to_string(++counter);
}

}  // namespace testsupport
