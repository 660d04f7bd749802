#pragma once
// Text conversions of the network libraries: UTF-16 <-> UTF-8 for the W forms, and the thread's
// ANSI code page to UTF-16.
#include <cstddef>
#include <string>
#include <string_view>

namespace tv {

// Invalid input (lone surrogates, bad UTF-8 bytes) becomes U+FFFD.
std::string Utf16ToUtf8(std::u16string_view text);
std::u16string Utf8ToUtf16(std::string_view text);
// True when text is well-formed UTF-8.
bool IsValidUtf8(std::string_view text);

// C-style forms. count is the number of UTF-16 units including the terminator; out has room for
// four bytes per unit. Return out, or nullptr on failure (null text or buffer, lone surrogate).
char* Utf16ToUtf8(int count, char* out, const char16_t* text);
// bytes counts the terminator; out has room for one unit per byte.
char16_t* AnsiToUtf16(char16_t* out, const char* text, int bytes);

// Length of a zero-terminated UTF-16 text.
size_t Utf16Length(const char16_t* text);

// A W form's text argument as UTF-8: null stays null.
class Utf8Arg {
public:
    explicit Utf8Arg(const char16_t* text) : m_null(text == nullptr)
    {
        if (text)
            m_text = Utf16ToUtf8(std::u16string_view(text, Utf16Length(text)));
    }
    const char* get() const { return m_null ? nullptr : m_text.c_str(); }
    operator const char*() const { return get(); }

private:
    bool m_null;
    std::string m_text;
};

// Copies a UTF-8 result into a caller's UTF-16 buffer of capacity units (terminator included);
// returns the units copied, never splitting a surrogate pair.
int CopyToUtf16(std::string_view utf8, char16_t* out, int capacity);

}  // namespace tv
