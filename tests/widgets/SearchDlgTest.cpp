/*
 * Checks a small progress window with a text line and a looping animation, and the choice of the
 * animation's file. The first test follows the window from Create() through a text change, made by
 * setting m_message and calling UpdateData(false), to DestroyWindow(), after which it deletes
 * itself. The second needs no window and checks only the file lookup.
 */
#include "widgets/SearchDlg.h"
#include "tests/widgets/WidgetTestSupport.h"
#include "platform/Registry.h"

#include <QFile>
#include <QLabel>
#include <QMovie>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace {
// Points the registry at a file in a temporary folder. The destructor body runs before the member
// is destroyed, so the path is reset while the folder still exists.
struct SearchRegistryScope {
    testsupport::TempDir dir;
    SearchRegistryScope() { platform::Registry::setInstancePath(dir / "registry.ini"); }
    ~SearchRegistryScope() { platform::Registry::setInstancePath(std::nullopt); }
};
}  // namespace

TEST(SearchDlg, ShowsTextPlaysAndDeletesItselfWhenClosed)
{
    widgettest::app();
    SearchRegistryScope reg;
    // A QPointer turns null when the dialog deletes itself, which the last check relies on.
    QPointer<SearchDlg> dlg = new SearchDlg(nullptr);
    ASSERT_TRUE(dlg->Create());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dlg));
    auto* text = dlg->findChild<QLabel*>(QStringLiteral("1583"));
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->text(), "......");

    // The number is padded to two digits, so 5 would read "05%".
    dlg->m_message = QStringLiteral("Connecting... %1%").arg(40, 2, 10, QLatin1Char('0'));
    dlg->UpdateData(false);
    EXPECT_EQ(text->text(), "Connecting... 40%");

    QMovie* movie = dlg->animation();
    ASSERT_NE(movie, nullptr);
    EXPECT_GT(movie->frameCount(), 1);
    QSignalSpy frames(movie, &QMovie::frameChanged);
    // It loops: more frames arrive than the clip has.
    EXPECT_TRUE(QTest::qWaitFor([&] { return frames.count() > movie->frameCount() + 1; }, 10000));
    EXPECT_EQ(movie->state(), QMovie::Running);
    widgettest::grabAs(*dlg, "search-dialog");

    dlg->DestroyWindow();
    // The deletion is deferred and needs this push, as no event loop runs here.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(dlg.isNull());
}

TEST(SearchDlg, SiteAnimationIsFoundWithOrWithoutTrailingSeparator)
{
    widgettest::app();
    testsupport::TempDir data;
    std::filesystem::create_directories(data / "avi");
    const QString gif = QString::fromStdString((data / "avi" / "Search.gif").string());
    ASSERT_TRUE(QFile::copy(QStringLiteral(":/avi/Search.gif"), gif));
    const QString folder = QString::fromStdString(data.path().string());
    for (const QString& stored : {folder + "/", folder})
        EXPECT_EQ(SearchDlg::animationFile(stored), gif) << stored.toStdString();
    // A site without its own animation plays ours.
    EXPECT_EQ(SearchDlg::animationFile(folder + "/missing/"), ":/avi/Search.gif");
}
