// The self-freeing statement with bound values, against the private MariaDB server; what the
// server stored is read back with its own command-line client.
#include "tests/common/MariaDbPeer.h"
#include "tests/common/SqlTestDatabase.h"
#include "core/OdbcSession.h"

#include "platform/MessageService.h"

#include <gtest/gtest.h>

#include <QString>

using testsupport::MariaDbPeer;

namespace {

struct Db {
    const MariaDbPeer& peer = MariaDbPeer::get();
    std::string name = MariaDbPeer::uniqueName("stmt");
    OdbcSession s;
    Db()
    {
        testsupport::SqlTestDatabase::connect(s, name);
    }
    std::string q(const std::string& sql) { return peer.query(sql, name); }
};

std::string hexOf(const QByteArray& b) { return b.toHex().toUpper().toStdString(); }

}  // namespace

TEST(SqlStatement, BoundTextIsStoredAsGivenAndReadBack)
{
    platform::ScriptedMessageService boxes;
    Db db;
    ASSERT_EQ(1, db.s.Execute("CREATE TABLE `t` (`id` INT PRIMARY KEY, `name` TEXT) CHARACTER SET utf8mb4"));
    const QString texts[] = {
        QStringLiteral("O'Brien"),
        QStringLiteral("back\\slash \\' \\\\"),
        QStringLiteral("王小明 門禁管理"),
        QStringLiteral("x'); DROP TABLE `t`; -- \"quoted\" `ticked`"),
        QString(),
        QStringLiteral("😀 outside the basic plane"),
        QString(3000, QChar(u'鐘')),  // longer than one piece read
        QStringLiteral("?"),
    };
    for (int i = 0; i < int(std::size(texts)); ++i) {
        SqlStatement ins(db.s, QStringLiteral("INSERT INTO `t` (`id`, `name`) VALUES (?, ?)"));
        ins.bindInt(i).bindText(texts[i]);
        ASSERT_TRUE(ins.execute()) << ins.error().toStdString();
        EXPECT_EQ(ins.rowsAffected(), 1);
    }
    EXPECT_TRUE(boxes.boxes().empty());
    for (int i = 0; i < int(std::size(texts)); ++i) {
        // The server's own view of the bytes.
        EXPECT_EQ(db.q("SELECT HEX(`name`) FROM `t` WHERE `id` = " + std::to_string(i)), hexOf(texts[i].toUtf8()))
            << i;
        SqlStatement sel(db.s, QStringLiteral("SELECT `name` FROM `t` WHERE `name` = ? AND `id` = ?"));
        sel.bindText(texts[i]).bindInt(i);
        ASSERT_TRUE(sel.execute());
        ASSERT_TRUE(sel.next()) << i;
        EXPECT_EQ(sel.text(0), texts[i]) << i;
        EXPECT_EQ(sel.text(QStringLiteral("NAME")), texts[i]) << i;
        EXPECT_FALSE(sel.next());
    }
}

