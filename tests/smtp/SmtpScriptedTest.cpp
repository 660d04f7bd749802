// Conversations with the scripted server: handles, replies, the transaction's commands, refusals
// of unsafe input, sign-in methods and the hello.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <thread>

#include "../net/TestCerts.h"
#include "SmtpPeer.h"
#include "TovrinMail.h"
#include "bench/common/PeakMemory.h"

namespace {

// Drives the mail client's C interface over real loopback connections against a peer that plays a
// JSON script, so that a test decides what the server says and when. A test builds a script,
// starts the peer, connects for a handle, makes calls on it, then checks the return value,
// SmtpGetLastError and the command lines that the peer recorded. The last error has to be read
// before another call can replace it, and the recorded lines are mostly fetched after the
// disconnect so that closing commands are among them. The fixture brackets each test with the
// library's start and end.
struct TimeoutCount {
    // Atomic, so the count holds whichever thread the callback runs on while the test reads it
    // from its own.
    std::atomic<int> count{0};
};

// The address given at registration comes back in param, so the counter must live for as long as
// the handle can still raise events.
void noteTimeout(int, unsigned, uint32_t, uintptr_t param) { ++reinterpret_cast<TimeoutCount*>(param)->count; }

class Scripted : public ::testing::Test {
protected:
    // A fatal failure here makes googletest skip the test body, but TearDown still runs.
    void SetUp() override { ASSERT_TRUE(SmtpInitializeW(0)); }
    void TearDown() override { SmtpUninitialize(); }

    // One connection's script: greeting and replies as JSON members.
    static std::string script(const std::string& members, const std::string& top = {})
    {
        // Both arguments are pasted in unchanged, so they must be valid JSON members without their
        // outer braces. For example "greeting": null becomes {"conns": [{"greeting": null}]},
        // while top lands beside conns, with the comma added here when it is not empty.
        return "{" + (top.empty() ? "" : top + ",") + "\"conns\": [{" + members + "}]}";
    }
    // Goes to the numeric address. Tests in which the server's certificate is checked call
    // SmtpConnectA with "localhost" instead, since that is the name the certificate is issued for.
    int connect(SmtpPeer& peer, uint32_t options = SMTP_OPTION_EXTENDED, int timeout = 5, const char* local = nullptr)
    {
        return SmtpConnectA("127.0.0.1", peer.port(), timeout, options, local, nullptr);
    }
    static bool contains(const std::vector<std::string>& lines, const std::string& part)
    {
        return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(part) != std::string::npos; });
    }
    // Collects six bits per character and gives out a byte whenever eight are ready. For "QQ=="
    // both letters have index 16: after the second, val is 16 * 64 + 16 = 1040 and bits is 4, so
    // 1040 >> 4 = 65 gives "A", and the first "=" ends the loop.
    static std::string base64Decode(const std::string& in)
    {
        static const std::string a = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        std::string out;
        // bits is the number of bits not yet given out, less eight; zero or more therefore means
        // that a whole byte can be taken.
        int val = 0, bits = -8;
        for (char c : in) {
            size_t p = a.find(c);
            // Padding is not in the alphabet, so it ends the decoding here, as would a stray
            // character.
            if (p == std::string::npos)
                break;
            val = (val << 6) + int(p);
            bits += 6;
            if (bits >= 0) {
                // The mask drops the bits of earlier bytes, which stay in val above the current
                // one.
                out += char((val >> bits) & 0xFF);
                bits -= 8;
            }
        }
        return out;
    }
};

}  // namespace

TEST_F(Scripted, HandlesAreReusedAndOwnedByTheirThread)
{
    auto peer = SmtpPeer::Scripted(script(""));
    int h1 = connect(*peer), h2 = connect(*peer);
    ASSERT_NE(h1, -1);
    ASSERT_NE(h2, -1);
    EXPECT_GE(h1, 0x1000);
    EXPECT_LE(h1, 0x10FF);
    // Numbers are handed out in sequence while none in between has been released.
    EXPECT_EQ(h2, h1 + 1);
    EXPECT_EQ(SmtpDisconnect(h1), 0);
    // The number just released is taken again although the higher h2 is still open, so a stale
    // copy of h1 would now refer to this connection.
    int h3 = connect(*peer);
    EXPECT_EQ(h3, h1);

    int other = 0;
    uint32_t error = 0;
    // h2 belongs to the thread that connected it. The new thread is refused, attaches itself, and
    // is then served. The error is read inside the thread that made the failing call, and join()
    // makes both results ready for the checks that follow.
    std::thread([&] {
        other = SmtpCommandA(h2, "NOOP", nullptr);
        error = SmtpGetLastError();
        EXPECT_NE(SmtpAttachThread(h2, 0), -1);
        EXPECT_EQ(SmtpCommandA(h2, "NOOP", nullptr), 250);
    }).join();
    EXPECT_EQ(other, -1);
    EXPECT_EQ(error, TV_ERROR_NOT_HANDLE_OWNER);
    // Attaching moves the ownership and does not share it: the thread that opened the connection
    // is now the one refused, until it attaches itself again.
    EXPECT_EQ(SmtpCommandA(h2, "NOOP", nullptr), -1);
    EXPECT_EQ(SmtpGetLastError(), TV_ERROR_NOT_HANDLE_OWNER);
    EXPECT_NE(SmtpAttachThread(h2, 0), -1);
    EXPECT_EQ(SmtpCommandA(h2, "NOOP", nullptr), 250);
    SmtpSetTimeout(h2, 3600);
    // A time-out above the limit is cut to 600 and not refused.
    EXPECT_EQ(SmtpGetTimeout(h2), 600);
    SmtpDisconnect(h2);
    SmtpDisconnect(h3);
}

