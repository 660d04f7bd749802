#include "platform/StoreFile.h"

#include "platform/AtomicFile.h"
#include "platform/Bytes.h"
#include "platform/Log.h"
#include "platform/MessageService.h"
#include "platform/TrustedFolder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QThread>

#include <mutex>
#include <set>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <span>
#include <thread>
#include <tuple>

namespace platform::storefile {

namespace {

QByteArray native(const QString& path) { return QFile::encodeName(path); }
std::filesystem::path fsPath(const QString& path) { return native(path).toStdString(); }
QString fromFs(const std::filesystem::path& path)
{
    return QFile::decodeName(QByteArray::fromStdString(path.string()));
}
std::span<const uint8_t> span(const QByteArray& b)
{
    return {reinterpret_cast<const uint8_t*>(b.constData()), size_t(b.size())};
}
QString reason(int error) { return reasonText(error); }

int openForPatch(const QString& path, Missing missing)
{
    // Read as well: a piece cut short is put back from what it covered.
    // A store made here gets what the umask leaves, as any file a program creates.
    return openRegular(path, O_RDWR | (missing == Missing::Create ? O_CREAT : 0), 0666);
}

// ---- the undo journal of a patch in place ----
// A write that spans pages of a file can be cut between them (a process killed mid-write, a
// machine stopped), which would leave a record half new. So before a patch, what it covers is
// written to "<file>.undo" and flushed; once the patch is on the disk the journal is emptied and
// flushed (the patch is then committed: no reader rolls it back, even when the journal's name
// outlives a power cut), then removed. A patch cut off in between leaves the journal whole, and
// the next touch of the file through this layer puts the old bytes back: the record is old or
// new, never a mix. A journal that is not whole was cut short before its patch began, or is
// one emptied after its patch, and is dropped; so is one written for other bytes than the file
// holds: another file (device and inode), another name, or a length no patch of it leaves.
// The store's own bytes and name never change form.
//
// Layout, little-endian: "DRUNDO02", u64 device and u64 inode of the file, i64 its length
// before the patch, i64 its length after, u16 the length of the file's name (UTF-8, no folder)
// and that name; u32 piece count; per piece i64 offset, u32 count and that many old bytes
// (those the file held there); last a CRC-32 of everything before it. A journal of the earlier
// form "DRUNDO01" (u64 inode, i64 length before, then the pieces), left by a patch cut off
// before an update, is still rolled back.
constexpr char kUndoMagic[] = "DRUNDO02";
constexpr char kUndoMagicV1[] = "DRUNDO01";
constexpr size_t kUndoHeadV1 = 8 + 8 + 8 + 4;
constexpr size_t kUndoFixed = 8 + 8 + 8 + 8 + 8 + 2;  // up to the name

QByteArray undoName(const QString& path) { return native(path) + ".undo"; }

// CRC-32 (the IEEE polynomial, as zlib's crc32), eight bytes a step: a bulk patch journals
// megabytes, and a byte-a-step table walk cost more than writing them.
uint32_t undoChecksum(const char* p, size_t n)
{
    static const auto tables = [] {
        std::array<std::array<uint32_t, 256>, 8> t{};
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k)
                c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[0][i] = c;
        }
        for (uint32_t i = 0; i < 256; ++i)
            for (size_t k = 1; k < 8; ++k)
                t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFFu];
        return t;
    }();
    uint32_t c = 0xFFFFFFFFu;
    const auto* b = reinterpret_cast<const uint8_t*>(p);
    for (; n >= 8; b += 8, n -= 8) {
        const uint32_t lo = c ^ rec::le32(b, 0);
        const uint32_t hi = rec::le32(b, 4);
        c = tables[7][lo & 0xFFu] ^ tables[6][(lo >> 8) & 0xFFu] ^ tables[5][(lo >> 16) & 0xFFu] ^ tables[4][lo >> 24] ^
            tables[3][hi & 0xFFu] ^ tables[2][(hi >> 8) & 0xFFu] ^ tables[1][(hi >> 16) & 0xFFu] ^ tables[0][hi >> 24];
    }
    for (; n > 0; ++b, --n)
        c = tables[0][(c ^ *b) & 0xFFu] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

struct UndoPiece {
    int64_t offset;
    QByteArray old;
};

struct Undo {
    std::optional<uint64_t> device;  // none in the earlier form
    uint64_t inode = 0;
    int64_t length = 0;
    std::optional<int64_t> after;  // the file's length after the patch; none in the earlier form
    std::optional<QByteArray> name;
    std::vector<UndoPiece> pieces;
};

QByteArray fileName(const QString& path) { return QByteArray::fromStdString(fsPath(path).filename().string()); }

