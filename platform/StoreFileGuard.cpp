#include "platform/StoreFileGuard.h"

#include "platform/AtomicFile.h"
#include "platform/Log.h"
#include "platform/MessageService.h"
#include "platform/StoreFile.h"
#include "platform/TrustedFolder.h"

#include <QCryptographicHash>
#include <QFile>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <span>

namespace platform::storefile {

ReadMark ReadMark::of(const std::optional<QByteArray>& bytes)
{
    ReadMark m;
    m.m_state = bytes ? State::Read : State::Missing;
    if (bytes)
        m.m_digest = QCryptographicHash::hash(*bytes, QCryptographicHash::Sha256);
    return m;
}

std::optional<QByteArray> readMarked(const QString& path, ReadMark& mark)
{
    std::optional<QByteArray> bytes = readAll(path);
    mark = ReadMark::of(bytes);
    return bytes;
}

namespace {

// The file that holds the name, open and locked as a patch or a replacement locks it: the lock is
// taken on what was opened, and a replacement may have renamed a new file over the name
// meanwhile, so the name is looked at again once the lock is ours. -1 with errno ENOENT when
// there is no file, ELOOP for a link in its place or on its way below a trusted folder,
// EWOULDBLOCK when another holds the lock past its bound.
int openLocked(const std::filesystem::path& name)
{
    for (int tries = 0;; ++tries) {
        // No link is followed, the subfolders' included; not blocking on a FIFO put there.
        const int fd = openBeneath(name, O_RDONLY | O_NONBLOCK);
        if (fd < 0)
            return -1;
        if (!lockBounded(fd)) {  // held past the bound by another: refused, not waited on
            ::close(fd);
            errno = EWOULDBLOCK;
            return -1;
        }
        struct stat held {
        }, named{};
        if (::fstat(fd, &held) != 0) {
            const int err = errno;
            ::close(fd);
            errno = err;
            return -1;
        }
        if (!S_ISREG(held.st_mode)) {
            ::close(fd);
            errno = EINVAL;
            return -1;
        }
        if (tries == 100)
            return fd;  // a name that keeps changing: this file, as a patch takes it then
        if (lstatBeneath(name, &named) == 0 && named.st_ino == held.st_ino && named.st_dev == held.st_dev)
            return fd;
        ::close(fd);
    }
}

// A file read as missing, made only while it still is: there is nothing to lock yet, so the new
// bytes are written beside it and linked to the name, which fails when another writer made the
// file meanwhile (a rename would take its place unseen). Where the file system has no links, the
// rename it is.
Replaced createIfMissing(const std::filesystem::path& target, const QByteArray& bytes, ReadMark* now, int* err)
{
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.constData());
    const std::filesystem::path temp = writeBeside(target, std::span(data, size_t(bytes.size())), err);
    if (temp.empty())
        return Replaced::Failed;
    // Both names reached again without a link: a subfolder swapped for one since is refused.
    int linked = linkBeneath(temp, target);
    const int linkError = errno;
    if (linked != 0 && (linkError == EPERM || linkError == EOPNOTSUPP || linkError == ENOSYS)) {
        if (putInPlace(temp, target) == 0)
            return Replaced::Saved;
        *err = errno ? errno : EIO;
        unlinkBeneath(temp);
        return Replaced::Failed;
    }
    unlinkBeneath(temp);
    if (linked == 0) {
        flushFolder(target.parent_path());
        return Replaced::Saved;
    }
    if (linkError != EEXIST) {
        *err = linkError;
        return Replaced::Failed;
    }
    // Made by another writer since: what it holds is what the operator is asked about.
    const int fd = openLocked(target);
    std::optional<QByteArray> held;
    if (fd >= 0) {
        held = readOpened(fd);
        ::close(fd);
    }
    if (now)
        *now = ReadMark::of(held);
    return Replaced::Changed;
}

}  // namespace

Replaced replaceIfUnchanged(const QString& path, const QByteArray& bytes, const ReadMark& mark, ReadMark* now,
                            int* error, FileAccess access)
{
    (void)exists(path);  // a patch cut off is rolled back first, as at every touch of the file
    const std::filesystem::path name = QFile::encodeName(path).toStdString();
    int err = 0;
    const int fd = openLocked(name);
    std::optional<QByteArray> held;
    if (fd >= 0) {
        held = readOpened(fd);
        if (!held)
            err = errno ? errno : EIO;
    } else if (errno != ENOENT) {
        err = errno;
    }
    Replaced result = Replaced::Failed;
    if (!err) {
        const ReadMark found = ReadMark::of(held);
        if (found != mark) {
            if (now)
                *now = found;
            result = Replaced::Changed;
        } else if (fd < 0) {
            result = createIfMissing(name, bytes, now, &err);
        } else {
            const auto* data = reinterpret_cast<const uint8_t*>(bytes.constData());
            result = platform::replaceFile(name, std::span(data, size_t(bytes.size())), &err, access)
                         ? Replaced::Saved
                         : Replaced::Failed;
        }
    }
    if (fd >= 0)
        ::close(fd);  // the lock goes with it: whatever is told next is told without it
    if (result == Replaced::Failed) {
        err = err ? err : EIO;
        logLine("files",
                QStringLiteral("could not save %1 (%2)").arg(path, QString::fromLocal8Bit(std::strerror(err))));
        if (error)
            *error = err;
    }
    return result;
}

