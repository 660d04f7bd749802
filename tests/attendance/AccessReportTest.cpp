// The access report over day files Python's struct builds, its lines against Python's
// %-formatting; the dialog offscreen with scripted choosers, boxes and launcher.
#include "attendance/reportui/DlgUserEvent.h"

#include "platform/gui/Choosers.h"
#include "platform/Launcher.h"
#include "platform/MessageService.h"
#include "platform/Registry.h"

#include "tests/common/TestSupport.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTimeEdit>

#include <gtest/gtest.h>

using platform::Registry;
using namespace testsupport;

namespace {

// Builds the day file from "user,hour,minute,code,type,door,area" lines and prints nothing.
const char* kDayFile = R"(
import struct, sys
out = open(sys.argv[1], 'wb')
for line in sys.stdin.read().split():
    user, hour, minute, code, kind, door, area = map(int, line.split(','))
    r = bytearray(100)
    r[1] = code; r[4] = minute; r[5] = hour
    struct.pack_into('>H', r, 11, user)
    r[19] = door; r[92] = area; r[98] = kind
    out.write(bytes(r))
out.write(b'\x01' * 37)  # a partial record at the end is left out
)";

// The expected report: lines "user|name|number|dep1|dep2|hh|mm|door|count" (hh empty: kind 0).
const char* kLines = R"(
import sys
text = ''
for line in sys.stdin.read().split('\n'):
    if not line: continue
    u, name, number, d1, d2, hh, mm, door, count = line.split('|')
    if hh == '':
        text += '%05d:%-15s %-12s %-16s %-16s Negl\r\n' % (int(u), name, number, d1, d2)
    else:
        text += '%05d:%-15s %-12s %-16s %-16s %02d:%02d:%-12s %2d\r\n' % (int(u), name, number, d1, d2, int(hh), int(mm), door, int(count))
sys.stdout.buffer.write(text.encode('cp1252'))
)";

// Controls are found by their decimal id as object name, and the widget type must match as well. A
// miss records a failure but still returns null, so a caller that uses the result at once would
// crash.
template <class T>
T* control(QWidget& d, int id)
{
    T* w = d.findChild<T*>(QString::number(id));
    EXPECT_TRUE(w) << id;
    return w;
}

// Fills only the fields these tests need; the rest stay zero. A department number has ten bits:
// the low byte has its own place, and the top two bits share byte 131, dep1 in bits 6-7 and dep2
// in bits 4-5. For dep1 300 and dep2 7, byte 129 is 44, byte 121 is 7 and byte 131 is 64.
UserDirectory::Record user(const char16_t* name, const char16_t* number, int access, int dep1, int dep2)
{
    UserDirectory::Record r{};
    // Each character takes two bytes, low byte first. Only the low one is written, so names and
    // numbers must stay below U+0100.
    for (size_t i = 0; name[i]; ++i)
        r[56 + 2 * i] = uint8_t(name[i]);
    // The number has room for 20 characters before it would run into the name at 56.
    for (size_t i = 0; number[i]; ++i)
        r[16 + 2 * i] = uint8_t(number[i]);
    // The access mode is the top two bits of the byte: mode 2 gives 128, mode 3 gives 192.
    r[5] = uint8_t(access << 6);
    r[129] = uint8_t(dep1 & 0xFF);
    r[121] = uint8_t(dep2 & 0xFF);
    r[131] = uint8_t(((dep1 >> 8) & 3) << 6 | ((dep2 >> 8) & 3) << 4);
    return r;
}

// The directory is declared first so that it is destroyed last, after the destructor body has
// taken the registry off its file. A test must declare the fixture before its dialogs, because
// sources() hands them pointers into it.
struct Fixture {
    TempDir dir;
    MemoryUserDirectory users;
    MemoryDepartmentDirectory departments;
    MemoryDoorDirectory doors;
    platform::ScriptedMessageService boxes;
    platform::RecordingLauncher launcher;
    platform::ScriptedChooserService chooser;

