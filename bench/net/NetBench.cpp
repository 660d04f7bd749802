// TovrinNet against plain POSIX sockets on loopback: bulk reads and request/reply round trips,
// interleaved in one run and compared by the median of paired ratios.
#include <benchmark/benchmark.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "TovrinNet.h"
#include "common/PairedRatio.h"

namespace {

// A loopback server on its own thread: "source" sends without end, "echo" returns what it gets.
class Server {
public:
    explicit Server(bool echo) : m_echo(echo)
    {
        m_listen = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(m_listen, reinterpret_cast<sockaddr*>(&a), sizeof a);
        listen(m_listen, 8);
        socklen_t len = sizeof a;
        getsockname(m_listen, reinterpret_cast<sockaddr*>(&a), &len);
        m_port = ntohs(a.sin_port);
        m_thread = std::thread([this] { run(); });
    }
    ~Server()
    {
        shutdown(m_listen, SHUT_RDWR);
        close(m_listen);
        m_thread.join();
    }
    int port() const { return m_port; }

private:
    void run()
    {
        while (true) {
            int c = accept(m_listen, nullptr, nullptr);
            if (c < 0)
                return;
            int one = 1;
            setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            std::thread([this, c] {
                std::vector<char> buf(1 << 16, 'b');
                if (m_echo) {
                    ssize_t n;
                    while ((n = recv(c, buf.data(), buf.size(), 0)) > 0)
                        if (send(c, buf.data(), size_t(n), MSG_NOSIGNAL) != n)
                            break;
                } else {
                    while (send(c, buf.data(), buf.size(), MSG_NOSIGNAL) > 0) {
                    }
                }
                close(c);
            }).detach();
        }
    }
    bool m_echo;
    int m_listen = -1;
    int m_port = 0;
    std::thread m_thread;
};

int rawConnect(int port, bool libraryBuffers = false)
{
    int s = socket(AF_INET, SOCK_STREAM, 0);
    if (libraryBuffers) {
        // The fixed sizes the library gives its stream sockets, which stop the kernel's tuning.
        int snd = 0x20000, rcv = 0x40000;
        setsockopt(s, SOL_SOCKET, SO_SNDBUF, &snd, sizeof snd);
        setsockopt(s, SOL_SOCKET, SO_RCVBUF, &rcv, sizeof rcv);
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    int one = 1;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return s;
}

constexpr size_t kChunk = 64 * 1024;
constexpr size_t kBulk = 64 * 1024 * 1024;

void BM_BulkRaw(benchmark::State& state)
{
    Server server(false);
    int s = rawConnect(server.port(), state.range(0) != 0);
    std::vector<char> buf(kChunk);
    for (auto _ : state) {
        size_t got = 0;
        while (got < kBulk) {
            ssize_t n = recv(s, buf.data(), buf.size(), 0);
            if (n <= 0)
                break;
            got += size_t(n);
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBulk));
    close(s);
}

void BM_BulkInet(benchmark::State& state)
{
    InetInitializeA();
    Server server(false);
    int h = InetConnectA("127.0.0.1", server.port(), 6, 5, INET_OPTION_NODELAY, nullptr);
    std::vector<char> buf(kChunk);
    for (auto _ : state) {
        size_t got = 0;
        while (got < kBulk) {
            int n = InetRead(h, buf.data(), int(buf.size()));
            if (n <= 0)
                break;
            got += size_t(n);
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBulk));
    InetDisconnect(h);
    InetUninitialize();
}

void BM_RoundTripRaw(benchmark::State& state)
{
    Server server(true);
    int s = rawConnect(server.port());
    char req[32] = "request", rep[32];
    for (auto _ : state) {
        send(s, req, sizeof req, MSG_NOSIGNAL);
        size_t got = 0;
        while (got < sizeof rep) {
            ssize_t n = recv(s, rep + got, sizeof rep - got, 0);
            if (n <= 0)
                break;
            got += size_t(n);
        }
    }
    close(s);
}

void BM_RoundTripInet(benchmark::State& state)
{
    InetInitializeA();
    Server server(true);
    int h = InetConnectA("127.0.0.1", server.port(), 6, 5, INET_OPTION_NODELAY, nullptr);
    char req[32] = "request", rep[32];
    for (auto _ : state) {
        InetWrite(h, req, sizeof req);
        int got = 0;
        while (got < int(sizeof rep)) {
            int n = InetRead(h, rep + got, int(sizeof rep) - got);
            if (n <= 0)
                break;
            got += n;
        }
    }
    InetDisconnect(h);
    InetUninitialize();
}

}  // namespace

BENCHMARK(BM_BulkRaw)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BulkInet)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RoundTripRaw)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_RoundTripInet)->Unit(benchmark::kMicrosecond)->UseRealTime();
int main(int argc, char** argv)
{
    // The library fixes its stream sockets' buffer sizes (send 128 KB, receive 256 KB), which
    // turns off the kernel's own sizing: the fair peer is a raw socket with the same sizes. The
    // kernel-sized raw socket is printed beside it for information. The bulk read's ratio moves
    // with the machine's interrupts from one repetition to the next, so nine pairs at least.
    std::vector<char*> args(argv, argv + argc);
    std::string nine = "--benchmark_repetitions=9";
    bool given = false;
    for (int i = 1; i < argc; ++i)
        given = given || std::strncmp(argv[i], "--benchmark_repetitions", 23) == 0;
    if (!given)
        args.push_back(nine.data());
    return bench::runPaired(int(args.size()), args.data(),
                            {{"BM_BulkInet", "BM_BulkRaw/1", "bulk 64 MB, raw sockets with the library's buffer sizes / TovrinNet"},
                             {"BM_BulkInet", "BM_BulkRaw/0", "bulk 64 MB, raw sockets, kernel-sized buffers / TovrinNet (information)"},
                             {"BM_RoundTripInet", "BM_RoundTripRaw", "32-byte round trip, raw sockets / TovrinNet"}});
}
