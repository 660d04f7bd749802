#pragma once
// What a message holds after reading, in the terms of mimepeer.py's "read" facts: the part tree,
// the raw header values of part 0, the decoded Subject and each leaf's text (line ends as LF)
// or the digest of its decoded bytes. Both sides are compared with runs of blanks made one.
#include "MimeInternal.h"
#include "MimePeer.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>

namespace mimetest {

inline std::string collapsed(const std::string& s)
{
    std::string out;
    for (char c : s) {
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            if (!out.empty() && out.back() != ' ')
                out.push_back(' ');
            continue;
        }
        out.push_back(c);
    }
    while (!out.empty() && out.back() == ' ')
        out.pop_back();
    return out;
}

inline std::string lower(std::string s)
{
    for (char& c : s)
        if (c >= 'A' && c <= 'Z')
            c = char(c + 32);
    return s;
}

inline std::string typeOf(mime::Part* p)
{
    const std::string* v = mime::headerValue(p, "Content-Type");
    if (!v)
        return "text/plain";
    std::string t = v->substr(0, v->find(';'));
    return lower(collapsed(t));
}

inline bool opensLevel(const mime::Part& p)
{
    return p.ownsBoundary && p.contentClass == MIME_CONTENT_MULTIPART;
}

// The part tree as Python writes it: "multipart/mixed(text/plain,image/png)".
inline std::string treeOf(mime::Message* m)
{
    struct Node {
        std::string type;
        std::vector<int> children;
    };
    std::vector<Node> nodes(m->parts.size());
    for (size_t i = 0; i < m->parts.size(); ++i)
        nodes[i].type = typeOf(m->parts[i].get());
    std::vector<std::pair<int, int>> open{{0, 0}};  // (level, node)
    for (int i = 1; i < m->partCount(); ++i) {
        const mime::Part& p = *m->parts[size_t(i)];
        const bool opens = opensLevel(p);
        while (open.size() > 1 && (open.back().first > p.boundaryIndex || (opens && open.back().first >= p.boundaryIndex)))
            open.pop_back();
        nodes[size_t(open.back().second)].children.push_back(i);
        if (opens && p.boundaryIndex != open.back().first)
            open.emplace_back(p.boundaryIndex, i);
    }
    std::function<std::string(int)> render = [&](int n) {
        const Node& node = nodes[size_t(n)];
        if (m->parts[size_t(n)]->contentClass != MIME_CONTENT_MULTIPART)
            return node.type;
        std::string s = node.type + "(";
        for (size_t k = 0; k < node.children.size(); ++k)
            s += (k ? "," : "") + render(node.children[k]);
        return s + ")";
    };
    return render(0);
}

inline Facts ourFacts(int h)
{
    Facts f;
    mime::Message* m = mime::findMessage(h);
    if (!m)
        return f;
    f["tree"] = treeOf(m);
    std::map<std::string, int> seen;
    for (const auto& e : m->parts[0]->headers) {
        if (e->deleted())
            continue;
        const std::string key = lower(e->name);
        f["raw." + key + "." + std::to_string(seen[key]++)] = collapsed(e->value);
    }
    const int saved = MimeSetMessagePart(h, 0);
    if (const char* s = MimeGetMessageHeaderA(h, "Subject"))
        f["subject"] = collapsed(s);
    int leaf = 0;
    for (int i = 0; i < m->partCount(); ++i) {
        mime::Part* p = m->parts[size_t(i)].get();
        if (p->contentClass == MIME_CONTENT_MULTIPART)
            continue;
        const std::string key = "leaf." + std::to_string(leaf++);
        if (p->contentClass == MIME_CONTENT_TEXT) {
            MimeSetMessagePart(h, i);
            std::string text(p->body.size() * 3 + 16, '\0');
            const int n = MimeGetMessageTextA(h, 0, text.data(), int(text.size()));
            text.resize(size_t(std::max(n, 0)));
            text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
            f[key + ".text"] = text;
        } else {
            std::string bytes = p->body;
            if (p->encoding == MIME_ENCODING_BASE64 && !p->bodyDecoded) {
                bytes.clear();
                mime::base64Decode(p->body, bytes);
            }
            f[key + ".sha256"] = sha256Of(bytes);
        }
    }
    MimeSetMessagePart(h, saved < 0 ? 0 : saved);
    f["leaves"] = std::to_string(leaf);
    return f;
}

inline Facts pythonFacts(const std::string& text)
{
    testsupport::TempDir dir;
    testsupport::writeFile(dir / "m.eml", text);
    Facts f = runPeer({"read", (dir / "m.eml").string()});
    return f;
}

// What GMime reads in a message text (tests/mime/gmimepeer.cpp): the tree, each header decoded
// ("header.NAME.N") and raw, the Subject, and per leaf its type, names and decoded bytes.
inline Facts gmimeFacts(const std::string& text)
{
    testsupport::TempDir dir;
    testsupport::writeFile(dir / "m.eml", text);
    return runPeerCommand({DORIEL_GMIME_PEER, "read", (dir / "m.eml").string()});
}

// Python's facts that ours must hold: the tree, every leaf, the decoded Subject, and each raw
// header value Python read (ours keep the last of a replaced header such as a second "To").
inline void expectSameFacts(const Facts& python, const Facts& ours, const std::string& what)
{
    for (const auto& [key, value] : python) {
        if (key.rfind("raw.", 0) == 0) {
            auto it = ours.find(key);
            ASSERT_NE(it, ours.end()) << what << ": " << key;
            EXPECT_EQ(it->second, collapsed(value)) << what << ": " << key;
            continue;
        }
        auto it = ours.find(key);
        ASSERT_NE(it, ours.end()) << what << ": " << key;
        if (key == "subject")
            EXPECT_EQ(it->second, collapsed(value)) << what << ": " << key;
        else
            EXPECT_EQ(it->second, value) << what << ": " << key;
    }
}

// Feeds the text to the message's parser in blocks whose sizes the generator picks, then ends
// the input as the imports do.
template <typename Sizes>
inline bool parseInBlocks(int h, const std::string& text, Sizes next)
{
    if (MimeResetMessage(h) != 1)
        return false;
    size_t pos = 0;
    while (pos < text.size()) {
        const size_t n = std::min(text.size() - pos, next());
        if (MimeParseBufferA(h, text.data() + pos, int(n)) != 1)
            return false;
        pos += n;
    }
    return mime::finishParser(mime::findMessage(h));
}

}  // namespace mimetest
