/*
 * Copies a range of user records between the store and one reader or controller, in either
 * direction. Both transfers first call prepare, which reads the site table for types 0 to 3 and
 * sets the user limit and sub-type for types 7 to 9. The loop then builds one frame per user and
 * sends it through exchange, which asks whether to try again after a failure. Declining ends the
 * transfer with -1, and records already stored or written stay.
 */
#include "users/ReaderRangeTransfer.h"

#include "users/UserStore.h"

#include "core/AreaNodeTable.h"
#include "core/CJsonClient.h"
#include "core/PassThrough.h"

#include "platform/Log.h"

#include <algorithm>

using namespace readerframes;
using userframes::Frame;
using userframes::StoredUser;

namespace {

const QString kCommError = QStringLiteral("Communication error !\nPlease check hardware or controller  !");
const QString kOneMaster = QStringLiteral("On the LAN, Must have and only have one master node !");
const QString kTypeError = QStringLiteral("Controller Type Error");
constexpr int kBusModel = 22;
constexpr int kBusSubType = 0xC5;

bool code(const std::vector<uint8_t>& r, int c) { return r.size() > 2 && r[2] == c; }
bool hSeries(int type) { return type >= 0 && type <= 3; }
bool busReader(int type) { return type == 7 || type == 8; }

}  // namespace

ReaderRangeTransfer::ReaderRangeTransfer(CJsonClient& link, const AreaNodeTable& table, UserStore& store,
                                         DownloadQuestions& ask, RangeTransferView& view, UserDownload::Sources sources,
                                         LogLine log)
    : m_link(link),
      m_table(table),
      m_store(store),
      m_ask(ask),
      m_view(view),
      m_src(std::move(sources)),
      m_log(std::move(log))
{}

void ReaderRangeTransfer::logLine(int area, int node, const QString& text)
{
    if (m_log)
        m_log(area, node, text);
    else
        platform::logLine("users", QString::asprintf("(%02d:%03d) ", area, node) + text);
}

// Sends until a reply is accepted or retry says no; the number of tries rests with retry alone.
// accept runs only when SendUserFrame gives 0 or more. The parsing lambdas passed in keep their
// result in the caller's variable, which may be read only after true.
bool ReaderRangeTransfer::exchange(const Target& t, const Frame& f, const Accept& accept, const QString& question,
                                   std::vector<uint8_t>* out)
{
    std::vector<uint8_t> reply;
    for (;;) {
        if (SendUserFrame(m_link, t.area, f, false, reply) >= 0 && accept(reply)) {
            if (out)
                *out = std::move(reply);
            return true;
        }
        if (!m_ask.retry(question))
            return false;
    }
}

bool ReaderRangeTransfer::readSiteTable(const Target& t, const QString& question, SiteTable& table)
{
    // Twelve blocks of four codes, high byte first: block 2 is read from address 48 and fills
    // entries 8 to 11. A declined retry leaves the table partly filled, so the caller must give
    // up.
    for (int b = 0; b < kSiteBlocks; ++b) {
        std::optional<std::vector<uint8_t>> block;
        const auto accept = [&block](const std::vector<uint8_t>& r) {
            block = memoryBlock(r.data(), r.size(), kSiteBlock);
            return block.has_value();
        };
        const auto f = memoryRead(uint8_t(t.node), uint8_t(t.reader), uint16_t(kSiteTableAddress + b * kSiteBlock),
                                  uint8_t(kSiteBlock));
        if (!exchange(t, f, accept, question))
            return false;
        for (int i = 0; i < kSiteBlock / 2; ++i)
            table[size_t(b * kSiteBlock / 2 + i)] =
                uint16_t((*block)[size_t(2 * i)] << 8 | (*block)[size_t(2 * i + 1)]);
        m_view.step();
    }
    return true;
}

// Has to succeed before any user is transferred. Types other than 0 to 3 and 7 to 9 get true
// without anything being sent.
bool ReaderRangeTransfer::prepare(Target& t, const QString& question, SiteTable& table)
{
    std::optional<Limit> limit;
    const auto status = [&](const std::vector<uint8_t>& r) {
        limit = statusLimit(r.data(), r.size(), m_src.userCapacity);
        return limit.has_value();
    };
    // These readers are not asked for their status, so the limit stays what Target starts with.
    if (hSeries(t.type))
        return readSiteTable(t, question, table);
    if (busReader(t.type)) {
        if (m_table.netFamily(size_t(t.area), size_t(t.node)) == kBusModel) {
            // Only the bus sub-type passes reader commands on.
            std::vector<uint8_t> r;
            const auto ok = [](const std::vector<uint8_t>& x) { return code(x, userframes::kDataReturned); };
            if (!exchange(t, userframes::status24(uint8_t(t.node)), ok, question, &r))
                return false;
            // The sub-type is byte 15, so 16 bytes is the shortest reply that can show it.
            if (r.size() <= 15 || r[15] != kBusSubType) {
                m_ask.notice(kTypeError);
                return false;
            }
            // Set before statusRead, because the flag decides how that frame and the later user
            // frames are wrapped.
            t.bus = true;
            m_view.pause(50);
        }
        if (!exchange(t, statusRead(uint8_t(t.node), uint8_t(t.reader), t.bus), status, question))
            return false;
        m_view.pause(100);
        t.limit = limit->users;
        t.subType = limit->subType;
        m_view.pause(20);
        return true;
    }
    if (t.type == 9) {
        if (!exchange(t, userframes::status24(uint8_t(t.node)), status, question))
            return false;
        t.limit = limit->users;
        t.subType = limit->subType;
    }
    return true;
}

