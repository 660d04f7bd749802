// Lines and streams: line ends, NUL handling, markers, and 50 MB transfers checked by sha256.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <openssl/sha.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "NetPeer.h"
#include "tests/common/ChildProcess.h"
#include "tests/common/TestSupport.h"
#include "TovrinMemory.h"
#include "TovrinNet.h"

namespace {

// Starts and stops the library around each test. Within the tests, connect means the helper below
// and not the socket function of that name, which it hides.
class NetStreams : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(InetInitializeA()); }
    void TearDown() override { InetUninitialize(); }
    static int connect(int port) { return InetConnectA("127.0.0.1", port, 6, 10, 0, nullptr); }
};

// Two lowercase digits for each byte, high half first (10 becomes "0a"), the form in which the
// sink peer reports its digest.
std::string sha256Hex(const void* data, size_t size)
{
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(static_cast<const unsigned char*>(data), size, digest);
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned char b : digest) {
        out += hex[b >> 4];
        out += hex[b & 15];
    }
    return out;
}

// 52,428,800 bytes.
constexpr uint32_t kBig = 50u * 1024 * 1024;

}  // namespace

TEST_F(NetStreams, LinesEndsAndNuls)
{
    // The backslashes are doubled so that the peer receives the escapes as text and makes the
    // bytes itself; a NUL could not be passed inside a program argument.
    NetPeer peer({"sendhold", "abc\\r\\nlf only\\nn\\x00ul\\r\\n0123456789abcdefXY\\nlast"});
    int h = connect(peer.port());
    ASSERT_NE(h, INVALID_SOCKET);
    char line[64];
    // Capacity on the way in, length of the line on the way out, so it must be set again before
    // every call.
    int len = sizeof line;
    ASSERT_TRUE(InetReadLineA(h, line, &len));
    EXPECT_STREQ(line, "abc");
    EXPECT_EQ(len, 3);
    len = sizeof line;
    ASSERT_TRUE(InetReadLineA(h, line, &len));
    EXPECT_STREQ(line, "lf only");
    len = sizeof line;
    ASSERT_TRUE(InetReadLineA(h, line, &len));
    EXPECT_STREQ(line, "nul") << "NUL and CR are dropped";
    // A line longer than the buffer comes in pieces of capacity - 1.
    len = 9;
    ASSERT_TRUE(InetReadLineA(h, line, &len));
    EXPECT_STREQ(line, "01234567");
    len = 9;
    ASSERT_TRUE(InetReadLineA(h, line, &len));
    EXPECT_STREQ(line, "89abcdef");
    len = 9;
    ASSERT_TRUE(InetReadLineA(h, line, &len));
    EXPECT_STREQ(line, "XY");
    // Bytes a line read left behind are served first by InetRead and InetReadEx.
    char buf[8];
    EXPECT_EQ(InetRead(h, buf, 2), 2);
    EXPECT_EQ(std::string(buf, 2), "la");
    // Only "st" is left of "last". The call returns these 2 bytes and does not wait to fill all 8.
    EXPECT_EQ(InetReadEx(h, buf, 8, 0, nullptr, nullptr), 2);
    EXPECT_EQ(std::string(buf, 2), "st");
    len = 0;
    EXPECT_FALSE(InetReadLineA(h, line, &len));
    EXPECT_EQ(InetGetLastError(), TV_ERROR_INVALID_PARAMETER);
    InetDisconnect(h);

    // Here the peer closes without sending a line end. The started line is still delivered, and
    // only the read after it reports the closed connection.
    NetPeer closing({"send", "tail"});
    h = connect(closing.port());
    len = sizeof line;
    ASSERT_TRUE(InetReadLineA(h, line, &len)) << "the close ends a started line";
    EXPECT_STREQ(line, "tail");
    len = sizeof line;
    EXPECT_FALSE(InetReadLineA(h, line, &len));
    EXPECT_EQ(InetGetLastError(), TV_ERROR_CONNECTION_CLOSED);
    InetDisconnect(h);
}

TEST_F(NetStreams, WideLinesNeverSplitASequence)
{
    NetPeer peer({"sendhold", "ab\\xc3\\xa9\\xe4\\xb8\\xad\\n"});
    int h = connect(peer.port());
    ASSERT_NE(h, INVALID_SOCKET);
    char16_t line[8];
    int len = 4;  // room for three units: "ab" and then a two-byte sequence would not fit whole
    ASSERT_TRUE(InetReadLineW(h, line, &len));
    // The sequence C3 A9 is a single UTF-16 unit, so "ab" and it fill the three places. The three
    // bytes E4 B8 AD stay whole for the next read, which returns them as one unit.
    EXPECT_EQ(std::u16string(line), u"ab\u00e9");
    len = 8;
    ASSERT_TRUE(InetReadLineW(h, line, &len));
    EXPECT_EQ(std::u16string(line), u"\u4e2d");
    EXPECT_EQ(len, 1);
    InetDisconnect(h);
}

