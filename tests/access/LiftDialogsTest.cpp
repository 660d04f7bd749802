// The lift floor, door and reader control, anti-passback and 160E dialogs offscreen over a
// File System Mode folder and the stand-in server, with a screenshot of each.
#include "tests/access/AccessTestSupport.h"
#include "tests/common/ClientTestSupport.h"
#include "tests/common/Standin.h"
#include "tests/common/StandinCommand.h"

#include "access/ui/CCardAnti.h"
#include "access/ui/CDlgRdrDDC.h"
#include "access/ui/CDlgUserFloor.h"
#include "access/ui/Dlg160EDDC.h"

#include "core/AreaNodeTable.h"
#include "core/CoreState.h"
#include "core/CJsonClient.h"
#include "core/DataFolder.h"
#include "core/contracts/UserServices.h"
#include "core/contracts/AccessServices.h"
#include "core/OperatorRecord.h"
#include "core/ServerInfo.h"
#include "core/SettingsKeys.h"

#include "platform/Bytes.h"
#include "users/UserRecord.h"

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
#include <QTimeEdit>
#include <QTreeWidget>

using accesstest::Folder;
using testsupport::readFile;
namespace fs = std::filesystem;

namespace {

// Door names "Door <n>" of every area.
struct Doors : DoorDirectory {
    QString doorName(int, int door) override { return QString::asprintf("Door %d", door); }
    QString ioName(int, int, int) override { return {}; }
    std::optional<DoorGroup> doorGroup(int, int) override { return std::nullopt; }
};

struct LiftDialogs : ::testing::Test {
    LiftDialogs()
    {
        clienttest::app();
        if (!res::languageLibraryLoaded())
            res::loadLanguageLibrary(QString::fromStdString((testsupport::binaryDir() / "bin/Language/English.so").string()));
        InetInitializeW();
    }
    ~LiftDialogs() override
    {
        f.app.services().provide<CJsonClient>(nullptr);
        f.app.services().provide<AreaNodeTable>(nullptr);
        f.app.services().provide<DoorDirectory>(nullptr);
        f.app.services().provide<UserDirectory>(nullptr);
        InetUninitialize();
    }
    Folder f;
    platform::ScriptedChooserService chooser;
    platform::RecordingSoundService sound{platform::Clock::current()};
    AreaNodeTable table;
    Doors doors;
    MemoryUserDirectory users;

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
        f.app.services().provide<DoorDirectory>(&doors);
        f.app.services().provide<UserDirectory>(&users);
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

TEST_F(LiftDialogs, UserFloorKeepsBanksSlotsAndTheTargetFiles)
{
    coreState(f.app).modes.userCapacity = 50000;
    CDlgUserFloor d(f.app);
    // Dialog start: the direct target of via node 1 gets its floor file and its names file.
    EXPECT_EQ(f.bytes("FloorDir001.Floor"), std::string(160000, '\0'));
    EXPECT_EQ(f.bytes("FloorDir001.txt").substr(0, 2), "\xFF\xFE");
    EXPECT_EQ(child<QLabel>(d, 1879)->text(), "Floor01");
    EXPECT_EQ(child<QComboBox>(d, 1718)->count(), 37);
    EXPECT_EQ(child<QComboBox>(d, 1682)->itemText(3), "003:Lift03");
    EXPECT_EQ(child<QComboBox>(d, 1688)->currentText(), " 1024 (KX162Hv3)");
    EXPECT_EQ(child<QComboBox>(d, 1688)->itemText(3), "50000 (EV5)");
    EXPECT_EQ(child<QLineEdit>(d, 2210)->text(), "100");
    EXPECT_EQ(child<QComboBox>(d, 1172)->count(), 20000);
    EXPECT_EQ(child<QComboBox>(d, 1172)->itemText(19999), "19999");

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

TEST_F(LiftDialogs, UserFloorWritesAndReadsThroughTheLink)
{
    coreState(f.app).modes.userCapacity = 20000;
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
    // Save to Text writes every address of the slot-1 controller (model 6: 5,000 users).
    chooser.answer(f.dataQ("FloorAccess.csv"));
    d.OnSaveText();
    const std::string csv = f.bytes("FloorAccess.csv");
    EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 5001);
    EXPECT_NE(csv.find("\r\n0006,..Y.,"), std::string::npos);
    d.table()->clear();
    d.OnReadOne();
    EXPECT_TRUE(d.table()->floor(6, 3));
    EXPECT_TRUE(child<QCheckBox>(d, 1441)->isChecked());
    d.OnReadRange();
    EXPECT_EQ(frames(s, 0x48).size(), 2u);
    EXPECT_EQ(settings::kCardLoopEnd.get(), 9);
}

namespace {

// Area 0: node 1 a multi-door controller (sub-type 0xC5) with users 3 inside and 4 outside,
// the rest undetermined; node 2 a car-park controller (kind 19) with lot counts; node 9 off line.
std::string antiSite()
{
    std::string counts = "00" "0064" "0032" "0000";
    for (int k = 0; k < 16; ++k)
        counts += QString::asprintf("%04X", 100 + k).toStdString();
    for (int k = 0; k < 16; ++k)
        counts += QString::asprintf("%04X", 10 + k).toStdString();
    std::string info = "0003000000";
    for (int d = 1; d <= 16; ++d)
        info += QString::asprintf("%02X", 40 + d).toStdString();
    info += "000000" "13";
    std::string doorList = "00";
    for (int d = 1; d <= 16; ++d)
        doorList += QString::asprintf("%02X", 20 + d).toStdString();
    return R"({"areas": [{"area": 0, "name": "Park", "nodes": [
      {"node": 1, "model": 22, "ctl": 197, "status": "000000000000000000000007C5", "door_list": ")" + doorList +
           R"(", "apb_default": 2, "apb_states": {"3": 1, "4": 0}},
      {"node": 2, "model": 13, "info": ")" + info + R"(", "counts": ")" + counts + R"(", "apb_states": {"7": 1}},
      {"node": 9, "model": 22, "online": false}]}]})";
}

}  // namespace

