// Paths of the data and server folders and the daily event file names.
#include "core/DataFolder.h"
#include "core/RequiredLevels.h"

#include "tests/common/TestSupport.h"
#include "platform/Clock.h"
#include "platform/Registry.h"

#include <gtest/gtest.h>

using platform::Registry;

namespace {

// dir is created before the constructor body runs and removed only after the destructor body, so
// the registry lets go of its file while the folder still exists.
struct Store {
    testsupport::TempDir dir;
    Store() { Registry::setInstancePath(dir / "registry.ini"); }
    ~Store() { Registry::setInstancePath(std::nullopt); }
};

}  // namespace

TEST(DataFolder, JoinsStoredFoldersOfEitherSystem)
{
    // A drive letter and its colon are dropped and backslashes become slashes. A missing final
    // slash is added, but an empty folder stays empty: otherwise "Login.dat" would turn into
    // "/Login.dat", a file at the root.
    const struct {
        const char* stored;
        const char* folder;  // as kept
        const char* file;    // with "Login.dat"
    } cases[] = {
        {"", "", "Login.dat"},
        {"/srv/doriel", "/srv/doriel/", "/srv/doriel/Login.dat"},
        {"/srv/doriel/", "/srv/doriel/", "/srv/doriel/Login.dat"},
        {"C:\\Doriel\\Data", "/Doriel/Data/", "/Doriel/Data/Login.dat"},
        {"d:\\Doriel\\Data\\", "/Doriel/Data/", "/Doriel/Data/Login.dat"},
        {"\\\\Server\\Msg\\", "//Server/Msg/", "//Server/Msg/Login.dat"},
        {"relative/dir", "relative/dir/", "relative/dir/Login.dat"},
        {"/資料/門禁", "/資料/門禁/", "/資料/門禁/Login.dat"},
    };
    for (const auto& c : cases) {
        const DataFolder f(QString::fromUtf8(c.stored));
        EXPECT_EQ(f.folder(), QString::fromUtf8(c.folder)) << c.stored;
        EXPECT_EQ(f.path(QStringLiteral("Login.dat")), QString::fromUtf8(c.file)) << c.stored;
    }
    // A folder joined as given keeps its drive-less form but takes "/" for "\".
    EXPECT_EQ(DataFolder::join(QStringLiteral("dir\\sub"), QStringLiteral("x")), "dir/sub/x");
}

TEST(DataFolder, DayFileNamesAndTodaysEventFile)
{
    // Year 812 shows that the year is padded to four digits, as month and day are to two, so the
    // names sort by date.
    const struct {
        int y, m, d;
        const char* name;
    } names[] = {
        {2026, 1, 2, "20260102.msg"}, {1999, 12, 31, "19991231.msg"}, {2000, 2, 29, "20000229.msg"}, {812, 7, 4, "08120704.msg"},
    };
    for (const auto& n : names) {
        EXPECT_EQ(DataFolder::dayFileName(n.y, n.m, n.d), n.name);
        // The day's duty file beside it, under the same date.
        EXPECT_EQ(DataFolder::dayDutyFileName(n.y, n.m, n.d), QString::fromLatin1(n.name).replace(".msg", ".dut"));
    }

    Store store;
    platform::ManualClock clock;
    // One second before midnight. The step to the next day further down must change the file name,
    // since the day is looked up at each call.
    clock.set({2026, 3, 4, 23, 59, 59});
    EXPECT_EQ(DataFolder::todayEventFile(), "20260304.msg");  // no server folder stored
    // Stored after the first call on purpose: the folder is read anew each time and gets the same
    // conversion as above.
    Registry::instance().setString("Files", "Server", "C:\\Doriel\\Msg\\");
    EXPECT_EQ(DataFolder::serverFolder(), "/Doriel/Msg/");
    EXPECT_EQ(DataFolder::todayEventFile(), "/Doriel/Msg/20260304.msg");
    clock.set({2026, 3, 5, 0, 0, 0});
    EXPECT_EQ(DataFolder::todayEventFile(), "/Doriel/Msg/20260305.msg");
    EXPECT_EQ(DataFolder::eventFile(2025, 11, 1), "/Doriel/Msg/20251101.msg");
}

TEST(RequiredLevelsFile, FileOfUnexpectedSizeIsKeptAsideBeforeDefaults)
{
    testsupport::TempDir dir;
    const std::string odd(150, '\x07');
    testsupport::writeFile(dir / "Default.acc", odd);
    RequiredLevels levels;
    // 40 differs from the default of 10, so the check after loading shows that the cell was really
    // reset.
    levels.setCell(RequiredLevels::Report, 2, 40);
    const QString path = QString::fromStdString((dir / "Default.acc").string());
    EXPECT_EQ(levels.load(path), RequiredLevels::LoadResult::Defaulted);
    EXPECT_EQ(levels.cell(RequiredLevels::Report, 2), 10);
    // The file now holds the defaults in 200 bytes, while the 150 old bytes live on under the
    // aside name.
    EXPECT_EQ(testsupport::readFile(dir / "Default.acc").size(), 200u);
    int kept = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
        if (e.path().filename().string().starts_with("Default.acc.unknown-")) {
            ++kept;
            EXPECT_EQ(testsupport::readFile(e.path()), odd);
        }
    EXPECT_EQ(kept, 1);

    // A file that cannot be kept aside (its aside name would be too long) is left as it is.
    const std::string longName(240, 'L');
    testsupport::writeFile(dir / longName, odd);
    RequiredLevels other;
    other.setCell(RequiredLevels::Report, 2, 40);
    // Here the defaults go to memory only: writing them to the file would destroy the one copy of
    // the old bytes.
    EXPECT_EQ(other.load(QString::fromStdString((dir / longName).string())), RequiredLevels::LoadResult::Defaulted);
    EXPECT_EQ(other.cell(RequiredLevels::Report, 2), 10);
    EXPECT_EQ(testsupport::readFile(dir / longName), odd);

    // A new (empty) file is simply given the defaults: nothing to keep.
    testsupport::TempDir fresh;
    // Nothing is in the folder before this call. The single entry counted below shows that load
    // created the file and put no copy aside.
    EXPECT_EQ(levels.load(QString::fromStdString((fresh / "Default.acc").string())),
              RequiredLevels::LoadResult::Defaulted);
    int entries = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(fresh.path()))
        ++entries;
    EXPECT_EQ(entries, 1);
}
