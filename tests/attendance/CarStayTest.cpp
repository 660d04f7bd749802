// The car park's over-stay window against the stand-in server in model mode: the frames it
// sends (the stand-in's decoded-frame log), what it shows of the controller's table, the
// settings it keeps and writes, the gate of an alert in the event's area, and failed or short
// replies, with a screenshot.
#include "tests/attendance/EditorTestSupport.h"
#include "tests/common/Standin.h"

#include "attendance/CarPark.h"
#include "attendance/ui/AttendanceUiSubsystem.h"
#include "attendance/ui/CDlg_CarStay.h"

#include "core/CJsonClient.h"

#include "TovrinNet.h"

#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeWidget>

using attendancetest::Folder;
using attendancetest::shot;

namespace {

// Area 0 holds the normal table: entry 12 is listed as address 10012 and entry 511 as 10511, while
// entry 40, with 255 as its second value, is not listed. Area 4 fails on the block starting at
// 256, and area 5 gives a short reply to the block at 0.
const char* const kSite = R"({"areas": [
  {"area": 0, "name": "Car park", "nodes": [{"node": 1, "model": 5,
     "carpark": {"allowed": 3, "alert": 1, "entries": {"12": [2, 30], "511": [7, 99], "40": [1, 255]}}}]},
  {"area": 3, "name": "North", "nodes": [{"node": 1, "model": 5}, {"node": 6, "model": 5}]},
  {"area": 4, "name": "Broken", "nodes": [{"node": 1, "model": 5, "carpark": {"fail_block": 256}}]},
  {"area": 5, "name": "Short", "nodes": [{"node": 1, "model": 5, "carpark": {"short_block": 0}}]}]})";

// Ties the network library's start and end to a member's lifetime.
struct Net {
    Net() { InetInitializeW(); }
    ~Net() { InetUninitialize(); }
};

struct CarStay : ::testing::Test {
    CarStay()
    {
        attendancetest::loadEnglish();
        // EXPECT rather than ASSERT, since a constructor cannot hold GoogleTest's fatal
        // assertions.
        EXPECT_EQ(client.Init(), 1);
        f.app.services().provide<CJsonClient>(&client);
        platform::WriteProfileString("Files", "UserCards", f.dataQ("Default.usr"));
        // The file ends with record 10012, the only one with a name, written as UTF-16 at byte 56
        // of the record. Address 10511 lies past the end, so its row shows an empty name.
        f.python("b = bytearray(576 * 10013)\nn = 'Car Owner'.encode('utf-16-le')\n"
                 "b[10012 * 576 + 56:10012 * 576 + 56 + len(n)] = n\nopen(os.path.join(d, 'Default.usr'), 'wb').write(b)");
    }
    Net net;
    Folder f{false};
    Standin standin{"model", kSite};
    QString ip = QStringLiteral("127.0.0.1");
    QString port = standin.portText();
    CJsonClient client{ip, port};

    // "area node: command data" of each car-park frame, in order.
    std::vector<std::string> frames() const
    {
        std::vector<std::string> out;
        // Log entries without a command are passed over, so the counts in the tests cover
        // controller frames only.
        for (const Json::Value& e : standin.log())
            if (e.isMember("cmd") && !e["cmd"].isNull())
                out.push_back(std::to_string(e["area"].asInt()) + " " + std::to_string(e["node"].asInt()) + ": " +
                              QString::asprintf("%02X ", e["cmd"].asInt()).toStdString() + e["data"].asString());
        return out;
    }
    static QStringList row(QTreeWidget* l, int r)
    {
        QStringList out;
        for (int c = 0; c < 4; ++c)
            out << l->topLevelItem(r)->text(c);
        return out;
    }
    // Reads with a default that the window does not write, which shows that the setting was never
    // stored.
    static bool missing(const char* name) { return platform::GetProfileString("Settings", name, "none") == "none"; }
};

}  // namespace

