// Symbols against the stand-in server in model mode: states polled through JSON 1002, door
// and output frames byte for byte in its frame log, the replies' door flags, the counter
// files and the tunes of each outcome.
#include "tests/monitor/plans/PlanFixtures.h"
#include "tests/common/Standin.h"

#include "monitor/plan/SymbolLink.h"

#include "core/AreaNodeTable.h"
#include "core/CJsonClient.h"
#include "core/OpenServer.h"
#include "core/ServerInfo.h"

#include "platform/Clock.h"
#include "platform/Log.h"
#include "platform/Sound.h"

#include "TovrinNet.h"

#include <QStringList>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

using namespace plan;

namespace {

// Area 0: nodes of each model family with the words the polls read.
const char* kSite = R"({"areas": [{"area": 0, "name": "Plant", "nodes": [
  {"node": 5, "model": 3, "io": {"1": 36, "19": 4}},
  {"node": 6, "model": 5, "io": {"0": 128, "33": 2304}},
  {"node": 7, "model": 9, "io": {"0": 8}},
  {"node": 8, "model": 22, "ctl": 197, "io": {"3": 256}},
  {"node": 9, "model": 22, "ctl": 0, "io": {"40": 2}},
  {"node": 10, "model": 23, "io": {"2": 48}},
  {"node": 12, "model": 3, "online": false}]}],
 "frame_replies": [
  {"cmd": 35, "model": 3, "code": 3, "data": "000041"},
  {"cmd": 36, "model": 5, "code": 1, "data": "000001"},
  {"cmd": 33, "model": 9, "code": 3, "data": "000008"},
  {"cmd": 48, "model": 22, "code": 3, "data": "000010"},
  {"cmd": 33, "model": 22, "sub": 145, "code": 3}]})";

struct Net {
    Net() { InetInitializeW(); }
    ~Net() { InetUninitialize(); }
};

struct Fixture {
    Net net;
    Standin standin;
    QString ip = "127.0.0.1", port = standin.portText();
    CJsonClient link{ip, port};
    AreaNodeTable table;
    ServerInfo info;
    testsupport::TempDir server;
    platform::ManualClock clock;
    platform::RecordingSoundService sound{clock};
    QStringList notices;
    SymbolContext ctx;

    explicit Fixture(const std::string& site = kSite) : standin("model", site)
    {
        link.attach(&table, &info);
        EXPECT_EQ(link.Init(), 1);
        const std::pair<int, int> models[] = {{5, 3}, {6, 5}, {7, 9}, {8, 22}, {9, 22}, {10, 23}, {12, 3}};
        for (const auto& [node, model] : models)
            table.setNetFamily(0, node, uint8_t(model));
        table.setCtlCode(0, 8, 0xC5);
        ctx.link = &link;
        ctx.table = &table;
        ctx.serverFolder = QString::fromStdString(server.path().string()) + "/";
        ctx.login = ServerLogin();
        ctx.notice = [this](const QString& t) { notices << t; };
        ctx.beep = [](uint32_t freq, uint32_t ms) { platform::Beep(freq, ms); };
        ctx.pause = [](uint32_t) {};
        pollCounter() = 0;
    }
    void unload()
    {
        for (size_t n = 0; n < AreaNodeTable::kNodes; ++n)
            for (size_t k = 0; k < AreaNodeTable::kPoints; ++k)
                table.setIoStatus(0, n, k, 0xFFFFFFFFu);
    }
    int requests(int cmd) const
    {
        int n = 0;
        for (const Json::Value& r : standin.requests())
            for (const Json::Value& c : r["cmd_array"])
                n += c["c_cmd"].asInt() == cmd;
        return n;
    }
    std::vector<std::string> frames() const
    {
        std::vector<std::string> out;
        for (const Json::Value& e : standin.log())
            if (e["kind"].asString() == "frame")
                out.push_back(e["raw"].asString());
        return out;
    }
    // The tones played, in milliseconds.
    std::vector<uint32_t> tones() const
    {
        std::vector<uint32_t> out;
        for (const auto& p : sound.played())
            out.push_back(platform::SoundService::durationMs(p.format, size_t(p.samples.size())));
        return out;
    }
};

