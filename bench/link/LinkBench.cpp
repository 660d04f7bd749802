// Frame round trips through the server link and through a raw TCP socket, against one
// stand-in server. The link ends each reply at the first 10 ms pause (replies carry no
// length the link reads), so its rate is bounded near 100 per second by design; the raw
// figure shows what the wire and the server allow.
#include "bench/common/StandinServer.h"
#include "core/CJsonClient.h"

#include <TovrinNet.h>

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

namespace {

int g_port = 0;
const uint8_t kFrame[] = {2, 1, 0x40};   // node 1 of the demo site, answered with code 1

void bmLinkFrame(benchmark::State& state)
{
    QString ip = QStringLiteral("127.0.0.1"), port = QString::number(g_port);
    CJsonClient link(ip, port);
    uint8_t reply[64];
    for (auto _ : state) {
        if (link.SendFrame(0, 2, kFrame, reply, sizeof reply) != 1 || reply[2] != 1)
            state.SkipWithError("exchange failed");
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(bmLinkFrame)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

void bmRawTcpFrame(benchmark::State& state)
{
    int s = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(g_port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        state.SkipWithError("connect failed");
        return;
    }
    const uint8_t wire[] = {0xA0, 2, kFrame[1], kFrame[2]};
    uint8_t reply[4];
    for (auto _ : state) {
        send(s, wire, sizeof wire, MSG_NOSIGNAL);
        size_t got = 0;
        while (got < sizeof reply) {
            const ssize_t n = recv(s, reply + got, sizeof reply - got, 0);
            if (n <= 0)
                break;
            got += size_t(n);
        }
        if (got != sizeof reply || reply[3] != 1)
            state.SkipWithError("exchange failed");
    }
    close(s);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(bmRawTcpFrame)->Unit(benchmark::kMicrosecond)->MinTime(2.0)->UseRealTime();

}  // namespace

int main(int argc, char** argv)
{
    const std::string portFile = "/tmp/link_bench_port." + std::to_string(getpid());
    const std::string site = std::string(DORIEL_SOURCE_DIR) + "/tests/peers/standin/demo-site.json";
    const bench::StandinServer standin(site, portFile);
    g_port = standin.port();
    std::remove(portFile.c_str());
    int rc = 1;
    if (g_port && InetInitializeW()) {
        benchmark::Initialize(&argc, argv);
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
        InetUninitialize();
        rc = 0;
    } else {
        std::fprintf(stderr, "stand-in server or network library did not start\n");
    }
    return rc;
}
