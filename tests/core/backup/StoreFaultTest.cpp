// Every store's save through its own class, in a child process (store_fault_child): on a full
// file system it reports the failure with the file and the reason and leaves the old file whole
// byte for byte; killed with SIGKILL at random points of its saves it leaves the old or the new
// bytes, never a torn file nor a record half new (once the next touch of the file through the
// store-file layer has rolled back a patch the kill cut off). The old files are built by
// store_sites.py.
//
// The full file system is a tmpfs of the child's own (a mount namespace, in a user namespace of
// its own when it is not root), filled to the last page; where the kernel allows neither (most
// containers, hosts that restrict user namespaces) the child says so and a file-size limit of 0
// stands in for it, so the test runs the same on every CI machine. Every store is also run under
// that limit, which fails even the writes a full disk lets through (records patched in place),
// and a store that patches a record in place under a limit inside that record, which cuts the
// patch short: the record must be put back whole.
#include "tests/core/backup/StoreFaultStores.h"

#include "tests/common/TestSupport.h"

#include "platform/StoreFile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <atomic>
#include <fstream>
#include <functional>
#include <random>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <fcntl.h>
#include <unistd.h>

namespace fs = std::filesystem;
using storefault::Kind;
using storefault::Store;
using testsupport::TempDir;

namespace {

using Files = std::map<std::string, std::string>;

struct Child {
    int exitCode = -1;
    std::vector<std::string> boxes, left;
    std::string fs, out;
};

// In one read: the users file is 28 MB.
std::string readWhole(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    std::string bytes(size_t(std::max<std::streamoff>(in.tellg(), 0)), '\0');
    in.seekg(0);
    in.read(bytes.data(), std::streamsize(bytes.size()));
    return bytes;
}

Child runChild(const std::vector<std::string>& args)
{
    std::vector<std::string> argv{STORE_FAULT_CHILD};
    argv.insert(argv.end(), args.begin(), args.end());
    const auto r = testsupport::run(argv);
    Child c;
    c.exitCode = r.exitCode;
    c.out = r.out + r.err;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("BOX ", 0) == 0)
            c.boxes.push_back(line.substr(4));
        else if (line.rfind("LEFT ", 0) == 0)
            c.left.push_back(line.substr(5));
        else if (line.rfind("FS ", 0) == 0)
            c.fs = line.substr(3);
    }
    return c;
}

class Site {
public:
    // The store's old files, built once, then copied for each run.
    explicit Site(const Store& s) : m_store(s)
    {
        const auto r = testsupport::run({testsupport::python(),
                                         (testsupport::sourceDir() / "tests/core/backup/store_sites.py").string(),
                                         (m_dir / "pristine").string(), std::string(s.name)});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        m_old = files(m_dir / "pristine");
        for (const auto& e : fs::directory_iterator(m_dir / "pristine"))
            m_pristine.insert(e.path().filename().string());
    }
    // The names of the files the site held before the save.
    const std::set<std::string>& pristine() const { return m_pristine; }
    fs::path run() const { return m_dir / "run"; }
    fs::path site() const { return run() / "site"; }
    // A fresh copy of the old files.
    void reset() const
    {
        fs::remove_all(run());
        fs::create_directories(run());
        fs::copy(m_dir / "pristine", site());
    }
    Files files(const fs::path& folder) const
    {
        Files out;
        for (const auto f : m_store.files)
            if (fs::exists(folder / f))
                out[std::string(f)] = readWhole(folder / f);
        return out;
    }
    const Files& old() const { return m_old; }
    Child child(const std::string& mode, int variant = 1, const std::string& limit = {}) const
    {
        std::vector<std::string> args{std::string(m_store.name), run().string(), mode, std::to_string(variant)};
        if (!limit.empty())
            args.push_back(limit);
        return runChild(args);
    }
    // The files one undisturbed save of a variant leaves.
    Files saved(int variant) const
    {
        reset();
        const Child c = child("save", variant);
        EXPECT_EQ(c.exitCode, 0) << c.out;
        EXPECT_TRUE(c.boxes.empty()) << c.out;
        return files(site());
    }
    // The same for both variants, through one child: variant 2 is saved in DIR/site2/.
    std::pair<Files, Files> savedBoth() const
    {
        reset();
        fs::copy(m_dir / "pristine", run() / "site2");
        const Child c = child("saves");
        EXPECT_EQ(c.exitCode, 0) << c.out;
        EXPECT_TRUE(c.boxes.empty()) << c.out;
        return {files(site()), files(run() / "site2")};
    }

private:
    const Store& m_store;
    TempDir m_dir;
    Files m_old;
    std::set<std::string> m_pristine;
};