TEST_F(Scripted, RepliesAndTheirCodes)
{
    // The peer takes the NOOP replies in order, one for each command, and steps below is matched
    // to them by position. A reply added here needs a step at the same place.
    auto peer = SmtpPeer::Scripted(script(R"("replies": {"NOOP": ["250-a\r\n250-b\r\n250 c\r\n", "220 ok\r\n",
        "354 more\r\n", "250-a\r\n250\r\n", "421 closing\r\n", "600 what\r\n", "abc\r\n"]})"));
    int h = connect(*peer);
    ASSERT_NE(h, -1);
    char text[64];
    struct Step {
        int code;
        // Compared just for steps whose code is negative; the zeros in the other rows are
        // placeholders.
        uint32_t error;
        // The text of the reply lines without their codes, with a blank after each piece: 250-a,
        // 250-b, 250 c gives "a b c ". A bare 250 line adds nothing, hence "a " in the fourth
        // step. nullptr leaves the text unchecked.
        const char* text;
    } steps[] = {{250, 0, "a b c "},
                 {220, 0, "ok "},
                 {354, 0, "more "},
                 {250, 0, "a "},
                 {-1, TV_ERROR_SERVICE_UNAVAILABLE, "closing "},
                 {-1, TV_ERROR_UNEXPECTED_SERVER_RESPONSE, "what "},
                 {-1, TV_ERROR_INVALID_SERVER_RESPONSE, nullptr}};
    for (const auto& s : steps) {
        // All steps run on one handle. The 421 step returns -1, yet the handle still has to take
        // the 600 and abc replies after it, so a failing reply code does not by itself end the
        // conversation.
        EXPECT_EQ(SmtpCommandA(h, "NOOP", nullptr), s.code) << s.text;
        if (s.code < 0) {
            EXPECT_EQ(SmtpGetLastError(), s.error) << s.text;
        }
        if (s.text) {
            // Fetched after failing steps too: the server's words stay readable when the call
            // itself returned -1.
            SmtpGetResultStringA(h, text, sizeof text);
            EXPECT_STREQ(text, s.text);
        }
    }
    SmtpDisconnect(h);
}

TEST_F(Scripted, SilenceTimesOutAndSkipsQuit)
{
    // The connection is accepted but no greeting follows, so the time-out strikes inside the
    // connect and there is no handle to release.
    auto silent = SmtpPeer::Scripted(script(R"("greeting": null)"));
    EXPECT_EQ(connect(*silent, SMTP_OPTION_EXTENDED, 1), -1);
    EXPECT_EQ(SmtpGetLastError(), TV_ERROR_OPERATION_TIMEOUT);

    // This time greeting and hello go through and NOOP is the command left without an answer, so
    // the time-out strikes on an open handle.
    auto peer = SmtpPeer::Scripted(script(R"("replies": {"NOOP": [""]})"));
    int h = connect(*peer, SMTP_OPTION_EXTENDED, 1);
    ASSERT_NE(h, -1);
    EXPECT_EQ(SmtpCommandA(h, "NOOP", nullptr), -1);
    EXPECT_EQ(SmtpGetLastError(), TV_ERROR_OPERATION_TIMEOUT);
    EXPECT_EQ(SmtpReset(h), -1);
    SmtpDisconnect(h);
    // Read after the disconnect, so that a QUIT sent while closing would be in the list.
    auto commands = peer->commands();
    EXPECT_FALSE(contains(commands, "QUIT"));
    EXPECT_FALSE(contains(commands, "RSET"));
}

// A server that keeps sending without ending its greeting, as one line or as continuation lines:
// the connect fails with the time-out once the reply's time is up, although bytes never stopped
// coming (a time-out for each wait alone counts only silence), and the reply costs the process
// next to nothing however much came.
TEST_F(Scripted, EndlessGreetingFailsWhenTheReplysTimeIsUp_DeviatesFromSilenceOnlyTimeout)
{
    for (const char* kind : {"line", "lines"}) {
        SCOPED_TRACE(kind);
        auto peer = SmtpPeer::Scripted(script(std::string(R"("flood": ")") + kind + "\""));
        // Set back just before the connect, so that the peak measured below belongs to this reply
        // and not to earlier tests in the same process.
        bench::resetPeak();
        EXPECT_EQ(connect(*peer, SMTP_OPTION_EXTENDED, 3), -1);
        EXPECT_EQ(SmtpGetLastError(), TV_ERROR_OPERATION_TIMEOUT);
        // The figure is in kilobytes: 64 * 1024 is 64 MB for the whole process.
        EXPECT_LT(bench::peakKb(), 64 * 1024);
        const std::string sent = peer->next("FLOODED ");
        // Must stop the test here, because std::stoll throws on an empty string.
        ASSERT_FALSE(sent.empty());
        // 16LL << 20 is 16777216 bytes, which shows that the peer really flooded the client and
        // did not stall.
        EXPECT_GT(std::stoll(sent), 16LL << 20);  // a thousand times what a reply may keep
    }
}

