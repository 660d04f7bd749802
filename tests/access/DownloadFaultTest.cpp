// Faults on the link during a model-22 user card download of 16 users: silence, a reply whose
// tail comes late, a close in the middle of a batch. Script mode checks the exact bytes of each
// retry (every frame built by Python); model mode checks that the controller ends up holding
// the stored users, none lost or doubled, and that the stores are untouched.
#include "tests/access/DownloadTestSupport.h"

#include "access/UserCardDownload.h"

#include "users/UserStore.h"

using namespace dltest;

namespace {

constexpr int kArea = 1;

struct Rig {
    Net net;
    testsupport::TempDir dir;
    std::unique_ptr<Standin> standin;
    std::unique_ptr<Link> link;
    AreaNodeTable table;
    ScriptDisplay ui;
    QString usersFile = QString::fromStdString((dir / "users.usr").string());

    Rig()
    {
        const auto r = testsupport::run({testsupport::python(), script("card_cases.py"), "write", "sixteen", dir.path().string()});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        table.setNetFamily(kArea, 22, 22);
        table.setNetFamily(kArea, 23, 22);
    }
    static std::string script(const char* name) { return (testsupport::sourceDir() / "tests/access" / name).string(); }
    void start(const std::string& mode, const std::string& fixture, bool keepMemory = false)
    {
        standin = std::make_unique<Standin>(mode, fixture, keepMemory);
        link = std::make_unique<Link>(standin->port());
    }
    std::string faultScript(const char* which)
    {
        const auto r = testsupport::run({testsupport::python(), script("fault_cases.py"), which, dir.path().string()});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        return r.out;
    }
    int run(int node)
    {
        auto store = std::make_shared<UserStore>(UserStoreConfig{false, nullptr, 16, usersFile, {}, 0});
        UserCardDownload::Sources src;
        src.user = [store](int u, UserRecord& r) { return store->LoadUserRecord(u, r) == 1; };
        src.antiPassbackPath = usersFile + "anti";
        src.sitePath = usersFile + "Site";
        src.serverUsers = 16;
        src.userCapacity = 16;
        return UserCardDownload(link->client, table, ui, src).DownloadUserCards(kArea, node, 22, 16);
    }
    // What model-22 node 22 holds checked against the 16 stored users (card_cases.py check): "OK".
    std::string controllerHolds()
    {
        const auto path = dir / "dump.json";
        testsupport::writeFile(path, link->dump(kArea, 22).toStyledString());
        const auto r = testsupport::run(
            {testsupport::python(), script("card_cases.py"), "check", dir.path().string(), "22", "16", path.string()});
        return r.out + r.err;
    }
    // Every script step went as written, and no connection beyond the script was made.
    void scriptKept(size_t connections)
    {
        size_t seen = 0;
        for (const Json::Value& e : standin->log()) {
            EXPECT_TRUE(e.get("ok", false).asBool()) << e.toStyledString();
            EXPECT_FALSE(e.isMember("extra"));
            seen = std::max(seen, size_t(e["conn"].asInt()) + 1);
        }
        EXPECT_EQ(seen, connections);
    }
};

}  // namespace

TEST(DownloadFaults, ScriptRetryResendsTheSameBytesOnANewConnection)
{
    Rig rig;
    rig.start("script", rig.faultScript("retry"));
    rig.ui.answers = {true, true, true};
    EXPECT_EQ(rig.run(22), 1);
    EXPECT_EQ(rig.ui.asked.size(), 3u);
    EXPECT_TRUE(rig.ui.answers.empty());
    rig.scriptKept(4);
}

TEST(DownloadFaults, ScriptCancelLeavesTheControllerAndServesTheNext)
{
    Rig rig;
    rig.start("script", rig.faultScript("cancel"));
    EXPECT_EQ(rig.run(22), -1);
    ASSERT_EQ(rig.ui.asked.size(), 1u);
    EXPECT_EQ(rig.ui.asked[0], download::failureText(kArea, 22));
    EXPECT_EQ(rig.run(23), 1);
    EXPECT_EQ(rig.ui.asked.size(), 1u);
    rig.scriptKept(2);
}

