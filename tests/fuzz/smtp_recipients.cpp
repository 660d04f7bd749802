// A recipient list split into pieces: each piece whole, trimmed and short enough.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "mail/smtp/SmtpProtocol.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string_view list(reinterpret_cast<const char*>(data), size);
    size_t total = 0;
    for (const auto& piece : smtp::SplitRecipients(list)) {
        if (piece.empty() || piece.size() > 127 || piece.front() == ' ' || piece.back() == ' ')
            __builtin_trap();
        if (list.find(piece) == std::string_view::npos)
            __builtin_trap();
        total += piece.size();
    }
    if (total > size)
        __builtin_trap();
    return 0;
}
