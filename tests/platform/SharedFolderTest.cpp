// Files the store layer writes in a folder other accounts may write to: a hard link planted in a
// file's place is never written through, a secret file is the operator's alone whatever stood in
// its place, and a folder the operator chose is walked as the data folder is.
#include "platform/AtomicFile.h"
#include "platform/MessageService.h"
#include "platform/StoreFile.h"
#include "platform/StoreFileGuard.h"
#include "platform/TrustedFolder.h"

#include "tests/common/HeldLock.h"
#include "tests/common/TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <thread>

namespace fs = std::filesystem;
namespace sf = platform::storefile;
using testsupport::fileMode;
using testsupport::readFile;
using testsupport::writeFile;

namespace {

QString named(const fs::path& p) { return QString::fromStdString(p.string()); }

constexpr uid_t kNobody = 65534;

struct Folders {
    testsupport::TempDir dir;
    fs::path data = dir / "data", outside = dir / "outside";
    Folders()
    {
        fs::create_directories(data);
        fs::create_directories(outside);
        fs::permissions(data, fs::perms(0777));
        platform::trustFolder(data);
    }
    ~Folders() { platform::forgetTrustedFolders(); }
    // A file of the operator's own outside the shared folder (0600).
    fs::path victim(const char* name, const std::string& bytes)
    {
        const fs::path p = outside / name;
        writeFile(p, bytes);
        fs::permissions(p, fs::perms(0600));
        return p;
    }
};

int openAndClose(const fs::path& p, int flags)
{
    const int fd = sf::openRegular(named(p), flags, 0644);
    return fd < 0 ? -1 : ::close(fd);
}

}  // namespace

// Where fs.protected_hardlinks is 0, another account may link any file of the operator's into
// the shared folder; the check is the layer's own, so the links here are the operator's.
TEST(SharedFolderLayer, AFileWithAnotherNameIsNeverWrittenThrough)
{
    Folders f;
    platform::ScriptedMessageService boxes;
    const std::string kept = std::string(3000, 'k') + "\n";  // more than a sector: a patch journals
    struct Row {
        const char* what;
        std::function<bool(const fs::path&)> write;  // true when it went ahead
    };
    const Row rows[] = {
        {"open to write", [](const fs::path& p) { return openAndClose(p, O_WRONLY) == 0; }},
        {"open to cut", [](const fs::path& p) { return openAndClose(p, O_RDWR | O_CREAT | O_TRUNC) == 0; }},
        {"open to add", [](const fs::path& p) { return openAndClose(p, O_WRONLY | O_CREAT | O_APPEND) == 0; }},
        {"patch", [](const fs::path& p) { return sf::writeAt(named(p), 10, QByteArray(1000, 'X')); }},
        {"patch in a sector", [](const fs::path& p) { return sf::writeAt(named(p), 0, QByteArray("X")); }},
        {"patch made",
         [](const fs::path& p) { return sf::writeAt(named(p), 0, QByteArray("X"), sf::Missing::Create); }},
        {"append", [](const fs::path& p) { return sf::append(named(p), "2026-03-02 download skipped\r\n"); }},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        const fs::path victim = f.victim("victim", kept);
        const fs::path name = f.data / "DownloadLog.txt";
        fs::create_hard_link(victim, name);
        boxes.clear();
        errno = 0;
        EXPECT_FALSE(r.write(name)) << "written through a hard link";
        EXPECT_EQ(readFile(victim), kept) << "the linked file changed";
        EXPECT_EQ(fileMode(victim), 0600u);
        // Told as every refused save is, with the file and why (the open alone is the caller's).
        if (std::string(r.what).rfind("open", 0) == 0) {
            EXPECT_EQ(errno, EMLINK);
        } else {
            ASSERT_EQ(boxes.boxes().size(), 1u);
            EXPECT_TRUE(boxes.boxes()[0].text.contains(named(name))) << boxes.boxes()[0].text.toStdString();
            EXPECT_TRUE(boxes.boxes()[0].text.contains("hard link")) << boxes.boxes()[0].text.toStdString();
        }
        fs::remove(name);
        // A file of its own goes ahead as ever.
        writeFile(name, kept);
        EXPECT_TRUE(r.write(name)) << "refused a file of its own";
        fs::remove(name);
        fs::remove(victim);
    }

    // Replaced whole, the name becomes a file of its own; the linked file keeps its bytes.
    const fs::path victim = f.victim("victim", kept);
    fs::create_hard_link(victim, f.data / "Default.email");
    EXPECT_TRUE(sf::replace(named(f.data / "Default.email"), "new"));
    EXPECT_EQ(readFile(f.data / "Default.email"), "new");
    EXPECT_EQ(readFile(victim), kept);
    // A patch's journal name linked to a file of the operator's: dropped, never written.
    writeFile(f.data / "Default.grp", kept);
    fs::create_hard_link(victim, f.data / "Default.grp.undo");
    EXPECT_TRUE(sf::writeAt(named(f.data / "Default.grp"), 10, QByteArray(1000, 'X')));
    EXPECT_EQ(readFile(victim), kept);
    EXPECT_FALSE(fs::exists(f.data / "Default.grp.undo"));
}