SymbolRecord symbol(uint8_t node, uint8_t kind, uint32_t point, uint8_t watch = 0)
{
    SymbolRecord s;
    s.node = node;
    s.kind = kind;
    s.point = point;
    s.watch = watch;
    return s;
}

}  // namespace

TEST(Symbol, PollStateByKindAndModel)
{
    Fixture f;
    struct Case {
        uint8_t node, kind;
        uint32_t point, state;
    };
    const Case cases[] = {
        {5, DigitalIo, 2, 0},    // model 3: word 19 bit 2 set -> 0
        {5, DigitalIo, 3, 1},    //          bit 3 clear -> 1
        {10, DigitalIo, 34, 3},  // model 23: word 2, 2-bit field 2
        {5, Reader, 2, 36},      // model 3: word point-1
        {6, Reader, 1, 128},     // model 5: word 0
        {7, Reader, 4, 8},       // model 9: word 0
        {8, Reader, 4, 256},     // model 22: word point-1
        {6, Mailbox, 11, 9},     // word 33, 4-bit field 2
        {9, Elevator, 2, 1},     // word 40 bit 1
        {9, Elevator, 0, 0},     // point 0 acts on output 1: bit 0
        {9, Elevator, 2100, 7},  // past the node's 64 words: nothing asked, state kept
    };
    for (const Case& c : cases) {
        f.unload();
        SymbolRuntime rt;
        rt.state = 7;
        const int before = f.requests(1002);
        EXPECT_EQ(PollState(symbol(c.node, c.kind, c.point), rt, f.ctx), c.state) << int(c.node) << "/" << c.point;
        EXPECT_EQ(f.requests(1002) - before, c.point == 2100 ? 0 : 1);
        pollCounter() = 0;
    }
}

// A symbol at point 0 (the plan editor's default): only an output counts it as point 1. An
// input at point 0 is input 0, bit 0 of its word; a door or reader I/O at point 0 (numbered
// from 1) has no state word, so nothing is asked and the symbol keeps its state, as a command
// on it sends nothing.
TEST(Symbol, AtPointZeroOnlyAnOutputCountsAsPointOne)
{
    Fixture f(R"({"areas": [{"area": 0, "name": "Plant", "nodes": [
      {"node": 5, "model": 3, "io": {"0": 77, "19": 2}},
      {"node": 6, "model": 5, "io": {"0": 128, "32": 147}},
      {"node": 9, "model": 22, "io": {"0": 5, "40": 1}},
      {"node": 10, "model": 23, "io": {"0": 6}}]}]})");
    struct Case {
        uint8_t node, kind;
        uint32_t state;
        int requests;
    };
    const Case cases[] = {
        {5, DigitalIo, 1, 1},   // model 3: word 19 bit 0 clear -> 1 (bit 1, input 1, is set)
        {10, DigitalIo, 2, 1},  // model 23: word 0, 2-bit field 0
        {5, Reader, 7, 0},      // model 3: no word before word 0
        {9, Reader, 7, 0},      // model 22: likewise
        {6, Reader, 128, 1},    // model 5: word 0, whatever the point
        {6, Mailbox, 7, 0},     // no 4-bit field before field 0 of word 32
        {9, Elevator, 1, 1},    // output 1: word 40 bit 0
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.node) + " kind " + std::to_string(c.kind));
        f.unload();
        SymbolRuntime rt;
        rt.state = 7;
        const int before = f.requests(1002);
        EXPECT_EQ(PollState(symbol(c.node, c.kind, 0), rt, f.ctx), c.state);
        EXPECT_EQ(f.requests(1002) - before, c.requests);
        pollCounter() = 0;
    }
}

TEST(Symbol, TheFifthPollForcesARequest)
{
    Fixture f;
    SymbolRuntime rt;
    const SymbolRecord s = symbol(6, Reader, 1);
    f.table.setIoStatus(0, 6, 0, 0);  // loaded: no request needed
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(PollState(s, rt, f.ctx), 0u);
    EXPECT_EQ(f.requests(1002), 0);
    EXPECT_EQ(PollState(s, rt, f.ctx), 128u);
    EXPECT_EQ(f.requests(1002), 1);
    EXPECT_FALSE(rt.forced);
}

