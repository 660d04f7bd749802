#include "platform/AtomicFile.h"
#include "platform/FileSync.h"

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
    const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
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
    struct stat old {};
    const bool replacing = ::stat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode);
    // A new file is made by open, so the umask (and a folder's default ACL) apply as to any
    // file; one that replaces another takes that file's mode exactly.
    const mode_t create = access == FileAccess::Private || replacing ? 0600 : 0666;
    static thread_local std::mt19937_64 random{std::random_device{}()};
    static const char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    int fd = -1;
    // A unique name, so two writers of the same file never share a temporary file.
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        name = path.string() + ".tmp";
        for (int i = 0; i < 6; ++i)
            name += kChars[random() % (sizeof kChars - 1)];
        fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, create);
        if (fd < 0 && errno != EEXIST)
            return -1;
    }
    if (fd < 0)
        return -1;
    if (replacing) {
        mode_t keep = old.st_mode & 0777;
        if (access == FileAccess::Private)
            keep &= ~mode_t(S_IRWXO);
        if (::fchmod(fd, keep) != 0) {
            const int err = errno;
            ::close(fd);
            ::unlink(name.c_str());
            errno = err;
            return -1;
        }
    }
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
    if (::rename(temp.c_str(), path.c_str()) != 0)
        return -1;
    syncFolder(path.parent_path());
    return 0;
}

int putInPlaceUnflushed(const std::filesystem::path& temp, const std::filesystem::path& path)
{
    return ::rename(temp.c_str(), path.c_str()) != 0 ? -1 : 0;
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
        ::unlink(tmp.c_str());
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
        ::unlink(tmp.c_str());
        if (error)
            *error = err ? err : EIO;
        return false;
    }
    return true;
}

PendingFile::PendingFile(std::filesystem::path destination, FileAccess access) : m_destination(std::move(destination))
{
    std::string tmp;
    const int fd = createBeside(m_destination, access, tmp);
    if (fd < 0) {
        m_error = errno;
        return;
    }
    ::close(fd);
    m_temp = tmp;
}

PendingFile::~PendingFile()
{
    if (!m_temp.empty())
        ::unlink(m_temp.c_str());
}

bool PendingFile::commit()
{
    if (m_temp.empty())
        return false;
    const int fd = ::open(m_temp.c_str(), O_RDONLY | O_CLOEXEC);
    bool done = fd >= 0 && syncFile(fd) == 0;
    m_error = done ? 0 : errno;
    if (fd >= 0)
        ::close(fd);
    if (done && ::rename(m_temp.c_str(), m_destination.c_str()) != 0) {
        done = false;
        m_error = errno;
    }
    if (!done)
        return false;
    m_temp.clear();
    syncFolder(m_destination.parent_path());
    return true;
}

std::filesystem::path keepAside(const std::filesystem::path& path, std::string_view tag, KeepAside how, int* error)
{
    const std::string base = path.string() + "." + std::string(tag) + "-" + stamp();
    std::filesystem::path aside = base;
    std::error_code ec;
    for (int n = 2; std::filesystem::exists(aside, ec); ++n)
        aside = base + "-" + std::to_string(n);
    if (how == KeepAside::Move)
        std::filesystem::rename(path, aside, ec);
    else
        std::filesystem::copy_file(path, aside, std::filesystem::copy_options::none, ec);
    if (ec) {
        if (error)
            *error = ec.value();
        return {};
    }
    return aside;
}

}  // namespace platform
