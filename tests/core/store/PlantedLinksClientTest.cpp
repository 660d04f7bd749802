// The whole client on a data folder shared by operators (mode 0777), in which another local
// account (uid 65534) has planted symbolic links where the client's writers put their files.
// Each writer is driven as the operator drives it (menus, buttons, start-up, the worker's
// schedule): the file a link leads to keeps its bytes and mode, nothing is made where a link
// leads, nothing of it is copied into the shared folders, and the refusal is told with the
// file's name (in a box, or in the log for unattended work).
//
// A row per planted link: add one for each writer that opens a file in the client's folders.
#include "core/CClientApp.h"
#include "core/CommandTable.h"
#include "core/SettingsKeys.h"
#include "core/ui/CMainFrame.h"
#include "core/ui/ClientRunner.h"
#include "tests/common/ClientTestSupport.h"
#include "tests/common/MenuActions.h"
#include "tests/core/store/DemoSiteClient.h"

#include "app/Subsystems.h"
#include "monitor/ui/CMsgView.h"
#include "users/UserStore.h"

#include "core/DataFolder.h"

#include "platform/Clock.h"
#include "platform/Launcher.h"
#include "platform/Log.h"
#include "platform/MessageService.h"
#include "platform/Registry.h"
#include "platform/gui/Choosers.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QBuffer>
#include <QDate>
#include <QDateEdit>
#include <QImage>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPushButton>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace clienttest;
using namespace testsupport;
using namespace demosite;

namespace {

// Plants each (link, target) pair as the account "nobody" would (the folders on the way are
// made by it too, a file in the link's place is removed). False when it failed.
bool plantAsNobody(const std::vector<std::pair<fs::path, fs::path>>& links)
{
    return asNobody([&] {
        for (const auto& [link, target] : links) {
            std::error_code ec;
            fs::create_directories(link.parent_path(), ec);
            ::unlink(link.c_str());  // a file of the operators' there is taken away first
            if (::symlink(target.c_str(), link.c_str()) != 0) {
                ::dprintf(2, "cannot plant %s: %s\n", link.c_str(), ::strerror(errno));
                return false;
            }
        }
        return true;
    });
}

// Takes the links away again as the account that planted them. False when it failed.
bool removeAsNobody(const std::vector<fs::path>& links)
{
    return asNobody([&] {
        for (const fs::path& link : links)
            if (::unlink(link.c_str()) != 0)
                return false;
        return true;
    });
}

struct Victim {
    std::string bytes;
    unsigned mode;
};

std::optional<Victim> victim(const fs::path& p)
{
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0)
        return std::nullopt;
    return Victim{readFile(p), unsigned(st.st_mode & 07777)};
}

// The demo's client with the client's log gathered, and the launcher recorded.
struct PlantedLinksClient : DemoSiteClient {
    platform::RecordingLauncher launcher;
    std::mutex logMutex;
    std::vector<QString> log;

    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(makeSite());
        platform::setLogSink([this](const QString&, const QString& text) {
            const std::lock_guard lock(logMutex);
            log.push_back(text);
        });
    }
    void TearDown() override
    {
        DemoSiteClient::TearDown();
        platform::setLogSink({});
    }
    fs::path pictures() { return UserStore::configFor(runner->app()).pictureFolder.toStdString(); }
    bool logged(const std::string& text)
    {
        const std::lock_guard lock(logMutex);
        for (const QString& line : log)
            if (line.contains(QString::fromStdString(text)))
                return true;
        return false;
    }
    // The client's own worker at the minute of its attendance text export, on the day given:
    // its full pass writes the day before anew and appends to the day's file. Done when the log
    // names the file or the file a link leads to changed.
    bool workersExportOn(const QDate& day, const std::string& file, const fs::path& victim)
    {
        const std::string before = readFile(victim);
        settings::kAttChkAutoText.set(1);
        settings::kAttAutoTextTime.set(450);
        bool done = false;
        {
            platform::ManualClock clock;
            clock.set({day.year(), day.month(), day.day(), 7, 30, 0});
            done = pumpUntil([&] { return logged(file) || readFile(victim) != before; }, 120000);
        }
        settings::kAttChkAutoText.set(0);
        return done;
    }
    // File > Login: the operator out and in again through the log-in box.
    bool logInAgain()
    {
        onNextModal([](QWidget* w) {
            w->findChild<QLineEdit*>("1384")->setText("tandreviel");
            w->findChild<QLineEdit*>("1383")->setText("tandreviel");
            w->findChild<QPushButton*>("1")->click();
        });
        return choose({"File", "Login"});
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
        pumpUntil([this] { return !QApplication::activeModalWidget(); }, 60000);
        return ok;
    }
    // The client's own worker at the minute given of its card text import, from the card folder.
    // Done when the log names the file or the name leads to no file any more (imported).
    bool workersCardImport(const fs::path& link, int minute = 455)
    {
        settings::kCardTextPath.set(q(link.parent_path()) + "/");
        settings::kCardTextFile.set(q(link.filename()));
        settings::kCardAutoImport.set(1);
        settings::kCardAutoImportTime.set(minute);
        settings::kCardTextSpace.set(1);
        settings::kCardImportStart.set(1);
        settings::kCardImportEnd.set(888);
        for (int i = 0; i < 17; ++i)
            settings::kCardTextOrder[size_t(i)].set(12);
        settings::kCardTextOrder[0].set(0), settings::kCardTextOrder[1].set(2), settings::kCardTextOrder[2].set(4);
        bool done = false;
        {
            platform::ManualClock clock;
            clock.set({today.year(), today.month(), today.day(), minute / 60, minute % 60, 0});
            done = pumpUntil([&] { return logged(link.filename().string()) || !fs::exists(fs::symlink_status(link)); },
                             120000);
        }
        settings::kCardAutoImport.set(0);
        return done;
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

}  // namespace

