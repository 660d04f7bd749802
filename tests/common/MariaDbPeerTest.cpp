// The MariaDB peer's wait for a lock wait, against the run's server.
#include "tests/common/MariaDbPeer.h"
#include "tests/common/WaitUntil.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

using namespace testsupport;

// The wait is seen while other clients keep reading the server's information_schema lock tables
// without a pause from before the wait on, which keeps the server's copy behind those tables
// from before the wait; with no wait the helper fails within its bound and names the database.
TEST(MariaDbPeer, LockWaitIsSeenWhileOtherClientsKeepTheLockTablesStale)
{
    const MariaDbPeer& peer = MariaDbPeer::get();
    const std::string db = MariaDbPeer::uniqueName("lockwait");
    peer.query("CREATE DATABASE `" + db + "`; CREATE TABLE `" + db +
               "`.`t` (`n` INT PRIMARY KEY, `v` INT) ENGINE=InnoDB; INSERT INTO `" + db + "`.`t` VALUES (1, 0)");
    // Every client of the database is killed at the end: the readers, the holder of the row and
    // its waiter (whichever of the two came first), so the threads end now. A client that
    // connects only after that ends by itself within a minute. Nothing here throws: it runs in
    // a destructor.
    auto killClients = [&] {
        std::istringstream ids(
            peer.client("SELECT `ID` FROM information_schema.PROCESSLIST WHERE `DB` = '" + db + "'").out);
        for (std::string id; std::getline(ids, id);)
            peer.client("KILL " + id);
    };
    std::thread readers[2], first, second;
    struct End {
        std::function<void()> f;
        ~End() { f(); }
    } end{[&] {
        killClients();
        for (std::thread* t : {&readers[0], &readers[1], &first, &second})
            if (t->joinable())
                t->join();
        peer.client("DROP DATABASE IF EXISTS `" + db + "`");
    }};

    const ::testing::AssertionResult none = peer.waitForLockWait(db, std::chrono::milliseconds(200));
    EXPECT_FALSE(none);
    EXPECT_NE(std::string(none.message()).find("`" + db + "`"), std::string::npos) << none.message();

    // Two readers, so that the copy is taken again only when both have been held up at once.
    for (std::thread& reader : readers)
        reader = std::thread([&] {
            peer.client(
                "DELIMITER //\nBEGIN NOT ATOMIC DECLARE n INT; DECLARE stop DATETIME DEFAULT NOW() + INTERVAL 1 "
                "MINUTE; WHILE NOW() < stop DO SELECT COUNT(*) INTO n FROM information_schema.INNODB_LOCK_WAITS; "
                "END WHILE; END//",
                db);
        });
    ASSERT_TRUE(testsupport::waitUntil(
        [&] {
            return peer.query("SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE `DB` = '" + db + "'") == "2";
        },
        std::chrono::seconds(30)))
        << "the readers of the lock tables did not connect within 30 s";

    const std::string hold = "START TRANSACTION; UPDATE `t` SET `v` = `v` + 1 WHERE `n` = 1; DO SLEEP(60); COMMIT";
    first = std::thread([&] { peer.client(hold, db); });
    second = std::thread([&] { peer.client(hold, db); });
    EXPECT_TRUE(peer.waitForLockWait(db, std::chrono::seconds(30)));
}
