// Two operator stations as two client processes in File System Mode on one data folder, each
// with its own settings and server folder: the Time Zone and Door Group editors opened from the
// Setup menu on both, and a save over a file (or a group) the other station saved since this
// window read it.
#include "tests/common/ClientTestSupport.h"
#include "tests/common/MenuActions.h"

#include "access/ui/AccessSubsystem.h"
#include "access/ui/CGroupEdit.h"
#include "access/ui/CHolidayEdit.h"
#include "access/ui/CTimeZoneEdit.h"

#include "core/CommandTable.h"
#include "core/ui/CMainFrame.h"
#include "core/ui/ClientRunner.h"

#include "platform/MessageService.h"
#include "platform/Registry.h"

#include <QComboBox>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>

using namespace clienttest;

namespace {

// The level of zone n in a zone file as stored (byte 1 of its 30-byte record).
int storedLevel(const std::filesystem::path& zones, int n)
{
    const std::string b = testsupport::readFile(zones);
    return b.size() == 1920 ? uint8_t(b[size_t(n) * 30 + 1]) : -1;
}

// The doors of area 1 in group g of a group file as stored ("1 3"), empty when none.
std::string storedDoors(const std::filesystem::path& groups, int g)
{
    const std::string b = testsupport::readFile(groups);
    if (b.size() != 131584)
        return "no file";
    std::string doors;
    for (int d = 0; d < 256; ++d)
        if (uint8_t(b[size_t(g) * 514 + 2 + 32 + size_t(d / 8)]) & (1 << (d % 8)))
            doors += (doors.empty() ? "" : " ") + std::to_string(d);
    return doors;
}

// Two stations on one folder made ready for them (the English library, the fixture's named
// doors and door groups), against one stand-in server; started (ASSERT_NO_FATAL_FAILURE) one
// after the other, so the folder's stores are made once.
struct TwoStations {
    testsupport::TempDir dir;
    const std::filesystem::path shared = dir / "shared";
    Standin standin{"model", demoSite()};
    std::unique_ptr<ChildProcess> a, b;

    void start()
    {
        std::filesystem::create_directories(shared / "Language");
        std::filesystem::copy_file(testsupport::binaryDir() / "bin/Language/English.so",
                                   shared / "Language/English.so");
        const auto made = testsupport::run({testsupport::python(),
                                            (testsupport::sourceDir() / "tests/access/access_fixtures.py").string(),
                                            "shared", shared.string()});
        ASSERT_EQ(made.exitCode, 0) << made.err;
        for (auto [station, name] : {std::pair{&a, "A"}, std::pair{&b, "B"}}) {
            *station = startStation("SharedFolder.DISABLED_StationProcess",
                                    {std::string("DORIEL_STATION=") + name, "DORIEL_STATION_FOLDER=" + shared.string(),
                                     "DORIEL_STATION_PORT=" + std::to_string(standin.port())});
            ASSERT_EQ(askStation(**station, ""), "ready") << (*station)->rest(1000);
        }
    }
};

}  // namespace