// A server that takes the client's hello and then sends its handshake one byte at a time, on
// port 465's implicit TLS and after STARTTLS: the connect fails with the time-out once the
// handshake's time is up (while the server was still dripping), as a reply does; the next
// connection to the same server works.
TEST_F(Scripted, DrippedHandshakeFailsWhenItsTimeIsUp_DeviatesFromSilenceOnlyTimeout)
{
    TestCerts certs;
    ASSERT_TRUE(certs.ok());
    ASSERT_TRUE(certs.issue("server", "localhost"));
    const std::string pair = "[\"" + certs.path("server.pem") + "\", \"" + certs.path("server.key") + "\"]";
    // Without this offer the STARTTLS case would end with the error for an unsupported option
    // before a handshake began.
    const std::string offer = R"("replies": {"EHLO": ["250-peer\r\n250 STARTTLS\r\n"]})";
    struct Case {
        const char* name;
        uint32_t options;
        // Scripts of two connections to one peer: the first drips its handshake, the second
        // completes it with the certificate pair.
        std::string dripping, honest;
    } cases[] = {
        {"implicit", SMTP_OPTION_SECURE_IMPLICIT | SMTP_OPTION_EXTENDED,
         R"("drip_tls": {"after": "accept", "every": 0.25, "bytes": 40})", "\"tls\": " + pair},
        {"STARTTLS", SMTP_OPTION_SECURE | SMTP_OPTION_EXTENDED,
         offer + R"(, "drip_tls": {"after": "starttls", "every": 0.25, "bytes": 40})",
         offer + ", \"starttls\": " + pair},
    };
    setenv("SSL_CERT_FILE", certs.caFile().c_str(), 1);  // the server's certificate is checked
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        auto peer = SmtpPeer::Scripted("{\"conns\": [{" + k.dripping + "}, {" + k.honest + "}]}");
        // 40 bytes sent 0.25 apart would take 10 in all, against a time-out of 2, while the gaps
        // are far too short for a time-out that counts silence alone.
        EXPECT_EQ(SmtpConnectA("localhost", peer->port(), 2, k.options, nullptr, nullptr), -1);
        EXPECT_EQ(SmtpGetLastError(), TV_ERROR_OPERATION_TIMEOUT) << std::hex << SmtpGetLastError();
        const std::string left = peer->next("DRIP ");
        // rfind with position 0 is a prefix test. It comes before the conversion below, which
        // would throw on text without a number.
        ASSERT_EQ(left.rfind("LEFT ", 0), 0u) << left;  // the client went before the drip ended
        EXPECT_LT(std::stoi(left.substr(5)), 40);
        // Takes the second script entry, with a longer time-out since this handshake is meant to
        // succeed.
        int h = SmtpConnectA("localhost", peer->port(), 5, k.options, nullptr, nullptr);
        ASSERT_NE(h, -1) << std::hex << SmtpGetLastError();
        EXPECT_EQ(SmtpCommandA(h, "NOOP", nullptr), 250);
        SmtpDisconnect(h);
    }
    // The environment belongs to the process, so the setting would otherwise reach the tests that
    // run later.
    unsetenv("SSL_CERT_FILE");
}

// A reply that comes after the time-out: the handle says nothing more and reads nothing more,
// so the late reply is never taken for another command's; every call that would talk to the
// server fails at once with the time-out, and only the disconnect goes (without QUIT). The next
// connection works.
TEST_F(Scripted, TimedOutHandleSaysNothingMore_DeviatesFromLastCodeWithoutReading)
{
    // The NOOP reply is held back for 2.5 while the client waits for 1. The empty second entry
    // serves the connection made at the end.
    auto peer = SmtpPeer::Scripted(R"({"conns": [{"late": {"NOOP": 2.5}}, {}]})");
    int h = connect(*peer, SMTP_OPTION_EXTENDED, 1);
    ASSERT_NE(h, -1);
    TimeoutCount timeouts;
    SmtpRegisterEvent(h, SMTP_EVENT_TIMEOUT, &noteTimeout, reinterpret_cast<uintptr_t>(&timeouts));
    EXPECT_EQ(SmtpCommandA(h, "NOOP", nullptr), -1);
    EXPECT_EQ(SmtpGetLastError(), TV_ERROR_OPERATION_TIMEOUT);
    EXPECT_EQ(timeouts.count, 1);
    // Without this wait the calls below could run before the late reply had been sent, and would
    // then say nothing about whether it is taken for theirs.
    ASSERT_EQ(peer->next("LATE "), "NOOP");  // the late reply now waits in the socket
    const std::string message = "Subject: x\r\n\r\nbody\r\n";
    struct Call {
        const char* name;
        // The functions hold references to h and message, so they must run before either goes out
        // of scope.
        std::function<int()> run;
    } calls[] = {
        {"command", [&] { return SmtpCommandA(h, "NOOP", nullptr); }},
        {"result code", [&] { return SmtpGetResultCode(h); }},
        {"new message", [&] { return SmtpCreateMessageA(h, "s@b.c", 0, 0); }},
        {"recipient", [&] { return SmtpAddRecipientA(h, "a@b.c"); }},
        {"sign-in", [&] { return SmtpAuthenticateA(h, SMTP_AUTH_LOGIN, "u", "p"); }},
        {"send",
         [&] {
             return SmtpSendMessageA(h, "s@b.c", "a@b.c", message.data(), uint32_t(message.size()),
                                     SMTP_MESSAGE_MEMORY);
         }},
        {"reset", [&] { return SmtpReset(h); }},
    };
    for (const Call& call : calls) {
        // Cleared before each call, so that the time-out found afterwards was set by that call and
        // is not left over from the one before.
        SmtpSetLastError(0);
        EXPECT_EQ(call.run(), -1) << call.name;
        EXPECT_EQ(SmtpGetLastError(), TV_ERROR_OPERATION_TIMEOUT) << call.name << std::hex << " " << SmtpGetLastError();
    }
    // Still one: calls refused at once do not raise the time-out event again.
    EXPECT_EQ(timeouts.count, 1);
    EXPECT_EQ(SmtpDisconnect(h), 0);
    EXPECT_TRUE(peer->commands().empty());  // nothing after the NOOP that timed out
    int next = connect(*peer);
    ASSERT_NE(next, -1);
    EXPECT_EQ(SmtpCommandA(next, "NOOP", nullptr), 250);
    SmtpDisconnect(next);
}

