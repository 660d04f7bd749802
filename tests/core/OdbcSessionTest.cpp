// The ODBC session against the private MariaDB server: results, types, BLOBs, reconnects and
// the data-source helpers, checked against what the server's own client prints.
#include "core/CBlobBuffer.h"
#include "tests/common/MariaDbPeer.h"
#include "tests/common/SqlTestDatabase.h"
#include "core/OdbcSession.h"

#include "platform/Clock.h"
#include "platform/Log.h"
#include "platform/MessageService.h"

#include <gtest/gtest.h>

#include <sql.h>
#include <sqlext.h>

#include <QCryptographicHash>
#include <QRegularExpression>

#include <algorithm>
#include <chrono>
#include <iostream>

#include <cstring>
#include <future>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

using testsupport::MariaDbPeer;

namespace {

// A session connected to a fresh database of its own.
struct Db {
    const MariaDbPeer& peer = MariaDbPeer::get();
    std::string name = MariaDbPeer::uniqueName("odbc");
    OdbcSession s;
    Db()
    {
        testsupport::SqlTestDatabase::connect(s, name);
    }
    std::string q(const std::string& sql) { return peer.query(sql, name); }
    int64_t connectionId()
    {
        SqlStatement st(s, "SELECT CONNECTION_ID() AS id");
        EXPECT_TRUE(st.execute());
        EXPECT_TRUE(st.next());
        return st.integer("ID").value_or(0);
    }
};

}  // namespace

TEST(OdbcSession, ConnectCreatesAndSelectsTheDatabase)
{
    platform::ScriptedMessageService boxes;
    Db db;
    ASSERT_TRUE(db.s.IsConnected());
    EXPECT_EQ(db.name, db.peer.query("SELECT SCHEMA_NAME FROM information_schema.SCHEMATA WHERE SCHEMA_NAME='" +
                                     db.name + "'"));
    EXPECT_EQ("utf8mb4", db.peer.query("SELECT DEFAULT_CHARACTER_SET_NAME FROM information_schema.SCHEMATA "
                                       "WHERE SCHEMA_NAME='" + db.name + "'"));
    EXPECT_EQ(1, db.s.DatabaseExists(QString::fromStdString(db.name).toUpper()));
    EXPECT_EQ(0, db.s.DatabaseExists("no_such_database_here"));
    // The database is selected: an unqualified table lands in it.
    ASSERT_EQ(1, db.s.Execute("CREATE TABLE `t` (`a` INT)"));
    EXPECT_EQ("t", db.q("SHOW TABLES"));
    EXPECT_TRUE(boxes.boxes().empty());
}

TEST(OdbcSession, ConnectFailureLeavesTheDriverTextAndShowsNothing)
{
    platform::ScriptedMessageService boxes;
    const MariaDbPeer& peer = MariaDbPeer::get();
    OdbcSession s;
    s.SetDataSourceName(QString::fromStdString(peer.dsn));
    EXPECT_EQ(0, s.Connect(QString::fromStdString(peer.user), "wrong password"));
    EXPECT_FALSE(s.IsConnected());
    EXPECT_TRUE(s.GetLastError().startsWith("\t\t")) << s.GetLastError().toStdString();
    EXPECT_TRUE(s.GetLastError().contains("Access denied")) << s.GetLastError().toStdString();
    EXPECT_TRUE(boxes.boxes().empty());
    // Never connected: nothing to reconnect with.
    EXPECT_EQ(0, s.Execute("SELECT 1"));
}

TEST(OdbcSession, LongTableIsReadWholeInOrder)
{
    Db db;
    ASSERT_EQ(1, db.s.Execute("CREATE TABLE `big` (`id` INT PRIMARY KEY, `label` VARCHAR(20))"));
    ASSERT_EQ(1, db.s.Execute("INSERT INTO `big` SELECT seq, CONCAT('row ', seq) FROM seq_1_to_2500"));
    SqlStatement st(db.s, "SELECT `id`, `label` FROM `big` ORDER BY `id`");
    ASSERT_TRUE(st.execute());
    int expected = 1;
    for (; st.next(); ++expected) {
        ASSERT_EQ(expected, st.integer("id"));
        ASSERT_EQ(QString("row %1").arg(expected), st.text("LABEL"));
    }
    EXPECT_EQ(2501, expected);
    // The end stays the end.
    EXPECT_FALSE(st.next());
    EXPECT_EQ(std::nullopt, st.integer("id"));

    // An empty result is a success with no rows.
    SqlStatement none(db.s, "SELECT `id` FROM `big` WHERE `id` < 0");
    ASSERT_TRUE(none.execute());
    EXPECT_FALSE(none.next());
}

