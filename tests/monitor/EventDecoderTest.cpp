// Event records decoded into rows: texts, sounds, classes, confirmations, filters.
#include "monitor/EventDecoder.h"
#include "monitor/QuerySettings.h"

#include "tests/common/TestSupport.h"

#include "core/AreaNodeTable.h"
#include "platform/Bytes.h"
#include "res/Resources.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <tuple>

namespace {

using Rec = std::array<uint8_t, 100>;

// A controller event at 2026-03-01 10:20:30 on node 3 of area 0.
Rec event(uint8_t code, std::initializer_list<std::pair<int, uint8_t>> bytes = {})
{
    // Bytes not set below stay zero. Bytes 3, 4 and 5 are second, minute and hour, byte 8 is the
    // month and byte 9 the year less 2000. Byte 98 is the record type: 1 for a controller event, 0
    // for a server message.
    Rec r{};
    r[0] = 34;
    r[1] = code;
    r[2] = r[96] = 3;
    r[3] = 30, r[4] = 20, r[5] = 10, r[6] = 1, r[7] = 1, r[8] = 3, r[9] = 26;
    r[97] = 100;
    r[98] = 1;
    // The caller's bytes are written last and so can replace any of the values above; {98, 0}, for
    // instance, turns the record into a server message.
    for (auto [o, v] : bytes)
        r[size_t(o)] = v;
    return r;
}

// Fixture for decoding 100-byte records with directories held in memory. A record passes admit(),
// which applies the query's filters, and then decode(), which builds the row. The context points
// at the fixture's own members, so a test changes `q`, `ctx` or a directory and calls decode() or
// admitted() again; both make a new decoder each time. The English library is loaded once for the
// suite because the expected texts come from it.
class Decoder : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ASSERT_TRUE(res::loadLanguageLibrary(
            QString::fromStdString((testsupport::binaryDir() / "bin/Language/English.so").string())));
    }
    static void TearDownTestSuite() { res::unloadLanguageLibrary(); }

    void SetUp() override
    {
        ctx.query = &q;
        ctx.userCapacity = 1000;
        ctx.users = &users;
        ctx.departments = &departments;
        ctx.doors = &doors;
        ctx.nodes = &nodes;
        UserDirectory::Record u{};
        const std::u16string name = u"Alice", id = u"E001";
        // Name and ID are UTF-16 in little-endian order, two bytes a character, from bytes 56 and
        // 16 of the user record.
        for (size_t i = 0; i < name.size(); ++i)
            rec::putLe16(u.data(), 56 + i * 2, name[i]);
        for (size_t i = 0; i < id.size(); ++i)
            rec::putLe16(u.data(), 16 + i * 2, id[i]);
        u[129] = 4;      // department 256 + 4 = 260 (bits 6-7 of byte 131 = 1)
        u[131] = 0x40 | 0x10;  // second level: bits 4-5 = 1 → 256 + byte 121
        u[121] = 1;
        users.users[5] = u;
        // The key is the department level and the number: 260 on the first level, and on the
        // second 256 + 1 = 257.
        departments.names[{1, 260}] = "Sales";
        departments.names[{2, 257}] = "Shop";
    }

    DecodedRow decode(const Rec& r, bool live = false)
    {
        EventDecoder d(ctx);
        // One slot for each user address up to the capacity of 1000, for the entry times of the
        // interval search; 0xFFFF stands for no entry so far.
        std::vector<uint16_t> entries(1000, 0xFFFF);
        // admit() can set this to the entry time that decode() is to show; -1 means there is none.
        int shown = -1;
        // A refused record is reported but still decoded, so that the caller gets a row to
        // compare. The cast makes the code print as a number instead of a character.
        EXPECT_TRUE(d.admit(r.data(), entries, shown)) << int(r[1]);
        return d.decode(r.data(), 1, shown, live);
    }
    // The entry table is new on each call, so no record is judged by one that came before it.
    bool admitted(const Rec& r)
    {
        EventDecoder d(ctx);
        std::vector<uint16_t> entries(1000, 0xFFFF);
        int shown = -1;
        return d.admit(r.data(), entries, shown);
    }

    QuerySettings q;
    DecoderContext ctx;
    MemoryUserDirectory users;
    MemoryDepartmentDirectory departments;
    MemoryDoorDirectory doors;
    AreaNodeTable nodes;
};

}  // namespace

