/*
 * Turns raw controller and server event records into rows for an event list: cell texts, a sound,
 * confirmation flags and the follow-up reactions. A record first meets the query filters in admit,
 * and an admitted one goes to decode, which takes the entry time admit found and branches by
 * record type. Controller events are driven by a 256-entry table that gives each code a kind, and
 * the kind picks the branch that fills the row; server messages branch on their message number.
 * The interval check keeps a last entry time per user in a caller-owned vector, so records must
 * reach admit in time order. Directories for users, doors, nodes and departments may be absent and
 * then leave their texts empty or numeric, but the query settings must be set before the filters
 * run.
 */
#include "monitor/EventDecoder.h"

#include "monitor/QuerySettings.h"

#include "core/AreaNodeTable.h"
#include "core/DataFolder.h"
#include "users/UserRecord.h"

#include "core/EventRecord.h"

#include "platform/Bytes.h"
#include "platform/StoreFile.h"
#include "res/Resources.h"

#include <bit>

#include <set>

namespace {

QString T(uint32_t id) { return res::str(id); }
// Arguments go to printf-style formatting unchecked, so each must match its conversion: a QString
// cannot be passed for %s and has to be joined with + instead.
QString fmt(const char* f, auto... a) { return QString::asprintf(f, a...); }

// How each controller event code makes its row.
enum class Kind : uint8_t {
    None,          // no row
    Error,         // 0, 1, 2
    InvalidCard,   // 3, 41, 101, 109, 111-113
    Refused,       // 4-9, 21, 22, 30, 40, 59, 80
    Access,        // 10, 11, 18, 19, 23, 28, 39, 58, 100, 105, 108, 110, 114
    Relay,         // 12, 13
    Plain,         // text only
    Egress,        // 16
    Alarm,         // 17
    StationText,   // station "%02d:%03d" and the text
    DigitalInput,  // 29
    OffLine,       // 31
    Pin,           // 33, 34
    Reader,        // 43, 44
    Counter,       // 48
    RelayState,    // 49
    DoorStatus,    // 50, 51
    IoPoint,       // 54
    ProxTags,      // 55
    FingerFail,    // 56
    StoredValue,   // 60-74
    Enroll,        // 88
    Letter,        // 89
    Mailbox,       // 90
    UserText,      // 106, 107
    Parking,       // 250
    Text251,       // 251
};

// A default entry has kind None, which makes admit drop the code, so an unlisted code such as 25
// or 42 gives no row.
struct CodeEntry {
    Kind kind = Kind::None;
    uint32_t text = 0;  // 0: 10098 + code
    uint8_t sound = 0;
    bool error = false;
    bool alarm = false;
};

// The code table: kind, text, sound kind, confirmation.
const std::array<CodeEntry, 256>& codeTable()
{
    // Built once on the first call and shared from then on. The order of the steps matters,
    // because later assignments replace earlier ones.
    static const std::array<CodeEntry, 256> table = [] {
        std::array<CodeEntry, 256> t{};
        // Writes the whole entry and resets its text to 0, so the special text ids must be filled
        // in after the last call of set and range.
        auto set = [&](std::initializer_list<int> codes, Kind k, uint8_t sound, bool e = false, bool a = false) {
            for (int c : codes)
                t[size_t(c)] = {k, 0, sound, e, a};
        };
        auto range = [&](int from, int to, Kind k, uint8_t sound, bool e = false) {
            for (int c = from; c <= to; ++c)
                t[size_t(c)] = {k, 0, sound, e, false};
        };
        set({0, 1, 2}, Kind::Error, 2, true);
        set({3, 41, 101, 109, 111, 112, 113}, Kind::InvalidCard, 14, true);
        range(4, 9, Kind::Refused, 2, true);
        set({21, 22, 30, 40, 59, 80}, Kind::Refused, 2, true);
        set({10, 11, 18, 19, 23, 28, 39, 58, 100, 108, 110, 114}, Kind::Access, 1);
        set({105}, Kind::Access, 2);
        set({12, 13}, Kind::Relay, 1);
        set({14, 15}, Kind::Plain, 1);
        set({16}, Kind::Egress, 9);
        set({17}, Kind::Alarm, 0, false, true);
        set({20, 26, 27}, Kind::StationText, 3);
        set({24, 32}, Kind::StationText, 1);
        set({35, 36, 37, 38, 46, 47, 52, 53}, Kind::StationText, 1);
        set({29}, Kind::DigitalInput, 10);
        set({31}, Kind::OffLine, 3);
        set({33, 34}, Kind::Pin, 2);
        set({43, 44}, Kind::Reader, 1);
        set({48}, Kind::Counter, 1);
        set({49}, Kind::RelayState, 1);
        set({50, 51}, Kind::DoorStatus, 9);
        set({54}, Kind::IoPoint, 11);
        set({55}, Kind::ProxTags, 1);
        set({56}, Kind::FingerFail, 0);
        // Gives the whole block the same sound and confirmation; the next call then overwrites 65,
        // 70 and 72 with sound 1. Swapping the two would lose that exception.
        range(60, 74, Kind::StoredValue, 8, true);
        set({65, 70, 72}, Kind::StoredValue, 1, true);
        set({88}, Kind::Enroll, 1);
        set({89}, Kind::Letter, 0);
        set({90}, Kind::Mailbox, 1);
        set({102, 103}, Kind::StationText, 1);
        set({104}, Kind::StationText, 2);
        set({106, 107}, Kind::UserText, 1);
        set({250}, Kind::Parking, 2);
        set({251}, Kind::Text251, 2);
        // Texts that are not 10098 + code.
        const std::pair<int, uint32_t> texts[] = {
            {101, 10449}, {109, 10560}, {111, 10562}, {112, 10563}, {113, 10564}, {80, 10448}, {100, 10450},
            {105, 10548}, {108, 10559}, {110, 10561}, {58, 10424},  {56, 10448},  {90, 10552}, {102, 10545},
            {103, 10546}, {104, 10547}, {106, 10549}, {107, 10550}, {250, 10313},
        };
        for (auto [c, id] : texts)
            t[size_t(c)].text = id;
        // These codes have their own run of ids: 60 gives 10397 and 70 gives 10407. The next loop
        // starts a separate run, where 71 gives 10428.
        for (int c = 60; c <= 70; ++c)
            t[size_t(c)].text = uint32_t(10337 + c);
        for (int c = 71; c <= 74; ++c)
            t[size_t(c)].text = uint32_t(10357 + c);
        return t;
    }();
    return table;
}

constexpr std::array<int, 15> kSearchErrCodes = {0, 1, 2, 3, 4, 5, 6, 7, 8, 10, 11, 17, 18, 19, 23};
// The accepted set is the array above plus the four codes tested after the loop, so a change to
// the set has to look at both places.
bool searchErrCode(uint8_t c)
{
    for (int x : kSearchErrCodes)
        if (x == c)
            return true;
    return c == 28 || c == 30 || c == 34 || c == 39;
}
// The passages that count for the interval check in admit. All of them are of kind Access, whose
// branch appends to the detail cell and so keeps the entry time decode put there.
bool accessCode(uint8_t c) { return c == 10 || c == 11 || c == 18 || c == 19 || c == 23 || c == 28 || c == 39; }
// Codes that the door filters turn away before comparing any door number.
bool doorlessCode(uint8_t c) { return c == 20 || c == 24 || c == 26 || c == 27 || c == 29; }

// The image byte of a record with a stored snapshot gives its mark.
QString snapshotMark(const EventRecord& e)
{
    // The low half of the byte is the number shown: 0xA3 gives "[03]". Anything outside 0xA0 to
    // 0xA9 gives no mark.
    const uint8_t b = e.image();
    return b >= 0xA0 && b <= 0xA9 ? fmt("[%02d]", b & 0x0F) : QString();
}

// The body temperature after an access (spaced) or refused event, when its check word matches.
QString temperature(const EventRecord& e, bool refused)
{
    // The word comes in two scales: up to 99 it is whole degrees, and from 3601 to 4499 it is
    // hundredths. 36 gives "(36)", while 3725 gives "(37.2 C)", with the last digit cut and not
    // rounded. Other values give an empty text, which the refused branch also uses to choose its
    // wording.
    const uint16_t t = e.measured();
    if (!e.measuredValid())
        return {};
    if (t <= 99)
        return fmt("(%02d)", t);
    if (t >= 3601 && t <= 4499)
        return fmt(refused ? "(%02d.%dC)" : "(%02d.%d C)", t / 100, (t % 100) / 10);
    return {};
}

// A mailbox pops up its plan on any of a mailbox row's conditions ("Open", "New", "ALarm").
constexpr uint32_t kMailboxConditions = 0x01 | 0x02 | 0x08;

// Both words must hold their marker. 0xFAFA lies outside the ranges temperature accepts, so such a
// record never shows a temperature as well.
bool noMask(const EventRecord& e) { return e.measured() == 0xFAFA && e.measuredCheck() == 0xAFAF; }

}  // namespace

