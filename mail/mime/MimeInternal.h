#pragma once
// The message core shared by every file of the message library: the message record, the part
// record and header entries, and the internal operations on them. Nothing here is exported;
// TovrinMail compiles the same files into its own instance (its own table, lock and errors).
#include "TovrinErrors.h"  // TV_ERROR_* codes of the shared error facility
#include "TovrinMime.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace mime {

constexpr int kMaxParts = 1024;
constexpr int kMaxBoundaries = 32;
constexpr int kTempRing = 128;
constexpr uint32_t kInitialGrowth = 8192;

// The text a multipart body carries before its first part, for readers without MIME.
constexpr const char* kPreamble = "This is a multipart message in MIME format.\r\n";

// Blank in a header's sense: white space or a line break. isWsp: space or tab only.
inline bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
inline bool isWsp(char c) { return c == ' ' || c == '\t'; }
// A run of more than `longest` characters without a blank (header folding cannot break it).
inline bool hasLongRun(std::string_view s, size_t longest)
{
    size_t run = 0;
    for (char c : s) {
        run = isBlank(c) ? 0 : run + 1;
        if (run > longest)
            return true;
    }
    return false;
}
// The value of a hexadecimal digit, -1 for any other character.
inline int hexValue(char h)
{
    return h >= '0' && h <= '9'   ? h - '0'
           : h >= 'A' && h <= 'F' ? h - 'A' + 10
           : h >= 'a' && h <= 'f' ? h - 'a' + 10
                                  : -1;
}
inline std::string_view trimmed(std::string_view s)
{
    while (!s.empty() && isBlank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && isBlank(s.back()))
        s.remove_suffix(1);
    return s;
}

// ---- library frame -------------------------------------------------------------------------

// The shared helpers compiled into this library (net/common): tv::SetLastError/GetLastError,
// tv::LibraryLock (recursive), tv::TickCount, tv::CurrentThreadId, tv::Utf8ToUtf16 and friends.
void setError(uint32_t code);  // the calling thread's last error (0 clears it)
bool libraryInitialized();     // MimeInitialize has been called more often than MimeUninitialize

// ---- records -------------------------------------------------------------------------------

// One header line. A deleted entry keeps its place (name empty) and is reused by the next
// header added to the part. `value` is the stored (wire) form, RFC 2047 encoded where the
// text was not plain ASCII; `decoded` is filled on first read.
struct HeaderEntry {
    std::string name;
    std::string value;
    std::optional<std::string> decoded;
    size_t index = 0;  // its place in the part's list
    bool deleted() const { return name.empty(); }
};

struct Part {
    int contentClass = 0;  // MIME_CONTENT_*
    int charset = 0;       // MIME_CHARSET_* of the body
    // The body's character set as labelled when the table has no number for it ("utf-32"):
    // read through the converter that knows it by name, as header words in it are.
    std::string charsetLabel;
    int encoding = 0;         // MIME_ENCODING_* of the body
    bool named = false;       // Content-Type carries a "name" parameter
    bool attachment = false;  // Content-Disposition attachment with filename, or X-Attachments
    // The body holds the decoded bytes of a quoted-printable or base64 part and is encoded on
    // export (see encodeBodyForExport). Parsed wire bodies are stored decoded too.
    bool bodyDecoded = false;
    int boundaryIndex = 0;  // the boundary in force after this part
    // The part's own multipart boundary is the one at boundaryIndex (it opened that level);
    // setting its Content-Type again replaces that entry instead of opening another level.
    bool ownsBoundary = false;
    std::string ownBoundary;  // the boundary this container declared
    // Body bytes, always in the part's character set (see setBodyText); CR LF line ends.
    std::string body;
    // Headers in stored order. Pointers stay valid while the part lives. Changed only through
    // setHeader, setParsedHeader, deleteHeader and clearHeaders, which keep the index below.
    std::vector<std::unique_ptr<HeaderEntry>> headers;
    // The places of the live entries of each name (lower case), in list order, and the places
    // of the deleted entries: a lookup or a set never walks the list.
    std::unordered_map<std::string, std::vector<size_t>> headersByName;
    std::set<size_t> deletedHeaders;
    int cursor = -1;      // index of the header last returned by the enumeration
    int repeatCount = 0;  // repeated Received/recipient headers seen while parsing
};

