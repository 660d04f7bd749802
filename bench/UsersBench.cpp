// Finding the holder of a card (user 49,999 of 50,000): in File System Mode against a plain
// Python read of the same 28,800,000-byte users file, timed inside one Python run; in SQL mode
// against the mariadb command-line client running the equivalent SELECT, on a private server.
#include "users/UserStore.h"

#include "core/DatabaseSchema.h"
#include "core/OdbcSession.h"

#include "bench/common/MariaDbServer.h"

#include "bench/common/Shell.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>

namespace {

// Empty until startServer fills it. Destroying the value runs the stop script, so after a failed
// start the server is still stopped when the program exits.
std::optional<bench::MariaDbServer> g_server;
const char* const kDatabase = "users_bench";
// Packed as site << 16 | card, these give 77 * 65536 + 4242 = 5050514, the number the file record,
// the SQL row and the probes share.
const uint16_t kSite = 77, kCard = 4242;
std::string g_usersFile;

using bench::sh;

std::string client(const std::string& extra) { return g_server->client(extra); }

UserStoreConfig fileConfig()
{
    UserStoreConfig c;
    c.capacity = 50000;
    c.usersFile = QString::fromStdString(g_usersFile);
    return c;
}

void makeUsersFile()
{
    const std::string dir = std::string(DORIEL_BINARY_DIR) + "/peers/users-bench";
    std::filesystem::create_directories(dir);
    // Must be set before fileConfig() is called, which copies the path into each store's
    // configuration.
    g_usersFile = dir + "/Default.usr";
    std::filesystem::remove(g_usersFile);
    UserStore store(fileConfig());
    store.ConvertUserFile();
    UserRecord r = UserRecord::defaultRecord();
    // The cast comes before the shift because a uint16_t is promoted to signed int, which a site
    // of 32768 or more would overflow.
    r.setCard64((uint32_t(kSite) << 16) | kCard);
    store.SaveUserRecord(49999, r);
}

// Loads the same search problem into SQL. A profile's TAG1_IDX points to a tag's fid, one above
// the user number: user 49,999 has index 50000, whose TAG64 is 5050514. The other tags are (1 <<
// 16) | seq, thus site 1, and cannot match site 77.
void startServer()
{
    g_server.emplace(DORIEL_SOURCE_DIR, DORIEL_BINARY_DIR, "mariadb-users-bench");
    if (!g_server->start())
        throw std::runtime_error("the MariaDB server did not start");
    // Dropping both tables first lets the script run again on a database that already holds them,
    // without duplicate rows.
    std::string sql = std::string("CREATE DATABASE IF NOT EXISTS `") + kDatabase + "` CHARACTER SET utf8mb4; USE `" + kDatabase +
                      "`; DROP TABLE IF EXISTS `Tbl_users_profile`, `Tbl_Tags_UID`;\n";
    for (const char* t : {"Tbl_Tags_UID", "Tbl_users_profile"})
        for (const QString& st : schema::createStatements(t))
            sql += st.toStdString() + "\n";
    // 50,000 users, each with a card of its own; user 49,999 holds the card looked for.
    sql += "INSERT INTO `Tbl_Tags_UID` (`fid`,`TAG64`) SELECT seq + 1, (1 << 16) | seq FROM seq_0_to_49998;\n"
           "INSERT INTO `Tbl_Tags_UID` (`fid`,`TAG64`) VALUES (50000, " +
           std::to_string((uint32_t(kSite) << 16) | kCard) +
           ");\n"
           "INSERT INTO `Tbl_users_profile` (`ADDR_of_CTL`,`NAME_FIRST`,`TAG1_IDX`,`ACC_MODE`) "
           "SELECT seq, CONCAT('User ', seq), seq + 1, 1 FROM seq_0_to_49999;\n";
    // The statements go through a file that the shell redirects into the client, which keeps their
    // backticks and quotes away from the shell.
    const std::string file = std::string(DORIEL_BINARY_DIR) + "/peers/users-bench.sql";
    std::ofstream(file) << sql;
    sh(client("< " + file));
}

void stopServer() { g_server.reset(); }

UserRecord probe()
{
    UserRecord r;
    r.setCard64((uint32_t(kSite) << 16) | kCard);
    return r;
}

// The store and the probe are built outside the loop, so only the search is timed. A wrong user
// number marks the run as an error.
void BM_FindUserByTagFile(benchmark::State& state)
{
    UserStore store(fileConfig());
    const UserRecord p = probe();
    for (auto _ : state)
        if (store.FindUserByTag(-1, p) != 49999)
            state.SkipWithError("not found");
}

void BM_FindUserByCardFile(benchmark::State& state)
{
    UserStore store(fileConfig());
    for (auto _ : state)
        if (store.FindUserByCard(kSite, kCard) != 49999)
            state.SkipWithError("not found");
}

// Not owned: it points to the session local to main, and must be set before the benchmarks run
// because sqlConfig() copies it.
OdbcSession* g_session = nullptr;

UserStoreConfig sqlConfig()
{
    UserStoreConfig c;
    c.sql = true;
    c.session = g_session;
    c.capacity = 50000;
    return c;
}

// All iterations share the session main has already connected, so connecting is not part of this
// time.
void BM_FindUserByTagSql(benchmark::State& state)
{
    UserStore store(sqlConfig());
    const UserRecord p = probe();
    for (auto _ : state)
        if (store.FindUserByTag(-1, p) != 49999)
            state.SkipWithError("not found");
}

void BM_FindUserByCardSql(benchmark::State& state)
{
    UserStore store(sqlConfig());
    for (auto _ : state)
        if (store.FindUserByCard(kSite, kCard) != 49999)
            state.SkipWithError("not found");
}

// Each iteration starts a new client process, so process start and login count in its time, unlike
// in the two SQL searches above.
void BM_MariadbClientSelect(benchmark::State& state)
{
    // With -N and -B the client prints the bare value without column names or table borders, which
    // is why the loop can compare the output with "49999\n" exactly.
    const std::string cmd = client(std::string("-N -B ") + kDatabase +
                                   " -e 'SELECT p.ADDR_of_CTL FROM Tbl_users_profile p JOIN Tbl_Tags_UID t ON p.TAG1_IDX = t.fid"
                                   " WHERE t.TAG64 = " +
                                   std::to_string((uint32_t(kSite) << 16) | kCard) + " LIMIT 1'");
    for (auto _ : state)
        if (sh(cmd) != "49999\n")
            state.SkipWithError("not found");
}

BENCHMARK(BM_FindUserByTagFile)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_FindUserByCardFile)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_FindUserByTagSql)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_FindUserByCardSql)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
// Real time matters here: the work is done in child processes and the server, whose CPU time this
// process's own clock does not count.
BENCHMARK(BM_MariadbClientSelect)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);

