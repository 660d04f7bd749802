// The weekly and monthly duty editors offscreen over a File System Mode site: read-back,
// ordering, renaming, paging, colours, month changes, the copy buffer and the files they
// write (checked by Python's struct), with screenshots.
#include "tests/attendance/EditorTestSupport.h"

#include "attendance/ui/CDlgMonthDuty.h"
#include "attendance/ui/CWorkTime.h"

#include "platform/Clock.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

using attendancetest::Folder;
using attendancetest::shot;
using namespace attendance::duty;

namespace {

// Fixture for both editors. The folder is built first, and the English texts are loaded once it
// stands. An editor made in a test body is destroyed before the fixture, so the app and stores it
// refers to outlive it. Tests drive the widgets, then check the table in memory and the bytes on
// disk separately, because an edit can reach one without the other.
struct DutyEditors : ::testing::Test {
    DutyEditors() { attendancetest::loadEnglish(); }
    Folder f;
    platform::ScriptedChooserService chooser;

    // Fills the fields directly, without key events. Nothing is read back here: the table changes
    // only when a later step, such as choosing a duty or saving, collects the fields.
    static void set(QLineEdit* h, QLineEdit* m, const char* hh, const char* mm)
    {
        h->setText(hh);
        m->setText(mm);
    }
    // The operator types into the duty combo's field.
    static void type(QComboBox* c, const QString& text)
    {
        // Selecting everything first makes the keys replace the old name instead of adding to it.
        // Real key clicks also raise the line edit's textEdited signal, which setText would not.
        c->lineEdit()->selectAll();
        QTest::keyClicks(c->lineEdit(), text);
    }
    // The operator picks an entry from the list: the field shows it before the choice is told.
    static void pick(QComboBox* c, int index)
    {
        // setCurrentIndex alone does not emit activated, so the signal is sent by hand. By then
        // the edit field already shows the new entry, so a handler can no longer find a typed name
        // there.
        c->setCurrentIndex(index);
        emit c->activated(index);
    }
    // A pixel of the label's text in the colour.
    static bool hasColour(QLabel* l, QColor c)
    {
        // The label is rendered into an image, so this works without a visible window. The match
        // is exact: blended edge pixels don't count, and one fully coloured pixel is enough.
        const QImage img = l->grab().toImage();
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x)
                if (img.pixelColor(x, y) == c)
                    return true;
        return false;
    }
    // Reads a name straight from the saved file, past the program's own reader. A name takes 64
    // bytes, 32 UTF-16 units, so duty 3 starts at byte 192. The text ends at the first NUL, and
    // print adds the newline the expected strings carry.
    std::string names(int duty) const
    {
        return f.python("b = open(os.path.join(d, 'Default.wrkName'), 'rb').read()\n"
                        "print(b[" + std::to_string(duty * 64) + ":" + std::to_string(duty * 64 + 64) +
                        "].decode('utf-16-le').split('\\0')[0])");
    }
};

}  // namespace

