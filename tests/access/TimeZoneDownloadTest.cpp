// The time-zone download through the server link, against the stand-in server: what the
// controllers keep afterwards (model mode) and the exact bytes with Retry and Cancel
// (script mode).
#include "tests/common/Standin.h"
#include "tests/common/TestSupport.h"

#include "access/TimeZoneFrame.h"

#include "core/AreaNodeTable.h"
#include "core/CJsonClient.h"
#include "core/ServerInfo.h"

#include "platform/MessageService.h"
#include "res/Resources.h"

#include "TovrinNet.h"

#include <gtest/gtest.h>

#include <map>

namespace {

const char* kSite = R"({"areas": [
  {"area": 0, "name": "Head office", "nodes": [
    {"node": 1, "name": "Gate", "model": 10}, {"node": 2, "name": "Lobby", "model": 5},
    {"node": 3, "name": "Store", "model": 9}]},
  {"area": 2, "name": "Yard", "nodes": [{"node": 7, "name": "Yard", "model": 20}]}]})";

// Zone z: link z + 1 (zone 3 linked to 40 with the holiday flag), level z, day d from
// 08:00 + z minutes to 18:00 - d minutes.
TimeZoneTable table()
{
    TimeZoneTable t;
    for (int z = 0; z < TimeZoneTable::kZones; ++z) {
        TimeZoneRecord r;
        // Bit 7 is the holiday flag, so only zone 3 (0xA8) carries it; the other links run from 1
        // to 64. Link 40 lies above 12, which makes zone 3 the case where a 12-zone controller
        // must get a different link.
        r.setLinkByte(uint8_t(z == 3 ? 0x80 | 40 : (z + 1) & 0x7F));
        r.setLevel(z);
        for (int d = 0; d < 7; ++d) {
            r.setOn(d, 480 + z);
            r.setOff(d, 1080 - d);
        }
        t.setZone(z, r);
    }
    return t;
}

// Member order matters: port is declared before client, so it is already set when client's
// initializer reads it.
struct Link {
    QString ip = "127.0.0.1", port;
    CJsonClient client{ip, port};
    explicit Link(int p) : port(QString::number(p)) { EXPECT_EQ(client.Init(), 1); }
    tzframe::SendFrame send()
    {
        // The function holds a pointer to this Link, which must outlive it. The frame's first byte
        // is passed as its length.
        return [this](uint8_t area, const uint8_t* frame, uint8_t* reply, size_t cap) {
            return client.SendFrame(area, frame[0], frame, reply, cap);
        };
    }
};

// Declared first in each test that uses it, so it is destroyed last, after the link has gone.
struct Net {
    Net() { InetInitializeW(); }
    ~Net() { InetUninitialize(); }
};

// The time zones a node keeps, from the last frame logged for it.
Json::Value zonesOf(const Standin& s, int area, int node)
{
    // Later entries overwrite earlier ones. With no matching entry the value stays null and its
    // size is 0, so the callers' size checks fail.
    Json::Value last;
    for (const Json::Value& e : s.log())
        if (e["area"].asInt() == area && e["node"].asInt() == node && e.isMember("memory"))
            last = e["memory"]["timezones"];
    return last;
}

int framesTo(const Standin& s, int area, int node)
{
    int n = 0;
    for (const Json::Value& e : s.log())
        n += e["area"].asInt() == area && e["node"].asInt() == node && e["cmd"].asInt() == 0x2A;
    return n;
}

}  // namespace

TEST(TimeZoneFrame, LayoutOfTheFrame)
{
    TimeZoneRecord r;
    r.setLinkByte(0x80 | 40);
    r.setLevel(5);
    r.setOn(0, 480);
    r.setOff(6, 1439);
    // True selects the 12-zone form: link 40 is lowered to 12 and the flag kept, giving 0x8C.
    // Times are high byte first, so 480 is 01 E0.
    const auto f12 = tzframe::build(9, 3, r, true);
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(f12.data()), 9).toHex(), "22092a03018c0501e0");
    // Day 6's off time sits at 7 + 6 * 4 + 2 = 33, and 1439 is 0x059F.
    EXPECT_EQ(f12[33], 0x05);
    EXPECT_EQ(f12[34], 0x9F);
    const auto f64 = tzframe::build(9, 3, r, false);
    EXPECT_EQ(f64[5], 0x80 | 40);
    r.setLinkByte(40);
    EXPECT_EQ(tzframe::build(9, 3, r, true)[5], 0x0C);
    for (const auto& [model, zones] : std::map<int, int>{{9, 0}, {10, 12}, {11, 12}, {16, 12}, {20, 12}, {5, 64}, {22, 64}})
        EXPECT_EQ(tzframe::zoneCount(uint8_t(model)), zones) << model;
}