// Used by the filters on similar marks and on the user range, which drop a code not listed here.
// The user columns of a row do not depend on it; they follow the kind in the code table.
bool EventDecoder::carriesUser(uint8_t c)
{
    return (c >= 4 && c <= 15) || c == 18 || c == 19 || c == 21 || c == 22 || c == 23 || c == 28 || c == 30 ||
           c == 33 || c == 34 || c == 39 || c == 40 || c == 48 || c == 49 || c == 59;
}

uint8_t EventDecoder::model(int area, int node) const
{
    // Without a node directory the result is 0, which matches none of the model numbers tested in
    // this code, so the general branches are taken.
    return m_ctx.nodes ? m_ctx.nodes->netFamily(size_t(area), size_t(node)) : 0;
}

// Builds the number from two 16-bit halves and prints it as one decimal or as a pair: 0x00010002
// gives "     65538" or "00001:00002". The text covers the low 32 bits even for model 22; a caller
// that needs all 64 must pass value, which may be null.
QString EventDecoder::formatCardNumber(const uint8_t* r, bool abaNum, uint8_t model, uint64_t* value)
{
    const EventRecord e(r);
    uint64_t v;
    const uint32_t low = (uint32_t(e.cardHigh()) << 16) | e.copiedCardLow();
    if (model == 22) {
        const uint32_t high = (uint32_t(e.balance()) << 16) | e.pay();
        v = (uint64_t(high) << 32) | low;
    } else if (!e.rebuilt() && e.code() == 3) {
        // The low half is left at zero here, so the pair form of such a record ends in ":00000".
        v = uint64_t(e.cardHigh()) << 16;
    } else {
        v = low;
    }
    if (value)
        *value = v;
    const uint32_t l = uint32_t(v);
    return abaNum ? fmt("%10u", l) : fmt("%05hu:%05hu", uint16_t(l >> 16), uint16_t(l));
}

