#pragma once
// Frames for the readers on a controller's reader bus, passed on by the controller in the
// 0x23 form (node, 0x23, inner length, inner) or the bus form 0x30 of multi-door controllers
// (node, 0x30, port, 16-bit value, 16-bit inner length, inner), and the replies they bring
// back. An inner frame is: reader number, reader command, data. Plain functions without the
// link, so the range transfers and their tests share the same bytes.
#include "users/UserFrames.h"
#include "users/UserRecord.h"

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace readerframes {

using Frame = userframes::Frame;

constexpr uint8_t kStatus = 0x24;
constexpr uint8_t kMemoryRead = 0x12;
constexpr uint8_t kMemoryWrite = 0x20;
constexpr uint8_t kUserRead = 0x87;
constexpr uint8_t kUserWrite = 0x83;

// H-series reader memory: 48 site codes (2 bytes each, high byte first) at 32-127, then user
// records of 5 bytes, 25 to a 128-byte page.
constexpr int kSiteEntries = 48;
constexpr uint16_t kSiteTableAddress = 32;
constexpr int kSiteBlock = 8;  // bytes per table read or write
constexpr int kSiteBlocks = kSiteEntries * 2 / kSiteBlock;
constexpr int kRecordBytes = 5;
constexpr int kHSeriesUsers = 1024;
using SiteTable = std::array<uint16_t, kSiteEntries>;

uint16_t recordAddress(int user);

// The inner frame in the controller's frame: the bus form (with its 16-bit value) for a
// multi-door controller's bus, else the 0x23 form.
Frame wrap(uint8_t node, bool bus, uint16_t busValue, const Frame& inner);

Frame statusRead(uint8_t node, uint8_t reader, bool bus);
Frame memoryRead(uint8_t node, uint8_t reader, uint16_t address, uint8_t count);
Frame memoryWrite(uint8_t node, uint8_t reader, uint16_t address, const std::vector<uint8_t>& bytes);
Frame userRead(uint8_t node, uint8_t reader, uint16_t user, bool bus);

// A user record of an H-series reader: card code, 16-bit PIN, site index (0xFF: none).
Frame recordWrite(uint8_t node, uint8_t reader, int user, const UserRecord& r, uint8_t siteIndex);
// The reader's own user write (inner frame): the long form (29 bytes) for the sub-types that
// keep long records, else the short one (13 bytes).
bool longRecords(int subType);
Frame readerUserWrite(uint8_t reader, uint16_t slot, const UserRecord& r, uint8_t mask, bool longForm);
// The controller's own 0x83 write of the range tool: long n = 28 or short n = 12.
Frame controllerUserWrite(uint8_t node, uint16_t user, const UserRecord& r, bool longForm);

// Replies (what the link hands back: length byte, node, code, data).
// The block of a memory read: `count` bytes from reply byte 4 after code 2 or 3.
std::optional<std::vector<uint8_t>> memoryBlock(const uint8_t* reply, size_t length, size_t count);
// The number of users a status reply announces (by its sub-type when the length byte is 17 or
// more, else 1024) and the sub-type (0 for a short reply). Nothing for a wrong code.
struct Limit {
    int users = kHSeriesUsers;
    int subType = 0;
};
std::optional<Limit> statusLimit(const uint8_t* reply, size_t length, int userCapacity);

// A record read from H-series reader memory into the stored record: card code, PIN (both),
// access mode bits, site code by table index (an index past the table keeps the site code),
// card number bits 32-47 cleared.
void applyMemoryRecord(UserRecord& rec, const uint8_t* bytes5, const SiteTable& table);
// A 0x87 read into the stored record: the card fields (bits 32-63 zero from a short reply),
// the PIN (both), the access mode into bits 6-7 of the access byte (bits 0-5 kept), the time
// zone.
void applyUserRead(UserRecord& rec, const userframes::StoredUser& u);

}  // namespace readerframes
