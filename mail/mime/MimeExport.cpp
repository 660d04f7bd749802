// Message export: header order and withheld headers, folding, multipart delimiters, and the
// delivery of the text to a file, the clipboard, a caller's buffer or a new memory block.
#include "MimeClipboard.h"
#include "MimeHugePages.h"
#include "MimeInternal.h"
#include "Text.h"
#include "TovrinMemory.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

namespace mime {
namespace {

constexpr const char* kOrder[] = {
    "Received",
    "Return-Path",
    "From",
    "To",
    "Date",
    "Subject",
    "Cc",
    "Bcc",
    "Reply-To",
    "Organization",
    "Priority",
    "Importance",
    "Precedence",
    "Message-Id",
    "MIME-Version",
    "Original-Recipient",
    "Content-Description",
    "Content-Type",
    "Content-Transfer-Encoding",
    "Content-Disposition",
    "Content-Length",
    "Content-Id",
    "X-Mailer",
    "X-MimeOLE",
    "X-Sender",
    "X-Priority",
    "X-Attachments",
    "X-Loop-Detect",
    "X400-Received",
    "X-UIDL",
    "References",
    "In-Reply-To",
    "Thread-Topic",
    "Thread-Index",
    "Status",
};

constexpr const char* kWithheld[] = {
    "Bcc",           "Received",      "Return-Path",          "Status", "X400-Received",          "X-AntiAbuse",
    "X-Loop-Detect", "X-ME-Bayesian", "X-MIME-Autoconverted", "X-Spam", "X-Spam-Checker-Version",
};

template <size_t N>
bool inList(const char* const (&list)[N], std::string_view name)
{
    for (const char* n : list)
        if (equalsNoCase(n, name))
            return true;
    return false;
}

// Mail lines carry at most 998 octets before their CR LF (RFC 5322 2.1.1, RFC 5321 4.5.3.1.6).
constexpr size_t kMaxWireLine = 998;

// A multipart container never carries quoted-printable or base64: its body is plain
// preamble text, and readers reject the combination. A body that goes out quoted-printable
// for its long lines (requoted) says so.
std::string_view wireValue(const Part& p, const HeaderEntry& h, bool requoted)
{
    if (equalsNoCase(h.name, "Content-Transfer-Encoding")) {
        if (requoted)
            return "quoted-printable";
        const int enc = encodingNumber(h.value);
        if (p.contentClass == MIME_CONTENT_MULTIPART && (enc == MIME_ENCODING_QUOTED || enc == MIME_ENCODING_BASE64))
            return "7bit";
    }
    return h.value;
}

const HeaderEntry* encodingEntry(const Part& p)
{
    for (const auto& h : p.headers)
        if (!h->deleted() && equalsNoCase(h->name, "Content-Transfer-Encoding"))
            return h.get();
    return nullptr;
}

bool hasLongLine(std::string_view text, size_t limit = kMaxWireLine)
{
    size_t start = 0;
    while (start < text.size()) {
        const void* nl = std::memchr(text.data() + start, '\n', text.size() - start);
        size_t end = nl ? size_t(static_cast<const char*>(nl) - text.data()) : text.size();
        size_t length = end - start;
        if (nl && length > 0 && text[end - 1] == '\r')
            --length;
        if (length > limit)
            return true;
        start = end + 1;
    }
    return false;
}

bool encodedOnExport(const Part& p)
{
    return !p.body.empty() && p.bodyDecoded && p.contentClass != MIME_CONTENT_MULTIPART &&
           (p.encoding == MIME_ENCODING_QUOTED || p.encoding == MIME_ENCODING_BASE64);
}

// A body written as it is (7bit, 8bit or binary) with a line over 998 octets goes out
// quoted-printable instead, which keeps every line short and reads back as the same bytes.
// Containers and message parts, which may carry no such encoding, keep their bodies.
bool requotedOnExport(const Part& p)
{
    if (p.body.empty() || encodedOnExport(p) || p.contentClass == MIME_CONTENT_MULTIPART ||
        p.contentClass == MIME_CONTENT_MESSAGE)
        return false;
    const HeaderEntry* cte = encodingEntry(p);
    const int enc = cte ? encodingNumber(cte->value) : MIME_ENCODING_7BIT;
    if (enc != MIME_ENCODING_7BIT && enc != MIME_ENCODING_8BIT && enc != MIME_ENCODING_BINARY)
        return false;
    return hasLongLine(p.body);
}

// Quoted-printable and base64 lines carry at most 76 characters (RFC 2045 6.7, 6.8).
constexpr size_t kMaxQuotedLine = 76;

// A body of that encoding kept as it came (an attachment read from message text), whose lines
// are longer than the encoding allows.
bool keptWithLongLines(const Part& p, int encoding)
{
    if (p.body.empty() || encodedOnExport(p) || p.contentClass == MIME_CONTENT_MULTIPART ||
        p.contentClass == MIME_CONTENT_MESSAGE)
        return false;
    const HeaderEntry* cte = encodingEntry(p);
    return cte && encodingNumber(trimmed(cte->value)) == encoding && hasLongLine(p.body, kMaxQuotedLine);
}

// Each line of body without its line end, then its line end as it was (CR LF, LF or none).
template <class Line>
void forEachLine(std::string_view body, Line&& line)
{
    for (size_t start = 0; start < body.size();) {
        const size_t nl = body.find('\n', start);
        size_t end = nl == std::string_view::npos ? body.size() : nl;
        const size_t next = nl == std::string_view::npos ? body.size() : nl + 1;
        if (end > start && body[end - 1] == '\r')
            --end;
        line(body.substr(start, end - start), body.substr(end, next - end));
        start = next;
    }
}

// A quoted-printable body kept as it came (an attachment read from message text) whose lines
// are too long for it goes out re-wrapped; its decoded bytes stay the same.
bool rewrappedOnExport(const Part& p) { return keptWithLongLines(p, MIME_ENCODING_QUOTED); }

// A base64 body kept as it came (an attachment read from message text) with lines longer than
// base64 allows (76) goes out re-wrapped: decoders skip line breaks, so its bytes stay the same.
bool rewrappedBase64OnExport(const Part& p) { return keptWithLongLines(p, MIME_ENCODING_BASE64); }

// Breaks each line longer than 76 characters after every 76th; line ends stay as they are.
void rewrapBase64(std::string_view body, std::string& out)
{
    out.clear();
    out.reserve(body.size() + body.size() / 38);
    forEachLine(body, [&out](std::string_view line, std::string_view lineEnd) {
        for (size_t i = 0; i < line.size(); i += kMaxQuotedLine) {
            if (i > 0)
                out += "\r\n";
            out += line.substr(i, kMaxQuotedLine);
        }
        out += lineEnd;
    });
}

// How many characters at line[i] stay together: an "=XX" escape; a "=" and the character after
// it, whatever that is, so that a soft break never follows a "=" (readers take "==" as one "=",
// and a lone "=" before the break would join it); otherwise one.
size_t quotedToken(std::string_view line, size_t i)
{
    if (line[i] != '=')
        return 1;
    if (i + 2 < line.size() && hexValue(line[i + 1]) >= 0 && hexValue(line[i + 2]) >= 0)
        return 3;
    return std::min<size_t>(2, line.size() - i);
}

// Breaks each line of quoted-printable text longer than 76 characters with soft line breaks
// between whole escapes, so readers decode the same bytes; line ends and shorter lines stay as
// they are.
void rewrapQuoted(std::string_view body, std::string& out)
{
    out.clear();
    out.reserve(body.size() + body.size() / 24);
    forEachLine(body, [&out](std::string_view line, std::string_view lineEnd) {
        size_t column = 0;
        for (size_t i = 0; i < line.size();) {
            if (column + line.size() - i <= kMaxQuotedLine) {
                out += line.substr(i);
                break;
            }
            const size_t token = quotedToken(line, i);
            if (column + token > kMaxQuotedLine - 1) {
                out += "=\r\n";
                column = 0;
            }
            out += line.substr(i, token);
            column += token;
            i += token;
        }
        out += lineEnd;
    });
}

// Quoted-printable that keeps the body's CR LF line ends as line ends (RFC 2045 6.7), each line
// encoded by the body encoder: the text reads back as it was, and its lines are short.
void qpEncodeLines(std::string_view body, std::string& out)
{
    std::string line;
    out.clear();
    for (size_t start = 0;;) {
        const size_t end = body.find("\r\n", start);
        qpEncode(body.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start), line);
        out += line;
        if (end == std::string_view::npos)
            break;
        out += "\r\n";
        start = end + 2;
    }
}

// Counts the longest line a write produces (CR LF not counted).
struct LineSink {
    size_t line = 0, longest = 0;
    LineSink& operator+=(std::string_view s)
    {
        for (char c : s)
            *this += c;
        return *this;
    }
    LineSink& operator+=(char c)
    {
        if (c == '\n')
            line = 0;
        else if (c != '\r' && ++line > longest)
            longest = line;
        return *this;
    }
    void append(const char* s, size_t k) { *this += std::string_view(s, k); }
};

// Headers whose words may stand as encoded words (RFC 2047 5): not addresses, dates,
// identifiers, traces or content parameters.
bool wordsAllowed(std::string_view name)
{
    static constexpr const char* kStructured[] = {"Date",
                                                  "Message-Id",
                                                  "In-Reply-To",
                                                  "References",
                                                  "Received",
                                                  "Return-Path",
                                                  "Resent-Date",
                                                  "Resent-Message-Id",
                                                  "MIME-Version",
                                                  "Content-Type",
                                                  "Content-Transfer-Encoding",
                                                  "Content-Id",
                                                  "Content-Disposition",
                                                  "Content-MD5",
                                                  "Content-Length"};
    return !isAddressHeader(name) && !inList(kStructured, name);
}

template <typename Sink>
void writeHeaderLine(Sink& out, std::string_view name, std::string_view value)
{
    if (name.empty() || value.empty())
        return;
    out += name;
    out += ": ";
    if (value.size() <= 71) {
        out += value;
        out += "\r\n";
        return;
    }
    // Fold at the first blank after 72 gathered characters; a run without blanks stays whole.
    size_t lineStart = 0, i = 0, gathered = 0;
    bool continuation = false;
    while (i < value.size()) {
        if (isBlank(value[i]) && gathered > 72) {
            if (continuation)
                out += ' ';
            out.append(value.data() + lineStart, i - lineStart);
            out += "\r\n";
            while (i < value.size() && isBlank(value[i]))
                ++i;
            lineStart = i;
            gathered = 1;  // the leading space of the continuation line
            continuation = true;
            continue;
        }
        ++gathered;
        ++i;
    }
    if (continuation)
        out += ' ';
    out.append(value.data() + lineStart, value.size() - lineStart);
    out += "\r\n";
}

// How the headers of one part go out: the message's word settings, and whether its body is
// requoted.
struct PartWire {
    const Message* m;
    const Part* p;
    bool requoted;
};

// Runs longer than this are broken up when a header would pass the line limit.
constexpr size_t kLongRun = 76;

// RFC 2231 pieces of a parameter value: short enough for a folded line. Our reader joins any
// number of them up to its bound on a name's length.
constexpr size_t kPieceLength = 64;

// The parameters our reader joins from RFC 2231 pieces, and the only ones that grow long.
bool namedParameter(std::string_view attribute)
{
    return equalsNoCase(attribute, "name") || equalsNoCase(attribute, "filename");
}

bool printableAscii(std::string_view s)
{
    for (unsigned char c : s)
        if (c < 0x20 || c > 0x7E)
            return false;
    return true;
}

// One "name" or "filename" parameter with a run too long for a line. Plain ASCII goes out as
// RFC 2231 pieces (name*0="..."; name*1="..."), which readers join as they stand; a value with
// encoded words or 8-bit bytes as encoded words inside the quotes, as non-ASCII names are
// always written, each word short and the blanks between them folding points.
void appendFoldableParameter(std::string& out, std::string_view attribute, std::string_view value, const Message* m)
{
    if (value.size() >= 2 && value.front() == '"') {
        const size_t last = value.rfind('"');
        value = last > 0 ? value.substr(1, last - 1) : value.substr(1);
    }
    const std::string decoded = decodeHeaderWords({}, value);
    if (decoded == value && printableAscii(value)) {
        for (size_t i = 0, piece = 0; i < value.size(); ++piece) {
            size_t end = i;
            while (end < value.size() && end - i < kPieceLength)
                end += value[end] == '\\' && end + 1 < value.size() ? 2 : 1;  // an escape stays whole
            if (piece > 0)
                out += "; ";
            out += attribute;
            out += '*';
            out += std::to_string(piece);
            out += "=\"";
            out += value.substr(i, end - i);
            out += '"';
            i = end;
        }
        return;
    }
    std::string words;
    encodeHeaderWordsSplitting(decoded, m->defaultCharset, m->defaultEncoding, 0, words);
    out += attribute;
    out += "=\"";
    out += words;
    out += '"';
}

// A parameterised value made ready for folding: "; " between parameters, and a name or file
// name with a run too long for a line in pieces; everything else as written.
void foldableParameters(std::string_view stored, const Message* m, std::string& out)
{
    out.clear();
    for (size_t pos = 0; pos <= stored.size();) {
        size_t end = pos;
        for (bool quoted = false; end < stored.size() && (quoted || stored[end] != ';'); ++end)
            if (quoted && stored[end] == '\\' && end + 1 < stored.size())
                ++end;  // an escaped mark stays inside its string
            else if (stored[end] == '"')
                quoted = !quoted;
        const std::string_view piece = trimmed(stored.substr(pos, end - pos));
        const bool first = pos == 0;
        pos = end + 1;
        if (!first)
            out += "; ";
        const size_t eq = piece.find('=');
        if (eq != std::string_view::npos && namedParameter(trimmed(piece.substr(0, eq))) && hasLongRun(piece, kLongRun))
            appendFoldableParameter(out, trimmed(piece.substr(0, eq)), trimmed(piece.substr(eq + 1)), m);
        else
            out += piece;
    }
}

template <typename Sink>
void writeEntry(Sink& out, const PartWire& w, const HeaderEntry& h)
{
    if (h.deleted())
        return;
    const std::string_view value = wireValue(*w.p, h, w.requoted);
    // A run without blanks is never broken, so a value whose folded lines would pass the line
    // limit is rewritten where its kind allows: encoded words (they fold between them and read
    // back as the value), blanks after the separators of an address list with its long names
    // as encoded words, RFC 2231 pieces of a long file name.
    if (h.name.size() + 2 + value.size() > kMaxWireLine) {
        LineSink lines;
        writeHeaderLine(lines, h.name, value);
        if (lines.longest > kMaxWireLine) {
            std::string foldable;
            if (wordsAllowed(h.name)) {
                const std::string text = h.decoded ? *h.decoded : decodeHeaderWords(h.name, h.value);
                encodeHeaderWordsSplitting(text, w.m->defaultCharset, w.m->defaultEncoding, kLongRun, foldable);
            } else if (isAddressHeader(h.name)) {
                foldableAddressList(value, w.m->defaultCharset, w.m->defaultEncoding, kLongRun, foldable);
            } else if (isParameterisedHeader(h.name)) {
                foldableParameters(value, w.m, foldable);
            } else {
                writeHeaderLine(out, h.name, value);  // dates, identifiers, traces: nowhere to break
                return;
            }
            writeHeaderLine(out, h.name, foldable);
            return;
        }
    }
    writeHeaderLine(out, h.name, value);
}

// The encoding line of a requoted body that had none.
template <typename Sink>
void writeMissingEncoding(Sink& out, const PartWire& w)
{
    if (w.requoted && !encodingEntry(*w.p))
        writeHeaderLine(out, "Content-Transfer-Encoding", "quoted-printable");
}

template <typename Sink>
void writePartZeroHeaders(Sink& out, const PartWire& w, uint32_t options)
{
    const Part& p = *w.p;
    const bool all = options & MIME_OPTION_ALLHEADERS;
    const bool keepOrder = options & MIME_OPTION_KEEPORDER;
    if (!all && !keepOrder && options != 0)
        return;  // unknown option bits alone: no header lines
    if (keepOrder) {
        for (const auto& h : p.headers)
            if (all || !inList(kWithheld, h->name))
                writeEntry(out, w, *h);
        writeMissingEncoding(out, w);
        return;
    }
    for (const char* name : kOrder) {
        if (!all && inList(kWithheld, name))
            continue;
        // Every entry of the name, so repeated headers (Received) are not lost.
        for (const auto& h : p.headers)
            if (equalsNoCase(h->name, name))
                writeEntry(out, w, *h);
    }
    for (const auto& h : p.headers) {
        if (h->deleted() || inList(kOrder, h->name) || (!all && inList(kWithheld, h->name)))
            continue;
        writeEntry(out, w, *h);
    }
    writeMissingEncoding(out, w);
}

// Whether part 0's header lines are written under these options (its body may be requoted
// only when they say so).
bool partZeroHeadersWritten(uint32_t options)
{
    if (options & MIME_OPTION_NOHEADERS)
        return false;
    return options == 0 || (options & (MIME_OPTION_ALLHEADERS | MIME_OPTION_KEEPORDER));
}

// `encoded` holds the export form of a body kept decoded, requoted or re-wrapped (made once for
// both passes).
template <typename Sink>
void writeBody(Sink& out, const Part& p, const std::string& encoded, bool converted)
{
    if (p.body.empty())
        return;
    if (converted)
        out += encoded;
    else
        out += p.body;
}

const std::string* boundaryAt(const Message* m, int index)
{
    if (index < 0 || index >= kMaxBoundaries || !m->boundaries[index])
        return nullptr;
    return &*m->boundaries[index];
}

// An open level of nesting: its boundary index and the boundary its container declared.
struct Level {
    int index;
    const std::string* boundary;
};

// The boundary a container writes: its own when it set one, else the level's.
Level levelOf(const Message* m, const Part& p, int index)
{
    return {index, p.ownsBoundary && !p.ownBoundary.empty() ? &p.ownBoundary : boundaryAt(m, index)};
}

template <typename Sink>
bool writeDelimiter(Sink& out, const Level& level, bool closing)
{
    if (!level.boundary) {
        setError(TV_ERROR_INVALID_MESSAGE_BOUNDARY);
        return false;
    }
    out += "\r\n--";
    out += *level.boundary;
    out += closing ? "--\r\n" : "\r\n";
    return true;
}

// Counts what a write would produce, so the text can go straight into its final block.
struct CountSink {
    size_t n = 0;
    CountSink& operator+=(std::string_view s)
    {
        n += s.size();
        return *this;
    }
    CountSink& operator+=(char)
    {
        ++n;
        return *this;
    }
    void append(const char*, size_t k) { n += k; }
};

struct RawSink {
    char* p;
    RawSink& operator+=(std::string_view s)
    {
        memcpy(p, s.data(), s.size());
        p += s.size();
        return *this;
    }
    RawSink& operator+=(char c)
    {
        *p++ = c;
        return *this;
    }
    void append(const char* s, size_t k) { *this += std::string_view(s, k); }
};

// One export of a message: checks, the export form of bodies kept decoded, and the writer
// that produces the text into any sink (counting first, then the final block).
class Exporter {
public:
    Exporter(Message* m, uint32_t options) : m_m(m), m_options(options) {}