QString EventDecoder::soundFileName(int kind, const QString& pointFile)
{
    static const char* const names[] = {
        nullptr,        "MNormal.wav",  "MAlarm.wav",       "MEmergency.wav",  "MLogoff.wav", "MLogin.wav",
        "MGoodBye.wav", "MRun.wav",     "Incorrect.wav",    "Egress.wav",      nullptr,       nullptr,
        "KX160DIO.wav", "MUnclose.wav", "Invalid User.wav", "Signal Alert.wav"};
    // Tested before the table, whose entries 10 and 11 are null. These two kinds play the file
    // built for the single input or point, which the row carries in soundFile.
    if (kind == 10 || kind == 11)
        return pointFile;
    if (kind < 1 || kind > 15)
        return {};
    return QString::fromLatin1(names[kind]);
}

// Fails when there is no user store, the address is past the capacity or the record cannot be
// loaded. In these cases out keeps its old content, so callers must check the result.
bool EventDecoder::user(const EventRecord& e, UserRecord& out) const
{
    const int a = e.userAddress();
    if (!m_ctx.users || a >= m_ctx.userCapacity)
        return false;
    auto rec = m_ctx.users->LoadUserRecord(a);
    if (!rec)
        return false;
    out = UserRecord(*rec);
    return true;
}

void EventDecoder::userColumns(const EventRecord& e, DecodedRow& row, bool dept, bool id) const
{
    const int a = e.userAddress();
    if (a >= m_ctx.userCapacity)
        return;
    // Written before the record is loaded, so a user that can no longer be read still shows its
    // address while the name stays empty. An address past the capacity leaves all the columns
    // untouched.
    row.cells[Num] = fmt("%04d", a);
    UserRecord u;
    if (!user(e, u))
        return;
    row.cells[Name] = u.name();
    if (id)
        row.cells[UserId] = u.employeeNo();
    if (dept && m_ctx.departments) {
        const int d1 = u.department1(), d2 = u.department2();
        // Department numbers come from the stored record, so each is checked against the directory
        // size before the lookup; one out of range leaves its cell empty.
        if (d1 < DepartmentDirectory::kCount)
            row.cells[Department] = m_ctx.departments->departmentName(1, d1);
        if (d2 < DepartmentDirectory::kCount)
            row.cells[Department2] = m_ctx.departments->departmentName(2, d2);
    }
}

QString EventDecoder::doorName(const EventRecord& e) const
{
    if (!m_ctx.doors)
        return {};
    // Outside the huge door group mode every door is looked up under area 1, whatever area the
    // record names. inDoorGroup uses the same rule, and the two must stay in step.
    const int area = m_ctx.hugeDoorGroupMode ? e.area() : 1;
    return m_ctx.doors->doorName(area, e.door());
}

QString EventDecoder::station(const EventRecord& e, bool& wiegand) const
{
    const int node = e.recordNode();
    const int sub = e.subNode();
    const uint8_t port = e.reader();
    const bool ioModule = model(e.area(), node) == 14;
    const QString name = doorName(e);
    // Set before any branch returns a text, because the access branch needs it for its "In * "
    // mark even when the station shows no "WG:". For ports from 0xF0 the lowest bit decides, for
    // others the top bit of the level byte.
    wiegand = port >= 0xF0 ? (port & 1) != 0 : (e.level() & 0x80) != 0;
    QString s;
    // A sub node from 1 to 63 goes first in the text: sub 2, node 7, port 3 gives "02:007-03:" and
    // the door name. Other values count as no sub node, a range the server messages use too.
    if (sub >= 1 && sub <= 63) {
        s = fmt("%02d:%03d-%02d:", sub, node, port) + name;
    } else if (m_ctx.nodeDetail) {
        // On an I/O module the port byte holds two numbers: port 0x25 on node 7 gives "007:3:05",
        // the upper half plus one and then the lower half.
        if (ioModule)
            s = fmt("%03d:%d:%02d", node, (port >> 4) + 1, port & 0x0F);
        else if (port >= 0xF0)
            s = fmt((port & 1) ? "WG:%03d:" : "%03d:", node) + name;
        else
            s = fmt((e.level() & 0x80) ? "WG:%03d-%02d:" : "%03d-%02d:", node, port) + name;
    } else if (ioModule) {
        s = fmt("   %03d:%d:%02d", node, (port >> 4) + 1, port & 0x0F);
    } else {
        // An unnamed door falls back to its node number, so the cell is not left blank.
        s = name.isEmpty() ? fmt("%03d", node) : name;
        if (wiegand)
            s.prepend(QStringLiteral("WG:"));
    }
    if (m_ctx.hugeDoorGroupMode && m_ctx.nodes)
        s = m_ctx.nodes->areaName(e.area()) + QLatin1Char(':') + s;
    return s;
}

bool EventDecoder::inDoorGroup(const EventRecord& e, int group) const
{
    if (!m_ctx.doors)
        return false;
    const int area = m_ctx.hugeDoorGroupMode ? e.area() : 1;
    const int door = e.door();
    // A chain of linked groups ends at the first group seen twice.
    std::set<int> seen;
    // A link outside 1 to 253 also ends the walk, so a group number of 0 matches no door.
    while (group >= 1 && group <= 253 && seen.insert(group).second) {
        const auto g = m_ctx.doors->doorGroup(area, group);
        if (!g)
            return false;
        // One bit per door, lowest bit first: door 13 is bit 5 of byte 1. The size check covers a
        // bitmap shorter than the door number needs.
        const size_t byte = size_t(door / 8);
        if (byte < g->doorBits.size() && (g->doorBits[byte] >> (door % 8)) & 1)
            return true;
        group = g->link;
    }
    return false;
}

