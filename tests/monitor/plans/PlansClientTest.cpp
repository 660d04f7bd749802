// Floor plans plugged into a whole client against the stand-in server: the demo site's plan
// opens at start-up with its doors in their live states, the pop-up table is made in the
// pop-up graphics folder, and "Pop Up Parameters" opens its dialog.
#include "tests/common/ClientTestSupport.h"

#include "monitor/plan/ui/CClientView.h"
#include "monitor/plan/ui/CDlgEditPic.h"
#include "monitor/plan/ui/CDlgPopTbl.h"
#include "monitor/plan/ui/PlansSubsystem.h"

#include "widgets/CPreviewFileDialog.h"

#include "core/CClientApp.h"
#include "core/CommandTable.h"
#include "core/SettingsKeys.h"
#include "core/ShowStates.h"
#include "core/ui/CMainFrame.h"
#include "core/ui/ClientRunner.h"

#include "platform/MessageService.h"
#include "platform/Registry.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QMdiArea>
#include <QMenu>
#include <QMdiSubWindow>
#include <QPointer>
#include <QPushButton>
#include <QTabBar>
#include <QTest>
#include <QTimer>

#include "tests/common/MenuActions.h"
#include "tests/common/WaitUntil.h"
#include "tests/monitor/ScriptedPrint.h"
#include "tests/monitor/plans/PlanFixtures.h"

#include <gtest/gtest.h>

#include <functional>

using namespace clienttest;

TEST(PlansClient, DemoPlanOpensLiveAtStartUp)
{
    Site site;
    // The site the README's run command serves.
    Standin standin("model", testsupport::readFile(testsupport::sourceDir() / "tests/peers/standin/demo-site.json"));
    site.configure(standin.port());
    platform::ScriptedMessageService boxes;
    std::filesystem::create_directories(site.data());
    const auto made = testsupport::run({testsupport::python(), (testsupport::sourceDir() / "scripts/demo-plan.py").string(),
                                        site.data().string()});
    ASSERT_EQ(made.exitCode, 0) << made.err;

    SubsystemList list;
    list.push_back(std::make_unique<PlansSubsystem>());
    ClientRunner runner(std::move(list));
    ASSERT_TRUE(runner.start({"tandreviel", "tandreviel"}));
    EXPECT_TRUE(boxes.boxes().empty()) << boxes.lastText().toStdString();

    CMainFrame& frame = *runner.frame();
    auto* view = frame.findChild<CClientView*>();
    ASSERT_TRUE(view);
    auto& syms = view->document().symbols();
    ASSERT_EQ(syms.size(), 7u);
    EXPECT_FALSE(view->document().picture.isNull());
    EXPECT_EQ(syms[0]->rt.state, 36u);  // the front door's word on the demo server
    EXPECT_EQ(syms[0]->pictureCount(), 3);
    EXPECT_EQ(std::filesystem::file_size(site.data() / "PopGra/PopGraphics.tbl"), 350004u);
    frame.resize(1000, 700);
    for (QWidget* w = view->parentWidget(); w; w = w->parentWidget())
        if (auto* sub = qobject_cast<QMdiSubWindow*>(w)) {
            sub->mdiArea()->setActiveSubWindow(sub);
            break;
        }
    QApplication::processEvents();  // the layout settled before the picture is taken
    frame.grab().save(QString::fromStdString((testsupport::artifactsDir() / "plans-client.png").string()));

    // The event list's view of the plan windows: by file name, opened through the frame.
    FloorPlanWindows* plans = runner.app().services().get<FloorPlanWindows>();
    ASSERT_TRUE(plans);
    EXPECT_EQ(plans->openPlans(), QStringList{"Default.pic"});
    plans->open("Default.pic");
    EXPECT_EQ(plans->openPlans(), (QStringList{"Default.pic", "Default.pic"}));
    plans->closeOldest();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(plans->openPlans(), QStringList{"Default.pic"});
    plans->flag("default.pic", 1, true);
    // The plan opened second is the one left.
    view = frame.findChild<CClientView*>();
    ASSERT_TRUE(view);
    auto& plan = view->document().symbols();

    // "Graphic contents" runs the editor on the active plan; left by Exit with nothing changed,
    // it comes back unchanged, scanning.
    bool edited = false;
    onNextModal([&](QWidget* w) {
        edited = qobject_cast<CDlgEditPic*>(w) != nullptr;
        if (auto* exit = w->findChild<QPushButton*>("c1"))
            exit->click();
        else
            w->close();
    });
    view->document().modified = false;
    // The plan answers the frame's enabling: editing for a level-63 operator, the scan only
    // while its timer is idle.
    EXPECT_TRUE(frame.commandEnabled(cmd::GraphicContents));
    EXPECT_EQ(frame.commandEnabled(cmd::PopIOScan), !view->timerArmed() && view->scanEnabled() && !plan.empty());
    // "Print" of the File menu prints the current plan after the print dialog.
    {
        ScriptedPrint print;
        const std::filesystem::path pdf = site.data() / "plan.pdf";
        print.answers = {QString::fromStdString(pdf.string())};
        EXPECT_TRUE(frame.commandEnabled(cmd::Print));
        EXPECT_TRUE(testsupport::chooseMenu(&frame, {"File", "Print"}));
        EXPECT_EQ(print.asked, 1);
        ASSERT_TRUE(std::filesystem::exists(pdf));
        const auto images = testsupport::run({"pdfimages", "-list", pdf.string()});
        EXPECT_NE(images.out.find("image"), std::string::npos) << images.out;
    }
    EXPECT_TRUE(testsupport::chooseMenu(&frame, {"Monitor", "Graphic contents"}));
    EXPECT_TRUE(edited);
    EXPECT_FALSE(view->document().modified);
    EXPECT_TRUE(view->scanEnabled());
    EXPECT_FALSE(view->operating());
    EXPECT_EQ(plan.size(), 7u);
    EXPECT_EQ(plan[0]->pictureCount(), 3);

    bool shown = false;
    onNextModal([&](QWidget* w) {
        shown = qobject_cast<CDlgPopTbl*>(w) != nullptr;
        if (auto* exit = w->findChild<QPushButton*>("c2"))
            exit->click();
        else
            w->close();
    });
    EXPECT_TRUE(testsupport::chooseMenu(&frame, {"Monitor", "Pop Up Parameters"}));
    EXPECT_TRUE(shown);

    // The plan frame's show state: a run that read ShowCmd 1 opens plans at the stored
    // rectangle, minimised when that flag is stored; a frame shown in its normal size stores
    // its rectangle when it closes (minimised: only the flags), and maximising one makes the
    // state 3 again.
    auto* mdi = frame.findChild<QMdiArea*>();
    // The area maximises a window it activates while the active one is maximised: start with
    // no maximised plan (the edited one without its changes).
    boxes.answer(platform::IDNO);
    for (QMdiSubWindow* w : mdi->subWindowList())
        if (qobject_cast<CClientView*>(w->widget()))
            w->close();
    QTest::qWait(20);
    // The window a plan opened in: the one not there before.
    auto openPlan = [&] {
        const auto before = mdi->subWindowList();
        plans->open("Default.pic");
        QTest::qWait(20);
        for (QMdiSubWindow* w : mdi->subWindowList())
            if (!before.contains(w))
                return w;
        return static_cast<QMdiSubWindow*>(nullptr);
    };
    settings::kClientViewLeft.set(50);
    settings::kClientViewTop.set(100);
    settings::kClientViewRight.set(400);
    settings::kClientViewBottom.set(200);
    ShowStates::instance().floorPlan = 1;
    settings::kClientViewIcon.set(1);
    settings::kClientViewMax.set(1);
    QMdiSubWindow* icon = openPlan();
    ASSERT_TRUE(icon);
    EXPECT_TRUE(icon->isMinimized());
    icon->close();
    QTest::qWait(20);
    // Closed minimised from maximised: both flags, the rectangle as it was.
    auto& reg = platform::Registry::instance();
    EXPECT_EQ(50u, reg.getInt("Settings", "ClientViewLeft").value_or(0));
    EXPECT_EQ(1u, reg.getInt("Settings", "ClientViewIcon").value_or(0));
    EXPECT_EQ(1u, reg.getInt("Settings", "ClientViewMax").value_or(0));
    settings::kClientViewIcon.set(0);
    settings::kClientViewMax.set(0);
    QMdiSubWindow* normal = openPlan();
    ASSERT_TRUE(normal);
    EXPECT_FALSE(normal->isMaximized());
    EXPECT_EQ(QRect(50, 100, 350, 100), normal->geometry());
    normal->setGeometry(60, 110, 400, 300);
    QTest::qWait(20);
    normal->close();
    QTest::qWait(20);
    EXPECT_EQ(60u, reg.getInt("Settings", "ClientViewLeft").value_or(0));
    EXPECT_EQ(410u, reg.getInt("Settings", "ClientViewBottom").value_or(0));
    EXPECT_EQ(0u, reg.getInt("Settings", "ClientViewIcon").value_or(9));
    QMdiSubWindow* again = openPlan();
    ASSERT_TRUE(again);
    EXPECT_EQ(QRect(60, 110, 400, 300), again->geometry());
    again->showMaximized();
    QTest::qWait(20);
    EXPECT_EQ(3, ShowStates::instance().floorPlan);
    runner.finish();
}