TEST_F(DutyEditors, WeeklyReadBackOrdersTheDayAndKeepsFlexibleChoices)
{
    // Duty 1 stored with 7 flexible minutes (no such choice), duty 2 with 3.
    f.python("p = os.path.join(d, 'Default.wrk')\nb = bytearray(open(p, 'rb').read())\n"
             "struct.pack_into('<H', b, 128 + 70, 7)\nstruct.pack_into('<H', b, 256 + 70, 3)\nopen(p, 'wb').write(b)");
    // Built only after the file is patched, so the editor starts from the odd flexible values. A
    // weekly duty takes 128 bytes with its flexible minutes at offset 70, hence 128 + 70 for duty
    // 1.
    CWorkTime w(f.app, f.stores);
    set(w.hours(0, On), w.minutes(0, On), "09", "00");
    set(w.hours(0, Break), w.minutes(0, Break), "08", "00");
    set(w.hours(1, On), w.minutes(1, On), "", "");
    set(w.hours(1, Break), w.minutes(1, Break), "", "");
    set(w.hours(1, Return), w.minutes(1, Return), "", "");
    set(w.hours(1, Off), w.minutes(1, Off), "", "");
    set(w.hours(1, Ovt), w.minutes(1, Ovt), "", "");
    // Leaving duty 0 is what reads its fields back and puts the day in order.
    pick(w.dutyCombo(), 1);
    // A reference to the editor's live table, so the later checks through it see each new
    // read-back.
    const WeeklyTable& t = w.table();
    EXPECT_EQ(t.value(0, 0, On), 540);
    // Break was typed as 08:00 (480), before On at 09:00 (540), so it is raised to 540. The Return
    // of 810 is already later and stays.
    EXPECT_EQ(t.value(0, 0, Break), 540);
    EXPECT_EQ(t.value(0, 0, Return), 810);
    EXPECT_GE(t.value(0, 0, Off), t.value(0, 0, Return));
    EXPECT_GE(t.value(0, 0, Ovt), t.value(0, 0, Off));
    for (Field fl : {On, Break, Return, Off, Ovt})
        EXPECT_EQ(t.value(0, 1, fl), 0);
    // Duty 1: 7 minutes show entry 0 and are stored as 0 on the next read-back.
    EXPECT_EQ(w.flexCombo()->currentIndex(), 0);
    EXPECT_EQ(w.flexCombo()->currentText(), "00:00");
    pick(w.dutyCombo(), 2);
    EXPECT_EQ(t.flexible(1), 0);
    // Entries from 12 on stand for single minutes: 1 minute is entry 12, so 3 minutes is entry 14.
    EXPECT_EQ(w.flexCombo()->currentIndex(), 14);
    pick(w.dutyCombo(), 0);
    // Coming back to duty 0 shows the ordered 09:00, not the 08:00 that was typed.
    EXPECT_EQ(w.hours(0, Break)->text(), "09");
    EXPECT_EQ(w.minutes(0, Break)->text(), "00");
    EXPECT_EQ(w.hours(1, Off)->text(), "00");
    // Only two characters go into a time field.
    QTest::keyClicks(w.hours(2, On), "1234");
    EXPECT_EQ(w.hours(2, On)->text().size(), 2);
    shot(w, "attendance-weekly-editor.png");
}

TEST_F(DutyEditors, WeeklyRenameByTypingAndDropDownIsSaved)
{
    CWorkTime w(f.app, f.stores);
    // Typed, then another duty chosen: the name goes to the duty left, not to the one chosen.
    type(w.dutyCombo(), "Early shift");
    // The typed name must be kept before the choice is handled, since pick has already overwritten
    // the field with duty 3's name.
    pick(w.dutyCombo(), 3);
    EXPECT_EQ(w.names()[0], "Early shift");
    EXPECT_EQ(w.names()[3], "Duty_03");
    EXPECT_EQ(w.dutyCombo()->itemText(0), "Early shift");
    EXPECT_EQ(w.dutyCombo()->currentIndex(), 3);
    EXPECT_EQ(w.dutyCombo()->currentText(), "Duty_03");
    // Typed, then the list dropped down: the current duty is renamed in place, still selected.
    type(w.dutyCombo(), "Night shift with a name far too long for the table");
    w.dutyCombo()->showPopup();
    w.dutyCombo()->hidePopup();
    // Cut to 31 characters, which leaves room for the closing NUL in the 32-unit record.
    EXPECT_EQ(w.names()[3], "Night shift with a name far too");
    EXPECT_EQ(w.dutyCombo()->itemText(3), w.names()[3]);
    EXPECT_EQ(w.dutyCombo()->currentIndex(), 3);
    EXPECT_EQ(w.dutyCombo()->count(), 50);
    w.OnSave();
    EXPECT_EQ(names(0), "Early shift\n");
    EXPECT_EQ(names(3), "Night shift with a name far too\n");
    // The shared stores must hold the new name too, not only the file.
    EXPECT_EQ(f.stores.dutyNames()[3], "Night shift with a name far too");
}

