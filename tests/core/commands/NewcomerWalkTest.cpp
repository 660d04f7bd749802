// What a new operator meets in the demo's client, walked through the menus: no date range
// proposed backwards (and one set backwards is refused with a message), no command that does
// nothing without a word, and lists whose headings and times are not cut. Each dialog or window
// is kept as a screenshot in the artifacts folder.
#include "core/CClientApp.h"
#include "core/CoreState.h"
#include "core/CommandTable.h"
#include "core/ui/CMainFrame.h"
#include "core/ui/ClientRunner.h"
#include "tests/common/ClientTestSupport.h"
#include "tests/common/MenuActions.h"

#include "app/Subsystems.h"
#include "monitor/ui/CMsgView.h"

#include "platform/Clock.h"
#include "platform/MessageService.h"
#include "platform/Registry.h"
#include "platform/gui/Choosers.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QDateEdit>
#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFontMetrics>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPushButton>
#include <QStatusBar>
#include <QStyle>
#include <QTabBar>
#include <QTreeView>

using namespace clienttest;

namespace {

void settle(int ms = 50)
{
    clienttest::pumpFor(ms, true);
}

void keep(QWidget* w, const char* name)
{
    w->grab().save(QString::fromStdString((testsupport::artifactsDir() / name).string()));
}

template <class T>
T* child(QWidget* w, int id)
{
    return w->findChild<T*>(QString::number(id));
}

// The demo's client on 2 March 2026, its site (two areas, six controllers) on the stand-in, an
// administrator logged in and today's event list current. The shared start date of the lists
// has moved on to today while the end keeps the default of its first use, as after a day of use.
struct Newcomer : ::testing::Test {
    platform::ManualClock clock;
    Site site;
    std::unique_ptr<Standin> standin;
    platform::ScriptedMessageService boxes;
    std::unique_ptr<ClientRunner> runner;

    void SetUp() override
    {
        clock.set({2026, 3, 2, 9, 0, 0, 0});
        standin = std::make_unique<Standin>(
            "model", testsupport::readFile(testsupport::sourceDir() / "tests/peers/standin/demo-site.json"));
        site.configure(standin->port());
        platform::Registry& r = platform::Registry::instance();
        r.setInt("Settings", "YearStr", 2026);
        r.setInt("Settings", "MonthStr", 3);
        r.setInt("Settings", "DayStr", 2);
        r.setInt("Settings", "YearEnd", 2000);
        r.setInt("Settings", "MonthEnd", 1);
        r.setInt("Settings", "DayEnd", 31);
        runner = std::make_unique<ClientRunner>(app::subsystems());
        ASSERT_TRUE(runner->start({"tandreviel", "tandreviel"}));
        ASSERT_TRUE(todayCurrent());
    }
    void TearDown() override
    {
        if (runner)
            runner->finish();
    }
    CMainFrame& frame() { return *runner->frame(); }
    bool choose(const QStringList& path)
    {
        const bool ok = testsupport::chooseMenu(&frame(), path);
        settle();
        return ok;
    }
    // Today's list as the current window.
    bool todayCurrent()
    {
        for (QMdiSubWindow* w : frame().mdiArea()->subWindowList())
            if (auto* v = w->findChild<CMsgView*>(); v && v->document().viewMode() == 0) {
                frame().mdiArea()->setActiveSubWindow(w);
                settle();
                return true;
            }
        return false;
    }
    // The list window of that mode, null when none is open.
    QMdiSubWindow* listWindow(int mode)
    {
        for (QMdiSubWindow* w : frame().mdiArea()->subWindowList())
            if (auto* v = w->findChild<CMsgView*>(); v && v->document().viewMode() == mode)
                return w;
        return nullptr;
    }
    bool boxSaid(const QString& start) const
    {
        for (const auto& b : boxes.boxes())
            if (b.text.startsWith(start))
                return true;
        return false;
    }
};

const QDate kToday(2026, 3, 2);
const QString kBackwards = QStringLiteral(
    "The end date 2026/03/01 lies before the start date 2026/03/02: nothing was run. Choose an end date on or after "
    "the start date.");

}  // namespace

