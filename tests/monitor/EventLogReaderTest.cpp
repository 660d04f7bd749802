// The event-log reader over `Eventlog` rows the stand-in's event writer inserts into the
// private MariaDB server.
#include "monitor/EventLogReader.h"

#include "tests/common/MariaDbPeer.h"
#include "tests/common/SqlTestDatabase.h"
#include "tests/common/TestSupport.h"

#include "core/OdbcSession.h"

#include "platform/Clock.h"

#include <gtest/gtest.h>

#include <array>

using testsupport::MariaDbPeer;

namespace {

std::string writerScript() { return (testsupport::sourceDir() / "tests/peers/standin/events.py").string(); }

void writeEvents(const std::vector<std::string>& extra, const std::string& command)
{
    std::vector<std::string> argv{testsupport::python(), writerScript(), "--command", command};
    argv.insert(argv.end(), extra.begin(), extra.end());
    const auto r = testsupport::run(argv);
    ASSERT_EQ(0, r.exitCode) << r.err;
}

std::string expectedRebuilt(const std::string& desc, uint64_t index)
{
    const auto r =
        testsupport::run({testsupport::python(), (testsupport::sourceDir() / "tests/monitor/fixtures.py").string(),
                          "rebuilt", desc, std::to_string(index)});
    EXPECT_EQ(0, r.exitCode) << r.err;
    return r.out;
}

std::string hex(const uint8_t* p, size_t n)
{
    static const char* d = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += d[p[i] >> 4];
        s += d[p[i] & 15];
    }
    return s;
}

}  // namespace

class EventLogReaderSql : public ::testing::Test {
protected:
    void SetUp() override
    {
        const MariaDbPeer& peer = MariaDbPeer::get();
        db = MariaDbPeer::uniqueName("eventlog");
        peer.query("CREATE DATABASE `" + db + "`");
        const std::string schema = testsupport::readFile(testsupport::sourceDir() / "core/Eventlog.sql");
        peer.query(schema, db);
        ASSERT_NO_FATAL_FAILURE(testsupport::SqlTestDatabase::connect(session, db));
    }
    void TearDown() override
    {
        session.Disconnect();
        MariaDbPeer::get().query("DROP DATABASE IF EXISTS `" + db + "`");
    }
    void insert(const std::string& records)
    {
        writeEvents({"--socket", MariaDbPeer::get().socket, "--database", db},
                    R"({"op": "insert", "records": )" + records + "}");
    }
    EventLogReader::Store store() { return {QString(), &session}; }
    // One tick of the live list: the reader and its position kept, each row it gives now taken
    // as (code, row number).
    static void takeRows(EventLogReader& r, std::vector<std::pair<int, uint64_t>>& seen)
    {
        r.SetPosition(r.GetPosition());
        while (const auto rec = r.Query())
            seen.emplace_back((*rec)[1], r.GetRecIndex());
    }

    std::string db;
    OdbcSession session;
};

TEST_F(EventLogReaderSql, RowsRebuiltByteForByte)
{
    const std::vector<std::string> descs = {
        R"({"code": 11, "node": 7, "len": 22, "time": "2026-03-01 12:34:56", "area": 3, "image": 163, "type": 1, "ctl_type": 5, "buffer": "000102030405060708090a0b0c0d0e0f1011121314151617"})",
        R"({"code": 17, "node": 2, "len": 34, "time": "2026-03-01 23:59:59", "area": 0, "type": 0, "buffer": "ff"})",
    };
    insert("[" + descs[0] + "," + descs[1] + "]");
    EventLogReader r(store(), 2026, 3, 1, 0, 0, 2026, 3, 1, 23, 59);
    for (size_t i = 0; i < descs.size(); ++i) {
        const auto rec = r.Query();
        ASSERT_TRUE(rec) << i;
        EXPECT_EQ(i + 1, r.GetPosition());
        std::array<uint8_t, 100> seen = *rec;
        // The time the row was stored is the server's clock: checked for a plausible year only.
        EXPECT_GE(seen[85], 24);
        std::fill(seen.begin() + 79, seen.begin() + 86, 0);
        EXPECT_EQ(expectedRebuilt(descs[i], i + 1), hex(seen.data(), seen.size())) << i;
    }
    EXPECT_FALSE(r.Query());
}

