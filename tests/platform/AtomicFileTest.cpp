// Replacing stored files: whole new content or the old file untouched, never a mix, and
// files of unexpected size kept aside; the store-file API's own policies over them.
#include "platform/AtomicFile.h"
#include "platform/FileSync.h"
#include "platform/Log.h"
#include "platform/MessageService.h"
#include "platform/StoreFile.h"

#include "tests/common/KillAtFlush.h"
#include "tests/common/TestSupport.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <future>
#include <iostream>
#include <linux/fs.h>
#include <mutex>
#include <optional>
#include <set>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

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
    // The undo journal and its folder entry, the patch, the journal emptied (the commit).
    EXPECT_EQ(sync.calls, 4);
    // Pieces through one open: the bytes around them stay, one journal and flush for them all.
    const char x = 'X', yz[] = "YZ";
    EXPECT_EQ(platform::storefile::writePieces(path, {{0, &x, 1}, {5, yz, 2}}), 2u);
    EXPECT_EQ(readFile(dir / "Door.map"), std::string("X\0\0\0aYZ", 7));
    EXPECT_EQ(sync.calls, 8);
    EXPECT_TRUE(othersIn(dir, {"Door.map"}).empty()) << "a journal was left after the patch";
    // Reads stop where the file ends.
    EXPECT_EQ(platform::storefile::readAt(path, 5, 10), QByteArray("YZ"));
    EXPECT_EQ(platform::storefile::size(path), 7);
    EXPECT_EQ(platform::storefile::size(qpath(dir / "missing")), std::nullopt);
    // A piece inside one 512-byte sector of the file is written whole or not at all: one flush,
    // no journal; bytes the file already holds cost nothing; a piece across a sector's edge
    // is journaled again.
    const std::string sectors(1024, 's');
    writeFile(dir / "Door.map", sectors);
    const std::string record(64, 'r');
    EXPECT_TRUE(platform::storefile::writeAt(path, 448, record.data(), record.size()));
    EXPECT_EQ(sync.calls, 9);
    EXPECT_TRUE(platform::storefile::writeAt(path, 448, record.data(), record.size()));
    EXPECT_EQ(sync.calls, 9) << "the same bytes were written again";
    EXPECT_TRUE(platform::storefile::writeAt(path, 480, record.data(), record.size()));
    EXPECT_EQ(sync.calls, 13);
    EXPECT_EQ(readFile(dir / "Door.map"), sectors.substr(0, 448) + std::string(96, 'r') + sectors.substr(544));
}

namespace {

// An undo journal as a patch cut off leaves it, built by Python: pieces of (offset, old bytes),
// the file's inode and length before the patch; `cut` bytes short, or its checksum spoilt.
void writeJournal(const std::filesystem::path& file, uint64_t inode, int64_t length,
                  const std::vector<std::pair<int64_t, std::string>>& pieces, int cut = 0, bool badSum = false)
{
    static const char* const script = R"(import struct, sys, zlib
path, inode, length, cut, bad = sys.argv[1], *map(int, sys.argv[2:6])
pieces = [(int(o), bytes.fromhex(h)) for o, h in (a.split(":") for a in sys.argv[6:])]
b = b"DRUNDO01" + struct.pack("<QqI", inode, length, len(pieces))
for off, old in pieces:
    b += struct.pack("<qI", off, len(old)) + old
b += struct.pack("<I", zlib.crc32(b) ^ bad)
open(path, "wb").write(b[:len(b) - cut])
)";
    std::vector<std::string> argv{testsupport::python(),
                                  "-c",
                                  script,
                                  file.string() + ".undo",
                                  std::to_string(inode),
                                  std::to_string(length),
                                  std::to_string(cut),
                                  badSum ? "1" : "0"};
    for (const auto& [offset, old] : pieces) {
        std::string arg = std::to_string(offset) + ":";
        for (unsigned char c : old)
            arg += "0123456789abcdef"[c >> 4], arg += "0123456789abcdef"[c & 15];
        argv.push_back(arg);
    }
    const auto r = testsupport::run(argv);
    ASSERT_EQ(r.exitCode, 0) << r.err;
}

uint64_t inodeOf(const std::filesystem::path& p)
{
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 ? uint64_t(st.st_ino) : 0;
}

}  // namespace

