/*
 * Writes the client's stored users to one door controller, phase by phase. DownloadUserCards asks
 * the controller for its data, sends the anti-passback map, erases the old users, walks the stored
 * ones, and finishes with door sets, site codes and dates where the model takes them. A Run
 * carries what the phases share. The order matters: the erase must precede the user records, and
 * the site codes go late because they are gathered while those records are built. A phase that
 * returns false ends the download, and nothing sent before it is rolled back.
 */
#include "access/UserCardDownload.h"

#include "core/AreaNodeTable.h"
#include "platform/Bytes.h"
#include "platform/Clock.h"
#include "platform/StoreFile.h"
#include "res/Resources.h"

#include <algorithm>

using download::Frame;
using namespace userframes;

namespace {

// The model families overlap, so a new model may need an entry in several of them. Models 18 and
// 22 are both status-read and multi-door, 21 is status-read and short without being two-door-old,
// and 9 is two-door-old but has its own record form. Models 0, 1, 2 and 14 are in none and take
// the general branches.
bool twoDoorOld(int m) { return m == 9 || m == 10 || m == 11 || m == 16 || m == 20; }
bool statusRead(int m) { return twoDoorOld(m) || m == 18 || m == 21 || m == 22; }
bool doorFrameModel(int m) { return m == 3 || m == 4 || m == 13; }
bool statusDoorModel(int m) { return (m >= 5 && m <= 8) || m == 12 || m == 15 || m == 17 || m == 19; }
bool multiDoor(int m) { return m == 18 || m == 22; }
bool shortModel(int m) { return m == 10 || m == 11 || m == 16 || m == 20 || m == 21; }

// Node, 0x20, the address high byte first, the count and the bytes. The count travels in one byte,
// so a block may not pass 255; the callers here send at most 32.
Frame memoryWrite(int node, unsigned address, const uint8_t* bytes, int count)
{
    Frame f{uint8_t(node), 0x20};
    rec::appendBe16(f, address);
    f.push_back(uint8_t(count));
    f.insert(f.end(), bytes, bytes + count);
    return f;
}

// The second addition keeps a negative year in range: 2027 gives 27 and -1 gives 99.
uint8_t yy(int year) { return uint8_t(((year % 100) + 100) % 100); }

}  // namespace

// State of one download. info fills in the controller's data, DownloadUserCards then bounds
// capacity and derives users, userPass sets started, and building the records fills site. capacity
// bounds the map and the erase while users bounds the walks over user records, so one cannot stand
// in for the other.
struct UserCardDownload::Run {
    int area, node, model, capacity;
    int sub = 0, firmware = 0, statusDoor = 0;
    std::vector<int> doors;
    SiteTable site;
    uint64_t started = 0;
    int lastLine = -1000;
    // The slot under which door sets and door groups are looked up: the controller's area when
    // sets are kept per area, otherwise slot 1. Doors and zones must both go through it, or they
    // would come from different slots.
    int slot() const { return hugeDoorGroupMode ? area : 1; }
    bool hugeDoorGroupMode = false;
    int users = 0;  // the addresses walked for users: the controller's, as far as the client stores
};

// One 26-byte record of the 0x84 batch; eight of them add 208 bytes to the frame. For door group
// 255 the two zones come from the caller's setZone0 and setZone1, otherwise both are taken from
// the record's single time zone.
Frame UserCardDownload::record84(int addr, const UserRecord& r, uint16_t mask, uint8_t setZone0, uint8_t setZone1)
{
    const bool own = r.u8(UserRecord::DoorGroup) == 255;
    Frame f;
    rec::appendBe16(f, unsigned(addr));
    rec::appendBe16(f, r.cardHigh() >> 16);
    rec::appendBe16(f, r.cardHigh() & 0xFFFF);
    rec::appendBe16(f, r.siteCode());
    rec::appendBe16(f, r.cardCode());
    rec::appendBe32(f, pinSent(r));
    f.push_back(r.u8(UserRecord::Access));
    // For an own set, bit 7 is raised above the six zone bits, so zone 5 goes out as 0x85.
    f.push_back(own ? uint8_t((setZone0 & 0x3F) | 0x80) : r.u8(UserRecord::TimeZone));
    rec::appendBe16(f, mask);
    f.push_back(yy(r.u16(UserRecord::EndYear)));
    f.push_back(r.u8(UserRecord::EndMonth));
    f.push_back(r.u8(UserRecord::EndDay));
    // Two level bits sit above six zone bits: level 3 with zone 10 gives 0xCA. Higher bits of the
    // level fall away in the cast.
    const uint8_t zone2 = (own ? setZone1 : r.u8(UserRecord::TimeZone)) & 0x3F;
    f.push_back(uint8_t((r.u8(UserRecord::Level) << 6) | zone2));
    f.insert(f.end(), 4, 0);
    return f;
}

