// A bounded mutation fuzz of the decoders and the header parser: seeds of valid encodings are
// mutated (bit flips, inserted specials, cuts, splices) and fed to every decoder. Under the
// sanitizers any out-of-bounds access or overflow ends the run; the results themselves are only
// checked for sanity (a successful decode of our own encoding is exact).
#include <gtest/gtest.h>

#include "MimeInternal.h"

#include <random>
#include <string>
#include <vector>

using namespace mime;

namespace {

std::string mutate(std::string s, std::mt19937& rng)
{
    static const std::string specials = "=?_\r\n\t \"';:<>=-`BbQq\x80\xFF\0";
    int steps = 1 + int(rng() % 6);
    for (int i = 0; i < steps; ++i) {
        size_t pos = s.empty() ? 0 : rng() % s.size();
        switch (rng() % 6) {
        case 0:
            if (!s.empty())
                s[pos] = char(s[pos] ^ (1 << (rng() % 8)));
            break;
        case 1: s.insert(pos, 1, specials[rng() % specials.size()]); break;
        case 2:
            if (!s.empty())
                s.erase(pos, 1 + rng() % 8);
            break;
        case 3: s.insert(pos, s.substr(rng() % (s.size() + 1), rng() % 16)); break;
        case 4: s.resize(pos); break;
        default: s.insert(pos, "=?utf-8?Q?"); break;
        }
    }
    return s;
}

}  // namespace

TEST(MimeFuzz, DecodersSurviveMutatedInput)
{
    ASSERT_EQ(MimeInitializeA(0), 1);
    int h = MimeCreateMessage();
    std::mt19937 rng(424242);
    std::vector<std::string> seeds;
    for (int i = 0; i < 16; ++i) {
        std::string data(size_t(rng() % 300), '\0');
        for (char& c : data)
            c = char(rng());
        seeds.push_back(base64Encode(data));
        seeds.push_back(qpEncode(data));
        seeds.push_back(uuEncode(data, "f"));
        std::string words;
        encodeHeaderWords("caf\xC3\xA9 \xE4\xB8\xAD\xE6\x96\x87 ok", MIME_CHARSET_UTF8,
                          i % 2 ? MIME_ENCODING_QUOTED : MIME_ENCODING_BASE64, words);
        seeds.push_back(words);
        seeds.push_back("multipart/mixed; boundary=\"b" + std::to_string(i) + "\"; name='x'; charset=utf-8");
        std::string decoded;
        ASSERT_TRUE(base64Decode(base64Encode(data), decoded));
        ASSERT_EQ(decoded, data);
        ASSERT_TRUE(qpDecode(qpEncode(data), decoded));
        ASSERT_EQ(decoded, data);
    }
    char out[4096];
    for (int iter = 0; iter < 8000; ++iter) {
        std::string in = mutate(seeds[rng() % seeds.size()], rng);
        std::string o;
        base64Decode(in, o);
        qpDecode(in, o);
        uuDecode(in, o);
        decodeHeaderWords(iter % 2 ? "To" : "Subject", in);
        headerParameter(in, "boundary");
        normalizeBlanks(in);
        int cs = int(rng() % 30);
        MimeDecodeTextExA(cs, MIME_ENCODING_BASE64, 0, in.data(), int(in.size()), out, int(rng() % sizeof out) + 1);
        MimeDecodeTextExA(cs, MIME_ENCODING_QUOTED, 0, in.data(), int(in.size()), out, int(rng() % sizeof out) + 1);
        if (iter % 4 == 0) {
            // Headers and bodies built from the same junk.
            MimeSetMessageHeaderA(h, "Content-Type", in.c_str());
            MimeSetMessageHeaderA(h, "Subject", in.c_str());
            const char* v = MimeGetMessageHeaderA(h, "Subject");
            (void)v;
            MimeSetMessageTextA(h, int(rng() % 8) - 1, in.c_str());
            MimeGetMessageTextA(h, 0, out, int(rng() % sizeof out) + 1);
        }
        if (iter % 500 == 0)
            MimeResetMessage(h);
    }
    MimeDeleteMessage(h);
    MimeUninitialize();
}
