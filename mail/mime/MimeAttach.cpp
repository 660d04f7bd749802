// Attachments: files, memory data and inline images as parts of their own (restructuring the
// message into multipart/mixed as needed), and reading them back: names (with RFC 2231
// continuations), enumeration, search and extraction.
#include "Errors.h"
#include "Library.h"
#include "MimeHugePages.h"
#include "MimeInternal.h"
#include "Text.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace mime {
namespace {

constexpr uint32_t kEncodingMask = 0xFFFF;
// A name is read whole up to this many bytes, far above what a file system takes; a longer one
// is refused with TV_ERROR_INVALID_FILE_NAME, never cut or replaced by a made-up name.
constexpr size_t kMaxNameLength = 65535;

std::string baseName(std::string_view path)
{
    const size_t slash = path.find_last_of("/\\");
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

bool startsWithNoCase(std::string_view s, std::string_view prefix)
{
    return s.size() >= prefix.size() && equalsNoCase(s.substr(0, prefix.size()), prefix);
}

// The transfer encoding for a content class and option; 0 when the class cannot be attached.
int chooseEncoding(int contentClass, uint32_t options, bool binary)
{
    uint32_t opt = options & kEncodingMask;
    if (opt > 3)
        opt = 0;
    switch (contentClass) {
    case MIME_CONTENT_APPLICATION:
    case MIME_CONTENT_AUDIO:
    case MIME_CONTENT_IMAGE:
    case MIME_CONTENT_VIDEO: return opt == 2 ? MIME_ENCODING_UUCODE : MIME_ENCODING_BASE64;
    case MIME_CONTENT_MESSAGE:
    case MIME_CONTENT_TEXT:
        if (opt == 0)
            return binary ? MIME_ENCODING_BASE64 : MIME_ENCODING_7BIT;
        return opt == 1 ? MIME_ENCODING_BASE64 : opt == 2 ? MIME_ENCODING_UUCODE : MIME_ENCODING_QUOTED;
    case MIME_CONTENT_WIDETEXT:
        return opt == 2 ? MIME_ENCODING_UUCODE : opt == 3 ? MIME_ENCODING_QUOTED : MIME_ENCODING_BASE64;
    default: return 0;
    }
}

// Base64 of a possibly large buffer, encoded in whole-line pieces straight into its final string.
std::string base64Large(std::string_view data)
{
    constexpr size_t kLineBytes = 54;  // one 72-character line
    constexpr size_t kPiece = kLineBytes * 4096;
    if (data.size() <= kPiece)
        return base64Encode(data);
    const size_t room = (data.size() + kLineBytes - 1) / kLineBytes * 74 + 8;
    std::string body;
    body.reserve(room);
    adviseLarge(body.data(), room);
    for (size_t off = 0; off < data.size(); off += kPiece)
        body += base64Encode(data.substr(off, kPiece));
    return body;
}

// The body as it goes into the part: base64, uuencode and quoted-printable are encoded here,
// so that the stored body is what export writes.
std::string encodeForPart(int encoding, std::string_view data, std::string_view name)
{
    switch (encoding) {
    case MIME_ENCODING_BASE64: return base64Large(data);
    case MIME_ENCODING_UUCODE: return uuEncode(data, name.empty() ? std::string_view("attachment") : name);
    case MIME_ENCODING_QUOTED: return qpEncode(data);
    default: return std::string(data);
    }
}

// A file's bytes, mapped rather than copied: attachments can be large, and they are only read
// once, by the encoder.
class FileBytes {
public:
    FileBytes() = default;
    FileBytes(const FileBytes&) = delete;
    FileBytes& operator=(const FileBytes&) = delete;
    ~FileBytes()
    {
        if (m_map)
            ::munmap(m_map, m_size);
    }

    // False with the error set.
    bool open(const std::string& path)
    {
        // Opened without waiting: a pipe in the file's place is refused below, not waited on.
        const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            setError(errno == ENOENT || errno == ENOTDIR ? TV_ERROR_FILE_NOT_FOUND : TV_ERROR_ACCESS_DENIED);
            return false;
        }
        struct stat st {};
        if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            ::close(fd);
            setError(TV_ERROR_INVALID_FILE_TYPE);
            return false;
        }
        m_size = static_cast<size_t>(st.st_size);
        if (m_size > 0) {
            void* p = ::mmap(nullptr, m_size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
            if (p == MAP_FAILED) {
                ::close(fd);
                m_size = 0;
                setError(TV_ERROR_FILE_READ_FAILED);
                return false;
            }
            m_map = p;
        }
        ::close(fd);
        return true;
    }

    std::string_view bytes() const { return {static_cast<const char*>(m_map), m_size}; }

private:
    void* m_map = nullptr;
    size_t m_size = 0;
};

bool writeWholeFile(const std::string& path, std::string_view data)
{
    if (const uint32_t error = writeTargetFile(path, data)) {
        setError(error);
        return false;
    }
    return true;
}

// Makes room for an attachment: a single-part message becomes multipart (its body moving to
// part 1), and a multipart/alternative message is nested inside a new multipart/mixed one.
bool restructure(Message* m, bool alternative)
{
    Part* p0 = findPart(m, 0);
    std::string subtype;
    const bool multipart =
        partContentType(p0, &subtype) == MIME_CONTENT_MULTIPART || p0->contentClass == MIME_CONTENT_MULTIPART;
    if (m->partCount() == 1) {
        if (multipart)
            return true;
        const std::string* ct = headerValue(p0, "Content-Type");
        const std::string* cte = headerValue(p0, "Content-Transfer-Encoding");
        const std::string savedType = ct ? ct->substr(0, 127) : std::string();
        const std::string savedEncoding = cte ? cte->substr(0, 127) : std::string();
        const std::string boundary = generateBoundary(m);
        const std::string type = alternative ? "multipart/alternative" : "multipart/mixed";
        if (!setHeader(m, p0, "Content-Type", type + "; boundary=\"" + boundary + "\""))
            return false;
        const int n = createPart(m);
        if (n < 0)
            return false;
        Part* p = m->parts[n].get();
        p0 = m->parts[0].get();
        if (!setHeader(m, p, "Content-Type", savedType) || !setHeader(m, p, "Content-Transfer-Encoding", savedEncoding))
            return false;
        p->body = std::move(p0->body);
        p->bodyDecoded = p0->bodyDecoded;
        p0->body.clear();
        p0->bodyDecoded = false;
        if (!setHeader(m, p0, "Content-Transfer-Encoding", "7bit"))
            return false;
        p0->body = kPreamble;
        return true;
    }
    if (!multipart || !equalsNoCase(subtype, "alternative"))
        return true;

    // Nest the alternatives: part 0 stays the outer container with boundary 0.
    if (m->highestBoundary + 1 >= kMaxBoundaries) {
        setError(TV_ERROR_INVALID_MESSAGE_BOUNDARY);
        return false;
    }
    std::vector<std::unique_ptr<Part>> taken;
    for (size_t i = 1; i < m->parts.size(); ++i)
        taken.push_back(std::move(m->parts[i]));
    m->parts.resize(1);
    const int savedCurrent = m->currentBoundary;
    const int index = m->highestBoundary + 1;
    m->highestBoundary = index;  // before generating: the index is part of the text
    const std::string inner = generateBoundary(m);
    m->boundaries[index] = inner;
    m->currentBoundary = index;
    const int c = createPart(m);
    if (c < 0) {
        // Nothing nested: the alternatives go back as they were.
        for (auto& p : taken)
            m->parts.push_back(std::move(p));
        m->boundaries[index].reset();
        m->highestBoundary = index - 1;
        m->currentBoundary = savedCurrent;
        return false;
    }
    bool ok = true;
    {
        Part* container = m->parts[c].get();
        container->boundaryIndex = index;
        ok = setHeader(m, container, "Content-Type", "multipart/alternative; boundary=\"" + inner + "\"") &&
             setHeader(m, container, "Content-Transfer-Encoding", "7bit");
        container->boundaryIndex = index;
    }
    for (auto& p : taken) {
        p->boundaryIndex = index;
        m->parts.push_back(std::move(p));
    }
    m->currentBoundary = savedCurrent;
    if (!ok)
        return false;
    const std::string outer = m->boundaries[0] ? *m->boundaries[0] : generateBoundary(m);
    return setHeader(m, m->parts[0].get(), "Content-Type", "multipart/mixed; boundary=\"" + outer + "\"");
}

// Adds the attachment part with its headers and already encoded body; returns its number.
int addAttachmentPart(Message* m, const std::string& type, int encoding, const std::string& name, bool inlined,
                      std::string body)
{
    const int n = createPart(m);
    if (n < 0)
        return -1;
    Part* p = m->parts[n].get();
    // Inside the quotes a mark or a backslash of the name is escaped, so the name reads back whole.
    std::string quoted;
    quoted.reserve(name.size());
    for (char c : name) {
        if (c == '"' || c == '\\')
            quoted += '\\';
        quoted += c;
    }
    const std::string contentType = (inlined || name.empty()) ? type : type + "; name=\"" + quoted + "\"";
    const std::string disposition = inlined        ? std::string("inline")
                                    : name.empty() ? std::string("attachment")
                                                   : "attachment; filename=\"" + quoted + "\"";
    if (!setHeader(m, p, "Content-Type", contentType) ||
        !setHeader(m, p, "Content-Transfer-Encoding", encodingName(encoding)) ||
        !setHeader(m, p, "Content-Disposition", disposition))
        return -1;
    p->body = std::move(body);
    p->bodyDecoded = false;
    return n;
}

bool checkPartZero(Message* m)
{
    Part* p0 = findPart(m, 0);
    if (!p0)
        return false;
    if (p0->contentClass == MIME_CONTENT_MULTIPART && !m->boundaries[m->currentBoundary]) {
        setError(TV_ERROR_INVALID_MESSAGE_BOUNDARY);
        return false;
    }
    return true;
}

int attachFile(Message* m, const std::string& path, uint32_t options, const std::string& contentId)
{
    if (!checkPartZero(m))
        return 0;
    if (path.empty()) {
        setError(TV_ERROR_INVALID_FILE_NAME);
        return 0;
    }
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        setError(TV_ERROR_FILE_NOT_FOUND);
        return 0;
    }
    std::string type;
    const int contentClass = fileContentType(m, path, &type);
    if (contentClass == 0) {
        setError(TV_ERROR_UNKNOWN_FILE_TYPE);
        return 0;
    }
    const bool alternative = options & MIME_ATTACH_ALTERNATIVE;
    if (alternative && contentClass != MIME_CONTENT_TEXT) {
        setError(TV_ERROR_INVALID_FILE_TYPE);
        return 0;
    }
    FileBytes file;
    if (!file.open(path))
        return 0;
    const std::string_view data = file.bytes();
    const int encoding = chooseEncoding(contentClass, options, isBinary(data.substr(0, 4096)));
    if (encoding == 0) {
        setError(TV_ERROR_UNKNOWN_FILE_TYPE);
        return 0;
    }
    const std::string name = baseName(path);
    std::string body = encodeForPart(encoding, data, name);
    if (!restructure(m, alternative))
        return 0;
    const bool inlined = options & MIME_ATTACH_INLINE;
    const int n = addAttachmentPart(m, type, encoding, name, inlined, std::move(body));
    if (n < 0)
        return 0;
    if (!contentId.empty() && !setHeader(m, m->parts[n].get(), "Content-ID", contentId))
        return 0;
    setError(0);
    return 1;
}