// -- the call --------------------------------------------------------------------------------

UserCardDownload::UserCardDownload(CJsonClient& link, const AreaNodeTable& table, DownloadDisplay& ui, Sources sources)
    : m_x(link, ui), m_table(table), m_ui(ui), m_src(std::move(sources))
{}

// Gives one answer per entry of doors, in the same order, so callers can turn index i straight
// into mask bit i. Without a group source no door is granted.
std::vector<bool> UserCardDownload::groupDoors(const UserRecord& r, int slot, const std::vector<int>& doors) const
{
    if (!m_src.group)
        return std::vector<bool>(doors.size(), false);
    return DoorGroupChain::doors(r.u8(UserRecord::DoorGroup), slot, doors, m_src.group, DoorGroupChain::followLink);
}

void UserCardDownload::userLine(Run& run, int u)
{
    // Redraws only after more than ten addresses; lastLine starts at -1000 so that user 0 is shown
    // at once.
    if (u - run.lastLine <= 10)
        return;
    run.lastLine = u;
    const int secs = int((platform::Clock::current().tickMs() - run.started + 500) / 1000);
    m_ui.setLine(res::str(10023) + QString::asprintf("  %05d    (Time Used:%02d:%02d)", u, secs / 60, secs % 60));
}

// Returns 1 when all phases went through, -1 when the query, the opening command or the door-set
// pass failed, and 0 when another phase did. The capacity argument is only a starting value, which
// info replaces when it gets one from the controller.
int UserCardDownload::DownloadUserCards(int area, int node, int model, int capacity)
{
    // Filled by position, so these values must follow the member order of Run. The 16 doors start
    // out as the node itself, until info puts in the list it has read.
    Run run{area, node, model, capacity, 0, 0, 0, std::vector<int>(16, node), SiteTable(siteEntries(model))};
    run.hugeDoorGroupMode = m_src.hugeDoorGroupMode;
    m_ui.setLine(QString::asprintf("To %s:%03d", qPrintable(m_table.areaName(size_t(area))), node));
    if (!info(run))
        return -1;
    // The controller's memory is set and erased to its own capacity, so that no user stored
    // there before stays valid; no walk of the users goes past what the client stores.
    run.capacity = std::clamp(run.capacity, 0, UserRecord::kFileRecords);
    // A controller for 10,000 users and a client storing 5,000 give users = 5,000, while the erase
    // by index ranges still covers all 10,000.
    run.users = std::clamp(std::min(run.capacity, m_src.userCapacity), 0, UserRecord::kFileRecords);
    m_ui.setRange(0, run.capacity / 256 + run.capacity / 250);
    m_ui.setPos(20);
    m_ui.setLine(res::str(10026));
    const bool statusBy86 = statusRead(model);
    if (!m_x.send(area, node, Frame{uint8_t(node), uint8_t(statusBy86 ? 0x86 : 0x27)}, {1, 4}))
        return -1;
    if (!antiPassback(run) || !erase(run))
        return 0;
    if (!userPass(run))
        return 0;
    if (!doorSetPass(run))
        return -1;
    if (!sitePhase(run) || !datesPhase(run))
        return 0;
    m_ui.setRange(0, 100);
    m_ui.setPos(100);
    m_ui.setLine(QStringLiteral("----  100%  ----"));
    return 1;
}