// Runs check for every store, three stores at a time (each in folders of its own): a child
// process spends most of its life starting.
void forEachStore(const std::function<void(const Store&, size_t)>& check)
{
    const auto& all = storefault::stores();
    std::atomic<size_t> next{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t)
        threads.emplace_back([&] {
            for (size_t i; (i = next++) < all.size();)
                check(all[i], i);
        });
    for (auto& t : threads)
        t.join();
}

std::string reasonOf(const std::string& fs) { return std::strerror(fs == "tmpfs" ? ENOSPC : EFBIG); }

TEST(StoreFaults, ASaveOnAFullFileSystemTellsTheFileAndWhyAndLeavesTheOldFileWhole)
{
    std::atomic<bool> sawTmpfs{false};
    forEachStore([&](const Store& s, size_t) {
        SCOPED_TRACE(std::string(s.name));
        Site site(s);
        ASSERT_EQ(site.old().size(), s.files.size());
        const Files fresh = site.saved(1);
        ASSERT_NE(fresh, site.old()) << "the save changed nothing";
        // A full disk; a file-size limit of 0; for a patch in place, a limit inside the record.
        std::vector<std::pair<std::string, std::string>> runs{{"full", ""}, {"fsize", ""}};
        if (s.recordSize)
            runs.push_back({"fsize", std::to_string(s.cutAt())});
        for (const auto& [mode, limit] : runs) {
            SCOPED_TRACE(mode + " " + limit);
            site.reset();
            const Child c = site.child(mode, 1, limit);
            ASSERT_TRUE(c.fs == "tmpfs" || c.fs == "fsize") << "no full file system could be made\n" << c.out;
            if (c.fs == "tmpfs")
                sawTmpfs = true;
            const Files after = site.files(c.fs == "tmpfs" ? site.run() / "after" : site.site());
            for (const auto& left : c.left)
                EXPECT_TRUE(site.pristine().count(left)) << left << " was left beside the store";
            if (c.exitCode == 0) {
                // Only a patch over bytes the file already holds goes through a full disk; it
                // must then be the whole new record.
                EXPECT_EQ(c.fs, "tmpfs") << "a save past a file-size limit reported success";
                EXPECT_TRUE(c.boxes.empty()) << c.out;
                EXPECT_TRUE(after == fresh) << "a save reported success but its file is not the new one";
                continue;
            }
            ASSERT_EQ(c.exitCode, 1) << c.out;
            EXPECT_TRUE(after == site.old()) << "the old file was not left whole\n" << c.out;
            ASSERT_EQ(c.boxes.size(), 1u) << "the operator is told once\n" << c.out;
            const std::string& box = c.boxes.front();
            EXPECT_NE(box.find(std::string(s.files.front())), std::string::npos) << box;
            EXPECT_NE(box.find(reasonOf(c.fs)), std::string::npos) << box;
        }
    });
    if (!sawTmpfs)
        std::cout << "[ NOTE ] no tmpfs could be mounted here (no mount or user namespace for this process): "
                     "the full file system was a file-size limit of 0 only\n";
}

// Starts the child in its loop of saves, waits for its first save to end and kills it at a
// point of the saves that follow: after a draw from [0, 2) times the first save's length.
void killDuringSaves(const std::string& store, const fs::path& run, std::mt19937& random)
{
    int pipeFds[2];
    ASSERT_EQ(::pipe2(pipeFds, O_CLOEXEC), 0);  // no other store's child holds it open
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, pipeFds[1], 1);
    std::vector<std::string> all{STORE_FAULT_CHILD, store, run.string(), "loop"};
    std::vector<char*> argv;
    for (auto& a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(posix_spawn(&pid, STORE_FAULT_CHILD, &fa, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&fa);
    ::close(pipeFds[1]);
    char c = 0;
    const ssize_t n = ::read(pipeFds[0], &c, 1);
    // The first save's length includes the child's start; a save alone is shorter, so the
    // window spans several saves.
    const auto first = std::chrono::steady_clock::now() - start;
    const auto span = std::chrono::duration_cast<std::chrono::microseconds>(first).count() / 8 + 1000;
    std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<long>(0, span)(random)));
    ::kill(pid, SIGKILL);
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_EQ(n, 1) << "the child ended its first save";
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
}

