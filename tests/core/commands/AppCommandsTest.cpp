// The application's own commands through the main frame, offscreen, with the scripted chooser;
// the About box, the project dialog and the backup dialog on a started client.
#include "core/AppCommands.h"
#include "core/CoreState.h"
#include "core/CClientApp.h"
#include "core/CommandTable.h"
#include "core/SettingsKeys.h"
#include "core/ui/CAboutDlg.h"
#include "core/ui/CDlgBackup.h"
#include "core/ui/CMainFrame.h"
#include "core/ui/CProject.h"
#include "core/ProjectFile.h"
#include "core/ui/ClientRunner.h"
#include "tests/common/ClientTestSupport.h"
#include "tests/common/MenuActions.h"
#include "tests/core/client/FakeSubsystem.h"

#include "platform/Clock.h"
#include "platform/MessageService.h"
#include "platform/Registry.h"
#include "platform/gui/Choosers.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMovie>
#include <QPushButton>

#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>

using namespace clienttest;
namespace fs = std::filesystem;

namespace {

// processEvents() called outside an event loop leaves deferred deletions pending, so each round
// also sends them explicitly. There are three rounds because a deletion or a handler can post new
// events, which the next round then delivers. Tests call this before they read window lists or
// flags set from destructors.
void settle()
{
    for (int i = 0; i < 3; ++i) {
        QApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// The picture is an artifact to look at and is compared with nothing; the check fails only when
// the file cannot be saved. The widget is settled after show() so that the grab has the finished
// layout.
void keep(QWidget* w, const char* name)
{
    w->adjustSize();
    w->show();
    settle();
    const QString file = QString::fromStdString((testsupport::artifactsDir() / name).string());
    EXPECT_TRUE(w->grab().save(file));
}

// Where the operator finds the commands these tests run.
QStringList menuPath(uint32_t id)
{
    // Client::choose() relies on this table, so a command that a test chooses needs a case here;
    // without one it gets an empty path, which names no menu item.
    switch (id) {
    case cmd::Transactions: return {"Monitor", "Transactions..."};
    case cmd::MultiDayView: return {"Monitor", "Multi-day View"};
    case cmd::UserStatus: return {"Monitor", "User Status"};
    case cmd::DailyReport: return {"Report", "Daily Report"};
    case cmd::MonthReport: return {"Report", "Month Report"};
    case cmd::SumReport: return {"Report", "Sum Report"};
    case cmd::InsuranceReport: return {"Report", "Insurance Report"};
    case cmd::RecordSearch: return {"Report", "Record Search"};
    case cmd::NewGraphic: return {"File", "New Graphic"};
    case cmd::OpenGraphic: return {"File", "Open Graphic"};
    case cmd::ProjectFile: return {"File", "Project File.."};
    case cmd::Backup: return {"File", "BackUp Re.."};
    case cmd::About: return {"Help", "About"};
    default: return {};
    }
}

// Lets each test put in its own command handlers without a subclass of its own. The function has
// to be set before the object is moved into a Client, because the Client takes ownership and
// starts at once.
struct Hooked : FakeSubsystem {
    std::function<void(CommandHooks&)> hooks;
    void commandHooks(CClientApp&, CommandHooks& h) override
    {
        // Calling an empty std::function throws, and the default Client leaves it empty.
        if (hooks)
            hooks(h);
    }
};

// A started client on a site whose today is 2 March 2026.
class Client {
public:
    // The clock and the site's settings are in place before start(), because the client opens
    // today's event window while starting: with this clock that is server/20260302.msg. A failed
    // start only leaves ok false, so each test asserts it before touching the frame.
    explicit Client(std::unique_ptr<Hooked> sub = std::make_unique<Hooked>())
    {
        clock.set({2026, 3, 2, 10, 0, 0, 0});
        site.configure(standin.port());
        SubsystemList list;
        list.push_back(std::move(sub));
        runner = std::make_unique<ClientRunner>(std::move(list));
        ok = runner->start({"tandreviel", "tandreviel"});
        settle();
    }
    ~Client()
    {
        if (ok)
            runner->finish();
    }
    CMainFrame& frame() { return *runner->frame(); }
    CClientApp& app() { return runner->app(); }
    void choose(uint32_t id) { testsupport::chooseMenu(&frame(), menuPath(id)); }
    QString rel(const QString& path) const
    {
        // relativeFilePath() drops a trailing slash, so it is put back to keep folders apart from
        // files: the data folder becomes "data/", and a mode 2 window on it is listed as
        // "data/:2".
        return QDir(site.q(site.dir())).relativeFilePath(path) + (path.endsWith('/') ? "/" : "");
    }
    // The child windows as "path:mode" (event lists) or "plan:path", in their order.
    QStringList windows()
    {
        QStringList out;
        // subWindowList() gives creation order by default, not stacking order. Bringing a window
        // to the front therefore leaves this list unchanged, and active() is needed to see it.
        for (QMdiSubWindow* w : frame().mdiArea()->subWindowList()) {
            if (w->property("dorielPath").isValid())
                out << rel(w->property("dorielPath").toString()) + ":" + w->property("dorielViewMode").toString();
            else if (w->property("dorielPlan").isValid())
                out << "plan:" + (w->property("dorielPlan").toString().isEmpty() ? QString() : rel(w->property("dorielPlan").toString()));
        }
        return out;
    }
    // Gives an empty string both when no window is active and when the active one is a floor plan,
    // so it can only confirm event windows.
    QString active()
    {
        QMdiSubWindow* w = frame().mdiArea()->activeSubWindow();
        return w && w->property("dorielPath").isValid()
                   ? rel(w->property("dorielPath").toString()) + ":" + w->property("dorielViewMode").toString()
                   : QString();
    }

    platform::ManualClock clock;
    platform::ScriptedMessageService boxes;
    Site site;
    Standin standin{"model", demoSite()};
    std::unique_ptr<ClientRunner> runner;
    bool ok = false;
};

}  // namespace

// One client goes through all the rows, so each row starts from the windows, settings and current
// directory left by the row before. The command handlers capture this function's locals by
// reference, which works because the client is declared after them and is destroyed first.
TEST(AppCommands, CommandByModeTable)
{
    auto sub = std::make_unique<Hooked>();
    int filterRuns = 0;
    int monthModeSeen = -1;
    std::function<void()> filterAction;
    // The frame does not exist until the client has started, and the handlers are made before
    // that. The month report's handler reads this pointer only when the command runs, by which
    // time it has been set.
    CMainFrame* framePtr = nullptr;
    sub->hooks = [&](CommandHooks& h) {
        h.add(cmd::Transactions, [&](CClientApp&, QWidget*) {
            ++filterRuns;
            if (filterAction)
                filterAction();
        });
        // The month report stands in as a mode-2 window of the server folder.
        h.add(cmd::MonthReport, [&](CClientApp& app, QWidget*) {
            // Records the mode as the handler itself sees it. The check for 2 after the loop shows
            // that the mode is set before the handler is called, not after.
            monthModeSeen = coreState(app).requestedViewMode;
            framePtr->openEventWindow(app.dataFolder(), coreState(app).requestedViewMode);
        });
    };
    Client c(std::move(sub));
    ASSERT_TRUE(c.ok);
    framePtr = &c.frame();
    const fs::path S = c.site.server(), D = c.site.data();
    for (const char* f : {"20260301.msg", "20260303.dut"})
        testsupport::writeFile(S / f, std::string(300, '\0'));
    // Written only once the client is running, so that the list of windows starts with today's
    // event window alone.
    testsupport::writeFile(D / "Default.pic", std::string(10, '\0'));
    const QString s = c.site.q(S) + "/", d = c.site.q(D) + "/";
    const QString today = "server/20260302.msg:0";
    ASSERT_EQ(c.windows(), QStringList({today}));

    // None scripts no answer, and the rows that use it also expect no chooser request. Cancel
    // expects the request to be made and then turned down.
    enum Answer { None, Cancel, Path };
    struct Row {
        const char* what;
        bool sql;
        uint32_t command;
        Answer answer;
        QString chosen;
        int mode;            // requested view mode afterwards
        QString filter;      // of the chooser request ("" when none is asked)
        QString start;       // start path of the chooser request
        QStringList after;   // windows afterwards
        QString active;      // the active event window afterwards ("" not checked)
        QString cwd;         // current directory afterwards ("" not checked)
    };
    const QString msg = "Message Records(*.msg)";
    // The order of the rows is part of the test, and a row added in the middle changes the
    // expected windows of those after it. For example, the first row opens server/20260301.msg, so
    // the second, which picks the same file as ./20260301.msg, must still end with two windows.
    // Later the daily report takes seven windows down to four by closing data/:2, server/:3 and
    // data/:7, although its chooser is cancelled.
    const std::vector<Row> rows = {
        {"a past day opens", false, cmd::Transactions, Path, s + "20260301.msg", 0, msg, s + "*.msg",
         {today, "server/20260301.msg:0"}, "server/20260301.msg:0", ""},
        {"the same day by another spelling comes to the front", false, cmd::Transactions, Path, s + "./20260301.msg", 0,
         msg, s + "*.msg", {today, "server/20260301.msg:0"}, "server/20260301.msg:0", ""},
        {"today's open window comes to the front", false, cmd::Transactions, Path, s + "20260302.msg", 0, msg,
         s + "*.msg", {today, "server/20260301.msg:0"}, today, ""},
        {"cancel opens nothing", false, cmd::Transactions, Cancel, "", 0, msg, s + "*.msg",
         {today, "server/20260301.msg:0"}, "", ""},
        {"month report runs after mode 2 is set", false, cmd::MonthReport, None, "", 2, "", "",
         {today, "server/20260301.msg:0", "data/:2"}, "", ""},
        {"sum report in the server folder", false, cmd::SumReport, None, "", 3, "", "",
         {today, "server/20260301.msg:0", "data/:2", "server/:3"}, "server/:3", s},
        {"insurance report in the data folder", false, cmd::InsuranceReport, None, "", 7, "", "",
         {today, "server/20260301.msg:0", "data/:2", "server/:3", "data/:7"}, "data/:7", d},
        {"multi-day view keeps the current directory", false, cmd::MultiDayView, None, "", 4, "", "",
         {today, "server/20260301.msg:0", "data/:2", "server/:3", "data/:7", "server/:4"}, "server/:4", d},
        {"record search", false, cmd::RecordSearch, None, "", 5, "", "",
         {today, "server/20260301.msg:0", "data/:2", "server/:3", "data/:7", "server/:4", "server/:5"}, "", s},
        {"a second sum report comes to the front", false, cmd::SumReport, None, "", 3, "", "",
         {today, "server/20260301.msg:0", "data/:2", "server/:3", "data/:7", "server/:4", "server/:5"}, "server/:3", s},
        {"no second multi-day view", false, cmd::MultiDayView, None, "", 4, "", "",
         {today, "server/20260301.msg:0", "data/:2", "server/:3", "data/:7", "server/:4", "server/:5"}, "server/:4", ""},
        {"no second record search", false, cmd::RecordSearch, None, "", 5, "", "",
         {today, "server/20260301.msg:0", "data/:2", "server/:3", "data/:7", "server/:4", "server/:5"}, "server/:5", s},
        {"no second insurance report", false, cmd::InsuranceReport, None, "", 7, "", "",
         {today, "server/20260301.msg:0", "data/:2", "server/:3", "data/:7", "server/:4", "server/:5"}, "data/:7", d},
        {"daily report closes modes 2, 3 and 7 even when cancelled", false, cmd::DailyReport, Cancel, "", 1,
         "OnDuty Records(*.dut)", s + "*.dut", {today, "server/20260301.msg:0", "server/:4", "server/:5"}, "", ""},
        {"daily report opens a duty file", false, cmd::DailyReport, Path, s + "20260303.dut", 1, "OnDuty Records(*.dut)",
         s + "*.dut", {today, "server/20260301.msg:0", "server/:4", "server/:5", "server/20260303.dut:1"},
         "server/20260303.dut:1", ""},
        {"user status is its own mode", false, cmd::UserStatus, Path, s + "20260301.msg", 6, msg, s + "*.msg",
         {today, "server/20260301.msg:0", "server/:4", "server/:5", "server/20260303.dut:1", "server/20260301.msg:6"},
         "server/20260301.msg:6", ""},
        {"SQL transactions: a cancelled filter opens the stored day (2020/1/1 by default)", true, cmd::Transactions,
         None, "", 0, "", "",
         {today, "server/20260301.msg:0", "server/:4", "server/:5", "server/20260303.dut:1", "server/20260301.msg:6",
          "server/20200101.msg:0"},
         "server/20200101.msg:0", ""},
        {"SQL transactions: the filter's day is open already", true, cmd::Transactions, None, "", 0, "", "",
         {today, "server/20260301.msg:0", "server/:4", "server/:5", "server/20260303.dut:1", "server/20260301.msg:6",
          "server/20200101.msg:0"},
         "server/20260301.msg:0", ""},
        {"SQL user status: no filter, the stored day", true, cmd::UserStatus, None, "", 6, "", "",
         {today, "server/20260301.msg:0", "server/:4", "server/:5", "server/20260303.dut:1", "server/20260301.msg:6",
          "server/20200101.msg:0"},
         "server/20260301.msg:6", ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        // The storage mode is switched directly in the running client's state, so the SQL rows go
        // on with the windows that the file rows opened.
        coreState(c.app()).modes.SqlDatabaseMode = r.sql ? 1 : 0;
        // The second SQL row's filter dialog stores 1 March 2026.
        filterAction = nullptr;
        // The row is recognised by the word "already" in its description, so rewording that text
        // would leave the stored day unchanged. With 1 March 2026 stored, the command looks for
        // server/20260301.msg, finds it open and brings it to the front. The following user status
        // row has no filter and relies on the same stored day.
        if (r.sql && r.command == cmd::Transactions && QString(r.what).contains("already"))
            filterAction = [] {
                settings::kYearStr.set(2026);
                settings::kMonthStr.set(3);
                settings::kDayStr.set(1);
            };
        // A new chooser for each row means that its requests are those of this row alone, so
        // exactly one is expected wherever a filter is given.
        platform::ScriptedChooserService chooser;
        if (r.answer == Path)
            chooser.answer(r.chosen);
        else if (r.answer == Cancel)
            chooser.cancel();
        // The counter runs through the whole table, so only its growth during this row is
        // compared.
        const int filtersBefore = filterRuns;
        c.choose(r.command);
        settle();
        EXPECT_EQ(coreState(c.app()).requestedViewMode, r.mode);
        const auto asked = chooser.requests();
        if (r.filter.isEmpty()) {
            EXPECT_TRUE(asked.empty());
        } else {
            ASSERT_EQ(asked.size(), 1u);
            EXPECT_EQ(asked[0].kind, platform::ScriptedChooserService::Kind::OpenFile);
            EXPECT_EQ(asked[0].filter, r.filter);
            EXPECT_EQ(asked[0].start, r.start);
        }
        EXPECT_EQ(c.windows(), r.after);
        if (!r.active.isEmpty()) {
            EXPECT_EQ(c.active(), r.active);
        }
        if (!r.cwd.isEmpty()) {
            // Canonical paths are compared, so that a site folder reached through a symbolic link
            // still matches the directory the process reports.
            EXPECT_EQ(QDir::currentPath() + "/", QDir(r.cwd).canonicalPath() + "/");
        }
        // Only transactions in SQL mode run the filter, and then once. SQL user status must leave
        // the count alone, as must transactions in file mode, which ask the chooser instead.
        EXPECT_EQ(filterRuns - filtersBefore, r.sql && r.command == cmd::Transactions ? 1 : 0);
    }
    EXPECT_EQ(monthModeSeen, 2);

    // The floor-plan commands: a plan opens once, a new plan always.
    coreState(c.app()).modes.SqlDatabaseMode = 0;
    // The same file is opened twice. Both passes must ask the chooser, but the second may not add
    // a window, which the final list shows by holding Default.pic once.
    for (int i = 0; i < 2; ++i) {
        platform::ScriptedChooserService chooser;
        chooser.answer(d + "Default.pic");
        c.choose(cmd::OpenGraphic);
        settle();
        ASSERT_EQ(chooser.requests().size(), 1u);
        EXPECT_EQ(chooser.requests()[0].filter, "Floor plane layout(*.pic)");
        EXPECT_EQ(chooser.requests()[0].start, d + "*.pic");
    }
    c.choose(cmd::NewGraphic);
    settle();
    // The start-up plan (Default.pic did not exist then) is not there; one opened, one new.
    EXPECT_EQ(c.windows().filter("plan:"), QStringList({"plan:data/Default.pic", "plan:"}));
}

TEST(AppCommands, AboutBoxShowsTheStorageMode)
{
    // No client is started in this test, and a widget cannot be made before the application object
    // exists.
    clienttest::app();
    for (bool sql : {false, true}) {
        CAboutDlg dlg(sql);
        EXPECT_EQ(dlg.findChild<QLabel*>("1322")->text(), sql ? "SQL Database Mode" : "File System Mode");
        EXPECT_TRUE(dlg.findChild<QLabel*>("title")->text().contains("DorielClientSQL"));
        EXPECT_TRUE(dlg.findChild<QLabel*>("title")->text().contains("220503"));
        keep(&dlg, sql ? "about-sql.png" : "about-files.png");
    }
}

TEST(AppCommands, ProjectDialogLoadsSavesAndRefusesAShortFileNotEmptyingThePaths)
{
    // A user editor whose entry closes it with the stores.
    auto sub = std::make_unique<Hooked>();
    WindowEntry userCard{cmd::UserCard, WindowEntry::Editor, [](CClientApp&, QWidget*) -> QWidget* { return new QWidget; }};
    userCard.closeOrder = 1;
    sub->entries.push_back(userCard);
    Client c(std::move(sub));
    ASSERT_TRUE(c.ok);
    const fs::path D = c.site.data();
    // An open user editor closes when the dialog opens.
    bool editorClosed = false;
    auto* editor = new QWidget;
    QObject::connect(editor, &QObject::destroyed, [&] { editorClosed = true; });
    // The test registers its own widget under the user card's role, so the entry's factory is not
    // what makes this editor. Closing goes by the role, which is how the callback given to the
    // dialog can find it.
    c.app().windows().add(cmd::windowRole(cmd::UserCard), editor);
    editor->show();

    CProject dlg(c.app(), [&] { c.frame().closeStoreEditors(); });
    // An editor that is deleted later only goes away once its events are delivered, so the flag is
    // read after settling.
    settle();
    EXPECT_TRUE(editorClosed);
    EXPECT_EQ(QDir::currentPath() + "/", QDir(c.app().dataFolder()).canonicalPath() + "/");
    EXPECT_EQ(QDir(dlg.shown(1365)).canonicalPath(), QDir(c.app().dataFolder()).canonicalPath());
    keep(&dlg, "project.png");

    // Save As, then change a value, then Load brings the saved set back.
    settings::kSalaryFile.set(c.site.q(D / "Pay.sly"));
    platform::ScriptedChooserService chooser;
    chooser.answer(c.site.q(D / "site"));
    dlg.SaveProjectAs();
    ASSERT_EQ(chooser.requests().size(), 1u);
    EXPECT_EQ(chooser.requests()[0].filter, "Project file(*.set)");
    // The chosen name was "site" without an extension: the file gets .set added, while the
    // project's name is stored without it. The exact size is checked because a loaded file is
    // judged by its length.
    EXPECT_EQ(fs::file_size(D / "site.set"), 6696u);
    EXPECT_EQ(settings::kProject.get(), "site");
    settings::kSalaryFile.set("/elsewhere.sly");
    chooser.answer(c.site.q(D / "site.set"));
    dlg.LoadProject();
    EXPECT_EQ(settings::kSalaryFile.get(), c.site.q(D / "Pay.sly"));
    EXPECT_EQ(dlg.shown(1345), c.site.q(D / "Pay.sly"));
    EXPECT_EQ(settings::kPopGraFolder.get(), c.app().dataFolder() + "PopGra/");

    // A short file and a missing one: told, nothing changed, nothing created.
    testsupport::writeFile(D / "short.set", std::string(5923, '\0'));
    // Taken after the successful load and compared after both refusals, so a value changed by
    // either of them would show.
    const ProjectFile before = ProjectFile::fromSettings();
    c.boxes.clear();
    chooser.answer(c.site.q(D / "short.set"));
    dlg.LoadProject();
    chooser.answer(c.site.q(D / "missing.set"));
    dlg.LoadProject();
    EXPECT_EQ(ProjectFile::fromSettings().values, before.values);
    EXPECT_EQ(settings::kProject.get(), "site");
    EXPECT_FALSE(fs::exists(D / "missing.set"));
    const auto shown = c.boxes.boxes();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_TRUE(shown[0].caption.endsWith("short.set"));
    EXPECT_TRUE(shown[1].caption.endsWith("missing.set"));

    // A failed Save As is reported and keeps the project's name.
    c.boxes.clear();
    // The folder "no" does not exist, so the file cannot be created there.
    chooser.answer(c.site.q(D / "no" / "such.set"));
    dlg.SaveProjectAs();
    ASSERT_EQ(c.boxes.boxes().size(), 1u);
    EXPECT_EQ(settings::kProject.get(), "site");
}

// Holds the copy at its first read until the test lets it go.
class HeldLayer : public BackupFileLayer {
public:
    // Called on the copying thread. The first call reports its arrival and sleeps until release();
    // later calls find reached set and go straight to the real read. The inner block drops the
    // lock before the file is read. The wait has no time limit, so whoever installs this layer
    // must call release() for the copy to go on.
    ssize_t read(int fd, void* b, size_t s) override
    {
        {
            std::unique_lock l(m);
            if (!reached) {
                reached = true;
                cv.notify_all();
                cv.wait(l, [this] { return released; });
            }
        }
        return BackupFileLayer::read(fd, b, s);
    }
    // Called from the test's thread. The predicate also covers a read that came before this call,
    // so no notification is lost. After 20 seconds without a read it gives false instead of
    // hanging the test.
    bool waitReached()
    {
        std::unique_lock l(m);
        return cv.wait_for(l, std::chrono::seconds(20), [this] { return reached; });
    }
    // The flag is set under the mutex, so the copying thread cannot miss it between testing the
    // predicate and going to sleep. Releasing before the first read also works, as the wait then
    // returns at once.
    void release()
    {
        std::lock_guard l(m);
        released = true;
        cv.notify_all();
    }
    // The mutex guards both flags. One condition variable serves both directions, which is why
    // each wait has its own predicate.
    std::mutex m;
    std::condition_variable cv;
    bool reached = false, released = false;
};

TEST(AppCommands, BackupDialogCopiesOffTheUiThreadAndRestoreReloads)
{
    Client c;
    ASSERT_TRUE(c.ok);
    const fs::path D = c.site.data();
    testsupport::writeFile(D / "Default.grp", std::string(30721, 'g'));
    // The site's own copy clip is preferred to the built-in one.
    EXPECT_EQ(CDlgBackup::animationFile(c.app().dataFolder()), ":/avi/FileCopy.gif");
    fs::create_directories(D / "avi");
    fs::copy_file(testsupport::sourceDir() / "res/images/avi/FileCopy.gif", D / "avi/FileCopy.gif");
    EXPECT_EQ(CDlgBackup::animationFile(c.app().dataFolder()), c.site.q(D / "avi/FileCopy.gif"));
    c.frame().openFloorPlanWindow(c.site.q(D / "Default.pic"));
    settle();
    ASSERT_FALSE(c.frame().mdiArea()->subWindowList().isEmpty());

    settings::kBackupFolder.set(QString());
    // Declared before the dialog that uses it, so it is still there while the dialog is destroyed.
    HeldLayer layer;
    // The callback closes the frame's windows and gives the number of documents closed. Nothing
    // here opens them again, because this dialog is made directly and not through the frame's menu
    // command.
    CDlgBackup dlg(c.app(), [&] { return int(c.frame().closeEditorsAndDocuments()->documents.size()); });
    settle();
    // Every floor-plan and event window closed; the empty backup folder became the data folder.
    EXPECT_TRUE(c.frame().mdiArea()->subWindowList().isEmpty());
    EXPECT_EQ(dlg.backupFolder(), c.app().dataFolder());
    EXPECT_EQ(settings::kBackupFolder.get(), c.app().dataFolder());

    const fs::path B = c.site.dir() / "backup";
    fs::create_directories(B);
    platform::ScriptedChooserService chooser;
    chooser.answer(c.site.q(B));
    // Button 1792 asks for the backup folder and button 1 starts the backup. The chosen folder is
    // stored with a trailing slash added.
    dlg.findChild<QPushButton*>("1792")->click();
    EXPECT_EQ(chooser.requests().at(0).caption, "Backup Files(*.def*)");
    EXPECT_EQ(settings::kBackupFolder.get(), c.site.q(B) + "/");

    // Set before the start button is clicked, as the hold has to be there for the copy's first
    // read.
    dlg.setFileLayer(&layer);
    bool finished = false, result = false;
    dlg.onFinished = [&](bool ok) {
        finished = true;
        result = ok;
    };
    dlg.show();
    dlg.findChild<QPushButton*>("1")->click();
    ASSERT_TRUE(layer.waitReached());
    // The dialog answers while the copy waits: the path being written shows, the clip plays.
    QElapsedTimer t;
    // This one timer serves every wait below, so the limits of 10, 20 and 30 seconds all count
    // from here and not from the start of each loop.
    t.start();
    while (!dlg.findChild<QLabel*>("1793")->text().startsWith(c.site.q(B)) && t.elapsed() < 10000)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_TRUE(dlg.running());
    ASSERT_NE(dlg.movie(), nullptr);
    EXPECT_EQ(dlg.movie()->state(), QMovie::Running);
    keep(&dlg, "backup-copying.png");
    // Leaving is refused while the copy runs: the dialog must still be visible after this call,
    // with the copy held at its first read.
    dlg.reject();  // Exit waits for the copy
    EXPECT_TRUE(dlg.isVisible());
    layer.release();
    // Events are pumped while waiting, because the dialog needs its own thread's event loop to
    // show progress and report the end.
    while (!finished && t.elapsed() < 20000)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    ASSERT_TRUE(finished);
    EXPECT_TRUE(result);
    EXPECT_EQ(testsupport::readFile(B / "Default.grp"), std::string(30721, 'g'));

    // Restore: the stores come back and the application reads them again.
    testsupport::writeFile(D / "Default.grp", std::string(10, 'x'));
    // This dialog gets no closing callback and takes its folder from the setting that the first
    // dialog stored. It is not shown; the restore is called directly.
    CDlgBackup again(c.app(), {});
    bool done = false;
    again.onFinished = [&](bool) { done = true; };
    // The search in the trace begins at this position, so entries left by the client's start
    // cannot pass for the reload after the restore.
    const size_t traced = c.app().trace().size();
    again.OnRestore();
    while (!done && t.elapsed() < 30000)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    ASSERT_TRUE(done);
    EXPECT_EQ(testsupport::readFile(D / "Default.grp"), std::string(30721, 'g'));
    EXPECT_TRUE(c.boxes.lastText().startsWith("Restore finished: ")) << c.boxes.lastText().toStdString();
    EXPECT_NE(c.boxes.lastText().indexOf(" copied from " + c.site.q(B) + "/"), -1) << c.boxes.lastText().toStdString();
    const auto& trace = c.app().trace();
    EXPECT_NE(std::find(trace.begin() + long(traced), trace.end(), QString("fake:stores")), trace.end());
    EXPECT_NE(std::find(trace.begin() + long(traced), trace.end(), QString("stores-reloaded")), trace.end());
}

TEST(AppCommands, BackupFromTheMenuRefusesTheDataFolderCountsItsCopiesAndReopensTheDocuments)
{
    Client c;
    ASSERT_TRUE(c.ok);
    const fs::path D = c.site.data();
    testsupport::writeFile(D / "Default.grp", std::string(100, 'g'));
    c.frame().openFloorPlanWindow(c.site.q(D / "Default.pic"));
    settle();
    const QStringList before = c.windows();
    ASSERT_TRUE(before.contains("plan:data/Default.pic")) << before.join(",").toStdString();
    // The default backup folder is the data folder, spelled another way here.
    settings::kBackupFolder.set(c.site.q(D / "." / ""));
    const fs::path B = c.site.dir() / "backup";
    fs::create_directories(B);
    platform::ScriptedChooserService chooser;
    chooser.answer(c.site.q(B));
    QStringList during;
    QString refused, note;
    bool stayedOpen = false;
    // The dialog is modal, so everything done inside it is prepared here before the command is
    // chosen. The first click on 1 must be refused with the dialog still open; then 1792 picks the
    // other folder and the second click does the backup. What was seen is kept in locals and
    // checked afterwards.
    onNextModal([&](QWidget* w) {
        during = c.windows();
        // The operator is told why the windows went and that they come back.
        if (auto* l = w->findChild<QLabel*>("closedNote"); l && l->isVisible())
            note = l->text();
        w->grab().save(QString::fromStdString((testsupport::artifactsDir() / "backup-closed-windows.png").string()));
        // Cleared so that the last text read after the click is the refusal and not an earlier
        // box.
        c.boxes.clear();
        w->findChild<QPushButton*>("1")->click();
        refused = c.boxes.lastText();
        stayedOpen = w->isVisible();
        w->findChild<QPushButton*>("1792")->click();
        w->findChild<QPushButton*>("1")->click();
    });
    c.choose(cmd::Backup);
    settle();
    EXPECT_TRUE(during.isEmpty()) << during.join(",").toStdString();
    EXPECT_TRUE(note.startsWith(QString("%1 open window(s) closed so that no data file is in use").arg(before.size())))
        << note.toStdString();
    EXPECT_NE(note.indexOf("open again when this box closes"), -1);
    EXPECT_TRUE(refused.startsWith("The backup folder ")) << refused.toStdString();
    EXPECT_NE(refused.indexOf("is the data folder itself"), -1);
    EXPECT_TRUE(stayedOpen);
    // The folder was empty before the run, so the files in it are exactly what the message should
    // have counted. A temporary file left behind would make the two numbers differ.
    int files = 0;
    for (const auto& e : fs::directory_iterator(B))
        files += e.is_regular_file();
    ASSERT_GT(files, 0);
    EXPECT_EQ(testsupport::readFile(B / "Default.grp"), std::string(100, 'g'));
    EXPECT_EQ(c.boxes.lastText(), QString("Backup finished: %1 files copied to %2/").arg(files).arg(c.site.q(B)));
    // The documents the dialog closed are open again.
    EXPECT_EQ(c.windows(), before);
}

// File > BackUp Re.. where one listed file cannot be put in place, its name being a folder
// (the time zones, after the users files and the door groups): Backup into such a set, and
// Restore into such a data folder. The files put in place before it are put back, the box names
// the folder with the system's reason and says that no file was copied, and no temporary stays.
TEST(AppCommands, ARunWhoseFileCannotBePutInPlaceChangesNoFileAndSaysSo_NotAsWritten)
{
    Client c;
    ASSERT_TRUE(c.ok);
    const fs::path B = c.site.dir() / "backup";
    fs::create_directories(B);
    const auto list = DataBackup::fileList(BackupPaths::fromSettings(c.app().dataFolder()), c.site.q(B) + "/");
    // The blocked file must have others before it in the list, or there would be nothing to put
    // back when the run fails.
    ASSERT_GT(list.size(), 8u);
    auto path = [](const QString& p) { return fs::path(p.toStdString()); };
    for (const bool restore : {false, true}) {
        SCOPED_TRACE(restore ? "restore" : "backup");
        // Every listed file on both sides, and the time zones' name a folder where the run writes.
        fs::path blocked;
        std::map<fs::path, std::string> written;
        for (const BackupFile& f : list) {
            // Backup copies from store to backup and restore the other way, so swapping the two
            // ends lets one body test both directions.
            const fs::path to = path(restore ? f.store : f.backup), from = path(restore ? f.backup : f.store);
            fs::create_directories(to.parent_path());
            fs::create_directories(from.parent_path());
            // Clears whatever the client or the earlier pass left under this name, be it a file or
            // a folder.
            fs::remove_all(to);
            // Sources begin with "new" and targets with "old", so a target that was replaced and
            // not put back shows up by its content.
            testsupport::writeFile(from, "new " + from.filename().string());
            if (to.filename() == "Default.zon") {
                blocked = to;
                fs::create_directories(to);
            } else {
                // The levels of a whole table: a restore's reload of the stores keeps them.
                written[to] = to.extension() == ".acc" ? std::string(200, '\1') : "old " + to.filename().string();
                testsupport::writeFile(to, written[to]);
            }
        }
        ASSERT_FALSE(blocked.empty());
        platform::ScriptedChooserService chooser;
        chooser.answer(c.site.q(B));
        c.boxes.clear();
        onNextModal([&](QWidget* w) {
            w->findChild<QPushButton*>("1792")->click();
            w->findChild<QPushButton*>(restore ? "1794" : "1")->click();
        });
        c.choose(cmd::Backup);
        // The dialog has to be gone before the files are looked at, since the run and its putting
        // back happen while it is open.
        ASSERT_TRUE(pumpUntil([] { return !QApplication::activeModalWidget(); }, 60000));
        settle();
        for (const auto& [p, old] : written)
            EXPECT_EQ(testsupport::readFile(p), old) << p << " was left new";
        EXPECT_TRUE(fs::is_directory(blocked));
        // A copy is first written beside its target under a hidden name: for Default.grp that is
        // .Default.grp.copying. None of these may remain after the failed run.
        for (const auto& [p, old] : written)
            EXPECT_FALSE(fs::exists(p.parent_path() / ("." + p.filename().string() + ".copying"))) << p;
        ASSERT_FALSE(c.boxes.boxes().empty());
        const auto box = c.boxes.boxes().back();
        EXPECT_EQ(box.caption, c.site.q(blocked));
        // The expected text is built from the system's own message for EISDIR, so the check does
        // not depend on the platform's wording.
        EXPECT_EQ(box.text, QString::fromLocal8Bit(std::strerror(EISDIR)) +
                                "\nNo file was copied: every file is as it was before.");
        // The backup pass blocks Default.zon in the backup folder, and the restore pass needs to
        // write an ordinary file under that very name as its source.
        fs::remove_all(blocked);
    }
}

TEST(AppCommands, TheFrameOpensTheAboutProjectAndBackupDialogs)
{
    Client c;
    ASSERT_TRUE(c.ok);
    // Each dialog is recognised by its object name.
    struct Case {
        uint32_t command;
        const char* templ;
    } cases[] = {{cmd::About, "1008"}, {cmd::ProjectFile, "1014"}, {cmd::Backup, "1704"}};
    const QStringList opened = c.windows();
    // With no window open at the start, the comparison at the end would prove nothing about
    // reopening.
    ASSERT_FALSE(opened.isEmpty());
    for (const Case& k : cases) {
        // Both start empty for each case, so a command that opens no dialog fails the name check
        // instead of passing on the previous one's value.
        QString seen, mode;
        onNextModal([&](QWidget* w) {
            seen = w->objectName();
            if (auto* l = w->findChild<QLabel*>("1322"))
                mode = l->text();
            // The dialog has to be closed from in here, as it is modal and holds up the command
            // that opened it.
            static_cast<QDialog*>(w)->reject();
        });
        c.choose(k.command);
        EXPECT_EQ(seen, k.templ);
        if (k.command == cmd::About) {
            EXPECT_EQ(mode, "File System Mode");
        }
    }
    // The backup dialog closed today's event window when it opened and opened it again after.
    settle();
    EXPECT_EQ(c.windows(), opened);
}
