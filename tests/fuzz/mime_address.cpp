// Address lists: one address parsed with and without a default domain, and the same text as
// the From, To and Cc of a message whose sender and recipients are then enumerated.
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
    const std::string text(reinterpret_cast<const char*>(data), size);  // cut at a NUL
    char out[512];
    MimeParseAddressA(text.c_str(), nullptr, out, sizeof out);
    MimeParseAddressA(text.c_str(), "example.com", out, sizeof out);
    MimeParseAddressA(text.c_str(), "example.com", out, 4);
    MimeResetMessage(h);
    MimeSetMessageHeaderA(h, "From", text.c_str());
    MimeSetMessageHeaderA(h, "To", text.c_str());
    MimeSetMessageHeaderA(h, "Cc", text.c_str());
    MimeGetMessageSenderA(h, out, sizeof out);
    char list[4096];
    MimeGetAllRecipientsA(h, "extra@example.com", list, sizeof list);
    MimeGetAllRecipientsA(h, nullptr, list, 8);
    uint32_t bytes = sizeof list;
    MimeEnumMessageRecipientsA(h, nullptr, list, &bytes);
    bytes = 6;
    MimeEnumMessageRecipientsA(h, "x@y", list, &bytes);
    MimeSetMessageDateA(h, text.c_str(), 0);
    MimeGetMessageDateA(h, 1);
    return 0;
}