    Fixture()
    {
        Registry::setInstancePath(dir / "registry.ini");
        std::filesystem::create_directories(dir / "server");
        std::filesystem::create_directories(dir / "data");
        // The user records under test come from the memory directory; this file has to be there
        // for the report to run, and removing it brings up the open error.
        writeFile(dir / "users.dat", std::string(576, '\0'));
        // The key is the department level, then the number: level 1 goes with dep1, level 2 with
        // dep2. 300 needs more than one byte.
        departments.names[{1, 2}] = "Sales";
        departments.names[{1, 300}] = "Plant";
        departments.names[{2, 7}] = "North";
        // The key is area, then door, the reverse of their order in an event line: "...,3,1" is
        // door 3 in area 1, so Front.
        doors.doors[{1, 3}] = "Front";
        doors.doors[{2, 4}] = "Back";
    }
    ~Fixture() { Registry::setInstancePath(std::nullopt); }

    DlgUserEvent::Sources sources()
    {
        return {&users, &departments, &doors, QString::fromStdString((dir / "users.dat").string()),
                QString::fromStdString((dir / "server").string()), QString::fromStdString((dir / "data").string())};
    }
    void dayFile(const char* name, const std::string& events)
    {
        const RunResult r = run({python(), "-c", kDayFile, (dir / "server" / name).string()}, events);
        // ASSERT leaves only this helper, so after a failed build the calling test still goes on.
        ASSERT_EQ(r.exitCode, 0) << r.err;
    }
    std::string expected(const std::string& lines)
    {
        const RunResult r = run({python(), "-c", kLines}, lines);
        // EXPECT is needed here, since ASSERT returns without a value and this function returns a
        // string.
        EXPECT_EQ(r.exitCode, 0) << r.err;
        return r.out;
    }
    std::string report(const char* name) { return readFile(dir / "data" / name); }
};

// Kind 0 lists users with access but no event, kind 1 the last access and the count. The click
// runs the report before it returns, so callers can check the result, files and boxes straight
// away.
void runReport(DlgUserEvent& dlg, int kind, int first, int last)
{
    control<QRadioButton>(dlg, 2037 + kind)->setChecked(true);
    control<QLineEdit>(dlg, 1096)->setText(QString::number(first));
    control<QLineEdit>(dlg, 1097)->setText(QString::number(last));
    control<QPushButton>(dlg, 1)->click();
}

}  // namespace

TEST(AccessReport, LastAccessAndCountsAgainstPython)
{
    Fixture f;
    f.users.users[5] = user(u"Lin", u"E-005", 1, 2, 7);
    f.users.users[6] = user(u"Chen", u"E-006", 1, 2, 7);   // only a code 4 event
    f.users.users[7] = user(u"Wang", u"E-007", 0, 2, 7);   // access mode 0
    f.users.users[8] = user(u"Busy", u"E-008", 2, 300, 7);
    f.users.users[9] = user(u"Idle", u"E-009", 3, 2, 7);
    // User 5's last access is the last one in the file, not the latest by the clock: 9:15 follows
    // 12:30 and is the time expected, with a count of 3.
    std::string events = "5,8,1,10,1,3,1 5,12,30,18,1,4,2 5,9,15,39,1,3,1 6,9,0,4,1,3,1 7,9,0,10,1,3,1 "
                         "9,9,0,10,2,3,1 ";
    // 300 events take the count past one byte and past the two-digit column. The last has i = 299,
    // so minute 59 and the expected 07:59.
    for (int i = 0; i < 300; ++i)
        events += "8,7," + std::to_string(i % 60) + ",23,1,4,2 ";
    f.dayFile("20240105.msg", events);
    // The date must be stored before the dialog is built, because its constructor already shows
    // the day file's name on the button.
    Registry::instance().setInt("UserEvent", "YearStr", 2024);
    Registry::instance().setInt("UserEvent", "MonthStr", 1);
    Registry::instance().setInt("UserEvent", "DayStr", 5);

    DlgUserEvent dlg(f.sources());
    EXPECT_EQ(control<QPushButton>(dlg, 2127)->text(), "20240105.msg");
    dlg.show();
    QApplication::processEvents();
    // The picture is kept for people to look at; nothing compares it.
    dlg.grab().save(QString::fromStdString((artifactsDir() / "access-report.png").string()));
    runReport(dlg, 1, 0, 100);
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    EXPECT_EQ(f.report("20240105Event.txt"),
              f.expected("5|Lin|E-005|Sales|North|9|15|Front|3\n8|Busy|E-008|Plant|North|7|59|Back|300\n"));
    ASSERT_EQ(f.launcher.requests().size(), 1u);
    EXPECT_EQ(f.launcher.requests()[0].target.toStdString(), (f.dir / "data" / "20240105Event.txt").string());
    // Running the report also stores the choices made in the dialog.
    EXPECT_EQ(Registry::instance().getInt("UserEvent", "EventSel"), 1u);
    EXPECT_EQ(Registry::instance().getInt("UserEvent", "CardEnd"), 100u);

    // Kind 0: the users with access and no event (user 6's code 4 and user 9's type 2 count
    // for nothing; user 7 has no access).
    DlgUserEvent none(f.sources());
    // Same date and same output name, so this run has to replace the first report, not add to it.
    runReport(none, 0, 0, 100);
    EXPECT_EQ(f.report("20240105Event.txt"),
              f.expected("6|Chen|E-006|Sales|North||||\n9|Idle|E-009|Sales|North||||\n"));
}

