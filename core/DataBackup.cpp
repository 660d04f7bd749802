#include "core/DataBackup.h"

#include "core/DataFolder.h"
#include "core/SettingsKeys.h"
#include "core/SystemError.h"
#include "core/TransWorker.h"

#include "platform/AtomicFile.h"
#include "platform/MessageService.h"
#include "platform/NamedSemaphore.h"
#include "platform/StoreFile.h"
#include "platform/TrustedFolder.h"

#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <memory>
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

bool DataBackup::run(const std::vector<BackupFile>& files, Direction direction, Failure* failure)
{
    // The worker's pass waits 5 ms for this and skips itself while the copy runs.
    platform::NamedSemaphore sem(TransWorker::kSemaphoreName, 1, 1);
    platform::SemaphoreHold hold(sem, -1);

    m_copied = 0;
    m_refused.clear();
    m_leftNew.clear();
    // Destinations whose temporary copy is complete, with its descriptor until it is flushed.
    struct Copy {
        QString to;
        int fd = -1;
    };
    std::vector<Copy> copied;
    auto discard = [&] {
        for (Copy& c : copied) {
            if (c.fd >= 0)
                m_files.close(std::exchange(c.fd, -1));
            m_files.remove(native(tempPath(c.to)).constData());
        }
    };
    for (const BackupFile& f : files) {
        // A store whose own folder is the backup folder is never copied onto itself (nor
        // beside itself under the set's spelling).
        if (sameFolder(QFileInfo(f.store).absolutePath(), QFileInfo(f.backup).absolutePath()))
            continue;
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
    m_copied = int(copied.size());
    return true;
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
