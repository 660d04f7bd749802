// The user-status list for 50,000 users over a 1,000,000-record day file whose passages run
// through 40 monitored readers (20 enter, 20 exit), beside a plain read of the same file into
// memory; interleaved, with the median of the paired ratios. The file is built once by Python's
// struct module.
#include "monitor/UserStatus.h"

#include "bench/common/PairedRatio.h"

#include <QFile>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr int kRecords = 1000000;
constexpr int kUsers = 50000;

std::string folder() { return std::string(DORIEL_BINARY_DIR) + "/bench-user-status/"; }
std::string dayFile() { return folder() + "20260302.msg"; }

// Runs as runPaired's set-up, before the timing starts; returning false makes the program exit
// with status 1.
bool makeDayFile()
{
    // Only a file of exactly 1,000,000 * 100 = 100,000,000 bytes is reused, so one cut short is
    // built again. A change to the script that keeps this size takes effect only once the old file
    // is deleted.
    if (std::filesystem::exists(dayFile()) && std::filesystem::file_size(dayFile()) == kRecords * 100ull)
        return true;
    std::filesystem::create_directories(folder());
    // Record i = 1 gets s = 7919, stored as 59, 11, 2 for 02:11:59, so times do not simply rise
    // with i. As 31 shares no factor with 50,000, i * 31 gives each user number exactly 20
    // records. Byte 19 runs from 0 to 47, past 39, the highest door number set in BM_UserStatus.
    const std::string script =
        "import struct, sys\n"
        "codes = [11, 10, 18, 19, 23, 28, 39, 4]\n"
        "out = bytearray()\n"
        "for i in range(" + std::to_string(kRecords) + "):\n"
        "    r = bytearray(100)\n"
        "    s = (i * 7919) % 86400\n"
        "    struct.pack_into('<BBB7B', r, 0, 34, codes[i % 8], 1 + i % 8, s % 60, s // 60 % 60, s // 3600, 2, 2, 3, 26)\n"
        "    struct.pack_into('>H', r, 11, (i * 31) % " + std::to_string(kUsers) + ")\n"
        "    r[10], r[19], r[92] = 1, i % 48, 0\n"
        "    out += r\n"
        "open(sys.argv[1], 'wb').write(out)\n";
    const std::string py = folder() + "make.py";
    // The temporary stream is closed at the end of this statement, so the script is written out
    // before Python opens it.
    std::ofstream(py) << script;
    return std::system(("/usr/bin/python3 " + py + " " + dayFile()).c_str()) == 0;
}

void BM_UserStatus(benchmark::State& state)
{
    UserStatusDoors doors;
    for (int i = 0; i < 20; ++i) {
        doors.enter[size_t(i)] = i;
        doors.exit[size_t(i)] = 20 + i;
    }
    MemoryUserDirectory users;
    size_t rows = 0;
    for (auto _ : state) {
        const auto r = BuildUserStatusRows(QString::fromStdString(dayFile()), 0, kUsers - 1, doors, {&users, nullptr, false});
        rows = r.size();
        benchmark::DoNotOptimize(r.data());
    }
    state.counters["rows"] = double(rows);
}

void BM_PlainRead(benchmark::State& state)
{
    for (auto _ : state) {
        QFile f(QString::fromStdString(dayFile()));
        f.open(QIODevice::ReadOnly);
        std::vector<char> bytes(size_t(f.size()));
        f.read(bytes.data(), qint64(bytes.size()));
        benchmark::DoNotOptimize(bytes.data());
    }
}

}  // namespace

BENCHMARK(BM_UserStatus)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_PlainRead)->Unit(benchmark::kMillisecond)->Iterations(3);

int main(int argc, char** argv)
{
    // The ratio is plain-read time over list time: 50 ms against 100 ms prints as 0.50x.
    return bench::runPaired(argc, argv, {{"BM_UserStatus", "BM_PlainRead", "plain read / user status"}},
                            [] { return makeDayFile(); });
}
