// The whole client on folders shared by operators (mode 0777), where another local account
// (uid 65534) planted files and swapped folders before or between the operator's steps: a
// secret store it made first, a hard link in a writer's place, a folder the operator chose
// swapped for a link after its first use. Each writer is driven as the operator drives it.
#include "core/CClientApp.h"
#include "core/CommandTable.h"
#include "core/SettingsKeys.h"
#include "core/ui/CMainFrame.h"
#include "core/ui/ClientRunner.h"
#include "tests/common/ClientTestSupport.h"
#include "tests/common/HeldLock.h"
#include "tests/common/MenuActions.h"
#include "tests/core/store/DemoSiteClient.h"

#include "app/Subsystems.h"

#include "platform/Log.h"
#include "platform/MessageService.h"
#include "platform/gui/Choosers.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDate>
#include <QDateEdit>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace clienttest;
using namespace testsupport;
using namespace demosite;

namespace {

// The folder swapped for a link to target, as another account with write access to the folder
// above it can: renamed away, the link put in its name.
bool swapForLink(const fs::path& folder, const fs::path& target)
{
    return asNobody([&] {
        if (::rename(folder.c_str(), (folder.string() + ".away").c_str()) != 0 ||
            ::symlink(target.c_str(), folder.c_str()) != 0) {
            ::dprintf(2, "cannot swap %s: %s\n", folder.c_str(), ::strerror(errno));
            return false;
        }
        return true;
    });
}

// The demo's client on a data folder shared (0777), an administrator logged in.
struct SharedFolderClient : DemoSiteClient {
    fs::path outside = top / "outside";

    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "planting as another account needs root";
        ASSERT_NO_FATAL_FAILURE(makeSite());
        fs::permissions(top.path(), fs::perms(0711));
        fs::create_directories(outside);
    }
    // A file of the operator's own (0600) outside the shared folders.
    fs::path victim(const std::string& name, const std::string& bytes)
    {
        const fs::path p = outside / name;
        fs::create_directories(p.parent_path());
        writeFile(p, bytes);
        fs::permissions(p, fs::perms(0600));
        return p;
    }
    bool told(const std::string& file)
    {
        for (const auto& b : boxes.boxes())
            if (b.text.contains(QString::fromStdString(file)) && b.text.contains("link"))
                return true;
        return false;
    }
    // File > BackUp Re..: File Path to the folder given, then Backup.
    bool backUpTo(const fs::path& folder)
    {
        chooser.answer(q(folder));
        onNextModal([](QWidget* w) {
            w->findChild<QPushButton*>("1792")->click();
            w->findChild<QPushButton*>("1")->click();
        });
        const bool ok = choose({"File", "BackUp Re.."});
        pumpUntil([] { return !QApplication::activeModalWidget(); }, 60000);
        return ok;
    }
    // Monitor > Transactions on yesterday's event file, then Monitor > Time Attendance Export
    // Format over yesterday, "Transfer Now".
    bool attendanceExportOfYesterday()
    {
        const QDate yesterday = today.addDays(-1);
        chooser.answer(q(site->server() / (yesterday.toString("yyyyMMdd").toStdString() + ".msg")));
        if (!choose({"Monitor", "Transactions..."}))
            return false;
        onNextModal([&](QWidget* w) {
            for (const char* id : {"1534", "1533"})
                w->findChild<QDateEdit*>(id)->setDate(yesterday);
            w->findChild<QPushButton*>("1")->click();  // Transfer Now
        });
        return choose({"Monitor", "Time Attendance Export Format"});
    }
};

struct Owner {
    uid_t uid;
    unsigned mode;
};
Owner ownerOf(const fs::path& p)
{
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return {st.st_uid, unsigned(st.st_mode & 07777)};
}

}  // namespace

