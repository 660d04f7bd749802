// The reports of the demo's own days in a whole client, through the menus: the demo's seed
// scripts write its users and the events and attendance files of the two days before today; the
// Daily Report shows the punches Transactions lists, and Reflash changes none of it; the Sum
// Report and the Month Report read the same days alike, Save To Text writes what its filter
// says, and a name the code page cannot hold is not lost without a word. Screenshots go to the
// artifacts.
#include "core/CClientApp.h"
#include "core/CommandTable.h"
#include "core/ui/CMainFrame.h"
#include "core/ui/ClientRunner.h"
#include "tests/common/ClientTestSupport.h"
#include "tests/common/MenuActions.h"

#include "app/Subsystems.h"
#include "attendance/ui/CDlgSalary.h"
#include "monitor/ui/CMsgView.h"

#include "platform/MessageService.h"
#include "platform/Registry.h"
#include "platform/gui/Choosers.h"

#include "res/Resources.h"

#include <QComboBox>
#include <QDate>
#include <QDateEdit>
#include <QFileInfo>
#include <QFontMetrics>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>
#include <QTabBar>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>

using namespace clienttest;
using namespace testsupport;

namespace {

void settle() { clienttest::pumpFor(50, true); }

void keep(QWidget* w, const char* name) { w->grab().save(QString::fromStdString((artifactsDir() / name).string())); }

// A box as the operator would have seen it (the tests answer boxes without showing them).
void keepBox(const QString& text, const char* name)
{
    QMessageBox box(QMessageBox::Warning, QStringLiteral("DorielClient"), text);
    box.show();
    keep(&box, name);
    box.hide();
}

// The demo's client: its users and attendance days from its own seed scripts, the stand-in on
// its site, the report range from the day before yesterday to today, users 0 to 100.
struct DemoDays : ::testing::Test {
    Site site;
    std::unique_ptr<Standin> standin;
    platform::ScriptedMessageService boxes;
    platform::ScriptedChooserService chooser;
    std::unique_ptr<ClientRunner> runner;
    QDate today = QDate::currentDate();

    void seed()
    {
        standin = std::make_unique<Standin>("model", readFile(sourceDir() / "tests/peers/standin/demo-site.json"));
        site.configure(standin->port());
        const RunResult users = run({python(), (sourceDir() / "scripts/seed-demo-users.py").string(), site.data().string()});
        ASSERT_EQ(users.exitCode, 0) << users.err;
        const RunResult days =
            run({python(), (sourceDir() / "scripts/demo-reports.py").string(), site.server().string(), "5000"});
        ASSERT_EQ(days.exitCode, 0) << days.err;
    }
    // Started, with the range set as Monitor > Options sets it (today's list, opened at the
    // start, makes today the start date).
    void start()
    {
        runner = std::make_unique<ClientRunner>(app::subsystems());
        ASSERT_TRUE(runner->start({"tandreviel", "tandreviel"}));
        settle();
        const QDate first = today.addDays(-2);
        for (auto [key, value] : std::initializer_list<std::pair<const char*, int>>{
                 {"YearStr", first.year()}, {"MonthStr", first.month()}, {"DayStr", first.day()},
                 {"YearEnd", today.year()}, {"MonthEnd", today.month()}, {"DayEnd", today.day()},
                 {"CardStart", 0}, {"CardEnd", 100}})
            platform::WriteProfileInt("Settings", key, value);
    }
    void TearDown() override
    {
        if (runner)
            runner->finish();
    }
    CMainFrame& frame() { return *runner->frame(); }
    bool choose(const QStringList& path)
    {
        const bool ok = chooseMenu(&frame(), path);
        settle();
        return ok;
    }
    QMdiSubWindow* listWindow(int mode)
    {
        for (QMdiSubWindow* w : frame().mdiArea()->subWindowList())
            if (auto* v = w->findChild<CMsgView*>(); v && v->document().viewMode() == mode)
                return w;
        return nullptr;
    }
    CMsgView* listView(int mode)
    {
        QMdiSubWindow* w = listWindow(mode);
        return w ? w->findChild<CMsgView*>() : nullptr;
    }
    // The row of the list whose column holds text; -1 when none does.
    static int rowOf(CMsgView& v, int column, const QString& text)
    {
        for (int r = 0; r < v.list().rowCount(); ++r)
            if (v.list().cellText(r, column).trimmed() == text)
                return r;
        return -1;
    }
    QString dayName() const { return today.toString(QStringLiteral("yyyyMMdd")); }
    // Monitor > Transactions on yesterday's event file: its list the current window.
    bool openYesterdaysList()
    {
        const QString day = today.addDays(-1).toString(QStringLiteral("yyyyMMdd"));
        chooser.answer(site.q(site.server() / (day.toStdString() + ".msg")));
        if (!choose({"Monitor", "Transactions..."}))
            return false;
        QMdiSubWindow* current = frame().mdiArea()->currentSubWindow();
        CMsgView* view = current ? current->findChild<CMsgView*>() : nullptr;
        return view && view->document().viewMode() == 0 && view->document().path().contains(day);
    }
    // A site's own card holder whose name code page 1252 lacks: user 2, "\u9673\u5927\u6587".
    void nameUserTwoOutsideCodePage()
    {
        const RunResult patch = run({python(), "-c",
                                     "import sys\n"
                                     "f=open(sys.argv[1],'r+b'); f.seek(2*576+56)\n"
                                     "f.write('\u9673\u5927\u6587'.encode('utf-16-le').ljust(64,b'\\0'))",
                                     (site.data() / "Default.usr").string()});
        ASSERT_EQ(patch.exitCode, 0) << patch.err;
    }
    // A text file's non-empty lines as Python reads them in code page 1252: how many, how many
    // hold "???", how many hold "Ada Lindqvist".
    static std::string rowsAsCodePage1252Reads(const std::filesystem::path& file)
    {
        const RunResult r = run({python(), "-c",
                                 "import sys\n"
                                 "t=open(sys.argv[1],'rb').read().decode('cp1252')\n"
                                 "rows=[l for l in t.split('\\r\\n') if l]\n"
                                 "print(len(rows), sum('?'*3 in l for l in rows), sum('Ada Lindqvist' in l for l in rows))",
                                 file.string()});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        return r.out;
    }
    // The box said of rows the code page 1252 could not hold, in the files given.
    static QString notInCodePage(int rows, int of, const QStringList& files)
    {
        return QStringLiteral("%1 of the %2 rows hold text that code page 1252 cannot write: those characters were "
                              "written as \"?\" in %3.")
            .arg(rows)
            .arg(of)
            .arg(files.join(QStringLiteral(", ")));
    }
};

// "h:mm" or "h:mm*count" as minutes.
int minutesOf(const QString& cell)
{
    const QStringList hm = cell.section(QLatin1Char('*'), 0, 0).trimmed().split(QLatin1Char(':'));
    return hm.size() == 2 ? hm[0].toInt() * 60 + hm[1].toInt() : -1;
}

// The cells of a list's column whose text is wider than the column shows (its margins beside it).
QStringList cutCells(CMsgView& v, int column)
{
    QStringList cut;
    const QFontMetrics fm(v.font());
    for (int r = 0; r < v.list().rowCount(); ++r) {
        const QString text = v.list().cellText(r, column);
        if (fm.horizontalAdvance(text) + 6 > v.columnWidth(column))
            cut << text;
    }
    return cut;
}

// The column of a list whose heading is that text; -1 when none is.
int columnOf(CMsgView& v, const QString& heading)
{
    for (int c = 0; c < v.list().columnCount(); ++c)
        if (v.list().headerData(c, Qt::Horizontal, Qt::DisplayRole).toString() == heading)
            return c;
    return -1;
}

}  // namespace

