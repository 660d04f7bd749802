// The message store: many messages in one file (mailbox, native or bzip2-compressed form),
// indexed by their separators, read into message objects, searched by header, appended to,
// deleted, purged, copied and converted.
//
// Several handles, in this process or in others, may have one store open. The file is the
// truth: every call takes the file's lock, looks at the file as it is now (replaced by another
// handle's purge, grown by its appends, cut short) and brings the index up to date before it
// applies only its own change. Deletions not yet purged are kept by the bytes of the messages,
// so they survive a purge of another handle. A compressed store's working copy holds what the
// file held when it was last read plus this handle's own appends; when it is written back, the
// file as it is then is read again and the handle's appends and deletions put over it.
//
// Rewrites go to a temporary file next to the target that has no name until it is renamed into
// place, so neither a failed nor an interrupted rewrite leaves anything behind.
#include "MimeInternal.h"

#include "Errors.h"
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
#include <chrono>
#include <cstring>
#include <ctime>
#include <memory>
#include <random>
#include <string>
#include <thread>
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
// An append writes its separator with this byte in place of the fifth 0x01 (native) or of the
// "F" (mailbox) and puts the real byte there only once the whole message is on the disk: the
// tail of a writer that died midway is never read as a message, and the next writer cuts it.
constexpr char kUnfinished = '\x02';
// What one store may make the library read or hold. A store file (or a compressed store's
// content) beyond 4 GiB and a message beyond 128 MiB are refused; a header block is read up to
// 1 MiB. Without the bounds a sparse file of many GiB is scanned for a minute and then
// allocated whole.
constexpr uint64_t kMaxStore = uint64_t(4) << 30;
constexpr uint64_t kMaxMessage = uint64_t(128) << 20;
constexpr uint64_t kMaxHeaderBlock = uint64_t(1) << 20;
constexpr uint32_t kTooLarge = TV_ERROR_MESSAGE_TOO_LONG;
// How long a call waits for another handle's call on the same store to end.
constexpr auto kLockWait = std::chrono::seconds(20);
constexpr uint64_t kNone = ~uint64_t(0);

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

// A message by its bytes: how a deletion not yet purged finds its message again after another
// handle rewrote the file. copies: how many messages of these bytes the file held when this
// handle last looked, so that one whose copies another handle purged meanwhile is not taken for
// a deletion still to be done on a copy that stays.
struct Identity {
    uint64_t length = 0;
    uint64_t hash = 0;
    uint64_t copies = 0;
};

