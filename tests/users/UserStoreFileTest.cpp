// The users file of File System Mode: conversion of older and odd files, searches, counts,
// refusals at the capacity, photos. Files are built by tests/users/records.py.
#include "users/UserStore.h"

#include "tests/users/StoreRangeCheck.h"

#include "core/CBlobBuffer.h"

#include "platform/MessageService.h"

#include "tests/common/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>

#include <filesystem>
#include <fstream>

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

QString q(const fs::path& p) { return QString::fromStdString(p.string()); }

// It stays void because ASSERT_EQ can only return from a void function, and that return leaves the
// helper alone: the calling test runs on and meets the absent or wrong file in its own checks.
void buildRecords(const std::string& args)
{
    RunResult r = shell(python() + " " + (sourceDir() / "tests/users/records.py").string() + " " + args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
}

// Sets neither sql nor session, so the store works on the files under dir. The TempDir must
// outlive the store, which keeps only paths into it.
UserStore fileStore(const TempDir& dir, int capacity = 50000, int codePage = 1252)
{
    UserStoreConfig c;
    c.capacity = capacity;
    c.usersFile = q(dir / "Default.usr");
    // The slash belongs to the value, as pictureName() gives a bare name such as User12345.jpg
    // with no folder or separator before it.
    c.pictureFolder = q(dir / "PopGra") + "/";
    c.codePage = codePage;
    return UserStore(c);
}

// Paths of the copies a conversion set aside, matched by the fixed start of their names since the
// rest varies. Directory order is unspecified, so callers check that there is exactly one before
// they take front().
std::vector<fs::path> asideCopies(const TempDir& dir)
{
    std::vector<fs::path> out;
    // rfind with position 0 can match only at the start of the name, so Default.usr and
    // Default.usrtmp are not counted.
    for (const auto& e : fs::directory_iterator(dir.path()))
        if (e.path().filename().string().rfind("Default.usr.unknown-", 0) == 0)
            out.push_back(e.path());
    return out;
}

}  // namespace

// An old record has 328 bytes and a current one 576, so a whole file is 50,000 * 576 = 28,800,000
// bytes however many records the old one held. The expected file comes from the Python script,
// independent of the C++ conversion.
TEST(UserFile, OlderFilesAreConvertedRecordByRecordThenExtendedWithDefaults)
{
    // The code page appears twice, by name for the script and by number for the store. Both must
    // mean the same one or the converted texts will not match.
    struct Case {
        std::string codePage;
        int cp;
        int records;
    };
    for (const Case& c : {Case{"cp1252", 1252, 25000}, Case{"cp950", 950, 5000}}) {
        SCOPED_TRACE(c.codePage);
        TempDir dir;
        buildRecords("old " + (dir / "Default.usr").string() + " " + std::to_string(c.records) + " " + c.codePage + " " +
                (dir / "expect.usr").string());
        // Checks the fixture before the conversion: 25,000 records make 8,200,000 bytes and 5,000
        // make 1,640,000.
        ASSERT_EQ(fs::file_size(dir / "Default.usr"), uintmax_t(c.records) * 328);
        UserStore store = fileStore(dir, 50000, c.cp);
        ASSERT_EQ(store.ConvertUserFile(), 1);
        ASSERT_EQ(fs::file_size(dir / "Default.usr"), 28'800'000u);
        const std::string got = readFile(dir / "Default.usr"), want = readFile(dir / "expect.usr");
        // Compares record by record and stops at the first difference, so a failure gives one
        // record number and not two dumps of 28.8 MB. The size check above keeps i * 576 inside
        // got, as compare throws for a start beyond the end.
        for (size_t i = 0; i < 50000; ++i) {
            if (got.compare(i * 576, 576, want, i * 576, 576) != 0) {
                ADD_FAILURE() << "record " << i << " differs";
                break;
            }
        }
        // A current file is left alone.
        ASSERT_EQ(store.ConvertUserFile(), 1);
        EXPECT_EQ(readFile(dir / "Default.usr"), want);
    }
}

