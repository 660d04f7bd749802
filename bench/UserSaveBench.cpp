// The user editor's save of one user in File System Mode: one record patched in place in the
// 28,800,000-byte users file on the build tree's disk, flushed for real. Prints the flushes a
// save takes beside the time (the flushes decide it, whatever the machine's load).
#include "users/UserStore.h"

#include "platform/FileSync.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <string>

namespace {

std::string g_usersFile;

class CountingSync : public platform::FileSync {
public:
    int sync(int fd) override
    {
        ++calls;
        return platform::FileSync::sync(fd);
    }
    long calls = 0;
};
CountingSync g_sync;

UserStoreConfig config()
{
    UserStoreConfig c;
    c.capacity = 50000;
    c.usersFile = QString::fromStdString(g_usersFile);
    return c;
}

void BM_SaveOneUserFile(benchmark::State& state)
{
    UserStore store(config());
    UserRecord r = UserRecord::defaultRecord();
    int n = 0;
    const long before = g_sync.calls;
    for (auto _ : state) {
        r.setText(UserRecord::Name, UserRecord::NameChars, QString::number(++n));
        // Record 7 spans two pages of the file.
        if (store.SaveUserRecord(7, r) != 1)
            state.SkipWithError("not saved");
    }
    state.counters["flushes_per_save"] = double(g_sync.calls - before) / double(state.iterations());
}

BENCHMARK(BM_SaveOneUserFile)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    const std::string dir = std::string(DORIEL_BINARY_DIR) + "/peers/user-save-bench";
    std::filesystem::create_directories(dir);
    g_usersFile = dir + "/Default.usr";
    std::filesystem::remove(g_usersFile);
    UserStore(config()).ConvertUserFile();
    platform::FileSync::install(&g_sync);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