    // False with the error set.
    bool prepare()
    {
        m_p0 = findPart(m_m, 0);
        if (!m_p0)
            return false;
        if (m_p0->contentClass == MIME_CONTENT_MULTIPART && !boundaryAt(m_m, m_m->currentBoundary)) {
            setError(TV_ERROR_INVALID_MESSAGE_BOUNDARY);
            return false;
        }
        m_encoded.resize(m_m->parts.size());
        m_requoted.assign(m_m->parts.size(), false);
        m_converted.assign(m_m->parts.size(), true);
        for (size_t i = 0; i < m_m->parts.size(); ++i) {
            const Part& p = *m_m->parts[i];
            if (encodedOnExport(p)) {
                m_encoded[i] = encodeBodyForExport(p);
            } else if ((i > 0 || partZeroHeadersWritten(m_options)) && requotedOnExport(p)) {
                m_requoted[i] = true;
                qpEncodeLines(p.body, m_encoded[i]);
            } else if (rewrappedOnExport(p)) {
                rewrapQuoted(p.body, m_encoded[i]);
            } else if (rewrappedBase64OnExport(p)) {
                rewrapBase64(p.body, m_encoded[i]);
            } else {
                m_converted[i] = false;
            }
        }
        CountSink count;
        if (!write(count))
            return false;
        m_length = count.n;
        return true;
    }