// RFC 2231 bytes of an encoded value ("%E9" a byte, anything else itself).
void appendPercentDecoded(std::string& out, std::string_view text)
{
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 && hexValue(text[i + 2]) >= 0) {
            out.push_back(char(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2])));
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
}

// Bytes of the character set an RFC 2231 value names, as UTF-8 (parameterText).
std::string fromParameterCharset(std::string_view charset, const std::string& bytes)
{
    return parameterText(charset, bytes);
}

// The piece number of a parameter name "param*N" or "param*N*" (N without leading zeros, as
// writers number them); false for any other name.
bool pieceNumber(std::string_view name, std::string_view param, size_t& number, bool& encoded)
{
    if (name.size() < param.size() + 2 || !equalsNoCase(name.substr(0, param.size()), param) ||
        name[param.size()] != '*')
        return false;
    std::string_view digits = name.substr(param.size() + 1);
    encoded = !digits.empty() && digits.back() == '*';
    if (encoded)
        digits.remove_suffix(1);
    if (digits.empty() || digits.size() > 9 || (digits.size() > 1 && digits[0] == '0'))
        return false;
    number = 0;
    for (char c : digits) {
        if (c < '0' || c > '9')
            return false;
        number = number * 10 + size_t(c - '0');
    }
    return true;
}

