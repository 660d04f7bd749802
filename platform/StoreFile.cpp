#include "platform/StoreFile.h"

#include "platform/AtomicFile.h"
#include "platform/Bytes.h"
#include "platform/Log.h"
#include "platform/MessageService.h"

#include <QFile>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <span>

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
QString reason(int error) { return QString::fromLocal8Bit(std::strerror(error ? error : EIO)); }

int openForPatch(const QString& path, Missing missing)
{
    // Read as well: a piece cut short is put back from what it covered.
    // A store made here gets what the umask leaves, as any file a program creates.
    return ::open(native(path).constData(), O_RDWR | O_CLOEXEC | (missing == Missing::Create ? O_CREAT : 0), 0666);
}

// ---- the undo journal of a patch in place ----
// A write that spans pages of a file can be cut between them (a process killed mid-write, a
// machine stopped), which would leave a record half new. So before a patch, what it covers is
// written to "<file>.undo" and flushed; the journal is removed once the patch is on the disk.
// A patch cut off in between leaves the journal, and the next touch of the file through this
// layer puts the old bytes back: the record is old or new, never a mix. A journal that is not
// whole was cut short before its patch began and is dropped; so is one written for a file that
// has since been replaced (another inode). The store's own bytes and name never change form.
//
// Layout, little-endian: "DRUNDO01", u64 inode of the file, i64 its length before the patch,
// u32 piece count; per piece i64 offset, u32 count and that many old bytes (those the file held
// there); last a CRC-32 of everything before it.
constexpr char kUndoMagic[] = "DRUNDO01";
constexpr size_t kUndoHead = 8 + 8 + 8 + 4;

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
    uint64_t inode = 0;
    int64_t length = 0;
    std::vector<UndoPiece> pieces;
};

// The journal as written, or nullopt when it is not whole (cut short, or not one of ours).
std::optional<Undo> decodeUndo(const QByteArray& b)
{
    const auto* d = reinterpret_cast<const uint8_t*>(b.constData());
    const size_t n = size_t(b.size());
    if (n < kUndoHead + 4 || std::memcmp(d, kUndoMagic, 8) != 0 ||
        rec::le32(d, n - 4) != undoChecksum(b.constData(), n - 4))
        return std::nullopt;
    Undo u;
    u.inode = rec::le64(d, 8);
    u.length = rec::les64(d, 16);
    if (u.length < 0)
        return std::nullopt;
    const uint32_t count = rec::le32(d, 24);
    size_t at = kUndoHead;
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

// The journal written whole and flushed; nothing left behind when it could not be.
bool writeJournal(const QByteArray& name, const QByteArray& journal, int* error)
{
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        *error = errno;
        return false;
    }
    bool ok = writeAllAt(fd, journal.constData(), size_t(journal.size()), 0) && flushFile(fd) == 0;
    *error = ok ? 0 : errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        *error = errno;
    }
    if (!ok)
        ::unlink(name.constData());
    if (!*error && !ok)
        *error = EIO;
    return ok;
}

// Puts back what the journal holds (the pieces in reverse order, the old length) and flushes it;
// false when the file could not be written.
bool rollBack(int fd, const Undo& u)
{
    for (auto p = u.pieces.rbegin(); p != u.pieces.rend(); ++p)
        if (!p->old.isEmpty() && !writeAllAt(fd, p->old.constData(), size_t(p->old.size()), p->offset))
            return false;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || (st.st_size > u.length && ::ftruncate(fd, off_t(u.length)) != 0))
        return false;
    return flushFile(fd) == 0;
}

void dropUndo(const QString& path)
{
    if (::unlink(undoName(path).constData()) == 0)
        flushFolder(fsPath(path).parent_path());
}