// A patch cut off (killed, or the machine stopped) between its journal and its end leaves the
// record half new and the journal beside it: the next touch of the file through the layer,
// whichever it is, puts the old bytes back first. A journal that is not whole never had its
// patch begun, and one of a file since replaced or cut shorter belongs to other bytes: both are
// only dropped.
TEST(StoreFile, AJournalLeftByACutOffPatchIsRolledBackOnTheNextTouch)
{
    const std::string old = "0123456789abcdef";
    // Record 4..11 half new, and the file grown by a piece past its old end.
    const std::string torn = "0123NEW_89abcdefXY";
    using Touch = std::function<void(const QString&)>;
    const Touch readAll = [](const QString& p) { (void)platform::storefile::readAll(p); };
    const Touch readAt = [](const QString& p) { (void)platform::storefile::readAt(p, 0, 4); };
    const Touch size = [](const QString& p) { (void)platform::storefile::size(p); };
    const struct {
        const char* what;
        bool sameInode;
        int cut;
        bool badSum;
        Touch touch;
        std::string after;
        int64_t length = 16;  // the file's before the patch
    } cases[] = {
        {"whole journal, read whole", true, 0, false, readAll, old},
        {"whole journal, a record read", true, 0, false, readAt, old},
        {"whole journal, the size asked", true, 0, false, size, old},
        {"journal cut short", true, 3, false, readAll, torn},
        {"journal cut to its header", true, 30, false, readAll, torn},
        {"spoilt checksum", true, 0, true, readAll, torn},
        {"journal of a replaced file", false, 0, false, readAll, torn},
        {"journal of a longer file", true, 0, false, readAll, torn, 100},
    };
    for (const auto& c : cases) {
        TempDir dir;
        const auto file = dir / "Default.usr";
        writeFile(file, torn);
        writeJournal(file, c.sameInode ? inodeOf(file) : inodeOf(file) + 1, c.length, {{4, old.substr(4, 8)}, {16, ""}},
                     c.cut, c.badSum);
        c.touch(qpath(file));
        EXPECT_EQ(readFile(file), c.after) << c.what;
        EXPECT_TRUE(othersIn(dir, {"Default.usr"}).empty()) << c.what << ": the journal was left";
    }
    // Before a new patch or a whole new file: the patch lands on the old bytes, and a journal
    // never rolls old bytes into a file that replaced its own.
    {
        TempDir dir;
        const auto file = dir / "Default.usr";
        writeFile(file, torn);
        writeJournal(file, inodeOf(file), int64_t(old.size()), {{4, old.substr(4, 8)}, {16, ""}});
        EXPECT_TRUE(platform::storefile::writeAt(qpath(file), 0, QByteArray("AB")));
        EXPECT_EQ(readFile(file), "AB" + old.substr(2));
        writeFile(file, torn);
        writeJournal(file, inodeOf(file), int64_t(old.size()), {{4, old.substr(4, 8)}});
        EXPECT_TRUE(platform::storefile::replace(qpath(file), QByteArray("fresh")));
        EXPECT_EQ(readFile(file), "fresh");
        EXPECT_EQ(platform::storefile::readAll(qpath(file)), QByteArray("fresh"));
        EXPECT_TRUE(othersIn(dir, {"Default.usr"}).empty());
    }
}

// A patch killed at each of its flushes, in a child process: up to the journal's removal the
// next touch finds the old record, after it the new one, and never a journal left over.
TEST(StoreFile, APatchKilledAtEachStepLeavesTheOldOrTheNewRecord)
{
    const std::string old(6000, 'o');
    const std::string record(1000, 'n');
    // The journal's flush, its folder entry's, the patch's, the commit's (the journal emptied).
    for (int at = 1; at <= 5; ++at) {
        TempDir dir;
        const auto file = dir / "Default.usrDoorMap";
        writeFile(file, old);
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            testsupport::DieAtFlush die(at);
            platform::FileSync::install(&die);
            // Across the file's first page boundary.
            platform::storefile::writeAt(qpath(file), 3600, record.data(), record.size());
            ::_exit(0);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFEXITED(status)) << at;
        EXPECT_EQ(WEXITSTATUS(status), at <= 4 ? 9 : 0) << at;
        const std::optional<QByteArray> now = platform::storefile::readAll(qpath(file));
        ASSERT_TRUE(now) << at;
        const std::string patched = old.substr(0, 3600) + record + old.substr(4600);
        EXPECT_EQ(now->toStdString(), at <= 3 ? old : patched) << "killed at flush " << at;
        EXPECT_TRUE(othersIn(dir, {"Default.usrDoorMap"}).empty()) << at;
    }
}

