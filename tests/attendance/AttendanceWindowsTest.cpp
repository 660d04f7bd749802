// The attendance windows in a whole client against the stand-in: the Attendance command picks
// the weekly or monthly editor by the duty-table type and brings an open one to the top, each
// modeless window closes through the frame's message, and the live list's guest calls reach
// the open guest window.
#include "core/contracts/AttendanceServices.h"
#include "attendance/ui/AttendanceUiSubsystem.h"
#include "attendance/ui/CDlgGuest.h"
#include "attendance/ui/CDlgMonthDuty.h"
#include "attendance/ui/CDlgSalary.h"
#include "attendance/ui/CWorkTime.h"

#include "core/CClientApp.h"
#include "core/CommandTable.h"
#include "core/ui/CMainFrame.h"
#include "core/ui/ClientRunner.h"
#include "tests/common/ClientTestSupport.h"
#include "tests/common/MenuActions.h"
#include "users/ui/CCardEdit.h"
#include "users/ui/UsersSubsystem.h"

#include "platform/MessageService.h"
#include "platform/gui/Choosers.h"
#include "platform/Registry.h"

#include <QComboBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTreeWidget>

#include <cstring>
#include <filesystem>
#include <optional>
#include <set>
#include <tuple>

#include <gtest/gtest.h>

using namespace clienttest;

