// User frames of each controller family against bytes worked out by hand from the frame
// layouts (positions, high byte first, years modulo 100).
#include "users/UserFrames.h"

#include <gtest/gtest.h>

#include <map>

using namespace userframes;

namespace {

// Checks the frame builders, the model and PIN rules, the period and reply parsers and the door
// group chain in memory, with no controller involved. sample() supplies the base record, with()
// and zones() vary it, and hex() turns a frame into text so that a mismatch prints both sides in
// full. The expected bytes are literals, so a changed layout has to be worked out again here and
// not copied from the builder's output.
std::string hex(const Frame& f)
{
    static const char* digits = "0123456789ABCDEF";
    std::string s;
    for (uint8_t b : f) {
        s += digits[b >> 4];
        s += digits[b & 15];
    }
    return s;
}

// PIN 0x1234 (whole 70,196 = 0x11234), card 0x5678, site 0x9ABC, card bits 32-63 0x01020304,
// reserved byte 0x44, access 0xC4 (mode 3, Date Limits), group 7, end 2031-12-25, zone 5,
// level 2, anti-passback on, begin 2025-09-03.
UserRecord sample()
{
    UserRecord r;
    r.setU16(UserRecord::Pin16, 0x1234);
    r.setU16(UserRecord::CardCode, 0x5678);
    r.setU8(4, 0x44);
    r.setU8(UserRecord::Access, 0xC4);
    r.setU8(UserRecord::DoorGroup, 7);
    // The record holds the full year while the frames carry it modulo 100: 2031 goes out as 1F,
    // 2025 as 19.
    r.setU16(UserRecord::EndYear, 2031);
    r.setU8(UserRecord::EndMonth, 12);
    r.setU8(UserRecord::EndDay, 25);
    r.setU8(UserRecord::TimeZone, 5);
    r.setU8(UserRecord::Level, 2);
    r.setU16(UserRecord::SiteCode, 0x9ABC);
    r.setU32(UserRecord::CardHigh, 0x01020304);
    r.setU8(UserRecord::AntiPassback, 1);
    r.setU16(UserRecord::BeginYear, 2025);
    r.setU8(UserRecord::BeginMonth, 9);
    r.setU8(UserRecord::BeginDay, 3);
    r.setU32(UserRecord::Pin32, 0x11234);
    return r;
}

// The record comes in by value, so the caller's sample keeps its byte and the cases stay
// independent of each other.
UserRecord with(UserRecord r, size_t off, uint8_t v)
{
    r.setU8(off, v);
    return r;
}

// Consecutive values make a swapped slot visible. With base 0x40 the 0x89 case still expects 00 to
// 0F, which shows that the 0x40 bit is not sent.
std::array<uint8_t, 16> zones(uint8_t base)
{
    std::array<uint8_t, 16> z{};
    for (int i = 0; i < 16; ++i)
        z[i] = uint8_t(base + i);
    return z;
}

}  // namespace

