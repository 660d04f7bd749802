// The user editor in a started client (users subsystem, stand-in server, offscreen): opened by
// "User Card", its list and fields, selection rules, saves with their refusals, clear, photo,
// the desk reader through the test library, closing; and a screenshot.
#include "users/UserStore.h"
#include "users/ui/CCardEdit.h"
#include "core/contracts/AccessServices.h"
#include "users/ui/UsersSubsystem.h"

#include "access/AccessStore.h"
#include "access/ui/AccessSubsystem.h"
#include "access/ui/CDlgUserDoorGroupSet.h"

#include "core/CClientApp.h"
#include "core/CJsonClient.h"
#include "core/CommandTable.h"
#include "core/OpenServer.h"
#include "core/OperatorTable.h"
#include "core/ui/CMainFrame.h"
#include "core/ui/ClientRunner.h"

#include "platform/MessageService.h"
#include "platform/Registry.h"
#include "platform/Sound.h"
#include "platform/Clock.h"
#include "platform/gui/Choosers.h"

#include "tests/common/StandinCommand.h"
#include "tests/common/ClientTestSupport.h"
#include "tests/common/MenuActions.h"
#include "tests/users/FakeReader.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QMouseEvent>
#include <QtTest/QTest>
#include <QDateEdit>
#include <QElapsedTimer>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QTreeWidget>

#include <filesystem>

using namespace clienttest;
using namespace testsupport;

namespace {

struct Editor : ::testing::Test {
    Site site;
    std::unique_ptr<Standin> standin;
    // Records the message boxes and gives the answers queued by a test. Tests clear it before an
    // action so that lastText() and the count belong to that action alone.
    platform::ScriptedMessageService boxes;
    std::unique_ptr<ClientRunner> runner;
    platform::RecordingSoundService sound{platform::Clock::current()};

    // The access rules' subsystem beside this one (door-group names, the door window).
    virtual bool withAccess() const { return false; }
    virtual std::string siteJson() const { return demoSite(); }
    void SetUp() override
    {
        standin = std::make_unique<Standin>("model", siteJson());
        site.configure(standin->port());
        std::filesystem::create_directories(site.data());
        RunResult seed = run({python(), (sourceDir() / "scripts/seed-demo-users.py").string(), site.data().string()});
        ASSERT_EQ(seed.exitCode, 0) << seed.err;
        SubsystemList list;
        list.push_back(std::make_unique<UsersSubsystem>());
        if (withAccess())
            list.push_back(std::make_unique<AccessSubsystem>());
        runner = std::make_unique<ClientRunner>(std::move(list));
        ASSERT_TRUE(runner->start({"tandreviel", "tandreviel"}));
    }
    // Runs after a failed SetUp too, when runner may still be null. The client is finished here,
    // while every member is still alive; sound is declared after runner and would otherwise be
    // destroyed before it.
    void TearDown() override
    {
        if (runner)
            runner->finish();
    }
    CClientApp& app() { return runner->app(); }
    UserStore store() { return UserStore::forApp(app()); }
    // Goes through the menu as an operator would, then asks the frame for the editor it holds. The
    // result is null when no editor of that type opened, and a second call while one is open
    // returns the same object.
    CCardEdit* open()
    {
        testsupport::chooseMenu(runner->frame(), {"Setup", "User Card"});
        return qobject_cast<CCardEdit*>(runner->frame()->editor(cmd::UserCard));
    }
    // Finds a control by its number, which is its Qt object name in decimal: id 1351 looks for
    // "1351". It returns null when the number or the type T does not match, and most callers use
    // the result unchecked.
    template <class T>
    static T* child(QWidget* w, int id)
    {
        return w->findChild<T*>(QString::number(id));
    }
    // Reads the six columns of the list row at position i, which is a place in the list and not a
    // user number: with user 2 selected, row 1 holds user 2. The row must exist, since
    // topLevelItem returns null past the end.
    static QStringList row(CCardEdit* e, int i)
    {
        QStringList out;
        QTreeWidgetItem* item = child<QTreeWidget>(e, 1351)->topLevelItem(i);
        for (int c = 0; c < 6; ++c)
            out << item->text(c);
        return out;
    }
    static void settle(int ms = 50)
    {
        clienttest::pumpFor(ms, true);
    }
};

// SetUp asks withAccess() while it builds the subsystem list, so overriding it is enough to load
// the access rules as well.
struct EditorWithAccess : Editor {
    bool withAccess() const override { return true; }
};

// Controllers that keep users: a standard one, a multi-door one and one off line.
struct EditorDownload : Editor {
    // Nodes 1 and 4 are on line and receive downloads; node 3 is polled but off line, which gives
    // the tests a controller to be skipped and logged.
    std::string siteJson() const override
    {
        return R"({"server": {"Users": 5000}, "areas": [{"area": 0, "name": "Head office", "nodes": [
            {"node": 1, "name": "Front door", "model": 5, "online": true, "polled": true},
            {"node": 3, "name": "Server room", "model": 9, "online": false, "polled": true},
            {"node": 4, "name": "Lift hall", "model": 22, "online": true, "polled": true,
             "status": "0000000000000000000A0B00000C"}]}]})";
    }
    // What controller (area 0, node) keeps for a user (test command 9001).
    Json::Value kept(int node, int user)
    {
        // A snapshot fetched over the client's link, so it has to be read again after each
        // download. An absent user gives a null value whose asInt() is 0, so an expected number
        // other than 0 also proves that the user arrived. The area is fixed at 0; tests on other
        // areas call standinMemory themselves.
        return testsupport::standinMemory(*runner->link(), 0, node)["users"][std::to_string(user)];
    }
};