TEST(OdbcSession, EveryColumnTypeReadsAsTheServerPrintsIt)
{
    Db db;
    ASSERT_EQ(1, db.s.Execute(
                     "CREATE TABLE `types` (`ti` TINYINT, `tu` TINYINT UNSIGNED, `si` SMALLINT, `su` SMALLINT UNSIGNED,"
                     " `i` INT, `iu` INT UNSIGNED, `bi` BIGINT, `bu` BIGINT UNSIGNED, `r` FLOAT, `d` DOUBLE,"
                     " `dt` DATETIME, `b` BIT(1), `bin` BINARY(4), `vc` VARCHAR(30), `dec` DECIMAL(10,2),"
                     " `dd` DATE)"));
    ASSERT_EQ(1, db.s.Execute(QString::fromUtf8(
                     "INSERT INTO `types` VALUES (-128, 255, -32768, 65535, -2147483648, 4294967295,"
                     " -9223372036854775808, 18446744073709551615, 1.5, -2.25, '2026-03-01 12:34:56', 1,"
                     " X'00FF10AB', '門禁 Zugang ñ', -12345678.90, '1999-12-31')")));

    SqlStatement st(db.s, "SELECT * FROM `types`");
    ASSERT_TRUE(st.execute());
    ASSERT_TRUE(st.next());
    ASSERT_EQ(16, st.columnCount());
    auto integer = [&](const char* c) { return std::to_string(st.integer(c).value()); };
    auto whole = [&](const char* c) { return std::to_string(st.unsignedInteger(st.columnIndex(c)).value()); };
    auto text = [&](const char* c) { return st.text(c).value().toStdString(); };
    const std::string ours = integer("ti") + "\t" + whole("tu") + "\t" + integer("si") + "\t" + whole("su") + "\t" +
                             integer("i") + "\t" + whole("iu") + "\t" + integer("bi") + "\t" + whole("bu") + "\t" +
                             QString::number(st.real("r").value()).toStdString() + "\t" +
                             QString::number(st.real("d").value()).toStdString() + "\t" + text("dt") + "\t" +
                             integer("b") + "\t" + st.bytes("bin").value().toHex().toUpper().toStdString() + "\t" +
                             text("vc") + "\t" + text("dec") + "\t" + text("dd");
    EXPECT_FALSE(st.next());
    const std::string theirs =
        db.q("SELECT `ti`, `tu`, `si`, `su`, `i`, `iu`, `bi`, `bu`, `r`, `d`, `dt`, `b`+0, HEX(`bin`), `vc`, `dec`, `dd`"
             " FROM `types`");
    EXPECT_EQ(theirs, ours);
}

TEST(OdbcSession, NullsEmptyValuesNamesAndLongValues)
{
    Db db;
    ASSERT_EQ(1, db.s.Execute("CREATE TABLE `n` (`Name` VARCHAR(10), `Num` INT, `Raw` VARBINARY(8), `Flag` BIT(1))"));
    ASSERT_EQ(1, db.s.Execute("INSERT INTO `n` VALUES (NULL, NULL, NULL, NULL), ('', 7, X'', 1), ('abcdefghij', 8, X'0102', 0)"));
    SqlStatement st(db.s, "SELECT * FROM `n` ORDER BY `Num`");
    ASSERT_TRUE(st.execute());

    // NULL: no value, whatever the type.
    ASSERT_TRUE(st.next());
    for (const char* c : {"name", "num", "raw", "flag"}) {
        EXPECT_TRUE(st.isNull(st.columnIndex(c))) << c;
        EXPECT_EQ(std::nullopt, st.bytes(c)) << c;
    }
    EXPECT_EQ(std::nullopt, st.text("name"));
    EXPECT_EQ(std::nullopt, st.integer("num"));

    // Empty text and bytes are values, not NULL.
    ASSERT_TRUE(st.next());
    EXPECT_EQ(QString(""), st.text("NAME"));
    EXPECT_FALSE(st.isNull(st.columnIndex("Name")));
    EXPECT_EQ(QByteArray(), st.bytes("raw"));
    EXPECT_FALSE(st.isNull(st.columnIndex("Raw")));
    EXPECT_EQ(1, st.integer("flag"));

    // Unknown column; a name that differs only in case.
    EXPECT_EQ(-1, st.columnIndex("Nome"));
    EXPECT_EQ(std::nullopt, st.text("Nome"));
    EXPECT_EQ(7, st.integer("nUm"));

    // A value arrives whole, the bytes as stored.
    ASSERT_TRUE(st.next());
    EXPECT_EQ(QString("abcdefghij"), st.text("Name"));
    EXPECT_EQ(QByteArray("\x01\x02", 2), st.bytes("Raw"));
    EXPECT_EQ(0, st.integer("Flag"));
    // No row past the last.
    EXPECT_FALSE(st.next());
    EXPECT_EQ(std::nullopt, st.integer("Num"));
}