// The mail account's file made first by the other account, as a regular file open to all, in a
// setgid folder of its group: from the first start on it is the operator's alone, through every
// save of the SMTP password.
TEST_F(SharedFolderClient, AMailAccountPlantedFirstIsTheOperatorsAloneFromTheFirstStart)
{
    ASSERT_EQ(::chown(site->data().c_str(), uid_t(-1), kNobody), 0);
    fs::permissions(site->data(), fs::perms(02777));
    const fs::path account = site->data() / "Default.email";
    ASSERT_TRUE(asNobody([&] {
        FILE* f = std::fopen(account.c_str(), "w");
        const bool ok = f && std::fputs("planted: another length than an account's", f) >= 0;
        return f && std::fclose(f) == 0 && ok && ::chmod(account.c_str(), 0666) == 0;
    }));
    start();
    Owner o = ownerOf(account);
    EXPECT_EQ(o.uid, ::geteuid());
    EXPECT_EQ(o.mode, 0600u) << "readable by the account that planted it";

    // File > Access Level, the SMTP password changed and saved, twice.
    for (const char* password : {"smtp-secret-1", "smtp-secret-2"}) {
        SCOPED_TRACE(password);
        onNextModal([password](QWidget* w) {
            w->findChild<QLineEdit*>("1383")->setText(QString::fromLatin1(password));
            w->findChild<QPushButton*>("1")->click();
        });
        ASSERT_TRUE(choose({"File", "Access Level"}));
        o = ownerOf(account);
        EXPECT_EQ(o.uid, ::geteuid());
        EXPECT_EQ(o.mode, 0600u);
    }
}

// Hard links made by the operator, as another account may where fs.protected_hardlinks is 0:
// no writer writes through one, and each refusal is told with the file's name (a writer that
// replaces its file whole leaves the linked file as it was).
TEST_F(SharedFolderClient, NoWriterWritesThroughAHardLink)
{
    const std::string yesterday = today.addDays(-1).toString("yyyyMMdd").toStdString();
    struct Row {
        const char* what;
        std::string file;  // in the data folder
        std::function<bool(SharedFolderClient&)> drive;
        bool replaced;  // the writer puts a whole new file in the name's place
    };
    const Row rows[] = {
        // The demo's server room controller is off line: a user's download logs its skip.
        {"download log", "DownloadLog.txt",
         [](SharedFolderClient& t) {
             QWidget* editor = t.userEditor();
             auto* download = editor ? editor->findChild<QAbstractButton*>(QStringLiteral("1084")) : nullptr;
             if (!download)
                 return false;
             download->click();
             settle();
             return true;
         },
         false},
        {"attendance export", yesterday + ".txt", [](SharedFolderClient& t) { return t.attendanceExportOfYesterday(); },
         false},
        {"door report", "UserDoor.txt",
         [](SharedFolderClient& t) {
             onNextModal([](QWidget* w) { w->findChild<QPushButton*>("1")->click(); });
             return t.toolsBox("Available Door of User");
         },
         false},
    };
    start();
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        const std::string kept = std::string("the operator's own ") + r.what + "\n";
        const fs::path linked = victim(r.file, kept), name = site->data() / r.file;
        fs::remove(name);
        fs::create_hard_link(linked, name);
        boxes.clear();
        EXPECT_TRUE(r.drive(*this)) << "the operator's way to the writer is missing";
        EXPECT_EQ(readFile(linked), kept) << "written through the hard link";
        EXPECT_EQ(ownerOf(linked).mode, 0600u);
        if (r.replaced)
            EXPECT_EQ(fs::hard_link_count(name), 1u);
        else
            EXPECT_TRUE(told(r.file)) << "the refusal was not told with the file's name";
    }
}

// A folder the operator chose outside the data folder, in a folder others may write to, swapped
// for a link after its first use: the next use writes nothing where the link leads, and says so.
TEST_F(SharedFolderClient, AChosenFolderSwappedForALinkAfterItsFirstUseIsRefused)
{
    const fs::path share = top / "share";
    fs::create_directories(share);
    fs::permissions(share, fs::perms(0777));
    const std::string yesterday = today.addDays(-1).toString("yyyyMMdd").toStdString();
    struct Row {
        const char* what;
        const char* folder;  // in share
        std::function<bool(SharedFolderClient&, const fs::path&)> use;
        std::string file;  // one the use writes there
    };
    const Row rows[] = {
        {"backup folder", "bk", [](SharedFolderClient& t, const fs::path& f) { return t.backUpTo(f); }, "Default.grp"},
        {"attendance export folder", "export",
         [](SharedFolderClient& t, const fs::path& f) {
             settings::kAttFixFilePath.set(1);
             settings::kAttFilePath.set(t.q(f) + "/");
             const bool ok = t.attendanceExportOfYesterday();
             settings::kAttFixFilePath.set(0);
             return ok;
         },
         yesterday + ".txt"},
    };
    start();
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        const fs::path folder = share / r.folder;
        fs::create_directories(folder);
        fs::permissions(folder, fs::perms(0777));
        ASSERT_TRUE(r.use(*this, folder));
        ASSERT_TRUE(fs::is_regular_file(folder / r.file)) << "the first use wrote nothing";

        const fs::path elsewhere = outside / r.folder;
        victim(std::string(r.folder) + "/kept.txt", "the operator's own\n");
        const auto before = tree(outside);
        ASSERT_TRUE(swapForLink(folder, elsewhere));
        boxes.clear();
        EXPECT_TRUE(r.use(*this, folder));
        EXPECT_EQ(tree(outside), before) << "written where the link leads";
        EXPECT_TRUE(told(std::string(r.folder) + "/")) << "the refusal was not told with the file's name";
    }
}

