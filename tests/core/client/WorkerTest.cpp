// The 1 s timer's midnight switch, the transaction worker and the event sorting list, with
// an injected clock and real day files.
#include "core/CMessageSorting.h"
#include "core/MainTimer.h"
#include "core/DataFolder.h"
#include "core/OperatorTable.h"
#include "core/TransWorker.h"

#include "tests/common/TestSupport.h"

#include "platform/Bytes.h"
#include "platform/Clock.h"
#include "platform/NamedSemaphore.h"
#include "platform/Registry.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

using testsupport::readFile;
using testsupport::writeFile;

namespace {

// Builds one 100-byte event record holding just the fields these tests read: second, minute and
// hour in bytes 3 to 5, the user in bytes 11 and 12, the type in byte 98. User 300 is stored high
// byte first, as 1 and 44, and RecordingSink puts it together again as 1 * 256 + 44.
std::array<uint8_t, 100> punch(int user, int hour, int minute, int second, uint8_t type = 1)
{
    // The braces zero the whole record, so bytes a test does not set compare equal from run to
    // run.
    std::array<uint8_t, 100> r{};
    r[1] = 0x10;  // a card event
    r[3] = uint8_t(second);
    r[4] = uint8_t(minute);
    r[5] = uint8_t(hour);
    r[11] = uint8_t(user >> 8);
    r[12] = uint8_t(user);
    r[98] = type;
    return r;
}

// Walks the nodes from the head, so a comparison with the result checks the order of the list as
// well as its content. Times are seconds of the day, in the unit hms returns.
std::vector<std::pair<int, int>> keysAndTimes(const CMessageSorting& list)
{
    std::vector<std::pair<int, int>> r;
    for (auto* n = list.GetHead(); n; n = n->next)
        r.push_back({int(n->key()), int(n->time())});
    return r;
}

// Takes hours and minutes but returns seconds: hms(8, 5) is 29100.
int hms(int h, int m) { return h * 3600 + m * 60; }

// Day files "%04d%02d%02d.msg" of whole 100-byte records in a folder.
class DayFileSource : public WorkerEventSource {
public:
    explicit DayFileSource(std::filesystem::path folder) : m_folder(std::move(folder)) {}
    // Choosing a day also clears the position and the start time, so setTimeRange and setPosition
    // have an effect only when called after it.
    void setDay(int y, int m, int d) override
    {
        m_path = m_folder / DataFolder::dayFileName(y, m, d).toStdString();
        m_pos = 0;
        m_from = 0;
    }
    // A lower bound in seconds of the day; there is no upper one.
    void setTimeRange(int h, int m, int s) override { m_from = h * 3600 + m * 60 + s; }
    // The position is a byte offset just past a record, the same number next hands out, so a saved
    // one can be passed back to go on with the record that follows.
    void setPosition(uint64_t p) override { m_pos = p; }
    bool next(uint8_t record[100], uint64_t& position) override
    {
        // Something other than a file in the day's place cannot be read.
        m_failed = std::filesystem::exists(m_path) && !std::filesystem::is_regular_file(m_path);
        // The failure is worked out anew on each call, so a source recovers as soon as a regular
        // file, or nothing, is in the day's place.
        if (m_failed)
            return false;
        // The file is read afresh on each call, so a record appended between two calls is found. A
        // missing file reads as empty: that is the end of the day's events, not a failure.
        const std::string data = std::filesystem::exists(m_path) ? readFile(m_path) : std::string();
        // A tail shorter than a record is left alone: of 250 bytes, the records at 0 and 100 are
        // read and the last 50 wait until the record is whole.
        while (m_pos + 100 <= data.size()) {
            std::memcpy(record, data.data() + m_pos, 100);
            m_pos += 100;
            // Set before the time check, so the position moves past skipped records too and a
            // caller going on from it does not meet them again.
            position = m_pos;
            if (record[5] * 3600 + record[4] * 60 + record[3] >= m_from)
                return true;
        }
        // False stands for the end of the data here and for a failure above; failed() tells the
        // two apart.
        return false;
    }
    void freeStatement() override {}
    bool failed() const override { return m_failed; }

private:
    bool m_failed = false;
    std::filesystem::path m_folder, m_path;
    uint64_t m_pos = 0;
    int m_from = 0;
};

// One exported event as the sink saw it, flattened so that tests can compare plain values. The
// zone is '-' when the event came without a sorting entry.
struct Export {
    int mode;        // prepare's mode for this export
    int user;
    int second;
    char zone;
};

// Stands in for the export's output: it remembers the last mode and zone letter it was given and
// stamps them on the events that follow. Every reader is accepted, so no test's result depends on
// a reader selection.
class RecordingSink : public WorkerExportSink {
public:
    // Not owned. The hook in WorkerSite points it at the fixture's vector, which must outlive the
    // sink; it has to be set before the first export.
    std::vector<Export>* out;
    std::function<void()> onExport;
    int mode = -1;
    char zone = ' ';
    void prepare(int, int, int, int m) override { mode = m; }
    bool isReaderSelected(uint8_t, uint8_t) override { return true; }
    // The value punch writes in byte 1 of its records.
    bool isAttendancePunch(uint8_t code) override { return code == 0x10; }
    void setZoneLetter(char z) override { zone = z; }
    void exportEvent(const uint8_t* r, const CMessageSorting::Entry* e) override
    {
        // Called before the event is recorded, so a test that blocks in here holds the pass with
        // the export still missing from the list.
        if (onExport)
            onExport();
        // The zone letter is the one last set, so setZoneLetter has to come before the event it
        // belongs to.
        out->push_back({mode, r[11] * 256 + r[12], r[5] * 3600 + r[4] * 60 + r[3], e ? zone : '-'});
    }
};

// Gives each test its own folder of day files, a registry file within it and a clock set by hand.
// The hooks tie a worker to these, and what its sinks export is gathered in one vector.
struct WorkerSite : ::testing::Test {
    testsupport::TempDir dir;
    platform::ManualClock clock;
    std::vector<Export> exports;
    void SetUp() override { platform::Registry::setInstancePath(dir / "registry.ini"); }
    // The registry path is static and would otherwise still point into this test's folder after
    // the folder's owner is destroyed.
    void TearDown() override { platform::Registry::setInstancePath(std::nullopt); }
    // Adds a record to the end of the day's file by rewriting it whole, making the file if needed.
    // The name comes from the same function DayFileSource uses, so both mean the same file.
    void append(int y, int m, int d, const std::array<uint8_t, 100>& r)
    {
        const auto path = dir / DataFolder::dayFileName(y, m, d).toStdString();
        std::string data = std::filesystem::exists(path) ? readFile(path) : std::string();
        data.append(reinterpret_cast<const char*>(r.data()), 100);
        writeFile(path, data);
    }
    // The hooks capture the fixture, so a worker made with them must be gone before the fixture
    // is. Sources and sinks are made new on each call, but all the sinks append to the same
    // vector.
    TransWorker::Hooks hooks(WorkerOptions o, std::function<void()> onExport = {})
    {
        TransWorker::Hooks h;
        h.makeSource = [this] { return std::make_unique<DayFileSource>(dir.path()); };
        h.makeSink = [this, onExport] {
            auto s = std::make_unique<RecordingSink>();
            s->out = &exports;
            s->onExport = onExport;
            return s;
        };
        // The options are copied when the hooks are made; changing the caller's object later does
        // not reach the worker.
        h.options = [o] { return o; };
        return h;
    }
    // The day is fixed at 6 May 2026, which makes the files of 5 May yesterday's in the tests
    // below.
    void at(int h, int m) { clock.set({2026, 5, 6, h, m, 10, 0, 0}); }
    // The daily export at 8:00, repeated every 30 minutes.
    static WorkerOptions halfHourlyFromEight()
    {
        WorkerOptions o;
        o.autoText = true;
        // Minutes of the day: 8 * 60.
        o.autoTextTime = 480;
        o.autoTextRep = true;
        o.autoTextInterval = 30;
        return o;
    }
};

}  // namespace