// The multi-door controller alone, with the access rules' door groups and sets.
struct EditorDownloadWithAccess : EditorDownload {
    bool withAccess() const override { return true; }
    // With node 4 as the sole controller, the door mask it keeps is the one thing a download test
    // has to look at.
    std::string siteJson() const override
    {
        return R"({"server": {"Users": 5000}, "areas": [{"area": 0, "name": "Head office", "nodes": [
            {"node": 4, "name": "Lift hall", "model": 22, "online": true, "polled": true,
             "status": "0000000000000000000A0B00000C"}]}]})";
    }
};

// The demo's own site: two areas, a car-park gate among the controllers.
struct EditorDemoSite : EditorDownload {
    std::string siteJson() const override { return readFile(sourceDir() / "tests/peers/standin/demo-site.json"); }
};

}  // namespace

// The list starts at user 0 for user 0 (the editor's rules wrap to the file's last slot) and a
// single click on a row shows that user (the rules answer only a double-click).
TEST_F(Editor, OpensWithTheUsersAndSelectsByTheRulesWithoutTheWrapRowAndByAClickUnlikeTheRules)
{
    CCardEdit* e = open();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->windowTitle(), "User Card Edit");
    EXPECT_EQ(e->capacity(), 50000);
    EXPECT_TRUE(e->locked());
    EXPECT_EQ(child<QLabel>(e, 2042)->text(), "00005");
    // Ten rows from the user before the current one; user 0 starts the list itself.
    ASSERT_EQ(child<QTreeWidget>(e, 1351)->topLevelItemCount(), 10);
    // The last column is site code and card code, five digits each: site 1 and card 57920. The
    // same card as one number is 1 * 65536 + 57920 = 123456, the form used by the whole-number and
    // desk reader tests below.
    EXPECT_EQ(row(e, 0), (QStringList{"0000", "Ada Lindqvist", "Card only", "R&D", "E-0001", "00001:57920"}));
    EXPECT_EQ(row(e, 2), (QStringList{"0002", QStringLiteral("Chloé Marchand"), "Card and PIN", "Finance", "E-0003", "00001:57922"}));
    EXPECT_EQ(child<QTreeWidget>(e, 1351)->currentItem(), child<QTreeWidget>(e, 1351)->topLevelItem(0));
    EXPECT_EQ(child<QLineEdit>(e, 1262)->text(), "Ada Lindqvist");
    EXPECT_EQ(child<QLineEdit>(e, 1331)->text(), "1234");
    EXPECT_EQ(child<QComboBox>(e, 1203)->currentText(), "R&D");
    // A click on a row selects it and shows its user.
    {
        auto* list = child<QTreeWidget>(e, 1351);
        e->show();
        settle();
        // The row's rectangle is taken after show() and a pause so that the list has been laid
        // out. visualItemRect gives viewport coordinates, which is why the click goes to the
        // viewport and not to the list.
        const QRect at = list->visualItemRect(list->topLevelItem(2));
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at.center());
        settle();
        EXPECT_EQ(e->currentAddress(), 2);
        EXPECT_EQ(child<QLineEdit>(e, 1262)->text(), QStringLiteral("Chloé Marchand"));
        // Selecting refills the list from the user before the current one, so user 2 moves from
        // row 2, where it was clicked, to row 1.
        EXPECT_EQ(row(e, 1).at(0), "0002");
        EXPECT_EQ(list->currentItem(), list->topLevelItem(1));
        e->grab().save(QString::fromStdString((artifactsDir() / "users-card-edit-clicked.png").string()));
    }
    e->SelectUser(2);
    const QImage shot = e->grab().toImage();
    ASSERT_FALSE(shot.isNull());
    EXPECT_TRUE(shot.save(QString::fromStdString((artifactsDir() / "users-card-edit.png").string())));

    // Typing a number beyond the capacity selects user 1.
    child<QLineEdit>(e, 1094)->setText("70000");
    // 70000 is past the capacity of 50000 and falls back to user 1; it is not clamped to 49999.
    // setText emits textChanged but not textEdited, so the address has to follow the former for
    // this to work.
    EXPECT_EQ(e->currentAddress(), 1);
    EXPECT_EQ(child<QLineEdit>(e, 1262)->text(), "Bram Okafor");
    child<QLineEdit>(e, 1094)->setText("3");
    EXPECT_EQ(e->currentAddress(), 3);
    // The spin below 0 wraps to the last address.
    child<QSpinBox>(e, 1305)->setValue(-1);
    EXPECT_EQ(e->currentAddress(), 49999);

    // Values the boxes cannot show: corrected dates and duty, departments beyond the list.
    UserRecord odd = UserRecord::defaultRecord();
    // Three values with two outcomes. The end date 2090-06-30 becomes 2099-01-01 and duty group 60
    // becomes 49, and the save stores both corrections. Department 700 has no entry in the box, so
    // the box shows no selection (-1) and the save must keep 700 instead of writing that index.
    odd.setEndDate(2090, 6, 30);
    odd.setU8(UserRecord::DutyGroup, 60);
    odd.setDepartment1(700);
    odd.setText(UserRecord::Name, UserRecord::NameChars, "Odd");
    ASSERT_EQ(store().SaveUserRecord(40, odd), 1);
    e->SelectUser(40);
    EXPECT_EQ(child<QDateEdit>(e, 1840)->date(), QDate(2099, 1, 1));
    EXPECT_EQ(e->currentRecord().u16(UserRecord::EndYear), 2099);
    EXPECT_EQ(child<QComboBox>(e, 1177)->currentIndex(), 49);
    EXPECT_EQ(child<QComboBox>(e, 1203)->currentIndex(), -1);
    EXPECT_EQ(row(e, 1).at(3), "");
    ASSERT_EQ(e->SaveCurrentUser(), 1);
    UserRecord back;
    ASSERT_EQ(store().LoadUserRecord(40, back), 1);
    EXPECT_EQ(back.department1(), 700);
    EXPECT_EQ(back.u8(UserRecord::DutyGroup), 49);
    EXPECT_EQ(back.u16(UserRecord::EndYear), 2099);

}