struct FileType {
    int contentClass = 0;   // 0: cleared
    std::string subtype;    // "type/subtype" text as registered (subtype only)
    std::string extension;  // with a leading "."
};

// The streaming parser's own state between blocks (see MimeParse.cpp).
struct ParseState {
    std::string line;            // the line being assembled, NUL dropped
    bool pendingHeader = false;  // a complete header line that a fold may still continue
    // The pending line was read already, at the end of the block that completed it: a fold in
    // the next block reads the whole line again into this entry of this part.
    HeaderEntry* readEntry = nullptr;
    Part* readPart = nullptr;
    bool foldedSinceRead = false;
    bool afterCr = false;        // the last block ended in a CR that ended a line (an LF next is its)
    int bodyMode = 0;            // 0 bytes as they are, else the stream decoder of the body
    uint32_t quad = 0;           // base64: bits of the unfinished group
    int quadCount = 0;           //         and how many characters it has
    bool trailingBreak = false;  // the body ends in the CR LF of its last line
    bool joinEpilogue = false;   // the next body line of part 0 follows a closing delimiter
    bool closed = false;         // the outermost multipart was closed: the rest is epilogue
    bool sizeBody = false;       // a body begins: room for it is taken once its extent is seen
};

struct Message {
    int handle = 0;
    int slot = 0;
    uint32_t owner = 0;        // thread id of the owner
    uint32_t mimeVersion = 0;  // major << 16 | minor
    uint32_t growthStep = kInitialGrowth;
    uint32_t growthCount = 0;
    uint32_t exportOptions = 0;  // MIME_OPTION_* defaults, kept across reset
    bool composed = false;
    uint32_t parserState = 0;
    int defaultCharset = MIME_CHARSET_UTF8;
    int defaultEncoding = MIME_ENCODING_8BIT;
    std::array<std::optional<std::string>, kMaxBoundaries> boundaries;
    int currentBoundary = 0;
    int highestBoundary = 0;
    std::array<std::u16string, kTempRing> ring;  // temporary strings of the W forms
    int ringPos = kTempRing - 1;
    int currentPart = 0;
    std::vector<std::unique_ptr<Part>> parts;  // part 0 first; at most kMaxParts
    HeaderEntry* lastHeader = nullptr;         // for folded continuation lines
    ParseState parse;
    std::vector<FileType> fileTypes;  // per-message extension registrations
    char dateBuffer[64] = {};
    std::string scratch;  // backing store for A texts built on demand
    // Attachment names for the enumeration (filled on demand, kept until reset/delete).
    std::vector<std::string> attachmentNamesA;
    std::vector<std::u16string> attachmentNamesW;

    int partCount() const { return static_cast<int>(parts.size()); }
};

// ---- handles and parts ---------------------------------------------------------------------

// The message of a handle, or null with INVALID_HANDLE set.
Message* findMessage(int handle);
// Part n of the message (n < 0: the current part), or null with INVALID_MESSAGE_PART set.
Part* findPart(Message* m, int n);
Part* currentPart(Message* m);

// Adds a part as the message's table would (under the library lock, text headers of the
// message defaults); returns its number or -1 with the error set.
int createPart(Message* m);
bool deletePart(Message* m, int n);

// A temporary UTF-16 string of the message made from UTF-8 text (null input gives null).
const char16_t* tempString(Message* m, const char* utf8);
const char16_t* tempString(Message* m, std::u16string text);

// A new boundary text; stores nothing.
std::string generateBoundary(const Message* m);

// ---- headers -------------------------------------------------------------------------------