// The bytes read into the caller's buffer are what bytes() gives, cut to the buffer: a bound
// value, a value longer than its bound buffer (read late), an empty one, NULL, a text column,
// a column that does not exist; the whole length comes back either way.
TEST(OdbcSession, BytesIntoACallersBufferEqualBytesCutToTheBuffer)
{
    Db db;
    ASSERT_EQ(1, db.s.Execute("CREATE TABLE `b` (`Num` INT, `Raw` VARBINARY(70), `Big` LONGBLOB, `Txt` VARCHAR(8))"));
    ASSERT_EQ(1, db.s.Execute("INSERT INTO `b` VALUES (1, X'00FF0102', REPEAT(X'A5', 3000), 'abc'), "
                              "(2, X'', X'', ''), (3, NULL, NULL, NULL), (4, REPEAT(X'7E', 70), X'01', 'x')"));
    SqlStatement st(db.s, "SELECT `Raw`, `Big`, `Txt` FROM `b` ORDER BY `Num`");
    ASSERT_TRUE(st.execute());
    int row = 0;
    while (st.next()) {
        ++row;
        for (int column : {0, 1, 2, 3}) {
            for (const size_t capacity : {size_t(0), size_t(2), size_t(70), size_t(4096)}) {
                const std::optional<QByteArray> whole = st.bytes(column);
                std::vector<char> buffer(capacity + 1, '\x5A');
                const std::optional<size_t> got = st.bytesInto(column, buffer.data(), capacity);
                ASSERT_EQ(whole.has_value(), got.has_value()) << "row " << row << ", column " << column;
                if (!whole)
                    continue;
                ASSERT_EQ(size_t(whole->size()), *got) << "row " << row << ", column " << column;
                const size_t copied = std::min(capacity, *got);
                EXPECT_EQ(whole->left(qsizetype(copied)), QByteArray(buffer.data(), qsizetype(copied)))
                    << "row " << row << ", column " << column << ", capacity " << capacity;
                EXPECT_EQ('\x5A', buffer[copied]) << "nothing past what was copied";
            }
        }
    }
    EXPECT_EQ(4, row);
}