TEST_F(Editor, SavesRefusesClearsAndRenamesDepartments)
{
    CCardEdit* e = open();
    ASSERT_NE(e, nullptr);
    // A card another user holds.
    e->SelectUser(30);
    // Index 1 is access mode 1, as the stored record confirms further down. Site 1 with card 57921
    // is the card of user 1, so the refusal names that user.
    child<QComboBox>(e, 1954)->setCurrentIndex(1);
    child<QLineEdit>(e, 1093)->setText("1");
    child<QLineEdit>(e, 1095)->setText("57921");
    child<QLineEdit>(e, 1262)->setText("New person");
    boxes.clear();
    child<QPushButton>(e, 1304)->click();
    ASSERT_EQ(boxes.boxes().size(), 1u);
    EXPECT_EQ(boxes.lastText(), "Same Card UID with 1");
    EXPECT_EQ(boxes.boxes().front().type & platform::MB_ICONMASK, platform::MB_ICONERROR);
    // A card of its own, a renamed department, the anti-passback flag.
    child<QLineEdit>(e, 1095)->setText("777");
    child<QComboBox>(e, 1203)->setEditText(QString(40, u'D'));
    child<QCheckBox>(e, 1082)->setChecked(true);
    boxes.clear();
    child<QPushButton>(e, 1304)->click();
    EXPECT_TRUE(boxes.boxes().empty()) << boxes.lastText().toStdString();
    UserRecord r;
    ASSERT_EQ(store().LoadUserRecord(30, r), 1);
    EXPECT_EQ(r.text(UserRecord::Name, UserRecord::NameChars), "New person");
    // The site code sits above the low 16 bits: 1 * 65536 + 777 = 66313.
    EXPECT_EQ(r.card64(), (1u << 16) | 777u);
    EXPECT_EQ(r.accessMode(), 1);
    EXPECT_TRUE(e->saved());
    EXPECT_EQ(child<QLabel>(e, 2042)->text(), "00006");
    const std::string dep = readFile(site.data() / "Default.usrdep");
    // Of the 40 letters typed, the first 31 are compared, as UTF-16 of two bytes each: 31 * 2 = 62
    // bytes at the start of the file.
    EXPECT_EQ(dep.substr(0, 62), std::string(reinterpret_cast<const char*>(std::u16string(31, u'D').data()), 62));
    const std::string anti = readFile(site.data() / "Default.usranti");
    // One bit per user: 50000 / 8 = 6250 bytes. User 30 is bit 6 of byte 3, so that byte reads 64,
    // which also shows that the flags of users 24 to 29 and 31 are clear.
    ASSERT_EQ(anti.size(), 6250u);
    EXPECT_EQ(uint8_t(anti[30 / 8]), 1u << (30 % 8));

    // Mode "Card only" with card code 0.
    child<QLineEdit>(e, 1095)->setText("0");
    boxes.clear();
    child<QPushButton>(e, 1304)->click();
    EXPECT_EQ(boxes.lastText(), "(*)Data can't be NULL or out of range\nCard Code: Please enter a card code from 1 to "
                                "65535: a user whose access mode is not 0 needs a card.");

    // Clear asks first; No keeps the user.
    boxes.clear();
    // The answer is queued before the click because the box is opened and answered while click()
    // runs.
    boxes.answer(platform::IDNO);
    child<QPushButton>(e, 1901)->click();
    EXPECT_EQ(boxes.lastText(), "Erase All User Data !");
    ASSERT_EQ(store().LoadUserRecord(30, r), 1);
    EXPECT_EQ(r.text(UserRecord::Name, UserRecord::NameChars), "New person");
    boxes.answer(platform::IDYES);
    child<QPushButton>(e, 1901)->click();
    ASSERT_EQ(store().LoadUserRecord(30, r), 1);
    // A cleared user equals blankRecord(); the record with odd values in the first test was built
    // from defaultRecord() instead.
    EXPECT_EQ(r, UserRecord::blankRecord());
}