// Yesterday's Daily Report, as the demo seeds it, shows each card holder's first and last
// punch as Transactions lists them, with the results its duty table gives: Reflash, which
// computes the day again, changes no row.
TEST_F(DemoDays, DailyReportAgreesWithTransactionsWithoutReflash)
{
    seed();
    start();
    ASSERT_TRUE(openYesterdaysList());
    QMdiSubWindow* eventsWindow = frame().mdiArea()->currentSubWindow();
    ASSERT_NE(eventsWindow, nullptr);
    CMsgView* events = eventsWindow->findChild<CMsgView*>();
    ASSERT_NE(events, nullptr);
    const int timeColumn = columnOf(*events, res::str(10239)), userColumn = columnOf(*events, res::str(10241));
    ASSERT_GE(timeColumn, 0);
    ASSERT_GE(userColumn, 0);
    // Each card holder's first and last access of the day, "hh:mm".
    std::map<int, std::pair<QString, QString>> punched;
    for (int r = 0; r < events->list().rowCount(); ++r) {
        bool number = false;
        const int user = events->list().cellText(r, userColumn).trimmed().left(5).toInt(&number);
        if (!number)
            continue;
        const QString at = events->list().cellText(r, timeColumn).trimmed().left(5);
        auto [it, fresh] = punched.try_emplace(user, at, at);
        it->second.first = std::min(it->second.first, at);
        it->second.second = std::max(it->second.second, at);
    }
    ASSERT_EQ(punched.size(), 3u);
    keep(eventsWindow, "demo-days-yesterdays-transactions.png");

    const QString day = today.addDays(-1).toString(QStringLiteral("yyyyMMdd"));
    chooser.answer(site.q(site.server() / (day.toStdString() + ".dut")));
    ASSERT_TRUE(choose({"Report", "Daily Report"}));
    CMsgView* daily = listView(1);
    ASSERT_NE(daily, nullptr);
    const auto rows = [&] {
        std::vector<QStringList> out;
        for (int r = 0; r < daily->list().rowCount(); ++r) {
            QStringList cells;
            for (int c = 0; c < daily->list().columnCount(); ++c)
                cells << daily->list().cellText(r, c);
            out.push_back(cells);
        }
        return out;
    };
    const std::vector<QStringList> before = rows();
    for (const auto& [user, times] : punched) {
        SCOPED_TRACE(user);
        const int row = rowOf(*daily, 0, QString::asprintf("%04d", user));
        ASSERT_GE(row, 0);
        EXPECT_EQ(daily->list().cellText(row, 10).trimmed(), times.first);
        EXPECT_EQ(daily->list().cellText(row, 11).trimmed(), times.second);
    }
    // Late, leaving early and overtime, as the duty table of 08:00 to 17:00 gives them.
    EXPECT_EQ(daily->list().cellText(rowOf(*daily, 0, "0000"), 3).trimmed(), QStringLiteral("00:12"));
    EXPECT_EQ(daily->list().cellText(rowOf(*daily, 0, "0001"), 4).trimmed(), QStringLiteral("00:25"));
    EXPECT_EQ(daily->list().cellText(rowOf(*daily, 0, "0002"), 5).trimmed(), QStringLiteral("01:30"));
    keep(listWindow(1), "demo-days-yesterdays-daily-report.png");

    ASSERT_TRUE(choose({"Monitor", "Reflash Daily Time and Attendance"}));
    daily = listView(1);
    ASSERT_NE(daily, nullptr);
    EXPECT_EQ(rows(), before);
}

