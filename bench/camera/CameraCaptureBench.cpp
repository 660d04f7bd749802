// One capture pass of the camera window (read through the picture module with its width fit,
// ring copy, the window's picture) beside a bare cv::VideoCapture::read loop over the same 1280x720 MJPEG file, made at start-up
// by cv::VideoWriter. Frames per second of each and the paired ratio (bare time / ours: the
// share of the bare read rate the pass keeps).
#include "monitor/ui/CameraCapture.h"

#include "bench/common/PairedRatio.h"

#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include <array>
#include <filesystem>
#include <string>

namespace {

constexpr int kFrames = 300;
std::string g_file;

bool makeFile()
{
    g_file = (std::filesystem::temp_directory_path() / "doriel_camera_bench.avi").string();
    cv::VideoWriter w(g_file, cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), 25, cv::Size(1280, 720));
    if (!w.isOpened())
        return false;
    cv::Mat picture(720, 1280, CV_8UC3);
    for (int i = 0; i < kFrames; ++i) {
        cv::randu(picture, cv::Scalar::all(0), cv::Scalar::all(255));
        cv::rectangle(picture, cv::Rect(i * 4 % 1200, 100, 80, 80), cv::Scalar(0, 0, 255), -1);
        w.write(picture);
    }
    return true;
}

void BM_CapturePass(benchmark::State& state)
{
    std::array<platform::vision::Picture, 10> ring;
    int frames = 0;
    for (auto _ : state) {
        platform::vision::Capture cap;
        cap.open(QString::fromStdString(g_file), 3000, 2000);
        platform::vision::Picture picture;
        for (int slot = 0; cap.read(picture); ++slot) {
            ring[size_t(slot % 10)] = picture;
            const QImage shown = CameraCapture::toImage(picture);
            benchmark::DoNotOptimize(shown.constBits());
            ++frames;
        }
    }
    state.counters["fps"] = benchmark::Counter(double(frames), benchmark::Counter::kIsRate);
}

void BM_BareRead(benchmark::State& state)
{
    int frames = 0;
    for (auto _ : state) {
        cv::VideoCapture cap(g_file, cv::CAP_FFMPEG);
        cv::Mat picture;
        while (cap.read(picture)) {
            benchmark::DoNotOptimize(picture.data);
            ++frames;
        }
    }
    state.counters["fps"] = benchmark::Counter(double(frames), benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK(BM_CapturePass)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_BareRead)->Unit(benchmark::kMillisecond)->Iterations(2);

int main(int argc, char** argv)
{
    const int rc = bench::runPaired(argc, argv, {{"BM_CapturePass", "BM_BareRead", "capture pass vs bare read"}}, makeFile);
    std::filesystem::remove(g_file);
    return rc;
}