TEST_F(NetStreams, WriteLineAddsOneLineEnd)
{
    NetPeer peer({"readline"});
    int h = connect(peer.port());
    ASSERT_NE(h, INVALID_SOCKET);
    int sent = 0;
    // The text already ends in CR LF and gets no second one: 8 bytes in all. The count is in bytes
    // sent, so the accented letter below makes 4, two of UTF-8 and two for the line end.
    EXPECT_TRUE(InetWriteLineA(h, "HELO x\r\n", &sent));
    EXPECT_EQ(sent, 8);
    EXPECT_TRUE(InetWriteLineW(h, u"\u00e9", &sent));
    EXPECT_EQ(sent, 4);
    EXPECT_TRUE(InetWriteLineA(h, "", &sent));
    EXPECT_EQ(sent, 2);
    InetDisconnect(h);
    // One string for each of the three writes. The peer gives them as a single line, so the
    // connection is closed before it is read.
    EXPECT_EQ(peer.line(), "HEX " "48454c4f20780d0a" "c3a90d0a" "0d0a");
}

TEST_F(NetStreams, MarkerAndTextMode)
{
    NetPeer peer({"sendhold", "line\\r\\n\\r\\n.\\r\\nafter"});
    int h = connect(peer.port());
    ASSERT_NE(h, INVALID_SOCKET);
    char buf[64] = {};
    TV_DWORD len = sizeof buf;
    const char marker[] = "\r\n.\r\n";
    // The first CR LF is followed by another CR and not by a dot, so the match begins at the
    // second one. The marker is part of the result: 4 + 2 + 5 = 11 bytes.
    ASSERT_TRUE(InetReadStream(h, buf, &len, INET_STREAM_MEMORY, marker, 5, 0));
    EXPECT_EQ(std::string(buf, len), "line\r\n\r\n.\r\n") << "stops right after the marker, a near match before it";
    // The length is also the limit, so the read can finish after these 5 bytes without waiting for
    // the connection to close.
    len = 5;
    ASSERT_TRUE(InetReadStream(h, buf, &len, INET_STREAM_MEMORY, nullptr, 0, 0));
    EXPECT_EQ(std::string(buf, len), "after");
    InetDisconnect(h);

    NetPeer text({"send", "a\\nb\\r\\nc\\x00d"});
    h = connect(text.port());
    // In this mode the call allocates the block and stores its handle here. It then belongs to the
    // caller, who frees it.
    TV_HGLOBAL block = nullptr;
    len = 0;
    ASSERT_TRUE(InetReadStream(h, &block, &len, INET_STREAM_HGLOBAL | INET_STREAM_CONVERT, nullptr, 0, 0));
    ASSERT_NE(block, nullptr);
    // Conversion turns the lone LF into CR LF, leaves the existing CR LF as it is and drops the
    // NUL.
    EXPECT_EQ(std::string(static_cast<char*>(TvGlobalLock(block)), len), "a\r\nb\r\ncd");
    TvGlobalUnlock(block);
    EXPECT_EQ(TvGlobalFree(block), nullptr);
    len = 10;
    // The text has been read to its end, so another read fails rather than succeeding with no
    // bytes.
    EXPECT_FALSE(InetReadStream(h, buf, &len, INET_STREAM_MEMORY, nullptr, 0, 0));
    EXPECT_EQ(InetGetLastError(), TV_ERROR_CONNECTION_CLOSED);
    INETSTREAMINFO info;
    EXPECT_EQ(InetGetStreamInfo(h, &info), 0);
    // dwStreamMode tells the direction, 1 for a read and 2 for a write, and not where the data
    // goes. The record can still be read after the failed call.
    EXPECT_EQ(info.dwStreamMode, 1u);
    InetDisconnect(h);
}