TEST_F(Decoder, CodeTable)
{
    // Hundredths of a degree: 3752 is shown as 37.5C. The record carries it high byte first in
    // bytes 62 and 63 (0x0E, 0xA8) and its complement in 64 and 65 (0xF1, 0x57). The row "no mask"
    // has 0xFAFA in the place of the reading.
    const uint16_t t = 3752;
    // In the code 17 rows, byte 13 at 0xFF means no door state, so the detail stays empty;
    // otherwise byte 14 tells a forced door (0x80) from one left open (0).
    struct Case {
        const char* what;
        Rec record;
        const char* status;
        // For the invalid card, bytes 17 and 18 are 0x1234 = 4660, shown with five digits, and
        // byte 93, 0xA4, appears as [04]. In the parking row byte 14 is the number 007 at the end.
        const char* detail;
        int sound;
        bool alarm, error;
        // Kept apart from the two confirmation flags: the invalid card asks for an error
        // confirmation but has 0x40000000, while the temperature row asks for one with 0x80000000.
        uint32_t itemData;
    } cases[] = {
        {"alarm without door state", event(17, {{13, 0xFF}, {14, 0x80}}), "(M17)**Alarming**", "", 0, true, false, 0x80000000},
        {"forced door", event(17, {{13, 0}, {14, 0x80}}), "(M17)**Alarming**", "Force Entrance", 15, true, false, 0x80000000},
        {"door open too long", event(17, {{13, 0}, {14, 0}}), "(M17)**Alarming**", "Door Open Timeout", 13, true, false, 0x80000000},
        {"no mask", event(59, {{62, 0xFA}, {63, 0xFA}, {64, 0xAF}, {65, 0xAF}}), "(M59)Card InhibitedNo Mask",
         "00000:00000", 2, false, true, 0x80000000},
        {"temperature", event(59, {{62, t >> 8}, {63, t & 0xFF}, {64, uint8_t(~t >> 8)}, {65, uint8_t(~t)}}),
         "(M59)Temperature High", "00000:00000(37.5C)", 2, false, true, 0x80000000},
        {"power off", event(20), "(M20)150E Power Off", "", 3, false, false, 0},
        {"power on", event(24), "(M24)150E Power On", "", 1, false, false, 0},
        {"invalid card", event(3, {{17, 0x12}, {18, 0x34}, {93, 0xA4}}), "(M03)Invalid card", "[04]04660:00000", 14, false, true, 0x40000000},
        {"fingerprint", event(56), "(M56)Fingerprint Identify Failed", "", 0, false, false, 0x40000000},
        {"egress", event(16), "(M16)Egress", "", 9, false, false, 0},
        {"door status", event(51), "(M51)Door Status(Open)", "(M51)Door Status(Open)", 9, false, false, 0},
        {"relay on", event(49, {{14, 2}}), "(M49)RelayON", "00000:00000 Alarm Relay", 1, false, false, 0},
        {"remote entrance", event(114, {{13, 1}}), "Remote Entrance", "(00000:00000)", 1, false, false, 0},
        {"parking", event(105, {{14, 7}}), "(M105)Car Parking Timeout", "(00000:00000)007", 2, false, false, 0},
    };
    for (const auto& c : cases) {
        const DecodedRow row = decode(c.record);
        EXPECT_EQ(c.status, row.cells[EventDecoder::Status].toStdString()) << c.what;
        EXPECT_EQ(c.detail, row.cells[EventDecoder::Detail].toStdString()) << c.what;
        EXPECT_EQ(c.sound, row.sound) << c.what;
        EXPECT_EQ(c.alarm, row.alarmConfirm) << c.what;
        EXPECT_EQ(c.error, row.errorConfirm) << c.what;
        EXPECT_EQ(c.itemData, row.itemData) << c.what;
        // Controller events share image 2; server messages have 1 and other record types 0.
        EXPECT_EQ(2, row.image) << c.what;
        EXPECT_EQ("10:20:30", row.cells[EventDecoder::Time].toStdString()) << c.what;
    }
    // Codes without a handler make no row.
    for (uint8_t code : {25, 42, 45, 57, 75, 99, 115, 249, 252, 255})
        EXPECT_FALSE(admitted(event(code))) << int(code);
}

