// An address service's answer, read for both markers.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "net/src/AddressText.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The view carries its own length and the input has no terminating NUL, so parsing must stop
    // at the view's end, even when empty.
    std::string_view answer(reinterpret_cast<const char*>(data), size);
    uint32_t address = 0;
    net::ParseAddressAnswer(answer, "Current IP Address:", address);
    net::ParseAddressAnswer(answer, "External Address:", address);
    return 0;
}
