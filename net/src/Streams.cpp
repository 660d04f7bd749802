// Lines and streams over a connected TCP socket, sharing the push-back buffer with InetRead.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "Errors.h"
#include "Events.h"
#include "Io.h"
#include "Library.h"
#include "Text.h"
#include "TovrinMemory.h"
#include "TovrinNet.h"

using net::PushBack;
using net::RecordPtr;

namespace {

// Creates the buffer on first use, so a socket that has had no line or stream call carries none.
// The returned reference is only good while r.mutex stays held.
PushBack& pushBackOf(net::Record& r)
{
    // Caller holds r.mutex.
    if (!r.pushBack) {
        r.pushBack = std::make_unique<PushBack>();
        // Set after the pointer, with release order, so a thread that sees true through an acquire
        // load also sees the finished buffer.
        r.pushBackMade.store(true, std::memory_order_release);
    }
    return *r.pushBack;
}

// A line or stream call is a blocking call in event mode too: its reads and writes wait (a
// partial line, a peer that answers later, a reader slower than the stream), and event mode
// comes back when the call ends.
class BlockingCall {
public:
    // Pausing happens in the constructor and the result is remembered, so the destructor resumes
    // events only when this call was the one that paused them. The callers build the object after
    // their argument checks, so a rejected call leaves event mode untouched.
    explicit BlockingCall(const RecordPtr& record) : m_record(record), m_paused(net::PauseEvents(*record)) {}
    ~BlockingCall()
    {
        if (m_paused) {
            // The destructor runs after the caller has set its error code; without this guard,
            // resuming events could overwrite it.
            tv::PreserveLastError keep;
            net::ResumeEvents(m_record);
        }
    }
    BlockingCall(const BlockingCall&) = delete;
    BlockingCall& operator=(const BlockingCall&) = delete;

private:
    RecordPtr m_record;
    bool m_paused;
};

// INET_EVENT_PROGRESS of the stream in course (at its start, every 250 ms, at its end); the last
// error stays the stream's.
void raiseProgress(const RecordPtr& record)
{
    tv::PreserveLastError keep;
    net::RaiseEvent(record, INET_EVENT_PROGRESS, 0);
}

// Takes r.mutex itself, so the caller must not hold it. Unlike pushBackOf() it creates no buffer:
// a socket without one has no stream in course.
bool streamActive(net::Record& r)
{
    std::lock_guard<std::mutex> guard(r.mutex);
    return r.pushBack && (r.pushBack->flags & net::kStreamActive);
}

// Refills the empty push-back buffer with one read. >0 bytes, 0 closed, -1 error.
int refill(const RecordPtr& record)
{
    // The read goes into a local array because it may wait, and r.mutex must not be held
    // meanwhile. The lock is taken only for the copy, which overwrites the buffer from its start,
    // so callers refill only when count is 0.
    char chunk[PushBack::kCapacity];
    int n = net::ReadSocket(record, chunk, sizeof chunk);
    if (n <= 0)
        return n;
    std::lock_guard<std::mutex> guard(record->mutex);
    PushBack& pb = pushBackOf(*record);
    std::memcpy(pb.data.data(), chunk, size_t(n));
    pb.position = 0;
    pb.count = n;
    return n;
}

size_t utf8SequenceLength(unsigned char lead)
{
    // The high bits of the lead byte give the length: 0xC3 gives 2, 0xE2 gives 3, 0xF0 gives 4.
    // ASCII and anything else counts as 1.
    return (lead & 0xE0) == 0xC0 ? 2 : (lead & 0xF0) == 0xE0 ? 3 : (lead & 0xF8) == 0xF0 ? 4 : 1;
}

// One line into out: NUL and CR dropped, LF ends it (not stored). At most maxBytes bytes are
// stored, or, with wideUnits, as many bytes as make maxBytes UTF-16 units, never splitting a UTF-8
// sequence (the rest waits for the next call).
bool readLine(const RecordPtr& record, std::string& out, size_t maxBytes, bool wideUnits)
{
    out.clear();
    size_t units = 0;
    net::Record& r = *record;
    while (true) {
        bool done = false;
        {
            // The lock covers one pass over the buffered bytes and is released before refill(),
            // which takes the same mutex and may wait on the network.
            std::lock_guard<std::mutex> guard(r.mutex);
            PushBack& pb = pushBackOf(r);
            while (pb.count > 0) {
                unsigned char c = static_cast<unsigned char>(pb.data[pb.position]);
                // LF is tested before the limit, so a line that exactly fills the buffer still
                // takes its LF along. With maxBytes 3, "abc\n" gives "abc" and no empty line
                // follows; "abcdef\n" gives "abc", then "def".
                if (c == '\n') {
                    ++pb.position;
                    --pb.count;
                    done = true;
                    break;
                }
                if (c != 0 && c != '\r') {
                    if (wideUnits) {
                        bool continuation = (c & 0xC0) == 0x80;
                        // UTF-16 units are charged on the lead byte: two for a 4-byte sequence (a
                        // surrogate pair), otherwise one, and none for continuation bytes. With a
                        // limit of 2, "a" followed by a 4-byte sequence would need 3 units, so the
                        // line ends after "a".
                        size_t need = continuation ? 0 : utf8SequenceLength(c) == 4 ? 2 : 1;
                        if (units + need > maxBytes) {
                            // Leaving before position moves on keeps this byte in the buffer as
                            // the first one of the next line.
                            done = true;
                            break;
                        }
                        units += need;
                    } else if (out.size() >= maxBytes) {
                        done = true;
                        break;
                    }
                    out += char(c);
                }
                ++pb.position;
                --pb.count;
            }
            if (pb.count == 0)
                pb.position = 0;
        }
        if (done)
            return true;
        int n = refill(record);
        if (n == 0) {
            // A peer that closes after a part line still delivers it as a line; only a close with
            // nothing collected is an error.
            if (out.empty()) {
                tv::SetLastError(TV_ERROR_CONNECTION_CLOSED);
                return false;
            }
            return true;
        }
        if (n < 0) {
            // What the line took stays for the next call (a read that timed out or was
            // cancelled loses nothing), however long: the call fails, and only a whole line or
            // a full buffer is a line. The push-back buffer holds a longer part line until it
            // has been taken again.
            if (out.empty())
                return false;
            // The buffer was drained before refill() ran and a failed refill() stores nothing, so
            // writing from index 0 overwrites no unread bytes. NUL and CR are already gone from
            // what is put back.
            std::lock_guard<std::mutex> guard(r.mutex);
            PushBack& pb = pushBackOf(r);
            if (pb.data.size() < out.size())
                pb.data.resize(out.size());
            std::memcpy(pb.data.data(), out.data(), out.size());
            pb.position = 0;
            pb.count = int(out.size());
            out.clear();
            return false;
        }
    }
}

RecordPtr lookupTcp(TV_SOCKET hSocket)
{
    RecordPtr r = net::LookupHandle(hSocket);
    // Lines and streams need an ordered byte stream, so a datagram socket is refused here for all
    // the calls that use this lookup.
    if (r && r->type != SOCK_STREAM) {
        tv::SetLastError(TV_ERROR_PROTOCOL_NOT_SUPPORTED);
        return nullptr;
    }
    return r;
}

void beginStream(net::Record& r, uint32_t mode, uint32_t size)
{
    std::lock_guard<std::mutex> guard(r.mutex);
    PushBack& pb = pushBackOf(r);
    // The mode bits of the previous stream are dropped, but a pending line feed survives, since
    // the next text-mode read has to deliver it first.
    pb.flags = (pb.flags & net::kStreamLineFeed) | net::kStreamActive | mode;
    pb.startTick = tv::TickCount();
    pb.endTick = 0;
    pb.size = size;
    pb.copied = 0;
    pb.error = 0;
}

void endStream(net::Record& r, uint32_t copied, uint32_t error)
{
    std::lock_guard<std::mutex> guard(r.mutex);
    PushBack& pb = pushBackOf(r);
    // Only the active bit is cleared. The reading or writing bit and the counters stay, so
    // InetGetStreamInfo can still describe the stream after it has ended.
    pb.flags &= ~(net::kStreamActive);
    pb.endTick = tv::TickCount();
    pb.copied = copied;
    pb.error = error;
}

// Updates the count that InetGetStreamInfo reports, without raising an event. It locks r.mutex, so
// the caller must not hold it.
void progress(net::Record& r, uint32_t copied)
{
    std::lock_guard<std::mutex> guard(r.mutex);
    if (r.pushBack)
        r.pushBack->copied = copied;
}

// Where the bytes of a stream read go.
class Sink {
public:
    // The meaning of buffer depends on mode: 1 is a memory address, 3 a file descriptor and 4 a
    // socket handle, both carried in the pointer value. In mode 2 it points to the caller's block
    // handle and is used in finish().
    Sink(uint32_t mode, void* buffer, uint32_t maximum, bool wide) : m_mode(mode), m_wide(wide), m_max(maximum)
    {
        if (mode == 1)
            m_memory = static_cast<char*>(buffer);
        else if (mode == 3)
            m_fd = int(reinterpret_cast<intptr_t>(buffer));
        else if (mode == 4)
            m_socket = int(reinterpret_cast<intptr_t>(buffer));
    }

