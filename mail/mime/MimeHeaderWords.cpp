// RFC 2047 encoded words in header values.
//
// Encoding works on blank-separated words so that every encoded word stands between blanks
// (readers insert or drop blanks around encoded words that touch other text). An angle address
// at the end of a word stays plain. Each encoded word is at most 75 characters and holds whole
// characters; the blank between two encoded words moves into the second so that it survives.
#include "MimeInternal.h"

#include "Text.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace mime {
namespace {

constexpr size_t kMaxWord = 75;
constexpr char kHex[] = "0123456789ABCDEF";

// 8-bit or control bytes, or text a reader would take for an encoded word.
bool needsEncoding(std::string_view w)
{
    for (unsigned char c : w)
        if ((c < 0x20 && c != '\t') || c >= 0x80)
            return true;
    size_t start = w.find("=?");
    return start != std::string_view::npos && w.find("?=", start + 2) != std::string_view::npos;
}

// Letters, digits and "*+-/" may stand in a Q word anywhere a phrase may; the rest is =XX.
bool qLiteral(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '*' || c == '+' ||
           c == '-' || c == '/';
}

size_t qLength(std::string_view bytes)
{
    size_t n = 0;
    for (unsigned char c : bytes)
        n += (qLiteral(c) || c == ' ') ? 1 : 3;
    return n;
}

std::string qText(std::string_view bytes)
{
    std::string out;
    for (unsigned char c : bytes) {
        if (c == ' ')
            out.push_back('_');
        else if (qLiteral(c))
            out.push_back(char(c));
        else {
            out.push_back('=');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 15]);
        }
    }
    return out;
}

size_t charLength(std::string_view s, size_t i)
{
    unsigned char c = static_cast<unsigned char>(s[i]);
    size_t n = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    size_t k = 1;
    while (k < n && i + k < s.size() && (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80)
        ++k;
    return k;
}

// Appends text (UTF-8) as one or more encoded words, separated by blanks.
void appendEncoded(std::string& out, std::string_view text, int charset, char letter)
{
    const char* name = charsetName(charset);
    bool convert = charset != MIME_CHARSET_UTF8 && charset != MIME_CHARSET_USASCII;
    // Text a character set cannot hold, or UTF-8 labelled US-ASCII, goes out as UTF-8.
    std::string probe;
    if (charset == MIME_CHARSET_USASCII || (convert && !fromUtf8(charset, text, probe))) {
        convert = false;
        name = "utf-8";
    }
    const size_t overhead = std::strlen(name) + 7;  // =? ? X ? ?=
    auto encodedLength = [&](std::string_view bytes) {
        return overhead + (letter == 'B' ? (bytes.size() + 2) / 3 * 4 : qLength(bytes));
    };
    auto bytesOf = [&](std::string_view piece) {
        std::string b;
        if (!convert)
            return std::string(piece);
        fromUtf8(charset, piece, b);
        return b;
    };
    size_t i = 0;
    bool first = true;
    while (i < text.size()) {
        // The longest run of whole characters whose encoded word fits; at least one character.
        size_t end = i + charLength(text, i);
        std::string bytes = bytesOf(text.substr(i, end - i));
        while (end < text.size()) {
            size_t next = end + charLength(text, end);
            std::string more = bytesOf(text.substr(i, next - i));
            if (encodedLength(more) > kMaxWord)
                break;
            bytes.swap(more);
            end = next;
        }
        if (!first)
            out.push_back(' ');
        first = false;
        out += "=?";
        out += name;
        out.push_back('?');
        out.push_back(letter);
        out.push_back('?');
        out += letter == 'B' ? base64Encode(bytes, false) : qText(bytes);
        out += "?=";
        i = end;
    }
}

// One encoded word's text as bytes of its character set; false leaves the word as it is.
bool decodeWordBytes(char letter, std::string_view text, std::string& bytes)
{
    if (letter == 'B' || letter == 'b')
        return base64Decode(text, bytes);
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '_') {
            bytes.push_back(' ');
        } else if (c == '=') {
            auto hex = [](char h) {
                return h >= '0' && h <= '9'   ? h - '0'
                       : h >= 'A' && h <= 'F' ? h - 'A' + 10
                       : h >= 'a' && h <= 'f' ? h - 'a' + 10
                                              : -1;
            };
            if (i + 2 >= text.size())
                return false;
            int hi = hex(text[i + 1]), lo = hex(text[i + 2]);
            if (hi < 0 || lo < 0)
                return false;
            bytes.push_back(char(hi * 16 + lo));
            i += 2;
        } else {
            bytes.push_back(c);
        }
    }
    return true;
}

