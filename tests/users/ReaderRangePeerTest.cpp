// Ranges of users moved between the users file and stand-in readers on a controller's bus, and
// the controller itself. The frames the stand-in logged are compared with frames built by
// tests/users/ranges.py from the frame tables; the reader's memory is read back with test
// command 9001 (preset with 9002); stored records are read from the users file by ranges.py.
#include "users/DownloadWalk.h"
#include "users/ReaderRangeTransfer.h"
#include "users/UserStore.h"

#include "core/AreaNodeTable.h"
#include "core/CJsonClient.h"
#include "core/OpenServer.h"

#include "tests/common/NetLibrary.h"
#include "tests/common/Standin.h"
#include "tests/common/StandinCommand.h"
#include "tests/common/TestSupport.h"

#include "platform/MessageService.h"

#include <TovrinNet.h>

#include <gtest/gtest.h>

#include <json/json.h>

#include <deque>
#include <sstream>

using namespace testsupport;

namespace {

// The one area of these tests. It must agree with the area in site(), with the slot that loadGroup
// fills, and with the "01" in the question texts.
constexpr int kArea = 1;

// Status data bytes: sub-type (data byte 12) in a reply of length byte 17.
std::string status(int sub)
{
    // Two hex digits and the closing zero, which is enough for a sub-type up to 255. The 24 zeros
    // before it are data bytes 0 to 11, so the sub-type lands at byte 12; two more bytes bring the
    // data to 15. The argument 44 is decimal and goes out as 2C.
    char b[3];
    std::snprintf(b, sizeof b, "%02X", sub);
    return std::string(24, '0') + b + "0000";
}

// Node 5: H-series readers 2 (answers memory reads with code 2) and 3. Node 6: reader 4 keeps
// 2048 users (sub-type 44) in short records. Node 7: reader 1 has room for 3 records only.
// Node 22: bus controller (sub-type 0xC5), reader 9 keeps long records. Node 23: a model-22
// controller of another sub-type. Nodes 18 and 19: controllers of long and short records.
// Nodes 8 and 9: H-series readers whose link fails once (closed, reply cut).
std::string site()
{
    std::ostringstream s;
    // The faults count frames of command 35 (0x23) to a node. On node 8 a write of three users
    // takes 12 table reads and 3 records, so the 16th frame is the first of the table write-back.
    // On node 9 the 13th frame is the first record read after the 12 table reads. A change in the
    // number of frames sent before these points moves the faults elsewhere.
    s << R"({"areas": [{"area": 1, "name": "Readers", "nodes": [
        {"node": 5, "model": 5, "bus": {"2": {"read_code": 2}, "3": {}}},
        {"node": 6, "model": 5, "bus": {"4": {"status": ")" << status(44) << R"(", "capacity": 4096}}},
        {"node": 7, "model": 5, "bus": {"1": {"capacity": 3}}},
        {"node": 8, "model": 5, "bus": {"1": {}}},
        {"node": 9, "model": 5, "bus": {"1": {}}},
        {"node": 22, "model": 22, "status": ")" << status(0xC5) << R"(",
         "bus": {"9": {"status": ")" << status(0xC0) << R"("}}},
        {"node": 23, "model": 22, "status": ")" << status(0) << R"(", "bus": {"9": {}}},
        {"node": 18, "model": 18, "status": ")" << status(0xC0) << R"("},
        {"node": 19, "model": 18, "status": "000000000000"}]}],
      "frame_faults": [{"cmd": 35, "node": 8, "nth": 16, "action": "close"},
                       {"cmd": 35, "node": 9, "nth": 13, "action": "late"}]})";
    return s.str();
}

// Text that does not parse fails the test, with the parser's errors and the text itself in the
// report, but the test goes on.
Json::Value parse(const std::string& text)
{
    Json::Value v;
    std::string errors;
    std::istringstream in(text);
    EXPECT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), in, &v, &errors)) << errors << text;
    return v;
}
// An empty indentation gives the JSON on a single line, as the script's input.
std::string text(const Json::Value& v)
{
    Json::StreamWriterBuilder w;
    w["indentation"] = "";
    return Json::writeString(w, v);
}
// Runs ranges.py through the shell, which splits `args` into words; callers rely on this when they
// append addresses with spaces between. `input` goes to the script's standard input.
std::string py(const std::string& args, const std::string& input = {})
{
    RunResult r = shell(python() + " " + (sourceDir() / "tests/users/ranges.py").string() + " " + args, input);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return r.out;
}
// Frames built by ranges.py, one per description.
std::vector<std::string> expected(const Json::Value& descriptions)
{
    std::vector<std::string> out;
    std::istringstream lines(py("frames", text(descriptions)));
    for (std::string l; std::getline(lines, l);)
        out.push_back(l);
    return out;
}

// Answers the questions from a queue (Cancel when it runs out) and keeps the texts.
struct Questions : DownloadQuestions {
    // Answers are taken from the front; true means Retry. With an empty queue the answer is
    // Cancel, so a transfer that fails without a prepared answer ends instead of repeating the
    // frame for ever.
    std::deque<bool> answers;
    std::vector<QString> asked, notices;
    bool retry(const QString& t) override
    {
        asked.push_back(t);
        if (answers.empty())
            return false;
        const bool a = answers.front();
        answers.pop_front();
        return a;
    }
    void notice(const QString& t) override { notices.push_back(t); }
};

