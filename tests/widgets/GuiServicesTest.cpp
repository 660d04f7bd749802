/*
 * Exercises the platform GUI services with no user present: colour and font conversion, built-in
 * pictures, message boxes and choosers. The box tests set a hook on a local QtMessageService, call
 * the free functions AfxMessageBox() or MessageBox(), and let a zero-delay timer click the answer.
 * Requests from another thread go through runOnWorker(), which keeps the UI thread's events
 * moving, since the box itself appears there. Service and chooser objects are locals that have to
 * exist before the call they are meant to answer.
 */
#include "tests/widgets/WidgetTestSupport.h"
#include "platform/Log.h"
#include "platform/gui/Choosers.h"
#include "platform/gui/ColorRef.h"
#include "platform/gui/GuiResources.h"
#include "platform/gui/LogFont.h"
#include "platform/gui/QtMessageService.h"

#include <QPushButton>
#include <QMessageBox>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <mutex>

using namespace platform;

TEST(ColorRef, ConvertsBothWays)
{
    // Red sits in the low byte: 0x12 + (0x34 << 8) + (0x56 << 16) = 0x563412.
    EXPECT_EQ(RGB(0x12, 0x34, 0x56), 0x563412u);
    EXPECT_EQ(fromColorRef(0xFF0000), QColor(0, 0, 255));     // blue is the high byte
    EXPECT_EQ(fromColorRef(0x800080), QColor(128, 0, 128));
    EXPECT_EQ(fromColorRef(200), QColor(200, 0, 0));
    EXPECT_EQ(fromColorRef(0x01000000 | 0x00FF00), QColor(0, 255, 0));  // flag byte ignored
    // kNoColor pairs with an invalid QColor in both directions, so "no colour" is not mistaken for
    // black.
    EXPECT_FALSE(fromColorRef(kNoColor).isValid());
    EXPECT_EQ(toColorRef(QColor(0x12, 0x34, 0x56)), 0x563412u);
    EXPECT_EQ(toColorRef(QColor()), kNoColor);
}

TEST(LogFont, RecordRoundTripAndQFont)
{
    widgettest::app();
    LogFont lf;
    lf.height = -15;
    lf.weight = 700;
    lf.italic = 1;
    lf.underline = 1;
    lf.faceName = QStringLiteral("DejaVu Sans");
    const QByteArray rec = lf.toRecord();
    // The face name starts at byte 28 and fills the remaining 64 bytes, which is 32 two-byte
    // characters.
    ASSERT_EQ(rec.size(), 92);
    // As a 32-bit value -15 is 0xFFFFFFF1, so the first byte stored is 0xF1.
    EXPECT_EQ(uint8_t(rec[0]), 0xF1);  // -15, little-endian
    // 700 is 0x02BC, and its low byte comes first.
    EXPECT_EQ(uint8_t(rec[16]), 0xBC);  // 700
    EXPECT_EQ(rec[28], 'D');
    // The high byte of 'D': names are stored with two bytes per character.
    EXPECT_EQ(rec[29], '\0');
    LogFont back;
    ASSERT_TRUE(LogFont::fromRecord(rec, back));
    EXPECT_EQ(back, lf);
    // A record cut short is refused, not partly read.
    EXPECT_FALSE(LogFont::fromRecord(rec.left(60), back));

    // A face name longer than the field keeps 31 characters and its terminator.
    lf.faceName = QString(40, QLatin1Char('F'));
    ASSERT_TRUE(LogFont::fromRecord(lf.toRecord(), back));
    EXPECT_EQ(back.faceName.size(), 31);

    LogFont bold;
    bold.height = -15;
    bold.weight = 700;
    bold.italic = 1;
    bold.underline = 1;
    const QFont f = toQFont(bold);
    // A negative height is a character height in pixels, so -15 becomes pixel size 15 and turns
    // back into -15 below.
    EXPECT_EQ(f.pixelSize(), 15);
    EXPECT_TRUE(f.bold());
    EXPECT_TRUE(f.italic());
    EXPECT_TRUE(f.underline());
    const LogFont again = toLogFont(f);
    EXPECT_EQ(again.height, -15);
    EXPECT_EQ(again.weight, 700);
    EXPECT_EQ(again.underline, 1);
}

TEST(GuiResources, IconsCursorsAnimations)
{
    widgettest::app();
    EXPECT_EQ(iconPixmap(1032).size(), QSize(32, 32));
    EXPECT_EQ(iconPixmap(1706, 16).size(), QSize(16, 16));
    // An unknown id gives a null pixmap. Cursors and animations report the same case as an empty
    // optional and an empty path.
    EXPECT_TRUE(iconPixmap(4242).isNull());
    EXPECT_TRUE(loadCursor(23460).has_value());
    EXPECT_FALSE(loadCursor(30978).has_value());
    EXPECT_EQ(animationPath(1373), ":/avi/1373.gif");
    EXPECT_TRUE(animationPath(1374).isEmpty());
}

namespace {
// Runs fn on a fresh QThread while the UI thread keeps its event loop going.
template <class F>
void runOnWorker(F fn)
{
    QThread* t = QThread::create(fn);
    t->start();
    // wait(10) returns false while the thread still runs. A plain wait() would block the UI
    // thread, and a worker waiting for its box to be answered there would never finish.
    while (!t->wait(10))
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    // The loop ends only after wait() reports the thread finished, as a running QThread must not
    // be deleted.
    delete t;
}
}  // namespace