    // Does the setup that can fail. InetReadStream calls it before beginStream(), so a failure
    // here never leaves the socket marked as streaming.
    bool start(const net::Record* self)
    {
        m_self = self;
        if (m_mode == 2) {
            // With a limit the block gets its full size at once; without one it starts at 8192
            // characters and put() grows it.
            size_t chars = m_max ? m_max : 8192;
            m_block = TvGlobalAlloc(TV_GMEM_MOVEABLE | TV_GMEM_ZEROINIT, chars * unit());
            if (!m_block) {
                tv::SetLastError(TV_ERROR_OUT_OF_MEMORY);
                return false;
            }
        }
        if (m_mode == 4) {
            m_target = net::LookupHandle(m_socket);
            if (!m_target)
                return false;
            // A stream relayed into its own socket would send the peer its own data back, so it is
            // refused.
            if (m_target.get() == m_self) {
                tv::SetLastError(TV_ERROR_INVALID_PARAMETER);
                return false;
            }
        }
        return true;
    }

    // Stores count characters (bytes, each widened in wide mode).
    bool put(const char* data, size_t count)
    {
        // m_stored and count are in characters; each offset or size in bytes is scaled by unit().
        // In mode 1 there is no bounds check here: the caller must not pass more than the room
        // left.
        size_t bytes = count * unit();
        if (m_mode == 1) {
            store(m_memory + m_stored * unit(), data, count);
        } else if (m_mode == 2) {
            size_t need = (m_stored + count) * unit();
            // A full block of 8192 bytes that needs one byte more grows to 16384, the next time to
            // 32768.
            if (need > TvGlobalSize(m_block)) {
                // Grow geometrically (at least 8 KB): growing by a fixed step copies the block
                // over and over, quadratic in the stream's size. The block is shrunk at the end.
                size_t grown =
                    std::max(need, std::max(TvGlobalSize(m_block) * 2, TvGlobalSize(m_block) + 8192 * unit()));
                if (!TvGlobalReAlloc(m_block, grown, TV_GMEM_ZEROINIT)) {
                    tv::SetLastError(TV_ERROR_OUT_OF_MEMORY);
                    return false;
                }
            }
            // The data pointer is fetched after any growth and not kept between calls, as growing
            // may move the bytes.
            store(static_cast<char*>(m_block->data) + m_stored * unit(), data, count);
        } else {
            // Small pieces are gathered into larger writes. With 8000 bytes held in narrow mode,
            // 500 more would pass 8192, so the 8000 go out first and the 500 start a new batch.
            // The last batch waits for the flush() after the read loop.
            if (m_collect.size() + bytes > 8192 * unit() && !flush())
                return false;
            size_t at = m_collect.size();
            m_collect.resize(at + bytes);
            store(m_collect.data() + at, data, count);
        }
        m_stored += count;
        return true;
    }