TEST_F(EventLogReaderSql, LateRowWithEarlierTimeIsReadOnceAfterTheKeptPosition)
{
    insert(R"([{"code": 11, "time": "2026-03-01 10:00:00"}, {"code": 12, "time": "2026-03-01 10:00:01"}])");
    uint64_t position = 0;
    std::vector<int> seen;
    auto tick = [&] {
        // One reader per pass, as the live tail makes one per tick.
        EventLogReader r(store(), 2026, 3, 1, 0, 0, 2026, 3, 1, 23, 59);
        r.SetPosition(position);
        while (const auto rec = r.Query())
            seen.push_back((*rec)[1]);
        position = r.GetPosition();
    };
    tick();
    insert(R"([{"code": 13, "time": "2026-03-01 09:00:00"}])");
    tick();
    tick();
    EXPECT_EQ((std::vector<int>{11, 12, 13}), seen);
    EXPECT_EQ(3u, position);
}

TEST_F(EventLogReaderSql, WholeDayAcrossBlocksInAppendOrderThenRewound)
{
    std::string rows = "[";
    const int n = 2500;
    for (int i = 0; i < n; ++i)
        rows += (i ? "," : "") + std::string(R"({"code": )") + std::to_string(i % 200) + R"(, "time": "2026-03-01 )" +
                (i % 2 ? "08" : "07") + ":00:00\"}";
    rows += R"(, {"code": 1, "time": "2026-03-02 00:00:00"}])";
    insert(rows);
    EventLogReader r(store(), 2026, 3, 1, 0, 0, 2026, 3, 1, 23, 59);
    int count = 0;
    bool ordered = true;
    while (const auto rec = r.Query()) {
        ordered = ordered && (*rec)[1] == count % 200 && r.GetPosition() == uint64_t(count + 1);
        ++count;
    }
    EXPECT_EQ(n, count);
    EXPECT_TRUE(ordered);
    // A new date range starts the day again.
    r.SetDateRange(2026, 3, 1, 2026, 3, 1);
    EXPECT_EQ(0u, r.GetPosition());
    ASSERT_TRUE(r.Query());
    EXPECT_EQ(1u, r.GetPosition());
    // A time range keeps out the rows outside it.
    EventLogReader morning(store(), 2026, 3, 1, 8, 0, 2026, 3, 1, 8, 0);
    int later = 0;
    while (morning.Query())
        ++later;
    EXPECT_EQ(n / 2, later);
}

// Row numbers are handed out before commit: a writer holding its insert's transaction open
// while another commits a later row. The reader kept between ticks (as the live list keeps it)
// takes the late row once, when it commits, after the rows it already took.
TEST_F(EventLogReaderSql, RowCommittedAfterALaterRowIsTakenOnceWhenItCommits)
{
    insert(R"([{"code": 10, "time": "2026-03-01 10:00:00"}])");
    EventLogReader r(store(), 2026, 3, 1, 0, 0, 2026, 3, 1, 23, 59);
    std::vector<std::pair<int, uint64_t>> seen;  // code, row number
    auto tick = [&] {
        takeRows(r, seen);
        EXPECT_FALSE(r.failed());
    };
    tick();
    OdbcSession slow;
    ASSERT_NO_FATAL_FAILURE(testsupport::SqlTestDatabase::connect(slow, db));
    ASSERT_EQ(1, slow.Execute(QStringLiteral("START TRANSACTION;")));
    ASSERT_EQ(1, slow.Execute(QStringLiteral(
                     "INSERT INTO `Eventlog` (`TM_EVENT`, `LOG_CODE`) VALUES ('2026-03-01 10:00:01', x'0b');")));
    insert(R"([{"code": 12, "time": "2026-03-01 10:00:02"}])");
    tick();
    EXPECT_EQ((std::vector<std::pair<int, uint64_t>>{{10, 1}, {12, 3}}), seen);
    ASSERT_EQ(1, slow.Execute(QStringLiteral("COMMIT;")));
    tick();
    tick();
    insert(R"([{"code": 13, "time": "2026-03-01 10:00:03"}])");
    tick();
    EXPECT_EQ((std::vector<std::pair<int, uint64_t>>{{10, 1}, {12, 3}, {11, 2}, {13, 4}}), seen);
    EXPECT_EQ(4u, r.GetPosition());
    // A position set from outside counts every number up to it as taken: nothing again.
    EventLogReader again(store(), 2026, 3, 1, 0, 0, 2026, 3, 1, 23, 59);
    again.SetPosition(4);
    EXPECT_FALSE(again.Query());
}

