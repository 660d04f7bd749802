// The address and host-name texts of the sockets library: dotted quads, IPv4 and IPv6 text,
// host-name checks, IDN conversions both ways and name normalisation.
#include <cstddef>
#include <cstdint>
#include <string>

#include "Names.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);  // cut at a NUL, as C callers do
    const char* s = text.c_str();
    uint32_t v4 = 0;
    char buffer[64];
    if (tv::ParseDottedQuad(s, &v4))
        tv::FormatDottedQuad(v4, buffer);
    unsigned char bytes[16];
    if (tv::TextToAddress(2, s, bytes) == 1)
        tv::AddressToText(2, bytes, buffer, sizeof buffer);
    if (tv::TextToAddress(23, s, bytes) == 1)
        tv::AddressToText(23, bytes, buffer, sizeof buffer);
    tv::CheckHostName(s);
    std::string out, back;
    if (tv::IdnToAscii(s, out))
        tv::IdnToUnicode(out.c_str(), back);
    tv::IdnToUnicode(s, out);
    tv::NormalizeName(s, out);
    return 0;
}