// Queries the controller before anything is written to it. Status-read models answer a status
// frame, some followed by a door list; door-frame and status-door models answer the info frame.
// The remaining models are not asked and go on with the defaults of ControllerInfo and the node as
// every door.
bool UserCardDownload::info(Run& run)
{
    const int m = run.model, node = run.node;
    std::vector<uint8_t> r;
    ControllerInfo c;
    c.doors.fill(node);
    if (statusRead(m)) {
        if (!m_x.send(run.area, node, status24(uint8_t(node)), {3}, &r))
            return false;
        c = readStatus(m, node, r);
        if (c.refused) {
            m_ui.notice(QStringLiteral("Update KX-167H F/W to Vsersion 4.2 or later, Please !"));
            return false;
        }
        if (c.needsDoorList) {
            std::vector<uint8_t> list;
            // Any result but 3 ends the download with the notice, at a point where the
            // controller's users are still untouched.
            if (m_x.once(run.area, doorList12(uint8_t(node)), false, list) != 3) {
                m_ui.notice(QStringLiteral("Update F/W to Version 3.7 build 161027 or later, Please !"));
                return false;
            }
            readDoorList(c, list);
        }
    } else if (doorFrameModel(m) || statusDoorModel(m)) {
        const bool doorFrame = doorFrameModel(m);
        // A reply counts only with code 3 at index 2 and a fitting data(x, 1): exactly 3 for
        // door-frame models, a high half of 1 for status-door models, so 0x1A passes there.
        const auto ok = [doorFrame](const std::vector<uint8_t>& x) {
            return x.size() > 2 && x[2] == 3 &&
                   (doorFrame ? download::data(x, 1) == 3 : (download::data(x, 1) >> 4) == 1);
        };
        if (!m_x.sendUntil(run.area, node, info12(uint8_t(node)), ok, &r))
            return false;
        readInfo12(m, c, r);
    }
    run.firmware = c.firmware;
    run.sub = c.sub;
    run.statusDoor = c.statusDoor;
    run.doors.assign(c.doors.begin(), c.doors.end());
    // A negative capacity means that none was read and the caller's figure stands; zero is taken
    // as given.
    if (c.capacity >= 0)
        run.capacity = c.capacity;
    return true;
}

// Copies the stored map, one bit per user, to the controller in the block size and frame form of
// its model. The address factor in each case below equals that model's block size; changing one
// without the other would leave gaps or overlaps in the map.
bool UserCardDownload::antiPassback(Run& run)
{
    const int m = run.model, node = run.node;
    const int block = m == 9 ? 16 : multiDoor(m) ? 128 : 32;
    // A missing or short map leaves the rest zero; bytes past the map (block padding) are zero.
    std::vector<uint8_t> map(size_t(kMaxApbFrames) * 128, 0);
    const int64_t size = platform::storefile::size(m_src.antiPassbackPath).value_or(-1);
    if (size > 0)
        platform::storefile::readAt(m_src.antiPassbackPath, 0, map.data(),
                                    size_t(std::min<int64_t>(size, kApbMapBytes)));
    // A last partial byte still carries users.
    const int bytes = (run.capacity + 7) / 8;
    // Capacity 1001 needs 126 map bytes, which in 32-byte blocks makes four frames, the last with
    // 30 bytes. The upper limit keeps d inside the buffer, which has room for that many blocks of
    // the largest size, 128.
    const int frames = std::min(kMaxApbFrames, (bytes + block - 1) / block);
    for (int i = 0; i < frames; ++i) {
        const int count = std::min(block, bytes - i * block);
        const uint8_t* d = map.data() + size_t(i) * size_t(block);
        Frame f;
        switch (m) {
        case 9: f = memoryWrite(node, 0x1480u + 16u * unsigned(i), d, count); break;
        case 10:
        case 11:
        case 16: f = memoryWrite(node, 0x2100u + 32u * unsigned(i), d, count); break;
        case 20:
        case 21: f = memoryWrite(node, 0x6100u + 32u * unsigned(i), d, count); break;
        case 18:
            f = Frame{uint8_t(node), 0xA5};
            rec::appendBe32(f, 0x2000u + 128u * unsigned(i));
            f.push_back(0);
            f.push_back(uint8_t(count));
            f.insert(f.end(), d, d + count);
            // Pads to a fixed 136 bytes, 8 of header and 128 of map, while the count byte still
            // tells how many map bytes are real.
            f.resize(136, 0);
            break;
        case 22:
            f = Frame{uint8_t(node), 0x86, 0x04};
            rec::appendBe16(f, 128u * unsigned(i));
            f.push_back(0);
            f.push_back(uint8_t(count));
            f.insert(f.end(), d, d + count);
            f.resize(135, 0);
            break;
        default:
            f = Frame{uint8_t(node), 0x22};
            rec::appendBe16(f, 32u * unsigned(i));
            f.push_back(uint8_t(count));
            f.push_back(0x02);
            f.insert(f.end(), d, d + count);
            f.resize(38, 0);
            break;
        }
        if (i % 10 == 0)
            m_ui.setLine(QString::asprintf("Anti...  %05d", i));
        m_ui.step();
        if (!m_x.send(run.area, node, f, {1, 4}))
            return false;
    }
    return true;
}