TEST(UserFile, OddFilesAreKeptAsideAndResetShortCurrentFilesExtended)
{
    TempDir dir;
    const UserRecord def = UserRecord::defaultRecord();
    // 1,000 is a multiple of neither record size: 3 * 328 leaves 16 bytes and 1 * 576 leaves 424.
    // The message must say 0 records kept although one of 576 bytes would fit.
    writeFile(dir / "Default.usr", std::string(1000, 'z'));
    // A file already at this name must come through the conversion with its content unchanged, so
    // the conversion may not use the name for its own work.
    writeFile(dir / "Default.usrtmp", "only copy");
    // It is not passed to the store, so it has to exist before ConvertUserFile runs for lastText()
    // to have the message.
    platform::ScriptedMessageService boxes;
    UserStore store = fileStore(dir);
    ASSERT_EQ(store.ConvertUserFile(), 1);
    EXPECT_NE(boxes.lastText().indexOf("0 whole records were kept"), -1) << boxes.lastText().toStdString();
    std::string got = readFile(dir / "Default.usr");
    ASSERT_EQ(got.size(), 28'800'000u);
    // Samples eleven records, 0, 4999 and so on up to 49990, which reaches both ends of the file
    // without comparing all of it.
    for (size_t i = 0; i < 50000; i += 4999)
        EXPECT_EQ(0, std::memcmp(got.data() + i * 576, def.data(), 576)) << i;
    const auto aside = asideCopies(dir);
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(readFile(aside.front()), std::string(1000, 'z'));
    EXPECT_EQ(readFile(dir / "Default.usrtmp"), "only copy");

    // A current file of 5,000 records keeps them and gains defaults.
    TempDir dir2;
    // Filled with one byte value so that kept records can be told from the defaults added behind
    // them, the first of which is record 5000.
    std::string five(5000 * 576, '\x07');
    writeFile(dir2 / "Default.usr", five);
    UserStore s2 = fileStore(dir2);
    ASSERT_EQ(s2.ConvertUserFile(), 1);
    got = readFile(dir2 / "Default.usr");
    ASSERT_EQ(got.size(), 28'800'000u);
    EXPECT_EQ(got.substr(0, five.size()), five);
    EXPECT_EQ(0, std::memcmp(got.data() + 5000 * 576, def.data(), 576));
    // Extending loses nothing, so no copy is set aside; only files with bytes that fit no record
    // get one.
    EXPECT_TRUE(asideCopies(dir2).empty());

    // A missing file is created whole.
    TempDir dir3;
    ASSERT_EQ(fileStore(dir3).ConvertUserFile(), 1);
    EXPECT_EQ(fs::file_size(dir3 / "Default.usr"), 28'800'000u);
}

TEST(UserFile, AKnownLengthWithAStrayTailKeepsEveryWholeRecordAndTheOriginalAside)
{
    // An older file of 5,000 records and 7 bytes after them; a current file of 10,000 records
    // and the first 100 bytes of one more.
    struct Case {
        // Picks the way the file is built and also the way the result is checked, since an old
        // record changes its layout and a current one does not.
        std::string fixture;
        int kept;
    };
    for (const Case& c : {Case{"old", 5000}, Case{"current", 10000}}) {
        SCOPED_TRACE(c.fixture);
        TempDir dir;
        if (c.fixture == "old") {
            buildRecords("old " + (dir / "Default.usr").string() + " 5000 cp1252 " + (dir / "expect.usr").string());
            // The temporary stream is closed at the end of this statement, so the seven bytes are
            // on disk before the file is read back. The length becomes 5,000 * 328 + 7 =
            // 1,640,007.
            std::ofstream(dir / "Default.usr", std::ios::binary | std::ios::app) << std::string(7, '\x5A');
        } else {
            buildRecords("varied " + (dir / "Default.usr").string() + " " + std::to_string(10000 * 576 + 100));
        }
        // Taken before the conversion, which replaces the file; later it is the measure for both
        // the kept records and the copy set aside.
        const std::string before = readFile(dir / "Default.usr");
        platform::ScriptedMessageService boxes;
        UserStore store = fileStore(dir);
        ASSERT_EQ(store.ConvertUserFile(), 1);
        const std::string got = readFile(dir / "Default.usr");
        ASSERT_EQ(got.size(), 28'800'000u);
        if (c.fixture == "old") {
            EXPECT_TRUE(got == readFile(dir / "expect.usr")) << "each old record converted, defaults after them";
        } else {
            // The first 5,760,000 bytes must be unchanged. Record 10,000 must then be a plain
            // default, which shows that the 100 stray bytes did not leak into it.
            EXPECT_EQ(got.compare(0, size_t(c.kept) * 576, before, 0, size_t(c.kept) * 576), 0);
            const UserRecord def = UserRecord::defaultRecord();
            EXPECT_EQ(0, std::memcmp(got.data() + size_t(c.kept) * 576, def.data(), 576));
        }
        const auto aside = asideCopies(dir);
        ASSERT_EQ(aside.size(), 1u);
        EXPECT_TRUE(readFile(aside.front()) == before) << "the original is kept whole";
        ASSERT_EQ(boxes.boxes().size(), 1u);
        EXPECT_NE(boxes.lastText().indexOf(QStringLiteral("%1 whole records").arg(c.kept)), -1)
            << boxes.lastText().toStdString();
        // The message has to name the copy, so that the user can find the original file.
        EXPECT_NE(boxes.lastText().indexOf(QString::fromStdString(aside.front().filename().string())), -1);
        // Once whole, the next start finds nothing to do.
        boxes.clear();
        ASSERT_EQ(store.ConvertUserFile(), 1);
        EXPECT_TRUE(boxes.boxes().empty());
        EXPECT_EQ(asideCopies(dir).size(), 1u);
    }
}