// DATA refused, or the connection reset in the middle of the message: the transaction is over; a
// further write and the end of data report why without saying DATA again, and the next
// transaction on a connection that is still there starts afresh. A 554 to DATA takes the DATA
// step's own rule (any reply but 3xx is an unexpected response), not the reply table's entry for
// 554 (the server transaction has failed).
TEST_F(Scripted, RefusedOrBrokenDataIsNotSentAgain_Data554IsAnUnexpectedResponseByTheDataStepsRule)
{
    struct Case {
        const char* name;
        // In the first case DATA has two replies: 554 meets the first transaction and 354 waits
        // for the one that follows it.
        const char* members;
        uint32_t error;
        // Decides whether a second transaction is tried, and with it how many DATA commands the
        // peer should have seen.
        bool connectionLeft;
    } cases[] = {
        {"DATA refused", R"("replies": {"DATA": ["554 5.7.1 no\r\n", "354 go\r\n"]})",
         TV_ERROR_UNEXPECTED_SERVER_RESPONSE, true},
        {"reset in the message", R"("drop_data": "mid")", TV_ERROR_CONNECTION_RESET, false},
    };
    const std::string piece(65536, 'm');
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        auto peer = SmtpPeer::Scripted(script(k.members));
        int h = connect(*peer);
        ASSERT_NE(h, -1);
        ASSERT_EQ(SmtpCreateMessageA(h, "s@b.c", 0, 0), 250);
        ASSERT_EQ(SmtpAddRecipientA(h, "a@b.c"), 250);
        int written = 0;
        // A refused DATA shows in the first write, since sender and recipient were both accepted
        // before it. A reset may show later, because the system's socket buffers can take some
        // pieces before the failure reaches the client, hence the loop.
        for (int i = 0; i < 1024 && written >= 0; ++i)  // a reset peer stops it long before 64 MB
            written = SmtpWrite(h, piece.data(), int(piece.size()));
        EXPECT_EQ(written, -1);
        EXPECT_EQ(SmtpGetLastError(), k.error) << std::hex << SmtpGetLastError();
        // The write after the failure must repeat the first reason, not replace it with one about
        // a missing transaction; the close below is held to the same.
        EXPECT_EQ(SmtpWrite(h, "more", 4), -1);
        EXPECT_EQ(SmtpGetLastError(), k.error) << std::hex << SmtpGetLastError();
        EXPECT_EQ(SmtpCloseMessage(h), -1);
        EXPECT_EQ(SmtpGetLastError(), k.error) << std::hex << SmtpGetLastError();
        if (k.connectionLeft) {
            EXPECT_EQ(SmtpCreateMessageA(h, "s@b.c", 0, 0), 250);
            EXPECT_EQ(SmtpAddRecipientA(h, "a@b.c"), 250);
            EXPECT_EQ(SmtpWrite(h, "next\r\n", 6), 6);
            EXPECT_EQ(SmtpCloseMessage(h), 250);
        }
        SmtpDisconnect(h);
        auto commands = peer->commands();
        // Two are the refused DATA and that of the fresh transaction; one means that neither the
        // extra write nor the close said it again.
        EXPECT_EQ(std::count(commands.begin(), commands.end(), "DATA"), k.connectionLeft ? 2 : 1);
    }
}

TEST_F(Scripted, RecipientsCountWhenAnyIsAccepted)
{
    auto peer = SmtpPeer::Scripted(script(R"("replies": {"RCPT": ["550 no\r\n", "250 ok\r\n", "550 no\r\n"]})"));
    int h = connect(*peer);
    ASSERT_NE(h, -1);
    // No sender has been given yet, so this fails on the order of calls: SmtpCreateMessageA has to
    // come before recipients.
    EXPECT_EQ(SmtpAddRecipientA(h, "a@b.c"), -1);
    EXPECT_EQ(SmtpGetLastError(), TV_ERROR_NO_RETURN_ADDRESS);
    EXPECT_EQ(SmtpCreateMessageA(h, "Sender <s@b.c>", 0, 0), 250);
    // The comma inside the quoted name must not split the list, whereas the semicolon and the
    // later comma do. The script's replies refuse the first address, accept the second and refuse
    // the third, and one acceptance is enough for 250.
    EXPECT_EQ(SmtpAddRecipientA(h, "\"Doe, Jo\" <a@b.c>; d@e.f, g@h.i"), 250);
    EXPECT_EQ(SmtpAddRecipientA(h, "x@y.z"), -1);
    EXPECT_EQ(SmtpGetLastError(), TV_ERROR_NO_VALID_RECIPIENTS);
    SmtpDisconnect(h);
    auto commands = peer->commands();
    // The display name given to SmtpCreateMessageA is left out; the bare address goes into the
    // command.
    EXPECT_TRUE(contains(commands, "MAIL FROM:<s@b.c>"));
    EXPECT_TRUE(contains(commands, "RCPT TO:<a@b.c>"));
    EXPECT_TRUE(contains(commands, "RCPT TO:<g@h.i>"));
}

