// The exported text encoders and decoders: argument checks and character-set conversion
// around the engines.
#include "MimeInternal.h"

#include "Text.h"

#include <cstring>

using namespace mime;

namespace {

// Checks the arguments of the exported text encoders and decoders, picks an encoding and moves
// text between UTF-8, UTF-16 and other character sets. The byte forms take a direct path into the
// caller's buffer when the character set needs no conversion, which is what this test decides;
// otherwise they build a string and copy it at the end. The wide forms convert to UTF-8 on entry
// and always build a string. Results are lengths without the terminator, or -1 with the error set.
bool plainCharset(int cs) { return cs == 0 || cs == MIME_CHARSET_USASCII || cs == MIME_CHARSET_UTF8; }

// 0, 1 and 2 mean base64 for texts; quoted-printable and base64 themselves; else 0.
int textEncoding(int type)
{
    if (type == MIME_ENCODING_QUOTED)
        return MIME_ENCODING_QUOTED;
    if (type == 0 || type == MIME_ENCODING_7BIT || type == MIME_ENCODING_8BIT || type == MIME_ENCODING_BASE64)
        return MIME_ENCODING_BASE64;
    return 0;
}

// The room an encoder asks of its output before it starts: n + n / 3 bytes for n bytes of input,
// and 5 more for the end of base64. A smaller output is refused even when the text would fit.
bool roomToEncode(int enc, size_t n, int cchOut)
{
    // For 3 bytes of base64 this asks 3 + 1 + 5 = 9, though only 4 characters are written.
    // Quoted-printable can triple its input, so passing here does not promise a fit, and callers
    // check the real size as well.
    const size_t needed = n + n / 3 + (enc == MIME_ENCODING_BASE64 ? 5 : 0);
    return n == 0 || size_t(cchOut) >= needed;
}

// Takes UTF-8 and leaves the encoded text in out. The caller must still compare its length with
// the buffer.
uint32_t encodeCore(int charset, int type, std::string_view in, std::string& out, int cchOut)
{
    int enc = textEncoding(type);
    if (!enc)
        return TV_ERROR_INVALID_ENCODING_TYPE;
    if (charset != 0 && !charsetName(charset))
        return TV_ERROR_INVALID_CHARACTER_SET;
    // UTF-16 bytes are accepted only as base64.
    if (charset == MIME_CHARSET_UTF16 && enc != MIME_ENCODING_BASE64)
        return TV_ERROR_INVALID_CHARACTER_SET;
    // Declared at this level because the input view points into it until the encoding is done.
    std::string converted;
    if (!plainCharset(charset)) {
        if (!fromUtf8(charset, in, converted))
            return TV_ERROR_INVALID_CHARACTER_SET;
        in = converted;
    }
    // Measured after conversion, since the character set changes the number of bytes.
    if (!roomToEncode(enc, in.size(), cchOut))
        return TV_ERROR_BUFFER_TOO_SMALL;
    out = enc == MIME_ENCODING_QUOTED ? qpEncode(in) : base64Encode(in);
    // Drops the closing line break, so the result ends with the last encoded character.
    while (!out.empty() && (out.back() == '\r' || out.back() == '\n' || out.back() == ' ' || out.back() == '\t'))
        out.pop_back();
    return 0;
}

// The reverse order of encodeCore: the transfer encoding comes off first, then the bytes are
// converted to UTF-8. For plain character sets the decoded bytes are passed on unchecked.
uint32_t decodeCore(int charset, int type, std::string_view in, std::string& out)
{
    int enc = textEncoding(type);
    if (!enc)
        return TV_ERROR_INVALID_ENCODING_TYPE;
    if (charset != 0 && !charsetName(charset))
        return TV_ERROR_INVALID_CHARACTER_SET;
    bool ok = enc == MIME_ENCODING_QUOTED ? qpDecode(in, out) : base64Decode(in, out);
    if (!ok)
        return TV_ERROR_DATA_NOT_DECODED;
    if (!plainCharset(charset)) {
        std::string text;
        if (!toUtf8(charset, out, text))
            return TV_ERROR_DATA_NOT_DECODED;
        out.swap(text);
    }
    return 0;
}

// Common checks of the A forms; the input as a view, or an error code.
uint32_t checkArgs(const void* in, int cchInput, const void* out, int cchOutput)
{
    // A length of -1 means a terminated string; 0 is a valid empty input.
    if (!in || !out || cchInput < -1)
        return TV_ERROR_INVALID_PARAMETER;
    // At least one unit is needed for the terminator. Later code relies on this when it computes
    // cchOutput - 1 as a size.
    if (cchOutput <= 0)
        return TV_ERROR_BUFFER_TOO_SMALL;
    return 0;
}

// Turns a result or an error code into the return value. Nothing is written to the buffer on
// failure.
int finishA(uint32_t code, const std::string& result, char* out, int cchOutput)
{
    if (code) {
        setError(code);
        return -1;
    }
    // One place is kept for the terminator: a buffer of 9 takes 8 characters.
    if (result.size() > size_t(cchOutput - 1)) {
        setError(TV_ERROR_BUFFER_TOO_SMALL);
        return -1;
    }
    // Copied by length, so zero bytes in decoded data are kept and counted.
    std::memcpy(out, result.data(), result.size());
    out[result.size()] = 0;
    setError(0);
    return int(result.size());
}

// As finishA, but sizes count UTF-16 units, so only the copy multiplies by the unit size.
int finishW(uint32_t code, std::u16string_view result, char16_t* out, int cchOutput)
{
    if (code) {
        setError(code);
        return -1;
    }
    if (result.size() > size_t(cchOutput - 1)) {
        setError(TV_ERROR_BUFFER_TOO_SMALL);
        return -1;
    }
    std::memcpy(out, result.data(), result.size() * sizeof(char16_t));
    out[result.size()] = 0;
    setError(0);
    return int(result.size());
}

// Borrows the caller's memory without copying. A negative length means the text runs to its
// terminator.
std::string_view viewA(const char* s, int n) { return n < 0 ? std::string_view(s) : std::string_view(s, size_t(n)); }
// Returns an owned UTF-8 string, which must outlive any view taken of it.
std::string viewW(const char16_t* s, int n)
{
    return tv::Utf16ToUtf8(n < 0 ? std::u16string_view(s) : std::u16string_view(s, size_t(n)));
}

// Plain text encodes straight into the caller's buffer: its size is known first (base64
// exactly; quoted-printable by its bound, or counted when the buffer is smaller), so a text that
// does not fit leaves the buffer as it was. The final line break of base64 is trailing white
// space and is not written; quoted-printable never ends in white space.
int encodeDirect(int enc, std::string_view input, char* out, int cchOut)
{
    if (!roomToEncode(enc, input.size(), cchOut)) {
        setError(TV_ERROR_BUFFER_TOO_SMALL);
        return -1;
    }
    const size_t room = size_t(cchOut - 1);
    size_t n;
    if (enc == MIME_ENCODING_BASE64) {
        // The size and the encoding call must be given the same flags, or n would not match what
        // is written.
        n = base64EncodedSize(input.size(), true, false);
        if (n > room) {
            setError(TV_ERROR_BUFFER_TOO_SMALL);
            return -1;
        }
        base64EncodeTo(input, out, true, false);
    } else {
        // The bound is tried first; the exact count, which has to look at the input, is made only
        // when the buffer is smaller than the bound.
        if (room < qpEncodedBound(input.size()) && qpEncodedSize(input) > room) {
            setError(TV_ERROR_BUFFER_TOO_SMALL);
            return -1;
        }
        n = qpEncodeTo(input, out, room);
    }
    out[n] = 0;
    setError(0);
    return int(n);
}

// An unknown encoding type also goes through encodeCore, which reports it.
int encodeA(int cs, int type, const char* in, int cchIn, char* out, int cchOut)
{
    if (uint32_t code = checkArgs(in, cchIn, out, cchOut)) {
        setError(code);
        return -1;
    }
    std::string_view input = viewA(in, cchIn);
    const int enc = textEncoding(type);
    if (enc && plainCharset(cs)) {
        // Empty input gives an empty string and length 0, leaving the last error as it was.
        if (input.empty()) {
            out[0] = 0;
            return 0;
        }
        return encodeDirect(enc, input, out, cchOut);
    }
    std::string result;
    uint32_t code = encodeCore(cs, type, input, result, cchOut);
    // The code is tested first, so a bad type or character set fails even for empty input.
    if (!code && input.empty()) {
        out[0] = 0;
        return 0;
    }
    return finishA(code, result, out, cchOut);
}

int decodeA(int cs, int type, const char* in, int cchIn, char* out, int cchOut)
{
    if (uint32_t code = checkArgs(in, cchIn, out, cchOut)) {
        setError(code);
        return -1;
    }
    std::string_view input = viewA(in, cchIn);
    const int enc = textEncoding(type);
    // Plain text decodes straight into a buffer with room for the longest result.
    if (enc && plainCharset(cs)) {
        // Decoding quoted-printable does not lengthen the text, so the input size serves as its
        // bound.
        const size_t bound = enc == MIME_ENCODING_BASE64 ? base64DecodedBound(input.size()) : input.size();
        // A smaller buffer is not refused yet: the text is decoded into a string below and its
        // true length decides.
        if (bound <= size_t(cchOut - 1)) {
            size_t n = 0;
            bool ok = enc == MIME_ENCODING_BASE64 ? base64DecodeTo(input, out, n) : qpDecodeTo(input, out, n);
            if (!ok) {
                setError(TV_ERROR_DATA_NOT_DECODED);
                return -1;
            }
            out[n] = 0;
            setError(0);
            return int(n);
        }
    }
    std::string result;
    uint32_t code = decodeCore(cs, type, input, result);
    return finishA(code, result, out, cchOut);
}

int encodeW(int cs, int type, const char16_t* in, int cchIn, char16_t* out, int cchOut)
{
    if (uint32_t code = checkArgs(in, cchIn, out, cchOut)) {
        setError(code);
        return -1;
    }
    // Room is then measured in bytes, not UTF-16 units: one accented Latin letter counts as two
    // bytes of UTF-8.
    std::string input = viewW(in, cchIn);
    std::string result;
    uint32_t code = encodeCore(cs, type, input, result, cchOut);
    if (!code && input.empty()) {
        out[0] = 0;
        return 0;
    }
    std::u16string w(result.begin(), result.end());  // the encoded text is ASCII
    return finishW(code, w, out, cchOut);
}

int decodeW(int cs, int type, const char16_t* in, int cchIn, char16_t* out, int cchOut)
{
    if (uint32_t code = checkArgs(in, cchIn, out, cchOut)) {
        setError(code);
        return -1;
    }
    std::string result;
    // The temporary string from viewW lives until this statement ends, long enough for the view
    // passed on.
    uint32_t code = decodeCore(cs, type, viewW(in, cchIn), result);
    if (!code && !tv::IsValidUtf8(result))
        code = TV_ERROR_DATA_NOT_DECODED;  // bytes that are no text have no UTF-16 form
    // After an error the result may not be valid text, so an empty string stands in and finishW
    // reports the code.
    return finishW(code, code ? std::u16string() : tv::Utf8ToUtf16(result), out, cchOut);
}

// Sets the error itself, so the Ex forms need only return -1. They test this before looking at any
// other argument.
bool reservedZero(uint32_t dwReserved)
{
    if (dwReserved)
        setError(TV_ERROR_INVALID_PARAMETER);
    return dwReserved == 0;
}

}  // namespace

