// Two operator stations as two client processes, in File System Mode on one data folder or in
// SQL mode on one database: the duty editors, the operator accounts, the access levels with the
// alarm e-mail account, the leave settings, the insured-value grades, the control labels, the
// pop-up table and the holidays' office days, each opened through its menu on both stations.
// A later station's save, switch or Exit keeps what the other saved since its window read the
// store, or asks (Enter saves nothing).
#include "app/Subsystems.h"

#include "attendance/ui/CDlgMonthDuty.h"
#include "attendance/ui/CWorkTime.h"

#include "core/CClientApp.h"
#include "core/CommandTable.h"
#include "core/OdbcSession.h"
#include "core/OperatorTable.h"
#include "core/contracts/SharedStores.h"
#include "core/ui/CDlgBackup.h"
#include "core/ui/CMainFrame.h"
#include "core/ui/ClientRunner.h"

#include "platform/Clock.h"
#include "platform/FileSync.h"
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
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <poll.h>
#include <sstream>
#include <unistd.h>

#include <unistd.h>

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

// A station's flushes to the disk, one of which can be held: the first flush of a file whose
// name holds the text armed says "paused" and waits for the parent's "go" before it goes on.
// So a save is stopped where it has looked at the folder and not yet put its file in place.
class PauseAtFlush : public platform::FileSync {
public:
    std::string armed;
    int sync(int fd) override
    {
        char target[4096] = {};
        const std::string link = "/proc/self/fd/" + std::to_string(fd);
        const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
        if (!armed.empty() && n > 0 && std::string(target, size_t(n)).find(armed) != std::string::npos) {
            armed.clear();
            stationSays("paused");
            std::string line;
            for (char c = 0; line != "go";) {
                pollfd in{0, POLLIN, 0};
                if (::poll(&in, 1, 240000) <= 0)
                    break;
                const ssize_t got = ::read(0, &c, 1);
                if (got == 0 || (got < 0 && errno != EAGAIN))
                    break;
                if (got == 1)
                    line = c == '\n' ? (line == "go" ? line : std::string()) : line + c;
            }
        }
        return platform::FileSync::sync(fd);
    }
};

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
    platform::ScriptedChooserService choosers;
    platform::ManualClock clock;
    clock.set({2026, 5, 4, 7, 0, 0});  // the monthly editor shows May, the holiday editor May 2026
    PauseAtFlush pause;
    platform::FileSync::install(&pause);
    SqlClient client(folder ? "" : db);
    FinishAtEnd finish{client};
    ASSERT_TRUE(client.start({"tandreviel", "tandreviel"})) << boxes.lastText().toStdString();
    finish.started = true;
    // What start-up told the operator, for "startboxes".
    std::string atStart = "boxes " + std::to_string(boxes.boxes().size());
    for (const auto& b : boxes.boxes())
        atStart += " " + b.text.simplified().toStdString();
    boxes.clear();
    // A backup run that stops the station at its first swap, once it is done, and says so.
    struct StopAtSwap : BackupFileLayer {
        int swap(const char* temp, const char* file) override
        {
            (void)BackupFileLayer::swap(temp, file);
            stationSays("swapped");
            for (;;)
                ::pause();
        }
    } stopAtSwap;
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
        } else if (verb == "set" && dialog) {  // the dialog's edit of that name given the text
            std::string id;
            in >> id;
            dialog->findChild<QLineEdit*>(QString::fromStdString(id))->setText(QString::fromStdString(rest(in)));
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
        } else if (verb == "tick" && dialog) {  // the dialog's check box of that id clicked
            int id = 0;
            in >> id;
            dialog->findChild<QAbstractButton*>(QString::number(id))->click();
            stationSays("ticked");
        } else if (verb == "click" && dialog) {  // a button clicked, a box answered so
            std::string id, answer;
            in >> id >> answer;
            answerWith(answer);
            dialog->findChild<QPushButton*>(QString::fromStdString(id))->click();
            if (dialog && dialog->isVisible())
                stationSays(boxesShown());       // still up: said here, else when the menu's command ends
        } else if (verb == "inner" && (dialog || editor)) {  // a button of the dialog (else the editor)
            int id = 0;                                         // that opens another modal one
            in >> id;
            QPointer<QWidget> outer = dialog ? dialog : editor;
            onNextModal(
                [&](QWidget* w) {
                    dialog = w;
                    stationSays("open");
                    while (dialog && dialog->isVisible() && nextCommand(buffer, command))
                        handle(command);
                    dialog = outer;
                },
                60000);
            outer->findChild<QPushButton*>(QString::number(id))->click();
            stationSays(boxesShown());
        } else if (verb == "row" && dialog) {  // the dialog's list: row n clicked
            int row = 0;
            in >> row;
            auto* list = dialog->findChild<QTreeWidget*>();
            QTreeWidgetItem* item = list ? list->topLevelItem(row) : nullptr;
            if (item) {
                list->scrollToItem(item);
                QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(item).center());
            }
            stationSays(item && list->currentItem() == item ? "row" : "no row");
        } else if (verb == "pauseat") {  // the next flush of a file of that name waits for "go"
            pause.armed = rest(in);
            stationSays("armed");
        } else if (verb == "year" && editor) {  // the holiday editor's year chosen
            auto* years = editor->findChild<QComboBox*>("1334");
            const int index = years->findText(QString::fromStdString(rest(in)));
            if (index >= 0)
                pick(years, index);
            stationSays(index >= 0 ? "year" : "no year");
        } else if (verb == "get" && dialog) {  // the text of the dialog's edit of that id
            int id = 0;
            in >> id;
            stationSays(dialog->findChild<QLineEdit*>(QString::number(id))->text().toStdString());
        } else if (verb == "holidays") {  // Setup > Holidays
            chooseMenu(&frame, {"Setup", "Holidays"});
            editor = frame.editor(cmd::Holidays);
            stationSays(editor ? "open" : "no editor");
        } else if (verb == "usercard") {  // Setup > User Card
            chooseMenu(&frame, {"Setup", "User Card"});
            editor = frame.editor(cmd::UserCard);
            stationSays(editor ? "open" : "no editor");
        } else if (verb == "dutyname" && editor) {  // the user's duty n chosen, its name typed over
            int duty = 0;
            in >> duty;
            auto* combo = editor->findChild<QComboBox*>("1177");
            pick(combo, duty);
            combo->lineEdit()->selectAll();
            QTest::keyClicks(combo->lineEdit(), QString::fromStdString(rest(in)));
            stationSays("named");
        } else if (verb == "groups") {  // Setup > Door Group
            chooseMenu(&frame, {"Setup", "Door Group"});
            editor = frame.editor(cmd::DoorGroup);
            stationSays(editor ? "open" : "no editor");
        } else if (verb == "doornames") {  // Setup > Door Name
            chooseMenu(&frame, {"Setup", "Door Name"});
            editor = frame.editor(cmd::DoorName);
            stationSays(editor ? "open" : "no editor");
        } else if (verb == "day" && editor) {  // the shown month's day n ticked
            int day = 0;
            in >> day;
            for (auto* b : editor->findChildren<QPushButton*>())
                if (b->isCheckable() && b->isVisible() && b->text().trimmed() == QString::number(day))
                    b->setChecked(true);
            stationSays("day");
        } else if (verb == "press" && editor) {  // an editor's button clicked, a box answered so
            int id = 0;
            std::string answer;
            in >> id >> answer;
            answerWith(answer);
            editor->findChild<QPushButton*>(QString::number(id))->click();
            stationSays(boxesShown());
        } else if (verb == "choose") {  // the next file chooser answered with this path
            choosers.answer(QString::fromStdString(rest(in)));
            stationSays("chosen");
        } else if (verb == "operators") {  // the operator file as read afresh: names 1 to 4
            OperatorTable t;
            t.SetDataFolder(client.app().operators().dataFolder());
            t.LoadLoginFile();
            std::string names;
            for (int i = 1; i <= 4; ++i)
                names += (i > 1 ? "|" : "") + t.name(i).toStdString();
            stationSays(names);
        } else if (verb == "waitclosed" && dialog) {  // until the dialog closes by itself (a copy run ended)
            pumpUntil([&] { return !dialog || !dialog->isVisible(); });
            stationSays(dialog && dialog->isVisible() ? "open" : "closed");
        } else if (verb == "startboxes") {  // the boxes start-up showed
            stationSays(atStart);
        } else if (verb == "stopatswap" && qobject_cast<CDlgBackup*>(dialog.data())) {  // the station killed there
            qobject_cast<CDlgBackup*>(dialog.data())->setFileLayer(&stopAtSwap);
            stationSays("armed");
        } else if (verb == "mail") {  // the e-mail account as loaded afresh: server, send-to
            const EmailAccountFields f = client.app().services().get<EmailAccountStore>()->load();
            stationSays(f.server.toStdString() + "|" + f.to.toStdString());
        }
    };
    while (nextCommand(buffer, command) && command != "quit")
        handle(command);
    platform::FileSync::install(nullptr);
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
    // B's names were read before A's rename: B's rename with an hour is asked about before
    // anything of the set is written, and Enter saves neither.
    ASSERT_EQ(ask(s.b, "rename 2 Late B"), "renamed");
    ASSERT_EQ(ask(s.b, "hour 3 7"), "hour");
    EXPECT_EQ(ask(s.b, "dutysave cancel").substr(0, 7), "boxes 1");
    EXPECT_NE(hour(3), "7") << "the hours were written before the names were asked about";
    EXPECT_NE(name(2), "Late B");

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

    // A renames duty 7 as well; B's one question names both stores, and Yes writes B's times
    // and B's own renames, over the names as stored: A's names stay.
    ASSERT_EQ(ask(s.a, "rename 7 Other"), "renamed");
    EXPECT_EQ(ask(s.a, "dutysave cancel"), "boxes 0");
    ASSERT_EQ(name(7), "Other");
    ASSERT_EQ(ask(s.b, "hour 5 7"), "hour");
    const std::string both = ask(s.b, "dutysave overwrite");
    const std::string names = files ? "the file " + (s.shared / "Default.wrkName").string() : "the table Tbl_DutyName";
    EXPECT_EQ(both.substr(0, 7), "boxes 1") << both;
    EXPECT_NE(both.find(named.substr(4)), std::string::npos) << both;
    EXPECT_NE(both.find(names), std::string::npos) << both;
    EXPECT_EQ(hour(5), "7");
    EXPECT_EQ(name(2), "Late B");
    EXPECT_EQ(name(7), "Other") << "Yes wrote B's copy of the names over A's rename";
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