    size_t length() const { return m_length; }

    template <typename Sink>
    bool write(Sink& out) const
    {
        const Message* m = m_m;
        if (!(m_options & MIME_OPTION_NOHEADERS)) {
            writePartZeroHeaders(out, PartWire{m, m_p0, m_requoted[0]}, m_options);
            out += "\r\n";
        }
        writeBody(out, *m_p0, m_encoded[0], m_converted[0]);
        // A multipart message is always closed, even when its parts have all been deleted.
        if (m_p0->contentClass != MIME_CONTENT_MULTIPART)
            return true;
        // Open levels of nesting, outermost first; every level still open at the end is closed.
        std::vector<Level> open{levelOf(m, *m_p0, 0)};
        for (int i = 1; i < m->partCount(); ++i) {
            const Part& p = *m->parts[i];
            const int index = p.boundaryIndex;
            // A container that opened its level closes a sibling container left at that level.
            const bool opens = p.ownsBoundary && p.contentClass == MIME_CONTENT_MULTIPART;
            while (open.size() > 1 && (open.back().index > index || (opens && open.back().index >= index))) {
                if (!writeDelimiter(out, open.back(), true))
                    return false;
                open.pop_back();
            }
            if (!writeDelimiter(out, open.back(), false))
                return false;
            if (index != open.back().index)
                open.push_back(levelOf(m, p, index));
            const PartWire wire{m, &p, m_requoted[size_t(i)]};
            for (const auto& h : p.headers)
                writeEntry(out, wire, *h);
            writeMissingEncoding(out, wire);
            out += "\r\n";
            writeBody(out, p, m_encoded[size_t(i)], m_converted[size_t(i)]);
        }
        while (!open.empty()) {
            if (!writeDelimiter(out, open.back(), true))
                return false;
            open.pop_back();
        }
        return true;
    }

