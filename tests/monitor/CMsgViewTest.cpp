// The event list view: the columns of each mode, loads of day files, colours, screenshots, and
// the live tail against day files the stand-in's event writer appends to.
#include "tests/monitor/MonitorTestSupport.h"

#include <QScrollBar>

#include "monitor/ui/CMsgView.h"

#include "core/AreaNodeTable.h"
#include "core/TransWorker.h"

#include "platform/Bytes.h"
#include "platform/Clock.h"
#include "platform/MessageService.h"
#include "platform/NamedSemaphore.h"
#include "platform/gui/LogFont.h"

#include <QFileInfo>
#include <QHeaderView>
#include <QImage>

#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <numeric>
#include <set>

#include <sys/stat.h>

using namespace monitortest;

namespace {

struct Fixture {
    Site site;
    RecordingHost host;
    RecordingSound sound;
    RecordingExport exporter;
    MemoryUserDirectory users;
    MemoryAttendanceTables tables;

    MonitorEnv env()
    {
        MonitorEnv e;
        e.store.serverFolder = site.folder();
        e.decoder.userCapacity = 1000;
        e.decoder.users = &users;
        e.decoder.dataFolder = site.folder();
        e.host = &host;
        e.sound = &sound;
        e.exporter = &exporter;
        e.soundFolder = site.folder() + "Sound/";
        return e;
    }
    std::unique_ptr<CMsgView> view(int mode, const QString& name)
    {
        CMsgDoc::Env de;
        de.dataFolder = de.serverFolder = site.folder();
        de.userCapacity = 1000;
        de.users = &users;
        de.tables = &tables;
        auto doc = std::make_unique<CMsgDoc>(de, mode);
        EXPECT_TRUE(doc->OnOpenDocument(site.folder() + name));
        auto v = std::make_unique<CMsgView>(env(), std::move(doc));
        v->resize(1200, 400);
        return v;
    }
};

std::vector<std::string> headers(CMsgView& v)
{
    std::vector<std::string> h;
    for (const auto& c : v.list().columns())
        h.push_back(c.header.toStdString());
    return h;
}

void shoot(CMsgView& v, const char* name)
{
    v.show();
    QApplication::processEvents();
    const QImage img = v.grab().toImage();
    EXPECT_FALSE(img.isNull());
    img.save(QString::fromStdString((testsupport::artifactsDir() / name).string()));
}

const char* kDay = R"([{"code": 11, "time": "2026-03-02 08:00:01", "data": {"12": 5, "15": 192, "18": 7}},
                     {"code": 25, "time": "2026-03-02 08:00:02"},
                     {"code": 3, "time": "2026-03-02 08:01:00", "data": {"17": 18, "18": 52}},
                     {"code": 17, "time": "2026-03-02 09:15:00", "data": {"13": 0, "14": 128}},
                     {"code": 251, "time": "2026-03-02 09:20:00", "data": {"10": 2}, "ctl_type": 1}])";

}  // namespace

TEST(CMsgView, ColumnsOfEachMode)
{
    Fixture f;
    platform::Registry::instance().setString("Settings", "LeftDoorString", "Gate In");
    // The columns of the modes alone: no leave kind chosen for the summaries.
    platform::Registry::instance().setInt("Settings", "dwSumRep", 0);
    struct Case {
        int mode, dutyType;
        bool huge;
        size_t count;
        std::vector<std::pair<size_t, std::string>> some;
    } cases[] = {
        {0, 0, false, 10, {{0, "Index"}, {2, "Station"}, {6, "Department:2"}, {9, "Detail"}}},
        {4, 0, true, 10, {{1, "Time"}, {8, "Status"}}},
        {1, 1, false, 19, {{6, "CASE(1)"}, {12, "Duty"}, {15, "BRK"}, {16, "RTN"}, {18, "ACC"}}},
        {1, 0, false, 19, {{13, "ACC(1)"}, {18, "ACC(6)"}}},
        {2, 0, false, 15, {{0, "Date"}, {9, "ACC(3)"}, {14, "ACC(8)"}}},
        {3, 0, false, 8, {{4, "Duty"}, {7, "OVTM"}}},
        {5, 0, false, 8, {{0, "Date"}, {7, "Hours"}}},
        {6, 0, false, 6, {{4, "Gate In"}, {5, "Out Door"}}},
        {7, 0, false, 13, {{6, "Insured Value"}, {11, "Labor Ins. SelfPay"}}},
        {8, 0, false, 0, {}},
    };
    for (const auto& c : cases) {
        auto v = f.view(c.mode, "20260302.msg");
        MonitorEnv env = f.env();
        env.decoder.dutyType = c.dutyType;
        env.decoder.hugeDoorGroupMode = c.huge;
        CMsgDoc::Env de = v->document().env;
        auto doc = std::make_unique<CMsgDoc>(de, c.mode);
        doc->OnOpenDocument(f.site.folder() + "20260302.msg");
        CMsgView view(env, std::move(doc));
        view.InsertColumns();
        const auto h = headers(view);
        EXPECT_EQ(c.count, h.size()) << "mode " << c.mode;
        for (const auto& [i, text] : c.some) {
            if (i < h.size()) {
                EXPECT_EQ(text, h[i]) << "mode " << c.mode << " column " << i;
            }
        }
        if (c.mode == 0 || c.mode == 4) {
            EXPECT_EQ(c.huge ? 200 : 160, view.columnWidth(2));
        }
    }
    // Leave kinds marked in dwSumRep add their columns to the month report.
    platform::Registry::instance().setInt("Settings", "dwSumRep", (1u << 4) | (1u << 6));
    f.tables.leaveNames[4] = "CASU";
    auto v = f.view(2, "20260302.msg");
    v->InsertColumns();
    const auto h = headers(*v);
    ASSERT_EQ(17u, h.size());
    EXPECT_EQ("CASU(1)", h[15]);
    EXPECT_EQ("---(2)", h[16]);
}

