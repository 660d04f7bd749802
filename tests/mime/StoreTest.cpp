// The message store in its three forms: messages stored, read, searched, deleted, purged and
// replaced; the file bytes against Python's struct, bzip2 and mailbox readers; conversion; and a
// purge on a full file system that must leave the store as it was.
#include "MimeReadPeer.h"
#include "TovrinErrors.h"

#include "tests/common/ChildProcess.h"
#include "tests/common/WaitUntil.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>

using namespace mimetest;

namespace {

class MimeStore : public MimeTest {};

const char* const kSubjects[] = {"First Apple", "Second Gr\xc3\xbc\xc3\x9f" "e", "Third"};

int composed(int i, const std::string& body = {})
{
    const std::string text = body.empty() ? "Body of message " + std::to_string(i) + "\nFrom me, with love\n" : body;
    const std::string from = "sender" + std::to_string(i) + "@example.com";
    const int h = MimeComposeMessageA(from.c_str(), "to@example.com", nullptr, kSubjects[i], text.c_str(), nullptr,
                                      MIME_CHARSET_UTF8, MIME_ENCODING_8BIT);
    // A fixed date: files written a second apart by two writers must still compare equal.
    if (h > 0)
        MimeSetMessageDateA(h, "Sat, 12 Dec 2026 09:30:00 +0000", 0);
    return h;
}

std::string storedSubject(int store, int n)
{
    const int h = MimeGetStoredMessage(store, n, 0);
    if (h == -1)
        return "<error " + std::to_string(MimeGetLastError()) + ">";
    const char* s = MimeGetMessageHeaderA(h, "Subject");
    return s ? s : "<none>";
}

int count(int store, int* last = nullptr)
{
    int l = 0;
    const int n = MimeGetStoredMessageCount(store, &l);
    if (last)
        *last = l;
    return n;
}

// Stores the three messages and closes; the exports of what was stored are returned.
std::vector<std::string> storeThree(const std::string& path, uint32_t mode)
{
    std::vector<std::string> exports;
    const int s = MimeOpenMessageStoreA(path.c_str(), MIME_STORAGE_CREATE | mode);
    EXPECT_NE(s, INVALID_MESSAGESTORE) << std::hex << MimeGetLastError();
    for (int i = 0; i < 3; ++i) {
        const int h = composed(i);
        exports.push_back(exportText(h, MIME_OPTION_ALLHEADERS));
        EXPECT_EQ(MimeStoreMessage(s, h, 0), i + 1);
        MimeDeleteMessage(h);
    }
    EXPECT_EQ(MimeCloseMessageStore(s, 0), 1);
    return exports;
}

struct Form {
    const char* name;
    uint32_t mode;
};
const Form kForms[] = {{"native", 0},
                       {"mailbox", MIME_STORAGE_MAILBOX},
                       {"compressed", MIME_STORAGE_COMPRESS},
                       {"compressed mailbox", MIME_STORAGE_COMPRESS | MIME_STORAGE_MAILBOX}};

TEST_F(MimeStore, EachFormStoresReadsSearchesDeletesAndReplaces)
{
    testsupport::TempDir dir;
    for (const Form& form : kForms) {
        SCOPED_TRACE(form.name);
        const std::string path = (dir / (std::string(form.name) + ".store")).string();
        storeThree(path, form.mode);

        const std::u16string widePath(path.begin(), path.end());  // the folder's name is ASCII
        int s = MimeOpenMessageStoreW(widePath.c_str(), MIME_STORAGE_WRITE);
        ASSERT_NE(s, INVALID_MESSAGESTORE);
        EXPECT_EQ(count(s), 3);
        EXPECT_EQ(MimeFindStoredMessageW(s, 1, u"Subject", u"THIRD", MIME_SEARCH_DEFAULT), 3);
        for (int n = 1; n <= 3; ++n)
            EXPECT_EQ(storedSubject(s, n), kSubjects[n - 1]);
        const int copy = MimeGetStoredMessage(s, 1, MIME_COPY_STORED_MESSAGE);
        ASSERT_NE(copy, -1);
        MimeSetMessagePart(copy, 0);
        std::string body(256, '\0');
        body.resize(size_t(MimeGetMessageTextA(copy, 0, body.data(), int(body.size()))));
        // A mailbox keeps a body line that begins "From " as ">From ", as mailbox readers do.
        const bool mailbox = form.mode & MIME_STORAGE_MAILBOX;
        EXPECT_EQ(body, std::string("Body of message 0\r\n") + (mailbox ? ">" : "") + "From me, with love\r\n");
        MimeDeleteMessage(copy);

        struct Find {
            int from;
            const char* header;
            const char* value;
            uint32_t options;
            int found;
        };
        const Find finds[] = {
            {1, "subject", "apple", MIME_SEARCH_PARTIAL_MATCH, 1},
            {1, "Subject", "apple", MIME_SEARCH_PARTIAL_MATCH | MIME_SEARCH_CASE_SENSITIVE, -1},
            {1, "Subject", "third", MIME_SEARCH_DEFAULT, 3},
            {1, "Subject", "Third", MIME_SEARCH_CASE_SENSITIVE, 3},
            {2, "Subject", "First Apple", MIME_SEARCH_DEFAULT, -1},
            {1, "Subject", "Gr\xc3\xbc\xc3\x9f" "e", MIME_SEARCH_PARTIAL_MATCH | MIME_SEARCH_DECODE_HEADERS, 2},
            {1, "Subject", "Gr\xc3\xbc\xc3\x9f" "e", MIME_SEARCH_PARTIAL_MATCH, -1},
            {1, "From", "sender2@", MIME_SEARCH_PARTIAL_MATCH, 3},
        };
        for (const Find& f : finds) {
            EXPECT_EQ(MimeFindStoredMessageA(s, f.from, f.header, f.value, f.options), f.found) << f.value;
            if (f.found == -1) {
                EXPECT_EQ(MimeGetLastError(), TV_ERROR_MESSAGE_NOT_FOUND);
            }
        }

        // Deleted, then closed without a purge: all three stay.
        int last = 0;
        EXPECT_EQ(MimeDeleteStoredMessage(s, 2), 1);
        EXPECT_EQ(count(s, &last), 2);
        EXPECT_EQ(last, 3);
        EXPECT_EQ(MimeGetStoredMessage(s, 2, 0), -1);
        EXPECT_EQ(MimeGetLastError(), TV_ERROR_MESSAGE_DELETED);
        EXPECT_EQ(MimeFindStoredMessageA(s, 1, "Subject", "Second", MIME_SEARCH_PARTIAL_MATCH), -1);
        EXPECT_EQ(MimeCloseMessageStore(s, 0), 1);
        s = MimeOpenMessageStoreA(path.c_str(), MIME_STORAGE_WRITE);
        EXPECT_EQ(count(s), 3);
        // With a purge two stay, numbered 1 and 2.
        EXPECT_EQ(MimeDeleteStoredMessage(s, 2), 1);
        EXPECT_EQ(MimeCloseMessageStore(s, 1), 1);
        s = MimeOpenMessageStoreA(path.c_str(), MIME_STORAGE_WRITE);
        EXPECT_EQ(count(s, &last), 2);
        EXPECT_EQ(last, 2);
        EXPECT_EQ(storedSubject(s, 2), "Third");

        // Replaced in place, kept across a close.
        const int h = MimeComposeMessageA("r@example.com", "to@example.com", nullptr, "Replaced", "new\n", nullptr, 0, 0);
        EXPECT_EQ(MimeReplaceStoredMessage(s, 1, h, 0), 1);
        EXPECT_EQ(MimeReplaceStoredMessage(s, 9, h, 0), 0);
        EXPECT_EQ(MimeGetLastError(), TV_ERROR_INVALID_PARAMETER);
        MimeDeleteMessage(h);
        EXPECT_EQ(storedSubject(s, 1), "Replaced");
        EXPECT_EQ(count(s, &last), 2);
        EXPECT_EQ(last, 2);
        EXPECT_EQ(MimeCloseMessageStore(s, 0), 1);
        s = MimeOpenMessageStoreA(path.c_str(), MIME_STORAGE_READ);
        EXPECT_EQ(count(s), 2);
        EXPECT_EQ(storedSubject(s, 1), "Replaced");
        EXPECT_EQ(storedSubject(s, 2), "Third");
        // Read access only: nothing is written.
        EXPECT_EQ(MimeDeleteStoredMessage(s, 1), -1);
        EXPECT_EQ(MimeStoreMessage(s, 0x1234, 0), -1);
        EXPECT_EQ(MimeCloseMessageStore(s, 0), 1);
    }
}

TEST_F(MimeStore, OpenErrorsAndHandles)
{
    testsupport::TempDir dir;
    struct Case {
        const char* bytes;
        uint32_t mode;
        uint32_t error;
    };
    for (const Case& c : {Case{"Fxxxx and more", MIME_STORAGE_READ, TV_ERROR_INVALID_FILE_TYPE},
                          Case{"From", MIME_STORAGE_READ, TV_ERROR_INVALID_FILE_TYPE},
                          Case{"\xC1\xB6\x28\x9F rest is no bzip2 stream at all, long enough for a header......",
                               MIME_STORAGE_READ, TV_ERROR_INVALID_FILE_TYPE}}) {
        testsupport::writeFile(dir / "bad", c.bytes);
        EXPECT_EQ(MimeOpenMessageStoreA((dir / "bad").c_str(), c.mode), INVALID_MESSAGESTORE);
        EXPECT_EQ(MimeGetLastError(), c.error) << c.bytes;
    }
    EXPECT_EQ(MimeOpenMessageStoreA((dir / "none").c_str(), MIME_STORAGE_READ), INVALID_MESSAGESTORE);
    EXPECT_EQ(MimeGetLastError(), TV_ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(MimeOpenMessageStoreA("", MIME_STORAGE_READ), INVALID_MESSAGESTORE);
    EXPECT_EQ(MimeGetLastError(), TV_ERROR_FILE_NOT_FOUND);

    // An empty file opened to write compressed and closed unused stays empty.
    const std::string empty = (dir / "empty").string();
    testsupport::writeFile(empty, "");
    int s = MimeOpenMessageStoreA(empty.c_str(), MIME_STORAGE_WRITE | MIME_STORAGE_COMPRESS);
    ASSERT_NE(s, INVALID_MESSAGESTORE);
    EXPECT_EQ(count(s), 0);
    EXPECT_EQ(MimeCloseMessageStore(s, 0), 1);
    EXPECT_EQ(std::filesystem::file_size(empty), 0u);

    // LOCK keeps every other opener out; shared opens live side by side.
    s = MimeOpenMessageStoreA(empty.c_str(), MIME_STORAGE_WRITE | MIME_STORAGE_LOCK);
    ASSERT_NE(s, INVALID_MESSAGESTORE);
    EXPECT_EQ(MimeOpenMessageStoreA(empty.c_str(), MIME_STORAGE_READ), INVALID_MESSAGESTORE);
    EXPECT_EQ(MimeGetLastError(), TV_ERROR_ACCESS_DENIED);
    EXPECT_EQ(MimeCloseMessageStore(s, 0), 1);
    EXPECT_EQ(MimeCloseMessageStore(s, 0), 0);

    // 256 stores at once; the next open finds no handle.
    std::vector<int> open;
    for (int i = 0; i < 256; ++i) {
        open.push_back(MimeOpenMessageStoreA(empty.c_str(), MIME_STORAGE_READ));
        ASSERT_NE(open.back(), INVALID_MESSAGESTORE) << i;
    }
    EXPECT_EQ(MimeOpenMessageStoreA(empty.c_str(), MIME_STORAGE_READ), INVALID_MESSAGESTORE);
    EXPECT_EQ(MimeGetLastError(), TV_ERROR_NO_HANDLES);
    for (int h : open)
        EXPECT_EQ(MimeCloseMessageStore(h, 0), 1);
}

TEST_F(MimeStore, FileBytesAsPythonReadsThem)
{
    testsupport::TempDir dir;
    // Native: the separator and our export of each message, built by Python's struct.
    const std::string native = (dir / "native.store").string();
    const std::vector<std::string> exports = storeThree(native, 0);
    std::vector<std::string> args = {"native"};
    for (size_t i = 0; i < exports.size(); ++i) {
        const auto p = dir / ("e" + std::to_string(i) + ".eml");
        testsupport::writeFile(p, exports[i]);
        args.push_back(p.string());
    }
    const std::string pythonNative =
        testsupport::run({testsupport::python(), peerScript(), args[0], args[1], args[2], args[3]}).out;
    EXPECT_EQ(testsupport::readFile(native), pythonNative);

    // Compressed: the header by struct, then one bzip2 stream (block size 7) of the native bytes.
    const std::string packed = (dir / "packed.store").string();
    storeThree(packed, MIME_STORAGE_COMPRESS);
    const std::string bytes = testsupport::readFile(packed);
    ASSERT_GT(bytes.size(), 56u);
    EXPECT_EQ(bytes.substr(0, 8), std::string("\xC1\xB6\x28\x9F\x00\x00\x0A\x00", 8));
    EXPECT_EQ(bytes.substr(52, 4), "BZh7");
    const Facts head = runPeer({"store-header", packed});
    EXPECT_EQ(head.at("magic"), "9F28B6C1");
    EXPECT_EQ(head.at("version"), "000A0000");
    EXPECT_EQ(head.at("reserved"), std::string(24, '0'));
    char today[16];
    const time_t now = time(nullptr);
    struct tm utc {};
    gmtime_r(&now, &utc);
    strftime(today, sizeof today, "%Y-%m-%d", &utc);
    for (const char* t : {"created", "written"}) {
        EXPECT_EQ(head.at(t).substr(0, 10), today) << t;  // UTC (a run across midnight UTC may differ)
        EXPECT_EQ(head.at(std::string(t) + ".weekday_ok"), "1") << t;
    }
    EXPECT_EQ(testsupport::shell("tail -c +53 '" + packed + "' | bzip2 -dc").out, pythonNative);

    // Mailbox: Python's mailbox.mbox reads ours, a body line "From me" inside its message.
    const std::string box = (dir / "ours.mbox").string();
    storeThree(box, MIME_STORAGE_MAILBOX);
    Facts read = runPeer({"mbox-read", box});
    EXPECT_EQ(read.at("count"), "3");
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(read.at(std::to_string(i) + ".subject").substr(0, 5), std::string(kSubjects[i]).substr(0, 5));
        EXPECT_NE(read.at(std::to_string(i) + ".body").find("From me, with love"), std::string::npos);
    }
    // Each entry starts "From " sender, two blanks and the date in its fixed form; a message
    // with neither sender nor date gets the placeholders.
    auto fixedForm = [](const std::string& date) {  // "Www Mmm dd hh:mm:ss yyyy"
        const std::string form = "Aaa Aaa d9 99:99:99 9999";
        if (date.size() != form.size())
            return false;
        for (size_t i = 0; i < form.size(); ++i) {
            const char c = date[i], f = form[i];
            const bool ok = f == 'A' ? (c >= 'A' && c <= 'Z') : f == 'a' ? (c >= 'a' && c <= 'z')
                          : f == '9' ? (c >= '0' && c <= '9') : f == 'd' ? (c == ' ' || (c >= '1' && c <= '3')) : c == f;
            if (!ok)
                return false;
        }
        return true;
    };
    const std::string ours = testsupport::readFile(box);
    const std::string first = ours.substr(0, ours.find("\r\n"));
    const std::string prefix = "From sender0@example.com  ";
    EXPECT_EQ(first.substr(0, prefix.size()), prefix);
    EXPECT_TRUE(fixedForm(first.substr(prefix.size()))) << first;
    const std::string bare = (dir / "bare.mbox").string();
    int store = MimeOpenMessageStoreA(bare.c_str(), MIME_STORAGE_CREATE | MIME_STORAGE_MAILBOX);
    const int anonymous = MimeCreateMessage();
    MimeSetMessageHeaderA(anonymous, "Subject", "no sender");
    EXPECT_EQ(MimeStoreMessage(store, anonymous, 0), 1);
    MimeDeleteMessage(anonymous);
    EXPECT_EQ(MimeCloseMessageStore(store, 0), 1);
    EXPECT_EQ(testsupport::readFile(bare).substr(0, 46), "From MAILER-DAEMON  Sat Jan  1 12:00:00 2000\r\n");
    // ...and we read a mailbox that Python wrote.
    const std::string theirs = (dir / "theirs.mbox").string();
    runPeer({"mbox-write", theirs, args[1], args[2], args[3]});
    const int s = MimeOpenMessageStoreA(theirs.c_str(), MIME_STORAGE_READ);
    ASSERT_NE(s, INVALID_MESSAGESTORE);
    EXPECT_EQ(count(s), 3);
    for (int n = 1; n <= 3; ++n)
        EXPECT_EQ(storedSubject(s, n), kSubjects[n - 1]);
    EXPECT_EQ(MimeCloseMessageStore(s, 0), 1);
}

std::vector<std::string> exportsOf(const std::string& path)
{
    std::vector<std::string> out;
    const int s = MimeOpenMessageStoreA(path.c_str(), MIME_STORAGE_READ);
    EXPECT_NE(s, INVALID_MESSAGESTORE) << path;
    for (int n = 1; n <= count(s); ++n)
        out.push_back(exportText(MimeGetStoredMessage(s, n, 0), MIME_OPTION_ALLHEADERS));
    MimeCloseMessageStore(s, 0);
    return out;
}

TEST_F(MimeStore, ConvertAndCopyKeepEveryMessage)
{
    testsupport::TempDir dir;
    const std::string box = (dir / "box.mbox").string();
    storeThree(box, MIME_STORAGE_MAILBOX);
    // A message ending in empty lines of its own reads back with them.
    int s = MimeOpenMessageStoreA(box.c_str(), MIME_STORAGE_WRITE);
    const int blank = composed(0, "ends in empty lines\n\n\n");
    const std::string expected = exportText(blank, MIME_OPTION_ALLHEADERS);
    EXPECT_EQ(MimeStoreMessage(s, blank, 0), 4);
    MimeDeleteMessage(blank);
    EXPECT_EQ(MimeCloseMessageStore(s, 0), 1);
    const std::vector<std::string> original = exportsOf(box);
    ASSERT_EQ(original.size(), 4u);
    EXPECT_EQ(original[3], expected);
    const std::string packed = (dir / "packed.store").string();
    EXPECT_EQ(MimeConvertMessageStoreA(box.c_str(), packed.c_str(), MIME_STORAGE_COMPRESS), 4);
    EXPECT_EQ(testsupport::readFile(packed).substr(0, 4), "\xC1\xB6\x28\x9F");
    EXPECT_EQ(exportsOf(packed), original);
    EXPECT_EQ(MimeConvertMessageStoreA(packed.c_str(), "", 0), 4);  // in place: native now
    EXPECT_EQ(testsupport::readFile(packed).substr(0, 5), std::string(5, '\x01'));
    EXPECT_EQ(exportsOf(packed), original);
    EXPECT_EQ(MimeConvertMessageStoreA(packed.c_str(), packed.c_str(), MIME_STORAGE_COMPRESS), 4);  // in place
    EXPECT_EQ(exportsOf(packed), original);
    EXPECT_EQ(MimeConvertMessageStoreA("", "x", 0), -1);
    EXPECT_EQ(MimeGetLastError(), TV_ERROR_INVALID_FILE_NAME);

    s = MimeOpenMessageStoreA(box.c_str(), MIME_STORAGE_WRITE);
    EXPECT_EQ(MimeDeleteStoredMessage(s, 1), 1);
    const std::string copy = (dir / "copy.mbox").string();
    EXPECT_EQ(MimeCopyMessageStoreA(s, copy.c_str()), 1);
    EXPECT_EQ(MimeCloseMessageStore(s, 0), 1);
    EXPECT_EQ(exportsOf(copy), std::vector<std::string>(original.begin() + 1, original.end()));
    EXPECT_EQ(exportsOf(box), original);
    // No working copy is left behind in the store's folder.
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
        EXPECT_NE(e.path().filename().string().rfind("~TV", 0), 0u) << e.path();
}

// Decoded values are compared whole, not cut at a 16 KB buffer: a needle past 16 KB is found.
TEST_F(MimeStore, SearchDecodesHeaderValuesPast16KB_DeviatesFrom16KBBuffer)
{
    testsupport::TempDir dir;
    const std::string path = (dir / "long.store").string();
    const int s = MimeOpenMessageStoreA(path.c_str(), MIME_STORAGE_CREATE);
    std::string subject;
    for (int i = 0; i < 10000; ++i)
        subject += "\xc3\xa9";
    subject += " needle";
    const int h = MimeComposeMessageA("a@example.com", "b@example.com", nullptr, subject.c_str(), "x\n", nullptr, 0, 0);
    EXPECT_EQ(MimeStoreMessage(s, h, 0), 1);
    MimeDeleteMessage(h);
    EXPECT_EQ(MimeFindStoredMessageA(s, 1, "Subject", "\xc3\xa9 needle", MIME_SEARCH_PARTIAL_MATCH | MIME_SEARCH_DECODE_HEADERS), 1);
    EXPECT_EQ(MimeFindStoredMessageA(s, 1, "Subject", subject.c_str(), MIME_SEARCH_DECODE_HEADERS | MIME_SEARCH_CASE_SENSITIVE), 1);
    EXPECT_EQ(MimeCloseMessageStore(s, 0), 1);
}

// Run inside its own user and mount namespace (see the test below): on a 1 MB file system that
// the store nearly fills, a purge cannot write its new file and must leave the store untouched.
TEST_F(MimeStore, DISABLED_PurgeOnFullFileSystemChild)
{
    const char* folder = std::getenv("DORIEL_FULL_TMPFS");
    ASSERT_NE(folder, nullptr);
    const std::string path = std::string(folder) + "/full.store";
    const int s = MimeOpenMessageStoreA(path.c_str(), MIME_STORAGE_CREATE);
    ASSERT_NE(s, INVALID_MESSAGESTORE);
    // A compressed store whose working copy lies elsewhere (TMPDIR) with one message.
    const std::string packedPath = std::string(folder) + "/packed.store";
    const int packed = MimeOpenMessageStoreA(packedPath.c_str(), MIME_STORAGE_CREATE | MIME_STORAGE_COMPRESS);
    ASSERT_NE(packed, INVALID_MESSAGESTORE);
    const int one = composed(2);
    ASSERT_EQ(MimeStoreMessage(packed, one, 0), 1);
    MimeDeleteMessage(one);
    for (int i = 0; i < 3; ++i) {
        const int h = composed(i % 3, std::string(200 * 1024, char('a' + i)) + "\n");
        ASSERT_EQ(MimeStoreMessage(s, h, 0), i + 1);
        MimeDeleteMessage(h);
    }
    // Fill what is left.
    if (FILE* f = std::fopen((std::string(folder) + "/filler").c_str(), "wb")) {
        const std::string block(4096, 'x');
        while (std::fwrite(block.data(), 1, block.size(), f) == block.size() && std::fflush(f) == 0) {
        }
        std::fclose(f);
    }
    const std::string before = testsupport::readFile(path);
    // An append that does not fit leaves the file as it was.
    const int big = composed(0, std::string(300 * 1024, 'z') + "\n");
    EXPECT_EQ(MimeStoreMessage(s, big, 0), -1);
    EXPECT_EQ(MimeGetLastError(), TV_ERROR_FILE_WRITE_FAILED);
    MimeDeleteMessage(big);
    EXPECT_EQ(testsupport::readFile(path), before);
    EXPECT_EQ(count(s), 3);
    // A compressed store that cannot be written at close keeps its working copy.
    EXPECT_EQ(MimeCloseMessageStore(packed, 0), 0);
    EXPECT_EQ(std::filesystem::file_size(packedPath), 0u);
    int kept = 0;
    for (const auto& e : std::filesystem::directory_iterator(std::getenv("TMPDIR")))
        kept += testsupport::readFile(e.path()).find("Subject: Third") != std::string::npos;
    EXPECT_EQ(kept, 1);
    EXPECT_EQ(MimeDeleteStoredMessage(s, 3), 1);
    EXPECT_EQ(MimePurgeMessageStore(s), 0);
    EXPECT_EQ(MimeGetLastError(), TV_ERROR_FILE_WRITE_FAILED);
    EXPECT_EQ(testsupport::readFile(path), before);
    EXPECT_EQ(count(s), 2);
    EXPECT_EQ(MimeCloseMessageStore(s, 0), 1);
    EXPECT_EQ(testsupport::readFile(path), before);
    for (const auto& e : std::filesystem::directory_iterator(folder))
        EXPECT_NE(e.path().filename().string().rfind("~TV", 0), 0u) << e.path();
}

TEST_F(MimeStore, PurgeOnFullFileSystemLeavesTheStore)
{
    if (testsupport::run({"unshare", "-rm", "true"}).exitCode != 0)
        GTEST_SKIP() << "user and mount namespaces are not available here (unshare -rm fails)";
    testsupport::TempDir dir;
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    testsupport::TempDir work;
    const std::string script = "mount -t tmpfs -o size=1m none '" + dir.path().string() + "' && TMPDIR='" +
                               work.path().string() + "' DORIEL_FULL_TMPFS='" + dir.path().string() + "' exec '" + self +
                               "' --gtest_also_run_disabled_tests --gtest_filter=MimeStore.DISABLED_PurgeOnFullFileSystemChild";
    const auto r = testsupport::run({"unshare", "-rm", "sh", "-c", script});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("[  PASSED  ] 1 test"), std::string::npos) << r.out;
}

