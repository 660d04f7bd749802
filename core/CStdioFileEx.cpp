#include "core/CStdioFileEx.h"

#include "platform/CodePage.h"
#include "platform/StoreFile.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

static_assert(std::endian::native == std::endian::little, "UTF-16LE text is copied as it is");

namespace {

constexpr size_t kBufferSize = 256 * 1024;

CStdioFileEx::FileException::Cause causeOf(int err)
{
    using F = CStdioFileEx::FileException;
    switch (err) {
    case ENOENT: return F::fileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP: return F::badPath;
    case EMFILE:
    case ENFILE: return F::tooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR: return F::accessDenied;
    case ENOSPC:
    case EDQUOT: return F::diskFull;
    case EIO: return F::hardIO;
    default: return F::genericException;
    }
}

// False, with errno's failure of path in *error when asked for.
bool failedOpen(CStdioFileEx::FileException* error, const QString& path)
{
    if (error) {
        error->osError = errno;
        error->cause = causeOf(errno);
        error->fileName = path;
    }
    return false;
}

bool writeAll(int fd, const char* p, size_t n)
{
    while (n > 0) {
        ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return false;
        p += w;
        n -= size_t(w);
    }
    return true;
}

// A base character followed by combining marks is written as the precomposed character
// where the code page has one, as the system's conversion does with its composite check.
bool hasCombiningMarks(const QString& s)
{
    for (QChar c : s) {
        const char16_t u = c.unicode();
        if ((u >= 0x0300 && u <= 0x036F) || (u >= 0x1AB0 && u <= 0x1AFF) || (u >= 0x1DC0 && u <= 0x1DFF) ||
            (u >= 0x20D0 && u <= 0x20FF) || (u >= 0x3099 && u <= 0x309A) || (u >= 0xFE20 && u <= 0xFE2F))
            return true;
    }
    return false;
}

}  // namespace

QString CStdioFileEx::FileException::message() const
{
    return QStringLiteral("%1: %2").arg(fileName, platform::storefile::reasonText(osError));
}

CStdioFileEx::OpenError::OpenError(FileException e) : std::runtime_error(e.message().toStdString()), error(std::move(e))
{}

struct CStdioFileEx::Impl {
    int fd = -1;
    QString path;
    unsigned flags = 0;
    bool unicode = false;
    int codePage = -1;
    bool writeMark = true;
    bool atStart = true;
    bool writeFailed = false;
    int64_t lossyWrites = 0;

    // Either read-ahead or pending writes are buffered, never both.
    std::vector<char> rbuf;
    size_t rpos = 0, rend = 0;
    std::string wbuf;
    int64_t fdPos = 0;  // the descriptor's offset

    std::string lineBytes;  // a line that crossed the read buffer's end
    std::u16string wide;    // conversion scratch, kept to avoid reallocating per line
    std::string narrow;
    std::u16string pending;  // rest of a line for the buffer form of ReadString
    size_t pendingPos = 0;

    int resolvedCodePage = 0;  // codePage with -1 resolved, fixed when set and when opened
    int effectiveCodePage() const { return resolvedCodePage; }
    void resolveCodePage() { resolvedCodePage = codePage < 0 ? platform::ansiCodePage() : codePage; }
    int64_t position() const { return fdPos - int64_t(rend - rpos) + int64_t(wbuf.size()); }

    bool flushWrites()
    {
        if (wbuf.empty())
            return !writeFailed;
        if (!writeAll(fd, wbuf.data(), wbuf.size())) {
            writeFailed = true;
            // Keep the descriptor's offset in step with what reached the file.
            fdPos = ::lseek(fd, 0, SEEK_CUR);
        } else {
            fdPos += int64_t(wbuf.size());
        }
        wbuf.clear();
        return !writeFailed;
    }

    void dropReadAhead()
    {
        if (rend != rpos) {
            fdPos = ::lseek(fd, position(), SEEK_SET);
        }
        rpos = rend = 0;
    }