// A plan of five symbols, as many as the polls between two forced ones: the forced re-read goes
// round every symbol (as written it fell on the same symbol pass after pass).
TEST(Symbol, ForcedRereadGoesRoundAPlanOfFiveSymbols_NotAsWritten)
{
    Fixture f;
    const SymbolRecord plan[] = {symbol(5, Reader, 2), symbol(6, Reader, 1), symbol(7, Reader, 4), symbol(8, Reader, 4),
                                 symbol(10, DigitalIo, 34)};
    SymbolRuntime rt[5];
    for (int i = 0; i < 5; ++i)
        PollState(plan[i], rt[i], f.ctx);  // the first pass loads every word
    std::vector<int> reread(5, 0);
    for (int pass = 0; pass < 12; ++pass)
        for (int i = 0; i < 5; ++i) {
            const int before = f.requests(1002);
            PollState(plan[i], rt[i], f.ctx);
            reread[size_t(i)] += f.requests(1002) - before;
        }
    for (int i = 0; i < 5; ++i)
        EXPECT_GE(reread[size_t(i)], 1) << "symbol " << i;
}

// A door reply one byte short of the status byte the symbol reads from it (whole by its own
// length byte) is a failed exchange: the error tune, and the state word is not touched. (As
// written, only the reply code is checked.)
TEST(Symbol, ADoorReplyOneByteShortOfTheStatusByteIsAFailedExchange_NotAsWritten)
{
    std::string site = kSite;
    const auto cut = [&](const std::string& whole, const std::string& shorter) {
        const size_t at = site.find(whole);
        ASSERT_NE(at, std::string::npos) << whole;
        site.replace(at, whole.size(), shorter);
    };
    // Each reply's status byte is reply byte 5: two data bytes in place of three.
    cut(R"("code": 3, "data": "000041")", R"("code": 3, "data": "0000")");
    cut(R"("code": 1, "data": "000001")", R"("code": 1, "data": "0000")");
    cut(R"("code": 3, "data": "000008")", R"("code": 3, "data": "0000")");
    Fixture f(site);
    struct Case {
        uint8_t node;
        uint32_t point, command;
        size_t word;
    };
    const Case cases[] = {
        {5, 2, command::LatchOn, 1},  // model 3, reader 2 (0x23): word point-1
        {6, 1, command::Arming, 0},   // model 5 (0x24): word 0
        {7, 3, command::PulseOn, 0},  // model 9 (0x21): word 0
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.node));
        f.sound.clear();
        f.table.setIoStatus(0, c.node, c.word, 0x5A5Au);
        SymbolRuntime rt;
        SendCommand(symbol(c.node, Reader, c.point), rt, f.ctx, true, c.command);
        EXPECT_EQ(f.tones(), (std::vector<uint32_t>{1200, 500})) << "the error tune";
        EXPECT_EQ(f.table.ioStatus(0, c.node, c.word), 0x5A5Au) << "nothing of the short reply is taken";
    }
}

