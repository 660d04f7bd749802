// One user travels to stand-in controllers of every family through the server link; each form
// is checked against bytes that Python builds with struct from the position tables, and the
// controller's user memory is read back (test command 9001) and through the read frames.
#include "users/UserFrames.h"

#include "core/CJsonClient.h"
#include "core/OpenServer.h"

#include "tests/common/NetLibrary.h"
#include "tests/common/Standin.h"
#include "tests/common/StandinCommand.h"
#include "tests/common/TestSupport.h"

#include <TovrinNet.h>

#include <gtest/gtest.h>

#include <json/reader.h>
#include <json/writer.h>

#include <map>
#include <sstream>

using namespace userframes;

namespace {

constexpr int kArea = 1;
// 258 is 0x0102: its two bytes differ, so a frame with high and low byte swapped cannot match.
constexpr uint16_t kAddr = 258;

// The builders below are given the model by hand, so the model passed with a node must agree with
// this table: write33(5, 3, ...) is model 5 on node 3. Model 12 on node 4 is there for layout A.
const char* const kSite = R"({"areas": [{"area": 1, "name": "Users", "nodes": [
    {"node": 3, "model": 5}, {"node": 4, "model": 12}, {"node": 5, "model": 3},
    {"node": 9, "model": 10}, {"node": 21, "model": 21}, {"node": 22, "model": 22}]}]})";

// Members are built in declaration order, so port already holds the constructor's value when
// client takes it. Moving client above the strings would hand it strings that do not exist yet.
struct Link {
    QString ip = QStringLiteral("127.0.0.1");
    QString port;
    CJsonClient client{ip, port};
    explicit Link(int p) : port(QString::number(p)) {}
};

std::string hex(const uint8_t* b, size_t n)
{
    static const char* d = "0123456789ABCDEF";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += d[b[i] >> 4];
        s += d[b[i] & 15];
    }
    return s;
}

// The low half of 0x11234 equals the 16-bit PIN 0x1234. If the two disagreed, the long forms would
// send the 16-bit PIN and the 32-bit check on node 22 would fail.
UserRecord sample()
{
    UserRecord r;
    r.setU16(UserRecord::Pin16, 0x1234);
    r.setU32(UserRecord::Pin32, 0x11234);
    r.setU16(UserRecord::CardCode, 0x5678);
    r.setU16(UserRecord::SiteCode, 0x9ABC);
    r.setU32(UserRecord::CardHigh, 0x01020304);
    r.setU8(4, 0x44);
    r.setU8(UserRecord::Access, 0xC4);
    r.setU8(UserRecord::DoorGroup, 7);
    r.setEndDate(2031, 12, 25);
    r.setBeginDate(2025, 9, 3);
    r.setU8(UserRecord::TimeZone, 5);
    r.setU8(UserRecord::Level, 2);
    r.setU8(UserRecord::AntiPassback, 1);
    return r;
}

// The same user and parameters as JSON for the independent builder.
std::string pythonInput(uint8_t node)
{
    // JSON has no hex numbers, so sample() appears here in decimal: 4660 is 0x1234, 70196 is
    // 0x11234, 196 is 0xC4. The mask 513 is the 0x0201 given to doors57, and zones 64 to 79 are
    // 0x40 to 0x4F.
    return R"({"node":)" + std::to_string(node) + R"(,"addr":258,"pin16":4660,"pin32":70196,"card":22136,
        "site":39612,"high":16909060,"reserved":68,"access":196,"group":7,"end":[2031,12,25],
        "begin":[2025,9,3],"zone":5,"level":2,"apb":1,"alias":"AB","mask":3,"mask57":513,
        "zones":[64,65,66,67,68,69,70,71,72,73,74,75,76,77,78,79],"set0":0,"set1":0,"door_bit":true,
        "door_zone":9,"period":[8,0,17,30],"flag":0})";
}

std::map<std::string, std::string> pythonForms(uint8_t node)
{
    using namespace testsupport;
    RunResult r = shell(python() + " " + (sourceDir() / "tests/users/frames.py").string(), pythonInput(node));
    // A fatal assertion cannot be used in a function that returns a value. After a failed run the
    // missing forms read as empty strings, so the comparisons in the caller fail too.
    EXPECT_EQ(r.exitCode, 0) << r.err;
    std::map<std::string, std::string> out;
    std::istringstream in(r.out);
    std::string name, bytes;
    while (in >> name >> bytes)
        out[name] = bytes;
    return out;
}

