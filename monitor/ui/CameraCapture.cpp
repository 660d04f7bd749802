#include "monitor/ui/CameraCapture.h"

#include "platform/Clock.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include <chrono>
#include <vector>
#include <condition_variable>

namespace {

constexpr int kOpenTimeoutMs = 3000;
constexpr int kReadTimeoutMs = 2000;

}  // namespace

QImage CameraCapture::toImage(const cv::Mat& bgr)
{
    cv::Mat rgb;
    cv::cvtColor(bgr, rgb, cv::COLOR_BGR2RGB);
    return QImage(rgb.data, rgb.cols, rgb.rows, int(rgb.step), QImage::Format_RGB888).copy();
}

bool CameraCapture::readPicture(cv::VideoCapture& capture, cv::Mat& picture)
{
    return capture.read(picture) && !picture.empty();
}

void CameraCapture::fitWidth(cv::Mat& picture)
{
    if (picture.cols % 4 == 0)
        return;
    cv::Mat cut;
    cv::resize(picture, cut, cv::Size(picture.cols / 4 * 4, picture.rows), 0, 0, cv::INTER_LINEAR);
    picture = cut;
}

CameraCapture::CameraCapture(QObject* parent) : QObject(parent) {}

CameraCapture::~CameraCapture() { stop(); }

void CameraCapture::start(const std::array<Source, kCameras>& sources, int count)
{
    stop();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_request = {};
    }
    m_thread = std::jthread([this, sources, n = cameraCount(count)](std::stop_token st) { run(st, sources, n); });
}

void CameraCapture::stop()
{
    if (!m_thread.joinable())
        return;
    m_thread.request_stop();
    m_thread.join();
}

void CameraCapture::request(int second, int door, int node, const QString& path, const QString& label)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_request = {true, second, door, node, path, label};
}

bool CameraCapture::pending() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_request.pending;
}

void CameraCapture::run(std::stop_token stop, std::array<Source, kCameras> sources, int count)
{
    std::array<cv::VideoCapture, kCameras> captures;
    std::array<cv::Mat, kCameras * kSlots> ring;
    std::mutex sleepMutex;
    std::condition_variable_any sleeper;
    while (!stop.stop_requested()) {
        {
            std::unique_lock<std::mutex> lock(sleepMutex);
            sleeper.wait_for(lock, stop, std::chrono::milliseconds(50), [] { return false; });
        }
        if (stop.stop_requested())
            break;
        for (int k = 0; k < count && !stop.stop_requested(); ++k) {
            cv::VideoCapture& cap = captures[size_t(k)];
            const Source& src = sources[size_t(k)];
            if (!cap.isOpened()) {
                if (src.access.isEmpty())
                    continue;
                // Camera addresses are UTF-8 here: no legacy code page between us and OpenCV.
                // Stream addresses and files go to FFmpeg; a bare number is a local device. Trying
                // every back end would probe the USB camera libraries on each failed pass.
                const std::vector<int> bounded{cv::CAP_PROP_OPEN_TIMEOUT_MSEC, kOpenTimeoutMs,
                                               cv::CAP_PROP_READ_TIMEOUT_MSEC, kReadTimeoutMs};
                bool number = false;
                const int device = src.access.toInt(&number);
                if (number)
                    cap.open(device, cv::CAP_V4L2, bounded);
                else
                    cap.open(src.access.toStdString(), cv::CAP_FFMPEG, bounded);
                m_opens[size_t(k)].fetch_add(1);
                if (!cap.isOpened())
                    continue;  // tried again next pass
            }
            cv::Mat frame;
            if (!readPicture(cap, frame)) {
                cap.release();  // opened again in a later pass
                continue;
            }
            fitWidth(frame);
            const platform::LocalTime now = platform::Clock::current().now();
            const int currentSlot = now.second % kSlots;
            frame.copyTo(ring[size_t(k * kSlots + currentSlot)]);
            if (videoMode.load() && liveShown.load() && k == m_current.load())
                emit livePicture(toImage(frame));

            Request req;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                req = m_request;
            }
            if (!req.pending)
                continue;
            const bool mine = (req.door == src.door && req.node == src.node) ||
                              (req.door == 255 && req.node == 255 && k == m_current.load());
            if (!mine)
                continue;
            int slot = req.label == QLatin1String("CAP") ? currentSlot : slotFor(req.second);
            if (ring[size_t(k * kSlots + slot)].empty()) {
                int found = -1;
                for (int i = 1; i < kSlots && found < 0; ++i) {
                    const int s = (slot - i + kSlots) % kSlots;
                    if (!ring[size_t(k * kSlots + s)].empty())
                        found = s;
                }
                slot = found >= 0 ? found : currentSlot;
            }
            const cv::Mat& picture = ring[size_t(k * kSlots + slot)];
            const bool written = cv::imwrite(req.path.toStdString(), picture);
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                // Only the request this pass served; a newer one stays pending.
                if (m_request.pending && m_request.path == req.path && m_request.second == req.second)
                    m_request.pending = false;
            }
            if (written)
                emit snapshotWritten(req.path, toImage(picture), req.label);
        }
        m_passes.fetch_add(1);
    }
    for (cv::VideoCapture& c : captures)
        c.release();
}
