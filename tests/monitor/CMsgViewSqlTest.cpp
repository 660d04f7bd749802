// The event list in SQL mode: a day's and several days' `Eventlog` rows, and the live tail
// after them, against the private MariaDB server.
#include "tests/common/MariaDbPeer.h"
#include "tests/common/SqlTestDatabase.h"
#include "tests/monitor/MonitorTestSupport.h"

#include "core/OdbcSession.h"

#include "platform/Clock.h"

using namespace monitortest;
using testsupport::MariaDbPeer;

namespace {

struct SqlSite {
    Site site;
    std::string db = MariaDbPeer::uniqueName("eventlist");
    OdbcSession session;
    MemoryUserDirectory users;

    SqlSite()
    {
        const MariaDbPeer& peer = MariaDbPeer::get();
        peer.query("CREATE DATABASE `" + db + "`");
        peer.query(testsupport::readFile(testsupport::sourceDir() / "core/Eventlog.sql"), db);
        testsupport::SqlTestDatabase::connect(session, db);
    }
    ~SqlSite()
    {
        session.Disconnect();
        MariaDbPeer::get().query("DROP DATABASE IF EXISTS `" + db + "`");
    }
    void insert(const std::string& records)
    {
        // Through a file of commands: a burst is too long for one argument.
        testsupport::writeFile(site.dir / "rows.json", R"({"op": "insert", "records": )" + records + "}");
        const auto r = testsupport::run(
            {testsupport::python(), (testsupport::sourceDir() / "tests/peers/standin/events.py").string(), "--socket",
             MariaDbPeer::get().socket, "--database", db, "--plan", (site.dir / "rows.json").string()});
        ASSERT_EQ(0, r.exitCode) << r.err;
    }
    std::unique_ptr<CMsgView> view(int mode, const QString& name)
    {
        MonitorEnv e;
        e.store = {site.folder(), &session};
        e.decoder.userCapacity = 1000;
        e.decoder.users = &users;
        CMsgDoc::Env de;
        de.dataFolder = de.serverFolder = site.folder();
        de.userCapacity = 1000;
        de.users = &users;
        auto doc = std::make_unique<CMsgDoc>(de, mode);
        EXPECT_TRUE(doc->OnOpenDocument(site.folder() + name));
        return std::make_unique<CMsgView>(e, std::move(doc));
    }
};

}  // namespace

TEST(CMsgViewSql, DayThenLiveTailFromTheReadersPosition)
{
    SqlSite s;
    platform::ManualClock clock;
    clock.set({2026, 3, 2, 9, 0, 0});
    s.insert(R"([{"code": 11, "time": "2026-03-02 08:00:00"}, {"code": 25, "time": "2026-03-02 08:00:01"},
                 {"code": 16, "time": "2026-03-02 08:00:02"}, {"code": 11, "time": "2026-03-01 08:00:00"}])");
    auto v = s.view(0, "20260302.msg");
    v->OnInitialUpdate();
    ASSERT_EQ(2, v->list().rowCount());
    EXPECT_EQ(3u, v->resumePosition());
    EXPECT_EQ(3u, v->list().row(1).position);
    EXPECT_EQ("(M16)Egress", v->list().cellText(1, EventDecoder::Status).toStdString());
    // A late row with an earlier time comes once, in the order of the rows.
    s.insert(R"([{"code": 17, "time": "2026-03-02 07:00:00"}, {"code": 24, "time": "2026-03-02 09:00:00"}])");
    v->EventTimerProc();
    ASSERT_EQ(4, v->list().rowCount());
    v->EventTimerProc();
    ASSERT_EQ(4, v->list().rowCount());
    EXPECT_EQ("07:00:00", v->list().cellText(2, EventDecoder::Time).toStdString());
    EXPECT_EQ("(M24)150E Power On", v->list().cellText(3, EventDecoder::Status).toStdString());
    EXPECT_EQ(6u, v->resumePosition());
}