TEST(MessageSorting, OrdersUsersAndKeepsFirstAndLast)
{
    CMessageSorting list;
    // The last argument of Insert picks the rule: 0 keeps a user's first and last punch, 1 keeps
    // the first punch of each period. The last argument of makeEntry is the period.
    for (int u : {7, 3, 5})
        list.Insert(CMessageSorting::makeEntry(punch(u, 8, 0, 0).data(), 0, 0), 0);
    EXPECT_EQ(keysAndTimes(list), (std::vector<std::pair<int, int>>{{3, hms(8, 0)}, {5, hms(8, 0)}, {7, hms(8, 0)}}));

    // Of the five punches of user 9, 7:55 replaces 8:00 as the first and 17:30 becomes the last;
    // 12:00 and 12:30 lie between them and leave no node.
    CMessageSorting firstLast;
    for (auto [h, m] : {std::pair{8, 0}, {12, 0}, {7, 55}, {17, 30}, {12, 30}})
        firstLast.Insert(CMessageSorting::makeEntry(punch(9, h, m, 0).data(), 0, 0), 0);
    EXPECT_EQ(keysAndTimes(firstLast), (std::vector<std::pair<int, int>>{{9, hms(7, 55)}, {9, hms(17, 30)}}));

    // A single punch is both first and last and must still give one node, not two.
    CMessageSorting single;
    single.Insert(CMessageSorting::makeEntry(punch(4, 9, 0, 0).data(), 0, 0), 0);
    EXPECT_EQ(keysAndTimes(single).size(), 1u);
}