// Reflash reads the day again where the operator reads it: the card holders' rows the report
// showed stay in view (as written, the load's move to its last row scrolled the report away to
// the empty rows of users without a card).
TEST_F(DemoDays, ReflashKeepsTheCardHoldersInView_LastRowNotAsWritten)
{
    seed();
    start();
    const QString day = today.addDays(-1).toString(QStringLiteral("yyyyMMdd"));
    chooser.answer(site.q(site.server() / (day.toStdString() + ".dut")));
    ASSERT_TRUE(choose({"Report", "Daily Report"}));
    CMsgView* daily = listView(1);
    ASSERT_NE(daily, nullptr);
    frame().mdiArea()->setActiveSubWindow(listWindow(1));
    settle();
    const auto shown = [&](const char* user) {
        const int row = rowOf(*daily, 0, QString::fromLatin1(user));
        return row >= 0 && daily->visualRect(daily->model()->index(row, 0)).intersects(daily->viewport()->rect());
    };
    // More rows than the window shows: a move to the last one leaves the card holders.
    ASSERT_GT(daily->list().rowCount(), daily->viewport()->height() / std::max(1, daily->rowHeight(0)));
    for (const char* user : {"0000", "0001", "0002"})
        ASSERT_TRUE(shown(user)) << user;
    ASSERT_TRUE(choose({"Monitor", "Reflash Daily Time and Attendance"}));
    daily = listView(1);
    ASSERT_NE(daily, nullptr);
    for (const char* user : {"0000", "0001", "0002"})
        EXPECT_TRUE(shown(user)) << user;
    keep(listWindow(1), "demo-days-daily-report-after-reflash.png");
}

// The names a report shows are whole however long the operator typed them (the lists' widths
// are widened to them), and the Salary Table's dates beside their spin buttons.
TEST_F(DemoDays, ReportNamesAndSalaryDatesAreWhole_NameColumnWidthsNotAsWritten)
{
    seed();
    // User 2 moves to "Customer Service", the demo's longest department name.
    const RunResult moved = run({python(), "-c",
                                 "import sys\n"
                                 "f=open(sys.argv[1],'r+b'); f.seek(2*576+129); f.write(bytes([4]))",
                                 (site.data() / "Default.usr").string()});
    ASSERT_EQ(moved.exitCode, 0) << moved.err;
    start();

    const QString day = today.addDays(-1).toString(QStringLiteral("yyyyMMdd"));
    chooser.answer(site.q(site.server() / (day.toStdString() + ".dut")));
    ASSERT_TRUE(choose({"Report", "Daily Report"}));
    CMsgView* daily = listView(1);
    ASSERT_NE(daily, nullptr);
    ASSERT_GE(rowOf(*daily, 1, QStringLiteral("Chloé Marchand")), 0);
    EXPECT_TRUE(cutCells(*daily, 1).isEmpty()) << cutCells(*daily, 1).join(", ").toStdString();
    keep(listWindow(1), "demo-days-daily-names.png");

    ASSERT_TRUE(choose({"Report", "Sum Report"}));
    CMsgView* sum = listView(3);
    ASSERT_NE(sum, nullptr);
    EXPECT_EQ(sum->list().cellText(rowOf(*sum, 0, QStringLiteral("0002")), 3), QStringLiteral("Customer Service"));
    EXPECT_TRUE(cutCells(*sum, 3).isEmpty()) << cutCells(*sum, 3).join(", ").toStdString();
    keep(listWindow(3), "demo-days-sum-departments.png");

    ASSERT_TRUE(choose({"Setup", "Salary Edit"}));
    QWidget* salary = frame().editor(cmd::SalaryEdit);
    ASSERT_NE(salary, nullptr);
    const QList<QDateEdit*> dates = salary->findChildren<QDateEdit*>();
    ASSERT_EQ(dates.size(), 3);
    for (QDateEdit* date : dates) {
        auto* field = date->findChild<QLineEdit*>();
        ASSERT_NE(field, nullptr);
        for (int d = 0; d < 7; ++d) {  // every weekday's name
            date->setDate(QDate(2024, 9, 1 + d));
            // A line edit keeps 2 pixels of its width free on each side of its text.
            EXPECT_GE(field->width() - 4, QFontMetrics(field->font()).horizontalAdvance(field->text()))
                << date->objectName().toStdString() << " " << field->text().toStdString();
        }
    }
    keep(salary, "demo-days-salary-dates.png");
    salary->findChild<QPushButton*>("2")->click();
    settle();
}

