// The client's own Eventlog rows, the card number of an event message and the date routine.
#include "core/DatabaseSchema.h"
#include "core/EventLogInsert.h"
#include "tests/common/MariaDbPeer.h"
#include "tests/common/SqlTestDatabase.h"
#include "core/OdbcSession.h"

#include "platform/Clock.h"
#include "platform/MessageService.h"

#include <gtest/gtest.h>

#include <array>

#include <unistd.h>

using testsupport::MariaDbPeer;

namespace {

using Message = std::array<uint8_t, kEventMessageBytes>;

// A message with the given record bytes set (record byte n is message byte n + 1).
Message message(std::initializer_list<std::pair<int, uint8_t>> recordBytes)
{
    Message m{};
    m[0] = 0x7E;
    for (auto [n, v] : recordBytes)
        m[size_t(n) + 1] = v;
    return m;
}

std::string partsOf(const OleDate& d)
{
    int y, mo, da, h, mi, s;
    if (!d.toParts(y, mo, da, h, mi, s))
        return "invalid";
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", y, mo, da, h, mi, s);
    return buf;
}

}  // namespace

// Three rules are told apart. A year outside 1900 to 2200 becomes 2019. A month outside 1 to 12 or
// a day outside 1 to 31 becomes 1, and an hour, minute or second past its range becomes 0. A day
// that is in range but missing from its month, such as 30 February, gives the current time
// instead.
TEST(BuildOleDate, ClampsComponentsAndFallsBackToNow)
{
    platform::ManualClock clock;
    // Rows that expect 2026-05-17 08:09:10 get it from this clock, so it has to be set before the
    // cases run.
    clock.set({2026, 5, 17, 8, 9, 10});
    struct Case {
        int y, mo, d, h, mi, s;
        const char* expected;
    } cases[] = {
        {2026, 3, 1, 12, 34, 56, "2026-03-01 12:34:56"},
        {1899, 6, 15, 1, 2, 3, "2019-06-15 01:02:03"},
        {2201, 6, 15, 1, 2, 3, "2019-06-15 01:02:03"},
        {1900, 1, 1, 0, 0, 0, "1900-01-01 00:00:00"},
        {2200, 12, 31, 23, 59, 59, "2200-12-31 23:59:59"},
        {2024, 0, 9, 0, 0, 0, "2024-01-09 00:00:00"},
        {2024, 13, 9, 0, 0, 0, "2024-01-09 00:00:00"},
        {2024, 2, 0, 0, 0, 0, "2024-02-01 00:00:00"},
        {2024, 2, 32, 0, 0, 0, "2024-02-01 00:00:00"},
        {2024, 2, 29, 24, 60, 60, "2024-02-29 00:00:00"},
        {2024, 2, 30, 10, 0, 0, "2026-05-17 08:09:10"},
        {2025, 2, 29, 10, 0, 0, "2026-05-17 08:09:10"},
        {2024, 4, 31, 10, 0, 0, "2026-05-17 08:09:10"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, partsOf(BuildOleDate(c.y, c.mo, c.d, c.h, c.mi, c.s)))
            << c.y << "-" << c.mo << "-" << c.d << " " << c.h << ":" << c.mi << ":" << c.s;
    // The day count of the framework's values: day 0 is 1899-12-30.
    EXPECT_DOUBLE_EQ(2.0, BuildOleDate(1900, 1, 1, 0, 0, 0).value);
    // 1 January 2026 is day 46023; 59 days later is 46082, and noon adds the half.
    EXPECT_DOUBLE_EQ(46082.5, BuildOleDate(2026, 3, 1, 12, 0, 0).value);
}

// Most bytes hold their own position as hexadecimal digits, so the expected number spells out the
// order read: 0x11122122 is record bytes 17, 18, 21, 22. Length 29, or 32 with model 9, puts bytes
// 25, 26, 23, 24 in front of those four. Lengths 0 and 22 take bytes 17, 18, 11, 12, the last two
// marked B1 and B2.
TEST(EventCardNumber, LayoutFollowsLengthAndModel)
{
    // Distinct bytes at every place a card number may come from.
    auto m = [](uint8_t len) {
        return message({{0, len}, {11, 0xB1}, {12, 0xB2}, {17, 0x11}, {18, 0x12}, {21, 0x21}, {22, 0x22},
                        {23, 0x23}, {24, 0x24}, {25, 0x25}, {26, 0x26}});
    };
    struct Case {
        uint8_t len, model;
        uint64_t expected;
    } cases[] = {
        {29, 0, 0x2526232411122122ull},  {29, 7, 0x2526232411122122ull},  {32, 7, 0x11122122ull},
        {32, 19, 0x11122122ull},         {32, 9, 0x2526232411122122ull},  {22, 0, 0x1112B1B2ull},
        {0, 7, 0x1112B1B2ull},           {23, 0, 0x11122122ull},          {30, 7, 0x11122122ull},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, EventCardNumber(m(c.len).data(), c.model)) << int(c.len) << "/" << int(c.model);
}

namespace {

// A connected session on a database of its own with an empty Eventlog table. The message service
// is declared before the session, so it is still there when the session is destroyed.
struct EventDb {
    const MariaDbPeer& peer = MariaDbPeer::get();
    platform::ScriptedMessageService boxes;
    std::string name = MariaDbPeer::uniqueName("events");
    OdbcSession s;
    EventDb()
    {
        testsupport::SqlTestDatabase::connect(s, name);
        // A constructor cannot use the ASSERT macros, so a failure here is recorded and the test
        // goes on.
        EXPECT_EQ(1, s.Execute(EventlogTableStatement()));
    }
    std::string row(const std::string& where = "1")
    {
        // Joins the columns of each row with spaces, one line per row. Columns wrapped in HEX
        // appear as hexadecimal, the others as stored, so a card number reads in decimal.
        // CONCAT_WS skips NULL, so a NULL column would shift the later ones to the left.
        return peer.query("SELECT CONCAT_WS(' ', `TM_EVENT`, HEX(`CTL_TYPE`), HEX(`CTL_NODE`), HEX(`SUB_NODE`),"
                          " HEX(`DOORNO`), HEX(`LOG_CODE`), HEX(`LOG_SUBCODE`), HEX(`LOG_SUBFUNC`), HEX(`LOG_EXTCODE`),"
                          " HEX(`LOG_LEVEL`), HEX(`LOG_NUMBER`), `USER_ADDR`, `TAG_UID`, `TAG_PAY`, `TAG_BALANCE`,"
                          " HEX(`LOG_LEN`), HEX(`LOG_BUFFER`), HEX(`LOG_TYPE`), HEX(`LOG_IMAGE`), HEX(`LOG_FLAG`),"
                          " `AREA_CODE`) FROM `Eventlog` WHERE " + where + " ORDER BY `REC_INDEX`",
                          name);
    }
};

}  // namespace

TEST(InsertEventLog, OperatorRecordIsStoredAndReadBack)
{
    EventDb db;
    // A log-in record: type 0, code 20 (no user address), time 2026-03-01 12:34:56, the action
    // in byte 10, 0xAA in byte 11, the operator's name from byte 12 on.
    Message m = message({{0, 22}, {1, 20}, {3, 56}, {4, 34}, {5, 12}, {7, 1}, {8, 3}, {9, 26}, {10, 20}, {11, 0xAA},
                         {12, 'a'}, {13, 'd'}, {14, 'm'}, {15, 'i'}, {16, 'n'}, {96, 9}, {98, 0}});
    ASSERT_EQ(1, InsertEventLog(db.s, m.data(), 3, 22)) << db.s.GetLastError().toStdString();
    // The model 22 appears as 16, and the length byte, also 22, as the later 16. The card number
    // is bytes 11 and 12, 0xAA and 'a', giving 0xAA61. The letters d, m, i, n fill the four
    // columns after the code. Byte 96 is 9, yet with type 0 the node column stays 00. The buffer
    // column holds the 24 bytes from byte 10 on: seven set here and 17 zeros.
    EXPECT_EQ("2026-03-01 12:34:56 16 00 14 00 14 64 6D 69 6E 00000000 0 " + std::to_string(0xAA61) +
                  " 0 0 16 14AA61646D696E" + std::string(34, '0') + " 00 FF 0000 1",
              db.row());
    EXPECT_TRUE(db.boxes.boxes().empty());
}

TEST(InsertEventLog, AddressesPaymentsAndBrokenTimes)
{
    platform::ManualClock clock;
    // Only the third record falls back to this time; the first two carry valid dates of their own.
    clock.set({2026, 7, 4, 5, 6, 7});
    EventDb db;
    // A server record whose code carries a user address.
    Message a = message({{0, 22}, {1, 4}, {3, 1}, {4, 2}, {5, 3}, {7, 4}, {8, 5}, {9, 26}, {11, 0x01}, {12, 0x02}});
    // A controller record with payments and a log number (length above 23).
    Message b = message({{0, 30}, {1, 7}, {3, 1}, {4, 2}, {5, 3}, {7, 4}, {8, 5}, {9, 26}, {23, 0x01}, {24, 0x02},
                         {25, 0x03}, {26, 0x04}, {27, 0xDE}, {28, 0xAD}, {29, 0xBE}, {30, 0xEF}, {96, 0x33}, {98, 1}});
    // Length 32 with a model that has payments but no log number; 30 February falls back to now.
    Message c = message({{0, 32}, {1, 7}, {7, 30}, {8, 2}, {9, 24}, {23, 0xFF}, {24, 0xFF}, {25, 0x80}, {26, 0x00},
                         {27, 0x11}, {96, 5}, {98, 1}});
    ASSERT_EQ(1, InsertEventLog(db.s, a.data(), 0, 1));
    ASSERT_EQ(1, InsertEventLog(db.s, b.data(), 0, 2));
    ASSERT_EQ(1, InsertEventLog(db.s, c.data(), 0, 7));
    // In the first row bytes 11 and 12, 0x0102, give 258 both as user address and as card number.
    // In the second, byte 96 (0x33) is the node and, as 51, the user address; bytes 23 to 26 give
    // payment 258 and balance 772, and bytes 27 to 30 the log number. In the third, 0xFFFF and
    // 0x8000 must read as 65535 and 32768, not as negative numbers, and byte 27 reaches the buffer
    // but not the log number.
    EXPECT_EQ("2026-05-04 03:02:01 01 00 00 00 04 00 00 00 00 00000000 258 258 0 0 16 000102" +
                  std::string(42, '0') + " 00 FF 0000 1\n" +
                  "2026-05-04 03:02:01 02 33 00 00 07 00 00 00 00 DEADBEEF 51 0 258 772 1E " + std::string(26, '0') +
                  "01020304DEADBEEF000000 01 FF 0000 1\n" +
                  "2026-07-04 05:06:07 07 05 00 00 07 00 00 00 00 00000000 5 0 65535 32768 20 " +
                  std::string(26, '0') + "FFFF800011" + std::string(12, '0') + " 01 FF 0000 1",
              db.row());
}

TEST(InsertEventLog, FailureShowsTheDatabaseText)
{
    EventDb db;
    // Dropping the table makes the insert fail while the connection itself still works.
    db.peer.query("DROP TABLE `Eventlog`", db.name);
    Message m = message({{0, 22}, {1, 20}, {7, 1}, {8, 1}, {9, 26}});
    EXPECT_EQ(0, InsertEventLog(db.s, m.data(), 0, 22));
    const auto boxes = db.boxes.boxes();
    // Two boxes are expected; the second carries the database's own text, recognised by the table
    // name in it.
    ASSERT_EQ(2u, boxes.size());
    EXPECT_TRUE(boxes[1].text.contains("Eventlog")) << boxes[1].text.toStdString();
    EXPECT_EQ(platform::MB_ICONERROR, boxes[1].type);
}

TEST(InsertEventLog, DatabaseNameIsQuoted)
{
    const MariaDbPeer& peer = MariaDbPeer::get();
    platform::ScriptedMessageService boxes;
    OdbcSession s;
    // The name mixes non-ASCII letters, spaces and backticks, each of which breaks an unquoted
    // identifier or a careless quoting. The process id keeps runs at the same time apart.
    const QString name = QString::fromUtf8("門禁 `x` ") + QString::number(getpid());
    // A fatal failure inside connect() returns from that function alone; the macro ends this test
    // as well.
    ASSERT_NO_FATAL_FAILURE(testsupport::SqlTestDatabase::connect(s, name));
    ASSERT_EQ(1, s.Execute(EventlogTableStatement()));
    Message m = message({{0, 22}, {1, 20}, {7, 1}, {8, 1}, {9, 26}});
    ASSERT_EQ(1, InsertEventLog(s, m.data(), 0, 22));
    QString quoted = name;
    // Inside a backtick-quoted identifier a backtick is written twice, so `x` becomes ``x``. The
    // count then comes from the peer's own query, not from the session under test.
    quoted.replace("`", "``");
    EXPECT_EQ("1", peer.query("SELECT COUNT(*) FROM `" + quoted.toStdString() + "`.`Eventlog`"));
    EXPECT_TRUE(boxes.boxes().empty());
}