// Another account planted the secret file first, in a setgid folder of a group it is in: the
// file's mode and group give it no way to read what the operator saves there.
TEST(SharedFolderLayer, APrivateFileIsTheOperatorsAloneWhateverStoodThere)
{
    Folders f;
    const bool root = ::geteuid() == 0;
    if (root) {
        ASSERT_EQ(::chown(f.data.c_str(), uid_t(-1), kNobody), 0);
        fs::permissions(f.data, fs::perms(02777));
    }
    const testsupport::ScopedUmask umask(002);
    for (unsigned planted : {0666u, 0660u, 0644u, 0604u, 0600u}) {
        SCOPED_TRACE(planted);
        const fs::path file = f.data / "Default.email";
        writeFile(file, "planted");
        fs::permissions(file, fs::perms(planted));
        if (root) {
            ASSERT_EQ(::chown(file.c_str(), kNobody, kNobody), 0);
        }
        for (const char* save : {"first save", "the password saved again"}) {
            SCOPED_TRACE(save);
            ASSERT_TRUE(sf::replacePrivate(named(file), save));
            EXPECT_EQ(readFile(file), save);
            struct stat st {};
            ASSERT_EQ(::stat(file.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 07777, 0600u);
            EXPECT_EQ(st.st_uid, ::geteuid());
        }
        fs::remove(file);
    }
    // Made afresh under a umask that allows the group: 0600 all the same.
    ASSERT_TRUE(sf::replacePrivate(named(f.data / "Login.dat"), "operators"));
    EXPECT_EQ(fileMode(f.data / "Login.dat"), 0600u);
}

// A backup folder the operator chose, in a folder others may write to, swapped for a link after
// the first backup: the next one writes nothing where the link leads.
TEST(SharedFolderLayer, AChosenFolderSwappedForALinkIsRefusedAndBelowItTheWalkHolds)
{
    Folders f;
    platform::ScriptedMessageService boxes;
    const fs::path share = f.dir / "share", bk = share / "bk";
    fs::create_directories(share);
    fs::permissions(share, fs::perms(0777));
    sf::trustChosenFolder(named(bk));
    // Made when missing, and written as any folder.
    ASSERT_TRUE(sf::makeFolder(named(bk)));
    ASSERT_TRUE(sf::replace(named(bk / "Default.usr"), "users"));
    ASSERT_TRUE(sf::makeFolder(named(bk / "2026")));

    struct Row {
        const char* what;
        std::function<bool(const fs::path& folder)> write;  // true when it went ahead
    };
    const Row rows[] = {
        {"replace", [](const fs::path& d) { return sf::replace(named(d / "Default.usr"), "users again"); }},
        {"replace together",
         [](const fs::path& d) {
             return sf::replaceAll({{named(d / "Default.grp"), "groups"}});
         }},
        {"open to make", [](const fs::path& d) { return openAndClose(d / "Default.tz", O_WRONLY | O_CREAT) == 0; }},
        {"patch made",
         [](const fs::path& d) {
             return sf::writeAt(named(d / "Default.hol"), 0, QByteArray("h"), sf::Missing::Create);
         }},
        {"append", [](const fs::path& d) { return sf::append(named(d / "20260302.txt"), "line\r\n"); }},
        {"folder made", [](const fs::path& d) { return sf::makeFolder(named(d / "Sub")); }},
        {"read", [](const fs::path& d) { return sf::readAll(named(d / "Default.usr")).has_value(); }},
    };
    // The folder itself swapped for a link, and a folder below it.
    for (const fs::path& swapped : {bk, bk / "2026"}) {
        SCOPED_TRACE(swapped.string());
        const fs::path real = swapped.string() + ".real";
        fs::rename(swapped, real);
        const fs::path elsewhere = f.outside / swapped.filename();
        fs::create_directories(elsewhere);
        writeFile(elsewhere / "Default.usr", "the operator's own");
        fs::create_directory_symlink(elsewhere, swapped);
        for (const Row& r : rows) {
            SCOPED_TRACE(r.what);
            errno = 0;
            EXPECT_FALSE(r.write(swapped)) << "went through the link";
        }
        std::vector<std::string> there;
        for (const auto& e : fs::directory_iterator(elsewhere))
            there.push_back(e.path().filename().string());
        EXPECT_EQ(there, std::vector<std::string>{"Default.usr"}) << "a file was made where the link leads";
        EXPECT_EQ(readFile(elsewhere / "Default.usr"), "the operator's own");
        fs::remove(swapped);
        fs::rename(real, swapped);
    }
    // Put back, it is written again.
    EXPECT_TRUE(sf::replace(named(bk / "Default.usr"), "users again"));
    bool told = false;
    for (const auto& b : boxes.boxes())
        told = told || (b.text.contains(named(bk / "Default.usr")) && b.text.contains("symbolic link"));
    EXPECT_TRUE(told);
}

TEST(SharedFolderLayer, AnApplicationFolderChosenAsWellStaysTrustedAsNamed)
{
    Folders f;
    // The data folder reached through an administrator's link, then chosen as the export folder.
    fs::create_directory_symlink(f.data, f.dir / "site");
    platform::forgetTrustedFolders();
    platform::trustFolder(f.dir / "site");
    sf::trustChosenFolder(named(f.dir / "site"));
    EXPECT_TRUE(sf::replace(named(f.dir / "site" / "20260302.txt"), "day"));
    EXPECT_EQ(readFile(f.data / "20260302.txt"), "day");
    // Chosen inside the data folder: reached from it.
    fs::create_directory_symlink(f.outside, f.data / "Export");
    sf::trustChosenFolder(named(f.dir / "site" / "Export"));
    EXPECT_FALSE(sf::replace(named(f.dir / "site" / "Export" / "a.txt"), "a"));
    EXPECT_FALSE(fs::exists(f.outside / "a.txt"));
}

namespace {

// An undo journal as a patch cut off leaves it beside file, built by Python (struct, zlib) for
// the file as it stands: one piece at offset, whose old bytes were old.
void plantJournal(const fs::path& file, int64_t offset, const std::string& old)
{
    static const char* const script = R"(import os, struct, sys, zlib
p, off, old = sys.argv[1], int(sys.argv[2]), bytes.fromhex(sys.argv[3])
st = os.stat(p)
name = os.path.basename(p).encode()
b = b"DRUNDO02" + struct.pack("<QQqqH", st.st_dev, st.st_ino, st.st_size, st.st_size, len(name)) + name
b += struct.pack("<I", 1) + struct.pack("<qI", off, len(old)) + old
open(p + ".undo", "wb").write(b + struct.pack("<I", zlib.crc32(b)))
)";
    std::string hex;
    for (unsigned char c : old)
        hex += "0123456789abcdef"[c >> 4], hex += "0123456789abcdef"[c & 15];
    const auto r = testsupport::run({testsupport::python(), "-c", script, file.string(), std::to_string(offset), hex});
    ASSERT_EQ(r.exitCode, 0) << r.err;
}

// The window thread of the layer's callers: a lock is waited for less on it.
QCoreApplication& windowApp()
{
    static int argc = 1;
    static char name[] = "shared_folder_locks";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* a = new QCoreApplication(argc, argv);
    return *a;
}

bool toldWith(const platform::ScriptedMessageService& boxes, const fs::path& file, const char* reason)
{
    for (const auto& b : boxes.boxes())
        if (b.text.contains(named(file)) && b.text.contains(QLatin1String(reason)))
            return true;
    return false;
}

// The account's own private group: named as the account, listing no other member.
std::optional<gid_t> privateGroupOf(uid_t uid)
{
    const struct passwd* account = ::getpwuid(uid);
    const struct group* group = account ? ::getgrnam(account->pw_name) : nullptr;
    if (!group)
        return std::nullopt;
    for (char** m = group->gr_mem; m && *m; ++m)
        if (std::string(*m) != account->pw_name)
            return std::nullopt;
    return group->gr_gid;
}

}  // namespace