// Every filter that is switched on must pass; with none on, the event is kept. Tests run from
// cheap to costly within a filter, and the user record is loaded just for the department filters.
bool EventDecoder::userFilters(const EventRecord& e) const
{
    const QuerySettings& q = *m_ctx.query;
    const uint8_t code = e.code();
    // Codes above 103, except 250 and 251, fail as soon as any of the filters below is on, since
    // each of them tests this first.
    const bool beyond = code > 103 && code != 250 && code != 251;
    const int a = e.userAddress();
    if (q.SimilarCheck) {
        if (beyond || !carriesUser(code) || !m_ctx.similarMarks || size_t(a) >= m_ctx.similarMarks->size() ||
            !(*m_ctx.similarMarks)[size_t(a)])
            return false;
    }
    if (q.Department || q.Department2) {
        if (beyond || a >= m_ctx.userCapacity)
            return false;
        UserRecord u;
        if (!user(e, u))
            return false;
        if (q.Department && u.department1() != q.DepSel)
            return false;
        if (q.Department2 && u.department2() != q.DepSel2)
            return false;
    }
    if (q.DoorName) {
        if (beyond || doorlessCode(code))
            return false;
        bool any = false;
        for (int d : q.DoorSel) {
            // The low byte of a selection is the door number: 515 % 256 is 3, so it can match door
            // 3. A selection of 0 is an empty slot, and with every slot empty the filter keeps
            // nothing.
            const bool doorMatch = (d % 256) == e.door();
            if (d != 0 && doorMatch && (!m_ctx.hugeDoorGroupMode || d / 256 == e.recordNode()))
                any = true;
        }
        if (!any)
            return false;
    }
    if (q.ChkDoorGroup) {
        if (beyond || doorlessCode(code))
            return false;
        // The second group is walked when the first fails and the two differ; the same group twice
        // would give the same answer.
        if (!inDoorGroup(e, q.DoorGroupSel) && (q.DoorGroupSel2 == q.DoorGroupSel || !inDoorGroup(e, q.DoorGroupSel2)))
            return false;
    }
    if (q.CardOnly) {
        if (beyond || !carriesUser(code) || a < q.CardStart || a > q.CardEnd)
            return false;
    }
    return true;
}

// Decides whether a record gets a row, and is not free of side effects: in the interval check it
// stores entry times. The caller keeps entryTimes between calls, indexed by user address, with
// 0xFFFF for a user not yet seen entering. entryShown leaves as -1 unless the interval check
// admits the event.
bool EventDecoder::admit(const uint8_t* r, std::vector<uint16_t>& entryTimes, int& entryShown) const
{
    const QuerySettings& q = *m_ctx.query;
    entryShown = -1;
    const EventRecord e(r);
    // Runs before all else, because the minute of the day computed next is compared with limits
    // and stored as an entry time. The day is checked against 31 in every month.
    if (e.month() < 1 || e.month() > 12 || e.day() < 1 || e.day() > 31 || e.hour() > 23 || e.minute() > 59 ||
        e.second() > 59)
        return false;
    const int tod = e.minuteOfDay();
    // Both ends belong to the window, and the start must not be later than the end: 08:00 to 17:00
    // keeps minutes 480 to 1020.
    if (q.TimeLimit && (tod < q.HourStr * 60 + q.MinStr || tod > q.HourEnd * 60 + q.MinEnd))
        return false;
    const uint8_t code = e.code();
    const uint8_t type = e.type();
    if (q.SearchErrMsg) {
        if (type == EventRecord::kServerMessage)
            return false;
        if (type == EventRecord::kControllerEvent && !searchErrCode(code))
            return false;
    }
    if (q.InvalidMsgOnly && type == EventRecord::kControllerEvent) {
        // Code 17 covers two alarms, told apart by the top bit of the sub function: set for a
        // forced door, clear for one left open. The alarm branch of controllerEvent reads the same
        // bit.
        const bool forced = (e.subFunc() & 0x80) != 0;
        const bool listed = (q.EventChkInvalidCard && code == 3) || (q.EventChkExpiry && code == 6) ||
                            (q.EventChkOpenTooLong && code == 17 && !forced) ||
                            (q.EventChkForceOpen && code == 17 && forced) || (q.EventChkOffLine && code == 31) ||
                            (q.EventChkFpError && (code == 40 || code == 56));
        if (!listed) {
            // An event that was not ticked itself can still pass as an exit that came too long
            // after the user's entry. Everything else is dropped here.
            if (!q.EventChkInterval || tod < q.EventInterStr || tod > q.EventInterEnd || !accessCode(code))
                return false;
            const size_t a = e.userAddress();
            if (a >= entryTimes.size())
                return false;
            // An even reader number counts as an entry: its time is remembered, replacing an
            // earlier one, and the event itself is not shown. Odd readers go on as exits.
            if (!(e.reader() & 1)) {
                entryTimes[a] = uint16_t(tod);
                return false;
            }
            // An exit inside an enabled zone is not reported. The zone takes effect six minutes
            // after its start and includes its end minute.
            for (size_t i = 0; i < 4; ++i)
                if (q.EventChkZone[i] && tod >= q.EventZoneStr[i] + 6 && tod <= q.EventZoneEnd[i])
                    return false;
            const uint16_t entry = entryTimes[a];
            // The stay must exceed the interval. With an entry at 480 (08:00) and an interval of
            // 60, an exit at 540 is dropped and one at 541 is kept, and decode then shows
            // "(08:00)". The entry is not cleared, so a further exit is measured from it again.
            if (entry == 0xFFFF || tod <= entry + q.EventInterval)
                return false;
            entryShown = entry;
        }
    }
    if (type == EventRecord::kControllerEvent) {
        if (!userFilters(e))
            return false;
        if (codeTable()[code].kind == Kind::None)
            return false;
    } else if (type == EventRecord::kServerMessage) {
        if (q.SimilarCheck || q.DoorName || q.CardOnly || q.Department || q.Department2)
            return false;
    }
    // A record that is neither a controller event nor a server message also gets here; decode
    // gives it a number and a time but no station or status.
    return true;
}