// The filter and Files to Text dialogs refuse a backward range with a message where their rules
// clamp the start or stay open without a word.
TEST_F(Newcomer, DateRangesAreProposedForwardAndABackwardOneIsRefusedWithAMessageUnlikeTheDialogRules)
{
    // Monitor > Options: the end proposed is the start's day; set backwards, OK is refused.
    QDate proposedEnd;
    bool stayed = false;
    QString said;
    onNextModal([&](QWidget* w) {
        proposedEnd = child<QDateEdit>(w, 1533)->date();
        keep(w, "newcomer-options.png");
        child<QDateEdit>(w, 1533)->setDate(kToday.addDays(-1));
        boxes.clear();
        child<QPushButton>(w, 33000)->click();
        said = boxes.lastText();
        stayed = w->isVisible();
        child<QPushButton>(w, 2)->click();
    });
    ASSERT_TRUE(choose({"Monitor", "Options"}));
    EXPECT_EQ(proposedEnd, kToday);
    EXPECT_EQ(said, kBackwards);
    EXPECT_TRUE(stayed);

    // Monitor > Files to Text: the same proposal, and Start on a backward range says why not.
    ASSERT_TRUE(todayCurrent());
    proposedEnd = {};
    said.clear();
    stayed = false;
    onNextModal([&](QWidget* w) {
        proposedEnd = child<QDateEdit>(w, 1533)->date();
        child<QDateEdit>(w, 1533)->setDate(kToday.addDays(-1));
        boxes.clear();
        child<QPushButton>(w, 1)->click();
        said = boxes.lastText();
        stayed = w->isVisible();
        keep(w, "newcomer-files-to-text.png");
        child<QPushButton>(w, 2)->click();
    });
    ASSERT_TRUE(choose({"Monitor", "Files to Text"}));
    EXPECT_EQ(proposedEnd, kToday);
    EXPECT_EQ(said, kBackwards);
    EXPECT_TRUE(stayed);

    // Monitor > Time Attendance Export Format: the end proposed is the begin's day.
    ASSERT_TRUE(todayCurrent());
    proposedEnd = {};
    onNextModal([&](QWidget* w) {
        proposedEnd = child<QDateEdit>(w, 1533)->date();
        keep(w, "newcomer-export-format.png");
        child<QPushButton>(w, 2)->click();
    });
    ASSERT_TRUE(choose({"Monitor", "Time Attendance Export Format"}));
    EXPECT_EQ(proposedEnd, kToday);

    // Monitor > Access Report: the report day is today's, whose file exists.
    ASSERT_TRUE(todayCurrent());
    QString dayButton;
    onNextModal([&](QWidget* w) {
        dayButton = child<QPushButton>(w, 2127)->text();
        keep(w, "newcomer-access-report.png");
        child<QPushButton>(w, 2)->click();
    });
    ASSERT_TRUE(choose({"Monitor", "Access Report"}));
    EXPECT_EQ(dayButton, "20260302.msg");

    // The report windows name the range they read, not the end's old default.
    ASSERT_TRUE(choose({"Monitor", "Multi-day View"}));
    ASSERT_NE(listWindow(4), nullptr);
    EXPECT_TRUE(listWindow(4)->windowTitle().endsWith("2026/03/02 -- 2026/03/02")) << listWindow(4)->windowTitle().toStdString();
    ASSERT_TRUE(choose({"Report", "Sum Report"}));
    ASSERT_NE(listWindow(3), nullptr);
    EXPECT_TRUE(listWindow(3)->windowTitle().endsWith("2026/03/02 -- 2026/03/02")) << listWindow(3)->windowTitle().toStdString();
    keep(listWindow(3), "newcomer-sum-report.png");
    ASSERT_TRUE(choose({"Report", "Insurance Report"}));
    ASSERT_NE(listWindow(7), nullptr);
    EXPECT_TRUE(listWindow(7)->windowTitle().endsWith("2026/03 -- 2026/03")) << listWindow(7)->windowTitle().toStdString();
    EXPECT_FALSE(boxSaid("Cann't Open"));
}

