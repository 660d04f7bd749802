/*
 * Writes one user's record to one door controller, and reads a stored user back for comparison, as
 * request and reply frames over a shared link. The model number picks one of three download paths;
 * a path asks the controller for its status or door numbers before the frame that depends on them.
 * In the record, door group 255 stands for the user's own door set, while other groups are sent as
 * they are or resolved through linked group records. Download replies go through one retry loop
 * that asks, logs or gives up. A failed step ends the download, but frames accepted before it are
 * not taken back.
 */
#include "users/UserDownload.h"

#include "core/AreaNodeTable.h"
#include "core/CJsonClient.h"

using namespace userframes;

namespace {

const QString kCommError = QStringLiteral("Communication error while download");
constexpr size_t kSetZones = 512;

bool setDoor(const std::vector<uint8_t>& set, int area, int door)
{
    // One bit per door, lowest bit first, 32 bytes per area: area 1, door 19 is byte 32 + 2 = 34,
    // bit 3. A negative door gives a meaningless index here, so the return line must test the door
    // and the size before it reads.
    const size_t at = size_t(area) * 32 + size_t(door) / 8;
    return door >= 0 && door < 256 && at < set.size() && ((set[at] >> (door % 8)) & 1);
}
uint8_t setZone(const std::vector<uint8_t>& set, int area, int door)
{
    // Zones take one byte per door after the door bits: area 1, door 19 is byte 512 + 256 + 19 =
    // 787. An empty set reads as zone 0.
    const size_t at = kSetZones + size_t(area) * 256 + size_t(door);
    return door >= 0 && door < 256 && at < set.size() ? set[at] : 0;
}
// Data byte j of a plain reply (0 beyond what arrived).
uint8_t data(const std::vector<uint8_t>& r, size_t j) { return 3 + j < r.size() ? r[3 + j] : 0; }
// In a plain reply the code is byte 2 and the data starts at byte 3; an extended reply has both
// one byte later. The size is tested first, so a reply that is too short counts as a wrong code.
bool code(const std::vector<uint8_t>& r, int c) { return r.size() > 2 && r[2] == c; }
bool extCode(const std::vector<uint8_t>& r, int c) { return r.size() > 3 && r[3] == c; }

}  // namespace

UserDownload::UserDownload(CJsonClient& link, const AreaNodeTable& table, DownloadQuestions& ask, Sources sources,
                           LogLine log)
    : m_link(link), m_table(table), m_ask(ask), m_src(std::move(sources)), m_log(std::move(log))
{}

QString UserDownload::userQuestion(int area, int node, int addr) const
{
    // The same node number is used in several areas: the area is named as well.
    return kCommError + QString::asprintf(" Area:Controller:User (%02d:%03d:%05d)\n", area, node, addr);
}

int SendUserFrame(CJsonClient& link, int area, const Frame& f, bool ext, std::vector<uint8_t>& reply)
{
    // The link writes into a full-size buffer that is cut to len afterwards, so callers can take
    // reply.size() as the number of bytes received.
    reply.assign(CJsonClient::kFrameBufferSize, 0);
    size_t len = 0;
    int rc;
    // A reply shorter than its length field (an extended reply's is 12 bits) is cut: it fails
    // and closes the link, so its tail never passes for the next reply.
    if (ext) {
        rc = link.SendExtFrameWhole(uint8_t(area), uint16_t(f.size()), f.data(), reply.data(), reply.size(), 4, &len);
    } else {
        // A plain frame goes out behind its own length byte, which Frame does not hold, so it can
        // be at most 255 bytes long. The extended call gets the length as an argument instead.
        std::vector<uint8_t> buf{uint8_t(f.size())};
        buf.insert(buf.end(), f.begin(), f.end());
        rc = link.SendFrameWhole(uint8_t(area), uint8_t(f.size()), buf.data(), reply.data(), reply.size(), 3, &len);
    }
    reply.resize(len);
    if (rc != 1)
        return -1;
    // A reply code is a byte from 0 to 255, so it can't be mistaken for the -1 above. Reading it
    // relies on a successful call having delivered at least 4 bytes (extended) or 3 (plain).
    return ext ? reply[3] : reply[2];
}

