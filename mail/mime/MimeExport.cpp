// Message export: header order and withheld headers, folding, multipart delimiters, and the
// delivery of the text to a file, the clipboard, a caller's buffer or a new memory block.
#include "MimeClipboard.h"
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
    "Received", "Return-Path", "From", "To", "Date", "Subject", "Cc", "Bcc", "Reply-To", "Organization",
    "Priority", "Importance", "Precedence", "Message-Id", "MIME-Version", "Original-Recipient",
    "Content-Description", "Content-Type", "Content-Transfer-Encoding", "Content-Disposition", "Content-Length",
    "Content-Id", "X-Mailer", "X-MimeOLE", "X-Sender", "X-Priority", "X-Attachments", "X-Loop-Detect",
    "X400-Received", "X-UIDL", "References", "In-Reply-To", "Thread-Topic", "Thread-Index", "Status",
};

constexpr const char* kWithheld[] = {
    "Bcc", "Received", "Return-Path", "Status", "X400-Received", "X-AntiAbuse", "X-Loop-Detect", "X-ME-Bayesian",
    "X-MIME-Autoconverted", "X-Spam", "X-Spam-Checker-Version",
};

template <size_t N>
bool inList(const char* const (&list)[N], std::string_view name)
{
    for (const char* n : list)
        if (equalsNoCase(n, name))
            return true;
    return false;
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// A multipart container never carries quoted-printable or base64: its body is plain
// preamble text, and readers reject the combination.
std::string_view wireValue(const Part& p, const HeaderEntry& h)
{
    if (p.contentClass == MIME_CONTENT_MULTIPART && equalsNoCase(h.name, "Content-Transfer-Encoding")) {
        const int enc = encodingNumber(h.value);
        if (enc == MIME_ENCODING_QUOTED || enc == MIME_ENCODING_BASE64)
            return "7bit";
    }
    return h.value;
}

void writeHeaderLine(std::string& out, std::string_view name, std::string_view value)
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

void writeEntry(std::string& out, const Part& p, const HeaderEntry& h)
{
    if (!h.deleted())
        writeHeaderLine(out, h.name, wireValue(p, h));
}

void writePartZeroHeaders(std::string& out, const Part& p, uint32_t options)
{
    const bool all = options & MIME_OPTION_ALLHEADERS;
    const bool keepOrder = options & MIME_OPTION_KEEPORDER;
    if (!all && !keepOrder && options != 0)
        return;  // unknown option bits alone: no header lines
    if (keepOrder) {
        for (const auto& h : p.headers)
            if (all || !inList(kWithheld, h->name))
                writeEntry(out, p, *h);
        return;
    }
    for (const char* name : kOrder) {
        if (!all && inList(kWithheld, name))
            continue;
        // Every entry of the name, so repeated headers (Received) are not lost.
        for (const auto& h : p.headers)
            if (equalsNoCase(h->name, name))
                writeEntry(out, p, *h);
    }
    for (const auto& h : p.headers) {
        if (h->deleted() || inList(kOrder, h->name) || (!all && inList(kWithheld, h->name)))
            continue;
        writeEntry(out, p, *h);
    }
}

void writeBody(std::string& out, const Part& p)
{
    if (p.body.empty())
        return;
    if (p.bodyDecoded && p.contentClass != MIME_CONTENT_MULTIPART &&
        (p.encoding == MIME_ENCODING_QUOTED || p.encoding == MIME_ENCODING_BASE64))
        out += encodeBodyForExport(p);
    else
        out += p.body;
}

const std::string* boundaryAt(const Message* m, int index)
{
    if (index < 0 || index >= kMaxBoundaries || !m->boundaries[index])
        return nullptr;
    return &*m->boundaries[index];
}

bool writeDelimiter(std::string& out, const Message* m, int index, bool closing)
{
    const std::string* b = boundaryAt(m, index);
    if (!b) {
        setError(TV_ERROR_INVALID_MESSAGE_BOUNDARY);
        return false;
    }
    out += "\r\n--";
    out += *b;
    out += closing ? "--\r\n" : "\r\n";
    return true;
}

size_t estimateSize(const Message* m)
{
    size_t n = 4096;
    for (const auto& p : m->parts) {
        n += p->body.size() + 512;
        if (p->bodyDecoded)
            n += p->body.size() / 2 + 64;
        for (const auto& h : p->headers)
            n += h->name.size() + h->value.size() + 8;
    }
    return n;
}

}  // namespace

// The message text as export writes it. False with the error set.
bool buildMessageText(Message* m, uint32_t options, std::string& out)
{
    Part* p0 = findPart(m, 0);
    if (!p0)
        return false;
    const bool multipart = p0->contentClass == MIME_CONTENT_MULTIPART;
    if (multipart && !boundaryAt(m, m->currentBoundary)) {
        setError(TV_ERROR_INVALID_MESSAGE_BOUNDARY);
        return false;
    }
    out.clear();
    out.reserve(estimateSize(m));
    if (!(options & MIME_OPTION_NOHEADERS)) {
        writePartZeroHeaders(out, *p0, options);
        out += "\r\n";
    }
    writeBody(out, *p0);
    if (!multipart || m->partCount() < 2)
        return true;
    // Open levels of nesting, outermost first; every level still open at the end is closed.
    std::vector<int> open{0};
    for (int i = 1; i < m->partCount(); ++i) {
        const Part& p = *m->parts[i];
        const int index = p.boundaryIndex;
        while (open.size() > 1 && open.back() > index) {
            if (!writeDelimiter(out, m, open.back(), true))
                return false;
            open.pop_back();
        }
        if (!writeDelimiter(out, m, open.back(), false))
            return false;
        if (index != open.back())
            open.push_back(index);
        for (const auto& h : p.headers)
            writeEntry(out, p, *h);
        out += "\r\n";
        writeBody(out, p);
    }
    while (!open.empty()) {
        if (!writeDelimiter(out, m, open.back(), true))
            return false;
        open.pop_back();
    }
    return true;
}

namespace clipboard {
namespace {
std::atomic<Writer> g_writer{nullptr};
}
void setWriter(Writer writer) { g_writer.store(writer); }
bool writeText(std::string_view text)
{
    Writer w = g_writer.load();
    return w && w(text);
}
}  // namespace clipboard

namespace {

bool writeWholeFile(const char* path, const std::string& text)
{
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0)
        return false;
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n <= 0) {
            ::close(fd);
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return ::close(fd) == 0;
}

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
    case MIME_EXPORT_CLIPBOARD:
        break;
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
    default:
        setError(TV_ERROR_INVALID_PARAMETER);
        return 0;
    }

    std::string text;
    if (!buildMessageText(m, options, text))
        return 0;
    if (text.size() > UINT32_MAX - 1) {
        setError(TV_ERROR_OUT_OF_MEMORY);
        return 0;
    }
    const uint32_t length = static_cast<uint32_t>(text.size());

    switch (mode) {
    case MIME_EXPORT_FILE:
        if (!writeWholeFile(static_cast<const char*>(target), text)) {
            setError(TV_ERROR_FILE_NOT_CREATED);
            return 0;
        }
        break;
    case MIME_EXPORT_CLIPBOARD:
        if (!clipboard::writeText(text)) {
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
        memcpy(buffer, text.data(), length);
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
        memcpy(data, text.data(), length);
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
    std::string text;
    if (!mime::buildMessageText(m, dwOptions, text))
        return 0;
    *lpdwMessageSize = static_cast<uint32_t>(text.size());
    mime::setError(0);
    return 1;
}

}  // extern "C"
