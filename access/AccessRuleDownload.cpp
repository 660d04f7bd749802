/*
 * Turns access rules into command frames and sends them to one controller at a time. A download
 * looks up the controller's model to decide whether and how it is served, takes its tables or
 * records from the Sources callbacks, builds frames and hands them to m_x with the reply codes
 * that count as success. The clock runs its own retry loop; the other downloads return 0 as soon
 * as a send fails. Frames accepted before that are not taken back, so a cancelled download can
 * leave a controller partly updated, and a new call starts again from the first frame.
 */
#include "access/AccessRuleDownload.h"

#include "access/TimeZoneFrame.h"

#include "core/AreaNodeTable.h"
#include "res/Resources.h"
#include "users/UserFrames.h"

#include <QDateTime>

#include <algorithm>

using download::Frame;

namespace {

bool aliasByName(int model)
{
    // The models whose alias and start date travel together in one name4D frame per user;
    // DownloadAliasAndStartDate handles model 22 separately.
    return (model >= 5 && model <= 8) || model == 12 || model == 15 || model == 17 || model == 19;
}

}  // namespace

// The link, table and display are held by reference and must outlive this object; the sources are
// moved in.
AccessRuleDownload::AccessRuleDownload(CJsonClient& link, const AreaNodeTable& table, DownloadDisplay& ui,
                                       Sources sources)
    : m_x(link, ui), m_table(table), m_ui(ui), m_src(std::move(sources))
{}

int AccessRuleDownload::model(int area, int node) const { return m_table.netFamily(size_t(area), size_t(node)); }

bool AccessRuleDownload::clockByPassThrough(int model)
{
    // Decides the command byte in clockFrame: 0x23 for these models, 0x28 for the others.
    switch (model) {
    case 9:
    case 10:
    case 11:
    case 16:
    case 18:
    case 20:
    case 21:
    case 22: return true;
    default: return false;
    }
}

Frame AccessRuleDownload::clockFrame(int node, int model, const platform::LocalTime& now)
{
    // The controller takes a second to apply the time: send the second before.
    const QDateTime t =
        QDateTime(QDate(now.year, now.month, now.day), QTime(now.hour, now.minute, now.second)).addSecs(-1);
    // Date and time are both taken from the shifted moment, so midnight works out: 00:00:00 on 1
    // January is sent as 23:59:59 on 31 December with the old year.
    const QDate d = t.date();
    const QTime h = t.time();
    // Qt counts Monday as 1 and Sunday as 7; % 7 + 1 turns that into Sunday 1, Monday 2, up to
    // Saturday 7. The year goes out as two digits, 2024 as 24.
    return Frame{uint8_t(node),          uint8_t(clockByPassThrough(model) ? 0x23 : 0x28),
                 uint8_t(h.second()),    uint8_t(h.minute()),
                 uint8_t(h.hour()),      uint8_t(d.dayOfWeek() % 7 + 1),
                 uint8_t(d.day()),       uint8_t(d.month()),
                 uint8_t(d.year() % 100)};
}

Frame AccessRuleDownload::holidayFrame(int node, const HolidayTable& t, int start)
{
    // The last frame carries just what is left when fewer than 16 entries remain, so the copy
    // below stays inside the table.
    const int count = start + 16 <= HolidayTable::kEntries ? 16 : HolidayTable::kEntries - start;
    Frame f{uint8_t(node), 0x2C, uint8_t(start), uint8_t(count)};
    // An entry takes two bytes, so start 16 with count 16 copies bytes 32 to 63.
    f.insert(f.end(), t.bytes.begin() + 2 * start, t.bytes.begin() + 2 * (start + count));
    return f;
}

Frame AccessRuleDownload::timeZoneFrame(int node, int zone, const TimeZoneRecord& r, bool twelveZones)
{
    const auto withLength = tzframe::build(uint8_t(node), uint8_t(zone), r, twelveZones);
    // The builder puts a length byte in front; it is dropped because frames here begin at the node
    // byte.
    return Frame(withLength.begin() + 1, withLength.end());
}

