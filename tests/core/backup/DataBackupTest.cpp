// Backup and restore of the stores on a data folder built by Python with a site's file names
// and sizes, compared with sha256sum; a file layer that counts reads or fails at a chosen
// file; a run killed with SIGKILL in a process of its own.
#include "core/DataBackup.h"
#include "core/SettingsKeys.h"
#include "core/TransWorker.h"

#include "platform/MessageService.h"
#include "platform/NamedSemaphore.h"
#include "platform/Registry.h"

#include "tests/common/TestSupport.h"

#include <gtest/gtest.h>

#include <QFileInfo>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <set>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using testsupport::TempDir;

namespace {

const fs::path kScript = testsupport::sourceDir() / "tests/core/backup/make_site.py";

void makeSite(const fs::path& folder, int seed, const std::string& without = {})
{
    std::vector<std::string> argv{testsupport::python(), kScript.string(), folder.string(), std::to_string(seed)};
    if (!without.empty())
        argv.push_back(without);
    const auto r = testsupport::run(argv);
    ASSERT_EQ(r.exitCode, 0) << r.err;
}

// name -> sha256 of every plain file of the folder, as sha256sum gives it.
std::map<std::string, std::string> sums(const fs::path& folder)
{
    std::map<std::string, std::string> out;
    std::vector<std::string> argv{"sha256sum", "--"};
    for (const auto& e : fs::directory_iterator(folder))
        if (e.is_regular_file())
            argv.push_back(e.path().string());
    if (argv.size() == 2)
        return out;
    const auto r = testsupport::run(argv);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    std::istringstream in(r.out);
    std::string sum, path;
    while (in >> sum >> path)
        out[fs::path(path).filename().string()] = sum;
    return out;
}

std::vector<std::string> temporaries(const fs::path& folder)
{
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(folder)) {
        const std::string n = e.path().filename().string();
        if (n.ends_with(".copying"))
            out.push_back(n);
    }
    return out;
}

std::set<std::string> listedNames(const fs::path& data, const fs::path& backup)
{
    std::set<std::string> names;
    for (const BackupFile& f : DataBackup::fileList(BackupPaths::fromSettings(QString::fromStdString(data.string())),
                                                    QString::fromStdString(backup.string())))
        names.insert(QFileInfo(f.store).fileName().toStdString());
    return names;
}

const std::set<std::string> kUnlisted = {"Notes.txt", "20240101.msg", "Default.pic"};

class DataBackupTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        platform::Registry::setInstancePath(m_dir / "registry.ini");
        fs::create_directories(data());
        fs::create_directories(backup());
    }
    void TearDown() override { platform::Registry::setInstancePath(std::nullopt); }
    fs::path data() const { return m_dir / "data"; }
    fs::path backup() const { return m_dir / "backup"; }
    std::vector<BackupFile> files(const fs::path& to) const
    {
        return DataBackup::fileList(BackupPaths::fromSettings(QString::fromStdString(data().string())),
                                    QString::fromStdString(to.string()));
    }

    TempDir m_dir;
};

TEST_F(DataBackupTest, ListHoldsTheStoresAndTheirSideFilesInOrder)
{
    const auto list = files(backup());
    std::vector<std::string> names;
    for (const auto& f : list) {
        names.push_back(QFileInfo(f.store).fileName().toStdString());
        // The site table is "...usrsite" in a backup set; every other file keeps its name.
        if (names.back() == "Default.usrSite") {
            EXPECT_EQ(QFileInfo(f.backup).fileName(), "Default.usrsite");
            EXPECT_EQ(QFileInfo(f.legacyBackup).fileName(), "Default.usrSite");
        } else {
            EXPECT_EQ(QFileInfo(f.backup).fileName(), QFileInfo(f.store).fileName());
            EXPECT_TRUE(f.legacyBackup.isEmpty());
        }
        EXPECT_EQ(QFileInfo(f.backup).absolutePath().toStdString(), backup().string());
    }
    const std::vector<std::string> head = {"Default.usr",   "Default.usranti",    "Default.usrSite", "Default.usrdep",
                                           "Default.usrdep2", "Default.usrDoorMap", "Default.grp",     "Default.zon",
                                           "Default.hol",   "SpecialHoliday.hol", "Default.dor",     "Default.acc",
                                           "Default.sly",   "Default.wrk",        "Default.wrkName", "Default.wrk01"};
    ASSERT_EQ(names.size(), head.size() + 11 + 2);
    EXPECT_TRUE(std::equal(head.begin(), head.end(), names.begin()));
    EXPECT_EQ(names[26], "Default.wrk12");
    EXPECT_EQ(names[27], "Leave.set");
    EXPECT_EQ(names[28], "InsuRate.dat");
}

