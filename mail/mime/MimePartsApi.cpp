// The exported part and header operations.
#include "MimeInternal.h"

#include "Library.h"
#include "Text.h"

#include <cstring>

using namespace mime;

namespace {

// Runs fn on part nPart (negative: the current part) and restores the current part; -1 when
// the part cannot be selected.
template <typename Fn>
int onPart(Message* m, int nPart, Fn fn)
{
    // A null message must be turned away here, because the lines below read its fields directly.
    if (!m)
        return -1;
    // The swap lets fn work through functions that know only the current part. The old index is
    // put back whether fn reports success or failure, so the caller's selection survives the call.
    int saved = m->currentPart;
    if (nPart >= 0) {
        if (!findPart(m, nPart))
            return -1;
        m->currentPart = nPart;
    }
    Part* p = currentPart(m);
    int r = p ? fn(p) : -1;
    m->currentPart = saved;
    return r;
}

// Copies the next live header at or after index `from` of the current part.
int enumHeader(int hMessage, bool first, std::string* name, std::string* value)
{
    Message* m = findMessage(hMessage);
    Part* p = currentPart(m);
    if (!p)
        return 0;
    // The cursor holds the index of the last header handed out, so a next call resumes one past
    // it. With entries 0 live, 1 deleted and 2 live, the first call returns 0, and the next starts
    // at 1, skips it and returns 2. A cursor of -1 makes a next call start at 0.
    size_t i = first ? 0 : size_t(p->cursor + 1);
    for (; i < p->headers.size(); ++i) {
        HeaderEntry* h = p->headers[i].get();
        if (h->deleted())
            continue;
        p->cursor = int(i);
        *name = h->name;
        *value = decodedValue(h);
        return 1;
    }
    // Parks the cursor at the list's size, so another next call on an unchanged list finds nothing
    // again instead of starting over.
    p->cursor = int(p->headers.size());
    return 0;
}

// These two overloads let enumCopy be written once for both character types: header text is held
// as UTF-8 and converted only for the char16_t form.
void copyText(const std::string& s, char* buf, int cch) { copyOut(s, buf, cch); }
void copyText(const std::string& s, char16_t* buf, int cch) { copyOut(tv::Utf8ToUtf16(s), buf, cch); }

// The enumeration in either form: the name (required) and, when asked for, the value.
template <typename C>
int enumCopy(int hMessage, bool first, C* lpszHeader, int cchHeader, C* lpszValue, int cchValue)
{
    // Checked before enumHeader runs, so a call without a usable name buffer does not use up a
    // header.
    if (!lpszHeader || cchHeader <= 0) {
        setError(TV_ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::string name, value;
    if (!enumHeader(hMessage, first, &name, &value))
        return 0;
    // The cursor has already moved on by now, so a header whose text does not fit is not offered
    // again by the next call.
    copyText(name, lpszHeader, cchHeader);
    if (lpszValue && cchValue > 0)
        copyText(value, lpszValue, cchValue);
    return 1;
}

// "name: value\r\n" lines of part 0 while they fit below max; the total needed otherwise.
int allHeaders(Message* m, std::string& text, int max, bool* fit)
{
    // The message must not be null here; both callers check it first. The selection is moved to
    // part 0 for the loop and put back before returning.
    int saved = m->currentPart;
    m->currentPart = 0;
    Part* p = currentPart(m);
    size_t total = 0;
    *fit = true;
    if (p)
        for (auto& h : p->headers) {
            if (h->deleted())
                continue;
            const std::string& v = decodedValue(h.get());
            // A header with an empty value adds neither text nor length, so the measured total
            // matches what would be written.
            if (v.empty())
                continue;
            // The 4 counts ": " and the line end: "Subject" with the value "Hi" takes 7 + 2 + 4 =
            // 13.
            total += h->name.size() + v.size() + 4;
            // Staying strictly below max leaves room for the terminating null: a 13-byte line
            // needs a max of 14. The total keeps growing when a line is left out, so no later line
            // can slip in after it and the text stays an unbroken run of leading lines. A max of 0
            // only measures.
            if (max > 0 && total < size_t(max))
                text += h->name + ": " + v + "\r\n";
            else
                *fit = false;
        }
    m->currentPart = saved;
    return int(total);
}

}  // namespace

extern "C" {

MIMEAPI int MimeCreateMessagePart(int hMessage)
{
    tv::LibraryLock lock;
    Message* m = findMessage(hMessage);
    if (!m)
        return INVALID_MESSAGEPART;
    int n = createPart(m);
    if (n >= 0)
        setError(0);
    return n;
}

// Both arguments are checked before createPart runs, so an unknown character set or encoding
// leaves the message without a new part. A null or empty text creates the part without calling
// setBodyText.
MIMEAPI int MimeCreateMessagePartExA(int hMessage, int nCharacterSet, int nEncodingType, const char* lpszMessageText)
{
    tv::LibraryLock lock;
    Message* m = findMessage(hMessage);
    if (!m)
        return INVALID_MESSAGEPART;
    if (nCharacterSet != 0 && !charsetName(nCharacterSet)) {
        setError(TV_ERROR_INVALID_CHARACTER_SET);
        return INVALID_MESSAGEPART;
    }
    // The message's default replaces 0 only for this check; setTextHeaders below still receives
    // nEncodingType as the caller gave it, 0 included.
    int enc = nEncodingType ? nEncodingType : m->defaultEncoding;
    if (enc != MIME_ENCODING_7BIT && enc != MIME_ENCODING_8BIT && enc != MIME_ENCODING_QUOTED &&
        enc != MIME_ENCODING_BASE64) {
        setError(TV_ERROR_INVALID_ENCODING_TYPE);
        return INVALID_MESSAGEPART;
    }
    int n = createPart(m);
    if (n < 0)
        return INVALID_MESSAGEPART;
    Part* p = m->parts[size_t(n)].get();
    if (setTextHeaders(m, p, nCharacterSet, nEncodingType) < 0)
        return INVALID_MESSAGEPART;
    if (lpszMessageText && *lpszMessageText && setBodyText(m, p, 0, lpszMessageText) < 0)
        return INVALID_MESSAGEPART;
    setError(0);
    return n;
}

MIMEAPI int MimeCreateMessagePartExW(int hMessage, int nCharacterSet, int nEncodingType,
                                     const char16_t* lpszMessageText)
{
    tv::Utf8Arg text(lpszMessageText);
    return MimeCreateMessagePartExA(hMessage, nCharacterSet, nEncodingType, text);
}

MIMEAPI int MimeDeleteMessagePart(int hMessage, int nPart)
{
    tv::LibraryLock lock;
    Message* m = findMessage(hMessage);
    if (!m)
        return 0;
    // A negative number stands for the current part.
    if (!deletePart(m, nPart < 0 ? m->currentPart : nPart))
        return 0;
    setError(0);
    return 1;
}

MIMEAPI int MimeGetMessagePartCount(int hMessage)
{
    Message* m = findMessage(hMessage);
    return m ? m->partCount() : -1;
}

MIMEAPI int MimeGetMessagePart(int hMessage)
{
    Message* m = findMessage(hMessage);
    return m ? m->currentPart : -1;
}

// Returns the index that was current before the call, so a caller can switch parts and later
// switch back: with part 0 current, selecting part 2 returns 0.
MIMEAPI int MimeSetMessagePart(int hMessage, int nPart)
{
    Message* m = findMessage(hMessage);
    if (!m || !findPart(m, nPart < 0 ? -1 : nPart))
        return -1;
    int previous = m->currentPart;
    // A negative number leaves the selection alone, which makes the call a plain query of the
    // current index.
    if (nPart >= 0)
        m->currentPart = nPart;
    return previous;
}

MIMEAPI int MimeSetMessageHeaderA(int hMessage, const char* lpszHeader, const char* lpszValue)
{
    Message* m = findMessage(hMessage);
    Part* p = currentPart(m);
    if (!p)
        return 0;
    if (!lpszHeader) {
        setError(TV_ERROR_INVALID_MESSAGE_HEADER);
        return 0;
    }
    // A null value is passed on as an empty string; only a null name is refused.
    if (!setHeader(m, p, lpszHeader, lpszValue ? lpszValue : ""))
        return 0;
    setError(0);
    return 1;
}

MIMEAPI int MimeSetMessageHeaderW(int hMessage, const char16_t* lpszHeader, const char16_t* lpszValue)
{
    tv::Utf8Arg name(lpszHeader), value(lpszValue);
    return MimeSetMessageHeaderA(hMessage, name, value);
}

MIMEAPI int MimeSetMessageHeaderExA(int hMessage, int nPart, const char* lpszHeader, const char* lpszValue,
                                    uint32_t dwReserved)
{
    (void)dwReserved;
    Message* m = findMessage(hMessage);
    // The lambda ignores the part it is given and goes back through the handle, which works
    // because onPart has just made nPart the current part. The result is 1 or 0 from the setter,
    // but -1 when the message or part cannot be selected.
    return onPart(m, nPart, [&](Part*) { return MimeSetMessageHeaderA(hMessage, lpszHeader, lpszValue); });
}

MIMEAPI int MimeSetMessageHeaderExW(int hMessage, int nPart, const char16_t* lpszHeader, const char16_t* lpszValue,
                                    uint32_t dwReserved)
{
    tv::Utf8Arg name(lpszHeader), value(lpszValue);
    return MimeSetMessageHeaderExA(hMessage, nPart, name, value, dwReserved);
}

// The returned pointer refers to a string the library holds, not to a copy for the caller, so it
// must not be used after that string is changed or destroyed.
MIMEAPI const char* MimeGetMessageHeaderA(int hMessage, const char* lpszHeader)
{
    Message* m = findMessage(hMessage);
    Part* p = currentPart(m);
    if (!p)
        return nullptr;
    const std::string* v = lpszHeader ? headerValue(p, canonicalName(lpszHeader)) : nullptr;
    if (!v) {
        setError(TV_ERROR_INVALID_MESSAGE_HEADER);
        return nullptr;
    }
    setError(0);
    return v->c_str();
}

MIMEAPI const char16_t* MimeGetMessageHeaderW(int hMessage, const char16_t* lpszHeader)
{
    tv::Utf8Arg name(lpszHeader);
    const char* v = MimeGetMessageHeaderA(hMessage, name);
    return v ? tempString(findMessage(hMessage), v) : nullptr;
}

MIMEAPI int MimeGetMessageHeaderExA(int hMessage, int nPart, const char* lpszHeader, char* lpszValue, int nMaxValue,
                                    uint32_t dwReserved)
{
    (void)dwReserved;
    Message* m = findMessage(hMessage);
    if (!m)
        return -1;
    if (!lpszHeader || nMaxValue < 0) {
        setError(TV_ERROR_INVALID_PARAMETER);
        return -1;
    }
    return onPart(m, nPart, [&](Part* p) -> int {
        const std::string* v = headerValue(p, canonicalName(lpszHeader));
        if (!v) {
            setError(TV_ERROR_INVALID_MESSAGE_HEADER);
            return 0;
        }
        // A zero size or a null buffer skips the copy, so the call can be used just to measure the
        // value.
        if (nMaxValue > 0 && lpszValue)
            copyOut(*v, lpszValue, nMaxValue);
        setError(0);
        // This is the value's full length, not the copied length: a 10-byte value read with
        // nMaxValue 5 still returns 10. An empty value also returns 0, and only the last error
        // tells it from a missing header.
        return int(v->size());
    });
}

MIMEAPI int MimeGetMessageHeaderExW(int hMessage, int nPart, const char16_t* lpszHeader, char16_t* lpszValue,
                                    int nMaxValue, uint32_t dwReserved)
{
    tv::Utf8Arg name(lpszHeader);
    Message* m = findMessage(hMessage);
    if (!m)
        return -1;
    if (!lpszHeader || nMaxValue < 0) {
        setError(TV_ERROR_INVALID_PARAMETER);
        return -1;
    }
    (void)dwReserved;
    return onPart(m, nPart, [&](Part* p) -> int {
        const std::string* v = headerValue(p, canonicalName(name.get()));
        if (!v) {
            setError(TV_ERROR_INVALID_MESSAGE_HEADER);
            return 0;
        }
        // This form does not forward to the A form because its length must count UTF-16 units: "é"
        // is two bytes in UTF-8 but one unit here.
        std::u16string w = tv::Utf8ToUtf16(*v);
        if (nMaxValue > 0 && lpszValue)
            copyOut(w, lpszValue, nMaxValue);
        setError(0);
        return int(w.size());
    });
}

MIMEAPI int MimeGetFirstMessageHeaderA(int hMessage, char* lpszHeader, int cchHeader, char* lpszValue, int cchValue)
{
    return enumCopy(hMessage, true, lpszHeader, cchHeader, lpszValue, cchValue);
}

// The position is kept in the part itself, so the A and W forms advance the same enumeration and
// each part has its own.
MIMEAPI int MimeGetNextMessageHeaderA(int hMessage, char* lpszHeader, int cchHeader, char* lpszValue, int cchValue)
{
    return enumCopy(hMessage, false, lpszHeader, cchHeader, lpszValue, cchValue);
}

MIMEAPI int MimeGetFirstMessageHeaderW(int hMessage, char16_t* lpszHeader, int cchHeader, char16_t* lpszValue,
                                       int cchValue)
{
    return enumCopy(hMessage, true, lpszHeader, cchHeader, lpszValue, cchValue);
}

MIMEAPI int MimeGetNextMessageHeaderW(int hMessage, char16_t* lpszHeader, int cchHeader, char16_t* lpszValue,
                                      int cchValue)
{
    return enumCopy(hMessage, false, lpszHeader, cchHeader, lpszValue, cchValue);
}

MIMEAPI int MimeEnumMessageHeadersA(int hMessage, const char** lpHeaderList, int nMaxHeaders)
{
    Message* m = findMessage(hMessage);
    Part* p = currentPart(m);
    if (!p)
        return -1;
    int count = 0;
    for (auto& h : p->headers) {
        if (h->deleted())
            continue;
        // Counting goes on after the list is full, so five live headers with nMaxHeaders 3 store
        // three pointers and return 5. A null list only counts. The pointers refer to the names
        // inside the part's own entries and last no longer than those do.
        if (lpHeaderList && count < nMaxHeaders)
            lpHeaderList[count] = h->name.c_str();
        ++count;
    }
    return count;
}

MIMEAPI int MimeEnumMessageHeadersW(int hMessage, const char16_t** lpHeaderList, int nMaxHeaders)
{
    Message* m = findMessage(hMessage);
    Part* p = currentPart(m);
    if (!p)
        return -1;
    int count = 0;
    for (auto& h : p->headers) {
        if (h->deleted())
            continue;
        // Only names that go into the list are converted; the rest are just counted.
        if (lpHeaderList && count < nMaxHeaders)
            lpHeaderList[count] = tempString(m, h->name.c_str());
        ++count;
    }
    return count;
}

MIMEAPI int MimeDeleteMessageHeaderA(int hMessage, const char* lpszHeader)
{
    Message* m = findMessage(hMessage);
    Part* p = currentPart(m);
    if (!p)
        return 0;
    // A null name and a header that is not found report the same error. Success leaves the last
    // error as it was.
    if (!lpszHeader || !deleteHeader(p, canonicalName(lpszHeader))) {
        setError(TV_ERROR_INVALID_MESSAGE_HEADER);
        return 0;
    }
    return 1;
}

MIMEAPI int MimeDeleteMessageHeaderW(int hMessage, const char16_t* lpszHeader)
{
    tv::Utf8Arg name(lpszHeader);
    return MimeDeleteMessageHeaderA(hMessage, name);
}

MIMEAPI int MimeClearMessageHeaders(int hMessage)
{
    tv::LibraryLock lock;
    Message* m = findMessage(hMessage);
    Part* p = currentPart(m);
    if (!p)
        return 0;
    clearHeaders(m, p);
    // Without this reset, a next call would resume from the old position and could skip headers
    // added after the clearing.
    p->cursor = -1;
    return 1;
}

MIMEAPI int MimeGetAllHeadersA(int hMessage, char* lpszBuffer, int nMaxLength)
{
    Message* m = findMessage(hMessage);
    if (!m)
        return -1;
    std::string text;
    bool fit;
    int total = allHeaders(m, text, lpszBuffer ? nMaxLength : 0, &fit);
    // When only measuring, the result includes one more for the terminating null, so it can be
    // used directly as the buffer size. The return after a copy leaves the null out.
    if (!lpszBuffer || nMaxLength <= 0)
        return total + 1;
    copyOut(text, lpszBuffer, nMaxLength);
    // A short buffer is not a plain failure: it receives the leading lines that fit, together with
    // this error.
    setError(fit ? 0 : TV_ERROR_BUFFER_TOO_SMALL);
    return int(text.size());
}

MIMEAPI int MimeGetAllHeadersW(int hMessage, char16_t* lpszBuffer, int nMaxLength)
{
    Message* m = findMessage(hMessage);
    if (!m)
        return -1;
    std::string text;
    bool fit;
    // The limit of 1 << 30 is there so that the whole text is built first. Whether it fits can
    // only be judged after conversion, since byte counts and UTF-16 lengths differ.
    allHeaders(m, text, 1 << 30, &fit);
    std::u16string w = tv::Utf8ToUtf16(text);
    if (!lpszBuffer || nMaxLength <= 0)
        return int(w.size()) + 1;
    bool fits = w.size() < size_t(nMaxLength);
    if (!fits) {
        // Whole lines only, as the A form does.
        size_t cut = w.rfind(u"\r\n", size_t(nMaxLength) - 1 >= 2 ? size_t(nMaxLength) - 3 : 0);
        // Keeps everything up to the last line end that leaves room for the null. With nMaxLength
        // 10 the search starts at index 7; a CR LF there ends at 9 units, and the null makes 10.
        // If no line end is found, or the buffer holds fewer than 3 units, the result is empty.
        w.resize(cut == std::u16string::npos || size_t(nMaxLength) < 3 ? 0 : cut + 2);
    }
    copyOut(w, lpszBuffer, nMaxLength);
    setError(fits ? 0 : TV_ERROR_BUFFER_TOO_SMALL);
    return int(w.size());
}

MIMEAPI int MimeGetContentDigestA(int hMessage, char* lpszDigest, int cchDigest)
{
    Message* m = findMessage(hMessage);
    Part* p = currentPart(m);
    if (!p)
        return -1;
    if (!lpszDigest || cchDigest < 1) {
        setError(TV_ERROR_INVALID_PARAMETER);
        return -1;
    }
    const std::string* v = headerValue(p, "Content-MD5");
    if (!v) {
        // A missing header is not an error here: the caller gets an empty string and 0.
        lpszDigest[0] = 0;
        return 0;
    }
    copyOut(*v, lpszDigest, cchDigest);
    // Unlike MimeGetMessageHeaderExA, this returns at most what the buffer can hold: a 24-byte
    // value with cchDigest 10 gives 9.
    return int(std::min(v->size(), size_t(cchDigest - 1)));
}

MIMEAPI int MimeGetContentDigestW(int hMessage, char16_t* lpszDigest, int cchDigest)
{
    if (!lpszDigest || cchDigest < 1) {
        setError(TV_ERROR_INVALID_PARAMETER);
        return -1;
    }
    // The value passes through this fixed buffer, so at most 255 bytes of it reach the conversion,
    // however large the caller's buffer is.
    char buf[256];
    int n = MimeGetContentDigestA(hMessage, buf, sizeof buf);
    // Covers both a failure (-1) and a missing header (0); the output is emptied in either case.
    if (n <= 0) {
        lpszDigest[0] = 0;
        return n;
    }
    std::u16string w = tv::Utf8ToUtf16(std::string_view(buf, size_t(n)));
    copyOut(w, lpszDigest, cchDigest);
    return int(std::min(w.size(), size_t(cchDigest - 1)));
}

MIMEAPI const char* MimeGetMessageVersionA(int hMessage)
{
    Message* m = findMessage(hMessage);
    if (!m || m->parts.empty())
        return nullptr;
    // The version is read from part 0, whichever part is current, hence the check above that the
    // message has parts.
    const std::string* v = headerValue(m->parts[0].get(), "MIME-Version");
    if (!v) {
        setError(TV_ERROR_INVALID_MESSAGE_HEADER);
        return nullptr;
    }
    return v->c_str();
}

MIMEAPI const char16_t* MimeGetMessageVersionW(int hMessage)
{
    const char* v = MimeGetMessageVersionA(hMessage);
    return v ? tempString(findMessage(hMessage), v) : nullptr;
}

MIMEAPI int MimeSetMessageVersionA(int hMessage, const char* lpszVersion)
{
    Message* m = findMessage(hMessage);
    if (!m || m->parts.empty())
        return 0;
    // A null or empty version is stored as "1.0", again on part 0.
    if (!setHeader(m, m->parts[0].get(), "MIME-Version", lpszVersion && *lpszVersion ? lpszVersion : "1.0"))
        return 0;
    return 1;
}

MIMEAPI int MimeSetMessageVersionW(int hMessage, const char16_t* lpszVersion)
{
    tv::Utf8Arg v(lpszVersion);
    return MimeSetMessageVersionA(hMessage, v);
}

MIMEAPI const char* MimeGetMessageBoundaryA(int hMessage)
{
    Message* m = findMessage(hMessage);
    Part* p = currentPart(m);
    if (!p)
        return nullptr;
    // The index is checked against both ends before it is used on the boundaries, and the slot
    // itself may still be empty. A part with a negative index therefore reports an error instead
    // of reading outside the array.
    if (p->boundaryIndex < 0 || p->boundaryIndex >= kMaxBoundaries || !m->boundaries[size_t(p->boundaryIndex)]) {
        setError(TV_ERROR_INVALID_MESSAGE_BOUNDARY);
        return nullptr;
    }
    return m->boundaries[size_t(p->boundaryIndex)]->c_str();
}

MIMEAPI const char16_t* MimeGetMessageBoundaryW(int hMessage)
{
    const char* b = MimeGetMessageBoundaryA(hMessage);
    // The message is looked up again only because tempString needs it; a non-null b shows the
    // handle was found just before.
    return b ? tempString(findMessage(hMessage), b) : nullptr;
}

}  // extern "C"