// ---- several handles, cut and broken files ---------------------------------------------------

int withSubject(const char* subject, const std::string& body = "text\n")
{
    const int h = MimeComposeMessageA("w@example.com", "to@example.com", nullptr, subject, body.c_str(), nullptr,
                                      MIME_CHARSET_UTF8, MIME_ENCODING_8BIT);
    MimeSetMessageDateA(h, "Sat, 12 Dec 2026 09:30:00 +0000", 0);
    return h;
}

int storeNew(int store, const char* subject, const std::string& body = "text\n")
{
    const int h = withSubject(subject, body);
    const int n = MimeStoreMessage(store, h, 0);
    MimeDeleteMessage(h);
    return n;
}

// The subjects of the live messages, read by a handle of their own.
std::vector<std::string> subjectsOf(const std::string& path)
{
    std::vector<std::string> out;
    const int s = MimeOpenMessageStoreA(path.c_str(), MIME_STORAGE_READ);
    if (s == INVALID_MESSAGESTORE)
        return {"<open " + std::to_string(MimeGetLastError()) + ">"};
    int last = 0;
    count(s, &last);
    for (int n = 1; n <= last; ++n)
        out.push_back(storedSubject(s, n));
    MimeCloseMessageStore(s, 0);
    return out;
}

std::vector<std::string> pythonSubjects(const std::string& path)
{
    const Facts f = runPeer({"mbox-read", path});
    std::vector<std::string> out;
    for (int i = 0; i < std::stoi(f.at("count")); ++i)
        out.push_back(f.at(std::to_string(i) + ".subject"));
    return out;
}