namespace {

void settle()
{
    QApplication::processEvents();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// A client of the attendance windows alone on a site served by the stand-in's demo; start()
// logs in and gives the frame (null when the client did not start).
struct AttendanceClient {
    Site site;
    Standin standin{"model", demoSite()};
    platform::ScriptedMessageService boxes;
    std::optional<ClientRunner> runner;

    AttendanceClient() { site.configure(standin.port()); }
    CMainFrame* start()
    {
        SubsystemList list;
        list.push_back(std::make_unique<AttendanceUiSubsystem>());
        runner.emplace(std::move(list));
        return runner->start({"tandreviel", "tandreviel"}) ? runner->frame() : nullptr;
    }
};

}  // namespace

TEST(AttendanceWindows, CommandsOpenAndCloseTheirWindows)
{
    AttendanceClient client;
    CMainFrame* frame = client.start();
    ASSERT_NE(frame, nullptr);
    ClientRunner& runner = *client.runner;

    platform::WriteProfileInt("Settings", "DutyType", 0);
    testsupport::chooseMenu(frame, {"Setup", "Attendance"});
    auto* weekly = qobject_cast<CWorkTime*>(frame->editor(cmd::Attendance));
    ASSERT_NE(weekly, nullptr);
    EXPECT_EQ(weekly->windowTitle(), "Attendance Edit");
    testsupport::chooseMenu(frame, {"Setup", "Attendance"});  // the open one comes to the top
    EXPECT_EQ(frame->editor(cmd::Attendance), weekly);
    weekly->reject();  // Exit: the frame is told and destroys it
    settle();
    EXPECT_EQ(frame->editor(cmd::Attendance), nullptr);

    platform::WriteProfileInt("Settings", "DutyType", 1);
    testsupport::chooseMenu(frame, {"Setup", "Attendance"});
    auto* monthly = qobject_cast<CDlgMonthDuty*>(frame->editor(cmd::Attendance));
    ASSERT_NE(monthly, nullptr);
    monthly->reject();
    settle();
    EXPECT_EQ(frame->editor(cmd::Attendance), nullptr);
    platform::WriteProfileInt("Settings", "DutyType", 2);
    testsupport::chooseMenu(frame, {"Setup", "Attendance"});
    EXPECT_EQ(frame->editor(cmd::Attendance), nullptr);

    testsupport::chooseMenu(frame, {"Setup", "Salary Edit"});
    auto* salary = qobject_cast<CDlgSalary*>(frame->editor(cmd::SalaryEdit));
    ASSERT_NE(salary, nullptr);
    EXPECT_EQ(salary->windowTitle(), "Salary Table");
    salary->reject();
    settle();
    EXPECT_EQ(frame->editor(cmd::SalaryEdit), nullptr);

    GuestTracker* tracker = runner.app().services().get<GuestTracker>();
    ASSERT_NE(tracker, nullptr);
    testsupport::chooseMenu(frame, {"Monitor", "Guest Status"});
    auto* guests = qobject_cast<CDlgGuest*>(frame->editor(cmd::GuestStatus));
    ASSERT_NE(guests, nullptr);
    EXPECT_EQ(guests->windowTitle(), "Inside Area Guest");
    tracker->MarkGuestEnter(17);
    ASSERT_EQ(guests->list()->topLevelItemCount(), 1);
    EXPECT_EQ(guests->list()->topLevelItem(0)->text(0), "00017");
    guests->reject();
    settle();
    EXPECT_EQ(frame->editor(cmd::GuestStatus), nullptr);
    tracker->MarkGuestExit(17);  // no window: nothing happens
    runner.finish();
}

TEST(AttendanceWindows, OpenSalaryTableFollowsTheUserEditorAndIsStoredWithTheUser)
{
    Site site;
    Standin standin("model", demoSite());
    site.configure(standin.port());
    platform::ScriptedMessageService boxes;
    std::filesystem::create_directories(site.data());
    const auto seed = testsupport::run(
        {testsupport::python(), (testsupport::sourceDir() / "scripts/seed-demo-users.py").string(), site.data().string()});
    ASSERT_EQ(seed.exitCode, 0) << seed.err;
    SubsystemList list;
    list.push_back(std::make_unique<UsersSubsystem>());
    auto attendance = std::make_unique<AttendanceUiSubsystem>();
    AttendanceUiSubsystem* att = attendance.get();
    list.push_back(std::move(attendance));
    ClientRunner runner(std::move(list));
    ASSERT_TRUE(runner.start({"tandreviel", "tandreviel"}));
    CMainFrame* frame = runner.frame();

    ASSERT_TRUE(testsupport::chooseMenu(frame, {"Setup", "Salary Edit"}));
    auto* salary = qobject_cast<CDlgSalary*>(frame->editor(cmd::SalaryEdit));
    ASSERT_NE(salary, nullptr);
    ASSERT_TRUE(testsupport::chooseMenu(frame, {"Setup", "User Card"}));
    auto* editor = qobject_cast<CCardEdit*>(frame->editor(cmd::UserCard));
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(salary->currentUser(), editor->currentAddress());

    // The editor shows user 2: so does the salary window.
    editor->SelectUser(2);
    EXPECT_EQ(salary->currentUser(), 2);
    EXPECT_EQ(salary->userCombo()->currentIndex(), 2);
    // An hourly pay typed in the salary window is stored when the user is saved.
    salary->findChild<QLineEdit*>("1584")->setText("123.5");
    editor->findChild<QPushButton*>("1304")->click();
    QByteArray stored;
    ASSERT_TRUE(att->stores().payroll().LoadSalaryRecord(2, stored));
    float pay = 0;
    std::memcpy(&pay, stored.constData(), sizeof pay);
    EXPECT_FLOAT_EQ(pay, 123.5f);
    // The next user shown brings his own record; user 3's pay was never typed.
    editor->SelectUser(3);
    EXPECT_EQ(salary->currentUser(), 3);
    EXPECT_NE(salary->findChild<QLineEdit*>("1584")->text(), "123.5");
    salary->grab().save(QString::fromStdString((testsupport::artifactsDir() / "attendance_salary_follows_user.png").string()));
    runner.finish();
}

// A salary file of the current layout cut short (ten records) is read as it is when the client
// starts, not as older records: the box says how it was read and where the original is, and the
// Salary Edit window shows each user's own pay.
TEST(AttendanceWindows, CutSalaryFileIsReadInItsOwnLayoutAtStartAndTheOriginalKept)
{
    AttendanceClient client;
    const Site& site = client.site;
    const std::filesystem::path salary = site.data() / "Default.sly";
    const auto fixture = testsupport::run(
        {testsupport::python(), "-c",
         "import struct,sys\n"
         "rec=lambda n: struct.pack('<f',200.0+n)+bytes(388)+struct.pack('<iHBB',120,30,0,0)"
         "+struct.pack('<HBB',2001,1,1)+struct.pack('<HBB',2099,1,1)+struct.pack('<HBB',1990,5,6)+bytes(80)\n"
         "open(sys.argv[1],'wb').write(b''.join(rec(n) for n in range(10)))",
         salary.string()});
    ASSERT_EQ(fixture.exitCode, 0) << fixture.err;
    const std::string original = testsupport::readFile(salary);
    ASSERT_EQ(original.size(), 4920u);

    CMainFrame* frame = client.start();
    ASSERT_NE(frame, nullptr);

    QString told;
    for (const auto& b : client.boxes.boxes())
        if (b.text.startsWith(QStringLiteral("The salary file")))
            told = b.text;
    EXPECT_NE(told.indexOf(QStringLiteral("(4920 bytes) was read as 10 whole records of 492 bytes (the current "
                                          "layout, kept as they are); users 10 to 49999 got default records.")),
              -1)
        << told.toStdString();
    EXPECT_EQ(std::filesystem::file_size(salary), 24600000u);
    int aside = 0;
    for (const auto& e : std::filesystem::directory_iterator(site.data()))
        if (e.path().filename().string().starts_with("Default.sly.old-")) {
            ++aside;
            EXPECT_EQ(testsupport::readFile(e.path()), original);
            EXPECT_NE(told.indexOf(QString::fromStdString(e.path().string())), -1) << told.toStdString();
        }
    EXPECT_EQ(aside, 1);
    QMessageBox shown(QMessageBox::Warning, QStringLiteral("DorielClient"), told);
    shown.show();
    shown.grab().save(QString::fromStdString((testsupport::artifactsDir() / "attendance_salary_cut_file_box.png").string()));
    shown.hide();

    ASSERT_TRUE(testsupport::chooseMenu(frame, {"Setup", "Salary Edit"}));
    auto* dialog = qobject_cast<CDlgSalary*>(frame->editor(cmd::SalaryEdit));
    ASSERT_NE(dialog, nullptr);
    EXPECT_FLOAT_EQ(dialog->findChild<QLineEdit*>("1584")->text().toFloat(), 200.0f);
    dialog->userCombo()->setCurrentIndex(9);
    emit dialog->userCombo()->activated(9);
    EXPECT_EQ(dialog->currentUser(), 9);
    EXPECT_FLOAT_EQ(dialog->findChild<QLineEdit*>("1584")->text().toFloat(), 209.0f);
    dialog->grab().save(QString::fromStdString((testsupport::artifactsDir() / "attendance_salary_cut_file.png").string()));
    client.runner->finish();
}

// A night shift through the Setup > Attendance window of either duty-table type: hours past
// midnight are the next day's (24 to 47), as the duty records keep them, and are saved as typed;
// only an hour past 47 or a minute past 59 is refused, with nothing saved.
TEST(AttendanceWindows, NightShiftsAreEnteredInBothDutyEditors)
{
    AttendanceClient client;
    CMainFrame* frame = client.start();
    ASSERT_NE(frame, nullptr);
    const Site& site = client.site;
    platform::ScriptedMessageService& boxes = client.boxes;
    const auto edit = [](QWidget* w, int id) { return w->findChild<QLineEdit*>(QString::number(id)); };
    const auto type = [&](QWidget* w, int hourId, int minuteId, const char* hh, const char* mm) {
        QLineEdit* h = edit(w, hourId);
        QLineEdit* m = edit(w, minuteId);
        ASSERT_TRUE(h && m) << hourId;
        h->setText(hh);
        m->setText(mm);
    };
    const auto click = [](QWidget* w, int id) {
        auto* b = w->findChild<QPushButton*>(QString::number(id));
        ASSERT_NE(b, nullptr) << id;
        b->click();
        settle();
    };
    // Five u16 of a file at an offset each, as Python reads them.
    const auto words = [](const std::filesystem::path& file, const std::string& offsets) {
        const auto r = testsupport::run({testsupport::python(), "-c",
                                         "import struct,sys\nb=open(sys.argv[1],'rb').read()\n"
                                         "print(*[struct.unpack_from('<H',b,o)[0] for o in (" + offsets + ")])",
                                         file.string()});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        return r.out;
    };

    // Weekly: Monday (row 1) of duty 0, 22:00 to 30:00 with a break at 26:00-26:30.
    platform::WriteProfileInt("Settings", "DutyType", 0);
    ASSERT_TRUE(testsupport::chooseMenu(frame, {"Setup", "Attendance"}));
    auto* weekly = qobject_cast<CWorkTime*>(frame->editor(cmd::Attendance));
    ASSERT_NE(weekly, nullptr);
    type(weekly, 1631 + 1, 1638 + 1, "22", "00");  // On Duty
    type(weekly, 1851 + 1, 1859 + 1, "26", "00");  // Break Out
    type(weekly, 1866 + 1, 1873 + 1, "26", "30");  // Break RTN
    type(weekly, 1645 + 1, 1652 + 1, "30", "00");  // Off Duty
    type(weekly, 1659 + 1, 1666 + 1, "47", "59");  // Over Time
    boxes.clear();
    click(weekly, 1304);
    EXPECT_TRUE(boxes.boxes().empty()) << boxes.lastText().toStdString();
    const std::filesystem::path week = site.data() / "Default.wrk";
    // Monday's On, Off, Break, Return at byte 8, its overtime start at byte 58.
    EXPECT_EQ(words(week, "8, 10, 12, 14, 58"), "1320 1800 1560 1590 2879\n");
    const std::string saved = testsupport::readFile(week);
    for (auto [hh, mm, said] : {std::tuple{"48", "00", "Off Duty of MON reads 48:00"}, {"30", "60", "Off Duty of MON reads 30:60"}}) {
        type(weekly, 1645 + 1, 1652 + 1, hh, mm);
        boxes.clear();
        click(weekly, 1304);
        EXPECT_TRUE(boxes.lastText().startsWith(said)) << boxes.lastText().toStdString();
        EXPECT_TRUE(boxes.lastText().endsWith("hours run from 00 to 47 and minutes from 00 to 59. Nothing was saved."));
        EXPECT_EQ(testsupport::readFile(week), saved);
    }
    weekly->reject();
    settle();

    // Monthly: day 1 (row 0) of duty 0 in the month shown.
    platform::WriteProfileInt("Settings", "DutyType", 1);
    ASSERT_TRUE(testsupport::chooseMenu(frame, {"Setup", "Attendance"}));
    auto* monthly = qobject_cast<CDlgMonthDuty*>(frame->editor(cmd::Attendance));
    ASSERT_NE(monthly, nullptr);
    auto* month = monthly->findChild<QComboBox*>(QStringLiteral("1163"));
    ASSERT_NE(month, nullptr);
    type(monthly, 1719, 1720, "22", "00");
    type(monthly, 1721, 1722, "26", "00");
    type(monthly, 1723, 1724, "26", "30");
    type(monthly, 1725, 1726, "30", "00");
    type(monthly, 1837, 1838, "47", "59");
    boxes.clear();
    click(monthly, 1);
    EXPECT_TRUE(boxes.boxes().empty()) << boxes.lastText().toStdString();
    const std::filesystem::path monthFile =
        site.data() / QString::asprintf("Default.wrk%02d", month->currentIndex() + 1).toStdString();
    // Day 1: On, Break, Return, Off, overtime start.
    EXPECT_EQ(words(monthFile, "0, 2, 4, 6, 8"), "1320 1560 1590 1800 2879\n");
    const std::string savedMonth = testsupport::readFile(monthFile);
    type(monthly, 1719, 1720, "48", "00");
    boxes.clear();
    click(monthly, 1);
    EXPECT_TRUE(boxes.lastText().startsWith("On Duty of 01-")) << boxes.lastText().toStdString();
    EXPECT_EQ(testsupport::readFile(monthFile), savedMonth);
    monthly->reject();
    settle();
    client.runner->finish();
}

// Both duty editors refuse a time the duty records cannot hold in every way out: Save, Save As
// and the text file alike, before a file is chosen, with the same message and nothing written.
// (As written, the weekly editor's Save As and Text File wrote 48:00 that its Save refuses.)
// Save As onto the month file in use is refused too: it would put this window's copy over
// other stations' saves.
TEST(AttendanceWindows, BothDutyEditorsRefuseTheSameTimesInEveryWayOut_NotAsWritten)
{
    AttendanceClient client;
    CMainFrame* frame = client.start();
    ASSERT_NE(frame, nullptr);
    const Site& site = client.site;
    platform::ScriptedMessageService& boxes = client.boxes;
    const auto type = [](QWidget* w, int hourId, int minuteId, const char* hh, const char* mm) {
        auto* h = w->findChild<QLineEdit*>(QString::number(hourId));
        auto* m = w->findChild<QLineEdit*>(QString::number(minuteId));
        ASSERT_TRUE(h && m) << hourId;
        h->setText(hh);
        m->setText(mm);
    };
    // The operator's way: the button with that text.
    const auto press = [](QWidget* w, const QString& text) {
        for (QPushButton* b : w->findChildren<QPushButton*>())
            if (b->text() == text) {
                b->click();
                settle();
                return true;
            }
        return false;
    };
    // The data folder's names, with the bytes of the duty files.
    const auto files = [&] {
        std::set<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(site.data())) {
            const std::string name = e.path().filename().string();
            names.insert(name.rfind("Default.wrk", 0) == 0 ? name + ":" + testsupport::readFile(e.path()) : name);
        }
        return names;
    };
    struct Way {
        const char* button;
        const char* chosen;  // the file a chooser would be answered with; none for Save
    };
    const auto refusedEveryWay = [&](QWidget* editor, std::initializer_list<Way> ways, const char* said) {
        const auto before = files();
        for (const Way& w : ways) {
            SCOPED_TRACE(w.button);
            platform::ScriptedChooserService chooser;  // its answer, if unused, goes with it
            if (w.chosen)
                chooser.answer(QString::fromStdString((site.data() / w.chosen).string()));
            boxes.clear();
            ASSERT_TRUE(press(editor, QString::fromLatin1(w.button)));
            EXPECT_TRUE(boxes.lastText().startsWith(said)) << boxes.lastText().toStdString();
            EXPECT_TRUE(boxes.lastText().contains("hours run from 00 to 47")) << boxes.lastText().toStdString();
            EXPECT_TRUE(chooser.requests().empty()) << "no file is chosen";
            EXPECT_TRUE(files() == before) << "nothing written";
        }
    };

