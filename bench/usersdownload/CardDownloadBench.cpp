// "Download This Card To Controllers": one user sent by the editor's target walk to 254 on-line
// stand-in controllers of mixed families (standard layouts A and B, two-door with and without
// the date frame and the date range, multi-door with alias and begin day), beside the protocol's
// limit measured in the same run: as many single round trips of a plain frame to the same
// stand-in server as the walk sent frames (counted in the stand-in's log). Every link exchange
// ends at the link's 10 ms gather pause, so both sides are bound by it; the paired ratio
// limit / walk says what the walk adds (aim: the walk at most 1.1 times the limit, ratio ≥ 0.91).
#include "users/DownloadWalk.h"
#include "users/UserDownload.h"

#include "core/AreaNodeTable.h"
#include "core/CJsonClient.h"

#include "bench/common/PairedRatio.h"
#include "bench/common/StandinServer.h"

#include <TovrinNet.h>

#include <benchmark/benchmark.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace {

int g_port = 0;
std::string g_dir, g_log;
size_t g_frames = 0;
constexpr int kArea = 1;
constexpr int kUser = 258;
// Models by node: standard B and A, two-door with dates, two-door with the date range,
// multi-door, standard with the door-set frame unused (group 0).
constexpr int kModels[] = {5, 12, 10, 21, 22, 3};

int modelOf(int node) { return kModels[node % int(std::size(kModels))]; }

struct Quiet : DownloadQuestions {
    bool retry(const QString&) override { return false; }
    void notice(const QString&) override {}
};

size_t loggedFrames()
{
    std::ifstream f(g_log);
    size_t n = 0;
    for (std::string line; std::getline(f, line);)
        n += line.find("\"cmd\": ") != std::string::npos && line.find("\"kind\": \"json\"") == std::string::npos;
    return n;
}

UserRecord sample()
{
    UserRecord r = UserRecord::blankRecord();
    r.setPin(0x1234);
    r.setU16(UserRecord::CardCode, 0x5678);
    r.setU16(UserRecord::SiteCode, 0x9ABC);
    r.setU8(UserRecord::Access, 0x40);
    r.setEndDate(2031, 12, 25);
    r.setBeginDate(2025, 9, 3);
    r.setText(UserRecord::Alias, UserRecord::AliasChars, QStringLiteral("Gate"));
    return r;
}

// One walk; the number of failed controllers.
int walkOnce(CJsonClient& link)
{
    AreaNodeTable table;
    DownloadTargets targets;
    std::array<uint8_t, DownloadTargets::kSize> marks{};
    for (int n = 1; n <= 254; ++n) {
        table.setNetFamily(kArea, size_t(n), uint8_t(modelOf(n)));
        table.setPollNode(kArea, size_t(n), 1);
        marks[kArea * DownloadTargets::kAreaBytes + size_t(n)] = 1;
    }
    targets.set(marks);
    Quiet ask;
    int failed = 0;
    DownloadLog log{QString::fromStdString(g_dir + "/DownloadLog.txt")};
    UserDownload dl(link, table, ask, UserDownload::Sources{}, {});
    DownloadWalk walk{targets, log, table, dl, ask, [&failed](int, int) { ++failed; }, {}};
    UserRecord rec = sample();
    walk.DownloadToTargets(kUser, rec, false);
    return failed;
}

void bmDownloadThisCard(benchmark::State& state)
{
    QString ip = QStringLiteral("127.0.0.1"), port = QString::number(g_port);
    CJsonClient link(ip, port);
    for (auto _ : state)
        if (walkOnce(link) != 0)
            state.SkipWithError("a controller failed");
    state.counters["frames"] = double(g_frames);
}
BENCHMARK(bmDownloadThisCard)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

void bmRoundTrips(benchmark::State& state)
{
    QString ip = QStringLiteral("127.0.0.1"), port = QString::number(g_port);
    CJsonClient link(ip, port);
    // A single-user read of the same size as the walk's middle frames.
    const uint8_t frame[] = {5, 5, 0x1D, 1, 2, 1};
    uint8_t reply[64];
    for (auto _ : state)
        for (size_t i = 0; i < g_frames; ++i)
            if (link.SendFrame(kArea, frame[0], frame, reply, sizeof reply) != 1 || reply[2] != 3)
                state.SkipWithError("exchange failed");
    state.counters["frames"] = double(g_frames);
}
BENCHMARK(bmRoundTrips)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace

int main(int argc, char** argv)
{
    g_dir = "/tmp/card_download_bench." + std::to_string(getpid());
    std::filesystem::create_directories(g_dir);
    g_log = g_dir + "/frames.log";
    const std::string portFile = g_dir + "/port", site = g_dir + "/site.json";
    {
        std::ofstream s(site);
        s << R"({"areas": [{"area": 1, "nodes": [)";
        for (int n = 1; n <= 254; ++n) {
            s << (n > 1 ? "," : "") << R"({"node": )" << n << R"(, "model": )" << modelOf(n);
            if (modelOf(n) == 10 || modelOf(n) == 21)
                s << R"(, "status": "00000000000000007400000081000000")";
            if (modelOf(n) == 22)
                s << R"(, "status": "0000000000000000000A0B00000C")";
            s << "}";
        }
        s << "]}]}";
    }
    const bench::StandinServer standin(site, portFile, g_log);
    g_port = standin.port();
    int rc = 1;
    if (g_port && InetInitializeW()) {
        // One walk first: the frames it sends set the limit's length.
        {
            QString ip = QStringLiteral("127.0.0.1"), port = QString::number(g_port);
            CJsonClient link(ip, port);
            const size_t before = loggedFrames();
            const int failed = walkOnce(link);
            g_frames = loggedFrames() - before;
            std::printf("one walk: %zu frames, %d controllers failed\n", g_frames, failed);
        }
        rc = bench::runPaired(argc, argv,
                              {{"bmDownloadThisCard", "bmRoundTrips",
                                "Download This Card to 254 controllers vs its frames' round trips", true}});
        InetUninitialize();
    } else {
        std::fprintf(stderr, "stand-in server or network library did not start\n");
    }
    std::filesystem::remove_all(g_dir);
    return rc;
}
