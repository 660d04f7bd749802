// The editor's card tools in a started client (users subsystem, stand-in server, offscreen):
// the card text import from the editor and from the transfer worker, the format dialog.
#include "users/UserStore.h"
#include "users/DepartmentStore.h"
#include "users/ui/CCardEdit.h"
#include "users/ui/CardTextJobs.h"
#include "users/ui/DlgCardTextFormat.h"
#include "users/ui/UsersSubsystem.h"
#include "users/ui/CCardPara.h"
#include "users/ui/CDlgUserAccessDoor.h"
#include "users/ui/CDorielHRDWR.h"
#include "users/ui/CNextUser.h"
#include "core/contracts/MailSender.h"
#include "widgets/COXBitmapButton.h"
#include "users/ui/LabelPrinterSource.h"

#include "core/AreaNodeTable.h"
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
#include "platform/Launcher.h"

#include "tests/common/StandinCommand.h"
#include "tests/common/ClientTestSupport.h"
#include "tests/common/MenuActions.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QStatusBar>
#include <QComboBox>
#include <QRadioButton>
#include <QTreeWidget>
#include <QMouseEvent>
#include <QPrinter>
#include <QTest>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QMessageBox>
#include <QTimer>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QThread>
#include <QTimeEdit>

#include <algorithm>
#include <filesystem>
#include <thread>
#include <vector>

using namespace clienttest;
using namespace testsupport;

namespace {

struct Tools : ::testing::Test {
    Site site;
    std::unique_ptr<Standin> standin;
    platform::ScriptedMessageService boxes;
    std::unique_ptr<ClientRunner> runner;

    virtual std::string siteJson() const
    {
        return R"({"server": {"Users": 5000}, "areas": [{"area": 0, "name": "Head office", "nodes": [
            {"node": 1, "name": "Front door", "model": 5, "online": true, "polled": true,
             "info": "0010000300070809000000000000000000000000000000002A"},
            {"node": 4, "name": "Lift hall", "model": 22, "online": true, "polled": false,
             "status": "0000000000000000000A0B00000C"}]}]})";
    }
    void SetUp() override
    {
        standin = std::make_unique<Standin>("model", siteJson());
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
        testsupport::chooseMenu(runner->frame(), {"Setup", "User Card"});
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
        clienttest::pumpFor(ms);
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
        return testsupport::standinMemory(*runner->link(), 0, 1)["users"][std::to_string(user)];
    }
    int windowsShown()
    {
        int n = 0;
        for (QWidget* w : QApplication::topLevelWidgets())
            n += w->isVisible() ? 1 : 0;
        return n;
    }
};