pid_t startChild(const std::function<int()>& work)
{
    const pid_t pid = ::fork();
    if (pid == 0)
        ::_exit(work());
    return pid;
}

// A child's exit code, 128 + the signal that ended it, or -1 when it did not end within the
// bound (it is killed then).
int waitChild(pid_t pid, std::chrono::seconds bound = std::chrono::seconds(60))
{
    if (pid < 0)
        return -2;
    int status = 0;
    const bool ended = testsupport::waitUntil([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, bound);
    if (!ended) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -2;
}

// Work in a child process, waited for as above.
int inChild(const std::function<int()>& work, std::chrono::seconds bound = std::chrono::seconds(60))
{
    return waitChild(startChild(work), bound);
}

// From here on the process is killed (SIGKILL) at the first write that would make a file longer
// than limit: what was written up to there is in the file.
void killAtFileSize(uint64_t limit)
{
    struct sigaction sa {};
    sa.sa_handler = [](int) { ::kill(::getpid(), SIGKILL); };
    ::sigaction(SIGXFSZ, &sa, nullptr);
    const struct rlimit rl {rlim_t(limit), rlim_t(limit)};
    ::setrlimit(RLIMIT_FSIZE, &rl);
}

// Two handles on one store: A appends, B (opened before) deletes the first and purges, A appends
// again, B appends: every message that was stored and not deleted is in the file, in each form;
// a compressed store's handles put their changes over the file as it is when they close.
TEST_F(MimeStore, TwoHandlesLoseNoMessage_NotAsWritten)
{
    testsupport::TempDir dir;
    for (const Form& form : kForms) {
        SCOPED_TRACE(form.name);
        const std::string path = (dir / (std::string(form.name) + ".store")).string();
        storeThree(path, form.mode);
        const int b = MimeOpenMessageStoreA(path.c_str(), MIME_STORAGE_WRITE);
        const int a = MimeOpenMessageStoreA(path.c_str(), MIME_STORAGE_WRITE);
        ASSERT_NE(a, INVALID_MESSAGESTORE);
        ASSERT_NE(b, INVALID_MESSAGESTORE);
        EXPECT_EQ(storeNew(a, "Fourth"), 4);
        EXPECT_EQ(MimeDeleteStoredMessage(b, 1), 1);
        EXPECT_EQ(MimePurgeMessageStore(b), 1);
        // A's next append goes into the file that is there now, numbered in it.
        EXPECT_EQ(storeNew(a, "Fifth"), 4);
        EXPECT_EQ(storedSubject(a, 4), "Fifth");
        EXPECT_GT(storeNew(b, "Sixth"), 0);
        EXPECT_EQ(MimeCloseMessageStore(a, 0), 1);
        EXPECT_EQ(MimeCloseMessageStore(b, 0), 1);
        const std::vector<std::string> want = {kSubjects[1], "Third", "Fourth", "Fifth", "Sixth"};
        EXPECT_EQ(subjectsOf(path), want);
        if (form.mode == MIME_STORAGE_MAILBOX) {
            const std::vector<std::string> python = pythonSubjects(path);
            ASSERT_EQ(python.size(), want.size());
            EXPECT_EQ(python.back(), "Sixth");
            EXPECT_EQ(python.front().substr(0, 6), "Second");
        }
    }
    // A deletion not yet purged survives another handle's purge and is purged by its own.
    const std::string path = (dir / "marks.store").string();
    storeThree(path, 0);
    const int a = MimeOpenMessageStoreA(path.c_str(), MIME_STORAGE_WRITE);
    const int b = MimeOpenMessageStoreA(path.c_str(), MIME_STORAGE_WRITE);
    EXPECT_EQ(MimeDeleteStoredMessage(a, 3), 1);
    EXPECT_EQ(MimeDeleteStoredMessage(b, 1), 1);
    EXPECT_EQ(MimePurgeMessageStore(b), 1);
    EXPECT_EQ(count(a), 1);  // Third still marked in the new file
    EXPECT_EQ(MimeCloseMessageStore(a, 1), 1);
    EXPECT_EQ(MimeCloseMessageStore(b, 0), 1);
    EXPECT_EQ(subjectsOf(path), std::vector<std::string>{kSubjects[1]});
}

// Two handles that both delete the same one of two equal messages (the same bytes) and purge
// lose the other copy neither deleted; a copy appended meanwhile stays too.
TEST_F(MimeStore, TwoHandlesDeletingTheSameOfEqualMessagesKeepTheOtherCopy_NotAsWritten)
{
    testsupport::TempDir dir;
    for (const Form& form : kForms) {
        SCOPED_TRACE(form.name);
        const std::string path = (dir / (std::string(form.name) + ".store")).string();
        int s = MimeOpenMessageStoreA(path.c_str(), MIME_STORAGE_CREATE | form.mode);
        for (const char* subject : {"One", "Twin", "Twin"})
            storeNew(s, subject);
        EXPECT_EQ(MimeCloseMessageStore(s, 0), 1);
        const std::vector<std::string> stored = exportsOf(path);
        ASSERT_EQ(stored.size(), 3u);
        ASSERT_EQ(stored[1], stored[2]);
        const int a = MimeOpenMessageStoreA(path.c_str(), MIME_STORAGE_WRITE);
        const int b = MimeOpenMessageStoreA(path.c_str(), MIME_STORAGE_WRITE);
        EXPECT_EQ(MimeDeleteStoredMessage(a, 2), 1);
        EXPECT_EQ(MimeDeleteStoredMessage(b, 2), 1);
        EXPECT_EQ(MimePurgeMessageStore(b), 1);
        EXPECT_EQ(count(a), 2);
        EXPECT_EQ(MimeCloseMessageStore(a, 1), 1);
        EXPECT_EQ(MimeCloseMessageStore(b, 0), 1);
        EXPECT_EQ(subjectsOf(path), (std::vector<std::string>{"One", "Twin"}));
        if (form.mode == MIME_STORAGE_MAILBOX) {
            EXPECT_EQ(pythonSubjects(path), (std::vector<std::string>{"One", "Twin"}));
        }
    }
    // A third copy appended by another handle before the purge, unseen by the first.
    const std::string path = (dir / "third.store").string();
    int s = MimeOpenMessageStoreA(path.c_str(), MIME_STORAGE_CREATE);
    for (const char* subject : {"One", "Twin", "Twin"})
        storeNew(s, subject);
    EXPECT_EQ(MimeCloseMessageStore(s, 0), 1);
    const int a = MimeOpenMessageStoreA(path.c_str(), MIME_STORAGE_WRITE);
    const int b = MimeOpenMessageStoreA(path.c_str(), MIME_STORAGE_WRITE);
    EXPECT_EQ(MimeDeleteStoredMessage(a, 2), 1);
    EXPECT_EQ(storeNew(b, "Twin"), 4);
    EXPECT_EQ(MimeDeleteStoredMessage(b, 2), 1);
    EXPECT_EQ(MimePurgeMessageStore(b), 1);
    EXPECT_EQ(MimeCloseMessageStore(a, 1), 1);
    EXPECT_EQ(MimeCloseMessageStore(b, 0), 1);
    EXPECT_EQ(subjectsOf(path), (std::vector<std::string>{"One", "Twin", "Twin"}));
}

// A store opened to be emptied while another writer holds it (Python's mailbox, locked) waits
// for that writer within the store's bound and then fails; it never cuts the file under it.
TEST_F(MimeStore, CreateWaitsForTheWriterHoldingTheStore_NotAsWritten)
{
    testsupport::TempDir dir;
    const std::string path = (dir / "held.mbox").string();
    storeThree(path, MIME_STORAGE_MAILBOX);
    const std::string before = testsupport::readFile(path);
    {
        ChildProcess python({testsupport::python(), "-c",
                             "import mailbox, sys\n"
                             "box = mailbox.mbox(sys.argv[1])\n"
                             "box.lock()\n"
                             "print('locked', flush=True)\n"
                             "sys.stdin.readline()\n"
                             "box.unlock()\n",
                             path});
        std::string line;
        ASSERT_TRUE(python.line(line));
        ASSERT_EQ(line, "locked");
        EXPECT_EQ(MimeOpenMessageStoreA(path.c_str(), MIME_STORAGE_CREATE | MIME_STORAGE_MAILBOX), INVALID_MESSAGESTORE);
        EXPECT_EQ(MimeGetLastError(), TV_ERROR_OPERATION_TIMEOUT);
        EXPECT_EQ(testsupport::readFile(path), before);
    }
    const int s = MimeOpenMessageStoreA(path.c_str(), MIME_STORAGE_CREATE | MIME_STORAGE_MAILBOX);
    EXPECT_NE(s, INVALID_MESSAGESTORE);
    EXPECT_EQ(count(s), 0);
    EXPECT_EQ(MimeCloseMessageStore(s, 0), 1);
}

// Two processes on one store at once, each appending and now and then deleting one of its own
// messages and purging: every message not deleted is in the file at the end, in each form.
TEST_F(MimeStore, TwoProcessesAppendingAndPurgingLoseNoMessage_NotAsWritten)
{
    testsupport::TempDir dir;
    for (const Form& form : kForms) {
        SCOPED_TRACE(form.name);
        const std::string path = (dir / (std::string(form.name) + ".store")).string();
        storeThree(path, form.mode);
        auto worker = [&](const std::string& who) {
            return [&path, who] {
                const int s = MimeOpenMessageStoreA(path.c_str(), MIME_STORAGE_WRITE);
                if (s == INVALID_MESSAGESTORE)
                    return 1;
                for (int i = 0; i < 20; ++i) {
                    if (storeNew(s, (who + std::to_string(i)).c_str()) <= 0)
                        return 2;
                    if (i % 5 == 4) {
                        const int n = MimeFindStoredMessageA(s, 1, "Subject", (who + std::to_string(i - 4)).c_str(), 0);
                        if (n <= 0 || MimeDeleteStoredMessage(s, n) != 1 || MimePurgeMessageStore(s) != 1)
                            return 3;
                    }
                }
                return MimeCloseMessageStore(s, 0) == 1 ? 0 : 4;
            };
        };
        const pid_t a = startChild(worker("a")), b = startChild(worker("b"));
        EXPECT_EQ(waitChild(a), 0);
        EXPECT_EQ(waitChild(b), 0);
        std::vector<std::string> want = {kSubjects[0], kSubjects[1], "Third"};
        for (const char* who : {"a", "b"})
            for (int i = 0; i < 20; ++i)
                if (i % 5 != 0)
                    want.push_back(who + std::to_string(i));
        std::vector<std::string> got = subjectsOf(path);
        std::sort(want.begin(), want.end());
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got, want);
    }
}

