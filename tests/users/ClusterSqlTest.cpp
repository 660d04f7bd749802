// Two operator stations as two client processes on a three-node Galera cluster, each naming the
// HAProxy in front of it (station A's listener prefers node 1, B's node 2): both made the tables
// at the same moment on two nodes; events written on two other nodes throughout are each shown
// once in both lists while A's node is killed and brought back; users saved at the same moment
// on two nodes are all stored. The station processes are the ones of StationSql
// (users_cardjobs_sql_tests).
#include "core/OdbcSession.h"

#include "platform/Log.h"
#include "platform/MessageService.h"

#include "tests/common/ChildProcess.h"
#include "tests/common/ClientTestSupport.h"
#include "tests/common/MariaDbPeer.h"
#include "tests/common/Standin.h"
#include "tests/common/TestSupport.h"
#include "tests/common/WaitUntil.h"
#include "tests/users/NamedImport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <sstream>
#include <thread>

using namespace testsupport;

namespace {

// Rows of the day through a connection of the writer's own to its node, ten every 200 ms, each
// its own transaction, so the rows of two writers on two nodes interleave and commit out of
// number order; writes until stop, then returns how many went in.
int writeEvents(const MariaDbPeer& node, const std::string& db, const std::atomic<bool>& stop, int writer)
{
    OdbcSession session;  // made and used in this thread only: a connection belongs to one thread
    session.SetDataSourceName(QString::fromStdString(node.dsn));
    session.SetDatabaseName(QString::fromStdString(db));
    if (session.Connect(QString::fromStdString(node.user), QString::fromStdString(node.password)) != 1) {
        ADD_FAILURE() << "writer " << writer << ": " << session.GetLastError().toStdString();
        return 0;
    }
    SqlStatement insert(session,
                        "INSERT INTO `Eventlog` (`TM_EVENT`, `LOG_CODE`, `CTL_NODE`, `LOG_LEN`) "
                        "VALUES (?, x'0b', x'01', x'16')");
    int written = 0;
    for (int batch = 0; !stop.load(); ++batch) {
        for (int i = 0; i < 10; ++i) {
            const int s = (batch * 10 + i) % 3600;
            insert.clearBindings();
            insert.bindText(QStringLiteral("2026-05-04 %1:%2:%3")
                                .arg(4 + writer, 2, 10, QChar('0'))
                                .arg(s / 60, 2, 10, QChar('0'))
                                .arg(s % 60, 2, 10, QChar('0')));
            if (!insert.execute()) {  // the writer's own node is never the one killed
                ADD_FAILURE() << "writer " << writer << ": " << insert.error().toStdString();
                return written;
            }
            ++written;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return written;
}

// A card text file (address, card, name) of the users of the address ranges [first, end), every
// user named name, each card of the given site.
void writeImport(const std::filesystem::path& path, const std::vector<std::pair<int, int>>& ranges, int site,
                 const std::string& name)
{
    std::string text = "Serial #,Card #,Name\r\n";
    char line[64];
    for (const auto& [first, end] : ranges)
        for (int a = first; a < end; ++a) {
            std::snprintf(line, sizeof line, "%05d,%05d:%05d,%s\r\n", a, site, a, name.c_str());
            text += line;
        }
    writeFile(path, text);
}

// A station process (those of users_cardjobs_sql_tests) on the database db, naming the proxy's
// listener of its name (A or B).
std::unique_ptr<ChildProcess> startStation(const GaleraCluster& cluster, const Standin& standin, const std::string& db,
                                           const std::string& name)
{
    return clienttest::startStation(
        "StationSql.DISABLED_StationProcess",
        {"DORIEL_STATION=" + name, "DORIEL_STATION_DB=" + db, "DORIEL_STATION_PORT=" + std::to_string(standin.port()),
         "DORIEL_STATION_SQL_PORT=" + cluster.proxyPort(name[0])},
        "users_cardjobs_sql_tests");
}

// The rows of a "rows" answer: each row's event number.
std::vector<std::string> rowNumbers(const std::string& answer)
{
    std::vector<std::string> out;
    std::istringstream in(answer.substr(std::min<size_t>(answer.size(), 4)));
    for (std::string row; in >> row;)
        out.push_back(row.substr(0, row.find('@')));
    return out;
}

}  // namespace

TEST(ClusterSql, TwoStationsOnTwoNodesBehindTheProxyAcrossANodeKill)
{
    GaleraCluster& cluster = GaleraCluster::get();
    const std::string db = MariaDbPeer::uniqueName("cluster");
    Standin standin{"model", clienttest::demoSite()};
    auto start = [&](const std::string& name) { return startStation(cluster, standin, db, name); };
    auto ask = [](ChildProcess& s, const std::string& command) { return clienttest::askStation(s, command, 300000); };
    // Both started at the same moment on a new database, on two nodes: each makes the tables it
    // misses (the server's named lock holds on one node only).
    auto a = start("A");
    auto b = start("B");
    ASSERT_EQ(ask(*a, ""), "ready") << a->rest(1000);
    ASSERT_EQ(ask(*b, ""), "ready") << b->rest(1000);
    EXPECT_EQ(ask(*a, "boxes"), "boxes 0");
    EXPECT_EQ(ask(*b, "boxes"), "boxes 0");
    // The cluster requires primary keys: every table has one.
    EXPECT_EQ("0",
              cluster.node(3).query("SELECT COUNT(*) FROM information_schema.TABLES t WHERE t.TABLE_SCHEMA = '" + db +
                                    "' AND NOT EXISTS (SELECT 1 FROM information_schema.STATISTICS k WHERE "
                                    "k.TABLE_SCHEMA = t.TABLE_SCHEMA AND k.TABLE_NAME = t.TABLE_NAME AND "
                                    "k.INDEX_NAME = 'PRIMARY')"));

    // Writers on nodes 2 and 3 throughout; node 1 (station A's) killed and brought back.
    std::atomic<bool> stop{false};
    std::atomic<int> written{0};
    std::vector<std::jthread> writers;
    // Stopped on every way out, so a node that fails to die or come back is reported as such.
    struct StopWriters {
        std::atomic<bool>& stop;
        ~StopWriters() { stop = true; }
    } stopWriters{stop};
    for (int w = 0; w < 2; ++w)
        writers.emplace_back([&, w] { written += writeEvents(cluster.node(2 + w), db, stop, w); });
    std::this_thread::sleep_for(std::chrono::seconds(3));
    cluster.kill(1);
    std::this_thread::sleep_for(std::chrono::seconds(3));
    // Saved through the proxy while A's node is down.
    EXPECT_EQ(ask(*a, "save 7 81001"), "saved 1");
    EXPECT_EQ(ask(*b, "load 7"), "user 1 Name A|Alias A|81001");
    cluster.restart(1);
    std::this_thread::sleep_for(std::chrono::seconds(2));
    stop = true;
    for (std::jthread& t : writers)
        t.join();
    ASSERT_GT(written.load(), 0);

    // Each list: both log-ins and every row written, each once, the same rows in both.
    const std::string total = cluster.node(2).query("SELECT COUNT(*) FROM `Eventlog`", db);
    EXPECT_EQ(std::to_string(written.load() + 2), total);
    const std::string rowsA = ask(*a, "rows " + total), rowsB = ask(*b, "rows " + total);
    const std::vector<std::string> numbersA = rowNumbers(rowsA), numbersB = rowNumbers(rowsB);
    const std::set<std::string> setA(numbersA.begin(), numbersA.end()), setB(numbersB.begin(), numbersB.end());
    EXPECT_EQ(std::to_string(numbersA.size()), total) << "station A's list";
    EXPECT_EQ(std::to_string(numbersB.size()), total) << "station B's list";
    EXPECT_EQ(setA.size(), numbersA.size()) << "a row shown twice by A";
    EXPECT_EQ(setB.size(), numbersB.size()) << "a row shown twice by B";
    EXPECT_EQ(setA, setB);

    // Saves at the same moment on two nodes: a batch of the same 200 users, and the races of two
    // stations (the same user, new users and new cards), lose nothing.
    for (int round = 0; round < 3; ++round) {
        a->write("batch 200 " + std::to_string(100000 + round * 1000) + "\n");
        b->write("batch 200 " + std::to_string(200000 + round * 1000) + "\n");
        EXPECT_EQ(ask(*a, ""), "batched 200") << round;
        EXPECT_EQ(ask(*b, ""), "batched 200") << round;
    }
    a->write("race\n");
    b->write("race\n");
    EXPECT_EQ(ask(*a, ""), "raced 0");
    EXPECT_EQ(ask(*b, ""), "raced 0");
    EXPECT_EQ(cluster.node(3).query("SELECT COUNT(*) - COUNT(DISTINCT `TAG64`) FROM `Tbl_Tags_UID`", db), "0");
    EXPECT_EQ(
        cluster.node(3).query("SELECT COUNT(*) FROM `Tbl_users_profile` WHERE `ADDR_of_CTL` BETWEEN 1 AND 200", db),
        "200");

    // Station B was never cut off; A's loss of its node, if it showed at all, showed once.
    EXPECT_EQ(ask(*b, "boxes"), "boxes 0");
    const std::string boxesA = ask(*a, "boxes");
    EXPECT_TRUE(boxesA == "boxes 0" || boxesA.rfind("boxes 1 ", 0) == 0) << boxesA;
    clienttest::endStation(*a);
    clienttest::endStation(*b);
    cluster.node(1).query("DROP DATABASE IF EXISTS `" + db + "`");
}

// Two stations import card text files at the same moment through the editor's tools menu, each
// on its own node: each its own users, then users both files hold (last, so the two meet at the
// end of their transactions, where the loser may learn it at its COMMIT). A loser's transaction
// is run again whole: every user of both files is stored,
// the shared ones wholly as one station's, and neither station tells of a failure.
// DORIEL_CLUSTER_IMPORT_USERS=n makes both files the same n users (up to 50,000, the capacity).
TEST(ClusterSql, TwoStationsImportingUsersAtTheSameMomentOnTwoNodesKeepBoth)
{
    GaleraCluster& cluster = GaleraCluster::get();
    const std::string db = MariaDbPeer::uniqueName("import");
    Standin standin{"model", clienttest::demoSite()};
    const char* same = std::getenv("DORIEL_CLUSTER_IMPORT_USERS");
    // Own users [0, own) of A and [own, 2 own) of B; shared users [from, from + shared).
    const int own = same ? 0 : 1000, shared = same ? std::clamp(std::atoi(same), 1, 50000) : 400;
    const int from = 2 * own;
    TempDir dir;
    auto start = [&](const std::string& name) { return startStation(cluster, standin, db, name); };
    auto ask = [](ChildProcess& s, const std::string& command) { return clienttest::askStation(s, command, 600000); };
    auto a = start("A");
    auto b = start("B");
    ASSERT_EQ(ask(*a, ""), "ready") << a->rest(1000);
    ASSERT_EQ(ask(*b, ""), "ready") << b->rest(1000);

    // Whether they meet, and where, is the cluster's timing: a round says what happened, and
    // whatever it was, no user is lost (the test below makes the COMMIT lose every time).
    for (int round = 0; round < 1; ++round) {
        const int siteA = 100 + 2 * round, siteB = siteA + 1;
        const std::string nameA = "A" + std::to_string(round), nameB = "B" + std::to_string(round);
        const std::filesystem::path fileA = dir / ("a" + std::to_string(round) + ".txt"),
                                    fileB = dir / ("b" + std::to_string(round) + ".txt");
        writeImport(fileA, {{0, own}, {from, from + shared}}, siteA, nameA);
        writeImport(fileB, {{own, 2 * own}, {from, from + shared}}, siteB, nameB);
        a->write("import " + fileA.string() + "\n");
        b->write("import " + fileB.string() + "\n");
        const std::string doneA = ask(*a, ""), doneB = ask(*b, "");
        int conflicts = 0, atCommit = 0;
        for (const std::string* done : {&doneA, &doneB}) {
            int imported = 0, boxes = -1, c = 0, commits = 0;
            ASSERT_EQ(std::sscanf(done->c_str(), "imported %d boxes %d conflicts %d at commit %d", &imported, &boxes,
                                  &c, &commits),
                      4)
                << round << ": " << *done;
            EXPECT_EQ(imported, 1) << round << ": " << *done;
            EXPECT_EQ(boxes, 0) << round << ": " << *done;
            conflicts += c;
            atCommit += commits;
        }
        // Each station's users in an address range, whole: its name with its own card. Read on
        // node 3 once it has applied what the other nodes committed (a node applies the others'
        // write sets after their COMMIT returned, so a plain read may not see the last one yet).
        auto whole = [&](int first, int end) {
            return cluster.node(3).query("SET SESSION wsrep_sync_wait = 1; SELECT COALESCE(SUM(p.`NAME_FIRST` = '" +
                                             nameA + "' AND t.`TAG64` >> 16 = " + std::to_string(siteA) +
                                             "), 0), COALESCE(SUM(p.`NAME_FIRST` = '" + nameB +
                                             "' AND t.`TAG64` >> 16 = " + std::to_string(siteB) +
                                             "), 0) FROM `Tbl_users_profile` p JOIN `Tbl_Tags_UID` t ON t.`fid` = "
                                             "p.`TAG1_IDX` WHERE p.`ADDR_of_CTL` >= " +
                                             std::to_string(first) + " AND p.`ADDR_of_CTL` < " + std::to_string(end),
                                         db);
        };
        const std::string ownA = whole(0, own), ownB = whole(own, 2 * own), both = whole(from, from + shared);
        std::printf(
            "round %d (conflicts lost: %d, %d of them at COMMIT): A's own %s, B's own %s, shared %s "
            "(A's rows, B's rows); station A: %s; station B: %s\n",
            round, conflicts, atCommit, ownA.c_str(), ownB.c_str(), both.c_str(), doneA.c_str(), doneB.c_str());
        // On a failure: the rows of the range that are not the station's (address, name, card).
        auto strangers = [&](int first, int end, const std::string& name, int site) {
            return cluster.node(3).query(
                "SET SESSION wsrep_sync_wait = 1; SELECT COUNT(*), GROUP_CONCAT(IF(p.`NAME_FIRST` = '" + name +
                    "' AND t.`TAG64` >> 16 = " + std::to_string(site) +
                    ", NULL, CONCAT(p.`ADDR_of_CTL`, ':', p.`NAME_FIRST`, ':', COALESCE(t.`TAG64`, '-'))) ORDER BY "
                    "p.`ADDR_of_CTL`) FROM `Tbl_users_profile` p LEFT JOIN `Tbl_Tags_UID` t ON t.`fid` = "
                    "p.`TAG1_IDX` WHERE p.`ADDR_of_CTL` >= " +
                    std::to_string(first) + " AND p.`ADDR_of_CTL` < " + std::to_string(end),
                db);
        };
        EXPECT_EQ(ownA, std::to_string(own) + "\t0") << round << ": rows, others " << strangers(0, own, nameA, siteA);
        EXPECT_EQ(ownB, "0\t" + std::to_string(own))
            << round << ": rows, others " << strangers(own, 2 * own, nameB, siteB);
        const bool aheadA = std::atoi(both.c_str()) * 2 >= shared;  // the rows of the station that has most
        EXPECT_TRUE(both == std::to_string(shared) + "\t0" || both == "0\t" + std::to_string(shared))
            << round << ": " << both << "; rows, others "
            << strangers(from, from + shared, aheadA ? nameA : nameB, aheadA ? siteA : siteB);
    }

    clienttest::endStation(*a);
    clienttest::endStation(*b);
    cluster.node(1).query("DROP DATABASE IF EXISTS `" + db + "`");
}

// A transaction on node 2 whose rows a writer on node 1 changes while it waits to commit: the
// cluster aborts it for the other's write set, and its COMMIT reports the lost conflict (1213).
// The whole transaction runs again (not its COMMIT alone, which would "succeed" with nothing in
// it) and commits: the caller is told it saved, and its rows are what the database holds.
TEST(ClusterSql, ACommitThatLosesTheClustersCertificationRunsTheWholeTransactionAgain)
{
    GaleraCluster& cluster = GaleraCluster::get();
    const std::string db = MariaDbPeer::uniqueName("commit");
    cluster.node(1).query("CREATE DATABASE `" + db + "`");
    cluster.node(1).query("CREATE TABLE `pair` (`id` INT PRIMARY KEY, `v` INT)", db);
    cluster.node(1).query("INSERT INTO `pair` VALUES (1, 0), (2, 0)", db);
    platform::ScriptedMessageService boxes;
    QStringList logged;
    platform::setLogSink([&](const QString&, const QString& text) { logged << text; });
    const MariaDbPeer& node2 = cluster.node(2);
    OdbcSession session;
    session.SetDataSourceName(QString::fromStdString(node2.dsn));
    session.SetDatabaseName(QString::fromStdString(db));
    ASSERT_EQ(session.Connect(QString::fromStdString(node2.user), QString::fromStdString(node2.password)), 1)
        << session.GetLastError().toStdString();
    int runs = 0;
    const bool saved = session.RunTransaction([&] {
        ++runs;
        if (!session.Execute("UPDATE `pair` SET `v` = 2;"))
            return false;
        if (runs == 1) {
            // The other writer, once: committed on node 1, applied on node 2 (this transaction
            // aborted for it) before this one's COMMIT.
            cluster.node(1).query("UPDATE `pair` SET `v` = 1 WHERE `id` = 1", db);
            EXPECT_TRUE(waitUntil([&] { return node2.query("SELECT `v` FROM `pair` WHERE `id` = 1", db) == "1"; },
                                  std::chrono::seconds(30)));
        }
        return true;
    });
    platform::setLogSink({});
    EXPECT_TRUE(saved) << session.GetLastError().toStdString();
    EXPECT_EQ(runs, 2) << logged.join(" | ").toStdString();
    EXPECT_EQ(cluster.node(3).query("SELECT GROUP_CONCAT(`v` ORDER BY `id`) FROM `pair`", db), "2,2");
    EXPECT_TRUE(logged.contains("a transaction lost a conflict at its COMMIT (1213): run again"))
        << logged.join(" | ").toStdString();
    EXPECT_TRUE(boxes.boxes().empty()) << boxes.lastText().toStdString();
    session.Disconnect();
    cluster.node(1).query("DROP DATABASE IF EXISTS `" + db + "`");
}

// Two stations on two nodes, each with the user editor open since before either imported, import
// at the same moment files whose lines bring new department and duty names (one name in both):
// every user of both shows the names of its own line, on the node neither station used too.
TEST(ClusterSql, TwoStationsOnTwoNodesImportingNewNamesAtOnceKeepEachOthersNames_NotAsWritten)
{
    GaleraCluster& cluster = GaleraCluster::get();
    const std::string db = MariaDbPeer::uniqueName("names");
    Standin standin{"model", clienttest::demoSite()};
    TempDir dir;
    auto ask = [](ChildProcess& s, const std::string& command) { return clienttest::askStation(s, command, 600000); };
    auto a = startStation(cluster, standin, db, "A");
    ASSERT_EQ(ask(*a, ""), "ready") << a->rest(1000);
    auto b = startStation(cluster, standin, db, "B");
    ASSERT_EQ(ask(*b, ""), "ready") << b->rest(1000);
    ASSERT_EQ(ask(*a, "editor"), "editor");
    ASSERT_EQ(ask(*b, "editor"), "editor");
    constexpr int kUsers = 2000;
    writeNamedImport(dir / "a.txt", "A", 0, kUsers);
    writeNamedImport(dir / "b.txt", "B", kUsers, 2 * kUsers);
    a->write("import " + (dir / "a.txt").string() + " " + kNamedColumns + "\n");
    b->write("import " + (dir / "b.txt").string() + " " + kNamedColumns + "\n");
    const std::string doneA = ask(*a, ""), doneB = ask(*b, "");
    EXPECT_EQ(doneA.rfind("imported 1 boxes 0 ", 0), 0u) << doneA;
    EXPECT_EQ(doneB.rfind("imported 1 boxes 0 ", 0), 0u) << doneB;
    // On node 3, once it has applied what the others committed: each station's users whose
    // department (first and second level) and duty rows hold the names of their lines.
    auto own = [&](const std::string& station, int first, int end) {
        return cluster.node(3).query(
            "SET SESSION wsrep_sync_wait = 1; SELECT SUM(d.`Name` = IF(p.`ADDR_of_CTL` % 7 = 0, 'Both', CONCAT('" +
                station + "Dep', p.`ADDR_of_CTL` % 10))), SUM(e.`Name` = CONCAT('" + station +
                "Sec', p.`ADDR_of_CTL` % 5)), SUM(u.`Name` = CONCAT('" + station +
                "Duty', p.`ADDR_of_CTL` % 3)) FROM `Tbl_users_profile` p JOIN `Tbl_Department` d ON d.`fid` = "
                "p.`DEP_ID1` JOIN `Tbl_Department_2nd` e ON e.`fid` = p.`DEP_ID2` JOIN `Tbl_DutyName` u ON u.`fid` "
                "= p.`DUTYGRP_ID` WHERE p.`ADDR_of_CTL` >= " +
                std::to_string(first) + " AND p.`ADDR_of_CTL` < " + std::to_string(end),
            db);
    };
    const std::string all = std::to_string(kUsers);
    const std::string ownA = own("A", 0, kUsers), ownB = own("B", kUsers, 2 * kUsers);
    std::printf(
        "A's users: %s; B's users: %s (department, second level, duty: rows with their own name); "
        "rows named Both: %s\n",
        ownA.c_str(), ownB.c_str(),
        cluster.node(3).query("SELECT COUNT(*) FROM `Tbl_Department` WHERE `Name` = 'Both'", db).c_str());
    EXPECT_EQ(ownA, all + "\t" + all + "\t" + all);
    EXPECT_EQ(ownB, all + "\t" + all + "\t" + all);
    // And as each station shows them.
    EXPECT_EQ(ask(*a, "names 0 " + all + " A"), "names " + all + " " + all + " " + all);
    EXPECT_EQ(ask(*b, "names " + all + " " + std::to_string(2 * kUsers) + " B"),
              "names " + all + " " + all + " " + all);
    clienttest::endStation(*a);
    clienttest::endStation(*b);
    cluster.node(1).query("DROP DATABASE IF EXISTS `" + db + "`");
}