std::optional<Frame> AccessRuleDownload::doorGroupFrame(int node, int group, const AreaDoorGroupRecord& r, int slot)
{
    const uint8_t* block = r.doorBits() + size_t(slot) * 32;
    // A link or level alone makes the group worth sending, even with no door set; the bytes are
    // searched only when both are 0.
    bool any = r.linkByte() != 0 || r.level() != 0;
    for (int i = 0; i < 32 && !any; ++i)
        any = block[i] != 0;
    if (!any)
        return std::nullopt;
    Frame f{uint8_t(node), 0x2B, uint8_t(group), 1, r.linkByte(), r.level()};
    f.insert(f.end(), block, block + 32);
    return f;
}

int AccessRuleDownload::DownloadClock(int area, int node)
{
    m_ui.setRange(0, 100);
    m_ui.setPos(20);
    m_ui.setLine(res::str(10017));
    const int m = model(area, node);
    // Each try takes the time afresh, so a retried frame is never late.
    for (;;) {
        std::vector<uint8_t> reply;
        // once makes a single attempt, which leaves the retry to this loop and lets it build a new
        // frame from the current time.
        const int code = m_x.once(area, clockFrame(node, m, platform::Clock::current().now()), false, reply);
        // Codes 1, 3 and 4 end the loop as success; after any other code the operator chooses
        // between another try and giving up.
        if (code == 1 || code == 3 || code == 4)
            break;
        if (!m_ui.retry(download::failureText(area, node)))
            return 0;
    }
    m_ui.pause(100);
    m_ui.setPos(100);
    return 1;
}

int AccessRuleDownload::DownloadHolidays(int area, int node)
{
    // Model 9 is skipped and counts as done.
    if (model(area, node) == 9)
        return 1;
    m_ui.setRange(0, 20);
    m_ui.setPos(0);
    HolidayTable t;
    if (m_src.holidays)
        m_src.holidays(t);
    for (int start = 0; start < HolidayTable::kEntries; start += 16) {
        m_ui.step();
        const Frame f = holidayFrame(node, t, start);
        // f[3] is the count byte set by holidayFrame, so the line follows a shortened last frame
        // too.
        m_ui.setLine(res::str(10021) + QString::asprintf(" %03d - %03d", start, start + f[3]));
        if (!m_x.send(area, node, f, {1, 4}))
            return 0;
        m_ui.pause(100);
    }
    m_ui.setPos(20);
    return 1;
}

int AccessRuleDownload::DownloadTimeZones(int area, int node)
{
    // A count of 0 means the model takes no time zones, which counts as done.
    const int zones = tzframe::zoneCount(uint8_t(model(area, node)));
    if (zones == 0)
        return 1;
    m_ui.setRange(0, zones);
    m_ui.setPos(0);
    TimeZoneTable t;
    if (m_src.timeZones)
        m_src.timeZones(t);
    for (int z = 0; z < zones; ++z) {
        m_ui.setLine(res::str(10020) + QString::asprintf("  %02d", z));
        m_ui.step();
        // A count of exactly 12 also selects the twelve-zone form of the frame.
        if (!m_x.send(area, node, timeZoneFrame(node, z, t.zone(z), zones == 12), {1, 4}))
            return 0;
        m_ui.pause(100);
    }
    m_ui.setPos(zones);
    return 1;
}

int AccessRuleDownload::DownloadDoorGroups(int area, int node)
{
    // The same models that clockByPassThrough names get no door groups; a change to one list
    // should be checked against the other.
    switch (model(area, node)) {
    case 9:
    case 10:
    case 11:
    case 16:
    case 18:
    case 20:
    case 21:
    case 22: return 1;
    default: break;
    }
    m_ui.setRange(0, 256);
    m_ui.setPos(0);
    // This command must be answered with code 1 before the first group goes out; on failure no
    // group is sent.
    if (!m_x.send(area, node, Frame{uint8_t(node), 0x32}, {1}))
        return 0;
    m_ui.pause(200);
    // The slot picks the 32-byte door block inside each record: the area's own block in huge mode,
    // block 1 for all areas otherwise.
    const int slot = m_src.hugeDoorGroupMode ? area : 1;
    for (int g = 0; g < AreaDoorGroupRecord::kGroups; ++g) {
        m_ui.setLine(res::str(10022) + QString::asprintf("  %03d", g));
        m_ui.step();
        const auto r = m_src.group ? m_src.group(g) : std::nullopt;
        if (!r)
            continue;
        const auto f = doorGroupFrame(node, g, *r, slot);
        if (!f)
            continue;
        if (!m_x.send(area, node, *f, {1}))
            return 0;
        m_ui.pause(100);
    }
    m_ui.setPos(256);
    return 1;
}