TEST(DownloadFaults, ModelRetryLeavesTheStoredUsersNoneLostOrDoubled)
{
    Rig rig;
    const std::string users = testsupport::readFile(rig.dir / "users.usr");
    const std::string anti = testsupport::readFile(rig.dir / "users.usranti");
    rig.start("model", R"({"areas": [{"area": 1, "nodes": [
        {"node": 22, "model": 22, "status": "0000000000000000300A0B0000000000"}]}],
      "frame_faults": [{"cmd": 134, "nth": 2, "action": "silence"},
                       {"cmd": 133, "nth": 1, "action": "late"},
                       {"cmd": 132, "nth": 1, "action": "close"}]})");
    rig.ui.answers = {true, true, true};
    EXPECT_EQ(rig.run(22), 1);
    EXPECT_EQ(rig.ui.asked.size(), 3u);
    const auto path = rig.dir / "dump.json";
    const Json::Value dump = rig.link->dump(kArea, 22);
    testsupport::writeFile(path, dump.toStyledString());
    const auto r = testsupport::run({testsupport::python(), Rig::script("card_cases.py"), "check", rig.dir.path().string(),
                                     "22", "16", path.string()});
    EXPECT_EQ(r.out + r.err, "OK\n");
    EXPECT_EQ(dump["users"].size(), 16u);
    // The lost frames were sent again: two batches of 8 were taken, the second one twice
    // over (its first copy closed the connection before it was taken).
    EXPECT_EQ(framesTo(*rig.standin, kArea, 22, 0x84).size(), 2u);
    EXPECT_TRUE(testsupport::readFile(rig.dir / "users.usr") == users);
    EXPECT_EQ(testsupport::readFile(rig.dir / "users.usranti"), anti);
    EXPECT_FALSE(std::filesystem::exists(rig.dir / "users.usrSite"));
}

// The communication server killed in the middle of the second batch and started again: the
// controllers kept their memory meanwhile (the stand-in's memory file). Whether the server died
// before or after the controller took the batch, the download either ends complete through
// Retry or, cancelled, is reported as failed; a repeat then completes it.
static void killMidDownload(bool retry)
{
    const char* kSite = R"({"areas": [{"area": 1, "nodes": [
        {"node": 22, "model": 22, "status": "0000000000000000300A0B0000000000"}]}]})";
    struct Case {
        const char* what;
        const char* action;  // the frame fault that kills the server on the second batch
    };
    const Case cases[] = {{"killed before the batch", "kill"}, {"killed after the batch", "kill_after"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Rig rig;
        const std::string users = testsupport::readFile(rig.dir / "users.usr");
        const std::string anti = testsupport::readFile(rig.dir / "users.usranti");
        std::string site = kSite;
        site.insert(site.size() - 1,
                    std::string(R"(, "frame_faults": [{"cmd": 132, "nth": 2, "action": ")") + c.action + R"("}])");
        rig.start("model", site, true);
        // The first question comes while the server is down: Retry finds nobody listening and
        // asks again; the operator restarts the server before the second answer (`retry`).
        rig.ui.answers = {true, retry};
        int asks = 0;
        rig.ui.onAsk = [&] {
            if (++asks == 1)
                rig.standin->kill();  // reaps it: nothing listens any more
            else if (asks == 2)
                rig.standin->restart(kSite);
        };
        const int result = rig.run(22);
        ASSERT_EQ(rig.ui.asked.size(), 2u);
        for (const QString& t : rig.ui.asked)
            EXPECT_EQ(t, download::failureText(kArea, 22));
        if (retry) {
            EXPECT_EQ(result, 1);
            EXPECT_EQ(rig.controllerHolds(), "OK\n");
        } else {
            EXPECT_LE(result, 0) << "a cut download is never reported done";
            // The controller holds the first batch, and the second too when it was taken.
            const Json::Value dump = rig.link->dump(kArea, 22);
            EXPECT_EQ(dump["users"].size(), std::string(c.action) == "kill" ? 8u : 16u);
            // The operator repeats the download: it completes.
            rig.ui.answers.clear();
            rig.ui.onAsk = nullptr;
            EXPECT_EQ(rig.run(22), 1);
            EXPECT_EQ(rig.ui.asked.size(), 2u);
            EXPECT_EQ(rig.controllerHolds(), "OK\n");
        }
        // The batches the controller took: the cut one only when the server died after taking it.
        const bool takenBeforeDeath = std::string(c.action) == "kill_after";
        EXPECT_EQ(framesTo(*rig.standin, kArea, 22, 0x84).size(), (retry ? 2u : 3u) + (takenBeforeDeath ? 1u : 0u));
        EXPECT_TRUE(testsupport::readFile(rig.dir / "users.usr") == users);
        EXPECT_EQ(testsupport::readFile(rig.dir / "users.usranti"), anti);
        EXPECT_FALSE(std::filesystem::exists(rig.dir / "users.usrSite"));
    }
}

TEST(DownloadFaults, ServerKilledMidDownloadRestartedAndRetried) { killMidDownload(true); }

TEST(DownloadFaults, ServerKilledMidDownloadCancelledAndRepeated) { killMidDownload(false); }
