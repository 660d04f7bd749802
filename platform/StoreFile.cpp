#include "platform/StoreFile.h"

#include "platform/AtomicFile.h"
#include "platform/Log.h"
#include "platform/MessageService.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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
    return ::open(native(path).constData(), O_RDWR | O_CLOEXEC | (missing == Missing::Create ? O_CREAT : 0), 0644);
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
    struct stat st {};
    if (::stat(native(path).constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    return int64_t(st.st_size);
}

bool exists(const QString& path) { return size(path).has_value(); }

std::optional<QByteArray> readAll(const QString& path)
{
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
    const int fd = ::open(native(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    size_t got = 0;
    bool failed = false;
    auto* p = static_cast<char*>(buffer);
    while (got < n) {
        const ssize_t r = ::pread(fd, p + got, n - got, offset + int64_t(got));
        if (r < 0 && errno == EINTR)
            continue;
        failed = r < 0;
        if (r <= 0)
            break;
        got += size_t(r);
    }
    ::close(fd);
    return failed ? -1 : int64_t(got);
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
    int error = 0;
    if (platform::replaceFile(fsPath(path), span(bytes), &error))
        return true;
    tellSaveFailure(path, error);
    return false;
}

QString keepAside(const QString& path, const QString& tag)
{
    // A copy, not a move: the file keeps its name until its replacement takes it.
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
    struct stat st {};
    int64_t keep = ::fstat(fd, &st) == 0 ? int64_t(st.st_size) : -1;
    size_t done = 0;
    int error = 0;
    while (done < pieces.size()) {
        const Piece& piece = pieces[done];
        if (piece.offset < 0) {
            error = EINVAL;
            break;
        }
        // What the piece covers now, put back if the piece is cut short (a full disk), so no
        // record is left half new; what it added at the end is cut off again.
        QByteArray before(qsizetype(piece.size), '\0');
        const ssize_t had = ::pread(fd, before.data(), piece.size, piece.offset);
        if (!writeAllAt(fd, static_cast<const char*>(piece.data), piece.size, piece.offset)) {
            error = errno;
            if (had > 0)
                writeAllAt(fd, before.constData(), size_t(had), piece.offset);
            if (keep >= 0 && ::fstat(fd, &st) == 0 && st.st_size > keep)
                (void)!::ftruncate(fd, off_t(keep));
            break;
        }
        if (keep >= 0)
            keep = std::max<int64_t>(keep, piece.offset + int64_t(piece.size));
        ++done;
    }
    // Down on the disk before the caller goes on; a failed flush or close may mean that any of
    // the writes never reached the file.
    if (flushFile(fd) != 0 && !error) {
        error = errno;
        done = 0;
    }
    if (::close(fd) != 0 && !error) {
        error = errno;
        done = 0;
    }
    if (error)
        tellSaveFailure(path, error);
    return done;
}

}  // namespace platform::storefile