TEST_F(DutyEditors, BelowTheLevelNothingIsWritten)
{
    f.app.operators().setLevel(0, 0);
    f.app.requiredLevels().setCell(4, 2, 20);
    CWorkTime w(f.app, f.stores);
    // The buttons are found by their number as object name. The one named 2 stays enabled below,
    // so the window can still be used.
    for (int id : {1304, 1306, 1303})
        EXPECT_FALSE(w.findChild<QPushButton*>(QString::number(id))->isEnabled()) << id;
    EXPECT_TRUE(w.findChild<QPushButton*>("2")->isEnabled());
    EXPECT_TRUE(w.dutyCombo()->lineEdit()->isReadOnly());
    // A locked editor must still let duties be chosen; only changing and saving are barred.
    pick(w.dutyCombo(), 5);
    EXPECT_EQ(w.hours(0, On)->text(), "08");  // every duty can be viewed
    CDlgMonthDuty m(f.app, f.stores, nullptr, 2026, 3);
    for (int id : {1, 1000, 1381})
        EXPECT_FALSE(m.findChild<QPushButton*>(QString::number(id))->isEnabled()) << id;
    EXPECT_TRUE(m.dutyCombo()->lineEdit()->isReadOnly());
    shot(w, "attendance-weekly-editor-locked.png");
}

TEST_F(DutyEditors, WeeklySaveAsAndTextFiles)
{
    CWorkTime w(f.app, f.stores);
    set(w.hours(3, On), w.minutes(3, On), "07", "45");  // an unsaved edit goes into the copy
    // The answer is queued before the call, because the file chooser is asked during SaveAs.
    chooser.answer(f.dataQ("Shift.wrk"));
    w.SaveAs();
    // 50 duties give 50 * 128 = 6400 bytes of times and 50 * 64 = 3200 of names. Offset 24 is duty
    // 0, day 3, On (3 * 8): the copy has 07:45 = 465, while the default file keeps 480.
    EXPECT_EQ(f.python("print(os.path.getsize(os.path.join(d, 'Shift.wrk')), os.path.getsize(os.path.join(d, 'Shift.wrkName')))\n"
                       "print(struct.unpack_from('<H', open(os.path.join(d, 'Shift.wrk'), 'rb').read(), 24)[0])\n"
                       "print(struct.unpack_from('<H', open(os.path.join(d, 'Default.wrk'), 'rb').read(), 24)[0])"),
              "6400 3200\n465\n480\n");
    chooser.answer(f.dataQ("DutyTime.csv"));
    w.SaveText();
    const std::string text = f.bytes("DutyTime.csv");
    // 50 duties with a heading and seven day lines each make 400 lines.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 400);
    EXPECT_EQ(text.substr(0, 32), "DutyTime:00  Flex Offset:00:15\r\n");
    // A file that cannot be made is told, and nothing is half written.
    chooser.answer(f.dataQ("no/such/folder/X.wrk"));
    w.SaveAs();
    ASSERT_EQ(f.boxes.boxes().size(), 1u);
    EXPECT_TRUE(f.boxes.boxes()[0].text.contains("X.wrk"));
    chooser.cancel();
    w.SaveText();
    // Still the one box from the failed save: cancelling the chooser is not an error.
    EXPECT_EQ(f.boxes.boxes().size(), 1u);
}