TEST(OdbcSession, TextWithQuotesBackslashesAndChineseRoundTrips)
{
    Db db;
    ASSERT_EQ(1, db.s.Execute("CREATE TABLE `names` (`id` INT, `Name` VARCHAR(30))"));
    const QString names[] = {QString::fromUtf8("O'Brien"), QString::fromUtf8("C:\\doors\\north"),
                             QString::fromUtf8("陳大文"), QString::fromUtf8("'\\'' 門\\"), QString::fromUtf8("end\\")};
    int id = 0;
    for (const QString& n : names)
        ASSERT_EQ(1, db.s.Execute(QString("INSERT INTO `names` VALUES (%1, %2)").arg(++id).arg(sql::text(n, 30))));
    // Cut to the column's width first: strict mode would refuse the statement otherwise.
    ASSERT_EQ(1, db.s.Execute(QString("INSERT INTO `names` VALUES (99, %1)").arg(sql::text(QString(40, u'門'), 30))));
    std::string expected;
    for (const QString& n : names)
        expected += n.toStdString() + "\n";
    expected += QString(30, u'門').toStdString();
    // The client prints backslashes escaped in batch mode; --raw leaves them as stored.
    auto raw = testsupport::run({"mariadb", "--no-defaults", "-S", db.peer.socket, "-uroot", "-N", "-B", "--raw",
                                 "--default-character-set=utf8mb4", db.name},
                                "SELECT `Name` FROM `names` ORDER BY `id`");
    ASSERT_EQ(0, raw.exitCode) << raw.err;
    EXPECT_EQ(expected + "\n", raw.out);

    // The quoted text finds its row.
    SqlStatement st(db.s, "SELECT `Name` FROM `names` WHERE `Name` = " + sql::text(names[3]));
    ASSERT_TRUE(st.execute());
    ASSERT_TRUE(st.next());
    EXPECT_EQ(names[3], st.text(0));
    EXPECT_FALSE(st.next());

    EXPECT_EQ(QString("`a``b`"), sql::ident("a`b"));
}

TEST(OdbcSession, BlobOfAMegabyteRoundTripsAndAnEmptyBufferStoresNull)
{
    Db db;
    ASSERT_EQ(1, db.s.Execute("CREATE TABLE `pics` (`fid` INT, `Picture` MEDIUMBLOB)"));
    std::vector<uint8_t> bytes(1 << 20);
    std::mt19937 rng(42);
    for (auto& b : bytes)
        b = uint8_t(rng());
    CBlobBuffer blob;
    ASSERT_EQ(1, blob.CopyFromMemory(bytes.data(), uint32_t(bytes.size())));
    ASSERT_EQ(1, db.s.Execute("INSERT INTO `pics` VALUES (1, NULL), (2, NULL)"));
    ASSERT_EQ(1, db.s.ExecuteWithBlob("UPDATE `pics` SET `Picture` = ? WHERE `fid` = 1", blob, SQL_C_BINARY,
                                      SQL_LONGVARBINARY));
    EXPECT_EQ(0, blob.IsLocked());
    const QByteArray md5 =
        QCryptographicHash::hash(QByteArrayView(bytes.data(), qsizetype(bytes.size())), QCryptographicHash::Md5).toHex();
    EXPECT_EQ(md5.toStdString(), db.q("SELECT MD5(`Picture`) FROM `pics` WHERE `fid` = 1"));

    CBlobBuffer back;
    ASSERT_EQ(1, db.s.ReadBlob("SELECT `Picture` FROM `pics` WHERE `fid` = 1", back, SQL_C_BINARY));
    ASSERT_EQ(bytes.size(), back.GetSize());
    EXPECT_EQ(0, std::memcmp(bytes.data(), back.Data(), bytes.size()));

    CBlobBuffer empty;
    ASSERT_EQ(1, db.s.ExecuteWithBlob("UPDATE `pics` SET `Picture` = ? WHERE `fid` = 1", empty, SQL_C_BINARY,
                                      SQL_LONGVARBINARY));
    EXPECT_EQ("1", db.q("SELECT `Picture` IS NULL FROM `pics` WHERE `fid` = 1"));
    EXPECT_EQ(0, db.s.ReadBlob("SELECT `Picture` FROM `pics` WHERE `fid` = 1", back, SQL_C_BINARY));
    EXPECT_EQ(0, db.s.ReadBlob("SELECT `Picture` FROM `pics` WHERE `fid` = 77", back, SQL_C_BINARY));
}

TEST(OdbcSession, FailedStatementShowsTheServerText)
{
    platform::ScriptedMessageService boxes;
    Db db;
    EXPECT_EQ(0, db.s.Execute("INSERT INTO `missing_table` VALUES (1)"));
    ASSERT_EQ(1u, boxes.boxes().size());
    EXPECT_TRUE(boxes.lastText().contains("missing_table")) << boxes.lastText().toStdString();
    EXPECT_EQ(0u, boxes.boxes()[0].type & platform::MB_ICONMASK);
    EXPECT_EQ(boxes.lastText(), db.s.GetLastError());
    SqlStatement st(db.s, "SELECT * FROM `missing_table`");
    EXPECT_FALSE(st.execute());
    EXPECT_FALSE(st.next());
    EXPECT_TRUE(db.s.GetLastError().contains("42S02")) << db.s.GetLastError().toStdString();
    ASSERT_EQ(2u, boxes.boxes().size());
    EXPECT_EQ(boxes.lastText(), db.s.GetLastError());
    // An UPDATE that matches nothing is no failure.
    ASSERT_EQ(1, db.s.Execute("CREATE TABLE `u` (`a` INT)"));
    EXPECT_EQ(1, db.s.Execute("UPDATE `u` SET `a` = 2 WHERE `a` = 1"));
    EXPECT_EQ(2u, boxes.boxes().size());
}

