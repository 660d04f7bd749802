// The export command over a date range: day files of the server folder become the attendance
// text Python writes for the same punches; the semaphore it shares with the worker.
#include "attendance/AttendanceExportCommand.h"
#include "attendance/DayFileEventSource.h"

#include "tests/attendance/AttendanceExportFixture.h"

#include "monitor/MonitorEventSource.h"

#include "platform/MessageService.h"
#include "platform/NamedSemaphore.h"
#include "platform/Registry.h"

#include <gtest/gtest.h>

using namespace atttest;

namespace {

// Runs the export command against a scratch folder and compares the text files it leaves, byte for
// byte, with lines the fixture builds from Python expressions. CommandSite writes three day files,
// points the registry at its own folder and hands the command a range, an event source, the
// options and the user look-ups. The options are read through a callback when the command runs, so
// a test changes `o` first and calls run() afterwards. The site does not create the worker's
// semaphore: a test that expects an export must create it under TransWorker::kSemaphoreName before
// run(), or the command answers NoWorker.
struct CommandSite {
    Folder f;
    std::map<int, AttendanceExportLookups::UserBytes> people;
    AttendanceExportOptions o = defaults();

    // The instance path is static state of the registry, so two sites must not be alive at once:
    // the destructor of the first would take the path from the second.
    CommandSite()
    {
        platform::Registry::setInstancePath(f.dir / "registry.ini");
        people = users(f, R"({"7":{"emp":"E042"},"8":{"emp":"E043"}})");
        // User 8's punch at 07:59 stands last in the file although it is the earliest, so the
        // expected texts show that lines follow the file's order and not the clock.
        f.py({"events", f.file("20240304.msg"), R"([{"date":[2024,3,4],"time":[8,1,0],"user":7},
            {"date":[2024,3,4],"time":[12,5,0],"user":7},{"date":[2024,3,4],"time":[17,32,0],"user":7},
            {"date":[2024,3,4],"time":[7,59,0],"user":8}])"});
        // This punch has type 0 and is the day's sole record, which is why no text file for 5
        // March may appear.
        f.py({"events", f.file("20240305.msg"), R"([{"date":[2024,3,5],"time":[9,0,0],"user":7,"type":0}])"});
        f.py({"events", f.file("20240306.msg"), R"([{"date":[2024,3,6],"time":[8,2,0],"user":8}])"});
        // Slot value 6 writes nothing, so a line holds items 0, 1, 5 and 21: date, time, employee
        // number and a mark, as in "240304 0801 E042 x".
        o.recOrder = {0, 1, 5, 21, 6, 6, 6, 6, 6, 6};
    }
    ~CommandSite() { platform::Registry::setInstancePath(std::nullopt); }
    // The user callback captures this site, so the look-ups must not outlive it. A number missing
    // from the map gives nullopt, meaning that the store has no such user.
    AttendanceExportLookups look()
    {
        AttendanceExportLookups l;
        l.user = [this](int a) -> std::optional<AttendanceExportLookups::UserBytes> {
            auto it = people.find(a);
            return it == people.end() ? std::nullopt : std::optional(it->second);
        };
        // The path gets file names appended directly, so it needs its closing slash; the subfolder
        // keeps the texts apart from the day files.
        l.dataFolder = f.path() + "out/";
        return l;
    }
    bool blocks = false;  // the day files read whole, or record by record through the event-log reader
    AttendanceExportCommand::Result run(AttendanceExportCommand::Range r)
    {
        return AttendanceExportCommand::run(
            r,
            [this]() -> std::unique_ptr<WorkerEventSource> {
                if (blocks)
                    return std::make_unique<DayFileEventSource>(f.path());
                return std::make_unique<MonitorEventSource>(f.path(), nullptr);
            },
            [this] { return o; }, look());
    }
};

}  // namespace

