// Reading message text into a message: the streaming line parser (fed any number of blocks of
// any size), header lines with folds and repeated headers, and the imports from a file, the
// clipboard, memory or a movable memory block.
#include "MimeClipboard.h"
#include "MimeInternal.h"

#include "Errors.h"
#include "Text.h"
#include "TovrinMemory.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace mime {
namespace {

constexpr uint32_t kAtLineStart = 0x01, kSkipLeading = 0x02, kHeaders = 0x04;
constexpr uint32_t kRepeatedReceived = 0x20, kRepeatedRecipient = 0x40;

enum BodyMode { kRaw = 0, kQuoted = 1, kBase64 = 2 };

bool isAlnum(unsigned char c) { return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z'); }

// Headers a message carries once: a repeat replaces the value. Others (trace and signature
// lines, comments, keywords, extension headers) may stand several times and are all kept.
bool singleHeader(std::string_view name)
{
    static constexpr const char* kSingle[] = {"From",       "Sender",       "Reply-To",   "To",         "Cc",
                                              "Bcc",        "Date",         "Subject",    "Message-Id", "In-Reply-To",
                                              "References", "MIME-Version", "Return-Path"};
    for (const char* s : kSingle)
        if (equalsNoCase(name, s))
            return true;
    return name.size() > 8 && equalsNoCase(name.substr(0, 8), "Content-");
}

struct Base64Table {
    signed char v[256];
    constexpr Base64Table() : v()
    {
        for (int i = 0; i < 256; ++i)
            v[i] = -1;
        const char* a = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        for (int i = 0; i < 64; ++i)
            v[static_cast<unsigned char>(a[i])] = static_cast<signed char>(i);
    }
};
constexpr Base64Table kBase64Values;

// Appends bytes with CR and NUL dropped. A line is kept whole, however long: what bounds it is
// the text the caller hands in, and a line cut short would lose data the import reports read.
void appendClean(std::string& line, const char* s, size_t n)
{
    const char* end = s + n;
    while (s < end) {
        const char* stop = s;
        while (stop < end && *stop != '\r' && *stop != '\0')
            ++stop;
        line.append(s, size_t(stop - s));
        if (stop == end)
            break;
        s = stop + 1;
    }
}

void syncLineStart(Message* m)
{
    if (m->parse.line.empty() && !m->parse.pendingHeader)
        m->parserState |= kAtLineStart;
    else
        m->parserState &= ~kAtLineStart;
}

// The headers of the current part are complete: choose how its body lines are kept. Text in
// quoted-printable or base64 is decoded as one stream and encoded again on export.
void startBody(Message* m)
{
    ParseState& ps = m->parse;
    m->parserState &= ~kHeaders;
    ps.bodyMode = kRaw;
    ps.trailingBreak = false;
    ps.quad = 0;
    ps.quadCount = 0;
    ps.sizeBody = true;
    Part* p = currentPart(m);
    if (p && p->contentClass == MIME_CONTENT_TEXT &&
        (p->encoding == MIME_ENCODING_QUOTED || p->encoding == MIME_ENCODING_BASE64)) {
        ps.bodyMode = p->encoding == MIME_ENCODING_QUOTED ? kQuoted : kBase64;
        p->bodyDecoded = true;
    }
}

// Room for the body that begins at s, taken at once: a body kept line by line would otherwise
// grow its string step by step, copying what it holds at every step (for an attachment of a
// megabyte that is most of the parse). Its extent is what the block shows up to the next
// delimiter line of the innermost level, or the rest of the block; the decoded forms take less.
void reserveBody(Message* m, const char* s, size_t n)
{
    constexpr size_t kWorthIt = 256;  // below this a step or two cost little
    Part* p = currentPart(m);
    if (n < kWorthIt || m->parse.closed || !p || p->contentClass == MIME_CONTENT_MULTIPART)
        return;
    size_t extent = n;
    if (const auto& b = m->boundaries[size_t(m->currentBoundary)]; b && !b->empty()) {
        const char* from = s;
        const char* end = s + n;
        while (const char* q = static_cast<const char*>(memmem(from, size_t(end - from), b->data(), b->size()))) {
            const size_t at = size_t(q - s);
            if (at >= 2 && q[-1] == '-' && q[-2] == '-' && (at == 2 || q[-3] == '\n')) {
                extent = at - 2;
                break;
            }
            from = q + 1;
        }
    }
    if (extent < kWorthIt)
        return;
    const int mode = m->parse.bodyMode;
    // Raw lines gain a CR where the text had bare line feeds: a little headroom for that.
    const size_t room = mode == kBase64 ? extent / 4 * 3 + 3 : mode == kQuoted ? extent : extent + extent / 64 + 2;
    if (p->body.capacity() - p->body.size() < room)
        p->body.reserve(p->body.size() + room);
}

// A line of "--" and a boundary of an open level, then "--" or nothing, then only blanks.
// The innermost level is tried first; an enclosing one closes the levels inside it.
bool matchDelimiter(const Message* m, std::string_view rest, int& level, bool& closing)
{
    for (int k = m->currentBoundary; k >= 0; --k) {
        const auto& b = m->boundaries[size_t(k)];
        if (!b || b->empty() || rest.size() < b->size() || rest.compare(0, b->size(), *b) != 0)
            continue;
        std::string_view tail = rest.substr(b->size());
        const bool close = tail.size() >= 2 && tail[0] == '-' && tail[1] == '-';
        if (close)
            tail.remove_prefix(2);
        bool blanks = true;
        for (char c : tail)
            blanks = blanks && isWsp(c);
        if (!blanks)
            continue;
        level = k;
        closing = close;
        return true;
    }
    return false;
}

bool delimiter(Message* m, int level, bool closing)
{
    ParseState& ps = m->parse;
    // The line end before a delimiter belongs to the delimiter.
    if (Part* p = currentPart(m); p && ps.trailingBreak && p->body.size() >= 2)
        p->body.resize(p->body.size() - 2);
    ps.trailingBreak = false;
    ps.joinEpilogue = false;
    ps.quad = 0;
    ps.quadCount = 0;
    if (closing) {
        m->currentBoundary = level > 0 ? level - 1 : 0;
        if (level == 0)
            ps.closed = true;  // what follows the outermost close is epilogue only
        m->currentPart = 0;
        ps.bodyMode = kRaw;
        ps.joinEpilogue = true;
        return true;
    }
    m->currentBoundary = level;
    if (createPart(m) < 0)
        return false;
    m->lastHeader = nullptr;  // a fold never continues a header the parser did not read
    m->parserState |= kHeaders;
    return true;
}

void appendQuoted(Part* p, ParseState& ps, const char* s, size_t n)
{
    // "=" at the end, transport padding allowed after it, is a soft line break; other trailing
    // blanks are text (as the body decoder and other readers keep them).
    size_t last = n;
    while (last > 0 && isWsp(s[last - 1]))
        --last;
    const bool soft = last > 0 && s[last - 1] == '=';
    if (soft)
        n = last - 1;
    std::string& out = p->body;
    size_t i = 0;
    while (i < n) {
        const char* eq = static_cast<const char*>(std::memchr(s + i, '=', n - i));
        const size_t plain = eq ? size_t(eq - s) - i : n - i;
        out.append(s + i, plain);
        i += plain;
        if (i >= n)
            break;
        int hi = -1, lo = -1;
        if (i + 2 < n) {
            hi = hexValue(s[i + 1]);
            lo = hexValue(s[i + 2]);
        }
        if (hi >= 0 && lo >= 0) {
            out.push_back(char(hi * 16 + lo));
            i += 3;
        } else {
            out.push_back('=');  // not an escape: kept as written
            ++i;
        }
    }
    if (!soft)
        out += "\r\n";
    ps.trailingBreak = !soft;
}

void appendBase64(Part* p, ParseState& ps, const char* s, size_t n)
{
    std::string& out = p->body;
    uint32_t quad = ps.quad;
    int count = ps.quadCount;
    for (size_t i = 0; i < n; ++i) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        const int v = kBase64Values.v[c];
        if (v >= 0) {
            quad = (quad << 6) | uint32_t(v);
            if (++count == 4) {
                const char bytes[3] = {char(quad >> 16), char(quad >> 8), char(quad)};
                out.append(bytes, 3);
                quad = 0;
                count = 0;
            }
        } else if (c == '=') {
            if (count == 2)
                out.push_back(char(quad >> 4));
            else if (count == 3) {
                const char bytes[2] = {char(quad >> 10), char(quad >> 2)};
                out.append(bytes, 2);
            }
            quad = 0;
            count = 0;
        }
    }
    ps.quad = quad;
    ps.quadCount = count;
    ps.trailingBreak = false;
}

// One complete body line without its line end (CR and NUL already dropped).
bool bodyLine(Message* m, const char* s, size_t n)
{
    ParseState& ps = m->parse;
    if (!ps.closed && n >= 2 && s[0] == '-' && s[1] == '-') {
        int level = 0;
        bool closing = false;
        if (matchDelimiter(m, std::string_view(s + 2, n - 2), level, closing))
            return delimiter(m, level, closing);
    }
    Part* p = currentPart(m);
    if (!p)
        return false;
    switch (ps.bodyMode) {
    case kQuoted: appendQuoted(p, ps, s, n); break;
    case kBase64: appendBase64(p, ps, s, n); break;
    default: {
        std::string& out = p->body;
        if (ps.joinEpilogue) {
            // The epilogue joins part 0's body on a line of its own.
            ps.joinEpilogue = false;
            if (!out.empty() && out.back() != '\n')
                out += "\r\n";
        }
        out.reserve(out.size() + n + 2);
        out.append(s, n);
        out += "\r\n";
        ps.trailingBreak = true;
    }
    }
    return true;
}

// "Name: value" of a header line (a blank before the colon allowed); false for the separator
// line of a mailbox file and for a continuation line.
bool splitHeaderLine(std::string_view line, std::string_view& name, std::string_view& value)
{
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.remove_suffix(1);
    if (line.size() >= 5 && equalsNoCase(line.substr(0, 5), "From "))
        return false;
    size_t stop = line.find_first_of(" \t:");
    if (stop != std::string_view::npos && line[stop] != ':' && stop > 0) {
        // "Name : value" is still a header.
        const size_t colon = line.find_first_not_of(" \t", stop);
        if (colon != std::string_view::npos && line[colon] == ':')
            stop = colon;
    }
    if (stop == std::string_view::npos || line[stop] != ':')
        return false;
    name = trimmed(line.substr(0, stop));
    value = trimmed(line.substr(stop + 1));
    return true;
}

// The entry a line read early took, when it still holds that header in the current part.
HeaderEntry* entryReadEarly(Message* m)
{
    ParseState& ps = m->parse;
    HeaderEntry* e = ps.readEntry;
    std::string_view name, value;
    if (!e || ps.readPart != currentPart(m) || e->deleted() || !splitHeaderLine(ps.line, name, value) ||
        !equalsNoCase(e->name, name))
        return nullptr;
    return e;
}

// The pending line once more, folded since it was read early: the whole line into its entry.
bool rereadHeader(Message* m)
{
    ParseState& ps = m->parse;
    ps.foldedSinceRead = false;
    HeaderEntry* e = entryReadEarly(m);
    ps.readEntry = nullptr;
    if (!e) {
        // The entry went meanwhile: a header of its own.
        const bool ok = parseHeaderLine(m, ps.line);
        ps.readEntry = ok ? m->lastHeader : nullptr;
        ps.readPart = currentPart(m);
        return ok;
    }
    std::string_view name, value;
    splitHeaderLine(ps.line, name, value);
    ps.readEntry = e;
    return setParsedHeader(m, currentPart(m), e->name, value, e);
}

bool dispatchHeader(Message* m)
{
    ParseState& ps = m->parse;
    ps.pendingHeader = false;
    bool ok = true;
    if (!ps.readEntry)
        ok = parseHeaderLine(m, ps.line);
    else if (ps.foldedSinceRead)
        ok = rereadHeader(m);
    ps.readEntry = nullptr;
    ps.readPart = nullptr;
    ps.foldedSinceRead = false;
    ps.line.clear();
    return ok;
}

// A header line that the block completes is read at once, so that a caller who feeds a block
// of headers can read them back; should the next block begin with a fold, dispatchHeader reads
// the line again whole. A line with no value yet (its text may all be in the fold) or that
// continues another waits for the next line as before.
bool readPendingHeader(Message* m)
{
    ParseState& ps = m->parse;
    std::string_view name, value;
    if (!ps.pendingHeader || !splitHeaderLine(ps.line, name, value) || value.empty())
        return true;
    if (ps.readEntry)
        return !ps.foldedSinceRead || rereadHeader(m);
    const std::string line = ps.line;
    if (!parseHeaderLine(m, line))
        return false;
    ps.readEntry = m->lastHeader;
    ps.readPart = currentPart(m);
    return true;
}

// The work line ended with a line feed.
bool lineDone(Message* m)
{
    ParseState& ps = m->parse;
    if (m->parserState & kHeaders) {
        if (ps.line.empty()) {
            startBody(m);
            return true;
        }
        // A delimiter ends a part whose headers lack their empty line.
        int level = 0;
        bool closing = false;
        if (!ps.closed && ps.line.size() >= 2 && ps.line[0] == '-' && ps.line[1] == '-' &&
            matchDelimiter(m, std::string_view(ps.line).substr(2), level, closing)) {
            startBody(m);
            ps.line.clear();
            return delimiter(m, level, closing);
        }
        // Dispatched when the next line begins: a blank or tab there continues this one,
        // also across the edge of a block.
        ps.pendingHeader = true;
        return true;
    }
    const bool ok = bodyLine(m, ps.line.data(), ps.line.size());
    ps.line.clear();
    return ok;
}

// A body line that lies whole in the block, read in place.
bool bodyLineInPlace(Message* m, const char* s, size_t n)
{
    if (n > 0 && s[n - 1] == '\r')
        --n;
    if (!std::memchr(s, '\r', n) && !std::memchr(s, '\0', n))
        return bodyLine(m, s, n);
    ParseState& ps = m->parse;
    appendClean(ps.line, s, n);
    return lineDone(m);
}

}  // namespace