TEST(OdbcSession, IdleSessionReconnectsAfterSixHours)
{
    platform::ManualClock clock;
    Db db;
    const int64_t first = db.connectionId();
    clock.advanceMs(OdbcSession::kIdleReconnectMs - 60'000);
    EXPECT_EQ(first, db.connectionId());
    clock.advanceMs(OdbcSession::kIdleReconnectMs);
    const int64_t second = db.connectionId();
    EXPECT_NE(first, second);
    EXPECT_EQ(db.peer.user, db.s.GetUserName().toStdString());
    // Still on the database after reconnecting.
    ASSERT_EQ(1, db.s.Execute("CREATE TABLE `after` (`a` INT)"));
    EXPECT_EQ("after", db.q("SHOW TABLES"));
}

TEST(OdbcSession, LostConnectionReconnectsOnceAndRetries)
{
    platform::ScriptedMessageService boxes;
    Db db;
    ASSERT_EQ(1, db.s.Execute("CREATE TABLE `k` (`a` INT)"));
    db.peer.query("KILL " + std::to_string(db.connectionId()));
    EXPECT_EQ(1, db.s.Execute("INSERT INTO `k` VALUES (1)"));
    EXPECT_EQ("1", db.q("SELECT COUNT(*) FROM `k`"));
    db.peer.query("KILL " + std::to_string(db.connectionId()));
    SqlStatement st(db.s, "SELECT `a` FROM `k`");
    ASSERT_TRUE(st.execute());
    ASSERT_TRUE(st.next());
    EXPECT_EQ(1, st.integer(0));
    EXPECT_FALSE(st.next());
    EXPECT_TRUE(boxes.boxes().empty()) << boxes.lastText().toStdString();
}

// The server killed and started again on its port and data folder: a read connects again on
// its own, a write runs once and never twice, the driver's text shows once per outage however
// many statements fail, and a transaction the outage undid is reported failed at its COMMIT
// (its later statements do not run on their own on the new connection).
TEST(OdbcSession, ServerKilledAndRestarted)
{
    using Clock = std::chrono::steady_clock;
    platform::ScriptedMessageService boxes;
    testsupport::PrivateMariaDb server;
    const MariaDbPeer& peer = server.peer();
    OdbcSession s;
    s.SetDataSourceName(QString::fromStdString(server.dsn()));
    s.SetDatabaseName("outage");
    ASSERT_EQ(1, s.Connect(QString::fromStdString(peer.user), QString::fromStdString(peer.password)))
        << s.GetLastError().toStdString();
    auto rows = [&] { return peer.query("SELECT `id`, `v` FROM `t` ORDER BY `id`", "outage"); };
    ASSERT_EQ(1, s.Execute("CREATE TABLE `t` (`id` INT PRIMARY KEY, `v` INT) ENGINE=InnoDB"));
    ASSERT_EQ(1, s.Execute("INSERT INTO `t` VALUES (1, 10)"));

    // Restarted while the session sat idle: the write finds the link broken before it runs.
    server.kill();
    server.restart();
    auto t0 = Clock::now();
    EXPECT_EQ(1, s.Execute("UPDATE `t` SET `v` = 11 WHERE `id` = 1")) << s.GetLastError().toStdString();
    const auto writeReconnectMs = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
    EXPECT_EQ("1\t11", rows());
    EXPECT_TRUE(boxes.boxes().empty()) << boxes.lastText().toStdString();

    // Down: a timer's reads and a write all fail; one box says why.
    server.kill();
    for (int i = 0; i < 5; ++i) {
        SqlStatement st(s, "SELECT `v` FROM `t` WHERE `id` = ?");
        st.bindInt(1);
        EXPECT_FALSE(st.execute());
        EXPECT_FALSE(st.next());
    }
    EXPECT_EQ(0, s.Execute("UPDATE `t` SET `v` = 99 WHERE `id` = 1"));
    ASSERT_EQ(1u, boxes.boxes().size());
    EXPECT_TRUE(boxes.lastText().startsWith("\t\t")) << boxes.lastText().toStdString();
    EXPECT_FALSE(s.IsConnected());
    server.restart();
    t0 = Clock::now();
    {
        SqlStatement st(s, "SELECT `v` FROM `t` WHERE `id` = ?");
        st.bindInt(1);
        ASSERT_TRUE(st.execute()) << st.error().toStdString();
        ASSERT_TRUE(st.next());
        EXPECT_EQ(11, st.integer(0));  // the failed write left the row alone
    }
    const auto readReconnectMs = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
    EXPECT_EQ(1u, boxes.boxes().size());
    std::cout << "[ TIMING ] reconnect before a write " << writeReconnectMs << " ms, by a read after an outage "
              << readReconnectMs << " ms\n";

    // A transaction cut by a restart: its next write and its COMMIT fail, and none of it stays.
    ASSERT_EQ(1, s.Execute("START TRANSACTION"));
    ASSERT_EQ(1, s.Execute("INSERT INTO `t` VALUES (2, 20)"));
    server.kill();
    server.restart();
    EXPECT_EQ(0, s.Execute("INSERT INTO `t` VALUES (3, 30)"));
    EXPECT_EQ(0, s.Execute("COMMIT"));
    EXPECT_EQ("1\t11", rows());
    EXPECT_EQ(2u, boxes.boxes().size()) << boxes.lastText().toStdString();  // one for this outage
    EXPECT_EQ(1, s.Execute("ROLLBACK"));
    // Closed: the session works as before.
    ASSERT_EQ(1, s.Execute("START TRANSACTION"));
    ASSERT_EQ(1, s.Execute("INSERT INTO `t` VALUES (4, 40)"));
    ASSERT_EQ(1, s.Execute("COMMIT"));
    EXPECT_EQ("1\t11\n4\t40", rows());
    EXPECT_EQ(2u, boxes.boxes().size());
}

TEST(OdbcSession, DataSourceHelpers)
{
    const MariaDbPeer& peer = MariaDbPeer::get();
    OdbcSession s;
    EXPECT_EQ(1, s.EnumDataSources(QString::fromStdString(peer.dsn)));
    EXPECT_EQ(0, s.EnumDataSources(QString::fromStdString(peer.dsn).left(3)));
    EXPECT_EQ(0, s.EnumDataSources(QString::fromStdString(peer.dsn) + "X"));
    EXPECT_EQ(QString("MariaDB Unicode"), s.FindDriver("MariaDB"));
    EXPECT_EQ(QString(), s.FindDriver("No Such Driver"));
    EXPECT_EQ(std::u16string(u"DSN=a\0UID=b\0\0", 13), OdbcSession::MakeAttributeList("DSN=a|UID=b|"));

    s.SetDataSourceName(QString(40, u'x'));
    EXPECT_EQ(32, s.GetDataSourceName().size());
    OdbcSession fresh;
    EXPECT_EQ(QString("DorielServer"), fresh.GetDataSourceName());
    EXPECT_EQ(QString("DorielServer"), fresh.GetDatabaseName());
}

TEST(CBlobBuffer, LockedBufferKeepsItsData)
{
    CBlobBuffer b;
    ASSERT_EQ(1, b.CopyFromMemory("abc", 3));
    uint8_t* p = b.Lock();
    EXPECT_EQ(0, b.Alloc(10));
    b.Free();
    EXPECT_EQ(3u, b.GetSize());
    EXPECT_EQ(0, std::memcmp(p, "abc", 3));
    b.Unlock();
    EXPECT_EQ(1, b.Alloc(10));
    EXPECT_EQ(10u, b.GetSize());
    testsupport::TempDir dir;
    testsupport::writeFile(dir / "f.bin", std::string("\0\1\2\3", 4));
    ASSERT_EQ(1, b.LoadFromFile(QString::fromStdString((dir / "f.bin").string())));
    EXPECT_EQ(4u, b.GetSize());
    EXPECT_EQ(0, b.LoadFromFile("/nonexistent/file"));
    EXPECT_EQ(4u, b.GetSize());
}

namespace {

// Where assertions hold (debug builds) a foreign thread's statement stops the program; elsewhere
// (release builds) it fails.
#ifdef NDEBUG
constexpr bool kAssertionsHold = false;
#else
constexpr bool kAssertionsHold = true;
#endif

std::mutex g_foreignMutex;
std::vector<QString> g_foreignUses;
void recordForeignUse(const QString& text)
{
    std::lock_guard<std::mutex> lock(g_foreignMutex);
    g_foreignUses.push_back(text);
}

}  // namespace

TEST(OdbcSessionDeathTest, AConnectionIsUsedOnlyByItsOwnThread)
{
    // The thread that connected owns the connection; another thread's statement stops the
    // program at once in a debug build, before it can race with the owner's. (A release build
    // fails the statement instead: the test below.) Dropped, the session may be connected
    // again by any thread.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Db db;
    ASSERT_EQ(1, db.s.Execute("SELECT 1"));
    int foreignResult = -1;
    auto fromAnotherThread = [&] {
        std::thread t([&] { foreignResult = db.s.Execute("SELECT 2"); });
        t.join();
    };
    if (kAssertionsHold) {
        EXPECT_DEATH(fromAnotherThread(), "OdbcSession::Execute called from thread .* belongs to thread");
    } else {
        fromAnotherThread();
        EXPECT_EQ(0, foreignResult);
    }
    db.s.Disconnect();
    std::thread t([&] {
        OdbcSession& s = db.s;
        EXPECT_EQ(1, s.Connect(QString::fromStdString(db.peer.user), QString::fromStdString(db.peer.password)));
        EXPECT_EQ(1, s.Execute("SELECT 3"));
        s.Disconnect();
    });
    t.join();
    EXPECT_EQ(1, db.s.Connect(QString::fromStdString(db.peer.user), QString::fromStdString(db.peer.password)));
    EXPECT_EQ(1, db.s.Execute("SELECT 4"));
}

// A failure that persists (a statement run at every tick on a table that is not there) is told
// once, not at every try; it is told again after its statement has succeeded once.
TEST(OdbcSession, PersistentFailureIsShownOnceUntilItsStatementSucceeds)
{
    platform::ScriptedMessageService boxes;
    Db db;
    auto tick = [&] {
        SqlStatement st(db.s, "SELECT * FROM `later`");
        return st.execute();
    };
    for (int i = 0; i < 5; ++i) {
        EXPECT_FALSE(tick());
        EXPECT_EQ(1, db.s.Execute("SELECT 1"));  // other statements succeed in between
    }
    ASSERT_EQ(1u, boxes.boxes().size());
    EXPECT_TRUE(boxes.lastText().contains("later")) << boxes.lastText().toStdString();
    // Another statement's failure is its own.
    EXPECT_EQ(0, db.s.Execute("INSERT INTO `later` VALUES (1)"));
    EXPECT_EQ(2u, boxes.boxes().size());
    db.q("CREATE TABLE `later` (`a` INT)");
    EXPECT_TRUE(tick());
    db.q("DROP TABLE `later`");
    EXPECT_FALSE(tick());
    EXPECT_FALSE(tick());
    EXPECT_EQ(3u, boxes.boxes().size());
}

// The check holds in every build: with the function it calls replaced (so nothing stops), a
// statement from another thread fails at once with a clear error and a log line, touching
// nothing of the connection; the owner's statements go on as before.
TEST(OdbcSession, AStatementFromAnotherThreadFailsWithAClearErrorAndALogLine)
{
    platform::ScriptedMessageService boxes;
    Db db;
    ASSERT_EQ(1, db.s.Execute("CREATE TABLE `t` (`v` INT)"));
    std::vector<QString> logged;
    std::mutex logMutex;
    platform::setLogSink([&](const QString& category, const QString& text) {
        std::lock_guard<std::mutex> lock(logMutex);
        if (category == "odbc")
            logged.push_back(text);
    });
    g_foreignUses.clear();
    const OdbcSession::ForeignThreadUse previous = OdbcSession::SetForeignThreadUse(&recordForeignUse);
    QString statementError;
    int execute = -1, connect = -1;
    bool statement = true;
    std::thread t([&] {
        execute = db.s.Execute("INSERT INTO `t` VALUES (1)");
        SqlStatement st(db.s, "INSERT INTO `t` VALUES (2)");
        statement = st.execute();
        statementError = st.error();
        connect = db.s.Connect(QString::fromStdString(db.peer.user), QString::fromStdString(db.peer.password));
        db.s.Disconnect();
    });
    t.join();
    OdbcSession::SetForeignThreadUse(previous);
    platform::setLogSink({});
    EXPECT_EQ(0, execute);
    EXPECT_FALSE(statement);
    EXPECT_EQ(0, connect);
    EXPECT_TRUE(
        statementError.contains(QRegularExpression("SqlStatement::execute called from thread .* but the "
                                                   "connection belongs to thread")))
        << statementError.toStdString();
    ASSERT_EQ(4u, g_foreignUses.size());
    ASSERT_EQ(4u, logged.size());
    EXPECT_TRUE(logged[0].startsWith("OdbcSession::Execute called from thread")) << logged[0].toStdString();
    EXPECT_TRUE(logged[3].startsWith("OdbcSession::Disconnect called from thread")) << logged[3].toStdString();
    // Nothing of the foreign thread reached the server, and the connection is still the owner's.
    EXPECT_TRUE(db.s.IsConnected());
    EXPECT_EQ("0", db.q("SELECT COUNT(*) FROM `t`"));
    EXPECT_EQ(1, db.s.Execute("INSERT INTO `t` VALUES (3)"));
    EXPECT_EQ("1", db.q("SELECT COUNT(*) FROM `t`"));
}

// A lock wait that times out is not a lost conflict: the row is still held by the other
// connection, so waiting again would only hold the caller for the server's whole wait each time.
// The transaction is run once and its failure told, and told again when the same save fails
// again; a real deadlock (1213) still runs again.
TEST(OdbcSession, ALockWaitThatTimesOutIsToldAfterOneWait)
{
    platform::ScriptedMessageService boxes;
    Db db;
    db.q("CREATE TABLE `held` (`id` INT PRIMARY KEY, `v` INT) ENGINE=InnoDB");
    db.q("INSERT INTO `held` VALUES (1, 0)");
    std::promise<void> holding, release;
    auto other = std::async(std::launch::async, [&]() -> std::string {
        OdbcSession o;
        testsupport::SqlTestDatabase::connect(o, db.name);
        const bool held = o.Execute("START TRANSACTION;") && o.Execute("UPDATE `held` SET `v` = 2 WHERE `id` = 1");
        holding.set_value();
        release.get_future().wait();
        o.Execute("ROLLBACK;");
        return held ? "" : "the other connection did not take the row: " + o.GetLastError().toStdString();
    });
    holding.get_future().wait();
    // The server's wait, short for the test (MariaDB's default is 50 s).
    ASSERT_EQ(1, db.s.Execute("SET SESSION `innodb_lock_wait_timeout` = 1"));
    int runs = 0;
    auto save = [&] {
        return db.s.RunTransaction([&] {
            ++runs;
            return db.s.Execute("UPDATE `held` SET `v` = 1 WHERE `id` = 1") != 0;
        });
    };
    const bool saved = save();
    EXPECT_EQ(1, runs) << "the transaction waited for the held row more than once";
    // The same save again, the row still held: a save that did not happen is told each time.
    const bool again = save();
    release.set_value();
    ASSERT_EQ(std::future_status::ready, other.wait_for(std::chrono::seconds(60)));
    EXPECT_EQ("", other.get());
    EXPECT_FALSE(saved);
    EXPECT_FALSE(again);
    EXPECT_EQ(2, runs);
    EXPECT_EQ(1205, db.s.GetLastNativeError());
    ASSERT_EQ(2u, boxes.boxes().size());
    for (const auto& box : boxes.boxes())
        EXPECT_TRUE(box.text.contains("Lock wait timeout")) << box.text.toStdString();
    EXPECT_EQ("0", db.q("SELECT `v` FROM `held`"));
}
