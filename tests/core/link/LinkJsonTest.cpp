// Request texts, reply parsing and the area/node table, without a connection.
#include "core/AreaNodeTable.h"
#include "core/LinkJson.h"
#include "core/TextConvert.h"

#include "tests/common/TestSupport.h"

#include <gtest/gtest.h>

#include <json/value.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <random>
#include <utility>
#include <vector>

using testsupport::python;
using testsupport::run;

namespace {

// The literal is pasted in as Python source, so it may hold any expression, such as the
// comprehension in the area table case. Sorted keys and separators without spaces give one fixed
// text to compare, and json.dumps escapes text outside ASCII by default. A failing interpreter
// fails the test without stopping it.
std::string pythonDumps(const std::string& literal)
{
    auto r = run({python(), "-c",
                  "import json,sys\nobj=" + literal
                      + "\nsys.stdout.write(json.dumps(obj, sort_keys=True, separators=(',', ':')))"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return r.out;
}

Json::Value withLogin(Json::Value req, const std::string& login = "brenu")
{
    req["l_user"] = login;
    return req;
}

Json::Value parse(const std::string& text)
{
    Json::Value v;
    EXPECT_EQ(linkjson::ParseJsonReply(text, v), 1) << text;
    return v;
}

}  // namespace

TEST(LinkRequests, TextsMatchPythonCompactSortedDump)
{
    AreaNodeTable table;
    // Status words are sent as their bytes in memory order, lowest first: 0x0A0B0C0D becomes the
    // text 0x0D0C0B0A. Index 6 stays unset, so the request for 4 to 6 also shows a zero word.
    table.setIoStatus(2, 9, 4, 0x0A0B0C0D);
    table.setIoStatus(2, 9, 5, 0xFFFFFFFF);
    table.setNodeName(1, 0, QStringLiteral("Gate"));
    // Names are UTF-16 with the low byte first, two hex digits a byte, so "Gate" takes 4 * 2 * 2 =
    // 16 digits. The request below asks for nodes 0 to 7 but carries all 256 names of 72 bytes,
    // 18432 bytes in all, hence the zeros.
    std::string names = "0x4700610074006500" + std::string(18432 * 2 - 16, '0');

    struct Case {
        const char* what;
        Json::Value request;
        std::string python;
    };
    std::vector<Case> cases;
    auto add = [&](const char* what, auto build, std::string py) {
        Json::Value r(Json::objectValue);
        build(r);
        cases.push_back({what, withLogin(r), py});
    };
    add("server info", [](Json::Value& r) { linkjson::AddServerInfo(r); },
        "{'cmd_array':[{'c_cmd':1000,'MemVersion':'','ServerPath':'','ClientPath':''}],'l_user':'brenu'}");
    // Areas 3 to 4 give one command each. The end node 0x1FE goes out as its low byte, 0xFE = 254.
    add("area table", [](Json::Value& r) { linkjson::AddAreaTable(r, 3, 4, 1, 0x1FE); },
        "{'cmd_array':[{'c_cmd':1001,'Area':a,'Start Node':1,'End Node':254,'AreaFlag':'','AreaName':'',"
        "'PollNode':'','Online':'','NetFamily':'','CtlCode':'','NetIdName':'','IO_Array':'','StartPp':0,'EndPp':63}"
        " for a in (3,4)],'l_user':'brenu'}");
    add("area table short", [](Json::Value& r) { linkjson::AddAreaTableShort(r, 0, 0, 1, 254); },
        "{'cmd_array':[{'c_cmd':1001,'Area':0,'Start Node':1,'End Node':254,'AreaFlag':'','PollNode':'',"
        "'Online':'','NetFamily':'','CtlCode':'','AreaName':''}],'l_user':'brenu'}");
    add("area names", [](Json::Value& r) { linkjson::AddAreaNames(r, 15, 15, 1, 254); },
        "{'cmd_array':[{'c_cmd':1001,'Area':15,'Start Node':1,'End Node':254,'NetIdName':'','AreaName':''}],"
        "'l_user':'brenu'}");
    add("point range", [](Json::Value& r) { linkjson::AddPointRange(r, 0, 3, 0, 19); },
        "{'cmd_array':[{'c_cmd':1002,'Area':0,'Node':3,'StartPp':0,'EndPp':19}],'l_user':'brenu'}");
    add("io status", [&](Json::Value& r) { linkjson::AddIoStatus(r, table, 2, 9, 4, 6); },
        "{'cmd_array':[{'c_cmd':1007,'Area':2,'Node':9,'IO_Array':[{'Index':4,'IOSta':'0x0D0C0B0A'},"
        "{'Index':5,'IOSta':'0xFFFFFFFF'},{'Index':6,'IOSta':'0x00000000'}]}],'l_user':'brenu'}");
    add("net id names", [&](Json::Value& r) { linkjson::AddNetIdNames(r, table, 1, 1, 0, 7); },
        "{'cmd_array':[{'c_cmd':1006,'Area':1,'Start Node':0,'End Node':7,'NetIdName':'" + names
            + "'}],'l_user':'brenu'}");
    for (const Case& c : cases)
        EXPECT_EQ(linkjson::WriteJsonRequest(c.request), pythonDumps(c.python)) << c.what;

    // Text outside ASCII goes as \u escapes, surrogate pairs included.
    Json::Value r(Json::objectValue);
    linkjson::AddServerInfo(r);
    // U+00E9, U+6F22 and U+1F600, then a quote, a backslash, a slash and a tab. The slash has to
    // stay bare, as Python writes it, while the three others are escaped.
    const QString login = QString::fromUtf8("\xC3\xA9\xE6\xBC\xA2\xF0\x9F\x98\x80\"\\/\t");
    EXPECT_EQ(linkjson::WriteJsonRequest(withLogin(r, ConvertStringToUtf8(login))),
              pythonDumps("{'cmd_array':[{'c_cmd':1000,'MemVersion':'','ServerPath':'','ClientPath':''}],"
                          "'l_user':'\\u00e9\\u6f22\\U0001F600\"\\\\/\\t'}"));
}

TEST(LinkReplies, ParseJsonReplyResults)
{
    struct Case {
        std::string text;
        int result;
    };
    // 1 needs an object whose resp_array is an array, even an empty one; -6 is text that parses
    // but has another shape; -1 is text that does not parse. The brackets of the last case
    // balance, so only their depth can be the reason for its -1.
    const Case cases[] = {
        {R"({"resp_array":[]})", 1},
        {R"({"resp_array":[{"c_cmd":1000}]})", 1},
        {R"({"resp_array":null})", -6},
        {R"({"other":1})", -6},
        {R"({"resp_array":5})", -6},
        {R"([1,2])", -6},
        {R"({"resp_array":[)", -1},
        {"", -1},
        {"not json", -1},
        // Nested deeper than the reader goes: refused, not thrown out of the reader.
        {R"({"resp_array":)" + std::string(1100, '['), -1},
        {R"({"resp_array":[)" + std::string(1100, '[') + std::string(1101, ']') + "}", -1},
    };
    for (const Case& c : cases) {
        Json::Value out(Json::objectValue);
        // A marker that shows whether out was touched: when parsing fails, the caller's value must
        // stay as it was.
        out["kept"] = 1;
        EXPECT_EQ(linkjson::ParseJsonReply(c.text, out), c.result) << c.text;
        if (c.result != 1) {
            EXPECT_TRUE(out.isMember("kept")) << c.text;
        }
    }
}

TEST(AreaNodeTable, FieldsAtTheirOffsets)
{
    AreaNodeTable t;
    const uint8_t* b = t.data();
    // The offsets are plain numbers, not the class's constants, so a field that moves fails here
    // even if setter and getter still agree. Area 3 starts at 457188.
    const size_t a3 = 3 * 152396;
    t.setAreaName(3, QStringLiteral("Hall"));
    t.setNodeName(3, 2, QStringLiteral("Door"));
    t.setOnline(3, 5, 0x83);
    t.setPollNode(3, 6, 1);
    t.setNetFamily(3, 7, 22);
    t.setCtlCode(3, 8, 0xC5);
    t.setIoStatus(3, 9, 10, 0x11223344);
    t.setAreaFlag(3, 0xA1B2C3D4);
    EXPECT_EQ(std::memcmp(b + a3, u"Hall", 8), 0);
    EXPECT_EQ(std::memcmp(b + a3 + 72 + 2 * 72, u"Door", 8), 0);
    EXPECT_EQ(b[a3 + 18504 + 5], 0x83);
    EXPECT_EQ(b[a3 + 18760 + 6], 1);
    EXPECT_EQ(b[a3 + 19016 + 7], 22);
    EXPECT_EQ(b[a3 + 21064 + 8], 0xC5);
    const uint8_t word[4] = {0x44, 0x33, 0x22, 0x11};
    // A node has 64 status words of 4 bytes, 256 bytes in all, so word 10 of node 9 lies at 86856
    // + 2304 + 40 = 89200 in the record.
    EXPECT_EQ(std::memcmp(b + a3 + 86856 + 256 * 9 + 4 * 10, word, 4), 0);
    const uint8_t flag[4] = {0xD4, 0xC3, 0xB2, 0xA1};
    EXPECT_EQ(std::memcmp(b + a3 + 152392, flag, 4), 0);
    // Out of range: refused, nothing written.
    EXPECT_FALSE(t.setIoStatus(3, 9, 64, 1));
    EXPECT_FALSE(t.setOnline(16, 0, 1));
    EXPECT_FALSE(t.setNetFamily(0, 256, 1));
    // Seven bytes from node 250 would end at 257, one past the field's 256. The write is refused
    // as a whole: node 250 stays 0 although six bytes would fit.
    EXPECT_FALSE(t.writeField(0, AreaNodeTable::kNetFamilyOffset, 256, 250, std::vector<uint8_t>(7, 1)));
    EXPECT_EQ(t.netFamily(0, 250), 0);
}

TEST(LinkReplies, ParseTablesFillsTheTable)
{
    AreaNodeTable t;
    t.setOnline(1, 8, 0x55);   // beyond a short "Online" text: kept
    // Texts are spread over the nodes from "Start Node" on. Online "101" covers nodes 5 to 7,
    // where '1' gives 0 and '0' gives 0x83, while PollNode keeps the digit's value. IOSta holds
    // consecutive words, low byte first, so its eight bytes from StartPp 2 fill points 2 and 3.
    const Json::Value reply = parse(R"({"resp_array":[
        {"c_cmd":1001,"Area":1,"Start Node":5,"End Node":8,"AreaFlag":7,"Online":"101","PollNode":"0110",
         "NetFamily":"0x0A0B0C0D","CtlCode":"0x0a0b0c0d","AreaName":"0x48006900",
         "NetIdName":"0x41004200","IO_Array":[{"Node":5,"StartPp":2,"EndPp":3,"IOSta":"0x0102030405060708"},
                                             {"StartPp":63,"IOSta":"0xAABBCCDD"}]},
        {"c_cmd":1002,"Area":2,"Node":200,"IO_Array":[{"Index":0,"IOSta":"0x0A0B0C0D"},{"IOSta":"0x01000000"},
                                                     {"Index":1,"IOSta":"0x02000000"}]},
        {"c_cmd":1002,"Area":2,"IO_Array":[{"Index":5,"IOSta":"0x09000000"}]},
        {"c_cmd":1006,"Area":3},
        {"c_cmd":1001,"Start Node":1,"End Node":2,"AreaFlag":9}
    ]})");
    EXPECT_EQ(linkjson::ParseTablesInto(reply, t), 5);
    EXPECT_EQ(t.areaFlag(1), 7u);
    EXPECT_EQ(t.online(1, 5), 0);
    EXPECT_EQ(t.online(1, 6), 0x83);
    EXPECT_EQ(t.online(1, 7), 0);
    EXPECT_EQ(t.online(1, 8), 0x55);
    EXPECT_EQ(t.pollNode(1, 5), 0);
    EXPECT_EQ(t.pollNode(1, 6), 1);
    EXPECT_EQ(t.pollNode(1, 8), 0);
    EXPECT_EQ(t.netFamily(1, 5), 0x0A);
    EXPECT_EQ(t.netFamily(1, 8), 0x0D);
    for (int n = 5; n <= 8; ++n)
        EXPECT_EQ(t.ctlCode(1, n), 0xFF) << "lower-case digits decode to 0xFF";
    EXPECT_EQ(t.areaName(1), QStringLiteral("Hi"));
    EXPECT_EQ(t.nodeName(1, 5), QStringLiteral("AB"));
    EXPECT_EQ(t.ioStatus(1, 5, 2), 0x04030201u);
    EXPECT_EQ(t.ioStatus(1, 5, 3), 0x08070605u);
    EXPECT_EQ(t.ioStatus(1, 5, 63), 0xDDCCBBAAu) << "a missing Node keeps the one before";
    // Index 0 is written twice: 0x0A0B0C0D first, then the bytes 01 00 00 00, which read as 1.
    EXPECT_EQ(t.ioStatus(2, 200, 0), 1u) << "a missing Index keeps the one before";
    EXPECT_EQ(t.ioStatus(2, 200, 1), 2u);
    EXPECT_EQ(t.ioStatus(2, 0, 5), 0u);
    EXPECT_EQ(t.areaFlag(0), 0u);
}

