// The alert e-mail account as row 0 of `Email_Account` on the test run's MariaDB: the default
// row without a file, the file's account copied with its port and time-out, values bound (a
// quote in a host name), passwords that round-trip.
#include "monitor/EmailAccount.h"

#include "core/DatabaseSchema.h"
#include "core/OdbcSession.h"
#include "core/SettingsKeys.h"

#include "platform/MessageService.h"
#include "platform/Registry.h"

#include "tests/common/MariaDbPeer.h"
#include "tests/common/SqlTestDatabase.h"
#include "tests/common/TestSupport.h"

#include <gtest/gtest.h>

using testsupport::MariaDbPeer;

namespace {

// Each test gets its own database on the MariaDB peer, holding just the `Email_Account` table
// built from the schema's own statements, and an account storage switched to SQL. The constructor
// wires storage to the record, the session and the temporary data folder by pointer and path, so
// those members stand beside it for the whole test. A test may put an account file in the folder
// first, then calls InitEmailAccount() before load() and save(). row() looks at the stored columns
// past the storage.
struct SqlSite {
    testsupport::TempDir dir;
    std::string db = MariaDbPeer::uniqueName("email");
    OdbcSession session;
    email::Record record{};
    email::AccountStorage storage{{}};
    platform::ScriptedMessageService boxes;

    SqlSite()
    {
        platform::Registry::setInstancePath(dir / "registry.ini");
        const MariaDbPeer& peer = MariaDbPeer::get();
        peer.query("CREATE DATABASE `" + db + "`");
        for (const QString& st : schema::createStatements(QStringLiteral("Email_Account")))
            peer.query(st.toStdString(), db);
        testsupport::SqlTestDatabase::connect(session, db);
        email::AccountStorage::Env e;
        e.record = &record;
        // With the SQL switch on the account lives in the table, but the data folder still counts:
        // an account file found there is the source of the first row.
        e.sql = true;
        e.session = &session;
        e.dataFolder = QString::fromStdString(dir.path().string()) + "/";
        storage.setEnv(e);
    }
    ~SqlSite()
    {
        // The session goes first, so that no open statement or transaction of its own holds the
        // table when the database is dropped.
        session.Disconnect();
        MariaDbPeer::get().query("DROP DATABASE IF EXISTS `" + db + "`");
        platform::Registry::setInstancePath(std::nullopt);
    }
    std::string row(const std::string& columns) const
    {
        return MariaDbPeer::get().query("SELECT " + columns + " FROM `Email_Account` WHERE `fid` = 0", db);
    }
};

}  // namespace

TEST(EmailAccountSql, WithoutAFileTheDefaultRowIsInserted)
{
    SqlSite s;
    s.storage.InitEmailAccount();
    EXPECT_EQ("1\tqelmo\t25\t20\t1", s.row("`bAuth`, `UserName`, `nHostPort`, `nTimeout`, `dwOptions`"));
    // The password is checked through load() because the column holds it scrambled, unlike the
    // plain columns above.
    EXPECT_EQ("qelmo", s.storage.load().password);
    EXPECT_TRUE(s.boxes.boxes().empty());
}

TEST(EmailAccountSql, FileAccountIsCopiedWithQuotesWhilePortTimeoutAndOptionsTakeTheColumnDefaults)
{
    SqlSite s;
    const auto r = testsupport::run({testsupport::python(),
                                     (testsupport::sourceDir() / "tests/monitor/email_account.py").string(), "encode",
                                     (s.dir / "Default.email").string(),
                                     R"({"HostName": "mx.o'neil.test", "UserName": "alert", "Password": "", "nHostPort": 40000, "nTimeout": 45, "dwOptions": 0, "Mailto": "a@x.test"})"});
    ASSERT_EQ(0, r.exitCode) << r.err;
    s.storage.InitEmailAccount();
    // The file says 40000, 45 and 0, yet the row shows 25, 20 and 1, the same values as the
    // default row; the texts do come from the file.
    EXPECT_EQ("mx.o'neil.test\talert\t25\t20\t1\ta@x.test",
              s.row("`HostName`, `UserName`, `nHostPort`, `nTimeout`, `dwOptions`, `Mailto`"));
    const EmailAccountFields f = s.storage.load();
    EXPECT_EQ(25, f.port);
    EXPECT_EQ("mx.o'neil.test", f.server);
    EXPECT_EQ(QString(), f.password);
}

TEST(EmailAccountSql, SavedValuesRoundTripAndAreCutToTheColumns)
{
    SqlSite s;
    s.storage.InitEmailAccount();
    QString tricky = QStringLiteral("a");
    // This character equals the key's byte for position 1 and so scrambles to 0 in the middle of
    // the password, where a reader that stops at a zero would return just "a".
    tricky += QChar(char16_t(email::key()[1]));
    tricky += QStringLiteral("b");
    for (const QString& pw : {QString(), QString(29, 'p'), tricky}) {
        EmailAccountFields f = s.storage.load();
        f.password = pw;
        // 40000 is above 32767, so a port taken as a signed 16-bit number would come back
        // negative.
        f.port = 40000;
        // 59 characters go in and 50 come back, the width of the column.
        f.to = QString(59, 't');
        s.storage.save(f);
        const EmailAccountFields back = s.storage.load();
        EXPECT_EQ(pw, back.password) << s.row("HEX(`Password`), CHAR_LENGTH(`Password`)");
        EXPECT_EQ(40000, back.port);
        EXPECT_EQ(QString(50, 't'), back.to);
    }
    EmailAccountFields f = s.storage.load();
    f.port = 70000;  // no SMTP port: the usual one is stored
    s.storage.save(f);
    // 70000 does not fit 16 bits and would wrap to 4464; 25 shows that the range is checked before
    // the port is stored.
    EXPECT_EQ("25", s.row("`nHostPort`"));
    EXPECT_TRUE(s.boxes.boxes().empty());
}
