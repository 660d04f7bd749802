// The event-log reader over day files the stand-in's event writer appends to: whole records only,
// and a reader kept open between passes.
#include "monitor/EventLogReader.h"
#include "monitor/MonitorEventSource.h"

#include "tests/common/TestSupport.h"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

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

    EventLogReader::Store store{QString::fromStdString(folder + "/"), nullptr};
    EventLogReader r(store, 2026, 3, 1, 0, 0, 2026, 3, 1, 23, 59);
    std::vector<int> codes;
    while (const auto rec = r.Query())
        codes.push_back((*rec)[1]);
    EXPECT_EQ((std::vector<int>{11, 16}), codes);
    EXPECT_EQ(2u, r.GetPosition());
    EXPECT_FALSE(r.Query());
    EXPECT_EQ(2u, r.GetPosition());

    // The server finishes the record: the next pass from the kept position reads it once.
    writeEvents({"--folder", folder}, R"({"op": "append", "from": 240, "records": )" + records + "}");
    EventLogReader next(store, 2026, 3, 1, 0, 0, 2026, 3, 1, 23, 59);
    next.SetPosition(r.GetPosition());
    const auto rec = next.Query();
    ASSERT_TRUE(rec);
    EXPECT_EQ(17, (*rec)[1]);
    EXPECT_EQ(9, (*rec)[3]);
    EXPECT_EQ(3u, next.GetPosition());
    EXPECT_FALSE(next.Query());
}

TEST(EventLogReaderFile, MissingDayOrEmptyFileGivesNothing)
{
    testsupport::TempDir dir;
    EventLogReader::Store store{QString::fromStdString(dir.path().string()), nullptr};
    EventLogReader r(store, 2026, 3, 2, 0, 0, 2026, 3, 2, 23, 59);
    r.SetPosition(5);
    EXPECT_FALSE(r.Query());
    EXPECT_EQ(5u, r.GetPosition());
    testsupport::writeFile(dir / "20260302.msg", "");
    r.SetPosition(0);
    EXPECT_FALSE(r.Query());
    EXPECT_EQ(0u, r.GetPosition());
}

TEST(EventLogReaderFile, WeekdayOfDates)
{
    struct Case {
        int y, m, d;
        int expected;
    } cases[] = {{2026, 3, 1, 1},     {2026, 3, 7, 7},     {2024, 2, 29, 5},
                 {2023, 2, 29, 0xFF}, {2026, 13, 1, 0xFF}, {2026, 4, 31, 0xFF}};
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

namespace {

size_t openDescriptors() { return size_t(std::distance(std::filesystem::directory_iterator("/proc/self/fd"), {})); }

std::string numbered(const char* date, int first, int count)
{
    std::string out = "[";
    for (int i = 0; i < count; ++i)
        out += std::string(i ? "," : "") + R"({"code": 11, "time": ")" + date + R"( 08:00:00", "data": {"12": )" +
               std::to_string(first + i) + "}}";
    return out + "]";
}

}  // namespace

// One reader kept between passes, as the live list keeps it: the day file stays open, and the
// position alone says what comes next when the file is replaced, cut short, removed or made
// again, or when the reader moves to another day.
TEST(EventLogReaderFile, KeptReaderFollowsTheDayFileThroughReplacementAndTruncation)
{
    testsupport::TempDir dir;
    const std::string folder = dir.path().string();
    const auto day = dir / "20260301.msg";
    auto append = [&](int first, int count, const std::string& range = "") {
        writeEvents({"--folder", folder},
                    R"({"op": "append", )" + range + R"("records": )" + numbered("2026-03-01", first, count) + "}");
    };
    EventLogReader::Store store{QString::fromStdString(folder + "/"), nullptr};
    const size_t before = openDescriptors();
    std::vector<int> seen;
    {
        EventLogReader r(store, 2026, 3, 1, 0, 0, 2026, 3, 1, 23, 59);
        auto drain = [&] {
            while (const auto rec = r.Query())
                seen.push_back((*rec)[12]);
        };
        // More records than one block, then half of one that the next append finishes.
        append(0, 300);
        append(300, 1, R"("upto": 30, )");
        drain();
        EXPECT_EQ(300u, r.GetPosition());
        append(300, 1, R"("from": 30, )");
        append(301, 2);
        drain();
        EXPECT_EQ(303u, r.GetPosition());

        // Replaced by a longer copy (written aside, renamed over it): read on from the copy.
        std::filesystem::copy_file(day, dir / "copy.msg");
        writeEvents({"--folder", folder},
                    R"({"op": "append", "file": "copy.msg", "records": )" + numbered("2026-03-01", 303, 2) + "}");
        std::filesystem::rename(dir / "copy.msg", day);
        drain();
        EXPECT_EQ(305u, r.GetPosition());

        // Cut short under the reader: nothing until the file passes the position again.
        std::filesystem::resize_file(day, 100 * 100);
        drain();
        EXPECT_EQ(305u, r.GetPosition());
        append(100, 206);
        drain();
        EXPECT_EQ(306u, r.GetPosition());

        // Removed, then made again by the server.
        std::filesystem::remove(day);
        drain();
        append(0, 307);
        drain();
        EXPECT_EQ(307u, r.GetPosition());

        // Another day: its own file from the start.
        writeEvents({"--folder", folder}, R"({"op": "append", "records": )" + numbered("2026-03-02", 7, 2) + "}");
        r.SetDateRange(2026, 3, 2, 2026, 3, 2);
        drain();
        EXPECT_EQ(2u, r.GetPosition());
        EXPECT_EQ(before + 1, openDescriptors());  // one day file held open
    }
    EXPECT_EQ(before, openDescriptors());
    std::vector<int> expected;
    for (int i = 0; i < 307; ++i)
        expected.push_back(i & 0xFF);
    expected.insert(expected.end(), {7, 8});
    EXPECT_EQ(expected, seen);
}
