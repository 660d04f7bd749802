#pragma once
// The private MariaDB server of the test run (started by the "mariadb" CTest fixture):
// where it is, ODBC set up to reach it, and its command-line client for checking results.
#include "tests/common/TestSupport.h"

#include <string>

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
    // A database name no other test process uses.
    static std::string uniqueName(const std::string& prefix);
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
