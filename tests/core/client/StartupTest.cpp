// Start-ups of the client with a display (offscreen), a temporary data folder and registry,
// and the stand-in server.
#include "core/CClientApp.h"
#include "core/ServerAddressHint.h"
#include "core/ui/CMainFrame.h"
#include "core/ui/ClientRunner.h"
#include "tests/common/ClientTestSupport.h"
#include "core/ShowStates.h"

#include "platform/MessageService.h"
#include "platform/Registry.h"
#include "res/Resources.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QFileInfo>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPushButton>

#include <algorithm>

using namespace clienttest;
using platform::GetProfileString;

namespace {

// Each test prepares a Site and its profile values, installs a ScriptedMessageService to collect
// message boxes, and then starts the client, through ClientRunner or by calling CClientApp
// directly. Stored settings and files have to be in place before the start, because start-up reads
// them while it runs. What happened is judged from the app's trace, a list of step names in the
// order they ran, together with the boxes, the profile and the files left on disk. A step that
// fails leaves a "failed:" entry, and clean-up and exit leave "release:" and "exit" entries.
std::vector<QString> steps(const std::vector<QString>& trace)
{
    std::vector<QString> r;
    // Prefixes are matched, so plain "exit" and entries such as "exit:area-table" both drop out,
    // while "failed:" entries stay and would show up in a comparison.
    for (const QString& t : trace)
        if (!t.startsWith("release:") && !t.startsWith("exit"))
            r.push_back(t);
    return r;
}

// Matches whole entries only: "exit" does not count "exit:logout-record". The cast avoids
// signed/unsigned comparisons with the plain integers in the expectations.
int count(const std::vector<QString>& trace, const QString& what)
{
    return int(std::count(trace.begin(), trace.end(), what));
}

// The text must be equal in full, not merely contained, and the position of the box among the
// others does not matter.
bool anyBox(const platform::ScriptedMessageService& boxes, const QString& text)
{
    for (const auto& b : boxes.boxes())
        if (b.text == text)
            return true;
    return false;
}

}  // namespace