// A journal beside a store file that another account made, or that others may write, would put
// into the file whatever its maker chose: it is never played back. The file is not read while it
// stands (as one that cannot be rolled back) and a save says why with the file's name; a journal
// of the operator's own, writable by no one else (its group the operator's private group at
// most, as older journals were made under a umask of 002), is rolled back as ever. (As written,
// any whole journal is played back.)
TEST(SharedFolderLocks, AJournalAnotherAccountCouldHaveMadeIsNeverPlayedBack_NotAsWritten)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "a journal of another account needs root to make";
    windowApp();
    Folders f;
    platform::ScriptedMessageService boxes;
    const std::string old(6000, 'o');
    std::string torn = old;
    torn.replace(4000, 200, std::string(200, 'N'));  // across a page: a patch journals it
    // The operator's own private group (named as the account, no other member), as a umask of
    // 002 gives it the journals the layer made before it kept their group from writing them.
    const std::optional<gid_t> own = privateGroupOf(::geteuid());
    const gid_t others = kNobody;  // "nogroup": not the operator's
    const struct Row {
        const char* what;
        uid_t owner;
        std::optional<gid_t> group;
        unsigned mode;
        bool playedBack;
    } rows[] = {
        {"made by another account", kNobody, kNobody, 0644, false},
        {"others may write it", 0, 0, 0606, false},
        {"a group of others may write it", 0, others, 0660, false},
        {"the operator's own", 0, 0, 0600, true},
        {"the operator's own, readable by all", 0, 0, 0644, true},
        {"the operator's own, its private group may write it", 0, own, 0664, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        if (!r.group) {
            std::printf("skipped (the account has no private group): %s\n", r.what);
            continue;
        }
        boxes.clear();
        const fs::path file = f.data / "Default.usr";
        const fs::path journal = f.data / "Default.usr.undo";
        writeFile(file, torn);
        ASSERT_NO_FATAL_FAILURE(plantJournal(file, 4000, old.substr(4000, 200)));
        ASSERT_EQ(::chown(journal.c_str(), r.owner, *r.group), 0);
        ASSERT_EQ(::chmod(journal.c_str(), r.mode), 0);
        errno = 0;
        const std::optional<QByteArray> read = sf::readAll(named(file));
        if (r.playedBack) {
            ASSERT_TRUE(read.has_value());
            EXPECT_EQ(read->toStdString(), old);
            EXPECT_FALSE(fs::exists(journal));
            continue;
        }
        const int error = errno;
        EXPECT_FALSE(read.has_value()) << "a journal of another's was played back";
        EXPECT_EQ(error, ENOTRECOVERABLE);
        EXPECT_TRUE(sf::refused(error)) << "a refusal its readers tell with the file's name";
        EXPECT_EQ(readFile(file), torn);
        EXPECT_TRUE(fs::exists(journal)) << "left for the operator to look at";
        // A patch of the file writes nothing over it and says why.
        EXPECT_FALSE(sf::writeAt(named(file), 10, QByteArray(1000, 'X')));
        EXPECT_EQ(readFile(file), torn);
        EXPECT_TRUE(toldWith(boxes, file, "another account"));
        fs::remove(journal);
        fs::remove(file);
    }
}