// Bytes of one character set to UTF-8 ("utf-8*en": RFC 2231 language suffix dropped).
bool convertWordBytes(std::string_view charset, std::string_view bytes, std::string& out)
{
    if (size_t star = charset.find('*'); star != std::string_view::npos)
        charset = charset.substr(0, star);
    int number = charsetNumber(charset);
    // Bytes that are no text in the set leave the word as written: US-ASCII takes no 8-bit byte,
    // and UTF-8 (copied, not converted) must be well formed.
    if (number == MIME_CHARSET_USASCII)
        for (unsigned char c : bytes)
            if (c >= 0x80)
                return false;
    if (number && charsetCodePage(number) == 65001 && !tv::IsValidUtf8(bytes))
        return false;
    if (number)
        return labelledToUtf8(charset, number, bytes, out);
    // A set the table does not name: iconv may still know it.
    return !charset.empty() && convertNamed(std::string(charset), bytes, out);
}

}  // namespace

bool headerNeedsWords(std::string_view value) { return needsEncoding(value); }

namespace {

// The word letter for the message's encoding; false when the pair cannot make encoded words.
bool wordLetter(int charset, int encoding, char& letter)
{
    if (encoding == MIME_ENCODING_QUOTED)
        letter = 'Q';
    else if (encoding == MIME_ENCODING_BASE64)
        letter = 'B';
    else if (encoding == MIME_ENCODING_7BIT || encoding == MIME_ENCODING_8BIT)
        letter = charset == MIME_CHARSET_USASCII ? 'Q' : 'B';
    else
        return false;
    return charsetName(charset) != nullptr;
}

// The word letter for a value that must be split into encoded words: the pair's, or UTF-8
// and base64 (charset changed) when the pair makes none.
char splittingLetter(int& charset, int encoding)
{
    char letter;
    if (wordLetter(charset, encoding, letter))
        return letter;
    charset = MIME_CHARSET_UTF8;
    return 'B';
}

// Blank-separated words, each encoded on its own where it needs to be; a word longer than
// `longest` is encoded too, so that it can be split. In a structured header (`structured`) an
// angle address that ends a word stays plain: a word may stand next to its "<" there only.
void encodeByBlanks(std::string_view value, int charset, char letter, std::string& out, bool parameterised,
                    size_t longest = SIZE_MAX, bool structured = false)
{
    bool prevEncoded = false;
    size_t i = 0;
    while (i < value.size()) {
        auto separator = [&](char c) { return isBlank(c) || (parameterised && c && std::strchr(";=\"", c)); };
        size_t wsEnd = i;
        while (wsEnd < value.size() && separator(value[wsEnd]))
            ++wsEnd;
        size_t wordEnd = wsEnd;
        while (wordEnd < value.size() && !separator(value[wordEnd]))
            ++wordEnd;
        std::string_view ws = value.substr(i, wsEnd - i);
        std::string_view word = value.substr(wsEnd, wordEnd - wsEnd);
        i = wordEnd;
        // An address in angle brackets at the end of the word stays plain.
        std::string_view tail;
        if (size_t lt = word.rfind('<'); structured && lt != std::string_view::npos && lt > 0 &&
                                         !needsEncoding(word.substr(lt)) && word.size() - lt <= longest) {
            tail = word.substr(lt);
            word = word.substr(0, lt);
        }
        if (word.empty() || (!needsEncoding(word) && word.size() <= longest)) {
            out += ws;
            out += word;
            out += tail;
            prevEncoded = false;
            continue;
        }
        bool blanksOnly = true;
        for (char c : ws)
            blanksOnly = blanksOnly && isBlank(c);
        if (prevEncoded && !ws.empty() && blanksOnly) {
            out.push_back(' ');
            appendEncoded(out, std::string(ws) + std::string(word), charset, letter);
        } else {
            out += ws;
            appendEncoded(out, word, charset, letter);
        }
        out += tail;
        prevEncoded = tail.empty();
    }
}

// ---- address lists ----
//
// Encoded words may not stand inside a quoted-string, so a display name is rewritten whole:
// its quotes dropped, its escapes resolved and the text encoded as the entire phrase, then a
// blank and the untouched <address>. Comments keep their parentheses with encoded text
// inside; list separators, ASCII addresses and ASCII names pass through as written.

bool hasHighBytes(std::string_view s)
{
    for (unsigned char c : s)
        if (c >= 0x80 || (c < 0x20 && c != '\t'))
            return true;
    return false;
}

// End of the quoted-string or comment opening at `i` (one past the closing mark, or the end).
size_t skipDelimited(std::string_view s, size_t i)
{
    if (s[i] == '"') {
        for (++i; i < s.size(); ++i) {
            if (s[i] == '\\')
                ++i;
            else if (s[i] == '"')
                return i + 1;
        }
        return s.size();
    }
    int depth = 0;
    for (; i < s.size(); ++i) {
        if (s[i] == '\\')
            ++i;
        else if (s[i] == '(')
            ++depth;
        else if (s[i] == ')' && --depth == 0)
            return i + 1;
    }
    return s.size();
}

std::string unescaped(std::string_view s)
{
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 1 < s.size())
            ++i;
        out.push_back(s[i]);
    }
    return out;
}

