// Alert pop-ups asked for by the event view: stacked without covering each other, starting
// where the operator last left one.
#include "core/ui/AlertPopup.h"
#include "core/ui/CXTTrayIconEx.h"
#include "tests/common/ClientTestSupport.h"
#include "core/PopupPlacement.h"
#include "tests/common/TestSupport.h"
#include "platform/Clock.h"
#include "platform/Log.h"
#include "platform/MessageService.h"
#include "platform/Sound.h"

#include <gtest/gtest.h>

#include <QMainWindow>
#include <QTest>

#include <sys/stat.h>

using namespace clienttest;

TEST(AlertPopups, StackUpwardsAndFollowTheOperator)
{
    app();
    QMainWindow frame;
    CXTTrayIconEx tray(&frame);
    tray.create(nullptr);  // no system tray offscreen: pop-ups still show
    std::vector<AlertPopup*> shown;
    for (int i = 0; i < 3; ++i)
        shown.push_back(tray.showAlertPopup(QString("Alarm %1").arg(i), "Door forced open", "/no/such/sound.wav"));
    ASSERT_EQ(tray.openPopups().size(), 3);
    for (AlertPopup* p : shown) {
        EXPECT_TRUE(p->isVisible());
        EXPECT_EQ(p->size(), QSize(329, 74));
    }
    for (int a = 0; a < 3; ++a)
        for (int b = a + 1; b < 3; ++b)
            EXPECT_FALSE(shown[a]->geometry().intersects(shown[b]->geometry())) << a << "," << b;
    EXPECT_LT(shown[1]->corner().y(), shown[0]->corner().y());
    EXPECT_LT(shown[2]->corner().y(), shown[1]->corner().y());
    EXPECT_EQ(shown[2]->title(), "Alarm 2");

    // The operator drags the last one to a corner; the next one starts there.
    AlertPopup* moved = shown[2];
    QTest::mousePress(moved, Qt::LeftButton, {}, QPoint(10, 10));
    QTest::mouseMove(moved, QPoint(10 - 200, 10 - 300));
    QTest::mouseRelease(moved, Qt::LeftButton, {}, QPoint(10 - 200, 10 - 300));
    const QPoint corner = moved->corner();
    EXPECT_EQ(tray.rememberedPosition(), corner);
    for (AlertPopup* p : shown)
        p->close();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(tray.openPopups().isEmpty());
    AlertPopup* next = tray.showAlertPopup("Again", "text", {});
    EXPECT_EQ(next->corner(), corner);
}

TEST(AlertPopups, PlacementMovesAboveEveryCoveredPopup)
{
    const QSize s(329, 74);
    // Two pop-ups stacked at the start corner, a third elsewhere.
    std::vector<OpenPopup> open = {{{1000, 700}, s}, {{1000, 626}, s}, {{300, 300}, s}};
    EXPECT_EQ(placePopup({1000, 700}, s, open), QPoint(1000, 552));
    EXPECT_EQ(placePopup({1000, 500}, s, open), QPoint(1000, 500));
    EXPECT_EQ(placePopup({1100, 680}, s, open), QPoint(1100, 552));  // overlaps sideways too
}

TEST(AlertPopups, PlayTheirSoundThroughTheSoundService)
{
    app();
    platform::ManualClock clock;
    platform::RecordingSoundService sound(clock);
    testsupport::TempDir dir;
    const std::string wav = (dir / "alarm.wav").string();
    const auto made = testsupport::run({testsupport::python(), "-c",
                                        "import sys, wave\n"
                                        "w = wave.open(sys.argv[1], 'wb'); w.setnchannels(1); w.setsampwidth(2)\n"
                                        "w.setframerate(8000); w.writeframes(bytes(range(200))); w.close()",
                                        wav});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    QMainWindow frame;
    CXTTrayIconEx tray(&frame);
    AlertPopup* silent = tray.showAlertPopup("Alarm", "no sound file", "/no/such/sound.wav");
    EXPECT_TRUE(sound.played().empty());
    AlertPopup* loud = tray.showAlertPopup("Alarm", "with sound", QString::fromStdString(wav));
    ASSERT_EQ(sound.played().size(), 1u);
    EXPECT_EQ(sound.played()[0].format.samplesPerSec, 8000u);
    EXPECT_EQ(sound.played()[0].format.bitsPerSample, 16);
    QByteArray samples;
    for (int i = 0; i < 200; ++i)
        samples.append(char(i));
    EXPECT_EQ(sound.played()[0].samples, samples);
    silent->close();
    loud->close();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// A pipe put in a sound's place (a shared sound folder) is refused by name in a box and a log
// line, as a file too large for a sound is; it was passed over without a word when only a
// regular file's presence was asked.
TEST(AlertPopups, APipeInASoundsPlaceIsToldInABoxAndTheLog_NotAsWritten)
{
    app();
    platform::ManualClock clock;
    platform::RecordingSoundService sound(clock);
    platform::ScriptedMessageService boxes;
    QStringList logged;
    platform::setLogSink([&](const QString& category, const QString& text) { logged << category + ": " + text; });
    testsupport::TempDir dir;
    const QString pipe = QString::fromStdString((dir / "MUnclose.wav").string());
    ASSERT_EQ(::mkfifo((dir / "MUnclose.wav").c_str(), 0666), 0);
    QMainWindow frame;
    CXTTrayIconEx tray(&frame);
    AlertPopup* popup = tray.showAlertPopup("Alarm", "Door forced open", pipe);
    platform::setLogSink({});
    EXPECT_TRUE(sound.played().empty());
    ASSERT_EQ(boxes.boxes().size(), 1u);
    EXPECT_EQ(boxes.boxes()[0].text, "The file " + pipe + " was not opened: it is not a regular file.");
    EXPECT_TRUE(logged.contains("files: did not open " + pipe + " (it is not a regular file)"))
        << logged.join("\n").toStdString();
    popup->close();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}