namespace {

// A client on the demo site with the plans subsystem, driven through its menus.
struct PlanClient {
    Site site;
    Standin standin{"model", testsupport::readFile(testsupport::sourceDir() / "tests/peers/standin/demo-site.json")};
    platform::ScriptedMessageService boxes;
    std::unique_ptr<ClientRunner> runner;
    bool ok = false;

    PlanClient()
    {
        site.configure(standin.port());
        std::filesystem::create_directories(site.data());
        const auto made = testsupport::run({testsupport::python(),
                                            (testsupport::sourceDir() / "scripts/demo-plan.py").string(),
                                            site.data().string()});
        EXPECT_EQ(made.exitCode, 0) << made.err;
        SubsystemList list;
        list.push_back(std::make_unique<PlansSubsystem>());
        runner = std::make_unique<ClientRunner>(std::move(list));
        ok = made.exitCode == 0 && runner->start({"tandreviel", "tandreviel"});
        if (ok)
            runner->frame()->resize(1000, 700);
        boxes.clear();
    }
    ~PlanClient()
    {
        if (ok)
            runner->finish();
    }
    CMainFrame& frame() { return *runner->frame(); }
    QMdiArea* mdi() { return frame().findChild<QMdiArea*>(); }
    int windows() { return int(mdi()->subWindowList().size()); }
    CClientView* active()
    {
        QMdiSubWindow* sub = mdi()->activeSubWindow();
        return sub ? qobject_cast<CClientView*>(sub->widget()) : nullptr;
    }
    // The menu entry as the operator sees it with its menu open.
    QAction* entry(const QStringList& path)
    {
        if (QAction* top = testsupport::menuBarAction(frame().menuBar(), {path.first()}); top && top->menu())
            emit top->menu()->aboutToShow();
        return testsupport::menuBarAction(frame().menuBar(), path);
    }
    bool choose(const QStringList& path)
    {
        const bool chosen = testsupport::chooseMenu(&frame(), path);
        settle();
        return chosen;
    }
    static void settle()
    {
        for (int i = 0; i < 5; ++i)
            QApplication::processEvents();
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    std::string data(const std::string& name) { return (site.data() / name).string(); }
};

// A plan over the start picture with `symbols` copies of one door symbol (node 1, label "A"),
// written by struct as the stored layout gives it.
void writeDoorPlan(const std::string& file, int symbols)
{
    plantest::py("import struct\n"
                 "def u(t, n):\n"
                 "    b = t.encode('utf-16-le'); return b + bytes(2 * n - len(b))\n"
                 "rec = struct.pack('<BBHHHII', 0, 1, 2, 0, 0, 1, 0) + u('', 62) + bytes(8) + struct.pack('<12H', 0, 0, 0, 10, 10, 10, 20, 10, 30, 0, 0, 0) + struct.pack('<ff', 1, 0) + u('A', 42) + u('', 42)\n"
                 "assert len(rec) == 348\n"
                 "n = " + std::to_string(symbols) + "\n"
                 "open(r'" + file + "', 'wb').write(struct.pack('<HH', 0x2105, n) + u('Dorielclient.jpg', 62) + rec * n)\n");
}

// The file chooser the operator answers: the path typed into its name field, then its Open (or
// Save) button. The field is set, not selectFile(): the chooser leaves its field alone while
// the field has the keyboard, and whether it has it yet depends on when the window system
// activated the chooser, so selectFile() left "*.pic" there on some runs (and the chooser's
// "File not found" box came up instead of the plan).
void answerChooser(const std::string& path)
{
    onNextModal([path](QWidget* w) {
        auto* chooser = qobject_cast<QFileDialog*>(w);
        ASSERT_TRUE(chooser) << w->metaObject()->className();
        auto* name = chooser->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        auto* buttons = chooser->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
        ASSERT_TRUE(name && buttons) << "the chooser has no name field or buttons";
        QPushButton* go = buttons->button(chooser->acceptMode() == QFileDialog::AcceptOpen ? QDialogButtonBox::Open
                                                                                           : QDialogButtonBox::Save);
        ASSERT_TRUE(go);
        name->setText(QString::fromStdString(path));
        ASSERT_EQ(chooser->selectedFiles(), QStringList{QString::fromStdString(path)});
        ASSERT_TRUE(go->isEnabled()) << go->text().toStdString() << " is greyed for " << path;
        go->click();
    });
}

// Every symbol of the active plan deleted in the editor ("Graphic contents"), one by one.
void deleteEverySymbolInTheEditor(PlanClient& c)
{
    onNextModal([](QWidget* w) {
        auto* list = w->findChild<QListWidget*>("c2147");
        ASSERT_TRUE(list);
        while (list->count() > 0) {
            QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(0)).center());
            QTest::mouseClick(w->findChild<QPushButton*>("c1410"), Qt::LeftButton);
        }
        QTest::mouseClick(w->findChild<QPushButton*>("c1"), Qt::LeftButton);
    });
    ASSERT_TRUE(c.choose({"Monitor", "Graphic contents"}));
}

