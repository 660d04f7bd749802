// The access stores in File System Mode: fresh files, conversions of older forms against
// Python-built bytes, kept-aside files of unknown size, the DoorMap slots and the name files.
#include "tests/access/AccessTestSupport.h"
#include "core/CoreState.h"

#include "access/DoorNameTable.h"

#include "platform/Clock.h"

#include <atomic>
#include <thread>

using accesstest::Folder;
using testsupport::readFile;
using testsupport::writeFile;

TEST(AccessFiles, FreshStoresAreMadeAtTheirSizes)
{
    Folder f;
    EXPECT_EQ(f.store.InitTimeZoneStore(), 1);
    EXPECT_EQ(f.store.InitAreaDoorGroupStore(), 1);
    EXPECT_EQ(f.store.InitDoorGroupNameStore(), 1);
    EXPECT_EQ(f.store.InitDoorNameStore(), 1);
    EXPECT_EQ(f.store.InitDoorGroupSetStore(), 1);
    EXPECT_EQ(f.store.InitHolidayStore(), 1);
    EXPECT_EQ(f.bytes("Default.zon"), std::string(1920, '\0'));
    EXPECT_EQ(f.bytes("Default.grp"), std::string(131584, '\0'));
    EXPECT_EQ(f.bytes("Default.dor"), std::string(180224, '\0'));
    EXPECT_EQ(f.bytes("Default.usrDoorMap").size(), 400012u);
    // The names file holds "Group_%03d"; no holiday file is made.
    DoorGroupNameTable names;
    ASSERT_EQ(f.store.LoadDoorGroupNames(names), 1);
    EXPECT_EQ(names.names[0], "Group_000");
    EXPECT_EQ(names.names[254], "Group_254");
    EXPECT_FALSE(std::filesystem::exists(f.data("Default.hol")));
    // The paths went into the settings.
    EXPECT_EQ(platform::GetProfileString("Files", "TimeZone"), f.dataQ("Default.zon"));
    EXPECT_EQ(platform::GetProfileString("Files", "DoorName"), f.dataQ("Default.dor"));
    // A fresh group has no doors; a fresh user set is empty.
    const auto g = f.store.LoadAreaDoorGroup(5);
    ASSERT_TRUE(g);
    EXPECT_FALSE(g->anyDoor());
    EXPECT_EQ(f.store.LoadUserDoorGroupSet(7).bytes, UserDoorGroupSet{}.bytes);
}

TEST(AccessFiles, FilesOfUnknownSizeAreKeptAsideThenReset)
{
    Folder f;
    const struct {
        const char* name;
        size_t odd;
        size_t fresh;
        int (AccessStore::*init)();
    } cases[] = {
        {"Default.zon", 100, 1920, &AccessStore::InitTimeZoneStore},
        {"Default.grp", 1000, 131584, &AccessStore::InitAreaDoorGroupStore},
        {"Default.dor", 7, 180224, &AccessStore::InitDoorNameStore},
        {"Default.usrDoorMap", 12345, 400012, &AccessStore::InitDoorGroupSetStore},
    };
    for (const auto& c : cases) {
        writeFile(f.data(c.name), std::string(c.odd, 'z'));
        EXPECT_EQ((f.store.*c.init)(), 1) << c.name;
        EXPECT_EQ(f.bytes(c.name).size(), c.fresh) << c.name;
        EXPECT_EQ(f.keptAside(c.name, "unknown"), 1) << c.name;
    }
}

TEST(AccessFiles, OlderGroupFilesAreConverted)
{
    Folder f;
    const auto fx = f.fixtures("groups");
    for (const char* size : {"8224", "8704", "2097664"}) {
        std::filesystem::copy_file(fx / (std::string("g") + size + ".grp"), f.data("Default.grp"),
                                   std::filesystem::copy_options::overwrite_existing);
        ASSERT_EQ(f.store.InitAreaDoorGroupStore(), 1);
        EXPECT_EQ(f.bytes("Default.grp"), readFile(fx / (std::string("e") + size + ".grp"))) << size;
    }
}

TEST(AccessFiles, OlderNameFilesAreConverted)
{
    Folder f;
    const auto fx = f.fixtures("names");
    std::filesystem::copy_file(fx / "n32640.dgn", f.data("Default.dgn"));
    ASSERT_EQ(f.store.InitDoorGroupNameStore(), 1);
    EXPECT_EQ(f.bytes("Default.dgn"), readFile(fx / "e32640.dgn"));

    const auto dx = f.fixtures("doors");
    for (const char* size : {"5632", "1441792", "2861056"}) {
        std::filesystem::copy_file(dx / (std::string("d") + size + ".dor"), f.data("Default.dor"),
                                   std::filesystem::copy_options::overwrite_existing);
        ASSERT_EQ(f.store.InitDoorNameStore(), 1);
        EXPECT_EQ(f.bytes("Default.dor"), readFile(dx / (std::string("e") + size + ".dor"))) << size;
    }
}

