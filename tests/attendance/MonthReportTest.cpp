// The Month Report in a whole client against the stand-in: users and daily attendance files
// built by Python struct, the command run from the frame with a scripted save-as chooser, the
// workbooks read back by openpyxl (from a file object).
#include "core/CClientApp.h"
#include "core/CoreState.h"
#include "core/CommandTable.h"
#include "core/ui/CMainFrame.h"
#include "core/ui/ClientRunner.h"
#include "tests/common/ClientTestSupport.h"
#include "tests/common/MenuActions.h"

#include "app/Subsystems.h"
#include "monitor/ui/CMsgView.h"

#include "platform/gui/Choosers.h"
#include "platform/MessageService.h"
#include "platform/Registry.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMdiArea>
#include <QMdiSubWindow>

#include <sys/resource.h>

#include <gtest/gtest.h>

using namespace clienttest;
using namespace testsupport;

namespace {

// Users file (50,000 records of 576 bytes), first-level department names, and the daily
// attendance files of 2024-03-01..03 (48 bytes per user: first punch at 28, 08:00 plus the
// day plus the user's number modulo 60 minutes; last punch at 42).
const char* kFixture = R"(
import json, struct, sys
job = json.loads(open(sys.argv[1], encoding='utf-8').read())
users = bytearray(576 * 50000)
for u in job['users']:
    r = bytearray(576)
    eid = u['id'].encode('utf-16-le'); name = u['name'].encode('utf-16-le')
    r[16:16 + len(eid)] = eid
    r[56:56 + len(name)] = name
    d1, d2 = u.get('dep1', 0), u.get('dep2', 0)
    struct.pack_into('<BBB', r, 129, d1 & 0xFF, 0, ((d1 >> 8) << 6) | ((d2 >> 8) << 4))
    struct.pack_into('<B', r, 121, d2 & 0xFF)
    users[u['address'] * 576:(u['address'] + 1) * 576] = r
open(job['data'] + '/Default.usr', 'wb').write(users)
deps = bytearray(32000)
for n, text in job['departments'].items():
    b = text.encode('utf-16-le'); deps[int(n) * 64:int(n) * 64 + len(b)] = b
open(job['data'] + '/Default.usrdep', 'wb').write(deps)
for day in (1, 2, 3):
    dut = bytearray(48 * 2000)
    for u in job['users']:
        struct.pack_into('<hh', dut, u['address'] * 48 + 28, 480 + day + u['address'] % 60, 0)
        struct.pack_into('<h', dut, u['address'] * 48 + 42, 1020 - day)
    open(job['server'] + '/202403%02d.dut' % day, 'wb').write(dut)
)";

// One line per sheet: "title|row;row" with cells joined by "," (None as "").
const char* kRead = R"(
import io, sys, openpyxl
book = openpyxl.load_workbook(io.BytesIO(open(sys.argv[1], 'rb').read()), read_only=True)
if len(sys.argv) > 2:
    print(len(book.sheetnames), book.sheetnames[0], book.sheetnames[-1])
    sys.exit(0)
for ws in book.worksheets:
    rows = ['\t'.join('' if c is None else str(c) for c in row) for row in ws.iter_rows(values_only=True)]
    print(ws.title + '|' + '\n'.join(rows) + '\f')
)";

struct Sheet {
    std::string title;
    std::vector<std::vector<std::string>> rows;
};

// The script prints each sheet as title, bar, rows and a form feed, and print adds a line break.
// Every block after the first therefore begins with that break, which is cut off, and the piece
// after the last form feed is the break alone, which is skipped.
std::vector<Sheet> readBook(const std::filesystem::path& path)
{
    const RunResult r = run({python(), "-c", kRead, path.string()});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    std::vector<Sheet> sheets;
    QString all = QString::fromStdString(r.out);
    for (const QString& block : all.split(QLatin1Char('\f'), Qt::SkipEmptyParts)) {
        const QString b = block.startsWith(QLatin1Char('\n')) ? block.mid(1) : block;
        if (b.trimmed().isEmpty())
            continue;
        Sheet s;
        const qsizetype bar = b.indexOf(QLatin1Char('|'));
        s.title = b.left(bar).toStdString();
        for (const QString& line : b.mid(bar + 1).split(QLatin1Char('\n'))) {
            std::vector<std::string> cells;
            // Empty cells are kept, so a cell's index here is its column in the sheet.
            for (const QString& c : line.split(QLatin1Char('\t')))
                cells.push_back(c.toStdString());
            s.rows.push_back(cells);
        }
        sheets.push_back(s);
    }
    return sheets;
}

std::vector<std::string> titles(const std::vector<Sheet>& sheets)
{
    std::vector<std::string> t;
    for (const Sheet& s : sheets)
        t.push_back(s.title);
    return t;
}