// Every user up to the capacity is searched, not only the first 15,000: the duplicate-card check
// before a save would otherwise let a card held by a later user be given to a second one.
TEST(UserFile, CardSearchesCoverEveryUserNotOnlyTheFirst15000)
{
    TempDir dir;
    // Each item is address:site:card, with bits 32 and up as an optional fourth number. Users 3,
    // 12 and 20000 share 7:100 in the low 32 bits, and only 12 differs above them.
    buildRecords("cards " + (dir / "Default.usr").string() + " 3:7:100 20000:7:100 49999:9:4242 12:7:100:1 30:0:5");
    UserStore store = fileStore(dir);
    UserRecord r;
    ASSERT_EQ(store.LoadUserRecord(3, r), 1);
    struct Case {
        int skip;
        uint64_t card;
        int want;
    };
    // The first number is the address to pass over, normally the user being saved, and -1 passes
    // over nobody. Skipping 3 must find 20000 and skipping 20000 must find 3, so both directions
    // of a duplicate are covered.
    const Case cases[] = {
        {3, (7u << 16) | 100, 20000},       // beyond the first 15,000
        {20000, (7u << 16) | 100, 3},
        {-1, (9u << 16) | 4242, 49999},
        {-1, (1ull << 32) | (7u << 16) | 100, 12},  // bits 32-63 compared too
        {-1, (0u << 16) | 5, -1},           // a zero site code is no card
        {-1, (65535u << 16) | 100, -1},
        {-1, (7u << 16) | 65535, -1},
        {-1, (8u << 16) | 100, -1},
    };
    for (const Case& c : cases) {
        UserRecord probe;
        probe.setCard64(c.card);
        EXPECT_EQ(store.FindUserByTag(c.skip, probe), c.want) << c.card;
    }
    EXPECT_EQ(store.FindUserByCard(9, 4242), 49999);
    // This search takes only site and card code, so 3, 12 and 20000 all fit and the lowest address
    // is the answer.
    EXPECT_EQ(store.FindUserByCard(7, 100), 3);
    // User 30 counts too: being active does not depend on having a valid card.
    EXPECT_EQ(store.CountActiveUsers(), 5);
    // A smaller capacity bounds the search and the count.
    UserStore small = fileStore(dir, 10000);
    UserRecord probe;
    probe.setCard64((9u << 16) | 4242);
    EXPECT_EQ(small.FindUserByTag(-1, probe), -1);
    // Addresses 3, 12 and 30 lie below 10,000; 20000 and 49999 do not.
    EXPECT_EQ(small.CountActiveUsers(), 3);
}

