// The server link against the stand-in server: frame bytes, reply gathering, failures,
// idle reconnect, the semaphore, threads, and the start-up exchange.
#include "core/AreaNodeTable.h"
#include "core/CJsonClient.h"
#include "core/LinkJson.h"
#include "core/OpenServer.h"
#include "core/ServerInfo.h"
#include "tests/common/NetLibrary.h"
#include "tests/common/Standin.h"
#include "tests/common/WaitUntil.h"

#include "platform/Clock.h"
#include "platform/Log.h"
#include "platform/MessageService.h"
#include "platform/Registry.h"

#include <TovrinNet.h>

#include <gtest/gtest.h>

#include <json/reader.h>

#include <algorithm>
#include <atomic>
#include <sstream>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <thread>

namespace {

std::string hexOf(const std::vector<uint8_t>& b)
{
    static const char* d = "0123456789ABCDEF";
    std::string s;
    for (uint8_t c : b) {
        s += d[c >> 4];
        s += d[c & 15];
    }
    return s;
}

std::vector<uint8_t> seq(size_t n, uint8_t start = 0)
{
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = uint8_t(start + i);
    return v;
}

// A link to a stand-in, with its own address texts.
struct Link {
    QString ip = QStringLiteral("127.0.0.1");
    QString port;
    CJsonClient client{ip, port};
    explicit Link(int p) : port(QString::number(p)) {}
};

// Every step of a script ran and passed.
void expectScriptPassed(const Standin& s, size_t steps)
{
    // The server logs a step once it is done; give the last one time to land.
    auto log = s.log();
    for (int i = 0; i < 200 && log.size() < steps; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
        log = s.log();
    }
    size_t ok = 0;
    for (const Json::Value& e : log) {
        EXPECT_FALSE(e.isMember("extra")) << "an unexpected connection";
        if (e.isMember("ok")) {
            EXPECT_TRUE(e["ok"].asBool()) << "connection " << e["conn"].asInt() << " step " << e["step"].asInt()
                                          << " got " << e["got"].asString();
            ok += e["ok"].asBool();
        }
    }
    EXPECT_EQ(ok, steps);
}

// The link's log lines while it lives.
struct LogWatch {
    std::vector<QString> lines;
    LogWatch()
    {
        platform::setLogSink([this](const QString&, const QString& t) { lines.push_back(t); });
    }
    ~LogWatch() { platform::setLogSink({}); }
    bool has(const QString& text) const
    {
        return std::any_of(lines.begin(), lines.end(), [&](const QString& l) { return l.contains(text); });
    }
};

class RecordingProgress : public OpenServerProgress {
public:
    explicit RecordingProgress(std::vector<QString>& texts) : m_texts(texts) {}
    void setText(const QString& t) override { m_texts.push_back(t); }

private:
    std::vector<QString>& m_texts;
};

}  // namespace

TEST(LinkFrames, WireBytesAndRepliesWithoutHeader)
{
    const std::string ext = hexOf(seq(0x123, 7));
    Standin s("script", R"({"connections":[[
        {"expect":"A30401020304"}, {"send":"00112233445566778899"},
        {"expect":"FF005AA52123)" + ext + R"("}, {"send":"00112233445566778899"},
        {"expect":"AF0102"}, {"send":"AF"},
        {"expect":"FF005AA50002AABB"}, {"send":"FF005AA5"}
    ]]})");
    Link l(s.port());
    const uint8_t frame[] = {4, 1, 2, 3, 4, 0xEE};
    uint8_t reply[256];
    size_t len = 99;
    EXPECT_EQ(l.client.SendFrame(3, 4, frame, reply, sizeof reply, &len), 1);
    EXPECT_EQ(len, 9u);
    EXPECT_EQ(hexOf({reply, reply + 9}), "112233445566778899");
    EXPECT_EQ(reply[9], 0) << "the rest of the caller's buffer is cleared";

    const auto data = seq(0x123, 7);
    EXPECT_EQ(l.client.SendExtFrame(2, 0x123, data.data(), reply, sizeof reply, &len), 1);
    EXPECT_EQ(len, 6u);
    EXPECT_EQ(hexOf({reply, reply + 6}), "445566778899");

    // A one-byte reply is a reply with nothing to hand out.
    const uint8_t shortFrame[] = {1, 2};
    std::memset(reply, 0x55, sizeof reply);
    EXPECT_EQ(l.client.SendFrame(15, 1, shortFrame, reply, sizeof reply, &len), 1);
    EXPECT_EQ(len, 0u);
    EXPECT_EQ(reply[2], 0) << "no stale reply code";
    // An extended reply no longer than its header is a failed exchange.
    const uint8_t two[] = {0xAA, 0xBB};
    EXPECT_EQ(l.client.SendExtFrame(0, 2, two, reply, sizeof reply, &len), 0);
    EXPECT_FALSE(l.client.connected());
    expectScriptPassed(s, 8);
}

TEST(LinkFrames, CopyIsBoundedByTheCallersBuffer)
{
    // The longest reply that fits the link's buffer (one more byte would be an overflow).
    Standin s("script", R"({"connections":[[
        {"expect":"A0020105"}, {"send":")" + hexOf(seq(1559)) + R"("}
    ]]})");
    Link l(s.port());
    const uint8_t frame[] = {2, 1, 5};
    std::vector<uint8_t> reply(300, 0);
    size_t len = 0;
    EXPECT_EQ(l.client.SendFrame(0, 2, frame, reply.data(), 256, &len), 1);
    EXPECT_EQ(len, 256u);
    EXPECT_EQ(reply[255], 256 % 256);
    EXPECT_EQ(reply[256], 0);
}