TEST_F(Scripted, RefusedEhloFallsBackToHelo)
{
    auto peer = SmtpPeer::Scripted(script(R"("replies": {"EHLO": ["500 what\r\n"]})"));
    int h = connect(*peer, SMTP_OPTION_EXTENDED, 5, "client.test");
    ASSERT_NE(h, -1);
    // Starts at a value other than zero, so that the check below proves the failing call cleared
    // it.
    uint32_t options = 7;
    EXPECT_EQ(SmtpGetExtendedOptions(h, &options), 0);
    EXPECT_EQ(SmtpGetLastError(), TV_ERROR_OPTION_NOT_SUPPORTED);
    EXPECT_EQ(options, 0u);
    // HELO brings no list of extensions, so there is no sign-in method to use and the call fails
    // for that reason.
    EXPECT_EQ(SmtpAuthenticateA(h, SMTP_AUTH_LOGIN, "user", "pw"), -1);
    EXPECT_EQ(SmtpGetLastError(), TV_ERROR_OPTION_NOT_SUPPORTED);
    SmtpDisconnect(h);
    auto commands = peer->commands();
    // Stops the test before the three fixed positions are read from a shorter list.
    ASSERT_GE(commands.size(), 3u);
    EXPECT_EQ(commands[0], "EHLO client.test");
    EXPECT_EQ(commands[1], "RSET");
    EXPECT_EQ(commands[2], "HELO client.test");
}

TEST_F(Scripted, DeliveryNotificationsOnlyFromADsnKeyword)
{
    auto peer = SmtpPeer::Scripted(script(R"("replies": {"EHLO": ["250-peer\r\n250-DSN\r\n250 SIZE\r\n"]})"));
    int h = connect(*peer);
    ASSERT_NE(h, -1);
    // NEVER excludes the other notification conditions, so the combination is refused outright and
    // not reduced to one of them.
    EXPECT_EQ(SmtpSetDeliveryOptions(h, SMTP_NOTIFY_NEVER | SMTP_NOTIFY_SUCCESS), 0);
    EXPECT_EQ(SmtpGetLastError(), TV_ERROR_INVALID_OPTION);
    EXPECT_EQ(SmtpSetDeliveryOptions(h, SMTP_NOTIFY_SUCCESS | SMTP_NOTIFY_FAILURE | SMTP_RETURN_HEADERS), 1);
    EXPECT_EQ(SmtpCreateMessageA(h, "s@b.c", 100, 0), 250);
    // The second address holds + and =, which ORCPT has to write as a plus sign and two hex
    // digits: + is 2B and = is 3D, so x+y=z turns into x+2By+3Dz, while the address in RCPT TO
    // itself stays as it is.
    EXPECT_EQ(SmtpAddRecipientA(h, "a@b.c, x+y=z@b.c"), 250);
    // The options stay with the handle from one message to the next until they are set to 0.
    EXPECT_EQ(SmtpSetDeliveryOptions(h, 0), 1);
    EXPECT_EQ(SmtpCreateMessageA(h, "s@b.c", 0, 0), 250);
    EXPECT_EQ(SmtpAddRecipientA(h, "a@b.c"), 250);
    SmtpDisconnect(h);
    auto commands = peer->commands();
    EXPECT_TRUE(contains(commands, "MAIL FROM:<s@b.c> SIZE=100 RET=HDRS"));
    EXPECT_TRUE(contains(commands, "RCPT TO:<a@b.c> NOTIFY=SUCCESS,FAILURE ORCPT=rfc822;a@b.c"));
    EXPECT_TRUE(contains(commands, "RCPT TO:<x+y=z@b.c> NOTIFY=SUCCESS,FAILURE ORCPT=rfc822;x+2By+3Dz@b.c"));
    // Compares the whole line, because contains() would be satisfied by the earlier recipient line
    // with NOTIFY.
    EXPECT_TRUE(std::find(commands.begin(), commands.end(), "RCPT TO:<a@b.c>") != commands.end());

    // A host whose name begins with "dsn" offers no delivery notifications.
    auto named = SmtpPeer::Scripted(script(R"("replies": {"EHLO": ["250-dsn.example.org\r\n250 SIZE\r\n"]})"));
    h = connect(*named);
    ASSERT_NE(h, -1);
    EXPECT_EQ(SmtpSetDeliveryOptions(h, SMTP_NOTIFY_SUCCESS), 0);
    EXPECT_EQ(SmtpGetLastError(), TV_ERROR_OPTION_NOT_SUPPORTED);
    SmtpDisconnect(h);
}

