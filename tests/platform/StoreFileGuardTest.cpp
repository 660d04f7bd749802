// A window's save of a whole store file against what it read: a file another writer changed
// since is never replaced unasked, whatever its size, time or identity say.
#include "platform/FileSync.h"
#include "platform/MessageService.h"
#include "platform/StoreFile.h"
#include "platform/StoreFileGuard.h"
#include "platform/TrustedFolder.h"

#include "tests/common/TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <barrier>
#include <functional>
#include <thread>

using namespace platform::storefile;
using testsupport::readFile;
using testsupport::writeFile;

namespace {

QString q(const std::filesystem::path& p) { return QString::fromStdString(p.string()); }

// Answers each box with the next answer, after running what the test asks for while the box is
// up (another station's save at that moment).
struct BoxWithAStationBehind : platform::MessageService {
    std::vector<std::pair<int, std::function<void()>>> answers;
    std::vector<QString> texts;
    platform::MessageService* previous = &platform::MessageService::current();
    BoxWithAStationBehind() { install(this); }
    ~BoxWithAStationBehind() override { install(previous == this ? nullptr : previous); }
    std::vector<uint32_t> types;
    int show(const QString& text, const QString&, uint32_t type) override
    {
        texts.push_back(text);
        types.push_back(type);
        if (texts.size() > answers.size())
            return platform::IDCANCEL;
        auto& [answer, meanwhile] = answers[texts.size() - 1];
        if (meanwhile)
            meanwhile();
        return answer;
    }
};

}  // namespace

// What counts as a change is the bytes: the same bytes saved again by another station (a new
// file under the name) are no change; other bytes of the same size with the old time are one.
TEST(StoreFileGuard, AChangeIsToldByTheBytes)
{
    testsupport::TempDir dir;
    const auto path = dir / "Default.zon";
    writeFile(path, std::string(1920, '\0'));
    platform::ScriptedMessageService boxes;
    struct {
        const char* what;
        std::function<void()> otherStation;
        bool changed;
    } cases[] = {
        {"nothing", [] {}, false},
        {"the same bytes again", [&] { ASSERT_TRUE(replace(q(path), QByteArray(1920, '\0'))); }, false},
        {"one byte, same size and time",
         [&] {
             struct stat st {};
             ASSERT_EQ(::stat(path.c_str(), &st), 0);
             writeFile(path, std::string(1919, '\0') + '\x01');
             const timespec times[2] = {st.st_atim, st.st_mtim};
             ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
         },
         true},
    };
    for (const auto& c : cases) {
        writeFile(path, std::string(1920, '\0'));
        ReadMark mark;
        ASSERT_TRUE(readMarked(q(path), mark)) << c.what;
        c.otherStation();
        ReadMark now;
        const Replaced r = replaceIfUnchanged(q(path), QByteArray(1920, 'm'), mark, &now);
        EXPECT_EQ(r, c.changed ? Replaced::Changed : Replaced::Saved) << c.what;
        EXPECT_EQ(readFile(path), c.changed ? std::string(1919, '\0') + '\x01' : std::string(1920, 'm')) << c.what;
        if (c.changed) {
            EXPECT_EQ(now, ReadMark::of(QByteArray(1919, '\0') + '\x01')) << c.what;
        }
    }
    // A file that was missing when read and still is: made. One made meanwhile: a change.
    const auto fresh = dir / "Default.hol";
    ReadMark missing;
    EXPECT_FALSE(readMarked(q(fresh), missing));
    ReadMark kept = missing;
    EXPECT_EQ(replaceIfUnchanged(q(fresh), "new", missing), Replaced::Saved);
    EXPECT_EQ(replaceIfUnchanged(q(dir / "Default.hol"), "again", kept), Replaced::Changed);
    EXPECT_EQ(readFile(fresh), "new");
    EXPECT_TRUE(boxes.boxes().empty());
}

