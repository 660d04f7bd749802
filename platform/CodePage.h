#pragma once
// Legacy code pages as a platform value. Windows picks the "ANSI" and "OEM" code pages from
// the user's language; we do the same from the locale (LC_ALL, LC_CTYPE, LANG), overridable
// with DORIEL_ACP / DORIEL_OEMCP, and convert with iconv. Code page numbers are Windows'
// numbers (1252, 950, 65001 for UTF-8, ...), since stored settings and files use them.
#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

constexpr int CP_ACP = 0;
constexpr int CP_OEMCP = 1;
constexpr int CP_UTF7 = 65000;
constexpr int CP_UTF8 = 65001;

int ansiCodePage();
int oemCodePage();

// Code pages that a locale's language implies, as Windows would choose them.
int ansiCodePageForLocale(std::string_view localeName);
int oemCodePageForLocale(std::string_view localeName);

// iconv's name for a code page number, after CP_ACP/CP_OEMCP are resolved; empty if unknown.
std::string iconvName(int codePage);

// 8-bit text in codePage to UTF-16. Invalid sequences fail (false) unless lenient, when each
// bad byte becomes U+FFFD. CP_ACP and CP_OEMCP resolve to the current values.
bool toUtf16(int codePage, std::string_view bytes, std::u16string& out, bool lenient = false);
// The same conversion into dst, which must have room for bytes.size() units: the quick form
// for callers that convert many short texts (text files line by line). Returns the number of
// units written, -1 when the text is invalid and not lenient, or -2 when this code page is
// not converted this way (stateful or multi-byte beyond two bytes): use toUtf16 then.
std::ptrdiff_t toUtf16Into(int codePage, std::string_view bytes, char16_t* dst, bool lenient = false);
// UTF-16 to 8-bit text. A character the code page lacks becomes '?' and sets *lossy.
bool fromUtf16(int codePage, std::u16string_view text, std::string& out, bool* lossy = nullptr);

std::string utf16ToUtf8(std::u16string_view text);
std::u16string utf8ToUtf16(std::string_view text);  // invalid bytes become U+FFFD

}  // namespace platform
