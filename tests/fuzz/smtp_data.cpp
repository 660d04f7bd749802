// Message data through the filter in input-chosen pieces: the wire unstuffs to the input with
// its line ends made CR LF, and ends with the end line.
#include <cstddef>
#include <cstdint>
#include <string>

#include "mail/smtp/SmtpProtocol.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    size_t step = 1 + data[0] % 16;
    const char* in = reinterpret_cast<const char*>(data + 1);
    size_t n = size - 1;
    smtp::DataFilter filter;
    std::string wire;
    for (size_t i = 0; i < n; i += step) {
        size_t k = step < n - i ? step : n - i;
        std::string out;
        size_t used = 0;
        while (used < k)
            used += filter.filter(in + i + used, k - used, out, 8192);
        wire += out;
    }
    std::string end(filter.finish());
    std::string normal;
    for (size_t i = 0; i < n; ++i) {
        if (in[i] == '\r') {
            normal += "\r\n";
            if (i + 1 < n && in[i + 1] == '\n')
                ++i;
        } else if (in[i] == '\n') {
            normal += "\r\n";
        } else {
            normal += in[i];
        }
    }
    // The end completes a last line that the data left open.
    std::string whole = wire + end;
    if (whole.size() < 3 || whole.compare(whole.size() - 3, 3, ".\r\n") != 0)
        __builtin_trap();
    std::string body = whole.substr(0, whole.size() - 3);
    if (!normal.empty() && !normal.ends_with("\r\n"))
        normal += "\r\n";
    std::string unstuffed;
    bool lineStart = true;
    for (size_t i = 0; i < body.size(); ++i) {
        if (lineStart && body[i] == '.') {
            lineStart = false;
            continue;
        }
        unstuffed += body[i];
        lineStart = body[i] == '\n';
    }
    if (unstuffed != normal)
        __builtin_trap();
    return 0;
}
