/*
 * Builds the byte frames for reader and controller commands and unpacks their replies. Reader
 * commands are made as an inner frame and then wrapped for the controller; readerUserWrite returns
 * the inner frame alone, so its caller must pass it to wrap, while controllerUserWrite is
 * addressed to the controller and needs no wrapping. memoryBlock and statusLimit check code and
 * length before reading and give nullopt on a mismatch. The two apply functions check neither and
 * expect data that has already passed.
 */
#include "users/ReaderFrames.h"

#include "core/PassThrough.h"
#include "platform/Bytes.h"

namespace readerframes {
namespace {

using R = UserRecord;

uint8_t endYy(const R& r) { return uint8_t(r.u16(R::EndYear) % 100); }
uint8_t apb(const R& r) { return r.u8(R::AntiPassback) ? 0x80 : 0; }
// The access mode is the top two bits: 0xC5 gives 3.
uint8_t mode(const R& r) { return uint8_t(r.u8(R::Access) >> 6); }

}  // namespace

// Records do not cross a 128-byte page: 25 take 125 bytes and 3 are left over. User 24 is at 248,
// user 25 at 128 + 125 + 3 = 256.
uint16_t recordAddress(int user) { return uint16_t(128 + kRecordBytes * user + 3 * (user / 25)); }

Frame wrap(uint8_t node, bool bus, uint16_t busValue, const Frame& inner)
{
    // The bus port follows from the reader number, the inner frame's first byte; an empty inner
    // frame counts as reader 0.
    if (bus)
        return passthrough::wrap30(node, passthrough::busPort(inner.empty() ? 0 : inner[0]), busValue, inner);
    return passthrough::wrap23(node, inner);
}

Frame statusRead(uint8_t node, uint8_t reader, bool bus)
{
    return wrap(node, bus, passthrough::kReaderStatusParam, Frame{reader, kStatus});
}

Frame memoryRead(uint8_t node, uint8_t reader, uint16_t address, uint8_t count)
{
    Frame in{reader, kMemoryRead};
    rec::appendBe16(in, address);
    in.push_back(count);
    return passthrough::wrap23(node, in);
}

Frame memoryWrite(uint8_t node, uint8_t reader, uint16_t address, const std::vector<uint8_t>& bytes)
{
    Frame in{reader, kMemoryWrite};
    rec::appendBe16(in, address);
    in.push_back(uint8_t(bytes.size()));
    in.insert(in.end(), bytes.begin(), bytes.end());
    return passthrough::wrap23(node, in);
}

Frame userRead(uint8_t node, uint8_t reader, uint16_t user, bool bus)
{
    Frame in{reader, kUserRead};
    rec::appendBe16(in, user);
    in.push_back(1);
    return wrap(node, bus, passthrough::kReaderUserParam, in);
}

Frame recordWrite(uint8_t node, uint8_t reader, int user, const UserRecord& r, uint8_t siteIndex)
{
    const uint16_t card = r.u16(R::CardCode), pin = r.u16(R::Pin16);
    return memoryWrite(node, reader, recordAddress(user),
                       {uint8_t(card >> 8), uint8_t(card), uint8_t(pin >> 8), uint8_t(pin), siteIndex});
}

bool longRecords(int sub) { return (sub >= 0xC0 && sub <= 0xC6) || sub == 0xD0; }

Frame readerUserWrite(uint8_t reader, uint16_t slot, const UserRecord& r, uint8_t mask, bool longForm)
{
    Frame f{reader, kUserWrite};
    if (longForm) {
        f.push_back(0x01);
        rec::appendBe16(f, slot);
        rec::appendBe32(f, r.cardHigh());
        rec::appendBe16(f, r.siteCode());
        rec::appendBe16(f, r.cardCode());
        rec::appendBe32(f, userframes::pinSent(r));
        // Shifting by 6 within a byte keeps the two low bits of the level: 3 becomes 0xC0 and 5
        // becomes 0x40.
        f.insert(f.end(), {r.u8(R::Access), r.u8(R::TimeZone), 0, mask, endYy(r), r.u8(R::EndMonth), r.u8(R::EndDay),
                           uint8_t(r.u8(R::Level) << 6), apb(r), 0, 0, 0});
        return f;
    }
    rec::appendBe16(f, slot);
    rec::appendBe16(f, r.siteCode());
    rec::appendBe16(f, r.cardCode());
    rec::appendBe16(f, r.u16(R::Pin16));
    // With no door in the mask the mode bits go out as 0; the anti-passback bit is sent either
    // way.
    f.insert(f.end(), {uint8_t((mask ? mode(r) : 0) | apb(r)), r.u8(R::TimeZone), mask});
    return f;
}

Frame controllerUserWrite(uint8_t node, uint16_t user, const UserRecord& r, bool longForm)
{
    Frame f{node, kUserWrite};
    if (longForm) {
        // No door check runs for the controller's own write: every door.
        f.push_back(0x01);
        rec::appendBe16(f, user);
        rec::appendBe32(f, r.cardHigh());
        rec::appendBe16(f, r.siteCode());
        rec::appendBe16(f, r.cardCode());
        rec::appendBe32(f, userframes::pinSent(r));
        // One closing zero fewer than in the reader's long form, which makes 28 bytes instead of
        // 29.
        f.insert(f.end(), {r.u8(R::Access), r.u8(R::TimeZone), 0, 0xFF, endYy(r), r.u8(R::EndMonth), r.u8(R::EndDay),
                           uint8_t(r.u8(R::Level) << 6), apb(r), 0, 0});
        return f;
    }
    rec::appendBe16(f, user);
    rec::appendBe16(f, r.siteCode());
    rec::appendBe16(f, r.cardCode());
    rec::appendBe16(f, r.u16(R::Pin16));
    f.insert(f.end(), {mode(r), r.u8(R::TimeZone)});
    return f;
}

// The echoed count is part of the length: a 5-byte record needs 9 bytes received and a length byte
// of at least 8.
std::optional<std::vector<uint8_t>> memoryBlock(const uint8_t* reply, size_t length, size_t count)
{
    // Length byte, node, code, the count echoed, then the bytes.
    if (!reply || length < 4 + count || (reply[2] != 2 && reply[2] != 3) || size_t(reply[0]) < 3 + count)
        return std::nullopt;
    return std::vector<uint8_t>(reply + 4, reply + 4 + count);
}

std::optional<Limit> statusLimit(const uint8_t* reply, size_t length, int userCapacity)
{
    if (!reply || length < 3 || reply[2] != userframes::kDataReturned)
        return std::nullopt;
    Limit l;
    // Data byte 12 (reply byte 15) is the sub-type of a reply of length 17 or more.
    if (reply[0] >= 17 && length > 15) {
        l.subType = reply[15];
        l.users = userframes::capacityOf(l.subType, userCapacity);
    }
    return l;
}

void applyMemoryRecord(UserRecord& rec, const uint8_t* b, const SiteTable& table)
{
    const uint16_t pin = uint16_t(b[2] << 8 | b[3]);
    rec.setU16(R::CardCode, uint16_t(b[0] << 8 | b[1]));
    rec.setU16(R::Pin16, pin);
    // Only 16 PIN bits come from the reader, so the 32-bit copy is overwritten too; otherwise the
    // two could disagree.
    rec.setU32(R::Pin32, pin);
    // An index past the table (0x3F: the reader has none) leaves the stored site code.
    const int index = b[4] & 0x3F;
    if (index < kSiteEntries)
        rec.setU16(R::SiteCode, table[size_t(index)]);
    // Byte 4 carries two things: 0x83 is index 3 and mode bits 0x80, so a stored access of 0x05
    // becomes 0x85.
    rec.setU8(R::Access, uint8_t((rec.u8(R::Access) & 0x3F) | (b[4] & 0xC0)));
    rec.setU16(R::CardHigh, 0);
}

void applyUserRead(UserRecord& rec, const userframes::StoredUser& u)
{
    rec.setU32(R::CardHigh, u.cardHigh);
    rec.setU16(R::SiteCode, u.site);
    rec.setU16(R::CardCode, u.card);
    rec.setU16(R::Pin16, u.pin16);
    rec.setU32(R::Pin32, u.pin16);
    rec.setU8(R::Access, uint8_t((rec.u8(R::Access) & 0x3F) | (u.access & 0xC0)));
    rec.setU8(R::TimeZone, u.timeZone);
}

}  // namespace readerframes