TEST(LinkFrames, FrameBuiltInTheReplyBufferGoesOutIntact)
{
    Standin s("script", R"({"connections":[[
        {"expect":"A5031122C3"}, {"send":"00050601"},
        {"expect":"FF005AA50003DDEEFF"}, {"send":"FF005AA57788"}
    ]]})");
    Link l(s.port());
    uint8_t buf[64];
    std::memset(buf, 0xEE, sizeof buf);
    const uint8_t frame[] = {3, 0x11, 0x22, 0xC3};
    std::memcpy(buf, frame, sizeof frame);
    size_t len = 0;
    EXPECT_EQ(l.client.SendFrame(5, 3, buf, buf, sizeof buf, &len), 1);
    EXPECT_EQ(hexOf({buf, buf + len}), "050601");
    EXPECT_EQ(buf[len], 0);

    const uint8_t data[] = {0xDD, 0xEE, 0xFF};
    std::memcpy(buf, data, sizeof data);
    EXPECT_EQ(l.client.SendExtFrame(0, 3, buf, buf, sizeof buf, &len), 1);
    EXPECT_EQ(hexOf({buf, buf + len}), "7788");
    expectScriptPassed(s, 4);
}

TEST(LinkFrames, OversizedExtendedFrameIsAnErrorAndSendsNothing)
{
    Standin s("script", R"({"connections":[]})");
    Link l(s.port());
    std::vector<uint8_t> data(1555, 1);
    uint8_t reply[16];
    EXPECT_EQ(l.client.SendExtFrame(1, 1555, data.data(), reply, sizeof reply), 0);
    EXPECT_TRUE(s.log().empty());
}

TEST(LinkFrames, ReplyGatheredAcrossShortPausesAndEndedByALongerOne)
{
    // Pauses are real time, so a loaded machine may stretch them: each attempt runs on a
    // connection of its own, and the behaviour must show in one of three. The short pauses
    // stay well inside the 10 ms that ends a reply, the long one well outside it.
    const std::string attempt = R"([
        {"expect":"A1020105"},
        {"send":"A1080105", "gap_ms":3}, {"send":"0102", "gap_ms":3}, {"send":"0304", "gap_ms":3}, {"send":"05"},
        {"expect":"A1020106"},
        {"send":"A1030106", "gap_ms":15}, {"send":"77"}, {"close":true}
    ])";
    Standin s("script", R"({"connections":[)" + attempt + "," + attempt + "," + attempt + "]}");
    Link l(s.port());
    uint8_t reply[64];
    size_t len = 0;
    const uint8_t f1[] = {2, 1, 5}, f2[] = {2, 1, 6};
    std::string whole, cut;
    for (int i = 0; i < 3 && (whole != "0801050102030405" || cut != "030106"); ++i) {
        EXPECT_EQ(l.client.SendFrame(1, 2, f1, reply, sizeof reply, &len), 1);
        whole = hexOf({reply, reply + len});
        EXPECT_EQ(l.client.SendFrame(1, 2, f2, reply, sizeof reply, &len), 1);
        cut = hexOf({reply, reply + len});
        l.client.Disconnect();
    }
    EXPECT_EQ(whole, "0801050102030405");
    EXPECT_EQ(cut, "030106");
}

TEST(LinkFrames, ServerClosingOrResettingFailsAndTheNextRequestReconnects)
{
    Standin s("script", R"({"connections":[
        [{"expect":"A0020102"}, {"close":true}],
        [{"expect_text":"{\"cmd_array\":[{\"ClientPath\":\"\",\"MemVersion\":\"\",\"ServerPath\":\"\",\"c_cmd\":1000}],\"l_user\":\"brenu\"}"},
         {"close":true}],
        [{"expect":"A0020103"}, {"reset":true}],
        [{"expect":"A0020104"}, {"send":"A0020101"}]
    ]})");
    Link l(s.port());
    uint8_t reply[16];
    const uint8_t f2[] = {2, 1, 2}, f3[] = {2, 1, 3}, f4[] = {2, 1, 4};
    EXPECT_EQ(l.client.SendFrame(0, 2, f2, reply, sizeof reply), 0);
    EXPECT_FALSE(l.client.connected());
    Json::Value& req = l.client.request();
    req = Json::Value(Json::objectValue);
    linkjson::AddServerInfo(req);
    EXPECT_EQ(l.client.Transact(ServerLogin()), 0);
    EXPECT_EQ(l.client.SendFrame(0, 2, f3, reply, sizeof reply), 0);
    EXPECT_EQ(l.client.SendFrame(0, 2, f4, reply, sizeof reply), 1);
    EXPECT_EQ(reply[2], 1);
    expectScriptPassed(s, 8);
}

TEST(LinkFrames, LateReplyIsNeverTakenForTheNextOne)
{
    // The first reply comes after the socket's 6 s time-out.
    Standin s("script", R"({"connections":[
        [{"expect":"A0020111"}, {"sleep_ms":6800}, {"send":"A00301110BAD"}],
        [{"expect":"A0020122"}, {"send":"A003012201"}]
    ]})");
    Link l(s.port());
    uint8_t reply[16];
    const uint8_t f1[] = {2, 1, 0x11}, f2[] = {2, 1, 0x22};
    EXPECT_EQ(l.client.SendFrame(0, 2, f1, reply, sizeof reply), 0);
    size_t len = 0;
    EXPECT_EQ(l.client.SendFrame(0, 2, f2, reply, sizeof reply, &len), 1);
    EXPECT_EQ(hexOf({reply, reply + len}), "03012201");
}

