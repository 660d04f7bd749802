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

}  // namespace testsupport