// Clears the user area in the way the model offers: zero blocks by address, a single command, or
// ranges of user numbers. Where it works by address, the range ends exactly where antiPassback has
// just put its map, such as 0x0080 + 320 * 16 = 0x1480 on model 9. A longer range would wipe that
// map.
bool UserCardDownload::erase(Run& run)
{
    const int m = run.model, node = run.node, area = run.area;
    static const uint8_t zeros[32] = {};
    // Zeroes from `from` up to but not including `to`; a block may not exceed the 32 bytes of
    // zeros. textEvery is about a hundredth of the range, so dividing by it yields the percentage:
    // the last 32-byte block of 8192 bytes shows 8160 / 82 = 99.
    const auto blocks = [&](unsigned from, unsigned to, int block, int textEvery) {
        unsigned lastText = 0;
        bool first = true;
        for (unsigned a = from; a < to; a += unsigned(block)) {
            if (first || a - lastText >= unsigned(textEvery)) {
                m_ui.setLine(QString::asprintf("Erase DB ...  %02d %%", int((a - from) / unsigned(textEvery))));
                lastText = a;
                first = false;
            }
            m_ui.step();
            if (!m_x.send(area, node, memoryWrite(node, a, zeros, block), {1, 4}))
                return false;
        }
        return true;
    };
    if (m == 9) {
        m_ui.setRange(0, 320);
        for (int k = 0; k < 320; ++k) {
            m_ui.setLine(QString::asprintf("Erase DB ...  %02d %%", k * 100 / 320));
            m_ui.step();
            if (!m_x.send(area, node, memoryWrite(node, 0x0080u + 16u * unsigned(k), zeros, 16), {1, 4}))
                return false;
        }
        return true;
    }
    if (m == 10 || m == 11 || m == 16) {
        // The same 8192 bytes take 256 frames from firmware 0x60 on and 512 frames below it.
        const int block = run.firmware >= 0x60 ? 32 : 16;
        m_ui.setRange(0, 8192 / block);
        return blocks(0x0100, 0x2100, block, 82);
    }
    if (m == 20 || m == 21) {
        m_ui.setRange(0, 768);
        return blocks(0x0100, 0x6100, 32, 250);
    }
    if (m == 18) {
        m_ui.setRange(0, 512);
        return m_x.send(area, node, Frame{uint8_t(node), 0x84, 0, 0, 0}, {4});
    }
    if (m == 22) {
        m_ui.setRange(0, 20);
        const int top = m_src.serverUsers - 1;
        for (int first = 0; first <= top; first += 2000) {
            const int last = std::min(first + 2000, top);
            m_ui.setLine(QString::asprintf("Erasing...  %05d - %05d", first, last));
            m_ui.step();
            Frame f{uint8_t(node), 0x85};
            rec::appendBe16(f, unsigned(first));
            rec::appendBe16(f, unsigned(last));
            if (!m_x.send(area, node, f, {4}))
                return false;
        }
        return true;
    }
    m_ui.setRange(0, run.capacity / 250);
    for (int first = 0; first < run.capacity; first += 250) {
        m_ui.setLine(QString::asprintf("Erasing...  %05d", first));
        m_ui.step();
        Frame f{uint8_t(node), 0x31};
        rec::appendBe16(f, unsigned(first));
        // 0xFA is 250, the step of this loop; the two have to change together.
        f.push_back(0xFA);
        if (!m_x.send(area, node, f, {1}))
            return false;
    }
    return true;
}

