#pragma once
// The one way a SQL test reaches the run's private MariaDB server: a database of the test's own
// with a session connected to it and, unless told otherwise, the users' tables (tags, pictures,
// profiles) created; or connect() for a session of the test's (an application's) to a database.
#include "core/DatabaseSchema.h"
#include "core/OdbcSession.h"

#include "tests/common/MariaDbPeer.h"

#include <gtest/gtest.h>

#include <string>

namespace testsupport {

// A database name of the test's own on the shared server, for a client to make; the database is
// dropped at the end of the test.
struct OwnDatabaseName {
    std::string name;
    explicit OwnDatabaseName(const std::string& prefix) : name(MariaDbPeer::uniqueName(prefix)) {}
    ~OwnDatabaseName() { MariaDbPeer::get().query("DROP DATABASE IF EXISTS `" + name + "`"); }
    OwnDatabaseName(const OwnDatabaseName&) = delete;
    OwnDatabaseName& operator=(const OwnDatabaseName&) = delete;
};

struct SqlTestDatabase {
    const MariaDbPeer& peer = MariaDbPeer::get();
    std::string name;
    OdbcSession s;

    // A failure is fatal to the caller: call it under ASSERT_NO_FATAL_FAILURE.
    void open(const std::string& prefix, bool userTables = true)
    {
        name = MariaDbPeer::uniqueName(prefix);
        ASSERT_NO_FATAL_FAILURE(connect(s, QString::fromStdString(name)));
        if (!userTables)
            return;
        for (const char* t : {"Tbl_Tags_UID", "Tbl_users_picture", "Tbl_users_profile"})
            for (const QString& st : schema::createStatements(t))
                ASSERT_EQ(1, s.Execute(st)) << st.toStdString();
    }

    // Points a session at a database of the server (created when missing, as the session
    // does) and connects it. A failure is fatal to the caller, as open()'s.
    static void connect(OdbcSession& session, const QString& database)
    {
        const MariaDbPeer& peer = MariaDbPeer::get();
        session.SetDataSourceName(QString::fromStdString(peer.dsn));
        session.SetDatabaseName(database);
        ASSERT_EQ(1, session.Connect(QString::fromStdString(peer.user), QString::fromStdString(peer.password)))
            << session.GetLastError().toStdString();
    }
    static void connect(OdbcSession& session, const std::string& database)
    {
        connect(session, QString::fromStdString(database));
    }

    // Makes the writes (event "INSERT" or "UPDATE") of a table fail where `when` holds, an
    // expression over NEW: with conflicts > 0, the first that many of the session that writes
    // fail as a lost conflict (1213) and the later ones pass; with conflicts == 0 every one is
    // refused. One such trigger a table and event. A failure is fatal to the caller.
    static void failWrites(OdbcSession& session, const QString& table, const QString& event, const QString& when,
                           int conflicts)
    {
        const QString name = QStringLiteral("fail_%1_%2").arg(table, event.toLower());
        const QString body =
            conflicts > 0
                ? QStringLiteral("IF (%1) AND IFNULL(@`%2`, 0) < %3 THEN SET @`%2` = IFNULL(@`%2`, 0) + 1; "
                                 "SIGNAL SQLSTATE '40001' SET MYSQL_ERRNO = 1213, MESSAGE_TEXT = "
                                 "'Deadlock found when trying to get lock; try restarting transaction'; END IF")
                      .arg(when, name)
                      .arg(conflicts)
                : QStringLiteral("IF (%1) THEN SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'refused'; END IF").arg(when);
        ASSERT_EQ(1, session.Execute(QStringLiteral("CREATE TRIGGER `%1` BEFORE %2 ON `%3` FOR EACH ROW %4")
                                         .arg(name, event, table, body)))
            << session.GetLastError().toStdString();
    }
};

}  // namespace testsupport