// A body line (8bit or binary) that begins with five 0x01 bytes stays inside its message in a
// native store, and every message reads back as it was stored.
TEST_F(MimeStore, NativeBodyLineOfSeparatorBytesKeepsItsMessage_NotAsWritten)
{
    testsupport::TempDir dir;
    const std::string path = (dir / "native.store").string();
    const std::string binary = std::string("From: a@example.com\r\nSubject: Binary\r\nContent-Type: application/octet-stream\r\n"
                                           "Content-Transfer-Encoding: binary\r\n\r\nfirst\r\n") +
                               "\x01\x01\x01\x01\x01\r\n>\x01\x01\x01\x01\x01 quoted already\r\n\x01\x01\x01\x01\x02\r\n" +
                               "\x01\x01\x01\x01\x01tail\r\nlast\r\n";
    const int first = MimeCreateMessage();
    ASSERT_EQ(MimeImportMessageExA(first, MIME_IMPORT_MEMORY, 0, binary.data(), uint32_t(binary.size())), 1);
    const int second = withSubject("Eightbit", std::string("\x01\x01\x01\x01\x01 at the start\nand after\n"));
    const std::vector<std::string> want = {exportText(first, MIME_OPTION_ALLHEADERS),
                                           exportText(second, MIME_OPTION_ALLHEADERS)};
    ASSERT_NE(want[0].find("\r\n\x01\x01\x01\x01\x01\r\n"), std::string::npos);
    ASSERT_NE(want[1].find("\n\x01\x01\x01\x01\x01 at"), std::string::npos);
    int s = MimeOpenMessageStoreA(path.c_str(), MIME_STORAGE_CREATE);
    EXPECT_EQ(MimeStoreMessage(s, first, 0), 1);
    EXPECT_EQ(MimeStoreMessage(s, second, 0), 2);
    EXPECT_EQ(MimeStoreMessage(s, first, 0), 3);
    EXPECT_EQ(MimeCloseMessageStore(s, 0), 1);
    MimeDeleteMessage(first);
    MimeDeleteMessage(second);
    EXPECT_EQ(exportsOf(path), (std::vector<std::string>{want[0], want[1], want[0]}));
    // ...and after a purge, which copies the stored bytes.
    s = MimeOpenMessageStoreA(path.c_str(), MIME_STORAGE_WRITE);
    EXPECT_EQ(MimeDeleteStoredMessage(s, 1), 1);
    EXPECT_EQ(MimeCloseMessageStore(s, 1), 1);
    EXPECT_EQ(exportsOf(path), (std::vector<std::string>{want[1], want[0]}));
}