// The Sum Report reads the leave kinds the Options dialog shows ticked until the operator saves
// others (the document's own default of none summed nothing at all), so it lists the users the
// Month Report shows for the same days, with the same duty time; the Month Report closes with
// the pay of the salary computation (base pay, less the insurance shares).
TEST_F(DemoDays, SumAndMonthReportsAgreeOnTheDemoDays_SumKindsDefaultDeviatesFromTheDocumentDefault)
{
    seed();
    start();

    // The operator's pay for user 0: 200 an hour, a base pay of 30,000.
    ASSERT_TRUE(choose({"Setup", "Salary Edit"}));
    auto* salary = qobject_cast<CDlgSalary*>(frame().editor(cmd::SalaryEdit));
    ASSERT_NE(salary, nullptr);
    ASSERT_EQ(salary->currentUser(), 0);
    salary->findChild<QLineEdit*>("1584")->setText("200");
    salary->findChild<QLineEdit*>("1606")->setText("30000");
    salary->findChild<QPushButton*>("1")->click();
    keep(salary, "demo-days-salary.png");
    salary->findChild<QPushButton*>("2")->click();
    settle();

    ASSERT_TRUE(choose({"Report", "Sum Report"}));
    CMsgView* sum = listView(3);
    ASSERT_NE(sum, nullptr);
    keep(listWindow(3), "demo-days-sum-report.png");
    // Users 0 to 2 worked on the demo's days; the others have nothing to add up.
    ASSERT_EQ(sum->list().rowCount(), 3);
    const int sumRow = rowOf(*sum, 0, QStringLiteral("0000"));
    ASSERT_GE(sumRow, 0);
    EXPECT_EQ(sum->list().cellText(sumRow, 1), QStringLiteral("Ada Lindqvist"));
    EXPECT_EQ(minutesOf(sum->list().cellText(sumRow, 4)), 450 + 438) << sum->list().cellText(sumRow, 4).toStdString();
    EXPECT_EQ(minutesOf(sum->list().cellText(sumRow, 5)), 12) << sum->list().cellText(sumRow, 5).toStdString();

    platform::WriteProfileInt("Settings", "CardStart", 0);
    platform::WriteProfileInt("Settings", "CardEnd", 0);
    chooser.answer(site.q(site.dir() / "month.xlsx"));
    ASSERT_TRUE(choose({"Report", "Month Report"}));
    CMsgView* month = listView(2);
    ASSERT_NE(month, nullptr);
    keep(listWindow(2), "demo-days-month-report.png");
    // User 0's department is "R&D": its tab shows the name as stored, no letter taken for a
    // shortcut ("&&" is how a tab shows one "&").
    auto* tabs = frame().mdiArea()->findChild<QTabBar*>();
    ASSERT_NE(tabs, nullptr);
    const int tab = int(frame().mdiArea()->subWindowList(QMdiArea::CreationOrder).indexOf(listWindow(2)));
    ASSERT_GE(tab, 0);
    EXPECT_TRUE(pumpUntil(
        [&] { return tabs->tabText(tab).contains(QStringLiteral("(0000:ADA LINDQVIST E-0001 R&&D)")); }, 10000))
        << tabs->tabText(tab).toStdString();
    keep(tabs, "demo-days-month-report-tab.png");
    const int hours = rowOf(*month, 0, QStringLiteral("Hours"));
    ASSERT_GE(hours, 0);
    EXPECT_EQ(minutesOf(month->list().cellText(hours, 4)), minutesOf(sum->list().cellText(sumRow, 4)));
    EXPECT_EQ(minutesOf(month->list().cellText(hours, 1)), minutesOf(sum->list().cellText(sumRow, 5)));
    // Within the allowances, no overtime: the base pay less the own shares of grade 0
    // (15,840): health 0.0491 x 15,840 x 0.3 = 233, labour 0.095 x 15,840 x 0.2 = 301.
    const int pay = rowOf(*month, 0, QStringLiteral("Salary"));
    ASSERT_GE(pay, 0);
    EXPECT_EQ(month->list().cellText(pay, 4).trimmed(), QStringLiteral("29466.00"));
}