// A caller that reads a reply takes it only when it holds all its length field announces and
// every byte the caller reads. One byte short of what is read: the exchange fails and nothing is
// copied; the link stays (nothing more is coming). Cut short of its own length field: the rest
// may still come and would pass for the next reply, so the link closes as well and the next
// frame is answered on a new connection. (As written, a reply ends at the first 10 ms pause
// whatever its length field says, and a failure does not close the link.)
TEST(LinkFrames, AReaderTakesAReplyOnlyWhenItHoldsItsLengthFieldAndEveryByteRead_NotAsWritten)
{
    struct Case {
        const char* name;
        bool ext;
        const char* reply;  // as the server sends it
        size_t need;
        int rc;
        size_t len;
        bool connected;
    };
    const Case cases[] = {
        {"plain, one short of need", false, "A00401030A0B", 6, 0, 0, true},
        {"plain, exactly need", false, "A00401030A0B", 5, 1, 5, true},
        {"plain, cut short of its length byte", false, "A00501030A0B", 3, 0, 0, false},
        {"extended, one short of need", true, "FF005AA5000401030A0B", 7, 0, 0, true},
        {"extended, exactly need", true, "FF005AA5000401030A0B", 6, 1, 6, true},
        {"extended, cut short of its 12-bit field", true, "FF005AA5010401030A0B", 4, 0, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string frame = c.ext ? "FF005AA500020103" : "A0020103";
        Standin s("script", std::string(R"({"connections":[[{"expect":")") + frame + R"("}, {"send":")" + c.reply +
                                R"("}, {"expect":")" + frame + R"("}, {"send":")" +
                                (c.ext ? "FF005AA50003010380" : "A003010380") + R"("}], [{"expect":")" + frame +
                                R"("}, {"send":")" + (c.ext ? "FF005AA50003010380" : "A003010380") + R"("}]]})");
        Link l(s.port());
        LogWatch log;
        uint8_t reply[64];
        std::memset(reply, 0x55, sizeof reply);
        size_t len = 99;
        const uint8_t plain[] = {2, 1, 3}, data[] = {1, 3};
        const int rc = c.ext ? l.client.SendExtFrameWhole(0, 2, data, reply, sizeof reply, c.need, &len)
                             : l.client.SendFrameWhole(0, 2, plain, reply, sizeof reply, c.need, &len);
        EXPECT_EQ(rc, c.rc);
        EXPECT_EQ(len, c.len);
        if (rc != 1) {
            EXPECT_EQ(hexOf({reply, reply + 8}), "0000000000000000") << "nothing of it is taken";
        }
        EXPECT_EQ(l.client.connected(), c.connected);
        EXPECT_TRUE(c.connected || log.has(QStringLiteral("frame reply cut short")));
        // The next frame gets the server's own answer, on the same link or a new one.
        EXPECT_EQ(c.ext ? l.client.SendExtFrameWhole(0, 2, data, reply, sizeof reply, 4, &len)
                        : l.client.SendFrameWhole(0, 2, plain, reply, sizeof reply, 3, &len),
                  1);
        EXPECT_EQ(hexOf({reply, reply + len}), c.ext ? "0003010380" : "03010380");
    }
}

// A reply longer than the link's buffer: what did not fit stays in the socket, shaped like a
// good reply to the next frame. The exchange fails and the link closes, so the next frame is
// answered on a new connection by the server's own reply, frames and extended frames alike.
// (As written, a full buffer ends the gathering and the reply counts.)
TEST(LinkFrames, OverflowingReplyFailsAndItsTailIsNeverTheNextReply_NotAsWritten)
{
    std::vector<uint8_t> longReply = seq(1560);
    const std::vector<uint8_t> lie = {0xA0, 0x03, 0x01, 0x22, 0x01};
    longReply.insert(longReply.end(), lie.begin(), lie.end());
    const std::string longHex = hexOf(longReply);
    Standin s("script", R"({"connections":[
        [{"expect":"A0020111"}, {"send":")" + longHex + R"("}],
        [{"expect":"A0020122"}, {"send":"A003012280"},
         {"expect":"FF005AA500020102"}, {"send":"FF005AA5)" + longHex + R"("}],
        [{"expect":"FF005AA500020103"}, {"send":"FF005AA50003010380"}]
    ]})");
    Link l(s.port());
    uint8_t reply[64];
    size_t len = 0;
    const uint8_t f1[] = {2, 1, 0x11}, f2[] = {2, 1, 0x22};
    EXPECT_EQ(l.client.SendFrame(0, 2, f1, reply, sizeof reply, &len), 0);
    EXPECT_EQ(len, 0u);
    EXPECT_FALSE(l.client.connected());
    EXPECT_EQ(l.client.SendFrame(0, 2, f2, reply, sizeof reply, &len), 1);
    EXPECT_EQ(hexOf({reply, reply + len}), "03012280") << "the server's reply, not the tail of the last one";

    const uint8_t e2[] = {1, 2}, e3[] = {1, 3};
    EXPECT_EQ(l.client.SendExtFrame(0, 2, e2, reply, sizeof reply, &len), 0);
    EXPECT_FALSE(l.client.connected());
    EXPECT_EQ(l.client.SendExtFrame(0, 2, e3, reply, sizeof reply, &len), 1);
    EXPECT_EQ(hexOf({reply, reply + len}), "0003010380");
    expectScriptPassed(s, 8);
}