TEST(QtMessageService, WorkerBoxIsShownOnTheUiThread)
{
    widgettest::app();
    QtMessageService service;
    QThread* shownOn = nullptr;
    QString shownText;
    // The hook runs before the box's own event loop, so the click is queued and not made here.
    // With the box as the timer's context, the click is dropped if the box goes first.
    service.setBoxHook([&](QMessageBox& box) {
        shownOn = QThread::currentThread();
        shownText = box.text();
        // Answer "No" once the box runs.
        QTimer::singleShot(0, &box, [&box] { box.button(QMessageBox::No)->click(); });
    });
    int answer = 0;
    // Writing to a local by reference works because runOnWorker() returns only after the thread
    // has ended.
    runOnWorker([&] { answer = AfxMessageBox(QStringLiteral("Delete the record?"), MB_YESNO | MB_ICONQUESTION); });
    EXPECT_EQ(answer, IDNO);
    EXPECT_EQ(shownOn, QCoreApplication::instance()->thread());
    EXPECT_EQ(shownText, "Delete the record?");

    // On the UI thread itself the box runs directly.
    service.setBoxHook([](QMessageBox& box) {
        QTimer::singleShot(0, &box, [&box] { box.button(QMessageBox::Retry)->click(); });
    });
    EXPECT_EQ(AfxMessageBox(QStringLiteral("Try again?"), MB_RETRYCANCEL), IDRETRY);
}

TEST(QtMessageService, UnattendedThreadLogsAndAnswersSafely)
{
    widgettest::app();
    QtMessageService service;
    bool shown = false;
    service.setBoxHook([&](QMessageBox&) { shown = true; });
    // The sink can be called on the worker thread, so the list it fills is locked.
    std::mutex m;
    QStringList lines;
    setLogSink([&](const QString& cat, const QString& text) {
        std::lock_guard l(m);
        lines << cat + "|" + text;
    });
    int answer = 0;
    runOnWorker([&] {
        // Created inside the worker's function, so the scope covers the thread that asks. The
        // OK/Cancel request then comes back as IDCANCEL, with one log line in place of a box.
        UnattendedScope unattended;
        answer = MessageBox(QStringLiteral("Download failed"), QStringLiteral("Reader"), MB_OKCANCEL);
    });
    // The sink holds references to locals of this test, so it is removed before they go and before
    // the lines are read.
    setLogSink({});
    EXPECT_EQ(answer, IDCANCEL);
    EXPECT_FALSE(shown);
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].startsWith("message|")) << lines[0].toStdString();
    EXPECT_TRUE(lines[0].contains("Reader: Download failed")) << lines[0].toStdString();
}

TEST(QtMessageService, BoxMatchesTheRequest)
{
    widgettest::app();
    QMessageBox box;
    // The second of Yes, No, Cancel is No, which becomes the default button. The empty caption is
    // replaced by the application's caption.
    QtMessageService::setUp(box, "Text", "", MB_YESNOCANCEL | MB_ICONWARNING | MB_DEFBUTTON2);
    EXPECT_EQ(box.icon(), QMessageBox::Warning);
    EXPECT_EQ(box.standardButtons(), QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
    EXPECT_EQ(static_cast<QAbstractButton*>(box.defaultButton()), box.button(QMessageBox::No));
    EXPECT_EQ(box.escapeButton(), static_cast<QAbstractButton*>(box.button(QMessageBox::Cancel)));
    EXPECT_EQ(box.windowTitle(), applicationCaption());
    QMessageBox third;
    QtMessageService::setUp(third, "Text", "", MB_YESNOCANCEL | MB_ICONWARNING | MB_DEFBUTTON3);
    EXPECT_EQ(static_cast<QAbstractButton*>(third.defaultButton()), third.button(QMessageBox::Cancel));
}

TEST(Choosers, ScriptedAnswersAndRecordsEachRequest)
{
    widgettest::app();
    {
        // Takes over as the current chooser service for the length of this block; the plain
        // ChooserService is back after it.
        ScriptedChooserService chooser;
        // Answers are used up in the order given, whatever kind of request comes: the path goes to
        // saveFile(), the cancel to folder(), red to color(). The two later calls find none left.
        chooser.answer(QStringLiteral("/srv/site/report.xlsx"));
        chooser.cancel();
        chooser.answer(QColor(Qt::red));
        auto& svc = ChooserService::current();
        EXPECT_EQ(svc.saveFile(nullptr, "Export", "/srv/site", "*.xlsx"), QString("/srv/site/report.xlsx"));
        EXPECT_FALSE(svc.folder(nullptr, "Data folder", "/srv").has_value());
        EXPECT_EQ(svc.color(nullptr, Qt::blue), QColor(Qt::red));
        EXPECT_FALSE(svc.font(nullptr, QFont()).has_value());  // nothing scripted: cancel
        EXPECT_FALSE(svc.openFile(nullptr, "Open", "/srv", "*.txt").has_value());
        const auto r = chooser.requests();
        // Cancelled and unscripted requests are recorded too, so five calls leave five records.
        ASSERT_EQ(r.size(), 5u);
        EXPECT_EQ(r[0].kind, ScriptedChooserService::Kind::SaveFile);
        EXPECT_EQ(r[0].caption, "Export");
        EXPECT_EQ(r[1].start, "/srv");
        // For a colour request the start value is kept as the colour's name.
        EXPECT_EQ(r[2].start, QColor(Qt::blue).name());
    }
    EXPECT_EQ(typeid(ChooserService::current()), typeid(ChooserService));
}