// A store far larger than the library reads is refused at once, neither scanned for a minute nor
// allocated; a message beyond the bound is refused alone, its headers still searched.
TEST_F(MimeStore, HugeSparseStoreIsRefusedWithoutScanning_NotAsWritten)
{
    testsupport::TempDir dir;
    for (const char* head : {"\x01\x01\x01\x01\x01\r\nSubject: big\r\n\r\n", "From a@b  Sat Jan  1 12:00:00 2000\r\nSubject: big\r\n\r\n"}) {
        const std::string path = (dir / "huge.store").string();
        testsupport::writeFile(path, head);
        ASSERT_EQ(::truncate(path.c_str(), off_t(40) << 30), 0);
        const int code = inChild(
            [&] {
                const int s = MimeOpenMessageStoreA(path.c_str(), MIME_STORAGE_READ);
                return s == INVALID_MESSAGESTORE && MimeGetLastError() == TV_ERROR_MESSAGE_TOO_LONG ? 0 : 1;
            },
            std::chrono::seconds(30));
        EXPECT_EQ(code, 0) << "1: opened or another error, -1: still busy after 30 s, 134: aborted";
        std::filesystem::remove(path);
    }
    const std::string path = (dir / "one.store").string();
    testsupport::writeFile(path, "\x01\x01\x01\x01\x01\r\nSubject: big\r\n\r\n");
    ASSERT_EQ(::truncate(path.c_str(), off_t(129) << 20), 0);
    const int code = inChild([&] {
        const int s = MimeOpenMessageStoreA(path.c_str(), MIME_STORAGE_READ);
        if (s == INVALID_MESSAGESTORE)
            return 1;
        if (MimeFindStoredMessageA(s, 1, "Subject", "big", 0) != 1)
            return 2;
        if (MimeGetStoredMessage(s, 1, 0) != -1 || MimeGetLastError() != TV_ERROR_MESSAGE_TOO_LONG)
            return 3;
        return MimeCloseMessageStore(s, 0) == 1 ? 0 : 4;
    });
    EXPECT_EQ(code, 0);
}