TEST_F(DutyEditors, MonthlyPagesOfALeapFebruary)
{
    CDlgMonthDuty m(f.app, f.stores, nullptr, 2024, 2);
    EXPECT_EQ(m.dayLabel(0)->text(), "01-THU");
    EXPECT_FALSE(m.prevButton()->isEnabled());
    std::vector<int> firsts{m.firstDay()};
    // Pages show ten days and move by seven. With 29 days the last page starts at 29 - 10 = 19, so
    // the third step is cut from 21 to 19.
    while (m.nextButton()->isEnabled()) {
        m.OnNextMonth();
        firsts.push_back(m.firstDay());
    }
    EXPECT_EQ(firsts, (std::vector<int>{0, 7, 14, 19}));
    EXPECT_EQ(m.dayLabel(0)->text(), "20-TUE");
    EXPECT_EQ(m.dayLabel(9)->text(), "29-THU");
    m.OnNextMonth();  // nothing moves on the last page
    EXPECT_EQ(m.firstDay(), 19);
    EXPECT_TRUE(m.prevButton()->isEnabled());
    m.OnPrevMonth();
    // Going back subtracts seven from the clamped start, 19 - 7 = 12, so the way back does not
    // meet the same pages as the way forward.
    EXPECT_EQ(m.firstDay(), 12);
    EXPECT_TRUE(m.nextButton()->isEnabled());
    shot(m, "attendance-monthly-editor-feb.png");
}

TEST_F(DutyEditors, MonthlyColoursMonthAndYearChanges)
{
    CDlgMonthDuty m(f.app, f.stores, nullptr, 2026, 3);
    shot(m, "attendance-monthly-editor.png");
    EXPECT_EQ(m.dayLabel(0)->text(), "01-SUN");
    EXPECT_EQ(m.dayLabel(6)->text(), "07-SAT");
    EXPECT_TRUE(hasColour(m.dayLabel(0), QColor(200, 0, 0)));
    EXPECT_TRUE(hasColour(m.dayLabel(6), QColor(0, 200, 0)));
    EXPECT_FALSE(hasColour(m.dayLabel(3), QColor(200, 0, 0)));
    EXPECT_FALSE(hasColour(m.dayLabel(3), QColor(0, 200, 0)));
    // 09:00 then 08:00 is kept as typed.
    set(m.hours(1, On), m.minutes(1, On), "09", "00");
    set(m.hours(1, Break), m.minutes(1, Break), "08", "00");
    // A year change relabels only: nothing saved or loaded.
    const std::string march = f.bytes("Default.wrk03");
    // The weekday labels depend on the year, but the files are kept by month only, so a new year
    // needs no other file.
    pick(m.yearCombo(), 2);
    EXPECT_EQ(m.shownYear(), 2027);
    EXPECT_EQ(m.dayLabel(0)->text(), "01-MON");
    EXPECT_EQ(m.table().value(0, 1, On), 540);
    EXPECT_EQ(f.bytes("Default.wrk03"), march);
    // A month change saves the month left.
    pick(m.monthCombo(), 3);
    EXPECT_EQ(m.shownMonth(), 4);
    // A monthly day takes ten bytes in the order On, Break, Return, Off, Ovt, unlike the weekly
    // layout. Offset 10 is therefore day 2 of duty 0, and 540 before 480 shows that no ordering
    // was applied.
    EXPECT_EQ(f.python("print(struct.unpack_from('<5H', open(os.path.join(d, 'Default.wrk03'), 'rb').read(), 10))"),
              "(540, 480, 780, 1020, 1080)\n");
    EXPECT_EQ(m.table().value(0, 1, On), 480);  // April as stored
    EXPECT_EQ(m.hours(1, On)->text(), "08");
}