TEST_F(NetStreams, BadStreamArguments)
{
    // This test never needs data from the peer: each call is to be refused because of its
    // arguments.
    NetPeer peer({"hold"});
    int h = connect(peer.port());
    ASSERT_NE(h, INVALID_SOCKET);
    TV_DWORD len = 0;
    char buf[4];
    struct Case {
        TV_BOOL result;
        uint32_t code;
    };
    // The length is set again between calls, so that each one fails for the argument under test
    // and not for a value left by the call before.
    EXPECT_FALSE(InetReadStream(h, nullptr, &len, 1, nullptr, 0, 0));
    EXPECT_EQ(InetGetLastError(), TV_ERROR_INVALID_BUFFER);
    EXPECT_FALSE(InetReadStream(h, buf, nullptr, 1, nullptr, 0, 0));
    EXPECT_EQ(InetGetLastError(), TV_ERROR_INVALID_PARAMETER);
    len = 0;
    EXPECT_FALSE(InetReadStream(h, buf, &len, 1, nullptr, 0, 0));
    EXPECT_EQ(InetGetLastError(), TV_ERROR_BUFFER_TOO_SMALL);
    len = 4;
    // The descriptor travels in the pointer argument. 9999 stands for one that is not open in this
    // process.
    EXPECT_FALSE(InetReadStream(h, reinterpret_cast<void*>(intptr_t(9999)), &len, 3, nullptr, 0, 0));
    EXPECT_EQ(InetGetLastError(), TV_ERROR_INVALID_FILE_HANDLE);
    len = 4;
    EXPECT_FALSE(InetReadStream(h, buf, &len, 9, nullptr, 0, 0));
    EXPECT_EQ(InetGetLastError(), TV_ERROR_INVALID_PARAMETER);
    len = 0;
    // A length of zero is an invalid parameter when writing, whereas the read above calls it a
    // buffer that is too small.
    EXPECT_FALSE(InetWriteStream(h, buf, &len, 1));
    EXPECT_EQ(InetGetLastError(), TV_ERROR_INVALID_PARAMETER);
    len = 100;
    // The block holds 10 bytes and the call claims 100. The length must be checked against the
    // block, or the write would read past its end.
    TV_HGLOBAL small = TvGlobalAlloc(TV_GMEM_MOVEABLE, 10);
    EXPECT_FALSE(InetWriteStream(h, small, &len, 2));
    EXPECT_EQ(InetGetLastError(), TV_ERROR_INVALID_BUFFER);
    TvGlobalFree(small);
    EXPECT_FALSE(InetStoreStreamA(h, "", 0, nullptr, 0, 0));
    EXPECT_EQ(InetGetLastError(), TV_ERROR_INVALID_FILE_NAME);
    EXPECT_EQ(InetGetStreamInfo(h, nullptr), -1);
    InetDisconnect(h);
}

TEST_F(NetStreams, FiftyMegabytesToMemoryFileAndRelay)
{
    // Serves one connection after another and must send the same bytes on each, because every
    // later transfer is compared with the digest of the first.
    NetPeer source({"source", std::to_string(kBig), "seed"});
    // The source's digest, from a first transfer into a movable block.
    int h = connect(source.port());
    ASSERT_NE(h, INVALID_SOCKET);
    TV_HGLOBAL block = nullptr;
    // Zero sets no limit: the read goes on until the peer closes and then stores the total here.
    TV_DWORD len = 0;
    ASSERT_TRUE(InetReadStream(h, &block, &len, INET_STREAM_HGLOBAL, nullptr, 0, 0)) << std::hex << InetGetLastError();
    ASSERT_EQ(len, kBig);
    std::string digest = sha256Hex(TvGlobalLock(block), len);
    TvGlobalFree(block);
    InetDisconnect(h);

    // Into the caller's memory, with a limit: exactly that many bytes.
    {
        std::string memory(kBig, '\0');
        h = connect(source.port());
        len = kBig;
        ASSERT_TRUE(InetReadStream(h, memory.data(), &len, INET_STREAM_MEMORY, nullptr, 0, 0));
        EXPECT_EQ(len, kBig);
        EXPECT_EQ(sha256Hex(memory.data(), len), digest);
        InetDisconnect(h);
    }
    // Into a file at an offset.
    testsupport::TempDir dir;
    auto file = dir / "stream.bin";
    // Four bytes already in the file, matching the offset of 4 passed below. The transfer must
    // land behind them and leave them alone.
    testsupport::writeFile(file, "HEAD");
    h = connect(source.port());
    TV_DWORD copied = 0;
    ASSERT_TRUE(InetStoreStreamA(h, file.c_str(), 0, &copied, 4, 0));
    EXPECT_EQ(copied, kBig);
    std::string stored = testsupport::readFile(file);
    // Fatal on purpose: the digest below reads kBig bytes from offset 4 and would run past the end
    // of a shorter string.
    ASSERT_EQ(stored.size(), kBig + 4);
    EXPECT_EQ(stored.substr(0, 4), "HEAD");
    EXPECT_EQ(sha256Hex(stored.data() + 4, kBig), digest);
    InetDisconnect(h);

    // Relayed to another socket, and written back from the file.
    for (int way = 0; way < 2; ++way) {
        NetPeer sink({"sink"});
        int out = connect(sink.port());
        ASSERT_NE(out, INVALID_SOCKET);
        TV_DWORD moved = 0;
        if (way == 0) {
            h = connect(source.port());
            ASSERT_TRUE(InetReadStream(h, reinterpret_cast<void*>(intptr_t(out)), &moved, INET_STREAM_SOCKET, nullptr,
                                       0, 0));
            InetDisconnect(h);
        } else {
            int fd = open(file.c_str(), O_RDONLY);
            ASSERT_GE(fd, 0);
            // Skips the "HEAD" bytes. The stream is taken from the descriptor's current position,
            // so without this the digest and the count would differ.
            lseek(fd, 4, SEEK_SET);
            ASSERT_TRUE(InetWriteStream(out, reinterpret_cast<void*>(intptr_t(fd)), &moved, INET_STREAM_HANDLE));
            close(fd);
        }
        EXPECT_EQ(moved, kBig);
        // The end of the connection tells the sink that it has everything, so it comes before
        // waiting for its SHA line.
        InetDisconnect(out);
        EXPECT_EQ(sink.line(), "SHA " + digest + " " + std::to_string(kBig)) << way;
    }
}

