#pragma once
// The one way a store touches its files. Each policy is decided here, once:
//  - A whole file is replaced through replaceFile (platform/AtomicFile): a temporary file beside
//    it, flushed, renamed over it. A crash leaves the old or the new file, never half of one.
//  - A file of unknown size (or head) is copied aside before it is replaced, so its name never
//    goes missing and its bytes are never lost; one that cannot be copied is left alone.
//  - Records are patched in place (writeAt) only in a file that exists, unless the caller asks
//    for it to be made, and reach the disk before the call returns, so patches made one after
//    another land in that order. What a patch covers is first written to "<file>.undo" and
//    flushed; the journal is removed once the patch is down. A patch cut off (the process killed,
//    the machine stopped) leaves it, and the next touch of the file here (any read, size, patch
//    or replacement) puts the old bytes back first: a record is old or new, never half of each.
//    A single piece inside one 512-byte sector of the file needs no journal (it reaches the disk
//    whole or not at all), and a patch of bytes the file already holds writes nothing.
//    A journal another account made, or one others may write, is never played back: the file is
//    then not read (ENOTRECOVERABLE) until the journal is gone.
//  - No lock on a file is waited for without a bound (lockBounded): a file whose lock another
//    program holds past it is not read, patched or replaced (EWOULDBLOCK).
//  - Files written together (replaceAll) are all written and flushed before any takes the place
//    of its target.
// Failures of a replacement and every kept-aside copy are logged; a failed save is told to the
// operator with the file and the reason. A patch cut short puts back what it covered.
#include <QByteArray>
#include <QIODevice>
#include <QString>