TEST(CarParkFrames, Layouts)
{
    using namespace attendance::carpark;
    EXPECT_EQ(readSettingsFrame(1).toHex(' '), "01 12 f1 00");
    // The start and the count are two bytes each, high byte first: 256 is 01 00.
    EXPECT_EQ(readBlockFrame(1, 256).toHex(' '), "01 12 f1 01 01 00 01 00");
    EXPECT_EQ(writeSettingsFrame(4, 30, false).toHex(' '), "04 20 f1 00 1e 00");
    EXPECT_EQ(openGateFrame(2, 8).toHex(' '), "02 30 01 00 64 00 03 08 21 84 00");
    // Gate 8 gives 01 in the third byte and gate 9 gives 02. In the spaced hex text each byte
    // takes three characters, so the third starts at 6.
    EXPECT_EQ(openGateFrame(2, 9).toHex(' ').mid(6, 2), "02");
    // Replies too short for what is read are failures.
    QByteArray block(517, '\0');
    block[3] = 3;
    EXPECT_TRUE(blockReply(block));
    EXPECT_FALSE(blockReply(block.left(516)));
    // The length is passed because the data holds zero bytes, at which a plain C string would end.
    EXPECT_FALSE(settingsReply(QByteArray("\0\0\0\3\0\5", 6)));
    EXPECT_FALSE(gateReply(QByteArray("\0\0\0\3", 4)));
}

TEST_F(CarStay, ListsTheTableAndClosesWithoutWritingWhenNothingChanged)
{
    CDlg_CarStay d(f.app);
    d.OnInitDialog();
    // The settings come first, then the table in two blocks, from 0 and from 256. Entry 511 is in
    // the second.
    EXPECT_EQ(frames(), (std::vector<std::string>{"0 1: 12 F100", "0 1: 12 F10100000100", "0 1: 12 F10101000100"}));
    EXPECT_FALSE(d.okButton()->isEnabled());
    EXPECT_EQ(d.allowedEdit()->text(), "5");  // 3 from the controller
    EXPECT_TRUE(d.enableRadio()->isChecked());
    ASSERT_EQ(d.list()->topLevelItemCount(), 2);
    EXPECT_EQ(row(d.list(), 0), (QStringList{"10012", "Car Owner", "002", "30"}));
    EXPECT_EQ(row(d.list(), 1), (QStringList{"10511", "", "007", "99"}));
    shot(d, "attendance-car-stay.png");
    d.OnExitButton();
    EXPECT_EQ(d.result(), QDialog::Rejected);
    // The field shows 5 where the controller holds 3, yet that alone does not count as a change:
    // no fourth frame is sent and no setting is stored.
    EXPECT_EQ(frames().size(), 3u);
    EXPECT_TRUE(missing("CARPARK_AllowTime"));
    EXPECT_TRUE(missing("CARPARK_AllowTimeDIS"));
    EXPECT_TRUE(f.boxes.boxes().empty());
}

TEST_F(CarStay, RefusesTimesOutOfRangeAndWritesAChangedSwitch)
{
    CDlg_CarStay d(f.app);
    d.show();
    // One below the range, one above it, and no number at all. Each must bring a message and keep
    // the window open.
    for (const char* bad : {"4", "101", ""}) {
        d.allowedEdit()->setText(bad);
        d.OnExitButton();
        EXPECT_TRUE(d.isVisible()) << bad;
    }
    ASSERT_EQ(f.boxes.boxes().size(), 3u);
    EXPECT_EQ(f.boxes.boxes()[0].text, "Please enter an integer between 5 and 100.");
    EXPECT_EQ(frames().size(), 3u);
    d.allowedEdit()->setText("5");
    d.disableRadio()->setChecked(true);
    d.OnExitButton();
    EXPECT_FALSE(d.isVisible());
    EXPECT_EQ(platform::GetProfileInt("Settings", "CARPARK_AllowTimeDIS", -1), 1);
    EXPECT_EQ(platform::GetProfileInt("Settings", "CARPARK_AllowTime", -1), 5);
    ASSERT_EQ(frames().size(), 4u);
    // The one write carries both settings: 05 is the time and the last 00 the switch turned off.
    // The registry keeps the switch the other way round, as 1 for disabled.
    EXPECT_EQ(frames()[3], "0 1: 20 F1000500");
}