TEST_F(Scripted, LengthsAndLineBreaksAreRefusedBeforeSending)
{
    auto peer = SmtpPeer::Scripted(script(""));
    int h = connect(*peer);
    ASSERT_NE(h, -1);
    // "@b.com" has 6 characters, so 114 + 6 gives the longest sender accepted, 120, and the next
    // string is one over.
    std::string sender120 = std::string(114, 's') + "@b.com";
    std::string sender121 = std::string(115, 's') + "@b.com";
    EXPECT_EQ(SmtpCreateMessageA(h, sender121.c_str(), 0, 0), -1);
    EXPECT_EQ(SmtpGetLastError(), TV_ERROR_INVALID_PARAMETER);
    EXPECT_EQ(SmtpCreateMessageA(h, sender120.c_str(), 0, 0), 250);
    EXPECT_EQ(SmtpCommandA(h, "NOOP", std::string(8185, 'p').c_str()), -1);  // 8190 bytes + CR LF
    EXPECT_EQ(SmtpGetLastError(), TV_ERROR_INVALID_PARAMETER);
    // "NOOP " takes 5 bytes, so 5 + 8184 and CR LF come to 8191 and pass; the call above makes
    // 8192 and is refused.
    EXPECT_EQ(SmtpCommandA(h, "NOOP", std::string(8184, 'p').c_str()), 250);
    // A break in the command itself, then a lone LF and a lone CR in the parameter: each alone
    // could be taken for the end of a line and start a second command.
    const char* unsafe[][2] = {{"NOOP\r\nRSET", nullptr}, {"NOOP", "x\nRSET"}, {"NOOP", "x\rRSET"}};
    for (auto& u : unsafe) {
        EXPECT_EQ(SmtpCommandA(h, u[0], u[1]), -1);
        EXPECT_EQ(SmtpGetLastError(), TV_ERROR_INVALID_PARAMETER);
    }
    EXPECT_EQ(SmtpAddRecipientA(h, "a@b.c\r\nRSET"), -1);
    EXPECT_EQ(SmtpGetLastError(), TV_ERROR_INVALID_PARAMETER);
    EXPECT_EQ(SmtpCreateMessageA(h, "a@b.c\nRSET", 0, 0), -1);
    EXPECT_EQ(SmtpGetLastError(), TV_ERROR_INVALID_PARAMETER);
    SmtpDisconnect(h);
    auto commands = peer->commands();
    EXPECT_TRUE(contains(commands, "MAIL FROM:<" + sender120 + ">"));
    EXPECT_FALSE(contains(commands, sender121));
    // SmtpCreateMessageA sends RSET ahead of MAIL FROM, so a count of one also shows that the two
    // refused senders were stopped before that first step.
    int rsets = int(std::count(commands.begin(), commands.end(), "RSET"));
    EXPECT_EQ(rsets, 1);  // the one before MAIL FROM, none smuggled
}

TEST_F(Scripted, SignInMethodsOnAPlainConnection)
{
    auto peer = SmtpPeer::Scripted(script(
        R"("replies": {"EHLO": ["250-peer\r\n250 AUTH LOGIN PLAIN CRAM-MD5 XOAUTH2\r\n"], "AUTH": ["235 ok\r\n"]})"));
    int h = connect(*peer);
    ASSERT_NE(h, -1);
    std::string name170(170, 'u');
    struct Case {
        int method;
        const char* user;
        // CRAM-MD5 is refused although the server offers it, and XOAUTH2 because this connection
        // has no TLS; the same method succeeds in the OAuth test.
        uint32_t error;
    } refused[] = {{SMTP_AUTH_CRAM_MD5, "user", TV_ERROR_INVALID_AUTHENTICATION_TYPE},
                   {SMTP_AUTH_BEARER, "user", TV_ERROR_INVALID_AUTHENTICATION_TYPE},
                   {SMTP_AUTH_XOAUTH2, "user", TV_ERROR_SECURITY_NOT_INITIALIZED},
                   {SMTP_AUTH_LOGIN, name170.c_str(), TV_ERROR_INTERNAL_FAILURE},
                   {SMTP_AUTH_LOGIN, "", TV_ERROR_INVALID_USERNAME},
                   {SMTP_AUTH_LOGIN, "a\r\nb", TV_ERROR_INVALID_PARAMETER}};
    for (const auto& r : refused) {
        EXPECT_EQ(SmtpAuthenticateA(h, r.method, r.user, "pw"), -1) << r.method;
        EXPECT_EQ(SmtpGetLastError(), r.error) << r.method;
    }
    EXPECT_EQ(SmtpAuthenticateA(h, SMTP_AUTH_PLAIN, "user", "pw"), 235);
    SmtpDisconnect(h);
    auto commands = peer->commands();
    // Just the PLAIN sign-in reached the server, so the six refusals were decided by the client
    // without sending anything.
    EXPECT_EQ(std::count_if(commands.begin(), commands.end(), [](const std::string& c) { return c.rfind("AUTH", 0) == 0; }), 1);
    // The argument is the base64 form of a zero byte, "user", a zero byte and "pw".
    EXPECT_TRUE(contains(commands, "AUTH PLAIN AHVzZXIAcHc="));
}

TEST_F(Scripted, BytesPastAReplyWaitForTheNext)
{
    // The hello's reply is sent along with the greeting, ahead of the hello itself, so the connect
    // succeeds if the bytes behind the first reply are kept for the second.
    auto peer = SmtpPeer::Scripted(script(R"("greeting": "220 hi\r\n250-peer\r\n250 SIZE 10\r\n", "replies": {"EHLO": [""]})"));
    int h = connect(*peer);
    ASSERT_NE(h, -1);
    uint32_t options = 0;
    EXPECT_EQ(SmtpGetExtendedOptions(h, &options), 1);
    EXPECT_EQ(options, uint32_t(SMTP_EXTOPT_SIZE));
    // A normal answer here shows that the replies are still in step with the commands.
    EXPECT_EQ(SmtpCommandA(h, "NOOP", nullptr), 250);
    SmtpDisconnect(h);

    // Plaintext that follows the go-ahead for TLS fails the connection.
    auto injected = SmtpPeer::Scripted(script(
        R"("replies": {"EHLO": ["250-peer\r\n250 STARTTLS\r\n"], "STARTTLS": ["220 go\r\n250-peer\r\n250 AUTH PLAIN\r\n"]})"));
    // The opposite of the case above: these extra bytes came unencrypted and must not be kept, or
    // the list of sign-in methods would be read as if it had come through TLS.
    EXPECT_EQ(SmtpConnectA("127.0.0.1", injected->port(), 5, SMTP_OPTION_SECURE | SMTP_OPTION_TRUSTEDSITE, nullptr,
                           nullptr),
              -1);
    EXPECT_EQ(SmtpGetLastError(), TV_ERROR_INVALID_SERVER_RESPONSE);
}

