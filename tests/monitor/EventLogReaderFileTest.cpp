// The event-log reader over day files the stand-in's event writer appends to: whole records only.
#include "monitor/EventLogReader.h"
#include "monitor/MonitorEventSource.h"

#include "tests/common/TestSupport.h"


#include <gtest/gtest.h>

#include <array>

namespace {

std::string writerScript() { return (testsupport::sourceDir() / "tests/peers/standin/events.py").string(); }

void writeEvents(const std::vector<std::string>& extra, const std::string& command)
{
    std::vector<std::string> argv{testsupport::python(), writerScript(), "--command", command};
    argv.insert(argv.end(), extra.begin(), extra.end());
    const auto r = testsupport::run(argv);
    ASSERT_EQ(0, r.exitCode) << r.err;
}

}  // namespace

TEST(EventLogReaderFile, HalfWrittenRecordWaitsThenIsReadOnce)
{
    testsupport::TempDir dir;
    const std::string folder = dir.path().string();
    const std::string records = R"([{"code": 11, "time": "2026-03-01 08:00:00"},
                                    {"code": 16, "time": "2026-03-01 08:00:05"},
                                    {"code": 17, "time": "2026-03-01 08:00:09"}])";
    // Two whole records and 40 bytes of the third.
    writeEvents({"--folder", folder}, R"({"op": "append", "upto": 240, "records": )" + records + "}");

    std::array<uint8_t, 100> rec{};
    EventLogReader::Store store{QString::fromStdString(folder + "/"), nullptr};
    EventLogReader r(rec.data(), store, 2026, 3, 1, 0, 0, 2026, 3, 1, 23, 59);
    std::vector<int> codes;
    while (r.Query())
        codes.push_back(rec[1]);
    EXPECT_EQ((std::vector<int>{11, 16}), codes);
    EXPECT_EQ(2u, r.GetPosition());
    EXPECT_EQ(0, r.Query());
    EXPECT_EQ(2u, r.GetPosition());

    // The server finishes the record: the next pass from the kept position reads it once.
    writeEvents({"--folder", folder}, R"({"op": "append", "from": 240, "records": )" + records + "}");
    EventLogReader next(rec.data(), store, 2026, 3, 1, 0, 0, 2026, 3, 1, 23, 59);
    next.SetPosition(r.GetPosition());
    ASSERT_EQ(1, next.Query());
    EXPECT_EQ(17, rec[1]);
    EXPECT_EQ(9, rec[3]);
    EXPECT_EQ(3u, next.GetPosition());
    EXPECT_EQ(0, next.Query());
}

TEST(EventLogReaderFile, MissingDayOrEmptyFileGivesNothing)
{
    testsupport::TempDir dir;
    std::array<uint8_t, 100> rec{};
    EventLogReader::Store store{QString::fromStdString(dir.path().string()), nullptr};
    EventLogReader r(rec.data(), store, 2026, 3, 2, 0, 0, 2026, 3, 2, 23, 59);
    r.SetPosition(5);
    EXPECT_EQ(0, r.Query());
    EXPECT_EQ(5u, r.GetPosition());
    testsupport::writeFile(dir / "20260302.msg", "");
    r.SetPosition(0);
    EXPECT_EQ(0, r.Query());
    EXPECT_EQ(0u, r.GetPosition());
}

TEST(EventLogReaderFile, WeekdayOfDates)
{
    struct Case {
        int y, m, d;
        int expected;
    } cases[] = {{2026, 3, 1, 1}, {2026, 3, 7, 7}, {2024, 2, 29, 5}, {2023, 2, 29, 0xFF}, {2026, 13, 1, 0xFF}, {2026, 4, 31, 0xFF}};
    for (const auto& c : cases)
        EXPECT_EQ(c.expected, EventLogReader::weekdayOf(c.y, c.m, c.d)) << c.y << "-" << c.m << "-" << c.d;
}


TEST(EventLogReaderFile, WorkerSourceReadsTheDayFromItsPosition)
{
    testsupport::TempDir dir;
    writeEvents({"--folder", dir.path().string()},
                R"({"op": "append", "records": [{"code": 11, "time": "2026-03-01 08:00:00"},
                                                {"code": 12, "time": "2026-03-01 08:00:05"}]})");
    MonitorEventSource source(QString::fromStdString(dir.path().string()), nullptr);
    source.setDay(2026, 3, 1);
    source.setPosition(1);
    uint8_t rec[100];
    uint64_t position = 0;
    ASSERT_TRUE(source.next(rec, position));
    EXPECT_EQ(12, rec[1]);
    EXPECT_EQ(2u, position);
    EXPECT_FALSE(source.next(rec, position));
}