TEST(MessageSorting, KeepsFirstPunchPerPeriod)
{
    CMessageSorting list;
    list.Insert(CMessageSorting::makeEntry(punch(2, 8, 10, 0).data(), 0, 1), 1);
    // Earlier than 8:10 in the same period, so it takes that punch's place; 17:00 belongs to
    // period 2 and gets a node of its own.
    list.Insert(CMessageSorting::makeEntry(punch(2, 8, 5, 0).data(), 0, 1), 1);
    list.Insert(CMessageSorting::makeEntry(punch(2, 17, 0, 0).data(), 0, 2), 1);
    EXPECT_EQ(keysAndTimes(list), (std::vector<std::pair<int, int>>{{2, hms(8, 5)}, {2, hms(17, 0)}}));
    EXPECT_EQ(list.GetHead()->period(), 1);
    EXPECT_EQ(list.GetHead()->next->period(), 2);

    // Not at the end of the list: a new period of user 2 lands after user 2's nodes.
    list.Insert(CMessageSorting::makeEntry(punch(6, 9, 0, 0).data(), 0, 1), 1);
    // Goes behind periods 1 and 2 although both its time and its period number are lower, and
    // still before user 6: nodes are ordered by user, and within a user by the arrival of the
    // period.
    list.Insert(CMessageSorting::makeEntry(punch(2, 7, 0, 0).data(), 0, 0), 1);
    auto* n = list.GetHead();
    EXPECT_EQ(n->period(), 1);
    EXPECT_EQ(n->next->period(), 2);
    EXPECT_EQ(n->next->next->key(), 2u);
    EXPECT_EQ(n->next->next->period(), 0);
    EXPECT_EQ(n->next->next->next->key(), 6u);
    list.RemoveAll();
    EXPECT_EQ(list.GetHead(), nullptr);
}