TEST_F(DataBackupTest, BackupAndRestoreCopyEveryListedFileAndNothingElse)
{
    makeSite(data(), 1, "Default.usranti");
    const auto before = sums(data());
    DataBackup b;
    DataBackup::Failure f;
    ASSERT_TRUE(b.run(files(backup()), DataBackup::Direction::Backup, &f)) << f.path.toStdString();
    auto copied = sums(backup());
    for (const auto& name : listedNames(data(), backup())) {
        if (name == "Default.usranti") {
            EXPECT_FALSE(copied.count(name)) << "a missing store is skipped";
            continue;
        }
        const std::string kept = name == "Default.usrSite" ? "Default.usrsite" : name;
        ASSERT_TRUE(copied.count(kept)) << name;
        EXPECT_EQ(copied[kept], before.at(name)) << name;
    }
    for (const auto& name : kUnlisted)
        EXPECT_FALSE(copied.count(name)) << name;
    EXPECT_TRUE(temporaries(backup()).empty());

    // A later generation of the site, then the restore brings the backup's files back; files
    // the backup does not list keep the later bytes.
    makeSite(data(), 2);
    const auto later = sums(data());
    ASSERT_TRUE(b.run(files(backup()), DataBackup::Direction::Restore, &f)) << f.path.toStdString();
    const auto restored = sums(data());
    for (const auto& name : listedNames(data(), backup()))
        EXPECT_EQ(restored.at(name), name == "Default.usranti" ? later.at(name) : before.at(name)) << name;
    for (const auto& name : kUnlisted)
        EXPECT_EQ(restored.at(name), later.at(name)) << name;
    EXPECT_TRUE(temporaries(data()).empty());
}

TEST_F(DataBackupTest, ASetWithEitherSpellingOfTheSiteTableRestores)
{
    for (const char* kept : {"Default.usrsite", "Default.usrSite"}) {
        SCOPED_TRACE(kept);
        for (const auto& e : fs::directory_iterator(backup()))
            fs::remove(e.path());
        testsupport::writeFile(backup() / kept, std::string(3000, 's'));
        testsupport::writeFile(data() / "Default.usrSite", std::string(3000, 'x'));
        DataBackup b;
        DataBackup::Failure f;
        ASSERT_TRUE(b.run(files(backup()), DataBackup::Direction::Restore, &f)) << f.path.toStdString();
        EXPECT_EQ(testsupport::readFile(data() / "Default.usrSite"), std::string(3000, 's'));
        EXPECT_EQ(b.copiedFiles(), 1);
    }
    // A backup writes the set's own spelling.
    DataBackup b;
    DataBackup::Failure f;
    ASSERT_TRUE(b.run(files(backup()), DataBackup::Direction::Backup, &f));
    EXPECT_EQ(testsupport::readFile(backup() / "Default.usrsite"), std::string(3000, 's'));
}

// Counts reads and fails at the fifth file in the way chosen.
class FaultyLayer : public BackupFileLayer {
public:
    enum Fault { None, Create, Write, Read, ShortRead, Sync, Rename };
    Fault fault = None;
    int at = 5;
    int reads = 0;
    bool semaphoreFree = false;