bool parseHeaderLine(Message* m, std::string_view line)
{
    Part* p = currentPart(m);
    if (!p)
        return false;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.remove_suffix(1);
    if (line.size() >= 5 && equalsNoCase(line.substr(0, 5), "From "))
        return true;  // the separator line of a mailbox file
    std::string_view name, value;
    if (!splitHeaderLine(line, name, value)) {
        // A continuation of the last header.
        // Only a header of this part goes on: the last one set may lie in another part, made
        // current since.
        HeaderEntry* h = m->lastHeader;
        if (!h || h->deleted() || h->index >= p->headers.size() || p->headers[h->index].get() != h) {
            setError(TV_ERROR_INVALID_MESSAGE_HEADER);
            return false;
        }
        const std::string_view more = trimmed(line);
        if (more.empty())
            return true;
        std::string joined;
        joined.reserve(h->value.size() + 1 + more.size());
        joined += h->value;
        joined += ' ';
        joined += more;
        // The entry's own name: read into a new string before the entry takes that one.
        return setParsedHeader(m, p, h->name, joined, h);
    }
    bool repeat = false;
    if (equalsNoCase(name, "Received")) {
        if (findHeader(p, "Received")) {
            m->parserState |= kRepeatedReceived;
            ++p->repeatCount;
            repeat = true;
        } else {
            m->parserState &= ~kRepeatedReceived;
        }
    } else if (equalsNoCase(name, "To") || equalsNoCase(name, "Cc") || equalsNoCase(name, "Bcc")) {
        if (findHeader(p, name)) {
            m->parserState |= kRepeatedRecipient;  // the new value replaces the old
            ++p->repeatCount;
        } else {
            m->parserState &= ~kRepeatedRecipient;
        }
    } else if (!singleHeader(name) && findHeader(p, name)) {
        repeat = true;
    }
    return setParsedHeader(m, p, name, value, nullptr, repeat);
}