int UserDownload::sendOnce(int area, const Frame& f, bool ext, std::vector<uint8_t>& reply)
{
    return SendUserFrame(m_link, area, f, ext, reply);
}

bool UserDownload::exchange(int area, int node, const Frame& f, bool ext,
                            const std::function<bool(const std::vector<uint8_t>&)>& accept, const Failure& fail,
                            bool silent, std::vector<uint8_t>* out)
{
    std::vector<uint8_t> reply;
    for (;;) {
        // A failed transfer and an unwanted reply are handled alike, and the same frame is sent
        // again after a retry. accept can therefore run several times and should not carry state
        // from one reply to the next. The caller's buffer is written on success alone.
        if (sendOnce(area, f, ext, reply) >= 0 && accept(reply)) {
            if (out)
                *out = reply;
            return true;
        }
        // Silence needs a log text and no alwaysAsk; without both, a silent call still goes on to
        // the notice or the question below.
        if (silent && !fail.logText.isEmpty() && !fail.alwaysAsk) {
            if (m_log)
                m_log(area, node, fail.logText);
            return false;
        }
        // The notice is tested before the question, so a Failure with a notice and an empty
        // question, like those for the door list and the begin date, does not reach retry().
        if (!fail.notice.isEmpty()) {
            m_ask.notice(fail.notice);
            return false;
        }
        if (!m_ask.retry(fail.question))
            return false;
    }
}

bool UserDownload::Exchange(int area, int node, const Frame& f, int wanted, const QString& question,
                            std::vector<uint8_t>& reply, const std::function<bool(const std::vector<uint8_t>&)>& accept)
{
    // The code is tested before accept runs, so accept can read bytes 0 to 2 without a size check.
    // With alwaysAsk set and no notice, a failure leads to the question and ends on Cancel.
    return exchange(
        area, node, f, false, [&](const std::vector<uint8_t>& r) { return code(r, wanted) && (!accept || accept(r)); },
        Failure{question, {}, {}, true}, false, &reply);
}

std::vector<bool> UserDownload::groupDoors(const UserRecord& rec, int slotIndex, const std::vector<int>& doors)
{
    // Without a loader the result still holds one false per door, because callers index it by door
    // position.
    if (!m_src.group)
        return std::vector<bool>(doors.size(), false);
    return DoorGroupChain::doors(rec.u8(UserRecord::DoorGroup), slotIndex, doors, m_src.group,
                                 DoorGroupChain::followLink);
}

int UserDownload::DownloadUser(int area, int node, int addr, UserRecord& rec, bool silent)
{
    const int model = m_table.netFamily(size_t(area), size_t(node));
    // Models that familyOf() does not list take the standard path. That path is not given silent,
    // so it asks its questions even in a silent call.
    switch (familyOf(model)) {
    case Family::Standard: return standard(area, node, model, addr, rec);
    case Family::MultiDoor: return multiDoor(area, node, addr, rec, silent);
    case Family::TwoDoor: return twoDoor(area, node, model, addr, rec, silent);
    }
    return -1;
}

