// A folder shared with other accounts: below it, no subfolder is reached through a link, by any
// way the store layer touches a file; a link in a file's place lends it neither its bytes nor its
// mode.
#include "platform/AtomicFile.h"
#include "platform/MessageService.h"
#include "platform/StoreFile.h"
#include "platform/StoreFileGuard.h"
#include "platform/TrustedFolder.h"

#include "tests/common/TestSupport.h"

#include <gtest/gtest.h>

#include <QFile>

#include <fcntl.h>
#include <pwd.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>

namespace fs = std::filesystem;
namespace sf = platform::storefile;
using testsupport::readFile;
using testsupport::writeFile;

namespace {

QString q(const fs::path& p) { return QString::fromStdString(p.string()); }

// Every entry below folder (links not followed): its bytes (a link: where it leads) and mode.
std::map<std::string, std::string> contents(const fs::path& folder)
{
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(folder)) {
        struct stat st {};
        ::lstat(e.path().c_str(), &st);
        const std::string name = e.path().lexically_relative(folder).string();
        std::string what = std::to_string(st.st_mode & 07777) + ":";
        if (S_ISLNK(st.st_mode))
            what += "-> " + fs::read_symlink(e.path()).string();
        else if (S_ISREG(st.st_mode))
            what += readFile(e.path());
        out[name] = what;
    }
    return out;
}

struct Shared {
    testsupport::TempDir dir;
    fs::path data = dir / "data", outside = dir / "outside";
    Shared()
    {
        fs::create_directories(data / "Real");
        fs::create_directories(outside);
        writeFile(outside / "PopGraphics.tbl", "the operator's own");
        fs::permissions(outside / "PopGraphics.tbl", fs::perms(0600));
        fs::create_symlink(outside, data / "PopGra");
        fs::create_symlink(dir / "nowhere", data / "Gone");
        platform::trustFolder(data);
    }
    ~Shared() { platform::forgetTrustedFolders(); }
};

}  // namespace

TEST(TrustedFolder, NoWayOfTheLayerPassesASubfolderThatIsALink)
{
    Shared s;
    platform::ScriptedMessageService boxes;
    struct Row {
        const char* what;
        std::function<bool(const fs::path& file)> run;  // true when it went ahead
    };
    const Row rows[] = {
        {"open to make",
         [](const fs::path& p) {
             const int fd = sf::openRegular(q(p), O_RDWR | O_CREAT);
             return fd >= 0 && ::close(fd) == 0;
         }},
        {"read", [](const fs::path& p) { return sf::readAll(q(p)).has_value(); }},
        {"size", [](const fs::path& p) { return sf::size(q(p)).has_value(); }},
        {"replace", [](const fs::path& p) { return sf::replace(q(p), "new"); }},
        {"replace private", [](const fs::path& p) { return sf::replacePrivate(q(p), "new"); }},
        {"replace together",
         [](const fs::path& p) {
             return sf::replaceAll({{q(p), "new"}});
         }},
        {"patch", [](const fs::path& p) { return sf::writeAt(q(p), 0, QByteArray("XX")); }},
        {"patch made", [](const fs::path& p) { return sf::writeAt(q(p), 0, QByteArray("X"), sf::Missing::Create); }},
        {"append", [](const fs::path& p) { return sf::append(q(p), "line\r\n"); }},
        {"keep aside", [](const fs::path& p) { return !sf::keepAside(q(p)).isEmpty(); }},
        {"move aside",
         [](const fs::path& p) { return !platform::keepAside(p, "unknown", platform::KeepAside::Move).empty(); }},
        {"filled by name",
         [](const fs::path& p) {
             platform::PendingFile f(p);
             if (f.ok())
                 writeFile(f.temporary(), "report");
             return f.commit();
         }},
        {"folder made", [](const fs::path& p) { return sf::makeFolder(q(p.parent_path() / "Sub")); }},
        // A window's save over a read that found no file: what is there now is read and locked
        // to be compared (a change told), or the file made.
        {"guarded save",
         [](const fs::path& p) {
             return sf::replaceIfUnchanged(q(p), "new", sf::ReadMark::of(std::nullopt)) != sf::Replaced::Failed;
         }},
    };
    const auto before = contents(s.dir.path());
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        for (const char* folder : {"PopGra", "Gone"}) {
            SCOPED_TRACE(folder);
            errno = 0;
            EXPECT_FALSE(r.run(s.data / folder / "PopGraphics.tbl")) << "went through the link";
            EXPECT_EQ(contents(s.dir.path()), before) << "a file was made, changed or copied";
        }
        // The same in a real subfolder goes ahead (a patch or a read needs the file first).
        const fs::path real = s.data / "Real" / "PopGraphics.tbl";
        writeFile(real, "0123");
        EXPECT_TRUE(r.run(real)) << "refused in a real folder";
        fs::remove_all(s.data / "Real");
        fs::create_directories(s.data / "Real");
    }
    // A refused save says which file and why.
    bool told = false;
    for (const auto& b : boxes.boxes())
        told = told || (b.text.contains("PopGra/PopGraphics.tbl") && b.text.contains("symbolic link"));
    EXPECT_TRUE(told);
}