TEST(Startup, RunsInOrderAndWritesDefaultsBack)
{
    Site site;
    Standin standin("model", demoSite());
    // Without a listening port the dialog handler below would type a useless number, so the test
    // stops here.
    ASSERT_GT(standin.port(), 0);
    // A data folder without its trailing separator, no server folder, no server address.
    platform::WriteProfileString("Files", "Path", site.q(site.data()));
    platform::WriteProfileInt("ODBC", "CANCEL", 1);
    platform::ScriptedMessageService boxes;

    // The empty address becomes 127.0.0.1:1631 before the link tries it; nothing listens
    // there, so the address dialog comes up, showing what was written back.
    QString shownPort;
    // Registered before the start because the dialog is modal and opens inside start(); afterwards
    // would be too late to answer it. Widgets are found by object name, here the numeric control
    // id: "1858" is the port field and "1" the button that accepts. The port is read before it is
    // overwritten, so shownPort keeps what the dialog first displayed.
    onNextModal([&](QWidget* dlg) {
        auto* port = dlg->findChild<QLineEdit*>("1858");
        shownPort = port->text();
        port->setText(QString::number(standin.port()));
        dlg->findChild<QPushButton*>("1")->click();
    });
    ClientRunner runner;
    ASSERT_TRUE(runner.start({"tandreviel", "tandreviel"}));
    EXPECT_EQ(shownPort, "1631");

    // The order is part of the check, not just the presence of each step. For example, the
    // language library is loaded before the wait, and the server address is settled before the
    // link. "floor-plan:missing" is the Default.pic case checked further down, and it does not
    // stop the steps after it.
    const std::vector<QString> want = {
        "locale",       "framework",      "network",       "single-copy",    "reader-library", "data-folder",
        "file-defaults", "language:English.so", "wait:100", "current-folder", "app-settings", "area-table",   "server-address",
        "link",         "server-info",    "data-files",    "storage:files",  "subsystem-data", "templates",
        "main-frame",   "command-line",   "floor-plan:missing", "show",       "popup-table",    "confirm-settings",
        "ready"};
    EXPECT_EQ(steps(runner.app().trace()), want);

    // The folder was stored without its last separator; the expected values carry one, so Path is
    // rewritten and the default file names are built on the completed form.
    const QString data = site.q(site.data()) + "/";
    EXPECT_EQ(GetProfileString("Files", "Path"), data);
    EXPECT_EQ(GetProfileString("Files", "UserCards"), data + "Default.usr");
    EXPECT_EQ(GetProfileString("Files", "PopGra"), data + "PopGra/");
    EXPECT_EQ(GetProfileString("Files", "Access"), data + "Default.acc");
    EXPECT_EQ(GetProfileString("Files", "Project"), "Default");
    EXPECT_EQ(GetProfileString("Files", "Server"), "/srv/doriel/test");
    EXPECT_EQ(GetProfileString("DorielServer", "IP"), "127.0.0.1");
    // The stored port is the one typed into the dialog, no longer the 1631 written back before the
    // first attempt.
    EXPECT_EQ(GetProfileString("DorielServer", "Port"), QString::number(standin.port()));
    EXPECT_TRUE(std::filesystem::exists(site.data() / "Login.dat"));
    EXPECT_EQ(std::filesystem::file_size(site.data() / "Default.acc"), 200u);

    // Missing Default.pic: the system's text, titled with the path; start-up went on.
    bool picBox = false;
    for (const auto& b : boxes.boxes())
        picBox = picBox || b.caption == data + "Default.pic";
    EXPECT_TRUE(picBox);

    // Logged in from the command line, in English.
    EXPECT_TRUE(runner.app().operators().loggedIn());
    EXPECT_EQ(runner.app().operators().current(), 1);
    EXPECT_EQ(runner.frame()->windowTitle(), "DorielClient");
    EXPECT_TRUE(res::languageLibraryLoaded());

    // The exit entries are added to the trace only by the exit sequence, so finish() has to come
    // before they are counted.
    runner.finish();
    const auto& t = runner.app().trace();
    EXPECT_EQ(count(t, "exit:logout-record"), 1);
    EXPECT_EQ(count(t, "release:language-library"), 1);
    EXPECT_EQ(t.back(), "exit");
}

TEST(Startup, TodaysEventFileIsCreatedAndShown)
{
    Site site;
    Standin standin("model", demoSite());
    site.configure(standin.port());
    platform::ScriptedMessageService boxes;
    ClientRunner runner;
    ASSERT_TRUE(runner.start({"plome", "plome"}));
    const QString today = runner.app().todayEventFile();
    EXPECT_TRUE(QFileInfo::exists(today));
    // An assertion rather than an expectation, because front() on an empty list is undefined.
    ASSERT_EQ(runner.frame()->mdiArea()->subWindowList().size(), 1);
    EXPECT_EQ(runner.frame()->mdiArea()->subWindowList().front()->windowTitle(), QFileInfo(today).fileName());
    runner.finish();
}

// Neither configure() nor a Path value is used, so start-up finds no folder setting. A failed
// start runs the exit sequence by itself: the trace already ends in "exit" without a call to
// finish().
TEST(Startup, NoDataFolderEndsBeforeTheLanguageLibrary)
{
    Site site;
    platform::ScriptedMessageService boxes;
    ClientRunner runner;
    EXPECT_FALSE(runner.start({}));
    EXPECT_EQ(runner.app().trace().back(), "exit");
    EXPECT_EQ(count(runner.app().trace(), "failed:data-folder"), 1);
    ASSERT_FALSE(boxes.boxes().empty());
    // The built-in text: no language library was loaded yet.
    EXPECT_EQ(boxes.boxes().front().text, res::str(10252));
    EXPECT_FALSE(res::languageLibraryLoaded());
}

