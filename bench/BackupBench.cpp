// Backing up a large site's stores: 50,000 users with 10,000 own door sets, about 100 MB (users
// 28.8 MB, DoorMap 46.5 MB, salary 24.6 MB). Ours: DataBackup's run (the kernel's copies to
// temporaries, each flushed to the disk after the last copy, then renamed). Peers in the same run: coreutils `cp` of
// the same three files, and `cp` followed by `sync` of the target folder, which writes the same
// bytes to the disk as ours does.
#include "bench/common/PairedRatio.h"

#include "core/DataBackup.h"

#include "platform/Registry.h"

#include <QString>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

fs::path g_root;

const std::vector<std::pair<const char*, size_t>> kFiles = {
    {"Default.usr", 28'800'000},
    {"Default.usrDoorMap", 46'500'000},
    {"Default.sly", 24'600'000},
};

bool makeSite()
{
    char templ[] = "/tmp/doriel-backup-bench-XXXXXX";
    if (!mkdtemp(templ))
        return false;
    g_root = templ;
    fs::create_directories(g_root / "data");
    for (const char* f : {"ours", "cp", "cpsync"})
        fs::create_directories(g_root / f);
    std::string block(1 << 20, '\0');
    for (size_t i = 0; i < block.size(); ++i)
        block[i] = char((i * 2654435761u) >> 13);
    for (const auto& [name, size] : kFiles) {
        std::ofstream out(g_root / "data" / name, std::ios::binary);
        for (size_t done = 0; done < size; done += block.size())
            out.write(block.data(), std::streamsize(std::min(block.size(), size - done)));
    }
    platform::Registry::setInstancePath(g_root / "registry.ini");
    return true;
}

void BM_Backup(benchmark::State& state)
{
    const auto files = DataBackup::fileList(BackupPaths::fromSettings(QString::fromStdString((g_root / "data").string())),
                                            QString::fromStdString((g_root / "ours").string()));
    for (auto _ : state) {
        DataBackup b;
        if (!b.run(files, DataBackup::Direction::Backup, nullptr))
            state.SkipWithError("backup failed");
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * 99'900'000);
}

void copyWithCp(benchmark::State& state, const char* name, const char* target, bool sync)
{
    std::string cmd = "cp";
    for (const auto& f : kFiles)
        cmd += " '" + (g_root / "data" / f.first).string() + "'";
    cmd += " '" + (g_root / target).string() + "/'";
    if (sync)
        cmd += " && sync -f '" + (g_root / target).string() + "'";
    for (auto _ : state)
        if (std::system(bench::measuredPeer(name, cmd).c_str()) != 0)
            state.SkipWithError("cp failed");
    state.SetBytesProcessed(int64_t(state.iterations()) * 99'900'000);
}
void BM_Cp(benchmark::State& state) { copyWithCp(state, __func__, "cp", false); }
void BM_CpSync(benchmark::State& state) { copyWithCp(state, __func__, "cpsync", true); }

BENCHMARK(BM_Backup)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Cp)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CpSync)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv)
{
    const int r = bench::runPaired(argc, argv,
                                   {{"BM_Backup", "BM_Cp", "backup vs cp", false},
                                    {"BM_Backup", "BM_CpSync", "backup vs cp + sync", false}},
                                   makeSite);
    std::error_code ec;
    fs::remove_all(g_root, ec);
    return r;
}