// A second test, separate from admit. With the option on, it keeps code 54 from nodes of model 14
// whose point lies in an enabled range; the ranges are alternatives, and with none enabled every
// point passes.
bool EventDecoder::keptByMsg199Only(const uint8_t* r) const
{
    if (!m_ctx.query->Msg199Only)
        return true;
    const QuerySettings& q = *m_ctx.query;
    const EventRecord e(r);
    if (e.type() != EventRecord::kControllerEvent || e.code() != 54 || model(e.area(), e.recordNode()) != 14)
        return false;
    const int point = e.userAddress();
    bool anyRange = false, inRange = false;
    for (size_t i = 0; i < 3; ++i) {
        if (!q.ChkDIRange[i])
            continue;
        anyRange = true;
        inRange = inRange || (point >= q.DIRangeStr[i] && point <= q.DIRangeEnd[i]);
    }
    return !anyRange || inRange;
}

QString EventDecoder::cardText(const EventRecord& e) const
{
    return formatCardNumber(e.bytes(), m_ctx.abaNum, model(e.area(), e.recordNode()));
}

DecodedRow EventDecoder::decode(const uint8_t* r, int64_t rowNumber, int entryShown, bool live) const
{
    DecodedRow row;
    const EventRecord e(r);
    row.cells[Index] = fmt("%04lld", static_cast<long long>(rowNumber));
    row.cells[Time] = fmt("%02d:%02d:%02d", e.hour(), e.minute(), e.second());
    // Goes in before the event is decoded, because the access branch appends to this cell with +=.
    // Branches that assign the cell would overwrite it.
    if (entryShown >= 0)
        row.cells[Detail] = fmt("(%02d:%02d)", entryShown / 60, entryShown % 60) + m_ctx.query->EventIntervalPrompt;
    if (e.type() == EventRecord::kControllerEvent) {
        row.image = 2;
        bool wiegand = false;
        row.cells[Station] = station(e, wiegand);
        controllerEvent(e, row, wiegand, live);
    } else if (e.type() == EventRecord::kServerMessage) {
        row.image = 1;
        serverMessage(e, row, live);
    }
    // Some branches of serverMessage add a mail reaction without looking at live. Clearing here is
    // what keeps a listing of old events from sending mail.
    if (!live)
        row.reactions.clear();
    return row;
}