namespace {

// A step of one station: the command, and the start of the answer expected ("" takes any).
struct Step {
    char station;
    std::string command;
    std::string answer;
};

// One window on both stations: B's window opened before A's save; A saves a change; B then
// saves another change, switches what it shows, or leaves. kept tells whether A's change (and
// B's own, where it saved one) is in the store afterwards.
struct WindowCase {
    const char* name;
    bool files, sql;  // the modes whose store this window writes
    std::vector<Step> steps;
    std::function<void(TwoStations&)> kept;
};

float gradeAt(TwoStations& s, int grade)
{
    if (!s.files)
        return std::stof(s.sql("SELECT `InsurRate` FROM `Tbl_InsuranceRate` WHERE `fid` = " + std::to_string(grade)));
    const std::string b = readFile(s.shared / "InsuRate.dat");
    float f = 0;
    if (b.size() >= size_t(grade + 1) * 4)
        std::memcpy(&f, b.data() + grade * 4, 4);
    return f;
}

// The (month, day) entries of the holidays (duty: the office days of that year), "5-5 5-6".
std::string holidaysStored(TwoStations& s, bool duty, int year = 2026)
{
    const std::string y = std::to_string(year);
    if (!s.files)
        return s.sql(
            std::string("SELECT GROUP_CONCAT(CONCAT(`Month`, '-', `Day`) ORDER BY `Month`, `Day` SEPARATOR ' ') "
                        "FROM ") +
            (duty ? "`Tbl_HolidayDuty` WHERE `Year` = " + y : "`Tbl_Holiday` WHERE `Year` = 2026"));
    const std::string b = readFile(s.shared / (duty ? y + "Duty.wth" : "Default.hol"));
    std::vector<std::pair<int, int>> days;
    for (size_t i = 0; i + 1 < b.size(); i += 2)
        if (b[i] && b[i + 1])
            days.emplace_back(int(b[i]), int(b[i + 1]));
    std::sort(days.begin(), days.end());
    std::string out;
    for (auto [m, d] : days)
        out += (out.empty() ? "" : " ") + std::to_string(m) + "-" + std::to_string(d);
    return out;
}

std::string popupLayouts(TwoStations& s)
{
    const std::string b = readFile(s.shared / "PopGra/PopGraphics.tbl");
    if (b.size() < 4)
        return "no table";
    const uint32_t count = uint8_t(b[0]) | uint8_t(b[1]) << 8;
    std::string out = std::to_string(count);
    for (uint32_t i = 0; i < count && i < 10; ++i)
        out += " " + utf16At(s.shared / "PopGra/PopGraphics.tbl", 4 + i * 140 + 16, 62);
    return out;
}

std::vector<WindowCase> windowCases()
{
    const auto label = [](TwoStations& s, int node, int name) {
        return utf16At(s.shared / ("Ctl00_000" + std::to_string(node) + ".dat"), size_t(name) * 44, 22);
    };
    // Both stations open the pop-up table; A adds a row of that layout and leaves with Exit.
    const auto popupOpen = [](const std::string& layout) {
        return std::vector<Step>{{'B', "dialog Monitor/Pop Up Parameters", "open"},
                                 {'A', "dialog Monitor/Pop Up Parameters", "open"},
                                 {'A', "set c1422 " + layout, "set"},
                                 {'A', "click c1407 cancel", ""},
                                 {'A', "click c2 cancel", "boxes 0"}};
    };
    std::vector<Step> popupLeaves = popupOpen("PlanA.pic");
    popupLeaves.push_back({'B', "click c2 cancel", "boxes 0"});
    std::vector<Step> popupAdds = popupOpen("PlanC.pic");
    popupAdds.insert(
        popupAdds.end(),
        {{'B', "set c1422 PlanB.pic", "set"}, {'B', "click c1407 cancel", ""}, {'B', "click c2 cancel", "boxes 0"}});
    // Rows [PlanA, PlanC, PlanB] as the case before left them: A removes the first and changes
    // the last, its window then showing [PlanC, PlanB2]; Exit stores them in that order (the
    // first row of a point is the one that pops up).
    const std::vector<Step> popupOrder = {{'A', "dialog Monitor/Pop Up Parameters", "open"},
                                          {'A', "row 0", "row"},
                                          {'A', "click c1410 cancel", "boxes 0"},
                                          {'A', "row 1", "row"},
                                          {'A', "set c1422 PlanB2.pic", "set"},
                                          {'A', "click c1408 cancel", "boxes 0"},
                                          {'A', "click c2 cancel", "boxes 0"}};
    // Both stations open the grades through Monitor > System Parameter > Insurance Value.
    std::vector<Step> grades;
    for (char st : {'B', 'A'})
        grades.insert(grades.end(), {{st, "dialog Monitor/System Parameter", "open"}, {st, "inner 1927", "open"}});
    grades.insert(grades.end(), {{'A', "set 1897 1111", "set"},
                                 {'A', "click 1 cancel", "boxes 0"},
                                 {'A', "click 2 cancel", "boxes 0"},
                                 {'B', "set 1898 2222", "set"},
                                 {'B', "click 1 cancel", "boxes 0"},
                                 {'B', "click 2 cancel", "boxes 0"}});
    // Both stations show controller 00:001; A names its input 1 and saves.
    const std::vector<Step> labelOpen = {{'B', "dialog Setup/Control Label", "open"},
                                         {'A', "dialog Setup/Control Label", "open"},
                                         {'A', "set 1901 LabelA", "set"},
                                         {'A', "click 1 cancel", "boxes 0"},
                                         {'A', "click 2 cancel", "boxes 0"}};
    std::vector<Step> labelSwitch = labelOpen;
    labelSwitch.insert(labelSwitch.end(), {{'B', "pick 1394 1", "picked"}, {'B', "click 2 cancel", "boxes 0"}});
    std::vector<Step> labelSave = labelOpen;
    labelSave.insert(
        labelSave.end(),
        {{'B', "set 1902 LabelB", "set"}, {'B', "click 1 cancel", "boxes 0"}, {'B', "click 2 cancel", "boxes 0"}});
    // A adds anna in slot 2; B, whose dialog showed slot 2 free, adds bert there and is asked:
    // Enter keeps anna.
    const std::vector<Step> operatorSlot = {{'B', "dialog File/Password", "open"},
                                            {'A', "dialog File/Password", "open"},
                                            {'A', "pick 1172 2", "picked"},
                                            {'A', "set 1384 anna", "set"},
                                            {'A', "set 1383 anna", "set"},
                                            {'A', "click 1 cancel", "boxes 0"},
                                            {'B', "pick 1172 2", "picked"},
                                            {'B', "set 1384 bert", "set"},
                                            {'B', "set 1383 bert", "set"},
                                            {'B', "click 1 cancel", "boxes 1 Operator 02"},
                                            // Opened after A's save: the dialog shows anna.
                                            {'B', "dialog File/Password", "open"},
                                            {'B', "pick 1172 2", "picked"},
                                            {'B', "get 1384", "anna"},
                                            {'B', "click 2 cancel", "boxes 0"}};
    // A ticks May 5 and saves it as holiday and office day; B ticks May 6: its Save is asked
    // about A's (Enter: save nothing), then its Save Office Day keeps A's office day.
    const std::vector<Step> officeDays = {{'B', "holidays", "open"},
                                          {'A', "holidays", "open"},
                                          {'A', "day 5", "day"},
                                          {'A', "press 1304 cancel", "boxes 0"},
                                          {'A', "press 1305 cancel", "boxes 0"},
                                          {'A', "press 2 cancel", "boxes 0"},
                                          {'B', "day 6", "day"},
                                          {'B', "press 1304 cancel", "boxes 1"},
                                          {'B', "press 1305 cancel", ""},
                                          {'B', "press 2 cancel", ""}};
    // One station: Save Office Day stores the grid it shows, whatever the grid was read from.
    // Opened, the grid shows the access holidays (5/5) while 2026 holds 5/5 and 5/6; then 5/9
    // ticked and saved as 2024's office days (none stored); then 2026's read, and saved as 2024's.
    const std::vector<Step> officeGrid = {{'A', "holidays", "open"},
                                          {'A', "press 1305 cancel", "boxes 0"},
                                          {'A', "day 9", "day"},
                                          {'A', "year 2024", "year"},
                                          {'A', "press 1305 cancel", "boxes 0"},
                                          {'A', "year 2026", "year"},
                                          {'A', "press 1307 cancel", "boxes 0"},
                                          {'A', "year 2024", "year"},
                                          {'A', "press 1305 cancel", "boxes 0"},
                                          {'A', "press 2 cancel", "boxes 0"}};
    return {
        {"popup table: B leaves with Exit", true, false, popupLeaves,
         [=](TwoStations& s) { EXPECT_EQ(popupLayouts(s), "1 PlanA.pic"); }},
        {"popup table: B adds a row", true, false, popupAdds,
         [=](TwoStations& s) { EXPECT_EQ(popupLayouts(s), "3 PlanA.pic PlanC.pic PlanB.pic"); }},
        {"popup table: Exit keeps the order shown", true, false, popupOrder,
         [=](TwoStations& s) { EXPECT_EQ(popupLayouts(s), "2 PlanC.pic PlanB2.pic"); }},
        {"insurance grades", true, true, grades,
         [](TwoStations& s) {
             EXPECT_EQ(gradeAt(s, 0), 1111.f);
             EXPECT_EQ(gradeAt(s, 1), 2222.f);
             EXPECT_EQ(gradeAt(s, 2), 17400.f);
         }},
        {"control label: B switches", true, false, labelSwitch,
         [=](TwoStations& s) { EXPECT_EQ(label(s, 1, 1), "LabelA"); }},
        {"control label: B saves its own", true, false, labelSave,
         [=](TwoStations& s) {
             EXPECT_EQ(label(s, 1, 1), "LabelA");
             EXPECT_EQ(label(s, 1, 2), "LabelB");
         }},
        {"operators: one slot", true, false, operatorSlot,
         [](TwoStations& s) { EXPECT_EQ(ask(s.a, "operators"), "tandreviel|anna||"); }},
        {"office days", true, true, officeDays,
         [](TwoStations& s) {
             EXPECT_EQ(holidaysStored(s, false).find("5-6"), std::string::npos) << "B said: save nothing";
             EXPECT_NE(holidaysStored(s, false).find("5-5"), std::string::npos);
             EXPECT_NE(holidaysStored(s, true).find("5-5"), std::string::npos) << holidaysStored(s, true);
         }},
        {"office days: the grid shown is stored", true, true, officeGrid,
         [](TwoStations& s) {
             EXPECT_EQ(holidaysStored(s, true), "5-5") << "the grid of the access holidays saved as 2026's";
             EXPECT_EQ(holidaysStored(s, true, 2024), "5-5") << "2026's grid saved as 2024's";
         }},
    };
}

// Both stations press Save Office Day at once, each with a day of its own ticked: while a
// connection of the test holds the office days' rows, both saves are sent and left waiting
// for it; once it lets go, both days are stored (each save read what it merges over inside
// its transaction, locked, so the later one reads the earlier one's day).
void officeDaysSavedAtOnce(TwoStations& s)
{
    SCOPED_TRACE("office days saved at once");
    ASSERT_EQ(ask(s.a, "holidays"), "open");
    ASSERT_EQ(ask(s.b, "holidays"), "open");
    ASSERT_EQ(ask(s.a, "day 20"), "day");
    ASSERT_EQ(ask(s.b, "day 21"), "day");
    const MariaDbPeer& peer = MariaDbPeer::get();
    OdbcSession holder;
    holder.SetDataSourceName(QString::fromStdString(peer.dsn));
    holder.SetDatabaseName(QString::fromStdString(s.own.name));
    ASSERT_EQ(holder.Connect(QString::fromStdString(peer.user), QString::fromStdString(peer.password)), 1)
        << holder.GetLastError().toStdString();
    ASSERT_TRUE(holder.Execute(QStringLiteral("START TRANSACTION;")));
    ASSERT_TRUE(holder.Execute(QStringLiteral("SELECT * FROM `Tbl_HolidayDuty` FOR UPDATE;")));
    s.a->write("press 1305 cancel\n");
    EXPECT_TRUE(peer.waitForLockWait(s.own.name, std::chrono::seconds(40)));
    s.b->write("press 1305 cancel\n");
    EXPECT_TRUE(peer.waitForLockWait(s.own.name, std::chrono::seconds(40), 2));
    ASSERT_TRUE(holder.Execute(QStringLiteral("COMMIT;")));
    EXPECT_EQ(ask(s.a, ""), "boxes 0");
    EXPECT_EQ(ask(s.b, ""), "boxes 0");
    const std::string stored = holidaysStored(s, true);
    EXPECT_NE(stored.find("5-20"), std::string::npos) << stored;
    EXPECT_NE(stored.find("5-21"), std::string::npos) << stored;
    holder.Disconnect();
    ASSERT_EQ(ask(s.a, "press 2 cancel"), "boxes 0");
    ASSERT_EQ(ask(s.b, "press 2 cancel"), "boxes 0");
}

// The door names' file gone, both stations add a door name: B's save has found it missing and
// is held at the flush of the file it makes, while A makes it and stores its name; then B goes
// on. Both names are stored (B's file is not put over A's).
void doorNamesMadeAtOnce(TwoStations& s)
{
    SCOPED_TRACE("door names made at once");
    const std::filesystem::path file = s.shared / "Default.dor";
    ASSERT_EQ(ask(s.a, "doornames"), "open");
    ASSERT_EQ(ask(s.b, "doornames"), "open");
    std::filesystem::remove(file);
    ASSERT_EQ(ask(s.b, "inner 1407"), "open");
    ASSERT_EQ(ask(s.b, "set 2139 5"), "set");
    ASSERT_EQ(ask(s.b, "set 2133 Bdoor"), "set");
    ASSERT_EQ(ask(s.b, "pauseat Default.dor"), "armed");
    s.b->write("click 1 cancel\n");
    ASSERT_EQ(ask(s.b, ""), "paused");
    ASSERT_EQ(ask(s.a, "inner 1407"), "open");
    ASSERT_EQ(ask(s.a, "set 2139 6"), "set");
    ASSERT_EQ(ask(s.a, "set 2133 Adoor"), "set");
    s.a->write("click 1 cancel\n");
    EXPECT_EQ(ask(s.a, ""), "boxes 0");
    s.b->write("go\n");
    EXPECT_EQ(ask(s.b, ""), "boxes 0");
    EXPECT_EQ(utf16At(file, (256 + 6) * 44, 22), "Adoor") << "B's file was put over A's";
    EXPECT_EQ(utf16At(file, (256 + 5) * 44, 22), "Bdoor");
}

// Each window of the table on two stations of one folder or one database, in turn.
void windowsOnTwoStations(bool files)
{
    TwoStations s(files);
    ASSERT_NO_FATAL_FAILURE(s.start());
    for (const WindowCase& c : windowCases()) {
        if (!(files ? c.files : c.sql))
            continue;
        SCOPED_TRACE(c.name);
        for (const Step& step : c.steps) {
            const std::string got = ask(step.station == 'A' ? s.a : s.b, step.command);
            EXPECT_EQ(got.rfind(step.answer, 0), 0u) << step.station << "> " << step.command << ": " << got;
        }
        c.kept(s);
    }
    if (files)
        doorNamesMadeAtOnce(s);
    else
        officeDaysSavedAtOnce(s);
}

}  // namespace

