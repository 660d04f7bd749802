// The Tools Box entries that reach the controllers, from the editor of a started client (users
// subsystem, stand-in server, offscreen): the Card Data reads of type 6 and of an H-series reader,
// and the alias and begin-date download.
#include "users/ui/CCardEdit.h"
#include "users/ui/UsersSubsystem.h"

#include "core/CClientApp.h"
#include "core/CJsonClient.h"
#include "core/CommandTable.h"
#include "core/OpenServer.h"
#include "core/ui/CMainFrame.h"
#include "core/ui/ClientRunner.h"

#include "platform/MessageService.h"

#include "tests/common/StandinCommand.h"
#include "tests/common/ClientTestSupport.h"
#include "tests/common/MenuActions.h"

#include <gtest/gtest.h>

#include <json/reader.h>

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QStatusBar>

#include <filesystem>
#include <sstream>

using namespace clienttest;
using namespace testsupport;

namespace {

// Saves a picture of the widget among the test artifacts. The widget is shown and pending events
// are run first, so that the grab has its layout. The test only checks that the file could be
// saved; the picture is not compared with anything.
void shot(QWidget* w, const char* name)
{
    w->show();
    QApplication::processEvents();
    EXPECT_TRUE(w->grab().save(QString::fromStdString((artifactsDir() / name).string())));
}

struct RangeTools : ::testing::Test {
    Site site;
    std::unique_ptr<Standin> standin;
    platform::ScriptedMessageService boxes;
    std::unique_ptr<ClientRunner> runner;

    void SetUp() override
    {
        // Node 1's reader memory holds 0x1234 = 4660 at 32, the first site entry. Address 153 is
        // 128 + 5 * 5, the five-byte record of user 5: 0309 is card 777, 000A is PIN 10, and 40
        // has mode 1 in its top two bits and site index 0 in the other six.
        standin = std::make_unique<Standin>("model", R"({"server": {"Users": 5000}, "areas": [{"area": 0, "name": "Head office", "nodes": [
            {"node": 1, "name": "Front door", "model": 5, "online": true, "polled": true, "info": "0000000000280000",
             "bus": {"1": {"mem": {"32": "1234", "153": "0309000A40"}}}},
            {"node": 4, "name": "Lift hall", "model": 22, "online": true, "polled": true,
             "status": "0000000000000000000A0B00000C"}]}]})");
        site.configure(standin->port());
        std::filesystem::create_directories(site.data());
        RunResult seed = run({python(), (sourceDir() / "scripts/seed-demo-users.py").string(), site.data().string()});
        // A failed assertion here ends only SetUp; the test body is then skipped but TearDown
        // still runs. Users and download map are written before the client starts.
        ASSERT_EQ(seed.exitCode, 0) << seed.err;
        // Download targets: nodes 1 and 4 of area 0.
        RunResult map = run({python(), "-c",
                             "import sys; b = bytearray(16 * 260); b[1] = b[4] = 1; open(sys.argv[1], 'wb').write(b)",
                             (site.data() / "Download.Map").string()});
        ASSERT_EQ(map.exitCode, 0) << map.err;
        SubsystemList list;
        list.push_back(std::make_unique<UsersSubsystem>());
        runner = std::make_unique<ClientRunner>(std::move(list));
        ASSERT_TRUE(runner->start({"tandreviel", "tandreviel"}));
    }
    void TearDown() override
    {
        // `runner` is still null when SetUp stopped at one of its scripts.
        if (runner)
            runner->finish();
    }
    // Opens the User Card editor through the menu and gives null when the frame has no such
    // editor. Boxes shown so far are dropped, so a test that looks at `boxes` afterwards sees only
    // those of its own steps.
    CCardEdit* open()
    {
        testsupport::chooseMenu(runner->frame(), {"Setup", "User Card"});
        auto* e = qobject_cast<CCardEdit*>(runner->frame()->editor(cmd::UserCard));
        boxes.clear();
        return e;
    }
    // Sends a test command over the client's own link, so the client must be started.
    Json::Value command(const std::string& json)
    {
        Json::Value c;
        std::istringstream(json) >> c;
        return testsupport::standinCommand(*runner->link(), c);
    }
    // Reads the user's record from the users file on disk, not from the editor, so it shows what
    // was really stored.
    Json::Value fields(int addr)
    {
        RunResult r = run({python(), (sourceDir() / "tests/users/records.py").string(), "fields",
                           (site.data() / "Default.usr").string(), std::to_string(addr)});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        Json::Value v;
        std::istringstream(r.out) >> v;
        return v;
    }
};

}  // namespace

