// Ranges of users moved between the users file and stand-in controllers that keep them
// themselves: card-table controllers, and the later ones read with 0x87 or 0x1D and a begin-date
// read. Stored records are read back by tests/users/records.py (struct), controller memory by
// test command 9001, and set up with 9002.
#include "users/ControllerRangeTransfer.h"
#include "users/DownloadWalk.h"
#include "users/UserStore.h"

#include "core/AreaNodeTable.h"
#include "core/CJsonClient.h"
#include "core/OpenServer.h"

#include "platform/MessageService.h"

#include "tests/common/NetLibrary.h"
#include "tests/common/Standin.h"
#include "tests/common/StandinCommand.h"
#include "tests/common/TestSupport.h"

#include <TovrinNet.h>

#include <gtest/gtest.h>

#include <json/reader.h>

#include <sstream>

using namespace testsupport;

namespace {

constexpr int kArea = 1;

// Node 5 answers 0x1D with card-table entries; node 6 with site codes; node 22 is a multi-door
// controller (doors 10, 11, 12); node 23 is off-line.
std::string site(const std::string& faults = "[]")
{
    // The faults argument is spliced in as raw JSON, so it must be a whole array; the default asks
    // for none. Node 5 is in both areas, so a command sent to the wrong area would show up in area
    // 2's memory.
    return R"({"frame_faults": )" + faults + R"(, "areas": [{"area": 1, "name": "Range", "nodes": [
        {"node": 5, "model": 5, "card_table": true}, {"node": 6, "model": 5},
        {"node": 22, "model": 22, "status": "0000000000000000000A0B00000C"},
        {"node": 23, "model": 22, "online": false}]},
        {"area": 2, "name": "Other", "nodes": [{"node": 5, "model": 5, "card_table": true}]}]})";
}

// Keeps what the transfer reports to its view, so a test can compare it afterwards. steps runs on
// over both phases of a card-table read: 50 table frames and 3 users give 53.
struct View : RangeTransferView {
    std::vector<int> ranges, stored;
    int steps = 0, ends = 0;
    std::vector<std::pair<int, int>> beeps;
    void setRange(int count) override { ranges.push_back(count); }
    void step() override { ++steps; }
    void userStored(int user, const UserRecord&) override { stored.push_back(user); }
    void finished(bool) override { ++ends; }
    void beep(int hz, int ms) override { beeps.emplace_back(hz, ms); }
    void pause(int) override {}
};

// Members are built in the order they stand: standin first, since port asks it for its number,
// then link from ip and port. Transfers go over link while the users file lies in dir, so a test
// can check both ends.
struct Rig {
    explicit Rig(const std::string& fixture = site()) : standin("model", fixture)
    {
        // These families repeat the models in site(), and node 23's off-line mark repeats its
        // "online": false, so a change to the nodes there has to be made here too.
        for (auto [node, model] : {std::pair{5, 5}, {6, 5}, {22, 22}, {23, 22}})
            table.setNetFamily(kArea, size_t(node), uint8_t(model));
        table.setNetFamily(2, 5, 5);
        table.setOnline(kArea, 23, AreaNodeTable::kOffline);
    }
    Standin standin;
    QString ip = QStringLiteral("127.0.0.1");
    QString port = QString::number(standin.port());
    CJsonClient link{ip, port};
    AreaNodeTable table;
    TempDir dir;
    platform::ScriptedMessageService boxes;
    MessageQuestions ask;
    View view;