// A whole count line whose counts are the old ones plus whole passages (each one in all and one
// of a user below or from address 200 on); added, the counts of that many more passages.
std::optional<std::array<unsigned, 3>> countsOf(const std::string& line)
{
    std::array<unsigned, 3> c{};
    char rest = 0;
    if (line.size() != 17 || std::sscanf(line.c_str(), "%5u %5u %5u%c", &c[0], &c[1], &c[2], &rest) != 3)
        return std::nullopt;
    return c;
}
bool oldPlusPassages(const std::string& now, const std::string& old)
{
    const auto a = countsOf(old), b = countsOf(now);
    return a && b && (*b)[0] >= (*a)[0] && (*b)[1] >= (*a)[1] && (*b)[2] >= (*a)[2] &&
           (*b)[0] - (*a)[0] == ((*b)[1] - (*a)[1]) + ((*b)[2] - (*a)[2]);
}

// Old bytes followed by whole lines, each one of the lines the saves add.
bool oldThenWholeLines(const std::string& now, const std::string& old, const std::string& one, const std::string& two)
{
    if (now.compare(0, old.size(), old) != 0)
        return false;
    for (size_t at = old.size(); at < now.size();) {
        if (now.compare(at, one.size(), one) == 0)
            at += one.size();
        else if (now.compare(at, two.size(), two) == 0)
            at += two.size();
        else
            return false;
    }
    return true;
}

TEST(StoreFaults, ASaveKilledAtRandomPointsLeavesTheOldOrTheNewFile)
{
    // Seeded, so a failing draw can be run again (DORIEL_STORE_KILL_SEED).
    const char* env = std::getenv("DORIEL_STORE_KILL_SEED");
    const unsigned seed = env ? unsigned(std::strtoul(env, nullptr, 10)) : 20261213u;
    std::cout << "[ SEED ] DORIEL_STORE_KILL_SEED=" << seed << "\n";
    constexpr int kKills = 3;
    forEachStore([&](const Store& s, size_t index) {
        SCOPED_TRACE(std::string(s.name));
        std::mt19937 random(seed + unsigned(index));
        Site site(s);
        const auto [one, two] = site.savedBoth();
        int changed = 0, journals = 0;
        for (int k = 0; k < kKills; ++k) {
            SCOPED_TRACE("kill " + std::to_string(k));
            site.reset();
            killDuringSaves(std::string(s.name), site.run(), random);
            // The next program's first touch of each file goes through the store-file layer,
            // which rolls back a patch the kill cut off.
            for (const auto f : s.files) {
                journals += fs::exists(site.site() / (std::string(f) + ".undo"));
                (void)platform::storefile::size(QString::fromStdString((site.site() / f).string()));
            }
            const Files now = site.files(site.site());
            ASSERT_EQ(now.size(), s.files.size()) << "a store's file went missing";
            for (const auto& [name, bytes] : now) {
                const std::string& old = site.old().at(name);
                if (s.kind == Kind::Append) {
                    EXPECT_TRUE(
                        oldThenWholeLines(bytes, old, one.at(name).substr(old.size()), two.at(name).substr(old.size())))
                        << name << " holds a torn line";
                    changed += bytes != old;
                } else if (s.kind == Kind::Count) {
                    EXPECT_TRUE(oldPlusPassages(bytes, old)) << name << " holds no whole count line: " << bytes;
                    changed += bytes != old;
                } else if (bytes == old || bytes == one.at(name) || bytes == two.at(name)) {
                    changed += bytes != old;
                } else if (s.recordSize && bytes.size() == old.size() &&
                           bytes.compare(0, size_t(s.recordAt), old, 0, size_t(s.recordAt)) == 0 &&
                           bytes.compare(size_t(s.recordAt + s.recordSize), std::string::npos, old,
                                         size_t(s.recordAt + s.recordSize)) == 0) {
                    // The kernel stops a write at a page for a fatal signal, so a kill can cut a
                    // record that spans two pages; the patch's journal must have put it back.
                    ADD_FAILURE() << name << " holds the record patched in place half new";
                } else {
                    ADD_FAILURE() << name << " is neither the old file nor a new one";
                }
            }
            // Whatever temporary file the kill left is no store's: the store takes its next
            // save as ever.
            for (const auto& e : fs::directory_iterator(site.site())) {
                const std::string n = e.path().filename().string();
                EXPECT_TRUE(site.pristine().count(n) || n.find(".tmp") != std::string::npos)
                    << n << " appeared beside the store";
            }
            if (k + 1 == kKills) {
                const Files before = site.files(site.site());
                const Child c = site.child("save", 1);
                EXPECT_EQ(c.exitCode, 0) << c.out;
                const Files after = site.files(site.site());
                for (const auto& [name, bytes] : after)
                    if (s.kind == Kind::Append)
                        EXPECT_EQ(bytes, before.at(name) + one.at(name).substr(site.old().at(name).size())) << name;
                    else if (s.kind == Kind::Count)
                        EXPECT_TRUE(oldPlusPassages(bytes, before.at(name)) && countsOf(bytes) &&
                                    (*countsOf(bytes))[0] == (*countsOf(before.at(name)))[0] + 1)
                            << name << " after a save that followed the kill: " << bytes;
                    else
                        EXPECT_TRUE(bytes == one.at(name)) << name << " after a save that followed the kill";
            }
        }
        EXPECT_GT(changed, 0) << "no kill landed after a save";
        if (journals)
            std::cout << ("[ JOURNAL ] " + std::string(s.name) + ": " + std::to_string(journals) + " of " +
                          std::to_string(kKills) +
                          " kills left a patch's journal; the next touch rolled the record back\n");
    });
}

}  // namespace

