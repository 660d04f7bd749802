// The "Video Capture" window against real sources: a Python MJPEG camera on 127.0.0.1 (PIL
// pictures 642x480) and a video file written here by cv::VideoWriter. Snapshots are checked
// with `identify` and by their colour; the capture thread is joined when the window closes.
#include "tests/monitor/MonitorTestSupport.h"
#include "tests/common/ChildProcess.h"

#include "monitor/ui/CDlgPictureFrame.h"
#include "monitor/ui/DlgConfirm.h"

#include "widgets/COXBitmapButton.h"

#include "core/SettingsKeys.h"

#include "platform/Clock.h"
#include "platform/MessageService.h"
#include "platform/gui/Choosers.h"

#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QMenuBar>
#include <QPushButton>

#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include <chrono>
#include <thread>

using namespace monitortest;

namespace {

// A picture server run as a child process, reached over HTTP. dir is declared before child, so the
// child object is destroyed first, while the control file it was given still exists.
struct Camera {
    testsupport::TempDir dir;
    std::unique_ptr<ChildProcess> child;
    int port = 0;
    // A camera whose colour follows the control file.
    Camera()
    {
        // The control file has to exist before the server starts, because its path is passed on
        // the command line.
        setColour(0, 0, 255);
        child = std::make_unique<ChildProcess>(std::vector<std::string>{
            testsupport::python(), (testsupport::sourceDir() / "tests/monitor/mjpeg_server.py").string(),
            (dir / "colour.txt").string()});
        std::string line;
        // The server announces its port as a line such as "PORT 40123", and substr(5) leaves the
        // digits. On a timeout or any other first line the port stays 0, so a test checks for 0
        // before using url().
        if (child->line(line, 20000) && line.rfind("PORT ", 0) == 0)
            port = std::stoi(line.substr(5));
    }
    void setColour(int r, int g, int b) const
    {
        testsupport::writeFile(dir / "colour.tmp", std::to_string(r) + " " + std::to_string(g) + " " + std::to_string(b));
        // Writing a temporary file and renaming it within the same directory swaps the colour in
        // one step, so the server never reads a half-written line.
        std::filesystem::rename(dir / "colour.tmp", dir / "colour.txt");
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port) + "/"; }
};

// A short MJPEG file of green pictures, written at test time.
std::string videoFile(const std::filesystem::path& dir, int width = 642)
{
    // 400 pictures at 10 per second make 40 seconds of video. The default width of 642 is
    // deliberately not a multiple of 4, so a snapshot from it shows the cut to 640.
    const std::string path = (dir / "door.avi").string();
    cv::VideoWriter w(path, cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), 10, cv::Size(width, 480));
    for (int i = 0; i < 400; ++i)
        w.write(cv::Mat(480, width, CV_8UC3, cv::Scalar(0, 200, 0)));
    // Finishes the file before its path is handed out, so a reader finds it complete.
    w.release();
    return path;
}

// Stores the address, node and door of camera k, counted from 0. The tests call it before building
// the window. SaveEventSnapshot takes the last two the other way round, door before node.
void source(int k, const std::string& access, int node, int door)
{
    settings::ipcamAccess(size_t(k)).set(QString::fromStdString(access));
    settings::ipcamNode(size_t(k)).set(node);
    settings::ipcamDoor(size_t(k)).set(door);
}

// Runs the event loop until done() or the time is up.
bool waitFor(const std::function<bool()>& done, int ms = 20000)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    // The condition is tested before the deadline, so one that already holds succeeds at once, and
    // one that comes true during the last sleep still counts. Events must be processed here
    // because the window lives on this thread.
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

QColor centre(const QImage& img) { return img.pixelColor(img.width() / 2, img.height() / 2); }
// JPEG compression shifts colours a little, so each channel may be off by up to 39. The colours
// used in the tests differ by far more than that.
bool near(const QColor& c, int r, int g, int b)
{
    return std::abs(c.red() - r) < 40 && std::abs(c.green() - g) < 40 && std::abs(c.blue() - b) < 40;
}

