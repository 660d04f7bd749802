// The list's commands and double-clicks: day stepping, enabling by mode, options closing the
// reports, the user editor and camera on an event row, the duty record edit (read back with
// Python struct), the list font file, and the user frame sent to stand-in controllers.
#include "tests/monitor/MonitorTestSupport.h"

#include "monitor/ui/CMsgView.h"
#include "core/contracts/ListDialogs.h"

#include "users/UserRecord.h"

#include "core/AreaNodeTable.h"
#include "core/CJsonClient.h"
#include "core/CommandTable.h"
#include "core/ServiceTable.h"

#include "tests/common/NetLibrary.h"
#include "tests/common/Standin.h"

#include "platform/MessageService.h"
#include "platform/gui/Choosers.h"

#include <TovrinNet.h>

#include <QDialog>
#include <QTimer>

#include <filesystem>

using namespace monitortest;

namespace {

// The main frame as the commands see it: the open lists, what was opened, activated, closed.
struct ListHost : RecordingHost {
    // Not owned: Fixture::view adds each view it makes and the test holds the unique_ptr, so a
    // test that drops a view while the fixture lives on has to clear this list first.
    std::vector<CMsgView*> views;
    std::vector<std::pair<QString, int>> opened;
    // Only recorded: a view "closed" here is neither destroyed nor taken out of views, so tests
    // can still compare and use the pointers afterwards.
    std::vector<CMsgView*> activated, closed;
    std::vector<uint32_t> commands;
    std::map<uint32_t, QWidget*> windows;
    // Lets a test play the frame's part while a command runs, for example by putting a window into
    // windows that findWindow then returns.
    std::function<void(uint32_t)> onCommand;
    std::vector<CMsgView*> listViews() override { return views; }
    void activateView(CMsgView* v) override { activated.push_back(v); }
    void closeView(CMsgView* v) override { closed.push_back(v); }
    // Reports success without making a view, so an opened day does not appear in listViews() until
    // the test itself calls Fixture::view for it.
    bool openList(const QString& path, int mode) override
    {
        opened.push_back({path, mode});
        return true;
    }
    QWidget* findWindow(uint32_t id) override
    {
        const auto it = windows.find(id);
        return it == windows.end() ? nullptr : it->second;
    }
    void runFrameCommand(uint32_t id) override
    {
        commands.push_back(id);
        if (onCommand)
            onCommand(id);
    }
};

struct Selector : UserCardSelector {
    std::vector<std::tuple<QWidget*, int, bool>> selected;
    void select(QWidget* editor, int user, bool wasOpen) override { selected.push_back({editor, user, wasOpen}); }
};

struct Snapshots : EventSnapshotViewer {
    std::vector<QString> shown;
    void show(QWidget*, int y, int mo, int d, int h, int mi, int s, const QString& name, int camera) override
    {
        // The name is appended after formatting rather than passed as an argument, so the result
        // reads "2024-03-01 08:00:01 0 Z": time, camera number, name.
        shown.push_back(QString::asprintf("%04d-%02d-%02d %02d:%02d:%02d %d ", y, mo, d, h, mi, s, camera) + name);
    }
};

// Holds everything the views point to, so a test declares it before its views and it is destroyed
// after them. The site comes first among the members because the others are set up around its
// folder.
struct Fixture {
    Site site;
    ListHost host;
    MemoryUserDirectory users;
    MemoryAttendanceTables tables;
    ServiceTable services;
    AreaNodeTable nodes;
    // Null unless a test sets it. view() copies the pointer into the environment, so it must be
    // set before the view is made.
    CJsonClient* link = nullptr;