TEST(TrustedFolder, FoldersAreMadeBelowTheTrustedOneAndTheTrustedOneMayBeALink)
{
    Shared s;
    // The trusted folder itself is taken as named: an administrator's link to it stands.
    fs::create_symlink(s.data, s.dir / "site");
    platform::forgetTrustedFolders();
    platform::trustFolder(s.dir / "site");
    EXPECT_TRUE(sf::makeFolder(q(s.dir / "site" / "Export" / "2026")));
    EXPECT_TRUE(fs::is_directory(fs::symlink_status(s.data / "Export" / "2026")));
    EXPECT_TRUE(sf::replace(q(s.dir / "site" / "Export" / "2026" / "a.txt"), "a"));
    EXPECT_EQ(readFile(s.data / "Export" / "2026" / "a.txt"), "a");
    errno = 0;
    EXPECT_FALSE(sf::makeFolder(q(s.dir / "site" / "PopGra" / "Sub")));
    EXPECT_EQ(errno, ELOOP);
    EXPECT_FALSE(fs::exists(s.outside / "Sub"));
    // A folder named inside the trusted one is reached from it, whoever else names it.
    platform::trustFolder(s.dir / "site" / "PopGra");
    EXPECT_EQ(sf::openRegular(q(s.dir / "site" / "PopGra" / "PopGraphics.tbl"), O_RDONLY), -1);
    EXPECT_EQ(errno, ELOOP);
}

TEST(TrustedFolder, ALinkInAFilesPlaceLendsItNeitherItsBytesNorItsMode)
{
    Shared s;
    platform::ScriptedMessageService boxes;
    const testsupport::ScopedUmask umask(022);
    writeFile(s.outside / "mail", "the operator's mail account");
    fs::permissions(s.outside / "mail", fs::perms(0640));
    writeFile(s.outside / "keys", "private keys");
    fs::permissions(s.outside / "keys", fs::perms(0600));
    fs::create_symlink(s.outside / "mail", s.data / "Default.email");
    fs::create_symlink(s.outside / "keys", s.data / "Login.dat");
    const auto outsideBefore = contents(s.outside);

    // Kept aside: nothing of what the link leads to is copied into the folder.
    EXPECT_TRUE(sf::keepAside(q(s.data / "Default.email"), "email").isEmpty());
    int err = 0;
    EXPECT_TRUE(platform::keepAside(s.data / "Login.dat", "unknown", platform::KeepAside::Copy, &err).empty());
    EXPECT_EQ(err, ELOOP);
    // Replaced: the link's name becomes a file of its own, with a new file's mode.
    EXPECT_TRUE(sf::replace(q(s.data / "Default.email"), "defaults"));
    EXPECT_TRUE(sf::replacePrivate(q(s.data / "Login.dat"), "operators"));
    EXPECT_EQ(testsupport::fileMode(s.data / "Default.email"), 0644u);
    EXPECT_EQ(testsupport::fileMode(s.data / "Login.dat"), 0600u);
    EXPECT_EQ(contents(s.outside), outsideBefore);
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(s.data))
        names.insert(e.path().filename().string());
    EXPECT_EQ(names, (std::set<std::string>{"Default.email", "Gone", "Login.dat", "PopGra", "Real"}));

    // A file of its own kept aside: the copy is for whoever may read the file, no one else.
    writeFile(s.data / "Default.acc", "levels");
    fs::permissions(s.data / "Default.acc", fs::perms(0600));
    const QString aside = sf::keepAside(q(s.data / "Default.acc"));
    ASSERT_FALSE(aside.isEmpty());
    EXPECT_EQ(readFile(aside.toStdString()), "levels");
    EXPECT_EQ(testsupport::fileMode(aside.toStdString()), 0600u);
}

// A library given a file to fill writes it by name, in steps of its own: a subfolder of the
// destination swapped for a link meanwhile leads its writes nowhere, nor the file's commit.
TEST(TrustedFolder, ALibrarysFileIsWrittenWhereNoLinkCanBeSwappedIn)
{
    Shared s;
    const fs::path destination = s.data / "Real" / "report.xlsx";
    platform::PendingFile report(destination);
    ASSERT_TRUE(report.ok());
    fs::rename(s.data / "Real", s.data / "Moved");
    fs::create_symlink(s.outside, s.data / "Real");
    const auto outsideBefore = contents(s.outside);
    writeFile(report.temporary(), "the library's bytes");
    EXPECT_FALSE(report.commit()) << "put in place through the link";
    EXPECT_EQ(report.error(), ELOOP);
    EXPECT_EQ(contents(s.outside), outsideBefore) << "written where the link leads";

    // The folder as it was: the same bytes go in place, and no temporary file stays beside them.
    fs::remove(s.data / "Real");
    fs::rename(s.data / "Moved", s.data / "Real");
    ASSERT_TRUE(report.commit());
    EXPECT_EQ(readFile(destination), "the library's bytes");
    EXPECT_EQ(contents(s.data / "Real").size(), 1u);
}

