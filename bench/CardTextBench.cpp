// The card text file of 50,000 users in File System Mode: our export and import beside a
// Python peer (bench/cardtext_peer.py: struct and codecs) doing the same I/O on the same users
// file, each as one step of the same run; ratio = peer time / ours (above 1, ours is faster).
#include "users/CardTextTransfer.h"

#include "bench/common/PairedRatio.h"

#include <QString>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

// Times export and import of a card text file by CardTextTransfer against a Python script started
// as a child process. main makes a private directory, keeps its path in g_dir and fills it with a
// users file and a text file per side, since the benchmarks open these by fixed names. The paired
// runner then takes the export pair and the import pair, and the directory is removed at the end.
std::filesystem::path g_dir;
const std::string kPython = "/usr/bin/python3";

std::string peer() { return std::string(DORIEL_SOURCE_DIR) + "/bench/cardtext_peer.py"; }

// A child that could not be started gives -1 and a failing script a non-zero status, so both end
// in the exception.
void system_or_throw(const std::string& cmd)
{
    if (std::system(cmd.c_str()) != 0)
        throw std::runtime_error("failed: " + cmd);
}

UserStore store(const char* file)
{
    UserStoreConfig c;
    c.capacity = 50000;
    c.usersFile = QString::fromStdString((g_dir / file).string());
    return UserStore(c);
}

// The names and the duty list are the caller's locals, declared outside the timing loop, so they
// outlive each temporary transfer.
CardTextTransfer transfer(const char* file, DepartmentNames& a, DepartmentNames& b, QStringList& duty)
{
    return CardTextTransfer(store(file), a, b, duty, {});
}

// 0 and 49999 are the first and last index of a store with capacity 50000; change them together.
const CardTextTransfer::ExportRange kAll{0, 49999, false, false};
const CardTextTransfer::ImportRange kAllIn{0, 49999, false};

void BM_ExportOurs(benchmark::State& st)
{
    DepartmentNames a = DepartmentNames::defaults(1), b = DepartmentNames::defaults(2);
    QStringList duty;
    for (auto _ : st)
        transfer("ours.usr", a, b, duty).exportFile(QString::fromStdString((g_dir / "ours.txt").string()),
                                                    cardtext::Format::defaults(), kAll);
}
void BM_ExportPython(benchmark::State& st)
{
    // __func__ yields "BM_ExportPython", the same text main uses in its pair, so a rename must
    // reach both.
    for (auto _ : st)
        system_or_throw(bench::measuredPeer(__func__, kPython + " " + peer() + " export " + (g_dir / "peer.usr").string() + " " +
                                                          (g_dir / "peer.txt").string()));
}
void BM_ImportOurs(benchmark::State& st)
{
    DepartmentNames a = DepartmentNames::defaults(1), b = DepartmentNames::defaults(2);
    QStringList duty;
    for (auto _ : st)
        transfer("ours.usr", a, b, duty).importFile(QString::fromStdString((g_dir / "ours.txt").string()),
                                                    cardtext::Format::defaults(), kAllIn);
}
void BM_ImportPython(benchmark::State& st)
{
    for (auto _ : st)
        system_or_throw(bench::measuredPeer(__func__, kPython + " " + peer() + " import " + (g_dir / "peer.usr").string() + " " +
                                                          (g_dir / "peer.txt").string()));
}

}  // namespace

// Real time is needed because the peer works in a child process, whose CPU time is not part of
// this process's own.
BENCHMARK(BM_ExportOurs)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_ExportPython)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_ImportOurs)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_ImportPython)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

int main(int argc, char** argv)
{
    setenv("DORIEL_ACP", "1252", 1);
    // The process id keeps two simultaneous runs out of each other's files.
    g_dir = std::filesystem::temp_directory_path() / ("cardtext-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(g_dir);
    // Stays 1 when preparation throws, so a failed setup is reported as a failed run.
    int rc = 1;
    try {
        system_or_throw(kPython + " " + peer() + " users " + (g_dir / "ours.usr").string());
        // Both sides start from identical bytes but work on separate files, so one side's import
        // cannot alter the other's input.
        std::filesystem::copy_file(g_dir / "ours.usr", g_dir / "peer.usr");
        // Each side's file exists before the first import runs.
        system_or_throw(kPython + " " + peer() + " export " + (g_dir / "peer.usr").string() + " " + (g_dir / "peer.txt").string());
        std::filesystem::copy_file(g_dir / "peer.txt", g_dir / "ours.txt");
        rc = bench::runPaired(argc, argv,
                              {{"BM_ExportOurs", "BM_ExportPython", "export of 50,000 users (peer/ours)", false},
                               {"BM_ImportOurs", "BM_ImportPython", "import of 50,000 users (peer/ours)", false}});
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
    }
    // Reached after success and after a caught exception alike.
    std::filesystem::remove_all(g_dir);
    return rc;
}
