// Address texts to bare addresses, and recipient-list splitting.
#include "MimeAddress.h"

#include "MimeInternal.h"
#include "Text.h"

#include <algorithm>
#include <cstring>

namespace mime::addr {
namespace {

// The result is a view into the caller's characters and lasts only as long as they do.
std::string_view trim(std::string_view s)
{
    while (!s.empty() && isBlank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && isBlank(s.back()))
        s.remove_suffix(1);
    return s;
}

// The size test keeps a lone quote from counting as both ends.
bool enclosedBy(std::string_view s, char q) { return s.size() >= 2 && s.front() == q && s.back() == q; }

}  // namespace

uint32_t parse(std::string_view text, const char* domain, int maxLength, std::string& out)
{
    out.clear();
    if (maxLength < 5)
        return TV_ERROR_BUFFER_TOO_SMALL;

    std::string_view dom;
    if (domain) {
        dom = domain;
        while (!dom.empty() && (dom.front() == ' ' || dom.front() == '\t'))
            dom.remove_prefix(1);
        if (!dom.empty() && dom.front() == '@')
            dom.remove_prefix(1);
        // A domain of only blanks or a lone @ has become empty by now and counts as none given; "
        // @x.org" has become x.org.
        if (!dom.empty()) {
            if (dom.size() < 3 || dom.front() == '.' || dom.back() == '.' || dom.find('@') != std::string_view::npos)
                return TV_ERROR_INVALID_DOMAIN;
        }
    }

    std::string_view s = trim(text);
    if (enclosedBy(s, '"') || enclosedBy(s, '\''))
        s = s.substr(1, s.size() - 2);

    // One place is kept for the terminating zero. A text that outgrows the rest is refused, not
    // cut.
    const size_t room = static_cast<size_t>(maxLength) - 1;
    bool inQuote = false, inAngle = false, inComment = false;
    bool seen = false, wordEnded = false;
    auto put = [&](char c) {
        if (out.size() >= room)
            return false;
        out.push_back(c);
        return true;
    };
    for (size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        if (inComment) {
            if (c == ')')
                inComment = false;
            continue;
        }
        if (inQuote) {
            if (c == '"') {
                inQuote = false;
                if (!inAngle)
                    wordEnded = true;
                continue;
            }
            if (!put(isBlank(c) ? ' ' : c))
                return TV_ERROR_INVALID_PARAMETER;
            continue;
        }
        if (inAngle) {
            if (c == '>')
                break;
            if (c == '"') {
                inQuote = true;
                continue;
            }
            if (c == '@' || c == '!')
                seen = true;
            if (!put(isBlank(c) ? ' ' : c))
                return TV_ERROR_INVALID_PARAMETER;
            continue;
        }
        if (isBlank(c)) {
            wordEnded = true;
            continue;
        }
        if (wordEnded) {
            // A new word: the previous one was the address, or it was a display-name word.
            if (seen)
                break;
            out.clear();
            wordEnded = false;
        }
        if (c == '"') {
            inQuote = true;
            continue;
        }
        // Without a later > the bracket is an ordinary character, and a leading one is stripped
        // after the loop.
        if (c == '<' && s.find('>', i + 1) != std::string_view::npos) {
            out.clear();
            inAngle = true;
            continue;
        }
        if (c == '(' && s.find(')', i + 1) != std::string_view::npos) {
            inComment = true;
            continue;
        }
        // A ! marks an address too, so a following word does not replace host!ann. Having no @, it
        // still needs the default domain below.
        if (c == '@' || c == '!')
            seen = true;
        if (!put(c))
            return TV_ERROR_INVALID_PARAMETER;
    }

    std::string_view r = trim(out);
    // A blank inside the result can only come from quotes or angle brackets, since elsewhere it
    // ends the word. Such a text is refused.
    if (r.empty() || r.find_first_of(" \t\r\n") != std::string_view::npos) {
        out.clear();
        return TV_ERROR_INVALID_PARAMETER;
    }
    if (enclosedBy(r, '\''))
        r = r.substr(1, r.size() - 2);
    if (!r.empty() && (r.front() == '<' || r.front() == '['))
        r.remove_prefix(1);
    // r is a view into out, so the copy has to be made before out is cleared.
    std::string result(r);
    out.clear();
    if (result.empty())
        return TV_ERROR_INVALID_PARAMETER;

    const size_t at = result.find('@');
    if (at == std::string::npos) {
        // The loop measured only the bare name, so the room is tested again with @, domain and
        // final zero: ann with x.org makes 9 characters and needs a maxLength of 10.
        if (dom.empty() || result.size() + 1 + dom.size() >= static_cast<size_t>(maxLength))
            return TV_ERROR_INVALID_PARAMETER;
        result += '@';
        result += dom;
    } else if ((at + 1 < result.size() && result[at + 1] == '.') || result.find('@', at + 1) != std::string::npos) {
        return TV_ERROR_INVALID_PARAMETER;
    }
    out = std::move(result);
    return 0;
}

// Splits at commas and semicolons outside double quotes. The pieces are views into list, which
// must outlive them. Empty pieces between separators are kept, but a separator at the end adds
// none: "a,,b;" gives a, an empty piece and b.
std::vector<std::string_view> splitList(std::string_view list)
{
    std::vector<std::string_view> pieces;
    bool inQuote = false;
    size_t start = 0;
    for (size_t i = 0; i < list.size(); ++i) {
        const char c = list[i];
        if (c == '"')
            inQuote = !inQuote;
        else if (!inQuote && (c == ',' || c == ';')) {
            pieces.push_back(list.substr(start, i - start));
            start = i + 1;
        }
    }
    if (start < list.size())
        pieces.push_back(list.substr(start));
    return pieces;
}

}  // namespace mime::addr