// Opening a FIFO, or anything but a regular file, is refused at once instead of blocking.
TEST_F(MimeStore, OpenRefusesWhatIsNoRegularFile_NotAsWritten)
{
    testsupport::TempDir dir;
    const std::string fifo = (dir / "fifo").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        std::string path;
        uint32_t mode;
    };
    for (const Case& c : {Case{fifo, MIME_STORAGE_READ}, Case{fifo, MIME_STORAGE_WRITE}, Case{dir.path().string(), MIME_STORAGE_READ}}) {
        SCOPED_TRACE(c.path + " mode " + std::to_string(c.mode));
        const int code = inChild(
            [&] {
                const int s = MimeOpenMessageStoreA(c.path.c_str(), c.mode);
                return s == INVALID_MESSAGESTORE && MimeGetLastError() == TV_ERROR_INVALID_FILE_TYPE ? 0 : 1;
            },
            std::chrono::seconds(30));
        EXPECT_EQ(code, 0) << "1: opened or another error, -1: blocked";
    }
}

// An append to a store cut short inside its last message is a message of its own, for this
// handle and for every reader after it (Python's mailbox too).
TEST_F(MimeStore, AppendToAStoreCutShortStandsAlone_NotAsWritten)
{
    testsupport::TempDir dir;
    for (const Form& form : {kForms[0], kForms[1]}) {
        SCOPED_TRACE(form.name);
        const std::string path = (dir / (std::string(form.name) + ".store")).string();
        storeThree(path, form.mode);
        const int s = MimeOpenMessageStoreA(path.c_str(), MIME_STORAGE_WRITE);
        ASSERT_NE(s, INVALID_MESSAGESTORE);
        const std::string bytes = testsupport::readFile(path);
        const size_t cut = bytes.rfind("with love");
        ASSERT_NE(cut, std::string::npos);
        ASSERT_EQ(::truncate(path.c_str(), off_t(cut)), 0);  // inside the last line of message 3
        EXPECT_EQ(storedSubject(s, 3), "Third");
        EXPECT_EQ(storeNew(s, "Fourth"), 4);
        EXPECT_EQ(storedSubject(s, 4), "Fourth");
        EXPECT_EQ(MimeCloseMessageStore(s, 0), 1);
        EXPECT_EQ(subjectsOf(path), (std::vector<std::string>{kSubjects[0], kSubjects[1], "Third", "Fourth"}));
        if (form.mode == MIME_STORAGE_MAILBOX) {
            const std::vector<std::string> python = pythonSubjects(path);
            ASSERT_EQ(python.size(), 4u);
            EXPECT_EQ(python[3], "Fourth");
        }
    }
}

