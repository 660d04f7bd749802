// The user card download against stand-in controllers of every family: what each controller
// holds afterwards equals the stored users as Python reads the users file, and the byte cases
// of the frame tables arrive exactly as Python builds them.
#include "tests/access/DownloadTestSupport.h"

#include "access/UserCardDownload.h"
#include "access/UserSnapshot.h"

#include "users/UserDownload.h"
#include "users/UserStore.h"

#include <algorithm>
#include <map>
#include <set>

using namespace dltest;

namespace {

constexpr int kArea = 1;

const char* const kSite = R"({"areas": [{"area": 1, "name": "Cards", "nodes": [
  {"node": 3, "model": 3, "info": "00030000000102030405060708090A0B0C0D0E0F10"},
  {"node": 5, "model": 5, "info": "00100005"}, {"node": 7, "model": 7, "info": "00100005"},
  {"node": 12, "model": 12, "info": "00100005"},
  {"node": 18, "model": 18, "status": "0000000000000000300A0B00000C0000"},
  {"node": 22, "model": 22, "status": "0000000000000000300A0B0000000000"},
  {"node": 10, "model": 10, "status": "00000000000000007400110081000000"},
  {"node": 9, "model": 9, "status": "00000000000000005001020304"},
  {"node": 40, "model": 9, "status": "0000000000000000700B0C0086000000"},
  {"node": 11, "model": 11, "status": "000000000000000070000D0C27000000"},
  {"node": 16, "model": 16, "status": "000000000000000070001000000000"},
  {"node": 21, "model": 21, "status": "0000000000000000700F0C0000000000"}]},
 {"area": 2, "name": "Lobby", "nodes": [
  {"node": 3, "model": 3},
  {"node": 9, "model": 9, "status": "0000000000000000700B0C0086000000"},
  {"node": 10, "model": 10, "status": "000000000000000070000D0E27000000"},
  {"node": 11, "model": 11, "status": "0000000000000000700D0C0E27"},
  {"node": 21, "model": 21, "status": "0000000000000000700F0C0000000000"},
  {"node": 18, "model": 18, "status": "0000000000000000300A0B00000C0000"},
  {"node": 22, "model": 22, "status": "0000000000000000300A0B00C5000000",
   "door_list": "000A0B0C0D0E0F101112131415161718191A"}]}]})";

struct Rig {
    Net net;
    testsupport::TempDir dir;
    Standin standin{"model", kSite};
    Link link{standin.port()};
    AreaNodeTable table;
    ScriptDisplay ui;
    QString usersFile = QString::fromStdString((dir / "users.usr").string());
    std::set<int> unloadable;
    userframes::GroupLoader groups;
    std::function<bool(int, UserDoorGroupSet&)> doorSets;
    int area = kArea;  // the controllers' area
    bool huge = false; // door groups and sets per area

    explicit Rig(const std::string& scenario)
    {
        const auto r = testsupport::run({testsupport::python(), script(), "write", scenario, dir.path().string()});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        table.setAreaName(kArea, QStringLiteral("Cards"));
    }
    static std::string script() { return (testsupport::sourceDir() / "tests/access/card_cases.py").string(); }