    std::string usersFile() const { return (dir / "Default.usr").string(); }
    UserStore store()
    {
        UserStoreConfig c;
        c.capacity = 1000;
        c.usersFile = QString::fromStdString(usersFile());
        c.pictureFolder = QString::fromStdString((dir / "PopGra").string()) + "/";
        return UserStore(c);
    }
    // A spec is address:site:card, as in 11:2:11, or address.field=value. ASSERT_EQ needs a void
    // function and ends only this one: after a failure here the test goes on.
    void records(const std::string& specs)
    {
        RunResult r = shell(python() + " " + (sourceDir() / "tests/users/records.py").string() + " cards "
                            + usersFile() + " " + specs);
        ASSERT_EQ(r.exitCode, 0) << r.err;
    }
    // The numeric fields of a stored user, read by struct.
    Json::Value fields(int addr)
    {
        RunResult r = shell(python() + " " + (sourceDir() / "tests/users/records.py").string() + " fields "
                            + usersFile() + " " + std::to_string(addr));
        EXPECT_EQ(r.exitCode, 0) << r.err;
        Json::Value v;
        std::istringstream in(r.out);
        in >> v;
        return v;
    }
    // Returns the count of users completed: 3 for a whole range of three, 1 when the second is
    // cancelled, 0 for an off-line controller. read true goes from the controller to the users
    // file, false the other way.
    int transfer(int node, int type, int start, int end, bool read, int info = 0)
    {
        UserStore s = store();
        ControllerRangeTransfer t(link, table, s, ask, UserDownload::Sources{}, view);
        ControllerRangeTransfer::Range r;
        r.area = kArea, r.node = node, r.type = type, r.controllerInfo = info, r.start = start, r.end = end,
        r.read = read;
        return t.Transfer(r);
    }
    Json::Value command(Json::Value cmd, int area = kArea)
    {
        cmd["Area"] = area;
        return testsupport::standinCommand(link, cmd);
    }
    Json::Value memory(int node, int area = kArea) { return testsupport::standinMemory(link, area, node); }
    // c_cmd and Node are set after the text is parsed, so the JSON needs to hold only the memory
    // to set. command adds the area, kArea here.
    void preset(int node, const std::string& json)
    {
        Json::Value c;
        std::istringstream(json) >> c;
        c["c_cmd"] = 9002;
        c["Node"] = node;
        command(c);
    }
    // Frames of a command the stand-in took.
    std::vector<Json::Value> frames(int cmd) const
    {
        std::vector<Json::Value> out;
        // An entry marked with a fault is left out, so an exchange broken on purpose doesn't count
        // as a frame taken.
        for (const Json::Value& e : standin.log())
            if (e.isMember("cmd") && e["cmd"].isInt() && e["cmd"].asInt() == cmd && !e.isMember("fault"))
                out.push_back(e);
        return out;
    }
    std::vector<std::string> texts() const
    {
        std::vector<std::string> out;
        for (const auto& b : boxes.boxes())
            out.push_back(b.text.toStdString());
        return out;
    }
};

}  // namespace

TEST(ControllerRangePeer, CardTableGivesSiteCodesBelow200AndLeavesOthers)
{
    Rig rig;
    rig.records("10:1:10 11:1:11 12:77:12");
    // Each user covers one case of the index: 7 is an ordinary entry, 199 the last, 250 beyond the
    // 200 entries.
    rig.preset(5, R"({"site": {"0": 100, "7": 4660, "199": 17185},
        "users": {"10": {"pin16": 4369, "card": 10, "site_index": 7, "access": 64, "group": 3,
                         "end": [30, 6, 15], "zone": 4, "level": 2},
                  "11": {"card": 11, "site_index": 199}, "12": {"card": 12, "site_index": 250}}})");
    EXPECT_EQ(rig.transfer(5, 4, 10, 12, true), 3);
    EXPECT_TRUE(rig.texts().empty());

    const auto reads = rig.frames(0x5D);
    ASSERT_EQ(reads.size(), 50u) << "200 entries, four a frame";
    // The first byte is the entry to start at and the second the count: 00 04 asks for entries 0
    // to 3, C4 04 for 196 to 199, so the last frame ends exactly at the table's end.
    EXPECT_EQ(reads.front()["data"].asString(), "0004");
    EXPECT_EQ(reads.back()["data"].asString(), "C404");

    // Entry 7 was preset to 4660, which is 0x1234; the index itself is kept in reserved4.
    const Json::Value u10 = rig.fields(10);
    EXPECT_EQ(u10["site_code"].asInt(), 0x1234);
    EXPECT_EQ(u10["reserved4"].asInt(), 7);
    EXPECT_EQ(u10["pin16"].asInt(), 4369);
    EXPECT_EQ(u10["pin32"].asInt(), 4369);
    EXPECT_EQ(u10["access"].asInt(), 64);
    EXPECT_EQ(u10["door_group"].asInt(), 3);
    EXPECT_EQ(u10["end_year"].asInt(), 2030);
    EXPECT_EQ(u10["end_month"].asInt(), 6);
    EXPECT_EQ(u10["end_day"].asInt(), 15);
    EXPECT_EQ(u10["time_zone"].asInt(), 4);
    EXPECT_EQ(u10["level"].asInt(), 2);
    EXPECT_EQ(rig.fields(11)["site_code"].asInt(), 17185) << "the last entry";
    // With no entry to look up, the 77 written by records stays, while the new index is stored all
    // the same.
    EXPECT_EQ(rig.fields(12)["site_code"].asInt(), 77) << "entry 250 is past the table";
    EXPECT_EQ(rig.fields(12)["reserved4"].asInt(), 250);
    EXPECT_EQ(rig.view.stored, (std::vector<int>{10, 11, 12}));
    EXPECT_EQ(rig.view.ranges, (std::vector<int>{50, 3}));
    EXPECT_EQ(rig.view.steps, 53);
}

