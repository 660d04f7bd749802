#include "widgets/COXStatic.h"
#include "widgets/COXStaticHyperLink.h"
#include "widgets/HyperLinkActionEvent.h"
#include "widgets/StaticShading.h"
#include "tests/widgets/WidgetTestSupport.h"
#include "platform/Launcher.h"
#include "platform/MessageService.h"
#include "platform/gui/ColorRef.h"

#include <QTest>

#include <gtest/gtest.h>

using platform::RGB;
using widgets::shadeBands;

TEST(StaticShading, BandColoursFollowTheSquareLaw)
{
    const uint32_t c = RGB(200, 100, 40);
    // Mode 3: bright at the left, 1-pixel bands over a 100-pixel span.
    auto b = shadeBands(100, c, 3);
    ASSERT_EQ(b.size(), 100u);
    EXPECT_EQ(b[0].x, 0);
    EXPECT_EQ(b[0].color, c);
    EXPECT_EQ(b[50].x, 50);  // d = 50: c - c/4
    EXPECT_EQ(b[50].color, RGB(150, 75, 30));
    // Products are divided last, in whole numbers: 200 * 9801 / 10000 is 196, so red ends at 4,
    // green at 2 and blue at 1. Dividing earlier would round differently.
    EXPECT_EQ(b[99].color, RGB(200 - 200 * 99 * 99 / 10000, 100 - 100 * 99 * 99 / 10000, 40 - 40 * 99 * 99 / 10000));

    // Mode 1 mirrors it: the bright band is at the right edge.
    b = shadeBands(100, c, 1);
    // Bands are listed from the bright edge outwards, so the first one is at x = 99 and number 50
    // at 99 - 50 = 49.
    EXPECT_EQ(b[0].x, 99);
    EXPECT_EQ(b[0].color, c);
    EXPECT_EQ(b[50].x, 49);
    EXPECT_EQ(b[50].color, RGB(150, 75, 30));

    // Mode 2: bright in the middle, span half the width, both sides alike.
    b = shadeBands(100, c, 2);
    ASSERT_EQ(b.size(), 100u);
    // The two sides alternate: even entries run right from 50, odd ones left from 49. Entry 50 is
    // thus at 50 + 25 and entry 51 at 49 - 25.
    EXPECT_EQ(b[0].x, 50);
    EXPECT_EQ(b[1].x, 49);
    EXPECT_EQ(b[0].color, c);
    // The fade depends on distance over span: 25 of 50 loses the same quarter as 50 of 100 in the
    // other modes.
    EXPECT_EQ(b[50].x, 75);  // d = 25 of 50
    EXPECT_EQ(b[50].color, RGB(150, 75, 30));
    EXPECT_EQ(b[51].x, 24);

    // Wide spans use bands of width/128 pixels; what they leave over is black.
    b = shadeBands(300, c, 3);
    // 300 / 128 is 2 in whole numbers, so 150 bands cover the width and band 75 starts at 150.
    EXPECT_EQ(b[0].width, 2);
    EXPECT_EQ(b[75].x, 150);
    EXPECT_EQ(b[75].color, RGB(150, 75, 30));
    EXPECT_EQ(b.size(), 150u);
    b = shadeBands(301, c, 3);
    // 150 bands of 2 pixels reach x = 299, which leaves one pixel over at 300.
    EXPECT_EQ(b.back().x, 300);
    EXPECT_EQ(b.back().width, 1);
    EXPECT_EQ(b.back().color, 0u);

    // Mode 0 or a zero width gives no bands at all.
    EXPECT_TRUE(shadeBands(100, c, 0).empty());
    EXPECT_TRUE(shadeBands(0, c, 2).empty());
}

TEST(Static, ShadedBackgroundIsPaintedBandByBand)
{
    widgettest::app();
    QWidget host;
    host.resize(240, 60);
    auto* s = new COXStatic(&host);
    s->setGeometry(10, 10, 200, 30);
    s->SetBkColor(RGB(0, 120, 255));
    s->SetBkShading(2);
    // With no text, no glyph can cover the row of pixels sampled below.
    s->SetWindowText(QString());
    host.show();
    const QImage g = widgettest::grabAs(*s, "static-shaded");
    // At a width of 200 the bands are 1 pixel wide, so a sample at each band's x checks the whole
    // row.
    for (const auto& b : shadeBands(200, RGB(0, 120, 255), 2))
        ASSERT_EQ(platform::toColorRef(QColor(g.pixel(b.x, 15))), b.color) << b.x;
}