// The start-up plan made current, its editor opened (Graphic contents) and there the picture
// chooser (Browser), handed to `use` with its file list; then the editor's Exit. Returns the
// picture name the editor showed once the chooser had closed.
QString usePictureChooser(PlanClient& c, const std::function<void(CPreviewFileDialog*, QListView*)>& use)
{
    EXPECT_FALSE(c.mdi()->subWindowList().isEmpty());
    if (c.mdi()->subWindowList().isEmpty())
        return {};
    c.mdi()->setActiveSubWindow(c.mdi()->subWindowList().first());
    QString chosen;
    onNextModal([&](QWidget* editor) {
        onNextModal([&](QWidget* w) {
            auto* chooser = qobject_cast<CPreviewFileDialog*>(w);
            ASSERT_TRUE(chooser) << w->metaObject()->className();
            auto* list = chooser->findChild<QListView*>("listView");
            ASSERT_TRUE(list);
            use(chooser, list);
        });
        editor->findChild<QPushButton*>("c1087")->click();
        chosen = editor->findChild<QLabel*>("c1364")->text();
        editor->findChild<QPushButton*>("c1")->click();
    });
    EXPECT_TRUE(c.choose({"Monitor", "Graphic contents"}));
    return chosen;
}

// Pixels of the chooser's preview pane, inside its frame, that are not the dialog's background.
int previewedPixels(CPreviewFileDialog* chooser)
{
    QApplication::processEvents();
    const QImage pane = chooser->previewPane()->grab().toImage();
    const QRgb bg = chooser->palette().color(QPalette::Window).rgb() & 0xFFFFFF;
    int n = 0;
    for (int y = 1; y < pane.height() - 1; ++y)
        for (int x = 1; x < pane.width() - 1; ++x)
            n += (pane.pixel(x, y) & 0xFFFFFF) != bg;
    return n;
}

}  // namespace

TEST(PlansClient, NewPlanDrawsItsTemplatePictureNotBlankAndIsSavedAndOpensAgainThroughTheMenus)
{
    PlanClient c;
    ASSERT_TRUE(c.ok);
    const int before = c.windows();  // the start-up plan
    ASSERT_TRUE(c.choose({"File", "New Graphic"}));
    ASSERT_EQ(c.windows(), before + 1);
    CClientView* view = c.active();
    ASSERT_TRUE(view);
    EXPECT_TRUE(view->document().path().isEmpty());
    EXPECT_TRUE(view->document().symbols().empty());
    EXPECT_EQ(view->document().background, "Dorielclient.jpg");
    // The template picture is drawn from the start.
    EXPECT_FALSE(view->document().picture.isNull());
    EXPECT_EQ(c.mdi()->activeSubWindow()->windowTitle(), "Untitled");
    // "Save As" waits for a change; "Save" is there for the plan at once.
    EXPECT_FALSE(c.entry({"File", "Save As..."})->isEnabled());
    EXPECT_TRUE(c.entry({"File", "Save"})->isEnabled());

    // A symbol placed in the editor.
    onNextModal([](QWidget* w) {
        ASSERT_TRUE(qobject_cast<CDlgEditPic*>(w));
        w->findChild<QLineEdit*>("c2148")->setText("3");
        w->findChild<QLineEdit*>("c1399")->setText("Lobby");
        w->findChild<QLineEdit*>("c1401")->setText("120");
        w->findChild<QPushButton*>("c1407")->click();
        w->findChild<QPushButton*>("c1")->click();
    });
    ASSERT_TRUE(c.choose({"Monitor", "Graphic contents"}));
    ASSERT_EQ(view->document().symbols().size(), 1u);
    EXPECT_TRUE(c.entry({"File", "Save As..."})->isEnabled());

    // "Save" of the untitled plan asks for its name as "Save As" does.
    const std::string file = c.data("Lobby.pic");
    answerChooser(file);
    ASSERT_TRUE(c.choose({"File", "Save"}));
    EXPECT_FALSE(view->document().modified);
    EXPECT_EQ(c.mdi()->activeSubWindow()->windowTitle(), "Lobby.pic");
    EXPECT_EQ(plantest::py("import struct\n"
                           "b = open(r'" + file + "', 'rb').read()\n"
                           "magic, n = struct.unpack_from('<HH', b)\n"
                           "back = b[4:128].decode('utf-16-le').split('\\0')[0]\n"
                           "area, node, kind = struct.unpack_from('<BBH', b, 128)\n"
                           "x, = struct.unpack_from('<H', b, 128 + 154)\n"
                           "label = b[128 + 180:128 + 264].decode('utf-16-le').split('\\0')[0]\n"
                           "print(len(b), hex(magic), n, back, area, node, x, label)\n"),
              "476 0x2105 1 Dorielclient.jpg 0 3 120 Lobby\n");
    EXPECT_TRUE(c.boxes.boxes().empty()) << c.boxes.lastText().toStdString();

    // Closed unchanged: no question; "Open Graphic" shows the saved plan.
    QPointer<CClientView> gone = view;
    c.mdi()->activeSubWindow()->close();
    c.settle();
    EXPECT_EQ(c.windows(), before);
    EXPECT_TRUE(gone.isNull()) << "the closed plan's view is still alive";
    EXPECT_TRUE(c.boxes.boxes().empty());
    answerChooser(file);
    ASSERT_TRUE(c.choose({"File", "Open Graphic"}));
    ASSERT_EQ(c.windows(), before + 1);
    view = c.active();
    ASSERT_TRUE(view);
    EXPECT_EQ(QFileInfo(view->document().path()).fileName(), "Lobby.pic");
    ASSERT_EQ(view->document().symbols().size(), 1u);
    EXPECT_EQ(view->document().symbols()[0]->rec.node, 3);
    EXPECT_EQ(QString::fromStdU16String(view->document().symbols()[0]->rec.label), "Lobby");
    EXPECT_FALSE(view->document().picture.isNull());
    // The event list finds it by its new name.
    EXPECT_TRUE(c.runner->app().services().get<FloorPlanWindows>()->openPlans().contains("Lobby.pic"));
    QApplication::processEvents();  // the layout settled before the picture is taken
    c.frame().grab().save(QString::fromStdString((testsupport::artifactsDir() / "plans-saved-reopened.png").string()));
}