TEST_F(Decoder, CardNumberFormsAndAccessDetail)
{
    // Bytes 17 and 18 give 0x0001 and bytes 56 and 57 give 0x2345 = 9029, hence 00001:09029. Read
    // as one number, 0x00012345 is 74565, padded with blanks to ten places.
    const Rec r = event(11, {{17, 0x00}, {18, 0x01}, {56, 0x23}, {57, 0x45}, {15, 0xC0}, {12, 5}});
    EXPECT_EQ("00001:09029", EventDecoder::formatCardNumber(r.data(), false, 0).toStdString());
    EXPECT_EQ("     74565", EventDecoder::formatCardNumber(r.data(), true, 0).toStdString());
    DecodedRow row = decode(r);
    EXPECT_EQ("In   (00001:09029)", row.cells[EventDecoder::Detail].toStdString());
    ctx.abaNum = true;
    row = decode(r);
    EXPECT_EQ("In   (     74565)", row.cells[EventDecoder::Detail].toStdString());
    // The user of bytes 11-12 fills number, name, departments and ID.
    EXPECT_EQ("0005", row.cells[EventDecoder::Num].toStdString());
    EXPECT_EQ("Alice", row.cells[EventDecoder::Name].toStdString());
    EXPECT_EQ("Sales", row.cells[EventDecoder::Department].toStdString());
    EXPECT_EQ("Shop", row.cells[EventDecoder::Department2].toStdString());
    EXPECT_EQ("E001", row.cells[EventDecoder::UserId].toStdString());
    // An address at or beyond the capacity leaves the user columns empty.
    ctx.userCapacity = 5;
    // With a capacity of 5 the valid addresses are 0 to 4, so address 5 is the first one refused.
    row = decode(r);
    EXPECT_TRUE(row.cells[EventDecoder::Num].isEmpty());
    EXPECT_TRUE(row.cells[EventDecoder::Name].isEmpty());
    // Department numbers are ten bits; numbers of 500 and above have no name.
    ctx.userCapacity = 1000;
    // Both two-bit fields are now 3: the first department becomes 768 + 4 = 772, the second 768 +
    // 1 = 769.
    users.users[5][131] = 0xC0 | 0x30;
    // The directory does have a name for 772, so the empty cell below comes from the limit of 500
    // and not from a failed look-up.
    departments.names[{1, 772}] = "Beyond";
    row = decode(r);
    EXPECT_EQ("Alice", row.cells[EventDecoder::Name].toStdString());
    EXPECT_TRUE(row.cells[EventDecoder::Department].isEmpty());
    EXPECT_TRUE(row.cells[EventDecoder::Department2].isEmpty());
}

