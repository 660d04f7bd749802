// Replacing stored files: whole new content or the old file untouched, never a mix, and
// files of unexpected size kept aside; the store-file API's own policies over them.
#include "platform/AtomicFile.h"
#include "platform/FileSync.h"
#include "platform/StoreFile.h"

#include "tests/common/TestSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <optional>
#include <sys/resource.h>

using testsupport::readFile;
using testsupport::TempDir;
using testsupport::writeFile;

namespace {

// Names in the folder other than the given ones (stray temporary files).
std::vector<std::string> othersIn(const TempDir& dir, std::initializer_list<std::string> known)
{
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
        const std::string n = e.path().filename().string();
        if (std::find(known.begin(), known.end(), n) == known.end())
            out.push_back(n);
    }
    return out;
}

// Lets no file of the process grow beyond `bytes` while alive: writes past it fail (EFBIG)
// part-way, as on a full disk.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &m_old);
        m_oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit l = m_old;
        l.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &l);
    }
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &m_old);
        std::signal(SIGXFSZ, m_oldHandler);
    }

private:
    rlimit m_old{};
    void (*m_oldHandler)(int);
};

}  // namespace

TEST(AtomicFile, ReplaceWritesTheWholeNewContent)
{
    const struct {
        const char* what;
        std::string before;  // empty: no file yet
        std::string after;
    } cases[] = {
        {"new file", "", "fresh"},
        {"longer than before", "old", std::string(70000, 'x')},
        {"shorter than before", std::string(5000, 'o'), "abc"},
        {"empty content", "something", ""},
        {"binary with NULs", "x", std::string("\0\1\2\0", 4)},
    };
    for (const auto& c : cases) {
        TempDir dir;
        if (!c.before.empty())
            writeFile(dir / "store.dat", c.before);
        int err = -1;
        ASSERT_TRUE(platform::replaceFile(dir / "store.dat", c.after, &err)) << c.what << ": " << err;
        EXPECT_EQ(readFile(dir / "store.dat"), c.after) << c.what;
        EXPECT_EQ(othersIn(dir, {"store.dat"}), std::vector<std::string>{}) << c.what;
        EXPECT_EQ(std::filesystem::status(dir / "store.dat").permissions() & std::filesystem::perms::all,
                  std::filesystem::perms(0644))
            << c.what;
    }
}

TEST(AtomicFile, FailedWriteLeavesTheOldFileWhole)
{
    TempDir dir;
    const std::string old(3000, 'o');
    writeFile(dir / "store.dat", old);
    int err = 0;
    {
        FileSizeLimit limit(8192);
        EXPECT_FALSE(platform::replaceFile(dir / "store.dat", std::string(100000, 'n'), &err));
    }
    EXPECT_EQ(err, EFBIG);
    EXPECT_EQ(readFile(dir / "store.dat"), old);
    EXPECT_EQ(othersIn(dir, {"store.dat"}), std::vector<std::string>{});
}

TEST(AtomicFile, FailedRenameOrMissingFolderChangesNothing)
{
    TempDir dir;
    // The target is a folder that holds a file: the rename cannot replace it.
    std::filesystem::create_directory(dir / "store.dat");
    writeFile(dir / "store.dat" / "inside", "kept");
    int err = 0;
    EXPECT_FALSE(platform::replaceFile(dir / "store.dat", "new", &err));
    EXPECT_NE(err, 0);
    EXPECT_EQ(readFile(dir / "store.dat" / "inside"), "kept");
    EXPECT_EQ(othersIn(dir, {"store.dat"}), std::vector<std::string>{});

    err = 0;
    EXPECT_FALSE(platform::replaceFile(dir / "no-such-folder" / "store.dat", "new", &err));
    EXPECT_EQ(err, ENOENT);
}