// Beside a controller that takes users, three that fail in the three ways a worker's download
// meets: one answers every user write with an error (a standard controller: the interactive
// download would ask), one is off line, one refuses its status (a multi-door controller: a
// silent download logs it).
struct ToolsFailingControllers : Tools {
    std::string siteJson() const override
    {
        return R"({"server": {"Users": 5000}, "areas": [{"area": 0, "name": "Head office", "nodes": [
            {"node": 1, "name": "Front door", "model": 5, "online": true, "polled": true},
            {"node": 2, "name": "Side door", "model": 7, "online": true, "polled": true},
            {"node": 3, "name": "Server room", "model": 9, "online": false, "polled": true},
            {"node": 5, "name": "Lift hall", "model": 18, "online": true, "polled": true}]}],
          "frame_replies": [{"cmd": 51, "model": 7, "code": 0}, {"cmd": 36, "model": 18, "code": 0}]})";
    }
    int framesTo(int node) const
    {
        int n = 0;
        for (const Json::Value& e : standin->log())
            if ((e["kind"] == "frame" || e["kind"] == "ext") && e["area"].asInt() == 0 && e["node"].asInt() == node)
                ++n;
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
    QApplication::processEvents();
    EXPECT_EQ(runner->frame()->statusBar()->currentMessage(), "Card import: 3 users imported from " + site.q(file));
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
    // A pass finds the worker's semaphore taken while the client's own worker runs its pass
    // (under load that pass can outlast the wait) and is tried again, as the worker's loop does.
    const auto passUntil = [&](const std::function<bool()>& done) {
        QElapsedTimer t;
        t.start();
        do
            onWorker([&] { worker.runOnce(); });
        while (!done() && t.elapsed() < 60000);
    };
    passUntil([&] { return !std::filesystem::exists(folder / "UserCard.TXT"); });
    UserRecord r;
    store().LoadUserRecord(20, r);
    EXPECT_EQ(r.text(UserRecord::Name, UserRecord::NameChars), "Hana Ito");
    EXPECT_FALSE(std::filesystem::exists(folder / "UserCard.TXT")) << "imported, then deleted";
    // The open editor reloaded its lists (queued to its thread): it shows the new department.
    QElapsedTimer wait;
    wait.start();
    while (child<QComboBox>(e, 1203)->itemText(r.department1()) != "Night Shift" && wait.elapsed() < 10000)
        settle(20);
    EXPECT_EQ(child<QComboBox>(e, 1203)->itemText(r.department1()), "Night Shift");
    EXPECT_EQ(runner->frame()->statusBar()->currentMessage(),
              "Card import: 1 users imported from " + site.q(folder) + "/UserCard.TXT");

    clock.set({2026, 5, 4, 7, 31, 0});
    passUntil([&] { return readFile(folder / "UserExport.txt").find("Hana Ito") != std::string::npos; });
    const std::string out = readFile(folder / "UserExport.txt");
    EXPECT_EQ(out.substr(0, 7), "Serial ");
    EXPECT_NE(out.find("00020 ,Hana Ito"), std::string::npos);
    EXPECT_EQ(windowsShown(), before) << "the worker opened no window";
    EXPECT_TRUE(boxes.boxes().empty()) << boxes.lastText().toStdString();

}