    int run(int node, int model, int capacity, int userCapacity, int serverUsers)
    {
        // The users file read once, as the dialog reads it.
        auto store = std::make_shared<UserStore>(UserStoreConfig{false, nullptr, userCapacity, usersFile, {}, 0});
        auto snapshot = std::make_shared<UserSnapshot>(*store);
        UserCardDownload::Sources src;
        src.user = [store, snapshot, skip = unloadable](int u, UserRecord& r) {
            return !skip.count(u) && snapshot->load(u, r);
        };
        src.group = groups;
        src.doorSet = doorSets;
        src.antiPassbackPath = usersFile + "anti";
        src.sitePath = usersFile + "Site";
        src.serverUsers = serverUsers;
        src.userCapacity = userCapacity;
        src.hugeDoorGroupMode = huge;
        UserCardDownload e(link.client, table, ui, src);
        return e.DownloadUserCards(area, node, model, capacity);
    }
    // Python's verdict on what the controller holds.
    std::string check(int node, int model, int capacity)
    {
        const auto path = dir / ("dump" + std::to_string(node) + ".json");
        testsupport::writeFile(path, link.dump(kArea, node).toStyledString());
        const auto r = testsupport::run({testsupport::python(), script(), "check", dir.path().string(),
                                         std::to_string(model), std::to_string(capacity), path.string()});
        return r.out + r.err;
    }
    std::vector<std::string> python(const std::string& what, int node, int capacity)
    {
        const auto r = testsupport::run(
            {testsupport::python(), script(), what, dir.path().string(), std::to_string(node), std::to_string(capacity)});
        Json::Value v;
        std::istringstream in(r.out);
        std::string errors;
        EXPECT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), in, &v, &errors)) << r.err;
        return strings(v);
    }
    std::vector<int> commands(int node)
    {
        std::vector<int> out;
        for (const auto& f : framesTo(standin, kArea, node))
            out.push_back(std::stoi(f.substr(2, 2), nullptr, 16));
        return out;
    }
};

}  // namespace

TEST(UserCardDownload, EveryFamilyHoldsTheStoredUsers)
{
    Rig rig("mixed");
    for (auto [node, model] : std::vector<std::pair<int, int>>{{5, 5}, {12, 12}, {3, 3}, {22, 22}, {18, 18}, {10, 10}, {9, 9}}) {
        SCOPED_TRACE(model);
        rig.table.setNetFamily(kArea, size_t(node), uint8_t(model));
        EXPECT_EQ(rig.run(node, model, 5000, 300, 300), 1);
        EXPECT_EQ(rig.check(node, model, 300), "OK\n");
    }
    EXPECT_TRUE(rig.ui.asked.empty());
    EXPECT_TRUE(rig.ui.notices.empty());
    EXPECT_EQ(rig.ui.lines.back(), "----  100%  ----");
    // Model 10 with sub-type 0x81 and firmware 0x74: the dates of users 0 to 299 follow.
    const Json::Value u10 = rig.link.dump(kArea, 10)["users"];
    EXPECT_EQ(u10["4"]["dates"][1].asInt(), (30 << 9) | (6 << 5) | 5);
    // Model 9's site table at 0x0020 holds the seven codes in order of first use.
    const Json::Value s9 = rig.link.dump(kArea, 9)["site"];
    std::set<int> codes;
    for (int i = 0; i < 7; ++i)
        codes.insert(s9[std::to_string(i)].asInt());
    EXPECT_EQ(codes, (std::set<int>{0x50, 0x51, 0x52, 0x53, 0x54, 0x55, 0x56}));
    EXPECT_EQ(s9["7"].asInt(), 0);
    EXPECT_EQ(s9.size(), 48u);
}

TEST(UserCardDownload, ZeroCapacitySendsInformationStatusAndSiteTableOnly)
{
    Rig rig("twenty");
    EXPECT_EQ(rig.run(3, 3, 0, 50000, 50000), 1);
    std::vector<int> want{0x12, 0x27};
    want.insert(want.end(), 50, 0x26);
    EXPECT_EQ(rig.commands(3), want);
}

TEST(UserCardDownload, BatchesAreThePythonFrames)
{
    Rig rig("twenty");
    EXPECT_EQ(rig.run(22, 22, 5000, 100, 5000), 1);
    EXPECT_EQ(framesTo(rig.standin, kArea, 22, 0x84), rig.python("frames84", 22, 100));
    std::vector<size_t> sizes;
    for (const auto& f : framesTo(rig.standin, kArea, 22, 0x84))
        sizes.push_back((f.size() / 2 - 4) / 26);
    EXPECT_EQ(sizes, (std::vector<size_t>{8, 8, 4}));
    // The erase of a 5,000-user server in ranges of 2,000.
    EXPECT_EQ(framesTo(rig.standin, kArea, 22, 0x85),
              (std::vector<std::string>{"16850000" "07D0", "168507D0" "0FA0", "16850FA0" "1387"}));
    EXPECT_EQ(rig.run(18, 18, 5000, 100, 5000), 1);
    EXPECT_EQ(framesTo(rig.standin, kArea, 18, 0x84).size(), 1u + 3u);   // the erase, then 8, 8, 4
    EXPECT_EQ(rig.run(5, 5, 5000, 100, 5000), 1);
    EXPECT_EQ(framesTo(rig.standin, kArea, 5, 0x29), rig.python("frames29", 5, 100));
    EXPECT_EQ(rig.check(5, 5, 100), "OK\n");
}

