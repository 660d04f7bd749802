// Two operator stations on one data folder (and on one database where the store has a table):
// each writer of a shared store driven through its window, A saving a change while B's window,
// opened before, then saves another change, or is left with Exit. A's change is kept.
#include "tests/common/ClientTestSupport.h"
#include "tests/core/client/TwoStations.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <map>
#include <string>

using namespace stations;

namespace {

// A byte of a stored file (-1 past its end).
int byteAt(const std::filesystem::path& file, size_t offset)
{
    const std::string b = testsupport::readFile(file);
    return offset < b.size() ? int(uint8_t(b[offset])) : -1;
}

// The inode of each listed store of the folder (0 when missing) and the hidden temporaries
// (".<name>.copying") beside them.
std::map<std::string, ino_t> inodes(const std::filesystem::path& folder, std::vector<std::string>* temporaries)
{
    std::map<std::string, ino_t> out;
    for (const auto& e : std::filesystem::directory_iterator(folder)) {
        const std::string n = e.path().filename().string();
        struct stat st {};
        if (n.ends_with(".copying"))
            temporaries->push_back(n);
        else if (e.is_regular_file() && ::lstat(e.path().c_str(), &st) == 0)
            out[n] = st.st_ino;
    }
    return out;
}

}  // namespace

// File > BackUp: A makes a backup set, B then saves a time zone level, and A restores the set
// and is killed (SIGKILL) right after its first swap: one store is the set's copy, the others
// are the folder's own, with the other copies still waiting under hidden temporary names. The
// next start of a station on the folder finishes the restore and says so: every store is a new
// copy (B's level is the set's again), and no temporary is left.
TEST(SeveralStations, ARestoreKilledAtItsFirstSwapIsFinishedAtTheNextStart_NotAsWritten)
{
    TwoStations s(true);
    ASSERT_NO_FATAL_FAILURE(s.start());
    const std::filesystem::path set = s.dir / "backup", zones = s.shared / "Default.zon";
    std::filesystem::create_directories(set);
    ASSERT_EQ(ask(s.a, "choose " + set.string()), "chosen");
    ASSERT_EQ(ask(s.a, "dialog File/BackUp Re.."), "open");
    ASSERT_EQ(ask(s.a, "click 1792 cancel"), "boxes 0");
    ASSERT_EQ(ask(s.a, "click 1 cancel"), "boxes 0");
    ASSERT_EQ(ask(s.a, "waitclosed"), "closed");
    const std::string backedUp = ask(s.a, "");
    ASSERT_EQ(backedUp.rfind("boxes 1 Backup finished", 0), 0u) << backedUp;
    ASSERT_EQ(ask(s.b, "zones"), "open");
    ASSERT_EQ(ask(s.b, "zonelevel 1 5"), "level");
    ASSERT_EQ(ask(s.b, "press 1304 cancel"), "boxes 0");
    const int setLevel = byteAt(set / "Default.zon", 30 + 1);
    ASSERT_NE(setLevel, 5);
    ASSERT_EQ(byteAt(zones, 30 + 1), 5);

    std::vector<std::string> temps;
    const auto before = inodes(s.shared, &temps);
    ASSERT_TRUE(temps.empty());
    ASSERT_EQ(ask(s.a, "dialog File/BackUp Re.."), "open");
    ASSERT_EQ(ask(s.a, "stopatswap"), "armed");
    ASSERT_EQ(ask(s.a, "click 1794 cancel"), "boxes 0");
    ASSERT_EQ(ask(s.a, ""), "swapped");
    s.a.reset();  // killed
    // What the killed run left: one store new, the rest old, the copies waiting.
    const auto killed = inodes(s.shared, &temps);
    std::vector<std::string> listed, swapped;
    for (const auto& [name, ino] : before)
        if (std::filesystem::exists(set / name)) {
            listed.push_back(name);
            if (killed.at(name) != ino)
                swapped.push_back(name);
        }
    std::printf("killed at the first swap: %zu stores of the set, %zu new, %zu temporaries\n", listed.size(),
                swapped.size(), temps.size());
    ASSERT_GE(listed.size(), 20u);
    ASSERT_EQ(swapped.size(), 1u);
    ASSERT_EQ(temps.size(), listed.size());

    ASSERT_NO_FATAL_FAILURE(s.startOne(s.a, "A"));
    const std::string told = ask(s.a, "startboxes");
    EXPECT_EQ(told.rfind("boxes 1 A Restore from " + set.string(), 0), 0u) << told;
    EXPECT_NE(told.find("It was finished at this start"), std::string::npos) << told;
    std::printf("the next start told: %s\n", told.c_str());
    temps.clear();
    const auto after = inodes(s.shared, &temps);
    EXPECT_EQ(temps, std::vector<std::string>{}) << "the start left the run's temporaries";
    for (const std::string& name : listed)
        EXPECT_NE(after.at(name), before.at(name)) << name << " is still the folder's own file: not restored";
    EXPECT_EQ(byteAt(zones, 30 + 1), setLevel);
    EXPECT_TRUE(testsupport::readFile(zones) == testsupport::readFile(set / "Default.zon"));
}

