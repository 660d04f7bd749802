// The preview file dialog and the splash window, offscreen; grabs go to the artifacts.
#include "tests/widgets/media/MediaTestSupport.h"
#include "tests/widgets/WidgetTestSupport.h"

#include "widgets/CPreviewDIB.h"
#include "widgets/CPreviewFileDialog.h"
#include "widgets/COXSplashWnd.h"

#include <QCheckBox>
#include <QListView>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>

using media::fixture;

namespace {

// Counts the files it is handed, to see when reading stops.
class CountingPreview : public CPreviewDIB {
public:
    int calls = 0;
    bool SetPreviewFile(const QString& path) override
    {
        // Counted before the base class tries the file, so unreadable files count too.
        ++calls;
        return CPreviewDIB::SetPreviewFile(path);
    }
};

// Pixels inside the pane's frame that are not the dialog's background.
int drawnPixels(const QImage& pane, QRgb background)
{
    int n = 0;
    // The loops leave out one pixel on each side, so a 102 by 102 pane is counted over the 100 by
    // 100 box inside its frame.
    for (int y = 1; y < pane.height() - 1; ++y)
        for (int x = 1; x < pane.width() - 1; ++x)
            n += (pane.pixel(x, y) & 0xFFFFFF) != (background & 0xFFFFFF);
    return n;
}

}  // namespace

TEST(Preview, FitsPicturesIntoTheBox)
{
    struct Case {
        int w, h, box;
        QRect fit;
    };
    CPreviewDIB p;
    // Larger pictures are scaled down with their proportions kept, smaller ones keep their size,
    // and the spare room is halved in whole numbers: 200x50 becomes 100x25 at (100 - 25) / 2 = 37.
    // For 101x1 the height is 100 * 1 / 101 = 0, and 0x0 gives an empty rectangle at the origin.
    for (const Case c : {Case{200, 50, 100, QRect(0, 37, 100, 25)}, Case{40, 30, 100, QRect(30, 35, 40, 30)},
                         Case{50, 200, 100, QRect(37, 0, 25, 100)}, Case{100, 100, 100, QRect(0, 0, 100, 100)},
                         Case{101, 1, 100, QRect(0, 50, 100, 0)}, Case{0, 0, 100, QRect(0, 0, 0, 0)}})
        EXPECT_EQ(p.ScaleToFit(c.w, c.h, c.box, c.box), c.fit) << c.w << "x" << c.h;

    for (const char* name : {"wide", "small"}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(p.SetPreviewFile(fixture(std::string(name) + ".bmp")));
        QImage box(100, 100, QImage::Format_RGB32);
        box.fill(Qt::white);
        {
            QPainter painter(&box);
            p.DrawPreview(painter, 0, 0, 100, 100);
        }
        const QRect want = std::string(name) == "wide" ? QRect(0, 37, 100, 25) : QRect(30, 35, 40, 30);
        // Checked both ways: pixels inside the fitted rectangle must not be white and those
        // outside must be, so the fixture pictures may not contain white.
        for (int y = 0; y < 100; ++y)
            for (int x = 0; x < 100; ++x)
                ASSERT_EQ((box.pixel(x, y) & 0xFFFFFF) != 0xFFFFFF, want.contains(x, y)) << x << "," << y;
    }
    EXPECT_FALSE(p.SetPreviewFile(fixture("notbm.bmp")));
}

TEST(Preview, FilterStringsBecomeTheDialogsFilters)
{
    struct Case {
        const char* filter;
        QStringList want;
    };
    // A filter is read as pairs of description and patterns between bars, with semicolons turned
    // into spaces. The patterns are added in brackets unless the description already carries them,
    // as in the first case. A lone description without a bar is taken as it is, and one closing
    // bar does as well as two.
    for (const Case& c : {
             Case{"Bitmap Files (*.bmp)|*.bmp|JPEG Files (*.jpg)|*.jpg||", {"Bitmap Files (*.bmp)", "JPEG Files (*.jpg)"}},
             Case{"Pictures|*.bmp;*.jpg||", {"Pictures (*.bmp *.jpg)"}},
             // A description that names other patterns than it filters by.
             Case{"Plans (*.pic)|*.pic;*.old||", {"Plans (*.pic) (*.pic *.old)"}},
             Case{"Text|*.txt|", {"Text (*.txt)"}},
             Case{"Bitmaps (*.bmp)", {"Bitmaps (*.bmp)"}},
         }) {
        EXPECT_EQ(CPreviewFileDialog::nameFilters(c.filter), c.want) << c.filter;
    }
}