TEST_F(LiftDialogs, AntiPassMapReadsWritesChangedUsersOnlyAndLists)
{
    Site s(antiSite());
    table.setNetFamily(0, 1, 22);
    table.setNetFamily(0, 2, 13);
    table.setNetFamily(0, 9, 22);
    use(s);
    UserDirectory::Record r{};
    rec::putUtf16Field(r.data(), UserRecord::Name, UserRecord::NameChars, u"Ann Lee");
    users.users[3] = r;
    CCardAnti d(f.app);
    ASSERT_TRUE(d.readDone());
    // The page 0-49 asks 49 bytes from byte 0, inside map then undetermined map.
    const auto reads = frames(s, 0x8A);
    ASSERT_EQ(reads.size(), 2u);
    EXPECT_EQ(reads[0]["data"].asString(), "00000000003100");
    EXPECT_EQ(reads[1]["data"].asString(), "00000000003101");
    EXPECT_EQ(d.box(3)->checkState(), Qt::Checked);
    EXPECT_EQ(d.box(4)->checkState(), Qt::Unchecked);
    EXPECT_EQ(d.box(5)->checkState(), Qt::PartiallyChecked);
    EXPECT_EQ(d.box(49)->text(), "0049");
    auto* list = child<QTreeWidget>(d, 2197);
    ASSERT_EQ(list->topLevelItemCount(), 1);
    EXPECT_EQ(list->topLevelItem(0)->text(0), "Door 36");   // lot 0: the 16th door
    EXPECT_EQ(list->topLevelItem(0)->text(1), "0003");
    EXPECT_EQ(list->topLevelItem(0)->text(2), "Ann Lee");

    d.box(5)->setCheckState(Qt::Checked);
    d.box(6)->setCheckState(Qt::Unchecked);
    d.box(8)->setCheckState(Qt::Checked);
    d.box(8)->setCheckState(Qt::PartiallyChecked);   // back to what it was
    d.OnWrite();
    const auto writes = frames(s, 0x8A);
    ASSERT_EQ(writes.size(), 4u);
    EXPECT_EQ(writes[2]["data"].asString(), "0100000501");
    EXPECT_EQ(writes[3]["data"].asString(), "0100000600");
    shot(d, "access-anti-pass.png");
    // The stand-in's states now equal the boxes.
    d.OnRead();
    for (int i = 0; i < 50; ++i) {
        const int want = i == 3 || i == 5 ? 1 : i == 4 || i == 6 ? 0 : 2;
        EXPECT_EQ(d.box(i)->checkState(), want == 1 ? Qt::Checked : want == 0 ? Qt::Unchecked : Qt::PartiallyChecked) << i;
    }

    // An off-line controller: no read, so Write sends nothing.
    d.OnSelectController(8);
    EXPECT_FALSE(d.readDone());
    EXPECT_EQ(f.boxes.lastText(), res::str(10027));
    const size_t before = frames(s, 0x8A).size();
    d.OnWrite();
    EXPECT_EQ(frames(s, 0x8A).size(), before);

    // Reset of the page makes its users outside.
    d.OnSelectController(0);
    d.OnReset();
    EXPECT_EQ(frames(s, 0x86).back()["data"].asString(), "010000003101");
    EXPECT_EQ(d.box(3)->checkState(), Qt::Unchecked);
    EXPECT_EQ(d.box(49)->checkState(), Qt::Unchecked);
}