TEST_F(RangeTools, CardDataType6ReadRefreshesTheShownUser)
{
    CCardEdit* e = open();
    ASSERT_NE(e, nullptr);
    e->SelectUser(5);
    command(R"({"c_cmd": 9002, "Area": 0, "Node": 4, "users": {
        "5": {"site": 4242, "card": 777, "pin32": 1234, "access": 64, "end": [30, 6, 1], "begin": [95, 3, 3]},
        "6": {"site": 4243, "card": 778, "end": [31, 13, 2], "begin": [25, 12, 31]}}})");
    // The handler is registered before `runCardTool`, since the dialog is modal and the call does
    // not come back until it is closed. Controls are found by their number as object name; the
    // combo box index is the node number less one, and button 1 starts the read.
    onNextModal([](QWidget* w) {
        w->findChild<QRadioButton*>("2116")->click();
        w->findChild<QComboBox*>("1169")->setCurrentIndex(3);  // node 4
        w->findChild<QLineEdit*>("1259")->setText("5");
        w->findChild<QLineEdit*>("1261")->setText("6");
        shot(w, "users-card-data-type6.png");
        w->findChild<QPushButton*>("1")->click();
    });
    e->runCardTool(CCardEdit::ToolReadWrite);
    // A message box of any kind is a failure here, and its text is reported.
    for (const auto& b : boxes.boxes())
        ADD_FAILURE() << b.text.toStdString();

    EXPECT_EQ(e->findChild<QLineEdit*>("1093")->text(), "4242");
    // Two-digit years 25 and 31 are stored as 2025 and 2031, as user 6 shows below, but year 95
    // must not replace the begin year of user 5.
    EXPECT_EQ(e->currentRecord().u16(UserRecord::BeginYear), 2021) << "year 95 is no begin date";
    const Json::Value six = fields(6);
    EXPECT_EQ(six["card_code"].asInt(), 778);
    EXPECT_EQ(six["begin_year"].asInt(), 2025);
    EXPECT_EQ(six["begin_day"].asInt(), 31);
    EXPECT_EQ(six["end_year"].asInt(), 2031);
    shot(e, "users-editor-after-range-read.png");
}

TEST_F(RangeTools, CardDataReaderReadStoresTheReadersRecordsAndShowsThem)
{
    CCardEdit* e = open();
    ASSERT_NE(e, nullptr);
    e->SelectUser(5);
    // Reader 1 of node 1: site entry 0 is 4660; user 5 (memory 153) has card 777, PIN 10, mode 1.
    onNextModal([](QWidget* w) {
        w->findChild<QRadioButton*>("2111")->click();
        w->findChild<QComboBox*>("1169")->setCurrentIndex(0);  // node 1
        w->findChild<QComboBox*>("1211")->setCurrentIndex(0);  // reader 1
        w->findChild<QLineEdit*>("1259")->setText("5");
        w->findChild<QLineEdit*>("1261")->setText("6");
        w->findChild<QPushButton*>("1")->click();
    });
    e->runCardTool(CCardEdit::ToolReadWrite);
    for (const auto& b : boxes.boxes())
        ADD_FAILURE() << b.text.toStdString();

    EXPECT_EQ(e->findChild<QLineEdit*>("1093")->text(), "4660");
    const Json::Value five = fields(5);
    EXPECT_EQ(five["card_code"].asInt(), 777);
    EXPECT_EQ(five["pin16"].asInt(), 10);
    EXPECT_EQ(five["site_code"].asInt(), 4660);
    // The access mode is the top two bits: 0x40 >> 6 = 1.
    EXPECT_EQ(five["access"].asInt() >> 6, 1);
    // The end of the read is told in the status bar.
    QApplication::processEvents();
    EXPECT_EQ(runner->frame()->statusBar()->currentMessage(),
              "Read from reader: 2 users stored (area 0, node 1, users 5 to 6)");
    shot(e, "users-editor-after-reader-read.png");
}

TEST_F(RangeTools, AliasAndBeginDateGoToTheTargetsThatTakeNames)
{
    CCardEdit* e = open();
    ASSERT_NE(e, nullptr);
    e->SelectUser(7);
    e->findChild<QLineEdit*>("1265")->setText("Gate");
    // The alias is saved first because the expected values below are compared with the stored
    // record of user 7.
    ASSERT_EQ(e->SaveCurrentUser(), 1) << boxes.lastText().toStdString();
    e->runCardTool(CCardEdit::ToolAliasBegin);
    for (const auto& b : boxes.boxes())
        ADD_FAILURE() << b.text.toStdString();

    const Json::Value front = command(R"({"c_cmd": 9001, "Area": 0, "Node": 1})")["users"]["7"];
    // The alias is padded with spaces to eleven bytes: 47 61 74 65 is "Gate", then seven times 20.
    EXPECT_EQ(front["alias"].asString(), "47617465202020202020" "20");
    EXPECT_EQ(front["begin_flag"].asInt(), 1);
    const Json::Value lift = command(R"({"c_cmd": 9001, "Area": 0, "Node": 4})")["users"]["7"];
    const Json::Value stored = fields(7);
    ASSERT_EQ(lift["begin"].size(), 3u);
    // The controller keeps the year in two digits, hence the remainder by 100.
    EXPECT_EQ(lift["begin"][0].asInt(), stored["begin_year"].asInt() % 100);
    EXPECT_EQ(lift["begin"][1].asInt(), stored["begin_month"].asInt());
    EXPECT_EQ(lift["begin"][2].asInt(), stored["begin_day"].asInt());
    // The bar has to be back at its start once the download is over.
    auto* bar = e->findChild<QProgressBar*>("1352");
    EXPECT_EQ(bar->value(), bar->minimum());
    shot(e, "users-editor-after-alias-download.png");
}