TEST(CMsgView, DayFileLoadKeepsEachRecordsOwnPosition)
{
    Fixture f;
    f.site.write(std::string(R"({"op": "append", "records": )") + kDay + "}");
    auto v = f.view(0, "20260302.msg");
    v->OnInitialUpdate();
    EventListModel& m = v->list();
    // The code without a handler makes no row; each row keeps its record's number.
    ASSERT_EQ(4, m.rowCount());
    EXPECT_EQ(5u, v->resumePosition());
    EXPECT_EQ((std::vector<uint64_t>{0, 2, 3, 4}),
              (std::vector<uint64_t>{m.row(0).position, m.row(1).position, m.row(2).position, m.row(3).position}));
    EXPECT_EQ("0001", m.cellText(0, 0).toStdString());
    EXPECT_EQ("0002", m.cellText(1, 0).toStdString());
    EXPECT_EQ("(M03)Invalid card", m.cellText(1, EventDecoder::Status).toStdString());
    EXPECT_EQ(0x10000000u, m.itemData(3));
    EXPECT_EQ(0u, std::memcmp(m.record(3) + 48, std::string(8, '\0').data(), 8));  // no position stamped
    EXPECT_TRUE(v->timerActive());

    // Colours: class bits, odd rows shaded; bit 28 wins over the others.
    bool has = false;
    EXPECT_EQ(QColor(0, 128, 128), EventListModel::classColour(0xF0000000u, &has));
    EXPECT_TRUE(has);
    EXPECT_EQ(QColor(0xFF, 0, 0), EventListModel::classColour(0x80000000u, &has));
    EventListModel::classColour(0, &has);
    EXPECT_FALSE(has);
    EXPECT_EQ(QColor(0xAA, 0x14, 0), m.data(m.index(1, 0), Qt::ForegroundRole).value<QBrush>().color());
    EXPECT_EQ(QColor(0xD2, 0xD2, 0xD2), m.data(m.index(1, 0), Qt::BackgroundRole).value<QBrush>().color());
    shoot(*v, "monitor_mode0.png");

    // An empty day file: no rows, resume at 0.
    Fixture g;
    g.site.write(R"({"op": "append", "upto": 0, "records": [{"time": "2026-03-03 00:00:00"}]})");
    auto empty = g.view(0, "20260303.msg");
    empty->OnInitialUpdate();
    EXPECT_EQ(0, empty->list().rowCount());
    EXPECT_EQ(0u, empty->resumePosition());
}

TEST(CMsgView, SeveralDaysWithSeparatorsAndTimeSort)
{
    Fixture f;
    f.site.write(R"({"op": "append", "records": [{"code": 11, "time": "2026-03-02 10:00:00"},
                                                {"code": 11, "time": "2026-03-02 09:00:00"}]})");
    f.site.write(R"({"op": "append", "records": [{"code": 16, "time": "2026-03-04 07:00:00"}]})");
    auto& r = platform::Registry::instance();
    for (auto [k, v] : {std::pair{"YearStr", 2026}, {"MonthStr", 3}, {"DayStr", 2}, {"YearEnd", 2026},
                        {"MonthEnd", 3}, {"DayEnd", 4}, {"TimeSort", 1}})
        r.setInt("Settings", k, uint32_t(v));
    auto v = f.view(4, "range");
    v->OnInitialUpdate();
    EventListModel& m = v->list();
    ASSERT_EQ(5, m.rowCount());
    EXPECT_EQ("2026", m.cellText(0, 0).toStdString());
    EXPECT_EQ("  03/02", m.cellText(0, 1).toStdString());
    EXPECT_EQ("09:00:00", m.cellText(1, 1).toStdString());  // moved up by time
    EXPECT_EQ("10:00:00", m.cellText(2, 1).toStdString());
    EXPECT_EQ("  03/04", m.cellText(3, 1).toStdString());
    EXPECT_FALSE(v->timerActive());
}

TEST(CMsgView, ReportModesScreenshots)
{
    Fixture f;
    UserDirectory::Record u{};
    const std::u16string name = u"Alice";
    for (size_t i = 0; i < name.size(); ++i)
        rec::putLe16(u.data(), 56 + i * 2, name[i]);
    f.users.users[1] = u;
    auto& r = platform::Registry::instance();
    for (auto [k, val] : {std::pair{"CardStart", 0}, {"CardEnd", 3}, {"YearStr", 2026}, {"MonthStr", 3}, {"DayStr", 2},
                          {"YearEnd", 2026}, {"MonthEnd", 3}, {"DayEnd", 4}})
        r.setInt("Settings", k, uint32_t(val));
    // The day's attendance file: user 1 punched 08:30 and 17:00.
    testsupport::run({testsupport::python(), "-c",
                      "import struct\nb = bytearray(1000 * 48)\nfor i in range(1000):\n"
                      "    struct.pack_into('<HHBB', b, i * 48 + 12, 0xFFFF, 0xFFFF, 0, 0)\n"
                      "    b[i * 48 + 24] = 9; b[i * 48 + 25] = 0x80\n"
                      "struct.pack_into('<h', b, 48 + 28, 510)\nstruct.pack_into('<h', b, 48 + 42, 1020)\n"
                      "open(r'" + (f.site.dir / "20260302.dut").string() + "', 'wb').write(b)\n"});
    auto daily = f.view(1, "20260302.dut");
    daily->OnInitialUpdate();
    EXPECT_EQ(4, daily->list().rowCount());
    EXPECT_EQ("Alice", daily->list().cellText(1, 1).toStdString());
    shoot(*daily, "monitor_mode1.png");

    r.setInt("Settings", "CardStart", 1);
    auto month = f.view(2, "month");
    month->OnInitialUpdate();
    // Three days, then the totals and the pay rows.
    ASSERT_GE(month->list().rowCount(), 5);
    EXPECT_EQ("03/02 (MON)", month->list().cellText(0, 0).toStdString());
    EXPECT_EQ("Hours", month->list().cellText(3, 0).toStdString());
    EXPECT_EQ("Salary", month->list().cellText(month->list().rowCount() - 1, 0).toStdString());
    shoot(*month, "monitor_mode2.png");

    // The insurance report reads salary files and never creates one.
    r.setInt("Settings", "MonthEnd", 5);
    auto insurance = f.view(7, "insurance");
    insurance->OnInitialUpdate();
    EXPECT_FALSE(std::filesystem::exists(f.site.dir / "202604.salary"));
    EXPECT_FALSE(std::filesystem::exists(f.site.dir / "202605.salary"));
}

// The summary lists a user when a total it shows is not zero: leave kind k is shown by bit k
// of dwSumRep, the bit the filter dialog ticks for it (bit k + 1 would hide the kind ticked
// and list users by the next kind instead).
TEST(CMsgView, SummaryShowsLeaveKindKByBitK_DeviatesFromBitKPlusOne)
{
    Fixture f;
    auto& r = platform::Registry::instance();
    for (auto [k, val] : {std::pair{"CardStart", 0}, {"CardEnd", 3}, {"YearStr", 2026}, {"MonthStr", 3}, {"DayStr", 2},
                          {"YearEnd", 2026}, {"MonthEnd", 3}, {"DayEnd", 2}})
        r.setInt("Settings", k, uint32_t(val));
    // User 1 on leave of kind 5 for four hours, user 2 of kind 4 for three; nothing else.
    const auto py = testsupport::run({testsupport::python(), "-c",
                                      "import struct, sys\nb = bytearray(1000 * 48)\n"
                                      "struct.pack_into('<f', b, 48, 4.0); b[48 + 24] = 5\n"
                                      "struct.pack_into('<f', b, 96, 3.0); b[96 + 24] = 4\n"
                                      "open(sys.argv[1], 'wb').write(b)\n",
                                      (f.site.dir / "20260302.dut").string()});
    ASSERT_EQ(0, py.exitCode) << py.err;
    const struct {
        uint32_t sumRep;
        std::vector<std::string> users;
    } cases[] = {{1u << 5, {"0001"}}, {1u << 4, {"0002"}}, {1u << 6, {}}, {(1u << 4) | (1u << 5), {"0001", "0002"}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sumRep);
        r.setInt("Settings", "dwSumRep", c.sumRep);
        auto v = f.view(3, "sum");
        v->OnInitialUpdate();
        std::vector<std::string> listed;
        for (int row = 0; row < v->list().rowCount(); ++row)
            listed.push_back(v->list().cellText(row, 0).toStdString());
        EXPECT_EQ(c.users, listed);
    }
}