TEST_F(Scripted, HelloArgument)
{
    auto peer = SmtpPeer::Scripted(script(""));
    struct Case {
        const char* local;
        // A name goes out as it is and an IPv4 address in brackets. The name with an underscore is
        // not refused but replaced, whereas the one with a blank, further down, makes the connect
        // fail.
        const char* expect;  // nullptr: the socket's own address
    } cases[] = {{"client.test", "EHLO client.test"}, {"10.1.2.3", "EHLO [10.1.2.3]"}, {"bad_name", nullptr}};
    for (const auto& c : cases) {
        int h = connect(*peer, SMTP_OPTION_EXTENDED, 5, c.local);
        ASSERT_NE(h, -1) << c.local;
        SmtpDisconnect(h);
        // Position 0 has to be the hello of the connection just closed, so the list must not begin
        // with lines of the rounds before.
        auto commands = peer->commands();
        ASSERT_FALSE(commands.empty());
        if (c.expect)
            EXPECT_EQ(commands[0], c.expect);
        else
            EXPECT_TRUE(commands[0] == "EHLO localhost" || commands[0] == "EHLO [127.0.0.1]") << commands[0];
    }
    EXPECT_EQ(connect(*peer, SMTP_OPTION_EXTENDED, 5, "bad name"), -1);
    EXPECT_EQ(SmtpGetLastError(), TV_ERROR_INVALID_HOSTNAME);

    auto six = SmtpPeer::Scripted(script("", R"("bind": "::1")"));
    // Port 0 means that the peer could not listen on ::1; the IPv4 checks above have already run
    // by then.
    if (six->port() == 0)
        GTEST_SKIP() << "no IPv6 loopback";
    int h = SmtpConnectA("::1", six->port(), 5, SMTP_OPTION_EXTENDED, nullptr, nullptr);
    ASSERT_NE(h, -1);
    SmtpDisconnect(h);
    auto commands = six->commands();
    ASSERT_FALSE(commands.empty());
    // The tag "IPv6:" is followed by the address "::1", which is why three colons stand together.
    EXPECT_EQ(commands[0], "EHLO [IPv6:::1]");
}

TEST_F(Scripted, OAuthOverTlsAndAnErrorChallengeClosed)
{
    TestCerts certs;
    ASSERT_TRUE(certs.ok());
    ASSERT_TRUE(certs.issue("server", "localhost"));
    // The AUTH replies go in order: the first sign-in gets a 334 challenge, the second 235. The
    // client's answer to the challenge, "AQ==", is looked up like a command and gets 535, which
    // ends the failed exchange.
    auto peer = SmtpPeer::Scripted(script(R"("tls": [")" + certs.path("server.pem") + R"(", ")" +
                                          certs.path("server.key") + R"("],
        "replies": {"EHLO": ["250-peer\r\n250 AUTH XOAUTH2 OAUTHBEARER\r\n"],
                    "AUTH": ["334 eyJzdGF0dXMiOiI0MDEifQ==\r\n", "235 ok\r\n"], "AQ==": ["535 denied\r\n"]})"));
    setenv("SSL_CERT_FILE", certs.caFile().c_str(), 1);  // the server's certificate is checked
    int h = SmtpConnectA("localhost", peer->port(), 5, SMTP_OPTION_SECURE_IMPLICIT | SMTP_OPTION_EXTENDED, nullptr,
                         nullptr);
    // The handshake is over, so the setting can go before an assertion has a chance to leave the
    // test early.
    unsetenv("SSL_CERT_FILE");
    ASSERT_NE(h, -1) << std::hex << SmtpGetLastError();
    EXPECT_EQ(SmtpAuthenticateA(h, SMTP_AUTH_BEARER, "user@b.c", "tok"), -1);
    EXPECT_EQ(SmtpGetLastError(), TV_ERROR_AUTHENTICATION_FAILED);
    EXPECT_EQ(SmtpCommandA(h, "NOOP", nullptr), 250);  // still usable
    EXPECT_EQ(SmtpAuthenticateA(h, SMTP_AUTH_XOAUTH2, "user@b.c", "tok"), 235);
    SmtpDisconnect(h);
    auto commands = peer->commands();
    std::string bearer;
    // substr(17) skips "AUTH OAUTHBEARER ". If no such line was sent, bearer stays empty and the
    // comparison fails.
    for (auto& c : commands)
        if (c.rfind("AUTH OAUTHBEARER ", 0) == 0)
            bearer = base64Decode(c.substr(17));
    // The literal is split before "auth" because a hex escape takes in all the hex digits that
    // follow: \x01a would be read as one character. "host" and "port" begin with letters that are
    // no hex digits and need no split.
    EXPECT_EQ(bearer, "n,a=user@b.c,\x01host=localhost\x01port=" + std::to_string(peer->port()) +
                          "\x01" "auth=Bearer tok\x01\x01");
    std::string xoauth;
    for (auto& c : commands)
        if (c.rfind("AUTH XOAUTH2 ", 0) == 0)
            xoauth = base64Decode(c.substr(13));
    EXPECT_EQ(xoauth, "user=user@b.c\x01" "auth=Bearer tok\x01\x01");
    EXPECT_TRUE(contains(commands, "AQ=="));
}