// The journal as written, or nullopt when it is not whole (cut short, emptied, or not one of ours).
std::optional<Undo> decodeUndo(const QByteArray& b)
{
    const auto* d = reinterpret_cast<const uint8_t*>(b.constData());
    const size_t n = size_t(b.size());
    if (n < kUndoHeadV1 + 4 || rec::le32(d, n - 4) != undoChecksum(b.constData(), n - 4))
        return std::nullopt;
    Undo u;
    size_t at = 0;
    if (std::memcmp(d, kUndoMagic, 8) == 0) {
        if (n - 4 < kUndoFixed + 4)
            return std::nullopt;
        u.device = rec::le64(d, 8);
        u.inode = rec::le64(d, 16);
        u.length = rec::les64(d, 24);
        u.after = rec::les64(d, 32);
        const size_t nameSize = rec::le16(d, 40);
        if (n - 4 - kUndoFixed < nameSize + 4 || *u.after < u.length)
            return std::nullopt;
        u.name = QByteArray(b.constData() + kUndoFixed, qsizetype(nameSize));
        at = kUndoFixed + nameSize;
    } else if (std::memcmp(d, kUndoMagicV1, 8) == 0) {
        u.inode = rec::le64(d, 8);
        u.length = rec::les64(d, 16);
        at = 24;
    } else {
        return std::nullopt;
    }
    if (u.length < 0)
        return std::nullopt;
    const uint32_t count = rec::le32(d, at);
    at += 4;
    for (uint32_t i = 0; i < count; ++i) {
        if (n - 4 - at < 12)
            return std::nullopt;
        const int64_t offset = rec::les64(d, at);
        const size_t size = rec::le32(d, at + 8);
        at += 12;
        // Only bytes the file held are kept: a piece past the old length is not one of ours.
        if (offset < 0 || n - 4 - at < size || offset > u.length - int64_t(size))
            return std::nullopt;
        u.pieces.push_back({offset, QByteArray(b.constData() + at, qsizetype(size))});
        at += size;
    }
    if (at != n - 4)
        return std::nullopt;
    return u;
}

// Up to n bytes at offset, fewer where the file ends; -1 on a failed read.
int64_t readUpToFd(int fd, int64_t offset, void* buffer, size_t n)
{
    auto* p = static_cast<char*>(buffer);
    size_t got = 0;
    while (got < n) {
        const ssize_t r = ::pread(fd, p + got, n - got, offset + int64_t(got));
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0)
            return -1;
        if (r == 0)
            break;
        got += size_t(r);
    }
    return int64_t(got);
}

bool readAtFd(int fd, int64_t offset, uint8_t* into, size_t n)
{
    const int64_t got = readUpToFd(fd, offset, into, n);
    if (got >= 0 && size_t(got) < n)
        errno = EIO;  // the file ended first
    return got >= 0 && size_t(got) == n;
}

// A folder's entries flushed to the disk; 0, or the errno value of a failed flush (a journal
// whose name may not survive a power cut guards nothing).
int syncFolder(const QString& path)
{
    const int fd = openFolder(fsPath(path).parent_path());
    if (fd < 0)
        return errno;
    const int error = flushFile(fd) == 0 ? 0 : (errno ? errno : EIO);
    ::close(fd);
    return error;
}

// The journal written whole and flushed, its name too; open (the descriptor returned) so that
// the patch can commit it. -1, nothing left behind, when it could not be.
// It holds the file's old bytes, so no one may read it who may not read the file: it is made
// 0600 and then given the file's own group and read permissions, whatever the umask (no group
// permission when it cannot take the file's group). No one else may write it: a journal others
// could write is never played back. An emptied journal left from before is narrowed the same
// way; one that cannot be is not written into.
int writeJournal(const QString& path, const QByteArray& journal, const struct stat& file, int* error)
{
    const QByteArray name = undoName(path);
    // Through the same door as the stores: a journal's name that is a hard link to another
    // file is neither cut nor written.
    const int fd = openRegular(QFile::decodeName(name), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) {
        *error = errno;
        return -1;
    }
    // An emptied journal of another account's left where it could not be removed: written into,
    // it would stay that account's, and never be played back.
    struct stat own {};
    if (::fstat(fd, &own) != 0 || own.st_uid != ::geteuid()) {
        ::close(fd);
        *error = ENOTRECOVERABLE;
        return -1;
    }
    mode_t allowed = file.st_mode & 0644;
    if (::fchown(fd, uid_t(-1), file.st_gid) != 0)
        allowed &= ~mode_t(0070);
    struct stat held {};
    bool ok = (::fchmod(fd, allowed) == 0 || (::fstat(fd, &held) == 0 && (held.st_mode & 07777 & ~allowed) == 0)) &&
              writeAllAt(fd, journal.constData(), size_t(journal.size()), 0) && flushFile(fd) == 0;
    *error = ok ? 0 : errno;
    if (ok)
        *error = syncFolder(path);
    if (!ok || *error) {
        ::close(fd);
        unlinkBeneath(name.constData());
        if (!*error)
            *error = EIO;
        return -1;
    }
    return fd;
}

// Puts back what the journal holds (the pieces in reverse order, the old length) and flushes it;
// false when the file could not be written.
// A patch cut short at piece `cut` (a full disk, a file-size limit) wrote that piece only up to
// where the write failed, and none after it: putting that piece back may fail past the same
// point, over bytes that never changed, so it is no failure of the roll-back.
bool rollBack(int fd, const Undo& u, size_t cut = SIZE_MAX)
{
    for (size_t i = u.pieces.size(); i-- > 0;) {
        const UndoPiece& p = u.pieces[i];
        if (i > cut || p.old.isEmpty())
            continue;
        if (!writeAllAt(fd, p.old.constData(), size_t(p.old.size()), p.offset) && i != cut)
            return false;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || (st.st_size > u.length && ::ftruncate(fd, off_t(u.length)) != 0))
        return false;
    return flushFile(fd) == 0;
}

