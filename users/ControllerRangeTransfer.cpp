#include "users/ControllerRangeTransfer.h"

#include "users/UserStore.h"

#include "core/AreaNodeTable.h"

#include <chrono>
#include <thread>

using namespace userframes;

void RangeTransferView::pause(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

namespace rangeframes {

namespace {

constexpr size_t kReservedByte = 4;  // the record byte the card-table entry is kept in

// A reply with code 3 that holds `count` data bytes, by what arrived and by its length byte.
const uint8_t* dataOf(const uint8_t* reply, size_t length, size_t count)
{
    if (!reply || length < 3 + count || reply[2] != kDataReturned || size_t(reply[0]) < 2 + count)
        return nullptr;
    return reply + 3;
}
uint16_t be16(const uint8_t* d, size_t j) { return uint16_t((d[j] << 8) | d[j + 1]); }

}  // namespace

Frame cardTable5D(uint8_t node, uint8_t first)
{
    return {node, 0x5D, first, 4};
}

Frame beginDate2B(uint8_t node, uint16_t addr)
{
    return {node, 0x2B, uint8_t(addr >> 8), uint8_t(addr), 0x00, 0x01};
}

std::optional<std::array<uint16_t, 4>> parseCardTable(const uint8_t* reply, size_t length)
{
    // Four 10-byte records from data byte 1; each starts with its site code.
    const uint8_t* d = dataOf(reply, length, 41);
    if (!d)
        return std::nullopt;
    std::array<uint16_t, 4> sites{};
    for (size_t i = 0; i < 4; ++i)
        sites[i] = be16(d, 1 + 10 * i);
    return sites;
}

bool apply1D(const uint8_t* reply, size_t length, bool direct, const std::vector<uint16_t>& table, UserRecord& r)
{
    const uint8_t* d = dataOf(reply, length, direct ? 14 : 13);
    if (!d)
        return false;
    r.setPin(be16(d, 1));
    r.setU16(UserRecord::CardCode, be16(d, 3));
    size_t j = 5;
    if (direct) {
        r.setU16(UserRecord::SiteCode, be16(d, 5));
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
    r.setU16(UserRecord::SiteCode, be16(d, 5));
    r.setU16(UserRecord::CardCode, be16(d, 7));
    r.setPin(uint32_t(be16(d, 9)) << 16 | be16(d, 11));
    r.setU8(UserRecord::Access, d[13]);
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

using namespace rangeframes;

ControllerRangeTransfer::ControllerRangeTransfer(CJsonClient& link, const AreaNodeTable& table, UserStore& store,
                                                 DownloadQuestions& ask, UserDownload::Sources sources,
                                                 RangeTransferView& view)
    : m_link(link), m_table(table), m_store(store), m_watch(ask),
      m_download(link, table, m_watch, std::move(sources), {}), m_view(view)
{
}

QString ControllerRangeTransfer::question(const Range& r) const
{
    return QStringLiteral("Communication error while download") + QString::asprintf(" (%02d:%03d)", r.area, r.node);
}

UserRecord ControllerRangeTransfer::working(int addr)
{
    // Each user starts from the blank record, so a user the store refuses takes nothing of the
    // user before it.
    UserRecord rec = UserRecord::blankRecord();
    m_store.LoadUserRecord(addr, rec);
    return rec;
}

int ControllerRangeTransfer::Transfer(const Range& r)
{
    m_watch.cancelled = false;
    m_cardTable.clear();
    if (r.type < 4 || r.type > 6 || r.start > r.end)
        return 0;
    if (r.type != 6) {
        const bool direct = r.type == 5 && r.controllerInfo > 0x90;
        if (!direct && !readCardTable(r)) {
            m_view.finished(r.read);
            return 0;
        }
    }
    m_view.setRange(r.end - r.start + 1);
    const int done = r.read ? readRange(r) : writeRange(r);
    if (!r.read && r.type == 6 && !m_watch.cancelled)
        m_view.beep(1500, 20);
    m_view.finished(r.read);
    return done;
}

bool ControllerRangeTransfer::readCardTable(const Range& r)
{
    m_view.setRange(kCardTableEntries / 4);
    m_cardTable.assign(kCardTableEntries, 0);
    std::vector<uint8_t> reply;
    const auto parses = [](const std::vector<uint8_t>& x) { return parseCardTable(x.data(), x.size()).has_value(); };
    for (int first = 0; first < kCardTableEntries; first += 4) {
        if (!m_download.Exchange(r.area, r.node, cardTable5D(uint8_t(r.node), uint8_t(first)), kDataReturned,
                                 question(r), reply, parses))
            return false;
        const auto sites = parseCardTable(reply.data(), reply.size());
        for (size_t i = 0; i < 4; ++i)
            m_cardTable[size_t(first) + i] = (*sites)[i];
        m_view.pause(20);
        m_view.step();
    }
    return true;
}

int ControllerRangeTransfer::readRange(const Range& r)
{
    // A controller that is off-line or in error gives nothing to read.
    if (r.type == 6 && m_table.online(size_t(r.area), size_t(r.node)) != AreaNodeTable::kOnline)
        return 0;
    const bool multi = r.type == 6 && m_table.netFamily(size_t(r.area), size_t(r.node)) == 22;
    const bool direct = r.type == 6 || (r.type == 5 && r.controllerInfo > 0x90);
    const uint8_t node = uint8_t(r.node);
    std::vector<uint8_t> reply;
    int stored = 0;
    for (int u = r.start; u <= r.end; ++u) {
        UserRecord rec = working(u);
        if (multi) {
            if (!m_download.Exchange(r.area, r.node, readUser(node, 0x87, uint16_t(u)), kDataReturned, question(r),
                                     reply, [&](auto& x) { return apply87(x.data(), x.size(), rec); }))
                break;
            if (!m_download.Exchange(r.area, r.node, beginDate2B(node, uint16_t(u)), kDataReturned, question(r), reply,
                                     [&](auto& x) { return applyBeginDate(x.data(), x.size(), rec); }))
                break;
        } else {
            // Parsed into a copy, so a reply refused half-way changes nothing.
            UserRecord got = rec;
            if (!m_download.Exchange(r.area, r.node, readUser(node, 0x1D, uint16_t(u)), kDataReturned, question(r),
                                     reply, [&](auto& x) {
                                         got = rec;
                                         return apply1D(x.data(), x.size(), direct, m_cardTable, got);
                                     }))
                break;
            rec = got;
        }
        m_store.SaveUserRecord(u, rec);
        ++stored;
        m_view.userStored(u, rec);
        m_view.step();
    }
    return stored;
}

int ControllerRangeTransfer::writeRange(const Range& r)
{
    // Each address gets its own stored record, to the chosen controller only.
    int written = 0;
    for (int u = r.start; u <= r.end; ++u) {
        UserRecord rec = working(u);
        if (m_download.DownloadUser(r.area, r.node, u, rec, false) > 0)
            ++written;
        if (m_watch.cancelled)
            break;
        m_view.step();
    }
    return written;
}