// Records what a transfer tells its view. Only `users` is emptied by setRange; steps, finishes,
// beeps and pauses add up over several transfers on one Rig, so a test must check them before the
// next transfer or expect the sum. A range of -1 means that setRange was not called.
struct Progress : RangeTransferView {
    int range = -1, steps = 0;
    std::vector<int> users, pauses;
    std::vector<bool> finishes;
    std::vector<std::pair<int, int>> beeps;
    void setRange(int s) override
    {
        range = s;
        users.clear();   // the editor's list is emptied
    }
    void step() override { ++steps; }
    void userStored(int u, const UserRecord&) override { users.push_back(u); }
    void finished(bool read) override { finishes.push_back(read); }
    void beep(int hz, int ms) override { beeps.emplace_back(hz, ms); }
    void pause(int ms) override { pauses.push_back(ms); }
};

// Door groups: 5 has door 40 and links to 6, which has door 41; 7 has no door (area slot 1);
// 8 and 9 link to each other and have no door.
bool loadGroup(int g, std::vector<uint8_t>& rec)
{
    // A record is two bytes followed by 16 area slots of 32 bytes, one bit a door: 514 bytes in
    // all. Byte 0 is the number of the linked group, 0 for none.
    rec.assign(2 + 16 * 32, 0);
    if (g == 5) {
        rec[0] = 6;
        // Door 40 of area slot 1 is bit 0 of byte 2 + 32 + 5 = 39; door 41 in group 6 is bit 1 of
        // the same byte.
        rec[2 + 32 + 40 / 8] |= 1 << (40 % 8);
    } else if (g == 6) {
        rec[2 + 32 + 41 / 8] |= 1 << (41 % 8);
    } else if (g == 8 || g == 9) {
        // 17 - g makes 8 point to 9 and 9 to 8, a chain without an end, so whoever follows it has
        // to notice that it came back.
        rec[0] = uint8_t(17 - g);
    } else if (g != 7) {
        // The groups not set up here, 0 and 255 among them, are reported as not loaded.
        return false;
    }
    return true;
}

struct Rig {
    TempDir dir;
    Standin standin{"model", site()};
    QString ip = QStringLiteral("127.0.0.1");
    QString port = QString::number(standin.port());
    CJsonClient link{ip, port};
    AreaNodeTable table;
    std::string usersFile = (dir / "Default.usr").string();
    // The lambda is called at once; it reads `usersFile`, which therefore has to be declared above
    // the store.
    UserStore store{[this] {
        UserStoreConfig c;
        c.capacity = 50000;
        c.usersFile = QString::fromStdString(usersFile);
        return c;
    }()};
    Questions ask;
    MessageQuestions boxes;   // the operator's boxes, for the tests that look at them
    // Must stay above `transfer`, whose initialiser chooses between the two question handlers by
    // it. The constructor's value replaces the false given here before that choice is made.
    bool viaBoxes = false;
    Progress progress;
    std::vector<QString> logged;
    // The cast gives both sides of the choice the common base type, so the result refers to
    // `boxes` or `ask` themselves.
    ReaderRangeTransfer transfer{link, table, store, viaBoxes ? static_cast<DownloadQuestions&>(boxes) : ask,
                                 progress,
                                 UserDownload::Sources{{}, loadGroup, false, 50000},
                                 [this](int a, int n, const QString& t) {
                                     // A logged line is kept with its area and node in front, such
                                     // as "1:5 User(00011) ...".
                                     logged.push_back(QString::asprintf("%d:%d ", a, n) + t);
                                 }};

    explicit Rig(const Json::Value& users = Json::Value(Json::objectValue), bool askInBoxes = false)
        : viaBoxes(askInBoxes)
    {
        // The node table is filled by hand, so these pairs must agree with the models in site().
        // This and the writing of the users file happen after store and transfer have been
        // constructed.
        for (auto [node, model] : {std::pair{5, 5}, {6, 5}, {7, 5}, {8, 5}, {9, 5}, {22, 22}, {23, 22}, {18, 18},
                                   {19, 18}})
            table.setNetFamily(kArea, size_t(node), uint8_t(model));
        py("write " + usersFile, text(users));
    }
    // Taken by value because the area is added to the command before it is sent.
    Json::Value command(Json::Value cmd)
    {
        cmd["Area"] = kArea;
        return testsupport::standinCommand(link, cmd);
    }
    Json::Value dump(int node) { return testsupport::standinMemory(link, kArea, node); }
    // Sets the memory of readers on the node's bus; `bus` is keyed by reader number. Memory is
    // given as hex text under its decimal start address.
    void preset(int node, const Json::Value& bus)
    {
        Json::Value c;
        c["c_cmd"] = 9002;
        c["Node"] = node;
        c["bus"] = bus;
        command(c);
    }
    // The n bytes from the node byte on of each frame to the node, in order.
    std::vector<std::string> frames(int node)
    {
        // Dropping four hex digits removes the two bytes before the node byte. The log covers the
        // whole life of the Rig, so a second transfer to a node adds to the frames of the first.
        // Test commands do not count among them: a `dump` between a transfer and this call leaves
        // the number unchanged.
        std::vector<std::string> out;
        for (const Json::Value& e : standin.log())
            if (e["kind"].asString() == "frame" && e["node"].asInt() == node && e.isMember("code"))
                out.push_back(e["raw"].asString().substr(4));
        return out;
    }
    // Reads the named users from the file on disk; the result is keyed by the address as text.
    Json::Value stored(std::initializer_list<int> addrs)
    {
        std::string args = "read " + usersFile;
        for (int a : addrs)
            args += " " + std::to_string(a);
        return parse(py(args));
    }
    // Has the script decode an H-series reader's memory. "sites" is the site table, and each user
    // named gives [card, PIN, site index]. An empty list of users gives the table alone.
    Json::Value memory(int node, int reader, std::initializer_list<int> users)
    {
        std::string args = "mem " + dump(node)["bus"][std::to_string(reader)]["mem"].asString();
        for (int u : users)
            args += " " + std::to_string(u);
        return parse(py(args));
    }
};