// The Month Report's rows after the days are labelled in its first column ("Health Ins SelfPay",
// "Labor Ins. SelfPay"): they show whole, as does each tab's title, the Month Report's long one
// among the other lists' (the column kept its date width and the tabs cut their titles short).
TEST_F(DemoDays, MonthReportRowLabelsAndLongTabTitlesAreWhole)
{
    seed();
    start();
    ASSERT_TRUE(choose({"Report", "Sum Report"}));
    platform::WriteProfileInt("Settings", "CardStart", 0);
    platform::WriteProfileInt("Settings", "CardEnd", 0);
    chooser.answer(site.q(site.dir() / "month.xlsx"));
    ASSERT_TRUE(choose({"Report", "Month Report"}));
    CMsgView* month = listView(2);
    ASSERT_NE(month, nullptr);
    for (uint32_t label : {10348u, 10350u})
        EXPECT_GE(rowOf(*month, 0, res::str(label)), 0) << res::str(label).toStdString();
    EXPECT_TRUE(cutCells(*month, 0).isEmpty()) << cutCells(*month, 0).join(", ").toStdString();
    keep(listWindow(2), "demo-days-month-report-labels.png");

    auto* tabs = frame().mdiArea()->findChild<QTabBar*>();
    ASSERT_NE(tabs, nullptr);
    const int tab = int(frame().mdiArea()->subWindowList(QMdiArea::CreationOrder).indexOf(listWindow(2)));
    ASSERT_TRUE(pumpUntil([&] { return tabs->tabText(tab).contains(QStringLiteral("ADA LINDQVIST")); }, 10000));
    settle();
    QStringList cut;
    const QFontMetrics fm(tabs->font());
    for (int i = 0; i < tabs->count(); ++i) {
        int room = tabs->tabRect(i).width();
        for (auto side : {QTabBar::LeftSide, QTabBar::RightSide})
            if (QWidget* button = tabs->tabButton(i, side))
                room -= button->width();
        const QString text = tabs->tabText(i).replace(QStringLiteral("&&"), QStringLiteral("&"));
        if (fm.horizontalAdvance(text) > room)
            cut << QStringLiteral("%1 (%2 in %3)").arg(text).arg(fm.horizontalAdvance(text)).arg(room);
    }
    EXPECT_TRUE(cut.isEmpty()) << cut.join(", ").toStdString();
    keep(&frame(), "demo-days-month-report-tabs.png");
}

// File > BackUp closes every window while the files are copied and opens each again when the
// dialog closes (not so as written: the windows stay closed). Month Report > Save opens one tab
// per card holder over the three demo days; after BackUp left by Exit every tab comes back with
// its own card holder, days and rows, in its place, and the current one is current again (as it
// stood, each came back as the first card holder's report over today only).
TEST_F(DemoDays, BackUpGivesBackEveryMonthReportAsItWas_ReopenNotAsWritten)
{
    seed();
    start();
    chooser.answer(site.q(site.dir() / "month.xlsx"));
    ASSERT_TRUE(choose({"Report", "Month Report"}));
    auto* tabs = frame().mdiArea()->findChild<QTabBar*>();
    ASSERT_NE(tabs, nullptr);
    const auto titles = [&] {
        QStringList t;
        for (int i = 0; i < tabs->count(); ++i)
            t << tabs->tabText(i);
        return t;
    };
    // Each window's rows, in the window order.
    const auto contents = [&] {
        QStringList all;
        for (QMdiSubWindow* w : frame().mdiArea()->subWindowList()) {
            QStringList rows;
            if (auto* v = w->findChild<CMsgView*>())
                for (int r = 0; r < v->list().rowCount(); ++r)
                    for (int c = 0; c < v->list().columnCount(); ++c)
                        rows << v->list().cellText(r, c).trimmed();
            all << rows.join(QLatin1Char('|'));
        }
        return all;
    };
    const auto reports = [](const QStringList& t) {
        return std::count_if(t.begin(), t.end(), [](const QString& s) { return s.contains(QStringLiteral("(000")); });
    };
    ASSERT_TRUE(pumpUntil([&] { return reports(titles()) >= 3; }, 10000)) << titles().join("\n").toStdString();
    // Another report's tab is the current one: the last opened is.
    ASSERT_TRUE(tabs->currentIndex() > 0);
    tabs->setCurrentIndex(tabs->count() - 2);
    settle();
    const QStringList before = titles(), rowsBefore = contents();
    const int currentBefore = tabs->currentIndex();
    ASSERT_TRUE(before.join("").contains(QStringLiteral("ADA LINDQVIST")));

    // The backup dialog is left by its Exit button: nothing is copied.
    bool chosen = false;
    ASSERT_TRUE(leavingBackupDialog([&] { chosen = choose({"File", "BackUp Re.."}); }));
    ASSERT_TRUE(chosen);
    pumpUntil([&] { return titles() == before; }, 10000);
    std::printf("tabs before BackUp:\n  %s\nafter:\n  %s\n", qUtf8Printable(before.join("\n  ")),
                qUtf8Printable(titles().join("\n  ")));
    EXPECT_EQ(titles(), before);
    EXPECT_EQ(contents(), rowsBefore);
    EXPECT_EQ(tabs->currentIndex(), currentBefore);
    keep(tabs, "demo-days-month-report-tabs-after-backup.png");
}

