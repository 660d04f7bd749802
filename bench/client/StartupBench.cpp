// Start-up to the shown main frame as users meet it: the program's own subsystem list, the whole
// start-up sequence with the stand-in server (information and tables over loopback), the data
// files, log-in from the command line and today's event list; and, as the reference, an empty
// main window shown by the same toolkit, interleaved in the same run. Printed: the median time of
// each, with the load average.
#include "app/Subsystems.h"
#include "bench/common/PairedRatio.h"
#include "core/ui/CMainFrame.h"
#include "core/ui/ClientRunner.h"

#include "platform/Log.h"
#include "platform/MessageService.h"
#include "platform/Registry.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QMainWindow>
#include <QProcess>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace {

QApplication* g_app;
fs::path g_site;
QProcess* g_standin;
std::vector<double> g_startupMs, g_emptyMs;  // every timed start-up and empty window of the run

void startSite()
{
    g_site = fs::temp_directory_path() / ("doriel-bench-" + std::to_string(::getpid()));
    fs::create_directories(g_site / "data/Language");
    fs::create_directories(g_site / "server");
    fs::copy_file(fs::path(DORIEL_BINARY_DIR) / "bin/Language/English.so", g_site / "data/Language/English.so",
                  fs::copy_options::overwrite_existing);
    g_standin = new QProcess;
    g_standin->start(DORIEL_PYTHON, {DORIEL_SOURCE_DIR "/tests/peers/standin/standin.py", "model",
                                     DORIEL_SOURCE_DIR "/tests/peers/standin/demo-site.json", "--port-file",
                                     QString::fromStdString((g_site / "port").string())});
    int port = 0;
    for (int i = 0; i < 200 && !port; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
        std::ifstream in(g_site / "port");
        in >> port;
    }
    platform::Registry::setInstancePath(g_site / "registry.ini");
    platform::WriteProfileString("Files", "Path", QString::fromStdString((g_site / "data").string()) + "/");
    platform::WriteProfileString("Files", "Server", QString::fromStdString((g_site / "server").string()) + "/");
    platform::WriteProfileString("DorielServer", "IP", "127.0.0.1");
    platform::WriteProfileString("DorielServer", "Port", QString::number(port));
    platform::WriteProfileInt("ODBC", "CANCEL", 1);
    setenv("DORIEL_INSTANCE", "bench", 1);
    setenv("LANG", "en_US.UTF-8", 1);
}

void BM_ClientStartupToShownFrame(benchmark::State& state)
{
    platform::setLogSink([](const QString&, const QString&) {});
    platform::LoggingMessageService quiet;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        ClientRunner runner(app::subsystems());
        if (!runner.start({"tandreviel", "tandreviel"})) {
            state.SkipWithError("start-up failed");
            break;
        }
        QApplication::processEvents();
        benchmark::DoNotOptimize(runner.frame()->isVisible());
        g_startupMs.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
        state.PauseTiming();
        runner.finish();
        state.ResumeTiming();
    }
    platform::setLogSink({});
}
BENCHMARK(BM_ClientStartupToShownFrame)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_EmptyMainWindowShown(benchmark::State& state)
{
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        QMainWindow w;
        w.resize(1024, 700);
        w.show();
        QApplication::processEvents();
        benchmark::DoNotOptimize(w.isVisible());
        g_emptyMs.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
}
BENCHMARK(BM_EmptyMainWindowShown)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace

int main(int argc, char** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    g_app = &app;
    startSite();
    // Interleaved, but no ratio: the empty window takes a fraction of a millisecond, so both are
    // printed as times.
    const std::string loadAtStart = bench::loadAverage();
    bench::runPaired(argc, argv, {});
    const std::string loadAtEnd = bench::loadAverage();
    for (const auto& [label, times] : {std::pair{"start-up to shown main frame", &g_startupMs},
                                       std::pair{"empty main window shown (reference)", &g_emptyMs}}) {
        if (times->empty())
            continue;
        char value[32];
        std::snprintf(value, sizeof value, "%.3g ms", bench::median(*times));
        bench::printFigure(std::string(label) + " (median of " + std::to_string(times->size()) + ")", value,
                           bench::peakKb(), {}, loadAtStart, loadAtEnd);
    }
    g_standin->terminate();
    g_standin->waitForFinished(3000);
    delete g_standin;
    platform::Registry::setInstancePath(std::nullopt);
    std::error_code ec;
    fs::remove_all(g_site, ec);
    return 0;
}
