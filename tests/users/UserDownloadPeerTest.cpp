// One user written to, named on and compared with stand-in controllers of every family; the
// controller's memory is read back with test command 9001 and changed with 9002.
#include "users/DownloadWalk.h"
#include "users/UserDownload.h"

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

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <QDateTime>

namespace {

constexpr int kArea = 1;
// Above 255, so the address does not fit in one byte, and below 1024, where the two-door
// controller's range ends.
constexpr int kAddr = 258;

// Node 9: firmware 0x74, sub-type 0x81 (dates follow); node 22: doors 10, 11, 12, no door-list read.
const char* const kSite = R"({"areas": [{"area": 1, "name": "Users", "nodes": [
    {"node": 3, "model": 5}, {"node": 4, "model": 12},
    {"node": 9, "model": 10, "status": "00000000000000007400000081000000"},
    {"node": 22, "model": 22, "status": "0000000000000000000A0B00000C"},
    {"node": 23, "model": 22, "online": false},
    {"node": 25, "model": 22, "status": "000000000000000000000000C3"}]}]})";

// Answers every question with Cancel and keeps the texts.
struct Recorder : DownloadQuestions {
    // Kept apart so that a test can tell a question that offers a retry from a plain notice.
    std::vector<QString> asked, notices;
    bool retry(const QString& t) override
    {
        asked.push_back(t);
        return false;
    }
    void notice(const QString& t) override { notices.push_back(t); }
};

struct Rig {
    Standin standin;
    QString ip = QStringLiteral("127.0.0.1");
    QString port = QString::number(standin.port());
    CJsonClient link{ip, port};
    AreaNodeTable table;
    Recorder ask;
    std::vector<QString> logged;
    UserDownload dl{link, table, ask, UserDownload::Sources{},
                    [this](int a, int n, const QString& t) { logged.push_back(QString::asprintf("%d:%d ", a, n) + t); }};
    explicit Rig(const std::string& site = kSite, bool keepMemory = false) : standin("model", site, keepMemory)
    {
        // Nodes 8 and 50 are known here but not to the server's site. Node 25 is the reverse: the
        // site has it, and a test that needs it must add its family to the table first.
        for (auto [node, model] : {std::pair{3, 5}, {4, 12}, {8, 9}, {9, 10}, {22, 22}, {23, 22}, {50, 5}})
            table.setNetFamily(kArea, size_t(node), uint8_t(model));
    }
    Json::Value command(Json::Value cmd)
    {
        cmd["Area"] = kArea;
        return testsupport::standinCommand(link, cmd);
    }
    Json::Value stored(int node) { return testsupport::standinMemory(link, kArea, node); }
    // Changes one field of the user in the controller's memory, behind the back of the download
    // code. The change stays, so later comparisons in the same test still see it.
    void preset(int node, const char* field, int value)
    {
        Json::Value c;
        c["c_cmd"] = 9002;
        c["Node"] = node;
        c["users"][std::to_string(kAddr)][field] = value;
        command(c);
    }
};

// Nearly every field gets a value of its own, so that a field sent in another's place shows up.
// The 16-bit PIN equals the low half of the 32-bit one, 0x1234 of 0x11234, and door group 0 stands
// for every door.
UserRecord sample()
{
    UserRecord r;
    r.setU16(UserRecord::Pin16, 0x1234);
    r.setU32(UserRecord::Pin32, 0x11234);
    r.setU16(UserRecord::CardCode, 0x5678);
    r.setU16(UserRecord::SiteCode, 0x9ABC);
    r.setU8(UserRecord::Access, 0xC4);
    r.setU8(UserRecord::DoorGroup, 0);
    r.setEndDate(2031, 12, 25);
    r.setBeginDate(2025, 9, 3);
    r.setU8(UserRecord::TimeZone, 5);
    r.setU8(UserRecord::Level, 2);
    r.setText(UserRecord::Alias, UserRecord::AliasChars, QStringLiteral("Gate"));
    return r;
}

}  // namespace