// Sends one frame plain or extended; the reply code (or -1 when the exchange failed).
int send(CJsonClient& c, const Frame& f, bool ext, std::vector<uint8_t>* reply = nullptr)
{
    std::vector<uint8_t> buf(256, 0);
    size_t len = 0;
    int rc;
    if (ext) {
        rc = c.SendExtFrame(kArea, uint16_t(f.size()), f.data(), buf.data(), buf.size(), &len);
    } else {
        // A plain frame goes out with its length in front, and that length does not count itself:
        // the 18 bytes of 0x4D become a buffer of 19 starting with 18. The extended call takes the
        // frame without this byte.
        std::vector<uint8_t> withLength{uint8_t(f.size())};
        withLength.insert(withLength.end(), f.begin(), f.end());
        rc = c.SendFrame(kArea, uint8_t(f.size()), withLength.data(), buf.data(), buf.size(), &len);
    }
    if (rc != 1)
        return -1;
    // Cut to the bytes received, because the parsers judge a reply by its size as well as its
    // content.
    buf.resize(len);
    if (reply)
        *reply = buf;
    // The code follows length and node in a plain reply; in an extended one it sits one byte
    // later.
    return ext ? buf[3] : buf[2];
}

// The node's memory by test command 9001 (or a preset by 9002).
Json::Value testCommand(CJsonClient& c, const Json::Value& cmd)
{
    return testsupport::standinCommand(c, cmd);
}

Json::Value dump(CJsonClient& c, int node)
{
    Json::Value cmd;
    cmd["c_cmd"] = 9001;
    cmd["Area"] = kArea;
    cmd["Node"] = node;
    return testCommand(c, cmd);
}

}  // namespace

TEST(UserFramesPeer, EveryFormArrivesAsTheTablesSayAndIsKept)
{
    Standin s("model", kSite);
    Link l(s.port());
    const UserRecord r = sample();
    std::array<uint8_t, 16> zones{};
    for (int i = 0; i < 16; ++i)
        zones[i] = uint8_t(0x40 + i);
    // form is the key into the map from pythonForms(), so it must be spelled as frames.py prints
    // it.
    struct Case {
        const char* form;
        uint8_t node;
        Frame frame;
        bool ext;
        int code;
    } cases[] = {
        {"33B", 3, write33(5, 3, kAddr, r), false, kWriteDone},
        {"33A", 4, write33(12, 4, kAddr, r), false, kWriteDone},
        {"29B", 3, write29(5, 3, kAddr, r, true, 9), false, kWriteDone},
        {"29A", 4, write29(12, 4, kAddr, r, true, 9), false, kWriteDone},
        {"57", 5, doors57(5, kAddr, 0x0201, zones), false, kWriteDone},
        {"4D", 3, name4D(3, kAddr, r, "AB", false), false, kWriteDone},
        {"83short", 9, short83(9, kAddr, r, 0x03), false, kWriteDoneExt},
        {"20", 9, dates20(9, kAddr, r), false, kWriteDoneExt},
        {"88", 21, period88(21, kAddr, r), false, kWriteDoneExt},
        {"83long", 22, long83(22, kAddr, r, 0x0003, 0, 0), false, kWriteDoneExt},
        {"8B", 22, period8B(22, kAddr, r, 0x0003, 0, DailyPeriod{8, 0, 17, 30}), false, kWriteDoneExt},
        {"89", 22, zones89(22, kAddr, zones), false, kWriteDoneExt},
        {"2E", 22, alias2E(22, kAddr, "AB"), true, kWriteDoneExt},
        {"2B", 22, beginDay2B(22, kAddr, r), true, kWriteDoneExt},
    };
    // Python's bytes depend on the node, so the script runs once per node and its output serves
    // each case of that node: six runs for fourteen frames.
    std::map<int, std::map<std::string, std::string>> python;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.form);
        // Fatal, because after a failed send the last log entry would belong to an earlier frame.
        ASSERT_EQ(send(l.client, c.frame, c.ext), c.code);
        if (!python.count(c.node))
            python[c.node] = pythonForms(c.node);
        // The last decoded frame is this one: node, command and data as the controller got them.
        const Json::Value last = s.log().back();
        EXPECT_EQ(last["kind"].asString(), c.ext ? "ext" : "frame");
        const uint8_t head[] = {uint8_t(last["node"].asInt()), uint8_t(last["cmd"].asInt())};
        // The log keeps node, command and data apart; joined again they must equal the whole
        // frame. If this check fails while the next one holds, the bytes changed after they were
        // built.
        EXPECT_EQ(hex(head, 2) + last["data"].asString(), python[c.node][c.form]);
        EXPECT_EQ(hex(c.frame.data(), c.frame.size()), python[c.node][c.form]);
    }

    // What the controllers keep, field by field.
    const Json::Value b = dump(l.client, 3)["users"]["258"];
    EXPECT_EQ(b["pin16"].asInt(), 0x1234);
    EXPECT_EQ(b["card"].asInt(), 0x5678);
    EXPECT_EQ(b["site"].asInt(), 0x9ABC);
    EXPECT_EQ(b["access"].asInt(), 0xC4);
    EXPECT_EQ(b["end"][0].asInt(), 31);
    // Of node 3's frames only 0x4D carries the begin date, packed as 66 19: 25 << 2 | 1 << 1, then
    // 3 << 3 | 1, with month 9 split into 1 and 001.
    EXPECT_EQ(b["begin"][1].asInt(), 9);
    EXPECT_EQ(b["alias"].asString(), "4142202020202020202020");
    const Json::Value m = dump(l.client, 22)["users"]["258"];
    EXPECT_EQ(m["pin32"].asInt(), 0x11234);
    EXPECT_EQ(m["card_high"].asInt(), 0x01020304);
    EXPECT_EQ(m["stop"][0].asInt(), 17);
    // Zone 15 was given as 0x4F; the 0x89 frame carries it without the 0x40 bit, hence 15.
    EXPECT_EQ(m["set_zones"][15].asInt(), 15);
    EXPECT_EQ(m["begin"][0].asInt(), 25);
    const Json::Value mem = dump(l.client, 9)["mem"];
    // Each user takes four bytes, two packed dates of year << 9 | month << 5 | day. 2025-09-03
    // gives 0x3323, whose first byte is 0x33; 2031-12-25 gives 0x3F99, whose last byte is 0x99.
    EXPECT_EQ(mem[std::to_string(0x3900 + 4 * kAddr)].asInt(), 0x33);
    EXPECT_EQ(mem[std::to_string(0x3900 + 4 * kAddr + 3)].asInt(), 0x99);
}