// A server that never pauses 10 ms between bytes: the reply is not finished within the bound
// from the first read, so the exchange fails and the link closes while the server is still
// sending; the next request works on a new connection. The bound is the link's time-out (6 s);
// here it is 400 ms, since a loaded machine may hold the server back past the 10 ms that end a
// reply: the behaviour must show in one of five tries. (As written, only a 10 ms pause or a full
// buffer ends a reply.)
TEST(LinkJsonTransact, DrippingReplyFailsAtTheBoundAndTheLinkCloses_NotAsWritten)
{
    const std::string drip =
        R"([{"expect_text":"{\"cmd_array\":[],\"l_user\":\"brenu\"}"}, {"drip":"20", "every_ms":1, "for_ms":60000}])";
    Standin s("script", R"({"connections":[)" + drip + "," + drip + "," + drip + "," + drip + "," + drip + "]}");
    Link l(s.port());
    l.client.setReplyBoundMs(400);
    LogWatch log;
    bool late = false;
    for (int i = 0; i < 5 && !late; ++i) {
        l.client.request() = Json::Value(Json::objectValue);
        l.client.request()["cmd_array"] = Json::Value(Json::arrayValue);
        EXPECT_EQ(l.client.Transact(ServerLogin()), -1);
        EXPECT_FALSE(l.client.connected());
        late = log.has(QStringLiteral("reply not finished within 0.4 s"));
    }
    EXPECT_TRUE(late);
    EXPECT_TRUE(testsupport::waitUntil(
        [&] {
            for (const Json::Value& e : s.log())
                if (e.isMember("cut") && e["cut"].asBool())
                    return true;
            return false;
        },
        std::chrono::seconds(30)))
        << "the client closed the link while the server was still sending";

    Standin next("script", R"({"connections":[[{"expect_text":"{\"cmd_array\":[],\"l_user\":\"brenu\"}"},
        {"send_text":"{\"resp_array\":[]}"}]]})");
    l.port = next.portText();
    l.client.request()["cmd_array"] = Json::Value(Json::arrayValue);
    EXPECT_EQ(l.client.Transact(ServerLogin()), 1);
}

// The same for a controller frame: its reply drips past the bound, the frame fails with nothing
// handed out and the link closes.
TEST(LinkFrames, DrippingReplyFailsAtTheBoundAndTheLinkCloses_NotAsWritten)
{
    const std::string drip = R"([{"expect":"A0020105"}, {"drip":"A0", "every_ms":1, "for_ms":60000}])";
    Standin s("script", R"({"connections":[)" + drip + "," + drip + "," + drip + "," + drip + "," + drip + "]}");
    Link l(s.port());
    l.client.setReplyBoundMs(400);
    LogWatch log;
    const uint8_t frame[] = {2, 1, 5};
    uint8_t reply[64];
    size_t len = 99;
    bool late = false;
    for (int i = 0; i < 5 && !late; ++i) {
        if (l.client.SendFrame(0, 2, frame, reply, sizeof reply, &len) != 0)
            continue;  // the server was held back 10 ms: that ended the reply
        EXPECT_EQ(len, 0u);
        EXPECT_FALSE(l.client.connected());
        late = log.has(QStringLiteral("reply not finished within 0.4 s"));
    }
    EXPECT_TRUE(late);
}

TEST(LinkConnect, PortRule)
{
    const std::pair<const char*, int> cases[] = {
        {"1022", 1631}, {"0", 1631}, {"70000", 1631}, {"abc", 1631}, {"", 1631}, {"-5", 1631},
        {"1023", 1023}, {"65535", 65535}, {"65536", 1631}, {"1631", 1631}, {"4000", 4000},
    };
    for (auto [text, port] : cases)
        EXPECT_EQ(CJsonClient::clampPort(QString::fromLatin1(text)), port) << text;
}

TEST(LinkConnect, NoServerAndNoPromptGivesMinusOne)
{
    Link l(Standin::closedPort());
    l.client.setLockWaitMs(6000);
    uint8_t reply[16];
    const uint8_t f[] = {2, 1, 2};
    EXPECT_EQ(l.client.SendFrame(0, 2, f, reply, sizeof reply), -1);
    EXPECT_EQ(l.client.Transact(ServerLogin()), -1);
    EXPECT_EQ(l.client.Init(), 0);
}

TEST(LinkConnect, IdleReconnectAtTwentySeconds)
{
    platform::ManualClock clock;
    Standin s("script", R"({"connections":[
        [{"expect":"A0020101"}, {"send":"A003010101"}, {"expect":"A0020102"}, {"send":"A003010201"},
         {"expect_close":true}],
        [{"expect":"A0020103"}, {"send":"A003010301"}]
    ]})");
    Link l(s.port());
    uint8_t reply[16];
    const uint8_t f1[] = {2, 1, 1}, f2[] = {2, 1, 2}, f3[] = {2, 1, 3};
    ASSERT_EQ(l.client.SendFrame(0, 2, f1, reply, sizeof reply), 1);
    clock.advanceMs(19999);
    ASSERT_EQ(l.client.SendFrame(0, 2, f2, reply, sizeof reply), 1);
    clock.advanceMs(20000);
    ASSERT_EQ(l.client.SendFrame(0, 2, f3, reply, sizeof reply), 1);
    expectScriptPassed(s, 7);
}

TEST(LinkConcurrency, SemaphoreTimeOutSendsNothing)
{
    Standin s("script", R"({"connections":[
        [{"expect":"A0020101"}, {"sleep_ms":1500}, {"send":"A003010101"}, {"expect_close":true}]
    ]})");
    {
        Link l(s.port());
        l.client.setLockWaitMs(300);
        uint8_t r1[16], r2[16];
        const uint8_t f1[] = {2, 1, 1}, f2[] = {2, 1, 2};
        std::atomic<int> first{99};
        std::thread t([&] { first = l.client.SendFrame(0, 2, f1, r1, sizeof r1); });
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_EQ(l.client.SendFrame(0, 2, f2, r2, sizeof r2), -1);
        t.join();
        EXPECT_EQ(first, 1);
        EXPECT_EQ(r1[2], 1);
    }
    expectScriptPassed(s, 4);
}