    // Builds the document, opens it, hands it to a new view and runs the view's first update, in
    // that order, because the view takes ownership of a document that is already open. The view
    // joins the host's list only once it is filled.
    std::unique_ptr<CMsgView> view(int mode, const QString& name)
    {
        MonitorEnv e;
        e.store.serverFolder = site.folder();
        e.decoder.userCapacity = 1000;
        e.decoder.users = &users;
        e.decoder.dataFolder = site.folder();
        e.host = &host;
        e.services = &services;
        e.nodes = &nodes;
        e.link = link;
        CMsgDoc::Env de;
        de.dataFolder = de.serverFolder = site.folder();
        de.userCapacity = 1000;
        de.users = &users;
        de.tables = &tables;
        auto doc = std::make_unique<CMsgDoc>(de, mode);
        // The name is joined without a separator, so folder() has to end in one. Opening must
        // succeed even for names such as "x" that no test here writes.
        EXPECT_TRUE(doc->OnOpenDocument(site.folder() + name));
        auto v = std::make_unique<CMsgView>(e, std::move(doc));
        v->resize(1200, 400);
        v->OnInitialUpdate();
        host.views.push_back(v.get());
        return v;
    }
    // Leaves an empty file: the day-stepping tests need the file to exist, not to hold records.
    void touch(const QString& name) const { testsupport::writeFile((site.dir / name.toStdString()).string(), ""); }
};

// A failed script is reported with its error text but does not stop the test; what it printed is
// still returned. Nothing is trimmed, which is why the scripts end their last print with end=''.
std::string py(const std::string& code)
{
    const auto r = testsupport::run({testsupport::python(), "-c", code});
    EXPECT_EQ(0, r.exitCode) << r.err;
    return r.out;
}

// Runs act on the next modal dialog once it shows.
void onNextModal(std::function<void(QDialog*)> act)
{
    // Has no parent, so it must delete itself, and it does so on both ways out: dialog found or
    // tries used up. It ticks only while an event loop runs, which the modal dialog's own loop
    // provides.
    auto* timer = new QTimer;
    // 500 ticks of 20 ms give the dialog about ten seconds to show. The count is shared through a
    // pointer because the lambda cannot change a value it captured by copy.
    auto left = std::make_shared<int>(500);
    QObject::connect(timer, &QTimer::timeout, [timer, act, left] {
        if (auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
            // Stopped before act runs, so that a further tick cannot act on the same dialog again.
            timer->stop();
            timer->deleteLater();
            act(d);
        } else if (--*left <= 0) {
            timer->stop();
            timer->deleteLater();
        }
    });
    timer->start(20);
}

}  // namespace

// Files exist only for the days that should be found; triedPaths() then shows which names a step
// looked for on its way to them.
TEST(ListCommands, DayStepsTryEveryDayNumber)
{
    Fixture f;
    f.touch("20240229.msg");
    f.touch("20250101.msg");
    auto v = f.view(0, "20240301.msg");
    v->OnPreviousDay();
    QStringList tried;
    for (const QString& p : v->triedPaths())
        tried << QFileInfo(p).fileName();
    // The step counts day numbers down from 31 without asking the calendar: from 1 March it tries
    // 31 and 30 February before it meets the file of the 29th.
    EXPECT_EQ((QStringList{"20240231.msg", "20240230.msg", "20240229.msg"}), tried);
    ASSERT_EQ(1u, f.host.opened.size());
    EXPECT_EQ("20240229.msg", QFileInfo(f.host.opened[0].first).fileName().toStdString());
    EXPECT_EQ(0, f.host.opened[0].second);
    const QuerySettings& q = v->document().query;
    // The day found is written to both ends of the date range in the source view's query, so the
    // range covers that single day.
    EXPECT_EQ((std::array{2024, 2, 29, 2024, 2, 29}), (std::array{q.YearStr, q.MonthStr, q.DayStr, q.YearEnd, q.MonthEnd, q.DayEnd}));
    EXPECT_EQ("20240301.msg", QFileInfo(v->document().path()).fileName().toStdString());  // the source keeps its file

    // A window of the same mode showing the day is brought forward instead.
    auto shown = f.view(0, "20240229.msg");
    // The step starts from the file the view shows, 1 March, and not from the query just moved to
    // 29 February. It therefore finds the 29th again, now shown by another mode 0 view.
    v->OnPreviousDay();
    EXPECT_EQ(1u, f.host.opened.size());
    ASSERT_EQ(1u, f.host.activated.size());
    EXPECT_EQ(shown.get(), f.host.activated[0]);

    // Forward over the year's end; nothing within 32 days does nothing.
    auto last = f.view(0, "20241231.msg");
    last->OnNextDay();
    EXPECT_EQ("20250101.msg", QFileInfo(f.host.opened.back().first).fileName().toStdString());
    auto lonely = f.view(0, "20230601.msg");
    lonely->OnNextDay();
    // The search ends after 32 names. The count of opened lists stays at 2: one from the first
    // step back and one from the step over the new year.
    EXPECT_EQ(32, lonely->triedPaths().size());
    EXPECT_EQ(2u, f.host.opened.size());
}

