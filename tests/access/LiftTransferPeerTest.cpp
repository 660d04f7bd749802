// Floor masks written to and read from lift controllers through the server link, against the
// stand-in server in model mode: the frames it logged and the memory it keeps (test command
// 9001), directly and passed on by a via node.
#include "tests/common/Standin.h"
#include "tests/common/StandinCommand.h"
#include "tests/common/TestSupport.h"

#include "access/LiftTransfer.h"

#include "core/AreaNodeTable.h"
#include "core/CJsonClient.h"
#include "core/SettingsKeys.h"

#include "platform/Clock.h"
#include "platform/MessageService.h"
#include "platform/Registry.h"
#include "platform/Sound.h"
#include "res/Resources.h"

#include "TovrinNet.h"

#include <gtest/gtest.h>

namespace {

using lift::LiftTransfer;

// Area 0: lift controllers of several models, a model-22 via node (30) and a model-5 via
// node (31); node 40 is off line.
const char* kSite = R"({"areas": [{"area": 0, "name": "Tower", "nodes": [
  {"node": 1, "model": 9}, {"node": 2, "model": 5}, {"node": 3, "model": 6}, {"node": 4, "model": 21},
  {"node": 5, "model": 20}, {"node": 6, "model": 22}, {"node": 7, "model": 14},
  {"node": 30, "model": 22}, {"node": 31, "model": 5}, {"node": 40, "model": 9, "online": false}]}]})";

std::map<int, int> kModels{{1, 9}, {2, 5}, {3, 6}, {4, 21}, {5, 20}, {6, 22}, {7, 14}, {30, 22}, {31, 5}, {40, 9}};

struct Net {
    Net() { InetInitializeW(); }
    ~Net() { InetUninitialize(); }
};

struct Rig {
    Net net;
    testsupport::TempDir dir;
    Standin standin{"model", kSite};
    QString ip = "127.0.0.1", port = standin.portText();
    CJsonClient client{ip, port};
    platform::ScriptedMessageService boxes;
    platform::RecordingSoundService sound{platform::Clock::current()};
    FloorMaskTable table;

    explicit Rig(int userCapacity = 50000) : capacity(userCapacity)
    {
        // Settings written by a transfer land in this test's own folder, so one test's stored
        // range cannot reach another.
        platform::Registry::setInstancePath(dir / "registry.ini");
        EXPECT_EQ(client.Init(), 1);
    }
    // The body runs before the members are destroyed, so the registry has let go of the file's
    // path by the time dir goes.
    ~Rig() { platform::Registry::setInstancePath(std::nullopt); }
    int capacity;

    // The callbacks capture this, so a transfer must not outlive its Rig. A frame's first byte is
    // its node, which SendFrame also takes as a separate argument.
    LiftTransfer transfer()
    {
        return LiftTransfer(
            [this](uint8_t area, const uint8_t* f, uint8_t* reply, size_t cap, size_t* len) {
                return client.SendFrame(area, f[0], f, reply, cap, len);
            },
            [](int, int node) { return uint8_t(kModels.count(node) ? kModels[node] : 0); }, capacity);
    }
    // The frames logged with a command byte (outer), in order.
    std::vector<Json::Value> frames(int cmd) const
    {
        // The log covers the Rig's whole life, so a second call also returns the frames of earlier
        // transfers. A frame sent through a via node is found under the wrapping command (0x30 or
        // 0x23), not under the command inside it.
        std::vector<Json::Value> out;
        for (const Json::Value& e : standin.log())
            if (e.isMember("cmd") && e["cmd"].asInt() == cmd)
                out.push_back(e);
        return out;
    }
    Json::Value dump(int node)
    {
        return testsupport::standinMemory(client, 0, node, QStringLiteral("test"));
    }
    std::vector<QString> texts() const
    {
        std::vector<QString> t;
        for (const auto& b : boxes.boxes())
            t.push_back(b.text);
        return t;
    }
};

