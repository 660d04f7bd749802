// The MariaDB peer's wait for a lock wait, against the run's server.
#include "tests/common/MariaDbPeer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

using namespace testsupport;

// The wait is seen while another client keeps reading the server's information_schema lock
// tables every 10 ms from before the wait on, which keeps the server's copy behind them from
// before the wait; with no wait the helper fails within its bound and names the database.
TEST(MariaDbPeer, LockWaitIsSeenWhileAnotherClientKeepsTheLockTablesOld)
{
    const MariaDbPeer& peer = MariaDbPeer::get();
    const std::string db = MariaDbPeer::uniqueName("lockwait");
    peer.query("CREATE DATABASE `" + db + "`; CREATE TABLE `" + db +
               "`.`t` (`n` INT PRIMARY KEY, `v` INT) ENGINE=InnoDB; INSERT INTO `" + db + "`.`t` VALUES (1, 0)");
    // Every client of the database is killed at the end: the reader, the holder of the row and
    // its waiter (whichever of the two came first), so the threads end now. A client that
    // connects only after that ends by itself within a minute.
    auto killClients = [&] {
        std::istringstream ids(peer.query("SELECT `ID` FROM information_schema.PROCESSLIST WHERE `DB` = '" + db + "'"));
        for (std::string id; std::getline(ids, id);)
            peer.client("KILL " + id);
    };
    std::thread reader, first, second;
    struct End {
        std::function<void()> f;
        ~End() { f(); }
    } end{[&] {
        killClients();
        for (std::thread* t : {&reader, &first, &second})
            if (t->joinable())
                t->join();
        peer.client("DROP DATABASE IF EXISTS `" + db + "`");
    }};

    const ::testing::AssertionResult none = peer.waitForLockWait(db, std::chrono::milliseconds(200));
    EXPECT_FALSE(none);
    EXPECT_NE(std::string(none.message()).find("`" + db + "`"), std::string::npos) << none.message();

    reader = std::thread([&] {
        peer.client(
            "DELIMITER //\nBEGIN NOT ATOMIC DECLARE n, i INT DEFAULT 0; WHILE i < 6000 DO "
            "SELECT COUNT(*) INTO n FROM information_schema.INNODB_LOCK_WAITS; DO SLEEP(0.01); "
            "SET i = i + 1; END WHILE; END//",
            db);
    });
    bool reading = false;
    for (const auto stop = std::chrono::steady_clock::now() + std::chrono::seconds(30);
         !reading && std::chrono::steady_clock::now() < stop;
         std::this_thread::sleep_for(std::chrono::milliseconds(20)))
        reading = peer.query("SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE `DB` = '" + db + "'") != "0";
    ASSERT_TRUE(reading) << "the reader of the lock tables did not connect within 30 s";

    const std::string hold = "START TRANSACTION; UPDATE `t` SET `v` = `v` + 1 WHERE `n` = 1; DO SLEEP(60); COMMIT";
    first = std::thread([&] { peer.client(hold, db); });
    second = std::thread([&] { peer.client(hold, db); });
    EXPECT_TRUE(peer.waitForLockWait(db, std::chrono::seconds(30)));
}
