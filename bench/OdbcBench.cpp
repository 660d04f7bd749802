// Reading a 50,000-row, 30-column table through the ODBC session (a SqlStatement, every value
// as text) beside the server's own command-line client dumping the same table, on a private
// server started for the run. Both read over TCP on the loopback address; the two are
// interleaved in one run and compared by the median of paired ratios.
#include "core/OdbcSession.h"

#include "bench/common/Shell.h"

#include <benchmark/benchmark.h>

#include "bench/common/MariaDbServer.h"
#include "bench/common/PairedRatio.h"

#include <sql.h>
#include <sqlext.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

std::optional<bench::MariaDbServer> g_server;
const char* const kDatabase = "odbc_bench";
constexpr int kRows = 50000;
constexpr int kColumns = 30;


using bench::sh;

std::string client(const std::string& extra) { return g_server->client(extra); }

void startServer()
{
    g_server.emplace(DORIEL_SOURCE_DIR, DORIEL_BINARY_DIR, "mariadb-bench");
    if (!g_server->start())
        throw std::runtime_error("the MariaDB server did not start");

    std::string cols, values;
    for (int c = 0; c < kColumns; ++c) {
        const char* type = c % 5 == 0 ? "INT" : c % 5 == 1 ? "VARCHAR(30)" : c % 5 == 2 ? "DOUBLE"
                         : c % 5 == 3 ? "DATETIME" : "SMALLINT UNSIGNED";
        const std::string value = c % 5 == 0 ? "seq * " + std::to_string(c + 1)
                                : c % 5 == 1 ? "CONCAT('name ', seq, ' ', " + std::to_string(c) + ")"
                                : c % 5 == 2 ? "seq / 7"
                                : c % 5 == 3 ? "'2026-03-01 00:00:00' + INTERVAL seq SECOND"
                                             : "seq % 65535";
        cols += (c ? ", " : "") + std::string("`c") + std::to_string(c) + "` " + type;
        values += (c ? ", " : "") + value;
    }
    const std::string file = std::string(DORIEL_BINARY_DIR) + "/peers/odbc-bench.sql";
    std::ofstream(file) << "CREATE DATABASE IF NOT EXISTS `" << kDatabase << "` CHARACTER SET utf8mb4; USE `" << kDatabase
                        << "`; DROP TABLE IF EXISTS t; CREATE TABLE t (" << cols << "); INSERT INTO t SELECT " << values
                        << " FROM seq_1_to_" << kRows << ";\n";
    sh(client("< " + file));
}

void stopServer() { g_server.reset(); }

void BM_OdbcSessionRead(benchmark::State& state)
{
    OdbcSession s;
    s.SetDataSourceName(QString::fromStdString(g_server->value("DSN")));
    s.SetDatabaseName(kDatabase);
    if (!s.Connect(QString::fromStdString(g_server->value("USER")), QString::fromStdString(g_server->value("PASSWORD")))) {
        state.SkipWithError("connect failed");
        return;
    }
    int64_t rows = 0;
    for (auto _ : state) {
        SqlStatement st(s, QStringLiteral("SELECT * FROM `t`"));
        if (!st.execute()) {
            state.SkipWithError("query failed");
            return;
        }
        for (; st.next(); ++rows)
            for (int c = 0; c < kColumns; ++c)
                benchmark::DoNotOptimize(st.text(c));
    }
    state.counters["rows"] = benchmark::Counter(double(rows), benchmark::Counter::kIsRate);
}

void BM_MariadbClientDump(benchmark::State& state)
{
    int64_t rows = 0;
    for (auto _ : state) {
        const std::string out =
            sh(bench::measuredPeer("BM_MariadbClientDump", client(std::string("-N -B ") + kDatabase + " -e 'SELECT * FROM t'")));
        benchmark::DoNotOptimize(out.data());
        rows += kRows;
    }
    state.counters["rows"] = benchmark::Counter(double(rows), benchmark::Counter::kIsRate);
}

BENCHMARK(BM_OdbcSessionRead)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_MariadbClientDump)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);

}  // namespace

int main(int argc, char** argv)
{
    const int rc = bench::runPaired(argc, argv,
                                    {{"BM_OdbcSessionRead", "BM_MariadbClientDump",
                                      "50,000 x 30 rows, mariadb client / OdbcSession", false}},
                                    [] {
                                        try {
                                            startServer();
                                            return true;
                                        } catch (const std::exception& e) {
                                            std::cerr << e.what() << "\n";
                                            return false;
                                        }
                                    });
    if (rc == 0)
        stopServer();
    return rc;
}