// A new plan has no symbol to scan: its scan stops at once, and "POPIO Scan", which would only
// start it again to stop, is greyed where its rule offers it whenever the scan is idle.
TEST(PlansClient, PopIOScanIsGreyOnAPlanWithoutSymbols_NotAsWritten)
{
    PlanClient c;
    ASSERT_TRUE(c.ok);
    ASSERT_TRUE(c.choose({"File", "New Graphic"}));
    CClientView* view = c.active();
    ASSERT_TRUE(view);
    ASSERT_TRUE(view->document().symbols().empty());
    view->activateWindow();
    view->setFocus();
    // The first pass finds no symbol and leaves the timer off.
    ASSERT_TRUE(testsupport::waitUntil(
        [&] {
            QApplication::processEvents();
            return !view->timerArmed();
        },
        std::chrono::seconds(20)));
    EXPECT_TRUE(view->scanEnabled());
    QAction* scan = c.entry({"Monitor", "POPIO Scan"});
    ASSERT_TRUE(scan);
    EXPECT_FALSE(scan->isEnabled());
    QApplication::processEvents();
    c.frame().grab().save(QString::fromStdString((testsupport::artifactsDir() / "plans-new-popio-scan.png").string()));
    // The Monitor menu as the operator opens it over the new plan.
    if (QMenu* menu = testsupport::menuBarAction(c.frame().menuBar(), {"Monitor"})->menu()) {
        menu->adjustSize();
        menu->grab().save(
            QString::fromStdString((testsupport::artifactsDir() / "plans-new-popio-scan-menu.png").string()));
    }
}

TEST(PlansClient, ChangedPlanAsksBeforeItCloses)
{
    PlanClient c;
    ASSERT_TRUE(c.ok);
    const std::string file = c.data("Two.pic");
    writeDoorPlan(file, 2);
    ASSERT_EQ(std::filesystem::file_size(file), 128u + 2 * 348u);
    const int before = c.windows();
    struct Case {
        int answer;
        bool stays;
        uintmax_t size;  // of the file afterwards
    };
    for (const Case& k : {Case{platform::IDCANCEL, true, 824}, Case{platform::IDNO, false, 824},
                          Case{platform::IDYES, false, 128}}) {
        SCOPED_TRACE(k.answer);
        answerChooser(file);
        ASSERT_TRUE(c.choose({"File", "Open Graphic"}));
        CClientView* view = c.active();
        ASSERT_TRUE(view);
        ASSERT_EQ(view->document().symbols().size(), 2u);
        // The symbols go one by one in the editor; the plan's view never offers them all at once.
        EXPECT_FALSE(c.entry({"Monitor", "Clear All Pps"})->isEnabled());
        if (k.stays) {
            QMenu* monitor = testsupport::menuBarAction(c.frame().menuBar(), {"Monitor"})->menu();
            monitor->popup(c.frame().mapToGlobal(QPoint(40, 40)));
            QApplication::processEvents();
            monitor->grab().save(QString::fromStdString((testsupport::artifactsDir() / "plans-monitor-menu.png").string()));
            monitor->hide();
        }
        c.boxes.clear();
        deleteEverySymbolInTheEditor(c);
        EXPECT_TRUE(view->document().symbols().empty());
        EXPECT_TRUE(view->document().modified);
        c.boxes.answer(k.answer);
        c.mdi()->activeSubWindow()->close();
        c.settle();
        ASSERT_EQ(c.boxes.boxes().size(), 1u);
        EXPECT_EQ(c.boxes.boxes()[0].text, "Save changes to Two.pic?");
        EXPECT_EQ(c.boxes.boxes()[0].type & platform::MB_TYPEMASK, platform::MB_YESNOCANCEL);
        EXPECT_EQ(c.windows(), before + (k.stays ? 1 : 0));
        EXPECT_EQ(std::filesystem::file_size(file), k.size);
        if (k.stays) {
            c.boxes.answer(platform::IDNO);
            c.mdi()->activeSubWindow()->close();
            c.settle();
            EXPECT_EQ(c.windows(), before);
        }
    }
}

// File > Exit and the window's close button (the window system's close, once nobody is logged
// in) both ask a changed plan's save question first, and Cancel keeps the program and the plan.
TEST(PlansClient, ExitAndTheCloseButtonAskForAChangedPlanAndCancelKeepsTheProgram)
{
    for (const bool closeButton : {false, true}) {
        SCOPED_TRACE(closeButton ? "close button" : "File > Exit");
        PlanClient c;
        ASSERT_TRUE(c.ok);
        const std::string file = c.data("Two.pic");
        writeDoorPlan(file, 1);
        answerChooser(file);
        ASSERT_TRUE(c.choose({"File", "Open Graphic"}));
        ASSERT_TRUE(c.active());
        deleteEverySymbolInTheEditor(c);
        ASSERT_TRUE(c.active()->document().modified);
        // Exit is offered once nobody is logged in: a log-in that is cancelled.
        c.frame().setLoginPrompt([](CMainFrame&) { return false; });
        ASSERT_TRUE(c.choose({"File", "Login"}));
        if (closeButton) {
            c.frame().showNormal();
            c.settle();
            ASSERT_TRUE(c.frame().windowHandle());
        }
        const auto exitRuns = [&c, closeButton] {
            QTimer guard;
            guard.setSingleShot(true);
            QObject::connect(&guard, &QTimer::timeout, [] { QApplication::exit(1); });
            guard.start(5000);
            QTimer::singleShot(0, [&c, closeButton] {
                if (!closeButton) {
                    c.choose({"File", "Exit"});
                    return;
                }
                // Delivered to the frame's window as the platform delivers the close button.
                QCloseEvent e;
                QCoreApplication::sendEvent(c.frame().windowHandle(), &e);
                if (e.isAccepted())
                    QApplication::exit(0);
            });
            return QApplication::exec() == 0;
        };
        c.boxes.clear();
        c.boxes.answer(platform::IDCANCEL);
        EXPECT_FALSE(exitRuns()) << "Cancel keeps the program and the plan";
        ASSERT_EQ(c.boxes.boxes().size(), 1u);
        EXPECT_EQ(c.boxes.boxes()[0].text, "Save changes to Two.pic?");
        EXPECT_EQ(std::filesystem::file_size(file), 128u + 348u);
        c.boxes.answer(platform::IDYES);
        EXPECT_TRUE(exitRuns());
        EXPECT_EQ(std::filesystem::file_size(file), 128u) << "saved without its symbol";
    }
}