    int openRead(const char* p) override
    {
        const int fd = BackupFileLayer::openRead(p);
        if (++m_opens == at)
            m_in = fd;
        return fd;
    }
    int createTemp(const char* p) override
    {
        if (++m_temps == at && fault == Create) {
            errno = ENOSPC;
            return -1;
        }
        const int fd = BackupFileLayer::createTemp(p);
        if (m_temps == at)
            m_out = fd;
        return fd;
    }
    ssize_t read(int fd, void* b, size_t s) override
    {
        ++reads;
        platform::NamedSemaphore sem(TransWorker::kSemaphoreName, 1, 1);
        semaphoreFree = semaphoreFree || sem.wait(0);
        if (fd == m_in && fault == Read) {
            errno = EIO;
            return -1;
        }
        if (fd == m_in && fault == ShortRead)
            return 0;
        return BackupFileLayer::read(fd, b, s);
    }
    ssize_t write(int fd, const void* b, size_t s) override
    {
        if (fd == m_out && fault == Write) {
            // Half the chunk lands, then the device is full.
            if (!m_halfDone) {
                m_halfDone = true;
                return BackupFileLayer::write(fd, b, s / 2);
            }
            errno = ENOSPC;
            return -1;
        }
        return BackupFileLayer::write(fd, b, s);
    }
    // The fifth file's swap into its place fails, after four were put in place.
    int swap(const char* temp, const char* file) override
    {
        if (++m_placed == at && fault == Rename) {
            errno = EIO;
            return -1;
        }
        return BackupFileLayer::swap(temp, file);
    }
    int sync(int fd) override
    {
        if (fd == m_out && fault == Sync) {
            errno = EIO;
            return -1;
        }
        return BackupFileLayer::sync(fd);
    }

private:
    int m_opens = 0, m_temps = 0, m_placed = 0, m_in = -1, m_out = -1;
    bool m_halfDone = false;
};

TEST_F(DataBackupTest, ChunksOf30720BytesAndTheSemaphoreIsHeld)
{
    makeSite(data(), 1);
    struct Case {
        const char* name;
        int reads;
    } cases[] = {{"Default.grp", 1}, {"Default.zon", 2}};
    for (const Case& c : cases) {
        FaultyLayer layer;
        DataBackup b(layer);
        const QString from = QString::fromStdString((data() / c.name).string());
        const QString to = QString::fromStdString((backup() / c.name).string());
        DataBackup::Failure f;
        ASSERT_EQ(b.CopyFileChunked(from, to, &f), DataBackup::CopyResult::Copied);
        EXPECT_EQ(layer.reads, c.reads) << c.name;
    }
    FaultyLayer layer;
    DataBackup b(layer);
    ASSERT_TRUE(b.run(files(backup()), DataBackup::Direction::Backup, nullptr));
    EXPECT_GT(layer.reads, 0);
    EXPECT_FALSE(layer.semaphoreFree) << "the worker's semaphore is held while files are copied";
    platform::NamedSemaphore sem(TransWorker::kSemaphoreName, 1, 1);
    EXPECT_TRUE(sem.wait(0)) << "and given back afterwards";
    sem.release();
}

TEST_F(DataBackupTest, AFailureAtTheFifthFileChangesNothingNotGoingOnAsAHalfRestoreMixesGenerations)
{
    struct Case {
        FaultyLayer::Fault fault;
        int error;
        bool sourceNamed;
    } cases[] = {
        {FaultyLayer::Create, ENOSPC, false},  {FaultyLayer::Write, ENOSPC, false},
        {FaultyLayer::Read, EIO, true},        {FaultyLayer::ShortRead, EIO, true},
        {FaultyLayer::Sync, EIO, false},      {FaultyLayer::Rename, EIO, false},
    };
    makeSite(data(), 1);
    ASSERT_TRUE(DataBackup().run(files(backup()), DataBackup::Direction::Backup, nullptr));
    makeSite(data(), 2);
    const auto oldBackup = sums(backup());
    const auto newData = sums(data());
    const auto list = files(backup());
    const BackupFile& fifth = list[4];
    for (const auto direction : {DataBackup::Direction::Backup, DataBackup::Direction::Restore}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << "fault " << c.fault << " direction " << int(direction));
            FaultyLayer layer;
            layer.fault = c.fault;
            DataBackup b(layer);
            DataBackup::Failure f;
            EXPECT_FALSE(b.run(list, direction, &f));
            EXPECT_EQ(f.error, c.error);
            const bool backupDir = direction == DataBackup::Direction::Backup;
            const QString& source = backupDir ? fifth.store : fifth.backup;
            const QString& dest = backupDir ? fifth.backup : fifth.store;
            EXPECT_EQ(f.path, c.sourceNamed ? source : dest);
            EXPECT_EQ(sums(backup()), oldBackup);
            EXPECT_EQ(sums(data()), newData);
            EXPECT_TRUE(temporaries(backup()).empty());
            EXPECT_TRUE(temporaries(data()).empty());

            platform::ScriptedMessageService boxes;
            ShowBackupFailure(f);
            ASSERT_EQ(boxes.boxes().size(), 1u);
            EXPECT_EQ(boxes.boxes()[0].caption, f.path);
            EXPECT_EQ(boxes.boxes()[0].text, QString::fromLocal8Bit(std::strerror(c.error)));
        }
    }
}