TEST(LinkReplies, OutOfRangeValuesAreRefused)
{
    AreaNodeTable t;
    t.setNetFamily(0, 250, 0x11);
    const std::vector<uint8_t> before(t.data(), t.data() + AreaNodeTable::kSize);
    const std::string longName = "0x" + std::string(74 * 2, 'A');
    // Many entries miss by little, to test the limits themselves. NetFamily needs 250 + 7 = 257 of
    // 256 bytes, the 146 digits of NetIdName are 73 bytes for a name of 72, and nine status bytes
    // from point 62 end at 248 + 9 = 257 of 256. Others have the wrong type, such as an Area given
    // as text or an IO_Array that is an object.
    const Json::Value reply = parse(R"({"resp_array":[
        {"c_cmd":1001,"Area":16,"Start Node":1,"End Node":2,"AreaFlag":1},
        {"c_cmd":1001,"Area":-1,"Start Node":1,"End Node":2,"AreaFlag":1},
        {"c_cmd":1001,"Area":"0","Start Node":1,"End Node":2,"AreaFlag":1},
        {"c_cmd":1001,"Area":0,"Start Node":250,"End Node":255,"NetFamily":"0x01020304050607"},
        {"c_cmd":1001,"Area":0,"Start Node":1,"End Node":1,"AreaName":")" + longName + R"("},
        {"c_cmd":1001,"Area":0,"Start Node":255,"End Node":255,"NetIdName":"0x)" + std::string(146, '4') + R"("},
        {"c_cmd":1001,"Area":0,"Start Node":0,"End Node":0,"AreaFlag":"x","IO_Array":[
            {"IOSta":"0x01"},{"Node":256,"StartPp":0,"IOSta":"0x01"},{"Node":0,"StartPp":64,"IOSta":"0x01"},
            {"Node":0,"StartPp":62,"IOSta":"0x010203040506070809"}]},
        {"c_cmd":1002,"Area":0,"Node":-1,"IO_Array":[{"Index":0,"IOSta":"0x01"}]},
        {"c_cmd":1002,"Area":0,"Node":1,"IO_Array":[{"Index":-1,"IOSta":"0x01"},{"IOSta":"0x01"},
                                                   {"Index":60,"IOSta":"0x)" + std::string(42, '1') + R"("}]},
        {"c_cmd":1002,"Area":0,"Node":1,"IO_Array":{"Index":0,"IOSta":"0x01"}},
        {"c_cmd":"1001","Area":0,"Start Node":1,"End Node":1,"AreaFlag":5},
        5, null, []
    ]})");
    // The result counts the entries of resp_array, refused ones and those that are no objects
    // included.
    EXPECT_EQ(linkjson::ParseTablesInto(reply, t), 14);
    const auto diff = std::mismatch(before.begin(), before.end(), t.data());
    EXPECT_TRUE(diff.first == before.end()) << "changed at " << (diff.first - before.begin());
}