TEST(CMsgView, LiveTailTakesEveryWholeRecordOfATick)
{
    Fixture f;
    platform::ManualClock clock;
    clock.set({2026, 3, 2, 9, 0, 0});
    f.site.write(R"({"op": "append", "records": [{"code": 11, "time": "2026-03-02 08:00:00"}]})");
    auto v = f.view(0, "20260302.msg");
    v->OnInitialUpdate();
    ASSERT_EQ(1, v->list().rowCount());
    f.site.write(R"({"op": "append", "records": [{"code": 20, "time": "2026-03-02 09:00:01"},
                                                {"code": 24, "time": "2026-03-02 09:00:02"}]})");
    // Half of a third record waits until the server finishes it.
    const char* third = R"([{"code": 16, "time": "2026-03-02 09:00:03"}])";
    f.site.write(std::string(R"({"op": "append", "upto": 60, "records": )") + third + "}");
    v->EventTimerProc();
    EXPECT_EQ(3, v->list().rowCount());
    v->EventTimerProc();
    EXPECT_EQ(3, v->list().rowCount());
    EXPECT_EQ(3u, v->resumePosition());
    f.site.write(std::string(R"({"op": "append", "from": 60, "records": )") + third + "}");
    v->EventTimerProc();
    EXPECT_EQ(4, v->list().rowCount());
    EXPECT_EQ("(M16)Egress", v->list().cellText(3, EventDecoder::Status).toStdString());
    // Live sounds: the emergency sound for 20, the normal one for 24, egress for 16.
    const QString folder = f.site.folder() + "Sound/";
    EXPECT_EQ((std::vector<QString>{folder + "MEmergency.wav", folder + "MNormal.wav", folder + "Egress.wav"}),
              f.sound.played);
    EXPECT_TRUE(v->timerActive());

    // The day is over: the first tick of the next day takes what the file still held (the
    // server's last records of the day), then yesterday's list appends no more, though its
    // timer runs.
    clock.set({2026, 3, 3, 0, 0, 0});
    f.site.write(R"({"op": "append", "records": [{"code": 11, "time": "2026-03-02 23:59:59"}]})");
    v->EventTimerProc();
    EXPECT_EQ(5, v->list().rowCount());
    f.site.write(R"({"op": "append", "records": [{"code": 11, "time": "2026-03-02 23:59:59"}]})");
    v->EventTimerProc();
    v->EventTimerProc();
    EXPECT_EQ(5, v->list().rowCount());
    EXPECT_TRUE(v->timerActive());
    // Nor does a list opened on a past day.
    auto past = f.view(0, "20260302.msg");
    past->OnInitialUpdate();
    ASSERT_EQ(6, past->list().rowCount());
    f.site.write(R"({"op": "append", "records": [{"code": 11, "time": "2026-03-02 23:59:59"}]})");
    past->EventTimerProc();
    EXPECT_EQ(6, past->list().rowCount());
}

namespace {

// Reactions, sounds and confirmations into one log, to see their order across records; a
// confirmation runs a tick inside its dialog, as the timer would; `costMs` is what each
// record's reactions take on the clock.
struct OrderLog : EventReactionRunner, EventSoundOutput {
    CMsgView* view = nullptr;
    platform::ManualClock* clock = nullptr;
    uint64_t costMs = 0;
    std::vector<std::string> log;
    int nestedTicksThatTookRecords = 0;
    void react(CMsgView&, int, uint8_t* record, const DecodedRow&) override
    {
        log.push_back("react " + std::to_string(recordNumber(record)));
        if (clock)
            clock->advanceMs(costMs);
    }
    void confirm(bool alarm, const uint8_t* record, const DecodedRow&) override
    {
        log.push_back(std::string(alarm ? "alarm " : "error ") + std::to_string(recordNumber(record)));
        const int rows = view->list().rowCount();
        view->EventTimerProc();
        nestedTicksThatTookRecords += view->list().rowCount() != rows;
    }
    void play(const QString& path) override { log.push_back("sound " + QFileInfo(path).fileName().toStdString()); }
};

// The numbers that the list's rows carry, in row order.
std::vector<int> rowNumbers(CMsgView& v)
{
    std::vector<int> out;
    for (int r = 0; r < v.list().rowCount(); ++r)
        out.push_back(recordNumber(v.list().record(r)));
    return out;
}

std::vector<int> range(int first, int count)
{
    std::vector<int> out(static_cast<size_t>(count));
    std::iota(out.begin(), out.end(), first);
    return out;
}

}  // namespace