// A pattern per user: byte j of user u is (u + 3j) & 0xFF.
void fill(FloorMaskTable& t)
{
    // Neighbouring users and neighbouring bytes differ, so a mask stored one place off is noticed.
    // User 100 gets 100, 103, 106, 109 and so on; values wrap at 256, so byte 2 of user 250 is 0.
    for (int u = 0; u < FloorMaskTable::kUsers; ++u)
        for (int j = 0; j < 8; ++j)
            t.record(u)[j] = uint8_t(u + 3 * j);
}

// Fills the slots from the front and leaves the others at their default, which the transfer treats
// as "None". The list must not be longer than the route's slot array.
LiftTransfer::Route direct(std::initializer_list<uint32_t> nodes)
{
    LiftTransfer::Route r;
    int i = 0;
    for (uint32_t n : nodes)
        r.lifts[size_t(i++)] = n;
    return r;
}

// A missing or null value becomes an empty vector, and most callers index the result directly, so
// a wrong key shows up there rather than here.
std::vector<uint8_t> hex(const Json::Value& v)
{
    const QByteArray b = QByteArray::fromHex(v.asString().c_str());
    return std::vector<uint8_t>(b.begin(), b.end());
}

}  // namespace

TEST(LiftMemoryLayout, ByModelAndByCapacityRow)
{
    EXPECT_EQ(lift::layoutForModel(9, 50000)->base, 0x1600u);
    EXPECT_EQ(lift::layoutForModel(9, 50000)->capacity, 630);
    EXPECT_EQ(lift::layoutForModel(12, 50000)->capacity, 15000);
    EXPECT_EQ(lift::layoutForModel(20, 50000)->base, 0x6800u);
    EXPECT_EQ(lift::layoutForModel(14, 50000)->base, 0x2500u);
    EXPECT_FALSE(lift::layoutForModel(21, 50000));
    // The configured user count decides how wide a mask is: up to 16384 users get 64 floors (8
    // bytes), up to 32768 get 32 (4 bytes), more get 16 (2 bytes). 16384 x 8 and 32768 x 4 are
    // both 131072 bytes. The values 16384 and 16385 test the edge, and 5000 shows the capacity
    // raised to 16384.
    struct {
        int users, capacity, floors;
    } large[] = {{50000, 50000, 16}, {32768, 32768, 32}, {20000, 20000, 32}, {16385, 16385, 32}, {16384, 16384, 64}, {5000, 16384, 64}};
    for (const auto& c : large) {
        const auto l = lift::layoutForModel(22, c.users);
        EXPECT_EQ(l->capacity, c.capacity) << c.users;
        EXPECT_EQ(l->floorsPerUser, c.floors) << c.users;
        EXPECT_EQ(l->base, 0x50000u);
    }
    // The same row packs 16 users a frame with model 22 but 8 with model 5, so a row alone does
    // not fix the frame size.
    EXPECT_EQ(lift::layoutForRow(3, 22, 20000).usersPerFrame, 16);
    EXPECT_EQ(lift::layoutForRow(3, 5, 20000).usersPerFrame, 8);
    EXPECT_EQ(lift::layoutForRow(0, 22, 20000).base, 0x1600u);
    EXPECT_EQ(lift::capacityRowText(3, 20000), "20000 (EV5)");
}

