// The duty-record editor: what OK and AUTO store (logic alone), then the dialog offscreen with
// its leave names, locked controls and the service the daily report calls.
#include "tests/attendance/EditorTestSupport.h"

#include "core/contracts/ListDialogs.h"
#include "core/CoreState.h"
#include "attendance/DutyRecordEdit.h"
#include "attendance/ui/AttendanceUiSubsystem.h"
#include "attendance/ui/CEditOnduty.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>

#include <cstring>

using attendancetest::Folder;
using attendancetest::shot;
using namespace attendance::dutyrecord;

namespace {

// A record is 48 raw bytes, zeroed first, so a field not set here reads as 0. Times are minutes
// counted from midnight and may run past 24 hours: 30:15 is 30 * 60 + 15 = 1815.
Record sample()
{
    Record r{};
    // The low byte goes first, which is the order at() reads back: 485 is 0x01E5, stored as E5
    // then 01.
    auto put = [&](int at, int v) {
        r[size_t(at)] = uint8_t(v);
        r[size_t(at) + 1] = uint8_t(v >> 8);
    };
    put(28, 485);   // on 08:05
    put(42, 1815);  // off 30:15, past midnight
    put(38, 720);
    put(40, 780);
    put(44, 2880);  // 48:00: no hour entry
    put(46, 0xFFFF);  // negative
    put(18, 5);
    r[24] = 29;  // a leave kind the list lacks
    r[4] = 2;
    return r;
}

uint16_t at(const Record& r, int o) { return uint16_t(r[size_t(o)] | r[size_t(o) + 1] << 8); }
// The float is copied out byte by byte because the record is a plain byte array, with no promise
// of float alignment.
float hoursAt(const Record& r, int o)
{
    float f;
    std::memcpy(&f, r.data() + o, 4);
    return f;
}

struct DutyRecordDialog : ::testing::Test {
    DutyRecordDialog() { attendancetest::loadEnglish(); }
    Folder f;
};

}  // namespace

// An hour or minute of -1 means that no list entry is selected. The hour lists end at 47, so 2880
// (48:00) and 0xFFFF give no choice.
TEST(DutyRecordEdit, ChoicesAndKeptValues)
{
    EXPECT_EQ(choiceOf(485).hour, 8);
    EXPECT_EQ(choiceOf(485).minute, 5);
    EXPECT_EQ(choiceOf(1815).hour, 30);
    EXPECT_EQ(choiceOf(1815).minute, 15);
    EXPECT_EQ(choiceOf(2880).hour, -1);
    EXPECT_EQ(choiceOf(0xFFFF).hour, -1);
    EXPECT_EQ(valueOf({9, 30}, 485), 570);
    // Without an hour the old value is returned unchanged, even though a minute is picked.
    EXPECT_EQ(valueOf({-1, 30}, 2880), 2880);
    EXPECT_EQ(valueOf({-1, -1}, 0xFFFF), 0xFFFF);
    EXPECT_EQ(hoursText(3.5f), "3.5");
}

// Break, Return and OvtOn are stored only for duty type 1; for type 0 the form's values for them
// are dropped and the record keeps its own.
TEST(DutyRecordEdit, OkStoresEveryFieldByDutyType)
{
    for (int dutyType : {0, 1}) {
        Record r = sample();
        Form f = formOf(r);
        // Kind 29 has no list entry, so the form holds -1 for it. Storing that form must leave 29
        // in the record.
        EXPECT_EQ(f.kind1, -1);
        f.times[On] = {9, 30};
        for (Time t : {Break, Return, OvtOn})
            f.times[t] = {10, 0};
        f.times[Late] = {0, 45};
        f.kind2 = 2;
        f.hours2 = "3.5";
        f.hours1 = "2.25";
        ASSERT_EQ(applyOk(r, f, dutyType), Outcome::Stored);
        EXPECT_EQ(at(r, 28), 570);
        EXPECT_EQ(at(r, 42), 1815);
        EXPECT_EQ(at(r, 18), 45);
        // 10:00 becomes 600 when the type allows it; otherwise the sample's 720 stays.
        EXPECT_EQ(at(r, 38), dutyType ? 600 : 720) << dutyType;
        EXPECT_EQ(at(r, 40), dutyType ? 600 : 780);
        EXPECT_EQ(at(r, 44), dutyType ? 600 : 2880);
        EXPECT_EQ(at(r, 46), 0xFFFF);   // no entry, nothing picked: kept
        EXPECT_EQ(r[24], 29);            // kept, never 0xFF
        EXPECT_EQ(hoursAt(r, 0), 2.25f); // kind 29 carries hours
        EXPECT_EQ(hoursAt(r, 8), 0.0f);  // kind 2 carries none
        // The sample leaves this byte at 0, so storing sets it. With the lock ticked, further
        // down, the same byte becomes 0x23.
        EXPECT_EQ(r[25], 0x21);
    }
    Record r = sample();
    Form f = formOf(r);
    // Kind 5 carries hours, so here the text is kept as 3.5, where kind 2 above ended with 0.
    f.kind2 = 5;
    f.hours2 = "3.5";
    f.locked = true;
    ASSERT_EQ(applyOk(r, f, 1), Outcome::Stored);
    EXPECT_EQ(hoursAt(r, 8), 3.5f);
    EXPECT_EQ(r[25], 0x23);
    // A decimal comma is refused outright rather than read as 3.
    f.hours1 = "3,5";
    EXPECT_EQ(applyOk(r, f, 1), Outcome::BadHours);
}