    // Refills the read buffer after what is left in it; false at the end of the file.
    bool fill()
    {
        flushWrites();
        if (rbuf.empty()) {
            // A small file gets a buffer of its size: many small files opened one after another
            // stay cheap. A file that grows meanwhile is read in more pieces.
            size_t want = kBufferSize;
            struct stat st {};
            if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= 0)
                want = std::clamp(size_t(st.st_size) + 1, size_t(4096), kBufferSize);
            rbuf.resize(want);
        }
        if (rpos > 0) {
            std::memmove(rbuf.data(), rbuf.data() + rpos, rend - rpos);
            rend -= rpos;
            rpos = 0;
        }
        if (rend == rbuf.size())
            return true;
        for (;;) {
            ssize_t r = ::read(fd, rbuf.data() + rend, rbuf.size() - rend);
            if (r < 0 && errno == EINTR)
                continue;
            if (r <= 0)
                return false;
            rend += size_t(r);
            fdPos += r;
            return true;
        }
    }

    // The next line's bytes with their terminator (LF byte, or LF unit for UTF-16), or the
    // file's last bytes without one. False when nothing is left.
    bool nextLine(std::string_view& line)
    {
        lineBytes.clear();
        if (rpos == rend && !fill())
            return false;
        size_t from = 0;
        for (;;) {
            const char* start = rbuf.data() + rpos;
            const size_t avail = rend - rpos;
            if (!unicode) {
                if (const void* p = std::memchr(start + from, '\n', avail - from)) {
                    const size_t n = size_t(static_cast<const char*>(p) - start) + 1;
                    rpos += n;
                    if (lineBytes.empty()) {
                        line = {start, n};
                    } else {
                        lineBytes.append(start, n);
                        line = lineBytes;
                    }
                    return true;
                }
            } else {
                // A line feed unit split between what was kept and this chunk.
                if ((lineBytes.size() & 1) && lineBytes.back() == '\n' && avail > 0 && start[0] == 0) {
                    lineBytes.push_back(0);
                    rpos += 1;
                    line = lineBytes;
                    return true;
                }
                size_t i = (lineBytes.size() & 1) ? 1 : 0;
                i = std::max(i, from);
                while (i < avail) {
                    const void* p = std::memchr(start + i, '\n', avail - i);
                    if (!p)
                        break;
                    size_t k = size_t(static_cast<const char*>(p) - start);
                    if (((lineBytes.size() + k) & 1) == 0 && k + 1 < avail && start[k + 1] == 0) {
                        rpos += k + 2;
                        if (lineBytes.empty()) {
                            line = {start, k + 2};
                        } else {
                            lineBytes.append(start, k + 2);
                            line = lineBytes;
                        }
                        return true;
                    }
                    i = k + 1;
                }
            }
            // No terminator yet: while the line fits, the buffer is refilled in place; a line
            // longer than the buffer is gathered in lineBytes.
            if (lineBytes.empty() && (rpos > 0 || rend < rbuf.size())) {
                // A LF byte at the very end may still start a LF unit.
                from = unicode && avail > 0 ? avail - 1 : avail;
                if (fill())
                    continue;
            } else {
                lineBytes.append(start, avail);
                rpos = rend;
                from = 0;
                if (fill())
                    continue;
            }
            // End of the file: the last line has no terminator.
            if (lineBytes.empty()) {
                if (rpos == rend)
                    return false;
                line = {rbuf.data() + rpos, rend - rpos};
                rpos = rend;
                return true;
            }
            lineBytes.append(rbuf.data() + rpos, rend - rpos);
            rpos = rend;
            line = lineBytes;
            return true;
        }
    }

    // At the start of the file, steps over the mark of its kind when it is there.
    void skipMark()
    {
        if (!atStart || position() != 0)
            return;
        const size_t need = unicode ? 2 : (effectiveCodePage() == platform::CP_UTF8 ? 3 : 0);
        if (need == 0)
            return;
        while (rend - rpos < need)
            if (!fill())
                break;
        const char* p = rbuf.data() + rpos;
        if (rend - rpos < need)
            return;
        if (unicode ? (uint8_t(p[0]) == 0xFF && uint8_t(p[1]) == 0xFE)
                    : (uint8_t(p[0]) == 0xEF && uint8_t(p[1]) == 0xBB && uint8_t(p[2]) == 0xBF))
            rpos += need;
    }

    // Reads and converts one line; keepEnd keeps its CR and LF.
    bool readLine(QString& out, bool keepEnd)
    {
        // `out` keeps its storage between lines: a caller reading in a loop allocates once.
        std::string_view bytes;
        if (fd < 0 || (skipMark(), !nextLine(bytes))) {
            out.clear();
            return false;
        }
        atStart = false;
        if (unicode) {
            const size_t units = bytes.size() / 2;
            out.resize(qsizetype(units + (bytes.size() & 1)));
            std::memcpy(out.data(), bytes.data(), units * 2);
            if (bytes.size() & 1)
                out[qsizetype(units)] = QChar(0xFFFD);  // a lone last byte is no character
        } else {
            if (!keepEnd && !bytes.empty() && bytes.back() == '\n')
                bytes.remove_suffix(1);
            // Straight into the line's own storage when the code page allows; every byte
            // gives at most one unit then.
            out.resize(qsizetype(bytes.size()));
            const std::ptrdiff_t n =
                platform::toUtf16Into(effectiveCodePage(), bytes, reinterpret_cast<char16_t*>(out.data()), true);
            if (n >= 0) {
                out.resize(qsizetype(n));
            } else {
                platform::toUtf16(effectiveCodePage(), bytes, wide, true);
                out = QString(reinterpret_cast<const QChar*>(wide.data()), qsizetype(wide.size()));
            }
        }
        if (!keepEnd) {
            if (out.endsWith(QLatin1Char('\n')))
                out.chop(1);
            if (out.endsWith(QLatin1Char('\r')))
                out.chop(1);
        }
        return true;
    }

    void clearPending()
    {
        pending.clear();
        pendingPos = 0;
    }
};