// An RFC 2231 value: "param*=charset'language'%XX..." or the pieces "param*0", "param*1", ...
// joined, each piece plain ("param*1") or percent-encoded ("param*1*", the character set named
// by the first); empty when there are none. The pieces are gathered in one walk over the value:
// a name is bounded by its length, not by how many pieces carry it. False with the error set
// when the name is longer than kMaxNameLength.
bool joinedPieces(std::string_view value, std::string_view param, std::string& joined)
{
    auto tooLong = [] {
        setError(TV_ERROR_INVALID_FILE_NAME);
        return false;
    };
    const std::string name(param);
    // The character set and language before the text of an encoded first piece.
    auto split = [](std::string_view encoded, std::string_view& charset) {
        const size_t q1 = encoded.find('\'');
        const size_t q2 = q1 == std::string_view::npos ? q1 : encoded.find('\'', q1 + 1);
        if (q2 == std::string_view::npos)
            return encoded;
        charset = encoded.substr(0, q1);
        return encoded.substr(q2 + 1);
    };
    if (const auto whole = headerParameter(value, name + "*", SIZE_MAX)) {
        std::string_view charset;
        const std::string_view text = split(*whole, charset);
        std::string bytes;
        appendPercentDecoded(bytes, text);
        if (bytes.size() > kMaxNameLength)
            return tooLong();
        joined = fromParameterCharset(charset, bytes);
        return true;
    }
    // The first of each number counts, an encoded piece before a plain one of the same number.
    std::map<size_t, std::string> encodedPieces, plainPieces;  // copies: a value may be unescaped
    forEachParameter(value, [&](std::string_view key, std::string_view v) {
        size_t number = 0;
        bool encoded = false;
        if (pieceNumber(key, param, number, encoded))
            (encoded ? encodedPieces : plainPieces).emplace(number, v);
        return true;
    });
    // Bytes of the pieces in order. In a set whose text opens with a byte-order mark, a piece
    // with a mark of its own was encoded on its own: it begins a unit read in its own order.
    std::vector<std::string> units(1);
    size_t total = 0;
    std::string_view charset;
    for (size_t i = 0;; ++i) {
        std::string piece;
        if (const auto e = encodedPieces.find(i); e != encodedPieces.end()) {
            std::string_view text = e->second;
            if (i == 0)
                text = split(text, charset);
            appendPercentDecoded(piece, text);
        } else if (const auto p = plainPieces.find(i); p != plainPieces.end()) {
            piece = p->second;
        } else {
            break;
        }
        total += piece.size();
        if (total > kMaxNameLength)
            return tooLong();
        if (!units.back().empty() && opensWithMark(charset, units.back().size(), piece))
            units.emplace_back();
        units.back() += piece;
    }
    joined.clear();
    for (const std::string& unit : units)
        joined += fromParameterCharset(charset, unit);
    return true;
}