TEST_F(ToolsFailingControllers, TheWorkersImportLogsEachFailingControllerOnceAndSkipsItForLaterUsers)
{
    const auto folder = site.dir() / "cards";
    std::filesystem::create_directories(folder);
    settings::kCardTextPath.set(site.q(folder) + "/");
    settings::kCardTextFile.set("UserCard.TXT");
    settings::kCardAutoImport.set(1);
    settings::kCardAutoImportTime.set(450);
    settings::kCardAutoImportTime2.set(780);
    settings::kCardTextSpace.set(1);
    settings::kCardImportStart.set(1);
    settings::kCardImportEnd.set(888);
    settings::kCardImportDownload.set(1);
    for (int i = 0; i < 17; ++i)
        settings::kCardTextOrder[size_t(i)].set(12);
    settings::kCardTextOrder[0].set(0), settings::kCardTextOrder[1].set(2);
    writeFile(folder / "UserCard.TXT", "A,C\r\n00020,Hana Ito\r\n00021,Ken Sato\r\n00022,Li Wei\r\n");
    boxes.clear();

    TransWorker::Hooks hooks;
    hooks.cards = std::make_shared<CardTextJobs>(app());
    hooks.options = [] { return WorkerOptions{}; };
    TransWorker worker(std::move(hooks));
    platform::ManualClock clock;
    clock.set({2026, 5, 4, 7, 30, 0});
    onWorker([&] { worker.runOnce(); });
    EXPECT_FALSE(std::filesystem::exists(folder / "UserCard.TXT")) << "imported, then deleted";
    EXPECT_TRUE(boxes.boxes().empty()) << "nobody is asked at the worker: " << boxes.lastText().toStdString();

    // Every user reached the controller that works.
    for (int user : {20, 21, 22})
        EXPECT_FALSE(kept(user).isNull()) << user;
    // Each failing controller was tried for the first user only.
    EXPECT_EQ(framesTo(2), 1) << "the controller that answers with an error";
    EXPECT_EQ(framesTo(3), 0) << "the off-line controller";
    EXPECT_EQ(framesTo(5), 1) << "the controller that refuses its status";

    // One line per failing controller, in the walk's order, each naming the first user.
    const std::string text = readFile(site.data() / "DownloadLog.txt");
    std::vector<std::string> entries;
    size_t at = 0;
    for (size_t end; (end = text.find("\r\n", at)) != std::string::npos; at = end + 2) {
        const std::string e = text.substr(at, end - at);
        ASSERT_GT(e.size(), 29u) << e;
        EXPECT_EQ(e.substr(9, 19), "2026-05-04 07:30:00") << e;
        entries.push_back(e.substr(0, 9) + e.substr(29));
    }
    EXPECT_EQ(at, text.size()) << text;
    const std::vector<std::string> expected = {
        "(00:002) Communication error while download Area:Controller:User (00:002:00020)",
        "(00:003) Controller Off line, 20 download had skiped !", "(00:005) Download Error !"};
    EXPECT_EQ(entries, expected);

    // The next pass starts afresh: the same controllers are tried again, once each.
    writeFile(folder / "UserCard.TXT", "A,C\r\n00023,Ana Cruz\r\n00024,Bo Lund\r\n");
    clock.set({2026, 5, 4, 13, 0, 0});
    onWorker([&] { worker.runOnce(); });
    EXPECT_FALSE(std::filesystem::exists(folder / "UserCard.TXT"));
    EXPECT_EQ(framesTo(2), 2);
    EXPECT_EQ(framesTo(5), 2);
    EXPECT_NE(readFile(site.data() / "DownloadLog.txt")
                  .find("(00:002) 2026-05-04 13:00:00 Communication error while "
                        "download Area:Controller:User (00:002:00023)"),
              std::string::npos);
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

TEST_F(Tools, CardDialogsButtonsCarryTheirPictures)
{
    const DepartmentNames departments = DepartmentNames::defaults(1);
    const std::vector<std::pair<const char*, std::function<QDialog*()>>> dialogs = {
        {"CCardPara", [] { return new CCardPara(1, 2); }},
        {"CDorielHRDWR", [this] { return new CDorielHRDWR(runner->link(), app().services().get<AreaNodeTable>(), 1, 2, 0); }},
        {"CDlgUserAccessDoor", [&] { return new CDlgUserAccessDoor(app(), departments); }},
        {"CNextUser", [this] { return new CNextUser(app()); }},
        {"DlgCardTextFormat", [] { return new DlgCardTextFormat(); }},
    };
    for (const auto& [name, make] : dialogs) {
        SCOPED_TRACE(name);
        std::unique_ptr<QDialog> dlg(make());
        const auto buttons = dlg->findChildren<COXBitmapButton*>();
        ASSERT_GE(buttons.size(), 2);
        // OK and Exit (or Cancel) each show a picture beside the caption.
        for (COXBitmapButton* b : buttons)
            EXPECT_FALSE(b->GetImageSize().isEmpty()) << b->GetText().toStdString();
        dlg->show();
        settle();
        EXPECT_TRUE(dlg->grab().save(
            QString::fromStdString((artifactsDir() / (std::string("users-buttons-") + name + ".png")).string())));
    }
}

namespace {

struct RecordingMail : QrMailSender {
    struct Message {
        QString to, subject, body;
        MailAttachment picture;
    };
    std::vector<Message> sent;
    bool SendMailMessage(const QString& to, const QString& subject, const QString& body,
                         const MailAttachment& picture) override
    {
        sent.push_back({to, subject, body, picture});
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
    // The picture as written goes with the mail, by its file's name.
    EXPECT_EQ(mail.sent[0].picture.name, "QRCode0007.jpg");
    EXPECT_EQ(mail.sent[0].picture.type, "image/jpeg");
    EXPECT_EQ(mail.sent[0].picture.bytes.toStdString(), readFile(pictures / "QRCode0007.jpg"));
    EXPECT_EQ(mail.sent[0].picture.bytes.left(3), "\xFF\xD8\xFF");
    // A text that cannot be encoded writes nothing (and so nothing older goes out).
    EXPECT_EQ(e->BuildQrImage(8, QString(1300, 'x'), "QRCode"), 0);
    EXPECT_FALSE(std::filesystem::exists(pictures / "QRCode0008.jpg"));
    app().services().provide<QrMailSender>(nullptr);

    // Printing: one PDF page holding the picture; the picture file goes afterwards.
    const auto pdf = site.dir() / "label.pdf";
    struct PdfPrinter : LabelPrinterSource {
        std::filesystem::path file;  // empty: no printer
        std::unique_ptr<QPrinter> labelPrinter() override
        {
            if (file.empty())
                return nullptr;
            auto p = std::make_unique<QPrinter>(QPrinter::HighResolution);
            p->setOutputFormat(QPrinter::PdfFormat);
            p->setOutputFileName(QString::fromStdString(file.string()));
            return p;
        }
    } printer;
    printer.file = pdf;
    app().services().provide<LabelPrinterSource>(&printer);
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
    printer.file.clear();
    e->OnPrintQrCode();
    EXPECT_EQ(boxes.lastText(), "No printer found!");
    EXPECT_FALSE(std::filesystem::exists(pictures / "QRPrn_0007.jpg"));
    app().services().provide<LabelPrinterSource>(nullptr);
}

namespace {

void shot(QWidget* w, const char* name)
{
    w->show();
    QApplication::processEvents();
    EXPECT_TRUE(w->grab().save(QString::fromStdString((artifactsDir() / name).string())));
}

}  // namespace

TEST_F(Tools, CardDataDialogChecksRangesAndAsksTheController)
{
    CCardEdit* e = open();
    ASSERT_NE(e, nullptr);
    const AreaNodeTable* table = app().services().get<AreaNodeTable>();
    auto dialog = [&](int start, int end, int type) {
        auto d = std::make_unique<CDorielHRDWR>(runner->link(), table, start, end, type, e);
        d->setResult(0);
        return d;
    };
    struct Case {
        int start, end, type;
        const char* refusal;  // nullptr: accepted
    };
    const Case cases[] = {
        {0, 374, 0, nullptr},
        {0, 375, 0, "Data can't be NULL or out of range(MAX:375)\nEnd: Please enter an integer between 0 and 374."},
        {0, 999, 2, nullptr},
        {0, 1000, 2, "Data can't be NULL or out of range(MAX:1000)\nEnd: Please enter an integer between 0 and 999."},
        {10, 9, 4, "Data can't be NULL or out of range\nEnd: Please enter an integer between 10 and 49999."},
        {0, 5000, 9, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.end);
        boxes.clear();
        auto d = dialog(c.start, c.end, c.type);
        d->accept();
        if (c.refusal) {
            EXPECT_EQ(d->result(), 0);
            EXPECT_EQ(boxes.lastText(), c.refusal);
        } else {
            EXPECT_EQ(d->result(), QDialog::Accepted);
            EXPECT_TRUE(boxes.boxes().empty()) << boxes.lastText().toStdString();
        }
    }
    // Reader 1's door-list entry came from the information read of node 1.
    auto d = dialog(0, 10, 0);
    d->accept();
    EXPECT_EQ(d->choice().readerDoor, 7);
    EXPECT_EQ(d->choice().node, 1);
    EXPECT_TRUE(d->choice().read);
    int infoReads = 0;
    for (const Json::Value& entry : standin->log())
        infoReads += entry["cmd"].asInt() == 0x12 && entry["name"].asString() == "info";
    EXPECT_GE(infoReads, 3);
    // No reader: refused for Read, and for Write with a type that works through a reader.
    for (bool read : {true, false}) {
        boxes.clear();
        auto n = dialog(0, 10, 1);
        n->findChild<QComboBox*>("1211")->setCurrentIndex(-1);
        n->findChild<QRadioButton*>(read ? "1347" : "1348")->setChecked(true);
        n->accept();
        EXPECT_EQ(n->result(), 0);
        EXPECT_EQ(boxes.lastText(), "Choices a single 150H node number");
    }
    // Type 5 asks for the information byte; a multi-door controller answers its status read.
    auto m = dialog(0, 10, 8);
    m->findChild<QComboBox*>("1169")->setCurrentIndex(3);
    m->accept();
    EXPECT_EQ(m->choice().node, 4);
    EXPECT_EQ(m->choice().readerDoor, 0x0A);
    auto five = dialog(0, 10, 5);
    five->accept();
    EXPECT_EQ(five->choice().controllerInfo, 0x2A);
    // A controller that does not answer: Retry, then Cancel; the dialog still closes.
    auto off = dialog(0, 10, 0);
    off->findChild<QComboBox*>("1169")->setCurrentIndex(1);  // node 2 is not there
    boxes.clear();
    boxes.answer(platform::IDRETRY);
    boxes.answer(platform::IDCANCEL);
    off->accept();
    EXPECT_EQ(off->result(), QDialog::Accepted);
    ASSERT_EQ(boxes.boxes().size(), 2u);
    EXPECT_EQ(boxes.lastText(), "Communication error !\nPlease check hardware or controller  ! Controller(00)-(002)\n");
    auto look = dialog(0, 300, 2);
    shot(look.get(), "users-card-data.png");
}

// The controllers answer their information and status reads one byte short of the byte the card
// data dialog reads (the information byte at data byte 24, the multi-door reader door at 9).
struct ToolsShortReplies : Tools {
    std::string siteJson() const override
    {
        return R"({"server": {"Users": 5000}, "areas": [{"area": 0, "name": "Head office", "nodes": [
            {"node": 1, "name": "Front door", "model": 5, "online": true, "polled": true,
             "info": "001000030007080900000000000000000000000000000000"},
            {"node": 4, "name": "Lift hall", "model": 22, "online": true, "polled": false,
             "status": "000000000000000000"}]}]})";
    }
};

