// One frame of the floor plan: 1,000 symbols (48 x 48, 8 bits) drawn with black as the
// transparent colour and stretched to 64 x 64 on a 1920 x 1080 back buffer, against PIL
// composing the same frame (nearest resize, paste through a non-black mask) in the same run.
// Reports "x_pil": our time per frame divided by PIL's.
#include "widgets/CTransDIB.h"

#include <benchmark/benchmark.h>

#include <QFile>
#include <QImage>
#include <QPainter>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kSymbols = 1000;

struct Setup {
    std::filesystem::path dir;
    std::vector<std::unique_ptr<CTransDIB>> symbols;
    double pilMs = 0;

    Setup()
    {
        std::string templ = (std::filesystem::temp_directory_path() / "doriel-bench-XXXXXX").string();
        if (!mkdtemp(templ.data()))
            std::abort();
        dir = templ;
        const std::string script = std::string(DORIEL_SOURCE_DIR) + "/bench/media/pil_frame.py";
        if (std::system(("/usr/bin/python3 " + script + " write " + dir.string()).c_str()) != 0)
            std::abort();
        for (int i = 0; i < kSymbols; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "sym%04d.bmp", i);
            auto dib = std::make_unique<CTransDIB>();
            QFile f(QString::fromStdString((dir / name).string()));
            if (!f.open(QIODevice::ReadOnly) || !dib->ReadToMemory(f))
                std::abort();
            symbols.push_back(std::move(dib));
        }
        FILE* p = popen(("/usr/bin/python3 " + script + " frame " + dir.string() + " 10").c_str(), "r");
        if (!p || std::fscanf(p, "%lf", &pilMs) != 1)
            std::abort();
        pclose(p);
    }
    ~Setup()
    {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};

Setup& setup()
{
    static Setup s;
    return s;
}

QPoint position(int i) { return QPoint((i % 40) * 48, (i / 40) * 43); }

void BM_SymbolFrame(benchmark::State& state)
{
    Setup& s = setup();
    QImage buffer(1920, 1080, QImage::Format_RGB32);
    buffer.fill(qRgb(40, 60, 80));
    for (auto _ : state) {
        QPainter p(&buffer);
        for (int i = 0; i < kSymbols; ++i) {
            const QRect r(position(i), QSize(64, 64));
            s.symbols[size_t(i)]->DrawTransparent(p, r);
            s.symbols[size_t(i)]->DrawStretched(p, r);
        }
    }
    state.counters["pil_ms"] = s.pilMs;
    // (seconds per frame) / (PIL's seconds per frame): the inverted rate of iterations × PIL's time.
    state.counters["x_pil"] = benchmark::Counter(double(state.iterations()) * (s.pilMs / 1000.0),
                                                 benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_SymbolFrame)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