// Common ground for the window tests. Each test declares it before the window, so the clock, the
// message boxes and the picture folder outlive the window.
struct CameraSite {
    Site site;
    platform::ManualClock clock;
    platform::ScriptedMessageService boxes;
    QString pictures;
    CameraSite()
    {
        // The clock stands still at second 5 until a test moves it, so pictures captured meanwhile
        // belong to second 5.
        clock.set({2026, 3, 2, 9, 0, 5});
        std::filesystem::create_directories(site.dir / "PopGra");
        pictures = site.folder() + "PopGra/";
    }
    std::string identify(const QString& file) const
    {
        // Yields text such as "JPEG 640x480". A file that cannot be identified fails the test
        // here, with the tool's error output as the message.
        const auto r = testsupport::run({"identify", "-format", "%m %wx%h", file.toStdString()});
        EXPECT_EQ(0, r.exitCode) << r.err;
        return r.out;
    }
};

}  // namespace

TEST(CameraWindow, SnapshotsComeFromTheRingSlotOfTwoSecondsBefore)
{
    CameraSite s;
    Camera cam;
    ASSERT_NE(0, cam.port);
    source(0, cam.url(), 4, 2);
    CDlgPictureFrame w(nullptr, s.pictures);
    w.show();
    // Red while the clock says second 7, blue at second 8.
    auto fill = [&](int second, int r, int g, int b) {
        cam.setColour(r, g, b);
        s.clock.set({2026, 3, 2, 9, 0, second});
        ASSERT_TRUE(waitFor([&] { return near(centre(w.bigPicture()), r, g, b); }));
        // Seeing the colour in the window is not enough: three further passes let the capture
        // thread store it under the current second before the clock moves on.
        const int passes = w.capture().passes();
        ASSERT_TRUE(waitFor([&] { return w.capture().passes() >= passes + 3; }));
    };
    fill(7, 255, 0, 0);
    fill(8, 0, 0, 255);
    // The ring has ten slots and the slot is (second + 8) % 10: 9 gives 7, 0 gives 8, 1 gives 9.
    // The events lie in minute 1 and the pictures in minute 0, so the match rests on the second
    // alone.
    struct Case {
        int second;  // of the event
        int r, g, b;
    } cases[] = {{9, 255, 0, 0},   // slot 7
                 {0, 0, 0, 255},   // slot 8: seconds 0 and 1 wrap to 8 and 9
                 {1, 0, 0, 255}};  // slot 9 holds nothing: the nearest earlier, 8
    for (const Case& c : cases) {
        const int seq = w.SaveEventSnapshot(2026, 3, 2, 9, 1, c.second, "Ann", 2, 4);
        // 255 means the request was refused. Otherwise the low four bits carry the number that
        // goes into the file name.
        ASSERT_NE(255, seq);
        // The request is carried out later, so the file may be read once nothing is pending.
        ASSERT_TRUE(waitFor([&] { return !w.capture().pending(); }));
        const QString file = s.pictures + CDlgPictureFrame::snapshotName(2026, 3, 2, 9, 1, c.second, seq & 0x0F);
        EXPECT_EQ("JPEG 640x480", s.identify(file));  // width cut to a multiple of 4
        EXPECT_TRUE(near(centre(QImage(file)), c.r, c.g, c.b)) << c.second << " " << centre(QImage(file)).name().toStdString();
    }
    // A door no camera watches stays pending until a later request replaces it.
    w.SaveEventSnapshot(2026, 3, 2, 9, 1, 9, "Bob", 9, 9);
    // Gives the window up to half a second of event handling in which a wrongly matched request
    // would be cleared.
    for (int i = 0; i < 5; ++i)
        QApplication::processEvents(QEventLoop::AllEvents, 100);
    EXPECT_TRUE(w.capture().pending());
    ASSERT_TRUE(waitFor([&] { return !w.smallPicture().isNull(); }));
    w.grab().save(QString::fromStdString((testsupport::artifactsDir() / "CameraWindow.png").string()));
    w.OnClose();
    EXPECT_FALSE(w.capture().running());
}