// A short reply is a failed read: the dialog's Retry/Cancel box, and nothing of it is taken. (As
// written, only the reply code is checked.)
TEST_F(ToolsShortReplies, CardDataDialogTakesNothingFromAReplyOneByteShort_NotAsWritten)
{
    CCardEdit* e = open();
    ASSERT_NE(e, nullptr);
    const AreaNodeTable* table = app().services().get<AreaNodeTable>();
    struct Case {
        int type, controllerItem;
    };
    for (const Case c : {Case{5, 0}, Case{8, 3}}) {
        SCOPED_TRACE(c.type);
        auto d = std::make_unique<CDorielHRDWR>(runner->link(), table, 0, 10, c.type, e);
        d->setResult(0);
        d->findChild<QComboBox*>("1169")->setCurrentIndex(c.controllerItem);
        const CardRangeTransfers::Choice before = d->choice();
        boxes.clear();
        d->accept();
        EXPECT_EQ(d->result(), QDialog::Accepted);
        ASSERT_EQ(boxes.boxes().size(), 1u) << "told once, then Cancel";
        EXPECT_TRUE(boxes.lastText().startsWith("Communication error !")) << boxes.lastText().toStdString();
        EXPECT_EQ(d->choice().controllerInfo, before.controllerInfo);
        EXPECT_EQ(d->choice().readerDoor, before.readerDoor);
    }
}