TEST(SqlStatement, TypedGettersAndNull)
{
    platform::ScriptedMessageService boxes;
    Db db;
    ASSERT_EQ(1, db.s.Execute("CREATE TABLE `v` (`k` INT, `i` BIGINT, `u` BIGINT UNSIGNED, `r` DOUBLE, "
                              "`d` DECIMAL(10,2), `b` VARBINARY(64), `s` VARCHAR(20), `ts` DATETIME)"));
    const QByteArray blob("\x00\x01\xFF\x7E\x00", 5);
    SqlStatement ins(db.s, QStringLiteral("INSERT INTO `v` VALUES (?, ?, ?, ?, ?, ?, ?, ?)"));
    ins.bindInt(1).bindInt(INT64_MIN).bindText(QStringLiteral("18446744073709551615")).bindDouble(-2.5e-7);
    ins.bindText(QStringLiteral("1234.56")).bindBytes(blob).bindText(QStringLiteral("12x")).bindText(
        QStringLiteral("2026-02-28 23:59:58"));
    ASSERT_TRUE(ins.execute()) << ins.error().toStdString();
    ins.clearBindings();
    ins.bindInt(2).bindNull().bindNull().bindNull().bindNull().bindNull().bindNull().bindNull();
    ASSERT_TRUE(ins.execute()) << ins.error().toStdString();
    EXPECT_EQ(db.q("SELECT HEX(`b`), `u`, `ts` FROM `v` WHERE `k` = 1"), "0001FF7E00\t18446744073709551615\t2026-02-28 23:59:58");
    EXPECT_EQ(db.q("SELECT COUNT(*) FROM `v` WHERE `k` = 2 AND `i` IS NULL AND `b` IS NULL AND `s` IS NULL"), "1");

    SqlStatement sel(db.s, QStringLiteral("SELECT * FROM `v` ORDER BY `k`"));
    ASSERT_TRUE(sel.execute());
    EXPECT_EQ(sel.columnCount(), 8);
    EXPECT_EQ(sel.columnIndex(QStringLiteral("TS")), 7);
    EXPECT_EQ(sel.columnIndex(QStringLiteral("missing")), -1);
    ASSERT_TRUE(sel.next());
    EXPECT_EQ(sel.integer(QStringLiteral("i")), INT64_MIN);
    EXPECT_EQ(sel.unsignedInteger(2), UINT64_MAX);
    EXPECT_EQ(sel.integer(2), std::nullopt);  // does not fit
    EXPECT_DOUBLE_EQ(sel.real(QStringLiteral("r")).value_or(0), -2.5e-7);
    EXPECT_DOUBLE_EQ(sel.real(QStringLiteral("d")).value_or(0), 1234.56);
    EXPECT_EQ(sel.bytes(QStringLiteral("b")), blob);
    EXPECT_EQ(sel.text(QStringLiteral("s")), QStringLiteral("12x"));
    EXPECT_EQ(sel.integer(QStringLiteral("s")), std::nullopt);
    EXPECT_EQ(sel.text(QStringLiteral("ts")), QStringLiteral("2026-02-28 23:59:58"));
    EXPECT_FALSE(sel.isNull(1));
    EXPECT_TRUE(sel.isNull(99));
    EXPECT_EQ(sel.text(QStringLiteral("nowhere")), std::nullopt);
    ASSERT_TRUE(sel.next());
    EXPECT_EQ(sel.integer(0), 2);
    for (int c = 1; c < 8; ++c) {
        EXPECT_TRUE(sel.isNull(c)) << c;
        EXPECT_EQ(sel.text(c), std::nullopt) << c;
        EXPECT_EQ(sel.integer(c), std::nullopt) << c;
        EXPECT_EQ(sel.real(c), std::nullopt) << c;
        EXPECT_EQ(sel.bytes(c), std::nullopt) << c;
    }
    EXPECT_FALSE(sel.next());
    EXPECT_TRUE(sel.isNull(0));  // no row any more
    EXPECT_TRUE(boxes.boxes().empty());
}

TEST(SqlStatement, ValuesThatDoNotMatchTheMarkersAreRefused)
{
    platform::ScriptedMessageService boxes;
    Db db;
    ASSERT_EQ(1, db.s.Execute("CREATE TABLE `m` (`a` INT, `b` VARCHAR(10))"));
    const struct {
        int values;
    } cases[] = {{0}, {1}, {3}};
    for (const auto& c : cases) {
        SqlStatement st(db.s, QStringLiteral("INSERT INTO `m` VALUES (?, ?)"));
        for (int i = 0; i < c.values; ++i)
            st.bindInt(i);
        EXPECT_FALSE(st.execute()) << c.values;
        EXPECT_TRUE(st.error().contains(QStringLiteral("2 markers"))) << st.error().toStdString();
    }
    EXPECT_EQ(boxes.boxes().size(), std::size(cases));
    EXPECT_EQ(db.q("SELECT COUNT(*) FROM `m`"), "0");

    // A statement the server rejects reports its text and leaves no handle behind.
    SqlStatement bad(db.s, QStringLiteral("SELECT * FROM `missing` WHERE `a` = ?"));
    bad.bindInt(1);
    EXPECT_FALSE(bad.execute());
    EXPECT_TRUE(bad.error().contains(QStringLiteral("42S02"))) << bad.error().toStdString();
    EXPECT_FALSE(bad.next());
}

TEST(SqlStatement, OutlivesTheConnectionItCameFrom)
{
    platform::ScriptedMessageService boxes;
    Db db;
    ASSERT_EQ(1, db.s.Execute("CREATE TABLE `o` (`a` INT)"));
    ASSERT_EQ(1, db.s.Execute("INSERT INTO `o` VALUES (1), (2), (3)"));
    SqlStatement open(db.s, QStringLiteral("SELECT `a` FROM `o` ORDER BY `a`"));
    ASSERT_TRUE(open.execute());
    ASSERT_TRUE(open.next());
    EXPECT_EQ(open.integer(0), 1);
    // The session drops every handle; the statement notices and frees nothing twice.
    db.s.Disconnect();
    EXPECT_FALSE(open.next());
    // Run again, it connects anew with the stored account.
    ASSERT_TRUE(open.execute()) << open.error().toStdString();
    int rows = 0;
    while (open.next())
        ++rows;
    EXPECT_EQ(rows, 3);
    // Statements that go out of scope mid-result free their handles (ASan and the driver
    // manager would report what is left).
    for (int i = 0; i < 50; ++i) {
        SqlStatement st(db.s, QStringLiteral("SELECT `a` FROM `o` WHERE `a` > ?"));
        st.bindInt(i % 3);
        ASSERT_TRUE(st.execute());
        ASSERT_TRUE(st.next());
    }
}