    // Writes exactly length() bytes at dst.
    void writeTo(char* dst) const
    {
        RawSink sink{dst};
        write(sink);
    }

    std::string text() const
    {
        std::string s;
        s.reserve(m_length);
        write(s);
        return s;
    }

private:
    Message* m_m;
    uint32_t m_options;
    Part* m_p0 = nullptr;
    std::vector<std::string> m_encoded;
    std::vector<bool> m_requoted;
    std::vector<bool> m_converted;  // m_encoded holds the body's export form
    size_t m_length = 0;
};

}  // namespace

namespace clipboard {
namespace {
std::atomic<Writer> g_writer{nullptr};
std::atomic<Reader> g_reader{nullptr};
}  // namespace
void setWriter(Writer writer) { g_writer.store(writer); }
void setReader(Reader reader) { g_reader.store(reader); }
bool writeText(std::string_view text)
{
    Writer w = g_writer.load();
    return w && w(text);
}
bool readText(std::string& text)
{
    Reader r = g_reader.load();
    return r && r(text);
}
}  // namespace clipboard

namespace {

bool writeWholeFile(const char* path, const std::string& text) { return writeTargetFile(path, text) == 0; }

int exportMessage(int hMessage, uint32_t mode, uint32_t options, void* target, uint32_t* size)
{
    Message* m = findMessage(hMessage);
    if (!m || !findPart(m, 0))
        return 0;
    const uint32_t bufferSize = size ? *size : 0;
    if (size)
        *size = 0;
    if (m->composed)
        options &= ~uint32_t(MIME_OPTION_KEEPORDER);

    mode &= 0xFFFF;
    if (mode == MIME_EXPORT_DEFAULT)
        mode = (target && *static_cast<const char*>(target)) ? MIME_EXPORT_FILE : MIME_EXPORT_CLIPBOARD;
    switch (mode) {
    case MIME_EXPORT_FILE:
        if (!target || !*static_cast<const char*>(target)) {
            setError(TV_ERROR_INVALID_PARAMETER);
            return 0;
        }
        break;
    case MIME_EXPORT_CLIPBOARD: break;
    case MIME_EXPORT_MEMORY:
        if (!target || !size) {
            setError(TV_ERROR_INVALID_PARAMETER);
            return 0;
        }
        if (bufferSize == 0) {
            setError(TV_ERROR_BUFFER_TOO_SMALL);
            return 0;
        }
        break;
    case MIME_EXPORT_HGLOBAL:
        if (!target) {
            setError(TV_ERROR_INVALID_PARAMETER);
            return 0;
        }
        *static_cast<TV_HGLOBAL*>(target) = nullptr;
        break;
    default: setError(TV_ERROR_INVALID_PARAMETER); return 0;
    }

    Exporter exporter(m, options);
    if (!exporter.prepare())
        return 0;
    if (exporter.length() > UINT32_MAX - 1) {
        setError(TV_ERROR_OUT_OF_MEMORY);
        return 0;
    }
    const uint32_t length = static_cast<uint32_t>(exporter.length());

    switch (mode) {
    case MIME_EXPORT_FILE:
        if (!writeWholeFile(static_cast<const char*>(target), exporter.text())) {
            setError(TV_ERROR_FILE_NOT_CREATED);
            return 0;
        }
        break;
    case MIME_EXPORT_CLIPBOARD:
        if (!clipboard::writeText(exporter.text())) {
            setError(TV_ERROR_CLIPBOARD_UNAVAILABLE);
            return 0;
        }
        break;
    case MIME_EXPORT_MEMORY: {
        char* buffer = static_cast<char*>(target);
        memset(buffer, 0, bufferSize);
        if (length > bufferSize) {
            *size = length;  // the caller learns what to ask for
            setError(TV_ERROR_BUFFER_TOO_SMALL);
            return 0;
        }
        exporter.writeTo(buffer);
        break;
    }
    case MIME_EXPORT_HGLOBAL: {
        TV_HGLOBAL block = TvGlobalAlloc(TV_GMEM_MOVEABLE, static_cast<size_t>(length) + 1);
        if (!block) {
            setError(TV_ERROR_OUT_OF_MEMORY);
            return 0;
        }
        char* data = static_cast<char*>(TvGlobalLock(block));
        if (!data) {
            TvGlobalFree(block);
            setError(TV_ERROR_INVALID_BUFFER);
            return 0;
        }
        adviseLarge(data, length);
        exporter.writeTo(data);
        data[length] = '\0';
        TvGlobalUnlock(block);
        *static_cast<TV_HGLOBAL*>(target) = block;
        break;
    }
    }
    if (size)
        *size = length;
    setError(0);
    return 1;
}

}  // namespace
}  // namespace mime