namespace {

// Every save ended (as by a kill) at each of its flushes to the disk in turn, before it, until
// one runs to its end: at each, once the next touch of the files through the store-file layer
// has rolled back a patch cut off, the files are the old ones or the new, never a mix, and no
// journal is left beside them.
TEST(StoreFaults, ASaveEndedAtEachOfItsFlushesLeavesTheOldOrTheNewFile)
{
    std::mutex said;
    forEachStore([&](const Store& s, size_t) {
        SCOPED_TRACE(std::string(s.name));
        Site site(s);
        const Files fresh = site.saved(1);
        int flushes = -1;
        for (int at = 1; at < 64 && flushes < 0; ++at) {
            SCOPED_TRACE("ended at flush " + std::to_string(at));
            site.reset();
            const Child c = site.child("dieat", 1, std::to_string(at));
            for (const auto f : s.files)
                (void)platform::storefile::size(QString::fromStdString((site.site() / f).string()));
            const Files now = site.files(site.site());
            if (c.exitCode == 0) {
                EXPECT_TRUE(now == fresh) << "a save that ran to its end left other files";
                flushes = at - 1;
                break;
            }
            ASSERT_EQ(c.exitCode, 9) << c.out;
            ASSERT_EQ(now.size(), s.files.size()) << "a store's file went missing";
            for (const auto& [name, bytes] : now) {
                const std::string& old = site.old().at(name);
                if (s.kind == Kind::Append) {
                    const std::string line = fresh.at(name).substr(old.size());
                    EXPECT_TRUE(oldThenWholeLines(bytes, old, line, line)) << name << " holds a torn line";
                } else {
                    EXPECT_TRUE(bytes == old || bytes == fresh.at(name)) << name << " is neither the old file nor the new";
                }
            }
            for (const auto& e : fs::directory_iterator(site.site())) {
                const std::string n = e.path().filename().string();
                EXPECT_TRUE(site.pristine().count(n) || (n.find(".tmp") != std::string::npos &&
                                                         n.find(".undo") == std::string::npos))
                    << n << " was left beside the store";
            }
        }
        ASSERT_GE(flushes, 0) << "the save never ran to its end";
        const std::lock_guard lock(said);
        std::cout << "[ FLUSHES ] " << s.name << ": " << flushes << ", ended at each\n";
    });
}

}  // namespace