// A pipe in a file's place never holds a read of the layer, and a file past its bound (a sparse
// one claims any length for nothing) is never taken whole: each way of reading, on each.
TEST(TrustedFolder, NoReadWaitsOnAPipeOrTakesAFilePastItsBound)
{
    testsupport::TempDir dir;
    const fs::path pipe = dir / "Default.pic", huge = dir / "Default.email";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0666), 0);
    {
        const int fd = ::open(huge.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, off_t(50) << 30), 0);
        ::close(fd);
    }
    struct Way {
        const char* what;
        std::function<bool(const fs::path&)> read;  // true when something was read
        int pipeError;                              // errno left by the pipe
        int hugeError;                              // by the huge file; 0: read in a bounded piece
    };
    const Way ways[] = {
        {"whole", [](const fs::path& p) { return sf::readAll(q(p)).has_value(); }, ENOTSUP, EOVERFLOW},
        {"whole, the store's bound", [](const fs::path& p) { return sf::readAll(q(p), 4096).has_value(); }, ENOTSUP,
         EOVERFLOW},
        {"piece",
         [](const fs::path& p) {
             char b[64];
             return sf::readUpTo(q(p), 0, b, sizeof b) == int64_t(sizeof b);
         },
         ENOTSUP, 0},
        {"opened to read",
         [](const fs::path& p) {
             QFile f;
             return sf::openForReading(f, q(p)) && f.read(64).size() == 64;
         },
         ENOTSUP, 0},
    };
    for (const Way& w : ways) {
        SCOPED_TRACE(w.what);
        errno = 0;
        EXPECT_FALSE(w.read(pipe));
        EXPECT_EQ(errno, w.pipeError);
        EXPECT_TRUE(sf::refused(errno));
        errno = 0;
        EXPECT_EQ(w.read(huge), w.hugeError == 0);
        if (w.hugeError) {
            EXPECT_EQ(errno, w.hugeError);
            EXPECT_TRUE(sf::refused(errno));
        }
    }
    EXPECT_EQ(sf::otherKind(q(pipe)), ENOTSUP);
    EXPECT_EQ(sf::otherKind(q(huge)), 0);
    EXPECT_EQ(sf::otherKind(q(dir / "none")), 0);
    EXPECT_TRUE(sf::reasonText(EOVERFLOW).contains(QLatin1String("larger than a file of its kind")));
}

namespace {

// What openCode makes of a library that its group may write, run in a child process that sees
// the account and group lists given (bind-mounted over the system's in a mount namespace of its
// own): 0 when it was opened, else the errno value; -1 when the child could not be set up.
int openCodeWithAccounts(const fs::path& root, const std::string& passwd, const std::string& group)
{
    testsupport::TempDir lists;
    writeFile(lists / "passwd", passwd);
    writeFile(lists / "group", group);
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount((lists / "passwd").c_str(), "/etc/passwd", nullptr, MS_BIND, nullptr) != 0 ||
            ::mount((lists / "group").c_str(), "/etc/group", nullptr, MS_BIND, nullptr) != 0)
            ::_exit(255);
        const int fd = platform::openCode(root, "Language/English.so");
        ::_exit(fd >= 0 ? 0 : errno);
    }
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) == 255)
        return -1;
    return WEXITSTATUS(status);
}

}  // namespace

// A library its group may write is loaded only when that group is the operator's own private
// one: named as the operator's account, listing no one else, and the primary group of no other
// account. An account whose primary group it is belongs to it without being listed (the test
// took only the listed members).
TEST(TrustedFolder, CodeWritableByAGroupAnotherAccountIsInIsNotOpened_PrimaryGroupNotAsWritten)
{
    struct passwd* me = ::getpwuid(::geteuid());
    ASSERT_NE(me, nullptr);
    const std::string name = me->pw_name;
    const gid_t gid = me->pw_gid;
    testsupport::TempDir root;
    fs::create_directories(root / "Language");
    writeFile(root / "Language/English.so", "code");
    ASSERT_EQ(::chown((root / "Language/English.so").c_str(), ::geteuid(), gid), 0);
    fs::permissions(root / "Language/English.so", fs::perms(0664));
    const std::string account = name + ":x:" + std::to_string(::geteuid()) + ":" + std::to_string(gid) +
                                "::/nonexistent:/usr/sbin/nologin\n";
    const std::string planter = "planter:x:4242:" + std::to_string(gid) + "::/nonexistent:/usr/sbin/nologin\n";
    const std::string own = name + ":x:" + std::to_string(gid) + ":\n";
    const struct Case {
        const char* what;
        std::string passwd, group;
        int want;
    } cases[] = {
        {"the group is the operator's alone", account, own, 0},
        {"another account is a listed member", account + planter, name + ":x:" + std::to_string(gid) + ":planter\n",
         EPERM},
        {"another account's primary group is it", account + planter, own, EPERM},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(openCodeWithAccounts(root.path(), c.passwd, c.group), c.want);
    }
}