// An operator's errand on the link. Made while another thread's exchange holds the link, its
// wait counts against its bound: with a bound shorter than that exchange it fails as busy and
// sends nothing, and its cancel meanwhile leaves the other thread's reply alone. A cancelled
// errand sends nothing; cancelled while it waits for its own reply, that reply is broken off
// and the link closed. (As written, a request waits up to 6 s for the link and then up to its
// own time-out, and nothing breaks its wait off.)
TEST(LinkConcurrency, AnErrandCountsItsWaitForTheLinkAndItsCancelReachesOnlyItsOwnReply_NotAsWritten)
{
    Standin s("script", R"({"connections":[
        [{"expect":"A0020101"}, {"sleep_ms":1500}, {"send":"A003010101"}, {"expect":"A0020103", "within_ms": 60000},
         {"expect_close":true, "within_ms": 10000}]
    ]})");
    {
        Link l(s.port());
        uint8_t r1[16] = {}, r2[16], r3[16];
        const uint8_t f1[] = {2, 1, 1}, f2[] = {2, 1, 2}, f3[] = {2, 1, 3};
        std::atomic<int> first{99};
        std::thread t([&] { first = l.client.SendFrame(0, 2, f1, r1, sizeof r1); });
        ASSERT_TRUE(testsupport::waitUntil([&] { return !s.log().empty(); }, std::chrono::seconds(30)));
        {
            CJsonClient::Errand errand(500);
            CJsonClient::Errand::Scope scope(l.client, errand);
            EXPECT_EQ(l.client.SendFrame(0, 2, f2, r2, sizeof r2), -1);
            errand.cancel();
        }
        t.join();
        EXPECT_EQ(first, 1) << "the other thread's reply was broken off";
        EXPECT_EQ(r1[2], 1);
        {
            CJsonClient::Errand given;
            given.cancel();
            CJsonClient::Errand::Scope scope(l.client, given);
            EXPECT_EQ(l.client.SendFrame(0, 2, f2, r2, sizeof r2), -1);
        }
        CJsonClient::Errand errand;
        std::atomic<bool> done{false};
        std::thread canceller([&] {
            // Once the frame is with the server, as the operator's Cancel would, until it lands.
            testsupport::waitUntil([&] { return s.log().size() >= 4; }, std::chrono::seconds(30));
            testsupport::waitUntil(
                [&] {
                    errand.cancel();
                    return done.load();
                },
                std::chrono::seconds(60));
        });
        {
            CJsonClient::Errand::Scope scope(l.client, errand);
            EXPECT_EQ(l.client.SendFrame(0, 2, f3, r3, sizeof r3), 0);
        }
        done = true;
        canceller.join();
        EXPECT_FALSE(l.client.connected());
    }
    expectScriptPassed(s, 5);
}

TEST(LinkConcurrency, ThreadsNeverGetEachOthersReplies)
{
    Link l(Standin::fixturePort());
    std::atomic<int> bad{0};
    std::thread frames([&] {
        for (int i = 0; i < 60; ++i) {
            const uint8_t f[] = {4, 3, 0x40, uint8_t(i), 0};
            uint8_t r[32];
            if (l.client.SendFrame(0, 4, f, r, sizeof r) != 1 || r[1] != 3 || r[2] != 1)
                ++bad;
        }
    });
    std::thread ext([&] {
        for (int i = 0; i < 60; ++i) {
            const uint8_t f[] = {200, 0x41, uint8_t(i)};
            uint8_t r[32];
            if (l.client.SendExtFrame(0, 3, f, r, sizeof r) != 1 || r[2] != 200 || r[3] != 1)
                ++bad;
        }
    });
    std::thread json([&] {
        for (int i = 0; i < 30; ++i) {
            const uint8_t node = i % 2 ? 3 : 200;
            if (!l.client.GetPointRange(ServerLogin(), 0, node, 0, 63)) {
                ++bad;
                continue;
            }
            const Json::Value r = l.client.reply();
            if (r["resp_array"][0]["c_cmd"].asInt() != 1002 || r["resp_array"][0]["Node"].asInt() != node)
                ++bad;
        }
    });
    for (int i = 0; i < 30; ++i) {
        if (!l.client.GetServerInfo(ServerLogin()) || l.client.reply()["resp_array"][0]["c_cmd"].asInt() != 1000)
            ++bad;
    }
    frames.join();
    ext.join();
    json.join();
    EXPECT_EQ(bad, 0);
}

TEST(LinkJsonTransact, ReplyResults)
{
    const std::string big = "{\"resp_array\":[\"" + std::string(327680, 'x') + "\"]}";
    const std::string fits = "{\"resp_array\":[\"" + std::string(327680 - 20, 'x') + "\"]}";
    Json::Value script(Json::objectValue);
    Json::Value& conns = script["connections"] = Json::Value(Json::arrayValue);
    // A failed exchange closes the link, so each failure has a connection of its own.
    auto conn = [&](std::initializer_list<std::string> replies) {
        Json::Value c(Json::arrayValue);
        for (const std::string& reply : replies) {
            Json::Value e(Json::objectValue);
            e["expect_text"] = R"({"cmd_array":[],"l_user":"brenu"})";
            c.append(e);
            Json::Value r(Json::objectValue);
            r["send_text"] = reply;
            c.append(r);
        }
        conns.append(c);
    };
    conn({R"({"resp_array":[]})", R"({"resp_array":null})"});
    conn({R"({"resp_err":"(0x80000002)command array can not be null!"})"});
    conn({"not json"});
    conn({big});
    conn({fits});
    Standin s("script", linkjson::WriteJsonRequest(script));
    Link l(s.port());
    l.client.request() = Json::Value(Json::objectValue);
    l.client.request()["cmd_array"] = Json::Value(Json::arrayValue);
    EXPECT_EQ(l.client.Transact(ServerLogin()), 1);
    EXPECT_TRUE(l.client.reply()["resp_array"].isArray());
    // Each failure keeps the previous reply and closes the link (one connection each).
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(l.client.Transact(ServerLogin()), -1) << i;
        EXPECT_FALSE(l.client.connected());
        EXPECT_TRUE(l.client.reply()["resp_array"].empty());
    }
    EXPECT_EQ(l.client.Transact(ServerLogin()), 1);
    EXPECT_EQ(l.client.reply()["resp_array"][0].asString().size(), 327680u - 20);
}