// A comment (with its parentheses) whose text is encoded when it needs to be.
void appendComment(std::string& out, std::string_view comment, int charset, char letter)
{
    const bool closed = comment.size() >= 2 && comment.back() == ')';
    std::string_view inner = comment.substr(1, comment.size() - (closed ? 2 : 1));
    if (!needsEncoding(inner)) {
        out += comment;
        return;
    }
    out.push_back('(');
    appendEncoded(out, unescaped(inner), charset, letter);
    out.push_back(')');
}

// Text outside any phrase: quoted-strings and angle addresses as written, comments encoded.
void appendWithComments(std::string& out, std::string_view s, int charset, char letter)
{
    size_t i = 0;
    while (i < s.size()) {
        if (s[i] == '(' || s[i] == '"') {
            const size_t end = skipDelimited(s, i);
            if (s[i] == '(')
                appendComment(out, s.substr(i, end - i), charset, letter);
            else
                out += s.substr(i, end - i);
            i = end;
        } else {
            out.push_back(s[i++]);
        }
    }
}

// Where the angle address of one address of a list begins (npos: a bare address).
size_t angleStart(std::string_view piece)
{
    for (size_t i = 0; i < piece.size();) {
        if (piece[i] == '"' || piece[i] == '(')
            i = skipDelimited(piece, i);
        else if (piece[i] == '<')
            return i;
        else
            ++i;
    }
    return std::string_view::npos;
}

// The phrase as a reader sees it: quotes dropped, escapes resolved, blank runs made one,
// comments set aside to follow the name.
std::string displayName(std::string_view phrase, std::vector<std::string_view>& comments)
{
    std::string display;
    bool blank = false;
    for (size_t i = 0; i < phrase.size();) {
        const char c = phrase[i];
        if (c == '"' || c == '(') {
            const size_t end = skipDelimited(phrase, i);
            if (c == '(') {
                comments.push_back(phrase.substr(i, end - i));
            } else {
                if (blank && !display.empty())
                    display.push_back(' ');
                const bool closed = end - i >= 2 && phrase[end - 1] == '"';
                display += unescaped(phrase.substr(i + 1, end - i - (closed ? 2 : 1)));
            }
            blank = false;
            i = end;
            continue;
        }
        if (isBlank(c)) {
            blank = true;
        } else {
            if (blank && !display.empty())
                display.push_back(' ');
            blank = false;
            display.push_back(c);
        }
        ++i;
    }
    return display;
}

// One address of a list: [phrase] <address> [comments], or a bare address with comments.
void encodeAddress(std::string_view piece, int charset, char letter, std::string& out)
{
    const size_t lt = angleStart(piece);
    if (lt == std::string_view::npos) {
        appendWithComments(out, piece, charset, letter);
        return;
    }
    std::string_view phrase = piece.substr(0, lt);
    std::vector<std::string_view> comments;
    const std::string display = displayName(phrase, comments);
    if (!needsEncoding(display)) {
        appendWithComments(out, piece, charset, letter);
        return;
    }
    size_t lead = 0;
    while (lead < phrase.size() && isBlank(phrase[lead]))
        ++lead;
    out += phrase.substr(0, lead);
    appendEncoded(out, display, charset, letter);
    for (std::string_view comment : comments) {
        out.push_back(' ');
        appendComment(out, comment, charset, letter);
    }
    out.push_back(' ');
    appendWithComments(out, piece.substr(lt), charset, letter);
}