TEST(AtomicFile, KeepAsideCopiesOrMovesUnderDistinctNames)
{
    for (platform::KeepAside how : {platform::KeepAside::Copy, platform::KeepAside::Move}) {
        const bool copy = how == platform::KeepAside::Copy;
        TempDir dir;
        writeFile(dir / "Login.dat", "first odd file");
        const auto first = platform::keepAside(dir / "Login.dat", "unknown", how);
        ASSERT_FALSE(first.empty());
        EXPECT_TRUE(first.filename().string().starts_with("Login.dat.unknown-")) << first;
        EXPECT_EQ(first.parent_path(), dir.path());
        EXPECT_EQ(readFile(first), "first odd file");
        EXPECT_EQ(std::filesystem::exists(dir / "Login.dat"), copy);

        // A second one within the same second keeps both.
        writeFile(dir / "Login.dat", "second odd file");
        const auto second = platform::keepAside(dir / "Login.dat", "unknown", how);
        ASSERT_FALSE(second.empty());
        EXPECT_NE(second, first);
        EXPECT_EQ(readFile(first), "first odd file");
        EXPECT_EQ(readFile(second), "second odd file");
    }
    TempDir dir;
    int err = 0;
    EXPECT_TRUE(platform::keepAside(dir / "missing", "unknown", platform::KeepAside::Copy, &err).empty());
    EXPECT_EQ(err, ENOENT);
    // A name with no room for the suffix: nothing kept, the file untouched, no exception.
    const std::string longName(240, 'L');
    writeFile(dir / longName, "odd");
    EXPECT_TRUE(platform::keepAside(dir / longName, "unknown", platform::KeepAside::Move, &err).empty());
    EXPECT_EQ(err, ENAMETOOLONG);
    EXPECT_EQ(readFile(dir / longName), "odd");
}

namespace {

QString qpath(const std::filesystem::path& p) { return QString::fromStdString(p.string()); }

// Counts the flushes to the disk while installed.
class CountingSync : public platform::FileSync {
public:
    CountingSync() { platform::FileSync::install(this); }
    ~CountingSync() override { platform::FileSync::install(nullptr); }
    int sync(int fd) override
    {
        ++calls;
        return platform::FileSync::sync(fd);
    }
    int calls = 0;
};

}  // namespace

TEST(StoreFile, AnUnknownFileIsReplacedOnlyOnceACopyIsKept)
{
    const std::string longName(240, 'L');  // room for a temporary file's name, none for a copy's
    const struct {
        const char* what;
        std::string name;
        std::optional<std::string> before;
        bool replaced;
        int kept;
    } cases[] = {
        {"missing file", "Door.dat", std::nullopt, true, 0},
        {"empty file", "Door.dat", std::string(), true, 0},
        {"unknown bytes", "Door.dat", std::string("odd\0bytes", 9), true, 1},
        {"no copy can be made", longName, std::string("odd bytes"), false, 0},
    };
    for (const auto& c : cases) {
        TempDir dir;
        if (c.before)
            writeFile(dir / c.name, *c.before);
        EXPECT_EQ(platform::storefile::reset(qpath(dir / c.name), QByteArray("fresh")), c.replaced) << c.what;
        EXPECT_EQ(readFile(dir / c.name), c.replaced ? std::string("fresh") : *c.before) << c.what;
        int kept = 0;
        for (const auto& e : std::filesystem::directory_iterator(dir.path()))
            kept += e.path().filename().string().starts_with(c.name + ".unknown-") &&
                    readFile(e.path()) == c.before.value_or("");
        EXPECT_EQ(kept, c.kept) << c.what;
    }
}

TEST(StoreFile, RecordsArePatchedInPlaceAndOnTheDiskOnReturn)
{
    TempDir dir;
    const QString path = qpath(dir / "Door.map");
    CountingSync sync;
    // A missing file is made only when asked for.
    EXPECT_FALSE(platform::storefile::writeAt(path, 4, QByteArray("ab")));
    EXPECT_FALSE(std::filesystem::exists(dir / "Door.map"));
    EXPECT_TRUE(platform::storefile::writeAt(path, 4, QByteArray("ab"), platform::storefile::Missing::Create));
    EXPECT_EQ(readFile(dir / "Door.map"), std::string("\0\0\0\0ab", 6));
    EXPECT_EQ(sync.calls, 1);
    // Pieces through one open: the bytes around them stay, one flush for them all.
    const char x = 'X', yz[] = "YZ";
    EXPECT_EQ(platform::storefile::writePieces(path, {{0, &x, 1}, {5, yz, 2}}), 2u);
    EXPECT_EQ(readFile(dir / "Door.map"), std::string("X\0\0\0aYZ", 7));
    EXPECT_EQ(sync.calls, 2);
    // Reads stop where the file ends.
    EXPECT_EQ(platform::storefile::readAt(path, 5, 10), QByteArray("YZ"));
    EXPECT_EQ(platform::storefile::size(path), 7);
    EXPECT_EQ(platform::storefile::size(qpath(dir / "missing")), std::nullopt);
}