TEST(UserCardDownload, LastAddressAloneIsOneBatchOfOne)
{
    Rig rig("last");
    EXPECT_EQ(rig.run(5, 5, 5000, 100, 100), 1);
    const auto f = framesTo(rig.standin, kArea, 5, 0x29);
    EXPECT_EQ(f, rig.python("frames29", 5, 100));
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ(f[0].substr(4, 6), "006301");
}

TEST(UserCardDownload, CardNumberGoesHighPartFirst)
{
    Rig rig("cards");
    EXPECT_EQ(rig.run(18, 18, 5000, 10, 10), 1);
    const auto f = framesTo(rig.standin, kArea, 18, 0x84);
    ASSERT_EQ(f.size(), 2u);
    // Record from frame byte 4: address, then the card number's four 16-bit parts.
    EXPECT_EQ(f[1].substr(2 * (4 + 2), 16), "0001000200030004");
}

TEST(UserCardDownload, AntiPassbackNeverTakesMoreThanFiftyNineFrames)
{
    Rig rig("twenty");
    EXPECT_EQ(rig.run(7, 7, 20000, 20000, 20000), 1);
    EXPECT_EQ(framesTo(rig.standin, kArea, 7, 0x22).size(), 59u);
    EXPECT_EQ(rig.run(22, 22, 1001, 1001, 1001), 1);
    // 1,001 users take 126 bytes: the last partial byte is sent too.
    const auto f22 = framesTo(rig.standin, kArea, 22, 0x86);
    ASSERT_EQ(f22.size(), 2u);
    EXPECT_EQ(f22[1].substr(2 * 6, 2), "7E");
    EXPECT_EQ(rig.check(22, 22, 1001), "OK\n");
}

TEST(UserCardDownload, SiteCodesBeyondTheTableKeepTheReservedByte)
{
    Rig rig("sites");
    EXPECT_EQ(rig.run(7, 7, 5000, 201, 201), 1);
    const Json::Value u = rig.link.dump(kArea, 7)["users"];
    EXPECT_EQ(u["199"]["site_index"].asInt(), 199);
    EXPECT_EQ(u["200"]["site_index"].asInt(), 0x77);
    EXPECT_EQ(rig.check(7, 7, 201), "OK\n");
    // Model 5 keeps 100 entries and model 9 48: no index past the table is ever sent, not even
    // a reserved byte that names one.
    EXPECT_EQ(rig.run(5, 5, 5000, 201, 201), 1);
    const Json::Value u5 = rig.link.dump(kArea, 5)["users"];
    EXPECT_EQ(u5["99"]["site_index"].asInt(), 99);
    EXPECT_EQ(u5["100"]["site_index"].asInt(), 0);
    EXPECT_EQ(rig.check(5, 5, 201), "OK\n");
    EXPECT_EQ(rig.run(9, 9, 1000, 201, 201), 1);
    const Json::Value u9 = rig.link.dump(kArea, 9)["users"];
    EXPECT_EQ(u9["47"]["site_index"].asInt(), 47);
    EXPECT_EQ(u9["48"]["site_index"].asInt(), 0);
    EXPECT_EQ(u9["200"]["site_index"].asInt(), 0);
    EXPECT_EQ(rig.check(9, 9, 201), "OK\n");
}

