// The guest window offscreen with an injected clock: rows in index order, the status file
// written in place (read back by Python's struct), the report and detail files in the ANSI
// code page (decoded by Python's codecs), a file of another length kept aside, the font file,
// and the live list's way in through the service.
#include "tests/attendance/EditorTestSupport.h"

#include "core/contracts/AttendanceServices.h"
#include "attendance/GuestStatus.h"
#include "attendance/ui/AttendanceUiSubsystem.h"
#include "attendance/ui/CDlgGuest.h"

#include "core/CommandTable.h"

#include "platform/Clock.h"
#include "platform/Launcher.h"
#include "platform/gui/LogFont.h"

#include <QTest>
#include <QTreeWidget>

#include <cstdlib>
#include <limits>

using attendancetest::Folder;
using attendancetest::shot;

namespace {

struct Guests : ::testing::Test {
    Guests()
    {
        attendancetest::loadEnglish();
        // As a day count this is 46146.38217592592: 09:10:20 is 33,020 of the day's 86,400
        // seconds. The status file checks below compare with that number.
        clock.set({2026, 5, 4, 9, 10, 20});
        // Only the path is set here. The file itself exists only in tests that call users().
        platform::WriteProfileString("Files", "UserCards", f.dataQ("Default.usr"));
    }
    // The tests set the code page in the process environment; clearing it here keeps it from the
    // next test, even when an assertion ends one early.
    ~Guests() override { unsetenv("DORIEL_ACP"); }
    Folder f{false};
    platform::ManualClock clock;
    platform::RecordingLauncher launcher;

    // The first column of the rows from top to bottom, so a comparison checks order as well as
    // content.
    QStringList rows(CDlgGuest& g) const
    {
        QStringList out;
        for (int r = 0; r < g.list()->topLevelItemCount(); ++r)
            out << g.list()->topLevelItem(r)->text(0);
        return out;
    }
    // Names into the users file, record by record.
    void users(const std::string& pyList) const
    {
        // Twenty records of 576 bytes, with the name in bytes 56 to 119 as UTF-16. A longer name
        // is cut to 32 characters and then fills the field with no terminating zero. Keep the
        // indexes below 20: a Python slice past the end would append the name bytes instead of
        // placing them in a record.
        f.python("b = bytearray(576 * 20)\nfor i, n in " + pyList + ":\n"
                 "    b[i * 576 + 56:i * 576 + 120] = n.encode('utf-16-le')[:64].ljust(64, b'\\0')\n"
                 "open(os.path.join(d, 'Default.usr'), 'wb').write(b)");
    }
};

}  // namespace

TEST(GuestSpans, DatesFromADamagedFileGiveNoSpan)
{
    using attendance::guests::minutesBetween;
    // A day has 1,440 minutes, so 65/1440 of a day is 65 minutes, although that fraction has no
    // exact double.
    EXPECT_EQ(minutesBetween(OleDate{45000.0}, OleDate{45000.0 + 65.0 / 1440.0}), 65);
    // A difference of this size in minutes fits no int, and C++ leaves such a conversion
    // undefined, so the span has to come out as 0 before it is converted.
    EXPECT_EQ(minutesBetween(OleDate{-1e189}, OleDate{1e189}), 0);
    EXPECT_EQ(minutesBetween(OleDate{0}, OleDate{std::numeric_limits<double>::infinity()}), 0);
}

