// CPU seconds per wall second of one server-engine thread while its socket stays ready, and the
// callbacks it makes meanwhile: a client thread whose caller's data the callback never reads (by
// priority level), and the server thread with the descriptor table full and a caller pending.
// Each iteration is one second of wall time (manual time); the figures are counters.
#include <benchmark/benchmark.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "TovrinNet.h"

namespace {

std::atomic<long> g_acceptErrors{0}, g_reads{0}, g_connects{0};
std::atomic<uint32_t> g_clientThread{0};

void proc(TV_SOCKET, unsigned ev, TV_DWORD error, uintptr_t)
{
    if (ev == INET_EVENT_ACCEPT && error)
        ++g_acceptErrors;
    if (ev == INET_EVENT_CONNECT && !error) {
        ++g_connects;
        g_clientThread = uint32_t(gettid());
    }
    if (ev == INET_EVENT_READ)
        ++g_reads;
}

// The thread's stat file, opened before the descriptor table fills.
int statFile(uint32_t thread)
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/task/%u/stat", thread);
    return open(path, O_RDONLY | O_CLOEXEC);
}

double cpuSeconds(int fd)
{
    char text[1024];
    const ssize_t n = pread(fd, text, sizeof text - 1, 0);
    if (n <= 0)
        return 0;
    text[n] = 0;
    unsigned long user = 0, system = 0;
    const char* after = std::strrchr(text, ')');
    std::sscanf(after + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &user, &system);
    return double(user + system) / double(sysconf(_SC_CLK_TCK));
}

int dial(int port)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    return fd;
}

int serverPort(int server)
{
    INTERNET_ADDRESS a{};
    int port = 0;
    InetGetLocalAddress(server, 0, &a, &port);
    return port;
}

// One second per iteration; CPU of the thread and callbacks counted over all of them.
void measure(benchmark::State& state, int stat, std::atomic<long>& callbacks)
{
    const double cpu0 = cpuSeconds(stat);
    const long calls0 = callbacks.load();
    double wall = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        state.SetIterationTime(s);
        wall += s;
    }
    state.counters["cpu_per_wall_s"] = (cpuSeconds(stat) - cpu0) / wall;
    state.counters["callbacks_per_s"] = double(callbacks.load() - calls0) / wall;
}

void BM_ClientThreadUnreadData(benchmark::State& state)
{
    InetInitializeA();
    g_clientThread = 0;
    const int server = InetServerStartA("127.0.0.1", 0, 0, 0, 20, int(state.range(0)), 0, &proc, 0, nullptr);
    const int caller = dial(serverPort(server));
    send(caller, "x", 1, 0);
    while (!g_clientThread.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const int stat = statFile(g_clientThread.load());
    measure(state, stat, g_reads);
    close(stat);
    close(caller);
    InetServerStop(server);
    InetUninitialize();
}
BENCHMARK(BM_ClientThreadUnreadData)->Arg(1)->Arg(2)->Arg(4)->Iterations(3)->UseManualTime()->Unit(benchmark::kSecond);

void BM_ServerThreadDescriptorTableFull(benchmark::State& state)
{
    InetInitializeA();
    const int server = InetServerStartA("127.0.0.1", 0, 0, 0, 20, INET_PRIORITY_NORMAL, 0, &proc, 0, nullptr);
    const int port = serverPort(server);
    // One caller served first, so the pause before a first accept plays no part.
    g_connects = 0;
    const int first = dial(port);
    while (g_connects.load() < 1)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    InetServerSuspend(server);
    const int pending = dial(port);
    const int stat = statFile(InetGetServerThreadId(server));
    int lowest = 0;
    while (fcntl(lowest, F_GETFD) != -1)
        ++lowest;
    rlimit saved{};
    getrlimit(RLIMIT_NOFILE, &saved);
    rlimit full = saved;
    full.rlim_cur = rlim_t(lowest);
    setrlimit(RLIMIT_NOFILE, &full);
    g_acceptErrors = 0;
    InetServerResume(server);
    while (g_acceptErrors.load() == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    measure(state, stat, g_acceptErrors);
    setrlimit(RLIMIT_NOFILE, &saved);
    close(stat);
    close(first);
    close(pending);
    InetServerStop(server);
    InetUninitialize();
}
BENCHMARK(BM_ServerThreadDescriptorTableFull)->Iterations(3)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