TEST(LiftTransferPeer, DirectWriteRangeToAModel9ControllerIsKeptAtItsAddresses)
{
    Rig rig;
    fill(rig.table);
    auto t = rig.transfer();
    int steps = 0, maximum = -1;
    // Only the first maximum is kept. The callbacks stay set for the read further down, so steps
    // has to be checked before that read.
    t.setProgress({[&](int m) { if (maximum < 0) maximum = m; }, [&] { ++steps; }});
    uint32_t start = 100, end = 200;
    EXPECT_EQ(t.WriteRange(direct({1}), rig.table, start, end), LiftTransfer::Result::Done);
    const auto f = rig.frames(0x20);
    // Both ends count, so 100 to 200 is 101 users: 12 frames of 8 users (32 bytes) and a last one
    // of 5 users (20 bytes), which starts at user 196.
    ASSERT_EQ(f.size(), 13u);
    for (size_t i = 0; i < f.size(); ++i) {
        const auto d = hex(f[i]["data"]);
        const int u = 100 + 8 * int(i);
        EXPECT_EQ((d[0] << 8) | d[1], 0x1600 + 4 * u);
        EXPECT_EQ(d[2], i < 12 ? 32 : 20);
    }
    EXPECT_EQ(steps, 13);
    EXPECT_EQ(maximum, 101 / 8);
    // The dump is keyed by decimal address and holds only what was written. User 200's byte 3 is
    // at 0x1600 + 803 = 6435 and holds 200 + 9 = 209.
    const Json::Value mem = rig.dump(1)["mem"];
    for (int u : {100, 150, 200})
        for (int j = 0; j < 4; ++j)
            EXPECT_EQ(mem[std::to_string(0x1600 + 4 * u + j)].asInt(), (u + 3 * j) & 0xFF) << u;
    // The first address after the range is absent, so the short last frame was not padded to 8
    // users.
    EXPECT_FALSE(mem.isMember(std::to_string(0x1600 + 4 * 201)));
    // A finished range is remembered in the settings; the cancel test below shows that an
    // abandoned one is not.
    EXPECT_EQ(settings::kCardLoopStart.get(), 100);
    EXPECT_EQ(settings::kCardLoopEnd.get(), 200);
    // One tone for the whole transfer, not one per frame.
    ASSERT_EQ(rig.sound.played().size(), 1u);
    EXPECT_EQ(rig.sound.played()[0].samples, platform::SoundService::tone(3000, 200));
    EXPECT_TRUE(rig.boxes.boxes().empty());

    // Read Range gives the table the controller's bytes 0-3, keeping bytes 4-7.
    FloorMaskTable back;
    // Marks a byte that a 4-byte mask does not reach, so a read that overwrote or cleared the
    // whole record would fail below.
    for (int u = 0; u < 300; ++u)
        back.record(u)[6] = 0xEE;
    // The range calls take both bounds by reference and may cut them, so they are set again before
    // each call that needs the full range.
    start = 100, end = 200;
    EXPECT_EQ(t.ReadRange(direct({1}), back, start, end), LiftTransfer::Result::Done);
    for (int u : {100, 163, 200}) {
        EXPECT_EQ(std::vector<uint8_t>(back.record(u), back.record(u) + 4),
                  std::vector<uint8_t>(rig.table.record(u), rig.table.record(u) + 4));
        EXPECT_EQ(back.record(u)[6], 0xEE);
    }
    EXPECT_EQ(back.record(99)[0], 0);
}

TEST(LiftTransferPeer, ReadRangeFillsTheTableWithTheControllersMasks)
{
    Rig rig;
    fill(rig.table);
    auto t = rig.transfer();
    uint32_t start = 0, end = 40;
    EXPECT_EQ(t.WriteRange(direct({3}), rig.table, start, end), LiftTransfer::Result::Done);
    const Json::Value floors = rig.dump(3)["floors"];
    ASSERT_EQ(floors.size(), 41u);
    FloorMaskTable back;
    start = 0, end = 40;
    EXPECT_EQ(t.ReadRange(direct({3}), back, start, end), LiftTransfer::Result::Done);
    for (int u = 0; u <= 40; ++u)
        EXPECT_EQ(std::vector<uint8_t>(back.record(u), back.record(u) + 8), hex(floors[std::to_string(u)])) << u;
    // Every frame of model 6 carries all 8 bytes of each user, 16 users a frame.
    EXPECT_EQ(rig.frames(0x47).size(), 3u);
    EXPECT_EQ(hex(rig.frames(0x47)[0]["data"])[2], 128);
}

