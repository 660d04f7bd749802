// The download dialog offscreen against the stand-in server: the stored choice of targets,
// which controllers each command serves, All Items, and a screenshot.
#include "tests/access/AccessTestSupport.h"
#include "tests/access/DownloadTestSupport.h"
#include "tests/common/ClientTestSupport.h"

#include "access/ui/CDownload.h"

#include "core/ServerInfo.h"
#include "core/CoreState.h"
#include "core/SettingsKeys.h"

#include "platform/Clock.h"
#include "platform/Sound.h"
#include "res/Resources.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>

using accesstest::Folder;

namespace {

// Area 0 in use: 3 (model 5), 22 (model 22), 40 not polled, 50 off line. Area 1 not in use.
const char* const kSite = R"({"areas": [
  {"area": 0, "name": "Main", "nodes": [
    {"node": 3, "model": 5, "info": "00100005"},
    {"node": 22, "model": 22, "status": "0000000000000000300A0B0000000000"},
    {"node": 40, "model": 5, "polled": false},
    {"node": 50, "model": 5, "online": false}]},
  {"area": 1, "name": "Spare", "flag": 1, "nodes": [{"node": 5, "model": 5}]}]})";

// The dialog, the stand-in on a site of its own and the link, as one test sets them up.
struct DialogRig {
    explicit DialogRig(const char* site) : standin{"model", site}
    {
        clienttest::app();
        if (!res::languageLibraryLoaded())
            res::loadLanguageLibrary(QString::fromStdString((testsupport::binaryDir() / "bin/Language/English.so").string()));
        link.client.attach(&table, &info);
        f.app.services().provide<CJsonClient>(&link.client);
        f.app.services().provide<AreaNodeTable>(&table);
    }
    ~DialogRig()
    {
        f.app.services().provide<CJsonClient>(nullptr);
        f.app.services().provide<AreaNodeTable>(nullptr);
    }
    void map(const std::vector<std::string>& args)
    {
        std::vector<std::string> argv{testsupport::python(), (testsupport::sourceDir() / "tests/access/download_map.py").string()};
        argv.insert(argv.end(), args.begin(), args.end());
        const auto r = testsupport::run(argv);
        ASSERT_EQ(r.exitCode, 0) << r.err;
    }
    std::string mapFile() const { return f.data("Download.Map").string(); }
    // The controllers a command reached, as "area:node".
    std::set<std::string> served(int cmd)
    {
        std::set<std::string> out;
        for (const Json::Value& e : standin.log())
            if (e.isMember("cmd") && !e["cmd"].isNull() && e["cmd"].asInt() == cmd)
                out.insert(std::to_string(e["area"].asInt()) + ":" + std::to_string(e["node"].asInt()));
        return out;
    }

    dltest::Net net;
    Folder f;
    Standin standin{"model", kSite};
    dltest::Link link{standin.port()};
    AreaNodeTable table;
    ServerInfo info;
    platform::ManualClock clock;
    platform::RecordingSoundService sound{clock};
};

struct Dialog : ::testing::Test, DialogRig {
    Dialog() : DialogRig(kSite) {}
};

}  // namespace

TEST_F(Dialog, StoredChoiceIsReadAndSavedWithFreshSummaries)
{
    map({mapFile(), "4160"});
    const std::string stored = f.bytes("Download.Map");
    {
        CDownload d(f.app, f.store);
        EXPECT_TRUE(std::string(d.targets().begin(), d.targets().end()) == stored);
        EXPECT_TRUE(d.nodeBox(2)->isChecked());   // node 3
        EXPECT_EQ(d.nodeBox(2)->text(), "003");
        d.reject();
    }
    map({"expected", (f.dir / "expected.map").string(), "0,2,3,4,5,6,7,8,9,10,11,12,13,14,15"});
    EXPECT_TRUE(f.bytes("Download.Map") == testsupport::readFile(f.dir / "expected.map"));
    EXPECT_EQ(settings::kDataVerify.get(), 0);

    // Any other length is no choice.
    map({mapFile(), "4161"});
    CDownload d(f.app, f.store);
    EXPECT_TRUE(d.targets() == (std::array<uint8_t, CDownload::kMapSize>{}));
    d.findChild<QCheckBox*>("2045")->setChecked(true);
    d.reject();
    EXPECT_EQ(settings::kDataVerify.get(), 1);
    EXPECT_TRUE(f.bytes("Download.Map") == std::string(4160, '\0'));
}

