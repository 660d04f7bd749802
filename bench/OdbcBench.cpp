// Reading a 50,000-row, 30-column table through the ODBC session (a SqlStatement, every value
// as text) beside the server's own command-line client dumping the same table, on a private
// server started for the run; and the names of 50,000 users of the users table (SQL mode's
// `Tbl_users_profile`) read through one SELECT of the name columns beside the client running
// the same SELECT. Both read over TCP on the loopback address; each pair is interleaved in one
// run and compared by the median of paired ratios.
#include "core/DatabaseSchema.h"
#include "core/OdbcSession.h"

#include "bench/common/Shell.h"

#include <benchmark/benchmark.h>

#include "bench/common/MariaDbServer.h"
#include "bench/common/PairedRatio.h"

#include <sys/resource.h>

#include <sql.h>
#include <sqlext.h>

#include <algorithm>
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

// Compares reading query results through OdbcSession and SqlStatement with the output of the
// MariaDB command-line client. The setup callback in main starts a server, held in g_server, and
// loads a wide table of mixed types and a users table. Each ODBC benchmark opens its own session
// and fetches values as text, while its partner runs the client through the shell and collects the
// output. g_server must be filled before client or connect is called, as both dereference it
// unchecked.
std::optional<bench::MariaDbServer> g_server;
const char* const kDatabase = "odbc_bench";
constexpr int kRows = 50000;
constexpr int kColumns = 30;
constexpr int kUsers = 50000;
// Shared by both sides so that they run the same SELECT. It goes into a single-quoted shell
// argument, so it must not contain a single quote itself.
const char* const kNamesQuery = "SELECT `NAME_FIRST`,`NAME_LAST` FROM `Tbl_users_profile`";


using bench::sh;

std::string client(const std::string& extra) { return g_server->client(extra); }

// Throws if the server does not start; main's setup callback turns the exception into false.
void startServer()
{
    g_server.emplace(DORIEL_SOURCE_DIR, DORIEL_BINARY_DIR, "mariadb-bench");
    if (!g_server->start())
        throw std::runtime_error("the MariaDB server did not start");

    std::string cols, values;
    // The remainder of c by 5 picks type and value together, giving six columns of each type.
    // Column 7 has remainder 2, so it is a DOUBLE holding seq / 7. Values stay in range: the
    // largest INT is 50,000 * 26 = 1,300,000, and the SMALLINT values reach 50,000, below the
    // unsigned limit of 65,535.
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
    // The seq_1_to_50000 table comes from MariaDB's Sequence engine, which generates the rows, so
    // the server does the filling in one INSERT. Dropping the table first makes the load
    // repeatable.
    std::ofstream(file) << "CREATE DATABASE IF NOT EXISTS `" << kDatabase << "` CHARACTER SET utf8mb4; USE `" << kDatabase
                        << "`; DROP TABLE IF EXISTS t; CREATE TABLE t (" << cols << "); INSERT INTO t SELECT " << values
                        << " FROM seq_1_to_" << kRows << ";\n";
    // Feeding the SQL from a file keeps its backticks and quotes away from the shell, which would
    // otherwise interpret them.
    sh(client("< " + file));

    // The users table as the client creates it, with a first and a last name of everyday
    // lengths in each row.
    std::string users = std::string("USE `") + kDatabase + "`; DROP TABLE IF EXISTS `Tbl_users_profile`;\n";
    // Only a newline is added here, so each schema statement must bring its own semicolon.
    for (const QString& st : schema::createStatements(QStringLiteral("Tbl_users_profile")))
        users += st.toStdString() + "\n";
    // The sequence starts at 0, so it ends at kUsers - 1 to give exactly 50,000 rows. ELT counts
    // from 1, hence the 1 + before each remainder: seq 7 becomes "Bartholomew 7" and "Moreau".
    users += "INSERT INTO `Tbl_users_profile` (`ADDR_of_CTL`,`NAME_FIRST`,`NAME_LAST`) SELECT seq, "
             "CONCAT(ELT(1 + seq % 6, 'Anna', 'Bartholomew', 'Chen', 'Dorothea', 'Eli', 'Francesca'), ' ', seq), "
             "ELT(1 + seq % 4, 'Ng', 'Lindqvist', 'Okonkwo-Baptiste', 'Moreau') FROM seq_0_to_" +
             std::to_string(kUsers - 1) + ";\n";
    const std::string usersFile = std::string(DORIEL_BINARY_DIR) + "/peers/odbc-bench-users.sql";
    std::ofstream(usersFile) << users;
    sh(client("< " + usersFile));
}