// Said once per file and kind in a run: a reader meets the same journal at every touch.
void logOnce(const QString& path, const char* kind, const QString& text)
{
    static std::mutex mutex;
    static std::set<QString> said;
    {
        std::lock_guard lock(mutex);
        if (!said.insert(path + QLatin1Char('\n') + QLatin1String(kind)).second)
            return;
    }
    logLine("files", text);
}

// The journal removed. A journal left because its name cannot be removed (a folder that allows
// no removal) is harmless once emptied: said once.
void dropUndo(const QString& path)
{
    if (unlinkBeneath(undoName(path).constData()) != 0 && errno != ENOENT)
        logOnce(path, "undo-left",
                QStringLiteral("%1: the undo journal could not be removed (%2)").arg(path, reason(errno)));
}

// A journal another account made, or one that others may write: its bytes are not ours to put
// into the file (a planted one would write what its maker chose), so it is not played back. An
// empty one (a committed patch's) puts nothing back, and is dropped as ever. Others are judged
// as for code: a group that may write it is another account unless it is the operator's own
// private group (journals made before they were kept from their group's write, under a umask
// of 002, are the operator's own and are played back).
bool foreignJournal(const struct stat& js) { return js.st_size > 0 && !onlyOursToWrite(js); }

// Refused: said once, and the file's readers get ENOTRECOVERABLE (told by reasonText).
bool refuseForeign(const QString& path)
{
    logOnce(path, "undo-foreign",
            QStringLiteral("%1: an undo journal beside it was not played back: %2").arg(path, reason(ENOTRECOVERABLE)));
    errno = ENOTRECOVERABLE;
    return false;
}

// With the file open (fd) and locked: a journal left beside it is rolled back and removed.
// False only when a whole journal could not be rolled back (it is then kept for the next try).
bool recoverLocked(const QString& path, int fd)
{
    // Opened once, never through a link, and emptied through the same descriptor: a journal's
    // name that leads elsewhere is no journal of ours, and nothing it leads to is touched.
    const QString journalName = QFile::decodeName(undoName(path));
    int journal = openRegular(journalName, O_RDWR);
    if (journal < 0 && errno == EACCES)
        journal = openRegular(journalName, O_RDONLY);  // rolled back all the same, then removed
    if (journal < 0) {
        if (errno == ELOOP || errno == ENOTSUP || errno == EMLINK) {
            logLine("files", QStringLiteral("%1: dropped an undo journal that is not a file of its own").arg(path));
            dropUndo(path);
        }
        return true;  // none (another process finished it first)
    }
    struct stat js {};
    if (::fstat(journal, &js) == 0 && foreignJournal(js)) {
        ::close(journal);
        return refuseForeign(path);
    }
    QByteArray bytes;
    if (::fstat(journal, &js) == 0 && js.st_size > 0) {
        bytes.resize(qsizetype(js.st_size));
        bytes.truncate(qsizetype(std::max<int64_t>(readUpToFd(journal, 0, bytes.data(), size_t(bytes.size())), 0)));
    }
    if (bytes.isEmpty()) {  // a committed patch's
        ::close(journal);
        dropUndo(path);
        return true;
    }
    const std::optional<Undo> u = decodeUndo(bytes);
    struct stat st {};
    // A patch never shortens its file, nor makes it longer than its last piece: a file of
    // another length, device, inode or name is not the one the journal was written for
    // (replaced, cut by another writer, or a journal copied beside another file).
    const bool ours = u && ::fstat(fd, &st) == 0 && uint64_t(st.st_ino) == u->inode &&
                      (!u->device || uint64_t(st.st_dev) == *u->device) && int64_t(st.st_size) >= u->length &&
                      (!u->after || int64_t(st.st_size) <= *u->after) && (!u->name || *u->name == fileName(path));
    if (!ours) {
        ::close(journal);
        logLine("files", QStringLiteral("%1: dropped an undo journal %2")
                             .arg(path, u ? QStringLiteral("of other bytes") : QStringLiteral("cut short")));
        dropUndo(path);
        return true;
    }
    if (!rollBack(fd, *u)) {
        const int err = errno;
        ::close(journal);
        logLine("files",
                QStringLiteral("%1: an unfinished patch could not be rolled back (%2)").arg(path, reason(err)));
        errno = err;
        return false;
    }
    logLine("files", QStringLiteral("%1: an unfinished patch was rolled back").arg(path));
    // Emptied on the disk before it goes: were its name to come back after a power cut, it
    // would roll back a patch made since.
    const bool emptied = ::ftruncate(journal, 0) == 0 && flushFile(journal) == 0;
    ::close(journal);
    dropUndo(path);
    if (!emptied)
        (void)syncFolder(path);  // its removal, then, on the disk
    return true;
}