// Who may read a stored file: a new store file gets what the umask leaves of 0666, one holding
// secrets 0600 whatever the umask; a replacement keeps the mode of the file it replaces (an
// administrator's chmod stands), a secret file's never with a permission for others.
TEST(StoreFileModes, NewFilesFollowTheUmaskSecretsStayPrivateAndReplacementsKeepTheMode)
{
    namespace sf = platform::storefile;
    using testsupport::fileMode;
    auto q = [](const std::filesystem::path& p) { return QString::fromStdString(p.string()); };
    for (unsigned mask : {0077u, 0022u}) {
        SCOPED_TRACE(mask);
        testsupport::ScopedUmask umask(mask);
        TempDir dir;
        const unsigned ordinary = 0666u & ~mask;
        ASSERT_TRUE(sf::replace(q(dir / "Default.usr"), "users"));
        EXPECT_EQ(fileMode(dir / "Default.usr"), ordinary);
        ASSERT_TRUE(sf::writeAt(q(dir / "Default.grp"), 0, QByteArray("groups"), sf::Missing::Create));
        EXPECT_EQ(fileMode(dir / "Default.grp"), ordinary);
        ASSERT_TRUE(platform::replaceFile(dir / "raw.dat", "raw"));
        EXPECT_EQ(fileMode(dir / "raw.dat"), ordinary);
        {
            platform::PendingFile report(dir / "report.xlsx");
            ASSERT_TRUE(report.ok());
            writeFile(report.temporary(), "sheet");
            ASSERT_TRUE(report.commit());
        }
        EXPECT_EQ(fileMode(dir / "report.xlsx"), ordinary);
        ASSERT_TRUE(sf::replacePrivate(q(dir / "Login.dat"), "secret"));
        EXPECT_EQ(fileMode(dir / "Login.dat"), 0600u);

        // An administrator's mode stands through every later save, beyond what the umask allows.
        for (unsigned set : {0600u, 0640u, 0664u}) {
            SCOPED_TRACE(set);
            std::filesystem::permissions(dir / "Default.usr", std::filesystem::perms(set));
            ASSERT_TRUE(sf::replace(q(dir / "Default.usr"), "users again"));
            EXPECT_EQ(fileMode(dir / "Default.usr"), set);
            EXPECT_EQ(readFile(dir / "Default.usr"), "users again");
            std::filesystem::permissions(dir / "report.xlsx", std::filesystem::perms(set));
            platform::PendingFile report(dir / "report.xlsx");
            writeFile(report.temporary(), "sheet again");
            ASSERT_TRUE(report.commit());
            EXPECT_EQ(fileMode(dir / "report.xlsx"), set);
        }
        // A secret file others could read (as earlier versions wrote it, or as another account
        // left it) is the operator's alone from its next save: no mode of it is kept.
        for (unsigned set : {0600u, 0644u, 0640u, 0660u}) {
            SCOPED_TRACE(set);
            std::filesystem::permissions(dir / "Login.dat", std::filesystem::perms(set));
            ASSERT_TRUE(sf::replacePrivate(q(dir / "Login.dat"), "secret again"));
            EXPECT_EQ(fileMode(dir / "Login.dat"), 0600u);
        }
        EXPECT_TRUE(othersIn(dir, {"Default.usr", "Default.grp", "raw.dat", "report.xlsx", "Login.dat"}).empty());
    }
}