// Another program holds a store file's lock and does not let it go, beside a journal of the
// operator's own (a patch cut off) that a read must roll back under that lock: no read, patch or
// replacement of the file waits on it past a bound. On the window thread each is refused at once
// and its save told with the file's name; off it (a worker) the read waits a bounded time, then is
// refused too. Once the lock is let go, the journal is rolled back and the file read as ever. (As
// written, each waits for the lock for as long as it is held.)
TEST(SharedFolderLocks, AHeldLockIsWaitedForWithABoundAndThenRefused_NotAsWritten)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "a holder of another account needs root to start";
    windowApp();
    Folders f;
    platform::ScriptedMessageService boxes;
    const std::string old(6000, 'o');
    std::string torn = old;
    torn.replace(4000, 200, std::string(200, 'N'));
    const fs::path file = f.data / "Default.usr";
    fs::permissions(f.dir.path(), fs::perms(0711));  // the other account reaches the shared folder
    writeFile(file, torn);
    ASSERT_NO_FATAL_FAILURE(plantJournal(file, 4000, old.substr(4000, 200)));
    ::chmod((f.data / "Default.usr.undo").c_str(), 0600);
    ::chmod(file.c_str(), 0666);
    HeldLock lock(file, kNobody, 60);
    ASSERT_TRUE(lock.held());

    struct Step {
        const char* what;
        std::function<bool()> run;  // true when it went ahead
        bool toldOnFailure;
    };
    const Step steps[] = {
        {"read", [&] { return sf::readAll(named(file)).has_value(); }, false},
        {"patch", [&] { return sf::writeAt(named(file), 10, QByteArray(1000, 'X')); }, true},
        {"replacement", [&] { return sf::replace(named(file), QByteArray(6000, 'r')); }, true},
        {"guarded replacement",
         [&] {
             platform::storefile::ReadMark held;
             (void)platform::storefile::readMarked(named(file), held);
             return platform::storefile::replaceGuarded(named(file), QByteArray(6000, 'g'), held) ==
                    platform::storefile::SaveChoice::Saved;
         },
         true},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        boxes.clear();
        errno = 0;
        EXPECT_FALSE(s.run()) << "went ahead under another's lock";
        EXPECT_TRUE(lock.stillHeld()) << "it waited until the lock was let go";
        if (s.toldOnFailure) {
            EXPECT_TRUE(toldWith(boxes, file, "another program holds its lock"));
        }
        EXPECT_EQ(readFile(file), torn);
    }
    // Off the window thread: waited for a while, then refused all the same.
    std::optional<QByteArray> onWorker = QByteArray("not read");
    int workerError = 0;
    std::thread worker([&] {
        onWorker = sf::readAll(named(file));
        workerError = errno;
    });
    worker.join();
    EXPECT_FALSE(onWorker.has_value());
    EXPECT_EQ(workerError, EWOULDBLOCK);
    EXPECT_TRUE(lock.stillHeld()) << "the worker waited until the lock was let go";

    lock.release();
    const std::optional<QByteArray> read = sf::readAll(named(file));
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->toStdString(), old) << "the cut-off patch was rolled back";
    EXPECT_FALSE(fs::exists(f.data / "Default.usr.undo"));
}