// What one reply may change in the table, read from the reply as the protocol defines it: only
// areas that a table command (1001, 1002 with an integer area 0..15) names; in such an area the
// node-indexed fields only from the lowest "Start Node" of its 1001 commands on, the area's name
// and flag only when a 1001 command names it, and the status words of any node.
struct Reach {
    bool named = false;
    bool areaTable = false;
    size_t firstNode = AreaNodeTable::kNodes;
};
using Reaches = std::array<Reach, AreaNodeTable::kAreas>;

// Adds to what reach already holds, so two calls give the union of what both replies may change.
// It works from the JSON alone, independent of the parser under test.
void addReach(const Json::Value& reply, Reaches& reach)
{
    // The type test comes first because JsonCpp allows a lookup by name only in an object or null.
    // A missing member reads as null and fails the test after it.
    if (!reply.isObject() || !reply["resp_array"].isArray())
        return;
    for (const Json::Value& o : reply["resp_array"]) {
        if (!o.isObject() || !o["c_cmd"].isInt64() || !o["Area"].isInt64())
            continue;
        const int64_t cmd = o["c_cmd"].asInt64(), area = o["Area"].asInt64();
        if ((cmd != 1001 && cmd != 1002) || area < 0 || area >= int64_t(AreaNodeTable::kAreas))
            continue;
        Reach& r = reach[size_t(area)];
        r.named = true;
        if (cmd == 1001 && o["Start Node"].isInt64()) {
            r.areaTable = true;
            // Start nodes count by their low byte: -1 becomes 255 and 300 becomes 44. The lowest
            // one wins, since several commands may name the same area.
            r.firstNode = std::min(r.firstNode, size_t(o["Start Node"].asInt64() & 0xFF));
        }
    }
}

