// A data folder shared by operators (mode 0777) in which another local account has planted
// symbolic links where the client's files go: the client (root here, as in CI) must not read,
// write, create or change the mode of whatever they lead to, and says which file it refused.
#include "core/OdbcAccountFile.h"
#include "core/OperatorTable.h"

#include "tests/common/TestSupport.h"

#include "platform/FileSync.h"
#include "platform/Log.h"
#include "platform/MessageService.h"
#include "platform/StoreFile.h"

#include <gtest/gtest.h>

#include <QString>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace fs = std::filesystem;
namespace sf = platform::storefile;

namespace {

constexpr uid_t kNobody = 65534;

QString q(const fs::path& p) { return QString::fromStdString(p.string()); }

// Plants each (link, target) pair as the account "nobody" would: in a process of its own that
// has dropped to that uid. False when the links could not be made.
bool plantAsNobody(const std::vector<std::pair<fs::path, fs::path>>& links)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::setresgid(kNobody, kNobody, kNobody) != 0 || ::setresuid(kNobody, kNobody, kNobody) != 0)
            ::_exit(2);
        for (const auto& [link, target] : links)
            if (::symlink(target.c_str(), link.c_str()) != 0)
                ::_exit(3);
        ::_exit(0);
    }
    int status = 0;
    return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The whole journal a patch writes, caught at its flush.
class JournalCatcher : public platform::FileSync {
public:
    int sync(int fd) override
    {
        std::error_code ec;
        const std::string name = fs::read_symlink("/proc/self/fd/" + std::to_string(fd), ec).string();
        struct stat st {};
        if (name.ends_with(".undo") && ::fstat(fd, &st) == 0 && st.st_size > 0)
            journal = testsupport::readFile(name);  // written through a descriptor that cannot read
        return platform::FileSync::sync(fd);
    }
    std::string journal;
};

struct Victim {
    std::string bytes;
    unsigned mode;
};

std::optional<Victim> victim(const fs::path& p)
{
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0)
        return std::nullopt;
    return Victim{testsupport::readFile(p), unsigned(st.st_mode & 07777)};
}

}  // namespace