// Two stations saving over the same read at the same moment: the check and the replacement are
// one step under the file's lock, so exactly one of them replaces the file each round. So too
// when both read no file (a fresh site's first save): one makes it, the other is told.
TEST(StoreFileGuard, OfTwoSavesOverOneReadOnlyOneLands)
{
    for (const bool missing : {false, true}) {
        testsupport::TempDir dir;
        const auto path = dir / "Default.dgn";
        const auto prepare = [&] {
            if (missing)
                std::filesystem::remove(path);
            else
                writeFile(path, "start");
        };
        prepare();
        constexpr int kRounds = 200;
        std::atomic<int> saved{0}, changed{0};
        ReadMark mark;
        std::barrier<> together(2);
        std::barrier done(2, [&]() noexcept {
            if (missing)
                prepare();
            (void)readMarked(q(path), mark);
        });
        (void)readMarked(q(path), mark);
        auto station = [&](char who) {
            for (int round = 0; round < kRounds; ++round) {
                const ReadMark read = mark;
                together.arrive_and_wait();
                switch (replaceIfUnchanged(q(path), QByteArray(64, who) + QByteArray::number(round), read)) {
                case Replaced::Saved: ++saved; break;
                case Replaced::Changed: ++changed; break;
                case Replaced::Failed: break;
                }
                done.arrive_and_wait();
            }
        };
        std::thread a(station, 'A'), b(station, 'B');
        a.join();
        b.join();
        EXPECT_EQ(saved.load(), kRounds) << missing;
        EXPECT_EQ(changed.load(), kRounds) << missing;
        for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
            EXPECT_EQ(entry.path().filename(), "Default.dgn") << "nothing left beside it";
    }
}

// The operator's three answers, and a file changed again while the box is up: Overwrite never
// replaces what it was not shown, so that change is asked about too.
TEST(StoreFileGuard, TheOperatorChoosesAndIsAskedAgainAboutALaterChange)
{
    testsupport::TempDir dir;
    const auto path = dir / "Default.zon";
    const QString file = q(path);
    struct {
        const char* what;
        std::vector<std::pair<int, std::function<void()>>> answers;
        SaveChoice result;
        std::string stored;
        size_t asked;
    } cases[] = {
        {"overwrite", {{platform::IDYES, nullptr}}, SaveChoice::Saved, "mine", 1},
        {"reload", {{platform::IDNO, nullptr}}, SaveChoice::Reload, "theirs", 1},
        {"cancel", {{platform::IDCANCEL, nullptr}}, SaveChoice::Cancelled, "theirs", 1},
        {"changed again while asked",
         {{platform::IDYES, [&] { writeFile(path, "a third"); }}, {platform::IDYES, nullptr}},
         SaveChoice::Saved,
         "mine",
         2},
        {"changed again, then kept",
         {{platform::IDYES, [&] { writeFile(path, "a third"); }}, {platform::IDNO, nullptr}},
         SaveChoice::Reload,
         "a third",
         2},
    };
    for (auto& c : cases) {
        writeFile(path, "read");
        ReadMark mark;
        ASSERT_TRUE(readMarked(file, mark));
        writeFile(path, "theirs");
        BoxWithAStationBehind box;
        box.answers = c.answers;
        EXPECT_EQ(replaceGuarded(file, "mine", mark), c.result) << c.what;
        EXPECT_EQ(readFile(path), c.stored) << c.what;
        ASSERT_EQ(box.texts.size(), c.asked) << c.what;
        EXPECT_TRUE(box.texts.front().startsWith("The file " + file + " was changed by another station"))
            << box.texts.front().toStdString();
        // Enter is Cancel: saving nothing loses neither station's work.
        EXPECT_EQ(box.types.front(), platform::MB_YESNOCANCEL | platform::MB_ICONWARNING | platform::MB_DEFBUTTON3);
        // Once saved, the window's mark is of what it wrote: its next save is not asked about.
        if (c.result == SaveChoice::Saved) {
            EXPECT_EQ(replaceGuarded(file, "mine, later", mark), SaveChoice::Saved) << c.what;
            EXPECT_EQ(box.texts.size(), c.asked) << c.what;
        }
    }
}