TEST_F(Tools, ToolsBoxRunsCopySearchDuplicatesSaveAsAndTheDoorReport)
{
    CCardEdit* e = open();
    ASSERT_NE(e, nullptr);
    platform::RecordingLauncher launcher;
    platform::ScriptedChooserService chooser;

    // The card-field dialog: End below Start becomes Start.
    CCardPara para(300, 200, e);
    shot(&para, "users-card-para.png");
    para.accept();
    EXPECT_EQ(para.start(), 300);
    EXPECT_EQ(para.end(), 300);

    // Duplicates: none at first; then a user shares user 0's employee number.
    boxes.clear();
    e->runCardTool(CCardEdit::ToolDuplicates);
    EXPECT_EQ(boxes.lastText(), "All Records is OK !");
    EXPECT_TRUE(std::filesystem::exists(site.data() / "DuplicateRecord.txt"));
    EXPECT_EQ(std::filesystem::file_size(site.data() / "DuplicateRecord.txt"), 0u);
    EXPECT_TRUE(launcher.requests().empty());
    UserRecord twin;
    store().LoadUserRecord(9, twin);
    twin.setText(UserRecord::EmployeeNo, UserRecord::EmployeeNoChars, "E-0001");
    ASSERT_EQ(store().SaveUserRecord(9, twin), 1);
    e->runCardTool(CCardEdit::ToolDuplicates);
    EXPECT_EQ(boxes.lastText(), "Same Card Number or User ID Fined !");
    EXPECT_EQ(readFile(site.data() / "DuplicateRecord.txt"), "00000 Ada Lindqvist E-0001     1:57920\r\n"
                                                             "00009  E-0001     0:0\r\n");
    ASSERT_EQ(launcher.requests().size(), 1u);
    EXPECT_EQ(launcher.requests()[0].target, site.q(site.data() / "DuplicateRecord.txt"));

    // Card Copy of the card number from user 0 into 100..104.
    e->SelectUser(0);
    const uint64_t card = e->currentRecord().card64();
    onNextModal([](QWidget* w) {
        w->findChild<QLineEdit*>("1260")->setText("100");
        w->findChild<QLineEdit*>("1261")->setText("104");
        w->findChild<QCheckBox*>("1162")->setChecked(true);
        w->findChild<QPushButton*>("1")->click();
    });
    e->runCardTool(CCardEdit::ToolCardCopy);
    for (int i = 0; i < 5; ++i) {
        UserRecord r;
        store().LoadUserRecord(100 + i, r);
        EXPECT_EQ(r.card64(), card + uint64_t(i));
    }
    // Card Search by name: an End past 49999 is refused inside the dialog, which stays.
    onNextModal([](QWidget* w) {
        w->findChild<QLineEdit*>("1260")->setText("0");
        w->findChild<QLineEdit*>("1261")->setText("60000");
        w->findChild<QCheckBox*>("1154")->setChecked(true);
        w->findChild<QPushButton*>("1")->click();
        w->findChild<QLineEdit*>("1261")->setText("10");
        w->findChild<QPushButton*>("1")->click();
    });
    boxes.clear();
    e->runCardTool(CCardEdit::ToolCardSearch);
    EXPECT_EQ(boxes.lastText(), "Please enter an integer between 0 and 49999.");
    ASSERT_EQ(child<QTreeWidget>(e, 1351)->topLevelItemCount(), 1);
    EXPECT_EQ(child<QTreeWidget>(e, 1351)->topLevelItem(0)->text(1), "Ada Lindqvist");
    // Data search.
    child<QLineEdit>(e, 1899)->setText("bram");
    child<QPushButton>(e, 1900)->click();
    auto* list = child<QTreeWidget>(e, 1351);
    ASSERT_EQ(list->topLevelItemCount(), 1);
    EXPECT_EQ(list->topLevelItem(0)->text(1), "Bram Okafor");

    // Save As: four files beside the chosen name.
    const auto copy = site.dir() / "copy.usr";
    e->SelectUser(3);  // user 0's card is now also user 100's: saving user 0 would be refused
    chooser.answer(site.q(copy));
    e->runCardTool(CCardEdit::ToolSaveAs);
    EXPECT_EQ(std::filesystem::file_size(copy), 28'800'000u);
    EXPECT_EQ(std::filesystem::file_size(site.dir() / "copy.usranti"), 6250u);
    EXPECT_EQ(std::filesystem::file_size(site.dir() / "copy.usrdep"), 32000u);
    EXPECT_EQ(std::filesystem::file_size(site.dir() / "copy.usrdep2"), 32000u);
    EXPECT_EQ(UserStore::configFor(app()).usersFile, site.q(site.data() / "Default.usr")) << "the client keeps its file";

    // The door report through its dialog, opened in the text editor.
    onNextModal([](QWidget* w) {
        shot(w, "users-user-access-door.png");
        w->findChild<QRadioButton*>("2038")->setChecked(true);
        w->findChild<QPushButton*>("1")->click();
    });
    e->runCardTool(CCardEdit::ToolDoors);
    ASSERT_EQ(launcher.requests().size(), 2u);
    // (Card Copy's first target holds the current card itself, as the copy counts from it.)
    EXPECT_EQ(launcher.requests()[1].target, site.q(site.data() / "UserDoor.txt"));
    const std::string report = readFile(site.data() / "UserDoor.txt");
    EXPECT_EQ(report.substr(0, 39), "Access Door List From: 00000 to 00100\r\n");
    // The floor entry without a floor dialog in the client: nothing happens.
    boxes.clear();
    e->runCardTool(CCardEdit::ToolFloor);
    EXPECT_TRUE(boxes.boxes().empty());
}