namespace {

// Shared with onProgress without a lock: the test reads infos only after the stream call has
// returned and the socket is disconnected.
struct ProgressSeen {
    TV_SOCKET socket = INVALID_SOCKET;
    std::vector<INETSTREAMINFO> infos;  // the stream's record at each PROGRESS
};

void onProgress(TV_SOCKET h, unsigned event, TV_DWORD, uintptr_t param)
{
    auto* seen = reinterpret_cast<ProgressSeen*>(param);
    // The record is copied inside the callback, since it goes on changing while the stream runs.
    INETSTREAMINFO info{};
    if (event == INET_EVENT_PROGRESS && h == seen->socket && InetGetStreamInfo(h, &info) == 0)
        seen->infos.push_back(info);
}

}  // namespace

// A read of 1 MB that arrives in six pieces 300 ms apart and a write of 1 MB: PROGRESS at the
// start (nothing copied yet), at least every 250 ms while bytes come, and at the end (all of it).
TEST_F(NetStreams, StreamsRaiseProgressAtTheStartEvery250MsAndAtTheEnd)
{
    constexpr uint32_t kSize = 1u << 20;
    // The two values serve as the direction and also as the dwStreamMode expected in every record.
    for (uint32_t mode : {1u, 2u}) {
        SCOPED_TRACE(mode == 1 ? "read" : "write");
        NetPeer peer(mode == 1 ? std::vector<std::string>{"paced", std::to_string(kSize), "6", "0.3"}
                               : std::vector<std::string>{"sink"});
        ProgressSeen seen;
        // Set before the callback is registered, because onProgress ignores events for any other
        // socket.
        seen.socket = connect(peer.port());
        ASSERT_NE(seen.socket, INVALID_SOCKET);
        ASSERT_EQ(InetRegisterEvent(seen.socket, INET_EVENT_PROGRESS, &onProgress, reinterpret_cast<uintptr_t>(&seen)),
                  0);
        std::string data(kSize, 'p');
        TV_DWORD len = kSize;
        const TV_BOOL ok = mode == 1 ? InetReadStream(seen.socket, data.data(), &len, INET_STREAM_MEMORY, nullptr, 0, 0)
                                     : InetWriteStream(seen.socket, data.data(), &len, INET_STREAM_MEMORY);
        ASSERT_TRUE(ok) << std::hex << InetGetLastError();
        EXPECT_EQ(len, kSize);
        InetDisconnect(seen.socket);
        std::printf("%s: %zu PROGRESS events\n", mode == 1 ? "read" : "write", seen.infos.size());
        // The paced read lasts well over a second, long enough for timed events between the first
        // and the last. The write may be over in less than 250 ms, so only its start and end can
        // be counted on.
        ASSERT_GE(seen.infos.size(), mode == 1 ? 4u : 2u);
        EXPECT_EQ(seen.infos.front().dwStreamCopied, 0u);
        EXPECT_EQ(seen.infos.back().dwStreamCopied, kSize);
        for (size_t i = 0; i < seen.infos.size(); ++i) {
            EXPECT_EQ(seen.infos[i].dwStreamMode, mode) << i;
            if (i > 0) {
                // Equal counts are allowed, as nothing need have arrived between two events.
                EXPECT_GE(seen.infos[i].dwStreamCopied, seen.infos[i - 1].dwStreamCopied) << i;
            }
        }
        if (mode == 1) {
            // The ones between the first and the last saw the stream part way.
            EXPECT_GT(seen.infos[1].dwStreamCopied, 0u);
            // The event before the last must still be short of the full size, so completion is
            // reported once. Indexing from the end relies on the count checked above.
            EXPECT_LT(seen.infos[seen.infos.size() - 2].dwStreamCopied, kSize);
        }
    }
}