extern "C" {

// Character set 0 means the bytes are encoded as given, without conversion.
MIMEAPI int MimeEncodeTextA(int nEncodingType, const char* lpszInput, int cchInput, char* lpszOutput, int cchOutput)
{
    return encodeA(0, nEncodingType, lpszInput, cchInput, lpszOutput, cchOutput);
}

// With character set 0 the UTF-16 input is encoded as its UTF-8 bytes.
MIMEAPI int MimeEncodeTextW(int nEncodingType, const char16_t* lpszInput, int cchInput, char16_t* lpszOutput,
                            int cchOutput)
{
    return encodeW(0, nEncodingType, lpszInput, cchInput, lpszOutput, cchOutput);
}

// With character set 0 the decoded bytes are returned as they are, whether or not they form valid
// text.
MIMEAPI int MimeDecodeTextA(int nEncodingType, const char* lpszInput, int cchInput, char* lpszOutput, int cchOutput)
{
    return decodeA(0, nEncodingType, lpszInput, cchInput, lpszOutput, cchOutput);
}

// Unlike the byte form, this fails when the decoded bytes are not valid UTF-8.
MIMEAPI int MimeDecodeTextW(int nEncodingType, const char16_t* lpszInput, int cchInput, char16_t* lpszOutput,
                            int cchOutput)
{
    return decodeW(0, nEncodingType, lpszInput, cchInput, lpszOutput, cchOutput);
}

// The Ex forms: dwReserved must be 0.
MIMEAPI int MimeEncodeTextExA(int nCharacterSet, int nEncodingType, uint32_t dwReserved, const char* lpszInput,
                              int cchInput, char* lpszOutput, int cchOutput)
{
    return reservedZero(dwReserved) ? encodeA(nCharacterSet, nEncodingType, lpszInput, cchInput, lpszOutput, cchOutput)
                                    : -1;
}

// The character set names the bytes that get encoded; the output itself is ASCII in UTF-16 units.
MIMEAPI int MimeEncodeTextExW(int nCharacterSet, int nEncodingType, uint32_t dwReserved, const char16_t* lpszInput,
                              int cchInput, char16_t* lpszOutput, int cchOutput)
{
    return reservedZero(dwReserved) ? encodeW(nCharacterSet, nEncodingType, lpszInput, cchInput, lpszOutput, cchOutput)
                                    : -1;
}

// The character set describes the decoded bytes, and the output is UTF-8.
MIMEAPI int MimeDecodeTextExA(int nCharacterSet, int nEncodingType, uint32_t dwReserved, const char* lpszInput,
                              int cchInput, char* lpszOutput, int cchOutput)
{
    return reservedZero(dwReserved) ? decodeA(nCharacterSet, nEncodingType, lpszInput, cchInput, lpszOutput, cchOutput)
                                    : -1;
}

// Decoded bytes go from the given character set through UTF-8 to UTF-16.
MIMEAPI int MimeDecodeTextExW(int nCharacterSet, int nEncodingType, uint32_t dwReserved, const char16_t* lpszInput,
                              int cchInput, char16_t* lpszOutput, int cchOutput)
{
    return reservedZero(dwReserved) ? decodeW(nCharacterSet, nEncodingType, lpszInput, cchInput, lpszOutput, cchOutput)
                                    : -1;
}

}  // extern "C"
