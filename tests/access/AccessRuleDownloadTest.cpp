// The access-rule engines against stand-in controllers: the bytes each model receives equal
// the frames Python builds from the frame tables, and the controllers keep the stored rules.
#include "tests/access/DownloadTestSupport.h"

#include "access/AccessRuleDownload.h"

#include "platform/Clock.h"

#include <cstdlib>
#include <map>

using namespace dltest;

namespace {

// Area 0: standard 3, twelve-zone 4, model 9 at 8, model 22 below firmware 0x27 at 5, model 22
// with names (sub-type 0xC2) at 6, model 21 at 7. Area 2: standard 3.
const char* const kSite = R"({"areas": [
  {"area": 0, "name": "Head", "nodes": [
    {"node": 3, "model": 5}, {"node": 4, "model": 10}, {"node": 8, "model": 9},
    {"node": 5, "model": 22, "status": "000000000000000026000000C2000000"},
    {"node": 6, "model": 22, "status": "000000000000000030000000C2000000"},
    {"node": 7, "model": 21}, {"node": 9, "model": 12}]},
  {"area": 2, "name": "Yard", "nodes": [{"node": 3, "model": 5}]}]})";

// The rules download_cases.py writes out.
HolidayTable holidays()
{
    HolidayTable t;
    // The day comes out as 1, 8, 15 or 22, so each pair is a real date in any month; entry 5, for
    // example, is month 6, day 35 % 28 + 1 = 8. The same rule has to hold in download_cases.py,
    // whose frames are compared with this table.
    for (int i = 0; i < HolidayTable::kEntries; ++i)
        t.set(i, i % 12 + 1, (i * 7) % 28 + 1);
    return t;
}

TimeZoneTable zones()
{
    TimeZoneTable t;
    for (int z = 0; z < TimeZoneTable::kZones; ++z) {
        TimeZoneRecord r;
        // Zones 3 and 4 share the value 40 and differ in the top bit, so both forms of the link
        // byte are sent; the other zones give their own number plus one, up to 64 for zone 63. A
        // twelve-zone controller has no zone 40, and the download test expects node 4 to hold 12
        // for zone 3 instead.
        r.setLinkByte(uint8_t(z == 3 ? 0x80 | 40 : z == 4 ? 40 : (z + 1) & 0x7F));
        r.setLevel(z);
        for (int d = 0; d < 7; ++d) {
            // The on time moves with the zone and the off time with the day, so a mix-up of either
            // index changes the bytes. Zone 63 on day 6 ends at 1080 - 6 = 1074, which the dump of
            // controller 3 is checked for.
            r.setOn(d, 480 + z);
            r.setOff(d, 1080 - d);
        }
        t.setZone(z, r);
    }
    return t;
}

// Two bytes come first, the second being the level, then 32 door bytes per area, so area a starts
// at 2 + 32 * a. Groups 1, 2 and 5 have a level or bits in area 1, while group 3 has a bit in area
// 0 alone. With door-group mode off area 1's bits are the ones sent, which is why controller 3
// ends up with three groups.
std::optional<AreaDoorGroupRecord> group(int g)
{
    AreaDoorGroupRecord r;
    if (g == 1)
        r.bytes[1] = 5;
    if (g == 2) {
        r.bytes[0] = 3;
        r.bytes[2 + 32 * 1 + 0] = 0x01;
        r.bytes[2 + 32 * 2 + 1] = 0x02;
    }
    if (g == 3)
        r.bytes[2] = 0x01;
    if (g == 5) {
        r.bytes[0] = 7;
        r.bytes[2 + 32 + 31] = 0xFF;
    }
    return r;
}

// Users 0-19: 2, 5 and 19 valid, with an alias and a begin date.
bool user(int u, UserRecord& r)
{
    // The record is reset first because a caller may pass one that still holds the previous user.
    // Users without access also return true: it is the record, not the result, that marks them as
    // not valid.
    r = UserRecord();
    if (u == 2 || u == 5 || u == 19) {
        r.setU8(UserRecord::Access, 0x40);
        r.setText(UserRecord::Alias, UserRecord::AliasChars, QString::asprintf("Alias%d", u));
        r.setBeginDate(2025, 9, u);
    }
    return true;
}