// File > BackUp closes the plans while files are copied: a changed one asks first, as its own
// close does, and Cancel there leaves every window open and opens no backup dialog; after No,
// every plan closed (a new one that has no file too) opens again once the dialog has closed.
TEST(PlansClient, BackUpAsksForAChangedPlanFirstAndOpensEveryPlanAgain)
{
    PlanClient c;
    ASSERT_TRUE(c.ok);
    const std::string file = c.data("Two.pic");
    writeDoorPlan(file, 2);
    ASSERT_TRUE(c.choose({"File", "New Graphic"}));
    answerChooser(file);
    ASSERT_TRUE(c.choose({"File", "Open Graphic"}));
    ASSERT_TRUE(c.active());
    deleteEverySymbolInTheEditor(c);
    ASSERT_TRUE(c.active()->document().modified);
    auto titles = [&c] {
        QStringList t;
        for (QMdiSubWindow* sub : c.mdi()->subWindowList())
            t << sub->windowTitle();
        t.sort();
        return t;
    };
    const QStringList before = titles();
    // The day's list and the start-up plan, then the two plans opened here.
    ASSERT_EQ(before.size(), 4) << before.join(",").toStdString();
    ASSERT_TRUE(before.contains("Untitled"));

    struct Case {
        int answer;
        bool dialog;
        QStringList after;
    } cases[] = {{platform::IDCANCEL, false, before}, {platform::IDNO, true, before}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.answer);
        c.boxes.clear();
        c.boxes.answer(k.answer);
        int openDuring = -1;
        bool chosen = false;
        // The backup dialog, if one comes, is left by its Exit button.
        const bool dialog = clienttest::leavingBackupDialog([&] { chosen = c.choose({"File", "BackUp Re.."}); },
                                                            [&](QWidget*) { openDuring = c.windows(); });
        ASSERT_TRUE(chosen);
        c.settle();
        ASSERT_EQ(c.boxes.boxes().size(), 1u);
        EXPECT_EQ(c.boxes.boxes()[0].text, "Save changes to Two.pic?");
        EXPECT_EQ(dialog, k.dialog);
        if (k.dialog) {
            EXPECT_EQ(openDuring, 0);
        }
        EXPECT_EQ(titles(), k.after) << titles().join(",").toStdString();
        EXPECT_EQ(std::filesystem::file_size(file), 128u + 2 * 348u) << "the plan's file as it was";
    }
}

// The plan's editor (Graphic contents) left with Escape, nothing changed: the plan is not marked
// changed, and BackUp then closes it without asking to save it (as written, every run of the
// editor marked the plan changed, and BackUp asked to save a plan nobody edited).
TEST(PlansClient, EditorLeftWithEscapeLeavesThePlanUnchangedAndBackUpAsksNothing_NotAsWritten)
{
    PlanClient c;
    ASSERT_TRUE(c.ok);
    for (QMdiSubWindow* sub : c.mdi()->subWindowList())
        if (qobject_cast<CClientView*>(sub->widget()))
            c.mdi()->setActiveSubWindow(sub);
    ASSERT_TRUE(c.active());
    ASSERT_FALSE(c.active()->document().modified);
    bool edited = false;
    onNextModal([&](QWidget* w) {
        edited = qobject_cast<CDlgEditPic*>(w) != nullptr;
        QTest::keyClick(w, Qt::Key_Escape);
    });
    ASSERT_TRUE(c.choose({"Monitor", "Graphic contents"}));
    ASSERT_TRUE(edited);
    ASSERT_TRUE(c.active());
    EXPECT_FALSE(c.active()->document().modified);

    c.boxes.clear();
    bool chosen = false;
    const bool dialog = clienttest::leavingBackupDialog([&] { chosen = c.choose({"File", "BackUp Re.."}); });
    ASSERT_TRUE(chosen);
    c.settle();
    EXPECT_TRUE(dialog);
    EXPECT_TRUE(c.boxes.boxes().empty()) << c.boxes.lastText().toStdString();
}

TEST(PlansClient, PlanThatDoesNotOpenGivesNoWindow)
{
    PlanClient c;
    ASSERT_TRUE(c.ok);
    testsupport::writeFile(c.site.data() / "Foreign.pic", "not a floor plan");
    plantest::py("import struct\n"
                 "name = 'Gone.jpg'.encode('utf-16-le')\n"
                 "open(r'" + c.data("NoPicture.pic") + "', 'wb').write(struct.pack('<HH', 0x2105, 0) + name + bytes(124 - len(name)))\n");
    const int before = c.windows();
    // From the menu: the message, or the picture's question; no window either way.
    answerChooser(c.data("Foreign.pic"));
    ASSERT_TRUE(c.choose({"File", "Open Graphic"}));
    EXPECT_EQ(c.windows(), before);
    ASSERT_EQ(c.boxes.boxes().size(), 1u);
    EXPECT_EQ(c.boxes.lastText(), QStringLiteral("Cannot open the floor plan %1 !").arg(QString::fromStdString(c.data("Foreign.pic"))));
    c.boxes.clear();
    c.boxes.answer(platform::IDNO);
    answerChooser(c.data("NoPicture.pic"));
    ASSERT_TRUE(c.choose({"File", "Open Graphic"}));
    EXPECT_EQ(c.windows(), before);
    ASSERT_EQ(c.boxes.boxes().size(), 1u);
    EXPECT_EQ(c.boxes.lastText(), QStringLiteral("Cann't open File: %1 !, Skip this Next Time ?").arg(QString::fromStdString(c.data("Gone.jpg"))));

    // Popped up by events, again and again: nothing asks, no window is added.
    FloorPlanWindows* plans = c.runner->app().services().get<FloorPlanWindows>();
    ASSERT_TRUE(plans);
    const QStringList open = plans->openPlans();
    c.boxes.clear();
    for (int i = 0; i < 6; ++i)
        for (const char* name : {"Foreign.pic", "NoPicture.pic", "Missing.pic"})
            plans->open(QString::fromLatin1(name));
    c.settle();
    EXPECT_TRUE(c.boxes.boxes().empty()) << c.boxes.lastText().toStdString();
    EXPECT_EQ(c.windows(), before);
    EXPECT_EQ(plans->openPlans(), open);
}