TEST_F(Decoder, ServerMessagesAndOtherTypes)
{
    // In a server message byte 10 holds the message number, which the status shows as (L20); the
    // code in byte 1 plays no part.
    Rec login = event(0, {{98, 0}, {10, 20}, {11, 0xAA}});
    DecodedRow row = decode(login);
    EXPECT_EQ("(L20)Login", row.cells[EventDecoder::Status].toStdString());
    EXPECT_EQ("    Client", row.cells[EventDecoder::Name].toStdString());
    EXPECT_EQ(5, row.sound);
    EXPECT_EQ(1, row.image);
    Rec unknown = event(0, {{98, 0}, {10, 99}});
    row = decode(unknown);
    EXPECT_EQ("Unknow message from MCU !", row.cells[EventDecoder::Status].toStdString());
    // An unknown message is shown as a dump in hexadecimal: bytes 0 to 15, then after the dashes
    // bytes 96 to 99. 22 is the 34 of byte 0 and 63 is message 99. No blank stands between bytes 6
    // and 7, and the comparison is exact.
    EXPECT_EQ("22 00 03 1E 14 0A 01 0103 1A 63 00 00 00 00 00-- 03 64 00 00",
              row.cells[EventDecoder::Detail].toStdString());
    // A record type that is neither 0 nor 1 is admitted all the same and gives a row without a
    // status.
    Rec other = event(11, {{98, 7}});
    row = decode(other);
    EXPECT_TRUE(row.cells[EventDecoder::Status].isEmpty());
    EXPECT_EQ(0, row.image);
    // An impossible time makes no row.
    EXPECT_FALSE(admitted(event(11, {{8, 13}})));
    // Hour 24 is refused here, as month 13 is above.
    EXPECT_FALSE(admitted(event(11, {{5, 24}})));
}

TEST_F(Decoder, Code251KeepsItsTextAndClassApartFromThePosition)
{
    // Byte 10 is the 03 after the point in the status. Bytes 18, 21 and 22 together make 0x010203
    // = 66051, shown with seven digits in the name column.
    Rec r = event(251, {{10, 3}, {18, 0x01}, {21, 0x02}, {22, 0x03}, {99, 4}});
    const std::u16string text = u"Pump 7";
    for (size_t i = 0; i < text.size(); ++i)
        rec::putLe16(r.data(), 40 + i * 2, text[i]);
    EventDecoder d(ctx);
    // decode() is called without admit(), so no filter takes part, and -1 says that there is no
    // entry time.
    const DecodedRow row = d.decode(r.data(), 1, -1, true);
    EXPECT_EQ(0x10000000u, row.itemData);
    EXPECT_EQ("(M251.03)Pump 7", row.cells[EventDecoder::Status].toStdString());
    EXPECT_EQ("0066051", row.cells[EventDecoder::Name].toStdString());
    ASSERT_FALSE(row.reactions.empty());
    EXPECT_EQ(EventReaction::PopupPlan, row.reactions[0].kind);
    EXPECT_EQ(8u, row.reactions[0].mask);
    // Thirty bytes of text at most: fifteen characters with no terminator.
    for (size_t i = 0; i < 20; ++i)
        rec::putLe16(r.data(), 40 + i * 2, u'x');
    // Twenty characters were written from byte 40 on, but only bytes 40 to 69 are read. mid(9)
    // drops the nine characters of "(M251.03)".
    EXPECT_EQ(QString(15, 'x'), d.decode(r.data(), 1, -1, false).cells[EventDecoder::Status].mid(9));
}