TEST_F(PlantedLinksClient, NoWriterGoesThroughALinkAndEachRefusalIsToldWithTheFile)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "planting as another account needs root";
    const fs::path outside = top / "outside";
    fs::create_directories(outside);
    const std::string yesterday = today.addDays(-1).toString("yyyyMMdd").toStdString();
    const std::string todayName = today.toString("yyyyMMdd").toStdString();
    const std::string dayBefore = today.addDays(-2).toString("yyyyMMdd").toStdString();

    struct Row {
        const char* what;
        // Where the link goes, in the folder the client gives (its data folder by default).
        std::function<fs::path(PlantedLinksClient&)> link;
        const char* target;  // in the outside folder
        const char* victim;  // what the target holds (mode 0600); nullptr: nothing there
        // Drives the writer as the operator does; false when the way to it is missing.
        std::function<bool(PlantedLinksClient&)> drive;
        // The file named by the refusal; empty when the writer replaces the link with a file of
        // its own (a whole new file renamed into place), which needs no word.
        std::string told;
        bool inLog;  // told in the log (unattended work), not in a box
        // A word of the victim that must reach none of the client's files (as bytes or UTF-16);
        // null: the victim's bytes must not.
        const char* secret = nullptr;
        // The client's run the row is driven in: planted before its start (the start is then
        // the writer) or once it has started; the links of a run are taken away after it. A
        // run from kStartEnds on is one whose start the planted link ends.
        int run = 2;
        bool beforeStart = false;
        // For a link that stands for a folder: the victim's name in the folder it leads to.
        const char* inFolder = nullptr;
    };
    const Row rows[] = {
        {"door report", [](PlantedLinksClient& t) { return t.site->data() / "UserDoor.txt"; }, "door-victim",
         "door victim: the operator's own notes\n",
         [](PlantedLinksClient& t) {
             onNextModal([](QWidget* w) { w->findChild<QPushButton*>("1")->click(); });
             return t.toolsBox("Available Door of User");
         },
         "UserDoor.txt", false},
        {"attendance export", [yesterday](PlantedLinksClient& t) { return t.site->data() / (yesterday + ".txt"); },
         "attendance-victim", "attendance victim: kept lines\n",
         [](PlantedLinksClient& t) { return t.attendanceExportOfYesterday(); }, yesterday + ".txt", false},
        // Written whole beside its place and renamed in: the link gives way to the new file.
        {"day text", [yesterday](PlantedLinksClient& t) { return t.site->data() / ("MSG" + yesterday + ".TXT"); },
         "day-text-victim", "day text victim: kept\n",
         [](PlantedLinksClient& t) {
             const QDate day = t.today.addDays(-1);
             onNextModal([&](QWidget* w) {
                 for (const char* id : {"1534", "1533"})
                     w->findChild<QDateEdit*>(id)->setDate(day);
                 w->findChild<QPushButton*>("1")->click();
             });
             return t.choose({"Monitor", "Files to Text"});
         },
         "", false},
        {"duplicate list", [](PlantedLinksClient& t) { return t.site->data() / "DuplicateRecord.txt"; },
         "duplicates-victim", "duplicates victim: the operator's own list\n",
         [](PlantedLinksClient& t) { return t.toolsBox("Check Duplicate Data"); }, "DuplicateRecord.txt", false},
        // The demo's server room controller is off line: a user's download logs its skip.
        {"download log", [](PlantedLinksClient& t) { return t.site->data() / "DownloadLog.txt"; },
         "download-log-victim", "download log victim: kept\n",
         [](PlantedLinksClient& t) {
             QWidget* editor = t.userEditor();
             auto* download = editor ? editor->findChild<QAbstractButton*>(QStringLiteral("1084")) : nullptr;
             if (!download)
                 return false;
             download->click();
             settle();
             return true;
         },
         "DownloadLog.txt", false},
        {"worker's attendance export",
         [dayBefore](PlantedLinksClient& t) { return t.site->data() / (dayBefore + ".txt"); }, "worker-victim",
         "worker victim: kept lines\n",
         [dayBefore](PlantedLinksClient& t) {
             return t.workersExportOn(t.today.addDays(-1), dayBefore + ".txt", t.top / "outside" / "worker-victim");
         },
         dayBefore + ".txt", true},
        {"worker's card import", [](PlantedLinksClient& t) { return t.site->data() / "cards" / "UserCard.TXT"; },
         "cards-victim", "A,C,E\r\n00031,Quintessa Vorhaven,Hidden Dept\r\n",
         [](PlantedLinksClient& t) { return t.workersCardImport(t.site->data() / "cards" / "UserCard.TXT"); },
         "UserCard.TXT", true, "Vorhaven"},
        // The card folder a link: the file's own name is no link, its way is.
        {"worker's card import, a linked card folder",
         [](PlantedLinksClient& t) { return t.site->data() / "cardfolder"; }, "cards-folder",
         "A,C,E\r\n00032,Orlena Quistmaren,Hidden Dept\r\n",
         [](PlantedLinksClient& t) { return t.workersCardImport(t.site->data() / "cardfolder" / "UserCard.TXT", 456); },
         "cardfolder/UserCard.TXT", true, "Quistmaren", 2, false, "UserCard.TXT"},
        {"time zone text", [](PlantedLinksClient& t) { return t.site->data() / "TimeZone.txt"; }, "zones-victim",
         "zones victim: the operator's own table\n",
         [](PlantedLinksClient& t) {
             if (!t.choose({"Setup", "Time Zone"}) || !t.frame().editor(cmd::TimeZone))
                 return false;
             auto* text = t.frame().editor(cmd::TimeZone)->findChild<QAbstractButton*>(QStringLiteral("1308"));
             if (!text)
                 return false;
             t.chooser.answer(t.q(t.site->data() / "TimeZone.txt"));  // the name the chooser offers
             text->click();
             settle();
             return true;
         },
         "TimeZone.txt", false},
        {"QR image", [](PlantedLinksClient& t) { return t.pictures() / "QRCode0000.jpg"; }, "qr-victim",
         "qr victim: a picture of the operator's\n",
         [](PlantedLinksClient& t) {
             QWidget* editor = t.userEditor();
             auto* e = editor ? editor->findChild<QAbstractButton*>(QStringLiteral("1902")) : nullptr;
             if (!e)
                 return false;
             e->click();
             settle();
             return true;
         },
         "", false},
        // A window's save of the table it read, its file in a folder that is a link: what the link
        // leads to is neither read nor locked to be compared, and the refusal is told (not asked
        // about as another station's change).
        {"time zone table in a linked folder", [](PlantedLinksClient& t) { return t.site->data() / "Zones"; },
         "zones-folder", "zones folder victim: the operator's own table\n",
         [](PlantedLinksClient& t) {
             const QString before = settings::kTimeZoneFile.get();
             settings::kTimeZoneFile.set(t.q(t.site->data() / "Zones" / "Default.zon"));
             QWidget* editor = t.choose({"Setup", "Time Zone"}) ? t.frame().editor(cmd::TimeZone) : nullptr;
             auto* save = editor ? editor->findChild<QAbstractButton*>(QStringLiteral("1304")) : nullptr;
             if (save) {
                 save->click();
                 settle();
             }
             if (editor) {
                 editor->close();
                 settle();
             }
             settings::kTimeZoneFile.set(before);
             return save != nullptr;
         },
         "Zones/Default.zon", false, nullptr, 1, false, "Default.zon"},
        // Today's event file: refused at start (the list would be empty) and for each log-in record.
        {"today's event file",
         [](PlantedLinksClient& t) { return t.site->server() / (t.today.toString("yyyyMMdd").toStdString() + ".msg"); },
         "day-victim", "day victim: the operator's own records\n", [](PlantedLinksClient& t) { return t.logInAgain(); },
         todayName + ".msg", false, nullptr, 1, true},
        // A subfolder that is a link: the pop-up table is read and made at start, pictures when
        // the user editor opens.
        {"pop-up and picture folder", [](PlantedLinksClient& t) { return t.site->data() / "PopGra"; }, "popgra-folder",
         "popgra victim: the operator's own table\n", [](PlantedLinksClient& t) { return t.userEditor() != nullptr; },
         "PopGra/PopGraphics.tbl", false, nullptr, 1, true, "PopGraphics.tbl"},
        // The required-level file is opened at every start; one that cannot be opened ends the start.
        {"levels file, a dangling link", [](PlantedLinksClient& t) { return t.site->data() / "Default.acc"; },
         "levels-made", nullptr, [](PlantedLinksClient&) { return true; }, "Default.acc", false, nullptr, 3, true},
        {"mail account", [](PlantedLinksClient& t) { return t.site->data() / "Default.email"; }, "mail-victim",
         "mail victim: the operator's own account\n", [](PlantedLinksClient&) { return true; }, "Default.email", false,
         nullptr, 1, true},
        {"levels file, a link to a private file", [](PlantedLinksClient& t) { return t.site->data() / "Default.acc"; },
         "levels-victim", "levels victim: private, of another length\n", [](PlantedLinksClient&) { return true; },
         "Default.acc", false, nullptr, 4, true},
        {"pop-up table, a link to a private file",
         [](PlantedLinksClient& t) { return t.site->data() / "PopGra" / "PopGraphics.tbl"; }, "popup-victim",
         "popup victim: private, of another length\n", [](PlantedLinksClient&) { return true; }, "PopGraphics.tbl",
         false, nullptr, 2, true},
        {"backup source", [](PlantedLinksClient& t) { return t.site->data() / "Default.wrk01"; }, "backup-victim",
         "backup victim: the operator's own\n", [](PlantedLinksClient& t) { return t.backUpTo(t.top / "backup"); },
         "Default.wrk01", false},
        {"backup folder", [](PlantedLinksClient& t) { return t.site->data() / "Backup"; }, "backup-folder",
         "backup folder victim: kept\n", [](PlantedLinksClient& t) { return t.backUpTo(t.site->data() / "Backup"); },
         "Backup/", false, nullptr, 2, false, "Default.grp"},
        {"export folder", [](PlantedLinksClient& t) { return t.site->data() / "Export"; }, "export-folder",
         "export folder victim: kept\n",
         [](PlantedLinksClient& t) {
             settings::kAttFixFilePath.set(1);
             settings::kAttFilePath.set(t.q(t.site->data() / "Export") + "/");
             const bool ok = t.attendanceExportOfYesterday();
             settings::kAttFixFilePath.set(0);
             return ok;
         },
         "Export/", false, nullptr, 2, false, "kept.txt"},
    };

    // The victims, each a file of the operator's own (0600) outside the shared folders, or in a
    // folder a link stands for.
    for (const Row& r : rows) {
        if (!r.victim)
            continue;
        const fs::path file = r.inFolder ? outside / r.target / r.inFolder : outside / r.target;
        fs::create_directories(file.parent_path());
        writeFile(file, r.victim);
        fs::permissions(file, fs::perms(0600));
    }
    const auto outsideBefore = tree(outside);
    fs::create_directories(top / "backup");
    fs::permissions(site->server(), fs::perms(0777));  // shared as the data folder is
    const mode_t umask = ::umask(0);
    ::umask(umask);

    constexpr int kStartEnds = 3;
    for (int run = 1; run <= 4; ++run) {
        auto plant = [&](bool beforeStart) {
            std::vector<std::pair<fs::path, fs::path>> links;
            for (const Row& r : rows)
                if (r.run == run && r.beforeStart == beforeStart)
                    links.push_back({r.link(*this), outside / r.target});
            return plantAsNobody(links);
        };
        ASSERT_TRUE(plant(true));
        boxes.clear();
        if (run >= kStartEnds) {
            runner = std::make_unique<ClientRunner>(app::subsystems());
            EXPECT_FALSE(runner->start({"tandreviel", "tandreviel"})) << "the start went on";
            runner.reset();
            settle();
        } else {
            start();
        }
        if (run == 2) {
            ASSERT_NE(userEditor(), nullptr);
        }
        const std::vector<platform::ScriptedMessageService::Box> atStart = boxes.boxes();
        std::vector<QString> startLog;
        {
            const std::lock_guard lock(logMutex);
            startLog = log;
        }
        // Every folder of the shared tree is the operators' to share (the client made some of them).
        for (fs::path folder : {site->data(), runner ? pictures() : site->data()}) {
            if (!folder.has_filename())
                folder = folder.parent_path();
            if (fs::is_symlink(folder))
                continue;  // planted: not the operators'
            fs::create_directories(folder);
            for (const auto& e : fs::recursive_directory_iterator(folder))
                if (e.is_directory() && !e.is_symlink())
                    fs::permissions(e.path(), fs::perms(0777));
            fs::permissions(folder, fs::perms(0777));
        }
        ASSERT_TRUE(plant(false));

        for (const Row& r : rows) {
            if (r.run != run)
                continue;
            SCOPED_TRACE(r.what);
            boxes.clear();
            {
                const std::lock_guard lock(logMutex);
                log.clear();
            }
            EXPECT_TRUE(r.drive(*this)) << "the operator's way to the writer is missing";
            const fs::path link = r.link(*this);
            if (!r.told.empty()) {
                EXPECT_TRUE(fs::is_symlink(link) || !fs::exists(fs::symlink_status(link)))
                    << "the refused link became a file";
            } else {
                EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(link))) << "the writer's own file is not in place";
                // A file of its own, not one with the mode of what the link led to.
                EXPECT_EQ(fileMode(link), 0666u & ~unsigned(umask)) << "the new file took the link's mode";
            }
            const std::optional<Victim> after =
                victim(r.inFolder ? outside / r.target / r.inFolder : outside / r.target);
            if (r.victim) {
                ASSERT_TRUE(after);
                EXPECT_EQ(after->bytes, r.victim) << "the file the link leads to was changed";
                EXPECT_EQ(after->mode, 0600u) << "the mode of the file the link leads to was changed";
            } else {
                EXPECT_FALSE(after) << "a file was made where the link leads";
            }
            std::vector<platform::ScriptedMessageService::Box> said = boxes.boxes();
            std::vector<QString> logged;
            {
                const std::lock_guard lock(logMutex);
                logged = log;
            }
            if (r.beforeStart) {
                said.insert(said.end(), atStart.begin(), atStart.end());
                logged.insert(logged.end(), startLog.begin(), startLog.end());
            }
            const QString file = QString::fromStdString(r.told);
            bool told = false;
            for (const auto& b : said)
                told = told || (!r.inLog && b.text.contains(file) && b.text.contains("link"));
            for (const QString& line : logged)
                told = told || (r.inLog && line.contains(file) && line.contains("link"));
            EXPECT_TRUE(told || r.told.empty()) << "the refusal was not told with the file's name";
        }

        std::vector<fs::path> planted;
        for (const Row& r : rows)
            if (r.run == run)
                planted.push_back(r.link(*this));
        if (runner) {
            // Closed as the operator closes it, so that the next run starts without it.
            if (QWidget* editor = frame().editor(cmd::UserCard)) {
                editor->close();
                settle();
            }
            runner->finish();
            runner.reset();
        }
        ASSERT_TRUE(removeAsNobody(planted));  // the next run starts without them
    }

    const auto outsideAfter = tree(outside);
    for (const auto& [name, bytes] : outsideAfter) {
        const auto before = outsideBefore.find(name);
        EXPECT_TRUE(before != outsideBefore.end() && before->second == bytes) << name << " was made or changed outside";
    }
    // Nothing the links lead to was copied into the client's folders.
    for (const fs::path& folder : {site->data(), site->server(), top / "backup"}) {
        for (const auto& [name, bytes] : tree(folder)) {
            for (const Row& r : rows) {
                if (!r.victim)
                    continue;
                std::vector<std::string> forms{r.secret ? r.secret : r.victim};
                if (r.secret) {
                    const QString word = QString::fromLatin1(r.secret);
                    forms.emplace_back(reinterpret_cast<const char*>(word.utf16()), size_t(word.size()) * 2);
                }
                for (const std::string& form : forms)
                    EXPECT_EQ(bytes.find(form), std::string::npos) << name << " holds a copy of " << r.target;
            }
        }
    }
}