bool feedParser(Message* m, const char* data, size_t size)
{
    ParseState& ps = m->parse;
    size_t i = 0;
    while (i < size) {
        if (ps.afterCr) {
            ps.afterCr = false;
            if (data[i] == '\n') {
                ++i;
                continue;
            }
        }
        if (ps.pendingHeader) {
            const char c = data[i];
            if (c == '\0') {
                ++i;
                continue;
            }
            if (isWsp(c)) {
                ps.pendingHeader = false;  // a fold: the header goes on with this blank
                ps.foldedSinceRead = ps.readEntry != nullptr;
            } else if (!dispatchHeader(m)) {
                syncLineStart(m);
                return false;
            }
        }
        if (ps.sizeBody && ps.line.empty() && !(m->parserState & kHeaders)) {
            ps.sizeBody = false;
            reserveBody(m, data + i, size - i);
        }
        if ((m->parserState & kSkipLeading) && ps.line.empty()) {
            // A new message: everything before its first letter or digit is dropped.
            if (!isAlnum(static_cast<unsigned char>(data[i]))) {
                ++i;
                continue;
            }
            m->parserState &= ~kSkipLeading;
            m->lastHeader = nullptr;  // the defaults of a new part 0 take no folded lines
        }
        const char* start = data + i;
        const size_t rest = size - i;
        const char* lf = static_cast<const char*>(std::memchr(start, '\n', rest));
        size_t n = lf ? size_t(lf - start) : rest;
        size_t used = n + (lf ? 1 : 0);  // the line and its end
        bool ended = lf != nullptr;
        // A CR ends a line too, alone or before its LF, as mail readers take it: a text with CR
        // line ends keeps its lines.
        if (const void* cr = std::memchr(start, '\r', n)) {
            n = size_t(static_cast<const char*>(cr) - start);
            ended = true;
            if (n + 1 < rest) {
                used = n + (start[n + 1] == '\n' ? 2 : 1);
            } else {
                used = n + 1;
                ps.afterCr = true;  // its LF may begin the next block
            }
        }
        bool ok = true;
        if (ended && ps.line.empty() && !(m->parserState & kHeaders)) {
            ok = bodyLineInPlace(m, start, n);
        } else {
            appendClean(ps.line, start, n);
            if (ended)
                ok = lineDone(m);
        }
        i += used;
        if (!ok) {
            syncLineStart(m);
            return false;
        }
    }
    const bool ok = readPendingHeader(m);
    syncLineStart(m);
    return ok;
}