TEST_F(Decoder, Filters)
{
    // Msg199Only keeps I/O-module point events within an enabled range only, and decides only
    // after the row was admitted (its live reactions run first).
    nodes.setNetFamily(0, 3, 14);
    q.Msg199Only = 1;
    // Slot 1 covers points 10 to 20. Point 15 passes and 21 does not, while code 11 fails with the
    // same point 15 because it is no point event.
    q.ChkDIRange[1] = 1;
    q.DIRangeStr[1] = 10;
    q.DIRangeEnd[1] = 20;
    const EventDecoder d(ctx);
    EXPECT_TRUE(d.keptByMsg199Only(event(54, {{12, 15}}).data()));
    EXPECT_FALSE(d.keptByMsg199Only(event(54, {{12, 21}}).data()));
    EXPECT_FALSE(d.keptByMsg199Only(event(11, {{12, 15}}).data()));
    // An alarm passes admit() although this setting is on: the filter is a separate question, put
    // through keptByMsg199Only().
    EXPECT_TRUE(admitted(event(17)));
    // The settings are reset by assignment, so the context's pointer to `q` stays good and nothing
    // is carried into the next filter.
    q = QuerySettings{};

    // The eight doors: with many areas the first key is compared with byte 96, the second with
    // the door (byte 19); an unset slot matches nothing.
    q.DoorName = 1;
    // The high byte is the first key, 3, and the low byte the door, 9.
    q.DoorSel[0] = 3 * 256 + 9;
    ctx.hugeDoorGroupMode = true;
    // Byte 92 is 7 here and the record still passes, since byte 96 is 3; in the next line byte 96
    // is 4 and it fails.
    EXPECT_TRUE(admitted(event(11, {{19, 9}, {92, 7}})));
    EXPECT_FALSE(admitted(event(11, {{19, 9}, {96, 4}})));
    EXPECT_FALSE(admitted(event(11, {{19, 0}})));
    ctx.hugeDoorGroupMode = false;
    // Without the many-areas mode byte 96 no longer decides: the record passes with 4 there, while
    // byte 2 still says 3.
    EXPECT_TRUE(admitted(event(11, {{19, 9}, {96, 4}})));
    EXPECT_FALSE(admitted(event(11, {{19, 0}})));
    q = QuerySettings{};

    // Door groups follow their links and stop at a group seen before.
    q.ChkDoorGroup = 1;
    q.DoorGroupSel = 1;
    q.DoorGroupSel2 = 1;
    // A group holds the number of the next group and its doors as bits. Group 1 has no door of its
    // own, so a match can only come through the link to group 2.
    doors.groups[{1, 1}] = {2, {0x00}};
    // Bit 1 of byte 1 is door 8 + 1 = 9; door 8 would be bit 0. The link back to group 1 closes a
    // ring in which the walk would never end if it did not remember the groups it has seen.
    doors.groups[{1, 2}] = {1, {0x00, 0x02}};  // door 9; links back to group 1
    EXPECT_TRUE(admitted(event(11, {{19, 9}})));
    EXPECT_FALSE(admitted(event(11, {{19, 8}})));
    // The right door is not enough: power-off, code 20, is refused even with door 9 in its record.
    EXPECT_FALSE(admitted(event(20, {{19, 9}})));
    q = QuerySettings{};

    // Card range and time window.
    q.CardOnly = 1;
    // The range is compared with the user address in bytes 11 and 12, so 5 lies inside and 7
    // outside.
    q.CardStart = 4;
    q.CardEnd = 6;
    EXPECT_TRUE(admitted(event(11, {{12, 5}})));
    EXPECT_FALSE(admitted(event(11, {{12, 7}})));
    // The egress event has address 5 as well, but is not a card event; the server message below is
    // refused too.
    EXPECT_FALSE(admitted(event(16, {{12, 5}})));
    EXPECT_FALSE(admitted(event(0, {{98, 0}, {10, 20}})));
    q = QuerySettings{};
    q.TimeLimit = 1;
    // The window opens at 10:21 and the event is from 10:20:30, so it comes too early; with the
    // start moved to 10:20 it is inside.
    q.HourStr = 10, q.MinStr = 21, q.HourEnd = 23, q.MinEnd = 59;
    EXPECT_FALSE(admitted(event(11)));
    q.MinStr = 20;
    EXPECT_TRUE(admitted(event(11)));
}

