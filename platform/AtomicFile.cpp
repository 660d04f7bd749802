#include "platform/AtomicFile.h"
#include "platform/FileSync.h"
#include "platform/TrustedFolder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <random>

namespace platform {

namespace {

FileSync* g_sync = nullptr;

int syncFile(int fd) { return FileSync::current().sync(fd); }

void syncFolder(const std::filesystem::path& folder)
{
    // Makes the rename itself survive a power cut; a folder that cannot be opened is no error.
    const int fd = openFolder(folder);
    if (fd >= 0) {
        syncFile(fd);
        ::close(fd);
    }
}

// A new temporary file beside path, with the mode its content will keep once renamed over
// path: the mode of the file there now, else what FileAccess gives a new file. The descriptor,
// or -1 with errno.
int createBeside(const std::filesystem::path& path, FileAccess access, std::string& name)
{
    std::string leaf;
    const int dir = openFolderOf(path, &leaf);
    if (dir < 0)
        return -1;
    // A link in the file's place is no file to take a mode from (its target's mode is not ours
    // to copy): the new file is made as any other.
    struct stat old {};
    const bool replacing = ::fstatat(dir, leaf.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(old.st_mode);
    // A new file is made by open, so the umask (and a folder's default ACL) apply as to any
    // file; one that replaces another takes that file's mode exactly.
    const mode_t create = access == FileAccess::Private || replacing ? 0600 : 0666;
    static thread_local std::mt19937_64 random{std::random_device{}()};
    static const char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    int fd = -1;
    std::string tmp;
    // A unique name, so two writers of the same file never share a temporary file.
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        tmp = leaf + ".tmp";
        for (int i = 0; i < 6; ++i)
            tmp += kChars[random() % (sizeof kChars - 1)];
        fd = ::openat(dir, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, create);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    int err = errno;
    // A private file is the operator's alone whatever stood in its place: a file another account
    // planted there first (0666, or of a group it shares) gives it no mode.
    if (fd >= 0 && (replacing || access == FileAccess::Private)) {
        const mode_t keep = access == FileAccess::Private ? mode_t(0600) : old.st_mode & 0777;
        if (::fchmod(fd, keep) != 0) {
            err = errno;
            ::close(fd);
            ::unlinkat(dir, tmp.c_str(), 0);
            fd = -1;
        }
    }
    ::close(dir);
    errno = err;
    if (fd >= 0)
        name = (path.parent_path() / tmp).string();
    return fd;
}

std::string stamp()
{
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    ::localtime_r(&now, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &tm);
    return buf;
}

}  // namespace

int FileSync::sync(int fd) { return ::fsync(fd); }

FileSync& FileSync::current()
{
    static FileSync system;
    return g_sync ? *g_sync : system;
}

void FileSync::install(FileSync* sync) { g_sync = sync; }

bool writeAllAt(int fd, const void* bytes, size_t n, int64_t offset)
{
    const auto* p = static_cast<const char*>(bytes);
    while (n > 0) {
        const ssize_t w = ::pwrite(fd, p, n, offset);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0) {
            if (w == 0)
                errno = EIO;
            return false;
        }
        p += w;
        n -= size_t(w);
        offset += w;
    }
    return true;
}

int flushFile(int fd) { return syncFile(fd); }

void flushFolder(const std::filesystem::path& folder) { syncFolder(folder); }

int putInPlace(const std::filesystem::path& temp, const std::filesystem::path& path)
{
    if (renameBeneath(temp, path) != 0)
        return -1;
    syncFolder(path.parent_path());
    return 0;
}

int putInPlaceUnflushed(const std::filesystem::path& temp, const std::filesystem::path& path)
{
    return renameBeneath(temp, path) != 0 ? -1 : 0;
}

std::filesystem::path writeBeside(const std::filesystem::path& path, std::span<const uint8_t> bytes, int* error,
                                  FileAccess access)
{
    std::string tmp;
    const int fd = createBeside(path, access, tmp);
    if (fd < 0) {
        if (error)
            *error = errno;
        return {};
    }
    bool ok = writeAllAt(fd, bytes.data(), bytes.size(), 0) && syncFile(fd) == 0;
    int err = ok ? 0 : errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        err = errno;
    }
    if (!ok) {
        unlinkBeneath(tmp);
        if (error)
            *error = err ? err : EIO;
        return {};
    }
    return tmp;
}

bool replaceFile(const std::filesystem::path& path, std::span<const uint8_t> bytes, int* error, FileAccess access)
{
    const std::filesystem::path tmp = writeBeside(path, bytes, error, access);
    if (tmp.empty())
        return false;
    if (putInPlace(tmp, path) != 0) {
        const int err = errno;
        unlinkBeneath(tmp);
        if (error)
            *error = err ? err : EIO;
        return false;
    }
    return true;
}