// Starts a frame description for ranges.py; callers add the fields of its form. Reader 0 is left
// in place for frames to the controller itself.
Json::Value frameOf(const char* form, int node, int reader = 0)
{
    Json::Value s;
    s["form"] = form;
    s["node"] = node;
    s["reader"] = reader;
    return s;
}
// The frames that read the whole site table: 12 blocks of 4 codes are 48 entries of two bytes,
// which lie at 32 to 127. User records follow from 128.
Json::Value siteReads(int node, int reader)
{
    Json::Value out(Json::arrayValue);
    for (int b = 0; b < 12; ++b) {
        Json::Value s = frameOf("site_read", node, reader);
        s["block"] = b;
        out.append(s);
    }
    return out;
}
// A user of the users file with a distinct value in the fields the transfers carry.
Json::Value user(int site, int card, int pin, int access, int group = 0)
{
    Json::Value u;
    u["site_code"] = site;
    u["card_code"] = card;
    u["pin16"] = pin;
    // The two PIN fields start out equal. Both are set so that a record form carrying either of
    // them can be checked from the same user.
    u["pin32"] = pin;
    u["access"] = access;
    u["door_group"] = group;
    // The two halves differ, so a transfer that clears only the lower one can be told from one
    // that keeps or clears the whole.
    u["card_high"] = 0x12345678;
    u["time_zone"] = 3;
    u["level"] = 2;
    u["end_year"] = 2031;
    u["end_month"] = 12;
    u["end_day"] = 25;
    u["anti_passback"] = 1;
    // The range transfers do not carry the name. Finding it after a read shows that the stored
    // record was updated and not replaced.
    u["name"] = "Keep";
    return u;
}
// Between head and tail a test puts the part that names the direction, area and node.
const QString kQuestionHead = QStringLiteral("Communication error !\nPlease check hardware or controller  !");
const QString kQuestionTail = QStringLiteral("On the LAN, Must have and only have one master node !");

}  // namespace

// Checks where H-series records lie, how a record points into the site table, and which parts of a
// stored user a read leaves alone.
TEST(ReaderRangePeer, HSeriesReadTakesPagedRecordsAndTheSiteTableAcceptingCode2)
{
    Json::Value users;
    for (int u : {23, 24, 25})
        users[std::to_string(u)] = user(0x0777, 1, 1, 0x04);
    Rig rig(users);
    // Reader 2: site entries 0 and 5; user 23 (memory 243) has index 63, past the table.
    Json::Value bus;
    bus["2"]["mem"]["32"] = "0101";
    bus["2"]["mem"]["42"] = "1234";
    // The last byte holds the mode in its top two bits and the site index in the lower six. BF is
    // mode 2 with index 63, and since the table ends at 47 the user keeps the stored site code
    // 0x0777. For the next two, 45 is mode 1 with index 5 (code 0x1234) and 40 is mode 1 with
    // index 0 (code 0x0101).
    bus["2"]["mem"]["243"] = "55556666BF";
    bus["2"]["mem"]["248"] = "1111222245";
    // User 25 would lie at 128 + 5 * 25 = 253 and run over 256, so its record starts at 256
    // instead. User 24, at 248 to 252, is the last before the boundary.
    bus["2"]["mem"]["256"] = "3333444440";
    rig.preset(5, bus);

    EXPECT_EQ(rig.transfer.ReadUsersFromController(kArea, 5, 2, 0, 0, 23, 25), 3);
    EXPECT_TRUE(rig.ask.asked.empty());

    Json::Value descriptions = siteReads(5, 2);
    for (int u : {23, 24, 25}) {
        Json::Value s = frameOf("record_read", 5, 2);
        s["user"] = u;
        descriptions.append(s);
    }
    EXPECT_EQ(rig.frames(5), expected(descriptions));
    // User 24 lies at 248 and user 25 at 256.
    EXPECT_EQ(rig.frames(5)[13], "052305021200F805");
    // Frames 0 to 11 read the table and 12 reads user 23, so 13 and 14 are users 24 and 25. 00F8
    // is 248 and 0100 is 256.
    EXPECT_EQ(rig.frames(5)[14], "0523050212010005");

    const Json::Value got = rig.stored({23, 24, 25});
    struct Want {
        int user, card, pin, site, access;
    };
    // Only the top two bits of the access byte come from the reader. The stored 0x04 stays, so
    // mode 2 gives 0x84 and mode 1 gives 0x44.
    for (const Want& w : {Want{23, 0x5555, 0x6666, 0x0777, 0x84}, Want{24, 0x1111, 0x2222, 0x1234, 0x44},
                          Want{25, 0x3333, 0x4444, 0x0101, 0x44}}) {
        SCOPED_TRACE(w.user);
        const Json::Value& r = got[std::to_string(w.user)];
        EXPECT_EQ(r["card_code"].asInt(), w.card);
        EXPECT_EQ(r["pin16"].asInt(), w.pin);
        EXPECT_EQ(r["pin32"].asInt(), w.pin);
        EXPECT_EQ(r["site_code"].asInt(), w.site);
        EXPECT_EQ(r["access"].asInt(), w.access);
        EXPECT_EQ(r["card_high"].asUInt(), 0x12340000u);   // bits 32-47 cleared
        EXPECT_EQ(r["time_zone"].asInt(), 3);
        // The name is compared as the hex of its first two UTF-16 characters, "K" and "e", low
        // byte first.
        EXPECT_EQ(r["name"].asString().substr(0, 8), "4b006500");
    }
    EXPECT_EQ(rig.progress.range, 3);
    // The twelve table blocks are steps of their own, besides the three users.
    EXPECT_EQ(rig.progress.steps, 12 + 3);
    EXPECT_EQ(rig.progress.users, (std::vector<int>{23, 24, 25}));
    // One tone of 3000 Hz for half a second closes a read that ran to its end; a cancelled read
    // gives none.
    EXPECT_EQ(rig.progress.beeps, (std::vector<std::pair<int, int>>{{3000, 500}}));
    EXPECT_EQ(rig.progress.finishes, std::vector<bool>{true});
}