TEST(ControllerRangePeer, NewerFirmwareReadsSiteCodesDirectly)
{
    // Information byte 0x91 on a type 5 controller: no card table; 0x90 still reads it.
    for (auto [info, tableReads] : {std::pair{0x91, 0u}, {0x90, 50u}}) {
        SCOPED_TRACE(info);
        Rig rig;
        rig.records("40:1:1");
        rig.preset(6, R"({"users": {"40": {"pin16": 7, "card": 8, "site": 21845, "end": [29, 2, 28]}}})");
        EXPECT_EQ(rig.transfer(6, 5, 40, 40, true, info), 1);
        EXPECT_EQ(rig.frames(0x5D).size(), tableReads);
        // User 40 is preset with a site and no site_index, so its stored site code is compared
        // only where the table is left alone.
        if (tableReads == 0) {
            EXPECT_EQ(rig.fields(40)["site_code"].asInt(), 21845);
            EXPECT_EQ(rig.fields(40)["end_year"].asInt(), 2029);
        }
    }
}

TEST(ControllerRangePeer, WriteSendsEachUsersOwnRecordToTheChosenControllerOnlyNotTheShownRecordToEveryArea)
{
    Rig rig;
    rig.records("10:1:10 11:2:11 12:3:12");
    EXPECT_EQ(rig.transfer(5, 4, 10, 12, false), 3);
    const Json::Value users = rig.memory(5)["users"];
    // The specs give sites 1, 2 and 3 to addresses 10, 11 and 12, hence a - 9. Differing values
    // would expose one record sent three times.
    for (int a : {10, 11, 12}) {
        EXPECT_EQ(users[std::to_string(a)]["card"].asInt(), a);
        EXPECT_EQ(users[std::to_string(a)]["site"].asInt(), a - 9);
    }
    const auto writes = rig.frames(0x33);
    ASSERT_EQ(writes.size(), 3u);
    for (const Json::Value& w : writes) {
        EXPECT_EQ(w["area"].asInt(), kArea);
        EXPECT_EQ(w["node"].asInt(), 5);
    }
    EXPECT_TRUE(rig.memory(5, 2)["users"].empty()) << "no other area gets the users";
    // This type 4 write makes no beep; the type 6 write further down makes one.
    EXPECT_TRUE(rig.view.beeps.empty());
}

