// Two operator stations as two client processes, in File System Mode on one data folder or in
// SQL mode on one database: the duty editors, the operator accounts, the access levels with the
// alarm e-mail account and the leave settings, each opened through its menu on both stations.
// A later station's save keeps what the other saved since its window read the store, or asks
// (Enter saves nothing).
#include "app/Subsystems.h"

#include "attendance/ui/CDlgMonthDuty.h"
#include "attendance/ui/CWorkTime.h"

#include "core/CClientApp.h"
#include "core/CommandTable.h"
#include "core/OdbcSession.h"
#include "core/OperatorTable.h"
#include "core/contracts/SharedStores.h"
#include "core/ui/CMainFrame.h"
#include "core/ui/ClientRunner.h"

#include "platform/Clock.h"
#include "platform/MessageService.h"
#include "platform/Registry.h"
#include "platform/gui/Choosers.h"

#include "tests/common/ClientTestSupport.h"
#include "tests/common/MariaDbPeer.h"
#include "tests/common/MenuActions.h"
#include "tests/common/SqlClient.h"
#include "tests/common/SqlTestDatabase.h"
#include "tests/core/client/TwoStations.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>

using namespace clienttest;
using namespace testsupport;
using namespace stations;

namespace {

// The rest of a command line after its verb, spaces kept.
std::string rest(std::istringstream& in)
{
    std::string r;
    std::getline(in >> std::ws, r);
    return r;
}

// A stored text field: UTF-16LE characters up to the first NUL, at most chars of them.
std::string utf16At(const std::filesystem::path& file, size_t offset, size_t chars)
{
    const std::string b = readFile(file);
    std::string out;
    for (size_t i = 0; i < chars && offset + 2 * i + 1 < b.size(); ++i) {
        const unsigned c = uint8_t(b[offset + 2 * i]) | uint8_t(b[offset + 2 * i + 1]) << 8;
        if (c == 0)
            break;
        out += char(c);
    }
    return out;
}

int le16At(const std::filesystem::path& file, size_t offset)
{
    const std::string b = readFile(file);
    return offset + 1 < b.size() ? int(uint8_t(b[offset]) | uint8_t(b[offset + 1]) << 8) : -1;
}

}  // namespace