    bool flush()
    {
        if (m_collect.empty())
            return true;
        if (m_mode == 3) {
            size_t done = 0;
            // write() may take less than asked, so the loop continues from done. An interrupted
            // call is repeated, and a result of 0 counts as failure, or the loop might never end.
            while (done < m_collect.size()) {
                ssize_t n = ::write(m_fd, m_collect.data() + done, m_collect.size() - done);
                if (n < 0 && errno == EINTR)
                    continue;
                if (n <= 0) {
                    tv::SetLastError(TV_ERROR_FILE_WRITE_FAILED);
                    return false;
                }
                done += size_t(n);
            }
        } else if (m_mode == 4) {
            if (net::WriteRecord(m_target, m_collect.data(), int(m_collect.size())) != int(m_collect.size()))
                return false;
        }
        m_collect.clear();
        return true;
    }

    // Finishes the block of mode 2: the data plus a terminator, handed to the caller (freed when empty).
    void finish(void* buffer)
    {
        if (m_mode != 2)
            return;
        auto* out = static_cast<TV_HGLOBAL*>(buffer);
        if (m_stored == 0) {
            TvGlobalFree(m_block);
            *out = nullptr;
        } else {
            TvGlobalReAlloc(m_block, (m_stored + 1) * unit(), TV_GMEM_ZEROINIT);
            std::memset(static_cast<char*>(m_block->data) + m_stored * unit(), 0, unit());
            *out = m_block;
        }
        m_block = nullptr;
    }

    // Characters, not bytes: in wide mode the output is twice as long. InetReadStream measures its
    // limit and the reported length with this.
    size_t stored() const { return m_stored; }

private:
    size_t unit() const { return m_wide ? 2 : 1; }
    void store(char* to, const char* data, size_t count)
    {
        if (!m_wide) {
            std::memcpy(to, data, count);
            return;
        }
        // Each byte becomes one little-endian 16-bit unit with a zero high byte: 0x41 is stored as
        // 41 00. This is no UTF-8 decoding; a 2-byte sequence becomes two units.
        for (size_t i = 0; i < count; ++i) {
            to[2 * i] = data[i];
            to[2 * i + 1] = 0;
        }
    }

