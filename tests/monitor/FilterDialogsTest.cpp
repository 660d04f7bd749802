// The list's filter dialog and the door monitor format dialog (offscreen): what they read, what
// OK writes (clamped, cleared, raised), that Cancel writes nothing, and their screenshots.
#include "tests/monitor/MonitorTestSupport.h"

#include "monitor/ui/CDlgDoorMonitor.h"
#include "monitor/ui/CMsgViewSel.h"
#include "core/AreaNodeTable.h"
#include "core/contracts/ListDialogs.h"

#include "platform/MessageService.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QLineEdit>

#include <fstream>
#include <sstream>

using namespace monitortest;
using platform::Registry;

namespace {

template <class T>
T* control(QWidget& d, int id)
{
    T* w = d.findChild<T*>(QString::number(id));
    EXPECT_TRUE(w) << id;
    return w;
}

void shoot(QWidget& w, const char* name)
{
    w.show();
    QApplication::processEvents();
    const QImage img = w.grab().toImage();
    EXPECT_FALSE(img.isNull());
    img.save(QString::fromStdString((testsupport::artifactsDir() / name).string()));
}

std::string fileText(const std::filesystem::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

int stored(const char* key) { return int(Registry::instance().getInt("Settings", key).value_or(0xDEAD)); }

struct Groups : DoorGroupNameList {
    QString doorGroupName(int g) override { return g == 2 ? QStringLiteral("Staff") : QString(); }
};

}  // namespace

// The stored backward range is proposed as one day and a backward range the operator sets is
// refused with a message, where the filter dialog's rules clamp the start to the end.
TEST(FilterDialog, OkWritesEveryValueAndRefusesABackwardRangeUnlikeThePartsClamp)
{
    Site site;
    platform::ScriptedMessageService boxes;
    MemoryDoorDirectory doors;
    doors.doors[{1, 3}] = QStringLiteral("Front");
    doors.doors[{1, 200}] = QStringLiteral("Back");
    doors.doors[{2, 1}] = QStringLiteral("Other area");
    MemoryAttendanceTables tables;
    tables.leaveNames[4] = QStringLiteral("Sick");
    tables.leaveNames[5] = QStringLiteral("R&D day");
    Groups groups;
    Registry& r = Registry::instance();
    r.setInt("Settings", "CardStart", 500);
    r.setInt("Settings", "CardEnd", 20);
    r.setInt("Settings", "YearStr", 2024);
    r.setInt("Settings", "MonthStr", 5);
    r.setInt("Settings", "DayStr", 10);
    r.setInt("Settings", "YearEnd", 2023);
    r.setInt("Settings", "MonthEnd", 3);
    r.setInt("Settings", "DayEnd", 1);
    r.setInt("Settings", "DIRangeStr2", 300);
    r.setInt("Settings", "DIRangeEnd2", 100);
    r.setInt("Settings", "DIRangeStr1", 5);
    r.setInt("Settings", "DIRangeEnd1", 9);
    r.setInt("Settings", "DoorSel0", 1 * 256 + 200);
    r.setInt("Settings", "DoorSel3", 1 * 256 + 9);  // a door without a name
    r.setInt("Settings", "DoorGroupSel", 2);

    CMsgViewSel::Sources src;
    src.doors = &doors;
    src.tables = &tables;
    src.groups = &groups;
    CMsgViewSel dlg(src);
    EXPECT_EQ(3u, dlg.doorTable().size());  // None and the two doors of the one area
    EXPECT_EQ("Back", control<QComboBox>(dlg, 1215)->currentText().toStdString());
    EXPECT_EQ("None", control<QComboBox>(dlg, 1218)->currentText().toStdString());
    EXPECT_EQ("Staff", control<QComboBox>(dlg, 2217)->currentText().toStdString());
    EXPECT_EQ("Sick", control<QCheckBox>(dlg, 1957)->text().toStdString());
    // A stored name shows as stored: "&&" is how a check box shows one "&".
    EXPECT_EQ("R&&D day", control<QCheckBox>(dlg, 1958)->text().toStdString());
    EXPECT_EQ("yyyy/MM/dd", control<QDateEdit>(dlg, 1534)->displayFormat().toStdString());
    // No dwSumRep stored: kinds 0 to 15 ticked.
    for (int k = 0; k < 30; ++k)
        EXPECT_EQ(k < 16, control<QCheckBox>(dlg, 1953 + k)->isChecked()) << k;
    control<QCheckBox>(dlg, 1953 + 20)->setChecked(true);
    control<QCheckBox>(dlg, 1953)->setChecked(false);
    // Start 2024-05-10 stored with the end 2023-03-01: the end proposed is the start's day.
    EXPECT_EQ(QDate(2024, 5, 10), control<QDateEdit>(dlg, 1533)->date());
    shoot(dlg, "filter-dialog.png");
    // Set backwards by the operator: told, the dialog stays, nothing is written.
    control<QDateEdit>(dlg, 1533)->setDate(QDate(2023, 3, 1));
    dlg.accept();
    EXPECT_NE(QDialog::Accepted, dlg.result());
    EXPECT_EQ("The end date 2023/03/01 lies before the start date 2024/05/10: nothing was run. Choose an end date on "
              "or after the start date.",
              boxes.lastText().toStdString());
    EXPECT_EQ(2024, stored("YearStr"));
    EXPECT_EQ(500, stored("CardStart"));
    control<QDateEdit>(dlg, 1534)->setDate(QDate(2023, 3, 1));
    dlg.accept();
    EXPECT_EQ(QDialog::Accepted, dlg.result());

    EXPECT_EQ(500, stored("CardStart"));
    EXPECT_EQ(500, stored("CardEnd"));
    EXPECT_EQ((std::array{2023, 3, 1}), (std::array{stored("YearStr"), stored("MonthStr"), stored("DayStr")}));
    EXPECT_EQ((std::array{2023, 3, 1}), (std::array{stored("YearEnd"), stored("MonthEnd"), stored("DayEnd")}));
    EXPECT_EQ(0, stored("DIRangeStr2"));
    EXPECT_EQ(0, stored("DIRangeEnd2"));
    EXPECT_EQ(5, stored("DIRangeStr1"));
    EXPECT_EQ(9, stored("DIRangeEnd1"));
    EXPECT_EQ(1 * 256 + 200, stored("DoorSel0"));
    EXPECT_EQ(0, stored("DoorSel3"));
    EXPECT_EQ(2, stored("DoorGroupSel"));
    EXPECT_EQ(1, stored("DoorGroupSel2"));
    EXPECT_EQ(0, stored("CardOnly"));
    EXPECT_EQ(0, stored("SearchDir"));
    EXPECT_EQ(int((0xFFFFu & ~1u) | (1u << 20)), stored("dwSumRep"));
    EXPECT_EQ("OK", r.getString("Settings", "ViewPara").value_or("").toStdString());

    // A start before the end stays as it is.
    r.setInt("Settings", "YearStr", 2023);
    r.setInt("Settings", "MonthStr", 1);
    r.setInt("Settings", "DayStr", 20);
    CMsgViewSel again(src);
    again.accept();
    EXPECT_EQ((std::array{2023, 1, 20}), (std::array{stored("YearStr"), stored("MonthStr"), stored("DayStr")}));

    // With many areas each node 1-254 is offered with the named doors of the areas it is in
    // (a door number once per node), stored as node x 256 + door: the key the events' filter
    // compares with the node and the door.
    doors.doors[{0, 5}] = QStringLiteral("Area zero");
    doors.doors[{15, 7}] = QStringLiteral("Last area");
    doors.doors[{16, 1}] = QStringLiteral("No such area");
    AreaNodeTable nodes;
    nodes.setPollNode(0, 2, 1);
    nodes.setPollNode(15, 2, 1);
    nodes.setNetFamily(15, 200, 5);
    src.nodes = &nodes;
    src.hugeDoorGroupMode = true;
    CMsgViewSel huge(src);
    QStringList offered;
    for (int i = 0; i < control<QComboBox>(huge, 1215)->count(); ++i)
        offered << control<QComboBox>(huge, 1215)->itemText(i);
    EXPECT_EQ((QStringList{"None", "002-005:Area zero", "002-007:Last area", "200-007:Last area"}), offered);
    control<QComboBox>(huge, 1216)->setCurrentIndex(3);
    huge.accept();
    EXPECT_EQ(200 * 256 + 7, stored("DoorSel1"));
    CMsgViewSel reopened(src);
    EXPECT_EQ("200-007:Last area", control<QComboBox>(reopened, 1216)->currentText().toStdString());
}

TEST(FilterDialog, RefusedNumbersAndCancelWriteNothing)
{
    Site site;
    platform::ScriptedMessageService boxes;
    Registry::instance().setInt("Settings", "CardEnd", 7);
    const auto path = site.dir / "registry.ini";
    const std::string before = fileText(path);

    CMsgViewSel dlg({});
    control<QLineEdit>(dlg, 1096)->setText("50000");
    dlg.accept();
    EXPECT_NE(QDialog::Accepted, dlg.result());
    EXPECT_EQ(1u, boxes.boxes().size());
    control<QLineEdit>(dlg, 1096)->setText("1");
    control<QLineEdit>(dlg, 2190)->setText("2048");
    dlg.accept();
    EXPECT_EQ(2u, boxes.boxes().size());
    dlg.reject();
    EXPECT_EQ(before, fileText(path));
    EXPECT_FALSE(Registry::instance().contains("Settings", "ViewPara"));
}

TEST(DoorMonitorDialog, DoorsByAreaAndWhatOkStores)
{
    Site site;
    MemoryDoorDirectory doors;
    doors.doors[{0, 4}] = QStringLiteral("Lobby");
    doors.doors[{0, 9}] = QStringLiteral("Dock");
    doors.doors[{3, 2}] = QStringLiteral("Far");
    Registry& r = Registry::instance();
    r.setInt("Settings", "LeftDoorMonitor1", 9);
    r.setInt("Settings", "LeftDoorMonitor2", 3 * 256 + 2);  // area 3: not offered without huge mode
    r.setInt("Settings", "RightDoorMonitor20", 77);         // a door without a name
    {
        CDlgDoorMonitor dlg(&doors, false);
        EXPECT_EQ((std::vector<std::pair<int, int>>{{0, 4}, {0, 9}}), dlg.doorList());
        EXPECT_EQ("Dock", control<QComboBox>(dlg, 1709)->currentText().toStdString());
        EXPECT_EQ("none", control<QComboBox>(dlg, 1711)->currentText().toStdString());
        EXPECT_EQ("none", control<QComboBox>(dlg, 1748)->currentText().toStdString());
        EXPECT_EQ("Title", control<QLineEdit>(dlg, 1706)->text().toStdString());
        control<QComboBox>(dlg, 1710)->setCurrentIndex(2);  // the same door in both columns
        control<QLineEdit>(dlg, 1706)->setText("Head count");
        shoot(dlg, "door-monitor-dialog.png");
        dlg.accept();
    }
    EXPECT_EQ(9, stored("LeftDoorMonitor1"));
    EXPECT_EQ(0, stored("LeftDoorMonitor2"));
    EXPECT_EQ(9, stored("RightDoorMonitor1"));
    EXPECT_EQ(0, stored("RightDoorMonitor20"));
    EXPECT_EQ("Head count", r.getString("Settings", "TitleString").value_or("").toStdString());
    EXPECT_EQ("In Door", r.getString("Settings", "LeftDoorString").value_or("").toStdString());

    // In huge mode every area's doors, each stored with its area.
    r.setInt("Settings", "LeftDoorMonitor2", 3 * 256 + 2);
    CDlgDoorMonitor huge(&doors, true);
    EXPECT_EQ(3u, huge.doorList().size());
    EXPECT_EQ("Far", control<QComboBox>(huge, 1711)->currentText().toStdString());
    const std::string before = fileText(site.dir / "registry.ini");
    huge.reject();
    EXPECT_EQ(before, fileText(site.dir / "registry.ini"));
}
