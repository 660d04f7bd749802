// Character sets of message text: the charset table, conversions through iconv (ICU for the
// sets glibc lacks, such as HZ), and MimeLocalizeText.
#include "MimeInternal.h"

#include "Text.h"
#include "platform/CodePage.h"

#include <iconv.h>
#include <unicode/ucnv.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace mime {
namespace {

// Converts message text between UTF-8 and the character sets a part or parameter can name, and
// maps a set's label, number and code page to one another. A conversion by number first becomes a
// code page; codePageToUtf8 and utf8ToCodePage then pick a route for it: a plain copy, the UTF-16
// code here, iconv or ICU. A label without a number goes straight to iconv. Converters answer text
// they cannot convert with false, and the caller decides whether that becomes an error, raw bytes
// or "%XX" text.
struct CharsetRow {
    const char* name;
    // Picks the conversion route. "us-ascii" shares 65001 with "utf-8", so text of either set is
    // copied without conversion.
    int codePage;
    int number;
};

// Row order matters where labels share a number: charsetName returns the first match, so 2 gives
// "iso-8859-1" and not "latin-1", and 11 gives "utf-16le". A new alias belongs below the preferred
// label. No row may use number 0, which charsetNumber returns for an unknown label.
constexpr CharsetRow kCharsets[] = {
    {"us-ascii", 65001, 1},       {"iso-8859-1", 28591, 2},
    {"latin-1", 28591, 2},        {"iso-8859-2", 28592, 3},
    {"latin-2", 28592, 3},        {"iso-8859-5", 28595, 4},
    {"iso-8859-6", 28596, 5},     {"iso-8859-7", 28597, 6},
    {"iso-8859-8", 28598, 7},     {"iso-8859-9", 28599, 8},
    {"latin-5", 28599, 8},        {"utf-7", 65000, 9},
    {"utf-8", 65001, 10},         {"utf-16le", 1201, 11},
    {"utf-16", 1201, 11},         {"iso-8859-3", 28593, 12},
    {"latin-3", 28593, 12},       {"iso-8859-4", 28594, 13},
    {"latin-4", 28594, 13},       {"iso-8859-10", 28600, 14},
    {"latin-6", 28600, 14},       {"iso-8859-13", 28603, 15},
    {"latin-7", 28603, 15},       {"iso-8859-14", 28604, 16},
    {"latin-8", 28604, 16},       {"iso-8859-15", 28605, 17},
    {"latin-9", 28605, 17},       {"iso-2022-jp", 50222, 18},
    {"iso-2022-kr", 50225, 19},   {"x-cp50227", 50227, 20},
    {"koi8-r", 20866, 21},        {"koi8-u", 21866, 22},
    {"x-cp20936", 20936, 23},     {"gb2312", 20936, 23},
    {"gb-2312", 20936, 23},       {"gb18030", 54936, 24},
    {"gb-18030", 54936, 24},      {"big5", 950, 25},
    {"windows-1250", 1250, 1250}, {"windows-1251", 1251, 1251},
    {"windows-1252", 1252, 1252}, {"windows-1253", 1253, 1253},
    {"windows-1254", 1254, 1254}, {"windows-1255", 1255, 1255},
    {"windows-1256", 1256, 1256}, {"windows-1257", 1257, 1257},
    {"windows-1258", 1258, 1258}, {"hz-gb-2312", 52936, 2000},
    {"shift_jis", 932, 2001},     {"euc-jp", 51932, 2002},
    {"euc-cn", 51936, 2003},      {"euc-kr", 51949, 2004},
};

// iconv names of the Windows code pages the table and the locales use; empty: ICU only.
struct CodePageName {
    int codePage;
    // Tried first in both directions; null sends the conversion to ICU.
    const char* iconv;
    // Used when iconv is null, so a row needs at least one of the two names.
    const char* icu;
};
constexpr CodePageName kCodePages[] = {
    {65000, "UTF-7", nullptr},       {1200, "UTF-16LE", nullptr},     {1201, "UTF-16LE", nullptr},
    {28591, "ISO-8859-1", nullptr},  {28592, "ISO-8859-2", nullptr},  {28593, "ISO-8859-3", nullptr},
    {28594, "ISO-8859-4", nullptr},  {28595, "ISO-8859-5", nullptr},  {28596, "ISO-8859-6", nullptr},
    {28597, "ISO-8859-7", nullptr},  {28598, "ISO-8859-8", nullptr},  {28599, "ISO-8859-9", nullptr},
    {28600, "ISO-8859-10", nullptr}, {28603, "ISO-8859-13", nullptr}, {28604, "ISO-8859-14", nullptr},
    {28605, "ISO-8859-15", nullptr}, {50220, "ISO-2022-JP", nullptr}, {50221, "ISO-2022-JP", nullptr},
    {50222, "ISO-2022-JP", nullptr}, {50225, "ISO-2022-KR", nullptr}, {50227, "ISO-2022-CN", nullptr},
    {20866, "KOI8-R", nullptr},      {21866, "KOI8-U", nullptr},      {20936, "GB2312", nullptr},
    {936, "CP936", nullptr},         {54936, "GB18030", nullptr},     {950, "CP950", nullptr},
    {52936, nullptr, "HZ"},          {932, "CP932", nullptr},         {51932, "EUC-JP", nullptr},
    {51936, "EUC-CN", nullptr},      {949, "CP949", nullptr},         {51949, "EUC-KR", nullptr},
    {874, "CP874", nullptr},         {437, "CP437", nullptr},         {850, "CP850", nullptr},
    {866, "CP866", nullptr},
};

// Null means the page is not in this table, not that it is unsupported: callers then ask
// platform::iconvName, which is the route of 1250 to 1258.
const CodePageName* codePageName(int cp)
{
    for (const auto& r : kCodePages)
        if (r.codePage == cp)
            return &r;
    return nullptr;
}

// Converts all of in or fails; after a failed conversion out is empty, but an unknown converter
// name leaves it untouched. in must not view out's own storage, because out is cleared and resized
// before the input is read.
bool runIconv(const char* from, const char* to, std::string_view in, std::string& out)
{
    iconv_t cd = iconv_open(to, from);
    if (cd == iconv_t(-1))
        return false;
    out.clear();
    // A first guess that avoids most regrowth: 3 input bytes get 28 bytes of room. Longer output
    // is handled by the E2BIG branch.
    out.resize(in.size() * 4 + 16);
    char* src = const_cast<char*>(in.data());
    size_t srcLeft = in.size();
    size_t used = 0;
    bool ok = true;
    for (;;) {
        // Recomputed on every turn, since the resize below may move the buffer; used keeps the
        // position across turns.
        char* dst = out.data() + used;
        size_t dstLeft = out.size() - used;
        // With input left this converts; with none left it passes a null source, which makes iconv
        // write the sequence that returns a stateful set to its initial state.
        size_t r = srcLeft ? iconv(cd, &src, &srcLeft, &dst, &dstLeft) : iconv(cd, nullptr, nullptr, &dst, &dstLeft);
        used = out.size() - dstLeft;
        if (r != size_t(-1)) {
            // A null src marks the flush as done, so the loop ends after it. Without the flush,
            // ISO-2022-JP text ending in Japanese would lack its closing escape, and a piece
            // appended later by setBodyText would be read in the wrong mode.
            if (srcLeft == 0 && src != nullptr) {
                src = nullptr;  // flush the shift state of stateful sets next
                continue;
            }
            break;
        }
        if (errno == E2BIG) {
            // iconv has already advanced src and srcLeft past what it converted, so the next turn
            // resumes there and nothing is converted twice.
            out.resize(out.size() * 2);
            continue;
        }
        ok = false;  // EILSEQ, EINVAL: not convertible
        break;
    }
    iconv_close(cd);
    out.resize(ok ? used : 0);
    return ok;
}

// Converts bytes to UTF-8 when toUnicode is set, and UTF-8 to bytes otherwise, going through
// UTF-16 both ways. Unlike runIconv it does not grow its buffer: output that overflows the
// estimate counts as a failure.
bool runIcu(const char* name, bool toUnicode, std::string_view in, std::string& out)
{
    UErrorCode status = U_ZERO_ERROR;
    UConverter* cnv = ucnv_open(name, &status);
    if (U_FAILURE(status))
        return false;
    // ICU by default substitutes what it cannot convert; the stop callbacks turn that into an
    // error status, so the result is false as with iconv. A failed status from these calls also
    // makes the conversion below do nothing.
    ucnv_setToUCallBack(cnv, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
    ucnv_setFromUCallBack(cnv, UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
    bool ok = false;
    if (toUnicode) {
        std::u16string u(in.size() * 2 + 8, u'\0');
        int32_t n = ucnv_toUChars(cnv, u.data(), int32_t(u.size()), in.data(), int32_t(in.size()), &status);
        if (U_SUCCESS(status)) {
            u.resize(size_t(n));
            out = tv::Utf16ToUtf8(u);
            ok = true;
        }
    } else {
        std::u16string u = tv::Utf8ToUtf16(in);
        out.assign(u.size() * 8 + 16, '\0');
        int32_t n = ucnv_fromUChars(cnv, out.data(), int32_t(out.size()), u.data(), int32_t(u.size()), &status);
        if (U_SUCCESS(status)) {
            out.resize(size_t(n));
            ok = true;
        }
    }
    ucnv_close(cnv);
    if (!ok)
        out.clear();
    return ok;
}

// UTF-16 bytes as UTF-8 text. With `marked`, a byte-order mark at the start says the order and
// is no text (the "utf-16" label); otherwise, and without a mark, the order is little-endian.
// An odd byte or a surrogate without its pair is no text: false, as for any other set.
bool utf16ToUtf8(std::string_view in, bool marked, std::string& out)
{
    if (in.size() % 2)
        return false;
    bool bigEndian = false;
    if (marked && in.size() >= 2) {
        const unsigned char b0 = static_cast<unsigned char>(in[0]), b1 = static_cast<unsigned char>(in[1]);
        if ((b0 == 0xFE && b1 == 0xFF) || (b0 == 0xFF && b1 == 0xFE)) {
            // The bytes FE FF 00 41 set bigEndian and leave 00 41, which the loop below joins to
            // 0x0041, "A". Unmarked, the same four bytes would be read as 0xFFFE and 0x4100.
            bigEndian = b0 == 0xFE;
            in.remove_prefix(2);
        }
    }
    std::u16string u(in.size() / 2, u'\0');
    for (size_t i = 0; i < u.size(); ++i) {
        const auto lo = static_cast<unsigned char>(in[2 * i + (bigEndian ? 1 : 0)]);
        const auto hi = static_cast<unsigned char>(in[2 * i + (bigEndian ? 0 : 1)]);
        u[i] = char16_t(hi << 8 | lo);
    }
    // A high surrogate followed by a low one is stepped over as a pair, D83D DE00 for example; any
    // other unit from D800 to DFFF is unpaired and fails the whole text.
    for (size_t i = 0; i < u.size(); ++i) {
        if (u[i] >= 0xD800 && u[i] <= 0xDBFF && i + 1 < u.size() && u[i + 1] >= 0xDC00 && u[i + 1] <= 0xDFFF)
            ++i;
        else if (u[i] >= 0xD800 && u[i] <= 0xDFFF)
            return false;
    }
    out = tv::Utf16ToUtf8(u);
    return true;
}

}  // namespace

// Null for a number without a row, 0 included; charsetKnown and the localize functions use that as
// the test for a valid set.
const char* charsetName(int charset)
{
    for (const auto& r : kCharsets)
        if (r.number == charset)
            return r.name;
    return nullptr;
}

// Case is ignored, and 0 means the label has no row. parameterText then tries the label itself
// with iconv.
int charsetNumber(std::string_view name)
{
    for (const auto& r : kCharsets)
        if (equalsNoCase(name, r.name))
            return r.number;
    return 0;
}

// Falls back to 65001 for an unlisted number, so text of set 0 is copied as it stands. The result
// cannot tell an unknown set from UTF-8; use charsetKnown or charsetName for that.
int charsetCodePage(int charset)
{
    for (const auto& r : kCharsets)
        if (r.number == charset)
            return r.codePage;
    return 65001;
}

// Sets the error itself when the number is unknown, so a caller need only return.
bool charsetKnown(int charset)
{
    if (charsetName(charset))
        return true;
    setError(TV_ERROR_INVALID_CHARACTER_SET);
    return false;
}

// Page 65001 is copied without a validity check, so true does not promise well-formed UTF-8 there.
bool codePageToUtf8(int codePage, std::string_view in, std::string& out)
{
    if (codePage == 65001) {
        out.assign(in);
        return true;
    }
    // The two pages differ only in the mark: 1201 takes a leading byte-order mark as the order and
    // drops it, 1200 keeps it as a character.
    if (codePage == 1200 || codePage == 1201)
        return utf16ToUtf8(in, codePage == 1201, out);
    const CodePageName* n = codePageName(codePage);
    if (!n) {
        std::string name = platform::iconvName(codePage);
        return !name.empty() && runIconv(name.c_str(), "UTF-8", in, out);
    }
    if (n->iconv)
        return runIconv(n->iconv, "UTF-8", in, out);
    return runIcu(n->icu, true, in, out);
}

// The reverse of codePageToUtf8. Page 65001 is again copied unchecked, so a caller that needs
// valid UTF-8 must test it first, as MimeLocalizeTextA does.
bool utf8ToCodePage(int codePage, std::string_view in, std::string& out)
{
    if (codePage == 65001) {
        out.assign(in);
        return true;
    }
    if (codePage == 1200 || codePage == 1201) {
        if (!tv::IsValidUtf8(in))
            return false;
        std::u16string u = tv::Utf8ToUtf16(in);
        // Copies the code units as they lie in memory and adds no byte-order mark, for either
        // page.
        out.assign(reinterpret_cast<const char*>(u.data()), u.size() * 2);
        return true;
    }
    const CodePageName* n = codePageName(codePage);
    if (!n) {
        std::string name = platform::iconvName(codePage);
        return !name.empty() && runIconv("UTF-8", name.c_str(), in, out);
    }
    if (n->iconv)
        return runIconv("UTF-8", n->iconv, in, out);
    if (!runIcu(n->icu, false, in, out))
        return false;
    // HZ text must end in ASCII mode; the converter leaves a GB run open at the end.
    if (codePage == 52936) {
        // "~{VPND" has open 0 and no close, so "~}" is added; "~{VPND~}" has close 6 after open 0
        // and stays. setBodyText converts each piece on its own and joins the bytes, so a piece
        // left open would change how the next one reads.
        size_t open = out.rfind("~{"), close = out.rfind("~}");
        if (open != std::string::npos && (close == std::string::npos || close < open))
            out += "~}";
    }
    return true;
}

// Passes the label to iconv as it is, without the tables or ICU. readBody uses it for a part whose
// set has no number but does have a label.
bool convertNamed(const std::string& from, std::string_view in, std::string& out)
{
    return runIconv(from.c_str(), "UTF-8", in, out);
}

bool toUtf8(int charset, std::string_view in, std::string& out)
{
    return codePageToUtf8(charsetCodePage(charset), in, out);
}

// Differs from toUtf8 in one case, because "utf-16" and "utf-16le" share a number and only the
// label tells them apart.
bool labelledToUtf8(std::string_view label, int charset, std::string_view in, std::string& out)
{
    // "utf-16le" names its order: a leading mark there is a character (U+FEFF), not an order.
    if (charset == MIME_CHARSET_UTF16 && equalsNoCase(label, "utf-16le"))
        return codePageToUtf8(1200, in, out);
    return toUtf8(charset, in, out);
}

bool fromUtf8(int charset, std::string_view in, std::string& out)
{
    return utf8ToCodePage(charset == MIME_CHARSET_UTF16 ? 1200 : charsetCodePage(charset), in, out);
}

// Gives the code unit size in bytes for labels that leave the byte order to a mark, and 0 for
// others, including those that name their order. "utf-16*en" is cut to "utf-16" and gives 2.
size_t markedUnit(std::string_view label)
{
    if (size_t star = label.find('*'); star != std::string_view::npos)
        label = label.substr(0, star);  // an RFC 2231 language after the set
    if (equalsNoCase(label, "utf-16"))
        return 2;
    if (equalsNoCase(label, "utf-32"))
        return 4;
    return 0;
}

// True when bytes starts with a byte-order mark in either order. The mark must begin on a whole
// unit: for "utf-16" a before of 4 can match, a before of 3 cannot.
bool opensWithMark(std::string_view label, size_t before, std::string_view bytes)
{
    const size_t unit = markedUnit(label);
    if (unit == 0 || before % unit != 0 || bytes.size() < unit)
        return false;
    const auto b = [&](size_t i) { return static_cast<unsigned char>(bytes[i]); };
    if (unit == 2)
        return (b(0) == 0xFF && b(1) == 0xFE) || (b(0) == 0xFE && b(1) == 0xFF);
    return (b(0) == 0xFF && b(1) == 0xFE && b(2) == 0 && b(3) == 0) ||
           (b(0) == 0 && b(1) == 0 && b(2) == 0xFE && b(3) == 0xFF);
}

// Always yields some text: what cannot be decoded appears as "%XX" instead of raising an error. An
// empty charset is treated as UTF-8.
std::string parameterText(std::string_view charset, std::string_view bytes)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    auto asWritten = [](std::string& out, unsigned char c) {
        out += '%';
        out += kHex[c >> 4];
        out += kHex[c & 15];
    };
    std::string text;
    const int number = charset.empty() ? MIME_CHARSET_UTF8 : charsetNumber(charset);
    if (number == MIME_CHARSET_USASCII || (number && charsetCodePage(number) == 65001)) {
        // Copied, each character checked: a byte outside a well-formed one goes back to "%XX",
        // and then so does every "%" of the value ("%25"), so that a kept byte cannot be told
        // apart from a percent sign of the name only by guessing.
        const bool ascii = number == MIME_CHARSET_USASCII;
        bool kept = false;
        // The second pass runs only if the first met a bad byte, because a "%" before that byte
        // was already copied plain. For the bytes "a%" and FF, pass 0 gives "a%%FF" and pass 1
        // gives "a%25%FF".
        for (int pass = 0; pass < 2; ++pass) {
            text.clear();
            for (size_t i = 0; i < bytes.size();) {
                const unsigned char c = static_cast<unsigned char>(bytes[i]);
                // The length the lead byte announces; 0 for a stray continuation byte, or for
                // 8-bit bytes in us-ascii. A sequence that is cut off or invalid costs one byte
                // only, so reading picks up again at the next.
                const size_t n = c < 0x80 ? 1 : ascii ? 0 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 0;
                if (n && i + n <= bytes.size() && (n == 1 || tv::IsValidUtf8(bytes.substr(i, n))) &&
                    !(kept && c == '%')) {
                    text.append(bytes.substr(i, n));
                    i += n;
                } else {
                    asWritten(text, c);
                    kept = true;
                    ++i;
                }
            }
            if (!kept || pass == 1)
                break;
        }
        return text;
    }
    // Here a single bad byte rejects the whole value, as the converters keep no partial result.
    if (number ? labelledToUtf8(charset, number, bytes, text) : convertNamed(std::string(charset), bytes, text))
        return text;
    // No text in its set as a whole: the value as written, its 8-bit bytes in their "%XX" form.
    text.clear();
    for (unsigned char c : bytes)
        if (c < 0x80 && c != '%')
            text += char(c);
        else
            asWritten(text, c);
    return text;
}

namespace {

// The bytes of text (UTF-8) in the code page, the terminating zero added when it fits.
int localize(int codePage, std::string_view utf8, void* lpOutput, int cbOutput)
{
    std::string bytes;
    if (!utf8ToCodePage(codePage, utf8, bytes)) {
        setError(TV_ERROR_INVALID_CHARACTER_SET);
        return -1;
    }
    if (bytes.size() > size_t(cbOutput)) {
        setError(TV_ERROR_BUFFER_TOO_SMALL);
        return -1;
    }
    std::memcpy(lpOutput, bytes.data(), bytes.size());
    int n = int(bytes.size());
    if (n < cbOutput)
        static_cast<char*>(lpOutput)[n++] = 0;
    setError(0);
    return n;
}

}  // namespace
}  // namespace mime

