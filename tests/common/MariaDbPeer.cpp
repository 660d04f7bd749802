/*
 * Connects tests to MariaDB servers that run outside the test process and are described by
 * KEY=value files. MariaDbPeer::get() underlies the rest: it makes the private ODBC file that
 * addDataSource() appends to, and both PrivateMariaDb and GaleraCluster take their ODBC paths from
 * it. SQL goes through the command-line client, while bash scripts start and restart servers; a
 * failing exit status there becomes an exception.
 */
#include "tests/common/MariaDbPeer.h"

#include "tests/common/WaitUntil.h"

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <stdexcept>

namespace testsupport {

const MariaDbPeer& MariaDbPeer::get()
{
    static std::unique_ptr<MariaDbPeer> peer;
    static std::unique_ptr<TempDir> iniDir;
    // The static is filled only at the very end, so a call that throws leaves it empty and the
    // next call tries everything again.
    if (peer)
        return *peer;
    const auto envPath = binaryDir() / "peers" / "mariadb.env";
    std::ifstream in(envPath);
    if (!in)
        throw std::runtime_error("the MariaDB peer is not running (no " + envPath.string() +
                                 "): run the test through ctest so the fixture starts it");
    std::map<std::string, std::string> kv;
    for (std::string line; std::getline(in, line);) {
        // Only the first '=' splits, so "A=b=c" gives key "A" and value "b=c"; a line without '='
        // is skipped.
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
    // Tests append data sources to this copy, which leaves the file named by ODBCINI untouched. It
    // lasts as long as the static iniDir.
    writeFile(p->odbcIni, readFile(kv["ODBCINI"]));
    // The ODBC driver manager finds its files through these two variables, so get() has to run
    // before the process's first connection.
    setenv("ODBCSYSINI", p->odbcSysIni.c_str(), 1);
    setenv("ODBCINI", p->odbcIni.c_str(), 1);
    peer = std::move(p);
    return *peer;
}

RunResult MariaDbPeer::client(const std::string& sql, const std::string& database) const
{
    // The client accepts --no-defaults only as its first option; with it, option files on the
    // machine cannot change the output.
    std::vector<std::string> argv = {
        "mariadb", "--no-defaults", "-S", socket, "-uroot", "-N", "-B", "--default-character-set=utf8mb4"};
    if (!database.empty())
        argv.push_back(database);
    return run(argv, sql);
}

std::string MariaDbPeer::query(const std::string& sql, const std::string& database) const
{
    RunResult r = client(sql, database);
    if (r.exitCode != 0)
        throw std::runtime_error("mariadb: " + r.err);
    // Just one newline goes, so a last row that is an empty string still shows: "a\n\n" becomes
    // "a\n".
    if (!r.out.empty() && r.out.back() == '\n')
        r.out.pop_back();
    return r.out;
}

namespace {

// How many transactions SHOW ENGINE INNODB STATUS (as the batch-mode client prints it, its line
// breaks written "\n") shows waiting for a lock on a table of database: the line after each
// "TRX HAS BEEN WAITING" names the lock waited for and its table as `db`.`table`.
int lockWaits(const std::string& status, const std::string& database)
{
    // The quotes and the dot make the name match whole: for database "t1" the text is "`t1`.`",
    // which a table in "t10" does not contain.
    const std::string waiting = "TRX HAS BEEN WAITING", table = "`" + database + "`.`";
    int found = 0;
    for (size_t at = status.find(waiting); at != std::string::npos; at = status.find(waiting, at + 1)) {
        // The break is two characters here, a backslash and an n, hence the step of 2 to reach the
        // start of the next line.
        const size_t lock = status.find("\\n", at);
        if (lock == std::string::npos)
            break;
        // Only the line between the two breaks is searched, so a table named further down the
        // report is not counted; without a second break the rest of the text is that line.
        const size_t end = status.find("\\n", lock + 2);
        if (status.substr(lock, end == std::string::npos ? std::string::npos : end - lock).find(table) !=
            std::string::npos)
            ++found;
    }
    return found;
}

}  // namespace

::testing::AssertionResult MariaDbPeer::waitForLockWait(const std::string& database,
                                                        std::chrono::milliseconds bound, int transactions) const
{
    // Not information_schema.INNODB_LOCK_WAITS (or INNODB_TRX): those read a copy that the server
    // takes again only after 0.1 s in which nobody read it, so a poll quicker than that, or any
    // other client reading them meanwhile, keeps seeing the copy from before the wait. The
    // status report is made anew on every call.
    if (testsupport::waitUntil([&] { return lockWaits(query("SHOW ENGINE INNODB STATUS"), database) >= transactions; }, bound,
                               std::chrono::milliseconds(50)))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "not " << transactions << " transaction(s) waited for a lock on a table of `"
                                         << database << "` within " << bound.count() << " ms";
}

std::string MariaDbPeer::uniqueName(const std::string& prefix)
{
    // The pid keeps processes apart and the counter keeps calls apart: prefix "db" in process 412
    // gives "db_412_1", then "db_412_2".
    static std::atomic<int> counter{0};
    return prefix + "_" + std::to_string(getpid()) + "_" + std::to_string(++counter);
}

namespace {

// A file that cannot be opened gives an empty map, not an error; GaleraCluster::get() relies on
// that to tell that no cluster is running.
std::map<std::string, std::string> readEnvFile(const std::string& path)
{
    std::ifstream in(path);
    std::map<std::string, std::string> kv;
    for (std::string line; std::getline(in, line);) {
        auto eq = line.find('=');
        if (eq != std::string::npos)
            kv[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return kv;
}

std::string mariadbScript() { return (sourceDir() / "tests/peers/mariadb.sh").string(); }

}  // namespace

// Start, restart, stop and kill() all find the server through this one file, so it has to stay in
// place for the object's whole life.
std::string PrivateMariaDb::envFile() const { return (m_dir / "mariadb.env").string(); }

PrivateMariaDb::PrivateMariaDb()
{
    const MariaDbPeer& shared = MariaDbPeer::get();
    const RunResult r = run({"bash", mariadbScript(), "start", envFile()});
    if (r.exitCode != 0)
        throw std::runtime_error("the private MariaDB server did not start: " + r.out + r.err);
    auto kv = readEnvFile(envFile());
    m_peer.dir = kv["DIR"];
    m_peer.port = kv["PORT"];
    m_peer.socket = kv["SOCKET"];
    m_peer.user = kv["USER"];
    m_peer.password = kv["PASSWORD"];
    m_peer.odbcIni = shared.odbcIni;
    m_peer.odbcSysIni = shared.odbcSysIni;
    m_dsn = MariaDbPeer::addDataSource(MariaDbPeer::uniqueName("DorielOwn"), m_peer.port);
    m_peer.dsn = m_dsn;
}

std::string MariaDbPeer::addDataSource(const std::string& name, const std::string& port)
{
    // Appending keeps the sources added earlier, and the leading newline puts the section header
    // on its own line even if the file did not end with one.
    std::ofstream ini(get().odbcIni, std::ios::app);
    ini << "\n[" << name << "]\nDriver=MariaDB Unicode\nSERVER=127.0.0.1\nPORT=" << port << "\n";
    return name;
}

GaleraCluster& GaleraCluster::get()
{
    static std::unique_ptr<GaleraCluster> cluster;
    if (cluster)
        return *cluster;
    const MariaDbPeer& shared = MariaDbPeer::get();
    auto c = std::make_unique<GaleraCluster>();
    c->m_env = (binaryDir() / "peers" / "galera.env").string();
    auto kv = readEnvFile(c->m_env);
    if (kv.empty())
        throw std::runtime_error("the Galera cluster is not running (no " + c->m_env +
                                 "): run the test through ctest so the fixture starts it");
    c->m_proxyA = kv["PROXY_PORT_A"];
    c->m_proxyB = kv["PROXY_PORT_B"];
    for (int n = 1; n <= 3; ++n) {
        // The copy brings the shared account and ODBC paths; what differs for each node is then
        // overwritten.
        MariaDbPeer node = shared;
        node.dir = kv["DIR"];
        node.port = kv["PORT" + std::to_string(n)];
        node.socket = kv["SOCKET" + std::to_string(n)];
        // Fixed names are enough, because the cluster is set up once and the file is private to
        // this process.
        node.dsn = MariaDbPeer::addDataSource("DorielNode" + std::to_string(n), node.port);
        c->m_nodes.push_back(node);
    }
    cluster = std::move(c);
    return *cluster;
}

void GaleraCluster::kill(int n)
{
    const RunResult r =
        run({"bash", (sourceDir() / "tests/peers/galera.sh").string(), "kill", m_env, std::to_string(n)});
    if (r.exitCode != 0)
        throw std::runtime_error("node " + std::to_string(n) + " was not killed: " + r.out + r.err);
}

void GaleraCluster::restart(int n)
{
    const RunResult r =
        run({"bash", (sourceDir() / "tests/peers/galera.sh").string(), "restart", m_env, std::to_string(n)});
    if (r.exitCode != 0)
        throw std::runtime_error("node " + std::to_string(n) + " did not join again: " + r.out + r.err);
    std::cout << r.out;  // how it came back: by an incremental or a whole transfer
}

// This runs before m_dir is destroyed, so the script can still read the file. Its exit status is
// not looked at.
PrivateMariaDb::~PrivateMariaDb() { run({"bash", mariadbScript(), "stop", envFile()}); }

void PrivateMariaDb::kill()
{
    // The pid is read anew for each kill, so one written by a restart in between is picked up.
    const pid_t pid = pid_t(std::stol(readEnvFile(envFile())["PID"]));
    // The server is the script's child, not ours, so there is no waitpid: its pidfd becomes
    // readable when it has ended (bounded at 30 s). Opened first, so the pid cannot be reused.
    const int fd = int(::syscall(SYS_pidfd_open, pid, 0));
    ::kill(pid, SIGKILL);
    if (fd >= 0) {
        pollfd p{fd, POLLIN, 0};
        // A poll interrupted by a signal returns -1 with EINTR and is repeated; a result of 1
        // (ended) or 0 (time up) leaves the loop.
        while (::poll(&p, 1, 30000) < 0 && errno == EINTR) {}
        ::close(fd);
    }
}

void PrivateMariaDb::restart()
{
    // m_peer and m_dsn are not read again afterwards, so they hold only as long as the server
    // returns on the same port and socket.
    const RunResult r = run({"bash", mariadbScript(), "restart", envFile()});
    if (r.exitCode != 0)
        throw std::runtime_error("the private MariaDB server did not start again: " + r.out + r.err);
}

}  // namespace testsupport
