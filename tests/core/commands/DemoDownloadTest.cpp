// The demo's own download, as a new operator runs it: the demo's data folder seeded as the run
// command seeds it, Setup > Download, All Items on the dialog's own preselection; then the
// stand-in's controllers are read back: each chosen controller holds what every item sent. The
// end is said in a box over the dialog, its bars full, where a beep alone is not heard.
#include "core/CClientApp.h"
#include "core/CJsonClient.h"
#include "core/ui/CMainFrame.h"
#include "core/ui/ClientRunner.h"
#include "tests/common/ClientTestSupport.h"
#include "tests/common/MenuActions.h"
#include "tests/common/StandinCommand.h"

#include "app/Subsystems.h"

#include "platform/MessageService.h"
#include "platform/gui/QtMessageService.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

using namespace clienttest;

TEST(DemoDownload, AllItemsOnThePreselectionReachesEveryChosenControllerAndSaysItsEnd_NotAsWritten)
{
    Site site;
    Standin standin("model", testsupport::readFile(testsupport::sourceDir() / "tests/peers/standin/demo-site.json"));
    site.configure(standin.port());
    // Real boxes, each kept with the dialog under it, then answered.
    platform::QtMessageService boxes;
    QStringList said;
    QStringList bars;
    boxes.setBoxHook([&](QMessageBox& box) {
        said << box.text();
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* lower = w->findChild<QProgressBar*>(QStringLiteral("1341"));
                lower && w->isVisible() && w->objectName() == QStringLiteral("1018")) {
                const auto* upper = w->findChild<QProgressBar*>(QStringLiteral("1346"));
                bars << QStringLiteral("%1/%2 %3/%4")
                            .arg(upper ? upper->value() : -1)
                            .arg(upper ? upper->maximum() : -1)
                            .arg(lower->value())
                            .arg(lower->maximum());
                w->grab().save(
                    QString::fromStdString((testsupport::artifactsDir() / "demo-download-finished.png").string()));
            }
        QTimer::singleShot(0, &box, [&box] {
            box.grab().save(
                QString::fromStdString((testsupport::artifactsDir() / "demo-download-finished-box.png").string()));
            box.buttons().first()->click();
        });
    });
    for (const char* seed : {"seed-demo-users.py", "demo-access.py", "demo-download.py"}) {
        const auto r = testsupport::run(
            {testsupport::python(), (testsupport::sourceDir() / "scripts" / seed).string(), site.data().string()});
        ASSERT_EQ(r.exitCode, 0) << seed << ": " << r.err;
    }
    ClientRunner runner(app::subsystems());
    FinishAtEnd finish{runner};
    ASSERT_TRUE(finish.started = runner.start({"tandreviel", "tandreviel"}));
    said.clear();  // the start-up's own boxes
    bars.clear();

    QStringList chosen;
    bool allItems = false;
    onNextModal(
        [&](QWidget* w) {
            for (auto* box : w->findChildren<QCheckBox*>())
                if (box->isChecked() && box->text().size() == 3)
                    chosen << box->text();
            w->grab().save(QString::fromStdString((testsupport::artifactsDir() / "demo-download.png").string()));
            for (auto* b : w->findChildren<QPushButton*>())
                if (b->text().remove(QLatin1Char('&')) == QStringLiteral("All Items")) {
                    allItems = true;
                    b->click();  // runs every item, then closes the dialog
                    break;
                }
        },
        30000);
    testsupport::chooseMenu(runner.frame(), {"Setup", "Download"});
    ASSERT_TRUE(allItems);
    EXPECT_EQ(chosen, (QStringList{"001", "002", "004"}));
    EXPECT_EQ(said, QStringList{"All Items finished: the clock, the holidays, the time zones, the door groups and "
                                "the user cards of the chosen controllers."});
    EXPECT_EQ(bars, QStringList{"100/100 256/256"});

    CJsonClient* link = runner.app().services().get<CJsonClient>();
    ASSERT_NE(link, nullptr);
    // The preselection: in area 0 nodes 1 (model 5), 2 (model 6) and 4 (model 22), in area 1
    // nodes 1 (model 12) and 2 (model 10). Models 10 and 22 take no door groups, model 10
    // twelve time zones and its users' erase as zeroed memory. The demo holds 5 users who may
    // pass.
    const struct {
        int area, node;
        unsigned zones;
        bool groups, erase;
    } controllers[] = {
        {0, 1, 64, true, true}, {0, 2, 64, true, true},   {0, 4, 64, false, true},
        {1, 1, 64, true, true}, {1, 2, 12, false, false},
    };
    for (const auto& c : controllers) {
        SCOPED_TRACE("controller " + std::to_string(c.area) + ":" + std::to_string(c.node));
        const Json::Value m = testsupport::standinMemory(*link, c.area, c.node);
        EXPECT_FALSE(m["clock"].isNull());
        EXPECT_FALSE(m["holidays"].empty());
        EXPECT_EQ(m["timezones"].size(), c.zones);
        EXPECT_EQ(m["groups"].empty(), !c.groups);
        EXPECT_EQ(m["erased"].empty(), !c.erase);
        EXPECT_FALSE(m["apb"].asString().empty());
        for (int user = 0; user < 5; ++user)
            EXPECT_TRUE(m["users"].isMember(std::to_string(user))) << "user " << user;
    }
}