// ---- reads: what another account puts where the client reads a file ----------------------

namespace {

// What the other account leaves where the client reads.
enum class Planted { Pipe, Sparse, Bytes };

// A planted file as "nobody" makes it (in a process of its own, dropped to that uid): a named
// pipe, a sparse file of the size given, or the bytes given; whatever stood there goes first.
struct Plant {
    fs::path path;
    Planted kind;
    int64_t size = 0;
    std::string bytes;
};

bool plantFilesAsNobody(const std::vector<Plant>& plants)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::setresgid(kNobody, kNobody, kNobody) != 0 || ::setresuid(kNobody, kNobody, kNobody) != 0)
            ::_exit(2);
        ::umask(0);
        for (const Plant& p : plants) {
            std::error_code ec;
            fs::create_directories(p.path.parent_path(), ec);
            ::unlink(p.path.c_str());
            bool ok = false;
            if (p.kind == Planted::Pipe) {
                ok = ::mkfifo(p.path.c_str(), 0666) == 0;
            } else {
                const int fd = ::open(p.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
                ok = fd >= 0 && (p.kind == Planted::Sparse
                                     ? ::ftruncate(fd, off_t(p.size)) == 0
                                     : ::write(fd, p.bytes.data(), p.bytes.size()) == ssize_t(p.bytes.size()));
                if (fd >= 0)
                    ::close(fd);
            }
            if (!ok) {
                ::dprintf(2, "cannot plant %s: %s\n", p.path.c_str(), ::strerror(errno));
                ::_exit(3);
            }
        }
        ::_exit(0);
    }
    int status = 0;
    return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// While a step of the client runs: should it still be going after a generous bound, each planted
