// The content decoders through the interface: the first byte picks the encoding and the
// character set, the rest is the encoded text; the same text as UTF-16 and localised.
#include "TovrinMime.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool ready = MimeInitializeA(0) == 1;
    if (!ready || size < 1)
        return 0;
    const int encoding = MIME_ENCODING_7BIT + data[0] % 6;  // 7bit .. uucode
    const int charset = (data[0] >> 3) % 26;                 // none .. Big5
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    const int length = int(text.size());
    std::vector<char> out(text.size() * 3 + 16);
    MimeDecodeTextA(encoding, text.c_str(), length, out.data(), int(out.size()));
    MimeDecodeTextA(encoding, text.c_str(), length, out.data(), 3);  // a short buffer
    MimeDecodeTextExA(charset, encoding, 0, text.c_str(), length, out.data(), int(out.size()));
    std::u16string wide(text.begin(), text.end());
    std::vector<char16_t> wout(text.size() * 3 + 16);
    MimeDecodeTextW(encoding, wide.c_str(), length, wout.data(), int(wout.size()));
    MimeDecodeTextExW(charset, encoding, 0, wide.c_str(), length, wout.data(), int(wout.size()));
    std::vector<char> local(text.size() * 4 + 16);
    MimeLocalizeTextA(charset, text.c_str(), length, local.data(), int(local.size()));
    return 0;
}
