#include "core/DataBackup.h"

#include "core/DataFolder.h"
#include "core/SettingsKeys.h"
#include "core/SystemError.h"
#include "core/TransWorker.h"

#include "platform/AtomicFile.h"
#include "platform/Log.h"
#include "platform/MessageService.h"
#include "platform/NamedSemaphore.h"
#include "platform/StoreFile.h"
#include "platform/TrustedFolder.h"

#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <memory>
#include <set>
#include <utility>

// Every name is taken as it stands, through the store layer: a link in a store's or a copy's
// place, or on its way, is never followed.
int BackupFileLayer::openRead(const char* path)
{
    return platform::storefile::openRegular(QFile::decodeName(path), O_RDONLY);
}
int BackupFileLayer::createTemp(const char* path)
{
    return platform::storefile::openRegular(QFile::decodeName(path), O_WRONLY | O_CREAT | O_TRUNC, 0600);
}
ssize_t BackupFileLayer::read(int fd, void* buffer, size_t size) { return ::read(fd, buffer, size); }
ssize_t BackupFileLayer::write(int fd, const void* buffer, size_t size) { return ::write(fd, buffer, size); }
void BackupFileLayer::startWriteback(int fd, off_t from, off_t length)
{
    ::sync_file_range(fd, from, length, SYNC_FILE_RANGE_WRITE);
}
ssize_t BackupFileLayer::copyRange(int in, int out, size_t size)
{
    return ::copy_file_range(in, nullptr, out, nullptr, size, 0);
}
int BackupFileLayer::sync(int fd) { return platform::flushFile(fd); }
int BackupFileLayer::close(int fd) { return ::close(fd); }
int BackupFileLayer::putInPlace(const char* from, const char* to) { return platform::putInPlaceUnflushed(from, to); }
int BackupFileLayer::swap(const char* temp, const char* file) { return platform::exchangeBeneath(temp, file); }
int BackupFileLayer::flushFolder(const char* path)
{
    platform::flushFolder(path);
    return 0;
}
int BackupFileLayer::remove(const char* path) { return platform::unlinkBeneath(path); }

namespace {

class SystemBackupFileLayer : public BackupFileLayer {
public:
    bool kernelCopy() const override { return true; }
};

}  // namespace

BackupFileLayer& BackupFileLayer::system()
{
    static SystemBackupFileLayer layer;
    return layer;
}

namespace {

QString stored(const settings::TextKey& key, const QString& dataFolder, const QString& fallback)
{
    const QString v = DataFolder::normalizeStoredPath(key.get());
    return v.isEmpty() ? DataFolder::join(dataFolder, fallback) : v;
}

QByteArray native(const QString& path) { return QFile::encodeName(path); }

QString nameOf(const QString& path) { return QFileInfo(path).fileName(); }

// Closes a descriptor when the scope ends, unless it was closed on purpose.
struct Fd {
    BackupFileLayer& files;
    int fd = -1;
    ~Fd()
    {
        if (fd >= 0)
            files.close(fd);
    }
    int release() { return std::exchange(fd, -1); }
};

}  // namespace

BackupPaths BackupPaths::fromSettings(const QString& dataFolder)
{
    BackupPaths p;
    p.dataFolder = DataFolder::fromStored(dataFolder);
    const QString d = p.dataFolder;
    p.userCards = stored(settings::kUserCardsFile, d, DataFolder::defaultUserCards());
    p.doorGroup = stored(settings::kDoorGroupFile, d, DataFolder::defaultDoorGroups());
    p.timeZone = stored(settings::kTimeZoneFile, d, DataFolder::defaultTimeZones());
    p.holiday = stored(settings::kHolidayFile, d, DataFolder::defaultHolidays());
    p.doorName = stored(settings::kDoorNameFile, d, DataFolder::defaultDoorNames());
    p.access = stored(settings::kAccessFile, d, DataFolder::defaultAccess());
    p.salary = stored(settings::kSalaryFile, d, DataFolder::defaultSalary());
    p.weeklyDuty = stored(settings::kWrkFile, d, DataFolder::defaultWeeklyDuty());
    p.dutyNames = stored(settings::kWrkNameFile, d, DataFolder::defaultDutyNames());
    return p;
}