// No date is stored here, so the dialog falls back to 1 January 2000 and reads 20000101.msg.
TEST(AccessReport, TimeLimitAndDepartmentFilters)
{
    Fixture f;
    f.users.users[1] = user(u"One", u"1", 1, 2, 7);
    f.users.users[2] = user(u"Two", u"2", 1, 300, 7);
    f.users.users[3] = user(u"Three", u"3", 1, 300, 8);
    f.dayFile("20000101.msg", "1,9,0,10,1,3,1 1,9,1,10,1,4,2 2,8,0,11,1,3,1 3,8,0,11,1,3,1");
    DlgUserEvent dlg(f.sources());
    control<QCheckBox>(dlg, 1149)->setChecked(true);
    // The limit includes its own minute: user 1's event at 9:00 counts and the one at 9:01 does
    // not, which leaves a count of 1 at Front.
    control<QTimeEdit>(dlg, 1544)->setTime(QTime(9, 0));
    control<QCheckBox>(dlg, 2110)->setChecked(true);
    control<QComboBox>(dlg, 2111)->setCurrentIndex(2);
    // The index in the box is the department number. Users of both chosen departments, 2 and 300,
    // stay in the report.
    control<QComboBox>(dlg, 1206)->setCurrentIndex(300);
    control<QCheckBox>(dlg, 1154)->setChecked(true);
    // User 3 passes the department filter with 300 but has subdepartment 8, so this one drops the
    // line.
    control<QComboBox>(dlg, 2122)->setCurrentIndex(7);
    runReport(dlg, 1, 0, 14999);
    EXPECT_EQ(f.report("20000101Event.txt"),
              f.expected("1|One|1|Sales|North|9|0|Front|1\n2|Two|2|Plant|North|8|0|Front|1\n"));
    // 300 must come back whole, not cut to its low byte, 44.
    EXPECT_EQ(Registry::instance().getInt("UserEvent", "Dep4"), 300u);
    EXPECT_EQ(Registry::instance().getInt("UserEvent", "SubDep4"), 7u);
    EXPECT_EQ(Registry::instance().getInt("UserEvent", "HourStr"), 9u);
}