TEST_F(EventLogReaderSql, RowsCommittedLateInALongBlockOfSkippedNumbersAreTakenAtTheNextFetch)
{
    // A bulk insert or a rolled-back transaction leaves a block of numbers unused; rows that
    // commit late anywhere in it are found by the next fetch, once each.
    platform::ManualClock clock;
    insert(R"([{"code": 10, "time": "2026-03-01 10:00:00"}])");
    EventLogReader r(store(), 2026, 3, 1, 0, 0, 2026, 3, 1, 23, 59);
    std::vector<std::pair<int, uint64_t>> seen;  // code, row number
    auto tick = [&] {
        takeRows(r, seen);
        ASSERT_FALSE(r.failed());
        clock.advanceMs(200);
    };
    ASSERT_NO_FATAL_FAILURE(tick());
    OdbcSession writer;
    ASSERT_NO_FATAL_FAILURE(testsupport::SqlTestDatabase::connect(writer, db));
    auto insertAt = [&](uint64_t number, const char* code) {
        return writer.Execute(QStringLiteral("INSERT INTO `Eventlog` (`REC_INDEX`, `TM_EVENT`, `LOG_CODE`) VALUES "
                                             "(%1, '2026-03-01 10:00:01', x'%2');")
                                  .arg(number)
                                  .arg(QLatin1String(code)));
    };
    constexpr uint64_t kSkipped = 50000;
    ASSERT_EQ(1, insertAt(kSkipped + 2, "0b"));
    ASSERT_NO_FATAL_FAILURE(tick());
    ASSERT_EQ(size_t(2), seen.size());
    EXPECT_TRUE(r.owes(2));
    EXPECT_TRUE(r.owes(kSkipped + 1));
    // Late rows at both ends of the block and in its middle, with an owed number kept between.
    ASSERT_EQ(1, insertAt(2, "0c"));
    ASSERT_EQ(1, insertAt(kSkipped / 2, "0d"));
    ASSERT_EQ(1, insertAt(kSkipped + 1, "0e"));
    ASSERT_NO_FATAL_FAILURE(tick());
    ASSERT_EQ(size_t(5), seen.size());
    EXPECT_EQ((std::pair<int, uint64_t>{12, 2}), seen[2]);
    EXPECT_EQ((std::pair<int, uint64_t>{13, kSkipped / 2}), seen[3]);
    EXPECT_EQ((std::pair<int, uint64_t>{14, kSkipped + 1}), seen[4]);
    EXPECT_FALSE(r.owes(kSkipped / 2));
    EXPECT_TRUE(r.owes(kSkipped / 2 + 1));
    EXPECT_TRUE(r.owes(3));
    for (int pass = 0; pass < 3; ++pass)
        ASSERT_NO_FATAL_FAILURE(tick());
    EXPECT_EQ(size_t(5), seen.size());
}