// Commands that did nothing or answered with a failure now say what happened or what to do:
// the anti-passback map on a controller that keeps none, the reader dialog's first controller,
// an on-duty hour of 99, and the report lists that are empty.
TEST_F(Newcomer, CommandsSayWhatHappenedOrWhatToDo)
{
    // Setup > Anti-Pass Map on controller 001 (a model that keeps no map): the dialog says so,
    // and Read answers with the not-supported message.
    QString hint;
    bool hintShown = false;
    onNextModal([&](QWidget* w) {
        auto* label = child<QLabel>(w, 1368);
        hintShown = label && label->isVisible();
        hint = label ? label->text() : QString();
        boxes.clear();
        child<QPushButton>(w, 1347)->click();
        keep(w, "newcomer-anti-pass-map.png");
        child<QPushButton>(w, 2)->click();
    });
    ASSERT_TRUE(choose({"Setup", "Anti-Pass Map"}));
    EXPECT_TRUE(hintShown);
    EXPECT_EQ(hint, "Controller 00:001 keeps no anti-passback map: choose a controller that keeps one (models 13 and 22).");
    EXPECT_TRUE(boxSaid("The selected Controller didn't support specified function !\nController 00:001"));

    // Monitor > Reader Status: the controller proposed takes door commands and is on line.
    boxes.clear();
    QString proposed;
    onNextModal([&](QWidget* w) {
        proposed = child<QComboBox>(w, 1697)->currentText();
        keep(w, "newcomer-reader-status.png");
        child<QPushButton>(w, 2)->click();
    });
    ASSERT_TRUE(choose({"Monitor", "Reader Status"}));
    EXPECT_TRUE(proposed.startsWith("004:")) << proposed.toStdString();
    EXPECT_FALSE(boxSaid("The selected Controller didn't support"));

    // Setup > Attendance: an on-duty hour of 99 is refused with a message; nothing is saved.
    ASSERT_TRUE(choose({"Setup", "Attendance"}));
    QWidget* duty = frame().editor(cmd::Attendance);
    ASSERT_NE(duty, nullptr);
    const auto dutyFile = [&] {
        std::string all;
        for (const auto& e : std::filesystem::directory_iterator(site.data()))
            if (e.path().extension() == ".wrk")
                all += testsupport::readFile(e.path());
        return all;
    };
    const std::string before = dutyFile();
    child<QLineEdit>(duty, 1631)->setText("99");
    boxes.clear();
    child<QPushButton>(duty, 1304)->click();
    EXPECT_EQ(boxes.lastText(), "On Duty of SUN reads 99:00, which is no time of day: hours run from 00 to 47 and "
                                "minutes from 00 to 59. Nothing was saved.");
    EXPECT_EQ(dutyFile(), before);
    keep(duty, "newcomer-attendance-99.png");
    child<QPushButton>(duty, 2)->click();
    settle();

    // The report lists that find nothing say what they covered and what fills them.
    const struct {
        QStringList path;
        int mode;
        const char* start;
        const char* shot;
    } lists[] = {
        {{"Report", "Sum Report"}, 3, "No attendance of users 0 to 100 in 2026/03/02 -- 2026/03/02.", "newcomer-empty-sum.png"},
        {{"Report", "Record Search"}, 5, "No error and recovery events of users 0 to 100 in 2026/03/02 -- 2026/03/02.",
         "newcomer-empty-search.png"},
        {{"Monitor", "User Status"}, 6, "No in or out door is chosen yet: Monitor > Monitor Format",
         "newcomer-empty-user-status.png"},
    };
    platform::ScriptedChooserService chooser;
    for (const auto& l : lists) {
        SCOPED_TRACE(l.path.join(" > ").toStdString());
        ASSERT_TRUE(todayCurrent());
        if (l.mode == 6)  // the day's file, chosen as the command asks for it in this mode
            chooser.answer(site.q(site.server() / "20260302.msg"));
        ASSERT_TRUE(choose(l.path));
        QMdiSubWindow* w = listWindow(l.mode);
        ASSERT_NE(w, nullptr);
        auto* view = w->findChild<CMsgView*>();
        ASSERT_EQ(view->list().rowCount(), 0);
        auto* label = view->findChild<QLabel*>("emptyHint");
        ASSERT_NE(label, nullptr);
        EXPECT_TRUE(label->isVisible());
        EXPECT_TRUE(label->text().startsWith(l.start)) << label->text().toStdString();
        keep(w, l.shot);
    }
}