// One station as a process of its own, run by the tests below: the whole client on the data
// folder (or the database) the parent names, answering its commands on stdin, one
// "station> " line each. A modal dialog opened by "dialog" takes the commands that follow
// until a click closes it; the answer to that click comes once the menu's command ended.
TEST(SeveralStations, DISABLED_StationProcess)
{
    const char* station = std::getenv("DORIEL_STATION");
    const char* port = std::getenv("DORIEL_STATION_PORT");
    const char* folder = std::getenv("DORIEL_STATION_FOLDER");
    const char* db = std::getenv("DORIEL_STATION_DB");
    ASSERT_TRUE(station && port && (folder || db));
    Site site;
    site.configure(std::atoi(port));
    std::filesystem::create_directories(site.data());
    for (const char* f : {"Default.pic", "Dorielclient.jpg"})
        std::filesystem::copy_file(sourceDir() / "packaging/data" / f, site.data() / f);
    if (folder)
        platform::WriteProfileString("Files", "Path", QString::fromLocal8Bit(folder));
    platform::ScriptedMessageService boxes;
    platform::ScriptedChooserService chooser;
    platform::ManualClock clock;
    clock.set({2026, 5, 4, 7, 0, 0});  // the monthly editor shows May
    SqlClient client(folder ? "" : db);
    FinishAtEnd finish{client};
    ASSERT_TRUE(client.start({"tandreviel", "tandreviel"})) << boxes.lastText().toStdString();
    finish.started = true;
    boxes.clear();
    CMainFrame& frame = *client.frame();
    QPointer<QWidget> editor, dialog;
    auto answerWith = [&](const std::string& answer) {
        boxes.clear();
        boxes.answer(answer == "overwrite" ? platform::IDYES
                     : answer == "reload"  ? platform::IDNO
                                           : platform::IDCANCEL);
    };
    auto boxesShown = [&] {
        const auto shown = boxes.boxes();
        return "boxes " + std::to_string(shown.size()) +
               (shown.empty() ? std::string() : " " + shown.front().text.simplified().toStdString());
    };
    auto weekly = [&] { return qobject_cast<CWorkTime*>(editor.data()); };
    auto monthly = [&] { return qobject_cast<CDlgMonthDuty*>(editor.data()); };
    auto dutyCombo = [&]() -> QComboBox* {
        return weekly() ? weekly()->dutyCombo() : monthly() ? monthly()->dutyCombo() : nullptr;
    };
    // The start hour of the duty's Monday (weekly) or of the month's first day (monthly).
    auto startHour = [&]() -> QLineEdit* {
        return weekly() ? weekly()->hours(1, attendance::duty::On) : monthly()->hours(0, attendance::duty::On);
    };
    auto pick = [](QComboBox* c, int index) {
        c->setCurrentIndex(index);
        emit c->activated(index);
    };
    stationReady();
    std::string buffer, command;
    std::function<void(const std::string&)> handle = [&](const std::string& line) {
        std::istringstream in(line);
        std::string verb;
        in >> verb;
        if (verb == "duty") {  // Setup > Attendance, the weekly (0) or monthly (1) editor
            int type = 0;
            in >> type;
            platform::WriteProfileInt("Settings", "DutyType", type);
            chooseMenu(&frame, {"Setup", "Attendance"});
            editor = frame.editor(cmd::Attendance);
            stationSays(dutyCombo() ? "open" : "no editor");
        } else if (verb == "rename" && dutyCombo()) {  // duty n chosen, the name typed over
            int duty = 0;
            in >> duty;
            pick(dutyCombo(), duty);
            dutyCombo()->lineEdit()->selectAll();
            QTest::keyClicks(dutyCombo()->lineEdit(), QString::fromStdString(rest(in)));
            stationSays("renamed");
        } else if (verb == "hour" && dutyCombo()) {  // duty n chosen, its start hour set
            int duty = 0, hour = 0;
            in >> duty >> hour;
            pick(dutyCombo(), duty);
            startHour()->setText(QString::asprintf("%02d", hour));
            stationSays("hour");
        } else if (verb == "shows" && dutyCombo()) {  // duty n chosen: its name and start hour
            int duty = 0;
            in >> duty;
            pick(dutyCombo(), duty);
            stationSays("shows " + dutyCombo()->itemText(duty).toStdString() + " " + startHour()->text().toStdString());
        } else if (verb == "dutysave" && dutyCombo()) {  // Save clicked, a box answered so
            std::string answer;
            in >> answer;
            answerWith(answer);
            editor->findChild<QPushButton*>(weekly() ? "1304" : "1")->click();
            stationSays(boxesShown());
        } else if (verb == "dialog") {  // a modal dialog through the menu path ("File/Password")
            const QStringList path = QString::fromStdString(rest(in)).split(u'/');
            onNextModal(
                [&](QWidget* w) {
                    dialog = w;
                    stationSays("open");
                    while (dialog && dialog->isVisible() && nextCommand(buffer, command))
                        handle(command);
                },
                60000);
            chooseMenu(&frame, path);
            stationSays(boxesShown());
        } else if (verb == "set" && dialog) {  // the dialog's edit of that id given the text
            int id = 0;
            in >> id;
            dialog->findChild<QLineEdit*>(QString::number(id))->setText(QString::fromStdString(rest(in)));
            stationSays("set");
        } else if (verb == "pick" && dialog) {  // the dialog's combo of that id: entry n chosen
            int id = 0, index = 0;
            in >> id >> index;
            pick(dialog->findChild<QComboBox*>(QString::number(id)), index);
            stationSays("picked");
        } else if (verb == "zones") {  // Setup > Time Zone
            chooseMenu(&frame, {"Setup", "Time Zone"});
            editor = frame.editor(cmd::TimeZone);
            stationSays(editor ? "open" : "no editor");
        } else if (verb == "zonelevel" && editor) {  // the editor's zone z chosen, its level set to n
            int zone = 0, level = 0;
            in >> zone >> level;
            pick(editor->findChild<QComboBox*>("1286"), zone);
            pick(editor->findChild<QComboBox*>("1264"), level);
            stationSays("level");
        } else if (verb == "editorclick" && editor) {  // an editor's button clicked, a box answered so
            int id = 0;
            std::string answer;
            in >> id >> answer;
            answerWith(answer);
            editor->findChild<QPushButton*>(QString::number(id))->click();
            stationSays(boxesShown());
        } else if (verb == "choose") {  // the next file chooser answered with that path
            chooser.answer(QString::fromStdString(rest(in)));
            stationSays("chosen");
        } else if (verb == "tick" && dialog) {  // the dialog's check box of that id clicked
            int id = 0;
            in >> id;
            dialog->findChild<QAbstractButton*>(QString::number(id))->click();
            stationSays("ticked");
        } else if (verb == "click" && dialog) {  // a button clicked, a box answered so
            int id = 0;
            std::string answer;
            in >> id >> answer;
            answerWith(answer);
            dialog->findChild<QPushButton*>(QString::number(id))->click();
            if (dialog && dialog->isVisible())
                stationSays(boxesShown());  // still up: said here, else when the menu's command ends
        } else if (verb == "operators") {   // the operator file as read afresh: names 1 to 4
            OperatorTable t;
            t.SetDataFolder(client.app().operators().dataFolder());
            t.LoadLoginFile();
            std::string names;
            for (int i = 1; i <= 4; ++i)
                names += (i > 1 ? "|" : "") + t.name(i).toStdString();
            stationSays(names);
        } else if (verb == "mail") {  // the e-mail account as loaded afresh: server, send-to
            const EmailAccountFields f = client.app().services().get<EmailAccountStore>()->load();
            stationSays(f.server.toStdString() + "|" + f.to.toStdString());
        }
    };
    while (nextCommand(buffer, command) && command != "quit")
        handle(command);
}