// A stall longer than a thousand later rows and minutes long (a node's commits held during a
// state transfer): the held row is still taken once, after the rows taken before it. A number
// nobody commits is given up when its time is up, and a jump in the numbers keeps only the
// highest of the skipped ones owed.
TEST_F(EventLogReaderSql, RowCommittedMinutesAndThousandsOfRowsLateIsTakenOnce)
{
    platform::ManualClock clock;
    insert(R"([{"code": 10, "time": "2026-03-01 10:00:00"}])");
    EventLogReader r(store(), 2026, 3, 1, 0, 0, 2026, 3, 1, 23, 59);
    std::vector<std::pair<int, uint64_t>> seen;  // code, row number
    auto tick = [&] {
        takeRows(r, seen);
        ASSERT_FALSE(r.failed());
    };
    tick();
    OdbcSession slow, writer;
    ASSERT_NO_FATAL_FAILURE(testsupport::SqlTestDatabase::connect(slow, db));
    ASSERT_NO_FATAL_FAILURE(testsupport::SqlTestDatabase::connect(writer, db));
    ASSERT_EQ(1, slow.Execute(QStringLiteral("START TRANSACTION;")));
    ASSERT_EQ(1, slow.Execute(QStringLiteral(
                     "INSERT INTO `Eventlog` (`TM_EVENT`, `LOG_CODE`) VALUES ('2026-03-01 10:00:01', x'0b');")));
    constexpr int kLater = 1500;
    auto insertMany = [&](int count, const char* code) {
        QString values;
        for (int i = 0; i < count; ++i)
            values += QStringLiteral("%1('2026-03-01 10:00:02', x'%2')").arg(i ? "," : "").arg(QLatin1String(code));
        return writer.Execute(QStringLiteral("INSERT INTO `Eventlog` (`TM_EVENT`, `LOG_CODE`) VALUES %1;").arg(values));
    };
    ASSERT_EQ(1, insertMany(kLater, "0c"));
    for (int pass = 0; pass < 4; ++pass) {
        ASSERT_NO_FATAL_FAILURE(tick());
        clock.advanceMs(60 * 1000);
    }
    ASSERT_EQ(size_t(1 + kLater), seen.size());
    EXPECT_TRUE(r.owes(2));
    ASSERT_EQ(1, slow.Execute(QStringLiteral("COMMIT;")));
    // Found within the longest pause between two looks.
    for (uint64_t waited = 0; waited <= EventLogReader::kLateRecheckMs && seen.size() == size_t(1 + kLater);
         waited += 5000) {
        ASSERT_NO_FATAL_FAILURE(tick());
        clock.advanceMs(5000);
    }
    ASSERT_EQ(1, insertMany(1, "0d"));
    ASSERT_NO_FATAL_FAILURE(tick());
    ASSERT_NO_FATAL_FAILURE(tick());
    ASSERT_EQ(size_t(kLater + 3), seen.size());
    EXPECT_EQ((std::pair<int, uint64_t>{11, 2}), seen[size_t(kLater + 1)]);
    EXPECT_EQ((std::pair<int, uint64_t>{13, uint64_t(kLater + 3)}), seen.back());
    EXPECT_FALSE(r.owes(2));

    // A rolled-back insert leaves its number owed until the time is up.
    ASSERT_EQ(1, slow.Execute(QStringLiteral("START TRANSACTION;")));
    ASSERT_EQ(1, slow.Execute(QStringLiteral(
                     "INSERT INTO `Eventlog` (`TM_EVENT`, `LOG_CODE`) VALUES ('2026-03-01 10:00:03', x'0e');")));
    ASSERT_EQ(1, slow.Execute(QStringLiteral("ROLLBACK;")));
    ASSERT_EQ(1, insertMany(1, "0f"));
    ASSERT_NO_FATAL_FAILURE(tick());
    const uint64_t gap = uint64_t(kLater + 4);
    EXPECT_TRUE(r.owes(gap));
    clock.advanceMs(EventLogReader::kLateMs - 1000);
    ASSERT_NO_FATAL_FAILURE(tick());
    EXPECT_TRUE(r.owes(gap));
    clock.advanceMs(1000);
    ASSERT_NO_FATAL_FAILURE(tick());
    EXPECT_FALSE(r.owes(gap));

    // A row numbered far ahead: only the highest numbers below it fit the guard.
    const uint64_t far = gap + 1 + EventLogReader::kLateLimit + 5000;
    ASSERT_EQ(1, writer.Execute(QStringLiteral("INSERT INTO `Eventlog` (`REC_INDEX`, `TM_EVENT`, `LOG_CODE`) VALUES "
                                               "(%1, '2026-03-01 10:00:04', x'10');")
                                    .arg(far)));
    ASSERT_NO_FATAL_FAILURE(tick());
    EXPECT_EQ(far, r.GetPosition());
    EXPECT_TRUE(r.owes(far - 1));
    EXPECT_TRUE(r.owes(far - EventLogReader::kLateLimit + 1));
    EXPECT_FALSE(r.owes(far - EventLogReader::kLateLimit - 1));
    EXPECT_FALSE(r.owes(gap + 2));
    EXPECT_EQ(size_t(kLater + 5), seen.size());
}