TEST(ListCommands, EnablingFollowsTheMode)
{
    Fixture f;
    struct Case {
        int mode;
        uint32_t id;
        // An empty value is a different answer from false, and the comparison below tells them
        // apart: false means disabled, empty means the view gives no state for the command.
        std::optional<bool> enabled;
    } cases[] = {
        {0, cmd::PreviousDay, true}, {2, cmd::NextDay, true},     {3, cmd::NextDay, false},
        {1, cmd::ReloadDaily, true}, {0, cmd::ReloadDaily, false}, {0, cmd::MonitorFormat, true},
        {1, cmd::MonitorFormat, false}, {5, cmd::MonitorFormat, std::nullopt}, {6, cmd::MonitorFormat, false},
        {7, cmd::MonitorFormat, false}, {4, cmd::ParkingHour, std::nullopt},
        {0, cmd::ParkingHour, false}, {6, cmd::ParkingHour, false}, {7, cmd::ListFont, true},
        {0, cmd::UserCard, std::nullopt},
    };
    for (const auto& c : cases) {
        auto v = f.view(c.mode, "20240301.msg");
        EXPECT_EQ(c.enabled, v->commandEnabled(c.id)) << c.mode << " " << c.id;
        // The view dies at the end of this pass, so its pointer must leave the host's list before
        // the next view is made.
        f.host.views.clear();
    }
}

// The user-status list is titled as typed, then by its day's file; its door format is set from
// the day's list only.
TEST(ListCommands, UserStatusListTitledAsTypedLeavesTheFormatToTheDaysList)
{
    Fixture f;
    auto v = f.view(6, "20240301.msg");
    EXPECT_EQ(std::optional<bool>(false), v->commandEnabled(cmd::MonitorFormat));
    EXPECT_EQ("Title  :  20240301.msg", v->document().title().toStdString());
}

TEST(ListCommands, OptionsInAReportCloseTheReports)
{
    Fixture f;
    platform::ScriptedMessageService boxes;
    auto daily = f.view(0, "20240301.msg");
    auto monthly = f.view(2, "x");
    auto summary = f.view(3, "x");
    auto insurance = f.view(7, "x");
    auto search = f.view(5, "x");
    // Queued before the call, since OnOptions does not return until its modal dialog is closed.
    onNextModal([](QDialog* d) { d->accept(); });
    summary->OnOptions();
    // Compared as a set because the order of closing does not matter.
    std::set<CMsgView*> closed(f.host.closed.begin(), f.host.closed.end());
    // The reports in modes 2, 3 and 7 close, including the one the options were called from; the
    // daily list (mode 0) and the search (mode 5) stay.
    EXPECT_EQ((std::set<CMsgView*>{monthly.get(), summary.get(), insurance.get()}), closed);

    // In the daily list the options reload it; Cancel changes nothing.
    f.host.closed.clear();
    onNextModal([](QDialog* d) { d->reject(); });
    daily->OnOptions();
    EXPECT_TRUE(f.host.closed.empty());
}

TEST(ListCommands, EventRowOpensTheUserInTheEditor)
{
    Fixture f;
    Selector selector;
    Snapshots snapshots;
    f.services.provide<UserCardSelector>(&selector);
    f.services.provide<EventSnapshotViewer>(&snapshots);
    UserDirectory::Record u{};
    // One little-endian UTF-16 unit at offset 56; the zeros after it end the text. It comes back
    // below as the name "Z" given to the snapshot viewer.
    rec::putLe16(u.data(), 56, u'Z');
    f.users.users[5] = u;
    f.site.write(R"({"op": "append", "records": [
        {"code": 23, "time": "2024-03-01 08:00:01", "data": {"11": 0, "12": 5}},
        {"code": 2, "time": "2024-03-01 08:00:02", "data": {"11": 0, "12": 6}}]})");
    auto v = f.view(0, "20240301.msg");
    ASSERT_EQ(2, v->list().rowCount());
    ASSERT_TRUE(v->list().cellText(0, 8).startsWith("(M23"));
    QWidget editor;
    // The editor window appears only while the command runs, so the view has to look up window
    // 10290 again afterwards to have something to pass to the selector.
    f.host.onCommand = [&](uint32_t id) {
        if (id == cmd::UserCard)
            f.host.windows[10290] = &editor;
    };
    v->OnLButtonDblClk(1);  // (M02): nothing
    EXPECT_TRUE(selector.selected.empty());
    EXPECT_TRUE(f.host.commands.empty());
    v->OnLButtonDblClk(0);
    EXPECT_EQ((std::vector<uint32_t>{cmd::UserCard}), f.host.commands);
    ASSERT_EQ(1u, selector.selected.size());
    // User 5 comes from data bytes 11 and 12 of the event (0 and 5). The last value is false
    // because the editor was not open before the double-click.
    EXPECT_EQ((std::tuple<QWidget*, int, bool>{&editor, 5, false}), selector.selected[0]);

    // An open editor and an open camera window.
    QWidget camera;
    f.host.windows[10300] = &camera;
    v->OnLButtonDblClk(0);
    // Still one command: the editor is found at once, so it is not asked for again, and the
    // selector is told that it was already open.
    EXPECT_EQ(1u, f.host.commands.size());
    EXPECT_EQ(true, std::get<2>(selector.selected.back()));
    // One snapshot after two double-clicks on this row: the first came before window 10300 existed
    // and showed none.
    ASSERT_EQ(1u, snapshots.shown.size());
    EXPECT_EQ("2024-03-01 08:00:01 0 Z", snapshots.shown[0].toStdString());
}