int AccessRuleDownload::DownloadAliasAndStartDate(int area, int node, int capacity)
{
    const int m = model(area, node);
    if (!aliasByName(m) && m != 22)
        return 1;
    // The smallest of the three limits wins and a negative value becomes 0: a capacity of 60000
    // with a client limit of 50000 walks at most 50000 users.
    capacity = std::clamp(std::min(capacity, m_src.userCapacity), 0, UserRecord::kFileRecords);
    m_ui.setRange(0, capacity);
    m_ui.setPos(0);
    m_ui.setLine(res::str(10026));
    m_ui.setPos(40);
    const auto alias = [](const UserRecord& r, size_t width) {
        return userframes::aliasBytes(r.text(UserRecord::Alias, UserRecord::AliasChars), width);
    };
    const auto userLine = [&](int u) {
        m_ui.step();
        if (u % 10 == 0)
            m_ui.setLine(res::str(10023) + QString::asprintf("  %04d", u));
    };
    // A user is passed over when there is no source, the read fails or the access mode is 0; no
    // frame is sent for it.
    const auto load = [&](int u, UserRecord& r) { return m_src.user && m_src.user(u, r) && r.accessMode() != 0; };
    if (aliasByName(m)) {
        // Exactly 15,000 server users still pass; 15,001 are refused before the first frame.
        if (m_src.serverUsers > kAliasUserLimit) {
            // These controllers address at most 15,000 users: say so rather than report done.
            const QString text =
                QString::asprintf("Alias / Start Date: more than %d users, not downloaded !", kAliasUserLimit);
            m_ui.setLine(text);
            m_ui.log(area, node, text);
            return 0;
        }
        for (int u = 0; u < capacity; ++u) {
            userLine(u);
            UserRecord r;
            if (!load(u, r))
                continue;
            const std::string a = alias(r, userframes::kName4DAlias);
            if (!m_x.send(area, node, userframes::name4D(uint8_t(node), uint16_t(u), r, a, true), {1}))
                return 0;
            m_ui.pause(20);
        }
        m_ui.setPos(capacity);
        return 1;
    }
    std::vector<uint8_t> info;
    if (!m_x.send(area, node, userframes::status24(uint8_t(node)), {3}, &info))
        return 0;
    // Model 22 is asked for its status first; a value below 0x27 at position 8 ends the call as
    // done with nothing sent.
    if (download::data(info, 8) < 0x27)
        return 1;
    const int sub = download::data(info, 12);
    // Aliases go out only for values 0xC2 to 0xC5; start dates are sent either way.
    const bool names = sub >= 0xC2 && sub <= 0xC5;
    // The all-zero 0x2E and 0x2B frames come before the walk over the users, so a refusal here
    // stops the download before any user's record is sent.
    if (names && !m_x.send(area, node, Frame{uint8_t(node), 0x2E, 0, 0, 0, 0}, {4}, nullptr, true))
        return 0;
    if (!m_x.send(area, node, Frame{uint8_t(node), 0x2B, 0, 0, 0, 0}, {4}, nullptr, true))
        return 0;
    for (int u = 0; u < capacity; ++u) {
        userLine(u);
        UserRecord r;
        if (!load(u, r))
            continue;
        if (names) {
            const std::string a = alias(r, userframes::kAlias2EAlias);
            if (!m_x.send(area, node, userframes::alias2E(uint8_t(node), uint16_t(u), a), {4}, nullptr, true))
                return 0;
        }
        if (!m_x.send(area, node, userframes::beginDay2B(uint8_t(node), uint16_t(u), r), {4}, nullptr, true))
            return 0;
        m_ui.pause(20);
    }
    m_ui.setPos(capacity);
    return 1;
}