// A record patched in place against what its window read: two stations saving over one read of
// the same record, at the same moment, land one save each round (the look and the patch are one
// step under the patch's lock); saving over reads of two different records, both land, since
// the rest of the file is not looked at.
TEST(StoreFileGuard, OfTwoPatchesOverOneReadOfARecordOnlyOneLands)
{
    constexpr int kRecord = 514, kRounds = 100;
    for (const bool sameRecord : {true, false}) {
        testsupport::TempDir dir;
        const auto path = dir / "Default.grp";
        writeFile(path, std::string(4 * kRecord, '\0'));
        std::atomic<int> saved{0}, changed{0};
        ReadMark marks[2];
        const auto at = [&](int station) { return int64_t(sameRecord ? 1 : 1 + station) * kRecord; };
        const auto readBoth = [&] {
            for (int s = 0; s < 2; ++s)
                (void)readMarkedAt(q(path), at(s), kRecord, marks[s]);
        };
        readBoth();
        std::barrier<> together(2);
        std::barrier done(2, [&]() noexcept { readBoth(); });
        auto station = [&](int who) {
            for (int round = 0; round < kRounds; ++round) {
                const ReadMark read = marks[who];
                QByteArray record(kRecord, char('A' + who));
                record.replace(0, 4, QByteArray::number(round % 1000).rightJustified(4, '0'));
                together.arrive_and_wait();
                switch (writeAtIfUnchanged(q(path), at(who), record, read)) {
                case Replaced::Saved: ++saved; break;
                case Replaced::Changed: ++changed; break;
                case Replaced::Failed: break;
                }
                done.arrive_and_wait();
            }
        };
        std::thread a(station, 0), b(station, 1);
        a.join();
        b.join();
        EXPECT_EQ(saved.load(), sameRecord ? kRounds : 2 * kRounds) << sameRecord;
        EXPECT_EQ(changed.load(), sameRecord ? kRounds : 0) << sameRecord;
        const std::string file = readFile(path);
        EXPECT_EQ(file.substr(0, kRecord), std::string(kRecord, '\0')) << "the record before is untouched";
        if (!sameRecord) {
            EXPECT_EQ(file.substr(2 * kRecord + 4, 8), "BBBBBBBB");
        }
    }
}

// In a shared data folder, a save over a read never reaches a file through a subfolder that is
// (or becomes, between its steps) a link: not to read and lock it for the comparison, nor to
// make it where the link leads. Refused as a failure naming the link.
TEST(StoreFileGuard, NoSaveReachesAFileThroughASubfolderThatIsALink)
{
    namespace fs = std::filesystem;
    testsupport::TempDir dir;
    const fs::path data = dir / "data", outside = dir / "outside";
    fs::create_directories(data / "Zones");
    fs::create_directories(outside);
    writeFile(outside / "Default.zon", "the operator's own");
    platform::trustFolder(data);
    platform::ScriptedMessageService boxes;

    // A link from the start: what it leads to is neither compared nor asked about.
    fs::create_symlink(outside, data / "Linked");
    for (const auto& read : {ReadMark::of(std::nullopt), ReadMark::of(QByteArray("the operator's own"))}) {
        ReadMark now;
        int error = 0;
        EXPECT_EQ(replaceIfUnchanged(q(data / "Linked" / "Default.zon"), "mine", read, &now, &error), Replaced::Failed);
        EXPECT_EQ(error, ELOOP);
        EXPECT_FALSE(now.taken()) << "what the link leads to was read";
    }
    ReadMark missing = ReadMark::of(std::nullopt);
    EXPECT_EQ(replaceGuarded(q(data / "Linked" / "Default.zon"), "mine", missing), SaveChoice::Failed);
    ASSERT_EQ(boxes.boxes().size(), 1u);
    EXPECT_TRUE(boxes.boxes()[0].text.contains("Linked/Default.zon") && boxes.boxes()[0].text.contains("symbolic link"))
        << boxes.boxes()[0].text.toStdString();

    // A first save: the folder swapped for a link once the new bytes are written beside the name
    // (a file of the temporary's name waiting where it leads), before they are linked to it.
    struct Swap : platform::FileSync {
        fs::path data, outside;
        bool done = false;
        int sync(int fd) override
        {
            if (!done) {
                done = true;
                const fs::path temp = fs::read_symlink("/proc/self/fd/" + std::to_string(fd));
                writeFile(outside / temp.filename(), "planted");
                fs::rename(data / "Zones", data / "Zones.real");
                fs::create_symlink(outside, data / "Zones");
            }
            return ::fsync(fd);
        }
    } swap;
    swap.data = data;
    swap.outside = outside;
    platform::FileSync::install(&swap);
    int error = 0;
    const Replaced r = replaceIfUnchanged(q(data / "Zones" / "Default.hol"), "mine", missing, nullptr, &error);
    platform::FileSync::install(nullptr);
    platform::forgetTrustedFolders();
    EXPECT_TRUE(swap.done);
    EXPECT_EQ(r, Replaced::Failed);
    EXPECT_EQ(error, ELOOP);
    EXPECT_FALSE(fs::exists(outside / "Default.hol")) << "made where the link leads";
    EXPECT_EQ(readFile(outside / "Default.zon"), "the operator's own");
}