TEST(AccessFiles, TablesRoundTripAndLandWhole)
{
    Folder f;
    ASSERT_EQ(f.store.InitTimeZoneStore(), 1);
    TimeZoneTable t;
    TimeZoneRecord r;
    r.setLinkByte(0x83);
    r.setLevel(9);
    r.setOn(1, 480);
    r.setOff(1, 1080);
    t.setZone(63, r);
    ASSERT_EQ(f.store.SaveTimeZones(t), 1);
    std::string want(1920, '\0');
    want.replace(63 * 30, 8, std::string("\x83\x09\0\0\0\0\xe0\x01", 8));
    want.replace(63 * 30 + 8, 2, std::string("\x38\x04", 2));
    EXPECT_EQ(f.bytes("Default.zon"), want);
    TimeZoneTable back;
    ASSERT_EQ(f.store.LoadTimeZones(back), 1);
    EXPECT_EQ(back.bytes, t.bytes);

    // A group saved and read back, whole link byte included.
    ASSERT_EQ(f.store.InitAreaDoorGroupStore(), 1);
    AreaDoorGroupRecord g;
    g.bytes[0] = 200;
    g.bytes[1] = 63;
    g.setDoor(15, 255, true);
    ASSERT_EQ(f.store.SaveAreaDoorGroup(255, g), 1);
    f.store.forgetAreaDoorGroup();
    EXPECT_EQ(f.store.LoadAreaDoorGroup(255)->bytes, g.bytes);
    EXPECT_EQ(f.bytes("Default.grp").substr(255 * 514), std::string(reinterpret_cast<const char*>(g.bytes.data()), 514));
    EXPECT_FALSE(f.store.LoadAreaDoorGroup(256));
}

TEST(AccessFiles, DoorMapSlotsFollowTheOrderOfFirstSaves)
{
    Folder f;
    const auto fx = f.fixtures("doormaps");
    const std::string want = readFile(fx / "e737.map");
    auto set = [&](size_t slot) {
        UserDoorGroupSet s;
        std::copy_n(want.data() + 400012 + slot * 4612, 4612, reinterpret_cast<char*>(s.bytes.data()));
        return s;
    };
    ASSERT_EQ(f.store.InitDoorGroupSetStore(), 1);
    UserDoorGroupSet first = set(1);
    first.setWFlag(1);
    ASSERT_EQ(f.store.SaveUserDoorGroupSet(7, first), 1);
    ASSERT_EQ(f.store.SaveUserDoorGroupSet(3, set(1)), 1);
    ASSERT_EQ(f.store.SaveUserDoorGroupSet(7, set(0)), 1);
    EXPECT_EQ(f.bytes("Default.usrDoorMap"), want);
    EXPECT_EQ(f.store.doorMapSlot(7), 0u);
    EXPECT_EQ(f.store.doorMapSlot(3), 1u);
    EXPECT_EQ(f.store.doorMapCount(), 2u);
    // Read again from the file by a fresh store.
    AccessStore again(f.app);
    ASSERT_EQ(again.InitDoorGroupSetStore(), 1);
    EXPECT_EQ(again.LoadUserDoorGroupSet(3).bytes, set(1).bytes);
    EXPECT_EQ(again.LoadUserDoorGroupSet(4).bytes, UserDoorGroupSet{}.bytes);
    // Outside the capacity: refused, and an empty set.
    coreState(f.app).modes.userCapacity = 5;
    EXPECT_EQ(f.store.SaveUserDoorGroupSet(7, set(0)), -1);
    EXPECT_EQ(f.store.LoadUserDoorGroupSet(7).bytes, UserDoorGroupSet{}.bytes);
}

TEST(AccessFiles, DoorMapZonesOfSixtyFourAndAboveLoadAsFree)
{
    Folder f;
    ASSERT_EQ(f.store.InitDoorGroupSetStore(), 1);
    UserDoorGroupSet s;
    s.setZone(3, 4, 200);
    s.setZone(3, 5, 63);
    ASSERT_EQ(f.store.SaveUserDoorGroupSet(9, s), 1);
    AccessStore again(f.app);
    ASSERT_EQ(again.InitDoorGroupSetStore(), 1);
    const UserDoorGroupSet back = again.LoadUserDoorGroupSet(9);
    EXPECT_EQ(back.zone(3, 4), 0);
    EXPECT_EQ(back.zone(3, 5), 63);
}