// TLS asked for is never dropped: a server, or a man in the middle, that does not let STARTTLS
// through ends the connect, and nothing after the hello goes out in clear.
TEST_F(Scripted, SecureConnectFailsWhereStarttlsDoesNotHappen_NotAsWritten)
{
    struct Case {
        const char* name;
        // Members of the "replies" object without its braces, which are added around them below.
        const char* replies;
        uint32_t error;
    } cases[] = {
        {"not offered", R"("EHLO": ["250-peer\r\n250 AUTH LOGIN PLAIN\r\n"])", TV_ERROR_OPTION_NOT_SUPPORTED},
        {"EHLO refused", R"("EHLO": ["502 no\r\n"])", TV_ERROR_OPTION_NOT_SUPPORTED},
        {"STARTTLS refused", R"("EHLO": ["250-peer\r\n250 STARTTLS\r\n"], "STARTTLS": ["454 not now\r\n"])",
         TV_ERROR_UNEXPECTED_SERVER_RESPONSE},
        {"STARTTLS answered 3xx", R"("EHLO": ["250-peer\r\n250 STARTTLS\r\n"], "STARTTLS": ["354 go on\r\n"])",
         TV_ERROR_UNEXPECTED_SERVER_RESPONSE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto peer = SmtpPeer::Scripted(script(std::string(R"("replies": {)") + c.replies + "}"));
        // SMTP_OPTION_EXTENDED is not passed, yet the client has to say EHLO, as the offer of
        // STARTTLS comes in its reply.
        EXPECT_EQ(connect(*peer, SMTP_OPTION_SECURE), -1);
        EXPECT_EQ(SmtpGetLastError(), c.error);
        // Neither RSET nor HELO may appear, so the fallback that a plain connection uses after a
        // refused EHLO is barred here.
        for (const std::string& command : peer->commands())
            EXPECT_TRUE(command.rfind("EHLO", 0) == 0 || command == "STARTTLS") << command;
    }
}

// A cancel while nothing runs stops the next command before it goes out; SmtpReset clears it
// and the connection goes on.
TEST_F(Scripted, CancelWhileIdleIsClearedByReset)
{
    auto peer = SmtpPeer::Scripted(script(""));
    int h = connect(*peer);
    ASSERT_NE(h, -1);
    ASSERT_EQ(SmtpCancel(h), 0);
    EXPECT_EQ(SmtpCommandA(h, "NOOP", nullptr), -1);
    EXPECT_EQ(SmtpGetLastError(), TV_ERROR_OPERATION_CANCELED);
    EXPECT_EQ(SmtpReset(h), 250) << std::hex << SmtpGetLastError();
    // Another command than NOOP, so that the count of zero below still speaks for the cancelled
    // one.
    EXPECT_EQ(SmtpCommandA(h, "VRFY", "a"), 250);
    SmtpDisconnect(h);
    auto commands = peer->commands();
    EXPECT_EQ(std::count(commands.begin(), commands.end(), "NOOP"), 0);  // stopped before it went out
    EXPECT_TRUE(contains(commands, "RSET"));
    EXPECT_TRUE(contains(commands, "VRFY a"));
    EXPECT_TRUE(contains(commands, "QUIT"));
}

// A free-threaded connection released by one thread while another waits for its reply: the
// waiting call ends on the closed connection at once and never reads from a descriptor that
// has meanwhile become another connection's.
TEST_F(Scripted, FreeThreadedReleaseEndsTheWaitWithoutReusingTheDescriptor)
{
    // The two peers answer NOOP differently: this one stays silent and the other says 250. A
    // waiter that read from the wrong connection would therefore return 250.
    auto silent = SmtpPeer::Scripted(script(R"("replies": {"NOOP": [""]})"));
    auto other = SmtpPeer::Scripted(script(R"("replies": {"NOOP": ["250 other\r\n"]})"));
    // With the free-thread option another thread may use the handle without attaching first. The
    // time-out of 30 is long, so that the wait is ended by the release and not by the clock.
    int h = connect(*silent, SMTP_OPTION_EXTENDED | SMTP_OPTION_FREETHREAD, 30);
    ASSERT_NE(h, -1);
    int result = 0;
    uint32_t error = 0;
    std::thread waiter([&] {
        result = SmtpCommandA(h, "NOOP", nullptr);
        error = SmtpGetLastError();
    });
    // Waits until the command is really under way; a disconnect before that would test a call on a
    // released handle instead.
    while (!SmtpIsBlocking(h))
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(SmtpDisconnect(h), 0);
    // New connections take the lowest free descriptors: the released one among them.
    int next = connect(*other);
    ASSERT_NE(next, -1);
    waiter.join();
    EXPECT_EQ(result, -1);
    EXPECT_EQ(error, TV_ERROR_CONNECTION_CLOSED);
    EXPECT_EQ(SmtpCommandA(next, "NOOP", nullptr), 250);
    SmtpDisconnect(next);
}