TEST(UserDownloadPeer, EachFamilyKeepsTheUserAndComparesSame)
{
    Rig rig;
    UserRecord r = sample();
    for (int node : {3, 4, 9, 22}) {
        SCOPED_TRACE(node);
        ASSERT_EQ(rig.dl.DownloadUser(kArea, node, kAddr, r, false), 1);
        const Json::Value u = rig.stored(node)["users"][std::to_string(kAddr)];
        EXPECT_EQ(u["pin16"].asInt(), 0x1234);
        EXPECT_EQ(u["card"].asInt(), 0x5678);
        EXPECT_EQ(u["site"].asInt(), 0x9ABC);
    }
    EXPECT_EQ(r.u8(UserRecord::EndYear2), 31) << "end year kept modulo 100";
    EXPECT_EQ(rig.stored(22)["users"][std::to_string(kAddr)]["mask"].asInt(), 0xFFFF) << "group 0: every door";
    EXPECT_EQ(rig.stored(9)["users"][std::to_string(kAddr)]["mask"].asInt(), 0xFF);
    // The address is worked out from the user's number, four bytes for each: 0x3900 + 4 * 258 =
    // 0x3D08.
    EXPECT_EQ(rig.stored(9)["mem"][std::to_string(0x3900 + 4 * kAddr)].asInt(), 0x33) << "begin date written";

    rig.dl.DownloadUserName(kArea, 3, kAddr, r, false, false);
    rig.dl.DownloadUserName(kArea, 22, kAddr, r, true, false);
    // "Gate" as four bytes and seven blanks, which fill the frame's 11 alias bytes.
    EXPECT_EQ(rig.stored(3)["users"][std::to_string(kAddr)]["alias"].asString(), "47617465202020202020" "20");
    // The second element is the month of the begin date, 2025-09-03.
    EXPECT_EQ(rig.stored(22)["users"][std::to_string(kAddr)]["begin"][1].asInt(), 9);
    EXPECT_TRUE(rig.ask.asked.empty());

    for (int node : {3, 4, 22})
        EXPECT_EQ(rig.dl.CompareUserWithController(kArea, node, kAddr, r).toStdString(), " Same") << node;
}

// In code page 1252 each character here is one byte, so the cuts fall at exactly 11 and 16. In 950
// each takes two: 11 bytes hold five characters, and the byte left over must not be half of a
// sixth; 16 bytes hold eight.
TEST(UserDownloadPeer, AliasGoesInTheSystemCodePageCutAtACharacterBoundary)
{
    // The name frame carries 11 alias bytes, the alias frame 16; what the stand-in keeps is
    // decoded by Python's own codecs.
    struct Case {
        const char* codePage;
        const char* codec;
        const char* alias;
        const char* name4D;   // what fits in 11 bytes
        const char* alias2E;  // what fits in 16 bytes
    } cases[] = {
        {"1252", "cp1252", "Zoë Müller-Østerg", "Zoë Müller-", "Zoë Müller-Øster"},
        {"950", "cp950", "陳大文王小明張三李", "陳大文王小", "陳大文王小明張三"},
    };
    Rig rig;
    rig.table.setNetFamily(kArea, 25, 22);
    const char* before = std::getenv("DORIEL_ACP");
    // Copied at once, since the pointer from getenv may no longer be good after setenv. The
    // pointer itself is later tested for null, to tell an unset variable from an empty one.
    const std::string saved = before ? before : "";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.codePage);
        setenv("DORIEL_ACP", c.codePage, 1);
        UserRecord r = sample();
        r.setText(UserRecord::Alias, UserRecord::AliasChars, QString::fromUtf8(c.alias));
        rig.dl.DownloadUserName(kArea, 3, kAddr, r, false, false);
        rig.dl.DownloadUserName(kArea, 25, kAddr, r, false, false);
        for (const auto& [node, want] : {std::pair{3, c.name4D}, std::pair{25, c.alias2E}}) {
            const std::string hex = rig.stored(node)["users"][std::to_string(kAddr)]["alias"].asString();
            // Half a character at the cut would make the strict decode fail and the exit code
            // differ from 0. The blanks that pad the field are stripped before the comparison.
            const testsupport::RunResult back = testsupport::run(
                {testsupport::python(), "-c",
                 "import sys\nsys.stdout.buffer.write(bytes.fromhex(sys.argv[1]).decode(sys.argv[2]).rstrip(' ').encode())",
                 hex, c.codec});
            EXPECT_EQ(back.exitCode, 0) << hex << " " << back.err;
            EXPECT_EQ(back.out, want) << node << " " << hex;
        }
    }
    if (before)
        setenv("DORIEL_ACP", saved.c_str(), 1);
    else
        unsetenv("DORIEL_ACP");
    EXPECT_TRUE(rig.ask.asked.empty());
}

