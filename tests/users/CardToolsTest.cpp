// The editor's card tools in a started client (users subsystem, stand-in server, offscreen):
// the card text import from the editor and from the transfer worker, the format dialog.
#include "users/UserStore.h"
#include "users/DepartmentStore.h"
#include "users/ui/CCardEdit.h"
#include "users/ui/CardTextJobs.h"
#include "users/ui/DlgCardTextFormat.h"
#include "users/ui/UsersSubsystem.h"

#include "core/CClientApp.h"
#include "core/CJsonClient.h"
#include "core/CommandTable.h"
#include "core/OpenServer.h"
#include "core/SettingsKeys.h"
#include "core/TransWorker.h"
#include "core/ui/CMainFrame.h"
#include "core/ui/ClientRunner.h"

#include "platform/Clock.h"
#include "platform/MessageService.h"
#include "platform/gui/Choosers.h"

#include "tests/core/client/ClientTestSupport.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QTimeEdit>

#include <filesystem>
#include <thread>

using namespace clienttest;
using namespace testsupport;

namespace {

struct Tools : ::testing::Test {
    Site site;
    std::unique_ptr<Standin> standin;
    platform::ScriptedMessageService boxes;
    std::unique_ptr<ClientRunner> runner;

    void SetUp() override
    {
        standin = std::make_unique<Standin>("model", R"({"server": {"Users": 5000}, "areas": [{"area": 0, "name": "Head office", "nodes": [
            {"node": 1, "name": "Front door", "model": 5, "online": true, "polled": true}]}]})");
        site.configure(standin->port());
        std::filesystem::create_directories(site.data());
        RunResult seed = run({python(), (sourceDir() / "scripts/seed-demo-users.py").string(), site.data().string()});
        ASSERT_EQ(seed.exitCode, 0) << seed.err;
        SubsystemList list;
        list.push_back(std::make_unique<UsersSubsystem>());
        runner = std::make_unique<ClientRunner>(std::move(list));
        ASSERT_TRUE(runner->start({"tandreviel", "tandreviel"}));
    }
    void TearDown() override
    {
        if (runner)
            runner->finish();
    }
    CClientApp& app() { return runner->app(); }
    UserStore store() { return UserStore::forApp(app()); }
    CCardEdit* open()
    {
        runner->frame()->runCommand(cmd::UserCard);
        auto* e = qobject_cast<CCardEdit*>(runner->frame()->editor(cmd::UserCard));
        boxes.clear();  // what start-up said
        return e;
    }
    template <class T>
    static T* child(QWidget* w, int id)
    {
        return w->findChild<T*>(QString::number(id));
    }
    static void settle(int ms = 50)
    {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < ms)
            QApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    // Runs fn on a thread of its own while this thread keeps its event loop going.
    static void onWorker(std::function<void()> fn)
    {
        std::atomic<bool> done{false};
        std::thread t([&] {
            fn();
            done = true;
        });
        while (!done)
            QApplication::processEvents(QEventLoop::AllEvents, 10);
        t.join();
        settle();
    }
    // What the controller (area 0, node 1) keeps for a user (test command 9001).
    Json::Value kept(int user)
    {
        CJsonClient& link = *runner->link();
        Json::Value& req = link.request();
        req = Json::Value(Json::objectValue);
        Json::Value c;
        c["c_cmd"] = 9001;
        c["Area"] = 0;
        c["Node"] = 1;
        req["cmd_array"].append(c);
        EXPECT_EQ(link.Transact(ServerLogin()), 1);
        return link.reply()["resp_array"][0]["users"][std::to_string(user)];
    }
    int windowsShown()
    {
        int n = 0;
        for (QWidget* w : QApplication::topLevelWidgets())
            n += w->isVisible() ? 1 : 0;
        return n;
    }
};

}  // namespace

TEST_F(Tools, CardTextImportFromTheEditorDownloadsNewAndChangedUsers)
{
    CCardEdit* e = open();
    ASSERT_NE(e, nullptr);
    settings::kCardImportDownload.set(1);
    settings::kCardTextSpace.set(1);
    // Columns: card, name, department, zone (the others: no column).
    for (int i = 0; i < 17; ++i)
        settings::kCardTextOrder[size_t(i)].set(12);
    settings::kCardTextOrder[0].set(1), settings::kCardTextOrder[1].set(2), settings::kCardTextOrder[2].set(4),
        settings::kCardTextOrder[3].set(6);
    const auto file = site.dir() / "in.txt";
    writeFile(file, "Card,Name,Dep,Zone\r\n"
                    "00012:00345,Gus Ng,Logistics,03\r\n"    // nobody's card: the first empty user
                    "00001:57921,Bram Okafor,Sales,00\r\n"   // user 1, nothing the controller keeps changed
                    "00002:00100,Dana W.,Finance,04\r\n");   // user 3, zone changed
    e->ImportCardText(site.q(file));
    for (const auto& b : boxes.boxes())
        ADD_FAILURE() << b.caption.toStdString() << ": " << b.text.toStdString();
    const int gus = store().FindUserByCard(12, 345);
    ASSERT_GE(gus, 1);
    UserRecord r;
    store().LoadUserRecord(gus, r);
    EXPECT_EQ(r.text(UserRecord::Name, UserRecord::NameChars), "Gus Ng");
    EXPECT_EQ(r.u8(UserRecord::TimeZone), 3);
    // The new department took the first free default slot, shown by the editor's list.
    DepartmentNames first;
    DepartmentStore::forApp(app()).LoadDepartments(1, first);
    EXPECT_EQ(first.name(r.department1()), "Logistics");
    EXPECT_EQ(child<QComboBox>(e, 1203)->itemText(r.department1()), "Logistics");
    // Downloads: the new user and the changed one, not the unchanged one.
    EXPECT_EQ(kept(gus)["card"].asInt(), 345);
    EXPECT_EQ(kept(3)["zone"].asInt(), 4);
    EXPECT_TRUE(kept(1).isNull());
    // A file that is not there: the editor's box, nothing changed.
    e->ImportCardText(site.q(site.dir() / "none.txt"));
    EXPECT_EQ(boxes.lastText(), "Cannot open file !");
}