int UserDownload::standard(int area, int node, int model, int addr, UserRecord& rec)
{
    // Keeps the last two digits of the end year, so 2031 is stored as 31. It changes the caller's
    // record before the first frame goes out, and the change stays if the download then fails.
    const auto storeEndYy = [&] { rec.setU8(UserRecord::EndYear2, uint8_t(rec.u16(UserRecord::EndYear) % 100)); };
    storeEndYy();
    const Failure userFail{userQuestion(area, node, addr), {}, {}, true};
    const auto codeIs = [](int c) { return [c](const std::vector<uint8_t>& r) { return code(r, c); }; };
    if (!exchange(area, node, write33(model, uint8_t(node), uint16_t(addr), rec), false, codeIs(kWriteDone), userFail,
                  false))
        return -1;
    // For a group other than 255 the one frame is enough. Group 255 needs the doors and zones of
    // the user's own set, which follow in a second frame.
    if (rec.u8(UserRecord::DoorGroup) != 255)
        return 1;
    // Door-frame models get 16 doors in one doors57 frame, zone-frame models a single door through
    // write29. A model in neither list is done after the first frame.
    const bool doorFrame = model == 3 || model == 4 || model == 13;
    const bool zoneFrame = (model >= 5 && model <= 8) || model == 12 || model == 15 || model == 17 || model == 19;
    if (!doorFrame && !zoneFrame)
        return 1;
    std::vector<uint8_t> info;
    // Data byte 1 must match the frame to be sent: exactly 3 for the 16-door models, a high nibble
    // of 1 for the others, so 0x1A passes and 0x2A does not. A mismatch is asked about as a
    // communication error.
    const auto infoOk = [doorFrame](const std::vector<uint8_t>& r) {
        return code(r, kDataReturned) && (doorFrame ? data(r, 1) == 3 : (data(r, 1) >> 4) == 1);
    };
    if (!exchange(area, node, info12(uint8_t(node)), false, infoOk, Failure{kCommError, {}, {}, true}, false, &info))
        return -1;
    std::vector<uint8_t> set;
    if (m_src.doorSet)
        m_src.doorSet(addr, set);
    // The user's own set is read in the slot its doors are kept in (see slot()), by every
    // family, as the download of all users reads it.
    const int a = slot(area);
    if (doorFrame) {
        uint16_t mask = 0;
        std::array<uint8_t, 16> zones{};
        // The controller names its 16 doors in data bytes 5 to 20. Mask bit i and zones[i] belong
        // to the door at position i, not to door number i: if position 2 names door 19, access to
        // door 19 sets mask 0x0004.
        for (int i = 0; i < 16; ++i) {
            const int d = data(info, size_t(5 + i));
            if (setDoor(set, a, d))
                mask = uint16_t(mask | (1u << i));
            zones[size_t(i)] = setZone(set, a, d);
        }
        return exchange(area, node, doors57(uint8_t(node), uint16_t(addr), mask, zones), false, codeIs(kWriteDone),
                        userFail, false)
                   ? 1
                   : -1;
    }
    // These models name their single door in data byte 3; its access bit and zone both come from
    // the user's set.
    const int d = data(info, 3);
    storeEndYy();
    return exchange(area, node,
                    write29(model, uint8_t(node), uint16_t(addr), rec, setDoor(set, a, d), setZone(set, a, d)), false,
                    codeIs(kWriteDone), userFail, false)
               ? 1
               : -1;
}