TEST_F(DutyEditors, MonthlyCopyPasteAcrossDutiesAndMonths)
{
    CDlgMonthDuty m(f.app, f.stores, nullptr, 2026, 3);
    pick(m.dutyCombo(), 3);
    m.OnNextMonth();
    m.OnNextMonth();
    m.OnNextMonth();
    // Row 9 is day 31 only if the page starts at 21, so the test stops here otherwise.
    ASSERT_EQ(m.firstDay(), 21);
    set(m.hours(9, Ovt), m.minutes(9, Ovt), "21", "15");  // day 31
    m.flexCombo()->setCurrentIndex(8);
    // Copies the duty's whole record, not just the page shown, and takes in the edits still in the
    // fields.
    m.OnCopyDay();
    const QByteArray copied = m.table().record(3);
    // The copy must outlive both the month change, which saves March, and the duty change after
    // it.
    pick(m.monthCombo(), 3);
    pick(m.dutyCombo(), 7);
    m.OnPasteDay();
    EXPECT_EQ(m.table().record(7), copied);
    EXPECT_EQ(m.flexCombo()->currentText(), "03:00");
    m.OnOK();
    // A record is 312 bytes: 31 days of ten, then the flexible minutes at 310. Day 31's overtime
    // sits at 30 * 10 + 8 = 308 and holds 21:15 = 1275. It survives in April, although that month
    // has no day 31 to show.
    EXPECT_EQ(f.python("a = open(os.path.join(d, 'Default.wrk03'), 'rb').read()[3 * 312:4 * 312]\n"
                       "b = open(os.path.join(d, 'Default.wrk04'), 'rb').read()[7 * 312:8 * 312]\n"
                       "print(a == b, struct.unpack_from('<H', b, 308)[0], struct.unpack_from('<H', b, 310)[0])"),
              "True 1275 180\n");
}

TEST_F(DutyEditors, MonthChangeWhoseSaveFailsKeepsTheMonth)
{
    CDlgMonthDuty m(f.app, f.stores, nullptr, 2026, 5);
    set(m.hours(0, On), m.minutes(0, On), "06", "30");
    std::filesystem::remove(f.data("Default.wrk05"));
    // A directory under the file's name makes the save fail. It is put there after the editor has
    // loaded May, so only the writing is hit.
    std::filesystem::create_directory(f.data("Default.wrk05"));  // cannot be replaced
    pick(m.monthCombo(), 5);
    EXPECT_EQ(m.shownMonth(), 5);
    // pick had already moved the combo to June, so the editor has to set it back to entry 4, May,
    // to match the month it still holds.
    EXPECT_EQ(m.monthCombo()->currentIndex(), 4);
    EXPECT_EQ(m.hours(0, On)->text(), "06");
    EXPECT_EQ(m.minutes(0, On)->text(), "30");
    ASSERT_FALSE(f.boxes.boxes().empty());
    EXPECT_TRUE(f.boxes.boxes().back().text.contains("Default.wrk05"));
}

TEST_F(DutyEditors, MonthlySaveAsAndText)
{
    CDlgMonthDuty m(f.app, f.stores, nullptr, 2026, 3);
    // No other duty is chosen after typing, so SaveAsFiles itself has to pick up the pending name.
    type(m.dutyCombo(), "Plan A");
    chooser.answer(f.dataQ("Plan.txt"));
    m.SaveAsFiles();
    // The chosen name gives only the base: its extension is replaced and Plan.txt itself is never
    // made. The sizes are 50 * 312 = 15600 and 50 * 64 = 3200, and the first 12 bytes are the six
    // UTF-16 units of the name.
    EXPECT_EQ(f.python("print(os.path.getsize(os.path.join(d, 'Plan.wrk03')), os.path.getsize(os.path.join(d, 'Plan.wrkName')))\n"
                       "print(os.path.exists(os.path.join(d, 'Plan.txt')))\n"
                       "print(open(os.path.join(d, 'Plan.wrkName'), 'rb').read()[:12].decode('utf-16-le'))"),
              "15600 3200\nFalse\nPlan A\n");
    chooser.answer(f.dataQ("MonthDuty03.txt"));
    m.SaveText();
    const std::string text = f.bytes("MonthDuty03.txt");
    // Each of the 50 duties has a heading and 31 day lines, 32 in all, whatever the length of the
    // month.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1600);
    EXPECT_EQ(text.substr(0, 36), "Number(00):Plan A  Offset:00:15\r\n01 ");
}