TEST_F(DataBackupTest, ABackupFolderThatIsTheDataFolderChangesNothing)
{
    makeSite(data(), 1);
    const auto before = sums(data());
    fs::create_directory_symlink(data(), m_dir / "linked");
    // Through a link, and the data folder under another spelling.
    for (const fs::path& folder : {m_dir / "linked", data() / "." / "", m_dir / "backup" / ".." / "data"}) {
        SCOPED_TRACE(folder.string());
        for (const auto direction : {DataBackup::Direction::Backup, DataBackup::Direction::Restore}) {
            DataBackup::Failure f;
            EXPECT_TRUE(DataBackup().run(files(folder), direction, &f)) << f.path.toStdString();
            EXPECT_EQ(sums(data()), before);
            EXPECT_TRUE(temporaries(data()).empty());
        }
    }
}

// Starts the child, waits for its byte, kills it with SIGKILL.
void runAndKill(const std::vector<std::string>& args)
{
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, pipeFds[1], 1);
    posix_spawn_file_actions_addclose(&fa, pipeFds[0]);
    std::vector<std::string> all{BACKUP_CHILD};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, BACKUP_CHILD, &fa, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&fa);
    ::close(pipeFds[1]);
    char c = 0;
    const ssize_t n = ::read(pipeFds[0], &c, 1);
    ::close(pipeFds[0]);
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_EQ(n, 1) << "the child reached its stop";
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
}

TEST_F(DataBackupTest, ARunKilledMidwayLeavesEveryStoreWholeOldOrNew)
{
    const std::string registry = (m_dir / "child-registry.ini").string();
    // Stops: during the copies (nothing replaced yet), and after ten of the renames.
    struct Stop {
        const char* phase;
        int n;
        bool someNew;
    } stops[] = {{"copy", 12, false}, {"rename", 10, true}};
    for (const Stop& s : stops) {
        SCOPED_TRACE(s.phase);
        fs::remove_all(data());
        fs::remove_all(backup());
        makeSite(data(), 1);
        makeSite(backup(), 2);
        const auto oldData = sums(data());
        const auto newData = sums(backup());
        runAndKill({"restore", data().string(), backup().string(), registry, s.phase, std::to_string(s.n)});
        const auto now = sums(data());
        int fresh = 0, old = 0;
        for (const auto& name : listedNames(data(), backup())) {
            ASSERT_TRUE(now.count(name)) << name;
            if (now.at(name) == newData.at(name))
                ++fresh;
            else if (now.at(name) == oldData.at(name))
                ++old;
            else
                ADD_FAILURE() << name << " is neither the old nor the new file";
        }
        EXPECT_EQ(fresh, s.someNew ? 10 : 0);
        EXPECT_EQ(old, int(listedNames(data(), backup()).size()) - fresh);

        // The next run replaces whatever temporary the killed one left, and completes.
        DataBackup::Failure f;
        ASSERT_TRUE(DataBackup().run(files(backup()), DataBackup::Direction::Restore, &f));
        const auto after = sums(data());
        for (const auto& name : listedNames(data(), backup()))
            EXPECT_EQ(after.at(name), newData.at(name)) << name;
        EXPECT_TRUE(temporaries(data()).empty());
    }
}