QString DataBackup::backupFolder(const QString& dataFolder)
{
    QString folder = DataFolder::fromStored(settings::kBackupFolder.get());
    if (folder.isEmpty()) {
        folder = DataFolder::fromStored(dataFolder);
        settings::kBackupFolder.set(folder);
    }
    return folder;
}

std::vector<BackupFile> DataBackup::fileList(const BackupPaths& p, const QString& backupFolder)
{
    const QString folder = DataFolder::fromStored(backupFolder);
    std::vector<BackupFile> out;
    auto add = [&](const QString& store) {
        out.push_back({store, DataFolder::join(folder, nameOf(store)), QString()});
    };
    // The users file and the side files its readers open beside it (its path with a word).
    for (const char* side : {"", "anti", "Site", "dep", "dep2", "DoorMap"})
        add(p.userCards + QLatin1String(side));
    // The site table is kept in a backup set as "<users file>site"; sets written under the
    // store's own spelling ("Site") still restore.
    BackupFile& site = out[2];
    site.legacyBackup = site.backup;
    site.backup.chop(4);
    site.backup += QStringLiteral("site");
    add(p.doorGroup);
    add(p.timeZone);
    add(p.holiday);
    // The special holidays are read from the data folder, whatever folder the holiday file is in.
    add(DataFolder::join(p.dataFolder, DataFolder::specialHolidayFile()));
    add(p.doorName);
    add(p.access);
    add(p.salary);
    add(p.weeklyDuty);
    add(p.dutyNames);
    for (int month = 1; month <= 12; ++month)
        add(p.weeklyDuty + QString::asprintf("%02d", month));
    add(DataFolder::join(p.dataFolder, DataFolder::leaveSettingsFile()));
    add(DataFolder::join(p.dataFolder, DataFolder::insuranceRateFile()));
    return out;
}

QString DataBackup::tempPath(const QString& dest)
{
    const QFileInfo fi(dest);
    return DataFolder::join(fi.path(), QLatin1Char('.') + fi.fileName() + QStringLiteral(".copying"));
}

DataBackup::CopyResult DataBackup::CopyFileChunked(const QString& source, const QString& dest, Failure* failure)
{
    int out = -1;
    const CopyResult r = copyUnflushed(source, dest, &out, failure);
    if (r != CopyResult::Copied)
        return r;
    const QByteArray tmp = native(tempPath(dest));
    const bool synced = m_files.sync(out) == 0;
    const int error = errno;
    if (m_files.close(out) != 0 || !synced) {
        const int e = synced ? errno : error;
        m_files.remove(tmp.constData());
        if (failure)
            *failure = {e ? e : EIO, dest};
        return CopyResult::Failed;
    }
    return CopyResult::Copied;
}