namespace {

// in's bytes, all of them, to out (a new file); false with errno.
bool copyBytes(int in, int out)
{
    char buffer[65536];
    for (int64_t offset = 0;;) {
        const ssize_t n = ::read(in, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return n == 0;
        if (!writeAllAt(out, buffer, size_t(n), offset))
            return false;
        offset += n;
    }
}

}  // namespace

PendingFile::PendingFile(std::filesystem::path destination, FileAccess access)
    : m_destination(std::move(destination)), m_access(access)
{
    // A folder that takes no new file says so now, before the library's work.
    std::string probe;
    const int fd = createBeside(m_destination, access, probe);
    if (fd < 0) {
        m_error = errno;
        return;
    }
    ::close(fd);
    unlinkBeneath(probe);
    std::error_code ec;
    std::string folder = (std::filesystem::temp_directory_path(ec) / "doriel-pending-XXXXXX").string();
    if (ec || !::mkdtemp(folder.data())) {
        m_error = ec ? ec.value() : errno;
        return;
    }
    m_folder = folder;
    const std::filesystem::path temp = m_folder / m_destination.filename();
    const int made = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (made < 0) {
        m_error = errno;
        return;
    }
    ::close(made);
    m_temp = temp;
}

PendingFile::~PendingFile()
{
    if (!m_folder.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(m_folder, ec);
    }
}

bool PendingFile::commit()
{
    if (m_temp.empty())
        return false;
    const int in = ::open(m_temp.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (in < 0) {
        m_error = errno;
        return false;
    }
    std::string tmp;
    const int out = createBeside(m_destination, m_access, tmp);
    bool done = out >= 0 && copyBytes(in, out) && syncFile(out) == 0;
    m_error = done ? 0 : errno;
    ::close(in);
    if (out >= 0 && ::close(out) != 0 && done) {
        done = false;
        m_error = errno;
    }
    if (done && putInPlace(tmp, m_destination) != 0) {
        done = false;
        m_error = errno;
    }
    if (!done) {
        if (out >= 0)
            unlinkBeneath(tmp);
        m_error = m_error ? m_error : EIO;
        return false;
    }
    std::error_code ec;
    std::filesystem::remove_all(m_folder, ec);
    m_folder.clear();
    m_temp.clear();
    return true;
}

std::filesystem::path keepAside(const std::filesystem::path& path, std::string_view tag, KeepAside how, int* error)
{
    // Only a file of its own is kept: what a link planted in its place leads to is never read
    // (nor copied where the planter may read it), and no name is followed.
    std::string leaf;
    const int dir = openFolderOf(path, &leaf);
    auto fail = [&](int err) {
        if (dir >= 0)
            ::close(dir);
        if (error)
            *error = err ? err : EIO;
        return std::filesystem::path();
    };
    if (dir < 0)
        return fail(errno);
    // A file moved aside need not be readable to us; one copied is read through this descriptor.
    const int in = how == KeepAside::Copy ? ::openat(dir, leaf.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)
                                          : ::openat(dir, leaf.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    struct stat st {};
    if (in < 0)
        return fail(errno);
    if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
        const int err = S_ISLNK(st.st_mode) ? ELOOP : S_ISREG(st.st_mode) ? errno : ENOTSUP;
        ::close(in);
        return fail(err);
    }
    const std::string base = leaf + "." + std::string(tag) + "-" + stamp();
    std::string aside = base;
    int out = -1;
    for (int n = 2; n < 1000; ++n) {
        if (how == KeepAside::Copy)
            out = ::openat(dir, aside.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        else
            out = ::renameat2(dir, leaf.c_str(), dir, aside.c_str(), RENAME_NOREPLACE);
        if (out >= 0 || errno != EEXIST)
            break;
        aside = base + "-" + std::to_string(n);
    }
    if (out < 0) {
        const int err = errno;
        ::close(in);
        return fail(err);
    }
    if (how == KeepAside::Copy) {
        // The copy is for whoever may read the file, no one else.
        const bool ok = ::fchmod(out, st.st_mode & 0777) == 0 && copyBytes(in, out) && syncFile(out) == 0;
        const int err = errno;
        ::close(out);
        if (!ok) {
            ::unlinkat(dir, aside.c_str(), 0);
            ::close(in);
            return fail(err);
        }
    }
    ::close(in);
    ::close(dir);
    return path.parent_path() / aside;
}

}  // namespace platform