// A car-park controller's counts reply one byte short of its last lot count is a failed read: the
// dialog's error box, and none of its counts shown. (As written, only the reply code is checked.)
TEST_F(LiftDialogs, AntiPassMapCarParkCountsOneByteShortAreAFailedRead_NotAsWritten)
{
    std::string site = antiSite();
    const size_t at = site.find("\"counts\": \"") + 11;
    const size_t end = site.find('"', at);
    site.erase(end - 2, 2);  // the last byte of lot 15's inside count
    Site s(site);
    table.setNetFamily(0, 2, 13);
    use(s);
    CCardAnti d(f.app);
    f.boxes.clear();
    d.OnSelectController(1);
    ASSERT_FALSE(f.boxes.boxes().empty());
    EXPECT_EQ(f.boxes.boxes()[0].text, res::str(10027));
    EXPECT_EQ(frames(s, 0x14).size(), 1u);
    EXPECT_EQ(child<QLineEdit>(d, 1385)->text(), "0");
    EXPECT_EQ(child<QLabel>(d, 1391)->text(), "0");
}

TEST_F(LiftDialogs, AntiPassMapCarParkLotZero)
{
    Site s(antiSite());
    table.setNetFamily(0, 2, 13);
    use(s);
    CCardAnti d(f.app);
    d.OnSelectController(1);
    ASSERT_TRUE(d.readDone());
    EXPECT_TRUE(child<QComboBox>(d, 1203)->isEnabled());
    // Lot 1 at first; lot 0 (shown as "16") has its own counts and the 16th door.
    EXPECT_EQ(frames(s, 0x1A).back()["data"].asString(), "0000310101");
    d.OnSelectLot(0);
    EXPECT_EQ(child<QLineEdit>(d, 1385)->text(), "10");
    EXPECT_EQ(child<QLabel>(d, 1391)->text(), "100");
    EXPECT_EQ(frames(s, 0x1A).back()["data"].asString(), "0000310100");
    auto* list = child<QTreeWidget>(d, 2197);
    ASSERT_EQ(list->topLevelItemCount(), 1);
    EXPECT_EQ(list->topLevelItem(0)->text(0), "Door 56");
    EXPECT_EQ(list->topLevelItem(0)->text(1), "0007");
    d.box(7)->setCheckState(Qt::Unchecked);
    d.OnWrite();
    EXPECT_EQ(frames(s, 0x2E).back()["data"].asString(), "00070000");
}

namespace {

std::string zeros(int n) { return std::string(size_t(2 * n), '0'); }

// Area 0: a reader controller (readers 1-3, reader 3 off line, WG doors 5 and 6), a two-door
// controller, a model-12 controller, a multi-door bus controller (readers 3 and 4), an off-line
// controller and a model-14 one. Area 1: controllers for the free-door window.
std::string doorSite()
{
    std::string info = "0003000000";
    for (int d = 11; d <= 26; ++d)
        info += QString::asprintf("%02X", d).toStdString();
    std::string doorList = "00";
    for (int d = 21; d <= 36; ++d)
        doorList += QString::asprintf("%02X", d).toStdString();
    return R"({"areas": [{"area": 0, "name": "Head office", "nodes": [
      {"node": 1, "name": "Lobby", "model": 2, "wg_doors": "000506", "readers": "000007000001)" + zeros(13) +
           R"(", "info": ")" + info + R"(", "door_open": [1]},
      {"node": 2, "name": "Gate", "model": 10, "status": "0000000000000000660708008600"},
      {"node": 3, "name": "Garage", "model": 12},
      {"node": 4, "name": "Tower", "model": 22, "ctl": 197, "status": "000000000000000000000000C5",
           "readers": "00000C)" + zeros(16) + R"(", "door_list": ")" + doorList + R"("},
      {"node": 5, "name": "Old", "model": 9, "online": false},
      {"node": 6, "name": "Io", "model": 14}]},
     {"area": 1, "name": "Yard", "nodes": [
      {"node": 10, "model": 5}, {"node": 11, "model": 10}, {"node": 12, "model": 9}, {"node": 13, "model": 5}]}]})";
}

}  // namespace