// A busy site's burst (2,500 records at once, then one written in two pieces) is in the list
// within two ticks, in order, each record once, each reacting, sounding and asking in its
// turn; the midnight switch loses none: yesterday's list takes the last of its day, today's
// list the rest.
TEST(CMsgView, BurstIsTakenWithinTwoTicksInOrderAcrossTheDaySwitch)
{
    Fixture f;
    platform::ManualClock clock;
    clock.set({2026, 3, 2, 23, 0, 0});
    platform::Registry::instance().setInt("Settings", "AlarmConfirm", 1);
    OrderLog order;
    MonitorEnv env = f.env();
    env.reactions = &order;
    env.sound = &order;
    auto open = [&](const QString& name) {
        CMsgDoc::Env de;
        de.dataFolder = de.serverFolder = f.site.folder();
        de.userCapacity = 1000;
        auto doc = std::make_unique<CMsgDoc>(de, 0);
        EXPECT_TRUE(doc->OnOpenDocument(f.site.folder() + name));
        auto v = std::make_unique<CMsgView>(env, std::move(doc));
        v->OnInitialUpdate();
        return v;
    };
    f.site.write(R"({"op": "append", "records": [{"code": 11, "time": "2026-03-02 08:00:00"}]})");
    auto yesterday = open("20260302.msg");
    order.view = yesterday.get();
    ASSERT_EQ(1, yesterday->list().rowCount());
    const std::vector<int> codes{16, 20, 24, 17};  // every fourth a door alarm (no sound)
    const int burst = 2500;
    f.site.writePlan(R"({"op": "append", "records": )" + numberedRecords("2026-03-02", 1, burst, codes, 82800) + "}");
    const std::string split = numberedRecords("2026-03-02", burst + 1, 1, codes, 86399);
    f.site.write(R"({"op": "append", "upto": 50, "records": )" + split + "}");
    yesterday->EventTimerProc();
    EXPECT_EQ(1 + CMsgView::kTickRecords, yesterday->list().rowCount());
    yesterday->EventTimerProc();
    EXPECT_EQ(1 + burst, yesterday->list().rowCount());
    EXPECT_EQ(uint64_t(1 + burst), yesterday->resumePosition());

    // Midnight: the rest of the split record and one more came after the last tick of the day.
    clock.set({2026, 3, 3, 0, 0, 1});
    f.site.write(R"({"op": "append", "from": 50, "records": )" + split + "}");
    f.site.write(R"({"op": "append", "records": )" + numberedRecords("2026-03-02", burst + 2, 1, codes, 86399) + "}");
    f.site.write(R"({"op": "append", "records": )" + numberedRecords("2026-03-03", burst + 3, 2, codes) + "}");
    auto today = open("20260303.msg");
    ASSERT_EQ(2, today->list().rowCount());  // the new day's list loads what its file has
    f.site.writePlan(R"({"op": "append", "records": )" + numberedRecords("2026-03-03", burst + 5, 500, codes, 1) + "}");
    yesterday->EventTimerProc();
    order.view = today.get();
    today->EventTimerProc();
    order.view = yesterday.get();
    yesterday->EventTimerProc();
    f.site.write(R"({"op": "append", "records": )" + numberedRecords("2026-03-02", 9999, 1, codes, 86399) + "}");
    yesterday->EventTimerProc();

    std::vector<int> all = rowNumbers(*yesterday);
    EXPECT_EQ(burst + 3, int(all.size()));  // not the one written after its day was done
    const std::vector<int> mine = rowNumbers(*today);
    all.insert(all.end(), mine.begin(), mine.end());
    std::vector<int> expected{0};
    const std::vector<int> rest = range(1, burst + 504);
    expected.insert(expected.end(), rest.begin(), rest.end());
    EXPECT_EQ(expected, all);

    // Each live record of yesterday's list reacted, then sounded, then (a door alarm) asked,
    // in the order of the records; no tick ran inside a confirmation. Today's list reacted to
    // its 500 live records likewise.
    std::vector<std::string> want;
    const char* sounds[] = {"Egress.wav", "MEmergency.wav", "MNormal.wav"};
    for (int n = 1; n <= burst + 504; ++n) {
        if (n == burst + 3 || n == burst + 4)
            continue;  // loaded with today's list, no reactions
        want.push_back("react " + std::to_string(n));
        const size_t kind = size_t(n) % codes.size();
        want.push_back(kind == 3 ? "alarm " + std::to_string(n) : std::string("sound ") + sounds[kind]);
    }
    ASSERT_EQ(want.size(), order.log.size());
    for (size_t i = 0; i < want.size(); ++i)
        ASSERT_EQ(want[i], order.log[i]) << i;
    EXPECT_EQ(0, order.nestedTicksThatTookRecords);
}

// A tick of many records moves the shown list once, to its last row: a scroll a row moved the
// window's image a thousand times a second on a busy site and left the list minutes behind.
TEST(CMsgView, TickScrollsOnceToTheLastRow)
{
    Fixture f;
    platform::ManualClock clock;
    clock.set({2026, 3, 2, 9, 0, 0});
    f.site.write(R"({"op": "append", "records": [{"code": 11, "time": "2026-03-02 08:00:00"}]})");
    auto v = f.view(0, "20260302.msg");
    v->resize(400, 200);
    v->show();
    v->OnInitialUpdate();
    QApplication::processEvents();
    f.site.writePlan(R"({"op": "append", "records": )" + numberedRecords("2026-03-02", 1, 300, {11, 16}, 32400) + "}");
    int moves = 0;
    QObject::connect(v->verticalScrollBar(), &QScrollBar::valueChanged, [&] { ++moves; });
    v->EventTimerProc();
    ASSERT_EQ(301, v->list().rowCount());
    EXPECT_EQ(1, moves);
    EXPECT_EQ(v->verticalScrollBar()->maximum(), v->verticalScrollBar()->value());
    v->EventTimerProc();  // nothing new: no move
    EXPECT_EQ(1, moves);
}

// A tick ends once its time is spent: the rest waits for the next ticks, nothing lost.
TEST(CMsgView, TickStopsTakingWhenItsTimeIsSpent)
{
    Fixture f;
    platform::ManualClock clock;
    clock.set({2026, 3, 2, 9, 0, 0});
    OrderLog slow;
    slow.clock = &clock;
    slow.costMs = 30;
    MonitorEnv env = f.env();
    env.reactions = &slow;
    f.site.write(R"({"op": "append", "records": [{"code": 11, "time": "2026-03-02 08:00:00"}]})");
    CMsgDoc::Env de;
    de.dataFolder = de.serverFolder = f.site.folder();
    de.userCapacity = 1000;
    auto doc = std::make_unique<CMsgDoc>(de, 0);
    ASSERT_TRUE(doc->OnOpenDocument(f.site.folder() + "20260302.msg"));
    CMsgView v(env, std::move(doc));
    slow.view = &v;
    v.OnInitialUpdate();
    f.site.write(R"({"op": "append", "records": )" + numberedRecords("2026-03-02", 1, 10, {11}, 32400) + "}");
    // 30 ms a record against 100 ms a tick: four records (the fourth starts at 90 ms).
    std::vector<int> rows;
    for (int i = 0; i < 3; ++i) {
        v.EventTimerProc();
        rows.push_back(v.list().rowCount());
    }
    EXPECT_EQ((std::vector<int>{5, 9, 11}), rows);
    const std::vector<int> expected = [] {
        std::vector<int> e{0};
        const std::vector<int> r = range(1, 10);
        e.insert(e.end(), r.begin(), r.end());
        return e;
    }();
    EXPECT_EQ(expected, rowNumbers(v));
}

TEST(CMsgView, LivePunchesHandedToTheExporterOrKeptWhileBusy)
{
    Fixture f;
    platform::ManualClock clock;
    clock.set({2026, 3, 2, 9, 0, 0});
    platform::Registry::instance().setInt("Settings", "ATT_CHK_IMMTEXT", 1);
    auto v = f.view(0, "20260302.msg");
    v->OnInitialUpdate();
    // No worker semaphore: nothing is exported.
    f.site.write(R"({"op": "append", "records": [{"code": 11, "time": "2026-03-02 09:00:00"}]})");
    v->EventTimerProc();
    EXPECT_TRUE(f.exporter.exported.empty());
    EXPECT_EQ(0u, v->pendingExports());

    platform::NamedSemaphore sem(TransWorker::kSemaphoreName, 1, 1);
    f.site.write(R"({"op": "append", "records": [{"code": 11, "time": "2026-03-02 09:00:01"},
                                                {"code": 16, "time": "2026-03-02 09:00:02"}]})");
    ASSERT_TRUE(sem.wait(0));  // the worker holds it
    v->EventTimerProc();
    EXPECT_EQ(2u, v->pendingExports());
    EXPECT_TRUE(f.exporter.exported.empty());
    sem.release();
    v->EventTimerProc();
    // The kept punch and the other event both go to the exporter; only the punch is written.
    EXPECT_EQ(0u, v->pendingExports());
    EXPECT_EQ((std::vector<int>{11}), f.exporter.exported);
    EXPECT_EQ(1, sem.available());
}

