// The user card download of 50,000 valid users to a stand-in controller of model 22 and of
// model 7, in File System Mode and in SQL mode (the same users in the tables of a private
// MariaDB server), against the protocol's limit measured in the same run: the frames the
// stand-in logged times one frame round trip of the link (its 10 ms gather wait plus loopback).
// The ratio download time / limit is the figure; 1.0 is the link's own pace. The users are
// read once per download, inside the time measured (one read of the file, one SELECT).
#include "access/UserCardDownload.h"
#include "access/UserSnapshot.h"

#include "bench/common/MariaDbServer.h"
#include "bench/common/PairedRatio.h"
#include "bench/common/StandinServer.h"
#include "core/AreaNodeTable.h"
#include "core/CJsonClient.h"
#include "core/DatabaseSchema.h"
#include "core/OdbcSession.h"
#include "users/UserStore.h"

#include <TovrinNet.h>

#include <benchmark/benchmark.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

int g_port = 0;
std::string g_dir, g_log;
OdbcSession* g_sql = nullptr;  // connected to the server holding the users, or none
constexpr int kArea = 1;
std::vector<std::pair<std::string, double>> g_figures;  // label, time / limit of every download

struct Quiet : DownloadDisplay {
    bool retry(const QString&) override { return false; }
    void notice(const QString&) override {}
};

size_t loggedFrames()
{
    std::ifstream f(g_log);
    size_t n = 0;
    for (std::string line; std::getline(f, line);)
        n += line.find("\"cmd\": ") != std::string::npos;
    return n;
}

double roundTripSeconds(CJsonClient& link, int node)
{
    const uint8_t frame[] = {2, uint8_t(node), 0x24};
    uint8_t reply[64];
    constexpr int kTrips = 100;
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < kTrips; ++i)
        link.SendFrame(kArea, 2, frame, reply, sizeof reply);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() / kTrips;
}

void bmUserCards(benchmark::State& state)
{
    const int node = int(state.range(0)), model = int(state.range(1));
    const bool sql = state.range(2) != 0;
    if (sql && !g_sql) {
        state.SkipWithError("no MariaDB server");
        return;
    }
    QString ip = QStringLiteral("127.0.0.1"), port = QString::number(g_port);
    CJsonClient link(ip, port);
    AreaNodeTable table;
    table.setNetFamily(kArea, size_t(node), uint8_t(model));
    const QString usersFile = QString::fromStdString(g_dir + "/users.usr");
    Quiet ui;
    double ratio = 0, frames = 0;
    for (auto _ : state) {
        UserStore store(UserStoreConfig{sql, g_sql, 50000, usersFile, {}, 0});
        UserSnapshot snapshot(store);
        UserCardDownload::Sources src;
        src.user = [&snapshot](int u, UserRecord& r) { return snapshot.load(u, r); };
        src.antiPassbackPath = usersFile + "anti";
        src.sitePath = usersFile + "Site";
        src.serverUsers = 50000;
        const size_t before = loggedFrames();
        const auto t0 = std::chrono::steady_clock::now();
        if (UserCardDownload(link, table, ui, src).DownloadUserCards(kArea, node, model, 50000) != 1)
            state.SkipWithError("download failed");
        const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        state.PauseTiming();
        frames = double(loggedFrames() - before);
        ratio = took / (frames * roundTripSeconds(link, node));
        state.ResumeTiming();
    }
    state.counters["frames"] = frames;
    state.counters["time/limit"] = ratio;
    if (frames > 0)
        g_figures.emplace_back("download of 50,000 users, model " + std::to_string(model) +
                                   (sql ? ", SQL mode" : ", File System Mode") + ": time / limit (aim <= 1.1)",
                               ratio);
}
// node, model, SQL mode
BENCHMARK(bmUserCards)
    ->ArgNames({"node", "model", "sql"})
    ->Args({22, 22, 0})
    ->Args({7, 7, 0})
    ->Args({22, 22, 1})
    ->Args({7, 7, 1})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

// The users file's users carried into the tables (one batch of saves); false when they could
// not be.
bool fillTables(OdbcSession& s, const QString& usersFile)
{
    for (const char* t : {"Tbl_Tags_UID", "Tbl_users_picture", "Tbl_users_profile"})
        for (const QString& st : schema::createStatements(t))
            if (!s.Execute(st))
                return false;
    UserStore file(UserStoreConfig{false, nullptr, 50000, usersFile, {}, 0});
    std::vector<UserStore::PendingUser> users;
    users.reserve(50000);
    file.LoadUserRange(0, 50000, [&users](int a, int loaded, const UserRecord& r) {
        if (loaded)
            users.push_back({a, r});
    });
    UserStore table(UserStoreConfig{true, &s, 50000, usersFile, {}, 0});
    return table.SaveUserRecords(users) == 50000;
}

}  // namespace

int main(int argc, char** argv)
{
    char tmpl[] = "/tmp/download_bench.XXXXXX";
    g_dir = mkdtemp(tmpl);
    g_log = g_dir + "/frames.log";
    const std::string site = g_dir + "/site.json";
    std::ofstream(site) << R"({"areas": [{"area": 1, "nodes": [
        {"node": 22, "model": 22, "status": "0000000000000000300A0B0000000000"},
        {"node": 7, "model": 7, "info": "00100005"}]}]})";
    const std::string src = DORIEL_SOURCE_DIR;
    const std::string write = std::string(DORIEL_PYTHON) + " " + src + "/tests/access/card_cases.py write all " + g_dir;
    if (std::system(write.c_str()) != 0)
        return 1;
    const std::string portFile = g_dir + "/port";
    const bench::StandinServer standin(site, portFile, g_log);
    g_port = standin.port();
    // SQL mode: the same users in a private server's tables.
    bench::MariaDbServer server(DORIEL_SOURCE_DIR, DORIEL_BINARY_DIR, "mariadb-download-bench");
    OdbcSession session;
    if (server.start()) {
        session.SetDataSourceName(QString::fromStdString(server.value("DSN")));
        session.SetDatabaseName(QStringLiteral("download_bench"));
        if (session.Connect(QString::fromStdString(server.value("USER")), QString::fromStdString(server.value("PASSWORD"))) &&
            fillTables(session, QString::fromStdString(g_dir + "/users.usr")))
            g_sql = &session;
    }
    if (!g_sql)
        std::fprintf(stderr, "SQL mode not measured: the MariaDB server or its tables could not be set up\n");
    int rc = 1;
    if (g_port && InetInitializeW()) {
        const std::string loadAtStart = bench::loadAverage();
        std::printf("load average at start: %s\n", loadAtStart.c_str());
        benchmark::Initialize(&argc, argv);
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
        const std::string loadAtEnd = bench::loadAverage();
        std::printf("load average at end: %s\n", loadAtEnd.c_str());
        for (const auto& [label, ratio] : g_figures) {
            char value[32];
            std::snprintf(value, sizeof value, "%.2f", ratio);
            bench::printFigure(label, value, bench::peakKb(), {}, loadAtStart, loadAtEnd);
        }
        InetUninitialize();
        rc = 0;
    }
    std::filesystem::remove_all(g_dir);
    return rc;
}