// A patch's undo journal holds the file's old bytes while it stands: no one may read it who may
// not read the file, whatever the umask (a secret file's journal was world-readable under 022).
// No one but its writer may write it, whatever the file allows: a journal others could write is
// never played back.
TEST(StoreFileModes, AnUndoJournalHasTheModeOfTheFileItGuards)
{
    // The journal's mode, seen at its flush (it is gone once the patch is committed).
    class JournalMode : public platform::FileSync {
    public:
        JournalMode() { platform::FileSync::install(this); }
        ~JournalMode() override { platform::FileSync::install(nullptr); }
        int sync(int fd) override
        {
            const auto name = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd));
            struct stat st {};
            if (name.extension() == ".undo" && ::fstat(fd, &st) == 0) {
                modes.push_back(unsigned(st.st_mode & 07777));
                groups.push_back(st.st_gid);
            }
            return platform::FileSync::sync(fd);
        }
        std::vector<unsigned> modes;
        std::vector<gid_t> groups;
    };
    const std::string old(6000, 'o');
    const std::string record(1000, 'n');
    for (unsigned mask : {0022u, 0077u}) {
        testsupport::ScopedUmask umask(mask);
        for (unsigned mode : {0600u, 0640u, 0644u, 0664u}) {
            SCOPED_TRACE(testing::Message() << "umask " << std::oct << mask << ", file " << mode);
            TempDir dir;
            const auto file = dir / "Login.dat";
            writeFile(file, old);
            std::filesystem::permissions(file, std::filesystem::perms(mode));
            // A file of a group other than the writer's (an administrator's chgrp): the journal
            // goes to that group, not to the writer's own. Only root may give the file away.
            const gid_t group = ::geteuid() == 0 ? ::getegid() + 1 : ::getegid();
            ASSERT_EQ(::chown(file.c_str(), uid_t(-1), group), 0);
            JournalMode seen;
            // Across the file's first page boundary: a patch that needs its journal.
            ASSERT_TRUE(platform::storefile::writeAt(qpath(file), 3600, record.data(), record.size()));
            // Flushed when written and again when emptied at the commit: that mode both times.
            EXPECT_EQ(std::set<unsigned>(seen.modes.begin(), seen.modes.end()), std::set<unsigned>{mode & 0644u});
            EXPECT_EQ(std::set<gid_t>(seen.groups.begin(), seen.groups.end()), std::set<gid_t>{group});
            EXPECT_EQ(testsupport::fileMode(file), mode);
            EXPECT_EQ(readFile(file), old.substr(0, 3600) + record + old.substr(4600));
            EXPECT_TRUE(othersIn(dir, {"Login.dat"}).empty());
        }
    }
}

namespace {

// A file flag (chattr) set on a path while alive: FS_APPEND_FL on a folder lets nothing in it
// be removed; FS_IMMUTABLE_FL on a file lets no one open it to write. ok() is false where the
// file system or the process cannot set it.
class FileFlag {
public:
    FileFlag(const std::filesystem::path& path, int flag) : m_path(path), m_flag(flag)
    {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        int flags = 0;
        m_ok = fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 && (flags |= flag, ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0);
        if (fd >= 0)
            ::close(fd);
    }
    ~FileFlag() { clear(); }
    void clear()
    {
        if (!m_ok)
            return;
        const int fd = ::open(m_path.c_str(), O_RDONLY | O_CLOEXEC);
        int flags = 0;
        if (fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
            flags &= ~m_flag;
            ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
        }
        if (fd >= 0)
            ::close(fd);
        m_ok = false;
    }
    bool ok() const { return m_ok; }

private:
    std::filesystem::path m_path;
    int m_flag;
    bool m_ok = false;
};

// Fails the n-th flush to the disk (EIO) while installed.
class FailingSync : public platform::FileSync {
public:
    explicit FailingSync(int at) : m_at(at) { platform::FileSync::install(this); }
    ~FailingSync() override { platform::FileSync::install(nullptr); }
    int sync(int fd) override
    {
        if (++m_calls == m_at) {
            errno = EIO;
            return -1;
        }
        return platform::FileSync::sync(fd);
    }

private:
    int m_at, m_calls = 0;
};

// An undo journal of the current form, built by Python: the file's device, inode and name, its
// length before and after the patch, and pieces of (offset, old bytes).
void writeJournal2(const std::filesystem::path& file, uint64_t device, uint64_t inode, const std::string& name,
                   int64_t length, int64_t after, const std::vector<std::pair<int64_t, std::string>>& pieces)
{
    static const char* const script = R"(import struct, sys, zlib
path, device, inode, name, length, after = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4].encode(), int(sys.argv[5]), int(sys.argv[6])
pieces = [(int(o), bytes.fromhex(h)) for o, h in (a.split(":") for a in sys.argv[7:])]
b = b"DRUNDO02" + struct.pack("<QQqqH", device, inode, length, after, len(name)) + name + struct.pack("<I", len(pieces))
for off, old in pieces:
    b += struct.pack("<qI", off, len(old)) + old
open(path, "wb").write(b + struct.pack("<I", zlib.crc32(b)))
)";
    std::vector<std::string> argv{testsupport::python(), "-c", script, file.string() + ".undo", std::to_string(device),
                                  std::to_string(inode), name, std::to_string(length), std::to_string(after)};
    for (const auto& [offset, old] : pieces) {
        std::string arg = std::to_string(offset) + ":";
        for (unsigned char c : old)
            arg += "0123456789abcdef"[c >> 4], arg += "0123456789abcdef"[c & 15];
        argv.push_back(arg);
    }
    const auto r = testsupport::run(argv);
    ASSERT_EQ(r.exitCode, 0) << r.err;
}