TEST(SeveralStations, WindowsOnOneFolderKeepTheOtherStationsSave_NotAsWritten) { windowsOnTwoStations(true); }
TEST(SeveralStations, WindowsOnOneDatabaseKeepTheOtherStationsSave_NotAsWritten) { windowsOnTwoStations(false); }

// A duty renamed in the user editor is stored alone: a duty name the other station saved since
// the editor read the names stays (as written, the editor's copy of all 50 names was stored).
TEST(SeveralStations, DutyRenamedInTheUserEditorKeepsTheOtherStationsDutyName_NotAsWritten)
{
    TwoStations s(true);
    ASSERT_NO_FATAL_FAILURE(s.start());
    ASSERT_EQ(ask(s.b, "usercard"), "open");
    ASSERT_EQ(ask(s.a, "duty 0"), "open");
    ASSERT_EQ(ask(s.a, "rename 3 Night A"), "renamed");
    EXPECT_EQ(ask(s.a, "dutysave cancel"), "boxes 0");
    ASSERT_EQ(utf16At(s.shared / "Default.wrkName", 3 * 64, 32), "Night A");
    ASSERT_EQ(ask(s.b, "dutyname 2 Late B"), "named");
    ask(s.b, "press 1304 cancel");
    EXPECT_EQ(utf16At(s.shared / "Default.wrkName", 2 * 64, 32), "Late B");
    EXPECT_EQ(utf16At(s.shared / "Default.wrkName", 3 * 64, 32), "Night A");
}