// Every touch of a file through this layer starts here: one look for a journal beside it, and
// the roll-back of one that a patch cut off left. False when a journal stands that could not be
// rolled back (the file may hold a record half new): a reader then reads nothing.
bool recover(const QString& path)
{
    struct stat js {};
    if (lstatBeneath(undoName(path).constData(), &js) != 0)
        return true;
    if (S_ISREG(js.st_mode) && foreignJournal(js))
        return refuseForeign(path);  // nothing to wait for: it is not played back
    const int fd = openRegular(path, O_RDWR);
    if (fd < 0) {
        if (errno == ENOENT) {  // no file for it to undo
            logLine("files", QStringLiteral("%1: dropped an undo journal without its file").arg(path));
            dropUndo(path);
            return true;
        }
        // Read-only to us: the old bytes cannot be put back here.
        logOnce(path, "undo-readonly",
                QStringLiteral("%1: an unfinished patch could not be rolled back: the file cannot be opened for "
                               "writing (%2); it is not read until it can")
                    .arg(path, reason(errno)));
        return false;
    }
    // Against a patch of another thread or process in flight: it holds the lock until its
    // journal is committed. One held past the bound leaves the file unread, as one that could
    // not be rolled back.
    if (!lockBounded(fd)) {
        ::close(fd);
        logOnce(path, "undo-locked",
                QStringLiteral("%1: an unfinished patch was not rolled back: %2").arg(path, reason(EWOULDBLOCK)));
        errno = EWOULDBLOCK;
        return false;
    }
    const bool ok = recoverLocked(path, fd);
    ::close(fd);
    return ok;
}

// The file at path locked against patches while a replacement takes its name (unlocked when
// destroyed); nothing to lock when there is no file yet.
class ReplaceLock {
public:
    explicit ReplaceLock(const QString& path) : m_fd(openBeneath(native(path).constData(), O_RDONLY | O_NONBLOCK))
    {
        m_held = m_fd < 0 || lockBounded(m_fd);
    }
    // False when another holds the lock past the bound: a patch of its may be in flight, and a
    // replacement now would leave it in a file renamed away. Nothing is replaced (EWOULDBLOCK).
    bool held() const { return m_held; }
    ~ReplaceLock()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    ReplaceLock(const ReplaceLock&) = delete;
    ReplaceLock& operator=(const ReplaceLock&) = delete;

private:
    int m_fd;
    bool m_held = true;
};

}  // namespace

int openRegular(const QString& path, int flags, unsigned mode)
{
    // Not blocking: a pipe or a device put in a store's place would hold the open; a regular
    // file ignores the flag.
    // Every name below a trusted folder is taken as it stands (platform/TrustedFolder.h).
    // Cut only once the file is known to be one to write: a file of another name's is never cut.
    const int fd = openBeneath(native(path).constData(), (flags & ~O_TRUNC) | O_NONBLOCK, mode_t(mode));
    if (fd < 0)
        return -1;
    struct stat st {};
    int error = 0;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        error = ENOTSUP;
    // A file with another name as well may be anyone's: in a folder others may write to, a hard
    // link to a file of the operator's would have it written through this name.
    else if ((flags & O_ACCMODE) != O_RDONLY && st.st_nlink > 1)
        error = EMLINK;
    else if ((flags & O_TRUNC) && (flags & O_ACCMODE) != O_RDONLY && st.st_size > 0 && ::ftruncate(fd, 0) != 0)
        error = errno;
    if (!error)
        return fd;
    ::close(fd);
    errno = error;
    return -1;
}

void trustFolder(const QString& folder)
{
    if (!folder.isEmpty())
        platform::trustFolder(fsPath(folder));
}

void trustChosenFolder(const QString& folder)
{
    if (!folder.isEmpty())
        platform::trustChosenFolder(fsPath(folder));
}

bool makeFolder(const QString& folder) { return platform::makeFolders(fsPath(folder)) == 0; }

QString reasonText(int error)
{
    if (error == ELOOP)
        return QStringLiteral("it is a symbolic link, which is never followed");
    if (error == ENOTSUP)
        return QStringLiteral("it is not a regular file");
    if (error == EOVERFLOW)
        return QStringLiteral("it is larger than a file of its kind can be");
    if (error == EMLINK)
        return QStringLiteral("it is a hard link to a file of another name, which is never written through");
    if (error == EWOULDBLOCK)
        return QStringLiteral("another program holds its lock");
    if (error == ENOTRECOVERABLE)
        return QStringLiteral(
            "the undo journal beside it was made by another account or may be written by one, "
            "and is never played back");
    return QString::fromLocal8Bit(std::strerror(error ? error : EIO));
}

// Every failed save is told, here and only here, so no store reports a write that did not
// happen: the operator sees which file and why ("No space left on device").
void tellSaveFailure(const QString& path, int error)
{
    logLine("files", QStringLiteral("could not save %1 (%2)").arg(path, reason(error)));
    AfxMessageBox(QStringLiteral("The file %1 could not be saved: %2.").arg(path, reason(error)), MB_ICONERROR);
}

void tellNotOpened(const QString& path, int error)
{
    logLine("files", QStringLiteral("did not open %1 (%2)").arg(path, reason(error)));
    AfxMessageBox(QStringLiteral("The file %1 was not opened: %2.").arg(path, reason(error)), MB_ICONERROR);
}

