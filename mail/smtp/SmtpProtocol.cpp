/*
 * Reads server replies and prepares outgoing SMTP text and message data without any input or
 * output of its own. A reply goes byte by byte through feed(), which hands text to put() and
 * closes lines with endLine(); the collected lines have the form ParseEhloLines() takes. Message
 * data goes through DataFilter::filter() in as many pieces as the caller likes, and finish() then
 * closes it according to the state the last piece left. The remaining functions keep nothing
 * between calls, though the base64 ones set the last error.
 */
#include "SmtpProtocol.h"

#include <cstdio>
#include <cstring>
#include <ctime>

#include "Errors.h"

namespace smtp {

namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

std::string upper(std::string_view s)
{
    std::string u(s);
    for (char& c : u)
        if (c >= 'a' && c <= 'z')
            c = char(c - 32);
    return u;
}

std::vector<std::string> words(std::string_view line)
{
    std::vector<std::string> out;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && isSpace(line[i]))
            ++i;
        size_t start = i;
        while (i < line.size() && !isSpace(line[i]))
            ++i;
        if (i > start)
            out.push_back(upper(line.substr(start, i - start)));
    }
    return out;
}

}  // namespace

// Fills two stores at once: m_line gets the characters as they came, without CR and LF, while
// m_text gets white space folded. Each has its own limit, so a full m_text does not stop m_line.
void ReplyParser::put(char c)
{
    if (c != '\r' && c != '\n' && m_kept < kMaxText) {
        m_line += c;
        ++m_kept;
    }
    if (isSpace(c)) {
        if (m_text.empty() || m_text.back() == ' ')
            return;
        c = ' ';
    }
    if (m_text.size() < kMaxText)
        m_text += c;
}

void ReplyParser::endLine()
{
    // Lines past the room are dropped like the text's characters: the EHLO keywords of an honest
    // server come long before it.
    if (m_kept < kMaxText) {
        m_lines.push_back(std::move(m_line));
        // Counting the end as well makes a flood of empty lines run into the limit too.
        ++m_kept;
    }
    m_line.clear();
}

void ReplyParser::clearLine()
{
    // The room goes back first; after clear() the size would be 0 and m_kept would stay too high.
    m_kept -= m_line.size();
    m_line.clear();
}

ReplyParser::Step ReplyParser::feed(char c)
{
    // The first four bytes are the code and its separator: 2, 5, 0 build 2, 25, 250. A fourth byte
    // other than '-' falls through to the code below, so "250" with a bare LF is already a
    // complete reply.
    if (m_count < 4) {
        ++m_count;
        if (m_count <= 3) {
            if (!isDigit(c))
                return Step::Invalid;
            m_code = m_code * 10 + (c - '0');
            return Step::More;
        }
        if (c == '-') {
            m_multi = true;
            return Step::More;
        }
    } else if (m_lineStart) {
        // Digits are held back until the byte after them shows whether they are a code or text.
        if (isDigit(c) && m_digits.size() < 3) {
            m_digits += c;
            return Step::More;
        }
        m_lineStart = false;
        int value = m_digits.size() == 3 ? std::atoi(m_digits.c_str()) : -1;
        if (value == m_code && (c == ' ' || c == '\r' || c == '\n')) {
            // The last line; a bare code with its line end counts as one too.
            m_lastLine = true;
            m_digits.clear();
        } else if (value > 0 && c == '-') {
            // A '-' continues the reply even when the code differs from the first line's. The
            // blank parts the words in m_text and is then taken out of m_line again.
            m_digits.clear();
            put(' ');
            clearLine();
            return Step::More;
        } else {
            // Not a code that counts here, so the digits were text and go in before the byte that
            // ended them.
            for (char d : m_digits)
                put(d);
            m_digits.clear();
        }
        if (c == ' ') {
            put(' ');
            clearLine();
            return Step::More;
        }
    }
    if (c == '\r')
        return Step::More;
    if (c == '\n') {
        put(' ');
        endLine();
        // A single-line reply ends at its first LF, a multi-line one at the LF of the line marked
        // as last.
        if (!m_multi || m_lastLine)
            return Step::Done;
        m_lineStart = true;
        return Step::More;
    }
    put(c);
    return Step::More;
}