// The two-door family's door mask, read as the editor's download of one user reads it: door
// group 0 every bit; the user's own set (door group 255) in the slot its doors are kept in (the
// controller's area with a door set per area, else the one area's slot 1, where the door-set
// window marks them), bit 0 the first door, bit 1 the second and bit 2 the node's own door; any
// other group with the groups it links to, over both doors. A controller then holds one answer
// for a user, whichever window sent it last: a mask of all bits for the own set would open doors
// the set leaves out, and the first door alone would refuse a user whose group opens the second.
uint8_t UserCardDownload::twoDoorMask(const Run& run, int u, const UserRecord& r) const
{
    const int group = r.u8(UserRecord::DoorGroup);
    if (group == 0)
        return 0xFF;
    const int first = run.doors[0], second = run.doors[1];
    if (group == 255) {
        UserDoorGroupSet s;
        // A set that cannot be loaded counts as empty, so the user gets no door instead of
        // whatever the failed load left in s.
        if (m_src.doorSet && !m_src.doorSet(u, s))
            s = UserDoorGroupSet{};
        // The range test keeps an invalid door number from reaching the set; its bit just stays
        // clear. If the first door is also the node's own and the set holds it, bits 0 and 2 give
        // 5.
        const auto in = [&](int door) { return door >= 0 && door < 256 && s.door(run.slot(), door); };
        return uint8_t((in(first) ? 1 : 0) | (in(second) ? 2 : 0) | (in(run.node) ? 4 : 0));
    }
    // Bit 2 stays clear on this path; only an own set uses it.
    const auto bits = groupDoors(r, run.slot(), {first, second});
    return uint8_t((bits[0] ? 1 : 0) | (bits[1] ? 2 : 0));
}