namespace {

// Weekly (0) or monthly (1) duty editor on both stations. A renames duty 0; B, whose window was
// read before, changes duty 0's start hour only: B's save keeps A's name (names B left alone
// are not written), unasked, since the duties A saved are what B read. A's window then changes
// duty 1's hour: the duties B saved since are asked about, Enter saves nothing; Reload shows
// B's hour and A's next save keeps both.
void dutyEditorsOnTwoStations(bool files, int type)
{
    TwoStations s(files);
    ASSERT_NO_FATAL_FAILURE(s.start());
    const std::string duties = type == 0 ? "Default.wrk" : "Default.wrk05";
    const std::string table = type == 0 ? "Tbl_DutyWeekly" : "Tbl_DutyMonthly";
    // Stored: duty n's name, and its start hour of Monday (weekly) or of May 1 (monthly).
    auto name = [&](int n) {
        return files ? utf16At(s.shared / "Default.wrkName", size_t(n) * 64, 32)
                     : s.sql("SELECT `Name` FROM `Tbl_DutyName` WHERE `fid` = " + std::to_string(n));
    };
    auto hour = [&](int n) {
        if (files)
            return std::to_string(le16At(s.shared / duties, type == 0 ? size_t(n) * 128 + 8 : size_t(n) * 312) / 60);
        const std::string v = s.sql("SELECT " + std::string(type == 0 ? "`Day2_On`" : "`Day1_On`") + " FROM `" + table +
                                    "` WHERE `fid` = " + std::to_string(n) + (type == 0 ? "" : " AND `Month_id` = 5"));
        return std::to_string(std::atoi(v.c_str()) / 60);
    };
    const std::string open = "duty " + std::to_string(type);
    ASSERT_EQ(ask(s.a, open), "open");
    ASSERT_EQ(ask(s.b, open), "open");
    const std::string hour0 = hour(0);

    ASSERT_EQ(ask(s.a, "rename 0 Early A"), "renamed");
    EXPECT_EQ(ask(s.a, "dutysave cancel"), "boxes 0");
    EXPECT_EQ(name(0), "Early A");
    ASSERT_EQ(ask(s.b, "hour 0 6"), "hour");
    EXPECT_EQ(ask(s.b, "dutysave cancel"), "boxes 0");
    EXPECT_EQ(name(0), "Early A") << "B's save wrote its old copy of the names over A's";
    EXPECT_EQ(hour(0), "6");

    // A's window still holds the duties as A read them: its save is asked about B's.
    ASSERT_EQ(ask(s.a, "hour 1 9"), "hour");
    const std::string asked = ask(s.a, "dutysave cancel");
    const std::string named = files ? "The file " + (s.shared / duties).string() : "The table " + table;
    EXPECT_EQ(asked.rfind("boxes 1 " + named + " was changed by another station", 0), 0u) << asked;
    EXPECT_EQ(hour(0), "6") << "Enter wrote A's old copy over B's save";
    EXPECT_NE(hour(1), "9");
    EXPECT_EQ(ask(s.a, "dutysave reload").substr(0, 7), "boxes 1");
    EXPECT_EQ(ask(s.a, "shows 0"), "shows Early A 06");
    ASSERT_EQ(ask(s.a, "hour 1 9"), "hour");
    EXPECT_EQ(ask(s.a, "dutysave cancel"), "boxes 0");
    EXPECT_EQ(hour(0), "6");
    EXPECT_EQ(hour(1), "9");
    EXPECT_EQ(name(0), "Early A");
    EXPECT_NE(hour0, "6");

    // B's window still holds the duties and names as read before A's last saves: its rename is
    // asked about, and Enter saves nothing.
    ASSERT_EQ(ask(s.b, "rename 2 Late B"), "renamed");
    EXPECT_EQ(ask(s.b, "dutysave cancel").substr(0, 7), "boxes 1");
    EXPECT_NE(name(2), "Late B");
    EXPECT_EQ(name(0), "Early A");
}

}  // namespace