using namespace mime;

extern "C" MIMEAPI int MimeLocalizeTextA(int nCharacterSet, const char* lpszInput, int cchInput, void* lpOutput,
                                         int cbOutput)
{
    if (!lpszInput || !lpOutput || cbOutput < 0) {
        setError(TV_ERROR_INVALID_PARAMETER);
        return -1;
    }
    // UTF-8 is refused here because the input already is UTF-8; the wide form accepts it as a
    // target. Set 0 is let through and means the system's ANSI code page.
    if (nCharacterSet == MIME_CHARSET_UTF8 || nCharacterSet == MIME_CHARSET_UTF16 ||
        (nCharacterSet != 0 && !charsetName(nCharacterSet))) {
        setError(TV_ERROR_INVALID_CHARACTER_SET);
        return -1;
    }
    // A negative length means the input ends at its zero; otherwise exactly cchInput bytes are
    // taken, zeros included.
    std::string_view in = cchInput < 0 ? std::string_view(lpszInput) : std::string_view(lpszInput, size_t(cchInput));
    // Needed before the conversion: us-ascii maps to page 65001, which utf8ToCodePage would copy
    // without looking at the bytes.
    if (!tv::IsValidUtf8(in)) {
        setError(TV_ERROR_INVALID_CHARACTER_SET);
        return -1;
    }
    int cp = nCharacterSet == 0 ? platform::ansiCodePage() : charsetCodePage(nCharacterSet);
    return localize(cp, in, lpOutput, cbOutput);
}

// cchInput counts UTF-16 units while cbOutput counts bytes. The text goes through UTF-8, so both
// forms share localize and its rules for size and terminator.
extern "C" MIMEAPI int MimeLocalizeTextW(int nCharacterSet, const char16_t* lpszInput, int cchInput, void* lpOutput,
                                         int cbOutput)
{
    if (!lpszInput || !lpOutput || cbOutput < 0) {
        setError(TV_ERROR_INVALID_PARAMETER);
        return -1;
    }
    if (nCharacterSet == MIME_CHARSET_UTF16 || (nCharacterSet != 0 && !charsetName(nCharacterSet))) {
        setError(TV_ERROR_INVALID_CHARACTER_SET);
        return -1;
    }
    std::u16string_view in =
        cchInput < 0 ? std::u16string_view(lpszInput) : std::u16string_view(lpszInput, size_t(cchInput));
    int cp = nCharacterSet == 0 ? platform::ansiCodePage() : charsetCodePage(nCharacterSet);
    return localize(cp, tv::Utf16ToUtf8(in), lpOutput, cbOutput);
}