std::optional<QByteArray> readMarkedAt(const QString& path, int64_t offset, int64_t length, ReadMark& mark)
{
    std::optional<QByteArray> bytes;
    if (offset >= 0 && length >= 0) {
        QByteArray b(qsizetype(length), '\0');
        const int64_t got = readUpTo(path, offset, b.data(), size_t(length));
        if (got >= 0) {
            b.truncate(qsizetype(got));
            bytes = std::move(b);
        }
    }
    mark = ReadMark::of(bytes);
    return bytes;
}

Replaced writeAtIfUnchanged(const QString& path, int64_t offset, const QByteArray& bytes, const ReadMark& mark,
                            ReadMark* now, int* error)
{
    ReadMark found;
    bool declined = false;
    int err = 0;
    const auto unchanged = [&](const QByteArray& held) {
        found = ReadMark::of(held);
        return found == mark;
    };
    if (writeAtIf(path, offset, bytes, unchanged, &declined, &err))
        return Replaced::Saved;
    if (declined) {
        if (now)
            *now = found;
        return Replaced::Changed;
    }
    if (error)
        *error = err ? err : EIO;
    return Replaced::Failed;
}

bool updateMerged(const QString& path, const Merge& merge, FileAccess access, int* error)
{
    auto fail = [&](int e) {
        if (error)
            *error = e;
        else
            tellSaveFailure(path, e);
        return false;
    };
    // Each round is lost only to a save that landed in between; a file rewritten without pause
    // through all of them is told as busy.
    constexpr int kRounds = 100;
    for (int round = 0; round < kRounds; ++round) {
        ReadMark mark;
        const std::optional<QByteArray> held = readMarked(path, mark);
        if (!held && errno != ENOENT) {
            // Refused (a pipe, a link, a file past its bound): never replaced by a merge over nothing.
            return fail(errno);
        }
        const QByteArray bytes = merge(held);
        if (!held && access == FileAccess::Private)
            return replacePrivate(path, bytes);  // made new as a secret's file is made
        int failed = 0;
        switch (replaceIfUnchanged(path, bytes, mark, nullptr, &failed, access)) {
        case Replaced::Saved: return true;
        case Replaced::Changed: continue;
        case Replaced::Failed: return fail(failed);
        }
    }
    return fail(EBUSY);
}

bool makeIfMissing(const QString& path, const QByteArray& bytes, int* error)
{
    if (exists(path))
        return true;
    int failed = 0;
    if (replaceIfUnchanged(path, bytes, ReadMark::of(std::nullopt), nullptr, &failed) != Replaced::Failed)
        return true;
    if (error)
        *error = failed;
    else
        tellSaveFailure(path, failed);
    return false;
}

namespace {

// what: "The file <path>" or "The table <name>"; a failure of a file is told here (a table's by
// the database layer that met it).
SaveChoice saveAsking(const QString& what, const QString& path, const QByteArray& bytes, ReadMark& mark,
                      const Attempt& attempt)
{
    ReadMark expected = mark;
    for (;;) {
        ReadMark now;
        int error = 0;
        switch (attempt(expected, &now, &error)) {
        case Replaced::Saved: mark = now.taken() ? now : ReadMark::of(bytes); return SaveChoice::Saved;
        case Replaced::Failed:
            if (!path.isEmpty())
                tellSaveFailure(path, error);
            return SaveChoice::Failed;
        case Replaced::Changed: break;
        }
        if (const SaveChoice answer = askOverwrite(what); answer != SaveChoice::Saved)
            return answer;
        expected = now;  // what the operator chose to overwrite, and nothing saved after it
    }
}

}  // namespace

SaveChoice askOverwrite(const QString& what)
{
    logLine("files", QStringLiteral("%1 was changed by another station since it was read").arg(what));
    const int answer =
        AfxMessageBox(QStringLiteral("%1 was changed by another station (or window) since this window read it.\n\n"
                                     "Yes: overwrite it with what this window shows.\n"
                                     "No: reload it and show what it holds now (the changes made here are lost).\n"
                                     "Cancel: save nothing.")
                          .arg(what),
                      // Enter saves nothing: of the three answers, only Cancel loses neither station's work.
                      MB_YESNOCANCEL | MB_ICONWARNING | MB_DEFBUTTON3);
    if (answer == IDNO)
        return SaveChoice::Reload;
    return answer == IDYES ? SaveChoice::Saved : SaveChoice::Cancelled;
}

SaveChoice replaceGuarded(const QString& path, const QByteArray& bytes, ReadMark& mark)
{
    if (!mark.taken())
        return replace(path, bytes) ? SaveChoice::Saved : SaveChoice::Failed;
    return saveAsking(QStringLiteral("The file %1").arg(path), path, bytes, mark,
                      [&](const ReadMark& expected, ReadMark* now, int* error) {
                          return replaceIfUnchanged(path, bytes, expected, now, error);
                      });
}

SaveChoice writeAtGuarded(const QString& path, int64_t offset, const QByteArray& bytes, ReadMark& mark)
{
    if (!mark.taken())
        return writeAt(path, offset, bytes) ? SaveChoice::Saved : SaveChoice::Failed;
    return saveAsking(QStringLiteral("The file %1").arg(path), path, bytes, mark,
                      [&](const ReadMark& expected, ReadMark* now, int* error) {
                          return writeAtIfUnchanged(path, offset, bytes, expected, now, error);
                      });
}

SaveChoice tableGuarded(const QString& table, const QByteArray& bytes, ReadMark& mark, const Attempt& attempt)
{
    return saveAsking(QStringLiteral("The table %1").arg(table), QString(), bytes, mark, attempt);
}

}  // namespace platform::storefile