struct DoorDialog : LiftDialogs {
    ServerInfo info;
    std::unique_ptr<Site> site;
    void open(const std::string& fixture)
    {
        const auto r = testsupport::run({testsupport::python(),
                                         (testsupport::sourceDir() / "tests/access/lift_fixtures.py").string(),
                                         (f.dir / "fx").string()});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        fs::copy_file(f.dir / "fx" / "Ctl00_0002.dat", f.data("Ctl00_0002.dat"), fs::copy_options::overwrite_existing);
        site = std::make_unique<Site>(fixture);
        site->link.attach(&table, &info);
        use(*site);
        f.app.operators().SetEventFolder(f.q(f.dir / "server"));
    }
    ~DoorDialog() override { f.app.services().provide<CJsonClient>(nullptr); }
    std::vector<std::string> data(int cmd, int node) const
    {
        std::vector<std::string> out;
        for (const Json::Value& e : frames(*site, cmd))
            if (e["node"].asInt() == node)
                out.push_back(e["data"].asString());
        return out;
    }
    Json::Value dump(int area, int node)
    {
        return testsupport::standinMemory(site->link, area, node, QStringLiteral("test"));
    }
    // The operator records of today's event file: (action, node, port).
    std::vector<std::array<int, 3>> records() const
    {
        const platform::LocalTime t = platform::Clock::current().now();
        const std::string bytes = readFile(f.dir / "server" / DataFolder::dayFileName(t.year, t.month, t.day).toStdString());
        std::vector<std::array<int, 3>> out;
        for (size_t at = 0; at + 100 <= bytes.size(); at += 100)
            out.push_back({uint8_t(bytes[at + OperatorRecord::kAction]), uint8_t(bytes[at + 32]), uint8_t(bytes[at + 33])});
        return out;
    }
};

