#pragma once
// A window that shows a whole store file (a table of time zones, holidays, names) saves it whole
// from what it read when it opened. Another station on the same data folder (or another window)
// may have saved the file since; a plain replacement would drop that save without a word. So such
// a window keeps a mark of what it read, and its save goes through replaceGuarded: the file is
// compared with the mark under the file's lock, and a file changed since is not replaced unless
// the operator says so.
//
// The mark is a digest of the bytes, not the file's identity or time: every replacement is a new
// file (a rename), so its inode always changes, our own saves included; the stores are of a fixed
// size, and the time of a shared folder may be too coarse (whole seconds, two on some shares) to
// tell two saves in one tick apart. The bytes tell exactly whether what the window read is still
// what the file holds.
#include "platform/AtomicFile.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

namespace platform::storefile {

class ReadMark {
public:
    // Nothing read through a mark (SQL mode, a file not read yet): a save is not guarded.
    ReadMark() = default;
    // What a read gave: the bytes, or none when there was no file to read.
    static ReadMark of(const std::optional<QByteArray>& bytes);
    bool taken() const { return m_state != State::None; }
    bool operator==(const ReadMark&) const = default;

private:
    enum class State { None, Missing, Read };
    State m_state = State::None;
    QByteArray m_digest;
};

// The whole file (nullopt when it cannot be read) and, in the same read, its mark.
std::optional<QByteArray> readMarked(const QString& path, ReadMark& mark);

enum class Replaced { Saved, Changed, Failed };
// bytes put in place of path only if the file still is what mark says was read, checked and
// replaced under the file's lock (a file read as missing is made only while it still is). Changed: nothing written,
// *now the mark of what the file holds. Failed: *error the errno value (nothing told: the caller tells it, the lock
// released).
Replaced replaceIfUnchanged(const QString& path, const QByteArray& bytes, const ReadMark& mark, ReadMark* now = nullptr,
                            int* error = nullptr, FileAccess access = FileAccess::Ordinary);

enum class SaveChoice {
    Saved,      // the file holds bytes (mark is now theirs)
    Reload,     // the file was changed since; the operator chose to read it again (nothing written)
    Cancelled,  // the file was changed since; the operator chose to save nothing
    Failed,     // could not be written (told to the operator)
};
// A window's save of a whole store file. A file changed since mark was taken is not replaced
// silently: the operator is asked (the file named) whether to overwrite it, to reload it, or to
// save nothing. Overwriting replaces what the file held when asked; a file changed again while
// the box was up is asked about again. Without a mark the file is replaced as replace() does.
SaveChoice replaceGuarded(const QString& path, const QByteArray& bytes, ReadMark& mark);
// The question those saves ask about a store (what: "The file <path>", "The table <name>")
// changed since a window read it: Saved when the operator chose to overwrite it, Reload or
// Cancelled (Enter) otherwise. For a save of several stores that asks before it writes any.
SaveChoice askOverwrite(const QString& what);

// The same for one record of a file patched in place (a door group): a window marks the record's
// bytes as it read them, and its save patches the record only while the record still holds them
// (checked and patched under the patch's lock); the rest of the file is not looked at, so saves
// of other records by other stations meanwhile ask nothing.
// The length bytes at offset (fewer where the file ends; nullopt when it cannot be read) and
// their mark.
std::optional<QByteArray> readMarkedAt(const QString& path, int64_t offset, int64_t length, ReadMark& mark);
Replaced writeAtIfUnchanged(const QString& path, int64_t offset, const QByteArray& bytes, const ReadMark& mark,
                            ReadMark* now = nullptr, int* error = nullptr);
// Asked as replaceGuarded asks, in the same words (the file named). Without a mark the record is
// written as writeAt writes it.
SaveChoice writeAtGuarded(const QString& path, int64_t offset, const QByteArray& bytes, ReadMark& mark);

// A window that changed some records of a file it does not save whole (an operator, a field of
// an account, a leave kind) puts only those over what the file holds now: merge gets what the
// file holds (nullopt when there is none) and gives the bytes to store. They replace the file
// only while it still holds what merge was given (compared under the file's lock); a save of
// another station in between makes merge run again on what that station stored. So each
// station's change is kept, and no question is needed. False when it could not be written
// (told to the operator; with error given, not told: *error the errno value, for a caller that
// tells it its own way).
using Merge = std::function<QByteArray(const std::optional<QByteArray>& held)>;
bool updateMerged(const QString& path, const Merge& merge, FileAccess access = FileAccess::Ordinary,
                  int* error = nullptr);

// A file made with bytes only while it is missing, checked and made under the file's lock (the
// new file linked to the name, which fails when another writer made it meanwhile): a file made
// by another station since is kept as it is, records it already holds included. True when the
// file is there afterwards (made here or by another); false when it could not be made (told to
// the operator; with error given, not told: *error the errno value).
bool makeIfMissing(const QString& path, const QByteArray& bytes, int* error = nullptr);

// A save tried against what the window read (expected): Saved (*now, when set, the mark of what
// is stored afterwards), Changed (*now the mark of what is stored instead; nothing written) or
// Failed.
using Attempt = std::function<Replaced(const ReadMark& expected, ReadMark* now, int* error)>;
// The same question about a store that is no file: a database table, named in the box. A failure
// is told by whoever met it (the database layer), not here.
SaveChoice tableGuarded(const QString& table, const QByteArray& bytes, ReadMark& mark, const Attempt& attempt);

}  // namespace platform::storefile