// Walks the user addresses once and sends each user in the form its model takes: one per frame for
// model 9 and the short models, up to eight scattered users for multi-door models, a run of
// neighbours for the rest. Each branch must move u past what it sent, or the loop would repeat the
// same frame. The clock started here also serves the time shown by later phases.
bool UserCardDownload::userPass(Run& run)
{
    const int m = run.model, node = run.node, area = run.area;
    m_ui.setRange(0, 500);
    m_ui.setPos(20);
    run.started = platform::Clock::current().tickMs();
    const bool layoutA = userframes::layoutA(m);
    const auto setFor = [&](int u) {
        UserDoorGroupSet s;
        if (m_src.doorSet)
            m_src.doorSet(u, s);
        return s;
    };
    // Layout A sends the site code itself in two bytes; the others send one byte, its index in
    // run.site. These index calls, with the one for model 9, are what give the table the codes
    // that sitePhase sends, so the records have to be built first.
    const auto record29 = [&](const UserRecord& r, Frame& f, uint8_t group, uint8_t zone) {
        rec::appendBe16(f, r.u16(UserRecord::Pin16));
        rec::appendBe16(f, r.cardCode());
        if (layoutA)
            rec::appendBe16(f, r.siteCode());
        else
            f.push_back(run.site.index(r.siteCode(), r.u8(4)));
        f.push_back(r.u8(UserRecord::Access));
        f.push_back(group);
        f.push_back(yy(r.u16(UserRecord::EndYear)));
        f.push_back(r.u8(UserRecord::EndMonth));
        f.push_back(r.u8(UserRecord::EndDay));
        f.push_back(zone);
        f.push_back(r.u8(UserRecord::Level));
    };
    UserRecord r;
    for (int u = 0; u < run.users;) {
        // An address that cannot be loaded starts no frame.
        if (!load(u, r)) {
            m_ui.step();
            ++u;
            continue;
        }
        m_ui.step();
        userLine(run, u);
        // No frame starts at a user with access mode 0; the earlier erase is relied on to have
        // cleared that address.
        if (r.accessMode() == 0) {
            ++u;
            continue;
        }
        const int group = r.u8(UserRecord::DoorGroup);
        if (m == 9) {
            // Model 9 keeps one "may pass" per user: it passes when the editor's download would
            // leave it a door (see twoDoorMask).
            const bool pass = twoDoorMask(run, u, r) != 0;
            Frame f{uint8_t(node), 0x20};
            rec::appendBe16(f, model9Address(u));
            f.push_back(5);
            rec::appendBe16(f, r.cardCode());
            rec::appendBe16(f, r.u16(UserRecord::Pin16));
            const uint8_t index = run.site.index(r.siteCode(), r.u8(4));
            // Site index in the low six bits, the top two access bits above it. Index 5 with
            // access 0xC3 gives 0xC5 for a user who passes and 0x05 for one who does not, whose
            // record is still sent.
            f.push_back(uint8_t((index & 0x3F) | (pass ? (r.u8(UserRecord::Access) & 0xC0) : 0)));
            if (!m_x.send(area, node, f, {1, 3, 4}))
                return false;
            ++u;
        } else if (shortModel(m)) {
            if (!m_x.send(area, node, short83(uint8_t(node), uint16_t(u), r, twoDoorMask(run, u, r)), {4}))
                return false;
            ++u;
        } else if (multiDoor(m)) {
            // The last byte holds the place of the record count, which is known only when the
            // batch closes and is then put in batch[3].
            Frame batch{uint8_t(node), 0x84, 0x00, 0};
            int k = 0;
            int next = u;
            UserRecord b = r;
            for (;;) {
                const int g = b.u8(UserRecord::DoorGroup);
                uint16_t mask = 0;
                uint8_t z0 = 0, z1 = 0;
                if (g == 0) {
                    mask = 0xFFFF;
                } else if (g == 255) {
                    // Bit i stands for run.doors[i]: a set with the first and third doors gives
                    // mask 5.
                    const UserDoorGroupSet s = setFor(next);
                    for (int i = 0; i < 16; ++i)
                        if (s.door(run.slot(), run.doors[size_t(i)]))
                            mask = uint16_t(mask | (1u << i));
                    z0 = s.zone(run.slot(), run.doors[0]);
                    z1 = s.zone(run.slot(), run.doors[1]);
                    // The record carries zones for the first two doors only, so this sub type gets
                    // all 16 in a separate frame, sent before the batch that holds the user.
                    if (run.sub == 0xC5) {
                        // The zones of the same slot as the record's doors and zone bytes: the
                        // controller's area alone would send a one-area set's doors no zone.
                        std::array<uint8_t, 16> zones{};
                        for (int i = 0; i < 16; ++i)
                            zones[size_t(i)] = uint8_t(s.zone(run.slot(), run.doors[size_t(i)]) & 0x3F);
                        if (!m_x.send(area, node, zones89(uint8_t(node), uint32_t(next), zones), {4}))
                            return false;
                    }
                } else {
                    const auto bits = groupDoors(b, run.slot(), run.doors);
                    for (int i = 0; i < 16; ++i)
                        if (bits[size_t(i)])
                            mask = uint16_t(mask | (1u << i));
                }
                const Frame rec = record84(next, b, mask, z0, z1);
                batch.insert(batch.end(), rec.begin(), rec.end());
                ++k;
                ++next;
                if (k == 8)
                    break;
                // The next valid user joins the batch; the others are passed over.
                bool found = false;
                // Gaps are allowed because each record carries its own address. When no valid user
                // is left, next has reached run.users, so setting u to it ends the outer loop as
                // well.
                while (next < run.users) {
                    if (load(next, b)) {
                        m_ui.step();
                        if (b.accessMode() != 0) {
                            found = true;
                            break;
                        }
                    }
                    ++next;
                }
                if (!found)
                    break;
            }
            batch[3] = uint8_t(k);
            if (!m_x.send(area, node, batch, {1, 3, 4}))
                return false;
            u = next;
        } else {
            // These records carry no address of their own: the frame gives the first user and a
            // count, so the users in it must be consecutive.
            const int most = m <= 2 ? 3 : 12;
            const bool alone255 = statusDoorModel(m);
            Frame f{uint8_t(node), 0x29};
            rec::appendBe16(f, unsigned(u));
            f.push_back(0);
            int k = 0;
            UserRecord b = r;
            for (int at = u; at < run.users && k < most; ++at) {
                if (at != u) {
                    // Passing over a user here would shift the following records down by one
                    // address. The run ends instead, and the outer loop starts at that user and
                    // steps over it.
                    if (!load(at, b))
                        break;
                    // On models 5 to 8 a user with an own door set never joins another user's
                    // frame; it opens the next one and, by the test at the end of this loop,
                    // travels alone.
                    if ((m >= 5 && m <= 8) && b.u8(UserRecord::DoorGroup) == 255)
                        break;
                    m_ui.step();
                }
                record29(b, f, b.u8(UserRecord::DoorGroup), b.u8(UserRecord::TimeZone));
                ++k;
                if (at == u && alone255 && group == 255)
                    break;
            }
            // The first user is added without a further test, so k is at least 1 and u moves
            // forward.
            f[4] = uint8_t(k);
            if (!m_x.send(area, node, f, {1, 3, 4}))
                return false;
            u += k;
        }
    }
    return true;
}