// Setup > Attendance with monthly duty tables: a time that is no time of day is refused like in
// the weekly editor, naming the day and column, whether the operator saves, copies or pages on;
// the month's file is left as it was and the page stays.
TEST_F(Newcomer, MonthlyDutyEditorRefusesATimeThatIsNoTimeOfDay)
{
    platform::Registry::instance().setInt("Settings", "DutyType", 1);
    ASSERT_TRUE(choose({"Setup", "Attendance"}));
    QWidget* duty = frame().editor(cmd::Attendance);
    ASSERT_NE(duty, nullptr);
    ASSERT_EQ(duty->metaObject()->className(), QByteArray("CDlgMonthDuty"));
    const auto monthFiles = [&] {
        std::string all;
        for (const auto& e : std::filesystem::directory_iterator(site.data()))
            if (e.path().extension().string().rfind(".wrk", 0) == 0)
                all += e.path().filename().string() + testsupport::readFile(e.path());
        return all;
    };
    const auto firstDay = [&] { return child<QLabel>(duty, 1718)->text(); };
    // Hour and minute fields of a row's column: the minute field's id follows the hour's.
    const struct {
        int field;          // the id of the field typed into
        const char* typed;
        int button;         // Save, Copy to Buffer, Next
        const char* said;
    } cases[] = {
        {1719, "99", 1, "On Duty of 01-SUN reads 99:00, which is no time of day"},
        {1758, "48", 1786, "Off Duty of 04-WED reads 48:00, which is no time of day"},
        {1838, "60", 1784, "Over Time of 01-SUN reads 18:60, which is no time of day"},
        {1731, "75", 1, "On Duty of 02-MON reads 08:75, which is no time of day"},
    };
    const std::string before = monthFiles();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.said);
        auto* edit = child<QLineEdit>(duty, c.field);
        ASSERT_NE(edit, nullptr);
        const QString kept = edit->text();
        edit->setText(c.typed);
        boxes.clear();
        child<QPushButton>(duty, c.button)->click();
        settle();
        EXPECT_TRUE(boxes.lastText().startsWith(c.said)) << boxes.lastText().toStdString();
        EXPECT_TRUE(boxes.lastText().endsWith("hours run from 00 to 47 and minutes from 00 to 59. Nothing was saved."));
        EXPECT_EQ(monthFiles(), before);
        EXPECT_EQ(firstDay(), "01-SUN");
        EXPECT_EQ(edit->text(), c.typed);
        if (c.field == 1719)
            keep(duty, "newcomer-month-duty-99.png");
        edit->setText(kept);
    }
    // Mended, the page goes on and Save writes the month.
    child<QPushButton>(duty, 1784)->click();
    settle();
    EXPECT_EQ(firstDay(), "08-SUN");
    boxes.clear();
    child<QPushButton>(duty, 1)->click();
    settle();
    EXPECT_TRUE(boxes.boxes().empty()) << boxes.lastText().toStdString();
    child<QPushButton>(duty, 2)->click();
    settle();
}