TEST(Symbol, DoorFramesPerModelAndTheirReplies)
{
    Fixture f;
    struct Case {
        uint8_t node;
        uint32_t point, command;
        const char* raw;
        uint32_t state;
    };
    const Case cases[] = {
        {5, 2, command::LatchOn, "A006052303022182", 0x24},
        {6, 1, command::Arming, "A00406240101", 0x20},
        {6, 1, command::OffDoorRelay, "A00406240002", 0x20},
        {7, 3, command::PulseOn, "A003072184", 0x80},
        {8, 10, command::OffDoorRelay, "A00A083002010000030A2183", 0x08},
        {5, 18, command::LatchOn, "A006052101000020", 0},  // a Wiegand port
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.raw);
        f.sound.clear();
        SymbolRuntime rt;
        EXPECT_EQ(SendCommand(symbol(c.node, Reader, c.point), rt, f.ctx, true, c.command), c.state);
        ASSERT_FALSE(f.frames().empty());
        EXPECT_EQ(f.frames().back(), c.raw);
        EXPECT_EQ(f.tones(), std::vector<uint32_t>{20});
    }
    // Pulse, arm and disarm on a Wiegand port: the notice, and nothing sent.
    const size_t sent = f.frames().size();
    for (uint32_t id : {command::PulseOn, command::Arming, command::Disarm}) {
        SymbolRuntime rt;
        rt.state = 5;
        EXPECT_EQ(SendCommand(symbol(5, Reader, 17), rt, f.ctx, true, id), 5u);
    }
    EXPECT_EQ(f.notices, QStringList(3, "No Support !"));
    // An area past the table's 16: nothing sent, the state kept.
    SymbolRecord far = symbol(5, Reader, 2);
    far.area = 16;
    SymbolRuntime kept;
    kept.state = 3;
    EXPECT_EQ(SendCommand(far, kept, f.ctx, true, command::PulseOn), 3u);
    EXPECT_EQ(PollState(far, kept, f.ctx), 3u);
    EXPECT_EQ(f.frames().size(), sent);
    // A node that does not answer: the error tune, the state kept.
    f.sound.clear();
    SymbolRuntime rt;
    f.table.setIoStatus(0, 12, 1, 0x99);
    EXPECT_EQ(SendCommand(symbol(12, Reader, 2), rt, f.ctx, true, command::PulseOn), 0x99u);
    EXPECT_EQ(f.tones(), (std::vector<uint32_t>{1200, 500}));
}

// A model-22 door without the bus sub-type (0xC5) is addressed as point minus 17: at points 0
// to 16 that would be a negative point, so nothing is sent and the symbol keeps its state, with
// no tune. (As written the frame goes out with the point below 17.) From point 17 the frame goes.
TEST(Symbol, AModel22DoorOfAnotherSubTypeBelowPoint17SendsNothing_NotAsWritten)
{
    Fixture f;
    for (uint32_t point : {0u, 1u, 8u, 16u}) {
        SCOPED_TRACE(point);
        f.sound.clear();
        SymbolRuntime rt;
        rt.state = 6;
        EXPECT_EQ(SendCommand(symbol(9, Reader, point), rt, f.ctx, true, command::PulseOn), 6u);
        EXPECT_TRUE(f.frames().empty());
        EXPECT_TRUE(f.tones().empty());
    }
    SymbolRuntime rt;
    SendCommand(symbol(9, Reader, 17), rt, f.ctx, true, command::PulseOn);
    EXPECT_EQ(f.frames(), std::vector<std::string>{"A00409218400"});
}

TEST(Symbol, OutputsFlipTheirBitAndReportTheWord)
{
    Fixture f;
    f.table.setIoStatus(0, 9, 40, 0x2);
    f.table.setIoStatus(0, 7, 40, 0x0);
    SymbolRuntime rt;
    // Model 22: the mask always holds the output's bit; the last byte says it was on.
    EXPECT_EQ(SendCommand(symbol(9, Elevator, 2), rt, f.ctx, true, command::PulseOn), 0u);
    EXPECT_EQ(f.frames().back(), "A00D09219102000000000000000002");
    EXPECT_EQ(f.table.ioStatus(0, 9, 40), 0u);
    // Model 9, output 3 off: its bit in the mask.
    EXPECT_EQ(SendCommand(symbol(7, Elevator, 3), rt, f.ctx, true, command::PulseOn), 1u);
    EXPECT_EQ(f.frames().back(), "A00D07219104000000000000000000");
    EXPECT_EQ(f.table.ioStatus(0, 7, 40), 4u);
    // Each flip sent its word with the I/O status request.
    std::vector<std::string> words;
    for (const Json::Value& r : f.standin.requests())
        for (const Json::Value& c : r["cmd_array"])
            if (c["c_cmd"].asInt() == 1007)
                words.push_back(std::to_string(c["Node"].asInt()) + ":" + c["IO_Array"][0]["Index"].asString() +
                                "=" + c["IO_Array"][0]["IOSta"].asString());
    EXPECT_EQ(words, (std::vector<std::string>{"9:40=0x00000000", "7:40=0x04000000"}));
    // Past the eight mask bytes nothing is sent.
    const size_t sent = f.frames().size();
    EXPECT_EQ(SendCommand(symbol(7, Elevator, 65), rt, f.ctx, true, command::PulseOn), 1u);
    EXPECT_EQ(f.frames().size(), sent);
}

