// The message library frame through its exported interface: initialise, handles, the table,
// owners, temporary strings, errors, and the exported symbol list.
#include <gtest/gtest.h>

#include "tests/common/TestSupport.h"
#include "TovrinErrors.h"
#include "TovrinMime.h"

#include <atomic>
#include <set>
#include <thread>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Holds one use of the library for the length of a test. As a local it gives the use back even
// when an ASSERT returns early, and giving back the last use deletes any messages still open, so
// the next test starts from nothing.
struct Library {
    Library() { EXPECT_EQ(MimeInitializeA(0), 1); }
    ~Library() { MimeUninitialize(); }
};

}  // namespace

TEST(MimeFrame, ExportsOnlyMimeFunctions)
{
    auto lib = testsupport::binaryDir() / "bin" / "libTovrinMime.so";
    // -D reads the dynamic symbol table, and --defined-only drops the symbols the library merely
    // imports.
    auto r = testsupport::run({"nm", "-D", "--defined-only", lib.string()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::istringstream in(r.out);
    std::string line;
    int count = 0;
    while (std::getline(in, line)) {
        // The name is the last field: "0000000000001a30 T MimeX" yields "MimeX". With no space,
        // rfind gives npos, and npos + 1 wraps to 0, which keeps the whole line.
        std::string name = line.substr(line.rfind(' ') + 1);
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test.
        EXPECT_EQ(name.rfind("Mime", 0), 0u) << "exported: " << name;
        ++count;
    }
    // Without this, empty output from nm would pass, since the loop would check nothing.
    EXPECT_GT(count, 0);
}

TEST(MimeFrame, HandlesLieInTheBaseRangeAndSlotsAreReused)
{
    Library lib;
    int a = MimeCreateMessage();
    ASSERT_NE(a, INVALID_MESSAGE);
    // 0x1000 to 0x10FF is 256 handles, the range that applies before the table has to grow.
    EXPECT_GE(a, 0x1000);
    EXPECT_LE(a, 0x10FF);
    int b = MimeCreateMessage();
    EXPECT_EQ(b, a + 1);
    EXPECT_EQ(MimeDeleteMessage(a), 1);
    // This must run before the next create: that call hands out the same number again, and the old
    // handle would then name a live message.
    EXPECT_EQ(MimeDeleteMessage(a), 0);
    EXPECT_EQ(MimeGetLastError(), TV_ERROR_INVALID_HANDLE);
    EXPECT_EQ(MimeCreateMessage(), a);  // the freed slot comes back first
    EXPECT_EQ(MimeGetMessagePartCount(a), 1);
}

TEST(MimeFrame, TableGrowsAtThe257thMessage)
{
    Library lib;
    std::vector<int> handles;
    // 300 messages go 44 past the 256 of the base range; i = 256 creates the 257th.
    for (int i = 0; i < 300; ++i) {
        int h = MimeCreateMessage();
        ASSERT_NE(h, INVALID_MESSAGE) << i;
        ASSERT_EQ(MimeSetMessageHeaderA(h, "X-Index", std::to_string(i).c_str()), 1);
        handles.push_back(h);
    }
    std::set<int> unique(handles.begin(), handles.end());
    EXPECT_EQ(unique.size(), handles.size());
    // Reading back starts only after the last create, so messages made before the table grew are
    // checked after it. None is deleted here; the end of the Library scope does that.
    for (int i = 0; i < 300; ++i)
        ASSERT_STREQ(MimeGetMessageHeaderA(handles[size_t(i)], "X-Index"), std::to_string(i).c_str());
}

TEST(MimeFrame, InitialiseChecksRecordSizeAndCountsUses)
{
    // No Library here, because the test needs the use count to start at zero. The sizes are first
    // given the wrong way round: the A record is 156 bytes and the W record 284.
    INITDATAA a{};
    a.dwSize = 284;
    EXPECT_EQ(MimeInitializeA(reinterpret_cast<uintptr_t>(&a)), 0);
    EXPECT_EQ(MimeGetLastError(), TV_ERROR_INVALID_PARAMETER);
    INITDATAW w{};
    w.dwSize = 156;
    EXPECT_EQ(MimeInitializeW(reinterpret_cast<uintptr_t>(&w)), 0);
    EXPECT_EQ(MimeCreateMessage(), INVALID_MESSAGE);  // failed calls did not count

    a.dwSize = 156;
    ASSERT_EQ(MimeInitializeA(reinterpret_cast<uintptr_t>(&a)), 1);
    EXPECT_EQ(a.dwVersionMajor, 10u);
    EXPECT_EQ(a.dwVersionBuild, 1274u);
    EXPECT_STREQ(a.szDescription, "Tovrin Mail Message Library");
    w.dwSize = 284;
    // The A and W calls share one count, so two uses are now open and two MimeUninitialize calls
    // are needed to close the library.
    ASSERT_EQ(MimeInitializeW(reinterpret_cast<uintptr_t>(&w)), 1);
    EXPECT_EQ(std::u16string(w.szDescription), u"Tovrin Mail Message Library");

    int h = MimeCreateMessage();
    ASSERT_NE(h, INVALID_MESSAGE);
    MimeUninitialize();
    EXPECT_EQ(MimeGetMessagePartCount(h), 1);  // one use left: the message lives
    MimeUninitialize();
    EXPECT_EQ(MimeGetMessagePartCount(h), -1);  // the last use deletes every message
    EXPECT_EQ(MimeGetLastError(), TV_ERROR_INVALID_HANDLE);
    MimeUninitialize();  // an extra call is harmless
    EXPECT_EQ(MimeCreateMessage(), INVALID_MESSAGE);
}

TEST(MimeFrame, AttachThreadRecordsTheOwner)
{
    Library lib;
    int h = MimeCreateMessage();
    // The call returns the previous owner while storing the new one, so this yields the creating
    // thread's id and leaves 77 behind.
    uint32_t me = MimeAttachThread(h, 77);
    EXPECT_NE(me, uint32_t(-1));
    // Passing 0 makes the calling thread the owner: this call returns 77 and stores the caller,
    // which the next call then returns.
    EXPECT_EQ(MimeAttachThread(h, 0), 77u);
    EXPECT_EQ(MimeAttachThread(h, 0), me);
    MimeDeleteMessage(h);
    EXPECT_EQ(MimeAttachThread(h, 0), uint32_t(-1));
    EXPECT_EQ(MimeGetLastError(), TV_ERROR_INVALID_HANDLE);
}

TEST(MimeFrame, TemporaryStringsLiveFor127MoreStrings)
{
    Library lib;
    int h = MimeCreateMessage();
    MimeSetMessageHeaderA(h, "Subject", "first");
    const char16_t* first = MimeGetMessageHeaderW(h, u"Subject");
    ASSERT_NE(first, nullptr);
    // Changing the header shows that the string at first is a copy of its own and not a view of
    // the stored value.
    MimeSetMessageHeaderA(h, "Subject", "other");
    // Each wide read uses up one temporary string, so these are exactly the 127 that first must
    // outlive; one more read could invalidate it.
    for (int i = 0; i < 127; ++i)
        ASSERT_NE(MimeGetMessageHeaderW(h, u"Subject"), nullptr);
    EXPECT_EQ(std::u16string(first), u"first");
    MimeDeleteMessage(h);
}

TEST(MimeFrame, ResetLeavesOneEmptyPartWithDefaults)
{
    Library lib;
    int h = MimeCreateMessage();
    MimeCreateMessagePart(h);
    MimeCreateMessagePart(h);
    // A newly created part becomes the current one, so this header goes to part 2, not part 0.
    MimeSetMessageHeaderA(h, "Subject", "x");
    ASSERT_EQ(MimeGetMessagePartCount(h), 3);
    ASSERT_EQ(MimeResetMessage(h), 1);
    EXPECT_EQ(MimeGetMessagePartCount(h), 1);
    EXPECT_EQ(MimeGetMessagePart(h), 0);
    EXPECT_EQ(MimeGetMessageHeaderA(h, "Subject"), nullptr);
    // Defaults: a new part is UTF-8 text sent 8bit.
    ASSERT_EQ(MimeCreateMessagePart(h), 1);
    // No part is selected first, because creating part 1 has already made it current.
    EXPECT_STREQ(MimeGetMessageHeaderA(h, "Content-Type"), "text/plain; charset=utf-8");
    EXPECT_STREQ(MimeGetMessageHeaderA(h, "Content-Transfer-Encoding"), "8bit");
    MimeDeleteMessage(h);
}

TEST(MimeFrame, ErrorTextsComeFromTheTable)
{
    // No use of the library is opened in this test: the error calls work without MimeInitialize.
    char text[256];
    EXPECT_GT(MimeGetErrorStringA(TV_ERROR_INVALID_HANDLE, text, sizeof text), 0);
    EXPECT_GT(std::string(text).size(), 0u);
    MimeSetLastError(TV_ERROR_INVALID_MESSAGE_HEADER);
    EXPECT_EQ(MimeGetLastError(), TV_ERROR_INVALID_MESSAGE_HEADER);
    char16_t wtext[256];
    int n = MimeGetErrorStringW(0, wtext, 256);
    EXPECT_GT(n, 0);
    // Both forms return the same count for the same code, so the length is in characters, not
    // bytes.
    EXPECT_EQ(MimeGetErrorStringA(0, text, sizeof text), n);
    for (uint32_t code : {TV_ERROR_INVALID_MESSAGE_PART, TV_ERROR_INVALID_MESSAGE_BOUNDARY,
                          TV_ERROR_INVALID_CHARACTER_SET, TV_ERROR_INVALID_ENCODING_TYPE, TV_ERROR_DATA_NOT_DECODED})
        EXPECT_GT(MimeGetErrorStringA(code, text, sizeof text), 0) << std::hex << code;
}

TEST(MimeFrame, BadHandlesAndNullArgumentsFailCleanly)
{
    Library lib;
    // Far above the handles given out from 0x1000 up, so it cannot name a live message.
    const int bad = 0x7FFF0000;
    char buf[64];
    char16_t wbuf[64];
    int off = 0;
    // The failure value depends on the kind of result: -1 for counts, indexes and lengths, 0 for
    // success flags, null for strings.
    EXPECT_EQ(MimeCreateMessagePart(bad), -1);
    EXPECT_EQ(MimeGetMessagePartCount(bad), -1);
    EXPECT_EQ(MimeSetMessageHeaderA(bad, "A", "b"), 0);
    EXPECT_EQ(MimeGetMessageHeaderA(bad, "A"), nullptr);
    EXPECT_EQ(MimeGetMessageHeaderW(bad, u"A"), nullptr);
    EXPECT_EQ(MimeSetMessageTextA(bad, 0, "x"), 0);
    EXPECT_EQ(MimeGetMessageTextA(bad, 0, buf, 64), -1);
    EXPECT_EQ(MimeGetAllHeadersA(bad, buf, 64), -1);
    EXPECT_EQ(MimeGetFirstMessageHeaderA(bad, buf, 64, buf, 64), 0);
    EXPECT_EQ(MimeGetFileContentTypeA(bad, "a.pdf", buf, 64), 0);
    EXPECT_EQ(MimeGetLastError(), TV_ERROR_INVALID_HANDLE);
    EXPECT_EQ(MimeGetMessageBoundaryA(-1), nullptr);

    int h = MimeCreateMessage();
    EXPECT_EQ(MimeSetMessageHeaderA(h, nullptr, "x"), 0);
    EXPECT_EQ(MimeGetMessageHeaderA(h, nullptr), nullptr);
    EXPECT_EQ(MimeGetMessageHeaderExA(h, 0, nullptr, buf, 64, 0), -1);
    EXPECT_EQ(MimeGetMessageHeaderExA(h, 0, "A", buf, -1, 0), -1);
    // The message has only part 0, so part 9 is out of range.
    EXPECT_EQ(MimeGetMessageHeaderExA(h, 9, "A", buf, 64, 0), -1);
    EXPECT_EQ(MimeGetFirstMessageHeaderA(h, nullptr, 0, buf, 64), 0);
    EXPECT_EQ(MimeGetLastError(), TV_ERROR_INVALID_PARAMETER);
    EXPECT_EQ(MimeSetMessageTextA(h, 0, nullptr), 0);
    EXPECT_EQ(MimeSetMessageTextW(h, 0, nullptr), 0);
    // With a good handle, a missing or zero-sized buffer reads 0 characters; the -1 above is kept
    // for a bad handle.
    EXPECT_EQ(MimeGetMessageTextA(h, 0, nullptr, 10), 0);
    EXPECT_EQ(MimeGetMessageTextW(h, 0, wbuf, 0), 0);
    EXPECT_EQ(MimeCompareMessageTextA(h, nullptr, "x", 1, 1), -1);
    EXPECT_EQ(MimeCompareMessageTextA(h, &off, nullptr, 1, 1), -1);
    EXPECT_EQ(MimeGetContentDigestA(h, nullptr, 10), -1);
    EXPECT_EQ(MimeGetFileContentTypeA(h, nullptr, buf, 64), 0);
    EXPECT_EQ(MimeGetLastError(), TV_ERROR_INVALID_PARAMETER);
    EXPECT_EQ(MimeSetMessagePart(h, 5), -1);
    EXPECT_EQ(MimeGetLastError(), TV_ERROR_INVALID_MESSAGE_PART);
    EXPECT_EQ(MimeDeleteMessagePart(h, 5), 0);
    EXPECT_EQ(MimeCreateMessagePartExA(h, 999, 0, "x"), -1);
    EXPECT_EQ(MimeGetLastError(), TV_ERROR_INVALID_CHARACTER_SET);
    EXPECT_EQ(MimeCreateMessagePartExA(h, 0, MIME_ENCODING_BINARY, "x"), -1);
    EXPECT_EQ(MimeGetLastError(), TV_ERROR_INVALID_ENCODING_TYPE);
    MimeDeleteMessage(h);
}

TEST(MimeFrame, ThreadsShareTheTable)
{
    Library lib;
    std::vector<std::thread> threads;
    // The workers only count failures, and the one check is made after they have all ended.
    std::atomic<int> failures{0};
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&failures, t] {
            // Each thread deletes its message before creating the next, so at most four are alive
            // and freed slots are constantly reused across threads.
            for (int i = 0; i < 200; ++i) {
                int h = MimeCreateMessage();
                // i stays below 200, so the values never collide between threads: thread 3 at i =
                // 5 writes "3005".
                std::string v = std::to_string(t * 1000 + i);
                // The order matters: the header goes to part 0 first, then the new part becomes
                // current and its default Content-Type is read. A failed step skips the rest of
                // the condition.
                if (h == INVALID_MESSAGE || MimeSetMessageHeaderA(h, "X-Id", v.c_str()) != 1 ||
                    MimeCreateMessagePart(h) != 1 ||
                    std::string(MimeGetMessageHeaderA(h, "Content-Type")) != "text/plain; charset=utf-8")
                    ++failures;
                // X-Id was set on part 0, but part 1 is current now.
                MimeSetMessagePart(h, 0);
                if (MimeGetMessageHeaderA(h, "X-Id") != v)
                    ++failures;
                if (MimeDeleteMessage(h) != 1)
                    ++failures;
            }
        });
    // Joining must come before failures is read, and before it and the Library go out of scope
    // while threads still use them.
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(failures.load(), 0);
}

TEST(MimeFrame, PartTableHolds1024Parts)
{
    Library lib;
    int h = MimeCreateMessage();
    // Part 0 exists from the start, so 1023 creates, returning 1 to 1023, fill the table.
    for (int i = 1; i < 1024; ++i)
        ASSERT_EQ(MimeCreateMessagePart(h), i);
    EXPECT_EQ(MimeCreateMessagePart(h), INVALID_MESSAGEPART);
    EXPECT_EQ(MimeGetLastError(), TV_ERROR_INVALID_MESSAGE_PART);
    // The refused create left the count as it was.
    EXPECT_EQ(MimeGetMessagePartCount(h), 1024);
    MimeDeleteMessage(h);
}