TEST(LiftTransferPeer, ViaABusNodeUsesThePortOfTheTarget)
{
    Rig rig;
    fill(rig.table);
    auto t = rig.transfer();
    // The two targets lie on either side of the port split: 8 is the last node on port 1, 12 is on
    // port 2. Neither has a model here, so the addresses come from capacityRow: row 1 starts at
    // 0x2500.
    for (uint32_t target : {12u, 8u}) {
        LiftTransfer::Route r = direct({target});
        r.via = true;
        r.viaNode = 30;
        r.capacityRow = 1;
        uint32_t start = 10, end = 12;
        EXPECT_EQ(t.WriteRange(r, rig.table, start, end), LiftTransfer::Result::Done);
        // The second round finds the first round's frame in the log too, so the newest one is
        // taken.
        const auto f = rig.frames(0x30);
        ASSERT_FALSE(f.empty());
        const auto d = hex(f.back()["data"]);
        // port, 0x00 0x64, inner length, inner 0x20 frame to the target
        EXPECT_EQ(d[0], target > 8 ? 2 : 1);
        EXPECT_EQ(d[1], 0x00);
        EXPECT_EQ(d[2], 0x64);
        // The inner frame has 5 bytes of node, command, two-byte address and count, then 3 users x
        // 4 bytes, 17 in all.
        EXPECT_EQ((d[3] << 8) | d[4], 5 + 12);
        EXPECT_EQ(d[5], target);
        EXPECT_EQ(d[6], 0x20);
        EXPECT_EQ((d[7] << 8) | d[8], 0x2500 + 40);
    }
    // The via node's dump holds the targets' memory under their own node numbers. User 11's byte 2
    // is 11 + 6 = 17.
    const Json::Value via = rig.dump(30)["via"];
    EXPECT_EQ(via["12"]["port"].asInt(), 2);
    EXPECT_EQ(via["8"]["port"].asInt(), 1);
    EXPECT_EQ(via["12"]["mem"][std::to_string(0x2500 + 4 * 11 + 2)].asInt(), (11 + 6) & 0xFF);

    // A via node of another model wraps in 0x23.
    LiftTransfer::Route r = direct({12});
    r.via = true;
    r.viaNode = 31;
    r.capacityRow = 0;
    uint32_t start = 0, end = 0;
    EXPECT_EQ(t.WriteRange(r, rig.table, start, end), LiftTransfer::Result::Done);
    const auto w = rig.frames(0x23);
    ASSERT_EQ(w.size(), 1u);
    // This wrapper has no port in front: its data starts with the inner length, 5 + 4 = 9 for one
    // user.
    EXPECT_EQ(hex(w[0]["data"])[0], 9);
    EXPECT_EQ(rig.dump(31)["via"]["12"]["mem"][std::to_string(0x1600)].asInt(), 0);
    // and reads come back through it.
    FloorMaskTable back;
    back.record(0)[0] = 0x55;
    start = 0, end = 0;
    EXPECT_EQ(t.ReadRange(r, back, start, end), LiftTransfer::Result::Done);
    // Byte 1 of user 0 is 0 + 3 x 1 = 3, which a new table does not hold, so it must have come
    // back through the via node.
    EXPECT_EQ(back.record(0)[1], 3);
}

TEST(LiftTransferPeer, LargeTableRowWritesFourBytesPerUserAtItsBase)
{
    Rig rig(20000);
    fill(rig.table);
    auto t = rig.transfer();
    LiftTransfer::Route r = direct({12});
    r.via = true;
    r.viaNode = 30;
    r.capacityRow = 3;
    // With a capacity of 20000 the last user is 19999, so the end is cut and handed back. That
    // leaves 10 users x 4 = 40 bytes, which fit one frame.
    uint32_t start = 19990, end = 25000;
    EXPECT_EQ(t.WriteRange(r, rig.table, start, end), LiftTransfer::Result::Done);
    EXPECT_EQ(end, 19999u);
    const auto f = rig.frames(0x30);
    ASSERT_EQ(f.size(), 1u);
    const auto d = hex(f[0]["data"]);
    // This base does not fit 16 bits, so the inner command is 0xA5 with a four-byte address and a
    // two-byte length. User 19990 is at 0x50000 + 79960.
    EXPECT_EQ(d[6], 0xA5);
    const uint32_t addr = uint32_t(d[7] << 24 | d[8] << 16 | d[9] << 8 | d[10]);
    EXPECT_EQ(addr, 0x50000u + 4 * 19990);
    EXPECT_EQ((d[11] << 8) | d[12], 40);
    const Json::Value mem32 = rig.dump(30)["via"]["12"]["mem32"];
    EXPECT_EQ(mem32.size(), 40u);
    // The last byte of the range: (19999 + 9) & 0xFF = 40.
    EXPECT_EQ(mem32[std::to_string(0x50000 + 4 * 19999 + 3)].asInt(), (19999 + 9) & 0xFF);

    // Read One asks 8 bytes and keeps the first 4.
    FloorMaskTable back;
    int user = 19995;
    EXPECT_EQ(t.ReadOne(r, back, user), LiftTransfer::Result::Done);
    EXPECT_EQ(std::vector<uint8_t>(back.record(19995), back.record(19995) + 8),
              (std::vector<uint8_t>{uint8_t(19995), uint8_t(19998), uint8_t(19995 + 6), uint8_t(19995 + 9), 0, 0, 0, 0}));
}