TEST_F(Editor, PhotoChosenAsBitmapIsStoredAsTheUsersJpeg)
{
    platform::ScriptedChooserService chooser;
    CCardEdit* e = open();
    ASSERT_NE(e, nullptr);
    e->SelectUser(2);
    const std::filesystem::path jpg = site.data() / "PopGra" / "User0002.jpg";
    // The user may already have a seeded photo, so the old content is kept to prove that the file
    // was replaced. With no file the empty string serves, as any stored picture differs from it.
    const std::string before = std::filesystem::exists(jpg) ? readFile(jpg) : std::string();
    QImage img(64, 80, QImage::Format_RGB32);
    img.fill(Qt::darkCyan);
    const QString bmp = site.q(site.dir() / "face.bmp");
    ASSERT_TRUE(img.save(bmp, "BMP"));
    chooser.answer(bmp);
    // sendEvent delivers the double-click before it returns, so the event can live on the stack
    // and the file can be checked without waiting.
    QMouseEvent dbl(QEvent::MouseButtonDblClick, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(child<QLabel>(e, 1884), &dbl);
    ASSERT_TRUE(std::filesystem::exists(jpg));
    EXPECT_NE(readFile(jpg), before);
    EXPECT_EQ(QImage(site.q(jpg)).size(), QSize(64, 80));
    EXPECT_EQ(QImage(site.q(jpg)).format() != QImage::Format_Invalid, true);
    // FF D8 is the start marker of a JPEG. The check is needed because QImage can recognise a
    // picture by its content, so a bitmap merely stored under the .jpg name could load as well.
    EXPECT_EQ(readFile(jpg).substr(0, 2), "\xFF\xD8");
    EXPECT_FALSE(child<QLabel>(e, 1884)->pixmap().isNull());
    EXPECT_FALSE(std::filesystem::exists(site.data() / "PopGra" / "User0002.bmp"));
}

TEST_F(Editor, UserWithoutPhotoShowsTheQrCodeOfCardAndNameAsHisPicture)
{
    const std::filesystem::path jpg = site.data() / "PopGra" / "User0004.jpg";
    // The file must be absent at first, otherwise its presence later would not prove that
    // selecting the user created it.
    ASSERT_FALSE(std::filesystem::exists(jpg));
    CCardEdit* e = open();
    ASSERT_NE(e, nullptr);
    e->SelectUser(4);
    ASSERT_TRUE(std::filesystem::exists(jpg));
    EXPECT_EQ(readFile(jpg).substr(0, 2), "\xFF\xD8");
    // A QR symbol: square, black on white.
    const QImage qr(site.q(jpg));
    ASSERT_FALSE(qr.isNull());
    EXPECT_EQ(qr.width(), qr.height());
    int dark = 0;
    // Counts pixels darker than mid-grey; the threshold absorbs the greys JPEG leaves at the edges
    // of the modules. The dark share must lie between one and four fifths, which rules out a blank
    // or a solid picture: for 10000 pixels, between 2000 and 8000.
    for (int y = 0; y < qr.height(); ++y)
        for (int x = 0; x < qr.width(); ++x)
            dark += qGray(qr.pixel(x, y)) < 128;
    const int all = qr.width() * qr.height();
    EXPECT_GT(dark, all / 5);
    EXPECT_LT(dark, all * 4 / 5);
    EXPECT_FALSE(child<QLabel>(e, 1884)->pixmap().isNull());
    // The picture follows the shown user's card and name: another user, another symbol.
    e->SelectUser(5);
    EXPECT_NE(readFile(site.data() / "PopGra" / "User0005.jpg"), readFile(jpg));
}

// Built directly and not through the menu, because the test reader's entry points are passed in
// the constructor's options.
TEST_F(Editor, DeskReaderCardsGoToConsecutiveUsers)
{
    FakeReader lib;
    ASSERT_TRUE(lib.h);
    CardEditOptions opts;
    opts.reader = lib.points;
    auto* e = new CCardEdit(app(), runner->frame(), opts);
    ASSERT_TRUE(e->readerRunning());
    // Starting at the last user makes the step after the accepted card wrap to user 0.
    e->SelectUser(49999);
    using T = FakeReader;
    // Frames the hex text between the bytes 0x02 and 0x03. The first four digits are the site code
    // and the last four the card code, so "00030010" is site 3, card 16.
    auto report = [](const std::string& hex) {
        std::vector<uint8_t> d{0x02};
        d.insert(d.end(), hex.begin(), hex.end());
        d.push_back(0x03);
        return d;
    };
    ASSERT_TRUE(lib.send(report("00030010")));
    QElapsedTimer t;
    t.start();
    // The card arrives from the reader's thread, so the loop lets the client work until the editor
    // has moved on. It ends as soon as that happens; the 20 seconds are only a limit for a failing
    // run.
    while (e->currentAddress() != 0 && t.elapsed() < 20000)
        settle(20);
    ASSERT_EQ(e->currentAddress(), 0);  // the next after the last
    UserRecord r;
    ASSERT_EQ(store().LoadUserRecord(49999, r), 1);
    EXPECT_EQ(r.siteCode(), 3);
    EXPECT_EQ(r.cardCode(), 0x10);
    // The reader thread posts the tone after the card, so it may come a little later.
    t.restart();
    while (sound.played().empty() && t.elapsed() < 20000)
        settle(20);
    // A second tone would have time to arrive here, so the count below also shows that one card
    // gives one tone.
    settle(50);
    ASSERT_EQ(sound.played().size(), 1u);
    EXPECT_EQ(sound.played().front().samples, platform::SoundService::tone(2500, 100));

    // A card another user holds is refused and the user stays.
    e->SelectUser(20);
    boxes.clear();
    // 0001 is site 1 and E240 is 57920, the card shown for user 0 in the list.
    ASSERT_TRUE(lib.send(report("0001E240")));  // Ada's card
    t.restart();
    while (boxes.boxes().empty() && t.elapsed() < 20000)
        settle(20);
    EXPECT_EQ(boxes.lastText(), "Same Card UID with 0");
    EXPECT_EQ(e->currentAddress(), 20);
    (void)T::text;
    // The editor belongs to the frame and would live until TearDown, after lib has gone out of
    // scope, so it is deleted here while its reader library still exists.
    delete e;  // the reader stops; the site table is written beside the users file
    EXPECT_EQ(lib.openCount(), 0);
    EXPECT_EQ(std::filesystem::file_size(site.data() / "Default.usrSite"), 3000u);
}

TEST_F(Editor, CancelClosesThroughTheFrame)
{
    CCardEdit* e = open();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(open(), e) << "one editor at a time";
    // QPointer turns null when the editor is destroyed, which makes the deletion visible after the
    // pause. The plain pointer e must not be used from the click onwards.
    QPointer<CCardEdit> gone(e);
    child<QPushButton>(e, 2)->click();
    settle(100);
    EXPECT_TRUE(gone.isNull());
    EXPECT_EQ(runner->frame()->editor(cmd::UserCard), nullptr);
    EXPECT_EQ(std::filesystem::file_size(site.data() / "Default.usrSite"), 3000u);
}

TEST_F(Editor, RestrictedOperatorAndWholeCardNumbers)
{
    // The logged-in operator may only reach users under 200; cards are typed as one number.
    OperatorTable& ops = app().operators();
    // Bit 7 (0x80) is added to the operator's other flags before the editor opens. The addresses
    // then end at 199: stepping below 0 wraps there and not to 49999, and 250 falls back to user 1
    // as a number beyond the capacity does.
    ops.setFlags(ops.current(), ops.currentFlags() | 0x80);
    platform::WriteProfileInt("Settings", "ABA_NUM", 1);
    CCardEdit* e = open();
    ASSERT_NE(e, nullptr);
    // Site 1 and card 57920 appear as 123456, padded with four spaces to ten characters, and the
    // separate site field stays empty.
    EXPECT_EQ(row(e, 0).at(5), QString::asprintf("%10u", 65536u + 57920u));
    EXPECT_EQ(child<QLineEdit>(e, 1095)->text(), QString::number(65536 + 57920));
    EXPECT_EQ(child<QLineEdit>(e, 1093)->text(), "");
    child<QSpinBox>(e, 1305)->setValue(-1);
    EXPECT_EQ(e->currentAddress(), 199);
    child<QLineEdit>(e, 1094)->setText("250");
    EXPECT_EQ(e->currentAddress(), 1);

    e->SelectUser(5);
    // 65537 is 1 * 65536 + 1, so the save has to split it into site 1 and card 1.
    child<QLineEdit>(e, 1095)->setText("65537");
    boxes.clear();
    ASSERT_EQ(e->SaveCurrentUser(), 1) << boxes.lastText().toStdString();
    UserRecord r;
    ASSERT_EQ(store().LoadUserRecord(5, r), 1);
    EXPECT_EQ(r.siteCode(), 1);
    EXPECT_EQ(r.cardCode(), 1);
    platform::WriteProfileInt("Settings", "ABA_NUM", 0);
}

TEST_F(EditorWithAccess, DoorGroupsAreNamedAndSetOpensTheUsersDoorWindow)
{
    CCardEdit* e = open();
    ASSERT_NE(e, nullptr);
    QComboBox* groups = child<QComboBox>(e, 1195);
    // The index in the box is the door group number that the record keeps in one byte: 0 is "ALL"
    // and 255 is "Set", the user's own doors.
    ASSERT_EQ(groups->count(), 256);
    EXPECT_EQ(groups->itemText(0), "ALL");
    EXPECT_EQ(groups->itemText(3), "Group_003");
    EXPECT_EQ(groups->itemText(255), "Set");
    // Choosing "Set" opens the user's door window; another group closes it.
    e->SelectUser(4);
    groups->setCurrentIndex(255);
    // setCurrentIndex does not emit activated, which Qt keeps for a choice made by the user, so
    // the test emits it itself. The same goes for the later choice of group 2.
    emit groups->activated(255);
    // Counts visible windows only, so a door window that is closed but not yet deleted does not
    // count.
    auto windows = [] {
        int n = 0;
        for (QWidget* w : QApplication::topLevelWidgets())
            n += qobject_cast<CDlgUserDoorGroupSet*>(w) != nullptr && w->isVisible();
        return n;
    };
    EXPECT_EQ(windows(), 1);
    groups->setCurrentIndex(2);
    emit groups->activated(2);
    settle(50);
    EXPECT_EQ(windows(), 0);
}

TEST_F(EditorWithAccess, RefusedSaveLeavesTheDoorSetAlone)
{
    // Door ticks are stored with the save itself: a save refused for its PIN or its card keeps
    // the user's door set as it was.
    ASSERT_NE(app().services().get<AccessStore>(), nullptr);
    ASSERT_EQ(app().services().get<AccessStore>()->SaveDoorName(1, 1, "Gate"), 1);
    CCardEdit* e = open();
    ASSERT_NE(e, nullptr);
    e->SelectUser(4);
    QComboBox* groups = child<QComboBox>(e, 1195);
    groups->setCurrentIndex(255);
    emit groups->activated(255);
    CDlgUserDoorGroupSet* doors = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* d = qobject_cast<CDlgUserDoorGroupSet*>(w); d && d->isVisible())
            doors = d;
    ASSERT_NE(doors, nullptr);
    ASSERT_GT(doors->list()->count(), 0);
    auto* sets = app().services().get<UserDoorSets>();
    ASSERT_NE(sets, nullptr);
    const UserDoorGroupSet before = sets->loadDoorSet(4);
    // Turns the first door to the opposite of what is stored: ticked when the set is empty,
    // unticked otherwise. Without a real difference the last check could not tell a stored set
    // from an untouched one.
    doors->list()->item(0)->setCheckState(before.bytes == UserDoorGroupSet{}.bytes ? Qt::Checked : Qt::Unchecked);
    struct Case {
        const char* pin;
        const char* card;
        const char* message;
    };
    // Each case has a single reason for refusal. 123456789 exceeds the PIN limit of 99999999 while
    // card 777 is free; PIN 1234 is in range while card 1:57921 belongs to user 1.
    for (const Case& c : {Case{"123456789", "777",
                               "Data can't be NULL or out of range\nPIN: Please enter an integer between 0 and 99999999."},
                          Case{"1234", "57921", "Same Card UID with 1"}}) {
        child<QComboBox>(e, 1954)->setCurrentIndex(1);
        child<QLineEdit>(e, 1331)->setText(c.pin);
        child<QLineEdit>(e, 1093)->setText("1");
        child<QLineEdit>(e, 1095)->setText(c.card);
        boxes.clear();
        EXPECT_EQ(e->SaveCurrentUser(), 0);
        EXPECT_EQ(boxes.lastText(), c.message);
        EXPECT_EQ(sets->loadDoorSet(4).bytes, before.bytes) << c.message;
    }
    // The same editor and door window are still open with the tick pending, so correcting the PIN
    // and the card lets this save store it.
    child<QLineEdit>(e, 1331)->setText("1234");
    child<QLineEdit>(e, 1095)->setText("778");
    boxes.clear();
    ASSERT_EQ(e->SaveCurrentUser(), 1) << boxes.lastText().toStdString();
    EXPECT_NE(sets->loadDoorSet(4).bytes, before.bytes) << "the accepted save stores the ticks";
}

