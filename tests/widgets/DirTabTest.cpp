/*
 * Runs the folder chooser and the tabbed MDI frame as real windows and acts on them as a user
 * would. The chooser is modal, so a test first queues its actions with whenShown and then calls
 * DoBrowse, which runs them from its own event loop. The tab test keeps one frame throughout: it
 * attaches the tabs, clicks and drags over them, then edits the saved values in a temporary
 * registry file and loads them back, so each step starts from the state the one before has left.
 */
#include "widgets/CDirDialog.h"
#include "widgets/COXTabClientWnd.h"
#include "tests/widgets/WidgetTestSupport.h"
#include "platform/Registry.h"
#include "platform/gui/MessageEvent.h"

#include <QLabel>
#include <QMainWindow>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPushButton>
#include <QDragEnterEvent>
#include <QMimeData>
#include <QTabBar>
#include <QTest>
#include <QTimer>
#include <QTreeView>

#include <gtest/gtest.h>

#include <functional>

namespace {
// Runs fn on the chooser once it is up, then closes it with OK or Cancel.
void whenShown(std::function<void(DirBrowserDialog&)> fn)
{
    // The zero timer fires inside the modal loop, so this must be called before DoBrowse. fn is
    // copied since whenShown has returned by then, and it has to close the dialog itself or
    // DoBrowse keeps waiting.
    QTimer::singleShot(0, [fn] {
        auto* dlg = qobject_cast<DirBrowserDialog*>(QApplication::activeModalWidget());
        // A failed ASSERT leaves just this lambda, not the test around it.
        ASSERT_NE(dlg, nullptr);
        fn(*dlg);
    });
}

// Logs each path offered and refuses those that end in "locked". The returned false disables OK,
// and the text put in status appears in the dialog's status label.
class VetoDialog : public CDirDialog {
public:
    QStringList seen;
    bool SelChanged(const QString& path, QString& status) override
    {
        seen << path;
        status = path.endsWith("locked") ? QStringLiteral("Not this one") : QStringLiteral("OK: ") + path;
        return !path.endsWith("locked");
    }
};

QString qs(const std::filesystem::path& p) { return QString::fromStdString(p.string()); }
}  // namespace

TEST(DirDialog, InitialFolderVetoCancelAndOk)
{
    widgettest::app();
    testsupport::TempDir tmp;
    std::filesystem::create_directories(tmp / "site" / "data" / "avi");
    std::filesystem::create_directories(tmp / "site" / "locked");
    // Long paths are fine: no fixed-size buffers.
    std::string deep = "site/" + std::string(120, 'd') + "/" + std::string(120, 'e') + "/" + std::string(60, 'f');
    // The part below the temporary folder alone is 307 characters, so the path passes 260 wherever
    // that folder lies, while each single name stays short enough for common file systems.
    std::filesystem::create_directories(tmp / deep);

    VetoDialog dlg;
    dlg.m_strRootDir = qs(tmp / "site");
    dlg.m_strInitDir = qs(tmp / "site" / "data") + "\\";  // a trailing separator is dropped
    dlg.m_strPrompt = QStringLiteral("Choose the data folder");
    dlg.m_bStatus = true;
    whenShown([&](DirBrowserDialog& d) {
        EXPECT_EQ(d.selectedPath(), qs(tmp / "site" / "data"));
        EXPECT_EQ(d.findChild<QLabel*>("prompt")->text(), "Choose the data folder");
        EXPECT_TRUE(d.okButton()->isEnabled());
        widgettest::grabAs(d, "dir-dialog");
        d.selectPath(qs(tmp / "site" / "locked"));
        EXPECT_FALSE(d.okButton()->isEnabled());
        EXPECT_EQ(d.statusLabel()->text(), "Not this one");
        d.reject();
    });
    // Blocks until the lambda rejects the dialog, so what the lambda captured by reference is
    // still alive.
    EXPECT_FALSE(dlg.DoBrowse());
    EXPECT_TRUE(dlg.m_strPath.isEmpty());
    EXPECT_TRUE(dlg.seen.contains(qs(tmp / "site" / "locked")));

    dlg.m_strInitDir = qs(tmp / deep);
    whenShown([&](DirBrowserDialog& d) {
        EXPECT_EQ(d.selectedPath(), qs(tmp / deep));
        d.okButton()->click();
    });
    ASSERT_TRUE(dlg.DoBrowse());
    EXPECT_EQ(dlg.m_strPath, qs(tmp / deep));
    EXPECT_GT(dlg.m_strPath.size(), 260);

    // A root that does not exist: no chooser at all.
    dlg.m_strRootDir = qs(tmp / "nowhere");
    // Nothing is queued here: a chooser that did open would have no one to close it.
    EXPECT_FALSE(dlg.DoBrowse());
}

namespace {
// A child that names its own tab.
class TitledChild : public QWidget {
public:
    QString tabTitle;

protected:
    bool event(QEvent* e) override
    {
        // The sender passes the address of its own QString in lParam; result 1 tells it the string
        // was filled. With an empty tabTitle the message goes on to QWidget, as for a plain child,
        // whose tab shows its window title.
        if (e->type() == platform::messageEventType(platform::kMsgTabTitle) && !tabTitle.isEmpty()) {
            auto* m = static_cast<platform::MessageEvent*>(e);
            *reinterpret_cast<QString*>(m->lParam()) = tabTitle;
            m->setResult(1);
            return true;
        }
        return QWidget::event(e);
    }
};

// Points the registry at a file in a temporary folder for one test. The destructor body runs
// before dir is destroyed, so the path is reset before the folder goes.
struct RegistryScope {
    testsupport::TempDir dir;
    RegistryScope() { platform::Registry::setInstancePath(dir / "registry.ini"); }
    ~RegistryScope() { platform::Registry::setInstancePath(std::nullopt); }
};
}  // namespace