struct Rig {
    Net net;
    Standin standin{"model", kSite};
    Link link{standin.port()};
    AreaNodeTable table;
    ScriptDisplay ui;
    AccessRuleDownload::Sources src{[](HolidayTable& t) { t = holidays(); return true; },
                                    [](TimeZoneTable& t) { t = zones(); return true; }, group, user, false, 50000};
    Rig()
    {
        for (auto [a, n, m] : {std::tuple{0, 3, 5}, {0, 4, 10}, {0, 8, 9}, {0, 5, 22}, {0, 6, 22}, {0, 7, 21},
                               {0, 9, 12}, {2, 3, 5}})
            table.setNetFamily(size_t(a), size_t(n), uint8_t(m));
    }
    // Tests that change src do so before they call this, and build another engine after a later
    // change, so none of them relies on an existing engine noticing it.
    AccessRuleDownload engine() { return AccessRuleDownload(link.client, table, ui, src); }
};

}  // namespace

TEST(AccessRuleFrames, BuildersMatchTheFrameTables)
{
    const Json::Value want = pythonCases("download_cases.py");
    platform::LocalTime newYear{2027, 1, 1, 0, 0, 0, 0, 5};
    EXPECT_EQ(hex(AccessRuleDownload::clockFrame(3, 5, newYear)), want["clock_new_year"][0].asString());
    EXPECT_EQ(hex(AccessRuleDownload::clockFrame(3, 22, platform::LocalTime{2026, 12, 12, 16, 30, 0, 0, 6})),
              want["clock_pass_through"][0].asString());
    const HolidayTable h = holidays();
    // Each frame carries 16 entries, so the eighth starts at 112 and has just the entries 112 to
    // 119 of the table left to carry.
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(hex(AccessRuleDownload::holidayFrame(3, h, 16 * i)), want["holidays"][i].asString()) << i;
    for (auto [model, pass] : std::map<int, bool>{{5, false}, {9, true}, {10, true}, {11, true}, {16, true},
                                                  {18, true}, {20, true}, {21, true}, {22, true}, {12, false}})
        EXPECT_EQ(AccessRuleDownload::clockByPassThrough(model), pass) << model;
}