TEST(LinkJsonTransact, FirstReadFailureIsMinusThree)
{
    Standin s("script", R"({"connections":[[{"expect_text":"{\"cmd_array\":[],\"l_user\":\"brenu\"}"}, {"reset":true}]]})");
    Link l(s.port());
    l.client.request() = Json::Value(Json::objectValue);
    l.client.request()["cmd_array"] = Json::Value(Json::arrayValue);
    EXPECT_EQ(l.client.Transact(ServerLogin()), -3);
}

// ---------------------------------------------------------------------------------------------
// The start-up exchange against the model.

namespace {

std::string siteFixture() { return testsupport::readFile(testsupport::sourceDir() / "tests/peers/standin/test-site.json"); }

Json::Value fromText(const std::string& text)
{
    Json::Value v;
    std::string errors;
    std::istringstream in(text);
    EXPECT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), in, &v, &errors)) << errors;
    return v;
}

// The test site with one top-level member replaced.
std::string siteWith(const char* member, const Json::Value& value)
{
    Json::Value site = fromText(siteFixture());
    site[member] = value;
    return linkjson::WriteJsonRequest(site);
}

struct Exchange {
    Standin server;
    Link link;
    AreaNodeTable table;
    ServerInfo info;
    std::vector<QString> texts;
    platform::ScriptedMessageService boxes;
    explicit Exchange(const std::string& fixture) : server("model", fixture), link(server.port())
    {
        link.client.attach(&table, &info);
        link.client.setProgressFactory([this] { return std::make_unique<RecordingProgress>(texts); });
    }
    int run() { return link.client.OpenServer(true); }
};

}  // namespace

TEST(LinkOpenServer, LoadsTheSiteIntoTheTable)
{
    Exchange x(siteFixture());
    ASSERT_EQ(x.run(), 1) << x.boxes.lastText().toStdString();
    EXPECT_TRUE(x.boxes.boxes().empty());

    EXPECT_EQ(x.info.name, QString::fromUtf8("Test site \xC3\xA9"));
    EXPECT_EQ(x.info.serverPath, QStringLiteral("/srv/doriel/test"));
    EXPECT_EQ(x.info.clientPath, QStringLiteral("/srv/doriel/test/client"));
    EXPECT_EQ(x.info.users, 20000);
    EXPECT_EQ(x.info.dutyType, 1);
    EXPECT_EQ(x.info.dbUsed, 1);

    ASSERT_EQ(x.texts.size(), 17u);
    EXPECT_EQ(x.texts[0], QStringLiteral("Connect to 127.0.0.1:") + x.server.portText());
    EXPECT_EQ(x.texts[1], QStringLiteral("Connecting... 06%"));
    EXPECT_EQ(x.texts[16], QStringLiteral("Connecting... 96%"));

    // The bytes at their offsets.
    const uint8_t* a0 = x.table.data();
    EXPECT_EQ(std::memcmp(a0, u"Area zero", 18), 0);
    EXPECT_EQ(std::memcmp(a0 + 72 + 3 * 72, u"North gate", 20), 0);
    EXPECT_EQ(std::memcmp(a0 + 72 + 200 * 72, u"South gate", 20), 0);
    EXPECT_EQ(a0[18504 + 3], 0);
    EXPECT_EQ(a0[18504 + 7], 0x83);
    EXPECT_EQ(a0[18504 + 4], 0x83) << "a node the server does not have is off line";
    EXPECT_EQ(a0[18760 + 3], 1);
    EXPECT_EQ(a0[18760 + 7], 0);
    EXPECT_EQ(a0[19016 + 7], 22);
    EXPECT_EQ(a0[21064 + 7], 0xC5);
    const uint8_t w[4] = {0x78, 0x56, 0x34, 0x12};
    EXPECT_EQ(std::memcmp(a0 + 86856 + 256 * 3, w, 4), 0);
    EXPECT_EQ(x.table.ioStatus(0, 3, 63), 0xFFFFFFFFu);
    EXPECT_EQ(x.table.ioStatus(0, 200, 5), 7u);
    EXPECT_EQ(x.table.areaFlag(0), 3u);
    EXPECT_EQ(x.table.areaFlag(2), 1u) << "no polled node: bit 1 cleared";
    EXPECT_EQ(x.table.nodeName(2, 1), QString()) << "no name request for an unpolled area";
    EXPECT_EQ(x.table.ctlCode(15, 254), 0xFF);
    EXPECT_EQ(x.table.ioStatus(15, 254, 1), 1u);

    // The requests: server information, then per area the short table, and for areas with
    // polled nodes the names and the status words in blocks that share their edge node.
    const auto reqs = x.server.requests();
    std::vector<std::string> seen;
    for (const Json::Value& r : reqs) {
        EXPECT_EQ(r["l_user"].asString(), "brenu");
        const Json::Value& c = r["cmd_array"];
        const int cmd = c[0]["c_cmd"].asInt();
        if (cmd == 1001)
            seen.push_back((c[0].isMember("PollNode") ? "table " : "names ") + c[0]["Area"].asString());
        else if (cmd == 1002)
            seen.push_back("words " + c[0]["Area"].asString() + " " + c[0]["Node"].asString() + "-"
                           + c[c.size() - 1]["Node"].asString());
        else
            seen.push_back(std::to_string(cmd));
    }
    std::vector<std::string> want = {"1000", "table 0", "names 0", "words 0 3-88", "words 0 88-173",
                                     "words 0 173-200"};
    for (int a = 1; a < 15; ++a)
        want.push_back("table " + std::to_string(a));
    want.insert(want.end(), {"table 15", "names 15", "words 15 254-254"});
    EXPECT_EQ(seen, want);
}