TEST(DutyRecordEdit, AutoRefusesALockedRecord)
{
    Record r = sample();
    Form f = formOf(r);
    f.locked = true;
    EXPECT_EQ(applyAuto(r, f, 1), Outcome::Locked);
    // The sample starts with this byte at 0, so the bit was set by applyAuto: the lock reaches the
    // record even though the call is refused.
    EXPECT_EQ(r[25] & kLocked, kLocked);
    f.locked = false;
    // Of the three changes made here only the On time is taken, as 7 * 60 = 420.
    f.times[On] = {7, 0};
    f.times[Late] = {1, 0};
    f.kind1 = 6;
    ASSERT_EQ(applyAuto(r, f, 1), Outcome::Stored);
    EXPECT_EQ(r[25], 0x21);
    EXPECT_EQ(at(r, 28), 420);
    EXPECT_EQ(at(r, 18), 5);  // late, early, overtime and leave are not taken
    EXPECT_EQ(r[24], 29);
}

// Controls are driven directly and OnOK is called without running the dialog's event loop, so the
// result and the record can be read at once.
TEST_F(DutyRecordDialog, ShowsAndStoresThroughItsControls)
{
    coreState(f.app).modes.dutyType = 1;
    CEditOnduty d(f.app, f.stores, 12, sample());
    EXPECT_EQ(d.findChild<QLineEdit*>("1258")->text(), "0012");
    EXPECT_EQ(d.hourCombo(On)->currentText(), "08");
    EXPECT_EQ(d.minuteCombo(On)->currentText(), "05");
    EXPECT_EQ(d.hourCombo(Off)->currentText(), "30");
    EXPECT_EQ(d.minuteCombo(Off)->currentText(), "15");
    // 48:00 has no entry, so nothing is selected; the check after OK shows 2880 surviving.
    EXPECT_EQ(d.hourCombo(OvtOn)->currentIndex(), -1);
    EXPECT_EQ(d.kindCombo(1)->currentIndex(), -1);
    EXPECT_EQ(d.kindCombo(2)->currentText(), "Early");  // the leave settings' names
    EXPECT_EQ(d.hourCombo(On)->count(), 48);
    // In these lists the index equals the hour or the minute, so 9 and 30 store 9 * 60 + 30 = 570.
    d.hourCombo(On)->setCurrentIndex(9);
    d.minuteCombo(On)->setCurrentIndex(30);
    shot(d, "attendance-duty-record.png");
    d.OnOK();
    EXPECT_EQ(d.result(), QDialog::Accepted);
    EXPECT_EQ(at(d.record(), 28), 570);
    EXPECT_EQ(at(d.record(), 44), 2880);
    EXPECT_EQ(d.record()[24], 29);
    EXPECT_EQ(d.autoFlag(), 0);
}

// Duty type and operator level are set before the dialog is constructed, and both locking
// conditions hold together here.
TEST_F(DutyRecordDialog, WeeklyDutiesAndLowLevelsLockTimes)
{
    coreState(f.app).modes.dutyType = 0;
    f.app.operators().setLevel(0, 0);
    f.app.requiredLevels().setCell(4, 2, 10);
    CEditOnduty d(f.app, f.stores, 3, sample());
    for (Time t : {On, Off, OvtOn, OvtOff, Break, Return})
        EXPECT_FALSE(d.hourCombo(t)->isEnabled()) << t;
    for (Time t : {Late, Early, Ovt})
        EXPECT_TRUE(d.minuteCombo(t)->isEnabled()) << t;
    EXPECT_TRUE(d.kindCombo(1)->isEnabled());
    d.lockCheck()->setChecked(true);
    d.OnAutoButton();
    EXPECT_EQ(f.boxes.lastText(), "Data Record Locked !");
    // Rejected is also a QDialog's initial result, so this shows that the refused AUTO did not
    // accept the dialog.
    EXPECT_EQ(d.result(), QDialog::Rejected);
    d.lockCheck()->setChecked(false);
    d.OnAutoButton();
    EXPECT_EQ(d.result(), QDialog::Accepted);
    EXPECT_EQ(d.autoFlag(), 1);
    EXPECT_EQ(d.record()[25] & kLocked, 0);
}

// The editor is looked up by its interface type after the subsystem has been attached, has
// provided its services and has loaded its data.
TEST_F(DutyRecordDialog, TheDailyReportReachesItThroughTheService)
{
    AttendanceUiSubsystem sub;
    sub.attach(f.app, f.app.modes());
    sub.provideServices(f.app, f.app.services());
    sub.loadData(f.app);
    DutyRecordEditor* editor = f.app.services().get<DutyRecordEditor>();
    ASSERT_NE(editor, nullptr);
    std::array<uint8_t, 48> r = sample();
    // Starts as true so that the false expected after OK must have been written by the editor.
    bool recompute = true;
    // The handler is installed before edit(), which does not return until its modal dialog is
    // closed.
    clienttest::onNextModal([](QWidget* w) { static_cast<QDialog*>(w)->reject(); });
    EXPECT_FALSE(editor->edit(nullptr, 4, r, recompute));
    EXPECT_EQ(r, sample());
    // Only the On hour changes; the minute stays at 05 from the sample, giving 7 * 60 + 5 = 425.
    clienttest::onNextModal([](QWidget* w) {
        w->findChild<QComboBox*>("1168")->setCurrentIndex(7);
        static_cast<CEditOnduty*>(w)->OnOK();
    });
    EXPECT_TRUE(editor->edit(nullptr, 4, r, recompute));
    EXPECT_FALSE(recompute);
    EXPECT_EQ(at(r, 28), 425);
}