TEST(LiftTransferPeer, RangesStayInsideTheControllersCapacityAnEndAtItIsCutTooAsItIsPastTheTable)
{
    Rig rig;
    auto t = rig.transfer();
    // Users count from 0, so a capacity of 5000 ends at 4999, and a start past the end is pulled
    // back to the last user. Node 6 has room for 50000 users here, yet 40000 is cut to 19999: the
    // table's own size limits the range as well.
    struct {
        uint32_t node, start, end, wantStart, wantEnd;
    } cases[] = {{2, 100, 6000, 100, 4999}, {2, 100, 5000, 100, 4999}, {2, 5000, 6000, 4999, 4999},
                 {1, 0, 629, 0, 629}, {1, 700, 900, 629, 629}, {6, 0, 40000, 0, 19999}};
    for (const auto& c : cases) {
        uint32_t s = c.start, e = c.end;
        const auto check = t.CheckLiftSupport(direct({c.node}), 0, s, e);
        EXPECT_TRUE(check.supported);
        EXPECT_EQ(s, c.wantStart) << c.node << " " << c.end;
        EXPECT_EQ(e, c.wantEnd) << c.node << " " << c.end;
    }
    // A user at the capacity is over range: Read One moves to user 1 and reads it.
    int user = 630;
    EXPECT_EQ(t.ReadOne(direct({1}), rig.table, user), LiftTransfer::Result::Done);
    EXPECT_EQ(user, 1);
    EXPECT_EQ(rig.texts().front(), "User Address Over Range for this Controller !");
    // WriteOne takes the user by value and refuses, where ReadOne moves to user 1 and goes on.
    EXPECT_EQ(t.WriteOne(direct({1}), rig.table, 630), LiftTransfer::Result::OverRange);
}

TEST(LiftTransferPeer, SlotsNoneRefusedAndTheFirstController)
{
    Rig rig;
    fill(rig.table);
    auto t = rig.transfer();
    // "None" slots are skipped by both writes.
    LiftTransfer::Route r;
    r.lifts[2] = 1;
    uint32_t s = 5, e = 5;
    EXPECT_EQ(t.WriteRange(r, rig.table, s, e), LiftTransfer::Result::Done);
    EXPECT_EQ(rig.frames(0x20).size(), 1u);
    // Only WriteRange accepts an empty first slot. The reads and WriteOne stop with this box, even
    // though slot 2 holds a controller.
    const QString first = "First Controller cannot be NULL !";
    EXPECT_EQ(t.ReadRange(r, rig.table, s, e), LiftTransfer::Result::NoController);
    int user = 3;
    EXPECT_EQ(t.ReadOne(r, rig.table, user), LiftTransfer::Result::NoController);
    EXPECT_EQ(t.WriteOne(r, rig.table, 3), LiftTransfer::Result::NoController);
    EXPECT_EQ(rig.texts(), (std::vector<QString>{first, first, first}));
    rig.boxes.clear();

    // Node 4 is model 21, which has no memory layout at all.
    EXPECT_EQ(t.WriteRange(direct({4}), rig.table, s, e), LiftTransfer::Result::Refused);
    EXPECT_EQ(rig.texts(), (std::vector<QString>{"Lift function on KX162E is no supported !",
                                                  "No supported for this Controller !"}));
    // A model with no write form ends at its slot, without a message.
    rig.boxes.clear();
    // Node 7 is model 14: it has a layout, but that is not enough to be written. The result is
    // NoWriteForm although node 1 follows in the next slot.
    EXPECT_EQ(t.WriteRange(direct({7, 1}), rig.table, s, e), LiftTransfer::Result::NoWriteForm);
    EXPECT_TRUE(rig.boxes.boxes().empty());
}

