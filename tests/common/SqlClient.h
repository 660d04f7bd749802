// The client whose storage set-up connects it to a database of a MariaDB server of the tests
// (the run's shared one unless another is named), or leaves it in File System Mode when no
// database is given: one station of a test.
#pragma once

#include "app/Subsystems.h"
#include "core/CClientApp.h"
#include "core/OdbcSession.h"
#include "core/ui/ClientRunner.h"
#include "tests/common/MariaDbPeer.h"

#include <QString>

#include <string>

namespace clienttest {

struct SqlClient : ClientRunner {
    const testsupport::MariaDbPeer& peer;
    std::string dsn, database;
    // dsn: the data source to use (empty: the peer's own).
    explicit SqlClient(std::string db, const testsupport::MariaDbPeer& p = testsupport::MariaDbPeer::get(),
                       std::string d = {})
        : ClientRunner(::app::subsystems()), peer(p), dsn(d.empty() ? p.dsn : std::move(d)), database(std::move(db))
    {}
    int setupOdbcDataSource(CClientApp& app) override
    {
        if (database.empty())
            return 0;  // File System Mode
        OdbcSession& s = app.odbc();
        s.SetDataSourceName(QString::fromStdString(dsn));
        s.SetDatabaseName(QString::fromStdString(database));
        return s.Connect(QString::fromStdString(peer.user), QString::fromStdString(peer.password));
    }
};

}  // namespace clienttest