TEST(AccessRuleDownloads, ControllersReceiveThePythonFramesAndKeepTheRules)
{
    Rig rig;
    platform::ManualClock clock;
    // The weekday given here is 0, yet the frame must equal the one built above with weekday 5, so
    // the day of the week has to be worked out from the date: 1 January 2027 is a Friday, counting
    // from Sunday as 0.
    clock.set(platform::LocalTime{2027, 1, 1, 0, 0, 0, 0, 0});
    const Json::Value want = pythonCases("download_cases.py");
    AccessRuleDownload e = rig.engine();

    EXPECT_EQ(e.DownloadClock(0, 3), 1);
    EXPECT_EQ(framesTo(rig.standin, 0, 3, 0x28), strings(want["clock_new_year"]));
    const Json::Value d3 = rig.link.dump(0, 3);
    EXPECT_EQ(d3["clock"]["date"], array({26, 12, 31}));
    EXPECT_EQ(d3["clock"]["weekday"].asInt(), 5);
    EXPECT_EQ(e.DownloadClock(0, 6), 1);
    EXPECT_EQ(rig.link.dump(0, 6)["clock"]["cmd"].asInt(), 0x23);

    EXPECT_EQ(e.DownloadHolidays(0, 3), 1);
    EXPECT_EQ(framesTo(rig.standin, 0, 3, 0x2C), strings(want["holidays"]));
    EXPECT_EQ(e.DownloadHolidays(0, 8), 1);   // model 9 takes none
    EXPECT_TRUE(framesTo(rig.standin, 0, 8, 0x2C).empty());

    EXPECT_EQ(e.DownloadTimeZones(0, 4), 1);
    // A frame starts with its node number, so the script is told to build these for node 4 instead
    // of its usual node.
    EXPECT_EQ(framesTo(rig.standin, 0, 4, 0x2A), strings(pythonCases("download_cases.py", {"4"})["zones12"]));
    EXPECT_EQ(e.DownloadTimeZones(0, 3), 1);
    EXPECT_EQ(framesTo(rig.standin, 0, 3, 0x2A), strings(want["zones64"]));

    EXPECT_EQ(e.DownloadDoorGroups(0, 3), 1);
    EXPECT_EQ(e.DownloadDoorGroups(2, 3), 1);
    // framesTo picks out one command at a time, so the 0x32 frame and the 0x2B frames are fetched
    // apart and joined in the order the Python list has them.
    std::vector<std::string> groupFrames = framesTo(rig.standin, 0, 3, 0x32);
    for (const auto& f : framesTo(rig.standin, 0, 3, 0x2B))
        groupFrames.push_back(f);
    // Door-group mode off: area 1's bits go to every area.
    EXPECT_EQ(groupFrames, strings(want["groups_area1"]));
    // This controller is also node 3, so its bytes can be compared directly with those of area 0.
    // The first element is left out because it is the 0x32 frame, which the 0x2B filter does not
    // return.
    EXPECT_EQ(framesTo(rig.standin, 2, 3, 0x2B), std::vector<std::string>(groupFrames.begin() + 1, groupFrames.end()));
    for (int n : {4, 5, 7, 8})
        EXPECT_EQ(e.DownloadDoorGroups(0, n), 1);

    // What controller 3 keeps equals the stored rules.
    const Json::Value kept = rig.link.dump(0, 3);
    const HolidayTable h = holidays();
    ASSERT_EQ(kept["holidays"].size(), 120u);
    for (int i = 0; i < 120; ++i) {
        EXPECT_EQ(kept["holidays"][std::to_string(i)][0].asInt(), h.month(i));
        EXPECT_EQ(kept["holidays"][std::to_string(i)][1].asInt(), h.day(i));
    }
    ASSERT_EQ(kept["timezones"].size(), 64u);
    EXPECT_EQ(kept["timezones"]["3"]["link"].asInt(), 40);
    EXPECT_EQ(kept["timezones"]["63"]["days"][6][1].asInt(), 1074);
    ASSERT_EQ(kept["groups"].size(), 3u);
    EXPECT_EQ(kept["groups"]["1"]["level"].asInt(), 5);
    EXPECT_EQ(kept["groups"]["5"]["doors"].asString().substr(62), "FF");
    EXPECT_EQ(rig.link.dump(0, 4)["timezones"]["3"]["link"].asInt(), 12);
    EXPECT_TRUE(rig.link.dump(0, 4)["groups"].empty());

    // Nothing asked, every pause the controllers need.
    EXPECT_TRUE(rig.ui.asked.empty());
    std::map<int, int> pauses;
    for (int p : rig.ui.pauses)
        ++pauses[p];
    // One pause of 200 for each of the two controllers that took door groups. The pauses of 100
    // add up as 2 clocks, 8 holiday frames, 12 and 64 time zones, and 3 groups for each of those
    // two controllers; the door-group calls for nodes 4, 5, 7 and 8 add none.
    EXPECT_EQ(pauses[200], 2);
    EXPECT_EQ(pauses[100], 2 + 8 + 12 + 64 + 3 + 3);
}

TEST(AccessRuleDownloads, DoorGroupModeOnSendsEachAreaItsOwnBits)
{
    Rig rig;
    rig.src.hugeDoorGroupMode = true;
    AccessRuleDownload e = rig.engine();
    EXPECT_EQ(e.DownloadDoorGroups(0, 3), 1);
    const Json::Value want = pythonCases("download_cases.py");
    // No command is given as a filter, so any additional frame to the controller fails the
    // comparison too.
    std::vector<std::string> got = framesTo(rig.standin, 0, 3);
    EXPECT_EQ(got, strings(want["groups_area0"]));
}