bool finishParser(Message* m)
{
    ParseState& ps = m->parse;
    const bool openLine = !ps.line.empty() || ps.pendingHeader;
    // Quoted-printable decoded as it is read (text), or kept as read and decoded on extraction
    // (any other type): either way the line end added below is no data.
    const Part* open = currentPart(m);
    const bool quoted =
        !(m->parserState & kHeaders) &&
        (ps.bodyMode == kQuoted || (open && open->encoding == MIME_ENCODING_QUOTED && !open->bodyDecoded));
    if (openLine && !feedParser(m, "\r\n", 2))
        return false;
    // A last header line waits for a fold that can no longer come.
    if (ps.pendingHeader && !dispatchHeader(m))
        return false;
    ps.afterCr = false;
    // The line end that closed an open quoted-printable line is no text of the part; nor is the
    // last line end of a multipart cut off before its closing delimiter, which would have
    // belonged to that delimiter.
    if (Part* p = currentPart(m); p && !(m->parserState & kHeaders) && ps.trailingBreak && p->body.size() >= 2 &&
                                  (m->currentPart > 0 || (openLine && quoted)))
        p->body.resize(p->body.size() - 2);
    ps.trailingBreak = false;
    m->currentBoundary = 0;  // parts added later belong to the outermost level
    m->currentPart = 0;
    return true;
}

