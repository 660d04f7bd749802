// Echo round trips of 64 bytes from 1, 16 and 64 client threads: the server engine (a thread per
// client, callbacks doing InetRead/InetWrite) against a plain single-threaded epoll echo server.
#include <benchmark/benchmark.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <thread>
#include <vector>

#include "TovrinNet.h"

namespace {

// Measures how many 64-byte echo round trips a second a server sustains, once for a
// single-threaded epoll loop and once for the TovrinNet server engine. Both benchmarks start their
// server on a loopback port and hand that port to roundTrips, which drives it with blocking client
// threads and returns the rate. The epoll benchmark leaves its rate per client count in a shared
// map, and the engine benchmark divides by it, so the epoll cases have to run first in the same
// process for the ratio to appear.
constexpr int kMessage = 64;
constexpr auto kRunTime = std::chrono::seconds(2);

class EpollEcho {
public:
    EpollEcho()
    {
        m_listen = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The port in the address is still 0, so the kernel picks a free one; getsockname reads it
        // back for port().
        bind(m_listen, reinterpret_cast<sockaddr*>(&a), sizeof a);
        listen(m_listen, 200);
        socklen_t len = sizeof a;
        getsockname(m_listen, reinterpret_cast<sockaddr*>(&a), &len);
        m_port = ntohs(a.sin_port);
        m_stop = eventfd(0, EFD_NONBLOCK);
        m_thread = std::thread([this] { run(); });
    }
    ~EpollEcho()
    {
        // run() waits in epoll_wait without a timeout, so this write is what wakes it. The join
        // comes before the closes because the loop uses both descriptors until it returns.
        uint64_t one = 1;
        [[maybe_unused]] ssize_t n = write(m_stop, &one, sizeof one);
        m_thread.join();
        close(m_listen);
        close(m_stop);
    }
    int port() const { return m_port; }

private:
    void run()
    {
        int ep = epoll_create1(0);
        epoll_event e{};
        e.events = EPOLLIN;
        e.data.fd = m_listen;
        epoll_ctl(ep, EPOLL_CTL_ADD, m_listen, &e);
        e.data.fd = m_stop;
        epoll_ctl(ep, EPOLL_CTL_ADD, m_stop, &e);
        std::vector<int> conns;
        char buf[4096];
        epoll_event events[128];
        while (true) {
            int n = epoll_wait(ep, events, 128, -1);
            for (int i = 0; i < n; ++i) {
                int fd = events[i].data.fd;
                if (fd == m_stop) {
                    for (int c : conns)
                        close(c);
                    close(ep);
                    return;
                }
                if (fd == m_listen) {
                    int c;
                    // Takes every waiting connection until accept4 fails. The listener is
                    // non-blocking, so an empty queue ends the loop instead of stalling the only
                    // thread.
                    while ((c = accept4(m_listen, nullptr, nullptr, SOCK_NONBLOCK)) >= 0) {
                        int one = 1;
                        setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                        e.data.fd = c;
                        epoll_ctl(ep, EPOLL_CTL_ADD, c, &e);
                        conns.push_back(c);
                    }
                    continue;
                }
                // One read per event is enough: epoll is level-triggered here, so bytes left over
                // are reported by the next epoll_wait.
                ssize_t r = recv(fd, buf, sizeof buf, 0);
                if (r > 0)
                    send(fd, buf, size_t(r), MSG_NOSIGNAL);
                else if (r == 0)
                    epoll_ctl(ep, EPOLL_CTL_DEL, fd, nullptr);
            }
        }
    }
    int m_listen = -1, m_stop = -1, m_port = 0;
    std::thread m_thread;
};

void echoCallback(TV_SOCKET h, unsigned ev, TV_DWORD error, uintptr_t)
{
    if (ev != INET_EVENT_READ || error)
        return;
    char buf[4096];
    int n = InetRead(h, buf, sizeof buf);
    if (n > 0)
        InetWrite(h, buf, n);
}

// clients threads doing round trips for the run time; round trips per second.
double roundTrips(int port, int clients)
{
    // The threads capture these by reference, which holds because all of them are joined before
    // the function returns.
    std::atomic<bool> go{false}, stop{false};
    std::atomic<long> total{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < clients; ++i) {
        threads.emplace_back([&] {
            int fd = socket(AF_INET, SOCK_STREAM, 0);
            int one = 1;
            setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(uint16_t(port));
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
                close(fd);
                return;
            }
            while (!go)
                std::this_thread::yield();
            char buf[kMessage] = {};
            long trips = 0;
            while (!stop) {
                if (send(fd, buf, kMessage, MSG_NOSIGNAL) != kMessage)
                    break;
                int got = 0;
                // TCP may deliver the reply in pieces. A failed or closed read leaves got short,
                // and the check below then ends the thread without counting that trip.
                while (got < kMessage) {
                    ssize_t n = recv(fd, buf + got, size_t(kMessage - got), 0);
                    if (n <= 0)
                        break;
                    got += int(n);
                }
                if (got < kMessage)
                    break;
                ++trips;
            }
            // Added once per thread, so the clients do not contend for the shared counter while
            // being timed.
            total += trips;
            close(fd);
        });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // every client connected
    auto start = std::chrono::steady_clock::now();
    go = true;
    std::this_thread::sleep_for(kRunTime);
    stop = true;
    for (auto& t : threads)
        t.join();
    // Taken after the joins, so trips that finish after stop is set are matched by the time they
    // took.
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return double(total.load()) / seconds;
}

std::map<int, double>& epollRates()
{
    static std::map<int, double> rates;
    return rates;
}

void BM_EpollEcho(benchmark::State& state)
{
    int clients = int(state.range(0));
    EpollEcho server;
    double rate = 0;
    for (auto _ : state)
        rate = roundTrips(server.port(), clients);
    epollRates()[clients] = rate;
    state.counters["round_trips_per_s"] = rate;
}

void BM_ServerEngineEcho(benchmark::State& state)
{
    int clients = int(state.range(0));
    InetInitializeA();
    int h = InetServerStartA("127.0.0.1", 0, 0, 0, 0, INET_PRIORITY_NORMAL, INET_OPTION_NODELAY, &echoCallback, 0,
                             nullptr);
    if (h == INVALID_SERVER) {
        state.SkipWithError("server did not start");
        InetUninitialize();
        return;
    }
    INTERNET_ADDRESS a;
    int port = 0;
    InetGetLocalAddress(h, 0, &a, &port);
    double rate = 0;
    for (auto _ : state)
        rate = roundTrips(port, clients);
    InetServerStop(h);
    InetUninitialize();
    state.counters["round_trips_per_s"] = rate;
    // Looked up with count first, since operator[] would insert a zero entry for a client count
    // that has no epoll result.
    if (epollRates().count(clients) && epollRates()[clients] > 0)
        state.counters["ratio_vs_epoll"] = rate / epollRates()[clients];
    if (clients == 1 && rate > 0) {
        // What a 10 ms yield every 51 loops would allow one client at this per-trip time.
        double perTrip = 1.0 / rate;
        // For example, at 20 us a trip, 51 trips take 1.02 ms; with the 10 ms pause that is 51 /
        // 0.01102 s, about 4,600 trips a second instead of 50,000.
        state.counters["bound_yield_10ms_per_51"] = 51.0 / (51.0 * perTrip + 0.010);
    }
}

}  // namespace

// A single iteration, because roundTrips already runs for the fixed kRunTime and works out its own
// rate.
BENCHMARK(BM_EpollEcho)->Arg(1)->Arg(16)->Arg(64)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ServerEngineEcho)->Arg(1)->Arg(16)->Arg(64)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
