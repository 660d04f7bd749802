// The worker's automatic transfer through the attendance sink: yesterday's day file, read by
// the event-log reader, becomes the attendance text Python writes for the same punches.
#include "attendance/AttendanceExportService.h"

#include "tests/attendance/AttendanceExportFixture.h"

#include "monitor/MonitorEventSource.h"

#include "core/TransWorker.h"

#include "platform/Clock.h"
#include "platform/Registry.h"

#include <gtest/gtest.h>

using namespace atttest;

namespace {

// User 7 punches three times on 5 March. User 8's one event has code 3 and the users made in the
// test hold only user 7, so no expected line comes from it.
const char* kDay = R"([{"date":[2024,3,5],"time":[8,1,0],"user":7},
    {"date":[2024,3,5],"time":[12,5,0],"user":7},
    {"date":[2024,3,5],"time":[17,32,0],"user":7},
    {"date":[2024,3,5],"time":[9,30,0],"user":8,"code":3}])";

}  // namespace

TEST(AttendanceWorker, DailyTransferWritesYesterdaysFile)
{
    // Each expected line is a Python expression, hence the quotes inside the raw strings. With
    // sort 1 the 1205 punch between first and last is dropped; order 1, 6 without the 5 then puts
    // both remaining times on one line, "0801,1732".
    struct Case {
        const char* name;
        int sort, zone;
        std::array<int, 10> order;
        std::vector<std::string> lines;
    } cases[] = {
        {"plain", 0, 0, {1, 5, 6, 6, 6, 6, 6, 6, 6, 6}, {R"("0801 E042")", R"("1205 E042")", R"("1732 E042")"}},
        {"sorted", 1, 0, {1, 5, 6, 6, 6, 6, 6, 6, 6, 6}, {R"("0801 E042")", R"("1732 E042")"}},
        {"zoned", 0, 1, {1, 21, 6, 6, 6, 6, 6, 6, 6, 6}, {R"("%s %s" % ("0801", " "))", R"("1205 B")", R"("1732 C")"}},
        {"pair", 1, 0, {1, 6, 6, 6, 6, 6, 6, 6, 6, 6}, {R"("0801,1732")"}},
    };
    for (const Case& c : cases) {
        Folder f;
        platform::Registry::setInstancePath(f.dir / "registry.ini");
        const auto people = users(f, R"({"7":{"emp":"E042"}})");
        f.py({"events", f.file("20240305.msg"), kDay});
        platform::ManualClock clock;
        // The clock stands at 00:01:05 on 6 March, so yesterday is the 5th, the day of the file
        // just written.
        clock.set({2024, 3, 6, 0, 1, 5, 0, 0});

        AttendanceExportOptions o = defaults();
        o.recOrder = c.order;
        o.chkSortUser = c.sort;
        o.chkZoneRange = c.zone;
        WorkerOptions w;
        w.autoText = true;
        w.autoTextTime = 1;
        // Sort and zone are given to the worker and to the sink's options alike, so both sides
        // work from the same case.
        w.sortUser = c.sort;
        w.zoneRange = c.zone;

        TransWorker::Hooks h;
        h.makeSource = [&] { return std::make_unique<MonitorEventSource>(f.path(), nullptr); };
        // The hooks hold f and people by reference; the inner block below ends the worker before
        // either goes.
        h.makeSink = [&]() -> std::unique_ptr<WorkerExportSink> {
            AttendanceExportLookups l;
            l.user = [&](int a) -> std::optional<AttendanceExportLookups::UserBytes> {
                auto it = people.find(a);
                return it == people.end() ? std::nullopt : std::optional(it->second);
            };
            l.dataFolder = f.path() + "out/";
            return std::make_unique<AttendanceExportSink>([o] { return o; }, l);
        };
        h.options = [w] { return w; };
        // Made under the worker's own name with its single count free, and declared outside the
        // block so that it outlives the worker.
        platform::NamedSemaphore sem(TransWorker::kSemaphoreName, 1, 1);
        {
            TransWorker worker(std::move(h));
            worker.runOnce();
            EXPECT_EQ(worker.passes(), 1) << c.name;
        }
        EXPECT_EQ(f.bytes("out/20240305.txt"), f.expected(c.lines)) << c.name;
        EXPECT_EQ(f.bytes("out/20240306.txt"), "") << c.name;  // today's, prepared for the day's appends
        // The instance path is process-wide and points into this case's folder, so it is reset
        // before the folder object goes.
        platform::Registry::setInstancePath(std::nullopt);
    }
}
