#pragma once
// Fair peer comparisons in one process run. Repetitions of ours and of the peer are interleaved
// in random order, repetition k of one is paired with repetition k of the other (both ran in the
// same stretch of the run, so under the same load), and the median of the per-pair ratios is
// printed: a ratio never compares a quiet stretch with a busy one, as two absolute medians can.
// The load average at the start and the end of the run is printed beside the ratios, and every
// ratio is also printed as one summary line for bench/run-all.sh:
//   FIGURE|<program>: <label>|<value>|<ours peak MiB>|<peer peak MiB or ->|<load start>|<load end>
#include "PeakMemory.h"  // beside this header, so that every bench finds it

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <errno.h>  // program_invocation_short_name
#include <unistd.h>

namespace bench {

struct Pair {
    std::string ours;   // benchmark name prefix of our side
    std::string peer;   // benchmark name prefix of the peer
    std::string label;  // what the ratio says
    bool cpu = true;    // also print the ratio of CPU time (meaningless for timed child processes)
};

inline std::string loadAverage()
{
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

// The 1-minute load average alone.
inline std::string load1(const std::string& loadAverage) { return loadAverage.substr(0, loadAverage.find(' ')); }

// One summary line for bench/run-all.sh. The name is prefixed with the program's name; peer
// peak is empty where the peer ran in this process (its memory is then part of ours).
inline void printFigure(const std::string& label, const std::string& value, long oursKb, const std::string& peerMiB,
                        const std::string& loadStart, const std::string& loadEnd)
{
    std::printf("FIGURE|%s: %s|%s|%.1f|%s|%s|%s\n", program_invocation_short_name, label.c_str(), value.c_str(),
                double(oursKb) / 1024.0, peerMiB.empty() ? "-" : peerMiB.c_str(), load1(loadStart).c_str(),
                load1(loadEnd).c_str());
    std::fflush(stdout);
}

inline double median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const size_t m = v.size() / 2;
    return v.size() % 2 ? v[m] : (v[m - 1] + v[m]) / 2;
}

class PairedReporter : public benchmark::ConsoleReporter {
public:
    // Colours only on a terminal, so that piped output stays plain text.
    PairedReporter() : ConsoleReporter(isatty(1) ? OO_Defaults : OO_Tabular) {}

    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& r : runs) {
            if (r.run_type != Run::RT_Iteration || r.error_occurred)
                continue;
            auto& t = m_times[r.benchmark_name()];
            t.real.push_back(r.GetAdjustedRealTime());
            t.cpu.push_back(r.GetAdjustedCPUTime());
        }
        ConsoleReporter::ReportRuns(runs);
    }

    // Per pair: median of peer/ours over repetitions paired by index; above 1, ours is faster.
    // A peer run through measuredPeer(p.peer, ...) has its peak beside the ratio.
    void printRatios(const std::vector<Pair>& pairs, const std::string& loadAtStart) const
    {
        const std::string loadAtEnd = loadAverage();
        std::printf("\nload average at start %s, at end %s\n", loadAtStart.c_str(), loadAtEnd.c_str());
        for (const Pair& p : pairs) {
            const Times* ours = find(p.ours);
            const Times* peer = find(p.peer);
            if (!ours || !peer) {
                std::printf("%-44s  (not run)\n", p.label.c_str());
                printFigure(p.label, "not run", peakKb(), {}, loadAtStart, loadAtEnd);
                continue;
            }
            const size_t n = std::min(ours->real.size(), peer->real.size());
            std::vector<double> real, cpu;
            for (size_t k = 0; k < n; ++k) {
                if (ours->real[k] > 0)
                    real.push_back(peer->real[k] / ours->real[k]);
                if (ours->cpu[k] > 0)
                    cpu.push_back(peer->cpu[k] / ours->cpu[k]);
            }
            std::printf("%-44s  ratio %.2f (median of %zu pairs; ours %.4g, peer %.4g median)", p.label.c_str(),
                        median(real), n, median(ours->real), median(peer->real));
            if (p.cpu)
                std::printf("  cpu ratio %.2f", median(cpu));
            std::printf("\n");
            char value[32];
            std::snprintf(value, sizeof value, median(real) < 0.1 ? "%.2gx" : "%.2fx", median(real));
            std::string peerMiB;
            if (const long kb = peerPeakKb(p.peer)) {
                char mib[32];
                std::snprintf(mib, sizeof mib, "%.1f", double(kb) / 1024.0);
                peerMiB = mib;
            }
            printFigure(p.label, value, peakKb(), peerMiB, loadAtStart, loadAtEnd);
        }
    }

private:
    struct Times {
        std::vector<double> real, cpu;
    };
    const Times* find(const std::string& prefix) const
    {
        for (const auto& [name, t] : m_times)
            if (name == prefix || name.rfind(prefix + "/", 0) == 0)
                return &t;
        return nullptr;
    }
    std::map<std::string, Times> m_times;
};

// Runs the registered benchmarks, interleaved with at least six repetitions unless the command
// line says otherwise, then prints the paired ratios. setUp runs after the flags are read; a
// false return ends the run with status 1.
template <typename SetUp = bool (*)()>
int runPaired(int argc, char** argv, const std::vector<Pair>& pairs, SetUp setUp = [] { return true; })
{
    std::vector<char*> args(argv, argv + argc);
    auto given = [&](const char* flag) {
        for (int i = 1; i < argc; ++i)
            if (std::strncmp(argv[i], flag, std::strlen(flag)) == 0)
                return true;
        return false;
    };
    std::string reps = "--benchmark_repetitions=6", inter = "--benchmark_enable_random_interleaving=true";
    if (!given("--benchmark_repetitions"))
        args.push_back(reps.data());
    if (!given("--benchmark_enable_random_interleaving"))
        args.push_back(inter.data());
    int n = int(args.size());
    benchmark::Initialize(&n, args.data());
    if (!setUp())
        return 1;
    const std::string load = loadAverage();
    PairedReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatios(pairs, load);
    for (const Pair& p : pairs)
        std::remove(peerPeakPath(p.peer).c_str());
    benchmark::Shutdown();
    return 0;
}

}  // namespace bench