DataBackup::CopyResult DataBackup::copyUnflushed(const QString& source, const QString& dest, int* outFd,
                                                 Failure* failure, bool keepDestMode)
{
    auto fail = [&](int error, const QString& path) {
        if (failure)
            *failure = {error ? error : EIO, path};
        return CopyResult::Failed;
    };
    const QByteArray src = native(source);
    const QByteArray dst = native(dest);
    Fd in{m_files, m_files.openRead(src.constData())};
    if (in.fd < 0) {
        // A store that does not exist is not part of the set.
        if (errno == ENOENT || errno == ENOTDIR)
            return CopyResult::Skipped;
        // A link in its place (or on its way) is not copied: what it leads to is no store's.
        if (errno == ELOOP || errno == ENOTSUP) {
            if (failure)
                *failure = {errno, source};
            return CopyResult::Refused;
        }
        return fail(errno, source);
    }
    struct stat si {};
    if (::fstat(in.fd, &si) != 0)
        return fail(errno, source);
    // The same file under another spelling or through a link: copying would truncate it.
    struct stat sd {};
    if (::stat(dst.constData(), &sd) == 0 && sd.st_dev == si.st_dev && sd.st_ino == si.st_ino)
        return CopyResult::Skipped;

    if (progress)
        progress(dest);
    const QString temp = tempPath(dest);
    const QByteArray tmp = native(temp);
    Fd out{m_files, m_files.createTemp(tmp.constData())};
    if (out.fd < 0)
        return fail(errno, dest);
    auto failRemoving = [&](int error, const QString& path) {
        if (out.fd >= 0)
            m_files.close(out.release());
        m_files.remove(tmp.constData());
        return fail(error, path);
    };
    // A store for its owner alone (salaries, users) stays so in a backup set and after a
    // restore; a restored store keeps the mode an administrator gave it.
    struct stat replaced {};
    const bool keep =
        keepDestMode && platform::lstatBeneath(dst.constData(), &replaced) == 0 && S_ISREG(replaced.st_mode);
    if (::fchmod(out.fd, (keep ? replaced.st_mode : si.st_mode) & 0777) != 0)
        return failRemoving(errno, dest);

    std::unique_ptr<char[]> buffer;
    ::posix_fadvise(in.fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    constexpr int64_t kWritebackStretch = 8 << 20;
    int64_t written = 0, handedOver = 0;
    int64_t remaining = si.st_size;
    bool kernel = m_files.kernelCopy();
    while (remaining > 0) {
        ssize_t n;
        if (kernel) {
            // A stretch at a time, so its writeback starts while the next is copied.
            n = m_files.copyRange(in.fd, out.fd, size_t(std::min<int64_t>(remaining, kWritebackStretch)));
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && written == 0 &&
                (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP || errno == EBADF)) {
                kernel = false;  // file systems the kernel cannot copy between: through memory
                continue;
            }
            if (n < 0) {
                // Only a full or read-only destination is the destination's fault.
                const int e = errno;
                const bool ofDest = e == ENOSPC || e == EDQUOT || e == EFBIG || e == EROFS;
                return failRemoving(e, ofDest ? dest : source);
            }
            if (n == 0)
                break;
        } else {
            if (!buffer)
                buffer.reset(new char[kBufferSize]);
            n = m_files.read(in.fd, buffer.get(), kChunk);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                return failRemoving(errno, source);
            }
            if (n == 0)
                break;
            for (ssize_t done = 0; done < n;) {
                const ssize_t w = m_files.write(out.fd, buffer.get() + done, size_t(n - done));
                if (w < 0 && errno == EINTR)
                    continue;
                if (w <= 0)
                    return failRemoving(w < 0 ? errno : EIO, dest);
                done += w;
            }
        }
        remaining -= n;
        written += n;
        if (written - handedOver >= kWritebackStretch) {
            m_files.startWriteback(out.fd, handedOver, written - handedOver);
            handedOver = written;
        }
    }
    // A source that ended early (or was cut while read) is a failed copy, never a short store.
    if (remaining != 0)
        return failRemoving(EIO, source);
    struct stat st {};
    if (::fstat(out.fd, &st) != 0 || st.st_size != si.st_size)
        return failRemoving(EIO, dest);
    if (written > handedOver)
        m_files.startWriteback(out.fd, handedOver, written - handedOver);
    *outFd = out.release();
    return CopyResult::Copied;
}