TEST(PlantedLinks, NoFileALinkLeadsToIsTouchedAndEachRefusalIsTold)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "planting as another account needs root";
    testsupport::TempDir dir;
    fs::permissions(dir.path(), fs::perms(0711));
    const fs::path data = dir / "data", outside = dir / "outside";
    fs::create_directories(data);
    fs::create_directories(outside);
    fs::permissions(data, fs::perms(0777));  // shared by the operators' accounts

    // A store's journal, whole, as a patch of Default.grp wrote it: a file somewhere else that
    // holds one would have it rolled back into the store and be emptied.
    const std::string grpOld(4096, 'o');
    testsupport::writeFile(data / "Default.grp", grpOld);
    {
        JournalCatcher catcher;
        platform::FileSync::install(&catcher);
        ASSERT_TRUE(sf::writeAt(q(data / "Default.grp"), 100, QByteArray(1500, 'n')));
        platform::FileSync::install(nullptr);
        ASSERT_FALSE(catcher.journal.empty());
        testsupport::writeFile(outside / "journal-copy", catcher.journal);
    }
    const std::string grpNow = testsupport::readFile(data / "Default.grp");

    struct Row {
        const char* what;
        const char* name;          // in the data folder
        const char* target;        // in the outside folder
        const char* victimBytes;   // made before the planting, mode below; nullptr: none there
        unsigned victimMode;
        std::function<bool(const fs::path&)> run;  // true when the client went ahead
        const char* told;                          // in a box or, for a reader, the log
    };
    const Row rows[] = {
        {"patch", "Default.usr", "salaries", "secret salaries", 0600,
         [](const fs::path& p) { return sf::writeAt(q(p), 2, QByteArray("XX")); }, "Default.usr"},
        {"creation", "Default.usrsite", "made-by-creation", nullptr, 0,
         [](const fs::path& p) { return sf::writeAt(q(p), 0, QByteArray("X"), sf::Missing::Create); },
         "Default.usrsite"},
        {"append", "GuestReport.txt", "made-by-append", nullptr, 0,
         [](const fs::path& p) { return sf::append(q(p), QByteArray("00007  Ada\r\n")); }, "GuestReport.txt"},
        {"append to a file", "Att.txt", "log", "kept lines\n", 0644,
         [](const fs::path& p) { return sf::append(q(p), QByteArray("0007,IN\r\n")); }, "Att.txt"},
        {"operator file", "Login.dat", "passwd", "root:x:0:0\n", 0600,
         [](const fs::path& p) {
             OperatorTable t;
             t.SetDataFolder(q(p.parent_path()) + "/");
             return t.LoadLoginFile() == 1;
         },
         "Login.dat"},
        {"database account file", "ODBC_Connection.dat", "profile", "export A=1\n", 0644,
         [](const fs::path& p) {
             OdbcAccountFile f;
             const bool ok = f.Load(q(p));
             // As the data-source set-up tells a file it could not open.
             platform::MessageBox(f.errorText(), QStringLiteral("Open ODBC User File"), platform::MB_ICONERROR);
             return ok;
         },
         "ODBC_Connection.dat"},
        {"journal", "Default.grp.undo", "journal-copy", nullptr, 0,
         [](const fs::path& p) { return sf::readAll(q(p.parent_path() / "Default.grp")).has_value(); },
         "Default.grp"},
    };
    std::vector<std::pair<fs::path, fs::path>> links;
    for (const Row& r : rows) {
        if (r.victimBytes) {
            testsupport::writeFile(outside / r.target, r.victimBytes);
            fs::permissions(outside / r.target, fs::perms(r.victimMode));
        }
        links.push_back({data / r.name, outside / r.target});
    }
    ASSERT_TRUE(plantAsNobody(links));
    const std::optional<Victim> journalCopy = victim(outside / "journal-copy");

    std::mutex logMutex;
    std::vector<QString> log;
    platform::setLogSink([&](const QString&, const QString& text) {
        const std::lock_guard lock(logMutex);
        log.push_back(text);
    });
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        platform::ScriptedMessageService boxes;
        {
            const std::lock_guard lock(logMutex);
            log.clear();
        }
        const bool went = r.run(data / r.name);
        const std::optional<Victim> after = victim(outside / r.target);
        if (r.victimBytes) {
            ASSERT_TRUE(after);
            EXPECT_EQ(after->bytes, r.victimBytes) << "the file the link leads to was changed";
            EXPECT_EQ(after->mode, r.victimMode) << "the mode of the file the link leads to was changed";
        } else if (std::string(r.what) == "journal") {
            EXPECT_TRUE(went) << "the store reads as ever";
            ASSERT_TRUE(after);
            EXPECT_EQ(after->bytes, journalCopy->bytes) << "the file the journal's link leads to was changed";
            EXPECT_EQ(testsupport::readFile(data / "Default.grp"), grpNow) << "a journal not its own rolled the store back";
            EXPECT_FALSE(fs::is_symlink(data / r.name)) << "the planted journal was left";
        } else {
            EXPECT_FALSE(after) << "a file was made where the link leads";
        }
        if (std::string(r.what) != "journal") {
            EXPECT_FALSE(went) << "the client went through the link";
        }
        EXPECT_TRUE(fs::is_symlink(data / r.name) || std::string(r.what) == "journal");
        bool told = false;
        for (const auto& b : boxes.boxes())
            told = told || ((b.text + b.caption).contains(QLatin1String(r.told)) && b.text.contains("link"));
        const std::lock_guard lock(logMutex);
        for (const QString& line : log)
            told = told || (line.contains(QLatin1String(r.told)) && line.contains("journal"));
        EXPECT_TRUE(told) << "the refusal was not told with the file's name";
    }
    platform::setLogSink({});
}