// After a Daily Report, Monitor > Previous and Next on today's list and a saved Month Report,
// File > BackUp Re.. > Backup gives today's list back as today's: titled with today, live (an
// event the server logs afterwards shows in it), and Monitor > Transactions on today's file makes
// it the current window. As it stood it came back titled and filled as yesterday's, not live,
// and Transactions on today's file opened no tab of today's.
TEST_F(DemoDays, BackUpGivesBackTodaysLiveListAsTodays_ReopenNotAsWritten)
{
    seed();
    start();
    const QString todayFile = site.q(site.server() / (dayName().toStdString() + ".msg"));
    const auto todaysWindows = [&] {
        QList<QMdiSubWindow*> found;
        for (QMdiSubWindow* w : frame().mdiArea()->subWindowList())
            if (auto* v = w->findChild<CMsgView*>(); v && v->document().viewMode() == 0 &&
                                                     QFileInfo(v->document().path()) == QFileInfo(todayFile))
                found << w;
        return found;
    };
    ASSERT_EQ(todaysWindows().size(), 1);
    QMdiSubWindow* todays = todaysWindows().front();
    const QString todaysTitle = todays->windowTitle();
    const QString yesterday = today.addDays(-1).toString(QStringLiteral("yyyyMMdd"));
    // Today's list, opened at the start, is the current window: Monitor's commands act on it.
    ASSERT_TRUE(pumpUntil([&] { return frame().mdiArea()->currentSubWindow() == todays; }, 10000));
    ASSERT_TRUE(choose({"Monitor", "Previous"}));
    ASSERT_NE(frame().mdiArea()->currentSubWindow(), todays) << "yesterday's list is current";
    ASSERT_TRUE(choose({"Monitor", "Next"}));
    ASSERT_EQ(frame().mdiArea()->currentSubWindow(), todays);
    chooser.answer(site.q(site.server() / (yesterday.toStdString() + ".dut")));
    ASSERT_TRUE(choose({"Report", "Daily Report"}));
    ASSERT_NE(listView(1), nullptr);
    chooser.answer(site.q(site.dir() / "month.xlsx"));
    ASSERT_TRUE(choose({"Report", "Month Report"}));
    auto* tabs = frame().mdiArea()->findChild<QTabBar*>();
    ASSERT_NE(tabs, nullptr);
    const auto titles = [&] {
        QStringList t;
        for (int i = 0; i < tabs->count(); ++i)
            t << tabs->tabText(i);
        return t;
    };
    ASSERT_TRUE(pumpUntil([&] { return titles().join("").count(QStringLiteral("(000")) >= 3; }, 10000))
        << titles().join("\n").toStdString();
    const QStringList before = titles();
    ASSERT_EQ(before.count(todaysTitle), 1) << before.join("\n").toStdString();

    // In the backup dialog a folder of its own is chosen (File Path), then Backup copies the
    // stores there; the box that says so is answered and the dialog closes by itself.
    const std::filesystem::path backupTo = site.dir() / "backup";
    std::filesystem::create_directories(backupTo);
    bool came = false, chosen = false, clicked = false;
    QTimer backup;
    QObject::connect(&backup, &QTimer::timeout, [&] {
        QWidget* w = QApplication::activeModalWidget();
        if (clicked || !w || w->objectName() != QStringLiteral("1704"))
            return;
        came = clicked = true;
        chooser.answer(site.q(backupTo));
        w->findChild<QPushButton*>(QStringLiteral("1792"))->click();
        w->findChild<QPushButton*>(QStringLiteral("1"))->click();
    });
    backup.start(20);
    chosen = choose({"File", "BackUp Re.."});
    backup.stop();
    ASSERT_TRUE(chosen);
    ASSERT_TRUE(came);
    pumpUntil([&] { return titles() == before; }, 10000);
    EXPECT_EQ(titles(), before);
    ASSERT_EQ(todaysWindows().size(), 1);
    todays = todaysWindows().front();
    EXPECT_EQ(todays->windowTitle(), todaysTitle);
    CMsgView* live = todays->findChild<CMsgView*>();
    ASSERT_NE(live, nullptr);
    EXPECT_EQ(QDate(live->document().year, live->document().month, live->document().day), today);

    // The server logs an access of user 0 at the front door now: the list shows it.
    const int rowsBefore = live->list().rowCount();
    const RunResult logged = run({python(), "-c",
                                  "import datetime,struct,sys\n"
                                  "d=datetime.datetime.now(); r=bytearray(100)\n"
                                  "struct.pack_into('<BBB7B',r,0,34,11,1,0,d.minute,d.hour,d.isoweekday()%7+1,d.day,"
                                  "d.month,d.year-2000)\n"
                                  "struct.pack_into('>H',r,11,0); r[92],r[96],r[98]=1,1,1\n"
                                  "open(sys.argv[1],'ab').write(r)",
                                  todayFile.toStdString()});
    ASSERT_EQ(logged.exitCode, 0) << logged.err;
    EXPECT_TRUE(pumpUntil([&] { return live->list().rowCount() > rowsBefore; }, 20000))
        << "today's list is not live: " << rowsBefore << " rows";

    // Transactions on today's file: today's list is the current window.
    frame().mdiArea()->setActiveSubWindow(listWindow(1));
    ASSERT_TRUE(pumpUntil([&] { return frame().mdiArea()->currentSubWindow() == listWindow(1); }, 10000));
    chooser.answer(todayFile);
    ASSERT_TRUE(choose({"Monitor", "Transactions..."}));
    ASSERT_NE(frame().mdiArea()->currentSubWindow(), nullptr);
    EXPECT_EQ(frame().mdiArea()->currentSubWindow(), todays);
    EXPECT_EQ(frame().mdiArea()->currentSubWindow()->windowTitle(), todaysTitle);
    EXPECT_EQ(todaysWindows().size(), 1);
    keep(&frame(), "demo-days-todays-list-after-backup.png");
}