TEST(CMsgView, IdleMinimiseAndRestoreByAnEvent)
{
    Fixture f;
    platform::ManualClock clock;
    clock.set({2026, 3, 2, 9, 0, 0});
    platform::Registry::instance().setInt("Settings", "AutoHiding", 1);
    platform::Registry::instance().setInt("Settings", "WaitHiding", 30);
    auto v = f.view(0, "20260302.msg");
    v->OnInitialUpdate();
    for (int i = 0; i < 149; ++i)
        v->EventTimerProc();
    EXPECT_EQ(0, f.host.minimises);
    // A mouse movement starts the count again.
    f.host.at = QPoint(5, 5);
    v->EventTimerProc();
    for (int i = 0; i < 148; ++i)
        v->EventTimerProc();
    EXPECT_EQ(0, f.host.minimises);
    v->EventTimerProc();
    EXPECT_EQ(1, f.host.minimises);
    EXPECT_TRUE(f.host.isMinimized);
    // A movement while minimised does not restore; the next event does.
    f.host.at = QPoint(9, 9);
    v->EventTimerProc();
    EXPECT_EQ(0, f.host.restores);
    f.site.write(R"({"op": "append", "records": [{"code": 11, "time": "2026-03-02 09:00:00"}]})");
    v->EventTimerProc();
    EXPECT_EQ(1, f.host.restores);
    EXPECT_FALSE(f.host.isMinimized);
    // Not in the tick after a minimise that logged the operator out.
    f.host.isMinimized = true;
    f.host.loggedOut = true;
    f.site.write(R"({"op": "append", "records": [{"code": 11, "time": "2026-03-02 09:00:01"}]})");
    v->EventTimerProc();
    EXPECT_EQ(1, f.host.restores);
    EXPECT_FALSE(f.host.loggedOut);
}

namespace {
struct RecordingPlans : FloorPlanWindows {
    QStringList plans;
    std::vector<std::string> log;
    QStringList openPlans() override { return plans; }
    void open(const QString& p) override
    {
        plans << p;
        log.push_back("open " + p.toStdString());
    }
    void closeOldest() override
    {
        log.push_back("close " + plans.takeFirst().toStdString());
    }
    void flag(const QString& p, uint16_t flags, bool raise) override
    {
        log.push_back("flag " + p.toStdString() + " " + std::to_string(flags) + (raise ? " raise" : ""));
    }
};
}  // namespace

TEST(CMsgView, SoundsAndPopUpPlans)
{
    Fixture f;
    auto v = f.view(0, "20260302.msg");
    const QString folder = f.site.folder() + "Sound/";
    std::filesystem::create_directories(f.site.dir / "Sound");
    testsupport::writeFile(f.site.dir / "Sound/CtlPp000010001Close.wav", "RIFF");
    struct Case {
        int kind;
        const char* file;
        std::vector<QString> played;
        std::vector<QString> alerts;
    } cases[] = {
        {2, "", {folder + "MAlarm.wav"}, {}},
        {15, "", {folder + "Signal Alert.wav"}, {}},
        {10, "CtlPp000010001On.wav", {folder + "CtlPp000010001On.wav"}, {}},
        {11, "CtlPp000010001Close.wav", {}, {folder + "CtlPp000010001Close.wav"}},
        {11, "CtlPp000010001Open.wav", {folder + "KX140EDI.wav"}, {}},
        {0, "", {}, {}},
        {16, "", {}, {}},
    };
    for (const auto& c : cases) {
        f.sound.played.clear();
        f.host.alerts.clear();
        v->PlayEventSound(c.kind, c.file, false, "text", "time");
        EXPECT_EQ(c.played, f.sound.played) << c.kind;
        EXPECT_EQ(c.alerts, f.host.alerts) << c.kind;
    }

    RecordingPlans plans;
    MonitorEnv env = f.env();
    env.plans = &plans;
    CMsgDoc::Env de = v->document().env;
    CMsgView view(env, std::make_unique<CMsgDoc>(de, 0));
    plans.plans = {"a.pic", "b.pic", "c.pic", "d.pic", "e.pic"};
    EXPECT_EQ(1, view.ActivateLayout("f.pic", 2));
    EXPECT_EQ((std::vector<std::string>{"close a.pic", "open f.pic", "flag f.pic 2"}), plans.log);
    plans.log.clear();
    view.ActivateLayout("C.PIC", 1);
    EXPECT_EQ((std::vector<std::string>{"flag C.PIC 1 raise"}), plans.log);
}

TEST(CMsgView, SharedFontFromUserFontDatAndDoorCountersOnlyLive)
{
    Fixture f;
    CMsgView::resetSharedFont();
    platform::LogFont lf;
    lf.height = -20;
    lf.weight = 700;
    lf.faceName = "DejaVu Sans";
    testsupport::writeFile(f.site.dir / "UserFont.dat", lf.toRecord().toStdString());
    auto first = f.view(0, "20260302.msg");
    first->OnInitialUpdate();
    EXPECT_TRUE(CMsgView::sharedFontLoaded());
    EXPECT_TRUE(first->font().bold());
    std::filesystem::remove(f.site.dir / "UserFont.dat");
    auto second = f.view(0, "20260302.msg");
    second->OnInitialUpdate();
    EXPECT_TRUE(second->font().bold());  // the shared one, loaded once
    CMsgView::resetSharedFont();

    // A door whose name starts with "@" counts its passages, live events only.
    platform::ManualClock clock;
    clock.set({2026, 3, 2, 9, 0, 0});
    MemoryDoorDirectory doors;
    doors.doors[{1, 2}] = "@Gate";
    f.site.write(R"({"op": "append", "records": [{"code": 11, "time": "2026-03-02 08:00:00", "data": {"12": 7, "19": 2}}]})");
    MonitorEnv env = f.env();
    env.decoder.doors = &doors;
    CMsgDoc::Env de = first->document().env;
    auto doc = std::make_unique<CMsgDoc>(de, 0);
    ASSERT_TRUE(doc->OnOpenDocument(f.site.folder() + "20260302.msg"));
    CMsgView view(env, std::move(doc));
    view.OnInitialUpdate();
    EXPECT_FALSE(std::filesystem::exists(f.site.dir / "20260302cnt.txt"));
    f.site.write(R"({"op": "append", "records": [{"code": 11, "time": "2026-03-02 09:00:00", "data": {"12": 7, "19": 2}},
                                                {"code": 11, "time": "2026-03-02 09:00:01", "data": {"11": 1, "12": 0, "19": 2}}]})");
    view.EventTimerProc();
    view.EventTimerProc();
    EXPECT_EQ("00002 00001 00001", testsupport::readFile(f.site.dir / "20260302cnt.txt"));
}

