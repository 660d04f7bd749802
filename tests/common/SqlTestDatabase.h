#pragma once
// A database of a test's own on the run's private MariaDB server, with a session connected to it
// and, unless told otherwise, the users' tables (tags, pictures, profiles) created.
#include "core/DatabaseSchema.h"
#include "core/OdbcSession.h"

#include "tests/common/MariaDbPeer.h"

#include <gtest/gtest.h>

#include <string>

namespace testsupport {

struct SqlTestDatabase {
    const MariaDbPeer& peer = MariaDbPeer::get();
    std::string name;
    OdbcSession s;

    // A failure is fatal to the caller: call it under ASSERT_NO_FATAL_FAILURE.
    void open(const std::string& prefix, bool userTables = true)
    {
        name = MariaDbPeer::uniqueName(prefix);
        s.SetDataSourceName(QString::fromStdString(peer.dsn));
        s.SetDatabaseName(QString::fromStdString(name));
        ASSERT_EQ(1, s.Connect(QString::fromStdString(peer.user), QString::fromStdString(peer.password)))
            << s.GetLastError().toStdString();
        if (!userTables)
            return;
        for (const char* t : {"Tbl_Tags_UID", "Tbl_users_picture", "Tbl_users_profile"})
            for (const QString& st : schema::createStatements(t))
                ASSERT_EQ(1, s.Execute(st)) << st.toStdString();
    }
};

}  // namespace testsupport