TEST_F(EditorDownload, DownloadSendsTheShownUserToEveryPolledController)
{
    CCardEdit* e = open();
    ASSERT_NE(e, nullptr);
    e->SelectUser(250);
    const UserRecord r = e->currentRecord();
    boxes.clear();
    child<QPushButton>(e, 1084)->click();
    // Skipping the off-line node 3 must not raise a box; it is reported in the log alone.
    EXPECT_TRUE(boxes.boxes().empty()) << boxes.lastText().toStdString();
    for (int node : {1, 4}) {
        const Json::Value u = kept(node, 250);
        EXPECT_EQ(u["card"].asInt(), r.cardCode()) << node;
        EXPECT_EQ(u["site"].asInt(), r.siteCode()) << node;
        // The controller keeps the year as two digits, so 2099 is compared as 99.
        EXPECT_EQ(u["end"][0].asInt(), r.u16(UserRecord::EndYear) % 100) << node;
    }
    EXPECT_EQ(kept(1, 250)["begin"][2].asInt(), r.u8(UserRecord::BeginDay)) << "alias and begin day follow";
    EXPECT_EQ(e->CompareUserWithController(0, 1, 250).toStdString(), " Same");
    EXPECT_EQ(e->CompareUserWithController(0, 4, 250).toStdString(), " Same");
    const std::string log = readFile(site.data() / "DownloadLog.txt");
    EXPECT_NE(log.find(") "), std::string::npos);
    // Each entry starts with the area in two digits and the node in three. Node 3 of area 0 is the
    // one skipped, so its entry opens the log, and the 48 characters compared next are the whole
    // message with its line end.
    EXPECT_EQ(log.substr(0, 9), "(00:003) ");
    EXPECT_EQ(log.substr(log.size() - 48), "Controller Off line, 250 download had skiped !\r\n");
}

