// The export command over `Eventlog` rows of the private MariaDB server (inserted by the
// stand-in's event writer): the same text files as from day files.
#include "attendance/AttendanceExportCommand.h"

#include "tests/attendance/AttendanceExportFixture.h"
#include "tests/common/MariaDbPeer.h"
#include "tests/common/SqlTestDatabase.h"

#include "monitor/MonitorEventSource.h"

#include "core/OdbcSession.h"
#include "core/TransWorker.h"
#include "attendance/AttendanceExportService.h"

#include "platform/Clock.h"
#include "platform/MessageService.h"
#include "platform/NamedSemaphore.h"
#include "platform/Registry.h"

#include <gtest/gtest.h>

using testsupport::MariaDbPeer;

namespace {

// Event data bytes 10..33 of a punch by user 7 (or 8) at reader 3.
std::string buffer(int user) { return "0000" + std::string(user == 7 ? "07" : "08") + "000000000000" + "03" + std::string(28, '0'); }

std::string row(int user, const char* time, int type = 1)
{
    return R"({"code": 11, "node": 1, "area": 1, "type": )" + std::to_string(type) + R"(, "time": ")" + time +
           R"(", "buffer": ")" + buffer(user) + "\"}";
}

}  // namespace

TEST(AttendanceCommandSql, ThreeDaysFromEventlogRows)
{
    const MariaDbPeer& peer = MariaDbPeer::get();
    const std::string db = MariaDbPeer::uniqueName("attexport");
    peer.query("CREATE DATABASE `" + db + "`");
    peer.query(testsupport::readFile(testsupport::sourceDir() / "core/Eventlog.sql"), db);
    const std::string rows = "[" + row(7, "2024-03-04 08:01:00") + "," + row(7, "2024-03-04 12:05:00") + "," +
                             row(7, "2024-03-04 17:32:00") + "," + row(8, "2024-03-05 09:00:00", 0) + "," +
                             row(8, "2024-03-06 08:02:00") + "]";
    const testsupport::RunResult w = testsupport::run({testsupport::python(),
                                                       (testsupport::sourceDir() / "tests/peers/standin/events.py").string(),
                                                       "--command", R"({"op": "insert", "records": )" + rows + "}",
                                                       "--socket", peer.socket, "--database", db});
    ASSERT_EQ(w.exitCode, 0) << w.err;
    OdbcSession session;
    ASSERT_NO_FATAL_FAILURE(testsupport::SqlTestDatabase::connect(session, db));

    for (int sorted : {0, 1}) {
        atttest::Folder f;
        platform::Registry::setInstancePath(f.dir / "registry.ini");
        const auto people = atttest::users(f, R"({"7":{"emp":"E042"},"8":{"emp":"E043"}})");
        AttendanceExportOptions o = atttest::defaults();
        o.chkSortUser = sorted;
        AttendanceExportLookups l;
        l.user = [&](int a) -> std::optional<AttendanceExportLookups::UserBytes> {
            auto it = people.find(a);
            return it == people.end() ? std::nullopt : std::optional(it->second);
        };
        l.dataFolder = f.path();
        platform::NamedSemaphore worker(TransWorker::kSemaphoreName, 1, 1);
        EXPECT_EQ(AttendanceExportCommand::run(
                      {2024, 3, 4, 2024, 3, 6}, [&] { return std::make_unique<MonitorEventSource>(QString(), &session); },
                      [o] { return o; }, l),
                  AttendanceExportCommand::Result::Done);
        std::vector<std::string> day4{R"("240304 0801 1 3 0000000000 E042")", R"("240304 1205 1 3 0000000000 E042")",
                                      R"("240304 1732 1 3 0000000000 E042")"};
        if (sorted)
            day4.erase(day4.begin() + 1);
        EXPECT_EQ(f.bytes("20240304.txt"), f.expected(day4)) << sorted;
        EXPECT_FALSE(f.exists("20240305.txt"));
        EXPECT_EQ(f.bytes("20240306.txt"), f.expected({R"("240306 0802 1 3 0000000000 E043")"})) << sorted;
        platform::Registry::setInstancePath(std::nullopt);
    }
    session.Disconnect();
    peer.query("DROP DATABASE IF EXISTS `" + db + "`");
}