TEST(LinkOpenServer, LayoutVersionCheck)
{
    struct Case {
        const char* what;
        std::string fixture;
        bool ok;
    };
    const Case cases[] = {
        {"MemSize 549", siteWith("server", fromText(R"({"MemSize":549})")), false},
        {"MemVersion 0x901", siteWith("server", fromText(R"({"MemVersion":2305})")), false},
        {"AreaNodeSize", siteWith("server", fromText(R"({"AreaNodeSize":2438335})")), false},
        {"no MemVersion", siteWith("omit", fromText(R"(["MemVersion","MemSize"])")), true},
        {"MemSize null", siteWith("server", fromText(R"({"MemSize":null,"MemVersion":1})")), true},
    };
    for (const Case& c : cases) {
        Exchange x(c.fixture);
        EXPECT_EQ(x.run(), c.ok ? 1 : 0) << c.what;
        if (!c.ok) {
            ASSERT_EQ(x.boxes.boxes().size(), 1u) << c.what;
            EXPECT_EQ(x.boxes.lastText(), QStringLiteral("Please Update DorielServer Program to Version 10.2.1 or later !"));
            EXPECT_EQ(x.boxes.boxes()[0].type & platform::MB_ICONMASK, platform::MB_ICONERROR);
            EXPECT_EQ(x.server.requests().size(), 1u) << "nothing asked after the check failed";
        }
    }
}


// Counts the server sends are taken only in range (users 0 to 50,000, duty type 0 or 1): a
// value out of range is refused with a log line naming it and the last good value (or the
// default: every record of the users file, weekly duty tables) stays. Storing them unchecked is
// the plain reading of the start-up exchange.
TEST(LinkOpenServer, CountsOutOfRangeAreRefusedAndTheLastGoodKept_NotAsWritten)
{
    struct Case {
        const char* what;
        const char* server;
        int32_t usersBefore, dutyBefore;
        int32_t users, duty;
        std::vector<QString> logged;
    };
    const Case cases[] = {
        {"negative users, duty type 7", R"({"Users":-5,"DutyType":7})", ServerInfo{}.users, 0, 50000, 0,
         {QStringLiteral("\"Users\" -5 refused, 50000 kept"), QStringLiteral("\"DutyType\" 7 refused, 0 kept")}},
        {"too many users, duty type -1", R"({"Users":50001,"DutyType":-1})", 20000, 1, 20000, 1,
         {QStringLiteral("\"Users\" 50001 refused, 20000 kept"), QStringLiteral("\"DutyType\" -1 refused")}},
        {"users as text", R"({"Users":"300"})", 20000, 1, 20000, 0, {QStringLiteral("\"Users\" \"300\" refused")}},
        {"the edges", R"({"Users":0,"DutyType":1})", 20000, 0, 0, 1, {}},
        {"the other edge", R"({"Users":50000,"DutyType":0})", 20000, 1, 50000, 0, {}},
    };
    for (const Case& c : cases) {
        Exchange x(siteWith("server", fromText(c.server)));
        x.info.users = c.usersBefore;
        x.info.dutyType = c.dutyBefore;
        LogWatch log;
        EXPECT_EQ(x.run(), 1) << c.what;
        EXPECT_EQ(x.info.users, c.users) << c.what;
        EXPECT_EQ(x.info.dutyType, c.duty) << c.what;
        for (const QString& l : c.logged)
            EXPECT_TRUE(log.has(l)) << c.what << ": " << l.toStdString();
        if (c.logged.empty()) {
            EXPECT_FALSE(log.has(QStringLiteral("refused"))) << c.what;
        }
    }
}