TEST(MessageSorting, TiesKeepTheRecordReadFirst)
{
    // Reader positions tell which record a node holds.
    auto positions = [](const CMessageSorting& l) {
        // Reads back the position given to makeEntry, which the entry holds at offset 8. The tests
        // give each record a different one, so records with equal times can be told apart.
        std::vector<uint64_t> r;
        for (auto* n = l.GetHead(); n; n = n->next)
            r.push_back(rec::le64(n->entry.data(), 8));
        return r;
    };
    CMessageSorting firstLast;
    firstLast.Insert(CMessageSorting::makeEntry(punch(1, 8, 0, 0).data(), 100, 0), 0);
    firstLast.Insert(CMessageSorting::makeEntry(punch(1, 8, 0, 0).data(), 200, 0), 0);  // same time: after it
    EXPECT_EQ(positions(firstLast), (std::vector<uint64_t>{100, 200}));
    // Traced from 100 and 200: 300 ties with both and is dropped, 400 is later and replaces 200 as
    // the last, 500 ties with 400 and is dropped, and 600 lies in between. That leaves 100 and
    // 400.
    firstLast.Insert(CMessageSorting::makeEntry(punch(1, 8, 0, 0).data(), 300, 0), 0);  // equals both bounds
    firstLast.Insert(CMessageSorting::makeEntry(punch(1, 17, 0, 0).data(), 400, 0), 0);
    firstLast.Insert(CMessageSorting::makeEntry(punch(1, 17, 0, 0).data(), 500, 0), 0);  // equals the last
    firstLast.Insert(CMessageSorting::makeEntry(punch(1, 12, 0, 0).data(), 600, 0), 0);  // in between
    EXPECT_EQ(positions(firstLast), (std::vector<uint64_t>{100, 400}));
    EXPECT_EQ(firstLast.GetHead()->record()[5], 8);
    EXPECT_EQ(firstLast.GetHead()->next->record()[5], 17);

    CMessageSorting byPeriod;
    byPeriod.Insert(CMessageSorting::makeEntry(punch(1, 8, 0, 0).data(), 100, 1), 1);
    byPeriod.Insert(CMessageSorting::makeEntry(punch(1, 8, 0, 0).data(), 200, 1), 1);  // same time: dropped
    EXPECT_EQ(positions(byPeriod), std::vector<uint64_t>{100});
    // An earlier punch takes the node but the node keeps its period.
    auto earlier = CMessageSorting::makeEntry(punch(1, 7, 59, 0).data(), 300, 1);
    byPeriod.Insert(earlier, 1);
    EXPECT_EQ(positions(byPeriod), std::vector<uint64_t>{300});
    EXPECT_EQ(byPeriod.GetHead()->period(), 1);
    EXPECT_EQ(byPeriod.GetHead()->record()[4], 59);
}

TEST(WorkerDecisions, PassesAtTheConfiguredMinutes)
{
    WorkerOptions o;
    o.autoText = true;
    o.autoTextTime = 480;
    o.autoTextRep = true;
    o.autoTextInterval = 30;
    // Minutes of the day, with a last pass of 0 meaning none yet today. 510 after 480 is a full
    // interval and repeats; 509 is one minute short. 545 after 500 shows that a repetition need
    // not fall exactly on a half hour counted from 8:00.
    struct Case {
        int minute;
        int lastPass;
        AttendancePass want;
    } cases[] = {
        {480, 0, AttendancePass::Full},     {495, 480, AttendancePass::None},
        {510, 480, AttendancePass::Incremental}, {540, 510, AttendancePass::Incremental},
        {509, 480, AttendancePass::None},   {545, 0, AttendancePass::Full},  // started late: catch up
        {545, 500, AttendancePass::Incremental}, {479, 0, AttendancePass::None},
    };
    for (const Case& c : cases)
        EXPECT_EQ(decideAttendancePass(c.minute, c.lastPass, o), c.want) << c.minute << "/" << c.lastPass;
    // A repetition interval of 0 repeats nothing (and divides nothing).
    o.autoTextInterval = 0;
    EXPECT_EQ(decideAttendancePass(481, 480, o), AttendancePass::None);
    EXPECT_EQ(decideAttendancePass(480, 0, o), AttendancePass::Full);
}