// Words are compared in upper case, so "auth plain" counts too. The lines "host", "SIZE 1000" and
// "AUTH PLAIN LOGIN" give 0x8 | 0x1000 | 0x40 = 0x1048; unknown words add nothing.
uint32_t ParseEhloLines(const std::vector<std::string>& lines)
{
    static const struct {
        const char* word;
        uint32_t bit;
    } keywords[] = {{"EXPN", 0x1},  {"VRFY", 0x2},      {"DSN", 0x4},        {"SIZE", 0x8},
                    {"ETRN", 0x10}, {"8BITMIME", 0x20}, {"SMTPUTF8", 0x100}, {"STARTTLS", 0x80}};
    static const struct {
        const char* word;
        uint32_t bit;
    } mechanisms[] = {
        {"LOGIN", 0x40}, {"PLAIN", 0x1000}, {"CRAM-MD5", 0x2000}, {"XOAUTH2", 0x4000}, {"OAUTHBEARER", 0x8000}};
    uint32_t options = 0;
    for (size_t i = 1; i < lines.size(); ++i) {
        std::vector<std::string> w = words(lines[i]);
        if (w.empty())
            continue;
        for (const auto& k : keywords)
            if (w[0] == k.word)
                options |= k.bit;
        std::vector<std::string> names;
        if (w[0] == "AUTH") {
            names.assign(w.begin() + 1, w.end());
        } else if (w[0].rfind("AUTH=", 0) == 0) {
            // In the form "AUTH=LOGIN PLAIN" the first mechanism is joined to the keyword, and
            // substr(5) cuts it loose.
            names.push_back(w[0].substr(5));
            names.insert(names.end(), w.begin() + 1, w.end());
        }
        for (const auto& n : names)
            for (const auto& m : mechanisms)
                if (n == m.word)
                    options |= m.bit;
    }
    return options;
}

std::vector<std::string> SplitRecipients(std::string_view list)
{
    std::vector<std::string> out;
    bool quoted = false;
    size_t start = 0;
    for (size_t i = 0; i <= list.size(); ++i) {
        // A comma is imagined after the last byte, so the final piece is closed by the same
        // branch, even inside an open quote.
        char c = i < list.size() ? list[i] : ',';
        // The quotes stay in the piece: "a,b" c; d gives the two pieces "a,b" c and d.
        if (c == '"')
            quoted = !quoted;
        if ((c == ',' || c == ';') && (!quoted || i == list.size())) {
            std::string_view piece = list.substr(start, i - start);
            while (!piece.empty() && isSpace(piece.front()))
                piece.remove_prefix(1);
            while (!piece.empty() && isSpace(piece.back()))
                piece.remove_suffix(1);
            if (!piece.empty() && piece.size() <= 127)
                out.emplace_back(piece);
            start = i + 1;
        }
    }
    return out;
}

namespace {
// The first CR or LF in p[i..end), eight bytes at a time.
size_t findLineEnd(const char* p, size_t i, size_t end)
{
    constexpr uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
    while (i + 8 <= end) {
        uint64_t v;
        std::memcpy(&v, p + i, 8);
        // XOR turns a matching byte into 0, and the next line sets the high bit of a zero byte. A
        // borrow can mark bytes above a true hit, but not below it.
        uint64_t cr = v ^ (ones * '\r'), lf = v ^ (ones * '\n');
        uint64_t hit = ((cr - ones) & ~cr & highs) | ((lf - ones) & ~lf & highs);
        // Relies on little-endian order, where the first byte in memory is the lowest: a lowest
        // hit at bit 23 gives 23 >> 3 = 2, the third byte.
        if (hit)
            return i + size_t(__builtin_ctzll(hit) >> 3);  // the lowest hit is exact
        i += 8;
    }
    while (i < end && p[i] != '\r' && p[i] != '\n')
        ++i;
    return i;
}
}  // namespace