std::optional<int64_t> size(const QString& path)
{
    (void)recover(path);  // the length is true either way; the bytes are what a reader must not see
    struct stat st {};
    if (lstatBeneath(native(path).constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;  // a link is no store's file
    return int64_t(st.st_size);
}

bool exists(const QString& path) { return size(path).has_value(); }

bool sameFile(const QString& a, const QString& b)
{
    struct stat sa {
    }, sb{};
    if (::stat(native(a).constData(), &sa) == 0 && ::stat(native(b).constData(), &sb) == 0)
        return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
    return QDir::cleanPath(QDir().absoluteFilePath(a)) == QDir::cleanPath(QDir().absoluteFilePath(b));
}

std::optional<QByteArray> readOpened(int fd, int64_t limit)
{
    struct stat st {};
    if (::fstat(fd, &st) == 0 && int64_t(st.st_size) > limit) {
        errno = EOVERFLOW;
        return std::nullopt;
    }
    QByteArray b;
    int64_t got = 0;
    // The length at the open; a file that grows meanwhile is read on to its end, up to the bound.
    for (int64_t n = std::min(int64_t(st.st_size), limit) + 1; got >= 0;
         n = std::min(int64_t(b.size()) * 2, limit + 1)) {
        b.resize(qsizetype(n));
        const int64_t r = readUpToFd(fd, got, b.data() + got, size_t(n - got));
        if (r < 0)
            got = -1;
        else if ((got += r) < n)
            break;
        else if (got > limit) {
            errno = EOVERFLOW;
            return std::nullopt;
        }
    }
    if (got < 0)
        return std::nullopt;
    b.truncate(qsizetype(got));
    return b;
}

std::optional<QByteArray> readAll(const QString& path, int64_t limit)
{
    if (path.startsWith(QLatin1String(":/"))) {  // compiled in: in memory, nothing to guard
        QFile resource(path);
        if (!resource.open(QIODevice::ReadOnly)) {
            errno = ENOENT;
            return std::nullopt;
        }
        if (resource.size() > limit) {
            errno = EOVERFLOW;
            return std::nullopt;
        }
        return resource.readAll();
    }
    if (!recover(path))
        return std::nullopt;
    const int fd = openRegular(path, O_RDONLY);
    if (fd < 0)
        return std::nullopt;
    std::optional<QByteArray> b = readOpened(fd, limit);
    const int err = errno;
    ::close(fd);
    errno = err;
    return b;
}

bool openForReading(QFile& file, const QString& path, QIODevice::OpenMode extra)
{
    file.close();
    if (!recover(path))
        return false;
    const int fd = openRegular(path, O_RDONLY);
    if (fd < 0)
        return false;
    if (!file.open(fd, QIODevice::ReadOnly | extra, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        errno = EIO;
        return false;
    }
    return true;
}

bool refused(int error)
{
    return error == ELOOP || error == ENOTSUP || error == EMLINK || error == EOVERFLOW || error == EWOULDBLOCK ||
           error == ENOTRECOVERABLE;
}

namespace {

// Files whose lock the window thread found held past its bound: it does not wait on one again
// (each touch of the file would stop the window for the whole bound once more) while the file
// stands unchanged (the same file, not written since: its change time) and until it has its lock.
using HeldFile = std::tuple<dev_t, ino_t, time_t, long>;
std::mutex g_heldMutex;
std::set<HeldFile> g_held;

}  // namespace

bool lockBounded(int fd)
{
    // Another station's patch or replacement holds the lock for its writes and flushes: tens of
    // milliseconds, some hundreds on a loaded disk or a share (and a whole file's replacement
    // longer). A holder past the bound is no save in flight. The window thread's bound is
    // shorter, but above those flushes, so that two stations saving one file at once never turn
    // into a refused save.
    using namespace std::chrono;
    const QCoreApplication* app = QCoreApplication::instance();
    const bool window = app && QThread::currentThread() == app->thread();
    struct stat st {};
    const bool known = ::fstat(fd, &st) == 0;
    const HeldFile file{st.st_dev, st.st_ino, st.st_ctim.tv_sec, st.st_ctim.tv_nsec};
    bool again = false;
    if (window && known) {
        const std::lock_guard lock(g_heldMutex);
        again = g_held.count(file) != 0;
    }
    const auto deadline = steady_clock::now() + (again ? milliseconds(0) : window ? seconds(2) : seconds(10));
    const auto remember = [&](bool held) {
        if (!window || !known)
            return;
        const std::lock_guard lock(g_heldMutex);
        if (!held) {
            g_held.erase(file);
            return;
        }
        if (g_held.size() >= 256)
            g_held.clear();
        g_held.insert(file);
    };
    auto pause = milliseconds(1);
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            remember(false);
            return true;
        }
        if (errno == EINTR)
            continue;
        if (errno != EWOULDBLOCK)
            return true;  // no lock to be had here (as before: the file is used unlocked)
        if (steady_clock::now() >= deadline) {
            remember(true);
            errno = EWOULDBLOCK;
            return false;
        }
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, milliseconds(20));
    }
}

int otherKind(const QString& path)
{
    struct stat st {};
    if (lstatBeneath(native(path).constData(), &st) != 0)
        return errno == ELOOP ? ELOOP : 0;  // a link on the way below a trusted folder
    if (S_ISREG(st.st_mode))
        return 0;
    return S_ISLNK(st.st_mode) ? ELOOP : ENOTSUP;
}

bool remove(const QString& path) { return unlinkBeneath(native(path).constData()) == 0; }

int64_t readUpTo(const QString& path, int64_t offset, void* buffer, size_t n)
{
    if (!recover(path))
        return -1;
    const int fd = openRegular(path, O_RDONLY);
    if (fd < 0)
        return -1;
    const int64_t got = readUpToFd(fd, offset, buffer, n);
    ::close(fd);
    return got;
}