TEST(Preview, DialogShowsTheSelectedPictureAndEmptiesOnFolderChangeOrUncheck)
{
    widgettest::app();
    CountingPreview preview;
    CPreviewFileDialog dlg(&preview, true, "bmp", {}, "Bitmaps (*.bmp)");
    dlg.setDirectory(QString::fromStdString(media::fixtures().string()));
    dlg.show();
    QListView* list = dlg.findChild<QListView*>("listView");
    ASSERT_NE(list, nullptr);
    // The file model fills in the background, so the rows have to be there before a name can be
    // looked up.
    ASSERT_TRUE(QTest::qWaitFor([&] { return list->model()->rowCount(list->rootIndex()) > 10; }, 5000));
    EXPECT_EQ(dlg.findChild<QWidget*>("6000") != nullptr, true);
    QCheckBox* check = dlg.findChild<QCheckBox*>("6001");
    ASSERT_NE(check, nullptr);
    EXPECT_EQ(check->text(), "&Preview");
    EXPECT_TRUE(check->isChecked());
    EXPECT_EQ(dlg.previewPane()->size(), QSize(102, 102));
    const QRgb bg = dlg.palette().color(QPalette::Window).rgb();

    QSignalSpy selections(&dlg, &QFileDialog::currentChanged);
    // The operator clicks a file in the list.
    auto select = [&](const char* file) {
        // Looks the file up by its displayed name. If no row carries it, the selection stays as it
        // was and the pixel counts below would be those of the previous picture.
        for (int r = 0; r < list->model()->rowCount(list->rootIndex()); ++r) {
            const QModelIndex at = list->model()->index(r, 0, list->rootIndex());
            if (at.data().toString() == file)
                list->setCurrentIndex(at);
        }
        QApplication::processEvents();
    };
    auto pane = [&](const char* shot) { return widgettest::grabAs(*dlg.previewPane(), shot); };

    select("wide.bmp");
    const QImage wide = pane("preview_wide");
    EXPECT_EQ(drawnPixels(wide, bg), 100 * 25);
    // The added 1 steps over the frame. The wide picture covers rows 37 to 61 of the box, so this
    // is the middle of its first row.
    EXPECT_EQ(wide.pixel(1 + 50, 1 + 37) & 0xFFFFFF, 0xC81E28u);
    widgettest::grabAs(dlg, "preview_dialog");

    select("notbm.bmp");
    // An unreadable file clears the picture shown before it instead of leaving it in the pane.
    EXPECT_EQ(drawnPixels(pane("preview_unreadable"), bg), 0);
    select("small.bmp");
    EXPECT_EQ(drawnPixels(pane("preview_small"), bg), 40 * 30);

    // A folder change empties the pane; Qt sends no selection after it.
    const int before = int(selections.count());
    dlg.setDirectory(QString::fromStdString((media::fixtures() / "..").string()));
    QApplication::processEvents();
    EXPECT_EQ(drawnPixels(pane("preview_folder"), bg), 0);
    // Qt's notice after a folder change names no file: there is no selection to skip.
    for (int i = before; i < selections.count(); ++i)
        EXPECT_EQ(selections.at(i).at(0).toString(), QString());
    dlg.setDirectory(QString::fromStdString(media::fixtures().string()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return list->model()->rowCount(list->rootIndex()) > 10; }, 5000));
    select("wide.bmp");
    EXPECT_EQ(drawnPixels(pane("preview_again"), bg), 100 * 25);

    check->setChecked(false);
    EXPECT_FALSE(dlg.previewEnabled());
    EXPECT_EQ(drawnPixels(pane("preview_unchecked"), bg), 0);
    // Unchecking has to stop the reading as well as the drawing: a new selection must not reach
    // SetPreviewFile while the box is clear.
    const int calls = preview.calls;
    select("small.bmp");
    EXPECT_EQ(preview.calls, calls);
    EXPECT_EQ(drawnPixels(pane("preview_unchecked_select"), bg), 0);
}