// A CR is written at once but its LF waits for the next byte, so a CR LF split between two calls
// still gives one line end. Outside runs a step adds up to three bytes (LF and a doubled dot), so
// out may pass the limit by two. The caller must go on from the returned count, not from n.
size_t DataFilter::filter(const char* in, size_t n, std::string& out, size_t limit)
{
    size_t begin = out.size();
    size_t i = 0;
    while (i < n && out.size() - begin < limit) {
        char c = in[i];
        if (m_state != AfterCr && c != '\r' && c != '\n' && !(m_state == LineStart && c == '.')) {
            // A run of ordinary bytes goes in one piece.
            size_t room = limit - (out.size() - begin);
            // Compared through n - i, because i + room could overflow with the default limit.
            size_t j = findLineEnd(in, i + 1, room < n - i ? i + room : n);
            out.append(in + i, j - i);
            i = j;
            m_state = Ordinary;
            continue;
        }
        ++i;
        // Pays the LF owed to the earlier CR. A byte that is not LF itself is then treated as the
        // start of a line, so a dot right after a bare CR is doubled.
        if (m_state == AfterCr) {
            out += '\n';
            m_state = LineStart;
            if (c == '\n')
                continue;
        }
        if (c == '\r') {
            out += '\r';
            m_state = AfterCr;
        } else if (c == '\n') {
            out += "\r\n";
            m_state = LineStart;
        } else if (m_state == LineStart && c == '.') {
            out += "..";
            m_state = Ordinary;
        } else {
            // Reached by an ordinary byte right after a CR; the run above takes the others.
            out += c;
            m_state = Ordinary;
        }
    }
    return i;
}

// Does not change the state, so reset() must come before the next message. An empty message is
// still at LineStart and gets just the dot line.
std::string_view DataFilter::finish() const
{
    switch (m_state) {
    case LineStart: return ".\r\n";
    case AfterCr: return "\n.\r\n";
    default: return "\r\n.\r\n";
    }
}

// A length of 0 also returns 0, after writing the terminator; the last error tells it from a
// failure. The single byte 0x4D gives the indexes 19 and 16, that is "TQ==".
int EncodeBase64(const void* input, int length, char* output, int size)
{
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    if (!input || !output || length < 0) {
        tv::SetLastError(TV_ERROR_INVALID_PARAMETER);
        return 0;
    }
    // Computed in 64 bits, as a large length would overflow int. Length 4 needs 4 * 2 + 1 = 9:
    // eight characters and the terminator.
    long long need = 4LL * ((length + 2LL) / 3) + 1;
    if (size < need) {
        tv::SetLastError(TV_ERROR_BUFFER_TOO_SMALL);
        return 0;
    }
    const auto* p = static_cast<const unsigned char*>(input);
    int o = 0;
    int i = 0;
    for (; i + 2 < length; i += 3) {
        uint32_t v = uint32_t(p[i]) << 16 | uint32_t(p[i + 1]) << 8 | p[i + 2];
        output[o++] = alphabet[v >> 18 & 63];
        output[o++] = alphabet[v >> 12 & 63];
        output[o++] = alphabet[v >> 6 & 63];
        output[o++] = alphabet[v & 63];
    }
    if (i < length) {
        uint32_t v = uint32_t(p[i]) << 16 | (i + 1 < length ? uint32_t(p[i + 1]) << 8 : 0);
        output[o++] = alphabet[v >> 18 & 63];
        output[o++] = alphabet[v >> 12 & 63];
        output[o++] = i + 1 < length ? alphabet[v >> 6 & 63] : '=';
        output[o++] = '=';
    }
    output[o] = 0;
    tv::SetLastError(0);
    return o;
}

std::string Base64(std::string_view input)
{
    std::string out(4 * ((input.size() + 2) / 3) + 1, '\0');
    int n = EncodeBase64(input.data(), int(input.size()), out.data(), int(out.size()));
    out.resize(size_t(n));
    return out;
}

std::string Xtext(std::string_view text)
{
    std::string out;
    // As a signed char, a byte from 128 up would print as more than two hex digits.
    for (unsigned char c : text) {
        if (c == '+' || c == '=' || c < 33 || c > 126) {
            char hex[4];
            std::snprintf(hex, sizeof hex, "+%02X", c);
            out += hex;
        } else {
            out += char(c);
        }
    }
    return out;
}

bool HasLineBreak(std::string_view text)
{
    // The explicit length 3 keeps the NUL in the search set; a plain literal would end before it.
    return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

std::string CurrentDate()
{
    static const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    time_t now = time(nullptr);
    tm local{};
    localtime_r(&now, &local);
    long offset = local.tm_gmtoff / 60;  // minutes east of UTC, daylight saving time included
    // The sign is taken off first so that the divisions work on a positive number: -210 minutes
    // print as -0330.
    char sign = offset >= 0 ? '+' : '-';
    if (offset < 0)
        offset = -offset;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s, %02d %s %d %02d:%02d:%02d %c%02ld%02ld", days[local.tm_wday], local.tm_mday,
                  months[local.tm_mon], local.tm_year + 1900, local.tm_hour, local.tm_min, local.tm_sec, sign,
                  offset / 60, offset % 60);
    return buf;
}

}  // namespace smtp
