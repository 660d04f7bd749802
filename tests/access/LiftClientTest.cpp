// The lift, door, anti-passback and 160E dialogs opened through a whole client's main frame
// (and the user floor dialog through its service), against the demo site of the stand-in.
#include "tests/common/ClientTestSupport.h"
#include "tests/common/MenuActions.h"

#include "access/ui/AccessSubsystem.h"

#include "core/CClientApp.h"
#include "core/CommandTable.h"
#include "core/contracts/UserFloorEditor.h"
#include "core/ui/CMainFrame.h"
#include "core/ui/ClientRunner.h"

#include "platform/MessageService.h"

#include <QComboBox>
#include <QDialog>
#include <QLineEdit>

#include <gtest/gtest.h>

using namespace clienttest;

// Starts a client on a seeded data folder, then opens three dialogs by menu and the floor dialog
// by service. Each is handled by a callback registered beforehand, which records what the checks
// need and rejects the dialog.
TEST(LiftClient, FrameCommandsAndTheFloorServiceOpenTheDialogs)
{
    Site site;
    Standin standin("model", demoSite());
    site.configure(standin.port());
    platform::ScriptedMessageService boxes;
    std::filesystem::create_directories(site.data());
    // Seeds the data folder before the client starts; the lift name checked at the end depends on
    // it, so a failed script stops the test here.
    const auto seeded = testsupport::run({testsupport::python(), (testsupport::sourceDir() / "scripts/demo-lifts.py").string(),
                                          site.data().string()});
    ASSERT_EQ(seeded.exitCode, 0) << seeded.err;

    SubsystemList list;
    list.push_back(std::make_unique<AccessSubsystem>());
    ClientRunner runner(std::move(list));
    ASSERT_TRUE(runner.start({"tandreviel", "tandreviel"}));
    CMainFrame& frame = *runner.frame();

    struct Case {
        const char* entry;  // in the Setup menu
        const char* dialog;
        const char* shot;
    };
    for (const Case& c : {Case{"Anti-Pass Map", "1016", "access-frame-anti-pass.png"},
                          Case{"Reader Status", "1695", "access-frame-reader-status.png"},
                          Case{"Control Label", "1716", "access-frame-160e.png"}}) {
        // Stays empty if no dialog appears, so the comparison below fails instead of passing on
        // the previous entry's name.
        QString seen;
        onNextModal([&](QWidget* w) {
            seen = w->objectName();
            w->grab().save(QString::fromStdString((testsupport::artifactsDir() / c.shot).string()));
            static_cast<QDialog*>(w)->reject();
        });
        // Reader Status is chosen from Monitor, the other two from Setup. The std::string makes
        // this a comparison of text, not of pointers.
        testsupport::chooseMenu(&frame, {c.entry == std::string("Reader Status") ? "Monitor" : "Setup", c.entry});
        EXPECT_EQ(seen, c.dialog) << c.entry;
    }

    // The demo's names and point names reach the dialogs.
    UserFloorEditor* floors = runner.app().services().get<UserFloorEditor>();
    ASSERT_NE(floors, nullptr);
    QString lift;
    onNextModal([&](QWidget* w) {
        // Item indexes match lift numbers, so index 1 is the entry prefixed "001:".
        lift = w->findChild<QComboBox*>("1682")->itemText(1);
        static_cast<QDialog*>(w)->reject();
    });
    floors->openUserFloor(&frame);
    EXPECT_EQ(lift, "001:Lobby lift");
    runner.finish();
}