// The lift names file planted by the other account as a pipe, then as a sparse file of 1 GiB:
// User Access Floor Edit opens at once with the default names, says which file it did not open,
// and leaves the file as it stands (as written it is opened plainly, which waits on the pipe for
// ever, and the giant is read whole and kept aside as a dense copy before the defaults replace it).
TEST_F(SharedFolderClient, APlantedLiftNamesFileIsToldAndLeftAsItIs_NotAsWritten)
{
    const fs::path names = site->data() / "FloorDir001.txt";
    struct Row {
        const char* what;
        std::function<bool()> plant;
    } rows[] = {
        {"a pipe", [&] { return ::mkfifo(names.c_str(), 0666) == 0; }},
        {"a sparse file of 1 GiB",
         [&] {
             const int fd = ::open(names.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
             const bool ok = fd >= 0 && ::ftruncate(fd, int64_t(1) << 30) == 0;
             if (fd >= 0)
                 ::close(fd);
             return ok;
         }},
    };
    start();
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        fs::remove(names);
        ASSERT_TRUE(asNobody(r.plant));
        const uintmax_t size = fs::status(names).type() == fs::file_type::regular ? fs::file_size(names) : 0;
        boxes.clear();
        QString firstLift;
        onNextModal([&](QWidget* w) {
            if (auto* lift = w->findChild<QComboBox*>(QStringLiteral("1682")))
                firstLift = lift->itemText(1);
            w->findChild<QPushButton*>("2")->click();
        });
        ASSERT_TRUE(toolsBox("User Access Floor Edit"));
        pumpUntil([] { return !QApplication::activeModalWidget(); }, 60000);
        EXPECT_EQ(firstLift, "001:Lift01");
        bool told = false;
        for (const auto& b : boxes.boxes())
            told = told || (b.text.contains(q(names)) && b.text.contains("not opened"));
        EXPECT_TRUE(told) << "the refusal was not told with the file's name";
        // Nothing was replaced or copied aside.
        std::vector<std::string> copies;
        for (const auto& e : fs::directory_iterator(site->data()))
            if (e.path().filename().string().find("FloorDir001.txt") != std::string::npos && e.path() != names)
                copies.push_back(e.path().filename().string());
        EXPECT_TRUE(copies.empty()) << copies.front();
        EXPECT_EQ(ownerOf(names).uid, kNobody);
        if (size) {
            EXPECT_EQ(fs::file_size(names), size);
        }
    }
}

namespace {

// Whose undo journal stands beside a file whose lock another account holds.
enum class Journal { OfAnotherAccount, OfTheOperator };

// The file made by the other account (bytes of no store's form: it is never read here) with a
// journal beside it, of that account or of the operator's own (a patch of the operator's cut
// off, 0600); then that account takes the file's lock and keeps it.
std::unique_ptr<HeldLock> plantJournalAndHoldLock(const fs::path& file, Journal journal)
{
    const fs::path undo = file.string() + ".undo";
    fs::remove(file);
    fs::remove(undo);
    const bool planted = asNobody([&] {
        FILE* f = std::fopen(file.c_str(), "w");
        const bool ok = f && std::fputs("planted", f) >= 0;
        return f && std::fclose(f) == 0 && ok && ::chmod(file.c_str(), 0666) == 0;
    });
    EXPECT_TRUE(planted);
    const std::string bytes = "DRUNDO02, as a cut-off patch leaves it";
    if (journal == Journal::OfAnotherAccount) {
        EXPECT_TRUE(asNobody([&] {
            FILE* f = std::fopen(undo.c_str(), "w");
            return f && std::fputs(bytes.c_str(), f) >= 0 && std::fclose(f) == 0;
        }));
    } else {
        testsupport::writeFile(undo, bytes);
        fs::permissions(undo, fs::perms(0600));
    }
    auto lock = std::make_unique<HeldLock>(file, kNobody, 30);
    EXPECT_TRUE(lock->held());
    return lock;
}

// The window thread's longest stop, seen by a timer every 20 ms while alive.
class WindowWatch {
public:
    WindowWatch()
    {
        m_clock.start();
        QObject::connect(&m_tick, &QTimer::timeout, [this] {
            m_longest = std::max(m_longest, m_clock.elapsed() - m_last);
            m_last = m_clock.elapsed();
        });
        m_tick.start(20);
    }
    qint64 longest() { return std::max(m_longest, m_clock.elapsed() - m_last); }

private:
    QElapsedTimer m_clock;
    QTimer m_tick;
    qint64 m_last = 0, m_longest = 0;
};

}  // namespace