TEST(Startup, UnreachableServerAndCancelledAddressDialog)
{
    Site site;
    site.configure(1);  // nothing listens on port 1
    platform::ScriptedMessageService boxes;
    // Button "2" cancels, which turns the failed connection into a failed start instead of another
    // attempt.
    onNextModal([](QWidget* dlg) { dlg->findChild<QPushButton*>("2")->click(); });
    ClientRunner runner;
    EXPECT_FALSE(runner.start({}));
    // The numbered text, then what was tried and where the address is set.
    const QString hint = serverAddressHint("127.0.0.1", "1");
    EXPECT_TRUE(anyBox(boxes, CClientApp::linkFailureText() + hint));
    EXPECT_NE(hint.indexOf("Tried DorielServer at 127.0.0.1, port 1631."), -1) << hint.toStdString();
    EXPECT_NE(hint.indexOf(site.q(site.registryFile()) + ", section [DorielServer], values IP and Port"), -1)
        << hint.toStdString();
    const auto& t = runner.app().trace();
    EXPECT_EQ(count(t, "failed:link"), 1);
    // Released once by the clean-up; the exit sequence that follows releases nothing again.
    EXPECT_EQ(count(t, "release:language-library"), 1);
    // The area table could be given up by the clean-up or by the exit. One "release:" entry and no
    // "exit:" entry show that the clean-up did it and that the exit noticed.
    EXPECT_EQ(count(t, "release:area-table"), 1);
    EXPECT_EQ(count(t, "exit:area-table"), 0);
}

TEST(Startup, WrongServerMemorySize)
{
    Site site;
    // The server answers, so the link step passes; it is the reported MemSize of 549 that is
    // refused, and the failure is therefore recorded under "server-info" and not "link".
    Standin standin("model", R"({"server": {"MemSize": 549}, "areas": []})");
    site.configure(standin.port());
    platform::ScriptedMessageService boxes;
    ClientRunner runner;
    EXPECT_FALSE(runner.start({}));
    EXPECT_TRUE(anyBox(boxes, CClientApp::serverInfoFailureText() +
                                  serverAddressHint("127.0.0.1", QString::number(standin.port()))));
    EXPECT_EQ(count(runner.app().trace(), "failed:server-info"), 1);
    EXPECT_EQ(count(runner.app().trace(), "release:area-table"), 1);
    // Start-up never read the show states, so the exit leaves the stored ones alone.
    EXPECT_EQ(count(runner.app().trace(), "exit:show-states"), 0);
}

TEST(Startup, ShowStatesAreWrittenBackOnlyWhenChanged)
{
    Site site;
    Standin standin("model", demoSite());
    site.configure(standin.port());
    // Only ShowMsg is stored. ShowCmd is left out on purpose: if it turns up later, the client
    // wrote a value that had not changed.
    platform::WriteProfileInt("Settings", "ShowMsg", 1);
    platform::ScriptedMessageService boxes;
    {
        // The inner scope destroys the first client before the second is built, so the two runs
        // share nothing but the stored settings and the process-wide ShowStates.
        ClientRunner runner;
        ASSERT_TRUE(runner.start({"plome", "plome"}));
        EXPECT_EQ(ShowStates::instance().events, 1);
        runner.finish();
        // The exit step is traced even when nothing changed; that nothing was written is seen from
        // ShowCmd still being absent.
        EXPECT_EQ(count(runner.app().trace(), "exit:show-states"), 1);
    }
    EXPECT_FALSE(platform::Registry::instance().contains("Settings", "ShowCmd"));
    ClientRunner runner;
    ASSERT_TRUE(runner.start({"plome", "plome"}));
    // Set after the start, since start-up loads the stored value (1) into this object. At exit 3
    // differs from 1 and is written, while the untouched ShowCmd is still left out.
    ShowStates::instance().events = 3;  // an event window was maximised
    runner.finish();
    EXPECT_EQ(platform::GetProfileInt("Settings", "ShowMsg", 0), 3);
    EXPECT_FALSE(platform::Registry::instance().contains("Settings", "ShowCmd"));
}