// Calls f(piece, separator) for each address of a list, split at "," and ";" outside
// quoted-strings, comments and angle addresses; the last piece has the separator 0.
template <typename F>
void forEachAddress(std::string_view value, F&& f)
{
    size_t start = 0;
    bool inAngle = false;
    for (size_t i = 0; i <= value.size();) {
        if (i < value.size() && !inAngle && (value[i] == '"' || value[i] == '(')) {
            i = skipDelimited(value, i);
            continue;
        }
        if (i < value.size() && (value[i] == '<' || value[i] == '>')) {
            inAngle = value[i] == '<';
        } else if (i == value.size() || (!inAngle && (value[i] == ',' || value[i] == ';'))) {
            f(value.substr(start, i - start), i < value.size() ? value[i] : '\0');
            start = i + 1;
        }
        ++i;
    }
}

// Stored text outside a phrase: a comment with a run longer than `longest` becomes encoded
// words (its own words decoded first); everything else as written.
void appendFoldableComments(std::string& out, std::string_view s, int charset, char letter, size_t longest)
{
    for (size_t i = 0; i < s.size();) {
        if (s[i] != '(' && s[i] != '"') {
            out.push_back(s[i++]);
            continue;
        }
        const size_t end = skipDelimited(s, i);
        const std::string_view part = s.substr(i, end - i);
        if (s[i] == '(' && hasLongRun(part, longest)) {
            const bool closed = part.size() >= 2 && part.back() == ')';
            out.push_back('(');
            appendEncoded(out, decodeHeaderWords({}, unescaped(part.substr(1, part.size() - (closed ? 2 : 1)))),
                          charset, letter);
            out.push_back(')');
        } else {
            out += part;
        }
        i = end;
    }
}

// One stored address whose phrase (or comment) holds a run longer than `longest`: the
// display name as encoded words, then its comments and the angle address.
void appendFoldableAddress(std::string& out, std::string_view piece, int charset, char letter, size_t longest)
{
    const size_t lt = angleStart(piece);
    if (lt == std::string_view::npos || !hasLongRun(piece.substr(0, lt), longest)) {
        appendFoldableComments(out, piece, charset, letter, longest);
        return;
    }
    std::vector<std::string_view> comments;
    const std::string display = displayName(piece.substr(0, lt), comments);
    appendEncoded(out, decodeHeaderWords({}, display), charset, letter);
    for (std::string_view comment : comments) {
        out.push_back(' ');
        appendFoldableComments(out, comment, charset, letter, longest);
    }
    out.push_back(' ');
    appendFoldableComments(out, piece.substr(lt), charset, letter, longest);
}

}  // namespace

bool encodeHeaderWords(std::string_view value, int charset, int encoding, std::string& out, bool parameterised,
                       bool structured)
{
    char letter;
    if (!wordLetter(charset, encoding, letter))
        return false;
    out.clear();
    encodeByBlanks(value, charset, letter, out, parameterised, SIZE_MAX, structured);
    return true;
}

bool encodeHeaderWordsSplitting(std::string_view value, int charset, int encoding, size_t longest, std::string& out)
{
    const char letter = splittingLetter(charset, encoding);
    out.clear();
    encodeByBlanks(value, charset, letter, out, false, longest);
    return true;
}

bool isAddressHeader(std::string_view name)
{
    static constexpr const char* kNames[] = {
        "From",
        "To",
        "Cc",
        "Bcc",
        "Reply-To",
        "Sender",
        "Resent-From",
        "Resent-Sender",
        "Resent-To",
        "Resent-Cc",
        "Resent-Bcc",
        "Resent-Reply-To",
        "Disposition-Notification-To",
        "Return-Receipt-To",
        "Errors-To",
        "Mail-Followup-To",
        "Mail-Reply-To",
        "X-Sender",
    };
    for (const char* n : kNames)
        if (equalsNoCase(n, name))
            return true;
    return false;
}