// Tools Box > Save As in the chooser an operator sees: the users file in use is refused as it is
// chosen, before the chooser asks whether to replace it (as written, the chooser first asked
// "already exists ... replace it?" and a Yes was then refused); another file that exists is
// asked about, and replaced on Yes.
TEST_F(Tools, SaveAsRefusesTheUsersFileInUseBeforeAskingToReplaceIt_NotAsWritten)
{
    CCardEdit* e = open();
    ASSERT_NE(e, nullptr);
    auto* tools = child<QPushButton>(e, 1083);
    ASSERT_NE(tools, nullptr);
    const std::filesystem::path copy = site.dir() / "copy.usr";
    const struct Case {
        std::filesystem::path typed;
        QStringList asked;  // the chooser's own questions
        bool refused;
    } cases[] = {
        {site.data() / "Default.usr", {}, true},
        {copy, {"copy.usr already exists.\nDo you want to replace it?"}, false},
        // Typed without its extension: it is the same file, refused or asked about as such.
        {site.data() / "Default", {}, true},
        {site.dir() / "copy", {"copy.usr already exists.\nDo you want to replace it?"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed.string());
        const std::filesystem::path target = c.refused ? site.data() / "Default.usr" : copy;
        writeFile(copy, "an older copy");
        boxes.clear();
        QStringList asked;
        bool chooserCame = false;
        onNextModal([&](QWidget* w) {
            auto* chooser = qobject_cast<QFileDialog*>(w);
            ASSERT_NE(chooser, nullptr) << w->metaObject()->className();
            chooserCame = true;
            chooser->selectFile(site.q(c.typed));
            // A question over the chooser is answered Yes, as by an operator who meant the name.
            QTimer answer;
            QObject::connect(&answer, &QTimer::timeout, [&] {
                if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                    asked << box->text();
                    box->button(QMessageBox::Yes)->click();
                }
            });
            answer.start(20);
            static_cast<QDialog*>(chooser)->accept();  // its Save button
            answer.stop();
        });
        ASSERT_TRUE(choosePopup([&] { tools->click(); }, "Save As."));
        pumpUntil([&] { return chooserCame && !QApplication::activeModalWidget(); }, 10000);
        ASSERT_TRUE(chooserCame);
        EXPECT_EQ(asked, c.asked);
        if (c.refused) {
            ASSERT_EQ(boxes.boxes().size(), 1u);
            EXPECT_EQ(boxes.lastText(), site.q(target) +
                                            " is the users file in use: Save As writes a copy of it. Nothing was "
                                            "saved; choose another file name.");
        } else {
            EXPECT_TRUE(boxes.boxes().empty()) << boxes.lastText().toStdString();
            EXPECT_EQ(std::filesystem::file_size(copy), 28'800'000u);
        }
    }
}