TEST(AttendanceCommand, ThreeDaysInEachMode)
{
    // Sorting keeps a user's first and last punch of the day, so 12:05 goes and 08:01 and 17:32
    // stay. The mark belongs to the punch and not to its place in the text: 17:32 is C both as the
    // second line when sorted and as the third when zoned.
    struct Case {
        const char* name;
        int sort, zone;
        std::vector<std::string> day4, day6;
    } cases[] = {
        {"plain", 0, 0,
         {R"("240304 0801 E042 x")", R"("240304 1205 E042 x")", R"("240304 1732 E042 x")", R"("240304 0759 E043 x")"},
         {R"("240306 0802 E043 x")"}},
        {"sorted", 1, 0, {R"("240304 0801 E042  ")", R"("240304 1732 E042 C")", R"("240304 0759 E043  ")"},
         {R"("240306 0802 E043  ")"}},
        {"zoned", 0, 1, {R"("240304 0801 E042  ")", R"("240304 1205 E042 B")", R"("240304 1732 E042 C")", R"("240304 0759 E043  ")"},
         {R"("240306 0802 E043  ")"}},
    };
    for (const Case& c : cases)
        for (bool blocks : {false, true}) {
            // A new site for every combination gives an empty output folder, so no text from an
            // earlier mode can satisfy the checks.
            CommandSite s;
            s.blocks = blocks;
            s.o.chkSortUser = c.sort;
            s.o.chkZoneRange = c.zone;
            platform::NamedSemaphore worker(TransWorker::kSemaphoreName, 1, 1);
            EXPECT_EQ(s.run({2024, 3, 4, 2024, 3, 6}), AttendanceExportCommand::Result::Done);
            EXPECT_EQ(s.f.bytes("out/20240304.txt"), s.f.expected(c.day4)) << c.name << blocks;
            EXPECT_FALSE(s.f.exists("out/20240305.txt")) << c.name;  // no punch that day: no file
            EXPECT_EQ(s.f.bytes("out/20240306.txt"), s.f.expected(c.day6)) << c.name;
            EXPECT_EQ(worker.available(), 1);  // given back
        }
}

TEST(AttendanceCommand, DayFileSourceHandsOutWholeRecordsOnly)
{
    Folder f;
    f.py({"events", f.file("20240304.msg"), R"([{"date":[2024,3,4],"time":[8,1,0],"user":7},{"date":[2024,3,4],"time":[8,2,0],"user":8}])"});
    // A record the server is still writing.
    std::string bytes = testsupport::readFile(f.dir / "20240304.msg") + std::string(40, '\x01');
    // The 40 extra bytes are less than one 100-byte record, so the source must stop after the two
    // whole ones.
    testsupport::writeFile(f.dir / "20240304.msg", bytes);
    DayFileEventSource s(f.path());
    std::array<uint8_t, 100> r{};
    uint64_t pos = 0;
    s.setDay(2024, 3, 4);
    ASSERT_TRUE(s.next(r.data(), pos));
    EXPECT_EQ(pos, 1u);
    EXPECT_EQ(r[12], 7);
    ASSERT_TRUE(s.next(r.data(), pos));
    EXPECT_EQ(r[12], 8);
    EXPECT_FALSE(s.next(r.data(), pos));
    // The position counts records already handed out: 1 skips the first, and the next read gives
    // user 8 again.
    s.setPosition(1);
    ASSERT_TRUE(s.next(r.data(), pos));
    EXPECT_EQ(r[12], 8);
    s.setDay(2024, 3, 5);  // no such file
    EXPECT_FALSE(s.next(r.data(), pos));
}