// The minute passes of two stations' workers, each on its own connection, over the rows of a
// server that is killed and started again: before the day's full pass, and between two later
// passes. The passes during an outage export nothing (and say so once per station), yesterday's
// text is not emptied by a full pass that could not read, the next pass after the outage
// exports the rows added since, and each station's texts hold every punch once, as Python
// writes the lines for the same rows.
TEST(AttendanceWorkerSql, TwoStationsMinutePassesAcrossAServerRestart)
{
    testsupport::PrivateMariaDb server;
    const MariaDbPeer& peer = server.peer();
    const std::string db = "worker";
    peer.query("CREATE DATABASE `" + db + "`");
    peer.query(testsupport::readFile(testsupport::sourceDir() / "core/Eventlog.sql"), db);
    auto insert = [&](const std::string& rows) {
        const testsupport::RunResult w = testsupport::run(
            {testsupport::python(), (testsupport::sourceDir() / "tests/peers/standin/events.py").string(), "--command",
             R"({"op": "insert", "records": [)" + rows + "]}", "--socket", peer.socket, "--database", db});
        ASSERT_EQ(w.exitCode, 0) << w.err;
    };
    insert(row(8, "2024-03-05 09:00:00") + "," + row(7, "2024-03-06 08:01:00") + "," + row(8, "2024-03-06 08:02:00"));
    OdbcSession app;  // the window thread's session, whose account each worker copies
    app.SetDataSourceName(QString::fromStdString(server.dsn()));
    app.SetDatabaseName(QString::fromStdString(db));
    ASSERT_EQ(1, app.Connect(QString::fromStdString(peer.user), QString::fromStdString(peer.password)));

    atttest::Folder f;
    platform::Registry::setInstancePath(f.dir / "registry.ini");
    platform::ScriptedMessageService boxes;
    platform::ManualClock clock;
    const auto people = atttest::users(f, R"({"7":{"emp":"E042"},"8":{"emp":"E043"}})");
    const AttendanceExportOptions o = atttest::defaults();
    WorkerOptions w;
    w.autoText = true;
    w.autoTextTime = 1;
    w.autoTextRep = true;
    w.autoTextInterval = 1;
    auto hooks = [&](const QString& out) {
        TransWorker::Hooks h;
        h.makeSource = [&] { return std::make_unique<MonitorEventSource>(QString(), &app); };
        h.makeSink = [&, out]() -> std::unique_ptr<WorkerExportSink> {
            AttendanceExportLookups l;
            l.user = [&](int a) -> std::optional<AttendanceExportLookups::UserBytes> {
                auto it = people.find(a);
                return it == people.end() ? std::nullopt : std::optional(it->second);
            };
            l.dataFolder = f.path() + out;
            return std::make_unique<AttendanceExportSink>([o] { return o; }, l);
        };
        h.options = [w] { return w; };
        return h;
    };
    platform::NamedSemaphore sem(TransWorker::kSemaphoreName, 1, 1);
    TransWorker stationA(hooks("outA/")), stationB(hooks("outB/"));
    auto passAt = [&](int minute) {
        clock.set({2024, 3, 6, 8, minute, 5, 0, 0});
        stationA.runOnce();
        stationB.runOnce();
    };
    auto line = [](const char* day, const char* hhmm, const char* emp) {
        return std::string(R"(")") + day + " " + hhmm + " 1 3 0000000000 " + emp + R"(")";
    };
    auto expectText = [&](const std::string& file, const std::vector<std::string>& lines) {
        const std::string expected = f.expected(lines);
        EXPECT_EQ(f.bytes("outA/" + file), expected) << "station A";
        EXPECT_EQ(f.bytes("outB/" + file), expected) << "station B";
    };

    // The day's first pass (the full one: yesterday's text anew, then today's) finds the server
    // away: yesterday's text, as yesterday's passes left it, stays; the full pass is made at the
    // next minute the server answers.
    const std::string yesterday = f.expected({line("240305", "0900", "E043")});
    for (const char* out : {"outA", "outB"}) {
        std::filesystem::create_directories(f.dir / out);
        testsupport::writeFile(f.dir / out / "20240305.txt", yesterday);
    }
    server.kill();
    passAt(9);
    expectText("20240305.txt", {line("240305", "0900", "E043")});
    EXPECT_EQ(stationA.lastPassMinute(), 0);
    server.restart();
    passAt(10);
    expectText("20240305.txt", {line("240305", "0900", "E043")});
    expectText("20240306.txt", {line("240306", "0801", "E042"), line("240306", "0802", "E043")});
    EXPECT_EQ(stationA.lastPassMinute(), 8 * 60 + 10);
    boxes.clear();

    server.kill();
    passAt(11);
    passAt(12);
    EXPECT_EQ(stationA.passes(), 4);
    EXPECT_EQ(boxes.boxes().size(), 2u) << "one box per station for the outage, not one per pass";
    expectText("20240306.txt", {line("240306", "0801", "E042"), line("240306", "0802", "E043")});

    server.restart();
    insert(row(7, "2024-03-06 08:11:00") + "," + row(8, "2024-03-06 08:12:30"));
    passAt(13);
    const std::vector<std::string> day = {line("240306", "0801", "E042"), line("240306", "0802", "E043"),
                                          line("240306", "0811", "E042"), line("240306", "0812", "E043")};
    expectText("20240306.txt", day);
    passAt(14);  // nothing new: nothing twice
    expectText("20240306.txt", day);
    expectText("20240305.txt", {line("240305", "0900", "E043")});
    EXPECT_EQ(boxes.boxes().size(), 2u) << boxes.lastText().toStdString();
    platform::Registry::setInstancePath(std::nullopt);
}