namespace {

void setGrowth(Message* m, uint64_t size)
{
    const uint64_t step = 4096 * (((size + 2) / 4096 + 1) / 16 + 1);
    m->growthStep = uint32_t(std::min<uint64_t>(step, 1u << 30));
}

bool importFile(Message* m, const char* name)
{
    if (!name || !*name) {
        setError(TV_ERROR_INVALID_FILE_NAME);
        return false;
    }
    struct stat st {};
    if (::stat(name, &st) != 0) {
        setError(errno == ENOENT || errno == ENOTDIR ? TV_ERROR_FILE_NOT_FOUND : TV_ERROR_ACCESS_DENIED);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        setError(TV_ERROR_INVALID_FILE_TYPE);
        return false;
    }
    const int fd = ::open(name, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        setError(TV_ERROR_ACCESS_DENIED);
        return false;
    }
    setGrowth(m, uint64_t(st.st_size));
    char block[4096];
    bool ok = true;
    for (;;) {
        const ssize_t n = ::read(fd, block, sizeof block);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            setError(TV_ERROR_FILE_READ_FAILED);
            ok = false;
            break;
        }
        if (n == 0)
            break;
        if (!feedParser(m, block, size_t(n))) {
            ok = false;
            break;
        }
    }
    ::close(fd);
    return ok;
}