// One station as a process of its own, run by the test below: the client started on the data
// folder the parent names, answering its commands on stdin with one "station> " line each.
TEST(SharedFolder, DISABLED_StationProcess)
{
    const char* name = std::getenv("DORIEL_STATION");
    const char* folder = std::getenv("DORIEL_STATION_FOLDER");
    const char* port = std::getenv("DORIEL_STATION_PORT");
    ASSERT_TRUE(name && folder && port);
    Site site;
    site.configure(std::atoi(port));
    platform::WriteProfileString("Files", "Path", QString::fromLocal8Bit(folder));
    platform::ScriptedMessageService boxes;
    SubsystemList list;
    list.push_back(std::make_unique<AccessSubsystem>());
    ClientRunner runner(std::move(list));
    FinishAtEnd finish{runner};
    ASSERT_TRUE(runner.start({"tandreviel", "tandreviel"})) << boxes.lastText().toStdString();
    finish.started = true;
    boxes.clear();
    CMainFrame& frame = *runner.frame();
    QPointer<QWidget> editor;  // the Time Zone or the Door Group editor, as last opened
    const auto say = stationSays;
    auto control = [&](int id) { return editor->findChild<QWidget*>(QString::number(id)); };
    // The next box answered so, by its word.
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
    auto groups = [&] { return qobject_cast<CGroupEdit*>(editor.data()); };
    stationReady();
    std::string buffer, command;
    while (nextCommand(buffer, command)) {
        std::istringstream in(command);
        std::string verb;
        in >> verb;
        if (verb == "open") {  // Setup > Time Zone
            testsupport::chooseMenu(&frame, {"Setup", "Time Zone"});
            editor = qobject_cast<CTimeZoneEdit*>(frame.editor(cmd::TimeZone));
            say(editor ? "open" : "no editor");
        } else if (verb == "level" && editor) {  // zone z chosen, its level set to l
            int zone = 0, level = 0;
            in >> zone >> level;
            auto* zones = qobject_cast<QComboBox*>(control(1286));
            zones->setCurrentIndex(zone);
            emit zones->activated(zone);
            qobject_cast<QComboBox*>(control(1264))->setCurrentIndex(level);
            say("level");
        } else if (verb == "groups") {  // Setup > Door Group
            testsupport::chooseMenu(&frame, {"Setup", "Door Group"});
            editor = frame.editor(cmd::DoorGroup);
            say(groups() ? "open" : "no editor");
        } else if (verb == "group" && groups()) {  // group g chosen by name, the box (if any) answered so
            int group = 0;
            std::string answer;
            in >> group >> answer;
            answerWith(answer);
            auto* names = qobject_cast<QComboBox*>(control(1265));
            names->setCurrentIndex(group - 1);
            emit names->activated(group - 1);
            say("group " + std::to_string(groups()->currentGroup()) + " " + boxesShown());
        } else if (verb == "door" && groups()) {  // line n of the door list ticked (1) or not (0)
            int line = 0, on = 0;
            in >> line >> on;
            groups()->doorList()->item(line)->setCheckState(on ? Qt::Checked : Qt::Unchecked);
            say("door");
        } else if (verb == "ticked" && groups()) {  // the door list's ticked lines
            std::string lines;
            for (int i = 0; i < groups()->doorList()->count(); ++i)
                if (groups()->doorList()->item(i)->checkState() == Qt::Checked)
                    lines += " " + std::to_string(i);
            say("ticked" + lines);
        } else if (verb == "holidays") {  // Setup > Holidays, opened afresh
            if (QWidget* open = frame.editor(cmd::Holidays)) {
                QPointer<QWidget> old = open;
                qobject_cast<QPushButton*>(open->findChild<QWidget*>(QStringLiteral("2")))->click();
                pumpUntil(
                    [&] {
                        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
                        return old.isNull();
                    },
                    30000);
            }
            testsupport::chooseMenu(&frame, {"Setup", "Holidays"});
            editor = qobject_cast<CHolidayEdit*>(frame.editor(cmd::Holidays));
            say(editor ? "open" : "no editor");
        } else if (verb == "day" && editor) {  // the shown month's day n ticked
            int day = 0;
            in >> day;
            for (int i = 0; i < 42; ++i) {
                auto* b = qobject_cast<QPushButton*>(control(1098 + i));
                if (b && b->isVisible() && b->text().trimmed() == QString::number(day))
                    b->setChecked(true);
            }
            say("day");
        } else if (verb == "save" && editor) {  // Save clicked, the box (if any) answered so; at a
                                                // moment of the clock (milliseconds) when given
            std::string answer;
            long long at = 0;
            in >> answer >> at;
            answerWith(answer);
            if (at > 0) {
                const auto now = [] {
                    return std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                        .count();
                };
                pumpUntil([&] { return now() >= at - 10; });
                while (now() < at) {}  // the last moment to the millisecond
            }
            qobject_cast<QPushButton*>(control(1304))->click();
            say(boxesShown());
        } else if (verb == "shows" && editor) {  // the level the editor shows for zone z
            int zone = 0;
            in >> zone;
            auto* zones = qobject_cast<QComboBox*>(control(1286));
            zones->setCurrentIndex(zone);
            emit zones->activated(zone);
            say("shows " + std::to_string(qobject_cast<QComboBox*>(control(1264))->currentIndex()));
        } else if (verb == "shot" && editor) {
            std::string file;
            in >> file;
            editor->grab().save(QString::fromStdString((testsupport::artifactsDir() / file).string()));
            say("shot");
        } else if (verb == "quit") {
            break;
        }
    }
}