// A second walk, for users with door group 255 only. Door-frame models get a frame per user with a
// 16-door mask and a zone for each door. Status-door models get the user record again, its group
// byte now answering for the one door run.statusDoor. There it must follow userPass, whose record
// would otherwise put 255 back over a 0xFE.
bool UserCardDownload::doorSetPass(Run& run)
{
    const int m = run.model, node = run.node, area = run.area;
    // Above 50,000 server users, and for models outside both families, nothing is sent and the
    // pass counts as done.
    if (m_src.serverUsers > 50000 || !(doorFrameModel(m) || statusDoorModel(m)))
        return true;
    m_ui.setPos(40);
    const bool layoutA = userframes::layoutA(m);
    UserRecord r;
    for (int u = 0; u < run.users;) {
        m_ui.step();
        if (u % 10 == 0) {
            const int secs = int((platform::Clock::current().tickMs() - run.started) / 1000);
            m_ui.setLine(res::str(10023) + QStringLiteral("DoorMap") +
                         QString::asprintf("  %04d    (%02d:%02d)", u, secs / 60, secs % 60));
        }
        if (!load(u, r) || r.u8(UserRecord::DoorGroup) != 255) {
            ++u;
            continue;
        }
        UserDoorGroupSet s;
        if (m_src.doorSet)
            m_src.doorSet(u, s);
        if (doorFrameModel(m)) {
            uint16_t mask = 0;
            std::array<uint8_t, 16> zones{};
            for (int i = 0; i < 16; ++i) {
                if (s.door(run.slot(), run.doors[size_t(i)]))
                    mask = uint16_t(mask | (1u << i));
                zones[size_t(i)] = s.zone(run.slot(), run.doors[size_t(i)]);
            }
            if (!m_x.send(area, node, doors57(uint8_t(node), uint16_t(u), mask, zones), {1}))
                return false;
            ++u;
            continue;
        }
        Frame f{uint8_t(node), 0x29};
        rec::appendBe16(f, unsigned(u));
        f.push_back(0);
        int k = 0;
        UserRecord b = r;
        // If users 7, 8 and 9 have own sets and user 10 does not, one frame goes out from address
        // 7 with count 3 and the walk resumes at 10. The first user's set is already in s; each
        // later user loads its own.
        for (int at = u; at < run.users && k < 13; ++at) {
            if (at != u) {
                if (!load(at, b) || b.u8(UserRecord::DoorGroup) != 255)
                    break;
                if (m_src.doorSet)
                    m_src.doorSet(at, s);
            }
            const bool pass = s.door(run.slot(), run.statusDoor);
            rec::appendBe16(f, b.u16(UserRecord::Pin16));
            rec::appendBe16(f, b.cardCode());
            if (layoutA)
                rec::appendBe16(f, b.siteCode());
            else
                f.push_back(run.site.index(b.siteCode(), b.u8(4)));
            f.push_back(b.u8(UserRecord::Access));
            // 0xFF when the set opens this door, 0xFE when it does not. The zone further down
            // likewise comes from the set, not from the record's time zone.
            f.push_back(pass ? 0xFF : 0xFE);
            f.push_back(yy(b.u16(UserRecord::EndYear)));
            f.push_back(b.u8(UserRecord::EndMonth));
            f.push_back(b.u8(UserRecord::EndDay));
            f.push_back(s.zone(run.slot(), run.statusDoor));
            f.push_back(b.u8(UserRecord::Level));
            ++k;
        }
        f[4] = uint8_t(k);
        if (!m_x.send(area, node, f, {1}))
            return false;
        u += k;
    }
    return true;
}

