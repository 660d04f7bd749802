/*
 * Polls cameras on one worker thread, which also does the snapshot writing, so slow sources and
 * disk work stay off the caller's thread. The open captures and the ring of recent pictures are
 * locals of run() and need no lock. m_mutex guards the single request slot, and atomics carry the
 * other shared values. The thread works on its own copy of the sources, so a changed source takes
 * effect only through another start().
 */
#include "monitor/ui/CameraCapture.h"

#include "platform/Clock.h"

#include <chrono>
#include <condition_variable>
#include <vector>

namespace {

// Cameras take turns, so four sources that each use up the open limit stretch a pass to about 12
// seconds. The stop flag is looked at between cameras, not between one camera's open and read.
constexpr int kOpenTimeoutMs = 3000;
constexpr int kReadTimeoutMs = 2000;

}  // namespace

QImage CameraCapture::toImage(const platform::vision::Picture& bgr)
{
    if (bgr.empty())
        return {};
    // The first QImage only borrows the picture's buffer. Converting to another format makes a
    // copy with its own pixels, which stays valid after the ring slot is overwritten. The step is
    // passed because rows may be padded.
    return QImage(bgr.bgr.data(), bgr.width, bgr.height, qsizetype(bgr.step), QImage::Format_BGR888)
        .convertToFormat(QImage::Format_RGB888);
}

CameraCapture::CameraCapture(QObject* parent) : QObject(parent) {}

// m_thread is declared before the mutex and the request, so it would be destroyed after them.
// Joining here ends run() while they still exist.
CameraCapture::~CameraCapture() { stop(); }

void CameraCapture::start(const std::array<Source, kCameras>& sources, int count)
{
    // The old thread must be gone before its handle is replaced, and a request left over from it
    // is dropped.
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
    // Must not be called from the capture thread, for instance from a directly connected slot, as
    // a thread cannot join itself.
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
    std::array<platform::vision::Capture, kCameras> captures;
    std::array<platform::vision::Picture, kCameras * kSlots> ring;
    platform::vision::Picture frame;
    std::mutex sleepMutex;
    std::condition_variable_any sleeper;
    while (!stop.stop_requested()) {
        {
            std::unique_lock<std::mutex> lock(sleepMutex);
            // Nothing notifies this wait: it ends after 50 ms, or at once when a stop is
            // requested.
            sleeper.wait_for(lock, stop, std::chrono::milliseconds(50), [] { return false; });
        }
        if (stop.stop_requested())
            break;
        for (int k = 0; k < count && !stop.stop_requested(); ++k) {
            platform::vision::Capture& cap = captures[size_t(k)];
            const Source& src = sources[size_t(k)];
            if (!cap.isOpen()) {
                if (src.access.isEmpty())
                    continue;
                // Camera addresses are UTF-8: no legacy code page between us and the video
                // library. Stream addresses and files go to FFmpeg; a bare number is a local
                // device. Trying every back end would probe the USB camera libraries on each
                // failed pass.
                cap.open(src.access, kOpenTimeoutMs, kReadTimeoutMs);
                m_opens[size_t(k)].fetch_add(1);
                if (!cap.isOpen())
                    continue;  // tried again next pass
            }
            if (!cap.read(frame)) {
                cap.close();  // opened again in a later pass
                continue;
            }
            const platform::LocalTime now = platform::Clock::current().now();
            const int currentSlot = now.second % kSlots;
            // Camera 2 at second 47 uses index 2 * 10 + 7 = 27. Later frames in the same second
            // replace the earlier ones.
            ring[size_t(k * kSlots + currentSlot)] = frame;
            if (videoMode.load() && liveShown.load() && k == m_current.load())
                emit livePicture(toImage(frame));

            Request req;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                // Works on a copy, so request() and pending() are not held up while the image is
                // written.
                req = m_request;
            }
            if (!req.pending)
                continue;
            const bool mine = (req.door == src.door && req.node == src.node) ||
                              (req.door == 255 && req.node == 255 && k == m_current.load());
            if (!mine)
                continue;
            // A request for second 1 gives slot 9, the picture of second 59.
            int slot = req.label == QLatin1String("CAP") ? currentSlot : slotFor(req.second);
            if (ring[size_t(k * kSlots + slot)].empty()) {
                int found = -1;
                // Steps back through older seconds, wrapping round: from slot 1 it tries 0, then
                // 9, then 8.
                for (int i = 1; i < kSlots && found < 0; ++i) {
                    const int s = (slot - i + kSlots) % kSlots;
                    if (!ring[size_t(k * kSlots + s)].empty())
                        found = s;
                }
                slot = found >= 0 ? found : currentSlot;
            }
            const platform::vision::Picture& picture = ring[size_t(k * kSlots + slot)];
            const bool written = platform::vision::writeImage(req.path, picture);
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
    for (platform::vision::Capture& c : captures)
        c.close();
}