// A count file that is there and cannot be read is kept as it is (replacing it would start the
// day again at 1): the passages wait in the view, the operator is told once, and once the file
// reads again they are added to what it holds.
TEST(CMsgView, DoorCountFileThatCannotBeReadIsKeptAndToldOnce)
{
    struct Case {
        const char* name;
        std::function<void(const std::filesystem::path&, const std::filesystem::path&)> plant;
        const char* told;
    };
    const std::vector<Case> cases = {
        {"a link", [](const auto& file, const auto& victim) { std::filesystem::create_symlink(victim, file); },
         "symbolic link"},
        {"a pipe", [](const auto& file, const auto&) { ASSERT_EQ(0, ::mkfifo(file.c_str(), 0644)); },
         "not a regular file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        platform::ScriptedMessageService boxes;
        platform::ManualClock clock;
        clock.set({2026, 3, 2, 9, 0, 0});
        MemoryDoorDirectory doors;
        doors.doors[{1, 2}] = "@Gate";
        const std::filesystem::path file = f.site.dir / "20260302cnt.txt";
        testsupport::TempDir outside;
        const std::filesystem::path victim = outside.path() / "counts.txt";
        testsupport::writeFile(victim, "00050 00040 00010");
        c.plant(file, victim);
        MonitorEnv env = f.env();
        env.decoder.doors = &doors;
        CMsgDoc::Env de;
        de.dataFolder = de.serverFolder = f.site.folder();
        de.userCapacity = 1000;
        auto doc = std::make_unique<CMsgDoc>(de, 0);
        ASSERT_TRUE(doc->OnOpenDocument(f.site.folder() + "20260302.msg"));
        CMsgView view(env, std::move(doc));
        view.OnInitialUpdate();
        f.site.write(
            R"({"op": "append", "records": [{"code": 11, "time": "2026-03-02 09:00:00", "data": {"12": 7, "19": 2}}]})");
        view.EventTimerProc();
        f.site.write(
            R"({"op": "append", "records": [{"code": 11, "time": "2026-03-02 09:00:01", "data": {"11": 1, "12": 0, "19": 2}}]})");
        view.EventTimerProc();
        ASSERT_EQ(1u, boxes.boxes().size()) << "told once, not at every tick";
        EXPECT_TRUE(boxes.lastText().contains("20260302cnt.txt")) << boxes.lastText().toStdString();
        EXPECT_TRUE(boxes.lastText().contains(c.told)) << boxes.lastText().toStdString();
        EXPECT_EQ("00050 00040 00010", testsupport::readFile(victim));
        EXPECT_FALSE(std::filesystem::is_regular_file(std::filesystem::symlink_status(file)))
            << "the file in the count's place was replaced";
        // The operator puts the day's file back: the waiting passages are added to its counts.
        std::filesystem::remove(file);
        testsupport::writeFile(file, "00010 00005 00005");
        view.EventTimerProc();
        EXPECT_EQ("00012 00006 00006", testsupport::readFile(file));
        EXPECT_EQ(1u, boxes.boxes().size());
    }
}

namespace {
// Confirmation dialogs run their own event loop: the timer may fire inside them.
struct NestingReactions : EventReactionRunner {
    CMsgView* view = nullptr;
    std::vector<std::string> seen;
    void react(CMsgView&, int, uint8_t*, const DecodedRow& row) override
    {
        for (const EventReaction& r : row.reactions)
            seen.push_back("react " + std::to_string(int(r.kind)));
    }
    void confirm(bool alarm, const uint8_t*, const DecodedRow& row) override
    {
        seen.push_back(std::string(alarm ? "alarm " : "error ") + row.cells[EventDecoder::Status].toStdString());
        const int rows = view->list().rowCount();
        view->EventTimerProc();
        seen.push_back("rows " + std::to_string(view->list().rowCount() - rows));
    }
};
}  // namespace

TEST(CMsgView, ConfirmationsNestNoSecondTick)
{
    Fixture f;
    platform::ManualClock clock;
    clock.set({2026, 3, 2, 9, 0, 0});
    platform::Registry::instance().setInt("Settings", "AlarmConfirm", 1);
    NestingReactions reactions;
    MonitorEnv env = f.env();
    env.reactions = &reactions;
    CMsgDoc::Env de;
    de.dataFolder = de.serverFolder = f.site.folder();
    de.userCapacity = 1000;
    auto doc = std::make_unique<CMsgDoc>(de, 0);
    ASSERT_TRUE(doc->OnOpenDocument(f.site.folder() + "20260302.msg"));
    CMsgView view(env, std::move(doc));
    reactions.view = &view;
    view.OnInitialUpdate();
    f.site.write(R"({"op": "append", "records": [{"code": 17, "time": "2026-03-02 09:00:00", "data": {"13": 255}},
                                                {"code": 3, "time": "2026-03-02 09:00:01"}]})");
    view.EventTimerProc();
    // The alarm asks its plan and mail, then the confirmation (errors are not confirmed here);
    // the tick inside its dialog takes nothing; the next record comes after the dialog.
    ASSERT_EQ(2, view.list().rowCount());
    ASSERT_LE(4u, reactions.seen.size());
    EXPECT_EQ((std::vector<std::string>{"react 0", "react 1", "alarm (M17)**Alarming**", "rows 0"}),
              std::vector<std::string>(reactions.seen.begin(), reactions.seen.begin() + 4));
    view.EventTimerProc();
    EXPECT_EQ(2, view.list().rowCount());
}