TEST(AccessRuleDownloads, AliasesAndBeginDatesByModel)
{
    Rig rig;
    AccessRuleDownload e = rig.engine();
    // Model 22 below firmware 0x27: the information read only, and done.
    EXPECT_EQ(e.DownloadAliasAndStartDate(0, 5, 20), 1);
    EXPECT_EQ(framesTo(rig.standin, 0, 5), std::vector<std::string>{"0524"});
    // Model 21: nothing, done.
    EXPECT_EQ(e.DownloadAliasAndStartDate(0, 7, 20), 1);
    EXPECT_TRUE(framesTo(rig.standin, 0, 7).empty());
    // Model 22 with names: the two start frames, then alias and begin date of each valid user.
    EXPECT_EQ(e.DownloadAliasAndStartDate(0, 6, 20), 1);
    const auto f6 = framesTo(rig.standin, 0, 6);
    // One frame goes ahead of the two start frames, then users 2, 5 and 19 take two each: 3 + 6 =
    // 9.
    ASSERT_EQ(f6.size(), 3u + 2 * 3) << rig.standin.logText();
    EXPECT_EQ(f6[1], "062E00000000");
    EXPECT_EQ(f6[2], "062B00000000");
    const Json::Value u6 = rig.link.dump(0, 6)["users"];
    // The user numbers are JSON keys and sort as text, which puts "19" before "2".
    EXPECT_EQ(u6.getMemberNames(), (std::vector<std::string>{"19", "2", "5"}));
    EXPECT_EQ(u6["5"]["begin"], array({25, 9, 5}));
    EXPECT_EQ(u6["19"]["alias"].asString().substr(0, 14), QByteArray("Alias19").toHex().toUpper().toStdString());
    // Model 5: one 0x4D per valid user, begin flag set.
    rig.src.serverUsers = 15000;
    EXPECT_EQ(rig.engine().DownloadAliasAndStartDate(0, 3, 20), 1);
    const Json::Value u3 = rig.link.dump(0, 3)["users"];
    ASSERT_EQ(u3.size(), 3u);
    EXPECT_EQ(u3["2"]["begin_flag"].asInt(), 1);
    EXPECT_EQ(u3["19"]["begin"][2].asInt(), 19);
    EXPECT_TRUE(rig.ui.asked.empty());
    EXPECT_EQ(std::count(rig.ui.pauses.begin(), rig.ui.pauses.end(), 20), 6);
    // The walk ends at the client's user capacity: user 19 lies past it.
    rig.src.userCapacity = 19;
    EXPECT_EQ(rig.engine().DownloadAliasAndStartDate(0, 9, 20), 1);
    EXPECT_EQ(rig.link.dump(0, 9)["users"].size(), 2u);
}