// Passes the results on to the console as usual and keeps the times for the ratios main prints.
// They are milliseconds because every benchmark here is registered with that unit.
class Times : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& r : runs)
            ms[r.benchmark_name()] = r.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    // Matches by prefix because the library appends settings such as the minimum time to the
    // registered name. Returns 0 if no benchmark of that name was reported.
    double get(const std::string& prefix) const
    {
        for (const auto& [name, t] : ms)
            if (name.rfind(prefix, 0) == 0)
                return t;
        return 0;
    }
    std::map<std::string, double> ms;
};

// Milliseconds of one plain read of the whole file, the best of 20 inside one Python run.
double pythonRead()
{
    // The timer runs inside Python, so interpreter start-up is left out. The script sits in single
    // quotes for the shell, so its own strings must use double quotes.
    const std::string out = sh("/usr/bin/python3 -c 'import sys,time\nbest=1e9\nfor _ in range(20):\n"
                               "    t=time.perf_counter(); b=open(sys.argv[1],\"rb\").read(); best=min(best,time.perf_counter()-t)\n"
                               "print(best*1000)' " + g_usersFile);
    return std::atof(out.c_str());
}

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    try {
        makeUsersFile();
        startServer();
    } catch (const std::exception& e) {
        std::cerr << e.what() << "\n";
        return 1;
    }
    // Comes after startServer(), which puts the ODBC settings into the environment and reads back
    // the DSN, user and password used here.
    OdbcSession session;
    session.SetDataSourceName(QString::fromStdString(g_server->value("DSN")));
    session.SetDatabaseName(kDatabase);
    if (!session.Connect(QString::fromStdString(g_server->value("USER")), QString::fromStdString(g_server->value("PASSWORD")))) {
        std::cerr << "connect failed\n";
        stopServer();
        return 1;
    }
    g_session = &session;
    Times times;
    benchmark::RunSpecifiedBenchmarks(&times);
    const double py = pythonRead();
    const double tagFile = times.get("BM_FindUserByTagFile"), cardFile = times.get("BM_FindUserByCardFile");
    const double tagSql = times.get("BM_FindUserByTagSql"), cardSql = times.get("BM_FindUserByCardSql");
    const double cli = times.get("BM_MariadbClientSelect");
    // These ratios are ours over the reference, so lower is better: 10 ms against 20 ms gives
    // 0.50. PairedRatio.h divides the other way round.
    std::printf("file: FindUserByTag %.2f ms, FindUserByCard %.2f ms, Python read %.2f ms: ratios %.2f, %.2f (aim <= 1)\n",
                tagFile, cardFile, py, tagFile / py, cardFile / py);
    std::printf("sql: FindUserByTag %.3f ms, FindUserByCard %.3f ms, mariadb client %.2f ms: ratios %.3f, %.3f (aim <= 2)\n",
                tagSql, cardSql, cli, tagSql / cli, cardSql / cli);
    // Disconnects while the server is still running; stopServer() then shuts it down.
    session.Disconnect();
    stopServer();
    return 0;
}