bool readAt(const QString& path, int64_t offset, void* buffer, size_t n)
{
    return readUpTo(path, offset, buffer, n) == int64_t(n);
}

QByteArray readAt(const QString& path, int64_t offset, int64_t length)
{
    if (offset < 0 || length <= 0)
        return {};
    QByteArray b(qsizetype(length), '\0');
    const int64_t got = readUpTo(path, offset, b.data(), size_t(length));
    b.truncate(qsizetype(std::max<int64_t>(got, 0)));
    return b;
}

bool replace(const QString& path, const QByteArray& bytes, int* error)
{
    recover(path);                 // a journal left would roll old bytes into the new file
    const ReplaceLock lock(path);  // a patch in flight ends first; one after it patches the new file
    int err = lock.held() ? 0 : EWOULDBLOCK;
    if (!err && platform::replaceFile(fsPath(path), span(bytes), &err))
        return true;
    logLine("files", QStringLiteral("could not save %1 (%2)").arg(path, reason(err)));
    if (error)
        *error = err ? err : EIO;
    return false;
}

bool replace(const QString& path, const QByteArray& bytes)
{
    recover(path);
    int error = 0;
    {
        const ReplaceLock lock(path);
        if (!lock.held())
            error = EWOULDBLOCK;
        else if (platform::replaceFile(fsPath(path), span(bytes), &error))
            return true;
    }
    // Told once the file is let go: the box runs events, and a patch of this file from one of
    // them would wait on the lock behind a box nobody can answer.
    tellSaveFailure(path, error);
    return false;
}

bool replacePrivate(const QString& path, const QByteArray& bytes)
{
    recover(path);
    int error = 0;
    if (platform::replaceFile(fsPath(path), span(bytes), &error, FileAccess::Private))
        return true;
    tellSaveFailure(path, error);
    return false;
}

QString keepAside(const QString& path, const QString& tag)
{
    // A copy, not a move: the file keeps its name until its replacement takes it.
    recover(path);
    int error = 0;
    const std::filesystem::path aside = platform::keepAside(fsPath(path), tag.toStdString(), KeepAside::Copy, &error);
    if (aside.empty()) {
        logLine("files", QStringLiteral("could not keep %1 aside (%2)").arg(path, reason(error)));
        return {};
    }
    const QString name = fromFs(aside);
    logLine("files", QStringLiteral("%1 kept as %2").arg(path, name));
    return name;
}

bool keepAsideAndTell(const QString& path, const QString& what, int64_t len, int64_t kept, const QString& unit)
{
    const QString aside = keepAside(path);
    if (aside.isEmpty()) {
        AfxMessageBox(
            QStringLiteral("The %1 %2 has an unexpected length and could not be kept aside; it was left as it is.")
                .arg(what, path),
            MB_ICONERROR);
        return false;
    }
    AfxMessageBox(QStringLiteral("The %1 %2 (%3 bytes) has an unexpected length: %4 whole %5 were kept; the original "
                                 "file is kept as %6.")
                      .arg(what, path)
                      .arg(len)
                      .arg(kept)
                      .arg(unit, aside),
                  MB_ICONWARNING);
    return true;
}

bool reset(const QString& path, const QByteArray& fresh, const QString& tag)
{
    if (size(path).value_or(0) > 0 && keepAside(path, tag).isEmpty())
        return false;
    return replace(path, fresh);
}

QByteArray repair(const QString& path, qsizetype expected, const Converter& convert,
                  const std::function<QByteArray()>& defaults)
{
    const std::optional<QByteArray> now = readAll(path);
    if (now && now->size() == expected)
        return *now;
    if (now && convert)
        if (std::optional<QByteArray> converted = convert(*now); converted && !converted->isEmpty()) {
            replace(path, *converted);
            return *converted;
        }
    QByteArray fresh = defaults();
    reset(path, fresh);
    return fresh;
}

bool replaceAll(const std::vector<std::pair<QString, QByteArray>>& files, QString* error)
{
    std::vector<std::filesystem::path> temps;
    const auto dropAll = [&temps] {
        for (const auto& t : temps)
            unlinkBeneath(t);
    };
    for (const auto& [path, bytes] : files) {
        recover(path);
        int err = 0;
        std::filesystem::path t = writeBeside(fsPath(path), span(bytes), &err);
        if (t.empty()) {
            if (error)
                *error = path + QStringLiteral(": ") + reason(err);
            else
                tellSaveFailure(path, err);
            dropAll();  // no target touched
            return false;
        }
        temps.push_back(std::move(t));
    }
    for (size_t i = 0; i < files.size(); ++i) {
        int err = 0;
        {
            const ReplaceLock lock(files[i].first);
            if (lock.held() && putInPlace(temps[i], fsPath(files[i].first)) == 0)
                continue;
            err = lock.held() ? errno : EWOULDBLOCK;
        }
        for (size_t j = i; j < temps.size(); ++j)
            unlinkBeneath(temps[j]);
        if (error)
            *error = files[i].first + QStringLiteral(": ") + reason(err);
        else
            tellSaveFailure(files[i].first, err);  // with the file let go, as by replace
        return false;
    }
    return true;
}