    uint32_t m_mode;
    bool m_wide;
    // In characters; 0 means no limit.
    uint32_t m_max;
    char* m_memory = nullptr;
    int m_fd = -1;
    int m_socket = -1;
    RecordPtr m_target;
    const net::Record* m_self = nullptr;
    TV_HGLOBAL m_block = nullptr;
    // Bytes waiting to go to the file or the other socket, already widened in wide mode. Unused in
    // modes 1 and 2.
    std::vector<char> m_collect;
    size_t m_stored = 0;
};

// Finds a marker in a byte stream, including after a partial match that fails (KMP), so that a
// marker right after a near-match ("\r\n\r\n.\r\n") is still seen.
class MarkerMatcher {
public:
    // Builds the failure table from the marker itself. For "aab" the entries for lengths 0 to 3
    // are 0, 0, 1, 0: after "aa", one "a" can still begin a new match. A null marker gives an
    // empty, inactive matcher.
    MarkerMatcher(const void* marker, uint32_t length)
        : m_marker(static_cast<const char*>(marker), marker ? length : 0), m_fail(m_marker.size() + 1, 0)
    {
        for (size_t i = 1, k = 0; i < m_marker.size(); ++i) {
            while (k > 0 && m_marker[i] != m_marker[k])
                k = m_fail[k];
            if (m_marker[i] == m_marker[k])
                ++k;
            m_fail[i + 1] = k;
        }
    }
    // Check this before feed(): with an empty marker feed() would report a match on the first
    // byte.
    bool active() const { return !m_marker.empty(); }
    // True once the whole marker has been seen.
    bool feed(char c)
    {
        // On a mismatch, falls back to the longest marker prefix that still ends at this point.
        // For "aab" fed with "aaab", the third "a" drops the match from 2 to 1 and raises it to 2
        // again, and "b" completes it.
        while (m_matched > 0 && c != m_marker[m_matched])
            m_matched = m_fail[m_matched];
        if (c == m_marker[m_matched])
            ++m_matched;
        return m_matched == m_marker.size();
    }

private:
    std::string m_marker;
    // m_fail[n] is the length of the longest proper prefix of the marker's first n bytes that is
    // also their suffix.
    std::vector<size_t> m_fail;
    size_t m_matched = 0;
};

// F_GETFD fails on a descriptor that is not open. It does not tell whether the descriptor can be
// read or written.
bool validFd(int fd) { return fd >= 0 && ::fcntl(fd, F_GETFD) != -1; }

}  // namespace

