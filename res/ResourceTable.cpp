/*
 * Turns resource text into map entries, one line at a time, and looks texts up by a packed key.
 * parse takes words off the front of a line with nextWord, checks ids with number, and passes what
 * is left through unescape, which resolves escapes on bytes before appendUtf8 converts them.
 * Further calls to parse add to the same table.
 */
#include "res/ResourceTable.h"

#include <charconv>

namespace res {

namespace {

std::string_view nextWord(std::string_view& s)
{
    size_t b = s.find_first_not_of(" \t");
    if (b == std::string_view::npos) {
        s = {};
        return {};
    }
    s.remove_prefix(b);
    size_t e = s.find_first_of(" \t");
    std::string_view w = s.substr(0, e);
    s.remove_prefix(e == std::string_view::npos ? s.size() : e);
    return w;
}

// The whole word must be a number that fits 32 bits: "0x1F" gives 31, while "12a" fails because
// from_chars stops at the a. from_chars takes no 0x prefix itself, so it is cut off first.
bool number(std::string_view w, uint32_t& out)
{
    int base = 10;
    if (w.size() > 2 && w[0] == '0' && (w[1] == 'x' || w[1] == 'X')) {
        w.remove_prefix(2);
        base = 16;
    }
    auto r = std::from_chars(w.data(), w.data() + w.size(), out, base);
    return r.ec == std::errc() && r.ptr == w.data() + w.size() && !w.empty();
}

void appendUtf8(std::u16string& out, std::string_view s)
{
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    size_t i = 0;
    while (i < s.size()) {
        uint32_t c = p[i];
        size_t len = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
        // A byte that cannot lead a sequence, or a sequence cut off by the end of the text, costs
        // one U+FFFD, and decoding resumes at the next byte.
        if (len == 0 || i + len > s.size()) {
            out.push_back(u'\uFFFD');
            ++i;
            continue;
        }
        if (len > 1) {
            // Keeps the lead byte's payload bits: for E4 B8 AD the mask is 0x0F, leaving 4, and
            // the two later bytes make it 0x4E2D.
            c &= 0x3F >> (len - 1);
            for (size_t k = 1; k < len; ++k)
                c = (c << 6) | (p[i + k] & 0x3F);
        }
        // UTF-16 needs a surrogate pair here: U+1F600 becomes D83D DE00.
        if (c >= 0x10000) {
            c -= 0x10000;
            out.push_back(char16_t(0xD800 + (c >> 10)));
            out.push_back(char16_t(0xDC00 + (c & 0x3FF)));
        } else {
            out.push_back(char16_t(c));
        }
        i += len;
    }
}

std::u16string unescape(std::string_view s)
{
    std::string bytes;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '\\' || i + 1 == s.size()) {
            bytes.push_back(s[i]);
            continue;
        }
        char c = s[++i];
        switch (c) {
        case 'n': bytes.push_back('\n'); break;
        case 't': bytes.push_back('\t'); break;
        case 'r': bytes.push_back('\r'); break;
        case 's': bytes.push_back(' '); break;  // a blank kept at either end of a text
        case '\\': bytes.push_back('\\'); break;
        // An unknown escape keeps its backslash, as does a lone one at the end of the text.
        default: bytes.push_back('\\'); bytes.push_back(c);
        }
    }
    std::u16string out;
    appendUtf8(out, bytes);
    return out;
}

}  // namespace

void ResourceTable::parse(std::string_view text)
{
    while (!text.empty()) {
        size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        std::string_view rest = line;
        std::string_view kindWord = nextWord(rest);
        if (kindWord.empty() || kindWord[0] == '#')
            continue;
        uint32_t kind = 0, id = 0, sub = 0;
        bool ok = true;
        if (kindWord == "STRING") {
            kind = KindString;
            ok = number(nextWord(rest), id);
        } else if (kindWord == "DIALOG") {
            kind = KindDialog;
            ok = number(nextWord(rest), id);
        } else if (kindWord == "CONTROL" || kindWord == "MENU") {
            // A control shares its dialog's kind, so the caption is simply sub 0 of the same
            // template.
            kind = kindWord == "MENU" ? KindMenu : KindDialog;
            ok = number(nextWord(rest), id) && number(nextWord(rest), sub);
        } else {
            ok = false;
        }
        if (!ok) {
            ++m_badLines;
            continue;
        }
        size_t b = rest.find_first_not_of(" \t");
        rest = b == std::string_view::npos ? std::string_view{} : rest.substr(b);
        // A repeated key replaces the earlier text, and a line with ids but no text stores an
        // empty string.
        m_map[key(kind, id, sub)] = unescape(rest);
    }
}

const char16_t* ResourceTable::find(uint32_t kind, uint32_t id, uint32_t sub) const
{
    // The pointer refers to the stored string, so it holds only until that entry is replaced or
    // the table goes.
    auto it = m_map.find(key(kind, id, sub));
    return it == m_map.end() ? nullptr : it->second.c_str();
}

}  // namespace res