// A merged update reads the file, merges its own change into it and stores the result only
// while the file still holds what was read: another writer's save in between (here, during the
// first merge) makes the merge run again on what that writer stored, so both changes stay and
// nobody is asked. A private file missing at the first read is made owner-only.
TEST(StoreFileGuard, AMergedUpdateKeepsAChangeSavedWhileItMerged)
{
    testsupport::TempDir dir;
    const auto path = dir / "Leave.set";
    writeFile(path, "aaaa");
    BoxWithAStationBehind boxes;
    int rounds = 0;
    const bool saved = updateMerged(q(path), [&](const std::optional<QByteArray>& held) {
        if (++rounds == 1)
            writeFile(path, "abaa");  // another station's change of byte 1, saved meanwhile
        QByteArray b = held.value_or(QByteArray());
        b[2] = 'c';  // this window's change of byte 2
        return b;
    });
    EXPECT_TRUE(saved);
    EXPECT_EQ(rounds, 2);
    EXPECT_EQ(readFile(path), "abca");
    EXPECT_TRUE(boxes.texts.empty());

    const auto secret = dir / "Default.email";
    ASSERT_TRUE(updateMerged(
        q(secret), [](const std::optional<QByteArray>& held) { return held.value_or(QByteArray("new")); },
        platform::FileAccess::Private));
    EXPECT_EQ(readFile(secret), "new");
    struct stat st {};
    ASSERT_EQ(::stat(secret.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// A file the layer will not read (a pipe, one past its bound) is no empty store to merge into:
// the update is refused and told, and what stands there is left as it is.
TEST(StoreFileGuard, AMergedUpdateOfAFileTheLayerRefusesToReadIsToldAndReplacesNothing)
{
    testsupport::TempDir dir;
    const auto pipe = dir / "Leave.set";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    const auto secret = dir / "Default.email";
    ASSERT_EQ(::mkfifo(secret.c_str(), 0600), 0);
    for (const auto& [path, access] : {std::pair{pipe, platform::FileAccess::Ordinary},
                                       std::pair{secret, platform::FileAccess::Private}}) {
        BoxWithAStationBehind boxes;
        int merges = 0;
        EXPECT_FALSE(updateMerged(
            q(path),
            [&](const std::optional<QByteArray>&) {
                ++merges;
                return QByteArray("merged over nothing");
            },
            access))
            << path;
        EXPECT_EQ(merges, 0) << path;
        struct stat st {};
        ASSERT_EQ(::lstat(path.c_str(), &st), 0);
        EXPECT_TRUE(S_ISFIFO(st.st_mode)) << path << " was replaced";
        ASSERT_EQ(boxes.texts.size(), 1u) << path;
        EXPECT_TRUE(boxes.texts[0].contains(QString::fromStdString(path.filename().string()))) << path;
    }
}