TEST(PlansClient, EditorsPictureChooserListsBitmapsAndJpegs)
{
    PlanClient c;
    ASSERT_TRUE(c.ok);
    testsupport::writeFile(c.site.data() / "Notes.txt", "not a picture");
    // The start-up plan is the current window.
    ASSERT_FALSE(c.mdi()->subWindowList().isEmpty());
    auto* view = qobject_cast<CClientView*>(c.mdi()->subWindowList().first()->widget());
    ASSERT_TRUE(view);
    ASSERT_EQ(view->document().background, "Plan.bmp");
    QStringList listed, asJpeg;
    int previewed = 0;
    const QString chosen = usePictureChooser(c, [&](CPreviewFileDialog* chooser, QListView* list) {
        // The files listed (the folders are there to walk into).
        const QDir folder(chooser->directory());
        auto names = [&] {
            QStringList out;
            for (int r = 0; r < list->model()->rowCount(list->rootIndex()); ++r) {
                const QModelIndex at = list->model()->index(r, 0, list->rootIndex());
                if ((at.flags() & Qt::ItemIsEnabled) && QFileInfo(folder.filePath(at.data().toString())).isFile())
                    out << at.data().toString();
            }
            out.sort();
            return out;
        };
        // The first filter's files, then the second's; the picture previewed.
        // The folder's listing arrives in parts: wait until it shows what the disk holds
        // under the filter (a filter that fails shows something else and the check below says so).
        const QStringList bmpOnDisk = folder.entryList({"*.bmp"}, QDir::Files, QDir::Name);
        EXPECT_TRUE(QTest::qWaitFor([&] { return names() == bmpOnDisk; }, 5000))
            << "the chooser lists " << names().join(' ').toStdString() << ", the folder holds "
            << bmpOnDisk.join(' ').toStdString();
        listed = names();
        chooser->selectNameFilter("JPEG Files (*.jpg)");
        EXPECT_TRUE(QTest::qWaitFor([&] { return !names().isEmpty() && !names().contains("Plan.bmp"); }, 5000))
            << "the JPEG filter lists " << names().join(' ').toStdString();
        asJpeg = names();
        for (int r = 0; r < list->model()->rowCount(list->rootIndex()); ++r) {
            const QModelIndex at = list->model()->index(r, 0, list->rootIndex());
            if (at.data().toString() == "Dorielclient.jpg")
                list->setCurrentIndex(at);
        }
        previewed = previewedPixels(chooser);
        chooser->grab().save(QString::fromStdString((testsupport::artifactsDir() / "plans-picture-chooser.png").string()));
        static_cast<QDialog*>(chooser)->accept();  // the dialog's own button
    });
    EXPECT_EQ(listed, QStringList{"Plan.bmp"});
    EXPECT_EQ(asJpeg, QStringList{"Dorielclient.jpg"});
    EXPECT_GT(previewed, 1000);
    EXPECT_EQ(chosen, "Dorielclient.jpg");
    EXPECT_EQ(view->document().background, "Dorielclient.jpg");
    EXPECT_FALSE(view->document().picture.isNull());
    // The plan keeps the change for the operator to save or drop.
    c.boxes.answer(platform::IDNO);
}

// The picture chooser previews what is selected: a bitmap previewed while its filter lists it
// leaves the pane when the JPEG filter no longer lists it; the JPEG then selected fills it again.
TEST(PlansClient, PictureChooserPreviewFollowsTheFilter)
{
    PlanClient c;
    ASSERT_TRUE(c.ok);
    int withBitmap = 0, afterFilter = 0, withJpeg = 0;
    usePictureChooser(c, [&](CPreviewFileDialog* chooser, QListView* list) {
        const auto find = [list](const QString& name) {
            for (int r = 0; r < list->model()->rowCount(list->rootIndex()); ++r)
                if (const QModelIndex at = list->model()->index(r, 0, list->rootIndex()); at.data().toString() == name)
                    return at;
            return QModelIndex();
        };
        EXPECT_TRUE(QTest::qWaitFor([&] { return find("Plan.bmp").isValid(); }, 5000));
        list->setCurrentIndex(find("Plan.bmp"));
        withBitmap = previewedPixels(chooser);
        // The filter box's next entry picked with the keyboard, as the operator picks it.
        auto* types = chooser->findChild<QComboBox*>("fileTypeCombo");
        ASSERT_TRUE(types);
        ASSERT_EQ(types->findText("JPEG Files (*.jpg)"), types->currentIndex() + 1);
        QTest::keyClick(types, Qt::Key_Down);
        ASSERT_EQ(types->currentText(), "JPEG Files (*.jpg)");
        EXPECT_TRUE(QTest::qWaitFor([&] { return !find("Plan.bmp").isValid() && find("Dorielclient.jpg").isValid(); },
                                    5000));
        afterFilter = previewedPixels(chooser);
        chooser->grab().save(
            QString::fromStdString((testsupport::artifactsDir() / "plans-chooser-filter-changed.png").string()));
        list->setCurrentIndex(find("Dorielclient.jpg"));
        withJpeg = previewedPixels(chooser);
        chooser->reject();
    });
    EXPECT_GT(withBitmap, 1000);
    EXPECT_EQ(afterFilter, 0);
    EXPECT_GT(withJpeg, 1000);
}