TEST(AccessRuleDownloads, AliasesGoInTheSystemCodePageCutAtACharacterBoundary)
{
    // The name frame of model 5 carries 11 alias bytes, the alias frame of model 22 16; what
    // the stand-in keeps is decoded by Python's own codecs.
    const struct {
        // In code page 1252 each character is one byte, so the cuts fall after 11 and 16
        // characters. In 950 each of these characters takes two: 11 bytes hold five whole ones
        // with a byte to spare, which must not be filled with half a character, and 16 hold eight.
        const char* codePage;
        const char* codec;
        const char* alias;
        const char* name4D;
        const char* alias2E;
    } cases[] = {
        {"1252", "cp1252", "Zoë Müller-Østerg", "Zoë Müller-", "Zoë Müller-Øster"},
        {"950", "cp950", "陳大文王小明張三李", "陳大文王小", "陳大文王小明張三"},
    };
    const char* before = std::getenv("DORIEL_ACP");
    // The text is copied because setenv may invalidate the pointer that getenv returned; after the
    // loop that pointer serves just to tell whether the variable was set.
    const std::string saved = before ? before : "";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.codePage);
        setenv("DORIEL_ACP", c.codePage, 1);
        Rig rig;
        rig.src.serverUsers = 15000;
        const QString alias = QString::fromUtf8(c.alias);
        rig.src.user = [alias](int u, UserRecord& r) {
            // The shared rule runs first since it resets the record; the alias under test then
            // replaces the one of user 5, and the other users stay as they were.
            user(u, r);
            if (u == 5)
                r.setText(UserRecord::Alias, UserRecord::AliasChars, alias);
            return true;
        };
        ASSERT_EQ(rig.engine().DownloadAliasAndStartDate(0, 3, 20), 1);
        ASSERT_EQ(rig.engine().DownloadAliasAndStartDate(0, 6, 20), 1);
        for (const auto& [node, want] : {std::pair{3, c.name4D}, std::pair{6, c.alias2E}}) {
            const std::string hex = rig.link.dump(0, node)["users"]["5"]["alias"].asString();
            // Python decodes the kept bytes, drops trailing spaces so that padding does not count,
            // and writes UTF-8 straight to the binary output, which keeps the console encoding out
            // of the comparison with the literals above.
            const testsupport::RunResult back = testsupport::run(
                {testsupport::python(), "-c",
                 "import sys\nsys.stdout.buffer.write(bytes.fromhex(sys.argv[1]).decode(sys.argv[2]).rstrip(' "
                 "').encode())",
                 hex, c.codec});
            EXPECT_EQ(back.exitCode, 0) << hex << " " << back.err;
            EXPECT_EQ(back.out, want) << node << " " << hex;
        }
        EXPECT_TRUE(rig.ui.asked.empty());
    }
    if (before)
        setenv("DORIEL_ACP", saved.c_str(), 1);
    else
        unsetenv("DORIEL_ACP");
}

TEST(AccessRuleDownloads, AliasRefusalAboveFifteenThousandUsersIsShownAndLogged)
{
    Rig rig;
    rig.src.serverUsers = 15001;
    AccessRuleDownload e = rig.engine();
    EXPECT_EQ(e.DownloadAliasAndStartDate(0, 3, 20), 0);
    EXPECT_TRUE(framesTo(rig.standin, 0, 3).empty());
    ASSERT_EQ(rig.ui.logged.size(), 1u);
    EXPECT_TRUE(rig.ui.logged[0].startsWith("0:3 ")) << rig.ui.logged[0].toStdString();
    // The log entry is the displayed line with "0:3 " in front, so dropping four characters must
    // give the same text.
    EXPECT_EQ(rig.ui.lines.back(), rig.ui.logged[0].mid(4));
    rig.src.serverUsers = 15000;
    EXPECT_EQ(rig.engine().DownloadAliasAndStartDate(0, 3, 20), 1);
}

TEST(AccessRuleDownloads, RefusedFrameAsksAndCancelEnds)
{
    Rig rig;
    // Model 9 refuses time zones in the stand-in; a holiday frame to it is refused too.
    rig.table.setNetFamily(0, 8, 5);
    // One answer is scripted, a Retry. The second question finds none left and counts as Cancel,
    // hence two questions, two equal frames and a result of 0.
    rig.ui.answers = {true};
    AccessRuleDownload e = rig.engine();
    EXPECT_EQ(e.DownloadHolidays(0, 8), 0);
    ASSERT_EQ(rig.ui.asked.size(), 2u);
    EXPECT_EQ(rig.ui.asked[0], download::failureText(0, 8));
    // Retry sent the same bytes again, Cancel ended before the second frame.
    const auto f = framesTo(rig.standin, 0, 8);
    ASSERT_EQ(f.size(), 2u);
    EXPECT_EQ(f[0], f[1]);
}