// ---- exported: address parsing ----

extern "C" {

MIMEAPI int MimeParseAddressA(const char* lpszString, const char* lpszDomain, char* lpszAddress, int nMaxLength)
{
    if (!lpszString || !lpszAddress) {
        mime::setError(TV_ERROR_INVALID_PARAMETER);
        return -1;
    }
    std::string address;
    if (const uint32_t err = mime::addr::parse(lpszString, lpszDomain, nMaxLength, address)) {
        // parse() also refuses lengths of zero and below, where not even the zero may be written.
        if (nMaxLength > 0)
            lpszAddress[0] = '\0';
        mime::setError(err);
        return -1;
    }
    // Fits with its zero, as parse() returns at most nMaxLength - 1 characters.
    memcpy(lpszAddress, address.c_str(), address.size() + 1);
    return static_cast<int>(address.size());
}

MIMEAPI int MimeParseAddressW(const char16_t* lpszString, const char16_t* lpszDomain, char16_t* lpszAddress,
                              int nMaxLength)
{
    if (!lpszString || !lpszAddress) {
        mime::setError(TV_ERROR_INVALID_PARAMETER);
        return -1;
    }
    // Tested here because the narrow call gets one more than nMaxLength: a 4 would arrive there as
    // 5 and pass.
    if (nMaxLength < 5) {
        mime::setError(TV_ERROR_BUFFER_TOO_SMALL);
        return -1;
    }
    tv::Utf8Arg text(lpszString), domain(lpszDomain);
    std::string utf8(static_cast<size_t>(nMaxLength) + 1, '\0');
    const int n = MimeParseAddressA(text, domain, utf8.data(), nMaxLength + 1);
    if (n < 0) {
        lpszAddress[0] = u'\0';
        return -1;
    }
    utf8.resize(static_cast<size_t>(n));
    const std::u16string wide = tv::Utf8ToUtf16(utf8);
    mime::copyOut(wide, lpszAddress, nMaxLength);
    // The narrow call may return up to nMaxLength bytes, one more than fits here beside the zero,
    // so the count is capped: ten ASCII characters with an nMaxLength of 10 report 9.
    return static_cast<int>(std::min(wide.size(), static_cast<size_t>(nMaxLength) - 1));
}

}  // extern "C"

// ---- exported: sender and recipients of a message ----