// A stream read that fails after 100 bytes (the peer resets) reports 100 bytes copied, and they
// are there: in the movable block it hands back, or in the file.
TEST_F(NetStreams, FailedStreamReadKeepsTheBytesItReports)
{
    const std::string sent(100, 'k');
    testsupport::TempDir dir;
    for (uint32_t mode : {INET_STREAM_HGLOBAL, INET_STREAM_HANDLE}) {
        SCOPED_TRACE(mode);
        NetPeer peer({"reset", sent});
        int h = connect(peer.port());
        ASSERT_NE(h, INVALID_SOCKET);
        TV_HGLOBAL block = nullptr;
        const auto file = dir / "failed.bin";
        int fd = -1;
        // The target depends on the mode: the address of a handle that the call fills in, or the
        // descriptor itself cast to a pointer.
        void* target = &block;
        if (mode == INET_STREAM_HANDLE) {
            fd = open(file.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            ASSERT_GE(fd, 0);
            target = reinterpret_cast<void*>(intptr_t(fd));
        }
        TV_DWORD len = 0;
        EXPECT_FALSE(InetReadStream(h, target, &len, mode, nullptr, 0, 0));
        EXPECT_EQ(InetGetLastError(), TV_ERROR_CONNECTION_RESET);
        // Although the call fails, the length is valid and says how much of the target can be
        // used.
        EXPECT_EQ(len, 100u);
        if (mode == INET_STREAM_HGLOBAL) {
            // A failed read can still hand over a block, so the caller has to free it on this path
            // too.
            ASSERT_NE(block, nullptr);
            EXPECT_EQ(std::string(static_cast<const char*>(TvGlobalLock(block)), len), sent);
            TvGlobalFree(block);
        } else {
            close(fd);
            EXPECT_EQ(testsupport::readFile(file), sent);
        }
        InetDisconnect(h);
    }
}

// A line read that ends without its line (here the socket's time-out, half a line in) loses
// nothing: the next read returns the whole line.
TEST_F(NetStreams, LineReadThatTimesOutKeepsWhatItTook)
{
    // Started directly and not through NetPeer, because the test steers this peer with commands
    // while the connection is open.
    ChildProcess peer({testsupport::python(), (testsupport::sourceDir() / "tests/net/peer.py").string(), "lines",
                       "server", "plain"});
    std::string first;
    ASSERT_TRUE(peer.line(first));
    ASSERT_EQ(first.rfind("PORT ", 0), 0u) << first;
    // The number starts after the five characters of "PORT ", so "PORT 40001" gives 40001.
    int h = connect(std::atoi(first.c_str() + 5));
    ASSERT_NE(h, INVALID_SOCKET);
    ASSERT_TRUE(peer.waitFor("READY"));
    ASSERT_EQ(InetSetTimeout(h, 1), 0);
    peer.write("HALF hello\\n\n");  // "hel" now, "lo\n" with the next command
    // Waiting for SENT puts the first half on its way before the read begins, so the time-out
    // strikes in the middle of a line.
    ASSERT_TRUE(peer.waitFor("SENT"));
    char line[64];
    int len = sizeof line;
    EXPECT_FALSE(InetReadLineA(h, line, &len));
    EXPECT_EQ(InetGetLastError(), TV_ERROR_OPERATION_TIMEOUT);
    peer.write("\n");
    // The failed call may have changed the length, so the capacity is given again.
    len = sizeof line;
    ASSERT_TRUE(InetReadLineA(h, line, &len)) << std::hex << InetGetLastError();
    // The whole word and not just "lo": the half taken before the time-out was kept and joined to
    // the rest.
    EXPECT_STREQ(line, "hello");
    EXPECT_EQ(len, 5);
    InetDisconnect(h);
}