TEST(AccessFiles, DoorMapCountBeyondTheFileMeansNoSet)
{
    Folder f;
    ASSERT_EQ(f.store.InitDoorGroupSetStore(), 1);
    UserDoorGroupSet s;
    s.setDoor(0, 1, true);
    ASSERT_EQ(f.store.SaveUserDoorGroupSet(2, s), 1);
    // A count of 5 with one set in the file, and user 8 pointing at slot 4.
    std::string map = f.bytes("Default.usrDoorMap");
    map[8] = 5;
    map[12 + 8 * 4] = 4;
    map[12 + 8 * 4 + 1] = map[12 + 8 * 4 + 2] = map[12 + 8 * 4 + 3] = 0;
    writeFile(f.data("Default.usrDoorMap"), map);
    AccessStore again(f.app);
    ASSERT_EQ(again.InitDoorGroupSetStore(), 1);
    EXPECT_EQ(again.doorMapCount(), 1u);
    EXPECT_EQ(again.doorMapSlot(8), AccessStore::kNoSlot);
    EXPECT_EQ(again.LoadUserDoorGroupSet(8).bytes, UserDoorGroupSet{}.bytes);
    EXPECT_EQ(again.LoadUserDoorGroupSet(2).bytes, s.bytes);
}

// A save stopped between a user's slot and the count (as an earlier version wrote them one by
// one) left user 8 pointing past the count. The next new user is handed that slot: user 8 loses
// his pointer in the same save rather than read, and be downloaded with, the other's doors.
TEST(AccessFiles, ANewSlotIsTakenFromAUserLeftPointingPastTheCount)
{
    Folder f;
    ASSERT_EQ(f.store.InitDoorGroupSetStore(), 1);
    UserDoorGroupSet two, nine;
    two.setDoor(0, 1, true);
    nine.setDoor(3, 7, true);
    ASSERT_EQ(f.store.SaveUserDoorGroupSet(2, two), 1);
    std::string map = f.bytes("Default.usrDoorMap");
    map[12 + 8 * 4] = 1;
    map[12 + 8 * 4 + 1] = map[12 + 8 * 4 + 2] = map[12 + 8 * 4 + 3] = 0;
    writeFile(f.data("Default.usrDoorMap"), map);
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass == 0 ? "saved" : "read again");
        AccessStore s(f.app);
        ASSERT_EQ(s.InitDoorGroupSetStore(), 1);
        if (pass == 0) {
            ASSERT_EQ(s.SaveUserDoorGroupSet(9, nine), 1);
        }
        EXPECT_EQ(s.doorMapSlot(9), 1u);
        EXPECT_EQ(s.doorMapSlot(8), AccessStore::kNoSlot);
        EXPECT_EQ(s.LoadUserDoorGroupSet(8).bytes, UserDoorGroupSet{}.bytes) << "user 8 reads user 9's doors";
        EXPECT_EQ(s.LoadUserDoorGroupSet(9).bytes, nine.bytes);
        EXPECT_EQ(s.LoadUserDoorGroupSet(2).bytes, two.bytes);
    }
}

TEST(AccessFiles, OlderDoorMapsAreConverted)
{
    Folder maker;
    const auto fx = maker.fixtures("doormaps");
    const struct {
        const char* in;
        const char* want;
        int shortKept;
    } cases[] = {
        {"prev.map", "eprev.map", 0},
        {"prevshort.map", "eprevshort.map", 1},
        {"small.map", "esmall.map", 0},
        {"big.map", "ebig.map", 0},
    };
    for (const auto& c : cases) {
        Folder f;
        std::filesystem::copy_file(fx / c.in, f.data("Default.usrDoorMap"));
        ASSERT_EQ(f.store.InitDoorGroupSetStore(), 1) << c.in;
        EXPECT_TRUE(f.bytes("Default.usrDoorMap") == readFile(fx / c.want)) << c.in;
        EXPECT_EQ(f.keptAside("Default.usrDoorMap", "short"), c.shortKept) << c.in;
    }
}