TEST(WorkerDecisions, LunchZonesCompareMinutesNotSecondsOfTheDayAsMixedUnitsMatchNoZone_NotAsWritten)
{
    WorkerOptions o;  // zone 1 is 06:00-07:00, zone 2 11:00-13:00, zones 5 and 6 20:50-23:30
    // The argument is the minute of the day: 360 is 06:00 and 420 is 07:00. 421 is one minute past
    // the zone and gives 0, the value for no zone.
    EXPECT_EQ(lunchZone(360, o), 1);
    EXPECT_EQ(lunchZone(420, o), 1);  // bounds inclusive
    EXPECT_EQ(lunchZone(421, o), 0);
    EXPECT_EQ(lunchZone(12 * 60, o), 2);
    EXPECT_EQ(lunchZone(1300, o), 4);  // 4 and 5 overlap: the lower wins
    // 1400 is 23:20, where zone 4 no longer applies; 1300 above is 21:40.
    EXPECT_EQ(lunchZone(1400, o), 5);
}

TEST_F(WorkerSite, FullThenIncrementalPassesAndDayReset)
{
    const WorkerOptions o = halfHourlyFromEight();
    append(2026, 5, 5, punch(1, 17, 0, 0));
    append(2026, 5, 5, punch(1, 17, 1, 0, 2));  // not a card event record: filtered
    append(2026, 5, 6, punch(2, 7, 50, 0));
    // Turns driven by hand, one minute after another.
    TransWorker live(hooks(o));
    at(7, 0);
    // 7:00 is minute 420, before the configured 480, so no pass is due although both day files
    // hold punches.
    live.runOnce();
    EXPECT_TRUE(exports.empty());
    at(8, 0);
    // The first pass of the day is a full one: yesterday's whole file in mode 0, then today's
    // records so far in mode 1.
    live.runOnce();
    ASSERT_EQ(exports.size(), 2u);
    EXPECT_EQ(exports[0].mode, 0);  // yesterday
    EXPECT_EQ(exports[0].user, 1);
    EXPECT_EQ(exports[1].mode, 1);  // today so far
    EXPECT_EQ(exports[1].user, 2);
    live.runOnce();  // the same minute again: nothing
    EXPECT_EQ(exports.size(), 2u);

    // Already waiting at 8:15, but 15 minutes is half the interval, so it stays unexported until
    // 8:30.
    append(2026, 5, 6, punch(3, 8, 20, 0));
    at(8, 15);
    live.runOnce();
    EXPECT_EQ(exports.size(), 2u);
    at(8, 30);
    live.runOnce();
    ASSERT_EQ(exports.size(), 3u);  // only the new punch
    // The pass goes on from the position where the full pass stopped, so user 2, exported at 8:00,
    // does not come again.
    EXPECT_EQ(exports[2].user, 3);
    EXPECT_EQ(live.lastPassMinute(), 510);

    at(23, 56);
    // Late in the evening the worker clears its state for the next day: no minute handled,
    // position at the start of the file, and no pass done, so the next day begins with a full
    // pass.
    live.runOnce();
    EXPECT_EQ(live.lastHandledMinute(), -1);
    EXPECT_EQ(live.position(), 0u);
    EXPECT_EQ(live.lastPassMinute(), 0);
}