// Checks both limits, 1024 users for H-series memory and 2048 for reader 4, with ranges that begin
// below the limit and end above it. The users past the limit are dropped without an error, and the
// result counts only those transferred.
TEST(ReaderRangePeer, TheEndIsCutBelowTheLimitNotAtItAsUser1024WouldBeReadFromPastTheTable)
{
    Json::Value users;
    for (int u : {1022, 1023, 1024, 2046, 2047, 2048, 2049})
        users[std::to_string(u)] = user(0x0101, u, u, 0xC0);
    Rig rig(users);
    Json::Value bus;
    bus["2"]["mem"]["32"] = "0101";
    rig.preset(5, bus);
    const Json::Value before = rig.stored({1024});

    // H-series memory holds users 0-1023: user 1024 would be read from past the table.
    EXPECT_EQ(rig.transfer.ReadUsersFromController(kArea, 5, 2, 1, 0, 1022, 1030), 2);
    const auto f5 = rig.frames(5);
    // Twelve table blocks and users 1022 and 1023; nothing is sent for 1024 to 1030.
    ASSERT_EQ(f5.size(), 14u);
    Json::Value last(Json::arrayValue);
    for (int u : {1022, 1023}) {
        Json::Value s = frameOf("record_read", 5, 2);
        s["user"] = u;
        last.append(s);
    }
    EXPECT_EQ(std::vector<std::string>(f5.end() - 2, f5.end()), expected(last));
    EXPECT_EQ(rig.stored({1024}), before);
    // The reader's record of user 1023 was not preset and reads as zeros, so card 0 in place of
    // 1023 proves that the last permitted user was stored.
    EXPECT_EQ(rig.stored({1023})["1023"]["card_code"].asInt(), 0);

    // Reader 4 keeps 2048 users: 2048 and 2049 are passed over.
    EXPECT_EQ(rig.transfer.WriteUsersToController(kArea, 6, 4, 8, 0, 1, 2046, 2049), 2);
    const Json::Value kept = rig.dump(6)["bus"]["4"]["users"];
    EXPECT_EQ(kept.getMemberNames(), (std::vector<std::string>{"2046", "2047"}));
    EXPECT_EQ(kept["2047"]["form"].asString(), "short");
    EXPECT_EQ(rig.frames(6).size(), 3u);   // status, two users
}

// Checks the order of an H-series write: table read, user records, table write-back. Codes already
// in the table keep their entry, while a new one is given the highest free entry.
TEST(ReaderRangePeer, ANewSiteCodeTakesTheLastFreeEntryAndTheTableFollowsTheUsers)
{
    Json::Value users;
    users["10"] = user(0x0101, 0xA10, 0xB10, 0);
    users["11"] = user(0x0999, 0xA11, 0xB11, 0);
    users["12"] = user(0x0202, 0xA12, 0xB12, 0);
    Rig rig(users);
    Json::Value bus;
    bus["3"]["mem"]["32"] = "01010202";
    bus["3"]["mem"]["126"] = "4747";   // entry 47 taken: the last free one is 46
    rig.preset(5, bus);

    EXPECT_EQ(rig.transfer.WriteUsersToController(kArea, 5, 3, 1, 0, 1, 10, 12), 3);

    Json::Value descriptions = siteReads(5, 3);
    // Code 0x0101 is found at entry 0 and 0x0202 at entry 1; 0x0999 is new and goes to 46, because
    // 47 is in use.
    const int index[] = {0, 46, 1};
    for (int u = 10; u <= 12; ++u) {
        Json::Value s = frameOf("record_write", 5, 3);
        s["user"] = u;
        s["card"] = users[std::to_string(u)]["card_code"];
        s["pin"] = users[std::to_string(u)]["pin16"];
        s["index"] = index[u - 10];
        descriptions.append(s);
    }
    // The table expected in the write-back. All twelve blocks are sent, not only the changed one;
    // entry 46 travels in block 11 as its third code.
    std::vector<int> codes(48, 0);
    codes[0] = 0x0101, codes[1] = 0x0202, codes[46] = 0x0999, codes[47] = 0x4747;
    for (int b = 0; b < 12; ++b) {
        Json::Value s = frameOf("site_write", 5, 3);
        s["block"] = b;
        for (int i = 0; i < 4; ++i)
            s["codes"].append(codes[size_t(b * 4 + i)]);
        descriptions.append(s);
    }
    EXPECT_EQ(rig.frames(5), expected(descriptions));

    const Json::Value mem = rig.memory(5, 3, {10, 11, 12});
    EXPECT_EQ(mem["sites"][46].asInt(), 0x0999);
    // 2577 is card 0xA11 and 2833 is PIN 0xB11, with the new site index 46.
    EXPECT_EQ(mem["11"], parse("[2577, 2833, 46]"));
    EXPECT_EQ(mem["12"], parse("[2578, 2834, 1]"));
    EXPECT_TRUE(rig.logged.empty());
}