TEST_F(Dialog, CommandsServeChosenNodesOfAreasInUseOnly)
{
    map({mapFile(), "4160"});
    CDownload d(f.app, f.store);
    d.OnClock();
    // 255 and 256 are kept but never served; area 1 is not in use.
    EXPECT_EQ(served(0x28), (std::set<std::string>{"0:3", "0:40"}));
    EXPECT_EQ(served(0x23), (std::set<std::string>{"0:22"}));
    EXPECT_EQ(d.findChild<QLabel*>("1344")->text(), "100%");
    EXPECT_FALSE(sound.played().empty());
    EXPECT_TRUE(f.boxes.boxes().empty());
    d.reject();
    EXPECT_EQ(uint8_t(f.bytes("Download.Map")[255]), 1);
    EXPECT_EQ(uint8_t(f.bytes("Download.Map")[256]), 1);
}

TEST_F(Dialog, AllOnlineDropsUnpolledNodesAndNoAreaInUseOnlyBeeps)
{
    map({mapFile(), "4160"});
    CDownload d(f.app, f.store);
    d.OnAllOnline();
    EXPECT_EQ(d.targets()[40], 0);
    EXPECT_EQ(d.targets()[3], 1);
    EXPECT_EQ(d.targets()[50], 1);
    EXPECT_EQ(d.targets()[255], 1);   // outside 1-254: untouched
    EXPECT_EQ(d.targets()[CDownload::kAreaBytes + 5], 1);
    d.OnDeselectAll();
    EXPECT_EQ(d.targets()[3], 0);
    EXPECT_EQ(d.targets()[256], 1);

    d.OnAllOnline();
    for (int a = 0; a < 16; ++a)
        table.setAreaFlag(size_t(a), 1);
    const size_t before = standin.log().size();
    d.OnHoliday();
    EXPECT_EQ(standin.log().size(), before);
    EXPECT_EQ(d.findChild<QLabel*>("1344")->text(), "100%");
    EXPECT_EQ(sound.played().size(), 1u);
}

TEST_F(Dialog, ReChoosingTheShownAreaDoesNotRedraw)
{
    map({mapFile(), "4160"});
    CDownload d(f.app, f.store);
    const int shows = d.pageShows();
    d.OnAreaSelected(0);
    EXPECT_EQ(d.pageShows(), shows);
    d.OnPage(7);
    EXPECT_EQ(d.nodeBox(30)->text(), "255");
    EXPECT_TRUE(d.nodeBox(30)->isChecked());
    d.OnAreaSelected(1);
    EXPECT_EQ(d.pageShows(), shows + 2);
    EXPECT_EQ(d.shownArea(), 1);
    EXPECT_FALSE(d.nodeBox(30)->isChecked());
}

// Only the off-line controller is chosen, and its first frame is refused: Cancel in that box
// ends All Items there, and the dialog says what was done and what failed and stays open for
// another try. (As written, Cancel skips only that controller's item, every later item asks
// again, and All Items closes the dialog after the user cards as if it had finished.)
TEST_F(Dialog, AllItemsCancelledInABoxEndsThereSaysWhatFailedAndStaysOpen_NotAsWritten)
{
    map({mapFile(), "4160"});
    CDownload d(f.app, f.store);
    d.show();
    d.OnDeselectAll();
    d.nodeBox(0)->setChecked(false);
    d.OnPage(1);
    d.nodeBox(50 - 33)->setChecked(true);
    d.OnAllItems();
    EXPECT_TRUE(d.isVisible());
    EXPECT_EQ(d.result(), 0);
    EXPECT_EQ(served(0x28), (std::set<std::string>{"0:50"}));
    EXPECT_TRUE(served(0x2C).empty()) << "nothing after the Cancel";
    ASSERT_EQ(f.boxes.boxes().size(), 2u);
    EXPECT_EQ(f.boxes.boxes()[0].text, res::str(10018) + " (00:050)");
    EXPECT_EQ(f.boxes.boxes()[1].text,
              "All Items cancelled.\nDone: nothing.\nFailed: the clock of 00:050.\nNot sent: the holidays; the time "
              "zones; the door groups; the user cards.");
    EXPECT_EQ(d.findChild<QLabel*>("1344")->text(), "All Items cancelled.");
    d.reject();
}

TEST_F(Dialog, Screenshot)
{
    map({mapFile(), "4160"});
    CDownload d(f.app, f.store);
    d.show();
    QApplication::processEvents();
    d.grab().save(QString::fromStdString((testsupport::artifactsDir() / "download-dialog.png").string()));
    d.reject();
}