extern "C" {

MIMEAPI int MimeExportMessageExA(int hMessage, uint32_t dwExportMode, uint32_t dwExportOptions, void* lpvMessage,
                                 uint32_t* lpdwMessageSize)
{
    return mime::exportMessage(hMessage, dwExportMode, dwExportOptions, lpvMessage, lpdwMessageSize);
}

MIMEAPI int MimeExportMessageExW(int hMessage, uint32_t dwExportMode, uint32_t dwExportOptions, void* lpvMessage,
                                 uint32_t* lpdwMessageSize)
{
    const uint32_t mode = dwExportMode & 0xFFFF;
    if (mode == MIME_EXPORT_DEFAULT || mode == MIME_EXPORT_FILE) {
        tv::Utf8Arg name(static_cast<const char16_t*>(lpvMessage));
        return mime::exportMessage(hMessage, dwExportMode, dwExportOptions, const_cast<char*>(name.get()),
                                   lpdwMessageSize);
    }
    return mime::exportMessage(hMessage, dwExportMode, dwExportOptions, lpvMessage, lpdwMessageSize);
}

MIMEAPI int MimeExportMessageA(int hMessage, const char* lpszFileName)
{
    mime::Message* m = mime::findMessage(hMessage);
    if (!m)
        return 0;
    const char* name = (lpszFileName && *lpszFileName) ? lpszFileName : nullptr;
    return mime::exportMessage(hMessage, MIME_EXPORT_DEFAULT, m->exportOptions, const_cast<char*>(name), nullptr);
}

MIMEAPI int MimeExportMessageW(int hMessage, const char16_t* lpszFileName)
{
    tv::Utf8Arg name(lpszFileName);
    return MimeExportMessageA(hMessage, name);
}

MIMEAPI int MimeGetMessageSize(int hMessage, uint32_t dwOptions, uint32_t* lpdwMessageSize)
{
    if (hMessage == -1) {
        mime::setError(TV_ERROR_INVALID_HANDLE);
        return -1;
    }
    if (!lpdwMessageSize) {
        mime::setError(TV_ERROR_INVALID_PARAMETER);
        return -1;
    }
    *lpdwMessageSize = 0;
    mime::Message* m = mime::findMessage(hMessage);
    if (!m)
        return 0;
    if (m->composed)
        dwOptions &= ~uint32_t(MIME_OPTION_KEEPORDER);
    mime::Exporter exporter(m, dwOptions);
    if (!exporter.prepare())
        return 0;
    *lpdwMessageSize = static_cast<uint32_t>(exporter.length());
    mime::setError(0);
    return 1;
}

}  // extern "C"