// The byte ranges of an area record that a reply with this reach must leave as they were.
std::vector<std::pair<size_t, size_t>> untouchable(const Reach& r)
{
    using T = AreaNodeTable;
    if (!r.named)
        return {{0, T::kAreaRecordSize}};
    // The padding after the one-byte-per-node fields is never written.
    std::vector<std::pair<size_t, size_t>> keep = {{T::kNetFamilyOffset + T::kNodes, T::kCtlCodeOffset},
                                                   {T::kCtlCodeOffset + T::kNodes, T::kIoStatusOffset}};
    // Reached when the area had only 1002 commands, or 1001 commands without an integer "Start
    // Node". Together with the padding above, these ranges protect everything except the status
    // words.
    if (!r.areaTable) {
        keep.push_back({0, T::kNetFamilyOffset + T::kNodes});
        keep.push_back({T::kCtlCodeOffset, T::kCtlCodeOffset + T::kNodes});
        keep.push_back({T::kAreaFlagOffset, T::kAreaRecordSize});
        return keep;
    }
    // With firstNode 5, the first 5 * 72 = 360 bytes of names and the first five bytes of each
    // field below must stay.
    keep.push_back({T::kNodeNamesOffset, T::kNodeNamesOffset + r.firstNode * T::kNameBytes});
    for (size_t field : {T::kOnlineOffset, T::kPollNodeOffset, T::kNetFamilyOffset, T::kCtlCodeOffset})
        keep.push_back({field, field + r.firstNode});
    return keep;
}

