// The editor's files beside the users file and the download targets: exact sizes or reset,
// an unexpected file kept aside first.
#include "users/CardSideFiles.h"
#include "users/DownloadTargets.h"

#include "tests/common/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace testsupport;
namespace fs = std::filesystem;

namespace {
QString q(const fs::path& p) { return QString::fromStdString(p.string()); }
}  // namespace

TEST(SideFiles, AntiPassbackMapKeepsItsSizeAndWritesBitsInPlace)
{
    TempDir dir;
    const fs::path anti = dir / "Default.usranti";
    writeFile(anti, "odd");
    AntiPassbackMap map;
    map.open(q(anti));
    // One bit for each number from 0 to 49999 takes 50000 / 8 = 6250 bytes.
    EXPECT_EQ(readFile(anti), std::string(6250, '\0'));
    int aside = 0;
    for (const auto& e : fs::directory_iterator(dir.path()))
        aside += e.path().filename().string().rfind("Default.usranti.unknown-", 0) == 0 && readFile(e.path()) == "odd";
    EXPECT_EQ(aside, 1);

    // Bit n sits in byte n / 8 at position n % 8: 9 gives byte 1, mask 0x02, and 49999 gives byte
    // 6249, mask 0x80.
    map.setBit(9, true);
    map.setBit(49999, true);
    map.setBit(50000, true);  // beyond the map: ignored
    std::string bytes = readFile(anti);
    // Bit 50000 would fall in byte 6250, so an unchanged size shows that it did not grow the file.
    ASSERT_EQ(bytes.size(), 6250u);
    EXPECT_EQ(uint8_t(bytes[1]), 0x02);
    EXPECT_EQ(uint8_t(bytes[6249]), 0x80);
    map.setBit(9, false);
    EXPECT_EQ(uint8_t(readFile(anti)[1]), 0);

    // A second map sees only what reached the file, and opening a file of the right size must not
    // reset it.
    AntiPassbackMap again;
    again.open(q(anti));
    EXPECT_TRUE(again.bit(49999));
    EXPECT_FALSE(again.bit(9));
}

TEST(SideFiles, SiteTableAndDownloadTargetsReadOnlyTheirExactSize)
{
    TempDir dir;
    SiteTable site;
    site.load(q(dir / "Default.usrSite"));
    EXPECT_EQ(site.bytes(), (std::array<uint8_t, 3000>{}));
    site.bytes()[0] = 7;
    site.bytes()[2999] = 9;
    ASSERT_TRUE(site.save(q(dir / "Default.usrSite")));
    SiteTable back;
    back.load(q(dir / "Default.usrSite"));
    EXPECT_EQ(back.bytes(), site.bytes());
    // The table still holds 7 and 9 from the load before, so zeros here mean that a short file is
    // not read in part and old contents are cleared.
    writeFile(dir / "Default.usrSite", std::string(2400, '\x01'));
    back.load(q(dir / "Default.usrSite"));
    EXPECT_EQ(back.bytes(), (std::array<uint8_t, 3000>{}));

    DownloadTargets targets;
    std::string map(4160, '\0');
    // Each area takes 260 bytes, so 4160 bytes hold 16 areas, and area 3, entry 5 is byte 785.
    map[260 * 3 + 5] = 1;
    writeFile(dir / "Download.Map", map);
    ASSERT_TRUE(targets.load(q(dir / "Download.Map")));
    EXPECT_EQ(targets.area(3)[5], 1);
    // One byte too many is refused, and the 1 loaded before must be gone as well.
    writeFile(dir / "Download.Map", map + "x");
    EXPECT_FALSE(targets.load(q(dir / "Download.Map")));
    EXPECT_EQ(targets.area(3)[5], 0);
}
