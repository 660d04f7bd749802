#pragma once
// Bare e-mail addresses from the address texts people write (display names, quotes,
// angle brackets, comments), and the splitting of recipient lists.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace mime::addr {

// Finds the bare address in `text`; appends "@domain" to an address without "@" when a
// domain is given. `maxLength` is the caller's buffer size with its terminating zero.
// Returns 0 with `out` set, or the TV_ERROR_ code of the failure.
uint32_t parse(std::string_view text, const char* domain, int maxLength, std::string& out);

// Splits a list of addresses at "," and ";" outside double quotes.
std::vector<std::string_view> splitList(std::string_view list);

}  // namespace mime::addr