int UserDownload::multiDoor(int area, int node, int addr, UserRecord& rec, bool silent)
{
    // Checked before anything is sent. The bound is exclusive: with a capacity of 50000 the last
    // address is 49999.
    if (addr < 0 || addr >= m_src.userCapacity)
        return -1;
    const QString ask = userQuestion(area, node, addr);
    std::vector<uint8_t> st;
    if (!exchange(
            area, node, status24(uint8_t(node)), false, [](auto& r) { return code(r, kDataReturned); },
            Failure{ask, QStringLiteral("Download Error !"), {}}, silent, &st))
        return -1;
    // A position the controller does not name keeps the node number as its door. The status reply
    // names positions 0 to 2; when sub is 0xC5, the door list replaces all 16.
    std::vector<int> doors(16, node);
    doors[0] = data(st, 9);
    doors[1] = data(st, 10);
    doors[2] = data(st, 13);
    const int sub = data(st, 12);
    if (sub == 0xC5) {
        std::vector<uint8_t> dl;
        // With no question text there is no retry: a silent call logs the failure, another shows
        // the notice, and both end the download.
        const Failure fw{{},
                         QStringLiteral("Download failed (Upgrade f/w to Ver3.6 or later please !"),
                         QStringLiteral("Update F/W to Version 3.6 or later, Please !")};
        if (!exchange(
                area, node, doorList12(uint8_t(node)), false, [](auto& r) { return code(r, kDataReturned); }, fw,
                silent, &dl))
            return -1;
        for (int i = 0; i < 16; ++i)
            doors[size_t(i)] = data(dl, size_t(1 + i));
    }
    const int group = rec.u8(UserRecord::DoorGroup);
    std::vector<uint8_t> set;
    if (group == 255 && m_src.doorSet)
        m_src.doorSet(addr, set);
    const int a = slot(area);
    uint16_t mask = 0;
    // Group 0 grants all 16 positions without a lookup. For group 255 bits stays empty, so the
    // conditional in the loop must go to the set and leave bits alone.
    if (group == 0) {
        mask = 0xFFFF;
    } else {
        const std::vector<bool> bits = group == 255 ? std::vector<bool>() : groupDoors(rec, a, doors);
        for (int i = 0; i < 16; ++i)
            if (group == 255 ? setDoor(set, a, doors[size_t(i)]) : bool(bits[size_t(i)]))
                mask = uint16_t(mask | (1u << i));
    }
    // The set is loaded for group 255 alone. For other groups both zones are 0 here, and the frame
    // builders use the record's own time zone instead.
    const uint8_t z0 = setZone(set, a, doors[0]), z1 = setZone(set, a, doors[1]);
    const Failure tz{ask, QStringLiteral("Time Zone Download Error !"), {}};
    const auto four = [](auto& r) { return code(r, kWriteDoneExt); };
    // A daily period is looked for in the Tel2 text: "08:30-17:45" selects period8B, while text
    // that does not parse selects long83.
    const auto period = parsePeriod(rec.text(UserRecord::Tel2, UserRecord::TelChars));
    const Frame f = period ? period8B(uint8_t(node), uint32_t(addr), rec, mask, z0, *period)
                           : long83(uint8_t(node), uint16_t(addr), rec, mask, z0, z1);
    if (!exchange(area, node, f, false, four, tz, silent))
        return -1;
    // The frame above carries zones for at most the first two positions, so the full list goes
    // separately, in the same door order as the mask. If this step fails the result is -1 although
    // the user frame was accepted.
    if (sub == 0xC5 && group == 255) {
        std::array<uint8_t, 16> zones{};
        for (int i = 0; i < 16; ++i)
            zones[size_t(i)] = setZone(set, a, doors[size_t(i)]);
        if (!exchange(area, node, zones89(uint8_t(node), uint32_t(addr), zones), false, four, tz, silent))
            return -1;
    }
    return 1;
}