TEST(ListCommands, DutyEditWritesItsRecordInPlace)
{
    Fixture f;
    platform::ScriptedMessageService boxes;
    const std::string path = (f.site.dir / "20240304.dut").string();
    // Twelve records, each byte its own value, finished (flags 0x21) so the load leaves them.
    py("b = bytearray((i * 7 + 3) & 0xFF for i in range(12 * 48))\n"
       "for n in range(12): b[n * 48 + 25] = 0x21\n"
       "open(r'" + path + "', 'wb').write(b)\n");
    struct Editor : DutyRecordEditor {
        std::function<void()> during;
        bool edit(QWidget*, int index, std::array<uint8_t, 48>& r, bool& recompute) override
        {
            EXPECT_EQ(3, index);
            // 75 minutes must appear in the list as 01:15, and the 0 in the next word as an empty
            // cell.
            rec::putLe16(r.data(), 18, 75);
            rec::putLe16(r.data(), 20, 0);
            recompute = false;
            // Runs before edit returns, and so before the view writes the record, which lets a
            // test change the disk between the two.
            if (during)
                during();
            return true;
        }
    } editor;
    f.services.provide<DutyRecordEditor>(&editor);
    auto v = f.view(1, "20240304.dut");
    // Read after the list was opened, so that anything loading might change in the file is not
    // counted as the edit's doing.
    const std::string before = py("import sys; sys.stdout.write(open(r'" + path + "', 'rb').read().hex())");
    ASSERT_GE(v->list().rowCount(), 4);
    v->OnLButtonDblClk(3);
    EXPECT_EQ("01:15", v->list().cellText(3, 3).toStdString());
    EXPECT_EQ("", v->list().cellText(3, 4).toStdString());
    // Record 3 covers bytes 144 to 191 and the edit its words at 162 and 164. Everything outside
    // those four bytes, and the file's length, must be unchanged.
    EXPECT_EQ("ok", py("import struct\n"
                       "old = bytes.fromhex('" + before + "')\n"
                       "new = open(r'" + path + "', 'rb').read()\n"
                       "assert len(new) == len(old) == 12 * 48\n"
                       "assert new[:3 * 48] == old[:3 * 48] and new[4 * 48:] == old[4 * 48:]\n"
                       "r = new[3 * 48:4 * 48]\n"
                       "assert struct.unpack_from('<HH', r, 18) == (75, 0)\n"
                       "assert r[:18] == old[3 * 48:3 * 48 + 18] and r[22:] == old[3 * 48 + 22:4 * 48]\n"
                       "print('ok', end='')\n"));

    // A write that fails: the message, and neither the row nor the document's record change.
    editor.during = [&] {
        // A folder under the file's name makes opening it for writing fail whatever rights the
        // test runs with, which read-only permissions would not ensure for root.
        std::filesystem::rename(path, path + ".kept");
        std::filesystem::create_directory(path);
    };
    const DutyRecord kept = v->document().current;
    rec::putLe16(const_cast<uint8_t*>(kept.b.data()), 0, 0);
    v->OnLButtonDblClk(3);
    ASSERT_FALSE(boxes.boxes().empty());
    EXPECT_EQ(QString::fromStdString(path) + " : Open Error !", boxes.lastText());
    EXPECT_EQ("01:15", v->list().cellText(3, 3).toStdString());
    EXPECT_EQ(75, v->document().current.word(18));
}

