// One header line (or continuation line) into a message, then read back decoded.
#include "TovrinMime.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool ready = MimeInitializeA(0) == 1;
    static const int h = MimeCreateMessage();
    if (!ready || h == INVALID_MESSAGE)
        return 0;
    const std::string line(reinterpret_cast<const char*>(data), size);  // cut at a NUL, as C callers do
    MimeResetMessage(h);
    MimeParseHeaderA(h, "Subject: start");
    MimeParseHeaderA(h, line.c_str());
    char name[128], value[512];
    if (MimeGetFirstMessageHeaderA(h, name, sizeof name, value, sizeof value) == 1)
        while (MimeGetNextMessageHeaderA(h, name, sizeof name, value, sizeof value) == 1) {
        }
    MimeGetMessageHeaderA(h, "Subject");
    MimeGetMessageHeaderA(h, "Content-Type");
    return 0;
}