TEST(UserDownloadPeer, ComparisonNamesEachDifference)
{
    Rig rig;
    UserRecord r = sample();
    ASSERT_EQ(rig.dl.DownloadUser(kArea, 3, kAddr, r, false), 1);
    ASSERT_EQ(rig.dl.DownloadUser(kArea, 22, kAddr, r, false), 1);
    struct Case {
        int node;
        const char* field;
        int value;
        const char* text;
    } cases[] = {
        {3, "pin16", 0x4321, " PIN(4321)"},
        {3, "level", 1, " PIN(4321) Level(1)"},
        {22, "access", 0x40, " Mode(40)"},
        {22, "site", 0x11, " Site Code(11) Mode(40)"},
    };
    for (const Case& c : cases) {
        rig.preset(c.node, c.field, c.value);
        EXPECT_EQ(rig.dl.CompareUserWithController(kArea, c.node, kAddr, r).toStdString(), c.text) << c.field;
    }
    struct Range {
        int node, addr;
        const char* text;
    } ranges[] = {
        {8, 1500, " Out of range"},
        {8, 500, " Nun-supported on H serial"},
        {9, 1024, " Out of range"},
        {50, kAddr, " Unknow / Failed"},   // the server answers code 0 for a node it lacks
    };
    for (const Range& c : ranges)
        EXPECT_EQ(rig.dl.CompareUserWithController(kArea, c.node, c.addr, r).toStdString(), c.text) << c.node;
}

TEST(UserDownloadPeer, FailuresAskOrLogOnce)
{
    Rig rig;
    UserRecord r = sample();
    // Standard family: always a question, Cancel gives -1.
    EXPECT_EQ(rig.dl.DownloadUser(kArea, 50, kAddr, r, true), -1);
    ASSERT_EQ(rig.ask.asked.size(), 1u);
    EXPECT_EQ(rig.ask.asked[0].toStdString(), "Communication error while download Area:Controller:User (01:050:00258)\n");
    // Multi-door, silent: one log line, no question.
    EXPECT_EQ(rig.dl.DownloadUser(kArea, 23, kAddr, r, true), -1);
    EXPECT_EQ(rig.ask.asked.size(), 1u);
    ASSERT_EQ(rig.logged.size(), 1u);
    // The "1:23 " in front comes from the rig's own log function, not from the download code.
    EXPECT_EQ(rig.logged[0].toStdString(), "1:23 Download Error !");
    // Not silent: the question instead.
    EXPECT_EQ(rig.dl.DownloadUser(kArea, 23, kAddr, r, false), -1);
    EXPECT_EQ(rig.ask.asked.size(), 2u);
    // Beyond the two-door controller's range: -1 with no message.
    EXPECT_EQ(rig.dl.DownloadUser(kArea, 9, 1024, r, false), -1);
    EXPECT_EQ(rig.ask.asked.size(), 2u);
    EXPECT_TRUE(rig.ask.notices.empty());
}

namespace {

// Frames the stand-in decoded for one node.
int framesTo(const Standin& s, int node)
{
    int n = 0;
    for (const Json::Value& e : s.log())
        if ((e["kind"] == "frame" || e["kind"] == "ext") && e["area"].asInt() == kArea && e["node"].asInt() == node)
            ++n;
    return n;
}

}  // namespace

TEST(UserDownloadWalk, NoTargetAndNonePolledSendsNothing)
{
    Rig rig;
    platform::ScriptedMessageService boxes;
    MessageQuestions ask;
    testsupport::TempDir dir;
    DownloadTargets targets;
    DownloadLog log(QString::fromStdString((dir / "DownloadLog.txt").string()));
    std::vector<std::pair<int, int>> beeps;
    DownloadWalk walk{targets, log, rig.table, rig.dl, ask, [&](int hz, int ms) { beeps.emplace_back(hz, ms); }, {}};
    UserRecord r = sample();
    // Nothing is selected in the targets and no node is marked as polled, so the walk has nobody
    // to send to. As it is not silent it says so in a box, and it returns 0.
    EXPECT_EQ(walk.DownloadToTargets(kAddr, r, false), 0);
    ASSERT_EQ(boxes.boxes().size(), 1u);
    EXPECT_EQ(boxes.lastText().toStdString(), "Please Select Target Controllers on Download Page first !)");
    for (int node : {3, 4, 9, 22})
        EXPECT_EQ(framesTo(rig.standin, node), 0);
}