// A full pass that could not read yesterday's events is due again at the next repetition, which
// is then a full pass; as written its minute is taken whatever its result, and yesterday's
// export is lost for the day.
TEST_F(WorkerSite, AFailedFullPassIsRetried_NotAsWritten)
{
    const WorkerOptions o = halfHourlyFromEight();
    append(2026, 5, 5, punch(1, 17, 0, 0));
    const auto yesterday = dir / DataFolder::dayFileName(2026, 5, 5).toStdString();
    std::filesystem::rename(yesterday, dir / "held");
    // A folder in the file's place makes DayFileSource report a failure; a missing file would just
    // count as a day without events.
    std::filesystem::create_directory(yesterday);
    TransWorker live(hooks(o));
    at(8, 0);
    live.runOnce();
    EXPECT_TRUE(exports.empty());
    // Staying at 0 is what makes the next pass a full one: any other value would give an
    // incremental pass, which leaves yesterday out.
    EXPECT_EQ(live.lastPassMinute(), 0);
    std::filesystem::remove(yesterday);
    std::filesystem::rename(dir / "held", yesterday);
    at(8, 30);
    live.runOnce();
    // There is no file for today in this test, so the one export can only be yesterday's record.
    ASSERT_EQ(exports.size(), 1u);
    EXPECT_EQ(exports[0].mode, 0);  // yesterday, in full
    EXPECT_EQ(exports[0].user, 1);
    EXPECT_EQ(live.lastPassMinute(), 510);
}

TEST_F(WorkerSite, SortedFullPassWithZones)
{
    WorkerOptions o;
    o.autoText = true;
    o.autoTextTime = 480;
    o.sortUser = true;
    o.zoneRange = true;
    append(2026, 5, 5, punch(5, 11, 30, 0));  // zone 2
    append(2026, 5, 5, punch(4, 6, 30, 0));   // zone 1
    append(2026, 5, 5, punch(4, 6, 10, 0));   // zone 1, earlier: kept
    append(2026, 5, 5, punch(4, 9, 0, 0));    // no zone
    TransWorker live(hooks(o));
    at(8, 0);
    live.runOnce();
    // Four punches give three exports: 6:30 and 6:10 of user 4 share zone 1 and the earlier one
    // stays, while 9:00 is in no zone and forms a period of its own.
    ASSERT_EQ(exports.size(), 3u);
    // A user's later period lands after the user's earlier nodes, whatever its number.
    EXPECT_EQ(exports[0].user, 4);
    EXPECT_EQ(exports[0].second, hms(6, 10));
    // Zone 1 is written as A and zone 2 as B; a punch in no zone gets a blank.
    EXPECT_EQ(exports[0].zone, 'A');
    EXPECT_EQ(exports[1].second, hms(9, 0));
    EXPECT_EQ(exports[1].zone, ' ');
    EXPECT_EQ(exports[2].user, 5);
    EXPECT_EQ(exports[2].zone, 'B');
}

TEST_F(WorkerSite, StoppingWaitsForARunningPass)
{
    WorkerOptions o;
    o.autoText = true;
    o.autoTextTime = 480;
    append(2026, 5, 6, punch(2, 7, 50, 0));
    std::mutex m;
    std::condition_variable cv;
    bool inPass = false, release = false;
    // Runs on the worker's thread in the middle of an export: it reports that the pass has begun,
    // then holds it until the test sets release.
    auto block = [&] {
        std::unique_lock l(m);
        inPass = true;
        cv.notify_all();
        cv.wait(l, [&] { return release; });
    };
    at(8, 0);
    TransWorker worker(hooks(o, block), 20);
    worker.Start();
    {
        // Without this wait Stop could be called before the pass had begun, and the test would
        // prove nothing.
        std::unique_lock l(m);
        cv.wait(l, [&] { return inPass; });
    }
    std::atomic<bool> stopped{false};
    // Stop is expected to block, so it runs on a thread of its own and leaves this one free to
    // look on and to let the pass go.
    std::thread stopper([&] {
        worker.Stop();
        stopped = true;
    });
    // Time enough for a Stop that does not wait to return and set the flag.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(stopped.load());  // the pass still holds the semaphore
    // Nobody else gets the semaphore meanwhile.
    platform::NamedSemaphore sem(TransWorker::kSemaphoreName, 1, 1);
    // It is opened by name with a count of one, the one the running pass has taken, so this short
    // wait has to run out.
    EXPECT_FALSE(sem.wait(10));
    {
        std::lock_guard l(m);
        // Changed under the mutex, so the waiting pass cannot check the old value and then miss
        // the notification.
        release = true;
    }
    cv.notify_all();
    stopper.join();
    EXPECT_TRUE(stopped.load());
    EXPECT_FALSE(worker.running());
    // The sink records the event after the block is released, so finding it here shows that the
    // pass was finished and not cut off.
    EXPECT_EQ(exports.size(), 1u);
}