TEST_F(DoorDialog, SingleCommandsByFamily)
{
    open(doorSite());
    CDlgRdrDDC d(f.app);
    auto* readers = child<QComboBox>(d, 1682);
    ASSERT_EQ(readers->count(), 5);
    EXPECT_EQ(readers->itemText(0), "WG-1:Door 5");
    EXPECT_EQ(readers->itemText(2), "01:" + QString("Door 11").leftJustified(32) + "(On  Line)");
    EXPECT_EQ(readers->itemText(4), "03:" + QString("Door 13").leftJustified(32) + "(Off Line)");
    EXPECT_EQ(child<QComboBox>(d, 1697)->itemText(0), "001:" + QString("Lobby").leftJustified(32) + "(On  Line)");
    EXPECT_EQ(child<QComboBox>(d, 1697)->count(), 6);
    shot(d, "access-reader-status.png");

    // The Wiegand ports open through outputs: WG-1 mask 0x10, WG-2 0x20; arming one is refused.
    readers->setCurrentIndex(0);
    d.OnOpen();
    readers->setCurrentIndex(1);
    d.OnOpen();
    EXPECT_EQ(data(0x21, 1), (std::vector<std::string>{"01000010", "01000020"}));
    EXPECT_EQ(dump(0, 1)["outputs"].asInt(), 3);
    readers->setCurrentIndex(0);
    d.OnArming();
    EXPECT_EQ(f.boxes.lastText(), "The selected Controller didn't support specified function !");
    EXPECT_EQ(data(0x21, 1).size(), 2u);

    // A reader: latch 0x82, pulse 0x84, close 0x83, each followed by a status read.
    readers->setCurrentIndex(2);
    child<QRadioButton>(d, 2194)->setChecked(true);
    d.OnOpen();
    child<QRadioButton>(d, 2193)->setChecked(true);
    d.OnOpen();
    d.OnClose();
    EXPECT_EQ(data(0x23, 1), (std::vector<std::string>{"03012182", "03012100", "03012184", "03012100", "03012183", "03012100"}));
    EXPECT_FALSE(dump(0, 1)["doors"]["1"]["released"].asBool());
    EXPECT_TRUE(child<QRadioButton>(d, 1699)->isChecked());   // door 1 is open at the stand-in
    d.OnArming();
    EXPECT_TRUE(child<QRadioButton>(d, 1704)->isChecked());
    EXPECT_EQ(records(), (std::vector<std::array<int, 3>>{{24, 1, 17}, {24, 1, 18}, {24, 1, 1}, {24, 1, 1}, {25, 1, 1}}));

    // Off line: the box, nothing sent.
    d.OnSelectController(4);
    EXPECT_FALSE(child<QPushButton>(d, 1702)->isEnabled());
    f.boxes.clear();
    d.OnArming();
    d.OnOpen();
    ASSERT_EQ(f.boxes.boxes().size(), 2u);
    EXPECT_EQ(f.boxes.boxes()[0].text, "Controller : 005 Off Line !");
    EXPECT_EQ(f.boxes.boxes()[0].caption, "Skip Instruction !");
    EXPECT_EQ(f.boxes.boxes()[1].text, "Controller : 00:005 Off Line !");
    for (const Json::Value& e : site->standin.log())
        EXPECT_FALSE(e.isMember("node") && e["node"].asInt() == 5);

    // The model-12 close sends 0x00 0x02.
    d.OnSelectController(2);
    d.OnClose();
    EXPECT_EQ(data(0x24, 3), (std::vector<std::string>{"0002"}));
    EXPECT_EQ(dump(0, 3)["last_24"][1].asInt(), 2);

    // The two-door controller: one item, its first door by its status.
    d.OnSelectController(1);
    EXPECT_EQ(readers->itemText(0), "Door 7");
    d.OnArming();
    EXPECT_EQ(data(0x21, 2).front(), "80");
    EXPECT_TRUE(dump(0, 2)["doors"]["1"]["armed"].asBool());

    // The bus controller: readers behind it through 0x30 on their port.
    d.OnSelectController(3);
    ASSERT_EQ(readers->count(), 4);
    EXPECT_EQ(readers->itemText(1), "WG2:Door 22");
    EXPECT_EQ(readers->itemText(2), "03:" + QString("Door 23").leftJustified(32) + "(On  Line)");
    readers->setCurrentIndex(2);
    d.OnOpen();
    EXPECT_EQ(data(0x30, 4).front(), "0101000003032184");
    EXPECT_TRUE(dump(0, 4)["doors"]["3"]["released"].asBool());
    readers->setCurrentIndex(1);
    d.OnArming();
    EXPECT_EQ(data(0x21, 4).front(), "8001");
    EXPECT_TRUE(dump(0, 4)["doors"]["18"]["armed"].asBool());
    EXPECT_TRUE(child<QRadioButton>(d, 1704)->isChecked());
}