TEST(CameraWindow, SequenceCountsOneToNineThenZeroAndPausedOrSmallGivesNone)
{
    CameraSite s;
    CDlgPictureFrame w(nullptr, s.pictures);
    std::vector<int> seen;
    // A refusal would show up in the list as 15, since 255 & 0x0F is 15, and so could not pass for
    // a sequence number.
    for (int i = 0; i < 11; ++i)
        seen.push_back(w.SaveEventSnapshot(2026, 3, 2, 9, 0, i, "x", 1, 1) & 0x0F);
    EXPECT_EQ((std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 1}), seen);
    EXPECT_EQ(QStringLiteral("20260302_090010(01).jpg"), CDlgPictureFrame::snapshotName(2026, 3, 2, 9, 0, 10, 1));
    // OnPause toggles: the first call makes requests return 255, the second lets them through
    // again.
    w.OnPause();
    EXPECT_EQ(255, w.SaveEventSnapshot(2026, 3, 2, 9, 0, 0, "x", 1, 1));
    w.OnPause();
    EXPECT_NE(255, w.SaveEventSnapshot(2026, 3, 2, 9, 0, 0, "x", 1, 1));
    // OnSwitchSize toggles too. The small window stops the capture thread, so saving returns 255
    // and showing returns 0 until the size is switched back.
    w.OnSwitchSize();
    EXPECT_FALSE(w.capture().running());
    EXPECT_EQ(255, w.SaveEventSnapshot(2026, 3, 2, 9, 0, 0, "x", 1, 1));
    EXPECT_EQ(0, w.ShowEventSnapshot(2026, 3, 2, 9, 0, 0, "x", 1));
    w.OnSwitchSize();
    EXPECT_TRUE(w.capture().running());
    // Camera commands past the fourth camera leave the current one.
    w.OnCamera(CDlgPictureFrame::kFirstCamera + 2);
    EXPECT_EQ(2, w.capture().currentCamera());
    w.OnCamera(CDlgPictureFrame::kLastCamera);
    EXPECT_EQ(2, w.capture().currentCamera());
    EXPECT_EQ(8, CameraCapture::slotFor(0));
    EXPECT_EQ(9, CameraCapture::slotFor(1));
    EXPECT_EQ(0, CameraCapture::slotFor(2));
}

TEST(CameraWindow, CameraCountOpensOneOrFourAndARefusedSourceIsRetried)
{
    CameraSite s;
    testsupport::TempDir media;
    const std::string file = videoFile(media.path());
    for (int k = 0; k < 4; ++k)
        source(k, file, 1, k + 1);
    {
        // A count of 0 still opens one camera, and 9 further down is held to four. The open
        // counters are read after OnClose, when the capture thread can no longer change them.
        settings::kIpcamCount.set(0);
        CDlgPictureFrame w(nullptr, s.pictures);
        ASSERT_TRUE(waitFor([&] { return w.capture().passes() >= 3; }));
        w.OnClose();
        EXPECT_GE(w.capture().opens(0), 1);
        for (int k = 1; k < 4; ++k)
            EXPECT_EQ(0, w.capture().opens(k));
    }
    {
        settings::kIpcamCount.set(9);
        CDlgPictureFrame w(nullptr, s.pictures);
        ASSERT_TRUE(waitFor([&] { return w.capture().opens(3) >= 1 && w.capture().passes() >= 3; }));
        w.OnClose();
        for (int k = 0; k < 4; ++k)
            EXPECT_GE(w.capture().opens(k), 1) << k;
    }
    // Camera 0 refuses (nothing listens there); camera 1 still delivers its door's snapshot.
    settings::kIpcamCount.set(2);
    source(0, "http://127.0.0.1:9/", 1, 1);
    CDlgPictureFrame w(nullptr, s.pictures);
    // Three attempts on the same camera prove that a refused source is tried again.
    ASSERT_TRUE(waitFor([&] { return w.capture().opens(0) >= 3; }));
    // Door 2 on node 1 belongs to camera 1. Second 7 maps to slot 5, since (7 + 8) % 10 is 5,
    // which is the second the clock stands at.
    const int seq = w.SaveEventSnapshot(2026, 3, 2, 9, 0, 7, "Door 2", 2, 1);
    ASSERT_TRUE(waitFor([&] { return !w.capture().pending(); }));
    EXPECT_EQ("JPEG 640x480", s.identify(s.pictures + CDlgPictureFrame::snapshotName(2026, 3, 2, 9, 0, 7, seq & 0x0F)));
    w.OnClose();
}

