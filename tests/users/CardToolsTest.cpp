// The editor's card tools in a started client (users subsystem, stand-in server, offscreen):
// the card text import from the editor and from the transfer worker, the format dialog.
#include "users/UserStore.h"
#include "users/DepartmentStore.h"
#include "users/ui/CCardEdit.h"
#include "users/ui/CardTextJobs.h"
#include "users/ui/DlgCardTextFormat.h"
#include "users/ui/UsersSubsystem.h"
#include "users/UserEditorServices.h"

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
#include <QMouseEvent>
#include <QPrinter>
#include <QTest>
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

namespace {

struct RecordingMail : QrMailSender {
    struct Message {
        QString to, subject, body, attachment;
        std::string bytes;
    };
    std::vector<Message> sent;
    bool SendMailMessage(const QString& to, const QString& subject, const QString& body, const QString& attachment) override
    {
        sent.push_back({to, subject, body, attachment, readFile(attachment.toStdString())});
        return true;
    }
};

}  // namespace

TEST_F(Tools, QrCodeIsMailedAndPrintedOnOnePage)
{
    CCardEdit* e = open();
    ASSERT_NE(e, nullptr);
    UserRecord r = UserRecord::defaultRecord();
    r.setU16(UserRecord::SiteCode, 12);
    r.setU16(UserRecord::CardCode, 345);
    r.setU8(UserRecord::Access, 0x40);
    r.setText(UserRecord::Name, UserRecord::NameChars, "Ivy Qu");
    ASSERT_EQ(store().SaveUserRecord(7, r), 1);
    e->SelectUser(7);
    const std::filesystem::path pictures = UserStore::configFor(app()).pictureFolder.toStdString();
    RecordingMail mail;
    // No address: the file is written, nothing is sent.
    settings::kSendQrCodeEmail.set(1);
    child<QPushButton>(e, 1902)->click();
    ASSERT_TRUE(std::filesystem::exists(pictures / "QRCode0007.jpg"));
    RunResult id = run({"identify", "-format", "%w x %h", (pictures / "QRCode0007.jpg").string()});
    EXPECT_EQ(id.out, "264 x 264");
    RunResult z = run({"zbarimg", "--quiet", "--raw", (pictures / "QRCode0007.jpg").string()});
    EXPECT_EQ(z.out, "QRCo55W0001200345.\n");
    // With an address but the setting off, or without a sender: nothing sent either.
    r.setText(UserRecord::Email, UserRecord::EmailChars, "ivy@demo.example");
    ASSERT_EQ(store().SaveUserRecord(7, r), 1);
    e->SelectUser(7);
    child<QPushButton>(e, 1902)->click();  // no sender in the services yet
    app().services().provide<QrMailSender>(&mail);
    settings::kSendQrCodeEmail.set(0);
    child<QPushButton>(e, 1902)->click();
    EXPECT_TRUE(mail.sent.empty());
    settings::kSendQrCodeEmail.set(1);
    child<QPushButton>(e, 1902)->click();
    ASSERT_EQ(mail.sent.size(), 1u);
    EXPECT_EQ(mail.sent[0].to, "ivy@demo.example");
    EXPECT_EQ(mail.sent[0].subject, "QR Code 0007");
    EXPECT_EQ(mail.sent[0].body, "0007:Ivy Qu  (12345)");
    EXPECT_EQ(mail.sent[0].bytes.substr(0, 3), "\xFF\xD8\xFF");
    // A text that cannot be encoded writes nothing (and so nothing older goes out).
    EXPECT_EQ(e->BuildQrImage(8, QString(1300, 'x'), "QRCode"), 0);
    EXPECT_FALSE(std::filesystem::exists(pictures / "QRCode0008.jpg"));
    app().services().provide<QrMailSender>(nullptr);

    // Printing: one PDF page holding the picture; the picture file goes afterwards.
    const auto pdf = site.dir() / "label.pdf";
    CCardEdit::printerSource() = [&pdf]() {
        auto p = std::make_unique<QPrinter>(QPrinter::HighResolution);
        p->setOutputFormat(QPrinter::PdfFormat);
        p->setOutputFileName(QString::fromStdString(pdf.string()));
        return p;
    };
    QTest::mouseDClick(child<QPushButton>(e, 1902), Qt::LeftButton);
    settle();
    ASSERT_TRUE(std::filesystem::exists(pdf));
    RunResult info = run({"pdfinfo", pdf.string()});
    const size_t pages = info.out.find("Pages:");
    ASSERT_NE(pages, std::string::npos);
    EXPECT_NE(info.out.substr(pages, 30).find(" 1\n"), std::string::npos) << info.out;
    RunResult images = run({"pdfimages", "-list", pdf.string()});
    EXPECT_EQ(std::count(images.out.begin(), images.out.end(), '\n'), 3) << images.out;  // two header lines, one image
    RunResult text = run({"pdftotext", pdf.string(), "-"});
    EXPECT_NE(text.out.find("Ivy Qu"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(pictures / "QRPrn_0007.jpg"));
    // No printer at all.
    boxes.clear();
    CCardEdit::printerSource() = [] { return std::unique_ptr<QPrinter>(); };
    e->OnPrintQrCode();
    EXPECT_EQ(boxes.lastText(), "No printer found!");
    EXPECT_FALSE(std::filesystem::exists(pictures / "QRPrn_0007.jpg"));
    CCardEdit::printerSource() = nullptr;
}
