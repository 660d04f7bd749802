// Loading a day file of 1,000,000 events into the event list (filters and row model; the cells
// are computed when shown, one screen of them decoded here), beside a plain read of the same
// file into memory. The file is built once by Python's struct module.
#include "monitor/ui/CMsgView.h"

#include "bench/common/PeakMemory.h"

#include <QApplication>
#include <QFile>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Measures how long a large synthetic day file takes to become a filled event list, with a bare
// file read as the yardstick. Both benchmarks first call makeDayFile, which leaves an existing
// file of the right size alone, so generation stays outside the timing loops. The list benchmark
// opens a document, hands it to a view, loads the day and decodes the last rows, reporting row
// count and peak memory growth.
constexpr int kRecords = 1000000;

std::string folder() { return std::string(DORIEL_BINARY_DIR) + "/bench-monitor/"; }
std::string dayFile() { return folder() + "20260302.msg"; }

void makeDayFile()
{
    // Only the size is compared: 1,000,000 records of 100 bytes must give 100,000,000. A truncated
    // file is rebuilt, but after a change to the script's contents the old file has to be deleted
    // by hand.
    if (std::filesystem::exists(dayFile()) && std::filesystem::file_size(dayFile()) == kRecords * 100ull)
        return;
    std::filesystem::create_directories(folder());
    // Record 3661 gets second 1, minute 1, hour 1 and code 3. The time wraps every 86,400 records,
    // so the file runs through the day more than eleven times.
    const std::string script =
        "import struct, sys\n"
        "codes = [11, 3, 17, 16, 20, 24, 251, 54, 10, 0]\n"
        "out = bytearray()\n"
        "for i in range(" + std::to_string(kRecords) + "):\n"
        "    r = bytearray(100)\n"
        "    s = i % 86400\n"
        "    struct.pack_into('<BBB7B', r, 0, 34, codes[i % 10], 1 + i % 8, s % 60, s // 60 % 60, s // 3600, 2, 2, 3, 26)\n"
        "    struct.pack_into('>H', r, 11, i % 5000)\n"
        "    r[17], r[18], r[19] = i % 256, (i >> 8) % 256, i % 4\n"
        "    r[96], r[97], r[98] = 1 + i % 8, 100, 1\n"
        "    out += r\n"
        "open(sys.argv[1], 'wb').write(out)\n";
    const std::string py = folder() + "make.py";
    // The temporary stream closes at the end of this statement, so the script is fully written
    // before Python opens it.
    std::ofstream(py) << script;
    const std::string cmd = "/usr/bin/python3 " + py + " " + dayFile();
    if (std::system(cmd.c_str()) != 0)
        std::abort();
}

using bench::peakKb;

void BM_PlainRead(benchmark::State& state)
{
    makeDayFile();
    for (auto _ : state) {
        QFile f(QString::fromStdString(dayFile()));
        f.open(QIODevice::ReadOnly);
        // The vector zero-fills its 100 MB first, and that cost is part of the measured read.
        std::vector<char> bytes(size_t(f.size()));
        f.read(bytes.data(), qint64(bytes.size()));
        benchmark::DoNotOptimize(bytes.data());
    }
    state.counters["file_MB"] = double(kRecords) * 100 / 1e6;
}

void BM_LoadDayIntoList(benchmark::State& state)
{
    makeDayFile();
    // Declared outside the loop because each document and view environment keeps a pointer to it.
    MemoryUserDirectory users;
    const long before = peakKb();
    long kept = 0;
    for (auto _ : state) {
        CMsgDoc::Env de;
        de.dataFolder = de.serverFolder = QString::fromStdString(folder());
        de.userCapacity = 5000;
        de.users = &users;
        auto doc = std::make_unique<CMsgDoc>(de, 0);
        doc->OnOpenDocument(QString::fromStdString(dayFile()));
        MonitorEnv env;
        env.store.serverFolder = de.serverFolder;
        env.decoder.userCapacity = 5000;
        env.decoder.users = &users;
        // The document must be opened before this move; afterwards doc is null and the view owns
        // it.
        CMsgView view(env, std::move(doc));
        view.InsertColumns();
        view.LoadDay();
        // One screen of cells, as the view shows them.
        const int rows = view.list().rowCount();
        // With 1,000,000 rows this decodes rows 999,960 to 999,999, ten cells each.
        for (int r = rows - 40; r < rows; ++r)
            for (int c = 0; c < 10; ++c)
                benchmark::DoNotOptimize(view.list().cellText(r, c));
        kept = rows;
    }
    state.counters["rows"] = double(kept);
    state.counters["peak_growth_MB"] = double(peakKb() - before) / 1024.0;
}

}  // namespace

// Registered first so its memory baseline is taken before the plain read allocates its 100 MB
// buffer.
BENCHMARK(BM_LoadDayIntoList)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_PlainRead)->Unit(benchmark::kMillisecond)->Iterations(3);

int main(int argc, char** argv)
{
    // Must precede QApplication, which reads it; the final 0 keeps a platform the caller has
    // already chosen.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