// A plain parameter ("filename", "name") of a header value, whole; false with the error set when
// it is longer than kMaxNameLength.
bool plainName(std::string_view value, std::string_view param, std::optional<std::string>& name)
{
    name = headerParameter(value, param, SIZE_MAX);
    if (name && name->size() > kMaxNameLength) {
        setError(TV_ERROR_INVALID_FILE_NAME);
        return false;
    }
    return true;
}

// The attachment name of part n; false with the error set when the part has no content headers.
bool attachmentName(Message* m, int n, std::string& name)
{
    Part* p = findPart(m, n);
    if (!p)
        return false;
    name.clear();
    const std::string* disposition = headerValue(p, "Content-Disposition");
    std::optional<std::string> plain;
    if (disposition && startsWithNoCase(*disposition, "attachment")) {
        if (!plainName(*disposition, "filename", plain))
            return false;
        if (plain) {
            name = std::move(*plain);
            return true;
        }
        std::string joined;
        if (!joinedPieces(*disposition, "filename", joined))
            return false;
        if (joined.empty()) {
            std::string subtype;
            const std::string* ct = headerValue(p, "Content-Type");
            std::string type = ct ? ct->substr(0, ct->find(';')) : std::string();
            char made[64];
            snprintf(made, sizeof made, "unknown_%03d", n);
            joined = made + extensionForType(normalizeBlanks(type));
        }
        name = normalizeBlanks(joined);
        return true;
    }
    const std::string* ct = headerValue(p, "Content-Type");
    if (!ct) {
        setError(TV_ERROR_NO_FILE_ATTACHMENT);
        return false;
    }
    if (!plainName(*ct, "name", plain))
        return false;
    if (plain) {
        name = std::move(*plain);
        return true;
    }
    return joinedPieces(*ct, "name", name);
}

