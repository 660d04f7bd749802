// The export command over `Eventlog` rows of the private MariaDB server (inserted by the
// stand-in's event writer): the same text files as from day files.
#include "attendance/AttendanceExportCommand.h"

#include "tests/attendance/AttendanceExportFixture.h"
#include "tests/common/MariaDbPeer.h"
#include "tests/common/SqlTestDatabase.h"

#include "monitor/MonitorEventSource.h"

#include "core/OdbcSession.h"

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
