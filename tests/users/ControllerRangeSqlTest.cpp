// The controller range read and the alias and begin-date download in SQL mode: what they store
// is read back with the database's own client.
#include "users/ControllerRangeTransfer.h"
#include "users/DownloadWalk.h"
#include "users/UserStore.h"

#include "core/AreaNodeTable.h"
#include "core/CJsonClient.h"
#include "core/DatabaseSchema.h"
#include "core/OdbcSession.h"
#include "core/OpenServer.h"

#include "platform/MessageService.h"

#include "tests/common/NetLibrary.h"
#include "tests/common/SqlTestDatabase.h"
#include "tests/common/Standin.h"

#include <TovrinNet.h>

#include <gtest/gtest.h>

#include <json/reader.h>

#include <sstream>

using namespace testsupport;

namespace {

// The transfer calls its view while it runs; an empty pause lets it go on without waiting or
// drawing.
struct NoRedraw : RangeTransferView {
    void pause(int) override {}
};

}  // namespace

// The two halves depend on each other: the range read makes user 20's row, which the alias
// download then loads and changes.
TEST(ControllerRangeSql, ReadAndAliasDownloadStoreIntoTheTables)
{
    SqlTestDatabase database;
    // A fatal assertion inside open returns from open alone, so this check is what ends the test
    // before the session is used.
    ASSERT_NO_FATAL_FAILURE(database.open("range"));
    const MariaDbPeer& peer = database.peer;
    const std::string& name = database.name;
    OdbcSession& session = database.s;
    TempDir dir;
    UserStoreConfig c;
    c.sql = true;
    c.session = &session;
    c.capacity = 1000;
    c.usersFile = QString::fromStdString((dir / "Default.usr").string());
    c.pictureFolder = QString::fromStdString((dir / "PopGra").string()) + "/";
    UserStore store(c);

    Standin standin("model", R"({"areas": [{"area": 0, "nodes": [{"node": 22, "model": 22}, {"node": 7, "model": 7}]}]})");
    QString ip = QStringLiteral("127.0.0.1"), port = QString::number(standin.port());
    CJsonClient link{ip, port};
    AreaNodeTable table;
    table.setNetFamily(0, 22, 22);
    table.setNetFamily(0, 7, 7);
    // A reference into the link's own request: filling it is enough for Transact to send it.
    Json::Value& req = link.request();
    std::istringstream(R"({"cmd_array": [{"c_cmd": 9002, "Area": 0, "Node": 22, "users": {
        "20": {"site": 17, "card": 4660, "pin32": 4321, "access": 64, "end": [30, 12, 25], "begin": [95, 1, 1]},
        "21": {"site": 18, "card": 4661, "end": [31, 13, 5], "begin": [24, 12, 31]}}}]})") >> req;
    ASSERT_EQ(link.Transact(ServerLogin()), 1);

    platform::ScriptedMessageService boxes;
    MessageQuestions ask;
    NoRedraw view;
    ControllerRangeTransfer t(link, table, store, ask, UserDownload::Sources{}, view);
    ControllerRangeTransfer::Range r;
    // Both ends of the range count: 20 to 21 gives the two rows expected below.
    r.area = 0, r.node = 22, r.type = 6, r.start = 20, r.end = 21, r.read = true;
    ASSERT_EQ(t.Transfer(r), 2) << boxes.lastText().toStdString();
    // User 20's begin year 95 is expected as 2021. User 21 was sent without a pin32 and is
    // expected with 0. DATE() drops the time of END_DATE, while BEGIN_DATE is compared with its
    // time.
    EXPECT_EQ(peer.query("SELECT `ADDR_of_CTL`,`PIN_CODE`,`BEGIN_DATE`,DATE(`END_DATE`) FROM `Tbl_users_profile`"
                         " ORDER BY `ADDR_of_CTL`", name),
              "20\t4321\t2021-01-01 00:00:00\t2030-12-25\n"
              "21\t0\t2024-12-31 00:00:00\t2031-01-05")
        << "month 13 keeps the month of the blank record a missing row starts from";
    EXPECT_EQ(peer.query("SELECT COUNT(*) FROM `Tbl_Tags_UID`", name), "2");

    // The alias and begin date go into the table, not into a users file nobody reads.
    DownloadTargets targets;
    // The empty braces zero every mark, so index 7 is the only one set.
    std::array<uint8_t, DownloadTargets::kSize> marks{};
    marks[7] = 1;
    targets.set(marks);
    // Braces are needed: with parentheses around QString() this line would declare a function.
    DownloadLog log{QString()};
    UserDownload dl(link, table, ask, UserDownload::Sources{}, {});
    DownloadWalk walk{targets, log, table, dl, ask, nullptr, {}};
    UserRecord rec;
    ASSERT_EQ(store.LoadUserRecord(20, rec), 1);
    rec.setText(UserRecord::Alias, UserRecord::AliasChars, QStringLiteral("Lobby"));
    rec.setBeginDate(2026, 3, 9);
    // The record was changed in memory only, with no save in between, so the new values can reach
    // the row only through this call.
    EXPECT_EQ(walk.DownloadAliasBeginDate(store, 20, rec), 1);
    EXPECT_EQ(peer.query("SELECT `ALIAS`,`BEGIN_DATE` FROM `Tbl_users_profile` WHERE `ADDR_of_CTL`=20", name),
              "Lobby\t2026-03-09 00:00:00");
    // The message service has been in place since before the range read, so this covers both
    // halves.
    EXPECT_TRUE(boxes.boxes().empty());
}
