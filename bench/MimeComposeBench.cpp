// Composing and exporting an alert message with a 10 MB attachment, against Python's email
// package building and flattening the same message, interleaved in the same run; the median of
// the paired ratios is printed with the load average. The attachment file is read inside the
// timing on both sides: ours reads it in MimeAttachFileA, Python opens and reads it in its timed
// loop. Python's figure is the mean of three runs in one interpreter (timed inside it, so its
// start-up is not counted); ours is the mean of the benchmark's iterations.
#include "TovrinMemory.h"
#include "TovrinMime.h"
#include "common/PairedRatio.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include <unistd.h>

namespace {

const std::filesystem::path& attachmentFile()
{
    static const std::filesystem::path path = [] {
        if (!MimeInitializeA(0))
            std::abort();
        auto p = std::filesystem::temp_directory_path() / ("mimecompose-bench-" + std::to_string(getpid()) + ".png");
        std::mt19937 rng(1274);
        std::string data(10 * 1024 * 1024, '\0');
        for (auto& c : data)
            c = static_cast<char>(rng());
        std::ofstream(p, std::ios::binary).write(data.data(), std::streamsize(data.size()));
        std::atexit([] { std::filesystem::remove(attachmentFile()); });
        return p;
    }();
    return path;
}

constexpr const char* kFrom = "Alarm Desk <desk@example.com>";
constexpr const char* kTo = "ops@example.com, \"Lee; Night Guard\" <night@example.com>";
constexpr const char* kCc = "chief@example.com";
constexpr const char* kSubject = "\xE9\x96\x80\xE7\xA6\x81 Archives access control system alarm";
constexpr const char* kText = "2026-12-12 10:00:00,Main Door,0001,Forced open\nsecond line\n";

// One alert message: compose, attach, export to a memory block; returns the exported size.
size_t composeAndExport()
{
    const int h = MimeComposeMessageA(kFrom, kTo, kCc, kSubject, kText, nullptr, MIME_CHARSET_UTF8, MIME_ENCODING_8BIT);
    if (h == INVALID_MESSAGE || !MimeAttachFileA(h, attachmentFile().c_str(), MIME_ATTACH_BASE64))
        std::abort();
    TV_HGLOBAL block = nullptr;
    uint32_t size = 0;
    if (!MimeExportMessageExA(h, MIME_EXPORT_HGLOBAL, 0, &block, &size))
        std::abort();
    TvGlobalFree(block);
    MimeDeleteMessage(h);
    return size;
}

// Python's mean of three runs for the same message, timed inside the interpreter.
double pythonSeconds()
{
    const std::string script =
        "import sys, time\n"
        "from email.message import EmailMessage\n"
        "from email import policy, utils\n"
        "total = 0.0\n"
        "for _ in range(3):\n"
        "    t0 = time.perf_counter()\n"
        "    with open(sys.argv[1], 'rb') as f:\n"
        "        data = f.read()\n"
        "    m = EmailMessage()\n"
        "    m['From'] = sys.argv[2]; m['To'] = sys.argv[3]; m['Cc'] = sys.argv[4]; m['Subject'] = sys.argv[5]\n"
        "    m['Date'] = utils.formatdate(localtime=True)\n"
        "    m.set_content(sys.argv[6], charset='utf-8', cte='8bit')\n"
        "    m.add_attachment(data, maintype='image', subtype='png', filename='alert.png')\n"
        "    out = m.as_bytes(policy=policy.SMTP)\n"
        "    total += time.perf_counter() - t0\n"
        "print(total / 3)\n";
    const std::string cmd = std::string(DORIEL_PYTHON) + " -c \"$MIMEBENCH_SCRIPT\" '" + attachmentFile().string() +
                            "' '" + kFrom + "' '" + kTo + "' '" + kCc + "' '" + kSubject + "' '" + kText + "'";
    setenv("MIMEBENCH_SCRIPT", script.c_str(), 1);
    FILE* p = popen(bench::measuredPeer("BM_PythonEmail10MB", cmd).c_str(), "r");
    if (!p)
        std::abort();
    double seconds = 0;
    if (fscanf(p, "%lf", &seconds) != 1)
        std::abort();
    pclose(p);
    return seconds;
}

void BM_ComposeExport10MB(benchmark::State& state)
{
    attachmentFile();
    for (auto _ : state)
        benchmark::DoNotOptimize(composeAndExport());
    state.SetBytesProcessed(int64_t(state.iterations()) * 10 * 1024 * 1024);
}

// Manual time: Python's mean of three runs.
void BM_PythonEmail10MB(benchmark::State& state)
{
    attachmentFile();
    for (auto _ : state)
        state.SetIterationTime(pythonSeconds());
    state.SetBytesProcessed(int64_t(state.iterations()) * 10 * 1024 * 1024);
}

}  // namespace

BENCHMARK(BM_ComposeExport10MB)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_PythonEmail10MB)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    return bench::runPaired(
        argc, argv,
        {{"BM_ComposeExport10MB", "BM_PythonEmail10MB", "compose + export, 10 MB attachment, Python email / ours", false}});
}