// A log whose name is a link is refused and told once for the whole walk, not once for every
// controller it skips; the controllers are still marked, and the next walk tells it again.
TEST(UserDownloadWalk, ALogThatIsALinkIsToldOncePerWalk)
{
    platform::ScriptedMessageService boxes;
    testsupport::TempDir dir;
    const auto victim = dir / "private.txt";
    testsupport::writeFile(victim, "mine");
    std::filesystem::create_symlink(victim, dir / "DownloadLog.txt");
    DownloadLog log(QString::fromStdString((dir / "DownloadLog.txt").string()));
    // Three failures in a row: a box for each refused write would make three, and one is expected.
    for (int node : {3, 4, 9})
        log.WriteDownloadLog(0, node, QStringLiteral("no answer"));
    ASSERT_EQ(1u, boxes.boxes().size());
    EXPECT_TRUE(boxes.lastText().contains("DownloadLog.txt")) << boxes.lastText().toStdString();
    // The mark does not depend on the file, so a log that cannot be written still keeps the walk
    // from trying the controller again.
    EXPECT_TRUE(log.skipped(0, 9));
    // The link's target keeps its text, which shows that the entries were not written through the
    // link.
    EXPECT_EQ("mine", testsupport::readFile(victim));
    log.clear();
    log.WriteDownloadLog(0, 3, QStringLiteral("no answer"));
    EXPECT_EQ(2u, boxes.boxes().size());
}

TEST(UserDownloadWalk, PolledControllersStandInLoggedOnesAreSkippedLater)
{
    Rig rig;
    platform::ScriptedMessageService boxes;
    MessageQuestions ask;
    testsupport::TempDir dir;
    const auto logPath = dir / "DownloadLog.txt";
    DownloadTargets targets;
    DownloadLog log(QString::fromStdString(logPath.string()));
    // The rig's own download object logs into a vector; this one logs into the DownloadLog that
    // the walk consults. That shared log is how a failure for one user makes the walk skip the
    // controller for the next.
    UserDownload dl{rig.link, rig.table, ask, UserDownload::Sources{},
                    [&](int a, int n, const QString& t) { log.WriteDownloadLog(a, n, t); }};
    std::vector<std::pair<int, int>> beeps;
    DownloadWalk walk{targets, log, rig.table, dl, ask, [&](int hz, int ms) { beeps.emplace_back(hz, ms); }, {}};
    // Node 3 on line; 23 polled but off line; 24 a multi-door controller the server lacks.
    rig.table.setNetFamily(kArea, 24, 22);
    for (int node : {3, 23, 24})
        rig.table.setPollNode(kArea, size_t(node), 1);
    rig.table.setOnline(kArea, 23, AreaNodeTable::kOffline);
    UserRecord r = sample();
    // The result counts the controllers that took the user: node 3 alone of the three polled. The
    // second call gives 1 again, with 23 and 24 now left out because they are in the log.
    EXPECT_EQ(walk.DownloadToTargets(kAddr, r, true), 1);
    EXPECT_EQ(walk.DownloadToTargets(kAddr + 1, r, true), 1);
    EXPECT_TRUE(boxes.boxes().empty());
    EXPECT_EQ(rig.stored(3)["users"][std::to_string(kAddr + 1)]["card"].asInt(), 0x5678);
    // The walk sends the name as well as the user, with the alias padded to 11 bytes.
    EXPECT_EQ(rig.stored(3)["users"][std::to_string(kAddr)]["alias"].asString(), "47617465202020202020" "20");
    EXPECT_EQ(framesTo(rig.standin, 24), 1) << "a logged controller is not tried for the next user";
    // One beep over both walks, although node 3 took a user in each.
    ASSERT_EQ(beeps.size(), 1u);
    EXPECT_EQ(beeps[0], std::make_pair(3000, 10));

    const std::string text = testsupport::readFile(logPath);
    // Each entry: "(aa:nnn) yyyy-mm-dd hh:mm:ss " and the text, ended by CR LF.
    std::vector<std::string> entries;
    size_t at = 0;
    for (size_t end; (end = text.find("\r\n", at)) != std::string::npos; at = end + 2) {
        const std::string e = text.substr(at, end - at);
        // The fixed part is 29 characters: the bracketed number and a blank take 0 to 8, the time
        // 9 to 27 and a blank 28. A longer entry therefore has some text, and the substr calls
        // below stay in bounds.
        ASSERT_GT(e.size(), 29u) << e;
        EXPECT_EQ(e[0], '(');
        EXPECT_EQ(e.substr(7, 2), ") ");
        EXPECT_TRUE(QDateTime::fromString(QString::fromStdString(e.substr(9, 19)), "yyyy-MM-dd HH:mm:ss").isValid()) << e;
        entries.push_back(e.substr(1, 6) + " " + e.substr(29));
    }
    EXPECT_EQ(at, text.size()) << "nothing after the last line end";
    // One entry for each controller although two users were sent; 258 is the first user's address,
    // the one at which node 23 was found off line.
    const std::vector<std::string> expected = {"01:023 Controller Off line, 258 download had skiped !",
                                               "01:024 Download Error !"};
    EXPECT_EQ(entries, expected);
}