TEST(Static, TextStaticsOnlyGetFontsAndFitting)
{
    widgettest::app();
    QWidget host;
    host.resize(300, 100);
    auto* text = new COXStatic(&host);
    text->Create(QStringLiteral("Card number"), COXStatic::SS_RIGHT, QRect(10, 10, 200, 30), &host, 1857);
    platform::LogFont lf;
    EXPECT_TRUE(text->GetTextLogFont(lf));  // copied from the window at set-up
    lf.height = -20;
    lf.weight = 700;
    ASSERT_TRUE(text->SetTextLogFont(&lf, true));
    text->SetTextColor(200, true);
    text->SetFitToText(true);
    const QSize ext = QFontMetrics(*text->GetTextFont()).size(Qt::TextSingleLine, "Card number");
    EXPECT_EQ(text->size(), ext);
    // The control started at x = 10 with width 200, and QRect::right() is inclusive: 10 + 200 - 1
    // = 209.
    EXPECT_EQ(text->geometry().right(), 209);  // right-aligned statics keep their right edge
    text->SetFitToText(false);
    // Switching the fitting off brings back the full rectangle, so the control has to remember it
    // while fitted.
    EXPECT_EQ(text->geometry(), QRect(10, 10, 200, 30));

    auto* frame = new COXStatic(&host);
    frame->Create(QString(), COXStatic::SS_BLACKFRAME, QRect(10, 50, 40, 20), &host, 1858);
    EXPECT_FALSE(frame->isTextStatic());
    // A frame has no text: asking for its font fails, and fitting leaves its size alone.
    EXPECT_FALSE(frame->GetTextLogFont(lf));
    frame->SetFitToText(true);
    EXPECT_EQ(frame->size(), QSize(40, 20));
    frame->SetToolTipText(QStringLiteral("Frame"));
    frame->SetToolTip(true);
    EXPECT_EQ(frame->toolTip(), "Frame");
    text->SetToolTip(true);
    EXPECT_EQ(text->toolTip(), "Card number");  // no own tip: the window text
    host.show();
    widgettest::grabAs(host, "static-text");
}

TEST(HyperLinkAction, MailtoReachesTheUrlHandlerAndFileStaysBare)
{
    widgettest::app();
    platform::RecordingLauncher launcher;
    COXHyperLinkAction a;
    a.Set(COXHyperLinkAction::Email, QStringLiteral("ops@example.com"));
    EXPECT_TRUE(a.ExecuteIt(true));
    ASSERT_EQ(launcher.requests().size(), 1u);
    EXPECT_EQ(launcher.requests()[0].action, platform::Launcher::Action::Url);
    EXPECT_EQ(launcher.requests()[0].target, "mailto:ops@example.com");
    // The "mailto:" prefix is added only for the launch; the stored address stays as it was set.
    EXPECT_EQ(a.file(), "ops@example.com");
    EXPECT_EQ(a.lastError(), COXHyperLinkAction::kNoError);
    // By the ShellExecute convention, values above 32 mean success and lower ones are error codes.
    EXPECT_GT(a.lastInstance(), 32);
}

TEST(HyperLinkAction, FailuresKeepTheirCodeAndShowTheirText)
{
    widgettest::app();
    platform::RecordingLauncher launcher;
    platform::ScriptedMessageService boxes;
    COXHyperLinkAction a;
    // 9 is not a known action, so running it fails before anything is launched.
    a.Set(9);
    EXPECT_FALSE(a.ExecuteIt(false));  // silently
    EXPECT_TRUE(boxes.boxes().empty());
    EXPECT_FALSE(a.ExecuteIt(true));
    // The argument of ExecuteIt() decides whether a failure shows a box, so two failed runs leave
    // just one.
    ASSERT_EQ(boxes.boxes().size(), 1u);
    EXPECT_EQ(boxes.lastText(), "Failed to execute unknown action!");
    EXPECT_EQ(boxes.boxes()[0].type, platform::MB_OK | platform::MB_ICONERROR);

    testsupport::TempDir dir;
    testsupport::writeFile(dir / "report.txt", "x");
    a.Set(COXHyperLinkAction::Print, QStringLiteral("report.txt"), {}, QString::fromStdString(dir.path().string()));
    EXPECT_FALSE(a.ExecuteIt(true));
    // The file exists, but printing it fails with 31, the Windows code for a missing file
    // association.
    EXPECT_EQ(a.lastError(), 31);
    EXPECT_EQ(boxes.lastText(), "There is no application associated\nwith the given filename extension.");
    a.Set(COXHyperLinkAction::Open, QStringLiteral("missing.txt"), {}, QString::fromStdString(dir.path().string()));
    EXPECT_FALSE(a.ExecuteIt(false));
    // 2 is the Windows code for a file that was not found.
    EXPECT_EQ(a.lastError(), 2);
    a.Set(COXHyperLinkAction::Open, QStringLiteral("report.txt"), {}, QString::fromStdString(dir.path().string()));
    EXPECT_TRUE(a.ExecuteIt(false));
    // The bare file name is joined to the folder given in Set().
    EXPECT_EQ(launcher.requests().back().target, QString::fromStdString((dir / "report.txt").string()));
    EXPECT_EQ(COXHyperLinkAction::errorText(-3, COXHyperLinkAction::UserDefined), "User defined action failed!");
    // Only the last Open got through; the failed runs never reached the launcher.
    EXPECT_TRUE(launcher.requests().size() == 1u);
}