// Checks that a user without a site entry is left out while the others are written, and that the
// reason reaches the log instead of a question to the operator.
TEST(ReaderRangePeer, AUserWhoseSiteCodeFindsNoEntryIsPassedOverAndLoggedNotWrittenWithIndex255)
{
    Json::Value users;
    users["10"] = user(0x0101, 0xA10, 0xB10, 0);
    users["11"] = user(0x0999, 0xA11, 0xB11, 0);
    Rig rig(users);
    std::string full;
    // Starting at 1 leaves no entry at zero, which would count as free. Entry 0 is 0x0101 for user
    // 10 and the others are 2 to 48, so 0x0999 is not found either.
    for (int i = 1; i <= 48; ++i)
        full += QString::asprintf("%04X", i == 1 ? 0x0101 : i).toStdString();
    Json::Value bus;
    bus["3"]["mem"]["32"] = full;
    rig.preset(5, bus);

    EXPECT_EQ(rig.transfer.WriteUsersToController(kArea, 5, 3, 1, 0, 1, 10, 11), 1);
    EXPECT_EQ(rig.frames(5).size(), 12u + 1u);   // the table, user 10; no write-back
    EXPECT_EQ(rig.memory(5, 3, {11})["11"], parse("[0, 0, 0]"));
    ASSERT_EQ(rig.logged.size(), 1u);
    // The log gives the address in five digits and the site code in decimal: 0x0999 is 2457.
    EXPECT_EQ(rig.logged[0],
              QStringLiteral("1:5 User(00011) site code 02457: the reader's site table is full, not written !"));
    // The user passed over makes no step.
    EXPECT_EQ(rig.progress.steps, 12 + 1);
    // False tells the view that a write has ended; a read ends with true.
    EXPECT_EQ(rig.progress.finishes, std::vector<bool>{false});
}

// Type 7 fills the reader's slots from 0 whatever the addresses are, so users 100 to 104 land in
// slots 0 to 4. The read afterwards uses type 8, where slot and address are the same, and so
// brings them back as users 0 to 3.
TEST(ReaderRangePeer, Type7PacksUsersIntoConsecutiveSlotsWithTheirDoorMasks)
{
    Json::Value users;
    users["100"] = user(0x0100, 0x1100, 0x2100, 0xC4, 0);
    users["101"] = user(0x0101, 0x1101, 0x2101, 0x84, 5);     // doors 40 and 41 through the chain
    users["102"] = user(0x0102, 0x1102, 0x2102, 0x44, 7);     // no door: still written
    users["103"] = user(0x0103, 0x1103, 0x2103, 0x40, 255);
    users["104"] = user(0x0104, 0x1104, 0x2104, 0x40, 8);     // a chain that comes back: ends
    Rig rig(users);

    EXPECT_EQ(rig.transfer.WriteUsersToController(kArea, 22, 9, 7, 40, 41, 100, 104), 5);
    Json::Value descriptions(Json::arrayValue);
    Json::Value st = frameOf("status", 22, 9);
    st["port"] = 2;
    descriptions.append(st);
    // Bit 0 stands for door 40 and bit 1 for door 41, the door range given in the call. Groups 0
    // and 255 give the full mask 0xFF; group 5 gets one door itself and one through its link, 1 +
    // 2 = 3; group 7 and the ring of 8 and 9 have neither door and give 0.
    const int masks[] = {0xFF, 3, 0, 0xFF, 0};
    for (int i = 0; i < 5; ++i) {
        const Json::Value& u = users[std::to_string(100 + i)];
        Json::Value s = frameOf("reader_write", 22, 9);
        s["port"] = 2;
        s["slot"] = i;
        s["long"] = true;
        s["mask"] = masks[i];
        s["high"] = u["card_high"];
        s["site"] = u["site_code"];
        s["card"] = u["card_code"];
        s["pin16"] = u["pin16"];
        s["pin32"] = u["pin32"];
        s["access"] = u["access"];
        s["zone"] = u["time_zone"];
        // The end date 2031-12-25 travels with a two-digit year.
        s["end"] = parse("[31, 12, 25]");
        s["level"] = 2;
        s["apb"] = 1;
        descriptions.append(s);
    }
    auto sent = rig.frames(22);
    // Two status requests and one record for each of the five users.
    ASSERT_EQ(sent.size(), 7u);
    // 16 is node 22 in hex and 24 is the status command.
    EXPECT_EQ(sent[0], "1624");   // the controller's status, then the reader's
    EXPECT_EQ(std::vector<std::string>(sent.begin() + 1, sent.end()), expected(descriptions));
    const Json::Value reader = rig.dump(22)["bus"]["9"];
    EXPECT_EQ(reader["users"].getMemberNames(), (std::vector<std::string>{"0", "1", "2", "3", "4"}));
    EXPECT_EQ(reader["users"]["1"]["mask"].asInt(), 3);
    EXPECT_EQ(reader["ports"][1], parse("[2, 32]"));   // bus port 2, user value 0x0020
    EXPECT_EQ(reader["ports"][0], parse("[2, 48]"));   // status value 0x0030
    EXPECT_EQ(rig.progress.pauses, (std::vector<int>{50, 100, 20, 50, 50, 50, 50, 50}));

    // Read back (type 8: slot = address) into users 0-3 through the long reply.
    EXPECT_EQ(rig.transfer.ReadUsersFromController(kArea, 22, 9, 8, 0, 0, 3), 4);
    const Json::Value got = rig.stored({1, 2});
    EXPECT_EQ(got["1"]["card_code"].asInt(), 0x1101);
    EXPECT_EQ(got["1"]["site_code"].asInt(), 0x0101);
    EXPECT_EQ(got["1"]["pin32"].asInt(), 0x2101);
    EXPECT_EQ(got["1"]["card_high"].asUInt(), 0x12345678u);
    // User 101 was sent with access 0x84, and only the mode in the top two bits comes back into
    // user 1. Slot 2 shows the same with 0x44 and 0x40.
    EXPECT_EQ(got["1"]["access"].asInt(), 0x80);
    EXPECT_EQ(got["1"]["time_zone"].asInt(), 3);
    EXPECT_EQ(got["2"]["access"].asInt(), 0x40);
}