TEST(ListCommands, FontIsKeptInItsFile)
{
    Fixture f;
    platform::ScriptedChooserService chooser;
    platform::ScriptedMessageService boxes;
    auto v = f.view(0, "20240301.msg");
    QFont chosen(QStringLiteral("DejaVu Sans"), 14);
    chooser.answer(chosen);
    v->OnFont();
    EXPECT_EQ("ok", py("import os\n"
                       "assert os.path.getsize(r'" + (f.site.dir / "UserFont.dat").string() + "') == 92\n"
                       "print('ok', end='')\n"));
    // The file's place taken by a folder: the system's text, the old file untouched.
    std::filesystem::remove(f.site.dir / "UserFont.dat");
    std::filesystem::create_directory(f.site.dir / "UserFont.dat");
    chooser.answer(chosen);
    v->OnFont();
    // One box in all, so the first save, which worked, showed none.
    ASSERT_EQ(1u, boxes.boxes().size());
    EXPECT_FALSE(boxes.lastText().isEmpty());
    // The font is shared by the views and outlives this one, so it is reset to keep the choice
    // from reaching later tests.
    CMsgView::resetSharedFont();
}

TEST(ListCommands, UserFrameToControllers)
{
    Standin s("model", R"({"areas": [{"area": 1, "name": "A", "nodes": [
        {"node": 3, "model": 5}, {"node": 4, "model": 13}, {"node": 6, "model": 16},
        {"node": 8, "model": 5, "online": false}]}]})");
    Fixture f;
    platform::ScriptedMessageService boxes;
    QString ip = QStringLiteral("127.0.0.1"), port = s.portText();
    CJsonClient link(ip, port);
    f.link = &link;
    f.nodes.setNetFamily(1, 3, 5);
    f.nodes.setNetFamily(1, 4, 13);
    f.nodes.setNetFamily(1, 6, 16);
    f.nodes.setNetFamily(1, 8, 5);
    auto v = f.view(0, "20240301.msg");
    UserRecord u;
    // The codes differ in every byte, so a swapped field or a wrong byte order shows up in the
    // frame.
    u.setU16(UserRecord::Pin16, 0x1234);
    u.setU16(UserRecord::CardCode, 0x5678);
    u.setU16(UserRecord::SiteCode, 0x9ABC);
    u.setU8(4, 0x44);
    u.setU8(UserRecord::Access, 0xC4);
    u.setU8(UserRecord::DoorGroup, 7);
    u.setEndDate(2031, 12, 25);
    u.setU8(UserRecord::TimeZone, 5);
    u.setU8(UserRecord::Level, 2);
    u.setU8(UserRecord::AntiPassback, 1);
    UserDirectory::Record r{};
    std::memcpy(r.data(), u.data(), r.size());
    EXPECT_EQ(1, v->SendControllerCommand(1, 3, 258, r));
    EXPECT_EQ(1, v->SendControllerCommand(1, 4, 258, r));
    // Returns 1 like a frame that was sent; that none went out shows only in the expected text
    // below, which has no line for node 6.
    EXPECT_EQ(1, v->SendControllerCommand(1, 6, 258, r));  // two-door model: nothing sent
    boxes.answer(platform::IDRETRY);
    boxes.answer(platform::IDCANCEL);
    EXPECT_NE(1, v->SendControllerCommand(1, 8, 258, r));  // off line: asked twice, then cancelled
    std::vector<std::string> frames;
    // The log holds other entries too; only frames with command 0x33 are compared, each as node,
    // length and data in hex.
    for (const Json::Value& e : s.log())
        if (e["kind"].asString() == "frame" && e["cmd"].asInt() == 0x33)
            frames.push_back(std::to_string(e["node"].asInt()) + " " + std::to_string(e["len"].asInt()) + " " +
                             e["data"].asString());
    // Built from the frame tables: layout B (model 5) and layout A (model 13), then the 0.
    const std::string expected = py(
        "import struct\n"
        "b = struct.pack('>HHHH8B', 258, 0x9ABC, 0x1234, 0x5678, 0x44, 0xC4, 7, 31, 12, 25, 5, 2) + bytes([1, 0])\n"
        "a = struct.pack('>HHHH', 258, 0x1234, 0x5678, 0x9ABC) + bytes([0xC4, 7, 31, 12, 25, 5, 2, 0, 1, 0])\n"
        "print('3 20 ' + b.hex().upper()); print('4 20 ' + a.hex().upper())\n"
        "print('8 20 ' + b.hex().upper()); print('8 20 ' + b.hex().upper(), end='')\n");
    std::string got;
    for (const std::string& l : frames)
        got += (got.empty() ? "" : "\n") + l;
    EXPECT_EQ(expected, got);
    // One box for each failed try.
    ASSERT_EQ(2u, boxes.boxes().size());
    EXPECT_EQ((QStringList{res::str(10018), res::str(10029)}.join('\n')), boxes.lastText());
    // The low four bits of a message box type hold its button set; icon and other flags lie above
    // them.
    EXPECT_EQ(platform::MB_RETRYCANCEL, boxes.boxes()[0].type & 0xF);
}