TEST_F(Tools, TheWorkerImportsAndExportsAtItsMinutesWithoutAWindow)
{
    CCardEdit* e = open();
    ASSERT_NE(e, nullptr);
    const auto folder = site.dir() / "cards";
    std::filesystem::create_directories(folder);
    settings::kCardTextPath.set(site.q(folder) + "/");
    settings::kCardTextFile.set("UserCard.TXT");
    settings::kCardAutoImport.set(1);
    settings::kCardAutoImportTime.set(450);
    settings::kCardAutoExport.set(1);
    settings::kCardAutoExportTimes[0].set(451);
    settings::kCardTextSpace.set(1);
    settings::kCardImportStart.set(1);
    settings::kCardImportEnd.set(888);
    for (int i = 0; i < 17; ++i)
        settings::kCardTextOrder[size_t(i)].set(12);
    settings::kCardTextOrder[0].set(0), settings::kCardTextOrder[1].set(2), settings::kCardTextOrder[2].set(4);
    writeFile(folder / "UserCard.TXT", "A,C,E\r\n00020,Hana Ito,Night Shift\r\n");

    TransWorker::Hooks hooks;
    hooks.cards = std::make_shared<CardTextJobs>(app());
    hooks.options = [] { return WorkerOptions{}; };
    TransWorker worker(std::move(hooks));
    worker.LoadAutoExportTimes();
    platform::ManualClock clock;
    clock.set({2026, 5, 4, 7, 30, 0});
    const int before = windowsShown();
    onWorker([&] { worker.runOnce(); });
    UserRecord r;
    store().LoadUserRecord(20, r);
    EXPECT_EQ(r.text(UserRecord::Name, UserRecord::NameChars), "Hana Ito");
    EXPECT_FALSE(std::filesystem::exists(folder / "UserCard.TXT")) << "imported, then deleted";
    // The open editor reloaded its lists: it shows the worker's new department.
    EXPECT_EQ(child<QComboBox>(e, 1203)->itemText(r.department1()), "Night Shift");

    clock.set({2026, 5, 4, 7, 31, 0});
    onWorker([&] { worker.runOnce(); });
    const std::string out = readFile(folder / "UserExport.txt");
    EXPECT_EQ(out.substr(0, 7), "Serial ");
    EXPECT_NE(out.find("00020 ,Hana Ito"), std::string::npos);
    EXPECT_EQ(windowsShown(), before) << "the worker opened no window";
    EXPECT_TRUE(boxes.boxes().empty()) << boxes.lastText().toStdString();

}

TEST_F(Tools, FormatDialogShowsAndStoresEverySetting)
{
    DlgCardTextFormat dlg(runner->frame(), runner->frame()->worker());
    dlg.show();
    settle();
    EXPECT_EQ(dlg.windowTitle(), "Text Format Define for Card Data Transfer");
    EXPECT_EQ(child<QComboBox>(&dlg, DlgCardTextFormat::kSlotBase + 14)->currentText(), "W");
    EXPECT_EQ(child<QComboBox>(&dlg, DlgCardTextFormat::kSlotBase + 13)->currentText(), "M");
    EXPECT_EQ(child<QLineEdit>(&dlg, DlgCardTextFormat::kTitleBase + 0)->text(), "Addres");
    EXPECT_EQ(child<QLineEdit>(&dlg, DlgCardTextFormat::kFolder)->text(), site.q(site.data()) + "/");
    EXPECT_EQ(child<QTimeEdit>(&dlg, DlgCardTextFormat::kTimeBase + 1)->time(), QTime(13, 0));
    EXPECT_TRUE(dlg.grab().save(QString::fromStdString((artifactsDir() / "users-card-text-format.png").string())));
    child<QTimeEdit>(&dlg, DlgCardTextFormat::kTimeBase + 2)->setTime(QTime(18, 5));
    child<QPushButton>(&dlg, 1)->click();
    EXPECT_EQ(settings::kCardAutoExportTimes[0].get(), 18 * 60 + 5);
    EXPECT_EQ(settings::kCardTextOrder[13].get(), 22);
    EXPECT_EQ(settings::kCardTextTitle[0].get(), "Addres");
    EXPECT_EQ(settings::kCardAutoImportTime2.get(), 780);
    EXPECT_EQ(settings::kCardImportStart.get(), 100);
}
