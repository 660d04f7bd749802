// The salary dialog's user list: the names of 50,000 users read in one pass. File System Mode
// beside Python reading the same names from the same users file (timed inside Python); SQL mode
// beside the mariadb command-line client selecting the same names in one query (timed around
// the process), on a private server. Ratios are paired by repetition (bench/common/PairedRatio.h).
#include "attendance/ui/UserNameList.h"

#include "bench/common/PairedRatio.h"

#include "core/CClientApp.h"
#include "core/CoreState.h"
#include "core/DatabaseSchema.h"
#include "core/OdbcSession.h"

#include "platform/Registry.h"

#include "bench/common/MariaDbServer.h"
#include "bench/common/Shell.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <memory>
#include <string>

namespace {

constexpr int kUsers = 50000;
const char* const kDatabase = "attendance_bench";
std::optional<bench::MariaDbServer> g_server;
std::string g_dir, g_usersFile;
// Two applications, because the database mode is set per application: one stays in file mode while
// the other is switched to SQL, and both benchmarks can run in one process.
std::unique_ptr<CClientApp> g_fileApp, g_sqlApp;

using bench::sh;

std::string client(const std::string& extra) { return g_server->client(extra); }

// Makes the file mode side: a folder below the build directory, a settings store of its own, the
// users file and the application that reads it. The folder stays after the run, and the users file
// is written anew each time.
void makeSite()
{
    g_dir = std::string(DORIEL_BINARY_DIR) + "/peers/attendance-bench";
    std::filesystem::create_directories(g_dir);
    g_usersFile = g_dir + "/Default.usr";
    platform::Registry::setInstancePath(std::filesystem::path(g_dir) / "registry.ini");
    platform::WriteProfileString("Files", "UserCards", QString::fromStdString(g_usersFile));
    // 50,000 records of 576 bytes, each with "User n" in its name field at 56 (made by Python).
    sh("/usr/bin/python3 -c 'import sys\nb=bytearray(576*50000)\nfor i in range(50000):\n"
       "    n=(\"User %d\" % i).encode(\"utf-16-le\"); b[i*576+56:i*576+56+len(n)]=n\n"
       "open(sys.argv[1],\"wb\").write(b)' " + g_usersFile);
    g_fileApp = std::make_unique<CClientApp>();
    coreState(*g_fileApp).modes.userCapacity = kUsers;
}

// Makes the SQL side. It writes its script into g_dir, so makeSite has to come first.
void startServer()
{
    g_server.emplace(DORIEL_SOURCE_DIR, DORIEL_BINARY_DIR, "mariadb-attendance-bench");
    if (!g_server->start())
        throw std::runtime_error("the MariaDB server did not start");
    std::string sql = std::string("CREATE DATABASE IF NOT EXISTS `") + kDatabase + "` CHARACTER SET utf8mb4; USE `" +
                      kDatabase + "`; DROP TABLE IF EXISTS `Tbl_users_profile`;\n";
    for (const QString& st : schema::createStatements("Tbl_users_profile"))
        sql += st.toStdString() + "\n";
    // seq_0_to_49999 is a virtual table of MariaDB's Sequence engine with one row per number, so a
    // single statement makes all the users. The NULL last name reads as empty, which leaves "User
    // n", the same name as in the users file.
    sql += "INSERT INTO `Tbl_users_profile` (`ADDR_of_CTL`,`NAME_FIRST`,`NAME_LAST`) "
           "SELECT seq, CONCAT('User ', seq), NULL FROM seq_0_to_49999;\n";
    const std::string file = g_dir + "/users.sql";
    // Closed at the end of the statement, so the client finds the complete script.
    std::ofstream(file) << sql;
    sh(client("< " + file));
    g_sqlApp = std::make_unique<CClientApp>();
    coreState(*g_sqlApp).modes.userCapacity = kUsers;
    coreState(*g_sqlApp).modes.SqlDatabaseMode = 1;
    OdbcSession& s = g_sqlApp->odbc();
    s.SetDataSourceName(QString::fromStdString(g_server->value("DSN")));
    s.SetDatabaseName(kDatabase);
    // Comes after the script has run, since the session names the database which that script
    // creates.
    if (!s.Connect(QString::fromStdString(g_server->value("USER")), QString::fromStdString(g_server->value("PASSWORD"))))
        throw std::runtime_error("connect failed");
}

void BM_SalaryNamesFile(benchmark::State& state)
{
    for (auto _ : state)
        if (attendance::userNames(*g_fileApp, kUsers).value(kUsers - 1) != "User 49999")
            state.SkipWithError("wrong names");
}

void BM_PythonNames(benchmark::State& state)
{
    // Each name is the 64 bytes from offset 56 of its record, 32 UTF-16 units cut at the first
    // zero. For user 2 that is bytes 1208 to 1271, as 2 * 576 + 56 = 1208.
    const std::string cmd = "/usr/bin/python3 -c 'import sys,time\nt=time.perf_counter()\n"
                            "b=open(sys.argv[1],\"rb\").read()\n"
                            "n=[b[i*576+56:i*576+120].decode(\"utf-16-le\").split(chr(0))[0] for i in range(50000)]\n"
                            "print(time.perf_counter()-t, n[-1])' " + g_usersFile;
    for (auto _ : state) {
        const std::string out = sh(bench::measuredPeer("BM_PythonNames", cmd));
        // The script prints its seconds first and then the last name; atof stops at the space
        // between them. Starting the interpreter is thus not counted.
        state.SetIterationTime(std::atof(out.c_str()));
        if (out.find("User 49999") == std::string::npos)
            state.SkipWithError("wrong names");
    }
}

void BM_SalaryNamesSql(benchmark::State& state)
{
    for (auto _ : state)
        if (attendance::userNames(*g_sqlApp, kUsers).value(kUsers - 1) != "User 49999")
            state.SkipWithError("wrong names");
}

void BM_MariadbNames(benchmark::State& state)
{
    // wc reduces the client's output to its number of lines, and -N leaves out the heading, so the
    // result must be exactly the number of users.
    const std::string cmd = client(std::string("-N -B ") + kDatabase +
                                   " -e 'SELECT `ADDR_of_CTL`,`NAME_FIRST`,`NAME_LAST` FROM `Tbl_users_profile`"
                                   " WHERE `ADDR_of_CTL` < 50000' | wc -l");
    for (auto _ : state) {
        // Taken around the whole command, so starting the client and wc counts towards the time,
        // unlike in BM_PythonNames.
        const auto t0 = std::chrono::steady_clock::now();
        const std::string out = sh(bench::measuredPeer("BM_MariadbNames", cmd));
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
        if (std::atoi(out.c_str()) != kUsers)
            state.SkipWithError("wrong rows");
    }
}

BENCHMARK(BM_SalaryNamesFile)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.5);
// Manual time makes the library use the seconds passed to SetIterationTime; the two benchmarks of
// our own code are timed by the library's clock.
BENCHMARK(BM_PythonNames)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(0.5);
BENCHMARK(BM_SalaryNamesSql)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.5);
BENCHMARK(BM_MariadbNames)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(0.5);

}  // namespace

int main(int argc, char** argv)
{
    const int rc = bench::runPaired(argc, argv,
                                    {{"BM_SalaryNamesFile", "BM_PythonNames", "names from the users file vs Python", false},
                                     {"BM_SalaryNamesSql", "BM_MariadbNames", "names in one SELECT vs mariadb client", false}},
                                    [] {
                                        // A failure on either side becomes a message and false, so
                                        // no exception leaves the callback.
                                        try {
                                            makeSite();
                                            startServer();
                                            return true;
                                        } catch (const std::exception& e) {
                                            std::cerr << e.what() << "\n";
                                            return false;
                                        }
                                    });
    // The SQL application goes before the server its session is connected to, and both
    // applications go before the settings path is taken back.
    g_sqlApp.reset();
    g_fileApp.reset();
    g_server.reset();
    platform::Registry::setInstancePath(std::nullopt);
    return rc;
}