// Checks a write and a read with a reader of short records. Address 5 goes to slot 0 under type 7,
// while the type 8 read takes slot 7 for user 7.
TEST(ReaderRangePeer, ShortRecordsTravelInThePassThroughForm)
{
    Json::Value users;
    users["5"] = user(0x0105, 0x1105, 0x2105, 0x80, 7);
    Rig rig(users);
    Json::Value bus;
    bus["4"]["users"]["7"] = parse(R"({"site": 4660, "card": 22136, "pin16": 39612, "mode": 2, "zone": 9})");
    rig.preset(6, bus);

    EXPECT_EQ(rig.transfer.WriteUsersToController(kArea, 6, 4, 7, 40, 41, 5, 5), 1);
    Json::Value s = frameOf("reader_write", 6, 4);
    s["slot"] = 0;
    // The short form has no upper card bits, 32-bit PIN, end date or level, so these are absent
    // from the description, unlike the long form of the type 7 test.
    s["long"] = false;
    s["mask"] = 0;   // group 7 has no door: mode 0
    s["site"] = 0x0105;
    s["card"] = 0x1105;
    s["pin16"] = 0x2105;
    s["access"] = 0x80;
    s["zone"] = 3;
    s["apb"] = 1;
    Json::Value descriptions(Json::arrayValue);
    descriptions.append(frameOf("status", 6, 4));
    descriptions.append(s);
    EXPECT_EQ(rig.frames(6), expected(descriptions));

    EXPECT_EQ(rig.transfer.ReadUsersFromController(kArea, 6, 4, 8, 0, 7, 7), 1);
    Json::Value read = frameOf("user_read", 6, 4);
    read["user"] = 7;
    Json::Value readSpecs(Json::arrayValue);
    readSpecs.append(read);
    // Only the last frame is compared, since the log still holds those of the write.
    EXPECT_EQ(rig.frames(6).back(), expected(readSpecs)[0]);
    const Json::Value got = rig.stored({7})["7"];
    EXPECT_EQ(got["site_code"].asInt(), 4660);
    EXPECT_EQ(got["card_code"].asInt(), 22136);
    EXPECT_EQ(got["pin16"].asInt(), 39612);
    // The short record has a single PIN, which is stored in both PIN fields.
    EXPECT_EQ(got["pin32"].asInt(), 39612);
    // Mode 2 in the top two bits is 2 << 6 = 0x80.
    EXPECT_EQ(got["access"].asInt(), 0x80);
    EXPECT_EQ(got["time_zone"].asInt(), 9);
    EXPECT_EQ(got["card_high"].asInt(), 0);
}