TEST(SeveralStations, WeeklyDutyEditorsOnOneFolderKeepEachStationsSave_NotAsWritten)
{
    dutyEditorsOnTwoStations(true, 0);
}
TEST(SeveralStations, MonthlyDutyEditorsOnOneFolderKeepEachStationsSave_NotAsWritten)
{
    dutyEditorsOnTwoStations(true, 1);
}
TEST(SeveralStations, WeeklyDutyEditorsOnOneDatabaseKeepEachStationsSave_NotAsWritten)
{
    dutyEditorsOnTwoStations(false, 0);
}
TEST(SeveralStations, MonthlyDutyEditorsOnOneDatabaseKeepEachStationsSave_NotAsWritten)
{
    dutyEditorsOnTwoStations(false, 1);
}

// File > Password on both stations of one folder: A adds operator 2, then B (whose table was
// read at its start) adds operator 3. Each save writes its own operator into the file as it is
// then: both operators stay, nobody is asked.
TEST(SeveralStations, OperatorsAddedOnTwoStationsOfOneFolderAreBothKept_NotAsWritten)
{
    TwoStations s(true);
    ASSERT_NO_FATAL_FAILURE(s.start());
    for (auto [station, op, who] : {std::tuple{&s.a, 2, "anna"}, std::tuple{&s.b, 3, "bert"}}) {
        ASSERT_EQ(ask(*station, "dialog File/Password"), "open");
        ASSERT_EQ(ask(*station, "pick 1172 " + std::to_string(op)), "picked");
        ASSERT_EQ(ask(*station, std::string("set 1384 ") + who), "set");
        ASSERT_EQ(ask(*station, std::string("set 1383 ") + who), "set");
        EXPECT_EQ(ask(*station, "click 1 cancel"), "boxes 0");
    }
    EXPECT_EQ(ask(s.a, "operators"), "tandreviel|anna|bert|");
    EXPECT_EQ(ask(s.b, "operators"), "tandreviel|anna|bert|");
}

namespace {

// File > Access Level open on B, then on A: A changes the mail server and level cell (row 0,
// column 1) and saves; B changes only Send To and the cell beside and saves. Both stations'
// fields and cells are kept. In SQL mode the account is a table row (the levels are each
// station's own file).
void accessLevelsOnTwoStations(bool files)
{
    TwoStations s(files);
    ASSERT_NO_FATAL_FAILURE(s.start());
    ASSERT_EQ(ask(s.b, "dialog File/Access Level"), "open");
    ASSERT_EQ(ask(s.a, "dialog File/Access Level"), "open");
    ASSERT_EQ(ask(s.a, "set 2211 mx.a.test"), "set");
    ASSERT_EQ(ask(s.a, "pick 1212 5"), "picked");
    EXPECT_EQ(ask(s.a, "click 1 cancel"), "boxes 0");
    ASSERT_EQ(ask(s.b, "set 2215 ops@b.test"), "set");
    ASSERT_EQ(ask(s.b, "pick 1213 7"), "picked");
    EXPECT_EQ(ask(s.b, "click 1 cancel"), "boxes 0");
    EXPECT_EQ(ask(s.a, "mail"), "mx.a.test|ops@b.test");
    if (files) {
        const std::string levels = readFile(s.shared / "Default.acc");
        ASSERT_EQ(levels.size(), 200u);
        EXPECT_EQ(int(levels[0]), 5);
        EXPECT_EQ(int(levels[1]), 7);
    } else {
        EXPECT_EQ(s.sql("SELECT CONCAT(`HostName`, '|', `Mailto`) FROM `Email_Account` WHERE `fid` = 0"),
                  "mx.a.test|ops@b.test");
    }
}

}  // namespace

TEST(SeveralStations, AccessLevelsAndMailAccountOnOneFolderKeepEachStationsFields_NotAsWritten)
{
    accessLevelsOnTwoStations(true);
}
TEST(SeveralStations, MailAccountOnOneDatabaseKeepsEachStationsFields_NotAsWritten)
{
    accessLevelsOnTwoStations(false);
}

// Monitor > System Parameter open on B, then on A: A renames leave kind 5, B kind 6; both
// names are kept in the folder's leave settings.
TEST(SeveralStations, LeaveKindsRenamedOnTwoStationsOfOneFolderAreBothKept_NotAsWritten)
{
    TwoStations s(true);
    ASSERT_NO_FATAL_FAILURE(s.start());
    ASSERT_EQ(ask(s.b, "dialog Monitor/System Parameter"), "open");
    ASSERT_EQ(ask(s.a, "dialog Monitor/System Parameter"), "open");
    ASSERT_EQ(ask(s.a, "set 1851 KINDA"), "set");
    EXPECT_EQ(ask(s.a, "click 1 cancel"), "boxes 0");
    ASSERT_EQ(ask(s.b, "set 1852 KINDB"), "set");
    EXPECT_EQ(ask(s.b, "click 1 cancel"), "boxes 0");
    EXPECT_EQ(utf16At(s.shared / "Leave.set", 5 * 20, 10), "KINDA");
    EXPECT_EQ(utf16At(s.shared / "Leave.set", 6 * 20, 10), "KINDB");
}