namespace {
// check (when given) looks at what the first piece covers once the file is locked; a patch it
// refuses writes nothing and sets *declined.
struct PatchCheck {
    const std::function<bool(const QByteArray&)>& unchanged;
    bool* declined;
};
size_t patch(const QString& path, const std::vector<Piece>& pieces, Missing missing, int* errorOut,
             const PatchCheck* check = nullptr);
}  // namespace

bool writeAt(const QString& path, int64_t offset, const void* bytes, size_t n, Missing missing)
{
    return patch(path, {{offset, bytes, n}}, missing, nullptr) == 1;
}

bool writeAt(const QString& path, int64_t offset, const void* bytes, size_t n, Missing missing, int* error)
{
    int err = 0;
    const bool ok = patch(path, {{offset, bytes, n}}, missing, &err) == 1;
    if (error)
        *error = err;
    return ok;
}

size_t writePieces(const QString& path, const std::vector<Piece>& pieces, Missing missing)
{
    return patch(path, pieces, missing, nullptr);
}

bool writeAt(const QString& path, int64_t offset, const QByteArray& bytes, Missing missing)
{
    return writeAt(path, offset, bytes.constData(), size_t(bytes.size()), missing);
}

bool writeAtIf(const QString& path, int64_t offset, const QByteArray& bytes,
               const std::function<bool(const QByteArray& held)>& unchanged, bool* declined, int* error)
{
    bool refused = false;
    int err = 0;
    const PatchCheck check{unchanged, &refused};
    const bool ok = patch(path, {{offset, bytes.constData(), size_t(bytes.size())}}, Missing::Fail, &err, &check) == 1;
    if (declined)
        *declined = refused;
    if (error)
        *error = refused ? 0 : err;
    return ok;
}

