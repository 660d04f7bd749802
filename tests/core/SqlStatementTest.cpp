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

// Members are initialised from top to bottom, so the name is ready when the constructor connects
// the session with it.
struct Db {
    const MariaDbPeer& peer = MariaDbPeer::get();
    std::string name = MariaDbPeer::uniqueName("stmt");
    OdbcSession s;
    Db()
    {
        testsupport::SqlTestDatabase::connect(s, name);
    }
    // Goes through the peer and not through the ODBC session, so a check made here does not depend
    // on the getters under test and still works once the session is disconnected.
    std::string q(const std::string& sql) { return peer.query(sql, name); }
};

// Upper case, because the server's HEX() prints capital digits and the two strings are compared as
// they are.
std::string hexOf(const QByteArray& b) { return b.toHex().toUpper().toStdString(); }

}  // namespace

TEST(SqlStatement, BoundTextIsStoredAsGivenAndReadBack)
{
    // Stands before Db so that it already collects boxes while the session connects, and is
    // destroyed after the session.
    platform::ScriptedMessageService boxes;
    Db db;
    ASSERT_EQ(1, db.s.Execute("CREATE TABLE `t` (`id` INT PRIMARY KEY, `name` TEXT) CHARACTER SET utf8mb4"));
    // Each entry can go wrong in its own way: quotes and backslashes end or alter a literal, the
    // emoji takes two QChars but four UTF-8 bytes, the long text is 9000 bytes, and a bound "?"
    // must not count as another marker.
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
        // Each bind call fills the next marker from left to right, so the calls follow the column
        // order.
        ins.bindInt(i).bindText(texts[i]);
        ASSERT_TRUE(ins.execute()) << ins.error().toStdString();
        EXPECT_EQ(ins.rowsAffected(), 1);
    }
    EXPECT_TRUE(boxes.boxes().empty());
    for (int i = 0; i < int(std::size(texts)); ++i) {
        // The server's own view of the bytes.
        EXPECT_EQ(db.q("SELECT HEX(`name`) FROM `t` WHERE `id` = " + std::to_string(i)), hexOf(texts[i].toUtf8()))
            << i;
        // The text is bound in the condition as well, so it must survive the trip in both
        // directions. The default QString() has to arrive as empty text: a stored or bound NULL
        // would match nothing with "=", and next() would fail. The id holds the result to one row
        // even if the collation treats two texts as equal.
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
    // The length is given because the bytes begin with a zero; read as a C string, the array would
    // be empty.
    const QByteArray blob("\x00\x01\xFF\x7E\x00", 5);
    SqlStatement ins(db.s, QStringLiteral("INSERT INTO `v` VALUES (?, ?, ?, ?, ?, ?, ?, ?)"));
    // The unsigned maximum is bound as text because it lies above INT64_MAX; the server converts
    // it for the column.
    ins.bindInt(1).bindInt(INT64_MIN).bindText(QStringLiteral("18446744073709551615")).bindDouble(-2.5e-7);
    ins.bindText(QStringLiteral("1234.56")).bindBytes(blob).bindText(QStringLiteral("12x")).bindText(
        QStringLiteral("2026-02-28 23:59:58"));
    ASSERT_TRUE(ins.execute()) << ins.error().toStdString();
    // Starts the list of values over, so that the eight binds below fill the eight markers from
    // the first again.
    ins.clearBindings();
    ins.bindInt(2).bindNull().bindNull().bindNull().bindNull().bindNull().bindNull().bindNull();
    ASSERT_TRUE(ins.execute()) << ins.error().toStdString();
    EXPECT_EQ(db.q("SELECT HEX(`b`), `u`, `ts` FROM `v` WHERE `k` = 1"), "0001FF7E00\t18446744073709551615\t2026-02-28 23:59:58");
    EXPECT_EQ(db.q("SELECT COUNT(*) FROM `v` WHERE `k` = 2 AND `i` IS NULL AND `b` IS NULL AND `s` IS NULL"), "1");

    SqlStatement sel(db.s, QStringLiteral("SELECT * FROM `v` ORDER BY `k`"));
    ASSERT_TRUE(sel.execute());
    EXPECT_EQ(sel.columnCount(), 8);
    // Indexes count from 0 and names ignore case, so the eighth column `ts` is found as 7.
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
    // The leading 12 is not enough: text that is not a number as a whole gives no integer.
    EXPECT_EQ(sel.integer(QStringLiteral("s")), std::nullopt);
    EXPECT_EQ(sel.text(QStringLiteral("ts")), QStringLiteral("2026-02-28 23:59:58"));
    EXPECT_FALSE(sel.isNull(1));
    // A column out of range also reads as NULL, so isNull() alone cannot tell a missing column
    // from an empty field; columnIndex() can.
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
    // No value, one too few and one too many for the two markers.
    for (const auto& c : cases) {
        SqlStatement st(db.s, QStringLiteral("INSERT INTO `m` VALUES (?, ?)"));
        for (int i = 0; i < c.values; ++i)
            st.bindInt(i);
        EXPECT_FALSE(st.execute()) << c.values;
        EXPECT_TRUE(st.error().contains(QStringLiteral("2 markers"))) << st.error().toStdString();
    }
    // Every refusal shows its own box, three in all, although the SQL text is the same each time.
    EXPECT_EQ(boxes.boxes().size(), std::size(cases));
    EXPECT_EQ(db.q("SELECT COUNT(*) FROM `m`"), "0");

    // A statement the server rejects reports its text and leaves no handle behind.
    SqlStatement bad(db.s, QStringLiteral("SELECT * FROM `missing` WHERE `a` = ?"));
    // The count is right this time, so the failure comes from the absent table, which SQLSTATE
    // 42S02 reports.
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
    // Rows 2 and 3 were still unread, but the result ended with the connection.
    EXPECT_FALSE(open.next());
    // Run again, it connects anew with the stored account.
    ASSERT_TRUE(open.execute()) << open.error().toStdString();
    // The new run starts from the first row, so it counts three rows and not the two left over
    // before.
    int rows = 0;
    while (open.next())
        ++rows;
    EXPECT_EQ(rows, 3);
    // Statements that go out of scope mid-result free their handles (ASan and the driver
    // manager would report what is left).
    for (int i = 0; i < 50; ++i) {
        // The bound value cycles through 0, 1 and 2, leaving three, two or one matching rows.
        // There is always one for next(), and in the first two cases the statement is destroyed
        // with rows unread.
        SqlStatement st(db.s, QStringLiteral("SELECT `a` FROM `o` WHERE `a` > ?"));
        st.bindInt(i % 3);
        ASSERT_TRUE(st.execute());
        ASSERT_TRUE(st.next());
    }
}

