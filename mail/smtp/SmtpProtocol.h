#pragma once
// The protocol pieces that need no socket: the reply reader's byte machine, the service-extension
// parser, the recipient-list splitter, the data filter (line ends and dot transparency), base64
// and xtext. Kept apart so that tests and fuzz targets drive them directly.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace smtp {

// One reply, fed byte by byte. Text: white space folded to one blank, the line ends counting as
// blanks, leading white space dropped, at most kMaxText characters. lines: each line's text after
// its code (for the EHLO parser), kept within the same room (each line's end counting as one), so
// a server that never ends its line or its reply costs no more than that.
class ReplyParser {
public:
    static constexpr size_t kMaxText = 8191;
    enum class Step { More, Done, Invalid };

    Step feed(char c);
    int code() const { return m_code; }
    const std::string& text() const { return m_text; }
    const std::vector<std::string>& lines() const { return m_lines; }
    bool started() const { return m_count > 0; }
    // Room taken by lines(): their characters and one per line; never above kMaxText.
    size_t linesKept() const { return m_kept; }

private:
    void put(char c);
    void endLine();
    void clearLine();
    int m_count = 0;  // bytes of the reply's first four
    int m_code = 0;
    bool m_multi = false;
    bool m_lastLine = false;   // the current line is the last one
    bool m_lineStart = false;  // at the start of a continuation line
    std::string m_digits;      // digits gathered at a continuation line's start
    std::string m_text;
    std::string m_line;
    std::vector<std::string> m_lines;
    size_t m_kept = 0;  // room of m_lines and m_line taken
};

// Extended options (SMTP_EXTOPT_*) from the lines of an EHLO reply: the keyword is the first word of
// each line after the first; mechanisms come from the words of AUTH lines only.
uint32_t ParseEhloLines(const std::vector<std::string>& lines);

// Splits a recipient list at "," and ";" outside double quotes; pieces longer than 127 bytes are
// dropped whole (never cut into another address).
std::vector<std::string> SplitRecipients(std::string_view list);

// Message data: bare LF and bare CR become CR LF, a "." starting a line is doubled. The state
// carries across calls; Finish gives the end of data that keeps the message byte for byte.
class DataFilter {
public:
    enum State { Ordinary = 0, AfterCr = 1, LineStart = 2 };
    // Filters in[0..n) onto out; stops once out grew by at least limit bytes; returns the input
    // bytes consumed.
    size_t filter(const char* in, size_t n, std::string& out, size_t limit = SIZE_MAX);
    // The end-of-data bytes for the present state.
    std::string_view finish() const;
    State state() const { return m_state; }
    void reset() { m_state = LineStart; }

private:
    State m_state = LineStart;
};

// Base64 without line breaks. 0 with TV_ERROR_BUFFER_TOO_SMALL when size < 4*ceil(n/3)+1,
// TV_ERROR_INVALID_PARAMETER for null pointers or a negative length (last error set).
int EncodeBase64(const void* input, int length, char* output, int size);
std::string Base64(std::string_view input);

// xtext of an ORCPT address: "+", "=" and bytes outside 33..126 become "+XX".
std::string Xtext(std::string_view text);

// True when text holds CR, LF or NUL (a command line that would split or end early).
bool HasLineBreak(std::string_view text);

// The message date for the local zone: "Tue, 03 Jun 2008 11:05:30 +0530".
std::string CurrentDate();

}  // namespace smtp
