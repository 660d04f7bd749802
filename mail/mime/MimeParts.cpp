// Message parts and headers: the part table, header storage with its handlers (content class,
// character set, encoding, boundaries, attachment flags), header parameters and the header
// operations of the interface.
#include "MimeInternal.h"

#include "Errors.h"
#include "Library.h"
#include "Text.h"

#include <algorithm>
#include <cstring>

namespace mime {
namespace {

// Header name as stored: blanks normalised, trailing blanks and ":" cut, letters after "-"
// and at the start in upper case. Empty when the name is not valid.
}  // namespace

// Both header setters pass their names through here and refuse the header when the result is
// empty. The table wins over the general rule: "mime-version" gives "MIME-Version", where the rule
// alone would give "Mime-Version". Letters already in upper case are never lowered.
std::string canonicalName(std::string_view raw)
{
    // Headers the library knows keep their usual spelling whatever the caller's case.
    static constexpr const char* kKnown[] = {"From",
                                             "To",
                                             "Date",
                                             "Subject",
                                             "Cc",
                                             "Bcc",
                                             "Organization",
                                             "Message-Id",
                                             "MIME-Version",
                                             "Content-Type",
                                             "Content-Transfer-Encoding",
                                             "Content-Id",
                                             "Content-Disposition",
                                             "Content-MD5",
                                             "Content-Description",
                                             "Content-Length",
                                             "X-Mailer",
                                             "Sender",
                                             "Sent",
                                             "Reply-To",
                                             "Return-Path",
                                             "Received",
                                             "X-MimeOLE",
                                             "X-UIDL",
                                             "X400-Received",
                                             "In-Reply-To",
                                             "References"};
    // A name without blanks (nearly every one) is looked at in place: no working copy.
    bool blanks = false;
    for (char c : raw)
        blanks = blanks || c == ' ' || c == '\t' || c == '\r' || c == '\n';
    // Declared outside the branch because view may point into it until the end of the function.
    std::string normalized;
    std::string_view view = raw;
    if (blanks) {
        normalized = normalizeBlanks(raw);
        view = normalized;
    }
    // Blanks and colons are cut in any mix, so "Subject :" ends up as "Subject".
    while (!view.empty() && (view.back() == ':' || view.back() == ' '))
        view.remove_suffix(1);
    for (const char* k : kKnown)
        if (equalsNoCase(view, k))
            return k;
    std::string n(view);
    bool upper = true;
    for (char& c : n) {
        unsigned char u = static_cast<unsigned char>(c);
        // Only printable ASCII passes. A blank or colon still inside the name at this point makes
        // the whole name invalid.
        if (u < 0x21 || u > 0x7E || c == ':')
            return {};
        if (upper && c >= 'a' && c <= 'z')
            c = char(c - 32);
        upper = c == '-';
    }
    return n;
}

bool isParameterisedHeader(std::string_view name)
{
    return equalsNoCase(name, "Content-Type") || equalsNoCase(name, "Content-Disposition");
}

namespace {

// Multipart boundaries form a stack: entry 0 is the outermost, the current index the innermost
// open level. A container that sets its boundary again replaces its own entry; a new container
// opens the next level. Past the last level nothing is stored and the part stays a leaf, so an
// enclosing boundary is never overwritten.
bool storeBoundary(Message* m, Part* p, const std::string& b)
{
    // A repeated Content-Type on the same container lands here and reuses its level, so setting a
    // boundary twice does not deepen the stack.
    if (p->ownsBoundary) {
        m->boundaries[size_t(p->boundaryIndex)] = b;
        p->ownBoundary = b;
        return true;
    }
    auto& cur = m->boundaries[size_t(m->currentBoundary)];
    // An empty current level is filled in place, which is how the outermost container gets entry
    // 0. An equal boundary shares the level instead of opening another.
    if (!cur || *cur == b) {
        cur = b;
        p->boundaryIndex = m->currentBoundary;
        p->ownsBoundary = true;
        p->ownBoundary = b;
        return true;
    }
    if (m->currentBoundary + 1 >= kMaxBoundaries)
        return false;
    ++m->currentBoundary;
    p->boundaryIndex = m->currentBoundary;
    // The highest index only grows here; it records the deepest level used, while the current
    // index is the level now open.
    if (m->highestBoundary < m->currentBoundary)
        m->highestBoundary = m->currentBoundary;
    m->boundaries[size_t(p->boundaryIndex)] = b;
    p->ownsBoundary = true;
    p->ownBoundary = b;
    return true;
}

bool startsNoCase(std::string_view s, std::string_view prefix)
{
    return s.size() >= prefix.size() && equalsNoCase(s.substr(0, prefix.size()), prefix);
}

// A name parameter whole or as RFC 2231 pieces (the form a long name is written in).
bool hasNameParameter(std::string_view value, std::string_view param)
{
    // For "filename" the second lookup asks for "filename*0", the first piece of a split name.
    return headerParameter(value, param) || headerParameter(value, std::string(param) + "*0");
}

// Turns a header's text into fields of the part or message. Both setters call it with a canonical
// name and a normalised, non-empty value, before the entry itself is stored; headers not listed
// here change no field.
void runHandler(Message* m, Part* p, std::string_view name, std::string_view value)
{
    if (equalsNoCase(name, "MIME-Version")) {
        // Once a second part exists, a MIME-Version header no longer changes the version of the
        // message.
        if (m->partCount() > 1)
            return;
        std::string v(value.substr(0, 31));
        size_t dot = v.find('.');
        unsigned major = unsigned(std::strtoul(v.substr(0, dot).c_str(), nullptr, 10));
        unsigned minor = dot == std::string::npos ? 0 : unsigned(std::strtoul(v.c_str() + dot + 1, nullptr, 10));
        // Major goes in the upper 16 bits and minor in the lower: "1.0" gives 0x00010000. Text
        // without a dot gets minor 0, and each number ends at its first non-digit.
        m->mimeVersion = ((major & 0xFFFF) << 16) | (minor & 0xFFFF);
    } else if (equalsNoCase(name, "Content-Type")) {
        p->contentClass = contentClassOf(value.substr(0, value.find(';')));
        if (p->contentClass == MIME_CONTENT_MULTIPART) {
            // Only a boundary that was found but could not be stored turns the part into text. A
            // multipart with no boundary parameter, or one of 2048 characters or more, keeps its
            // class and stores nothing.
            if (auto b = headerParameter(value, "boundary", 2048); b && !storeBoundary(m, p, *b))
                p->contentClass = MIME_CONTENT_TEXT;
        } else if (p->contentClass == MIME_CONTENT_TEXT) {
            auto cs = headerParameter(value, "charset", 64);
            // No charset parameter means UTF-8. A label that maps to number 0 is kept as text, so
            // the name the sender used is not lost; for a known charset the label is emptied.
            p->charset = cs ? charsetNumber(*cs) : MIME_CHARSET_UTF8;
            p->charsetLabel = cs && p->charset == 0 ? std::string(trimmed(*cs)) : std::string();
        }
        p->named = hasNameParameter(value, "name");
    } else if (equalsNoCase(name, "Content-Transfer-Encoding")) {
        p->encoding = encodingNumber(trimmed(value));
    } else if (equalsNoCase(name, "Content-Disposition")) {
        // Both conditions are needed: "attachment" without a file name leaves the flag as it was.
        if (startsNoCase(value, "attachment") && hasNameParameter(value, "filename"))
            p->attachment = true;
    } else if (equalsNoCase(name, "X-Attachments") || equalsNoCase(name, "X-MS-Attachment")) {
        p->attachment = true;
    }
}

// Compares addresses, not content, and gives -1 for a part that is not in the message's list. A
// new part must therefore be in the list before setTextHeaders can recognise it as the first.
int partIndex(const Message* m, const Part* p)
{
    for (int i = 0; i < m->partCount(); ++i)
        if (m->parts[size_t(i)].get() == p)
            return i;
    return -1;
}

}  // namespace

// Folds runs of blanks to one and drops them at both ends, except inside single or double quotes:
// a, two blanks, then "b  c" becomes a "b  c" with the inner pair kept.
std::string normalizeBlanks(std::string_view s)
{
    std::string out;
    out.reserve(s.size());
    char quote = 0;
    for (char c : s) {
        // Done before the quote check, so tabs and line breaks become blanks inside quotes too and
        // the result never holds a CR or LF.
        if (c == '\t' || c == '\r' || c == '\n')
            c = ' ';
        if (quote) {
            out.push_back(c);
            if (c == quote)
                quote = 0;
            continue;
        }
        if (c == '"' || c == '\'')
            quote = c;
        // An empty output counts as ending in a blank, which drops the leading ones.
        if (c == ' ' && (out.empty() || out.back() == ' '))
            continue;
        out.push_back(c);
    }
    // A quoted string left open keeps its blanks; trailing blanks go either way.
    while (!out.empty() && out.back() == ' ')
        out.pop_back();
    return out;
}

// Numbers start at 1 so that 0 can mean unknown; "base64" gives 5. The order must match the table
// in encodingName, which maps the numbers back.
int encodingNumber(std::string_view name)
{
    static constexpr const char* kNames[] = {"7bit", "8bit", "binary", "quoted-printable", "base64", "x-uuencode"};
    for (int i = 0; i < 6; ++i)
        if (equalsNoCase(name, kNames[i]))
            return i + 1;
    return 0;
}

// The null result for a number outside 1 to 6 is what setTextHeaders uses to refuse an encoding.
const char* encodingName(int encoding)
{
    static constexpr const char* kNames[] = {"7bit", "8bit", "binary", "quoted-printable", "base64", "x-uuencode"};
    return encoding >= 1 && encoding <= 6 ? kNames[encoding - 1] : nullptr;
}

// Calls f with each name and unquoted value until f returns false. For text/plain; charset="utf-8"
// the type is passed over and f gets charset and utf-8. Both views last only for the call, since
// the value may sit in a local buffer, so f must copy what it keeps.
void forEachParameter(std::string_view value, const std::function<bool(std::string_view, std::string_view)>& f)
{
    size_t pos = 0;
    bool first = true;
    // The test includes the end itself, so an empty value or a trailing ";" yields one empty
    // piece, which is dropped for having no "=". After the last piece pos is one past the end and
    // the loop stops.
    while (pos <= value.size()) {
        // Next piece: up to a ";" outside double quotes.
        size_t end = pos;
        bool quoted = false;
        while (end < value.size() && (quoted || value[end] != ';')) {
            if (quoted && value[end] == '\\' && end + 1 < value.size())
                ++end;  // a quoted pair: an escaped mark neither ends the string nor the piece
            else if (value[end] == '"')
                quoted = !quoted;
            ++end;
        }
        std::string_view piece = value.substr(pos, end - pos);
        pos = end + 1;
        if (first) {
            first = false;  // the type itself
            // A first piece that holds "=" is not a type and is handled as a parameter.
            if (piece.find('=') == std::string_view::npos)
                continue;
        }
        size_t eq = piece.find('=');
        if (eq == std::string_view::npos)
            continue;
        std::string_view v = trimmed(piece.substr(eq + 1));
        std::string unescaped;
        if (!v.empty() && v.front() == '"') {
            // When the last mark is also the first, the string was never closed and everything
            // after it is taken. Otherwise text behind the closing mark is dropped: "a b" x gives
            // a b.
            size_t last = v.rfind('"');
            v = last > 0 ? v.substr(1, last - 1) : v.substr(1);
            // Only the two pairs a writer must escape are taken back, as common readers do, so a
            // lone backslash (a Windows path) stays as written.
            if (v.find('\\') != std::string_view::npos) {
                unescaped.reserve(v.size());
                for (size_t i = 0; i < v.size(); ++i) {
                    if (v[i] == '\\' && i + 1 < v.size() && (v[i + 1] == '"' || v[i + 1] == '\\'))
                        ++i;
                    unescaped += v[i];
                }
                v = unescaped;
            }
        }
        if (!f(trimmed(piece.substr(0, eq)), v))
            return;
    }
}

// Returns a copy of the first parameter that has the name and is shorter than maxLength. The limit
// is exclusive: 64 admits 63 characters. One that is too long is passed over, not cut, and the
// search goes on to a later one of the same name.
std::optional<std::string> headerParameter(std::string_view value, std::string_view param, size_t maxLength)
{
    std::optional<std::string> found;
    forEachParameter(value, [&](std::string_view name, std::string_view v) {
        if (!equalsNoCase(name, param) || v.size() >= maxLength)
            return true;
        found.emplace(v);
        return false;
    });
    return found;
}

namespace {

// The key of headersByName. Adding, removing and looking up must all go through it, or names that
// differ only in case would no longer meet.
std::string nameKey(std::string_view name)
{
    std::string key(name);
    for (char& c : key)
        if (c >= 'A' && c <= 'Z')
            c = char(c + ('a' - 'A'));
    return key;
}

// Entries are added at the end of the list or in a deleted entry's place, and removed from
// anywhere: each name keeps its places sorted, mostly by an append.
void indexEntry(Part* p, const HeaderEntry* e)
{
    std::vector<size_t>& places = p->headersByName[nameKey(e->name)];
    // With places 2 and 5, a header put into freed place 3 gives 2, 3, 5. findHeader relies on
    // this order to return the earliest entry.
    places.insert(std::lower_bound(places.begin(), places.end(), e->index), e->index);
}

// Must run while the entry still has the name it was indexed under, because the key is built from
// that name.
void unindexEntry(Part* p, const HeaderEntry* e)
{
    const auto it = p->headersByName.find(nameKey(e->name));
    if (it == p->headersByName.end())
        return;
    std::vector<size_t>& places = it->second;
    const auto place = std::lower_bound(places.begin(), places.end(), e->index);
    if (place != places.end() && *place == e->index)
        places.erase(place);
    // An empty list must not stay in the map: findHeader takes the front of whatever list it
    // finds.
    if (places.empty())
        p->headersByName.erase(it);
}

// The entry is emptied but keeps its place in the list, so the indexes of the other entries and
// pointers to them stay valid. The name goes last from the index's point of view: unindexEntry
// still needs it.
void removeEntry(Part* p, HeaderEntry* e)
{
    unindexEntry(p, e);
    e->name.clear();
    e->value.clear();
    e->decoded.reset();
    p->deletedHeaders.insert(e->index);
}

// The entry a new header takes: the first deleted one, else a new one at the end.
HeaderEntry* freeEntry(Part* p)
{
    if (!p->deletedHeaders.empty()) {
        const size_t index = *p->deletedHeaders.begin();
        // From here the place is no longer marked deleted but has no name and no index entry, so
        // the caller must go on to nameEntry.
        p->deletedHeaders.erase(p->deletedHeaders.begin());
        return p->headers[index].get();
    }
    // Entries are held by pointer, so growth of the list does not move them and m->lastHeader
    // stays valid. The index stored in an entry equals its place in the list.
    p->headers.push_back(std::make_unique<HeaderEntry>());
    p->headers.back()->index = p->headers.size() - 1;
    return p->headers.back().get();
}

// Gives a live or free entry its name, keeping the index.
void nameEntry(Part* p, HeaderEntry* e, std::string name)
{
    // Same name apart from case: the spelling changes and the index needs no work.
    if (!e->deleted() && nameKey(e->name) == nameKey(name)) {
        e->name = std::move(name);
        return;
    }
    if (!e->deleted())
        unindexEntry(p, e);
    else
        p->deletedHeaders.erase(e->index);
    e->name = std::move(name);
    indexEntry(p, e);
}

}  // namespace

// For a name that occurs several times this is the entry earliest in the list; null when there is
// none.
HeaderEntry* findHeader(Part* p, std::string_view name)
{
    const auto it = p->headersByName.find(nameKey(name));
    return it == p->headersByName.end() ? nullptr : p->headers[it->second.front()].get();
}

// Drops the message's raw pointers into this part's headers. It must run before the entries are
// freed, as clearHeaders and deletePart do, or lastHeader and readEntry would point at freed
// memory.
void forgetEntriesOf(Message* m, const Part* p)
{
    ParseState& ps = m->parse;
    bool heldHere = ps.readPart == p;
    for (const auto& h : p->headers) {
        if (h.get() == m->lastHeader)
            m->lastHeader = nullptr;
        heldHere = heldHere || h.get() == ps.readEntry;
    }
    if (heldHere) {
        // The line stays pending; read again when its block ends, it becomes a header of its own.
        ps.readEntry = nullptr;
        ps.readPart = nullptr;
        ps.foldedSinceRead = false;
    }
}

void clearHeaders(Message* m, Part* p)
{
    forgetEntriesOf(m, p);
    // The name index and the deleted set hold places in this list, so the three are emptied
    // together.
    p->headers.clear();
    p->headersByName.clear();
    p->deletedHeaders.clear();
}

// Decodes on first use and keeps the result. A value without "=?" has no encoded words and is
// returned directly. The reference points into the entry and holds only until the header is
// changed or removed.
const std::string& decodedValue(HeaderEntry* h)
{
    if (h->decoded)
        return *h->decoded;
    if (h->value.find("=?") == std::string::npos)
        return h->value;
    h->decoded = decodeHeaderWords(h->name, h->value);
    return *h->decoded;
}

const std::string* headerValue(Part* p, std::string_view name)
{
    HeaderEntry* h = findHeader(p, name);
    return h ? &decodedValue(h) : nullptr;
}

// Removes the first entry of that name only; a further one then becomes the one findHeader
// returns. False means there was none.
bool deleteHeader(Part* p, std::string_view name)
{
    HeaderEntry* h = findHeader(p, name);
    if (!h)
        return false;
    removeEntry(p, h);
    return true;
}

// Sets a header from plain text, replacing the first entry of that name or adding one. An empty
// value deletes the header and succeeds even when there was none.
bool setHeader(Message* m, Part* p, std::string_view rawName, std::string_view rawValue)
{
    std::string name = canonicalName(rawName);
    if (name.empty()) {
        setError(TV_ERROR_INVALID_MESSAGE_HEADER);
        return false;
    }
    std::string value = normalizeBlanks(rawValue);
    if (value.empty()) {
        // Checked before the deletion, because afterwards findHeader would give the next entry of
        // that name or null.
        if (m->lastHeader && m->lastHeader == findHeader(p, name))
            m->lastHeader = nullptr;
        deleteHeader(p, name);
        return true;
    }
    bool needsWords = headerNeedsWords(value);
    // The handler gets the plain text, before any encoding into words.
    runHandler(m, p, name, value);

    HeaderEntry* entry = findHeader(p, name);
    if (!entry)
        entry = freeEntry(p);
    std::string encoded;
    // If the encoder returns false, the value is stored as plain text, just as when no encoding is
    // needed.
    const bool encodedNow =
        needsWords &&
        (isAddressHeader(name) ? encodeAddressWords(value, m->defaultCharset, m->defaultEncoding, encoded)
                               : encodeHeaderWords(value, m->defaultCharset, m->defaultEncoding, encoded,
                                                   isParameterisedHeader(name), isStructuredHeader(name)));
    nameEntry(p, entry, std::move(name));
    if (encodedNow) {
        entry->value = std::move(encoded);
        // The plain text is already at hand, so it is kept as the decoded form and decodedValue
        // has no work to do.
        entry->decoded = std::move(value);
    } else {
        entry->value = std::move(value);
        entry->decoded.reset();
    }
    m->lastHeader = entry;
    return true;
}

// Stores a header as read: encoded words stay as they are and are decoded on demand. A given entry
// is overwritten, even under a new name; without one, repeat adds a further entry, so two Received
// lines can stand side by side, and otherwise the first of that name is replaced.
bool setParsedHeader(Message* m, Part* p, std::string_view rawName, std::string_view rawValue, HeaderEntry* entry,
                     bool repeat)
{
    std::string name = canonicalName(rawName);
    if (name.empty()) {
        setError(TV_ERROR_INVALID_MESSAGE_HEADER);
        return false;
    }
    std::string value = normalizeBlanks(rawValue);
    if (value.empty()) {
        if (entry && m->lastHeader == entry)
            m->lastHeader = nullptr;
        if (entry) {
            // An entry already deleted has no name left to unindex and is in the deleted set
            // already.
            if (!entry->deleted())
                removeEntry(p, entry);
        } else {
            deleteHeader(p, name);
        }
        return true;
    }
    runHandler(m, p, name, value);
    if (!entry && !repeat)
        entry = findHeader(p, name);
    if (!entry)
        entry = freeEntry(p);
    nameEntry(p, entry, std::move(name));
    entry->value = std::move(value);
    entry->decoded.reset();
    m->lastHeader = entry;
    return true;
}

// Reads the stored header, not p->contentClass, so the two can differ for a multipart that
// runHandler turned into text. Without the header or a "/" the result is 0 and subtype is left
// untouched.
int partContentType(Part* p, std::string* subtype)
{
    const std::string* v = headerValue(p, "Content-Type");
    if (!v)
        return 0;
    size_t slash = v->find('/');
    if (slash == std::string::npos)
        return 0;
    // For "text/plain; charset=utf-8" the slash is at 4 and the ";" at 10, giving 5 characters,
    // "plain". Without a ";" the count becomes huge and substr stops at the end.
    if (subtype)
        *subtype = trimmed(std::string_view(*v).substr(slash + 1, v->find(';') - slash - 1));
    return contentClassOf(*v);
}

// Makes the part plain text; 0 for charset or encoding means the message's default. Both are
// checked before anything is changed, so a refused value leaves the part as it was. Returns 1, or
// -1 with the error set.
int setTextHeaders(Message* m, Part* p, int charset, int encoding)
{
    if (charset == 0)
        charset = m->defaultCharset;
    if (encoding == 0)
        encoding = m->defaultEncoding;
    if (!charsetName(charset)) {
        setError(TV_ERROR_INVALID_CHARACTER_SET);
        return -1;
    }
    if (!encodingName(encoding)) {
        setError(TV_ERROR_INVALID_ENCODING_TYPE);
        return -1;
    }
    if (partIndex(m, p) == 0) {
        // Set directly because the MIME-Version handler does nothing once the message has more
        // than one part.
        m->mimeVersion = 0x00010000;
        if (!setHeader(m, p, "MIME-Version", "1.0"))
            return -1;
    }
    p->contentClass = MIME_CONTENT_TEXT;
    p->charset = charset;
    p->encoding = encoding;
    std::string type = std::string("text/plain; charset=") + charsetName(charset);
    if (!setHeader(m, p, "Content-Type", type) || !setHeader(m, p, "Content-Transfer-Encoding", encodingName(encoding)))
        return -1;
    return 1;
}

// Appends a part, makes it current and returns its index, or -1 at the part limit or when the
// first part cannot be made a container.
int createPart(Message* m)
{
    tv::LibraryLock lock;
    if (m->partCount() >= kMaxParts) {
        setError(TV_ERROR_INVALID_MESSAGE_PART);
        return -1;
    }
    auto part = std::make_unique<Part>();
    part->headers.reserve(8);  // most parts carry a handful of headers: one block, not four steps
    part->boundaryIndex = m->currentBoundary;
    if (m->parts.empty())
        m->parserState |= 0x02;
    // Adding a second part turns a first part that is not multipart into the container, so the new
    // one becomes index 1 below it. This runs before the new part is in the list; on failure the
    // list is unchanged.
    if (m->partCount() == 1 && m->parts[0]->contentClass != MIME_CONTENT_MULTIPART) {
        std::string b = generateBoundary(m);
        if (!setHeader(m, m->parts[0].get(), "Content-Type", "multipart/mixed; boundary=\"" + b + "\""))
            return -1;
    }
    m->parserState |= 0x04;
    m->parts.push_back(std::move(part));
    int n = m->partCount() - 1;
    m->currentPart = n;
    // Only the first part can go without text headers, when the option bit is set; later parts get
    // them regardless.
    if (n != 0 || !(m->exportOptions & 2u /* keep order */)) {
        uint32_t saved = tv::GetLastError();
        if (setTextHeaders(m, m->parts[size_t(n)].get(), 0, 0) < 0)
            setError(saved);  // the part stands even without its text headers
    }
    return n;
}

// Later parts move down by one, so part indexes held by a caller may no longer fit.
bool deletePart(Message* m, int n)
{
    tv::LibraryLock lock;
    if (n < 0 || n >= m->partCount()) {
        setError(TV_ERROR_INVALID_MESSAGE_PART);
        return false;
    }
    forgetEntriesOf(m, m->parts[size_t(n)].get());
    m->parts.erase(m->parts.begin() + n);
    // Deleting part 0 of 3 while part 2 is current leaves 2 parts and current part 1. Deleting the
    // only part gives -1 here, which the next check raises to 0.
    if (m->currentPart >= m->partCount())
        m->currentPart = m->partCount() - 1;
    if (m->currentPart < 0)
        m->currentPart = 0;
    return true;
}

}  // namespace mime