TEST(UserFramesPeer, ReadsGiveBackWhatWasWrittenAndAPresetDifference)
{
    Standin s("model", kSite);
    Link l(s.port());
    const UserRecord r = sample();
    ASSERT_EQ(send(l.client, write33(5, 3, kAddr, r), false), kWriteDone);
    ASSERT_EQ(send(l.client, long83(22, kAddr, r, 0xFFFF, 0, 0), false), kWriteDoneExt);

    std::vector<uint8_t> reply;
    ASSERT_EQ(send(l.client, readUser(3, 0x1D, kAddr), false, &reply), kDataReturned);
    auto got = parse1D(reply.data(), reply.size());
    ASSERT_TRUE(got);
    EXPECT_EQ(got->pin16, 0x1234);
    EXPECT_EQ(got->card, 0x5678);
    EXPECT_EQ(got->site, 0x9ABC);
    EXPECT_EQ(got->access, 0xC4);
    EXPECT_EQ(got->doorGroup, 7);
    EXPECT_EQ(got->level, 2);

    Json::Value preset;
    preset["c_cmd"] = 9002;
    preset["Area"] = kArea;
    preset["Node"] = 22;
    // Only PIN and access are preset. Site and card must still come back from the long 0x83, which
    // shows that a preset merges into the stored user and does not replace it.
    preset["users"]["258"]["pin32"] = 0x4321;
    preset["users"]["258"]["access"] = 0x40;
    EXPECT_EQ(testCommand(l.client, preset)["c_resp"].asInt(), 3);
    ASSERT_EQ(send(l.client, readUser(22, 0x87, kAddr), false, &reply), kDataReturned);
    auto multi = parse87(reply.data(), reply.size());
    ASSERT_TRUE(multi);
    EXPECT_EQ(multi->site, 0x9ABC);
    EXPECT_EQ(multi->card, 0x5678);
    EXPECT_EQ(multi->pin16, 0x4321);
    EXPECT_EQ(multi->access, 0x40);

    // A user nobody wrote reads back as zeros, not as another user's fields.
    ASSERT_EQ(send(l.client, readUser(3, 0x1D, kAddr + 1), false, &reply), kDataReturned);
    got = parse1D(reply.data(), reply.size());
    ASSERT_TRUE(got);
    EXPECT_EQ(got->card, 0);
}