bool looksUuencoded(std::string_view body)
{
    size_t pos = 0;
    for (int line = 0; line < 64 && pos < body.size(); ++line) {
        size_t end = body.find('\n', pos);
        if (end == std::string_view::npos)
            end = body.size();
        std::string_view l = body.substr(pos, end - pos);
        if (l.size() >= 10 && l.substr(0, 6) == "begin " && l[6] >= '0' && l[6] <= '7' && l[7] >= '0' && l[7] <= '7' &&
            l[8] >= '0' && l[8] <= '7' && l[9] == ' ')
            return true;
        pos = end + 1;
    }
    return false;
}

// Only the last component of a name taken from the message: a hostile name cannot reach
// outside the folder it is extracted into.
bool safeFileName(const std::string& name, std::string& out)
{
    out = baseName(name);
    if (out.empty() || out == "." || out == "..") {
        setError(TV_ERROR_INVALID_FILE_NAME);
        return false;
    }
    return true;
}

// Writes part n, decoded, to target (empty: the attachment's own base name).
int extractPart(Message* m, int n, std::string target)
{
    Part* p = findPart(m, n);
    if (!p)
        return 0;
    if (p->body.empty()) {
        setError(TV_ERROR_NO_FILE_ATTACHMENT);
        return 0;
    }
    const bool nameGiven = !target.empty();
    if (!nameGiven) {
        std::string name;
        if (!attachmentName(m, n, name))
            return 0;
        if (name.size() > 255)
            name.resize(255);
        if (!safeFileName(name, target))
            return 0;
    }
    int encoding = p->bodyDecoded ? MIME_ENCODING_8BIT : p->encoding;
    if (encoding == MIME_ENCODING_7BIT && p->attachment && looksUuencoded(p->body))
        encoding = MIME_ENCODING_UUCODE;
    std::string decoded;
    bool ok = true;
    switch (encoding) {
    case MIME_ENCODING_BASE64: ok = base64Decode(p->body, decoded); break;
    case MIME_ENCODING_QUOTED: ok = qpDecode(p->body, decoded); break;
    case MIME_ENCODING_UUCODE: ok = uuDecode(p->body, decoded); break;
    default:
        if (!nameGiven && !p->attachment) {
            setError(TV_ERROR_NO_FILE_ATTACHMENT);
            return 0;
        }
        return writeWholeFile(target, p->body) ? (setError(0), 1) : 0;
    }
    if (!ok) {
        setError(TV_ERROR_FILE_NOT_DECODED);
        return 0;
    }
    if (!writeWholeFile(target, decoded))
        return 0;
    setError(0);
    return 1;
}

// Runs f with part n made current, restoring the current part afterwards.
template <typename F>
auto withPart(Message* m, int n, F f)
{
    const int saved = m->currentPart;
    m->currentPart = n;
    auto result = f();
    if (saved < m->partCount())
        m->currentPart = saved;
    return result;
}