// Sets a header on part p (any part of m), as MimeSetMessageHeader does; an empty value
// deletes it. Returns false with the error set.
bool setHeader(Message* m, Part* p, std::string_view name, std::string_view value);
// A header name as stored ("content-type:" -> "Content-Type"); empty when not valid.
std::string canonicalName(std::string_view raw);
// Headers with parameters (Content-Type, Content-Disposition): their encoded words stay inside
// the parameter's quotes.
bool isParameterisedHeader(std::string_view name);
// The first live entry of that name (case ignored), or null.
HeaderEntry* findHeader(Part* p, std::string_view name);
// The entry's value with encoded words decoded (kept for later reads).
const std::string& decodedValue(HeaderEntry* h);
// The decoded value of the first header of that name, or null (no error set).
const std::string* headerValue(Part* p, std::string_view name);
bool deleteHeader(Part* p, std::string_view name);
// Removes every header of the part (forgetting the parser's hold on them, see forgetEntriesOf).
void clearHeaders(Message* m, Part* p);
// The parser keeps pointers to header entries across blocks: the header a fold continues and
// the one read when its block ended. Every call that frees entries or parts (clearHeaders,
// deletePart) drops those that lie in part p first, so that the next block never reaches a
// freed entry.
void forgetEntriesOf(Message* m, const Part* p);
// Sets a header read from message text: the handlers run, the value (blanks normalised) is
// kept exactly as read, never re-encoded. `entry` replaces that entry; `repeat` adds a further
// entry of the name; otherwise the first entry of the name is replaced. Sets m->lastHeader.
bool setParsedHeader(Message* m, Part* p, std::string_view name, std::string_view value, HeaderEntry* entry = nullptr,
                     bool repeat = false);

// ---- parsing -------------------------------------------------------------------------------

// One header line (or continuation line) into the current part.
bool parseHeaderLine(Message* m, std::string_view line);
// Feeds bytes to the message's parser; false with the error set.
bool feedParser(Message* m, const char* data, size_t size);
// The input is complete: ends the last line when the parser is not at the start of one, and
// makes part 0 and the outermost level current.
bool finishParser(Message* m);
// A parameter of a header value ("boundary", "charset", "name", ...); values as long as
// maxLength or longer are skipped.
std::optional<std::string> headerParameter(std::string_view value, std::string_view param, size_t maxLength = 2048);
// Every parameter of a header value in order, read as headerParameter reads them: f(name, value)
// with the name trimmed and the value unquoted; f returns false to stop.
void forEachParameter(std::string_view value, const std::function<bool(std::string_view, std::string_view)>& f);
// Content-Type class and subtype of the part (0 when none).
int partContentType(Part* p, std::string* subtype = nullptr);
// Content-Type "text/plain; charset=..." and Content-Transfer-Encoding on part p with the
// given character set and encoding (0: the message defaults). Returns 1, or -1 with the error.
int setTextHeaders(Message* m, Part* p, int charset, int encoding);
// Tabs, CR and LF to blanks; leading/trailing blanks dropped; runs of blanks outside quoted
// strings made one.
std::string normalizeBlanks(std::string_view s);

// ---- body text -----------------------------------------------------------------------------

// Writes UTF-8 text into the body of p at offset (0 replaces, negative or past the end
// appends, inside cuts there first). The text is converted to the part's character set
// first, so what is read back with getBodyText is what was set. A quoted-printable or base64
// part keeps the text as given and is encoded on export. Returns bytes taken from the text,
// 0 for an empty text, -1 with the error set on failure.
int setBodyText(Message* m, Part* p, int offset, std::string_view utf8);
// Appends bytes exactly as given (already in the part's character set), with no line-end or
// character set work; for attachments and parsed bodies.
void appendBodyBytes(Message* m, Part* p, std::string_view bytes);
// The body bytes as export writes them: encoded when the body is kept decoded and the part is
// quoted-printable or base64, else as stored.
std::string encodeBodyForExport(const Part& p);

// ---- encodings -----------------------------------------------------------------------------