TEST(AccessFiles, DoorNamesByAreaMode)
{
    Folder f;
    ASSERT_EQ(f.store.InitDoorNameStore(), 1);
    // One-area mode: every area means area 1.
    coreState(f.app).modes.HugeDoorGroupMode = 0;
    ASSERT_EQ(f.store.SaveDoorName(5, 7, QString(30, u'N')), 1);
    EXPECT_EQ(f.store.LoadDoorName(1, 7), QString(21, u'N'));
    EXPECT_EQ(f.store.LoadDoorName(5, 7), f.store.LoadDoorName(1, 7));
    std::string entry;
    for (int i = 0; i < 21; ++i)
        entry += std::string("N\0", 2);
    EXPECT_EQ(f.bytes("Default.dor").substr((256 + 7) * 44, 44), entry + std::string(2, '\0'));
    // Many-area mode: area 40 reads area 16, which has no names and keeps none.
    coreState(f.app).modes.HugeDoorGroupMode = 1;
    EXPECT_EQ(f.store.SaveDoorName(40, 3, "Nowhere"), 0);
    EXPECT_EQ(f.store.LoadDoorName(40, 3), QString());
    EXPECT_EQ(f.bytes("Default.dor").size(), 180224u);
    ASSERT_EQ(f.store.SaveDoorName(15, 255, "Last"), 1);
    AccessStore again(f.app);
    EXPECT_EQ(again.LoadDoorName(15, 255), "Last");
    // An empty name clears the entry.
    ASSERT_EQ(f.store.SaveDoorName(15, 255, QString()), 1);
    EXPECT_EQ(f.bytes("Default.dor").substr(180224 - 44), std::string(44, '\0'));
}

// Saving a door name writes its entry in place and never empties the file first: a file of
// another length (here 254 areas, as an older client kept them) keeps every other byte, and
// the next start cuts it to 16 areas with the new name in them. A missing file starts empty.
TEST(AccessFiles, DoorNameSaveKeepsAFileOfAnotherLength)
{
    Folder f;
    ASSERT_EQ(f.store.InitDoorNameStore(), 1);
    const std::string path = f.data("Default.dor").string();
    const auto r = testsupport::run(
        {testsupport::python(), "-c",
         "import sys\nb = bytearray(254 * 11264)\nfor a in range(254):\n    for d in range(256):\n"
         "        n = ('A%03dD%03d' % (a, d)).encode('utf-16-le')\n"
         "        b[(a * 256 + d) * 44:(a * 256 + d) * 44 + len(n)] = n\n"
         "open(sys.argv[1], 'wb').write(b)\n",
         path});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::string want = readFile(path);
    ASSERT_EQ(want.size(), 2861056u);
    coreState(f.app).modes.HugeDoorGroupMode = 0;
    ASSERT_EQ(f.store.SaveDoorName(5, 7, "Gate"), 1);
    want.replace((256 + 7) * 44, 44, std::string("G\0a\0t\0e\0", 8) + std::string(36, '\0'));
    EXPECT_TRUE(readFile(path) == want);
    ASSERT_EQ(f.store.InitDoorNameStore(), 1);
    EXPECT_TRUE(readFile(path) == want.substr(0, 180224));
    AccessStore again(f.app);
    EXPECT_EQ(again.LoadDoorName(1, 7), "Gate");
    EXPECT_EQ(again.LoadDoorName(1, 8), "A001D008");

    std::filesystem::remove(path);
    ASSERT_EQ(f.store.SaveDoorName(1, 2, "Dock"), 1);
    EXPECT_EQ(readFile(path).size(), 180224u);
    EXPECT_EQ(AccessStore(f.app).LoadDoorName(1, 2), "Dock");
}

// A door name saved into a file of ANSI names (one area, 5,632 bytes, or 256 areas, 1,441,792
// bytes, as older clients kept them, put there after this start) converts the file first and
// then patches the name in the current form: no other door's name is touched, and the next start
// finds the current form. (As written the 44 bytes land at the current form's offset: past the
// end of a one-area file, whose odd length the next start keeps aside and starts empty, or
// across two names of another area.)
TEST(AccessFiles, DoorNameSaveIntoAnAnsiNameFileConvertsItFirst_NotAsWritten)
{
    Folder f;
    const auto dx = f.fixtures("doors");
    ASSERT_EQ(f.store.InitDoorNameStore(), 1);
    coreState(f.app).modes.HugeDoorGroupMode = 0;
    for (const char* size : {"5632", "1441792"}) {
        SCOPED_TRACE(size);
        std::filesystem::copy_file(dx / (std::string("d") + size + ".dor"), f.data("Default.dor"),
                                   std::filesystem::copy_options::overwrite_existing);
        ASSERT_EQ(f.store.SaveDoorName(1, 3, "Gate"), 1);
        std::string want = readFile(dx / (std::string("e") + size + ".dor"));
        want.replace((256 + 3) * 44, 44, std::string("G\0a\0t\0e\0", 8) + std::string(36, '\0'));
        EXPECT_TRUE(f.bytes("Default.dor") == want);
        ASSERT_EQ(f.store.InitDoorNameStore(), 1);
        EXPECT_TRUE(f.bytes("Default.dor") == want);
        EXPECT_EQ(f.keptAside("Default.dor", "unknown"), 0);
        AccessStore again(f.app);
        EXPECT_EQ(again.LoadDoorName(1, 3), "Gate");
        EXPECT_EQ(again.LoadDoorName(1, 4), QString::fromUtf8("Door 1-4 ü"));
    }
}