namespace {

// Counts the final zero, so parse() refuses addresses of more than 255 bytes.
constexpr int kAddressRoom = 256;

// Bare addresses of every To and Cc header of part 0 in stored order, then the extra address.
// Pieces that hold no valid address are dropped.
std::vector<std::string> collectRecipients(mime::Part* p0, const char* extra)
{
    std::string joined;
    for (const auto& h : p0->headers) {
        if (h->deleted() || !(mime::equalsNoCase(h->name, "To") || mime::equalsNoCase(h->name, "Cc")))
            continue;
        joined += mime::decodedValue(h.get());  // as set: a decoded name could carry list separators
        // Keeps the last address of one header apart from the first of the next.
        joined += ',';
    }
    // Joined before the split, so the extra text may itself be a list.
    if (extra && *extra)
        joined += extra;
    std::vector<std::string> addresses;
    for (std::string_view piece : mime::addr::splitList(joined)) {
        std::string address;
        // With no default domain, a bare name without @ is dropped. Duplicates stay: an address in
        // both To and Cc is returned twice.
        if (mime::addr::parse(piece, nullptr, kAddressRoom, address) == 0)
            addresses.push_back(std::move(address));
    }
    return addresses;
}

// Size of the zero-separated list in units, with the final zero.
size_t listSize(const std::vector<std::string>& addresses)
{
    size_t size = 1;
    for (const auto& a : addresses)
        size += a.size() + 1;
    return size;
}

mime::Part* partZero(int hMessage)
{
    mime::Message* m = mime::findMessage(hMessage);
    return m ? mime::findPart(m, 0) : nullptr;
}

// Writes each address with a zero after it and one more zero at the end. With a null buffer it
// only measures, so a caller can ask for the size first. Sizes count Char units, not bytes.
template <typename Char>
int enumRecipients(const std::vector<std::basic_string<Char>>& list, Char* buffer, uint32_t* size)
{
    if (buffer && (!size || *size == 0)) {
        mime::setError(TV_ERROR_INVALID_PARAMETER);
        return -1;
    }
    const size_t capacity = buffer ? *size : 0;
    size_t pos = 0;
    for (const auto& a : list) {
        if (buffer) {
            if (pos + a.size() + 1 >= capacity) {
                mime::setError(TV_ERROR_OUT_OF_MEMORY);
                return -1;
            }
            std::copy(a.begin(), a.end(), buffer + pos);
            buffer[pos + a.size()] = Char(0);
        }
        pos += a.size() + 1;
    }
    // An empty list still writes one zero and reports a size of 1; the check at the top ensures
    // room for it.
    if (buffer)
        buffer[pos] = Char(0);
    if (size)
        *size = static_cast<uint32_t>(pos + 1);
    mime::setError(0);
    return static_cast<int>(list.size());
}

}  // namespace