TEST_F(DoorDialog, AllOnlineRunAndRename)
{
    open(doorSite());
    {
        CDlgRdrDDC d(f.app);
        d.OnOpenAllOnline();
        // Reader 3 of node 1 is off line: the open skips it.
        auto readerCodes = [&](int reader) {
            std::vector<std::string> out;
            for (const std::string& s : data(0x23, 1))
                if (s.substr(2, 2) == QString::asprintf("%02X", reader).toStdString() && s.substr(6) != "00")
                    out.push_back(s.substr(6));
            return out;
        };
        EXPECT_EQ(readerCodes(1), (std::vector<std::string>{"84"}));
        EXPECT_EQ(readerCodes(3), (std::vector<std::string>{}));
        EXPECT_EQ(data(0x21, 2), (std::vector<std::string>{"84"}));
        EXPECT_EQ(data(0x24, 3), (std::vector<std::string>{"0001"}));
        EXPECT_TRUE(dump(0, 4)["doors"]["3"]["released"].asBool());
        EXPECT_TRUE(dump(0, 4)["doors"]["4"]["released"].asBool());
        EXPECT_EQ(f.boxes.lastText(), "Controller : 005 Off Line !");
        EXPECT_EQ(child<QPushButton>(d, 1707)->text(), "Open All Online");
        d.OnCloseAllOnline();
        EXPECT_EQ(readerCodes(3), (std::vector<std::string>{"83"}));
        EXPECT_FALSE(dump(0, 4)["doors"]["4"]["released"].asBool());
        EXPECT_EQ(records().front(), (std::array<int, 3>{24, 255, 255}));
        EXPECT_EQ(records().back(), (std::array<int, 3>{25, 255, 255}));

        // The free-door window stops at the model-9 controller.
        d.OnSelectArea(1);
        child<QTimeEdit>(d, 2063)->setTime(QTime(8, 30));
        child<QTimeEdit>(d, 2064)->setTime(QTime(17, 0));
        // The range from the first listed controller (the dialog proposes an on-line one).
        child<QComboBox>(d, 2065)->setCurrentIndex(0);
        child<QComboBox>(d, 2066)->setCurrentIndex(3);
        f.boxes.clear();
        d.OnRun();
        EXPECT_EQ(f.boxes.lastText(), "No Support For this Controller !\n( Only for V3 Serial )");
        const Json::Value window = dump(1, 10)["free_door"];
        EXPECT_EQ(window[0].asInt(), 510);
        EXPECT_EQ(window[1].asInt(), 1020);
        EXPECT_EQ(data(0x20, 11).front(), "00260A01FE03FC00000000FE00");
        EXPECT_TRUE(data(0x5C, 13).empty());

        // A controller renamed twice: its area's names go to the server once, at the close.
        d.OnSelectArea(0);
        d.OnRenameController("Main lobby");
        d.OnRenameController(QString(40, u'n'));
        EXPECT_EQ(table.nodeName(0, 1), QString(35, u'n'));
        EXPECT_TRUE(child<QComboBox>(d, 1697)->itemText(0).startsWith("001:" + QString(32, u'n')));
    }
    int names = 0;
    for (const Json::Value& r : site->standin.requests())
        for (const Json::Value& c : r["cmd_array"])
            if (c["c_cmd"].asInt() == 1006) {
                ++names;
                EXPECT_EQ(r["l_user"].asString(), "brenu");
                EXPECT_EQ(c["Area"].asInt(), 0);
            }
    EXPECT_EQ(names, 1);
}

// A status reply one byte short of the last byte a dialog reads from it (whole by its own length
// byte, so nothing more is coming) is a failed exchange: the dialog tells it with its
// Retry/Cancel box and shows nothing of it. Each case gets the short reply from the stand-in.
// (As written, only the reply code is checked and the missing bytes read as whatever is there.)
TEST_F(DoorDialog, AStatusReplyOneByteShortOfWhatIsReadIsAFailedExchange_NotAsWritten)
{
    struct Case {
        const char* name;
        std::string fixture;
        std::function<void(DoorDialog&, std::vector<bool>&)> run;  // reads; the radios before and after
    };
    auto radios = [](QWidget& d, std::initializer_list<int> ids) {
        std::vector<bool> v;
        for (int id : ids)
            v.push_back(child<QRadioButton>(d, id)->isChecked());
        return v;
    };
    const std::vector<Case> cases = {
        // The 160E's input/output read takes reply bytes 6 and 7: it answers 7 bytes.
        {"160E inputs and outputs",
         R"({"areas": [{"area": 0, "nodes": [{"node": 1, "model": 8}]}],
             "frame_replies": [{"cmd": 19, "code": 3, "data": "00003005"}]})",
         [&](DoorDialog& t, std::vector<bool>& before) {
             Dlg160EDDC d(t.f.app);
             const auto ids = {1909, 1910, 1911, 1912, 1913, 1914, 1915, 1916,
                               1917, 1918, 1919, 1920, 1921, 1922, 1923, 1924};
             before = radios(d, ids);
             child<QPushButton>(d, 1680)->click();
             EXPECT_EQ(radios(d, ids), before) << "nothing of the short reply is shown";
         }},
        // The door read of a model-12 controller takes reply byte 4: it answers 4 bytes.
        {"door status",
         R"({"areas": [{"area": 0, "nodes": [{"node": 1, "name": "Garage", "model": 12}]}],
             "frame_replies": [{"cmd": 63, "code": 3, "data": "11"}]})",
         [&](DoorDialog& t, std::vector<bool>& before) {
             CDlgRdrDDC d(t.f.app);
             const auto ids = {1705, 1704, 1700, 1699};
             before = radios(d, ids);
             t.f.boxes.clear();
             child<QPushButton>(d, 1680)->click();
             EXPECT_EQ(radios(d, ids), before) << "nothing of the short reply is shown";
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        open(c.fixture);
        f.boxes.clear();
        std::vector<bool> before;
        c.run(*this, before);
        const auto boxes = f.boxes.boxes();
        EXPECT_EQ(boxes.size(), 1u) << "the failed exchange is told once (Cancel)";
        if (!boxes.empty()) {
            EXPECT_TRUE(boxes[0].text.startsWith(res::str(10018))) << boxes[0].text.toStdString();
            EXPECT_EQ(boxes[0].type & 0xF, uint32_t(platform::MB_RETRYCANCEL));
        }
        site.reset();
    }
}