int UserDownload::twoDoor(int area, int node, int model, int addr, UserRecord& rec, bool silent)
{
    const QString ask = userQuestion(area, node, addr);
    std::vector<uint8_t> st;
    if (!exchange(
            area, node, status24(uint8_t(node)), false, [](auto& r) { return code(r, kDataReturned); },
            Failure{ask, QStringLiteral("Download Error !"), {}}, silent, &st))
        return -1;
    // st[0] can be read because the accepted reply has at least 3 bytes. The notice below does not
    // go through exchange(), so it appears in a silent call too.
    const int length = st[0];
    if (length < 15) {
        m_ask.notice(QStringLiteral("Update Controller F/W to the last version, Please!"));
        return -1;
    }
    const int fw = data(st, 8);
    const int sub = length >= 17 ? data(st, 12) : 0;
    const int capacity = length >= 17 ? capacityOf(sub, m_src.userCapacity) : 1024;
    // Models 9, 20 and 21 replace the capacity derived from sub. For the others it stands: sub 44
    // allows addresses 0 to 2047, and a reply shorter than 17 allows 0 to 1023.
    int limit = capacity;
    if (model == 9)
        limit = 1000;
    else if (model == 20 || model == 21)
        limit = (sub == 0x37 || sub == 0x38) ? 6144 : 3072;
    if (addr < 0 || addr >= limit)
        return -1;
    // The order of these tests matters. Model 21 takes its doors from the reply whatever the
    // firmware number, and sub 0x27 must come before the general case, which gives both positions
    // the same door. Older firmware falls back to the node number.
    int first = node, second = node;
    if (model == 21 || (fw >= 102 && (sub == 0x86 || sub == 0x20))) {
        first = data(st, 9);
        second = data(st, 10);
    } else if (fw >= 102 && sub == 0x27) {
        first = data(st, 10);
        second = data(st, 11);
    } else if (fw >= 102) {
        first = second = data(st, 10);
    }
    const int group = rec.u8(UserRecord::DoorGroup);
    uint8_t mask = 0;
    if (group == 0) {
        mask = 0xFF;
    } else if (group == 255) {
        std::vector<uint8_t> set;
        if (m_src.doorSet)
            m_src.doorSet(addr, set);
        const int a = slot(area);
        // Bit 0 is the first door, bit 1 the second and bit 2 the door numbered like the node:
        // access to the second and the node's door gives 2 + 4 = 6.
        mask = uint8_t((setDoor(set, a, first) ? 1 : 0) | (setDoor(set, a, second) ? 2 : 0) |
                       (setDoor(set, a, node) ? 4 : 0));
    } else {
        const auto bits = groupDoors(rec, slot(area), {first, second});
        mask = uint8_t((bits[0] ? 1 : 0) | (bits[1] ? 2 : 0));
    }
    if (!exchange(
            area, node, short83(uint8_t(node), uint16_t(addr), rec, mask), false,
            [](auto& r) { return code(r, kWriteDoneExt); },
            Failure{ask, QStringLiteral("Time Zone Download Error !"), {}}, silent))
        return -1;
    // The user frame is already accepted here, so -1 from this step means that the dates are
    // missing, not the user.
    if (model == 10 && (sub == 0x81 || sub == 0x88) && fw >= 0x74) {
        const Failure dates{
            {}, QStringLiteral("Download KX130D begin date failed !"), QStringLiteral("Download begin date failed !")};
        if (!exchange(
                area, node, dates20(uint8_t(node), uint16_t(addr), rec), false,
                [](auto& r) { return code(r, kWriteDoneExt); }, dates, silent))
            return -1;
    }
    return 1;
}

void UserDownload::DownloadUserName(int area, int node, int addr, const UserRecord& rec, bool beginFlag, bool silent)
{
    const int model = m_table.netFamily(size_t(area), size_t(node));
    const QString alias = rec.text(UserRecord::Alias, UserRecord::AliasChars);
    const auto extOk = [](int c) { return [c](const std::vector<uint8_t>& r) { return extCode(r, c); }; };
    if ((model >= 5 && model <= 8) || model == 12 || model == 15 || model == 17 || model == 19) {
        const QString text = QString::asprintf("Download User(%05d) name failed !", addr);
        exchange(
            area, node, name4D(uint8_t(node), uint16_t(addr), rec, aliasBytes(alias, kName4DAlias), beginFlag), false,
            [](auto& r) { return code(r, kWriteDone); }, Failure{text, text, {}}, silent);
    } else if (model == 22) {
        std::vector<uint8_t> st;
        const Failure old{
            QString::asprintf("Download User(%05d) alias failed, please update f/w to 3.4 or later !", addr),
            {},
            {},
            true};
        if (!exchange(area, node, status24(uint8_t(node)), true, extOk(kDataReturned), old, false, &st))
            return;
        // Extended data starts at byte 4, so data byte 12 is byte 16. A shorter reply gives 0xFF,
        // which lies outside the range below: the alias is skipped and the begin day is still
        // sent.
        const int sub = 4 + 12 < int(st.size()) ? st[4 + 12] : 0xFF;
        if (sub >= 0xC2 && sub <= 0xC5) {
            const Failure a{
                QString::asprintf("Download User(%05d) alias failed, please update f/w to 4.1 or later !", addr),
                {},
                {},
                true};
            if (!exchange(area, node, alias2E(uint8_t(node), uint16_t(addr), aliasBytes(alias, kAlias2EAlias)), true,
                          extOk(kWriteDoneExt), a, false))
                return;
        }
        exchange(area, node, beginDay2B(uint8_t(node), uint16_t(addr), rec), true, extOk(kWriteDoneExt),
                 Failure{QString::asprintf("Download User(%05d) begin day failed !", addr), {}, {}, true}, false);
    } else if (model == 21) {
        exchange(
            area, node, period88(uint8_t(node), uint16_t(addr), rec), false,
            [](auto& r) { return code(r, kWriteDoneExt); }, Failure{kCommError, {}, {}, true}, false);
    }
}