// Base64 with "\r\n" after every 72 characters and at the end (lineBreaks), or one unbroken
// run (header words).
std::string base64Encode(std::string_view in, bool lineBreaks = true);
// The same into a caller's string, whose storage is reused (large bodies, export buffers).
void base64Encode(std::string_view in, std::string& out, bool lineBreaks = true);
// Exact length of that text for n bytes; finalBreak false leaves out the "\r\n" at the end.
size_t base64EncodedSize(size_t n, bool lineBreaks = true, bool finalBreak = true);
// Writes the text at out (base64EncodedSize bytes); returns its end.
char* base64EncodeTo(std::string_view in, char* out, bool lineBreaks = true, bool finalBreak = true);
// Skips non-alphabet characters between groups, CR/LF anywhere; the first "=" ends the data.
bool base64Decode(std::string_view in, std::string& out);
// Room the decoded bytes of n characters can take at most.
inline size_t base64DecodedBound(size_t n) { return n / 4 * 3 + 3; }
// Decodes into out (base64DecodedBound bytes of room); written is the decoded length.
bool base64DecodeTo(std::string_view in, char* out, size_t& written);
// The base64 decoder piece by piece: a group may span pieces, and after "=" the rest is ignored.
class Base64Decoder {
public:
    // Decodes a piece into out (base64DecodedBound(piece) bytes of room); false on a bad character.
    bool feed(std::string_view piece, char* out, size_t& written);
    // The bytes of an unfinished group (at most 2); false when its bits make no byte.
    bool finish(char* out, size_t& written);

private:
    uint32_t m_acc = 0;
    int m_q = 0;
    bool m_ended = false;
};
// Quoted-printable as the body encoder writes it (CR and LF encoded, soft breaks at 73).
std::string qpEncode(std::string_view in);
void qpEncode(std::string_view in, std::string& out);
// Room the encoded text of n bytes can take at most, and the exact length for the bytes.
size_t qpEncodedBound(size_t n);
size_t qpEncodedSize(std::string_view in);
// Encodes into out with room bytes; the length, or SIZE_MAX when it does not fit.
size_t qpEncodeTo(std::string_view in, char* out, size_t room);
bool qpDecode(std::string_view in, std::string& out);
// Decodes into out (in.size() bytes of room); written is the decoded length.
bool qpDecodeTo(std::string_view in, char* out, size_t& written);
// Uuencode with a "begin 644 name" line and the "`"/"end" trailer; decode finds "begin ".
std::string uuEncode(std::string_view in, std::string_view name);
bool uuDecode(std::string_view in, std::string& out);
// The uudecoder line by line: lines before "begin " are skipped, "end" ends the text.
class UuDecoder {
public:
    // Decodes the whole lines of a piece (and the unfinished last line when last), appending to
    // out; returns how many characters were used (the rest begins a line of the next piece).
    size_t feed(std::string_view piece, std::string& out, bool last);
    // A "begin " line was found (an unfinished text keeps what was decoded).
    bool succeeded() const { return m_begun; }

private:
    void line(std::string_view line, std::string& out);
    bool m_begun = false;
    bool m_ended = false;
};
// File to file (base64 or uuencode encoding; base64, quoted-printable or uuencode decoding),
// read and written in pieces of kFilePiece bytes, never the whole file in memory. A destination
// that fails half-way is removed.
constexpr size_t kFilePiece = 270 * 3884;  // whole lines of base64 (54 bytes) and uuencode (45)
bool encodeFile(int encoding, const std::string& src, const std::string& dst);
bool decodeFile(int encoding, const std::string& src, const std::string& dst);
// A new empty file in the temporary folder with the prefix "msg"; empty on failure.
std::string tempFileName();
// Binary: a byte that is neither printable ASCII nor tab, CR or LF.
bool isBinary(std::string_view data);
bool isBinaryFile(const std::string& path);  // first 4096 bytes; empty/unreadable: false

// True when a value must be stored as encoded words (8-bit or control bytes, or text that
// would read as an encoded word).
bool headerNeedsWords(std::string_view value);
// RFC 2047: the value as encoded words where needed (false: leave the value as it is).
// Words are blank-separated; in parameterised headers (Content-Type, Content-Disposition) also
// split at ";", "=" and double quotes so that parameters keep their form.
// `structured` (isStructuredHeader): an angle address ending a word stays plain.
bool encodeHeaderWords(std::string_view value, int charset, int encoding, std::string& out, bool parameterised = false,
                       bool structured = false);
