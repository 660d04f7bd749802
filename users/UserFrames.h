#pragma once
// Controller frames that write, read and compare one user: n bytes from the node byte on
// (the link adds the length byte or the extended header). Numbers go high byte first and
// years as year modulo 100. Builders are plain functions so every caller (editor, range
// transfers, download engine) sends the same bytes.
#include "users/UserRecord.h"

#include <QString>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace userframes {

using Frame = std::vector<uint8_t>;

enum class Family { Standard, TwoDoor, MultiDoor };
Family familyOf(int model);
// Standard-family models whose 0x33 and 0x29 records use the site-code-last order.
bool layoutA(int model);

// Reply codes the frames expect.
constexpr int kWriteDone = 1;     // 0x33, 0x29, 0x57, 0x4D
constexpr int kWriteDoneExt = 4;  // 0x83, 0x8B, 0x89, 0x20, 0x88, 0x2E, 0x2B
constexpr int kDataReturned = 3;  // 0x12, 0x24, 0x1D, 0x87

// The whole PIN when its low half matches the 16-bit PIN and it has at most eight digits,
// else the 16-bit PIN.
uint32_t pinSent(const UserRecord& r);
// (yy << 9) | ((month & 15) << 5) | (day & 31).
uint16_t packDate(int year, int month, int day);

// Users a controller or reader keeps, by the sub-type of its status reply (data byte 12).
int capacityOf(int subType, int userCapacity);

// Standard family.
Frame write33(int model, uint8_t node, uint16_t addr, const UserRecord& r);
Frame write29(int model, uint8_t node, uint16_t addr, const UserRecord& r, bool doorBit, uint8_t zone);
Frame doors57(uint8_t node, uint16_t addr, uint16_t mask, const std::array<uint8_t, 16>& zones);
// Alias bytes each frame carries.
constexpr size_t kName4DAlias = 11;
constexpr size_t kAlias2EAlias = 16;
// The alias as controllers take it: in the system's 8-bit code page, as many whole characters
// as fit in width bytes (a two-byte character is never cut in half).
std::string aliasBytes(const QString& alias, size_t width);

Frame name4D(uint8_t node, uint16_t addr, const UserRecord& r, std::string_view alias8, bool beginFlag);

// Two-door family. The access mode goes out as 0 when a door group 1-255 leaves no door.
Frame short83(uint8_t node, uint16_t addr, const UserRecord& r, uint8_t mask);
Frame dates20(uint8_t node, uint16_t addr, const UserRecord& r);
Frame period88(uint8_t node, uint16_t addr, const UserRecord& r);

// Multi-door family. setZone0/1: the user's door-set zones of door-list entries 0 and 1
// (used for door group 255 only).
struct DailyPeriod {
    int startHour, startMinute, endHour, endMinute;
};
// "hh:mm-hh:mm" (':' at 2, '-' at 5, ':' at 8), else nothing.
std::optional<DailyPeriod> parsePeriod(const QString& text);
Frame long83(uint8_t node, uint16_t addr, const UserRecord& r, uint16_t mask, uint8_t setZone0, uint8_t setZone1);
Frame period8B(uint8_t node, uint32_t addr, const UserRecord& r, uint16_t mask, uint8_t setZone0, const DailyPeriod& p);
Frame zones89(uint8_t node, uint32_t addr, const std::array<uint8_t, 16>& zones);
Frame alias2E(uint8_t node, uint16_t addr, std::string_view alias8);
Frame beginDay2B(uint8_t node, uint16_t addr, const UserRecord& r);

// Reads.
Frame info12(uint8_t node);
Frame doorList12(uint8_t node);
Frame status24(uint8_t node);
Frame readUser(uint8_t node, uint8_t cmd, uint16_t addr);  // 0x1D or 0x87

// What a single-user read returns. `reply` is what SendFrame hands back (length byte first,
// reply code at 2, data from 3). Nothing for a wrong code or a reply shorter than its fields.
struct StoredUser {
    uint32_t cardHigh = 0;  // card number bits 32-63 (long 0x87 form only)
    uint16_t pin16 = 0, card = 0, site = 0;
    uint8_t access = 0, doorGroup = 0, endYy = 0, endMonth = 0, endDay = 0, timeZone = 0, level = 0;
};
std::optional<StoredUser> parse1D(const uint8_t* reply, size_t length);
std::optional<StoredUser> parse87(const uint8_t* reply, size_t length);

// Door bits of a door group and the groups it links to. `load` copies group g's record (its
// first byte the link) into the buffer and says whether it could; `follow` says which link
// values lead on. Each group is visited once, so a cycle ends.
using GroupLoader = std::function<bool(int group, std::vector<uint8_t>& record)>;
struct DoorGroupChain {
    // OR of bit (d mod 8) of record byte 2 + slot * 32 + d / 8 over the chain, per door.
    static std::vector<bool> doors(int group, int slot, const std::vector<int>& doorNumbers, const GroupLoader& load,
                                   const std::function<bool(int)>& follow);
    static bool followLink(int link) { return link >= 1 && link <= 253; }
};

}  // namespace userframes
