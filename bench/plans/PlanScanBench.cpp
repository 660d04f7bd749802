// One scan pass of a floor plan of 2,000 symbols on 255 nodes (doors, inputs, reader I/Os and
// outputs of five models) against the stand-in server, beside a Python client that sends the
// same point-range requests (c_cmd 1002) on one connection, in the same run. Both sides take
// a reply as the link does: one read, then more while data turns up within 10 ms, so the end
// of each reply is that 10 ms pause on both sides; the ratio shows what the pass adds to the
// raw protocol exchanges (aim: at least 0.8).
#include "monitor/plan/SymbolLink.h"

#include "core/AreaNodeTable.h"
#include "core/CJsonClient.h"

#include "platform/Registry.h"

#include "bench/common/PairedRatio.h"
#include "bench/common/StandinServer.h"

#include <TovrinNet.h>

#include <benchmark/benchmark.h>

#include <json/value.h>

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
#include <vector>

namespace {

constexpr int kSymbols = 2000;
constexpr int kNodes = 255;
constexpr uint8_t kModels[] = {3, 5, 9, 22, 14};

int g_port = 0;
std::string g_dir;
std::string g_requests;  // the pass's requests, one "area node start end" line each
size_t g_requestCount = 0;
const QString kLogin = QStringLiteral("bench");

struct Symbol {
    plan::SymbolRecord rec;
    plan::SymbolRuntime rt;
};

std::vector<Symbol> symbols()
{
    // Kinds in turn: door, input, reader I/O, output; nodes 1..255 in turn.
    const uint8_t kinds[] = {plan::Reader, plan::DigitalIo, plan::Mailbox, plan::Elevator};
    std::vector<Symbol> out(kSymbols);
    for (int i = 0; i < kSymbols; ++i) {
        plan::SymbolRecord& r = out[size_t(i)].rec;
        r.node = uint8_t(1 + i % kNodes);
        r.kind = kinds[i % 4];
        r.point = uint32_t(1 + i % 16);
    }
    return out;
}

struct Client {
    QString ip = QStringLiteral("127.0.0.1"), port = QString::number(g_port);
    CJsonClient link{ip, port};
    AreaNodeTable table;
    plan::SymbolContext ctx;
    std::vector<Symbol> list = symbols();
    Client()
    {
        link.attach(&table, nullptr);
        for (int n = 1; n <= kNodes; ++n)
            table.setNetFamily(0, size_t(n), kModels[n % 5]);
        ctx.link = &link;
        ctx.table = &table;
        ctx.login = kLogin;
        // Every node's words loaded, as after start-up: a pass asks only for the forced ones.
        if (!link.GetPointRanges(kLogin, 0, 1, kNodes) || link.ParseTables() <= 0)
            std::fprintf(stderr, "start-up load of the words failed\n");
    }
    void pass()
    {
        plan::pollCounter() = 0;
        for (Symbol& s : list)
            plan::PollState(s.rec, s.rt, ctx);
    }
};

// One pass that notes the requests it makes, for the peer to send the same ones.
bool captureRequests()
{
    Client c;
    plan::pollCounter() = 0;
    std::string lines;
    for (Symbol& s : c.list) {
        c.link.request() = Json::Value();
        plan::PollState(s.rec, s.rt, c.ctx);
        const Json::Value& r = c.link.request();
        if (r.isNull())
            continue;
        for (const Json::Value& cmd : r["cmd_array"])
            lines += std::to_string(cmd["Area"].asInt()) + " " + std::to_string(cmd["Node"].asInt()) + " " +
                     std::to_string(cmd["StartPp"].asInt()) + " " + std::to_string(cmd["EndPp"].asInt()) + "\n";
        ++g_requestCount;
    }
    g_requests = g_dir + "/requests.txt";
    std::ofstream(g_requests) << lines;
    std::printf("a scan pass of %d symbols on %d nodes makes %zu point-range requests\n", kSymbols, kNodes,
                g_requestCount);
    return g_requestCount > 0;
}

void bmScanPass(benchmark::State& state)
{
    Client c;
    for (auto _ : state)
        c.pass();
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(g_requestCount));
}
BENCHMARK(bmScanPass)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

void bmPythonRequests(benchmark::State& state)
{
    const std::string cmd = std::string(DORIEL_PYTHON) + " " + DORIEL_SOURCE_DIR + "/bench/plans/scan_peer.py " +
                            std::to_string(g_port) + " " + g_requests;
    for (auto _ : state) {
        FILE* p = popen(bench::measuredPeer("bmPythonRequests", cmd).c_str(), "r");
        double seconds = 0;
        if (!p || std::fscanf(p, "%lf", &seconds) != 1)
            state.SkipWithError("peer failed");
        if (p && pclose(p) != 0)
            state.SkipWithError("peer failed");
        state.SetIterationTime(seconds);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(g_requestCount));
}
BENCHMARK(bmPythonRequests)->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();

}  // namespace

int main(int argc, char** argv)
{
    g_dir = "/tmp/plan_scan_bench." + std::to_string(getpid());
    std::filesystem::create_directories(g_dir);
    const std::string portFile = g_dir + "/port", site = g_dir + "/site.json";
    {
        // Every node's 64 words hold values of their own (never all bits set: loaded).
        std::ofstream f(site);
        f << R"({"areas": [{"area": 0, "nodes": [)";
        for (int n = 1; n <= kNodes; ++n) {
            f << (n > 1 ? "," : "") << R"({"node": )" << n << R"(, "model": )" << int(kModels[n % 5])
              << R"(, "io": {)";
            for (int w = 0; w < int(AreaNodeTable::kPoints); ++w)
                f << (w ? "," : "") << '"' << w << R"(": )" << (n * 131 + w * 17) % 65536;
            f << "}}";
        }
        f << "]}]}";
    }
    platform::Registry::setInstancePath(std::filesystem::path(g_dir) / "registry.ini");
    const bench::StandinServer standin(site, portFile);
    g_port = standin.port();
    int rc = 1;
    if (g_port && InetInitializeW()) {
        rc = bench::runPaired(argc, argv,
                              {{"bmScanPass", "bmPythonRequests", "scan pass vs the same 1002 requests in Python", false}},
                              captureRequests);
        InetUninitialize();
    } else {
        std::fprintf(stderr, "stand-in server or network library did not start\n");
    }
    std::filesystem::remove_all(g_dir);
    return rc;
}
