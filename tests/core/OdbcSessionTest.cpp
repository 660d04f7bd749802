// The ODBC session against the private MariaDB server: blocks, types, BLOBs, reconnects and
// the data-source helpers, checked against what the server's own client prints.
#include "core/CBlobBuffer.h"
#include "tests/common/MariaDbPeer.h"
#include "tests/common/SqlTestDatabase.h"
#include "core/OdbcSession.h"

#include "platform/Clock.h"
#include "platform/MessageService.h"

#include <gtest/gtest.h>

#include <sql.h>
#include <sqlext.h>

#include <QCryptographicHash>

#include <cstring>
#include <random>
#include <thread>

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
        OdbcStatement st = nullptr;
        EXPECT_EQ(1, s.Query("SELECT CONNECTION_ID() AS id", st, 1));
        int64_t id = 0;
        EXPECT_GT(s.GetField(0, "ID", &id, sizeof id), 0);
        s.FreeStatement(st);
        return id;
    }
};

QString wtext(const char16_t* buf) { return QString::fromUtf16(buf); }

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

TEST(OdbcSession, LongTableIsReadWholeInBlocksOfAThousandRows)
{
    Db db;
    ASSERT_EQ(1, db.s.Execute("CREATE TABLE `big` (`id` INT PRIMARY KEY, `label` VARCHAR(20))"));
    ASSERT_EQ(1, db.s.Execute("INSERT INTO `big` SELECT seq, CONCAT('row ', seq) FROM seq_1_to_2500"));
    OdbcStatement st = nullptr;
    ASSERT_EQ(1, db.s.Query("SELECT `id`, `label` FROM `big` ORDER BY `id`", st, 5000));
    std::vector<int> blocks;
    int expected = 1;
    do {
        blocks.push_back(db.s.GetRowCount());
        for (int r = 0; r < db.s.GetRowCount(); ++r, ++expected) {
            int32_t id = 0;
            char16_t label[21];
            ASSERT_EQ(4, db.s.GetField(r, "id", &id, sizeof id));
            ASSERT_EQ(expected, id);
            ASSERT_GT(db.s.GetField(r, "LABEL", label, sizeof label), 0);
            ASSERT_EQ(QString("row %1").arg(expected), wtext(label));
        }
    } while (db.s.FetchNext(st));
    EXPECT_EQ(2501, expected);
    EXPECT_EQ((std::vector<int>{1000, 1000, 500}), blocks);
    EXPECT_EQ(0, db.s.GetRowCount());
    db.s.FreeStatement(st);
    EXPECT_EQ(nullptr, st);

    // An empty result is a success with no rows.
    ASSERT_EQ(1, db.s.Query("SELECT `id` FROM `big` WHERE `id` < 0", st, 10));
    EXPECT_EQ(0, db.s.GetRowCount());
    EXPECT_FALSE(db.s.FetchNext(st));
    db.s.FreeStatement(st);
}