bool ReaderRangeTransfer::doorCheck(const UserRecord& rec, int area, const std::vector<int>& doors,
                                    std::vector<bool>& pass)
{
    // Group 0 passes every door. For another group no door passes unless a group source was given.
    // The result tells whether at least one door passed, while pass holds the answer door by door.
    const int group = rec.u8(UserRecord::DoorGroup);
    if (group == 0) {
        pass.assign(doors.size(), true);
        return true;
    }
    pass.assign(doors.size(), false);
    if (m_src.group)
        pass = userframes::DoorGroupChain::doors(group, m_src.hugeDoorGroupMode ? area : 1, doors, m_src.group,
                                                 [](int link) { return link != 0; });
    return std::any_of(pass.begin(), pass.end(), [](bool b) { return b; });
}

// Each record is loaded first, overlaid with what the reply carries and saved, so fields the reply
// lacks keep their stored values. The count returned covers successful saves. A failed load or
// save is logged and the loop goes on.
int ReaderRangeTransfer::ReadUsersFromController(int area, int node, int reader, int type, int /*readerDoor*/,
                                                 int start, int end)
{
    m_view.setRange(end - start + 1);
    const QString question =
        kCommError + QString::asprintf(" 160E/162Ev2(%02d:%03d):(%03d)\n", area, node, reader) + kOneMaster;
    Target t{area, node, reader, type};
    SiteTable table{};
    if (!prepare(t, question, table))
        return -1;
    // The last record is limit - 1: a read at the limit would take bytes past the reader's table.
    const int first = std::max(0, std::min(start, t.limit));
    // A start past the limit leaves nothing to do: with a limit of 1024, start 2000 gives first
    // 1024 and last 1023, and the loop does not run.
    const int last = std::min(end, t.limit - 1);
    const bool reads = hSeries(type) || busReader(type) || type == 9;
    int stored = 0;
    for (int u = first; u <= last; ++u) {
        if (!reads) {
            m_view.step();
            continue;
        }
        UserRecord rec;
        if (!m_store.LoadUserRecord(u, rec)) {
            logLine(area, node, QString::asprintf("User(%05d) could not be loaded, not read !", u));
            m_view.step();
            continue;
        }
        bool done;
        if (hSeries(type)) {
            std::optional<std::vector<uint8_t>> record;
            const auto accept = [&record](const std::vector<uint8_t>& r) {
                record = memoryBlock(r.data(), r.size(), kRecordBytes);
                return record.has_value();
            };
            done = exchange(t, memoryRead(uint8_t(node), uint8_t(reader), recordAddress(u), kRecordBytes), accept,
                            question);
            if (done)
                applyMemoryRecord(rec, record->data(), table);
        } else {
            std::optional<StoredUser> got;
            const auto accept = [&got](const std::vector<uint8_t>& r) {
                got = userframes::parse87(r.data(), r.size());
                return got.has_value();
            };
            const Frame f = type == 9 ? userframes::readUser(uint8_t(node), kUserRead, uint16_t(u))
                                      : userRead(uint8_t(node), uint8_t(reader), uint16_t(u), t.bus);
            done = exchange(t, f, accept, question);
            if (done) {
                if (t.bus)
                    m_view.pause(20);
                applyUserRead(rec, *got);
            }
        }
        if (!done) {
            // Records stored so far stay; the editor must not keep an older copy of them.
            m_view.finished(true);
            return -1;
        }
        if (m_store.SaveUserRecord(u, rec))
            ++stored;
        else
            logLine(area, node, QString::asprintf("User(%05d) could not be stored !", u));
        m_view.userStored(u, rec);
        m_view.step();
    }
    m_view.beep(3000, 500);
    m_view.finished(true);
    return stored;
}

