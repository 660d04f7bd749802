// A batch save of users that loses a real lock deadlock to another writer on the same server is
// run again whole: the save succeeds and the operator sees no box. Two connections make the
// deadlock: the other writer holds the last user's row, the save waits for it, then the other
// writer asks for a row the save holds. The other writer has done more work, so the server rolls
// the save back (InnoDB undoes the lighter transaction).
#include "users/UserStore.h"

#include "core/OdbcSession.h"

#include "platform/MessageService.h"

#include "tests/common/SqlTestDatabase.h"
#include "tests/common/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

using namespace testsupport;

namespace {

std::vector<UserStore::PendingUser> users(int count, const char* name)
{
    std::vector<UserStore::PendingUser> out;
    for (int a = 1; a <= count; ++a) {
        UserStore::PendingUser u;
        u.address = a;
        u.record = UserRecord::defaultRecord();
        u.record.setText(UserRecord::Name, UserRecord::NameChars, name);
        u.record.setCard64((7u << 16) | uint32_t(a));
        out.push_back(u);
    }
    return out;
}

}  // namespace

TEST(UserSaveConflictSql, BatchSaveThatLosesADeadlockIsRunAgainWhole)
{
    platform::ScriptedMessageService boxes;
    SqlTestDatabase database;
    ASSERT_NO_FATAL_FAILURE(database.open("conflict"));
    const MariaDbPeer& peer = database.peer;
    const std::string db = database.name;
    constexpr int kUsers = 200;
    TempDir dir;
    auto config = [&](OdbcSession& s) {
        UserStoreConfig c;
        c.sql = true;
        c.session = &s;
        c.capacity = 1000;
        c.usersFile = QString::fromStdString((dir / "Default.usr").string());
        return c;
    };
    {
        std::vector<UserStore::PendingUser> first = users(kUsers, "First");
        ASSERT_EQ(kUsers, UserStore(config(database.s)).SaveUserRecords(first));
    }

    auto deadlocks = [&] { return std::stol(peer.query("SHOW GLOBAL STATUS LIKE 'Innodb_deadlocks'").substr(17)); };
    const long deadlocksBefore = deadlocks();
    // The other writer: much work done, then the last user's row.
    OdbcSession other;
    ASSERT_NO_FATAL_FAILURE(SqlTestDatabase::connect(other, db));
    ASSERT_EQ(1, other.Execute("CREATE TABLE `work` (`n` INT PRIMARY KEY)"));
    ASSERT_EQ(1, other.Execute("START TRANSACTION;"));
    ASSERT_EQ(1, other.Execute("INSERT INTO `work` SELECT `seq` FROM `seq_1_to_5000`"));
    ASSERT_EQ(1, other.Execute("UPDATE `Tbl_users_profile` SET `NAME_LAST` = 'other' WHERE `ADDR_of_CTL` = " +
                               QString::number(kUsers)));

    // The save, on a connection of its own thread, waits for that row.
    auto saved = std::async(std::launch::async, [&] {
        OdbcSession s;
        SqlTestDatabase::connect(s, db);
        std::vector<UserStore::PendingUser> second = users(kUsers, "Second");
        return UserStore(config(s)).SaveUserRecords(second);
    });
    // Whatever ends the test early, the other writer's transaction ends before the save is
    // waited for, so a failure does not sit out the save's lock-wait timeouts first.
    struct EndOther {
        OdbcSession& s;
        ~EndOther() { s.Execute("ROLLBACK;"); }
    } endOther{other};
    ASSERT_TRUE(peer.waitForLockWait(db, std::chrono::seconds(30)))
        << "the save never waited for the other writer's row";
    // The other writer asks for a row the save holds: a deadlock, and the save is the victim.
    EXPECT_EQ(1, other.Execute("UPDATE `Tbl_users_profile` SET `NAME_LAST` = 'other' WHERE `ADDR_of_CTL` = 1"));
    ASSERT_EQ(1, other.Execute("COMMIT;"));
    ASSERT_EQ(std::future_status::ready, saved.wait_for(std::chrono::seconds(120))) << "the save did not end";
    EXPECT_EQ(kUsers, saved.get());
    EXPECT_TRUE(boxes.boxes().empty()) << boxes.lastText().toStdString();
    EXPECT_LT(deadlocksBefore, deadlocks()) << "no deadlock was made";
    // Every user as the save left them, once.
    EXPECT_EQ(std::to_string(kUsers), peer.query("SELECT COUNT(*) FROM `Tbl_users_profile` WHERE `NAME_FIRST` = 'Second'", db));
    EXPECT_EQ(std::to_string(kUsers), peer.query("SELECT COUNT(*) FROM `Tbl_Tags_UID`", db));
}