TEST_F(Decoder, IntervalSearchShowsTheEntryTime)
{
    q.InvalidMsgOnly = 1;
    q.EventChkInterval = 1;
    // Minutes between entry and exit; the limits below are minutes of the day, 0 to 1439 being the
    // whole of it.
    q.EventInterval = 30;
    q.EventInterStr = 0;
    q.EventInterEnd = 1439;
    q.EventIntervalPrompt = "Too long";
    EventDecoder d(ctx);
    // This table is shared by all the calls below. The entry at 08:00 is noted in the slot of user
    // 5, and the later records are measured against it, so their order matters.
    std::vector<uint16_t> entries(1000, 0xFFFF);
    int shown = -1;
    // Byte 10 is 0 for the entry and 1 in the two records that follow it. The entry makes no row
    // itself, but admit() must still see it.
    Rec in = event(11, {{12, 5}, {5, 8}, {4, 0}});
    EXPECT_FALSE(d.admit(in.data(), entries, shown));
    // Exactly 30 minutes after the entry is still allowed; the record at 08:31 is the first beyond
    // the limit.
    Rec quick = event(11, {{12, 5}, {10, 1}, {5, 8}, {4, 30}});
    EXPECT_FALSE(d.admit(quick.data(), entries, shown));
    Rec late = event(11, {{12, 5}, {10, 1}, {5, 8}, {4, 31}});
    ASSERT_TRUE(d.admit(late.data(), entries, shown));
    // `shown` was set by admit() to the entry time, which is why the text has 08:00 and not the
    // record's own 08:31.
    EXPECT_EQ("(08:00)Too long", d.decode(late.data(), 1, shown, false).cells[EventDecoder::Detail].left(15).toStdString());
    // A watched window only counts when it is switched on.
    q.EventZoneStr[0] = 400;
    // 400 to 600 minutes is 06:40 to 10:00, which holds both the entry (480) and the exit (511).
    // With its switch off the window changes nothing; once on, it hides the row.
    q.EventZoneEnd[0] = 600;
    EventDecoder d2(ctx);
    // The same record is admitted a second time, so reporting it did not clear the entry from the
    // table.
    EXPECT_TRUE(d2.admit(late.data(), entries, shown));
    q.EventChkZone[0] = 1;
    EventDecoder d3(ctx);
    EXPECT_FALSE(d3.admit(late.data(), entries, shown));
}

TEST_F(Decoder, LiveReactionsCarryTheirTexts)
{
    EventDecoder d(ctx);
    const Rec offline = event(31);
    const DecodedRow row = d.decode(offline.data(), 1, -1, true);
    ASSERT_EQ(1u, row.reactions.size());
    EXPECT_EQ(EventReaction::EmailAlert, row.reactions[0].kind);
    EXPECT_EQ("(M31)162/167H Off Line", row.reactions[0].text.toStdString());
    EXPECT_EQ(row.cells[EventDecoder::Status], row.reactions[0].text);
    // History rows ask for no reaction.
    EXPECT_TRUE(d.decode(offline.data(), 1, -1, false).reactions.empty());
    // Model 22 nodes carry a 64-bit card; the text shows its low half.
    Rec card = event(11, {{17, 0x00}, {18, 0x01}, {56, 0x23}, {57, 0x45}, {25, 0x01}});
    // Byte 25 is the top byte of the 64-bit number and the four known bytes are its low half,
    // 0x00012345. The text is therefore the same as for a short card, and the full number comes
    // back only through the pointer.
    uint64_t value = 0;
    EXPECT_EQ("00001:09029", EventDecoder::formatCardNumber(card.data(), false, 22, &value).toStdString());
    EXPECT_EQ(0x0100000000012345ull, value);
}

namespace {

// The script prints one record a line in hexadecimal. Lines that do not give exactly 100 bytes,
// such as the empty one after the last line feed, are passed over, so a caller that needs all
// records has to check the count.
std::vector<Rec> walkRecords()
{
    const auto r = testsupport::run(
        {testsupport::python(), (testsupport::sourceDir() / "tests/monitor/fixtures.py").string(), "walk"});
    EXPECT_EQ(0, r.exitCode) << r.err;
    std::vector<Rec> out;
    for (const QByteArray& line : QByteArray::fromStdString(r.out).split('\n')) {
        const QByteArray b = QByteArray::fromHex(line);
        if (b.size() != 100)
            continue;
        Rec rec{};
        std::memcpy(rec.data(), b.constData(), 100);
        out.push_back(rec);
    }
    return out;
}

// The string table of the English library itself, asked through its one export (not through
// the client's look-up, which falls back to the built-in texts), longest first.
std::vector<QString> englishStrings(uint32_t first, uint32_t last)
{
    const std::string path = (testsupport::binaryDir() / "bin/Language/English.so").string();
    void* lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    EXPECT_NE(lib, nullptr) << dlerror();
    if (!lib)
        return {};
    auto lookup = reinterpret_cast<DorielLanguageLookupFn>(dlsym(lib, "DorielLanguageLookup"));
    std::vector<QString> out;
    // If the export is not found the loop does not run and the list stays empty. Texts under three
    // characters are left out because so many statuses would start with them by chance.
    for (uint32_t id = first; lookup && id <= last; ++id)
        if (const char16_t* t = lookup(1, id, 0); t && std::char_traits<char16_t>::length(t) >= 3)
            out.push_back(QString::fromUtf16(t));
    // The texts were copied into QStrings above, so they outlive the library's handle. dlclose()
    // gives back only the reference taken here, not one held by the fixture.
    dlclose(lib);
    std::sort(out.begin(), out.end(), [](const QString& a, const QString& b) { return a.size() > b.size(); });
    return out;
}

}  // namespace

