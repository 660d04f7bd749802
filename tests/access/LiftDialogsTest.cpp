// The lift floor, door and reader control, anti-passback and 160E dialogs offscreen over a
// File System Mode folder and the stand-in server, with a screenshot of each.
#include "tests/access/AccessTestSupport.h"
#include "tests/core/client/ClientTestSupport.h"
#include "tests/common/Standin.h"

#include "access/ui/CDlgUserFloor.h"

#include "core/AreaNodeTable.h"
#include "core/CJsonClient.h"
#include "core/SettingsKeys.h"

#include "platform/Clock.h"
#include "platform/Sound.h"
#include "platform/gui/Choosers.h"
#include "res/Resources.h"

#include "TovrinNet.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

using accesstest::Folder;
using testsupport::readFile;

namespace {

struct Dialogs : ::testing::Test {
    Dialogs()
    {
        clienttest::app();
        if (!res::languageLibraryLoaded())
            res::loadLanguageLibrary(QString::fromStdString((testsupport::binaryDir() / "bin/Language/English.so").string()));
        InetInitializeW();
    }
    ~Dialogs() override
    {
        f.app.services().provide<CJsonClient>(nullptr);
        f.app.services().provide<AreaNodeTable>(nullptr);
        InetUninitialize();
    }
    Folder f;
    platform::ScriptedChooserService chooser;
    platform::RecordingSoundService sound{platform::Clock::current()};
    AreaNodeTable table;

    void shot(QWidget& w, const char* name)
    {
        w.show();
        QApplication::processEvents();
        w.grab().save(QString::fromStdString((testsupport::artifactsDir() / name).string()));
    }
    template <class T>
    static T* child(QWidget& w, int id)
    {
        return w.findChild<T*>(QString::number(id));
    }
    // The server link and the area/node table of a stand-in site, as services of the app.
    struct Site {
        Standin standin;
        QString ip = "127.0.0.1", port;
        CJsonClient link{ip, port};
        Site(const std::string& fixture) : standin("model", fixture), port(standin.portText()) { EXPECT_EQ(link.Init(), 1); }
    };
    void use(Site& s)
    {
        f.app.services().provide<CJsonClient>(&s.link);
        f.app.services().provide<AreaNodeTable>(&table);
    }
    std::vector<Json::Value> frames(const Site& s, int cmd) const
    {
        std::vector<Json::Value> out;
        for (const Json::Value& e : s.standin.log())
            if (e.isMember("cmd") && e["cmd"].asInt() == cmd)
                out.push_back(e);
        return out;
    }
};

}  // namespace

