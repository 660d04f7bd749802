// Text exports equal Python-written files (ANSI code page, CR LF); the door-group import.
#include "tests/access/AccessTestSupport.h"

#include "access/AccessText.h"

using accesstest::Folder;
using testsupport::readFile;
using testsupport::writeFile;

TEST(AccessText, ExportsMatchTheirPythonForms)
{
    Folder f;
    const auto fx = f.fixtures("texts");
    // The fixtures must lie under the store's own default names before anything is loaded, because
    // the store is given no path in the calls below.
    std::filesystem::copy_file(fx / "zones.zon", f.data("Default.zon"));
    std::filesystem::copy_file(fx / "groups.grp", f.data("Default.grp"));
    std::filesystem::copy_file(fx / "holidays.hol", f.data("Default.hol"));

    TimeZoneTable zones;
    ASSERT_EQ(f.store.LoadTimeZones(zones), 1);
    ASSERT_TRUE(accesstext::exportTimeZones(f.dataQ("TimeZone.txt"), zones));
    EXPECT_EQ(f.bytes("TimeZone.txt"), readFile(fx / "zones.txt"));

    // Areas from 3 on get an empty name. The accented letter makes the export go through the code
    // page conversion, which plain ASCII names would not show.
    const QString names[] = {"Head office", "Warehouse", QString::fromUtf8("Café")};
    ASSERT_TRUE(accesstext::exportDoorGroups(f.dataQ("DoorGroup.txt"), f.store,
                                             [&](int a) { return a < 3 ? names[a] : QString(); }));
    EXPECT_EQ(f.bytes("DoorGroup.txt"), readFile(fx / "groups.txt"));

    HolidayTable hol;
    ASSERT_EQ(f.store.LoadHolidays(hol), 1);
    ASSERT_TRUE(accesstext::exportHolidays(f.dataQ("Holiday.txt"), hol));
    EXPECT_EQ(f.bytes("Holiday.txt"), readFile(fx / "holidays.txt"));
}

// The export test's expected text is read back in here, and the resulting store must match the
// file that text was made from byte for byte. Together the two tests pin both directions to the
// same pair of fixtures.
TEST(AccessText, ImportedGroupsEqualTheExportedOnes)
{
    Folder f;
    const auto fx = f.fixtures("texts");
    ASSERT_EQ(f.store.InitAreaDoorGroupStore(), 1);
    ASSERT_EQ(accesstext::importDoorGroups(QString::fromStdString((fx / "groups.txt").string()), f.store),
              accesstext::ImportResult::Imported);
    EXPECT_EQ(f.bytes("Default.grp"), readFile(fx / "groups.grp"));
}

TEST(AccessText, ImportLines)
{
    // Each case: the file, then group 7's link, level and the doors set in area 3.
    const struct {
        const char* name;
        std::string text;
        accesstext::ImportResult result;
        // Zero for both, with no doors, means that group 7 is still as InitAreaDoorGroupStore left
        // it.
        int link, level;
        // The number before the colon is the door of the first field and each further field is the
        // next door; a capital Y sets it and x does not. So "128:Y,x,Y," gives 128 and 130, and
        // five Y from 253 on give 253 to 255 with the last two dropped.
        std::vector<int> doors;
    } cases[] = {
        {"Y x Y from door 128", "#DoorGroup,007,Link,002,Level,004\r\n;Area,03:\r\n128:Y,x,Y,\r\n",
         accesstext::ImportResult::Imported, 2, 4, {128, 130}},
        {"a Y run stops at door 255", "#DoorGroup,007,Link,002,Level,004\r\n;Area,03:\r\n253:Y,Y,Y,Y,Y,\r\n",
         accesstext::ImportResult::Imported, 2, 4, {253, 254, 255}},
        {"the last group is stored without area lines", "#DoorGroup,007,Link,009,Level,001\r\n",
         accesstext::ImportResult::Imported, 9, 1, {}},
        {"a group above 255 ends the import", "#DoorGroup,300,Link,009,Level,001\r\n;Area,03:\r\n000:Y,\r\n",
         accesstext::ImportResult::Imported, 0, 0, {}},
        {"an area above 15 ends the import and keeps what came before",
         "#DoorGroup,007,Link,005,Level,006\r\n;Area,03:\r\n000:Y,\r\n;Area,16:\r\n001:Y,\r\n",
         accesstext::ImportResult::Imported, 5, 6, {0}},
        {"an empty line ends the import", "#DoorGroup,007,Link,001,Level,001\r\n\r\n#DoorGroup,007,Link,002,Level,002\r\n",
         accesstext::ImportResult::Imported, 1, 1, {}},
        {"UTF-16 with its mark", std::string("\xff\xfe", 2) + [] {
             // Little-endian UTF-16 of plain ASCII is each character followed by a zero byte. The
             // zero is added as a char, since an appended string literal would stop at it and add
             // nothing.
             std::string s;
             for (char c : std::string("#DoorGroup,007,Link,003,Level,003\r\n;Area,03:\r\n010:x,Y,\r\n")) {
                 s += c;
                 s += '\0';
             }
             return s;
         }(),
         accesstext::ImportResult::Imported, 3, 3, {11}},
        {"not a door-group file", "DoorGroup,007\r\n", accesstext::ImportResult::UnknownFormat, 0, 0, {}},
        {"an empty file", "", accesstext::ImportResult::Imported, 0, 0, {}},
    };
    for (const auto& c : cases) {
        // A new folder for each case keeps the groups of one import from showing up in the next.
        Folder f;
        ASSERT_EQ(f.store.InitAreaDoorGroupStore(), 1);
        writeFile(f.data("in.txt"), c.text);
        EXPECT_EQ(accesstext::importDoorGroups(f.dataQ("in.txt"), f.store), c.result) << c.name;
        // Group 7 is read even where the import should not have touched it, so a group 300 stored
        // under the wrong number or an unknown format taken as text would have a chance to show.
        const auto g = f.store.LoadAreaDoorGroup(7);
        ASSERT_TRUE(g) << c.name;
        EXPECT_EQ(g->linkByte(), c.link) << c.name;
        EXPECT_EQ(g->level(), c.level) << c.name;
        std::vector<int> doors;
        for (int d = 0; d < 256; ++d)
            if (g->door(3, d))
                doors.push_back(d);
        EXPECT_EQ(doors, c.doors) << c.name;
    }
    Folder f;
    // A file that is missing is told apart from an empty one, which the table above expects to
    // count as imported.
    EXPECT_EQ(accesstext::importDoorGroups(f.dataQ("missing.txt"), f.store), accesstext::ImportResult::CannotOpen);
}