// Sends the gathered site codes four at a time, then stores the same table in the site file. The
// file is touched only after every frame was accepted, so a broken download leaves it as it was. A
// model without table entries skips both.
bool UserCardDownload::sitePhase(Run& run)
{
    const int entries = run.site.entries();
    if (entries == 0)
        return true;
    m_ui.setRange(0, 100);
    m_ui.setPos(0);
    // Each round reads four codes, so the number of entries has to be a multiple of four.
    for (int i = 0; i < entries; i += 4) {
        m_ui.setLine(res::str(10025) + QString::asprintf("  %03d", i));
        m_ui.step();
        Frame f;
        if (run.model == 9) {
            // Model 9 takes the codes as plain memory, two bytes each with the high byte first, so
            // entry 4 starts at 0x0028.
            uint8_t codes[8];
            for (int j = 0; j < 4; ++j) {
                codes[2 * j] = uint8_t(run.site.code(i + j) >> 8);
                codes[2 * j + 1] = uint8_t(run.site.code(i + j));
            }
            f = memoryWrite(run.node, 0x0020u + 2u * unsigned(i), codes, 8);
        } else {
            // Ten bytes per entry, the code and eight zeros, make a frame of 44 bytes.
            f = Frame{uint8_t(run.node), 0x26, uint8_t(i), 4};
            for (int j = 0; j < 4; ++j) {
                rec::appendBe16(f, run.site.code(i + j));
                f.insert(f.end(), 8, 0);
            }
        }
        if (!m_x.send(run.area, run.node, f, {1, 4}))
            return false;
    }
    // The editor keeps a longer file: its tail stays as it was.
    std::vector<uint8_t> file(kSiteFileSize, 0);
    // A file of any other length is not read, and the part behind the table is then written as
    // zeros.
    if (platform::storefile::size(m_src.sitePath) == kSiteFileSize)
        platform::storefile::readAt(m_src.sitePath, 0, file.data(), file.size());
    const auto table = run.site.bytes();
    std::copy(table.begin(), table.end(), file.begin());
    platform::storefile::replace(m_src.sitePath,
                                 QByteArray(reinterpret_cast<const char*>(file.data()), qsizetype(file.size())));
    return true;
}

// Writes the begin and end dates straight into controller memory, four bytes per user, each packed
// date high byte first.
bool UserCardDownload::datesPhase(Run& run)
{
    // Only model 10 with sub 0x81 or 0x88 and firmware from 0x74 on gets dates; for the others the
    // phase succeeds without sending.
    if (run.model != 10 || !(run.sub == 0x81 || run.sub == 0x88) || run.firmware < 0x74)
        return true;
    // At most 1,024 users, which makes 128 frames of eight.
    const int users = std::min(1024, m_src.userCapacity);
    UserRecord r;
    for (int first = 0; first < users; first += 8) {
        // Zeroed for each frame, so a user that cannot be loaded, or a place past the last user,
        // goes out as zeros and the frame keeps its 32 bytes.
        uint8_t bytes[32] = {};
        for (int j = 0; j < 8 && first + j < users; ++j) {
            if (!load(first + j, r))
                continue;
            const uint16_t b =
                packDate(r.u16(UserRecord::BeginYear), r.u8(UserRecord::BeginMonth), r.u8(UserRecord::BeginDay));
            const uint16_t e =
                packDate(r.u16(UserRecord::EndYear), r.u8(UserRecord::EndMonth), r.u8(UserRecord::EndDay));
            bytes[4 * j] = uint8_t(b >> 8);
            bytes[4 * j + 1] = uint8_t(b);
            bytes[4 * j + 2] = uint8_t(e >> 8);
            bytes[4 * j + 3] = uint8_t(e);
        }
        const int secs = int((platform::Clock::current().tickMs() - run.started) / 1000);
        m_ui.setLine(res::str(10023) +
                     QString::asprintf("  %05d    (Time Used:%02d:%02d)", first, secs / 60, secs % 60));
        // The address advances with the user number: the frame that starts at user 8 goes to
        // 0x3900 + 32 = 0x3920.
        if (!m_x.send(run.area, run.node, memoryWrite(run.node, 0x3900u + 4u * unsigned(first), bytes, 32), {4}))
            return false;
    }
    return true;
}