TEST(UserFile, AddressesAtOrAboveTheCapacityAreRefused)
{
    TempDir dir;
    UserStore store = fileStore(dir, 100);
    ASSERT_EQ(store.ConvertUserFile(), 1);
    UserRecord r = UserRecord::defaultRecord();
    r.setText(UserRecord::Name, UserRecord::NameChars, "Ann");
    const std::string before = readFile(dir / "Default.usr");
    UserRecord out;
    // Markers in the output arguments: in file mode a refused load returns 0 and leaves both the
    // record and the name as they were.
    out.setU8(UserRecord::Level, 77);
    QString name = "untouched";
    // The file has room for 50,000 records whatever the capacity, so 49999 exists on disk and is
    // refused by the capacity alone.
    for (int a : {100, 101, 49999, -1}) {
        EXPECT_EQ(store.SaveUserRecord(a, r), 0) << a;
        EXPECT_EQ(store.LoadUserRecord(a, out), 0) << a;
        EXPECT_EQ(store.LoadUserName(a, name), 0) << a;
    }
    EXPECT_EQ(out.u8(UserRecord::Level), 77);
    EXPECT_EQ(name, "untouched");
    EXPECT_EQ(readFile(dir / "Default.usr"), before);
    // Capacities beyond what the file holds are bounded by it.
    UserStoreConfig c;
    c.capacity = 70000;
    EXPECT_EQ(UserStore(c).capacity(), 50000);
    c.capacity = -5;
    EXPECT_EQ(UserStore(c).capacity(), 0);

    // The highest address allowed is the capacity less one.
    ASSERT_EQ(store.SaveUserRecord(99, r), 1);
    ASSERT_EQ(store.LoadUserName(99, name), 1);
    EXPECT_EQ(name, "Ann");
}

TEST(UserFile, SaveCreatesAMissingFileWholeAndLoadTakesTheShortPin)
{
    TempDir dir;
    UserStore store = fileStore(dir);
    UserRecord r = UserRecord::defaultRecord();
    r.setU16(UserRecord::Pin16, 1234);  // whole PIN 0: an older record
    r.setU8(UserRecord::DutyGroup, 17);
    // Saved with no ConvertUserFile before it, so the save itself must create the file with
    // defaults around record 7.
    ASSERT_EQ(store.SaveUserRecord(7, r), 1);
    EXPECT_EQ(fs::file_size(dir / "Default.usr"), 28'800'000u);
    UserRecord back;
    ASSERT_EQ(store.LoadUserRecord(7, back), 1);
    EXPECT_EQ(back.pin(), 1234u);
    EXPECT_EQ(store.GetUserDutyGroup(7), 17);
    ASSERT_EQ(store.LoadUserRecord(8, back), 1);
    EXPECT_EQ(back, UserRecord::defaultRecord());
}

TEST(UserFile, PhotosLiveInThePictureFolder)
{
    TempDir dir;
    UserStore store = fileStore(dir, 100);
    CBlobBuffer in;
    // 13 is the two marker bytes and the 11 characters after them, without the closing null. The
    // blank after \xD8 also ends the hex escape.
    ASSERT_EQ(in.CopyFromMemory("\xFF\xD8 jpeg bytes", 13), 1);
    // The test never makes the PopGra folder, so the store has to create it.
    ASSERT_EQ(store.ReplaceUserPicture(7, in), 1);
    EXPECT_EQ(readFile(dir / "PopGra/User0007.jpg"), std::string("\xFF\xD8 jpeg bytes", 13));
    CBlobBuffer out;
    ASSERT_EQ(store.LoadUserPicture(7, out), 1);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.Data()), out.GetSize()), std::string("\xFF\xD8 jpeg bytes", 13));
    EXPECT_EQ(store.LoadUserPicture(8, out), 0);
    EXPECT_EQ(store.ReplaceUserPicture(100, in), 0);
    // The number is padded to at least four digits, as in User0007.jpg, and a longer one is not
    // cut.
    EXPECT_EQ(UserStore::pictureName(12345), "User12345.jpg");
}