// Random and mutated replies: each may change only what it addresses (the address sanitizer
// watches the table's edges), and no exception escapes.
TEST(LinkReplies, FuzzedRepliesStayInsideWhatTheyAddress)
{
    // The table works directly on this buffer, which must outlive it. As a heap block of exactly
    // kSize bytes it lets the sanitizer notice a write just outside.
    std::vector<uint8_t> guarded(AreaNodeTable::kSize);
    AreaNodeTable t(guarded.data());
    // The fixed seed makes a failing round repeatable. Adding or removing a draw anywhere changes
    // the replies that follow.
    std::mt19937 rng(1631);
    auto num = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    // 'a' and '-' are mixed in as digits that do not decode. The loop condition draws num on each
    // pass, so about half of the texts end with one digit too many.
    auto hex = [&](int bytes) {
        std::string s = "0x";
        const char* digits = "0123456789ABCDEFa-";
        for (int i = 0; i < bytes * 2 + num(0, 1); ++i)
            s += digits[num(0, 17)];
        return s;
    };
    const char* members[] = {"AreaFlag", "PollNode", "Online", "NetFamily", "CtlCode", "AreaName", "NetIdName"};
    bool wrote = false;
    for (int round = 0; round < 400; ++round) {
        Json::Value reply(Json::objectValue);
        Json::Value& arr = reply["resp_array"] = Json::Value(Json::arrayValue);
        for (int k = 0; k < num(1, 4); ++k) {
            Json::Value o(Json::objectValue);
            o["c_cmd"] = num(0, 1) ? 1001 : 1002;
            o["Area"] = num(-2, 18);
            o["Node"] = num(-2, 300);
            o["Start Node"] = num(-300, 600);
            o["End Node"] = num(-300, 600);
            // Lengths go past the fields too: up to 400 characters for 256 nodes, and up to 20000
            // bytes where all node names take 18432.
            for (const char* m : members) {
                if (num(0, 2) == 0)
                    continue;
                if (std::strcmp(m, "AreaFlag") == 0)
                    o[m] = num(-5, 5);
                else if (std::strcmp(m, "PollNode") == 0 || std::strcmp(m, "Online") == 0)
                    o[m] = std::string(size_t(num(0, 400)), num(0, 1) ? '1' : '0');
                else
                    o[m] = hex(num(0, 20000));
            }
            Json::Value io(Json::arrayValue);
            for (int e = 0; e < num(0, 5); ++e) {
                Json::Value el(Json::objectValue);
                if (num(0, 3))
                    el["Node"] = num(-3, 300);
                if (num(0, 3))
                    el["StartPp"] = num(-3, 70);
                if (num(0, 3))
                    el["Index"] = num(-3, 70);
                el["IOSta"] = num(0, 5) ? hex(num(0, 300)) : Json::Value(num(0, 9));
                io.append(el);
            }
            o["IO_Array"] = num(0, 6) ? io : Json::Value("0x00");
            arr.append(o);
        }
        // Also as text, cut short or with bytes flipped, through the reply parser.
        std::string text = linkjson::WriteJsonRequest(reply);
        if (num(0, 1))
            text.resize(size_t(num(0, int(text.size()))));
        for (int f = 0; f < num(0, 3); ++f)
            if (!text.empty())
                text[size_t(num(0, int(text.size()) - 1))] = char(num(0, 255));
        // Taken before both passes, as the check below covers their joint effect. The table is not
        // cleared between rounds, so later replies also meet old contents.
        const std::vector<uint8_t> before(guarded);
        Reaches reach{};
        Json::Value parsed;
        if (linkjson::ParseJsonReply(text, parsed) == 1) {
            linkjson::ParseTablesInto(parsed, t);
            // Reach comes from the parsed value, not from reply: a flipped byte may have turned
            // one area or start node into another.
            addReach(parsed, reach);
        }
        linkjson::ParseTablesInto(reply, t);
        addReach(reply, reach);
        for (size_t a = 0; a < AreaNodeTable::kAreas; ++a) {
            const size_t base = AreaNodeTable::areaOffset(a);
            for (const auto& [from, to] : untouchable(reach[a]))
                ASSERT_EQ(std::memcmp(before.data() + base + from, guarded.data() + base + from, to - from), 0)
                    << "round " << round << ", area " << a << ", bytes " << from << ".." << to << " changed\n"
                    << text;
        }
        wrote = wrote || before != guarded;
    }
    // Without this the test would pass even if every reply were refused.
    EXPECT_TRUE(wrote) << "no reply reached the table's writers";
}
