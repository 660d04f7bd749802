/*
 * Converts text between UTF-16 and UTF-8, and from the ANSI code page to UTF-16. The string forms
 * go through whole code points with the helpers putUtf8 and nextUtf8, and replace bad input
 * instead of failing. The C-style forms write into the caller's buffer, answer unusable arguments
 * with nullptr or 0, and leave the conversion to the string forms or the platform's code page
 * function.
 */
#include "Text.h"

#include <algorithm>
#include <cstring>

#include "platform/CodePage.h"

namespace tv {

namespace {

void putUtf8(std::string& out, char32_t c)
{
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xF0 | (c >> 18));
        out += char(0x80 | ((c >> 12) & 0x3F));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

// Decodes one UTF-8 sequence at text[i]; returns U+FFFD (and advances one byte) when invalid.
char32_t nextUtf8(std::string_view text, size_t& i, bool* bad)
{
    unsigned char b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
        ++i;
        return b;
    }
    // The lead byte gives the number of continuation bytes, so 0xE2 gives 2. A stray continuation
    // byte gives -1 and is rejected below, before extra serves as an offset or index.
    int extra = (b & 0xE0) == 0xC0 ? 1 : (b & 0xF0) == 0xE0 ? 2 : (b & 0xF8) == 0xF0 ? 3 : -1;
    char32_t c = extra == 1 ? (b & 0x1F) : extra == 2 ? (b & 0x0F) : (b & 0x07);
    if (extra < 0 || i + size_t(extra) >= text.size()) {
        if (bad)
            *bad = true;
        ++i;
        return 0xFFFD;
    }
    for (int k = 1; k <= extra; ++k) {
        unsigned char cb = static_cast<unsigned char>(text[i + size_t(k)]);
        if ((cb & 0xC0) != 0x80) {
            if (bad)
                *bad = true;
            ++i;
            return 0xFFFD;
        }
        c = (c << 6) | (cb & 0x3F);
    }
    // The smallest value each length may carry, indexed by extra, which rules out overlong forms.
    // C0 80 decodes to 0, below 0x80, so each of its two bytes becomes a U+FFFD.
    static const char32_t kMin[] = {0, 0x80, 0x800, 0x10000};
    if (c < kMin[extra] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
        if (bad)
            *bad = true;
        ++i;
        return 0xFFFD;
    }
    i += size_t(extra) + 1;
    return c;
}

}  // namespace

std::string Utf16ToUtf8(std::u16string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            // Each surrogate carries ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
            c = 0x10000 + ((c - 0xD800) << 10) + (char32_t(text[i + 1]) - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;
        }
        putUtf8(out, c);
    }
    return out;
}

std::u16string Utf8ToUtf16(std::string_view text)
{
    std::u16string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        char32_t c = nextUtf8(text, i, nullptr);
        if (c >= 0x10000) {
            c -= 0x10000;
            out += char16_t(0xD800 + (c >> 10));
            out += char16_t(0xDC00 + (c & 0x3FF));
        } else {
            out += char16_t(c);
        }
    }
    return out;
}

bool IsValidUtf8(std::string_view text)
{
    bool bad = false;
    size_t i = 0;
    while (i < text.size() && !bad)
        nextUtf8(text, i, &bad);
    return !bad;
}

size_t Utf16Length(const char16_t* text)
{
    size_t n = 0;
    if (text)
        while (text[n])
            ++n;
    return n;
}

char* Utf16ToUtf8(int count, char* out, const char16_t* text)
{
    if (!out || !text || count <= 0)
        return nullptr;
    std::u16string_view in(text, size_t(count));
    // The whole input is checked before anything is written, so a lone surrogate leaves out
    // untouched.
    for (size_t i = 0; i < in.size(); ++i) {
        char16_t c = in[i];
        bool high = c >= 0xD800 && c <= 0xDBFF;
        bool low = c >= 0xDC00 && c <= 0xDFFF;
        if (low || (high && (i + 1 >= in.size() || in[i + 1] < 0xDC00 || in[i + 1] > 0xDFFF)))
            return nullptr;
        if (high)
            ++i;
    }
    std::string s = Utf16ToUtf8(in);
    std::memcpy(out, s.data(), s.size());
    // If count covered the terminator, s already ends in a zero byte. A single unit takes at most
    // three bytes, so even one unit plus an added terminator fits in four.
    if (s.empty() || s.back() != '\0')
        out[s.size()] = '\0';
    return out;
}

char16_t* AnsiToUtf16(char16_t* out, const char* text, int bytes)
{
    if (!out || !text || bytes <= 0)
        return nullptr;
    std::u16string wide;
    if (!platform::toUtf16(platform::CP_ACP, std::string_view(text, size_t(bytes)), wide))
        return nullptr;
    // No terminator is added here; the output has one only if bytes covered it.
    std::memcpy(out, wide.data(), wide.size() * sizeof(char16_t));
    return out;
}

int CopyToUtf16(std::string_view utf8, char16_t* out, int capacity)
{
    if (!out || capacity <= 0)
        return 0;
    std::u16string wide = Utf8ToUtf16(utf8);
    size_t n = std::min<size_t>(wide.size(), size_t(capacity) - 1);
    // A cut right after a high surrogate drops that unit too: one pair with capacity 2 gives n =
    // 1, then 0, and the result is empty.
    if (n > 0 && n < wide.size() && wide[n - 1] >= 0xD800 && wide[n - 1] <= 0xDBFF)
        --n;
    std::memcpy(out, wide.data(), n * sizeof(char16_t));
    out[n] = 0;
    return int(n);
}

}  // namespace tv