TEST_F(WorkerSite, CardImportKeepsTheFileWhenItFails_NotAsWritten)
{
    platform::WriteProfileInt("Settings", "CARD_CHK_AUTOIMPORT", 1);
    // Minutes of the day again: the import is due at 7:30 and the export below at 7:31.
    platform::WriteProfileInt("Settings", "CARD_TIME_AUTOIMPORT", 450);
    platform::WriteProfileString("Settings", "CARD_TEXT_PathName", QString::fromStdString(dir.path().string()) + "/");
    platform::WriteProfileString("Settings", "CARD_TEXT_FileName", "cards.txt");
    platform::WriteProfileInt("Settings", "CARD_CHK_AUTOEXPORT", 1);
    platform::WriteProfileInt("Settings", "CARD_TIME_AUTOEXPORT2", 451);
    struct Cards : WorkerCardJobs {
        bool succeed = false;
        std::vector<QString> imports, exports;
        std::vector<QByteArray> read;
        std::function<void()> meanwhile;  // while the import runs
        bool importFile(const QString& p, const QByteArray& bytes) override
        {
            imports.push_back(p);
            read.push_back(bytes);
            // Runs after the bytes have been handed over, so a test can swap the file on disk
            // while the import is still in progress.
            if (meanwhile)
                meanwhile();
            return succeed;
        }
        bool exportUsers(const QString& p) override
        {
            exports.push_back(p);
            return true;
        }
    };
    // Shared with the worker, so the test can change the outcome between turns and read what was
    // called.
    auto cards = std::make_shared<Cards>();
    TransWorker::Hooks h;
    h.cards = cards;
    h.options = [] { return WorkerOptions{}; };  // attendance export off: card jobs still run
    TransWorker worker(h);
    writeFile(dir / "cards.txt", "1,2,3\n");
    at(7, 30);
    worker.runOnce();
    ASSERT_EQ(cards->imports.size(), 1u);
    // The import returned false, so the file has to stay for a later attempt.
    EXPECT_TRUE(std::filesystem::exists(dir / "cards.txt"));
    worker.runOnce();  // same minute: once only
    EXPECT_EQ(cards->imports.size(), 1u);
    at(7, 31);
    worker.runOnce();
    worker.runOnce();
    ASSERT_EQ(cards->exports.size(), 1u);
    EXPECT_EQ(cards->exports[0], QString::fromStdString(dir.path().string()) + "/UserExport.txt");

    // Written while the worker already exists and still obeyed at 10:00 (minute 600), so the
    // import times must not be read just once when the worker is made.
    platform::WriteProfileInt("Settings", "CARD_TIME_AUTOIMPORT2nd", 600);
    cards->succeed = true;
    at(10, 0);
    worker.runOnce();
    EXPECT_EQ(cards->imports.size(), 2u);
    EXPECT_EQ(cards->read.back(), "1,2,3\n");
    // A successful import removes the file, which keeps the same cards from being imported again.
    EXPECT_FALSE(std::filesystem::exists(dir / "cards.txt"));

    // A new card file put in the place of the one imported, while it was imported, waits for
    // the next import.
    writeFile(dir / "cards.txt", "4,5,6\n");
    cards->meanwhile = [&] {
        std::filesystem::remove(dir / "cards.txt");
        writeFile(dir / "cards.txt", "7,8,9\n");
    };
    // The clock goes back to a minute that differs from the one last handled, so the first import
    // time is due once more.
    at(7, 30);
    worker.runOnce();
    ASSERT_EQ(cards->imports.size(), 3u);
    EXPECT_EQ(cards->read.back(), "4,5,6\n");
    // The import succeeded, yet the file now under that name is not the one whose bytes were
    // imported, so it must not be removed.
    EXPECT_EQ(readFile(dir / "cards.txt"), "7,8,9\n");
}