CStdioFileEx::CStdioFileEx() : d(std::make_unique<Impl>()) { d->resolveCodePage(); }

CStdioFileEx::CStdioFileEx(const QString& path, unsigned flags) : d(std::make_unique<Impl>())
{
    d->resolveCodePage();
    FileException e;
    if (!Open(path, flags, &e))
        throw OpenError(e);
}

CStdioFileEx::~CStdioFileEx() { Close(); }

bool CStdioFileEx::Open(const QString& path, unsigned flags, FileException* error)
{
    Close();
    d->unicode = (flags & modeUnicode) != 0;
    // Always untranslated: this class converts every byte itself.
    flags = (flags & ~unsigned(typeText)) | typeBinary;
    d->flags = flags;
    d->path = path;
    d->writeFailed = false;
    d->clearPending();
    d->resolveCodePage();

    int oflags = O_CLOEXEC;
    if (flags & modeReadWrite)
        oflags |= O_RDWR;
    else if (flags & modeWrite)
        oflags |= O_WRONLY;
    else
        oflags |= O_RDONLY;
    if (flags & modeCreate) {
        oflags |= O_CREAT;
        if (!(flags & modeNoTruncate))
            oflags |= O_TRUNC;
    }
    const bool writes = (flags & (modeWrite | modeReadWrite | modeCreate)) != 0;
    int fd;
    if (writes) {
        // Written only when its name is a file of its own: a link in a folder others may write
        // to could lead to any file of the operator's. The refusal is told as a failed save is.
        fd = platform::storefile::openRegular(path, oflags, 0666);
        if (fd < 0 && platform::storefile::refused(errno)) {
            const int refused = errno;
            platform::storefile::tellSaveFailure(path, refused);
            errno = refused;
        }
    } else {
        // Any file the operator names may be read, a pipe too.
        const QByteArray name = QFile::encodeName(path);
        do {
            fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC);
        } while (fd < 0 && errno == EINTR);
    }
    if (fd >= 0) {
        struct stat st;
        if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
            ::close(fd);
            fd = -1;
            errno = EISDIR;
        }
    }
    if (fd < 0) {
        return failedOpen(error, path);
    }
    d->fd = fd;
    d->fdPos = 0;
    d->rpos = d->rend = 0;
    d->wbuf.clear();
    if (!(flags & (modeCreate | modeWrite))) {
        unsigned char mark[2];
        ssize_t n;
        do {
            n = ::pread(fd, mark, 2, 0);
        } while (n < 0 && errno == EINTR);
        // A file that cannot be read at an offset (a pipe) keeps what the flags say.
        if (n >= 0)
            d->unicode = n == 2 && mark[0] == 0xFF && mark[1] == 0xFE;
    }
    d->atStart = true;
    return true;
}