// A writer killed during an append leaves no message that reads back as whole: the cut tail is
// no message for any handle, and the next append cuts it off (Python then reads every message).
// Killed within the separator line itself, the message before keeps its bytes as they were.
TEST_F(MimeStore, AppendKilledMidwayLeavesNoWholeLookingMessage_NotAsWritten)
{
    testsupport::TempDir dir;
    std::string body;
    for (int i = 0; i < 400; ++i)
        body += "line " + std::to_string(i) + " of a long message\n";
    for (const Form& form : {kForms[0], kForms[1]}) {
        for (const uint64_t cut : {3, 6, 4000}) {
            SCOPED_TRACE(std::string(form.name) + " cut after " + std::to_string(cut));
            const std::string path = (dir / (std::string(form.name) + ".store")).string();
            storeThree(path, form.mode);
            const std::vector<std::string> stored = exportsOf(path);
            const uint64_t before = std::filesystem::file_size(path);
            const int code = inChild([&] {
                const int s = MimeOpenMessageStoreA(path.c_str(), MIME_STORAGE_WRITE);
                if (s == INVALID_MESSAGESTORE)
                    return 1;
                const int h = withSubject("Killed", body);
                killAtFileSize(before + cut);
                MimeStoreMessage(s, h, 0);
                return 2;
            });
            ASSERT_EQ(code, 128 + SIGKILL);
            ASSERT_EQ(std::filesystem::file_size(path), before + cut);
            EXPECT_EQ(exportsOf(path), stored);
            const int s = MimeOpenMessageStoreA(path.c_str(), MIME_STORAGE_WRITE);
            EXPECT_EQ(storeNew(s, "Fourth"), 4);
            EXPECT_EQ(MimeCloseMessageStore(s, 0), 1);
            EXPECT_EQ(subjectsOf(path), (std::vector<std::string>{kSubjects[0], kSubjects[1], "Third", "Fourth"}));
            const std::vector<std::string> after = exportsOf(path);
            EXPECT_EQ(std::vector<std::string>(after.begin(), after.begin() + std::min<size_t>(3, after.size())), stored);
            EXPECT_EQ(testsupport::readFile(path).find("Killed"), std::string::npos);
            if (form.mode == MIME_STORAGE_MAILBOX) {
                const std::vector<std::string> python = pythonSubjects(path);
                ASSERT_EQ(python.size(), 4u);
                EXPECT_EQ(python[3], "Fourth");
            }
        }
    }
}