TEST_F(EditorDownload, OnlyAnOperatorWithFlagBit7SendsTodayAsThePeriod)
{
    // The default administrators' flags (0xFFFFFF7F) are above 128 but their bit 7 is clear: their
    // download keeps the user's own period; a limited operator (bit 7 set) sends today.
    OperatorTable& ops = app().operators();
    const uint32_t admin = ops.currentFlags();
    ASSERT_EQ(admin, 0xFFFFFF7Fu);
    const platform::LocalTime t = platform::Clock::current().now();
    CCardEdit* e = open();
    ASSERT_NE(e, nullptr);
    // The low byte of 0xFFFFFF7F is 0x7F, so bit 7 is clear although the number is large; 0x80 has
    // that bit and no other. The u suffix keeps both pairs the same type, which the braced list
    // needs.
    for (const auto& [flags, limited] : {std::pair{admin, false}, std::pair{0x80u, true}}) {
        SCOPED_TRACE(flags);
        ops.setFlags(ops.current(), flags);
        UserRecord stored;
        ASSERT_EQ(store().LoadUserRecord(150, stored), 1);
        // A period unlike today at both ends, with access bit 0x04 cleared, so that whatever the
        // limited operator's download changes shows up. It is written again in each round because
        // the editor's record may have been changed by the round before.
        stored.setBeginDate(2001, 2, 3);
        stored.setEndDate(2079, 12, 31);
        stored.setU8(UserRecord::Access, uint8_t(stored.u8(UserRecord::Access) & ~0x04));
        ASSERT_EQ(store().SaveUserRecord(150, stored), 1);
        // In the second round the editor is already on user 150; leaving and returning makes it
        // show the record just saved.
        e->SelectUser(149);
        e->SelectUser(150);
        child<QPushButton>(e, 1084)->click();
        const Json::Value u = kept(1, 150);
        if (limited) {
            EXPECT_EQ(u["end"][0].asInt(), t.year % 100);
            EXPECT_EQ(u["end"][1].asInt(), t.month);
            EXPECT_EQ(u["end"][2].asInt(), t.day);
            EXPECT_EQ(u["begin"][0].asInt(), t.year % 100);
            EXPECT_EQ(u["access"].asInt() & 0x04, 0x04) << "Date Limits on";
        } else {
            EXPECT_EQ(u["end"][0].asInt(), 79);
            EXPECT_EQ(u["end"][1].asInt(), 12);
            EXPECT_EQ(u["end"][2].asInt(), 31);
            EXPECT_EQ(u["begin"][0].asInt(), 1);
            EXPECT_EQ(u["access"].asInt() & 0x04, 0);
        }
        // The substitution is also visible in the editor: the check box and the current record
        // take on today's period, not just the data sent.
        EXPECT_EQ(child<QCheckBox>(e, 1266)->isChecked(), limited);
        EXPECT_EQ(e->currentRecord().u16(UserRecord::EndYear), limited ? t.year : 2079);
    }
}