bool importText(Message* m, const char* text, size_t size)
{
    setGrowth(m, size);
    return feedParser(m, text, size);
}

int importMessage(int hMessage, uint32_t mode, const void* lpv, uint32_t size)
{
    if (!MimeResetMessage(hMessage))
        return 0;
    Message* m = findMessage(hMessage);
    if (!m)
        return 0;
    mode &= 0xFFFF;
    if (mode == MIME_IMPORT_DEFAULT)
        mode = (lpv && *static_cast<const char*>(lpv)) ? MIME_IMPORT_FILE : MIME_IMPORT_CLIPBOARD;
    bool ok = false;
    switch (mode) {
    case MIME_IMPORT_FILE: ok = importFile(m, static_cast<const char*>(lpv)); break;
    case MIME_IMPORT_CLIPBOARD: {
        std::string text;
        if (!clipboard::readText(text)) {
            setError(TV_ERROR_CLIPBOARD_UNAVAILABLE);
            return 0;
        }
        if (text.empty()) {
            setError(TV_ERROR_CLIPBOARD_EMPTY);
            return 0;
        }
        ok = importText(m, text.data(), text.size());
        break;
    }
    case MIME_IMPORT_MEMORY: {
        if (!lpv) {
            setError(TV_ERROR_INVALID_PARAMETER);
            return 0;
        }
        const char* text = static_cast<const char*>(lpv);
        ok = importText(m, text, size ? size : std::strlen(text));
        break;
    }
    case MIME_IMPORT_HGLOBAL: {
        TV_HGLOBAL block = static_cast<TV_HGLOBAL>(const_cast<void*>(lpv));
        const char* text = block ? static_cast<const char*>(TvGlobalLock(block)) : nullptr;
        if (!text) {
            setError(TV_ERROR_INVALID_PARAMETER);
            return 0;
        }
        // Never past the block, whether the length is given or found by the zero.
        const size_t capacity = TvGlobalSize(block);
        const size_t length = size ? std::min<size_t>(size, capacity) : strnlen(text, capacity);
        ok = importText(m, text, length);
        TvGlobalUnlock(block);
        break;
    }
    default: setError(TV_ERROR_INVALID_PARAMETER); return 0;
    }
    if (!ok || !finishParser(m))
        return 0;
    setError(0);
    return 1;
}

int createMessageEx(uint32_t mode, const void* lpv, uint32_t size)
{
    const int h = MimeCreateMessage();
    if (h == INVALID_MESSAGE)
        return INVALID_MESSAGE;
    if (mode == 0 && lpv == nullptr)
        return h;
    if (!importMessage(h, mode, lpv, size)) {
        const uint32_t code = tv::GetLastError();
        MimeDeleteMessage(h);
        setError(code);
        return INVALID_MESSAGE;
    }
    return h;
}