// A Restore killed on its way is dealt with at the next start (finishInterrupted, as start-up
// calls it): killed while it copied, its temporaries go and every store is old; killed after
// its first or tenth swap, it is finished and every store is new; killed after its tenth swap
// with a copy not yet in place gone since (the copy of the last file), the old stores are put
// back. No temporary and no journal is left, and a second start finds nothing to do.
TEST_F(DataBackupTest, ARunKilledMidwayIsFinishedOrUndoneAtTheNextStart_NotAsWritten)
{
    const std::string registry = (m_dir / "child-registry.ini").string();
    using O = BackupRecovery::Outcome;
    const struct {
        const char* phase;
        int n;
        bool copyGone;
        O outcome;
        bool allNew;
    } cases[] = {
        {"copy", 12, false, O::Cleared, false},
        {"rename", 1, false, O::Finished, true},
        {"rename", 10, false, O::Finished, true},
        {"rename", 10, true, O::Undone, false},
    };
    const QString d = QString::fromStdString(data().string());
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.phase) + " " + std::to_string(c.n) + (c.copyGone ? " copy gone" : ""));
        fs::remove_all(data());
        fs::remove_all(backup());
        makeSite(data(), 1);
        makeSite(backup(), 2);
        const auto oldData = sums(data());
        const auto newData = sums(backup());
        runAndKill({"restore", data().string(), backup().string(), registry, c.phase, std::to_string(c.n)});
        ASSERT_FALSE(temporaries(data()).empty()) << "the kill left no temporary: nothing to deal with";
        if (c.copyGone)
            fs::remove(data() / ".InsuRate.dat.copying");

        const BackupRecovery r = DataBackup::finishInterrupted(d);
        EXPECT_EQ(r.outcome, c.outcome) << r.text().toStdString();
        EXPECT_TRUE(r.restore);
        EXPECT_TRUE(r.leftNew.empty());
        EXPECT_TRUE(r.text().startsWith(QStringLiteral("A Restore from ") + QString::fromStdString(backup().string())))
            << r.text().toStdString();
        const auto now = sums(data());
        for (const auto& name : listedNames(data(), backup())) {
            ASSERT_TRUE(now.count(name)) << name;
            EXPECT_EQ(now.at(name), (c.allNew ? newData : oldData).at(name)) << name;
        }
        EXPECT_EQ(temporaries(data()), std::vector<std::string>{});
        EXPECT_FALSE(fs::exists(fs::path(DataBackup::journalPath(d).toStdString())));
        EXPECT_EQ(DataBackup::finishInterrupted(d).outcome, O::None);
    }
}

// A journal planted in the shared data folder names files to remove and swap: one of another
// account, one in a link's place, one naming a folder this station does not back up to, or the
// data folder itself as its backup folder, is not acted on, and the files it names stay.
TEST_F(DataBackupTest, APlantedJournalTouchesNoFile_NotAsWritten)
{
    const QString d = QString::fromStdString(data().string());
    const fs::path elsewhere = m_dir / "elsewhere";
    const fs::path journal = fs::path(DataBackup::journalPath(d).toStdString());
    settings::kBackupFolder.set(QString::fromStdString(backup().string()));
    enum class Plant { OtherAccount, Link, OtherFolder, DataFolder };
    for (Plant plant : {Plant::OtherAccount, Plant::Link, Plant::OtherFolder, Plant::DataFolder}) {
        SCOPED_TRACE(int(plant));
        fs::remove_all(data());
        fs::remove_all(backup());
        fs::remove_all(elsewhere);
        makeSite(data(), 1);
        makeSite(backup(), 2);
        makeSite(elsewhere, 3);
        const fs::path target = plant == Plant::OtherFolder ? elsewhere
                                : plant == Plant::DataFolder ? data()
                                                             : backup();
        // Backup run in its swaps: the first file in place where none stood (so an undo removes
        // it), the second's copy gone (so the run is undone).
        DataBackup::Journal j;
        j.restore = false;
        j.swapping = true;
        j.backupFolder = QString::fromStdString(target.string());
        const auto list = DataBackup::fileList(BackupPaths::fromSettings(d), j.backupFolder);
        ASSERT_GE(list.size(), 2u);
        struct stat st {};
        ASSERT_EQ(::lstat(list[0].backup.toLocal8Bit().constData(), &st), 0);
        j.files = {{list[0].backup, uint64_t(st.st_dev), uint64_t(st.st_ino), false}, {list[1].backup, 1, 1, true}};
        const QByteArray bytes = j.encode();
        const fs::path at = plant == Plant::Link ? m_dir / "journal" : journal;
        {
            std::ofstream out(at, std::ios::binary);
            out.write(bytes.constData(), bytes.size());
        }
        if (plant == Plant::OtherAccount) {
            ASSERT_EQ(::chown(at.c_str(), 65534, 65534), 0) << std::strerror(errno);
        }
        if (plant == Plant::Link)
            fs::create_symlink(at, journal);
        const auto before = sums(target);

        EXPECT_EQ(DataBackup::finishInterrupted(d).outcome, BackupRecovery::Outcome::None);
        EXPECT_EQ(sums(target), before);
        fs::remove(journal);
    }
}