// Rows are fetched in blocks into buffers bound once; values longer than their buffer (long
// texts, BLOBs) are read whole on their own. Every row of both reads must equal what was stored:
// lengths on either side of the buffers, NULLs, empty values and text beyond ASCII.
TEST(SqlStatement, LongAndShortValuesReadWholeInEveryRow)
{
    platform::ScriptedMessageService boxes;
    Db db;
    ASSERT_EQ(1, db.s.Execute("CREATE TABLE `w` (`id` INT PRIMARY KEY, `short` VARCHAR(12), `wide` VARCHAR(300),"
                              " `note` TEXT, `pic` BLOB, `n` SMALLINT UNSIGNED)"));
    // `n` holds seq * 40 in a SMALLINT UNSIGNED: row 1500 gives 60000, while row 1640 would give
    // 65600, past the limit of 65535. Keep this in mind before raising the count.
    constexpr int kRows = 1500;
    // This list and the next repeat the ELT lists in the INSERT and must change with them. ELT
    // counts from 1, hence the + 1 there and the plain remainder here. Row 8 takes entry 2: "8:"
    // and 85 characters of three bytes, 257 bytes in all.
    const int noteChars[] = {0, 84, 85, 86, 255, 3000};
    const int picBytes[] = {0, 256, 257, 4000};
    ASSERT_EQ(1, db.s.Execute(QString::fromUtf8(
                     "INSERT INTO `w` SELECT seq, CONCAT('n', seq, 'é'), REPEAT('ñ', seq % 301),"
                     " IF(seq % 7 = 0, NULL, CONCAT(seq, ':', REPEAT('門', ELT(seq % 6 + 1, 0, 84, 85, 86, 255, 3000)))),"
                     " IF(seq % 5 = 0, NULL, REPEAT(CHAR(seq % 256), ELT(seq % 4 + 1, 0, 256, 257, 4000))),"
                     " IF(seq % 11 = 0, NULL, seq * 40) FROM seq_1_to_%1").arg(kRows)));

    const auto shortText = [](int i) { return QStringLiteral("n%1é").arg(i); };
    {
        SqlStatement st(db.s, QStringLiteral("SELECT * FROM `w` ORDER BY `id`"));
        ASSERT_TRUE(st.execute());
        int i = 1;
        for (; st.next(); ++i) {
            // The ids run from 1 without gaps, so a row skipped, repeated or out of order at a
            // block's edge fails here.
            ASSERT_EQ(st.integer(0), i);
            ASSERT_EQ(st.text(1), shortText(i));
            // Row 300 fills the column to its full width, and row 301 is empty text, not NULL.
            ASSERT_EQ(st.text(2), QString(i % 301, QChar(u'ñ'))) << i;
            if (i % 7 == 0)
                ASSERT_TRUE(st.isNull(3)) << i;
            else
                ASSERT_EQ(st.text(3), QStringLiteral("%1:").arg(i) + QString(noteChars[i % 6], QChar(u'門'))) << i;
            // Row 131 holds 4000 bytes of value 131; row 4 holds an empty value, which must not
            // read as NULL as row 5 does.
            if (i % 5 == 0)
                ASSERT_EQ(st.bytes(4), std::nullopt) << i;
            else
                ASSERT_EQ(st.bytes(4), QByteArray(picBytes[i % 4], char(i % 256))) << i;
            ASSERT_EQ(st.unsignedInteger(5), i % 11 ? std::optional<uint64_t>(i * 40) : std::nullopt) << i;
        }
        // The counter starts at 1 and moves once a row, so it ends one past the last id; a result
        // cut short shows here.
        EXPECT_EQ(i, kRows + 1);
    }
    // Only short columns: many rows a fetch.
    SqlStatement st(db.s, QStringLiteral("SELECT `short`, `n`, `id` FROM `w` ORDER BY `id`"));
    ASSERT_TRUE(st.execute());
    int i = 1;
    for (; st.next(); ++i) {
        ASSERT_EQ(st.text(0), shortText(i));
        // The number is read as text here, so row 1 must give "40" and row 11 no value.
        ASSERT_EQ(st.text(1), i % 11 ? std::optional<QString>(QString::number(i * 40)) : std::nullopt) << i;
        ASSERT_EQ(st.integer(2), i);
    }
    EXPECT_EQ(i, kRows + 1);
    EXPECT_TRUE(boxes.boxes().empty());
}
