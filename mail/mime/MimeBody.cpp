// Body text of a part. One rule for stored bodies: the bytes are in the part's character set,
// so text set as UTF-8 is converted on the way in and back on the way out, and export writes
// what it labels. Quoted-printable and base64 parts keep the text as given and are encoded on
// export.
#include "MimeInternal.h"

#include "Text.h"

#include <algorithm>
#include <cstring>

namespace mime {
namespace {

bool passThrough(int charset) { return charsetCodePage(charset) == 65001 && charset != MIME_CHARSET_UTF16; }

// LF without a CR before it gets one; prevCR tells whether the body already ends in CR.
std::string withCrLf(std::string_view text, bool prevCR)
{
    std::string out;
    out.reserve(text.size() + text.size() / 32 + 2);
    for (char c : text) {
        if (c == '\n' && !prevCR)
            out.push_back('\r');
        out.push_back(c);
        prevCR = c == '\r';
    }
    return out;
}

// Whether the body kept before the new text (all of it, or the part before a cut) ends in CR.
bool keptEndsInCR(const Part* p, int offset)
{
    std::string_view kept(p->body);
    if (offset == 0)
        return false;
    if (offset > 0 && size_t(offset) < kept.size())
        kept = kept.substr(0, size_t(offset));
    if (kept.empty())
        return false;
    if (p->charset == MIME_CHARSET_UTF16)
        return kept.size() >= 2 && kept[kept.size() - 2] == '\r' && kept.back() == '\0';
    return kept.back() == '\r';
}

void grow(Message* m, Part* p, size_t extra)
{
    // Bodies grow in the message's text growth step, which doubles every 16 growths up to 64 KB.
    while (p->body.capacity() < p->body.size() + extra + 4096) {
        p->body.reserve(p->body.capacity() + m->growthStep);
        if (++m->growthCount % 16 == 0 && m->growthStep < 65536)
            m->growthStep *= 2;
    }
}

}  // namespace

int setBodyText(Message* m, Part* p, int offset, std::string_view utf8)
{
    if (utf8.empty())
        return 0;
    std::string bytes = withCrLf(utf8, keptEndsInCR(p, offset));
    if (!passThrough(p->charset)) {
        std::string converted;
        if (!fromUtf8(p->charset, bytes, converted)) {
            setError(TV_ERROR_INVALID_CHARACTER_SET);
            return -1;
        }
        bytes.swap(converted);
    }
    if (offset == 0)
        p->body.clear();
    else if (offset > 0 && size_t(offset) < p->body.size())
        p->body.resize(size_t(offset));
    grow(m, p, bytes.size());
    p->body += bytes;
    if (p->encoding == MIME_ENCODING_QUOTED || p->encoding == MIME_ENCODING_BASE64)
        p->bodyDecoded = true;
    return int(utf8.size());
}

void appendBodyBytes(Message* m, Part* p, std::string_view bytes)
{
    grow(m, p, bytes.size());
    p->body.append(bytes);
}

std::string encodeBodyForExport(const Part& p)
{
    if (p.bodyDecoded && p.encoding == MIME_ENCODING_QUOTED)
        return qpEncode(p.body);
    if (p.bodyDecoded && p.encoding == MIME_ENCODING_BASE64)
        return base64Encode(p.body);
    return p.body;
}

}  // namespace mime

using namespace mime;

