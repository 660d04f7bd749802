// A range read from a stand-in H-series reader into the users of SQL mode, read back with the
// database's own client.
#include "users/ReaderRangeTransfer.h"
#include "users/UserStore.h"

#include "core/AreaNodeTable.h"
#include "core/CJsonClient.h"
#include "core/DatabaseSchema.h"
#include "core/OdbcSession.h"

#include "tests/common/NetLibrary.h"
#include "tests/common/SqlTestDatabase.h"
#include "tests/common/Standin.h"

#include <TovrinNet.h>

#include <gtest/gtest.h>

using namespace testsupport;

namespace {

// Reader 2 of node 5: site entries 0 and 5; user 24 at 248 (entry 5, mode 1), user 25 at 256
// (entry 0, mode 2).
const char* const kSite = R"({"areas": [{"area": 1, "nodes": [{"node": 5, "model": 5, "bus": {"2": {
    "mem": {"32": "0101", "42": "1234", "248": "1111222245", "256": "3333444480"}}}}]}]})";

// Retry is always answered with no, and questions and notices both land in asked, so one emptiness
// check covers them.
struct NoQuestions : DownloadQuestions {
    std::vector<QString> asked;
    bool retry(const QString& t) override
    {
        asked.push_back(t);
        return false;
    }
    void notice(const QString& t) override { asked.push_back(t); }
};
// The view's defaults: no bar, no sound.
struct Quiet : RangeTransferView {};

}  // namespace

// User 24 is already stored and user 25 is not, so one read covers both an update that must keep
// the name and the insert of a new user.
TEST(ReaderRangeSql, ReadUsersLandInTheProfileAndTagTables)
{
    SqlTestDatabase database;
    ASSERT_NO_FATAL_FAILURE(database.open("ranges"));
    const MariaDbPeer& peer = database.peer;
    const std::string& name = database.name;
    OdbcSession& s = database.s;
    TempDir dir;
    UserStoreConfig c;
    c.sql = true;
    c.session = &s;
    c.capacity = 50000;
    c.usersFile = QString::fromStdString((dir / "Default.usr").string());
    c.pictureFolder = QString::fromStdString((dir / "PopGra").string()) + "/";
    UserStore store(c);
    // User 24 exists with a name, the Date Limits bit and card bits 32-63.
    UserRecord before = UserRecord::defaultRecord();
    before.setText(UserRecord::Name, UserRecord::NameChars, QStringLiteral("Keep"));
    before.setU8(UserRecord::Access, 0x04);
    // The halves differ to show which one survives: 0x0034 is expected back in bits 48-63, while
    // 0x5678 in bits 32-47 gives way to zero.
    before.setU32(UserRecord::CardHigh, 0x00345678);
    ASSERT_EQ(store.SaveUserRecord(24, before), 1);

    Standin standin("model", kSite);
    QString ip = QStringLiteral("127.0.0.1"), port = QString::number(standin.port());
    CJsonClient link(ip, port);
    AreaNodeTable table;
    table.setNetFamily(1, 5, 5);
    NoQuestions ask;
    Quiet progress;
    ReaderRangeTransfer transfer(link, table, store, ask, progress, UserDownload::Sources{});
    // The fifth byte of each user carries mode and site entry: 0x45 is mode 1 in the top two bits
    // and entry 5 below. Entry 5 lies at 32 + 5 * 2 = 42, hence site 0x1234.
    EXPECT_EQ(transfer.ReadUsersFromController(1, 5, 2, 0, 0, 24, 25), 2);
    EXPECT_TRUE(ask.asked.empty());

    // For user 25, 0x0101 << 16 | 0x3333 gives 16855859.
    const auto tag = [](uint64_t high, uint64_t site, uint64_t card) {
        return std::to_string(high << 32 | site << 16 | card);
    };
    // The inner join drops a user whose TAG1_IDX matches no tag row, so a missing tag fails the
    // comparison too. PINs come back in decimal: 0x2222 is 8738.
    EXPECT_EQ(peer.query("SELECT `p`.`ADDR_of_CTL`,`p`.`NAME_FIRST`,`p`.`ACC_MODE`,`p`.`PIN_CODE`,`t`.`TAG64`"
                         " FROM `Tbl_users_profile` `p` JOIN `Tbl_Tags_UID` `t` ON `t`.`fid`=`p`.`TAG1_IDX`"
                         " ORDER BY `p`.`ADDR_of_CTL`",
                         name),
              "24\tKeep\t1\t8738\t" + tag(0x00340000, 0x1234, 0x1111) + "\n25\t\t2\t17476\t" +
                  tag(0, 0x0101, 0x3333));
}