// Files written before (native, without quoting) or by another program (Python's mailbox) may
// hold a body line that begins with the bytes of an unfinished separator: it stays a line of its
// message, and the next append keeps it.
TEST_F(MimeStore, BodyLineLikeAnUnfinishedSeparatorInOlderFilesIsKept_NotAsWritten)
{
    testsupport::TempDir dir;
    const std::string head = "From: a@example.com\r\nSubject: Older\r\nContent-Type: application/octet-stream\r\n"
                             "Content-Transfer-Encoding: binary\r\n\r\nfirst\r\n";
    struct Case {
        const char* name;
        std::string line;  // the body line
        const char* peer;  // the peer command that writes the file
    };
    const Case cases[] = {
        {"native", std::string("\x01\x01\x01\x01\x02 data", 10), "native"},
        {"mailbox", "\x02rom the start", "mbox-write"},
        {"mailbox, as a separator line", "\x02rom a@b  Sat Jan  1 12:00:00 2000x", "mbox-write"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto eml = dir / "older.eml";
        testsupport::writeFile(eml, head + c.line + "\r\nmore text\r\n");
        const std::string path = (dir / "older.store").string();
        std::filesystem::remove(path);
        if (std::string(c.peer) == "native")
            testsupport::writeFile(path, testsupport::run({testsupport::python(), peerScript(), "native", eml.string()}).out);
        else
            runPeer({"mbox-write", path, eml.string()});
        const int s = MimeOpenMessageStoreA(path.c_str(), MIME_STORAGE_WRITE);
        ASSERT_NE(s, INVALID_MESSAGESTORE);
        const std::string first = exportText(MimeGetStoredMessage(s, 1, 0), MIME_OPTION_ALLHEADERS);
        EXPECT_NE(first.find(c.line + "\r\nmore text\r\n"), std::string::npos) << first;
        EXPECT_EQ(storeNew(s, "Appended"), 2);
        EXPECT_EQ(MimeCloseMessageStore(s, 0), 1);
        EXPECT_EQ(exportsOf(path).front(), first);
        EXPECT_EQ(subjectsOf(path), (std::vector<std::string>{"Older", "Appended"}));
        if (std::string(c.peer) != "native") {
            EXPECT_EQ(pythonSubjects(path), (std::vector<std::string>{"Older", "Appended"}));
        }
    }
}

// A store named through a symbolic link is refused (a purge would put a file in the link's
// place, and whatever the link points to is no store the caller named); so is a copy onto a link.
TEST_F(MimeStore, LinksAreRefusedNotReplaced_NotAsWritten)
{
    testsupport::TempDir dir;
    const std::string real = (dir / "real.store").string(), link = (dir / "link.store").string();
    storeThree(real, 0);
    std::filesystem::create_symlink(real, link);
    for (uint32_t mode : {MIME_STORAGE_WRITE, MIME_STORAGE_READ}) {
        EXPECT_EQ(MimeOpenMessageStoreA(link.c_str(), mode), INVALID_MESSAGESTORE);
        EXPECT_EQ(MimeGetLastError(), TV_ERROR_ACCESS_DENIED);
    }
    const std::string victim = (dir / "victim").string(), copyLink = (dir / "copy.store").string();
    testsupport::writeFile(victim, "not a store");
    std::filesystem::create_symlink(victim, copyLink);
    const int s = MimeOpenMessageStoreA(real.c_str(), MIME_STORAGE_WRITE);
    EXPECT_EQ(MimeDeleteStoredMessage(s, 1), 1);
    EXPECT_EQ(MimeCopyMessageStoreA(s, copyLink.c_str()), 0);
    EXPECT_EQ(MimeGetLastError(), TV_ERROR_ACCESS_DENIED);
    EXPECT_EQ(MimeCloseMessageStore(s, 0), 1);
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_TRUE(std::filesystem::is_symlink(copyLink));
    EXPECT_EQ(testsupport::readFile(victim), "not a store");
    EXPECT_EQ(subjectsOf(real).size(), 3u);
}

// A purge killed while it writes its new file leaves the store as it was and no "~TV" file.
TEST_F(MimeStore, PurgeKilledMidwayLeavesNoTemporaryFile_NotAsWritten)
{
    testsupport::TempDir dir;
    for (const Form& form : kForms) {
        SCOPED_TRACE(form.name);
        const std::string path = (dir / (std::string(form.name) + ".store")).string();
        storeThree(path, form.mode);
        const std::string before = testsupport::readFile(path);
        const int code = inChild([&] {
            const int s = MimeOpenMessageStoreA(path.c_str(), MIME_STORAGE_WRITE);
            if (s == INVALID_MESSAGESTORE || MimeDeleteStoredMessage(s, 1) != 1)
                return 1;
            killAtFileSize(100);
            MimePurgeMessageStore(s);
            return 2;
        });
        EXPECT_EQ(code, 128 + SIGKILL);
        EXPECT_EQ(testsupport::readFile(path), before);
        for (const auto& e : std::filesystem::directory_iterator(dir.path()))
            EXPECT_NE(e.path().filename().string().rfind("~TV", 0), 0u) << e.path();
    }
}

// ---- the store's named deviations ------------------------------------------------------------

// Body lines beginning "From " are stored as ">From " in a mailbox (and read back so): stored as
// they are, they would split the message when it is read again.
TEST_F(MimeStore, MailboxQuotesBodyFromLines_DeviatesFromUnquotedBodies)
{
    testsupport::TempDir dir;
    const std::string path = (dir / "box.mbox").string();
    const int s = MimeOpenMessageStoreA(path.c_str(), MIME_STORAGE_CREATE | MIME_STORAGE_MAILBOX);
    EXPECT_EQ(storeNew(s, "Quoted", "From here on\n>From there\nFrom: no header\n"), 1);
    EXPECT_EQ(MimeCloseMessageStore(s, 0), 1);
    const std::string bytes = testsupport::readFile(path);
    EXPECT_NE(bytes.find("\r\n>From here on\r\n>From there\r\nFrom: no header\r\n"), std::string::npos) << bytes;
    EXPECT_EQ(subjectsOf(path), std::vector<std::string>{"Quoted"});
    EXPECT_EQ(pythonSubjects(path), std::vector<std::string>{"Quoted"});
}

// Every mailbox message is followed by one empty line of the file's own, also when it already
// ends in empty lines of its own (two line ends at the end would be enough); readers drop exactly
// that one.
TEST_F(MimeStore, MailboxAddsOneEmptyLineAfterEveryMessage_DeviatesFromTwoLineEnds)
{
    testsupport::TempDir dir;
    const std::string path = (dir / "box.mbox").string();
    const int h = withSubject("Blank", "ends in an empty line\n\n");
    const std::string text = exportText(h, MIME_OPTION_ALLHEADERS);
    ASSERT_EQ(text.substr(text.size() - 4), "\r\n\r\n");
    const int s = MimeOpenMessageStoreA(path.c_str(), MIME_STORAGE_CREATE | MIME_STORAGE_MAILBOX);
    EXPECT_EQ(MimeStoreMessage(s, h, 0), 1);
    EXPECT_EQ(MimeCloseMessageStore(s, 0), 1);
    MimeDeleteMessage(h);
    const std::string bytes = testsupport::readFile(path);
    EXPECT_EQ(bytes.substr(bytes.find("\r\n") + 2), text + "\r\n");
    EXPECT_EQ(exportsOf(path), std::vector<std::string>{text});
}

// A message whose Date does not parse gets the placeholder date in its "From " line rather than
// the unparsed text (line ends and all) in the separator.
TEST_F(MimeStore, UnparsableDateGetsThePlaceholder_DeviatesFromRawDate)
{
    testsupport::TempDir dir;
    const std::string path = (dir / "box.mbox").string();
    const int h = withSubject("Undated");
    MimeSetMessageHeaderA(h, "Date", "not a date at all");
    const int s = MimeOpenMessageStoreA(path.c_str(), MIME_STORAGE_CREATE | MIME_STORAGE_MAILBOX);
    EXPECT_EQ(MimeStoreMessage(s, h, 0), 1);
    EXPECT_EQ(MimeCloseMessageStore(s, 0), 1);
    MimeDeleteMessage(h);
    const std::string bytes = testsupport::readFile(path);
    EXPECT_EQ(bytes.substr(0, bytes.find("\r\n")), "From w@example.com  Sat Jan  1 12:00:00 2000");
    EXPECT_EQ(pythonSubjects(path), std::vector<std::string>{"Undated"});
}

// A handle opened to read keeps no writer out (read sharing would refuse a writer while it is
// open); it sees what the writer stored at its next call.
TEST_F(MimeStore, ReadHandleLetsWritersIn_DeviatesFromReadSharing)
{
    testsupport::TempDir dir;
    const std::string path = (dir / "shared.store").string();
    storeThree(path, 0);
    const int reader = MimeOpenMessageStoreA(path.c_str(), MIME_STORAGE_READ);
    const int writer = MimeOpenMessageStoreA(path.c_str(), MIME_STORAGE_WRITE);
    ASSERT_NE(writer, INVALID_MESSAGESTORE);
    EXPECT_EQ(storeNew(writer, "Fourth"), 4);
    EXPECT_EQ(count(reader), 4);
    EXPECT_EQ(storedSubject(reader, 4), "Fourth");
    EXPECT_EQ(MimeCloseMessageStore(writer, 0), 1);
    EXPECT_EQ(MimeCloseMessageStore(reader, 0), 1);
}

// A store converted in place keeps the old file's permissions: moving the new temporary file
// over it would leave it readable by its owner only (0600).
TEST_F(MimeStore, ConvertInPlaceKeepsTheStoreMode_DeviatesFromNewFileMode)
{
    testsupport::TempDir dir;
    const std::string path = (dir / "box.mbox").string();
    storeThree(path, MIME_STORAGE_MAILBOX);
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    for (uint32_t to : {uint32_t(MIME_STORAGE_COMPRESS), uint32_t(0)}) {
        EXPECT_EQ(MimeConvertMessageStoreA(path.c_str(), "", to), 3);
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0640u) << to;
    }
}

}  // namespace