// With the file open (fd) and locked: a journal left beside it is rolled back and removed.
// False only when a whole journal could not be rolled back (it is then kept for the next try).
bool recoverLocked(const QString& path, int fd)
{
    QFile f(QFile::decodeName(undoName(path)));
    if (!f.open(QIODevice::ReadOnly))
        return true;  // none (another process finished it first)
    const std::optional<Undo> u = decodeUndo(f.readAll());
    f.close();
    struct stat st {};
    // A patch never shortens its file: one shorter than the journal's old length is not the
    // file the journal was written for (replaced, or cut by another writer).
    if (!u || ::fstat(fd, &st) != 0 || uint64_t(st.st_ino) != u->inode || int64_t(st.st_size) < u->length) {
        logLine("files", QStringLiteral("%1: dropped an undo journal %2")
                             .arg(path, u ? QStringLiteral("of other bytes") : QStringLiteral("cut short")));
        dropUndo(path);
        return true;
    }
    if (!rollBack(fd, *u)) {
        logLine("files",
                QStringLiteral("%1: an unfinished patch could not be rolled back (%2)").arg(path, reason(errno)));
        return false;
    }
    logLine("files", QStringLiteral("%1: an unfinished patch was rolled back").arg(path));
    dropUndo(path);
    return true;
}

// Every touch of a file through this layer starts here: one look for a journal beside it, and
// the roll-back of one that a patch cut off left.
void recover(const QString& path)
{
    const QByteArray journal = undoName(path);
    if (::access(journal.constData(), F_OK) != 0)
        return;
    const int fd = ::open(native(path).constData(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) {  // no file for it to undo
            logLine("files", QStringLiteral("%1: dropped an undo journal without its file").arg(path));
            dropUndo(path);
        }
        return;
    }
    // Against a patch of another thread or process in flight: it holds the lock until its
    // journal is gone.
    while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {}
    recoverLocked(path, fd);
    ::close(fd);
}

}  // namespace

// Every failed save is told, here and only here, so no store reports a write that did not
// happen: the operator sees which file and why ("No space left on device").
void tellSaveFailure(const QString& path, int error)
{
    logLine("files", QStringLiteral("could not save %1 (%2)").arg(path, reason(error)));
    AfxMessageBox(QStringLiteral("The file %1 could not be saved: %2.").arg(path, reason(error)), MB_ICONERROR);
}