TEST(UserCardDownload, AnAddressThatCannotBeLoadedStartsNoFrame)
{
    Rig rig("twenty");
    rig.unloadable = {5, 10, 11};
    EXPECT_EQ(rig.run(22, 22, 5000, 100, 100), 1);
    const Json::Value u22 = rig.link.dump(kArea, 22)["users"];
    EXPECT_EQ(u22.size(), 20u - 2u);
    EXPECT_FALSE(u22.isMember("5"));
    EXPECT_FALSE(u22.isMember("10"));
    // A standard batch ends before the address: user 0's batch carries 0-4, user 15 starts
    // the next one.
    EXPECT_EQ(rig.run(5, 5, 5000, 100, 100), 1);
    const auto f = framesTo(rig.standin, kArea, 5, 0x29);
    ASSERT_GE(f.size(), 2u);
    EXPECT_EQ(f[0].substr(4, 6), "000005");
    EXPECT_EQ(f[1].substr(4, 6), "000F0C");
    EXPECT_FALSE(rig.link.dump(kArea, 5)["users"].isMember("10"));
}

TEST(UserCardDownload, DoorGroupChainsEndAtARepeatedGroup)
{
    Rig rig("grouped");
    // Group 2 opens door 10 and links to 3; group 3 opens door 11 and links back to 2.
    rig.groups = [](int g, std::vector<uint8_t>& rec) {
        rec.assign(514, 0);
        if (g == 2) {
            rec[0] = 3;
            rec[2 + 32 + 10 / 8] = uint8_t(1u << (10 % 8));
        } else if (g == 3) {
            rec[0] = 2;
            rec[2 + 32 + 11 / 8] = uint8_t(1u << (11 % 8));
        }
        return true;
    };
    EXPECT_EQ(rig.run(22, 22, 5000, 8, 8), 1);
    const Json::Value u = rig.link.dump(kArea, 22)["users"];
    ASSERT_EQ(u.size(), 4u);
    EXPECT_EQ(u["1"]["mask"].asInt(), 0x0003);   // doors 10 and 11 are list entries 0 and 1
    EXPECT_EQ(u["0"]["mask"].asInt(), 0xFFFF);   // door group 0
}

// Model 9 keeps only "may pass its door" per user. The download of all users reads that from
// the user's door group with the groups it links to, as the editor's download of one user does
// for the same controller: either way the controller holds one answer for a user. (Read as one
// group without its links, a user whose group reaches the door only through a link was refused
// after a download of all users and let through after the editor's download.)
TEST(UserCardDownload, Model9PassesThroughLinkedGroupsAsTheEditorSends_DeviatesFromOneGroupOnly)
{
    Rig rig("linked");
    // Slot 1 (one-area mode), door 9 (the model-9 node, firmware below 0x66). Group 2 opens no
    // door and links to 3, which opens door 9; group 4 opens none and links to 5, which opens
    // none either.
    rig.groups = [](int g, std::vector<uint8_t>& rec) {
        rec.assign(514, 0);
        if (g == 2)
            rec[0] = 3;
        else if (g == 3)
            rec[2 + 32 + 9 / 8] = uint8_t(1u << (9 % 8));
        else if (g == 4)
            rec[0] = 5;
        return true;
    };
    rig.table.setNetFamily(kArea, 9, 9);
    ASSERT_EQ(rig.run(9, 9, 1000, 3, 3), 1);
    const auto byte = [](const std::string& frame, size_t pos) {
        return std::stoi(frame.substr(2 * pos, 2), nullptr, 16);
    };
    // The user writes: address BE, count 5, card, PIN, then site index and the access bits.
    std::map<int, int> engine;
    for (const std::string& f : framesTo(rig.standin, kArea, 9, 0x20))
        if (f.size() == 20 && byte(f, 4) == 5)
            engine[(byte(f, 2) << 8 | byte(f, 3)) - 0x80] = byte(f, 9) & 0xC0;

    auto store = std::make_shared<UserStore>(UserStoreConfig{false, nullptr, 3, rig.usersFile, {}, 0});
    UserDownload::Sources src;
    src.group = rig.groups;
    struct Questions : DownloadQuestions {
        std::vector<QString> texts;
        bool retry(const QString& t) override
        {
            texts.push_back(t);
            return false;
        }
        void notice(const QString& t) override { texts.push_back(t); }
    } ask;
    UserDownload editor(rig.link.client, rig.table, ask, src, {});
    const struct {
        int user;
        bool passes;
    } cases[] = {{0, true}, {1, true}, {2, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.user);
        UserRecord r;
        ASSERT_EQ(store->LoadUserRecord(c.user, r), 1);
        const int access = r.u8(UserRecord::Access) & 0xC0;
        ASSERT_NE(access, 0);
        ASSERT_EQ(engine.count(c.user * 5), 1u);
        EXPECT_EQ(engine[c.user * 5], c.passes ? access : 0);
        ASSERT_EQ(editor.DownloadUser(kArea, 9, c.user, r, true), 1);
        const auto sent = framesTo(rig.standin, kArea, 9, 0x83);
        ASSERT_FALSE(sent.empty());
        EXPECT_EQ(byte(sent.back(), 10) & 0x03, c.passes ? access >> 6 : 0);  // the access mode
        EXPECT_EQ(byte(sent.back(), 12) & 0x01, c.passes ? 1 : 0);            // the door mask
    }
    EXPECT_TRUE(rig.ui.asked.empty());
    EXPECT_TRUE(ask.texts.empty());
}