int findAttachment(Message* m, const char* wanted)
{
    std::string_view w = wanted ? wanted : "";
    while (!w.empty() && (w.front() == ' ' || w.front() == '\t'))
        w.remove_prefix(1);
    if (w.empty()) {
        setError(TV_ERROR_INVALID_PARAMETER);
        return -1;
    }
    for (int i = 0; i < m->partCount(); ++i) {
        std::string name;
        if (attachmentName(m, i, name) && !name.empty() && equalsNoCase(name, w)) {
            setError(0);
            return i;
        }
    }
    setError(TV_ERROR_NO_FILE_ATTACHMENT);
    return -1;
}

// The checks of the file-name getters and the current part's name; false with the error set.
template <typename Char>
bool currentAttachmentName(int hMessage, Char* buffer, int size, std::string& name)
{
    Message* m = findMessage(hMessage);
    if (!m)
        return false;
    if (!buffer) {
        setError(TV_ERROR_INVALID_PARAMETER);
        return false;
    }
    if (size <= 0) {
        setError(TV_ERROR_BUFFER_TOO_SMALL);
        return false;
    }
    if (!attachmentName(m, m->currentPart, name)) {
        buffer[0] = Char(0);
        return false;
    }
    setError(0);
    return true;
}

// Pointers to the kept names for the caller's array (at most max of them).
template <typename Text, typename Char>
void handOut(const std::vector<Text>& kept, const Char** array, int max)
{
    if (array)
        for (int i = 0; i < max && i < static_cast<int>(kept.size()); ++i)
            array[i] = kept[i].c_str();
}

// Names of every part that carries one, in part order; false with the error set when a name
// cannot be read whole.
bool allAttachmentNames(Message* m, std::vector<std::string>& names)
{
    for (int i = 0; i < m->partCount(); ++i) {
        std::string name;
        if (attachmentName(m, i, name) && !name.empty())
            names.push_back(std::move(name));
        else if (tv::GetLastError() == TV_ERROR_INVALID_FILE_NAME)
            return false;
    }
    return true;
}

// The checks of the enumeration and the names it reports; false with the error set.
bool enumerationNames(int hMessage, int max, Message*& m, std::vector<std::string>& names)
{
    m = findMessage(hMessage);
    if (!m)
        return false;
    if (max < 0) {
        setError(TV_ERROR_INVALID_PARAMETER);
        return false;
    }
    if (!allAttachmentNames(m, names))
        return false;
    setError(0);
    return true;
}

}  // namespace
}  // namespace mime

using namespace mime;