TEST(CMsgView, ScrollingLooksEachUserUpOnceUntilTheNamesAreRefreshed)
{
    Fixture f;
    struct Counting : UserDirectory {
        MemoryUserDirectory* inner;
        long lookups = 0;
        std::optional<Record> LoadUserRecord(int a) override
        {
            ++lookups;
            return inner->LoadUserRecord(a);
        }
        void forEachUser(int n, const std::function<void(int, const Record&)>& v) override { inner->forEachUser(n, v); }
        int dutyGroup(int a) override { return inner->dutyGroup(a); }
    } counting;
    counting.inner = &f.users;
    for (int a = 0; a < 50; ++a) {
        UserDirectory::Record u{};
        rec::putLe16(u.data(), 56, uint16_t(u'A' + a % 26));
        f.users.users[a] = u;
    }
    // 100,000 accesses of 50 users through the day.
    const std::string path = (f.site.dir / "20260302.msg").string();
    const auto made = testsupport::run(
        {testsupport::python(), "-c",
         "import struct, sys\nout = bytearray(100000 * 100)\n"
         "for i in range(100000):\n"
         "    o = i * 100; s = i * 86400 // 100000\n"
         "    struct.pack_into('<BBB7B', out, o, 34, 11, 1, s % 60, s // 60 % 60, s // 3600, 2, 2, 3, 26)\n"
         "    struct.pack_into('>H', out, o + 11, i % 50)\n"
         "    out[o + 96] = 1; out[o + 97] = 100; out[o + 98] = 1\n"
         "open(sys.argv[1], 'wb').write(out)\n",
         path});
    ASSERT_EQ(0, made.exitCode) << made.err;
    MonitorEnv e = f.env();
    e.decoder.users = &counting;
    CMsgDoc::Env de;
    de.dataFolder = de.serverFolder = f.site.folder();
    de.userCapacity = 1000;
    de.users = &f.users;
    auto doc = std::make_unique<CMsgDoc>(de, 0);
    ASSERT_TRUE(doc->OnOpenDocument(QString::fromStdString(path)));
    CMsgView v(e, std::move(doc));
    v.OnInitialUpdate();
    ASSERT_EQ(100000, v.list().rowCount());
    // A scroll through the whole list, page by page, each page painted twice.
    auto scroll = [&](const std::function<void(int)>& paintRow) {
        for (int top = 0; top < 100000; top += 30)
            for (int paint = 0; paint < 2; ++paint)
                for (int r = top; r < std::min(top + 30, 100000); ++r)
                    paintRow(r);
    };
    counting.lookups = 0;
    scroll([&](int r) {
        for (int c = 0; c < 10; ++c)
            v.list().data(v.list().index(r, c), Qt::DisplayRole);
    });
    const long after = counting.lookups;
    // As rows were drawn before: every painted row decoded again with its own look-up.
    counting.lookups = 0;
    DecoderContext ctx = e.decoder;
    QuerySettings q;
    ctx.query = &q;
    const EventDecoder plain(ctx);
    scroll([&](int r) { plain.decode(v.list().record(r), r + 1, -1, false); });
    const long before = counting.lookups;
    std::cout << "user look-ups for one scroll through 100,000 rows (3,334 pages of 30, each painted twice): before " << before << ", after "
              << after << "\n";
    EXPECT_EQ(50, after);
    EXPECT_EQ(200000, before);

    // A renamed user shows the new name once the names are refreshed.
    rec::putLe16(f.users.users[3].data(), 56, u'Z');
    EXPECT_EQ("D", v.list().cellText(3, EventDecoder::Name).toStdString());
    v.refreshNames();
    EXPECT_EQ("Z", v.list().cellText(3, EventDecoder::Name).toStdString());
}

// A page painted asks the store for its users not looked up yet in one batch, with those of
// the next pages, and only for the users the rows show (an I/O point's number sits where a
// user's address would); the rows show the same names as when each user was read alone. The
// pages read ahead ask nothing when shown, nor does paging back.
TEST(CMsgView, APaintedPageReadsItsNewUsersInOneBatch)
{
    Fixture f;
    struct Counting : UserDirectory {
        MemoryUserDirectory* inner;
        long singles = 0;
        std::vector<std::vector<int>> batches;
        std::optional<Record> LoadUserRecord(int a) override
        {
            ++singles;
            return inner->LoadUserRecord(a);
        }
        std::vector<std::optional<Record>> LoadUserRecords(const std::vector<int>& addresses) override
        {
            batches.push_back(addresses);
            return inner->LoadUserRecords(addresses);
        }
        void forEachUser(int n, const std::function<void(int, const Record&)>& v) override { inner->forEachUser(n, v); }
        int dutyGroup(int a) override { return inner->dutyGroup(a); }
    } counting;
    counting.inner = &f.users;
    for (int a = 0; a < 900; ++a) {
        UserDirectory::Record u{};
        rec::putLe16(u.data(), 56, uint16_t(u'A' + a % 26));
        rec::putLe16(u.data(), 58, uint16_t(u'0' + a % 10));
        f.users.users[a] = u;
    }
    // 600 rows: an access of user i % 150 * 3 + 1, or every fourth an I/O point's change
    // (point 800 + i, which is no user of the rows).
    const int kRows = 600;
    const std::string path = (f.site.dir / "20260302.msg").string();
    const auto made = testsupport::run(
        {testsupport::python(), "-c",
         "import struct, sys\nn = int(sys.argv[2])\nout = bytearray(n * 100)\n"
         "for i in range(n):\n"
         "    o = i * 100; s = i * 60\n"
         "    io = i % 4 == 3\n"
         "    struct.pack_into('<BBB7B', out, o, 34, 54 if io else 11, 5 if io else 1, s % 60, s // 60 % 60,"
         " s // 3600, 2, 2, 3, 26)\n"
         "    struct.pack_into('>H', out, o + 11, 800 + i if io else i % 150 * 3 + 1)\n"
         "    out[o + 96] = out[o + 2]; out[o + 97] = 100; out[o + 98] = 1\n"
         "open(sys.argv[1], 'wb').write(out)\n",
         path, std::to_string(kRows)});
    ASSERT_EQ(0, made.exitCode) << made.err;
    MonitorEnv e = f.env();
    e.decoder.users = &counting;
    CMsgDoc::Env de;
    de.dataFolder = de.serverFolder = f.site.folder();
    de.userCapacity = 1000;
    de.users = &f.users;
    auto doc = std::make_unique<CMsgDoc>(de, 0);
    ASSERT_TRUE(doc->OnOpenDocument(QString::fromStdString(path)));
    CMsgView v(e, std::move(doc));
    v.resize(1200, 400);
    v.OnInitialUpdate();
    ASSERT_EQ(kRows, v.list().rowCount());

    DecoderContext ctx = e.decoder;
    ctx.users = &f.users;
    QuerySettings q;
    ctx.query = &q;
    const EventDecoder plain(ctx);
    auto shownRows = [&] {
        const int first = v.rowAt(0);
        int last = v.rowAt(v.viewport()->height() - 1);
        if (last < 0)
            last = v.list().rowCount() - 1;
        return std::make_pair(first, last);
    };
    // Paints the page and checks what the batch asked for against the users the page shows.
    std::set<int> asked;
    auto paintPage = [&](const char* what) {
        const size_t batchesBefore = counting.batches.size();
        (void)v.grab();
        const auto [first, last] = shownRows();
        ASSERT_GE(first, 0) << what;
        ASSERT_GT(last, first + 5) << what;
        auto newUsers = [&](int from, int to) {
            std::set<int> users;
            for (int r = from; r <= std::min(to, kRows - 1); ++r) {
                const EventRecord event(v.list().record(r));
                if (event.code() == 11 && !asked.count(event.userAddress()))
                    users.insert(event.userAddress());
            }
            return users;
        };
        for (int r = first; r <= last; ++r)
            EXPECT_EQ(plain.decode(v.list().record(r), r + 1, -1, false).cells[EventDecoder::Name].toStdString(),
                      v.list().cellText(r, EventDecoder::Name).toStdString())
                << what << ", row " << r;
        std::set<int> expected = newUsers(first, last);
        if (!expected.empty()) {
            const std::set<int> ahead = newUsers(last + 1, last + (last - first + 1) * CMsgView::kUserPagesAhead);
            expected.insert(ahead.begin(), ahead.end());
        }
        ASSERT_EQ(batchesBefore + (expected.empty() ? 0 : 1), counting.batches.size()) << what;
        if (!expected.empty()) {
            const std::vector<int>& batch = counting.batches.back();
            EXPECT_EQ(expected, std::set<int>(batch.begin(), batch.end())) << what;
            asked.insert(batch.begin(), batch.end());
        }
    };
    v.show();
    QApplication::processEvents();
    counting.batches.clear();
    counting.singles = 0;
    asked.clear();
    v.refreshNames();
    paintPage("the first page");
    ASSERT_EQ(1u, counting.batches.size());
    for (int page = 1; page <= 2 * CMsgView::kUserPagesAhead + 2; ++page) {
        v.verticalScrollBar()->setValue(v.verticalScrollBar()->value() + v.verticalScrollBar()->pageStep());
        paintPage("a page further down");
    }
    EXPECT_LE(counting.batches.size(), 3u) << "one batch every few pages";
    const size_t batches = counting.batches.size();
    for (int page = 1; page <= 3; ++page) {
        v.verticalScrollBar()->setValue(v.verticalScrollBar()->value() - v.verticalScrollBar()->pageStep());
        (void)v.grab();
    }
    EXPECT_EQ(batches, counting.batches.size()) << "paging back asks for no user";
    EXPECT_EQ(0, counting.singles) << "no user read alone";
}