TEST(Startup, DataFileThatCannotBeCreated)
{
    Site site;
    Standin standin("model", demoSite());
    site.configure(standin.port());
    // The parent folder does not exist, so the file can be neither read nor created there.
    platform::WriteProfileString("Files", "Access", site.q(site.data() / "no-such-folder/Default.acc"));
    platform::ScriptedMessageService boxes;
    ClientRunner runner;
    EXPECT_FALSE(runner.start({}));
    EXPECT_TRUE(anyBox(boxes, CClientApp::dataFilesFailureText()));
    EXPECT_EQ(count(runner.app().trace(), "failed:data-files"), 1);
}

TEST(Startup, NoEventFileWithoutTheMessageLevel)
{
    Site site;
    Standin standin("model", demoSite());
    site.configure(standin.port());
    RequiredLevels levels;
    levels.setCell(RequiredLevels::Message, 1, 5);  // above operator entry 0's level
    // Saved before the start, so that start-up reads this table. The assertion matters: if the
    // save failed, the checks below would be testing other levels.
    ASSERT_TRUE(levels.save(site.q(site.data() / "Default.acc")));
    platform::ScriptedMessageService boxes;
    ClientRunner runner;
    ASSERT_TRUE(runner.start({"plome", "plome"}));
    EXPECT_EQ(count(runner.app().trace(), "event-file"), 0);
    EXPECT_TRUE(runner.frame()->mdiArea()->subWindowList().isEmpty());
    runner.finish();
}

TEST(Startup, UnreadableOperatorFileIsKeptAsideAndTheOperatorTold)
{
    Site site;
    Standin standin("model", demoSite());
    site.configure(standin.port());
    // Arbitrary text of 12 bytes, which cannot be read as an operator file; the same text is
    // looked for in the set-aside copy to show that nothing was lost.
    testsupport::writeFile(site.data() / "Login.dat", "twelve bytes");
    platform::ScriptedMessageService boxes;
    ClientRunner runner;
    ASSERT_TRUE(runner.start({"plome", "plome"}));
    const QString aside = runner.app().operators().setAsidePath();
    // Must hold before the box search below: contains() with an empty string is true for any text,
    // so an empty path would make every box count as the notice.
    ASSERT_FALSE(aside.isEmpty());
    EXPECT_EQ(testsupport::readFile(aside.toStdString()), "twelve bytes");
    bool told = false;
    for (const auto& b : boxes.boxes())
        told = told || b.text.contains(aside);
    EXPECT_TRUE(told);
    EXPECT_TRUE(runner.app().operators().loggedIn());  // the defaults were written
    runner.finish();
}

TEST(Startup, OperatorFileThatIsALinkIsRefusedAndNothingIsMadeWhereItLeads)
{
    Site site;
    Standin standin("model", demoSite());
    site.configure(standin.port());
    testsupport::TempDir elsewhere;
    const std::filesystem::path target = elsewhere / "planted";
    // The target is never created by the test. Opening the link for writing in the ordinary way
    // would create it, which is how a followed link would show.
    std::filesystem::create_symlink(target, site.data() / "Login.dat");  // dangling
    platform::ScriptedMessageService boxes;
    ClientRunner runner;
    // Replaces the login prompt with one that gives up, so a refused operator file cannot leave
    // the test waiting for input.
    runner.setLoginPrompt([](CMainFrame&) { return false; });
    // The result is ignored: the test holds whether start-up goes on without a login or stops.
    // That is also why the frame is checked for null before finish().
    runner.start({"plome", "plome"});
    EXPECT_FALSE(std::filesystem::exists(target)) << "the link's target was created";
    // is_symlink() looks at the link itself, whereas exists() above follows it; together they show
    // that the link was neither followed nor replaced.
    EXPECT_TRUE(std::filesystem::is_symlink(site.data() / "Login.dat"));
    EXPECT_FALSE(runner.app().operators().loggedIn());
    bool told = false;
    for (const auto& b : boxes.boxes())
        told = told || (b.text.contains("Login.dat") && b.text.contains("symbolic link"));
    EXPECT_TRUE(told) << boxes.lastText().toStdString();
    if (runner.frame())
        runner.finish();
}