TEST(OdbcSession, EveryBoundTypeRoundTripsAsTheServerPrintsIt)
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

    OdbcStatement st = nullptr;
    ASSERT_EQ(1, db.s.Query("SELECT * FROM `types`", st, 1000));
    ASSERT_EQ(1, db.s.GetRowCount());

    // What the driver reports for a utf8mb4 VARCHAR: wide characters.
    for (const ZColumn& c : db.s.Columns())
        if (c.name == "VC") {
            EXPECT_EQ(SQL_WVARCHAR, c.sqlType);
            EXPECT_EQ(30u, c.columnSize);
        }

    int8_t ti; uint8_t tu; int16_t si; uint16_t su; int32_t i; uint32_t iu; int64_t bi; uint64_t bu;
    float r; double dv; SQL_TIMESTAMP_STRUCT dt, dd; uint8_t b; uint8_t bin[8] = {}; char16_t vc[64]; char dec[32];
    EXPECT_EQ(1, db.s.GetField(0, "ti", &ti, 1));
    EXPECT_EQ(1, db.s.GetField(0, "tu", &tu, 1));
    EXPECT_EQ(2, db.s.GetField(0, "si", &si, 2));
    EXPECT_EQ(2, db.s.GetField(0, "su", &su, 2));
    EXPECT_EQ(4, db.s.GetField(0, "i", &i, 4));
    EXPECT_EQ(4, db.s.GetField(0, "iu", &iu, 4));
    EXPECT_EQ(8, db.s.GetField(0, "bi", &bi, 8));
    EXPECT_EQ(8, db.s.GetField(0, "bu", &bu, 8));
    EXPECT_EQ(4, db.s.GetField(0, "r", &r, 4));
    EXPECT_EQ(8, db.s.GetField(0, "d", &dv, 8));
    EXPECT_EQ(16, db.s.GetField(0, "dt", &dt, 16));
    EXPECT_EQ(16, db.s.GetField(0, "dd", &dd, 16));
    EXPECT_EQ(1, db.s.GetField(0, "b", &b, 1));
    EXPECT_EQ(4, db.s.GetField(0, "bin", bin, sizeof bin));
    EXPECT_GT(db.s.GetField(0, "vc", vc, sizeof vc), 0);
    EXPECT_GT(db.s.GetField(0, "dec", dec, sizeof dec), 0);
    db.s.FreeStatement(st);

    char dts[64], dds[32];
    std::snprintf(dts, sizeof dts, "%04d-%02d-%02d %02d:%02d:%02d", dt.year, dt.month, dt.day, dt.hour, dt.minute,
                  dt.second);
    std::snprintf(dds, sizeof dds, "%04d-%02d-%02d", dd.year, dd.month, dd.day);
    QString binHex = QByteArray(reinterpret_cast<char*>(bin), 4).toHex().toUpper();
    const std::string ours = std::to_string(ti) + "\t" + std::to_string(tu) + "\t" + std::to_string(si) + "\t" +
                             std::to_string(su) + "\t" + std::to_string(i) + "\t" + std::to_string(iu) + "\t" +
                             std::to_string(bi) + "\t" + std::to_string(bu) + "\t" + QString::number(r).toStdString() +
                             "\t" + QString::number(dv).toStdString() + "\t" + dts + "\t" + std::to_string(b) + "\t" +
                             binHex.toStdString() + "\t" + wtext(vc).toStdString() + "\t" + dec + "\t" + dds;
    const std::string theirs =
        db.q("SELECT `ti`, `tu`, `si`, `su`, `i`, `iu`, `bi`, `bu`, `r`, `d`, `dt`, `b`+0, HEX(`bin`), `vc`, `dec`, `dd`"
             " FROM `types`");
    EXPECT_EQ(theirs, ours);
}