TEST(Splash, ColourKeyShapesTheWindow)
{
    widgettest::app();
    COXSplashWnd splash;
    // Red and blue are equal in this key, so it reads the same in either byte order.
    const uint32_t magenta = 0x00FF00FF;
    ASSERT_TRUE(splash.LoadBitmapFile(fixture("disc.bmp"), magenta));
    const QRegion r = splash.region();
    // These points lie within about 13 pixels of (20, 20) and those of the next loop more than 19
    // away, so the exact course of the outline is left open.
    for (const QPoint p : {QPoint(20, 20), QPoint(20, 8), QPoint(8, 20), QPoint(30, 28)})
        EXPECT_TRUE(r.contains(p)) << p.x() << "," << p.y();
    for (const QPoint p : {QPoint(0, 0), QPoint(40, 40), QPoint(3, 37), QPoint(6, 6), QPoint(35, 5)})
        EXPECT_FALSE(r.contains(p)) << p.x() << "," << p.y();
    ASSERT_TRUE(splash.Show(-1));
    EXPECT_EQ(splash.mask(), r);
    widgettest::grabAs(splash, "splash_disc");

    COXSplashWnd fromPoint;
    ASSERT_TRUE(fromPoint.LoadBitmapFile(fixture("disc.bmp"), COXSplashWnd::kKeyFromPoint));
    EXPECT_EQ(fromPoint.region(), r);

    COXSplashWnd all;
    // With the key colour everywhere there is no window left to shape, so loading fails.
    EXPECT_FALSE(all.LoadBitmapFile(fixture("allkey.bmp"), magenta));
    EXPECT_TRUE(all.region().isEmpty());

    // Tolerance 0 keys only the exact colour.
    COXSplashWnd near;
    ASSERT_TRUE(near.LoadBitmapFile(fixture("nearkey.bmp"), magenta, nullptr, 0));
    EXPECT_FALSE(near.IsTransparentPixel(4, 4, true));
    EXPECT_TRUE(near.IsTransparentPixel(0, 0, false));
    EXPECT_TRUE(near.IsTransparentPixel(-1, 0, true));
    EXPECT_FALSE(near.IsTransparentPixel(10, 0, false));
    // The same bitmap and key that load at tolerance 0 are refused at 5, so the tolerance alone
    // decides here.
    EXPECT_FALSE(near.LoadBitmapFile(fixture("nearkey.bmp"), magenta, nullptr, 5));

    // An outline the diagonal walk never meets is found by the scan.
    COXSplashWnd corner;
    ASSERT_TRUE(corner.LoadBitmapFile(fixture("corner.bmp"), magenta));
    EXPECT_TRUE(corner.region().contains(QPoint(28, 1)));
    EXPECT_FALSE(corner.region().contains(QPoint(5, 5)));

    // Pixels of every depth answer with their real colour.
    COXSplashWnd deep;
    ASSERT_TRUE(deep.LoadBitmapFile(fixture("p32.bmp")));
    // For x 1 and y 2 the parts come to 1 * 2 * 13 + 1 = 27, 2 * 60 + 9 = 129 and 1 * 40 + 5 = 45,
    // which makes 0x1B812D.
    EXPECT_EQ(deep.pixelColor(1, 2), 0x00000000u | ((1u * 2 * 13 + 1) << 16) | ((2u * 60 + 9) << 8) | (1u * 40 + 5));
    ASSERT_TRUE(deep.LoadBitmapFile(fixture("p16_bf.bmp")));
    EXPECT_NE(deep.pixelColor(3, 1), COXSplashWnd::kInvalidColor);
    EXPECT_EQ(deep.pixelColor(5, 0), COXSplashWnd::kInvalidColor);
}

TEST(Splash, TimeOutsClicksAndKeys)
{
    widgettest::app();
    COXSplashWnd splash;
    ASSERT_TRUE(splash.LoadBitmapFile(fixture("small.bmp")));
    ASSERT_TRUE(splash.Show(-1));
    // With -1 there is no time-out: the timer stays off and the window waits for a click or a key.
    EXPECT_EQ(splash.timeout(), -1);
    EXPECT_FALSE(splash.timerActive());
    EXPECT_TRUE(splash.isVisible());
    EXPECT_EQ(splash.size(), QSize(40, 30));
    EXPECT_TRUE(splash.windowFlags() & Qt::WindowStaysOnTopHint);
    QTest::mouseClick(&splash, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_FALSE(splash.isVisible());

    ASSERT_TRUE(splash.Show(0));
    // Show turns a time of 0 into 750.
    EXPECT_EQ(splash.timeout(), 750);
    EXPECT_TRUE(splash.timerActive());
    QTest::keyClick(&splash, Qt::Key_A);
    EXPECT_FALSE(splash.isVisible());
    EXPECT_FALSE(splash.timerActive());

    ASSERT_TRUE(splash.Show(30));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !splash.isVisible(); }, 5000));   // the time-out takes it down

    ASSERT_TRUE(splash.Show(-1));
    // SetTimeout treats 0 differently from Show: it takes the visible window down at once and
    // keeps the 0.
    EXPECT_TRUE(splash.SetTimeout(0));
    EXPECT_FALSE(splash.isVisible());
    EXPECT_EQ(splash.timeout(), 0);

    COXSplashWnd nothing;
    EXPECT_FALSE(nothing.Show(-1));

    // The process-wide instance deletes itself once taken down.
    ASSERT_TRUE(COXSplashWnd::LoadGlobalBitmapFile(fixture("small.bmp")));
    COXSplashWnd* g = COXSplashWnd::global();
    ASSERT_NE(g, nullptr);
    // The switch is static and applies to an instance that already exists, so it is turned on
    // again before the next Show.
    COXSplashWnd::EnableSplash(false);
    EXPECT_FALSE(g->Show(-1));
    COXSplashWnd::EnableSplash(true);
    ASSERT_TRUE(g->Show(-1));
    g->TakeDown();
    // Deferred deletion waits for the event loop, which does not run here, so it is delivered by
    // hand. After this line g dangles, and the check asks global() instead.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(COXSplashWnd::global(), nullptr);
}