// Save To Text with the Excel filter and the proposed bare name writes the workbook under the
// name with ".xlsx"; the text filter writes ".txt".
TEST_F(DemoDays, SaveToTextGivesABareNameTheChosenFiltersExtension)
{
    seed();
    start();
    frame().mdiArea()->closeAllSubWindows();
    settle();
    ASSERT_TRUE(choose({"Report", "Sum Report"}));
    ASSERT_NE(listWindow(3), nullptr);
    frame().mdiArea()->setActiveSubWindow(listWindow(3));
    settle();
    const QDate first = today.addDays(-2);
    const QString name = QStringLiteral("SUM%1_%2").arg(first.toString(QStringLiteral("yyyyMMdd")), dayName());
    const QString sheet = name.mid(3);
    const struct {
        const char* filter;
        const char* extension;
    } cases[] = {{"Excel File(xlsx) (*.xlsx)", "xlsx"}, {"Output text file(*.txt) (*.txt)", "txt"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.filter);
        const std::filesystem::path bare = site.data() / name.toStdString();
        const std::filesystem::path chosen = site.data() / (name.toStdString() + "." + c.extension);
        std::filesystem::remove(chosen);
        chooser.answer(platform::ChooserService::SaveChoice{site.q(bare), QString::fromLatin1(c.filter)});
        boxes.clear();
        ASSERT_TRUE(choose({"Monitor", "Save To Text"}));
        ASSERT_FALSE(chooser.requests().empty());
        EXPECT_EQ(chooser.requests().back().start.toStdString(), bare.string());
        EXPECT_FALSE(std::filesystem::exists(bare));
        ASSERT_TRUE(std::filesystem::exists(chosen));
        EXPECT_TRUE(boxes.boxes().empty()) << boxes.lastText().toStdString();
        if (std::string(c.extension) == "xlsx") {
            const RunResult r = run({python(), "-c",
                                     "import io,sys,openpyxl\n"
                                     "b=openpyxl.load_workbook(io.BytesIO(open(sys.argv[1],'rb').read()),read_only=True)\n"
                                     "ws=b.worksheets[0]\n"
                                     "rows=list(ws.iter_rows(values_only=True))\n"
                                     "print(ws.title, len(rows), rows[1][1])",
                                     chosen.string()});
            ASSERT_EQ(r.exitCode, 0) << r.err;
            EXPECT_EQ(r.out, sheet.toStdString() + " 4 Ada Lindqvist\n");
        } else {
            EXPECT_TRUE(readFile(chosen).starts_with("Num   ,Name")) << readFile(chosen).substr(0, 40);
        }
    }
    keep(listWindow(3), "demo-days-save-to-text.png");
}

// The demo's card holders' names fit its code page (1252 on a UTF-8 desktop); a name that does
// not is written as "?" in a text export, and the box says how many rows and which code page.
TEST_F(DemoDays, TextExportSaysWhichRowsItsCodePageCannotHold)
{
    seed();
    const RunResult names = run({python(), "-c",
                                 "import sys\n"
                                 "b=open(sys.argv[1],'rb').read()\n"
                                 "bad=[]\n"
                                 "for n in range(50):\n"
                                 " name=b[n*576+56:n*576+120].decode('utf-16-le').split('\\0')[0]\n"
                                 " try: name.encode('cp1252')\n"
                                 " except UnicodeEncodeError: bad.append(name)\n"
                                 "print(bad)",
                                 (site.data() / "Default.usr").string()});
    ASSERT_EQ(names.exitCode, 0) << names.err;
    EXPECT_EQ(names.out, "[]\n");

    nameUserTwoOutsideCodePage();
    start();
    ASSERT_TRUE(choose({"Report", "Sum Report"}));
    ASSERT_NE(listWindow(3), nullptr);
    ASSERT_EQ(listView(3)->list().rowCount(), 3);
    frame().mdiArea()->setActiveSubWindow(listWindow(3));
    settle();
    const std::filesystem::path out = site.data() / "sum.txt";
    chooser.answer(site.q(out));
    boxes.clear();
    ASSERT_TRUE(choose({"Monitor", "Save To Text"}));
    ASSERT_EQ(boxes.boxes().size(), 1u);
    EXPECT_EQ(boxes.lastText(), QStringLiteral("1 of the 3 rows hold text that code page 1252 cannot write: those "
                                               "characters were written as \"?\" in %1. An Excel file (xlsx) keeps "
                                               "every name.")
                                    .arg(site.q(out)));
    keepBox(boxes.lastText(), "demo-days-code-page-box.png");
    const std::string text = readFile(out);
    EXPECT_NE(text.find("Ada Lindqvist"), std::string::npos);
    EXPECT_NE(text.find("???"), std::string::npos);
}