// Every row's status starts with a text of the language library; only the texts the decoder
// writes itself ("Unknow message from MCU !", "Enroll Successed", a code-251 text), a module
// state past the library's names ("(L54)State n") and a code-114 operation without a name
// ("(M114)") are its own.
TEST_F(Decoder, EveryCodeOperationAndMessageHasAStatusText)
{
    const std::vector<Rec> records = walkRecords();
    // 584 records in all. The last three counts are the module states 0 to 23, 0 to 24 and 0 to 6,
    // one group for each kind of module.
    ASSERT_EQ(256u + 16u + 256u + 24u + 25u + 7u, records.size());
    const std::vector<QString> library = englishStrings(10000, 10999);
    ASSERT_GT(library.size(), 300u);
    EventDecoder d(ctx);
    std::vector<uint16_t> entries(1000, 0xFFFF);
    int rows = 0;
    for (const Rec& r : records) {
        int shown = -1;
        if (!d.admit(r.data(), entries, shown))
            continue;  // codes without a row
        ++rows;
        const DecodedRow row = d.decode(r.data(), 1, shown, false);
        const QString status = row.cells[EventDecoder::Status];
        EXPECT_FALSE(status.trimmed().isEmpty())
            << "type " << int(r[98]) << " code " << int(r[1]) << " message " << int(r[10]);
        const bool moduleValue = r[98] == 0 && r[10] == 54 && r[11] <= 2;
        // Indexed by the module kind in byte 11: the first state without a name, which is also the
        // last one in the walk. `moduleValue` is tested first and keeps the index within 0 to 2.
        const int pastNamed[] = {23, 24, 6};
        if (moduleValue && r[14] == pastNamed[r[11]]) {
            EXPECT_EQ(status.toStdString(), "(L54)State " + std::to_string(r[14]));
            continue;
        }
        // Code 114 names only the remote entries and exits 1 to 4 (byte 13); another value
        // keeps the code's own mark.
        if (r[98] == 1 && r[1] == 114 && (r[13] < 1 || r[13] > 4)) {
            EXPECT_EQ(status.toStdString(), "(M114)");
            continue;
        }
        const bool own = status == "Unknow message from MCU !" || status == "Enroll Successed" ||
                         (r[98] == 1 && r[1] == 251 && status.startsWith("(M251."));
        const bool fromLibrary =
            std::any_of(library.begin(), library.end(), [&](const QString& t) { return status.startsWith(t); });
        EXPECT_TRUE(own || fromLibrary) << "type " << int(r[98]) << " code " << int(r[1]) << " message " << int(r[10])
                                        << " state " << int(r[14]) << ": " << status.toStdString();
        // The detail of code 58 should open with the text of the operation in byte 18, "Release
        // Door" for 0, and not with a bracket.
        if (r[98] == 1 && r[1] == 58) {
            EXPECT_FALSE(row.cells[EventDecoder::Detail].startsWith('(')) << "operation " << int(r[18]);
        }
    }
    // Refused records are skipped without a failure, so this makes sure that the loop has really
    // checked rows.
    EXPECT_GT(rows, 300);
}