TEST_F(Dialogs, UserFloorKeepsBanksSlotsAndTheTargetFiles)
{
    f.app.userCapacity = 20000;
    CDlgUserFloor d(f.app);
    // Dialog start: the direct target of via node 1 gets its floor file and its names file.
    EXPECT_EQ(f.bytes("FloorDir001.Floor"), std::string(160000, '\0'));
    EXPECT_EQ(f.bytes("FloorDir001.txt").substr(0, 2), "\xFF\xFE");
    EXPECT_EQ(child<QLabel>(d, 1879)->text(), "Floor01");
    EXPECT_EQ(child<QComboBox>(d, 1718)->count(), 37);
    EXPECT_EQ(child<QComboBox>(d, 1682)->itemText(3), "003:Lift03");
    EXPECT_EQ(child<QComboBox>(d, 1688)->currentText(), " 1024 (KX162Hv3)");
    EXPECT_EQ(child<QComboBox>(d, 1688)->itemText(3), "20000 (EV5)");
    EXPECT_EQ(child<QLineEdit>(d, 2210)->text(), "100");

    // Ticks in two banks survive the change of bank and back.
    d.OnSelectUser(7);
    child<QCheckBox>(d, 1436)->setChecked(true);
    child<QCheckBox>(d, 1468)->setChecked(true);
    d.OnShowRange(2);
    EXPECT_FALSE(child<QCheckBox>(d, 1436)->isChecked());
    EXPECT_EQ(child<QCheckBox>(d, 1436)->text(), "33");
    EXPECT_EQ(child<QLabel>(d, 1879)->text(), "Floor33");
    child<QCheckBox>(d, 1438)->setChecked(true);
    d.OnShowRange(0);
    EXPECT_TRUE(child<QCheckBox>(d, 1436)->isChecked());
    EXPECT_TRUE(child<QCheckBox>(d, 1468)->isChecked());
    EXPECT_FALSE(child<QCheckBox>(d, 1438)->isChecked());
    for (int floor = 1; floor <= 64; ++floor)
        EXPECT_EQ(d.table()->floor(7, floor), floor == 1 || floor == 16 || floor == 34) << floor;
    d.OnSelectUser(8);
    EXPECT_FALSE(child<QCheckBox>(d, 1436)->isChecked());
    d.OnSelectUser(7);
    EXPECT_TRUE(child<QCheckBox>(d, 1436)->isChecked());

    // Save File writes the table and the selection; Load File reads them back.
    d.OnSelectLift(0, 5);
    d.OnSelectLift(35, 36);
    chooser.answer(f.dataQ("site.floor"));
    d.OnOK();
    const std::string saved = f.bytes("site.floor");
    ASSERT_EQ(saved.size(), 160000u);
    EXPECT_EQ(uint8_t(saved[7 * 8 + 0]), 0x01);
    EXPECT_EQ(uint8_t(saved[7 * 8 + 1]), 0x80);
    EXPECT_EQ(uint8_t(saved[7 * 8 + 4]), 0x02);
    const std::string sel = f.bytes("site.FlSel");
    ASSERT_EQ(sel.size(), 144u);
    EXPECT_EQ(sel[0], 5);
    EXPECT_EQ(sel[140], 36);
    d.table()->clear();
    chooser.answer(f.dataQ("site.floor"));
    d.OnLoadFile();
    EXPECT_TRUE(d.table()->floor(7, 34));
    EXPECT_TRUE(child<QCheckBox>(d, 1436)->isChecked());
    shot(d, "access-user-floor.png");

    // Slot choices are stored at once, and Exit keeps the route.
    EXPECT_EQ(settings::kLiftSel[0].get(), 5);
    EXPECT_EQ(settings::kLiftSel[35].get(), 36);
    child<QRadioButton>(d, 2106)->setChecked(true);
    chooser.cancel();
    d.OnOK();   // takes the route; a cancelled dialog saves nothing
    d.reject();
    EXPECT_EQ(settings::kLiftDirectBypass.get(), 1);
    EXPECT_EQ(d.table(), nullptr);
}

TEST_F(Dialogs, UserFloorWritesAndReadsThroughTheLink)
{
    f.app.userCapacity = 20000;
    Site s(R"({"areas": [{"area": 0, "name": "Tower", "nodes": [{"node": 2, "model": 6}]}]})");
    table.setNetFamily(0, 2, 6);
    use(s);
    settings::kLiftSel[0].set(2);
    settings::kCardLoopStart.set(5);
    settings::kCardLoopEnd.set(9);
    CDlgUserFloor d(f.app);
    d.OnSelectUser(6);
    child<QCheckBox>(d, 1441)->setChecked(true);
    d.OnWriteRange();
    ASSERT_EQ(frames(s, 0x47).size(), 1u);
    EXPECT_TRUE(f.boxes.boxes().empty());
    EXPECT_EQ(sound.played().size(), 1u);
    d.table()->clear();
    d.OnReadOne();
    EXPECT_TRUE(d.table()->floor(6, 3));
    EXPECT_TRUE(child<QCheckBox>(d, 1441)->isChecked());
    d.OnReadRange();
    EXPECT_EQ(frames(s, 0x48).size(), 2u);
    EXPECT_EQ(settings::kCardLoopEnd.get(), 9);
}