TEST(AttendanceCommand, OneUndatedFileStartsAfreshADatedOneIsKept)
{
    CommandSite s;
    platform::NamedSemaphore worker(TransWorker::kSemaphoreName, 1, 1);
    std::filesystem::create_directories(s.f.dir / "out");
    testsupport::writeFile(s.f.dir / "out/ALL.TXT", "old\r\n");
    testsupport::writeFile(s.f.dir / "out/ATT20240301.TXT", "today's\r\n");
    s.o.fixFileName = 1;
    s.o.recOrder = {1, 5, 6, 6, 6, 6, 6, 6, 6, 6};
    s.o.attFileName = "ALL.TXT";
    // The old content goes once, at the start of the run, and not at each day: the lines of 4 and
    // 6 March end up together in the one file.
    s.run({2024, 3, 4, 2024, 3, 6});
    EXPECT_EQ(s.f.bytes("out/ALL.TXT"),
              s.f.expected({R"("0801 E042")", R"("1205 E042")", R"("1732 E042")", R"("0759 E043")", R"("0802 E043")"}));

    s.o.attFileName = "ATTYYYYMMDD.TXT";
    s.run({2024, 3, 4, 2024, 3, 4});
    EXPECT_EQ(s.f.bytes("out/ATT20240301.TXT"), "today's\r\n");
    EXPECT_EQ(s.f.bytes("out/ATT20240304.TXT"), s.f.expected({R"("0801 E042")", R"("1205 E042")", R"("1732 E042")", R"("0759 E043")"}));
}

TEST(AttendanceCommand, EndBeforeStartWritesNothing)
{
    CommandSite s;
    platform::NamedSemaphore worker(TransWorker::kSemaphoreName, 1, 1);
    s.run({2024, 3, 6, 2024, 3, 4});
    // is_empty() throws on a missing path, so existence is asked first; a missing folder and an
    // empty one both count as nothing written.
    EXPECT_FALSE(std::filesystem::exists(s.f.dir / "out") && !std::filesystem::is_empty(s.f.dir / "out"));
}

TEST(AttendanceCommand, NoWorkerOrABusyOneIsTold)
{
    CommandSite s;
    platform::ScriptedMessageService boxes;
    // This call must come before the semaphore below is created, since its absence is what gives
    // NoWorker.
    EXPECT_EQ(s.run({2024, 3, 4, 2024, 3, 6}), AttendanceExportCommand::Result::NoWorker);
    EXPECT_EQ(boxes.lastText(), "ClientTrans is busy, try restart system !");

    platform::NamedSemaphore worker(TransWorker::kSemaphoreName, 1, 1);
    // Takes the single count without waiting, so the command finds the semaphore present but used
    // up.
    ASSERT_TRUE(worker.wait(0));  // a pass under way
    EXPECT_EQ(s.run({2024, 3, 4, 2024, 3, 6}), AttendanceExportCommand::Result::Busy);
    EXPECT_EQ(boxes.lastText(), "System is busy, try again later !");
    worker.release();
    EXPECT_FALSE(s.f.exists("out/20240304.txt"));
}

TEST(AttendanceCommand, StateFollowsViewModeAndLevel)
{
    // Modes 0 and 5 enable the command once the level reaches the required one: 10 against 10
    // passes, 9 against 10 does not. Modes 1, 4 and 7 stay disabled, the last two even at level 63
    // with 0 required.
    struct Case {
        int mode, level, required;
        std::optional<bool> want;
    } cases[] = {
        {0, 10, 10, true}, {5, 10, 10, true}, {1, 10, 10, false}, {4, 63, 0, false},
        {7, 63, 0, false}, {0, 9, 10, false}, {5, 9, 10, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(AttendanceExportCommand::updateState(c.mode, c.level, c.required), c.want) << c.mode << " " << c.level;
}

TEST(AttendanceCommand, RangeDefaultsAreTheCommandsOwn)
{
    CommandSite s;
    // The test stores no range in the site's registry first, so the values that come back are the
    // defaults, 1 to 5 January 2019.
    const auto r = AttendanceExportCommand::rangeFromProfile();
    EXPECT_EQ(std::make_tuple(r.y1, r.m1, r.d1, r.y2, r.m2, r.d2), std::make_tuple(2019, 1, 1, 2019, 1, 5));
}