TEST(UserFile, RangeReadEqualsTheRecordByRecordRead)
{
    TempDir dir;
    const std::string full = (dir / "full.usr").string(), shortFile = (dir / "short.usr").string();
    buildRecords("varied " + full + " 28800000");
    buildRecords("varied " + shortFile + " 1000000");  // 1,736 records and 64 bytes of the next
    struct Case {
        const char* what;
        std::string file;
        int capacity, first, count;
        bool all;
    };
    // The flag tells whether every address left after cutting the range to 0 up to the capacity
    // was loaded. Addresses cut away do not count as failures, so an empty rest gives true. In the
    // short file 1700 to 1735 load and 1736 onwards do not, which gives false.
    const Case cases[] = {
        {"every address", full, 50000, 0, 50000, true},
        {"the capacity cuts the range", full, 300, 250, 100, true},
        {"a range starting before 0", full, 1000, -5, 10, true},
        {"at the capacity: nothing", full, 300, 300, 10, true},
        {"a short file: the cut record and those after are not loaded", shortFile, 5000, 1700, 100, false},
        {"no file", (dir / "none.usr").string(), 1000, 0, 20, false},
    };
    for (const Case& c : cases) {
        UserStoreConfig config;
        config.capacity = c.capacity;
        config.usersFile = QString::fromStdString(c.file);
        UserStore store(config);
        bool all = false;
        const auto got = rangecheck::readRange(store, c.first, c.count, &all);
        EXPECT_EQ(all, c.all) << c.what;
        rangecheck::expectPerRecord(store, c.first, c.count, got, c.what);
    }
}

TEST(UserFile, ManyRecordsSavedTogetherEqualSavingThemOneByOne)
{
    TempDir dir;
    buildRecords("varied " + (dir / "Default.usr").string() + " 28800000");
    // Both files start with the same bytes, so comparing them whole also shows that records next
    // to the saved ones were not touched.
    fs::copy_file(dir / "Default.usr", dir / "one.usr");
    std::vector<UserStore::PendingUser> users;
    auto add = [&users](int a, const char* name) {
        UserRecord r = UserRecord::defaultRecord();
        r.setText(UserRecord::Name, UserRecord::NameChars, QString::fromLatin1(name) + QString::number(a));
        r.setPin(uint32_t(a) * 3);
        users.push_back({a, r});
    };
    for (int a = 10; a < 20; ++a)
        add(a, "run ");
    add(31, "neighbour ");
    add(30, "neighbour ");  // out of order: still one run with 31
    add(40, "first ");
    add(40, "second ");     // the last save of an address wins
    add(999, "last ");
    add(1000, "refused ");  // at the capacity
    add(-1, "refused ");

    UserStoreConfig c;
    c.capacity = 1000;
    c.usersFile = q(dir / "one.usr");
    UserStore one(c);
    // Copies each entry, because SaveUserRecord may correct the record it is given and both ways
    // must start from the same data.
    for (auto u : users)
        one.SaveUserRecord(u.address, u.record);
    UserStore batch = fileStore(dir, 1000);
    auto copy = users;
    // Ten for 10 to 19, then 30, 31, 40 and 999. Address 40 counts once though given twice, and
    // 1000 and -1 do not count.
    EXPECT_EQ(batch.SaveUserRecords(copy), 14);
    EXPECT_TRUE(readFile(dir / "Default.usr") == readFile(dir / "one.usr"));

    // A missing file is created whole first, as a single save creates it.
    fs::remove(dir / "Default.usr");
    fs::remove(dir / "one.usr");
    for (auto u : users)
        one.SaveUserRecord(u.address, u.record);
    copy = users;
    EXPECT_EQ(batch.SaveUserRecords(copy), 14);
    EXPECT_EQ(fs::file_size(dir / "Default.usr"), 28'800'000u);
    EXPECT_TRUE(readFile(dir / "Default.usr") == readFile(dir / "one.usr"));

    // A users file that cannot be written: nothing saved, and said so.
    fs::remove(dir / "Default.usr");
    // A directory under the file's name cannot be opened for writing, which makes the save fail on
    // any platform.
    fs::create_directory(dir / "Default.usr");
    copy = users;
    EXPECT_EQ(batch.SaveUserRecords(copy), 0);
}
