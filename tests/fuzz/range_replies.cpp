// Controller replies of the range transfers: the card-table read, the single-user reads into a
// stored record and the begin-date read. Byte 0 picks the read layout, the rest is the reply.
#include "users/RangeFrames.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const bool direct = data[0] & 1;
    const uint8_t* reply = data + 1;
    const size_t length = size - 1;
    rangeframes::parseCardTable(reply, length);
    std::vector<uint16_t> table(rangeframes::kCardTableEntries);
    for (size_t i = 0; i < table.size(); ++i)
        table[i] = uint16_t(0x8000 | i);
    UserRecord r = UserRecord::blankRecord();
    r.setU16(UserRecord::SiteCode, 7);
    if (rangeframes::apply1D(reply, length, direct, table, r) && !direct) {
        // The site code is the table's entry or, past the table, what it was.
        const uint16_t site = r.siteCode();
        if (site != 7 && (site & 0x8000) == 0)
            std::abort();
    }
    UserRecord multi = UserRecord::blankRecord();
    rangeframes::apply87(reply, length, multi);
    if (multi.u8(UserRecord::TimeZone) >= 64 || multi.u8(UserRecord::Level) >= 64 || multi.u8(UserRecord::EndMonth) > 12)
        std::abort();  // taken only when in range
    if (rangeframes::applyBeginDate(reply, length, r)) {
        const int y = r.u16(UserRecord::BeginYear), m = r.u8(UserRecord::BeginMonth), d = r.u8(UserRecord::BeginDay);
        if (y < 2000 || y > 2089 || m < 1 || m > 12 || d < 1 || d > 31)
            std::abort();
    }
    return 0;
}