// The download of all users and the editor's download of one user give a two-door controller the
// same answer for each user: the user's own door set for door group 255 (not all doors, not
// group record 255), and both door-list entries for a group. (As written, the download of all
// users sent every door for group 255 on models 10, 11, 16 and 20, read group record 255 and the
// first door alone on model 9, and left out the node's own door of the own set on model 21: a
// user was let in or refused by whichever window sent last.)
TEST(UserCardDownload, TwoDoorControllersGetTheEditorsAnswerForOwnSetsAndBothDoors_DeviatesFromAllDoorsAndEntryZero)
{
    Rig rig("own");
    // Area 1 (one-area mode: slot 1). Group 2 opens door 12 alone; group record 255 opens none.
    rig.groups = [](int g, std::vector<uint8_t>& rec) {
        rec.assign(514, 0);
        if (g == 2)
            rec[2 + 32 + 12 / 8] = uint8_t(1u << (12 % 8));
        return true;
    };
    // The users' own sets: user 0 a door no controller here has, user 1 the first door of each
    // controller, user 3 door 12 alone, user 4 door 21 alone (node 21's own door, in neither
    // of its door-list entries). Model 20 goes the way of models 10, 11 and 16.
    const std::map<int, std::vector<int>> own = {{0, {200}}, {1, {9, 11, 17, 13, 16, 15}}, {3, {12}}, {4, {21}}};
    rig.doorSets = [own](int u, UserDoorGroupSet& s) {
        s = UserDoorGroupSet{};
        if (const auto it = own.find(u); it != own.end())
            for (int d : it->second)
                s.setDoor(kArea, d, true);
        return true;
    };
    // Node: model; its doors (first, second) from its status reply.
    const struct {
        int node, model;
        std::set<int> passing;  // the users let in
    } controllers[] = {
        {9, 9, {1}},           // doors 9, 9
        {40, 9, {1, 2, 3}},    // doors 11, 12
        {10, 10, {1}},         // doors 17, 17
        {11, 11, {1, 2, 3}},   // doors 13, 12
        {16, 16, {1}},         // doors 16, 16
        {21, 21, {1, 2, 3, 4}} // doors 15, 12
    };
    const auto byte = [](const std::string& frame, size_t pos) {
        return std::stoi(frame.substr(2 * pos, 2), nullptr, 16);
    };
    auto store = std::make_shared<UserStore>(UserStoreConfig{false, nullptr, 5, rig.usersFile, {}, 0});
    UserDownload::Sources src;
    src.group = rig.groups;
    src.doorSet = [&rig](int u, std::vector<uint8_t>& set) {
        UserDoorGroupSet s;
        rig.doorSets(u, s);
        set.assign(s.bytes.begin(), s.bytes.end());
        return true;
    };
    struct Questions : DownloadQuestions {
        std::vector<QString> texts;
        bool retry(const QString& t) override
        {
            texts.push_back(t);
            return false;
        }
        void notice(const QString& t) override { texts.push_back(t); }
    } ask;
    UserDownload editor(rig.link.client, rig.table, ask, src, {});
    for (const auto& c : controllers) {
        SCOPED_TRACE("node " + std::to_string(c.node));
        rig.table.setNetFamily(kArea, size_t(c.node), uint8_t(c.model));
        ASSERT_EQ(rig.run(c.node, c.model, c.model == 9 ? 1000 : 8, 5, 5), 1);
        // Per user: the access mode the download of all users left (model 9: the access bits of
        // its 5-byte record; the others: mode and mask of the short 0x83).
        std::map<int, std::pair<int, int>> engine;
        if (c.model == 9) {
            for (const std::string& f : framesTo(rig.standin, kArea, c.node, 0x20))
                if (f.size() == 20 && byte(f, 4) == 5)
                    engine[((byte(f, 2) << 8 | byte(f, 3)) - 0x80) / 5] = {byte(f, 9) >> 6, -1};
        } else {
            for (const std::string& f : framesTo(rig.standin, kArea, c.node, 0x83))
                engine[byte(f, 2) << 8 | byte(f, 3)] = {byte(f, 10) & 0x03, byte(f, 12)};
        }
        // Then the editor's download of each user to the same controller.
        std::vector<UserRecord> records(5);
        for (int u = 0; u < 5; ++u) {
            ASSERT_EQ(store->LoadUserRecord(u, records[size_t(u)]), 1);
            ASSERT_EQ(editor.DownloadUser(kArea, c.node, u, records[size_t(u)], true), 1) << u;
        }
        std::map<int, std::pair<int, int>> edited;
        for (const std::string& f : framesTo(rig.standin, kArea, c.node, 0x83))
            edited[byte(f, 2) << 8 | byte(f, 3)] = {byte(f, 10) & 0x03, byte(f, 12)};  // the last per user
        for (int u = 0; u < 5; ++u) {
            SCOPED_TRACE("user " + std::to_string(u));
            const int access = records[size_t(u)].u8(UserRecord::Access) >> 6;
            ASSERT_NE(access, 0);
            ASSERT_EQ(engine.count(u), 1u);
            ASSERT_EQ(edited.count(u), 1u);
            const int mode = c.passing.count(u) ? access : 0;
            EXPECT_EQ(engine[u].first, mode) << "the download of all users";
            EXPECT_EQ(edited[u].first, mode) << "the editor's download";
            if (c.model != 9) {
                EXPECT_EQ(engine[u].second, edited[u].second) << "the same doors";
            }
        }
    }
    EXPECT_TRUE(rig.ui.asked.empty());
    EXPECT_TRUE(rig.ui.notices.empty());
    EXPECT_TRUE(ask.texts.empty());
}

