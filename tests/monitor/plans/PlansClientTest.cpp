// Floor plans plugged into a whole client against the stand-in server: the demo site's plan
// opens at start-up with its doors in their live states, the pop-up table is made in the
// pop-up graphics folder, and "Pop Up Parameters" opens its dialog.
#include "tests/common/ClientTestSupport.h"

#include "monitor/plan/ui/CClientView.h"
#include "monitor/plan/ui/CDlgEditPic.h"
#include "monitor/plan/ui/CDlgPopTbl.h"
#include "monitor/plan/ui/PlansSubsystem.h"

#include "core/CClientApp.h"
#include "core/CommandTable.h"
#include "core/SettingsKeys.h"
#include "core/ShowStates.h"
#include "core/ui/CMainFrame.h"
#include "core/ui/ClientRunner.h"

#include "platform/MessageService.h"
#include "platform/Registry.h"

#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPushButton>
#include <QTest>

#include "tests/monitor/ScriptedPrint.h"

#include <gtest/gtest.h>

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
    QTest::qWait(50);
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

    // "Graphic contents" runs the editor on the active plan; it comes back modified, scanning.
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
    EXPECT_EQ(frame.commandEnabled(cmd::PopIOScan), !view->timerArmed() && view->scanEnabled());
    // "Print" of the File menu prints the current plan after the print dialog.
    {
        ScriptedPrint print;
        const std::filesystem::path pdf = site.data() / "plan.pdf";
        print.answers = {QString::fromStdString(pdf.string())};
        EXPECT_TRUE(frame.commandEnabled(cmd::Print));
        frame.runCommand(cmd::Print);
        EXPECT_EQ(print.asked, 1);
        ASSERT_TRUE(std::filesystem::exists(pdf));
        const auto images = testsupport::run({"pdfimages", "-list", pdf.string()});
        EXPECT_NE(images.out.find("image"), std::string::npos) << images.out;
    }
    frame.runCommand(plancmd::GraphicContents);
    EXPECT_TRUE(edited);
    EXPECT_TRUE(view->document().modified);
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
    frame.runCommand(cmd::PopUpParameters);
    EXPECT_TRUE(shown);

    // The plan frame's show state: a run that read ShowCmd 1 opens plans at the stored
    // rectangle, minimised when that flag is stored; a frame shown in its normal size stores
    // its rectangle when it closes (minimised: only the flags), and maximising one makes the
    // state 3 again.
    auto* mdi = frame.findChild<QMdiArea*>();
    // The area maximises a window it activates while the active one is maximised: start with
    // no maximised plan.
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