TEST(UserFrames, EveryFormMatchesItsLayout)
{
    const UserRecord r = sample();
    // Group 255 makes the long 0x83 take its zone bytes from the last two arguments: 0x47 and 0x48
    // go out as 87 and 88. Group 7 ignores them and sends 05 and 85 from the record's zone 5.
    const UserRecord g255 = with(r, UserRecord::DoorGroup, 255);
    // In 0x8B each time follows its date: 19 09 03 08 00 for the begin and 1F 0C 19 11 1E for the
    // end.
    const DailyPeriod day{8, 0, 17, 30};
    // The frames start with node and command; the length byte is not part of them, as the sender
    // adds it. Adjacent literals form one string, and the place where they join does not mark a
    // field.
    struct Case {
        const char* what;
        // Layout B of 0x33 puts site before PIN and card and sends the reserved 44. Layout A puts
        // site after the card, leaves 44 out and has a 00 before the anti-passback byte. In 0x29,
        // B replaces the group with FF or FE for the door bit, while A keeps group 07.
        Frame frame;
        // Some cases differ by a rule, not a position. Short 0x83 with group 7 and mask 0 sends 80
        // instead of 83, which clears the access mode in bits 0-1. 0x88 with access 0xC0 lacks the
        // 0x04 bit, so it sends 00-01-01 to 99-12-31 instead of the record's dates. An alias is
        // padded with blanks, but an empty one goes as zeros.
        const char* bytes;
    } cases[] = {
        {"0x33 layout B", write33(5, 3, 0x0102, r), "033301029ABC1234567844C4071F0C19050201"},
        {"0x33 layout A", write33(12, 3, 0x0102, r), "0333010212345678" "9ABCC4071F0C1905020001"},
        {"0x29 layout B, door bit", write29(5, 3, 0x0102, r, true, 9), "03290102011234567844C4FF1F0C19090202"},
        {"0x29 layout B, no door", write29(7, 3, 0x0102, r, false, 9), "03290102011234567844C4FE1F0C19090202"},
        {"0x29 layout A", write29(19, 3, 0x0102, r, true, 9), "0329010201123456789ABCC4071F0C190902"},
        {"0x57", doors57(3, 0x0102, 0x0201, zones(0)), "03570102" "0102" "000102030405060708090A0B0C0D0E0F"},
        {"short 0x83", short83(3, 0x0102, r, 0x03), "038301029ABC56781234830503"},
        {"short 0x83, group without doors", short83(3, 0x0102, r, 0x00), "038301029ABC56781234800500"},
        {"short 0x83, group 0", short83(3, 0x0102, with(r, UserRecord::DoorGroup, 0), 0xFF),
         "038301029ABC567812348305FF"},
        {"long 0x83", long83(3, 0x0102, r, 0xFFFF, 0x47, 0x48),
         "03830101020102030" "49ABC567800011234C405FFFF1F0C198580000000"},
        {"long 0x83, group 255", long83(3, 0x0102, g255, 0x0003, 0x47, 0x48),
         "03830101020102030" "49ABC567800011234C48700031F0C198880000000"},
        {"0x8B", period8B(3, 0x0102, r, 0x00F0, 0x47, day),
         "038B570001020102030" "49ABC567800011234C60500F019090308001F0C19111EFFFFFF"},
        {"0x89", zones89(3, 0x0102, zones(0x40)), "038901000102000100010203040506070809" "0A0B0C0D0E0F"},
        {"0x20 dates", dates20(3, 0x0102, r), "03203D080433233F99"},
        {"0x4D", name4D(3, 0x0102, r, "AB", false), "034D010201" "4142202020202020202020" "6619"},
        {"0x4D begin flag, long alias cut", name4D(3, 0x0102, r, "ABCDEFGHIJKLMN", true),
         "034D010201" "4142434445464748494A4B" "6719"},
        {"0x4D empty alias", name4D(3, 0x0102, r, "", false), "034D010201" "0000000000000000000000" "6619"},
        {"0x2E", alias2E(3, 0x0102, "AB"), "032E00010201" "41422020202020202020202020202020"},
        {"0x2E empty alias", alias2E(3, 0x0102, ""), "032E00010201" "00000000000000000000000000000000"},
        {"0x2B", beginDay2B(3, 0x0102, r), "032B010200011909" "03"},
        {"0x88 with Date Limits", period88(3, 0x0102, r), "0388010102000119090" "31F0C19FFFF"},
        {"0x88 without", period88(3, 0x0102, with(r, UserRecord::Access, 0xC0)), "03880101020001000101630C1FFFFF"},
        {"0x1D", readUser(3, 0x1D, 0x0102), "031D010201"},
        {"0x87", readUser(3, 0x87, 0x0102), "0387010201"},
        {"0x12", info12(3), "0312"},
        {"0x12 0x05", doorList12(3), "031205"},
        {"0x24", status24(3), "0324"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(hex(c.frame), c.bytes) << c.what;
}

TEST(UserFrames, FamiliesAndLayouts)
{
    for (int m : {9, 10, 11, 16, 20, 21})
        EXPECT_EQ(familyOf(m), Family::TwoDoor) << m;
    for (int m : {18, 22})
        EXPECT_EQ(familyOf(m), Family::MultiDoor) << m;
    // Models 0 and 23 give Standard as well, so a number outside the two lists above is not an
    // error.
    for (int m : {0, 3, 4, 5, 12, 13, 19, 23})
        EXPECT_EQ(familyOf(m), Family::Standard) << m;
    // Layout is independent of family, and the whole range 0 to 29 is checked both ways: a model
    // given layout A in that range must be added here too.
    for (int m = 0; m < 30; ++m)
        EXPECT_EQ(layoutA(m), m == 12 || m == 13 || m == 15 || m == 17 || m == 19) << m;
}

TEST(UserFrames, ThirtyTwoBitPinRule)
{
    // The whole PIN is sent only if its low 16 bits equal the 16-bit PIN and it has at most eight
    // digits. 100000000 is 0x5F5E100: the halves agree on E100, yet the ninth digit makes the
    // result 0xE100.
    struct Case {
        uint32_t whole;
        uint16_t low;
        uint32_t sent;
    } cases[] = {
        {0x11234, 0x1234, 0x11234},            // halves agree
        {99999999, 0xE0FF, 99999999},          // largest eight-digit PIN
        {100000000, 0xE100, 0xE100},           // nine digits: the 16-bit PIN
        {0x11234, 0x1235, 0x1235},             // low bits differ
        {0, 0, 0},
    };
    for (const Case& c : cases) {
        UserRecord r;
        r.setU32(UserRecord::Pin32, c.whole);
        r.setU16(UserRecord::Pin16, c.low);
        EXPECT_EQ(pinSent(r), c.sent) << c.whole;
    }
}

TEST(UserFrames, DailyPeriodOnlyFromValidTimes)
{
    auto p = parsePeriod("08:00-17:30");
    ASSERT_TRUE(p);
    EXPECT_EQ(p->startHour, 8);
    EXPECT_EQ(p->startMinute, 0);
    EXPECT_EQ(p->endHour, 17);
    EXPECT_EQ(p->endMinute, 30);
    // The bad texts cover a missing digit at either end, an empty text, hour 25, minute 60,
    // letters and wrong separators. The format is strict: 8:00 without its leading zero is
    // refused.
    for (const char* text : {"8:00-17:30", "", "08:00-17:3", "25:00-17:30", "08:60-17:30", "ab:cd-ef:gh",
                             "08:00 17:30", "08-00:17:30"})
        EXPECT_FALSE(parsePeriod(text)) << text;
}

TEST(UserFrames, SingleUserReplies)
{
    // 0x1D: length, node, code 3, data 0-13.
    const uint8_t r1d[] = {16, 3, 3, 0, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xC4, 7, 31, 12, 25, 5, 2};
    auto u = parse1D(r1d, sizeof r1d);
    ASSERT_TRUE(u);
    EXPECT_EQ(u->pin16, 0x1234);
    EXPECT_EQ(u->card, 0x5678);
    EXPECT_EQ(u->site, 0x9ABC);
    EXPECT_EQ(u->access, 0xC4);
    EXPECT_EQ(u->doorGroup, 7);
    EXPECT_EQ(u->endYy, 31);
    EXPECT_EQ(u->level, 2);
    uint8_t bad[sizeof r1d];
    std::copy(std::begin(r1d), std::end(r1d), bad);
    // Index 2 is the reply code. The data behind it is still well formed, so only the code can
    // cause the refusal.
    bad[2] = 9;
    EXPECT_FALSE(parse1D(bad, sizeof bad)) << "wrong code";
    // The length byte says 16 more bytes, but one of them is missing.
    EXPECT_FALSE(parse1D(r1d, sizeof r1d - 1)) << "cut reply";

    // 0x87 short form (length byte under 29): the access mode in bits 0-1.
    const uint8_t shortForm[] = {11, 3, 3, 0, 0x9A, 0xBC, 0x56, 0x78, 0x12, 0x34, 0x02, 0x45};
    u = parse87(shortForm, sizeof shortForm);
    ASSERT_TRUE(u);
    EXPECT_EQ(u->site, 0x9ABC);
    EXPECT_EQ(u->card, 0x5678);
    EXPECT_EQ(u->pin16, 0x1234);
    // Mode 2 moves from bits 0-1 to bits 6-7, 2 << 6 = 0x80, so callers find the mode in the same
    // place for either form.
    EXPECT_EQ(u->access, 0x80);
    // 0x45 without its 0x40 bit is zone 5.
    EXPECT_EQ(u->timeZone, 5);

    // Long form: the access byte as stored.
    uint8_t longForm[3 + 27] = {29, 3, 3};
    // Fills the first 15 of 27 data bytes; the others stay zero. The PIN takes four bytes here, 00
    // 01 12 34, and parse87 returns its low half, 0x1234.
    const uint8_t data[] = {0, 0, 0, 0, 0, 0x9A, 0xBC, 0x56, 0x78, 0x00, 0x01, 0x12, 0x34, 0xC4, 0x45};
    std::copy(std::begin(data), std::end(data), longForm + 3);
    u = parse87(longForm, sizeof longForm);
    ASSERT_TRUE(u);
    EXPECT_EQ(u->site, 0x9ABC);
    EXPECT_EQ(u->card, 0x5678);
    EXPECT_EQ(u->pin16, 0x1234);
    EXPECT_EQ(u->access, 0xC4);
    longForm[2] = 1;
    EXPECT_FALSE(parse87(longForm, sizeof longForm));
}

TEST(UserFrames, DoorGroupChainStopsAndCutsCycles)
{
    // Record: link byte, a second byte, then 32 door bytes per area slot.
    auto group = [](uint8_t link, int slot, std::initializer_list<int> doors) {
        std::vector<uint8_t> rec(2 + 16 * 32, 0);
        rec[0] = link;
        for (int d : doors)
            rec[2 + slot * 32 + d / 8] |= uint8_t(1 << (d % 8));
        return rec;
    };
    const std::map<int, std::vector<uint8_t>> groups = {
        {1, group(2, 1, {3})},  {2, group(1, 1, {9})},          // a cycle
        {4, group(254, 1, {3})}, {254, group(0, 1, {9})},       // 254 ends the chain
        {5, group(6, 1, {})},                                   // links to a group that is missing
        {7, group(0, 2, {3, 9})},                               // other area slot only
    };
    // Returning false tells the chain that a group does not exist. Groups 5 and 99 rely on it: the
    // result is no doors, not a failure.
    const GroupLoader load = [&](int g, std::vector<uint8_t>& rec) {
        auto it = groups.find(g);
        if (it == groups.end())
            return false;
        rec = it->second;
        return true;
    };
    // The result has one flag per entry in this order. No group holds door 200, so its flag stays
    // false in each case.
    const std::vector<int> doorList = {3, 9, 200};
    struct Case {
        int group;
        std::vector<bool> doors;
    } cases[] = {
        {1, {true, true, false}},
        {4, {true, false, false}},
        {5, {false, false, false}},
        {7, {false, false, false}},
        {99, {false, false, false}},
    };
    // Group 1 links to 2 and 2 back to 1: both doors count and the walk still ends. Group 4 gets
    // door 3 but not door 9, since link 254 is not followed although that group exists.
    for (const Case& c : cases)
        EXPECT_EQ(DoorGroupChain::doors(c.group, 1, doorList, load, DoorGroupChain::followLink), c.doors) << c.group;
}
