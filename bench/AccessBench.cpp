// InitDoorGroupSetStore copying 50,000 users' door sets from a Python-written DoorMap file into
// Tbl_DoorGroupSet, beside the server's own command-line client loading the same rows from
// INSERT statements with hex BLOBs. Both over TCP on the loopback address, each into a table
// made afresh before every round.
#include "access/AccessStore.h"

#include "core/CClientApp.h"
#include "core/CoreState.h"
#include "core/DatabaseSchema.h"
#include "core/OdbcSession.h"

#include "platform/Registry.h"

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
#include <string>

namespace {

// Filled by start and emptied by stop; client, and with it freshTable, may run only between the
// two.
std::optional<bench::MariaDbServer> g_server;
const char* const kDatabase = "access_bench";
std::string g_dir;


using bench::sh;

std::string client(const std::string& extra) { return g_server->client(extra); }

void freshTable()
{
    std::string create;
    for (const QString& s : schema::createStatements(QStringLiteral("Tbl_DoorGroupSet")))
        create += s.toStdString();
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the client reads it.
    std::ofstream(g_dir + "/table.sql") << "CREATE DATABASE IF NOT EXISTS `" << kDatabase << "`; USE `" << kDatabase
                                        << "`; DROP TABLE IF EXISTS `Tbl_DoorGroupSet`; " << create << "\n";
    sh(client("< " + g_dir + "/table.sql"));
}

void start()
{
    g_server.emplace(DORIEL_SOURCE_DIR, DORIEL_BINARY_DIR, "mariadb-access-bench");
    if (!g_server->start())
        throw std::runtime_error("the MariaDB server did not start");
    // A writable array, since mkdtemp replaces the X's in place.
    char tmpl[] = "/tmp/access-bench-XXXXXX";
    g_dir = mkdtemp(tmpl);
    // Set before the write below, so that the folder path goes to a settings store inside g_dir.
    platform::Registry::setInstancePath(std::filesystem::path(g_dir) / "registry.ini");
    platform::WriteProfileString("Files", "Path", QString::fromStdString(g_dir) + "/");
    // The script receives two output paths: the door map for the store's copy, and the INSERT
    // statements that BM_MariadbClientLoad feeds to the client.
    sh("/usr/bin/python3 " + std::string(DORIEL_SOURCE_DIR) + "/bench/access_doormap.py " + g_dir +
       "/Default.usrDoorMap " + g_dir + "/rows.sql");
}

void stop()
{
    g_server.reset();
    std::filesystem::remove_all(g_dir);
}

void BM_InitDoorGroupSetStore(benchmark::State& state)
{
    CClientApp app;
    app.odbc().SetDataSourceName(QString::fromStdString(g_server->value("DSN")));
    app.odbc().SetDatabaseName(kDatabase);
    // Needed before Connect, because it also creates the database that the session has just been
    // given.
    freshTable();
    if (!app.odbc().Connect(QString::fromStdString(g_server->value("USER")),
                            QString::fromStdString(g_server->value("PASSWORD")))) {
        state.SkipWithError("connect failed");
        return;
    }
    coreState(app).modes.SqlDatabaseMode = 1;
    // The same number as the row count expected after the loop.
    coreState(app).modes.userCapacity = 50000;
    AccessStore store(app);
    for (auto _ : state) {
        // Dropping and creating the table stays outside the measured time; each round then starts
        // from an empty table.
        state.PauseTiming();
        freshTable();
        state.ResumeTiming();
        if (store.InitDoorGroupSetStore() != 1) {
            state.SkipWithError("copy failed");
            return;
        }
    }
    // -N and -B leave out the column heading and the table borders, so the reply is the bare count
    // and a newline. As the table is remade every round, this checks the last one.
    if (sh(client(std::string("-N -B ") + kDatabase + " -e 'SELECT COUNT(*) FROM Tbl_DoorGroupSet'")) != "50000\n")
        state.SkipWithError("rows missing");
}

void BM_MariadbClientLoad(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        freshTable();
        state.ResumeTiming();
        sh(client(std::string(kDatabase) + " < " + g_dir + "/rows.sql"));
    }
}

BENCHMARK(BM_InitDoorGroupSetStore)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_MariadbClientLoad)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        // Real time per iteration in the benchmark's own unit, milliseconds for both here. A later
        // run of the same name replaces the earlier one.
        for (const Run& r : runs)
            times[r.benchmark_name()] = r.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> times;
};

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    try {
        start();
    } catch (const std::exception& e) {
        std::cerr << e.what() << "\n";
        return 1;
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    double store = 0, cli = 0;
    for (const auto& [name, t] : reporter.times) {
        // Only the start is compared, because the library appends its settings to the name, as in
        // BM_InitDoorGroupSetStore/iterations:3/real_time.
        if (name.rfind("BM_InitDoorGroupSetStore", 0) == 0)
            store = t;
        if (name.rfind("BM_MariadbClientLoad", 0) == 0)
            cli = t;
    }
    // A benchmark left out by a filter keeps 0, and then no ratio is printed. With 300 ms against
    // 600 ms the ratio is 0.50: below 1 the store is the faster.
    if (store > 0 && cli > 0)
        std::printf("ratio: store %.0f ms / mariadb client %.0f ms = %.2f\n", store, cli, store / cli);
    stop();
    return 0;
}