// Files to Text on today's list reads yesterday's file through the list's document; the list
// shows today again afterwards, and File > BackUp Re.. gives it back as today's (as it stood the
// document was left on yesterday's file: the list came back titled and filled as yesterday's).
TEST_F(DemoDays, FilesToTextLeavesTodaysListOnToday_NotAsWritten)
{
    seed();
    start();
    const QString todayFile = site.q(site.server() / (dayName().toStdString() + ".msg"));
    const auto todays = [&]() -> CMsgView* {
        for (QMdiSubWindow* w : frame().mdiArea()->subWindowList())
            if (auto* v = w->findChild<CMsgView*>(); v && v->document().viewMode() == 0 &&
                                                     QFileInfo(v->document().path()) == QFileInfo(todayFile))
                return v;
        return nullptr;
    };
    ASSERT_NE(todays(), nullptr);
    ASSERT_TRUE(pumpUntil([&] { return frame().mdiArea()->currentSubWindow() != nullptr; }, 10000));
    const QString title = frame().mdiArea()->currentSubWindow()->windowTitle();
    const QDate yesterday = today.addDays(-1);
    onNextModal([&](QWidget* w) {
        for (const char* id : {"1534", "1533"})
            w->findChild<QDateEdit*>(id)->setDate(yesterday);
        w->findChild<QPushButton*>("1")->click();
    });
    ASSERT_TRUE(choose({"Monitor", "Files to Text"}));
    ASSERT_TRUE(std::filesystem::exists(site.data() / ("MSG" + yesterday.toString(QStringLiteral("yyyyMMdd")).toStdString() + ".TXT")));
    CMsgView* live = todays();
    ASSERT_NE(live, nullptr) << "today's list's document was left on another day";
    EXPECT_EQ(QDate(live->document().year, live->document().month, live->document().day), today);

    bool chosen = false;
    ASSERT_TRUE(leavingBackupDialog([&] { chosen = choose({"File", "BackUp Re.."}); }));
    ASSERT_TRUE(chosen);
    ASSERT_TRUE(pumpUntil([&] { return todays() != nullptr; }, 10000)) << "today's list did not come back";
    QString after;
    for (QMdiSubWindow* w : frame().mdiArea()->subWindowList())
        if (w->isAncestorOf(todays()))
            after = w->windowTitle();
    EXPECT_EQ(after, title);
}

// Files to Text and Time Attendance Export Format (the name among its items) write yesterday's
// list, six accesses of which two are user 2's, to the day's text files; the two rows whose name
// code page 1252 lacks are written with "?" and said. Files to Text's rules show no message at
// its end.
TEST_F(DemoDays, DayTextExportsSayWhichRowsTheirCodePageCannotHold_FilesToTextNotAsWritten)
{
    seed();
    nameUserTwoOutsideCodePage();
    start();
    ASSERT_TRUE(openYesterdaysList());
    const QDate yesterday = today.addDays(-1);
    const std::string day = yesterday.toString(QStringLiteral("yyyyMMdd")).toStdString();
    const struct {
        const char* command;
        std::string file;  // in the data folder
        int nameItem;      // the item combo that takes the name (0: none)
        const char* shot;
    } cases[] = {{"Files to Text", "MSG" + day + ".TXT", 0, "demo-days-files-to-text"},
                 // The seventh item, skipped by default.
                 {"Time Attendance Export Format", day + ".txt", 1814, "demo-days-attendance-export"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        onNextModal([&](QWidget* w) {
            for (const char* id : {"1534", "1533"})
                w->findChild<QDateEdit*>(id)->setDate(yesterday);
            if (c.nameItem)
                w->findChild<QComboBox*>(QString::number(c.nameItem))->setCurrentIndex(10);
            // The dialog fits its screen (the tests' is smaller than 1024 x 768); its form scrolls.
            const QRect room = w->screen()->availableGeometry();
            EXPECT_LE(w->width(), std::min(room.width(), 1024)) << c.command;
            EXPECT_LE(w->height(), std::min(room.height(), 768)) << c.command;
            keep(w, (std::string(c.shot) + ".png").c_str());
            w->findChild<QPushButton*>("1")->click();
        });
        boxes.clear();
        ASSERT_TRUE(choose({"Monitor", c.command}));
        const std::filesystem::path out = site.data() / c.file;
        ASSERT_TRUE(std::filesystem::exists(out));
        ASSERT_EQ(boxes.boxes().size(), 1u) << boxes.lastText().toStdString();
        EXPECT_EQ(boxes.lastText(), notInCodePage(2, 6, {site.q(out)}));
        keepBox(boxes.lastText(), (std::string(c.shot) + "-box.png").c_str());
        // Every row, the two names as "???".
        EXPECT_EQ(rowsAsCodePage1252Reads(out), "6 2 2\n");
    }
}
