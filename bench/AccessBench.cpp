// InitDoorGroupSetStore copying 50,000 users' door sets from a Python-written DoorMap file into
// Tbl_DoorGroupSet, beside the server's own command-line client loading the same rows from
// INSERT statements with hex BLOBs. Both over TCP on the loopback address, each into a table
// made afresh before every round.
#include "access/AccessStore.h"

#include "core/CClientApp.h"
#include "core/DatabaseSchema.h"
#include "core/OdbcSession.h"

#include "platform/Registry.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <string>

namespace {

std::map<std::string, std::string> g_peer;
const char* const kDatabase = "access_bench";
std::string g_dir;

std::string peerScript() { return std::string(DORIEL_SOURCE_DIR) + "/tests/peers/mariadb.sh"; }
std::string envFile() { return std::string(DORIEL_BINARY_DIR) + "/peers/mariadb-access-bench.env"; }

std::string sh(const std::string& cmd)
{
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p)
        return out;
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    if (pclose(p) != 0)
        throw std::runtime_error("failed: " + cmd);
    return out;
}

std::string client(const std::string& extra)
{
    return "mariadb --no-defaults --protocol=TCP -h 127.0.0.1 -P " + g_peer["PORT"] + " -u " + g_peer["USER"] +
           " -p" + g_peer["PASSWORD"] + " " + extra;
}

void freshTable()
{
    std::string create;
    for (const QString& s : schema::createStatements(QStringLiteral("Tbl_DoorGroupSet")))
        create += s.toStdString();
    std::ofstream(g_dir + "/table.sql") << "CREATE DATABASE IF NOT EXISTS `" << kDatabase << "`; USE `" << kDatabase
                                        << "`; DROP TABLE IF EXISTS `Tbl_DoorGroupSet`; " << create << "\n";
    sh(client("< " + g_dir + "/table.sql"));
}

void start()
{
    std::filesystem::create_directories(std::string(DORIEL_BINARY_DIR) + "/peers");
    sh("bash " + peerScript() + " start " + envFile() + " >/dev/null");
    std::ifstream in(envFile());
    for (std::string line; std::getline(in, line);)
        if (auto eq = line.find('='); eq != std::string::npos)
            g_peer[line.substr(0, eq)] = line.substr(eq + 1);
    setenv("ODBCSYSINI", g_peer["ODBCSYSINI"].c_str(), 1);
    setenv("ODBCINI", g_peer["ODBCINI"].c_str(), 1);
    char tmpl[] = "/tmp/access-bench-XXXXXX";
    g_dir = mkdtemp(tmpl);
    platform::Registry::setInstancePath(std::filesystem::path(g_dir) / "registry.ini");
    platform::WriteProfileString("Files", "Path", QString::fromStdString(g_dir) + "/");
    sh("/usr/bin/python3 " + std::string(DORIEL_SOURCE_DIR) + "/bench/access_doormap.py " + g_dir +
       "/Default.usrDoorMap " + g_dir + "/rows.sql");
}

void stop()
{
    sh("bash " + peerScript() + " stop " + envFile());
    std::filesystem::remove_all(g_dir);
}

void BM_InitDoorGroupSetStore(benchmark::State& state)
{
    CClientApp app;
    app.odbc().SetDataSourceName(QString::fromStdString(g_peer["DSN"]));
    app.odbc().SetDatabaseName(kDatabase);
    freshTable();
    if (!app.odbc().Connect(QString::fromStdString(g_peer["USER"]), QString::fromStdString(g_peer["PASSWORD"]))) {
        state.SkipWithError("connect failed");
        return;
    }
    app.SqlDatabaseMode = 1;
    app.userCapacity = 50000;
    AccessStore store(app);
    for (auto _ : state) {
        state.PauseTiming();
        freshTable();
        state.ResumeTiming();
        if (store.InitDoorGroupSetStore() != 1) {
            state.SkipWithError("copy failed");
            return;
        }
    }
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
        if (name.rfind("BM_InitDoorGroupSetStore", 0) == 0)
            store = t;
        if (name.rfind("BM_MariadbClientLoad", 0) == 0)
            cli = t;
    }
    if (store > 0 && cli > 0)
        std::printf("ratio: store %.0f ms / mariadb client %.0f ms = %.2f\n", store, cli, store / cli);
    stop();
    return 0;
}