// pipe is opened for writing and closed again, which ends a read held on it; that it had to be
// is the fault. (Opened only then: a client that looks at a pipe and leaves it is never caught.)
class PipeWatch {
public:
    explicit PipeWatch(std::vector<fs::path> pipes) : m_pipes(std::move(pipes))
    {
        m_thread = std::thread([this] {
            std::unique_lock lock(m_mutex);
            if (m_cv.wait_for(lock, std::chrono::seconds(60), [this] { return m_done; }))
                return;
            m_freed = true;
            while (!m_done) {
                for (const fs::path& p : m_pipes) {
                    const int fd = ::open(p.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                    if (fd >= 0)
                        ::close(fd);
                }
                m_cv.wait_for(lock, std::chrono::milliseconds(200), [this] { return m_done; });
            }
        });
    }
    ~PipeWatch() { stop(); }
    // True when a read had to be freed.
    bool stop()
    {
        {
            const std::lock_guard lock(m_mutex);
            m_done = true;
        }
        m_cv.notify_all();
        if (m_thread.joinable())
            m_thread.join();
        return m_freed;
    }

private:
    std::vector<fs::path> m_pipes;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_done = false;
    bool m_freed = false;
    std::thread m_thread;
};

std::string le16(uint16_t v) { return {char(v & 0xFF), char(v >> 8)}; }

// A floor plan in its record form: the picture's name and one reader symbol drawn from the
// pictures "<PopGra>/<symbol>0.bmp", "…1.bmp".
std::string planFile(const std::string& picture, const std::string& symbol)
{
    std::string out = le16(0x2105) + le16(1);
    for (char c : picture)
        out += le16(uint16_t(uint8_t(c)));
    out.resize(128, '\0');
    std::string record(348, '\0');
    record[0] = 0, record[1] = 1, record[2] = 2;  // area, node, a reader
    for (size_t i = 0; i < symbol.size(); ++i)
        record.replace(16 + i * 2, 2, le16(uint16_t(uint8_t(symbol[i]))));
    return out + record;
}

// A small picture as a camera or an editor leaves it.
std::string jpegFile()
{
    QImage picture(32, 24, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    QByteArray bytes;
    QBuffer out(&bytes);
    out.open(QIODevice::WriteOnly);
    picture.save(&out, "JPEG");
    return bytes.toStdString();
}

// The words of a refusal of the store layer, as it tells the file's reason.
bool refusalText(const QString& text)
{
    return text.contains(QLatin1String("not a regular file")) || text.contains(QLatin1String("larger than a file"));
}

}  // namespace

TEST_F(PlantedLinksClient, NoReadWaitsOnAPipeOrTakesAHugeFileAndEachRefusalIsToldWithTheFile)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "planting as another account needs root";
    constexpr int64_t kGiB = int64_t(1) << 30;
    const std::string yesterday = today.addDays(-1).toString("yyyyMMdd").toStdString();
    const std::string todayName = today.toString("yyyyMMdd").toStdString();
    fs::permissions(site->server(), fs::perms(0777));  // shared as the data folder is