TEST_F(Guests, RowsFollowEntriesAndExits)
{
    // Forty letters overfill guest 12's name field on purpose; guest 3 gets no name at all and
    // still has to show a row.
    users("[(7, 'Zo\\u00eb Visitor'), (12, 'N' * 40)]");
    CDlgGuest g(f.app);
    EXPECT_TRUE(rows(g).isEmpty());
    for (int i : {12, 3, 7})
        g.MarkGuestEnter(i);
    EXPECT_EQ(rows(g), (QStringList{"00003", "00007", "00012"}));
    EXPECT_EQ(g.list()->topLevelItem(1)->text(1), "09:10:20");
    clock.advanceMs(60'000);
    g.MarkGuestEnter(7);  // again: one row, the stored time moves on
    EXPECT_EQ(rows(g).size(), 3);
    // Number 200 is the first one past the guests: it gives no row, and its record in the file
    // stays zero.
    g.MarkGuestEnter(200);
    g.MarkGuestExit(200);
    EXPECT_EQ(rows(g).size(), 3);
    // Records take 24 bytes, so 4,824 bytes are 201 of them. The double is the entry time and the
    // second int is 1 while the guest is inside. Guest 7 has the later time, 60 seconds on, from
    // the second entry. Guest 5 never came, yet holds the time at which the window made the file.
    EXPECT_EQ(f.python("r = open(os.path.join(d, 'GuestSta.dat'), 'rb').read()\nprint(len(r))\n"
                       "for i in (3, 7, 12, 5, 200):\n    print(i, struct.unpack_from('<dii', r, i * 24))"),
              "4824\n3 (46146.38217592592, 0, 1)\n7 (46146.38287037037, 0, 1)\n12 (46146.38217592592, 0, 1)\n"
              "5 (46146.38217592592, 0, 0)\n200 (0.0, 0, 0)\n");
    shot(g, "attendance-guests.png");
    // Guest 7 leaves 1 h 5 min 40 s after coming in.
    clock.advanceMs((3600 + 5 * 60 + 40) * 1000);
    setenv("DORIEL_ACP", "1252", 1);
    // The stay counts from the second entry: 09:11:20 to 10:17:00 is 1:05:40, and the report drops
    // the seconds to give 01:05.
    g.MarkGuestExit(7);
    EXPECT_EQ(rows(g), (QStringList{"00003", "00012"}));
    EXPECT_EQ(f.python("t = open(os.path.join(d, 'GuestReport.txt'), 'rb').read().decode('cp1252')\nprint(ascii(t))"),
              "'Card   Name                 Enter              Exit               Hours\\r\\n"
              "00007  Zo\\xeb Visitor          26/05/04 09:11:20  26/05/04 10:17:00  01:05\\r\\n'\n");
    // Leaving clears only the inside flag; the entry time stays in the record.
    EXPECT_EQ(f.python("print(struct.unpack_from('<dii', open(os.path.join(d, 'GuestSta.dat'), 'rb').read(), 7 * 24))"),
              "(46146.38287037037, 0, 0)\n");
    // A second exit appends without a second header; the name ends within its 64 bytes.
    g.MarkGuestExit(12);
    // Header, two guests and the empty piece after the last line break make four. The 39
    // characters are five digits, two spaces and the 32 letters that fit the name field.
    EXPECT_EQ(f.python("t = open(os.path.join(d, 'GuestReport.txt'), 'rb').read().decode('cp1252').split('\\r\\n')\n"
                       "print(len(t), t[2][:39])"),
              "4 00012  NNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNN\n");
}

TEST_F(Guests, DeleteDetailAndTheCodePage)
{
    users("[(3, '\\u738b\\u5c0f\\u660e'), (9, 'Bob')]");
    CDlgGuest g(f.app);
    for (int i : {9, 3, 15})
        g.MarkGuestEnter(i);
    // Delete takes rows off the list, not out of the file.
    g.list()->topLevelItem(2)->setSelected(true);
    QTest::keyClick(g.list(), Qt::Key_Delete);
    EXPECT_EQ(rows(g), (QStringList{"00003", "00009"}));
    clock.advanceMs(125 * 60 * 1000);
    // Set before the list is written, since the file is encoded in the code page in force at that
    // moment.
    setenv("DORIEL_ACP", "950", 1);
    g.ShowGuestList();
    ASSERT_EQ(launcher.requests().size(), 1u);
    EXPECT_EQ(launcher.requests()[0].action, platform::Launcher::Action::EditText);
    EXPECT_EQ(launcher.requests()[0].target, f.dataQ("Guest.txt"));
    // The detail file follows the rows on the list, so the deleted guest 15 is missing. Names are
    // padded by characters, not bytes: both three-character names get the same spaces, though the
    // Chinese one takes six bytes in this code page. The stay of 125 minutes reads 02:05.
    EXPECT_EQ(f.python("t = open(os.path.join(d, 'Guest.txt'), 'rb').read().decode('cp950')\nprint(ascii(t))"),
              "'Card   Name                 Enter              Hours\\r\\n"
              "00003  \\u738b\\u5c0f\\u660e                  26/05/04 09:10:20  02:05\\r\\n"
              "00009  Bob                  26/05/04 09:10:20  02:05\\r\\n'\n");
    // The deleted guest is still inside for the next window.
    g.hide();
    // A new window fills its list from the status file, where guest 15's flag is still set.
    CDlgGuest again(f.app);
    EXPECT_EQ(rows(again), (QStringList{"00003", "00009", "00015"}));
}

TEST_F(Guests, AFileOfAnotherLengthIsKeptAside)
{
    // 4,800 bytes are 200 records, one short of the 201 the window expects, so even a file of
    // whole records is refused if its length differs.
    f.python("open(os.path.join(d, 'GuestSta.dat'), 'wb').write(b'\\x01' * 4800)");
    CDlgGuest g(f.app);
    EXPECT_TRUE(rows(g).isEmpty());
    ASSERT_FALSE(g.file().keptAside().isEmpty());
    EXPECT_EQ(QFileInfo(g.file().keptAside()).size(), 4800);
    // The replacement starts fresh: records 0 to 199 carry the window's opening time with nobody
    // inside, and the last record is all zero.
    EXPECT_EQ(f.python("r = open(os.path.join(d, 'GuestSta.dat'), 'rb').read()\n"
                       "print(len(r), struct.unpack_from('<dii', r, 0), struct.unpack_from('<dii', r, 199 * 24), r[4800:] == bytes(24))"),
              "4824 (46146.38217592592, 0, 0) (46146.38217592592, 0, 0) True\n");
    // The users file is only read: none is made.
    EXPECT_FALSE(std::filesystem::exists(f.data("Default.usr")));
    g.MarkGuestEnter(4);
    g.MarkGuestExit(4);
    EXPECT_FALSE(std::filesystem::exists(f.data("Default.usr")));
    // Without a users file the name is blank but keeps its width: five digits, two spaces, twenty
    // for the name and one more make 28.
    EXPECT_EQ(f.python("print(open(os.path.join(d, 'GuestReport.txt'), 'rb').read().split(b'\\r\\n')[1][:28])"),
              "b'00004                       '\n");
}

TEST_F(Guests, TheFontFileIsUsedOnlyWhole)
{
    platform::LogFont lf;
    lf.height = -20;
    lf.weight = 700;
    lf.faceName = QStringLiteral("DejaVu Serif");
    const QByteArray rec = lf.toRecord();
    // Only the first 60 bytes are written. A cut record must leave the list in its default font
    // rather than be applied in part.
    testsupport::writeFile(f.data("UserFont.dat"), rec.left(60).toStdString());
    {
        // The font is read when a window is made, so each state of the file needs a window of its
        // own.
        CDlgGuest g(f.app);
        EXPECT_FALSE(g.list()->font().bold());
    }
    testsupport::writeFile(f.data("UserFont.dat"), rec.toStdString());
    CDlgGuest g(f.app);
    EXPECT_TRUE(g.list()->font().bold());
    EXPECT_EQ(g.list()->font().family(), "DejaVu Serif");
}

TEST_F(Guests, TheLiveListReachesTheOpenWindowByItsRole)
{
    AttendanceUiSubsystem sub;
    sub.attach(f.app, f.app.modes());
    sub.provideServices(f.app, f.app.services());
    sub.loadData(f.app);
    GuestTracker* tracker = f.app.services().get<GuestTracker>();
    ASSERT_NE(tracker, nullptr);
    tracker->MarkGuestEnter(5);  // no window: nothing recorded
    EXPECT_FALSE(std::filesystem::exists(f.data("GuestSta.dat")));
    auto* g = new CDlgGuest(f.app);
    // The tracker is never handed the window; it finds it under this role, so the same call that
    // did nothing before now adds a row.
    f.app.windows().add(cmd::windowRole(cmd::GuestStatus), g);
    tracker->MarkGuestEnter(5);
    EXPECT_EQ(rows(*g), QStringList{"00005"});
    tracker->MarkGuestExit(5);
    EXPECT_TRUE(rows(*g).isEmpty());
    delete g;
    // With the window deleted the tracker must find none and do nothing. There is no value to
    // compare: the check is that the call returns.
    tracker->MarkGuestEnter(6);
}
