// EHLO reply lines to service-extension bits.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "mail/smtp/SmtpProtocol.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<std::string> lines(1);
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == '\n')
            lines.emplace_back();
        else
            lines.back() += char(data[i]);
    }
    constexpr uint32_t known = 0x1 | 0x2 | 0x4 | 0x8 | 0x10 | 0x20 | 0x40 | 0x80 | 0x100 | 0x1000 | 0x2000 | 0x4000 | 0x8000;
    uint32_t options = smtp::ParseEhloLines(lines);
    if (options & ~known)
        __builtin_trap();
    // The first line names the host: on its own it never offers anything.
    if (smtp::ParseEhloLines({lines[0]}) != 0)
        __builtin_trap();
    return 0;
}