// Station A saves zone 5, station B (whose window was opened before) then saves zone 7: B is
// asked, and chooses. Reload shows A's zone and writes nothing; B's next save keeps both. A's
// save over B's is asked too: Overwrite replaces the file with A's window, knowingly; Cancel
// saves nothing. No save of either drops the other's without a box.
TEST(SharedFolder, TwoStationsSaveTimeZonesOnOneFolder_NotAsWritten)
{
    TwoStations stations;
    ASSERT_NO_FATAL_FAILURE(stations.start());
    auto &a = stations.a, &b = stations.b;
    auto ask = [](ChildProcess& s, const std::string& command) { return askStation(s, command); };
    const std::filesystem::path zones = stations.shared / "Default.zon";
    ASSERT_EQ(ask(*a, "open"), "open");
    ASSERT_EQ(ask(*b, "open"), "open");

    // A's save: nothing changed since A read the file.
    ASSERT_EQ(ask(*a, "level 5 10"), "level");
    EXPECT_EQ(ask(*a, "save cancel"), "boxes 0");
    EXPECT_EQ(storedLevel(zones, 5), 10);

    // B's save over A's: asked, the file named; Reload writes nothing and shows A's zone.
    ASSERT_EQ(ask(*b, "level 7 20"), "level");
    const std::string asked = ask(*b, "save reload");
    EXPECT_EQ(
        asked.rfind("boxes 1 The file " + stations.shared.string() + "/Default.zon was changed by another station", 0),
        0u)
        << asked;
    EXPECT_EQ(storedLevel(zones, 5), 10);
    EXPECT_EQ(storedLevel(zones, 7), 0);
    EXPECT_EQ(ask(*b, "shows 5"), "shows 10");
    EXPECT_EQ(ask(*b, "shot shared-folder-reloaded.png"), "shot");
    // Typed again over what B now shows: saved unasked, and both zones are kept.
    ASSERT_EQ(ask(*b, "level 7 20"), "level");
    EXPECT_EQ(ask(*b, "save cancel"), "boxes 0");
    EXPECT_EQ(storedLevel(zones, 5), 10);
    EXPECT_EQ(storedLevel(zones, 7), 20);

    // A's window still holds the table A saved: its next save is asked about B's; Cancel
    // writes nothing, Overwrite puts A's window in place of B's.
    ASSERT_EQ(ask(*a, "level 9 3"), "level");
    EXPECT_EQ(ask(*a, "save cancel").substr(0, 7), "boxes 1");
    EXPECT_EQ(storedLevel(zones, 7), 20);
    EXPECT_EQ(storedLevel(zones, 9), 0);
    EXPECT_EQ(ask(*a, "save overwrite").substr(0, 7), "boxes 1");
    EXPECT_EQ(storedLevel(zones, 9), 3);
    EXPECT_EQ(storedLevel(zones, 7), 0) << "Overwrite keeps the window's table whole";
    EXPECT_EQ(storedLevel(zones, 5), 10);
    // And A's next save is of the file it wrote: unasked.
    EXPECT_EQ(ask(*a, "save cancel"), "boxes 0");

    endStation(*a);
    endStation(*b);
}