TEST(OdbcSession, GetFieldNullsNamesAndBounds)
{
    Db db;
    ASSERT_EQ(1, db.s.Execute("CREATE TABLE `n` (`Name` VARCHAR(10), `Num` INT, `Raw` VARBINARY(8), `Flag` BIT(1))"));
    ASSERT_EQ(1, db.s.Execute("INSERT INTO `n` VALUES (NULL, NULL, NULL, NULL), ('', 7, X'', 1), ('abcdefghij', 8, X'0102', 0)"));
    OdbcStatement st = nullptr;
    ASSERT_EQ(1, db.s.Query("SELECT * FROM `n` ORDER BY `Num`", st, 10));
    ASSERT_EQ(3, db.s.GetRowCount());

    // NULL: 0 and the buffer untouched, whatever the type.
    char16_t text[16];
    std::fill(std::begin(text), std::end(text), u'#');
    int32_t num = 0x5A5A5A5A;
    uint8_t raw[8] = {9, 9, 9, 9, 9, 9, 9, 9};
    EXPECT_EQ(0, db.s.GetField(0, "name", text, sizeof text));
    EXPECT_EQ(0, db.s.GetField(0, "num", &num, sizeof num));
    EXPECT_EQ(0, db.s.GetField(0, "raw", raw, sizeof raw));
    uint8_t flag = 0xAA;
    EXPECT_EQ(0, db.s.GetField(0, "flag", &flag, 1));
    EXPECT_EQ(0xAA, flag);
    EXPECT_EQ(1, db.s.GetField(1, "flag", &flag, 1));
    EXPECT_EQ(1, flag);
    EXPECT_EQ(u'#', text[0]);
    EXPECT_EQ(0x5A5A5A5A, num);
    EXPECT_EQ(9, raw[0]);

    // Empty text is an empty, terminated string.
    EXPECT_EQ(0, db.s.GetField(1, "NAME", text, sizeof text));
    EXPECT_EQ(u'\0', text[0]);

    // Unknown column; a name that differs only in case; a buffer too small for an integer.
    EXPECT_EQ(-1, db.s.GetField(1, "Nome", text, sizeof text));
    EXPECT_EQ(4, db.s.GetField(1, "nUm", &num, sizeof num));
    EXPECT_EQ(7, num);
    int16_t small = 0;
    EXPECT_EQ(0, db.s.GetField(1, "Num", &small, sizeof small));

    // A text longer than the caller's buffer is cut there and terminated; the whole length is
    // still reported, and nothing past the buffer is written.
    char16_t tiny[5 + 1 + 4];
    std::fill(std::begin(tiny), std::end(tiny), u'#');
    EXPECT_EQ(20, db.s.GetField(2, "Name", tiny, 6 * sizeof(char16_t)));
    EXPECT_EQ(QString("abcde"), wtext(tiny));
    EXPECT_EQ(u'#', tiny[6]);
    uint8_t two[4] = {0, 0, 0xEE, 0xEE};
    EXPECT_EQ(2, db.s.GetField(2, "Raw", two, 1));
    EXPECT_EQ(1, two[0]);
    EXPECT_EQ(0, two[1]);
    // Rows outside the block give nothing.
    EXPECT_EQ(0, db.s.GetField(3, "Num", &num, sizeof num));
    db.s.FreeStatement(st);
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

    OdbcStatement st = nullptr;
    ASSERT_EQ(1, db.s.Query("SELECT `Name` FROM `names` WHERE `Name` = " + sql::text(names[3]), st, 10));
    ASSERT_EQ(1, db.s.GetRowCount());
    char16_t buf[64];
    db.s.GetField(0, "Name", buf, sizeof buf);
    EXPECT_EQ(names[3], wtext(buf));
    db.s.FreeStatement(st);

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
    OdbcStatement st = nullptr;
    EXPECT_EQ(0, db.s.Query("SELECT * FROM `missing_table`", st, 10));
    EXPECT_EQ(nullptr, st);
    EXPECT_TRUE(db.s.GetLastError().contains("42S02")) << db.s.GetLastError().toStdString();
    // An UPDATE that matches nothing is no failure.
    ASSERT_EQ(1, db.s.Execute("CREATE TABLE `u` (`a` INT)"));
    EXPECT_EQ(1, db.s.Execute("UPDATE `u` SET `a` = 2 WHERE `a` = 1"));
    EXPECT_EQ(1u, boxes.boxes().size());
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
    OdbcStatement st = nullptr;
    ASSERT_EQ(1, db.s.Query("SELECT `a` FROM `k`", st, 10));
    EXPECT_EQ(1, db.s.GetRowCount());
    db.s.FreeStatement(st);
    EXPECT_TRUE(boxes.boxes().empty()) << boxes.lastText().toStdString();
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

TEST(OdbcSessionDeathTest, AConnectionIsUsedOnlyByItsOwnThread)
{
    // The thread that connected owns the connection; another thread's statement stops the
    // program at once (in the builds the tests run), before it can race with the owner's.
    // Dropped, the session may be connected again by any thread.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Db db;
    ASSERT_EQ(1, db.s.Execute("SELECT 1"));
    auto fromAnotherThread = [&] {
        std::thread t([&] { db.s.Execute("SELECT 2"); });
        t.join();
    };
    EXPECT_DEATH(fromAnotherThread(), "OdbcSession::Execute called from thread .* belongs to thread");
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