bool CStdioFileEx::OpenInMemory(const QString& path, unsigned flags, FileException* error)
{
    Close();
    if (!(flags & modeReadWrite))
        flags |= modeWrite;
    d->unicode = (flags & modeUnicode) != 0;
    d->flags = (flags & ~unsigned(typeText)) | typeBinary;
    d->path = path;
    d->writeFailed = false;
    d->clearPending();
    d->resolveCodePage();
    const int fd = ::memfd_create("text", MFD_CLOEXEC);
    if (fd < 0) {
        return failedOpen(error, path);
    }
    d->fd = fd;
    d->fdPos = 0;
    d->rpos = d->rend = 0;
    d->wbuf.clear();
    d->atStart = true;
    return true;
}

bool CStdioFileEx::OpenInMemory(const QString& path, const QByteArray& bytes, unsigned flags, FileException* error)
{
    if (!OpenInMemory(path, modeReadWrite, error))
        return false;
    if (!writeAll(d->fd, bytes.constData(), size_t(bytes.size())) || ::lseek(d->fd, 0, SEEK_SET) != 0) {
        const int err = errno ? errno : EIO;
        Close();
        errno = err;
        return failedOpen(error, path);
    }
    d->unicode = (flags & modeUnicode) != 0;
    d->flags = (flags & ~unsigned(typeText)) | typeBinary;
    if (!(flags & (modeCreate | modeWrite)))
        d->unicode = bytes.startsWith("\xFF\xFE");
    return true;
}

