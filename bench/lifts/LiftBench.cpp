// A Write Range of 20,000 users to a model-22 lift controller (system user capacity 20,000:
// 4 bytes a user, 16 users a frame, 1,250 frames) through the server link, beside the same
// number of single round trips of a frame of the same size to the same stand-in server in the
// same run. Each link exchange ends at the link's 10 ms gather pause, so both sides are bound
// by it; the ratio shows what the transfer adds to the frames themselves (the closing beep
// goes to a silent output).
#include "access/LiftTransfer.h"

#include "core/CJsonClient.h"

#include "platform/Clock.h"
#include "platform/MessageService.h"
#include "platform/Registry.h"
#include "platform/Sound.h"

#include "bench/common/PairedRatio.h"
#include "bench/common/StandinServer.h"

#include <TovrinNet.h>

#include <benchmark/benchmark.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

namespace {

int g_port = 0;
constexpr int kUsers = 20000;
constexpr int kFrames = kUsers / 16;

void bmWriteRange(benchmark::State& state)
{
    QString ip = QStringLiteral("127.0.0.1"), port = QString::number(g_port);
    CJsonClient link(ip, port);
    FloorMaskTable table;
    for (int u = 0; u < kUsers; ++u)
        table.setFloor(u, u % 32 + 1, true);
    lift::LiftTransfer t(
        [&link](uint8_t area, const uint8_t* f, uint8_t* reply, size_t cap, size_t* len) {
            return link.SendFrame(area, f[0], f, reply, cap, len);
        },
        [](int, int) { return uint8_t(22); }, kUsers);
    lift::LiftTransfer::Route r;
    r.lifts[0] = 1;
    for (auto _ : state) {
        uint32_t start = 0, end = kUsers - 1;
        if (t.WriteRange(r, table, start, end) != lift::LiftTransfer::Result::Done)
            state.SkipWithError("write range failed");
    }
    state.SetItemsProcessed(state.iterations() * kFrames);
}
BENCHMARK(bmWriteRange)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

void bmRoundTrips(benchmark::State& state)
{
    QString ip = QStringLiteral("127.0.0.1"), port = QString::number(g_port);
    CJsonClient link(ip, port);
    // The size of one transfer frame: node, 0xA5, four address bytes, two count bytes, 64 data.
    uint8_t frame[1 + 72] = {72, 1, 0xA5, 0, 5, 0, 0, 0, 64};
    uint8_t reply[64];
    for (auto _ : state) {
        for (int i = 0; i < kFrames; ++i)
            if (link.SendFrame(0, frame[0], frame, reply, sizeof reply) != 1 || reply[2] != 4)
                state.SkipWithError("exchange failed");
    }
    state.SetItemsProcessed(state.iterations() * kFrames);
}
BENCHMARK(bmRoundTrips)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace

int main(int argc, char** argv)
{
    const std::string dir = "/tmp/lift_bench." + std::to_string(getpid());
    std::filesystem::create_directories(dir);
    const std::string portFile = dir + "/port", site = dir + "/site.json";
    std::ofstream(site) << R"({"areas": [{"area": 0, "nodes": [{"node": 1, "model": 22}]}]})";
    platform::Registry::setInstancePath(std::filesystem::path(dir) / "registry.ini");
    const bench::StandinServer standin(site, portFile);
    // The Write Range ends with a 200 ms beep, played in full before it returns; the figure is
    // the transfer's, so the beep goes to a silent output (and no sound library loads inside
    // the timing).
    platform::RecordingSoundService silent(platform::Clock::current());
    g_port = standin.port();
    int rc = 1;
    if (g_port && InetInitializeW()) {
        rc = bench::runPaired(argc, argv,
                              {{"bmWriteRange", "bmRoundTrips", "Write Range of 20,000 users vs 1,250 round trips", true}});
        InetUninitialize();
    } else {
        std::fprintf(stderr, "stand-in server or network library did not start\n");
    }
    std::filesystem::remove_all(dir);
    return rc;
}