// Save As onto the store in use (the folder's holidays, the weekly duties and their names, the
// door groups and door names) is refused: it would put the window's copy, read before another
// station's save, in its place.
TEST(SeveralStations, SaveAsOntoTheFilesInUseIsRefused_NotAsWritten)
{
    TwoStations s(true);
    ASSERT_NO_FATAL_FAILURE(s.start());
    ASSERT_EQ(ask(s.b, "holidays"), "open");
    ASSERT_EQ(ask(s.a, "holidays"), "open");
    ASSERT_EQ(ask(s.a, "day 5"), "day");
    ASSERT_EQ(ask(s.a, "press 1304 cancel"), "boxes 0");
    std::filesystem::create_directories(s.shared / "sub");
    for (const std::string spelling : {"Default.hol", "sub/../Default.hol"}) {
        ASSERT_EQ(ask(s.b, "choose " + (s.shared / spelling).string()), "chosen");
        const std::string said = ask(s.b, "press 1306 cancel");
        EXPECT_NE(said.find("in use"), std::string::npos) << said;
    }
    EXPECT_NE(holidaysStored(s, false).find("5-5"), std::string::npos);
    ASSERT_EQ(ask(s.b, "press 2 cancel"), "boxes 0");

    ASSERT_EQ(ask(s.b, "duty 0"), "open");
    ASSERT_EQ(ask(s.a, "duty 0"), "open");
    ASSERT_EQ(ask(s.a, "rename 0 Early A"), "renamed");
    EXPECT_EQ(ask(s.a, "dutysave cancel"), "boxes 0");
    ASSERT_EQ(ask(s.b, "choose " + (s.shared / "Default.wrk").string()), "chosen");
    const std::string said = ask(s.b, "press 1306 cancel");
    EXPECT_NE(said.find("in use"), std::string::npos) << said;
    EXPECT_EQ(utf16At(s.shared / "Default.wrkName", 0, 32), "Early A");

    // The door groups and door names: the file in use is refused too, and stays as it was.
    for (const auto& [verb, file] : {std::pair{"groups", "Default.grp"}, std::pair{"doornames", "Default.dor"}}) {
        SCOPED_TRACE(file);
        ASSERT_EQ(ask(s.b, verb), "open");
        const std::string before = readFile(s.shared / file);
        ASSERT_EQ(ask(s.b, "choose " + (s.shared / "sub" / ".." / file).string()), "chosen");
        const std::string refused = ask(s.b, "press 1306 cancel");
        EXPECT_NE(refused.find("in use"), std::string::npos) << refused;
        EXPECT_EQ(readFile(s.shared / file), before);
    }
}