// Starts from the table's text, sound and flags and lets the branch for the kind adjust them. A
// branch that wants another status must change text, not the status cell, which is written after
// the switch.
void EventDecoder::controllerEvent(const EventRecord& e, DecodedRow& row, bool wiegand, bool live) const
{
    const uint8_t code = e.code();
    const CodeEntry& c = codeTable()[code];
    const int node = e.recordNode();
    const int area = e.area();
    auto& cells = row.cells;
    // A code without an id of its own uses 10098 plus the code: 3 gives 10101, while 101 has 10449
    // in the table.
    QString text = T(c.text ? c.text : 10098 + code);
    row.sound = c.sound;
    row.errorConfirm = c.error;
    row.alarmConfirm = c.alarm;
    // Replaces the text station made with a shorter one naming the node alone: "02:007" behind a
    // sub node, "__:007" without one.
    auto stationOfNode = [&] {
        const int sub = e.subNode();
        cells[Station] = sub >= 1 && sub <= 63 ? fmt("%02d:%03d", sub, node) : fmt("__:%03d", node);
    };
    auto snapshotAndCard = [&](const QString& middle) { return snapshotMark(e) + middle + cardText(e); };
    switch (c.kind) {
    case Kind::None: return;
    case Kind::Error:
        if (code == 1)
            userColumns(e, row, true, true);
        cells[Detail] += snapshotMark(e);
        if (code == 0)
            cells[Detail] +=
                fmt("%05hu(%03d:%05hu)", e.cardHigh(), e.extCode(), uint16_t((e.data(10) << 8) | e.subCode()));
        break;
    case Kind::InvalidCard:
        row.itemData = kInvalidCard;
        if (e.level() & 0x40)
            cells[Name] = QStringLiteral("Global Access");
        cells[Detail] += snapshotAndCard({});
        break;
    case Kind::Refused: {
        row.itemData = kRefused;
        userColumns(e, row, true, true);
        const QString temp = temperature(e, true);
        if (code == 59) {
            // A valid temperature selects the second text. A record with the no-mask marker has
            // none, so it takes the first text with "No Mask" added.
            text = T(temp.isEmpty() ? 10153 : 10566);
            if (noMask(e))
                text += QStringLiteral("No Mask");
        }
        if (code != 40)
            cells[Detail] += snapshotMark(e) + cardText(e);
        cells[Detail] += temp;
        break;
    }
    case Kind::Access: {
        userColumns(e, row, true, true);
        // Sub codes 1 to 4 give ids 10567 to 10570. Others leave the text empty, and the status
        // then reads "(M114)".
        if (code == 114)
            text = (e.subCode() >= 1 && e.subCode() <= 4) ? T(10566 + e.subCode()) : QString();
        QString d = snapshotMark(e);
        if (code == 58)
            d += T(10408 + ((e.cardHigh() & 0xFF) % 16));
        if (e.subFunc() == 0xFF && e.level() == 0xFF)
            d += fmt("%05d", e.cardHigh());
        // The top bit says whether a direction is recorded at all, and the next bit tells in from
        // out. All four marks are five characters long, so the card numbers behind them line up.
        if (e.extCode() & 0x80) {
            if (e.extCode() & 0x40)
                d += QString::fromLatin1(wiegand ? "In * " : "In   ");
            else
                d += QString::fromLatin1(wiegand ? "Out* " : "Out  ");
        }
        // The top three bits of the sub code pick one of eight letters: 70 / 32 is 2, which gives
        // "C:" and text 10324.
        if (m_ctx.dutyType == 1 && !(e.extCode() & 1))
            d += fmt("%c:", 'A' + e.subCode() / 32) + T(10322 + e.subCode() / 32);
        d += QLatin1Char('(') + cardText(e) + QLatin1Char(')');
        if (code == 105)
            d += fmt("%03d", e.subFunc());
        d += temperature(e, false);
        cells[Detail] += d;
        if (live && doorName(e).startsWith(QLatin1Char('@')))
            row.reactions.push_back({EventReaction::CountDoor, 0, e.userAddress(), {}});
        break;
    }
    case Kind::Relay:
        userColumns(e, row, true, true);
        // userColumns fills both departments or neither, so the second is taken out again
        // afterwards.
        cells[Department2].clear();
        cells[Detail] = fmt("%02d", e.subFunc());
        break;
    case Kind::Plain: break;
    case Kind::Egress:
        if (live)
            row.reactions.push_back({EventReaction::PopupPlan, 0x100, e.reader(), {}});
        break;
    case Kind::Alarm:
        row.itemData = kRefused;
        // With 0xFF the alarm keeps the table's sound 0 and gets no added detail. Otherwise a
        // forced door plays sound 15 and one left open sound 13. The mail below carries the
        // general text, as the difference is put in the detail cell.
        if (e.subCode() != 0xFF) {
            const bool forced = (e.subFunc() & 0x80) != 0;
            cells[Detail] += T(forced ? 10315 : 10316);
            row.sound = forced ? 15 : 13;
        }
        if (live) {
            row.reactions.push_back({EventReaction::PopupPlan, 0x80, e.reader(), {}});
            row.reactions.push_back({EventReaction::EmailAlert, 0, 0, text});
        }
        break;
    case Kind::StationText: stationOfNode(); break;
    case Kind::DigitalInput: {
        row.itemData = kDigitalInput;
        const uint8_t m = model(area, node);
        int input;
        bool closed;
        // These models give the input as the reader number plus one and the state in the sub code.
        // The others pack both into one word: 0x8005 is input 5, closed.
        if (m == 2 || m == 3 || m == 4 || m == 13) {
            input = e.reader() + 1;
            closed = e.subCode() != 0;
            // The node's input names: 33 names of 22 UTF-16 characters.
            // Read on the event list's tick, one name through the store layer: no pipe waited on.
            const QString names = DataFolder::join(m_ctx.dataFolder, DataFolder::inputNamesFile(node));
            // 33 names of 44 bytes make 1452, so a file too short to hold the full table is
            // ignored. Input 5 is read at offset 220. The length is checked again after the read,
            // which may still come up short, and the name then stays empty.
            if (input < 33 && platform::storefile::size(names).value_or(0) >= 1452) {
                const QByteArray b = platform::storefile::readAt(names, int64_t(input) * 44, 44);
                if (b.size() == 44)
                    cells[Name] = QString::fromStdU16String(
                        rec::utf16Field(reinterpret_cast<const uint8_t*>(b.constData()), 0, 22));
            }
        } else {
            const uint16_t w = e.userAddress();
            input = w & 0x3FFF;
            closed = (w & 0x8000) != 0;
        }
        cells[Num] = fmt("DI:%d", input);
        text += closed ? QStringLiteral("Close/On") : QStringLiteral("Release/Off");
        cells[Detail] += fmt("%02X-%02X-%02X", e.subFunc(), e.extCode(), e.door());
        // Area 1, node 5, input 7, closed gives "CtlPp010050007On.wav". The code's sound kind is
        // 10, for which soundFileName hands this name back.
        row.soundFile = fmt(closed ? "CtlPp%02d%03d%04dOn.wav" : "CtlPp%02d%03d%04dOff.wav", area, node, input);
        if (live)
            row.reactions.push_back({EventReaction::PopupPlan, 1, input, {}});
        break;
    }
    case Kind::OffLine:
        // The mail carries the status text.
        if (live)
            row.reactions.push_back({EventReaction::EmailAlert, 0, 0, text});
        break;
    case Kind::Pin:
        userColumns(e, row, true, true);
        cells[Department2].clear();
        break;
    case Kind::Reader:
        userColumns(e, row, false, false);
        stationOfNode();
        break;
    case Kind::Counter:
        userColumns(e, row, false, false);
        cells[Detail] = fmt("%05d", e.cardHigh());
        break;
    case Kind::RelayState: {
        userColumns(e, row, true, true);
        // The two low bits hold relay and state together: 0 is door off, 1 door on, 2 alarm on and
        // 3 alarm off.
        const int bits = e.subFunc() & 3;
        text += (bits == 0 || bits == 3) ? QStringLiteral("OFF") : QStringLiteral("ON");
        cells[Detail] += cardText(e) + (bits <= 1 ? QStringLiteral(" Door Relay") : QStringLiteral(" Alarm Relay"));
        break;
    }
    case Kind::DoorStatus: cells[Detail] = text; break;
    case Kind::IoPoint: {
        const uint8_t m = model(area, node);
        const uint16_t raw = e.userAddress();
        const int point = raw + ((m == 23 || m == 24) && e.subCode() > 3 ? 512 : 0);
        cells[Num] = fmt("%04d", raw);
        QString name = m_ctx.doors ? m_ctx.doors->ioName(area, node, point) : QString();
        // Whatever follows the first colon of the stored name is dropped; if nothing is left, node
        // and point number stand in.
        name = name.section(QLatin1Char(':'), 0, 0);
        cells[Name] = name.isEmpty() ? fmt("%03d-%04d", node, point) : name;
        // The four tables share the state as index, so they must keep the same order and length.
        // Note that the ids for states 3 and 4 are not in ascending order. A state above 5 shows
        // "(M54):" alone, with no sound file and no pop-up.
        static const uint32_t ids[] = {10386, 10387, 10388, 10390, 10389, 10391};
        static const char* const words[] = {"Release/Off", "Close/On", "Break", "DO Off", "DO On", "DO Blinking"};
        static const char* const files[] = {"Open.wav", "Close.wav", "Break.wav", "Off.wav", "On.wav", "Blank.wav"};
        static const uint32_t masks[] = {2, 1, 4, 2, 1, 8};
        const int s = e.subCode();
        text = QStringLiteral("(M54):");
        if (s <= 5) {
            text += T(ids[s]);
            cells[Detail] = QString::fromLatin1(words[s]);
            row.soundFile = fmt("CtlPp%02d%03d%04d", area, node, point) + QString::fromLatin1(files[s]);
            if (live)
                row.reactions.push_back({EventReaction::PopupPlan, masks[s], point, {}});
        }
        break;
    }
    case Kind::ProxTags:
        stationOfNode();
        text = T(10392) + T(e.subCode() ? 10393 : 10394);
        break;
    case Kind::FingerFail: row.itemData = kInvalidCard; break;
    case Kind::StoredValue:
        // These four codes are shown as a global user, so no local user record is looked up or
        // selected. The card number appears when the record is a rebuilt one.
        if (code == 65 || code == 72 || code == 73 || code == 74) {
            cells[Name] = QStringLiteral("Global User");
            if (e.rebuilt())
                cells[UserId] = fmt("%05d:%05d", e.cardHigh(), e.copiedCardLow());
        } else {
            userColumns(e, row, true, true);
            if (live)
                row.reactions.push_back({EventReaction::SelectUser, 0, e.userAddress(), {}});
        }
        cells[Detail] += snapshotMark(e) + fmt("%05u(%05u)", unsigned(e.copiedBalance()), unsigned(e.copiedPay()));
        break;
    case Kind::Enroll:
        cells[Num] = fmt("%04d", e.userAddress());
        text = QStringLiteral("Enroll Successed");
        break;
    case Kind::Letter:
        cells[Num] = fmt("%04d", e.userAddress());
        // Sub functions 0 to 5 give ids 10553 to 10558; a higher one leaves the text empty and the
        // status reads "(M89)".
        text = e.subFunc() <= 5 ? T(10553 + e.subFunc()) : QString();
        break;
    case Kind::Mailbox:
        cells[Num] = fmt("%03d%02d", node, e.reader());
        cells[Station] = QStringLiteral("Mailbox");
        // Sub function 2 gets the alarm sound, 0, 1 and 3 the normal one, and anything higher is
        // silent.
        row.sound = e.subFunc() == 2 ? 2 : (e.subFunc() <= 3 ? 1 : 0);
        if (live) {
            row.reactions.push_back({EventReaction::PopupPlan, kMailboxConditions, e.reader(), {}});
            row.reactions.push_back({EventReaction::MailboxMail, 0, 0, text});
        }
        break;
    case Kind::UserText: userColumns(e, row, true, true); break;
    case Kind::Parking:
        cells[Station] = QStringLiteral("SYSTEM");
        userColumns(e, row, false, false);
        break;
    case Kind::Text251: {
        const uint8_t sub = e.reader();
        if (sub != 10 && sub != 11)
            row.itemData = e.controllerType() == 0 ? kRefused : kMessage251;
        // A 24-bit number with the low byte of the high word on top: high 1 and low 2 give 65538,
        // shown as "0065538".
        const int number = ((e.cardHigh() & 0xFF) << 16) | e.cardLow();
        cells[Name] = fmt("%07d", number);
        text = fmt("(M251.%02d)", sub) + QString::fromStdU16String(e.messageText());
        // Sub number 3 gives mask 8. Shifting a 32-bit value by 32 or more is undefined, so larger
        // numbers send a mask of 0; with the top bit set there is no pop-up.
        if (live && !(sub & 0x80))
            row.reactions.push_back({EventReaction::PopupPlan, sub < 32 ? 1u << sub : 0u, number, {}});
        break;
    }
    }
    // A state the texts do not cover still names its code.
    cells[Status] = text.isEmpty() ? fmt("(M%02d)", code) : text;
    // Comes after the switch because the caption is the name the branch filled in, or the final
    // text when there is none.
    if (live && (c.kind == Kind::Error || c.kind == Kind::InvalidCard || c.kind == Kind::Refused ||
                 c.kind == Kind::Access || c.kind == Kind::StoredValue))
        row.reactions.push_back({EventReaction::Snapshot, 0, 0, cells[Name].isEmpty() ? text : cells[Name]});
}