void stopServer() { g_server.reset(); }

// On failure the benchmark is already marked as skipped, and the caller must return without
// entering its timing loop.
bool connect(OdbcSession& s, benchmark::State& state)
{
    s.SetDataSourceName(QString::fromStdString(g_server->value("DSN")));
    s.SetDatabaseName(kDatabase);
    if (s.Connect(QString::fromStdString(g_server->value("USER")), QString::fromStdString(g_server->value("PASSWORD"))))
        return true;
    state.SkipWithError("connect failed");
    return false;
}

void BM_OdbcSessionRead(benchmark::State& state)
{
    OdbcSession s;
    if (!connect(s, state))
        return;
    int64_t rows = 0;
    for (auto _ : state) {
        // Built inside the loop, so creating and executing the statement is timed along with the
        // fetching.
        SqlStatement st(s, QStringLiteral("SELECT * FROM `t`"));
        if (!st.execute()) {
            state.SkipWithError("query failed");
            return;
        }
        // rows keeps growing across iterations; the rate counter later divides the total by the
        // elapsed time.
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
        // -N drops the heading line and -B prints plain tab-separated rows. The whole dump is held
        // in one string.
        const std::string out =
            sh(bench::measuredPeer("BM_MariadbClientDump", client(std::string("-N -B ") + kDatabase + " -e 'SELECT * FROM t'")));
        benchmark::DoNotOptimize(out.data());
        // Adds the expected number without counting lines, so the rate relies on the dump being
        // complete.
        rows += kRows;
    }
    state.counters["rows"] = benchmark::Counter(double(rows), benchmark::Counter::kIsRate);
}

void BM_OdbcSessionNames(benchmark::State& state)
{
    OdbcSession s;
    if (!connect(s, state))
        return;
    for (auto _ : state) {
        SqlStatement st(s, QString::fromLatin1(kNamesQuery));
        if (!st.execute()) {
            state.SkipWithError("query failed");
            return;
        }
        int rows = 0;
        for (; st.next(); ++rows) {
            benchmark::DoNotOptimize(st.text(0));
            benchmark::DoNotOptimize(st.text(1));
        }
        // A result cut short would look like a faster read, so any count other than 50,000 voids
        // the run.
        if (rows != kUsers) {
            state.SkipWithError("wrong rows");
            return;
        }
    }
}

void BM_MariadbClientNames(benchmark::State& state)
{
    // The single quotes stop the shell from treating the backticks in the query as command
    // substitution.
    const std::string cmd = client(std::string("-N -B ") + kDatabase + " -e '" + kNamesQuery + "'");
    // The client's own CPU time (user and system, waited-for children), beside our CPU column.
    const auto childCpu = [] {
        // RUSAGE_CHILDREN covers children that have ended and been waited for. Seconds and
        // microseconds both become milliseconds: 1 s and 250,000 µs give 1,250.
        rusage u{};
        getrusage(RUSAGE_CHILDREN, &u);
        return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
    };
    // Taken before the loop so that clients run earlier, such as those loading the tables, are
    // subtracted.
    const double cpu0 = childCpu();
    for (auto _ : state) {
        const std::string out = sh(cmd);
        benchmark::DoNotOptimize(out.data());
        // With no heading line, each row accounts for one newline, so the count equals the number
        // of users.
        if (std::count(out.begin(), out.end(), '\n') != kUsers) {
            state.SkipWithError("wrong rows");
            return;
        }
    }
    // Dividing by the iterations gives the client's CPU time for one query.
    state.counters["client_cpu_ms"] = (childCpu() - cpu0) / double(state.iterations());
}

// MinTime lets the library choose the iteration count, so counters must be rates or averages to
// stay comparable.
BENCHMARK(BM_OdbcSessionRead)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_MariadbClientDump)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_OdbcSessionNames)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.5);
BENCHMARK(BM_MariadbClientNames)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.5);

}  // namespace

int main(int argc, char** argv)
{
    const int rc = bench::runPaired(argc, argv,
                                    {{"BM_OdbcSessionRead", "BM_MariadbClientDump",
                                      "50,000 x 30 rows, mariadb client / OdbcSession", false},
                                     {"BM_OdbcSessionNames", "BM_MariadbClientNames",
                                      "50,000 users' names, mariadb client / SqlStatement", false}},
                                    [] {
                                        // Startup errors are printed and reported as false here,
                                        // so they do not escape through the runner.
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
