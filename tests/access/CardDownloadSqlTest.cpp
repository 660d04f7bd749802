// The user card download in SQL mode: the users table of the private MariaDB server, sent to a
// stand-in controller; what the controller holds equals the rows as the mariadb client reads
// them.
#include "tests/access/DownloadTestSupport.h"

#include "access/UserCardDownload.h"
#include "access/UserSnapshot.h"

#include "core/DatabaseSchema.h"
#include "core/OdbcSession.h"
#include "users/UserStore.h"

#include "tests/common/SqlTestDatabase.h"

using namespace dltest;
using testsupport::MariaDbPeer;
using testsupport::SqlTestDatabase;

TEST(CardDownloadSql, ControllerHoldsTheUsersOfTheTable)
{
    Net net;
    SqlTestDatabase database;
    // A fatal failure inside a helper ends just that helper, so this wrapper is needed to stop the
    // test when the database could not be opened.
    ASSERT_NO_FATAL_FAILURE(database.open("download"));
    const MariaDbPeer& peer = database.peer;
    const std::string& db = database.name;
    OdbcSession& s = database.s;

    // The Python-built users file carried into the table, user by user.
    testsupport::TempDir dir;
    const auto w = testsupport::run({testsupport::python(), (testsupport::sourceDir() / "tests/access/card_cases.py").string(),
                                     "write", "mixed", dir.path().string()});
    ASSERT_EQ(w.exitCode, 0) << w.err;
    const QString usersFile = QString::fromStdString((dir / "users.usr").string());
    UserStore file(UserStoreConfig{false, nullptr, 300, usersFile, {}, 0});
    // Both stores are given the same users file path, but this one has SQL mode on and the open
    // session, so what is saved through it goes to the table.
    UserStore sql(UserStoreConfig{true, &s, 300, usersFile, QString::fromStdString((dir / "pic").string()) + "/", 0});
    const UserRecord blank = UserRecord::defaultRecord();
    for (int u = 0; u < 300; ++u) {
        UserRecord r;
        ASSERT_EQ(file.LoadUserRecord(u, r), 1);
        // Records with no access and the default card code are left out. A record with a card but
        // no access is still saved, so the table may hold more users than the controller should
        // receive.
        if (r.u8(UserRecord::Access) != 0 || r.cardCode() != blank.cardCode()) {
            ASSERT_EQ(sql.SaveUserRecord(u, r), 1) << u;
        }
    }

    Standin standin("model", R"({"areas": [{"area": 1, "nodes": [
        {"node": 22, "model": 22, "status": "0000000000000000300A0B0000000000"}]}]})");
    Link link(standin.port());
    AreaNodeTable table;
    table.setNetFamily(1, 22, 22);
    ScriptDisplay ui;
    UserSnapshot snapshot(sql);
    UserCardDownload::Sources src;
    // The lambda holds the snapshot by reference, so the snapshot must outlive the download that
    // calls it.
    src.user = [&snapshot](int u, UserRecord& r) { return snapshot.load(u, r); };
    src.antiPassbackPath = sql.sidePath("anti");
    src.sitePath = sql.sidePath("Site");
    src.serverUsers = 300;
    src.userCapacity = 300;
    EXPECT_EQ(UserCardDownload(link.client, table, ui, src).DownloadUserCards(1, 22, 22, 300), 1);
    EXPECT_TRUE(ui.asked.empty());

    const auto rows = dir / "rows.tsv";
    // The column order is what the checking script reads, so both have to change together. The
    // left join keeps users who have no tag row, HEX turns the binary flags into text that fits a
    // tab-separated line, and the date is written without leading zeros.
    testsupport::writeFile(rows, peer.query("SELECT p.`ADDR_of_CTL`, p.`ACC_MODE`, HEX(p.`ACC_FLAGS`), p.`ACC_LEVEL`,"
                                            " p.`PIN_CODE`, p.`TIME_ZONE`, p.`DOOR_GRP`, DATE_FORMAT(p.`END_DATE`, '%Y %c %e'),"
                                            " t.`TAG64` FROM `Tbl_users_profile` p LEFT JOIN `Tbl_Tags_UID` t"
                                            " ON t.`fid` = p.`TAG1_IDX`", db) + "\n");
    const auto dump = dir / "dump.json";
    testsupport::writeFile(dump, link.dump(1, 22).toStyledString());
    const auto r = testsupport::run({testsupport::python(), (testsupport::sourceDir() / "tests/access/card_cases.py").string(),
                                     "checksql", dir.path().string(), "22", "300", dump.string(), rows.string()});
    // Error output is joined to the result, so a script that breaks off shows its message in the
    // failed comparison.
    EXPECT_EQ(r.out + r.err, "OK\n");
    // The script compares contents; this count also catches a download that leaves users out or
    // sends ones without access.
    EXPECT_EQ(link.dump(1, 22)["users"].size(), 151u);   // the users with access among 0-299
    peer.client("DROP DATABASE `" + db + "`");
}
