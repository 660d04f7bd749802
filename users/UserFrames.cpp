/*
 * Builds the byte frames that write, name and read a user on a door controller, and decodes the
 * replies to the two read commands. The builders take the record together with door masks and
 * zones worked out by the caller, and return the bytes from the node number on, without a length
 * byte. They keep no state and send nothing. Small lookup functions map model and sub numbers to a
 * family, a field layout or a capacity. A walker over linked door groups turns a group number into
 * one yes or no per door.
 */
#include "users/UserFrames.h"

#include "platform/Bytes.h"
#include "platform/CodePage.h"

#include <set>

namespace userframes {
namespace {

using R = UserRecord;

// Adding 100 before the second remainder keeps a negative year in range: 2031 gives 31 and -1
// gives 99.
uint8_t yy(int year) { return uint8_t(((year % 100) + 100) % 100); }
uint8_t endYy(const R& r) { return yy(r.u16(R::EndYear)); }
uint8_t beginYy(const R& r) { return yy(r.u16(R::BeginYear)); }
bool antiPassback(const R& r) { return r.u8(R::AntiPassback) != 0; }
Frame head(uint8_t node, uint8_t cmd) { return Frame{node, cmd}; }

// The alias in `width` bytes: cut, padded with spaces; an empty alias is all zeros.
void putAlias(Frame& f, std::string_view alias8, size_t width)
{
    // The width counts bytes, so a cut here could split a multi-byte character; aliasBytes()
    // shortens the text at a character boundary beforehand.
    for (size_t i = 0; i < width; ++i)
        f.push_back(alias8.empty() ? 0 : i < alias8.size() ? uint8_t(alias8[i]) : uint8_t(' '));
}

}  // namespace

std::string aliasBytes(const QString& alias, size_t width)
{
    std::string out;
    for (qsizetype i = 0; i < alias.size();) {
        // A surrogate pair is converted as one character, since its halves have no meaning alone.
        // A high surrogate at the very end is taken by itself, which keeps the view inside the
        // string.
        const qsizetype n = alias.at(i).isHighSurrogate() && i + 1 < alias.size() ? 2 : 1;
        std::string one;
        platform::fromUtf16(platform::CP_ACP,
                            std::u16string_view(reinterpret_cast<const char16_t*>(alias.utf16()) + i, size_t(n)), one);
        // Stops at the first character that does not fit whole: with a width of 3, two characters
        // of 2 bytes each leave just the first. Later, shorter characters are not tried, so the
        // result is an unbroken start of the alias.
        if (out.size() + one.size() > width)
            break;
        out += one;
        i += n;
    }
    return out;
}

int capacityOf(int sub, int userCapacity)
{
    switch (sub) {
    case 32:
    case 51:
    case 52:
    case 57:
    case 58:
    case 59:
    case 60: return 3072;
    case 44:
    case 45:
    case 46:
    case 47:
    case 49:
    case 50:
    case 83:
    case 84: return 2048;
    default: break;
    }
    // These sub numbers take the configured capacity; 0xC5 is 197 and falls in this range. Numbers
    // not listed get 1024.
    if ((sub >= 192 && sub <= 198) || sub == 208)
        return userCapacity;
    return 1024;
}

// Decides the download path and the read command. A model missing from both lists is treated as
// Standard, so a new two-door or multi-door model has to be added here.
Family familyOf(int model)
{
    switch (model) {
    case 9:
    case 10:
    case 11:
    case 16:
    case 20:
    case 21: return Family::TwoDoor;
    case 18:
    case 22: return Family::MultiDoor;
    default: return Family::Standard;
    }
}

// Picks the field order in write33() and write29(). Both builders must use the same test, because
// a controller can get one frame after the other.
bool layoutA(int model) { return model == 12 || model == 13 || model == 15 || model == 17 || model == 19; }

// Sends the long PIN if its low 16 bits agree with the 16-bit field and it has at most eight
// digits; otherwise the 16-bit field wins. A long PIN of 70000 goes out when Pin16 holds 4464
// (70000 - 65536); if Pin16 holds 1234, then 1234 is sent.
uint32_t pinSent(const UserRecord& r)
{
    const uint32_t whole = r.pin();
    const uint16_t low = r.u16(R::Pin16);
    return (whole & 0xFFFF) == low && whole <= 99999999u ? whole : low;
}

uint16_t packDate(int year, int month, int day)
{
    // Seven bits of year, four of month, five of day: 25 December 2031 is 31 * 512 + 12 * 32 + 25
    // = 16281, or 0x3F99. The masks keep an out-of-range month or day from spilling into its
    // neighbour.
    return uint16_t((unsigned(yy(year)) << 9) | ((unsigned(month) & 15) << 5) | (unsigned(day) & 31));
}

Frame write33(int model, uint8_t node, uint16_t addr, const UserRecord& r)
{
    Frame f = head(node, 0x33);
    rec::appendBe16(f, addr);
    // Both layouts come to 19 bytes, but the PIN, card and site fields stand in a different order,
    // so a wrong layout would still have the right length and put values in the wrong fields.
    if (layoutA(model)) {
        rec::appendBe16(f, r.u16(R::Pin16));
        rec::appendBe16(f, r.cardCode());
        rec::appendBe16(f, r.siteCode());
        f.push_back(r.u8(R::Access));
        f.push_back(r.u8(R::DoorGroup));
        f.push_back(endYy(r));
        f.push_back(r.u8(R::EndMonth));
        f.push_back(r.u8(R::EndDay));
        f.push_back(r.u8(R::TimeZone));
        f.push_back(r.u8(R::Level));
        f.push_back(0);  // counted in the frame, given no value
    } else {
        rec::appendBe16(f, r.siteCode());
        rec::appendBe16(f, r.u16(R::Pin16));
        rec::appendBe16(f, r.cardCode());
        f.push_back(r.u8(4));
        f.push_back(r.u8(R::Access));
        f.push_back(r.u8(R::DoorGroup));
        f.push_back(endYy(r));
        f.push_back(r.u8(R::EndMonth));
        f.push_back(r.u8(R::EndDay));
        f.push_back(r.u8(R::TimeZone));
        f.push_back(r.u8(R::Level));
    }
    f.push_back(antiPassback(r) ? 1 : 0);
    return f;
}

Frame write29(int model, uint8_t node, uint16_t addr, const UserRecord& r, bool doorBit, uint8_t zone)
{
    Frame f = head(node, 0x29);
    rec::appendBe16(f, addr);
    f.push_back(1);
    rec::appendBe16(f, r.u16(R::Pin16));
    rec::appendBe16(f, r.cardCode());
    if (layoutA(model)) {
        rec::appendBe16(f, r.siteCode());
        f.push_back(r.u8(R::Access));
        f.push_back(r.u8(R::DoorGroup));
    } else {
        f.push_back(r.u8(4));
        f.push_back(r.u8(R::Access));
        // Layout B sends the door right in place of the group number, as 0xFF or 0xFE, which
        // differ in bit 0. Layout A sends the group as it is stored.
        f.push_back(doorBit ? 0xFF : 0xFE);
    }
    f.push_back(endYy(r));
    f.push_back(r.u8(R::EndMonth));
    f.push_back(r.u8(R::EndDay));
    f.push_back(zone);
    f.push_back(r.u8(R::Level));
    if (!layoutA(model))
        f.push_back(r.u8(R::Level));  // layout B carries the level twice
    return f;
}

Frame doors57(uint8_t node, uint16_t addr, uint16_t mask, const std::array<uint8_t, 16>& zones)
{
    Frame f = head(node, 0x57);
    rec::appendBe16(f, addr);
    // A mask of 0x0104 goes out as 04 01. The 16-bit mask in long83() and period8B() is sent high
    // byte first, so the two forms can't be exchanged.
    f.push_back(uint8_t(mask));  // low byte first in this frame
    f.push_back(uint8_t(mask >> 8));
    f.insert(f.end(), zones.begin(), zones.end());
    return f;
}

Frame name4D(uint8_t node, uint16_t addr, const UserRecord& r, std::string_view alias8, bool beginFlag)
{
    Frame f = head(node, 0x4D);
    rec::appendBe16(f, addr);
    f.push_back(1);
    putAlias(f, alias8, 11);
    const int month = r.u8(R::BeginMonth);
    // The month is split over two bytes: its 8s bit goes here, the low three bits into the next
    // byte. For 25 December 2031 with the flag set, the bytes are 124 + 2 + 1 = 0x7F and 200 + 4 =
    // 0xCC. The year has six bits, enough for 0 to 63.
    f.push_back(uint8_t((beginYy(r) << 2) | (month >= 8 ? 2 : 0) | (beginFlag ? 1 : 0)));
    f.push_back(uint8_t((r.u8(R::BeginDay) << 3) | (month & 7)));
    return f;
}

Frame short83(uint8_t node, uint16_t addr, const UserRecord& r, uint8_t mask)
{
    Frame f = head(node, 0x83);
    rec::appendBe16(f, addr);
    rec::appendBe16(f, r.siteCode());
    rec::appendBe16(f, r.cardCode());
    rec::appendBe16(f, r.u16(R::Pin16));
    // A user whose group opens none of this controller's doors is sent with mode 0. Group 0 is
    // exempt, as it stands for all doors.
    const bool noDoor = mask == 0 && r.u8(R::DoorGroup) != 0;
    const uint8_t mode = noDoor ? 0 : uint8_t(r.accessMode());
    f.push_back(uint8_t(mode | (antiPassback(r) ? 0x80 : 0)));
    f.push_back(r.u8(R::TimeZone));
    f.push_back(mask);
    return f;
}

Frame dates20(uint8_t node, uint16_t addr, const UserRecord& r)
{
    Frame f = head(node, 0x20);
    // The dates of a user take 4 bytes at an address computed from the user number: user 10 is at
    // 0x3900 + 40 = 0x3928. Two packed dates of 2 bytes fill that space exactly.
    rec::appendBe16(f, uint16_t(0x3900 + 4u * addr));
    f.push_back(4);
    rec::appendBe16(f, packDate(r.u16(R::BeginYear), r.u8(R::BeginMonth), r.u8(R::BeginDay)));
    rec::appendBe16(f, packDate(r.u16(R::EndYear), r.u8(R::EndMonth), r.u8(R::EndDay)));
    return f;
}

Frame period88(uint8_t node, uint16_t addr, const UserRecord& r)
{
    Frame f = head(node, 0x88);
    f.push_back(0x01);
    rec::appendBe16(f, addr);
    f.push_back(0x00);
    f.push_back(0x01);
    if (r.u8(R::Access) & 0x04) {  // Date Limits
        f.insert(f.end(),
                 {beginYy(r), r.u8(R::BeginMonth), r.u8(R::BeginDay), endYy(r), r.u8(R::EndMonth), r.u8(R::EndDay)});
    } else {
        // Without date limits the widest range is sent, from 1 January of year 0 to 31 December of
        // year 99.
        f.insert(f.end(), {0x00, 0x01, 0x01, 0x63, 0x0C, 0x1F});
    }
    f.insert(f.end(), {0xFF, 0xFF});
    return f;
}

std::optional<DailyPeriod> parsePeriod(const QString& text)
{
    // The size must be tested first, as the later tests index the text. Characters after the
    // eleventh are ignored, so "08:30-17:45 x" still gives a period.
    if (text.size() < 11 || text[2] != u':' || text[5] != u'-' || text[8] != u':')
        return std::nullopt;
    bool ok[4];
    DailyPeriod p{text.mid(0, 2).toInt(&ok[0]), text.mid(3, 2).toInt(&ok[1]), text.mid(6, 2).toInt(&ok[2]),
                  text.mid(9, 2).toInt(&ok[3])};
    for (bool b : ok)
        if (!b)
            return std::nullopt;
    // Only real times of day make a period; anything else goes the long way.
    if (p.startHour < 0 || p.startHour > 23 || p.endHour < 0 || p.endHour > 23 || p.startMinute < 0 ||
        p.startMinute > 59 || p.endMinute < 0 || p.endMinute > 59)
        return std::nullopt;
    // Start and end are not compared, so a period over midnight such as 22:00-06:00 is accepted.
    return p;
}

namespace {
uint8_t zoneByte(const R& r, uint8_t setZone0)
{
    // For the user's own set, bit 7 is set and the zone is cut to six bits, so zone 5 becomes
    // 0x85; other groups send the record's time zone unchanged.
    return r.u8(R::DoorGroup) == 255 ? uint8_t((setZone0 & 0x3F) | 0x80) : r.u8(R::TimeZone);
}
}  // namespace

Frame long83(uint8_t node, uint16_t addr, const UserRecord& r, uint16_t mask, uint8_t setZone0, uint8_t setZone1)
{
    Frame f = head(node, 0x83);
    f.push_back(0x01);
    rec::appendBe16(f, addr);
    rec::appendBe32(f, r.cardHigh());
    rec::appendBe16(f, r.siteCode());
    rec::appendBe16(f, r.cardCode());
    rec::appendBe32(f, pinSent(r));
    f.push_back(r.u8(R::Access));
    f.push_back(zoneByte(r, setZone0));
    rec::appendBe16(f, mask);
    f.insert(f.end(), {endYy(r), r.u8(R::EndMonth), r.u8(R::EndDay)});
    const uint8_t zone2 = (r.u8(R::DoorGroup) == 255 ? setZone1 : r.u8(R::TimeZone)) & 0x3F;
    // The level shares a byte with the second zone: level 2 and zone 5 give 0x85. Two bits remain
    // for the level, so just 0 to 3 fit.
    f.push_back(uint8_t((r.u8(R::Level) << 6) | zone2));
    f.push_back(antiPassback(r) ? 0x80 : 0);
    f.insert(f.end(), {0, 0, 0});
    return f;
}

Frame period8B(uint8_t node, uint32_t addr, const UserRecord& r, uint16_t mask, uint8_t setZone0, const DailyPeriod& p)
{
    Frame f = head(node, 0x8B);
    f.push_back(0x57);
    rec::appendBe24(f, addr);
    rec::appendBe32(f, r.cardHigh());
    rec::appendBe16(f, r.siteCode());
    rec::appendBe16(f, r.cardCode());
    rec::appendBe32(f, pinSent(r));
    // Sets bits 1 and 2 whatever the record holds; bit 2 is the date-limit bit that period88()
    // tests. The begin and end dates below are each followed by their time of day.
    f.push_back(uint8_t(r.u8(R::Access) | 0x06));
    f.push_back(zoneByte(r, setZone0));
    rec::appendBe16(f, mask);
    f.insert(f.end(), {beginYy(r), r.u8(R::BeginMonth), r.u8(R::BeginDay)});
    f.insert(f.end(), {uint8_t(p.startHour), uint8_t(p.startMinute)});
    f.insert(f.end(), {endYy(r), r.u8(R::EndMonth), r.u8(R::EndDay)});
    f.insert(f.end(), {uint8_t(p.endHour), uint8_t(p.endMinute)});
    f.insert(f.end(), {0xFF, 0xFF, 0xFF});
    return f;
}

Frame zones89(uint8_t node, uint32_t addr, const std::array<uint8_t, 16>& zones)
{
    Frame f = head(node, 0x89);
    f.push_back(0x01);
    rec::appendBe24(f, addr);
    f.push_back(0x00);
    f.push_back(0x01);
    // The zones follow the caller's door positions, so the array must be in the same order as the
    // mask sent with the user.
    for (uint8_t z : zones)
        f.push_back(z & 0x3F);
    return f;
}

Frame alias2E(uint8_t node, uint16_t addr, std::string_view alias8)
{
    Frame f = head(node, 0x2E);
    f.push_back(0x00);
    rec::appendBe16(f, addr);
    f.push_back(1);
    putAlias(f, alias8, 16);
    return f;
}

Frame beginDay2B(uint8_t node, uint16_t addr, const UserRecord& r)
{
    Frame f = head(node, 0x2B);
    rec::appendBe16(f, addr);
    f.push_back(0x00);
    f.push_back(0x01);
    f.insert(f.end(), {beginYy(r), r.u8(R::BeginMonth), r.u8(R::BeginDay)});
    return f;
}

Frame info12(uint8_t node) { return head(node, 0x12); }
// Shares command 0x12 with info12(); the third byte makes it the request for the door list that
// multiDoor() reads.
Frame doorList12(uint8_t node) { return Frame{node, 0x12, 0x05}; }
Frame status24(uint8_t node) { return head(node, 0x24); }

// The command decides how the reply must be decoded: 0x1D belongs to parse1D() and 0x87 to
// parse87().
Frame readUser(uint8_t node, uint8_t cmd, uint16_t addr)
{
    Frame f = head(node, cmd);
    rec::appendBe16(f, addr);
    f.push_back(1);
    return f;
}

namespace {
// Data byte j of a plain reply, when the reply holds `count` data bytes with code 3.
bool hasData(const uint8_t* reply, size_t length, size_t count)
{
    // Both the bytes received and the length byte must cover the data. For 14 data bytes that
    // means 17 received and a length of at least 16, since the length byte does not count itself.
    return reply && length >= 3 + count && reply[2] == kDataReturned && size_t(reply[0]) >= 2 + count;
}
}  // namespace

std::optional<StoredUser> parse1D(const uint8_t* reply, size_t length)
{
    if (!hasData(reply, length, 14))
        return std::nullopt;
    const uint8_t* d = reply + 3;
    StoredUser u;
    u.pin16 = rec::be16(d, 1);
    u.card = rec::be16(d, 3);
    u.site = rec::be16(d, 5);
    u.access = d[7];
    u.doorGroup = d[8];
    u.endYy = d[9];
    u.endMonth = d[10];
    u.endDay = d[11];
    u.timeZone = d[12];
    u.level = d[13];
    return u;
}

std::optional<StoredUser> parse87(const uint8_t* reply, size_t length)
{
    if (!reply || length < 1)
        return std::nullopt;
    const uint8_t* d = reply + 3;
    StoredUser u;
    // The length byte separates the two forms, which hold the same fields at different offsets.
    if (reply[0] < 29) {  // short form: the access mode alone, in bits 0-1
        if (!hasData(reply, length, 9))
            return std::nullopt;
        u.site = rec::be16(d, 1);
        u.card = rec::be16(d, 3);
        u.pin16 = rec::be16(d, 5);
        // Moves the mode to bits 6 and 7, so that it can be compared with the record's access
        // byte: mode 3 becomes 0xC0.
        u.access = uint8_t((d[7] & 3) << 6);
        u.timeZone = d[8] & 0x3F;
        return u;
    }
    if (!hasData(reply, length, 15))
        return std::nullopt;
    u.cardHigh = uint32_t(rec::be16(d, 1)) << 16 | rec::be16(d, 3);
    u.site = rec::be16(d, 5);
    u.card = rec::be16(d, 7);
    // The PIN takes four bytes from d[9], as long83() sends it; this reads the low half, to match
    // the 16-bit PIN of the record.
    u.pin16 = rec::be16(d, 11);
    u.access = d[13];
    u.timeZone = d[14] & 0x3F;
    return u;
}

std::vector<bool> DoorGroupChain::doors(int group, int slot, const std::vector<int>& doorNumbers,
                                        const GroupLoader& load, const std::function<bool(int)>& follow)
{
    std::vector<bool> out(doorNumbers.size(), false);
    std::set<int> seen;
    std::vector<uint8_t> rec;
    int g = group;
    // Walks from group to group and adds up the doors they grant. Remembering visited groups ends
    // a loop: with 5 linked to 7 and 7 back to 5, the second 5 stops the walk. A group that can't
    // be loaded also stops it, and the doors found so far are kept.
    while (seen.insert(g).second) {
        rec.clear();
        if (!load(g, rec))
            break;
        // Copy what is needed before the next load reuses the buffer.
        for (size_t i = 0; i < doorNumbers.size(); ++i) {
            const int d = doorNumbers[i];
            // Two leading bytes come before the door bits: slot 1, door 19 is byte 2 + 32 + 2 =
            // 36, bit 3. Door numbers must stay below 256, or the index would run into the next
            // slot.
            const size_t at = 2 + size_t(slot) * 32 + size_t(d) / 8;
            if (d >= 0 && at < rec.size() && (rec[at] >> (d % 8)) & 1)
                out[i] = true;
        }
        // The first byte names the next group, and follow() decides whether that number is a link
        // to go on with or the end of the chain.
        const int link = rec.empty() ? 0 : rec[0];
        if (!follow(link))
            break;
        g = link;
    }
    return out;
}

}  // namespace userframes