// A writer holds its insert open across the list's first load, while a later row commits: the
// load shows the later row, the tail takes the held one once it commits, once.
TEST(CMsgViewSql, RowHeldAcrossTheFirstLoadIsTakenOnceByTheTail)
{
    SqlSite s;
    platform::ManualClock clock;
    clock.set({2026, 3, 2, 9, 0, 0});
    s.insert(R"([{"code": 11, "time": "2026-03-02 08:00:00"}])");
    OdbcSession slow;
    ASSERT_NO_FATAL_FAILURE(testsupport::SqlTestDatabase::connect(slow, s.db));
    ASSERT_EQ(1, slow.Execute(QStringLiteral("START TRANSACTION;")));
    ASSERT_EQ(1, slow.Execute(QStringLiteral("INSERT INTO `Eventlog` (`TM_EVENT`, `LOG_LEN`, `LOG_CODE`, `CTL_NODE`, "
                                             "`SUB_NODE`, `LOG_TYPE`) VALUES ('2026-03-02 08:00:01', x'22', x'10', "
                                             "x'01', x'64', x'01');")));
    s.insert(R"([{"code": 16, "time": "2026-03-02 08:00:02"}])");
    auto v = s.view(0, "20260302.msg");
    v->OnInitialUpdate();
    ASSERT_EQ(2, v->list().rowCount());
    EXPECT_EQ(3u, v->resumePosition());
    v->EventTimerProc();
    ASSERT_EQ(2, v->list().rowCount());
    ASSERT_EQ(1, slow.Execute(QStringLiteral("COMMIT;")));
    v->EventTimerProc();
    v->EventTimerProc();
    ASSERT_EQ(3, v->list().rowCount());
    EXPECT_EQ("08:00:01", v->list().cellText(2, EventDecoder::Time).toStdString());
    EXPECT_EQ(2u, v->list().row(2).position);
    EXPECT_EQ(3u, v->resumePosition());
}

TEST(CMsgViewSql, SeveralDaysWithSeparators)
{
    SqlSite s;
    s.insert(R"([{"code": 11, "time": "2026-03-02 08:00:00"}, {"code": 16, "time": "2026-03-04 08:00:00"},
                 {"code": 16, "time": "2026-03-04 08:30:00"}])");
    auto& r = platform::Registry::instance();
    for (auto [k, val] : {std::pair{"YearStr", 2026}, {"MonthStr", 3}, {"DayStr", 2}, {"YearEnd", 2026},
                          {"MonthEnd", 3}, {"DayEnd", 4}})
        r.setInt("Settings", k, uint32_t(val));
    auto v = s.view(4, "range");
    v->OnInitialUpdate();
    ASSERT_EQ(5, v->list().rowCount());
    EXPECT_EQ("  03/02", v->list().cellText(0, 1).toStdString());
    EXPECT_EQ("  03/04", v->list().cellText(2, 1).toStdString());
    EXPECT_EQ("0005", v->list().cellText(4, 0).toStdString());
}

// A burst of 2,500 rows is in the list within two ticks, in order, each once; so are rows
// inserted between the ticks, and a row of another day is not.
TEST(CMsgViewSql, BurstIsTakenWithinTwoTicksInOrder)
{
    SqlSite s;
    platform::ManualClock clock;
    clock.set({2026, 3, 2, 9, 0, 0});
    s.insert(numberedRecords("2026-03-02", 0, 1, {11}));
    auto v = s.view(0, "20260302.msg");
    v->OnInitialUpdate();
    ASSERT_EQ(1, v->list().rowCount());
    const int burst = 2500;
    s.insert(numberedRecords("2026-03-02", 1, burst, {11, 16, 24}, 32400));
    v->EventTimerProc();
    EXPECT_EQ(1 + CMsgView::kTickRecords, v->list().rowCount());
    s.insert(numberedRecords("2026-03-03", 7777, 1, {11}));
    s.insert(numberedRecords("2026-03-02", burst + 1, 3, {11}, 36000));
    v->EventTimerProc();
    v->EventTimerProc();
    ASSERT_EQ(burst + 4, v->list().rowCount());
    for (int r = 0; r < v->list().rowCount(); ++r)
        ASSERT_EQ(r, recordNumber(v->list().record(r))) << r;
}