class QFile;

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace platform::storefile {

// ---- opening ----

// The file at path opened with the open(2) flags given, only when its name is a regular file of
// its own: -1 with errno otherwise, ELOOP for a symbolic link (never followed: in a folder others
// may write to, it may lead anywhere) and ENOTSUP for any other kind of file (a pipe, a device).
// Opened for writing, the file must have no other name: EMLINK for a hard link (a planted one
// would have a file of the operator's written through it); O_TRUNC cuts it only then.
int openRegular(const QString& path, int flags, unsigned mode = 0666);
// The application's own folders (data, server): below them no subfolder is reached through a
// link, by any call here or by replaceFile/keepAside (platform/TrustedFolder.h).
void trustFolder(const QString& folder);
// A folder the operator chose outside them (a backup or export folder): reached as named up to
// its own name, which is never a link, and walked below it as a trusted folder is.
void trustChosenFolder(const QString& folder);
// Makes folder and the missing folders above it, none of them through a link below a trusted
// folder: false with errno otherwise (ELOOP for a link on the way).
bool makeFolder(const QString& folder);
// The text told to the operator for an errno value of a file of this layer ("No space left on
// device"; a symbolic link refused by openRegular says so).
QString reasonText(int error);

// ---- reading ----

// The size of the file, or nullopt when there is no regular file at path.
std::optional<int64_t> size(const QString& path);
bool exists(const QString& path);
// Whether two names reach one file, whatever their spelling (a linked folder, "sub/.."): the
// same device and inode, or, where either is no file yet, the same path once made absolute and
// clean. Asks only (nothing is opened); a writer onto a store's own file takes the store's way.
bool sameFile(const QString& a, const QString& b);
// No file is read whole past this many bytes unless its store gives a bound of its own: a file
// in a shared folder may claim any length (a sparse one costs its planter nothing), and a buffer
// sized from it ends the client.
constexpr int64_t kWholeFileLimit = int64_t(256) << 20;
// The whole file, or nullopt when it cannot be opened or read; a file of more than limit bytes
// is not read (errno EOVERFLOW, told by reasonText as a file larger than its kind can be). A
// resource compiled in (":/...") is read as well.
std::optional<QByteArray> readAll(const QString& path, int64_t limit = kWholeFileLimit);
// The whole of a file already open (by openRegular), from its start; nullopt (errno set) when it
// cannot be read or holds more than limit bytes.
std::optional<QByteArray> readOpened(int fd, int64_t limit = kWholeFileLimit);
// The file opened for reading into file (which owns the descriptor), through openRegular: never
// through a link, never waiting on a pipe. False (errno set) otherwise; file is then closed.
// extra: more of the open mode (Unbuffered).
bool openForReading(QFile& file, const QString& path, QIODevice::OpenMode extra = {});
// True for the errno values of a file this layer refused to open or read as it stands (a symbolic
// link, not a regular file, a hard link opened for writing, past its bound): a name to tell the
// operator about, unlike a file merely missing, and one the system's own texts would not explain
// (reasonText does).
bool refused(int error);
// The lock of a file others can reach (fd open on it), taken without waiting on them for long:
// another station's patch holds it for a write and a flush, a holder past the bound (2 s on the
// window thread, which must keep painting, 10 s off it) is taken to hold it for good, and the
// window thread does not wait on that file again while it stands unwritten and until it has
// had its lock. False, errno EWOULDBLOCK, when it was not had; a lock the file system cannot
// give is no refusal (true).
bool lockBounded(int fd);
// Something other than a regular file of its own stands at path (a link, a pipe, a folder):
// the errno value openRegular gives for it (ELOOP, ENOTSUP), 0 when there is none or it is one.
int otherKind(const QString& path);
// The file's name removed (a link's own name, never what it leads to), no folder on the way
// reached through a link below a trusted folder; false with errno otherwise (ENOENT: none).
bool remove(const QString& path);
// Up to n bytes at offset, fewer where the file ends; the count read, -1 when the file cannot
// be opened or read.
int64_t readUpTo(const QString& path, int64_t offset, void* buffer, size_t n);
// Exactly n bytes at offset, or false.
bool readAt(const QString& path, int64_t offset, void* buffer, size_t n);
// length bytes at offset; short (or empty) when the file ends before or cannot be read.
QByteArray readAt(const QString& path, int64_t offset, int64_t length);

// ---- whole files ----

// The new content of path; false (the old file unchanged) when it could not be put in place.
// Every failed save below is told to the operator (the file and the reason) unless the caller
// takes the reason itself (error given) to tell in its own words.
bool replace(const QString& path, const QByteArray& bytes);
// The same, the failure the caller's to tell: *error is the errno value.
bool replace(const QString& path, const QByteArray& bytes, int* error);
// A file that holds secrets (operators' or accounts' passwords): made 0600 and, when it replaces
// a file, never left with a permission for others (the rest of that file's mode is kept). Every
// other store file is made with the umask and keeps the mode of the file it replaces.
bool replacePrivate(const QString& path, const QByteArray& bytes);
// Tells the operator that path could not be saved and why (errno value error), as every failed
// save here is told; for a writer that streams its file (appended texts).
void tellSaveFailure(const QString& path, int error);
// Tells the operator that path was not opened and why (errno value error): for a file refused
// on the way in (a link in its place or on its way, a file that is not a regular one).
void tellNotOpened(const QString& path, int error);
// Copies the file to "<path>.<tag>-<yyyyMMdd-hhmmss>[-n]"; the copy's name, or empty when none
// could be made.
QString keepAside(const QString& path, const QString& tag = QStringLiteral("unknown"));
// Before whole records of a file of an unexpected length are kept and the rest dropped: the
// original is kept aside and the operator told what was kept and where the copy is ("The users
// file <path> (<len> bytes) has an unexpected length: <kept> whole <unit> were kept; …").
// False, with its own message, when no copy could be made: the caller then leaves the file.
bool keepAsideAndTell(const QString& path, const QString& what, int64_t len, int64_t kept, const QString& unit);
// A file of unknown size or head made afresh: kept aside first when it holds anything, and left
// alone (false) when it cannot be kept.
bool reset(const QString& path, const QByteArray& fresh, const QString& tag = QStringLiteral("unknown"));
// The file's bytes in their current layout. A file of size bytes is returned as it is. A file
// that convert accepts (it returns the new bytes) is rewritten converted. Any other file is
// reset to the defaults, as is a missing one; the defaults are returned even when the file
// could not be written.
using Converter = std::function<std::optional<QByteArray>(const QByteArray&)>;
QByteArray repair(const QString& path, qsizetype size, const Converter& convert,
                  const std::function<QByteArray()>& defaults);
// Several files replaced together: none is replaced unless all of them could be written. False
// with "<path>: <reason>" in *error otherwise (told to the operator when error is null).
bool replaceAll(const std::vector<std::pair<QString, QByteArray>>& files, QString* error = nullptr);

// ---- records in place ----

enum class Missing { Fail, Create };
// Writes bytes at offset of the file (made empty first when it is missing and Create is asked).
// A piece cut short (a full disk) is put back as it was and the file's old length kept.
// Pieces are written as one patch, in order, through one open of the file and one journal: all
// of them, or (one cut short, or not flushed) none, the file then as it was. The number
// written: all of them on success, 0 otherwise.
bool writeAt(const QString& path, int64_t offset, const void* bytes, size_t n, Missing missing = Missing::Fail);
bool writeAt(const QString& path, int64_t offset, const QByteArray& bytes, Missing missing = Missing::Fail);
// The same, the failure the caller's to tell: *error is the errno value.
bool writeAt(const QString& path, int64_t offset, const void* bytes, size_t n, Missing missing, int* error);
struct Piece {
    int64_t offset;
    const void* data;
    size_t size;
};
size_t writePieces(const QString& path, const std::vector<Piece>& pieces, Missing missing = Missing::Fail);
// writeAt made only when unchanged(held) says so, held being what the file holds at offset (as
// many bytes as the patch covers, fewer where the file ends), read under the patch's lock: no
// other patch or replacement comes between that look and the write. Refused: false with
// *declined set and nothing written. The failure the caller's to tell: *error is the errno value.
bool writeAtIf(const QString& path, int64_t offset, const QByteArray& bytes,
               const std::function<bool(const QByteArray& held)>& unchanged, bool* declined, int* error);
// Bytes added at the end of the file (made when missing), on the disk before the call returns.
// An addition cut short (a full disk) is cut off again: the file holds whole additions only.
bool append(const QString& path, const QByteArray& bytes);

}  // namespace platform::storefile