TEST(CameraWindow, CaptureToAFileReplacesItOnlyWithAWrittenSnapshot)
{
    CameraSite s;
    platform::ScriptedChooserService chooser;
    const auto target = s.site.dir / "User0007.jpg";
    testsupport::writeFile(target, "old photo");
    {
        // No camera delivers: fifty rising beeps, then the file is left as it was.
        CDlgPictureFrame w(nullptr, s.pictures);
        std::vector<uint32_t> tones;
        // Replaces the real sound and records each tone. From 500 to 1480 in 50 tones is a step of
        // 20, as 500 + 49 * 20 = 1480.
        w.beep = [&](uint32_t f, uint32_t ms) {
            EXPECT_EQ(100u, ms);
            tones.push_back(f);
        };
        chooser.answer(QString::fromStdString(target.string()));
        w.OnCapture();
        ASSERT_EQ(50u, tones.size());
        EXPECT_EQ(500u, tones.front());
        EXPECT_EQ(1480u, tones.back());
        EXPECT_EQ("old photo", testsupport::readFile(target));
        // The failed capture shows one message box. The count is still 1 at the end of the test,
        // so the successful capture adds none.
        EXPECT_EQ(1u, s.boxes.boxes().size());
        w.OnClose();
    }
    testsupport::TempDir media;
    source(0, videoFile(media.path(), 640), 1, 1);
    CDlgPictureFrame w(nullptr, s.pictures);
    // Waits for a green picture so that the capture has something to deliver. The null check comes
    // first because an empty image has no centre pixel.
    ASSERT_TRUE(waitFor([&] { return !w.bigPicture().isNull() && near(centre(w.bigPicture()), 0, 200, 0); }));
    chooser.answer(QString::fromStdString(target.string()));
    w.OnCapture();
    EXPECT_EQ("JPEG 640x480", s.identify(QString::fromStdString(target.string())));
    EXPECT_EQ(1u, s.boxes.boxes().size());
    w.OnClose();
}

TEST(CameraWindow, PlacedBesideItsOwnerWithinTheScreen)
{
    const QRect area(0, 0, 1280, 1024);
    // The window goes 4 pixels inside the owner's right edge and 38 below its own top, then is
    // pushed back into the area. An owner 200 wide gives 200 - 4 - 300 = -104, raised to 0; a top
    // of 900 gives 938, lowered to 824 so that 200 rows fit.
    struct Case {
        QRect window, owner;
        QPoint at;
    } cases[] = {
        {{100, 100, 300, 200}, {0, 0, 1000, 800}, {1000 - 4 - 300, 138}},
        {{100, 100, 300, 200}, {0, 0, 200, 800}, {0, 138}},             // left of the area
        {{100, 900, 300, 200}, {0, 0, 1000, 800}, {696, 1024 - 200}},   // past the bottom
        {{100, 100, 300, 200}, {0, 0, 1500, 800}, {1280 - 300, 138}},   // past the right
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.at, CDlgPictureFrame::PlaceNextToParent(c.window, c.owner, area));
}

TEST(ConfirmDialogs, OkAndEscapeCloseBoth)
{
    Site site;
    // Each round builds new dialogs, because the previous round has closed both.
    for (bool escape : {false, true}) {
        DlgConfirmAlarm alarm;
        DlgConfirmError error;
        for (QDialog* d : std::initializer_list<QDialog*>{&alarm, &error}) {
            d->show();
            ASSERT_TRUE(d->isVisible());
            EXPECT_TRUE(d->windowTitle().isEmpty());
            if (!escape)
                d->grab().save(QString::fromStdString(
                    (testsupport::artifactsDir() / ("Confirm" + d->objectName().toStdString() + ".png")).string()));
            if (escape) {
                QKeyEvent key(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
                // Sent straight to the dialog, so the key needs no keyboard focus and is handled
                // before the visibility check.
                QApplication::sendEvent(d, &key);
            } else {
                // The OK button is found by its object name, "1".
                d->findChild<QPushButton*>("1")->click();
            }
            EXPECT_FALSE(d->isVisible());
        }
        EXPECT_NE(nullptr, alarm.okButton()->findChild<QLabel*>());  // the animation plays on the button
        EXPECT_GT(error.okButton()->imageCount(), 0);
    }
}