    struct Row {
        const char* what;
        std::function<fs::path(PlantedLinksClient&)> file;
        Planted kind;
        int64_t size = 0;  // of a sparse file
        // The file's name in the refusal told (a box, or the log); empty: nothing to tell (the
        // file was read in bounded pieces, or read as the client's own).
        std::string told;
        // Drives the reader through the menus once the client is ready; null: the start reads it.
        std::function<bool(PlantedLinksClient&)> drive = nullptr;
        int run = 1;  // planted before the start of its run; the files of a run go after it
        std::string bytes = {};
    };
    const auto data = [](const char* name) { return [name](PlantedLinksClient& t) { return t.site->data() / name; }; };
    const auto server = [](std::string name) {
        return [name](PlantedLinksClient& t) { return t.site->server() / name; };
    };
    const auto dailyReport = [](std::string day) {
        return [day](PlantedLinksClient& t) {
            t.chooser.answer(t.q(t.site->server() / (day + ".dut")));
            return t.choose({"Report", "Daily Report"});
        };
    };
    const auto userStatus = [](std::string day) {
        return [day](PlantedLinksClient& t) {
            t.chooser.answer(t.q(t.site->server() / (day + ".msg")));
            return t.choose({"Monitor", "User Status"});
        };
    };
    const auto transactions = [](std::string day) {
        return [day](PlantedLinksClient& t) {
            t.chooser.answer(t.q(t.site->server() / (day + ".msg")));
            return t.choose({"Monitor", "Transactions..."});
        };
    };
    const std::string dayBefore = today.addDays(-2).toString("yyyyMMdd").toStdString();
    const std::string threeBefore = today.addDays(-3).toString("yyyyMMdd").toStdString();
    const Row rows[] = {
        // Read at every start.
        {"floor plan, a pipe", data("Default.pic"), Planted::Pipe, 0, "Default.pic"},
        {"users file, a pipe", data("Default.usr"), Planted::Pipe, 0, "Default.usr"},
        {"mail account, a pipe", data("Default.email"), Planted::Pipe, 0, "Default.email"},
        {"today's events, a pipe", server(todayName + ".msg"), Planted::Pipe, 0, todayName + ".msg"},
        {"floor plan, huge", data("Default.pic"), Planted::Sparse, 4 * kGiB, "Default.pic", nullptr, 2},
        {"users file, huge", data("Default.usr"), Planted::Sparse, 50 * kGiB, "Default.usr", nullptr, 2},
        {"mail account, huge", data("Default.email"), Planted::Sparse, 50 * kGiB, "Default.email", nullptr, 2},
        {"today's events, huge", server(todayName + ".msg"), Planted::Sparse, 200 * kGiB, todayName + ".msg", nullptr,
         2},
        // The plan's picture and its symbols' pictures, read when the plan opens at the start.
        {"plan of its own", data("Default.pic"), Planted::Bytes, 0, "", nullptr, 3,
         planFile("Dorielclient.jpg", "Sym")},
        {"plan picture, a pipe", data("Dorielclient.jpg"), Planted::Pipe, 0, "Dorielclient.jpg", nullptr, 3},
        // The lists' font, read by the first list of a run (today's events, here of their own).
        {"list font, a pipe", data("UserFont.dat"), Planted::Pipe, 0, "UserFont.dat", nullptr, 3},
        {"list font, huge", data("UserFont.dat"), Planted::Sparse, 50 * kGiB, "", nullptr, 4},
        {"plan of its own", data("Default.pic"), Planted::Bytes, 0, "", nullptr, 4,
         planFile("Dorielclient.jpg", "Sym")},
        {"plan picture, huge", data("Dorielclient.jpg"), Planted::Sparse, 4 * kGiB, "Dorielclient.jpg", nullptr, 4},
        {"plan of its own", data("Default.pic"), Planted::Bytes, 0, "", nullptr, 5,
         planFile("Dorielclient.jpg", "Sym")},
        {"plan picture of its own", data("Dorielclient.jpg"), Planted::Bytes, 0, "", nullptr, 5, jpegFile()},
        {"symbol picture, a pipe", data("PopGra/Sym0.bmp"), Planted::Pipe, 0, "Sym0.bmp", nullptr, 5},
        // Read through the menus.
        {"daily report's day, a pipe", server(yesterday + ".dut"), Planted::Pipe, 0, yesterday + ".dut",
         dailyReport(yesterday)},
        {"user status's day, a pipe", server(yesterday + ".msg"), Planted::Pipe, 0, yesterday + ".msg",
         userStatus(yesterday)},
        {"transactions' day, a pipe", server(dayBefore + ".msg"), Planted::Pipe, 0, dayBefore + ".msg",
         transactions(dayBefore)},
        {"daily report's day, huge", server(yesterday + ".dut"), Planted::Sparse, 200 * kGiB, "",
         dailyReport(yesterday), 2},
        {"user status's day, huge", server(yesterday + ".msg"), Planted::Sparse, 200 * kGiB, yesterday + ".msg",
         userStatus(yesterday), 2},
        {"transactions' day, huge", server(dayBefore + ".msg"), Planted::Sparse, 200 * kGiB, dayBefore + ".msg",
         transactions(dayBefore), 2},
        // A day of the older duty records, planted whole: converted, read as the client's own.
        {"daily report's older day", server(threeBefore + ".dut"), Planted::Bytes, 0, "", dailyReport(threeBefore), 1,
         std::string(140000, '\0')},
    };

