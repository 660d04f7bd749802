// GMime as a second independent reader of message text: what it finds in a message file, one
// "key hex" line per fact (values as bytes in hex), as tests/mime/mimepeer.py writes them.
//
//   mime_gmime_peer read FILE    tree; per header of the message (in order, lower-case name and
//                                its number among its kind): "header.NAME.N" decoded and
//                                "raw.NAME.N" unfolded; "subject"; per leaf "leaf.N.type",
//                                "leaf.N.filename", "leaf.N.name" and "leaf.N.bytes" (decoded)
#include <gmime/gmime.h>

#include <fcntl.h>

#include <cctype>
#include <cstdio>
#include <functional>
#include <map>
#include <string>

namespace {

// Hex keeps each fact on one line even when a value holds line breaks or raw non-ASCII bytes:
// "a\n" becomes 610a. An empty value still prints its key, followed by a space and nothing more.
void out(const std::string& key, const std::string& value)
{
    static const char* hex = "0123456789abcdef";
    std::string h;
    // The loop variable must be unsigned: a byte such as 0xE9 held in a signed char would give a
    // negative index into the digits.
    for (unsigned char c : value) {
        h += hex[c >> 4];
        h += hex[c & 15];
    }
    std::printf("%s %s\n", key.c_str(), h.c_str());
}

// GMime returns null for an absent value, and a std::string can't be built from null. Absent and
// empty therefore look the same in the output.
std::string text(const char* s) { return s ? s : ""; }

// Turns each run of blanks and line breaks into one space and drops those at both ends, so "
// a\r\n\tb \r\n" gives "a b". Null gives an empty string.
std::string unfolded(const char* s)
{
    std::string o;
    for (const char* p = s; p && *p; ++p) {
        const bool blank = *p == ' ' || *p == '\t' || *p == '\r' || *p == '\n';
        if (blank) {
            // The empty check drops leading blanks; the check of the last character collapses a
            // run into one space.
            if (!o.empty() && o.back() != ' ')
                o += ' ';
        } else {
            o += *p;
        }
    }
    while (!o.empty() && o.back() == ' ')
        o.pop_back();
    return o;
}

std::string typeOf(GMimeObject* o)
{
    GMimeContentType* t = g_mime_object_get_content_type(o);
    if (!t)
        return "text/plain";
    std::string s = text(g_mime_content_type_get_media_type(t)) + "/" + text(g_mime_content_type_get_media_subtype(t));
    for (char& c : s)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Writes the structure by recursion, with parentheses around the children of a multipart and
// square brackets around an enclosed message, for example
// "multipart/mixed(text/plain,message/rfc822[text/html])".
std::string treeOf(GMimeObject* o)
{
    if (GMIME_IS_MULTIPART(o)) {
        GMimeMultipart* mp = GMIME_MULTIPART(o);
        std::string s = typeOf(o) + "(";
        for (int i = 0; i < g_mime_multipart_get_count(mp); ++i)
            s += (i ? "," : "") + treeOf(g_mime_multipart_get_part(mp, i));
        return s + ")";
    }
    if (GMIME_IS_MESSAGE_PART(o)) {
        GMimeMessage* inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(o));
        return typeOf(o) + (inner ? "[" + treeOf(g_mime_message_get_mime_part(inner)) + "]" : "");
    }
    return typeOf(o);
}

std::string decodedBytes(GMimePart* part)
{
    GMimeDataWrapper* content = g_mime_part_get_content(part);
    if (!content)
        return {};
    GMimeStream* mem = g_mime_stream_mem_new();
    // Writing the wrapper out undoes the transfer encoding, so a base64 body "SGk=" arrives as
    // "Hi".
    g_mime_data_wrapper_write_to_stream(content, mem);
    // The array belongs to the memory stream, so its bytes are copied into the string before the
    // stream is released.
    GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(mem));
    std::string s(reinterpret_cast<const char*>(bytes->data), bytes->len);
    g_object_unref(mem);
    return s;
}

// Returns the exit code for main: 2 when the file can't be opened, 3 when no message can be
// constructed from it, 0 otherwise.
int readFile(const char* path)
{
    GMimeStream* stream = g_mime_stream_fs_open(path, O_RDONLY, 0, nullptr);
    if (!stream)
        return 2;
    GMimeParser* parser = g_mime_parser_new_with_stream(stream);
    GMimeMessage* message = g_mime_parser_construct_message(parser, nullptr);
    if (!message)
        return 3;
    // The message owns its top part, so root is used only until the message is released at the
    // end.
    GMimeObject* root = g_mime_message_get_mime_part(message);
    out("tree", root ? treeOf(root) : "text/plain");
    // The message's own headers, then those GMime keeps on its top part (the Content- ones).
    std::map<std::string, int> seen;
    // Both lists share the counters in "seen", so a name found in both goes on counting instead of
    // repeating a key.
    for (GMimeObject* o : {GMIME_OBJECT(message), root}) {
        GMimeHeaderList* headers = o ? o->headers : nullptr;
        for (int i = 0; headers && i < g_mime_header_list_get_count(headers); ++i) {
            GMimeHeader* h = g_mime_header_list_get_header_at(headers, i);
            std::string name = text(g_mime_header_get_name(h));
            for (char& c : name)
                c = char(std::tolower(static_cast<unsigned char>(c)));
            // Numbers start at 0: two Received headers become received.0 and received.1.
            const std::string key = name + "." + std::to_string(seen[name]++);
            out("header." + key, text(g_mime_header_get_value(h)));
            out("raw." + key, unfolded(g_mime_header_get_raw_value(h)));
        }
    }
    if (const char* s = g_mime_message_get_subject(message))
        out("subject", s);
    int n = 0;
    // Depth first, in the order of the parts. A std::function is needed because the lambda calls
    // itself by name.
    std::function<void(GMimeObject*)> walk = [&](GMimeObject* o) {
        if (GMIME_IS_MULTIPART(o)) {
            for (int i = 0; i < g_mime_multipart_get_count(GMIME_MULTIPART(o)); ++i)
                walk(g_mime_multipart_get_part(GMIME_MULTIPART(o), i));
            return;
        }
        // An enclosed message is not a GMimePart, so its parts appear in the tree but get no leaf
        // lines and don't raise n.
        if (!GMIME_IS_PART(o))
            return;
        const std::string key = "leaf." + std::to_string(n++);
        GMimePart* part = GMIME_PART(o);
        out(key + ".type", typeOf(o));
        out(key + ".filename", text(g_mime_part_get_filename(part)));
        // Written apart from the filename, since GMime falls back to this parameter when the
        // disposition gives no filename.
        out(key + ".name", text(g_mime_object_get_content_type_parameter(o, "name")));
        out(key + ".bytes", decodedBytes(part));
    };
    if (root)
        walk(root);
    out("leaves", std::to_string(n));
    g_object_unref(message);
    g_object_unref(parser);
    g_object_unref(stream);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    // Must come before any other GMime call; the result is kept in rc so that the shutdown below
    // runs on every path.
    g_mime_init();
    const std::string cmd = argc > 1 ? argv[1] : "";
    int rc = 1;
    if (cmd == "read" && argc > 2)
        rc = readFile(argv[2]);
    else
        std::fprintf(stderr, "usage: mime_gmime_peer read FILE\n");
    g_mime_shutdown();
    return rc;
}
