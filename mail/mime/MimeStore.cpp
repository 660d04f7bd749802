// The message store: many messages in one file (mailbox, native or bzip2-compressed form),
// indexed by their separators, read into message objects, searched by header, appended to,
// deleted, purged, copied and converted. Rewrites always go to a temporary file next to the
// target and are renamed into place, so a failed rewrite leaves the store as it was.
#include "MimeInternal.h"

#include "Errors.h"
#include "FileCommit.h"
#include "Library.h"
#include "Text.h"
#include "TovrinMemory.h"

#include <bzlib.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

namespace mime {
namespace {

constexpr int kStoreSlots = 256;
constexpr size_t kPiece = 64 * 1024;  // index scan reads
constexpr size_t kBzBuffer = 4096;    // compressor buffers
constexpr size_t kHeaderSize = 52;    // compressed-store header
constexpr uint32_t kMagic = 0x9F28B6C1u;
constexpr uint32_t kVersion = 0x000A0000u;
constexpr char kNativeSeparator[] = "\x01\x01\x01\x01\x01\r\n";
constexpr size_t kNativeSeparatorSize = 7;

constexpr uint32_t kDeletions = 0x1, kChanged = 0x2, kWorkingCopy = 0x4;  // store state
constexpr uint32_t kEntryDeleted = 0x1, kEntryHidden = 0x2;

enum Form { kNative, kMailbox };

struct Entry {
    int number = 0;
    uint64_t start = 0;
    uint64_t headerEnd = 0;  // offset after the first empty line; 0: none yet
    uint64_t length = 0;
    uint32_t flags = 0;
    bool loaded = false;
    std::vector<std::pair<std::string, std::string>> headers;
};

struct Store {
    int handle = -1;
    int slot = -1;
    uint32_t thread = 0;
    int message = -1;  // the store's own message object
    int fd = -1;       // the file read and written: the store, or its working copy
    int lockFd = -1;   // the store file itself, holding the sharing lock
    uint32_t mode = 0;
    uint32_t state = 0;
    Form form = kNative;
    bool compressed = false;
    std::vector<Entry> entries;
    std::array<unsigned char, kHeaderSize> header{};
    std::string readBuffer;
    std::string path;      // the store file's full path
    std::string workPath;  // the working copy of a compressed store
};

struct Table {
    int base = 0;
    std::array<Store*, kStoreSlots> slots{};
};

Table& table()
{
    static Table* t = new Table;  // stores left open are closed by their owners, not at exit
    return *t;
}

bool writable(const Store* s) { return s->mode & (MIME_STORAGE_WRITE | MIME_STORAGE_CREATE); }

Store* findStore(int handle)
{
    tv::LibraryLock lock;
    Table& t = table();
    const long slot = long(handle) - t.base;
    if (t.base == 0 || slot < 0 || slot >= kStoreSlots || !t.slots[size_t(slot)]) {
        setError(TV_ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return t.slots[size_t(slot)];
}

// ---- files ---------------------------------------------------------------------------------

std::string folderOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string fullPath(const std::string& path)
{
    if (!path.empty() && path[0] == '/')
        return path;
    char cwd[4096];
    if (!::getcwd(cwd, sizeof cwd))
        return path;
    return std::string(cwd) + "/" + path;
}

std::string tempFolder()
{
    const char* t = std::getenv("TMPDIR");
    return t && *t ? t : "/tmp";
}

// A new empty "~TV" file in the folder; fd or -1.
int makeTemp(const std::string& folder, std::string& path)
{
    std::string templ = folder + "/~TVXXXXXX";
    const int fd = ::mkstemp(templ.data());
    if (fd < 0)
        return -1;
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    path = templ;
    return fd;
}

bool writeAll(int fd, const char* data, size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= size_t(n);
    }
    return true;
}

bool readAt(int fd, uint64_t offset, char* data, size_t size)
{
    while (size > 0) {
        const ssize_t n = ::pread(fd, data, size, off_t(offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= size_t(n);
        offset += uint64_t(n);
    }
    return true;
}

uint64_t fileSize(int fd)
{
    struct stat st {};
    return ::fstat(fd, &st) == 0 ? uint64_t(st.st_size) : 0;
}

// ---- compressed-store header and bzip2 -----------------------------------------------------

void putSystemTime(unsigned char* at, time_t now, int milliseconds)
{
    struct tm tm {};
    ::gmtime_r(&now, &tm);
    const uint16_t fields[8] = {uint16_t(tm.tm_year + 1900), uint16_t(tm.tm_mon + 1), uint16_t(tm.tm_wday),
                                uint16_t(tm.tm_mday),        uint16_t(tm.tm_hour),    uint16_t(tm.tm_min),
                                uint16_t(tm.tm_sec),         uint16_t(milliseconds)};
    for (int i = 0; i < 8; ++i) {
        at[2 * i] = static_cast<unsigned char>(fields[i] & 0xFF);
        at[2 * i + 1] = static_cast<unsigned char>(fields[i] >> 8);
    }
}

void putU32(unsigned char* at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        at[i] = static_cast<unsigned char>(v >> (8 * i));
}

uint32_t getU32(const unsigned char* at)
{
    return uint32_t(at[0]) | uint32_t(at[1]) << 8 | uint32_t(at[2]) << 16 | uint32_t(at[3]) << 24;
}

void stampNow(unsigned char* at)
{
    struct timespec ts {};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    putSystemTime(at, ts.tv_sec, int(ts.tv_nsec / 1000000));
}

void newHeader(Store* s)
{
    s->header.fill(0);
    putU32(s->header.data(), kMagic);
    putU32(s->header.data() + 4, kVersion);
    stampNow(s->header.data() + 20);
    std::memcpy(s->header.data() + 36, s->header.data() + 20, 16);
}

// Compresses the whole of src (from offset 0) into dst after the header. Error code or 0.
uint32_t compressInto(int src, int dst, const unsigned char* header)
{
    unsigned char zero[kHeaderSize] = {};
    if (!writeAll(dst, reinterpret_cast<const char*>(header ? header : zero), kHeaderSize))
        return TV_ERROR_FILE_WRITE_FAILED;
    bz_stream bz{};
    if (BZ2_bzCompressInit(&bz, 7, 0, 30) != BZ_OK)
        return TV_ERROR_OUT_OF_MEMORY;
    char in[kBzBuffer], out[kBzBuffer];
    uint64_t offset = 0;
    uint32_t error = 0;
    bool finishing = false;
    for (;;) {
        if (bz.avail_in == 0 && !finishing) {
            const ssize_t n = ::pread(src, in, sizeof in, off_t(offset));
            if (n < 0) {
                error = TV_ERROR_FILE_READ_FAILED;
                break;
            }
            offset += uint64_t(n);
            bz.next_in = in;
            bz.avail_in = unsigned(n);
            finishing = n == 0;
        }
        bz.next_out = out;
        bz.avail_out = sizeof out;
        const int r = BZ2_bzCompress(&bz, finishing ? BZ_FINISH : BZ_RUN);
        if (r != BZ_RUN_OK && r != BZ_FINISH_OK && r != BZ_STREAM_END) {
            error = TV_ERROR_INVALID_FILE_TYPE;
            break;
        }
        if (!writeAll(dst, out, sizeof out - bz.avail_out)) {
            error = TV_ERROR_FILE_WRITE_FAILED;
            break;
        }
        if (r == BZ_STREAM_END)
            break;
    }
    BZ2_bzCompressEnd(&bz);
    return error;
}

// Reads the header of a compressed store (fd at offset 0) and decompresses the rest into dst.
uint32_t decompressInto(int src, int dst, unsigned char* header)
{
    unsigned char head[kHeaderSize];
    if (!readAt(src, 0, reinterpret_cast<char*>(head), kHeaderSize) || getU32(head) != kMagic)
        return TV_ERROR_INVALID_FILE_TYPE;
    if (header)
        std::memcpy(header, head, kHeaderSize);
    bz_stream bz{};
    if (BZ2_bzDecompressInit(&bz, 0, 0) != BZ_OK)
        return TV_ERROR_OUT_OF_MEMORY;
    char in[kBzBuffer], out[kBzBuffer];
    uint64_t offset = kHeaderSize;
    uint32_t error = 0;
    for (;;) {
        if (bz.avail_in == 0) {
            const ssize_t n = ::pread(src, in, sizeof in, off_t(offset));
            if (n < 0) {
                error = TV_ERROR_FILE_READ_FAILED;
                break;
            }
            if (n == 0) {
                error = TV_ERROR_INVALID_FILE_TYPE;  // the stream ends early
                break;
            }
            offset += uint64_t(n);
            bz.next_in = in;
            bz.avail_in = unsigned(n);
        }
        bz.next_out = out;
        bz.avail_out = sizeof out;
        const int r = BZ2_bzDecompress(&bz);
        if (r != BZ_OK && r != BZ_STREAM_END) {
            error = TV_ERROR_INVALID_FILE_TYPE;
            break;
        }
        if (!writeAll(dst, out, sizeof out - bz.avail_out)) {
            error = TV_ERROR_FILE_WRITE_FAILED;
            break;
        }
        if (r == BZ_STREAM_END)
            break;
    }
    BZ2_bzDecompressEnd(&bz);
    return error;
}

// ---- index ---------------------------------------------------------------------------------

// Scans from offset for separators at line starts; new entries are numbered after the last.
bool buildIndex(Store* s, uint64_t from)
{
    if (from == 0)
        s->entries.clear();
    const char* pattern = s->form == kMailbox ? "From " : "\x01\x01\x01\x01\x01";
    std::vector<char> piece(kPiece);
    uint64_t offset = from;
    bool lineStart = true, lineEmpty = true;
    int matched = 0;
    uint64_t lineOffset = from;
    for (;;) {
        const ssize_t n = ::pread(s->fd, piece.data(), piece.size(), off_t(offset));
        if (n < 0) {
            setError(TV_ERROR_FILE_READ_FAILED);
            return false;
        }
        if (n == 0)
            break;
        for (ssize_t i = 0; i < n; ++i) {
            const char c = piece[size_t(i)];
            const uint64_t at = offset + uint64_t(i);
            if (c == '\r')
                continue;
            if (c == '\n') {
                if (lineEmpty && !s->entries.empty() && s->entries.back().headerEnd == 0)
                    s->entries.back().headerEnd = at + 1;
                lineStart = true;
                lineEmpty = true;
                matched = 0;
                lineOffset = at + 1;
                continue;
            }
            lineEmpty = false;
            if (lineStart && c == pattern[matched]) {
                if (++matched == 5) {
                    Entry e;
                    e.number = s->entries.empty() ? 1 : s->entries.back().number + 1;
                    e.start = s->form == kMailbox ? lineOffset : at + 3;
                    if (!s->entries.empty()) {
                        Entry& prev = s->entries.back();
                        const uint64_t end = s->form == kMailbox ? e.start : e.start - kNativeSeparatorSize;
                        prev.length = end > prev.start ? end - prev.start : 0;
                    }
                    s->entries.push_back(std::move(e));
                    lineStart = false;
                    matched = 0;
                }
                continue;
            }
            lineStart = false;
            matched = 0;
        }
        offset += uint64_t(n);
    }
    if (!s->entries.empty()) {
        Entry& last = s->entries.back();
        last.length = offset > last.start ? offset - last.start : 0;
    }
    return true;
}

void trimBlanks(std::string& v)
{
    size_t a = 0, b = v.size();
    while (a < b && v[a] == ' ')
        ++a;
    while (b > a && v[b - 1] == ' ')
        --b;
    v = v.substr(a, b - a);
}

// The header lists of the entries not yet loaded.
bool readHeaders(Store* s)
{
    for (Entry& e : s->entries) {
        if (e.loaded)
            continue;
        const uint64_t end = e.headerEnd ? e.headerEnd : e.start + e.length;  // no empty line: all header
        std::string block(size_t(end > e.start ? end - e.start : 0), '\0');
        if (!block.empty() && !readAt(s->fd, e.start, block.data(), block.size())) {
            setError(TV_ERROR_FILE_READ_FAILED);
            return false;
        }
        size_t pos = 0;
        if (s->form == kMailbox) {  // the "From " separator line
            const size_t lf = block.find('\n');
            pos = lf == std::string::npos ? block.size() : lf + 1;
        }
        // Unfold, then one header per line.
        std::string text;
        text.reserve(block.size());
        for (size_t i = pos; i < block.size(); ++i) {
            char c = block[i];
            if (c == '\r' || c == '\t')
                c = ' ';
            if (c == '\n' && i + 1 < block.size() && (block[i + 1] == ' ' || block[i + 1] == '\t'))
                c = ' ';
            text.push_back(c);
        }
        size_t lineStart = 0;
        while (lineStart < text.size()) {
            size_t lf = text.find('\n', lineStart);
            if (lf == std::string::npos)
                lf = text.size();
            const std::string_view line(text.data() + lineStart, lf - lineStart);
            const size_t colon = line.find(':');
            if (colon != std::string_view::npos) {
                std::string name(line.substr(0, colon)), value(line.substr(colon + 1));
                trimBlanks(name);
                trimBlanks(value);
                e.headers.emplace_back(std::move(name), std::move(value));
            }
            lineStart = lf + 1;
        }
        e.loaded = true;
    }
    return true;
}

// ---- open and close ------------------------------------------------------------------------

// Opens the store file with the access, sharing and disposition of the mode into s->lockFd.
bool openFile(Store* s)
{
    const bool create = s->mode & MIME_STORAGE_CREATE;
    const int flags = (writable(s) ? O_RDWR | O_CREAT : O_RDONLY) | O_CLOEXEC;
    const int fd = ::open(s->path.c_str(), flags, 0666);
    if (fd < 0) {
        setError(create                                  ? TV_ERROR_FILE_NOT_CREATED
                 : (errno == ENOENT || errno == ENOTDIR) ? TV_ERROR_FILE_NOT_FOUND
                                                         : TV_ERROR_ACCESS_DENIED);
        return false;
    }
    // Sharing: LOCK keeps every other opener out; the other modes share.
    const int how = (s->mode & MIME_STORAGE_LOCK) ? LOCK_EX : LOCK_SH;
    if (::flock(fd, how | LOCK_NB) != 0) {
        ::close(fd);
        setError(TV_ERROR_ACCESS_DENIED);
        return false;
    }
    if (create && ::ftruncate(fd, 0) != 0) {
        ::close(fd);
        setError(TV_ERROR_FILE_NOT_CREATED);
        return false;
    }
    s->lockFd = fd;
    return true;
}

// Decides the form from the first bytes of the file (or, when empty, from the mode).
bool detectForm(Store* s, int fd, bool outer)
{
    const uint64_t size = fileSize(fd);
    if (size == 0) {
        if (outer)
            s->compressed = s->mode & MIME_STORAGE_COMPRESS;
        s->form = (s->mode & MIME_STORAGE_MAILBOX) ? kMailbox : kNative;
        return true;
    }
    unsigned char head[5];
    if (size < 5) {
        setError(TV_ERROR_INVALID_FILE_TYPE);
        return false;
    }
    if (!readAt(fd, 0, reinterpret_cast<char*>(head), 5)) {
        setError(TV_ERROR_ACCESS_DENIED);
        return false;
    }
    if (std::memcmp(head, "From ", 5) == 0) {
        s->form = kMailbox;
        if (outer)
            s->compressed = false;
    } else if (std::memcmp(head, "\x01\x01\x01\x01\x01", 5) == 0) {
        s->form = kNative;
        if (outer)
            s->compressed = false;
    } else if (outer && getU32(head) == kMagic) {
        s->compressed = true;
    } else {
        setError(TV_ERROR_INVALID_FILE_TYPE);
        return false;
    }
    return true;
}

// Makes s->fd the file to work on: the store itself, or a working copy of a compressed store.
bool openContent(Store* s)
{
    if (!s->compressed) {
        s->fd = ::dup(s->lockFd);
        if (s->fd < 0) {
            setError(TV_ERROR_ACCESS_DENIED);
            return false;
        }
        ::fcntl(s->fd, F_SETFD, FD_CLOEXEC);
        return true;
    }
    newHeader(s);
    const int work = makeTemp(tempFolder(), s->workPath);
    if (work < 0) {
        setError(TV_ERROR_FILE_NOT_CREATED);
        return false;
    }
    s->fd = work;
    s->state |= kWorkingCopy;
    if (fileSize(s->lockFd) > 0) {
        if (const uint32_t e = decompressInto(s->lockFd, work, s->header.data())) {
            setError(e);
            return false;
        }
    }
    return detectForm(s, work, false);
}

bool loadIndex(Store* s) { return buildIndex(s, 0) && readHeaders(s); }

void releaseFiles(Store* s, bool keepWorkingCopy)
{
    if (s->fd >= 0)
        ::close(s->fd);
    if (s->lockFd >= 0)
        ::close(s->lockFd);
    s->fd = s->lockFd = -1;
    if (!s->workPath.empty() && !keepWorkingCopy)
        ::unlink(s->workPath.c_str());
    s->workPath.clear();
}

void destroy(Store* s, bool keepWorkingCopy)
{
    if (s->message != -1)
        MimeDeleteMessage(s->message);
    releaseFiles(s, keepWorkingCopy);
    delete s;
}

// ---- writing -------------------------------------------------------------------------------

// The mailbox separator line: "From " sender, two blanks, the date in its fixed form, CR LF.
std::string mailboxSeparator(int hMessage)
{
    char sender[256] = {};
    if (MimeGetMessageSenderA(hMessage, sender, sizeof sender) <= 0 || !sender[0])
        std::strcpy(sender, "MAILER-DAEMON");
    const char* dateText = MimeGetMessageHeaderA(hMessage, "Date");
    int32_t seconds = 0, zone = 0;
    std::string date = "Sat Jan  1 12:00:00 2000";
    if (dateText && MimeParseDateA(dateText, 0, &seconds, &zone)) {
        static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
        static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                  "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
        const time_t t = seconds;
        struct tm tm {};
        ::gmtime_r(&t, &tm);
        char buf[64];
        std::snprintf(buf, sizeof buf, "%s %s %2d %02d:%02d:%02d %04d", kDays[tm.tm_wday % 7], kMonths[tm.tm_mon % 12],
                      tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, tm.tm_year + 1900);
        date = buf;
    }
    std::string line = "From ";
    line += sender;
    line += "  ";
    line += date;
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t'))
        line.pop_back();
    line += "\r\n";
    MimeSetLastError(0);
    return line;
}

// Lines of a mailbox message that begin "From " are stored as ">From ", as mailbox readers
// expect, so they never split the message.
std::string quoteFromLines(std::string_view text)
{
    std::string out;
    out.reserve(text.size() + 16);
    size_t pos = 0;
    while (pos < text.size()) {
        size_t lf = text.find('\n', pos);
        const size_t end = lf == std::string_view::npos ? text.size() : lf + 1;
        if (text.compare(pos, 5, "From ") == 0)
            out.push_back('>');
        out.append(text.substr(pos, end - pos));
        pos = end;
    }
    return out;
}

int lineEndsAtEnd(std::string_view text)
{
    int n = 0;
    size_t i = text.size();
    while (i > 0 && text[i - 1] == '\n') {
        ++n;
        --i;
        if (i > 0 && text[i - 1] == '\r')
            --i;
    }
    return n;
}

// Appends a message object to the store file; returns its number or -1.
int appendMessage(Store* s, int hMessage)
{
    if (hMessage == -1) {
        setError(TV_ERROR_INVALID_HANDLE);
        return -1;
    }
    if (!writable(s)) {
        setError(TV_ERROR_ACCESS_DENIED);
        return -1;
    }
    TV_HGLOBAL block = nullptr;
    uint32_t size = 0;
    if (!MimeExportMessageExA(hMessage, MIME_EXPORT_HGLOBAL, MIME_OPTION_ALLHEADERS, &block, &size))
        return -1;
    std::string text;
    if (const char* data = static_cast<const char*>(TvGlobalLock(block))) {
        text.assign(data, size);
        TvGlobalUnlock(block);
    }
    TvGlobalFree(block);
    if (text.empty()) {
        setError(TV_ERROR_NO_MESSAGE_TEXT);
        return -1;
    }
    std::string out;
    const uint64_t oldSize = fileSize(s->fd);
    if (s->form == kMailbox) {
        const std::string separator = mailboxSeparator(hMessage);
        text = quoteFromLines(text);
        if (oldSize > 0) {
            char last = 0;
            if (!readAt(s->fd, oldSize - 1, &last, 1)) {
                setError(TV_ERROR_FILE_READ_FAILED);
                return -1;
            }
            if (last != '\n')
                out += "\r\n";
        }
        out += separator;
        out += text;
        // The message's own line end, then always one empty line: a reader drops exactly that
        // one, so a message ending in empty lines of its own keeps them.
        if (lineEndsAtEnd(text) == 0)
            out += "\r\n";
        out += "\r\n";
    } else {
        out.assign(kNativeSeparator, kNativeSeparatorSize);
        out += text;
        if (lineEndsAtEnd(text) == 0)
            out += "\r\n";
    }
    if (::lseek(s->fd, off_t(oldSize), SEEK_SET) < 0) {
        setError(TV_ERROR_FILE_READ_FAILED);
        return -1;
    }
    if (!writeAll(s->fd, out.data(), out.size())) {
        // Nothing half-written stays behind.
        if (::ftruncate(s->fd, off_t(oldSize)) != 0) {}
        setError(TV_ERROR_FILE_WRITE_FAILED);
        return -1;
    }
    const size_t before = s->entries.size();
    const uint64_t separatorAt = oldSize + ((s->form == kMailbox && out.compare(0, 2, "\r\n") == 0) ? 2 : 0);
    if (!buildIndex(s, separatorAt) || !readHeaders(s))
        return -1;
    if (s->entries.size() <= before) {
        setError(TV_ERROR_FILE_READ_FAILED);
        return -1;
    }
    if (s->state & kWorkingCopy)
        s->state |= kChanged;
    setError(0);
    return s->entries.back().number;
}

bool copyLiveEntries(Store* s, int dst)
{
    std::string buffer;
    for (const Entry& e : s->entries) {
        if ((e.flags & (kEntryDeleted | kEntryHidden)) || e.length == 0)
            continue;
        if (s->form == kNative && !writeAll(dst, kNativeSeparator, kNativeSeparatorSize)) {
            setError(TV_ERROR_FILE_WRITE_FAILED);
            return false;
        }
        buffer.resize(size_t(e.length));
        if (!readAt(s->fd, e.start, buffer.data(), buffer.size())) {
            setError(TV_ERROR_FILE_READ_FAILED);
            return false;
        }
        if (!writeAll(dst, buffer.data(), buffer.size())) {
            setError(TV_ERROR_FILE_WRITE_FAILED);
            return false;
        }
    }
    return true;
}

// Whether the name is the open file itself (names differing only in case are other files here).
bool sameFile(const std::string& name, int fd)
{
    struct stat a {
    }, b{};
    return ::stat(name.c_str(), &a) == 0 && ::fstat(fd, &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Writes a finished temporary file into place: synced, then renamed over the target.
bool commit(int fd, const std::string& temp, const std::string& target)
{
    struct stat st {};
    ::fchmod(fd, ::stat(target.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0644);
    const bool ok = tv::commitTemp(fd, temp, target);
    if (!ok)
        setError(TV_ERROR_FILE_NOT_CREATED);
    return ok;
}

// Writes the live messages of the store to target (another file), or rewrites the store itself
// when target is empty or names it. Returns false with the error set; the store is unchanged.
bool rewrite(Store* s, const std::string& target)
{
    const bool own = target.empty() || sameFile(target, s->lockFd);
    if (own) {
        if (!(s->state & (kDeletions | kChanged)))
            return true;
        if (!writable(s)) {
            setError(TV_ERROR_ACCESS_DENIED);
            return false;
        }
    }
    const std::string destination = own ? s->path : fullPath(target);
    // The live content, plain: next to the destination, or for a compressed store as its new
    // working copy.
    std::string plainPath;
    const int plain = makeTemp(s->compressed ? tempFolder() : folderOf(destination), plainPath);
    if (plain < 0) {
        setError(TV_ERROR_FILE_NOT_CREATED);
        return false;
    }
    if (!copyLiveEntries(s, plain)) {
        ::close(plain);
        ::unlink(plainPath.c_str());
        return false;
    }
    if (!s->compressed) {
        if (!commit(plain, plainPath, destination))
            return false;
    } else {
        std::string packedPath;
        const int packed = makeTemp(folderOf(destination), packedPath);
        if (packed < 0) {
            ::close(plain);
            ::unlink(plainPath.c_str());
            setError(TV_ERROR_FILE_NOT_CREATED);
            return false;
        }
        std::array<unsigned char, kHeaderSize> header = s->header;
        stampNow(header.data() + 36);
        const uint32_t e = compressInto(plain, packed, header.data());
        if (e != 0 || !commit(packed, packedPath, destination)) {
            if (e != 0) {
                ::close(packed);
                ::unlink(packedPath.c_str());
                setError(e);
            }
            ::close(plain);
            ::unlink(plainPath.c_str());
            return false;
        }
        if (!own) {
            ::close(plain);
            ::unlink(plainPath.c_str());
            return true;
        }
        s->header = header;
        // The plain copy becomes the working copy.
        ::close(s->fd);
        ::unlink(s->workPath.c_str());
        s->fd = plain;
        s->workPath = plainPath;
    }
    if (!own)
        return true;
    // The store file was replaced: lock the new one, and read it again.
    const uint32_t mode = s->mode;
    s->mode &= ~uint32_t(MIME_STORAGE_CREATE);
    ::close(s->lockFd);
    s->lockFd = -1;
    bool ok = openFile(s);
    s->mode = mode;
    if (ok && !s->compressed) {
        ::close(s->fd);
        s->fd = ::dup(s->lockFd);
        ok = s->fd >= 0;
    }
    s->state &= ~(kDeletions | kChanged);
    return ok && loadIndex(s);
}

// ---- look-up -------------------------------------------------------------------------------

Entry* lookUp(Store* s, int number, bool allowDeleted)
{
    if (number < 1 || size_t(number) > s->entries.size() || (s->entries[size_t(number - 1)].flags & kEntryHidden)) {
        setError(TV_ERROR_INVALID_MESSAGE_NUMBER);
        return nullptr;
    }
    Entry* e = &s->entries[size_t(number - 1)];
    if ((e->flags & kEntryDeleted) && !allowDeleted) {
        setError(TV_ERROR_MESSAGE_DELETED);
        return nullptr;
    }
    return e;
}

bool foldedEqual(std::string_view a, std::string_view b, bool exact) { return exact ? a == b : equalsNoCase(a, b); }

bool contains(std::string_view hay, std::string_view needle, bool exact)
{
    if (needle.size() > hay.size())
        return false;
    for (size_t i = 0; i + needle.size() <= hay.size(); ++i)
        if (foldedEqual(hay.substr(i, needle.size()), needle, exact))
            return true;
    return false;
}

int openStore(const char* name, uint32_t mode)
{
    if (!name || !*name) {
        setError(TV_ERROR_FILE_NOT_FOUND);
        return INVALID_MESSAGESTORE;
    }
    if (!libraryInitialized()) {
        setError(TV_ERROR_NETWORK_NOT_INITIALIZED);
        return INVALID_MESSAGESTORE;
    }
    if (mode & MIME_STORAGE_CREATE)
        mode |= MIME_STORAGE_WRITE;
    auto* s = new Store;
    {
        tv::LibraryLock lock;
        Table& t = table();
        if (t.base == 0)
            t.base = 0x800 | int(tv::TickCount() & 0xFF);
        int slot = 0;
        while (slot < kStoreSlots && t.slots[size_t(slot)])
            ++slot;
        if (slot == kStoreSlots) {
            delete s;
            setError(TV_ERROR_NO_HANDLES);
            return INVALID_MESSAGESTORE;
        }
        s->slot = slot;
        s->handle = t.base + slot;
        t.slots[size_t(slot)] = s;
    }
    s->thread = tv::CurrentThreadId();
    s->mode = mode;
    s->path = fullPath(name);
    const bool ok = openFile(s) && detectForm(s, s->lockFd, true) && openContent(s) && loadIndex(s);
    if (!ok) {
        const uint32_t code = tv::GetLastError();
        {
            tv::LibraryLock lock;
            table().slots[size_t(s->slot)] = nullptr;
        }
        destroy(s, false);
        setError(code);
        return INVALID_MESSAGESTORE;
    }
    setError(0);
    return s->handle;
}

int closeStore(int handle, bool purge)
{
    Store* s = nullptr;
    {
        tv::LibraryLock lock;
        s = findStore(handle);
        if (!s)
            return 0;
        table().slots[size_t(s->slot)] = nullptr;
    }
    bool ok = true;
    uint32_t code = 0;
    if (purge || (s->state & kChanged)) {
        ok = rewrite(s, std::string());
        if (!ok)
            code = tv::GetLastError();
    }
    // A compressed store that could not be written keeps its working copy.
    destroy(s, !ok && s->compressed);
    setError(code);
    return ok ? 1 : 0;
}

}  // namespace
}  // namespace mime

using namespace mime;

extern "C" {

MIMEAPI int MimeOpenMessageStoreA(const char* lpszFileName, uint32_t dwOpenMode)
{
    return openStore(lpszFileName, dwOpenMode);
}

MIMEAPI int MimeOpenMessageStoreW(const char16_t* lpszFileName, uint32_t dwOpenMode)
{
    return openStore(fromW8(lpszFileName).c_str(), dwOpenMode);
}

MIMEAPI int MimeCloseMessageStore(int hStorage, int bPurgeMessages)
{
    return closeStore(hStorage, bPurgeMessages != 0);
}

MIMEAPI int MimeGetStoredMessageCount(int hStorage, int* lpnLastMessage)
{
    Store* s = findStore(hStorage);
    if (!s)
        return -1;
    int count = 0, last = 0;
    for (const Entry& e : s->entries) {
        if (e.flags & kEntryHidden)
            continue;
        last = e.number;
        if (!(e.flags & kEntryDeleted))
            ++count;
    }
    if (lpnLastMessage)
        *lpnLastMessage = last;
    setError(0);
    return count;
}

MIMEAPI int MimeGetStoredMessage(int hStorage, int nMessage, uint32_t dwOptions)
{
    Store* s = findStore(hStorage);
    if (!s)
        return -1;
    Entry* e = lookUp(s, nMessage, false);
    if (!e)
        return -1;
    s->readBuffer.resize(size_t(e->length));
    if (!s->readBuffer.empty() && !readAt(s->fd, e->start, s->readBuffer.data(), s->readBuffer.size())) {
        setError(TV_ERROR_FILE_READ_FAILED);
        return -1;
    }
    size_t length = s->readBuffer.size();
    // The empty line that ends a mailbox entry belongs to the file, not to the message.
    if (s->form == kMailbox && lineEndsAtEnd(s->readBuffer) >= 2) {
        --length;
        if (length > 0 && s->readBuffer[length - 1] == '\r')
            --length;
    }
    int h = -1;
    if (dwOptions & MIME_COPY_STORED_MESSAGE) {
        h = MimeCreateMessage();
    } else {
        if (s->message == -1 || !findMessage(s->message))
            s->message = MimeCreateMessage();
        h = s->message;
    }
    if (h == -1)
        return -1;
    const char* text = length ? s->readBuffer.data() : "";
    if (!MimeImportMessageExA(h, MIME_IMPORT_MEMORY, 0, text, uint32_t(length))) {
        const uint32_t code = tv::GetLastError();
        if (dwOptions & MIME_COPY_STORED_MESSAGE)
            MimeDeleteMessage(h);
        setError(code);
        return -1;
    }
    setError(0);
    return h;
}

MIMEAPI int MimeFindStoredMessageA(int hStorage, int nMessageId, const char* lpszHeader, const char* lpszValue,
                                   uint32_t dwOptions)
{
    Store* s = findStore(hStorage);
    if (!s)
        return -1;
    if (!lpszHeader || !*lpszHeader || !lpszValue || !*lpszValue) {
        setError(TV_ERROR_INVALID_PARAMETER);
        return -1;
    }
    if (nMessageId < 1 || size_t(nMessageId) > s->entries.size()) {
        setError(TV_ERROR_INVALID_MESSAGE_NUMBER);
        return -1;
    }
    const bool exact = dwOptions & MIME_SEARCH_CASE_SENSITIVE;
    const std::string_view wanted(lpszValue);
    for (size_t i = size_t(nMessageId - 1); i < s->entries.size(); ++i) {
        const Entry& e = s->entries[i];
        if (e.flags & (kEntryDeleted | kEntryHidden))
            continue;
        for (const auto& [name, raw] : e.headers) {
            if (!equalsNoCase(name, lpszHeader))
                continue;
            const std::string value = (dwOptions & MIME_SEARCH_DECODE_HEADERS) ? decodeHeaderWords(name, raw) : raw;
            const bool match = (dwOptions & MIME_SEARCH_PARTIAL_MATCH) ? contains(value, wanted, exact)
                                                                       : foldedEqual(value, wanted, exact);
            if (match) {
                setError(0);
                return e.number;
            }
        }
    }
    setError(TV_ERROR_MESSAGE_NOT_FOUND);
    return -1;
}

MIMEAPI int MimeFindStoredMessageW(int hStorage, int nMessageId, const char16_t* lpszHeader, const char16_t* lpszValue,
                                   uint32_t dwOptions)
{
    const std::string header = fromW8(lpszHeader), value = fromW8(lpszValue);
    return MimeFindStoredMessageA(hStorage, nMessageId, lpszHeader ? header.c_str() : nullptr,
                                  lpszValue ? value.c_str() : nullptr, dwOptions);
}

MIMEAPI int MimeStoreMessage(int hStorage, int hMessage, uint32_t dwReserved)
{
    Store* s = findStore(hStorage);
    if (!s)
        return -1;
    if (hMessage == -1) {
        setError(TV_ERROR_INVALID_HANDLE);
        return -1;
    }
    if (dwReserved != 0) {
        setError(TV_ERROR_INVALID_PARAMETER);
        return -1;
    }
    return appendMessage(s, hMessage);
}

MIMEAPI int MimeReplaceStoredMessage(int hStorage, int nMessageId, int hMessage, uint32_t dwReserved)
{
    Store* s = findStore(hStorage);
    if (!s)
        return 0;
    if (nMessageId < 1 || size_t(nMessageId) > s->entries.size() + 1 || dwReserved != 0) {
        setError(TV_ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (size_t(nMessageId) == s->entries.size() + 1)
        return appendMessage(s, hMessage) > 0 ? 1 : 0;
    if (!lookUp(s, nMessageId, true))
        return 0;
    if (appendMessage(s, hMessage) < 0)
        return 0;
    Entry& added = s->entries.back();
    Entry& old = s->entries[size_t(nMessageId - 1)];
    old.start = added.start;
    old.headerEnd = added.headerEnd;
    old.length = added.length;
    old.headers = std::move(added.headers);
    old.loaded = true;
    old.flags = 0;
    added.headers.clear();
    added.flags = kEntryDeleted | kEntryHidden;
    s->state |= kDeletions | kChanged;
    setError(0);
    return 1;
}

MIMEAPI int MimeDeleteStoredMessage(int hStorage, int nMessageId)
{
    Store* s = findStore(hStorage);
    if (!s)
        return 0;
    if (!writable(s)) {
        setError(TV_ERROR_ACCESS_DENIED);
        return -1;
    }
    Entry* e = lookUp(s, nMessageId, false);
    if (!e)
        return 0;
    e->flags |= kEntryDeleted;
    s->state |= kDeletions;
    setError(0);
    return 1;
}

MIMEAPI int MimeFlushMessageStore(int hStorage)
{
    Store* s = findStore(hStorage);
    if (!s)
        return 0;
    if (!rewrite(s, std::string()))
        return 0;
    setError(0);
    return 1;
}

MIMEAPI int MimePurgeMessageStore(int hStorage)
{
    Store* s = findStore(hStorage);
    if (!s)
        return 0;
    if (!rewrite(s, std::string()))
        return 0;
    setError(0);
    return 1;
}

MIMEAPI int MimeCopyMessageStoreA(int hStorage, const char* lpszFileName)
{
    Store* s = findStore(hStorage);
    if (!s)
        return 0;
    if (!lpszFileName || !*lpszFileName) {
        setError(TV_ERROR_INVALID_FILE_NAME);
        return 0;
    }
    if (!rewrite(s, lpszFileName))
        return 0;
    setError(0);
    return 1;
}

MIMEAPI int MimeCopyMessageStoreW(int hStorage, const char16_t* lpszFileName)
{
    const std::string name = fromW8(lpszFileName);
    return MimeCopyMessageStoreA(hStorage, lpszFileName ? name.c_str() : nullptr);
}

MIMEAPI int MimeConvertMessageStoreA(const char* lpszOldFile, const char* lpszNewFile, uint32_t dwReserved)
{
    if (!lpszOldFile || !*lpszOldFile) {
        setError(TV_ERROR_INVALID_FILE_NAME);
        return -1;
    }
    const int from = openStore(lpszOldFile, MIME_STORAGE_READ);
    if (from == INVALID_MESSAGESTORE)
        return -1;
    // A new name that is the old file itself converts in place too (never truncate what is read).
    bool inPlace = !lpszNewFile || !*lpszNewFile;
    if (!inPlace) {
        Store* old = findStore(from);
        inPlace = old && sameFile(lpszNewFile, old->lockFd);
    }
    std::string target = inPlace ? std::string() : std::string(lpszNewFile);
    if (inPlace) {
        const int fd = makeTemp(folderOf(fullPath(lpszOldFile)), target);
        if (fd < 0) {
            closeStore(from, false);
            setError(TV_ERROR_FILE_NOT_CREATED);
            return -1;
        }
        ::close(fd);
    }
    const uint32_t mode = MIME_STORAGE_CREATE | (dwReserved & MIME_STORAGE_COMPRESS);
    const int to = openStore(target.c_str(), mode);
    if (to == INVALID_MESSAGESTORE) {
        const uint32_t code = tv::GetLastError();
        closeStore(from, false);
        if (inPlace)
            ::unlink(target.c_str());
        setError(code);
        return -1;
    }
    const int count = MimeGetStoredMessageCount(from, nullptr);
    int copied = 0;
    uint32_t code = 0;
    for (int n = 1; n <= count; ++n) {
        const int h = MimeGetStoredMessage(from, n, 0);
        if (h == -1 || MimeStoreMessage(to, h, 0) < 0) {
            code = tv::GetLastError();
            break;
        }
        ++copied;
    }
    closeStore(from, false);
    if (!closeStore(to, false) && code == 0)
        code = tv::GetLastError();
    if (inPlace) {
        if (code != 0 || ::rename(target.c_str(), fullPath(lpszOldFile).c_str()) != 0) {
            ::unlink(target.c_str());
            setError(code ? code : TV_ERROR_FILE_NOT_CREATED);
            return -1;
        }
    }
    setError(code);
    return copied;
}

MIMEAPI int MimeConvertMessageStoreW(const char16_t* lpszOldFile, const char16_t* lpszNewFile, uint32_t dwReserved)
{
    const std::string from = fromW8(lpszOldFile), to = fromW8(lpszNewFile);
    return MimeConvertMessageStoreA(lpszOldFile ? from.c_str() : nullptr, lpszNewFile ? to.c_str() : nullptr,
                                    dwReserved);
}

}  // extern "C"