    for (int run = 1; run <= 5; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        std::vector<Plant> plants;
        std::vector<fs::path> pipes;
        for (const Row& r : rows)
            if (r.run == run) {
                plants.push_back({r.file(*this), r.kind, r.size, r.bytes});
                if (r.kind == Planted::Pipe)
                    pipes.push_back(r.file(*this));
            }
        const auto before = [&] {
            std::map<std::string, std::string> names;
            for (const fs::path& folder : {site->data(), site->server()})
                for (const auto& [name, bytes] : tree(folder))
                    names[(folder / name).string()];
            return names;
        }();
        // The folders the client made are the operators' to share, as the data folder is.
        for (const auto& e : fs::recursive_directory_iterator(site->data()))
            if (e.is_directory() && !e.is_symlink())
                fs::permissions(e.path(), fs::perms(0777));
        ASSERT_TRUE(plantFilesAsNobody(plants));
        CMsgView::resetSharedFont();  // read again by this run's client
        boxes.clear();
        {
            const std::lock_guard lock(logMutex);
            log.clear();
        }
        bool started = false;
        {
            PipeWatch watch(pipes);
            runner = std::make_unique<ClientRunner>(app::subsystems());
            started = runner->start({"tandreviel", "tandreviel"});
            settle();
            EXPECT_FALSE(watch.stop()) << "the start waited on a pipe";
        }
        // Ready, or stopped with the file named (checked per row below).
        if (!started)
            runner.reset();
        std::vector<platform::ScriptedMessageService::Box> said = boxes.boxes();
        for (const Row& r : rows) {
            if (r.run != run)
                continue;
            SCOPED_TRACE(r.what);
            if (r.drive && runner) {
                PipeWatch watch(pipes);
                EXPECT_TRUE(r.drive(*this)) << "the operator's way to the reader is missing";
                EXPECT_FALSE(watch.stop()) << "the reader waited on a pipe";
                pumpUntil([] { return !QApplication::activeModalWidget(); }, 60000);
                const auto more = boxes.boxes();
                said.insert(said.end(), more.begin(), more.end());
                boxes.clear();
            } else if (r.drive) {
                ADD_FAILURE() << "the client did not start";
            }
            if (r.told.empty())
                continue;
            const QString file = QString::fromStdString(r.told);
            bool told = false;
            for (const auto& b : said)
                told = told || (b.text.contains(file) && refusalText(b.text));
            {
                const std::lock_guard lock(logMutex);
                for (const QString& line : log)
                    told = told || (line.contains(file) && refusalText(line));
            }
            EXPECT_TRUE(told) << "the refusal was not told with the file's name";
            // Left as it stands: a pipe is no store's file to replace.
            if (r.kind == Planted::Pipe) {
                struct stat st {};
                EXPECT_TRUE(::lstat(r.file(*this).c_str(), &st) == 0 && S_ISFIFO(st.st_mode))
                    << "the pipe was replaced";
            }
        }
        if (runner) {
            runner->finish();
            runner.reset();
        }
        // Nothing of a huge file was copied: no new file in the shared folders takes room of a
        // size no store has (a sparse file copied is written out whole).
        for (const fs::path& folder : {site->data(), site->server()})
            for (const auto& e : fs::recursive_directory_iterator(folder)) {
                struct stat st {};
                if (before.count(e.path().string()) || ::lstat(e.path().c_str(), &st) != 0 || !S_ISREG(st.st_mode))
                    continue;
                const bool planted =
                    std::any_of(plants.begin(), plants.end(), [&](const Plant& p) { return p.path == e.path(); });
                EXPECT_TRUE(planted || int64_t(st.st_size) < kGiB) << e.path() << " holds a copy of a huge file";
            }
        for (const Plant& p : plants) {
            std::error_code ec;
            fs::remove(p.path, ec);  // the next run starts without them
        }
    }
}