// Reader number 255 with type 9 addresses the controller's own memory, so the frames name no
// reader and the user's address is used as it is.
TEST(ReaderRangePeer, TheControllerItselfTakesAndGivesItsUsers)
{
    Json::Value users;
    users["200"] = user(0x0200, 0x1200, 0x2200, 0xC4);
    users["201"] = user(0x0201, 0x1201, 0x2201, 0x44);
    Rig rig(users);

    struct Case {
        int node;
        bool longForm;
    };
    // The controller's status decides the form. Node 18 reports sub-type 0xC0 and gets long
    // records; the status of node 19 is only six bytes, has no byte 12, and leads to short ones.
    for (const Case& c : {Case{18, true}, Case{19, false}}) {
        SCOPED_TRACE(c.node);
        EXPECT_EQ(rig.transfer.WriteUsersToController(kArea, c.node, 255, 9, 0, 1, 200, 201), 2);
        Json::Value descriptions(Json::arrayValue);
        for (int u : {200, 201}) {
            const Json::Value& r = users[std::to_string(u)];
            Json::Value s = frameOf("ctl_write", c.node);
            s["user"] = u;
            s["long"] = c.longForm;
            s["high"] = r["card_high"];
            s["site"] = r["site_code"];
            s["card"] = r["card_code"];
            s["pin16"] = r["pin16"];
            s["pin32"] = r["pin32"];
            s["access"] = r["access"];
            s["zone"] = 3;
            s["end"] = parse("[31, 12, 25]");
            s["level"] = 2;
            s["apb"] = 1;
            descriptions.append(s);
        }
        const auto sent = rig.frames(c.node);
        // One status request, then the two users.
        ASSERT_EQ(sent.size(), 3u);
        EXPECT_EQ(sent[0], QString::asprintf("%02X24", c.node).toStdString());
        EXPECT_EQ(std::vector<std::string>(sent.begin() + 1, sent.end()), expected(descriptions));
    }

    // Node 18 answers 0x87 in the long form from what it keeps.
    Json::Value c;
    // The controller's own users are preset under "users" and not under "bus", so `preset` cannot
    // be used here.
    c["c_cmd"] = 9002;
    c["Node"] = 18;
    c["users"]["300"] = parse(R"({"card_high": 305419896, "site": 4660, "card": 22136, "pin32": 99999,
                                   "access": 128, "zone": 71})");
    rig.command(c);
    EXPECT_EQ(rig.transfer.ReadUsersFromController(kArea, 18, 255, 9, 0, 300, 300), 1);
    const Json::Value got = rig.stored({300})["300"];
    EXPECT_EQ(got["card_high"].asUInt(), 305419896u);
    EXPECT_EQ(got["site_code"].asInt(), 4660);
    EXPECT_EQ(got["card_code"].asInt(), 22136);
    EXPECT_EQ(got["pin16"].asInt(), 99999 & 0xFFFF);
    // Both PIN fields receive the lower 16 bits: 99999 - 65536 = 34463.
    EXPECT_EQ(got["pin32"].asInt(), 99999 & 0xFFFF);
    EXPECT_EQ(got["access"].asInt(), 0x80);
    // The time zone keeps six bits: 71 - 64 = 7.
    EXPECT_EQ(got["time_zone"].asInt(), 71 & 0x3F);
    EXPECT_EQ(rig.progress.users, std::vector<int>{300});
}

// Node 23 is in the table as model 22, but its status shows another sub-type, which is found out
// only by asking. Both types and both directions must stop there with -1, before a record is
// moved.
TEST(ReaderRangePeer, ControllerTypeErrorSendsNoUser)
{
    Json::Value users;
    users["40"] = user(0x0140, 0x1140, 0x2140, 0xC0);
    Rig rig(users);
    const Json::Value before = rig.stored({40});
    for (int type : {7, 8}) {
        EXPECT_EQ(rig.transfer.ReadUsersFromController(kArea, 23, 9, type, 0, 40, 40), -1);
        EXPECT_EQ(rig.transfer.WriteUsersToController(kArea, 23, 9, type, 0, 1, 40, 40), -1);
    }
    // One status request for each of the four calls and nothing after it; 17 is node 23 in hex.
    EXPECT_EQ(rig.frames(23), std::vector<std::string>(4, "1724"));
    EXPECT_EQ(rig.ask.notices, std::vector<QString>(4, QStringLiteral("Controller Type Error")));
    EXPECT_TRUE(rig.dump(23)["bus"]["9"]["users"].empty());
    EXPECT_EQ(rig.stored({40}), before);
    EXPECT_TRUE(rig.progress.users.empty());
    // A transfer refused by type does not report an end to the view, whereas a cancelled one does.
    EXPECT_TRUE(rig.progress.finishes.empty());
}

// Goes through failures on three nodes: a reader that runs out of room, a link that closes, and a
// reply that arrives in two parts. The answer queue is empty for the first, which means Cancel,
// and holds one Retry for each of the others.
TEST(ReaderRangePeer, CancelKeepsWhatWasDoneAndEachQuestionHasItsText)
{
    Json::Value users;
    for (int u = 0; u <= 5; ++u)
        users[std::to_string(u)] = user(0x0300 + u, 0x1300 + u, 0x2300 + u, 0);
    Rig rig(users);
    Json::Value bus;
    // The cards in the reader differ from those in the users file (0x77xx against 0x13xx), so the
    // file shows which users were read before the cancel.
    for (int slot = 0; slot < 3; ++slot)
        bus["1"]["users"][std::to_string(slot)]["card"] = 0x7700 + slot;
    rig.preset(7, bus);

    // Reader 1 of node 7 holds three records: the read of slot 3 fails and is cancelled.
    EXPECT_EQ(rig.transfer.ReadUsersFromController(kArea, 7, 1, 8, 0, 0, 5), -1);
    const Json::Value got = rig.stored({0, 1, 2, 3, 5});
    for (int u = 0; u < 3; ++u)
        EXPECT_EQ(got[std::to_string(u)]["card_code"].asInt(), 0x7700 + u);
    // Users 3 and 5 still have their cards from the users file: the failed user and those after it
    // are not touched.
    EXPECT_EQ(got["3"]["card_code"].asInt(), 0x1303);
    EXPECT_EQ(got["5"]["card_code"].asInt(), 0x1305);
    EXPECT_EQ(rig.progress.users, (std::vector<int>{0, 1, 2}));
    // The view is told of the end even after Cancel, but the closing tone is left out.
    EXPECT_EQ(rig.progress.finishes, std::vector<bool>{true});
    EXPECT_TRUE(rig.progress.beeps.empty());

    // The write of slot 3 fails the same way; slot 2 stays written.
    EXPECT_EQ(rig.transfer.WriteUsersToController(kArea, 7, 1, 8, 0, 1, 2, 4), -1);
    // The write begins at slot 2, the last one with room, so one record succeeds before slot 3
    // fails. Its form is now "short", which the preset had not given.
    EXPECT_EQ(rig.dump(7)["bus"]["1"]["users"]["2"]["form"].asString(), "short");
    // Reading and writing use different words in the question, and the same area, node and reader.
    EXPECT_EQ(rig.ask.asked,
              (std::vector<QString>{kQuestionHead + " 160E/162Ev2(01:007):(001)\n" + kQuestionTail,
                                    kQuestionHead + " Controller(01:007):(001)\n" + kQuestionTail}));

    // Node 8 closes the link on the first table write-back frame; Retry sends it again.
    rig.ask.asked.clear();
    rig.ask.answers = {true};
    EXPECT_EQ(rig.transfer.WriteUsersToController(kArea, 8, 1, 1, 0, 1, 3, 5), 3);
    EXPECT_EQ(rig.ask.asked, std::vector<QString>{kQuestionHead + " Controller(01):(008)\n" + kQuestionTail});
    // Users 3, 4 and 5 bring three new codes, which take entries 47, 46 and 45 in that order. The
    // table is complete although the link broke during its write-back.
    const Json::Value sites = rig.memory(8, 1, {})["sites"];
    EXPECT_EQ(sites[47].asInt(), 0x0303);   // new codes from the last entry down
    EXPECT_EQ(sites[45].asInt(), 0x0305);

    // Node 9 sends the reply to the first record read in two parts: the cut reply fails, the link
    // is closed, and Retry reads the record again rather than the late tail.
    rig.ask.asked.clear();
    rig.ask.answers = {true};
    Json::Value mem;
    // User 0 lies at 128: card ABCD, PIN 1234, and a last byte of mode 0 and index 0.
    mem["1"]["mem"]["128"] = "ABCD123400";
    rig.preset(9, mem);
    EXPECT_EQ(rig.transfer.ReadUsersFromController(kArea, 9, 1, 0, 0, 0, 1), 2);
    // One question for two users: the retry succeeded and user 1 was read without trouble over the
    // reopened link.
    EXPECT_EQ(rig.ask.asked.size(), 1u);
    EXPECT_EQ(rig.stored({0})["0"]["card_code"].asInt(), 0xABCD);
    EXPECT_EQ(rig.stored({0})["0"]["pin16"].asInt(), 0x1234);
}

