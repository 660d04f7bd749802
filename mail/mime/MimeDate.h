#pragma once
// Mail date texts: the formatter and the tolerant parser behind the date functions
// of the interface. All arithmetic is 64-bit; callers narrow to the 32-bit seconds
// of the interface only after checking that the value fits.
#include <cstdint>
#include <string>
#include <string_view>

namespace mime::date {

// Seconds to add to local time to obtain UTC for the computer's zone at the moment
// `utcSeconds` (daylight saving time included): -7200 for a zone two hours east.
int64_t localZone(int64_t utcSeconds);

// Current time, seconds since 1970 UTC.
int64_t now();

// "Tue, 03 Jun 2008 11:05:30 +0000". `zone` follows the convention above; -1 means
// the computer's zone at that moment; seconds 0 means the current time.
std::string format(int64_t seconds, int64_t zone);

// The same text for exactly these values (no "now" or "local zone" meaning of 0 and -1).
std::string formatExact(int64_t seconds, int64_t zone);

struct Parsed {
    int64_t seconds = 0;  // UTC seconds since 1970
    int64_t zone = 0;     // zone found in the text (0 when none), or the local zone when localised
    bool zoneFound = false;
};

// Parses a date as found in mail headers. Fails (false) on anything out of range,
// including a moment that does not fit 32-bit signed seconds.
bool parse(std::string_view text, bool localize, Parsed& out);

}  // namespace mime::date