TEST(Symbol, CounterFiles)
{
    Fixture f;
    const auto file = f.server / "03S0000012.kca";
    EXPECT_EQ(counterFile(f.ctx.serverFolder, 3, 12), QString::fromStdString(file.string()));
    SymbolRuntime rt;
    rt.state = 9;
    // Missing, and short: 0.
    EXPECT_EQ(PollState(symbol(3, Interphone, 12, 1), rt, f.ctx), 0u);
    testsupport::writeFile(file, std::string("\xFF\xFF", 2));
    rt.state = 9;
    EXPECT_EQ(PollState(symbol(3, Interphone, 12, 1), rt, f.ctx), 0u);
    testsupport::writeFile(file, std::string("\xFF\xFF\xFF\xFF\x01", 5));
    EXPECT_EQ(PollState(symbol(3, Interphone, 12, 1), rt, f.ctx), 0xFFFFFFFFu);
    // A command clears bit sub-kind + 10 in the file.
    EXPECT_EQ(SendCommand(symbol(3, Interphone, 12, 1), rt, f.ctx, true, command::PulseOn), 0xFFFFF7FFu);
    EXPECT_EQ(plantest::py("import struct; print(hex(struct.unpack_from('<I', open('" + file.string() +
                           "','rb').read())[0]))"),
              "0xfffff7ff\n");
    EXPECT_EQ(testsupport::readFile(file).size(), 5u);
}

// The server killed in the middle of a scan pass (while it answers the second symbol's
// request) and started again later with new status words. No pass hangs or throws while it is
// down: each symbol keeps the state of its last loaded word, and the link tells the log it
// cannot connect. Once the server is back the next requests connect again by themselves, and
// within a few passes both symbols show the new words.
TEST(Symbol, ServerKilledDuringAScanAndRestarted)
{
    std::string site = kSite;
    site.insert(site.size() - 1, R"(, "faults": [{"cmd": 1002, "node": 6, "action": "kill"}])");
    Fixture f(site);
    QStringList linkLog;
    platform::setLogSink([&](const QString& category, const QString& text) {
        if (category == "link")
            linkLog << text;
    });
    f.unload();
    const SymbolRecord door = symbol(5, Reader, 2), reader = symbol(6, Reader, 1);
    SymbolRuntime a, b;
    // After a failed request the polls wait out their back-off: each pass here comes after it.
    platform::ManualClock clock;
    struct Fresh {
        Fresh() { pollBackoff() = {}; }
        ~Fresh() { pollBackoff() = {}; }
    } fresh;
    auto pass = [&] {
        clock.advanceMs(PollBackoff::kLongestMs);
        PollState(door, a, f.ctx);
        PollState(reader, b, f.ctx);
    };
    pass();
    EXPECT_EQ(a.state, 36u);
    EXPECT_EQ(f.table.ioStatus(0, 6, 0), 0xFFFFFFFFu) << "the killed request loaded nothing";
    for (int i = 0; i < 6; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        pass();
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5)) << "a pass waits on nothing";
        EXPECT_EQ(a.state, 36u) << "the last loaded word stands";
    }
    ASSERT_FALSE(linkLog.isEmpty());
    EXPECT_TRUE(linkLog.last().startsWith("cannot connect to 127.0.0.1:" + f.standin.portText()))
        << linkLog.last().toStdString();

    std::string changed = kSite;
    for (const auto& [from, to] : {std::pair<std::string, std::string>{R"("io": {"1": 36,)", R"("io": {"1": 33,)"},
                                   {R"("io": {"0": 128,)", R"("io": {"0": 160,)"}}) {
        const auto at = changed.find(from);
        ASSERT_NE(at, std::string::npos);
        changed.replace(at, from.size(), to);
    }
    f.standin.restart(changed);
    int passes = 0;
    while (passes < 12 && (a.state != 33u || b.state != 160u)) {
        pass();
        ++passes;
    }
    EXPECT_EQ(a.state, 33u);
    EXPECT_EQ(b.state, 160u);
    EXPECT_LE(passes, 6) << "the fifth poll forces the loaded symbol's request";
    platform::setLogSink({});
}