// A refusal is no Cancel: the walk goes on, and its end says which controllers refused.
TEST_F(Dialog, AliasRefusalIsShownAndLogged)
{
    map({mapFile(), "4160"});
    CDownload d(f.app, f.store);
    d.OnAliasStartDate();
    // The server keeps 50,000 users: model 5 controllers (3 and 40) are refused, not served.
    EXPECT_TRUE(d.findChild<QLabel*>("1340")->text().contains("15000"));
    const std::string log = f.bytes("DownloadLog.txt");
    EXPECT_NE(log.find("(00:003)"), std::string::npos) << log;
    EXPECT_NE(log.find("(00:040)"), std::string::npos) << log;
    EXPECT_TRUE(served(0x4D).empty());
    EXPECT_EQ(served(0x24), (std::set<std::string>{"0:22"}));
    EXPECT_EQ(d.findChild<QLabel*>("1344")->text(), "Alias / Start Date finished with failures.");
    ASSERT_FALSE(f.boxes.boxes().empty());
    EXPECT_TRUE(f.boxes.boxes().back().text.contains("Failed: the aliases and start dates of 00:003, 00:040"))
        << f.boxes.boxes().back().text.toStdString();
    d.reject();
}

// Users are set and erased to the controller's own capacity by its model code (0, 1, 2: 5,000;
// 5: 10,000; 3: the server's count, here 3,000), never cut to the server's count: users stored
// at the addresses above it would stay valid in the controller.
TEST(DownloadDialog, UserCardsEraseEachControllerToItsModelsCapacity)
{
    const char* const site = R"({"areas": [{"area": 0, "name": "Main", "nodes": [
      {"node": 1, "model": 0}, {"node": 2, "model": 2},
      {"node": 3, "model": 5, "info": "00100005"},
      {"node": 4, "model": 3, "info": "00030000000102030405060708090A0B0C0D0E0F10"}]}]})";
    DialogRig rig(site);
    coreState(rig.f.app).modes.userCapacity = 3000;
    const struct {
        int node, capacity;
    } cases[] = {{1, 5000}, {2, 5000}, {3, 10000}, {4, 3000}};
    // Users the controllers held before: at the server's count, inside each capacity and beyond.
    for (const auto& c : cases) {
        Json::Value preset;
        preset["c_cmd"] = 9002;
        preset["Area"] = 0;
        preset["Node"] = c.node;
        for (int u : {2999, 3000, 4999, 9999})
            preset["users"][std::to_string(u)]["card"] = 77;
        EXPECT_EQ(rig.link.command(preset)["c_resp"].asInt(), 3);
    }
    CDownload d(rig.f.app, rig.f.store);
    // As the operator does: Deselect All, tick the four controllers, User Card.
    const auto button = [&d](const QString& text) {
        for (auto* b : d.findChildren<QPushButton*>())
            if (b->text().remove(QLatin1Char('&')) == text)
                return b;
        return static_cast<QPushButton*>(nullptr);
    };
    ASSERT_NE(button("Deselect All"), nullptr);
    button("Deselect All")->click();
    for (const auto& c : cases)
        d.nodeBox(c.node - 1)->setChecked(true);
    ASSERT_NE(button("User Card"), nullptr);
    button("User Card")->click();
    EXPECT_EQ(d.findChild<QLabel*>("1344")->text(), "100%");
    for (const auto& c : cases) {
        SCOPED_TRACE("node " + std::to_string(c.node));
        const size_t bytes = size_t(c.capacity + 7) / 8;
        EXPECT_EQ(dltest::framesTo(rig.standin, 0, c.node, 0x22).size(), (bytes + 31) / 32);
        EXPECT_EQ(dltest::framesTo(rig.standin, 0, c.node, 0x31).size(), size_t(c.capacity + 249) / 250);
        const Json::Value memory = rig.link.dump(0, c.node);
        EXPECT_EQ(memory["apb"].asString().size(), 2 * bytes);
        ASSERT_FALSE(memory["erased"].empty());
        EXPECT_EQ(memory["erased"][memory["erased"].size() - 1][1].asInt(), c.capacity - 1);
        for (int u : {2999, 3000, 4999, 9999})
            EXPECT_EQ(memory["users"].isMember(std::to_string(u)), u >= c.capacity) << "user " << u;
    }
}