TEST(TabWorkspace, TabsFollowTheChildren)
{
    widgettest::app();
    RegistryScope reg;
    QMainWindow frame;
    auto* mdi = new QMdiArea;
    frame.setCentralWidget(mdi);
    frame.resize(600, 400);
    QPixmap red(16, 16), blue(16, 16);
    red.fill(Qt::red);
    blue.fill(Qt::blue);
    auto* events = mdi->addSubWindow(new QWidget);
    events->setWindowTitle("Events");
    events->setWindowIcon(QIcon(red));
    auto* child = new TitledChild;
    child->tabTitle = "Floor plan 2";
    auto* plan = mdi->addSubWindow(child);
    // The child's own answer must win over this window title.
    plan->setWindowTitle("Plan");
    plan->setWindowIcon(QIcon(blue));
    frame.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&frame));

    COXTabClientWnd tabs;
    EXPECT_FALSE(tabs.LoadState("Tabs"));  // not attached, store says attached
    QMainWindow noMdi;
    EXPECT_FALSE(tabs.Attach(&noMdi));
    ASSERT_TRUE(tabs.Attach(&frame, COXTabClientWnd::TCS_BOTTOM));
    EXPECT_FALSE(tabs.Attach(&frame));
    QTabBar* bar = tabs.workspace()->tabBar();
    ASSERT_NE(bar, nullptr);
    ASSERT_EQ(bar->count(), 2);
    EXPECT_EQ(bar->tabText(0), "Events");
    EXPECT_EQ(bar->tabText(1), "Floor plan 2");
    EXPECT_FALSE(bar->tabIcon(0).isNull());
    EXPECT_EQ(bar->tabIcon(1).pixmap(16, 16).toImage().pixelColor(8, 8), QColor(Qt::blue));
    EXPECT_EQ(mdi->tabPosition(), QTabWidget::South);

    // A click on a tab activates its child; a double click maximises, another restores.
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(0).center());
    EXPECT_EQ(mdi->activeSubWindow(), events);
    widgettest::grabAs(frame, "tab-workspace");
    // Back to normal size first, so that the double click has something to maximise.
    events->showNormal();
    QTest::mouseDClick(bar, Qt::LeftButton, {}, bar->tabRect(0).center());
    EXPECT_TRUE(events->isMaximized());
    QTest::mouseDClick(bar, Qt::LeftButton, {}, bar->tabRect(0).center());
    EXPECT_FALSE(events->isMaximized());
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(1).center());
    EXPECT_EQ(mdi->activeSubWindow(), plan);

    // Data dragged over a tab brings its child forward; nothing can be dropped there.
    {
        // The events keep a pointer to data without owning it, so it has to outlive both.
        QMimeData data;
        data.setText("a door");
        const QPoint over = bar->tabRect(0).center();
        QDragEnterEvent enter(over, Qt::CopyAction, &data, Qt::LeftButton, {});
        QApplication::sendEvent(bar, &enter);
        // Accepted with IgnoreAction: the tab bar goes on receiving drag moves, yet offers no
        // drop.
        EXPECT_TRUE(enter.isAccepted());
        EXPECT_EQ(enter.dropAction(), Qt::IgnoreAction);
        EXPECT_EQ(mdi->activeSubWindow(), events);
        QDragMoveEvent move(bar->tabRect(1).center(), Qt::CopyAction, &data, Qt::LeftButton, {});
        QApplication::sendEvent(bar, &move);
        EXPECT_EQ(mdi->activeSubWindow(), plan);
        EXPECT_EQ(move.dropAction(), Qt::IgnoreAction);
    }

    // A third child gets its tab within a refresh.
    auto* third = mdi->addSubWindow(new QWidget);
    third->setWindowTitle("Report");
    third->show();
    tabs.workspace()->UpdateContents();
    ASSERT_EQ(bar->count(), 3);
    EXPECT_EQ(bar->tabText(2), "Report");

    // Saved state comes back: offset and style from the store.
    ASSERT_TRUE(tabs.SaveState("Tabs"));
    // The default of -1 tells a missing value from a stored one.
    EXPECT_EQ(platform::GetProfileInt("Tabs", "IsAttached", -1), 1);
    EXPECT_EQ(platform::GetProfileInt("Tabs", "Offset", -1), 5);
    EXPECT_EQ(platform::GetProfileInt("Tabs", "Style", -1), 2);
    // The store is changed behind the attached tabs, so LoadState has to replace a live offset and
    // style.
    platform::WriteProfileInt("Tabs", "Offset", 0);
    platform::WriteProfileInt("Tabs", "Style", int(COXTabClientWnd::TCS_VERTICAL));
    ASSERT_TRUE(tabs.LoadState("Tabs"));
    EXPECT_TRUE(tabs.IsAttached());
    EXPECT_EQ(tabs.workspace()->offset(), 0);
    EXPECT_EQ(mdi->tabPosition(), QTabWidget::West);
    EXPECT_EQ(mdi->contentsMargins(), QMargins(0, 0, 0, 0));

    platform::WriteProfileInt("Tabs", "IsAttached", 0);
    // A stored 0 detaches the tabs and counts as success; the first LoadState above failed because
    // the store asked for tabs that had not been attached yet.
    ASSERT_TRUE(tabs.LoadState("Tabs"));
    EXPECT_FALSE(tabs.IsAttached());
    EXPECT_EQ(mdi->viewMode(), QMdiArea::SubWindowView);
    EXPECT_TRUE(tabs.LoadState("Tabs"));  // detached and meant to be
    ASSERT_TRUE(tabs.SaveState("Tabs"));
    EXPECT_EQ(platform::GetProfileInt("Tabs", "Style", -1), 0x243);
}