extern "C" {

MIMEAPI int MimeAttachFileA(int hMessage, const char* lpszFileName, uint32_t dwOptions)
{
    Message* m = findMessage(hMessage);
    if (!m || !lpszFileName)
        return 0;
    return attachFile(m, lpszFileName, dwOptions, {});
}

MIMEAPI int MimeAttachFileW(int hMessage, const char16_t* lpszFileName, uint32_t dwOptions)
{
    tv::Utf8Arg name(lpszFileName);
    return MimeAttachFileA(hMessage, name, dwOptions);
}

MIMEAPI int MimeAttachDataA(int hMessage, const void* lpBuffer, uint32_t cbBuffer, const char* lpszContentName,
                            const char* lpszContentType, uint32_t dwOptions)
{
    Message* m = findMessage(hMessage);
    if (!m || !checkPartZero(m))
        return 0;
    if (!lpBuffer || cbBuffer == 0) {
        setError(TV_ERROR_INVALID_PARAMETER);
        return 0;
    }
    const std::string_view data(static_cast<const char*>(lpBuffer), cbBuffer);
    const bool binary = isBinary(data);
    const std::string type = (lpszContentType && *lpszContentType) ? normalizeBlanks(lpszContentType)
                             : binary                              ? "application/octet-stream"
                                                                   : "text/plain";
    const int contentClass = contentClassOf(type);
    const bool alternative = dwOptions & MIME_ATTACH_ALTERNATIVE;
    if (alternative && contentClass != MIME_CONTENT_TEXT) {
        setError(TV_ERROR_INVALID_FILE_TYPE);
        return 0;
    }
    const int encoding = chooseEncoding(contentClass, dwOptions, binary);
    if (encoding == 0) {
        setError(TV_ERROR_UNKNOWN_FILE_TYPE);
        return 0;
    }
    const std::string name = lpszContentName ? baseName(lpszContentName) : std::string();
    std::string body = encodeForPart(encoding, data, name);
    if (!restructure(m, alternative))
        return 0;
    if (addAttachmentPart(m, type, encoding, name, dwOptions & MIME_ATTACH_INLINE, std::move(body)) < 0)
        return 0;
    setError(0);
    return 1;
}

MIMEAPI int MimeAttachDataW(int hMessage, const void* lpBuffer, uint32_t cbBuffer, const char16_t* lpszContentName,
                            const char16_t* lpszContentType, uint32_t dwOptions)
{
    tv::Utf8Arg name(lpszContentName), type(lpszContentType);
    return MimeAttachDataA(hMessage, lpBuffer, cbBuffer, name, type, dwOptions);
}

MIMEAPI int MimeAttachImageA(int hMessage, const char* lpszImageFile, const char* lpszContentId)
{
    Message* m = findMessage(hMessage);
    if (!m || !lpszImageFile)
        return 0;
    std::string id;
    if (lpszContentId && *lpszContentId) {
        if (strlen(lpszContentId) > 124) {
            setError(TV_ERROR_INVALID_PARAMETER);
            return 0;
        }
        id = lpszContentId;
        if (id.front() != '<') {
            id.insert(0, 1, '<');
            id.push_back('>');
        }
    } else {
        const uint32_t tick = tv::TickCount();
        char made[32];
        snprintf(made, sizeof made, "<img%02d%08x>", m->partCount(), unsigned(tick | (tick << 16)));
        id = made;
    }
    return attachFile(m, lpszImageFile, MIME_ATTACH_INLINE, id);
}

MIMEAPI int MimeAttachImageW(int hMessage, const char16_t* lpszImageFile, const char16_t* lpszContentId)
{
    tv::Utf8Arg file(lpszImageFile), id(lpszContentId);
    return MimeAttachImageA(hMessage, file, id);
}

// A name cut to the caller's buffer is still a success, as callers expect, but says so in the
// last error: a cut name used as a file name would be another file.
MIMEAPI int MimeGetAttachedFileNameA(int hMessage, char* lpszFileName, int cbFileName)
{
    std::string name;
    if (!currentAttachmentName(hMessage, lpszFileName, cbFileName, name))
        return 0;
    copyOut(name, lpszFileName, cbFileName);
    if (name.size() >= size_t(cbFileName))
        setError(TV_ERROR_BUFFER_TOO_SMALL);
    return 1;
}

MIMEAPI int MimeGetAttachedFileNameW(int hMessage, char16_t* lpszFileName, int cbFileName)
{
    std::string name;
    if (!currentAttachmentName(hMessage, lpszFileName, cbFileName, name))
        return 0;
    const std::u16string wide = tv::Utf8ToUtf16(name);
    copyOut(wide, lpszFileName, cbFileName);
    if (wide.size() >= size_t(cbFileName))
        setError(TV_ERROR_BUFFER_TOO_SMALL);
    return 1;
}

MIMEAPI int MimeEnumAttachmentsA(int hMessage, const char** lpAttachments, int nMaxAttachments)
{
    Message* m = nullptr;
    std::vector<std::string> names;
    if (!enumerationNames(hMessage, nMaxAttachments, m, names))
        return -1;
    // Every name counted is kept, so that a caller who sizes its array by the count reads them all.
    m->attachmentNamesA = std::move(names);
    handOut(m->attachmentNamesA, lpAttachments, nMaxAttachments);
    return static_cast<int>(m->attachmentNamesA.size());
}

MIMEAPI int MimeEnumAttachmentsW(int hMessage, const char16_t** lpAttachments, int nMaxAttachments)
{
    Message* m = nullptr;
    std::vector<std::string> names;
    if (!enumerationNames(hMessage, nMaxAttachments, m, names))
        return -1;
    m->attachmentNamesW.clear();
    for (const std::string& name : names)
        m->attachmentNamesW.push_back(tv::Utf8ToUtf16(name));
    handOut(m->attachmentNamesW, lpAttachments, nMaxAttachments);
    return static_cast<int>(names.size());
}

MIMEAPI int MimeFindAttachmentA(int hMessage, const char* lpszAttachment)
{
    if (hMessage == -1) {
        setError(TV_ERROR_INVALID_HANDLE);
        return -1;
    }
    Message* m = findMessage(hMessage);
    return m ? findAttachment(m, lpszAttachment) : -1;
}

MIMEAPI int MimeFindAttachmentW(int hMessage, const char16_t* lpszAttachment)
{
    tv::Utf8Arg name(lpszAttachment);
    return MimeFindAttachmentA(hMessage, name);
}

MIMEAPI int MimeExtractFileA(int hMessage, const char* lpszFileName)
{
    Message* m = findMessage(hMessage);
    if (!m)
        return 0;
    return extractPart(m, m->currentPart, lpszFileName ? lpszFileName : "");
}

MIMEAPI int MimeExtractFileW(int hMessage, const char16_t* lpszFileName)
{
    tv::Utf8Arg name(lpszFileName);
    return MimeExtractFileA(hMessage, name);
}

MIMEAPI int MimeExtractFileExA(int hMessage, int nMessagePart, const char* lpszAttachment, const char* lpszFileName,
                               uint32_t dwReserved)
{
    Message* m = findMessage(hMessage);
    if (!m)
        return 0;
    if (dwReserved != 0) {
        setError(TV_ERROR_INVALID_PARAMETER);
        return 0;
    }
    const bool haveAttachment = lpszAttachment && *lpszAttachment;
    const bool haveFile = lpszFileName && *lpszFileName;
    if (!haveAttachment && !haveFile) {
        setError(TV_ERROR_INVALID_FILE_NAME);
        return -1;
    }
    int part = nMessagePart;
    if (part < -1) {
        // Only -1 stands for "the part found by name, or the current one".
        setError(TV_ERROR_INVALID_MESSAGE_PART);
        return 0;
    }
    if (part == -1) {
        part = haveAttachment ? findAttachment(m, lpszAttachment) : m->currentPart;
        if (part < 0)
            return 0;
    }
    if (!findPart(m, part))
        return 0;
    std::string target;
    if (haveFile)
        target = lpszFileName;
    else if (!safeFileName(lpszAttachment, target))
        return 0;
    return withPart(m, part, [&] { return extractPart(m, part, target); });
}

MIMEAPI int MimeExtractFileExW(int hMessage, int nMessagePart, const char16_t* lpszAttachment,
                               const char16_t* lpszFileName, uint32_t dwReserved)
{
    tv::Utf8Arg attachment(lpszAttachment), file(lpszFileName);
    return MimeExtractFileExA(hMessage, nMessagePart, attachment, file, dwReserved);
}

MIMEAPI int MimeExtractAllFilesA(int hMessage, const char* lpszDirectory, uint32_t dwReserved)
{
    Message* m = findMessage(hMessage);
    if (!m)
        return -1;
    if (dwReserved != 0) {
        setError(TV_ERROR_INVALID_PARAMETER);
        return -1;
    }
    std::string dir = lpszDirectory ? lpszDirectory : "";
    dir.erase(0, dir.find_first_not_of(" \t"));
    if (dir.empty())
        dir.assign(1, '.');
    for (char& c : dir)
        if (c == '\\')
            c = '/';
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        setError(TV_ERROR_DIRECTORY_NOT_FOUND);
        return -1;
    }
    if (dir.back() != '/')
        dir += '/';
    int written = 0;
    for (int i = 0; i < m->partCount(); ++i) {
        std::string name, file;
        if (!attachmentName(m, i, name) || name.empty() || !safeFileName(name, file))
            continue;
        if (withPart(m, i, [&] { return extractPart(m, i, dir + file); }) == 1)
            ++written;
    }
    setError(0);
    return written;
}

MIMEAPI int MimeExtractAllFilesW(int hMessage, const char16_t* lpszDirectory, uint32_t dwReserved)
{
    tv::Utf8Arg dir(lpszDirectory);
    return MimeExtractAllFilesA(hMessage, dir, dwReserved);
}

}  // extern "C"