namespace {

// The entries of a DownloadLog.txt without their time: "aa:nnn text".
std::vector<std::string> logEntries(const std::filesystem::path& path)
{
    std::vector<std::string> out;
    const std::string text = testsupport::readFile(path);
    size_t at = 0;
    // Entries with nothing after the 29 fixed characters are dropped without a word, so this is
    // for comparing texts, not for checking the format.
    for (size_t end; (end = text.find("\r\n", at)) != std::string::npos; at = end + 2)
        if (end - at > 29)
            out.push_back(text.substr(at + 1, 6) + " " + text.substr(at + 29, end - at - 29));
    return out;
}

}  // namespace

// The silent walk (the timed import's) with the server killed after node 22 took the user's
// frame and before it answered: node 22's failure and node 25's (nobody listening) each become
// a log line, never a success, and those controllers are left for the rest of the walk's log,
// even once the server is back. The controllers kept their memory (node 22 holds the user it
// took); the operator's repeat with a new log writes both users to both.
TEST(UserDownloadWalk, ServerKilledDuringASilentWalkIsLoggedAndARepeatCompletes)
{
    std::string site = kSite;
    // Goes in before the closing brace of the site, which makes the fault list a neighbour of
    // "areas".
    site.insert(site.size() - 1, R"(, "frame_faults": [{"cmd": 131, "node": 22, "action": "kill_after"}])");
    Rig rig(site, true);
    platform::ScriptedMessageService boxes;
    MessageQuestions ask;
    testsupport::TempDir dir;
    rig.table.setNetFamily(kArea, 25, 22);
    for (int node : {22, 25})
        rig.table.setPollNode(kArea, size_t(node), 1);
    const UserRecord sampleUser = sample();
    // Each call starts with a new log and so with no controller marked, while both users of one
    // call share it. That is the difference between the first run, where the marks outlast the
    // restart, and the repeat, where both controllers are tried again.
    auto walkAll = [&](const std::filesystem::path& logPath, bool restartAfterFirst) {
        DownloadTargets targets;
        DownloadLog log(QString::fromStdString(logPath.string()));
        UserDownload dl{rig.link, rig.table, ask, UserDownload::Sources{},
                        [&](int a, int n, const QString& t) { log.WriteDownloadLog(a, n, t); }};
        DownloadWalk walk{targets, log, rig.table, dl, ask, {}, {}};
        for (int addr : {kAddr, kAddr + 1}) {
            UserRecord r = sampleUser;
            // A card code that depends on the address, 0x5702 for 258 and 0x5703 for 259, shows
            // which user's data ended up where.
            r.setU16(UserRecord::CardCode, uint16_t(0x5600 + addr));
            walk.DownloadToTargets(addr, r, true);
            // Restarted with the plain site, without the fault, so that the repeat's frames to
            // node 22 do not kill the server again.
            if (restartAfterFirst && addr == kAddr)
                rig.standin.restart(kSite);  // the server is back before the next user
        }
    };
    walkAll(dir / "first.txt", true);
    EXPECT_TRUE(boxes.boxes().empty()) << "silent: no question";
    // The texts differ by how far each got: node 22 took the user's frame and failed at a later
    // step, node 25 failed at the first.
    EXPECT_EQ(logEntries(dir / "first.txt"),
              (std::vector<std::string>{"01:022 Time Zone Download Error !", "01:025 Download Error !"}));
    const std::string took = std::to_string(kAddr), next = std::to_string(kAddr + 1);
    EXPECT_EQ(rig.stored(22)["users"][took]["card"].asInt(), 0x5600 + kAddr) << "taken before the server died";
    // The server was up again for this user, so its absence shows that the walk left node 22 out
    // rather than failed on it.
    EXPECT_FALSE(rig.stored(22)["users"].isMember(next));
    EXPECT_TRUE(rig.stored(25)["users"].empty());

    walkAll(dir / "repeat.txt", false);
    EXPECT_TRUE(logEntries(dir / "repeat.txt").empty());
    // Checks both users on both controllers, including the one node 22 already held, which the
    // repeat sends again without an error.
    for (int node : {22, 25})
        for (int addr : {kAddr, kAddr + 1})
            EXPECT_EQ(rig.stored(node)["users"][std::to_string(addr)]["card"].asInt(), 0x5600 + addr)
                << node << "/" << addr;
}