bool encodeAddressWords(std::string_view value, int charset, int encoding, std::string& out)
{
    char letter;
    if (!wordLetter(charset, encoding, letter))
        return false;
    out.clear();
    forEachAddress(value, [&](std::string_view piece, char separator) {
        const size_t before = out.size();
        encodeAddress(piece, charset, letter, out);
        // Text this cannot place in a phrase or comment (an unfinished quote, an 8-bit
        // address) falls back to word-by-word encoding rather than going out raw.
        if (hasHighBytes(std::string_view(out).substr(before))) {
            out.resize(before);
            encodeByBlanks(piece, charset, letter, out, false, SIZE_MAX, true);
        }
        if (separator)
            out.push_back(separator);
    });
    return true;
}

void foldableAddressList(std::string_view stored, int charset, int encoding, size_t longest, std::string& out)
{
    const char letter = splittingLetter(charset, encoding);
    out.clear();
    forEachAddress(stored, [&](std::string_view piece, char separator) {
        piece = trimmed(piece);
        if (!piece.empty()) {
            if (!out.empty())
                out.push_back(' ');
            appendFoldableAddress(out, piece, charset, letter, longest);
        }
        if (separator)
            out.push_back(separator);
    });
}

bool isStructuredHeader(std::string_view name)
{
    static constexpr const char* kNames[] = {
        "Bcc",
        "Cc",
        "Date",
        "From",
        "In-Reply-To",
        "Keywords",
        "Message-ID",
        "Received",
        "References",
        "Reply-To",
        "Resent-Bcc",
        "Resent-Cc",
        "Resent-Date",
        "Resent-From",
        "Resent-Message-ID",
        "Resent-Reply-To",
        "Resent-Sender",
        "Resent-To",
        "Return-Path",
        "Sender",
        "To",
    };
    for (const char* n : kNames)
        if (equalsNoCase(n, name))
            return true;
    return false;
}

namespace {

// The longest text one encoded word may carry; a longer one is no word a writer makes.
constexpr size_t kMaxWordText = 2047;

// One encoded word found in a value: its character set, its bytes, its span.
struct FoundWord {
    std::string_view charset;
    std::string bytes;
    size_t start = 0, end = 0;
};

// The first place at or after a position where a text stands in the value, for positions that
// never go back: each stretch of the value is searched once, however many asks there are.
class ForwardFind {
public:
    ForwardFind(std::string_view value, std::string_view what) : m_value(value), m_what(what) {}
    size_t from(size_t pos)
    {
        // Not found from an earlier place means not found from a later one either.
        if (m_at == kUnsearched || (m_at != std::string_view::npos && m_at < pos))
            m_at = m_value.find(m_what, pos);
        return m_at;
    }

private:
    static constexpr size_t kUnsearched = std::string_view::npos - 1;
    std::string_view m_value, m_what;
    size_t m_at = kUnsearched;
};

// Where the parts of the words of one value are, asked at openers in order.
struct WordFinders {
    explicit WordFinders(std::string_view v) : question(v, "?"), close(v, "?="), opener(v, "=?") {}
    ForwardFind question, close, opener;
};

// The encoded word at value[start] ("=?" there), or false; asked at openers in order. `edge`
// tells the characters that may stand right before and after a word in this header. A word's
// text never holds the opener of another: for an opener whose "?=" is far off (or missing) the
// next opener ends the look, so a value of many unclosed openers is read in one pass.
template <typename Edge>
bool wordAt(std::string_view value, size_t start, Edge&& edge, WordFinders& find, FoundWord& w)
{
    if (start > 0 && !edge(value[start - 1]))
        return false;
    const size_t q1 = find.question.from(start + 2);
    if (q1 == std::string_view::npos || q1 + 2 >= value.size() || value[q1 + 2] != '?' ||
        std::strchr("BbQq", value[q1 + 1]) == nullptr)
        return false;
    const size_t textStart = q1 + 3;
    const size_t close = find.close.from(textStart);
    if (close == std::string_view::npos || (close + 2 < value.size() && !edge(value[close + 2])))
        return false;
    if (const size_t next = find.opener.from(textStart); next != std::string_view::npos && next + 1 < close)
        return false;
    w.charset = value.substr(start + 2, q1 - start - 2);
    w.bytes.clear();
    // A word whose text yields no byte (no base64 group in "!!!") did not decode either.
    if (w.charset.empty() || w.charset.find_first_of(" \t\r\n") != std::string_view::npos ||
        !decodeWordBytes(value[q1 + 1], value.substr(textStart, close - textStart), w.bytes) || w.bytes.empty() ||
        w.bytes.size() > kMaxWordText)
        return false;
    w.start = start;
    w.end = close + 2;
    return true;
}

bool onlyBlanks(std::string_view s)
{
    for (char c : s)
        if (!isBlank(c))
            return false;
    return true;
}

}  // namespace