std::optional<QByteArray> CStdioFileEx::WrittenBytes()
{
    if (d->fd < 0 || !d->flushWrites())
        return std::nullopt;
    struct stat st {};
    if (::fstat(d->fd, &st) != 0)
        return std::nullopt;
    QByteArray bytes(qsizetype(st.st_size), Qt::Uninitialized);
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::pread(d->fd, bytes.data() + done, size_t(bytes.size() - done), off_t(done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return std::nullopt;
        done += n;
    }
    return bytes;
}

bool CStdioFileEx::Close()
{
    if (d->fd < 0)
        return true;
    bool ok = d->flushWrites();
    if (::close(d->fd) != 0 && errno != EINTR)
        ok = false;
    d->fd = -1;
    d->rpos = d->rend = 0;
    d->rbuf.clear();
    d->rbuf.shrink_to_fit();
    d->clearPending();
    return ok;
}

bool CStdioFileEx::IsOpen() const { return d->fd >= 0; }

bool CStdioFileEx::ReadString(QString& line)
{
    if (d->pendingPos < d->pending.size()) {
        line = QString(reinterpret_cast<const QChar*>(d->pending.data() + d->pendingPos),
                       qsizetype(d->pending.size() - d->pendingPos));
        d->clearPending();
        if (line.endsWith(QLatin1Char('\n')))
            line.chop(1);
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        return true;
    }
    return d->readLine(line, false);
}

char16_t* CStdioFileEx::ReadString(char16_t* buffer, unsigned size)
{
    if (!buffer || size == 0)
        return nullptr;
    if (d->pendingPos >= d->pending.size()) {
        QString line;
        if (!d->readLine(line, true))
            return nullptr;
        d->pending.assign(reinterpret_cast<const char16_t*>(line.utf16()), size_t(line.size()));
        d->pendingPos = 0;
    }
    const size_t n = std::min<size_t>(size - 1, d->pending.size() - d->pendingPos);
    std::memcpy(buffer, d->pending.data() + d->pendingPos, n * 2);
    buffer[n] = 0;
    d->pendingPos += n;
    if (d->pendingPos >= d->pending.size())
        d->clearPending();
    return buffer;
}

bool CStdioFileEx::WriteString(const QString& text)
{
    if (d->fd < 0 || (d->flags & (modeWrite | modeReadWrite)) == 0)
        return false;
    d->dropReadAhead();
    d->clearPending();
    const int cp = d->effectiveCodePage();
    if (d->writeMark && d->position() == 0) {
        if (d->unicode)
            d->wbuf.append("\xFF\xFE", 2);
        else if (cp == platform::CP_UTF8)
            d->wbuf.append("\xEF\xBB\xBF", 3);
    }
    if (d->unicode) {
        d->wbuf.append(reinterpret_cast<const char*>(text.utf16()), size_t(text.size()) * 2);
    } else {
        const QString composed =
            cp != platform::CP_UTF8 && hasCombiningMarks(text) ? text.normalized(QString::NormalizationForm_C) : text;
        bool lossy = false;
        platform::fromUtf16(cp, {reinterpret_cast<const char16_t*>(composed.utf16()), size_t(composed.size())},
                            d->narrow, &lossy);
        d->lossyWrites += lossy ? 1 : 0;
        d->wbuf += d->narrow;
    }
    if (d->wbuf.size() >= kBufferSize)
        return d->flushWrites();
    return !d->writeFailed;
}

int64_t CStdioFileEx::Seek(int64_t offset, SeekPosition from)
{
    if (d->fd < 0)
        return -1;
    int64_t base = 0;
    if (from == current)
        base = d->position();
    d->flushWrites();
    d->rpos = d->rend = 0;
    d->clearPending();
    off_t r;
    if (from == end)
        r = ::lseek(d->fd, offset, SEEK_END);
    else
        r = ::lseek(d->fd, base + offset, SEEK_SET);
    if (r < 0) {
        d->fdPos = ::lseek(d->fd, 0, SEEK_CUR);
        return -1;
    }
    d->fdPos = r;
    d->atStart = true;
    return r;
}

int64_t CStdioFileEx::GetPosition() const { return d->fd < 0 ? -1 : d->position(); }

int64_t CStdioFileEx::GetLength() const
{
    if (d->fd < 0)
        return -1;
    struct stat st;
    if (::fstat(d->fd, &st) != 0)
        return -1;
    // Pending writes past the end make the file longer once written.
    return std::max<int64_t>(st.st_size, d->position());
}

bool CStdioFileEx::Flush() { return d->fd >= 0 && d->flushWrites(); }

void CStdioFileEx::SetCodePage(int codePage)
{
    d->codePage = codePage;
    d->resolveCodePage();
}
int CStdioFileEx::GetCodePage() const { return d->codePage; }
int CStdioFileEx::GetCurrentLocaleCodePage() { return platform::ansiCodePage(); }

int64_t CStdioFileEx::GetLossyWrites() const { return d->lossyWrites; }

bool CStdioFileEx::IsFileUnicode(const QString& path)
{
    const QByteArray name = QFile::encodeName(path);
    int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    unsigned char mark[2];
    ssize_t n;
    do {
        n = ::read(fd, mark, 2);
    } while (n < 0 && errno == EINTR);
    ::close(fd);
    return n == 2 && mark[0] == 0xFF && mark[1] == 0xFE;
}

int64_t CStdioFileEx::GetCharCount() const
{
    const int64_t len = GetLength();
    if (len < 0)
        return -1;
    return d->unicode ? std::max<int64_t>(len - 2, 0) / 2 : len;
}

void CStdioFileEx::SetWriteMark(bool writeMark) { d->writeMark = writeMark; }
bool CStdioFileEx::IsUnicode() const { return d->unicode; }
unsigned CStdioFileEx::GetOpenFlags() const { return d->flags; }
QString CStdioFileEx::GetFilePath() const { return d->path; }