extern "C" {

TV_EXPORT TV_BOOL InetReadLineA(TV_SOCKET hSocket, char* lpszBuffer, int* lpnLength)
{
    if (!lpszBuffer || !lpnLength || *lpnLength <= 0) {
        tv::SetLastError(TV_ERROR_INVALID_PARAMETER);
        return TV_FALSE;
    }
    // lpnLength is the buffer size on entry and the line length on return. Both outputs are
    // emptied before anything else can fail, so a failed call leaves an empty string and length 0.
    int capacity = *lpnLength;
    lpszBuffer[0] = '\0';
    *lpnLength = 0;
    RecordPtr r = lookupTcp(hSocket);
    if (!r)
        return TV_FALSE;
    // A stream takes its bytes from the same push-back buffer; a line read in between, for example
    // from a progress handler, would pull bytes out of the stream.
    if (streamActive(*r)) {
        tv::SetLastError(TV_ERROR_OPERATION_IN_PROGRESS);
        return TV_FALSE;
    }
    BlockingCall call(r);
    std::string line;
    // One byte of the capacity is kept for the terminator: a buffer of 80 takes a line of at most
    // 79 bytes.
    if (!readLine(r, line, size_t(capacity - 1), false))
        return TV_FALSE;
    std::memcpy(lpszBuffer, line.data(), line.size());
    lpszBuffer[line.size()] = '\0';
    *lpnLength = int(line.size());
    return TV_TRUE;
}

TV_EXPORT TV_BOOL InetReadLineW(TV_SOCKET hSocket, char16_t* lpszBuffer, int* lpnLength)
{
    if (!lpszBuffer || !lpnLength || *lpnLength <= 0) {
        tv::SetLastError(TV_ERROR_INVALID_PARAMETER);
        return TV_FALSE;
    }
    int capacity = *lpnLength;
    lpszBuffer[0] = 0;
    *lpnLength = 0;
    RecordPtr r = lookupTcp(hSocket);
    if (!r)
        return TV_FALSE;
    if (streamActive(*r)) {
        tv::SetLastError(TV_ERROR_OPERATION_IN_PROGRESS);
        return TV_FALSE;
    }
    // capacity - 1 UTF-16 units; a sequence that would cross the end waits for the next call.
    BlockingCall call(r);
    std::string line;
    if (!readLine(r, line, size_t(capacity - 1), true))
        return TV_FALSE;
    std::u16string wide = tv::Utf8ToUtf16(line);
    std::memcpy(lpszBuffer, wide.data(), wide.size() * sizeof(char16_t));
    lpszBuffer[wide.size()] = 0;
    *lpnLength = int(wide.size());
    return TV_TRUE;
}

// Sends the text with exactly one CRLF at its end: one trailing LF and then one trailing CR are
// removed first, so "abc", "abc\n" and "abc\r\n" all go out as "abc\r\n". The reported length
// includes the CRLF.
TV_EXPORT TV_BOOL InetWriteLineA(TV_SOCKET hSocket, const char* lpszBuffer, int* lpnLength)
{
    if (lpnLength)
        *lpnLength = 0;
    if (!lpszBuffer) {
        tv::SetLastError(TV_ERROR_INVALID_PARAMETER);
        return TV_FALSE;
    }
    RecordPtr r = lookupTcp(hSocket);
    if (!r)
        return TV_FALSE;
    std::string line(lpszBuffer);
    if (!line.empty() && line.back() == '\n')
        line.pop_back();
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    line += "\r\n";
    BlockingCall call(r);
    int sent = 0;
    while (sent < int(line.size())) {
        int piece = std::min(int(line.size()) - sent, 8192);
        int n = net::WriteRecord(r, line.data() + sent, piece);
        if (n < 0)
            break;
        sent += n;
        // A short write ends the call. lpnLength then tells how much of the line went out, and the
        // comparison below turns it into a failure.
        if (n < piece)
            break;
    }
    if (lpnLength)
        *lpnLength = sent;
    return sent == int(line.size()) ? TV_TRUE : TV_FALSE;
}

TV_EXPORT TV_BOOL InetWriteLineW(TV_SOCKET hSocket, const char16_t* lpszBuffer, int* lpnLength)
{
    // Null is handled before the conversion to UTF-8, so that the converter is not given a null
    // pointer.
    if (!lpszBuffer) {
        if (lpnLength)
            *lpnLength = 0;
        tv::SetLastError(TV_ERROR_INVALID_PARAMETER);
        return TV_FALSE;
    }
    tv::Utf8Arg text(lpszBuffer);
    return InetWriteLineA(hSocket, text, lpnLength);
}

// Moves bytes from the socket through the push-back buffer into a Sink until the limit is reached,
// the marker is seen, the peer closes or an error occurs. What was read beyond the limit or the
// marker stays in the buffer for the next read.
TV_EXPORT TV_BOOL InetReadStream(TV_SOCKET hSocket, void* lpvBuffer, TV_DWORD* lpdwLength, TV_DWORD dwOptions,
                                 const void* lpMarker, TV_DWORD cbMarker, TV_DWORD dwReserved)
{
    (void)dwReserved;
    if (!lpvBuffer) {
        tv::SetLastError(TV_ERROR_INVALID_BUFFER);
        return TV_FALSE;
    }
    if (!lpdwLength) {
        tv::SetLastError(TV_ERROR_INVALID_PARAMETER);
        return TV_FALSE;
    }
    // Limit in characters on entry, characters delivered on return. 0 means no limit, which memory
    // mode refuses further down because nothing would bound the writes.
    uint32_t maximum = *lpdwLength;
    *lpdwLength = 0;
    uint32_t mode = dwOptions & 0xFF;
    if (mode == 0)
        mode = 1;
    bool text = (dwOptions & INET_STREAM_CONVERT) != 0;
    bool wide = (dwOptions & INET_STREAM_UNICODE) != 0;
    // Cleared before the remaining checks, so a call that fails in them leaves a null handle and
    // not an old value.
    if (mode == 2)
        *static_cast<TV_HGLOBAL*>(lpvBuffer) = nullptr;
    RecordPtr r = lookupTcp(hSocket);
    if (!r)
        return TV_FALSE;
    if (mode > 4) {
        tv::SetLastError(TV_ERROR_INVALID_PARAMETER);
        return TV_FALSE;
    }
    if (mode == 1 && maximum == 0) {
        tv::SetLastError(TV_ERROR_BUFFER_TOO_SMALL);
        return TV_FALSE;
    }
    if (mode == 3 && !validFd(int(reinterpret_cast<intptr_t>(lpvBuffer)))) {
        tv::SetLastError(TV_ERROR_INVALID_FILE_HANDLE);
        return TV_FALSE;
    }
    if (r->closed.load()) {
        tv::SetLastError(TV_ERROR_CONNECTION_CLOSED);
        return TV_FALSE;
    }
    if (streamActive(*r)) {
        tv::SetLastError(TV_ERROR_OPERATION_IN_PROGRESS);
        return TV_FALSE;
    }
    Sink sink(mode, lpvBuffer, maximum, wide);
    if (!sink.start(r.get()))
        return TV_FALSE;
    BlockingCall call(r);
    beginStream(*r, net::kStreamReading, maximum);
    raiseProgress(r);
    MarkerMatcher marker(lpMarker, cbMarker);
    uint32_t error = 0;
    bool done = false;
    uint32_t lastProgress = tv::TickCount();
    // Characters still allowed. The subtraction cannot wrap, because no more than room() is ever
    // handed to the sink at a time.
    auto room = [&]() -> size_t { return maximum ? maximum - sink.stored() : SIZE_MAX; };
    // A line feed that did not fit at the end of the previous text-mode stream comes first.
    {
        std::lock_guard<std::mutex> guard(r->mutex);
        PushBack& pb = pushBackOf(*r);
        // With a limit of 5, "abcd\n" in text mode gives "abcd\r" and sets the flag; the next
        // text-mode stream then starts with the missing LF.
        if (text && (pb.flags & net::kStreamLineFeed) && room() > 0) {
            pb.flags &= ~net::kStreamLineFeed;
            const char lf = '\n';
            sink.put(&lf, 1);
        }
    }
    while (!done && room() > 0) {
        bool empty;
        {
            std::lock_guard<std::mutex> guard(r->mutex);
            empty = pushBackOf(*r).count == 0;
        }
        if (empty) {
            int n = refill(r);
            if (n == 0) {
                // A close is the normal end of a stream without a limit or a marker, so it is an
                // error only when nothing at all was stored.
                if (sink.stored() == 0)
                    error = TV_ERROR_CONNECTION_CLOSED;
                break;
            }
            if (n < 0) {
                // Saved at once, because finishing the sink and raising events below may change
                // the last error.
                error = tv::GetLastError();
                break;
            }
        }
        // The caller's windows go on meanwhile; this socket's own notifications wait for the
        // end of the stream (its handlers would read from under the stream).
        net::PumpCallerMessages(r);
        // Take what the push-back buffer holds under its lock, deliver it outside the lock (a
        // relay or file write may wait).
        std::string out;
        {
            std::lock_guard<std::mutex> guard(r->mutex);
            PushBack& pb = pushBackOf(*r);
            // With neither conversion nor marker the bytes need no inspection, so they are copied
            // as one piece.
            if (!text && !marker.active()) {
                size_t take = std::min<size_t>(size_t(pb.count), room());
                out.assign(pb.data.data() + pb.position, take);
                pb.position += int(take);
                pb.count -= int(take);
            } else {
                // Fixed for this pass: sink.stored() does not change until put() below, so out
                // itself is measured against left.
                size_t left = room();
                while (pb.count > 0 && out.size() < left && !done) {
                    char c = pb.data[pb.position];
                    ++pb.position;
                    --pb.count;
                    if (text && (c == '\r' || c == '\0'))
                        continue;
                    if (text && c == '\n') {
                        out += '\r';
                        if (out.size() < left)
                            out += '\n';
                        else
                            pb.flags |= net::kStreamLineFeed;
                    } else {
                        out += c;
                    }
                    // Tested after c has been added, so the marker is part of the delivered data,
                    // and bytes behind it stay in the push-back buffer.
                    if (marker.active() && marker.feed(c))
                        done = true;
                }
            }
            if (pb.count == 0)
                pb.position = 0;
        }
        if (!sink.put(out.data(), out.size())) {
            error = tv::GetLastError();
            break;
        }
        uint32_t now = tv::TickCount();
        // Unsigned subtraction stays right when the tick counter wraps: from 0xFFFFFFF0 to 0x100
        // gives 272.
        if (now - lastProgress >= 250) {
            lastProgress = now;
            progress(*r, uint32_t(sink.stored()));
            raiseProgress(r);
        }
    }
    // A stream that failed still hands over what it reports as copied: the bytes collected for
    // the file or the other socket go out, and the mode-2 block comes back with them.
    if (!sink.flush() && !error)
        error = tv::GetLastError();
    sink.finish(lpvBuffer);
    *lpdwLength = uint32_t(sink.stored());
    // Ends the stream before the last event, so a handler that asks for the stream info sees the
    // final count and error.
    endStream(*r, uint32_t(sink.stored()), error);
    raiseProgress(r);
    if (error) {
        tv::SetLastError(error);
        return TV_FALSE;
    }
    return TV_TRUE;
}

// Sends memory, a block, a file or another socket's data in pieces of up to 8192 bytes. A length
// of 0 means until the source ends, which only files and sockets can do; memory and blocks need a
// length. On return the length is what was written, on failure too.
TV_EXPORT TV_BOOL InetWriteStream(TV_SOCKET hSocket, void* lpvBuffer, TV_DWORD* lpdwLength, TV_DWORD dwOptions)
{
    if (!lpvBuffer) {
        tv::SetLastError(TV_ERROR_INVALID_BUFFER);
        return TV_FALSE;
    }
    if (!lpdwLength) {
        tv::SetLastError(TV_ERROR_INVALID_PARAMETER);
        return TV_FALSE;
    }
    uint32_t length = *lpdwLength;
    uint32_t mode = dwOptions & 0xFF;
    // Without an explicit mode, a pointer that is a valid block handle is taken as a block,
    // anything else as plain memory.
    if (mode == 0)
        mode = TvGlobalIsValid(lpvBuffer) ? 2 : 1;
    RecordPtr r = lookupTcp(hSocket);
    if (!r)
        return TV_FALSE;
    const char* memory = nullptr;
    int fd = -1;
    RecordPtr source;
    switch (mode) {
    case 1: memory = static_cast<const char*>(lpvBuffer); break;
    case 2: {
        auto block = static_cast<TV_HGLOBAL>(lpvBuffer);
        // The block must hold at least length bytes, or the loop would read past its end.
        if (length != 0 && (!TvGlobalIsValid(block) || TvGlobalSize(block) < length)) {
            tv::SetLastError(TV_ERROR_INVALID_BUFFER);
            return TV_FALSE;
        }
        if (length != 0)
            memory = static_cast<const char*>(block->data);
        break;
    }
    case 3:
        fd = int(reinterpret_cast<intptr_t>(lpvBuffer));
        if (!validFd(fd)) {
            tv::SetLastError(TV_ERROR_INVALID_FILE_HANDLE);
            return TV_FALSE;
        }
        break;
    case 4:
        source = net::LookupHandle(int(reinterpret_cast<intptr_t>(lpvBuffer)));
        if (!source)
            return TV_FALSE;
        break;
    default: tv::SetLastError(TV_ERROR_INVALID_PARAMETER); return TV_FALSE;
    }
    if ((mode == 1 || mode == 2) && length == 0) {
        tv::SetLastError(TV_ERROR_INVALID_PARAMETER);
        return TV_FALSE;
    }
    if (streamActive(*r)) {
        tv::SetLastError(TV_ERROR_OPERATION_IN_PROGRESS);
        return TV_FALSE;
    }
    BlockingCall call(r);
    beginStream(*r, net::kStreamWriting, length);
    raiseProgress(r);
    uint32_t lastProgress = tv::TickCount();
    uint32_t written = 0;
    uint32_t error = 0;
    std::vector<char> piece(8192);
    while (length == 0 || written < length) {
        // A length of 10000 goes out as 8192 and then 1808 bytes; without a length each piece asks
        // for 8192.
        int size = int(std::min<uint32_t>(8192, length ? length - written : 8192));
        const char* data;
        if (memory) {
            data = memory + written;
        } else if (fd >= 0) {
            ssize_t n;
            do {
                n = ::read(fd, piece.data(), size_t(size));
            } while (n < 0 && errno == EINTR);
            if (n < 0) {
                error = TV_ERROR_FILE_READ_FAILED;
                break;
            }
            // A source that ends before length is no error: the call succeeds and the returned
            // length is smaller than asked.
            if (n == 0)
                break;
            size = int(n);
            data = piece.data();
        } else {
            int n = net::ReadRecord(source, piece.data(), size);
            if (n < 0) {
                error = tv::GetLastError();
                break;
            }
            if (n == 0)
                break;
            size = n;
            data = piece.data();
        }
        int n = net::WriteRecord(r, data, size);
        if (n > 0)
            written += uint32_t(n);
        // Bytes of a partial write are already in written. The fallback code makes sure that a
        // short write without a last error still fails the call.
        if (n != size) {
            error = tv::GetLastError();
            if (!error)
                error = TV_ERROR_CONNECTION_CLOSED;
            break;
        }
        progress(*r, written);
        const uint32_t now = tv::TickCount();
        if (now - lastProgress >= 250) {
            lastProgress = now;
            raiseProgress(r);
        }
    }
    *lpdwLength = written;
    endStream(*r, written, error);
    raiseProgress(r);
    if (error) {
        tv::SetLastError(error);
        return TV_FALSE;
    }
    return TV_TRUE;
}

TV_EXPORT TV_BOOL InetStoreStreamA(TV_SOCKET hSocket, const char* lpszFileName, TV_DWORD dwLength, TV_DWORD* lpdwCopied,
                                   TV_DWORD dwOffset, TV_DWORD dwOptions)
{
    if (lpdwCopied)
        *lpdwCopied = 0;
    RecordPtr r = lookupTcp(hSocket);
    if (!r)
        return TV_FALSE;
    if (!lpszFileName || !*lpszFileName) {
        tv::SetLastError(TV_ERROR_INVALID_FILE_NAME);
        return TV_FALSE;
    }
    // No O_TRUNC: bytes outside the range written stay as they are, so a transfer can continue at
    // dwOffset in an existing file.
    int fd = ::open(lpszFileName, O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    // LOCK_NB fails at once, without waiting, when the file is locked through another open. The
    // lock goes away when fd is closed.
    if (fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (fd >= 0)
            ::close(fd);
        tv::SetLastError(TV_ERROR_FILE_NOT_CREATED);
        return TV_FALSE;
    }
    if (::lseek(fd, off_t(dwOffset), SEEK_SET) < 0) {
        ::close(fd);
        tv::SetLastError(TV_ERROR_FILE_WRITE_FAILED);
        return TV_FALSE;
    }
    TV_DWORD length = dwLength;
    // The low byte, which holds the mode, is replaced by the file mode; the conversion flags above
    // it pass through.
    TV_BOOL ok = InetReadStream(hSocket, reinterpret_cast<void*>(intptr_t(fd)), &length,
                                (dwOptions & ~0xFFu) | INET_STREAM_HANDLE, nullptr, 0, 0);
    // Read before close(), which is followed by further work; it is used only when the stream
    // failed.
    uint32_t error = tv::GetLastError();
    if (lpdwCopied)
        *lpdwCopied = length;
    // close() can report a write that failed late, so it can turn success into failure, but it
    // does not replace an error the stream already had.
    if (::close(fd) != 0 && ok) {
        ok = TV_FALSE;
        error = TV_ERROR_FILE_WRITE_FAILED;
    }
    if (!ok)
        tv::SetLastError(error);
    return ok;
}

TV_EXPORT TV_BOOL InetStoreStreamW(TV_SOCKET hSocket, const char16_t* lpszFileName, TV_DWORD dwLength,
                                   TV_DWORD* lpdwCopied, TV_DWORD dwOffset, TV_DWORD dwOptions)
{
    tv::Utf8Arg name(lpszFileName);
    return InetStoreStreamA(hSocket, name, dwLength, lpdwCopied, dwOffset, dwOptions);
}

TV_EXPORT int InetGetStreamInfo(TV_SOCKET hSocket, LPINETSTREAMINFO lpStreamInfo)
{
    if (!lpStreamInfo) {
        tv::SetLastError(TV_ERROR_INVALID_PARAMETER);
        return INET_ERROR;
    }
    std::memset(lpStreamInfo, 0, sizeof *lpStreamInfo);
    // Uses the lookup for any thread, so progress can be polled from a thread other than the one
    // running the stream.
    RecordPtr r = net::LookupHandleAnyThread(hSocket);
    if (!r)
        return INET_ERROR;
    std::lock_guard<std::mutex> guard(r->mutex);
    const PushBack* pb = r->pushBack.get();
    // No stream has begun on this socket yet: the call succeeds with the structure all zero.
    if (!pb || pb->startTick == 0)
        return 0;
    lpStreamInfo->dwStreamThread = r->owner.load();
    // With no limit given, size is 0, so the count copied so far stands in as the size and the
    // estimate comes out as 0.
    lpStreamInfo->dwStreamSize = std::max(pb->size, pb->copied);
    lpStreamInfo->dwStreamCopied = pb->copied;
    lpStreamInfo->dwStreamMode = (pb->flags & net::kStreamWriting) ? 2 : (pb->flags & net::kStreamReading) ? 1 : 0;
    lpStreamInfo->dwStreamError = pb->error;
    // A running stream is timed up to now, a finished one up to its end, so its figures no longer
    // change.
    uint32_t end = (pb->flags & net::kStreamActive) ? tv::TickCount() : pb->endTick;
    uint32_t elapsed = (end - pb->startTick) / 1000;
    lpStreamInfo->dwTimeElapsed = elapsed;
    // Whole seconds only, so both divisions need a check against zero. Example: size 10000, 4000
    // copied in 2500 ms gives 2 s elapsed, 2000 bytes per second and 3 s left.
    if (elapsed > 0) {
        lpStreamInfo->dwBytesPerSecond = pb->copied / elapsed;
        if (lpStreamInfo->dwBytesPerSecond > 0)
            lpStreamInfo->dwTimeEstimated = (lpStreamInfo->dwStreamSize - pb->copied) / lpStreamInfo->dwBytesPerSecond;
    }
    return 0;
}

}  // extern "C"