TEST(ControllerRangePeer, MultiDoorReadTakesValidDatesOnly)
{
    Rig rig;
    rig.records("20:1:1 21:1:2 22:1:3 20.end_month=6 21.end_month=6 21.level=5");
    rig.preset(22, R"({"users": {
        "20": {"site": 8738, "card": 13107, "pin32": 12345678, "access": 196, "zone": 7, "level": 3,
               "end": [30, 12, 25], "begin": [95, 1, 1]},
        "21": {"end": [31, 13, 5], "level": 64, "begin": [24, 12, 31]},
        "22": {"end": [99, 1, 1], "begin": [24, 5, 0]}}})");
    EXPECT_EQ(rig.transfer(22, 6, 20, 22, true), 3);
    // Two exchanges for each user: 0x87 for the record and 0x2B for the begin date.
    EXPECT_EQ(rig.frames(0x87).size(), 3u);
    EXPECT_EQ(rig.frames(0x2B).size(), 3u);

    struct Want {
        int addr;
        std::vector<std::pair<const char*, int>> fields;
    };
    // The end date is judged field by field: for 31, 13, 5 the year and day are stored and the
    // month stays 6. The begin date stands or falls whole: 24, 5, 0 gives 2021-1-1, though its
    // month alone is in range. End year 99 is stored as 2079, and level 64 leaves the 5 from the
    // specs. pin16 is the low half of pin32: 12345678 is 0xBC614E, so 0x614E or 24910.
    const Want wants[] = {
        {20, {{"site_code", 8738}, {"card_code", 13107}, {"pin32", 12345678}, {"pin16", 12345678 & 0xFFFF},
              {"access", 196}, {"time_zone", 7}, {"level", 3}, {"end_year", 2030}, {"end_month", 12},
              {"end_day", 25}, {"begin_year", 2021}, {"begin_month", 1}, {"begin_day", 1}}},
        {21, {{"end_year", 2031}, {"end_month", 6}, {"end_day", 5}, {"level", 5},
              {"begin_year", 2024}, {"begin_month", 12}, {"begin_day", 31}}},
        {22, {{"end_year", 2079}, {"begin_year", 2021}, {"begin_month", 1}, {"begin_day", 1}}},
    };
    for (const Want& w : wants) {
        const Json::Value got = rig.fields(w.addr);
        for (auto [name, value] : w.fields)
            EXPECT_EQ(got[name].asInt(), value) << w.addr << " " << name;
    }
}

TEST(ControllerRangePeer, OtherModelsRead0x1DAndAnOfflineControllerNothing)
{
    Rig rig;
    rig.records("30:1:1 31:1:1");
    rig.preset(6, R"({"users": {"30": {"card": 300, "site": 301}}})");
    EXPECT_EQ(rig.transfer(6, 6, 30, 30, true), 1);
    EXPECT_EQ(rig.fields(30)["site_code"].asInt(), 301);
    EXPECT_EQ(rig.fields(30)["card_code"].asInt(), 300);
    EXPECT_TRUE(rig.frames(0x2B).empty());

    EXPECT_EQ(rig.transfer(23, 6, 31, 31, true), 0);
    // Node 23 is a model 22 controller, which would be read with 0x87; the first transfer used
    // 0x1D, so an empty 0x87 log speaks for the off-line one. The stored card 1 stays as it was.
    EXPECT_TRUE(rig.frames(0x87).empty());
    EXPECT_EQ(rig.fields(31)["card_code"].asInt(), 1);
}

TEST(ControllerRangePeer, Type6WriteSendsStoredRecordsAndBeeps)
{
    Rig rig;
    rig.records("30:5:300 31:6:310");
    EXPECT_EQ(rig.transfer(22, 6, 30, 31, false), 2);
    const Json::Value users = rig.memory(22)["users"];
    EXPECT_EQ(users["30"]["card"].asInt(), 300);
    EXPECT_EQ(users["31"]["card"].asInt(), 310);
    EXPECT_EQ(users["31"]["site"].asInt(), 6);
    // Two users, one beep: it doesn't sound for each user.
    EXPECT_EQ(rig.view.beeps, (std::vector<std::pair<int, int>>{{1500, 20}}));
}

