/*
 * Moves users start..end between the store and one controller, one user at a time, so users
 * finished before a break stay done. Transfer checks the range, fills m_cardTable for the types
 * whose replies need it, then hands over to readRange or writeRange. Both begin each user with
 * working() and send through m_download, whose questions pass through m_watch, so a Cancel is
 * remembered after the exchange that caused it. Progress and results reach the editor through
 * m_view.
 */
#include "users/ControllerRangeTransfer.h"

#include "users/UserStore.h"

#include "core/AreaNodeTable.h"

#include <chrono>
#include <thread>

using namespace userframes;

void RangeTransferView::pause(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

using namespace rangeframes;

ControllerRangeTransfer::ControllerRangeTransfer(CJsonClient& link, const AreaNodeTable& table, UserStore& store,
                                                 DownloadQuestions& ask, UserDownload::Sources sources,
                                                 RangeTransferView& view)
    : m_table(table),
      m_store(store),
      m_watch(ask),
      m_download(link, table, m_watch, std::move(sources), {}),
      m_view(view)
{}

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

// A start equal to end moves one user. A type outside 4 to 6 or a start above end returns 0
// without a call to the view.
int ControllerRangeTransfer::Transfer(const Range& r)
{
    // Cleared here because the flag outlasts a call for cancelled(); left set, it would end the
    // next write after its first user.
    m_watch.cancelled = false;
    m_cardTable.clear();
    if (r.type < 4 || r.type > 6 || r.start > r.end)
        return 0;
    if (r.type != 6) {
        // Type 5 goes without the table from controllerInfo 0x91 up; at 0x90 it still reads it, as
        // type 4 does with any value, before writes too.
        const bool direct = r.type == 5 && r.controllerInfo > 0x90;
        if (!direct && !readCardTable(r)) {
            m_view.finished(r.read);
            return 0;
        }
    }
    // The table read used the bar for its own steps, so it starts again with one step a user: 10
    // to 19 gives 10.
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
    // Handed to Exchange as the test a reply must pass, which the unchecked use of *sites below
    // relies on.
    const auto parses = [](const std::vector<uint8_t>& x) { return parseCardTable(x.data(), x.size()).has_value(); };
    for (int first = 0; first < kCardTableEntries; first += 4) {
        if (!m_download.Exchange(r.area, r.node, cardTable5D(uint8_t(r.node), uint8_t(first)), kDataReturned,
                                 question(r), reply, parses))
            return false;
        const auto sites = parseCardTable(reply.data(), reply.size());
        // The request names the first entry of a group of four: first = 8 fills entries 8 to 11.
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
    // Family 22 takes two exchanges a user, both filling the same rec. A break in either leaves
    // the loop before the save, so a half-read user is not stored.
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
                                         // Each parse starts again from rec, so fields set by a
                                         // refused reply do not mix into a later one.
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
        // A user that fails without a Cancel is not counted, and the loop goes on to the next
        // address.
        if (m_download.DownloadUser(r.area, r.node, u, rec, false) > 0)
            ++written;
        if (m_watch.cancelled)
            break;
        m_view.step();
    }
    return written;
}