TEST(TimeZoneDownload, ControllersKeepWhatTheirModelTakes)
{
    Net net;
    Standin standin("model", kSite);
    Link link(standin.port());
    platform::ScriptedMessageService boxes;
    const TimeZoneTable t = table();
    std::vector<int> steps;
    EXPECT_EQ(tzframe::download(link.send(), 0, 1, 10, t, 0, [&](int i) { steps.push_back(i); }), tzframe::Result::Done);
    EXPECT_EQ(tzframe::download(link.send(), 0, 2, 5, t, 0), tzframe::Result::Done);
    EXPECT_EQ(tzframe::download(link.send(), 2, 7, 20, t, 0), tzframe::Result::Done);
    // Model 9 has a zone count of 0, so the download ends with no frame sent and no box shown.
    EXPECT_EQ(tzframe::download(link.send(), 0, 3, 9, t, 0), tzframe::Result::Unsupported);
    EXPECT_TRUE(boxes.boxes().empty());
    EXPECT_EQ(steps.size(), 12u);

    EXPECT_EQ(framesTo(standin, 0, 1), 12);
    EXPECT_EQ(framesTo(standin, 0, 2), 64);
    EXPECT_EQ(framesTo(standin, 2, 7), 12);
    EXPECT_EQ(framesTo(standin, 0, 3), 0);

    const Json::Value twelve = zonesOf(standin, 0, 1);
    ASSERT_EQ(twelve.size(), 12u);
    EXPECT_EQ(twelve["3"]["link"].asInt(), 12);
    EXPECT_TRUE(twelve["3"]["holiday"].asBool());
    EXPECT_EQ(twelve["11"]["link"].asInt(), 12);
    EXPECT_EQ(twelve["11"]["level"].asInt(), 11);
    // Zone 1 opens at 480 + 1; its day 6 closes at 1080 - 6.
    EXPECT_EQ(twelve["1"]["days"][0][0].asInt(), 481);
    EXPECT_EQ(twelve["1"]["days"][6][1].asInt(), 1074);
    const Json::Value all = zonesOf(standin, 0, 2);
    ASSERT_EQ(all.size(), 64u);
    EXPECT_EQ(all["3"]["link"].asInt(), 40);
    EXPECT_EQ(all["62"]["link"].asInt(), 63);
    EXPECT_EQ(all["63"]["days"][3][0].asInt(), 480 + 63);
}

TEST(TimeZoneDownload, RetryResendsTheSameBytesAndCancelEnds)
{
    Net net;
    const TimeZoneTable t = table();
    const auto f0 = tzframe::build(5, 0, t.zone(0), false);
    const auto f1 = tzframe::build(5, 1, t.zone(1), false);
    auto hex = [](const auto& f) {
        return "a0" + QByteArray(reinterpret_cast<const char*>(f.data()), int(f.size())).toHex().toStdString();
    };
    // Reply 00 to zone 0 raises the first box, and Retry must bring the identical frame again.
    // Reply 01 moves on to zone 1, whose reply 03 raises the second box, answered with Cancel.
    const std::string script = R"({"connections": [[
        {"expect": ")" + hex(f0) + R"("}, {"send": "a0020500"},
        {"expect": ")" + hex(f0) + R"("}, {"send": "a0020501"},
        {"expect": ")" + hex(f1) + R"("}, {"send": "a0020503"}]]})";
    Standin standin("script", script);
    Link link(standin.port());
    platform::ScriptedMessageService boxes;
    boxes.answer(platform::IDRETRY);
    boxes.answer(platform::IDCANCEL);
    EXPECT_EQ(tzframe::download(link.send(), 0, 5, 5, t, 0), tzframe::Result::Cancelled);
    ASSERT_EQ(boxes.boxes().size(), 2u);
    const QString want = res::str(10018) + " 199(00):150E(005)\n" + res::str(10029);
    EXPECT_EQ(boxes.boxes()[0].text, want);
    EXPECT_EQ(boxes.boxes()[0].type & platform::MB_TYPEMASK, platform::MB_RETRYCANCEL);
    int ok = 0;
    for (const Json::Value& e : standin.log())
        ok += e.get("ok", false).asBool();
    // The script holds three expects and three sends; entries without an ok member count as false.
    EXPECT_EQ(ok, 6);
}