TEST_F(CarStay, AnAlertOpensTheGateInTheEventsArea)
{
    AttendanceUiSubsystem sub;
    sub.attach(f.app, f.app.modes());
    // The services must be provided before ParkingAlert can be looked up.
    sub.provideServices(f.app, f.app.services());
    sub.loadData(f.app);
    ParkingAlert* alert = f.app.services().get<ParkingAlert>();
    ASSERT_NE(alert, nullptr);
    OverStayAlert a;
    a.area = 3;
    a.node = 6;
    a.gate = 12;
    a.minutes = 45;
    a.entryGate = "10012(Car Owner):(002-->012)";
    // Set before showOverStay(), which runs the window modally and returns only after it has
    // closed. The checks and the OK press therefore have to happen inside this callback.
    clienttest::onNextModal([](QWidget* w) {
        auto* d = static_cast<CDlg_CarStay*>(w);
        EXPECT_TRUE(d->okButton()->isEnabled());
        EXPECT_EQ(d->findChild<QLineEdit*>("2199")->text(), "10012(Car Owner):(002-->012)");
        EXPECT_EQ(d->findChild<QLineEdit*>("2200")->text(), "45");
        shot(*d, "attendance-car-stay-alert.png");
        d->OnOkButton();
    });
    EXPECT_TRUE(alert->showOverStay(nullptr, a));
    const auto fs = frames();
    ASSERT_EQ(fs.size(), 4u);
    EXPECT_EQ(fs[0], "3 1: 12 F100");  // the table of the event's area
    // The table is read from node 1, but the gate frame goes to the alert's own node 6. Gate 12
    // appears as 0C, with 02 at the front as for gate 9.
    EXPECT_EQ(fs[3], "3 6: 30 02006400030C218400");
    for (const auto& s : fs)
        EXPECT_NE(s.substr(0, 2), "0 ");  // nothing to area 0
}

TEST_F(CarStay, CancelOnTheSecondBlockOrAShortReplyLeavesTheListEmpty)
{
    {
        // Answers are queued before the window opens, because the boxes come up while it loads:
        // the first failure is retried, the second cancelled.
        f.boxes.answer(platform::IDRETRY);
        f.boxes.answer(platform::IDCANCEL);
        CDlg_CarStay d(f.app);
        // Must be set before OnInitDialog(), which already reads the table from this area.
        d.area = 4;
        d.OnInitDialog();
        // The first block did arrive, but a table read only in part is not shown.
        EXPECT_EQ(d.list()->topLevelItemCount(), 0);
        ASSERT_EQ(f.boxes.boxes().size(), 2u);
        EXPECT_EQ(f.boxes.boxes()[0].text, "Communication error while download");
        EXPECT_EQ(f.boxes.boxes()[0].type & platform::MB_TYPEMASK, platform::MB_RETRYCANCEL);
        const auto fs = frames();
        ASSERT_EQ(fs.size(), 4u);
        EXPECT_EQ(fs[2], "4 1: 12 F10101000100");
        EXPECT_EQ(fs[3], fs[2]);  // Retry sent the same frame
        EXPECT_EQ(d.allowedEdit()->text(), "15");  // nothing read: the kept settings
    }
    f.boxes.clear();
    CDlg_CarStay d(f.app);
    d.area = 5;
    d.OnInitDialog();
    EXPECT_EQ(d.list()->topLevelItemCount(), 0);
    // No answer is queued this time; the short reply brings up a single box and the load ends
    // there.
    EXPECT_EQ(f.boxes.boxes().size(), 1u);
}