// Another station saving the same file holds its lock while it writes and flushes: some hundreds
// of milliseconds on a loaded disk or a share (a patch flushes its journal, the file and the
// emptied journal; a replacement the whole new file). A save, or a read beside that save's
// journal, on the window thread meanwhile waits for it and goes ahead: nothing is refused or
// told. (With the window thread's bound under such a flush, two stations saving one file at
// once turned into a refused save.)
TEST(SharedFolderLocks, AnotherStationsSaveInFlightIsWaitedForOnTheWindowThread)
{
    windowApp();
    Folders f;
    platform::ScriptedMessageService boxes;
    const std::string old(6000, 'o');
    const fs::path file = f.data / "Default.usr";
    const struct Step {
        const char* what;
        bool journal;  // the other station's patch journalled, and cut off as the read sees it
        std::function<bool()> run;
        std::string after;
    } steps[] = {
        {"read beside its journal", true, [&] { return sf::readAll(named(file)) == QByteArray::fromStdString(old); },
         old},
        {"patch", false, [&] { return sf::writeAt(named(file), 4000, QByteArray(200, 'P')); },
         old.substr(0, 4000) + std::string(200, 'P') + old.substr(4200)},
        {"replacement", false, [&] { return sf::replace(named(file), QByteArray(6000, 'r')); }, std::string(6000, 'r')},
        {"guarded replacement", false,
         [&] {
             sf::ReadMark held;
             (void)sf::readMarked(named(file), held);
             return sf::replaceGuarded(named(file), QByteArray(6000, 'g'), held) == sf::SaveChoice::Saved;
         },
         std::string(6000, 'g')},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        boxes.clear();
        std::string torn = old;
        if (s.journal) {
            torn.replace(4000, 200, std::string(200, 'N'));
            writeFile(file, torn);
            ASSERT_NO_FATAL_FAILURE(plantJournal(file, 4000, old.substr(4000, 200)));
            ::chmod((f.data / "Default.usr.undo").c_str(), 0600);
        } else {
            writeFile(file, torn);
        }
        // The other station: lets go by itself, as its flushes end.
        HeldLock station(file, ::geteuid(), 0.6);
        ASSERT_TRUE(station.held());
        EXPECT_TRUE(s.run()) << "refused while another station saved";
        EXPECT_EQ(readFile(file), s.after);
        EXPECT_TRUE(boxes.boxes().empty()) << boxes.lastText().toStdString();
        station.release();
        fs::remove(file);
    }
}