// Checks the limit on one H-series write and the filter by door. The limit ends the transfer with
// the number written as its result, not with -1.
TEST(ReaderRangePeer, HSeriesWritesStopAfter376UsersAndPassOverUsersWithoutTheDoor)
{
    Json::Value users;
    users["500"] = user(0, 0xA500, 0xB500, 0, 7);   // group 7: no door 40
    users["501"] = user(0, 0xA501, 0xB501, 0, 5);   // group 5: door 40
    Rig rig(users);

    // Users 0-399 are blank (door group 0, site code 0 in the first free entry).
    EXPECT_EQ(rig.transfer.WriteUsersToController(kArea, 5, 3, 0, 40, 41, 0, 399), 376);
    // There is no table write-back: code 0 matches an empty entry, so the table is unchanged.
    EXPECT_EQ(rig.frames(5).size(), 12u + 376u);
    EXPECT_EQ(rig.progress.steps, 12 + 376);

    EXPECT_EQ(rig.transfer.WriteUsersToController(kArea, 5, 3, 2, 40, 41, 500, 501), 1);
    // User 500 was not written and reads as zeros. For user 501, 42241 is card 0xA501 and 46337 is
    // PIN 0xB501.
    const Json::Value mem = rig.memory(5, 3, {500, 501});
    EXPECT_EQ(mem["500"], parse("[0, 0, 0]"));
    EXPECT_EQ(mem["501"], parse("[42241, 46337, 0]"));
}

// Runs the same failures with the real message boxes in place of the answer queue, to check their
// texts, buttons and icons. The scripted service has to exist before the transfers show a box.
TEST(ReaderRangePeer, TheOperatorAnswersInBoxesAndRetrySendsTheFrameAgain)
{
    platform::ScriptedMessageService service;
    Rig rig(Json::Value(Json::objectValue), true);
    // Answers are used in the order given: the first failure of slot 3 is retried, the second
    // cancelled. The type error that follows has only an OK button and needs no answer.
    service.answer(platform::IDRETRY);
    service.answer(platform::IDCANCEL);
    EXPECT_EQ(rig.transfer.ReadUsersFromController(kArea, 7, 1, 8, 0, 2, 4), -1);
    EXPECT_EQ(rig.transfer.WriteUsersToController(kArea, 23, 9, 7, 0, 1, 0, 0), -1);

    const QString question = kQuestionHead + " 160E/162Ev2(01:007):(001)\n" + kQuestionTail;
    const auto shown = service.boxes();
    // Two questions from the read and one notice from the refused write.
    ASSERT_EQ(shown.size(), 3u);
    for (int i : {0, 1}) {
        EXPECT_EQ(shown[size_t(i)].text, question);
        EXPECT_EQ(shown[size_t(i)].type, platform::MB_RETRYCANCEL | platform::MB_ICONWARNING);
    }
    EXPECT_EQ(shown[2].text, QStringLiteral("Controller Type Error"));
    EXPECT_EQ(shown[2].type, platform::MB_OK | platform::MB_ICONWARNING);
    // Status, slot 2, slot 3 and slot 3 again after Retry.
    const auto sent = rig.frames(7);
    ASSERT_EQ(sent.size(), 4u);
    // The retry sends exactly the same bytes again.
    EXPECT_EQ(sent[2], sent[3]);
}