TEST(LiftTransferPeer, WriteOneGivesEachSlotItsOwnLayout)
{
    // At 20000 users model 22 has 32 floors, 4 bytes a user, which gives the + 400 for user 100
    // below.
    Rig rig(20000);
    fill(rig.table);
    auto t = rig.transfer();
    EXPECT_EQ(t.WriteOne(direct({1, 5, 2, 6}), rig.table, 100), LiftTransfer::Result::Done);
    // Models 9 and 20 share command 0x20 and differ only in base, and their frames come in slot
    // order. Model 5 takes 0x47 with 4 bytes for the single user, and model 22 takes 0xA5.
    const auto f20 = rig.frames(0x20);
    ASSERT_EQ(f20.size(), 2u);
    auto address = [](const Json::Value& e) { const auto d = hex(e["data"]); return (d[0] << 8) | d[1]; };
    EXPECT_EQ(address(f20[0]), 0x1600 + 400);
    EXPECT_EQ(address(f20[1]), 0x6800 + 400);
    const auto f47 = rig.frames(0x47);
    ASSERT_EQ(f47.size(), 1u);
    EXPECT_EQ(hex(f47[0]["data"])[2], 4);
    const auto fa5 = rig.frames(0xA5);
    ASSERT_EQ(fa5.size(), 1u);
    const auto d = hex(fa5[0]["data"]);
    EXPECT_EQ(uint32_t(d[0] << 24 | d[1] << 16 | d[2] << 8 | d[3]), 0x50000u + 400);
    EXPECT_EQ(rig.sound.played().size(), 1u);
}

TEST(LiftTransferPeer, CancelInTheFirstBoxSavesNothingAndRetryResends)
{
    Rig rig;
    fill(rig.table);
    auto t = rig.transfer();
    // A value the range would replace, so the check below can tell an untouched setting from a
    // saved one.
    settings::kCardLoopStart.set(1);
    // Node 40 is off line, so each send ends in a box. Retry sends the same frame again, which
    // makes two equal frames in the log; Cancel then ends the transfer with no setting stored and
    // no tone.
    rig.boxes.answer(platform::IDRETRY);
    rig.boxes.answer(platform::IDCANCEL);
    uint32_t s = 100, e = 200;
    EXPECT_EQ(t.WriteRange(direct({40}), rig.table, s, e), LiftTransfer::Result::Cancelled);
    ASSERT_EQ(rig.boxes.boxes().size(), 2u);
    EXPECT_EQ(rig.texts()[0], res::str(10018) + " Direct to 40\n");
    EXPECT_EQ(rig.frames(0x20).size(), 2u);
    EXPECT_EQ(hex(rig.frames(0x20)[0]["data"]), hex(rig.frames(0x20)[1]["data"]));
    EXPECT_EQ(settings::kCardLoopStart.get(), 1);
    EXPECT_TRUE(rig.sound.played().empty());

    // No answer is queued from here on; the test counts on such a box ending the transfer as
    // Cancelled. WriteOne's text has no space before "Direct", unlike WriteRange's, and a via node
    // is shown with three digits.
    rig.boxes.clear();
    EXPECT_EQ(t.WriteOne(direct({40}), rig.table, 3), LiftTransfer::Result::Cancelled);
    EXPECT_EQ(rig.texts()[0], res::str(10018) + "Direct to 40\n");
    rig.boxes.clear();
    LiftTransfer::Route r = direct({40});
    r.via = true;
    r.viaNode = 40;
    EXPECT_EQ(t.WriteOne(r, rig.table, 3), LiftTransfer::Result::Cancelled);
    EXPECT_EQ(rig.texts()[0], res::str(10018) + "Via(040) to 40\n");
}