// A row is decoded once however often it is painted: an I/O module's row (code 54) asks the
// point's name once, a digital input's row (code 29 of a model-2 node) reads the node's input
// names once. Refreshing the names, and the reload an editor's closing makes, drop the rows.
TEST(CMsgView, RowsDecodeOnceUntilTheNamesAreRefreshed)
{
    Fixture f;
    struct CountingDoors : MemoryDoorDirectory {
        long ioLookups = 0;
        QString ioName(int area, int node, int point) override
        {
            ++ioLookups;
            return MemoryDoorDirectory::ioName(area, node, point);
        }
    } doors;
    AreaNodeTable nodes;
    nodes.setNetFamily(0, 3, 2);  // node 3: a model-2 controller, input names in Ctl0003.dat
    const int kRows = 600;        // 300 of each, on twenty pages of 30
    for (int p = 0; p < kRows / 2; ++p)
        doors.points[{0, 5, p}] = QStringLiteral("Point %1").arg(p);
    // The node's 33 input names of 22 UTF-16 characters.
    auto writeInputNames = [&](char16_t first) {
        std::string names(33 * 44, '\0');
        for (int i = 0; i < 33; ++i) {
            names[size_t(i) * 44] = char(first);
            names[size_t(i) * 44 + 2] = char('0' + i % 10);
        }
        testsupport::writeFile(f.site.dir / "Ctl0003.dat", names);
    };
    writeInputNames(u'I');
    const std::string path = (f.site.dir / "20260302.msg").string();
    const auto made = testsupport::run(
        {testsupport::python(), "-c",
         "import struct, sys\nn = int(sys.argv[2])\nout = bytearray(n * 100)\n"
         "for i in range(n):\n"
         "    o = i * 100; s = i * 60\n"
         "    io = i % 2 == 0\n"
         "    struct.pack_into('<BBB7B', out, o, 34, 54 if io else 29, 5 if io else 3, s % 60, s // 60 % 60,"
         " s // 3600, 2, 2, 3, 26)\n"
         "    if io: struct.pack_into('>H', out, o + 11, i // 2)\n"
         "    else: out[o + 10] = i % 32\n"
         "    out[o + 96] = out[o + 2]; out[o + 97] = 100; out[o + 98] = 1\n"
         "open(sys.argv[1], 'wb').write(out)\n",
         path, std::to_string(kRows)});
    ASSERT_EQ(0, made.exitCode) << made.err;
    MonitorEnv e = f.env();
    e.decoder.doors = &doors;
    e.nodes = &nodes;
    CMsgDoc::Env de;
    de.dataFolder = de.serverFolder = f.site.folder();
    de.userCapacity = 1000;
    de.users = &f.users;
    auto doc = std::make_unique<CMsgDoc>(de, 0);
    ASSERT_TRUE(doc->OnOpenDocument(QString::fromStdString(path)));
    CMsgView v(e, std::move(doc));
    v.resize(1200, 400);
    v.OnInitialUpdate();
    ASSERT_EQ(kRows, v.list().rowCount());
    const uint64_t decodesBefore = v.list().decodes();
    doors.ioLookups = 0;
    ASSERT_EQ("Point 7", v.list().cellText(14, EventDecoder::Name).toStdString());
    ASSERT_EQ("I2", v.list().cellText(11, EventDecoder::Name).toStdString()) << "input 12 of node 3";

    // Every page painted three times, as a list paints while the operator reads and hovers.
    auto paintAll = [&] {
        for (int top = 0; top < kRows; top += 30)
            for (int paint = 0; paint < 3; ++paint)
                for (int r = top; r < std::min(top + 30, kRows); ++r)
                    for (int c = 0; c < 10; ++c) {
                        v.list().data(v.list().index(r, c), Qt::DisplayRole);
                        v.list().data(v.list().index(r, c), Qt::ForegroundRole);
                    }
    };
    paintAll();
    paintAll();
    EXPECT_EQ(uint64_t(kRows), v.list().decodes() - decodesBefore) << "each row decoded once";
    EXPECT_EQ(kRows / 2, doors.ioLookups) << "each point's name asked once";

    // New names: the rows shown keep the old until the names are refreshed.
    doors.points[{0, 5, 7}] = QStringLiteral("Boiler");
    writeInputNames(u'K');
    paintAll();
    EXPECT_EQ("Point 7", v.list().cellText(14, EventDecoder::Name).toStdString());
    EXPECT_EQ("I2", v.list().cellText(11, EventDecoder::Name).toStdString());
    v.refreshNames();
    doors.ioLookups = 0;
    paintAll();
    EXPECT_EQ(kRows / 2, doors.ioLookups) << "after the refresh each row decoded once again";
    EXPECT_EQ("Boiler", v.list().cellText(14, EventDecoder::Name).toStdString());
    EXPECT_EQ("K2", v.list().cellText(11, EventDecoder::Name).toStdString());

    // The reload an editor's closing asks for: the rows are read and decoded afresh.
    doors.points[{0, 5, 7}] = QStringLiteral("Boiler room");
    v.updateDocument();
    ASSERT_EQ(kRows, v.list().rowCount());
    EXPECT_EQ("Boiler room", v.list().cellText(14, EventDecoder::Name).toStdString());
}