namespace {

// A plan as an older station wrote it: the back door with its picture name in "/" form and
// set row 0 (another station's list), a scale of more places than the editor shows, and a
// reserved byte set; then a lamp stored in the "\" form every site uses.
void writeStationPlan(const std::string& file)
{
    plantest::py("import struct\n"
                 "def u(t, n):\n"
                 "    b = t.encode('utf-16-le'); return b + bytes(2 * n - len(b))\n"
                 "def rec(node, kind, base, row, label, x, y, scale):\n"
                 "    return (struct.pack('<BBHHHII', 0, node, kind, 0, 0, 1, 0) + u(base, 62) + bytes([0, 0, 7, 0, 0, 0, 160, 0])\n"
                 "            + struct.pack('<12H', row, 0, 2, x, y, x - 10, y + 52, x, y, 0, 0, 0) + struct.pack('<ff', scale, 0.25)\n"
                 "            + u(label, 42) + u('', 42))\n"
                 "recs = rec(2, 2, 'Door/Door_A_M', 0, 'Back door', 60, 120, 0.1234567) + rec(4, 5, 'Lamp\\\\Lamp_A_M', 13, 'Lift power', 300, 330, 1)\n"
                 "open(r'" + file + "', 'wb').write(struct.pack('<HH', 0x2105, 2) + u('Plan.bmp', 62) + recs)\n");
}

// Pixels of a picture in the door's open-state red.
int redPixels(const QImage& img)
{
    int n = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) {
            const QColor c = img.pixelColor(x, y);
            n += c.red() > 200 && c.green() < 40 && c.blue() < 40;
        }
    return n;
}

}  // namespace

TEST(PlansClient, EditorUpdateKeepsUntouchedFieldsStoresBackslashNamesAndScansAgainNotWaitingForPopIOScan)
{
    PlanClient c;
    ASSERT_TRUE(c.ok);
    const std::string file = c.data("Station.pic");
    writeStationPlan(file);
    answerChooser(file);
    ASSERT_TRUE(c.choose({"File", "Open Graphic"}));
    CClientView* view = c.active();
    ASSERT_TRUE(view);
    ASSERT_EQ(view->document().symbols().size(), 2u);
    // The "/" form of an older plan still finds its pictures.
    EXPECT_EQ(view->document().symbols()[0]->pictureCount(), 3);

    struct Seen {
        bool updateAfterClick = false, deleteAfterClick = false;
        QString set;
        int previewRed = 0;
    } seen;
    onNextModal([&](QWidget* w) {
        auto* list = w->findChild<QListWidget*>("c2147");
        ASSERT_TRUE(list);
        ASSERT_EQ(list->count(), 2);
        // A mouse click on the back door's line: Update and Delete are offered.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(0)).center());
        seen.updateAfterClick = w->findChild<QPushButton*>("c1408")->isEnabled();
        seen.deleteAfterClick = w->findChild<QPushButton*>("c1410")->isEnabled();
        // The set its pictures come from, and that set's picture in the preview.
        seen.set = w->findChild<QComboBox*>("c2156")->currentText();
        seen.previewRed = redPixels(w->findChild<QLabel*>("c2222")->grab().toImage());
        w->grab().save(QString::fromStdString((testsupport::artifactsDir() / "plans-editor-clicked.png").string()));
        // Only the label changes.
        w->findChild<QLineEdit*>("c1399")->setText("Rear door");
        QTest::mouseClick(w->findChild<QPushButton*>("c1408"), Qt::LeftButton);
        // A new symbol of the door set: its picture name in the stored form.
        auto* set = w->findChild<QComboBox*>("c2156");
        set->setCurrentIndex(set->findText("Door"));
        w->findChild<QComboBox*>("c2157")->setCurrentIndex(0);
        w->findChild<QComboBox*>("c2158")->setCurrentIndex(w->findChild<QComboBox*>("c2158")->findText("M"));
        w->findChild<QLineEdit*>("c1399")->setText("Side door");
        w->findChild<QLineEdit*>("c1401")->setText("400");
        QTest::mouseClick(w->findChild<QPushButton*>("c1407"), Qt::LeftButton);
        QTest::mouseClick(w->findChild<QPushButton*>("c1"), Qt::LeftButton);
    });
    ASSERT_TRUE(c.choose({"Monitor", "Graphic contents"}));
    EXPECT_TRUE(c.boxes.boxes().empty()) << c.boxes.lastText().toStdString();
    EXPECT_TRUE(seen.updateAfterClick);
    EXPECT_TRUE(seen.deleteAfterClick);
    EXPECT_EQ(seen.set, "Door");
    EXPECT_GT(seen.previewRed, 20);
    ASSERT_EQ(view->document().symbols().size(), 3u);
    // The symbol added in the "\" form finds its pictures.
    EXPECT_EQ(view->document().symbols()[2]->pictureCount(), 3);

    ASSERT_TRUE(c.choose({"File", "Save"}));
    EXPECT_FALSE(view->document().modified);
    // Read back by struct: every field of the back door but its label as it was stored.
    EXPECT_EQ(plantest::py("import struct\n"
                           "b = open(r'" + file + "', 'rb').read()\n"
                           "for i in range(struct.unpack_from('<H', b, 2)[0]):\n"
                           "    r = b[128 + 348 * i:128 + 348 * (i + 1)]\n"
                           "    base = r[16:140].decode('utf-16-le').split('\\0')[0]\n"
                           "    label = r[180:264].decode('utf-16-le').split('\\0')[0]\n"
                           "    print(r[1], struct.unpack_from('<H', r, 2)[0], base, r[142], struct.unpack_from('<HHH', r, 148),\n"
                           "          struct.unpack_from('<HH', r, 154), '%.7f' % struct.unpack_from('<f', r, 172), label)\n"),
              "2 2 Door/Door_A_M 7 (0, 0, 2) (60, 120) 0.1234567 Rear door\n"
              "4 5 Lamp\\Lamp_A_M 7 (13, 0, 2) (300, 330) 1.0000000 Lift power\n"
              // The fields as shown (the back door's), its picture name from set, letter and size.
              "2 2 Door\\Door_A_M 0 (7, 0, 2) (400, 120) 0.1234570 Side door\n");

    // After the edit the doors answer again: the scan starts by itself and a right-click on
    // the back door brings up its command menu.
    EXPECT_TRUE(view->timerArmed());
    c.frame().activateWindow();
    view->setFocus();
    EXPECT_TRUE(pumpUntil([&] { return view->operating(); }, 10000)) << "the plan never scanned after the edit";
    const QPoint door = view->document().symbols()[0]->GetSymbolRect().center();
    EXPECT_TRUE(testsupport::choosePopup([&] { QTest::mouseClick(view, Qt::RightButton, {}, door); }, "Pulse On", 5000));
}

