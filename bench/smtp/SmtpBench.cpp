// Sending 100 messages of 1 MB on one connection, three ways against the same C++ sink:
// TovrinMail (SmtpSendMessageA), Python's smtplib, and a plain send of the same bytes (the
// commands written by hand and each message in one send). Report throughput; compare the ratios.
#include <benchmark/benchmark.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "TovrinMail.h"

namespace {

constexpr int kMessages = 100;

// The message: 1 MB of 76-character lines, as a base64 attachment looks.
const std::string& message()
{
    static const std::string m = [] {
        std::string s = "From: a@b.c\r\nTo: x@y.z\r\nSubject: bench\r\n\r\n";
        while (s.size() < (1u << 20) - 78)
            s += std::string(76, 'Q') + "\r\n";
        s.resize(1u << 20);
        s.replace(s.size() - 2, 2, "\r\n");
        return s;
    }();
    return m;
}

// A minimal SMTP server: greets, answers commands, reads data up to the end line.
class Sink {
public:
    Sink()
    {
        m_listen = ::socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        ::setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_listen, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(m_listen, 8);
        socklen_t len = sizeof a;
        ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&a), &len);
        m_port = ntohs(a.sin_port);
        m_thread = std::thread([this] { run(); });
    }
    ~Sink()
    {
        ::shutdown(m_listen, SHUT_RDWR);
        ::close(m_listen);
        m_thread.join();
    }
    int port() const { return m_port; }

private:
    void run()
    {
        while (true) {
            int fd = ::accept(m_listen, nullptr, nullptr);
            if (fd < 0)
                return;
            std::thread([fd] { serve(fd); }).detach();
        }
    }
    static void say(int fd, const char* text) { [[maybe_unused]] auto n = ::send(fd, text, strlen(text), MSG_NOSIGNAL); }
    static void serve(int fd)
    {
        say(fd, "220 sink\r\n");
        std::string buf;
        std::vector<char> chunk(1 << 20);
        bool data = false;
        while (true) {
            size_t end;
            if (data) {
                end = buf.find("\r\n.\r\n");
                if (end != std::string::npos) {
                    buf.erase(0, end + 5);
                    data = false;
                    say(fd, "250 queued\r\n");
                    continue;
                }
                if (buf.size() > 8)
                    buf.erase(0, buf.size() - 8);
            } else if ((end = buf.find("\r\n")) != std::string::npos) {
                std::string line = buf.substr(0, end);
                buf.erase(0, end + 2);
                if (line.rfind("EHLO", 0) == 0 || line.rfind("ehlo", 0) == 0)
                    say(fd, "250-sink\r\n250-8BITMIME\r\n250 SIZE 100000000\r\n");
                else if (line.rfind("DATA", 0) == 0 || line.rfind("data", 0) == 0) {
                    say(fd, "354 go\r\n");
                    data = true;
                    buf.insert(0, "\r\n");  // the end line may follow at once
                } else if (line.rfind("QUIT", 0) == 0 || line.rfind("quit", 0) == 0) {
                    say(fd, "221 bye\r\n");
                    break;
                } else
                    say(fd, "250 ok\r\n");
                continue;
            }
            ssize_t n = ::recv(fd, chunk.data(), chunk.size(), 0);
            if (n <= 0)
                break;
            buf.append(chunk.data(), size_t(n));
        }
        ::close(fd);
    }

    int m_listen = -1;
    int m_port = 0;
    std::thread m_thread;
};

Sink& sink()
{
    static Sink s;
    return s;
}

void BM_TovrinMail(benchmark::State& state)
{
    SmtpInitializeA(0);
    int h = SmtpConnectA("127.0.0.1", sink().port(), 20, SMTP_OPTION_EXTENDED, nullptr, nullptr);
    if (h < 0) {
        state.SkipWithError("connect failed");
        return;
    }
    const std::string& m = message();
    for (auto _ : state)
        for (int i = 0; i < kMessages; ++i)
            if (SmtpSendMessageA(h, "a@b.c", "x@y.z", m.data(), uint32_t(m.size()), SMTP_MESSAGE_MEMORY) != 0)
                state.SkipWithError("send failed");
    state.SetBytesProcessed(int64_t(state.iterations()) * kMessages * int64_t(m.size()));
    SmtpDisconnect(h);
    SmtpUninitialize();
}

std::string readLine(int fd)
{
    std::string line;
    char c;
    while (::recv(fd, &c, 1, 0) == 1) {
        line += c;
        if (c == '\n' && (line.size() < 4 || line[3] != '-'))
            break;
        if (c == '\n')
            line.clear();
    }
    return line;
}

void command(int fd, const std::string& text)
{
    [[maybe_unused]] auto n = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
    readLine(fd);
}

void BM_PlainSend(benchmark::State& state)
{
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(uint16_t(sink().port()));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        state.SkipWithError("connect failed");
        return;
    }
    readLine(fd);
    command(fd, "EHLO plain\r\n");
    // The same bytes the library puts on the wire: the message (no line starts with a dot) and
    // the end line.
    std::string wire = message() + ".\r\n";
    for (auto _ : state)
        for (int i = 0; i < kMessages; ++i) {
            command(fd, "RSET\r\n");
            command(fd, "MAIL FROM:<a@b.c> SIZE=1048576\r\n");
            command(fd, "RCPT TO:<x@y.z>\r\n");
            command(fd, "DATA\r\n");
            size_t sent = 0;
            while (sent < wire.size()) {
                ssize_t n = ::send(fd, wire.data() + sent, wire.size() - sent, MSG_NOSIGNAL);
                if (n <= 0)
                    break;
                sent += size_t(n);
            }
            readLine(fd);
        }
    state.SetBytesProcessed(int64_t(state.iterations()) * kMessages * int64_t(message().size()));
    command(fd, "QUIT\r\n");
    ::close(fd);
}

void BM_Smtplib(benchmark::State& state)
{
    char path[] = "/tmp/smtp_bench_XXXXXX";
    int tmp = ::mkstemp(path);
    [[maybe_unused]] auto w = ::write(tmp, message().data(), message().size());
    ::close(tmp);
    std::string script =
        "import smtplib, sys, time\n"
        "data = open(sys.argv[1], 'rb').read()\n"
        "s = smtplib.SMTP('127.0.0.1', int(sys.argv[2]))\n"
        "s.ehlo()\n"
        "t = time.perf_counter()\n"
        "for i in range(int(sys.argv[3])):\n"
        "    s.sendmail('a@b.c', ['x@y.z'], data)\n"
        "print(time.perf_counter() - t)\n"
        "s.quit()\n";
    for (auto _ : state) {
        std::string cmd = std::string(DORIEL_PYTHON) + " -c \"" + script + "\" " + path + " " +
                          std::to_string(sink().port()) + " " + std::to_string(kMessages);
        FILE* p = ::popen(cmd.c_str(), "r");
        double seconds = 0;
        if (!p || std::fscanf(p, "%lf", &seconds) != 1)
            state.SkipWithError("smtplib failed");
        if (p)
            ::pclose(p);
        state.SetIterationTime(seconds);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kMessages * int64_t(message().size()));
    ::unlink(path);
}

}  // namespace

BENCHMARK(BM_TovrinMail)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_Smtplib)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();
BENCHMARK(BM_PlainSend)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK_MAIN();