struct stat statOf(const std::filesystem::path& p)
{
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st;
}

}  // namespace

// A patch reported done is never undone by a later read: once on the disk its journal is
// emptied and flushed (committed) before it is removed, so a journal whose name cannot be
// removed (a folder that allows no removal) or comes back after a power cut rolls nothing back.
// A patch that cannot be committed, or whose journal's name could not be flushed, is reported
// failed with the file as it was.
TEST(StoreFile, APatchReportedDoneIsNeverRolledBackLater)
{
    const std::string old(6000, 'o');
    const std::string record(1000, 'n');
    const std::string patched = old.substr(0, 3600) + record + old.substr(4600);
    {
        TempDir dir;
        const auto file = dir / "Default.usr";
        writeFile(file, old);
        FileFlag appendOnly(dir.path(), FS_APPEND_FL);
        if (appendOnly.ok()) {
            platform::ScriptedMessageService boxes;
            EXPECT_TRUE(platform::storefile::writeAt(qpath(file), 3600, record.data(), record.size()));
            EXPECT_EQ(platform::storefile::readAll(qpath(file))->toStdString(), patched) << "a done patch was undone";
            EXPECT_TRUE(platform::storefile::writeAt(qpath(file), 3700, record.data(), 10));
            EXPECT_EQ(platform::storefile::readAll(qpath(file))->toStdString(), patched);
            EXPECT_TRUE(boxes.boxes().empty());
            appendOnly.clear();
            EXPECT_EQ(platform::storefile::readAll(qpath(file))->toStdString(), patched);
            EXPECT_TRUE(othersIn(dir, {"Default.usr"}).empty()) << "the journal was left once it could be removed";
        } else {
            std::cout << "[ NOTE ] no folder could be made append-only here (chattr): the commit is shown by the "
                         "failed flushes below only\n";
        }
    }
    // The journal's flush, its folder entry's, the patch's, the commit's: each failing in turn.
    for (int at = 1; at <= 4; ++at) {
        SCOPED_TRACE("flush " + std::to_string(at) + " failed");
        TempDir dir;
        const auto file = dir / "Default.usr";
        writeFile(file, old);
        platform::ScriptedMessageService boxes;
        {
            FailingSync failing(at);
            EXPECT_FALSE(platform::storefile::writeAt(qpath(file), 3600, record.data(), record.size()));
        }
        ASSERT_EQ(boxes.boxes().size(), 1u);
        EXPECT_NE(boxes.lastText().indexOf("Default.usr"), -1) << boxes.lastText().toStdString();
        EXPECT_EQ(readFile(file), old);
        EXPECT_EQ(platform::storefile::readAll(qpath(file))->toStdString(), old);
        EXPECT_TRUE(othersIn(dir, {"Default.usr"}).empty());
    }
}