std::optional<int64_t> size(const QString& path)
{
    recover(path);
    struct stat st {};
    if (::stat(native(path).constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    return int64_t(st.st_size);
}

bool exists(const QString& path) { return size(path).has_value(); }

std::optional<QByteArray> readAll(const QString& path)
{
    recover(path);
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return std::nullopt;
    QByteArray b = f.readAll();
    if (f.error() != QFile::NoError)
        return std::nullopt;
    return b;
}

int64_t readUpTo(const QString& path, int64_t offset, void* buffer, size_t n)
{
    recover(path);
    const int fd = ::open(native(path).constData(), O_RDONLY | O_CLOEXEC);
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
    recover(path);  // a journal left would roll old bytes into the new file
    int err = 0;
    if (platform::replaceFile(fsPath(path), span(bytes), &err))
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
    if (platform::replaceFile(fsPath(path), span(bytes), &error))
        return true;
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
        AfxMessageBox(QStringLiteral("The %1 %2 has an unexpected length and could not be kept aside; it was left as it is.")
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
            ::unlink(t.c_str());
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
    for (size_t i = 0; i < files.size(); ++i)
        if (putInPlace(temps[i], fsPath(files[i].first)) != 0) {
            const int err = errno;
            if (error)
                *error = files[i].first + QStringLiteral(": ") + reason(err);
            else
                tellSaveFailure(files[i].first, err);
            for (size_t j = i; j < temps.size(); ++j)
                ::unlink(temps[j].c_str());
            return false;
        }
    return true;
}

bool writeAt(const QString& path, int64_t offset, const void* bytes, size_t n, Missing missing)
{
    return writePieces(path, {{offset, bytes, n}}, missing) == 1;
}

bool writeAt(const QString& path, int64_t offset, const QByteArray& bytes, Missing missing)
{
    return writeAt(path, offset, bytes.constData(), size_t(bytes.size()), missing);
}

size_t writePieces(const QString& path, const std::vector<Piece>& pieces, Missing missing)
{
    const int fd = openForPatch(path, missing);
    if (fd < 0) {
        tellSaveFailure(path, errno);
        return 0;
    }
    // One patch of the file at a time, and none while a reader rolls a journal back.
    while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {}
    int error = 0;
    if (!recoverLocked(path, fd))
        error = errno ? errno : EIO;  // the old journal still stands: no new one over it
    struct stat st {};
    if (!error && ::fstat(fd, &st) != 0)
        error = errno;
    // What the pieces cover now (up to the first that cannot be written), read straight into
    // the journal's bytes; undo's pieces look into them.
    Undo undo;
    undo.inode = uint64_t(st.st_ino);
    undo.length = int64_t(st.st_size);
    size_t valid = 0;
    size_t journalSize = kUndoHead + 4;
    while (!error && valid < pieces.size() && pieces[valid].offset >= 0) {
        journalSize += 12 + size_t(std::clamp<int64_t>(undo.length - pieces[valid].offset, 0, int64_t(pieces[valid].size)));
        ++valid;
    }
    QByteArray journal(qsizetype(error ? 0 : journalSize), Qt::Uninitialized);
    bool same = !error && valid == pieces.size();  // the file already holds every piece's bytes
    if (!error) {
        auto* d = reinterpret_cast<uint8_t*>(journal.data());
        std::memcpy(d, kUndoMagic, 8);
        rec::putLe64(d, 8, undo.inode);
        rec::putLe64(d, 16, uint64_t(undo.length));
        rec::putLe32(d, 24, uint32_t(valid));
        size_t at = kUndoHead;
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
    const bool oneSector = valid == 1 && pieces[0].size > 0 && pieces[0].offset + int64_t(pieces[0].size) <= undo.length &&
                           pieces[0].offset / 512 == (pieces[0].offset + int64_t(pieces[0].size) - 1) / 512;
    bool journaled = false;
    if (!error && valid > 0 && !oneSector) {
        int err = 0;
        if (writeJournal(undoName(path), journal, &err)) {
            journaled = true;
            flushFolder(fsPath(path).parent_path());  // found after a power cut too
        } else {
            error = err;
        }
    }
    size_t done = 0;
    int64_t keep = undo.length;
    while (!error && done < valid) {
        const Piece& piece = pieces[done];
        if (!writeAllAt(fd, static_cast<const char*>(piece.data), piece.size, piece.offset)) {
            // Cut short (a full disk): the piece is put back and what it added at the end cut
            // off again; the pieces before it stay.
            error = errno;
            const QByteArray& before = undo.pieces[done].old;
            if (!before.isEmpty())
                writeAllAt(fd, before.constData(), size_t(before.size()), piece.offset);
            if (::fstat(fd, &st) == 0 && st.st_size > keep)
                (void)!::ftruncate(fd, off_t(keep));
            break;
        }
        keep = std::max<int64_t>(keep, piece.offset + int64_t(piece.size));
        ++done;
    }
    if (!error && done < pieces.size())
        error = EINVAL;  // a piece at a negative offset
    // Down on the disk before the caller goes on; a failed flush may mean that any of the
    // writes never reached the file, so the file is rolled back whole.
    if (flushFile(fd) != 0 && !error) {
        error = errno;
        done = 0;
        if (!rollBack(fd, undo) && journaled)
            journaled = false;  // kept: the next touch of the file rolls it back
    }
    if (journaled)
        dropUndo(path);
    if (::close(fd) != 0 && !error) {
        error = errno;
        done = 0;
    }
    if (error)
        tellSaveFailure(path, error);
    return done;
}

}  // namespace platform::storefile