// Setup > Download: the controllers chosen are kept in the folder's map between openings. B's
// dialog is open before A ticks controller 3 and leaves with Exit; B ticks controller 5 and
// leaves: both are chosen. Then B, opened before A clears controller 3 again, leaves without a
// change: A's clearing stays.
TEST(SeveralStations, DownloadTargetsChosenOnTwoStationsOfOneFolderAreBothKept_NotAsWritten)
{
    TwoStations s(true);
    ASSERT_NO_FATAL_FAILURE(s.start());
    const std::filesystem::path map = s.shared / "Download.Map";
    // Node n of area 0 is box 2051 + n of the first page.
    ASSERT_EQ(ask(s.b, "dialog Setup/Download"), "open");
    ASSERT_EQ(ask(s.a, "dialog Setup/Download"), "open");
    ASSERT_EQ(ask(s.a, "tick 2054"), "ticked");
    EXPECT_EQ(ask(s.a, "click 2 cancel"), "boxes 0");
    EXPECT_EQ(byteAt(map, 3), 1);
    ASSERT_EQ(ask(s.b, "tick 2056"), "ticked");
    EXPECT_EQ(ask(s.b, "click 2 cancel"), "boxes 0");
    EXPECT_EQ(byteAt(map, 5), 1);
    EXPECT_EQ(byteAt(map, 3), 1) << "B's Exit wrote its old copy of the map over A's choice";

    ASSERT_EQ(ask(s.b, "dialog Setup/Download"), "open");
    ASSERT_EQ(ask(s.a, "dialog Setup/Download"), "open");
    ASSERT_EQ(ask(s.a, "tick 2054"), "ticked");
    EXPECT_EQ(ask(s.a, "click 2 cancel"), "boxes 0");
    EXPECT_EQ(byteAt(map, 3), 0);
    EXPECT_EQ(ask(s.b, "click 2 cancel"), "boxes 0");
    EXPECT_EQ(byteAt(map, 3), 0) << "B's Exit, unchanged, put back controller 3";
    EXPECT_EQ(byteAt(map, 5), 1);
}

// File > Access Level open on B, then on A: A changes cell (0,0) and saves with OK; B changes
// cell (0,1) and saves with Save As onto the folder's own Default.acc, spelled through "sub/..":
// that is B's save of the live table, and A's cell is kept.
TEST(SeveralStations, AccessLevelsSavedAsOntoTheLiveFileKeepTheOtherStationsCells_NotAsWritten)
{
    TwoStations s(true);
    ASSERT_NO_FATAL_FAILURE(s.start());
    std::filesystem::create_directories(s.shared / "sub");
    ASSERT_EQ(ask(s.b, "dialog File/Access Level"), "open");
    ASSERT_EQ(ask(s.a, "dialog File/Access Level"), "open");
    ASSERT_EQ(ask(s.a, "pick 1212 5"), "picked");
    EXPECT_EQ(ask(s.a, "click 1 cancel"), "boxes 0");
    ASSERT_EQ(ask(s.b, "choose " + (s.shared / "sub" / ".." / "Default.acc").string()), "chosen");
    ASSERT_EQ(ask(s.b, "pick 1213 7"), "picked");
    EXPECT_EQ(ask(s.b, "click 1306 cancel"), "boxes 0");
    const std::string levels = testsupport::readFile(s.shared / "Default.acc");
    ASSERT_EQ(levels.size(), 200u);
    EXPECT_EQ(int(levels[0]), 5) << "B's Save As wrote its old copy of the levels over A's";
    EXPECT_EQ(int(levels[1]), 7);
}

// Setup > Time Zone open on B, then on A: A sets zone 1's level and saves; B sets zone 2's level
// and saves with Save As onto the folder's own Default.zon, spelled through "sub/..": that is
// B's Save, asked about A's save (Enter saves nothing), and A's level is kept.
TEST(SeveralStations, TimeZonesSavedAsOntoTheLiveFileAreAskedAbout_NotAsWritten)
{
    TwoStations s(true);
    ASSERT_NO_FATAL_FAILURE(s.start());
    std::filesystem::create_directories(s.shared / "sub");
    const std::filesystem::path zones = s.shared / "Default.zon";
    // Zone z's level is byte 1 of its 30-byte record.
    ASSERT_EQ(ask(s.b, "zones"), "open");
    ASSERT_EQ(ask(s.a, "zones"), "open");
    ASSERT_EQ(ask(s.a, "zonelevel 1 5"), "level");
    EXPECT_EQ(ask(s.a, "press 1304 cancel"), "boxes 0");
    EXPECT_EQ(byteAt(zones, 30 + 1), 5);
    ASSERT_EQ(ask(s.b, "choose " + (s.shared / "sub" / ".." / "Default.zon").string()), "chosen");
    ASSERT_EQ(ask(s.b, "zonelevel 2 7"), "level");
    const std::string asked = ask(s.b, "press 1306 cancel");
    EXPECT_EQ(asked.rfind("boxes 1 The file " + zones.string() + " was changed by another station", 0), 0u) << asked;
    EXPECT_EQ(byteAt(zones, 30 + 1), 5) << "B's Save As wrote its old copy of the zones over A's";
    EXPECT_NE(byteAt(zones, 60 + 1), 7);
    // Asked again, B overwrites knowingly.
    ASSERT_EQ(ask(s.b, "choose " + zones.string()), "chosen");
    EXPECT_EQ(ask(s.b, "press 1306 overwrite").substr(0, 7), "boxes 1");
    EXPECT_EQ(byteAt(zones, 60 + 1), 7);
}