// The Door Group editor on both stations. Each save patches its own group: two stations saving
// different groups both keep theirs, unasked. A group the other station saved since this window
// read it is asked about, as a whole file is, whether the save is the Save button or the move
// to another group: Reload shows the other's group and writes nothing (a move then stays on the
// group left, shown as stored), Cancel writes nothing, Overwrite puts this window's group in
// place knowingly. A group left unchanged is not written over the other's save.
TEST(SharedFolder, TwoStationsSaveDoorGroupsOnOneFolder_NotAsWritten)
{
    TwoStations stations;
    ASSERT_NO_FATAL_FAILURE(stations.start());
    auto &a = stations.a, &b = stations.b;
    auto ask = [](ChildProcess& s, const std::string& command) { return askStation(s, command); };
    const std::filesystem::path groups = stations.shared / "Default.grp";
    ASSERT_EQ(storedDoors(groups, 5), "1 3") << "the fixture's groups are kept at start-up";
    ASSERT_EQ(ask(*a, "groups"), "open");
    ASSERT_EQ(ask(*b, "groups"), "open");
    // The door list's lines are doors 1 to 4 (the named ones).

    // Different groups: A adds door 2 to group 5, B door 4 to group 6; both kept, nobody asked.
    ASSERT_EQ(ask(*a, "group 5 cancel"), "group 5 boxes 0");
    EXPECT_EQ(ask(*a, "ticked"), "ticked 0 2");
    ASSERT_EQ(ask(*b, "group 6 cancel"), "group 6 boxes 0");
    ASSERT_EQ(ask(*a, "door 1 1"), "door");
    ASSERT_EQ(ask(*b, "door 3 1"), "door");
    EXPECT_EQ(ask(*a, "save cancel"), "boxes 0");
    EXPECT_EQ(ask(*b, "save cancel"), "boxes 0");
    EXPECT_EQ(storedDoors(groups, 5), "1 2 3");
    EXPECT_EQ(storedDoors(groups, 6), "2 4");

    // The same group: B opens group 5 as A saved it; A then adds door 4 and saves. B's save of
    // its older copy is asked about, the file named; Reload writes nothing and shows A's group.
    ASSERT_EQ(ask(*b, "group 5 cancel"), "group 5 boxes 0");
    ASSERT_EQ(ask(*a, "door 3 1"), "door");
    EXPECT_EQ(ask(*a, "save cancel"), "boxes 0");
    EXPECT_EQ(storedDoors(groups, 5), "1 2 3 4");
    ASSERT_EQ(ask(*b, "door 0 0"), "door");
    const std::string asked = ask(*b, "save reload");
    EXPECT_EQ(asked.rfind("boxes 1 The file " + groups.string() + " was changed by another station", 0), 0u) << asked;
    EXPECT_EQ(storedDoors(groups, 5), "1 2 3 4");
    EXPECT_EQ(ask(*b, "ticked"), "ticked 0 1 2 3");
    EXPECT_EQ(ask(*b, "shot shared-folder-door-group-reloaded.png"), "shot");
    // Door 1 taken out again over what B now shows: saved unasked, A's door 4 kept.
    ASSERT_EQ(ask(*b, "door 0 0"), "door");
    EXPECT_EQ(ask(*b, "save cancel"), "boxes 0");
    EXPECT_EQ(storedDoors(groups, 5), "2 3 4");

    // A's window still shows group 5 as A saved it: A's next save is asked about B's; Cancel
    // writes nothing, Overwrite puts A's group in place of B's.
    ASSERT_EQ(ask(*a, "door 1 0"), "door");
    EXPECT_EQ(ask(*a, "save cancel").substr(0, 7), "boxes 1");
    EXPECT_EQ(storedDoors(groups, 5), "2 3 4");
    EXPECT_EQ(ask(*a, "save overwrite").substr(0, 7), "boxes 1");
    EXPECT_EQ(storedDoors(groups, 5), "1 3 4");
    EXPECT_EQ(ask(*a, "save cancel"), "boxes 0") << "the window's own save is no change";

    // Moving to another group saves the group left: asked the same. Reload keeps B on group 5,
    // shown as A overwrote it; Cancel moves on with nothing written.
    ASSERT_EQ(ask(*b, "door 2 0"), "door");
    EXPECT_EQ(ask(*b, "group 6 reload").substr(0, 15), "group 5 boxes 1");
    EXPECT_EQ(ask(*b, "ticked"), "ticked 0 2 3");
    ASSERT_EQ(ask(*b, "door 2 0"), "door");
    EXPECT_EQ(ask(*a, "door 1 1"), "door");
    EXPECT_EQ(ask(*a, "save cancel"), "boxes 0");
    EXPECT_EQ(ask(*b, "group 6 cancel").substr(0, 15), "group 6 boxes 1");
    EXPECT_EQ(storedDoors(groups, 5), "1 2 3 4");

    // A group left as it was read is not written: B changes group 6 while A shows it unchanged,
    // and A moving on keeps B's save, unasked.
    ASSERT_EQ(ask(*a, "group 6 cancel"), "group 6 boxes 0");
    ASSERT_EQ(ask(*b, "door 0 1"), "door");
    EXPECT_EQ(ask(*b, "save cancel"), "boxes 0");
    EXPECT_EQ(storedDoors(groups, 6), "1 2 4");
    EXPECT_EQ(ask(*a, "group 5 cancel"), "group 5 boxes 0");
    EXPECT_EQ(storedDoors(groups, 6), "1 2 4");
    EXPECT_EQ(storedDoors(groups, 5), "1 2 3 4");
    // Link and level of the fixture's group 5 went through every save.
    const std::string bytes = testsupport::readFile(groups);
    EXPECT_EQ(uint8_t(bytes[5 * 514]), 2);
    EXPECT_EQ(uint8_t(bytes[5 * 514 + 1]), 3);

    endStation(*a);
    endStation(*b);
}

