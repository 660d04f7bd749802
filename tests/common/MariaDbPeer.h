#pragma once
// The private MariaDB server of the test run (started by the "mariadb" CTest fixture):
// where it is, ODBC set up to reach it, and its command-line client for checking results.
#include "tests/common/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace testsupport {

struct MariaDbPeer {
    std::string dir, port, socket, dsn, user, password, odbcIni, odbcSysIni;

    // Reads the published file once, points ODBCSYSINI at the peer's driver list and ODBCINI at
    // a private copy of its user data-source file (so a test may add data sources freely).
    // Fails the calling test when the peer is not running.
    static const MariaDbPeer& get();

    // The command-line client as root over the socket, batch mode without column names.
    RunResult client(const std::string& sql, const std::string& database = {}) const;
    // Like client() but returns the output with the final newline removed; a failure is an
    // exception carrying the client's error text.
    std::string query(const std::string& sql, const std::string& database = {}) const;
    // Returns once a transaction waits for a lock on a table of `database` (held by another
    // connection), looking every 50 ms; fails, naming the database and the bound, when none has
    // within `bound`. It reads through the command-line client, so it holds no connection,
    // transaction or lock of its own; call it from a thread other than the one whose statement
    // is to wait.
    // With transactions > 1: once that many wait together.
    ::testing::AssertionResult waitForLockWait(const std::string& database, std::chrono::milliseconds bound,
                                               int transactions = 1) const;
    // A database name no other test process uses.
    static std::string uniqueName(const std::string& prefix);
    // Adds a data source of that name for a server on the loopback port to the process's user
    // data-source file (get() first); returns the name.
    static std::string addDataSource(const std::string& name, const std::string& port);
};

// The three-node Galera cluster of the "galera" CTest fixture (tests/peers/galera.sh) and the
// HAProxy in front of it, whose listener A prefers node 1 and B node 2. The account is the
// shared server's (MariaDbPeer::get() is read first).
class GaleraCluster {
public:
    // Fails the calling test when the cluster is not running.
    static GaleraCluster& get();
    // A node's command-line client (as MariaDbPeer's), n = 1..3.
    const MariaDbPeer& node(int n) const { return m_nodes.at(size_t(n - 1)); }
    // The loopback port of the proxy's listener 'A' or 'B'.
    std::string proxyPort(char listener) const { return listener == 'A' ? m_proxyA : m_proxyB; }
    // SIGKILL to node n; returns once it is gone.
    void kill(int n);
    // Starts node n again; returns once it is synced with the others. Throws when it is not.
    void restart(int n);

private:
    std::string m_env, m_proxyA, m_proxyB;
    std::vector<MariaDbPeer> m_nodes;
};

// A MariaDB server of the test's own, for a test that kills it (the run's shared server stays
// up for the other tests): started through tests/peers/mariadb.sh, reached by the data source
// `dsn`, which is added to the process's user data-source file (MariaDbPeer::get() first).
// Stopped and removed with the object.
class PrivateMariaDb {
public:
    // Throws with the script's output when the server does not start.
    PrivateMariaDb();
    ~PrivateMariaDb();
    PrivateMariaDb(const PrivateMariaDb&) = delete;
    PrivateMariaDb& operator=(const PrivateMariaDb&) = delete;

    // Its address, account and command-line client (as MariaDbPeer's).
    const MariaDbPeer& peer() const { return m_peer; }
    std::string dsn() const { return m_dsn; }
    // SIGKILL to the server; returns once it is gone.
    void kill();
    // Starts it again on its port and data folder; returns once it answers. Throws when it
    // does not.
    void restart();

private:
    TempDir m_dir;
    MariaDbPeer m_peer;
    std::string m_dsn;
    std::string envFile() const;
};

}  // namespace testsupport