TEST(PlansClient, PrintedPlanShowsSymbolPicturesNotStateTextsAloneAndPrintDirectlySaysWhenNoPrinter)
{
    // No printer anywhere: the print system is pointed at a server that is not there.
    testsupport::TempDir cups;
    qputenv("CUPS_SERVER", QByteArray::fromStdString((cups.path() / "none.sock").string()));
    PlanClient c;
    ASSERT_TRUE(c.ok);
    ASSERT_FALSE(c.mdi()->subWindowList().isEmpty());
    c.mdi()->setActiveSubWindow(c.mdi()->subWindowList().first());
    CClientView* view = c.active();
    ASSERT_TRUE(view);
    ASSERT_EQ(view->document().symbols().size(), 7u);
    QApplication::processEvents();
    view->render();  // the layout on screen that the page follows

    ScriptedPrint print;
    const std::string pdf = c.data("plan.pdf");
    print.answers = {QString::fromStdString(pdf)};
    ASSERT_TRUE(c.choose({"File", "Print"}));
    ASSERT_TRUE(std::filesystem::exists(pdf));
    const std::string png = (testsupport::artifactsDir() / "plans-demo-print").string();
    const auto made = testsupport::run({"pdftoppm", "-r", std::to_string(view->logicalDpiX()), "-png", "-singlefile", pdf, png});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    const QImage page(QString::fromStdString(png + ".png"));
    ASSERT_FALSE(page.isNull());
    // Screen pixels at their size on paper, the window shrunk to the page when larger.
    const double f = std::min({1.0, page.width() / double(view->width()), page.height() / double(view->height())});
    // Each symbol's rectangle on paper holds its picture: the door's brown frame, the lamp's
    // grey foot (neither is in the plan's own picture).
    for (const auto& s : view->document().symbols()) {
        const QRect r = s->GetSymbolRect();
        SCOPED_TRACE(QString::fromStdU16String(s->rec.label).toStdString());
        ASSERT_FALSE(r.isEmpty());
        int marks = 0;
        for (int y = int(r.top() * f); y <= int(r.bottom() * f); ++y)
            for (int x = int(r.left() * f); x <= int(r.right() * f); ++x) {
                const QColor px = page.pixelColor(x, y);
                const bool brown = px.red() >= 35 && px.red() <= 95 && px.green() >= 20 && px.green() <= 65 &&
                                   px.blue() <= 40 && px.red() > px.green() + 8;
                const bool foot = std::abs(px.red() - 120) <= 14 && std::abs(px.green() - 120) <= 14 &&
                                  std::abs(px.blue() - 120) <= 14;
                marks += s->rec.kind == plan::Reader ? brown : foot;
            }
        EXPECT_GT(marks, 10) << "no symbol picture printed at " << r.x() << "," << r.y();
    }
    // The labels go with them, as text.
    const auto text = testsupport::run({"pdftotext", pdf, "-"});
    EXPECT_NE(text.out.find("Back door"), std::string::npos) << text.out;

    // "Print Directly" with no printer to print on: the operator is told, nothing is printed.
    c.boxes.clear();
    ASSERT_TRUE(c.choose({"File", "Print Directly"}));
    ASSERT_EQ(c.boxes.boxes().size(), 1u);
    EXPECT_EQ(c.boxes.lastText(), "No printer found!");
    EXPECT_EQ(print.asked, 1);
}

TEST(PlansClient, SecondPlanKeepsEveryWindowTabbedAndMaximised)
{
    PlanClient c;
    ASSERT_TRUE(c.ok);
    const std::string second = c.data("Two.pic");
    writeDoorPlan(second, 1);
    c.frame().show();
    c.settle();
    // The area shows tabs; the window of the current tab is maximised over the whole area (the
    // others lie under it), none is minimised, and the next plans open maximised.
    auto tabbed = [&](const std::string& when) {
        SCOPED_TRACE(when);
        EXPECT_EQ(c.mdi()->viewMode(), QMdiArea::TabbedView);
        QMdiSubWindow* shown = c.mdi()->currentSubWindow();
        ASSERT_TRUE(shown);
        EXPECT_TRUE(shown->isMaximized()) << shown->windowTitle().toStdString();
        EXPECT_EQ(shown->geometry(), c.mdi()->viewport()->rect()) << shown->windowTitle().toStdString();
        for (QMdiSubWindow* w : c.mdi()->subWindowList())
            EXPECT_FALSE(w->isMinimized()) << w->windowTitle().toStdString();
        EXPECT_EQ(ShowStates::instance().floorPlan, 3);
    };
    // Each window, switched to by its tab, fills the area.
    auto everyTab = [&](const std::string& when) {
        auto* bar = c.mdi()->findChild<QTabBar*>(QString(), Qt::FindDirectChildrenOnly);
        ASSERT_TRUE(bar);
        ASSERT_EQ(bar->count(), c.windows());
        const int current = bar->currentIndex();
        for (int i = 0; i < bar->count(); ++i) {
            bar->setCurrentIndex(i);
            c.settle();
            tabbed(when + ", tab " + std::to_string(i));
        }
        bar->setCurrentIndex(current);
        c.settle();
    };
    // A window's own placement runs on a later turn of the loop: wait until the shown one is
    // placed (the checks that follow say what is wrong when it never is).
    auto placed = [&](int windows) {
        static_cast<void>(QTest::qWaitFor(
            [&] {
                QMdiSubWindow* w = c.mdi()->currentSubWindow();
                return c.windows() == windows && w && w->isMaximized() && w->geometry() == c.mdi()->viewport()->rect();
            },
            10000));
        c.settle();
    };
    const int before = c.windows();
    ASSERT_GE(before, 1);
    tabbed("at start-up");
    ASSERT_TRUE(c.choose({"File", "New Graphic"}));
    placed(before + 1);
    ASSERT_EQ(c.windows(), before + 1);
    tabbed("a new plan");
    answerChooser(second);
    ASSERT_TRUE(c.choose({"File", "Open Graphic"}));
    placed(before + 2);
    ASSERT_EQ(c.windows(), before + 2);
    tabbed("a plan opened");
    c.frame().grab().save(QString::fromStdString((testsupport::artifactsDir() / "plans-second-plan-tabs.png").string()));
    everyTab("switched");
    // The shown plan closed by its tab's button: the one shown next fills the area.
    auto* bar = c.mdi()->findChild<QTabBar*>(QString(), Qt::FindDirectChildrenOnly);
    c.boxes.answer(platform::IDNO);
    emit bar->tabCloseRequested(bar->currentIndex());
    placed(before + 1);
    ASSERT_EQ(c.windows(), before + 1);
    tabbed("a plan closed");
    everyTab("after the close");
    // Another plan after all that still opens maximised.
    answerChooser(second);
    ASSERT_TRUE(c.choose({"File", "Open Graphic"}));
    placed(before + 2);
    tabbed("opened again");
    c.frame().grab().save(QString::fromStdString((testsupport::artifactsDir() / "plans-plan-closed-tabs.png").string()));
}