// A fresh site has no holiday file. Both stations open the Holidays editor (nothing to read),
// tick a day each and save at the same moment, round after round: one save makes the file, the
// other is asked (and saves nothing), never both told saved with one of them lost.
TEST(SharedFolder, TwoStationsFirstSavesOfAMissingFileAtOnceAreBothGuarded_NotAsWritten)
{
    TwoStations stations;
    ASSERT_NO_FATAL_FAILURE(stations.start());
    auto &a = stations.a, &b = stations.b;
    const std::filesystem::path holidays = stations.shared / "Default.hol";
    constexpr int kRounds = 20;
    int bothSaved = 0, oneSaved = 0;
    for (int round = 0; round < kRounds; ++round) {
        std::filesystem::remove(holidays);
        ASSERT_EQ(askStation(*a, "holidays"), "open");
        ASSERT_EQ(askStation(*b, "holidays"), "open");
        ASSERT_EQ(askStation(*a, "day 3"), "day");
        ASSERT_EQ(askStation(*b, "day 4"), "day");
        const long long at =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
                .count() +
            300;
        a->write("save cancel " + std::to_string(at) + "\n");
        b->write("save cancel " + std::to_string(at) + "\n");
        const std::string savedA = askStation(*a, ""), savedB = askStation(*b, "");
        const int unasked = (savedA == "boxes 0") + (savedB == "boxes 0");
        bothSaved += unasked == 2;
        oneSaved += unasked == 1;
        if (unasked == 1) {
            EXPECT_EQ((savedA == "boxes 0" ? savedB : savedA).substr(0, 7), "boxes 1") << round;
        }
        EXPECT_TRUE(std::filesystem::exists(holidays)) << round;
    }
    std::printf("rounds: %d; both told saved: %d, one saved and one asked: %d\n", kRounds, bothSaved, oneSaved);
    EXPECT_EQ(bothSaved, 0);
    EXPECT_EQ(oneSaved, kRounds);
    endStation(*a);
    endStation(*b);
}