// Returns the count of accepted writes, without the users skipped on the way. Store records are
// loaded but never saved here, so the view gets finished(false), where the read passes true.
int ReaderRangeTransfer::WriteUsersToController(int area, int node, int reader, int type, int door1, int door2,
                                                int start, int end)
{
    m_view.setRange(end - start + 1);
    const QString question =
        kCommError + QString::asprintf(" Controller(%02d:%03d):(%03d)\n", area, node, reader) + kOneMaster;
    Target t{area, node, reader, type};
    SiteTable table{};
    if (!prepare(t, question, table))
        return -1;
    // Past this point the type is 0 to 3, 7, 8 or 9, which lets the last branch of the loop stand
    // for type 9.
    if (!hSeries(type) && !busReader(type) && type != 9)
        return 0;
    const int first = std::max(0, std::min(start, t.limit));
    const int last = std::min(end, t.limit - 1);
    const int most = type <= 1 ? 375 : 1000;
    bool tableChanged = false;
    int written = 0;
    std::vector<bool> pass;
    for (int u = first; u <= last; ++u) {
        UserRecord rec;
        if (!m_store.LoadUserRecord(u, rec)) {
            logLine(area, node, QString::asprintf("User(%05d) could not be loaded, not written !", u));
            continue;
        }
        Frame f;
        if (hSeries(type)) {
            if (written > most)
                continue;
            // Types 0 and 2 leave out users whose group does not open door1; types 1 and 3 skip
            // this check.
            if ((type == 0 || type == 2) && !doorCheck(rec, area, {door1}, pass))
                continue;
            const uint16_t site = rec.siteCode();
            auto at = std::find(table.begin(), table.end(), site);
            if (at == table.end()) {
                // A new site code takes the last free entry.
                const auto free = std::find(table.rbegin(), table.rend(), uint16_t(0));
                // A zero entry counts as free. With none left this user is logged and skipped, but
                // later users whose code is already in the table still go out.
                if (free == table.rend()) {
                    logLine(area, node,
                            QString::asprintf(
                                "User(%05d) site code %05d: the reader's site table is full, not written !", u, site));
                    continue;
                }
                *free = site;
                // base() points one past the element a reverse iterator names, so one is taken
                // off: for the last entry base() is the end, and at becomes entry 47.
                at = free.base() - 1;
                tableChanged = true;
            }
            f = recordWrite(uint8_t(node), uint8_t(reader), u, rec, uint8_t(at - table.begin()));
        } else if (busReader(type)) {
            // Bit 0 stands for door1 and bit 1 for door2, so door2 alone gives 2. Type 8 and
            // groups 0 and 255 are not checked and keep all bits set. A type 7 user with no open
            // door is still sent, with mask 0.
            uint8_t mask = 0xFF;
            const int group = rec.u8(UserRecord::DoorGroup);
            if (type == 7 && group != 0 && group != 255) {
                doorCheck(rec, area, {door1, door2}, pass);
                mask = uint8_t((pass[0] ? 1 : 0) | (pass[1] ? 2 : 0));
            }
            // Type 7 packs its records: written grows only after an accepted write, so if users 5
            // and 9 are the first two written they take slots 0 and 1. Type 8 keeps the user
            // number as the slot.
            const uint16_t slot = uint16_t(type == 8 ? u : written);
            f = wrap(uint8_t(node), t.bus, passthrough::kReaderUserParam,
                     readerUserWrite(uint8_t(reader), slot, rec, mask, longRecords(t.subType)));
        } else {
            f = controllerUserWrite(uint8_t(node), uint16_t(u), rec, longRecords(t.subType));
        }
        if (!exchange(
                t, f, [](const std::vector<uint8_t>& r) { return code(r, userframes::kWriteDoneExt); }, question)) {
            m_view.finished(false);
            return -1;
        }
        if (t.bus)
            m_view.pause(50);
        ++written;
        m_view.step();
    }
    // The table goes out once, after the records, and only if a code was added. All twelve blocks
    // are written, to the same addresses readSiteTable reads.
    if (tableChanged) {
        const QString tableQuestion =
            kCommError + QString::asprintf(" Controller(%02d):(%03d)\n", area, node) + kOneMaster;
        for (int b = 0; b < kSiteBlocks; ++b) {
            std::vector<uint8_t> bytes;
            for (int i = 0; i < kSiteBlock / 2; ++i) {
                const uint16_t v = table[size_t(b * kSiteBlock / 2 + i)];
                bytes.push_back(uint8_t(v >> 8));
                bytes.push_back(uint8_t(v));
            }
            const auto f =
                memoryWrite(uint8_t(node), uint8_t(reader), uint16_t(kSiteTableAddress + b * kSiteBlock), bytes);
            if (!exchange(
                    t, f, [](const std::vector<uint8_t>& r) { return code(r, userframes::kWriteDoneExt); },
                    tableQuestion)) {
                m_view.finished(false);
                return -1;
            }
        }
    }
    m_view.finished(false);
    return written;
}