TEST_F(EditorDownloadWithAccess, DoorListsComeFromTheUsersOwnSetAndTheDoorGroups)
{
    // Node 4 reports doors 10, 11 and 12; its other door slots are the node itself.
    // Without HugeDoorGroupMode the door-set dialog keeps a user's doors in the slot of area 1,
    // and every download reads them there.
    UserDoorGroupSet set;
    // Doors 10, 11 and 12 take bits 0, 1 and 2 of the mask, so door 11 alone gives 0x0002. The
    // remaining bits stand for door 4, the node itself, which is not in this set and leaves them
    // 0.
    set.setDoor(1, 11, true);
    ASSERT_TRUE(app().services().get<UserDoorSets>()->saveDoorSet(250, set));
    AreaDoorGroupRecord group;
    // Group 3 holds every door, node 4 included, so all 16 bits are set and the mask is 0xFFFF.
    group.bytes.fill(0xFF);
    group.bytes[0] = 0;  // no link
    ASSERT_EQ(AccessStore(app()).SaveAreaDoorGroup(3, group), 1);
    for (const auto& [doorGroup, mask] : {std::pair{255, 0x0002}, std::pair{3, 0xFFFF}}) {
        UserRecord r;
        ASSERT_EQ(store().LoadUserRecord(250, r), 1);
        r.setU8(UserRecord::DoorGroup, uint8_t(doorGroup));
        ASSERT_EQ(store().SaveUserRecord(250, r), 1);
        CCardEdit* e = open();
        ASSERT_NE(e, nullptr);
        // In the second round open() returns the editor that already shows user 250, so this call
        // has to read the record again; with the old door group the mask would stay 0x0002.
        e->SelectUser(250);
        boxes.clear();
        child<QPushButton>(e, 1084)->click();
        EXPECT_TRUE(boxes.boxes().empty()) << boxes.lastText().toStdString();
        EXPECT_EQ(kept(4, 250)["mask"].asInt(), mask) << "door group " << doorGroup;
    }
}