TEST(Startup, RequiredLevelsFileNamedInTheServersOwnForm)
{
    // Files/Access written with a drive letter and "\" names the same file as ours: its levels
    // are the ones in use, and no stray file is made beside the data folder.
    Site site;
    Standin standin("model", demoSite());
    site.configure(standin.port());
    RequiredLevels levels;
    levels.setCell(RequiredLevels::Message, 1, 5);
    ASSERT_TRUE(levels.save(site.q(site.data() / "Site.acc")));
    QString stored = QStringLiteral("E:") + site.q(site.data() / "Site.acc");
    // Converts in place after the drive letter is added: "/data/Site.acc" becomes
    // "E:\data\Site.acc".
    stored.replace(QLatin1Char('/'), QLatin1Char('\\'));
    platform::WriteProfileString("Files", "Access", stored);
    platform::ScriptedMessageService boxes;
    ClientRunner runner;
    ASSERT_TRUE(runner.start({"plome", "plome"}));
    // The value 5 was saved only in Site.acc, so reading it back proves that the stored name was
    // resolved to that file.
    EXPECT_EQ(runner.app().requiredLevels().cell(RequiredLevels::Message, 1), 5);
    EXPECT_EQ(count(runner.app().trace(), "event-file"), 0);
    EXPECT_EQ(testsupport::readFile(site.data() / "Site.acc").size(), 200u);
    runner.finish();
}

// Start-up waits 100 ms once the language library is loaded and before the data folder becomes
// the current one; the wait is the environment's (a test's environment counts it instead).
TEST(Startup, WaitsATenthOfASecondAfterTheLanguageLibrary)
{
    struct Counted : ClientEnvironment {
        CClientApp* app = nullptr;
        std::vector<std::pair<int, QString>> pauses;  // the wait asked for, and the step before it
        // Reads the last trace entry at the moment of the call, which ties the wait to the step
        // before it. The app pointer must be set by then, so it is assigned between constructing
        // the app and InitInstance().
        void pause(int ms) override { pauses.emplace_back(ms, app->trace().back()); }
    } env;
    Site site;
    site.configure(1631);  // this environment connects to no server
    platform::ScriptedMessageService boxes;
    // The environment is declared first and so outlives the app that holds a pointer to it.
    CClientApp app(&env);
    env.app = &app;
    EXPECT_TRUE(app.InitInstance({}));
    ASSERT_EQ(env.pauses.size(), 1u);
    EXPECT_EQ(env.pauses[0].first, 100);
    EXPECT_TRUE(env.pauses[0].second.startsWith("language:")) << env.pauses[0].second.toStdString();
    const auto& t = app.trace();
    const auto at = std::find(t.begin(), t.end(), QStringLiteral("wait:100"));
    ASSERT_NE(at, t.end());
    // Guards the dereference of at + 1 on the next line, in case the wait were the last entry.
    ASSERT_NE(at + 1, t.end());
    EXPECT_EQ(*(at + 1), "current-folder");
    // No ClientRunner is used here, so the test has to run the exit sequence itself.
    app.ExitInstance();
}

TEST(Startup, NetworkLibrariesAreTakenDownAfterAFailedInitialise)
{
    // The second library fails: start-up ends with its message, and the exit still takes
    // down the one that came up.
    struct HalfUp : ClientEnvironment {
        bool firstUp = false;
        int uninits = 0;
        bool initNetworkLibraries() override
        {
            // Models a partial success: one library is up although the call reports failure. An
            // exit that skipped the take-down after a false result would leave firstUp set.
            firstUp = true;
            return false;
        }
        void uninitNetworkLibraries() override
        {
            ++uninits;
            firstUp = false;
        }
    } env;
    // The site is not configured because the network step comes before the data folder is looked
    // for.
    Site site;
    platform::ScriptedMessageService boxes;
    CClientApp app(&env);
    EXPECT_FALSE(app.InitInstance({}));
    EXPECT_TRUE(anyBox(boxes, "Unable to initialize network socket !"));
    app.ExitInstance();
    // Counted over both InitInstance() and ExitInstance(): exactly one take-down, neither left out
    // nor done twice.
    EXPECT_EQ(env.uninits, 1);
    EXPECT_FALSE(env.firstUp);
}