// Qt does not deliver deferred deletes from a plain processEvents() outside an event loop, so
// closed windows would linger in the frame's list. They are sent explicitly, in three rounds
// because handling one event can post another.
void settle()
{
    for (int i = 0; i < 3; ++i) {
        QApplication::processEvents();
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// View mode 2 is the month list; windows of other modes are passed over.
std::vector<CMsgView*> monthViews(CMainFrame* frame)
{
    std::vector<CMsgView*> views;
    for (QMdiSubWindow* sub : frame->mdiArea()->subWindowList())
        if (auto* v = sub->findChild<CMsgView*>(); v && v->document().viewMode() == 2)
            views.push_back(v);
    return views;
}

// The report takes its first and last user from these stored settings, so this has to be called
// before the command is chosen.
void range(int first, int last)
{
    platform::WriteProfileInt("Settings", "CardStart", first);
    platform::WriteProfileInt("Settings", "CardEnd", last);
}

// Each level has a switch and a department number. The number counts only while its switch is 1,
// which is why department 0 can be asked for as well.
void departments(int on1, int sel1, int on2, int sel2)
{
    platform::WriteProfileInt("Settings", "Department", on1);
    platform::WriteProfileInt("Settings", "DepSel", sel1);
    platform::WriteProfileInt("Settings", "Department2", on2);
    platform::WriteProfileInt("Settings", "DepSel2", sel2);
}

}  // namespace

TEST(MonthReport, WorkbookOfTheRangesUsers)
{
    Site site;
    Standin standin("model", demoSite());
    site.configure(standin.port());
    platform::ScriptedMessageService boxes;
    platform::ScriptedChooserService chooser;

    // Users 1..12 named; 13 "null..." (skipped), 14 "Null..." (kept), 15 and 16 one name and
    // number; 5 and 7 in first-level department 261, 7 also in second-level 514; 100..1199
    // for the many-sheet run.
    QJsonArray users;
    // The fixture splits department numbers over the record. 261 is 256 + 5: the 5 goes to byte
    // 129 and the 1 to the top two bits of byte 131. 514 is 2 * 256 + 2: the low 2 goes to byte
    // 121 and the high 2 to bits 4 and 5 of byte 131.
    auto add = [&](int address, const QString& name, const QString& id, int dep1 = 0, int dep2 = 0) {
        users.append(QJsonObject{{"address", address}, {"name", name}, {"id", id}, {"dep1", dep1}, {"dep2", dep2}});
    };
    for (int u = 1; u <= 12; ++u)
        add(u, QString::asprintf("User%02d", u), QString::asprintf("E%02d", u), u == 5 || u == 7 ? 261 : 0,
            u == 7 ? 514 : 0);
    add(13, "null guard", "N13");
    add(14, "Null Ada", "N14");
    add(15, "Twin", "T1");
    add(16, "Twin", "T1");
    for (int u = 100; u < 1200; ++u)
        add(u, QString::asprintf("Bulk%04d", u), "B");
    // Users added without a department have number 0, so they show as "Sales".
    const QJsonObject job{{"data", site.q(site.data())}, {"server", site.q(site.server())}, {"users", users},
                          {"departments", QJsonObject{{"0", "Sales"}, {"261", "Night Shift"}}}};
    writeFile(site.dir() / "job.json", QJsonDocument(job).toJson().toStdString());
    const RunResult fx = run({python(), "-c", kFixture, (site.dir() / "job.json").string()});
    ASSERT_EQ(fx.exitCode, 0) << fx.err;

    ClientRunner runner(app::subsystems());
    ASSERT_TRUE(runner.start({"tandreviel", "tandreviel"}));
    CMainFrame* frame = runner.frame();
    CClientApp& app = *CClientApp::instance();
    // Matches the 2,000 records in each daily file of the fixture, well above the highest user,
    // 1199.
    coreState(app).modes.userCapacity = 2000;
    // Windows and message boxes left from the start are cleared away, since the checks below count
    // both exactly.
    frame->mdiArea()->closeAllSubWindows();
    settle();
    boxes.clear();
    // The range covers all of March although only its first three days have attendance files.
    for (auto [key, value] : std::initializer_list<std::pair<const char*, int>>{
             {"YearStr", 2024}, {"MonthStr", 3}, {"DayStr", 1}, {"YearEnd", 2024}, {"MonthEnd", 3}, {"DayEnd", 31}})
        platform::WriteProfileInt("Settings", key, value);
    departments(0, 0, 0, 0);
    const QString cwd = QDir::currentPath();
    // The chooser's answer is queued first because the command asks for the file name while it
    // runs. Settling afterwards lets closed windows go before any are counted.
    auto report = [&](const std::filesystem::path& out) {
        chooser.answer(site.q(out));
        testsupport::chooseMenu(frame, {"Report", "Month Report"});
        settle();
    };

    // Twelve users: twelve sheets in order, ten windows stay open.
    range(1, 12);
    report(site.dir() / "twelve.xlsx");
    ASSERT_EQ(chooser.requests().size(), 1u);
    // The suggested name is built from the start date as yymmdd and the first and last user, each
    // in five digits.
    EXPECT_EQ(chooser.requests()[0].start, site.q(site.data() / "MonRep240301_00001_00012.xlsx"));
    const auto sheets = readBook(site.dir() / "twelve.xlsx");
    std::vector<std::string> expected;
    for (int u = 1; u <= 12; ++u)
        expected.push_back(QString::asprintf("User%02d-E%02d", u, u).toStdString());
    EXPECT_EQ(titles(sheets), expected);
    // Every sheet, shown list or not, has its own user's first punch on 03/01 ("On", list
    // column 7).
    for (int u = 1; u <= 12; ++u) {
        const Sheet& s = sheets[size_t(u - 1)];
        ASSERT_GT(s.rows.size(), 2u) << s.title;
        EXPECT_EQ(s.rows[1][2].substr(0, 5), "03/01") << s.title;
        // The fixture's first punch is 480 minutes plus the day plus the user's number: user 12 on
        // the 1st has 493, which is 08:13. List column 7 is sheet column 9, after the department
        // and name columns.
        EXPECT_EQ(s.rows[1][9], QString::asprintf("08:%02d", 1 + u).toStdString()) << s.title;
    }
    const auto views = monthViews(frame);
    // All twelve users got a sheet but only ten lists stay open, so the sheets above can't be
    // checked through windows alone.
    ASSERT_EQ(views.size(), 10u);
    EXPECT_EQ(frame->mdiArea()->subWindowList().size(), 10);
    EXPECT_EQ(coreState(app).requestedViewMode, 2);
    // The stored first user is still 1 after a walk over twelve users, so the next report starts
    // from the same range.
    EXPECT_EQ(platform::GetProfileInt("Settings", "CardStart", -1), 1);
    frame->grab().save(QString::fromStdString((artifactsDir() / "month-report-windows.png").string()));
    // Each open window's list is its user's sheet: titles in row 0 from column 2, the
    // department and "name[number]" in row 1, list row r in sheet row r + 1.
    for (size_t i = 0; i < views.size(); ++i) {
        const EventListModel& list = views[i]->list();
        // Each window's query covers one user, so its first user number gives the sheet. Going by
        // number keeps the check independent of which ten windows stayed open and in what order.
        const Sheet& s = sheets[size_t(views[i]->document().query.CardStart - 1)];
        SCOPED_TRACE(s.title);
        ASSERT_GT(list.rowCount(), 0);
        ASSERT_EQ(s.rows.size(), size_t(std::max(2, list.rowCount() + 1)));
        EXPECT_EQ(s.rows[0][0], "Department");
        EXPECT_EQ(s.rows[0][1], "Name");
        for (int c = 0; c < list.columnCount(); ++c)
            EXPECT_EQ(s.rows[0][size_t(c + 2)], list.headerData(c, Qt::Horizontal, Qt::DisplayRole).toString().toStdString());
        const int u = views[i]->document().query.CardStart;
        // Users 5 and 7 are in 261; the others have number 0, which has a name of its own in the
        // departments file.
        EXPECT_EQ(s.rows[1][0], u == 5 || u == 7 ? "Night Shift" : "Sales");
        EXPECT_EQ(s.rows[1][1], QString::asprintf("User%02d[E%02d]", u, u).toStdString());
        for (int r = 0; r < list.rowCount(); ++r) {
            // Department and name stand only beside the first list row; further rows leave both
            // cells empty.
            if (r > 0) {
                EXPECT_EQ(s.rows[size_t(r + 1)][0] + s.rows[size_t(r + 1)][1], "");
            }
            for (int c = 0; c < list.columnCount(); ++c)
                EXPECT_EQ(s.rows[size_t(r + 1)][size_t(c + 2)], list.cellText(r, c).toStdString()) << r << "," << c;
        }
    }

    // An open month list widens the range and is closed; the name says so. (Cancelled.)
    frame->mdiArea()->closeAllSubWindows();
    settle();
    // The window opened next takes 1 to 20 from the settings, which are then changed to 10 to 15.
    // The report covers both ranges, from the lower first to the higher last, hence 00001_00020 in
    // the name.
    range(1, 20);
    ASSERT_NE(frame->openEventWindow(site.q(site.server()) + "/", 2), nullptr);
    range(10, 15);
    chooser.cancel();
    testsupport::chooseMenu(frame, {"Report", "Month Report"});
    settle();
    EXPECT_EQ(chooser.requests().back().start, site.q(site.data() / "MonRep240301_00001_00020.xlsx"));
    // The month list is closed even though the save was cancelled.
    EXPECT_TRUE(monthViews(frame).empty());

    // Which users get a sheet, by name, department and the store's refusal.
    struct Case {
        const char* what;
        int first, last, capacity;
        std::array<int, 4> deps;
        std::vector<std::string> sheets;
    } cases[] = {
        {"null is case-sensitive; one name and number twice", 13, 16, 2000, {0, 0, 0, 0},
         {"Null Ada-N14", "Twin-T1", "Twin-T1 (2)"}},
        {"first-level department, ten bits", 1, 12, 2000, {1, 261, 0, 0}, {"User05-E05", "User07-E07"}},
        {"both levels", 1, 12, 2000, {1, 261, 1, 514}, {"User07-E07"}},
        {"department 0", 4, 8, 2000, {1, 0, 0, 0}, {"User04-E04", "User06-E06", "User08-E08"}},
        {"the store refuses user 10 on: the walk goes on and names them", 8, 12, 10, {0, 0, 0, 0},
         {"User08-E08", "User09-E09"}},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        frame->mdiArea()->closeAllSubWindows();
        settle();
        // A capacity of 10 makes the store refuse users 10, 11 and 12.
        coreState(app).modes.userCapacity = c.capacity;
        departments(c.deps[0], c.deps[1], c.deps[2], c.deps[3]);
        range(c.first, c.last);
        const auto out = site.dir() / ("case" + std::to_string(n++) + ".xlsx");
        boxes.clear();
        report(out);
        EXPECT_EQ(titles(readBook(out)), c.sheets);
        // Only the last case has a capacity below its last user. Its refused users are told once,
        // as the single run "10-12", after the sheets of 8 and 9 were made.
        if (c.capacity < c.last) {
            ASSERT_EQ(boxes.boxes().size(), 1u);
            EXPECT_EQ(boxes.lastText(), "These users could not be read and have no sheet: 10-12");
            boxes.clear();
        } else {
            EXPECT_TRUE(boxes.boxes().empty()) << boxes.lastText().toStdString();
        }
    }
    // Back to the full capacity and no department filter, or the runs below would lose users.
    coreState(app).modes.userCapacity = 2000;
    departments(0, 0, 0, 0);

    // First above last: no user, no file.
    frame->mdiArea()->closeAllSubWindows();
    settle();
    range(5, 3);
    report(site.dir() / "none.xlsx");
    EXPECT_FALSE(std::filesystem::exists(site.dir() / "none.xlsx"));

    // 1,100 sheets under a limit of 1,024 open files; a bare name gets ".xlsx".
    frame->mdiArea()->closeAllSubWindows();
    settle();
    rlimit old{};
    getrlimit(RLIMIT_NOFILE, &old);
    rlimit low = old;
    // A soft limit can't be raised above the hard one, so the lower of the two is taken. Holding
    // one open file per sheet would run out at this limit, as 1,100 sheets are needed.
    low.rlim_cur = std::min<rlim_t>(1024, old.rlim_max);
    setrlimit(RLIMIT_NOFILE, &low);
    range(100, 1199);
    report(site.dir() / "bulk");
    // Put back before Python starts, since a child process inherits the limit.
    setrlimit(RLIMIT_NOFILE, &old);
    // The extra argument makes the script print only the number of sheets and the first and last
    // titles instead of every cell.
    const RunResult bulk = run({python(), "-c", kRead, (site.dir() / "bulk.xlsx").string(), "count"});
    ASSERT_EQ(bulk.exitCode, 0) << bulk.err;
    EXPECT_EQ(bulk.out, "1100 Bulk0100-B Bulk1199-B\n");
    // The limit of ten open lists holds for 1,100 users as it did for twelve.
    EXPECT_EQ(frame->mdiArea()->subWindowList().size(), 10);

    EXPECT_TRUE(boxes.boxes().empty()) << boxes.lastText().toStdString();
    // Saving into another folder must not move the process's working directory, on which relative
    // paths depend.
    EXPECT_EQ(QDir::currentPath(), cwd);

    // A workbook that can't be made is told, and no list is opened for it.
    frame->mdiArea()->closeAllSubWindows();
    settle();
    range(1, 3);
    // The folder does not exist and must not be made for the sake of the file. One message names
    // the full path, and the report stops before it opens a list for any of the three users.
    report(site.dir() / "missing" / "month.xlsx");
    ASSERT_EQ(boxes.boxes().size(), 1u);
    EXPECT_TRUE(boxes.lastText().startsWith(site.q(site.dir() / "missing" / "month.xlsx") + " was not written"))
        << boxes.lastText().toStdString();
    EXPECT_FALSE(std::filesystem::exists(site.dir() / "missing"));
    EXPECT_TRUE(monthViews(frame).empty());
    runner.finish();
}
