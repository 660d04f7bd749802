// A mail date text, read as it is and localised.
#include "TovrinMime.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool ready = MimeInitializeA(0) == 1;
    if (!ready)
        return 0;
    const std::string text(reinterpret_cast<const char*>(data), size);  // cut at a NUL, as C callers do
    int32_t seconds = 0, zone = 0;
    MimeParseDateA(text.c_str(), 0, &seconds, &zone);
    MimeParseDateA(text.c_str(), 1, &seconds, &zone);
    return 0;
}
