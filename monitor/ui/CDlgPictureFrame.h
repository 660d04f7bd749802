#pragma once
// The "Video Capture" window: the live picture of one of up to four cameras (big picture),
// event snapshots and stored pictures (small picture), capture of the current picture into a
// file of the operator's choice, and the Camera menu. The capture runs on its own thread
// (CameraCapture); this window only shows what it hands over.
#include "monitor/ui/CameraCapture.h"

#include "platform/Sound.h"

#include "core/Subsystem.h"

#include <QDialog>
#include <QFont>
#include <QImage>
#include <QPoint>
#include <QRect>

#include <array>
#include <functional>

class COXBitmapButton;
class QLabel;
class QMenu;
class QMenuBar;
class QPushButton;
class QScrollBar;

class CDlgPictureFrame : public QDialog {
    Q_OBJECT
public:
    static constexpr uint32_t kTemplate = 1409;
    static constexpr uint32_t kMenu = 1707;
    static constexpr uint32_t kFirstCamera = 33068;
    static constexpr uint32_t kLastCamera = 33083;

    // frame: the main frame told when the window closes (may be null). pictureFolder: where
    // snapshots and pictures are read and written.
    CDlgPictureFrame(QWidget* frame, const QString& pictureFolder);
    ~CDlgPictureFrame() override;

    int SaveEventSnapshot(int year, int month, int day, int hour, int minute, int second, const QString& label,
                          int door, int node);
    int ShowEventSnapshot(int year, int month, int day, int hour, int minute, int second, const QString& label,
                          int sequence);
    int ShowPicture(const QString& fileName, int target, const QString& label);
    void DrawCaption(const QString& text);
    int StartCapture();
    int StopCapture();
    // Moves the window beside the reference window (right edges 4 px apart, 38 px lower),
    // kept within the available screen area.
    static QPoint PlaceNextToParent(const QRect& window, const QRect& reference, const QRect& area);

    // Button 1838: the current picture into a file chosen by the operator.
    void OnCapture();
    void OnSwitchSize();
    void OnPause();
    void OnCamera(uint32_t command);
    void OnClose();

    static QString snapshotName(int year, int month, int day, int hour, int minute, int second, int sequence);

    // The tone of each wait for a capture (the platform's Beep; tests record it).
    std::function<void(uint32_t freq, uint32_t ms)> beep = [](uint32_t f, uint32_t ms) { platform::Beep(f, ms); };

    CameraCapture& capture() { return m_capture; }
    bool videoMode() const { return m_capture.videoMode.load(); }
    const QImage& smallPicture() const { return m_small; }
    const QImage& bigPicture() const { return m_big; }
    QMenuBar* menuBar() const { return m_menuBar; }
    uint8_t sequence() const { return m_sequence; }

protected:
    void closeEvent(QCloseEvent* e) override;
    void reject() override;

private:
    void onLive(const QImage& picture);
    void onSnapshot(const QString& path, const QImage& picture, const QString& label);
    void drawSmall(const QImage& picture, const QString& label);
    QString folderPath(const QString& name) const;

    QWidget* m_frame;
    QString m_folder;
    CameraCapture m_capture;
    QMenuBar* m_menuBar = nullptr;
    QMenu* m_cameraMenu = nullptr;
    QLabel* m_smallLabel = nullptr;
    QLabel* m_bigLabel = nullptr;
    QScrollBar* m_scroll = nullptr;
    COXBitmapButton* m_close = nullptr;
    QPushButton* m_pause = nullptr;
    QPushButton* m_size = nullptr;
    COXBitmapButton* m_snap = nullptr;
    QFont m_captionFont;
    QImage m_small, m_big;
    uint8_t m_sequence = 0xA0;
    bool m_initialised = false;
    bool m_closed = false;
    std::array<QString, CameraCapture::kCameras> m_titles;
};