bool namedMode(uint32_t mode, const void* lpv)
{
    mode &= 0xFFFF;
    return mode == MIME_IMPORT_FILE || (mode == MIME_IMPORT_DEFAULT && lpv);
}

}  // namespace
}  // namespace mime

using namespace mime;

extern "C" {

MIMEAPI int MimeParseBufferA(int hMessage, const char* lpszBuffer, int cbBuffer)
{
    Message* m = findMessage(hMessage);
    if (!m)
        return 0;
    if (!lpszBuffer || cbBuffer < 0) {
        setError(TV_ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (!findPart(m, 0) || !feedParser(m, lpszBuffer, size_t(cbBuffer)))
        return 0;
    setError(0);
    return 1;
}

MIMEAPI int MimeParseBufferW(int hMessage, const char16_t* lpszBuffer, int cbBuffer)
{
    if (!lpszBuffer || cbBuffer < 0) {
        setError(TV_ERROR_INVALID_PARAMETER);
        return 0;
    }
    const std::string text = tv::Utf16ToUtf8(std::u16string_view(lpszBuffer, size_t(cbBuffer)));
    return MimeParseBufferA(hMessage, text.data(), int(text.size()));
}

MIMEAPI int MimeParseHeaderA(int hMessage, const char* lpszBuffer)
{
    Message* m = findMessage(hMessage);
    if (!m)
        return 0;
    if (!lpszBuffer) {
        setError(TV_ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (!parseHeaderLine(m, lpszBuffer))
        return 0;
    setError(0);
    return 1;
}

MIMEAPI int MimeParseHeaderW(int hMessage, const char16_t* lpszBuffer)
{
    if (!lpszBuffer) {
        setError(TV_ERROR_INVALID_PARAMETER);
        return 0;
    }
    return MimeParseHeaderA(hMessage, fromW8(lpszBuffer).c_str());
}

MIMEAPI int MimeImportMessageExA(int hMessage, uint32_t dwImportMode, uint32_t, const void* lpvMessage,
                                 uint32_t dwMessageSize)
{
    return importMessage(hMessage, dwImportMode, lpvMessage, dwMessageSize);
}

MIMEAPI int MimeImportMessageExW(int hMessage, uint32_t dwImportMode, uint32_t, const void* lpvMessage,
                                 uint32_t dwMessageSize)
{
    if (namedMode(dwImportMode, lpvMessage)) {
        const std::string name = fromW8(static_cast<const char16_t*>(lpvMessage));
        return importMessage(hMessage, dwImportMode, name.empty() ? nullptr : name.c_str(), dwMessageSize);
    }
    return importMessage(hMessage, dwImportMode, lpvMessage, dwMessageSize);
}

MIMEAPI int MimeImportMessageA(int hMessage, const char* lpszFileName)
{
    return importMessage(hMessage, MIME_IMPORT_DEFAULT, lpszFileName, 0);
}

MIMEAPI int MimeImportMessageW(int hMessage, const char16_t* lpszFileName)
{
    return MimeImportMessageExW(hMessage, MIME_IMPORT_DEFAULT, 0, lpszFileName, 0);
}

MIMEAPI int MimeCreateMessageExA(uint32_t dwImportMode, uint32_t, const void* lpvMessage, uint32_t dwMessageSize)
{
    return createMessageEx(dwImportMode, lpvMessage, dwMessageSize);
}

MIMEAPI int MimeCreateMessageExW(uint32_t dwImportMode, uint32_t, const void* lpvMessage, uint32_t dwMessageSize)
{
    if (namedMode(dwImportMode, lpvMessage)) {
        const std::string name = fromW8(static_cast<const char16_t*>(lpvMessage));
        return createMessageEx(dwImportMode, name.empty() ? nullptr : name.c_str(), dwMessageSize);
    }
    return createMessageEx(dwImportMode, lpvMessage, dwMessageSize);
}

}  // extern "C"