QString UserDownload::CompareUserWithController(int area, int node, int addr, const UserRecord& r)
{
    const int model = m_table.netFamily(size_t(area), size_t(node));
    const QString failed = QStringLiteral(" Unknow / Failed");
    if (familyOf(model) == Family::TwoDoor) {
        // Two-door models are answered from the address and these fixed limits, with no frame
        // sent.
        const int limit = model == 9 ? 1000 : (model == 20 || model == 21) ? 3072 : 1024;
        return addr >= limit ? QStringLiteral(" Out of range") : QStringLiteral(" Nun-supported on H serial");
    }
    std::vector<uint8_t> reply;
    const bool multi = familyOf(model) == Family::MultiDoor;
    // One attempt, without retry or question; a transport failure or another code is reported as
    // failed.
    if (sendOnce(area, readUser(uint8_t(node), multi ? 0x87 : 0x1D, uint16_t(addr)), false, reply) != kDataReturned)
        return failed;
    const auto got = multi ? parse87(reply.data(), reply.size()) : parse1D(reply.data(), reply.size());
    if (!got)
        return failed;
    QString out;
    // Shows the controller's value, not the record's, in hexadecimal: a differing PIN of 1234
    // appears as PIN(4D2).
    const auto diff = [&](bool differs, const char* name, unsigned value) {
        if (differs)
            out += QString::asprintf(" %s(%X)", name, value);
    };
    diff(got->pin16 != r.u16(UserRecord::Pin16), "PIN", got->pin16);
    diff(got->card != r.cardCode(), "UID", got->card);
    // parse87() fills in no door group or end date, so those are compared for the other models
    // alone.
    if (multi) {
        diff(got->site != r.siteCode(), "Site Code", got->site);
        diff(got->access != r.u8(UserRecord::Access), "Mode", got->access);
    } else {
        diff(got->site != r.siteCode(), "UID", got->site);
        diff(got->access != r.u8(UserRecord::Access), "Mode", got->access);
        diff(got->doorGroup != r.u8(UserRecord::DoorGroup), "Group", got->doorGroup);
        // The controller's year has two digits, so 31 is compared as 2031 and a stored year
        // outside the 2000s counts as different.
        const bool date = r.u16(UserRecord::EndYear) != got->endYy + 2000 ||
                          got->endMonth != r.u8(UserRecord::EndMonth) || got->endDay != r.u8(UserRecord::EndDay);
        diff(date, "Date", got->endYy);
        diff(got->timeZone != r.u8(UserRecord::TimeZone), "Zone", got->timeZone);
        diff(got->level != r.u8(UserRecord::Level), "Level", got->level);
    }
    return out.isEmpty() ? QStringLiteral(" Same") : out;
}