    platform::WriteProfileInt("Settings", "DutyType", 0);
    ASSERT_TRUE(testsupport::chooseMenu(frame, {"Setup", "Attendance"}));
    auto* weekly = qobject_cast<CWorkTime*>(frame->editor(cmd::Attendance));
    ASSERT_NE(weekly, nullptr);
    type(weekly, 1645 + 1, 1652 + 1, "48", "00");  // Monday's Off Duty
    refusedEveryWay(weekly, {{"&Save", nullptr}, {"Save &As", "Night.wrk"}, {"&Text File", "Night.txt"}},
                    "Off Duty of MON reads 48:00");
    weekly->reject();
    settle();

    platform::WriteProfileInt("Settings", "DutyType", 1);
    ASSERT_TRUE(testsupport::chooseMenu(frame, {"Setup", "Attendance"}));
    auto* monthly = qobject_cast<CDlgMonthDuty*>(frame->editor(cmd::Attendance));
    ASSERT_NE(monthly, nullptr);
    type(monthly, 1719, 1720, "48", "00");  // day 1's On Duty
    refusedEveryWay(monthly, {{"&Save", nullptr}, {"Save &As", "Night.wrk"}, {"Save &Text", "Night.txt"}},
                    "On Duty of 01-");

    // A time it holds, unsaved, and Save As onto the month file in use: refused, the file as it was.
    type(monthly, 1719, 1720, "21", "30");
    const std::filesystem::path live = site.data() / QString::asprintf("Default.wrk%02d", monthly->shownMonth()).toStdString();
    const auto before = files();
    platform::ScriptedChooserService chooser;
    chooser.answer(QString::fromStdString(live.string()));
    boxes.clear();
    ASSERT_TRUE(press(monthly, "Save &As"));
    EXPECT_EQ(chooser.requests().size(), 1u);
    EXPECT_TRUE(boxes.lastText().contains("is the duty file in use")) << boxes.lastText().toStdString();
    EXPECT_TRUE(files() == before) << "the month file as it was";
    monthly->reject();
    settle();
    client.runner->finish();
}