namespace {

// The file at path open and locked for a patch: the one that holds the name once the lock is
// ours, so that a patch never lands in a file a replacement has renamed away meanwhile. -1 with
// errno when it cannot be opened.
int openLockedForPatch(const QString& path, Missing missing)
{
    for (int tries = 0;; ++tries) {
        const int fd = openForPatch(path, missing);
        if (fd < 0)
            return -1;
        // One patch of the file at a time, and none while a reader rolls a journal back or a
        // replacement takes the name.
        if (!lockBounded(fd)) {
            ::close(fd);
            errno = EWOULDBLOCK;
            return -1;
        }
        struct stat held {
        }, named{};
        if (::fstat(fd, &held) != 0 || tries == 100)
            return fd;  // a name that keeps changing under us: this file, as before the lock
        const bool gone = lstatBeneath(native(path).constData(), &named) != 0;
        if (!gone && held.st_ino == named.st_ino && held.st_dev == named.st_dev)
            return fd;
        ::close(fd);  // replaced or removed meanwhile: the file that holds the name now, if any
    }
}

// A failed save told to the operator, or (errorOut given) logged and passed to the caller.
void failed(const QString& path, int error, int* errorOut)
{
    if (!errorOut) {
        tellSaveFailure(path, error);
        return;
    }
    logLine("files", QStringLiteral("could not save %1 (%2)").arg(path, reason(error)));
    *errorOut = error ? error : EIO;
}

size_t patch(const QString& path, const std::vector<Piece>& pieces, Missing missing, int* errorOut,
             const PatchCheck* check)
{
    const int fd = openLockedForPatch(path, missing);
    if (fd < 0) {
        failed(path, errno, errorOut);
        return 0;
    }
    int error = 0;
    if (!recoverLocked(path, fd))
        error = errno ? errno : EIO;  // the old journal still stands: no new one over it
    struct stat st {};
    if (!error && ::fstat(fd, &st) != 0)
        error = errno;
    if (!error && check && !pieces.empty() && pieces[0].offset >= 0) {
        // Looked at after any cut-off patch was rolled back, and before anything is written.
        QByteArray held(qsizetype(pieces[0].size), Qt::Uninitialized);
        const int64_t got = readUpToFd(fd, pieces[0].offset, held.data(), pieces[0].size);
        if (got < 0) {
            error = errno ? errno : EIO;
        } else {
            held.truncate(qsizetype(got));
            if (!check->unchanged(held)) {
                *check->declined = true;
                ::close(fd);
                return 0;
            }
        }
    }
    // What the pieces cover now (up to the first that cannot be written), read straight into
    // the journal's bytes; undo's pieces look into them.
    Undo undo;
    undo.device = uint64_t(st.st_dev);
    undo.inode = uint64_t(st.st_ino);
    undo.length = int64_t(st.st_size);
    undo.after = undo.length;
    undo.name = fileName(path);
    size_t valid = 0;
    size_t journalSize = kUndoFixed + size_t(undo.name->size()) + 4 + 4;
    while (!error && valid < pieces.size() && pieces[valid].offset >= 0) {
        journalSize +=
            12 + size_t(std::clamp<int64_t>(undo.length - pieces[valid].offset, 0, int64_t(pieces[valid].size)));
        undo.after = std::max<int64_t>(*undo.after, pieces[valid].offset + int64_t(pieces[valid].size));
        ++valid;
    }
    if (undo.name->size() > 0xFFFF)
        error = ENAMETOOLONG;
    QByteArray journal(qsizetype(error ? 0 : journalSize), Qt::Uninitialized);
    bool same = !error && valid == pieces.size();  // the file already holds every piece's bytes
    if (!error) {
        auto* d = reinterpret_cast<uint8_t*>(journal.data());
        std::memcpy(d, kUndoMagic, 8);
        rec::putLe64(d, 8, *undo.device);
        rec::putLe64(d, 16, undo.inode);
        rec::putLe64(d, 24, uint64_t(undo.length));
        rec::putLe64(d, 32, uint64_t(*undo.after));
        rec::putLe16(d, 40, uint16_t(undo.name->size()));
        std::memcpy(d + kUndoFixed, undo.name->constData(), size_t(undo.name->size()));
        size_t at = kUndoFixed + size_t(undo.name->size());
        rec::putLe32(d, at, uint32_t(valid));
        at += 4;
        for (size_t i = 0; i < valid; ++i) {
            const Piece& piece = pieces[i];
            const size_t held = size_t(std::clamp<int64_t>(undo.length - piece.offset, 0, int64_t(piece.size)));
            rec::putLe64(d, at, uint64_t(piece.offset));
            rec::putLe32(d, at + 8, uint32_t(held));
            at += 12;
            QByteArray before = QByteArray::fromRawData(journal.constData() + at, qsizetype(held));
            if (held && !readAtFd(fd, piece.offset, d + at, held)) {
                error = errno ? errno : EIO;
                break;
            }
            same = same && held == piece.size && (held == 0 || std::memcmp(d + at, piece.data, held) == 0);
            undo.pieces.push_back({piece.offset, std::move(before)});
            at += held;
        }
        if (!error)
            rec::putLe32(d, at, undoChecksum(journal.constData(), at));
    }
    // A save of what the file already holds (a report run again) writes and flushes nothing.
    if (same) {
        ::close(fd);
        return pieces.size();
    }
    // One piece inside one 512-byte sector of the file as it is: its write reaches the disk
    // whole or not at all (sector writes are atomic, and a signal cannot split one small
    // write), so it needs no journal: one flush instead of four for a salary record.
    const bool oneSector = valid == 1 && pieces[0].size > 0 &&
                           pieces[0].offset + int64_t(pieces[0].size) <= undo.length &&
                           pieces[0].offset / 512 == (pieces[0].offset + int64_t(pieces[0].size) - 1) / 512;
    int journalFd = -1;
    if (!error && valid > 0 && !oneSector)
        journalFd = writeJournal(path, journal, st, &error);  // its name flushed too: found after a power cut
    size_t done = 0, cut = SIZE_MAX;
    bool rollBackNow = false;
    while (!error && done < valid) {
        const Piece& piece = pieces[done];
        if (!writeAllAt(fd, static_cast<const char*>(piece.data), piece.size, piece.offset)) {
            // Cut short (a full disk): the patch is one, so every piece is put back and what
            // they added at the end cut off again.
            error = errno ? errno : EIO;
            rollBackNow = true;
            cut = done;
            break;
        }
        ++done;
    }
    if (!error && done < pieces.size())
        error = EINVAL;  // a piece at a negative offset
    // Down on the disk before the caller goes on; a failed flush may mean that any of the
    // writes never reached the file, so the file is rolled back whole.
    if (!rollBackNow && done > 0 && flushFile(fd) != 0 && !error) {
        error = errno ? errno : EIO;
        rollBackNow = true;
    }
    if (journalFd >= 0) {
        // Committed: an emptied journal is dropped by every reader, so nothing later rolls the
        // patch back, even when the journal's name cannot be removed or outlives a power cut.
        // A journal that cannot be emptied would roll the patch back at the next touch: it is
        // rolled back now and the save reported failed.
        if (!rollBackNow && (::ftruncate(journalFd, 0) != 0 || flushFile(journalFd) != 0)) {
            if (!error)
                error = errno ? errno : EIO;
            rollBackNow = true;
        }
        ::close(journalFd);
    }
    bool keepJournal = false;
    if (rollBackNow) {
        done = 0;
        keepJournal = !rollBack(fd, undo, cut) && journalFd >= 0;  // kept: the next touch rolls it back
    }
    if (journalFd >= 0 && !keepJournal)
        dropUndo(path);
    if (::close(fd) != 0 && !error) {
        error = errno;
        done = 0;
    }
    if (error)
        failed(path, error, errorOut);
    return done;
}

}  // namespace

bool append(const QString& path, const QByteArray& bytes)
{
    const int fd = openLockedForPatch(path, Missing::Create);
    if (fd < 0) {
        tellSaveFailure(path, errno);
        return false;
    }
    int error = 0;
    if (!recoverLocked(path, fd))
        error = errno ? errno : EIO;
    struct stat st {};
    if (!error && ::fstat(fd, &st) != 0)
        error = errno;
    if (!error && !writeAllAt(fd, bytes.constData(), size_t(bytes.size()), int64_t(st.st_size))) {
        error = errno ? errno : EIO;
        (void)!::ftruncate(fd, st.st_size);
    }
    if (flushFile(fd) != 0 && !error) {
        error = errno ? errno : EIO;
        (void)!::ftruncate(fd, st.st_size);  // it may not all have reached the disk
    }
    if (::close(fd) != 0 && !error)
        error = errno;
    if (error)
        tellSaveFailure(path, error);
    return !error;
}

}  // namespace platform::storefile