void EventDecoder::serverMessage(const EventRecord& e, DecodedRow& row, bool live) const
{
    auto& cells = row.cells;
    const int msg = e.reader();
    const int sub = e.subNode();
    // A sub node from 1 to 63 takes the place of the node. Messages 22 and 23 do not use this
    // value and read the record node directly.
    const int node = (sub >= 1 && sub <= 63) ? sub : e.recordNode();
    const QString text = T(10208 + uint32_t(msg));
    row.sound = 0;
    switch (msg) {
    case 6:
    case 7:
        cells[Station] = fmt("%02d.%03d", node, e.data(1));
        cells[Status] = text;
        row.sound = msg == 6 ? 3 : 0;
        return;
    case 8:
    case 9:
        cells[Station] = fmt("%03d", node);
        cells[Status] = text + (msg == 9 ? fmt("Total : %02d Nodes", e.data(1)) : QString());
        return;
    case 10:
    case 11:
    case 12:
    case 13:
    case 14:
    case 15:
    case 16:
    case 17:
        cells[Station] = fmt("%02d", node);
        cells[Status] = text;
        row.sound = msg >= 16 ? 3 : 0;
        return;
    case 20:
    case 21: {
        const bool client = e.clientMark() || e.data(1) == 0xAA;
        cells[Num] = fmt("%02d", node);
        cells[Name] = client ? QStringLiteral("    Client") : QStringLiteral("    Server");
        cells[Status] = text;
        // Sound 5 is the login file and 4 the logoff file. Message 20 plays the login sound,
        // whereas in the next pair it is 23, the higher number, that does.
        row.sound = msg == 20 ? 5 : 4;
        return;
    }
    case 22:
    case 23:
        cells[Num] = fmt("%02d", e.recordNode());
        if (m_ctx.nodes)
            cells[Name] = m_ctx.nodes->nodeName(e.area(), e.recordNode());
        cells[Status] = text;
        row.sound = msg == 22 ? 4 : 5;
        if (msg == 22)
            row.reactions.push_back({EventReaction::EmailAlert, 0, 0, text});
        return;
    case 24:
    case 25:
        cells[Num] = fmt("%02d", node);
        cells[Detail] = fmt("%03d-%03d-%03d-%03d", e.data(1), e.data(2), e.data(3), e.data(4));
        cells[Status] = text;
        row.sound = msg == 24 ? 15 : 0;
        return;
    case 26:
        cells[Name] = node ? fmt("Name%03d", node) : QStringLiteral("Fire Station");
        cells[Station] = fmt("%03d", node);
        cells[Detail] = fmt("IP:(%03d.%03d.%03d.%03d)", e.data(1), e.data(2), e.data(3), e.data(4));
        cells[Status] = text;
        row.reactions.push_back({EventReaction::EmailAlert, 0, 0, text});
        return;
    // A module kind that ioModuleValue does not know falls through to the hex dump, which relies
    // on that method leaving the row untouched when it returns false.
    case 54:
        if (ioModuleValue(e, row, node, live))
            return;
        [[fallthrough]];
    default:
        cells[Station] = fmt("%03d:%03d", node, e.data(1));
        cells[Status] = QStringLiteral("Unknow message from MCU !");
        // Shows the first 16 bytes of the record and then bytes 96 to 99, so an unknown message
        // can be examined from the list.
        cells[Detail] =
            fmt("%02X %02X %02X %02X %02X %02X %02X %02X%02X %02X %02X %02X %02X %02X %02X %02X-- "
                "%02X %02X %02X %02X",
                e.at(0), e.at(1), e.at(2), e.at(3), e.at(4), e.at(5), e.at(6), e.at(7), e.at(8), e.at(9), e.at(10),
                e.at(11), e.at(12), e.at(13), e.at(14), e.at(15), e.at(96), e.at(97), e.at(98), e.at(99));
        return;
    }
}

