#pragma once
// The camera window's capture thread: reads up to four video sources every
// 50 ms, keeps the last ten seconds of pictures of each (one per second digit) and writes an
// event's snapshot as JPEG when one is asked for. It touches no widget: the live picture and
// each written snapshot reach the window as QImage through queued signals. Opens and reads
// are bounded, so stopping (which joins the thread) never waits on a dead source for long.
#include "platform/Vision.h"

#include <QImage>
#include <QObject>
#include <QString>

#include <array>
#include <atomic>
#include <mutex>
#include <thread>

class CameraCapture : public QObject {
    Q_OBJECT
public:
    struct Source {
        QString access;  // stream address or file; empty: not used
        int node = 1;
        int door = 1;
    };
    static constexpr int kCameras = 4;
    static constexpr int kSlots = 10;

    explicit CameraCapture(QObject* parent = nullptr);
    ~CameraCapture() override;

    // count: the number of cameras the thread opens (0 counts as 1, above 4 as 4).
    void start(const std::array<Source, kCameras>& sources, int count);
    void stop();  // joins the thread
    bool running() const { return m_thread.joinable(); }

    std::atomic<bool> videoMode{true};
    std::atomic<bool> liveShown{true};
    void setCurrentCamera(int k) { m_current.store(k < 0 ? 0 : (k >= kCameras ? kCameras - 1 : k)); }
    int currentCamera() const { return m_current.load(); }

    // A snapshot wanted: written by the camera that watches door and node (255, 255: the
    // current camera), from the picture of second - 2 ("CAP": the current second). A new
    // request replaces one still pending.
    void request(int second, int door, int node, const QString& path, const QString& label);
    bool pending() const;

    // The ring slot a snapshot of that second takes: (second - 2) mod 10, never negative.
    static int slotFor(int second) { return ((second - 2) % kSlots + kSlots) % kSlots; }
    // The number of cameras the thread opens for a stored count.
    static int cameraCount(int stored) { return stored <= 0 ? 1 : (stored > kCameras ? kCameras : stored); }

    // The window's copy of a picture (RGB).
    static QImage toImage(const platform::vision::Picture& bgr);

    // Passes made (for tests: wait for the thread to go round).
    int passes() const { return m_passes.load(); }
    // Sources opened so far, per camera.
    int opens(int k) const { return m_opens[size_t(k)].load(); }

signals:
    void livePicture(const QImage& picture);
    void snapshotWritten(const QString& path, const QImage& picture, const QString& label);

private:
    struct Request {
        bool pending = false;
        int second = 0, door = 0, node = 0;
        QString path, label;
    };
    void run(std::stop_token stop, std::array<Source, kCameras> sources, int count);

    std::jthread m_thread;
    std::atomic<int> m_current{0};
    std::atomic<int> m_passes{0};
    std::array<std::atomic<int>, kCameras> m_opens{};
    mutable std::mutex m_mutex;
    Request m_request;
};
