// The live side at the client's seam: the account file made with the data stores, the alert
// sender and reaction runner offered to the others, and the camera window opened by "Show
// Picture" and closed through the frame.
#include "core/CClientApp.h"
#include "core/CommandTable.h"
#include "core/contracts/MailSender.h"
#include "core/SettingsKeys.h"
#include "core/contracts/SharedStores.h"
#include "core/ui/CMainFrame.h"
#include "core/ui/ClientRunner.h"
#include "tests/common/ClientTestSupport.h"
#include "tests/common/MenuActions.h"

#include "app/Subsystems.h"
#include "monitor/LiveServices.h"
#include "monitor/ui/CDlgPictureFrame.h"

#include "platform/MessageService.h"

#include <QPushButton>

#include <gtest/gtest.h>

using namespace clienttest;

TEST(LiveSeam, AccountSenderRunnerAndTheCameraWindow)
{
    Site site;
    Standin standin("model", demoSite());
    site.configure(standin.port());
    platform::ScriptedMessageService boxes;
    ClientRunner runner(app::subsystems());
    ASSERT_TRUE(runner.start({"tandreviel", "tandreviel"}));
    CClientApp& app = runner.app();
    EXPECT_EQ(676u, std::filesystem::file_size(site.data() / "Default.email"));
    EXPECT_TRUE(settings::kEmailPara.get().endsWith("Default.email"));
    EXPECT_EQ("email_user", app.services().get<EmailAccountStore>()->load().user);
    EXPECT_NE(nullptr, app.services().get<MailSender>());
    EXPECT_NE(nullptr, app.services().get<EventReactionRunner>());

    ASSERT_TRUE(testsupport::chooseMenu(runner.frame(), {"Monitor", "Show Picture"}));
    auto* camera = qobject_cast<CDlgPictureFrame*>(runner.frame()->editor(cmd::ShowPicture));
    ASSERT_NE(nullptr, camera);
    EXPECT_EQ("Video Capture", camera->windowTitle());
    EXPECT_TRUE(camera->capture().running());
    camera->findChild<QPushButton*>("1623")->click();
    EXPECT_FALSE(camera->capture().running());
    EXPECT_EQ(nullptr, runner.frame()->editor(cmd::ShowPicture));
    runner.finish();
}