std::string decodeHeaderWords(std::string_view headerName, std::string_view value)
{
    // A word stands between blanks (or inside double quotes); in structured headers also next to
    // their specials, and in parameterised ones next to a parameter's "=" or ";". Every address
    // list is structured (our writer puts words in their comments). Values pulled out of a header
    // (no name) take any of these.
    const bool anyHeader = headerName.empty();
    const bool structured = anyHeader || isStructuredHeader(headerName) || isAddressHeader(headerName);
    const bool parameters = anyHeader || isParameterisedHeader(headerName);
    auto edge = [&](char c) {
        return isBlank(c) || c == '"' || (structured && c && std::strchr("()<>[]@,.;:", c)) ||
               (parameters && (c == '=' || c == ';'));
    };
    std::vector<FoundWord> words;
    FoundWord w;
    WordFinders find(value);
    for (size_t i = 0;;) {
        const size_t start = value.find("=?", i);
        if (start == std::string_view::npos)
            break;
        if (wordAt(value, start, edge, find, w)) {
            words.push_back(std::move(w));
            i = words.back().end;
        } else {
            i = start + 2;
        }
    }
    std::string out;
    out.reserve(value.size());
    size_t written = 0;        // value[0, written) is in out
    bool lastDecoded = false;  // the unit written last was decoded
    // Words [a, b] as one unit: decoded text, or each as written. The blanks before a unit go
    // only when it and the unit before it both decoded and nothing but blanks stands between.
    auto emit = [&](size_t a, size_t b, const std::string* text) {
        const std::string_view before = value.substr(written, words[a].start - written);
        if (!(text && lastDecoded && onlyBlanks(before)))
            out += before;
        out += text ? std::string_view(*text) : value.substr(words[a].start, words[b].end - words[a].start);
        written = words[b].end;
        lastDecoded = text != nullptr;
    };
    auto convert = [&](size_t a, size_t b, std::string& text) {
        std::string bytes;
        for (size_t k = a; k <= b; ++k)
            bytes += words[k].bytes;
        text.clear();
        return convertWordBytes(words[a].charset, bytes, text);
    };
    for (size_t a = 0; a < words.size();) {
        // A run: adjacent words of one character set with only blanks between them, joined as
        // bytes so that a character split across two words decodes. A word that opens with a
        // byte-order mark of its own was encoded on its own and begins a run of its own: its
        // mark says its order, and is no text in the middle of the run before it.
        size_t b = a;
        size_t runBytes = words[a].bytes.size();
        while (b + 1 < words.size() && equalsNoCase(words[b + 1].charset, words[a].charset) &&
               onlyBlanks(value.substr(words[b].end, words[b + 1].start - words[b].end)) &&
               !opensWithMark(words[a].charset, runBytes, words[b + 1].bytes)) {
            ++b;
            runBytes += words[b].bytes.size();
        }
        std::string text;
        if (convert(a, b, text)) {
            emit(a, b, &text);
            a = b + 1;
            continue;
        }
        // Some word of the run is no text in its character set: each word decodes with the few
        // after it that complete its last character, and a word that never does stays as written.
        constexpr size_t kSplitWords = 8;  // a character of any set spans fewer words than this
        while (a <= b) {
            size_t unit = a;
            bool done = false;
            for (; unit <= b && unit < a + kSplitWords; ++unit)
                if ((done = convert(a, unit, text)))
                    break;
            if (done) {
                emit(a, unit, &text);
                a = unit + 1;
            } else {
                emit(a, a, nullptr);
                ++a;
            }
        }
    }
    out += value.substr(written);
    return out;
}

}  // namespace mime