extern "C" {

MIMEAPI int MimeGetMessageSenderA(int hMessage, char* lpszAddress, int nMaxLength)
{
    mime::Part* p0 = partZero(hMessage);
    if (!p0)
        return -1;
    // The order is the precedence. A header that is absent or holds no valid address passes the
    // turn to the next.
    for (const char* name : {"Sender", "X-Sender", "From", "X-Apparently-From"}) {
        const std::string* value = mime::headerValue(p0, name);
        std::string address;
        if (value && mime::addr::parse(*value, nullptr, kAddressRoom, address) == 0 && !address.empty()) {
            if (lpszAddress && nMaxLength > 0)
                mime::copyOut(address, lpszAddress, nMaxLength);
            mime::setError(0);
            // The whole address is counted, even when nMaxLength is smaller.
            return static_cast<int>(address.size());
        }
    }
    if (lpszAddress && nMaxLength > 0)
        lpszAddress[0] = '\0';
    return 0;
}

MIMEAPI int MimeGetMessageSenderW(int hMessage, char16_t* lpszAddress, int nMaxLength)
{
    // Large enough for whatever parse() accepts with kAddressRoom, so the address is whole before
    // it is converted.
    char address[kAddressRoom + 1] = {};
    const int n = MimeGetMessageSenderA(hMessage, address, sizeof address);
    if (n <= 0) {
        if (lpszAddress && nMaxLength > 0)
            lpszAddress[0] = u'\0';
        return n;
    }
    const std::u16string wide = tv::Utf8ToUtf16(address);
    if (lpszAddress && nMaxLength > 0)
        mime::copyOut(wide, lpszAddress, nMaxLength);
    return static_cast<int>(wide.size());
}

MIMEAPI int MimeEnumMessageRecipientsA(int hMessage, const char* lpszExtraAddress, char* lpBuffer, uint32_t* lpcbBuffer)
{
    mime::Part* p0 = partZero(hMessage);
    if (!p0)
        return -1;
    return enumRecipients(collectRecipients(p0, lpszExtraAddress), lpBuffer, lpcbBuffer);
}

MIMEAPI int MimeEnumMessageRecipientsW(int hMessage, const char16_t* lpszExtraAddress, char16_t* lpBuffer,
                                       uint32_t* lpcbBuffer)
{
    mime::Part* p0 = partZero(hMessage);
    if (!p0)
        return -1;
    tv::Utf8Arg extra(lpszExtraAddress);
    std::vector<std::u16string> wide;
    // Converted before measuring, so that the size reported is in UTF-16 units.
    for (const auto& a : collectRecipients(p0, extra))
        wide.push_back(tv::Utf8ToUtf16(a));
    return enumRecipients(wide, lpBuffer, lpcbBuffer);
}

MIMEAPI int MimeGetAllRecipientsA(int hMessage, const char* lpszExtraAddress, char* lpszRecipients, int nMaxLength)
{
    mime::Part* p0 = partZero(hMessage);
    if (!p0)
        return -1;
    if (lpszRecipients && nMaxLength <= 0) {
        mime::setError(TV_ERROR_BUFFER_TOO_SMALL);
        return -1;
    }
    const std::vector<std::string> list = collectRecipients(p0, lpszExtraAddress);
    mime::setError(0);
    if (list.empty())
        return 0;
    const size_t size = listSize(list);
    // Rounds up to a multiple of 32 that is above size: 20 gives 32, and 32 gives 64.
    if (!lpszRecipients)
        return static_cast<int>((size / 32 + 1) * 32);
    // size counts a zero after each address and a final one, one unit more than the comma text
    // needs: the two addresses above take 19 with their zero, but 20 is asked for.
    if (static_cast<size_t>(nMaxLength) < size) {
        mime::setError(TV_ERROR_BUFFER_TOO_SMALL);
        return -1;
    }
    std::string text;
    for (const auto& a : list) {
        if (!text.empty())
            text += ',';
        text += a;
    }
    mime::copyOut(text, lpszRecipients, nMaxLength);
    return static_cast<int>(text.size());
}

MIMEAPI int MimeGetAllRecipientsW(int hMessage, const char16_t* lpszExtraAddress, char16_t* lpszRecipients,
                                  int nMaxLength)
{
    tv::Utf8Arg extra(lpszExtraAddress);
    // The size returned is in UTF-8 bytes, which are never fewer than the UTF-16 units of the same
    // text.
    if (!lpszRecipients)
        return MimeGetAllRecipientsA(hMessage, extra, nullptr, nMaxLength);
    if (nMaxLength <= 0) {
        // An unknown message is looked for first, so that it is not reported as a buffer that is
        // too small.
        if (!partZero(hMessage))
            return -1;
        mime::setError(TV_ERROR_BUFFER_TOO_SMALL);
        return -1;
    }
    std::string utf8(static_cast<size_t>(nMaxLength), '\0');
    const int n = MimeGetAllRecipientsA(hMessage, extra, utf8.data(), nMaxLength);
    if (n <= 0) {
        lpszRecipients[0] = u'\0';
        return n;
    }
    utf8.resize(static_cast<size_t>(n));
    const std::u16string wide = tv::Utf8ToUtf16(utf8);
    mime::copyOut(wide, lpszRecipients, nMaxLength);
    return static_cast<int>(std::min(wide.size(), static_cast<size_t>(nMaxLength) - 1));
}

}  // extern "C"