// The same for a value whose words are too long for a line: every word longer than `longest`
// characters becomes encoded words as well (they split anywhere and read back whole). A pair
// that makes no encoded words falls back to UTF-8 and base64.
bool encodeHeaderWordsSplitting(std::string_view value, int charset, int encoding, size_t longest, std::string& out);
// Address lists (isAddressHeader): a non-ASCII display name becomes encoded words replacing the
// whole phrase, quotes and all; addresses, ASCII names and list separators stay as written.
bool isAddressHeader(std::string_view name);
bool encodeAddressWords(std::string_view value, int charset, int encoding, std::string& out);
// A stored address list made ready for folding: one blank after each list separator, and every
// display name or comment with a run longer than `longest` characters as encoded words (words
// already there decoded first); the rest as written. A pair that makes no encoded words falls
// back to UTF-8 and base64.
void foldableAddressList(std::string_view stored, int charset, int encoding, size_t longest, std::string& out);
// The headers whose encoded words may stand next to their specials ("()<>[]@,.;:"); in any other
// header a word stands between blanks.
bool isStructuredHeader(std::string_view name);
// Decoded UTF-8 text of a stored value: words stand where the header allows (isStructuredHeader;
// an empty name allows every place), and a word that is no text in its character set stays as
// written.
std::string decodeHeaderWords(std::string_view headerName, std::string_view value);

// ---- character sets and content types ------------------------------------------------------

const char* charsetName(int charset);       // null when not in the table
int charsetNumber(std::string_view name);   // 0 when unknown
int charsetCodePage(int charset);           // 65001 when unknown
bool charsetKnown(int charset);             // false with INVALID_CHARACTER_SET set
int contentClassOf(std::string_view type);  // "text/plain" -> MIME_CONTENT_TEXT
int encodingNumber(std::string_view name);  // 0 when unknown
const char* encodingName(int encoding);     // null when unknown
// Converts between a character set and UTF-8; false when the text cannot be converted.
bool toUtf8(int charset, std::string_view in, std::string& out);
// toUtf8 of bytes whose label named the set ("utf-16le" keeps a leading U+FEFF as text).
bool labelledToUtf8(std::string_view label, int charset, std::string_view in, std::string& out);
bool fromUtf8(int charset, std::string_view in, std::string& out);
// Windows code page to/from UTF-8 (65001 copies; 1200 UTF-16LE; 1201 UTF-16, its order by a mark).
bool codePageToUtf8(int codePage, std::string_view in, std::string& out);
bool utf8ToCodePage(int codePage, std::string_view in, std::string& out);
// From a character set iconv knows by name (one the table lacks) to UTF-8.
bool convertNamed(const std::string& from, std::string_view in, std::string& out);
// The bytes of an RFC 2231 parameter value in the set it names (none: UTF-8), as UTF-8 text.
// Bytes that are no text in that set stay as written ("%FF"), never as invalid UTF-8.
std::string parameterText(std::string_view charset, std::string_view bytes);
// Writes a file the library makes at a caller's or a message's name (extraction, export):
// created or emptied, but only where the name holds a regular file of no other name, or nothing;
// never written through a symbolic or a hard link, never waiting on a pipe. 0, TV_ERROR_FILE_NOT_CREATED or
// TV_ERROR_FILE_WRITE_FAILED.
uint32_t writeTargetFile(const std::string& path, std::string_view data);
// The unit of a Unicode form whose label lets a byte-order mark say the order ("utf-16": 2,
// "utf-32": 4), 0 for any other label. Writers of such text put a mark before every piece they
// encode on its own (an encoded word, an RFC 2231 piece); bytes is where the next piece begins
// once `before` bytes of the run stand before it: true when it opens with a mark of its own.
size_t markedUnit(std::string_view label);
bool opensWithMark(std::string_view label, size_t before, std::string_view bytes);

// Content class of a file name and its "type/subtype" (message registrations, the mime.types
// file, the built-in table, then a binary test of the file).
int fileContentType(const Message* m, std::string_view fileName, std::string* fullType);
// The first built-in extension (".pdf") for a type/subtype, or ".bin".
std::string extensionForType(std::string_view typeSubtype);
// The mime.types file consulted (default /etc/mime.types; DORIEL_MIME_TYPES overrides).
std::string mimeTypesPath();

// ---- text helpers --------------------------------------------------------------------------

std::string fromW8(const char16_t* s);  // UTF-16 to UTF-8, null gives empty
bool equalsNoCase(std::string_view a, std::string_view b);
// Copies text into a caller's buffer of cch units (at most cch - 1 and a zero).
void copyOut(std::string_view s, char* buf, int cch);
void copyOut(std::u16string_view s, char16_t* buf, int cch);

}  // namespace mime
