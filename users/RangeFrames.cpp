/*
 * Builds two controller read requests and unpacks the replies of the range transfers. Each reply
 * first passes through dataOf, which checks code and length and gives a pointer to the data, so
 * the offsets below count from the reply's fourth byte. A rejected reply returns before the first
 * set call and leaves the record untouched. Unless direct is set, apply1D needs a card table its
 * caller has filled beforehand.
 */
#include "users/RangeFrames.h"

#include "platform/Bytes.h"

using namespace userframes;

namespace rangeframes {

namespace {

constexpr size_t kReservedByte = 4;  // the record byte the card-table entry is kept in

// A reply with code 3 that holds `count` data bytes, by what arrived and by its length byte.
const uint8_t* dataOf(const uint8_t* reply, size_t length, size_t count)
{
    // The length byte counts node and code but not itself: 13 data bytes need 16 bytes received
    // and a length byte of at least 15.
    if (!reply || length < 3 + count || reply[2] != kDataReturned || size_t(reply[0]) < 2 + count)
        return nullptr;
    return reply + 3;
}

}  // namespace

Frame cardTable5D(uint8_t node, uint8_t first) { return {node, 0x5D, first, 4}; }

Frame beginDate2B(uint8_t node, uint16_t addr) { return {node, 0x2B, uint8_t(addr >> 8), uint8_t(addr), 0x00, 0x01}; }

std::optional<std::array<uint16_t, 4>> parseCardTable(const uint8_t* reply, size_t length)
{
    // Four 10-byte records from data byte 1; each starts with its site code.
    const uint8_t* d = dataOf(reply, length, 41);
    if (!d)
        return std::nullopt;
    std::array<uint16_t, 4> sites{};
    for (size_t i = 0; i < 4; ++i)
        sites[i] = rec::be16(d, 1 + 10 * i);
    return sites;
}

bool apply1D(const uint8_t* reply, size_t length, bool direct, const std::vector<uint16_t>& table, UserRecord& r)
{
    const uint8_t* d = dataOf(reply, length, direct ? 14 : 13);
    if (!d)
        return false;
    r.setPin(rec::be16(d, 1));
    r.setU16(UserRecord::CardCode, rec::be16(d, 3));
    // j is where the shared fields begin. The direct form has a two-byte site code in place of the
    // one-byte entry, so they start one byte later.
    size_t j = 5;
    if (direct) {
        r.setU16(UserRecord::SiteCode, rec::be16(d, 5));
        j = 7;
    } else {
        const uint8_t entry = d[5];
        r.setU8(kReservedByte, entry);
        if (entry < table.size())
            r.setU16(UserRecord::SiteCode, table[entry]);
        j = 6;
    }
    r.setU8(UserRecord::Access, d[j]);
    r.setU8(UserRecord::DoorGroup, d[j + 1]);
    r.setEndDate(2000 + d[j + 2], d[j + 3], d[j + 4]);
    r.setU8(UserRecord::TimeZone, d[j + 5]);
    r.setU8(UserRecord::Level, d[j + 6]);
    return true;
}

bool apply87(const uint8_t* reply, size_t length, UserRecord& r)
{
    const uint8_t* d = dataOf(reply, length, 21);
    if (!d || reply[0] < 29)  // the short form carries no dates
        return false;
    r.setU16(UserRecord::SiteCode, rec::be16(d, 5));
    r.setU16(UserRecord::CardCode, rec::be16(d, 7));
    r.setPin(uint32_t(rec::be16(d, 9)) << 16 | rec::be16(d, 11));
    r.setU8(UserRecord::Access, d[13]);
    // From here a value out of range leaves its stored field alone, each by itself: a month of 13
    // is skipped while a day of 5 is still taken.
    if (d[14] < 64)
        r.setU8(UserRecord::TimeZone, d[14]);
    if (d[17] < 99)
        r.setU16(UserRecord::EndYear, uint16_t(2000 + d[17]));
    if (d[18] < 13)
        r.setU8(UserRecord::EndMonth, d[18]);
    if (d[19] < 32)
        r.setU8(UserRecord::EndDay, d[19]);
    if (d[20] < 64)
        r.setU8(UserRecord::Level, d[20]);
    return true;
}

bool applyBeginDate(const uint8_t* reply, size_t length, UserRecord& r)
{
    const uint8_t* d = dataOf(reply, length, 3);
    if (!d)
        return false;
    if (d[0] < 90 && d[1] >= 1 && d[1] <= 12 && d[2] >= 1 && d[2] <= 31)
        r.setBeginDate(2000 + d[0], d[1], d[2]);
    else
        r.setBeginDate(2021, 1, 1);
    return true;
}

}  // namespace rangeframes