// A journal is outside bytes: anything but a well-formed one is refused whole, and its paths
// are taken whole, spaces and all.
TEST_F(DataBackupTest, AJournalIsReadBackAsWrittenAndAnythingElseIsRefused)
{
    DataBackup::Journal j;
    j.restore = true;
    j.swapping = true;
    j.backupFolder = QStringLiteral("/b a/ck");
    j.files = {{QStringLiteral("/d/Default.usr"), 64769, 1234567, true}, {QStringLiteral("/d/with space é"), 1, 2, false}};
    const auto back = DataBackup::Journal::decode(j.encode());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->encode(), j.encode());
    EXPECT_EQ(back->files.at(1).path, QStringLiteral("/d/with space é"));
    const QByteArray good = j.encode();
    const std::vector<QByteArray> bad = {
        QByteArray(),
        good.left(good.size() - 1),
        QByteArray(good).replace("restore", "restor"),
        QByteArray(good).replace("file 1 2 0", "file 1 x 0"),
        QByteArray(good).replace("file 1 2 0", "file 1 2 2"),
        QByteArray(good).replace("swapping", "done"),
        QByteArray(good + "file 1 2 0 \n"),
        QByteArray("DorielBackupRun 2\nrestore\ncopying\nfolder /b\n"),
    };
    for (const QByteArray& b : bad)
        EXPECT_FALSE(DataBackup::Journal::decode(b)) << b.toStdString();
}

// A store for its owner alone (salaries, users) is not opened to others by a backup or a
// restore: a backup copy has the mode of its store, a restored store keeps its own mode, and a
// store restored where none was has the mode of its copy.
TEST_F(DataBackupTest, BackupAndRestoreKeepEachStoresMode)
{
    makeSite(data(), 1);
    const struct {
        const char* name;
        unsigned store, copy;  // the store's mode before the backup, and its backup copy's
        unsigned storeAtRestore;  // the store's mode when the restore comes (0: no store then)
        unsigned restored;
    } cases[] = {
        {"Default.sly", 0600, 0600, 0600, 0600},
        {"Default.usr", 0640, 0640, 0600, 0600},  // narrowed after the backup: stays narrow
        {"Default.grp", 0644, 0644, 0640, 0640},
        {"InsuRate.dat", 0600, 0600, 0, 0600},
    };
    const testsupport::ScopedUmask umask(022);
    for (const auto& c : cases)
        fs::permissions(data() / c.name, fs::perms(c.store));
    DataBackup::Failure f;
    ASSERT_TRUE(DataBackup().run(files(backup()), DataBackup::Direction::Backup, &f)) << f.path.toStdString();
    for (const auto& c : cases) {
        EXPECT_EQ(testsupport::fileMode(backup() / c.name), c.copy) << c.name << " in the backup set";
        if (c.storeAtRestore)
            fs::permissions(data() / c.name, fs::perms(c.storeAtRestore));
        else
            fs::remove(data() / c.name);
    }
    ASSERT_TRUE(DataBackup().run(files(backup()), DataBackup::Direction::Restore, &f)) << f.path.toStdString();
    for (const auto& c : cases)
        EXPECT_EQ(testsupport::fileMode(data() / c.name), c.restored) << c.name << " restored";
}

TEST_F(DataBackupTest, AnEmptyBackupSettingBecomesTheDataFolder)
{
    const QString d = QString::fromStdString(data().string());
    EXPECT_EQ(DataBackup::backupFolder(d), d + QLatin1Char('/'));
    EXPECT_EQ(settings::kBackupFolder.get(), d + QLatin1Char('/'));
}

}  // namespace