namespace {

// The data folder's lock, held by a journaled run from its first copy to its last rename: a
// start of another station on the folder leaves that run's journal alone, and two runs on one
// folder come one after the other. Released with the descriptor, a killed run's too.
struct FolderLock {
    int fd = -1;
    bool busy = false;  // another process holds it (only when not waiting)
    FolderLock(const QString& folder, bool wait)
    {
        fd = platform::openFolder(QFile::encodeName(folder).constData());
        if (fd < 0)
            return;
        int r;
        while ((r = ::flock(fd, wait ? LOCK_EX : LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {}
        // A folder whose file system has no locks cannot tell a live run: taken as free.
        busy = r != 0 && errno == EWOULDBLOCK;
    }
    ~FolderLock()
    {
        if (fd >= 0)
            ::close(fd);
    }
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;
};

}  // namespace

bool DataBackup::run(const std::vector<BackupFile>& files, Direction direction, Failure* failure)
{
    // The worker's pass waits 5 ms for this and skips itself while the copy runs.
    platform::NamedSemaphore sem(TransWorker::kSemaphoreName, 1, 1);
    platform::SemaphoreHold hold(sem, -1);
    if (journalFolder.isEmpty())
        return runJournaled(files, direction, failure);
    FolderLock lock(journalFolder, true);
    // A run stopped before is dealt with first, so this one starts from whole old or new files.
    recoverLocked(journalFolder, m_files);
    return runJournaled(files, direction, failure);
}

bool DataBackup::runJournaled(const std::vector<BackupFile>& files, Direction direction, Failure* failure)
{
    m_copied = 0;
    m_refused.clear();
    m_leftNew.clear();
    // Destinations whose temporary copy is complete, with its descriptor until it is flushed.
    struct Copy {
        QString to;
        int fd = -1;
    };
    std::vector<Copy> copied;
    // The journal, from before the first temporary is made until the run has ended either way.
    const bool journaled = !journalFolder.isEmpty();
    const QString journal = journaled ? journalPath(journalFolder) : QString();
    Journal record;
    record.restore = direction == Direction::Restore;
    auto dropJournal = [&] {
        if (journaled)
            platform::storefile::remove(journal);
    };
    auto writeJournal = [&](Failure* fl) {
        int error = 0;
        if (!journaled || platform::storefile::replace(journal, record.encode(), &error))
            return true;
        if (fl)
            *fl = {error ? error : EIO, journal};
        return false;
    };
    auto discard = [&] {
        for (Copy& c : copied) {
            if (c.fd >= 0)
                m_files.close(std::exchange(c.fd, -1));
            m_files.remove(native(tempPath(c.to)).constData());
        }
        dropJournal();
    };
    // A store whose own folder is the backup folder is never copied onto itself (nor beside
    // itself under the set's spelling).
    std::vector<const BackupFile*> taken;
    for (const BackupFile& f : files) {
        if (sameFolder(QFileInfo(f.store).absolutePath(), QFileInfo(f.backup).absolutePath()))
            continue;
        taken.push_back(&f);
        if (journaled) {
            record.backupFolder = QFileInfo(f.backup).absolutePath();
            record.files.push_back({direction == Direction::Backup ? f.backup : f.store, 0, 0, false});
        }
    }
    if (!taken.empty() && !writeJournal(failure))
        return false;
    for (const BackupFile* fp : taken) {
        const BackupFile& f = *fp;
        QString from = direction == Direction::Backup ? f.store : f.backup;
        if (direction == Direction::Restore && !f.legacyBackup.isEmpty() && !platform::storefile::exists(from))
            from = f.legacyBackup;
        const QString& to = direction == Direction::Backup ? f.backup : f.store;
        Failure fl;
        int fd = -1;
        switch (copyUnflushed(from, to, &fd, &fl, direction == Direction::Restore)) {
        case CopyResult::Copied: copied.push_back({to, fd}); break;
        case CopyResult::Skipped: break;
        case CopyResult::Refused: m_refused.push_back(fl); break;
        case CopyResult::Failed:
            discard();
            if (failure)
                *failure = fl;
            return false;
        }
    }
    // Every copy on the disk before the first rename: the writeback of each began while the
    // next was copied, so these wait for little.
    for (Copy& c : copied) {
        const bool synced = m_files.sync(c.fd) == 0;
        int error = errno;
        if (m_files.close(std::exchange(c.fd, -1)) != 0 && synced)
            error = errno;
        else if (synced)
            continue;
        discard();
        if (failure)
            *failure = {error ? error : EIO, c.to};
        return false;
    }
    // Which copy each file is to become, on the disk before the first swap: a run stopped
    // among the swaps is then finished (or undone) at the next start from what the disk holds.
    if (journaled) {
        record.swapping = true;
        record.files.clear();
        for (const Copy& c : copied) {
            struct stat copy {
            }, there{};
            if (platform::lstatBeneath(native(tempPath(c.to)).constData(), &copy) != 0) {
                const int error = errno;
                discard();
                if (failure)
                    *failure = {error ? error : EIO, c.to};
                return false;
            }
            const bool had = platform::lstatBeneath(native(c.to).constData(), &there) == 0;
            record.files.push_back({c.to, uint64_t(copy.st_dev), uint64_t(copy.st_ino), had});
        }
        if (!copied.empty() && !writeJournal(failure)) {
            discard();
            return false;
        }
    }
    // Everything is copied: each file is swapped into its place, the one it replaces kept under
    // the temporary's name until the last is in place, so that a file that cannot be put in
    // place (a folder in its name) lets the run put back those before it.
    enum class Placed { Swapped, Made, Replaced };
    auto place = [&](const QByteArray& tmp, const QByteArray& dst, Placed* how) {
        struct stat st {};
        if (platform::lstatBeneath(dst.constData(), &st) == 0) {
            // A swap would put the folder under the temporary's name and the copy in its place.
            if (S_ISDIR(st.st_mode)) {
                errno = EISDIR;
                return -1;
            }
            if (m_files.swap(tmp.constData(), dst.constData()) == 0) {
                *how = Placed::Swapped;
                return 0;
            }
            if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP && errno != ENOENT)
                return -1;
            // A file system that cannot swap: the old file is replaced as a rename replaces it.
            *how = errno == ENOENT ? Placed::Made : Placed::Replaced;
        } else {
            *how = Placed::Made;
        }
        return m_files.putInPlace(tmp.constData(), dst.constData());
    };
    std::vector<Placed> placed;
    std::vector<QString> folders;
    auto flushFolders = [&] {
        for (const QString& folder : folders)
            m_files.flushFolder(native(folder).constData());
    };
    for (size_t i = 0; i < copied.size(); ++i) {
        const QString& to = copied[i].to;
        const QString folder = QFileInfo(to).absolutePath();
        if (std::find(folders.begin(), folders.end(), folder) == folders.end())
            folders.push_back(folder);
        Placed how = Placed::Made;
        if (place(native(tempPath(to)), native(to), &how) == 0) {
            placed.push_back(how);
            continue;
        }
        const int error = errno ? errno : EIO;
        // Put back what was put in place, last first; a file the run cannot put back is named.
        for (size_t j = placed.size(); j-- > 0;) {
            const QByteArray tmp = native(tempPath(copied[j].to)), dst = native(copied[j].to);
            const bool back = placed[j] == Placed::Swapped ? m_files.swap(tmp.constData(), dst.constData()) == 0
                              : placed[j] == Placed::Made  ? m_files.remove(dst.constData()) == 0
                                                           : false;
            if (!back)
                m_leftNew.push_back(copied[j].to);
            // A swap not undone keeps the replaced file under the temporary's name.
            if (back || placed[j] != Placed::Swapped)
                m_files.remove(tmp.constData());
        }
        for (size_t j = i; j < copied.size(); ++j)
            m_files.remove(native(tempPath(copied[j].to)).constData());
        flushFolders();
        dropJournal();
        if (failure)
            *failure = {error, to};
        return false;
    }
    // The new files on the disk, each folder once, before the old ones go and the run is
    // reported done.
    flushFolders();
    for (size_t i = 0; i < copied.size(); ++i)
        if (placed[i] == Placed::Swapped)
            m_files.remove(native(tempPath(copied[i].to)).constData());
    dropJournal();
    m_copied = int(copied.size());
    return true;
}

QString DataBackup::journalPath(const QString& dataFolder)
{
    return DataFolder::join(DataFolder::fromStored(dataFolder), QStringLiteral(".BackupRun.journal"));
}

namespace {
constexpr char kJournalMagic[] = "DorielBackupRun 1";
}  // namespace

QByteArray DataBackup::Journal::encode() const
{
    // One line each; the path last on its line, so it may hold spaces.
    QByteArray out = kJournalMagic;
    out += restore ? "\nrestore\n" : "\nbackup\n";
    out += swapping ? "swapping\n" : "copying\n";
    out += "folder " + backupFolder.toUtf8() + '\n';
    for (const Entry& e : files)
        out += "file " + QByteArray::number(qulonglong(e.dev)) + ' ' + QByteArray::number(qulonglong(e.ino)) + ' ' +
               (e.hadFile ? '1' : '0') + ' ' + e.path.toUtf8() + '\n';
    return out;
}

std::optional<DataBackup::Journal> DataBackup::Journal::decode(const QByteArray& bytes)
{
    if (bytes.size() > kJournalLimit || !bytes.endsWith('\n'))
        return std::nullopt;
    const QList<QByteArray> lines = bytes.left(bytes.size() - 1).split('\n');
    if (lines.size() < 4 || lines[0] != kJournalMagic)
        return std::nullopt;
    Journal j;
    if (lines[1] != "restore" && lines[1] != "backup")
        return std::nullopt;
    j.restore = lines[1] == "restore";
    if (lines[2] != "swapping" && lines[2] != "copying")
        return std::nullopt;
    j.swapping = lines[2] == "swapping";
    if (!lines[3].startsWith("folder "))
        return std::nullopt;
    j.backupFolder = QString::fromUtf8(lines[3].mid(7));
    for (qsizetype i = 4; i < lines.size(); ++i) {
        const QList<QByteArray> f = lines[i].split(' ');
        if (f.size() < 5 || f[0] != "file" || (f[3] != "0" && f[3] != "1"))
            return std::nullopt;
        bool okDev = false, okIno = false;
        Entry e;
        e.dev = f[1].toULongLong(&okDev);
        e.ino = f[2].toULongLong(&okIno);
        e.hadFile = f[3] == "1";
        const qsizetype at = f[0].size() + f[1].size() + f[2].size() + f[3].size() + 4;
        e.path = QString::fromUtf8(lines[i].mid(at));
        if (!okDev || !okIno || e.path.isEmpty() || e.path.contains(QChar(0)))
            return std::nullopt;
        j.files.push_back(e);
    }
    return j;
}

BackupRecovery DataBackup::finishInterrupted(const QString& dataFolder, BackupFileLayer& files)
{
    const QString journal = journalPath(dataFolder);
    if (!platform::storefile::exists(journal))
        return {};
    FolderLock lock(dataFolder, false);
    // Another station's run on this folder is going on: its journal is its own.
    if (lock.busy)
        return {};
    return recoverLocked(dataFolder, files);
}

BackupRecovery DataBackup::recoverLocked(const QString& dataFolder, BackupFileLayer& files)
{
    BackupRecovery out;
    const QString journal = journalPath(dataFolder);
    // The folder is shared: a journal is acted on only when this account wrote it (the same file
    // before and after it is read), since its word moves and removes files.
    struct stat before {
    }, after{};
    if (platform::lstatBeneath(native(journal).constData(), &before) != 0 || !S_ISREG(before.st_mode))
        return out;
    if (before.st_uid != ::geteuid()) {
        platform::logLine(
            "backup", QStringLiteral("the run journal %1 is another account's: left for its own start").arg(journal));
        return out;
    }
    const std::optional<QByteArray> bytes = platform::storefile::readAll(journal, kJournalLimit);
    if (!bytes || platform::lstatBeneath(native(journal).constData(), &after) != 0 || after.st_dev != before.st_dev ||
        after.st_ino != before.st_ino || after.st_uid != ::geteuid())
        return out;
    const std::optional<Journal> j = Journal::decode(*bytes);
    if (!j) {
        // Not a journal of ours: nothing is touched on its word; kept for whoever looks.
        platform::logLine("backup",
                          QStringLiteral("an unreadable run journal %1 was kept aside as %2")
                              .arg(journal, platform::storefile::keepAside(journal, QStringLiteral("unreadable"))));
        platform::storefile::remove(journal);
        return out;
    }
    out.restore = j->restore;
    out.backupFolder = j->backupFolder;
    // No run keeps a journal whose backup folder is the data folder, and a Backup's files are
    // touched only in the folder this station backs up to: a journal naming any other is left.
    const QString chosen = DataFolder::fromStored(settings::kBackupFolder.get());
    if (sameFolder(j->backupFolder, DataFolder::fromStored(dataFolder)) ||
        (!j->restore && (chosen.isEmpty() || !sameFolder(j->backupFolder, chosen)))) {
        platform::logLine("backup", QStringLiteral("the run journal %1 names the folder %2, not this station's backup "
                                                   "folder: left as it is")
                                        .arg(journal, j->backupFolder));
        return {};
    }
    // Walked as the run walked it: a link put in its place since is refused.
    platform::storefile::trustChosenFolder(j->backupFolder);
    // Only the names such a run writes are touched: the destinations of the list as the
    // settings give it now, in the journal's direction.
    std::set<QString> ours;
    for (const BackupFile& f : fileList(BackupPaths::fromSettings(dataFolder), j->backupFolder))
        ours.insert(j->restore ? f.store : f.backup);
    std::vector<Journal::Entry> entries;
    for (const Journal::Entry& e : j->files)
        if (ours.count(e.path))
            entries.push_back(e);
    std::vector<QString> folders;
    for (const Journal::Entry& e : entries) {
        const QString folder = QFileInfo(e.path).absolutePath();
        if (std::find(folders.begin(), folders.end(), folder) == folders.end())
            folders.push_back(folder);
    }
    // A folder not there now (a backup drive not plugged in) may hold the run's files later:
    // the journal waits for a start that reaches it.
    for (const QString& folder : folders) {
        struct stat st {};
        if (platform::lstatBeneath(native(folder).constData(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            platform::logLine(
                "backup",
                QStringLiteral("a stopped run's folder %1 cannot be reached: left for a later start").arg(folder));
            return {};
        }
    }
    auto removeTemp = [&](const QString& path) {
        struct stat st {};
        const QByteArray tmp = native(tempPath(path));
        if (platform::lstatBeneath(tmp.constData(), &st) == 0 && S_ISREG(st.st_mode))
            files.remove(tmp.constData());
    };
    auto done = [&](BackupRecovery::Outcome outcome) {
        for (const QString& folder : folders)
            files.flushFolder(native(folder).constData());
        platform::storefile::remove(journal);
        out.outcome = outcome;
        platform::logLine("backup", out.text());
        return out;
    };
    if (!j->swapping) {
        // Stopped while it copied: nothing was in place yet, the copies are of no use.
        for (const Journal::Entry& e : entries)
            removeTemp(e.path);
        return done(BackupRecovery::Outcome::Cleared);
    }
    // Where each copy is now: in its place (swapped), still under the temporary's name, or gone.
    enum class At { Placed, Waiting, Gone };
    auto is = [](const QByteArray& path, const Journal::Entry& e) {
        struct stat st {};
        return platform::lstatBeneath(path.constData(), &st) == 0 && S_ISREG(st.st_mode) &&
               uint64_t(st.st_dev) == e.dev && uint64_t(st.st_ino) == e.ino;
    };
    std::vector<At> at;
    bool complete = true;
    for (const Journal::Entry& e : entries) {
        const QByteArray dst = native(e.path), tmp = native(tempPath(e.path));
        at.push_back(is(dst, e) ? At::Placed : is(tmp, e) ? At::Waiting : At::Gone);
        struct stat st {};
        if (at.back() == At::Gone ||
            (at.back() == At::Waiting && platform::lstatBeneath(dst.constData(), &st) == 0 && !S_ISREG(st.st_mode)))
            complete = false;
    }
    if (complete) {
        // Every copy is whole on the disk (flushed before the first swap): the run is finished as
        // it would have finished, each old file dropped once its copy is in place.
        size_t i = 0;
        for (; i < entries.size(); ++i) {
            const QByteArray dst = native(entries[i].path), tmp = native(tempPath(entries[i].path));
            if (at[i] == At::Waiting) {
                struct stat st {};
                const bool there = platform::lstatBeneath(dst.constData(), &st) == 0;
                int r = there ? files.swap(tmp.constData(), dst.constData()) : -1;
                if (!there || (r != 0 && (errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)))
                    r = files.putInPlace(tmp.constData(), dst.constData());
                if (r != 0)
                    break;
                at[i] = At::Placed;
            }
            removeTemp(entries[i].path);
        }
        if (i == entries.size())
            return done(BackupRecovery::Outcome::Finished);
    }
    // A copy is gone (or could not be put in place): the old files are put back.
    for (size_t i = 0; i < entries.size(); ++i) {
        const Journal::Entry& e = entries[i];
        const QByteArray dst = native(e.path), tmp = native(tempPath(e.path));
        if (at[i] == At::Placed) {
            struct stat st {};
            const bool oldKept = platform::lstatBeneath(tmp.constData(), &st) == 0 && S_ISREG(st.st_mode);
            const bool back = e.hadFile ? oldKept && files.swap(tmp.constData(), dst.constData()) == 0
                                        : files.remove(dst.constData()) == 0;
            if (!back) {
                out.leftNew.push_back(e.path);
                continue;
            }
        }
        if (at[i] != At::Gone)
            removeTemp(e.path);
    }
    return done(BackupRecovery::Outcome::Undone);
}

QString BackupRecovery::text() const
{
    const QString run = restore ? QStringLiteral("A Restore from %1").arg(backupFolder)
                                : QStringLiteral("A Backup to %1").arg(backupFolder);
    QString t;
    switch (outcome) {
    case Outcome::None: return {};
    case Outcome::Cleared:
        t = QStringLiteral(
                "%1 was stopped while it copied, before any file was changed. Its unfinished copies "
                "were removed at this start: every file is as it was before it.")
                .arg(run);
        break;
    case Outcome::Finished:
        t = restore ? QStringLiteral(
                          "%1 was stopped while it put the files in place. It was finished at this "
                          "start: every restored file is now the copy from the backup folder.")
                          .arg(run)
                    : QStringLiteral(
                          "%1 was stopped while it put the files in place. It was finished at this "
                          "start: every file of the backup folder is now the copy of the data.")
                          .arg(run);
        break;
    case Outcome::Undone:
        t = QStringLiteral(
                "%1 was stopped while it put the files in place, and a copy was missing. It was undone "
                "at this start: every file is as it was before it.")
                .arg(run);
        break;
    }
    if (!leftNew.empty()) {
        t += QStringLiteral("\nThese files could not be put back as they were and are the copies:");
        for (const QString& f : leftNew)
            t += QLatin1Char('\n') + f;
    }
    return t;
}

bool DataBackup::sameFolder(const QString& a, const QString& b)
{
    struct stat sa {
    }, sb{};
    return ::stat(native(a).constData(), &sa) == 0 && ::stat(native(b).constData(), &sb) == 0 &&
           sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

void ShowBackupFailure(const DataBackup::Failure& failure, const QString& note)
{
    // The system's text for a link refused on the way ("Too many levels of symbolic links")
    // would not say what is wrong.
    if (platform::storefile::refused(failure.error))
        platform::MessageBox(QStringLiteral("The file %1 was not copied: %2.")
                                     .arg(failure.path, platform::storefile::reasonText(failure.error)) +
                                 (note.isEmpty() ? QString() : QLatin1Char('\n') + note),
                             failure.path, platform::MB_OK | platform::MB_ICONERROR);
    else
        platform::MessageBox(systemErrorText(failure.error) + (note.isEmpty() ? QString() : QLatin1Char('\n') + note),
                             failure.path, platform::MB_OK | platform::MB_ICONERROR);
}