// A journal is rolled back only into the file it was written for: the same device, inode and
// name, and a length that the patch could have left. Any other is dropped and the file kept.
TEST(StoreFile, AJournalIsRolledBackOnlyIntoItsOwnFile)
{
    const std::string old = "0123456789abcdef";
    const std::string torn = "0123NEW_89abcdefXY";
    const struct {
        const char* what;
        int device, inode;  // added to the file's
        std::string name;
        int64_t after;
        std::string result;
    } cases[] = {
        {"its own file", 0, 0, "Default.usr", 18, old},
        {"another device", 1, 0, "Default.usr", 18, torn},
        {"another inode", 0, 1, "Default.usr", 18, torn},
        {"another name", 0, 0, "Backup.usr", 18, torn},
        {"longer than the patch leaves it", 0, 0, "Default.usr", 17, torn},
    };
    for (const auto& c : cases) {
        TempDir dir;
        const auto file = dir / "Default.usr";
        writeFile(file, torn);
        const struct stat st = statOf(file);
        writeJournal2(file, uint64_t(st.st_dev) + uint64_t(c.device), uint64_t(st.st_ino) + uint64_t(c.inode), c.name,
                      16, c.after, {{4, old.substr(4, 8)}, {16, ""}});
        EXPECT_EQ(platform::storefile::readAll(qpath(file))->toStdString(), c.result) << c.what;
        EXPECT_TRUE(othersIn(dir, {"Default.usr"}).empty()) << c.what;
    }
}

// A reader that cannot open the file to write cannot roll a cut-off patch back: it says so once
// in the log and reads nothing, rather than the record half new; once it can, the next read
// rolls it back.
TEST(StoreFile, AReaderThatCannotRollBackReadsNothingAndSaysSoOnce)
{
    const std::string old = "0123456789abcdef";
    const std::string torn = "0123NEW_89abcdef";
    TempDir dir;
    const auto file = dir / "Default.usr";
    writeFile(file, torn);
    const struct stat st = statOf(file);
    writeJournal2(file, st.st_dev, st.st_ino, "Default.usr", 16, 16, {{4, old.substr(4, 8)}});
    FileFlag immutable(file, FS_IMMUTABLE_FL);
    if (!immutable.ok())
        GTEST_SKIP() << "no file can be made unwritable here (chattr)";
    std::vector<QString> lines;
    std::mutex m;
    platform::setLogSink([&](const QString&, const QString& text) {
        std::lock_guard l(m);
        if (text.contains(QStringLiteral("could not be rolled back")))
            lines.push_back(text);
    });
    EXPECT_FALSE(platform::storefile::readAll(qpath(file)).has_value());
    EXPECT_EQ(platform::storefile::readAt(qpath(file), 0, 16), QByteArray());
    char b[4];
    EXPECT_FALSE(platform::storefile::readAt(qpath(file), 4, b, 4));
    EXPECT_EQ(platform::storefile::size(qpath(file)), 16);
    {
        std::lock_guard l(m);
        ASSERT_EQ(lines.size(), 1u) << "said once";
        EXPECT_TRUE(lines[0].contains(qpath(file)));
    }
    immutable.clear();
    platform::setLogSink({});
    EXPECT_EQ(platform::storefile::readAll(qpath(file))->toStdString(), old);
    EXPECT_TRUE(othersIn(dir, {"Default.usr"}).empty());
}

// A whole new file takes the name only once a patch in flight has ended, and a patch that
// waited for it lands in the new file: no patch is reported done into a file renamed away.
TEST(StoreFile, AReplacementWaitsForAPatchInFlight)
{
    TempDir dir;
    const auto file = dir / "Default.usr";
    writeFile(file, std::string(6000, 'o'));
    // A record inside one sector (no journal): the patch stops at its flush until the
    // replacement has returned (or a bound has passed: with the lock the replacement cannot
    // return before the patch).
    std::mutex m;
    std::condition_variable cv;
    bool inPatch = false, replaceReturned = false, patchReturned = false;
    bool patchedAfterReplace = false;
    class Gate : public platform::FileSync {
    public:
        explicit Gate(std::function<void()> f) : m_f(std::move(f)) {}
        int sync(int fd) override
        {
            if (std::this_thread::get_id() == patcher && !m_done) {
                m_done = true;
                m_f();
            }
            return platform::FileSync::sync(fd);
        }
        std::thread::id patcher;

    private:
        std::function<void()> m_f;
        bool m_done = false;
    } gate([&] {
        std::unique_lock l(m);
        inPatch = true;
        cv.notify_all();
        cv.wait_for(l, std::chrono::seconds(2), [&] { return replaceReturned; });
    });
    platform::FileSync::install(&gate);
    const std::string record(64, 'n');
    std::thread patch([&] {
        {
            std::lock_guard l(m);
            gate.patcher = std::this_thread::get_id();
        }
        const bool ok = platform::storefile::writeAt(qpath(file), 100, record.data(), record.size());
        std::lock_guard l(m);
        patchReturned = true;
        patchedAfterReplace = ok && replaceReturned;
    });
    {
        std::unique_lock l(m);
        ASSERT_TRUE(cv.wait_for(l, std::chrono::seconds(60), [&] { return inPatch; })) << "the patch never began";
    }
    EXPECT_TRUE(platform::storefile::replace(qpath(file), QByteArray(6000, 'f')));
    {
        std::lock_guard l(m);
        replaceReturned = true;
        cv.notify_all();
    }
    patch.join();
    platform::FileSync::install(nullptr);
    const std::string now = readFile(file);
    if (patchedAfterReplace)
        EXPECT_EQ(now, std::string(100, 'f') + record + std::string(5836, 'f'))
            << "a patch reported done after the replacement is not in the file";
    else
        EXPECT_EQ(now, std::string(6000, 'f'));
    EXPECT_TRUE(patchReturned);
    EXPECT_FALSE(patchedAfterReplace) << "the replacement returned while the patch was in flight";
}