TEST(AccessReport, FailuresEmptyRangeAndPickedDate)
{
    Fixture f;
    f.dayFile("20000101.msg", "1,9,0,10,1,3,1");
    {
        DlgUserEvent dlg(f.sources());
        dlg.show();
        runReport(dlg, 1, 50, 10);  // first above last: an empty report, still opened
        EXPECT_EQ(dlg.result(), QDialog::Accepted);
        EXPECT_EQ(f.report("20000101Event.txt"), "");
        EXPECT_EQ(f.launcher.requests().size(), 1u);
    }
    {
        DlgUserEvent dlg(f.sources());
        dlg.show();
        // 15000 is one above the highest number accepted; the test before this one runs with
        // 14999.
        runReport(dlg, 1, 0, 15000);
        EXPECT_TRUE(dlg.isVisible());
        EXPECT_EQ(f.boxes.lastText(), "Please enter an integer between 0 and 14999.");
    }
    // Missing files: told, titled, the dialog stays.
    f.boxes.clear();
    std::filesystem::remove(f.dir / "server" / "20000101.msg");
    {
        DlgUserEvent dlg(f.sources());
        dlg.show();
        runReport(dlg, 1, 0, 10);
        EXPECT_TRUE(dlg.isVisible());
        ASSERT_EQ(f.boxes.boxes().size(), 1u);
        EXPECT_EQ(f.boxes.boxes()[0].caption, "File Open Error");
        EXPECT_EQ(f.boxes.boxes()[0].text.toStdString(),
                  "Cann't Open Histroy File: " + (f.dir / "server" / "20000101.msg").string());
    }
    f.boxes.clear();
    // The day file is still missing too, yet a single box names the user file: that file is tried
    // first, and the first failure ends the run.
    std::filesystem::remove(f.dir / "users.dat");
    {
        DlgUserEvent dlg(f.sources());
        dlg.show();
        runReport(dlg, 1, 0, 10);
        ASSERT_EQ(f.boxes.boxes().size(), 1u);
        EXPECT_EQ(f.boxes.boxes()[0].caption, "File Open Error");
        EXPECT_EQ(f.boxes.boxes()[0].text.toStdString(),
                  "Cann't Open User Data File: " + (f.dir / "users.dat").string());
    }
    // A picked file elsewhere sets the date only when its name begins with a real date.
    DlgUserEvent dlg(f.sources());
    // The answer has to be set before the chooser opens. The "elsewhere" directory is never
    // created; the date comes from the name alone.
    f.chooser.answer(QString::fromStdString((f.dir / "elsewhere" / "20240105.msg").string()));
    dlg.OnPickMsgFile();
    EXPECT_EQ(control<QPushButton>(dlg, 2127)->text(), "20240105.MSG");
    EXPECT_EQ(dlg.year * 10000 + dlg.month * 100 + dlg.day, 20240105);
    // Month 13, a letter in the day and a name without digits must each leave the earlier date as
    // it was.
    for (const char* name : {"20241305.msg", "2024015x.msg", "notes.msg"}) {
        f.chooser.answer(QString::fromStdString((f.dir / name).string()));
        dlg.OnPickMsgFile();
        EXPECT_EQ(dlg.year * 10000 + dlg.month * 100 + dlg.day, 20240105) << name;
    }
    // The report still goes to the data directory under the date's name, wherever the picked file
    // lies.
    EXPECT_EQ(dlg.outputPath().toStdString(), (f.dir / "data" / "20240105Event.txt").string());
}

// A report that was written is never called missing: with no program to show it (no xdg-open on
// PATH, no VISUAL or EDITOR), one box names the file and says that it was written.
TEST(AccessReport, WithNoProgramToShowItTheBoxSaysTheReportWasWritten)
{
    Fixture f;
    f.dayFile("20000101.msg", "1,9,0,10,1,3,1");
    f.users.users[1] = user(u"One", u"1", 1, 2, 7);
    // This must follow the fixture, whose recording launcher would otherwise take the request and
    // no box would appear.
    platform::Launcher::install(nullptr);  // the real launcher, with nothing it could start
    // The value is copied because setenv may invalidate the pointer getenv returned.
    const std::string keepPath = std::getenv("PATH") ? std::getenv("PATH") : "";
    std::filesystem::create_directories(f.dir / "empty-bin");
    setenv("PATH", (f.dir / "empty-bin").c_str(), 1);
    unsetenv("VISUAL");
    unsetenv("EDITOR");
    DlgUserEvent dlg(f.sources());
    dlg.show();
    runReport(dlg, 1, 0, 10);
    // The click has already tried to open the report, so PATH can go back now, before expected()
    // starts Python.
    setenv("PATH", keepPath.c_str(), 1);
    // The dialog still closes as accepted: failing to show the report does not undo writing it.
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    const std::string out = (f.dir / "data" / "20000101Event.txt").string();
    EXPECT_EQ(f.report("20000101Event.txt"), f.expected("1|One|1|Sales|North|9|0|Front|1\n"));
    ASSERT_EQ(f.boxes.boxes().size(), 1u);
    EXPECT_EQ(f.boxes.boxes()[0].text.toStdString(),
              out + " was written, but no program could open it.\n"
                    "Install xdg-utils, or set VISUAL or EDITOR to a text editor.");
}