TEST(ControllerRangePeer, CancelKeepsUsersStoredAndRetryRepeatsTheFrame)
{
    // The second user read closes the connection: Cancel ends the read after the first user.
    Rig cancel(site(R"([{"cmd": 29, "node": 6, "nth": 2, "action": "close"}])"));
    // Fault commands are decimal because JSON has no hex: 29 is 0x1D, 93 is 0x5D and 51 is 0x33.
    // The second 0x1D frame is the one for user 41.
    cancel.records("40:1:1 41:1:2 42:1:3");
    cancel.preset(6, R"({"users": {"40": {"card": 400}, "41": {"card": 410}, "42": {"card": 420}}})");
    cancel.boxes.answer(platform::IDCANCEL);
    EXPECT_EQ(cancel.transfer(6, 5, 40, 42, true, 0x91), 1);
    EXPECT_EQ(cancel.texts(), (std::vector<std::string>{"Communication error while download (01:006)"}));
    EXPECT_EQ(cancel.fields(40)["card_code"].asInt(), 400);
    // User 41 failed and the read ended there, so 41 and 42 keep their cards from the specs.
    EXPECT_EQ(cancel.fields(41)["card_code"].asInt(), 2);
    EXPECT_EQ(cancel.fields(42)["card_code"].asInt(), 3);

    // A card-table reply whose tail comes late is a failed exchange; Retry sends it again and
    // the late tail is never taken for the next reply.
    Rig retry(site(R"([{"cmd": 93, "node": 5, "nth": 3, "action": "late"}])"));
    retry.records("10:1:1");
    // The third table frame asks for entries 8 to 11, the very one that holds entry 9 for user 10.
    // A reply taken one entry or one frame off would show in the site code.
    retry.preset(5, R"({"site": {"8": 4242, "9": 4343}, "users": {"10": {"card": 5, "site_index": 9}}})");
    retry.boxes.answer(platform::IDRETRY);
    EXPECT_EQ(retry.transfer(5, 4, 10, 10, true), 1);
    EXPECT_EQ(retry.texts(), (std::vector<std::string>{"Communication error while download (01:005)"}));
    EXPECT_EQ(retry.fields(10)["site_code"].asInt(), 4343);

    // Cancel during a write stops at that user.
    Rig write(site(R"([{"cmd": 51, "node": 5, "nth": 2, "action": "close"}])"));
    write.records("10:1:10 11:1:11 12:1:12");
    write.boxes.answer(platform::IDCANCEL);
    // User 10 is written and counts; the write for 11 fails. A write's message names the user,
    // 00011, besides area and controller.
    EXPECT_EQ(write.transfer(5, 5, 10, 12, false, 0x91), 1);
    EXPECT_EQ(write.texts(), (std::vector<std::string>{"Communication error while download Area:Controller:User (01:005:00011)\n"}));
    EXPECT_FALSE(write.memory(5)["users"].isMember("12"));
}

TEST(ControllerRangePeer, AliasAndBeginDateAreStoredThenSentToNameTakers)
{
    Rig rig;
    rig.records("7:1:1");
    DownloadTargets targets;
    // One byte for each node, area after area; those left at 0 are not marked.
    std::array<uint8_t, DownloadTargets::kSize> marks{};
    for (int n : {6, 22, 23})
        marks[kArea * DownloadTargets::kAreaBytes + size_t(n)] = 1;
    targets.set(marks);
    DownloadLog log{QString::fromStdString((rig.dir / "DownloadLog.txt").string())};
    UserDownload dl(rig.link, rig.table, rig.ask, UserDownload::Sources{}, {});
    DownloadWalk walk{targets, log, rig.table, dl, rig.ask, nullptr, {}};
    UserStore store = rig.store();
    UserRecord rec;
    ASSERT_EQ(store.LoadUserRecord(7, rec), 1);
    rec.setText(UserRecord::Alias, UserRecord::AliasChars, QStringLiteral("Gate"));
    rec.setBeginDate(2026, 9, 3);
    // Node 23 is off-line: the stand-in does not answer it, and Cancel goes on.
    rig.boxes.answer(platform::IDCANCEL);
    // The result is 1 although node 23 failed: the single box checked below is the one answered
    // with Cancel.
    EXPECT_EQ(walk.DownloadAliasBeginDate(store, 7, rec), 1);

    const Json::Value f = rig.fields(7);
    EXPECT_EQ(f["begin_year"].asInt(), 2026);
    EXPECT_EQ(f["begin_month"].asInt(), 9);
    // Gate is 47 61 74 65, filled up with spaces (20) to 11 bytes.
    EXPECT_EQ(rig.memory(6)["users"]["7"]["alias"].asString(), "47617465202020202020" "20");
    EXPECT_EQ(rig.memory(6)["users"]["7"]["begin_flag"].asInt(), 1);
    const Json::Value begin = rig.memory(22)["users"]["7"]["begin"];
    ASSERT_EQ(begin.size(), 3u);
    // The year goes out less 2000: 2026 is sent as 26.
    EXPECT_EQ(begin[0].asInt(), 26);
    EXPECT_EQ(begin[1].asInt(), 9);
    EXPECT_EQ(begin[2].asInt(), 3);
    EXPECT_EQ(rig.texts(), (std::vector<std::string>{"Download User(00007) alias failed, please update f/w to 3.4 or later !"}));
}