bool EventDecoder::ioModuleValue(const EventRecord& e, DecodedRow& row, int node, bool live) const
{
    // The module's value: byte 11 the module kind (0 and 1 the two input kinds, 2 analog),
    // bytes 12-13 the point, byte 14 its state, bytes 15-18 the analog value (IEEE single, high
    // byte first).
    const int kind = e.data(1);
    // Must stay ahead of every write to the row, since the caller then fills it another way. It
    // also keeps the index within the three-element tables below.
    if (kind > 2)
        return false;
    auto& cells = row.cells;
    const int point = e.data16(2);
    const int state = e.data(4);
    static const uint32_t firstText[] = {10031, 10154, 10178};
    static const int states[] = {kIoStates, kIoStates2, kAnalogStates};
    cells[Station] = fmt("%03d", node);
    cells[Num] = fmt("%03d(%s)", point, kind == 2 ? "Analog IO" : "Digital IO");
    // Each kind has its own run of texts, and the count stops a high state from reading into
    // unrelated ids. Kind 1 with state 2 gives 10156, if the count allows it.
    QString text = state < states[kind] ? T(firstText[kind] + uint32_t(state)) : QString();
    if (text.isEmpty())
        text = fmt("(L54)State %d", state);
    cells[Status] = text;
    uint32_t mask;
    if (kind == 2) {
        // Reinterprets the four bytes as a float without converting the number: 0x41200000 becomes
        // 10.0 and is shown as "10.00", padded to eight characters.
        const float value = std::bit_cast<float>(e.data32(5));
        cells[Detail] = fmt("%-8.2f", double(value));
        // The pop-up table's analog conditions: low, high, back to normal.
        mask = state == 1 ? 0x08u : state == 2 ? 0x04u : state == 3 ? 0x0Cu : 0x10u;
        row.sound = 0;
    } else {
        mask = state == 0 ? 0x02u : 0x01u;  // "DIO_OFF" when normal, else "DIO_ON"
        row.sound = 1;
    }
    if (live)
        row.reactions.push_back({EventReaction::PopupPlan, mask, point, {}});
    return true;
}