TEST_F(DoorDialog, AnAreaWithoutControllers)
{
    open(R"({"areas": [{"area": 3, "nodes": [{"node": 1, "model": 2}]}]})");
    CDlgRdrDDC d(f.app);
    EXPECT_EQ(f.boxes.lastText(), "Without any Controller On Line Now !");
    EXPECT_EQ(child<QComboBox>(d, 1697)->count(), 0);
}

TEST_F(DoorDialog, Io160ESwitchesOutputsReadsInputsAndKeepsNames)
{
    open(R"({"areas": [{"area": 0, "nodes": [{"node": 1, "model": 8, "inputs": 5}, {"node": 2, "model": 8}]}]})");
    fs::remove(f.data("Ctl00_0001.dat"));
    Dlg160EDDC d(f.app);
    // A missing file becomes an empty table of 1,452 bytes.
    EXPECT_EQ(f.bytes("Ctl00_0001.dat"), std::string(1452, '\0'));
    EXPECT_EQ(child<QLineEdit>(d, 1925)->text(), "");

    EXPECT_EQ(d.SendOutputCommand(3, true), 1);
    EXPECT_EQ(data(0x21, 1).back(), "01000080");
    EXPECT_EQ(dump(0, 1)["outputs"].asInt(), 8);
    d.OnOutputButton(1924);   // output 4 (number 3) off
    d.OnOutputButton(1917);   // output 1 on
    d.OnOutputButton(1919);   // output 2 on
    EXPECT_EQ(data(0x21, 1).back(), "01000020");
    EXPECT_EQ(data(0x13, 1).size(), 3u);
    // Reply byte 6 = 0x30, byte 7 = 0x05: inputs 1 and 3, outputs 1 and 2 "On".
    for (auto [id, on] : std::vector<std::pair<int, bool>>{{1909, true}, {1911, false}, {1913, true}, {1915, false},
                                                          {1917, true}, {1919, true}, {1921, false}, {1923, false}})
        EXPECT_EQ(child<QRadioButton>(d, on ? id : id + 1)->isChecked(), true) << id;

    // Names: a field is cut to 19 characters; another node saves the shown names first.
    child<QLineEdit>(d, 1901)->setText(QString(25, u'i'));
    child<QLineEdit>(d, 1934)->setText("Siren");
    shot(d, "access-160e.png");
    d.OnSelectNode(2 - 1 + 0);   // item 1: node 2
    EXPECT_EQ(d.node(), 2);
    const std::string saved = f.bytes("Ctl00_0001.dat");
    ASSERT_EQ(saved.size(), 1452u);
    EXPECT_EQ(saved.substr(44, 40), QByteArray(reinterpret_cast<const char*>(QString(19, u'i').utf16()), 38).toStdString() + std::string(2, '\0'));
    EXPECT_EQ(saved.substr(25 * 44, 12), std::string("S\0i\0r\0e\0n\0\0\0", 12));

    // The older 726-byte form of node 2 was converted when it was loaded.
    EXPECT_EQ(child<QLineEdit>(d, 1925)->text(), QString::fromUtf8("Entrée nord"));
    EXPECT_EQ(child<QLineEdit>(d, 1941)->text(), "Sortie 16");
    EXPECT_EQ(f.bytes("Ctl00_0002.dat"), readFile(f.dir / "fx" / "Ctl00_0002.expected"));
    EXPECT_EQ(f.keptAside("Ctl00_0002.dat", "old"), 1);
}
