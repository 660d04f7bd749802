// Sending 100 messages of 1 MB (SMTP_MESSAGES to change) on one connection, three ways, all to
// the same aiosmtpd sink process: TovrinMail (SmtpSendMessageA), Python's smtplib (timed inside
// the interpreter, from its connected session to the last reply, the message read beforehand as
// ours is in memory), and a plain send of the same bytes (the commands written by hand and each
// message in one send), which shows what the sink itself costs. The sides run interleaved and
// the median of the paired ratios (peer time / our time) is printed with the load average.
#include <benchmark/benchmark.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "TovrinMail.h"
#include "bench/common/PairedRatio.h"
#include "tests/common/StandinProcess.h"

namespace {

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

// The sink: one aiosmtpd process (bench/smtp/aiosmtpd_sink.py) for the whole run, which every
// side sends to, so that the sink's own cost is the same for all of them.
class Sink {
public:
    bool start()
    {
        char dir[] = "/tmp/smtp_bench_XXXXXX";
        if (!::mkdtemp(dir))
            return false;
        m_dir = dir;
        const std::string portFile = m_dir + "/port";
        std::string python = DORIEL_PYTHON, script = DORIEL_SOURCE_DIR "/bench/smtp/aiosmtpd_sink.py", arg = portFile;
        char* argv[] = {python.data(), script.data(), arg.data(), nullptr};
        m_pid = ::fork();
        if (m_pid == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            ::execv(argv[0], argv);
            ::_exit(127);
        }
        m_port = m_pid > 0 ? standin::waitForPort(portFile) : 0;
        return m_port > 0;
    }
    ~Sink()
    {
        standin::stop(m_pid);
        std::error_code ec;
        if (!m_dir.empty())
            std::filesystem::remove_all(m_dir, ec);
    }
    int port() const { return m_port; }

private:
    pid_t m_pid = -1;
    int m_port = 0;
    std::string m_dir;
};

Sink& sink()
{
    static Sink s;
    return s;
}

int messages()
{
    static const int n = [] {
        const char* v = std::getenv("SMTP_MESSAGES");
        return v && std::atoi(v) > 0 ? std::atoi(v) : 100;
    }();
    return n;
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
        for (int i = 0; i < messages(); ++i)
            if (SmtpSendMessageA(h, "a@b.c", "x@y.z", m.data(), uint32_t(m.size()), SMTP_MESSAGE_MEMORY) != 0)
                state.SkipWithError("send failed");
    state.SetBytesProcessed(int64_t(state.iterations()) * messages() * int64_t(m.size()));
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
        for (int i = 0; i < messages(); ++i) {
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
    state.SetBytesProcessed(int64_t(state.iterations()) * messages() * int64_t(message().size()));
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
                          std::to_string(sink().port()) + " " + std::to_string(messages());
        FILE* p = ::popen(bench::measuredPeer("BM_Smtplib", cmd).c_str(), "r");
        double seconds = 0;
        if (!p || std::fscanf(p, "%lf", &seconds) != 1)
            state.SkipWithError("smtplib failed");
        if (p)
            ::pclose(p);
        state.SetIterationTime(seconds);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * messages() * int64_t(message().size()));
    ::unlink(path);
}

}  // namespace

BENCHMARK(BM_TovrinMail)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_Smtplib)->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();
BENCHMARK(BM_PlainSend)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

int main(int argc, char** argv)
{
    const std::string what = std::to_string(messages()) + " x 1 MB to aiosmtpd, ";
    return bench::runPaired(argc, argv,
                            {{"BM_TovrinMail", "BM_Smtplib", what + "smtplib / TovrinMail", false},
                             {"BM_TovrinMail", "BM_PlainSend", what + "plain send / TovrinMail"}},
                            [] {
                                if (sink().start())
                                    return true;
                                std::fprintf(stderr, "the aiosmtpd sink did not start\n");
                                return false;
                            });
}