// Another account plants an undo journal beside a file the client reads and holds the file's
// lock (flock) without end: the plan Default.pic at the start, the lift names FloorDir001.txt
// of User Card > Tools Box > User Access Floor Edit. The start reaches its window and the dialog
// opens (with the default names) while the lock is still held, the window thread never stops
// long, and each file is told with its name and why it was not read; nothing of the journal is
// played back. The journal is the other account's (never played back, nothing to wait for) or
// the operator's own (a patch cut off, rolled back only under the lock: not waited for past a
// bound). (As written, each waits for the lock as long as it is held.)
TEST_F(SharedFolderClient, APlantedJournalAndAHeldLockNeverHoldTheWindow_NotAsWritten)
{
    const fs::path plan = site->data() / "Default.pic";
    const fs::path names = site->data() / "FloorDir001.txt";
    const auto toldOf = [&](const fs::path& file, const char* reason) {
        for (const auto& b : boxes.boxes())
            if (b.text.contains(q(file)) && b.text.contains(QLatin1String(reason)))
                return true;
        return false;
    };
    const struct Row {
        const char* what;
        Journal journal;
        const char* reason;  // as the box says it
    } rows[] = {
        {"a journal of another account", Journal::OfAnotherAccount, "made by another account"},
        {"a journal of the operator's own", Journal::OfTheOperator, "another program holds its lock"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        boxes.clear();
        {
            std::unique_ptr<HeldLock> lock = plantJournalAndHoldLock(plan, r.journal);
            start();
            EXPECT_TRUE(lock->stillHeld()) << "the start waited for the lock of " << plan;
            EXPECT_TRUE(toldOf(plan, r.reason)) << "the plan's refusal was not told with its name";
        }
        {
            std::unique_ptr<HeldLock> lock = plantJournalAndHoldLock(names, r.journal);
            boxes.clear();
            QString firstLift;
            onNextModal([&](QWidget* w) {
                if (auto* lift = w->findChild<QComboBox*>(QStringLiteral("1682")))
                    firstLift = lift->itemText(1);
                w->findChild<QPushButton*>("2")->click();
            });
            qint64 longest = 0;
            {
                WindowWatch watch;
                ASSERT_TRUE(toolsBox("User Access Floor Edit"));
                pumpUntil([] { return !QApplication::activeModalWidget(); }, 60000);
                longest = watch.longest();
            }
            ::testing::Test::RecordProperty(std::string("floor_edit_longest_window_stop_ms_") +
                                                (r.journal == Journal::OfTheOperator ? "own" : "other"),
                                            int(longest));
            EXPECT_TRUE(lock->stillHeld()) << "the dialog waited for the lock of " << names;
            EXPECT_LT(longest, 10000) << "the window thread stopped while the lock was held";
            EXPECT_EQ(firstLift, "001:Lift01");
            EXPECT_TRUE(toldOf(names, r.reason)) << "the refusal was not told with the file's name";
            EXPECT_EQ(testsupport::readFile(names), "planted") << "the file was replaced";
            EXPECT_TRUE(fs::exists(names.string() + ".undo")) << "the journal was dropped or played back";
        }
        if (QWidget* editor = frame().editor(cmd::UserCard)) {
            editor->close();
            settle();
        }
        runner->finish();
        runner.reset();
        for (const fs::path& p : {plan, names}) {
            fs::remove(p);
            fs::remove(p.string() + ".undo");
        }
    }
}