// A start-up that fails on its server information says in the log what the reply was.
TEST(LinkOpenServer, FailedStartUpLogsWhatTheReplyWas)
{
    struct Case {
        const char* action;
        QString logged;
    };
    const Case cases[] = {
        {"garbage", QStringLiteral("JSON reply does not parse")},
        {"half", QStringLiteral("JSON reply cut short")},
        {"oversize", QStringLiteral("JSON reply too large")},
        {"no_resp_array", QStringLiteral("JSON reply without \"resp_array\"")},
    };
    for (const Case& c : cases) {
        Exchange x(siteWith("faults", fromText(std::string(R"([{"cmd":1000,"action":")") + c.action + R"("}])")));
        LogWatch log;
        EXPECT_EQ(x.run(), 0) << c.action;
        EXPECT_EQ(x.boxes.lastText(), QStringLiteral("Can not connect to DorielServer !")) << c.action;
        EXPECT_TRUE(log.has(c.logged)) << c.action;
    }
}

TEST(LinkOpenServer, RetriesAndFailureCodes)
{
    struct Case {
        const char* what;
        const char* faults;
        QString message;   // empty: success
    };
    const Case cases[] = {
        {"two lost table replies", R"([{"cmd":1001,"area":4,"times":2,"action":"close"}])", {}},
        {"three lost table replies", R"([{"cmd":1001,"area":4,"times":3,"action":"garbage"}])",
         QStringLiteral("Get DorielServer Information Failed on (127.0.0.1:%1:0x8101FE) !")},
        {"names", R"([{"cmd":1001,"area":15,"has":"NetIdName","times":3,"action":"no_resp_array"}])",
         QStringLiteral("Get DorielServer Information Failed on (127.0.0.1:%1:0x820FFE) !")},
        {"names once", R"([{"cmd":1001,"area":15,"has":"NetIdName","times":2,"action":"garbage"}])", {}},
        {"point range", R"([{"cmd":1002,"area":0,"node":100,"times":1,"action":"close"}])",
         QStringLiteral("Get DorielServer Information Failed on (127.0.0.1:%1:0x830058) !")},
        {"server info", R"([{"cmd":1000,"times":1,"action":"close"}])", QStringLiteral("Can not connect to DorielServer !")},
    };
    for (const Case& c : cases) {
        Exchange x(siteWith("faults", fromText(c.faults)));
        const bool ok = c.message.isEmpty();
        EXPECT_EQ(x.run(), ok ? 1 : 0) << c.what;
        if (!ok) {
            EXPECT_EQ(x.boxes.lastText(), c.message.contains("%1") ? c.message.arg(x.server.port()) : c.message)
                << c.what;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// The server killed and started again on the same port.

namespace {

// The operator at the address dialog: restarts the server, then Connect with the address as
// it stands, or Cancel.
struct RestartingPrompt : ServerAddressPrompt {
    std::function<void()> restart;
    bool connect = true;
    int asked = 0;
    bool ask(QString&, QString&) override
    {
        if (++asked == 1 && connect)
            restart();
        return connect;
    }
};

bool sameTable(const AreaNodeTable& a, const AreaNodeTable& b)
{
    return std::memcmp(a.data(), b.data(), AreaNodeTable::kSize) == 0;
}

}  // namespace

// Killed while the start-up load is under way: the request it was answering fails; a table
// request tries again, finds nobody listening and opens the address dialog, where the operator
// restarts the server and connects: the load then ends with the same table as a clean one.
// Cancelled, or killed on a status-word block (not retried), the load fails with its numbered
// message; repeating it (as "Start Controller Polling" does) loads the whole table.
TEST(LinkOpenServer, ServerKilledDuringTheLoad)
{
    testsupport::TempDir dir;
    platform::Registry::setInstancePath(dir / "registry.ini");
    Exchange clean(siteFixture());
    ASSERT_EQ(clean.run(), 1);
    struct Case {
        const char* what;
        const char* faults;
        bool connect;
        int asked;        // address dialogs shown
        QString message;  // empty: the load succeeds
    };
    const Case cases[] = {
        {"area table, Connect", R"([{"cmd":1001,"area":4,"action":"kill"}])", true, 1, {}},
        {"area names, Connect", R"([{"cmd":1001,"area":15,"has":"NetIdName","action":"kill"}])", true, 1, {}},
        {"area table, Cancel", R"([{"cmd":1001,"area":4,"action":"kill"}])", false, 2,
         QStringLiteral("Get DorielServer Information Failed on (127.0.0.1:%1:0x8101FE) !")},
        {"status words", R"([{"cmd":1002,"area":0,"node":100,"action":"kill"}])", true, 0,
         QStringLiteral("Get DorielServer Information Failed on (127.0.0.1:%1:0x830058) !")},
        {"server information", R"([{"cmd":1000,"action":"kill"}])", true, 0,
         QStringLiteral("Can not connect to DorielServer !")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Exchange x(siteWith("faults", fromText(c.faults)));
        RestartingPrompt prompt;
        prompt.connect = c.connect;
        prompt.restart = [&] { x.server.restart(siteFixture()); };
        x.link.client.setAddressPrompt(&prompt);
        const int first = x.run();
        EXPECT_EQ(prompt.asked, c.asked);
        if (c.message.isEmpty()) {
            EXPECT_EQ(first, 1) << x.boxes.lastText().toStdString();
            EXPECT_TRUE(x.boxes.boxes().empty());
        } else {
            EXPECT_EQ(first, 0);
            ASSERT_EQ(x.boxes.boxes().size(), 1u);
            EXPECT_EQ(x.boxes.lastText(), c.message.contains("%1") ? c.message.arg(x.server.port()) : c.message);
            if (prompt.asked == 0 || !c.connect) {
                x.server.restart(siteFixture());
                EXPECT_EQ(x.run(), 1) << x.boxes.lastText().toStdString();
            }
        }
        EXPECT_TRUE(sameTable(x.table, clean.table));
        EXPECT_EQ(x.info.name, clean.info.name);
    }
    platform::Registry::setInstancePath(std::nullopt);
}

// The server killed and started again while the link is idle. Within 20 s of the last traffic
// the next request goes to the dead connection and fails (the caller is told), and the one after
// it connects again; from 20 s on the idle rule replaces the connection first, so the first
// request goes through. The figure printed is the time from the restart to the first answer.
TEST(LinkConnect, ServerRestartedWhileIdle)
{
    platform::ManualClock clock;
    struct Case {
        const char* what;
        uint64_t idleMs;
        bool json;
    };
    const Case cases[] = {
        {"frame at 19,999 ms", 19999, false},
        {"JSON at 19,999 ms", 19999, true},
        {"frame at 20,000 ms", 20000, false},
        {"JSON at 20,000 ms", 20000, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Standin s("model", siteFixture());
        Link l(s.port());
        uint8_t reply[16];
        const uint8_t f[] = {2, 3, 0x55};  // node 3 of area 0 answers code 1
        auto request = [&] {
            if (!c.json)
                return l.client.SendFrame(0, 2, f, reply, sizeof reply) == 1 && reply[2] == 1 ? 1 : 0;
            return l.client.GetServerInfo(ServerLogin()) ? 1 : 0;
        };
        ASSERT_EQ(request(), 1);
        s.restart();
        clock.advanceMs(c.idleMs);
        const auto restarted = std::chrono::steady_clock::now();
        if (c.idleMs < CJsonClient::kIdleReconnectMs) {
            EXPECT_EQ(request(), 0) << "the dead connection's failure reaches the caller";
            EXPECT_FALSE(l.client.connected());
        }
        EXPECT_EQ(request(), 1);
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - restarted);
        std::printf("%s: answered %lld ms after the restart\n", c.what, static_cast<long long>(ms.count()));
        EXPECT_LT(ms.count(), 6000) << "no wait on a time-out";
    }
}