TEST_F(Decoder, ServerMessageTextsOfTheModuleValuesAndTheFireStation)
{
    // Keyed by module kind (byte 11) and state (byte 14) of message 54.
    std::map<std::tuple<int, int>, DecodedRow> byKindState;
    EventDecoder d(ctx);
    for (const Rec& r : walkRecords())
        if (r[98] == 0 && r[10] == 54)
            byKindState[{r[11], r[14]}] = d.decode(r.data(), 1, -1, true);
    struct Case {
        int kind, state;
        const char* status;
        const char* num;
        int sound;
        // For the digital kinds 0x02 is normal and 0x01 active. For the analog kind 0x10 is
        // normal, 0x08 over and 0x04 under the limit; state 3 sets both limits, 0x0C.
        uint32_t mask;
    } cases[] = {
        {0, 0, "Normal", "007(Digital IO)", 1, 0x02},
        {0, 1, "Active Times Expired", "007(Digital IO)", 1, 0x01},
        {0, 22, "di22", "007(Digital IO)", 1, 0x01},
        {1, 0, "Normal", "007(Digital IO)", 1, 0x02},
        {1, 1, "Actives Times Expired!", "007(Digital IO)", 1, 0x01},
        {2, 0, "Normal", "007(Analog IO)", 0, 0x10},
        {2, 1, "Over alarm limit", "007(Analog IO)", 0, 0x08},
        {2, 2, "Under alarm limit", "007(Analog IO)", 0, 0x04},
        {2, 3, "AI-Alarm area", "007(Analog IO)", 0, 0x0C},
    };
    for (const Case& c : cases) {
        // at() throws if the walk lacks the pair, so a missing record fails the test instead of
        // comparing an empty row.
        const DecodedRow& row = byKindState.at({c.kind, c.state});
        EXPECT_EQ(c.status, row.cells[EventDecoder::Status].toStdString()) << c.kind << "/" << c.state;
        EXPECT_EQ(c.num, row.cells[EventDecoder::Num].toStdString());
        EXPECT_EQ("003", row.cells[EventDecoder::Station].toStdString());
        EXPECT_EQ(c.sound, row.sound);
        ASSERT_EQ(1u, row.reactions.size());
        EXPECT_EQ(EventReaction::PopupPlan, row.reactions[0].kind);
        EXPECT_EQ(c.mask, row.reactions[0].mask);
        EXPECT_EQ(7, row.reactions[0].point);
        // Only the analog kind shows a reading, filled up with blanks to eight characters.
        EXPECT_EQ(c.kind == 2 ? "12.38   " : "", row.cells[EventDecoder::Detail].toStdString());
    }
    EXPECT_EQ("(L26)Fire Event(TCP_IO)", decode(event(0, {{98, 0}, {10, 26}})).cells[EventDecoder::Status].toStdString());
    EXPECT_EQ("Name003", decode(event(0, {{98, 0}, {10, 26}})).cells[EventDecoder::Name].toStdString());
    EXPECT_EQ("Release Door", decode(event(58, {{18, 0}})).cells[EventDecoder::Detail].left(12).toStdString());
    EXPECT_TRUE(decode(event(58, {{18, 0x1F}})).cells[EventDecoder::Detail].startsWith("Enable Time Zone"));
}

TEST_F(Decoder, CardAccessTakesASnapshotAndTheMailboxPopsUp)
{
    const DecodedRow access = decode(event(11, {{11, 0}, {12, 5}}), true);
    // The reactions are searched, not indexed, so others may stand before or after the one wanted.
    // The snapshot has to carry the name of user 5.
    bool snapshot = false;
    for (const EventReaction& x : access.reactions)
        snapshot = snapshot || (x.kind == EventReaction::Snapshot && x.text == "Alice");
    EXPECT_TRUE(snapshot);
    const DecodedRow mailbox = decode(event(90, {{10, 2}, {14, 2}}), true);
    bool popup = false;
    // The mask is tested for the one bit 0x08, so further bits in it do no harm.
    for (const EventReaction& x : mailbox.reactions)
        popup = popup || (x.kind == EventReaction::PopupPlan && (x.mask & 0x08) && x.point == 2);
    EXPECT_TRUE(popup);
}