// The store file as this handle last saw it.
struct Seen {
    dev_t dev = 0;
    ino_t ino = 0;
    uint64_t size = 0;
    int64_t mtime = 0;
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
    std::string path;  // the store file's full path
    Seen seen;
    uint64_t indexedTo = 0;         // the content's bytes the index covers
    uint64_t unfinished = kNone;    // where an append that never finished begins, at the end
    uint64_t ownFrom = 0;           // compressed: where this handle's own appends begin
    std::vector<Identity> dropped;  // messages this handle deleted or replaced, not yet purged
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

// A temporary file in a folder. Where the file system allows it, it has no name until it is
// put in place, so a process that ends midway leaves nothing behind; elsewhere it is a "~TV"
// file, removed on every failure this process sees.
struct Temp {
    int fd = -1;
    std::string name;  // empty: no name yet
};

bool makeTempFile(const std::string& folder, Temp& t)
{
    t.name.clear();
    t.fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (t.fd < 0)
        t.fd = makeTemp(folder, t.name);
    return t.fd >= 0;
}

void dropTemp(Temp& t)
{
    if (t.fd >= 0)
        ::close(t.fd);
    if (!t.name.empty())
        ::unlink(t.name.c_str());
    t.fd = -1;
    t.name.clear();
}

// A working copy that is never put in place: without a name from the start (or from at once).
int makeWorkingFile()
{
    Temp t;
    if (!makeTempFile(tempFolder(), t))
        return -1;
    if (!t.name.empty())
        ::unlink(t.name.c_str());
    return t.fd;
}

// A new "~TV" name in the folder for an unnamed file; empty when it could not be made.
std::string nameUnnamed(int fd, const std::string& folder)
{
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    std::random_device random;
    static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    for (int attempt = 0; attempt < 16; ++attempt) {
        std::string name = folder + "/~TV";
        for (int i = 0; i < 6; ++i)
            name += kLetters[random() % (sizeof kLetters - 1)];
        if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0)
            return name;
        if (errno != EEXIST)
            break;
    }
    return {};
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

bool writeAllAt(int fd, uint64_t offset, const char* data, size_t size)
{
    while (size > 0) {
        const ssize_t n = ::pwrite(fd, data, size, off_t(offset));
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

// Copies [from, to) of src to the end of dst.
bool copyRange(int src, uint64_t from, uint64_t to, int dst)
{
    std::vector<char> piece(kPiece);
    while (from < to) {
        const size_t n = size_t(std::min<uint64_t>(piece.size(), to - from));
        if (!readAt(src, from, piece.data(), n)) {
            setError(TV_ERROR_FILE_READ_FAILED);
            return false;
        }
        if (!writeAll(dst, piece.data(), n)) {
            setError(TV_ERROR_FILE_WRITE_FAILED);
            return false;
        }
        from += n;
    }
    return true;
}

// Puts a finished temporary file in place of target: synced, named, renamed over the target.
// The descriptor stays open (it is the new file); on failure the temporary file is gone.
bool commitTemp(Temp& t, const std::string& target, mode_t mode)
{
    if (::fchmod(t.fd, mode) != 0 || ::fsync(t.fd) != 0) {
        dropTemp(t);
        setError(TV_ERROR_FILE_WRITE_FAILED);
        return false;
    }
    if (t.name.empty())
        t.name = nameUnnamed(t.fd, folderOf(target));
    if (t.name.empty() || ::rename(t.name.c_str(), target.c_str()) != 0) {
        dropTemp(t);
        setError(TV_ERROR_FILE_NOT_CREATED);
        return false;
    }
    t.name.clear();
    return true;
}

// The mode a rewritten file gets: the target's own, else what a new file gets.
mode_t modeFor(const std::string& target)
{
    struct stat st {};
    if (::lstat(target.c_str(), &st) == 0)
        return st.st_mode & 07777;
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

// ---- the store's lock ----------------------------------------------------------------------

// Open-file-description locks: one per handle, so two handles of one process exclude each other
// as two processes do. They keep other mailbox writers that lock the whole file out too.
bool setLock(int fd, short type)
{
    struct flock fl {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    return ::fcntl(fd, F_OFD_SETLK, &fl) == 0;
}

// Waits a bounded time for the lock, never blocking in the kernel.
bool takeLock(int fd, bool exclusive)
{
    const auto deadline = std::chrono::steady_clock::now() + kLockWait;
    auto pause = std::chrono::milliseconds(1);
    for (;;) {
        if (setLock(fd, exclusive ? F_WRLCK : F_RDLCK))
            return true;
        if (errno != EAGAIN && errno != EACCES && errno != EINTR)
            return true;  // a file system without these locks: as before, unlocked
        if (std::chrono::steady_clock::now() >= deadline) {
            setError(TV_ERROR_OPERATION_TIMEOUT);
            return false;
        }
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::milliseconds(10));
    }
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
    uint64_t offset = kHeaderSize, written = 0;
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
        written += sizeof out - bz.avail_out;
        if (written > kMaxStore) {
            error = kTooLarge;  // a small file that unpacks to more than a store may hold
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

// Whether a line (its bytes up to the LF) is a separator exactly as an append writes it while
// unfinished: the placeholder byte, then the rest of the line as the writer puts it. Only that
// whole line counts, so a body line of a file written before, or by another program, that merely
// begins with the placeholder's bytes is no unfinished append (it would hide the message's rest,
// and the next writer would cut it off).
bool unfinishedLine(std::string_view line, bool mailbox)
{
    if (!mailbox)
        return line == std::string_view("\x01\x01\x01\x01\x02\r", 6);
    // "\x02rom " sender, two blanks, "Www Mmm dd hh:mm:ss yyyy", CR.
    static constexpr std::string_view kForm = "  Aaa Aaa d9 99:99:99 9999\r";
    if (line.size() < 5 + kForm.size() || line.size() > 5 + 255 + kForm.size() || line.substr(0, 5) != "\x02rom ")
        return false;
    const std::string_view tail = line.substr(line.size() - kForm.size());
    for (size_t i = 0; i < kForm.size(); ++i) {
        const char c = tail[i], f = kForm[i];
        const bool ok = f == 'A'   ? (c >= 'A' && c <= 'Z')
                        : f == 'a' ? (c >= 'a' && c <= 'z')
                        : f == '9' ? (c >= '0' && c <= '9')
                        : f == 'd' ? (c == ' ' || (c >= '0' && c <= '3'))
                                   : c == f;
        if (!ok)
            return false;
    }
    return true;
}

// Scans from offset for separators at line starts; new entries are numbered after the last.
// lineStart: whether offset begins a line. An unfinished separator ends the entry before it;
// the bytes after it belong to no entry up to the next separator. So does a last line that ends
// the file without its LF while it is still the beginning of an unfinished separator (the
// writer died inside it: every writer ends its lines).
bool buildIndex(Store* s, uint64_t from, bool lineStart)
{
    if (from == 0) {
        s->entries.clear();
        s->unfinished = kNone;
        lineStart = true;
    }
    const bool mailbox = s->form == kMailbox;
    std::vector<char> piece(kPiece);
    uint64_t offset = from;
    bool lineEmpty = lineStart, unfinished = false, inTail = s->unfinished != kNone;
    int matched = 0;
    uint64_t lineOffset = from;
    // The line that began with an unfinished separator's five bytes, collected to its end.
    bool collecting = false;
    std::string candidate;
    auto endEntryAt = [&](uint64_t at) {
        if (!s->entries.empty() && !inTail) {
            Entry& prev = s->entries.back();
            prev.length = at > prev.start ? at - prev.start : 0;
        }
    };
    auto tailAt = [&](uint64_t at) {
        endEntryAt(at);
        inTail = true;
        s->unfinished = at;
    };
    for (;;) {
        const ssize_t n = ::pread(s->fd, piece.data(), piece.size(), off_t(offset));
        if (n < 0) {
            setError(TV_ERROR_FILE_READ_FAILED);
            return false;
        }
        if (n == 0)
            break;
        if (offset + uint64_t(n) > kMaxStore) {
            setError(kTooLarge);
            return false;
        }
        for (ssize_t i = 0; i < n; ++i) {
            const char c = piece[size_t(i)];
            const uint64_t at = offset + uint64_t(i);
            if (collecting && c != '\n') {
                candidate.push_back(c);
                if (candidate.size() > 512)
                    collecting = false;
            }
            if (c == '\r')
                continue;
            if (c == '\n') {
                if (collecting && unfinishedLine(candidate, mailbox))
                    tailAt(lineOffset);
                collecting = false;
                unfinished = false;
                if (lineEmpty && !inTail && !s->entries.empty() && s->entries.back().headerEnd == 0) {
                    Entry& e = s->entries.back();
                    e.headerEnd = at + 1;
                    e.loaded = false;  // read again with its whole header block
                    e.headers.clear();
                }
                lineStart = true;
                lineEmpty = true;
                matched = 0;
                lineOffset = at + 1;
                continue;
            }
            lineEmpty = false;
            if (lineStart) {
                const bool last = mailbox ? matched == 0 : matched == 4;  // the byte an append sets last
                const char wanted = mailbox ? "From "[matched] : '\x01';
                if (c == wanted || (last && c == kUnfinished)) {
                    if (last)
                        unfinished = c == kUnfinished;
                    if (++matched == 5) {
                        if (unfinished) {
                            collecting = true;
                            candidate.assign(mailbox ? "\x02rom " : "\x01\x01\x01\x01\x02");
                        } else {
                            endEntryAt(lineOffset);
                            inTail = false;
                            s->unfinished = kNone;
                            Entry e;
                            e.number = s->entries.empty() ? 1 : s->entries.back().number + 1;
                            e.start = mailbox ? lineOffset : at + 3;
                            s->entries.push_back(std::move(e));
                        }
                        lineStart = false;
                        matched = 0;
                    }
                    continue;
                }
            }
            lineStart = false;
            matched = 0;
        }
        offset += uint64_t(n);
    }
    // The file ends inside a line that is still the start of an unfinished separator.
    const bool cutInSeparator =
        collecting ? (mailbox || std::string_view("\x01\x01\x01\x01\x02\r").substr(0, candidate.size()) == candidate)
                   : lineStart && matched > 0 && (unfinished || !mailbox);
    if (cutInSeparator)
        tailAt(lineOffset);
    if (!s->entries.empty() && !inTail) {
        Entry& last = s->entries.back();
        last.length = offset > last.start ? offset - last.start : 0;
    }
    s->indexedTo = offset;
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

// The header lists of the entries not yet loaded (at most the first MiB of each).
bool readHeaders(Store* s)
{
    for (Entry& e : s->entries) {
        if (e.loaded)
            continue;
        uint64_t end = e.headerEnd ? e.headerEnd : e.start + e.length;  // no empty line: all header
        end = std::min(end, std::min(e.start + e.length, e.start + kMaxHeaderBlock));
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
        e.headers.clear();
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

bool identityOf(Store* s, const Entry& e, Identity& id)
{
    id.length = e.length;
    id.hash = 1469598103934665603ull;  // FNV-1a
    std::vector<char> piece(kPiece);
    for (uint64_t at = 0; at < e.length;) {
        const size_t n = size_t(std::min<uint64_t>(piece.size(), e.length - at));
        if (!readAt(s->fd, e.start + at, piece.data(), n)) {
            setError(TV_ERROR_FILE_READ_FAILED);
            return false;
        }
        for (size_t i = 0; i < n; ++i)
            id.hash = (id.hash ^ static_cast<unsigned char>(piece[i])) * 1099511628211ull;
        at += n;
    }
    return true;
}

bool sameBytes(Store* s, const Entry& e, const Identity& d, bool& same)
{
    same = false;
    if (e.length != d.length)
        return true;
    Identity id;
    if (!identityOf(s, e, id))
        return false;
    same = id.hash == d.hash;
    return true;
}

// The entries the index shows (hidden ones aside) that hold these bytes; -1 on a read failure.
int64_t copiesOf(Store* s, const Identity& d)
{
    int64_t n = 0;
    for (const Entry& e : s->entries) {
        bool same = false;
        if (e.flags & kEntryHidden)
            continue;
        if (!sameBytes(s, e, d, same))
            return -1;
        n += same;
    }
    return n;
}

// Entries from index first on were added to the index (appended by any handle): a copy of a
// message this handle deleted counts as one more copy.
bool countAdded(Store* s, size_t first)
{
    for (size_t i = first; i < s->entries.size(); ++i) {
        if (s->entries[i].flags & kEntryHidden)
            continue;
        for (size_t j = 0; j < s->dropped.size(); ++j) {
            const Identity d = s->dropped[j];
            bool looked = false;  // each group of equal deletions is looked at once, by its first
            for (size_t k = 0; k < j && !looked; ++k)
                looked = s->dropped[k].length == d.length && s->dropped[k].hash == d.hash;
            bool same = false;
            if (looked)
                continue;
            if (!sameBytes(s, s->entries[i], d, same))
                return false;
            if (!same)
                continue;
            for (Identity& o : s->dropped)
                if (o.length == d.length && o.hash == d.hash)
                    ++o.copies;
        }
    }
    return true;
}

// After the file was read again from its start: the messages this handle deleted and did not
// purge are marked again where they still stand (one entry per deletion). Where another handle
// purged copies of the same bytes meanwhile, as many of this handle's deletions count as done:
// when both deleted the same message, the copy that stays is kept (forgetting a deletion keeps a
// message; doing it twice would lose one).
bool markDropped(Store* s)
{
    std::vector<Identity> still;
    std::vector<bool> done(s->dropped.size(), false);
    for (size_t j = 0; j < s->dropped.size(); ++j) {
        if (done[j])
            continue;
        const Identity d = s->dropped[j];
        uint64_t deletions = 0, before = 0;
        for (size_t k = j; k < s->dropped.size(); ++k) {
            if (s->dropped[k].length == d.length && s->dropped[k].hash == d.hash) {
                done[k] = true;
                ++deletions;
                before = std::max(before, s->dropped[k].copies);
            }
        }
        const int64_t present = copiesOf(s, d);
        if (present < 0)
            return false;
        const uint64_t gone = before > uint64_t(present) ? before - uint64_t(present) : 0;
        uint64_t left = deletions > gone ? deletions - gone : 0;
        for (Entry& e : s->entries) {
            if (left == 0)
                break;
            bool same = false;
            if (e.flags & (kEntryDeleted | kEntryHidden))
                continue;
            if (!sameBytes(s, e, d, same))
                return false;
            if (!same)
                continue;
            e.flags |= kEntryDeleted;
            Identity kept = d;
            kept.copies = uint64_t(present);
            still.push_back(kept);
            --left;
        }
    }
    s->dropped = std::move(still);
    if (s->dropped.empty())
        s->state &= ~kDeletions;
    else
        s->state |= kDeletions;
    return true;
}

// ---- open and close ------------------------------------------------------------------------

// Opens the store file with the access, sharing and disposition of the mode; fd or -1 with the
// error set. A link is refused (a rewrite would put a file in its place, or write through it to
// a file the caller did not name), so is anything but a regular file (a FIFO would block the
// open, a device would be read without end).
int openStoreFile(const std::string& path, uint32_t mode)
{
    const bool create = mode & MIME_STORAGE_CREATE;
    const bool write = mode & (MIME_STORAGE_WRITE | MIME_STORAGE_CREATE);
    const int flags = (write ? O_RDWR | O_CREAT : O_RDONLY) | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
    const int fd = ::open(path.c_str(), flags, 0666);
    if (fd < 0) {
        setError(errno == ELOOP                          ? TV_ERROR_ACCESS_DENIED
                 : (errno == ENXIO || errno == EISDIR)   ? TV_ERROR_INVALID_FILE_TYPE
                 : create                                ? TV_ERROR_FILE_NOT_CREATED
                 : (errno == ENOENT || errno == ENOTDIR) ? TV_ERROR_FILE_NOT_FOUND
                                                         : TV_ERROR_ACCESS_DENIED);
        return -1;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        setError(TV_ERROR_INVALID_FILE_TYPE);
        return -1;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // Sharing: LOCK keeps every other opener out; the other modes share.
    const int how = (mode & MIME_STORAGE_LOCK) ? LOCK_EX : LOCK_SH;
    if (::flock(fd, how | LOCK_NB) != 0) {
        ::close(fd);
        setError(TV_ERROR_ACCESS_DENIED);
        return -1;
    }
    // Emptied only under the store's lock: a writer of another handle in the middle of an append
    // would otherwise put its message after a hole of zeros where the file began.
    if (create) {
        if (!takeLock(fd, true)) {
            ::close(fd);
            return -1;
        }
        const bool emptied = ::ftruncate(fd, 0) == 0;
        setLock(fd, F_UNLCK);
        if (!emptied) {
            ::close(fd);
            setError(TV_ERROR_FILE_NOT_CREATED);
            return -1;
        }
    }
    return fd;
}

bool openFile(Store* s)
{
    s->lockFd = openStoreFile(s->path, s->mode);
    return s->lockFd >= 0;
}

// The form of a non-empty file by its first bytes: 0 native, 1 mailbox, 2 compressed; -1 with
// the error set.
int formOf(int fd)
{
    unsigned char head[5];
    if (fileSize(fd) < 5) {
        setError(TV_ERROR_INVALID_FILE_TYPE);
        return -1;
    }
    if (!readAt(fd, 0, reinterpret_cast<char*>(head), 5)) {
        setError(TV_ERROR_ACCESS_DENIED);
        return -1;
    }
    if (std::memcmp(head, "From ", 5) == 0)
        return 1;
    if (std::memcmp(head, "\x01\x01\x01\x01\x01", 5) == 0)
        return 0;
    if (getU32(head) == kMagic)
        return 2;
    setError(TV_ERROR_INVALID_FILE_TYPE);
    return -1;
}

// Decides the form from the first bytes of the file (or, when empty, from the mode).
bool detectForm(Store* s, int fd, bool outer)
{
    const uint64_t size = fileSize(fd);
    if (size > kMaxStore) {
        setError(kTooLarge);
        return false;
    }
    if (size == 0) {
        if (outer)
            s->compressed = s->mode & MIME_STORAGE_COMPRESS;
        s->form = (s->mode & MIME_STORAGE_MAILBOX) ? kMailbox : kNative;
        return true;
    }
    const int form = formOf(fd);
    if (form < 0 || (form == 2 && !outer)) {
        setError(TV_ERROR_INVALID_FILE_TYPE);
        return false;
    }
    if (outer)
        s->compressed = form == 2;
    if (form != 2)
        s->form = form == 1 ? kMailbox : kNative;
    return true;
}

void remember(Store* s)
{
    struct stat st {};
    if (::fstat(s->lockFd, &st) != 0)
        return;
    s->seen.dev = st.st_dev;
    s->seen.ino = st.st_ino;
    s->seen.size = uint64_t(st.st_size);
    s->seen.mtime = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

// A new working copy of the compressed store as the file holds it now, with this handle's own
// appends (from the old working copy) after it.
bool loadWorkingCopy(Store* s)
{
    const int work = makeWorkingFile();
    if (work < 0) {
        setError(TV_ERROR_FILE_NOT_CREATED);
        return false;
    }
    auto fail = [&](uint32_t code) {
        ::close(work);
        setError(code);
        return false;
    };
    remember(s);
    std::array<unsigned char, kHeaderSize> header = s->header;
    if (s->seen.size > 0) {
        if (formOf(s->lockFd) != 2)
            return fail(TV_ERROR_INVALID_FILE_TYPE);  // converted to another form meanwhile
        if (const uint32_t e = decompressInto(s->lockFd, work, header.data()))
            return fail(e);
    }
    const uint64_t base = fileSize(work);
    Form form = s->form;
    if (base > 0) {
        const int f = formOf(work);
        if (f < 0 || f == 2)
            return fail(TV_ERROR_INVALID_FILE_TYPE);
        form = f == 1 ? kMailbox : kNative;
    }
    uint64_t ownFrom = base;
    if (s->fd >= 0) {
        const uint64_t ownEnd = fileSize(s->fd);
        if (ownEnd > s->ownFrom) {
            if (base > 0 && form != s->form)
                return fail(TV_ERROR_INVALID_FILE_TYPE);
            char last = '\n';
            if (base > 0 && !readAt(work, base - 1, &last, 1))
                return fail(TV_ERROR_FILE_READ_FAILED);
            if (last != '\n') {
                if (!writeAll(work, "\r\n", 2))
                    return fail(TV_ERROR_FILE_WRITE_FAILED);
                ownFrom += 2;
            }
            if (!copyRange(s->fd, s->ownFrom, ownEnd, work)) {
                ::close(work);
                return false;
            }
        }
        ::close(s->fd);
    }
    s->fd = work;
    s->form = form;
    s->header = header;
    s->ownFrom = ownFrom;
    s->state |= kWorkingCopy;
    if (fileSize(work) > base)
        s->state |= kChanged;
    return buildIndex(s, 0, true) && readHeaders(s) && markDropped(s);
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
        remember(s);
        return buildIndex(s, 0, true) && readHeaders(s);
    }
    newHeader(s);
    return loadWorkingCopy(s);
}

// The file under the store's name is no longer the one this handle holds (a purge of another
// handle replaced it, or it was removed): open the one there now, with the lock taken.
bool reopen(Store* s, bool exclusive)
{
    const int fd = openStoreFile(s->path, s->mode & ~uint32_t(MIME_STORAGE_CREATE));
    if (fd < 0)
        return false;
    if (!takeLock(fd, exclusive)) {
        ::close(fd);
        return false;
    }
    if (s->compressed != (fileSize(fd) > 0 && formOf(fd) == 2) && fileSize(fd) > 0) {
        ::close(fd);
        setError(TV_ERROR_INVALID_FILE_TYPE);  // converted to another form: open it again
        return false;
    }
    ::close(s->lockFd);  // its lock goes with it
    s->lockFd = fd;
    if (!s->compressed) {
        ::close(s->fd);
        s->fd = ::dup(fd);
        if (s->fd < 0) {
            setError(TV_ERROR_ACCESS_DENIED);
            return false;
        }
        ::fcntl(s->fd, F_SETFD, FD_CLOEXEC);
    }
    return true;
}

// Whether the last entry still begins where the index has it (the file was not rewritten in
// place), and an unfinished append at the end is still unfinished.
bool stillIndexed(Store* s)
{
    char head[5];
    if (s->unfinished != kNone) {
        const uint64_t flip = s->unfinished + (s->form == kMailbox ? 0 : 4);
        if (!readAt(s->fd, flip, head, 1) || head[0] != kUnfinished)
            return false;
    }
    if (s->entries.empty())
        return true;
    const Entry& last = s->entries.back();
    if (s->form == kMailbox)
        return readAt(s->fd, last.start, head, 5) && std::memcmp(head, "From ", 5) == 0;
    return last.start >= kNativeSeparatorSize && readAt(s->fd, last.start - kNativeSeparatorSize, head, 5) &&
           std::memcmp(head, "\x01\x01\x01\x01\x01", 5) == 0;
}

// Indexes what was appended to the file held since the index was made.
bool indexGrowth(Store* s)
{
    char before = '\n';
    if (s->indexedTo > 0 && !readAt(s->fd, s->indexedTo - 1, &before, 1)) {
        setError(TV_ERROR_FILE_READ_FAILED);
        return false;
    }
    const size_t known = s->entries.size();
    return buildIndex(s, s->indexedTo, before == '\n') && readHeaders(s) && countAdded(s, known);
}

// Brings the index up to the file as it is now. The caller holds the store's lock.
bool refresh(Store* s, bool exclusive)
{
    bool replaced = false;
    for (int round = 0;; ++round) {
        struct stat named {
        }, held{};
        const bool present = ::lstat(s->path.c_str(), &named) == 0;
        if (::fstat(s->lockFd, &held) != 0) {
            setError(TV_ERROR_FILE_READ_FAILED);
            return false;
        }
        if (present && S_ISREG(named.st_mode) && named.st_dev == held.st_dev && named.st_ino == held.st_ino)
            break;
        if (round == 8) {
            setError(TV_ERROR_OPERATION_TIMEOUT);  // replaced again and again under our hands
            return false;
        }
        // Copies of deleted messages appended to the old file before it was replaced count
        // (whatever the replacing handle purged is measured against them).
        if (round == 0 && !s->compressed && !s->dropped.empty() && fileSize(s->fd) > s->indexedTo && stillIndexed(s) &&
            !indexGrowth(s))
            return false;
        if (!reopen(s, exclusive))
            return false;
        replaced = true;
    }
    const uint64_t size = fileSize(s->lockFd);
    if (size > kMaxStore) {
        setError(kTooLarge);
        return false;
    }
    if (s->compressed) {
        struct stat st {};
        ::fstat(s->lockFd, &st);
        const int64_t mtime = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
        if (replaced || size != s->seen.size || mtime != s->seen.mtime || st.st_ino != s->seen.ino)
            return loadWorkingCopy(s);
        return true;
    }
    if (replaced || size < s->indexedTo || !stillIndexed(s)) {
        if (size > 0) {
            const int form = formOf(s->fd);
            if (form < 0 || form == 2) {
                setError(TV_ERROR_INVALID_FILE_TYPE);
                return false;
            }
            s->form = form == 1 ? kMailbox : kNative;
        }
        remember(s);
        return buildIndex(s, 0, true) && readHeaders(s) && markDropped(s);
    }
    if (size > s->indexedTo && !indexGrowth(s))
        return false;
    remember(s);
    return true;
}

// One call on a store: the store's lock (shared to read, exclusive to write) for the call's
// time, and the index brought up to the file.
class Call {
public:
    Call(Store* s, bool write) : m_store(s)
    {
        const bool exclusive = write && writable(s);
        m_ok = takeLock(s->lockFd, exclusive);
        if (m_ok)
            m_ok = refresh(s, exclusive);
    }
    ~Call()
    {
        if (m_store->lockFd >= 0)
            setLock(m_store->lockFd, F_UNLCK);
    }
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;
    explicit operator bool() const { return m_ok; }

private:
    Store* m_store;
    bool m_ok = false;
};

void releaseFiles(Store* s)
{
    if (s->fd >= 0)
        ::close(s->fd);
    if (s->lockFd >= 0)
        ::close(s->lockFd);
    s->fd = s->lockFd = -1;
}

// A compressed store that could not be written back keeps its working copy under a "~TV" name
// in the temporary folder, so the messages can be recovered by hand.
void keepWorkingCopy(Store* s)
{
    if (s->fd < 0)
        return;
    if (!nameUnnamed(s->fd, tempFolder()).empty())
        return;
    std::string path;
    const int fd = makeTemp(tempFolder(), path);
    if (fd < 0)
        return;
    if (!copyRange(s->fd, 0, fileSize(s->fd), fd))
        ::unlink(path.c_str());
    ::close(fd);
}

void destroy(Store* s, bool keep)
{
    if (s->message != -1)
        MimeDeleteMessage(s->message);
    if (keep)
        keepWorkingCopy(s);
    releaseFiles(s);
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
// expect, so they never split the message; so are lines that would read as an unfinished
// separator.
std::string quoteFromLines(std::string_view text)
{
    std::string out;
    out.reserve(text.size() + 16);
    size_t pos = 0;
    while (pos < text.size()) {
        size_t lf = text.find('\n', pos);
        const size_t end = lf == std::string_view::npos ? text.size() : lf + 1;
        if (text.compare(pos, 5, "From ") == 0 || (text.compare(pos + 1, 4, "rom ") == 0 && text[pos] == kUnfinished))
            out.push_back('>');
        out.append(text.substr(pos, end - pos));
        pos = end;
    }
    return out;
}

// A native message line that begins with four 0x01 bytes after any number of ">" gets one ">"
// more, so no body line (8bit or binary) reads as a separator; reading takes one off again.
bool nativeQuoted(std::string_view text, size_t pos, size_t& arrows)
{
    arrows = 0;
    while (pos + arrows < text.size() && text[pos + arrows] == '>')
        ++arrows;
    return text.compare(pos + arrows, 4, "\x01\x01\x01\x01") == 0;
}

std::string quoteNativeLines(std::string_view text)
{
    std::string out;
    out.reserve(text.size() + 16);
    for (size_t pos = 0; pos < text.size();) {
        const size_t lf = text.find('\n', pos);
        const size_t end = lf == std::string_view::npos ? text.size() : lf + 1;
        size_t arrows = 0;
        if (nativeQuoted(text, pos, arrows))
            out.push_back('>');
        out.append(text.substr(pos, end - pos));
        pos = end;
    }
    return out;
}

void unquoteNativeLines(std::string& text)
{
    std::string out;
    out.reserve(text.size());
    bool changed = false;
    for (size_t pos = 0; pos < text.size();) {
        const size_t lf = text.find('\n', pos);
        const size_t end = lf == std::string::npos ? text.size() : lf + 1;
        size_t arrows = 0;
        const bool quoted = nativeQuoted(text, pos, arrows) && arrows > 0;
        changed |= quoted;
        out.append(text, pos + (quoted ? 1 : 0), end - pos - (quoted ? 1 : 0));
        pos = end;
    }
    if (changed)
        text = std::move(out);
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

// Appends a message object to the store's content; returns its number or -1. The caller holds
// the store's lock for writing. Into the store file itself the separator is written unfinished
// and completed once the message is on the disk.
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
    if (text.size() > kMaxMessage) {
        setError(kTooLarge);
        return -1;
    }
    const bool direct = !s->compressed;
    // An append that never finished (its writer died: we hold the lock) is cut off first.
    if (s->unfinished != kNone) {
        if (::ftruncate(s->fd, off_t(s->unfinished)) != 0) {
            setError(TV_ERROR_FILE_WRITE_FAILED);
            return -1;
        }
        s->unfinished = kNone;
    }
    const uint64_t oldSize = fileSize(s->fd);
    if (oldSize + text.size() + 1024 > kMaxStore) {
        setError(kTooLarge);
        return -1;
    }
    std::string out;
    // A file cut short inside a line: the separator must still begin a line of its own, or the
    // new message would run on in the cut one.
    if (oldSize > 0) {
        char last = 0;
        if (!readAt(s->fd, oldSize - 1, &last, 1)) {
            setError(TV_ERROR_FILE_READ_FAILED);
            return -1;
        }
        if (last != '\n')
            out += "\r\n";
    }
    const size_t separatorAt = out.size();
    size_t flip = 0;
    if (s->form == kMailbox) {
        out += mailboxSeparator(hMessage);
        text = quoteFromLines(text);
        flip = separatorAt;
        out += text;
        // The message's own line end, then always one empty line: a reader drops exactly that
        // one, so a message ending in empty lines of its own keeps them.
        if (lineEndsAtEnd(text) == 0)
            out += "\r\n";
        out += "\r\n";
    } else {
        out.append(kNativeSeparator, kNativeSeparatorSize);
        text = quoteNativeLines(text);
        flip = separatorAt + 4;
        out += text;
        if (lineEndsAtEnd(text) == 0)
            out += "\r\n";
    }
    const char finished = out[flip];
    if (direct)
        out[flip] = kUnfinished;
    bool ok = writeAllAt(s->fd, oldSize, out.data(), out.size());
    if (ok && direct)
        ok = ::fdatasync(s->fd) == 0 && writeAllAt(s->fd, oldSize + flip, &finished, 1);
    if (!ok) {
        // Nothing half-written stays behind.
        if (::ftruncate(s->fd, off_t(oldSize)) != 0) {}
        setError(TV_ERROR_FILE_WRITE_FAILED);
        return -1;
    }
    const size_t before = s->entries.size();
    if (!buildIndex(s, oldSize + separatorAt, true) || !readHeaders(s) || !countAdded(s, before))
        return -1;
    if (s->entries.size() <= before) {
        setError(TV_ERROR_FILE_READ_FAILED);
        return -1;
    }
    if (s->state & kWorkingCopy)
        s->state |= kChanged;
    else
        remember(s);
    setError(0);
    return s->entries.back().number;
}

bool copyLiveEntries(Store* s, int dst)
{
    for (const Entry& e : s->entries) {
        if ((e.flags & (kEntryDeleted | kEntryHidden)) || e.length == 0)
            continue;
        if (s->form == kNative && !writeAll(dst, kNativeSeparator, kNativeSeparatorSize)) {
            setError(TV_ERROR_FILE_WRITE_FAILED);
            return false;
        }
        if (!copyRange(s->fd, e.start, e.start + e.length, dst))
            return false;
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

// Writes the live messages of the store to target (another file), or rewrites the store itself
// when target is empty or names it. Returns false with the error set; the store is unchanged.
// For the store itself the caller holds its lock for writing, and the index is up to date.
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
    struct stat st {};
    if (!own && ::lstat(destination.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        setError(TV_ERROR_ACCESS_DENIED);  // never put a file in the place of a link
        return false;
    }
    const mode_t mode = modeFor(destination);
    // The live content, plain: next to the destination, or for a compressed store as its new
    // working copy.
    Temp plain;
    if (s->compressed) {
        plain.fd = makeWorkingFile();
    } else if (!makeTempFile(folderOf(destination), plain)) {
        plain.fd = -1;
    }
    if (plain.fd < 0) {
        setError(TV_ERROR_FILE_NOT_CREATED);
        return false;
    }
    if (!copyLiveEntries(s, plain.fd)) {
        dropTemp(plain);
        return false;
    }
    Temp written;  // the file that takes the destination's place
    if (!s->compressed) {
        written = plain;
        plain = Temp{};
    } else {
        if (!makeTempFile(folderOf(destination), written)) {
            dropTemp(plain);
            setError(TV_ERROR_FILE_NOT_CREATED);
            return false;
        }
        std::array<unsigned char, kHeaderSize> header = s->header;
        stampNow(header.data() + 36);
        if (const uint32_t e = compressInto(plain.fd, written.fd, header.data())) {
            dropTemp(written);
            dropTemp(plain);
            setError(e);
            return false;
        }
        if (own)
            s->header = header;
    }
    // The new store file is locked as the old one was before anyone can open it.
    if (own && (::flock(written.fd, ((s->mode & MIME_STORAGE_LOCK) ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0 ||
                !setLock(written.fd, F_WRLCK))) {
        dropTemp(written);
        dropTemp(plain);
        setError(TV_ERROR_FILE_NOT_CREATED);
        return false;
    }
    if (!commitTemp(written, destination, mode)) {
        dropTemp(plain);
        return false;
    }
    if (!own) {
        ::close(written.fd);
        dropTemp(plain);
        return true;
    }
    // The store file was replaced: the new one is held, and read again.
    ::close(s->lockFd);
    s->lockFd = written.fd;
    ::close(s->fd);
    if (s->compressed) {
        s->fd = plain.fd;
        s->ownFrom = fileSize(s->fd);
    } else {
        s->fd = ::dup(s->lockFd);
        if (s->fd < 0) {
            setError(TV_ERROR_ACCESS_DENIED);
            return false;
        }
        ::fcntl(s->fd, F_SETFD, FD_CLOEXEC);
    }
    s->dropped.clear();
    s->state &= ~(kDeletions | kChanged);
    remember(s);
    return buildIndex(s, 0, true) && readHeaders(s);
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
    const bool ok = openFile(s) && detectForm(s, s->lockFd, true) && openContent(s);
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
    if ((purge || (s->state & kChanged)) && (s->state & (kDeletions | kChanged))) {
        const Call call(s, true);
        ok = call && rewrite(s, std::string());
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
    const Call call(s, false);
    if (!call)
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
    const Call call(s, false);
    if (!call)
        return -1;
    Entry* e = lookUp(s, nMessage, false);
    if (!e)
        return -1;
    if (e->length > kMaxMessage) {
        setError(kTooLarge);
        return -1;
    }
    s->readBuffer.resize(size_t(e->length));
    if (!s->readBuffer.empty() && !readAt(s->fd, e->start, s->readBuffer.data(), s->readBuffer.size())) {
        setError(TV_ERROR_FILE_READ_FAILED);
        return -1;
    }
    if (s->form == kNative)
        unquoteNativeLines(s->readBuffer);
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
    const Call call(s, false);
    if (!call)
        return -1;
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
    if (!writable(s)) {
        setError(TV_ERROR_ACCESS_DENIED);
        return -1;
    }
    const Call call(s, true);
    if (!call)
        return -1;
    return appendMessage(s, hMessage);
}

MIMEAPI int MimeReplaceStoredMessage(int hStorage, int nMessageId, int hMessage, uint32_t dwReserved)
{
    Store* s = findStore(hStorage);
    if (!s)
        return 0;
    const Call call(s, true);
    if (!call)
        return 0;
    if (nMessageId < 1 || size_t(nMessageId) > s->entries.size() + 1 || dwReserved != 0) {
        setError(TV_ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (size_t(nMessageId) == s->entries.size() + 1)
        return appendMessage(s, hMessage) > 0 ? 1 : 0;
    Entry* replaced = lookUp(s, nMessageId, true);
    if (!replaced)
        return 0;
    Identity before;
    const bool wasDeleted = replaced->flags & kEntryDeleted;
    if (!wasDeleted && !identityOf(s, *replaced, before))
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
    if (!wasDeleted) {
        // The replaced bytes stay in the file where no entry shows them any more: one copy more.
        const int64_t copies = copiesOf(s, before);
        if (copies < 0)
            return 0;
        before.copies = uint64_t(copies) + 1;
        for (Identity& d : s->dropped)
            if (d.length == before.length && d.hash == before.hash)
                d.copies = before.copies;
        s->dropped.push_back(before);
    }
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
    const Call call(s, true);
    if (!call)
        return 0;
    Entry* e = lookUp(s, nMessageId, false);
    if (!e)
        return 0;
    Identity id;
    if (!identityOf(s, *e, id))
        return 0;
    const int64_t copies = copiesOf(s, id);
    if (copies < 0)
        return 0;
    id.copies = uint64_t(copies);
    for (Identity& d : s->dropped)
        if (d.length == id.length && d.hash == id.hash)
            d.copies = id.copies;
    s->dropped.push_back(id);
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
    const Call call(s, true);
    if (!call || !rewrite(s, std::string()))
        return 0;
    setError(0);
    return 1;
}

MIMEAPI int MimePurgeMessageStore(int hStorage)
{
    Store* s = findStore(hStorage);
    if (!s)
        return 0;
    const Call call(s, true);
    if (!call || !rewrite(s, std::string()))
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
    const Call call(s, true);
    if (!call || !rewrite(s, lpszFileName))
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
        // The converted store keeps the old file's permissions (the temporary file is private).
        struct stat st {};
        if (code == 0 && ::stat(fullPath(lpszOldFile).c_str(), &st) == 0)
            ::chmod(target.c_str(), st.st_mode & 07777);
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