// Commands whose rules change nothing in the situation say so: Next with no later day file,
// Reflash on a daily report (the same rows read again), Pause Controller Polling (the server
// polls, not the client). The list stays as it was, and nothing opens.
TEST_F(Newcomer, CommandsThatChangeNothingSaySoUnlikeTheirRules)
{
    platform::ScriptedChooserService chooser;
    chooser.answer(site.q(site.server() / "20260302.dut"));
    ASSERT_TRUE(choose({"Report", "Daily Report"}));
    QMdiSubWindow* daily = listWindow(1);
    ASSERT_NE(daily, nullptr);
    const int windows = frame().mdiArea()->subWindowList().size();
    frame().statusBar()->clearMessage();
    ASSERT_TRUE(choose({"Monitor", "Next"}));
    EXPECT_EQ(frame().statusBar()->currentMessage(),
              "No later day file (*.dut) in the 32 days after 2026/03/02 in " +
                  QDir::toNativeSeparators(site.q(site.server())) + ": the list stays as it is.");
    EXPECT_EQ(frame().mdiArea()->subWindowList().size(), windows);
    keep(&frame(), "newcomer-next-day.png");

    const int rows = daily->findChild<CMsgView*>()->list().rowCount();
    frame().statusBar()->clearMessage();
    ASSERT_TRUE(choose({"Monitor", "Reflash Daily Time and Attendance"}));
    EXPECT_EQ(frame().statusBar()->currentMessage(),
              QDir::toNativeSeparators(site.q(site.server() / "20260302.dut")) +
                  QStringLiteral(" read again: %1 rows.").arg(rows));
    keep(&frame(), "newcomer-reflash-daily.png");

    coreState(runner->app()).modes.SqlDatabaseMode = 1;
    boxes.clear();
    ASSERT_TRUE(choose({"Server", "Pause Controller Polling"}));
    coreState(runner->app()).modes.SqlDatabaseMode = 0;
    EXPECT_EQ(boxes.lastText(), QStringLiteral("The controllers are polled by DorielServer (127.0.0.1, port %1), not by "
                                               "this client: nothing was paused here. Pause the polling on DorielServer "
                                               "itself.")
                                    .arg(standin->port()));
}

// Headings are not cut, and at a large list font the times are not either.
TEST_F(Newcomer, ListHeadingsAndTimesAreNotCut)
{
    QMdiSubWindow* w = listWindow(0);
    ASSERT_NE(w, nullptr);
    auto* view = w->findChild<CMsgView*>();
    const auto uncut = [&](CMsgView* v) {
        QStringList cut;
        for (int c = 0; c < v->list().columnCount(); ++c)
            if (v->columnWidth(c) < v->horizontalHeader()->sectionSizeHint(c))
                cut << v->list().headerData(c, Qt::Horizontal, Qt::DisplayRole).toString();
        return cut;
    };
    EXPECT_TRUE(uncut(view).isEmpty()) << uncut(view).join(", ").toStdString();

    // Monitor > Font at 14 points: the time column still holds a time.
    platform::ScriptedChooserService chooser;
    QFont big = view->font();
    big.setPointSize(14);
    chooser.answer(big);
    // Monitor > Options, left with Cancel: the list is the frame's current window after it.
    onNextModal([](QWidget* w) { child<QPushButton>(w, 2)->click(); });
    ASSERT_TRUE(choose({"Monitor", "Options"}));
    ASSERT_TRUE(todayCurrent());
    ASSERT_TRUE(choose({"Monitor", "Font"}));
    // The list font is kept in pixels: larger than the desktop's own.
    EXPECT_GT(QFontMetrics(view->font()).height(), QFontMetrics(QApplication::font()).height());
    const int timeWidth = QFontMetrics(view->font()).horizontalAdvance(QStringLiteral("18:45:59")) + 8;
    EXPECT_GE(view->columnWidth(1), timeWidth);
    EXPECT_TRUE(uncut(view).isEmpty()) << uncut(view).join(", ").toStdString();
    keep(w, "newcomer-list-14pt.png");

    // The daily report's headings "CASE(1)" and "HOUR(1)" are whole.
    ASSERT_TRUE(todayCurrent());
    chooser.answer(site.q(site.server() / "20260302.dut"));
    ASSERT_TRUE(choose({"Report", "Daily Report"}));
    QMdiSubWindow* daily = listWindow(1);
    ASSERT_NE(daily, nullptr);
    auto* dailyView = daily->findChild<CMsgView*>();
    EXPECT_TRUE(uncut(dailyView).isEmpty()) << uncut(dailyView).join(", ").toStdString();
    keep(daily, "newcomer-daily-report.png");
}

// Monitor > User Status is named by its title and the day's file it reads, where the title's
// default alone named nothing.
TEST_F(Newcomer, UserStatusListIsNamedByItsTitleAndItsDay)
{
    platform::ScriptedChooserService chooser;
    chooser.answer(site.q(site.server() / "20260302.msg"));
    ASSERT_TRUE(choose({"Monitor", "User Status"}));
    QMdiSubWindow* w = listWindow(6);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->windowTitle(), "Title  :  20260302.msg");
    auto* tabs = frame().mdiArea()->findChild<QTabBar*>();
    ASSERT_NE(tabs, nullptr);
    const int tab = int(frame().mdiArea()->subWindowList(QMdiArea::CreationOrder).indexOf(w));
    EXPECT_TRUE(pumpUntil([&] { return tabs->tabText(tab) == "Title  :  20260302.msg"; }, 10000))
        << tabs->tabText(tab).toStdString();
    keep(&frame(), "newcomer-user-status-title.png");
}

