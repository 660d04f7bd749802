#include "platform/TrustedFolder.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

namespace fs = std::filesystem;

namespace platform {

namespace {

struct Trusted {
    fs::path folder;
    bool ownNameWalked;  // a chosen folder: reached from the folder above it
};
std::mutex g_mutex;
std::vector<Trusted> g_trusted;

// Absolute, without "." or "..", and without a trailing separator.
fs::path normal(const fs::path& p)
{
    std::error_code ec;
    fs::path a = p.is_absolute() ? p : fs::absolute(p, ec);
    a = a.lexically_normal();
    if (!a.has_filename() && a.has_relative_path())
        a = a.parent_path();
    return a;
}

// The names of folder below the outermost trusted folder that holds it (none when it is one),
// with that folder; nullopt when no trusted folder holds it.
struct Beneath {
    fs::path root;
    std::vector<std::string> names;
};
std::optional<Beneath> beneath(const fs::path& folder)
{
    std::optional<Beneath> best;
    const std::lock_guard lock(g_mutex);
    for (const Trusted& t : g_trusted) {
        const fs::path& root = t.folder;
        auto f = folder.begin();
        auto r = root.begin();
        for (; r != root.end() && f != folder.end() && *r == *f; ++r, ++f) {}
        if (r != root.end())
            continue;
        std::vector<std::string> names;
        if (t.ownNameWalked)
            names.push_back(root.filename().string());
        for (; f != folder.end(); ++f)
            if (!f->empty() && *f != ".")
                names.push_back(f->string());
        if (!best || names.size() > best->names.size())
            best = Beneath{t.ownNameWalked ? root.parent_path() : root, std::move(names)};
    }
    return best;
}

// A folder opened for reading where it may be read (a flush needs that), else for lookups.
int readable(int fd)
{
    const int r = ::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (r < 0)
        return fd;
    ::close(fd);
    return r;
}

// The folder fd's entry name, as one more step of a walk: -1 with ELOOP for a link.
int step(int fd, const std::string& name, bool make)
{
    int next = ::openat(fd, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0 && errno == ENOENT && make) {
        if (::mkdirat(fd, name.c_str(), 0777) != 0 && errno != EEXIST)
            return -1;
        next = ::openat(fd, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }
    if (next < 0) {
        int err = errno;
        struct stat st {};
        if ((err == ENOTDIR || err == ELOOP) && ::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISLNK(st.st_mode))
            err = ELOOP;
        errno = err;
    }
    return next;
}

// The folder (normal) opened, walked from its trusted folder; make: missing folders made;
// toFlush: opened for reading where it may be (a flush needs that), else for lookups alone.
int walk(const fs::path& folder, bool make, bool toFlush = false)
{
    const std::optional<Beneath> b = beneath(folder);
    if (!b) {
        if (make) {
            std::error_code ec;
            fs::create_directories(folder, ec);
        }
        const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        return fd >= 0 || errno != EACCES ? fd : ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    }
    if (make) {
        std::error_code ec;
        fs::create_directories(b->root, ec);  // trusted as named
    }
    int fd = ::open(b->root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    for (const std::string& name : b->names) {
        if (fd < 0)
            return -1;
        const int next = step(fd, name, make);
        const int err = errno;
        ::close(fd);
        errno = err;
        fd = next;
    }
    return fd < 0 || !toFlush ? fd : readable(fd);
}

bool covered(const fs::path& n) { return beneath(n.parent_path()).has_value(); }

// Runs f(folder, leaf) on the folder that holds path; -1 with errno when it cannot be reached.
template <typename F>
int at(const fs::path& path, F f)
{
    std::string leaf;
    const int dir = openFolderOf(path, &leaf);
    if (dir < 0)
        return -1;
    const int r = f(dir, leaf.c_str());
    const int err = errno;
    ::close(dir);
    errno = err;
    return r;
}

}  // namespace

namespace {

void trust(const fs::path& folder, bool ownNameWalked)
{
    if (folder.empty())
        return;
    const fs::path n = normal(folder);
    ownNameWalked = ownNameWalked && n.has_filename() && n != n.root_path();
    const std::lock_guard lock(g_mutex);
    for (Trusted& t : g_trusted)
        if (t.folder == n) {
            // One of the application's own folders stays trusted as named, chosen or not.
            t.ownNameWalked = t.ownNameWalked && ownNameWalked;
            return;
        }
    g_trusted.push_back({n, ownNameWalked});
}

}  // namespace

void trustFolder(const fs::path& folder) { trust(folder, false); }

void trustChosenFolder(const fs::path& folder) { trust(folder, true); }

void forgetTrustedFolders()
{
    const std::lock_guard lock(g_mutex);
    g_trusted.clear();
}

int openFolderOf(const fs::path& path, std::string* leaf)
{
    const fs::path n = normal(path);
    *leaf = n.filename().string();
    if (leaf->empty()) {
        errno = EISDIR;
        return -1;
    }
    return walk(n.parent_path(), false);
}

int openFolder(const fs::path& folder) { return walk(normal(folder.empty() ? fs::path(".") : folder), false, true); }

int openBeneath(const fs::path& path, int flags, mode_t mode)
{
    flags |= O_NOFOLLOW | O_CLOEXEC;
    if (!covered(normal(path)))
        return ::open(path.c_str(), flags, mode);
    return at(path, [&](int dir, const char* leaf) { return ::openat(dir, leaf, flags, mode); });
}

int lstatBeneath(const fs::path& path, struct stat* st)
{
    if (!covered(normal(path)))
        return ::lstat(path.c_str(), st);
    return at(path, [&](int dir, const char* leaf) { return ::fstatat(dir, leaf, st, AT_SYMLINK_NOFOLLOW); });
}

int unlinkBeneath(const fs::path& path)
{
    if (!covered(normal(path)))
        return ::unlink(path.c_str());
    return at(path, [](int dir, const char* leaf) { return ::unlinkat(dir, leaf, 0); });
}

int renameBeneath(const fs::path& from, const fs::path& to)
{
    if (!covered(normal(from)) && !covered(normal(to)))
        return ::rename(from.c_str(), to.c_str());
    return at(from, [&](int fromDir, const char* fromLeaf) {
        return at(to, [&](int toDir, const char* toLeaf) { return ::renameat(fromDir, fromLeaf, toDir, toLeaf); });
    });
}

int exchangeBeneath(const fs::path& a, const fs::path& b)
{
    if (!covered(normal(a)) && !covered(normal(b)))
        return ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE);
    return at(a, [&](int aDir, const char* aLeaf) {
        return at(b,
                  [&](int bDir, const char* bLeaf) { return ::renameat2(aDir, aLeaf, bDir, bLeaf, RENAME_EXCHANGE); });
    });
}

int linkBeneath(const fs::path& from, const fs::path& to)
{
    if (!covered(normal(from)) && !covered(normal(to)))
        return ::link(from.c_str(), to.c_str());
    return at(from, [&](int fromDir, const char* fromLeaf) {
        return at(to, [&](int toDir, const char* toLeaf) { return ::linkat(fromDir, fromLeaf, toDir, toLeaf, 0); });
    });
}

int makeFolders(const fs::path& folder)
{
    const int fd = walk(normal(folder), true);
    if (fd < 0)
        return -1;
    ::close(fd);
    return 0;
}

namespace {

// The group is this account's own: named as the account is, listing no other member and the
// primary group of no other account (the private group each account gets), so its write bit
// gives no one else the file. An account whose primary group it is belongs to it without being
// listed.
bool ownPrivateGroup(gid_t gid)
{
    std::vector<char> buffer(16384);
    struct passwd pw {};
    struct passwd* account = nullptr;
    if (::getpwuid_r(::geteuid(), &pw, buffer.data(), buffer.size(), &account) != 0 || !account)
        return false;
    const std::string name = account->pw_name;
    const uid_t uid = account->pw_uid;
    struct group gr {};
    struct group* group = nullptr;
    if (::getgrgid_r(gid, &gr, buffer.data(), buffer.size(), &group) != 0 || !group)
        return false;
    if (name != group->gr_name)
        return false;
    for (char** m = group->gr_mem; m && *m; ++m)
        if (name != *m)
            return false;
    // The account list is walked under a lock of ours: its cursor is the process's one.
    static std::mutex walking;
    const std::lock_guard lock(walking);
    bool alone = true;
    ::setpwent();
    for (;;) {
        struct passwd* other = nullptr;
        const int e = ::getpwent_r(&pw, buffer.data(), buffer.size(), &other);
        if (e == ERANGE) {
            alone = false;  // an entry we cannot read may be anyone's
            break;
        }
        if (e != 0 || !other)
            break;
        if (other->pw_gid == gid && other->pw_uid != uid && name != other->pw_name) {
            alone = false;
            break;
        }
    }
    ::endpwent();
    return alone;
}

// Owned by this account or root and writable by no other: 0, else EPERM.
int heldByUs(const struct stat& st)
{
    if (st.st_uid != ::geteuid() && st.st_uid != 0)
        return EPERM;
    if (st.st_mode & S_IWOTH)
        return EPERM;
    if ((st.st_mode & S_IWGRP) && !ownPrivateGroup(st.st_gid))
        return EPERM;
    return 0;
}

// Closes fd and gives -1 with errno error.
int refuse(int fd, int error)
{
    if (fd >= 0)
        ::close(fd);
    errno = error;
    return -1;
}

}  // namespace

int openCode(const fs::path& root, const fs::path& relative)
{
    int fd = ::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return refuse(fd, errno);
    if (const int e = heldByUs(st))
        return refuse(fd, e);
    std::vector<std::string> names;
    for (const fs::path& p : relative.lexically_normal())
        if (!p.empty() && p != "." && p != "/")
            names.push_back(p.string());
    if (names.empty() || names.front() == "..")
        return refuse(fd, EINVAL);
    for (size_t i = 0; i + 1 < names.size(); ++i) {
        const int next = step(fd, names[i], false);
        const int err = errno;
        ::close(fd);
        if (next < 0)
            return refuse(-1, err);
        fd = next;
        if (::fstat(fd, &st) != 0)
            return refuse(fd, errno);
        if (const int e = heldByUs(st))
            return refuse(fd, e);
    }
    // Not blocking: a pipe planted in the library's place would hold the open (and the start).
    const int file = ::openat(fd, names.back().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    const int err = errno;
    ::close(fd);
    if (file < 0)
        return refuse(-1, err == ELOOP || err == EMLINK ? ELOOP : err);
    if (::fstat(file, &st) != 0)
        return refuse(file, errno);
    if (!S_ISREG(st.st_mode))
        return refuse(file, ENOTSUP);
    if (const int e = heldByUs(st))
        return refuse(file, e);
    return file;
}

std::string codePath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

bool onlyOursToWrite(const struct stat& st) { return heldByUs(st) == 0; }

}  // namespace platform