namespace {

// A box that, while it is up, patches the file whose save failed, as a live event or a timer
// of the box's own event loop may: the patch runs on a thread of its own, so that one that
// waits for ever on the file's lock is seen and let go once the box is answered.
class PatchingBox : public platform::MessageService {
public:
    explicit PatchingBox(QString path) : m_path(std::move(path)) { install(this); }
    ~PatchingBox() override { install(nullptr); }
    int show(const QString& text, const QString&, uint32_t type) override
    {
        texts.push_back(text);
        std::packaged_task<bool()> patch(
            [path = m_path] { return platform::storefile::writeAt(path, 10, QByteArray("PATCHED")); });
        std::future<bool> done = patch.get_future();
        std::thread t(std::move(patch));
        patchedWhileUp = done.wait_for(std::chrono::seconds(30)) == std::future_status::ready && done.get();
        m_threads.push_back(std::move(t));
        return platform::safeAnswer(type);
    }
    void join()
    {
        for (auto& t : m_threads)
            t.join();
        m_threads.clear();
    }
    std::vector<QString> texts;
    bool patchedWhileUp = false;

private:
    QString m_path;
    std::vector<std::thread> m_threads;
};

}  // namespace

// A failed whole-file save tells the operator once it has let go of the file: the box's own
// event loop may patch the same file, which must not wait behind the unanswered box.
TEST(StoreFile, AFailedSaveIsToldWithTheFileFreeForAPatch)
{
    const struct {
        const char* name;
        bool appendOnlyFolder;  // the rename fails (EPERM); else a file-size limit fails the write
        bool together;          // replaceAll
    } cases[] = {
        {"replace past a file-size limit", false, false},
        {"replace in an append-only folder", true, false},
        {"replaceAll in an append-only folder", true, true},
    };
    const std::string old(4096, 'o');
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const auto file = dir / "Default.zon";
        writeFile(file, old);
        std::optional<FileFlag> appendOnly;
        std::optional<FileSizeLimit> limit;
        if (c.appendOnlyFolder) {
            appendOnly.emplace(dir.path(), FS_APPEND_FL);
            if (!appendOnly->ok()) {
                std::cout << "[ NOTE ] no folder could be made append-only here (chattr): " << c.name << " not run\n";
                continue;
            }
        } else {
            limit.emplace(rlim_t(old.size()));
        }
        PatchingBox box(qpath(file));
        const QByteArray fresh(8192, 'n');
        const bool saved = c.together
                               ? platform::storefile::replaceAll({{qpath(file), fresh}, {qpath(dir / "Other.zon"), "x"}})
                               : platform::storefile::replace(qpath(file), fresh);
        box.join();
        limit.reset();
        appendOnly.reset();
        EXPECT_FALSE(saved);
        ASSERT_EQ(box.texts.size(), 1u);
        EXPECT_TRUE(box.texts.front().contains("Default.zon")) << box.texts.front().toStdString();
        EXPECT_TRUE(box.patchedWhileUp) << "a patch from inside the box waited on the failed save's lock";
        EXPECT_EQ(readFile(file), old.substr(0, 10) + "PATCHED" + old.substr(17));
    }
}