namespace {
// Plays the window that handles a user-defined action. It keeps a copy of the action, since the
// event does not outlive its delivery, and returns `answer` through the event: 1 makes ExecuteIt()
// succeed, 0 makes it fail.
class Receiver : public QWidget {
public:
    int answer = 1;
    std::vector<COXHyperLinkAction> got;

protected:
    bool event(QEvent* e) override
    {
        if (e->type() == platform::messageEventType(0x8123)) {
            auto* h = static_cast<HyperLinkActionEvent*>(e);
            got.push_back(h->action());
            h->setResult(answer);
            return true;
        }
        return QWidget::event(e);
    }
};
}  // namespace

TEST(HyperLinkAction, UserMessageCarriesACopy)
{
    widgettest::app();
    platform::ScriptedMessageService boxes;
    Receiver r;
    COXHyperLinkAction a;
    // The message number has to match the one Receiver listens for.
    a.Set(COXHyperLinkAction::UserDefined, QStringLiteral("door 3"), {}, {}, 1, 0x8123, &r);
    EXPECT_TRUE(a.ExecuteIt());
    // A message to one window is delivered before ExecuteIt() returns, so its answer can decide
    // the result.
    ASSERT_EQ(r.got.size(), 1u);
    EXPECT_EQ(r.got[0].file(), "door 3");
    r.answer = 0;
    EXPECT_FALSE(a.ExecuteIt(true));
    EXPECT_EQ(boxes.lastText(), "User defined action failed!");

    // Posted to every top-level window: the action may be gone before the message arrives.
    r.answer = 1;
    r.got.clear();
    auto* posted = new COXHyperLinkAction;
    posted->Set(COXHyperLinkAction::UserDefined, QStringLiteral("broadcast"), {}, {}, 1, 0x8123,
                COXHyperLinkAction::broadcastTarget());
    // A broadcast is only queued here, so true says nothing about the receiver's answer. The
    // queued message needs its own copy of the action, which is deleted before delivery.
    EXPECT_TRUE(posted->ExecuteIt());
    delete posted;
    // Delivers the queued message; the receiver has no parent and so counts as a top-level window
    // although it was never shown.
    QCoreApplication::sendPostedEvents();
    ASSERT_EQ(r.got.size(), 1u);
    EXPECT_EQ(r.got[0].file(), "broadcast");
}

TEST(HyperLink, RunsItsWindowTextAndShowsItAsTip)
{
    widgettest::app();
    platform::RecordingLauncher launcher;
    QWidget host;
    host.resize(300, 60);
    auto* link = new COXStaticHyperLink(&host);
    link->setGeometry(10, 10, 250, 30);
    link->setText(QStringLiteral("https://korvane.example/support"));
    // No file is set, so the click below has to fall back on the window text.
    link->SetAction(COXHyperLinkAction::Open);
    host.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
    EXPECT_EQ(link->toolTip(), "https://korvane.example/support");
    // Qt reports this shape for a cursor made from a picture.
    EXPECT_EQ(link->cursor().shape(), Qt::BitmapCursor);
    ASSERT_TRUE(link->GetTextFont().has_value());
    EXPECT_TRUE(link->GetTextFont()->underline());
    const QImage before = widgettest::grabAs(host, "hyperlink-unvisited");
    QTest::mouseClick(link, Qt::LeftButton, {}, QPoint(5, 5));
    ASSERT_EQ(launcher.requests().size(), 1u);
    EXPECT_EQ(launcher.requests()[0].target, "https://korvane.example/support");
    EXPECT_EQ(launcher.requests()[0].action, platform::Launcher::Action::Open);
    EXPECT_TRUE(link->GetVisited());
    EXPECT_TRUE(link->GetAction().file().isEmpty());  // the window text was borrowed for one run
    const QImage after = widgettest::grabAs(host, "hyperlink-visited");
    // The text changes from blue to purple.
    auto count = [](const QImage& img, QColor c) {
        // Counts exact colour matches, so the blended pixels at smoothed glyph edges do not count.
        int n = 0;
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x)
                n += QColor(img.pixel(x, y)) == c;
        return n;
    };
    EXPECT_GT(count(before, QColor(0, 0, 255)), 0);
    // Not one pure blue pixel may remain, so the whole text has to be repainted in the visited
    // colour.
    EXPECT_EQ(count(after, QColor(0, 0, 255)), 0);
    EXPECT_GT(count(after, QColor(128, 0, 128)), 0);
}