// File > BackUp in the demo proposes the demo's own backup folder, which its script stores, and
// Backup copies the stores there.
TEST_F(Newcomer, DemoBackupProposesItsOwnBackupFolder)
{
    const auto r =
        testsupport::run({testsupport::python(), (testsupport::sourceDir() / "scripts/demo-project.py").string(),
                          site.dir().string(), site.registryFile().string()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    platform::Registry::setInstancePath(site.registryFile());  // the script's settings, read again
    const QString folder = site.q(site.dir() / "backup") + "/";
    QString proposed;
    bool finished = false;
    boxes.clear();
    onNextModal(
        [&](QWidget* w) {
            proposed = child<QLabel>(w, 1793)->text();
            keep(w, "newcomer-backup.png");
            child<QPushButton>(w, 1)->click();
            finished = pumpUntil([&] { return boxSaid("Backup finished:"); }, 60000);
            if (w->isVisible())
                child<QPushButton>(w, 2)->click();
        },
        20000);
    ASSERT_TRUE(choose({"File", "BackUp Re.."}));
    EXPECT_EQ(proposed, folder);
    EXPECT_TRUE(finished);
    EXPECT_FALSE(boxSaid("The backup folder")) << boxes.lastText().toStdString();
    EXPECT_TRUE(std::filesystem::exists(site.dir() / "backup" / "Default.usr"));
}

// The file chooser's Size and Date Modified columns hold their sizes and dates whole (Monitor >
// Transactions... asks for a day's file in the server folder).
TEST_F(Newcomer, FileChooserShowsItsSizesAndDatesWhole)
{
    // Files of sizes in bytes, KiB and MiB beside the day's events.
    std::filesystem::create_directories(site.server());
    for (const auto& [name, size] : std::initializer_list<std::pair<const char*, size_t>>{
             {"20260227.msg", 700}, {"20260228.msg", 345600}, {"20260301.msg", 2100000}})
        testsupport::writeFile(site.server() / name, std::string(size, '\0'));
    bool whole = false;
    QString sizes;
    onNextModal([&](QWidget* w) {
        auto* chooser = qobject_cast<QFileDialog*>(w);
        ASSERT_NE(chooser, nullptr) << w->metaObject()->className();
        chooser->setViewMode(QFileDialog::Detail);
        chooser->setDirectory(site.q(site.server()));
        auto* view = chooser->findChild<QTreeView*>(QStringLiteral("treeView"));
        ASSERT_NE(view, nullptr);
        // The folder is read in the background.
        pumpUntil([&] { return view->model()->rowCount(view->rootIndex()) >= 4; }, 20000);
        settle(200);
        const int rows = view->model()->rowCount(view->rootIndex());
        // A cell shows its text between a margin on each side.
        const int margin = view->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, view) + 1;
        whole = rows >= 4;
        for (int column : {1, 3}) {  // Size, Date Modified
            int widest = 0;
            for (int r = 0; r < rows; ++r) {
                const QString text = view->model()->index(r, column, view->rootIndex()).data().toString();
                sizes += text + " ";
                widest = std::max(widest, QFontMetrics(view->font()).horizontalAdvance(text) + 2 * margin);
            }
            // What the column shows: its section, less what the view cannot show of the last one.
            int shown = view->header()->sectionSize(column);
            if (column == view->header()->count() - 1)
                shown = std::min(shown, view->viewport()->width() - view->header()->sectionPosition(column) +
                                            view->header()->offset());
            sizes += QStringLiteral("in %1 of %2; ").arg(shown).arg(widest);
            whole = whole && shown >= widest;
        }
        keep(w, "newcomer-file-chooser.png");
        chooser->reject();
    });
    ASSERT_TRUE(choose({"Monitor", "Transactions..."}));
    EXPECT_TRUE(whole) << sizes.toStdString();
}
