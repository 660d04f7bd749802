// Two operator stations as two client processes in File System Mode on one data folder, each
// with its own settings and server folder: the Time Zone editor opened from the Setup menu on
// both, and a save over a file the other station saved since this window read it.
#include "tests/common/ClientTestSupport.h"
#include "tests/common/MenuActions.h"

#include "access/ui/AccessSubsystem.h"
#include "access/ui/CTimeZoneEdit.h"

#include "core/CommandTable.h"
#include "core/ui/CMainFrame.h"
#include "core/ui/ClientRunner.h"

#include "platform/MessageService.h"
#include "platform/Registry.h"

#include <QComboBox>
#include <QPointer>
#include <QPushButton>

#include <gtest/gtest.h>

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
    QPointer<CTimeZoneEdit> editor;
    const auto say = stationSays;
    auto control = [&](int id) { return editor->findChild<QWidget*>(QString::number(id)); };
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
        } else if (verb == "save" && editor) {  // Save clicked, the box (if any) answered so
            std::string answer;
            in >> answer;
            boxes.clear();
            boxes.answer(answer == "overwrite" ? platform::IDYES
                         : answer == "reload"  ? platform::IDNO
                                               : platform::IDCANCEL);
            qobject_cast<QPushButton*>(control(1304))->click();
            const auto shown = boxes.boxes();
            say("boxes " + std::to_string(shown.size()) +
                (shown.empty() ? std::string() : " " + shown.front().text.simplified().toStdString()));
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
    testsupport::TempDir dir;
    const std::filesystem::path shared = dir / "shared";
    std::filesystem::create_directories(shared / "Language");
    std::filesystem::copy_file(testsupport::binaryDir() / "bin/Language/English.so", shared / "Language/English.so");
    const std::filesystem::path zones = shared / "Default.zon";
    Standin standin("model", demoSite());
    auto start = [&](const std::string& name) {
        return startStation("SharedFolder.DISABLED_StationProcess",
                            {"DORIEL_STATION=" + name, "DORIEL_STATION_FOLDER=" + shared.string(),
                             "DORIEL_STATION_PORT=" + std::to_string(standin.port())});
    };
    auto ask = [](ChildProcess& s, const std::string& command) { return askStation(s, command); };
    // One after the other, so the folder's stores are made once.
    auto a = start("A");
    ASSERT_EQ(ask(*a, ""), "ready") << a->rest(1000);
    auto b = start("B");
    ASSERT_EQ(ask(*b, ""), "ready") << b->rest(1000);
    ASSERT_EQ(ask(*a, "open"), "open");
    ASSERT_EQ(ask(*b, "open"), "open");

    // A's save: nothing changed since A read the file.
    ASSERT_EQ(ask(*a, "level 5 10"), "level");
    EXPECT_EQ(ask(*a, "save cancel"), "boxes 0");
    EXPECT_EQ(storedLevel(zones, 5), 10);

    // B's save over A's: asked, the file named; Reload writes nothing and shows A's zone.
    ASSERT_EQ(ask(*b, "level 7 20"), "level");
    const std::string asked = ask(*b, "save reload");
    EXPECT_EQ(asked.rfind("boxes 1 The file " + shared.string() + "/Default.zon was changed by another station", 0), 0u)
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