namespace {

// The length of a shift sequence at the start (or the end) of text in a stateful character set:
// an ISO-2022 escape (ESC, intermediates, a final letter), SO or SI, or an HZ "~{" or "~}"; 0
// when none stands there.
size_t shiftLength(std::string_view text, bool atStart)
{
    if (text.empty())
        return 0;
    if (atStart) {
        if (text[0] == 0x0E || text[0] == 0x0F)
            return 1;
        if (text.size() >= 2 && text[0] == '~' && (text[1] == '{' || text[1] == '}'))
            return 2;
        if (text[0] != 0x1B)
            return 0;
        size_t n = 1;
        while (n < text.size() && n < 4 && text[n] >= 0x20 && text[n] <= 0x2F)
            ++n;
        return n > 1 && n < text.size() && text[n] >= 0x40 && text[n] <= 0x7E ? n + 1 : 0;
    }
    if (text.back() == 0x0F || text.back() == 0x0E)
        return 1;
    if (text.size() >= 2 && text[text.size() - 2] == '~' && (text.back() == '}' || text.back() == '{'))
        return 2;
    for (size_t n = 3; n <= 4 && n <= text.size(); ++n)
        if (shiftLength(text.substr(text.size() - n), true) == n)
            return n;
    return 0;
}

// The body text of the current part from offset as UTF-8 into buf (at most max - 1 bytes and
// a zero); returns bytes copied, or -1 with the error.
int readBody(Message* m, int offset, char* buf, int max)
{
    Part* p = currentPart(m);
    if (!p)
        return -1;
    if (!buf || max <= 0 || p->body.empty())
        return 0;
    if (offset < 0) {
        setError(TV_ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (size_t(offset) >= p->body.size())
        return 0;
    std::string_view from = std::string_view(p->body).substr(size_t(offset));
    std::string text;
    std::string_view slice = from.substr(0, size_t(max));
    // A set the table does not number is read by its label; one that no converter knows, or
    // bytes that are no text in it, are handed out as they are.
    const bool byLabel = p->charset == 0 && !p->charsetLabel.empty() && convertNamed(p->charsetLabel, slice, text);
    if (passThrough(p->charset) && !byLabel) {
        size_t n = std::min(from.size(), size_t(max - 1));
        std::memcpy(buf, from.data(), n);
        buf[n] = 0;
        return int(n);
    }
    if (!byLabel && !toUtf8(p->charset, slice, text))
        text.assign(slice);  // not convertible: the bytes as they are
    if (text.size() >= size_t(max)) {
        setError(TV_ERROR_BUFFER_TOO_SMALL);
        return -1;
    }
    std::memcpy(buf, text.data(), text.size());
    buf[text.size()] = 0;
    return int(text.size());
}

}  // namespace

extern "C" {

MIMEAPI int MimeSetMessageTextA(int hMessage, int nOffset, const char* lpszText)
{
    Message* m = findMessage(hMessage);
    Part* p = currentPart(m);
    if (!p)
        return 0;
    if (!lpszText || !*lpszText)
        return 0;
    int n = setBodyText(m, p, nOffset, lpszText);
    if (n < 0)
        return 0;
    setError(0);
    return n;
}

MIMEAPI int MimeSetMessageTextW(int hMessage, int nOffset, const char16_t* lpszText)
{
    if (!lpszText)
        return MimeSetMessageTextA(hMessage, nOffset, nullptr);
    return MimeSetMessageTextA(hMessage, nOffset, fromW8(lpszText).c_str());
}

MIMEAPI int MimeAppendMessageTextA(int hMessage, const char* lpszText)
{
    return MimeSetMessageTextA(hMessage, -1, lpszText);
}

MIMEAPI int MimeAppendMessageTextW(int hMessage, const char16_t* lpszText)
{
    return MimeSetMessageTextW(hMessage, -1, lpszText);
}

MIMEAPI int MimeGetMessageTextA(int hMessage, int nOffset, char* lpszText, int nMaxLength)
{
    Message* m = findMessage(hMessage);
    if (!m)
        return -1;
    return readBody(m, nOffset, lpszText, nMaxLength);
}

MIMEAPI int MimeGetMessageTextW(int hMessage, int nOffset, char16_t* lpszText, int nMaxLength)
{
    Message* m = findMessage(hMessage);
    if (!m)
        return -1;
    if (!lpszText || nMaxLength <= 0)
        return 0;
    std::string buf(size_t(nMaxLength) + 1, '\0');
    int n = readBody(m, nOffset, buf.data(), nMaxLength + 1);
    if (n <= 0) {
        lpszText[0] = 0;
        return n;
    }
    std::u16string w = tv::Utf8ToUtf16(std::string_view(buf.data(), size_t(n)));
    copyOut(w, lpszText, nMaxLength);
    return int(std::min(w.size(), size_t(nMaxLength - 1)));
}

MIMEAPI int MimeCompareMessageTextA(int hMessage, int* lpnOffset, const char* lpszText, int cbText, int bCaseSensitive)
{
    Message* m = findMessage(hMessage);
    Part* p = currentPart(m);
    if (!p)
        return -1;
    if (!lpnOffset || !lpszText || cbText < 0 || *lpnOffset < 0) {
        setError(TV_ERROR_INVALID_PARAMETER);
        return -1;
    }
    // The body holds the part's character set: the caller's text is compared in that set, so
    // text set on a part reads as equal to itself. Text the set cannot hold is compared as given.
    std::string_view text(lpszText, size_t(cbText));
    std::string converted;
    size_t shiftBack = 0;
    const bool inSet = !passThrough(p->charset) && fromUtf8(p->charset, text, converted);
    if (inSet)
        text = converted;
    const bool shifting = p->charset == MIME_CHARSET_ISO2022_JP || p->charset == MIME_CHARSET_ISO2022_KR ||
                          p->charset == MIME_CHARSET_ISO2022_CN || charsetCodePage(p->charset) == 52936;
    if (inSet && shifting) {
        // A set with shift sequences (ISO-2022, HZ) writes the text with a shift into its first
        // mode and back out at its end: the first may already be in force where the fragment
        // stands in the body, the last belongs to no character and need not follow it there.
        const std::string_view body = std::string_view(p->body).substr(std::min(p->body.size(), size_t(*lpnOffset)));
        const size_t in = shiftLength(text, true);
        if (in && body.substr(0, in) != text.substr(0, in))
            text.remove_prefix(in);
        shiftBack = shiftLength(text, false);
    }
    size_t pos = size_t(*lpnOffset);
    size_t i = 0;
    auto up = [](unsigned char c) { return c >= 'a' && c <= 'z' ? c - 32 : c; };
    for (; i < text.size() && pos < p->body.size(); ++i, ++pos) {
        unsigned char a = static_cast<unsigned char>(p->body[pos]), b = static_cast<unsigned char>(text[i]);
        if (bCaseSensitive ? a != b : up(a) != up(b))
            break;
    }
    *lpnOffset = int(pos);
    return i == text.size() || (shiftBack && i >= text.size() - shiftBack) ? 1 : 0;
}

MIMEAPI int MimeCompareMessageTextW(int hMessage, int* lpnOffset, const char16_t* lpszText, int cbText,
                                    int bCaseSensitive)
{
    if (!lpszText || cbText < 0) {
        setError(TV_ERROR_INVALID_PARAMETER);
        return -1;
    }
    std::string text = tv::Utf16ToUtf8(std::u16string_view(lpszText, size_t(cbText)));
    return MimeCompareMessageTextA(hMessage, lpnOffset, text.c_str(), int(text.size()), bCaseSensitive);
}

MIMEAPI int MimeClearMessageText(int hMessage)
{
    Message* m = findMessage(hMessage);
    Part* p = currentPart(m);
    if (!p)
        return 0;
    std::string().swap(p->body);
    p->bodyDecoded = false;
    return 1;
}

MIMEAPI int MimeGetContentLength(int hMessage)
{
    Part* p = currentPart(findMessage(hMessage));
    return p ? int(p->body.size()) : -1;
}

}  // extern "C"
