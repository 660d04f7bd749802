// 50,000 users × 8 columns in a grid list: filling it, and sorting it by a click on the name
// column's header, against Python's sorted(rows, key=lambda r: r[c].casefold()) over the same
// texts in the same run. The counter "vs_python" is our sort time over Python's.
#include "widgets/COXGridList.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QProcess>
#include <QTemporaryFile>

#include <chrono>
#include <random>

namespace {

constexpr int kRows = 50000;
// Must equal the number of texts makeUsers() puts in each row, since fill() and the model
// benchmark insert just this many columns.
constexpr int kColumns = 8;
constexpr int kSortColumn = 1;  // the name

// The generator's seed is fixed, so repeated runs of the same binary sort the same rows and their
// times can be compared.
std::vector<QStringList> makeUsers()
{
    std::mt19937 gen(2024);
    auto pick = [&](int n) { return int(gen() % unsigned(n)); };
    const char* given[] = {"Ann", "bob", "Chen", "dana", "Émile", "Farid", "gwen", "Hiro", "Ines", "jun", "Kofi",
                           "Lena", "mateo", "Nadia", "Oskar", "priya", "Quinn", "Rosa", "sven", "Tariq"};
    const char* depts[] = {"Sales", "engineering", "Support", "finance", "Security", "Facilities", "HR", "legal"};
    std::vector<QStringList> rows;
    rows.reserve(kRows);
    for (int r = 0; r < kRows; ++r) {
        QString family;
        const int len = 4 + pick(8);
        // Roughly one letter in three is upper case, wherever it stands, so an order by raw
        // character codes would differ from the case-folded one Python is timed on.
        for (int i = 0; i < len; ++i)
            family += QChar((pick(3) == 0 ? 'A' : 'a') + pick(26));
        rows.push_back({QString::number(100000 + r), family + ", " + given[pick(20)],
                        QString::number(1000000 + pick(9000000)), depts[pick(8)],
                        QString("Door group %1").arg(pick(64)), QString("2024/%1/%2").arg(1 + pick(12)).arg(1 + pick(28)),
                        pick(2) ? "Enabled" : "Disabled", QString("Floor %1").arg(pick(30))});
    }
    return rows;
}

// Built at the first call and kept, so the fills, the sorts and the Python side all read the same
// rows.
const std::vector<QStringList>& users()
{
    static const std::vector<QStringList> rows = makeUsers();
    return rows;
}

void fill(COXGridList& grid)
{
    for (int c = 0; c < kColumns; ++c)
        grid.InsertColumn(c, QString("Column %1").arg(c));
    const auto& rows = users();
    for (int r = 0; r < kRows; ++r)
        grid.InsertItem(r, rows[size_t(r)], quintptr(r));
}

// Python's best time, in seconds, for the same sort over the same texts.
double pythonSortSeconds()
{
    static double seconds = [] {
        QTemporaryFile file;
        file.open();
        // None of the generated texts holds a tab or a line break, so Python's split gives the
        // same columns back.
        for (const QStringList& row : users())
            file.write((row.join('\t') + '\n').toUtf8());
        // The file is still open here, so its buffered tail has to be written out before the child
        // process reads it.
        file.flush();
        QProcess py;
        // The arguments go as a list with no shell between, so the script needs no quoting. In it
        // the clock is read first, as the inner lambda's argument t; the tuple then sorts and
        // takes the elapsed time, which [1] picks out.
        py.start(DORIEL_PYTHON, {"-c", QString(R"(
import sys, time
rows = [l.rstrip('\n').split('\t') for l in open(sys.argv[1], encoding='utf-8')]
c = int(sys.argv[2])
best = min((lambda t: (sorted(rows, key=lambda r: r[c].casefold()), time.perf_counter() - t)[1])(time.perf_counter()) for _ in range(7))
print(best)
)"), file.fileName(), QString::number(kSortColumn)});
        py.waitForFinished(120000);
        return py.readAllStandardOutput().trimmed().toDouble();
    }();
    return seconds;
}

void BM_FillGrid(benchmark::State& state)
{
    // Generates the rows before timing starts, or the first iteration would pay for it.
    users();
    for (auto _ : state) {
        COXGridList grid;
        fill(grid);
        benchmark::DoNotOptimize(grid.GetItemCount());
    }
}
BENCHMARK(BM_FillGrid)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_SortByHeaderClick(benchmark::State& state)
{
    COXGridList grid;
    grid.resize(800, 600);
    grid.SetSortable(true);
    fill(grid);
    const double python = pythonSortSeconds();
    double total = 0;
    for (auto _ : state) {
        state.PauseTiming();
        grid.DeleteAllItems();  // the rows in their first, unsorted order again
        const auto& rows = users();
        for (int r = 0; r < kRows; ++r)
            grid.InsertItem(r, rows[size_t(r)], quintptr(r));
        state.ResumeTiming();
        const auto t = std::chrono::steady_clock::now();
        emit grid.GetGridHeader()->sectionClicked(kSortColumn);
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
    }
    state.counters["python_ms"] = python * 1000;
    // Mean click time over Python's best of seven: 1.4 s in 7 iterations is 0.2 s a click, which
    // against 0.25 s for Python gives 0.8.
    state.counters["vs_python"] = (total / double(state.iterations())) / python;
}
BENCHMARK(BM_SortByHeaderClick)->Unit(benchmark::kMillisecond)->Iterations(7);

// The model's share of a click: the sort alone, without the view's relayout.
void BM_ModelSortOnly(benchmark::State& state)
{
    ReportListModel model;
    for (int c = 0; c < kColumns; ++c)
        model.insertReportColumn(c, "c");
    for (auto _ : state) {
        state.PauseTiming();
        model.removeAllRows();
        for (int r = 0; r < kRows; ++r)
            model.insertRowAt(r, users()[size_t(r)]);
        state.ResumeTiming();
        model.sort(kSortColumn);
    }
}
BENCHMARK(BM_ModelSortOnly)->Unit(benchmark::kMillisecond)->Iterations(7);

}  // namespace

int main(int argc, char** argv)
{
    // Has to come before QApplication, which picks its platform plugin while it is constructed;
    // offscreen needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