namespace {

// A clock that moves by a step each time the GUI thread reads it. While the data search runs,
// its progress is that thread's only reader: each block of users seems to take the step.
struct SteppingClock : platform::ManualClock {
    uint64_t step = 0;
    mutable uint64_t moved = 0;
    uint64_t tickMs() const override
    {
        if (QThread::currentThread() == qApp->thread())
            moved += step;
        return platform::ManualClock::tickMs() + moved;
    }
};

}  // namespace

// The bar paints itself when a new value moves it, which cost more than searching a block of
// 500 users: the search sets it a few times a second, not after each of the ten blocks of 5,000
// users (before: after every block, whatever the time).
TEST_F(Tools, DataSearchSetsItsProgressTenTimesASecondNotAtEveryBlock)
{
    CCardEdit* e = open();
    ASSERT_NE(e, nullptr);
    ASSERT_EQ(UserStore::forApp(app()).capacity(), 5000);
    auto* bar = child<QProgressBar>(e, 1352);
    ASSERT_NE(bar, nullptr);
    const struct {
        uint64_t msABlock;
        size_t fewest, most;  // values set past the start
    } cases[] = {
        {0, 0, 0},     // a quick search: the bar is only set back at the end
        {40, 1, 4},    // 400 ms: the bar still moves, at most every 100 ms
        {150, 9, 10},  // each block longer than the pause: each one shown
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.msABlock);
        settle();
        SteppingClock clock;
        clock.step = c.msABlock;
        std::vector<int> moved;
        const auto watch = QObject::connect(bar, &QProgressBar::valueChanged, [&moved](int v) {
            if (v > 0)
                moved.push_back(v);
        });
        child<QLineEdit>(e, 1899)->setText("bram");
        child<QPushButton>(e, 1900)->click();
        QObject::disconnect(watch);
        clock.step = 0;
        EXPECT_GE(moved.size(), c.fewest);
        EXPECT_LE(moved.size(), c.most);
        EXPECT_TRUE(std::is_sorted(moved.begin(), moved.end()));
        EXPECT_EQ(bar->value(), bar->minimum());
        auto* list = child<QTreeWidget>(e, 1351);
        ASSERT_EQ(list->topLevelItemCount(), 1);
        EXPECT_EQ(list->topLevelItem(0)->text(1), "Bram Okafor");
    }
}

TEST_F(Tools, NextUserListsBackwardsFromTheStartAndEndsWithTheChoice)
{
    CNextUser dlg(app(), runner->frame());
    dlg.start = 3;
    dlg.step = -1;
    dlg.OnInitDialog();
    auto* list = child<QComboBox>(&dlg, 1178);
    ASSERT_EQ(list->count(), 4);
    EXPECT_EQ(list->itemText(0), "0003:Dana Whitcombe");
    EXPECT_EQ(list->itemText(3), "0000:Ada Lindqvist");
    EXPECT_EQ(list->currentIndex(), 1);
    shot(&dlg, "users-next-user.png");
    list->setCurrentIndex(2);
    dlg.OnOK();
    EXPECT_EQ(dlg.result(), 1);
    dlg.onlyActive = true;
    dlg.start = 6;
    dlg.step = 1;
    dlg.OnInitDialog();
    EXPECT_EQ(list->count(), 0);  // nobody active from 6 on
    dlg.OnOK();
    EXPECT_EQ(dlg.result(), 6);
}