TEST_F(EditorDemoSite, DownloadReachesEveryControllerOfTheDemoIncludingTheCarParkGate)
{
    // Setup, User Card, as the operator opens it.
    QAction* userCard = testsupport::menuBarAction(runner->frame()->menuBar(), {"Setup", "User Card"});
    ASSERT_NE(userCard, nullptr);
    ASSERT_TRUE(testsupport::clickAction(userCard));
    auto* e = qobject_cast<CCardEdit*>(runner->frame()->editor(cmd::UserCard));
    ASSERT_NE(e, nullptr);
    e->SelectUser(3);
    boxes.clear();
    child<QPushButton>(e, 1084)->click();
    EXPECT_TRUE(boxes.boxes().empty()) << boxes.lastText().toStdString();
    // Area 1, node 2 is the car-park gate (a two-door controller); area 0, node 1 a standard one.
    for (const auto& [area, node] : {std::pair{0, 1}, std::pair{1, 1}, std::pair{1, 2}}) {
        // Read directly because kept() looks at area 0 only, while two of these controllers are in
        // area 1.
        const Json::Value u = testsupport::standinMemory(*runner->link(), area, node)["users"]["3"];
        EXPECT_EQ(u["card"].asInt(), 100) << area << ":" << node;
        EXPECT_EQ(u["site"].asInt(), 2) << area << ":" << node;
    }
    const std::string log = readFile(site.data() / "DownloadLog.txt");
    EXPECT_EQ(log.substr(0, 9), "(00:003) ") << "only the off-line controller is skipped";
    // No entry for area 1 means that neither of its controllers was skipped, the car-park gate
    // included.
    EXPECT_EQ(log.find("(01:"), std::string::npos) << log;
}