TEST_F(WorkerSite, MidnightSwitchOpensTodayOnce)
{
    platform::WriteProfileString("Files", "Server", QString::fromStdString(dir.path().string()));
    const QString yesterday = QString::fromStdString((dir / "20260505.msg").string());
    const QString today = QString::fromStdString((dir / "20260506.msg").string());
    std::vector<MainTimer::OpenDocument> docs = {{"report.dut", 1}, {yesterday, 0}};
    std::vector<QString> opened;
    std::vector<int> closed;
    MainTimer::Ops ops;
    ops.documents = [&] { return docs; };
    // Just notes the index and leaves the document in the list, so yesterday's list is still
    // reported on the later ticks and must not set off a second switch.
    ops.close = [&](int i) { closed.push_back(i); };
    ops.open = [&](const QString& p) {
        opened.push_back(p);
        docs.push_back({p, 0});
    };
    MainTimer timer;
    clock.set({2026, 5, 5, 23, 59, 58, 0, 0});
    EXPECT_FALSE(timer.tick(ops));
    clock.set({2026, 5, 6, 0, 0, 3, 0, 0});
    // The first tick after midnight closes yesterday's list, at index 1, and opens today's; the
    // report at index 0 is left alone.
    EXPECT_TRUE(timer.tick(ops));
    EXPECT_EQ(closed, std::vector<int>{1});
    EXPECT_EQ(opened, std::vector<QString>{today});
    // The open hook here makes no file, so the empty day file comes from the tick itself.
    EXPECT_TRUE(std::filesystem::exists(dir / "20260506.msg"));
    EXPECT_EQ(std::filesystem::file_size(dir / "20260506.msg"), 0u);
    clock.set({2026, 5, 6, 0, 0, 4, 0, 0});
    EXPECT_FALSE(timer.tick(ops));
    clock.set({2026, 5, 6, 0, 0, 57, 0, 0});
    // Still within the first minute of the day, where a check on the hour and minute alone would
    // switch again.
    EXPECT_FALSE(timer.tick(ops));
    EXPECT_EQ(opened.size(), 1u);
}

TEST_F(WorkerSite, MidnightSwitchReadsTheServerFolderInTheServersOwnForm)
{
    // The server reports its folder with a drive letter and "\"; start-up opened today's list
    // under the folder as it reads it, and the switch must see that list as today's.
    QString stored = QStringLiteral("D:") + QString::fromStdString(dir.path().string());
    // Turns a folder such as /tmp/x into D:\tmp\x, and the next line adds a closing backslash. The
    // drive, the separators and that ending must all be resolved before the path can match the
    // open document's.
    stored.replace(QLatin1Char('/'), QLatin1Char('\\'));
    platform::WriteProfileString("Files", "Server", stored + QLatin1Char('\\'));
    const QString today = QString::fromStdString((dir / "20260506.msg").string());
    std::vector<MainTimer::OpenDocument> docs = {{today, 0}};
    int closed = 0;
    int opened = 0;
    MainTimer::Ops ops;
    ops.documents = [&] { return docs; };
    ops.close = [&](int) { ++closed; };
    ops.open = [&](const QString&) { ++opened; };
    MainTimer timer;
    clock.set({2026, 5, 6, 0, 0, 1, 0, 0});
    // True although nothing is closed or opened: the result tells that the day's switch was
    // carried out, not that the documents changed.
    EXPECT_TRUE(timer.tick(ops));
    EXPECT_EQ(closed, 0);
    EXPECT_EQ(opened, 0);
    EXPECT_TRUE(std::filesystem::exists(dir / "20260506.msg"));
}