// A user's own door set is read where its doors are kept, by both downloads and for every family:
// with a door set per area the controller's area, else slot 1, where the door-set window marks
// the one area's doors whatever area the controller is on. (As written, the editor's download of
// one user read the controller's area in one-area mode, where no window marks a door: a user of
// its own set was refused by one window and let in by the other, and the zones of one user's
// doors came from two slots within one download.) A two-door status reply shorter than 17 bytes
// carries no sub-type: its data byte 12 picks no doors in either download.
TEST(UserCardDownload, OwnSetsAreReadInTheSlotTheirDoorsAreKeptIn_DeviatesFromTheControllersArea)
{
    constexpr int kLobby = 2;
    Rig rig("own");  // users 0-4: door groups 255, 255, 2, 255, 255
    rig.area = kLobby;
    rig.table.setAreaName(kLobby, QStringLiteral("Lobby"));
    // Group 2 opens door 14 in both slots.
    rig.groups = [](int g, std::vector<uint8_t>& rec) {
        rec.assign(514, 0);
        if (g == 2)
            for (int a : {1, kLobby})
                rec[size_t(2 + a * 32 + 14 / 8)] = uint8_t(1u << (14 % 8));
        return true;
    };
    // User 0: every door of slot 1, zone 5; user 1: every door of the lobby's slot, zone 7;
    // user 3: door 14 alone in both slots, zone 9; user 4: none.
    rig.doorSets = [](int u, UserDoorGroupSet& s) {
        s = UserDoorGroupSet{};
        for (int d = 0; d < 256; ++d) {
            if (u == 0 || u == 1) {
                s.setDoor(u == 0 ? 1 : kLobby, d, true);
                s.setZone(u == 0 ? 1 : kLobby, d, u == 0 ? 5 : 7);
            }
        }
        if (u == 3)
            for (int a : {1, kLobby}) {
                s.setDoor(a, 14, true);
                s.setZone(a, 14, 9);
            }
        return true;
    };
    auto store = std::make_shared<UserStore>(UserStoreConfig{false, nullptr, 5, rig.usersFile, {}, 0});
    struct Questions : DownloadQuestions {
        std::vector<QString> texts;
        bool retry(const QString& t) override
        {
            texts.push_back(t);
            return false;
        }
        void notice(const QString& t) override { texts.push_back(t); }
    } ask;
    const auto bytesOf = [](const std::string& hex) {
        std::vector<int> b;
        for (size_t i = 0; i + 1 < hex.size(); i += 2)
            b.push_back(std::stoi(hex.substr(i, 2), nullptr, 16));
        return b;
    };
    // What a controller was told of each user: access mode, door mask, zone byte, zone frame.
    struct Told {
        int mode = -1, mask = -1, zone = -1;
        std::vector<int> zones;
        bool operator==(const Told&) const = default;
    };
    using Views = std::map<int, Told>;
    // The frames to the node from `from` on (the stand-in's log, read once per call).
    const auto since = [&rig](int node, size_t from) {
        const auto all = framesTo(rig.standin, kLobby, node);
        return std::vector<std::string>(all.begin() + std::ptrdiff_t(std::min(from, all.size())), all.end());
    };
    const auto read = [&](int model, const std::vector<std::string>& frames) {
        Views v;
        // A user's record (the zone frame goes before or after it).
        const auto told = [&v](int u, int mode, int mask, int zone) {
            Told& t = v[u];
            t.mode = mode;
            t.mask = mask;
            t.zone = zone;
        };
        for (const auto& h : frames) {
            const auto b = bytesOf(h);
            if (b[1] == 0x83 && b.size() == 13) {
                told(b[2] << 8 | b[3], b[10] & 3, b[12], -1);
            } else if (b[1] == 0x83 && b.size() == 29) {
                told(b[3] << 8 | b[4], b[17] >> 6, b[19] << 8 | b[20], b[18]);
            } else if (b[1] == 0x84) {
                for (size_t i = 0; b.size() > 5 && i < size_t(b[3]); ++i) {
                    const size_t at = 4 + 26 * i;
                    told(b[at] << 8 | b[at + 1], b[at + 14] >> 6, b[at + 16] << 8 | b[at + 17], b[at + 15]);
                }
            } else if (model == 9 && b[1] == 0x20 && b.size() == 10 && b[4] == 5) {
                told(((b[2] << 8 | b[3]) - 0x80) / 5, b[9] >> 6, -1, -1);
            } else if (b[1] == 0x89) {
                v[b[3] << 16 | b[4] << 8 | b[5]].zones.assign(b.begin() + 8, b.end());
            } else if (b[1] == 0x57) {
                Told& t = v[b[2] << 8 | b[3]];
                t.mask = b[4] | b[5] << 8;
                t.zones.assign(b.begin() + 6, b.end());
            }
        }
        return v;
    };
    const struct {
        int node, model;
        int all;          // the mask of a set that opens every door
        int door14;       // the mask of door 14 (group 2, user 3)
    } controllers[] = {
        {9, 9, 7, 0},            // doors 11, 12
        {10, 10, 7, 2},          // doors 13, 14
        {11, 11, 7, 0},          // a short status reply: door 12 for both, not 12 and 14
        {21, 21, 7, 0},          // doors 15, 12
        {18, 18, 0xFFFF, 0},     // doors 10, 11, 12, then the node
        {22, 22, 0xFFFF, 0x10},  // the door list 10 to 25
        {3, 3, 0xFFFF, 0},       // every door the node's own
    };
    for (const bool huge : {false, true}) {
        rig.huge = huge;
        UserDownload::Sources src;
        src.group = rig.groups;
        src.hugeDoorGroupMode = huge;
        src.doorSet = [&rig](int u, std::vector<uint8_t>& set) {
            UserDoorGroupSet s;
            rig.doorSets(u, s);
            set.assign(s.bytes.begin(), s.bytes.end());
            return true;
        };
        UserDownload editor(rig.link.client, rig.table, ask, src, {});
        const int whole = huge ? 1 : 0, none = huge ? 0 : 1, zone = huge ? 7 : 5;
        for (const auto& c : controllers) {
            // With a set per area the slot is the controller's area on both counts: one two-door
            // and one multi-door controller pin it.
            if (huge && c.model != 10 && c.model != 22)
                continue;
            SCOPED_TRACE("huge " + std::to_string(huge) + ", node " + std::to_string(c.node));
            rig.table.setNetFamily(kLobby, size_t(c.node), uint8_t(c.model));
            const size_t before = since(c.node, 0).size();
            ASSERT_EQ(rig.run(c.node, c.model, c.model == 9 ? 1000 : 8, 5, 5), 1);
            const auto byEngine = since(c.node, before);
            for (int u = 0; u < 5; ++u) {
                UserRecord r;
                ASSERT_EQ(store->LoadUserRecord(u, r), 1);
                ASSERT_EQ(editor.DownloadUser(kLobby, c.node, u, r, true), 1) << u;
            }
            const Views engine = read(c.model, byEngine);
            const Views edited = read(c.model, since(c.node, before + byEngine.size()));
            for (int u = 0; u < 5; ++u) {
                SCOPED_TRACE("user " + std::to_string(u));
                if (c.model == 3 && u == 2)
                    continue;  // a door group of its own: no door-set frame
                ASSERT_EQ(engine.count(u), 1u);
                ASSERT_EQ(edited.count(u), 1u);
                Told e = engine.at(u), d = edited.at(u);
                if (c.model == 9) {
                    EXPECT_EQ(e.mode != 0, d.mode != 0) << "one answer";
                    d = {d.mode, d.mask & 7, -1, {}};
                } else if (c.model == 3) {
                    e.mode = d.mode = -1;  // the 0x57 carries no access mode
                } else {
                    EXPECT_EQ(e, d) << "one answer";
                }
                const int mask = u == whole ? c.all : u == none || u == 4 ? 0 : c.door14;
                if (c.model == 9) {
                    EXPECT_EQ(d.mode != 0, mask != 0);
                } else {
                    EXPECT_EQ(d.mask, mask);
                }
                if (u == 2)
                    continue;
                // The set's zones: door-list entry 0 in the zone byte, every entry in the zone frames.
                std::vector<int> zones(16, u == whole ? zone : 0);
                if (u == 3 && c.model == 22)
                    zones[4] = 9;  // door 14
                if (c.model == 18 || c.model == 22) {
                    EXPECT_EQ(d.zone, 0x80 | zones[0]);
                }
                if (c.model == 22 || c.model == 3) {
                    EXPECT_EQ(d.zones, zones);
                }
            }
        }
    }
    EXPECT_TRUE(rig.ui.asked.empty());
    EXPECT_TRUE(rig.ui.notices.empty());
    EXPECT_TRUE(ask.texts.empty());
}