TEST(AccessFiles, IoNameFilesTakeTheDefaultsOfTheirFirstUse)
{
    Folder f;
    QString name;
    ASSERT_EQ(f.store.LoadIoName(2, 5, 513, name), 1);
    EXPECT_EQ(name, "02_05.DO0001");
    ASSERT_EQ(f.store.SaveIoName(3, 6, 0, "In"), 1);
    ASSERT_EQ(f.store.LoadIoName(3, 6, 1, name), 1);
    EXPECT_EQ(name, "Di:0001");
    ASSERT_EQ(f.store.LoadIoName(3, 6, 512, name), 1);
    EXPECT_EQ(name, "Do:0000");
    // Sixteen characters fill the entry without a terminator; longer names are cut.
    ASSERT_EQ(f.store.SaveIoName(3, 6, 1023, "ABCDEFGHIJKLMNOPQRST"), 1);
    ASSERT_EQ(f.store.LoadIoName(3, 6, 1023, name), 1);
    EXPECT_EQ(name, "ABCDEFGHIJKLMNOP");
    EXPECT_EQ(f.bytes("IO_03_006.dat").size(), 32768u);
    // Points past 1023 are neither read nor written.
    EXPECT_EQ(f.store.SaveIoName(3, 6, 1024, "X"), 0);
    EXPECT_EQ(f.store.LoadIoName(3, 6, 1024, name), 0);
    EXPECT_TRUE(name.isEmpty());
    EXPECT_EQ(f.bytes("IO_03_006.dat").size(), 32768u);
}

TEST(AccessFiles, OfficeDayFilesAreMadeOnceWithTheirFirstRecords)
{
    Folder f;
    coreState(f.app).modes.userCapacity = 3;
    ASSERT_EQ(f.store.CreateOfficeDayFile(2026, 3, 9), 1);
    const std::string made = readFile(f.dir / "server/20260309.dut");
    std::string rec(48, '\0');
    rec.replace(12, 4, std::string(4, '\xff'));
    rec.replace(24, 2, std::string("\x09\x80", 2));
    EXPECT_EQ(made, rec + rec + rec);
    writeFile(f.dir / "server/20260310.dut", "kept");
    ASSERT_EQ(f.store.CreateOfficeDayFile(2026, 3, 10), 1);
    EXPECT_EQ(readFile(f.dir / "server/20260310.dut"), "kept");
}

TEST(AccessFiles, HolidaysAndDutyHolidaysByYear)
{
    Folder f;
    HolidayTable t;
    t.set(0, 12, 25);
    ASSERT_EQ(f.store.SaveHolidays(t), 1);
    HolidayTable back;
    back.set(5, 1, 1);
    ASSERT_EQ(f.store.LoadHolidays(back), 1);
    EXPECT_EQ(back.bytes, t.bytes);
    ASSERT_EQ(f.store.SaveDutyHolidays(t, 2027), 1);
    EXPECT_EQ(f.bytes("2027Duty.wth").size(), 240u);
    // A year without its file falls back to the access holidays.
    HolidayTable duty;
    ASSERT_EQ(f.store.LoadDutyHolidays(duty, 2030), 1);
    EXPECT_EQ(duty.bytes, t.bytes);
}

TEST(AccessFiles, AnotherThreadReadsWholeNamesWhileTheyChange)
{
    Folder f;
    ASSERT_EQ(f.store.InitDoorNameStore(), 1);
    f.store.LoadAllDoorNames();
    const QString a = QString(20, u'a'), b = QString(3, u'b');
    std::atomic<bool> done{false};
    std::atomic<int> torn{0};
    std::thread reader([&] {
        while (!done) {
            const QString n = f.store.LoadDoorName(1, 9);
            if (!n.isEmpty() && n != a && n != b)
                ++torn;
        }
    });
    for (int i = 0; i < 200; ++i)
        ASSERT_EQ(f.store.SaveDoorName(1, 9, i % 2 ? a : b), 1);
    done = true;
    reader.join();
    EXPECT_EQ(torn.load(), 0);
    EXPECT_EQ(f.store.LoadDoorName(1, 9), a);
}
